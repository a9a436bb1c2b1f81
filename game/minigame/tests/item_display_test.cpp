// The minigame item display's own states: the fall with its two bounces,
// the landing and the touch that resolve the display by the result table,
// the banana, the flight with a count-down, the arc and the homing payout.
// Bodies against the interpreter frame by frame, the stated effects
// (states, speeds, types, call order) worked out here.
#include "game/minigame/tests/display_fixture.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace minigame_display;

constexpr uint32_t kBody = 0xB6D4A3, kResolve = 0xB6D505, kFollowX = 0xB6D6DC, kFollowY = 0xB6D6FC;
constexpr uint16_t kDisplay = 0x0C, kPlayer = 0x02;

struct Result {
  uint16_t type, anim, land, touch;
};
// The result table of these tests, items 1-16.
inline Result result(int item) {
  switch (item) {
    case 1: return {0x0040, 0x0201, 5, 6};
    case 2: return {0x0041, 0x0202, 7, 0xFFFF};
    case 5: return {0x0015, 0x0205, 1, 2};
    case 9: return {0x006E, 0x0209, 11, 12};
    case 16: return {0x0015, 0x0210, 1, 2};
    default:
      return {static_cast<uint16_t>(0x50 + item), static_cast<uint16_t>(0x0200 + item), static_cast<uint16_t>(item),
              static_cast<uint16_t>(item)};
  }
}

class ItemDisplayTest : public MinigameDisplayTest {
 protected:
  void SetUp() override {
    MinigameDisplayTest::SetUp();
    std::vector<uint16_t> table;
    for (int item = 1; item <= 16; ++item) {
      const Result r = result(item);
      table.insert(table.end(), {r.type, r.anim, r.land, r.touch});
    }
    h.place(words(0xB6F146, table));
  }
  void display(uint16_t state, uint16_t item) {
    set(f::Type, kDisplay, 0x006E);
    set(f::State, kDisplay, state);
    set(f::Item, kDisplay, item);
    set(f::Type, kPlayer, 0x0001);
  }
  void answers(bool land, bool touch) {
    m.set(kLandCell, land ? 1 : 0);
    m.set(kOverlapCell, touch ? 1 : 0);
  }
  // A fresh machine with the player in its cell and one display in `state`.
  void fresh_display(uint16_t state, uint16_t item) {
    m = Machine{};
    m.set(kPlayerCell, kPlayer);
    display(state, item);
  }
};

// Done when: item displays fall, bounce, land and resolve natively. A
// display of item 1 dropped in state 1: two bounces, then the landing
// resolves it by its record (type $40, landing state 5, animation $0201).
TEST_F(ItemDisplayTest, FallsBouncesTwiceAndResolvesOnTheThirdLanding) {
  display(1, 1);
  const std::vector<uint16_t> air = {kPhysics, kHitbox, kOverlap};
  answers(false, false);
  frame(kBody, kDisplay);
  EXPECT_EQ(m.tags(), air);
  EXPECT_EQ(m(f::State, kDisplay), 1);
  answers(true, false);
  frame(kBody, kDisplay);
  EXPECT_EQ(m.tags(), air);  // the bounce frame is tested for touch too
  EXPECT_EQ(m(f::State, kDisplay), 2);
  EXPECT_EQ(m(f::YSpeed, kDisplay), 0x0500);
  frame(kBody, kDisplay);
  EXPECT_EQ(m(f::State, kDisplay), 3);
  EXPECT_EQ(m(f::YSpeed, kDisplay), 0x0300);
  answers(false, false);
  frame(kBody, kDisplay);
  EXPECT_EQ(m.tags(), air);
  EXPECT_EQ(m(f::State, kDisplay), 3);
  // The landing in state 3 runs no touch test, even with the player there.
  answers(true, true);
  m.set(0x004C, 0x1234);
  frame(kBody, kDisplay);
  EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kPhysics, kAnimStart}));
  EXPECT_EQ(m.log()[1].a, 0x0201);
  EXPECT_EQ(m(f::State, kDisplay), 5);
  EXPECT_EQ(m(f::Type, kDisplay), 0x0040);
  EXPECT_EQ(m(0x004C), 0x1234);  // rotated and rotated back
}

// From the pattern, a falling frame changes nothing and a bounce only the
// state and the vertical speed; states 1 and 2 alike.
TEST_F(ItemDisplayTest, FallAndBounceChangeNothingElse) {
  for (const uint16_t state : {uint16_t{1}, uint16_t{2}}) {
    for (const bool land : {false, true}) {
      SCOPED_TRACE(testing::Message() << "state " << state << (land ? " landing" : " falling"));
      m = Machine{};
      m.fill_with_pattern();
      display(state, 1);
      answers(land, false);
      const MachineOutcome o = frame(kBody, kDisplay);
      EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kPhysics, kHitbox, kOverlap}));
      EXPECT_EQ(m(f::State, kDisplay), land ? state + 1 : state);
      qel_test::DeclaredChanges d;
      if (land) {
        EXPECT_EQ(m(f::YSpeed, kDisplay), state == 1 ? 0x0500 : 0x0300);
        d.results = {qel_test::field_cells(f::State, kDisplay), qel_test::field_cells(f::YSpeed, kDisplay)};
      }
      qel_test::expect_declared_changes(h, o, d);
    }
  }
}

// Done when: displays resolve into their prizes natively: touch and
// landing by the table, the ignored touch, and the banana bunch counts.
TEST_F(ItemDisplayTest, ResolutionFollowsTheResultTable) {
  struct Case {
    const char* what;
    uint16_t state, item;
    bool land, touch;
    uint16_t want_state, want_type, want_anim;  // want_anim 0: no animation start
    uint16_t bunch;                             // want $1375 (0: not written)
  };
  const Case cases[] = {
      {"touched in state 1", 1, 1, false, true, 6, 0x0040, 0x0201, 0},
      {"touched in state 2 while bouncing", 2, 1, true, true, 6, 0x0040, 0x0201, 0},
      {"touched in state 3 in the air", 3, 1, false, true, 6, 0x0040, 0x0201, 0},
      {"a negative touch state ignores the touch", 1, 2, false, true, 1, 0x006E, 0, 0},
      {"landing takes the landing state", 3, 2, true, false, 7, 0x0041, 0x0202, 0},
      {"banana bunch of item 5 pays 10", 3, 5, true, false, 1, 0x0015, 0x0205, 10},
      {"banana bunch of item 16 pays 1", 1, 16, false, true, 2, 0x0015, 0x0210, 1},
      {"a result of type $6E", 3, 9, true, false, 11, 0x006E, 0x0209, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_display(c.state, c.item);
    answers(c.land, c.touch);
    m.set(0x004C, 0x1235);
    frame(kBody, kDisplay);
    EXPECT_EQ(m(f::State, kDisplay), c.want_state);
    EXPECT_EQ(m(f::Type, kDisplay), c.want_type);
    const std::vector<LoggedCall> log = m.log();
    if (c.want_anim != 0) {
      ASSERT_FALSE(log.empty());
      EXPECT_EQ(log.back().tag, kAnimStart);
      EXPECT_EQ(log.back().a, c.want_anim);
    } else {
      EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kPhysics, kHitbox, kOverlap}));
    }
    EXPECT_EQ(m(0x1375, kDisplay), c.bunch);
    EXPECT_EQ(m(0x004C), 0x1235);
  }
}

// Done when: displays pay out natively. Item 8 landing becomes a banana
// (state 4, animation $0190) that waits; touched it pays and despawns. A
// touch while falling collects it in the same frame. DP $4C keeps the
// entry carry in bit 0.
TEST_F(ItemDisplayTest, TheBananaWaitsUntilTouchedAndPays) {
  display(3, 8);
  answers(true, false);
  m.set(0x004C, 0x1234);
  frame(kBody, kDisplay);
  EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kPhysics, kAnimStart, kAnimAdvance, kHitbox, kOverlap}));
  EXPECT_EQ(m.log()[1].a, 0x0190);
  EXPECT_EQ(m(f::State, kDisplay), 4);
  EXPECT_EQ(m(0x004C), 0x2468);
  answers(false, false);
  frame(kBody, kDisplay);
  EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kAnimAdvance, kHitbox, kOverlap}));
  answers(false, true);
  frame(kBody, kDisplay);
  EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kAnimAdvance, kHitbox, kOverlap, kBanana, kDespawn}));
  EXPECT_EQ(m.log()[3].x, kDisplay);
  EXPECT_EQ(m(f::Type, kDisplay), 0);

  fresh_display(1, 8);
  answers(false, true);
  m.set(0x004C, 0x1234);
  frame(kBody, kDisplay);
  EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kPhysics, kHitbox, kOverlap, kAnimStart, kAnimAdvance, kHitbox, kOverlap,
                                             kBanana, kDespawn}));
  EXPECT_EQ(m(f::State, kDisplay), 2);
  EXPECT_EQ(m(0x004C), 0x2469);
}

TEST_F(ItemDisplayTest, FlightCountsDownThenResolvesAndItemEightArcs) {
  struct Case {
    const char* what;
    uint16_t item, count;
    bool touch;
    std::vector<uint16_t> tags;
    uint16_t want_state;
  };
  const Case cases[] = {
      {"count-down 1: one more touch test", 1, 1, false, {kVelocity, kHitbox, kOverlap}, 11},
      {"count-down 1, touched", 1, 1, true, {kVelocity, kHitbox, kOverlap, kAnimStart}, 6},
      {"count-down 0: resolves as landed", 1, 0, true, {kVelocity, kAnimStart}, 5},
      {"item 8 at the end goes to 12", 8, 0, false, {kVelocity, kAnimStart, kAnimAdvance, kHitbox, kOverlap}, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_display(11, c.item);
    set(0x14F9, kDisplay, c.count);
    set(f::YSpeed, kDisplay, 0x0200);
    set(f::LevelTarget, kDisplay, 0xFFC0);
    answers(false, c.touch);
    frame(kBody, kDisplay);
    EXPECT_EQ(m.tags(), c.tags);
    EXPECT_EQ(m(f::State, kDisplay), c.want_state);
    EXPECT_EQ(m(f::YSpeed, kDisplay), 0x01C0);
    EXPECT_EQ(m(0x14F9, kDisplay), static_cast<uint16_t>(c.count - 1));
  }
}

TEST_F(ItemDisplayTest, ArcTurnsToHomingOnceTheYSpeedIsNegative) {
  for (const uint16_t speed : {0x0070, 0x006F, 0x0400}) {
    SCOPED_TRACE(speed);
    fresh_display(12, 8);
    set(f::YSpeed, kDisplay, speed);
    set(f::X, kPlayer, 0x0180);
    set(0x0FC1, kDisplay, 0x0170);  // the player moved 16 right since the last step
    set(f::X, kDisplay, 0x0100);
    frame(kBody, kDisplay);
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kPlayerSlot, kVelocity, kAnimAdvance}));
    const uint16_t want = static_cast<uint16_t>(speed - 0x70);
    EXPECT_EQ(m(f::YSpeed, kDisplay), want);
    EXPECT_EQ(m(f::State, kDisplay), (want & 0x8000) ? 13 : 12);
    EXPECT_EQ(m(f::X, kDisplay), 0x0110);
    EXPECT_EQ(m(0x0FC1, kDisplay), 0x0180);
    EXPECT_EQ(m(f::XSpeed, kDisplay), (0x0180 - 0x0110) * 16);
  }
}

TEST_F(ItemDisplayTest, FollowStepsMoveWithThePlayerAndHeadForIt) {
  set(f::X, kPlayer, 0x0120);
  set(0x0FC1, kDisplay, 0x0110);
  set(f::X, kDisplay, 0x0100);
  set(f::Y, kPlayer, 0x0080);
  set(0x0FF5, kDisplay, 0x0090);
  set(f::Y, kDisplay, 0x00A0);
  near_call(kFollowX, kDisplay, {0, kDisplay, kPlayer});
  near_call(kFollowY, kDisplay, {0, kDisplay, kPlayer});
  EXPECT_EQ(m(f::X, kDisplay), 0x0110);
  EXPECT_EQ(m(0x0FC1, kDisplay), 0x0120);
  EXPECT_EQ(m(f::XSpeed, kDisplay), 0x0100);
  EXPECT_EQ(m(f::Y, kDisplay), 0x0090);
  EXPECT_EQ(m(0x0FF5, kDisplay), 0x0080);
  EXPECT_EQ(m(f::YSpeed, kDisplay), static_cast<uint16_t>(-0x10 * 16));
}

// Done when: a homing display pays out natively: within 7 pixels across
// and 0-27 pixels above the player.
TEST_F(ItemDisplayTest, HomingPaysOutOnlyCloseToAndAboveThePlayer) {
  struct Case {
    int dx, dy;
    bool pays;
  };
  const Case cases[] = {{7, 0, true}, {8, 0, false}, {-7, 10, true}, {-8, 10, false},
                        {0, 27, true}, {0, 28, false}, {3, -1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "dx " << c.dx << " dy " << c.dy);
    fresh_display(13, 8);
    set(f::X, kPlayer, 0x0200);
    set(f::Y, kPlayer, 0x0100);
    set(0x0FC1, kDisplay, 0x0200);
    set(0x0FF5, kDisplay, 0x0100);
    set(f::X, kDisplay, static_cast<uint16_t>(0x0200 + c.dx));
    set(f::Y, kDisplay, static_cast<uint16_t>(0x0100 + c.dy));
    frame(kBody, kDisplay);
    std::vector<uint16_t> want = {kAnimAdvance, kPlayerSlot, kVelocity};
    if (c.pays) {
      want.insert(want.end(), {kBanana, kSound, kDespawn});
    } else {
      want.push_back(kKeepAlive);
    }
    EXPECT_EQ(m.tags(), want);
    if (c.pays) {
      EXPECT_EQ(m.log()[4].a, 0x0021);
    }
    EXPECT_EQ(m(f::Type, kDisplay), c.pays ? 0 : 0x006E);
    EXPECT_EQ(m(f::XSpeed, kDisplay), static_cast<uint16_t>(-c.dx * 16));
    EXPECT_EQ(m(f::YSpeed, kDisplay), static_cast<uint16_t>(-c.dy * 16));
  }
}

TEST_F(ItemDisplayTest, StateZeroDoesNothing) {
  display(0, 1);
  frame(kBody, kDisplay);
  EXPECT_TRUE(m.log().empty());
  EXPECT_EQ(m(f::State, kDisplay), 0);
}

TEST_F(ItemDisplayTest, DeadlineCutsEndAsTheWholeRun) {
  struct Case {
    const char* what;
    uint16_t state, item;
    bool land, touch;
  };
  const Case cases[] = {
      {"bounce with touch", 1, 1, true, true}, {"landing in 3", 3, 1, true, false},
      {"banana collected falling", 2, 8, false, true}, {"flight", 11, 9, false, true},
      {"arc", 12, 8, false, false}, {"homing", 13, 8, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_display(c.state, c.item);
    answers(c.land, c.touch);
    cut_entry(h, m, kBody, kDisplay, kCallKindJsl, {0, 0, 0});
  }
  m = Machine{};
  display(3, 5);
  cut_entry(h, m, kResolve, kDisplay, kCallKindJsl, {0, 0, 0});
}

}  // namespace
