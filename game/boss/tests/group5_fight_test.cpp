// The hovering boss (group 5) between placements: the contact and hit
// handling (armour, the throw-back, hits counted on the anchor with its
// increments, the last hit), the movement steps (bob, clamp, reversal, the
// generator's stir), the projectile and the draw-order fix, the approach,
// attack, turn, retreat, wait and movement-only handlers, and a whole fight
// on a synthetic arena. Every frame and call runs through the bodies and
// the interpreter on the same machine, which must agree; the effects are
// checked against values worked out here from the stated rules.
#include <gtest/gtest.h>

#include <algorithm>

#include "game/actors/actors_velocity_b6.bodies.h"
#include "game/actors/actors_velocity_b6.image.h"
#include "game/boss/tests/group5_fixture.h"
#include "game/camera/camera_player_slot.bodies.h"
#include "game/camera/camera_player_slot.image.h"
#include "game/movement/movement_random.bodies.h"
#include "game/movement/movement_random.image.h"
#include "game/physics/physics_speed_ramps.bodies.h"
#include "game/physics/physics_speed_ramps.image.h"
#include "game/tests/real_callees.h"
#include "game/tests/real_spawns.h"

namespace {

using namespace hover_test;

constexpr uint16_t kB = 0x0C, kA = 0x10, kHero = 0x02;
constexpr uint16_t kSub = wram::Sprite_Var152D, kMask = wram::Sprite_Var11A1, kArmour = wram::Sprite_Var109D,
                   kShots = wram::Sprite_Var1375, kCount = wram::Sprite_Var13E9, kTurnX = wram::Sprite_Var0FC1,
                   kFar = wram::Sprite_Var1491, kStartX = wram::Sprite_Var14C5, kBase = wram::Sprite_Var0FF5,
                   kBobTarget = wram::Sprite_Var0F8D, kHitsLeft = wram::Sprite_Var14F9;

// The anchor's parameters and increments.
struct Params {
  uint16_t speed = 0x0100, count = 0x0040, retreat_count = 0x0010, shots = 0x0002, anim = 0x0100;
  uint16_t d_speed = 0x0020, d_count = 0xFFF8, d_retreat = 0x0004, d_shots = 0x0001, d_anim = 0x0010;
};

class Group5FightTest : public HoverTest {
 protected:
  // `patterned`: work RAM filled with the pattern before the fields are set.
  void world(uint16_t sub = 3, uint16_t facing = 0x4000, bool patterned = false) {
    m = Machine{};
    if (patterned) m.fill_with_pattern();
    m.set_field(wram::Sprite_Type, kB, 0x0070);
    m.set_field(wram::Sprite_State, kB, 11);
    m.set_field(kSub, kB, sub);
    m.set_field(wram::Sprite_Var0DED, kB, kA);
    m.set_field(wram::Sprite_OamAttr, kB, static_cast<uint16_t>(0x0123 | facing));
    m.set_field(wram::Sprite_XPos, kB, 0x0460);
    m.set_field(wram::Sprite_YPos, kB, 0x0120);
    m.set_field(kBase, kB, 0x0120);
    m.set_field(kTurnX, kB, 0x0480);
    m.set_field(kFar, kB, 0x0480);
    m.set_field(kStartX, kB, 0x03E0);
    m.set_field(wram::Sprite_TargetXSpeed, kB, facing ? 0x0040 : 0xFFC0);
    m.set_field(wram::Sprite_XSpeed, kB, facing ? 0x0100 : 0xFF00);
    m.set_field(kMask, kB, 7);
    m.set_field(kArmour, kB, 7);
    m.set_field(kShots, kB, 0);
    m.set_field(kCount, kB, 0x0030);
    m.set_field(wram::Sprite_Type, kA, 0x0070);
    m.set_field(wram::Sprite_XPos, kA, 0x0420);
    m.set_field(wram::Sprite_YPos, kA, 0x0100);
    m.set_field(wram::Sprite_YSpeed, kA, 0x0180);  // the bounce's target speed
    m.set_field(kBase, kA, 0x0010);                // the bob depth
    m.set_field(kHitsLeft, kA, 3);
    m.set_field(wram::Sprite_Var145D, kA, 0x9ABC);  // the projectile's template
    params(Params{});
    m.set_field(wram::Sprite_Type, kHero, 0x0001);
    m.set_field(wram::Sprite_XPos, kHero, 0x0300);
    m.set(wram::Game_CurrentPlayer, 0);
    // The draw-order list: the boss at position 4, the player at 0.
    for (uint16_t p = 0; p <= 0x30; p += 2) m.set(static_cast<uint16_t>(wram::Sprite_DrawOrder + p), 0x0034);
    m.set(wram::Sprite_DrawOrder + 0, kHero);
    m.set(wram::Sprite_DrawOrder + 4, kB);
  }
  void params(const Params& p) {
    m.set_field(wram::Sprite_XSpeed, kA, p.speed);
    m.set_field(wram::Sprite_Var1341, kA, p.count);
    m.set_field(wram::Sprite_AnimTimer, kA, p.retreat_count);
    m.set_field(wram::Sprite_XSub, kA, p.shots);
    m.set_field(wram::Sprite_AnimSpeed, kA, p.anim);
    m.set_field(wram::Sprite_TargetXSpeed, kA, p.d_speed);
    m.set_field(wram::Sprite_Var130D, kA, p.d_count);
    m.set_field(wram::Sprite_Animation, kA, p.d_retreat);
    m.set_field(wram::Sprite_YSub, kA, p.d_shots);
    m.set_field(wram::Sprite_AnimScript, kA, p.d_anim);
  }
  Params anchor_params() const {
    Params p;
    p.speed = m.field(wram::Sprite_XSpeed, kA);
    p.count = m.field(wram::Sprite_Var1341, kA);
    p.retreat_count = m.field(wram::Sprite_AnimTimer, kA);
    p.shots = m.field(wram::Sprite_XSub, kA);
    p.anim = m.field(wram::Sprite_AnimSpeed, kA);
    return p;
  }
};

std::vector<uint16_t> tags(const std::vector<Call>& calls) {
  std::vector<uint16_t> out;
  for (const Call& c : calls) out.push_back(c.tag);
  return out;
}

// ---- contact and hits --------------------------------------------------------------

// Done when: the group-5 actor's armour, hit counting on its anchor and last
// hit run natively (through the contact and hit handling, called as the
// handlers call it).
TEST_F(Group5FightTest, Group5ArmourHitCountingOnTheAnchorAndLastHitRunNatively) {
  struct Case {
    const char* what;
    uint16_t mask, event, armour, attacker_facing, shots, hits_left, x, stomp;
  };
  const Case cases[] = {
      {"intangible: the event waits", 0, 1, 7, 0, 0, 3, 0x0460, 1},
      {"no event, the player not hurt", 7, 0, 7, 0, 0, 3, 0x0460, 0},
      {"no event, the player hurt", 7, 0, 7, 0, 0, 3, 0x0460, 1},
      {"armoured, attacker facing it, no shot requested", 7, 1, 7, 0x0000, 0x0002, 3, 0x0460, 0},
      {"armoured, attacker facing the same way", 7, 0x20, 4, 0x4000, 0x0000, 3, 0x0460, 0},
      {"armoured, a shot requested", 7, 0x77, 7, 0x0000, 0x8001, 3, 0x0460, 0},
      {"unarmoured, counted", 7, 1, 3, 0x0000, 0x0000, 3, 0x0460, 0},
      {"unarmoured, counter 0 wraps and counts", 5, 0x1234, 0, 0x0000, 0x0000, 0, 0x0460, 0},
      {"last hit left of the far limit", 7, 1, 0, 0x0000, 0x0000, 1, 0x0460, 0},
      {"last hit on the far limit", 7, 1, 0, 0x0000, 0x0000, 1, 0x0480, 0},
      {"last hit right of the far limit", 7, 1, 0, 0x0000, 0x0000, 1, 0x0490, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    world(3, 0x4000);
    m.set_field(kMask, kB, k.mask);
    m.set_field(wram::Sprite_HitEvent, kB, k.event);
    m.set_field(kArmour, kB, k.armour);
    m.set_field(kShots, kB, k.shots);
    m.set_field(kHitsLeft, kA, k.hits_left);
    m.set_field(wram::Sprite_XPos, kB, k.x);
    m.set_field(wram::Sprite_Var15C9, kB, kHero);
    m.set_field(wram::Sprite_OamAttr, kHero, static_cast<uint16_t>(0x0200 | k.attacker_facing));
    m.set_field(wram::Sprite_TargetXSpeed, kHero, 0x0300);
    m.set_field(wram::Sprite_XSpeed, kHero, 0x0280);
    m.set_field(wram::Sprite_YSpeed, kB, 0x0050);
    m.set_field(kBobTarget, kB, 0x0070);
    m.set(kStompHurts, k.stomp);
    const Machine before = m;
    const Params p0 = anchor_params();
    const MachineOutcome o = run_call(h, m, kContact, kB, 0x0006);
    const std::vector<Call> log = m.log();
    if (k.mask == 0) {
      EXPECT_EQ(o.flag_c, 0);
      EXPECT_EQ(o.x, kB);
      EXPECT_TRUE(log.empty());
      for (uint16_t base = 0x0A7D; base < 0x1699; base += 0x34) {
        for (const uint16_t s : {kB, kA, kHero}) EXPECT_EQ(m.field(base, s), before.field(base, s)) << std::hex << base;
      }
      continue;
    }
    if (k.event == 0) {
      EXPECT_EQ(o.flag_c, k.stomp);
      EXPECT_EQ(tags(log), std::vector<uint16_t>{kTagStomp});
      EXPECT_EQ(m.field(kSub, kB), 3);
      continue;
    }
    EXPECT_EQ(o.flag_c, 1);
    EXPECT_EQ(o.x, kB);
    EXPECT_EQ(m.field(wram::Sprite_HitEvent, kB), 0);
    if (k.armour & 4) {
      const bool thrown = k.attacker_facing == 0;  // the boss faces toward greater X
      EXPECT_EQ(m.field(wram::Sprite_OamAttr, kHero), thrown ? 0x4200 : (0x0200 | k.attacker_facing));
      EXPECT_EQ(m.field(wram::Sprite_TargetXSpeed, kHero), thrown ? 0xFD00 : 0x0300);
      EXPECT_EQ(m.field(wram::Sprite_XSpeed, kHero), thrown ? 0xFD00 : 0x0280);
      const bool requested = k.shots & 0x8000;
      EXPECT_EQ(m.field(kSub, kB), requested ? 3 : 8);
      EXPECT_EQ(log, (requested ? std::vector<Call>{} : std::vector<Call>{{kTagAnimStart, 0x01A1, kB}}));
      EXPECT_EQ(m.field(kMask, kB), k.mask);
      EXPECT_EQ(m.field(wram::Sprite_XSpeed, kB), 0x0100);
      continue;
    }
    // Unarmoured: no more contact, the speeds cleared, the anchor counts.
    EXPECT_EQ(m.field(kMask, kB), 0);
    EXPECT_EQ(m.field(kBobTarget, kB), 0);
    const Params p1 = anchor_params();
    if (k.hits_left != 1) {
      EXPECT_EQ(m.field(kHitsLeft, kA), static_cast<uint16_t>(k.hits_left - 1));
      EXPECT_EQ(m.field(wram::Sprite_XSpeed, kB), 0);
      EXPECT_EQ(m.field(wram::Sprite_YSpeed, kB), 0xFE00);
      EXPECT_EQ(p1.speed, 0x0120);
      EXPECT_EQ(p1.count, 0x0038);  // $0040 + $FFF8, wrapped
      EXPECT_EQ(p1.retreat_count, 0x0014);
      EXPECT_EQ(p1.shots, 0x0003);
      EXPECT_EQ(p1.anim, 0x0110);
      EXPECT_EQ(m.field(kSub, kB), 7);
      EXPECT_EQ(log, (std::vector<Call>{{kTagAnimStart, 0x01A2, kB}, {kTagSfx, 0x0066, kB}}));
    } else {
      EXPECT_EQ(m.field(kHitsLeft, kA), 1);
      EXPECT_EQ(p1.speed, p0.speed);
      EXPECT_EQ(p1.shots, p0.shots);
      EXPECT_EQ(m.field(kSub, kB), 9);
      EXPECT_EQ(m.field(wram::Sprite_XSpeed, kB), k.x <= 0x0480 ? 0x0080 : 0xFF80);
      EXPECT_EQ(m.field(wram::Sprite_YSpeed, kB), 0);
      EXPECT_EQ(m.field(kCount, kB), 2);
      EXPECT_EQ(log, (std::vector<Call>{{kTagAnimStart, 0x01A3, kB}, {kTagSfx, 0x0066, kB}}));
    }
  }
}

// ---- movement steps ------------------------------------------------------------------

// The movement step as stated, on the stubs' velocity (whole pixels) and
// speed steps: returns the number of generator steps it made.
struct MoveModel {
  Machine& w;
  std::vector<Call> calls;
  uint16_t f(uint16_t base, uint16_t s = kB) const { return w.field(base, s); }
  void set(uint16_t base, uint16_t v, uint16_t s = kB) { w.set_field(base, s, v); }
  static uint16_t toward(uint16_t speed, uint16_t target, int shift) {
    const int16_t d = static_cast<int16_t>(target - speed);
    const int mag = (d < 0 ? -d : d) >> shift;
    if (mag == 0) return target;
    return static_cast<uint16_t>(speed + (d < 0 ? -mag : mag));
  }
  void step(bool steered) {
    if (steered) {
      calls.push_back({kTagXStep, 0, kB});
      set(wram::Sprite_XSpeed, toward(f(wram::Sprite_XSpeed), f(wram::Sprite_TargetXSpeed), 3));
    }
    const uint16_t depth = static_cast<uint16_t>(f(wram::Sprite_YPos) - f(kBase) + f(kBase, kA));
    if (depth & 0x8000) {
      calls.push_back({kTagSfxAlt, 0x0059, kB});
      set(kBobTarget, f(wram::Sprite_YSpeed, kA));
    }
    set(kBobTarget, static_cast<uint16_t>(f(kBobTarget) - 4));
    calls.push_back({kTagYStep, 1, kB});
    set(wram::Sprite_YSpeed, toward(f(wram::Sprite_YSpeed), f(kBobTarget), 4));
    advance_actor(w, kB);
    const bool at_or_left = f(kFar) >= f(wram::Sprite_XPos);
    if (at_or_left != bool(f(wram::Sprite_OamAttr) & 0x4000)) set(wram::Sprite_XPos, f(kFar));
    const uint16_t x = f(wram::Sprite_XPos), turn = f(kTurnX);
    const bool negative = f(wram::Sprite_TargetXSpeed) & 0x8000;
    if (x == turn || (x > turn && !negative) || (x < turn && negative)) {
      set(wram::Sprite_TargetXSpeed, negative ? 0x0040 : 0xFFC0);
      set(kTurnX, static_cast<uint16_t>(turn + (negative ? 12 : -12)));
    }
    if (((x + w(wram::FrameCounter)) & 3) != 0) {
      Generator g{w(wram::Boot_Word34), w(wram::Boot_Word36)};
      g.step();
      w.set(wram::Boot_Word34, g.s0);
      w.set(wram::Boot_Word36, g.s1);
    }
  }
};

// The fields the movement step touches.
void expect_same_motion(const Machine& got, const Machine& want, const std::string& what) {
  for (const uint16_t base : {wram::Sprite_XPos, wram::Sprite_YPos, wram::Sprite_XSpeed, wram::Sprite_YSpeed,
                              wram::Sprite_TargetXSpeed, kTurnX, kBobTarget}) {
    EXPECT_EQ(got.field(base, kB), want.field(base, kB)) << what << std::hex << " field $" << base;
  }
  EXPECT_EQ(got(wram::Boot_Word34), want(wram::Boot_Word34)) << what;
  EXPECT_EQ(got(wram::Boot_Word36), want(wram::Boot_Word36)) << what;
}

// A movement-step case: the actor's facing, position, speeds, turn point
// and far limit, put into the machine with the bob target 8 and the random
// words the step may read.
struct MoveCase {
  const char* what;
  uint16_t facing, x, x_speed, target, turn, far, y, y_speed;
};
void put_move_case(Machine& m, const MoveCase& k, uint16_t frame) {
  m.set_field(wram::Sprite_XSpeed, kB, k.x_speed);
  m.set_field(wram::Sprite_TargetXSpeed, kB, k.target);
  m.set_field(kTurnX, kB, k.turn);
  m.set_field(kFar, kB, k.far);
  m.set_field(wram::Sprite_YPos, kB, k.y);
  m.set_field(wram::Sprite_YSpeed, kB, k.y_speed);
  m.set_field(kBobTarget, kB, 0x0008);
  m.set(wram::FrameCounter, frame);
  m.set(wram::Boot_Word34, 0x1357);
  m.set(wram::Boot_Word36, 0x2468);
}

// Done when: the group-5 actor's bobbing, clamping and reversal run
// natively (the movement step alone and steered).
TEST_F(Group5FightTest, Group5BobbingClampingAndReversalRunNatively) {
  using Case = MoveCase;
  const Case cases[] = {
      {"cruising right toward the turn point", 0x4000, 0x0460, 0x0100, 0x0040, 0x0480, 0x04A0, 0x0120, 0x0000},
      {"reaching the turn point exactly", 0x4000, 0x047F, 0x0100, 0x0040, 0x0480, 0x04A0, 0x0120, 0x0000},
      {"past the turn point moving right", 0x4000, 0x0485, 0x0100, 0x0040, 0x0480, 0x04A0, 0x0118, 0xFF00},
      {"past the turn point with the target already back", 0x4000, 0x0485, 0x0100, 0xFFC0, 0x0480, 0x04A0, 0x0120, 0},
      {"left of the turn point with a negative target", 0x4000, 0x0470, 0xFF00, 0xFFC0, 0x0480, 0x04A0, 0x0120, 0},
      {"clamped at the far limit facing right", 0x4000, 0x049F, 0x0300, 0x0040, 0x0480, 0x04A0, 0x0120, 0},
      {"facing left, put on the limit when at or left of it", 0x0000, 0x0470, 0xFF00, 0xFFC0, 0x0440, 0x0472,
       0x0120, 0},
      {"facing left, right of the limit", 0x0000, 0x0490, 0xFF00, 0xFFC0, 0x0440, 0x0470, 0x0120, 0},
      {"below the bob depth: the bounce", 0x4000, 0x0460, 0x0100, 0x0040, 0x0480, 0x04A0, 0x010E, 0xFF80},
      {"exactly at the bob depth: no bounce", 0x4000, 0x0460, 0x0100, 0x0040, 0x0480, 0x04A0, 0x0110, 0xFF80},
      {"far below the base line (signed sum)", 0x4000, 0x0460, 0x0100, 0x0040, 0x0480, 0x04A0, 0x8200, 0},
  };
  for (const bool steered : {false, true}) {
    for (const Case& k : cases) {
      for (const uint16_t frame : {0, 1, 2, 3}) {
        SCOPED_TRACE(::testing::Message() << k.what << (steered ? " (steered)" : "") << " frame " << frame);
        world(3, k.facing);
        m.set_field(wram::Sprite_XPos, kB, k.x);
        put_move_case(m, k, frame);
        Machine want = m;
        MoveModel md{want, {}};
        md.step(steered);
        const MachineOutcome o = run_call(h, m, steered ? kSteeredMove : kMoveStep, kB, 0x0004);
        EXPECT_EQ(o.x, kB);
        expect_same_motion(m, want, k.what);
        EXPECT_EQ(m.log(), md.calls);
      }
    }
  }
}

// While the actor stays below the bob depth the bounce repeats every frame;
// unsteered, the horizontal speed keeps its value through reversals, which
// flip the target and move the turn point by 12 each time; steered, the
// actor hovers between the turn point's two values.
TEST_F(Group5FightTest, BounceRepeatsAndReversalsHoverAboutTheTurnPoint) {
  world(3, 0x4000);
  m.set_field(wram::Sprite_YPos, kB, 0x0100);  // 32 below the base line, depth 16
  m.set_field(wram::Sprite_XSpeed, kB, 0x0000);
  for (int n = 0; n < 3; ++n) {
    run_call(h, m, kMoveStep, kB, 0);
    if (m.field(wram::Sprite_YPos, kB) < 0x0110) {
      EXPECT_EQ(m.log().front(), (Call{kTagSfxAlt, 0x0059, kB})) << n;
    }
  }
  world(3, 0x4000);
  m.set_field(wram::Sprite_YPos, kB, 0x0120);
  m.set_field(wram::Sprite_XPos, kB, 0x0470);
  m.set_field(kFar, kB, 0x0500);
  Machine want = m;
  MoveModel md{want, {}};
  std::vector<uint16_t> turn_points;
  for (int n = 0; n < 300; ++n) {
    m.set(wram::FrameCounter, static_cast<uint16_t>(n));
    want.set(wram::FrameCounter, static_cast<uint16_t>(n));
    run_call(h, m, kSteeredMove, kB, 0);
    md.calls.clear();
    md.step(true);
    expect_same_motion(m, want, "frame " + std::to_string(n));
    if (turn_points.empty() || turn_points.back() != m.field(kTurnX, kB)) turn_points.push_back(m.field(kTurnX, kB));
    if (::testing::Test::HasFailure()) return;
  }
  ASSERT_GE(turn_points.size(), 4u);
  // After the first reversal the turn point alternates between two values
  // 12 apart.
  for (size_t i = 2; i < turn_points.size(); ++i) EXPECT_EQ(turn_points[i], turn_points[i - 2]);
  EXPECT_EQ(static_cast<uint16_t>(turn_points[2] - turn_points[1]), 12);
}

// ---- projectile and draw order ------------------------------------------------------

// Done when: the aimed or straight projectile leaves on the shot request
// (the launch as the attack frame calls it).
TEST_F(Group5FightTest, Group5ProjectileAimedOrStraightOnTheShotRequest) {
  struct Case {
    const char* what;
    uint16_t facing, shots;
    int16_t player_dx;  // the player's X minus the projectile's (the spawn stub leaves its X 0)
  };
  const Case cases[] = {
      {"no request", 0x4000, 0x0003, 100},
      {"47 in front: straight", 0x4000, 0x8003, 47},
      {"48 in front: aimed", 0x4000, 0x8003, 48},
      {"far in front: aimed", 0x4000, 0x8001, 300},
      {"behind: straight", 0x4000, 0x8002, -200},
      {"facing left, in front: aimed", 0x0000, 0x8002, -100},
      {"facing left, 47 in front: straight", 0x0000, 0x8002, -47},
      {"facing left, behind: straight", 0x0000, 0x8002, 60},
      {"a request with no shots left", 0x4000, 0x8000, 100},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    world(3, k.facing);
    m.set_field(kShots, kB, k.shots);
    constexpr uint16_t kNew = 0x04;  // the first free slot: slot 2 is the player
    m.set_field(wram::Sprite_CurrentOamZ, kNew, 0x00D0);
    m.set_field(wram::Sprite_OamZ, kB, 0x00C0);
    m.set_field(wram::Sprite_XPos, kNew, 0x0000);
    m.set_field(wram::Sprite_Var14F9, kNew, 0x0003);
    m.set_field(wram::Sprite_XPos, kHero, static_cast<uint16_t>(k.player_dx));
    m.set(static_cast<uint16_t>(wram::Sprite_DrawOrder + 0x0C), kNew);
    run_call(h, m, kShot, kB, kB);
    const std::vector<Call> log = m.log();
    if (!(k.shots & 0x8000)) {
      EXPECT_TRUE(log.empty());
      EXPECT_EQ(m.field(kShots, kB), k.shots);
      continue;
    }
    EXPECT_EQ(m.field(kShots, kB), static_cast<uint16_t>((k.shots & 0x7FFF) - 1));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].tag, kTagSpawnLow);
    EXPECT_EQ(log[0].value, 0x9ABC);
    EXPECT_EQ(log[1], (Call{kTagSfx, 0x0067, kB}));
    EXPECT_EQ(m.field(wram::Sprite_Type, kNew), 0x9ABC);
    EXPECT_EQ(m.field(wram::Sprite_Var0DED, kNew), kA);
    const bool ahead = k.facing != 0;
    const bool in_front = (k.player_dx < 0) != ahead;
    const bool aimed = in_front && std::abs(k.player_dx) >= 48;
    const int16_t dx = aimed ? k.player_dx : (ahead ? 48 : -48);
    EXPECT_EQ(m.field(wram::Sprite_XSpeed, kNew), static_cast<uint16_t>(dx * 8));
    const bool turned = ((dx >> 13) & 1) != (aimed ? 0 : 1);
    EXPECT_EQ(m.field(wram::Sprite_Var14F9, kNew), turned ? 0x0006 : 0x0003);
    EXPECT_EQ(m.field(wram::Sprite_OamAttr, kNew), turned ? (0x0123 ^ 0x4000) : 0x0123);
    EXPECT_EQ(m.field(wram::Sprite_AnimSpeed, kNew), aimed ? 0 : 0x0180);
    EXPECT_EQ(m.field(wram::Sprite_YSpeed, kNew), 0x01C0);
    // The deeper child goes before its parent in the draw order.
    EXPECT_EQ(m.field(wram::Sprite_OamZ, kNew), 0x00D0);
    EXPECT_EQ(m(wram::Sprite_DrawOrder + 4), kNew);
    EXPECT_EQ(m(wram::Sprite_DrawOrder + 0x0C), kB);
  }
}

// No free slot: no projectile, no sound, the request stays; the next try
// launches. A request with a count of 0 leaves $FFFF: a second projectile
// follows, after which the word is $7FFE.
TEST_F(Group5FightTest, ShotRetriesWithoutASlotAndARequestAtZeroThrowsTwice) {
  world(3, 0x4000);
  for (uint16_t s = 0x02; s <= 0x1C; s += 2) m.set_field(wram::Sprite_Type, s, 0x0055);
  m.set_field(kShots, kB, 0x8002);
  run_call(h, m, kShot, kB, kB);
  EXPECT_EQ(m.field(kShots, kB), 0x8002);
  EXPECT_EQ(tags(m.log()), std::vector<uint16_t>{kTagSpawnLow});
  world(3, 0x4000);
  m.set(static_cast<uint16_t>(wram::Sprite_DrawOrder + 0x0A), 0x04);
  m.set(static_cast<uint16_t>(wram::Sprite_DrawOrder + 0x0C), 0x06);
  m.set_field(kShots, kB, 0x8000);
  run_call(h, m, kShot, kB, kB);
  EXPECT_EQ(m.field(kShots, kB), 0xFFFF);
  run_call(h, m, kShot, kB, kB);
  EXPECT_EQ(m.field(kShots, kB), 0x7FFE);
  EXPECT_EQ(m.field(wram::Sprite_Type, 0x04), 0x9ABC);
  EXPECT_EQ(m.field(wram::Sprite_Type, 0x06), 0x9ABC);
}

// The draw-order fix: equal depths change nothing; the actor with the
// greater depth ends at the lower position, a pair already so is left.
TEST_F(Group5FightTest, DrawOrderPutsTheDeeperActorFirst) {
  struct Case {
    uint16_t parent_z, child_z, parent_pos, child_pos;
  };
  const Case cases[] = {{0x50, 0x50, 0x04, 0x10}, {0x40, 0x60, 0x04, 0x10}, {0x40, 0x60, 0x10, 0x04},
                        {0x60, 0x40, 0x04, 0x10}, {0x60, 0x40, 0x10, 0x04}, {0x60, 0x40, 0x30, 0x00}};
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << k.parent_z << " " << k.child_z << " " << k.parent_pos << " "
                                      << k.child_pos);
    world();
    constexpr uint16_t kChild = 0x08;
    for (uint16_t p = 0; p <= 0x30; p += 2) m.set(static_cast<uint16_t>(wram::Sprite_DrawOrder + p), 0x0070);
    m.set(static_cast<uint16_t>(wram::Sprite_DrawOrder + k.parent_pos), kB);
    m.set(static_cast<uint16_t>(wram::Sprite_DrawOrder + k.child_pos), kChild);
    m.set_field(wram::Sprite_OamZ, kB, k.parent_z);
    m.set_field(wram::Sprite_CurrentOamZ, kChild, k.child_z);
    m.set(wram::Sprite_NewSlot, kChild);
    run_call(h, m, kDrawOrder, kB, 0);
    EXPECT_EQ(m.field(wram::Sprite_OamZ, kChild), k.child_z);
    const uint16_t at_parent = m(static_cast<uint16_t>(wram::Sprite_DrawOrder + k.parent_pos));
    const uint16_t at_child = m(static_cast<uint16_t>(wram::Sprite_DrawOrder + k.child_pos));
    const bool swap = k.parent_z != k.child_z && ((k.child_z > k.parent_z) != (k.child_pos < k.parent_pos));
    EXPECT_EQ(at_parent, swap ? kChild : kB);
    EXPECT_EQ(at_child, swap ? kB : kChild);
  }
}

// ---- the handlers --------------------------------------------------------------------

// The approach steps on strictly below 24 pixels (before its move); the
// steering handler steers strictly below 24; neither reversal nor contact
// in the steering and move-only handlers.
TEST_F(Group5FightTest, ApproachAndSteeringCompareWith24Strictly) {
  for (const int dist : {-24, -23, 0, 23, 24, 40}) {
    SCOPED_TRACE(dist);
    world(2, 0x4000);
    m.set_field(wram::Sprite_XPos, kB, static_cast<uint16_t>(0x0480 + dist));
    m.set_field(kTurnX, kB, 0x0480);
    m.set_field(kFar, kB, 0x0600);
    run_frame(h, m, kEntry5, kB);
    EXPECT_EQ(m.field(kSub, kB), std::abs(dist) < 24 ? 3 : 2);
    EXPECT_EQ(m.field(wram::Sprite_XSpeed, kB), 0x0100);  // not steered
    EXPECT_EQ(tags(calls_without({kTagSfxAlt})), (std::vector<uint16_t>{kTagStomp, kTagYStep, kTagAnim}));

    world(8, 0x4000);
    m.set_field(wram::Sprite_XPos, kB, static_cast<uint16_t>(0x0480 + dist));
    m.set_field(kFar, kB, 0x0600);
    m.set_field(wram::Sprite_HitEvent, kB, 1);
    run_frame(h, m, kEntry5, kB);
    EXPECT_EQ(tags(calls_without({kTagSfxAlt})),
              std::abs(dist) < 24 ? (std::vector<uint16_t>{kTagXStep, kTagYStep, kTagAnim})
                                  : (std::vector<uint16_t>{kTagYStep, kTagAnim}));
    EXPECT_EQ(m.field(wram::Sprite_HitEvent, kB), 1);
    EXPECT_EQ(m.field(kSub, kB), 8);
  }
}

// The attack: with shots left or requested the countdown stands and the
// armour stays; at 0 the armour goes and the countdown runs; when it passes
// below zero the turn and the retreat run in the same frame (the contact
// test twice, the retreat's move), with the anchor's speed against the
// facing and the turn point on the start point.
TEST_F(Group5FightTest, AttackCountsDownOnlyWithoutShotsAndTurnsIntoTheRetreat) {
  world(3, 0x4000);
  m.set_field(kShots, kB, 0x0001);
  run_frame(h, m, kEntry5, kB);
  EXPECT_EQ(m.field(kCount, kB), 0x0030);
  EXPECT_EQ(m.field(kArmour, kB), 7);
  EXPECT_EQ(tags(calls_without({kTagSfxAlt})), (std::vector<uint16_t>{kTagStomp, kTagXStep, kTagYStep, kTagAnim}));

  world(3, 0x4000);
  m.set_field(kCount, kB, 1);
  run_frame(h, m, kEntry5, kB);
  EXPECT_EQ(m.field(kCount, kB), 0);
  EXPECT_EQ(m.field(kArmour, kB), 0);
  EXPECT_EQ(m.field(kSub, kB), 3);

  for (const uint16_t facing : {0x4000, 0x0000}) {
    SCOPED_TRACE(facing);
    world(3, facing);
    m.set_field(kCount, kB, 0);
    m.set_field(wram::Sprite_XPos, kB, 0x0470);
    m.set_field(kStartX, kB, facing ? 0x03E0 : 0x0500);
    run_frame(h, m, kEntry5, kB);
    EXPECT_EQ(m.field(kSub, kB), 5);
    EXPECT_EQ(m.field(kTurnX, kB), facing ? 0x03E0 : 0x0500);
    const uint16_t speed = facing ? 0xFF00 : 0x0100;
    EXPECT_EQ(m.field(wram::Sprite_XSpeed, kB), speed);
    EXPECT_EQ(m.field(wram::Sprite_TargetXSpeed, kB), facing ? 0xFFC0 : 0x0040);
    EXPECT_EQ(m.field(wram::Sprite_XPos, kB), facing ? 0x046F : (m.field(kFar, kB) >= 0x0471 ? 0x0480 : 0x0471));
    EXPECT_EQ(tags(calls_without({kTagSfxAlt})), (std::vector<uint16_t>{kTagStomp, kTagStomp, kTagYStep, kTagAnim}));
  }
}

// The retreat ends on the frame the movement step flips the target at the
// start point: the countdown from the anchor's $1105 and the next
// sub-state; the wait then counts down without animation and sets 1.
TEST_F(Group5FightTest, RetreatEndsAtTheStartPointAndTheWaitSetsSubStateOne) {
  world(5, 0x4000);
  m.set_field(wram::Sprite_XSpeed, kB, 0xFF00);
  m.set_field(wram::Sprite_TargetXSpeed, kB, 0xFFC0);
  m.set_field(kTurnX, kB, 0x03E0);
  m.set_field(wram::Sprite_XPos, kB, 0x03E5);
  m.set_field(kCount, kB, 0x0999);
  int n = 0;
  while (m.field(kSub, kB) == 5) {
    ASSERT_LT(n++, 20);
    run_frame(h, m, kEntry5, kB);
  }
  EXPECT_EQ(n, 5);  // 4, 3, 2, 1 pixels to go, then on it
  EXPECT_EQ(m.field(wram::Sprite_XPos, kB), 0x03E0);
  EXPECT_EQ(m.field(kSub, kB), 6);
  EXPECT_EQ(m.field(kCount, kB), 0x0010);
  EXPECT_EQ(m.field(wram::Sprite_XSpeed, kB), 0xFF00);
  for (int k = 0; k <= 0x10; ++k) {
    run_frame(h, m, kEntry5, kB);
    EXPECT_TRUE(m.log().empty());
    EXPECT_EQ(m.field(kSub, kB), k < 0x10 ? 6 : 1);
  }
  EXPECT_EQ(m.field(wram::Sprite_XPos, kB), 0x03E0);
  // From the pattern, the wait's last frame and one before it: only the
  // count and, once it is negative, the sub-state.
  for (const uint16_t count : {uint16_t{0}, uint16_t{7}}) {
    SCOPED_TRACE(count);
    world(6, 0x4000, true);
    m.set_field(kCount, kB, count);
    const MachineOutcome o = run_frame(h, m, kEntry5, kB);
    EXPECT_EQ(m.field(kCount, kB), static_cast<uint16_t>(count - 1));
    qel_test::expect_declared_changes(
        h, o, {.results = {qel_test::field_cells(kCount, kB), qel_test::field_cells(kSub, kB)}});
  }
}

// Fall and land: the X speed survives only toward the far limit; gravity
// only on a speed that is not 0; a downward speed stops at or below 18
// above the anchor.
TEST_F(Group5FightTest, FallAndLandKeepsSpeedTowardTheLimitAndStopsAboveTheAnchor) {
  struct Case {
    uint16_t x, x_speed, y, y_speed;
    uint16_t want_x_speed, want_y_speed;
  };
  const Case cases[] = {
      {0x0470, 0x0080, 0x0140, 0xF000, 0x0080, 0xEFB0},  // toward the limit, falling
      {0x0490, 0x0080, 0x0140, 0x0000, 0x0000, 0x0000},  // away from it; no gravity at rest
      {0x0480, 0x0080, 0x0140, 0x0000, 0x0080, 0x0000},  // on the limit: positive kept
      {0x0480, 0xFF80, 0x0140, 0x0000, 0x0000, 0x0000},  // on the limit: negative cleared
      {0x0470, 0x0080, 0x0114, 0xFE00, 0x0080, 0x0000},  // lands: 18 above the anchor reached
      {0x0470, 0x0080, 0x0116, 0xFE00, 0x0080, 0xFDB0},  // still above
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << k.x << " " << k.x_speed << " " << k.y << " " << k.y_speed);
    world(9, 0x4000);
    m.set_field(wram::Sprite_XPos, kB, k.x);
    m.set_field(wram::Sprite_XSpeed, kB, k.x_speed);
    m.set_field(wram::Sprite_YPos, kB, k.y);
    m.set_field(wram::Sprite_YSpeed, kB, k.y_speed);
    m.set_field(wram::Sprite_HitEvent, kB, 1);
    run_frame(h, m, kEntry5, kB);
    EXPECT_EQ(m.field(wram::Sprite_XSpeed, kB), k.want_x_speed);
    EXPECT_EQ(m.field(wram::Sprite_YSpeed, kB), k.want_y_speed);
    uint16_t moved_y = k.y, fraction = 0;
    qel_test::add_velocity(moved_y, fraction, k.y_speed == 0 ? 0 : static_cast<uint16_t>(k.y_speed - 0x50));
    EXPECT_EQ(m.field(wram::Sprite_YPos, kB), moved_y);
    EXPECT_EQ(tags(m.log()), std::vector<uint16_t>{kTagAnim});
    EXPECT_EQ(m.field(wram::Sprite_HitEvent, kB), 1);
  }
}

// ---- the whole fight ------------------------------------------------------------------

// Done when: the whole group-5 fight runs natively: approach, attack,
// retreat and wait, and the aimed or straight projectile on the
// animation's shot request. The boss runs frame by frame through the entry
// from its seeded placement until its last hit has landed it; the test
// plays the part of the animation scripts (a shot request every 24th
// attack frame, as the shot routine of the attack animation sets it, and
// the way back to the wait 20 frames after a counted or an armoured hit,
// a jump of $0200 after the last hit)
// and of the player, who strikes the boss once while it is armoured and
// then every 15th frame while it attacks or retreats without armour.
TEST_F(Group5FightTest, Group5WholeFightRunsNatively) {
  world(0, 0x0000);
  // Spots 48 pixels out from their turn points.
  h.place("org $B6:E382\n dw $0060, $0020, $FFD0, $4000, $FFA0, $0030, $0030, $0000, $0040, $0010, $FFD0, $4000,"
          " $FFC0, $0040, $0030, $0000\n");
  m.set_field(wram::Sprite_HitEvent, kHero, 0);
  m.set_field(kHitsLeft, kA, 3);
  Params p;
  p.speed = 0x0200;
  p.count = 0x0010;
  p.retreat_count = 0x0010;
  p.shots = 0x0001;
  params(p);
  int frames_in_sub[10] = {}, projectiles = 0, counted = 0, armoured = 0, placements = 0, turns = 0;
  int since_hit = -1;
  uint16_t sub = 0;
  bool landed = false;
  for (int n = 0; n < 900 && !landed; ++n) {
    const uint16_t before = m.field(kSub, kB);
    ++frames_in_sub[before];
    if (before == 3 && frames_in_sub[3] % 12 == 0) m.set_field(kShots, kB, m.field(kShots, kB) | 0x8000);
    const bool unarmoured = !(m.field(kArmour, kB) & 4);
    if ((before == 3 || before == 5) && ((n % 15 == 14 && unarmoured) || (armoured == 0 && frames_in_sub[3] == 5))) {
      m.set_field(wram::Sprite_HitEvent, kB, 1);
      m.set_field(wram::Sprite_Var15C9, kB, kHero);
    }
    if ((before == 7 || before == 8) && ++since_hit == 20) {
      m.set_field(kSub, kB, 6);
      since_hit = -1;
    }
    if (before == 9 && frames_in_sub[9] == 1) m.set_field(wram::Sprite_YSpeed, kB, 0x0200);
    const Machine prior = m;
    run_frame(h, m, kEntry5, kB);
    if (::testing::Test::HasFatalFailure()) return;
    sub = m.field(kSub, kB);
    const std::vector<Call> log = m.log();
    for (const Call& c : log) projectiles += c.tag == kTagSpawnLow;
    if ((before == 0 || before == 1) && sub == 2) {
      ++placements;
      EXPECT_EQ(m.field(kMask, kB), 7);
      EXPECT_EQ(m.field(kArmour, kB), 7);
      EXPECT_EQ(m.field(kShots, kB), prior.field(wram::Sprite_XSub, kA));
      EXPECT_EQ(m.field(kCount, kB), prior.field(wram::Sprite_Var1341, kA));
      if (before == 0) {
        EXPECT_EQ(m.field(wram::Sprite_Var14F9, kB), 0);
      }
    }
    if (before == 2 && sub == 3) {
      const int d = static_cast<int16_t>(prior.field(wram::Sprite_XPos, kB) - prior.field(kTurnX, kB));
      EXPECT_LT(std::abs(d), 24);
    }
    if (before == 3 && sub == 5) {
      ++turns;
      EXPECT_EQ(prior.field(kShots, kB), 0);
      EXPECT_EQ(m.field(kTurnX, kB), m.field(kStartX, kB));
    }
    if (before == 5 && sub == 6) {
      EXPECT_EQ(m.field(kCount, kB), prior.field(wram::Sprite_AnimTimer, kA));
      EXPECT_NE((m.field(wram::Sprite_XSpeed, kB) ^ m.field(wram::Sprite_TargetXSpeed, kB)) & 0x8000, 0);
    }
    if (sub == 7 && before != 7) {
      ++counted;
      since_hit = 0;
      EXPECT_EQ(prior.field(kArmour, kB) & 4, 0);
      EXPECT_EQ(m.field(wram::Sprite_XSpeed, kA), static_cast<uint16_t>(prior.field(wram::Sprite_XSpeed, kA) + 0x0020));
      EXPECT_EQ(m.field(kHitsLeft, kA), static_cast<uint16_t>(prior.field(kHitsLeft, kA) - 1));
    }
    if (sub == 8 && before != 8) {
      ++armoured;
      since_hit = 0;
    }
    if (sub == 9 && before != 9) {
      EXPECT_EQ(m.field(kHitsLeft, kA), 1);
      EXPECT_EQ(m.field(kCount, kB), 2);
    }
    if (sub == 9 && before == 9 && m.field(wram::Sprite_YSpeed, kB) == 0 &&
        prior.field(wram::Sprite_YSpeed, kB) != 0) {
      landed = true;
      EXPECT_GE(m.field(wram::Sprite_YPos, kA) + 0x12, m.field(wram::Sprite_YPos, kB));
    }
  }
  EXPECT_TRUE(landed);
  EXPECT_EQ(counted, 2);
  EXPECT_GT(armoured, 0);
  EXPECT_GE(placements, 3);
  EXPECT_GT(turns, 0);
  EXPECT_GE(projectiles, 4);
  EXPECT_GT(frames_in_sub[6], 0);
}

// Frame deadlines through an attack frame with a shot, a turn frame, a
// counted hit, the approach, the wait and the fall end as the whole frame;
// the body yields at the handlers' entries and behind the given calls.
TEST_F(Group5FightTest, DeadlineCutsEndAsTheWholeFrame) {
  struct Case {
    const char* what;
    uint16_t sub, shots, count, event, armour;
    std::vector<uint32_t> at;
  };
  const Case cases[] = {
      {"attack with a shot", 3, 0x8002, 5, 0, 7, {kEntry5, 0xB6E3D9, 0xB6E3DC, kDrawOrder}},
      {"turn", 3, 0, 0, 0, 7, {kAttack, kRetreat, 0xB6E412, 0xB6E429}},
      {"counted hit", 2, 0, 5, 1, 0, {kApproach, kContact, 0xB6E3C1}},
      {"approach", 2, 0, 5, 0, 7, {kApproach, 0xB6E3BE, 0xB6E5C2}},
      {"wait", 6, 0, 5, 0, 7, {kWait, 0xB6E439}},
      {"fall", 9, 0, 5, 0, 7, {kFallLand, 0xB6E47F, 0xB6E499}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    world(k.sub, 0x4000);
    m.set_field(kShots, kB, k.shots);
    m.set_field(kCount, kB, k.count);
    m.set_field(wram::Sprite_HitEvent, kB, k.event);
    m.set_field(kArmour, kB, k.armour);
    m.set_field(wram::Sprite_YSpeed, kB, 0xFF00);
    m.set_field(wram::Sprite_CurrentOamZ, 0x04, 0x00D0);
    m.set(static_cast<uint16_t>(wram::Sprite_DrawOrder + 0x0C), 0x04);
    const std::vector<uint32_t> yields = cut_frame(h, m, kEntry5, kB);
    for (const uint32_t a : k.at) EXPECT_TRUE(has(yields, a)) << hex4(a);
  }
}

const qel_test::RoutineRow kGroup5Callees[] = {
#include "game/actors/actors_velocity_b6.routine_rows.inc"
#include "game/camera/camera_player_slot.routine_rows.inc"
#include "game/movement/movement_random.routine_rows.inc"
#include "game/physics/physics_speed_ramps.routine_rows.inc"
};

// The movement steps, the shot and the hits with their real callees over
// the stand-ins: the speed ramps (rate 0 toward the target X speed, rate 1
// toward $0F8D; they leave X = the rate x 2), the velocity step (16.16
// through the position-add bytes DP $20-$27 as the boot leaves them), the
// word generator, the spawn entries, the player slot, the animation start
// (one-frame scripts) and the sound starts (the command handshake stubbed:
// it logs the command word in X). The stomp test stays a stub (it needs the
// player's boxes). The motion follows the stated model of the movement
// step; the shot aims at the player under control, whose slot the real
// routine leaves in Y, from the slot the spawn leaves in DP $86; the hit
// starts its animation on the boss.
TEST_F(Group5FightTest, MovesShotsAndHitsThroughTheRealRampsVelocityGeneratorSpawnAnimationAndSounds) {
  for (const qel_test::ListingImage* l : {&qel_listing::actors_velocity_b6, &qel_listing::camera_player_slot,
                                          &qel_listing::movement_random, &qel_listing::physics_speed_ramps}) {
    h.place(*l);
  }
  qel_test::add_routines(h, kGroup5Callees);
  qel_test::place_real_spawns(h);
  qel_test::place_real_animation_engine(h);
  qel_test::place_real_sound_starts(h, {qel_test::kLogX, qel_test::log_dp(0x82)});
  constexpr uint16_t kCommand = qel_test::kTagSoundCommand;
  const auto command = [](uint32_t start, uint16_t effect) {
    return static_cast<uint16_t>(qel_test::sound_channel(start, 0) << 8 | effect);
  };
  const auto real_world = [this](uint16_t facing) {
    world(3, facing);
    m.set(0x0022, 0xFF00);  // DP $23 = $FF, the rest of $20-$27 0
  };
  {
    SCOPED_TRACE("the movement step");
    using Case = MoveCase;
    const Case cases[] = {
        {"cruising right, fractions carried", 0x4000, 0x0460, 0x0130, 0x0040, 0x0480, 0x04A0, 0x0120, 0x0000},
        {"reaching the turn point", 0x4000, 0x047F, 0x0100, 0x0040, 0x0480, 0x04A0, 0x0120, 0x0000},
        {"facing left onto the limit", 0x0000, 0x0470, 0xFF00, 0xFFC0, 0x0440, 0x0472, 0x0120, 0},
        {"below the bob depth: the bounce", 0x4000, 0x0460, 0xFEC0, 0x0040, 0x0480, 0x04A0, 0x010E, 0xFF80},
    };
    for (const bool steered : {false, true}) {
      for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << k.what << (steered ? " (steered)" : ""));
        real_world(k.facing);
        m.set_field(wram::Sprite_XPos, kB, k.x);
        m.set_field(wram::Sprite_XSub, kB, 0xC000);
        m.set_field(wram::Sprite_YSub, kB, 0x4000);
        put_move_case(m, k, 1);
        Machine want = m;
        MoveModel md{want, {}};
        md.step(steered);
        // The ramps' calls are real; the bounce's sound reaches the handshake.
        std::vector<Call> sent;
        for (const Call& c : md.calls) {
          if (c.tag == kTagSfxAlt) sent.push_back({kCommand, command(0xBFFAF6, c.value), c.extra});
        }
        const MachineOutcome o = run_call(h, m, steered ? kSteeredMove : kMoveStep, kB, 0x0004);
        EXPECT_EQ(o.x, kB);
        expect_same_motion(m, want, k.what);
        EXPECT_EQ(m.field(wram::Sprite_XSub, kB), want.field(wram::Sprite_XSub, kB));
        EXPECT_EQ(m.field(wram::Sprite_YSub, kB), want.field(wram::Sprite_YSub, kB));
        EXPECT_EQ(m.log(), sent);
      }
    }
  }
  {
    SCOPED_TRACE("the shot");
    constexpr uint16_t kShotType = 0x0095, kNew = 0x06, kAttr = 0x3000;
    qel_test::put_spawn_template(h.rom(), 0x9ABC, {{wram::Sprite_Type, kShotType}});
    struct Case {
      uint16_t current;
      int16_t lead_x, second_x;
    };
    // Each time the other character stands where the shot would go the other way.
    for (const Case& k : {Case{0, 100, -200}, Case{2, 100, -200}, Case{3, -60, 300}}) {
      SCOPED_TRACE(k.current);
      real_world(0x4000);
      m.set(wram::Game_CurrentPlayer, k.current);
      m.set_field(kShots, kB, 0x8003);
      m.set_field(wram::Sprite_Type, 0x04, 0x0001);
      m.set_field(wram::Sprite_XPos, kHero, static_cast<uint16_t>(k.lead_x));
      m.set_field(wram::Sprite_XPos, 0x04, static_cast<uint16_t>(k.second_x));
      m.set_field(wram::Sprite_CurrentOamZ, kNew, 0x00D0);
      m.set_field(wram::Sprite_OamZ, kB, 0x00C0);
      m.set_field(wram::Sprite_Var14F9, kNew, 0x0003);
      m.set_field(wram::Sprite_OamAttr, kNew, kAttr);
      m.set(static_cast<uint16_t>(wram::Sprite_DrawOrder + 0x0C), kNew);
      run_call(h, m, kShot, kB, kB);
      EXPECT_EQ(m.log(), (std::vector<Call>{{kCommand, command(0xBFFB09, 0x67), kB}}));
      EXPECT_EQ(m.field(kShots, kB), 0x0002);
      EXPECT_EQ(m.field(wram::Sprite_Type, kNew), kShotType);
      EXPECT_EQ(m(wram::Sprite_GfxSlots + 0x1C), kNew);
      EXPECT_EQ(m.field(wram::Sprite_Var0DED, kNew), kA);
      const int16_t player_dx = k.current == 2 ? k.second_x : k.lead_x;
      const bool aimed = player_dx >= 48;
      const int16_t dx = aimed ? player_dx : 48;
      EXPECT_EQ(m.field(wram::Sprite_XSpeed, kNew), static_cast<uint16_t>(dx * 8));
      const bool turned = ((dx >> 13) & 1) != (aimed ? 0 : 1);
      EXPECT_EQ(m.field(wram::Sprite_Var14F9, kNew), turned ? 0x0006 : 0x0003);
      EXPECT_EQ(m.field(wram::Sprite_OamAttr, kNew), (kAttr | 0x1C << 4) ^ (turned ? 0x4000 : 0));
      EXPECT_EQ(m.field(wram::Sprite_AnimSpeed, kNew), aimed ? 0 : 0x0180);
      EXPECT_EQ(m.field(wram::Sprite_YSpeed, kNew), 0x01C0);
      EXPECT_EQ(m(wram::Sprite_DrawOrder + 4), kNew);
      EXPECT_EQ(m(wram::Sprite_DrawOrder + 0x0C), kB);
    }
  }
  {
    SCOPED_TRACE("the hits");
    struct Case {
      uint16_t hits_left, animation, sub;
    };
    uint16_t script = 0xF020;
    for (const Case& k : {Case{3, 0x01A2, 7}, Case{1, 0x01A3, 9}}) {
      SCOPED_TRACE(k.hits_left);
      h.rom().put16(0xBE8572 + 2 * k.animation, script);
      h.rom().put(0xBE0000u + script, {0x03, static_cast<uint8_t>(k.animation), 0x22});
      script = static_cast<uint16_t>(script + 0x10);
      real_world(0x4000);
      m.set_field(kMask, kB, 7);
      m.set_field(wram::Sprite_HitEvent, kB, 1);
      m.set_field(kArmour, kB, 3);
      m.set_field(kHitsLeft, kA, k.hits_left);
      m.set_field(wram::Sprite_AnimTimer, kB, 0x7777);
      const MachineOutcome o = run_call(h, m, kContact, kB, 0x0006);
      EXPECT_EQ(o.flag_c, 1);
      EXPECT_EQ(m.log(), (std::vector<Call>{{kCommand, command(0xBFFB09, 0x66), kB}}));
      EXPECT_EQ(m.field(kSub, kB), k.sub);
      EXPECT_EQ(m.field(wram::Sprite_Animation, kB), k.animation);
      EXPECT_EQ(m.field(wram::Sprite_Pose, kB), 0x2200 | (k.animation & 0xFF));
      EXPECT_EQ(m.field(wram::Sprite_AnimSpeed, kB), 0x0100);
      EXPECT_EQ(m.field(wram::Sprite_HitEvent, kB), 0);
      EXPECT_EQ(m.field(kMask, kB), 0);
      // The anchor's own animation words are left alone.
      EXPECT_EQ(m.field(wram::Sprite_AnimSpeed, kA), k.hits_left == 1 ? 0x0100 : 0x0110);
    }
  }
}

}  // namespace
