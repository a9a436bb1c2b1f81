// The stand, turn, walk, run and ledge choices: a table of speeds,
// facings, flag bits, level types and trail words against the animation
// each choice must request (or none), whether the stand step ran (state 0,
// contact mask $C1), the stand delay and the scratch word, all from the
// stated steps and thresholds; body against the interpreter with deadline
// cuts; the partner's stand delay over four calls; the stand step on its
// own; and the choices run from the animation stepper.
#include "game/player_callbacks/player_callbacks_landing_hooks.bodies.h"
#include "game/player_callbacks/player_callbacks_landing_hooks.image.h"
#include "game/player_callbacks/player_callbacks_stand_walk_choice.bodies.h"
#include "game/player_callbacks/player_callbacks_stand_walk_choice.image.h"
#include "game/player_callbacks/tests/choice_fixture.h"

namespace {

using namespace choice_fixture;

const RoutineRow kRows[] = {
#include "game/player_callbacks/player_callbacks_stand_walk_choice.routine_rows.inc"
};
const RoutineRow kWithLandingRows[] = {
#include "game/player_callbacks/player_callbacks_landing_hooks.routine_rows.inc"
#include "game/player_callbacks/player_callbacks_stand_walk_choice.routine_rows.inc"
};

const qel_test::ListingImage* const kListing = &qel_listing::player_callbacks_stand_walk_choice;

constexpr uint32_t kStand = 0xBE9EEA, kStandSecond = 0xBEA02E, kWalk = 0xBE9E6B, kRun = 0xBE9FE1,
                   kLedge = 0xBEA514, kWalkRunTurn = 0xBEA592, kStandStep = 0xBE9F2D, kLedgeEnd = 0xBE9A6D;
constexpr uint16_t kRight = 0x0000, kLeft = 0x4000, kPartner = 0x8000;
constexpr uint16_t kRunBit = 0x0004, kOwnChoice = 0x0008, kWalkSkipped = 0x2000;
constexpr uint16_t kState = 0x0077, kMask = 0x00C0, kScratch = 0x5555;
constexpr int kNone = -1, kKept = -1;

struct Scene {
  uint16_t slot = 2, state_flags = 0, attr = kRight, target = 0, x_speed = 0, flags = 0, level_type = 3,
           events = 0, leader_anim = 3, gap = 0, replay = 0, delay = 0, ledge = 0;
  uint8_t carry = 0;  // the carry on entry
};

void apply(const Scene& s) {
  set16(wram::Sprite_CurrentSlot, s.slot);
  set16(wram::Player_CharIndex, static_cast<uint16_t>(s.slot - 2));
  const uint16_t other = static_cast<uint16_t>(s.slot ^ 6);
  for (const uint16_t slot : {s.slot, other}) {
    const bool mine = slot == s.slot;
    set_field(wram::Sprite_StateFlags, slot, mine ? s.state_flags : static_cast<uint16_t>(s.state_flags ^ 0x8000));
    set_field(wram::Sprite_OamAttr, slot, mine ? s.attr : static_cast<uint16_t>(s.attr ^ 0x4000));
    set_field(wram::Sprite_TargetXSpeed, slot, mine ? s.target : 0x0000);
    set_field(wram::Sprite_XSpeed, slot, mine ? s.x_speed : 0x0000);
    set_field(wram::Sprite_State, slot, kState);
    set_field(wram::Sprite_Var11A1, slot, kMask);
    set16(static_cast<uint16_t>(wram::Player_CharFlags + slot - 2), mine ? s.flags : static_cast<uint16_t>(~s.flags));
  }
  set16(wram::Level_Type, s.level_type);
  set16(wram::Level_StatusFlags, s.events);
  set16(wram::PartnerTrail_LeaderAnim, s.leader_anim);
  set16(wram::PartnerTrail_LeaderSurfaceGap, s.gap);
  set16(wram::Player_FollowAnim, s.replay);
  set16(wram::PartnerTrail_StepTimer, s.delay);
  set16(choice_fixture::kLedgeCarry, s.ledge);
  set16(0x004C, kScratch);
}

struct Case {
  const char* name;
  uint32_t entry;
  Scene scene;
  int anim = kNone;      // the animation requested, or none
  bool stood = false;    // the stand step stored state 0 and mask $C1
  int delay = kKept;     // the stand delay left, or as it was
  int scratch = kKept;   // DP $4C, or as it was
};

const Case kCases[] = {
    // Stand or turn, first form, the character under control.
    {"stand at speed $7F", kStand, {.x_speed = 0x007F}, 0x01, true},
    {"stand at speed -$7F", kStand, {.slot = 4, .x_speed = 0xFF81}, 0x01, true},
    {"no stand at speed $80", kStand, {.x_speed = 0x0080}},
    {"no stand at speed -$80", kStand, {.slot = 4, .x_speed = 0xFF80}},
    {"no stand with the run bit", kStand, {.x_speed = 0x0000, .flags = kRunBit}},
    {"no stand with a target", kStand, {.target = 0x0100, .x_speed = 0x0000}},
    {"turn: facing left, target +$100", kStand, {.attr = kLeft, .target = 0x0100}, 0x06},
    {"turn: facing right, target -$100", kStand, {.slot = 4, .target = 0xFF00}, 0x06},
    {"turn even with the run bit", kStand, {.target = 0xFF00, .flags = kRunBit}, 0x06},
    {"a stand looks at no level type", kStand, {.x_speed = 0x0010, .level_type = 4}, 0x01, true},
    {"only the run bit of the flags keeps it from standing", kStand, {.slot = 4, .x_speed = 0x0010, .flags = 0xFFFB},
     0x01, true},
    // The partner, first form.
    {"partner: delay 3 counts down", kStand, {.state_flags = kPartner, .leader_anim = 6, .delay = 3}, kNone, false, 2},
    {"partner: delay 1 counts down", kStand, {.state_flags = kPartner, .leader_anim = 6, .delay = 1}, kNone, false, 0},
    {"partner: the leader turns, stand without the step", kStand, {.state_flags = kPartner, .leader_anim = 6}, 0x01},
    {"partner: every standing value", kStand, {.slot = 4, .state_flags = kPartner, .leader_anim = 0x20}, 0x01},
    {"partner: the leader walks", kStand, {.state_flags = kPartner, .x_speed = 0x0000, .leader_anim = 3}},
    // The leader-stands test clears the carry itself when the leader is not
    // standing: $21 leaves it set after the last compare (with $20), and the
    // carry is set on entry too.
    {"partner: the leader's $21 is not standing, entered with the carry set", kStand,
     {.state_flags = kPartner, .leader_anim = 0x21, .carry = 1}},
    {"partner: the leader is off the ground", kStand, {.state_flags = kPartner, .leader_anim = 1, .gap = 5}},
    {"partner: speeds do not matter", kStand,
     {.state_flags = kPartner, .attr = kLeft, .target = 0x0100, .x_speed = 0x0300, .leader_anim = 0x1E}, 0x01},
    // Stand or turn, second form.
    {"second form: slow with a target stands in type 3", kStandSecond,
     {.target = 0x0200, .x_speed = 0x002F, .level_type = 3}, 0x01, true, kKept, 0x002F},
    {"second form: not in type 4", kStandSecond, {.target = 0x0200, .x_speed = 0x002F, .level_type = 4}, kNone, false,
     kKept, 0x002F},
    {"second form: type 4 without a target", kStandSecond, {.slot = 4, .x_speed = 0xFFD1, .level_type = 4}, 0x01,
     true, kKept, 0x002F},
    {"second form: speed $30 does nothing", kStandSecond, {.target = 0x0200, .x_speed = 0x0030, .level_type = 3}},
    {"second form: speed $30 in type 4", kStandSecond, {.target = 0x0200, .x_speed = 0x0030, .level_type = 4}},
    {"second form: the run bit is not looked at", kStandSecond, {.x_speed = 0x0010, .flags = kRunBit}, 0x01, true,
     kKept, 0x0010},
    {"second form: turn", kStandSecond, {.attr = kLeft, .target = 0x0200, .x_speed = 0x0010}, 0x06},
    {"second form partner, own choice at $1F", kStandSecond,
     {.state_flags = kPartner, .x_speed = 0x001F, .flags = kOwnChoice, .leader_anim = 3, .delay = 3}, 0x01},
    {"second form partner, own choice at -$1F", kStandSecond,
     {.slot = 4, .state_flags = kPartner, .x_speed = 0xFFE1, .flags = kOwnChoice, .delay = 2}, 0x01},
    {"second form partner, own choice at $20", kStandSecond,
     {.state_flags = kPartner, .x_speed = 0x0020, .flags = kOwnChoice, .leader_anim = 1}},
    {"second form partner, own choice at $8000", kStandSecond,
     {.state_flags = kPartner, .x_speed = 0x8000, .flags = kOwnChoice, .leader_anim = 1}},
    {"second form partner, trail: delay", kStandSecond, {.state_flags = kPartner, .leader_anim = 1, .delay = 2},
     kNone, false, 1},
    {"second form partner, trail: the leader stands", kStandSecond, {.state_flags = kPartner, .leader_anim = 0x0B},
     0x01},
    // Walk.
    {"walk at speed $27F", kWalk, {.target = 0x0100, .x_speed = 0x027F}, 0x03},
    {"walk at speed -$27F", kWalk, {.slot = 4, .target = 0xFF00, .x_speed = 0xFD81}, 0x03},
    {"no walk at speed $280", kWalk, {.target = 0x0100, .x_speed = 0x0280}},
    {"no walk without a target", kWalk, {.x_speed = 0x0010}},
    {"no walk with the run bit", kWalk, {.target = 0x0100, .flags = kRunBit}},
    {"partner walks when the replay walks", kWalk, {.state_flags = kPartner, .replay = 3}, 0x03},
    {"partner does not walk when the replay runs", kWalk, {.state_flags = kPartner, .target = 0x0100, .replay = 2}},
    // Run.
    {"run with the run bit", kRun, {.flags = kRunBit}, 0x02},
    {"run of the second character", kRun, {.slot = 4, .flags = kRunBit | kOwnChoice}, 0x02},
    {"no run without it", kRun, {.target = 0x0300, .x_speed = 0x0300}},
    {"partner runs on replay 2", kRun, {.state_flags = kPartner, .replay = 2}, 0x02},
    {"partner runs on replay $4E", kRun, {.state_flags = kPartner, .replay = 0x4E}, 0x02},
    {"partner not on replay 3", kRun, {.state_flags = kPartner, .flags = kRunBit, .replay = 3}},
    {"partner not with its own choice", kRun, {.state_flags = kPartner, .flags = kOwnChoice, .replay = 2}},
    // Ledge.
    {"ledge", kLedge, {.ledge = 1}, 0x0A},
    {"no ledge", kLedge, {.slot = 4, .ledge = 0}},
    {"partner never at a ledge", kLedge, {.state_flags = kPartner, .ledge = 1}},
    // Walk, run or turn.
    {"target $5F facing against it: nothing", kWalkRunTurn, {.attr = kLeft, .target = 0x005F}},
    {"target -$5F: nothing", kWalkRunTurn, {.target = 0xFFA1}},
    {"target $60 walks", kWalkRunTurn, {.target = 0x0060}, 0x03},
    {"run bit at speed $1FF walks", kWalkRunTurn, {.target = 0x0100, .x_speed = 0x01FF, .flags = kRunBit}, 0x03},
    {"run bit at speed $200 runs", kWalkRunTurn, {.slot = 4, .target = 0x0100, .x_speed = 0x0200, .flags = kRunBit},
     0x02},
    {"run bit at speed -$200 runs", kWalkRunTurn,
     {.attr = kLeft, .target = 0xFF00, .x_speed = 0xFE00, .flags = kRunBit}, 0x02},
    {"turn", kWalkRunTurn, {.attr = kLeft, .target = 0x0100, .flags = kRunBit}, 0x06},
    {"target $8000 facing right turns", kWalkRunTurn, {.target = 0x8000}, 0x06},
    {"target $8000 facing left walks", kWalkRunTurn, {.attr = kLeft, .target = 0x8000}, 0x03},
    {"partner walks while the leader is off the ground", kWalkRunTurn,
     {.state_flags = kPartner, .flags = kOwnChoice, .events = kWalkSkipped, .leader_anim = 1, .gap = 4, .replay = 2},
     0x03},
    {"partner: replay $49 walks", kWalkRunTurn, {.state_flags = kPartner, .replay = 0x49}, 0x03},
    {"partner: replay 3 walks", kWalkRunTurn, {.slot = 4, .state_flags = kPartner, .replay = 3}, 0x03},
    {"partner: the leader's $21 is not standing, entered with the carry set", kWalkRunTurn,
     {.state_flags = kPartner, .leader_anim = 0x21, .replay = 3, .carry = 1}, 0x03},
    {"partner: replay 2 runs", kWalkRunTurn, {.state_flags = kPartner, .replay = 2}, 0x02},
    {"partner: replay $18 runs", kWalkRunTurn, {.state_flags = kPartner, .replay = 0x18}, 0x02},
    {"partner: replay $26 runs", kWalkRunTurn, {.state_flags = kPartner, .replay = 0x26}, 0x02},
    {"partner: replay $27 runs", kWalkRunTurn, {.state_flags = kPartner, .replay = 0x27}, 0x02},
    {"partner: replay $28 runs", kWalkRunTurn, {.slot = 4, .state_flags = kPartner, .replay = 0x28}, 0x02},
    {"partner: replay $4E nothing", kWalkRunTurn, {.state_flags = kPartner, .replay = 0x4E}},
    {"partner: replay $29 nothing", kWalkRunTurn, {.state_flags = kPartner, .replay = 0x29}},
    {"partner: the leader stands", kWalkRunTurn, {.state_flags = kPartner, .leader_anim = 1, .replay = 3}},
    {"partner: bit 13 of the events", kWalkRunTurn, {.state_flags = kPartner, .events = kWalkSkipped, .replay = 3}},
    {"partner: its own choice", kWalkRunTurn, {.state_flags = kPartner, .flags = kOwnChoice, .replay = 3}},
};

// One test per case, so that the runner spreads the cases (each with its
// cuts every 16 master cycles) over the cores.
class StandWalkChoiceCase : public ::testing::TestWithParam<Case> {};

TEST_P(StandWalkChoiceCase, RequestsTheStatedAnimationOrNone) {
  const Case& c = GetParam();
  SCOPED_TRACE(c.name);
  qel_test::reset_runtime();
  DiffHarness h;
  make_machine(h, {kListing}, kRows);
  const Scene& s = c.scene;
  const MachineOutcome o = run_callback(h, c.entry, s.slot, [&s] { apply(s); }, s.carry);
  std::vector<Call> want;
  // The ledge test reads no A.
  if (c.entry == kLedge && !(s.state_flags & 0x8000)) want.push_back({id(kLedgeTest), 0, s.slot, 0, kState});
  if (c.anim != kNone) {
    want.push_back({id(kSetAnimation), static_cast<uint16_t>(c.anim), s.slot, 0, c.stood ? uint16_t{0} : kState});
  }
  std::vector<Call> got = calls_without_y(o);
  for (Call& g : got) {
    if (g.callee == id(kLedgeTest)) g.a = 0;
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(field(o, wram::Sprite_State, s.slot), c.stood ? 0 : kState);
  EXPECT_EQ(field(o, wram::Sprite_Var11A1, s.slot), c.stood ? 0x00C1 : kMask);
  EXPECT_EQ(at(o, wram::PartnerTrail_StepTimer), c.delay == kKept ? s.delay : c.delay);
  EXPECT_EQ(at(o, 0x004C), c.scratch == kKept ? kScratch : c.scratch);
  // The other character and the speeds are untouched.
  const uint16_t other = static_cast<uint16_t>(s.slot ^ 6);
  EXPECT_EQ(field(o, wram::Sprite_State, other), kState);
  EXPECT_EQ(field(o, wram::Sprite_Var11A1, other), kMask);
  EXPECT_EQ(field(o, wram::Sprite_XSpeed, s.slot), s.x_speed);
  EXPECT_EQ(field(o, wram::Sprite_TargetXSpeed, s.slot), s.target);
  EXPECT_EQ(o.flag_m, 0);
  EXPECT_EQ(o.flag_x, 0);
  // From the pattern only what the stand step stores (state 0, mask $C1),
  // the stand delay and the stand choice's DP $4C may change.
  std::vector<qel_test::Cells> results;
  if (c.stood) {
    results.push_back(qel_test::field_cells(wram::Sprite_State, s.slot));
    results.push_back(qel_test::field_cells(wram::Sprite_Var11A1, s.slot));
  }
  if (c.delay != kKept) results.push_back(qel_test::wram_cells(wram::PartnerTrail_StepTimer));
  std::vector<qel_test::Cells> scratch;
  if (c.scratch != kKept) scratch.push_back(qel_test::dp_cells(0x4C));
  // The ledge test's: "A and direct-page word $76 are changed".
  if (c.entry == kLedge && !(s.state_flags & 0x8000)) scratch.push_back(qel_test::dp_cells(0x76));
  expect_choice_declared(h, c.entry, s.slot, [&s] { apply(s); }, {.results = results, .scratch = scratch}, s.carry);
}
INSTANTIATE_TEST_SUITE_P(Cases, StandWalkChoiceCase, ::testing::ValuesIn(kCases));

// With the stand delay at 3, the first three stand choices of the partner
// lower it to 2, 1 and 0 and request nothing; the fourth stands it.
TEST(StandWalkChoice, PartnerStandWaitsOutTheDelay) {
  for (const uint32_t entry : {kStand, kStandSecond}) {
    SCOPED_TRACE(entry == kStand ? "first form" : "second form");
    qel_test::reset_runtime();
    DiffHarness h;
    make_machine(h, {kListing}, kRows);
    const char* target = entry == kStand ? "$BE:9EEA" : "$BE:A02E";
    // Each call as the call command makes it: X = the slot, A = Y = the
    // script position after the command.
    std::string caller = "org $C0:2000\n";
    for (int i = 0; i < 4; ++i) {
      char line[128];
      std::snprintf(line, sizeof line, "LDX #$0004; LDA #$9123; TAY; JSL %s; LDA $7E:1915; STA $7E:%04X\n", target,
                    0x1EE0 + 2 * i);
      caller += line;
    }
    h.place(caller + "RTL");
    const Scene s{.slot = 4, .state_flags = kPartner, .leader_anim = 6, .delay = 3};
    h.on_start([&s](CpuState& c) {
      qel_test::clear_live_log();
      apply(s);
      c.db = 0xBE;
    });
    const MachineOutcome o = qel_test::run_both(h, 0xC02000, long_call(), false);
    EXPECT_EQ(at(o, 0x1EE0), 2);
    EXPECT_EQ(at(o, 0x1EE2), 1);
    EXPECT_EQ(at(o, 0x1EE4), 0);
    EXPECT_EQ(at(o, 0x1EE6), 0);
    EXPECT_EQ(calls_without_y(o), (std::vector<Call>{{id(kSetAnimation), 0x01, 4, 0, kState}}));
  }
}

// The stand step on its own (a near call): nothing for the partner, else
// the contact mask $C1 and state 0, A = 0.
TEST(StandWalkChoice, StandStepStoresTheMaskAndStateUnlessPartner) {
  for (const uint16_t flags : {0x0000, 0x7FFF, 0x8000}) {
    SCOPED_TRACE(flags);
    qel_test::reset_runtime();
    DiffHarness h;
    make_machine(h, {kListing}, kRows);
    h.on_start([flags](CpuState& c) {
      apply({.slot = 4, .state_flags = flags});
      c.x = 4;
      c.db = 0xBE;
    });
    RunOptions near;
    near.call_kind = kCallKindJsr;
    const MachineOutcome o = qel_test::run_both(h, kStandStep, near);
    const bool partner = flags & 0x8000;
    EXPECT_EQ(field(o, wram::Sprite_State, 4), partner ? kState : 0);
    EXPECT_EQ(field(o, wram::Sprite_Var11A1, 4), partner ? kMask : 0x00C1);
    if (!partner) {
      EXPECT_EQ(o.a, 0);
    }
    EXPECT_EQ(o.x, 4);
  }
}

// From the stepper: the choices called by the script end the step when
// they request (the second character's number offset by $68) and go on
// otherwise; the walk, run or turn choice reached from the ledge-end hook
// (installed before the first frame) for the partner.
TEST(StandWalkChoice, StepperRunsThemNativelyAndEndsOrGoesOn) {
  const struct {
    const char* name;
    uint32_t callback;
    bool as_hook;
    Scene scene;
    uint16_t pose_after_start, pose_after_advance, animation;
  } cases[] = {
      {"stand ends the step", kStand, false, {.x_speed = 0x0010}, 0x0501, 0x0101, 0x01},
      {"turn of the second character", kStandSecond, false, {.slot = 4, .attr = kLeft, .target = 0x0200}, 0x0501,
       0x0601, 0x06 + 0x68},
      {"walk", kWalk, false, {.target = 0x0100, .x_speed = 0x0100}, 0x0501, 0x0301, 0x03},
      {"run of the second character", kRun, false, {.slot = 4, .flags = kRunBit}, 0x0501, 0x0201, 0x02 + 0x68},
      {"ledge", kLedge, false, {.ledge = 1}, 0x0501, 0x0A01, 0x0A},
      {"no ledge goes on", kLedge, false, {.ledge = 0}, 0x0501, 0x0502, 0x05},
      {"partner's stand delay goes on", kStand, false, {.state_flags = kPartner, .delay = 3}, 0x0501, 0x0502, 0x05},
      {"partner walks from the ledge-end hook", kLedgeEnd, true, {.state_flags = kPartner, .gap = 2}, 0x0301, 0x0301,
       0x03},
      {"partner runs from the ledge-end hook", kLedgeEnd, true, {.slot = 4, .state_flags = kPartner, .replay = 0x26},
       0x0201, 0x0201, 0x02 + 0x68},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qel_test::reset_runtime();
    const Scene s = c.scene;
    const auto scene = [s] { apply(s); };
    const Stepped r = c.as_hook ? run_stepped({&qel_listing::player_callbacks_landing_hooks, kListing},
                                              kWithLandingRows, c.callback, true, scene)
                                : run_stepped({kListing}, kRows, c.callback, false, scene);
    EXPECT_EQ(r.pose(0), c.pose_after_start);
    EXPECT_EQ(r.pose(1), c.pose_after_advance);
    EXPECT_EQ(field(r.native, wram::Sprite_Animation, s.slot), c.animation);
    if (c.animation != 0x05) {
      for (int call = 0; call < 3; ++call) EXPECT_NE(r.pose(call), 0x0502) << "the old script ran on";
    }
  }
}

}  // namespace
