// Shared pieces of the actor physics tests: the code of every physics
// listing with its bodies, the addends the reset code leaves in direct page,
// a run through the bodies against a run of the same image in the
// interpreter alone, and a body called directly many times for the
// table-driven cases.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "game/physics/physics_player_gravity.bodies.h"
#include "game/physics/physics_speed_ramps.bodies.h"
#include "game/physics/physics_velocity.bodies.h"
#include "game/physics/physics_player_gravity.image.h"
#include "game/physics/physics_speed_ramps.image.h"
#include "game/physics/physics_velocity.image.h"
#include "testsupport/game_fixture.h"
#include "testsupport/plain_image_run.h"
#include "game/wram.h"
#include "runtime/body_kit.h"
#include "runtime/rtl.h"
#include "runtime/vexa.h"
#include "game/tests/fixture_names.h"
#include "testsupport/body_checks.h"
#include "testsupport/cut_every.h"
#include "testsupport/declared_changes.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"

namespace physics_test {

using namespace qel_test::fixture_names;
using qel_test::call_native;

inline const qel_test::RoutineRow kPhysicsRoutines[] = {
#include "game/physics/physics_player_gravity.routine_rows.inc"
#include "game/physics/physics_speed_ramps.routine_rows.inc"
#include "game/physics/physics_velocity.routine_rows.inc"
};

inline void place_physics_code(DiffHarness& h) {
  h.place(qel_listing::physics_velocity);
  h.place(qel_listing::physics_speed_ramps);
  h.place(qel_listing::physics_player_gravity);
}

inline void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }
inline uint16_t get16(uint16_t address) { return qel_test::wram16(0x7E0000u + address); }
inline void set_field(uint16_t base, uint16_t slot, uint16_t value) { set16(static_cast<uint16_t>(base + slot), value); }
inline uint16_t get_field(uint16_t base, uint16_t slot) { return get16(static_cast<uint16_t>(base + slot)); }
inline uint16_t field(const MachineOutcome& o, uint16_t base, uint16_t slot) {
  return word(o, static_cast<uint16_t>(base + slot));
}

// What the reset code stores in the velocity addends: $0000 at $20, $24 and
// $26, $FF00 at $22 (bytes $20-$27: 00 00 00 FF 00 00 00 00).
inline void set_reset_addends() {
  set16(wram::Velocity_Addends + 0, 0x0000);
  set16(wram::Velocity_Addends + 2, 0xFF00);
  set16(wram::Velocity_Addends + 4, 0x0000);
  set16(wram::Velocity_Addends + 6, 0x0000);
}

// A test with the physics code and every physics body in its harness.
class PhysicsTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    place_physics_code(h);
    qel_test::add_routines(h, kPhysicsRoutines);
  }

  // The routine at `entry` through its body, against the same image run
  // wholly by the interpreter (no bodies at all); the two machines must
  // agree. `start` sets the start state (the reset addends are set first).
  MachineOutcome run(uint32_t entry, const std::function<void(CpuState&)>& start, uint8_t kind = kCallKindJsr) {
    const auto prepare = [start](CpuState& c) {
      set_reset_addends();
      // Carry and overflow set: no routine may rely on them clear at entry.
      c.flag_c = c.flag_v = 1;
      start(c);
    };
    return qel_test::run_against_plain_image(h, place_physics_code, prepare, entry, {.call_kind = kind});
  }

  // The same start from work RAM filled with the pattern: the run may
  // change only what `d` declares.
  void expect_declared(uint32_t entry, const std::function<void(CpuState&)>& start, const qel_test::DeclaredChanges& d,
                       uint8_t kind = kCallKindJsr) {
    const auto prepare = [start](CpuState& c) {
      set_reset_addends();
      c.flag_c = c.flag_v = 1;
      start(c);
    };
    const MachineOutcome o = qel_test::run_against_plain_image(h, place_physics_code, prepare, entry,
                                                               {.call_kind = kind, .patterned = true});
    EXPECT_EQ(qel_test::undeclared_changes(h, o, d), "");
  }

  // Boots the machine once for direct body calls (call_native).
  void boot_for_calls(uint32_t entry = 0xBFB075) {
    h.on_start([](CpuState&) { set_reset_addends(); });
    h.boot(entry, kCallKindJsr);
  }
};

}  // namespace physics_test
