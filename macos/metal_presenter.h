// The presenter: shows the emulated frames in the game window at the
// display's own refresh rate, independently of the host loop.
//
// The host loop hands one picture per 60 Hz host frame to a three-slot ring
// (Qel1MacMetalPresenterQueueFrame, from presentation preparation); a display
// thread driven by a display link (requested at 120 Hz) takes pictures out of
// the ring, shows each for a whole number of refreshes chosen by the refresh
// observer, and draws every refresh through the graphics passes. A full ring
// makes the producer drop its oldest picture and the consumer skip to the
// newest-but-one, so neither waits for the other. An optional JSON-lines
// scan-out log ("qel1.scanout.v1", QEL1_SCANOUT_LOG) records every drawable
// shown.
//
// The passes run on OpenGL when the window is an OpenGL window and a context
// can be had (OpenGL 3.3 core or ES 3.0): the display thread creates the
// context for the game window when it starts, owns it (it is current there
// and used on no other thread), draws every refresh into the window's
// framebuffer and swaps it; it releases the context when it stops. Otherwise,
// or with QEL1_DISABLE_GL set, they run on the software GPU of
// platform/soft_gpu.h (one message says which and why). There the window
// server's part (putting the newest shown drawable on the screen) needs the
// thread that owns the SDL renderer, so the host loop calls
// Qel1MacMetalPresenterComposite() where it would otherwise present the SDL
// renderer; on OpenGL that call only hands the window's size to the display
// thread.
//
// All functions but the refresh observer's are for the main thread and
// return at once when no presenter runs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "macos/graphics_passes.h"
#include "macos/graphics_settings.h"
#include "macos/hd_gpu.h"
#include "macos/presentation.h"

struct SDL_Window;
struct SDL_Renderer;

constexpr int kQel1MetalFrameSlots = 3;
constexpr int kQel1MetalFrameMaxWidth = 1368;  // a four-times 342 x 224 picture
constexpr int kQel1MetalFrameMaxHeight = 896;

// The refresh observer: how many display refreshes each 60 Hz frame gets.
struct Qel1Refresh {
  int32_t divisor;       // refreshes per emulated frame, 0 = not settled (pace by time)
  int32_t candidate;
  int32_t observations;
  double next_frame_time;  // seconds, 0 = none
};
void Qel1RefreshReset(Qel1Refresh* refresh);
// One interval between two callbacks' target presentation times. Invalid
// intervals (not positive, not finite, above 0.1 s) reset the observer. k is
// the first of 1..4 with |1 / (interval x k x 60) - 1| <= 0.02, else 0; the
// divisor becomes k after 8 agreeing intervals in a row.
void Qel1RefreshObserve(Qel1Refresh* refresh, double interval_seconds);
// Whether the current frame, drawn shown_count times, gives way to the next
// at this callback (now = its target presentation time).
bool Qel1RefreshAdvance(Qel1Refresh* refresh, uint32_t shown_count, double now_seconds);

// Starts the presenter on the window (scaling: the fullscreen scaling mode;
// display_hz: the requested callback rate, 120 from InitDisplayLink). True at
// once when one runs; false (and nothing left running) when it cannot start.
bool Qel1MacMetalPresenterStart(SDL_Window* window, int scaling, int fullscreen, double display_hz);
void Qel1MacMetalPresenterStop();
bool Qel1MacMetalPresenterRunning();

// Queues a picture of width x height 32-bit pixels (packed rows) shown at
// presentation_width x height. Ignored unless 1 <= width <= 1368,
// 1 <= height <= 896 and pixels and info are given; discarded while inactive.
void Qel1MacMetalPresenterQueueFrame(const uint32_t* pixels, int width, int height, int presentation_width,
                                     const Qel1MacPresentationFrameInfo* info);
// Tries the GPU HD path for a native picture: true when the presenter took
// the HD frame (or discarded it while inactive), false when the caller must
// present from pixels. Only with QEL1_HD_METAL exactly "1".
bool Qel1MacMetalPresenterQueueHdFrame(const uint32_t* native_pixels, int width, int height, int presentation_width,
                                       const Qel1MacPresentationFrameInfo* info);
// Stores the geometry and empties the presenter (queued frames, current
// frame, repeat and first-frame counters).
void Qel1MacMetalPresenterSetGeometry(int presentation_width, int fullscreen);
// Empties the presenter and forgets the refresh observer's next frame time
// (pause menu opening, host timeline reconciled after rewind or a state load).
void Qel1MacMetalPresenterFlush();
void Qel1MacMetalPresenterSetScaling(int mode);
// On a change: resets the refresh observer and empties the presenter; in
// every case pauses (inactive) or resumes (active) the display link.
void Qel1MacMetalPresenterSetActive(int active);
void Qel1MacMetalPresenterSetGraphics(const Qel1GraphicsSettings* settings);

// The window server's step, on the renderer's thread: follows the window's
// pixel size, puts the newest shown drawable on the renderer (logical size
// set aside for the copy) and presents it. False without a presenter or
// renderer. On OpenGL only the window's size is taken.
bool Qel1MacMetalPresenterComposite(SDL_Renderer* renderer);
// A drawing the window server's step lays over the drawable before it
// presents (in output pixels); null for none. Kept across starts. Software
// GPU only.
void Qel1MacMetalPresenterSetOverlay(void (*overlay)(SDL_Renderer* renderer));
// The same overlay as a picture for the OpenGL presenter: ARGB words with
// straight alpha, stretched over the whole window and blended over the
// drawable before each swap; null for none. Copied; ignored on the software
// GPU.
void Qel1MacMetalPresenterSetOverlayPicture(const uint32_t* pixels, int width, int height);
// Whether the presenter runs and takes its overlay as a picture (on OpenGL).
bool Qel1MacMetalPresenterTakesOverlayPicture();

struct Qel1MetalPresenterStats {
  uint64_t callbacks;          // display callbacks while active
  uint64_t producer_drops;
  uint64_t consumer_skips;
  uint64_t starved_callbacks;
  uint64_t next_sequence;      // sequence of the last queued frame
  uint64_t current_sequence;   // sequence of the frame on screen (0 = none)
  uint32_t queued;
  uint32_t current_repeats;
  uint32_t callbacks_without_frame;
  int32_t divisor;
  bool has_current_frame;
  bool active;
  bool opengl;  // the passes run on OpenGL
};
bool Qel1MacMetalPresenterGetStats(Qel1MetalPresenterStats* stats);
// Copies the picture the window shows now (the front drawable) into pixels
// (capacity in words); false when none exists or it does not fit. On OpenGL
// the picture is the copy of the last one presented, which the display thread
// keeps only after Qel1MacMetalPresenterKeepScreenCopies(true) (reading it
// back from the GPU costs time).
bool Qel1MacMetalPresenterReadScreen(uint32_t* pixels, size_t capacity, int* width, int* height);
void Qel1MacMetalPresenterKeepScreenCopies(bool keep);

// Seams for tests: the shader library the next start binds (null: built in),
// the OpenGL shader file (null: "shaders/macos_graphics.glsl" beside the
// executable), and the HD scene's GPU services (null: the real ones).
void Qel1MacMetalPresenterSetShaderLibrary(const Qel1ShaderLibrary* library);
void Qel1MacMetalPresenterSetGlShaderPath(const char* path);
struct Qel1HdGpuServices {
  size_t (*frame_size)(const uint32_t* native_pixels, int width, int height);
  Qel1HdMetalRenderer* (*create_renderer)(SoftGpuDevice* device, const char* shader_path, std::string* error);
};
void Qel1MacMetalPresenterSetHdServices(const Qel1HdGpuServices* services);

// Stops a running presenter and puts the seams back (tests).
void metal_presenter_reset_process_state_for_tests();
