// Placeholders for the parts around the game integration that are built in
// later steps: the widescreen trace (not configured).
#include "host/ws_trace.h"

// ---- widescreen trace: not configured ----

bool Qel1WsTraceEnabled() { return false; }
void Qel1WsTraceEmit(const Qel1WsTraceRecord*) {}
