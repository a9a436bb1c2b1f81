// The player state handler frame: every routine of the folder has its
// record with the one body for 16-bit registers; its plain-named
// dispatcher hands other widths wholly to the interpreter and ends the
// process when a non-zero result would leak past it; and the player main's
// real state dispatch reaches the handlers here through their bodies, for
// both characters, with each handler working on the slot in DP $82 although
// X holds state x 2.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "game/player_main/tests/mains_fixture.h"
#include "game/player_states/player_states_anim_guard.bodies.h"
#include "game/player_states/player_states_anim_speed.bodies.h"
#include "game/player_states/player_states_arc_move.bodies.h"
#include "game/player_states/player_states_banana_exits.bodies.h"
#include "game/player_states/player_states_blink_waits.bodies.h"
#include "game/player_states/player_states_buddy_contact.bodies.h"
#include "game/player_states/player_states_buddy_contact.image.h"
#include "game/player_states/player_states_countdowns.bodies.h"
#include "game/player_states/player_states_drift_runoff.bodies.h"
#include "game/player_states/player_states_effect_spawn.bodies.h"
#include "game/player_states/player_states_exit_walk.bodies.h"
#include "game/player_states/player_states_fall_stationary.bodies.h"
#include "game/player_states/player_states_ground_probe.bodies.h"
#include "game/player_states/player_states_ground_states.bodies.h"
#include "game/player_states/player_states_ground_states.image.h"
#include "game/player_states/player_states_helpers.bodies.h"
#include "game/player_states/player_states_hold_fall.bodies.h"
#include "game/player_states/player_states_ledge_probe.bodies.h"
#include "game/player_states/player_states_minecart_ride.bodies.h"
#include "game/player_states/player_states_partner_bound.bodies.h"
#include "game/player_states/player_states_partner_spot.bodies.h"
#include "game/player_states/player_states_riding_contact.bodies.h"
#include "game/player_states/player_states_rise_off.bodies.h"
#include "game/player_states/player_states_rope.bodies.h"
#include "game/player_states/player_states_saved_positions.bodies.h"
#include "game/player_states/player_states_short_handlers.bodies.h"
#include "game/player_states/player_states_short_handlers.image.h"
#include "game/player_states/player_states_slow_exit.bodies.h"
#include "game/player_states/player_states_slow_fall.bodies.h"
#include "game/player_states/player_states_target_velocity.bodies.h"
#include "game/player_states/player_states_terrain_a_states.bodies.h"
#include "game/player_states/player_states_velocity_states.bodies.h"
#include "game/player_states/player_states_walk_middle.bodies.h"
#include "game/player_states/player_states_walk_target_x.bodies.h"
#include "game/player_states/tests/handler_frame_fixture.h"
#include "game/tests/listed_routines.h"

namespace {

using namespace handler_frame_fixture;

#define QEL_ROUTINE QEL_TEST_LISTED_ROUTINE
const qel_test::ListedRoutine kListed[] = {
#include "game/player_states/folder_routines.inc"
};
#undef QEL_ROUTINE

const qel_test::RoutineRow kHandlerRows[] = {
#include "game/player_states/player_states_buddy_contact.routine_rows.inc"
#include "game/player_states/player_states_ground_states.routine_rows.inc"
#include "game/player_states/player_states_short_handlers.routine_rows.inc"
};

class StateRoutineBodies : public ::testing::Test {
 protected:
  void SetUp() override { qel_test::reset_runtime(); }
};

TEST_F(StateRoutineBodies, EveryRoutineHasItsRecordWithOnlyItsWideBody) {
  qel_test::for_each_listed(kListed, qel_test::expect_only_wide_body_record);
}

// With a narrow accumulator or index the dispatcher runs the image's code at
// the entry (a counting stand-in the body knows nothing of) in the
// interpreter, once, and returns its result (0).
TEST_F(StateRoutineBodies, DispatcherHandsNarrowWidthsWhollyToTheInterpreter) {
  qel_test::for_each_listed(kListed, [](const qel_test::ListedRoutine& r) {
    qel_test::expect_dispatcher_interprets_narrow_widths(r.dispatcher, r.address);
  });
}

// A yield reaching a plain-named dispatcher (the deadline already passed)
// ends the process with the message naming the routine and the 32-bit code.
TEST_F(StateRoutineBodies, LeakedResultEndsTheProcessNamingTheRoutine) {
  qel_test::for_each_listed(kListed, [](const qel_test::ListedRoutine& r) {
    qel_test::expect_leaked_yield_ends_the_process(r.dispatcher, r.address, r.name);
  });
}

// The handlers of this folder at states of the test's choosing in the state
// table, reached by the player main's own dispatch (its listing and
// bodies).
const std::map<int, uint16_t> kChosen = {{0x00, 0x9172}, {0x10, 0x9006}, {0x11, 0x903B}, {0x15, 0x905B},
                                         {0x16, 0x9151}, {0x20, 0x9001}, {0x21, 0x916D}, {0x30, 0x9192},
                                         {0x31, 0x91A6}, {0x56, 0x91BA}};

class StateDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override { qel_test::reset_runtime(); }

  static void build(qel_test::DiffHarness& h, bool native_handlers) {
    h.place(qel_listing::player_main_mains);
    h.place(mains_fixture::table_source(mains_fixture::state_table(kChosen)));
    h.place(qel_listing::player_states_buddy_contact);
    h.place(qel_listing::player_states_ground_states);
    h.place(qel_listing::player_states_short_handlers);
    h.place(states_fixture::logger() + handler_stubs());
    qel_test::add_routines(h, mains_fixture::kMainRoutines);
    if (native_handlers) qel_test::add_routines(h, kHandlerRows);
  }

  static void start(qel_test::DiffHarness& h, uint16_t slot, uint16_t state) {
    h.on_start([slot, state](CpuState& st) {
      enter({.slot = slot, .input_speed = 0x0280});
      set16(wram::Player_CharIndex, 0x5555);
      set_field(wram::Sprite_State, slot, state);
      set_field(wram::Sprite_YSpeed, slot, 0x0123);
      st.a = 0x0101;
      st.x = 0x0202;
      st.y = 0x0303;
    });
  }
};

// Every handler here, for both characters: the first call the handler makes
// comes with the character's slot and index; the bodies ran it (the same
// frame leaves fewer instructions to the interpreter than with the handler
// interpreted); the handler's own writes land in the slot in DP $82 and not
// at the state-indexed X.
TEST_F(StateDispatchTest, PlayerMainReachesTheHandlersThroughTheirBodies) {
  for (const mains_fixture::Character ch : {mains_fixture::kLead, mains_fixture::kSecond}) {
    for (const auto& [state, handler] : kChosen) {
      SCOPED_TRACE(testing::Message() << std::hex << "slot " << ch.slot << " state " << state << " handler "
                                      << handler);
      qel_test::DiffHarness h, reference;
      build(h, true);
      build(reference, false);
      start(h, ch.slot, static_cast<uint16_t>(state));
      start(reference, ch.slot, static_cast<uint16_t>(state));
      const MachineOutcome o = mains_fixture::run_both_mains(h, ch.main);
      const MachineOutcome interpreted_handler =
          reference.run(ch.main, {.way = qel_test::RunWay::Body, .call_kind = kCallKindJsl});
      EXPECT_LT(o.interpreted_instructions, interpreted_handler.interpreted_instructions);
      EXPECT_TRUE(o.wram == interpreted_handler.wram);

      const std::vector<Call> log = calls(o);
      ASSERT_FALSE(log.empty());
      const bool animation_only = handler == 0x9001 || handler == 0x916D;
      EXPECT_EQ(log[0].id, animation_only ? static_cast<uint16_t>(kAnimAdvance) : static_cast<uint16_t>(kHitEvents));
      for (const Call& c : log) {
        EXPECT_EQ(c.slot, ch.slot);
        EXPECT_EQ(c.char_index, ch.index);
      }
      const uint16_t x_on_entry = static_cast<uint16_t>(state << 1);
      if (handler == 0x9006) {
        EXPECT_EQ(at(o, wram::Sprite_YSpeed, ch.slot), 0xFFFF);
      }
      if (x_on_entry != ch.slot) {
        EXPECT_EQ(at(o, wram::Sprite_YSpeed, x_on_entry), 0);
        EXPECT_EQ(at(o, wram::Sprite_XSpeed, x_on_entry), 0);
      }
    }
  }
}

// Each handler entered as the dispatch enters it, with a table of player
// situations (grounded, airborne, riding, on a rope, at a ledge, hit), ends
// as the interpreter does, whole and cut by frame deadlines along the way.
TEST_F(StateDispatchTest, HandlersEndAsTheInterpreterWhenCutInEverySituation) {
  struct Situation {
    const char* what;
    uint16_t contact, y_speed, buddy, rope;
    bool ledge, hit;
  };
  const Situation situations[] = {{"grounded", 0x0101, 0, 0, 0, false, false},
                                  {"airborne", 0x0000, 0x0300, 0, 0, false, false},
                                  {"riding", 0x0001, 0, 0x000C, 0, false, false},
                                  {"on a rope", 0x0000, 0, 0, 0x0010, false, false},
                                  {"at a ledge", 0x0101, 0, 0, 0, true, false},
                                  {"hit", 0x0100, 0xFE00, 0, 0, false, true}};
  for (const auto& [state, handler] : kChosen) {
    for (const Situation& s : situations) {
      SCOPED_TRACE(testing::Message() << std::hex << "handler " << handler << " " << s.what);
      qel_test::DiffHarness h;
      build(h, true);
      h.on_start([&s, state = state](CpuState& st) {
        enter({.slot = 4, .hit = s.hit, .ledge = s.ledge});
        set_field(wram::Sprite_State, 4, static_cast<uint16_t>(state));
        set_field(wram::Sprite_ContactFlags, 4, s.contact);
        set_field(wram::Sprite_YSpeed, 4, s.y_speed);
        set16(wram::Player_RiddenBuddySlot + 2, s.buddy);
        set16(wram::Player_AttachedSlot, s.rope);
        set_field(wram::Sprite_Type, 0x0C, 0x0B);
        set16(kScanCarry, 1);
        set16(kScanSlot, 0x0010);
        handler_registers(st, 4, static_cast<uint16_t>(state));
      });
      const uint32_t entry = 0xBF0000u | handler;
      const std::vector<uint32_t> yields = qel_test::expect_same_when_cut(
          h, entry, {0, 1, 20, 50, 90, 140, 200, 280, 400, 600, 900, 1300}, {.call_kind = kCallKindJsl});
      ASSERT_FALSE(yields.empty());
      EXPECT_EQ(yields.front() & 0xFFFFFF, entry);
    }
  }
}

}  // namespace
