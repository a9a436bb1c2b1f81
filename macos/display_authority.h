// Who paces the host loop and who presents its pictures, decided once at
// start-up: the presenter (its own 120 Hz display link, presenting from its
// own thread), else the display-link pacer (with QEL1_USE_DISPLAY_LINK_PACING),
// else the clock pacer with the SDL renderer.
#pragma once

struct SDL_Window;
struct SDL_Renderer;

// Call once after the window and renderer exist (and the first geometry was
// applied). Sets g_host_pacing.metal_presenter_active and
// display_link_pacing_active; switches the renderer's vsync off under
// display-link pacing (g_host_pacing.renderer_vsync is read as "the renderer
// was created with vsync" and cleared when switched off).
void InitDisplayLink(SDL_Window* window, SDL_Renderer* renderer, int scaling_mode, bool fullscreen);
// Whether the presenter will try OpenGL: neither QEL1_DISABLE_METAL_PRESENTER
// nor QEL1_DISABLE_GL is set. The window is then made an OpenGL window.
bool Qel1GlPresenterWanted();
// Clean-up: stops the display link, then the presenter, and clears both flags.
void ShutdownDisplayLink();
