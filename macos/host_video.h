// The program's window and how a frame reaches it: creating the window,
// renderer and streaming texture; keeping the presenter and the SDL renderer
// in step with the picture width, window mode and scaling; handing each
// picture to the presenter or drawing it through the SDL renderer; the
// present step; full screen; and the error report with a window parent.
//
// Main thread only; the state is g_frontend's (macos/frontend_state.h).
#pragma once

#include <cstdint>

struct SDL_Renderer;

// Window size for a picture width and window scale: the presentation width
// (7w + 3) / 6 and 224, each times the scale.
void Qel1WindowSizeFor(int picture_width, int scale, int* width, int* height);
// Sets the window to that size for the frame width and the graphics
// settings' window scale (no window: nothing).
void Qel1ResizeWindowForScale();

// Creates the window "QEL1Recomp" (centred, resizable, high-DPI aware) at the
// window scale of the graphics settings, an accelerated renderer (with vsync
// only when QEL1_KEEP_RENDERER_VSYNC is set and QEL1_DISABLE_VSYNC is not),
// else a software one, and a streaming ARGB 8888 texture of the frame width x
// 224; applies the geometry. When the presenter will try OpenGL
// (Qel1GlPresenterWanted) the window is an OpenGL window if the video driver
// allows, and its SDL renderer is then the software one, so that the
// presenter's display thread is the only one drawing the window through
// OpenGL. False when any of them cannot be made (SDL_GetError tells why).
bool InitVideo();

// The presenter's and the SDL renderer's geometry for the frame width, the
// full-screen flag and the full-screen scaling mode.
void ApplyPresentationGeometry();

// Hands the current picture on: to the presenter's GPU HD path when that
// takes it, else through HD composition and the colour filter to the
// presenter's ring or the SDL renderer's texture. Returns 1 for the GPU HD
// path, 2 for the presenter's ring, 3 for the SDL renderer, 0 for nothing.
int PreparePresentation();

// The present step: the presenter's window-server step while it runs, else
// SDL_RenderPresent.
void PresentRenderer();

// PreparePresentation, then the present step.
void Present();

// A drawing laid over the picture at every present step (the open dialog's
// picture), in output pixels; null for none. A notice's banner lies over it
// on every presenter.
using Qel1PresentOverlay = void (*)(SDL_Renderer* renderer);
void Qel1SetPresentOverlay(Qel1PresentOverlay overlay);
// The same overlay as a picture (ARGB words, straight alpha, stretched over
// the window), for the presenter when it draws on OpenGL; null for none. The
// pixels must stay valid until the next call: the present step lays the
// notice's banner over them and hands the presenter the result.
void Qel1SetPresentOverlayPicture(const uint32_t* pixels, int width, int height);

// A failure for the player: "title: text" on standard error and a message
// box parented to the window when one can be shown.
void ShowError(const char* title, const char* text);
