// Placed-actor prefetch guard: tracks per actor slot whether a placed actor
// was inside the native window when it appeared. (Only the frame runner's
// per-frame entry is declared here so far.)
#pragma once

#include <cstdint>

// Per-frame bookkeeping at the start of every frame, on the WRAM as the
// previous frame left it.
void Qel1VideoObserveActorPool(const uint8_t* wram);
