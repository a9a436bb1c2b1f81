// Where the front-end's display links (the presenter's and the display-link
// pacer's) take their refreshes from: in real time at the refresh rate SDL
// reports for the window's display, or from a source a test installs.
#pragma once

#include "platform/display_link.h"

struct SDL_Window;

// Installs a tick source for links started from now on (copied; null puts
// back the real-time source).
void Qel1MacSetDisplayTickSource(const PlatformDisplayTickSource* source);
// The refresh rate of the window's display as SDL reports it; 60 when SDL
// reports none.
double Qel1MacWindowRefreshHz(SDL_Window* window);
// The tick source for a link on the window: the installed one, else a
// real-time source (its state kept in *state, which must outlive the link).
PlatformDisplayTickSource Qel1MacDisplayTickSource(SDL_Window* window, PlatformRealtimeTicks* state);
