// The minigame barrel: its first state, the item list it cycles through on
// its display child, the touch, the hold while the controller signals, the
// slide, the blink, the done report, the restart, and the wait to be
// picked. Bodies against the interpreter frame by frame through the
// behaviour body, the stated effects worked out here.
#include "game/minigame/tests/display_fixture.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace minigame_display;

constexpr uint32_t kBody = 0xB6D29A;
constexpr uint16_t kController = 0x14, kBarrel = 0x0A, kChild = 0x08;

// States of the table these tests put into the image.
enum : uint16_t {
  kFirst = 0, kCycling = 1, kSlideStart = 2, kSlide = 3, kBlinkStart = 4, kBlink = 5, kDone = 6, kWait = 7,
  kRestart = 8, kForget = 9,
};

class MinigameBarrelTest : public MinigameDisplayTest {
 protected:
  void SetUp() override {
    MinigameDisplayTest::SetUp();
    // Item frames: pose $1000 + item (item 0 blank), no palette, 8 up.
    std::vector<uint16_t> frames;
    for (int r = 0; r < 8; ++r) frames.insert(frames.end(), {static_cast<uint16_t>(r == 0 ? 0 : 0x1000 + r), 0, 8});
    h.place(words(0xB6F0C8, frames));
    // Lists: 0 = item 2 for 11 frames, item 0 for 6, again; 1 = items 1,
    // 3, 0, 4, again; 3 = item 1 for 4 frames, again.
    h.place(words(0xB6F1E6, {0xF300, 0xF310, 0xF300, 0xF320}));
    h.place(words(0xB6F300, {0x020A, 0x0005, 0xFFFF}));
    h.place(words(0xB6F310, {0x0100, 0x0300, 0x0000, 0x0400, 0x8000}));
    h.place(words(0xB6F320, {0x0103, 0xFFFF}));
  }
  // A barrel and the controller; slots 2-6 taken, so the child goes to 8.
  void barrel(uint16_t state, uint16_t list = 0) {
    for (const uint16_t s : {2, 4, 6}) set(f::Type, s, 0x0001);
    set(f::Type, kController, 0x006C);
    set(f::Type, kBarrel, 0x006D);
    set(f::State, kBarrel, state);
    set(0x1375, kBarrel, kController);
    set(0x14F9, kBarrel, list);
    set(f::Y, kBarrel, 0x0100);
    set(f::X, kBarrel, 0x0100);
  }
  void with_child() {
    set(f::Type, kChild, 0x006E);
    set(0x13E9, kBarrel, kChild);
    set(0x1375, kChild, kBarrel);
  }
  void run_frames(int n) {
    for (int i = 0; i < n; ++i) frame(kBody, kBarrel);
  }
};

TEST_F(MinigameBarrelTest, FirstStateWithAStartStateMakesNoDisplay) {
  barrel(kFirst);
  set(f::Anim, kController, 0x8005);
  frame(kBody, kBarrel);
  EXPECT_EQ(m(f::State, kBarrel), 5);
  EXPECT_TRUE(m.log().empty());
  EXPECT_EQ(m(0x13E9, kBarrel), 0);
}

// Done when: minigame barrels cycle their item lists natively.
TEST_F(MinigameBarrelTest, FirstStateSpawnsTheDisplayAndShowsTheFirstEntry) {
  for (const uint16_t fourth : {0x0000, 0x0018}) {
    SCOPED_TRACE(fourth);
    m = Machine{};
    barrel(kFirst);
    set(f::Anim, kController, 3);
    set(0x1491, kController, fourth);
    frame(kBody, kBarrel);
    EXPECT_EQ(m(f::State, kBarrel), fourth == 0 ? 1 : 7);
    EXPECT_EQ(m(0x14F9, kBarrel), 3);
    ASSERT_EQ(m.tags(), (std::vector<uint16_t>{kSpawnA, kSound}));
    EXPECT_EQ(m.log()[0].y, 0xF463);
    EXPECT_EQ(m.log()[1].a, 0x0021);
    EXPECT_EQ(m(0x13E9, kBarrel), kChild);
    EXPECT_EQ(m(0x1375, kChild), kBarrel);
    // List 3's entry $0103: item 1, count-down 3, the offset past it.
    EXPECT_EQ(m(f::Item, kBarrel), 1);
    EXPECT_EQ(m(f::Item, kChild), 1);
    EXPECT_EQ(m(0x1105, kBarrel), 3);
    EXPECT_EQ(m(0x116D, kBarrel), 2);
    EXPECT_EQ(m(f::Pose, kChild), 0x1001);
    EXPECT_EQ(m(f::Y, kChild), 0x0108);
    // From the pattern: only the barrel's and the new display's stated words.
    m = Machine{};
    m.fill_with_pattern();
    barrel(kFirst);
    set(f::Anim, kController, 3);
    set(0x1491, kController, fourth);
    set(f::Type, kChild, 0);  // the free slot the display takes
    // The count-down and the list offset the first state runs on into.
    set(0x1105, kBarrel, 0);
    set(0x116D, kBarrel, 0);
    const MachineOutcome o = frame(kBody, kBarrel);
    EXPECT_EQ(m(f::State, kBarrel), fourth == 0 ? 1 : 7);
    EXPECT_EQ(m(f::Pose, kChild), 0x1001);
    using qel_test::field_cells;
    // (the spawn's new slot in DP $86, the sound start's effect number in
    // DP $F5)
    qel_test::DeclaredChanges d{.results = {qel_test::dp_cells(0x86), qel_test::dp_cells(wram::Sound_EffectNumber)}};
    for (const uint16_t w : {f::State, uint16_t{0x14F9}, f::Item, uint16_t{0x1105}, uint16_t{0x116D}, uint16_t{0x13E9}}) {
      d.results.push_back(field_cells(w, kBarrel));
    }
    for (const uint16_t w : {f::Type, uint16_t{0x1375}, f::Item, f::Pose, f::Y}) d.results.push_back(field_cells(w, kChild));
    qel_test::expect_declared_changes(h, o, d);
  }
}

TEST_F(MinigameBarrelTest, EntryShowsForItsCountPlusOneAndTheListWraps) {
  barrel(kCycling, 0);
  with_child();
  set(0x1105, kBarrel, 0);  // moves on in the first frame
  frame(kBody, kBarrel);
  EXPECT_EQ(m(f::Item, kBarrel), 2);
  EXPECT_EQ(m(0x1105, kBarrel), 10);
  EXPECT_EQ(m(0x116D, kBarrel), 2);
  EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kHitbox, kOverlap, kSound}));
  EXPECT_EQ(m.log()[1].a, 0x0001);
  for (int i = 0; i < 10; ++i) frame(kBody, kBarrel);
  EXPECT_EQ(m(f::Item, kBarrel), 2);
  EXPECT_EQ(m(0x1105, kBarrel), 0);
  frame(kBody, kBarrel);  // 11th frame on show: the count-down reaches -1
  EXPECT_EQ(m(f::Item, kBarrel), 0);
  EXPECT_EQ(m(f::Item, kChild), 0);
  EXPECT_EQ(m(f::Pose, kChild), 0);
  EXPECT_EQ(m(0x116D, kBarrel), 4);
  EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kHitbox, kOverlap}));  // item 0: no sound
  run_frames(6);
  // The end word takes the walk back: the first entry again, offset 2.
  EXPECT_EQ(m(f::Item, kBarrel), 2);
  EXPECT_EQ(m(0x116D, kBarrel), 2);
}

// Done when: barrels react to the player natively.
TEST_F(MinigameBarrelTest, TouchWhileCyclingMovesOnWithTheItemsSound) {
  struct Case {
    uint16_t item, sound;
  };
  const Case cases[] = {{1, 79}, {4, 82}, {5, 47}, {0, 47}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    m = Machine{};
    barrel(kCycling, 1);
    with_child();
    set(f::Item, kBarrel, c.item);
    set(f::Pose, kChild, c.item == 0 ? 0 : 0x1000 + c.item);
    set(0x1105, kBarrel, 5);
    set(0x116D, kBarrel, 4);  // the next entry: item 0, then item 4
    m.set(kOverlapCell, 1);
    frame(kBody, kBarrel);
    EXPECT_EQ(m(f::State, kBarrel), 2);
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kHitbox, kOverlap, kSpawnB, kSoundAlt}));
    EXPECT_EQ(m.log()[2].y, 0x884B);
    EXPECT_EQ(m.log()[3].a, c.sound);
    // The count-down does not run; a blank display moves the list on at
    // once (to the entry $0000: item 0, count 0).
    EXPECT_EQ(m(0x1105, kBarrel), c.item == 0 ? 0 : 5);
    EXPECT_EQ(m(0x116D, kBarrel), c.item == 0 ? 6 : 4);
  }
}

TEST_F(MinigameBarrelTest, HeldBarrelsOnlySkipBlankEntries) {
  barrel(kCycling, 1);
  with_child();
  set(f::Signal, kController, 12);
  set(0x1105, kBarrel, 0);
  set(f::Pose, kChild, 0x1003);
  m.set(kOverlapCell, 1);
  frame(kBody, kBarrel);
  EXPECT_TRUE(m.log().empty());
  EXPECT_EQ(m(0x1105, kBarrel), 0);
  // Blank: one entry a frame until an entry with a pose is on show.
  set(f::Pose, kChild, 0);
  set(0x116D, kBarrel, 4);
  frame(kBody, kBarrel);
  EXPECT_EQ(m(f::Item, kBarrel), 0);
  EXPECT_EQ(m(0x116D, kBarrel), 6);
  frame(kBody, kBarrel);
  EXPECT_EQ(m(f::Item, kBarrel), 4);
  EXPECT_EQ(m(f::Pose, kChild), 0x1004);
  EXPECT_EQ(m(0x116D, kBarrel), 8);
  EXPECT_EQ(m.tags(), std::vector<uint16_t>{kSound});
  frame(kBody, kBarrel);
  EXPECT_EQ(m(0x116D, kBarrel), 8);
  EXPECT_EQ(m(f::State, kBarrel), 1);
}

// Done when: barrels slide natively: 16 frames at 1/16 of the distance.
TEST_F(MinigameBarrelTest, SlideToTheControllersXOnTheGoSignal) {
  barrel(kSlideStart);
  with_child();
  set(f::X, kController, 0x0128);
  frame(kBody, kBarrel);
  EXPECT_EQ(m(f::State, kBarrel), kSlideStart);
  set(f::Signal, kController, 1);
  set(f::YSpeed, kBarrel, 0x0444);
  frame(kBody, kBarrel);
  EXPECT_EQ(m(f::State, kBarrel), kSlide);
  EXPECT_EQ(m(f::XSpeed, kBarrel), 0x0280);
  EXPECT_EQ(m(f::YSpeed, kBarrel), 0);
  EXPECT_EQ(m(0x14F9, kBarrel), 15);
  for (int i = 1; i <= 16; ++i) {
    set(f::X, kBarrel, static_cast<uint16_t>(0x0100 + i));
    frame(kBody, kBarrel);
    EXPECT_EQ(m.tags(), std::vector<uint16_t>{kVelocity});
    EXPECT_EQ(m(f::X, kChild), 0x0100 + i);
    EXPECT_EQ(m(f::State, kBarrel), i < 16 ? kSlide : kBlinkStart);
  }
}

// Done when: barrels blink natively.
TEST_F(MinigameBarrelTest, BlinkHidesTheItemOnEightOfSixteenFrames) {
  barrel(kBlinkStart);
  with_child();
  set(f::Pose, kChild, 0x1002);
  frame(kBody, kBarrel);
  EXPECT_EQ(m(f::State, kBarrel), kBlink);
  EXPECT_EQ(m(0x14F9, kChild), 0x1002);
  EXPECT_EQ(m(0x1105, kChild), 64);
  std::vector<int> sounds;
  for (int t = 63; t >= 0; --t) {
    frame(kBody, kBarrel);
    const bool hidden = (t & 8) != 0;
    EXPECT_EQ(m(f::Pose, kChild), hidden ? 0 : 0x1002) << t;
    if (!m.log().empty()) sounds.push_back(t);
  }
  EXPECT_EQ(sounds, (std::vector<int>{48, 32, 16, 0}));
  EXPECT_EQ(m(f::State, kBarrel), kBlink);
  frame(kBody, kBarrel);
  EXPECT_EQ(m(f::State, kBarrel), kDone);
  EXPECT_EQ(m(f::Pose, kChild), 0x1002);
}

TEST_F(MinigameBarrelTest, BlinkWithoutADisplayWaitsAndPlaysSound38) {
  barrel(kBlinkStart);
  frame(kBody, kBarrel);
  EXPECT_EQ(m(0x1105, kBarrel), 64);
  run_frames(64);
  EXPECT_TRUE(m.log().empty());
  EXPECT_EQ(m(f::State, kBarrel), kBlink);
  frame(kBody, kBarrel);
  EXPECT_EQ(m.tags(), std::vector<uint16_t>{kSoundAlt});
  EXPECT_EQ(m.log()[0].a, 38);
  EXPECT_EQ(m(f::State, kBarrel), kDone);
}

// Done when: barrels report to the controller natively.
TEST_F(MinigameBarrelTest, DoneBarrelsCountInTheControllerEveryFrame) {
  barrel(kDone);
  set(f::Type, 0x0C, 0x006D);
  set(f::State, 0x0C, kDone);
  set(0x1375, 0x0C, kController);
  for (int i = 1; i <= 2; ++i) {
    frame(kBody, kBarrel);
    frame(kBody, 0x0C);
    EXPECT_EQ(m(f::Busy, kController), 2 * i);
  }
  EXPECT_EQ(m(f::State, kBarrel), kDone);
}

TEST_F(MinigameBarrelTest, RestartForgetAndWaitToBePicked) {
  barrel(kRestart, 3);
  with_child();
  set(0x1139, kBarrel, 0x0009);
  set(0x1105, kBarrel, 0);
  frame(kBody, kBarrel);
  EXPECT_EQ(m(f::State, kBarrel), kCycling);
  EXPECT_EQ(m(0x1105, kBarrel), 8);  // reloaded, then counted once
  EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kHitbox, kOverlap}));

  set(f::State, kBarrel, kForget);
  frame(kBody, kBarrel);
  EXPECT_EQ(m(0x13E9, kBarrel), 0);
  EXPECT_EQ(m(f::Type, kChild), 0x006E);
  EXPECT_EQ(m(f::State, kBarrel), kForget + 1);

  set(f::State, kBarrel, kWait);
  frame(kBody, kBarrel);
  EXPECT_EQ(m(f::Signal, kController), 0);
  m.set(kOverlapCell, 1);
  frame(kBody, kBarrel);
  EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kHitbox, kOverlap}));
  EXPECT_EQ(m.log()[1].a, 0x0001);
  EXPECT_EQ(m(f::Signal, kController), kBarrel);
  EXPECT_EQ(m(f::State, kBarrel), kWait);
  set(f::Signal, kController, 1);
  frame(kBody, kBarrel);
  EXPECT_EQ(m(f::State, kBarrel), kSlideStart);
  EXPECT_TRUE(m.log().empty());
}

TEST_F(MinigameBarrelTest, DeadlineCutsEndAsTheWholeRun) {
  struct Case {
    const char* what;
    uint16_t state;
    uint16_t anim, signal, countdown, overlap;
    bool child;
  };
  const Case cases[] = {
      {"first state", kFirst, 3, 0, 0, 0, false},   {"cycling, next entry", kCycling, 0, 0, 0, 0, true},
      {"touched", kCycling, 0, 0, 4, 1, true},      {"slide start", kSlideStart, 0, 1, 0, 0, true},
      {"slide", kSlide, 0, 0, 0, 0, true},          {"blink start", kBlinkStart, 0, 0, 0, 0, true},
      {"blink", kBlink, 0, 0, 0, 0, true},          {"done", kDone, 0, 0, 0, 0, false},
      {"restart", kRestart, 0, 0, 0, 0, true},      {"picked", kWait, 0, 0, 0, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m = Machine{};
    barrel(c.state, 1);
    if (c.child) with_child();
    set(f::Anim, kController, c.anim);
    set(f::Signal, kController, c.signal);
    set(0x1105, kBarrel, c.countdown);
    set(0x1105, kChild, 0x0030);
    set(f::X, kController, 0x0140);
    m.set(kOverlapCell, c.overlap);
    cut_entry(h, m, kBody, kBarrel, kCallKindJsl, {});
  }
}

}  // namespace
