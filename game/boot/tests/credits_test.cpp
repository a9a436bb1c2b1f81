// The end-credits logic parts against the interpreter running their listing:
// the camera's vertical words, the shake damping, the fixed-place actor draw,
// the mirrored per-line table, and the level that cannot be paused.
#include <gtest/gtest.h>

#include <functional>

#include "game/boot/boot_credits.bodies.h"
#include "game/boot/boot_credits.image.h"
#include "game/boot/tests/frame_callees.h"
#include "game/boot/tests/recording_stubs.h"
#include "game/bodies.h"
#include "game/tests/fixture_names.h"
#include "testsupport/body_checks.h"
#include "testsupport/declared_changes.h"
#include "testsupport/diff_harness.h"
#include "testsupport/game_fixture.h"
#include "testsupport/test_env.h"

namespace {

using namespace qel_test::fixture_names;

const qel_test::RoutineRow kRoutines[] = {
#include "game/boot/boot_credits.routine_rows.inc"
};

// Stand-ins for callees that leave a trace: the camera moves both vertical
// words; the single-actor draw notes Y, A, X ($2050-$2055).
std::vector<qel_test::Stub> traced_stubs() {
  return {
      stub_test::recording_stub(0x809BEC, " LDA #$7777; STA $0895; STA $0897"),
      stub_test::recording_stub(0xBBA772, " PHA; TYA; STA $7E:2050; PLA; STA $7E:2052; TXA; STA $7E:2054"),
  };
}

// The table loop's cycles: the body counts each 16-bit indexed store at 6
// cycles, as the processor's data sheet does; the interpreter adds one more
// for each while the index registers are 16 bits wide.
constexpr uint64_t kTableLoopExtra = 64 * 2;


class CreditsTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    qel_test::place_listings(h, {&qel_listing::boot_credits}, kRoutines);
    std::vector<qel_test::Stub> stubs = traced_stubs();
    stubs.push_back(stub_test::joypad_stub());
    for (uint32_t t : {0xBDF8A2u, 0xBF8000u, 0x80A150u, 0xB8B503u, 0x80A203u, 0x80AFBAu, 0x809AFFu,
                       // the controller's two entries, five bytes apart
                       0x81D30Cu, 0x81D311u}) {
      stubs.push_back(stub_test::recording_stub(t));
    }
    qel_test::place_stubs(h, stubs);
  }
  struct Start {
    uint16_t pause = 0, shake = 0, slot = 0, camera_x = 0, level = 0;
  };
  void start(Start s, std::function<void()> more = [] {}) {
    h.on_start([s, more](CpuState&) {
      qel_test::set_wram16(0x7E0579, s.pause);
      qel_test::set_wram16(0x7E1AF7, s.shake);
      qel_test::set_wram16(0x7E00DD, s.slot);
      qel_test::set_wram16(0x7E088B, s.camera_x);
      qel_test::set_wram16(0x7E003E, s.level);
      qel_test::set_wram16(0x7E0895, 0x0123);
      qel_test::set_wram16(0x7E0897, 0x0456);
      qel_test::set_wram16(0x7E2050, 0xFFFF);
      more();
    });
  }
  // Both ways; the table loop's documented cycle difference is taken out.
  // Then the bodies once more with the entry state varied, which must end
  // alike (the two body runs count the loop alike).
  MachineOutcome both_ways(uint32_t entry, bool table_built, RunOptions options = {}) {
    options.way = RunWay::Interpreted;
    MachineOutcome interpreted = h.run(entry, options);
    options.way = RunWay::Body;
    const MachineOutcome compiled = h.run(entry, options);
    EXPECT_TRUE(compiled.finished);
    if (table_built) {
      EXPECT_EQ(interpreted.cycles, compiled.cycles + kTableLoopExtra);
      interpreted.cycles = compiled.cycles;
    }
    EXPECT_EQ(qel_test::outcome_diff(interpreted, compiled), "");
    qel_test::expect_same_when_entry_varied(h, entry, compiled, options);
    return compiled;
  }
};

TEST_F(CreditsTest, ShakeIsDampedByNineArithmeticShifts) {
  struct Case {
    uint16_t shake, after;
  };
  for (const Case& c : {Case{0x0008, 0x0000}, Case{0xFFF8, 0xFFFF}, Case{0x0000, 0x0000}, Case{0x01FF, 0x0000},
                        Case{0x0200, 0x0001}, Case{0xFE00, 0xFFFF}, Case{0x8000, 0xFFC0}}) {
    SCOPED_TRACE(c.shake);
    start({.shake = c.shake});
    const MachineOutcome o = both_ways(0x809A02, true);
    EXPECT_EQ(word(o, 0x1AF7), c.after);
  }
}

// What the frame may change besides its callees' work (the camera stand-in
// moves the vertical words, the draw notes its registers at $2050-$2055):
// "$0895 and $0897 (restored), $1AF7, DP $6C and DP $4C (scratch), and the
// per-line table words at $7F:0201 + 3k and $7F:03E1 - 3k".
const qel_test::DeclaredChanges kTableFrameChanges{
    .results = {qel_test::wram_cells(0x0895), qel_test::wram_cells(0x0897), qel_test::wram_cells(0x1AF7),
                qel_test::wram_cells(0x7F0201, 0x03E3 - 0x0201), qel_test::wram_cells(0x2050, 6)},
    .scratch = {qel_test::dp_cells(0x6C), qel_test::dp_cells(0x4C)}};

TEST_F(CreditsTest, VerticalCameraWordsAreRestoredAndTheStackAndBankBalance) {
  start({.shake = 0x0200, .slot = 0x0012, .camera_x = 0x0345});
  qel_test::expect_declared_changes(h, both_ways(0x809A02, true, {.patterned = true}), kTableFrameChanges);
  start({});
  const MachineOutcome o = both_ways(0x809A02, true);
  EXPECT_EQ(word(o, 0x0895), 0x0123);
  EXPECT_EQ(word(o, 0x0897), 0x0456);
  EXPECT_EQ(o.db, 0x80);
  EXPECT_EQ(o.s, 0x01FF);
  EXPECT_EQ(stub_test::logged_calls(o),
            (std::vector<uint16_t>{0xA257, 0xF8A2, 0x8000, 0x9BEC, 0xA150, 0xD311, 0xB503, 0xA203, 0xAFBA}));
}

TEST_F(CreditsTest, ActorInSlotDDIsDrawnAtTheFixedPlace) {
  start({.slot = 0});
  EXPECT_EQ(word(both_ways(0x809A02, true), 0x2050), 0xFFFF);
  start({.slot = 0x0012});
  const MachineOutcome o = both_ways(0x809A02, true);
  EXPECT_EQ(word(o, 0x2050), 0x0012);
  EXPECT_EQ(word(o, 0x2052), 0x0E10);
  EXPECT_EQ(word(o, 0x2054), 0x10A0);
}

TEST_F(CreditsTest, MirroredTableFromCameraX) {
  start({.camera_x = 0x0000});
  MachineOutcome o = both_ways(0x809A02, true);
  EXPECT_EQ(word(o, 0x6C), 0x0000);
  EXPECT_EQ(word(o, 0x4C), 0xFFFF);
  for (uint32_t k = 0; k < 64; ++k) {
    const uint16_t expected = k == 0 ? 0x0000 : static_cast<uint16_t>(0xFFFF - 0x0100 * (k - 1));
    ASSERT_EQ(word(o, 0x10201 + 3 * k), expected) << k;
    ASSERT_EQ(word(o, 0x103E1 - 3 * k), expected) << k;
  }
  EXPECT_EQ(word(o, 0x10201 + 3 * 63), 0xC1FF);
  // 64 entries each way, no 65th.
  EXPECT_EQ(word(o, 0x10201 + 3 * 64), 0x0000);
  EXPECT_EQ(word(o, 0x103E1 - 3 * 64), 0x0000);

  start({.camera_x = 0x0100});
  o = both_ways(0x809A02, true);
  EXPECT_EQ(word(o, 0x4C), 0xFEEF);
  const uint16_t first[4] = {0x0040, 0xEF3E, 0xDE3D, 0xCD3C};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(word(o, 0x10201 + 3 * k), first[k]) << k;
}

TEST_F(CreditsTest, PausedFrameGoesToThePauseCheck) {
  start({.pause = 0x0040});
  const MachineOutcome o = both_ways(0x809A02, false);
  EXPECT_EQ(stub_test::logged_calls(o), (std::vector<uint16_t>{0xA257, 0x9AFF}));
}

TEST_F(CreditsTest, LevelFiveEReadsNoPadsAndCannotBePaused) {
  struct Case {
    uint16_t level, pause;
    std::vector<uint16_t> calls;
  };
  const std::vector<uint16_t> full = {0xF8A2, 0x8000, 0x9BEC, 0xA150, 0xD30C, 0xA203, 0xAFBA};
  std::vector<uint16_t> with_pads = full;
  with_pads.insert(with_pads.begin(), 0xA257);
  // Only level $5E itself: $5F above it and $015E (a word whose low byte is $5E) read the pads.
  for (const Case& c : {Case{0x5E, 0x0040, full}, Case{0x5E, 0x0000, full}, Case{0x5D, 0x0000, with_pads},
                        Case{0x5D, 0x0040, {0xA257, 0x9AFF}}, Case{0x5F, 0x0040, {0xA257, 0x9AFF}},
                        Case{0x015E, 0x0000, with_pads}}) {
    SCOPED_TRACE(testing::Message() << c.level << " " << c.pause);
    start({.pause = c.pause, .level = c.level});
    const MachineOutcome o = both_ways(0x809AA8, false);
    EXPECT_EQ(stub_test::logged_calls(o), c.calls);
    EXPECT_EQ(o.s, 0x01FF);
    // Its callees are all it does: nothing but the camera stand-in's work changes.
    qel_test::expect_declared_changes(h, both_ways(0x809AA8, false, {.patterned = true}),
                                      {.results = {qel_test::wram_cells(0x0895), qel_test::wram_cells(0x0897)}});
  }
}

// ---- with the callees themselves ----------------------------------------------

// The credits' logic parts with the joypad read, the sprite-table build's
// start and end and the palette-effect driver as listed; the placed
// objects, actors, camera, sprite layer and the fixed-place draw stay stubs
// (each a subsystem that needs a level), and so does the end-credits
// controller (its script and sprite states), whose stand-in draws one entry.
class CreditsRealCalleesTest : public CreditsTest {
 protected:
  void SetUp() override {
    CreditsTest::SetUp();
    boot_test::place_real_frame_callees(h);
    qel_test::place_stubs(h, {boot_test::drawing_stub(0x81D30C), boot_test::drawing_stub(0x81D311)});
  }
};

// The credits frame: the pads read, the build started before the
// controller draws and ended after the sprite layer (the rest hidden), one
// brightness step after the per-line table, the data bank back at $80 and
// the camera's vertical words restored.
TEST_F(CreditsRealCalleesTest, FrameReadsThePadsBuildsTheSpriteTableAndStepsTheBrightness) {
  const boot_test::FrameState f{};
  start({.camera_x = 0x0345}, [f] { f.prepare(); });
  // The reader waits on the beam in the interpreter, and the frame goes on
  // there after it: the table loop is interpreted both ways, so the two
  // count its stores alike.
  const MachineOutcome o = both_ways(0x809A02, false);
  std::vector<uint16_t> calls = {0xF8A2, 0x8000, 0x9BEC};
  calls.insert(calls.end(), boot_test::kOamPassTags.begin(), boot_test::kOamPassTags.end());
  calls.insert(calls.end(), {0xD311, 0xB503});
  EXPECT_EQ(stub_test::logged_calls(o), calls);
  boot_test::FrameState::expect_pads(o, 0x0080);
  boot_test::FrameState::expect_sprite_table(o, 1);
  boot_test::FrameState::expect_brightness_stepped(o);
  EXPECT_EQ(word(o, 0x0895), 0x0123);
  EXPECT_EQ(word(o, 0x0897), 0x0456);
  EXPECT_EQ(o.db, 0x80);
  EXPECT_EQ(o.s, 0x01FF);
}

// On level $5E the reader does not run: the pad's words stay as they were
// although a button is held; on level $5D they take it. Both build the
// sprite table around the controller's entry and step the brightness.
TEST_F(CreditsRealCalleesTest, LevelFiveELeavesThePadWordsUnread) {
  for (const uint16_t level : {uint16_t{0x5E}, uint16_t{0x5D}}) {
    SCOPED_TRACE(level);
    const boot_test::FrameState f{};
    start({.level = level}, [f] { f.prepare(); });
    const MachineOutcome o = both_ways(0x809AA8, false);
    boot_test::FrameState::expect_pads(o, level == 0x5E ? 0x0000 : 0x0080);
    boot_test::FrameState::expect_sprite_table(o, 1);
    boot_test::FrameState::expect_brightness_stepped(o);
    EXPECT_EQ(o.s, 0x01FF);
  }
}

TEST_F(CreditsTest, DeadlinesInsideTheTableResumeExactly) {
  start({.camera_x = 0x0345});
  MachineOutcome whole = h.run(0x809A02, {.way = RunWay::Interpreted});
  const uint64_t entry = h.entry_clock(0x809A02);
  for (uint64_t after : {0u, 200u * 8, 400u * 8, 600u * 8, 900u * 8, 1500u * 8, 2500u * 8}) {
    SCOPED_TRACE(after);
    const MachineOutcome sliced = h.run(0x809A02, {.deadline = entry + after});
    ASSERT_TRUE(sliced.finished);
    ASSERT_FALSE(sliced.yields.empty());
    // Loop passes the body ran before the yield carry the body's count.
    MachineOutcome expected = whole;
    expected.cycles = sliced.cycles;
    EXPECT_EQ(qel_test::outcome_diff(expected, sliced), "");
    EXPECT_LE(sliced.cycles, whole.cycles);
    EXPECT_GE(sliced.cycles + kTableLoopExtra, whole.cycles);
  }
}

}  // namespace
