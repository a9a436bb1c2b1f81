// The item displays' command reader and its six commands, and the display
// helpers (touch, animation, level, blink, pose restore, sparkle): bodies
// against the interpreter, and the stated effects worked out here.
#include "game/minigame/tests/display_fixture.h"
#include "testsupport/declared_changes.h"
#include "game/movement/movement_random.bodies.h"
#include "game/movement/movement_random.image.h"
#include "game/tests/callee_stubs.h"
#include "game/tests/real_callees.h"
#include "game/tests/real_spawns.h"

namespace {

using namespace minigame_display;

constexpr uint32_t kReader = 0xB6D790;
constexpr uint32_t kTouch = 0xB6D762, kAnimStep = 0xB6D784, kLevelStep = 0xB6D852, kBlink = 0xB6D87B,
                   kRestore = 0xB6D8CD, kSparkle = 0xB6D8D9;
constexpr uint16_t kController = 0x14, kA = 0x0C, kB = 0x0E;

class DisplayCommandsTest : public MinigameDisplayTest {
 protected:
  void displays() {
    for (const uint16_t s : {kA, kB}) {
      set(f::Type, s, 0x006E);
      set(f::State, s, 5);
      set(f::Parent, s, kController);
    }
    set(f::Position, kA, 2);
    set(f::Position, kB, 0);
  }
  void command(uint16_t word, uint16_t argument) {
    set(f::Command, kController, word);
    set(f::Busy, kController, argument);
  }
  void read(uint16_t display) { near_call(kReader, display, {0x1111, 0x2222, 0x3333}); }
};

// Done when: item displays obey the controller's commands natively.
TEST_F(DisplayCommandsTest, StateCommandReachesTheAddressedDisplays) {
  struct Case {
    uint16_t word, argument, want_a, want_b;
  };
  const Case cases[] = {
      {0xFF01, 6, 6, 6}, {0x0201, 8, 8, 5}, {0x0001, 8, 5, 8}, {0x8001, 6, 6, 6}, {0xFE01, 6, 6, 6},
      {0x0301, 6, 5, 5}, {0x0000, 6, 5, 5}, {0xFF00, 6, 5, 5},
      // $7F is below "every display from $80 on": it addresses position $7F only.
      {0x7F01, 6, 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.word);
    m = Machine{};
    displays();
    command(c.word, c.argument);
    read(kA);
    read(kB);
    EXPECT_EQ(m(f::State, kA), c.want_a);
    EXPECT_EQ(m(f::State, kB), c.want_b);
    EXPECT_TRUE(m.log().empty());
    // From the pattern: the reader changes only the display's state.
    m = Machine{};
    m.fill_with_pattern();
    displays();
    command(c.word, c.argument);
    const MachineOutcome o = near_call(kReader, kA, {0x1111, 0x2222, 0x3333});
    EXPECT_EQ(m(f::State, kA), c.want_a);
    qel_test::expect_declared_changes(h, o, {.results = {qel_test::field_cells(f::State, kA)}});
  }
}

TEST_F(DisplayCommandsTest, SpeedAndLevelCommands) {
  struct Case {
    const char* what;
    uint16_t word, argument;
    uint16_t xspeed, want_xspeed;
  };
  const Case speed[] = {
      {"push right, limited", 0xFF03, 0x0040, 0x05E0, 0x0600}, {"from rest to the right", 0xFF03, 0x0040, 0x0000, 0x0040},
      {"push left", 0xFF03, 0x0040, 0xFFC0, 0xFF80},           {"push left, limited", 0xFF03, 0x0040, 0xFA20, 0xFA00},
      {"under the limit", 0xFF03, 0x0100, 0x0400, 0x0500},     {"negate 0", 0xFF04, 0, 0x0000, 0x0000},
      {"negate $8000", 0xFF04, 0, 0x8000, 0x8000},             {"negate $0123", 0xFF04, 0, 0x0123, 0xFEDD},
      {"not addressed", 0x0004, 0, 0x0123, 0x0123},            {"addressed alone", 0x0203, 0x0010, 0x0100, 0x0110},
      // Each limit from both sides and on it; a push right past $7FFF is
      // still beyond $0600 (an unsigned compare).
      {"right, under the limit", 0xFF03, 0x0040, 0x05BF, 0x05FF}, {"right, to the limit", 0xFF03, 0x0040, 0x05C0, 0x0600},
      {"right, one past the limit", 0xFF03, 0x0040, 0x05C1, 0x0600}, {"right, past $7FFF", 0xFF03, 0x0040, 0x7FF0, 0x0600},
      {"left, inside the limit", 0xFF03, 0x0040, 0xFA41, 0xFA01}, {"left, to the limit", 0xFF03, 0x0040, 0xFA40, 0xFA00},
      {"left, one past the limit", 0xFF03, 0x0040, 0xFA3F, 0xFA00},
  };
  for (const Case& c : speed) {
    SCOPED_TRACE(c.what);
    m = Machine{};
    displays();
    set(f::XSpeed, kA, c.xspeed);
    set(f::TargetX, kA, 0x0333);
    command(c.word, c.argument);
    if (c.word == 0x0004) set(f::Position, kA, 1);
    read(kA);
    EXPECT_EQ(m(f::XSpeed, kA), c.want_xspeed);
    EXPECT_EQ(m(f::TargetX, kA), 0x0333);
  }
  m = Machine{};
  displays();
  command(0xFF02, 0x1830);
  read(kA);
  EXPECT_EQ(m(f::LevelTarget, kA), 0x1800);
  EXPECT_EQ(m(f::YSpeed, kA), 0x0300);
  m = Machine{};
  displays();
  set(f::LevelTarget, kB, 0x2000);
  command(0x0005, 0);
  read(kB);
  EXPECT_EQ(m(wram::Sprite_SurfaceGap, kB), 0x2000);
  EXPECT_EQ(m(f::LevelTarget, kB), 0);
  EXPECT_EQ(m(f::State, kB), 10);
}

TEST_F(DisplayCommandsTest, DeadlineCutsEndAsTheWholeRun) {
  for (const uint16_t word : {0xFF00, 0x0201, 0xFF02, 0xFF03, 0x0204, 0x0205}) {
    SCOPED_TRACE(word);
    m = Machine{};
    displays();
    set(f::XSpeed, kA, 0xFFC0);
    command(word, 0x1830);
    cut_entry(h, m, kReader, kA, kCallKindJsr, {});
  }
}

class DisplayHelpersTest : public DisplayCommandsTest {};

// Done when: the touch step runs natively.
TEST_F(DisplayHelpersTest, TouchIsReportedOnlyWhileNoChoiceIsPending) {
  struct Case {
    const char* what;
    uint16_t chosen;
    bool touch, slots_free;
    std::vector<uint16_t> tags;
  };
  const Case cases[] = {
      {"choice pending", 0x800C, true, true, {}},
      {"no overlap", 0x0000, false, true, {kHitbox, kOverlap}},
      {"touch", 0x0000, true, true, {kHitbox, kOverlap, kSpawnB}},
      {"touch without a free slot", 0x000E, true, false, {kHitbox, kOverlap, kSpawnB}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m = Machine{};
    displays();
    set(f::Chosen, kController, c.chosen);
    m.set(kOverlapCell, c.touch ? 1 : 0);
    if (!c.slots_free) {
      for (uint16_t s = 30; s <= 50; s += 2) set(f::Type, s, 0x0077);
    }
    const MachineOutcome o = near_call(kTouch, kA);
    EXPECT_EQ(m.tags(), c.tags);
    EXPECT_EQ(o.flag_c, c.tags.size() == 3 ? 1 : 0);
    if (c.tags.size() == 3) {
      EXPECT_EQ(m.log()[1].a, 0x0041);
      EXPECT_EQ(m.log()[2].y, 0x884B);
      EXPECT_EQ(m(f::Type, 30), c.slots_free ? 0x884B : 0x0077);
    }
    if (!c.slots_free) continue;
    // From the pattern: a touch changes only what the spawn gives (the new
    // actor's type, DP $86); else nothing changes.
    m = Machine{};
    m.fill_with_pattern();
    displays();
    set(f::Chosen, kController, c.chosen);
    m.set(kOverlapCell, c.touch ? 1 : 0);
    set(f::Type, 30, 0);  // the first free high slot
    const MachineOutcome p = near_call(kTouch, kA);
    EXPECT_EQ(m.tags(), c.tags);
    qel_test::DeclaredChanges d;
    if (c.tags.size() == 3) d.results = {qel_test::field_cells(f::Type, 30), qel_test::dp_cells(0x86)};
    qel_test::expect_declared_changes(h, p, d);
  }
}

TEST_F(DisplayHelpersTest, AnimationStepOnlyWithAnAnimation) {
  displays();
  near_call(kAnimStep, kA);
  EXPECT_TRUE(m.log().empty());
  set(f::Anim, kA, 0x0191);
  near_call(kAnimStep, kA);
  EXPECT_EQ(m.tags(), std::vector<uint16_t>{kAnimAdvance});
}

// Done when: the level step runs natively: toward the target, never past.
TEST_F(DisplayHelpersTest, LevelStepStopsOnItsTarget) {
  struct Case {
    uint16_t level, target, step;
    std::vector<uint16_t> want;  // the level after each call
  };
  const Case cases[] = {
      {0x0100, 0x0400, 0x0180, {0x0280, 0x0400, 0x0400}},
      {0x0100, 0x0000, 0x0180, {0x0000}},
      {0x0300, 0x0100, 0x0180, {0x0180, 0x0100, 0x0100}},
      {0xFF00, 0xFFF0, 0x0200, {0xFFF0}},
      {0x0100, 0x0400, 0x0000, {0x0100, 0x0100}},
      // One short of, on and one past the target after a step.
      {0x0100, 0x0281, 0x0180, {0x0280, 0x0281}},
      {0x0100, 0x0280, 0x0180, {0x0280, 0x0280}},
      {0x0100, 0x027F, 0x0180, {0x027F}},
      {0x0302, 0x0180, 0x0181, {0x0181, 0x0180}},
      // Unsigned: $8100 is above $7F00 (a signed compare would go down).
      {0x7F00, 0x8100, 0x0100, {0x8000, 0x8100}},
      {0x8100, 0x7F00, 0x0100, {0x8000, 0x7F00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.level << " to " << c.target << " by " << c.step);
    m = Machine{};
    displays();
    set(f::Level, kA, c.level);
    set(f::LevelTarget, kA, c.target);
    set(f::YSpeed, kA, c.step);
    for (const uint16_t want : c.want) {
      const MachineOutcome o = near_call(kLevelStep, kA);
      EXPECT_EQ(m(f::Level, kA), want);
      EXPECT_EQ(o.x, kA);
    }
  }
}

// Done when: the blink step and the pose restore run natively.
TEST_F(DisplayHelpersTest, ChosenDisplayBlinksTwoShownTwoHidden) {
  // The counter after the decrement: 3 and 2 shown, 1 and 0 hidden.
  const uint16_t before[] = {4, 3, 2, 1};
  const bool hidden[] = {false, false, true, true};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(before[i]);
    m = Machine{};
    displays();
    set(f::Chosen, kController, 0x8000 | kA);
    set(f::Sparkle, kA, 30);
    set(f::Blink, kA, before[i]);
    set(f::Pose, kA, 0x0123);
    set(f::Saved, kA, 0x0999);
    near_call(kBlink, kA);
    EXPECT_EQ(m(f::Blink, kA), before[i] - 1);
    EXPECT_EQ(m(f::Pose, kA), hidden[i] ? 0 : 0x0123);
    EXPECT_EQ(m(f::Saved, kA), hidden[i] ? 0x0123 : 0x0999);
  }
  // Only bits 0-4 name the chosen display: with bit 5 set as well it is
  // still the chosen one (hidden on counter 0), not a hinted one.
  m = Machine{};
  displays();
  set(f::Chosen, kController, 0x0020 | kA);
  set(f::Sparkle, kA, 30);
  set(f::Blink, kA, 1);
  set(f::Pose, kA, 0x0123);
  near_call(kBlink, kA);
  EXPECT_EQ(m(f::Pose, kA), 0);
  EXPECT_EQ(m(f::Saved, kA), 0x0123);
  // A hidden chosen display comes back when its sparkle timer is 0, with
  // the counter left alone.
  m = Machine{};
  displays();
  set(f::Chosen, kController, 0x8000 | kA);
  set(f::Blink, kA, 1);
  set(f::Saved, kA, 0x0456);
  near_call(kBlink, kA);
  EXPECT_EQ(m(f::Pose, kA), 0x0456);
  EXPECT_EQ(m(f::Blink, kA), 1);
}

TEST_F(DisplayHelpersTest, HintedDisplayBlinksTenShownSixHidden) {
  for (uint16_t low = 0; low < 16; ++low) {
    SCOPED_TRACE(low);
    m = Machine{};
    displays();
    set(f::Chosen, kController, 0x8000 | kB);
    set(0x1375, kController, 2);  // two right choices: position 2 is next
    set(wram::Sprite_XSub, kA, 1);
    set(f::Blink, kA, static_cast<uint16_t>(0x0030 + low + 1));
    set(f::Pose, kA, 0x0123);
    near_call(kBlink, kA);
    EXPECT_EQ(m(f::Pose, kA), low <= 5 ? 0 : 0x0123);
  }
  struct Case {
    const char* what;
    uint16_t xsub, count, chosen;
  };
  const Case restored[] = {
      {"$0DB9 is 0", 0, 2, 0x800E},
      {"not the next position", 1, 1, 0x800E},
      {"no display chosen counts as any other", 1, 1, 0x8000},
  };
  for (const Case& c : restored) {
    SCOPED_TRACE(c.what);
    m = Machine{};
    displays();
    set(f::Chosen, kController, c.chosen);
    set(0x1375, kController, c.count);
    set(wram::Sprite_XSub, kA, c.xsub);
    set(f::Blink, kA, 0x0031);
    set(f::Saved, kA, 0x0456);
    near_call(kBlink, kA);
    EXPECT_EQ(m(f::Pose, kA), 0x0456);
    EXPECT_EQ(m(f::Blink, kA), 0x0031);
  }
  // Pose and saved pose both 0: the pose stays 0.
  m = Machine{};
  near_call(kRestore, 0x02, {0, kA, 0});
  EXPECT_EQ(m(f::Pose, kA), 0);
}

// Done when: the sparkle step runs natively.
TEST_F(DisplayHelpersTest, SparkleCountsDownAndSpawnsOnEvenFrames) {
  struct Case {
    const char* what;
    uint16_t timer, frame;
    bool slots_free;
    std::vector<uint16_t> tags;
  };
  const Case cases[] = {
      {"timer 0", 0, 0, true, {}},
      {"odd frame", 1, 1, true, {}},
      {"even frame", 5, 2, true, {kSpawnHigh, kRandom, kRandom}},
      {"no free slot", 5, 2, false, {kSpawnHigh}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m = Machine{};
    displays();
    set(f::Sparkle, kA, c.timer);
    m.set(wram::FrameCounter, c.frame);
    m.set(kRandomCell, 0x1236);
    for (uint16_t s = 30; s <= 50; s += 2) set(f::Type, s, c.slots_free ? 0 : 0x0077);
    set(f::X, 30, 0x0200);
    set(f::Y, 30, 0x0100);
    near_call(kSparkle, kA);
    EXPECT_EQ(m.tags(), c.tags);
    EXPECT_EQ(m(f::Sparkle, kA), c.timer == 0 ? 0 : c.timer - 1);
    if (c.tags.size() == 3) {
      EXPECT_EQ(m.log()[0].y, 0x8C5F);
      EXPECT_EQ(m(f::AnimSpeed, 30), 0x0300);
      EXPECT_EQ(m(f::X, 30), 0x0200 + (0x1236 & 7) + 4);
      EXPECT_EQ(m(f::Y, 30), 0x0100 + ((0x1236 + kRandomStep) & 7) + 4);
    } else {
      EXPECT_EQ(m(f::AnimSpeed, 30), 0);
    }
  }
}

TEST_F(DisplayHelpersTest, DeadlineCutsEndAsTheWholeRun) {
  displays();
  set(f::Chosen, kController, 0x0000);
  m.set(kOverlapCell, 1);
  cut_entry(h, m, kTouch, kA, kCallKindJsr, {});
  set(f::Anim, kA, 1);
  cut_entry(h, m, kAnimStep, kA, kCallKindJsr, {});
  set(f::Level, kA, 0x0100);
  set(f::LevelTarget, kA, 0x0400);
  set(f::YSpeed, kA, 0x0180);
  cut_entry(h, m, kLevelStep, kA, kCallKindJsr, {});
  set(f::Chosen, kController, 0x8000 | kA);
  set(f::Sparkle, kA, 5);
  set(f::Pose, kA, 0x0123);
  set(f::Blink, kA, 2);
  cut_entry(h, m, kBlink, kA, kCallKindJsr, {});
  set(f::Chosen, kController, 0x8000 | kB);
  set(wram::Sprite_XSub, kA, 1);
  set(0x1375, kController, 2);
  cut_entry(h, m, kBlink, kA, kCallKindJsr, {});
  cut_entry(h, m, kRestore, kA, kCallKindJsr, {0, kA, 0});
  m.set(wram::FrameCounter, 2);
  cut_entry(h, m, kSparkle, kA, kCallKindJsr, {});
}


// The helpers with their real callees in place of the stubs: the box routine
// and the player test on pose boxes, the spawn entries (slot allocators,
// graphics block claim and template interpreter), the animation advance and
// the random word. The display's box is 8 pixels either side of it and 16
// above its base; a character's 4 either side and 8 above its feet, both
// read from the pose table at pose / 2. Shared edges touch, one pixel past
// does not, and a character $8000 pixels off is out (the sign of the 16-bit
// difference). The player test answers only for the character under
// control (slot 2, or 4 for current player 2). A touch spawns template
// $884B into the lowest free slot of 30-50 with the highest free graphics
// block, and the carry is set whether the spawn found a slot and a block or
// not. The sparkle takes the lowest free slot of 30-50 (no block) and moves
// it by (word AND 7) + 4 of two steps of the random word, which keeps Y
// (the new actor) across both draws; the spawn leaves the data bank at $B5.
class DisplayHelpersWithRealCalleesTest : public DisplayHelpersTest {
 protected:
  static constexpr uint16_t kDisplayPose = 0x0040, kCharacterPose = 0x0008;
  static constexpr uint16_t kTouchType = 0x0078, kSparkleType = 0x0079;
  static constexpr uint32_t kScript = 0xBEC300;
  const std::vector<qel_test::AnimFrame> frames_ = {{2, 0x0A01}, {1, 0x0A02}, {3, 0x0A03}, {1, 0x0A04}, {2, 0x0A05}};
  void SetUp() override {
    DisplayHelpersTest::SetUp();
    static const qel_test::RoutineRow kRandomRoutines[] = {
#include "game/movement/movement_random.routine_rows.inc"
    };
    qel_test::place_real_box_routines(h);
    qel_test::place_pose_boxes(h, {kDisplayPose, kCharacterPose},
                               {0xFFF8, 0xFFF0, 16, 16, 0xFFFC, 0xFFF8, 8, 8, 0, 0, 0, 0});
    qel_test::place_real_spawns(h);
    qel_test::put_spawn_template(h.rom(), 0x884B, {{wram::Sprite_Type, kTouchType}});
    qel_test::put_spawn_template(h.rom(), 0x8C5F,
                                 {{wram::Sprite_Type, kSparkleType}, {f::X, 0x0200}, {f::Y, 0x0100}});
    qel_test::place_real_animation_engine(h);
    h.place(qel_test::frame_script_source(kScript, frames_));
    qel_test::place_listings(h, {&qel_listing::movement_random}, kRandomRoutines);
  }
  void character(uint16_t slot, uint16_t x, uint16_t y) {
    set(f::Type, slot, slot == 2 ? 1 : 2);
    set(f::X, slot, x);
    set(f::Y, slot, y);
    set(f::Pose, slot, kCharacterPose);
    set(wram::Sprite_Var11A1, slot, 0x0040);
  }
};

TEST_F(DisplayHelpersWithRealCalleesTest, TouchThroughTheRealBoxPlayerTestAndSpawn) {
  struct Case {
    const char* what;
    uint16_t player, lead_x, lead_y, second_x;
    bool touch;
    uint16_t found;  // DP $88 as the scan leaves it
    bool blocks_taken = false;
  };
  const Case cases[] = {
      {"on the display", 0, 0x0100, 0x0080, 0x0400, true, 2},
      {"right edges shared", 0, 0x010C, 0x0080, 0x0400, true, 2},
      {"one past the right", 0, 0x010D, 0x0080, 0x0400, false, 0},
      {"left edges shared", 0, 0x00F4, 0x0080, 0x0400, true, 2},
      {"one past the left", 0, 0x00F3, 0x0080, 0x0400, false, 0},
      {"feet on the box's top", 0, 0x0100, 0x0090, 0x0400, true, 2},
      {"feet one above", 0, 0x0100, 0x0091, 0x0400, false, 0},
      {"head on the base", 0, 0x0100, 0x0078, 0x0400, true, 2},
      {"head one below", 0, 0x0100, 0x0077, 0x0400, false, 0},
      {"$8000 pixels off", 0, 0x8100, 0x0080, 0x0400, false, 0},
      {"current player 2 touches", 2, 0x0400, 0x0080, 0x0108, true, 4},
      {"current player 2, only the lead touches", 2, 0x0100, 0x0080, 0x0400, false, 2},
      {"a touch with no graphics block free", 0, 0x0100, 0x0080, 0x0400, true, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m = Machine{};
    displays();
    set(f::Chosen, kController, 0x0000);
    set(f::X, kA, 0x0100);
    set(f::Y, kA, 0x0080);
    set(f::Pose, kA, kDisplayPose);
    m.set(wram::Game_CurrentPlayer, c.player);
    character(2, c.lead_x, c.lead_y);
    character(4, c.second_x, 0x0080);
    set(f::Type, 30, 0x0055);  // the lowest free slot of 30-50 is 32
    for (uint16_t block = 8; block <= 28; block += 2) m.set(wram::Sprite_GfxSlots + block, c.blocks_taken ? 0x0002 : 0);
    m.set(wram::Sprite_GfxSlots + 28, c.blocks_taken ? 0x0002 : 0x0006);  // block 14 taken: 13 is claimed
    m.set(wram::Hitbox_ScanSlot, 0x7777);
    const MachineOutcome o = near_call(kTouch, kA, {0x1111, 0x2222, 0x3333});
    EXPECT_EQ(o.flag_c, c.touch ? 1 : 0);
    EXPECT_EQ(m(wram::Hitbox_ScanSlot), c.found);
    EXPECT_EQ(m(0x00B6), kA) << "the box's owner";
    EXPECT_TRUE(m.log().empty());
    const bool spawned = c.touch && !c.blocks_taken;
    EXPECT_EQ(m(f::Type, 32), spawned ? kTouchType : 0);
    EXPECT_EQ(m(wram::Sprite_GfxSlots + 26), spawned ? 32 : (c.blocks_taken ? 2 : 0));
    if (spawned) {
      EXPECT_EQ(m(wram::Sprite_Source, 32), 0x8000);
      EXPECT_EQ(m(f::Attr, 32) & 0x01FF, 26 << 4);
    }
  }
  // A choice pending: nothing is tested, nothing spawned.
  m = Machine{};
  displays();
  set(f::Chosen, kController, 0x800C);
  set(f::Pose, kA, kDisplayPose);
  character(2, 0x0000, 0x0000);
  set(f::X, kA, 0x0000);
  m.set(wram::Hitbox_ScanSlot, 0x7777);
  EXPECT_EQ(near_call(kTouch, kA).flag_c, 0);
  EXPECT_EQ(m(wram::Hitbox_ScanSlot), 0x7777);
  EXPECT_EQ(m(f::Type, 30), 0);
}

TEST_F(DisplayHelpersWithRealCalleesTest, SparkleAndAnimationThroughTheRealSpawnRandomAndAdvance) {
  for (const qel_test::RandomSeed& seed : qel_test::kRandomSeeds) {
    SCOPED_TRACE(testing::Message() << std::hex << seed.s0 << " " << seed.s1);
    m = Machine{};
    displays();
    set(f::Sparkle, kA, 5);
    m.set(wram::FrameCounter, 2);
    m.set(0x0034, seed.s0);
    m.set(0x0036, seed.s1);
    set(f::Type, 30, 0x0055);
    set(f::Type, 32, 0x0055);
    set(f::AnimSpeed, 34, 0x0100);
    const MachineOutcome o = near_call(kSparkle, kA, {0x1111, 0x2222, 0x3333});
    uint16_t s0 = seed.s0, s1 = seed.s1;
    const uint16_t dx = static_cast<uint16_t>((qel_test::next_random(s0, s1) & 7) + 4);
    const uint16_t dy = static_cast<uint16_t>((qel_test::next_random(s0, s1) & 7) + 4);
    EXPECT_EQ(m(f::Sparkle, kA), 4);
    EXPECT_EQ(m(f::Type, 34), kSparkleType);
    EXPECT_EQ(m(wram::Sprite_Source, 34), 0x8000);
    EXPECT_EQ(m(f::AnimSpeed, 34), 0x0300);
    EXPECT_EQ(m(f::X, 34), 0x0200 + dx);
    EXPECT_EQ(m(f::Y, 34), 0x0100 + dy);
    EXPECT_EQ(m(0x0034), s0);
    EXPECT_EQ(m(0x0036), s1);
    EXPECT_EQ(m(f::Type, 36), 0) << "one sparkle";
    EXPECT_EQ(o.x, kA);
    EXPECT_EQ(o.db, 0xB5);
    EXPECT_TRUE(m.log().empty());
  }
  // Every slot of 30-50 taken: the timer still counts, the generator is
  // not stepped.
  m = Machine{};
  displays();
  set(f::Sparkle, kA, 5);
  m.set(wram::FrameCounter, 4);
  m.set(0x0034, 0x1234);
  for (uint16_t s = 30; s <= 50; s += 2) set(f::Type, s, 0x0055);
  near_call(kSparkle, kA);
  EXPECT_EQ(m(f::Sparkle, kA), 4);
  EXPECT_EQ(m(0x0034), 0x1234);
  // The animation step: the script stepped by the stated timing while the
  // animation number is not 0.
  m = Machine{};
  displays();
  set(f::Anim, kA, 0x0191);
  set(f::AnimSpeed, kA, 0x0180);
  set(wram::Sprite_AnimScript, kA, static_cast<uint16_t>(kScript));
  qel_test::AnimModel anim{.timer = 0, .speed = 0x0180, .next = static_cast<uint16_t>(kScript)};
  for (int k = 1; k <= 4; ++k) {
    SCOPED_TRACE(k);
    near_call(kAnimStep, kA, {0x1111, 0x2222, 0x3333});
    anim.advance(kScript, frames_);
    EXPECT_EQ(m(f::Pose, kA), anim.pose);
    EXPECT_EQ(m(wram::Sprite_AnimTimer, kA), anim.timer);
    EXPECT_EQ(m(wram::Sprite_AnimScript, kA), anim.next);
  }
  set(f::Anim, kA, 0);
  set(f::Pose, kA, 0x7777);
  near_call(kAnimStep, kA);
  EXPECT_EQ(m(f::Pose, kA), 0x7777);
}

}  // namespace
