// The diagnostic services the front-end calls around its frames: WRAM dumps,
// debug dumps, the flight recorder with its reproduction bundles, the
// blank-margin and invariant monitors, and the scripted start-up route.
// (Input playback and the input record are in macos/input_playback.h.)
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- WRAM dumps ----

struct Qel1WramDump {
  int configured;  // 1 while a dump is open
};

// 0 when no WRAM dump is configured, 1 when one is, negative with a message on error.
int Qel1WramDumpOpenFromEnvironment(Qel1WramDump* dump, char* message, size_t message_size);
// False with a message when writing failed; nothing outside the configured frame window.
bool Qel1WramDumpFrame(Qel1WramDump* dump, int64_t host_frame, uint32_t guest_frame, const uint8_t* wram,
                       char* message, size_t message_size);
// False with a message when the outputs could not be closed.
bool Qel1WramDumpClose(Qel1WramDump* dump, char* message, size_t message_size);

// ---- Debug dumps and monitors ----

void Qel1DebugDumpFrame(int64_t host_frame);
void Qel1DebugDumpClose();
// Blank-margin detector over the drawn frame (height 224).
void Qel1BlankScanFrame(int64_t host_frame, const uint32_t* pixels, int width, int height, int terrain_ready);
void Qel1InvariantMonitorFrame(int64_t host_frame);

// ---- Flight recorder ----

void Qel1FlightRecorderSetBuildInfo(const char* text);
// 0 when the recorder is not switched on, 1 when it started, negative with a message on failure.
int Qel1FlightRecorderInitialize(char* message, size_t message_size);
void Qel1FlightRecorderRecord(int64_t host_frame, uint32_t input_word);
// Restarts the recorder's history after a jump in time; true when that worked
// and always when the recorder is off.
bool Qel1FlightRecorderReanchorAfterStateLoad(int64_t host_frame, char* message, size_t message_size);
// Writes a reproduction bundle; true with its path, false with a reason.
bool Qel1FlightRecorderExport(int64_t host_frame, char* path, size_t path_size, char* message, size_t message_size);
void Qel1FlightRecorderClose();

// ---- Scripted runs ----

// What the current script step asks of the host besides its input word; the
// texts are null when the step names none.
struct Qel1ScriptRequest {
  const char* checkpoint;
  const char* save_state_path;
  const char* load_state_path;
  bool input_step;  // the step runs one frame with the returned word
};

bool Qel1ScriptLoad(const char* path, char* message, size_t message_size);
bool Qel1ScriptFinished();
// The input word of the current step; fills the request and sets *error on failure.
uint32_t Qel1ScriptNextInput(const uint8_t* wram, Qel1ScriptRequest* request, bool* error);
// The last error text ("" when none).
const char* Qel1ScriptError();
void Qel1ScriptFree();
