// Stand-ins for the interpreter's process-wide program-counter records that
// guest memory access reports, until the interpreter provides them.
#include "runtime/interp_bridge.h"

uint32_t g_interp816_cur_pc = 0;
uint32_t g_interp_wlog_pc24 = 0;
