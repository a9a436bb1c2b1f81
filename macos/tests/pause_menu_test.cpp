// The pause menu's model: pages and widgets, refresh and enable rules, the
// draft's changes and what the live record makes of them, the buttons, focus
// and the pad poll's edges; and the panel run as a dialog.
#include "macos/pause_menu.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include <string>
#include <vector>

#include "macos/controls_editor.h"
#include "macos/rewind.h"
#include "macos/tests/frontend_window.h"
#include "macos/ui_script.h"
#include "macos/ui_view.h"

namespace {

using frontend_test::FrontendWindow;

class PauseMenu : public FrontendWindow {
 protected:
  Qel1PauseMenu open(bool graphics_page = false) {
    Qel1PauseMenu menu(g_frontend.graphics, &g_host_input.controls);
    menu.build(graphics_page);
    return menu;
  }
  static const Qel1PauseWidget& focused(const Qel1PauseMenu& menu) {
    return menu.pages()[menu.selected_page()].widgets[menu.focus()];
  }
  // Focuses the pop-up or slider of the key on the selected page.
  static void focus_key(Qel1PauseMenu* menu, const std::string& key) {
    const auto& widgets = menu->pages()[menu->selected_page()].widgets;
    for (size_t i = 0; i < widgets.size(); ++i) {
      if (widgets[i].key == key) menu->set_focus(static_cast<int>(i));
    }
    ASSERT_EQ(widgets[menu->focus()].key, key);
  }
};

TEST_F(PauseMenu, PagesAndTheirControlsInOrder) {
  Qel1PauseMenu menu = open();
  const struct {
    const char* title;
    std::vector<std::string> controls;  // field keys, "#tag" for buttons and the checkbox
  } expected[] = {
      {"Game", {"#0", "#5", "#6", "#1"}},
      {"Graphics",
       {"display", "upscaler", "screen", "hd_polish", "hd_finish", "reconstruct_mode", "strength", "softness",
        "shading", "crt.preset", "crt.scanlines", "crt.sharpness", "crt.mask", "crt.mask_strength", "crt.glow",
        "crt.halation", "crt.curvature"}},
      {"Settings", {"window_scale", "fullscreen", "aspect", "edge", "audio_enabled", "volume", "#10", "#11", "#1000"}},
      {"Controls", {"#2"}},
      {"Assist", {"#1001", "state_slot", "#5", "#6"}},
      {"Mods", {"#9", "#8"}},
      {"Credits", {}},
  };
  ASSERT_EQ(menu.pages().size(), 7u);
  for (size_t p = 0; p < 7; ++p) {
    EXPECT_EQ(menu.pages()[p].title, expected[p].title);
    std::vector<std::string> controls;
    for (const Qel1PauseWidget& w : menu.pages()[p].widgets) {
      if (!w.key.empty()) controls.push_back(w.key);
      if (w.tag >= 0) controls.push_back("#" + std::to_string(w.tag));
    }
    EXPECT_EQ(controls, expected[p].controls) << expected[p].title;
  }
  EXPECT_EQ(menu.selected_page(), 0);
  EXPECT_EQ(focused(menu).title, "Resume Game");
  EXPECT_EQ(open(true).selected_page(), 1);

  const Qel1PauseWidget* scale = menu.widget("window_scale");
  ASSERT_NE(scale, nullptr);
  EXPECT_EQ(scale->minimum, 1);
  EXPECT_EQ(scale->maximum, 4);
  EXPECT_EQ(scale->value_label, "3\xC3\x97");
  EXPECT_EQ(menu.widget("volume")->value_label, "100%");
  EXPECT_EQ(menu.widget("state_slot")->labels.size(), 5u);
  EXPECT_EQ(menu.status(), "ready");
}

// The texts name the keys of this platform's keyboard (Super and Alt, as the
// key handling reads them), not another platform's Command and Option keys.
TEST_F(PauseMenu, TextsNameThisPlatformsModifierKeys) {
  Qel1PauseMenu menu = open();
  std::string controls;
  for (const Qel1PausePage& page : menu.pages()) {
    for (const Qel1PauseWidget& w : page.widgets) {
      EXPECT_EQ(w.title.find("Command"), std::string::npos) << page.title << ": " << w.title;
      EXPECT_EQ(w.title.find("Option"), std::string::npos) << page.title << ": " << w.title;
      if (page.title == "Controls") controls += w.title + "\n";
    }
  }
  for (const char* keys : {"Super+S", "Super+L", "Alt+Return"}) {
    EXPECT_NE(controls.find(keys), std::string::npos) << keys << " in\n" << controls;
  }
}

TEST_F(PauseMenu, EnableRulesFollowTheDraft) {
  g_host_pacing.metal_presenter_active = 1;  // so that CRT and reconstruct are taken
  Qel1PauseMenu menu = open(true);
  const auto enabled = [&](const char* key) { return menu.widget(key)->enabled; };
  const char* const crt[] = {"crt.preset", "crt.scanlines", "crt.sharpness", "crt.mask",
                             "crt.mask_strength", "crt.glow", "crt.halation", "crt.curvature"};
  const char* const reconstruct[] = {"reconstruct_mode", "strength", "softness", "shading"};

  menu.changed("display", 1);  // CRT television
  EXPECT_FALSE(enabled("upscaler"));
  for (const char* key : reconstruct) EXPECT_FALSE(enabled(key)) << key;
  for (const char* key : crt) EXPECT_TRUE(enabled(key)) << key;

  menu.changed("display", 0);
  menu.changed("upscaler", 1);  // flat panel, bilinear
  EXPECT_TRUE(enabled("upscaler"));
  for (const char* key : reconstruct) EXPECT_FALSE(enabled(key)) << key;
  for (const char* key : crt) EXPECT_FALSE(enabled(key)) << key;

  menu.changed("upscaler", 2);  // reconstruct
  for (const char* key : reconstruct) EXPECT_TRUE(enabled(key)) << key;
  for (const char* key : {"screen", "hd_polish", "hd_finish"}) EXPECT_TRUE(enabled(key)) << key;

  // Focus passes over disabled controls.
  focus_key(&menu, "upscaler");
  menu.changed("upscaler", 0);
  menu.focus_next();
  EXPECT_EQ(focused(menu).key, "screen");
  menu.focus_next();
  menu.focus_next();
  menu.focus_next();
  EXPECT_EQ(focused(menu).key, "display");  // wrapped past the disabled groups
  g_host_pacing.metal_presenter_active = 0;
}

TEST_F(PauseMenu, RefusedChangesSnapBack) {
  Qel1PauseMenu menu = open(true);
  menu.changed("display", 1);
  EXPECT_EQ(menu.draft().display, 0);
  EXPECT_EQ(menu.widget("display")->value, 0);
  EXPECT_EQ(menu.status(), "Reconstruct and CRT require the Metal presenter.");
  menu.changed("upscaler", 2);
  EXPECT_EQ(menu.widget("upscaler")->value, 0);
  EXPECT_EQ(stored_graphics("upscaler"), 0);
}

TEST_F(PauseMenu, CrtPresetsAndSliders) {
  g_host_pacing.metal_presenter_active = 1;
  Qel1PauseMenu menu = open(true);
  menu.changed("display", 1);
  menu.changed("crt.preset", 2);  // "Soft" loads its values
  Qel1CrtSettings soft{};
  Qel1CrtSettingsApplyPreset(&soft, 2);
  EXPECT_EQ(memcmp(&menu.draft().crt, &soft, sizeof(soft)), 0);
  EXPECT_EQ(menu.widget("crt.scanlines")->value, soft.scanlines);
  EXPECT_EQ(g_frontend.graphics.crt.curvature, soft.curvature);

  menu.changed("crt.glow", 12);  // any CRT slider makes the preset "Custom"
  EXPECT_EQ(menu.widget("crt.preset")->value, 3);
  EXPECT_EQ(menu.draft().crt.glow, 12);
  EXPECT_EQ(menu.draft().crt.scanlines, soft.scanlines);
  EXPECT_EQ(stored_graphics("crt.preset"), 3);

  menu.changed("crt.preset", 3);  // choosing "Custom" changes nothing else
  EXPECT_EQ(menu.draft().crt.glow, 12);
  g_host_pacing.metal_presenter_active = 0;
}

TEST_F(PauseMenu, SteppingSlidersAndPopUps) {
  Qel1PauseMenu menu = open();
  menu.select_page(2);  // Settings
  focus_key(&menu, "window_scale");
  menu.step_focused(-1);
  EXPECT_EQ(menu.widget("window_scale")->value, 1);  // 3 - 5, held at 1
  EXPECT_EQ(menu.widget("window_scale")->value_label, "1\xC3\x97");
  menu.step_focused(1);
  EXPECT_EQ(menu.widget("window_scale")->value, 4);
  focus_key(&menu, "volume");
  menu.step_focused(-1);
  EXPECT_EQ(menu.widget("volume")->value, 95);
  EXPECT_EQ(g_frontend.graphics.volume, 95);

  // A pop-up at its last item stays there and is applied all the same.
  focus_key(&menu, "edge");
  ASSERT_EQ(menu.widget("edge")->value, 3);
  ASSERT_TRUE(platform_prefs_remove(kQel1PrefGraphics));
  menu.step_focused(1);
  EXPECT_EQ(menu.widget("edge")->value, 3);
  EXPECT_EQ(stored_graphics("edge"), 3);

  // Buttons have no value to step.
  menu.select_page(0);
  menu.step_focused(1);
  EXPECT_EQ(focused(menu).title, "Resume Game");
}

TEST_F(PauseMenu, ButtonsAndTheAssistCheckbox) {
  Qel1PauseMenu menu = open();
  menu.action(kQel1PauseTagResume);
  EXPECT_TRUE(menu.resumeGame());
  EXPECT_TRUE(menu.stopped());

  Qel1PauseMenu quit = open();
  quit.action(1);
  EXPECT_TRUE(g_frontend.quit_request);
  EXPECT_TRUE(quit.stopped());
  EXPECT_FALSE(quit.resumeGame());

  // A command's status shows at once.
  Qel1PauseMenu other = open();
  other.action(11);
  EXPECT_EQ(other.status(), "replacement music disabled after restart");
  EXPECT_FALSE(other.stopped());

  // The checkbox switches assist, stores it, and drops the history when off.
  g_host_input.controls.assistEnabled = 1;
  ASSERT_TRUE(Qel1RewindCapture(g_frame_pixels));
  Qel1PauseMenu assist = open();
  assist.select_page(4);
  EXPECT_EQ(focused(assist).tag, kQel1PauseTagAssist);
  EXPECT_EQ(focused(assist).value, 1);
  assist.click_focused();
  EXPECT_EQ(g_host_input.controls.assistEnabled, 0);
  EXPECT_EQ(Qel1RewindRecordCount(), 0u);
  EXPECT_EQ(focused(assist).value, 0);
  Qel1Controls stored;
  Qel1MacLoadControls(&stored);
  EXPECT_EQ(stored.assistEnabled, 0);
  assist.click_focused();
  EXPECT_EQ(g_host_input.controls.assistEnabled, 1);

  // "Restore Graphics and Audio Defaults".
  Qel1PauseMenu defaults = open();
  defaults.changed("volume", 20);
  defaults.changed("screen", 2);
  defaults.action(kQel1PauseTagRestoreDefaults);
  Qel1GraphicsSettings expected;
  Qel1GraphicsDefault(&expected);
  EXPECT_EQ(memcmp(&defaults.draft(), &expected, sizeof(expected)), 0);
  EXPECT_EQ(stored_graphics("volume"), 100);
  EXPECT_EQ(g_frontend.color_filter.kind, 0u);
}

TEST_F(PauseMenu, PadClosesOnBGuideOrANewStartAndBackChord) {
  const uint32_t chord = kQel1SnapStart | kQel1SnapBack;
  const struct {
    const char* name;
    uint32_t at_opening;
    std::vector<uint32_t> polls;
    int closing_poll;  // -1: stays open
  } cases[] = {
      {"B", 0, {0, kQel1SnapB}, 1},
      {"Guide", 0, {kQel1SnapGuide}, 0},
      {"B held at opening", kQel1SnapB, {kQel1SnapB, kQel1SnapB}, -1},
      {"chord held at opening", chord, {chord, chord, chord}, -1},
      {"chord anew", 0, {kQel1SnapStart, chord}, 1},
      {"chord released and pressed again", chord, {chord, kQel1SnapStart, chord}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Qel1PauseMenu menu = open();
    menu.setLastPad(c.at_opening);
    int closed_at = -1;
    for (size_t i = 0; i < c.polls.size(); ++i) {
      menu.pollPad(c.polls[i], true);
      if (menu.stopped() && closed_at < 0) closed_at = static_cast<int>(i);
    }
    EXPECT_EQ(closed_at, c.closing_poll);
    EXPECT_FALSE(menu.resumeGame());
  }
}

TEST_F(PauseMenu, PadMovesFocusSwitchesPagesClicksAndSteps) {
  Qel1PauseMenu menu = open();
  menu.pollPad(kQel1SnapDpadDown, true);
  EXPECT_EQ(focused(menu).title, "Quick Save");
  menu.pollPad(kQel1SnapDpadDown, true);  // held: no new press
  EXPECT_EQ(focused(menu).title, "Quick Save");
  menu.pollPad(0, true);
  menu.pollPad(kQel1SnapDpadUp, true);
  menu.pollPad(0, true);
  menu.pollPad(kQel1SnapDpadUp, true);  // wraps to the last control
  EXPECT_EQ(focused(menu).title, "Quit to Desktop");

  menu.pollPad(kQel1SnapLeftShoulder, true);  // wraps to "Credits"
  EXPECT_EQ(menu.selected_page(), 6);
  menu.pollPad(kQel1SnapLeftShoulder, true);  // held: not a new press
  EXPECT_EQ(menu.selected_page(), 6);
  menu.pollPad(0, true);
  menu.pollPad(kQel1SnapLeftShoulder | kQel1SnapRightShoulder, true);  // right wins
  EXPECT_EQ(menu.selected_page(), 0);
  menu.pollPad(0, true);
  menu.pollPad(kQel1SnapRightShoulder, true);
  menu.pollPad(0, true);
  menu.pollPad(kQel1SnapRightShoulder, true);
  EXPECT_EQ(menu.selected_page(), 2);  // Settings, focus on "Window scale"

  menu.pollPad(0, true);
  menu.pollPad(kQel1SnapDpadLeft, true);
  EXPECT_EQ(menu.widget("window_scale")->value, 1);
  menu.pollPad(kQel1SnapDpadLeft | kQel1SnapDpadRight, true);  // not new
  menu.pollPad(0, true);
  menu.pollPad(kQel1SnapDpadLeft | kQel1SnapDpadRight, true);  // right wins
  EXPECT_EQ(menu.widget("window_scale")->value, 4);

  // While a dialog is in front of the panel the pad only updates the mask.
  menu.pollPad(0, true);
  menu.pollPad(kQel1SnapDpadDown | kQel1SnapRightShoulder | kQel1SnapB, false);
  EXPECT_EQ(menu.selected_page(), 2);
  EXPECT_EQ(focused(menu).key, "window_scale");
  EXPECT_FALSE(menu.stopped());
  EXPECT_EQ(menu.lastPad(), kQel1SnapDpadDown | kQel1SnapRightShoulder | kQel1SnapB);
  menu.pollPad(kQel1SnapDpadDown | kQel1SnapRightShoulder | kQel1SnapB, true);  // held: nothing
  EXPECT_FALSE(menu.stopped());

  // A on "Resume Game".
  menu.pollPad(0, true);
  menu.select_page(0);
  menu.pollPad(kQel1SnapA, true);
  EXPECT_TRUE(menu.resumeGame());
}

// The panel as the player meets it: a dialog over the game window, driven by
// keys, and by the pad through the UI script's pad mask.
TEST_F(PauseMenu, TheDialogRunsUntilItIsClosed) {
  queue_keys({SDLK_PAGEDOWN, SDLK_PAGEDOWN, SDLK_DOWN, SDLK_DOWN, SDLK_DOWN, SDLK_DOWN, SDLK_DOWN, SDLK_LEFT,
              SDLK_LEFT});
  char message[128];
  ASSERT_TRUE(Qel1UiScriptLoadText("wait 3\nkey Escape\n", message, sizeof(message))) << message;  // after a drawing
  EXPECT_FALSE(Qel1MacShowPauseMenu(g_frontend.window, &g_frontend.graphics, &g_host_input.controls, 0));
  EXPECT_EQ(g_frontend.graphics.volume, 90);
  EXPECT_FALSE(Qel1MacPauseMenuIsOpen());

  // The dialog's picture: the game dimmed around the panel, the panel over it.
  const Qel1UiCanvas& canvas = Qel1UiLastCanvas();
  ASSERT_GT(canvas.width, 0);
  Qel1UiForm frame;
  frame.tabs = {"Game"};
  const Qel1UiMetrics m = Qel1UiMeasure(canvas.width, canvas.height, frame);
  EXPECT_EQ(canvas.at(0, 0), 0x4D000000u);
  EXPECT_EQ(canvas.at(m.panel_x + 3, m.panel_y + m.panel_height / 2), 0xF41C2026u);

  ASSERT_TRUE(Qel1UiScriptLoadText("pad 0x2000\n", message, sizeof(message))) << message;
  EXPECT_FALSE(Qel1MacShowPauseMenu(g_frontend.window, &g_frontend.graphics, &g_host_input.controls, 0));
  ASSERT_TRUE(Qel1UiScriptLoadText("wait 3\npad 0x1000\n", message, sizeof(message)));  // A on "Resume Game"
  EXPECT_TRUE(Qel1MacShowPauseMenu(g_frontend.window, &g_frontend.graphics, &g_host_input.controls, 0));

  // No window: refused at once.
  EXPECT_FALSE(Qel1MacShowPauseMenu(nullptr, &g_frontend.graphics, &g_host_input.controls, 0));
}

// B closes the controls editor opened from the panel, not the panel behind
// it: the panel keeps track of the pad while the editor is in front.
TEST_F(PauseMenu, TheEditorInFrontTakesThePad) {
  const Qel1Controls before = g_host_input.controls;
  queue_keys({SDLK_4, SDLK_RETURN});  // "Controls", "Configure Controls…"
  char message[128];
  ASSERT_TRUE(Qel1UiScriptLoadText("wait 3\npad 0x2000\nwait 3\npad 0\nwait 3\nkey Escape\n", message,
                                   sizeof(message)));
  EXPECT_FALSE(Qel1MacShowPauseMenu(g_frontend.window, &g_frontend.graphics, &g_host_input.controls, 0));
  EXPECT_EQ(Qel1UiScriptPending(), 0u);  // the panel stayed open for the Escape
  EXPECT_EQ(memcmp(&g_host_input.controls, &before, sizeof(before)), 0);  // the editor was cancelled
}

// Closing the window while the panel is open ends the program.
TEST_F(PauseMenu, QuitWhileOpen) {
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  ASSERT_EQ(SDL_PushEvent(&quit), 1);
  EXPECT_FALSE(Qel1MacShowPauseMenu(g_frontend.window, &g_frontend.graphics, &g_host_input.controls, 0));
  EXPECT_TRUE(g_frontend.quit_request);
}

// A quit request ends every open dialog: with the controls editor open from
// the panel, the window's close (SDL_QUIT), SIGTERM, SIGINT and Command-Q
// each end the editor and the panel behind it, and the program quits;
// Command-Q also quits from the panel alone. The Escapes that the UI script
// holds for later are never played: no dialog is left to play them.
TEST_F(PauseMenu, AQuitRequestEndsEveryOpenDialog) {
  enum class Quit { kEvent, kTerm, kInt, kCommandQ };
  const struct {
    const char* name;
    bool editor;
    Quit quit;
  } cases[] = {
      {"window closed, editor open", true, Quit::kEvent}, {"SIGTERM, editor open", true, Quit::kTerm},
      {"SIGINT, editor open", true, Quit::kInt},          {"Command-Q, editor open", true, Quit::kCommandQ},
      {"Command-Q, panel alone", false, Quit::kCommandQ},
  };
  const Qel1Controls before = g_host_input.controls;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_frontend.quit_request = false;
    if (c.editor) queue_keys({SDLK_4, SDLK_RETURN});  // "Controls", "Configure Controls…"
    switch (c.quit) {
      case Quit::kEvent: {
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        ASSERT_EQ(SDL_PushEvent(&quit), 1);
        break;
      }
      case Quit::kTerm: raise(SIGTERM); break;  // SDL's handler turns it into SDL_QUIT
      case Quit::kInt: raise(SIGINT); break;
      case Quit::kCommandQ: queue_keys({SDLK_q}, KMOD_LGUI); break;
    }
    char message[128];
    // Two Escapes, one for each dialog that a quit request might leave open.
    ASSERT_TRUE(Qel1UiScriptLoadText("wait 30\nkey Escape\nwait 30\nkey Escape\n", message, sizeof(message)));
    EXPECT_FALSE(Qel1MacShowPauseMenu(g_frontend.window, &g_frontend.graphics, &g_host_input.controls, 0));
    EXPECT_TRUE(g_frontend.quit_request);
    EXPECT_EQ(Qel1UiScriptPending(), 3u) << "a dialog stayed open after the quit request";
    EXPECT_FALSE(Qel1MacPauseMenuIsOpen());
    EXPECT_EQ(memcmp(&g_host_input.controls, &before, sizeof(before)), 0);  // the editor was cancelled
    drain();
  }
}

}  // namespace
