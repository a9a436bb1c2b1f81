// What the files of the interpreter bridge share among themselves: the
// diagnostic switches, the pre-opcode hook walk, the bounce controls and the
// wait-loop patterns the run loop consults.
#pragma once

#include <cstdint>

#include "runtime/cpu_state.h"

struct Interp816State;

// Diagnostic switches, read from the environment once per process.
struct BridgeDiag {
  bool watch;  // VEXARECOMP_IBRWATCH parsed
  uint32_t watch_lo, watch_hi;
  int64_t watch_frame;  // -1: every frame
  bool trace;           // VEXARECOMP_INTERP_TRACE
  bool dtrace;          // VEXARECOMP_INTERP_DTRACE
  bool xce;             // VEXARECOMP_XCE_TRACE
  bool yield_diag;      // VEXARECOMP_YIELD_DIAG
  bool yield_stack;     // VEXARECOMP_YIELD_STACK_DIAG
  bool wlog_state;      // VEXARECOMP_WLOG_STATE
  bool apu_port;        // VEXARECOMP_APU_PORT_DIAG
};
const BridgeDiag& bridge_diag();

// True when at least one pre-opcode hook is registered.
bool bridge_hooks_any();
// Runs the hooks registered for the interpreter's current address; a hook may
// change the registers and redirect pb:pc.
void bridge_run_pre_opcode_hooks(Interp816State* is, CpuState* st);

// Whether a call to `target`, which has a body, stays in the interpreter.
bool bridge_target_interpreted(uint32_t target, int32_t mode);

// Wait-loop patterns of the wait-loop modes, checked before a step.
enum BridgeWaitResult : int {
  kWaitGoOn = 0,
  kWaitStop = 1,          // stop; lle_resume_pc := *resume_pc
  kWaitEndKeepResume = 2  // end the run without touching lle_resume_pc
};
int bridge_wait_loop_check(Interp816State* is, CpuState* st, uint32_t pc, int32_t mode, uint32_t flag_address,
                           uint8_t flag_want, uint64_t idle_steps, uint32_t* resume_pc);

void bridge_bus_reset_for_tests();
void bridge_hooks_reset_for_tests();
void bridge_run_reset_for_tests();
