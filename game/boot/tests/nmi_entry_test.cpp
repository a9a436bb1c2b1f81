// The NMI entry in all four flag modes, with a stand-in for the interpreted
// continuation at $80:A97D that notes the stack and undoes the pushes.
#include "game/boot/boot_nmi_entry.bodies.h"
#include "game/boot/tests/boot_fixture.h"
#include "game/boot/boot_nmi_entry.image.h"
#include "ppu/ppu.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace boot_test;

const char* const kContinuation = R"(
    org $80:A97D        // the continuation: note the stack, undo, return
    TSC
    STA $7E:2000
    PLY
    PLX
    PLA
    RTS
)";

class NmiEntryTest : public ::testing::TestWithParam<int> {
 protected:
  DiffHarness h;

  void SetUp() override {
    qel_test::reset_runtime();
    h.place(qel_listing::boot_nmi_entry);
    h.place(kContinuation);
    h.add_routine(0x80A96C, bank_80_A96C_M0X0, bank_80_A96C_M0X1, bank_80_A96C_M1X0, bank_80_A96C_M1X1);
    const int mode = GetParam();
    h.on_start([mode](CpuState& c) {
      c.flag_m = mode >> 1;
      c.flag_x = mode & 1;
      c.a = 0xA1A2;
      c.x = c.flag_x ? 0x00B2 : 0xB1B2;
      c.y = c.flag_x ? 0x00C2 : 0xC1C2;
      cpu_mirrors_to_p(&c);
      g_vexa->timing.nmi_flag = 1;
      cpu_write8(&c, 0x80, 0x2100, 0x0F);  // screen on, full brightness
    });
  }
};

// Whatever the mode, A, X and Y go on the stack as words (six bytes below the
// caller's return address), the NMI is acknowledged and the screen is forced
// blank with brightness 15.
TEST_P(NmiEntryTest, PushesSixBytesAndForcesBlankInEveryMode) {
  const MachineOutcome o = run_both(h, 0x80A96C);
  EXPECT_EQ(word(o, 0x2000), 0x01FD - 6);  // S when $80:A97D started
  EXPECT_EQ(word(o, 0x01F8), (GetParam() & 1) ? 0x00C2 : 0xC1C2);  // Y, pushed last
  EXPECT_EQ(word(o, 0x01FA), (GetParam() & 1) ? 0x00B2 : 0xB1B2);
  EXPECT_EQ(word(o, 0x01FC), 0xA1A2);  // all of A, also from an 8-bit accumulator
  EXPECT_EQ(writes_to(o, 0x2100).back(), 0x8F);
  EXPECT_EQ(g_vexa->ppu->regs.inidisp, 0x8F);
  EXPECT_EQ(g_vexa->timing.nmi_flag, 0);
  EXPECT_EQ(o.flag_m, 0);
  EXPECT_EQ(o.flag_x, 0);
  EXPECT_EQ(o.s, 0x01FF);
  // The pushes lie below the caller's stack; else only the forced blank
  // (and the continuation stand-in's note).
  qel_test::expect_declared_changes(h, 0x80A96C, {.results = {qel_test::wram_cells(0x2000)}, .io = {0x2100}});
}

std::string mode_name(const testing::TestParamInfo<int>& info) {
  static const char* const kNames[] = {"M0X0", "M0X1", "M1X0", "M1X1"};
  return kNames[info.param];
}

INSTANTIATE_TEST_SUITE_P(FlagModes, NmiEntryTest, ::testing::Values(0, 1, 2, 3), mode_name);

}  // namespace
