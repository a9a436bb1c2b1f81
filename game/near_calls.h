// Routines that are only near calls and a long return, JSR t0 ; JSR t1 ... ;
// RTL: the far entries of routines of their own bank. Each instruction is a
// run of 6 cycles; each call site has its own look-up cache.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/body_kit.h"

template <uint32_t Self, uint16_t... Targets>
uint32_t near_calls_then_rtl(CpuState* st, const char* name) {
  static constexpr uint16_t kTargets[] = {Targets...};
  static kit::SiteCache caches[sizeof...(Targets)];
  BODY(name, Self);
  for (size_t i = 0; i < sizeof...(Targets); ++i) {
    const uint32_t site = Self + 3 * static_cast<uint32_t>(i);
    RUN(site, 6);
    if (const uint32_t r = b.jsr(site, kTargets[i], &caches[i])) return b.unwind(r);
  }
  constexpr uint32_t kRtl = Self + 3 * sizeof...(Targets);
  RUN(kRtl, 6);
  return b.rtl(kRtl);
}
