// Boss groups 8, 9 and 10. Group 8: the push-off at the partner's speed,
// the braking distance from the console's multiplier, the acceleration
// test, the return with the camera clamp and the snap home, the rest; the
// move-and-arrive helpers, also under group 7's move step. Group 9: the
// animation step, then the flash step. Group 10: the timed move, the timed
// wait, the drop with its landing bounce and shake, the fall-out and its
// removal. Every frame runs through the bodies and the interpreter on the
// same machine, which must agree; the effects are checked against models
// written here from the stated steps, on the stubs' velocity step (whole
// pixels of the speeds).
#include <gtest/gtest.h>

#include "game/actors/actors_gfx_blocks.bodies.h"
#include "game/actors/actors_gfx_blocks.image.h"
#include "game/actors/actors_palette_slots.bodies.h"
#include "game/actors/actors_palette_slots.image.h"
#include "game/actors/actors_release.bodies.h"
#include "game/actors/actors_release.image.h"
#include "game/actors/actors_velocity_b6.bodies.h"
#include "game/actors/actors_velocity_b6.image.h"
#include "game/boss/boss_group7_moves.bodies.h"
#include "game/boss/boss_group7_moves.image.h"
#include "game/boss/tests/group5_fixture.h"
#include "game/player_callbacks/player_callbacks_screen_shake.bodies.h"
#include "game/player_callbacks/player_callbacks_screen_shake.image.h"
#include "game/tests/listed_routines.h"

namespace {

using namespace hover_test;

const qel_test::RoutineRow kGroup7Moves[] = {
#include "game/boss/boss_group7_moves.routine_rows.inc"
};

constexpr uint16_t kB = 0x0C, kP = 0x10;
constexpr uint16_t kSub = wram::Sprite_Var152D, kHome = wram::Sprite_Var0FC1, kLaunch = wram::Sprite_Var13E9,
                   kAccelWord = wram::Sprite_Var145D, kTarget = wram::Sprite_Var1491, kFrames = wram::Sprite_Var14C5,
                   kEnd = wram::Sprite_Var14F9;

int16_t px(uint16_t speed) { return static_cast<int8_t>(speed >> 8); }

std::vector<uint16_t> tags_of(const std::vector<Call>& calls) {
  std::vector<uint16_t> out;
  for (const Call& c : calls) out.push_back(c.tag);
  return out;
}

// The group-8 frame as stated, on the stubs.
struct Model8 {
  Machine w;
  std::vector<Call> calls;
  uint16_t f(uint16_t base, uint16_t s = kB) const { return w.field(base, s); }
  void set(uint16_t base, uint16_t v, uint16_t s = kB) { w.set_field(base, s, v); }
  static uint16_t braking(uint16_t s) {
    const uint16_t product = static_cast<uint16_t>(((s >> 4) & 0xFF) * (((s >> 5) + 1) & 0xFF));
    return (product >> 5) & 0xFF;
  }
  void accel() {
    const bool f_bit = f(kTarget) >= f(wram::Sprite_XPos);
    if (f_bit == bool(f(wram::Sprite_OamAttr) & 0x4000)) {
      set(wram::Sprite_XSpeed, static_cast<uint16_t>(f(wram::Sprite_XSpeed) + f(kAccelWord) + ((f(kTarget) >> 1) & 1)));
    }
  }
  void move() { advance_actor(w, kB); }
  // The move with the clamp stub and the arrival answer.
  bool arrive() {
    const bool side = f(wram::Sprite_XPos) >= f(kHome);
    calls.push_back({kTagClamp, f(wram::Sprite_XPos), kB});
    move();
    bool remembered = side;
    if (w(kClampX) != 0) {
      set(wram::Sprite_XPos, w(kClampX));
      remembered = w(kClampDistance) & 0x8000;
    }
    if (f(wram::Sprite_XPos) == f(kHome)) return true;
    return (f(wram::Sprite_XPos) > f(kHome)) != remembered;
  }
  void frame() {
    calls.clear();
    const bool facing = f(wram::Sprite_OamAttr) & 0x4000;
    switch (f(kSub)) {
      case 0: {
        set(kHome, f(wram::Sprite_XPos));
        const uint16_t s = f(wram::Sprite_XSpeed, kP);
        const uint16_t launch = facing ? static_cast<uint16_t>(-s) : s;
        set(kLaunch, launch);
        set(wram::Sprite_XSpeed, launch);
        set(kAccelWord, facing ? 0x0020 : 0xFFE0);
        uint16_t v = static_cast<uint16_t>(f(wram::Sprite_XSub) - braking(s));
        if (launch & 0x8000) v = static_cast<uint16_t>(-v);
        set(kTarget, static_cast<uint16_t>(f(wram::Sprite_XPos) + v));
        set(kFrames, 0);
        set(kEnd, 0);
        set(kSub, 1);
        calls.push_back({kTagAnim, 0, kB});
        break;
      }
      case 1:
        accel();
        set(kFrames, static_cast<uint16_t>(f(kFrames) + 1));
        if (f(wram::Sprite_XSpeed) == 0 || ((f(wram::Sprite_XSpeed) ^ f(kLaunch)) & 0x8000)) {
          set(kSub, 2);
          set(kEnd, static_cast<uint16_t>(f(kEnd) - 1));
        }
        move();
        calls.push_back({kTagAnim, 0, kB});
        calls.push_back({kTagTouch, 0, kB});
        break;
      case 2:
        accel();
        set(kFrames, static_cast<uint16_t>(f(kFrames) - 1));
        if (arrive()) {
          set(kSub, 3);
          set(wram::Sprite_XPos, f(kHome));
          set(kFrames, 0);
          calls.push_back({kTagAnimStart, f(wram::Sprite_Animation), kB});
        } else {
          calls.push_back({kTagAnim, 0, kB});
          calls.push_back({kTagTouch, 0, kB});
        }
        break;
      default:
        break;
    }
  }
};

void expect_same_fields(const Machine& got, const Machine& want, int n) {
  for (uint16_t base = 0x0A7D; base < 0x1699; base += 0x34) {
    for (const uint16_t s : {kB, kP}) {
      EXPECT_EQ(got.field(base, s), want.field(base, s))
          << "frame " << n << std::hex << " field $" << base << " slot " << s;
    }
  }
}

// The calls with the A values that mean nothing for these stubs (the
// animation step, the touch test, the removal) cleared.
std::vector<Call> normalise_values(std::vector<Call> calls) {
  for (Call& c : calls) {
    if (c.tag == kTagAnim || c.tag == kTagTouch || c.tag == kTagDespawn) c.value = 0;
  }
  return calls;
}

class Groups8To10Test : public HoverTest {
 protected:
  // `patterned`: work RAM filled with the pattern before the fields are set.
  void boss8(uint16_t facing, uint16_t partner_speed, uint16_t sub = 0, uint16_t x_sub = 0, bool patterned = false) {
    m = Machine{};
    if (patterned) m.fill_with_pattern();
    m.set_field(wram::Sprite_Type, kB, 0x0070);
    m.set_field(wram::Sprite_State, kB, 12);
    m.set_field(kSub, kB, sub);
    m.set_field(wram::Sprite_Var0DED, kB, kP);
    m.set_field(wram::Sprite_OamAttr, kB, static_cast<uint16_t>(0x0321 | facing));
    m.set_field(wram::Sprite_XPos, kB, 0x0500);
    m.set_field(wram::Sprite_YPos, kB, 0x0080);
    m.set_field(wram::Sprite_XSub, kB, x_sub);
    m.set_field(wram::Sprite_Animation, kB, 0x01B3);
    m.set_field(wram::Sprite_Type, kP, 0x0070);
    m.set_field(wram::Sprite_XSpeed, kP, partner_speed);
  }
  // One frame of the group's entry through the machine and its model; they
  // must agree.
  template <class Model>
  void frame(uint32_t entry, Model& md, int n) {
    run_frame(h, m, entry, kB);
    md.frame();
    expect_same_fields(m, md.w, n);
    EXPECT_EQ(normalise_values(m.log()), normalise_values(md.calls)) << "frame " << n;
  }
};

// ---- group 8 -------------------------------------------------------------------------

// Done when: the group-8 boss slides out at its partner's speed, brakes by
// the multiplier's distance and returns home natively.
TEST_F(Groups8To10Test, Group8SlidesOutAtItsPartnersSpeedBrakesByTheMultipliersDistanceAndReturnsHome) {
  struct Case {
    uint16_t facing, speed, x_sub;
  };
  const Case cases[] = {{0x0000, 0x0200, 0}, {0x4000, 0x0200, 0}, {0x0000, 0x0400, 0}, {0x4000, 0x0300, 0},
                        {0x0000, 0x0200, 0x0030}, {0x4000, 0x0400, 0x0002}};
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "facing " << k.facing << " speed " << k.speed << " sub "
                                      << k.x_sub);
    boss8(k.facing, k.speed, 0, k.x_sub);
    Model8 md{m, {}};
    int n = 0, outward = 0;
    frame(kEntry8, md, n++);
    // The start frame: home, launch, acceleration, target; nothing moved.
    const uint16_t launch = k.facing ? static_cast<uint16_t>(-k.speed) : k.speed;
    EXPECT_EQ(m.field(wram::Sprite_XPos, kB), 0x0500);
    EXPECT_EQ(m.field(kHome, kB), 0x0500);
    EXPECT_EQ(m.field(wram::Sprite_XSpeed, kB), launch);
    EXPECT_EQ(m.field(kAccelWord, kB), k.facing ? 0x0020 : 0xFFE0);
    if (k.x_sub == 0 && k.speed == 0x0200) {
      EXPECT_EQ(m.field(kTarget, kB), k.facing ? 0x0500 + 17 : 0x0500 - 17);
    }
    EXPECT_EQ(tags_of(m.log()), std::vector<uint16_t>{kTagAnim});
    while (m.field(kSub, kB) != 3) {
      ASSERT_LT(n, 600);
      outward += m.field(kSub, kB) == 1;
      frame(kEntry8, md, n++);
      if (::testing::Test::HasFatalFailure()) return;
    }
    // Home exactly, the counter cleared, $14F9 left at $FFFF, the current
    // animation restarted; then the rest changes nothing.
    EXPECT_EQ(m.field(wram::Sprite_XPos, kB), 0x0500);
    EXPECT_EQ(m.field(kFrames, kB), 0);
    EXPECT_EQ(m.field(kEnd, kB), 0xFFFF);
    EXPECT_EQ(m.log().back(), (Call{kTagAnimStart, 0x01B3, kB}));
    EXPECT_GT(outward, 3);
    const Machine rested = m;
    for (int r = 0; r < 3; ++r) {
      run_frame(h, m, kEntry8, kB);
      EXPECT_TRUE(m.log().empty());
      expect_same_fields(m, rested, n + r);
    }
    // The start frame once more from the pattern: only home, launch speed,
    // acceleration, target, the two counters, the sub-state and the
    // multiplier ("Write the low byte of s >> 4 to $4202 and ... to $4203").
    boss8(k.facing, k.speed, 0, k.x_sub, true);
    m.set(kAnimPose, 0);  // the animation step's script: no pose
    qel_test::DeclaredChanges d{.io = {0x4202, 0x4203}};
    for (const uint16_t f : {wram::Sprite_Var0FC1, wram::Sprite_Var13E9, wram::Sprite_XSpeed, wram::Sprite_Var145D,
                             wram::Sprite_Var1491, wram::Sprite_Var14C5, wram::Sprite_Var14F9, kSub}) {
      d.results.push_back(qel_test::field_cells(f, kB));
    }
    qel_test::expect_declared_changes(h, run_frame(h, m, kEntry8, kB), d);
  }
}

// The braking distance keeps bits 5-12 of the product (s >> 4) x
// ((s >> 5) + 1): 17 for $0200, 66 for $0400, 4 for $0800, 0 for $1000,
// the same for either facing; the target lies opposite the launch.
TEST_F(Groups8To10Test, BrakingDistanceKeepsBitsFiveToTwelveOfTheMultipliersProduct) {
  const struct {
    uint16_t speed, distance;
  } cases[] = {{0x0200, 17}, {0x0400, 66}, {0x0800, 4}, {0x1000, 0}, {0x0120, 5}};
  for (const auto& k : cases) {
    for (const uint16_t facing : {0x0000, 0x4000}) {
      SCOPED_TRACE(::testing::Message() << std::hex << k.speed << " facing " << facing);
      boss8(facing, k.speed);
      const MachineOutcome o = run_frame(h, m, kEntry8, kB);
      const uint16_t want = facing ? static_cast<uint16_t>(0x0500 + k.distance) : static_cast<uint16_t>(0x0500 - k.distance);
      EXPECT_EQ(m.field(kTarget, kB), want);
      EXPECT_EQ(o.flag_x, 0);
    }
  }
}

// The acceleration test: the target at or above the boss passes with bit 14
// set; bit 1 of the target adds one more 1/256; the outward phase ends on a
// speed of exactly 0 or one past zero, before that frame's move.
TEST_F(Groups8To10Test, AccelerationTestAndTheEndOfTheOutwardPhase) {
  struct Case {
    uint16_t facing, x, target, speed, launch;
    uint16_t want_speed, want_sub;
  };
  const Case cases[] = {
      {0x4000, 0x0500, 0x0500, 0xFF00, 0xFE00, 0xFF20, 1},  // target equal: passes with bit 14 set
      {0x0000, 0x0500, 0x0500, 0x0100, 0x0200, 0x0100, 1},  // and fails with it clear
      {0x4000, 0x0500, 0x0502, 0xFF00, 0xFE00, 0xFF21, 1},  // bit 1 of the target adds 1
      {0x0000, 0x0500, 0x04FE, 0x0020, 0x0200, 0x0001, 1},  // $20 - $20 + 1 (bit 1 of $04FE)
      {0x0000, 0x0500, 0x04F0, 0x0020, 0x0200, 0x0000, 2},  // exactly 0: ends
      {0x0000, 0x0500, 0x04F0, 0x0010, 0x0200, 0xFFF0, 2},  // past zero: ends
      {0x0000, 0x0510, 0x04F0, 0xFFF0, 0x0200, 0xFFD0, 2},  // already other sign
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << k.facing << " " << k.x << " " << k.target << " " << k.speed);
    boss8(k.facing, 0x0200, 1);
    m.set_field(wram::Sprite_XPos, kB, k.x);
    m.set_field(kTarget, kB, k.target);
    m.set_field(wram::Sprite_XSpeed, kB, k.speed);
    m.set_field(kLaunch, kB, k.launch);
    m.set_field(kAccelWord, kB, k.facing ? 0x0020 : 0xFFE0);
    run_frame(h, m, kEntry8, kB);
    EXPECT_EQ(m.field(wram::Sprite_XSpeed, kB), k.want_speed);
    EXPECT_EQ(m.field(kSub, kB), k.want_sub);
    EXPECT_EQ(m.field(wram::Sprite_XPos, kB), static_cast<uint16_t>(k.x + px(k.want_speed)));
    EXPECT_EQ(m.field(kEnd, kB), k.want_sub == 2 ? 0xFFFF : 0);
  }
}

// Done when: the shared move-and-arrive helpers answer arrival (on the X,
// crossed, or by the clamped position) and serve group 7's move step.
TEST_F(Groups8To10Test, MoveAndArriveHelpersAnswerArrivalAndServeGroup7) {
  struct Case {
    const char* what;
    uint16_t x, speed, clamp_x, clamp_distance;
    bool arrived;
  };
  const Case cases[] = {
      {"ends exactly on it", 0x04FE, 0x0200, 0, 0, true},
      {"crosses upward", 0x04FE, 0x0400, 0, 0, true},
      {"crosses downward", 0x0503, 0xFC00, 0, 0, true},
      {"stays below", 0x04F0, 0x0200, 0, 0, false},
      {"stays above", 0x0510, 0xFE00, 0, 0, false},
      {"starts on it, moves below", 0x0500, 0xFF00, 0, 0, true},
      {"starts on it, moves above", 0x0500, 0x0100, 0, 0, false},
      {"clamped above, from below", 0x04F0, 0x0100, 0x0520, 0x0010, true},
      {"clamped above, from above", 0x0510, 0x0100, 0x0520, 0x0010, true},
      {"clamped below", 0x0510, 0x0100, 0x04E0, 0x0010, false},
      {"clamped onto it", 0x0510, 0x0100, 0x0500, 0x0010, true},
      {"clamped below with a distance of $8000 or more", 0x0510, 0x0100, 0x04E0, 0x9000, true},
  };
  for (const Case& k : cases) {
    for (const bool snap : {false, true}) {
      SCOPED_TRACE(::testing::Message() << k.what << (snap ? " (snap)" : ""));
      boss8(0, 0x0200, 2);
      m.set_field(kHome, kB, 0x0500);
      m.set_field(wram::Sprite_XPos, kB, k.x);
      m.set_field(wram::Sprite_XSpeed, kB, k.speed);
      m.set(kClampX, k.clamp_x);
      m.set(kClampDistance, k.clamp_distance);
      const MachineOutcome o = run_call(h, m, snap ? kArriveSnap : kArrive, kB, 0x0044);
      EXPECT_EQ(o.flag_c, k.arrived ? 1 : 0);
      EXPECT_EQ(o.x, kB);
      const uint16_t moved = k.clamp_x ? k.clamp_x : static_cast<uint16_t>(k.x + px(k.speed));
      EXPECT_EQ(m.field(wram::Sprite_XPos, kB), snap && k.arrived ? 0x0500 : moved);
      EXPECT_EQ(tags_of(m.log()), std::vector<uint16_t>{kTagClamp});
    }
  }
  // Group 7's move step through these helpers: on arrival its next step,
  // the facing toggled, animation $01A9; before it, the animation step.
  qel_test::place_listings(h, {&qel_listing::boss_group7_moves}, kGroup7Moves);
  for (const bool arrives : {false, true}) {
    SCOPED_TRACE(arrives);
    boss8(0x4000, 0x0200, 7);
    m.set_field(kHome, kB, 0x0500);
    m.set_field(wram::Sprite_XPos, kB, arrives ? 0x04FF : 0x04F0);
    m.set_field(wram::Sprite_XSpeed, kB, 0x0200);
    m.set(kClampX, 0);
    run_frame(h, m, 0xB6E90A, kB);
    EXPECT_EQ(m.field(kSub, kB), arrives ? 8 : 7);
    EXPECT_EQ(m.field(wram::Sprite_XPos, kB), arrives ? 0x0500 : 0x04F2);
    EXPECT_EQ(m.field(wram::Sprite_OamAttr, kB), arrives ? 0x0321 : 0x4321);
    std::vector<uint16_t> want{kTagTouch, kTagClamp};
    want.push_back(arrives ? kTagAnimStart : kTagAnim);
    EXPECT_EQ(tags_of(m.log()), want);
    if (arrives) {
      EXPECT_EQ(m.log().back().value, 0x01A9);
    }
  }
}

// Frame deadlines through the start, outward, return and arrival frames
// end as the whole frame; the body yields at the entries and behind the
// given calls.
TEST_F(Groups8To10Test, Group8DeadlineCutsEndAsTheWholeFrame) {
  struct Case {
    uint16_t sub, x;
    std::vector<uint32_t> at;
  };
  const Case cases[] = {
      {0, 0x0500, {kEntry8, kSlideStart}},
      {1, 0x0510, {kOutward, kAccel, 0xB6EFB9, 0xB6EFBC, 0xB6EFC0}},
      {2, 0x0520, {kReturn, kAccel, kArrive, 0xB6EFD0, 0xB6EFD4}},
      {2, 0x0501, {kReturn, kArrive, 0xB6F02B}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.sub << " " << std::hex << k.x);
    boss8(0, 0x0200, k.sub);
    m.set_field(kHome, kB, 0x0500);
    m.set_field(kTarget, kB, 0x04F0);
    m.set_field(kLaunch, kB, 0x0200);
    m.set_field(kAccelWord, kB, 0xFFE0);
    m.set_field(wram::Sprite_XPos, kB, k.x);
    m.set_field(wram::Sprite_XSpeed, kB, 0xFF00);
    const std::vector<uint32_t> yields = cut_frame(h, m, kEntry8, kB);
    for (const uint32_t a : k.at) EXPECT_TRUE(has(yields, a)) << hex4(a);
  }
}

// ---- group 9 -------------------------------------------------------------------------

// Done when: the animation-driven state of group 9 runs natively: the
// animation step, then the flash step (group 1's), whose carry is not
// tested; no state is written, no set-up on the first frame.
TEST_F(Groups8To10Test, Group9StepsItsAnimationThenItsFlashNatively) {
  struct Case {
    const char* what;
    uint16_t timer, pose, saved, anim_pose;
    uint16_t want_timer, want_pose, want_saved;
  };
  const Case cases[] = {
      {"no flash: only the animation", 0, 0x0222, 0x0111, 0, 0, 0x0222, 0x0111},
      {"flash hides the pose the animation set this frame", 8, 0x0222, 0x0000, 0x0333, 7, 0x0000, 0x0333},
      {"flash shows the saved pose again", 7, 0x0000, 0x0333, 0, 6, 0x0333, 0x0333},
      {"flash runs out: the pose left alone", 1, 0x0000, 0x0333, 0, 0, 0x0000, 0x0333},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    m = Machine{};
    m.set_field(wram::Sprite_Type, kB, 0x0070);
    m.set_field(wram::Sprite_State, kB, 13);
    m.set_field(kSub, kB, 0x0005);
    m.set_field(wram::Sprite_Var0EBD, kB, k.timer);
    m.set_field(wram::Sprite_Pose, kB, k.pose);
    m.set_field(wram::Sprite_Var0F59, kB, k.saved);
    m.set(kAnimPose, k.anim_pose);
    const Machine before = m;
    run_frame(h, m, kGroup9, kB);
    EXPECT_EQ(m.field(wram::Sprite_Var0EBD, kB), k.want_timer);
    EXPECT_EQ(m.field(wram::Sprite_Pose, kB), k.want_pose);
    EXPECT_EQ(m.field(wram::Sprite_Var0F59, kB), k.want_saved);
    EXPECT_EQ(m.field(wram::Sprite_State, kB), 13);
    EXPECT_EQ(m.field(kSub, kB), 5);
    EXPECT_EQ(tags_of(m.log()), std::vector<uint16_t>{kTagAnim});
    // Nothing else of the actor table changed.
    for (uint16_t base = 0x0A7D; base < 0x1699; base += 0x34) {
      if (base == wram::Sprite_Var0EBD || base == wram::Sprite_Pose || base == wram::Sprite_Var0F59) continue;
      EXPECT_EQ(m.field(base, kB), before.field(base, kB)) << std::hex << base;
    }
  }
  const std::vector<uint32_t> yields = cut_frame(h, m, kGroup9, kB);
  EXPECT_TRUE(has(yields, kGroup9));
  EXPECT_TRUE(has(yields, 0xB6F030));
}

// ---- group 10 ------------------------------------------------------------------------

// The group-10 frame as stated, on the stubs.
struct Model10 {
  Machine w;
  std::vector<Call> calls;
  uint16_t f(uint16_t base, uint16_t s = kB) const { return w.field(base, s); }
  void set(uint16_t base, uint16_t v, uint16_t s = kB) { w.set_field(base, s, v); }
  void move() { advance_actor(w, kB); }
  void frame() {
    calls.clear();
    switch (f(kSub)) {
      case 0:
        set(kLaunch, static_cast<uint16_t>(f(kLaunch) - 1));
        if (f(kLaunch) == 0) set(kSub, 1);
        move();
        calls.push_back({kTagAnim, 0, kB});
        break;
      case 1:
        set(wram::Sprite_Var1375, static_cast<uint16_t>(f(wram::Sprite_Var1375) - 1));
        if (f(wram::Sprite_Var1375) & 0x8000) {
          set(kSub, 2);
          calls.push_back({kTagSfx, 0x0004, kB});
        }
        calls.push_back({kTagTouch, 0, kB});
        calls.push_back({kTagAnim, 0, kB});
        break;
      case 2:
        set(wram::Sprite_YSpeed, static_cast<uint16_t>(f(wram::Sprite_YSpeed) + f(wram::Sprite_Var0F8D, kP)));
        move();
        if (f(wram::Sprite_YPos, kP) >= f(wram::Sprite_YPos)) {
          set(wram::Sprite_YPos, f(wram::Sprite_YPos, kP));
          set(wram::Sprite_YSpeed, 0x0600);
          set(kSub, 3);
          calls.push_back({kTagShake, 0x0800, kB});
          calls.push_back({kTagSfx, 0x001E, kB});
        }
        calls.push_back({kTagTouch, 0, kB});
        break;
      case 3:
        set(wram::Sprite_YSpeed, static_cast<uint16_t>(f(wram::Sprite_YSpeed) + f(wram::Sprite_Var0F8D, kP)));
        move();
        if (static_cast<uint16_t>(f(wram::Sprite_YPos) + 0x40) < f(wram::Sprite_YPos, kP)) {
          calls.push_back({kTagDespawn, 0, kB});
          set(wram::Sprite_Type, 0);
        } else {
          calls.push_back({kTagTouch, 0, kB});
        }
        break;
    }
  }
};

class Group10Test : public Groups8To10Test {
 protected:
  // `patterned`: work RAM filled with the pattern before the fields are set.
  void actor(uint16_t sub, uint16_t moves, uint16_t waits, uint16_t gravity = 0xFFC0, bool patterned = false) {
    m = Machine{};
    if (patterned) m.fill_with_pattern();
    m.set_field(wram::Sprite_Type, kB, 0x0070);
    m.set_field(wram::Sprite_State, kB, 14);
    m.set_field(kSub, kB, sub);
    m.set_field(wram::Sprite_Var0DED, kB, kP);
    m.set_field(wram::Sprite_XPos, kB, 0x0300);
    m.set_field(wram::Sprite_YPos, kB, 0x00E0);
    m.set_field(wram::Sprite_XSpeed, kB, 0x0200);
    m.set_field(wram::Sprite_YSpeed, kB, 0xFF00);
    m.set_field(kLaunch, kB, moves);
    m.set_field(wram::Sprite_Var1375, kB, waits);
    m.set_field(wram::Sprite_Type, kP, 0x0070);
    m.set_field(wram::Sprite_YPos, kP, 0x0090);
    m.set_field(wram::Sprite_Var0F8D, kP, gravity);
  }
};

// Done when: the timed move, drop, bounce and fall-out of group 10 run
// natively, from the first move frame to the removal.
TEST_F(Group10Test, Group10TimedMoveDropBounceAndFallOutRunNatively) {
  actor(0, 4, 3);
  Model10 md{m, {}};
  int n = 0, landing = -1;
  uint16_t sub_before = 0;
  while (m.field(wram::Sprite_Type, kB) != 0) {
    ASSERT_LT(n, 300);
    sub_before = m.field(kSub, kB);
    frame(kEntry10, md, n);
    if (::testing::Test::HasFatalFailure()) return;
    if (n < 3) {
      EXPECT_EQ(m.field(kSub, kB), 0);
    }
    if (n == 3) {
      EXPECT_EQ(m.field(kSub, kB), 1);  // four move frames
    }
    if (n == 7) {
      EXPECT_EQ(m.field(kSub, kB), 2);  // four wait frames (3, 2, 1, 0, then below)
    }
    if (sub_before == 2 && m.field(kSub, kB) == 3) {
      landing = n;
      EXPECT_EQ(m.field(wram::Sprite_YPos, kB), 0x0090);
      EXPECT_EQ(m.field(wram::Sprite_YSpeed, kB), 0x0600);
    }
    ++n;
  }
  EXPECT_GT(landing, 7);
  EXPECT_EQ(m.log().back().tag, kTagDespawn);
  EXPECT_LT(m.field(wram::Sprite_YPos, kB) + 0x40, 0x0090);
  EXPECT_EQ(m.field(wram::Sprite_XPos, kB), static_cast<uint16_t>(0x0300 + 2 * (n - 4)));  // still in the wait
  // Wait frames once more from the pattern, the last one among them: only
  // the wait count and, when it runs out, the sub-state.
  for (const uint16_t waits : {uint16_t{3}, uint16_t{0}}) {
    SCOPED_TRACE(waits);
    actor(1, 4, waits, 0xFFC0, true);
    m.set(kAnimPose, 0);  // the animation step's script: no pose
    const MachineOutcome o = run_frame(h, m, kEntry10, kB);
    EXPECT_EQ(m.field(kSub, kB), waits == 0 ? 2 : 1);
    qel_test::DeclaredChanges d{.results = {qel_test::field_cells(wram::Sprite_Var1375, kB), qel_test::field_cells(kSub, kB)}};
    // A sound start of the frame leaves its effect number in DP $F5.
    for (const uint16_t tag : qel_test::read_tags(o.wram)) {
      if (tag == kTagSfx || tag == kTagSfxAlt) d.results.push_back(qel_test::dp_cells(wram::Sound_EffectNumber));
    }
    qel_test::expect_declared_changes(h, o, d);
  }
}

// The phases' boundaries as stated: a move count of 1 lasts one frame (the
// move still made), 0 wraps to $FFFF; a wait count from 0 to $8000 lasts
// n + 1 frames, $8001 on ends at once; the drop lands on equal height with
// $0600 whatever the speed; a gravity of 0 keeps the speed; the fall-out
// keeps the actor at height + 64 equal to the partner's, one lower removes.
TEST_F(Group10Test, PhaseBoundaries) {
  struct Case {
    const char* what;
    uint16_t sub, moves, waits, y, y_speed, gravity;
  };
  const Case cases[] = {
      {"move count 1", 0, 1, 0, 0x00E0, 0xFF00, 0}, {"move count 0 wraps", 0, 0, 0, 0x00E0, 0xFF00, 0},
      {"wait 0", 1, 0, 0, 0x00E0, 0, 0},              {"wait $8000", 1, 0, 0x8000, 0x00E0, 0, 0},
      {"wait $8001", 1, 0, 0x8001, 0x00E0, 0, 0},     {"wait $FFFF", 1, 0, 0xFFFF, 0x00E0, 0, 0},
      {"drop onto equal height", 2, 0, 0, 0x0091, 0xFF00, 0}, {"drop above", 2, 0, 0, 0x0093, 0xFF00, 0},
      {"drop, no gravity, rising", 2, 0, 0, 0x00A0, 0x0300, 0},
      {"fall-out at +64 equal", 3, 0, 0, 0x0051, 0xFF00, 0},
      {"fall-out one lower", 3, 0, 0, 0x0050, 0xFF00, 0},
      {"fall-out under gravity", 3, 0, 0, 0x0060, 0xFF00, 0xFF80},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    actor(k.sub, k.moves, k.waits, k.gravity);
    m.set_field(wram::Sprite_YPos, kB, k.y);
    m.set_field(wram::Sprite_YSpeed, kB, k.y_speed);
    Model10 md{m, {}};
    frame(kEntry10, md, 0);
  }
  // Wait lengths: n + 1 frames for n up to $8000 (checked on small n), and
  // a move count of 0 does not end on its first frame.
  for (const uint16_t waits : {0, 1, 5}) {
    actor(1, 0, waits);
    int frames = 0;
    while (m.field(kSub, kB) == 1) {
      run_frame(h, m, kEntry10, kB);
      ++frames;
    }
    EXPECT_EQ(frames, waits + 1);
  }
  actor(0, 0, 0);
  run_frame(h, m, kEntry10, kB);
  EXPECT_EQ(m.field(kLaunch, kB), 0xFFFF);
  EXPECT_EQ(m.field(kSub, kB), 0);
}

const qel_test::RoutineRow kGroup10Callees[] = {
#include "game/actors/actors_gfx_blocks.routine_rows.inc"
#include "game/actors/actors_palette_slots.routine_rows.inc"
#include "game/actors/actors_release.routine_rows.inc"
#include "game/actors/actors_velocity_b6.routine_rows.inc"
#include "game/player_callbacks/player_callbacks_screen_shake.routine_rows.inc"
};

// Group 10 from the first move frame to the removal with its real callees
// over the stand-ins: the velocity step (16.16 through the position-add
// bytes DP $20-$27 as the boot leaves them), the screen shake and
// Sprite_Despawn with its palette and graphics-block releases. The sound,
// the touch test and the animation step stay stubs (they only need their
// calls here). The fields follow the stated model frame by frame; the
// landing starts a shake of amplitude $0800 with the phase reset; the
// removal clears the type and the placement link and releases the palette
// and the block that the attribute names.
TEST_F(Group10Test, Group10RunsToItsRemovalThroughItsRealCallees) {
  qel_test::place_listings(
      h,
      {&qel_listing::actors_velocity_b6, &qel_listing::player_callbacks_screen_shake, &qel_listing::actors_release,
       &qel_listing::actors_palette_slots, &qel_listing::actors_gfx_blocks},
      kGroup10Callees);
  constexpr uint16_t kAttr = 0x0660;  // palette 3, tile $060: block 3
  constexpr uint16_t kPaletteCount = wram::Sprite_PaletteCounts + 6, kBlock = wram::Sprite_GfxSlots + 6;
  actor(0, 4, 3);
  m.set_field(wram::Sprite_XSub, kB, 0x00C0);
  m.set_field(wram::Sprite_XSpeed, kB, 0x0240);
  m.set_field(wram::Sprite_OamAttr, kB, kAttr);
  m.set_field(wram::Sprite_Source, kB, 0x0123);
  m.set(0x0022, 0xFF00);  // DP $23 = $FF, the rest of $20-$27 0
  m.set(wram::Sprite_PaletteCounts + 6, 1);
  m.set(wram::Sprite_PaletteIds + 6, 0x9300);
  m.set(kBlock, kB);
  m.set(0x1B0D, 0xFFFF);
  Model10 md{m, {}};
  const auto without_real = [](std::vector<Call> calls) {
    std::erase_if(calls, [](const Call& c) { return c.tag == kTagShake || c.tag == kTagDespawn; });
    return normalise_values(calls);
  };
  int n = 0;
  bool landed = false;
  while (m.field(wram::Sprite_Type, kB) != 0) {
    ASSERT_LT(n, 300);
    SCOPED_TRACE(n);
    const uint16_t sub_before = m.field(kSub, kB);
    run_frame(h, m, kEntry10, kB);
    md.frame();
    if (md.f(wram::Sprite_Type) == 0) md.set(wram::Sprite_Source, 0);
    expect_same_fields(m, md.w, n);
    EXPECT_EQ(normalise_values(m.log()), without_real(md.calls));
    if (sub_before == 2 && m.field(kSub, kB) == 3) {
      landed = true;
      EXPECT_EQ(m(0x1B0B), 0x0800);
      EXPECT_EQ(m(0x1B0D), 0);
    } else if (!landed) {
      EXPECT_EQ(m(0x1B0D), 0xFFFF);
    }
    if (::testing::Test::HasFailure()) return;
    ++n;
  }
  EXPECT_TRUE(landed);
  EXPECT_EQ(m.field(wram::Sprite_Source, kB), 0);
  EXPECT_EQ(m(kPaletteCount), 0);
  EXPECT_EQ(m(wram::Sprite_PaletteIds + 6), 0);
  EXPECT_EQ(m(kBlock), 0);
  EXPECT_EQ(m.field(wram::Sprite_Type, kP), 0x0070);
}

// Frame deadlines through each phase end as the whole frame; the body
// yields at the entry, the handlers and behind the given calls.
TEST_F(Group10Test, DeadlineCutsEndAsTheWholeFrame) {
  struct Case {
    uint16_t sub, y, waits;
    std::vector<uint32_t> at;
  };
  const Case cases[] = {
      {0, 0x00E0, 0, {kEntry10, kTimedMove, 0xB6F04D, 0xB6F050}},
      {1, 0x00E0, 0, {kTimedWait, 0xB6F064, 0xB6F068}},
      {2, 0x0091, 0, {kDrop, 0xB6F09F}},
      {3, 0x0050, 0, {kFallOut, 0xB6F0C0}},
      {3, 0x0080, 0, {kFallOut, 0xB6F0C4}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.sub << " " << std::hex << k.y);
    actor(k.sub, 3, k.waits);
    m.set_field(wram::Sprite_YPos, kB, k.y);
    const std::vector<uint32_t> yields = cut_frame(h, m, kEntry10, kB);
    for (const uint32_t a : k.at) EXPECT_TRUE(has(yields, a)) << hex4(a);
  }
}

// Every routine of groups 8, 9 and 10 has its record with its M0X0 body in
// the game's table; its plain-named dispatcher hands narrow widths wholly
// to the interpreter, and a yield leaking to it ends the process naming it.
#define QEL_ROUTINE QEL_TEST_LISTED_ROUTINE
const qel_test::ListedRoutine kListed[] = {
#include "game/boss/boss_group10.routines.inc"
#include "game/boss/boss_group8.routines.inc"
#include "game/boss/boss_group9.routines.inc"
};
#undef QEL_ROUTINE

TEST(Groups8To10Routines, EveryRoutineHasItsRecordAndDispatcher) {
  qel_test::expect_records_and_narrow_dispatchers(kListed, 0xC3);
}

TEST(Groups8To10RoutinesDeathTest, LeakedYieldEndsTheProcessNamingTheRoutine) {
  qel_test::expect_leaked_yield_ends_the_process(CODE_B6EF25, 0xB6EF25, "CODE_B6EF25");
}

}  // namespace
