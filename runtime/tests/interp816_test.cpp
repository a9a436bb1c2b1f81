// The 65816 interpreter on a flat 16 MiB bus: addressing modes in both widths
// and both modes, cycles, decimal arithmetic, block moves, mode switches,
// interrupts, waits, software interrupts, the word callbacks and the save block.
#include "runtime/interp816.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/asm816/asm816.h"
#include "testsupport/flat_bus.h"
#include "testsupport/test_env.h"

namespace {

using qel_test::FlatBus;

constexpr uint32_t kOrigin = 0x808000;

// M0X0 has 16-bit A and index registers, M1X1 has 8-bit ones. Emulation is 8-bit as well, so tests
// that loop over kConfigs expect 16-bit results from NativeM0X0 alone.
enum class Config { NativeM0X0, NativeM1X1, Emulation };
const Config kConfigs[] = {Config::NativeM0X0, Config::NativeM1X1, Config::Emulation};
const char* config_name(Config c) {
  return c == Config::NativeM0X0 ? "native m0x0" : c == Config::NativeM1X1 ? "native m1x1" : "emulation";
}

// Tests set registers and bus bytes directly, place code with load() and execute it with step().
// Tests that run several cases call SetUp() again before each one, so that bus contents, log and
// pending state of one case do not reach the next.
class Interp816Test : public ::testing::Test {
 protected:
  FlatBus bus;
  Interp816State st{};

  void SetUp() override {
    qel_test::reset_runtime();
    bus.clear();
    interp816_setup(&st, nullptr, nullptr, nullptr);
    // Attaching has to come after interp816_setup, which was given null callbacks and would
    // otherwise leave the state without a bus.
    bus.attach(&st);
    st.flag_e = 0;
    // Several expected addresses rest on this value: $03,S reaches $01F3, and an interrupt pushes
    // its first byte at $01F0.
    st.s = 0x01F0;
  }

  // Native mode with the given widths, or emulation mode (8-bit everything).
  void mode(bool emulation, bool m8, bool x8) {
    // E is not a bit of P, so it is written on its own, and before the flags, because emulation
    // mode holds M and X set whatever P asks for.
    st.flag_e = emulation ? 1 : 0;
    // The other flags survive: just bit $20 (M) and bit $10 (X) are replaced. A flag that a test
    // sets for itself may therefore be set before or after this call.
    uint8_t p = interp816_getFlags(&st) & ~0x30;
    if (m8) p |= 0x20;
    if (x8) p |= 0x10;
    interp816_setFlags(&st, p);
  }
  void config(Config c) {
    if (c == Config::NativeM0X0) mode(false, false, false);
    if (c == Config::NativeM1X1) mode(false, true, true);
    if (c == Config::Emulation) mode(true, true, true);
  }

  // Assembles `source` at `origin` into the bus and points PB:PC at it.
  qel_test::AsmResult load(const std::string& source, uint32_t origin = kOrigin) {
    qel_test::AsmResult r = qel_test::assemble(source, origin);
    // The chunks go to their own addresses, so a source with several org lines can fill several
    // banks at once. Execution still starts at `origin`, which the first org must match.
    bus.put(r);
    st.pb = static_cast<uint8_t>(origin >> 16);
    st.pc = static_cast<uint16_t>(origin);
    return r;
  }
  // Returns the cycles used. One call is one instruction, one byte of a block move, one interrupt
  // entry or one idle step of a waiting or stopped CPU.
  int step() { return interp816_runOpcode(&st); }
  uint32_t pc24() const { return static_cast<uint32_t>(st.pb) << 16 | st.pc; }
  // The 16-bit address puts the vector in bank 0.
  void vector(uint16_t at, uint16_t target) { bus.put16(at, target); }
  // The byte writes the bus logged, in order.
  std::vector<FlatBus::Access> logged_writes() const {
    std::vector<FlatBus::Access> writes;
    for (const FlatBus::Access& a : bus.log) {
      // Lower-case 'w' marks byte writes; writes through the word callback are logged as 'W' and
      // left out. The log fills only while bus.logging is set, which tests do after load().
      if (a.kind == 'w') writes.push_back(a);
    }
    return writes;
  }
  // The bytes of those writes: what an entry pushed, for instance.
  std::vector<uint8_t> written_bytes() const {
    std::vector<uint8_t> bytes;
    for (const FlatBus::Access& a : logged_writes()) bytes.push_back(static_cast<uint8_t>(a.value));
    return bytes;
  }
};

// ---- addressing modes ------------------------------------------------------------

struct ModeCase {
  const char* what;
  const char* load;   // an LDA in the mode
  const char* store;  // the STA in the same mode
  uint16_t d, x, y;
  uint8_t db;
  // Each pair is a 24-bit address and the little-endian word stored there. A pointer that
  // straddles the end of bank 0 cannot be given as one word, so that row places its high byte
  // through `bytes`.
  std::vector<std::pair<uint32_t, uint16_t>> words;  // pointer words placed first
  std::vector<std::pair<uint32_t, uint8_t>> bytes;   // pointer bank bytes
  // Both addresses are spelled out because the high byte need not be at lo + 1: for dp $FF with D
  // = $FF00 they are $00FFFF and $000000.
  uint32_t lo, hi;                                   // addresses of the data's low and high byte
  int load_cycles, store_cycles;                     // 8-bit data, before index extras
  bool indexed_store;                                // the store pays for 16-bit index or a crossed page
  bool crosses;                                      // the index crosses a page
};

// Direct-page and stack operands stay in bank 0, while data addresses carry across banks: ($10),Y
// with pointer $FFFE, DB $7E and Y = 3 gives $7E:FFFE + 3 = $7F:0001. A D register with a nonzero
// low byte adds one cycle, so LDA $10 takes 3 cycles with D = $0100 and 4 with D = $0101. The
// indexes fit in eight bits, so one row serves both index widths.
const ModeCase kModes[] = {
    {"dp", "LDA $10", "STA $10", 0x0100, 2, 3, 0x7E, {}, {}, 0x000110, 0x000111, 3, 3, false, false},
    {"dp with unaligned D", "LDA $10", "STA $10", 0x0101, 2, 3, 0x7E, {}, {}, 0x000111, 0x000112, 4, 4, false, false},
    {"dp wraps within bank 0 (D low byte set)", "LDA $20", "STA $20", 0xFFF0, 2, 3, 0x7E, {}, {}, 0x000010, 0x000011, 4, 4, false,
     false},
    {"dp high byte wraps within bank 0", "LDA $FF", "STA $FF", 0xFF00, 2, 3, 0x7E, {}, {}, 0x00FFFF, 0x000000, 3, 3,
     false, false},
    {"dp,X wraps within bank 0", "LDA $20,X", "STA $20,X", 0xFFF0, 2, 3, 0x7E, {}, {}, 0x000012, 0x000013, 5, 5,
     false, false},
    {"dp,X leaves the page (no page wrap)", "LDA $FF,X", "STA $FF,X", 0x0000, 2, 3, 0x7E, {}, {}, 0x000101, 0x000102,
     4, 4, false, false},
    {"sr,S", "LDA $03,S", "STA $03,S", 0, 2, 3, 0x7E, {}, {}, 0x0001F3, 0x0001F4, 4, 4, false, false},
    {"(dp)", "LDA ($10)", "STA ($10)", 0, 2, 3, 0x7E, {{0x000010, 0x1234}}, {}, 0x7E1234, 0x7E1235, 5, 5, false,
     false},
    {"(dp) pointer wraps within bank 0", "LDA ($FF)", "STA ($FF)", 0xFF00, 2, 3, 0x7E,
     {{0x00FFFF, 0x0034}}, {{0x000000, 0x12}}, 0x7E1234, 0x7E1235, 5, 5, false, false},
    {"(dp) data carries into the next bank", "LDA ($10)", "STA ($10)", 0, 2, 3, 0x7E, {{0x000010, 0xFFFF}}, {},
     0x7EFFFF, 0x7F0000, 5, 5, false, false},
    {"(dp,X)", "LDA ($10,X)", "STA ($10,X)", 0, 2, 3, 0x7E, {{0x000012, 0x2345}}, {}, 0x7E2345, 0x7E2346, 6, 6, false,
     false},
    {"(dp),Y", "LDA ($10),Y", "STA ($10),Y", 0, 2, 3, 0x7E, {{0x000010, 0x1200}}, {}, 0x7E1203, 0x7E1204, 5, 6, true,
     false},
    {"(dp),Y carries into the bank", "LDA ($10),Y", "STA ($10),Y", 0, 2, 3, 0x7E, {{0x000010, 0xFFFE}}, {}, 0x7F0001,
     0x7F0002, 5, 6, true, true},
    {"[dp]", "LDA [$10]", "STA [$10]", 0, 2, 3, 0x7E, {{0x000010, 0x1234}}, {{0x000012, 0x7F}}, 0x7F1234, 0x7F1235,
     6, 6, false, false},
    {"[dp] with unaligned D", "LDA [$10]", "STA [$10]", 0x0001, 2, 3, 0x7E, {{0x000011, 0x1234}},
     {{0x000013, 0x7F}}, 0x7F1234, 0x7F1235, 7, 7, false, false},
    {"[dp],Y carries into the bank", "LDA [$10],Y", "STA [$10],Y", 0, 2, 3, 0x7E, {{0x000010, 0xFFFF}},
     {{0x000012, 0x7E}}, 0x7F0002, 0x7F0003, 6, 6, false, false},
    {"(sr,S),Y", "LDA ($03,S),Y", "STA ($03,S),Y", 0, 2, 3, 0x7E, {{0x0001F3, 0xFFFF}}, {}, 0x7F0002, 0x7F0003, 7, 7,
     false, false},
    {"abs", "LDA $1234", "STA $1234", 0, 2, 3, 0x7E, {}, {}, 0x7E1234, 0x7E1235, 4, 4, false, false},
    {"abs high byte in the next bank", "LDA $FFFF", "STA $FFFF", 0, 2, 3, 0x7E, {}, {}, 0x7EFFFF, 0x7F0000, 4, 4,
     false, false},
    {"abs,X", "LDA $1200,X", "STA $1200,X", 0, 2, 3, 0x7E, {}, {}, 0x7E1202, 0x7E1203, 4, 5, true, false},
    {"abs,X carries into the bank", "LDA $FFFF,X", "STA $FFFF,X", 0, 1, 3, 0x7E, {}, {}, 0x7F0000, 0x7F0001, 4, 5,
     true, true},
    {"abs,Y crossing a page", "LDA $12F0,Y", "STA $12F0,Y", 0, 2, 0x20, 0x7E, {}, {}, 0x7E1310, 0x7E1311, 4, 5, true,
     true},
    {"long", "LDA $7F:1234", "STA $7F:1234", 0, 2, 3, 0x7E, {}, {}, 0x7F1234, 0x7F1235, 5, 5, false, false},
    {"long,X carries into the bank", "LDA $7E:FFFF,X", "STA $7E:FFFF,X", 0, 2, 3, 0x7E, {}, {}, 0x7F0001, 0x7F0002,
     5, 5, false, false},
    {"long,X wraps at 24 bits", "LDA $FF:FFFF,X", "STA $FF:FFFF,X", 0, 1, 3, 0x7E, {}, {}, 0x000000, 0x000001, 5, 5,
     false, false},
};

TEST_F(Interp816Test, AddressingModesInBothWidthsAndBothModes) {
  for (const ModeCase& t : kModes) {
    // The addresses are the same in all three configurations. LDA $FF,X with D = 0 and X = 2 is
    // expected to read $000101 in emulation mode too.
    for (Config c : kConfigs) {
      for (bool is_store : {false, true}) {
        SetUp();
        config(c);
        const bool m16 = c == Config::NativeM0X0;
        const bool x16 = c == Config::NativeM0X0;
        st.d = t.d;
        st.x = t.x;
        st.y = t.y;
        st.db = t.db;
        st.a = 0xABCD;
        // Pointers go in before the code and the data after it. A row whose pointer, code and data
        // overlapped would overwrite itself.
        for (const auto& [at, w] : t.words) bus.put16(at, w);
        for (const auto& [at, b] : t.bytes) bus.at(at) = b;
        const uint32_t code = 0x808000;
        load(is_store ? t.store : t.load, code);
        if (!is_store) {
          // Both data bytes are planted even for 8-bit loads. A load of the wrong width then shows
          // in A as $C35A where $AB5A is expected.
          bus.at(t.lo) = 0x5A;
          bus.at(t.hi) = 0xC3;
        }
        const int cycles = step();
        const std::string what = std::string(t.what) + (is_store ? " store, " : " load, ") + config_name(c);
        if (is_store) {
          // The high byte is checked for 16-bit stores only; an 8-bit store writes just the $CD of
          // A = $ABCD.
          EXPECT_EQ(bus.at(t.lo), 0xCD) << what;
          if (m16) {
            EXPECT_EQ(bus.at(t.hi), 0xAB) << what;
          }
          // The extra cycle is charged once even when both reasons hold. STA $FFFF,X costs 5 + 1 +
          // 1 = 7 with 16-bit registers and 5 + 1 = 6 with 8-bit ones, where the crossed page
          // alone adds it.
          const int extra = t.indexed_store && (x16 || t.crosses) ? 1 : 0;
          EXPECT_EQ(cycles, t.store_cycles + (m16 ? 1 : 0) + extra) << what;
        } else {
          EXPECT_EQ(st.a, m16 ? 0xC35A : 0xAB5A) << what;
          // No extra is added here: an indexed load costs the same whether or not it crosses a
          // page or uses 16-bit indexes.
          EXPECT_EQ(cycles, t.load_cycles + (m16 ? 1 : 0)) << what;
        }
        // None of these modes has an immediate operand, so the length does not depend on the
        // register widths and can be taken from a separate assembly.
        const size_t length = qel_test::assemble_bytes(is_store ? t.store : t.load).size();
        EXPECT_EQ(st.pc, static_cast<uint16_t>(code + length)) << what;
      }
    }
  }
}

TEST_F(Interp816Test, DirectPageYAndIndexGroupModes) {
  struct Case {
    const char* src;
    uint16_t d, x, y;
    uint32_t at;
    bool store;
  };
  // The direct-page rows wrap in bank 0: $FFF0 + $20 + 2 = $10012 becomes $000012. The absolute
  // rows carry out of bank $7E instead, $7E:FFFF + 1 = $7F:0000.
  const Case cases[] = {
      {"LDX $20,Y", 0xFFF0, 0, 2, 0x000012, false},
      {"STX $20,Y", 0xFFF0, 0x42, 2, 0x000012, true},
      {"LDY $20,X", 0xFFF0, 2, 0, 0x000012, false},
      {"STY $20,X", 0xFFF0, 2, 0x42, 0x000012, true},
      {"LDX $FFFF,Y", 0, 0, 1, 0x7F0000, false},
      {"LDY $FFFF,X", 0, 1, 0, 0x7F0000, false},
  };
  for (const Case& t : cases) {
    for (Config c : kConfigs) {
      SetUp();
      config(c);
      st.d = t.d;
      st.db = 0x7E;
      st.x = t.x;
      st.y = t.y;
      // Stores start from this word as well, so the high byte $99 shows whether an 8-bit store
      // left its neighbour alone.
      bus.put16(t.at, 0x9988);
      load(t.src);
      step();
      const bool x16 = c == Config::NativeM0X0;
      const std::string what = std::string(t.src) + ", " + config_name(c);
      if (t.store) {
        // The third letter of the mnemonic names the register, as in LDX or STY.
        const uint16_t reg = t.src[2] == 'X' ? t.x : t.y;
        EXPECT_EQ(bus.at(t.at), reg & 0xFF) << what;
        EXPECT_EQ(bus.at(t.at + 1), x16 ? reg >> 8 : 0x99) << what;
      } else {
        const uint16_t got = t.src[2] == 'X' ? st.x : st.y;
        // An 8-bit index load clears the register's high byte, unlike an 8-bit LDA, which keeps
        // the one in A.
        EXPECT_EQ(got, x16 ? 0x9988 : 0x0088) << what;
      }
    }
  }
}

TEST_F(Interp816Test, ImmediateWidthFollowsTheFlags) {
  struct Case {
    Config c;
    const char* src;
    uint16_t pc_after;
    int cycles;
    uint16_t a, x;
  };
  // A wrong width would also misplace the next instruction, so PC is checked with the value: LDA
  // #$1234 ends at $8003, LDA #$34 at $8002. With 8-bit A the $AB of $ABCD remains.
  const Case cases[] = {
      {Config::NativeM0X0, "LDA #$1234", 0x8003, 3, 0x1234, 0},
      {Config::NativeM1X1, "LDA #$34", 0x8002, 2, 0xAB34, 0},
      {Config::Emulation, "LDA #$34", 0x8002, 2, 0xAB34, 0},
      {Config::NativeM0X0, "LDX #$1234", 0x8003, 3, 0xABCD, 0x1234},
      {Config::NativeM1X1, "LDX #$34", 0x8002, 2, 0xABCD, 0x0034},
      {Config::NativeM0X0, "BIT #$0000", 0x8003, 3, 0xABCD, 0},
      {Config::NativeM1X1, "BIT #$00", 0x8002, 2, 0xABCD, 0},
  };
  for (const Case& t : cases) {
    SetUp();
    config(t.c);
    st.a = 0xABCD;
    st.x = 0;
    load(t.src);
    EXPECT_EQ(step(), t.cycles) << t.src;
    EXPECT_EQ(st.pc, t.pc_after) << t.src;
    EXPECT_EQ(st.a, t.a) << t.src;
    EXPECT_EQ(st.x, t.x) << t.src;
  }
}

// Loads never take the indexed extra cycle; stores always do with 16-bit index.
TEST_F(Interp816Test, IndexedCyclesOfLoadsAndStores) {
  mode(false, false, false);
  st.db = 0x7E;
  // Y = 0 keeps $12F0 on its page, so the store's extra cycle comes from the 16-bit index alone.
  st.y = 0;
  load("STA $12F0,Y; LDA $12F0,Y; INC $1200,X; LDA ($10),Y");
  EXPECT_EQ(step(), 7);  // 5 + 16-bit + 16-bit index
  EXPECT_EQ(step(), 5);  // 4 + 16-bit
  st.x = 0;
  EXPECT_EQ(step(), 7 + 2 + 1);  // RMW abs,X: 16-bit data and 16-bit index
  EXPECT_EQ(step(), 6);          // 5 + 16-bit, whatever Y
}

// ---- stack -----------------------------------------------------------------------

TEST_F(Interp816Test, StackWrapsInPageOneInEmulationAndInBankZeroInNative) {
  struct Case {
    const char* what;
    bool emulation;
    uint16_t s_before;
    const char* src;
    uint16_t s_after;
    // The writes are listed in push order, high byte first, since the comparison covers the order
    // as well as the addresses.
    std::vector<std::pair<uint32_t, uint8_t>> written;
    uint16_t a_after;  // the pulls read what the wrapped addresses hold
  };
  // In emulation the stack runs from $0100 back to $01FF: JSL with S = $0101 writes the bank $80
  // at $0101, then $80 at $0100 and $03 at $01FF, and leaves S = $01FE. In native mode it runs
  // from $0000 to $FFFF. The pulls take the opposite way round.
  const Case cases[] = {
      {"PHA at $0100, emulation", true, 0x0100, "PHA", 0x01FF, {{0x000100, 0xCD}}, 0xABCD},
      {"PHD across the page, emulation", true, 0x0100, "PHD", 0x01FE, {{0x000100, 0x12}, {0x0001FF, 0x34}}, 0xABCD},
      {"JSL across the page, emulation", true, 0x0101, "JSL $81:0000", 0x01FE,
       {{0x000101, 0x80}, {0x000100, 0x80}, {0x0001FF, 0x03}}, 0xABCD},
      {"PHA at $0000, native", false, 0x0000, "PHA", 0xFFFE, {{0x000000, 0xAB}, {0x00FFFF, 0xCD}}, 0xABCD},
      {"PLA at $FFFF, native", false, 0xFFFF, "PLA", 0x0001, {}, 0x3311},
      {"PLA at $01FF, emulation", true, 0x01FF, "PLA", 0x0100, {}, 0xAB22},
  };
  for (const Case& t : cases) {
    SetUp();
    // The emulation flag also picks the widths, so native cases push and pull words and emulation
    // cases push and pull single bytes.
    mode(t.emulation, t.emulation, t.emulation);
    st.a = 0xABCD;
    st.d = 0x1234;
    st.s = t.s_before;
    // These bytes tell the pull addresses apart. PLA from S = $FFFF must take $11 from $000000 and
    // $33 from $000001, giving $3311; in emulation PLA from S = $01FF must take the $22 at
    // $000100.
    bus.at(0x000000) = 0x11;
    bus.at(0x000100) = 0x22;
    bus.at(0x000001) = 0x33;
    load(t.src);
    bus.logging = true;
    step();
    EXPECT_EQ(st.s, t.s_after) << t.what;
    std::vector<std::pair<uint32_t, uint8_t>> writes;
    for (const FlatBus::Access& acc : logged_writes()) writes.push_back({acc.address, static_cast<uint8_t>(acc.value)});
    EXPECT_EQ(writes, t.written) << t.what;
    EXPECT_EQ(st.a, t.a_after) << t.what;
  }
}

TEST_F(Interp816Test, TransfersIntoTheStackKeepAllSixteenBits) {
  mode(true, true, true);
  st.a = 0x1234;
  load("TCS");
  step();
  // Pushes wrap in page one in emulation mode, but a transfer is expected to leave S outside that
  // page.
  EXPECT_EQ(st.s, 0x1234);
  SetUp();
  mode(false, false, false);
  st.x = 0x0345;
  load("TXS; TSX; TSC");
  step();
  EXPECT_EQ(st.s, 0x0345);
  // X is cleared so that the value after TSX can only have come from S.
  st.x = 0;
  step();
  EXPECT_EQ(st.x, 0x0345);
  step();
  EXPECT_EQ(st.a, 0x0345);
}

// ---- registers, transfers and flags -------------------------------------------

TEST_F(Interp816Test, TransfersFollowTheDestinationWidth) {
  struct Case {
    const char* src;
    bool m8, x8;
    uint16_t a, x, y;  // after
    uint8_t n, z;
  };
  // Before each: A $12F0, X $8081, Y $0000 (X = 1 truncates them on entry).
  const Case cases[] = {
      {"TAX", false, false, 0x12F0, 0x12F0, 0x0000, 0, 0},
      {"TAX", true, true, 0x12F0, 0x00F0, 0x0000, 1, 0},
      {"TAX", true, false, 0x12F0, 0x12F0, 0x0000, 0, 0},  // 16-bit index takes all of A
      {"TXA", true, false, 0x1281, 0x8081, 0x0000, 1, 0},  // 8-bit A takes only the low byte
      {"TXA", false, true, 0x0081, 0x0081, 0x0000, 0, 0},
      {"TXY", false, false, 0x12F0, 0x8081, 0x8081, 1, 0},
      {"TYX", true, true, 0x12F0, 0x0000, 0x0000, 0, 1},
      {"TYA", true, true, 0x1200, 0x0081, 0x0000, 0, 1},
      {"XBA", true, true, 0xF012, 0x0081, 0x0000, 0, 0},
      {"TCD", true, true, 0x12F0, 0x0081, 0x0000, 0, 0},
      {"TDC", true, true, 0x0000, 0x0081, 0x0000, 0, 1},  // always 16-bit, with D = 0
  };
  for (const Case& t : cases) {
    SetUp();
    mode(false, t.m8, t.x8);
    st.a = 0x12F0;
    // Registers are written directly after mode(), so nothing truncates them here. The 8-bit case
    // has to start from a value that such a register can hold.
    st.x = t.x8 ? 0x0081 : 0x8081;
    st.y = 0;
    st.d = 0;
    load(t.src);
    step();
    const std::string what = std::string(t.src) + (t.m8 ? " m1" : " m0") + (t.x8 ? "x1" : "x0");
    EXPECT_EQ(st.a, t.a) << what;
    EXPECT_EQ(st.x, t.x) << what;
    EXPECT_EQ(st.y, t.y) << what;
    EXPECT_EQ(st.flag_n, t.n) << what;
    EXPECT_EQ(st.flag_z, t.z) << what;
  }
}

TEST_F(Interp816Test, FlagChangesKeepTheAccumulatorHighByteAndClearIndexHighBytes) {
  // Narrowing the index registers loses their high bytes for good, and the later REP does not
  // bring them back. A's high byte is kept through both changes.
  mode(false, false, false);
  st.a = 0x1234;
  st.x = 0x5678;
  st.y = 0x9ABC;
  load("SEP #$30; REP #$30");
  step();
  EXPECT_EQ(st.a, 0x1234);
  EXPECT_EQ(st.x, 0x0078);
  EXPECT_EQ(st.y, 0x00BC);
  EXPECT_EQ(interp816_getFlags(&st) & 0x30, 0x30);
  step();
  EXPECT_EQ(interp816_getFlags(&st) & 0x30, 0x00);
  // In emulation mode REP cannot clear M and X.
  SetUp();
  mode(true, true, true);
  load("REP #$FF");
  step();
  // REP #$FF asks to clear all eight flags, and M and X are the two that remain.
  EXPECT_EQ(interp816_getFlags(&st), 0x30);
}

TEST_F(Interp816Test, XceSwapsCarryAndEmulationWithTheirSideEffects) {
  mode(false, false, false);
  st.x = 0x1234;
  st.y = 0x5678;
  st.s = 0x1FF0;
  st.a = 0xBEEF;
  // With C = 1 and E = 0 the first XCE enters emulation mode. That sets M and X, cuts X and Y to
  // their low bytes and forces S into page one, $1FF0 to $01F0. A keeps all 16 bits.
  st.flag_c = 1;
  load("XCE; CLC; XCE");
  step();
  EXPECT_EQ(st.flag_e, 1);
  EXPECT_EQ(st.flag_c, 0);
  EXPECT_EQ(st.flag_m, 1);
  EXPECT_EQ(st.flag_x, 1);
  EXPECT_EQ(st.x, 0x0034);
  EXPECT_EQ(st.y, 0x0078);
  EXPECT_EQ(st.s, 0x01F0);
  EXPECT_EQ(st.a, 0xBEEF);
  step();
  // CLC has put 0 in C, so this XCE swaps it with E = 1. The registers narrowed earlier stay as
  // they are.
  step();  // back to native: M and X stay set, C holds the old E
  EXPECT_EQ(st.flag_e, 0);
  EXPECT_EQ(st.flag_c, 1);
  EXPECT_EQ(st.flag_m, 1);
  EXPECT_EQ(st.flag_x, 1);
  EXPECT_EQ(st.s, 0x01F0);
}

TEST_F(Interp816Test, BitImmediateChangesOnlyZ) {
  mode(false, true, true);
  // $01 AND $C0 is 0, so Z is set by both instructions. N and V copy bits 7 and 6 of the operand,
  // but just for the memory form.
  st.a = 0x01;
  st.flag_n = 0;
  st.flag_v = 0;
  load("BIT #$C0; BIT $10");
  bus.at(0x000010) = 0xC0;
  step();
  EXPECT_EQ(st.flag_z, 1);
  EXPECT_EQ(st.flag_n, 0);
  EXPECT_EQ(st.flag_v, 0);
  step();
  EXPECT_EQ(st.flag_z, 1);
  EXPECT_EQ(st.flag_n, 1);
  EXPECT_EQ(st.flag_v, 1);
}

// ---- arithmetic -------------------------------------------------------------------

struct DecimalCase {
  const char* what;
  bool sub, wide;
  uint16_t a, operand;
  // For a subtraction, carry set means no borrow comes in, so 10 - 01 gives 09 only with true
  // here.
  bool c_in;
  uint16_t result;
  uint8_t n, v, z, c;
};

// Digits above 9 follow the same correction as valid ones. In 0F + 01 the low digit sums to 16,
// becomes (16 + 6) mod 16 = 6 and carries, giving 16. In 00 - 0F the operand is complemented to
// F0, the low digit 0 + 0 + 1 has no carry and becomes (1 - 6) mod 16 = B, and FB - 60 leaves 9B
// with C clear.
const DecimalCase kDecimal[] = {
    {"09+01", false, false, 0x09, 0x01, false, 0x10, 0, 0, 0, 0},
    {"99+01 carries out", false, false, 0x99, 0x01, false, 0x00, 0, 0, 1, 1},
    {"invalid digit 0F+01", false, false, 0x0F, 0x01, false, 0x16, 0, 0, 0, 0},
    {"invalid digit 1A+00", false, false, 0x1A, 0x00, false, 0x20, 0, 0, 0, 0},
    {"invalid digits FF+FF", false, false, 0xFF, 0xFF, false, 0x54, 0, 0, 0, 1},
    {"10-01", true, false, 0x10, 0x01, true, 0x09, 0, 0, 0, 1},
    {"00-01 borrows", true, false, 0x00, 0x01, true, 0x99, 1, 0, 0, 0},
    {"invalid digit 1A-01", true, false, 0x1A, 0x01, true, 0x19, 0, 0, 0, 1},
    {"invalid operand 00-0F", true, false, 0x00, 0x0F, true, 0x9B, 1, 0, 0, 0},
    {"16-bit 0999+0001", false, true, 0x0999, 0x0001, false, 0x1000, 0, 0, 0, 0},
    {"16-bit 9999+0001", false, true, 0x9999, 0x0001, false, 0x0000, 0, 0, 1, 1},
    {"16-bit invalid 00FA+0000", false, true, 0x00FA, 0x0000, false, 0x0160, 0, 0, 0, 0},
    {"16-bit 1000-0001", true, true, 0x1000, 0x0001, true, 0x0999, 0, 0, 0, 1},
    {"16-bit 0000-0001", true, true, 0x0000, 0x0001, true, 0x9999, 1, 0, 0, 0},
};

TEST_F(Interp816Test, DecimalAdcAndSbcIncludingInvalidDigits) {
  for (const DecimalCase& t : kDecimal) {
    SetUp();
    mode(false, !t.wide, true);
    // The $77 above an 8-bit operand must survive, which shows that the carry goes to C and not
    // into A's high byte.
    st.a = t.wide ? t.a : static_cast<uint16_t>(0x7700 | t.a);
    st.flag_c = t.c_in;
    char src[64];
    // The digit count sets the operand size the assembler emits: two digits for 8-bit A, four for
    // 16-bit A.
    std::snprintf(src, sizeof src, "SED; %s #$%0*X", t.sub ? "SBC" : "ADC", t.wide ? 4 : 2, t.operand);
    load(src);
    step();
    step();
    EXPECT_EQ(st.a, t.wide ? t.result : static_cast<uint16_t>(0x7700 | t.result)) << t.what;
    EXPECT_EQ(st.flag_n, t.n) << t.what;
    EXPECT_EQ(st.flag_v, t.v) << t.what;
    EXPECT_EQ(st.flag_z, t.z) << t.what;
    EXPECT_EQ(st.flag_c, t.c) << t.what;
  }
}

// Decimal arithmetic worked digit by digit, written independently of the
// shared arithmetic: lower digits of a sum of 10 or more become (sum + 6) mod 16
// with a carry; a subtraction adds the one's complement and corrects a lower
// digit without carry by -6. V comes from the uncorrected sum; the top digit
// is corrected by $60 ($6000) afterwards.
struct DecimalRef {
  uint16_t value;
  uint8_t n, v, z, c;
};
// Works from the lowest digit up and treats the top digit apart, because V is taken before that
// digit is corrected. For 99 + 01 the low digits make 10, giving 0 and a carry; the top digit
// makes 9 + 0 + 1 = A, so the sum is A0. That is above 9F, so 60 is added: $100 leaves 00 with C
// set.
DecimalRef decimal_ref(bool sub, uint32_t a, uint32_t operand, bool carry_in, bool wide) {
  const int digits = wide ? 4 : 2;
  const uint32_t mask = wide ? 0xFFFF : 0xFF, sign = wide ? 0x8000 : 0x80;
  a &= mask;
  // Masking after the complement drops the bits above the operand width. Those would otherwise
  // spill into the digits and the carry test.
  const uint32_t b = (sub ? ~operand : operand) & mask;
  uint32_t lower = 0, carry = carry_in ? 1 : 0, sum = 0;
  for (int i = 0; i < digits; ++i) {
    uint32_t d = ((a >> (4 * i)) & 15) + ((b >> (4 * i)) & 15) + carry;
    if (i == digits - 1) {
      // The top digit is added without reduction, so the sum can exceed the mask. The carry tests
      // below depend on that overflow bit.
      sum = lower + (d << (4 * i));
      break;
    }
    if (!sub) {
      carry = d >= 10 ? 1 : 0;
      if (carry) d = (d + 6) % 16;
    } else {
      carry = d >= 16 ? 1 : 0;
      // A digit without carry is at most 15. Subtracting 6 may go below zero, and the AND brings
      // it back to one digit: 1 becomes 11.
      d = carry ? d - 16 : (d - 6) & 15;
    }
    lower |= d << (4 * i);
  }
  // V is set when both inputs have the same sign and the sum has the other. For a subtraction b is
  // already complemented, so the same test serves.
  const bool v = (~(a ^ b) & (a ^ sum) & sign) != 0;
  bool c;
  if (!sub) {
    if (sum > (wide ? 0x9FFFu : 0x9Fu)) sum += wide ? 0x6000 : 0x60;
    c = sum > mask;
  } else {
    // The carry is read before the correction here, but after it for an addition. Adding $60 can
    // create the carry, while subtracting it depends on there being none.
    c = sum > mask;
    // The subtraction may wrap below zero: 00 - FF with C clear reaches 0A - 60, and the mask
    // applied afterwards makes it AA.
    if (!c) sum -= wide ? 0x6000 : 0x60;
  }
  const uint32_t r = sum & mask;
  return {static_cast<uint16_t>(r), static_cast<uint8_t>((r & sign) != 0), v, static_cast<uint8_t>(r == 0), c};
}

TEST_F(Interp816Test, DecimalAgreesWithADigitByDigitReference) {
  // Runs one ADC or SBC on the interpreter and on decimal_ref. The opcode bytes are written
  // straight to the bus and D is set in the state, which spares assembling a source for each of
  // the several hundred thousand calls.
  auto check = [&](bool sub, uint16_t a, uint16_t operand, bool carry, bool wide) {
    mode(false, !wide, true);
    st.flag_d = 1;
    st.flag_c = carry;
    st.a = a;
    st.pb = 0x80;
    st.pc = 0x8000;
    bus.at(0x808000) = sub ? 0xE9 : 0x69;
    // An 8-bit instruction reads just the low byte of this word. The other byte is not executed,
    // because PC is put back to $8000 on each call.
    bus.put16(0x808001, operand);
    step();
    const DecimalRef r = decimal_ref(sub, a, operand, carry, wide);
    const uint16_t want = wide ? r.value : static_cast<uint16_t>((a & 0xFF00) | r.value);
    if (st.a != want || st.flag_n != r.n || st.flag_v != r.v || st.flag_z != r.z || st.flag_c != r.c) {
      ADD_FAILURE() << (sub ? "SBC" : "ADC") << (wide ? " 16-bit " : " 8-bit ") << std::hex << a << ", " << operand
                    << " carry " << carry << ": got " << st.a << " want " << want;
      // The false return makes the callers stop at the first mismatch instead of reporting
      // thousands.
      return false;
    }
    return true;
  };
  // The 8-bit case is exhaustive: 256 x 256 operand pairs, both operations and both carries,
  // 262144 checks. The $5A in A's high byte must come through unchanged.
  for (uint32_t a = 0; a < 256; ++a) {
    for (uint32_t b = 0; b < 256; ++b) {
      for (bool sub : {false, true}) {
        for (bool carry : {false, true}) {
          if (!check(sub, static_cast<uint16_t>(0x5A00 | a), static_cast<uint16_t>(b), carry, false)) return;
        }
      }
    }
  }
  // 16-bit operands are too many to try them all, so a fixed seed gives the same 40000 pairs on
  // each run. Bits 0 and 1 of i choose the operation and the carry, so four rounds in a row cover
  // the four combinations.
  uint32_t seed = 12345;
  for (int i = 0; i < 40000; ++i) {
    seed = seed * 1103515245u + 12345u;
    const uint16_t a = static_cast<uint16_t>(seed >> 8);
    seed = seed * 1103515245u + 12345u;
    const uint16_t b = static_cast<uint16_t>(seed >> 8);
    if (!check((i & 1) != 0, a, b, (i & 2) != 0, true)) return;
  }
}

TEST_F(Interp816Test, BinaryWhenDecimalIsClear) {
  mode(false, true, true);
  st.a = 0x09;
  st.flag_c = 0;
  load("CLD; ADC #$01; SBC $10");
  bus.at(0x000010) = 0x0B;
  step();
  step();
  // The decimal result would be $10, so $0A shows that the addition was binary.
  EXPECT_EQ(st.a, 0x0A);
  step();  // 0A - 0B - 1 (C clear after the add)
  EXPECT_EQ(st.a, 0xFE);
  EXPECT_EQ(st.flag_c, 0);
}

TEST_F(Interp816Test, ReadModifyWriteOnMemoryAndAccumulator) {
  mode(false, false, false);
  st.db = 0x7E;
  bus.put16(0x7E2000, 0x8001);
  st.a = 0x4000;
  st.flag_c = 0;
  // Each step uses what the previous one left. ASL turns $8001 into $0002 and sets C, which ROR
  // moves into bit 15 of $4000, giving $A000. TSB makes $A002, TRB takes the same bits out again,
  // DEC leaves $0001, and LSR halves A to $5000.
  load("ASL $2000; ROR A; TSB $2000; TRB $2000; DEC $2000; LSR A");
  // 16-bit data costs two more cycles, since the word is both read and written.
  EXPECT_EQ(step(), 6 + 2);
  EXPECT_EQ(bus.get16(0x7E2000), 0x0002);
  EXPECT_EQ(st.flag_c, 1);
  step();
  EXPECT_EQ(st.a, 0xA000);
  EXPECT_EQ(st.flag_c, 0);
  step();
  EXPECT_EQ(bus.get16(0x7E2000), 0xA002);
  EXPECT_EQ(st.flag_z, 1);  // A & old value was 0
  step();
  EXPECT_EQ(bus.get16(0x7E2000), 0x0002);
  // TRB tests A against the old value $A002, where the bits are set, so Z is clear although the
  // result no longer holds them.
  EXPECT_EQ(st.flag_z, 0);
  step();
  EXPECT_EQ(bus.get16(0x7E2000), 0x0001);
  step();
  EXPECT_EQ(st.a, 0x5000);
}

// ---- control flow ---------------------------------------------------------------

TEST_F(Interp816Test, BranchCycles) {
  mode(false, true, true);
  // No instruction in the listing changes Z, so the BEQ is taken and the BNE to the same label
  // falls through. The skipped NOPs make a branch that was not taken show in PC.
  st.flag_z = 1;
  load(R"(
    BEQ t1
    NOP
t1: BNE t1
    BRA t2
    NOP
t2: BRL t3
    NOP
t3: NOP)");
  EXPECT_EQ(step(), 3);  // taken
  EXPECT_EQ(st.pc, 0x8003);
  EXPECT_EQ(step(), 2);  // not taken
  EXPECT_EQ(step(), 3);  // BRA: no extra
  EXPECT_EQ(st.pc, 0x8008);
  EXPECT_EQ(step(), 4);  // BRL: no extra
  EXPECT_EQ(st.pc, 0x800C);
}

TEST_F(Interp816Test, BranchWrapsWithinTheProgramBank) {
  mode(false, true, true);
  // The BRA ends at $FFF2 and its displacement is $1E. The sum $10010 loses its carry, so PC
  // becomes $0010 and the bank stays $81.
  load("BRA $81:0010", 0x81FFF0);
  step();
  EXPECT_EQ(pc24(), 0x810010u);
}

TEST_F(Interp816Test, CallsAndReturns) {
  mode(false, false, false);
  st.s = 0x01FF;
  // The sections chain into one walk through the banks, and each step() below depends on where the
  // one before ended. $9200 and $9300 are filled in bank 0 and $9100 in bank $80, so a pointer
  // read from the wrong bank finds different bytes.
  load(R"(
    org $80:8000
    JSR sub          // $80:8000
    JSL $81:9000     // $80:8003
    JSR ($9100,X)    // $80:8007
    JMP ($9200)      // $80:800A
sub: RTS
    org $81:9000
    RTL
    org $80:9100
    dw sub
    org $00:9200
    dw $8300
    org $80:8300
    JML [$9300]
    org $00:9300
    dl $82:0000
    org $80:9102
    dw $8400
    org $80:8400
    JMP ($9100,X)
  )");
  st.x = 0;
  step();
  EXPECT_EQ(pc24(), 0x80800Du);
  // RTS adds one to the pulled word, which leads to the JSL at $8003. JSL follows the same rule
  // with the bank pushed first: $80 at $01FF, then $8006.
  EXPECT_EQ(bus.get16(0x0001FE), 0x8002);  // the address of the JSR's last byte
  step();
  EXPECT_EQ(pc24(), 0x808003u);
  EXPECT_EQ(st.s, 0x01FF);
  step();
  EXPECT_EQ(pc24(), 0x819000u);
  EXPECT_EQ(bus.at(0x0001FF), 0x80);
  EXPECT_EQ(bus.get16(0x0001FD), 0x8006);
  step();
  EXPECT_EQ(pc24(), 0x808007u);
  EXPECT_EQ(st.s, 0x01FF);
  step();  // JSR ($9100,X) reads the pointer in the program bank
  EXPECT_EQ(pc24(), 0x80800Du);
  // This step is the RTS that returns from the indexed call to the JMP at $800A.
  step();
  step();  // JMP ($9200) reads the pointer in bank 0
  EXPECT_EQ(pc24(), 0x808300u);
  step();  // JML [$9300] reads the long pointer in bank 0
  EXPECT_EQ(pc24(), 0x820000u);
  // The walk has ended at $82:0000, where no code was placed, so PB and PC are set by hand for the
  // last jump.
  st.pb = 0x80;
  st.pc = 0x8400;
  st.x = 2;
  step();
  EXPECT_EQ(pc24(), 0x808400u);  // JMP ($9100,X) with X = 2 read $80:9102
}

TEST_F(Interp816Test, PushEffectiveAddresses) {
  mode(false, false, false);
  st.s = 0x01FF;
  st.d = 0x0100;
  st.y = 0x1111;
  // PEI ($20) adds D: $0100 + $20 = $0120. It pushes the word found there and does not follow it
  // as a pointer.
  bus.put16(0x000120, 0xCAFE);
  load("PEA $1234; PEI ($20); PER $9000; PEA $C2AE");
  step();
  EXPECT_EQ(bus.get16(0x0001FE), 0x1234);
  EXPECT_EQ(st.y, 0x1111);
  step();
  EXPECT_EQ(bus.get16(0x0001FC), 0xCAFE);
  step();
  // PER is expected to push the target address itself, not the displacement its operand encodes.
  EXPECT_EQ(bus.get16(0x0001FA), 0x9000);
  step();
  EXPECT_EQ(bus.get16(0x0001F8), 0xC2AE);
  EXPECT_EQ(st.y, 0);  // the game's PEA quirk
  // Without the quirk, PEA $C2AE is an ordinary push.
  SetUp();
  mode(false, false, false);
  interp816_set_game_quirks_enabled(&st, false);
  st.y = 0x1111;
  load("PEA $C2AE");
  step();
  EXPECT_EQ(st.y, 0x1111);
}

TEST_F(Interp816Test, RtiPullsTheProgramBankInBothModes) {
  for (bool emulation : {false, true}) {
    SetUp();
    mode(emulation, true, true);
    st.s = 0x01F0;
    // RTI pulls four bytes upwards from $01F1: P, PC low, PC high and the bank. Emulation mode is
    // expected to pull the bank as well, so S ends at $01F4 in both modes.
    bus.at(0x0001F1) = 0x03;  // P: Z C
    bus.put16(0x0001F2, 0x9876);
    bus.at(0x0001F4) = 0x85;
    load("RTI");
    EXPECT_EQ(step(), 7) << emulation;
    EXPECT_EQ(pc24(), 0x859876u) << emulation;
    EXPECT_EQ(st.s, 0x01F4) << emulation;
    EXPECT_EQ(st.flag_c, 1);
    // The pulled P has M clear, but emulation mode keeps the flag set.
    EXPECT_EQ(st.flag_m, emulation ? 1 : 0);
  }
}

// ---- block moves --------------------------------------------------------------------

TEST_F(Interp816Test, BlockMovesRepeatAndSetTheDataBank) {
  mode(false, false, false);
  for (int i = 0; i < 4; ++i) bus.at(0x7E1000 + static_cast<uint32_t>(i)) = static_cast<uint8_t>(0xA0 + i);
  // The count in A is one less than the number of bytes, so 2 moves three. PC stays on the MVN
  // until A passes from 0 to $FFFF, which makes three steps.
  st.a = 2;
  st.x = 0x1000;
  st.y = 0x2000;
  st.db = 0x00;
  load("MVN $7E,$7F; NOP");
  int steps = 0;
  qel_test::run_until(&st, 0x808003, 10, &steps);
  EXPECT_EQ(steps, 3);
  EXPECT_EQ(bus.at(0x7F2000), 0xA0);
  EXPECT_EQ(bus.at(0x7F2002), 0xA2);
  // The fourth source byte was planted as well, so a move that ran one byte too far would show
  // here.
  EXPECT_EQ(bus.at(0x7F2003), 0x00);
  EXPECT_EQ(st.a, 0xFFFF);
  EXPECT_EQ(st.x, 0x1003);
  EXPECT_EQ(st.y, 0x2003);
  // The destination bank of the move stays behind in DB, which started as $00.
  EXPECT_EQ(st.db, 0x7F);

  // MVP walks down; with A = 0 it moves one byte and goes on.
  SetUp();
  mode(false, false, false);
  bus.at(0x7E1000) = 0x5A;
  st.a = 0;
  st.x = 0x1000;
  st.y = 0x3000;
  load("MVP $7E,$7F");
  EXPECT_EQ(step(), 7);
  EXPECT_EQ(st.pc, 0x8003);
  EXPECT_EQ(bus.at(0x7F3000), 0x5A);
  EXPECT_EQ(st.x, 0x0FFF);
  EXPECT_EQ(st.y, 0x2FFF);
  EXPECT_EQ(st.db, 0x7F);

  // With 8-bit index registers the addresses wrap within the low byte.
  SetUp();
  // A keeps 16 bits while the index registers have 8. X goes from $FF to $00, so the second byte
  // comes from $7E:0000, not $7E:0100.
  mode(false, false, true);
  st.a = 1;
  st.x = 0x00FF;
  st.y = 0x0000;
  bus.at(0x7E00FF) = 0x11;
  bus.at(0x7E0000) = 0x22;
  load("MVN $7E,$7F");
  qel_test::run_until(&st, 0x808003, 10, &steps);
  EXPECT_EQ(steps, 2);
  EXPECT_EQ(bus.at(0x7F0000), 0x11);
  EXPECT_EQ(bus.at(0x7F0001), 0x22);
  EXPECT_EQ(st.x, 0x0001);
}

// ---- interrupts and waits -----------------------------------------------------------

struct InterruptCase {
  const char* what;
  bool emulation, nmi;
  uint16_t s_before, s_after;
  uint16_t vector_at;
};

TEST_F(Interp816Test, InterruptEntryInBothModes) {
  // Four bytes are pushed in both modes. In emulation mode S = $0102 writes $0102, $0101, $0100
  // and then $01FF, and ends at $01FE.
  const InterruptCase cases[] = {
      {"NMI native", false, true, 0x1FF0, 0x1FEC, 0xFFEA},
      {"IRQ native", false, false, 0x1FF0, 0x1FEC, 0xFFEE},
      {"NMI emulation wraps in page 1", true, true, 0x0102, 0x01FE, 0xFFEA},
      {"IRQ emulation uses the native vector", true, false, 0x01F0, 0x01EC, 0xFFEE},
  };
  for (const InterruptCase& t : cases) {
    SetUp();
    mode(t.emulation, true, true);
    st.s = t.s_before;
    st.pb = 0x80;
    st.pc = 0x9234;
    st.flag_i = 0;
    st.flag_d = 1;
    st.flag_c = 1;
    vector(0xFFEA, 0xA968);
    vector(0xFFEE, 0xA990);
    // $FFFA and $FFFE hold a value no case expects, so an entry that took one of them would be
    // noticed.
    vector(0xFFFA, 0xDEAD);
    vector(0xFFFE, 0xDEAD);
    if (t.nmi) st.nmi_wanted = 1; else st.irq_wanted = 1;
    const uint8_t p_before = interp816_getFlags(&st);
    bus.logging = true;
    // The step is the interrupt entry alone; the instruction at the new PC has not run yet.
    EXPECT_EQ(step(), 8) << t.what;
    EXPECT_EQ(st.cycles_used, 8) << t.what;
    EXPECT_EQ(pc24(), t.nmi ? 0x00A968u : 0x00A990u) << t.what;
    EXPECT_EQ(st.s, t.s_after) << t.what;
    EXPECT_EQ(st.flag_i, 1);
    EXPECT_EQ(st.flag_d, 0);
    EXPECT_EQ(st.nmi_wanted, 0);
    EXPECT_EQ(st.irq_wanted, 0);
    // The order is program bank, PC high, PC low, P. The PC is that of the instruction not yet
    // executed, $9234.
    EXPECT_EQ(written_bytes(), (std::vector<uint8_t>{0x80, 0x92, 0x34, p_before})) << t.what;
    EXPECT_EQ(g_interp816_insns_total, 0u);  // interrupt entries are not counted
    EXPECT_EQ(g_interp816_cycles_total, 0u);
  }
}

TEST_F(Interp816Test, IrqWaitsWhileMaskedButNmiDoesNot) {
  mode(false, true, true);
  st.flag_i = 1;
  st.irq_wanted = 1;
  vector(0xFFEA, 0xA968);
  load("NOP; NOP");
  EXPECT_EQ(step(), 2);
  EXPECT_EQ(st.pc, 0x8001);
  // The masked request stays pending and is not dropped.
  EXPECT_EQ(st.irq_wanted, 1);
  st.nmi_wanted = 1;
  EXPECT_EQ(step(), 8);
  EXPECT_EQ(pc24(), 0x00A968u);
}

TEST_F(Interp816Test, WaiIsWokenByNmi) {
  mode(false, true, true);
  vector(0xFFEA, 0xA968);
  load("WAI; NOP");
  step();
  EXPECT_EQ(st.waiting, 1);
  const uint64_t insns = g_interp816_insns_total;
  // An idle step costs one cycle, leaves PC behind the WAI and does not count as an instruction,
  // so a caller that adds up cycles still moves on.
  EXPECT_EQ(step(), 1);
  EXPECT_EQ(step(), 1);
  EXPECT_EQ(st.pc, 0x8001);
  EXPECT_EQ(g_interp816_insns_total, insns);
  st.nmi_wanted = 1;
  EXPECT_EQ(step(), 8);
  EXPECT_EQ(st.waiting, 0);
  EXPECT_EQ(pc24(), 0x00A968u);
  // The bank went to $01F0, so the return address lies at $01EE and $01EF.
  EXPECT_EQ(bus.get16(0x0001EE), 0x8001);  // returns after the WAI
}

TEST_F(Interp816Test, WaiWithMaskedIrqContinuesWithTheNextInstruction) {
  // A WAI with the I flag as given, then an IRQ request.
  auto wai_then_irq = [this](uint8_t flag_i) {
    mode(false, true, true);
    // Set after mode() and before the WAI runs. The IRQ is requested once the CPU is already
    // waiting, so it ends the wait and not a running instruction.
    st.flag_i = flag_i;
    vector(0xFFEE, 0xA990);
    load("WAI; INX");
    step();
    st.irq_wanted = 1;
  };
  wai_then_irq(1);
  // The wake-up and the next instruction share one step, and the two cycles are those of the INX.
  EXPECT_EQ(step(), 2);  // the INX, not the IRQ
  EXPECT_EQ(st.x, 1);
  EXPECT_EQ(st.waiting, 0);
  // With I clear the IRQ is taken instead.
  SetUp();
  wai_then_irq(0);
  EXPECT_EQ(step(), 8);
  EXPECT_EQ(pc24(), 0x00A990u);
  EXPECT_EQ(st.irq_wanted, 0);
}

TEST_F(Interp816Test, StpStopsUntilReset) {
  // STP is left by a reset alone, and reset loads PC from this vector, so PC goes back from $8001
  // to $8000.
  vector(0xFFFC, 0x8000);
  load("STP");
  step();
  EXPECT_EQ(st.stopped, 1);
  st.nmi_wanted = 1;
  // The pending NMI does not end the stop. The step costs one cycle and PC stays; the reset then
  // discards the request.
  EXPECT_EQ(step(), 1);
  EXPECT_EQ(st.pc, 0x8001);
  interp816_reset(&st);
  EXPECT_EQ(st.stopped, 0);
  EXPECT_EQ(st.nmi_wanted, 0);
  EXPECT_EQ(st.pc, 0x8000);
}

TEST_F(Interp816Test, ResetState) {
  // Registers and pending state start out nonzero, so a field the reset leaves alone shows up
  // below.
  st.a = st.x = st.y = st.d = 0x1234;
  st.pb = st.db = 0x80;
  st.waiting = st.irq_wanted = 1;
  bus.at(0x00FFFC) = 0x34;
  bus.at(0x00FFFD) = 0x92;
  interp816_reset(&st);
  EXPECT_EQ(st.pc, 0x9234);
  EXPECT_EQ(st.s, 0x0100);
  // The OR is zero only if all six registers are zero.
  EXPECT_EQ(st.a | st.x | st.y | st.d | st.pb | st.db, 0);
  EXPECT_EQ(interp816_getFlags(&st), 0x34);  // M X I
  EXPECT_EQ(st.flag_e, 1);
  EXPECT_EQ(st.waiting | st.irq_wanted, 0);
}

// ---- software interrupts ----------------------------------------------------------

TEST_F(Interp816Test, BrkHookStepsOverTheOpcodeOnly) {
  mode(false, true, true);
  load("BRK");
  const uint16_t s = st.s;
  bus.logging = true;
  EXPECT_EQ(step(), 7);
  // With the hook on, BRK costs its seven cycles and moves PC by one byte, without a push or a
  // vector fetch.
  EXPECT_EQ(pc24(), 0x808001u);
  EXPECT_EQ(st.s, s);
  EXPECT_EQ(logged_writes(), std::vector<FlatBus::Access>{});
}

TEST_F(Interp816Test, BrkAndCopVectors) {
  struct Case {
    const char* src;
    bool emulation;
    uint16_t vector_at;
    // The return address is $9002, behind the operand byte at $9001. BRK in emulation mode omits
    // the program bank, while COP pushes it in both modes.
    std::vector<uint8_t> pushed;  // P is checked separately
    int cycles;
  };
  const Case cases[] = {
      {"BRK #$12", false, 0xFFE6, {0x80, 0x90, 0x02}, 7},
      {"BRK #$12", true, 0xFFFE, {0x90, 0x02}, 7},
      {"COP #$12", false, 0xFFE4, {0x80, 0x90, 0x02}, 8},
      {"COP #$12", true, 0xFFE4, {0x80, 0x90, 0x02}, 8},
  };
  for (const Case& t : cases) {
    SetUp();
    // SetUp leaves the hook on, and BRK would then step over its opcode without reading a vector.
    interp816_set_brk_hook_enabled(&st, false);
    mode(t.emulation, true, true);
    st.flag_i = 0;
    st.flag_d = 1;
    // The three targets differ, so the PC reached tells which vector was read.
    vector(0xFFE4, 0xC000);
    vector(0xFFE6, 0xC100);
    vector(0xFFFE, 0xC200);
    load(t.src, 0x809000);
    // Taken before the step because the entry clears D and sets I, while the pushed copy must show
    // them as they were.
    uint8_t p = interp816_getFlags(&st);
    if (t.src[0] == 'B' && t.emulation) p |= 0x10;
    bus.logging = true;
    const std::string what = std::string(t.src) + (t.emulation ? " emulation" : " native");
    EXPECT_EQ(step(), t.cycles) << what;
    EXPECT_EQ(pc24(), bus.get16(t.vector_at)) << what;
    EXPECT_EQ(st.flag_i, 1) << what;
    EXPECT_EQ(st.flag_d, 0) << what;
    std::vector<uint8_t> want = t.pushed;
    want.push_back(p);
    EXPECT_EQ(written_bytes(), want) << what;
  }
}

TEST_F(Interp816Test, BrkHookSwitchIgnoresNullState) {
  interp816_set_brk_hook_enabled(nullptr, false);
  interp816_set_game_quirks_enabled(nullptr, false);
  // Unlike interp816_setup, this returns a state of its own, which the test hands back to
  // interp816_free. Both switches are expected to be on by default.
  Interp816State* heap = interp816_init(&bus, nullptr, nullptr);
  ASSERT_NE(heap, nullptr);
  EXPECT_EQ(heap->brk_hook_enabled, 1);
  EXPECT_EQ(heap->pea_quirk_enabled, 1);
  EXPECT_EQ(heap->read16, nullptr);
  EXPECT_EQ(heap->user, &bus);
  // Turning the game quirks off also turns the BRK hook off, although the hook has a switch of its
  // own.
  interp816_set_game_quirks_enabled(heap, false);
  EXPECT_EQ(heap->brk_hook_enabled, 0);
  EXPECT_EQ(heap->pea_quirk_enabled, 0);
  interp816_free(heap);
}

TEST_F(Interp816Test, WdmSkipsItsOperand) {
  load("WDM #$55; NOP");
  EXPECT_EQ(step(), 2);
  // The NOP follows at $8002: the operand byte is skipped and not run as an opcode.
  EXPECT_EQ(st.pc, 0x8002);
}

// ---- word callbacks -----------------------------------------------------------------

TEST_F(Interp816Test, WordAccessOrderWithoutWordCallbacks) {
  mode(false, false, false);
  st.db = 0x7E;
  st.a = 0x1234;
  // INC turns $1234 into $1235, so the high byte $12 is written back unchanged. It still has to
  // appear in the log, ahead of the low byte.
  load("STA $2000; INC $2000");
  bus.logging = true;
  step();
  step();
  const std::vector<FlatBus::Access> writes = logged_writes();
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(writes[0].address, 0x7E2000u);  // store: low byte first
  EXPECT_EQ(writes[1].address, 0x7E2001u);
  EXPECT_EQ(writes[2].address, 0x7E2001u);  // read-modify-write: high byte first
  EXPECT_EQ(writes[2].value, 0x12);
  EXPECT_EQ(writes[3].address, 0x7E2000u);
  EXPECT_EQ(writes[3].value, 0x35);
}

TEST_F(Interp816Test, WordCallbacksSeeThePairsAndTheRmwFlag) {
  // SetUp attached the bus for byte access; this second call adds the word callbacks.
  bus.attach(&st, true);
  mode(false, false, false);
  st.db = 0x7E;
  st.d = 0xFF00;
  st.a = 0x1234;
  bus.put16(0x7E2000, 0x00FF);
  bus.at(0x00FFFF) = 0x22;
  bus.at(0x000000) = 0x11;
  load("STA $2000; INC $2000; LDA $FF; LDA #$5678");
  bus.logging = true;
  for (int i = 0; i < 4; ++i) step();
  std::vector<FlatBus::Access> words;
  for (const FlatBus::Access& a : bus.log) {
    if (a.kind == 'R' || a.kind == 'W') words.push_back(a);
  }
  // Each entry gives kind, low address, high address, value and the read-modify-write flag. Just
  // the write of INC carries the flag, not its read. The immediate lies at $808009 because the
  // three instructions before it take 3 + 3 + 2 bytes and its opcode one more.
  const std::vector<FlatBus::Access> want = {
      {'W', 0x7E2000, 0x7E2001, 0x1234, false},
      {'R', 0x7E2000, 0x7E2001, 0x1234, false},
      {'W', 0x7E2000, 0x7E2001, 0x1235, true},
      {'R', 0x00FFFF, 0x000000, 0x1122, false},  // the direct-page pair wraps in bank 0
      {'R', 0x808009, 0x80800A, 0x5678, false},  // 16-bit immediate data
  };
  EXPECT_EQ(words, want);
  // Declining word callbacks fall back to bytes.
  SetUp();
  bus.attach(&st, true);
  // The callbacks stay attached but refuse the access, and the interpreter must then build the
  // word from two byte reads.
  bus.take_words = false;
  mode(false, false, false);
  st.db = 0x7E;
  bus.put16(0x7E2000, 0xBEEF);
  load("LDA $2000");
  step();
  EXPECT_EQ(st.a, 0xBEEF);
}

TEST_F(Interp816Test, VectorsAndPointersGoThroughTheWordCallback) {
  bus.attach(&st, true);
  mode(false, true, true);
  vector(0xFFEA, 0xA968);
  st.nmi_wanted = 1;
  bus.logging = true;
  step();
  ASSERT_FALSE(bus.log.empty());
  // The vector is fetched after the pushes, so it is the last access of the entry, and it arrives
  // as one word.
  EXPECT_EQ(bus.log.back(), (FlatBus::Access{'R', 0x00FFEA, 0x00FFEB, 0xA968, false}));
}

// ---- totals, save block -------------------------------------------------------------

TEST_F(Interp816Test, TotalsAndCurrentPc) {
  mode(false, false, false);
  load("LDA #$1234; NOP");
  step();
  // The recorded PC is that of the instruction just executed, so it is still $808000 when st.pc
  // has moved on to $8003.
  EXPECT_EQ(g_interp816_cur_pc, 0x808000u);
  step();
  EXPECT_EQ(g_interp816_cur_pc, 0x808003u);
  EXPECT_EQ(interp816_insns_total(), 2u);
  // Three cycles for the 16-bit LDA and two for the NOP.
  EXPECT_EQ(interp816_cycles_total(), 5u);
  EXPECT_EQ(interp816_opcode_hook(&st), 0);
}

namespace {
int g_transfers = 0;
size_t g_transfer_length = 0;
// Counts the call and passes it on, so the bytes still reach the buffer and the stream position
// still advances.
void counting_func(SaveLoadStream* s, void* data, size_t length) {
  ++g_transfers;
  g_transfer_length = length;
  memory_sli_func(s, data, length);
}
}  // namespace

TEST_F(Interp816Test, SaveBlockIsTwentyEightBytesInOneTransfer) {
  // The register bytes all differ, so exchanged fields or a reversed byte order would show in the
  // block.
  st.a = 0x1122;
  st.x = 0x3344;
  st.y = 0x5566;
  st.s = 0x7788;
  st.pc = 0x99AA;
  st.d = 0xBBCC;
  st.pb = 0xDD;
  st.db = 0xEE;
  st.flag_c = 1;
  st.flag_v = 1;
  st.flag_e = 1;
  st.nmi_wanted = 1;
  st.brk_hook_enabled = 1;
  // Set to a nonzero value so that the load below can show it is not carried over.
  st.cycles_used = 9;
  uint8_t buf[64] = {};
  SaveLoadStream out = saveload_memory_stream(buf, sizeof buf, true);
  out.func = counting_func;
  interp816_saveload(&st, &out);
  EXPECT_EQ(g_transfers, 1);
  EXPECT_EQ(g_transfer_length, 28u);
  EXPECT_EQ(out.position, 28u);
  // Twelve bytes for six words, low byte first, two bank bytes, nine flags and five state bytes
  // make 28. Adding or moving a field changes this layout, and blocks saved earlier would no
  // longer load correctly.
  const uint8_t want[28] = {0x22, 0x11, 0x44, 0x33, 0x66, 0x55, 0x88, 0x77, 0xAA, 0x99, 0xCC, 0xBB, 0xDD, 0xEE,
                            1, 0, 1, 0, 0, 0, 0, 0, 1,  // C Z V N I D X M E
                            0, 1, 0, 0, 1};             // irq nmi waiting stopped brk
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 28), std::vector<uint8_t>(want, want + 28));

  Interp816State other{};
  // The callbacks are null from here on, and loading must leave them so: they belong to the
  // running program and not to the saved state.
  interp816_setup(&other, nullptr, nullptr, nullptr);
  SaveLoadStream in = saveload_memory_stream(buf, sizeof buf, false);
  interp816_saveload(&other, &in);
  EXPECT_EQ(other.a, 0x1122);
  EXPECT_EQ(other.d, 0xBBCC);
  EXPECT_EQ(other.db, 0xEE);
  EXPECT_EQ(other.nmi_wanted, 1);
  EXPECT_EQ(other.cycles_used, 0);  // not part of the block
  EXPECT_EQ(other.read8, nullptr);
}

}  // namespace
