// The desktop program's own state: the host loop's requests and flags, the
// status text, the window and renderer, the emulated picture, the graphics
// record and the open resources that start-up creates and clean-up releases.
// One instance, owned by main; main thread only.
//
// Shared figures that other parts keep live with them: the host frame counter
// and the pacing flags in g_host_pacing (macos/frame_pacer.h), the controls,
// controllers and host-action words in g_host_input (macos/input.h), the
// audio pump's, rewind history's and haptics worker's state in their headers.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "host/diag_output.h"
#include "macos/desktop_color_filter.h"
#include "macos/diagnostics.h"
#include "macos/graphics_settings.h"
#include "macos/haptics.h"
#include "macos/input_playback.h"
#include "macos/presentation.h"

struct Qel1Msu1Pack;

constexpr int kQel1MaxPictureWidth = 342;
constexpr int kQel1HdPictureScale = 4;
constexpr size_t kQel1StatusSize = 256;
constexpr size_t kQel1PicturePixels = static_cast<size_t>(kQel1MaxPictureWidth) * kQel1PictureHeight;

struct Qel1FrontendState {
  bool quit_request;
  bool single_step_request;   // run one frame while paused
  int paused;
  int fast_forward;
  int fullscreen;             // desktop full screen is on
  int fullscreen_scaling;     // Qel1FullscreenScaling
  int frame_width;            // 256, 308 or 342
  char status[kQel1StatusSize];
  int64_t host_action_frame_counter;  // host frames in which host actions were read
  int64_t smoke_test_frames;          // quit after this many emulated frames; 0 = off
  Qel1DiagOutput assist_log;  // QEL1_ASSIST_TEST_LOG, written at its path a whole line at a time
  SDL_Window* window;
  Qel1SdlPresentation sdl;    // renderer, streaming texture, remembered output size
  Qel1GraphicsSettings graphics;
  Qel1DesktopColorFilter color_filter;
  Qel1StompProbe stomp_probe;
  Qel1Msu1Pack* msu1_pack;
  Qel1InputPlayback pad_playback;
  Qel1InputPlayback assist_playback;
  Qel1WramDump wram_dump;
  uint8_t* rom;               // the verified image, freed last
  size_t rom_size;
  bool rom_pinned;            // accepted by the digest pinned in QEL1_ALLOW_ROM_SHA256, not the supported one
  bool game_stopped;          // the emulated game failed: the run ends with kQel1ExitGameStopped
  // The switch that plays this run without a player (a smoke-test count, a
  // playback, a UI script), else null: nobody is there to resume such a run
  // once it pauses.
  const char* unattended_by;
  bool wram_dump_cut_short;   // such a run ended at a frame the WRAM dump could not take
};
extern Qel1FrontendState g_frontend;

// The emulated picture (ARGB, row pitch frame width x 4) and the colour
// filter's output, large enough for a four-times picture.
extern uint32_t g_frame_pixels[kQel1PicturePixels];
extern uint32_t g_display_pixels[kQel1PicturePixels * kQel1HdPictureScale * kQel1HdPictureScale];

// Exit statuses of the program.
enum Qel1ExitStatus : int {
  kQel1ExitOk = 0,
  kQel1ExitRomRefused = 2,
  kQel1ExitSdlFailed = 3,     // SDL, the window, renderer or texture
  kQel1ExitRuntimeRefused = 4,
  kQel1ExitGameStopped = 5,   // off-rails execution or a failed guest run
  kQel1ExitSavesNotWritten = 6,  // the latest write of the game's save RAM failed
  kQel1ExitFolderInUse = 7,   // another copy of the program uses the folder of the saves
  kQel1ExitStateNotWritten = 8,  // the final state that QEL1_SAVESTATE_OUTPUT names could not be written
  kQel1ExitWramDumpCutShort = 9,  // a run without a player ended at a frame the WRAM dump could not take
  kQel1ExitSetupFailed = 20,  // start state, state bundle, playback, dumps, recorder, assist test input
  kQel1ExitRouteFailed = 21,  // the start-up route
};

// Replaces the status text (formatted, cut to 255 bytes, never inside a
// UTF-8 character).
void Qel1SetStatus(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Cuts text back to its last whole UTF-8 character when its last one is
// incomplete (as after a cut at a buffer's size).
void Qel1DropCutCharacter(char* text);
// The status text (the pause menu shows it).
const char* Qel1MacHostStatus();

// Puts the front-end state back to its start (tests): nothing is closed.
void frontend_state_reset_process_state_for_tests();
