// The bridge's run loop: steps guest code in the interpreter, charges each
// instruction's bus accesses to the master clock, bounces into recompiled
// bodies at calls, catches frame-deadline yields and, as the per-frame
// scheduler, stops at the deadline, an idle spin, a WAI, an STP or an
// interrupt source.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "coprocessors/coprocessors.h"
#include "runtime/cart.h"
#include "runtime/cpu_memory.h"
#include "runtime/dispatch.h"
#include "runtime/idle_ring.h"
#include "runtime/interp816.h"
#include "runtime/interp_bridge.h"
#include "runtime/interp_bridge_internal.h"
#include "runtime/recomp_stack.h"
#include "runtime/rtl.h"
#include "runtime/tier2.h"
#include "runtime/vexa.h"

uint32_t g_interp_wlog_pc24 = 0;

namespace {

constexpr uint64_t kDefaultStepCap = 2000000;
constexpr uint64_t kMinimumStepCap = 1000;
constexpr int kEntryPathSize = 8;
constexpr int kTraceRingSize = 256;
constexpr int kCapReportLimit = 32;
constexpr int kNlrReportLimit = 8;
constexpr int kLowExecReportLimit = 8;
constexpr int kCopReportLimit = 8;
constexpr uint32_t kYieldStackDiagFrame = 5390;

uint64_t s_step_cap_bails = 0;
int s_cap_reports = 0;
int s_nlr_reports = 0;
int s_low_exec_reports = 0;
int s_cop_reports = 0;
bool s_idle_detection = true;

struct StepRecord {
  uint32_t pc;
  uint8_t op;
};

// One run's state, on the host stack; nothing in it needs a destructor.
struct Run {
  CpuState* st;
  Interp816State is;
  uint32_t start;
  uint16_t exit_s;
  int32_t mode;
  bool scheduler;  // any mode but 0
  bool interrupt_run;
  bool watched;
  uint32_t flag_address;
  uint8_t flag_want;
  uint64_t total_steps;
  uint64_t idle_steps;
  uint64_t epoch_sample;
  uint64_t change_sample;
  int path_count;
  StepRecord path[kEntryPathSize];
  uint64_t trace_count;
  StepRecord trace[kTraceRingSize];
  IdleRing idle;  // scheduler modes
#ifdef QEL1_IDLE_REFERENCE_CHECK
  IdleRingReference idle_reference;
#endif
  // Return mode: the S before each call the run interpreted and whose return
  // is still to come, innermost last (deeper calls than this go unrecorded).
  static constexpr int kCallFrames = 32;
  uint16_t call_s[kCallFrames];
  int call_count;
};

inline uint32_t pc_of(const Interp816State& is) { return static_cast<uint32_t>(is.pb) << 16 | is.pc; }
inline uint8_t mode_pair(const Interp816State& is) { return static_cast<uint8_t>((is.flag_m & 1) * 2 + (is.flag_x & 1)); }

inline void store(Run& r) { sync_interp_to_cpu(&r.is, r.st); }

// Registers back, audio caught up: the usual way a run ends.
uint32_t end_run(Run& r) {
  store(r);
  bridge_apu_flush(r.st);
  return kInterpRunEnded;
}

// A scheduler stop: where the next frame resumes.
uint32_t stop_at(Run& r, uint32_t resume_pc) {
  lle_resume_pc = resume_pc & 0xFFFFFF;
  return end_run(r);
}

// A stopped CPU (STP now or in an earlier run) runs nothing more. The
// scheduler stops where it stands, so later frames start there and stop again.
// A run-to-return run that a body called during a bounce unwinds the bodies
// as a yield does, so that none of them goes on after the STP; the run that
// bounced catches it and ends here in turn.
uint32_t stay_stopped(Run& r) {
  lle_cpu_stopped = 1;
  const uint32_t pc = pc_of(r.is);
  if (r.scheduler) return stop_at(r, pc);
  if (lle_bounce_depth >= 1 && !lle_yield_pending) interp_bridge_lle_yield_unwind(r.st, pc);
  return end_run(r);
}

bool interrupt_source_pending() {
  const VexaSystem* v = g_vexa;
  if (v == nullptr) return false;
  if (v->timing.irq_flag) return true;
  const Cart* c = v->cart;
  if (c == nullptr) return false;
  return (c->rastor != nullptr && rastor_irq_pending(c->rastor)) ||
         (c->quadrix != nullptr && quadrix_irq_pending(c->quadrix)) ||
         (c->kelvo != nullptr && kelvo_cpu_irq_pending(c->kelvo));
}

inline uint64_t idle_key() { return g_interp_bridge_write_epoch + g_bridge_io_read_count; }

inline bool idle_spin(Run& r) {
  const bool idle = idle_ring_step(&r.idle, r.is, idle_key(), r.idle_steps, r.total_steps);
#ifdef QEL1_IDLE_REFERENCE_CHECK
  if (idle_ring_reference_step(&r.idle_reference, r.is, g_interp_bridge_write_epoch, g_bridge_io_read_count,
                               r.idle_steps) != idle) {
    fprintf(stderr, "[idle_ring] differs from the rule at $%06X after %llu steps (idle step %llu): %s\n",
            pc_of(r.is), static_cast<unsigned long long>(r.total_steps),
            static_cast<unsigned long long>(r.idle_steps), idle ? "idle" : "not idle");
    abort();
  }
#endif
  return idle;
}

// The last `last` of `count` recorded steps, oldest first.
void print_steps(const StepRecord* ring, uint64_t count, uint64_t last, const char* item) {
  const uint64_t n = count < last ? count : last;
  for (uint64_t i = count - n; i < count; ++i) {
    const StepRecord& s = ring[i % kTraceRingSize];
    fprintf(stderr, item, s.pc, s.op);
  }
}

void trace_bail_report(const Run& r) {
  fprintf(stderr, "[interp_trace] BAIL entry=$%06X total_steps=%ld\n", r.start, static_cast<long>(r.total_steps));
  fprintf(stderr, "[interp_trace] entry path:\n");
  for (int i = 0; i < r.path_count; ++i) fprintf(stderr, "    [%d] $%06X op=$%02X\n", i, r.path[i].pc, r.path[i].op);
  const uint64_t shown = r.trace_count < 48 ? r.trace_count : 48;
  fprintf(stderr, "[interp_trace] last %ld steps (the spin):\n", static_cast<long>(shown));
  print_steps(r.trace, r.trace_count, 48, "    $%06X op=$%02X\n");
}

// The step cap: the run is abandoned with the registers as they stand. The
// guest work the run had left is skipped, so every bail is counted.
uint32_t abandon(Run& r, uint32_t pc) {
  ++s_step_cap_bails;
  if (s_cap_reports < kCapReportLimit) {
    ++s_cap_reports;
    const Interp816State& is = r.is;
    const uint8_t op = cpu_read8(r.st, is.pb, is.pc);
    const uint8_t flag = (r.scheduler && r.mode != kInterpModeScheduler)
                             ? cpu_read8(r.st, static_cast<uint8_t>(r.flag_address >> 16),
                                         static_cast<uint16_t>(r.flag_address))
                             : 0;
    fprintf(stderr, "[interp_cap] entry=$%06X last=$%06X op=$%02X m=%u x=%u db=$%02X sp=$%04X a=$%04X flag=$%02X\n",
            r.start, pc, op, is.flag_m, is.flag_x, is.db, is.s, is.a, flag);
    fprintf(stderr, "[interp_cap] head:");
    for (int i = 0; i < r.path_count; ++i) fprintf(stderr, " $%06X/%02X", r.path[i].pc, r.path[i].op);
    fprintf(stderr, "\n");
    if (bridge_diag().trace) trace_bail_report(r);
  }
  store(r);
  bridge_apu_flush(r.st);
  return kInterpRunAbandoned;
}

void record_step(Run& r, uint32_t pc, uint8_t op, const BridgeDiag& diag) {
  if (r.path_count < kEntryPathSize) r.path[r.path_count++] = StepRecord{pc, op};
  if (!diag.trace) return;
  const Interp816State& is = r.is;
  if (r.trace_count > 0) {
    const uint32_t prev = r.trace[(r.trace_count - 1) % kTraceRingSize].pc;
    if ((prev & 0x8000) != 0 && (pc & 0x8000) == 0 && s_low_exec_reports < kLowExecReportLimit) {
      ++s_low_exec_reports;
      fprintf(stderr, "[interp_low_exec] from=$%06X/%02X to=$%06X m=%u x=%u db=$%02X sp=$%04X a=$%04X prior:", prev,
              r.trace[(r.trace_count - 1) % kTraceRingSize].op, pc, is.flag_m, is.flag_x, is.db, is.s, is.a);
      print_steps(r.trace, r.trace_count, 64, " $%06X/%02X");
      fprintf(stderr, "\n");
    }
  }
  if (op == 0x02 && s_cop_reports < kCopReportLimit) {
    ++s_cop_reports;
    fprintf(stderr, "[interp_cop] pc=$%06X m=%u x=%u db=$%02X sp=$%04X a=$%04X prior:", pc, is.flag_m, is.flag_x, is.db,
            is.s, is.a);
    print_steps(r.trace, r.trace_count, 16, " $%06X/%02X");
    fprintf(stderr, "\n");
  }
  r.trace[r.trace_count % kTraceRingSize] = StepRecord{pc, op};
  ++r.trace_count;
}

// Executes the instruction at pb:pc with bus timing on and advances the clocks.
void execute_timed(Run& r) {
  CpuState* st = r.st;
  g_bridge_bus_timing = BridgeBusTiming{1, 0, 0};
  st->insn_start_clock = st->master_clock;
  int n = interp816_runOpcode(&r.is);
  g_bridge_bus_timing.on = 0;
  if (n < 1) n = 1;
  const uint64_t accesses = g_bridge_bus_timing.accesses;
  const uint64_t internal = static_cast<uint64_t>(n) > accesses ? static_cast<uint64_t>(n) - accesses : 0;
  const uint64_t m = g_bridge_bus_timing.master_cycles + 6 * internal;
  st->cycles += static_cast<uint64_t>(n);
  st->master_clock += m;
  st->insn_start_clock = st->master_clock;
  if (RtlSpeculativeExecutionActive()) return;
  if (g_vexa != nullptr) {
    vexa_sync_master_clock(g_vexa, st->master_clock);
    if (g_vexa->cart != nullptr) cart_sync_coprocessors(g_vexa->cart, st->master_clock);
  }
  bridge_add_audio_debt(st, m);
}

enum class Next { Continue, Return };

// An interpreted call into a routine that has a body: run the body with the
// interpreter's return address on the guest stack, then continue after the
// call, catch a yield that belongs to this run, or end the run.
Next bounce(Run& r, uint32_t call_pc, uint8_t op, uint32_t target, int reset_idle, uint32_t* result) {
  CpuState* st = r.st;
  const uint16_t sp_pre = r.is.s;
  if (g_bridge_audio_debt >= bridge_bounce_flush_threshold()) bridge_apu_flush(st);
  const int32_t saved_driving = g_interp_apu_driving;
  const int32_t saved_base = lle_bounce_base;
  const int32_t saved_depth = lle_bounce_depth;
  g_interp_apu_driving = 0;
  lle_bounce_base = g_recomp_stack_top;
  lle_bounce_depth = lle_run_depth;
  const uint32_t rr = cpu_dispatch_pc_paired(st, target, op == 0x22 ? kCallKindJsl : kCallKindJsr);
  g_interp_apu_driving = saved_driving;
  lle_bounce_base = saved_base;
  lle_bounce_depth = saved_depth;
  sync_cpu_to_interp(st, &r.is);
  r.is.stopped = lle_cpu_stopped;  // an STP in a run the body made
  const uint8_t inline_bytes = cpu_dispatch_inline_arg_bytes(target);
  if (r.watched) {
    fprintf(stderr, "[ibr] call op=$%02X pc=$%06X -> $%06X sp_pre=$%04X aot_ret=%d sp_post=$%04X\n", op, call_pc,
            target, sp_pre, static_cast<int>(rr), r.is.s);
  }
  const bool not_above_exit = static_cast<int16_t>(r.is.s - r.exit_s) <= 0;
  if (rr == 0 || (rr == 1 && !lle_yield_pending && not_above_exit)) {
    const uint16_t length = op == 0x22 ? 4 : 3;
    r.is.pb = static_cast<uint8_t>(call_pc >> 16);
    r.is.pc = static_cast<uint16_t>(call_pc + length + inline_bytes);
    if (reset_idle) {
      if (r.scheduler) idle_ring_idle_restarted_after_bounce(&r.idle, r.idle_steps, r.total_steps);
      r.idle_steps = 0;
    }
    return Next::Continue;
  }
  if (lle_yield_pending) {
    if (lle_yield_depth != lle_run_depth) {
      store(r);  // the yield belongs to an outer run
      *result = kInterpRunEnded;
      return Next::Return;
    }
    lle_yield_pending = 0;
    lle_yield_depth = 0;
    const uint32_t resume = lle_yield_resume_pc;
    r.is.pb = static_cast<uint8_t>(resume >> 16);
    r.is.pc = static_cast<uint16_t>(resume);
    if (r.watched) fprintf(stderr, "[ibr] yield-unwind -> $%06X sp=$%04X\n", resume, r.is.s);
    if (bridge_diag().yield_stack && vexa_frame_counter >= kYieldStackDiagFrame) {
      fprintf(stderr, "[yield_stack] frame=%d bounce=$%06X sp_pre=$%04X sp_unwind=$%04X resume=$%06X\n",
              static_cast<int>(vexa_frame_counter), target, sp_pre, r.is.s, resume);
    }
    return Next::Continue;
  }
  if (r.scheduler && s_nlr_reports < kNlrReportLimit) {
    ++s_nlr_reports;
    fprintf(stderr, "[interp_bridge] yield-mode NLR exit (non-unwind) _air=%d target=$%06X\n", static_cast<int>(rr),
            target);
  }
  store(r);
  *result = (r.mode == kInterpModeReturn && lle_run_depth > 1) ? rr + 2 : kInterpRunEnded;
  return Next::Return;
}

uint32_t run_loop(Run& r, uint32_t* out_first_next_pc, uint32_t* out_return_pc, int reset_idle,
                  const uint32_t* stop_list, uint32_t stop_count) {
  CpuState* st = r.st;
  Interp816State& is = r.is;
  const BridgeDiag& diag = bridge_diag();
  const uint64_t cap = interp_bridge_step_cap();
  const bool wait_modes = r.scheduler && r.mode != kInterpModeScheduler;
  for (;;) {
    uint32_t pc = pc_of(is);
    if (is.stopped) return stay_stopped(r);
    // 1-3: the scheduler's stop conditions.
    if (r.scheduler) {
      if (r.idle_steps != 0 && !is.flag_i && interrupt_source_pending()) return stop_at(r, pc);
      if (lle_master_deadline != 0 && st->master_clock >= lle_master_deadline) return stop_at(r, pc);
      if (s_idle_detection && idle_spin(r)) return stop_at(r, pc);
    }
    // 4: pre-opcode hooks may change registers and move execution.
    if (bridge_hooks_any()) {
      bridge_run_pre_opcode_hooks(&is, st);
      pc = pc_of(is);
    }
    // 5: wait-loop patterns.
    if (wait_modes) {
      uint32_t resume = pc;
      const int w = bridge_wait_loop_check(&is, st, pc, r.mode, r.flag_address, r.flag_want, r.idle_steps, &resume);
      if (w == kWaitStop) return stop_at(r, resume);
      if (w == kWaitEndKeepResume) return end_run(r);
    }
    // 6: stop list.
    for (uint32_t i = 0; i < stop_count; ++i) {
      if (((stop_list[i] ^ pc) & 0x7FFFFF) != 0) continue;
      end_run(r);
      if (cpu_dispatch_has_entry(st, pc)) cpu_dispatch_pc_paired(st, pc, kCallKindOther);
      return kInterpRunEnded;
    }
    // 7: the opcode, for classifying the step (not timed).
    const uint8_t op = bridge_bus_read(st, pc);
    record_step(r, pc, op, diag);
    if (diag.wlog_state) {
      g_interp_wlog_pc24 = pc;
      store(r);
    }
    if (diag.xce && op == 0xFB) {
      fprintf(stderr, "[xce] f=%d pc=$%06X e=%d->%d sp=$%04X\n", static_cast<int>(vexa_frame_counter), pc, is.flag_e,
              is.flag_c, is.s);
    }
    const uint16_t d_before = is.d;
    const uint16_t s_before = is.s;
    // 8-9: execute, clocks.
    execute_timed(r);
    // A stopped processor stays at its STP: a later run, or a state saved
    // meanwhile and loaded again (states do not record the stop), starts
    // there and stops again rather than going on after it.
    if (op == 0xDB && is.stopped) {
      is.pb = static_cast<uint8_t>(pc >> 16);
      is.pc = static_cast<uint16_t>(pc);
    }
    if (diag.dtrace && is.d != d_before) {
      fprintf(stderr, "[interp_d] f=%d pc=$%06X op=$%02X D=$%04X->$%04X S=$%04X->$%04X\n",
              static_cast<int>(vexa_frame_counter), pc, op, d_before, is.d, s_before, is.s);
    }
    // 10: a write or a new hardware value is progress.
    if (r.scheduler &&
        (g_interp_bridge_write_epoch != r.epoch_sample || g_bridge_read_change_count != r.change_sample)) {
      if (idle_key() == idle_ring_key(&r.idle)) idle_ring_late_restart(&r.idle, r.idle_steps, r.total_steps);
      r.idle_steps = 0;
      r.epoch_sample = g_interp_bridge_write_epoch;
      r.change_sample = g_bridge_read_change_count;
    }
    // 11: WAI.
    if (is.waiting) {
      is.waiting = 0;
      if (r.scheduler) {
        lle_took_wai = 1;
        return stop_at(r, pc_of(is));
      }
    }
    // 12: an interrupt run ends at RTI.
    if (r.interrupt_run && op == 0x40) return end_run(r);
    // 13.
    if (out_first_next_pc != nullptr && r.idle_steps == 0) *out_first_next_pc = pc_of(is);
    // 14: indirect jumps into code without a body.
    if (op == 0x6C || op == 0x7C || op == 0xDC) {
      store(r);
      const uint32_t target = pc_of(is);
      if (!cpu_dispatch_has_entry(st, target)) tier2_record(pc, target, mode_pair(is), kTier2GotoGap, kTier2Clean);
    }
    // 15: calls bounce into bodies.
    if (op == 0x20 || op == 0x22 || op == 0xFC) {
      store(r);
      const uint32_t target = pc_of(is);
      bool interpret = true;
      if (!cpu_dispatch_has_entry(st, target)) {
        tier2_record(pc, target, mode_pair(is), kTier2CallGap, kTier2Clean);
      } else if (!bridge_target_interpreted(target, r.mode)) {
        interpret = false;
      }
      if (interpret) {
        if (r.mode == kInterpModeReturn && r.call_count < Run::kCallFrames) {
          r.call_s[r.call_count++] = static_cast<uint16_t>(is.s + (op == 0x22 ? 3 : 2));
        }
        if (r.watched) {
          fprintf(stderr, "[ibr] call op=$%02X pc=$%06X -> $%06X (interp into target) sp=$%04X\n", op, pc, target,
                  is.s);
        }
      } else {
        uint32_t result = 0;
        if (bounce(r, pc, op, target, reset_idle, &result) == Next::Return) return result;
      }
    }
    // 16: a return that leaves the run: one above the exit S that is not the
    // return of a call the run made itself (code that moved the stack above
    // the exit S, a stack reset before a tail jump, calls and returns there).
    if (r.mode == kInterpModeReturn && !r.interrupt_run && (op == 0x60 || op == 0x6B)) {
      while (r.call_count > 0 && r.call_s[r.call_count - 1] < is.s) --r.call_count;  // frames popped past
      const bool own_call = r.call_count > 0 && r.call_s[r.call_count - 1] == is.s;
      if (own_call) --r.call_count;
      const bool leaves = !own_call && is.s > r.exit_s;
      if (r.watched) {
        fprintf(stderr, "[ibr] ret  op=$%02X pc=$%06X sp=$%04X (s_enter=$%04X exit=%d)\n", op, pc, is.s, r.exit_s,
                leaves ? 1 : 0);
      }
      if (leaves) {
        if (out_return_pc != nullptr) *out_return_pc = pc_of(is);
        return end_run(r);
      }
    }
    // 17: count the step.
    ++r.total_steps;
    if (++r.idle_steps >= cap) return abandon(r, pc_of(is));
  }
}

}  // namespace

uint64_t interp_bridge_step_cap() {
  if (lle_step_cap == 0) {
    uint64_t cap = kDefaultStepCap;
    const char* v = getenv("VEXARECOMP_INTERP_STEP_CAP");
    if (v != nullptr && v[0] != '\0') {
      const long long n = strtoll(v, nullptr, 10);
      cap = n < static_cast<long long>(kMinimumStepCap + 1) ? kMinimumStepCap : static_cast<uint64_t>(n);
    }
    lle_step_cap = cap;
  }
  return lle_step_cap;
}

uint64_t interp_bridge_step_cap_bails() { return s_step_cap_bails; }

uint32_t interp_bridge_run_ex2(CpuState* st, uint32_t pc24, uint16_t exit_s, uint32_t* out_first_next_pc,
                               uint32_t* out_return_pc, int32_t mode, uint32_t flag_address, uint8_t flag_want,
                               int reset_idle_after_bounce, const uint32_t* stop_list,
                               uint64_t stop_count_and_flags) {
  Run r;
  r.st = st;
  interp816_setup(&r.is, st, &bridge_bus_read, &bridge_bus_write);
  r.is.read16 = &bridge_bus_read_word;
  r.is.write16 = &bridge_bus_write_word;
  r.is.brk_hook_enabled = 1;
  sync_cpu_to_interp(st, &r.is);
  r.is.stopped = lle_cpu_stopped;
  pc24 &= 0xFFFFFF;
  r.is.pb = static_cast<uint8_t>(pc24 >> 16);
  r.is.pc = static_cast<uint16_t>(pc24);
  r.start = pc24;
  r.exit_s = exit_s;
  r.mode = mode;
  r.scheduler = mode != kInterpModeReturn;
  r.interrupt_run = (stop_count_and_flags & kInterpRunInterrupt) != 0;
  r.flag_address = flag_address;
  r.flag_want = flag_want;
  r.total_steps = 0;
  r.idle_steps = 0;
  r.path_count = 0;
  r.trace_count = 0;
  r.call_count = 0;
  if (r.scheduler) {
    idle_ring_clear(&r.idle, idle_key());
#ifdef QEL1_IDLE_REFERENCE_CHECK
    idle_ring_reference_clear(&r.idle_reference);
#endif
  }

  if (r.scheduler) ++lle_scheduler_count;
  const uint16_t saved_exit_s = lle_exit_s;
  const uint8_t saved_exit_valid = lle_exit_s_valid;
  const int32_t saved_driving = g_interp_apu_driving;
  lle_exit_s = exit_s;
  lle_exit_s_valid = 1;
  g_interp_apu_driving = 1;
  ++lle_run_depth;
  r.epoch_sample = g_interp_bridge_write_epoch;
  r.change_sample = g_bridge_read_change_count;

  const BridgeDiag& diag = bridge_diag();
  r.watched = diag.watch && pc24 >= diag.watch_lo && pc24 <= diag.watch_hi &&
              (diag.watch_frame < 0 || diag.watch_frame == static_cast<int64_t>(vexa_frame_counter));
  if (r.watched) {
    fprintf(stderr, "[ibr] ENTER frame=%d pc=$%06X s_exit=$%04X cpu->S=$%04X\n", static_cast<int>(vexa_frame_counter),
            pc24, exit_s, st->s);
  }

  const uint32_t result = run_loop(r, out_first_next_pc, out_return_pc, reset_idle_after_bounce, stop_list,
                                   static_cast<uint32_t>(stop_count_and_flags));

  --lle_run_depth;
  lle_exit_s = saved_exit_s;
  lle_exit_s_valid = saved_exit_valid;
  if (r.scheduler) {
    --lle_scheduler_count;
    if (lle_yield_pending) {
      lle_yield_pending = 0;
      lle_yield_depth = 0;
      fprintf(stderr, "[interp_bridge] stale LLE yield unwind cleared at scheduler exit (pc=$%06X)\n",
              lle_yield_resume_pc);
    }
  }
  g_interp_apu_driving = saved_driving;
  return result;
}

uint32_t interp_bridge_run_until_quiescent(CpuState* st, uint32_t pc24) {
  return interp_bridge_run_ex2(st, pc24, st->s, nullptr, nullptr, kInterpModeScheduler, 0, 0, 0, nullptr, 0);
}

uint32_t interp_bridge_run(CpuState* st, uint32_t pc24) {
  return interp_bridge_run_ex2(st, pc24, st->s, nullptr, nullptr, kInterpModeReturn, 0, 0, 0, nullptr, 0);
}

uint32_t interp_bridge_run_interrupt(CpuState* st, uint32_t pc24) {
  return interp_bridge_run_ex2(st, pc24, st->s, nullptr, nullptr, kInterpModeReturn, 0, 0, 0, nullptr,
                               kInterpRunInterrupt);
}

uint32_t interp_bridge_run_scheduler(CpuState* st, uint32_t pc24, int32_t mode, uint32_t flag_address) {
  return interp_bridge_run_ex2(st, pc24, st->s, nullptr, nullptr, mode, flag_address, 0, 0, nullptr, 0);
}

uint32_t interp_bridge_run_loop(CpuState* st, uint32_t pc24, int32_t mode, uint32_t flag_address, uint8_t flag_want) {
  return interp_bridge_run_ex2(st, pc24, st->s, nullptr, nullptr, mode, flag_address, flag_want, 0, nullptr, 0);
}

uint32_t interp_bridge_resume_task(CpuState* st, uint32_t pc24, uint16_t exit_s, const uint32_t* stops,
                                   uint32_t stop_count) {
  return interp_bridge_run_ex2(st, pc24, exit_s, nullptr, nullptr, kInterpModeReturn, 0, 0, 1, stops, stop_count);
}

uint8_t interp_bridge_lle_took_wai() {
  const uint8_t took = lle_took_wai;
  lle_took_wai = 0;
  return took;
}

void interp_bridge_abandon_runs() {
  lle_run_depth = 0;
  lle_scheduler_count = 0;
  lle_bounce_depth = 0;
  lle_bounce_base = -1;
  lle_exit_s_valid = 0;
  lle_yield_pending = 0;
  lle_yield_depth = 0;
  g_interp_apu_driving = 0;
  g_bridge_bus_timing.on = 0;
}

void bridge_run_reset_for_tests() {
  g_interp_wlog_pc24 = 0;
  s_step_cap_bails = 0;
  s_cap_reports = 0;
  s_nlr_reports = 0;
  s_low_exec_reports = 0;
  s_cop_reports = 0;
  s_idle_detection = true;
}

void interp_bridge_set_idle_detection_for_benchmarks(bool on) { s_idle_detection = on; }
