// What the fixtures of actors run through their type mains in a carried
// level (game/tests/carried_level.h) share: the type mains' routine rows,
// the log tags of the callees their behaviours call alike, and the log as
// calls and as tags. A fixture's namespace takes them with
// `using namespace qel_test::level_callees;`.
#pragma once

#include <cstdint>
#include <vector>

#include "game/actors/actors_main_trampolines.bodies.h"
#include "game/actors/actors_main_trampolines.image.h"
#include "game/tests/carried_level.h"
#include "game/tests/fixture_names.h"
#include "testsupport/game_fixture.h"

namespace qel_test::level_callees {

using namespace qel_test::fixture_names;
using qel_test::RoutineRow;

// The type mains, placed in front of every behaviour listing.
inline const RoutineRow kMainRows[] = {
#include "game/actors/actors_main_trampolines.routine_rows.inc"
};

// Log tags of the stubs: the low word of the callee's address. The
// hit-consume test, Anim_Start, Anim_Advance, the sound start, the movement
// routine and the keep-alive window check.
constexpr uint16_t kHitConsume = 0xC6C9, kAnimStart = 0x80AF, kAnimAdvance = 0x80E1, kSound = 0xFB09,
                   kMovement = 0xF175, kKeepAlive = 0xF4EE;

// A run's log as calls (the tag and one word) and as tags.
using Call = qel_test::LevelCall;
using qel_test::field;
using qel_test::word_at;
inline std::vector<Call> calls(const MachineOutcome& o) { return qel_test::level_calls(o); }
inline std::vector<uint16_t> callees(const MachineOutcome& o) { return qel_test::read_tags(o.wram); }

}  // namespace qel_test::level_callees
