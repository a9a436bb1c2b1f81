// The host loop: one turn per 60 Hz host frame. It polls window, keyboard and
// controller events, reads the pads and the host-action word, acts on quick
// save, quick load, rewind and fast-forward, runs one emulated frame (three
// while fast-forwarding), lets the diagnostics look at it, queues its audio,
// prepares the picture and presents it at the pacer's deadline. Also the
// keyboard commands, the window title and the small host commands the menus
// share.
//
// Main thread only; the state is g_frontend's (macos/frontend_state.h).
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>

#include "macos/frame_pacer.h"

// Runs host frames until the quit request is set (returns at once when it
// already is). A failed emulated frame sets the quit request and
// g_frontend.game_stopped.
void RunHostLoop(Qel1PacingCycle* cycle);

// Runs one emulated frame with the pad word (or the pad playback's word):
// the rewind capture when assist is on, the frame itself with the stomp probe
// and the music observer, the failure checks, drawing, the diagnostics and the
// audio pump. Adds the time of each phase to profile (when given). False when
// the game stopped: the reason was shown ("QEL1Recomp stopped"), the quit
// request and g_frontend.game_stopped are set, and nothing was drawn.
bool Qel1RunEmulatedFrame(uint32_t pad_word, double* profile);

// Drains SDL's event queue: quit, window, key-down and controller events.
void PollEvents();
// One key-down event (repeats are ignored): the keyboard commands, then the title refresh.
void Qel1HandleKeyDown(const SDL_KeyboardEvent& key);
// One window event: the presenter's activity and the pacing reset request.
void Qel1HandleWindowEvent(const SDL_WindowEvent& event);
// A controller arrival (fills an empty slot) or removal; false for any
// other event.
bool Qel1HandleControllerEvent(const SDL_Event& event);

// "PAUSED" or "running", the aspect, the layer view and the status (with
// QEL1_LIVE_TITLE also the host frame and the measured rate), into buffer.
void Qel1FormatWindowTitle(char* buffer, size_t size);
// Sets the window title (no window: nothing).
void UpdateWindowTitle();
// The window title, then the menus' state.
void UpdateTitle();
// Shows a failed write of the game's save RAM as a quick-save failure is
// shown (the title and the notice banner), or that writes work again (null).
void Qel1ReportSaveRamWrite(const char* failure);
// Shows that a write of the game's save RAM is on the disk without the
// previous version kept beside it (the title and the banner); the status the
// run ends with stays as it is.
void Qel1ReportSaveRamWarning(const char* warning);
// Shows that the settings could not be saved (the title and the banner).
void Qel1ReportPreferencesWrite(const char* failure);

// After emulated time jumped (state load, rewind step, end of rewinding):
// restarts the audio timeline, empties the presenter, restarts the music
// observer, forgets the stomp probe, stops rumble, ends the pad playback and
// raises the pacing reset request.
void ReconcileHostTimeline();
// Re-anchors the flight recorder at the host frame counter.
void ReanchorRecorder();

// F7: pause or resume.
void Qel1TogglePause();
// F10 and the menu's "Upscaled HD Textures": flips the HD sprite textures,
// stores the choice, says so in the status (naming F10 when the key did it)
// and redraws the picture while paused.
void Qel1ToggleHdTextures(bool f10);
// Quick save and quick load in the selected slot, with the status text and title.
void Qel1HostQuickSave();
void Qel1HostQuickLoad();
// Full-screen scaling 0 smooth, 1 sharp bilinear, 2 pixel sharp (the upscaler
// follows), stored and applied at once.
void SetFullscreenScaling(int mode);

// The build's short revision (seven hexadecimal digits) and the product name.
const char* Qel1BuildRevision();
const char* Qel1ProductName();

// Forgets the cached environment switches of the loop (tests).
void host_loop_reset_process_state_for_tests();
