// Placeholders for services that later steps build: HD replacement (off),
// and the game integration's ROM reference for the level terrain readers.
#include <cstdio>

#include "macos/hd_services.h"
#include "host/terrain_decode.h"
#include "macos/message_text.h"

// ---- HD replacement ----

bool Qel1HdEnabled() { return false; }
void Qel1HdToggle() { fprintf(stderr, "[hd-sprites] %s\n", "off"); }
const uint32_t* Qel1HdPresent(const uint32_t* pixels, int, int, int* scale_out) {
  if (scale_out != nullptr) *scale_out = 1;
  return pixels;
}
void Qel1HdMetalSetPolish(int) {}
void Qel1HdMetalSetFinish(int) {}

// ---- game integration ----

