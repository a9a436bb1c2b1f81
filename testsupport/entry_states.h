// The entry states a case table runs under, so that a routine that relies on
// what its text does not give (a carry or overflow it never sets, X or Y it
// never loads) gives another answer than the stated one on some row.
//
//   for (const qel_test::EntryState& e : qel_test::kEntryStates) {
//     SCOPED_TRACE(e.name);
//     h.on_start([&](CpuState& c) { e.apply(c); /* the case's own set-up */ });
//     ...
//   }
//
// The case's own set-up runs after `apply`, so registers the text hands the
// routine (an argument in X, a slot in Y) are the case's.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "runtime/cpu_state.h"
#include "testsupport/diff_harness.h"

namespace qel_test {

// What X and Y hold when the caller hands the routine neither.
constexpr uint16_t kStrayIndex = 0x8181;

struct EntryState {
  const char* name;
  void (*apply)(CpuState&);
};

// The carry and overflow as `flags` (0 or 1), X and Y as `index`.
inline void enter_with(CpuState& c, uint8_t flags, uint16_t index) {
  c.flag_c = c.flag_v = flags;
  c.x = c.y = index;
}

inline const EntryState kEntryStates[] = {
    {"carry and overflow clear, X = Y = 0", [](CpuState& c) { enter_with(c, 0, 0); }},
    {"carry and overflow set, X = Y = $8181", [](CpuState& c) { enter_with(c, 1, kStrayIndex); }},
};

// What two runs from different entry states left differently where the text
// states effects: the memories, the registers of the B bus, DMA and CPU, and
// the register widths, stack and banks on return. A, X, Y, the other flags
// and the cycles are left out: they carry the entry's traces where the text
// gives nothing on return, and so is the stack page $0100-$01FF, where the
// registers a routine pushed stay below the stack pointer.
inline std::string effects_diff(const MachineOutcome& first, MachineOutcome other) {
  if (first.wram.size() >= 0x0200 && other.wram.size() == first.wram.size()) {
    std::copy(first.wram.begin() + 0x0100, first.wram.begin() + 0x0200, other.wram.begin() + 0x0100);
  }
  other.a = first.a;
  other.x = first.x;
  other.y = first.y;
  other.flag_n = first.flag_n;
  other.flag_v = first.flag_v;
  other.flag_z = first.flag_z;
  other.flag_c = first.flag_c;
  other.cycles = first.cycles;
  return outcome_diff(first, other);
}

// Runs `each(c, e)` for every case `c` (a row with a `name`) under every
// entry state `e`, with both names in the trace.
template <class Cases, class Each>
void each_case_and_entry_state(const Cases& cases, Each each) {
  for (const EntryState& e : kEntryStates) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << e.name);
      each(c, e);
    }
  }
}

// A harness's start that puts the entry state in place, then runs the
// case's own set-up. It keeps a copy of the entry state, as the harness keeps
// the start for the runs after the case.
inline std::function<void(CpuState&)> entered(const EntryState& e, std::function<void(CpuState&)> prepare) {
  return [e, prepare = std::move(prepare)](CpuState& c) {
    e.apply(c);
    prepare(c);
  };
}

}  // namespace qel_test
