// Joypad reading: the readers' bodies run outside the scheduler and must
// leave the same pad words as the instruction stream run in the interpreter;
// inside the scheduler they hand the whole routine to the interpreter.
#include "game/boot/boot_joypad.bodies.h"
#include "game/boot/tests/boot_fixture.h"
#include "game/boot/boot_joypad.image.h"
#include "game/wram.h"
#include "testsupport/declared_changes.h"
#include "testsupport/game_fixture.h"

namespace {

using namespace boot_test;

const qel_test::RoutineRow kRoutines[] = {
#include "game/boot/boot_joypad.routine_rows.inc"
};

struct Pads {
  uint16_t pad1 = 0, pad2 = 0;  // serial order, as the console holds them
  uint16_t mode = 0, selector = 0, player = 0, pause = 0;
  uint8_t serial1 = 16, serial2 = 16;  // bits already read: 16 = a standard pad answers 1
};

class JoypadTest : public ::testing::Test {
 protected:
  DiffHarness h;

  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::place_listings(h, {&qel_listing::boot_joypad}, kRoutines);
  }

  static void apply(const Pads& p) {
    g_vexa->pad[0] = p.pad1;
    g_vexa->pad[1] = p.pad2;
    g_vexa->joy_read_count[0] = p.serial1;
    g_vexa->joy_read_count[1] = p.serial2;
    qel_test::set_wram16(0x7E0000 + wram::PlayMode, p.mode);
    qel_test::set_wram16(0x7E0000 + wram::PlayerSelector, p.selector);
    qel_test::set_wram16(0x7E0000 + wram::Game_CurrentPlayer, p.player);
    qel_test::set_wram16(0x7E0000 + wram::Level_StatusFlags, p.pause);
  }

  // The reader's body outside the scheduler, the automatic read still busy
  // for a while; returns A.
  uint16_t native(uint32_t entry, RecompBody body, const Pads& p, bool fresh_boot = true) {
    if (fresh_boot) h.boot(entry, kCallKindJsr);
    apply(p);
    g_vexa->timing.autojoy_enable = 1;
    g_vexa->timing.autojoy_busy = 300;
    EXPECT_EQ(call_native(body, entry), 0u);
    EXPECT_EQ(g_cpu.s, 0x01FF);
    return g_cpu.a;
  }

  // The same reader interpreted from its stream under the scheduler.
  MachineOutcome interpreted(uint32_t entry, const Pads& p, bool patterned = false) {
    h.on_start([p](CpuState&) { apply(p); });
    MachineOutcome o = h.run(entry, {.way = RunWay::Interpreted, .patterned = patterned});
    EXPECT_TRUE(o.finished);
    return o;
  }

  static std::vector<uint16_t> words_now() {
    std::vector<uint16_t> w;
    for (const uint16_t a : {0x0500, 0x0502, 0x0504, 0x0506, 0x050E, 0x0510}) w.push_back(qel_test::wram16(0x7E0000 | a));
    return w;
  }
  static std::vector<uint16_t> words_of(const MachineOutcome& o) {
    std::vector<uint16_t> w;
    for (const uint16_t a : {0x0500, 0x0502, 0x0504, 0x0506, 0x050E, 0x0510}) w.push_back(word(o, a));
    return w;
  }
};

// The controlling pad by play mode; both readers, body against stream.
TEST_F(JoypadTest, ControllingPadFollowsThePlayMode) {
  struct Case {
    uint16_t mode, selector, player;
    bool pad2;
  };
  // Mode 1 takes bit 1 of the current player only: player 3 is pad 2, player 1 pad 1.
  const Case cases[] = {{0, 1, 2, false}, {1, 0, 2, true}, {1, 0, 1, false}, {1, 0, 3, true},
                        {2, 1, 0, true},  {2, 0, 2, false}, {3, 1, 2, false}};
  for (const Case& c : cases) {
    for (const uint32_t entry : {0x80C157u, 0x80A257u}) {
      SCOPED_TRACE(testing::Message() << "mode " << c.mode << " selector " << c.selector << " player " << c.player
                                      << " entry " << std::hex << entry);
      Pads p;
      p.pad1 = kPadA | kPadUp;
      p.pad2 = kPadB | kPadStart;
      p.mode = c.mode;
      p.selector = c.selector;
      p.player = c.player;
      const MachineOutcome reference = interpreted(entry, p);
      const uint16_t a = native(entry, entry == 0x80C157 ? CODE_80C157_M0X0 : CODE_80A257_M0X0, p);
      const std::vector<uint16_t> w = words_now();
      EXPECT_EQ(w, words_of(reference));
      EXPECT_EQ(a, reference.a);
      EXPECT_EQ(w[4], c.pad2 ? 0x9000 : 0x0880);  // held: B + Start, or Up + A
      EXPECT_EQ(w[5], w[4]);                        // first frame: everything held is new
      // From the pattern (last frame's held words as it left them): the six
      // pad words and nothing else.
      qel_test::expect_declared_changes(
          h, interpreted(entry, p, true),
          {.results = {qel_test::wram_cells(0x0500, 8), qel_test::wram_cells(0x050E), qel_test::wram_cells(0x0510)}});
    }
  }
}

// A held for three frames: the new-press bit on the first frame only.
TEST_F(JoypadTest, HoldingAButtonCountsAsNewOnce) {
  Pads p;
  p.pad1 = kPadA;
  h.boot(0x80C157, kCallKindJsr);
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    const uint16_t a = native(0x80C157, CODE_80C157_M0X0, p, false);
    EXPECT_EQ(qel_test::wram16(0x7E0500), 0x0080);
    EXPECT_EQ(qel_test::wram16(0x7E0504), frame == 0 ? 0x0080 : 0);
    EXPECT_EQ(a, frame == 0 ? 0x0080 : 0);
  }
  p.pad1 = 0;  // released, then pressed again: new again
  native(0x80C157, CODE_80C157_M0X0, p, false);
  p.pad1 = kPadA;
  EXPECT_EQ(native(0x80C157, CODE_80C157_M0X0, p, false), 0x0080);
}

// A device whose word carries signature 1 has both words cleared and its
// serial port read 16 extra times; a pad whose serial port answers 0 is
// cleared too; a standard pad keeps its words.
TEST_F(JoypadTest, NonStandardPadsAreCleared) {
  Pads p;
  p.pad1 = kPadA | 0x8000;  // serial bit 15: signature bit 0 of the automatic-read word
  p.serial1 = 0;
  p.pad2 = kPadY;
  const MachineOutcome reference = interpreted(0x80C157, p);
  native(0x80C157, CODE_80C157_M0X0, p);
  EXPECT_EQ(words_now(), words_of(reference));
  EXPECT_EQ(qel_test::wram16(0x7E0500), 0);
  EXPECT_EQ(qel_test::wram16(0x7E0504), 0);
  EXPECT_EQ(g_vexa->joy_read_count[0], 16);  // sixteen reads of $4016
  EXPECT_EQ(qel_test::wram16(0x7E0502), 0x4000);
  EXPECT_EQ(g_vexa->joy_read_count[1], 16);  // one read, the pad answered 1

  p.pad1 = kPadA;
  p.serial1 = 0;  // latched pad with B up: the first serial bit reads 0
  native(0x80C157, CODE_80C157_M0X0, p);
  EXPECT_EQ(qel_test::wram16(0x7E0500), 0);
  EXPECT_EQ(g_vexa->joy_read_count[0], 1);
}

// The level reader updates all six words and returns bit 6 of $0579 in A
// with the zero flag.
TEST_F(JoypadTest, LevelReaderReportsThePauseBitAfterUpdatingTheWords) {
  for (const uint16_t pause : {0x0000, 0x0040, 0xFFBF}) {
    SCOPED_TRACE(pause);
    Pads p;
    p.pad1 = kPadX;
    p.pause = pause;
    const uint16_t a = native(0x80A257, CODE_80A257_M0X0, p);
    EXPECT_EQ(a, pause & 0x0040);
    EXPECT_EQ(g_cpu.flag_z, (pause & 0x0040) == 0 ? 1 : 0);
    EXPECT_EQ(qel_test::wram16(0x7E0510), 0x0040);
    EXPECT_EQ(qel_test::wram16(0x7E0504), 0x0040);
  }
}

// Under the scheduler the readers yield at their own entry and the
// interpreter does the work.
TEST_F(JoypadTest, InsideTheSchedulerTheInterpreterReadsThePads) {
  for (const uint32_t entry : {0x80C157u, 0x80A257u}) {
    Pads p;
    p.pad2 = kPadL;
    h.on_start([p](CpuState&) { apply(p); });
    const MachineOutcome i = h.run(entry, {.way = RunWay::Interpreted});
    const MachineOutcome o = qel_test::run_both(h, entry, {}, false);
    EXPECT_EQ(o.interpreted_instructions, i.interpreted_instructions);  // the body did none of it
    EXPECT_EQ(word(o, 0x0506), 0x0020);
  }
}

}  // namespace
