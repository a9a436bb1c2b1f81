// The interpreter bridge and frame-deadline scheduler: process-wide run state
// and the deadline and yield protocol that recompiled bodies follow.
#pragma once

#include <cstdint>

#include "runtime/cpu_state.h"

constexpr uint32_t kYieldUnwind = 0x40000000u;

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
extern uint64_t lle_master_deadline;
extern uint64_t lle_step_cap;
extern int32_t g_interp_apu_driving;
// The 24-bit address of the opcode the interpreter executed last, and the
// address of the step the write log reports for interpreted code.
extern uint32_t g_interp816_cur_pc;
extern uint32_t g_interp_wlog_pc24;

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

void interp_bridge_reset_process_state_for_tests();
