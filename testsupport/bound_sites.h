// The bounded table transfers of the listings (`@bound`), where the bodies
// deliberately do not do what the instruction does: an X at or above the
// bound goes to the listing's label without reading the table (the
// interpreter reads on, past the table's end). An interpreter that is to
// end as the bodies end follows them there: the generator lists every such
// site (<family>.bound_sites.inc; game/all_bound_sites.inc and
// variant/all_bound_sites.inc for whole programs), and follow_bound_sites
// puts a pre-opcode hook at each that does what the body does.
//
//   const qel_test::BoundSite kSites[] = {
//   #include "game/physics/physics_speed_ramps.bound_sites.inc"
//   };
//   qel_test::follow_bound_sites(kSites);
#pragma once

#include <cstdint>
#include <span>

#include "runtime/cpu_state.h"

namespace qel_test {

struct BoundSite {
  uint32_t entry;   // the routine's entry (the first routine that reaches the site)
  uint32_t site;    // the JSR (abs,X) or JMP (abs,X)
  uint16_t bound;   // an X at or above it has no entry
  uint32_t label;   // where the body goes on then
  uint8_t cycles;   // the transfer's own cycles, which the body has charged with its run
};

#define QEL_BOUND_SITE(routine, entry, site, bound, label, cycles) \
  ::qel_test::BoundSite{entry, site, bound, label, cycles},

// Hooks the interpreter at every site (after the console's boot, which
// empties the hook table): with X at or above the bound the hook charges
// the transfer's cycles as a body charges a run (CPU cycles, and master
// cycles at 6 each in a bank from $80 with fast ROM on, else 8) and goes on
// at the label; registers, flags and the stack stay as they are, as the
// body leaves them. A smaller X runs the instruction. The sites replace
// those of an earlier call; at most 64.
void follow_bound_sites(std::span<const BoundSite> sites);

// The hook of follow_bound_sites, for a hook of another purpose at the same
// address to call after its own work: 0, or the redirect when it took one.
uint32_t bound_site_hook(CpuState* st, uint32_t pc24);

}  // namespace qel_test
