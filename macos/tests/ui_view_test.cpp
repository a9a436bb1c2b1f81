// The dialogs' view: text handling, the font on a canvas, the form layout,
// and the UI script that plays keys and pad states into the program.
#include "macos/ui_view.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "macos/frontend_reset.h"
#include "macos/notice.h"
#include "macos/ui_script.h"
#include "testsupport/reset_hooks.h"
#include "testsupport/test_env.h"

namespace {

static qel_test::ResetHookRegistrar s_reset(&frontend_reset_process_state_for_tests);

TEST(UiText, AsciiLookAlikes) {
  EXPECT_EQ(Qel1UiAscii("Quillomar \xE2\x80\x94 Native"), "Quillomar - Native");
  EXPECT_EQ(Qel1UiAscii("players\xE2\x80\x99 3\xC3\x97 \xE2\x88\x92 Controls\xE2\x80\xA6"), "players' 3x - Controls...");
  EXPECT_EQ(Qel1UiAscii("\xE6\x97\xA5 \xFF!"), "? ?!");  // other characters and stray bytes
}

TEST(UiText, WrapsAtSpacesAndCutsLongWords) {
  EXPECT_EQ(Qel1UiWrap("one two three four", 9), (std::vector<std::string>{"one two", "three", "four"}));
  EXPECT_EQ(Qel1UiWrap("abcdefghij xy", 4), (std::vector<std::string>{"abcd", "efgh", "ij", "xy"}));
  EXPECT_EQ(Qel1UiWrap("first\nsecond line", 20), (std::vector<std::string>{"first", "second line"}));
  EXPECT_EQ(Qel1UiWrap("", 10), (std::vector<std::string>{""}));
  EXPECT_EQ(Qel1UiWrap("a \xE2\x80\x94 b", 3), (std::vector<std::string>{"a -", "b"}));
}

// The font on a canvas: "H" has two full columns joined by one full row,
// the letters with descenders sit two rows lower, and text is clipped to
// the characters and the canvas.
TEST(UiCanvas, DrawsGlyphsAtTheirScale) {
  Qel1UiCanvas canvas;
  canvas.resize(40, 30);
  canvas.fill(0);
  canvas.text(1, 1, "H", 2, 0xFFFFFFFF);
  int lit = 0;
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 40; ++x) lit += canvas.at(x, y) != 0;
  }
  EXPECT_EQ(lit, (7 + 7 + 3) * 4);  // 17 font pixels of 2 x 2
  EXPECT_EQ(canvas.at(1, 1), 0xFFFFFFFFu);
  EXPECT_EQ(canvas.at(9, 14), 0xFFFFFFFFu);  // right column, last row
  EXPECT_EQ(canvas.at(3, 1), 0u);

  EXPECT_EQ(Qel1UiGlyphDrop('g'), 2);
  EXPECT_EQ(Qel1UiGlyphDrop('a'), 0);
  EXPECT_EQ(Qel1UiGlyph('\x01'), Qel1UiGlyph('?'));

  canvas.fill(0);
  canvas.text(30, 25, "WWWW", 1, 0xFF00FF00, 2);  // two characters, the second partly off the canvas
  int green = 0;
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 40; ++x) green += canvas.at(x, y) == 0xFF00FF00;
  }
  EXPECT_GT(green, 0);
  EXPECT_EQ(canvas.at(39, 29), 0u);
}

// The body scrolls to keep the focus line in view; hits name the drawn controls.
TEST(UiForm, ScrollsToTheFocusAndReportsHits) {
  Qel1UiForm form;
  form.title = "Title";
  form.tabs = {"One", "Two"};
  form.selected_tab = 1;
  for (int i = 0; i < 100; ++i) {
    Qel1UiItem item;
    item.kind = Qel1UiKind::kButton;
    item.text = "Button " + std::to_string(i);
    item.width = 20;
    item.id = i;
    form.lines.push_back({{item}});
  }
  form.focus_line = 80;
  form.lines[80].items[0].focused = true;
  const Qel1UiMetrics m = Qel1UiMeasure(800, 600, form);
  ASSERT_LT(m.body_lines, 100);
  int scroll = 0;
  Qel1UiCanvas canvas;
  std::vector<Qel1UiHit> hits;
  Qel1UiRender(form, m, &scroll, &canvas, &hits);
  EXPECT_EQ(scroll, 80 - m.body_lines + 1);
  ASSERT_EQ(hits.size(), 2u + static_cast<size_t>(m.body_lines));
  EXPECT_EQ(hits[0].tab, 0);
  EXPECT_EQ(hits[1].tab, 1);
  EXPECT_EQ(hits.back().id, 80);
  EXPECT_EQ(hits.back().y, m.body_y + (m.body_lines - 1) * m.line_height);

  form.focus_line = 3;
  Qel1UiRender(form, m, &scroll, &canvas, &hits);
  EXPECT_EQ(scroll, 3);
  EXPECT_EQ(canvas.width, 800);
  EXPECT_EQ(canvas.at(0, 0), 0x4D000000u);
}

TEST(UiForm, TextScaleAndPanelFollowTheOutput) {
  Qel1UiForm form;
  const Qel1UiMetrics small = Qel1UiMeasure(299, 224, form);
  EXPECT_EQ(small.scale, 1);
  EXPECT_EQ(small.panel_width, 299 - 16);
  const Qel1UiMetrics large = Qel1UiMeasure(2400, 1900, form);
  EXPECT_EQ(large.scale, 3);
  EXPECT_EQ(large.panel_width, 720 * 3);
  EXPECT_EQ(large.panel_height, 590 * 3);
  EXPECT_EQ(large.panel_x, (2400 - 720 * 3) / 2);
}

class UiScript : public testing::Test {
 protected:
  void SetUp() override {
    qel_test::reset_runtime();
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  }
  void TearDown() override { SDL_Quit(); }

  // Loads text as the program loads its script: from the file "ui.txt" in
  // dir_, named by QEL1_UI_SCRIPT.
  void load_script_file(const std::string& text) {
    qel_test::write_text(dir_.file("ui.txt"), text);
    setenv("QEL1_UI_SCRIPT", dir_.file("ui.txt").c_str(), 1);
    char message[128] = "";
    EXPECT_TRUE(Qel1UiScriptLoadFromEnvironment(message, sizeof(message))) << message;
    unsetenv("QEL1_UI_SCRIPT");
  }

  // The key-down events queued now, as "name+mods".
  static std::vector<std::string> keys_down() {
    std::vector<std::string> keys;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      if (e.type != SDL_KEYDOWN) continue;
      std::string name = SDL_GetKeyName(e.key.keysym.sym);
      if (e.key.keysym.mod & KMOD_SHIFT) name += "+shift";
      if (e.key.keysym.mod & KMOD_GUI) name += "+gui";
      keys.push_back(name);
    }
    return keys;
  }

  qel_test::TempDir dir_;
};

TEST_F(UiScript, PlaysOneKeyPerTickAfterItsWaits) {
  char message[128] = "";
  ASSERT_TRUE(Qel1UiScriptLoadText("# a comment\n\nwait 2\nkey Escape\npad 0x2001  # B and up\nkey Tab shift gui\n",
                                   message, sizeof(message)))
      << message;
  SDL_PumpEvents();
  keys_down();
  Qel1UiScriptTick();
  Qel1UiScriptTick();
  EXPECT_TRUE(keys_down().empty());
  Qel1UiScriptTick();
  EXPECT_EQ(keys_down(), std::vector<std::string>{"Escape"});
  EXPECT_EQ(Qel1UiScriptPadMask(), 0u);
  Qel1UiScriptTick();
  EXPECT_EQ(keys_down(), std::vector<std::string>{"Tab+shift+gui"});
  EXPECT_EQ(Qel1UiScriptPadMask(), 0x2001u);
  EXPECT_EQ(Qel1UiScriptPending(), 0u);
  Qel1UiScriptTick();
  EXPECT_TRUE(keys_down().empty());
}

TEST_F(UiScript, RefusesWhatIsNoStep) {
  const char* const kShotNeeds = "line 1: shot needs a name of 1 to 64 letters, digits, \"-\" and \"_\"";
  const std::string kShotTooLong = "shot " + std::string(65, 'x') + "\n";
  const struct {
    const char* text;
    const char* message;
  } cases[] = {{"wait 0\n", "line 1: wait needs a count from 1 to 100000"},
               {"wait\n", "line 1: wait needs a count from 1 to 100000"},
               {"key\n", "line 1: key needs a key name"},
               {"\nkey Nope\n", "line 2: unknown key name \"Nope\""},
               {"key Down super\n", "line 1: unknown modifier \"super\""},
               {"pad 0x80000\n", "line 1: pad needs a mask from 0 to 0x7FFFF"},
               {"shot\n", kShotNeeds},
               {"shot a b\n", kShotNeeds},
               {"shot ../up\n", kShotNeeds},
               {"shot a.b\n", kShotNeeds},
               {kShotTooLong.c_str(), kShotNeeds},
               {"jump 3\n", "line 1: unknown step \"jump\""}};
  for (const auto& c : cases) {
    char message[128] = "";
    EXPECT_FALSE(Qel1UiScriptLoadText(c.text, message, sizeof(message))) << c.text;
    EXPECT_STREQ(message, c.message);
    EXPECT_EQ(Qel1UiScriptPending(), 0u);
  }
  char message[128] = "";
  setenv("QEL1_UI_SCRIPT", "/no/such/script", 1);
  EXPECT_FALSE(Qel1UiScriptLoadFromEnvironment(message, sizeof(message)));
  EXPECT_STREQ(message, "unable to open UI script /no/such/script");
  unsetenv("QEL1_UI_SCRIPT");
  EXPECT_TRUE(Qel1UiScriptLoadFromEnvironment(message, sizeof(message)));
}

// A shot stands the program still: the tick that plays it returns only once
// the file it made in the script's folder has been taken away (as whoever
// takes the screenshot does); the next step comes at the next tick.
TEST_F(UiScript, AShotHoldsItsTickUntilItsFileIsTakenAway) {
  load_script_file("wait 1\nshot first-1\nkey Escape\n");
  const std::string wanted = dir_.file("first-1.wanted");
  SDL_PumpEvents();
  keys_down();
  Qel1UiScriptTick();  // the wait
  EXPECT_FALSE(std::filesystem::exists(wanted));
  std::atomic<bool> taken{false};
  std::thread taker([&] {
    for (int i = 0; i < 10000 && !std::filesystem::exists(wanted); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the screenshot
    taken = true;
    std::filesystem::remove(wanted);
  });
  Qel1UiScriptTick();  // the shot
  const bool taken_when_done = taken.load();
  taker.join();
  EXPECT_TRUE(taken_when_done) << "the shot's tick did not wait for its screenshot";
  EXPECT_TRUE(keys_down().empty());
  Qel1UiScriptTick();
  EXPECT_EQ(keys_down(), std::vector<std::string>{"Escape"});
  EXPECT_EQ(Qel1UiScriptPending(), 0u);
}

// Each shot's file is named after it, in the script's folder; a shot takes
// a tick of its own, as a key does. A script from text puts its shots in
// the current folder.
TEST_F(UiScript, ShotsAskForTheirScreenshotsByNameOneATick) {
  static std::vector<std::string> s_wanted;
  s_wanted.clear();
  Qel1UiScriptSetShotWaitForTests([](const char* path) {
    s_wanted.push_back(std::filesystem::exists(path) ? path : std::string(path) + " (missing)");
    std::filesystem::remove(path);
  });
  const std::string longest(64, 'x');
  load_script_file("shot a\nshot B_2-c\nkey Escape\nshot " + longest + "\n");
  SDL_PumpEvents();
  keys_down();
  Qel1UiScriptTick();
  EXPECT_EQ(s_wanted, std::vector<std::string>{dir_.file("a.wanted")});
  Qel1UiScriptTick();
  EXPECT_EQ(s_wanted, (std::vector<std::string>{dir_.file("a.wanted"), dir_.file("B_2-c.wanted")}));
  EXPECT_TRUE(keys_down().empty());
  Qel1UiScriptTick();
  EXPECT_EQ(keys_down(), std::vector<std::string>{"Escape"});
  EXPECT_EQ(s_wanted.size(), 2u);
  Qel1UiScriptTick();
  ASSERT_EQ(s_wanted.size(), 3u);
  EXPECT_EQ(s_wanted[2], dir_.file(longest + ".wanted"));

  char message[128] = "";
  ASSERT_TRUE(Qel1UiScriptLoadText("shot here\n", message, sizeof(message))) << message;
  Qel1UiScriptTick();
  ASSERT_EQ(s_wanted.size(), 4u);
  EXPECT_EQ(s_wanted[3], "./here.wanted");
}

// While a script from QEL1_UI_SCRIPT plays, the notices run on its ticks: a
// banner stays for its four seconds as 240 ticks, however long they take.
TEST_F(UiScript, ANoticeLastsItsSecondsInTicksOfTheScript) {
  load_script_file("wait 1000\n");
  Qel1ShowNotice("Quick load failed");
  for (int tick = 0; tick < 239; ++tick) Qel1UiScriptTick();
  EXPECT_EQ(Qel1NoticeText(), "Quick load failed");
  Qel1UiScriptTick();
  EXPECT_EQ(Qel1NoticeText(), "");
}

}  // namespace
