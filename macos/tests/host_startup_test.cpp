// Start-up's own decisions: the ROM path's resolution, the user directory,
// the aspect and level edge from the environment.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/qel1_game.h"
#include "host/ws_view.h"
#include "macos/frontend_reset.h"
#include "macos/diagnostics.h"
#include "macos/host_main.h"
#include "testsupport/guest_image.h"
#include "macos/rewind.h"
#include "platform/paths.h"
#include "runtime/rtl.h"
#include "runtime/vexa.h"
#include "testsupport/reset_hooks.h"
#include "testsupport/test_env.h"

namespace {

static qel_test::ResetHookRegistrar s_reset(&frontend_reset_process_state_for_tests);
static qel_test::ResetHookRegistrar s_host_reset(&qel1_host_reset_process_state_for_tests);

class HostStartup : public testing::Test {
 protected:
  void SetUp() override {
    qel_test::reset_runtime();
    for (const char* name : {"QEL1_ASPECT", "QEL1_WIDESCREEN", "QEL1_USER_DIR", "VEXARECOMP_TIER2_DIR",
                             "VEXARECOMP_TIER2_MANIFEST"}) {
      unsetenv(name);
    }
    char* cwd = getcwd(nullptr, 0);
    cwd_ = cwd;
    free(cwd);
  }
  void TearDown() override { ASSERT_EQ(chdir(cwd_.c_str()), 0); }

  std::string cwd_;
  qel_test::TempDir dir_;
};

bool is_directory(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST_F(HostStartup, RomPathsAreResolvedWithoutALengthLimit) {
  qel_test::write_text(dir_.file("game.vxa"), "x");
  ASSERT_EQ(symlink(dir_.file("game.vxa").c_str(), dir_.file("link.vxa").c_str()), 0);
  char* real_dir = realpath(dir_.path().c_str(), nullptr);
  const std::string base = real_dir;
  free(real_dir);
  EXPECT_EQ(Qel1ResolveRomPath(dir_.file("link.vxa").c_str()), base + "/game.vxa");
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  EXPECT_EQ(Qel1ResolveRomPath("game.vxa"), base + "/game.vxa");
  // A path that cannot be resolved is only made absolute, however long.
  const std::string missing = "missing/" + std::string(3000, 'm') + ".vxa";
  EXPECT_EQ(Qel1ResolveRomPath(missing.c_str()), base + "/" + missing);
  EXPECT_EQ(Qel1ResolveRomPath(("/" + missing).c_str()), "/" + missing);

  // Longer than the 1,024 bytes of a fixed buffer: resolved whole.
  std::string deep = base;
  while (deep.size() < 1500) {
    deep += "/" + std::string(200, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  }
  qel_test::write_text(deep + "/game.vxa", "x");
  const std::string resolved = Qel1ResolveRomPath((deep + "/./game.vxa").c_str());
  EXPECT_EQ(resolved, deep + "/game.vxa");
  EXPECT_GT(resolved.size(), 1500u);
}

std::string real(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  const std::string result = resolved != nullptr ? resolved : "";
  free(resolved);
  return result;
}

std::string current_directory() {
  char* cwd = getcwd(nullptr, 0);
  const std::string result = cwd != nullptr ? cwd : "";
  free(cwd);
  return result;
}

std::string slot_path() {
  char path[4096];
  return Qel1StateSlotUserPath(0, path, sizeof(path)) ? path : "";
}

TEST_F(HostStartup, UserDirectoryBecomesTheCurrentDirectory) {
  // The folders above a configured directory are made as well.
  const std::string user = dir_.file("no/such/parent/user");
  setenv("QEL1_USER_DIR", user.c_str(), 1);
  const std::string in_use = Qel1UseUserDirectory();
  EXPECT_EQ(in_use, real(user));
  EXPECT_TRUE(is_directory(user + "/build/tier2"));
  EXPECT_EQ(current_directory(), real(user));
  // The tier-2 files go to the user directory whatever the current directory
  // later is; the quick-save slots are there too.
  ASSERT_NE(getenv("VEXARECOMP_TIER2_DIR"), nullptr);
  EXPECT_EQ(std::string(getenv("VEXARECOMP_TIER2_DIR")), real(user) + "/build/tier2");
  EXPECT_EQ(slot_path(), real(user) + "/quicksave.state");

  // A configured tier-2 location is left alone.
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  unsetenv("VEXARECOMP_TIER2_DIR");
  setenv("VEXARECOMP_TIER2_MANIFEST", "manifest.json", 1);
  EXPECT_EQ(Qel1UseUserDirectory(), real(user));
  EXPECT_EQ(getenv("VEXARECOMP_TIER2_DIR"), nullptr);
  unsetenv("VEXARECOMP_TIER2_MANIFEST");
}

// A default directory that cannot be made (a file is in the way) is a
// warning: the program stays in the current directory, keeps its slots there
// and leaves no folders of its own behind.
TEST_F(HostStartup, AnUnusableDefaultUserDirectoryLeavesEverythingInTheCurrentOne) {
  qel_test::write_text(dir_.file("file"), "x");
  ASSERT_EQ(mkdir(dir_.file("start").c_str(), 0755), 0);
  ASSERT_EQ(chdir(dir_.file("start").c_str()), 0);
  platform_set_user_data_dir_override(dir_.file("file/user").c_str());
  testing::internal::CaptureStderr();
  std::string refusal;
  EXPECT_EQ(Qel1UseUserDirectory(&refusal), "");
  const std::string told = "could not use app data directory: " + dir_.file("file/user") +
                           "; the saves are kept in " + real(dir_.file("start")) + "/saves";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "warning: " + told + "\n");
  EXPECT_EQ(Qel1UserDirectoryNotice(), told);
  platform_set_user_data_dir_override(nullptr);
  EXPECT_EQ(refusal, "");
  EXPECT_EQ(current_directory(), real(dir_.file("start")));
  EXPECT_FALSE(is_directory(dir_.file("start/build")));
  EXPECT_EQ(getenv("VEXARECOMP_TIER2_DIR"), nullptr);
  EXPECT_EQ(slot_path(), real(dir_.file("start")) + "/quicksave.state");
}

// Without a usable home folder (and with neither QEL1_USER_DIR nor
// XDG_DATA_HOME set) the saves stay in the folder the program was started
// from, and the player hears why and which folder keeps them, in a line and
// (the start shows it) the banner. Nothing is made where HOME points.
TEST_F(HostStartup, WithoutAHomeFolderThePlayerHearsWhereTheSavesAre) {
  const char* old_home = getenv("HOME");
  const std::string saved_home = old_home != nullptr ? old_home : "";
  unsetenv("XDG_DATA_HOME");
  qel_test::write_text(dir_.file("file"), "x");
  ASSERT_EQ(mkdir(dir_.file("start").c_str(), 0755), 0);
  const struct {
    const char* name;
    const char* home;  // null: unset; "@" stands for the test's folder
    const char* data_home;  // XDG_DATA_HOME (null: unset)
    std::string why;
  } cases[] = {
      {"HOME names a folder that does not exist", "@/gone", nullptr,
       "HOME names " + dir_.file("gone") + ", which does not exist"},
      {"HOME names a file", "@/file", nullptr, "HOME names " + dir_.file("file") + ", which is not a folder"},
      {"no HOME and no home in the user database", nullptr, nullptr,
       "HOME is not set, and the user database names no home folder"},
      {"XDG_DATA_HOME below a file", "@", "@/file/data",
       "the folder for the game's data could not be made in XDG_DATA_HOME (" + dir_.file("file/data") + ")"},
  };
  const auto at = [&](std::string value) { return value.replace(0, 1, dir_.path()); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(chdir(dir_.file("start").c_str()), 0);
    if (c.home == nullptr) unsetenv("HOME"); else setenv("HOME", at(c.home).c_str(), 1);
    if (c.data_home == nullptr) unsetenv("XDG_DATA_HOME"); else setenv("XDG_DATA_HOME", at(c.data_home).c_str(), 1);
    std::string refusal;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Qel1UseUserDirectory(&refusal), "");
    const std::string told = c.why + "; the saves are kept in " + real(dir_.file("start")) + "/saves";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "warning: " + told + "\n");
    EXPECT_EQ(Qel1UserDirectoryNotice(), told);
    EXPECT_EQ(refusal, "");
    EXPECT_EQ(current_directory(), real(dir_.file("start")));
    EXPECT_EQ(qel_test::names_in(dir_.path()), (std::vector<std::string>{"file", "start"}));
  }
  // A user directory in use: nothing to tell.
  unsetenv("XDG_DATA_HOME");
  setenv("QEL1_USER_DIR", dir_.file("user").c_str(), 1);
  testing::internal::CaptureStderr();
  const std::string in_use = Qel1UseUserDirectory();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(in_use, real(dir_.file("user")));
  EXPECT_EQ(Qel1UserDirectoryNotice(), "");
  setenv("HOME", saved_home.c_str(), 1);
}

// Without HOME (unset or empty) the account's home folder is the one the user
// database names, as the system's libraries take it; a HOME that is set
// stays.
TEST_F(HostStartup, WithoutHomeTheUserDatabaseNamesTheHomeFolder) {
  const char* old_home = getenv("HOME");
  const std::string saved_home = old_home != nullptr ? old_home : "";
  const passwd* account = getpwuid(getuid());
  ASSERT_NE(account, nullptr);
  const std::string database_home = account->pw_dir;
  ASSERT_FALSE(database_home.empty());
  for (const char* home : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(home == nullptr ? "unset" : "empty");
    if (home == nullptr) unsetenv("HOME"); else setenv("HOME", home, 1);
    Qel1ResolvePathSwitches();
    ASSERT_NE(getenv("HOME"), nullptr);
    EXPECT_EQ(std::string(getenv("HOME")), database_home);
  }
  setenv("HOME", dir_.path().c_str(), 1);
  Qel1ResolvePathSwitches();
  EXPECT_EQ(std::string(getenv("HOME")), dir_.path());
  setenv("HOME", saved_home.c_str(), 1);
}

// A folder the player named in QEL1_USER_DIR that cannot be used is refused
// with the reason: saves that quietly went to the start folder would be
// missed at the next start. Nothing is made or entered.
TEST_F(HostStartup, AnUnusableUserDirectoryThePlayerNamedIsRefused) {
  qel_test::write_text(dir_.file("file"), "x");
  ASSERT_EQ(mkdir(dir_.file("start").c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir_.file("start").c_str(), 0755), 0);
  struct Case {
    std::string path;
    std::string why;
  };
  const Case cases[] = {
      {dir_.file("file"), "that is a file, not a folder"},
      {dir_.file("file/user"), "it cannot be created: " + dir_.file("file") + " is a file, not a folder"},
      {dir_.file("file/deeper/user"), "it cannot be created: " + dir_.file("file") + " is a file, not a folder"},
      {dir_.file(std::string(300, 'n')), "it cannot be created: file name too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_EQ(chdir(dir_.file("start").c_str()), 0);
    setenv("QEL1_USER_DIR", c.path.c_str(), 1);
    std::string refusal;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Qel1UseUserDirectory(&refusal), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(refusal.rfind("The folder for saves and quick saves cannot be used:\n\n" + c.path + "\n\n", 0), 0u)
        << refusal;
    const std::string flat = qel_test::unwrapped(refusal);  // the advice is wrapped
    EXPECT_NE(flat.find("QEL1_USER_DIR names " + c.path + ", but " + c.why + ". Set QEL1_USER_DIR"), std::string::npos)
        << refusal;
    EXPECT_EQ(current_directory(), real(dir_.file("start")));
    EXPECT_FALSE(is_directory(dir_.file("start/build")));
    EXPECT_EQ(getenv("VEXARECOMP_TIER2_DIR"), nullptr);
  }
}

// Without a reachable display the refusal says what is true of DISPLAY and
// WAYLAND_DISPLAY.
TEST(HostDisplayText, SaysWhichVariableNamesWhat) {
  const std::string tail = ", so the game window cannot be shown. Start QEL1Recomp in a desktop session, or set "
                           "SDL_VIDEODRIVER=dummy for a run without a window.";
  struct Case {
    const char* display;
    const char* wayland;
    std::string text;
  };
  const Case cases[] = {
      {nullptr, nullptr, "No display was found (neither DISPLAY nor WAYLAND_DISPLAY names one)"},
      {"", "", "No display was found (neither DISPLAY nor WAYLAND_DISPLAY names one)"},
      {":99", nullptr, "The display that DISPLAY names (\":99\") could not be opened"},
      {"", "wayland-1", "The display that WAYLAND_DISPLAY names (\"wayland-1\") could not be opened"},
      {":0", "wayland-0",
       "The displays that DISPLAY (\":0\") and WAYLAND_DISPLAY (\"wayland-0\") name could not be opened"},
  };
  for (const Case& c : cases) EXPECT_EQ(Qel1NoDisplayText(c.display, c.wayland), c.text + tail);
}

// Relative paths in the switches are taken from the folder the program was
// started in; absolute ones and unset ones stay as they are.
TEST_F(HostStartup, RelativePathSwitchesAreMadeAbsolute) {
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  const std::string here = current_directory();
  setenv("QEL1_UI_SCRIPT", "ui.txt", 1);
  setenv("QEL1_SAVESTATE_OUTPUT", "out/final.state", 1);
  setenv("QEL1_USER_DIR", "../user", 1);
  setenv("VEXARECOMP_INPUT_PLAY", "/abs/pads.txt", 1);
  setenv("QEL1_ASSIST_TEST_INPUT", "", 1);
  unsetenv("QEL1_SAVESTATE_INPUT");
  Qel1ResolvePathSwitches();
  EXPECT_EQ(std::string(getenv("QEL1_UI_SCRIPT")), here + "/ui.txt");
  EXPECT_EQ(std::string(getenv("QEL1_SAVESTATE_OUTPUT")), here + "/out/final.state");
  EXPECT_EQ(std::string(getenv("QEL1_USER_DIR")), here + "/../user");
  EXPECT_EQ(std::string(getenv("VEXARECOMP_INPUT_PLAY")), "/abs/pads.txt");
  EXPECT_EQ(std::string(getenv("QEL1_ASSIST_TEST_INPUT")), "");
  EXPECT_EQ(getenv("QEL1_SAVESTATE_INPUT"), nullptr);
  for (const char* name : {"QEL1_UI_SCRIPT", "QEL1_SAVESTATE_OUTPUT", "VEXARECOMP_INPUT_PLAY", "QEL1_ASSIST_TEST_INPUT"}) {
    unsetenv(name);
  }
}

// A video driver that shows a window will do; one that shows none
// (offscreen, dummy) only when the player asked for it by name (in any
// letter case, alone or in a list).
TEST(HostVideoDriver, OnlyADriverThatShowsOrOneAskedForWillDo) {
  struct Case {
    const char* driver;
    const char* asked;
    bool starts;
  } const cases[] = {
      {"x11", nullptr, true},          {"wayland", "", true},          {"offscreen", nullptr, false},
      {"offscreen", "", false},        {"dummy", "x11", false},        {"offscreen", "offscreen", true},
      {"dummy", "DUMMY", true},        {"offscreen", "x11,offscreen", true}, {"offscreen", "offscreenx", false},
      {nullptr, nullptr, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Qel1VideoDriverShowsOrWasAskedFor(c.driver, c.asked), c.starts)
        << (c.driver ? c.driver : "null") << " / " << (c.asked ? c.asked : "null");
  }
}

// The tier-2 folder keeps the newest captures (a manifest with its journal,
// or either alone) and nothing else is touched.
TEST_F(HostStartup, OldTier2CapturesArePruned) {
  const std::string dir = dir_.path();
  const auto base = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  for (int i = 0; i < 12; ++i) {
    const std::string stem = dir + "/tier2_qel1_run" + std::to_string(i);
    qel_test::write_text(stem + ".json", "{}");
    std::filesystem::last_write_time(stem + ".json", base + std::chrono::minutes(i));
    if (i % 3 != 0) {
      qel_test::write_text(stem + ".jsonl", "");
      std::filesystem::last_write_time(stem + ".jsonl", base + std::chrono::minutes(i));
    }
  }
  qel_test::write_text(dir + "/other.json", "{}");
  qel_test::write_text(dir + "/tier2_notes.txt", "");
  const int removed = Qel1PruneTier2Captures(dir.c_str(), 7);
  EXPECT_EQ(removed, 5 + 3);  // runs 0 to 4: five manifests and three journals
  for (int i = 0; i < 12; ++i) {
    const std::string stem = dir + "/tier2_qel1_run" + std::to_string(i);
    EXPECT_EQ(std::filesystem::exists(stem + ".json"), i >= 5) << i;
    if (i % 3 != 0) {
      EXPECT_EQ(std::filesystem::exists(stem + ".jsonl"), i >= 5) << i;
    }
  }
  EXPECT_TRUE(std::filesystem::exists(dir + "/other.json"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/tier2_notes.txt"));
  EXPECT_EQ(Qel1PruneTier2Captures(dir.c_str(), 7), 0);
  EXPECT_EQ(Qel1PruneTier2Captures(dir_.file("missing").c_str(), 0), 0);
}

void set_or_unset(const char* name, const char* value) {
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

// An aspect that names none of the three is not used: a line names it and
// the aspect that is, from QEL1_WIDESCREEN or else the saved one.
TEST_F(HostStartup, AspectFromTheEnvironmentThenTheSavedOne) {
  struct Case {
    const char* aspect;      // null: unset
    const char* widescreen;  // null: unset
    int saved;
    int expected;
    const char* told;  // the end of the line on standard error; null: none
  } const cases[] = {
      {"16:10", nullptr, 0, kQel1Aspect16x10, nullptr},
      {"4:3", "1", 2, kQel1Aspect4x3, nullptr},
      {"16:9", nullptr, 0, kQel1Aspect16x9, nullptr},
      // An unknown aspect falls through; an empty switch turns widescreen on.
      {"5:4", "", 0, kQel1Aspect16x9, "16:9 is used (from QEL1_WIDESCREEN)"},
      {"5:4", "0", 2, kQel1Aspect4x3, "4:3 is used (from QEL1_WIDESCREEN)"},
      {"7:1", nullptr, 1, kQel1Aspect16x10, "16:10 is used (the saved aspect)"},
      {"", nullptr, 2, kQel1Aspect16x9, nullptr},
      {nullptr, nullptr, 1, kQel1Aspect16x10, nullptr},
      {nullptr, nullptr, 0, kQel1Aspect4x3, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.aspect ? c.aspect : "-") + " / " + (c.widescreen ? c.widescreen : "-"));
    set_or_unset("QEL1_ASPECT", c.aspect);
    set_or_unset("QEL1_WIDESCREEN", c.widescreen);
    Qel1VideoSetAspect(c.expected == kQel1Aspect16x9 ? kQel1Aspect4x3 : kQel1Aspect16x9);  // something else first
    testing::internal::CaptureStderr();
    EXPECT_EQ(Qel1ApplyAspectFromEnvironment(c.saved), c.expected);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Qel1VideoGetAspect(), c.expected);
    EXPECT_EQ(err, c.told == nullptr ? std::string()
                                     : "warning: QEL1_ASPECT is \"" + std::string(c.aspect) +
                                           "\", not 4:3, 16:10 or 16:9: " + c.told + "\n");
  }
}

// A level edge that names no policy leaves the saved one, and a line names
// the value and that policy; an empty switch is no switch.
TEST_F(HostStartup, LevelEdgeFromTheEnvironmentElseTheSavedOne) {
  struct Case {
    const char* value;  // null: unset
    uint32_t saved;
    uint32_t expected;
    const char* told;  // the saved policy's name in the line; null: no line
  } const cases[] = {
      {"bars", kQel1EdgeGlide, kQel1EdgeBars, nullptr},  {"0", kQel1EdgeShift, kQel1EdgeReflect, nullptr},
      {"wobble", kQel1EdgeShift, kQel1EdgeShift, "shift"}, {"4", kQel1EdgeBars, kQel1EdgeBars, "bars"},
      {"", kQel1EdgeGlide, kQel1EdgeGlide, nullptr},     {nullptr, kQel1EdgeReflect, kQel1EdgeReflect, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "-");
    set_or_unset("QEL1_WIDESCREEN_EDGE", c.value);
    Qel1VideoSetEdgePolicy(c.saved == kQel1EdgeGlide ? kQel1EdgeReflect : kQel1EdgeGlide);  // something else first
    testing::internal::CaptureStderr();
    Qel1ApplyEdgePolicyFromEnvironment(c.saved);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Qel1VideoGetEdgePolicy(), c.expected);
    EXPECT_EQ(err, c.told == nullptr ? std::string()
                                     : "warning: QEL1_WIDESCREEN_EDGE is \"" + std::string(c.value) +
                                           "\", not reflect, bars, shift or glide (or 0 to 3): the saved policy, " +
                                           c.told + ", is used\n");
  }
  unsetenv("QEL1_WIDESCREEN_EDGE");
}

// The smoke test's count is a whole number from 1 up; anything else is
// refused with the reason (ignored, it would leave the run running for
// ever), and an unset or empty switch leaves the count as it was.
TEST_F(HostStartup, SmokeTestFramesAreAWholeNumberFromOne) {
  struct Case {
    const char* value;  // null: unset
    bool accepted;
    int64_t frames;
  } const cases[] = {
      {"30", true, 30},      {"1", true, 1},          {"+7", true, 7},     {nullptr, true, -1}, {"", true, -1},
      {"abc", false, -1},    {"0", false, -1},        {"-5", false, -1},   {"12x", false, -1},  {"1.5", false, -1},
      {"99999999999999999999", false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "-");
    set_or_unset("QEL1_SMOKE_TEST_FRAMES", c.value);
    int64_t frames = -1;
    char message[256] = "";
    EXPECT_EQ(Qel1ReadSmokeTestFrames(&frames, message, sizeof(message)), c.accepted);
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(std::string(message),
              c.accepted ? std::string()
                         : "QEL1_SMOKE_TEST_FRAMES is \"" + std::string(c.value) +
                               "\", not a whole number from 1 up: set it to the number of frames after which "
                               "the run ends, or unset it.");
  }
  unsetenv("QEL1_SMOKE_TEST_FRAMES");
}

TEST_F(HostStartup, LevelEdgeNamesAndDigits) {
  const struct {
    const char* text;
    uint32_t policy;
  } names[] = {{"reflect", 0}, {"mirror", 0}, {"0", 0}, {"bars", 1}, {"clamp", 1}, {"1", 1},
               {"shift", 2},   {"bias", 2},   {"2", 2}, {"glide", 3}, {"3", 3}};
  for (const auto& n : names) {
    uint32_t policy = 99;
    EXPECT_TRUE(Qel1ParseEdgePolicy(n.text, &policy)) << n.text;
    EXPECT_EQ(policy, n.policy) << n.text;
  }
  for (const char* text : {"2x", "", "4", "Bars", " glide"}) {
    uint32_t policy = 99;
    EXPECT_FALSE(Qel1ParseEdgePolicy(text, &policy)) << text;
    EXPECT_EQ(policy, 99u);
  }
  uint32_t policy = 99;
  EXPECT_FALSE(Qel1ParseEdgePolicy(nullptr, &policy));
}


// ---- the start-up route ----

// A route of `steps` input steps (or one that fails to load).
struct FakeRoute {
  static inline long steps = 0;
  static inline long given = 0;
  static inline int freed = 0;
  static inline bool load_fails = false;
  static int load(const char*, char* message, size_t message_size) {
    given = 0;
    if (load_fails && message != nullptr) snprintf(message, message_size, "%s", error());
    return load_fails ? 0 : 1;
  }
  static bool finished() { return given >= steps; }
  // The step numbered `odd_at` (from 1) is of kind `odd` instead.
  enum Odd { kNone, kError, kCheckpoint, kSaveState, kLoadState, kWait };
  static inline long odd_at = 0;
  static inline Odd odd = kNone;
  static uint32_t next(const uint8_t*, Qel1ScriptRequest* request, bool* error) {
    *error = false;
    ++given;
    if (given == odd_at) {
      switch (odd) {
        case kError: *error = true; return 0;
        case kCheckpoint: request->checkpoint = "here"; break;
        case kSaveState: request->save_state_path = "a.state"; break;
        case kLoadState: request->load_state_path = "a.state"; break;
        case kWait: request->input_step = false; return 0;
        case kNone: break;
      }
    }
    request->input_step = true;
    return 0;
  }
  static const char* error() { return load_fails ? "unable to open script" : "line 3: unknown button"; }
  static void free() { ++freed; }
};
constexpr Qel1StartupScript kFakeRoute = {FakeRoute::load, FakeRoute::finished, FakeRoute::next, FakeRoute::error,
                                          FakeRoute::free};

class StartupRoute : public HostStartup {
 protected:
  void boot(const std::string& source, qel_test::RomMap map = qel_test::RomMap::HiRom) {
    const qel_test::RomImage rom = program_test::guest_image(source, map);
    bytes_ = rom.bytes();
    RtlRegisterGame(Qel1GameInfo());
    ASSERT_NE(VexaInit(bytes_.data(), static_cast<uint32_t>(bytes_.size())), nullptr);
    FakeRoute::freed = 0;
    FakeRoute::odd_at = 0;
    FakeRoute::odd = FakeRoute::kNone;
    FakeRoute::load_fails = false;
  }
  void TearDown() override {
    vexa_free(g_vexa);
    g_vexa = nullptr;
    HostStartup::TearDown();
  }
  std::vector<uint8_t> bytes_;
};

// At most 30,000 frames: a route of 30,001 steps runs 30,000 of them and is
// refused at its last.
TEST_F(StartupRoute, RunsAtMostThirtyThousandFrames) {
  boot(program_test::kGreenGuest);
  char message[256] = "";
  FakeRoute::steps = 30001;
  EXPECT_FALSE(Qel1RunStartupRouteWith(kFakeRoute, "route.txt", message, sizeof(message)));
  EXPECT_STREQ(message, "route.txt: startup route exceeded its 30000-frame safety limit");
  EXPECT_EQ(FakeRoute::given, 30001);
  EXPECT_EQ(g_ram[0x10], 29999 & 0xFF);  // the guest counted 29,999 NMIs: 30,000 frames ran
  EXPECT_EQ(FakeRoute::freed, 1);
  // A route within the limit completes.
  FakeRoute::steps = 5;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(Qel1RunStartupRouteWith(kFakeRoute, "route.txt", message, sizeof(message))) << message;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "startup: completed route.txt in 5 frames\n");
}

// A frame that goes off the rails ends the route at once.
TEST_F(StartupRoute, StopsAtAFrameThatFails) {
  boot(program_test::kOffRailsDmaGuest, qel_test::RomMap::LoRom);
  char message[256] = "";
  FakeRoute::steps = 10;
  EXPECT_FALSE(Qel1RunStartupRouteWith(kFakeRoute, "route.txt", message, sizeof(message)));
  EXPECT_EQ(std::string(message).rfind("route.txt: startup route stopped at frame 1 (resume=$", 0), 0u) << message;
  EXPECT_EQ(FakeRoute::given, 1);
  EXPECT_EQ(FakeRoute::freed, 1);
}

// A step the script cannot read, or one that asks for more than input and
// waiting, ends the route before that step's frame, with the script's text or
// the rule; a wait step runs no frame. Every route frees its script once.
TEST_F(StartupRoute, StepsOtherThanInputAndWait) {
  struct Case {
    FakeRoute::Odd odd;
    bool completes;
    const char* message;
    int frames;  // frames run
  };
  const Case cases[] = {
      {FakeRoute::kError, false, "route.txt: line 3: unknown button", 2},
      {FakeRoute::kCheckpoint, false, "route.txt: startup routes may contain only input and wait operations", 2},
      {FakeRoute::kSaveState, false, "route.txt: startup routes may contain only input and wait operations", 2},
      {FakeRoute::kLoadState, false, "route.txt: startup routes may contain only input and wait operations", 2},
      {FakeRoute::kWait, true, "", 4},
  };
  boot(program_test::kGreenGuest);
  RtlRunFrame(0);  // from here on every frame counts one NMI
  for (const Case& c : cases) {
    SCOPED_TRACE(c.odd);
    const uint8_t counted = g_ram[0x10];
    FakeRoute::freed = 0;
    FakeRoute::steps = 5;
    FakeRoute::odd_at = 3;
    FakeRoute::odd = c.odd;
    char message[256] = "";
    testing::internal::CaptureStderr();
    EXPECT_EQ(Qel1RunStartupRouteWith(kFakeRoute, "route.txt", message, sizeof(message)), c.completes);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(message, c.message);
    EXPECT_EQ(static_cast<uint8_t>(g_ram[0x10] - counted), c.frames);
    EXPECT_EQ(err, c.completes ? "startup: completed route.txt in 4 frames\n" : "");
    EXPECT_EQ(FakeRoute::given, c.completes ? 5 : 3);
    EXPECT_EQ(FakeRoute::freed, 1);
  }
  // A route that cannot be loaded runs nothing and is freed too.
  const uint8_t counted = g_ram[0x10];
  FakeRoute::freed = 0;
  FakeRoute::load_fails = true;
  char message[256] = "";
  EXPECT_FALSE(Qel1RunStartupRouteWith(kFakeRoute, "route.txt", message, sizeof(message)));
  EXPECT_STREQ(message, "route.txt: unable to open script");
  EXPECT_EQ(g_ram[0x10], counted);
  EXPECT_EQ(FakeRoute::freed, 1);
}

}  // namespace
