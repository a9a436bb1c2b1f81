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

#include <cstdint>

#include "runtime/cpu_state.h"

namespace qel_test {

// What X and Y hold when the caller hands the routine neither.
constexpr uint16_t kStrayIndex = 0x8181;

struct EntryState {
  const char* name;
  void (*apply)(CpuState&);
};

inline const EntryState kEntryStates[] = {
    {"carry and overflow clear, X = Y = 0", [](CpuState& c) {
       c.flag_c = 0;
       c.flag_v = 0;
       c.x = 0;
       c.y = 0;
     }},
    {"carry and overflow set, X = Y = $8181", [](CpuState& c) {
       c.flag_c = 1;
       c.flag_v = 1;
       c.x = kStrayIndex;
       c.y = kStrayIndex;
     }},
};

}  // namespace qel_test
