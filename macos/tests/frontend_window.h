// A fixture with the front-end as start-up leaves it, under SDL's dummy video
// driver: a console made from a synthetic image, 16:9, the default graphics
// record and bindings, the window, renderer and texture, the menu bar, and
// preferences and saves in a temporary directory.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/qel1_game.h"
#include "host/ws_view.h"
#include "macos/frontend_reset.h"
#include "macos/frontend_state.h"
#include "macos/host_loop.h"
#include "macos/host_video.h"
#include "macos/input.h"
#include "macos/menus.h"
#include "macos/preferences.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/preferences.h"
#include "runtime/rtl.h"
#include "testsupport/reset_hooks.h"
#include "testsupport/rom_image.h"
#include "testsupport/test_env.h"

namespace frontend_test {

class FrontendWindow : public testing::Test {
 protected:
  void SetUp() override {
    static qel_test::ResetHookRegistrar s_reset(&frontend_reset_process_state_for_tests);
    static qel_test::ResetHookRegistrar s_host_reset(&qel1_host_reset_process_state_for_tests);
    qel_test::reset_runtime();
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    unsetenv("QEL1_LIVE_TITLE");
    platform_set_message_boxes_enabled(false);
    platform_set_user_data_dir_override(dir_.path().c_str());
    platform_prefs_set_path_override(dir_.file("prefs").c_str());
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();

    bytes_ = rom_.bytes();
    RtlRegisterGame(Qel1GameInfo());
    ASSERT_NE(VexaInit(bytes_.data(), static_cast<uint32_t>(bytes_.size())), nullptr);
    Qel1VideoSetAspect(kQel1Aspect16x9);
    Qel1VideoSetEdgePolicy(kQel1EdgeGlide);
    Qel1GraphicsDefault(&g_frontend.graphics);
    g_frontend.frame_width = Qel1VideoWidth();
    Qel1BeginDrawing(g_frame_pixels, static_cast<uint32_t>(g_frontend.frame_width) * 4);
    ASSERT_TRUE(InitVideo()) << SDL_GetError();
    Qel1ControlsDefault(&g_host_input.controls);
    Qel1MacInstallMenu();
    UpdateTitle();
    drain();
  }

  void TearDown() override {
    Qel1SdlPresentationDestroy(&g_frontend.sdl);
    if (g_frontend.sdl.renderer != nullptr) SDL_DestroyRenderer(g_frontend.sdl.renderer);
    if (g_frontend.window != nullptr) SDL_DestroyWindow(g_frontend.window);
    g_frontend.sdl = Qel1SdlPresentation{};
    g_frontend.window = nullptr;
    SDL_Quit();
  }

  // Handles whatever SDL queued itself, and forgets the requests it raised.
  static void drain() {
    PollEvents();
    g_host_pacing.pacing_reset_request = 0;
  }

  // Queues key presses for the next event handling (a dialog's loop or PollEvents).
  static void queue_keys(const std::vector<SDL_Keycode>& keys, Uint16 mod = KMOD_NONE) {
    for (SDL_Keycode code : keys) {
      SDL_Event e{};
      e.type = SDL_KEYDOWN;
      e.key.state = SDL_PRESSED;
      e.key.keysym.sym = code;
      e.key.keysym.scancode = SDL_GetScancodeFromKey(code);
      e.key.keysym.mod = mod;
      ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    }
  }

  static std::string status() { return g_frontend.status; }
  static std::string title() { return SDL_GetWindowTitle(g_frontend.window); }

  // A field of the stored "GraphicsV1"; -1 when it is not stored.
  static int64_t stored_graphics(const char* key) {
    platform_prefs_reload();
    const PlatformPrefValue* graphics = platform_prefs_get(kQel1PrefGraphics);
    const PlatformPrefValue* value = graphics != nullptr ? graphics->find(key) : nullptr;
    return value != nullptr ? value->number() : -1;
  }

  qel_test::TempDir dir_;
  qel_test::RomImage rom_;
  std::vector<uint8_t> bytes_;
};

}  // namespace frontend_test
