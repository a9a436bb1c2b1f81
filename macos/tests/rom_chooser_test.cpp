// The ROM chooser through an installed chooser tool, and its fallback when
// there is none.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "macos/file_chooser.h"
#include "macos/frontend_reset.h"
#include "macos/rom_chooser.h"
#include "platform/message_box.h"
#include "testsupport/reset_hooks.h"
#include "testsupport/spawn_probe.h"
#include "testsupport/test_env.h"

namespace {

static qel_test::ResetHookRegistrar s_reset(&frontend_reset_process_state_for_tests);

class RomChooser : public testing::Test {
 protected:
  void SetUp() override {
    qel_test::reset_runtime();
    platform_set_message_boxes_enabled(false);
    saved_path_ = getenv("PATH") != nullptr ? getenv("PATH") : "";
    saved_home_ = getenv("HOME") != nullptr ? getenv("HOME") : "";
    setenv("PATH", tools_.path().c_str(), 1);
    setenv("QEL1_PROBE_OUT", report_.c_str(), 1);
    setenv("HOME", "/home/player", 1);
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    setenv("HOME", saved_home_.c_str(), 1);
    for (const char* name : {"QEL1_PROBE_OUT", "QEL1_PROBE_STDOUT", "QEL1_PROBE_EXIT"}) unsetenv(name);
  }
  // Installs the probe as the named tool; it answers with text and status.
  void tool(const char* name, const char* answer, const char* status = "0") {
    qel_test::install_spawn_probe(tools_.file(name));
    setenv("QEL1_PROBE_STDOUT", answer, 1);
    setenv("QEL1_PROBE_EXIT", status, 1);
  }
  std::vector<std::string> arguments() {
    qel_test::SpawnProbeReport report;
    EXPECT_TRUE(qel_test::wait_for_spawn_probe(report_, &report));
    return report.args;
  }
  // Runs the ROM chooser; returns the path ("" for null), the standard error
  // text and whether the player cancelled.
  std::string choose(std::string* err = nullptr, bool* cancelled = nullptr) {
    testing::internal::CaptureStderr();
    char* path = Qel1MacChooseRom(cancelled);
    const std::string text = testing::internal::GetCapturedStderr();
    if (err != nullptr) *err = text;
    std::string result = path != nullptr ? path : "";
    free(path);
    return result;
  }

  qel_test::TempDir tools_, work_;
  const std::string report_ = work_.file("report");
  std::string saved_path_, saved_home_;
};

TEST_F(RomChooser, FallbackWithoutATool) {
  std::string err;
  bool cancelled = true;
  EXPECT_EQ(choose(&err, &cancelled), "");
  EXPECT_FALSE(cancelled) << "no choice was offered";
  EXPECT_NE(err.find("Choose your Quillomar ROM: No file chooser is installed"), std::string::npos) << err;
  EXPECT_NE(err.find("QEL1_ROM"), std::string::npos) << err;
  // The message box shows each line of its text as it stands (standard error
  // puts the title in front): none may be wider than a screen.
  std::istringstream lines(err.substr(err.find(": ") + 2));
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;

  // A tool in a relative PATH entry, or one that is not executable, does not count.
  qel_test::install_spawn_probe(work_.file("zenity"));
  qel_test::install_spawn_probe(tools_.file("kdialog"));
  ASSERT_EQ(chmod(tools_.file("kdialog").c_str(), 0644), 0);
  const std::string relative = std::filesystem::relative(work_.path()).string();
  ASSERT_FALSE(relative.empty());
  ASSERT_NE(relative[0], '/');
  setenv("PATH", (relative + ":" + tools_.path()).c_str(), 1);
  std::string name;
  EXPECT_EQ(Qel1FindChooserTool(&name), "");
  EXPECT_EQ(name, "");
}

TEST_F(RomChooser, ZenityWithAFixedArgumentVector) {
  tool("zenity", "/games/quillomar; rm -rf ~.vxa\n");
  bool cancelled = true;
  EXPECT_EQ(choose(nullptr, &cancelled), "/games/quillomar; rm -rf ~.vxa");
  EXPECT_FALSE(cancelled);
  const std::vector<std::string> expected = {tools_.file("zenity"), "--file-selection",
                                             "--title=Choose your Quillomar ROM",
                                             "--file-filter=Quillomar ROM | *.vxa *.vxb", "--file-filter=All files | *"};
  EXPECT_EQ(arguments(), expected);
}

TEST_F(RomChooser, KdialogWhenZenityIsMissing) {
  tool("kdialog", "/games/q.vxb\n");
  EXPECT_EQ(choose(), "/games/q.vxb");
  const std::vector<std::string> expected = {tools_.file("kdialog"), "--title", "Choose your Quillomar ROM",
                                             "--getopenfilename", "/home/player", "*.vxa *.vxb|Quillomar ROM"};
  EXPECT_EQ(arguments(), expected);
}

// A cancel is the player's; a chooser that failed is no choice.
TEST_F(RomChooser, CancelAndFailure) {
  std::string err;
  bool cancelled = false;
  tool("zenity", "", "1");
  EXPECT_EQ(choose(&err, &cancelled), "");
  EXPECT_EQ(err, "") << "a cancel is not reported";
  EXPECT_TRUE(cancelled);

  cancelled = false;
  tool("zenity", "", "0");  // confirmed without a path: a cancel too
  EXPECT_EQ(choose(&err, &cancelled), "");
  EXPECT_EQ(err, "");
  EXPECT_TRUE(cancelled);

  tool("zenity", "/x.vxa\n", "5");
  EXPECT_EQ(choose(&err, &cancelled), "");
  EXPECT_NE(err.find("The file chooser failed: zenity failed with status 5."), std::string::npos) << err;
  EXPECT_FALSE(cancelled);

  // An answer longer than any path is refused.
  cancelled = true;
  tool("zenity", std::string(kQel1ChooserMaxOutput + 10, 'a').c_str(), "0");
  EXPECT_EQ(choose(&err, &cancelled), "");
  EXPECT_NE(err.find("too long"), std::string::npos) << err;
  EXPECT_FALSE(cancelled);
}

}  // namespace
