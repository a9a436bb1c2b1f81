// Stand-ins for the interpreter fallbacks until the interpreter bridge exists:
// a transfer with no body is reported once and treated as finished.
#include <cstdio>

#include "runtime/interp_tier.h"
#include "runtime/tier2.h"

namespace {
// Answers the interpreter fallbacks without running guest code: each entry point hands a word for
// the kind of transfer and the target address to one shared reporter, which returns 0. They all
// share this flag, so a single line is printed per process, whichever kind of transfer comes
// first.
bool s_reported = false;
uint32_t no_interpreter(const char* what, uint32_t target) {
  if (!s_reported) {
    s_reported = true;
    // Only the low 24 bits are printed, bank and address: $80:9000 appears as $809000.
    fprintf(stderr, "[interp] no interpreter yet: %s $%06X\n", what, target & 0xFFFFFF);
  }
  return 0;
}
}  // namespace

uint32_t interp_tier_dispatch(CpuState*, uint32_t target) { return no_interpreter("dispatch", target); }
uint32_t interp_tier_run_call(CpuState*, uint32_t target, uint32_t) { return no_interpreter("call", target); }
uint32_t interp_tier_run_call_frame(CpuState*, uint32_t target, uint32_t, uint8_t, uint32_t*) {
  return no_interpreter("call", target);
}
uint32_t interp_tier_dispatch_balanced(CpuState*, uint32_t target, uint32_t, uint16_t, uint8_t) {
  return no_interpreter("tail", target);
}
uint32_t interp_tier_dispatch_tail(CpuState*, uint32_t target, uint32_t, uint16_t, uint8_t) {
  return no_interpreter("jump", target);
}
uint32_t interp_tier_dispatch_rewritten_return(CpuState*, uint32_t target, uint32_t) {
  return no_interpreter("return", target);
}
uint32_t interp_tier_dispatch_popped_return(CpuState* st, uint32_t target, uint32_t, uint16_t stack_value) {
  // The stack pointer still takes the caller's value, although nothing runs at the target.
  st->s = stack_value;
  return no_interpreter("return", target);
}

void Tier2CoverageWriteDefaultManifest(const char*) {}
