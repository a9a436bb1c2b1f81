/*
 * Holds the single front-end record and the picture buffers, and keeps the status text whole
 * UTF-8. Start-up and the test reset both go through set_initial_state(), so they give the record
 * the same values.
 */
#include "macos/frontend_state.h"

#include <cstdarg>
#include <cstring>

#include "macos/presentation.h"

Qel1FrontendState g_frontend = {};
uint32_t g_frame_pixels[kQel1PicturePixels];
uint32_t g_display_pixels[kQel1PicturePixels * kQel1HdPictureScale * kQel1HdPictureScale];

namespace {

void set_initial_state() {
  g_frontend = Qel1FrontendState{};
  g_frontend.frame_width = 256;
  g_frontend.fullscreen_scaling = kQel1ScalingSharpBilinear;
  snprintf(g_frontend.status, sizeof(g_frontend.status), "%s", "ready");
}

struct InitialState {
  // Runs during static initialisation, before main. It must stay below g_frontend in this file, as
  // objects of one file are initialised in order of definition.
  InitialState() { set_initial_state(); }
} s_initial_state;

}  // namespace

void Qel1SetStatus(const char* format, ...) {
  // The arguments must not point into the status text itself, as vsnprintf does not allow
  // overlapping buffers.
  va_list args;
  va_start(args, format);
  vsnprintf(g_frontend.status, sizeof(g_frontend.status), format, args);
  va_end(args);
  Qel1DropCutCharacter(g_frontend.status);
}

void Qel1DropCutCharacter(char* text) {
  size_t n = strlen(text);
  // The last character's lead byte, past at most three continuation bytes.
  size_t lead = n;
  while (lead > 0 && n - lead < 4 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80) --lead;
  if (lead == 0) return;
  const unsigned char first = static_cast<unsigned char>(text[lead - 1]);
  size_t length = 1;
  if (first >= 0xF0) {
    length = 4;
  } else if (first >= 0xE0) {
    length = 3;
  } else if (first >= 0xC0) {
    length = 2;
  }
  // A text ending in E2 82, the start of a three-byte character, has lead byte E2 and 2 bytes
  // where 3 are needed, so it is cut at E2.
  if (first >= 0x80 && n - (lead - 1) < length) text[lead - 1] = '\0';
}

const char* Qel1MacHostStatus() { return g_frontend.status; }

void frontend_state_reset_process_state_for_tests() {
  set_initial_state();
  memset(g_frame_pixels, 0, sizeof(g_frame_pixels));
}
