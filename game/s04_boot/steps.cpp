/*
 * Runs a table of calls and pause tests in order, and polls the NMI flag; either stops early with
 * a result the caller must return at once.
 */
#include "game/s04_boot/steps.h"

namespace boot_share {

uint64_t run_steps(kit::Body& b, const Step* steps, kit::SiteCache* caches, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const Step& s = steps[i];
    switch (s.kind) {
      case StepKind::Jsr:
      case StepKind::Jsl: {
        const bool far = s.kind == StepKind::Jsl;
        if (const uint32_t yielded = b.run(s.site, far ? 8 : 6)) return yielded;
        const uint32_t r =
            far ? b.jsl(s.site, s.target, &caches[i]) : b.jsr(s.site, static_cast<uint16_t>(s.target), &caches[i]);
        if (r != 0) return b.unwind(r);
        break;
      }
      case StepKind::Pause:
        if (const uint32_t yielded = b.run(s.site, 2)) return yielded;
        // Tests the zero flag as the preceding step left it, so the order of steps matters.
        if (b.ne()) {
          b.branch_taken();
          return b.tail(s.target, &caches[i]);
        }
        break;
    }
  }
  // Bit 32 lies outside any 32-bit body result, so even 0 stays distinct.
  return kGoOn;
}

uint32_t wait_nmi_flag_clear(kit::Body& b, uint32_t at) {
  for (;;) {
    LOOP_HEAD();
    if (const uint32_t yielded = b.run(at, 8)) return yielded;
    // The read itself acknowledges the flag, so a pending one normally costs one extra pass.
    b.lda(b.abs(0x4210));
    b.and_imm(0x80);
    if (b.eq()) return 0;
    b.branch_taken();
  }
}

}  // namespace boot_share
