// A routine the text hands nothing in the carry or the overflow flag ends
// alike whatever they hold on entry: a missing CLC before an add or a
// SEC before a subtraction shows as another end state.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"

namespace qel_test {

// Runs the routine at `entry` with `prepare` four times, the carry and the
// overflow flag clear or set on entry, interpreted and as bodies (which
// must agree), and expects each run to end as the one with both clear:
// work RAM, registers and cycles alike (the flags themselves aside, which a
// routine that never touches them hands back as it found them, and the
// leftovers of pushes in the page below the stack pointer). A routine that
// `answers_in_carry` must leave the same carry too. Returns
// the body outcome of the run with both clear, the entry state the tests
// of the kit's other runs start from.
inline MachineOutcome expect_same_whatever_the_entry_flags(DiffHarness& h, uint32_t entry,
                                                           const std::function<void(CpuState&)>& prepare,
                                                           RunOptions options = {}, bool answers_in_carry = false) {
  MachineOutcome base;
  for (const int flags : {0, 1, 2, 3}) {
    SCOPED_TRACE(testing::Message() << "carry " << (flags & 1) << " overflow " << (flags >> 1));
    h.on_start([prepare, flags](CpuState& c) {
      prepare(c);
      c.flag_c = static_cast<uint8_t>(flags & 1);
      c.flag_v = static_cast<uint8_t>(flags >> 1);
    });
    MachineOutcome o = run_both(h, entry, options);
    if (flags == 0) {
      base = o;
      continue;
    }
    if (!answers_in_carry) o.flag_c = base.flag_c;
    o.flag_v = base.flag_v;
    o.flag_n = base.flag_n;
    o.flag_z = base.flag_z;
    // What lies below the stack pointer is left over from pushes (a pushed
    // status among them), not state.
    for (uint32_t at = o.s > 0xFF ? o.s - 0xFFu : 0u; at <= o.s && at < o.wram.size() && at < base.wram.size(); ++at)
      o.wram[at] = base.wram[at];
    EXPECT_EQ(outcome_diff(base, o), "");
  }
  return base;
}

// The entry of a run that starts from the work RAM `ram` (as a machine
// carried from frame to frame left it), then sets what `registers` sets.
inline std::function<void(CpuState&)> entry_from(const std::vector<uint8_t>& ram,
                                                 std::function<void(CpuState&)> registers) {
  return [ram, registers = std::move(registers)](CpuState& c) {
    std::memcpy(g_ram, ram.data(), ram.size());
    registers(c);
  };
}

}  // namespace qel_test
