// Placeholders for the parts around the game integration that are built in
// later steps: HD replacement (off) and the widescreen trace (not
// configured).
#include "host/hd_scene.h"
#include "host/ws_trace.h"

// ---- HD replacement: off ----

bool Qel1HdPrepare(Ppu*, const uint8_t*, int32_t) { return false; }
void Qel1HdCaptureLine(Ppu*, int) {}
void Qel1HdFinish(Ppu*) {}

// ---- widescreen trace: not configured ----

bool Qel1WsTraceEnabled() { return false; }
void Qel1WsTraceEmit(const Qel1WsTraceRecord*) {}
