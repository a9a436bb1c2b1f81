// Placeholders for the parts around the game integration that are built in
// later steps: HD replacement (off).
#include "host/hd_scene.h"

// ---- HD replacement: off ----

bool Qel1HdPrepare(Ppu*, const uint8_t*, int32_t) { return false; }
void Qel1HdCaptureLine(Ppu*, int) {}
void Qel1HdFinish(Ppu*) {}
