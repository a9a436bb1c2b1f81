#include "macos/host_main.h"

#include <SDL.h>
#include <langinfo.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "host/frame_composer.h"
#include "host/hd_services.h"
#include "host/message_text.h"
#include "host/qel1_game.h"
#include "host/quorra_import.h"
#include "host/rom_verify.h"
#include "host/tassa.h"
#include "host/terrain_decode.h"
#include "host/ws_view.h"
#include "macos/audio_pump.h"
#include "macos/diagnostics.h"
#include "macos/display_authority.h"
#include "macos/env_flags.h"
#include "macos/folder_lock.h"
#include "macos/frontend_state.h"
#include "macos/haptics.h"
#include "macos/hd_edition.h"
#include "macos/host_loop.h"
#include "macos/host_video.h"
#include "macos/input.h"
#include "macos/menus.h"
#include "macos/msu1_pack.h"
#include "macos/notice.h"
#include "macos/preferences.h"
#include "macos/rewind.h"
#include "macos/rom_chooser.h"
#include "macos/save_ram.h"
#include "macos/ui_script.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/preferences.h"
#include "platform/thread_qos.h"
#include "runtime/cpu_state.h"
#include "runtime/dma.h"
#include "runtime/hash.h"
#include "runtime/rtl.h"
#include "runtime/savestate.h"
#include "runtime/tier2.h"

namespace {

constexpr const char* kRuntimeTitle = "QEL1Recomp";
constexpr long kStartupRouteFrameLimit = 30000;

// Failures before the window exists release the image and SDL only.
int early_exit(int status) {
  Qel1FrontendState& f = g_frontend;
  Qel1Msu1Close(f.msu1_pack);
  f.msu1_pack = nullptr;
  free(f.rom);
  f.rom = nullptr;
  SDL_Quit();
  return status;
}

// Failures after the window was attempted release everything.
int cleanup_exit(int status) {
  Cleanup();
  return status;
}

// A failure box before the program ends with status: a signal while the box
// is shown ends the program with that status too.
void show_fatal_error(const char* title, const char* text, int status, SDL_Window* parent = nullptr) {
  platform_set_message_box_exit_status(status);
  platform_show_error(title, text, parent);
}

// Closing the terminal the program was started from (SIGHUP) ends it as
// SIGTERM does: during play a quit request (the game's saves are written, the
// status is the run's own), while a message box is up the box's status. A
// hang-up the program was started to ignore (nohup) stays ignored.
void forward_hang_up(int) {
  const int saved = errno;
  raise(SIGTERM);
  errno = saved;
}

void take_hang_up_as_termination() {
  struct sigaction old {};
  if (sigaction(SIGHUP, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = forward_hang_up;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGHUP, &action, nullptr);
}

// Window titles are UTF-8 (the HD status has a dash that is no ASCII), and
// X11 converts them to its title properties through the C library's
// character type: in the "C" locale a title with such a character is refused
// and the title no longer changes. The character type becomes the user's own
// when that is UTF-8, else C.UTF-8; nothing else of the locale changes.
void use_utf8_character_type() {
  const char* user = setlocale(LC_CTYPE, "");
  if (user != nullptr && strcmp(nl_langinfo(CODESET), "UTF-8") == 0) return;
  // A failed setlocale leaves the character type as it was.
  if (setlocale(LC_CTYPE, "C.UTF-8") == nullptr) setlocale(LC_CTYPE, "C.utf8");
}

// An existing directory is fine; a failure shows when the directory is used.
void make_directory(const char* path) { (void)mkdir(path, 0755); }

// A system's reason in the middle of a sentence ("permission denied").
std::string lower_first(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// Why a folder cannot be used, as the end of a sentence about it: something
// else is in its place, a folder above it is none, or the system's reason why
// it could not be made or entered.
std::string unusable_folder_reason(const std::string& directory, const std::error_code& made, int enter_error) {
  namespace fs = std::filesystem;
  std::error_code ignored;
  const auto is_not_a_folder = [&](const fs::path& path) {
    return fs::is_regular_file(path, ignored) ? " is a file, not a folder" : " is not a folder";
  };
  if (fs::exists(directory, ignored) && !fs::is_directory(directory, ignored)) {
    return std::string("that") + is_not_a_folder(directory);
  }
  for (fs::path above = fs::path(directory).parent_path(); above.has_relative_path(); above = above.parent_path()) {
    if (!fs::exists(above, ignored)) continue;
    if (!fs::is_directory(above, ignored)) return "it cannot be created: " + above.string() + is_not_a_folder(above);
    break;
  }
  if (made) return "it cannot be created: " + lower_first(made.message());
  return "it cannot be opened: " + lower_first(strerror(enter_error));
}

// The home folder the program took from the user database for want of HOME
// (empty: none taken).
std::string s_home_from_user_database;
// What the player is told when no user directory could be used.
std::string s_user_directory_notice;

// Why no per-user data directory was found (platform_user_data_dir gave
// none), as the start of a sentence.
std::string missing_user_directory_reason() {
  const char* data_home = getenv("XDG_DATA_HOME");
  if (data_home != nullptr && data_home[0] == '/') {
    return std::string("the folder for the game's data could not be made in XDG_DATA_HOME (") + data_home + ")";
  }
  const char* home = getenv("HOME");
  if (home == nullptr || home[0] == '\0') return "HOME is not set, and the user database names no home folder";
  const std::string named = s_home_from_user_database == home
                                ? std::string("the home folder ") + home + " that the user database names (HOME is not set)"
                                : std::string("HOME names ") + home + ", which";
  struct stat st {};
  if (stat(home, &st) != 0) return named + " does not exist";
  if (!S_ISDIR(st.st_mode)) return named + " is not a folder";
  return std::string("the folder for the game's data could not be made in ") + home + "/.local/share";
}

// The refusal, with what the program needs: the reason, the path and the
// advice for this kind of refusal (host/rom_verify.h).
void report_refused_rom(const char* reason, const char* path, Qel1RomRefusal refusal) {
  show_fatal_error("Unsupported QEL1 ROM", Qel1RomRefusalText(reason, path, refusal).c_str(), kQel1ExitRomRefused);
}

void set_startup_status() {
  Qel1FrontendState& f = g_frontend;
  if (f.msu1_pack != nullptr) {
    const unsigned track = Qel1Msu1CurrentTrack(f.msu1_pack);
    if (track != 0) {
      Qel1SetStatus("MSU-1 track %u | %s", track, Qel1Msu1HapticsText());
    } else {
      Qel1SetStatus("MSU-1 waiting for music cue | %s", Qel1Msu1HapticsText());
    }
  } else {
    Qel1SetStatus("Z/X/S/A controls | %s", Qel1Msu1HapticsText());
  }
}

// Takes the folder of this program's saves and quick saves (start-up has moved
// into the user directory, or stayed where it started) for this run alone.
// False, after the refusal was shown, when another copy of the program uses
// it; a folder that cannot be locked at all is a warning.
bool lock_save_folder() {
  char* here = getcwd(nullptr, 0);
  if (here == nullptr) return true;
  const std::string folder = Qel1StateSlotFolderOf(here);
  free(here);
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);  // the variant's, inside the user directory
  std::string why;
  switch (Qel1LockSaveFolder(folder, &why)) {
    case Qel1FolderLock::kTaken:
      return true;
    case Qel1FolderLock::kUnavailable:
      fprintf(stderr, "warning: %s cannot be locked against a second copy of the program: %s\n", folder.c_str(),
              why.c_str());
      return true;
    case Qel1FolderLock::kInUse:
      break;
  }
  const std::string text = "The folder for saves and quick saves is in use:\n\n" + folder + "\n\n" +
                           Qel1WrapText(std::string("Another ") + Qel1ProductName() +
                                            " is running with this folder, and the two would write over each "
                                            "other's saves. Quit the other one first, or set QEL1_USER_DIR to "
                                            "another folder for this one.",
                                        kQel1RefusalTextWidth);
  show_fatal_error(kRuntimeTitle, text.c_str(), kQel1ExitFolderInUse);
  return false;
}

// The start state: a save state, else an outside emulator's state bundle.
bool load_start_state(char* message, size_t message_size) {
  const char* state = Qel1EnvNonEmpty("QEL1_SAVESTATE_INPUT");
  const char* bundle = Qel1EnvNonEmpty("QEL1_QUORRA_STATE");
  if (state != nullptr) {
    char reason[512] = "";
    if (RtlLoadSnapshotWithReason(state, reason, sizeof(reason)) != 1) {
      snprintf(message, message_size, "Unable to load QEL1_SAVESTATE_INPUT: %s.", reason);
      return false;
    }
    if (RtlLastLoadWarning()[0] != '\0') fprintf(stderr, "warning: %s\n", RtlLastLoadWarning());
    if (bundle != nullptr) {
      // Two start states: the run would not be what either asked for.
      snprintf(message, message_size, "%s",
               "QEL1_SAVESTATE_INPUT and QEL1_QUORRA_STATE are both set; unset one of them.");
      return false;
    }
    return true;
  }
  if (bundle != nullptr) return Qel1ImportQuorraState(bundle, message, message_size);
  return true;
}

// Pad playback, WRAM dump, flight recorder and the assist test: each failure
// names its title in *title.
bool set_up_diagnostics(const char** title, char* message, size_t message_size) {
  Qel1FrontendState& f = g_frontend;
  if (const char* path = Qel1EnvNonEmpty("VEXARECOMP_INPUT_PLAY")) {
    if (!Qel1InputPlaybackLoad(path, &f.pad_playback, message, message_size)) {
      *title = "Input playback failed";
      return false;
    }
  }
  if (Qel1WramDumpOpenFromEnvironment(&f.wram_dump, message, message_size) < 0) {
    *title = "WRAM dump setup failed";
    return false;
  }
  char build[64];
  snprintf(build, sizeof(build), "%s %s", Qel1BuildRevision(), Qel1TassaIsVariant() ? "macos-tassa" : "macos");
  Qel1FlightRecorderSetBuildInfo(build);
  if (Qel1FlightRecorderInitialize(message, message_size) < 0) {
    *title = "Flight recorder setup failed";
    return false;
  }
  if (const char* path = Qel1EnvNonEmpty("QEL1_ASSIST_TEST_INPUT")) {
    if (!Qel1InputPlaybackLoad(path, &f.assist_playback, message, message_size)) {
      *title = "Assist test input failed";
      return false;
    }
    g_host_input.controls.assistEnabled = 1;  // in memory only
    if (const char* log = Qel1EnvNonEmpty("QEL1_ASSIST_TEST_LOG")) {
      Qel1DiagOutputOpenForSwitch(&f.assist_log, "[assist-log]", log, "QEL1_ASSIST_TEST_LOG");
    }
  }
  if (!Qel1UiScriptLoadFromEnvironment(message, message_size)) {
    *title = "UI script failed";
    return false;
  }
  return true;
}

// The switch that plays this run without a player, else null.
const char* switch_playing_without_a_player() {
  const Qel1FrontendState& f = g_frontend;
  if (f.smoke_test_frames >= 1) return "QEL1_SMOKE_TEST_FRAMES";
  if (Qel1InputPlaybackActive(&f.pad_playback)) return "VEXARECOMP_INPUT_PLAY";
  if (Qel1InputPlaybackActive(&f.assist_playback)) return "QEL1_ASSIST_TEST_INPUT";
  if (Qel1UiScriptLoaded()) return "QEL1_UI_SCRIPT";
  return nullptr;
}

// The end of a run, and its exit status. A run whose game stopped (off-rails
// execution, an abandoned guest run) ends with kQel1ExitGameStopped: scripts
// and the player's shell must not take it for a good run, and no final state
// is written. Else a run whose game's latest saving is not on disk (the
// latest write of its save RAM failed) ends with kQel1ExitSavesNotWritten,
// after the player is told once more: the lost saving outweighs a final
// state that could not be written either. Else a final state that
// QEL1_SAVESTATE_OUTPUT names and that could not be written ends it with
// kQel1ExitStateNotWritten (not with 0 and a line alone: the script that
// asked for the state must be able to tell that there is none), unless the
// run, one without a player, was cut short at a frame the WRAM dump could
// not take: that ends it with kQel1ExitWramDumpCutShort (the run did not
// do what it was started for; the state's own line tells about the state).
// The rest end with kQel1ExitOk.
int shut_down_run(Qel1PacingCycle* cycle) {
  // A stopped game may have left anything in its save RAM: only what had
  // settled before (already on disk) is kept.
  if (!g_frontend.game_stopped && !Qel1SaveRamFlush()) {
    fprintf(stderr, "warning: the game's save RAM could not be written\n");
  }
  const bool saves_written = !Qel1SaveRamLastWriteFailed();
  // Nothing more is written to the save folder: another copy may use it.
  Qel1ReleaseSaveFolder();
  if (!saves_written) {
    const std::string text = Qel1SaveRamLossText();
    show_fatal_error(kRuntimeTitle, text.c_str(),
                     g_frontend.game_stopped ? kQel1ExitGameStopped : kQel1ExitSavesNotWritten, g_frontend.window);
  } else if (const std::string warning = Qel1SaveRamWarningText(); !warning.empty()) {
    // The saves are on the disk; the box tells what keeps their previous
    // version from being kept.
    platform_set_message_box_exit_status(g_frontend.game_stopped         ? kQel1ExitGameStopped
                                         : g_frontend.wram_dump_cut_short ? kQel1ExitWramDumpCutShort
                                                                          : kQel1ExitOk);
    platform_show_message_box(PlatformMessageLevel::kWarning, kRuntimeTitle, warning.c_str(), g_frontend.window);
  }
  // The final state of a stopped game would start the next run in the
  // failed state: it is not written.
  bool state_written = true;
  if (const char* path = Qel1EnvNonEmpty("QEL1_SAVESTATE_OUTPUT")) {
    if (g_frontend.game_stopped) {
      fprintf(stderr, "warning: %s not written: the game stopped\n", path);
    } else if (RtlSaveSnapshot(path) != 1) {
      // The writer's line gives the path and the reason.
      fprintf(stderr, "final snapshot failed: %s\n", path);
      state_written = false;
    }
  }
  Qel1PacingFinish(cycle);
  if (g_frontend.game_stopped) return kQel1ExitGameStopped;
  if (!saves_written) return kQel1ExitSavesNotWritten;
  if (g_frontend.wram_dump_cut_short) return kQel1ExitWramDumpCutShort;
  return state_written ? kQel1ExitOk : kQel1ExitStateNotWritten;
}

}  // namespace

bool Qel1VideoDriverShowsOrWasAskedFor(const char* driver, const char* asked) {
  if (driver == nullptr) return true;
  if (strcmp(driver, "offscreen") != 0 && strcmp(driver, "dummy") != 0) return true;
  // SDL_VIDEODRIVER may name several drivers, separated by commas.
  for (const char* p = asked; p != nullptr && *p != '\0';) {
    const char* comma = strchr(p, ',');
    const size_t length = comma != nullptr ? static_cast<size_t>(comma - p) : strlen(p);
    if (length == strlen(driver) && strncasecmp(p, driver, length) == 0) return true;
    p = comma != nullptr ? comma + 1 : nullptr;
  }
  return false;
}

std::string Qel1NoDisplayText(const char* display, const char* wayland_display) {
  const bool x11 = display != nullptr && display[0] != '\0';
  const bool wayland = wayland_display != nullptr && wayland_display[0] != '\0';
  std::string what;
  if (!x11 && !wayland) {
    what = "No display was found (neither DISPLAY nor WAYLAND_DISPLAY names one)";
  } else if (x11 && wayland) {
    what = std::string("The displays that DISPLAY (\"") + display + "\") and WAYLAND_DISPLAY (\"" + wayland_display +
           "\") name could not be opened";
  } else {
    what = std::string("The display that ") + (x11 ? "DISPLAY" : "WAYLAND_DISPLAY") + " names (\"" +
           (x11 ? display : wayland_display) + "\") could not be opened";
  }
  return what + ", so the game window cannot be shown. Start QEL1Recomp in a desktop session, or set "
                "SDL_VIDEODRIVER=dummy for a run without a window.";
}

std::string Qel1ResolveRomPath(const char* path) {
  if (path == nullptr) return std::string();
  char* resolved = realpath(path, nullptr);
  if (resolved == nullptr) {
    // Messages name the path absolute all the same.
    if (path[0] == '/' || path[0] == '\0') return std::string(path);
    char* here = getcwd(nullptr, 0);
    if (here == nullptr) return std::string(path);
    const std::string absolute = std::string(here) + "/" + path;
    free(here);
    return absolute;
  }
  std::string result(resolved);
  free(resolved);
  return result;
}

bool Qel1PathSwitchValueIsAFlag(const char* name, const char* value) {
  // "0" switches these off and "1" picks their default (QEL1_WS_TRACE: a
  // file in the user directory; QEL1_INVARIANT_MONITOR: counting only).
  const bool either = strcmp(name, "QEL1_WS_TRACE") == 0 || strcmp(name, "QEL1_INVARIANT_MONITOR") == 0;
  return either && (strcmp(value, "0") == 0 || strcmp(value, "1") == 0);
}

void Qel1ResolvePathSwitches() {
  // Without HOME the account's home folder is the one the user database
  // names, as the system's own libraries take it: SDL's preference folder
  // and the default user directory are found from HOME.
  if (const char* home = getenv("HOME"); home == nullptr || home[0] == '\0') {
    s_home_from_user_database = platform_account_home_dir();
    if (!s_home_from_user_database.empty()) setenv("HOME", s_home_from_user_database.c_str(), 1);
  }
  char* here = getcwd(nullptr, 0);
  if (here == nullptr) return;
  // SDL's preference folder and the default user directory are found from
  // HOME: a relative one would name other folders after the move.
  if (const char* home = getenv("HOME"); home != nullptr && home[0] != '\0' && home[0] != '/') {
    setenv("HOME", (std::string(here) + "/" + home).c_str(), 1);
  }
  for (const char* name : kQel1PathSwitches) {
    const char* value = getenv(name);
    if (value == nullptr || value[0] == '\0' || value[0] == '/') continue;
    if (Qel1PathSwitchValueIsAFlag(name, value)) continue;
    const std::string absolute = std::string(here) + "/" + value;
    setenv(name, absolute.c_str(), 1);
  }
  free(here);
}

int Qel1PruneTier2Captures(const char* directory, int keep) {
  struct Capture {
    std::string stem;
    std::filesystem::file_time_type newest;
    std::vector<std::filesystem::path> files;
  };
  std::vector<Capture> captures;
  std::error_code failure;
  for (const auto& entry : std::filesystem::directory_iterator(directory, failure)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("tier2_", 0) != 0 || !entry.is_regular_file(failure)) continue;
    std::string stem;
    if (name.size() > 6 && name.compare(name.size() - 6, 6, ".jsonl") == 0) {
      stem = name.substr(0, name.size() - 6);
    } else if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0) {
      stem = name.substr(0, name.size() - 5);
    } else {
      continue;
    }
    const auto time = entry.last_write_time(failure);
    auto it = std::find_if(captures.begin(), captures.end(), [&](const Capture& c) { return c.stem == stem; });
    if (it == captures.end()) {
      captures.push_back({stem, time, {entry.path()}});
    } else {
      it->files.push_back(entry.path());
      it->newest = std::max(it->newest, time);
    }
  }
  if (keep < 0) keep = 0;
  if (captures.size() <= static_cast<size_t>(keep)) return 0;
  std::sort(captures.begin(), captures.end(), [](const Capture& a, const Capture& b) {
    return a.newest != b.newest ? a.newest > b.newest : a.stem > b.stem;
  });
  int removed = 0;
  for (size_t i = static_cast<size_t>(keep); i < captures.size(); ++i) {
    for (const auto& file : captures[i].files) removed += std::filesystem::remove(file, failure) ? 1 : 0;
  }
  return removed;
}

std::string Qel1StateSlotFolderOf(const std::string& directory) {
  // The variant's mod is another game: its quick saves stay beside its own
  // save file, apart from the main program's.
  if (!Qel1TassaIsVariant()) return directory;
  return directory + (directory.empty() || directory.back() != '/' ? "/" : "") + kQel1VariantSaveRamRoot;
}

std::string Qel1UseUserDirectory() { return Qel1UseUserDirectory(nullptr); }

std::string Qel1UseUserDirectory(std::string* refusal) {
  s_user_directory_notice.clear();
  const std::string directory = platform_user_data_dir(kPlatformPrefsOrganisation, kPlatformPrefsApplication);
  const char* configured = Qel1EnvNonEmpty(kPlatformUserDirEnv);
  std::string in_use;
  std::string why_not = directory.empty() ? missing_user_directory_reason() : std::string();
  if (!directory.empty()) {
    // Folders above a configured directory are made as well.
    std::error_code made;
    std::filesystem::create_directories(directory, made);
    if (chdir(directory.c_str()) == 0) {
      if (char* here = getcwd(nullptr, 0)) {
        in_use = here;
        free(here);
      }
    } else if (refusal != nullptr && configured != nullptr && directory == configured) {
      // The player's own folder: saves that quietly went elsewhere would be
      // missed at the next start.
      const int error = errno;
      *refusal = "The folder for saves and quick saves cannot be used:\n\n" + directory + "\n\n" +
                 Qel1WrapText("QEL1_USER_DIR names " + directory + ", but " +
                                  unusable_folder_reason(directory, made, error) +
                                  ". Set QEL1_USER_DIR to a folder (a missing one is created), or unset it to use "
                                  "the default folder.",
                              kQel1RefusalTextWidth);
      return std::string();
    } else {
      why_not = "could not use app data directory: " + directory;
    }
  }
  if (in_use.empty()) {
    // Saves and slots stay in the folder in use; diagnostics are not left
    // there unless a switch asks for them. The player hears where the saves
    // are: the next start from another folder would not find them.
    Tier2SetDefaultOutputEnabled(false);
    if (char* here = getcwd(nullptr, 0)) {
      Qel1SetStateSlotDirectory(Qel1StateSlotFolderOf(here).c_str());
      s_user_directory_notice = why_not + "; the saves are kept in " + here + "/" +
                                (Qel1TassaIsVariant() ? kQel1VariantSaveRamRoot : kQel1SaveRamRoot);
      free(here);
    } else {
      s_user_directory_notice = why_not;
    }
    fprintf(stderr, "warning: %s\n", s_user_directory_notice.c_str());
    return std::string();
  }
  Qel1SetStateSlotDirectory(Qel1StateSlotFolderOf(in_use).c_str());
  make_directory("build");
  make_directory("build/tier2");
  if (getenv("VEXARECOMP_TIER2_DIR") == nullptr && getenv("VEXARECOMP_TIER2_MANIFEST") == nullptr) {
    const std::string tier2 = in_use + "/build/tier2";
    setenv("VEXARECOMP_TIER2_DIR", tier2.c_str(), 0);
    // One new capture per run: the oldest go, so that the folder stays small.
    Qel1PruneTier2Captures(tier2.c_str(), kQel1Tier2KeptCaptures - 1);
  }
  return in_use;
}

const std::string& Qel1UserDirectoryNotice() { return s_user_directory_notice; }

int Qel1ApplyAspectFromEnvironment(int saved_aspect) {
  const char* aspect = getenv("QEL1_ASPECT");
  int named = -1;
  for (int i = 0; i < 3; ++i) {
    if (aspect != nullptr && strcmp(aspect, kQel1AspectNames[i]) == 0) named = i;
  }
  const char* widescreen = getenv("QEL1_WIDESCREEN");
  const char* instead = "the saved aspect";
  if (named >= 0) {
    Qel1VideoSetAspect(named);
  } else if (widescreen != nullptr) {
    Qel1VideoSetWidescreen(widescreen[0] != '0' ? 1 : 0);
    instead = "from QEL1_WIDESCREEN";
  } else {
    Qel1VideoSetAspect(saved_aspect);
  }
  if (Qel1TassaIsVariant()) {
    Qel1VideoSetAspect(kQel1Aspect4x3);
    instead = "the Tassa program's own";
  }
  const int in_effect = Qel1VideoGetAspect();
  if (named < 0 && aspect != nullptr && aspect[0] != '\0') {
    fprintf(stderr, "warning: QEL1_ASPECT is \"%s\", not 4:3, 16:10 or 16:9: %s is used (%s)\n", aspect,
            kQel1AspectNames[in_effect >= 0 && in_effect <= 2 ? in_effect : 0], instead);
  }
  return in_effect;
}

void Qel1ApplyEdgePolicyFromEnvironment(uint32_t saved_policy) {
  Qel1VideoSetEdgePolicy(saved_policy);
  const char* text = Qel1EnvNonEmpty("QEL1_WIDESCREEN_EDGE");
  uint32_t edge = 0;
  if (Qel1ParseEdgePolicy(text, &edge)) {
    Qel1VideoSetEdgePolicy(edge);
  } else if (text != nullptr) {
    fprintf(stderr,
            "warning: QEL1_WIDESCREEN_EDGE is \"%s\", not reflect, bars, shift or glide (or 0 to 3): the saved "
            "policy, %s, is used\n",
            text, kQel1EdgePolicyNames[Qel1VideoGetEdgePolicy() & 3]);
  }
}

bool Qel1ReadSmokeTestFrames(int64_t* frames, char* message, size_t message_size) {
  const char* text = Qel1EnvNonEmpty("QEL1_SMOKE_TEST_FRAMES");
  if (text == nullptr) return true;
  int64_t count = 0;
  if (Qel1ParseInt64(text, &count) && count >= 1) {
    *frames = count;
    return true;
  }
  // A count that was ignored would leave a run that is to end by itself
  // running for ever.
  snprintf(message, message_size,
           "QEL1_SMOKE_TEST_FRAMES is \"%.200s\", not a whole number from 1 up: set it to the number of frames "
           "after which the run ends, or unset it.",
           text);
  return false;
}

bool Qel1ParseEdgePolicy(const char* text, uint32_t* out) {
  struct Name {
    const char* name;
    uint32_t policy;
  };
  static const Name kNames[] = {{"reflect", 0}, {"mirror", 0}, {"0", 0}, {"bars", 1}, {"clamp", 1}, {"1", 1},
                                {"shift", 2},   {"bias", 2},   {"2", 2}, {"glide", 3}, {"3", 3}};
  if (text == nullptr || out == nullptr) return false;
  for (const Name& n : kNames) {
    if (strcmp(text, n.name) == 0) {
      *out = n.policy;
      return true;
    }
  }
  return false;
}

bool Qel1RunStartupRoute(const char* path, char* message, size_t message_size) {
  static const Qel1StartupScript kScripts = {Qel1ScriptLoad, Qel1ScriptFinished, Qel1ScriptNextInput, Qel1ScriptError,
                                             Qel1ScriptFree};
  return Qel1RunStartupRouteWith(kScripts, path, message, message_size);
}

bool Qel1RunStartupRouteWith(const Qel1StartupScript& script, const char* path, char* message, size_t message_size) {
  // The script's own errors name the file (and the line).
  if (!script.load(path, nullptr, 0)) {
    snprintf(message, message_size, "%s: %s", path, script.error());
    script.free();
    return false;
  }
  long frames = 0;
  while (!script.finished()) {
    Qel1ScriptRequest request{};
    bool error = false;
    const uint32_t word = script.next_input(g_ram, &request, &error);
    if (error) {
      snprintf(message, message_size, "%s: %s", path, script.error());
      script.free();
      return false;
    }
    if (request.checkpoint != nullptr || request.save_state_path != nullptr || request.load_state_path != nullptr) {
      snprintf(message, message_size, "%s: startup routes may contain only input and wait operations", path);
      script.free();
      return false;
    }
    if (!request.input_step) continue;
    if (frames >= kStartupRouteFrameLimit) {
      snprintf(message, message_size, "%s: startup route exceeded its %ld-frame safety limit", path,
               kStartupRouteFrameLimit);
      script.free();
      return false;
    }
    RtlRunFrame(word);
    ++frames;
    if (g_fail || Qel1LastLleResult() == 0) {
      snprintf(message, message_size, "%s: startup route stopped at frame %ld (resume=$%06x)", path, frames,
               Qel1ResumePc());
      script.free();
      return false;
    }
  }
  script.free();
  fprintf(stderr, "startup: completed %s in %ld frames\n", path, frames);
  return true;
}

void Cleanup() {
  Qel1FrontendState& f = g_frontend;
  char message[256] = "";
  if (!Qel1WramDumpClose(&f.wram_dump, message, sizeof(message))) fprintf(stderr, "wram_dump: %s\n", message);
  Qel1DebugDumpClose();
  Qel1InputRecordClose();
  Qel1FlightRecorderClose();
  Qel1WsTraceClose();
  Qel1BlankScanClose();
  Qel1InvariantMonitorClose();
  Qel1InputPlaybackFree(&f.pad_playback);
  Qel1InputPlaybackFree(&f.assist_playback);
  Qel1DiagOutputClose(&f.assist_log);
  Qel1HdCloseTraces();
  RtlCloseDiagnosticFiles();

  ClearRewind();
  // The display link and the presenter stop before the haptics worker is
  // joined and before the controllers it uses are closed.
  ShutdownDisplayLink();
  HapticWorkerStop();
  Qel1CloseControllers();
  Qel1Msu1Close(f.msu1_pack);
  f.msu1_pack = nullptr;

  Qel1CloseAudio();
  Qel1SdlPresentationDestroy(&f.sdl);
  if (f.sdl.renderer != nullptr) SDL_DestroyRenderer(f.sdl.renderer);
  f.sdl.renderer = nullptr;
  if (f.window != nullptr) SDL_DestroyWindow(f.window);
  f.window = nullptr;

  free(f.rom);
  f.rom = nullptr;
  SDL_Quit();
}

int Qel1HostMain(int argc, char** argv) {
  Qel1FrontendState& f = g_frontend;

  // 1-2. Platform and SDL. Relative paths in the switches name files in the
  // folder the program was started in, also after the move into the user
  // directory.
  Qel1ResolvePathSwitches();
  take_hang_up_as_termination();
  // The player's folder, before an edition derives this program's own from
  // it: the other program is started with it.
  Qel1TassaKeepPlayerUserDir();
  use_utf8_character_type();
  // A smoke-test count that is none refuses the run before anything is made
  // or taken (an edition's folder, the user directory, its captures, the
  // lock): ignored, it would leave a run that is to end by itself running
  // for ever.
  char message[1024] = "";
  if (!Qel1ReadSmokeTestFrames(&f.smoke_test_frames, message, sizeof(message))) {
    show_fatal_error(kRuntimeTitle, message, kQel1ExitSetupFailed);
    return kQel1ExitSetupFailed;
  }
  Qel1MacConfigureLumiro();
  // The mod's code starts VRAM transfers with a byte count of 0 that must move
  // nothing (on the console such a transfer would move 65,536 bytes).
  if (Qel1TassaIsVariant()) dma_set_zero_size_vram_noop(1);
  SDL_SetMainReady();
  platform_set_thread_qos(PlatformQosClass::kUserInteractive, 0);
  SDL_SetHint("SDL_VIDEO_MAC_FULLSCREEN_SPACES", "0");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO | SDL_INIT_GAMECONTROLLER) != 0) {
    fprintf(stderr, "SDL initialization failed: %s\n", SDL_GetError());
    return kQel1ExitSdlFailed;
  }
  if (!Qel1VideoDriverShowsOrWasAskedFor(SDL_GetCurrentVideoDriver(), getenv("SDL_VIDEODRIVER"))) {
    show_fatal_error(kRuntimeTitle, Qel1NoDisplayText(getenv("DISPLAY"), getenv("WAYLAND_DISPLAY")).c_str(),
                     kQel1ExitSdlFailed);
    SDL_Quit();
    return kQel1ExitSdlFailed;
  }

  // 3. The ROM path: the first argument, QEL1_ROM, or the player's choice.
  const char* given = argc >= 2 ? argv[1] : getenv("QEL1_ROM");
  char* chosen = nullptr;
  if (given == nullptr || given[0] == '\0') {
    // A cancelled choice is the player's own end of the run; without a
    // chooser that works there is no image, which the player has been told.
    bool cancelled = false;
    chosen = Qel1MacChooseRom(&cancelled);
    if (chosen == nullptr) {
      SDL_Quit();
      return cancelled ? kQel1ExitOk : kQel1ExitRomRefused;
    }
    given = chosen;
  }
  const std::string rom_path = Qel1ResolveRomPath(given);
  free(chosen);
  if (rom_path.empty()) {
    SDL_Quit();
    return kQel1ExitOk;
  }

  // 4. Hand-off to the variant program when that is the saved choice.
  Qel1TassaSetRomPath(rom_path.c_str());
  message[0] = '\0';
  if (Qel1TassaHandoffCheck(0, nullptr, kQel1TassaVariantName, message, sizeof(message)) != 0) {
    SDL_Quit();
    return kQel1ExitOk;
  }
  if (message[0] != '\0') fprintf(stderr, "tassa mod: %s\n", message);

  // 5. The verified image.
  char reason[192] = "";
  Qel1RomRefusal refusal = Qel1RomRefusal::kNone;
  // The variant plays the mod image that it builds from the player's image.
  f.rom = Qel1TassaIsVariant() ? Qel1TassaLoadRom(rom_path.c_str(), &f.rom_size, reason, sizeof(reason))
                               : Qel1ReadVerifiedRom(rom_path.c_str(), &f.rom_size, reason, sizeof(reason), &refusal);
  if (f.rom == nullptr) {
    if (Qel1TassaIsVariant()) {
      // The player must not be left with a stored choice that always leads
      // here: back to the main program, which starts in this one's place when
      // it handed over.
      // The message names the main program's image whole.
      std::string back(kQel1TassaHandBackMessageSize, '\0');
      Qel1TassaHandBack(kQel1TassaMainName, back.data(), back.size());
      back.resize(strlen(back.c_str()));
      const std::string text = std::string(reason) + "\n\n" + rom_path + "\n\n" +
                               Qel1WrapText("The Tassa program cannot play this image. " + back, kQel1RefusalTextWidth);
      show_fatal_error("Unsupported QEL1 ROM", text.c_str(), kQel1ExitRomRefused);
    } else {
      report_refused_rom(reason, rom_path.c_str(), refusal);
    }
    return early_exit(kQel1ExitRomRefused);
  }
  if (!Qel1TassaIsVariant()) {
    uint8_t digest[32];
    sha256_compute(f.rom, f.rom_size, digest);
    f.rom_pinned = memcmp(digest, Qel1SupportedRomSha256(), sizeof(digest)) != 0;
  }

  // 6-10. Music pack, user directory, settings, aspect and level edge.
  f.msu1_pack = Qel1Msu1OpenForStartup(f.rom, f.rom_size);
  std::string unusable;
  Qel1UseUserDirectory(&unusable);
  if (!unusable.empty()) {
    show_fatal_error(kRuntimeTitle, unusable.c_str(), kQel1ExitSetupFailed);
    return early_exit(kQel1ExitSetupFailed);
  }
  if (!lock_save_folder()) return early_exit(kQel1ExitFolderInUse);
  Qel1MacSetPreferencesFailureReporter(Qel1ReportPreferencesWrite);
  Qel1MacLoadGraphics(&f.graphics);
  Qel1HdMetalSetPolish(f.graphics.hd_polish);
  Qel1HdMetalSetFinish(f.graphics.hd_finish);
  Qel1DesktopColorFilterInit(&f.color_filter, static_cast<uint32_t>(f.graphics.screen));
  f.graphics.aspect = Qel1ApplyAspectFromEnvironment(f.graphics.aspect);
  Qel1ApplyEdgePolicyFromEnvironment(static_cast<uint32_t>(Qel1MacSavedWidescreenEdge()));

  // 11. The emulated console.
  Qel1VideoSetRom(f.rom, f.rom_size);
  RtlRegisterGame(Qel1GameInfo());
  if (VexaInit(f.rom, static_cast<uint32_t>(f.rom_size)) == nullptr) {
    show_fatal_error(kRuntimeTitle, "The runtime rejected the verified ROM.", kQel1ExitRuntimeRefused);
    return early_exit(kQel1ExitRuntimeRefused);
  }

  // The game's own saves, before a start state replaces them; their write
  // failures are shown as a quick-save failure is.
  Qel1SaveRamStart();
  Qel1SaveRamSetReporter(Qel1ReportSaveRamWrite);
  Qel1SaveRamSetWarningReporter(Qel1ReportSaveRamWarning);

  // 12-13. Start state and start-up route.
  message[0] = '\0';
  if (!load_start_state(message, sizeof(message))) {
    show_fatal_error(kRuntimeTitle, message, kQel1ExitSetupFailed);
    return early_exit(kQel1ExitSetupFailed);
  }
  Qel1SaveRamAdoptLoaded();
  if (const char* script = Qel1EnvNonEmpty("QEL1_STARTUP_SCRIPT")) {
    message[0] = '\0';
    if (!Qel1RunStartupRoute(script, message, sizeof(message))) {
      show_fatal_error("QEL1Recomp Playtest", message, kQel1ExitRouteFailed);
      return early_exit(kQel1ExitRouteFailed);
    }
  }

  // 14-17. Pause, scaling, haptics, music, drawing target.
  f.paused = Qel1EnvFlagSet("QEL1_START_PAUSED") ? 1 : 0;
  f.fullscreen_scaling = Qel1MacSavedFullscreenScaling();
  Qel1StartHaptics();
  Qel1Msu1Reset(f.msu1_pack);
  ObserveMsu1MusicState(f.msu1_pack, g_ram, f.status, sizeof(f.status));
  f.frame_width = Qel1VideoWidth();
  Qel1BeginDrawing(g_frame_pixels, static_cast<uint32_t>(f.frame_width) * 4);
  if (f.paused) Qel1DrawPpuFrame();  // the first present shows the start state

  // 18-19. Window, controls, menus, audio, controllers.
  if (!InitVideo()) {
    show_fatal_error(kRuntimeTitle, SDL_GetError(), kQel1ExitSdlFailed, f.window);
    return cleanup_exit(kQel1ExitSdlFailed);
  }
  Qel1MacLoadControls(&g_host_input.controls);
  Qel1MacInstallMenu();
  InitAudio();
  OpenFirstController();

  // 20-21. Diagnostics and the assist test.
  const char* title = "";
  message[0] = '\0';
  if (!set_up_diagnostics(&title, message, sizeof(message))) {
    show_fatal_error(title, message, kQel1ExitSetupFailed, f.window);
    return cleanup_exit(kQel1ExitSetupFailed);
  }
  f.unattended_by = switch_playing_without_a_player();

  // 22-24. Status, full screen, presenter, first present, pacing.
  set_startup_status();
  // A damaged save file, and saves kept in the start folder (a start from
  // another folder would not find them), are the player's news, not only
  // the terminal's.
  const std::string elsewhere = Qel1UserDirectoryNotice();
  const std::string damaged = Qel1SaveRamStartMessage();
  if (!elsewhere.empty() || !damaged.empty()) {
    Qel1SetStatus("%s", (damaged.empty() ? elsewhere : damaged).c_str());
    Qel1ShowNotice(elsewhere.empty() || damaged.empty() ? elsewhere + damaged : elsewhere + "\n" + damaged);
  }
  if (Qel1EnvFlagSet("QEL1_START_FULLSCREEN") || f.graphics.fullscreen != 0) SetFullscreen(1);
  UpdateTitle();
  InitDisplayLink(f.window, f.sdl.renderer, f.fullscreen_scaling, f.fullscreen != 0);
  Qel1SetPresentOverlay(nullptr);  // the notices' layer, with either way of presenting
  ApplyPresentationGeometry();
  Present();
  Qel1PacingCycle cycle{};
  Qel1PacingCycleInit(&cycle);

  // 25. The host loop, then shut-down.
  RunHostLoop(&cycle);
  const int status = shut_down_run(&cycle);
  Cleanup();
  return status;
}
