/*
 * Keeps a record of the recompiled bodies in progress and uses it to work out how far a guest
 * return has to unwind the host calls. A body is pushed on entry, then its entry S and tail mark
 * are recorded for the top level, and the pop passes its result through. The two resolvers walk
 * those levels downwards and turn a guest S into a count of host returns. Beside the stack sit a
 * pending tail-call context, an interrupt depth and a log of abandoned dispatch sites. All of it
 * is shared global state; the frame reset clears the stack and both contexts but leaves the log.
 */
#include "runtime/recomp_stack.h"

#include <cstdlib>
#include <cstring>

#include "runtime/cpu_memory.h"
#include "runtime/cpu_state.h"
#include "runtime/env_switch.h"
#include "runtime/rtl.h"
#include "runtime/watchdog.h"

RecompStackLevel g_recomp_stack[kRecompStackMax];
int g_recomp_stack_top = 0;
int g_recomp_stack_overflow = 0;
uint16_t g_cpu_entry_s[kRecompStackMax];
const char* g_last_recomp_func = "(none)";
UnresolvedAbandonLog g_unresolved_abandons;

namespace {

TailcallContext s_tailcall;
int s_interrupt_depth = 0;

// Write-log scope switch, read once from the environment.
struct WlogConfig {
  bool read = false;
  bool enabled = false;
  const char* prefix = "vram_payload_handler_M";
  size_t prefix_len = 0;
};
WlogConfig s_wlog;
// At most one write-log scope is open at a time; the level is the index of the body that opened
// it, or -1 when none is open.
bool s_wlog_scope_open = false;
int s_wlog_scope_level = -1;

bool s_legacy_hrv_reported = false;

// Whether a level pushed on a full stack aborts the process, read from the
// environment once: a guest loop through bodies pushes past the cap on every
// transfer.
int s_cap_abort = -1;
bool cap_abort() {
  if (s_cap_abort < 0) s_cap_abort = vexa_env_on("VEXARECOMP_STACK_CAP_ABORT") ? 1 : 0;
  return s_cap_abort != 0;
}

// Opens the scope for the first pushed body whose name starts with the prefix. Matching bodies
// pushed while it is open stay inside that scope and do not open their own.
void wlog_check_push(const char* name) {
  if (s_wlog_scope_open) return;
  if (!s_wlog.read) {
    s_wlog.read = true;
    const char* on = getenv("VEXARECOMP_WLOG");
    s_wlog.enabled = on != nullptr && on[0] != '\0';
    const char* prefix = getenv("VEXARECOMP_WLOG_FUNC_PREFIX");
    if (prefix != nullptr && prefix[0] != '\0') s_wlog.prefix = prefix;
    s_wlog.prefix_len = strlen(s_wlog.prefix);
  }
  if (!s_wlog.enabled || name == nullptr) return;
  if (strncmp(name, s_wlog.prefix, s_wlog.prefix_len) != 0) return;
  wlog_scope_enter(name);
  s_wlog_scope_open = true;
  // The push has already raised the top, so the new body's index is one below it.
  s_wlog_scope_level = g_recomp_stack_top - 1;
}

}  // namespace

// Does not touch g_cpu_entry_s, so the slot holds an older body's S until recomp_stack_set_entry_s
// is called after the push.
void RecompStackPush(const char* name) {
  if (g_recomp_stack_top < kRecompStackMax) {
    RecompStackLevel& level = g_recomp_stack[g_recomp_stack_top++];
    level.name = name;
    level.tail = 0;
    wlog_check_push(name);
    const uint8_t kind = g_cpu.call_kind;
    // The kind doubles as the number of return address bytes on the guest stack, which
    // cpu_resolve_post_return_skip adds to the entry S; any other call kind is stored as 0.
    level.kind = (kind == kCallKindJsr || kind == kCallKindJsl) ? kind : static_cast<uint8_t>(kCallKindOther);
  } else {
    // Deeper levels are not recorded, but counted so that their pops stay
    // balanced and never remove a real level.
    ++g_recomp_stack_overflow;
    if (cap_abort()) {
      fprintf(stderr, "\n[recomp-stack-cap] next=%s depth=%d\n", name ? name : "(null)", g_recomp_stack_top);
      RecompStackDump();
      fflush(stderr);
      abort();
    }
  }
  g_last_recomp_func = name;
  if (g_recomp_snap_on_func != nullptr) recomp_snap_on_push(name);
}

// Hands `value` back unchanged, so a body can pop its level and return its result in one
// expression. A pop on an empty stack changes nothing.
uint32_t RecompStackPop(uint32_t value) {
  if (g_recomp_stack_overflow > 0) {
    --g_recomp_stack_overflow;
    return value;
  }
  if (g_recomp_stack_top > 0) {
    // Only the pop of the level that opened the scope closes it; pops of deeper levels leave it
    // open.
    if (s_wlog_scope_open && s_wlog_scope_level == g_recomp_stack_top - 1) {
      wlog_scope_exit();
      s_wlog_scope_open = false;
      s_wlog_scope_level = -1;
    }
    --g_recomp_stack_top;
    g_last_recomp_func = g_recomp_stack_top > 0 ? g_recomp_stack[g_recomp_stack_top - 1].name : "(none)";
  }
  return value;
}

void recomp_stack_set_entry_s(uint16_t s) {
  // Without the overflow test, a body that was not recorded would overwrite the entry S of level
  // 63, the last real one.
  if (g_recomp_stack_overflow == 0 && g_recomp_stack_top >= 1) g_cpu_entry_s[g_recomp_stack_top - 1] = s;
}

void recomp_stack_mark_tail() {
  if (g_recomp_stack_overflow == 0 && g_recomp_stack_top >= 1) g_recomp_stack[g_recomp_stack_top - 1].tail = 1;
}

const char* cpu_dbg_funcname(const char* name) { return name; }

// Looks for an enclosing level entered with exactly this S; the top level itself is never a
// candidate. With entry S values 1FF, 1FC, 1F9, 1F6 (hex) and no tail marks, S=1FC gives 2: one
// for the top, one for the level entered at 1F9. If that level were marked tail, the result would
// be 1.
int cpu_resolve_ancestor_skip(uint16_t s) {
  const int depth = g_recomp_stack_top;
  if (depth < 2 || depth > kRecompStackMax) return -1;
  int distance = g_recomp_stack[depth - 1].tail ? 0 : 1;
  for (int level = depth - 2; level >= 0; --level) {
    if (g_cpu_entry_s[level] == s) return distance;
    if (!g_recomp_stack[level].tail) ++distance;
  }
  return -1;
}

// Same walk, but compares with the S a level has after its own return has popped the return
// address: entered at 1FC, a JSR level matches 1FE and a JSL level 1FF. The nearest matching level
// wins.
int cpu_resolve_post_return_skip(uint16_t s) {
  const int depth = g_recomp_stack_top;
  if (depth < 2 || depth > kRecompStackMax) return -1;
  int distance = g_recomp_stack[depth - 1].tail ? 0 : 1;
  for (int level = depth - 2; level >= 0; --level) {
    const uint16_t after = static_cast<uint16_t>(g_cpu_entry_s[level] + g_recomp_stack[level].kind);
    if (after == s) return distance;
    if (!g_recomp_stack[level].tail) ++distance;
  }
  return -1;
}

void cpu_tailcall_inherit_return_context(uint16_t s, uint8_t kind) {
  s_tailcall.pending = 1;
  s_tailcall.s = s;
  s_tailcall.kind = kind;
}

// Consumes the context: a second call returns 0 until another one is set. Either output may be
// null.
int cpu_take_tailcall_return_context(uint16_t* out_s, uint8_t* out_kind) {
  if (!s_tailcall.pending) return 0;
  if (out_s) *out_s = s_tailcall.s;
  if (out_kind) *out_kind = s_tailcall.kind;
  s_tailcall.pending = 0;
  return 1;
}

// Save and restore copy the whole record including `pending`, so a context not yet taken survives
// whatever runs between the two calls.
void cpu_tailcall_context_save(TailcallContext* record) { *record = s_tailcall; }
void cpu_tailcall_context_restore(const TailcallContext* record) { s_tailcall = *record; }

void cpu_interrupt_context_enter() { ++s_interrupt_depth; }
void cpu_interrupt_context_leave() {
  // A leave without a matching enter, as after a frame reset, keeps the depth at 0.
  if (s_interrupt_depth > 0) --s_interrupt_depth;
}
bool cpu_interrupt_context_active() { return s_interrupt_depth > 0; }

void recomp_stack_frame_reset() {
  // A frame abandoned by the watchdog may have left an open write-log scope.
  if (s_wlog_scope_open) {
    wlog_scope_exit();
    s_wlog_scope_open = false;
    s_wlog_scope_level = -1;
  }
  // Old entries stay in the arrays; a push rewrites name, tail and kind before the level is used.
  g_recomp_stack_top = 0;
  g_recomp_stack_overflow = 0;
  s_tailcall = TailcallContext{};
  s_interrupt_depth = 0;
}

// Ends a dispatch that has no handler by setting S as if the body had returned: entry S 01FA with
// a 2-byte frame gives 01FC, with a 3-byte frame 01FD. A size of 1 is treated as 0. The result is
// 0 on every path.
uint32_t cpu_unresolved_abandon_balanced(CpuState* st, uint32_t site, uint16_t entry_s, uint32_t host_frame_size) {
  if (host_frame_size == 1) {
    if (!s_legacy_hrv_reported) {
      s_legacy_hrv_reported = true;
      fprintf(stderr,
              "[abandon_balanced] LEGACY hrv==1 seen at $%06X (S=$%04X entry_s=$%04X) — a host_return_valid setter "
              "still writes boolean 1; frame size unknown, restoring entry baseline only\n",
              site, st->s, entry_s);
    }
    host_frame_size = 0;
  }
  UnresolvedAbandonLog& log = g_unresolved_abandons;
  ++log.total_hits;
  UnresolvedAbandonSite* rec = nullptr;
  for (int i = 0; i < log.distinct; ++i) {
    if (log.sites[i].site == site) {
      rec = &log.sites[i];
      break;
    }
  }
  const uint16_t restored = static_cast<uint16_t>(entry_s + host_frame_size);
  if (rec == nullptr) {
    // Known sites are searched first, so they go on counting when the table is full; a new site
    // then adds only to the totals, and S is still restored.
    if (log.distinct >= kUnresolvedAbandonMax) {
      ++log.overflowed_hits;
      st->s = restored;
      return 0;
    }
    rec = &log.sites[log.distinct++];
    *rec = UnresolvedAbandonSite{site, 0, vexa_frame_counter, vexa_frame_counter, 0};
    fprintf(stderr,
            "[unresolved-abandon] first hit site=$%06X frame=%d entry_s=$%04X hrv=%u (handler side effects SKIPPED — "
            "authorize this dispatch)\n",
            site, static_cast<int>(vexa_frame_counter), entry_s, host_frame_size);
  }
  ++rec->hits;
  rec->last_frame = vexa_frame_counter;
  rec->last_hrv = static_cast<uint8_t>(host_frame_size);
  st->s = restored;
  return 0;
}

// Writes one member of a larger JSON object and ends with a comma, so the caller must write
// another member after it.
void CpuUnresolvedAbandonDumpJson(FILE* f) {
  const UnresolvedAbandonLog& log = g_unresolved_abandons;
  fprintf(f, "  \"unresolved_abandons\": {\n    \"total_hits\": %llu,\n    \"distinct_sites\": %d,\n",
          static_cast<unsigned long long>(log.total_hits), log.distinct);
  fprintf(f, "    \"overflowed_hits\": %llu,\n    \"sites\": [", static_cast<unsigned long long>(log.overflowed_hits));
  for (int i = 0; i < log.distinct; ++i) {
    const UnresolvedAbandonSite& r = log.sites[i];
    fprintf(f, "%s\n      {\"site\": \"0x%06X\", \"hits\": %llu, \"first_frame\": %d, \"last_frame\": %d, \"last_hrv\": %u}",
            i == 0 ? "" : ",", r.site, static_cast<unsigned long long>(r.hits), static_cast<int>(r.first_frame),
            static_cast<int>(r.last_frame), r.last_hrv);
  }
  fprintf(f, "\n    ]\n  },\n");
}

void recomp_stack_reset_process_state_for_tests() {
  recomp_stack_frame_reset();
  memset(g_recomp_stack, 0, sizeof(g_recomp_stack));
  memset(g_cpu_entry_s, 0, sizeof(g_cpu_entry_s));
  g_last_recomp_func = "(none)";
  memset(&g_unresolved_abandons, 0, sizeof(g_unresolved_abandons));
  // Forgets the settings read from the environment, so the next push reads them again.
  s_wlog = WlogConfig{};
  s_legacy_hrv_reported = false;
  s_cap_abort = -1;
}
