// The Inklet: the hit test first (a hit knocks it out before any easing
// or motion), then the X speed eased toward its target and, by state, the
// Y speed eased toward field $0F8D (0), the sinking pull with its limit
// (1) or the knocked-out frame (any other). The speed ramps and the
// velocity step are the real ones, so easing and motion run natively too.
// Bodies against the interpreter, whole and cut by frame deadlines, and
// the stated effects worked out here.
#include "game/lives_and_assorted/lives_and_assorted_inklet.bodies.h"
#include "game/lives_and_assorted/lives_and_assorted_inklet.image.h"
#include "game/lives_and_assorted/tests/water_enemies_fixture.h"
#include "game/tests/speed_ramp.h"

namespace {

using namespace water_enemies;

const qel_test::RoutineRow kRows[] = {
#include "game/lives_and_assorted/lives_and_assorted_inklet.routine_rows.inc"
};

constexpr uint32_t kBody = 0xB6A9AB;
constexpr uint16_t kInklet = 0x12;

// The Inklet's speeds ease at rate 2: a thirty-second of the difference
// toward the target, the target itself once that share is 0.
constexpr int kEaseRate = 2;

uint16_t sunk(uint16_t speed) {
  const uint16_t s = static_cast<uint16_t>(speed - 0x16);
  return (s & 0x8000) && s < 0xFE80 ? 0xFE80 : s;
}

class InkletTest : public Rig {
 protected:
  void SetUp() override { load(qel_listing::lives_and_assorted_inklet, kRows); }
  void inklet(uint16_t state, uint16_t xs, uint16_t txs, uint16_t ys, uint16_t tys) {
    actor(kInklet, 0x56, 0x0500, 0x0300);
    m.set_field(wram::Sprite_State, kInklet, state);
    m.set_field(wram::Sprite_XSpeed, kInklet, xs);
    m.set_field(wram::Sprite_TargetXSpeed, kInklet, txs);
    m.set_field(wram::Sprite_YSpeed, kInklet, ys);
    m.set_field(wram::Sprite_TargetYSpeed, kInklet, tys);
    m.set_field(wram::Sprite_Var11A1, kInklet, 0x0021);
  }
  uint32_t pos(uint16_t base, uint16_t sub) const { return uint32_t{m.f(base, kInklet)} << 16 | m.f(sub, kInklet); }
};

// Done when: the Inklet eases its speeds and hurts on touch (natively).
TEST_F(InkletTest, EasesBothSpeedsInStateZeroMovesAndHurtsOnTouch) {
  struct Case {
    uint16_t xs, txs, ys, tys, event;
    bool touching;
  };
  const Case cases[] = {{0x0000, 0x0400, 0x0100, 0xFE00, 0, true},      {0x0300, 0xFD00, 0xFF00, 0x0200, 0x0002, false},
                        {0x0010, 0x0020, 0x0000, 0x0000, 0, true},      {0x8000, 0x7FFF, 0x0123, 0x0120, 0x0040, false},
                        {0xFFE0, 0xFFC1, 0x0400, 0x0400, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.xs << " -> " << c.txs << ", " << c.ys << " -> " << c.tys);
    fresh();
    inklet(0, c.xs, c.txs, c.ys, c.tys);
    m.set_field(wram::Sprite_HitEvent, kInklet, c.event);
    m.set(kTouching, c.touching ? 1 : 0);
    uint32_t x = pos(wram::Sprite_XPos, wram::Sprite_XSub), y = pos(wram::Sprite_YPos, wram::Sprite_YSub);
    call(kBody, kInklet);
    const uint16_t xs = qel_test::ramped(c.xs, c.txs, kEaseRate), ys = qel_test::ramped(c.ys, c.tys, kEaseRate);
    EXPECT_EQ(m.f(wram::Sprite_XSpeed, kInklet), xs);
    EXPECT_EQ(m.f(wram::Sprite_YSpeed, kInklet), ys);
    x = qel_test::moved(x, xs);
    y = qel_test::moved(y, ys);
    EXPECT_EQ(pos(wram::Sprite_XPos, wram::Sprite_XSub), x);
    EXPECT_EQ(pos(wram::Sprite_YPos, wram::Sprite_YSub), y);
    const std::vector<LoggedCall> log = m.log();
    ASSERT_EQ(tags_of(log), (std::vector<uint16_t>{kTagHitTest, kTagTouch, kTagAnimAdvance, kTagKeepAlive}));
    EXPECT_EQ(log[1].y, 0x0500);  // touched before the move
    EXPECT_EQ(m.f(wram::Sprite_HitEvent, kPlayer), c.touching ? 1 : 0);
    EXPECT_EQ(m.f(wram::Sprite_HitEvent, kInklet), 0);
    EXPECT_EQ(m.f(wram::Sprite_State, kInklet), 0);
    // From the pattern: only the eased speeds, the move, the consumed event,
    // the touch test's hit on the player, and the velocity step's
    // position-add bytes DP $20-$27.
    fresh(true);
    inklet(0, c.xs, c.txs, c.ys, c.tys);
    for (const uint16_t f : {wram::Sprite_XSub, wram::Sprite_YSub}) m.set_field(f, kInklet, 0);
    m.set_field(wram::Sprite_HitEvent, kInklet, c.event);
    m.set_field(wram::Sprite_HitEvent, kPlayer, 0);
    m.set(kTouching, c.touching ? 1 : 0);
    const MachineOutcome o = call(kBody, kInklet);
    qel_test::DeclaredChanges d{.results = {qel_test::field_cells(wram::Sprite_HitEvent, kPlayer)},
                                .scratch = {qel_test::dp_cells(0x20, 8)}};
    for (const uint16_t f : {wram::Sprite_XSpeed, wram::Sprite_YSpeed, wram::Sprite_XPos, wram::Sprite_XSub,
                             wram::Sprite_YPos, wram::Sprite_YSub, wram::Sprite_HitEvent}) {
      d.results.push_back(qel_test::field_cells(f, kInklet));
    }
    qel_test::expect_declared_changes(h, o, d);
  }
}

TEST_F(InkletTest, SinksByTheLightPullDownToItsLimit) {
  for (const uint16_t start : {0x0030, 0x0000, 0xFE95, 0xFE80, 0xF000, 0x8000}) {
    SCOPED_TRACE(testing::Message() << std::hex << "Y speed " << start);
    fresh();
    inklet(1, 0x0100, 0x0100, start, 0x0500);
    uint16_t ys = start;
    for (int frame = 0; frame < (start == 0x0030 || start == 0x0000 ? 24 : 2); ++frame) {
      call(kBody, kInklet);
      ys = sunk(ys);
      ASSERT_EQ(m.f(wram::Sprite_YSpeed, kInklet), ys) << "frame " << frame;
      EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagHitTest, kTagTouch, kTagAnimAdvance, kTagKeepAlive}));
    }
    // The lowest speed wraps to a positive one, which is stored unchanged.
    EXPECT_EQ(m.f(wram::Sprite_YSpeed, kInklet), start == 0x8000 ? 0x7FD4 : 0xFE80);
    EXPECT_EQ(m.f(wram::Sprite_TargetYSpeed, kInklet), 0x0500);  // not eased toward in this state
  }
}

// Done when: the Inklet is knocked out by a hit (natively).
TEST_F(InkletTest, HitKnocksItOutBeforeAnyEasingOrMotion) {
  for (const uint16_t state : {0, 1, 2}) {
    for (const uint16_t event : {0x0001, 0x0020}) {
      SCOPED_TRACE(testing::Message() << "state " << state << " event " << event);
      fresh();
      inklet(state, 0x0000, 0x0400, 0x0100, 0xFE00);
      m.set_field(wram::Sprite_HitEvent, kInklet, event);
      m.set(kTouching, 1);
      call(kBody, kInklet);
      const std::vector<LoggedCall> log = m.log();
      ASSERT_EQ(tags_of(log), (std::vector<uint16_t>{kTagHitTest, kTagAnimStart}));
      EXPECT_EQ(log[1].a, 0x016E);
      EXPECT_EQ(m.f(wram::Sprite_State, kInklet), 2);
      EXPECT_EQ(m.f(wram::Sprite_Var11A1, kInklet), 0);
      EXPECT_EQ(m.f(wram::Sprite_YSpeed, kInklet), 0x0600);
      EXPECT_EQ(m.f(wram::Sprite_CurrentOamZ, kInklet), 0x00F4);
      EXPECT_EQ(m.f(wram::Sprite_XSpeed, kInklet), 0x0000);
      EXPECT_EQ(m.f(wram::Sprite_XPos, kInklet), 0x0500);
      EXPECT_EQ(m.f(wram::Sprite_YPos, kInklet), 0x0300);
      EXPECT_EQ(m.f(wram::Sprite_HitEvent, kPlayer), 0);
    }
  }
}

TEST_F(InkletTest, KnockedOutFrameEasesXRunsRoutine64AndIsFreedOutside) {
  for (const uint16_t state : {2, 7}) {
    for (const bool outside : {false, true}) {
      SCOPED_TRACE(testing::Message() << "state " << state << " outside " << outside);
      fresh();
      inklet(state, 0x0000, 0x0400, 0x0600, 0x0000);
      m.set(kTouching, 1);
      m.set(kOutside, outside ? 1 : 0);
      call(kBody, kInklet);
      const std::vector<LoggedCall> log = m.log();
      ASSERT_EQ(tags_of(log), (std::vector<uint16_t>{kTagHitTest, kTagMove, kTagAnimAdvance, kTagOffscreenFree}));
      EXPECT_EQ(log[1].a, 0x0064);
      EXPECT_EQ(m.f(wram::Sprite_XSpeed, kInklet), qel_test::ramped(0, 0x0400, kEaseRate));
      EXPECT_EQ(m.f(wram::Sprite_YSpeed, kInklet), 0x0600);
      EXPECT_EQ(m.f(wram::Sprite_XPos, kInklet), 0x0500);  // moved only by the movement routine
      EXPECT_EQ(m.f(wram::Sprite_HitEvent, kPlayer), 0);
      EXPECT_EQ(m.f(wram::Sprite_Type, kInklet), outside ? 0 : 0x56);
    }
  }
}

TEST_F(InkletTest, DeadlineCutsEndAsTheWholeRun) {
  inklet(0, 0x0000, 0x0400, 0x0100, 0xFE00);
  m.set(kTouching, 1);
  const std::vector<uint32_t> yields = cut(kBody, kInklet);
  EXPECT_NE(std::find(yields.begin(), yields.end(), kBody), yields.end());
  inklet(1, 0x0000, 0x0400, 0xFE90, 0);
  cut(kBody, kInklet);
  inklet(2, 0x0000, 0x0400, 0x0600, 0);
  cut(kBody, kInklet);
  inklet(0, 0x0000, 0x0400, 0x0100, 0xFE00);
  m.set_field(wram::Sprite_HitEvent, kInklet, 1);
  cut(kBody, kInklet);
}

}  // namespace
