// The fall and stationary states, the partner-bound states, the countdown
// back to the saved positions, the slow exit walk and its waits, the drift
// and run-off states and the terrain-A states reached the way the game
// reaches them: the character's main and the shared player main's jump
// through the state table, for both characters in a table of situations
// (on the ground, in the air, riding a buddy, on either rope, at a ledge).
// Through the bodies and in the interpreter the machine ends the same, also
// when a frame deadline cuts the run anywhere, and the handlers run as
// bodies: without their rows in the dispatch table the interpreter has more
// to do.
#include "game/player_main/tests/mains_fixture.h"
#include "game/player_states/player_states_drift_runoff.bodies.h"
#include "game/player_states/player_states_drift_runoff.image.h"
#include "game/player_states/player_states_fall_stationary.bodies.h"
#include "game/player_states/player_states_fall_stationary.image.h"
#include "game/player_states/player_states_partner_bound.bodies.h"
#include "game/player_states/player_states_partner_bound.image.h"
#include "game/player_states/player_states_saved_positions.bodies.h"
#include "game/player_states/player_states_saved_positions.image.h"
#include "game/player_states/player_states_slow_exit.bodies.h"
#include "game/player_states/player_states_slow_exit.image.h"
#include "game/player_states/player_states_terrain_a_states.bodies.h"
#include "game/player_states/player_states_terrain_a_states.image.h"
#include "game/player_states/tests/bound_states_fixture.h"
#include "game/player_states/tests/state_dispatch_fixture.h"
#include "game/tests/dispatch_records.h"
#include "testsupport/body_checks.h"

namespace bound_states_fixture {
namespace {

const qel_test::RoutineRow kOwnRoutines[] = {
#include "game/player_states/player_states_drift_runoff.routine_rows.inc"
#include "game/player_states/player_states_fall_stationary.routine_rows.inc"
#include "game/player_states/player_states_partner_bound.routine_rows.inc"
#include "game/player_states/player_states_saved_positions.routine_rows.inc"
#include "game/player_states/player_states_slow_exit.routine_rows.inc"
#include "game/player_states/player_states_terrain_a_states.routine_rows.inc"
};

const uint16_t kOwnHandlers[] = {0x97D6, 0x97F2, 0x99AC, 0x9A3C, 0x9A7D, 0x9A9A, 0x9B31, 0x9B39, 0x9B66,
                                 0x9B72, 0x9B9A, 0x9BCF, 0x9C04, 0x9C10, 0x9E00, 0x9E09, 0x9E2B, 0x9E47};

using state_dispatch::Situation;
using state_dispatch::state_of;
const Situation kSituations[] = {Situation::Ground,       Situation::Air,          Situation::Riding,
                                 Situation::VerticalRope, Situation::SwingingRope, Situation::Ledge};

constexpr uint16_t kBuddy = state_dispatch::kSituationBuddy, kActor = 0x000C;

// The character, its partner and the world as each situation has them;
// the partner's state, frame and animation, the countdown, the window and
// scan answers and the brightness vary with the situation so that each
// handler takes its different ways across the table.
void situation(uint16_t slot, uint16_t state, Situation s) {
  const uint16_t ci = static_cast<uint16_t>(slot - 2), other = slot ^ 6;
  clear_cells();
  set16(wram::Sprite_CurrentSlot, slot);
  set_field(wram::Sprite_State, slot, state);
  set_field(wram::Sprite_XPos, slot, 0x0300);
  set_field(wram::Sprite_YPos, slot, 0x0100);
  set_field(wram::Sprite_XSpeed, slot, 0x0080);
  set_field(wram::Sprite_TargetXSpeed, slot, 0x0100);
  set_field(wram::Sprite_YSpeed, slot, 0x0040);
  set_field(wram::Sprite_Var1375, slot, 3);
  set_field(wram::Sprite_Var1271, slot, 0x8001);
  set_field(wram::Sprite_CurrentOamZ, slot, 0x0030);
  set_field(wram::Player_SwapTargetX, ci, 0x0280);
  set_field(wram::Player_SwapTargetY, ci, 0x0090);
  set_field(wram::Sprite_State, other, 0x25);
  set_field(wram::Sprite_XPos, other, 0x0320);
  set_field(wram::Sprite_YPos, other, 0x0110);
  set_field(wram::Sprite_OamAttr, other, 0x4000);
  set_field(wram::Sprite_Pose, other, slot == 2 ? 0x0DC3 : 0x0717);
  set_field(wram::Sprite_CurrentOamZ, other, 0x0050);
  set_field(wram::Player_SwapTargetX, static_cast<uint16_t>(other - 2), 0x02A0);
  set_field(wram::Player_SwapTargetY, static_cast<uint16_t>(other - 2), 0x0098);
  set16(wram::Camera_X, 0x0200);
  set16(wram::Screen_Brightness, 0x820F);
  set16(wram::Level_StatusFlags, 0x0800);
  set16(wram::Game_CurrentPlayer, 1);
  set16(wram::Player_SelectLatchWord, 0x0013);
  state_dispatch::set_situation_basics(slot, s, 0xFA10);
  switch (s) {
    case Situation::Air:
      set_field(wram::Sprite_State, other, 0x02);
      set_field(wram::Sprite_Var1375, slot, 0);
      set16(kWindowCarry, 1);
      set16(wram::Screen_Brightness, 0x8200);
      break;
    case Situation::Riding:
      set_field(wram::Sprite_State, other, 0x29);
      set_field(wram::Sprite_Var1375, slot, 0x41);
      set_field(wram::Sprite_XPos, slot, 0x0380);
      set16(kScanCarry, 1);
      set16(kScanSlot, kActor);
      break;
    case Situation::VerticalRope:
      set_field(wram::Sprite_Pose, other, 0x0400);
      set_field(wram::Player_RequestedAnimation, static_cast<uint16_t>(other - 2), 0x5D);
      set_field(wram::Sprite_Var1375, slot, 1);
      set16(kScanCarry, 1);
      set16(kScanSlot, other);
      break;
    case Situation::SwingingRope:
      set16(kHitCarry, 1);
      set16(kHitCarry2, 1);
      set_field(wram::Sprite_Var1375, slot, 0x8000);
      break;
    case Situation::Ledge:
      set_field(wram::Sprite_OamAttr, slot, 0x4000);
      set_field(wram::Sprite_Pose, other, slot == 2 ? 0x0714 : 0x0DC0);
      set_field(wram::Player_RequestedAnimation, static_cast<uint16_t>(other - 2), 0x5C);
      set_field(wram::Buddy_Slot1, ci, kBuddy);
      set16(kScanCarry, 1);
      set16(kScanSlot, kBuddy);
      set16(kInputState, 0x0005);
      break;
    default:
      break;
  }
}

const qel_test::ListingImage* const kListings[] = {
    &qel_listing::player_states_drift_runoff,   &qel_listing::player_states_fall_stationary,
    &qel_listing::player_states_partner_bound,  &qel_listing::player_states_saved_positions,
    &qel_listing::player_states_slow_exit,      &qel_listing::player_states_terrain_a_states};

void place(DiffHarness& h) { state_dispatch::place_handlers(h, kListings, callee_stubs()); }

class BoundExitDispatchTest : public state_dispatch::DispatchTest {};

TEST_F(BoundExitDispatchTest, EveryHandlerEndsAsTheInterpreterInEverySituation) {
  state_dispatch::expect_every_handler_ends_as_interpreter(
      &place, kOwnRoutines, kOwnHandlers, kSituations, &situation, state_dispatch::kHandlerDeadlines,
      [](const mains_fixture::Character& ch, const MachineOutcome& native) {
        // The handler worked on the character's slot: its first call (if
        // any) came with the character's slot and index.
        const std::vector<Call> log = calls(native);
        if (!log.empty()) {
          EXPECT_EQ(log[0].slot, ch.slot);
          EXPECT_EQ(log[0].char_index, ch.index);
        }
      });
}

// A cut at the handler's entry yields there, for every handler and both
// characters: the body of the shared main reached the handler's body,
// whose first run met the deadline.
TEST_F(BoundExitDispatchTest, ACutAtEachHandlersEntryYieldsThere) {
  state_dispatch::expect_a_cut_yields_at_each_entry(&place, kOwnRoutines, {mains_fixture::kLead, mains_fixture::kSecond},
                                                    state_dispatch::handler_entries(kOwnHandlers), &situation, 8, 1200);
}

TEST(BoundExitRecords, EveryRoutineHasItsRecordWithItsM0X0Body) { qel_test::expect_m0x0_records(kOwnRoutines); }

}  // namespace
}  // namespace bound_states_fixture
