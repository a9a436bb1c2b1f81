// The variant program's side of the program switch: it never hands over at
// start-up, and its menu switch leads back to the main program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/rom_verify.h"
#include "host/tassa.h"
#include "macos/frontend_reset.h"
#include "macos/frontend_state.h"
#include "macos/host_main.h"
#include "macos/menus.h"
#include "macos/program_switch.h"
#include "macos/rewind.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/preferences.h"
#include "runtime/rtl.h"
#include "testsupport/reset_hooks.h"
#include "testsupport/rom_image.h"
#include "testsupport/spawn_probe.h"
#include "testsupport/test_env.h"

namespace {

static qel_test::ResetHookRegistrar s_frontend(&frontend_reset_process_state_for_tests);
static qel_test::ResetHookRegistrar s_tassa(&tassa_reset_process_state_for_tests);

class VariantSwitch : public testing::Test {
 protected:
  void SetUp() override {
    qel_test::reset_runtime();
    platform_set_user_data_dir_override(prefs_.path().c_str());
    Qel1TassaSetExecutablePathForTests(apps_.file(kQel1TassaVariantName).c_str());
    qel_test::install_spawn_probe(apps_.file(kQel1TassaMainName));
    qel_test::install_spawn_probe(apps_.file(kQel1TassaVariantName));
    setenv("QEL1_PROBE_OUT", report_.c_str(), 1);
  }
  void TearDown() override {
    for (const char* name : {"QEL1_PROBE_OUT", "QEL1_TASSA", "QEL1_TASSA_MAIN_ROM", "QEL1_USER_DIR",
                             "VEXARECOMP_TIER2_DIR", kQel1AllowRomShaEnv}) {
      unsetenv(name);
    }
  }
  // A 4 MiB image the main program plays (its digest pinned); returns its path.
  std::string players_image() {
    qel_test::RomImage image;
    image.set_title("PLAYERS IMAGE");
    const std::string path = work_.file("players.vxa");
    qel_test::write_file(path, image.bytes());
    setenv(kQel1AllowRomShaEnv, image.sha256_hex().c_str(), 1);
    return path;
  }

  qel_test::TempDir prefs_, apps_, work_;
  const std::string report_ = work_.file("report");
};

TEST_F(VariantSwitch, NeverHandsOverAtStartUp) {
  EXPECT_EQ(Qel1TassaIsVariant(), 1);
  Qel1TassaSetEnabled(1);
  setenv("QEL1_TASSA", "1", 1);
  char rom[] = "/games/q.vxa";
  char program[] = "QEL1Recomp-HD-Tassa";
  char* argv[] = {program, rom, nullptr};
  char message[256];
  memset(message, 'x', sizeof(message));
  EXPECT_EQ(Qel1TassaHandoffCheck(2, argv, kQel1TassaVariantName, message, sizeof(message)), 0);
  EXPECT_STREQ(message, "");
  EXPECT_STREQ(Qel1TassaRomPath(), "/games/q.vxa");
  EXPECT_EQ(access(report_.c_str(), F_OK), -1) << "nothing was started";
  char* missing[] = {program, nullptr};
  EXPECT_EQ(Qel1TassaHandoffCheck(2, missing, kQel1TassaVariantName, message, sizeof(message)), 0);
  EXPECT_STREQ(Qel1TassaRomPath(), "");
}

TEST_F(VariantSwitch, MenuSwitchStartsTheMainProgram) {
  Qel1TassaSetEnabled(1);
  const std::string rom = players_image();
  Qel1TassaSetRomPath(rom.c_str());
  char message[256];
  EXPECT_EXIT(Qel1TassaSwitchAndRelaunch(!Qel1TassaIsVariant(), kQel1TassaVariantName, kQel1TassaMainName, message,
                                         sizeof(message)),
              testing::ExitedWithCode(0), "");
  qel_test::SpawnProbeReport report;
  ASSERT_TRUE(qel_test::wait_for_spawn_probe(report_, &report));
  const std::vector<std::string> args = {apps_.file(kQel1TassaMainName), rom};
  EXPECT_EQ(report.args, args);
  EXPECT_EQ(report.env["QEL1_TASSA"], "0") << "the main program must not hand back";
  platform_prefs_reload();
  const PlatformPrefValue* stored = platform_prefs_get(kQel1TassaPreference);
  ASSERT_NE(stored, nullptr);
  EXPECT_FALSE(stored->boolean);
}

// Handed another image than the main program's own (QEL1_TASSA_ROM), the
// variant switches back to the main program with the main program's.
TEST_F(VariantSwitch, MenuSwitchGivesTheMainProgramItsOwnImage) {
  const std::string rom = players_image();
  qel_test::write_file(work_.file("mod.vxa"), std::vector<uint8_t>(kQel1ModRomSize, 0x4D));
  Qel1TassaSetRomPath(work_.file("mod.vxa").c_str());
  setenv("QEL1_TASSA_MAIN_ROM", rom.c_str(), 1);
  char message[256];
  EXPECT_EXIT(Qel1TassaSwitchAndRelaunch(0, kQel1TassaVariantName, kQel1TassaMainName, message, sizeof(message)),
              testing::ExitedWithCode(0), "");
  qel_test::SpawnProbeReport report;
  ASSERT_TRUE(qel_test::wait_for_spawn_probe(report_, &report));
  const std::vector<std::string> args = {apps_.file(kQel1TassaMainName), rom};
  EXPECT_EQ(report.args, args);
  EXPECT_FALSE(report.has_env("QEL1_TASSA_MAIN_ROM"));
}

// The menu's switch to an image the main program would refuse (it plays only
// the 4 MiB image: not the 6 MiB mod image the variant may play, nor one
// whose digest it does not know) is refused with the reason, in the status
// line and a box: the choice of program stays, nothing starts and the game
// goes on here.
TEST_F(VariantSwitch, MenuSwitchToAnImageTheMainProgramCannotPlayIsRefused) {
  platform_set_message_boxes_enabled(false);
  Qel1MacInstallMenu();
  // No program beside this one: a switch that went on would end in "could
  // not start", not end this process.
  Qel1TassaSetExecutablePathForTests(work_.file("none/QEL1Recomp-HD-Tassa").c_str());
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* reason;
  } cases[] = {
      {"the mod image", std::vector<uint8_t>(kQel1ModRomSize, 0x4D),
       "QEL1Recomp-HD cannot start with this image: unsupported ROM (size=6291456; the game's image has 4194304 "
       "bytes)"},
      {"an unknown 4 MiB image", std::vector<uint8_t>(kQel1CleanRomSize, 0x4D),
       "QEL1Recomp-HD cannot start with this image: unsupported ROM (size=4194304 sha256="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Qel1TassaSetEnabled(1);
    setenv("QEL1_TASSA", "1", 1);
    const std::string rom = work_.file("image.vxa");
    qel_test::write_file(rom, c.bytes);
    Qel1TassaSetRomPath(rom.c_str());
    testing::internal::CaptureStderr();
    Qel1MacMenuCommand(8);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::string(g_frontend.status).rfind(c.reason, 0), 0u) << g_frontend.status;
    EXPECT_NE(err.find(std::string("Unable to switch programs: ") + c.reason), std::string::npos) << err;
    platform_prefs_reload();
    EXPECT_EQ(Qel1TassaSavedEnabled(), 1);
    EXPECT_STREQ(getenv("QEL1_TASSA"), "1");
  }
}

// Back to the main program with the player's folder, not the variant's own
// one an edition derived from it.
TEST_F(VariantSwitch, MenuSwitchKeepsThePlayersFolder) {
  Qel1TassaSetRomPath(players_image().c_str());
  setenv("QEL1_USER_DIR", "/home/p/saves", 1);
  Qel1TassaKeepPlayerUserDir();
  setenv("QEL1_USER_DIR", "/home/p/saves/Tassa", 1);
  char message[256];
  EXPECT_EXIT(Qel1TassaSwitchAndRelaunch(0, kQel1TassaVariantName, kQel1TassaMainName, message, sizeof(message)),
              testing::ExitedWithCode(0), "");
  qel_test::SpawnProbeReport report;
  ASSERT_TRUE(qel_test::wait_for_spawn_probe(report_, &report));
  EXPECT_EQ(report.env["QEL1_USER_DIR"], "/home/p/saves");
}

// The folder the main program locks at its start, as the switch asks about
// it: the player's folder, not the variant's own one an edition derived
// from it.
TEST_F(VariantSwitch, TheMainProgramsSaveFolderIsThePlayersFolder) {
  platform_set_user_data_dir_override(nullptr);
  setenv("QEL1_USER_DIR", "/home/p/saves", 1);
  Qel1TassaKeepPlayerUserDir();
  setenv("QEL1_USER_DIR", "/home/p/saves/Tassa", 1);
  EXPECT_EQ(Qel1OtherProgramSaveFolder(), "/home/p/saves");
}

// The variant's quick-save slots are its own, in its save folder inside the
// user directory ("saves/tassa", beside its save.srm), as the Mods page says;
// the first quick save makes that folder.
TEST_F(VariantSwitch, QuickSaveSlotsAreTheVariantsOwn) {
  EXPECT_EQ(Qel1StateSlotFolderOf("/u"), "/u/saves/tassa");
  EXPECT_EQ(Qel1StateSlotFolderOf("/u/"), "/u/saves/tassa");
  char* start = getcwd(nullptr, 0);
  setenv("QEL1_USER_DIR", work_.file("user").c_str(), 1);
  const std::string in_use = Qel1UseUserDirectory();
  ASSERT_FALSE(in_use.empty());
  char path[4096];
  ASSERT_TRUE(Qel1StateSlotUserPath(0, path, sizeof(path)));
  EXPECT_EQ(std::string(path), in_use + "/saves/tassa/quicksave.state");
  qel_test::RomImage image;
  const std::vector<uint8_t> rom = image.bytes();
  ASSERT_NE(VexaInit(rom.data(), static_cast<uint32_t>(rom.size())), nullptr);
  char status[256] = "";
  EXPECT_TRUE(QuickSave(0, status, sizeof(status))) << status;
  EXPECT_EQ(access((in_use + "/saves/tassa/quicksave.state").c_str(), F_OK), 0);
  EXPECT_NE(access((in_use + "/quicksave.state").c_str(), F_OK), 0) << "the main program's slot is untouched";
  ASSERT_EQ(chdir(start), 0);
  free(start);
}

}  // namespace
