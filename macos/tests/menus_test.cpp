// The menu bar model and the menu commands: the items, key equivalents and
// tags; titles, marks and enabled states after state changes; each
// command's effect; the refusals (disabled items, CRT and reconstruct without
// the presenter); applying a graphics record; aspect changes; the pause menu's
// opening and closing around the game's pause state.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <set>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include "host/rom_verify.h"
#include "host/tassa.h"
#include "macos/program_switch.h"
#include "macos/save_ram.h"
#include "runtime/hash.h"
#include "macos/desktop_color_filter.h"
#include "macos/frontend_state.h"
#include "macos/pause_menu.h"
#include "macos/rewind.h"
#include "macos/tests/frontend_window.h"

namespace {

using frontend_test::FrontendWindow;

const Qel1MenuItemState& item(int tag) {
  static const Qel1MenuItemState kMissing{"(missing)", false, false};
  const Qel1MenuItemState* state = Qel1MacMenuItem(tag);
  return state != nullptr ? *state : kMissing;
}

// The tags among first..last that are marked.
std::set<int> marked(int first, int last) {
  std::set<int> tags;
  for (int tag = first; tag <= last; ++tag) {
    if (item(tag).marked) tags.insert(tag);
  }
  return tags;
}

TEST(MenuBar, EveryTagHasOneItemAndTheMenusComeInOrder) {
  int count[kQel1MenuTagCount] = {};
  std::vector<std::string> menus;
  for (size_t i = 0; i < kQel1MenuBarCount; ++i) {
    const Qel1MenuEntry& e = kQel1MenuBar[i];
    ASSERT_GE(e.tag, 0);
    ASSERT_LT(e.tag, kQel1MenuTagCount);
    if (e.tag > 0) ++count[e.tag];
    if (menus.empty() || menus.back() != e.menu) menus.push_back(e.menu);
  }
  for (int tag = 1; tag <= 37; ++tag) EXPECT_EQ(count[tag], 1) << tag;
  EXPECT_EQ(menus, (std::vector<std::string>{"QEL1Recomp", "Game", "Mods", "Music", "View"}));
}

// Command is the GUI key here, Option the Alt key; modifiers must match exactly.
// The status goes into the window title, which must stay UTF-8: a status cut
// at its buffer's end (255 bytes) never ends inside a character.
TEST(StatusText, ACutStatusEndsWithAWholeCharacter) {
  const std::string dash = "\xE2\x80\x94";
  const struct {
    size_t letters;
    std::string shown;
  } cases[] = {
      {252, std::string(252, 'a') + dash},  // fits exactly
      {253, std::string(253, 'a')},         // two of the dash's three bytes would fit
      {254, std::string(254, 'a')},         // one would fit
      {255, std::string(255, 'a')},
  };
  for (const auto& c : cases) {
    Qel1SetStatus("%s%s", std::string(c.letters, 'a').c_str(), dash.c_str());
    EXPECT_EQ(std::string(g_frontend.status), c.shown) << c.letters;
  }
  Qel1SetStatus("%s", "ready");
}

TEST(MenuBar, KeyEquivalents) {
  const struct {
    SDL_Keycode key;
    uint16_t mod;
    int tag;
  } cases[] = {
      {SDLK_q, KMOD_LGUI, 1},           {SDLK_COMMA, KMOD_RGUI, 2},
      {SDLK_p, KMOD_LGUI, 3},           {SDLK_PERIOD, KMOD_LGUI, 4},
      {SDLK_s, KMOD_LGUI, 5},           {SDLK_l, KMOD_LGUI, 6},
      {SDLK_d, KMOD_LGUI | KMOD_LSHIFT, 8}, {SDLK_h, KMOD_LGUI | KMOD_RSHIFT, 9},
      {SDLK_f, KMOD_LGUI | KMOD_LCTRL, 12}, {SDLK_h, KMOD_LGUI, 0},  // "Hide QEL1Recomp": no command
      {SDLK_h, KMOD_LGUI | KMOD_LALT, 0}, {SDLK_d, KMOD_LGUI, 0},
      {SDLK_p, KMOD_NONE, 0},           {SDLK_f, KMOD_LGUI, 0},
      {SDLK_s, KMOD_LGUI | KMOD_LSHIFT, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Qel1MacMenuShortcutTag(c.key, c.mod), c.tag) << SDL_GetKeyName(c.key);
}

TEST(MenuBar, NothingBeforeTheMenuBarExists) {
  qel_test::reset_runtime();
  menus_reset_process_state_for_tests();
  Qel1MacUpdateMenuState(1, 1, 0, 0, 0, 1, 1, 1, 1, 1);
  Qel1MacUpdateGraphicsMenuState(1, 2, 3);
  EXPECT_EQ(Qel1MacMenuItem(3), nullptr);
  EXPECT_FALSE(Qel1MacMenuChoose(3));
  Qel1MacInstallMenu();
  ASSERT_NE(Qel1MacMenuItem(3), nullptr);
  EXPECT_STREQ(item(3).title, "Pause");
  EXPECT_EQ(Qel1MacMenuItem(38), nullptr);
  EXPECT_EQ(Qel1MacMenuItem(0), nullptr);
  menus_reset_process_state_for_tests();
}

class Menus : public FrontendWindow {};

TEST_F(Menus, TitlesMarksAndEnabledStatesFollowTheState) {
  Qel1MacUpdateMenuState(/*paused=*/1, /*fullscreen=*/1, /*scaling=*/0, /*aspect=*/0, /*edge=*/2, /*layers=*/16,
                         /*overlay=*/1, /*msu=*/1, /*variant=*/1, /*hd=*/1);
  EXPECT_STREQ(item(3).title, "Resume");
  EXPECT_TRUE(item(3).marked);
  EXPECT_TRUE(item(4).enabled);
  EXPECT_STREQ(item(12).title, "Exit Full Screen");
  EXPECT_TRUE(item(12).marked);
  EXPECT_EQ(marked(16, 18), std::set<int>{16});
  EXPECT_EQ(marked(25, 28), std::set<int>{27});
  for (int tag = 25; tag <= 28; ++tag) EXPECT_FALSE(item(tag).enabled) << tag;  // 4:3 has no margins
  EXPECT_EQ(marked(19, 23), std::set<int>{23});
  EXPECT_TRUE(item(24).marked);
  EXPECT_TRUE(item(10).marked);
  EXPECT_TRUE(item(11).enabled);
  EXPECT_TRUE(item(8).marked);
  EXPECT_TRUE(item(9).marked);
  EXPECT_EQ(marked(13, 15), std::set<int>{13});  // by the scaling, until the graphics state speaks

  Qel1MacUpdateMenuState(0, 0, 1, 2, 0, 3, 0, 0, 0, 0);
  EXPECT_STREQ(item(3).title, "Pause");
  EXPECT_FALSE(item(3).marked);
  EXPECT_FALSE(item(4).enabled);
  EXPECT_STREQ(item(12).title, "Enter Full Screen");
  EXPECT_EQ(marked(16, 18), std::set<int>{18});
  for (int tag = 25; tag <= 28; ++tag) EXPECT_TRUE(item(tag).enabled) << tag;
  EXPECT_EQ(marked(19, 23), std::set<int>{19});  // mask 3 is no single layer
  EXPECT_FALSE(item(11).enabled);
  EXPECT_FALSE(item(8).marked);

  // A stored pack directory enables "Disable Replacement Music" without a pack.
  Qel1MacSetSavedMsu1("/nowhere");
  Qel1MacUpdateMenuState(0, 0, 1, 2, 0, 3, 0, 0, 0, 0);
  EXPECT_TRUE(item(11).enabled);

  const struct {
    int display, upscaler, screen;
    std::set<int> upscaler_marks;
    bool upscalers_enabled;
    int display_mark, screen_mark;
  } cases[] = {{0, 0, 0, {15}, true, 32, 34},
               {0, 1, 1, {13}, true, 32, 35},
               {0, 2, 2, {31}, true, 32, 36},
               {1, 3, 3, {14}, false, 33, 37}};
  for (const auto& c : cases) {
    Qel1MacUpdateGraphicsMenuState(c.display, c.upscaler, c.screen);
    std::set<int> upscaler_marks = marked(13, 15);
    if (item(31).marked) upscaler_marks.insert(31);
    EXPECT_EQ(upscaler_marks, c.upscaler_marks) << c.upscaler;
    for (int tag : {13, 14, 15, 31}) EXPECT_EQ(item(tag).enabled, c.upscalers_enabled) << tag;
    EXPECT_EQ(marked(32, 33), std::set<int>{c.display_mark});
    EXPECT_EQ(marked(34, 37), std::set<int>{c.screen_mark});
  }
}

TEST_F(Menus, PauseStepQuitAndTheKeyEquivalents) {
  Qel1FrontendState& f = g_frontend;
  EXPECT_FALSE(Qel1MacMenuChoose(4));  // "Step One Frame" is disabled while running
  Qel1MacMenuCommand(4);
  EXPECT_FALSE(f.single_step_request);

  queue_keys({SDLK_p}, KMOD_LGUI);  // Command-P
  PollEvents();
  EXPECT_EQ(f.paused, 1);
  EXPECT_STREQ(item(3).title, "Resume");
  EXPECT_EQ(g_host_pacing.pacing_reset_request, 1);
  queue_keys({SDLK_PERIOD}, KMOD_LGUI);  // Command-. steps a frame
  PollEvents();
  EXPECT_TRUE(f.single_step_request);
  Qel1MacMenuCommand(3);
  EXPECT_EQ(f.paused, 0);
  EXPECT_FALSE(f.single_step_request);
  EXPECT_FALSE(item(4).enabled);

  Qel1MacMenuCommand(1);
  EXPECT_TRUE(f.quit_request);
}

TEST_F(Menus, QuickSaveAndLoadUseTheSelectedSlot) {
  g_frontend.graphics.state_slot = 4;
  g_ram[0x1234] = 0x5A;
  Qel1MacMenuCommand(5);
  const std::string slot = dir_.file("slot5.state");
  EXPECT_EQ(status(), "saved " + slot);
  g_ram[0x1234] = 0;
  Qel1MacMenuCommand(6);
  EXPECT_EQ(g_ram[0x1234], 0x5A);
  EXPECT_EQ(status(), "loaded " + slot);
}

TEST_F(Menus, CommandsThatReportInTheStatus) {
  Qel1MacMenuCommand(7);
  EXPECT_EQ(status(), "repro failed: flight recorder is disabled (set QEL1_FLIGHT_RECORDER=1)");

  Qel1TassaSetRomPath("");
  Qel1MacMenuCommand(8);
  EXPECT_EQ(status(), "select a ROM before switching Tassa");

  testing::internal::CaptureStderr();
  Qel1MacMenuCommand(9);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[hd-sprites] on\n");
  EXPECT_EQ(status(), "Upscaled HD textures ON \xE2\x80\x94 Verdanth only");
  const PlatformPrefValue* hd = platform_prefs_get(kQel1PrefHdTextures);
  ASSERT_NE(hd, nullptr);
  EXPECT_EQ(hd->type, PlatformPrefType::kBool);
  EXPECT_TRUE(hd->boolean);

  Qel1MacMenuCommand(0);   // no command
  Qel1MacMenuCommand(38);
  EXPECT_EQ(status(), "Upscaled HD textures ON \xE2\x80\x94 Verdanth only");
  testing::internal::CaptureStderr();
  Qel1MacMenuCommand(9);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[hd-sprites] off\n");
  EXPECT_EQ(status(), "Upscaled HD textures OFF \xE2\x80\x94 Verdanth only");
  EXPECT_FALSE(platform_prefs_get(kQel1PrefHdTextures)->boolean);
}

// "Choose MSU-1 Music Pack…" through a file chooser that answers with a pack
// folder; "Disable Replacement Music" forgets it again.
TEST_F(Menus, ChoosingAndDisablingReplacementMusic) {
  const std::string pack = dir_.file("pack");
  ASSERT_EQ(mkdir(pack.c_str(), 0755), 0);
  qel_test::write_text(pack + "/track-1.pcm", "MSU1");
  const std::string tools = dir_.file("tools");
  ASSERT_EQ(mkdir(tools.c_str(), 0755), 0);
  qel_test::write_text(tools + "/zenity", "#!/bin/sh\necho '" + pack + "'\n");
  ASSERT_EQ(chmod((tools + "/zenity").c_str(), 0755), 0);
  const char* old_path = getenv("PATH");
  const std::string saved_path = old_path != nullptr ? old_path : "";
  setenv("PATH", tools.c_str(), 1);
  Qel1MacMenuCommand(10);
  setenv("PATH", saved_path.c_str(), 1);
  EXPECT_EQ(status(), "music pack installed; restart QEL1Recomp to apply");
  char* saved = Qel1MacSavedMsu1();
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(std::string(saved), pack);
  free(saved);
  EXPECT_TRUE(item(11).enabled);
  EXPECT_FALSE(item(10).marked);  // the open pack is not replaced while running

  Qel1MacMenuCommand(11);
  EXPECT_EQ(status(), "replacement music disabled after restart");
  EXPECT_EQ(platform_prefs_get(kQel1PrefMsu1Directory), nullptr);
  EXPECT_FALSE(item(11).enabled);
}

TEST_F(Menus, LayersOverlayAndLevelEdges) {
  const struct {
    int tag;
    unsigned mask;
  } layers[] = {{20, 1}, {21, 2}, {22, 4}, {23, 16}, {19, 255}};
  for (const auto& c : layers) {
    Qel1MacMenuCommand(c.tag);
    EXPECT_EQ(Qel1DebugLayerMask(), c.mask);
    EXPECT_EQ(marked(19, 23), std::set<int>{c.tag});
  }
  const bool overlay = Qel1DebugProvenanceOverlay();
  Qel1MacMenuCommand(24);
  EXPECT_EQ(Qel1DebugProvenanceOverlay(), !overlay);
  EXPECT_EQ(item(24).marked, !overlay);

  const char* const names[] = {"reflect", "bars", "shift", "glide"};
  for (int edge = 0; edge < 4; ++edge) {
    EXPECT_TRUE(Qel1MacMenuChoose(25 + edge));
    EXPECT_EQ(Qel1VideoGetEdgePolicy(), static_cast<uint32_t>(edge));
    EXPECT_EQ(Qel1MacSavedWidescreenEdge(), edge);
    EXPECT_EQ(stored_graphics("edge"), edge);
    EXPECT_EQ(status(), std::string("level edge: ") + names[edge]);
    EXPECT_EQ(marked(25, 28), std::set<int>{25 + edge});
  }
  // At 4:3 the items are disabled: choosing one is refused.
  Qel1MacMenuCommand(16);
  EXPECT_FALSE(Qel1MacMenuChoose(26));
  EXPECT_EQ(Qel1VideoGetEdgePolicy(), kQel1EdgeGlide);
}

TEST_F(Menus, FullScreenAndItsScalingChoices) {
  Qel1FrontendState& f = g_frontend;
  queue_keys({SDLK_f}, KMOD_LGUI | KMOD_LCTRL);
  PollEvents();
  EXPECT_EQ(f.fullscreen, 1);
  EXPECT_STREQ(item(12).title, "Exit Full Screen");
  EXPECT_EQ(stored_graphics("fullscreen"), 1);

  const struct {
    int tag;
    int scaling, upscaler, marked_tag;
    const char* name;
  } cases[] = {{13, 0, 1, 13, "smooth"}, {14, 1, 3, 14, "sharp bilinear"}, {15, 2, 0, 15, "pixel sharp"}};
  for (const auto& c : cases) {
    EXPECT_TRUE(Qel1MacMenuChoose(c.tag));
    EXPECT_EQ(f.fullscreen_scaling, c.scaling);
    EXPECT_EQ(f.graphics.upscaler, c.upscaler);
    EXPECT_EQ(Qel1MacSavedFullscreenScaling(), c.scaling);
    EXPECT_EQ(status(), std::string("fullscreen scaling: ") + c.name);
    EXPECT_EQ(marked(13, 15), std::set<int>{c.marked_tag});
  }
  Qel1MacMenuCommand(12);
  EXPECT_EQ(f.fullscreen, 0);
  EXPECT_STREQ(item(12).title, "Enter Full Screen");
}

// Reconstruct and the CRT television are the presenter's passes: without it
// the record falls back to the flat panel and nearest, and says why.
TEST_F(Menus, CrtAndReconstructAreRefusedWithoutThePresenter) {
  for (int tag : {33, 31}) {
    Qel1SetStatus("%s", "ready");
    g_frontend.graphics.upscaler = 3;
    Qel1MacMenuCommand(tag);
    EXPECT_EQ(g_frontend.graphics.display, 0) << tag;
    EXPECT_EQ(g_frontend.graphics.upscaler, 0) << tag;
    EXPECT_EQ(status(), "Reconstruct and CRT require the Metal presenter.") << tag;
    EXPECT_EQ(stored_graphics("display"), 0);
    EXPECT_EQ(stored_graphics("upscaler"), 0);
  }
  // With the presenter both are taken.
  g_host_pacing.metal_presenter_active = 1;
  Qel1MacMenuCommand(33);
  EXPECT_EQ(g_frontend.graphics.display, 1);
  EXPECT_TRUE(item(33).marked);
  EXPECT_FALSE(item(13).enabled);
  Qel1MacMenuCommand(32);
  Qel1MacMenuCommand(31);
  EXPECT_EQ(g_frontend.graphics.display, 0);
  EXPECT_EQ(g_frontend.graphics.upscaler, 2);
  EXPECT_TRUE(item(31).marked);
  g_host_pacing.metal_presenter_active = 0;
}

TEST_F(Menus, PhosphorColoursSwitchTheColourFilter) {
  for (int screen = 3; screen >= 0; --screen) {
    Qel1MacMenuCommand(34 + screen);
    EXPECT_EQ(g_frontend.graphics.screen, screen);
    EXPECT_EQ(g_frontend.color_filter.kind, static_cast<uint32_t>(screen));
    EXPECT_EQ(stored_graphics("screen"), screen);
    EXPECT_EQ(marked(34, 37), std::set<int>{34 + screen});
  }
}

// A colour table that cannot be built keeps the colours in use.
TEST_F(Menus, AFailedColourFilterKeepsTheScreen) {
  static const Qel1ColorLutOps kFailing = {[](int kind) { return kind == 0 ? 0 : -1; }, [] { return false; },
                                           [](const uint32_t*, uint32_t*, size_t) {}};
  Qel1DesktopColorFilterSetLutOps(&kFailing);
  Qel1MacMenuCommand(36);
  EXPECT_EQ(g_frontend.graphics.screen, 0);
  EXPECT_EQ(g_frontend.color_filter.kind, 0u);
  EXPECT_TRUE(item(34).marked);
}

// The picture keeps its middle when the width changes: narrower drops the
// sides, wider adds black margins, until the next frame is drawn.
TEST_F(Menus, AspectChangesRecentreThePictureAndResizeTheWindow) {
  Qel1FrontendState& f = g_frontend;
  for (int y = 0; y < 224; ++y) {
    for (int x = 0; x < 342; ++x) g_frame_pixels[y * 342 + x] = static_cast<uint32_t>(y << 16 | x);
  }
  Qel1MacMenuCommand(16);
  EXPECT_EQ(f.frame_width, 256);
  EXPECT_EQ(f.sdl.texture_width, 256);
  EXPECT_EQ(Qel1VideoGetAspect(), kQel1Aspect4x3);
  EXPECT_EQ(f.graphics.aspect, 0);
  EXPECT_EQ(stored_graphics("aspect"), 0);
  EXPECT_EQ(status(), "aspect changed to 4:3 (256x224)");
  EXPECT_EQ(marked(16, 18), std::set<int>{16});
  int w = 0;
  int h = 0;
  SDL_GetWindowSize(f.window, &w, &h);
  EXPECT_EQ(w, 299 * 3);
  EXPECT_EQ(h, 224 * 3);
  EXPECT_EQ(g_frame_pixels[0], static_cast<uint32_t>(43));  // column 43 of the old picture
  EXPECT_EQ(g_frame_pixels[10 * 256 + 255], static_cast<uint32_t>(10 << 16 | (43 + 255)));

  // Choosing the aspect in use changes nothing at all.
  Qel1SetStatus("%s", "ready");
  g_host_pacing.pacing_reset_request = 0;
  Qel1MacMenuCommand(16);
  EXPECT_EQ(status(), "ready");
  EXPECT_EQ(g_host_pacing.pacing_reset_request, 0);

  Qel1MacMenuCommand(17);
  EXPECT_EQ(f.frame_width, 308);
  EXPECT_EQ(status(), "aspect changed to 16:10 (308x224)");
  EXPECT_EQ(g_host_pacing.pacing_reset_request, 1);
  EXPECT_EQ(g_frame_pixels[0], 0u);   // margin
  EXPECT_EQ(g_frame_pixels[26], 43u);  // the old first column
  SDL_GetWindowSize(f.window, &w, &h);
  EXPECT_EQ(w, 359 * 3);
}

TEST_F(Menus, AspectChangeWithoutARendererFailsAndKeepsTheOldAspect) {
  Qel1FrontendState& f = g_frontend;
  SDL_Renderer* renderer = f.sdl.renderer;
  f.sdl.renderer = nullptr;
  SetAspectMode(kQel1Aspect4x3);
  f.sdl.renderer = renderer;
  EXPECT_EQ(status(), "aspect change failed: no renderer");
  EXPECT_EQ(Qel1VideoGetAspect(), kQel1Aspect16x9);
  EXPECT_EQ(f.frame_width, 342);
}

TEST_F(Menus, ApplyingAGraphicsRecord) {
  Qel1FrontendState& f = g_frontend;
  Qel1GraphicsSettings g = f.graphics;
  g.edge = 9;  // held to 3
  g.volume = 40;
  g.crt.glow = 77;
  Qel1VideoSetEdgePolicy(kQel1EdgeBars);
  Qel1MacApplyGraphics(&g);
  EXPECT_EQ(g.edge, 3);
  EXPECT_EQ(Qel1VideoGetEdgePolicy(), kQel1EdgeGlide);
  EXPECT_EQ(stored_graphics("edge"), 3);
  EXPECT_EQ(stored_graphics("volume"), 40);
  EXPECT_EQ(stored_graphics("crt.glow"), 77);
  EXPECT_EQ(status(), "level edge: glide");

  // In full screen a new window scale is stored but the window keeps its
  // size; leaving full screen sizes the window by it.
  SetFullscreen(1);
  ASSERT_EQ(f.fullscreen, 1);
  g = f.graphics;
  g.window_scale = 2;
  Qel1MacApplyGraphics(&g);
  EXPECT_EQ(stored_graphics("window_scale"), 2);
  g.fullscreen = 0;
  Qel1MacApplyGraphics(&g);
  EXPECT_EQ(f.fullscreen, 0);
  int w = 0;
  int h = 0;
  SDL_GetWindowSize(f.window, &w, &h);
  EXPECT_EQ(w, 399 * 2);
  EXPECT_EQ(h, 224 * 2);

  // The aspect goes through SetAspectMode; the record keeps what is live.
  g = f.graphics;
  g.aspect = 0;
  Qel1MacApplyGraphics(&g);
  EXPECT_EQ(f.frame_width, 256);
  EXPECT_EQ(g.aspect, 0);
  EXPECT_EQ(stored_graphics("aspect"), 0);
}

// Command 2 runs the controls editor (here answered with Escape: Cancel) and
// leaves the host actions quiet; with assist off the rewind history goes.
TEST_F(Menus, ControlsAndAssistRunsTheEditor) {
  g_host_input.controls.assistEnabled = 1;
  ASSERT_TRUE(Qel1RewindCapture(g_frame_pixels));
  ASSERT_EQ(Qel1RewindRecordCount(), 1u);
  g_host_input.host_actions = 3;
  g_host_input.previous_host_actions = 3;
  queue_keys({SDLK_ESCAPE});
  Qel1MacMenuCommand(2);
  EXPECT_EQ(Qel1RewindRecordCount(), 1u);  // assist still on
  EXPECT_EQ(g_host_input.host_actions, 0u);
  EXPECT_EQ(g_host_input.previous_host_actions, 0u);
  EXPECT_EQ(g_host_pacing.pacing_reset_request, 1);

  g_host_input.controls.assistEnabled = 0;
  queue_keys({SDLK_ESCAPE});
  Qel1MacMenuCommand(2);
  EXPECT_EQ(Qel1RewindRecordCount(), 0u);
}

// The pause menu restores the game's earlier pause state unless "Resume Game"
// was chosen, latches the input, and drops the keys queued behind the one
// that closed it.
TEST_F(Menus, PauseMenuKeepsOrResumesThePauseState) {
  Qel1FrontendState& f = g_frontend;
  const struct {
    int paused_before;
    std::vector<SDL_Keycode> keys;
    int paused_after;
  } cases[] = {
      {0, {SDLK_ESCAPE, SDLK_F7}, 0},
      {1, {SDLK_ESCAPE}, 1},
      {1, {SDLK_RETURN}, 0},  // the focus starts on "Resume Game"
  };
  for (const auto& c : cases) {
    f.paused = c.paused_before;
    g_host_input.input_latch = 0;
    g_host_input.host_actions = 1;
    queue_keys(c.keys);
    Qel1MacMenuCommand(30);
    EXPECT_EQ(f.paused, c.paused_after);
    EXPECT_EQ(g_host_input.input_latch, 1);
    EXPECT_EQ(g_host_input.host_actions, 0u);
    EXPECT_FALSE(Qel1MacPauseMenuIsOpen());
    SDL_Event e;
    EXPECT_EQ(SDL_PeepEvents(&e, 1, SDL_PEEKEVENT, SDL_KEYDOWN, SDL_KEYDOWN), 0);
  }
}

// Command 29 opens the "Graphics" page (its first control is "Display"),
// command 30 the "Game" page (its first control is "Resume Game").
TEST_F(Menus, GraphicsSettingsOpensTheGraphicsPage) {
  g_host_pacing.metal_presenter_active = 1;
  queue_keys({SDLK_RIGHT, SDLK_ESCAPE});
  Qel1MacMenuCommand(29);
  EXPECT_EQ(g_frontend.graphics.display, 1);
  Qel1MacMenuCommand(32);
  queue_keys({SDLK_RIGHT, SDLK_ESCAPE});
  Qel1MacMenuCommand(30);
  EXPECT_EQ(g_frontend.graphics.display, 0);
  g_host_pacing.metal_presenter_active = 0;
}

// Escape in the host loop opens the pause menu (in a window) or leaves full
// screen.
TEST_F(Menus, EscapeOpensThePauseMenu) {
  queue_keys({SDLK_ESCAPE});
  queue_keys({SDLK_ESCAPE});  // closes it again
  PollEvents();
  EXPECT_EQ(g_host_input.input_latch, 1);
  EXPECT_EQ(g_frontend.paused, 0);
}

// The switch from the main program to the variant, with a game that has
// save RAM and saves in the user directory (the working folder), and an
// image the variant can build its mod image from (a test patch and digest in
// place of the build's). No program lies beside this one (the folder of the
// executable is an empty one), so a switch that goes on ends in "could not
// start" and this process stays.
class MenuSwitch : public FrontendWindow {
 protected:
  void SetUp() override {
    static qel_test::ResetHookRegistrar s_tassa(&tassa_reset_process_state_for_tests);
    FrontendWindow::SetUp();
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    qel_test::RomImage rom;
    rom.set_title("MENU SWITCH");
    rom.set_sram_size_code(3);
    game_ = rom.bytes();
    ASSERT_NE(VexaInit(game_.data(), static_cast<uint32_t>(game_.size())), nullptr);
    qel_test::write_file(dir_.file("game.vxa"), game_);
    setenv(kQel1AllowRomShaEnv, rom.sha256_hex().c_str(), 1);
    std::vector<uint8_t> mod = rom.raw();
    mod.resize(kQel1ModRomSize, 0);
    mod[kQel1CleanRomSize] = 0x42;
    sha256_compute(mod.data(), mod.size(), digest_);
    Qel1TassaSetModDataForTests(patch_.data(), patch_.size(), digest_);
    Qel1TassaSetRomPath(dir_.file("game.vxa").c_str());
    Qel1TassaSetExecutablePathForTests(apps_.file(kQel1TassaMainName).c_str());
    Qel1SaveRamStart();
    Qel1SaveRamSetReporter(Qel1ReportSaveRamWrite);
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    for (const char* name :
         {kQel1AllowRomShaEnv, "QEL1_TASSA", "QEL1_TASSA_MAIN_ROM", "QEL1_SAVESTATE_INPUT", "QEL1_USER_DIR"}) {
      unsetenv(name);
    }
    FrontendWindow::TearDown();
  }
  // Chooses the switch; returns what it wrote on standard error (the boxes).
  static std::string choose_switch() {
    testing::internal::CaptureStderr();
    Qel1MacMenuCommand(8);
    return testing::internal::GetCapturedStderr();
  }
  // The window's title ends with the status, and the variant's menu item
  // has no check mark: the choice is still the main program.
  static bool shown_in_the_title_with_the_choice_as_it_was() {
    const std::string shown = title();
    const std::string said = status();
    return shown.size() >= said.size() && shown.compare(shown.size() - said.size(), said.size(), said) == 0 &&
           !item(8).marked;
  }
  static std::string stored_choice() {
    platform_prefs_reload();
    const PlatformPrefValue* value = platform_prefs_get(kQel1TassaPreference);
    return value == nullptr ? "absent" : value->boolean ? "true" : "false";
  }

  const std::vector<uint8_t> patch_ = {'P', 'A', 'T', 'C', 'H', 0x40, 0x00, 0x00, 0x00, 0x01, 0x42, 'E', 'O', 'F'};
  uint8_t digest_[32] = {};
  std::vector<uint8_t> game_;
  qel_test::TempDir apps_;
  std::filesystem::path previous_;
};

// Saves that cannot be written (a folder stands where the save file belongs)
// stop the switch: the player is told the reason and what to do, as at quit;
// the choice of program, the environment and the game stay, and the game's
// saving waits in memory. Once the file can be written, the switch writes it
// and goes on.
TEST_F(MenuSwitch, SavesThatCannotBeWrittenStopTheSwitch) {
  std::filesystem::create_directories(dir_.file("saves/save.srm"));
  g_sram[0] = 0x5A;  // the game saved
  const std::string err = choose_switch();
  EXPECT_EQ(status(), "QEL1Recomp-HD-Tassa was not started: the game's saves could not be written");
  EXPECT_TRUE(shown_in_the_title_with_the_choice_as_it_was());
  const std::string said = qel_test::unwrapped(err);
  EXPECT_NE(said.find("Unable to switch programs: QEL1Recomp-HD-Tassa was not started: switching would end the game "
                      "as quitting now would."),
            std::string::npos)
      << err;
  // The saving waits in memory: the box gives the quit's reason and advice,
  // but loses nothing.
  EXPECT_NE(err.find(Qel1SaveRamPendingText()), std::string::npos) << err;
  EXPECT_NE(said.find("What the game saved since its last successful write is not on the disk yet: the game goes on "
                      "and keeps trying to write it. Remove or rename the folder that stands where the save file "
                      "belongs before the next game."),
            std::string::npos)
      << err;
  EXPECT_EQ(said.find("lost"), std::string::npos) << err;
  EXPECT_NE(err.find("Unable to write " + dir_.file("saves/save.srm")), std::string::npos) << err;
  EXPECT_EQ(stored_choice(), "absent");
  EXPECT_EQ(getenv("QEL1_TASSA"), nullptr);
  EXPECT_TRUE(Qel1SaveRamPending());
  EXPECT_EQ(g_sram[0], 0x5A);

  std::filesystem::remove(dir_.file("saves/save.srm"));
  choose_switch();
  EXPECT_EQ(qel_test::read_file(dir_.file("saves/save.srm")).at(0), 0x5A);
  EXPECT_EQ(status(), "could not start QEL1Recomp-HD-Tassa");
}

// The variant's save folder ("saves/tassa" in the player's folder) held by
// another copy of it: the variant would refuse to start after this program
// had quit, so the switch is refused, with the folder, and nothing changes.
TEST_F(MenuSwitch, AVariantSaveFolderInUseStopsTheSwitch) {
  const std::string folder = dir_.file("saves/tassa");
  std::filesystem::create_directories(folder);
  EXPECT_EQ(Qel1OtherProgramSaveFolder(), folder);
  const int other = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  const std::string err = choose_switch();
  EXPECT_EQ(status(), "QEL1Recomp-HD-Tassa cannot start: its save folder is in use (" + folder + ")");
  EXPECT_TRUE(shown_in_the_title_with_the_choice_as_it_was());
  EXPECT_NE(err.find("Unable to switch programs: The folder for QEL1Recomp-HD-Tassa's saves and quick saves is in "
                     "use:\n\n" + folder),
            std::string::npos)
      << err;
  EXPECT_EQ(stored_choice(), "absent");
  EXPECT_EQ(getenv("QEL1_TASSA"), nullptr);

  close(other);
  choose_switch();
  EXPECT_EQ(status(), "could not start QEL1Recomp-HD-Tassa");
}

// A switch whose program cannot be started (none lies beside this one)
// leaves this program as it was: the title and the menu with the choice
// unchanged, the stored choice, and the environment it was started with (its
// start state, the user directory an edition derived, no choice for this
// start); a second try fails alike.
TEST_F(MenuSwitch, AFailedStartLeavesTheProgramAsItWas) {
  Qel1TassaKeepPlayerUserDir();  // the player named no folder
  const std::string edition = dir_.file("edition");
  setenv("QEL1_USER_DIR", edition.c_str(), 1);  // as an edition derives its own
  setenv("QEL1_SAVESTATE_INPUT", "start.state", 1);
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    choose_switch();
    EXPECT_EQ(status(), "could not start QEL1Recomp-HD-Tassa");
    EXPECT_TRUE(shown_in_the_title_with_the_choice_as_it_was());
    EXPECT_EQ(stored_choice(), "absent");
    EXPECT_EQ(getenv("QEL1_TASSA"), nullptr);
    EXPECT_EQ(getenv("QEL1_TASSA_MAIN_ROM"), nullptr);
    ASSERT_NE(getenv("QEL1_SAVESTATE_INPUT"), nullptr);
    EXPECT_STREQ(getenv("QEL1_SAVESTATE_INPUT"), "start.state");
    ASSERT_NE(getenv("QEL1_USER_DIR"), nullptr);
    EXPECT_EQ(getenv("QEL1_USER_DIR"), edition);
  }
}

}  // namespace
