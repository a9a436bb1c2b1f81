// The interpreter bridge and frame-deadline scheduler: runs main-CPU guest
// code in the interpreter against the console, bounces into recompiled bodies
// wherever interpreted code calls a routine that has one, and owns the
// deadline and yield protocol that every body follows.
#pragma once

#include <cstdint>

#include "runtime/cpu_state.h"

struct Interp816State;

constexpr uint32_t kYieldUnwind = 0x40000000u;

// Run modes: 0 runs a routine until it returns (the fallbacks), -2 is the
// per-frame scheduler, any other value a wait-loop mode whose value is also
// the guest address of the loop.
constexpr int32_t kInterpModeReturn = 0;
constexpr int32_t kInterpModeScheduler = -2;
// Bit 32 of the last argument of interp_bridge_run_ex2: an interrupt run,
// which ends at RTI. The low 32 bits are the stop-list count.
constexpr uint64_t kInterpRunInterrupt = 1ull << 32;

// Results of a run: 0 abandoned at the step cap, 1 ended normally (a return
// left the run, a stop condition, an RTI of an interrupt run, or a yield left
// for an outer run), r + 2 when a bounced body returned the unwind count r.
constexpr uint32_t kInterpRunAbandoned = 0;
constexpr uint32_t kInterpRunEnded = 1;

extern int32_t lle_run_depth;
extern int32_t lle_scheduler_count;
extern int32_t lle_bounce_depth;
extern int32_t lle_bounce_base;
extern uint16_t lle_exit_s;
extern uint8_t lle_exit_s_valid;
extern uint8_t lle_yield_pending;
extern int32_t lle_yield_depth;
extern uint32_t lle_yield_resume_pc;
extern uint32_t lle_resume_pc;
extern uint8_t lle_took_wai;
extern uint8_t lle_cpu_stopped;
extern uint64_t lle_master_deadline;
extern uint64_t lle_step_cap;
extern int32_t g_interp_apu_driving;
// The 24-bit address of the opcode the interpreter executed last, and the
// address of the step the write log reports for interpreted code.
extern uint32_t g_interp816_cur_pc;
extern uint32_t g_interp_wlog_pc24;

// ---- runs --------------------------------------------------------------------

uint32_t interp_bridge_run_ex2(CpuState* st, uint32_t pc24, uint16_t exit_s, uint32_t* out_first_next_pc,
                               uint32_t* out_return_pc, int32_t mode, uint32_t flag_address, uint8_t flag_want,
                               int reset_idle_after_bounce, const uint32_t* stop_list,
                               uint64_t stop_count_and_flags);
// The scheduler: runs until the deadline, an idle spin, a WAI, an STP or an
// interrupt source.
uint32_t interp_bridge_run_until_quiescent(CpuState* st, uint32_t pc24);
// Runs a routine until it returns past the current S.
uint32_t interp_bridge_run(CpuState* st, uint32_t pc24);
// The same as an interrupt run, which ends at RTI.
uint32_t interp_bridge_run_interrupt(CpuState* st, uint32_t pc24);
uint32_t interp_bridge_run_scheduler(CpuState* st, uint32_t pc24, int32_t mode, uint32_t flag_address);
uint32_t interp_bridge_run_loop(CpuState* st, uint32_t pc24, int32_t mode, uint32_t flag_address, uint8_t flag_want);
uint32_t interp_bridge_resume_task(CpuState* st, uint32_t pc24, uint16_t exit_s, const uint32_t* stops,
                                   uint32_t stop_count);

// Steps without progress before a run is abandoned (VEXARECOMP_INTERP_STEP_CAP).
uint64_t interp_bridge_step_cap();
// Runs abandoned at the step cap since the process started; each one skipped
// the rest of the guest work it was running.
uint64_t interp_bridge_step_cap_bails();

// ---- deadline and yield ----------------------------------------------------------

void interp_bridge_set_master_deadline(uint64_t deadline);

// True while a scheduler run has bounced into compiled code and the frame's
// master-clock deadline has passed.
inline bool interp_bridge_lle_master_deadline_reached(const CpuState* st) {
  return st != nullptr && lle_scheduler_count >= 1 && lle_bounce_depth >= 1 && lle_master_deadline != 0 &&
         st->master_clock >= lle_master_deadline;
}

// Starts a yield: the host stack unwinds and the scheduler resumes at `pc`.
uint32_t interp_bridge_lle_yield_unwind(CpuState* st, uint32_t pc);

inline bool interp_bridge_in_lle_scheduler() { return lle_scheduler_count > 0; }

bool interp_bridge_has_direct_paired_bounce();
bool interp_bridge_return_targets_owner(uint16_t s_at_return, uint16_t s_after);

uint32_t interp_bridge_lle_resume_pc();
// Whether the last scheduler run stopped at a WAI; reading clears it.
uint8_t interp_bridge_lle_took_wai();

// STP stops the main CPU until the console is reset (vexa_reset), a new
// console is made (VexaInit) or a state is loaded: every run started
// meanwhile executes nothing, and a scheduler run ends at once where it was
// started. A fresh interpreter state is built for each run, so the flag lives
// here, outside the CPU record that save states store byte for byte (states
// do not record it). The stopped processor's program counter stays at the
// STP, so that a state saved while stopped stops there again once loaded.
bool interp_bridge_cpu_stopped();
void interp_bridge_clear_cpu_stopped();

// After the watchdog abandoned a frame by a non-local jump, the runs it
// crossed never reached their exits: puts the nesting state back to idle.
void interp_bridge_abandon_runs();

// ---- bus callbacks, timing and audio flushing ----------------------------------

// The interpreter's memory callbacks for the main CPU (`state` is the CpuState).
uint8_t bridge_bus_read(void* state, uint32_t address);
void bridge_bus_write(void* state, uint32_t address, uint8_t value);
bool bridge_bus_read_word(void* state, uint32_t low_address, uint32_t high_address, uint16_t* out);
bool bridge_bus_write_word(void* state, uint32_t low_address, uint32_t high_address, uint16_t value,
                           bool read_modify_write);

// Per-instruction bus timing: switched on only around one instruction.
struct BridgeBusTiming {
  uint8_t on;
  uint32_t accesses;
  uint64_t master_cycles;
};
extern BridgeBusTiming g_bridge_bus_timing;
extern uint64_t g_interp_bridge_write_epoch;   // guest writes made by the interpreter
extern uint64_t g_bridge_io_read_count;        // reads of tracked hardware registers
extern uint64_t g_bridge_read_change_count;    // tracked reads that returned a new value
extern uint64_t g_bridge_audio_debt;           // master cycles not yet given to the audio processor

// Master cycles of one access to a 24-bit address.
uint32_t bridge_bus_region_cycles(uint32_t address);
// Gives the audio processor the master cycles the interpreter owes it.
void bridge_apu_flush(CpuState* st);
// Adds master cycles to the audio debt and flushes once 4,096 are owed.
void bridge_add_audio_debt(CpuState* st, uint64_t master_cycles);
// Flush threshold before a bounce (VEXARECOMP_LLE_APU_FLUSH_THRESH, read once).
uint64_t bridge_bounce_flush_threshold();
// Registers and flags from the interpreter into the CpuState (p packed).
void sync_interp_to_cpu(const Interp816State* is, CpuState* st);
// The reverse: registers and flags (each 0 or 1) into the interpreter.
void sync_cpu_to_interp(const CpuState* st, Interp816State* is);

// ---- hooks, bounce controls, interpreted targets ----------------------------------

// A hook sees the CpuState and the 24-bit address of the instruction about to
// run in the interpreter; its return value is ignored.
using InterpPreOpcodeHook = uint32_t (*)(CpuState* st, uint32_t pc24);
// Registers a hook (addresses compare in their low 23 bits, so $80:9EC4 also
// fires at $00:9EC4); a null hook empties the table.
void interp_bridge_set_pre_opcode_hook(uint32_t pc24, InterpPreOpcodeHook hook);
// From inside a hook: continue at another address; returns the address.
uint32_t interp_bridge_pre_opcode_redirect(uint32_t pc24);
// Targets that interpreted calls never bounce into (at most 16).
void interp_bridge_set_lle_bounce_exclusions(const uint32_t* addresses, int count);
// Loads VEXARECOMP_LLE_INTERP_TARGET_FILE once.
void ensure_interp_file_targets_loaded();
bool rtl_aot_node_denied(uint32_t pc24);
int interp_file_target_cmp(const void* a, const void* b);

void interp_bridge_reset_process_state_for_tests();
// Switches the scheduler's idle detection off (and on again), so that a
// benchmark can measure what it costs; tests reset it to on.
void interp_bridge_set_idle_detection_for_benchmarks(bool on);
