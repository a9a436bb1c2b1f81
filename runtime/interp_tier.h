// Interpreter fallbacks: where compiled code hands a transfer whose target has
// no body (or no usable body) to the interpreter.
#pragma once

#include <cstdint>

#include "runtime/cpu_state.h"

uint32_t interp_tier_dispatch(CpuState* st, uint32_t target);
uint32_t interp_tier_run_call(CpuState* st, uint32_t target, uint32_t site);
uint32_t interp_tier_run_call_frame(CpuState* st, uint32_t target, uint32_t site, uint8_t kind, uint32_t* exit_pc);
uint32_t interp_tier_dispatch_balanced(CpuState* st, uint32_t target, uint32_t site, uint16_t entry_s, uint8_t entry_kind);
uint32_t interp_tier_dispatch_tail(CpuState* st, uint32_t target, uint32_t site, uint16_t entry_s, uint8_t entry_kind);
uint32_t interp_tier_dispatch_rewritten_return(CpuState* st, uint32_t target, uint32_t site);
uint32_t interp_tier_dispatch_popped_return(CpuState* st, uint32_t target, uint32_t site, uint16_t stack_value);
