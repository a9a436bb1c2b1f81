// Orbit and swing around a centre: each routine against the interpreter on
// the listing's bytes (one frame, frame deadlines, and 300 frames of a
// synthetic actor through the frame driver), and the placement, the angle
// steps and the swing's reversals against the stated arithmetic: the offset
// sign(v) x ((|v| x radius) >> 8) from the sine table word v of the angle
// byte and of the angle a quarter turn on.
#include "game/movement/tests/motion_fixture.h"

namespace {

using namespace motion_test;

constexpr uint32_t kOrbit = 0xBFF62A, kOrbitSetUp = 0xBFF636, kOrbitStep = 0xBFF64D, kSwing = 0xBFF6AD,
                   kSwingSetUp = 0xBFF6B9, kSwingStep = 0xBFF6D0, kPlace = 0xBFF719, kScale = 0xBFF762;

constexpr uint16_t kRadiusWord = 0x0076;  // DP $76: the placement's radius x 256
// "Direct-page words $76 (radius times 256) and $78 (angle byte) are
// scratch of CODE_BFF719"; the scaling writes the multiplier's two factors.
const std::vector<qel_test::Cells> kPlacementScratch = {qel_test::dp_cells(0x76), qel_test::dp_cells(0x78)};
const std::vector<uint16_t> kMultiplier = {0x4202, 0x4203};

// The stated scaling of a table word by the radius.
uint16_t scaled(int16_t v, uint16_t radius) {
  const int magnitude = v < 0 ? -v : v;
  const int offset = (magnitude * radius) >> 8;
  return u16(v < 0 ? -offset : offset);
}
// The stated placement from the centre and the angle.
void place(Actor& a) {
  const int angle = a.w13e9 >> 8;
  const uint16_t radius = a.w1491 >> 8;
  a.x = u16(scaled(sine(angle), radius) + a.w1375);
  uint16_t up = scaled(sine(angle + 0x40), radius);
  if (neg(a.flags)) up = u16(-up);
  a.y = u16(up + a.w14f9);
}
void set_up(Actor& a) {
  a.w1375 = a.x;
  a.w14f9 = a.y;
  a.xspeed = a.target;
  a.phase = u16(a.phase + 1);
}
void orbit_frame(Actor& a) {
  if (a.phase == 0) set_up(a);
  a.w13e9 = u16(a.w13e9 + a.xspeed);
  place(a);
}
void swing_frame(Actor& a) {
  if (a.phase == 0) set_up(a);
  if (neg(a.target)) {
    if ((a.w14c5 & 0xFF00) >= a.w13e9) a.target = u16(-a.target);
  } else if (((a.w14c5 & 0xFF) << 8) < a.w13e9) {
    a.target = u16(-a.target);
  }
  a.xspeed = ramped(a.xspeed, a.target, a.w1491 & 0x0F);
  a.w13e9 = u16(a.w13e9 + a.xspeed);
  place(a);
}

void put_fields(const Actor& a) { put(a); }

// An actor past its set-up frame (phase 1) around the centre (x, y).
Actor set_up_around(uint16_t x, uint16_t y) {
  Actor a;
  a.phase = 1;
  a.w1375 = x;
  a.w14f9 = y;
  return a;
}

class OrbitTest : public MotionTest {
 protected:
  MachineOutcome one(uint32_t entry, const Actor& a) {
    return run(entry, [a] { put_fields(a); });
  }
  static void expect_actor(const MachineOutcome& o, const Actor& a) {
    expect_fields(o, a, {kXPos, kYPos, kXSub, kYSub, kXSpeed, kTarget, kPhase, kW13E9, kW1375, kW14F9});
  }
};

struct PlaceCase {
  uint16_t angle, radius_rate, flags;
};
// Angles around the circle (each quadrant, the table's extremes), radii up
// to 255, the mirror bit; sign and scaling of both offsets.
const PlaceCase kPlaceCases[] = {
    {0x0000, 0x2000, 0x0000}, {0x4000, 0x2000, 0x0000}, {0x8000, 0x2000, 0x0000}, {0xC000, 0x2000, 0x0000},
    {0x2080, 0x3003, 0x0000}, {0x6000, 0x4005, 0x8000}, {0xA0FF, 0xFF00, 0x0000}, {0xE010, 0x1000, 0x8000},
    {0x1100, 0x0100, 0x0000}, {0x9F00, 0x00FF, 0x8000}, {0x3300, 0x7F00, 0x7FFF},
};

// The set-up frame: the position becomes the centre, the target the angular
// speed, the phase 1, and the actor is placed at once for the start angle
// plus one step; the fractions stay.
TEST_F(OrbitTest, SetUpFramePlacesTheActorAroundItsPosition) {
  for (const PlaceCase& k : kPlaceCases) {
    SCOPED_TRACE(testing::Message() << std::hex << "angle " << k.angle << " radius " << k.radius_rate);
    Actor a;
    a.x = 0x0400;
    a.y = 0x0123;
    a.xsub = 0x5A5A;
    a.ysub = 0xA5A5;
    a.w13e9 = k.angle;
    a.target = 0x0180;
    a.w1491 = k.radius_rate;
    a.flags = k.flags;
    a.xspeed = 0x7777;
    const Actor start = a;
    const MachineOutcome o = one(kOrbit, a);
    orbit_frame(a);
    EXPECT_EQ(a.w1375, 0x0400);
    expect_actor(o, a);
    EXPECT_EQ(o.db, 0xBF);
    EXPECT_EQ(o.x, kSlot);
    EXPECT_EQ(o.y, kSlot);  // the orbit leaves Y as the dispatch gave it
    expect_from_pattern(kOrbit, start, a, kPlacementScratch, kMultiplier);
  }
}

// The offsets at the four quarter turns, told directly: right, above, left,
// below the centre by the radius x 255/256; the mirror bit turns above into
// below.
TEST_F(OrbitTest, QuarterTurnsOfTheCircle) {
  struct Case {
    uint16_t angle, flags;
    int16_t dx, dy;
  };
  const Case cases[] = {
      {0x0000, 0x0000, 0, 63},  {0x4000, 0x0000, 63, 0},   {0x8000, 0x0000, 0, -63},
      {0xC000, 0x0000, -63, 0}, {0x0000, 0x8000, 0, -63},  {0x8000, 0x8000, 0, 63},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "angle " << k.angle << " flags " << k.flags);
    Actor a = set_up_around(0x1000, 0x0800);
    a.x = 0x1000;
    a.y = 0x0800;
    a.w13e9 = k.angle;
    a.w1491 = 0x4000;  // radius 64
    a.flags = k.flags;
    const MachineOutcome o = one(kOrbitStep, a);
    EXPECT_EQ(field(o, kXPos), u16(0x1000 + k.dx));
    EXPECT_EQ(field(o, kYPos), u16(0x0800 + k.dy));
  }
}

// The orbit's angle turns by the angular speed and wraps; speed 0 keeps the
// actor still on the circle.
TEST_F(OrbitTest, OrbitStepTurnsAndWraps) {
  struct Case {
    uint16_t angle, speed;
  };
  const Case cases[] = {{0xFF80, 0x0100}, {0x0010, 0xFF00}, {0x1234, 0x0000}, {0x8000, 0x7FFF}, {0xFFFF, 0x0001}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "angle " << k.angle << " speed " << k.speed);
    Actor a = set_up_around(0x0200, 0x0300);
    a.w13e9 = k.angle;
    a.xspeed = k.speed;
    a.w1491 = 0x3000;
    const MachineOutcome o = one(kOrbit, a);
    orbit_frame(a);
    EXPECT_EQ(a.w13e9, u16(k.angle + k.speed));
    expect_actor(o, a);
  }
}

// The swing reverses its target at or below the low limit while the angle
// decreases, and only strictly above the high limit while it increases;
// the angular speed then eases toward the target by the rate selector.
TEST_F(OrbitTest, SwingReversesAtItsLimits) {
  struct Case {
    uint16_t target, angle, limits;
    bool flips;
  };
  const Case cases[] = {
      {0xFF00, 0x2000, 0x2060, true},   // at the low limit
      {0xFF00, 0x1FFF, 0x2060, true},   // below it
      {0xFF00, 0x2001, 0x2060, false},  // just above it
      {0x0100, 0x6000, 0x2060, false},  // at the high limit: not yet
      {0x0100, 0x6001, 0x2060, true},   // above it
      {0x0000, 0x6001, 0x2060, true},   // target 0 counts as increasing; negating 0 leaves 0
      {0x0100, 0xF000, 0x10F0, false},  // unsigned compares: $F000 is not above $F000
      {0xFF00, 0x8000, 0x90F0, true},   // $9000 >= $8000 unsigned
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "target " << k.target << " angle " << k.angle);
    Actor a = set_up_around(0x0500, 0x0100);
    a.target = k.target;
    a.xspeed = 0x0040;
    a.w13e9 = k.angle;
    a.w14c5 = k.limits;
    a.w1491 = 0x2002;
    const Actor start = a;
    const MachineOutcome o = one(kSwing, a);
    EXPECT_EQ(field(o, kTarget), k.flips ? u16(-k.target) : k.target);
    swing_frame(a);
    expect_actor(o, a);
    EXPECT_EQ(o.y, neg(a.xspeed) ? 0xFFFF : 0x0000);
    EXPECT_EQ(o.x, kSlot);
    EXPECT_EQ(o.db, 0xBF);
    std::vector<qel_test::Cells> scratch = kPlacementScratch;
    scratch.push_back(kEasingScratch);
    expect_from_pattern(kSwing, start, a, scratch, kMultiplier);
  }
}

// 300 frames of an orbit and of swings (several rates, the mirror bit)
// through the bodies and the interpreter alike, and every frame as stated.
TEST_F(OrbitTest, ThreeHundredFramesAsStated) {
  struct Case {
    uint32_t entry;
    uint16_t target, angle, radius_rate, limits, flags;
  };
  const Case cases[] = {
      {kOrbit, 0x0180, 0x0000, 0x3000, 0x0000, 0x0000}, {kOrbit, 0xFD40, 0x8000, 0x5000, 0x0000, 0x8000},
      {kSwing, 0x0200, 0x4000, 0x2803, 0x20A0, 0x0000}, {kSwing, 0xFE00, 0x6000, 0x4008, 0x40C0, 0x8000},
      {kSwing, 0x0300, 0x8000, 0x1000, 0x60A0, 0x0000},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "entry " << k.entry << " rate " << k.radius_rate);
    Actor a;
    a.x = 0x0300;
    a.y = 0x0200;
    a.target = k.target;
    a.w13e9 = k.angle;
    a.w1491 = k.radius_rate;
    a.w14c5 = k.limits;
    a.flags = k.flags;
    const MachineOutcome o = drive(k.entry, 9, 300, [a] { put_fields(a); });
    for (int f = 0; f < 300; ++f) {
      if (k.entry == kOrbit) {
        orbit_frame(a);
      } else {
        swing_frame(a);
      }
      expect_logged(o, f, a);
      if (HasFailure()) return;
    }
  }
}

// Frame deadlines anywhere in the entries, the set-ups, the steps, the
// placement and the scaling end as the whole call does.
TEST_F(OrbitTest, DeadlineCutsEndAsTheWholeCall) {
  Actor a;
  a.x = 0x0300;
  a.y = 0x0200;
  a.target = 0xFF40;
  a.w13e9 = 0x7F00;
  a.w1491 = 0x3004;
  a.w14c5 = 0x2080;
  a.flags = 0x8000;
  for (uint32_t entry : {kOrbit, kOrbitSetUp, kSwing, kSwingSetUp}) {
    SCOPED_TRACE(testing::Message() << std::hex << entry);
    const std::vector<uint32_t> y = cuts(entry, [a] { put_fields(a); }, 2400, 40);
    // The set-ups run on into their steps, which call the placement and
    // the scaling: cuts yield at each of those entries too.
    const bool orbit = entry == kOrbit || entry == kOrbitSetUp;
    EXPECT_TRUE(qel_test::has(y, orbit ? kOrbitStep : kSwingStep));
    EXPECT_TRUE(qel_test::has(y, kPlace));
    EXPECT_TRUE(qel_test::has(y, kScale));
  }
  a.phase = 1;
  for (uint32_t entry : {kOrbitStep, kSwingStep}) {
    SCOPED_TRACE(testing::Message() << std::hex << entry);
    cuts(entry, [a] { put_fields(a); }, 2000, 40);
  }
  // The placement and the scaling alone, with X and the N flag as their
  // callers leave them.
  h.on_start([a](CpuState& c) {
    start([a] { put_fields(a); })(c);
    c.x = kSlot;
  });
  const MachineOutcome placed = qel_test::run_both(h, kPlace);
  Actor m = a;
  place(m);
  EXPECT_EQ(field(placed, kXPos), m.x);
  EXPECT_EQ(field(placed, kYPos), m.y);
  expect_same_when_cut(h, kPlace, qel_test::offsets_every(40, 1201));

  struct ScaleCase {
    uint16_t v, radius;
  };
  for (const ScaleCase k : {ScaleCase{0x00FF, 0x4000}, ScaleCase{0xFF01, 0x4000}, ScaleCase{0x0080, 0xFF00},
                            ScaleCase{0xFF80, 0x0100}, ScaleCase{0x0000, 0x7700}}) {
    SCOPED_TRACE(testing::Message() << std::hex << "v " << k.v);
    h.on_start([k](CpuState& c) {
      set16(kRadiusWord, k.radius);
      c.a = k.v;
      c.flag_n = neg(k.v) ? 1 : 0;
      c.flag_z = k.v == 0 ? 1 : 0;
      c.db = 0xBF;
    });
    const MachineOutcome s = qel_test::run_both(h, kScale);
    EXPECT_EQ(s.a, scaled(static_cast<int16_t>(k.v), k.radius >> 8));
    expect_same_when_cut(h, kScale, {0, 16, 32, 48, 64, 96, 128});
  }
}

}  // namespace
