// The interpreter fallbacks: each interprets a destination without a usable
// body in a run-to-return run of the bridge, reports the gap to the tier-2
// journal, repairs S where the interpreted code left it unbalanced and turns
// the run's result into a body result code.
#include "runtime/interp_tier.h"

#include <cstdio>
#include <cstdlib>

#include "runtime/interp_bridge.h"
#include "runtime/recomp_stack.h"
#include "runtime/tier2.h"

namespace {

uint64_t s_tier_hits = 0;

bool s_wlog_target_read = false;
uint32_t s_wlog_target = 0xBB8CB5;

bool s_bail_reported = false;

inline uint8_t entry_mode(const CpuState* st) { return static_cast<uint8_t>((st->flag_m & 1) * 2 + (st->flag_x & 1)); }

// A bail made the interpreted routine stop half-way and the caller go on as
// if it had returned: say so once, with the count the bridge keeps.
void note_bail(uint32_t site, uint32_t target) {
  if (s_bail_reported) return;
  s_bail_reported = true;
  fprintf(stderr,
          "[interp_tier] step cap: the interpreted routine $%06X (from $%06X) was abandoned and the rest of its work "
          "skipped (%llu bail(s) so far)\n",
          target, site, static_cast<unsigned long long>(interp_bridge_step_cap_bails()));
}

struct Frame {
  uint32_t site;
  uint32_t target;
  uint8_t kind;
  bool pending_record;  // record a pending discovery before the run
  uint16_t exit_s;
  uint32_t* out_return_pc;
  bool interrupt_run;
};

// The common frame: count, report as pending, run to return, report the
// outcome. A jump to its own site reports its outcome under the address the
// first interpreted step reached instead.
uint32_t run_frame(CpuState* st, const Frame& f, bool outcome_after_first_step = false) {
  ++s_tier_hits;
  const uint8_t mode = entry_mode(st);
  if (f.pending_record) tier2_discover(f.site, f.target, mode, f.kind, kTier2Pending);
  uint32_t first_next = f.target;
  const uint32_t r = interp_bridge_run_ex2(st, f.target, f.exit_s, outcome_after_first_step ? &first_next : nullptr,
                                           f.out_return_pc, kInterpModeReturn, 0, 0, 0, nullptr,
                                           f.interrupt_run ? kInterpRunInterrupt : 0);
  if (outcome_after_first_step) {
    tier2_record(f.site, first_next, mode, kTier2IndirectGoto, r);
  } else {
    tier2_record(f.site, f.target, mode, f.kind, r);
  }
  if (r == kInterpRunAbandoned) note_bail(f.site, f.target);
  return r;
}

Frame plain_frame(uint32_t site, uint32_t target, uint8_t kind, uint16_t exit_s) {
  return Frame{site & 0xFFFFFF, target & 0xFFFFFF, kind, true, exit_s, nullptr, false};
}

// The S-based resolution after an interpreted routine returned somewhere else
// than its caller expects: the recompiled levels it abandoned.
uint32_t post_return_skip(CpuState* st, int minimum) {
  const int k = cpu_resolve_post_return_skip(st->s);
  return static_cast<uint32_t>(k >= minimum ? k : minimum);
}

// An interrupt run in an interrupt context, until RTI. An unwind count wins
// over a pending yield here.
uint32_t interrupt_frame(CpuState* st, uint32_t target) {
  cpu_interrupt_context_enter();
  Frame f = plain_frame(target, target, kTier2IndirectDispatch, st->s);
  f.interrupt_run = true;
  const uint32_t r = run_frame(st, f);
  cpu_interrupt_context_leave();
  if (r >= 2) return r - 2;
  return lle_yield_pending ? kYieldUnwind : 0;
}

uint32_t yield_without_interpreting(CpuState* st, uint32_t resume) { return interp_bridge_lle_yield_unwind(st, resume); }

uint32_t balanced(CpuState* st, uint32_t target, uint32_t site, uint16_t entry_s, uint8_t entry_kind) {
  if (!s_wlog_target_read) {
    s_wlog_target_read = true;
    const char* v = getenv("VEXARECOMP_WLOG_INTERP_TARGET");
    if (v != nullptr && v[0] != '\0') s_wlog_target = static_cast<uint32_t>(strtoul(v, nullptr, 16)) & 0xFFFFFF;
  }
  const bool same = target == site;
  Frame f = plain_frame(site, target, kTier2IndirectDispatch, entry_s);
  f.pending_record = !same;
  const bool scoped = (target & 0xFFFFFF) == s_wlog_target;
  if (scoped) wlog_scope_enter("interp:scoped_target");
  const uint32_t r = run_frame(st, f, same);
  if (scoped) wlog_scope_exit();
  if (lle_yield_pending) return kYieldUnwind;
  if (r >= 2) return r - 2;
  if (r == kInterpRunEnded) {
    if (st->s == static_cast<uint16_t>(entry_s + entry_kind)) return 0;
    const int k = cpu_resolve_post_return_skip(st->s);
    return k > 0 ? static_cast<uint32_t>(k) : 0;
  }
  return cpu_unresolved_abandon_balanced(st, site & 0xFFFFFF, entry_s, entry_kind);
}

}  // namespace

uint32_t interp_tier_dispatch(CpuState* st, uint32_t target) {
  const uint32_t r = run_frame(st, plain_frame(target, target, kTier2IndirectDispatch, st->s));
  if (lle_yield_pending) return kYieldUnwind;
  return r >= 2 ? r - 2 : 0;
}

uint32_t interp_tier_dispatch_interrupt(CpuState* st, uint32_t target) { return interrupt_frame(st, target); }

uint32_t interp_tier_dispatch_popped_return(CpuState* st, uint32_t target, uint32_t site, uint16_t stack_value) {
  const uint32_t r = run_frame(st, plain_frame(site, target, kTier2IndirectDispatch, st->s));
  if (lle_yield_pending) return kYieldUnwind;
  if (r >= 2) return r - 2;
  if (r == kInterpRunAbandoned) st->s = stack_value;
  return 0;
}

uint32_t interp_tier_dispatch_balanced(CpuState* st, uint32_t target, uint32_t site, uint16_t entry_s,
                                       uint8_t entry_kind) {
  return balanced(st, target, site, entry_s, entry_kind);
}

uint32_t interp_tier_dispatch_tail(CpuState* st, uint32_t target, uint32_t site, uint16_t entry_s,
                                   uint8_t entry_kind) {
  if (cpu_interrupt_context_active()) return interrupt_frame(st, target);
  // During a bounce the scheduler that bounced continues at the target itself.
  if (lle_bounce_depth >= 1) return yield_without_interpreting(st, target);
  return balanced(st, target, site, entry_s, entry_kind);
}

uint32_t interp_tier_dispatch_rewritten_return(CpuState* st, uint32_t target, uint32_t site) {
  if (lle_bounce_depth >= 1 && interp_bridge_has_direct_paired_bounce() &&
      (lle_bounce_base < 1 || !lle_exit_s_valid || static_cast<int16_t>(st->s - lle_exit_s) <= 0)) {
    return yield_without_interpreting(st, target);
  }
  const uint16_t s_before = st->s;
  const uint32_t r = run_frame(st, plain_frame(site, target, kTier2IndirectDispatch, st->s));
  if (lle_yield_pending) return kYieldUnwind;
  if (r >= 2) return r - 2;
  if (r == kInterpRunEnded) return post_return_skip(st, 1);
  st->s = s_before;
  return 0;
}

uint32_t interp_tier_run_call_frame(CpuState* st, uint32_t target, uint32_t site, uint8_t kind, uint32_t* exit_pc) {
  const uint16_t s_before = st->s;
  Frame f = plain_frame(site, target, kTier2IndirectDispatch, s_before);
  f.out_return_pc = exit_pc;
  const uint32_t r = run_frame(st, f);
  if (lle_yield_pending) return kYieldUnwind;
  if (r >= 2) return r - 2;
  const uint16_t expected = static_cast<uint16_t>(s_before + kind);
  if (r == kInterpRunEnded) return st->s == expected ? 0 : post_return_skip(st, 1);
  st->s = expected;
  return 0;
}

uint32_t interp_tier_run_call(CpuState* st, uint32_t target, uint32_t site) {
  return interp_tier_run_call_frame(st, target, site, kCallKindJsr, nullptr);
}

uint32_t interp_tier_dispatch_bank_miss(CpuState* st, uint32_t target, uint16_t entry_s, uint8_t entry_kind) {
  const uint32_t r = run_frame(st, plain_frame(target, target, kTier2BankMiss, entry_s));
  if (lle_yield_pending) return kYieldUnwind;
  if (r >= 2) return r - 2;
  if (r == kInterpRunEnded) return 0;
  return cpu_unresolved_abandon_balanced(st, target & 0xFFFFFF, entry_s, entry_kind);
}

uint64_t interp_tier_hit_count() { return s_tier_hits; }

void interp_tier_reset_process_state_for_tests() {
  s_tier_hits = 0;
  s_wlog_target_read = false;
  s_wlog_target = 0xBB8CB5;
  s_bail_reported = false;
}
