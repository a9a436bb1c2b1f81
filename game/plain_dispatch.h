// The plain-named dispatcher of a listed routine (`CODE_808047`), which
// bodies and host code call by name: the body for the live flags, else the
// interpreter. The game's and the variant's dispatch tables make theirs with
//
//   #define QEL_ROUTINE QEL_PLAIN_DISPATCHER
//   #include "game/all_routines.inc"
#pragma once

#include <cstdint>

#include "game/routines.h"
#include "runtime/interp_tier.h"

// A non-zero result of a plain-named dispatcher would leak an unwind past the
// routine's entry point: this ends the program with the routine's name.
[[noreturn]] void qel_plain_dispatch_leaked(uint32_t result, const char* name);

inline uint32_t qel_plain_dispatch(CpuState* st, uint32_t address, const char* name, const RecompBody bodies[4]) {
  const RecompBody body = bodies[recomp_body_index(st)];
  const uint32_t r = body ? body(st) : interp_tier_dispatch(st, address);
  if (r != 0) qel_plain_dispatch_leaked(r, name);
  return 0;
}

#define QEL_PLAIN_DISPATCHER(name, address, m0x0, m0x1, m1x0, m1x1)                                        \
  uint32_t name(CpuState* st) {                                                                            \
    static const RecompBody kBodies[4] = {QEL_BODY(name, M0X0, m0x0), QEL_BODY(name, M0X1, m0x1),          \
                                          QEL_BODY(name, M1X0, m1x0), QEL_BODY(name, M1X1, m1x1)};         \
    return qel_plain_dispatch(st, address, #name, kBodies);                                                \
  }
