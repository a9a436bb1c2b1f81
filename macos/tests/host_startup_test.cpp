// Start-up's own decisions: the ROM path's resolution, the user directory,
// the aspect and level edge from the environment.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "host/qel1_game.h"
#include "host/ws_view.h"
#include "macos/frontend_reset.h"
#include "macos/host_main.h"
#include "platform/paths.h"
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
  // A path that cannot be resolved stays as given, however long.
  const std::string missing = "missing/" + std::string(3000, 'm') + ".vxa";
  EXPECT_EQ(Qel1ResolveRomPath(missing.c_str()), missing);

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

TEST_F(HostStartup, UserDirectoryBecomesTheCurrentDirectory) {
  const std::string user = dir_.file("user");
  setenv("QEL1_USER_DIR", user.c_str(), 1);
  Qel1UseUserDirectory();
  EXPECT_TRUE(is_directory(user + "/build/tier2"));
  char* cwd = getcwd(nullptr, 0);
  char* real_user = realpath(user.c_str(), nullptr);
  EXPECT_STREQ(cwd, real_user);
  free(cwd);
  free(real_user);
  ASSERT_NE(getenv("VEXARECOMP_TIER2_DIR"), nullptr);
  EXPECT_STREQ(getenv("VEXARECOMP_TIER2_DIR"), "build/tier2");

  // A configured tier-2 location is left alone; an unusable directory is a
  // warning and the current directory stays.
  unsetenv("VEXARECOMP_TIER2_DIR");
  setenv("VEXARECOMP_TIER2_MANIFEST", "manifest.json", 1);
  setenv("QEL1_USER_DIR", dir_.file("no/such/parent").c_str(), 1);
  testing::internal::CaptureStderr();
  Qel1UseUserDirectory();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("warning: could not use app data directory: "),
            std::string::npos);
  EXPECT_EQ(getenv("VEXARECOMP_TIER2_DIR"), nullptr);
  cwd = getcwd(nullptr, 0);
  EXPECT_EQ(std::string(cwd).find("no/such"), std::string::npos);
  free(cwd);
  unsetenv("VEXARECOMP_TIER2_MANIFEST");
}

void set_or_unset(const char* name, const char* value) {
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

TEST_F(HostStartup, AspectFromTheEnvironmentThenTheSavedOne) {
  struct Case {
    const char* aspect;      // null: unset
    const char* widescreen;  // null: unset
    int saved;
    int expected;
  } const cases[] = {
      {"16:10", nullptr, 0, kQel1Aspect16x10}, {"4:3", "1", 2, kQel1Aspect4x3}, {"16:9", nullptr, 0, kQel1Aspect16x9},
      {"5:4", "", 0, kQel1Aspect16x9},  // an unknown aspect falls through; an empty switch turns widescreen on
      {"5:4", "0", 2, kQel1Aspect4x3},  {nullptr, nullptr, 1, kQel1Aspect16x10},
      {nullptr, nullptr, 0, kQel1Aspect4x3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.aspect ? c.aspect : "-") + " / " + (c.widescreen ? c.widescreen : "-"));
    set_or_unset("QEL1_ASPECT", c.aspect);
    set_or_unset("QEL1_WIDESCREEN", c.widescreen);
    Qel1VideoSetAspect(c.saved == 0 ? kQel1Aspect16x9 : kQel1Aspect4x3);  // something else first
    EXPECT_EQ(Qel1ApplyAspectFromEnvironment(c.saved), c.expected);
    EXPECT_EQ(Qel1VideoGetAspect(), c.expected);
  }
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

}  // namespace
