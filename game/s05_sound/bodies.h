// Declarations of the bodies and plain-named dispatchers listed in
// routines.inc, for code and tests that reach them by name.
#pragma once

#include "game/routines.h"

#define QEL_ROUTINE(name, address, m0x0, m0x1, m1x0, m1x1)                                                \
  QEL_DECLARE(name, M0X0, m0x0) QEL_DECLARE(name, M0X1, m0x1) QEL_DECLARE(name, M1X0, m1x0)               \
  QEL_DECLARE(name, M1X1, m1x1) uint32_t name(CpuState* st);
#include "game/s05_sound/routines.inc"
#undef QEL_ROUTINE
