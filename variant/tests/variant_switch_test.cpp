// The variant program's side of the program switch: it never hands over at
// start-up, and its menu switch leads back to the main program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/tassa.h"
#include "macos/frontend_reset.h"
#include "platform/paths.h"
#include "platform/preferences.h"
#include "testsupport/reset_hooks.h"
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
    for (const char* name : {"QEL1_PROBE_OUT", "QEL1_TASSA"}) unsetenv(name);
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
  Qel1TassaSetRomPath("/games/q.vxa");
  char message[256];
  EXPECT_EXIT(Qel1TassaSwitchAndRelaunch(!Qel1TassaIsVariant(), kQel1TassaVariantName, kQel1TassaMainName, message,
                                         sizeof(message)),
              testing::ExitedWithCode(0), "");
  qel_test::SpawnProbeReport report;
  ASSERT_TRUE(qel_test::wait_for_spawn_probe(report_, &report));
  const std::vector<std::string> args = {apps_.file(kQel1TassaMainName), "/games/q.vxa"};
  EXPECT_EQ(report.args, args);
  EXPECT_EQ(report.env["QEL1_TASSA"], "0") << "the main program must not hand back";
  platform_prefs_reload();
  const PlatformPrefValue* stored = platform_prefs_get(kQel1TassaPreference);
  ASSERT_NE(stored, nullptr);
  EXPECT_FALSE(stored->boolean);
}

}  // namespace
