// Nothing else changes. A run from work RAM filled with the pattern
// (wram_pattern.h) before the case sets its own fields, interpreted and as
// bodies (which must agree), may change only what the case declares: the
// results the text names, the scratch it names, and the I/O registers the
// text says are written. Every other byte that changed, and every other
// register written, fails the case with its address, its work-RAM name and
// its old and new value. A store one byte too wide, a byte store where the
// text says word, a store to the neighbouring word or an extra store then
// shows, whatever the case reads back.
//
//   expect_declared_changes(h, 0xB8A853, {.results = {wram_cells(wram::Camera_TargetX)},
//                                        .scratch = {dp_cells(0x50, 0x0E)}});  // the step's working words
//
// Always allowed: the stack page below the caller's stack pointer, the
// stubs' log, and the direct-page scratch the placed stubs declare for
// their callees.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testsupport/call_log.h"
#include "testsupport/diff_harness.h"

namespace qel_test {

// `size` bytes of work RAM from a bank-$7E offset or a long address in $7E/$7F.
struct Cells {
  uint32_t at;
  uint32_t size = 2;
};
inline Cells wram_cells(uint32_t at, uint32_t size = 2) { return {at & 0x1FFFF, size}; }
// Direct-page bytes (the game's direct page is $0000).
inline Cells dp_cells(uint8_t offset, uint32_t size = 2) { return {offset, size}; }
// An actor's word of a field array.
inline Cells field_cells(uint16_t base, uint16_t slot) { return {static_cast<uint32_t>(base + slot), 2}; }

struct DeclaredChanges {
  std::vector<Cells> results;  // what the text names as the routine's results
  std::vector<Cells> scratch;  // the scratch the text names (its direct-page words, buffers)
  std::vector<uint16_t> io;    // the registers the text says are written: B bus, $4016, $4200-$437F
  uint32_t stack_depth = 0x100;  // bytes below the caller's stack pointer the run may push into
  uint32_t log_count = kCallLogCount, log_base = kCallLogBase;
};

// What the run `o` of `h` changed or wrote that `d` does not declare, one
// line each; empty when everything is declared. `o` must have started from
// the pattern.
std::string undeclared_changes(const DiffHarness& h, const MachineOutcome& o, const DeclaredChanges& d);

// run_both from the pattern, then every change declared. Returns the body
// way's outcome.
MachineOutcome expect_declared_changes(DiffHarness& h, uint32_t entry, const DeclaredChanges& d,
                                       RunOptions options = {});

// The check alone, for a run from a machine filled with the pattern
// (GameMachine::fill_with_pattern, then run_from).
void expect_declared_changes(const DiffHarness& h, const MachineOutcome& o, const DeclaredChanges& d);

}  // namespace qel_test
