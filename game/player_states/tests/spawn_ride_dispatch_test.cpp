// The effect-spawning, ground-probe, hidden, terrain-A input, riding,
// minecart and velocity-only states reached the way the game reaches them:
// the character's main and the shared player main's jump through the state
// table, for both characters in a table of situations (on the ground, in
// the air, riding a buddy, on a rope, at a ledge). Through the bodies and
// in the interpreter the machine ends the same, also when a frame deadline
// cuts the run anywhere, and the handlers run as bodies: without their rows
// in the dispatch table the interpreter has more to do.
#include "game/player_main/tests/mains_fixture.h"
#include "game/player_states/player_states_effect_spawn.bodies.h"
#include "game/player_states/player_states_ground_probe.bodies.h"
#include "game/player_states/player_states_helpers.bodies.h"
#include "game/player_states/player_states_minecart_ride.bodies.h"
#include "game/player_states/player_states_riding_contact.bodies.h"
#include "game/player_states/player_states_velocity_states.bodies.h"
#include "game/tests/dispatch_records.h"
#include "game/player_states/player_states_effect_spawn.image.h"
#include "game/player_states/player_states_ground_probe.image.h"
#include "game/player_states/player_states_helpers.image.h"
#include "game/player_states/player_states_minecart_ride.image.h"
#include "game/player_states/player_states_riding_contact.image.h"
#include "game/player_states/player_states_velocity_states.image.h"
#include "game/player_states/tests/ride_states_fixture.h"
#include "game/player_states/tests/state_dispatch_fixture.h"
#include "testsupport/body_checks.h"

namespace ride_states_fixture {
namespace {

const qel_test::RoutineRow kOwnRoutines[] = {
#include "game/player_states/player_states_effect_spawn.routine_rows.inc"
#include "game/player_states/player_states_ground_probe.routine_rows.inc"
#include "game/player_states/player_states_minecart_ride.routine_rows.inc"
#include "game/player_states/player_states_riding_contact.routine_rows.inc"
#include "game/player_states/player_states_velocity_states.routine_rows.inc"
};
const qel_test::RoutineRow kHelperRows[] = {
#include "game/player_states/player_states_helpers.routine_rows.inc"
};

const uint16_t kOwnHandlers[] = {0x9606, 0x9638, 0x96D3, 0x9729, 0x9763, 0x9835, 0x9862, 0x98DB, 0x996B, 0x9973};

using state_dispatch::Situation;
using state_dispatch::state_of;
const Situation kSituations[] = {Situation::Ground, Situation::Air, Situation::Riding, Situation::Rope,
                                 Situation::Ledge};

constexpr uint16_t kBuddy = 0x0010, kRope = 0x0012, kCart = 0x0020, kTouched = 0x0008;

// The player in `slot` in state `state`, with a minecart in its slot word
// $13E9 (gone in the air), its release column passed (not in the air), an
// actor touching it (the ridden buddy when riding) and the partner coupled
// on the rope.
void situation(uint16_t slot, uint16_t state, Situation s) {
  const uint16_t ci = static_cast<uint16_t>(slot - 2);
  select_player(slot);
  set16(wram::FrameCounter, 0x0011);
  set16(wram::Level_Type, s == Situation::Ledge ? 3 : 1);
  set16(wram::Level_YBase, 0x0200);
  set16(wram::Camera_X, 0x0200);
  set16(wram::Camera_Y, 0x0000);
  set16(wram::Screen_Brightness, 0x000F);
  set16(wram::PartnerTrail_WriteIndex, 0x0010);
  set16(kScanCarry, 1);
  set16(kScanSlot, kTouched);
  set16(kProbeCarry, s == Situation::Ledge ? 1 : 0);
  set_field(wram::Sprite_State, slot, state);
  set_field(wram::Sprite_XPos, slot, s == Situation::Air ? 0x0100 : 0x0300);
  set_field(wram::Sprite_YPos, slot, 0x0100);
  set_field(wram::Sprite_XSpeed, slot, 0x0080);
  set_field(wram::Sprite_TargetXSpeed, slot, 0xFF00);
  set_field(wram::Sprite_YSpeed, slot, s == Situation::Air ? 0xFE00 : 0);
  set_field(wram::Sprite_OamAttr, slot, 0x3000);
  set_field(wram::Sprite_Var1375, slot, s == Situation::Ledge ? 0 : 3);
  set_field(wram::Sprite_Var13E9, slot, kCart);
  set_field(wram::Sprite_Var0EBD, slot, 0x0240);
  set_field(wram::Sprite_ContactFlags, slot, s == Situation::Air ? 0 : 0x0101);
  set_field(wram::Player_RequestedAnimation, ci, 0x0003);
  set_field(wram::Sprite_Type, kCart, s == Situation::Air ? 0 : 0x51);
  set_field(wram::Sprite_XPos, kCart, 0x0310);
  set_field(wram::Sprite_YPos, kCart, 0x0100);
  set_field(wram::Sprite_XSpeed, kCart, 0x0300);
  set_field(wram::Sprite_State, slot ^ 6, s == Situation::Rope ? 0x26 : 0x32);
  set_field(wram::Sprite_OamAttr, slot ^ 6, 0x4000);
  switch (s) {
    case Situation::Riding:
      set_field(wram::Buddy_Slot1, ci, kBuddy);
      set16(kScanSlot, kBuddy);
      set_field(wram::Sprite_Pose, kBuddy, 0x0030);
      set_field(wram::Sprite_AnimSpeed, kBuddy, 0x0100);
      break;
    case Situation::Rope:
      set16(wram::Player_AttachedSlot, kRope);
      set_field(wram::Sprite_Type, kRope, 0x30);
      break;
    default:
      break;
  }
}

const qel_test::ListingImage* const kListings[] = {
    &qel_listing::player_states_effect_spawn,  &qel_listing::player_states_ground_probe,
    &qel_listing::player_states_helpers,       &qel_listing::player_states_minecart_ride,
    &qel_listing::player_states_riding_contact, &qel_listing::player_states_velocity_states};

void place(DiffHarness& h) { state_dispatch::place_handlers(h, kListings, ride_stubs()); }

class SpawnRideDispatchTest : public state_dispatch::DispatchTest {};

TEST_F(SpawnRideDispatchTest, EveryHandlerEndsAsTheInterpreterInEverySituation) {
  state_dispatch::expect_every_handler_ends_as_interpreter(&place, kOwnRoutines, kOwnHandlers, kSituations, &situation,
                                                           state_dispatch::kHandlerDeadlines);
}

// Cuts through the main every 24 master cycles end as the whole run and
// yield at the handler's entry and at the given addresses of its helpers and
// returns that the situation reaches.
TEST_F(SpawnRideDispatchTest, CutsThroughTheMainYieldAtTheGivenAddresses) {
  struct Row {
    uint16_t handler;
    Situation s;
    std::vector<uint32_t> given;
  };
  const Row rows[] = {
      {0x9606, Situation::Ground, {0xBF9606}},
      {0x9606, Situation::Ledge, {0xBF9606, 0xBF9635}},
      {0x9638, Situation::Riding, {0xBF9638, 0xBF96CB}},
      {0x9638, Situation::Ground, {0xBF9638, 0xBF96D2}},
      {0x96D3, Situation::Riding, {0xBF96D3}},
      {0x9729, Situation::Air, {0xBF9729}},
      {0x9763, Situation::Ledge, {0xBF9763}},
      {0x9835, Situation::Ground, {0xBF9835, 0xBFA041}},
      {0x9862, Situation::Ground, {0xBF9862, 0xBF988A, 0xBF98AC}},
      {0x98DB, Situation::Ground, {0xBF98DB, 0xBF98F7, 0xBFA02C}},
      {0x996B, Situation::Air, {0xBF996B}},
      {0x9973, Situation::Rope, {0xBF9973}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "handler $" << hex4(r.handler) << " " << state_dispatch::name(r.s));
    DiffHarness h;
    place(h);
    qel_test::add_routines(h, mains_fixture::kMainRoutines);
    qel_test::add_routines(h, kOwnRoutines);
    qel_test::add_routines(h, kHelperRows);
    const std::set<uint32_t> seen = yields_of_sweep(
        h, mains_fixture::kSecondMain, [&r](CpuState&) { situation(4, state_of(r.handler), r.s); },
        {r.given.begin(), r.given.end()}, kCallKindJsl, mains_fixture::kSharedMainExtra);
    for (const uint32_t a : r.given) EXPECT_TRUE(seen.count(a)) << std::hex << "no yield at " << a;
  }
}

TEST(SpawnRideRecords, EveryRoutineHasItsRecordWithItsM0X0Body) { qel_test::expect_m0x0_records(kOwnRoutines); }

}  // namespace
}  // namespace ride_states_fixture
