// The recomp call stack: one level per recompiled body in progress, with the
// call kind and guest S each level was entered with; the tail-call and
// interrupt contexts; the return resolvers; the log of abandoned sites.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr int kRecompStackMax = 64;

struct RecompStackLevel {
  const char* name;
  uint8_t kind;  // 2 JSR, 3 JSL, 0 anything else
  uint8_t tail;  // entered by a tail transfer: its result passes through the transferring body unchanged
};

extern RecompStackLevel g_recomp_stack[kRecompStackMax];
extern int g_recomp_stack_top;
// Levels pushed while the stack was full; each is popped before a real level.
extern int g_recomp_stack_overflow;
extern uint16_t g_cpu_entry_s[kRecompStackMax];
extern const char* g_last_recomp_func;

void RecompStackPush(const char* name);
uint32_t RecompStackPop(uint32_t value = 0);
// Records the entry S of the body now at the top (ignored for levels that
// did not fit on the stack).
void recomp_stack_set_entry_s(uint16_t s);
// Marks the body now at the top as entered by a tail transfer.
void recomp_stack_mark_tail();
const char* cpu_dbg_funcname(const char* name);

// A return that pops an enclosing level's frame: the result the returning
// body gives so that every body up to that level unwinds and the level's
// caller goes on (one per called level on the way; a level entered by a tail
// transfer passes the result on unchanged, so it is not counted). -1 when no
// enclosing level matches.
int cpu_resolve_ancestor_skip(uint16_t s);
int cpu_resolve_post_return_skip(uint16_t s);

struct TailcallContext {
  uint8_t pending;
  uint16_t s;
  uint8_t kind;
};
void cpu_tailcall_inherit_return_context(uint16_t s, uint8_t kind);
int cpu_take_tailcall_return_context(uint16_t* out_s, uint8_t* out_kind);
void cpu_tailcall_context_save(TailcallContext* record);
void cpu_tailcall_context_restore(const TailcallContext* record);

void cpu_interrupt_context_enter();
void cpu_interrupt_context_leave();
bool cpu_interrupt_context_active();

// Clears depth, overflow count and both contexts (start of every frame).
void recomp_stack_frame_reset();

struct CpuState;
struct UnresolvedAbandonSite {
  uint32_t site;
  uint64_t hits;
  uint32_t first_frame;
  uint32_t last_frame;
  uint8_t last_hrv;
};
constexpr int kUnresolvedAbandonMax = 256;
struct UnresolvedAbandonLog {
  UnresolvedAbandonSite sites[kUnresolvedAbandonMax];
  int distinct;
  uint64_t total_hits;
  uint64_t overflowed_hits;
};
extern UnresolvedAbandonLog g_unresolved_abandons;

uint32_t cpu_unresolved_abandon_balanced(CpuState* st, uint32_t site, uint16_t entry_s, uint32_t host_frame_size);
void CpuUnresolvedAbandonDumpJson(FILE* f);

// Write-log scope hooks (guest memory access owns the log itself).
void wlog_scope_enter(const char* name);
void wlog_scope_exit();

void recomp_stack_reset_process_state_for_tests();
