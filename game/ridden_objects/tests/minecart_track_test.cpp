// The minecart's track step: each run through the body and the interpreter
// on the same machine (which must agree), against a model of the stated
// steps over the fixture's terrain stub, and on the figures the text gives
// for the track hold, the speed limits, the launch, the air brake, the
// jump cut and the smoothing.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "game/ridden_objects/tests/minecart_track_fixture.h"
#include "testsupport/declared_changes.h"

namespace minecart_track {
namespace {

using namespace wram;

inline bool neg(uint16_t v) { return (v & 0x8000) != 0; }
inline uint16_t asr(uint16_t v) { return static_cast<uint16_t>((v >> 1) | (v & 0x8000)); }

// The fixture's terrain stub: gravity, the move, the floor of the column.
void terrain_model(Machine& w, uint16_t b) {
  uint16_t ys = static_cast<uint16_t>(w.f(Sprite_YSpeed, b) - 0x70);
  if (neg(ys) && ys < 0xF800) ys = 0xF800;
  w.set_field(Sprite_YSpeed, b, ys);
  const uint16_t x = static_cast<uint16_t>(w.f(Sprite_XPos, b) + static_cast<int8_t>(w.f(Sprite_XSpeed, b) >> 8));
  const uint16_t y = static_cast<uint16_t>(w.f(Sprite_YPos, b) + static_cast<int8_t>(ys >> 8));
  w.set_field(Sprite_XPos, b, x);
  w.set_field(Sprite_YPos, b, y);
  const uint16_t floor = w(kFloors + 2 * ((x >> 4) & 63));
  if (floor == kNoFloor) {
    w.set_field(Sprite_SurfaceGap, b, 0x0100);
    return;
  }
  const uint16_t d = static_cast<uint16_t>(y - floor);
  if (d == 0 || neg(d)) {
    w.set_field(Sprite_YPos, b, floor);
    w.set_field(Sprite_SurfaceGap, b, 0);
  } else {
    w.set_field(Sprite_SurfaceGap, b, d);
  }
}

// The track step as the text states it, over a terrain step.
using Terrain = std::function<void(Machine&, uint16_t)>;
void track_model(Machine& w, uint16_t b, const Terrain& terrain = terrain_model) {
  const auto f = [&](uint16_t base) { return w.f(base, b); };
  const auto set = [&](uint16_t base, uint16_t v) { w.set_field(base, b, v); };
  set(Sprite_Var0FF5, f(Sprite_YPos));
  if (neg(f(Sprite_YSpeed)) && f(Sprite_SurfaceGap) == 0) {
    if (!(f(Sprite_Animation) & 0x0080)) {
      const uint16_t xs = static_cast<uint16_t>(f(Sprite_TargetXSpeed) + f(Sprite_Var123D));
      set(Sprite_XSpeed, xs);
      const int s = f(Sprite_Var11D5);
      uint16_t v;
      if (!neg(xs)) {
        set(Sprite_Var123D, static_cast<uint16_t>(slope_speed(s)));
        v = static_cast<uint16_t>(f(Sprite_TargetXSpeed) + slope_step(s));
        if (neg(v)) v = 0;
        else if (v >= 0x0200) v = 0x0200;
      } else {
        set(Sprite_Var123D, static_cast<uint16_t>(-slope_speed(16 - s)));
        v = static_cast<uint16_t>(f(Sprite_TargetXSpeed) - slope_step(16 - s));
        if (!neg(v)) v = 0;
        else if (v < 0xFE00) v = 0xFE00;
      }
      set(Sprite_TargetXSpeed, v);
    }
    terrain(w, b);
    uint16_t a = f(Sprite_XSpeed);
    if (!neg(a)) a = static_cast<uint16_t>(-a);
    a = static_cast<uint16_t>(a - 0x0200);
    if (a < 0xF800) a = 0xF800;
    set(Sprite_YSpeed, a);
    if (f(Sprite_SurfaceGap) != 0) {
      set(Sprite_YPos, f(Sprite_Var0FF5));
      const uint16_t k = asr(f(Sprite_Var0EBD));
      const uint16_t c = (k >> 14) & 1;
      set(Sprite_YSpeed, static_cast<uint16_t>(4 * k + k + c));
      return;
    }
  } else {
    const uint16_t state = f(Sprite_State);
    if (!neg(static_cast<uint16_t>(state - 4))) {
      const uint16_t d = static_cast<uint16_t>(static_cast<int8_t>(static_cast<uint16_t>(f(Sprite_Var0EBD) << 1) >> 8));
      w.set(0x004C, d);
      const uint16_t xs = static_cast<uint16_t>(f(Sprite_TargetXSpeed) + f(Sprite_Var123D));
      set(Sprite_XSpeed, xs);
      uint16_t v;
      if (neg(xs)) {
        v = static_cast<uint16_t>(f(Sprite_TargetXSpeed) + d);
        if (!neg(v)) v = 0;
        else if (v < 0xFE00) v = 0xFE00;
      } else {
        v = static_cast<uint16_t>(f(Sprite_TargetXSpeed) - d);
        if (neg(v)) v = 0;
        else if (v >= 0x0200) v = 0x0200;
      }
      set(Sprite_TargetXSpeed, v);
      if (state == 5 && !neg(w(static_cast<uint32_t>(0x16EB + f(Sprite_Var1375))))) {
        uint16_t a = static_cast<uint16_t>(f(Sprite_YSpeed) - 0x0080);
        if (neg(a) && a < 0xF800) a = 0xF800;
        set(Sprite_YSpeed, a);
      }
    }
    terrain(w, b);
  }
  const uint16_t move = static_cast<uint16_t>(f(Sprite_YPos) - f(Sprite_Var0FF5));
  const uint16_t m = static_cast<uint16_t>(move << 8 | move >> 8);
  uint16_t t = static_cast<uint16_t>(m - f(Sprite_Var0EBD));
  t = asr(asr(asr(t)));
  set(Sprite_Var0EBD, static_cast<uint16_t>(f(Sprite_Var0EBD) + t));
}

class MinecartTrack : public MinecartFixture {
 protected:
  void SetUp() override {
    MinecartFixture::SetUp();
    build(kRealTrack);
  }
  // One step through the body and the interpreter and through the model,
  // which must leave the same work RAM; the data bank is $81 afterwards
  // (the terrain step's probe leaves it there) and X the cart.
  void step(const std::string& what = "") {
    Machine want = m;
    track_model(want, kCart);
    const MachineOutcome o = run({kTrackStep});
    EXPECT_EQ(o.db, 0x81) << what;
    EXPECT_EQ(o.x, kCart) << what;
    expect_writes(want, m, {}, what);
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagTerrain})) << what;
  }
  // A cart on a level track at height $0060, moving down onto it.
  void on_track(uint16_t target = 0, uint16_t slope = 0, uint16_t tilt = 8) {
    track(m, 0x0060);
    cart(m, 3, 0x0140, 0x0060);
    m.set_field(Sprite_TargetXSpeed, kCart, target);
    m.set_field(Sprite_Var123D, kCart, slope);
    m.set_field(Sprite_Var11D5, kCart, tilt);
    m.set_field(Sprite_Animation, kCart, tilt);
    m.set_field(Sprite_YSpeed, kCart, 0xFE00);
  }
};

// Many machines drawn at random (fixed seed) over a track with a rise, a
// dip and a hole: the body and the interpreter agree with each other and
// with the model of the stated steps.
TEST_F(MinecartTrack, StepMatchesTheStatedStepsOnDrawnMachines) {
  std::mt19937 rng(0x6A38F);
  const auto pick = [&](std::initializer_list<uint16_t> v) { return *(v.begin() + rng() % v.size()); };
  for (int n = 0; n < 300; ++n) {
    m = Machine{};
    track(m, 0x0060, {22, 23});
    column(m, 18, 0x0064);
    column(m, 19, 0x006A);
    column(m, 25, 0x005A);
    cart(m, pick({2, 3, 4, 5, 5, 11, 12, 16, 17}), static_cast<uint16_t>(0x0120 + rng() % 0x0080),
         static_cast<uint16_t>(0x0058 + rng() % 0x0018));
    m.set_field(Sprite_YSpeed, kCart, static_cast<uint16_t>(rng()));
    if (rng() % 2) m.set_field(Sprite_YSpeed, kCart, static_cast<uint16_t>(0xF800 + rng() % 0x0800));
    m.set_field(Sprite_SurfaceGap, kCart, pick({0, 0, 0, 1, 7}));
    m.set_field(Sprite_TargetXSpeed, kCart, static_cast<uint16_t>(rng() % 0x0500 - 0x0280));
    m.set_field(Sprite_Var123D, kCart, static_cast<uint16_t>(rng() % 0x0300 - 0x0180));
    m.set_field(Sprite_Var11D5, kCart, static_cast<uint16_t>(rng() % 17));
    m.set_field(Sprite_Animation, kCart, pick({0x0000, 0x0008, 0x0010, 0x0080, 0x8000, 0x8080}));
    m.set_field(Sprite_XSpeed, kCart, static_cast<uint16_t>(rng() % 0x0600 - 0x0300));
    m.set_field(Sprite_Var0EBD, kCart, pick({0x0000, 0x0123, 0xFEDC, 0x4000, 0xBFFF, 0x8000, 0x7FFF,
                                             static_cast<uint16_t>(rng())}));
    m.set_field(Sprite_Var1375, kCart, pick({0, kLead, kSecond}));
    m.set(0x16EB, static_cast<uint16_t>(rng()));
    m.set(Player_HeldButtons, static_cast<uint16_t>(rng()));
    m.set(Player_HeldButtons + 2, static_cast<uint16_t>(rng()));
    step("machine " + std::to_string(n));
    if (HasFailure()) return;
  }
}

// At rest: X speed 0, held down at -$0200 every frame, the smoothed speed
// falls by an eighth (rounded down) per frame: a positive value dies out,
// a negative one keeps a remainder of -7.
TEST_F(MinecartTrack, CartAtRestIsHeldDownAndItsSmoothedSpeedDecays) {
  for (const uint16_t start : {0x0040, 0xFFC0}) {
    SCOPED_TRACE(start);
    m = Machine{};
    on_track();
    m.set_field(Sprite_Var0EBD, kCart, start);
    for (int frame = 0; frame < 40; ++frame) {
      step();
      EXPECT_EQ(f(Sprite_XSpeed), 0);
      EXPECT_EQ(f(Sprite_YSpeed), 0xFE00);
      EXPECT_EQ(f(Sprite_YPos), 0x0060);
    }
    EXPECT_EQ(f(Sprite_Var0EBD), start == 0x0040 ? 0x0000 : 0xFFF9);
  }
  // From the pattern: the step changes the cart's motion and track words
  // and nothing else.
  m = Machine{};
  m.fill_with_pattern();
  on_track();
  m.set_field(Sprite_XSpeed, kCart, 0);
  m.set_field(Sprite_Var0EBD, kCart, 0x0040);
  Machine want = m;
  track_model(want, kCart);
  const MachineOutcome p = run({kTrackStep});
  expect_writes(want, m, {}, "from the pattern");
  qel_test::DeclaredChanges declared;
  for (const uint16_t base : {Sprite_XPos, Sprite_XSub, Sprite_YPos, Sprite_YSub, Sprite_XSpeed, Sprite_YSpeed,
                              Sprite_TargetXSpeed, Sprite_Var123D, Sprite_Var0FF5, Sprite_Var0EBD, Sprite_GroundY,
                              Sprite_SurfaceGap, Sprite_Var1209, Sprite_ContactFlags, Sprite_Var1491}) {
    declared.results.push_back(qel_test::field_cells(base, kCart));
  }
  qel_test::expect_declared_changes(h, p, declared);
}

// Track hold: -|X speed| - $0200, not below -$0800 (speeds left alone by
// bit 7 of the tilt word).
TEST_F(MinecartTrack, TrackHoldLiesBetweenTwoAndEightPixels) {
  struct Case {
    uint16_t xs, hold;
  };
  const Case cases[] = {{0x0000, 0xFE00}, {0x0300, 0xFB00}, {0xFD00, 0xFB00}, {0x0600, 0xF800},
                        {0x0700, 0xF800}, {0xF900, 0xF800}, {0x0080, 0xFD80}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xs);
    m = Machine{};
    on_track(0x0123, 0x0045);
    track(m, 0x0000);
    m.set_field(Sprite_YPos, kCart, 0x0000);
    m.set_field(Sprite_Animation, kCart, 0x0088);
    m.set_field(Sprite_XSpeed, kCart, c.xs);
    step();
    EXPECT_EQ(f(Sprite_YSpeed), c.hold);
    EXPECT_EQ(f(Sprite_TargetXSpeed), 0x0123);
    EXPECT_EQ(f(Sprite_Var123D), 0x0045);
  }
}

// The rolling speed limits are inclusive; a sum against the direction of
// travel becomes 0; the direction is the sign of rolling + old slope speed.
TEST_F(MinecartTrack, RollingSpeedLimitsAndTheDirectionOfTravel) {
  struct Case {
    const char* what;
    uint16_t target, slope, tilt, want_target, want_slope;
  };
  // Right: entry tilt; left: entry 16 - tilt, both negated.
  const Case cases[] = {
      {"right, exactly $0200", 0x0178, 0, 0, 0x0200, static_cast<uint16_t>(slope_speed(0))},
      {"right, $0201", 0x0179, 0, 0, 0x0200, static_cast<uint16_t>(slope_speed(0))},
      {"right, crossing zero", 0x0010, 0, 16, 0x0000, static_cast<uint16_t>(slope_speed(16))},
      {"left, exactly -$0200", 0xFE88, 0, 16, 0xFE00, static_cast<uint16_t>(-slope_speed(0))},
      {"left, -$0201", 0xFE87, 0, 16, 0xFE00, static_cast<uint16_t>(-slope_speed(0))},
      {"left, crossing zero", 0xFFF0, 0, 0, 0x0000, static_cast<uint16_t>(-slope_speed(16))},
      {"left by the slope speed", 0x0100, 0xFE00, 8, 0x0000, 0x0000},
      {"left by the slope speed, rolling speed turns negative", 0x0010, 0xFF00, 13,
       static_cast<uint16_t>(0x0010 - slope_step(3)), static_cast<uint16_t>(-slope_speed(3))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m = Machine{};
    on_track(c.target, c.slope, c.tilt);
    step();
    EXPECT_EQ(f(Sprite_XSpeed), static_cast<uint16_t>(c.target + c.slope));
    EXPECT_EQ(f(Sprite_TargetXSpeed), c.want_target);
    EXPECT_EQ(f(Sprite_Var123D), c.want_slope);
  }
}

// Rolling off the end of the track: back to the start height, Y speed 2.5
// times the smoothed speed (plus 1 when it is negative), no smoothing.
TEST_F(MinecartTrack, RollingOffTheTrackLaunchesTheCart) {
  struct Case {
    uint16_t smooth, launch;
  };
  const Case cases[] = {{0x0300, 0x0780}, {0x0000, 0x0000}, {0xFF00, 0xFD81}, {0x0001, 0x0000}, {0xFFFF, 0xFFFC}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.smooth);
    m = Machine{};
    on_track(0x0200, 0x0100, 8);
    track(m, 0x0060, {20, 21, 22});
    m.set_field(Sprite_XPos, kCart, 0x013E);
    m.set_field(Sprite_Var0EBD, kCart, c.smooth);
    step();
    EXPECT_EQ(f(Sprite_YPos), 0x0060);
    EXPECT_EQ(f(Sprite_YSpeed), c.launch);
    EXPECT_EQ(f(Sprite_Var0EBD), c.smooth);
    EXPECT_NE(f(Sprite_SurfaceGap), 0);
  }
}

// In the air: states below 4 keep both X speeds; from state 4 on the
// smoothed speed / 128 brakes a rising and drives a falling cart; in state
// 5 a released B takes $80 more off the Y speed (not below -$0800).
TEST_F(MinecartTrack, AirBrakeAndJumpCut) {
  struct Case {
    uint16_t state, smooth, target, held;
    uint16_t want_target, cut;
  };
  const Case cases[] = {
      {2, 0x0400, 0x0100, 0x0000, 0x0100, 0},      {3, 0xFC00, 0x0100, 0x0000, 0x0100, 0},
      {4, 0x0400, 0x0100, 0x0000, 0x00F8, 0},      {11, 0xFC00, 0x0100, 0x0000, 0x0108, 0},
      {16, 0x0400, 0xFF00, 0x0000, 0xFF08, 0},     {17, 0xFC00, 0xFF00, 0x0000, 0xFEF8, 0},
      {12, 0x0400, 0x01FE, 0x0000, 0x01F6, 0},     {12, 0xFC00, 0x01FE, 0x0000, 0x0200, 0},
      {5, 0x0400, 0x0004, 0x8000, 0x0000, 0},      {5, 0x0400, 0x0100, 0x7FFF, 0x00F8, 0x80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "state " << c.state << " smooth " << c.smooth);
    m = Machine{};
    track(m, 0x0000);
    cart(m, c.state, 0x0140, 0x0080);
    aboard(m, false);
    m.set_field(Sprite_State, kCart, c.state);
    m.set_field(Sprite_YSpeed, kCart, 0x0300);
    m.set_field(Sprite_SurfaceGap, kCart, 0x0080);
    m.set_field(Sprite_Var0EBD, kCart, c.smooth);
    m.set_field(Sprite_TargetXSpeed, kCart, c.target);
    m.set(Player_HeldButtons, c.held);
    step();
    EXPECT_EQ(f(Sprite_TargetXSpeed), c.want_target);
    EXPECT_EQ(f(Sprite_YSpeed), static_cast<uint16_t>(0x0300 - 0x70 - c.cut));
  }
}

// The smoothing measures a move of +1 pixel as $0100, -1 as -1 and -2 as
// -$0101; an eighth of the difference (rounded down) is added.
TEST_F(MinecartTrack, SmoothingMeasuresDownwardMovesShort) {
  struct Case {
    uint16_t ys, measured;
  };
  const Case cases[] = {{0x0170, 0x0100}, {0x0070, 0x0000}, {0x0000, 0xFFFF}, {0xFF00, 0xFEFF}, {0x0370, 0x0300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ys);
    m = Machine{};
    track(m, 0x0000);
    cart(m, 2, 0x0140, 0x0080);
    m.set_field(Sprite_YSpeed, kCart, c.ys);
    m.set_field(Sprite_SurfaceGap, kCart, 0x0080);
    step();
    const int16_t eighth = static_cast<int16_t>(std::floor(static_cast<int16_t>(c.measured) / 8.0));
    EXPECT_EQ(f(Sprite_Var0EBD), static_cast<uint16_t>(eighth));
  }
}

// Done when: the cart follows the track with its slope speeds, track hold
// and launches natively. A ride over a rise, a dip and a hole: frame by
// frame through the bodies and the interpreter and the model; the target
// tilt follows the slope of the columns under the cart as the tilt step
// would keep it.
TEST_F(MinecartTrack, CartFollowsTheTrackWithSlopeSpeedsHoldAndLaunchesNatively) {
  track(m, 0x0040, {30});
  const uint16_t rise[] = {0x0044, 0x004A, 0x0050, 0x0054};
  for (int i = 0; i < 4; ++i) column(m, 22 + i, rise[i]);
  column(m, 26, 0x0054);
  column(m, 27, 0x0054);
  column(m, 28, 0x0054);
  column(m, 29, 0x0054);
  for (int c = 31; c < 64; ++c) column(m, c, 0x0030);
  cart(m, 3, 0x0140, 0x0040);
  m.set_field(Sprite_YSpeed, kCart, 0xFE00);
  m.set_field(Sprite_TargetXSpeed, kCart, 0x0100);
  bool launched = false, landed_after = false;
  for (int frame = 0; frame < 240 && !landed_after; ++frame) {
    const uint16_t x = f(Sprite_XPos);
    const int col = (x >> 4) & 63;
    const int rise_ahead = static_cast<int16_t>(m(kFloors + 2 * ((col + 1) & 63)) - m(kFloors + 2 * col));
    const uint16_t tilt = static_cast<uint16_t>(rise_ahead > 0x20 || rise_ahead < -0x20 ? 8 : std::clamp(8 - rise_ahead / 2, 0, 16));
    m.set_field(Sprite_Var11D5, kCart, tilt);
    const bool on = f(Sprite_SurfaceGap) == 0 && neg(f(Sprite_YSpeed));
    step("frame " + std::to_string(frame));
    if (HasFailure()) return;
    if (on && f(Sprite_SurfaceGap) != 0) launched = true;
    if (launched && ((f(Sprite_XPos) >> 4) & 63) >= 31 && f(Sprite_SurfaceGap) == 0) landed_after = true;
  }
  EXPECT_TRUE(launched);
  EXPECT_TRUE(landed_after);
}

TEST_F(MinecartTrack, DeadlineCutsEndAsTheWholeRun) {
  on_track(0x0100);
  cut_entry(h, m, {kTrackStep});
  m = Machine{};
  track(m, 0x0000);
  cart(m, 5, 0x0140, 0x0080);
  m.set_field(Sprite_YSpeed, kCart, 0x0300);
  m.set_field(Sprite_SurfaceGap, kCart, 0x0080);
  m.set_field(Sprite_Var0EBD, kCart, 0x0400);
  cut_entry(h, m, {kTrackStep});
}


namespace tc = terrain_collision_test;

// The terrain step ($BF:FB46) as the physics text states it, over the
// physics tests' level and their model of the collision: gravity, the
// contact word aged, the collision with both X speeds kept through it, and
// the surface attribute 16 pixels ahead in the direction of the X speed
// kept in $1491.
void real_terrain_model(const tc::Level& l, Machine& w, uint16_t b) {
  tc::Actor a;
  a.x = w.f(Sprite_XPos, b);
  a.xsub = w.f(Sprite_XSub, b);
  a.y = w.f(Sprite_YPos, b);
  a.ysub = w.f(Sprite_YSub, b);
  a.xspeed = w.f(Sprite_XSpeed, b);
  a.target = w.f(Sprite_TargetXSpeed, b);
  a.ground = w.f(Sprite_GroundY, b);
  a.gap = w.f(Sprite_SurfaceGap, b);
  a.attr = w.f(Sprite_Var1209, b);
  const uint16_t sum = static_cast<uint16_t>(w.f(Sprite_YSpeed, b) + 0xFF90);
  a.yspeed = neg(sum) && sum < 0xF800 ? 0xF800 : sum;
  a.flags = tc::age(w.f(Sprite_ContactFlags, b));
  tc::model_collision_b(l, a, kStepLimit);
  a.xspeed = w.f(Sprite_XSpeed, b);
  a.target = w.f(Sprite_TargetXSpeed, b);
  const uint16_t look = static_cast<uint16_t>(a.x + (neg(a.xspeed) ? 0xFFF0 : 0x0010));
  w.set_field(Sprite_Var1491, b, tc::probe(l, look, a.y).attr);
  const std::pair<uint16_t, uint16_t> fields[] = {
      {Sprite_XPos, a.x},          {Sprite_XSub, a.xsub},         {Sprite_YPos, a.y},
      {Sprite_YSub, a.ysub},       {Sprite_YSpeed, a.yspeed},     {Sprite_GroundY, a.ground},
      {Sprite_SurfaceGap, a.gap},  {Sprite_Var1209, a.attr},      {Sprite_ContactFlags, a.flags}};
  for (const auto& [base, v] : fields) w.set_field(base, b, v);
}

// The track step with the real terrain step under it. Each frame is
// checked against the track model over the model of the terrain step, on
// the cart's fields both steps write.
class MinecartTrackOnTheRealTerrain : public MinecartFixture {
 protected:
  tc::Level level = tc::flat(0x0060, 0x0081);

  void SetUp() override {
    MinecartFixture::SetUp();
    build(kRealTrack);
    place_real_terrain_step(h);
  }
  void use(const tc::Level& l) {
    level = l;
    place_terrain_level(h, level);
  }
  // A cart on the floor of the column under it, as the text's starting
  // words (the reset addends, the slope limit) have them.
  void on_floor(uint16_t x, uint16_t target) {
    cart(m, 3, x, level[(x >> 4) & 31].floor);
    m.set_field(Sprite_TargetXSpeed, kCart, target);
    m.set_field(Sprite_YSpeed, kCart, 0xFE00);
    m.set_field(Sprite_ContactFlags, kCart, 0x0001);
    terrain_start_words(m);
  }
  // One step through the body and the interpreter and through the models.
  // The terrain step's probe leaves the data bank at $81, and the track
  // step does not set it again.
  void step(const std::string& what) {
    Machine want = m;
    track_model(want, kCart, [this](Machine& w, uint16_t b) { real_terrain_model(level, w, b); });
    const MachineOutcome o = run({kTrackStep});
    EXPECT_EQ(o.db, 0x81) << what;
    EXPECT_EQ(o.x, kCart) << what;
    for (const uint16_t base : {Sprite_XPos, Sprite_XSub, Sprite_YPos, Sprite_YSub, Sprite_XSpeed, Sprite_YSpeed,
                                Sprite_TargetXSpeed, Sprite_Var123D, Sprite_Var0FF5, Sprite_Var0EBD, Sprite_GroundY,
                                Sprite_SurfaceGap, Sprite_Var1209, Sprite_ContactFlags, Sprite_Var1491}) {
      EXPECT_EQ(f(base), want.f(base, kCart)) << what << " field $" << qel_test::hex_word(base);
    }
    EXPECT_TRUE(m.tags().empty()) << what;
  }
};

// A ride over a climb, a drop the hold cannot follow and a lower track,
// frame by frame: the cart climbs the 4-pixel rise, is launched off the
// drop with its smoothed speed and lands on the lower track.
TEST_F(MinecartTrackOnTheRealTerrain, CartClimbsIsLaunchedAndLandsThroughTheRealTerrainStep) {
  tc::Level l = tc::flat(0x0060, 0x0081);
  for (int c = 20; c < 22; ++c) l[c].floor = 0x0064;
  for (int c = 22; c < 32; ++c) l[c].floor = 0x0048;
  use(l);
  on_floor(0x0120, 0x0100);
  bool climbed = false, launched = false, landed = false;
  for (int frame = 0; frame < 120 && !landed; ++frame) {
    const bool on = f(Sprite_SurfaceGap) == 0 && neg(f(Sprite_YSpeed));
    step("frame " + std::to_string(frame));
    if (HasFailure()) return;
    if (f(Sprite_YPos) == 0x0064) climbed = true;
    if (on && f(Sprite_SurfaceGap) != 0) launched = true;
    if (launched && f(Sprite_SurfaceGap) == 0 && f(Sprite_YPos) == 0x0048) landed = true;
  }
  EXPECT_TRUE(climbed);
  EXPECT_TRUE(launched);
  EXPECT_TRUE(landed);
}

// Against a wall (a rise of more than 8 pixels) the collision puts the
// cart back and stops it, but the terrain step hands both X speeds back:
// the track hold still pulls it down by |X speed| + 2 pixels, and the next
// frame's slope step starts from the kept speeds. In the air (state 5, B
// released) the jump cut and gravity meet the real collision's landing.
TEST_F(MinecartTrackOnTheRealTerrain, WallKeepsTheSpeedsAndTheHoldFollowsThem) {
  tc::Level l = tc::flat(0x0060, 0x0081);
  for (int c = 21; c < 32; ++c) l[c].floor = 0x0070;
  use(l);
  for (const uint16_t target : {0x0180, 0x0300}) {
    SCOPED_TRACE(target);
    m = Machine{};
    on_floor(0x014F, target);
    step("into the wall");
    EXPECT_EQ(f(Sprite_XPos), 0x014F);
    EXPECT_EQ(f(Sprite_XSub), 0);
    EXPECT_EQ(f(Sprite_ContactFlags) & 0x0002, 0x0002);
    EXPECT_EQ(f(Sprite_XSpeed), target);
    EXPECT_EQ(f(Sprite_YSpeed), static_cast<uint16_t>(-target - 0x0200));
  }
}

}  // namespace
}  // namespace minecart_track
