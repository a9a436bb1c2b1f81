// The widescreen video host state shared by the game's hooks, the frame
// composer and the save-state extra data.
#include "host/video_host_state.h"

#include "host/frame_composer.h"
#include "host/margin_proxy.h"

Qel1PlacedActorState g_qel1_placed_actors;
Qel1WideRowBuildState g_qel1_wide_row_build;

void Qel1VideoResetPlacedActorPhases() {
  g_qel1_placed_actors = Qel1PlacedActorState{};
  g_qel1_stream_coverage = Qel1StreamCoverage{};
  g_qel1_wide_row_build = Qel1WideRowBuildState{};
  Qel1MarginProxyReset();
}
