// The life balloon: the set-up, delay and drift before the pickup, the
// touch test, the pickup (lives into the count and into the display's
// pending gains, the balloon as the display's attached actor, the screen
// coordinates), the eased flight to the target, the arrival that waits for
// the display and lets it count, the immediate award, and the failure
// cases. Every frame runs through the bodies and the interpreter on the
// same machine, which must agree; the fields are checked against values
// worked out here from the stated steps.
#include "game/lives_and_assorted/tests/life_balloon_fixture.h"
#include "game/tests/eased_approach.h"

namespace life_balloon {
namespace {

constexpr uint32_t kBody = 0xB6A6F0;
constexpr uint16_t kBal = 0x0C, kOther = 0x0E;
constexpr uint16_t kLives = wram::LifeBalloon_Lives, kDelayOrTargetX = wram::LifeBalloon_DelayOrTargetX,
                   kTargetY = wram::LifeBalloon_TargetY, kAccel = wram::LifeBalloon_Acceleration;
constexpr uint16_t kPending = wram::Sprite_Var1375, kAttached = wram::Sprite_Var14F9;
constexpr uint16_t kTargetCol = 0x1480, kTargetRow = 0x0B40;

using qel_test::signed_step;  // the eased approach of the collected-item screen helpers
int16_t whole_pixels(uint16_t speed) { return static_cast<int8_t>(speed >> 8); }

class LifeBalloonTest : public LifeBalloonFixtureTest {
 protected:
  void SetUp() override {
    LifeBalloonFixtureTest::SetUp();
    table(0xB6A6FA, {0xA70E, 0xA719, 0xA77F, 0xA7B0, 0xA7D0, 0xA7D5, 0xA7DA, 0xA7EF, 0xA7F4, 0xA7F9});
    m.set(wram::Camera_X, 0x0400);
    m.set(wram::Camera_Y, 0x0040);
    m.set(wram::Camera_YOrigin, 0x0010);
    m.set(wram::Level_YBase, 0x0200);
  }
  void place_balloon(uint16_t slot, uint16_t state, uint16_t x = 0x0480, uint16_t y = 0x0120) {
    m.set_field(wram::Sprite_Type, slot, 0x0034);
    m.set_field(wram::Sprite_State, slot, state);
    m.set_field(wram::Sprite_XPos, slot, x);
    m.set_field(wram::Sprite_YPos, slot, y);
  }
  void place_display(uint16_t row) {
    m.set(kCounterSlot, kDisplay);
    m.set_field(wram::Sprite_Type, kDisplay, 0x0069);
    m.set_field(wram::Sprite_CurrentOamZ, kDisplay, row);
  }
  // Work RAM the pattern, then what the balloon and its stand-ins read
  // besides the balloon's own fields: the camera and the level base, no
  // display, the counts, and the stubs' test cells at 0. Every frame after
  // it checks what it changed.
  void patterned() {
    m.fill_with_pattern();
    SetUp();
    m.set(kCounterSlot, 0);
    m.set(kLivesCount, 0);
    m.set(kLivesShown, 0);
    for (const uint32_t cell : {kTouch, kNoSlot, kOutside}) m.set(cell, 0);
    check_changes_ = true;
  }
  // What a frame may change: the balloon's state, lives, countdown or
  // target, acceleration, Y speed, position, screen row and type; the
  // display's type, gains, loss, attached actor and row (the show step's
  // work and the pickup's writes); the count, the shown number and the
  // display's slot word.
  static qel_test::DeclaredChanges frame_changes(uint16_t slot) {
    qel_test::DeclaredChanges d;
    for (const uint16_t base : {wram::Sprite_Type, wram::Sprite_State, kLives, kDelayOrTargetX, kTargetY, kAccel,
                                wram::Sprite_YSpeed, wram::Sprite_XPos, wram::Sprite_YPos, wram::Sprite_CurrentOamZ}) {
      d.results.push_back(qel_test::field_cells(base, slot));
    }
    for (const uint16_t base : {wram::Sprite_Type, kPending, wram::Sprite_Var13E9, kAttached, wram::Sprite_CurrentOamZ}) {
      d.results.push_back(qel_test::field_cells(base, kDisplay));
    }
    for (const uint16_t word : {kLivesCount, kLivesShown, kCounterSlot}) d.results.push_back(qel_test::wram_cells(word));
    return d;
  }
  MachineOutcome frame(uint16_t slot = kBal, std::optional<uint8_t> db = {}) {
    const MachineOutcome o = run_frame(kBody, slot, db);
    if (check_changes_) {
      // The pickup's sound start leaves its effect number in DP $F5.
      qel_test::DeclaredChanges d = frame_changes(slot);
      for (const LoggedCall& c : m.log()) {
        if (c.tag == kTagSfx7) d.results.push_back(qel_test::dp_cells(wram::Sound_EffectNumber));
      }
      qel_test::expect_declared_changes(h, o, d);
    }
    return o;
  }
  // The screen coordinates of a level position, with the camera and the
  // level base the machine holds.
  uint16_t screen_x(uint16_t x) const { return static_cast<uint16_t>((x + 0x7F - m(wram::Camera_X)) << 4); }
  uint16_t screen_y(uint16_t y) const {
    return static_cast<uint16_t>((m(wram::Level_YBase) - y + 0x90 - m(wram::Camera_Y) + m(wram::Camera_YOrigin)) << 4);
  }
  bool check_changes_ = false;
  // The flight of the balloon in `slot` from its pickup on, against the
  // stated steps, until the frame that advances the state; returns the
  // number of flight frames.
  int fly(uint16_t slot);
};

int LifeBalloonTest::fly(uint16_t slot) {
  uint16_t x = m.field(wram::Sprite_XPos, slot), y = m.field(wram::Sprite_CurrentOamZ, slot);
  for (int n = 1; n <= 200; ++n) {
    int left = 2;
    x = static_cast<uint16_t>(x + signed_step(static_cast<uint16_t>(kTargetCol - x), left));
    y = static_cast<uint16_t>(y + signed_step(static_cast<uint16_t>(kTargetRow - y), left));
    --left;
    frame(slot);
    EXPECT_EQ(m.field(wram::Sprite_XPos, slot), x) << "flight frame " << n;
    EXPECT_EQ(m.field(wram::Sprite_CurrentOamZ, slot), y) << "flight frame " << n;
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagAnim})) << "flight frame " << n;
    EXPECT_EQ(m.field(wram::Sprite_State, slot), left < 0 ? 3 : 2) << "flight frame " << n;
    if (left < 0 || ::testing::Test::HasFailure()) return n;
  }
  ADD_FAILURE() << "the flight does not end";
  return 0;
}

// Done when: the life balloon drifts, is picked up, adds its lives and
// flies into the lives counter.
TEST_F(LifeBalloonTest, DriftsIsPickedUpAddsItsLivesAndFliesIntoTheLivesCounter) {
  patterned();
  place_balloon(kBal, 6);
  m.set_field(wram::Sprite_YSpeed, kBal, 0x1234);
  m.set_field(kAccel, kBal, 0x5555);
  m.set(kLivesCount, 5);
  m.set(kLivesShown, 5);
  // The set-up for three lives: no Y speed, no acceleration, the drift.
  frame();
  EXPECT_TRUE(m.tags().empty());
  EXPECT_EQ(m.field(kLives, kBal), 3);
  EXPECT_EQ(m.field(wram::Sprite_YSpeed, kBal), 0);
  EXPECT_EQ(m.field(kAccel, kBal), 0);
  EXPECT_EQ(m.field(wram::Sprite_State, kBal), 1);

  // The drift: the acceleration into the Y speed, both speeds moved.
  m.set_field(wram::Sprite_XSpeed, kBal, 0xFE00);
  m.set_field(kAccel, kBal, 0x0080);
  uint16_t x = 0x0480, y = 0x0120, ys = 0;
  for (int i = 0; i < 6; ++i) {
    ys = static_cast<uint16_t>(ys + 0x0080);
    x = static_cast<uint16_t>(x - 2);
    y = static_cast<uint16_t>(y + whole_pixels(ys));
    frame();
    EXPECT_EQ(m.field(wram::Sprite_YSpeed, kBal), ys) << i;
    EXPECT_EQ(m.field(wram::Sprite_XPos, kBal), x) << i;
    EXPECT_EQ(m.field(wram::Sprite_YPos, kBal), y) << i;
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagVelocity, kTagHitbox, kTagOverlap, kTagAnim, kTagWindow}));
    EXPECT_EQ(m.log()[2].a, 0x0041) << "the touch mask";
  }
  EXPECT_EQ(y, 0x0120 + 0 + 1 + 1 + 2 + 2 + 3);

  // The touch: the count is 8 at once; the display comes up showing 5 with
  // three pending gains and the balloon as its attached actor.
  m.set(kTouch, 1);
  ys = static_cast<uint16_t>(ys + 0x0080);
  x = static_cast<uint16_t>(x - 2);
  y = static_cast<uint16_t>(y + whole_pixels(ys));
  frame();
  m.set(kTouch, 0);
  EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagVelocity, kTagHitbox, kTagOverlap, kTagShow, kTagPersist,
                                             kTagSfx7}));
  EXPECT_EQ(m.log()[4].x, kBal) << "the persistence mark is the balloon's (DP $82)";
  EXPECT_EQ(m.log()[5].a, 0x0073);
  EXPECT_EQ(m(kLivesCount), 8);
  EXPECT_EQ(m(kLivesShown), 5);
  EXPECT_EQ(m(kCounterSlot), kDisplay);
  EXPECT_EQ(m.field(kPending, kDisplay), 3);
  EXPECT_EQ(m.field(kAttached, kDisplay), kBal);
  EXPECT_EQ(m.field(wram::Sprite_XPos, kBal), screen_x(x));
  EXPECT_EQ(m.field(wram::Sprite_CurrentOamZ, kBal), screen_y(y));
  EXPECT_EQ(m.field(wram::Sprite_YPos, kBal), static_cast<uint16_t>(y ^ 0x8000));
  EXPECT_EQ(m.field(kDelayOrTargetX, kBal), kTargetCol);
  EXPECT_EQ(m.field(kTargetY, kBal), kTargetRow);
  EXPECT_EQ(m.field(wram::Sprite_State, kBal), 2);

  // The flight, with the display still waiting for it.
  EXPECT_GE(fly(kBal), 10);
  EXPECT_EQ(m.field(wram::Sprite_XPos, kBal), kTargetCol);
  EXPECT_EQ(m.field(wram::Sprite_CurrentOamZ, kBal), kTargetRow);
  EXPECT_EQ(m.field(kAttached, kDisplay), kBal);

  // The arrival waits while the display is still entering.
  for (const uint16_t row : {0x0760, 0x0A80, 0x0ABF}) {
    m.set_field(wram::Sprite_CurrentOamZ, kDisplay, row);
    frame();
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagAnim}));
    EXPECT_EQ(m.field(wram::Sprite_Type, kBal), 0x0034);
    EXPECT_EQ(m.field(kAttached, kDisplay), kBal);
  }
  // The display has entered: the balloon lets it count and is freed.
  m.set_field(wram::Sprite_CurrentOamZ, kDisplay, 0x0AC0);
  frame();
  EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagAnim, kTagDespawn}));
  EXPECT_EQ(m.field(kAttached, kDisplay), 0);
  EXPECT_EQ(m.field(wram::Sprite_Type, kBal), 0);
  EXPECT_EQ(m.field(kPending, kDisplay), 3);
  EXPECT_EQ(m(kLivesCount), 8);
}

TEST_F(LifeBalloonTest, SetUpStatesGiveTheirLivesAndStartTheDrift) {
  patterned();
  for (const uint16_t lives : {1, 2, 3}) {
    SCOPED_TRACE(lives);
    place_balloon(kBal, static_cast<uint16_t>(3 + lives));
    m.set_field(kLives, kBal, 9);
    frame();
    EXPECT_EQ(m.field(kLives, kBal), lives);
    EXPECT_EQ(m.field(wram::Sprite_State, kBal), 1);
    EXPECT_TRUE(m.tags().empty());
  }
}

TEST_F(LifeBalloonTest, DelayCountsDownThenTheStateGoesOn) {
  patterned();
  place_balloon(kBal, 0);
  m.set_field(kDelayOrTargetX, kBal, 2);
  const uint16_t counts[] = {1, 0, 0xFFFF};
  const uint16_t states[] = {0, 0, 1};
  for (int i = 0; i < 3; ++i) {
    frame();
    EXPECT_EQ(m.field(kDelayOrTargetX, kBal), counts[i]) << i;
    EXPECT_EQ(m.field(wram::Sprite_State, kBal), states[i]) << i;
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagHitbox, kTagOverlap, kTagAnim, kTagWindow})) << i;
  }
  EXPECT_EQ(m.field(wram::Sprite_XPos, kBal), 0x0480) << "the delay does not move the balloon";
}

TEST_F(LifeBalloonTest, RisingBalloonLeavesTheWindowWithoutGivingLives) {
  place_balloon(kBal, 1);
  m.set_field(kLives, kBal, 2);
  m.set_field(kAccel, kBal, 0x0100);
  m.set(kLivesCount, 4);
  uint16_t ys = 0;
  for (int i = 1; i <= 5; ++i) {
    frame();
    ys = static_cast<uint16_t>(ys + 0x0100);
    EXPECT_EQ(m.field(wram::Sprite_YSpeed, kBal), ys) << "speeds up upward";
  }
  m.set(kOutside, 1);
  frame();
  EXPECT_EQ(m.field(wram::Sprite_Type, kBal), 0);
  EXPECT_EQ(m(kLivesCount), 4);
  EXPECT_EQ(m(kCounterSlot), 0);
}

// Each award with another camera and level base: the screen coordinates
// follow them.
TEST_F(LifeBalloonTest, ImmediateAwardGivesItsLivesOnTheFirstFrameWithoutATouch) {
  struct View {
    uint16_t camera_x, camera_y, base;
  };
  const View views[] = {{0x0400, 0x0040, 0x0200}, {0x0520, 0x0100, 0x0380}, {0x0000, 0x0000, 0x01C0}};
  for (const uint16_t lives : {1, 2, 3}) {
    SCOPED_TRACE(lives);
    m = Machine{};
    patterned();
    const View& v = views[lives - 1];
    m.set(wram::Camera_X, v.camera_x);
    m.set(wram::Camera_Y, v.camera_y);
    m.set(wram::Level_YBase, v.base);
    place_display(0x0AC0);
    m.set_field(kPending, kDisplay, 1);
    m.set(kLivesShown, 7);
    m.set(kLivesCount, 8);
    place_balloon(kBal, static_cast<uint16_t>(6 + lives));
    frame();
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagShow, kTagPersist, kTagSfx7}));
    EXPECT_EQ(m(kLivesCount), 8 + lives);
    EXPECT_EQ(m(kLivesShown), 7) << "an existing display keeps its shown number";
    EXPECT_EQ(m.field(kPending, kDisplay), 1 + lives);
    EXPECT_EQ(m.field(kAttached, kDisplay), kBal);
    EXPECT_EQ(m.field(kLives, kBal), lives);
    EXPECT_EQ(m.field(wram::Sprite_State, kBal), 2);
    EXPECT_EQ(m.field(wram::Sprite_XPos, kBal), screen_x(0x0480));
    EXPECT_EQ(m.field(wram::Sprite_CurrentOamZ, kBal), screen_y(0x0120));
    EXPECT_EQ(m.field(wram::Sprite_YPos, kBal), 0x8120);
  }
}

TEST_F(LifeBalloonTest, SecondBalloonTakesTheDisplayAndTheFirstLeavesItAlone) {
  place_balloon(kBal, 9);
  place_balloon(kOther, 9, 0x0500, 0x0100);
  frame(kBal);
  frame(kOther);
  EXPECT_EQ(m(kLivesCount), 6);
  EXPECT_EQ(m.field(kPending, kDisplay), 6);
  EXPECT_EQ(m.field(kAttached, kDisplay), kOther);
  m.set_field(wram::Sprite_CurrentOamZ, kDisplay, 0x0AC0);
  fly(kBal);
  frame(kBal);
  EXPECT_EQ(m.field(wram::Sprite_Type, kBal), 0);
  EXPECT_EQ(m.field(kAttached, kDisplay), kOther) << "the first balloon does not clear the second's link";
  fly(kOther);
  frame(kOther);
  EXPECT_EQ(m.field(wram::Sprite_Type, kOther), 0);
  EXPECT_EQ(m.field(kAttached, kDisplay), 0);
}

TEST_F(LifeBalloonTest, WithNoDisplayTheLivesAreAddedAndTheBalloonIsFreedOnArrival) {
  place_balloon(kBal, 0x0001);
  m.set_field(kLives, kBal, 3);
  m.set(kLivesCount, 2);
  m.set(kNoSlot, 1);
  m.set(kTouch, 1);
  frame();
  m.set(kTouch, 0);
  EXPECT_EQ(m(kLivesCount), 5);
  EXPECT_EQ(m(kCounterSlot), 0);
  EXPECT_EQ(m.field(kPending, 0), 3) << "the gain falls on entry 0";
  EXPECT_EQ(m.field(kAttached, 0), kBal);
  fly(kBal);
  frame();
  EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagAnim, kTagDespawn}));
  EXPECT_EQ(m.field(wram::Sprite_Type, kBal), 0);
}

// The banana counter's pending-life marker in $1E25 is no display: the
// arriving balloon is freed at once, as with no display, the marker stays
// for the level sprite layer, and nothing is read or written through it.
// A read through the marker with the data bank $BF would land in the image
// at $C0:0B8C (the row) and $C0:14F8 (the attached actor); the image holds
// a row there that would make the balloon wait and its own slot as the
// attached actor, and work RAM must stay as it was. Run from the pattern
// with the data bank $BF and with the data bank the harness gives.
TEST_F(LifeBalloonTest, ArrivalWithThePendingLifeMarkerFreesTheBalloonAndTouchesNothingThroughIt) {
  h.place("org $C0:0B8C\n dw $0000\norg $C0:14F8\n dw $" + qel_test::hex_word(kBal) + "\n");
  for (const uint16_t marker : {0xFFFF, 0x8000}) {
    for (const std::optional<uint8_t> db : {std::optional<uint8_t>{0xBF}, std::optional<uint8_t>{}}) {
    SCOPED_TRACE(testing::Message() << marker << (db ? " data bank $BF" : ""));
    patterned();
    place_balloon(kBal, 3);
    m.set(kCounterSlot, marker);
    m.set(0x7F0B8C, 0x0AC0);
    m.set(0x7F14F8, kBal);
    m.set(0x0B8C, 0x0AC0);
    m.set(0x14F8, kBal);
    const std::vector<uint8_t> before = m.ram;
    frame(kBal, db);
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagAnim, kTagDespawn}));
    EXPECT_EQ(m.field(wram::Sprite_Type, kBal), 0);
    EXPECT_EQ(m(kCounterSlot), marker) << "the marker stays for the level sprite layer";
    std::vector<uint8_t> expected = before;
    expected[wram::Sprite_Type + kBal] = expected[wram::Sprite_Type + kBal + 1] = 0;
    const size_t end = qel_test::kCallLogCount & 0x1FFFF;
    for (size_t a = 0x0200; a < end; ++a) {
      ASSERT_EQ(m.ram[a], expected[a]) << "work RAM at $" << qel_test::long_address(0x7E0000 + a);
    }
    }
  }
}

TEST_F(LifeBalloonTest, FlightEndsOnlyOnAFrameThatStartsOnTarget) {
  // One coordinate on target, the other one step away: that frame lands it,
  // the next frame finds both on target and advances.
  place_balloon(kBal, 2);
  m.set_field(kDelayOrTargetX, kBal, kTargetCol);
  m.set_field(kTargetY, kBal, kTargetRow);
  m.set_field(wram::Sprite_XPos, kBal, kTargetCol);
  m.set_field(wram::Sprite_CurrentOamZ, kBal, kTargetRow + 0x000F);
  frame();
  EXPECT_EQ(m.field(wram::Sprite_CurrentOamZ, kBal), kTargetRow);
  EXPECT_EQ(m.field(wram::Sprite_State, kBal), 2);
  frame();
  EXPECT_EQ(m.field(wram::Sprite_State, kBal), 3);
  // Large distances both ways: an eighth each frame.
  place_balloon(kBal, 2);
  m.set_field(wram::Sprite_XPos, kBal, kTargetCol - 0x0800);
  m.set_field(wram::Sprite_CurrentOamZ, kBal, kTargetRow + 0x0400);
  frame();
  EXPECT_EQ(m.field(wram::Sprite_XPos, kBal), kTargetCol - 0x0800 + 0x0100);
  EXPECT_EQ(m.field(wram::Sprite_CurrentOamZ, kBal), kTargetRow + 0x0400 - 0x0080);
}

TEST_F(LifeBalloonTest, DeadlineCutsEndAsTheWholeRun) {
  place_display(0x0AC0);
  place_balloon(kBal, 0);
  m.set_field(kDelayOrTargetX, kBal, 5);
  const std::vector<uint32_t> delay = cut_frame(kBody, kBal);
  EXPECT_NE(std::find(delay.begin(), delay.end(), 0xB6A70E), delay.end()) << "a cut at the delay handler";
  m.set(kTouch, 1);
  for (const uint16_t state : {0, 1, 6, 9}) {
    SCOPED_TRACE(state);
    m.set_field(wram::Sprite_State, kBal, state);
    EXPECT_FALSE(cut_frame(kBody, kBal).empty());
  }
  m.set(kTouch, 0);
  frame();  // the pickup of state 9
  for (const uint16_t state : {2, 3}) {
    SCOPED_TRACE(state);
    m.set_field(wram::Sprite_State, kBal, state);
    EXPECT_FALSE(cut_frame(kBody, kBal).empty());
  }
}

}  // namespace
}  // namespace life_balloon
