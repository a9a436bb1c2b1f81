// The loaded barrel cannon's fire test, the launch animation of the
// character inside (on foot and off a ridden buddy), the aim from the angle
// and the power, and the signed scaling on the hardware multiplier: each
// run interpreted and as bodies from the same machine, with the results
// checked against the stated formulas.
#include <vector>

#include "game/buddies_barrels_cannons/tests/cannon_firing_fixture.h"
#include "game/camera/camera_player_slot.bodies.h"
#include "game/camera/camera_player_slot.image.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_entrance_launcher.bodies.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_entrance_launcher.image.h"
#include "game/sprites/sprites_sine_cosine.bodies.h"
#include "game/sprites/sprites_sine_cosine.image.h"
#include "game/tests/real_animation_starts.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace cannon_firing;
using V = std::vector<uint16_t>;

class CannonAim : public CannonRig {};

// The latched request answers $4000 whatever the buttons; otherwise only B
// and Y of the character's newly pressed word count (slot 2 reads $16E9,
// slot 4 $16EB); held buttons and the other buttons never fire. X is left
// on the cannon, the zero flag tells.
TEST_F(CannonAim, FireTestAnswersRequestOrBAndY) {
  struct Case {
    uint16_t who, flags, pressed, other, held, answer;
  };
  for (const Case c : {Case{kLead, 0x4000, 0x0000, 0, 0, 0x4000}, Case{kSecond, 0x4001, 0xFFFF, 0, 0, 0x4000},
                       Case{kLead, 0x0000, 0x8000, 0, 0, 0x8000}, Case{kLead, 0xBFFF, 0x4000, 0, 0, 0x4000},
                       Case{kSecond, 0x0000, 0xC123, 0, 0, 0xC000}, Case{kLead, 0x0000, 0x3FFF, 0xC000, 0xC000, 0},
                       Case{kSecond, 0x0000, 0x00C0, 0xC000, 0, 0}, Case{kLead, 0x0000, 0x0000, 0, 0xFFFF, 0}}) {
    SCOPED_TRACE(::testing::Message() << std::hex << "who " << c.who << " flags " << c.flags << " pressed "
                                      << c.pressed);
    // The case's start, on a zeroed machine and on the pattern.
    const auto start = [&] {
      cannon(3, c.flags);
      occupied(c.who);
      m.set(wram::Player_PressedButtons + c.who - 2, c.pressed);
      m.set(wram::Player_PressedButtons + (c.who ^ 6) - 2, c.other);
      m.set(wram::Player_HeldButtons + c.who - 2, c.held);
    };
    m = Machine{};
    start();
    const MachineOutcome o = helper(kFireTest, {.x = 0x0042, .call_kind = kCallKindJsr});
    EXPECT_EQ(o.a, c.answer);
    EXPECT_EQ(o.flag_z, c.answer == 0 ? 1 : 0);
    EXPECT_EQ(o.x, kCannon);
    // From the pattern: the answer is in A alone; nothing changes.
    m = Machine{};
    m.fill_with_pattern();
    start();
    const MachineOutcome p = helper(kFireTest, {.x = 0x0042, .call_kind = kCallKindJsr});
    qel_test::expect_declared_changes(h, p, {});
    EXPECT_EQ(p.a, c.answer);
  }
}

// On foot: animation $17 for the current actor (the character) at twice
// the normal speed with the frame timer cleared.
TEST_F(CannonAim, LaunchAnimationOnFoot) {
  for (const uint16_t who : {kLead, kSecond}) {
    SCOPED_TRACE(who);
    m = Machine{};
    cannon(5, 0);
    m.set_field(wram::Sprite_AnimSpeed, who, 0x0100);
    m.set_field(wram::Sprite_AnimTimer, who, 0x0345);
    m.set(wram::Player_CharIndex, who - 2);
    m.set(wram::Buddy_Slot1 + (who ^ 6) - 2, kBuddy);  // the other one's buddy does not count
    call(kLaunchAnim, who, {.call_kind = kCallKindJsr});
    EXPECT_EQ(m.tags(), (V{kTagSetAnim}));
    EXPECT_EQ(m.calls(kTagSetAnim).at(0).a, 0x0017);
    EXPECT_EQ(m(kSeen82), who);
    EXPECT_EQ(m.field(wram::Sprite_AnimSpeed, who), 0x0200);
    EXPECT_EQ(m.field(wram::Sprite_AnimTimer, who), 0);
  }
}

// On a buddy: the type-$6F launch step, after which the character's state
// and its $1375/$13E9 are again what they were, and DP $82/$84 too; the
// riding launch animation $22 follows while it still rides.
TEST_F(CannonAim, LaunchOffARiddenBuddyKeepsTheLaunchState) {
  for (const uint16_t who : {kLead, kSecond}) {
    for (const uint16_t off : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << "who " << who << " off " << off);
      m = Machine{};
      cannon(5, 0);
      m.set(wram::Buddy_Slot1 + who - 2, kBuddy);
      m.set(wram::Player_CharIndex, who - 2);
      m.set(kBuddyOff, off);
      m.set_field(wram::Sprite_State, who, 0x0028);
      m.set_field(wram::Sprite_Var1375, who, 0x0012);
      m.set_field(wram::Sprite_Var13E9, who, 0x0034);
      const MachineOutcome o = call(kLaunchAnim, who, {.call_kind = kCallKindJsr});
      EXPECT_EQ(m.tags(), off ? V{kTagLaunchStep} : (V{kTagLaunchStep, kTagRideAnim}));
      EXPECT_EQ(m(kSeen82), who);  // the launch step and the animation see the character
      EXPECT_EQ(m(kSeen84), who - 2);
      if (!off) {
        EXPECT_EQ(m.calls(kTagRideAnim).at(0).a, 0x0022);
      }
      EXPECT_EQ(m.field(wram::Sprite_State, who), 0x0028);
      EXPECT_EQ(m.field(wram::Sprite_Var1375, who), 0x0012);
      EXPECT_EQ(m.field(wram::Sprite_Var13E9, who), 0x0034);
      EXPECT_EQ(m.field(wram::Sprite_ContactFlags, who), 0);  // what the launch step wrote otherwise stays
      EXPECT_EQ(m(wram::Sprite_CurrentSlot), who);
      EXPECT_EQ(m(wram::Player_CharIndex), who - 2);
      EXPECT_EQ(o.s, 0x01FF);
    }
  }
}

// The aim: the direction from the angle (sectors from 2/3 of a step below
// to 1/3 above), the speeds from the sine and cosine of the direction
// scaled by the power, the facing bit from the X speed's sign (the other
// attribute bits kept), DP $76/$78 and the data bank left at $BF.
TEST_F(CannonAim, AimFromTheAngleAndPower) {
  struct Case {
    uint16_t angle;
    uint8_t direction;
    uint16_t power, attr;
  };
  for (const Case c : {Case{0xF555, 0xF0, 0x0020, 0x0000}, Case{0xF556, 0x00, 0x0020, 0x4000},
                       Case{0x0555, 0x00, 0x0120, 0x7FFF}, Case{0x0556, 0x10, 0xAA20, 0xFFFF},
                       Case{0x4000, 0x40, 0x00FF, 0x4000}, Case{0x8000, 0x80, 0x0040, 0x4001},
                       Case{0xBABA, 0xC0, 0x0013, 0x0000}, Case{0x3000, 0x30, 0x0000, 0x4000},
                       Case{0x6AAA, 0x70, 0x0080, 0x0000}}) {
    SCOPED_TRACE(::testing::Message() << std::hex << "angle " << c.angle << " power " << c.power);
    m = Machine{};
    cannon(4, 0);
    occupied(kSecond);
    m.set_cannon(wram::Sprite_Var1491, c.angle);
    m.set_cannon(wram::Sprite_Var0FF5, c.power);
    m.set_field(wram::Sprite_OamAttr, kSecond, c.attr);
    const MachineOutcome o = helper(kAim, {.call_kind = kCallKindJsr});
    const uint8_t power = static_cast<uint8_t>(c.power);
    const uint16_t xs = scaled(sine(c.direction), power), ys = scaled(cosine(c.direction), power);
    EXPECT_EQ(m.field(wram::Sprite_XSpeed, kSecond), xs);
    EXPECT_EQ(m.field(wram::Sprite_YSpeed, kSecond), ys);
    EXPECT_EQ(m.field(wram::Sprite_OamAttr, kSecond), (c.attr & 0xBFFF) | ((xs & 0x8000) ? 0x4000 : 0));
    EXPECT_EQ(m(kPowerWord), power << 8);
    EXPECT_EQ(m(kAimDirection), c.direction);
    EXPECT_EQ(o.db, 0xBF);
    EXPECT_EQ(m.calls(kTagSine).at(0).a, c.direction);
    EXPECT_EQ(m.calls(kTagCosine).at(0).a, c.direction);
    // From the pattern: the character's speeds and facing alone, with DP
    // $76 and $78 as the working words and the multiplier's registers.
    m = Machine{};
    m.fill_with_pattern();
    cannon(4, 0);
    occupied(kSecond);
    m.set_cannon(wram::Sprite_Var1491, c.angle);
    m.set_cannon(wram::Sprite_Var0FF5, c.power);
    m.set_field(wram::Sprite_OamAttr, kSecond, c.attr);
    qel_test::expect_declared_changes(h, helper(kAim, {.call_kind = kCallKindJsr}),
                                      {.results = {qel_test::field_cells(wram::Sprite_XSpeed, kSecond),
                                                   qel_test::field_cells(wram::Sprite_YSpeed, kSecond),
                                                   qel_test::field_cells(wram::Sprite_OamAttr, kSecond)},
                                       .scratch = {qel_test::dp_cells(kPowerWord), qel_test::dp_cells(kAimDirection)},
                                       // "The word is stored at $4202": the multiplicand and multiplier.
                                       .io = {0x4202, 0x4203}});
    EXPECT_EQ(m.field(wram::Sprite_XSpeed, kSecond), xs);
    if (power == 0) {
      EXPECT_EQ(xs, 0);
      EXPECT_EQ(ys, 0);
    }
  }
  // Straight up, right, down and left at power $20: the four stated directions.
  const struct {
    uint16_t angle, xs, ys;
  } compass[] = {{0x0000, 0x0000, 0x07F8}, {0x4000, 0x07F8, 0x0000}, {0x8000, 0x0000, 0xF808}, {0xC000, 0xF808, 0x0000}};
  for (const auto& c : compass) {
    m = Machine{};
    cannon(4, 0);
    occupied();
    m.set_cannon(wram::Sprite_Var1491, c.angle);
    m.set_cannon(wram::Sprite_Var0FF5, 0x20);
    helper(kAim, {.call_kind = kCallKindJsr});
    EXPECT_EQ(m.field(wram::Sprite_XSpeed, kLead), c.xs) << c.angle;
    EXPECT_EQ(m.field(wram::Sprite_YSpeed, kLead), c.ys) << c.angle;
  }
}

// The scaling: sign x ((magnitude AND $FF) x (power OR magnitude >> 8)) >> 2,
// the sign taken from the N flag on entry, through the multiplier's
// registers.
TEST_F(CannonAim, SignedScalingOnTheMultiplier) {
  struct Case {
    uint16_t value;
    uint8_t power;
    uint16_t result;
  };
  for (const Case c : {Case{0x0060, 0x20, 0x0300}, Case{0xFFA0, 0x20, 0xFD00}, Case{0x0123, 0x10, 0x0094},
                       Case{0xFEDD, 0x10, 0xFF6C}, Case{0x0100, 0x00, 0x0000}, Case{0xFF00, 0x7F, 0x0000},
                       Case{0x00FF, 0xFF, 0x3F80}, Case{0x0000, 0x40, 0x0000}, Case{0xFFFF, 0x08, 0xFFFE}}) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.value << " power " << int(c.power));
    EXPECT_EQ(scaled(c.value, c.power), c.result);  // the oracle agrees with the worked examples
    m = Machine{};
    m.set(kPowerWord, static_cast<uint16_t>(c.power << 8));
    const MachineOutcome o =
        helper(kScale, {.a = c.value, .call_kind = kCallKindJsr, .n_flag = (c.value & 0x8000) != 0});
    EXPECT_EQ(o.a, c.result);
  }
}

// Frame deadlines anywhere in the fire test, the launch off a buddy, the
// aim and the scaling end as the uncut runs.
TEST_F(CannonAim, DeadlineCutsEndAsWholeRuns) {
  cannon(3, 0);
  occupied(kSecond);
  m.set(wram::Player_PressedButtons + 2, 0x8000);
  EXPECT_TRUE(has(cut(kFireTest, kCannon, {.call_kind = kCallKindJsr}, 10), kFireTest));
  m.set(wram::Buddy_Slot1, kBuddy);
  m.set(wram::Player_CharIndex, 0);
  EXPECT_TRUE(has(cut(kLaunchAnim, kLead, {.call_kind = kCallKindJsr}, 30), kLaunchAnim));
  m.set_cannon(wram::Sprite_Var1491, 0xA123);
  m.set_cannon(wram::Sprite_Var0FF5, 0x0031);
  EXPECT_TRUE(has(cut(kAim, kCannon, {.call_kind = kCallKindJsr}, 30), kAim));
  m.set(kPowerWord, 0x2000);
  EXPECT_TRUE(has(cut(kScale, kCannon, {.a = 0xFF9C, .call_kind = kCallKindJsr, .n_flag = true}, 12), kScale));
}

const qel_test::RoutineRow kAimCalleeRows[] = {
#include "game/camera/camera_player_slot.routine_rows.inc"
#include "game/enemies_hazards_objects/enemies_hazards_objects_entrance_launcher.routine_rows.inc"
#include "game/sprites/sprites_sine_cosine.routine_rows.inc"
};

// The launch animation and the aim with their real callees over the stubs:
// Player_SetAnimation and the riding animation $BE:8092 with the engine,
// the type-$6F launch step $B6:F3F3 with the player slot $80:9B9C, and the
// sine and cosine $BC:BCD0/$BC:BCD4 on the image's table. On foot the
// character shows the first frame of animation $17 ($7F for the second)
// with the launch's double speed and a cleared timer. Off a buddy the real
// launch step rewrites the character's state, $1375 and $13E9 (the
// launcher being the character itself), which the launch puts back, sets
// the buddy's animation speed and leaves DP $84 on the slot under control;
// the riding animation $22 + the buddy's type - 9 follows. The aim's
// scaling reads the sign from the N flag the real table read leaves.
TEST_F(CannonAim, LaunchAndAimThroughTheRealAnimationLaunchStepAndSine) {
  qel_test::place_real_animation_starts(h);
  qel_test::place_listings(h, {&qel_listing::camera_player_slot, &qel_listing::enemies_hazards_objects_entrance_launcher,
                               &qel_listing::sprites_sine_cosine}, kAimCalleeRows);
  const uint16_t numbers[] = {0x0017, 0x007F, 0x0025, 0x008D};  // on foot; riding a type-$0C buddy
  for (uint16_t i = 0; i < 4; ++i) {
    qel_test::put_animation_script(h, numbers[i], static_cast<uint16_t>(0xF800 + 0x10 * i),
                                   {{3, static_cast<uint16_t>(0x0700 | numbers[i])}});
  }
  for (const uint16_t who : {kLead, kSecond}) {
    const uint16_t ci = static_cast<uint16_t>(who - 2);
    {
      SCOPED_TRACE(::testing::Message() << "on foot, slot " << who);
      m = Machine{};
      cannon(5, 0);
      m.set(wram::Game_CurrentPlayer, who / 2);
      m.set(wram::Player_CharIndex, ci);
      m.set_field(wram::Sprite_AnimTimer, who, 0x0345);
      call(kLaunchAnim, who, {.call_kind = kCallKindJsr});
      const uint16_t n = ci ? 0x007F : 0x0017;
      EXPECT_EQ(m(wram::Player_RequestedAnimation + ci), 0x0017);
      EXPECT_EQ(m.field(wram::Sprite_Animation, who), n);
      EXPECT_EQ(m.field(wram::Sprite_Pose, who), 0x0700 | n);
      EXPECT_EQ(m.field(wram::Sprite_AnimSpeed, who), 0x0200);
      EXPECT_EQ(m.field(wram::Sprite_AnimTimer, who), 0);
      EXPECT_TRUE(m.tags().empty());
    }
    {
      SCOPED_TRACE(::testing::Message() << "off a buddy, slot " << who);
      m = Machine{};
      cannon(5, 0);
      m.set(wram::Game_CurrentPlayer, who / 2);
      m.set(wram::Player_CharIndex, ci);
      m.set(wram::Buddy_Slot1 + ci, kBuddy);
      m.set_field(wram::Sprite_Type, kBuddy, 0x000C);
      m.set_field(wram::Sprite_AnimSpeed, kBuddy, 0);
      m.set_field(wram::Sprite_State, who, 0x0028);
      m.set_field(wram::Sprite_Var1375, who, 0x0012);
      m.set_field(wram::Sprite_Var13E9, who, 0x0034);
      m.set_field(wram::Sprite_Var0FC1, who, 0x5566);
      m.set_field(wram::Sprite_ContactFlags, who, 0x0303);
      const MachineOutcome o = call(kLaunchAnim, who, {.call_kind = kCallKindJsr});
      const uint16_t n = ci ? 0x008D : 0x0025;
      EXPECT_EQ(m.field(wram::Sprite_State, who), 0x0028);
      EXPECT_EQ(m.field(wram::Sprite_Var1375, who), 0x0012);
      EXPECT_EQ(m.field(wram::Sprite_Var13E9, who), 0x0034);
      EXPECT_EQ(m.field(wram::Sprite_ContactFlags, who), 0);
      EXPECT_EQ(m.field(wram::Sprite_Var145D, who), 0x0004);
      EXPECT_EQ(m.field(wram::Sprite_AnimSpeed, kBuddy), 0x0100);
      EXPECT_EQ(m(wram::Player_RequestedAnimation + ci), 0x0025);
      EXPECT_EQ(m.field(wram::Sprite_Animation, who), n);
      EXPECT_EQ(m.field(wram::Sprite_Pose, who), 0x0700 | n);
      EXPECT_EQ(m(wram::Sprite_CurrentSlot), who);
      EXPECT_EQ(m(wram::Player_CharIndex), ci);
      EXPECT_EQ(o.s, 0x01FF);
      EXPECT_TRUE(m.tags().empty());
    }
  }
  const struct {
    uint16_t angle, xs, ys, facing;
  } compass[] = {{0x4000, 0x07F8, 0x0000, 0}, {0x8000, 0x0000, 0xF808, 0}, {0xC000, 0xF808, 0x0000, 0x4000}};
  for (const auto& c : compass) {
    SCOPED_TRACE(::testing::Message() << std::hex << "aim " << c.angle);
    m = Machine{};
    cannon(4, 0);
    occupied(kSecond);
    m.set_cannon(wram::Sprite_Var1491, c.angle);
    m.set_cannon(wram::Sprite_Var0FF5, 0x20);
    m.set_field(wram::Sprite_OamAttr, kSecond, 0x4A00);
    EXPECT_EQ(helper(kAim, {.call_kind = kCallKindJsr}).db, 0xBF);
    EXPECT_EQ(m.field(wram::Sprite_XSpeed, kSecond), c.xs);
    EXPECT_EQ(m.field(wram::Sprite_YSpeed, kSecond), c.ys);
    EXPECT_EQ(m.field(wram::Sprite_OamAttr, kSecond), 0x0A00 | c.facing);
    EXPECT_TRUE(m.tags().empty());
  }
}

}  // namespace
