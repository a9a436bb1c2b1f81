// Scheduler run state shared by the bridge, the fallbacks and every body.
#include "runtime/interp_bridge.h"

#include "runtime/interp_bridge_internal.h"
#include "runtime/recomp_stack.h"

// Keeps the globals through which a yield travels and answers two questions about the current
// bounce. interp_bridge_lle_yield_unwind stores the resume address and bounce depth, then returns
// kYieldUnwind; the fallbacks return that same code while lle_yield_pending is set. The two bounce
// predicates compare stack pointers with the entry S recorded at lle_bounce_base, so they depend
// on the recomp stack too.
int32_t lle_run_depth = 0;
int32_t lle_scheduler_count = 0;
int32_t lle_bounce_depth = 0;
int32_t lle_bounce_base = -1;
uint16_t lle_exit_s = 0;
uint8_t lle_exit_s_valid = 0;
uint8_t lle_yield_pending = 0;
int32_t lle_yield_depth = 0;
uint32_t lle_yield_resume_pc = 0;
uint32_t lle_resume_pc = 0;
uint8_t lle_took_wai = 0;
uint8_t lle_cpu_stopped = 0;
uint64_t lle_master_deadline = 0;
uint64_t lle_step_cap = 0;
int32_t g_interp_apu_driving = 0;

void interp_bridge_set_master_deadline(uint64_t deadline) { lle_master_deadline = deadline; }

uint32_t interp_bridge_lle_yield_unwind(CpuState*, uint32_t pc) {
  cpu_take_tailcall_return_context(nullptr, nullptr);
  lle_yield_pending = 1;
  lle_yield_resume_pc = pc & 0xFFFFFF;
  lle_yield_depth = lle_bounce_depth;
  return kYieldUnwind;
}

uint32_t interp_bridge_lle_resume_pc() { return lle_resume_pc; }

bool interp_bridge_cpu_stopped() { return lle_cpu_stopped != 0; }
void interp_bridge_clear_cpu_stopped() { lle_cpu_stopped = 0; }

bool interp_bridge_has_direct_paired_bounce() {
  if (lle_bounce_depth < 1) return false;
  if (lle_bounce_base < 0 || g_recomp_stack_top <= lle_bounce_base + 1) return true;
  const uint16_t base_s = g_cpu_entry_s[lle_bounce_base];
  // With base 2 and stack top 5, levels 3 and 4 must both have entered with level 2's S; one
  // different value makes the answer false.
  for (int level = lle_bounce_base + 1; level < g_recomp_stack_top; ++level) {
    if (g_cpu_entry_s[level] != base_s) return false;
  }
  return true;
}

bool interp_bridge_return_targets_owner(uint16_t s_at_return, uint16_t s_after) {
  if (lle_bounce_depth < 1 || lle_bounce_base < 0 || !lle_exit_s_valid || lle_bounce_base >= g_recomp_stack_top) {
    return false;
  }
  // The signed 16-bit difference survives wraparound: S 0x0001 against entry S 0xFFFF gives 2,
  // still above the owner.
  const int16_t below_owner = static_cast<int16_t>(s_at_return - g_cpu_entry_s[lle_bounce_base]);
  if (below_owner <= 0) return false;
  return static_cast<int16_t>(s_after - lle_exit_s) <= 0;
}

void interp_bridge_reset_process_state_for_tests() {
  interp_bridge_abandon_runs();
  lle_exit_s = 0;
  lle_yield_resume_pc = 0;
  lle_resume_pc = 0;
  lle_took_wai = 0;
  lle_cpu_stopped = 0;
  lle_master_deadline = 0;
  lle_step_cap = 0;
  bridge_bus_reset_for_tests();
  bridge_hooks_reset_for_tests();
  bridge_run_reset_for_tests();
}
