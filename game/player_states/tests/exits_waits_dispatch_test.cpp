// The walks to a target X and to the middle of the screen, the countdowns,
// the short states, the banana-count exits and the blinking waits reached
// the way the game reaches them: the character's main and the shared
// player main's jump through the state table, for both characters in a
// table of situations (on the ground, in the air, riding a buddy, on
// either rope, at a ledge, hit). Through the bodies and in the interpreter
// the machine ends the same, also when a frame deadline cuts the run
// anywhere, and the handlers run as bodies: without their rows in the
// dispatch table the interpreter has more to do. A deadline can meet each
// routine at its entry, the helpers too.
#include "game/player_main/tests/mains_fixture.h"
#include "game/player_states/player_states_banana_exits.bodies.h"
#include "game/player_states/player_states_blink_waits.bodies.h"
#include "game/player_states/player_states_countdowns.bodies.h"
#include "game/player_states/player_states_rise_off.bodies.h"
#include "game/player_states/player_states_walk_middle.bodies.h"
#include "game/player_states/player_states_walk_target_x.bodies.h"
#include "game/tests/dispatch_records.h"
#include "game/player_states/player_states_banana_exits.image.h"
#include "game/player_states/player_states_blink_waits.image.h"
#include "game/player_states/player_states_countdowns.image.h"
#include "game/player_states/player_states_rise_off.image.h"
#include "game/player_states/player_states_walk_middle.image.h"
#include "game/player_states/player_states_walk_target_x.image.h"
#include "game/player_states/tests/exits_waits_fixture.h"
#include "game/player_states/tests/state_dispatch_fixture.h"
#include "testsupport/body_checks.h"

namespace exits_waits_fixture {
namespace {

const qel_test::RoutineRow kOwnRoutines[] = {
#include "game/player_states/player_states_banana_exits.routine_rows.inc"
#include "game/player_states/player_states_blink_waits.routine_rows.inc"
#include "game/player_states/player_states_countdowns.routine_rows.inc"
#include "game/player_states/player_states_rise_off.routine_rows.inc"
#include "game/player_states/player_states_walk_middle.routine_rows.inc"
#include "game/player_states/player_states_walk_target_x.routine_rows.inc"
};

const uint16_t kOwnHandlers[] = {0x9C28, 0x9C4F, 0x9CA2, 0x9CA7, 0x9CB5, 0x9CBD, 0x9CDA, 0x9DB1, 0x9DB8, 0x9DE6,
                                 0x9EAC, 0x9F22, 0x9F51, 0x9F5A, 0x9F61, 0x9F78, 0x9FBE, 0x9FE9, 0x9FEE};

using state_dispatch::Situation;
using state_dispatch::state_of;
const Situation kSituations[] = {Situation::Ground,       Situation::Air,   Situation::Riding, Situation::VerticalRope,
                                 Situation::SwingingRope, Situation::Ledge, Situation::Hit};

// The screen is dark (the exits are taken), the character stands right of
// the middle of the screen and past its target X, the drift count runs
// out, the blink counter is about to clear its bit 4; the situations vary
// these and the contact, speeds, ridden buddy, rope and hit event.
void situation(uint16_t slot, uint16_t state, Situation s) {
  set16(wram::Sprite_CurrentSlot, slot);
  set_field(wram::Sprite_State, slot, state);
  set_field(wram::Sprite_State, slot ^ 6, 0x0031);
  set_field(wram::Sprite_XPos, slot, 0x0300);
  set_field(wram::Sprite_YPos, slot, 0x0100);
  set_field(wram::Sprite_XSpeed, slot, 0x0080);
  set_field(wram::Sprite_YSpeed, slot, 0x0040);
  set_field(wram::Sprite_OamAttr, slot, 0x4123);
  set_field(wram::Sprite_Var1375, slot, 3);
  set_field(wram::Sprite_Var145D, slot, 0x8009);
  set_field(wram::Sprite_Var14C5, slot, 0x011F);
  set_field(wram::Sprite_Pose, slot, 0x0044);
  set16(wram::Camera_X, 0x0200);
  set16(wram::Screen_Brightness, 0x8200);
  set16(wram::Level_StatusFlags, 0x0800);
  set16(wram::Level_Number, 0x0034);
  set16(wram::Game_CurrentPlayer, 1);
  set16(wram::Player_BananaCount, 57);
  set16(wram::PauseExit_Words, 12);
  set16(wram::PartnerTrail_WriteIndex, 0x0010);
  set16(kHitCarry, 0);
  set16(kInputState, 0);
  set16(kWindowTop, 0xFFFF);
  state_dispatch::set_situation_basics(slot, s, 0xFE00);
  switch (s) {
    case Situation::Air:
      set_field(wram::Sprite_XSpeed, slot, 0xFE00);
      set16(wram::Screen_Brightness, 0x820F);
      set16(wram::Level_Number, 0x0012);
      break;
    case Situation::Riding:
      set_field(wram::Sprite_State, slot ^ 6, 0x0032);
      set16(wram::Level_StatusFlags, 0x0801);
      set16(wram::Level_Flags, 0x0020);
      break;
    case Situation::VerticalRope:
      set_field(wram::Sprite_Var14C5, slot, 0x000F);
      break;
    case Situation::SwingingRope:
      set16(kInputState, 0x0005);
      break;
    case Situation::Ledge:
      set_field(wram::Sprite_Var1375, slot, 0);
      set_field(wram::Sprite_Var145D, slot, 0x0001);
      set16(kWindowTop, 0x0000);
      set16(wram::Camera_X, 0x0290);
      break;
    case Situation::Hit:
      set_field(wram::Sprite_HitEvent, slot, 0x0001);
      set16(kHitCarry, 1);
      break;
    default:
      break;
  }
}

const qel_test::ListingImage* const kListings[] = {
    &qel_listing::player_states_banana_exits, &qel_listing::player_states_blink_waits,
    &qel_listing::player_states_countdowns,   &qel_listing::player_states_rise_off,
    &qel_listing::player_states_walk_middle,  &qel_listing::player_states_walk_target_x,
    &qel_listing::player_states_helpers};

void place(DiffHarness& h) { state_dispatch::place_handlers(h, kListings, exits_waits_stubs()); }

class ExitsWaitsDispatchTest : public state_dispatch::DispatchTest {};

TEST_F(ExitsWaitsDispatchTest, EveryHandlerEndsAsTheInterpreterInEverySituation) {
  state_dispatch::expect_every_handler_ends_as_interpreter(
      &place, kOwnRoutines, kOwnHandlers, kSituations, &situation, state_dispatch::kHandlerDeadlines,
      [](const mains_fixture::Character& ch, const MachineOutcome& native) {
        // Each callee came with the character's slot, or (after the walk
        // to the middle has set the partner) the partner's.
        for (const Call& c : calls(native)) EXPECT_TRUE(c.slot == ch.slot || c.slot == (ch.slot ^ 6)) << c;
      });
}

// Every routine's entry is a deadline point: scanning the deadline along
// the frame of a handler that reaches it finds a cut that yields there (the
// helpers reached from their handlers in the ground situation).
TEST_F(ExitsWaitsDispatchTest, ACutAtEachRoutinesEntryYieldsThere) {
  std::vector<state_dispatch::Reach> reaches = {
      {0x9C86, 0x9C4F}, {0x9D30, 0x9CDA}, {0x9EF8, 0x9EAC}, {0x9FB6, 0x9F78}};
  for (const state_dispatch::Reach& r : state_dispatch::handler_entries(kOwnHandlers)) reaches.push_back(r);
  state_dispatch::expect_a_cut_yields_at_each_entry(&place, kOwnRoutines, {mains_fixture::kLead, mains_fixture::kSecond},
                                                    reaches, &situation, 4, 4000, true);
}

TEST(ExitsWaitsRecords, EveryRoutineHasItsRecordWithItsM0X0Body) { qel_test::expect_m0x0_records(kOwnRoutines); }

}  // namespace
}  // namespace exits_waits_fixture
