// The exit walks, the arc move, the falls and the rope states reached the
// way the game reaches them: the character's main and the shared player
// main's jump through the state table, for both characters in a table of
// situations (on the ground, in the air, riding a buddy, on either rope, at
// a ledge). Through the bodies and in the interpreter the machine ends the
// same, also when a frame deadline cuts the run anywhere, and the handlers
// run as bodies: without their rows in the dispatch table the interpreter
// has more to do.
#include "game/player_main/tests/mains_fixture.h"
#include "game/player_states/player_states_arc_move.bodies.h"
#include "game/player_states/player_states_exit_walk.bodies.h"
#include "game/player_states/player_states_hold_fall.bodies.h"
#include "game/player_states/player_states_ledge_probe.bodies.h"
#include "game/player_states/player_states_partner_spot.bodies.h"
#include "game/player_states/player_states_rope.bodies.h"
#include "game/player_states/player_states_slow_fall.bodies.h"
#include "game/tests/dispatch_records.h"
#include "game/player_states/player_states_arc_move.image.h"
#include "game/player_states/player_states_exit_walk.image.h"
#include "game/player_states/player_states_hold_fall.image.h"
#include "game/player_states/player_states_ledge_probe.image.h"
#include "game/player_states/player_states_partner_spot.image.h"
#include "game/player_states/player_states_rope.image.h"
#include "game/player_states/player_states_slow_fall.image.h"
#include "game/player_states/tests/moves_fixture.h"
#include "game/player_states/tests/state_dispatch_fixture.h"
#include "testsupport/body_checks.h"

namespace moves_fixture {
namespace {

const qel_test::RoutineRow kOwnRoutines[] = {
#include "game/player_states/player_states_arc_move.routine_rows.inc"
#include "game/player_states/player_states_exit_walk.routine_rows.inc"
#include "game/player_states/player_states_hold_fall.routine_rows.inc"
#include "game/player_states/player_states_ledge_probe.routine_rows.inc"
#include "game/player_states/player_states_partner_spot.routine_rows.inc"
#include "game/player_states/player_states_rope.routine_rows.inc"
#include "game/player_states/player_states_slow_fall.routine_rows.inc"
};

const uint16_t kOwnHandlers[] = {0x91D1, 0x9217, 0x923C, 0x9277, 0x9296, 0x9316, 0x9329,
                                 0x9351, 0x93E9, 0x9492, 0x94B3, 0x9538, 0x9776};

using state_dispatch::Situation;
const Situation kSituations[] = {Situation::Ground,       Situation::Air,          Situation::Riding,
                                 Situation::VerticalRope, Situation::SwingingRope, Situation::Ledge};

constexpr uint16_t kBuddy = state_dispatch::kSituationBuddy, kRope = state_dispatch::kSituationRope;

// Every callee of the handlers as a logging stub: the hit events answer
// none, the priorities helper gives X back as the slot.
// Callees closer together than a stub's length get jumps to their stubs;
// the one-byte empty routine stays a lone return.
std::string callee_stubs() {
  std::string s = stub(0xBFA0F7, false, "CLC") + jump_stub(0xBF92E5, 0xF000, false, "LDX $82") +
                  jump_stub(0xBF92C5, 0xF040, false, "LDY $84") + jump_stub(0xBF9288, 0xF080, false) +
                  "org $BF:9276\nRTS\n";
  for (const uint32_t a : {0xBFB27C, 0xBF8948, 0xBFA712, 0xBFA555, 0xBF876C, 0xBFA260, 0xBFB1E5}) {
    s += stub(a, false);
  }
  s += state_two_stub(0xBFA02C);
  // The common chain's entries return as its core does, the animation
  // entries as they do; the short chain "returns no result".
  s += jump_to(0xBF8584, 0xF100) + chain_stub(spot_of(0xBF8584, 0xF100), "", 0x8584) + jump_to(0xBF8587, 0xF200) +
       chain_stub(spot_of(0xBF8587, 0xF200), "", 0x8587) + jump_to(0xBF8576, 0xF300) +
       short_chain_stub(spot_of(0xBF8576, 0xF300), "", 0x8576);
  s += jump_to(0xBE80A4, 0xF100) + anim_start_stub(spot_of(0xBE80A4, 0xF100), "", 0x80A4) +
       jump_to(0xBE80D2, 0xF200) + anim_keep_state_stub(spot_of(0xBE80D2, 0xF200), "", 0x80D2) +
       jump_to(0xBE80E1, 0xF300) + anim_advance_stub(spot_of(0xBE80E1, 0xF300), "", 0x80E1);
  s += trail_reset_stub(0xBCB872) + immunity_start_stub(0xBFA49A);
  return s + probe_stub();
}

void situation(uint16_t slot, uint16_t state, Situation s) {
  const uint16_t ci = static_cast<uint16_t>(slot - 2);
  set16(wram::Sprite_CurrentSlot, slot);
  set16(0x0020, 0x0000);
  set16(0x0022, 0xFF00);
  set16(0x0024, 0x0000);
  set16(0x0026, 0x0000);
  set_field(wram::Sprite_State, slot, state);
  set_field(wram::Sprite_XPos, slot, 0x0300);
  set_field(wram::Sprite_YPos, slot, 0x0100);
  set_field(wram::Sprite_XSpeed, slot, 0x0080);
  set_field(wram::Sprite_TargetXSpeed, slot, 0x0100);
  set_field(wram::Sprite_Var1375, slot, 3);
  set_field(wram::Sprite_Var145D, slot, 0x8009);
  set_field(wram::Sprite_Var13E9, slot, 0xFF80);
  set_field(wram::Sprite_Var1491, slot, 0x0340);
  set_field(wram::Sprite_Var14C5, slot, 0x0120);
  set_field(wram::Player_SwapTargetX, ci, 0x0300);
  set_field(wram::Player_SwapTargetY, ci, 0x0100);
  set16(wram::Camera_X, 0x0200);
  set16(wram::Level_YBase, 0x0200);
  set16(wram::Screen_Brightness, 0x8200);
  set16(wram::Level_StatusFlags, 0x0800);
  set16(wram::Game_CurrentPlayer, 1);
  set_field(wram::Sprite_XPos, kRope, 0x0308);
  set_field(wram::Sprite_YPos, kRope, 0x0110);
  set_field(wram::Sprite_Var14C5, kRope, 0x0040);
  set_field(wram::Sprite_Var152D, kRope, 2);
  state_dispatch::set_situation_basics(slot, s, 0xFE00);
  switch (s) {
    case Situation::Riding:
      set_field(wram::Sprite_Pose, kBuddy, 0x0030);
      set_field(wram::Sprite_AnimSpeed, kBuddy, 0x0100);
      break;
    case Situation::Ledge:
      set_field(wram::Sprite_OamAttr, slot, 0x4000);
      set16(kProbeOther, 0x0000);
      set_field(wram::Sprite_Var1375, slot, 0);
      set_field(wram::Sprite_Var145D, slot, 0x0001);
      break;
    default:
      break;
  }
}

const qel_test::ListingImage* const kListings[] = {
    &qel_listing::player_states_arc_move,      &qel_listing::player_states_exit_walk,
    &qel_listing::player_states_hold_fall,     &qel_listing::player_states_ledge_probe,
    &qel_listing::player_states_partner_spot, &qel_listing::player_states_rope,
    &qel_listing::player_states_slow_fall};

void place(DiffHarness& h) { state_dispatch::place_handlers(h, kListings, callee_stubs()); }

class MovesDispatchTest : public state_dispatch::DispatchTest {};

TEST_F(MovesDispatchTest, EveryHandlerEndsAsTheInterpreterInEverySituation) {
  state_dispatch::expect_every_handler_ends_as_interpreter(&place, kOwnRoutines, kOwnHandlers, kSituations, &situation,
                                                           state_dispatch::kHandlerDeadlines);
}

// A cut at the handler's entry yields there: the body of the shared main
// reached the handler's body, whose first run met the deadline.
TEST_F(MovesDispatchTest, ACutAtTheHandlersEntryYieldsThere) {
  state_dispatch::expect_a_cut_yields_at_each_entry(&place, kOwnRoutines, {mains_fixture::kLead},
                                                    state_dispatch::handler_entries(kOwnHandlers), &situation, 8, 1200);
}

TEST(MovesRecords, EveryRoutineHasItsRecordWithItsM0X0Body) { qel_test::expect_m0x0_records(kOwnRoutines); }

}  // namespace
}  // namespace moves_fixture
