// Calls of a routine run for one actor: every run starts from the machine's
// work RAM with the actor's slot in Sprite_CurrentSlot and the registers
// of an entry, interpreted and as bodies, which must agree; the machine
// goes on from the outcome.
//
// An entry is a fixture's own struct with the fields `a`, `x`, `y` and
// `call_kind`, and optionally `db` (the data bank, $80 when it has none),
// `carry` and `overflow` (the flags on entry, left as the harness sets them
// when it has none). A register or flag field may be a std::optional: left
// empty, the start state leaves it as the harness sets it (which its
// varied second run varies), for what the text does not hand the routine.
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
// A register of the entry into `to`: a plain field always, a std::optional
// one only when it holds a value. Returns whether it set it.
template <class To, class From>
bool set_entry_field(To& to, const From& from) {
  if constexpr (requires { from.has_value(); }) {
    if (!from.has_value()) return false;
    to = static_cast<To>(*from);
  } else {
    to = static_cast<To>(from);
  }
  return true;
}

template <class Entry>
void start_slot_call(DiffHarness& h, const WramMachine& m, uint16_t slot, const Entry& e) {
  start_from(h, m, [slot, e](CpuState& c) {
    set_wram16(0x7E0000u + wram::Sprite_CurrentSlot, slot);
    set_entry_field(c.a, e.a);
    set_entry_field(c.x, e.x);
    set_entry_field(c.y, e.y);
    if constexpr (requires { e.db; }) {
      set_entry_field(c.db, e.db);
    } else {
      c.db = 0x80;
    }
    if constexpr (requires { e.carry; }) {
      uint8_t carry = c.flag_c;
      if (set_entry_field(carry, e.carry)) {
        c.flag_c = carry ? 1 : 0;
        cpu_mirrors_to_p(&c);
      }
    }
    if constexpr (requires { e.overflow; }) {
      uint8_t overflow = c.flag_v;
      if (set_entry_field(overflow, e.overflow)) {
        c.flag_v = overflow ? 1 : 0;
        cpu_mirrors_to_p(&c);
      }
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
