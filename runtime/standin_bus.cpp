// Stand-in for the scheduler's write-log program-counter record that
// guest memory access reports, until the scheduler provides it.
#include "runtime/interp_bridge.h"

uint32_t g_interp_wlog_pc24 = 0;
