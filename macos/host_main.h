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

struct Qel1ScriptRequest;

// main: the first argument is the ROM path. Returns the exit status.
int Qel1HostMain(int argc, char** argv);

// Without a display SDL falls back to a video driver that shows nothing
// ("offscreen", "dummy"): the game would run unseen until killed. That is
// only right when SDL_VIDEODRIVER (asked, possibly a comma-separated list)
// names that driver, for a run without a window. False when the program
// should refuse to start (with Qel1NoDisplayText, exit status 3).
bool Qel1VideoDriverShowsOrWasAskedFor(const char* driver, const char* asked);
// Why no window can be shown, for the values of DISPLAY and WAYLAND_DISPLAY
// (null or empty: not set): neither names a display, or the display the set
// ones name (quoted) could not be opened.
std::string Qel1NoDisplayText(const char* display, const char* wayland_display);

// The ROM path made absolute (symbolic links resolved); when it cannot be
// resolved (a missing file, for example) a relative path is only put after
// the current folder.
std::string Qel1ResolveRomPath(const char* path);

// Environment switches that name files or folders. Relative ones are made
// absolute against the folder the program starts in, before it moves into the
// user directory.
constexpr const char* kQel1PathSwitches[] = {
    "QEL1_USER_DIR",          "QEL1_UI_SCRIPT",          "VEXARECOMP_INPUT_PLAY",     "QEL1_ASSIST_TEST_INPUT",
    "QEL1_ASSIST_TEST_LOG",   "QEL1_SAVESTATE_INPUT",    "QEL1_SAVESTATE_OUTPUT",     "QEL1_QUORRA_STATE",
    "QEL1_STARTUP_SCRIPT",    "QEL1_INPUT_RECORD",       "QEL1_PACING_LOG",           "QEL1_SCANOUT_LOG",
    "QEL1_MARGIN_PROXY_LOG",  "QEL1_MSU1_PACK",          "QEL1_HD_PACK",              "QEL1_HD_SCENE_PACK",
    "VEXARECOMP_TIER2_DIR",   "VEXARECOMP_TIER2_MANIFEST", "VEXARECOMP_TIER2_JOURNAL", "VEXARECOMP_WRAM_TRACE_FILE",
    "VEXARECOMP_APURAM_TRACE_FILE", "VEXARECOMP_DSPREG_TRACE_FILE", "VEXARECOMP_DSPOUT", "VEXARECOMP_AUDIO_STATS",
    "VEXARECOMP_WLOG",        "VEXARECOMP_LLE_INTERP_TARGET_FILE", "QEL1_FLIGHT_RECORDER_DIR", "QEL1_WRAM_DUMP_PATH",
    "QEL1_WRAM_HASH_LOG",     "QEL1_OAM_LOG",            "QEL1_LIFECYCLE_TRACE",      "QEL1_SESSION_DIR",
    "QEL1_WS_TRACE",          "QEL1_BLANK_SCAN",         "QEL1_INVARIANT_MONITOR",    "VEXARECOMP_NUMRA_ROM",
    "VEXARECOMP_QUADRIX_ROM",
};
// Values of a path switch that are no path: "0" and "1" of QEL1_WS_TRACE and
// QEL1_INVARIANT_MONITOR.
bool Qel1PathSwitchValueIsAFlag(const char* name, const char* value);
// Makes the path switches absolute (the flags above stay), and a relative
// HOME as well: the preference file and the default user directory are
// found from it, before and after the move into the user directory alike.
// Without HOME (unset or empty) HOME becomes the home folder that the user
// database names for the account, when it names one.
void Qel1ResolvePathSwitches();

// The tier-2 coverage captures kept in the user directory's "build/tier2".
constexpr int kQel1Tier2KeptCaptures = 8;
// Removes all but the newest keep captures ("tier2_<id>.json" with its
// journal "tier2_<id>.jsonl") from the folder. Returns the files removed.
int Qel1PruneTier2Captures(const char* directory, int keep);

// Makes the per-user data directory (QEL1_USER_DIR, else SDL's preference
// path) the current directory, creating it and the folders above it, with
// "build" and "build/tier2" in it; unless a tier-2 location is configured,
// points VEXARECOMP_TIER2_DIR at that "build/tier2" (absolute) and keeps its
// newest captures only. Quick-save slots follow the directory (the variant
// program's are in its save folder there, Qel1StateSlotFolderOf). A directory
// that cannot be used is reported as a warning: the program stays in the
// current directory (its saves and slots there), creates no folders and
// writes no tier-2 files unless a switch asks for them. Returns the
// directory in use (absolute), or empty when it stayed where it was.
std::string Qel1UseUserDirectory();
// The same, except that a folder the player named in QEL1_USER_DIR that
// cannot be used (a file is in its place, it cannot be created or entered)
// is refused: then nothing of the above happens and *refusal holds the text
// of the refusal (the program shows it and ends with status 20).
std::string Qel1UseUserDirectory(std::string* refusal);
// After a Qel1UseUserDirectory that used no user directory (and refused
// none): why, and which folder keeps the saves ("<why>; the saves are kept
// in <start folder>/saves"), as its warning line on standard error said; the
// start shows it in the banner too. Empty when a user directory is in use.
const std::string& Qel1UserDirectoryNotice();
// The folder of this program's quick-save slots in the user directory: the
// directory itself for the main program, its "saves/tassa" (the variant's
// save folder, kQel1VariantSaveRamRoot) for the variant.
std::string Qel1StateSlotFolderOf(const std::string& directory);

// The aspect from QEL1_ASPECT ("4:3", "16:10", "16:9"), else QEL1_WIDESCREEN
// when it exists (on unless it begins with "0"), else the saved aspect; the
// variant program always shows 4:3. Any other QEL1_ASPECT that is not empty
// gets a line on standard error that names it and the aspect used. Returns
// the aspect now in effect.
int Qel1ApplyAspectFromEnvironment(int saved_aspect);

// A level-edge policy by name or digit: "reflect", "mirror", "0" -> 0;
// "bars", "clamp", "1" -> 1; "shift", "bias", "2" -> 2; "glide", "3" -> 3.
bool Qel1ParseEdgePolicy(const char* text, uint32_t* out);
// The level-edge policy from QEL1_WIDESCREEN_EDGE, else the saved one. A
// value that names no policy leaves the saved one, with a line on standard
// error that names the value and the policy used.
void Qel1ApplyEdgePolicyFromEnvironment(uint32_t saved_policy);

// The frame count of QEL1_SMOKE_TEST_FRAMES into *frames when it is a whole
// number from 1 up (*frames is left as it is when the switch is unset or
// empty). False, with the reason in message, for any other value.
bool Qel1ReadSmokeTestFrames(int64_t* frames, char* message, size_t message_size);

// Runs the headless start-up route of the script at path on the loaded
// console: only input and wait steps, at most 30,000 frames, each of which
// must run cleanly. False with the reason in message; the script's own
// errors (a bad line, a wait that timed out) begin with the path.
bool Qel1RunStartupRoute(const char* path, char* message, size_t message_size);

// The script reader the route runs on (the scripted-run functions of
// macos/diagnostics.h); tests hand in their own.
struct Qel1StartupScript {
  int (*load)(const char* path, char* message, size_t message_size);
  bool (*finished)();
  uint32_t (*next_input)(const uint8_t* wram, Qel1ScriptRequest* request, bool* error);
  const char* (*error)();
  void (*free)();
};
bool Qel1RunStartupRouteWith(const Qel1StartupScript& script, const char* path, char* message, size_t message_size);

// Releases everything start-up created, in order, and shuts SDL down.
void Cleanup();
