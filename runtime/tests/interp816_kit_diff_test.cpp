// The same instruction stream run by the interpreter (assembled) and by a
// hand-written body on the kit must leave the same registers, flags and WRAM:
// both use the shared arithmetic, and this keeps their glue in step.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/body_kit.h"
#include "runtime/cpu_memory.h"
#include "runtime/interp816.h"
#include "tools/asm816/asm816.h"
#include "testsupport/test_env.h"

namespace {

// The org line of kStream repeats this address, and diff_read8 subtracts it to index the assembled
// bytes, so the two must move together. The top byte is the program bank $80, the low word the
// starting PC $9000.
constexpr uint32_t kStart = 0x809000;

// DiffStream_M0X0 repeats this listing call for call, so an instruction added here needs its twin
// there in the same place. The stream assumes 16-bit A and index registers on entry: its first LDA
// carries a two-byte operand.
const char* const kStream = R"(
    org $80:9000
    LDA #$1234
    STA $7E:2000
    LDX #$0002
    ADC $2000,X
    STA $2010
    SEP #$20
    LDA #$99
    SED
    ADC #$01
    CLD
    STA $2012
    ASL $2000
    ROL $2001,X
    REP #$20
    ROR $2002
    XBA
    TSB $2004
    INC $2006,X
    CMP #$4000
    BIT $2000
    EOR #$FFFF
    LSR A
    SEC; SED
    SBC $2008
    CLD
    PHA
    PLY
    TYX
    DEC $200A
    TRB $2004
    STZ $200C
    LDA #$2000
    STA $F0
    LDY #$0004
    LDA ($F0),Y
    AND $2010
    STA $2020,Y
    SEP #$10
    INX
    DEY
    STX $2030
    REP #$10
    LDA #$0003
    LDX #$2000
    LDY #$2100
    MVN $7E,$7E
end:
)";

uint32_t DiffStream_M0X0(CpuState* st) {
  BODY("DiffStream_M0X0", kStart);
  RUN(kStart, 1);
  b.lda_imm(0x1234);
  b.sta(b.lng(0x7E2000));
  b.ldx_imm(0x0002);
  b.adc(b.absx(0x2000));
  b.sta(b.abs(0x2010));
  b.sep(0x20);
  b.lda_imm(0x99);
  b.sed();
  // The ADC above added $1234 and the $7A55 at $2002 without a carry out, so the decimal sum 99 +
  // 01 gives 00 with C set. A's high byte $8C stays and becomes the low byte at the XBA.
  b.adc_imm(0x01);
  b.cld();
  b.sta(b.abs(0x2012));
  b.asl(b.abs(0x2000));
  b.rol(b.absx(0x2001));
  b.rep(0x20);
  b.ror(b.abs(0x2002));
  b.xba();
  b.tsb(b.abs(0x2004));
  b.inc(b.absx(0x2006));
  b.cmp_imm(0x4000);
  b.bit(b.abs(0x2000));
  b.eor_imm(0xFFFF);
  b.lsr_a();
  b.sec();
  b.sed();
  // A is $7FB9 here, so this 16-bit decimal subtraction also works on digits above 9.
  b.sbc(b.abs(0x2008));
  b.cld();
  b.pha();
  b.ply();
  b.tyx();
  b.dec(b.abs(0x200A));
  b.trb(b.abs(0x2004));
  b.stz(b.abs(0x200C));
  b.lda_imm(0x2000);
  b.sta(b.dp(0xF0));
  b.ldy_imm(0x0004);
  b.lda(b.indy(0xF0));
  b.and_(b.abs(0x2010));
  b.sta(b.absy(0x2020));
  b.sep(0x10);
  b.inx();
  b.dey();
  b.stx(b.abs(0x2030));
  b.rep(0x10);
  b.lda_imm(0x0003);
  b.ldx_imm(0x2000);
  b.ldy_imm(0x2100);
  // The loop runs until the move reports that it is finished. A = 3 means four bytes, $2000-$2003
  // to $2100-$2103, and A ends at $FFFF.
  while (b.mvn_step(0x7E, 0x7E)) {
  }
  return b.leave(0);
}

// The interpreter's bus: code from the assembled bytes, data through the same
// guest accessors the bodies use.
struct DiffBus {
  std::vector<uint8_t> code;
  // The test sets just its ram pointer, to g_ram. The interpreted registers live in
  // Interp816State, not here.
  CpuState scratch{};
};

uint8_t diff_read8(void* user, uint32_t address) {
  auto* bus = static_cast<DiffBus*>(user);
  // The assembled bytes are laid over the guest map for reads. Writes need no such overlay,
  // because the stream does not store into its own code.
  if (address >= kStart && address < kStart + bus->code.size()) return bus->code[address - kStart];
  return cpu_read8(&bus->scratch, static_cast<uint8_t>(address >> 16), static_cast<uint16_t>(address));
}
void diff_write8(void* user, uint32_t address, uint8_t value) {
  auto* bus = static_cast<DiffBus*>(user);
  cpu_write8(&bus->scratch, static_cast<uint8_t>(address >> 16), static_cast<uint16_t>(address), value);
}

// dec and xf hold the decimal and index-width flags, since d and x already name registers. PC has
// no field; the interpreter's PC is covered by its stop at the end label.
struct Outcome {
  uint16_t a, x, y, s, d;
  uint8_t db, pb;
  uint8_t n, v, z, c, dec, i, m, xf, e;
  std::vector<uint8_t> wram;
  bool operator==(const Outcome&) const = default;
};

// Both register records use the same field names.
template <class Regs>
Outcome outcome_of(const Regs& r) {
  // The values fill Outcome by position, so their order must follow its members. WRAM is copied
  // because the second run overwrites g_ram.
  return {r.a,      r.x,      r.y,      r.s,      r.d,      r.db,     r.pb,     r.flag_n,
          r.flag_v, r.flag_z, r.flag_c, r.flag_d, r.flag_i, r.flag_m, r.flag_x, r.flag_e,
          std::vector<uint8_t>(g_ram, g_ram + kWramSize)};
}

class InterpKitDiffTest : public ::testing::Test {
 protected:
  std::vector<uint8_t> initial_wram;
  CpuState initial{};

  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::native_cpu();
    g_cpu.pb = 0x80;
    g_cpu.db = 0x7E;
    g_cpu.d = 0;
    g_cpu.s = 0x01FF;
    g_cpu.a = 0x0F0F;
    for (uint32_t i = 0; i < 0x40; ++i) g_ram[0x2000 + i] = static_cast<uint8_t>(i * 37 + 11);
    // Both snapshots are taken once the setup is complete. The body's run restores them, so it
    // starts exactly where the interpreter did.
    initial_wram.assign(g_ram, g_ram + kWramSize);
    initial = g_cpu;
  }
};

TEST_F(InterpKitDiffTest, SameStreamSameResult) {
  const qel_test::AsmResult code = qel_test::assemble(kStream);
  ASSERT_EQ(code.chunks.size(), 1u);

  // Interpreter.
  DiffBus bus;
  bus.code = code.bytes();
  bus.scratch.ram = g_ram;
  Interp816State st{};
  interp816_setup(&st, &bus, &diff_read8, &diff_write8);
  st.a = initial.a;
  st.x = initial.x;
  st.y = initial.y;
  st.s = initial.s;
  st.d = initial.d;
  st.db = initial.db;
  st.pb = 0x80;
  st.pc = static_cast<uint16_t>(kStart);
  st.flag_e = initial.flag_e;
  // interp816_setFlags takes a packed P, so the separate flag fields have to be folded into it
  // first. E is not a bit of P and is copied by hand above.
  cpu_mirrors_to_p(&initial);
  interp816_setFlags(&st, initial.p);
  const uint32_t end = code.label("end");
  int steps = 0;
  // A block move takes one step per byte, so there are more steps than instructions. The limit
  // ends a run that misses the label.
  while ((static_cast<uint32_t>(st.pb) << 16 | st.pc) != end && steps < 1000) {
    interp816_runOpcode(&st);
    ++steps;
  }
  ASSERT_LT(steps, 1000);
  const Outcome interpreted = outcome_of(st);

  // Body, from the same start.
  std::memcpy(g_ram, initial_wram.data(), kWramSize);
  g_cpu = initial;
  ASSERT_EQ(DiffStream_M0X0(&g_cpu), 0u);
  const Outcome compiled = outcome_of(g_cpu);

  EXPECT_EQ(interpreted.a, compiled.a);
  EXPECT_EQ(interpreted.x, compiled.x);
  EXPECT_EQ(interpreted.y, compiled.y);
  EXPECT_EQ(interpreted.s, compiled.s);
  EXPECT_EQ(interpreted.db, compiled.db);
  EXPECT_EQ(interpreted.n, compiled.n);
  EXPECT_EQ(interpreted.v, compiled.v);
  EXPECT_EQ(interpreted.z, compiled.z);
  EXPECT_EQ(interpreted.c, compiled.c);
  EXPECT_EQ(interpreted.d, compiled.d);
  EXPECT_EQ(interpreted.pb, compiled.pb);
  EXPECT_EQ(interpreted.dec, compiled.dec);
  EXPECT_EQ(interpreted.i, compiled.i);
  EXPECT_EQ(interpreted.m, compiled.m);
  EXPECT_EQ(interpreted.xf, compiled.xf);
  EXPECT_EQ(interpreted.e, compiled.e);
  for (size_t i = 0; i < kWramSize; ++i) {
    if (interpreted.wram[i] != compiled.wram[i]) {
      ADD_FAILURE() << "WRAM differs first at $" << std::hex << i;
      break;
    }
  }
  // This covers all of Outcome at once; the checks above name the field that differs.
  EXPECT_TRUE(interpreted == compiled);
  // The stream did real work: the block move and the stores changed WRAM.
  EXPECT_NE(compiled.wram, initial_wram);
  EXPECT_EQ(compiled.wram[0x2100], compiled.wram[0x2000]);
  EXPECT_EQ(compiled.a, 0xFFFF);
}

}  // namespace
