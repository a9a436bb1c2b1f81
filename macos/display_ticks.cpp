/*
 * Picks the refresh source for a new display link: an installed source wins, otherwise ticks are
 * made in real time at the window's refresh rate.
 */
#include "macos/display_ticks.h"

#include <SDL.h>

namespace {

PlatformDisplayTickSource s_source = {};
bool s_installed = false;

}  // namespace

void Qel1MacSetDisplayTickSource(const PlatformDisplayTickSource* source) {
  s_installed = source != nullptr;
  s_source = source != nullptr ? *source : PlatformDisplayTickSource{};
}

double Qel1MacWindowRefreshHz(SDL_Window* window) {
  SDL_DisplayMode mode{};
  const int display = window != nullptr ? SDL_GetWindowDisplayIndex(window) : 0;
  // SDL gives a negative index on failure, which falls back to display 0, and a refresh rate of 0
  // when it is unspecified.
  if (SDL_GetCurrentDisplayMode(display < 0 ? 0 : display, &mode) == 0 && mode.refresh_rate > 0) {
    return static_cast<double>(mode.refresh_rate);
  }
  return 60.0;
}

PlatformDisplayTickSource Qel1MacDisplayTickSource(SDL_Window* window, PlatformRealtimeTicks* state) {
  if (s_installed) return s_source;
  return platform_realtime_tick_source(state, Qel1MacWindowRefreshHz(window));
}
