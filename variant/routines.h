// The variant program's game code: its bodies of the routines it builds
// apart from the game's (variant/*.lst), in the namespace qel_variant so that
// both builds live in one program, and its dispatch table, which is the
// game's with those routines routed to the variant's bodies.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/routines.h"

namespace qel_variant {

#define QEL_ROUTINE(name, address, m0x0, m0x1, m1x0, m1x1)                                  \
  QEL_DECLARE(name, M0X0, m0x0) QEL_DECLARE(name, M0X1, m0x1) QEL_DECLARE(name, M1X0, m1x0) \
  QEL_DECLARE(name, M1X1, m1x1) uint32_t name(CpuState* st);
#include "variant/all_routines.inc"
#undef QEL_ROUTINE

}  // namespace qel_variant

extern const RecompDispatchEntry* const g_variant_dispatch_table;
extern const size_t g_variant_dispatch_table_count;

// Makes the variant's table the one the runtime's look-ups search.
void qel1_install_variant_dispatch_table();
