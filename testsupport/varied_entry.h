// The entry state is not a hidden input. Every run_both (and so every
// run_from) runs the routine a second time, as bodies, with the entry state
// varied where the case's start state leaves it as the harness boots it:
// the carry and the overflow set, A, X and Y at values no routine loads, the
// data bank $81 (or $82) in place of $80 (see EntryVariation). What the two
// runs leave must be the same:
//
//   - every memory, every write to the B bus and to the CPU's registers, the
//     DMA and CPU registers, the cycles, and how the run went;
//   - S, D, PB and the width, decimal, interrupt and emulation flags;
//   - each byte of A, X and Y, the carry, the overflow and the data bank,
//     unless both runs hand back what they were entered with there (a
//     register the routine keeps, or a byte it moved from another entry
//     register to the same place in both runs);
//   - not N and Z, and not the stack page below the caller's stack pointer,
//     where pushes leave the entry's registers.
//
// A case whose text hands the routine a register or a flag sets it in its
// start state (with the text's words), or names it in
// RunOptions::entry_inputs; `entry_inputs = kVaryEntry` runs no second run.
// A register or flag the text says comes back changed with nothing in it,
// where the routine leaves what it was entered with mixed into it, is
// named in RunOptions::returns_nothing_in.
// When the runs differ, the message names which part of the variation the
// routine depends on, each tried alone.
//
// The second run is on where a test program turns it on (the game's tests
// do, for every case); elsewhere RunOptions::vary asks for it.
#pragma once

#include <string>

#include "testsupport/diff_harness.h"

namespace qel_test {

// Whether run_both runs the varied second run when a case does not ask.
bool& vary_entry_by_default();

// What the varied run `varied` left differently from the plain `plain`
// where the results must be the same (rules above; what `not_compared`
// names of the registers on return aside), one line each; empty when they
// agree.
std::string varied_entry_diff(const MachineOutcome& plain, const MachineOutcome& varied,
                              unsigned not_compared = kVaryNothing, uint16_t own_stack = 0);

// The second run of `entry` in `h` after the plain run `plain` (the body
// way of run_both with the same options): runs when `options.vary` asks for
// it, or by default; fails naming the variations the results depend on.
void expect_same_when_entry_varied(DiffHarness& h, uint32_t entry, const MachineOutcome& plain, RunOptions options);

}  // namespace qel_test
