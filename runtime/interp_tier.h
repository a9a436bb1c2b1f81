// Interpreter fallbacks: where compiled code hands a transfer whose target has
// no body (or no usable body) to the interpreter. Each one interprets the
// destination until it returns, reports the gap to the tier-2 journal,
// repairs the stack pointer where the interpreted code left it unbalanced and
// turns the run's result into a body result code: 0 for a normal return, a
// positive count of recompiled levels still to unwind, or kYieldUnwind while
// a frame-deadline yield is in flight.
#pragma once

#include <cstdint>

#include "runtime/cpu_state.h"

// A routine's dispatcher found no body for the live flags.
uint32_t interp_tier_dispatch(CpuState* st, uint32_t target);
// An interrupt handler without a body: runs until RTI.
uint32_t interp_tier_dispatch_interrupt(CpuState* st, uint32_t target);
// A JSR through a table (cpu_dispatch_call_pc) whose target has no body.
uint32_t interp_tier_run_call(CpuState* st, uint32_t target, uint32_t site);
// A JSR or JSL whose callee has no body, after the return address was pushed.
// `site` is the address of the call instruction.
uint32_t interp_tier_run_call_frame(CpuState* st, uint32_t target, uint32_t site, uint8_t kind, uint32_t* exit_pc);
// A tail jump or table jump out of a body; entry S and kind are the jumping
// body's own.
uint32_t interp_tier_dispatch_balanced(CpuState* st, uint32_t target, uint32_t site, uint16_t entry_s,
                                       uint8_t entry_kind);
// A computed jump to a target outside the known switch: yields during a
// bounce, runs as an interrupt inside an interrupt context, else balanced.
uint32_t interp_tier_dispatch_tail(CpuState* st, uint32_t target, uint32_t site, uint16_t entry_s,
                                   uint8_t entry_kind);
// A body whose return address game code rewrote.
uint32_t interp_tier_dispatch_rewritten_return(CpuState* st, uint32_t target, uint32_t site);
// A computed return or jump whose target has a dispatch entry but no usable body.
uint32_t interp_tier_dispatch_popped_return(CpuState* st, uint32_t target, uint32_t site, uint16_t stack_value);
// A transfer into a bank without bodies.
uint32_t interp_tier_dispatch_bank_miss(CpuState* st, uint32_t target, uint16_t entry_s, uint8_t entry_kind);

// Fallback entries since the process started.
uint64_t interp_tier_hit_count();

void interp_tier_reset_process_state_for_tests();
