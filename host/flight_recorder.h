// The flight recorder: while the game runs it keeps the joypad word of each
// of the last 3,600 emulated frames and a full save state every 300 frames,
// so that it can export a reproduction bundle at any moment: a folder with a
// state from up to a minute back ("anchor.snapshot"), the inputs that lead
// from it to the present ("inputs.txt", one "%06X" line per frame), a state
// of the present ("current.snapshot"), raw images of the console's memories,
// the picture unit's registers and a manifest with the SHA-256 of each file.
// Replaying inputs.txt from the anchor state arrives at the present state.
//
// Switched on by QEL1_FLIGHT_RECORDER (unset, empty or "0": off); bundles go
// into QEL1_FLIGHT_RECORDER_DIR (default "flight-recorder" in the user
// directory), each in "capture-f<frame>-<YYYYmmdd-HHMMSS>-p<pid>" (with
// "-2", "-3", ... up to "-99" after it when that name is taken: more exports
// of the frame within the same second). Every
// bundle file is written through a temporary file and moved into place when
// whole; the manifest comes last.
//
// Host frame numbers count the emulated frames completed since start-up;
// frame 0 is the state before the first frame.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

constexpr int64_t kQel1FlightRecorderRingFrames = 3600;
constexpr int64_t kQel1FlightRecorderAnchorEvery = 300;
constexpr int kQel1FlightRecorderAnchorSlots = 16;

// Keeps up to 191 characters of text as the build text of the manifest; a
// null or empty text changes nothing.
void Qel1FlightRecorderSetBuildInfo(const char* text);
// 1 when the recorder is on, 0 when it is off, -1 with a message when it
// could not start ("flight-recorder root path is too long", or the failure
// of its first state). Only the first call does the work.
int Qel1FlightRecorderInitialize(char* message, size_t message_size);
bool Qel1FlightRecorderEnabled();
// Records the input word of the completed frame (frames not above 0 are not
// recorded); every 300th frame also takes a state.
void Qel1FlightRecorderRecord(int64_t frame, uint32_t input);
// Restarts the history at frame after the emulated state was replaced (a
// quick load, the end of a rewind). True when that worked, and always while
// the recorder is off.
bool Qel1FlightRecorderReanchorAfterStateLoad(int64_t frame, char* message, size_t message_size);
// Writes a bundle; true with its folder's path in path_out, false with the
// reason in message. A folder that cannot be made or a file that cannot be
// written (a missing folder, a full disk) is also named, with the system's
// reason, in one line on standard error. A bundle that fails once its folder
// is made removes the files it wrote and the folder (left only when
// something else was put in it meanwhile).
bool Qel1FlightRecorderExport(int64_t current_frame, char* path_out, size_t path_size, char* message,
                              size_t message_size);
// Writes "post.inputs.txt", "post.state" and "post.json" for the frames
// after from_frame up to to_frame into directory.
bool Qel1FlightRecorderExportTail(const char* directory, int64_t from_frame, int64_t to_frame, char* message,
                                  size_t message_size);
// Frees everything and turns the recorder off (it may be initialised again).
void Qel1FlightRecorderClose();
// The clock the bundle names take their time from (tests); null restores the
// system's.
void Qel1FlightRecorderSetClockForTests(time_t (*clock)());
