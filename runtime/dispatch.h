// The dispatch table: guest address to recompiled bodies, one per flag mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "runtime/cpu_state.h"

using RecompBody = uint32_t (*)(CpuState* st);

struct RecompDispatchEntry {
  uint32_t pc24;
  RecompBody body[4];  // indexed by flag_m * 2 + flag_x: M0X0, M0X1, M1X0, M1X1
  uint8_t inline_arg_bytes;
};

// The table the lookups search: the game's generated table, or a small one a
// test installs. Sorted by pc24, strictly ascending.
struct RecompDispatchView {
  const RecompDispatchEntry* entries;
  size_t count;
};

void recomp_dispatch_set_view(RecompDispatchView view);
RecompDispatchView recomp_dispatch_view();
// Changes whenever the view changes, so that call sites can cache look-ups.
extern uint32_t g_dispatch_generation;

inline int recomp_body_index(const CpuState* st) { return (st->flag_m & 1) * 2 + (st->flag_x & 1); }

// Lower-bound binary search for an exact address; null when absent.
const RecompDispatchEntry* recomp_dispatch_search(uint32_t pc24);

// The body a lookup would call for the live flags: the record at the address,
// else (banks $00-$3F/$80-$BF) the record at the mirror address. Null when none.
RecompBody recomp_dispatch_find_body(CpuState* st, uint32_t pc24);

bool cpu_dispatch_has_entry(CpuState* st, uint32_t pc24);
uint32_t cpu_dispatch_pc_from(CpuState* st, uint32_t target, uint16_t stack_value, uint32_t site);
// What cpu_dispatch_pc_from does, without running the body: returns the body
// at `target` with the call kind and program bank set for it, or null after
// doing what it does without one (its result in *result).
RecompBody cpu_dispatch_pc_from_body(CpuState* st, uint32_t target, uint16_t stack_value, uint32_t site,
                                     uint32_t* result);
uint32_t cpu_dispatch_pc(CpuState* st, uint32_t target, uint16_t stack_value);
uint32_t cpu_dispatch_call_pc(CpuState* st, uint32_t target, uint32_t site);

// A recompiled routine that lives in work RAM, with the hash its bytes had
// when it was recompiled; a body whose bytes changed since is not run.
struct RamRoutineGuard {
  uint32_t pc24;
  uint32_t length;
  uint32_t fnv;
};
void recomp_dispatch_set_guards(const RamRoutineGuard* guards, size_t count);

// A call whose caller pushed the return address itself; `return_site` is the
// pushed address (the call instruction's last byte, with its bank).
uint32_t cpu_dispatch_call_pc_pushed(CpuState* st, uint32_t target, uint32_t return_site, uint8_t kind,
                                     uint32_t* exit_pc);
uint32_t cpu_dispatch_pc_paired(CpuState* st, uint32_t target, uint8_t kind);
uint8_t cpu_dispatch_inline_arg_bytes(uint32_t pc24);
void cpu_dispatch_found_totals(uint64_t* hits, uint64_t* misses);
int cpu_dispatch_log_count();
const void* cpu_dispatch_log_at(int index);
void CpuDispatchLogDumpJson(FILE* f);

void dispatch_reset_process_state_for_tests();
