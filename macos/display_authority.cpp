/*
 * Tries the ways of pacing and presenting in order of preference and leaves the outcome in
 * g_host_pacing. The Metal presenter comes first, and the display link is tried only while the
 * presenter is not active. A start that fails is not fatal: its flag stays 0 and the loop goes on
 * with what is left. Shutdown stops both helpers before it clears their flags.
 */
#include "macos/display_authority.h"

#include <SDL.h>

#include <cstdio>

#include "macos/display_link_pacer.h"
#include "macos/env_flags.h"
#include "macos/frame_pacer.h"
#include "macos/metal_presenter.h"
#include "macos/pacer_internal.h"

namespace {

constexpr double kPresenterHz = 120.0;
constexpr double kDisplayLinkFps = 60.0;

}  // namespace

void InitDisplayLink(SDL_Window* window, SDL_Renderer* renderer, int scaling_mode, bool fullscreen) {
  // The SDL window is this platform's native window.
  if (!Qel1EnvFlagSet("QEL1_DISABLE_METAL_PRESENTER")) {
    if (window != nullptr) {
      g_host_pacing.metal_presenter_active =
          Qel1MacMetalPresenterStart(window, scaling_mode, fullscreen ? 1 : 0, kPresenterHz) ? 1 : 0;
    } else {
      fprintf(stderr, "warning: native window unavailable for Metal presenter: %s\n", SDL_GetError());
    }
  }
  // This tests the presenter's flag and not its environment switch, so a presenter that was wanted
  // but did not start falls through to here as well.
  if (!g_host_pacing.metal_presenter_active && Qel1EnvFlagSet("QEL1_USE_DISPLAY_LINK_PACING") &&
      !Qel1EnvFlagSet("QEL1_DISABLE_DISPLAY_LINK")) {
    if (window != nullptr) {
      g_host_pacing.display_link_pacing_active = Qel1MacDisplayLinkStart(window, kDisplayLinkFps) ? 1 : 0;
    } else {
      fprintf(stderr, "warning: native window unavailable for display link: %s\n", SDL_GetError());
    }
  }
  // With vsync left on, a present could block for a refresh on top of the wait for the link's
  // callback, and the loop would be held back twice. If the switch fails, renderer_vsync stays 1
  // and so still tells how the renderer behaves.
  if (g_host_pacing.display_link_pacing_active && g_host_pacing.renderer_vsync && renderer != nullptr &&
      !Qel1EnvFlagSet("QEL1_KEEP_RENDERER_VSYNC")) {
    if (SDL_RenderSetVSync(renderer, 0) != 0) {
      fprintf(stderr, "warning: unable to disable renderer vsync: %s\n", SDL_GetError());
    } else {
      g_host_pacing.renderer_vsync = 0;
    }
  }
  if (qel1_fps_stats_enabled()) {
    fprintf(stderr, "[metal-presenter] active=%d requested_hz=%.6f\n", g_host_pacing.metal_presenter_active,
            kPresenterHz);
    fprintf(stderr, "[display-link] active=%d requested_fps=%.6f\n", g_host_pacing.display_link_pacing_active,
            kDisplayLinkFps);
    fprintf(stderr, "[display-authority] display_link=%d renderer_vsync=%d\n",
            g_host_pacing.display_link_pacing_active, g_host_pacing.renderer_vsync);
  }
}

bool Qel1GlPresenterWanted() {
  return !Qel1EnvFlagSet("QEL1_DISABLE_METAL_PRESENTER") && !Qel1EnvFlagSet("QEL1_DISABLE_GL");
}

void ShutdownDisplayLink() {
  Qel1MacDisplayLinkStop();
  Qel1MacMetalPresenterStop();
  g_host_pacing.display_link_pacing_active = 0;
  g_host_pacing.metal_presenter_active = 0;
}
