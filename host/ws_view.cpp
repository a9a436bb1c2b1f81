// Widescreen view settings.
#include "host/ws_view.h"

#include <algorithm>

#include "host/video_host_state.h"

uint8_t g_ws_active = 0;
int32_t g_ws_extra = 0;

namespace {

uint8_t s_terrain_ready = 0;
int32_t s_presentation_bias = 0;
uint32_t s_edge_policy = kQel1EdgeGlide;

// Runs before a new width is stored: everything derived from the old width
// goes. The frame composer notices the width change on its own.
void set_width(int32_t extra, uint8_t active) {
  // Choosing the current width again keeps the terrain flag and the bias. The edge policy survives
  // every width change.
  if (extra != g_ws_extra) {
    s_terrain_ready = 0;
    s_presentation_bias = 0;
    Qel1VideoResetPlacedActorPhases();
  }
  g_ws_extra = extra;
  g_ws_active = active;
}

}  // namespace

void Qel1VideoSetAspect(int aspect) {
  switch (aspect) {
    case kQel1Aspect16x10:
      set_width(kQel1Extra16x10, 1);
      break;
    case kQel1Aspect16x9:
      set_width(kQel1Extra16x9, 1);
      break;
    default:
      set_width(0, 0);
      break;
  }
}

int Qel1VideoGetAspect() {
  // The aspect is not stored but read back from the extra width, so after
  // Qel1VideoSetWidescreen(1) this reports 16:9.
  if (g_ws_extra == kQel1Extra16x10) return kQel1Aspect16x10;
  if (g_ws_extra == kQel1Extra16x9) return kQel1Aspect16x9;
  return kQel1Aspect4x3;
}

void Qel1VideoSetWidescreen(int on) { set_width(on ? kQel1Extra16x9 : 0, on ? 1 : 0); }

int Qel1VideoIsWidescreen() { return g_ws_active; }

// The flag is accepted only while widescreen is on, so the width has to be set first.
void Qel1VideoSetTerrainReady(int ready) { s_terrain_ready = (ready != 0 && g_ws_active != 0) ? 1 : 0; }

int Qel1VideoTerrainReady() { return (g_ws_active != 0 && s_terrain_ready != 0) ? 1 : 0; }

int Qel1VideoWidth() { return 256 + 2 * g_ws_extra; }

int Qel1VideoExtra() { return g_ws_extra; }

// Equals the width times 224 lines: with 43 extra pixels, 19,264 + 57,344 = 76,608 = 342 x 224.
int Qel1VideoPixelCount() { return 448 * g_ws_extra + 57344; }

void Qel1VideoSetPresentationBias(int32_t bias) {
  // Held to the extra pixels of one side: at 16:9 a bias of 60 becomes 43.
  s_presentation_bias = g_ws_active != 0 ? std::clamp(bias, -g_ws_extra, g_ws_extra) : 0;
}

int32_t Qel1VideoPresentationBias() { return g_ws_active != 0 ? s_presentation_bias : 0; }

// Values above 3 become glide; a negative number converted to unsigned ends up there too.
void Qel1VideoSetEdgePolicy(uint32_t policy) { s_edge_policy = policy < kQel1EdgeGlide ? policy : kQel1EdgeGlide; }

uint32_t Qel1VideoGetEdgePolicy() { return s_edge_policy; }

void ws_view_reset_process_state_for_tests() {
  g_ws_active = 0;
  g_ws_extra = 0;
  s_terrain_ready = 0;
  s_presentation_bias = 0;
  s_edge_policy = kQel1EdgeGlide;
}
