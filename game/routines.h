// How a subsystem lists its recompiled routines (in its routines.inc):
//
//   QEL_ROUTINE(CODE_808047, 0x808047, 1, 0, 0, 0)
//
// name, 24-bit guest address, then 1 or 0 for each body that exists, in the
// order M0X0, M0X1, M1X0, M1X1. A body is the function name##_M0X0 etc. From
// these lists the build makes the sorted dispatch table and the plain-named
// dispatcher of every routine.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/dispatch.h"

#define QEL_BODY_0(name, mode) nullptr
#define QEL_BODY_1(name, mode) name##_##mode
#define QEL_BODY(name, mode, has) QEL_BODY_##has(name, mode)

#define QEL_DECLARE_0(name, mode)
#define QEL_DECLARE_1(name, mode) uint32_t name##_##mode(CpuState* st);
#define QEL_DECLARE(name, mode, has) QEL_DECLARE_##has(name, mode)

extern const RecompDispatchEntry* const g_dispatch_table;
extern const size_t g_dispatch_table_count;

// Makes the game's table the one the runtime's look-ups search.
void qel1_install_dispatch_table();
