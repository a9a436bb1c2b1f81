// The real movement steps of bank $BF in place of their stubs: the velocity
// step and its axes with gravity (physics_velocity), the speed ramps
// (physics_speed_ramps), and the player gravity with the contact-word
// ageing (physics_player_gravity). The velocity adds 16.16 through the
// addends in DP $20-$27, whose outer bytes the reset code sets once:
// `put_velocity_addends` sets them as it leaves them.
#pragma once

#include "game/physics/physics_player_gravity.bodies.h"
#include "game/physics/physics_player_gravity.image.h"
#include "game/physics/physics_speed_ramps.bodies.h"
#include "game/physics/physics_speed_ramps.image.h"
#include "game/physics/physics_velocity.bodies.h"
#include "game/physics/physics_velocity.image.h"
#include "game/tests/speed_ramp.h"
#include "game/tests/velocity_add.h"
#include "testsupport/diff_harness.h"
#include "testsupport/game_fixture.h"

namespace qel_test {

inline const RoutineRow kPhysicsStepRoutines[] = {
#include "game/physics/physics_player_gravity.routine_rows.inc"
#include "game/physics/physics_speed_ramps.routine_rows.inc"
#include "game/physics/physics_velocity.routine_rows.inc"
};

inline void place_real_physics_steps(DiffHarness& h) {
  place_listings(h, {&qel_listing::physics_player_gravity, &qel_listing::physics_speed_ramps,
                     &qel_listing::physics_velocity},
                 kPhysicsStepRoutines);
}

// DP $20-$23 = 00 lo hi FF (negative speeds), $24-$27 = 00 lo hi 00: the
// bytes the adders do not write, on a machine a test carries (anything
// with `set(address, word)`).
template <class Machine>
void put_velocity_addends(Machine& m) {
  m.set(0x0020, 0x0000);
  m.set(0x0022, 0xFF00);
  m.set(0x0024, 0x0000);
  m.set(0x0026, 0x0000);
}

}  // namespace qel_test
