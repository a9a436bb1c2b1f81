// The check the callbacks' fixtures make of where cut runs yielded: a body
// yields only at a routine's entry (the one address of each routine that
// the dispatch table knows), while callees and stubs may yield anywhere.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "runtime/body_kit.h"
#include "testsupport/diff_harness.h"

namespace callback_yields {

// Each of `yields` that `anywhere` does not allow lies at the entry of a
// routine in `h`'s dispatch table.
inline void expect_yields_at_routine_entries(const qel_test::DiffHarness& h, const std::vector<uint32_t>& yields,
                                             const std::function<bool(uint32_t)>& anywhere) {
  for (const uint32_t y : yields) {
    const uint32_t a = y & 0xFFFFFF;
    if (anywhere(a)) continue;
    bool known = false;
    for (const RecompDispatchEntry& e : h.table()) known = known || e.pc24 == a;
    EXPECT_TRUE(known) << std::hex << "yield at $" << a;
  }
}

}  // namespace callback_yields
