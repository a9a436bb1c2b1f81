// Placeholders for the diagnostics lines of the placed-actor logic, built
// with the diagnostics: no lifecycle trace is open, so nothing is written.
#include "host/debug_trace.h"

void Qel1DebugTracePlacedActorContext(uint32_t, uint32_t, uint32_t) {}
void Qel1DebugTracePlacedActorPhase(const char*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                    uint32_t) {}
void Qel1DebugTracePrefetchTransaction(uint32_t, uint32_t, uint32_t, const uint8_t*, const uint8_t*, size_t) {}
