// Set-up of the HD editions: when it acts, the user directory and the
// environment defaults.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "macos/frontend_reset.h"
#include "macos/hd_edition.h"
#include "macos/preferences.h"
#include "platform/paths.h"
#include "platform/preferences.h"
#include "testsupport/reset_hooks.h"
#include "testsupport/test_env.h"

namespace {

static qel_test::ResetHookRegistrar s_reset(&frontend_reset_process_state_for_tests);

// Each variable the set-up may fill in. They are cleared before and after every test, because the
// environment belongs to the whole process and a leftover value would pass for the user's choice.
const char* const kVariables[] = {"QEL1_USER_DIR", "QEL1_HD_SCENE_PACK", "QEL1_HD_PACK", "QEL1_HD_SPRITES",
                                  "QEL1_HD_SCENE", "QEL1_HD_SCENE_PRELOAD", "QEL1_HD_EXACT_CENTERS",
                                  "QEL1_HD_CONNECTED_WORLD", "QEL1_UPSCALER", "QEL1_DISPLAY", "QEL1_SCREEN"};

std::string env(const char* name) {
  const char* value = getenv(name);
  // The marker keeps an unset variable apart from an empty one, a difference several tests rely
  // on.
  return value != nullptr ? value : "<unset>";
}

class HdEdition : public testing::Test {
 protected:
  void SetUp() override {
    qel_test::reset_runtime();
    for (const char* name : kVariables) unsetenv(name);
    // Default user folders are made under this directory, and the stored preferences go to another
    // temporary one, so a run does not touch the player's own files.
    setenv("XDG_DATA_HOME", support_.path().c_str(), 1);
    platform_set_user_data_dir_override(prefs_.path().c_str());
    std::filesystem::create_directories(materials_);
  }
  void TearDown() override {
    for (const char* name : kVariables) unsetenv(name);
    unsetenv("XDG_DATA_HOME");
  }
  void material(const char* name) { qel_test::write_text(materials_ + "/" + name, "x"); }
  // The defaults describe the main program. Tests of the variant pass its process name and set the
  // flag.
  void configure(const char* identifier, const char* process = "QEL1Recomp-HD", bool variant = false) {
    Qel1MacConfigureLumiroFor({identifier, process, resources_.path().c_str(), variant});
  }
  bool all_unset() const {
    for (const char* name : kVariables) {
      // An empty value counts as set here, so even writing an empty string would be noticed.
      if (getenv(name) != nullptr) return false;
    }
    return true;
  }

  // Must stay above materials_: members are initialised in the order of declaration, and the path
  // is built from resources_.
  qel_test::TempDir resources_, support_, prefs_;
  const std::string materials_ = resources_.path() + "/HDScene/Materials";
};

TEST_F(HdEdition, PlainBuildChangesNothing) {
  // A material pack is present, so only the identifier can be the reason why nothing is set.
  material("preload.txt");
  configure("");
  configure("com.example.other");
  EXPECT_TRUE(all_unset());
  EXPECT_STREQ(Qel1MacBundleIdentifier(), "");
}

TEST_F(HdEdition, NoMaterialPackChangesNothing) {
  // The Materials folder exists but is empty: the folder alone does not count as a pack, whichever
  // edition or variant asks.
  configure(kQel1LumiroBundleId);
  configure(kQel1PetitraBundleId);
  configure("", "QEL1Recomp-HD-Tassa", true);
  EXPECT_TRUE(all_unset());
}

TEST_F(HdEdition, LumiroWithPreloadSetsEverything) {
  material("preload.txt");
  configure(kQel1LumiroBundleId);
  const std::string user = support_.path() + "/QEL1Recomp Lumiro";
  EXPECT_EQ(env("QEL1_USER_DIR"), user);
  EXPECT_TRUE(std::filesystem::is_directory(user));
  EXPECT_EQ(env("QEL1_HD_SCENE_PACK"), materials_);
  EXPECT_EQ(env("QEL1_HD_PACK"), materials_);
  // No stored choice exists in this test, so the sprites start switched off.
  EXPECT_EQ(env("QEL1_HD_SPRITES"), "0");
  for (const char* name : {"QEL1_HD_SCENE", "QEL1_HD_SCENE_PRELOAD", "QEL1_HD_EXACT_CENTERS",
                           "QEL1_HD_CONNECTED_WORLD"}) {
    EXPECT_EQ(env(name), "1") << name;
  }
  EXPECT_EQ(env("QEL1_UPSCALER"), "nearest");
  EXPECT_EQ(env("QEL1_DISPLAY"), "flat");
  EXPECT_EQ(env("QEL1_SCREEN"), "raw");
}

TEST_F(HdEdition, PreviewEditionUsesItsOwnFolder) {
  material("pack-manifest.json");
  configure(kQel1PetitraBundleId);
  EXPECT_EQ(env("QEL1_USER_DIR"), support_.path() + "/QEL1 HD Petitra");
}

TEST_F(HdEdition, VariantWithManifestOnly) {
  material("pack-manifest.json");
  // The variant flag is enough without a bundle identifier, and the folder becomes a subfolder of
  // the main edition's.
  configure("", "QEL1Recomp-HD-Tassa", true);
  const std::string user = support_.path() + "/QEL1Recomp Lumiro/Tassa";
  EXPECT_EQ(env("QEL1_USER_DIR"), user);
  EXPECT_TRUE(std::filesystem::is_directory(user));
  EXPECT_EQ(env("QEL1_HD_SCENE"), "1");
  EXPECT_EQ(env("QEL1_HD_PACK"), materials_);
  // These three depend on preload.txt; a pack with only the manifest gets the scene itself but
  // leaves them unset.
  for (const char* name : {"QEL1_HD_SCENE_PRELOAD", "QEL1_HD_EXACT_CENTERS", "QEL1_HD_CONNECTED_WORLD"}) {
    EXPECT_EQ(env(name), "<unset>") << name;
  }
}

TEST_F(HdEdition, VariantUserDirectoryGetsTassaOnce) {
  material("preload.txt");
  const std::string base = support_.file("saves");
  // The last folder of the path is compared as a whole: "MyTassa" merely ends in the right letters
  // and still gets a subfolder. A trailing slash neither hides an existing Tassa nor leads to a
  // double slash.
  const struct {
    std::string given;
    std::string used;
  } cases[] = {
      {base + "/Tassa", base + "/Tassa"},
      {base + "/Tassa/", base + "/Tassa/"},
      {base, base + "/Tassa"},
      {base + "/", base + "/Tassa"},
      {base + "/MyTassa", base + "/MyTassa/Tassa"},
  };
  for (const auto& c : cases) {
    // Set again for each row, since the set-up writes the folder it chose back into the variable.
    setenv("QEL1_USER_DIR", c.given.c_str(), 1);
    configure(kQel1LumiroBundleId, "QEL1Recomp-HD-Tassa", true);
    EXPECT_EQ(env("QEL1_USER_DIR"), c.used) << c.given;
    EXPECT_TRUE(std::filesystem::is_directory(c.used));
  }
  // The main program uses the value as it is.
  setenv("QEL1_USER_DIR", base.c_str(), 1);
  configure(kQel1LumiroBundleId);
  EXPECT_EQ(env("QEL1_USER_DIR"), base);
}

// The user directory a program's set-up would choose, for the switch to ask
// about the other program's folder: the same choice, with the folder the
// other program would be given, and nothing set or made.
TEST_F(HdEdition, UserDirectoryOfAProgramIsToldWithoutSettingItUp) {
  const std::string base = support_.file("saves");
  // The player's folder is passed as an argument, not read from the environment. An empty one
  // counts as none, so the sixth row falls back to the edition's default folder, and an empty
  // answer means that the program would not be set up at all.
  const struct {
    const char* name;
    const char* identifier;
    const char* process;
    bool variant;
    const char* material;     // null: none
    const char* configured;   // QEL1_USER_DIR for that program, null: none
    std::string chosen;
  } cases[] = {
      {"plain main program", "", "QEL1Recomp-HD", false, "preload.txt", base.c_str(), ""},
      {"no material pack", kQel1LumiroBundleId, "QEL1Recomp-HD-Tassa", true, nullptr, base.c_str(), ""},
      {"variant, player's folder", "", "QEL1Recomp-HD-Tassa", true, "pack-manifest.json", base.c_str(),
       base + "/Tassa"},
      {"variant, no folder", "", "QEL1Recomp-HD-Tassa", true, "preload.txt", nullptr,
       support_.path() + "/QEL1Recomp Lumiro/Tassa"},
      {"edition's main program", kQel1LumiroBundleId, "QEL1Recomp-HD", false, "preload.txt", base.c_str(), base},
      {"edition's main program, empty folder", kQel1PetitraBundleId, "QEL1Recomp-HD", false, "preload.txt", "",
       support_.path() + "/QEL1 HD Petitra"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each row, so that a material file from the row before cannot turn a missing pack
    // into a present one.
    std::filesystem::remove_all(materials_);
    std::filesystem::create_directories(materials_);
    if (c.material != nullptr) material(c.material);
    EXPECT_EQ(Qel1MacEditionUserDirectoryFor({c.identifier, c.process, resources_.path().c_str(), c.variant},
                                             c.configured),
              c.chosen);
    EXPECT_TRUE(all_unset());
    if (!c.chosen.empty()) {
      // The folder is only named. Creating it would leave an empty directory behind for a program
      // that may never be started.
      EXPECT_FALSE(std::filesystem::exists(c.chosen));
    }
  }
}

TEST_F(HdEdition, UserSettingsSurvive) {
  material("preload.txt");
  setenv("QEL1_HD_SPRITES", "0", 1);
  setenv("QEL1_UPSCALER", "bilinear", 1);
  setenv("QEL1_HD_PACK", "/my/pack", 1);
  // The stored choice says on while the environment says "0". The environment has to win, as the
  // stored value would otherwise give "1".
  platform_prefs_set(kQel1PrefHdTextures, PlatformPrefValue::Bool(true));
  configure(kQel1LumiroBundleId);
  EXPECT_EQ(env("QEL1_HD_SPRITES"), "0");
  EXPECT_EQ(env("QEL1_UPSCALER"), "bilinear");
  EXPECT_EQ(env("QEL1_HD_PACK"), "/my/pack");
  // The two pack variables are decided separately: the user's own value for one does not keep the
  // other from its default.
  EXPECT_EQ(env("QEL1_HD_SCENE_PACK"), materials_);
}

TEST_F(HdEdition, StoredHdTexturesChoice) {
  material("preload.txt");
  platform_prefs_set(kQel1PrefHdTextures, PlatformPrefValue::Bool(true));
  configure(kQel1LumiroBundleId);
  EXPECT_EQ(env("QEL1_HD_SPRITES"), "1");
  // The first set-up left "1" in the variable, and the second would take that for the user's
  // choice and ignore the new preference.
  unsetenv("QEL1_HD_SPRITES");
  platform_prefs_set(kQel1PrefHdTextures, PlatformPrefValue::Bool(false));
  configure(kQel1LumiroBundleId);
  EXPECT_EQ(env("QEL1_HD_SPRITES"), "0");
  // An empty value is no choice of the user's: the stored one is taken.
  setenv("QEL1_HD_SPRITES", "", 1);
  platform_prefs_set(kQel1PrefHdTextures, PlatformPrefValue::Bool(true));
  configure(kQel1LumiroBundleId);
  EXPECT_EQ(env("QEL1_HD_SPRITES"), "1");
  // "0" is a choice and stays.
  setenv("QEL1_HD_SPRITES", "0", 1);
  configure(kQel1LumiroBundleId);
  EXPECT_EQ(env("QEL1_HD_SPRITES"), "0");
}

// The edition's other defaults fill an empty variable as they fill an unset
// one; a value the user gave stays.
TEST_F(HdEdition, EmptyVariablesTakeTheEditionsDefaults) {
  material("preload.txt");
  // Includes QEL1_USER_DIR, so that variable is empty as well when the set-up runs. Only the
  // screen is then given a real value, which must survive.
  for (const char* name : kVariables) setenv(name, "", 1);
  setenv("QEL1_SCREEN", "crt", 1);
  configure(kQel1LumiroBundleId);
  EXPECT_EQ(env("QEL1_HD_SCENE_PACK"), materials_);
  EXPECT_EQ(env("QEL1_HD_PACK"), materials_);
  for (const char* name : {"QEL1_HD_SCENE", "QEL1_HD_SCENE_PRELOAD", "QEL1_HD_EXACT_CENTERS",
                           "QEL1_HD_CONNECTED_WORLD"}) {
    EXPECT_EQ(env(name), "1") << name;
  }
  EXPECT_EQ(env("QEL1_UPSCALER"), "nearest");
  EXPECT_EQ(env("QEL1_DISPLAY"), "flat");
  EXPECT_EQ(env("QEL1_SCREEN"), "crt");
}

}  // namespace
