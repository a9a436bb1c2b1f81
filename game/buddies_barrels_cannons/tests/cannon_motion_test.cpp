// The barrel cannon's motion along its axis and its turning toward the
// firing or the rest angle: through the bodies as in the interpreter, whole
// and cut by frame deadlines, and frame by frame against a model of the
// stated steps (with the stubs' velocity and easing arithmetic).
#include "game/buddies_barrels_cannons/tests/cannon_motion_fixture.h"
#include "game/tests/real_physics.h"
#include "testsupport/declared_changes.h"

#include <functional>
#include <utility>

namespace {

using namespace cannon_motion_test;

struct Cannon {
  uint16_t flags, center, range, tx, ty, xs, ys, x, y;
  bool operator==(const Cannon&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Cannon& c) {
  return os << std::hex << "{flags " << c.flags << " x " << c.x << " y " << c.y << " xs " << c.xs << " ys " << c.ys
            << " tx " << c.tx << " ty " << c.ty << "}" << std::dec;
}

bool neg(uint16_t v) { return v & 0x8000; }

// The stubs' velocity: the whole pixels of each speed on the position.
void whole_pixel_velocity(Cannon& c) {
  c.x = static_cast<uint16_t>(c.x + whole_pixels(c.xs));
  c.y = static_cast<uint16_t>(c.y + whole_pixels(c.ys));
}
using Velocity = std::function<void(Cannon&)>;

// One motion step as stated: the end the target speed points to, the snap
// and reversal, the coupling, the velocity, the easing.
void model_step(Cannon& c, const Velocity& velocity = whole_pixel_velocity) {
  const uint16_t m = c.flags & 0x0048;
  if (m != 0x0040 && m != 0x0048) return;
  const bool vertical = m == 0x0048;
  uint16_t& pos = vertical ? c.y : c.x;
  uint16_t& target = vertical ? c.ty : c.tx;
  if (neg(target)) {
    const uint16_t bound = static_cast<uint16_t>(c.center - (c.range >> 8));
    if (neg(static_cast<uint16_t>(pos - bound))) {
      pos = bound;
      target = static_cast<uint16_t>(-target);
    }
  } else {
    const uint16_t bound = static_cast<uint16_t>((c.range & 0xFF) + c.center);
    if (neg(static_cast<uint16_t>(bound - pos))) {
      pos = bound;
      target = static_cast<uint16_t>(-target);
    }
  }
  if (c.flags & 0x0010) {
    if (vertical) {
      c.xs = c.ys;
    } else {
      c.ys = static_cast<uint16_t>(-c.xs);
    }
  }
  velocity(c);
  if (vertical) {
    c.ys = qel_test::ramped(c.ys, c.ty, kEaseRate);
  } else {
    c.xs = qel_test::ramped(c.xs, c.tx, kEaseRate);
  }
}

// One turning step as stated, toward the target byte.
std::pair<uint16_t, bool> model_turn(uint16_t angle, uint16_t step, uint8_t target_byte) {
  const uint16_t t = static_cast<uint16_t>(target_byte << 8);
  if (neg(static_cast<uint16_t>(angle - t - 1))) {
    const uint16_t a = static_cast<uint16_t>(angle + step);
    return neg(static_cast<uint16_t>(a - t)) ? std::pair{a, false} : std::pair{t, true};
  }
  const uint16_t a = static_cast<uint16_t>(angle - step);
  return !neg(static_cast<uint16_t>(a - t)) ? std::pair{a, false} : std::pair{t, true};
}

class CannonMotion : public CannonRig {
 protected:
  void put(const Cannon& c) {
    set(wram::Sprite_Type, 0x0038);
    set(wram::Sprite_Var145D, c.flags);
    set(wram::Sprite_Var1375, c.center);
    set(wram::Sprite_Var13E9, c.range);
    set(wram::Sprite_TargetXSpeed, c.tx);
    set(wram::Sprite_Var0F8D, c.ty);
    set(wram::Sprite_XSpeed, c.xs);
    set(wram::Sprite_YSpeed, c.ys);
    set(wram::Sprite_XPos, c.x);
    set(wram::Sprite_YPos, c.y);
  }
  Cannon read() const {
    return {f(wram::Sprite_Var145D), f(wram::Sprite_Var1375), f(wram::Sprite_Var13E9), f(wram::Sprite_TargetXSpeed),
            f(wram::Sprite_Var0F8D),  f(wram::Sprite_XSpeed),   f(wram::Sprite_YSpeed),   f(wram::Sprite_XPos),
            f(wram::Sprite_YPos)};
  }
  // One motion call as the states make it; returns Y on the way out.
  uint16_t move() { return call(kMotion, {.x = 0x0016, .y = 0x0016}).y; }
  // Frames of motion against the model (with `also` checked after each);
  // returns the number of reversals.
  int follow(Cannon c, int frames, const Velocity& velocity = whole_pixel_velocity,
             const std::function<void()>& also = [] {}) {
    put(c);
    int reversals = 0;
    for (int i = 0; i < frames; ++i) {
      SCOPED_TRACE(testing::Message() << "frame " << i);
      const uint16_t before = c.flags & 0x0008 ? c.ty : c.tx;
      model_step(c, velocity);
      EXPECT_EQ(move(), kCannon);
      EXPECT_EQ(read(), c);
      also();
      if ((c.flags & 0x0008 ? c.ty : c.tx) != before) ++reversals;
      if (read() != c) break;
    }
    return reversals;
  }
  // A turning call through one of the entries (Y = the cannon, as after the
  // motion); returns the carry.
  bool turn(uint32_t entry) {
    const MachineOutcome o = call(entry, {.x = 0x0016, .y = kCannon});
    EXPECT_EQ(o.x, kCannon);
    return o.flag_c;
  }
  bool step_once(uint16_t target_word) {
    const MachineOutcome o = call(kTurnStep, {.a = target_word, .y = kCannon});
    EXPECT_EQ(m(0x0076), target_word & 0xFF00);
    return o.flag_c;
  }
};

// Without bit 6 (mask $0048 = $0000 or $0008) nothing moves, whatever the
// speeds; Y is the cannon all the same.
TEST_F(CannonMotion, CannonWithoutBit6StaysPut) {
  for (const uint16_t flags : {0x0000, 0x0008, 0x0018, 0xFFB7}) {
    SCOPED_TRACE(testing::Message() << std::hex << flags);
    const Cannon c{flags, 0x0100, 0x0000, 0x0300, 0xFD00, 0x0200, 0x0400, 0x0050, 0x0060};
    put(c);
    EXPECT_EQ(move(), kCannon);
    EXPECT_EQ(read(), c);
    EXPECT_TRUE(tags().empty());
  }
}

// Both axes, straight and diagonal, with and without a range, frame by
// frame against the model: the cannon goes to and fro.
TEST_F(CannonMotion, MovingCannonsFollowTheStatedSteps) {
  struct Case {
    const char* what;
    Cannon c;
  };
  const Case cases[] = {
      {"horizontal", {0x0040, 0x0200, 0x3020, 0x0300, 0x5555, 0x0300, 0x0000, 0x0200, 0x0080}},
      {"horizontal leftward", {0x0041, 0x0200, 0x1008, 0xFD00, 0x0000, 0x0000, 0x0000, 0x01F8, 0x0080}},
      {"horizontal diagonal", {0x0050, 0x0200, 0x1010, 0x0380, 0x0000, 0x0380, 0x0000, 0x0200, 0x0300}},
      {"vertical", {0x0048, 0x0100, 0x0818, 0x4444, 0xFD00, 0x0000, 0xFD00, 0x0200, 0x0100}},
      {"vertical diagonal", {0x0058, 0x0100, 0x1010, 0x0000, 0x0300, 0x0000, 0x0300, 0x0200, 0x0108}},
      {"no range", {0x0040, 0x0400, 0x0000, 0x0300, 0x0000, 0x0300, 0x0000, 0x0400, 0x0000}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    m = Machine{};
    EXPECT_GE(follow(k.c, 100), 2);
  }
}

// The motion with the real velocity step $BF:B075 and the real easings
// $BF:B21F/$BF:B1E5 at rate 2 in place of the stubs: positions are 16.16,
// the speed's low byte going onto the high byte of the fraction word and
// its high byte, signed, with the carry onto the position (the addends in
// DP $20-$27 with the outer bytes the reset code leaves), so a cannon
// easing toward $0180 creeps by fractions where the stubs' whole pixels
// would not move it. The real calls leave X on the easing's rate, not on
// the cannon; Y is the cannon all the same.
TEST_F(CannonMotion, MotionThroughTheRealVelocityAndEasing) {
  qel_test::place_real_physics_steps(h);
  struct Case {
    const char* what;
    Cannon c;
  };
  const Case cases[] = {
      {"horizontal diagonal", {0x0050, 0x0200, 0x0810, 0x0180, 0x0000, 0x0000, 0x0000, 0x0200, 0x0300}},
      {"vertical diagonal, leftward start", {0x0058, 0x0100, 0x1008, 0x0000, 0xFE80, 0x0000, 0x0040, 0x0200, 0x0108}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    m = Machine{};
    qel_test::put_velocity_addends(m);
    set(wram::Sprite_XSub, 0x00AB);
    set(wram::Sprite_YSub, 0x00CD);
    uint16_t xf = 0x00AB, yf = 0x00CD;
    const Velocity velocity = [&](Cannon& c) {
      qel_test::add_velocity(c.x, xf, c.xs);
      qel_test::add_velocity(c.y, yf, c.ys);
    };
    EXPECT_GE(follow(k.c, 120, velocity, [&] {
      EXPECT_EQ(f(wram::Sprite_XSub), xf);
      EXPECT_EQ(f(wram::Sprite_YSub), yf);
    }), 2);
    EXPECT_EQ(xf & 0x00FF, 0x00AB) << "the fraction's low byte never changes";
    EXPECT_EQ(call(kMotion, {.x = 0x0016, .y = 0x0016}).x, 0x0004) << "X left on the rate x 2";
  }
}

// A cannon beyond its lower bound whose target speed points away from it is
// not snapped: only the upper bound is tested.
TEST_F(CannonMotion, OnlyTheEndTheTargetSpeedPointsToIsTested) {
  put({0x0040, 0x0200, 0x1010, 0x0100, 0, 0x0100, 0, 0x0100, 0});
  move();
  EXPECT_EQ(f(wram::Sprite_XPos), 0x0101);
  EXPECT_EQ(f(wram::Sprite_TargetXSpeed), 0x0100);
  put({0x0048, 0x0200, 0x1010, 0, 0xFF00, 0, 0xFF00, 0, 0x0300});
  move();
  EXPECT_EQ(f(wram::Sprite_YPos), 0x02FF);
  EXPECT_EQ(f(wram::Sprite_Var0F8D), 0xFF00);
  // Past the upper bound while moving up: put back on it, the target
  // reversed, the speed still upward.
  put({0x0040, 0x0200, 0x1010, 0x0100, 0, 0x0100, 0, 0x0215, 0});
  move();
  EXPECT_EQ(f(wram::Sprite_XPos), 0x0211);
  EXPECT_EQ(f(wram::Sprite_TargetXSpeed), 0xFF00);
  EXPECT_EQ(f(wram::Sprite_XSpeed), 0x00F0);
}

// Coupling: a horizontal X speed $0180 gives Y speed $FE80, a vertical Y
// speed $0180 an X speed $0180, on the same frame.
TEST_F(CannonMotion, DiagonalCannonsCoupleTheOtherAxis) {
  put({0x0050, 0x0200, 0x1010, 0x0180, 0, 0x0180, 0x1234, 0x0200, 0x0100});
  move();
  EXPECT_EQ(f(wram::Sprite_YSpeed), 0xFE80);
  EXPECT_EQ(f(wram::Sprite_YPos), 0x00FE);
  EXPECT_EQ(f(wram::Sprite_XPos), 0x0201);
  put({0x0058, 0x0200, 0x1010, 0, 0x0180, 0x1234, 0x0180, 0x0100, 0x0200});
  move();
  EXPECT_EQ(f(wram::Sprite_XSpeed), 0x0180);
  EXPECT_EQ(f(wram::Sprite_XPos), 0x0101);
  EXPECT_EQ(f(wram::Sprite_YPos), 0x0201);
  EXPECT_EQ(tags(), (std::vector<uint16_t>{kTagVelocity, kTagEaseY}));
}

// The turning step on the listed cases, and a table against the model.
TEST_F(CannonMotion, TurningStepsTowardTheTargetAndEndsExactlyOnIt) {
  set(wram::Sprite_Type, 0x0038);
  // From $F000 toward $10 by $0100: up through $0000 to $1000.
  set(wram::Sprite_Var1491, 0xF000);
  set(kAngleStep, 0x0100);
  for (uint16_t want = 0xF100;; want = static_cast<uint16_t>(want + 0x0100)) {
    const bool carry = step_once(0x10FF);
    EXPECT_EQ(f(wram::Sprite_Var1491), want);
    EXPECT_EQ(carry, want == 0x1000);
    if (want == 0x1000) break;
  }
  // Half a turn away: down.
  set(wram::Sprite_Var1491, 0x8000);
  EXPECT_FALSE(step_once(0x0000));
  EXPECT_EQ(f(wram::Sprite_Var1491), 0x7F00);
  // On the target: carry at once, for steps below $8000.
  for (const uint16_t step : {0x0000, 0x0100, 0x7FFF}) {
    set(wram::Sprite_Var1491, 0x4000);
    set(kAngleStep, step);
    EXPECT_TRUE(step_once(0x4000));
    EXPECT_EQ(f(wram::Sprite_Var1491), 0x4000);
  }
  // Step 0 away from the target: never there.
  set(wram::Sprite_Var1491, 0x1000);
  set(kAngleStep, 0x0000);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(step_once(0x4000));
  EXPECT_EQ(f(wram::Sprite_Var1491), 0x1000);
  // A step with bit 15 set moves away until the difference passes half a
  // turn: $FF00, $FE00, ... $9000, then the target.
  set(wram::Sprite_Var1491, 0x0000);
  set(kAngleStep, 0xFF00);
  for (uint16_t want = 0xFF00; want >= 0x9000; want = static_cast<uint16_t>(want - 0x0100)) {
    EXPECT_FALSE(step_once(0x1000));
    EXPECT_EQ(f(wram::Sprite_Var1491), want);
  }
  EXPECT_TRUE(step_once(0x1000));
  EXPECT_EQ(f(wram::Sprite_Var1491), 0x1000);
  // A step that passes the target is cut back to it.
  set(wram::Sprite_Var1491, 0x0E00);
  set(kAngleStep, 0x0300);
  EXPECT_TRUE(step_once(0x1000));
  EXPECT_EQ(f(wram::Sprite_Var1491), 0x1000);
  // A table against the model.
  const uint16_t angles[] = {0x0000, 0x0001, 0x3FFF, 0x4000, 0x4001, 0x7FFF, 0x8000, 0xC000, 0xFFFF};
  const uint16_t steps[] = {0x0001, 0x0400, 0x4000, 0x8001, 0xFFFF};
  const uint8_t targets[] = {0x00, 0x40, 0xC0};
  for (const uint16_t a : angles) {
    for (const uint16_t s : steps) {
      for (const uint8_t t : targets) {
        SCOPED_TRACE(testing::Message() << std::hex << a << " " << s << " " << int{t});
        set(wram::Sprite_Var1491, a);
        set(kAngleStep, s);
        const auto [want, carry] = model_turn(a, s, t);
        EXPECT_EQ(step_once(static_cast<uint16_t>(t << 8 | 0x5A)), carry);
        EXPECT_EQ(f(wram::Sprite_Var1491), want);
        // From the pattern: the angle alone, with t "kept in dp $76".
        Machine patterned;
        patterned.fill_with_pattern();
        std::swap(m, patterned);
        set(wram::Sprite_Var1491, a);
        set(kAngleStep, s);
        const MachineOutcome p = call(kTurnStep, {.a = static_cast<uint16_t>(t << 8 | 0x5A), .y = kCannon});
        qel_test::expect_declared_changes(h, p,
                                          {.results = {qel_test::field_cells(wram::Sprite_Var1491, kCannon)},
                                           .scratch = {qel_test::dp_cells(0x76)}});
        EXPECT_EQ(f(wram::Sprite_Var1491), want);
        EXPECT_EQ(static_cast<bool>(p.flag_c), carry);
        std::swap(m, patterned);
      }
    }
  }
}

// Done when: moving cannons travel to and fro on their axis and every
// cannon turns between its rest and firing angles natively.
TEST_F(CannonMotion, CannonsTravelToAndFroAndTurnBetweenTheirAnglesNatively) {
  for (const uint16_t flags : {0x0041, 0x0049}) {
    SCOPED_TRACE(testing::Message() << std::hex << flags);
    m = Machine{};
    put({flags, 0x0200, 0x1010, 0x0200, 0x0200, 0, 0, 0x0200, 0x0200});
    uint16_t low = 0xFFFF, high = 0;
    int reversals = 0;
    uint16_t heading = 0x0200;
    for (int i = 0; i < 160; ++i) {
      move();
      const uint16_t pos = f(flags & 0x0008 ? wram::Sprite_YPos : wram::Sprite_XPos);
      low = std::min(low, pos);
      high = std::max(high, pos);
      const uint16_t now = f(flags & 0x0008 ? wram::Sprite_Var0F8D : wram::Sprite_TargetXSpeed);
      if (now != heading) ++reversals;
      heading = now;
    }
    EXPECT_GE(reversals, 2);
    EXPECT_LT(low, 0x01F0);  // past both bounds, and back
    EXPECT_GT(high, 0x0210);
  }
  // Rest angle $F8, firing angle $28, step $0400: up to $2800, back to
  // $F800 the shorter way through $0000. Coming down, the step that lands
  // exactly on the target is not yet answered (bit 15 of a zero
  // difference is clear); the next call steps up past it and cuts back.
  set(wram::Sprite_Var14C5, 0x28F8);
  set(wram::Sprite_Var1491, 0xF800);
  set(kAngleStep, 0x0400);
  int calls = 0;
  while (!turn(kToFiring) && ++calls < 40) {
    EXPECT_TRUE(f(wram::Sprite_Var1491) < 0x2800 || f(wram::Sprite_Var1491) >= 0xF800);
  }
  EXPECT_EQ(calls, 11);
  EXPECT_EQ(f(wram::Sprite_Var1491), 0x2800);
  calls = 0;
  while (!turn(kToRest) && ++calls < 40) {
  }
  EXPECT_EQ(calls, 12);
  EXPECT_EQ(f(wram::Sprite_Var1491), 0xF800);
  EXPECT_EQ(f(wram::Sprite_Var14C5), 0x28F8);
}

// Frame deadlines anywhere in the motion and the turning end as the uncut
// runs.
TEST_F(CannonMotion, DeadlineCutsEndAsTheWholeCall) {
  put({0x0050, 0x0200, 0x1010, 0x0100, 0, 0x0100, 0, 0x0215, 0x0100});
  EXPECT_TRUE(has(cut(kMotion, {.y = 0x0016}), kMotion));
  put({0x0058, 0x0200, 0x1010, 0, 0xFF00, 0, 0xFF00, 0x0100, 0x01E0});
  cut(kMotion, {.y = 0x0016});
  set(wram::Sprite_Var14C5, 0x28F8);
  set(wram::Sprite_Var1491, 0x2600);
  set(kAngleStep, 0x0400);
  cut(kToFiring, {.y = kCannon});
  const std::vector<uint32_t> to_rest = cut(kToRest, {.y = kCannon});
  EXPECT_TRUE(has(to_rest, kToRest));
  EXPECT_TRUE(has(to_rest, kTurnStep));  // the branch into the shared step is a tail transfer
}

}  // namespace
