// The display-link pacer: when the presenter is not running and
// QEL1_USE_DISPLAY_LINK_PACING is set, the host loop takes each host frame's
// present deadline from the display instead of the 60 Hz clock. A display
// link fires on its own thread; a controller records each callback under its
// condition; the display pacer waits for the next callback whose deadline
// leaves room for the frame's work, measures the display's refresh rate for
// the audio pump and reports display stalls to it.
//
// Times of the link are seconds of the media clock; the FramePacer's are its
// host clock ticks (seconds x ticks per second).
#pragma once

#include <cstdint>

#include "macos/frame_pacer.h"

struct SDL_Window;

// Starts the display link for the window at the requested callback rate (60
// from InitDisplayLink). True at once when one runs; false when the window is
// missing, fps is not positive, or the link's thread did not report within a
// second.
bool Qel1MacDisplayLinkStart(SDL_Window* window, double fps);
void Qel1MacDisplayLinkStop();
bool Qel1MacDisplayLinkRunning();
// Waits for a callback numbered above `after` for at most timeout_seconds.
// Every out-pointer may be null. False without a link, with a timeout that is
// not positive, or when no such callback came in time.
bool Qel1MacDisplayLinkWait(uint64_t after, double* timestamp_out, double* target_out, double* duration_out,
                            uint64_t* callback_out, double timeout_seconds);

// Waits for a usable display target and makes it the pacer's target; false
// when a wait timed out (0.05 s). The pacing cycle's wait_for_display_target.
bool DisplayPacerWaitForTarget(FramePacer* pacer, DisplayPacer* display);
// The exit summary (QEL1_FPS_STATS with display-link pacing active).
void DisplayPacerPrintStats(const DisplayPacer* display);

// Stops a running link (tests).
void display_link_pacer_reset_process_state_for_tests();
