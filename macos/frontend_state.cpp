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
  InitialState() { set_initial_state(); }
} s_initial_state;

}  // namespace

void Qel1SetStatus(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(g_frontend.status, sizeof(g_frontend.status), format, args);
  va_end(args);
}

const char* Qel1MacHostStatus() { return g_frontend.status; }

void frontend_state_reset_process_state_for_tests() {
  set_initial_state();
  memset(g_frame_pixels, 0, sizeof(g_frame_pixels));
}
