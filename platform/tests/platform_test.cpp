#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/clock.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "testsupport/test_env.h"

namespace {

TEST(PlatformClock, MonotonicAndAbsoluteSleepReachesItsDeadline) {
  const uint64_t start = platform_monotonic_ns();
  const uint64_t deadline = start + 2000000;  // 2 ms
  platform_sleep_until_ns(deadline);
  const uint64_t after = platform_monotonic_ns();
  EXPECT_GE(after, deadline);
  // A deadline in the past returns at once and the clock never goes back.
  platform_sleep_until_ns(start);
  EXPECT_GE(platform_monotonic_ns(), after);
}

TEST(PlatformPaths, ExecutableDirectoryHoldsThisTestProgram) {
  const std::string path = platform_executable_path();
  const std::string dir = platform_executable_dir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir[0], '/');
  EXPECT_EQ(path, dir + "/platform_tests");
  struct stat st{};
  EXPECT_EQ(stat((dir + "/platform_tests").c_str(), &st), 0);
}

TEST(PlatformPaths, UserDirectoryOverrideThenEnvironmentThenPreferencePath) {
  qel_test::TempDir tmp;
  setenv("XDG_DATA_HOME", tmp.path().c_str(), 1);
  unsetenv("QEL1_USER_DIR");

  const std::string pref = platform_user_data_dir("Halvex", "QEL1Recomp");
  EXPECT_EQ(pref, tmp.path() + "/Halvex/QEL1Recomp/");
  struct stat st{};
  EXPECT_EQ(stat(pref.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));

  setenv("QEL1_USER_DIR", "/somewhere/else", 1);
  EXPECT_EQ(platform_user_data_dir("Halvex", "QEL1Recomp"), "/somewhere/else");
  setenv("QEL1_USER_DIR", "", 1);  // empty counts as absent
  EXPECT_EQ(platform_user_data_dir("Halvex", "QEL1Recomp"), pref);

  setenv("QEL1_USER_DIR", "/somewhere/else", 1);
  platform_set_user_data_dir_override(tmp.file("override").c_str());
  EXPECT_EQ(platform_user_data_dir("Halvex", "QEL1Recomp"), tmp.file("override"));
  platform_set_user_data_dir_override(nullptr);
  EXPECT_EQ(platform_user_data_dir("Halvex", "QEL1Recomp"), "/somewhere/else");
}

// A relative XDG_DATA_HOME is no base directory (the XDG rules say to ignore
// it): the preference path is the one under $HOME, the same wherever the
// working folder is, with one line on standard error.
TEST(PlatformPaths, ARelativeDataHomeIsIgnored) {
  qel_test::TempDir home;
  qel_test::TempDir elsewhere;
  char* start = getcwd(nullptr, 0);
  const char* old_home = getenv("HOME");
  const std::string saved_home = old_home != nullptr ? old_home : "";
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_DATA_HOME", "data", 1);
  unsetenv("QEL1_USER_DIR");
  ASSERT_EQ(chdir(elsewhere.path().c_str()), 0);
  testing::internal::CaptureStderr();
  const std::string first = platform_user_preferences_dir("Halvex", "QEL1Recomp");
  ASSERT_EQ(chdir(home.path().c_str()), 0);
  const std::string second = platform_user_preferences_dir("Halvex", "QEL1Recomp");
  const std::string data = platform_user_data_dir("Halvex", "QEL1Recomp");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(first, home.path() + "/.local/share/Halvex/QEL1Recomp/");
  EXPECT_EQ(second, first);
  EXPECT_EQ(data, first);
  struct stat st{};
  EXPECT_EQ(stat(first.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_FALSE(std::filesystem::exists(elsewhere.file("data"))) << "nothing is made under the working folder";
  EXPECT_LE(std::count(err.begin(), err.end(), '\n'), 1) << err;
  ASSERT_EQ(chdir(start), 0);
  free(start);
  setenv("HOME", saved_home.c_str(), 1);
  unsetenv("XDG_DATA_HOME");
}

// Without a home folder there is no preference path: a HOME that names a
// folder that does not exist is not made (SDL would make it, root-owned for a
// program run as root), nor is anything else; without HOME there is none
// either. An empty XDG_DATA_HOME counts as none.
TEST(PlatformPaths, NoPreferencePathWithoutAHomeFolder) {
  qel_test::TempDir tmp;
  const char* old_home = getenv("HOME");
  const std::string saved_home = old_home != nullptr ? old_home : "";
  unsetenv("QEL1_USER_DIR");
  for (const char* data_home : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(data_home == nullptr ? "XDG_DATA_HOME unset" : "XDG_DATA_HOME empty");
    if (data_home == nullptr) unsetenv("XDG_DATA_HOME"); else setenv("XDG_DATA_HOME", data_home, 1);
    setenv("HOME", tmp.file("gone").c_str(), 1);
    EXPECT_EQ(platform_user_data_dir("Halvex", "QEL1Recomp"), "");
    EXPECT_EQ(platform_user_preferences_dir("Halvex", "QEL1Recomp"), "");
    EXPECT_FALSE(std::filesystem::exists(tmp.file("gone")));
    qel_test::write_text(tmp.file("file"), "x");
    setenv("HOME", tmp.file("file").c_str(), 1);
    EXPECT_EQ(platform_user_data_dir("Halvex", "QEL1Recomp"), "");
    unsetenv("HOME");
    EXPECT_EQ(platform_user_data_dir("Halvex", "QEL1Recomp"), "");
    // A home folder that exists gets its folders made under it.
    setenv("HOME", tmp.path().c_str(), 1);
    EXPECT_EQ(platform_user_data_dir("Halvex", "QEL1Recomp"), tmp.path() + "/.local/share/Halvex/QEL1Recomp/");
    EXPECT_TRUE(std::filesystem::is_directory(tmp.path() + "/.local/share/Halvex/QEL1Recomp"));
  }
  setenv("HOME", saved_home.c_str(), 1);
  unsetenv("XDG_DATA_HOME");
}

// A box shows every paragraph wrapped at spaces to the box width, however it
// was given: the reason line with its long path too, which alone made the box
// at quit wider than the screen. A word longer than a line (a path) keeps a
// line of its own, whole; paragraphs and empty lines stay where they were.
TEST(PlatformMessageBox, EveryParagraphIsWrappedToTheBoxWidth) {
  const std::string path = "/home/player/.local/share/Halvex/QEL1Recomp/saves/save.srm";
  const std::string reason = "Unable to write " + path +
                             ": a folder stands there, not a save file (remove or rename it so the game can write "
                             "its save there)";
  const std::string long_word(90, 'w');
  const std::string text = "The game's saves could not be written.\n\n" + reason + "\n\n" + long_word + " end";
  const std::string shown = platform_message_box_text(text.c_str());
  EXPECT_EQ(shown,
            "The game's saves could not be written.\n"
            "\n"
            "Unable to write\n" +
                path +
                ": a folder\n"
                "stands there, not a save file (remove or rename it so the game can write\n"
                "its save there)\n"
                "\n" +
                long_word + "\nend");
  EXPECT_EQ(platform_message_box_text(shown.c_str()), shown) << "wrapping twice changes nothing";
  EXPECT_EQ(platform_message_box_text(nullptr), "");
}

TEST(PlatformMessageBox, APathLongerThanALineBreaksAfterItsFolders) {
  // 16-character lines: the path breaks after the last slash within each
  // line's width (the slash stays with its folder), the words after it join
  // the last piece, and a word with a slash only at its start stays whole.
  EXPECT_EQ(platform_wrap_text("at /aaaa/bbbb/cccc/dddd/eeee.srm: gone", 16),
            "at\n/aaaa/bbbb/cccc/\ndddd/eeee.srm:\ngone");
  EXPECT_EQ(platform_wrap_text("/aaaaaaa/bbbbbbbbbb/cccccccccc/dd", 16), "/aaaaaaa/\nbbbbbbbbbb/\ncccccccccc/dd");
  EXPECT_EQ(platform_wrap_text("/aaaaaaaaaaaaaaaaaaaa end", 16), "/aaaaaaaaaaaaaaaaaaaa\nend");
  EXPECT_EQ(platform_wrap_text("/aaaaaaaaaaaaaa/", 16), "/aaaaaaaaaaaaaa/") << "exactly the width, no break";
  const std::string wrapped = platform_wrap_text("at /aaaa/bbbb/cccc/dddd/eeee.srm: gone", 16);
  EXPECT_EQ(platform_wrap_text(wrapped, 16), wrapped) << "wrapping twice changes nothing";
}

TEST(PlatformMessageBox, FallsBackToStandardErrorWithoutADisplay) {
  struct Case {
    bool enabled;
    const char* driver;
    const char* display;
  };
  // Switched off; a headless SDL driver; no display named at all.
  const Case cases[] = {{false, nullptr, ":0"}, {true, "dummy", ":0"}, {true, "offscreen", ":0"}, {true, nullptr, nullptr}};
  for (const Case& c : cases) {
    platform_set_message_boxes_enabled(c.enabled);
    if (c.driver) setenv("SDL_VIDEODRIVER", c.driver, 1); else unsetenv("SDL_VIDEODRIVER");
    if (c.display) setenv("DISPLAY", c.display, 1); else unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_FALSE(platform_message_box_available());

    testing::internal::CaptureStderr();
    EXPECT_FALSE(platform_show_message_box(PlatformMessageLevel::kWarning, "Title", "some text", nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Title: some text\n");

    testing::internal::CaptureStderr();
    EXPECT_FALSE(platform_show_error("Unsupported QEL1 ROM", "reason\n\npath", nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unsupported QEL1 ROM: reason\n\npath\n");
  }
}

}  // namespace
