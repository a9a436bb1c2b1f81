// Who paces and who presents (InitDisplayLink), and a headless run of the
// host loop's presenting steps with the presenter on: SDL's dummy video
// driver, the real-time display link, and a fake frame source in place of the
// emulator.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "macos/display_authority.h"
#include "macos/display_link_pacer.h"
#include "macos/display_ticks.h"
#include "macos/frame_pacer.h"
#include "macos/frontend_reset.h"
#include "macos/metal_presenter.h"
#include "macos/presentation.h"
#include "platform/display_link.h"
#include "testsupport/reset_hooks.h"
#include "testsupport/test_env.h"

namespace {

static qel_test::ResetHookRegistrar s_reset(&frontend_reset_process_state_for_tests);

class HostDisplay : public testing::Test {
 protected:
  void SetUp() override {
    qel_test::reset_runtime();
    for (const char* name : {"QEL1_DISABLE_METAL_PRESENTER", "QEL1_USE_DISPLAY_LINK_PACING",
                             "QEL1_DISABLE_DISPLAY_LINK", "QEL1_KEEP_RENDERER_VSYNC", "QEL1_SCANOUT_LOG"}) {
      unsetenv(name);
    }
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window_ = SDL_CreateWindow("test", 0, 0, 798, 448, 0);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    ASSERT_NE(renderer_, nullptr) << SDL_GetError();
  }
  void TearDown() override {
    ShutdownDisplayLink();
    Qel1MacSetDisplayTickSource(nullptr);
    SDL_DestroyRenderer(renderer_);
    SDL_DestroyWindow(window_);
    SDL_Quit();
  }
  // Refreshes that only come when a test pushes them (none here): the links
  // start, and nothing else happens.
  void quiet_display() {
    ticks_ = std::make_unique<PlatformManualTicks>(60.0);
    const PlatformDisplayTickSource source = ticks_->source();
    Qel1MacSetDisplayTickSource(&source);
  }

  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  std::unique_ptr<PlatformManualTicks> ticks_;
};

TEST_F(HostDisplay, PresenterIsPreferred) {
  quiet_display();
  testing::internal::CaptureStderr();
  InitDisplayLink(window_, renderer_, kQel1ScalingSmooth, false);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[metal-presenter] active=1"), std::string::npos);
  EXPECT_EQ(g_host_pacing.metal_presenter_active, 1);
  EXPECT_EQ(g_host_pacing.display_link_pacing_active, 0);
  EXPECT_TRUE(Qel1MacMetalPresenterRunning());
  Qel1PacingCycle cycle{};
  Qel1PacingCycleInit(&cycle);
  EXPECT_EQ(cycle.wait_for_display_target, nullptr);  // the clock paces the host loop
  ShutdownDisplayLink();
  EXPECT_FALSE(Qel1MacMetalPresenterRunning());
  EXPECT_EQ(g_host_pacing.metal_presenter_active, 0);
}

TEST_F(HostDisplay, DisplayLinkPacesWhenThePresenterIsOff) {
  quiet_display();
  setenv("QEL1_DISABLE_METAL_PRESENTER", "1", 1);
  setenv("QEL1_USE_DISPLAY_LINK_PACING", "1", 1);
  g_host_pacing.renderer_vsync = 1;
  testing::internal::CaptureStderr();
  InitDisplayLink(window_, renderer_, kQel1ScalingSmooth, false);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_host_pacing.metal_presenter_active, 0);
  EXPECT_EQ(g_host_pacing.display_link_pacing_active, 1);
  EXPECT_TRUE(Qel1MacDisplayLinkRunning());
  // The renderer's vsync is switched off, or the failure is reported.
  EXPECT_TRUE(g_host_pacing.renderer_vsync == 0 || err.find("warning: unable to disable renderer vsync") != std::string::npos);
  Qel1PacingCycle cycle{};
  Qel1PacingCycleInit(&cycle);
  EXPECT_EQ(cycle.wait_for_display_target, &DisplayPacerWaitForTarget);
  Qel1PacingFinish(&cycle);
  ShutdownDisplayLink();
  EXPECT_FALSE(Qel1MacDisplayLinkRunning());
  unsetenv("QEL1_DISABLE_METAL_PRESENTER");
  unsetenv("QEL1_USE_DISPLAY_LINK_PACING");
}

TEST_F(HostDisplay, FailedPresenterFallsBackToTheSdlPathAndTheClock) {
  quiet_display();
  static const Qel1ShaderFunction kNone[] = {{"qel1_none", nullptr}};
  static const Qel1ShaderLibrary kEmpty = {kNone, 1};
  Qel1MacMetalPresenterSetShaderLibrary(&kEmpty);
  testing::internal::CaptureStderr();
  InitDisplayLink(window_, renderer_, kQel1ScalingSmooth, false);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_host_pacing.metal_presenter_active, 0);
  EXPECT_EQ(g_host_pacing.display_link_pacing_active, 0);  // not asked for

  // With the display link disabled, nothing but the clock paces.
  setenv("QEL1_USE_DISPLAY_LINK_PACING", "1", 1);
  setenv("QEL1_DISABLE_DISPLAY_LINK", "1", 1);
  testing::internal::CaptureStderr();
  InitDisplayLink(window_, renderer_, kQel1ScalingSmooth, false);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_host_pacing.display_link_pacing_active, 0);
  unsetenv("QEL1_DISABLE_DISPLAY_LINK");
  // Without it, the display link takes over the pacing.
  testing::internal::CaptureStderr();
  InitDisplayLink(window_, renderer_, kQel1ScalingSmooth, false);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_host_pacing.display_link_pacing_active, 1);
  unsetenv("QEL1_USE_DISPLAY_LINK_PACING");

  // The SDL renderer path presents the picture itself.
  Qel1SdlPresentation sdl{renderer_, nullptr, 0, 0, 0, 0};
  Qel1SdlApplyGeometry(&sdl, 342, false, kQel1ScalingSmooth);
  std::vector<uint32_t> pixels(342 * 224, 0xFF224466u);
  EXPECT_TRUE(Qel1SdlDrawPicture(&sdl, pixels.data(), 342, 1, false, kQel1ScalingSmooth));
  Qel1SdlPresentationDestroy(&sdl);
}

// The host loop's presenting steps for 30 host frames, as the desktop program
// runs them, with the CRT television model on.
TEST_F(HostDisplay, HeadlessRunWithThePresenterProducesFrames) {
  const qel_test::TempDir dir;
  const std::string log = dir.file("scanout.jsonl");
  setenv("QEL1_SCANOUT_LOG", log.c_str(), 1);
  testing::internal::CaptureStderr();
  InitDisplayLink(window_, renderer_, kQel1ScalingSmooth, false);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(g_host_pacing.metal_presenter_active, 1);

  // ApplyPresentationGeometry's share for the presenter, then the SDL side.
  const int width = 342;
  const int presentation_width = Qel1PresentationWidth(width);
  Qel1GraphicsSettings settings;
  Qel1GraphicsDefault(&settings);
  settings.display = 1;
  Qel1MacMetalPresenterSetGeometry(presentation_width, 0);
  Qel1MacMetalPresenterSetScaling(kQel1ScalingSmooth);
  Qel1MacMetalPresenterSetGraphics(&settings);
  Qel1SdlPresentation sdl{renderer_, nullptr, 0, 0, 0, 0};
  Qel1SdlApplyGeometry(&sdl, width, false, kQel1ScalingSmooth);

  Qel1PacingCycle cycle{};
  Qel1PacingCycleInit(&cycle);
  std::vector<uint32_t> pixels(width * kQel1PictureHeight);
  const double profile[kWorkPhaseCount] = {};
  // 30 host frames, or more until sixteen refreshes were drawn (slow builds draw
  // fewer refreshes in the same time; the first ones may come before the
  // scan-out log is open), at most ten seconds' worth.
  int frame = 0;
  Qel1MetalPresenterStats stats{};
  for (; frame < 600 && (frame < 30 || stats.callbacks < 16); ++frame) {
    ASSERT_TRUE(Qel1PacingBeginFrame(&cycle, false));
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
    }
    Qel1PacingAfterEvents(&cycle, false);
    const double work_start = FramePacerNow();
    // The fake frame source: a bar that moves one column per frame.
    for (int y = 0; y < kQel1PictureHeight; ++y) {
      for (int x = 0; x < width; ++x) {
        pixels[y * width + x] = (x / 8 == frame % (width / 8)) ? 0xFFFFFFFFu : 0xFF203040u + static_cast<uint32_t>(y);
      }
    }
    Qel1MacPresentationFrameInfo info;
    Qel1FillPresentationFrameInfo(&info, g_host_pacing.host_frame_counter, nullptr, nullptr, nullptr);
    Qel1MacMetalPresenterQueueFrame(pixels.data(), width, kQel1PictureHeight, presentation_width, &info);
    const double work_end = FramePacerNow();
    Qel1PacingWorkDone(&cycle, work_start, work_end, profile);
    ASSERT_TRUE(Qel1PacingBeforePresent(&cycle, false));
    const double submit = FramePacerNow();
    ASSERT_TRUE(Qel1MacMetalPresenterComposite(renderer_));  // in place of SDL_RenderPresent
    const double presented = FramePacerNow();
    Qel1PacingPresented(&cycle, work_start, work_end, submit, presented, false, false);
    ++g_host_pacing.host_frame_counter;
    ASSERT_TRUE(Qel1MacMetalPresenterGetStats(&stats));
  }
  Qel1PacingFinish(&cycle);

  EXPECT_EQ(stats.next_sequence, static_cast<uint64_t>(frame));
  EXPECT_GE(stats.callbacks, 10u);
  EXPECT_TRUE(stats.has_current_frame);
  EXPECT_GE(stats.current_sequence, 10u);

  // The window shows a fitted CRT picture: 798 x 448 holds 399 x 224 twice,
  // so the picture fills the window; its middle is lit.
  std::vector<uint32_t> screen(798 * 448);
  int w = 0, h = 0;
  ASSERT_TRUE(Qel1MacMetalPresenterReadScreen(screen.data(), screen.size(), &w, &h));
  EXPECT_EQ(w, 798);
  EXPECT_EQ(h, 448);
  EXPECT_NE(screen[224 * 798 + 399] & 0xFFFFFFu, 0u);
  ShutdownDisplayLink();
  Qel1SdlPresentationDestroy(&sdl);

  std::istringstream lines(qel_test::read_text(log));
  std::string line;
  int records = 0;
  while (std::getline(lines, line)) records += line.find("\"display_callback\"") != std::string::npos ? 1 : 0;
  EXPECT_GE(records, 10);
}

}  // namespace
