// States 5-10 of the item display, under the controller: shown and chosen,
// turning back, lowering and despawning, the leave delay by position, and
// the return to shown. Bodies against the interpreter frame by frame
// (through the type's behaviour body), the stated effects worked out here.
#include "game/minigame/tests/display_fixture.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace minigame_display;

constexpr uint32_t kBody = 0xB6D4A3;
constexpr uint16_t kController = 0x14, kDisplay = 0x12, kOther = 0x0E;

class DisplayControlledTest : public MinigameDisplayTest {
 protected:
  void display(uint16_t slot, uint16_t state, uint16_t item, uint16_t position) {
    set(f::Type, slot, 0x006E);
    set(f::State, slot, state);
    set(f::Item, slot, item);
    set(f::Position, slot, position);
    set(f::Parent, slot, kController);
    set(0x152D, slot, 0x0031);  // its movement routine
  }
  // A display turning back (state 6) at level $0250, moving right at $0180,
  // with the controller not busy.
  void turn_back_start() {
    display(kDisplay, 6, 3, 1);
    set(f::TargetX, kDisplay, 0x0180);
    set(f::XSpeed, kDisplay, 0x0180);
    set(f::Level, kDisplay, 0x0250);
    set(f::LevelTarget, kDisplay, 0x0400);
    set(f::Busy, kController, 0);
  }
};

// Done when: item displays stand among the prizes natively: each frame the
// command, animation, level, blink and sparkle steps, the movement routine
// and the touch test, in that order.
TEST_F(DisplayControlledTest, ShownDisplayRunsItsStepsAndWaitsForTheTouch) {
  display(kDisplay, 5, 3, 1);
  set(f::Anim, kDisplay, 0x0100);
  set(f::Level, kDisplay, 0x0100);
  set(f::LevelTarget, kDisplay, 0x0400);
  set(f::YSpeed, kDisplay, 0x0080);
  set(f::Command, kController, 0xFF03);
  set(f::Busy, kController, 0x0020);
  frame(kBody, kDisplay);
  EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kAnimAdvance, kMovement, kHitbox, kOverlap}));
  EXPECT_EQ(m.log()[1].a, 0x0031);
  EXPECT_EQ(m(f::XSpeed, kDisplay), 0x0020);  // the command was obeyed
  EXPECT_EQ(m(f::Level, kDisplay), 0x0180);
  EXPECT_EQ(m(f::State, kDisplay), 5);
  EXPECT_EQ(m(f::Chosen, kController), 0);
}

// Done when: item displays can be chosen natively.
TEST_F(DisplayControlledTest, ChosenDisplayRecordsItselfAndReactsByItem) {
  struct Case {
    uint16_t item;
    std::vector<uint16_t> tail;  // the calls after the touch test
    uint16_t sound;
  };
  const Case cases[] = {
      {17, {}, 0},
      {18, {kAnimStart, kSoundAlt, kSound}, 73},
      {20, {kAnimStart, kSoundAlt, kSound}, 73},
      {21, {kAcquire, kSoundAlt, kSound}, 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    m = Machine{};
    m.set(kPlayerCell, 0x0002);
    display(kDisplay, 5, c.item, 1);
    m.set(kOverlapCell, 1);
    m.set(wram::Sprite_PaletteIds, 0x86F2);
    m.set(wram::Sprite_PaletteCounts, 3);
    frame(kBody, kDisplay);
    std::vector<uint16_t> want = {kMovement, kHitbox, kOverlap, kSpawnB};
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(m.tags(), want);
    EXPECT_EQ(m(f::Chosen, kController), 0x8012);
    EXPECT_EQ(m(f::Sparkle, kDisplay), 60);
    const std::vector<LoggedCall> log = m.log();
    if (c.item >= 18 && c.item <= 20) {
      EXPECT_EQ(log[4].a, 0x0191);
      EXPECT_EQ(m(f::AnimSpeed, kDisplay), 0x0200);
      EXPECT_EQ(m(f::Anim, kDisplay), 0x0191);
    }
    if (c.item >= 21) {
      EXPECT_EQ(log[4].a, 0x8E72);
      EXPECT_EQ(m(f::Attr, kDisplay) & 0x0E00, 0x0200);
    }
    if (c.sound != 0) {
      EXPECT_EQ(log[5].a, c.sound);
      EXPECT_EQ(log[6].a, c.sound);
    }
  }
  // With the choice pending another display touched is not reported.
  m = Machine{};
  display(kOther, 5, 18, 2);
  set(f::Chosen, kController, 0x8012);
  m.set(kOverlapCell, 1);
  frame(kBody, kOther);
  EXPECT_EQ(m.tags(), std::vector<uint16_t>{kMovement});
  EXPECT_EQ(m(f::Chosen, kController), 0x8012);
  EXPECT_EQ(m(f::Sparkle, kOther), 0);
}

// Done when: item displays leave natively: turning back (6 into 7), then
// lowering until the level word is 0 and despawning.
TEST_F(DisplayControlledTest, TurnBackLowersAndDespawns) {
  turn_back_start();
  frame(kBody, kDisplay);
  EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kSound, kMovement}));
  EXPECT_EQ(m.log()[0].a, 0x0058);
  EXPECT_EQ(m(f::State, kDisplay), 7);
  EXPECT_EQ(m(f::LevelTarget, kDisplay), 0);
  EXPECT_EQ(m(f::TargetX, kDisplay), 0xFE80);
  EXPECT_EQ(m(f::XSpeed, kDisplay), 0xFE80);
  EXPECT_EQ(m(f::Level, kDisplay), 0x0150);  // step $0100 a frame
  EXPECT_EQ(m(f::Busy, kController), 1);
  frame(kBody, kDisplay);
  EXPECT_EQ(m(f::Level, kDisplay), 0x0050);
  frame(kBody, kDisplay);
  EXPECT_EQ(m(f::Level, kDisplay), 0);
  EXPECT_EQ(m(f::Busy, kController), 3);
  EXPECT_EQ(m.tags(), std::vector<uint16_t>{kMovement});
  frame(kBody, kDisplay);
  EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kSound, kDespawn}));
  EXPECT_EQ(m.log()[0].a, 0x0022);
  EXPECT_EQ(m(f::Type, kDisplay), 0);
  EXPECT_EQ(m(f::Busy, kController), 3);
}

// From the pattern, the turn back's first frame (running on into the
// lowering) changes only the display's state, level, level target and step,
// its two X speeds, and the controller's busy count.
TEST_F(DisplayControlledTest, TurnBackChangesNothingElse) {
  m = Machine{};
  m.fill_with_pattern();
  turn_back_start();
  // What the lowering's helpers read: no sparkle, no animation, not chosen,
  // no hint.
  set(f::Sparkle, kDisplay, 0);
  set(f::Anim, kDisplay, 0);
  set(f::Chosen, kController, 0);
  set(0x0DB9, kDisplay, 0);
  const MachineOutcome o = frame(kBody, kDisplay);
  EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kSound, kMovement}));
  EXPECT_EQ(m(f::State, kDisplay), 7);
  EXPECT_EQ(m(f::Level, kDisplay), 0x0150);
  EXPECT_EQ(m(f::XSpeed, kDisplay), 0xFE80);
  EXPECT_EQ(m(f::Busy, kController), 1);
  using qel_test::field_cells;
  // (and the sound start's effect number in DP $F5)
  qel_test::DeclaredChanges d{.results = {field_cells(f::Busy, kController), qel_test::dp_cells(wram::Sound_EffectNumber)}};
  for (const uint16_t w : {f::State, f::Level, f::LevelTarget, f::YSpeed, f::TargetX, f::XSpeed}) {
    d.results.push_back(field_cells(w, kDisplay));
  }
  qel_test::expect_declared_changes(h, o, d);
}

TEST_F(DisplayControlledTest, LeaveDelayGrowsWithThePosition) {
  struct Case {
    uint16_t position;
    uint16_t delay;  // $145D after state 8's frame (the delay, counted once)
  };
  const Case cases[] = {{0, 24}, {2, 72}, {3, 0}, {7, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    m = Machine{};
    display(kDisplay, 8, 3, c.position);
    set(0x145D, kController, 3);
    set(f::Level, kDisplay, 0x0400);
    set(f::LevelTarget, kDisplay, 0x0400);
    frame(kBody, kDisplay);
    EXPECT_EQ(m(f::State, kDisplay), 9);
    EXPECT_EQ(m(f::YSpeed, kDisplay), 0x0140);
    EXPECT_EQ(m(0x145D, kDisplay), static_cast<uint16_t>(c.delay - 1));
    EXPECT_EQ(m(f::LevelTarget, kDisplay), c.delay == 0 ? 0 : 0x0400);
    EXPECT_EQ(m(f::Level, kDisplay), c.delay == 0 ? 0x02C0 : 0x0400);
    EXPECT_EQ(m(f::Busy, kController), 1);
  }
  // State 9 lowers once the delay has run out.
  m = Machine{};
  display(kDisplay, 9, 3, 0);
  set(0x145D, kDisplay, 1);
  set(f::Level, kDisplay, 0x0100);
  set(f::LevelTarget, kDisplay, 0x0400);
  frame(kBody, kDisplay);
  EXPECT_EQ(m(f::LevelTarget, kDisplay), 0x0400);
  frame(kBody, kDisplay);
  EXPECT_EQ(m(f::LevelTarget, kDisplay), 0);
  EXPECT_EQ(m(f::State, kDisplay), 9);
}

TEST_F(DisplayControlledTest, LevelDownThenBackToShown) {
  for (const uint16_t item : {0x0003, 0x0080}) {
    SCOPED_TRACE(item);
    m = Machine{};
    display(kDisplay, 10, item, 1);
    set(f::Level, kDisplay, 0x0300);
    set(f::LevelTarget, kDisplay, 0);
    set(f::YSpeed, kDisplay, 0x0100);
    set(wram::Sprite_SurfaceGap, kDisplay, 0x2000);
    set(0x1375, kController, 2);
    set(f::Pose, kDisplay, 0);
    set(f::Saved, kDisplay, 0x0777);
    m.set(wram::Sprite_PaletteIds, 0x86F2);
    m.set(wram::Sprite_PaletteCounts, 3);
    frame(kBody, kDisplay);
    EXPECT_EQ(m(f::Pose, kDisplay), 0x0777);
    EXPECT_EQ(m(f::Level, kDisplay), 0x0100);  // two steps
    EXPECT_EQ(m(f::State, kDisplay), 10);
    EXPECT_EQ(m.tags(), std::vector<uint16_t>{kMovement});
    frame(kBody, kDisplay);
    EXPECT_EQ(m(f::Level, kDisplay), 0);
    EXPECT_EQ(m(f::State, kDisplay), 5);
    EXPECT_EQ(m(f::LevelTarget, kDisplay), 0x2000);
    EXPECT_EQ(m(0x1375, kController), 0);
    if (item >= 0x80) {
      EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kAcquire, kMovement}));
      EXPECT_EQ(m.log()[0].a, 0x86F2);
    } else {
      EXPECT_EQ(m.tags(), std::vector<uint16_t>{kMovement});
    }
  }
}

TEST_F(DisplayControlledTest, DeadlineCutsEndAsTheWholeRun) {
  struct Case {
    uint16_t state, item, level;
  };
  const Case cases[] = {{5, 18, 0x100}, {5, 21, 0x100}, {6, 3, 0x300}, {7, 3, 0}, {8, 3, 0x200}, {10, 0x80, 0x100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    m = Machine{};
    display(kDisplay, c.state, c.item, 1);
    set(0x145D, kController, 3);
    set(f::Level, kDisplay, c.level);
    set(f::YSpeed, kDisplay, 0x0100);
    set(f::Sparkle, kDisplay, 4);
    m.set(kOverlapCell, 1);
    m.set(wram::Sprite_PaletteIds, 0x86F2);
    m.set(wram::Sprite_PaletteCounts, 3);
    cut_entry(h, m, kBody, kDisplay, kCallKindJsl, {});
  }
}

}  // namespace
