// Placeholders for services that later steps build: the diagnostics (not configured: every monitor is off, the start-up route and
// the flight recorder are unavailable), and the game
// integration's ROM reference for the level terrain readers.
#include <cstdio>

#include "macos/diagnostics.h"
#include "host/terrain_decode.h"
#include "macos/message_text.h"

// ---- diagnostics ----

int Qel1WramDumpOpenFromEnvironment(Qel1WramDump* dump, char* message, size_t message_size) {
  if (dump != nullptr) dump->configured = 0;
  Qel1WriteMessage(message, message_size, "%s", "");
  return 0;
}
bool Qel1WramDumpFrame(Qel1WramDump*, int64_t, uint32_t, const uint8_t*, char*, size_t) { return true; }
bool Qel1WramDumpClose(Qel1WramDump* dump, char*, size_t) {
  if (dump != nullptr) dump->configured = 0;
  return true;
}

void Qel1DebugDumpFrame(int64_t) {}
void Qel1DebugDumpClose() {}
void Qel1BlankScanFrame(int64_t, const uint32_t*, int, int, int) {}
void Qel1InvariantMonitorFrame(int64_t) {}

void Qel1FlightRecorderSetBuildInfo(const char*) {}
int Qel1FlightRecorderInitialize(char*, size_t) { return 0; }
void Qel1FlightRecorderRecord(int64_t, uint32_t) {}
bool Qel1FlightRecorderReanchorAfterStateLoad(int64_t, char*, size_t) { return true; }
bool Qel1FlightRecorderExport(int64_t, char* path, size_t path_size, char* message, size_t message_size) {
  Qel1WriteMessage(path, path_size, "%s", "");
  Qel1WriteMessage(message, message_size, "%s", "the flight recorder is not available in this build");
  return false;
}
void Qel1FlightRecorderClose() {}

bool Qel1ScriptLoad(const char*, char* message, size_t message_size) {
  Qel1WriteMessage(message, message_size, "%s", "scripted runs are not available in this build");
  return false;
}
bool Qel1ScriptFinished() { return true; }
uint32_t Qel1ScriptNextInput(const uint8_t*, Qel1ScriptRequest* request, bool* error) {
  if (request != nullptr) *request = Qel1ScriptRequest{};
  if (error != nullptr) *error = true;
  return 0;
}
const char* Qel1ScriptError() { return "scripted runs are not available in this build"; }
void Qel1ScriptFree() {}

// ---- game integration ----

