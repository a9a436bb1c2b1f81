// The butterfly: damped steering toward its target, facing by the sign of
// its X speed, a bob from the frame counter on top of the Y without the bob
// ($145D), and on arrival (both differences -4..+3, the bobbed Y tested) the
// resting animation $0149 and a new target 64 pixels left at Y $0210. Every
// frame is the body against the interpreter; the expected fields come from
// a model of the stated steps, written here, moved by the velocity stub's
// rule (8.8 speeds added to the 16.16 positions).
#include "game/actors/actors_velocity_b6.bodies.h"
#include "game/actors/actors_velocity_b6.image.h"
#include "game/enemies_hazards_objects/tests/level_objects_fixture.h"

namespace level_objects_test {
namespace {

constexpr uint32_t kButterfly = 0xB6C12D;
constexpr uint16_t kSlot = 0x000C, kResting = 0x0149, kFlying = 0x0148;
constexpr uint16_t kXSub = wram::Sprite_XSub, kYSub = wram::Sprite_YSub;

struct Fly {
  uint16_t x, xsub, y, ysub, base, xs, ys, tx, ty, attr, anim;
};

uint16_t asr(uint16_t v, int n) { return static_cast<uint16_t>(static_cast<int16_t>(v) >> n); }
void move(uint16_t& pos, uint16_t& sub, uint16_t speed) {
  uint32_t p = (static_cast<uint32_t>(pos) << 16 | sub) + (static_cast<uint32_t>(static_cast<int16_t>(speed)) << 8);
  pos = static_cast<uint16_t>(p >> 16);
  sub = static_cast<uint16_t>(p);
}

// One frame as stated; returns whether the butterfly arrived.
bool model(Fly& f, uint16_t frame_counter, uint16_t* dp4c = nullptr) {
  if (f.anim == kResting) return false;
  const auto corr_y = asr(static_cast<uint16_t>((static_cast<uint16_t>(f.ty - f.y) << 2) - f.ys), 6);
  if (dp4c) *dp4c = corr_y;
  f.ys = static_cast<uint16_t>(f.ys + corr_y);
  const auto corr_x = asr(static_cast<uint16_t>((static_cast<uint16_t>(f.tx - f.x) << 4) - f.xs), 5);
  f.xs = static_cast<uint16_t>(f.xs + corr_x);
  f.attr = static_cast<uint16_t>((f.attr & ~0x4000) | ((f.xs & 0x8000) ? 0x4000 : 0));
  f.y = f.base;
  move(f.x, f.xsub, f.xs);
  move(f.y, f.ysub, f.ys);
  f.base = f.y;
  uint16_t b = (frame_counter << 1) & 0x000E;
  if (b & 0x0008) b ^= 0x000F;
  f.y = static_cast<uint16_t>(f.y + b);
  if (static_cast<uint16_t>(f.x - f.tx + 4) >= 8 || static_cast<uint16_t>(f.y - f.ty + 4) >= 8) return false;
  f.anim = kResting;
  f.tx = static_cast<uint16_t>(f.tx - 0x0040);
  f.ty = 0x0210;
  f.xs = 0x0200;
  f.ys = 0xFF00;
  return true;
}

class ButterflyTest : public LevelObjectsTest {
 protected:
  void put(const Fly& f) {
    m.set_field(wram::Sprite_Type, kSlot, 0x0043);
    m.set_field(wram::Sprite_XPos, kSlot, f.x);
    m.set_field(kXSub, kSlot, f.xsub);
    m.set_field(wram::Sprite_YPos, kSlot, f.y);
    m.set_field(kYSub, kSlot, f.ysub);
    m.set_field(wram::Sprite_Var145D, kSlot, f.base);
    m.set_field(wram::Sprite_XSpeed, kSlot, f.xs);
    m.set_field(wram::Sprite_YSpeed, kSlot, f.ys);
    m.set_field(wram::Sprite_Var1375, kSlot, f.tx);
    m.set_field(wram::Sprite_Var13E9, kSlot, f.ty);
    m.set_field(wram::Sprite_OamAttr, kSlot, f.attr);
    m.set_field(wram::Sprite_Animation, kSlot, f.anim);
  }
  void expect(const Fly& f) {
    EXPECT_EQ(m.field(wram::Sprite_XPos, kSlot), f.x);
    EXPECT_EQ(m.field(kXSub, kSlot), f.xsub);
    EXPECT_EQ(m.field(wram::Sprite_YPos, kSlot), f.y);
    EXPECT_EQ(m.field(kYSub, kSlot), f.ysub);
    EXPECT_EQ(m.field(wram::Sprite_Var145D, kSlot), f.base);
    EXPECT_EQ(m.field(wram::Sprite_XSpeed, kSlot), f.xs);
    EXPECT_EQ(m.field(wram::Sprite_YSpeed, kSlot), f.ys);
    EXPECT_EQ(m.field(wram::Sprite_Var1375, kSlot), f.tx);
    EXPECT_EQ(m.field(wram::Sprite_Var13E9, kSlot), f.ty);
    EXPECT_EQ(m.field(wram::Sprite_OamAttr, kSlot), f.attr);
    EXPECT_EQ(m.field(wram::Sprite_Animation, kSlot), f.anim);
  }
  // One frame of the body and of the model from `f`; returns the model's
  // arrival and checks the call order.
  bool step(Fly& f, uint16_t frame_counter) {
    m.set(wram::FrameCounter, frame_counter);
    put(f);
    const bool was_resting = f.anim == kResting;
    uint16_t dp4c = m(wram::Scratch4C);
    const bool arrived = model(f, frame_counter, &dp4c);
    frame(kButterfly, kSlot);
    expect(f);
    EXPECT_EQ(m(wram::Scratch4C), dp4c);
    const std::vector<Call> log = m.log();
    if (was_resting) {
      EXPECT_EQ(ids(log), ids({kAnimAdvance, kKeepAlive}));
    } else if (arrived) {
      EXPECT_EQ(ids(log), ids({kVelocity, kAnimStart, kAnimAdvance, kKeepAlive}));
      if (log.size() > 1) {
        EXPECT_EQ(log[1].a, kResting);
      }
    } else {
      EXPECT_EQ(ids(log), ids({kVelocity, kAnimAdvance, kKeepAlive}));
    }
    return arrived;
  }
};

TEST_F(ButterflyTest, BobFollowsTheFrameCounter) {
  const uint16_t bobs[] = {0, 2, 4, 6, 7, 5, 3, 1, 0, 2};
  for (uint16_t fc = 0; fc < 10; ++fc) {
    SCOPED_TRACE(fc);
    Fly f{0x0100, 0, 0x0100, 0, 0x0100, 0, 0, 0x0800, 0x0100, 0, kFlying};
    patterned();
    step(f, static_cast<uint16_t>(fc + 0x0120));  // only the low bits count
    // Nothing changes but the butterfly's words the model follows and DP
    // $4C, where the Y correction is kept.
    std::vector<qel_test::Cells> flown = {qel_test::dp_cells(0x4C)};
    for (const uint16_t base : {wram::Sprite_XPos, kXSub, wram::Sprite_YPos, kYSub, wram::Sprite_Var145D,
                                wram::Sprite_XSpeed, wram::Sprite_YSpeed, wram::Sprite_Var1375, wram::Sprite_Var13E9,
                                wram::Sprite_OamAttr, wram::Sprite_Animation}) {
      flown.push_back(qel_test::field_cells(base, kSlot));
    }
    qel_test::expect_declared_changes(h, last, {.results = flown});
    EXPECT_EQ(static_cast<uint16_t>(m.field(wram::Sprite_YPos, kSlot) - m.field(wram::Sprite_Var145D, kSlot)),
              bobs[fc]);
  }
}

TEST_F(ButterflyTest, ArrivalNeedsBothDifferencesFromMinusFourToThree) {
  struct Case {
    int dx, dy;  // position - target after the frame
    bool arrives;
  };
  // Speeds equal to the spring's targets leave the corrections at 0, and
  // fractions of $8000 keep such small speeds from moving the pixel.
  const Case cases[] = {{-4, 3, true}, {4, 3, false}, {-4, 4, false}, {3, -4, true}, {-5, 0, false}, {0, -5, false},
                        {0, 0, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.dx << "," << k.dy);
    const auto x = static_cast<uint16_t>(0x0200 + k.dx), y = static_cast<uint16_t>(0x0180 + k.dy);
    Fly f{x, 0x8000, y, 0x8000, y, static_cast<uint16_t>(-k.dx * 16), static_cast<uint16_t>(-k.dy * 4), 0x0200,
          0x0180, 0x0123, kFlying};
    EXPECT_EQ(step(f, 0), k.arrives);
    EXPECT_EQ(m.field(wram::Sprite_XPos, kSlot), x);
    EXPECT_EQ(m.field(wram::Sprite_Var145D, kSlot), y);
    if (k.arrives) {
      EXPECT_EQ(m.field(wram::Sprite_Var1375, kSlot), 0x01C0);
      EXPECT_EQ(m.field(wram::Sprite_Var13E9, kSlot), 0x0210);
      EXPECT_EQ(m.field(wram::Sprite_XSpeed, kSlot), 0x0200);
      EXPECT_EQ(m.field(wram::Sprite_YSpeed, kSlot), 0xFF00);
      EXPECT_EQ(m.field(wram::Sprite_Animation, kSlot), kResting);
    }
  }
}

TEST_F(ButterflyTest, ArrivalTestsTheBobbedHeight) {
  // Hovering one pixel above its target: the bob takes it to 1 + bob, so
  // only the bobs 0, 1 and 2 (frames 0, 1 and 7) arrive.
  for (uint16_t fc = 0; fc < 8; ++fc) {
    SCOPED_TRACE(fc);
    Fly f{0x0200, 0x8000, 0x0181, 0x8000, 0x0181, 0, 0xFFFC, 0x0200, 0x0180, 0, kFlying};
    EXPECT_EQ(step(f, fc), fc == 0 || fc == 1 || fc == 7);
  }
}

TEST_F(ButterflyTest, SteeringAndFacing) {
  // At rest with its target 64 pixels right: dx = $0400, the X speed grows
  // by $0020 in the first frame.
  Fly f{0x0200, 0, 0x0180, 0, 0x0180, 0, 0, 0x0240, 0x0180, 0x3E00, kFlying};
  step(f, 0);
  EXPECT_EQ(m.field(wram::Sprite_XSpeed, kSlot), 0x0020);
  EXPECT_EQ(m.field(wram::Sprite_OamAttr, kSlot), 0x3E00);
  // Bit 14 follows the sign of the new X speed; bits 15 and 0-13 stay.
  struct Case {
    uint16_t attr, xs, tx;
    uint16_t expected_attr;
  };
  const Case cases[] = {{0x8123, 0xF000, 0x0100, 0xC123},
                        {0xC123, 0x0100, 0x0300, 0x8123},
                        {0x7FFF, 0x0000, 0x0200, 0x3FFF},
                        {0x3FFF, 0xF000, 0x0200, 0x7FFF}};
  for (const Case& k : cases) {
    SCOPED_TRACE(hex_word(k.attr));
    Fly g{0x0200, 0, 0x0180, 0, 0x0180, k.xs, 0, k.tx, 0x0300, k.attr, kFlying};
    step(g, 3);
    EXPECT_EQ(m.field(wram::Sprite_OamAttr, kSlot), k.expected_attr);
  }
  // The shifts are arithmetic: a spring term of exactly $8000 is the most
  // negative one (a compare with $8001, or a logical shift, turns it
  // positive), and $7FFF the most positive.
  struct Spring {
    uint16_t xs, tx, ys, ty;
    uint16_t expected_xs, expected_ys;
  };
  const Spring springs[] = {{0x0000, 0x0900, 0x0000, 0x2100, 0xFC00, 0xFE00},
                            {0x0001, 0x0900, 0x0001, 0x2100, 0x0400, 0x0200},
                            {0xFFF0, 0x08FF, 0xFFFC, 0x20FF, 0xFBF0, 0xFDFC}};
  for (const Spring& k : springs) {
    SCOPED_TRACE(hex_word(k.tx));
    Fly g{0x0100, 0, 0x0100, 0, 0x0100, k.xs, k.ys, k.tx, k.ty, 0x0000, kFlying};
    step(g, 0);
    EXPECT_EQ(m.field(wram::Sprite_XSpeed, kSlot), k.expected_xs);
    EXPECT_EQ(m.field(wram::Sprite_YSpeed, kSlot), k.expected_ys);
    EXPECT_EQ(m(wram::Scratch4C), static_cast<uint16_t>(k.expected_ys - k.ys));
    EXPECT_EQ(m.field(wram::Sprite_OamAttr, kSlot), (k.expected_xs & 0x8000) ? 0x4000 : 0x0000);
  }
}

TEST_F(ButterflyTest, RestingButterflyOnlyAnimatesAndIsChecked) {
  Fly f{0x0200, 0x1234, 0x0185, 0x5678, 0x0181, 0x0200, 0xFF00, 0x0100, 0x0210, 0x4123, kResting};
  step(f, 5);
  EXPECT_EQ(m.field(wram::Sprite_XPos, kSlot), 0x0200);
  EXPECT_EQ(m.field(wram::Sprite_YPos, kSlot), 0x0185);
  EXPECT_EQ(m.field(wram::Sprite_Var145D, kSlot), 0x0181);
  EXPECT_EQ(m.field(wram::Sprite_XSpeed, kSlot), 0x0200);
}

// A butterfly flies to its target, rests until its animation hands over,
// then flies off to the left and up toward its new target.
TEST_F(ButterflyTest, ButterfliesFlutterBetweenTheirTargets) {
  Fly f{0x0100, 0, 0x0100, 0, 0x0100, 0, 0, 0x0180, 0x0140, 0x0000, kFlying};
  int arrived_at = -1;
  for (int n = 0; n < 400 && arrived_at < 0; ++n) {
    SCOPED_TRACE(n);
    if (step(f, static_cast<uint16_t>(n))) arrived_at = n;
    if (HasFailure()) return;
  }
  ASSERT_GE(arrived_at, 0) << "never arrived";
  EXPECT_EQ(f.tx, 0x0140);
  EXPECT_EQ(f.ty, 0x0210);
  for (int n = 0; n < 5; ++n) step(f, static_cast<uint16_t>(n));  // resting
  f.anim = kFlying;                                                // the resting script hands over
  const uint16_t start_x = f.x, start_y = f.base;
  for (int n = 0; n < 150; ++n) {
    SCOPED_TRACE(n);
    step(f, static_cast<uint16_t>(n));
    if (HasFailure()) return;
  }
  EXPECT_GT(f.base, start_y);  // up toward Y $0210
  EXPECT_NE(f.x, start_x);
}

const qel_test::RoutineRow kVelocityRows[] = {
#include "game/actors/actors_velocity_b6.routine_rows.inc"
};

// The flight with the real velocity step over the stand-in: the 8.8 speeds
// added to the 16.16 positions through the position-add bytes DP $20-$27
// (as the boot leaves them), from the Y without the bob; the steering that
// follows the step still works on the butterfly (the step leaves X = DP
// $82). The model's fields frame by frame, to the first arrival and on.
TEST_F(ButterflyTest, FlightThroughTheRealVelocityStep) {
  qel_test::place_listings(h, {&qel_listing::actors_velocity_b6}, kVelocityRows);
  m.set(0x0020, 0x0000);
  m.set(0x0022, 0xFF00);
  m.set(0x0024, 0x0000);
  m.set(0x0026, 0x0000);
  Fly f{0x0100, 0x1234, 0x0180, 0xF000, 0x0180, 0xFE80, 0x0140, 0x0160, 0x0150, 0x0123, kFlying};
  bool arrived = false;
  for (uint16_t n = 0; n < 400 && !arrived; ++n) {
    SCOPED_TRACE(n);
    m.set(wram::FrameCounter, n);
    put(f);
    arrived = model(f, n);
    frame(kButterfly, kSlot);
    expect(f);
    EXPECT_EQ(ids(m.log()), arrived ? ids({kAnimStart, kAnimAdvance, kKeepAlive}) : ids({kAnimAdvance, kKeepAlive}));
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_TRUE(arrived);
}

TEST_F(ButterflyTest, ButterflyEndsAsTheWholeRunWhenCut) {
  put({0x0200, 0x8000, 0x0180, 0x8000, 0x0180, 0, 0, 0x0200, 0x0180, 0, kFlying});
  expect_cuts(kButterfly, kSlot,
              {0xB6C12D, 0xB6C13A, 0xB6C1A8, 0xB6C1BC, 0xB6C1D3, 0xB6C1E3, 0xB6C1EA, 0xB6C20A, 0xB6C20E});
  m.set(wram::FrameCounter, 4);  // a bob with bit 3
  expect_cuts(kButterfly, kSlot, {0xB6C1A8, 0xB6C1B9, 0xB6C1BC, 0xB6C1D3});
  put({0x0200, 0x8000, 0x0180, 0x8000, 0x0180, 0, 0, 0x0200, 0x0180, 0, kResting});
  expect_cuts(kButterfly, kSlot, {0xB6C12D, 0xB6C137, 0xB6C20A, 0xB6C20E});
}

}  // namespace
}  // namespace level_objects_test
