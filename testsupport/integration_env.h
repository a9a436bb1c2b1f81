// The environment switches the game integration reads: a test that boots the
// integration clears them first, so that a switch set in the shell that runs
// the tests cannot change what a test sees.
#pragma once

#include <cstdlib>

namespace qel_test {

inline void clear_integration_environment() {
  static const char* const kNames[] = {
      "QEL1_WS_PROVENANCE",       "QEL1_WS_COLD_STATE_LOAD",  "QEL1_WS_FORCE_FALLBACK_FRAME",
      "QEL1_STREAM_DEBUG",        "QEL1_WS_PIXEL_BOUNDARIES", "QEL1_WS_LIVE_SCROLL",
      "QEL1_WS_WALL_ADJACENCY",   "QEL1_WS_SCROLL_REBASE",    "QEL1_WS_WALL_SEAMS",
      "QEL1_ENABLE_EXPERIMENTAL_CARTRIDGE_WIDENING",          "VEXARECOMP_LAYER_MASK",
      "QEL1_MARGIN_PROXIES",      "QEL1_MARGIN_PROXY_RENDER", "QEL1_MARGIN_PROXY_LOG",
      "QEL1_PREFETCH_PHASE_GUARD", "QEL1_PREFETCH_TRANSACTION_DEBUG",
  };
  for (const char* name : kNames) unsetenv(name);
}

}  // namespace qel_test
