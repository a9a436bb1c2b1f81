// Every routine of the player animation callbacks: its record in the game's
// dispatch table holds the one body for 16-bit registers; its plain-named
// dispatcher hands the other widths wholly to the interpreter, and ends the
// process, naming the routine, when a non-zero result would leak past it.
#include <gtest/gtest.h>

#include <string>

#include "game/player_callbacks/player_callbacks_actor_motion.bodies.h"
#include "game/player_callbacks/player_callbacks_attack_contact.bodies.h"
#include "game/player_callbacks/player_callbacks_callback_entry.bodies.h"
#include "game/player_callbacks/player_callbacks_conditional.bodies.h"
#include "game/player_callbacks/player_callbacks_death_song.bodies.h"
#include "game/player_callbacks/player_callbacks_facing_flip.bodies.h"
#include "game/player_callbacks/player_callbacks_freeze_launch.bodies.h"
#include "game/player_callbacks/player_callbacks_held_actor.bodies.h"
#include "game/player_callbacks/player_callbacks_landing_hooks.bodies.h"
#include "game/player_callbacks/player_callbacks_return_to_stand.bodies.h"
#include "game/player_callbacks/player_callbacks_riding.bodies.h"
#include "game/player_callbacks/player_callbacks_screen_shake.bodies.h"
#include "game/player_callbacks/player_callbacks_single_step.bodies.h"
#include "game/player_callbacks/player_callbacks_spawn_flash.bodies.h"
#include "game/player_callbacks/player_callbacks_speed_choice.bodies.h"
#include "game/player_callbacks/player_callbacks_stand_walk_choice.bodies.h"
#include "game/player_callbacks/player_callbacks_standing.bodies.h"
#include "game/player_callbacks/player_callbacks_state_word.bodies.h"
#include "game/player_callbacks/player_callbacks_takeoff_speed.bodies.h"
#include "game/player_callbacks/player_callbacks_turn_stop_choice.bodies.h"
#include "game/player_callbacks/player_callbacks_zone_test.bodies.h"
#include "game/tests/dispatch_records.h"
#include "runtime/body_kit.h"
#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"

namespace {

struct CallbackRoutine {
  const char* name;
  uint32_t address;
  RecompBody dispatcher;
  qel_test::RoutineRow row;
};

#define QEL_ROUTINE(name, address, m0x0, m0x1, m1x0, m1x1) \
  CallbackRoutine{#name, address, name, QEL_TEST_ROUTINE_ROW(name, address, m0x0, m0x1, m1x0, m1x1)},
const CallbackRoutine kListed[] = {
#include "game/player_callbacks/folder_routines.inc"
};
#undef QEL_ROUTINE

class CallbackRoutineRecords : public ::testing::Test {
 protected:
  void SetUp() override { qel_test::reset_runtime(); }
};

TEST_F(CallbackRoutineRecords, EveryRoutineHasItsRecordWithOnlyItsWideBody) {
  for (const CallbackRoutine& r : kListed) {
    SCOPED_TRACE(r.name);
    const RecompDispatchEntry* e = qel_test::game_dispatch_record(r.address);
    ASSERT_NE(e, nullptr);
    EXPECT_NE(r.row.bodies[0], nullptr);
    EXPECT_EQ(e->body[0], r.row.bodies[0]);
    for (int mode = 1; mode < 4; ++mode) {
      EXPECT_EQ(r.row.bodies[mode], nullptr) << "mode " << mode;
      EXPECT_EQ(e->body[mode], nullptr) << "mode " << mode;
    }
    EXPECT_EQ(e->inline_arg_bytes, 0);
  }
}

// With a narrow accumulator or index the dispatcher runs the image's code at
// the entry (a counting stand-in the body knows nothing of) in the
// interpreter, once, and returns its result (0).
TEST_F(CallbackRoutineRecords, DispatcherHandsNarrowWidthsWhollyToTheInterpreter) {
  for (const CallbackRoutine& r : kListed) {
    SCOPED_TRACE(r.name);
    qel_test::expect_dispatcher_interprets_narrow_widths(r.dispatcher, r.address);
  }
}

// A yield reaching a plain-named dispatcher (the deadline already passed, so
// the body yields at its entry) ends the process with the message naming
// the routine and the 32-bit code.
TEST_F(CallbackRoutineRecords, LeakedResultEndsTheProcessNamingTheRoutine) {
  for (const CallbackRoutine& r : kListed) {
    SCOPED_TRACE(r.name);
    qel_test::expect_leaked_yield_ends_the_process(r.dispatcher, r.address, r.name);
  }
}

}  // namespace
