/*
 * Puts a logging layer between the dispatcher and the routine bodies. install_logged_table copies
 * a dispatch table with a trampoline in place of each body; from then on an entry is noted in a
 * ring, counted, shown to the sink if one is set, and passed to the real body. The state is
 * file-wide, so one table is logged at a time. The name lookups use the included routine lists and
 * need no installed table.
 */
#include "testsupport/lockstep/entry_log.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "runtime/cpu_state.h"
#include "runtime/recomp_stack.h"

namespace qel_lockstep {

namespace {

const RecompDispatchEntry* s_real = nullptr;
RecompDispatchEntry s_wrapped[kMaxWrappedRecords];
uint8_t s_entered[kMaxWrappedRecords];
size_t s_distinct = 0;
uint64_t s_entries = 0;
EntryNote s_ring[kEntryRingSize];
EntrySink s_sink = nullptr;

// A body receives only the CPU state, so the record's index has to be part of the function itself:
// one instance per possible record.
template <size_t I>
uint32_t trampoline(CpuState* st) {
  const int mode = recomp_body_index(st);
  s_ring[s_entries++ % kEntryRingSize] = EntryNote{static_cast<uint16_t>(I), static_cast<uint8_t>(mode)};
  if (s_entered[I] == 0) {
    s_entered[I] = 1;
    ++s_distinct;
  }
  // Called before the body runs, so that the sink sees the state on entry.
  if (s_sink != nullptr) s_sink(entry_state(st, s_real[I].pc24));
  return s_real[I].body[mode](st);
}

template <size_t... I>
constexpr std::array<RecompBody, sizeof...(I)> make_trampolines(std::index_sequence<I...>) {
  return {&trampoline<I>...};
}
constexpr std::array<RecompBody, kMaxWrappedRecords> kTrampolines =
    make_trampolines(std::make_index_sequence<kMaxWrappedRecords>{});

struct NamedRoutine {
  uint32_t pc24;
  const char* name;
};

#define QEL_ROUTINE(name, address, m0x0, m0x1, m1x0, m1x1) NamedRoutine{address, #name},
// The end marker keeps the array from being empty when the list is; the lookups leave it out.
constexpr NamedRoutine kGameNames[] = {
#include "game/all_routines.inc"
    NamedRoutine{0xFFFFFFFFu, ""},
};
constexpr NamedRoutine kVariantNames[] = {
#include "variant/all_routines.inc"
    NamedRoutine{0xFFFFFFFFu, ""},
};
#undef QEL_ROUTINE

const char* find_name(const NamedRoutine* list, size_t count, uint32_t pc24) {
  for (size_t i = 0; i < count; ++i)
    if (list[i].pc24 == pc24) return list[i].name;
  return nullptr;
}

}  // namespace

EntryState entry_state(const CpuState* st, uint32_t pc24) {
  // A copy, so that the update of P does not touch the running CPU's state.
  CpuState c = *st;
  cpu_mirrors_to_p(&c);
  uint64_t h = 0xCBF29CE484222325ull;
  const uint64_t* words = reinterpret_cast<const uint64_t*>(g_ram);
  // The multiplier is odd, so no step loses information: RAM contents that differ in one word only
  // never share a hash.
  for (size_t i = 0; i < kWramSize / 8; ++i) h = (h ^ words[i]) * 0x100000001B3ull;
  EntryState e{pc24, c.a, c.x, c.y, c.s, c.d, c.db, c.p, c.flag_e, h, {nullptr, nullptr, nullptr, nullptr}};
  // Newest first: with two frames on the stack, callers[0] is the top one, callers[1] the one
  // below, and the rest stay null.
  for (int i = 0; i < 4 && i < g_recomp_stack_top; ++i) e.callers[i] = g_recomp_stack[g_recomp_stack_top - 1 - i].name;
  return e;
}

void set_entry_sink(EntrySink sink) { s_sink = sink; }

// The table's entries must stay alive, as the trampolines read them at each entry, and must not be
// the wrapped copy, whose bodies would call themselves. A table that is too long is refused before
// anything changes.
bool install_logged_table(RecompDispatchView table) {
  if (table.count > kMaxWrappedRecords) return false;
  s_real = table.entries;
  for (size_t i = 0; i < table.count; ++i) {
    s_wrapped[i] = table.entries[i];
    // A mode without a body stays null, so the copy has the same gaps as the table.
    for (int m = 0; m < 4; ++m) s_wrapped[i].body[m] = table.entries[i].body[m] != nullptr ? kTrampolines[i] : nullptr;
  }
  std::fill(std::begin(s_entered), std::end(s_entered), 0);
  s_distinct = 0;
  s_entries = 0;
  recomp_dispatch_set_view({s_wrapped, table.count});
  return true;
}

uint64_t logged_entries() { return s_entries; }
size_t logged_distinct_records() { return s_distinct; }
bool logged_record_entered(size_t record) { return record < kMaxWrappedRecords && s_entered[record] != 0; }

size_t logged_ring(EntryNote* out) {
  const uint64_t n = std::min<uint64_t>(s_entries, kEntryRingSize);
  // Oldest first; out needs room for kEntryRingSize notes. With a ring of 4 and 6 entries, n is 4
  // and the slots read are 2, 3, 0, 1.
  for (uint64_t i = 0; i < n; ++i) out[i] = s_ring[(s_entries - n + i) % kEntryRingSize];
  return static_cast<size_t>(n);
}

const char* routine_name(uint32_t pc24) {
  // The variant's list is searched first, so its name wins for an address in both.
  if (const char* n = find_name(kVariantNames, std::size(kVariantNames) - 1, pc24)) return n;
  if (const char* n = find_name(kGameNames, std::size(kGameNames) - 1, pc24)) return n;
  return "";
}

std::vector<std::pair<uint32_t, const char*>> named_routines() {
  std::vector<std::pair<uint32_t, const char*>> out;
  for (size_t i = 0; i + 1 < std::size(kGameNames); ++i) out.emplace_back(kGameNames[i].pc24, kGameNames[i].name);
  for (size_t i = 0; i + 1 < std::size(kVariantNames); ++i)
    out.emplace_back(kVariantNames[i].pc24, kVariantNames[i].name);
  return out;
}

std::string describe_record(RecompDispatchView table, size_t record) {
  char line[160];
  if (record >= table.count) {
    std::snprintf(line, sizeof line, "(record %zu)", record);
    return line;
  }
  const uint32_t pc = table.entries[record].pc24;
  const char* name = routine_name(pc);
  std::snprintf(line, sizeof line, "%s $%02X:%04X", name[0] ? name : "(unnamed)", pc >> 16, pc & 0xFFFF);
  return line;
}

std::string describe_note(RecompDispatchView table, EntryNote note) {
  static const char* const kModes[4] = {"M0X0", "M0X1", "M1X0", "M1X1"};
  // The mask keeps the index inside the four names; mode 2 gives M1X0.
  return describe_record(table, note.record) + " " + kModes[note.mode & 3];
}

}  // namespace qel_lockstep
