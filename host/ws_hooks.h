// Widescreen hooks called from the recompiled game: each takes the value the
// game would use and returns the value to use. (Only the two the frame
// runner's interpreter hooks need are declared here so far.)
#pragma once

#include <cstdint>

#include "runtime/cpu_state.h"

// The camera initialisation's backstep: 256 or 264 natively.
uint16_t Qel1VideoInitialBackstep(CpuState* cpu, uint16_t native);
// The camera initialisation's column count: 32 or 33 natively; a widened
// count begins a stream coverage.
uint16_t Qel1VideoInitialColumnCount(CpuState* cpu, uint16_t native);
