// Declarations of every recompiled body and plain-named dispatcher of the
// game, made from the routine lists, for code and tests that name them.
// (Bodies reach each other by guest address, not by these names.)
#pragma once

#include <cstdint>

#include "game/routines.h"

#define QEL_ROUTINE(name, address, m0x0, m0x1, m1x0, m1x1)                                  \
  QEL_DECLARE(name, M0X0, m0x0) QEL_DECLARE(name, M0X1, m0x1) QEL_DECLARE(name, M1X0, m1x0) \
  QEL_DECLARE(name, M1X1, m1x1) uint32_t name(CpuState* st);
#include "game/all_routines.inc"
#undef QEL_ROUTINE
