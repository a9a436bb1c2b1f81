// The desktop program's start-up and shut-down: main's whole body. It
// prepares the platform, finds and verifies the ROM image, hands over to the
// variant program when that is the saved choice, sets up the user directory,
// the view settings and the emulated console, optionally loads a start state
// or runs a headless start-up route, starts the haptics worker, window,
// controls, audio, controllers, diagnostics and the presenter, runs the host
// loop until it is told to quit and shuts everything down in a fixed order.
//
// Exit statuses: macos/frontend_state.h (Qel1ExitStatus).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// main: the first argument is the ROM path. Returns the exit status.
int Qel1HostMain(int argc, char** argv);

// The ROM path made absolute (symbolic links resolved), or the path unchanged
// when it cannot be resolved (a missing file, for example).
std::string Qel1ResolveRomPath(const char* path);

// Makes the per-user data directory (QEL1_USER_DIR, else SDL's preference
// path) the current directory, with "build" and "build/tier2" in it, and
// points VEXARECOMP_TIER2_DIR there unless a tier-2 location is configured.
// A directory that cannot be used is reported as a warning.
void Qel1UseUserDirectory();

// The aspect from QEL1_ASPECT ("4:3", "16:10", "16:9"), else QEL1_WIDESCREEN
// when it exists (on unless it begins with "0"), else the saved aspect; the
// variant program always shows 4:3. Returns the aspect now in effect.
int Qel1ApplyAspectFromEnvironment(int saved_aspect);

// A level-edge policy by name or digit: "reflect", "mirror", "0" -> 0;
// "bars", "clamp", "1" -> 1; "shift", "bias", "2" -> 2; "glide", "3" -> 3.
bool Qel1ParseEdgePolicy(const char* text, uint32_t* out);

// Runs the headless start-up route of the script at path on the loaded
// console: only input and wait steps, at most 30,000 frames, each of which
// must run cleanly. False with the reason in message.
bool Qel1RunStartupRoute(const char* path, char* message, size_t message_size);

// Releases everything start-up created, in order, and shuts SDL down.
void Cleanup();
