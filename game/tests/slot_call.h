// Calls of a routine run for one actor: every run starts from the machine's
// work RAM with the actor's slot in Sprite_CurrentSlot and the registers
// of an entry, interpreted and as bodies, which must agree; the machine
// goes on from the outcome.
//
// An entry is a fixture's own struct with the fields `a`, `x`, `y` and
// `call_kind`, and optionally `db` (the data bank, $80 when it has none),
// `carry` and `overflow` (the flags on entry, left as the harness sets them
// when it has none).
#pragma once

#include <cstdint>
#include <vector>

#include "game/wram.h"
#include "runtime/cpu_state.h"
#include "testsupport/body_checks.h"
#include "testsupport/game_fixture.h"
#include "testsupport/test_env.h"

namespace qel_test {

// Every following run of `h` starts from `m` with `slot` current and the
// entry's registers.
template <class Entry>
void start_slot_call(DiffHarness& h, const WramMachine& m, uint16_t slot, const Entry& e) {
  start_from(h, m, [slot, e](CpuState& c) {
    set_wram16(0x7E0000u + wram::Sprite_CurrentSlot, slot);
    c.a = e.a;
    c.x = e.x;
    c.y = e.y;
    if constexpr (requires { e.db; }) {
      c.db = e.db;
    } else {
      c.db = 0x80;
    }
    if constexpr (requires { e.carry; }) {
      c.flag_c = e.carry ? 1 : 0;
      cpu_mirrors_to_p(&c);
    }
    if constexpr (requires { e.overflow; }) {
      c.flag_v = e.overflow ? 1 : 0;
      cpu_mirrors_to_p(&c);
    }
  });
}

// One call of `entry` for the actor in `slot` with a fresh log, both ways;
// the machine takes the outcome's work RAM.
template <class Entry>
MachineOutcome slot_call(DiffHarness& h, GameMachine& m, uint32_t entry, uint16_t slot, const Entry& e) {
  m.clear_log();
  start_slot_call(h, m, slot, e);
  const MachineOutcome o = run_both(h, entry, {.call_kind = e.call_kind});
  m.ram = o.wram;
  return o;
}

// Deadline cuts all through the same call: each cut ends as the uncut run.
// Returns the distinct addresses the body yielded at.
template <class Entry>
std::vector<uint32_t> slot_call_cuts(DiffHarness& h, GameMachine& m, uint32_t entry, uint16_t slot, const Entry& e,
                                     CutSpread spread) {
  m.clear_log();
  start_slot_call(h, m, slot, e);
  return cut_all_through(h, entry, spread, {.call_kind = e.call_kind});
}

}  // namespace qel_test
