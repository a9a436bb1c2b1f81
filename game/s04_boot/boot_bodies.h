// Declarations of the bodies of this share of subsystem 4, for code that
// names them directly (tests; bodies reach each other by guest address).
#pragma once

#include <cstdint>

#include "game/routines.h"

#define QEL_ROUTINE(name, address, m0x0, m0x1, m1x0, m1x1) \
  QEL_DECLARE(name, M0X0, m0x0)                            \
  QEL_DECLARE(name, M0X1, m0x1) QEL_DECLARE(name, M1X0, m1x0) QEL_DECLARE(name, M1X1, m1x1)
#include "game/s04_boot/routines_boot.inc"
#undef QEL_ROUTINE
