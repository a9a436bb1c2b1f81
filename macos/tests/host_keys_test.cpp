// The host loop's keyboard commands, window events and title, driven through
// SDL's event queue (SDL_PushEvent) under the dummy video driver, on a
// console made from a synthetic image.
#include <SDL.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "macos/notice.h"
#include "macos/preferences.h"
#include "macos/rewind.h"
#include "macos/tests/frontend_window.h"
#include "testsupport/write_faults.h"

namespace {

class HostKeys : public frontend_test::FrontendWindow {
 protected:
  static void key(SDL_Keycode code, Uint16 mod = KMOD_NONE, Uint8 repeat = 0) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.repeat = repeat;
    e.key.keysym.sym = code;
    e.key.keysym.mod = mod;
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    PollEvents();
  }

  static void window_event(Uint8 which) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = which;
    e.window.windowID = SDL_GetWindowID(g_frontend.window);
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    PollEvents();
  }

  static std::string prefix() { return std::string("QEL1 Lumiro ") + Qel1BuildRevision() + " | "; }
};

TEST_F(HostKeys, PauseStepAndQuit) {
  Qel1FrontendState& f = g_frontend;
  key(SDLK_F8);  // while running: nothing
  EXPECT_FALSE(f.single_step_request);
  EXPECT_EQ(f.paused, 0);

  key(SDLK_F7);
  EXPECT_EQ(f.paused, 1);
  EXPECT_EQ(g_host_pacing.pacing_reset_request, 1);
  EXPECT_EQ(title(), prefix() + "PAUSED | 16:9 | composite | ready");
  key(SDLK_F8);
  EXPECT_TRUE(f.single_step_request);
  key(SDLK_F7, KMOD_LGUI);  // modifiers are ignored for function keys
  EXPECT_EQ(f.paused, 0);
  EXPECT_FALSE(f.single_step_request);
  EXPECT_EQ(title(), prefix() + "running | 16:9 | composite | ready");

  key(SDLK_F7, KMOD_NONE, /*repeat=*/1);  // key repeats do nothing
  EXPECT_EQ(f.paused, 0);

  key(SDLK_q);
  EXPECT_FALSE(f.quit_request);
  key(SDLK_q, KMOD_RGUI);
  EXPECT_TRUE(f.quit_request);
}

TEST_F(HostKeys, LayerViewsAndTheOverlay) {
  const struct {
    SDL_Keycode key;
    unsigned mask;
    const char* view;
  } cases[] = {{SDLK_F3, 1, "BG1"}, {SDLK_F4, 2, "BG2"}, {SDLK_F5, 4, "BG3"}, {SDLK_F6, 16, "OBJ"},
               {SDLK_F2, 0xFF, "composite"}};
  for (const auto& c : cases) {
    key(c.key);
    EXPECT_EQ(Qel1DebugLayerMask(), c.mask);
    EXPECT_EQ(title(), prefix() + "running | 16:9 | " + c.view + " | ready");
  }
  const bool overlay = Qel1DebugProvenanceOverlay();
  key(SDLK_F1);
  EXPECT_EQ(Qel1DebugProvenanceOverlay(), !overlay);
  key(SDLK_F1);
  EXPECT_EQ(Qel1DebugProvenanceOverlay(), overlay);
}

TEST_F(HostKeys, FullScreenWithOptionReturnAndLeftWithEscape) {
  Qel1FrontendState& f = g_frontend;
  key(SDLK_RETURN);  // without Option: only the title
  EXPECT_EQ(f.fullscreen, 0);
  key(SDLK_RETURN, KMOD_LALT);
  EXPECT_EQ(f.fullscreen, 1);
  EXPECT_EQ(f.graphics.fullscreen, 1);
  EXPECT_EQ(g_host_pacing.pacing_reset_request, 1);
  key(SDLK_ESCAPE);
  EXPECT_EQ(f.fullscreen, 0);
  EXPECT_EQ(f.graphics.fullscreen, 0);
  // Back in a window at the scale's size.
  int w = 0;
  int h = 0;
  SDL_GetWindowSize(f.window, &w, &h);
  EXPECT_EQ(w, 399 * 3);
  EXPECT_EQ(h, 224 * 3);
}

TEST_F(HostKeys, QuickSaveAndLoadFromTheKeys) {
  Qel1FrontendState& f = g_frontend;
  g_ram[0x1234] = 0x5A;
  key(SDLK_F11);
  const std::string slot = dir_.file("quicksave.state");
  EXPECT_EQ(title(), prefix() + "running | 16:9 | composite | saved " + slot);
  EXPECT_FALSE(qel_test::read_file(slot).empty());

  g_ram[0x1234] = 0x00;
  key(SDLK_F12);
  EXPECT_EQ(g_ram[0x1234], 0x5A);
  EXPECT_EQ(std::string(f.status), "loaded " + slot);

  // Command-S and Command-L do the same; S and L alone do not.
  f.graphics.state_slot = 4;
  key(SDLK_s);
  EXPECT_TRUE(qel_test::read_file(dir_.file("slot5.state")).empty());
  key(SDLK_s, KMOD_LGUI);
  EXPECT_FALSE(qel_test::read_file(dir_.file("slot5.state")).empty());
  g_ram[0x1234] = 0x11;
  key(SDLK_l);
  EXPECT_EQ(g_ram[0x1234], 0x11);
  key(SDLK_l, KMOD_LGUI);
  EXPECT_EQ(g_ram[0x1234], 0x5A);

  f.graphics.state_slot = 2;  // nothing saved there
  key(SDLK_F12);
  EXPECT_EQ(std::string(f.status),
            "quick load FAILED: cannot open " + dir_.file("slot3.state") + ": No such file or directory");
  EXPECT_EQ(g_ram[0x1234], 0x5A);
}

// The notice's banner in what the window shows: its reddish background and
// white text in the lower part of the output.
struct Banner {
  int reddish = 0;
  int white = 0;
};
Banner banner_on_screen() {
  SDL_Renderer* renderer = g_frontend.sdl.renderer;
  int w = 0;
  int h = 0;
  SDL_GetRendererOutputSize(renderer, &w, &h);
  std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
  SDL_RenderSetViewport(renderer, nullptr);
  SDL_RenderSetLogicalSize(renderer, 0, 0);
  if (SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(), w * 4) != 0) return {};
  ApplyPresentationGeometry();
  Banner b;
  for (int y = h / 2; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint32_t p = pixels[static_cast<size_t>(y) * w + x];
      const int r = p >> 16 & 0xFF, g = p >> 8 & 0xFF, bl = p & 0xFF;
      if (r > 80 && r > g + 40 && r > bl + 40) ++b.reddish;
      if (r == 0xFF && g == 0xFF && bl == 0xFF) ++b.white;
    }
  }
  return b;
}

double s_fake_now = 1000.0;
double fake_now() { return s_fake_now; }

// A failed quick load or save is shown over the picture for a few seconds,
// windowed and in full screen, and then no more.
TEST_F(HostKeys, QuickLoadAndSaveFailuresShowANoticeOverThePicture) {
  Qel1FrontendState& f = g_frontend;
  Qel1NoticeSetClockForTests(fake_now);
  for (uint32_t& p : g_frame_pixels) p = 0xFF00C000;  // a green picture
  Present();
  EXPECT_EQ(banner_on_screen().reddish, 0);

  f.graphics.state_slot = 2;  // nothing saved there
  key(SDLK_F12);
  EXPECT_EQ(Qel1NoticeText(), std::string(f.status));
  Present();
  Banner b = banner_on_screen();
  EXPECT_GT(b.reddish, 1000);
  EXPECT_GT(b.white, 100);

  f.fullscreen = 1;
  f.fullscreen_scaling = 2;
  ApplyPresentationGeometry();
  s_fake_now += kQel1NoticeSeconds - 0.5;
  Present();
  b = banner_on_screen();
  EXPECT_GT(b.reddish, 1000);
  EXPECT_GT(b.white, 100);
  s_fake_now += 0.5;
  Present();
  EXPECT_EQ(banner_on_screen().reddish, 0);
  EXPECT_EQ(Qel1NoticeText(), "");

  // A save that cannot be written: its own notice.
  qel_test::WriteFault read_only(qel_test::WriteFault::Kind::kCannotCreate, dir_.file("slot3.state"));
  testing::internal::CaptureStdout();
  key(SDLK_F11);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::string(f.status),
            "quick save FAILED: could not write " + dir_.file("slot3.state") + ": Read-only file system");
  EXPECT_EQ(Qel1NoticeText(), std::string(f.status));
  Present();
  EXPECT_GT(banner_on_screen().reddish, 1000);
  Qel1NoticeSetClockForTests(nullptr);
}

// A success takes the banner of the failure it answers away at once, and no
// other banner: a good quick load that of a failed quick load (of a slot cut
// to 1,000 bytes), a good quick save that of a failed quick save, the game's
// saves written again that of their failed write.
TEST_F(HostKeys, ASuccessTakesAwayTheBannerOfTheFailureItAnswers) {
  Qel1FrontendState& f = g_frontend;
  Qel1NoticeSetClockForTests(fake_now);
  for (uint32_t& p : g_frame_pixels) p = 0xFF00C000;
  f.graphics.state_slot = 0;
  key(SDLK_F11);
  ASSERT_EQ(std::string(f.status), "saved " + dir_.file("quicksave.state"));
  std::vector<uint8_t> cut = qel_test::read_file(dir_.file("quicksave.state"));
  cut.resize(1000);
  qel_test::write_file(dir_.file("slot2.state"), cut);
  qel_test::WriteFault read_only(qel_test::WriteFault::Kind::kCannotCreate, dir_.file("slot3.state"));  // slot 3 is not written

  enum Action { kBadLoad, kGoodLoad, kBadSave, kGoodSave, kSavesFail, kSavesWritten };
  const auto act = [&](Action a) {
    switch (a) {
      case kBadLoad: f.graphics.state_slot = 1; key(SDLK_F12); break;
      case kGoodLoad: f.graphics.state_slot = 0; key(SDLK_F12); break;
      case kBadSave: f.graphics.state_slot = 2; key(SDLK_F11); break;
      case kGoodSave: f.graphics.state_slot = 0; key(SDLK_F11); break;
      case kSavesFail: Qel1ReportSaveRamWrite("Unable to write /nowhere/save.srm: No space left on device"); break;
      case kSavesWritten: Qel1ReportSaveRamWrite(nullptr); break;
    }
  };
  const struct {
    const char* name;
    Action failure;
    const char* failure_says;
    Action success;
    const char* success_says;
    bool answered;
  } cases[] = {
      {"load, load", kBadLoad, "(1000 bytes)", kGoodLoad, "loaded ", true},
      {"load, save", kBadLoad, "(1000 bytes)", kGoodSave, "saved ", false},
      {"save, save", kBadSave, "quick save FAILED", kGoodSave, "saved ", true},
      {"save, load", kBadSave, "quick save FAILED", kGoodLoad, "loaded ", false},
      {"saves, load", kSavesFail, "Unable to write", kGoodLoad, "loaded ", false},
      {"saves, written", kSavesFail, "Unable to write", kSavesWritten, "The game's saves are written again", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s_fake_now += 2 * kQel1NoticeSeconds;  // the previous case's banner has gone
    act(c.failure);
    const std::string failure = Qel1NoticeText();
    EXPECT_NE(failure.find(c.failure_says), std::string::npos) << failure;
    Present();
    EXPECT_GT(banner_on_screen().reddish, 1000);
    s_fake_now += 1.0;
    act(c.success);
    EXPECT_NE(title().find(c.success_says), std::string::npos) << title();
    EXPECT_EQ(Qel1NoticeText(), c.answered ? "" : failure);
    Present();
    EXPECT_EQ(banner_on_screen().reddish > 1000, !c.answered);
  }
  Qel1NoticeSetClockForTests(nullptr);
}

// Settings that cannot be saved (here a folder holds the preference file's
// name) are told once, with the system's reason, in the banner and the
// title; the changes after that fail without a word, until a save has
// worked again.
TEST_F(HostKeys, SettingsThatCannotBeSavedAreToldOnce) {
  Qel1NoticeSetClockForTests(fake_now);
  Qel1MacSetPreferencesFailureReporter(Qel1ReportPreferencesWrite);
  const std::string prefs = dir_.file("prefs");
  const std::string told =
      "Settings could not be saved to " + prefs + " (Is a directory); changes last until the program ends";
  ASSERT_TRUE(std::filesystem::create_directory(prefs));
  key(SDLK_RETURN, KMOD_LALT);  // full screen, stored at once
  EXPECT_EQ(Qel1NoticeText(), told);
  EXPECT_NE(title().find(told), std::string::npos) << title();
  s_fake_now += kQel1NoticeSeconds;
  key(SDLK_ESCAPE);  // out of full screen: not told again
  EXPECT_EQ(Qel1NoticeText(), "");

  // A save that works, then one that fails again: told again.
  std::filesystem::remove(prefs);
  key(SDLK_RETURN, KMOD_LALT);
  EXPECT_EQ(stored_graphics("fullscreen"), 1);
  EXPECT_EQ(Qel1NoticeText(), "");
  std::filesystem::remove(prefs);
  ASSERT_TRUE(std::filesystem::create_directory(prefs));
  key(SDLK_ESCAPE);
  EXPECT_EQ(Qel1NoticeText(), told);
  Qel1NoticeSetClockForTests(nullptr);
}

TEST_F(HostKeys, ReproAndHdKeysReportInTheStatus) {
  key(SDLK_F9);
  EXPECT_EQ(std::string(g_frontend.status).rfind("repro failed: ", 0), 0u) << g_frontend.status;
  testing::internal::CaptureStderr();
  key(SDLK_F10);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[hd-sprites] on\n");
  EXPECT_EQ(title(), prefix() + "running | 16:9 | composite | Upscaled HD textures ON \xE2\x80\x94 Verdanth only | F10 compare");
  testing::internal::CaptureStderr();
  key(SDLK_F10);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(title(), prefix() + "running | 16:9 | composite | Upscaled HD textures OFF \xE2\x80\x94 Verdanth only | F10 compare");
}

TEST_F(HostKeys, WindowEventsRaiseThePacingResetAndQuitEndsTheLoop) {
  const struct {
    Uint8 event;
    int reset;
  } cases[] = {{SDL_WINDOWEVENT_SHOWN, 0},        {SDL_WINDOWEVENT_HIDDEN, 0},      {SDL_WINDOWEVENT_MINIMIZED, 0},
               {SDL_WINDOWEVENT_RESTORED, 1},     {SDL_WINDOWEVENT_RESIZED, 1},     {SDL_WINDOWEVENT_SIZE_CHANGED, 1},
               {SDL_WINDOWEVENT_FOCUS_GAINED, 1}, {SDL_WINDOWEVENT_FOCUS_LOST, 1}};
  for (const auto& c : cases) {
    g_host_pacing.pacing_reset_request = 0;
    window_event(c.event);
    EXPECT_EQ(g_host_pacing.pacing_reset_request, c.reset) << static_cast<int>(c.event);
  }
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  ASSERT_EQ(SDL_PushEvent(&quit), 1);
  PollEvents();
  EXPECT_TRUE(g_frontend.quit_request);
}

TEST_F(HostKeys, LiveTitleShowsTheFrameAndTheRate) {
  setenv("QEL1_LIVE_TITLE", "1", 1);
  host_loop_reset_process_state_for_tests();
  g_host_pacing.host_frame_counter = 120;
  UpdateTitle();
  EXPECT_EQ(title(), prefix() + "frame 120 | running | 16:9 | composite | ready");
  g_host_pacing.measured_fps = 59.94;
  UpdateTitle();
  EXPECT_EQ(title(), prefix() + "frame 120 | 59.9 FPS | running | 16:9 | composite | ready");
  unsetenv("QEL1_LIVE_TITLE");
}

}  // namespace
