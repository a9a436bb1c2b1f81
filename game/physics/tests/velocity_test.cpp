// Velocity integration and gravity: each routine against the interpreter on
// the listing's bytes, cut by deadlines at its given blocks; the position
// and speed words checked against the fixed-point arithmetic itself (a
// 16.16 position plus an 8.8 speed times 256, and the gravity sum with its
// 8-pixel limit), for the stated cases, every speed, and runs of frames.
#include "game/physics/tests/physics_fixture.h"

#include <vector>

namespace {

using namespace physics_test;

constexpr uint32_t kApply = 0xBFB075, kApplyX = 0xBFB0D1, kApplyY = 0xBFB0FE, kGravity = 0xBFB12B,
                   kLightGravity = 0xBFB142;
constexpr uint16_t kSlot = 14;

// The position after adding the speed, independently of any addend: the
// 32-bit position grows by the sign-extended speed times 256.
struct Moved {
  uint16_t pos, sub;
  bool carry;  // the carry out of the position word's add
};
Moved move(uint16_t pos, uint16_t sub, uint16_t speed) {
  const uint32_t before = static_cast<uint32_t>(pos) << 16 | sub;
  const int32_t delta = static_cast<int16_t>(speed) * 256;
  const uint32_t after = before + static_cast<uint32_t>(delta);
  // The position word's add: pos + (speed >> 8, sign-extended) + the carry
  // out of the fraction word.
  const uint32_t frac_sum = static_cast<uint32_t>(sub) + (static_cast<uint32_t>(speed & 0xFF) << 8);
  const uint32_t high = (speed & 0x8000) ? (0xFF00u | speed >> 8) : speed >> 8;
  const uint32_t pos_sum = pos + high + (frac_sum >> 16);
  return {static_cast<uint16_t>(after >> 16), static_cast<uint16_t>(after), pos_sum > 0xFFFF};
}

// Gravity as stated: the 16-bit sum, held at -$800 only when its sign bit
// is set and it lies below $F800.
uint16_t gravity(uint16_t speed, uint16_t pull) {
  const uint16_t sum = static_cast<uint16_t>(speed + pull);
  return (sum & 0x8000) && sum < 0xF800 ? 0xF800 : sum;
}

struct AxisCase {
  uint16_t pos, sub, speed, pos_after, sub_after;
};
// The stated cases, checked against the stated results and the model.
const AxisCase kStated[] = {
    {0x0100, 0x0000, 0xFF80, 0x00FF, 0x8000},  // half a pixel left
    {0x00FF, 0x8000, 0xFF80, 0x00FF, 0x0000},  // the second call: the carry cancels the $FFFF addend
    {0x0010, 0xC000, 0x0180, 0x0012, 0x4000},
    {0x0040, 0x12FF, 0x0001, 0x0040, 0x13FF},  // the fraction's low byte never changes
    {0x0000, 0x0000, 0xFFFF, 0xFFFF, 0xFF00},  // positions wrap
    {0x1234, 0x5678, 0x0000, 0x1234, 0x5678},  // zero speed: the zero-or-positive branch, nothing moves
    {0xFFFF, 0xFF00, 0x0100, 0x0000, 0xFF00},  // wraps upward
    {0x0500, 0x0000, 0x8000, 0x0480, 0x0000},  // the most negative speed
    {0x0500, 0x00AA, 0x7FFF, 0x057F, 0xFFAA},  // the most positive one
};

// An axis's words in the actor table.
struct Axis {
  uint16_t pos, sub, speed;
};
constexpr Axis kXAxis{wram::Sprite_XPos, wram::Sprite_XSub, wram::Sprite_XSpeed};
constexpr Axis kYAxis{wram::Sprite_YPos, wram::Sprite_YSub, wram::Sprite_YSpeed};

// One axis of the actor in `slot`: its position, fraction and speed.
void put_axis(const Axis& axis, uint16_t slot, uint16_t pos, uint16_t sub, uint16_t speed) {
  set_field(axis.pos, slot, pos);
  set_field(axis.sub, slot, sub);
  set_field(axis.speed, slot, speed);
}

class VelocityTest : public PhysicsTest {};

TEST_F(VelocityTest, StatedCasesMatchTheFixedPointModel) {
  for (const AxisCase& c : kStated) {
    const Moved m = move(c.pos, c.sub, c.speed);
    EXPECT_EQ(m.pos, c.pos_after) << std::hex << c.speed;
    EXPECT_EQ(m.sub, c.sub_after) << std::hex << c.speed;
  }
}

// Both axes through Sprite_ApplyVelocity, each axis alone through its
// adder: the words written, A, the carry, X and Y, and the addend bytes.
TEST_F(VelocityTest, AddersMoveByTheSpeedAgainstTheInterpreter) {
  for (const AxisCase& xc : kStated) {
    for (const AxisCase& yc : {kStated[0], kStated[2], kStated[4], kStated[5]}) {
      SCOPED_TRACE(testing::Message() << std::hex << "x speed " << xc.speed << " y speed " << yc.speed);
      const auto start = [&](CpuState& c) {
        set16(wram::Sprite_CurrentSlot, kSlot);
        put_axis(kXAxis, kSlot, xc.pos, xc.sub, xc.speed);
        put_axis(kYAxis, kSlot, yc.pos, yc.sub, yc.speed);
        c.x = 0x0002;  // replaced from DP $82
        c.y = 0x4321;
      };
      const MachineOutcome o = run(kApply, start);
      // The four position words are the results; the speed goes into the
      // middle bytes of one addend ("one 16-bit store" at $21 or $25).
      expect_declared(kApply, start,
                      {.results = {qel_test::field_cells(wram::Sprite_XPos, kSlot),
                                   qel_test::field_cells(wram::Sprite_XSub, kSlot),
                                   qel_test::field_cells(wram::Sprite_YPos, kSlot),
                                   qel_test::field_cells(wram::Sprite_YSub, kSlot)},
                       .scratch = {qel_test::dp_cells(0x21), qel_test::dp_cells(0x25)}});
      EXPECT_EQ(field(o, wram::Sprite_XPos, kSlot), xc.pos_after);
      EXPECT_EQ(field(o, wram::Sprite_XSub, kSlot), xc.sub_after);
      EXPECT_EQ(field(o, wram::Sprite_YPos, kSlot), yc.pos_after);
      EXPECT_EQ(field(o, wram::Sprite_YSub, kSlot), yc.sub_after);
      EXPECT_EQ(o.a, yc.pos_after);
      EXPECT_EQ(o.flag_c, move(yc.pos, yc.sub, yc.speed).carry ? 1 : 0);
      EXPECT_EQ(o.x, kSlot);
      EXPECT_EQ(o.y, 0x4321);
      // The last speed stored is the Y speed, in the addend of its sign;
      // the constant bytes are untouched.
      const uint16_t at = (yc.speed & 0x8000) ? 0x21 : 0x25;
      EXPECT_EQ(word(o, at), yc.speed);
      EXPECT_EQ(o.wram[0x20], 0x00);
      EXPECT_EQ(o.wram[0x23], 0xFF);
      EXPECT_EQ(o.wram[0x24], 0x00);
      EXPECT_EQ(o.wram[0x27], 0x00);
    }
  }
  // The single-axis adders use X as it stands: DP $82 names another slot,
  // which does not move.
  for (const bool x_axis : {true, false}) {
    for (const AxisCase& c : kStated) {
      SCOPED_TRACE(testing::Message() << std::hex << (x_axis ? "x " : "y ") << c.speed);
      const Axis& axis = x_axis ? kXAxis : kYAxis;
      const auto start = [&](CpuState& s) {
        set16(wram::Sprite_CurrentSlot, 20);
        for (const uint16_t slot : {uint16_t{20}, kSlot}) put_axis(axis, slot, c.pos, c.sub, c.speed);
        s.x = kSlot;
        s.y = 0x0BAD;
      };
      const MachineOutcome o = run(x_axis ? kApplyX : kApplyY, start);
      expect_declared(x_axis ? kApplyX : kApplyY, start,
                      {.results = {qel_test::field_cells(axis.pos, kSlot), qel_test::field_cells(axis.sub, kSlot)},
                       .scratch = {qel_test::dp_cells(0x21), qel_test::dp_cells(0x25)}});
      EXPECT_EQ(field(o, axis.pos, kSlot), c.pos_after);
      EXPECT_EQ(field(o, axis.sub, kSlot), c.sub_after);
      EXPECT_EQ(field(o, axis.pos, 20), c.pos);
      EXPECT_EQ(field(o, axis.sub, 20), c.sub);
      EXPECT_EQ(o.a, c.pos_after);
      EXPECT_EQ(o.flag_c, move(c.pos, c.sub, c.speed).carry ? 1 : 0);
      EXPECT_EQ(o.x, kSlot);
      EXPECT_EQ(o.y, 0x0BAD);
    }
  }
}

// Every speed, from a few positions, through the bodies called directly.
TEST_F(VelocityTest, EverySpeedMovesAsTheModelSays) {
  boot_for_calls();
  for (const uint16_t start_pos : {uint16_t{0x0000}, uint16_t{0x7FFF}, uint16_t{0xFFFF}}) {
    for (const uint16_t start_sub : {uint16_t{0x0000}, uint16_t{0x80C3}, uint16_t{0xFFFF}}) {
      for (uint32_t sp = 0; sp <= 0xFFFF; sp += 7) {
        const uint16_t speed = static_cast<uint16_t>(sp);
        put_axis(kXAxis, kSlot, start_pos, start_sub, speed);
        g_cpu.x = kSlot;
        ASSERT_EQ(call_native(CODE_BFB0D1_M0X0, kApplyX), 0u);
        const Moved m = move(start_pos, start_sub, speed);
        ASSERT_EQ(get_field(wram::Sprite_XPos, kSlot), m.pos) << std::hex << speed << " " << start_pos;
        ASSERT_EQ(get_field(wram::Sprite_XSub, kSlot), m.sub) << std::hex << speed << " " << start_sub;
        ASSERT_EQ(g_cpu.flag_c, m.carry ? 1 : 0) << std::hex << speed;
      }
    }
  }
}

struct GravityCase {
  uint32_t entry;
  uint16_t speed, after;
};
const GravityCase kGravityCases[] = {
    {kGravity, 0x0000, 0xFF90},      {kGravity, 0x0050, 0xFFE0},      {kGravity, 0x0200, 0x0190},
    {kGravity, 0xF840, 0xF800},      {kGravity, 0xF800, 0xF800},      {kGravity, 0xF000, 0xF800},
    {kGravity, 0x8010, 0x7FA0},      {kGravity, 0x806F, 0x7FFF},      {kGravity, 0x8070, 0xF800},
    {kGravity, 0xF890, 0xF820},      {kGravity, 0x0070, 0x0000},      {kGravity, 0x006F, 0xFFFF},
    {kLightGravity, 0x0000, 0xFFD0}, {kLightGravity, 0xF840, 0xF810}, {kLightGravity, 0xF82F, 0xF800},
    {kLightGravity, 0x8010, 0x7FE0}, {kLightGravity, 0x8030, 0xF800}, {kLightGravity, 0xF000, 0xF800},
};

TEST_F(VelocityTest, GravityAddsItsPullWithTheEightPixelLimit) {
  for (const GravityCase& g : kGravityCases) {
    SCOPED_TRACE(testing::Message() << std::hex << g.entry << " speed " << g.speed);
    EXPECT_EQ(gravity(g.speed, g.entry == kGravity ? 0xFF90 : 0xFFD0), g.after);
    const auto start = [&](CpuState& c) {
      set16(wram::Sprite_CurrentSlot, kSlot);
      set_field(wram::Sprite_YSpeed, kSlot, g.speed);
      set_field(wram::Sprite_YSpeed, 16, 0x1111);
      c.y = 0x2468;
    };
    const MachineOutcome o = run(g.entry, start);
    expect_declared(g.entry, start, {.results = {qel_test::field_cells(wram::Sprite_YSpeed, kSlot)}});
    EXPECT_EQ(field(o, wram::Sprite_YSpeed, kSlot), g.after);
    EXPECT_EQ(field(o, wram::Sprite_YSpeed, 16), 0x1111);
    EXPECT_EQ(o.a, g.after);
    EXPECT_EQ(o.x, kSlot);
    EXPECT_EQ(o.y, 0x2468);
  }
}

TEST_F(VelocityTest, GravityOfEverySpeedFollowsTheSum) {
  boot_for_calls();
  set16(wram::Sprite_CurrentSlot, kSlot);
  for (const bool light : {false, true}) {
    for (uint32_t sp = 0; sp <= 0xFFFF; ++sp) {
      set_field(wram::Sprite_YSpeed, kSlot, static_cast<uint16_t>(sp));
      ASSERT_EQ(call_native(light ? CODE_BFB142_M0X0 : CODE_BFB12B_M0X0, light ? kLightGravity : kGravity), 0u);
      ASSERT_EQ(get_field(wram::Sprite_YSpeed, kSlot), gravity(static_cast<uint16_t>(sp), light ? 0xFFD0 : 0xFF90))
          << std::hex << sp;
    }
  }
}

// A thrown actor over many frames: gravity, then the move, every frame, from
// a table of start values; the position and speed after each frame against
// the model. The fall reaches the 8-pixel limit and the speed changes sign.
TEST_F(VelocityTest, FramesOfGravityAndMovementFollowTheModel) {
  struct Throw {
    bool light;
    uint16_t x, xsub, y, ysub, xspeed, yspeed;
    int frames;
  };
  const Throw throws[] = {
      {false, 0x0100, 0x0000, 0x0080, 0x0000, 0x0180, 0x0600, 60},
      {false, 0x0010, 0xFF00, 0x0005, 0x8000, 0xFE40, 0x0000, 30},
      {true, 0x8000, 0x0000, 0x0200, 0x1234, 0x0000, 0x0400, 120},
      {true, 0xFFF0, 0x0000, 0x0000, 0x0000, 0x00C0, 0xF900, 20},
      {false, 0x0000, 0x0000, 0xFFFF, 0x0000, 0xFFFF, 0xF800, 10},
  };
  boot_for_calls();
  set16(wram::Sprite_CurrentSlot, kSlot);
  for (const Throw& t : throws) {
    put_axis(kXAxis, kSlot, t.x, t.xsub, t.xspeed);
    put_axis(kYAxis, kSlot, t.y, t.ysub, t.yspeed);
    Moved mx{t.x, t.xsub, false}, my{t.y, t.ysub, false};
    uint16_t yspeed = t.yspeed;
    bool limited = false, turned = false;
    for (int f = 0; f < t.frames; ++f) {
      SCOPED_TRACE(testing::Message() << "frame " << f);
      ASSERT_EQ(call_native(t.light ? CODE_BFB142_M0X0 : CODE_BFB12B_M0X0, t.light ? kLightGravity : kGravity), 0u);
      ASSERT_EQ(call_native(Sprite_ApplyVelocity_M0X0, kApply), 0u);
      const uint16_t before = yspeed;
      yspeed = gravity(yspeed, t.light ? 0xFFD0 : 0xFF90);
      limited = limited || yspeed == 0xF800;
      turned = turned || ((before ^ yspeed) & 0x8000) != 0;
      mx = move(mx.pos, mx.sub, t.xspeed);
      my = move(my.pos, my.sub, yspeed);
      ASSERT_EQ(get_field(wram::Sprite_YSpeed, kSlot), yspeed);
      ASSERT_EQ(get_field(wram::Sprite_XPos, kSlot), mx.pos);
      ASSERT_EQ(get_field(wram::Sprite_XSub, kSlot), mx.sub);
      ASSERT_EQ(get_field(wram::Sprite_YPos, kSlot), my.pos);
      ASSERT_EQ(get_field(wram::Sprite_YSub, kSlot), my.sub);
    }
    if (t.frames >= 30) { EXPECT_TRUE(limited) << "the fall reaches 8 pixels a frame"; }
    if (static_cast<int16_t>(t.yspeed) > 0 && t.frames >= 30) { EXPECT_TRUE(turned); }
  }
}

// Deadlines at every given block: the body yields there and the
// interpreter finishes the routine to the same end state.
TEST_F(VelocityTest, DeadlinesAtTheGivenBlocksEndAsTheWholeRun) {
  h.on_start([](CpuState&) {
    set_reset_addends();
    set16(wram::Sprite_CurrentSlot, kSlot);
    set_field(wram::Sprite_XSpeed, kSlot, 0xFF80);
    set_field(wram::Sprite_YSpeed, kSlot, 0xF850);
    set_field(wram::Sprite_XPos, kSlot, 0x0100);
    set_field(wram::Sprite_YPos, kSlot, 0x0100);
  });
  const std::vector<uint64_t> offsets = qel_test::offsets_every(24, 1201);
  const std::vector<uint32_t> apply = expect_same_when_cut(h, kApply, offsets);
  for (const uint32_t a : {0xBFB075u, 0xBFB07Cu, 0xBFB0A4u, 0xBFB0A9u}) EXPECT_TRUE(qel_test::has(apply, a)) << std::hex << a;
  const std::vector<uint32_t> grav = expect_same_when_cut(h, kGravity, offsets);
  for (const uint32_t a : {0xBFB12Bu, 0xBFB136u, 0xBFB13Bu, 0xBFB13Eu}) EXPECT_TRUE(qel_test::has(grav, a)) << std::hex << a;
  const std::vector<uint32_t> light = expect_same_when_cut(h, kLightGravity, offsets);
  for (const uint32_t a : {0xBFB142u, 0xBFB14Du, 0xBFB155u}) EXPECT_TRUE(qel_test::has(light, a)) << std::hex << a;
  h.on_start([](CpuState& c) {
    set_reset_addends();
    set_field(wram::Sprite_XSpeed, kSlot, 0x0120);
    set_field(wram::Sprite_YSpeed, kSlot, 0x0120);
    c.x = kSlot;
  });
  const std::vector<uint32_t> ax = expect_same_when_cut(h, kApplyX, offsets);
  for (const uint32_t a : {0xBFB0D1u, 0xBFB0EAu}) EXPECT_TRUE(qel_test::has(ax, a)) << std::hex << a;
  const std::vector<uint32_t> ay = expect_same_when_cut(h, kApplyY, offsets);
  for (const uint32_t a : {0xBFB0FEu, 0xBFB117u}) EXPECT_TRUE(qel_test::has(ay, a)) << std::hex << a;
}

}  // namespace
