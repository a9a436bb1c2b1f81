// The front-end's stored choices: load rules, environment overrides, the
// single keys and damaged preference files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "macos/frontend_reset.h"
#include "macos/preferences.h"
#include "platform/paths.h"
#include "platform/preferences.h"
#include "testsupport/reset_hooks.h"
#include "testsupport/test_env.h"

namespace {

// Each test puts preference text or environment variables in place, loads the settings through the
// front-end's own functions and compares the outcome with the defaults or with worked values. The
// fixture gives each test its own user data directory, so the tests share only the process
// environment and the preference store's memory, and both are reset around each test. The order is
// to write the file, reload the store, then load. Tests that save reload before they look again,
// so that the answer comes from the file.
static qel_test::ResetHookRegistrar s_reset(&frontend_reset_process_state_for_tests);

// Must list each variable that a test here sets. Some tests end with variables still set, and a
// failed ASSERT returns before its unsetenv, so only the loops over this list keep a value from
// reaching the next test.
const char* const kEnvironment[] = {
    "QEL1_DISPLAY",          "QEL1_CRT_PRESET",           "QEL1_UPSCALER",
    "QEL1_SCREEN",           "QEL1_RECONSTRUCT_MODE",     "QEL1_RECONSTRUCT_STRENGTH",
    "QEL1_RECONSTRUCT_SOFTNESS", "QEL1_RECONSTRUCT_SHADING", "QEL1_HD_POLISH",
    "QEL1_HD_POLISH_DEFAULT", "QEL1_HD_FINISH",           "QEL1_HD_FINISH_DEFAULT",
    "QEL1_HD_SPRITES"};

// The loaders read the environment as well as the file, so the fixture controls both. The static
// helpers return records by value, ready for a bytewise comparison.
class Preferences : public testing::Test {
 protected:
  void SetUp() override {
    qel_test::reset_runtime();
    for (const char* name : kEnvironment) unsetenv(name);
    platform_set_user_data_dir_override(dir_.path().c_str());
  }
  // Clears again after the test, since suites that run later in the same process would otherwise
  // inherit its overrides.
  void TearDown() override {
    for (const char* name : kEnvironment) unsetenv(name);
  }
  // The preference file as a previous run (or a hand edit) left it.
  void stored(const std::string& text) {
    qel_test::write_text(dir_.file(kPlatformPrefsFileName), text);
    // Without the reload, a lookup could still be answered from the text read before this write.
    platform_prefs_reload();
  }
  static Qel1Controls controls() {
    Qel1Controls c;
    // The loader must fill the whole record: a field it skipped would keep bytes of 0x77 and fail
    // the comparison, instead of passing by luck on zeroed memory.
    memset(&c, 0x77, sizeof(c));
    Qel1MacLoadControls(&c);
    return c;
  }
  static Qel1Controls defaults() {
    Qel1Controls c;
    Qel1ControlsDefault(&c);
    return c;
  }
  static Qel1GraphicsSettings graphics() {
    Qel1GraphicsSettings g;
    memset(&g, 0x77, sizeof(g));
    Qel1MacLoadGraphics(&g);
    return g;
  }

  // A new fixture object is built for each test, so no preference file carries over. As a member,
  // the directory also outlives the test body and TearDown.
  qel_test::TempDir dir_;
};

// Builds an array text of equal entries, for example numbers(3, 4) gives "[4, 4, 4]". The
// separator goes before each entry but the first, and a count of 0 gives "[]".
std::string numbers(int count, int value) {
  std::string s = "[";
  for (int i = 0; i < count; ++i) s += (i ? ", " : "") + std::to_string(value);
  return s + "]";
}

TEST_F(Preferences, NothingStoredGivesTheDefaults) {
  const Qel1Controls c = controls();
  const Qel1Controls d = defaults();
  EXPECT_EQ(memcmp(&c, &d, sizeof(c)), 0);
  Qel1GraphicsSettings expected;
  Qel1GraphicsDefault(&expected);
  // With no edge in a record and no single key, the edge must be 3, the same value that
  // Qel1MacSavedWidescreenEdge falls back to below.
  expected.edge = 3;
  const Qel1GraphicsSettings g = graphics();
  EXPECT_EQ(memcmp(&g, &expected, sizeof(g)), 0);
  EXPECT_EQ(Qel1MacSavedFullscreenScaling(), 1);
  EXPECT_EQ(Qel1MacSavedWidescreenEdge(), 3);
  EXPECT_EQ(Qel1MacSavedHdTexturesEnabled(), 0);
  EXPECT_EQ(Qel1MacSavedMsu1(), nullptr);
}

TEST_F(Preferences, RecordsRoundTripThroughTheFile) {
  Qel1Controls c = defaults();
  c.sources[1] = 2;
  // 0 and 100 are the two ends of the accepted range; the next test shows -1 and 101 refused.
  c.deadzones[0] = 0;
  c.deadzones[1] = 100;
  c.keys[1][3] = 7;
  c.pads[0][0] = 103;
  c.pads[1][11] = 0;
  c.assistKeys[2] = 30;
  c.assistPads[3] = 6;
  c.assistEnabled = 1;
  Qel1MacSaveControls(&c);

  Qel1GraphicsSettings g;
  Qel1GraphicsDefault(&g);
  // Gives each field a value that clamping leaves alone: 1 for a switch, otherwise the maximum at
  // even indexes and one less at odd ones. So upscaler, at index 1 with maximum 3, becomes 2, as
  // the text check below expects.
  for (int i = 0; i < kQel1GraphicsFieldCount; ++i) {
    *Qel1GraphicsFieldPtr(&g, i) = kFields[i].nonzero_is_on ? 1 : kFields[i].maximum - (i % 2);
  }
  Qel1MacSaveGraphics(&g);

  platform_prefs_reload();  // the next run
  const Qel1Controls c2 = controls();
  EXPECT_EQ(memcmp(&c, &c2, sizeof(c)), 0);
  const Qel1GraphicsSettings g2 = graphics();
  EXPECT_EQ(memcmp(&g, &g2, sizeof(g)), 0);

  // The round trip alone would still pass if writer and reader changed a key name together.
  // Checking the text pins the names and layout that files already on disk use.
  const std::string text = qel_test::read_text(dir_.file(kPlatformPrefsFileName));
  EXPECT_NE(text.find("HostControlsV1 = {\"sources\": [3, 2], \"deadzones\": [0, 100], \"keys\": ["), std::string::npos)
      << text;
  EXPECT_NE(text.find("\"assistEnabled\": 1}"), std::string::npos) << text;
  EXPECT_NE(text.find("GraphicsV1 = {\"display\": 1, \"upscaler\": 2,"), std::string::npos) << text;
}

TEST_F(Preferences, ControlsTakeOnlyValidEntries) {
  // keys: 24 entries, the fifth (player 1's A) is Escape and keeps its default.
  std::string keys = "[1, 4, 5, 6, 41, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25]";
  // Swaps the opening bracket of the twenty 3s for a separator, which joins them to the four
  // entries before. The total must be 24, or the whole array would be ignored and no single entry
  // tested.
  std::string pads = "[16, 99, 100, 111" + numbers(20, 3).replace(0, 1, ", ");
  stored("HostControlsV1 = {\"sources\": [4, 2], \"deadzones\": [101, -1], \"keys\": " + keys +
         ", \"pads\": " + pads + ", \"assistKeys\": [58, 227, 30, \"31\"], \"assistPads\": [0, 12, 16, 105]}\n");
  const Qel1Controls c = controls();
  const Qel1Controls d = defaults();
  EXPECT_EQ(c.sources[0], d.sources[0]);
  EXPECT_EQ(c.sources[1], 2);
  EXPECT_EQ(c.deadzones[0], 25);
  EXPECT_EQ(c.deadzones[1], 25);
  EXPECT_EQ(c.keys[0][0], d.keys[0][0]);  // 1 has no scancode name
  // The flat list fills 12 entries for the first player, then 12 for the second, so keys[p][i] is
  // entry 12 * p + i. keys[1][11] is therefore entry 23, the last one, 25.
  EXPECT_EQ(c.keys[0][1], 4);
  EXPECT_EQ(c.keys[0][4], 22);  // Escape refused: S stays
  EXPECT_EQ(c.keys[0][5], 7);
  EXPECT_EQ(c.keys[1][11], 25);
  EXPECT_EQ(c.pads[0][0], d.pads[0][0]);  // 16 dropped
  EXPECT_EQ(c.pads[0][1], d.pads[0][1]);  // 99 dropped
  EXPECT_EQ(c.pads[0][2], 100);
  EXPECT_EQ(c.pads[0][3], 111);
  EXPECT_EQ(c.pads[1][11], 3);
  const int32_t assist_keys[4] = {42, 43, 30, 0};  // F1 and Command refused, a string skipped
  const int32_t assist_pads[4] = {0, 12, 0, 105};
  EXPECT_EQ(memcmp(c.assistKeys, assist_keys, sizeof(assist_keys)), 0);
  EXPECT_EQ(memcmp(c.assistPads, assist_pads, sizeof(assist_pads)), 0);
  EXPECT_EQ(c.assistEnabled, 0);  // missing: off

  // Arrays of the wrong length are ignored whole.
  stored("HostControlsV1 = {\"sources\": [1], \"deadzones\": [1, 2, 3], \"keys\": " + numbers(23, 4) +
         ", \"pads\": " + numbers(25, 1) + ", \"assistKeys\": [4, 4, 4], \"assistPads\": 5}\n");
  const Qel1Controls w = controls();
  // Not even a prefix is taken: the 23 key entries of 4 are valid one by one, yet none of them may
  // show up here.
  EXPECT_EQ(memcmp(&w, &d, sizeof(w)), 0);
}

TEST_F(Preferences, AssistSwitchReadsNumbersAndText) {
  struct Case {
    const char* stored;
    int32_t enabled;
  };
  // Any nonzero number is on. Text counts as on for "yes" or for a number that is not zero: in "
  // +007" the space, the sign and the zeros are passed over and the 7 decides. Arrays and
  // dictionaries are off.
  const Case cases[] = {{"1", 1},       {"2", 1},     {"0", 0},     {"true", 1},  {"false", 0},
                        {"\"yes\"", 1}, {"\"0\"", 0}, {"\" +007\"", 1}, {"\"no\"", 0}, {"[1]", 0},
                        {"{}", 0}};
  for (const Case& c : cases) {
    stored(std::string("HostControlsV1 = {\"assistEnabled\": ") + c.stored + "}\n");
    EXPECT_EQ(controls().assistEnabled, c.enabled) << c.stored;
  }
  // Not a dictionary: the defaults.
  stored("HostControlsV1 = [1, 2]\n");
  const Qel1Controls c = controls();
  const Qel1Controls d = defaults();
  EXPECT_EQ(memcmp(&c, &d, sizeof(c)), 0);
}

TEST_F(Preferences, ADamagedFileFallsBackToTheDefaults) {
  const char* const damaged[] = {
      "HostControlsV1 = {\"sources\": [2, 2], \"keys\": [1, 2\nGraphicsV1 = {\"volume\": 5,\n",
      "\x89PNG\r\n\x1A\n\x00\x00\x00\rIHDR garbage = = =\n{{{{\n",
      "GraphicsV1 {\"volume\": 5}\nHostControlsV1: {}\n",
  };
  Qel1GraphicsSettings expected;
  Qel1GraphicsDefault(&expected);
  const Qel1Controls d = defaults();
  for (const char* text : damaged) {
    stored(text);
    const Qel1Controls c = controls();
    EXPECT_EQ(memcmp(&c, &d, sizeof(c)), 0) << text;
    // In the first text the volume of 5 is complete but its dictionary is never closed, so it must
    // not get through to the record.
    const Qel1GraphicsSettings g = graphics();
    EXPECT_EQ(memcmp(&g, &expected, sizeof(g)), 0) << text;
  }
  // Saving over a damaged file leaves a readable one.
  Qel1Controls c = defaults();
  c.sources[1] = 1;
  Qel1MacSaveControls(&c);
  // Drops the copy in memory, so the check below proves that the file itself can be parsed again.
  platform_prefs_reload();
  EXPECT_EQ(controls().sources[1], 1);
}

TEST_F(Preferences, GraphicsFieldsEdgeAndClamp) {
  // Numbers set their fields (then clamped); other values leave them alone.
  stored("GraphicsV1 = {\"volume\": 250, \"upscaler\": \"2\", \"crt.glow\": 12, \"fullscreen\": 9, "
         "\"window_scale\": 99999999999}\nQEL1WidescreenEdge = 1\n");
  // The volume of 250 is held at 100, and the window scale, too large for 32 bits, at 4. The
  // upscaler is text, not a number, so it keeps its default of 0 and does not become 2.
  Qel1GraphicsSettings g = graphics();
  EXPECT_EQ(g.volume, 100);
  EXPECT_EQ(g.upscaler, 0);
  EXPECT_EQ(g.crt.glow, 12);
  EXPECT_EQ(g.fullscreen, 1);
  EXPECT_EQ(g.window_scale, 4);
  EXPECT_EQ(g.edge, 1);  // from QEL1WidescreenEdge: the record holds no edge
  stored("GraphicsV1 = {\"edge\": 0}\nQEL1WidescreenEdge = 2\n");
  EXPECT_EQ(graphics().edge, 0);  // a stored edge wins
  stored("GraphicsV1 = 5\nQEL1WidescreenEdge = 7\n");
  // Neither source gives a usable edge: the record is not a dictionary, and 7 lies outside 0 to 3.
  EXPECT_EQ(graphics().edge, 3);
}

TEST_F(Preferences, EnvironmentOverridesTheStoredGraphics) {
  // The upscaler is stored as 1, not its default 0, so that a refused name, which leaves 1, can be
  // told from "nearest", which gives 0.
  stored("GraphicsV1 = {\"upscaler\": 1, \"screen\": 2, \"display\": 0, \"reconstruct_mode\": 2}\n");
  struct Case {
    const char* variable;
    const char* value;
    const char* field;
    int32_t expected;
  };
  // Two kinds of variable behave differently. For those that take names, an unknown or empty text
  // keeps the stored value. For those that take numbers, the leading digits count and the result
  // is clamped: "1x" gives 1, "7" gives 4, and an empty text gives 0 even though 2 is stored.
  const Case cases[] = {
      {"QEL1_UPSCALER", "Nearest", "upscaler", 1},  // wrong case: stored value stays
      {"QEL1_UPSCALER", "nearest", "upscaler", 0},
      {"QEL1_UPSCALER", "sharp-bilinear", "upscaler", 3},
      {"QEL1_UPSCALER", "", "upscaler", 1},
      {"QEL1_SCREEN", "trinitron", "screen", 3},
      {"QEL1_SCREEN", "raw", "screen", 0},
      {"QEL1_SCREEN", "vivid", "screen", 2},
      {"QEL1_DISPLAY", "tube", "display", 1},
      {"QEL1_DISPLAY", "bogus", "display", 0},
      {"QEL1_RECONSTRUCT_MODE", "", "reconstruct_mode", 0},  // empty counts as set: 0
      {"QEL1_RECONSTRUCT_MODE", "7", "reconstruct_mode", 4},  // clamped
      {"QEL1_RECONSTRUCT_MODE", "1x", "reconstruct_mode", 1},
      {"QEL1_RECONSTRUCT_STRENGTH", "37", "strength", 37},
      {"QEL1_RECONSTRUCT_SOFTNESS", "-5", "softness", 0},
      {"QEL1_RECONSTRUCT_SHADING", "99999999999999", "shading", 100},
  };
  for (const Case& c : cases) {
    setenv(c.variable, c.value, 1);
    Qel1GraphicsSettings g = graphics();
    int index = -1;
    for (int i = 0; i < kQel1GraphicsFieldCount; ++i) {
      if (strcmp(kFields[i].key, c.field) == 0) index = i;
    }
    // A misspelt field name in the table would leave -1, and the test must stop before that is
    // used as an index.
    ASSERT_GE(index, 0);
    EXPECT_EQ(*Qel1GraphicsFieldPtr(&g, index), c.expected) << c.variable << "=" << c.value;
    unsetenv(c.variable);
  }

  // A preset name applies the whole preset row to the CRT settings.
  setenv("QEL1_CRT_PRESET", "studio", 1);
  Qel1CrtSettings studio;
  // The stored record holds no CRT values, so the loaded settings start from the defaults too.
  // Starting here in the same way makes the bytewise comparison fair.
  Qel1CrtSettingsDefault(&studio);
  ASSERT_TRUE(Qel1CrtSettingsApplyPreset(&studio, 1));
  Qel1GraphicsSettings g = graphics();
  EXPECT_EQ(memcmp(&g.crt, &studio, sizeof(studio)), 0);
  setenv("QEL1_CRT_PRESET", "9", 1);
  g = graphics();
  // "9" is not taken as a preset, so the preset is back at 0 and the earlier "studio" leaves no
  // trace.
  EXPECT_EQ(g.crt.preset, 0);
}

TEST_F(Preferences, HdLevelDefaultsApplyOnlyWhileNothingIsStored) {
  setenv("QEL1_HD_POLISH_DEFAULT", "40", 1);
  setenv("QEL1_HD_FINISH_DEFAULT", "30", 1);
  Qel1GraphicsSettings g = graphics();  // first run: no record
  EXPECT_EQ(g.hd_polish, 40);
  EXPECT_EQ(g.hd_finish, 30);
  // The fallback works field by field: this record holds a polish level, so 10 beats the 40, but
  // no finish level, so the 30 still applies.
  stored("GraphicsV1 = {\"hd_polish\": 10}\n");
  g = graphics();
  EXPECT_EQ(g.hd_polish, 10);
  EXPECT_EQ(g.hd_finish, 30);
  setenv("QEL1_HD_POLISH", "75", 1);
  setenv("QEL1_HD_FINISH", "5", 1);
  g = graphics();
  EXPECT_EQ(g.hd_polish, 75);
  EXPECT_EQ(g.hd_finish, 5);
  // An override becomes the stored value at the next save.
  Qel1MacSaveGraphics(&g);
  unsetenv("QEL1_HD_POLISH");
  unsetenv("QEL1_HD_FINISH");
  platform_prefs_reload();
  // The value comes from the save: it is neither the 10 stored earlier nor the 40 of
  // QEL1_HD_POLISH_DEFAULT, which is still set.
  EXPECT_EQ(graphics().hd_polish, 75);
}

TEST_F(Preferences, SingleKeys) {
  struct HdCase {
    const char* env;  // null: unset
    const char* stored;
    int expected;
  };
  // A variable that is set and not empty decides alone, and only "1" turns the textures on: "yes"
  // gives 0 even over a stored true. An empty variable counts as unset, so the stored value
  // applies.
  const HdCase hd[] = {{nullptr, "", 0},          {nullptr, "true", 1}, {nullptr, "\"YES\"", 1},
                       {"1", "false", 1},         {"0", "true", 0},     {"yes", "true", 0},
                       {"", "true", 1},           {"", "0", 0}};
  for (const HdCase& c : hd) {
    if (c.env != nullptr) {
      setenv("QEL1_HD_SPRITES", c.env, 1);
    } else {
      unsetenv("QEL1_HD_SPRITES");
    }
    stored(c.stored[0] ? std::string("QEL1HdTexturesEnabled = ") + c.stored + "\n" : std::string());
    EXPECT_EQ(Qel1MacSavedHdTexturesEnabled(), c.expected) << (c.env ? c.env : "(unset)") << " " << c.stored;
  }
  unsetenv("QEL1_HD_SPRITES");
  Qel1MacSetHdTexturesEnabled(5);
  EXPECT_TRUE(platform_prefs_get(kQel1PrefHdTextures)->boolean);

  for (const char* bad : {"-1", "3", "\"2\"", "[1]"}) {
    stored(std::string("QEL1FullscreenScaling = ") + bad + "\nQEL1WidescreenEdge = " + bad + "\n");
    EXPECT_EQ(Qel1MacSavedFullscreenScaling(), 1) << bad;
    EXPECT_EQ(Qel1MacSavedWidescreenEdge(), 3) << bad;
  }
  stored("QEL1FullscreenScaling = 2\nQEL1WidescreenEdge = 0\n");
  EXPECT_EQ(Qel1MacSavedFullscreenScaling(), 2);
  EXPECT_EQ(Qel1MacSavedWidescreenEdge(), 0);
  // The loop above cannot show the upper limit of the edge, because 3 is both a valid edge and the
  // fallback. 4 is the first value beyond it.
  stored("QEL1WidescreenEdge = 4\n");
  EXPECT_EQ(Qel1MacSavedWidescreenEdge(), 3);

  Qel1MacSetFullscreenScaling(7);
  Qel1MacSetWidescreenEdge(7);
  // Reads the raw key, because the Saved functions would turn a stored 7 into the same fallback
  // and hide it. The setters store the fallbacks 1 and 3 themselves; the scaling is not clamped to
  // its highest value, 2.
  EXPECT_EQ(platform_prefs_get(kQel1PrefFullscreenScaling)->integer, 1);
  EXPECT_EQ(platform_prefs_get(kQel1PrefWidescreenEdge)->integer, 3);
  Qel1MacSetFullscreenScaling(0);
  Qel1MacSetWidescreenEdge(2);
  platform_prefs_reload();
  EXPECT_EQ(Qel1MacSavedFullscreenScaling(), 0);
  EXPECT_EQ(Qel1MacSavedWidescreenEdge(), 2);
}

TEST_F(Preferences, Msu1DirectoryNeedsAReadableTrack) {
  qel_test::TempDir pack;
  Qel1MacSetSavedMsu1(pack.path().c_str());
  EXPECT_EQ(Qel1MacSavedMsu1(), nullptr);  // no track yet
  // Either file name is enough by itself. Each is removed at the end of its round, so the second
  // round cannot succeed through the first file, and the pack is empty again after the loop.
  for (const char* track : {"track-1.pcm", "qel_msu-1.pcm"}) {
    qel_test::write_text(pack.file(track), "MSU1");
    char* dir = Qel1MacSavedMsu1();
    ASSERT_NE(dir, nullptr) << track;
    EXPECT_EQ(std::string(dir), pack.path());
    // The caller owns the returned path and releases it with free.
    free(dir);
    remove(pack.file(track).c_str());
  }
  // The key stays while the pack has gone.
  EXPECT_EQ(Qel1MacSavedMsu1(), nullptr);
  EXPECT_NE(platform_prefs_get(kQel1PrefMsu1Directory), nullptr);
  Qel1MacClearMsu1();
  platform_prefs_reload();
  EXPECT_EQ(platform_prefs_get(kQel1PrefMsu1Directory), nullptr);

  stored("QEL1Msu1Directory = \"\"\n");
  EXPECT_EQ(Qel1MacSavedMsu1(), nullptr);
  stored("QEL1Msu1Directory = 12\n");
  EXPECT_EQ(Qel1MacSavedMsu1(), nullptr);
}

}  // namespace
