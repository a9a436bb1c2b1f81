// Which routines a console enters natively: a copy of a dispatch table whose
// bodies are trampolines that note each entry (record and flag mode) in a
// small ring and a per-record mark, then run the table's own body. The
// runtime sees the same addresses, modes and bodies, so a console running the
// wrapped table behaves as one running the table itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "runtime/dispatch.h"

namespace qel_lockstep {

constexpr size_t kEntryRingSize = 64;
// The most records a wrapped table may have.
constexpr size_t kMaxWrappedRecords = 4096;

struct EntryNote {
  uint16_t record;  // index into the wrapped table
  uint8_t mode;     // flag_m * 2 + flag_x at entry
};

// Installs the wrapped copy of `table` as the dispatch view and clears the
// log. Returns false when the table has more than kMaxWrappedRecords records.
bool install_logged_table(RecompDispatchView table);

// The state a routine was entered with, for tracing one frame of both
// consoles entry by entry: the registers and a hash of work RAM.
struct EntryState {
  uint32_t pc24;
  uint16_t a, x, y, s, d;
  uint8_t db, p, e;
  uint64_t wram_hash;
  // The bodies in progress at the entry, innermost first (console A only).
  const char* callers[4];
};
EntryState entry_state(const CpuState* st, uint32_t pc24);
// While a sink is set, every body entry of the wrapped table is passed to it.
using EntrySink = void (*)(const EntryState& state);
void set_entry_sink(EntrySink sink);

// The log of the console that installed a wrapped table.
uint64_t logged_entries();                      // body entries since install
size_t logged_distinct_records();               // records entered at least once
bool logged_record_entered(size_t record);
// The last min(kEntryRingSize, entries) notes, oldest first; returns how many.
size_t logged_ring(EntryNote* out);

// Name of the routine at a 24-bit address ("CODE_80A257"), from the routine
// lists of the game and the variant; "" when no list names it.
const char* routine_name(uint32_t pc24);
// Every routine the lists name: address and name (the variant's after the game's).
std::vector<std::pair<uint32_t, const char*>> named_routines();
// "CODE_80A257 $80:A257 M0X0" for a note of `table`; without the mode for a record.
std::string describe_note(RecompDispatchView table, EntryNote note);
std::string describe_record(RecompDispatchView table, size_t record);

}  // namespace qel_lockstep
