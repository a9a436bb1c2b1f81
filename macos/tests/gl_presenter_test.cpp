// The presenter on OpenGL, in an OpenGL window on a private Xvfb (Mesa's
// software driver): its display thread makes the context and draws every
// refresh through the OpenGL passes; what it presents must be what the
// software GPU draws for the same picture and settings. Without a usable
// context, or with QEL1_DISABLE_GL, it says so once and draws on the software
// GPU. Refreshes come from a display link the test pushes.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "macos/display_ticks.h"
#include "macos/frontend_reset.h"
#include "macos/graphics_settings.h"
#include "macos/metal_graphics.h"
#include "macos/metal_presenter.h"
#include "macos/presentation.h"
#include "platform/display_link.h"
#include "testsupport/reset_hooks.h"
#include "testsupport/test_env.h"
#include "testsupport/x_server.h"

namespace {

// Checks the presenter by comparing read-back screens, pixel by pixel, with pictures the test
// renders itself on a software GPU device. The fixture owns the X server, the SDL window, the
// hand-driven tick source and the settings. A test opens a window, calls start(), queues pictures,
// pushes ticks and then compares screen() with reference(). Both sides draw from settings_, so a
// change to it must also be handed to the presenter before the next comparison. Captured start-up
// output shows which drawing path was chosen.
static qel_test::ResetHookRegistrar s_reset(&frontend_reset_process_state_for_tests);

constexpr int kWindowW = 640;
constexpr int kWindowH = 400;
constexpr int kPictureW = 342;
constexpr int kPictureH = 224;

// Counts matches that do not overlap, so "aa" occurs twice in "aaaa". The needle must not be
// empty, because the search moves on by its length.
int count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// Builds opaque noise in blocks 4 pixels wide and 3 high, repeatable for a given seed. With seed 1
// the top-left block has h = 1, and 0x9E3779B1 >> 8 gives the pixel 0xFF9E3779. The shift leaves
// the top byte clear for alpha.
std::vector<uint32_t> picture(uint32_t seed) {
  std::vector<uint32_t> out(static_cast<size_t>(kPictureW) * kPictureH);
  for (int y = 0; y < kPictureH; ++y) {
    for (int x = 0; x < kPictureW; ++x) {
      uint32_t h = static_cast<uint32_t>(x / 4) * 2654435761u ^ static_cast<uint32_t>(y / 3) * 40503u ^ seed;
      h ^= h >> 13;
      out[static_cast<size_t>(y) * kPictureW + x] = 0xFF000000u | (h * 0x9E3779B1u >> 8);
    }
  }
  return out;
}

class GlPresenter : public testing::Test {
 protected:
  void SetUp() override {
    qel_test::reset_runtime();
    std::string why;
    // A skip here leaves window_ null and sdl_ false. TearDown() still runs after it and relies on
    // both to know what there is to release.
    if (!x_.start(1280, 1024, &why)) GTEST_SKIP() << "no X server could be started: " << why;
    // SDL chooses its video driver during initialisation, so the environment has to be set first.
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    sdl_ = true;
    Qel1GraphicsDefault(&settings_);
    settings_.display = 1;  // the CRT chain
  }
  void TearDown() override {
    // The presenter stops while its window and tick source still exist. Only then are the source
    // unregistered, the window destroyed and SDL shut down; the X server, a member, outlasts them
    // all.
    Qel1MacMetalPresenterStop();
    Qel1MacSetDisplayTickSource(nullptr);
    unsetenv("QEL1_DISABLE_GL");
    unsetenv("QEL1_SCANOUT_LOG");
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    if (sdl_) SDL_Quit();
    unsetenv("LIBGL_ALWAYS_SOFTWARE");
    setenv("SDL_VIDEODRIVER", "dummy", 1);
  }

  void open_window(Uint32 flags) {
    window_ = SDL_CreateWindow("gl presenter", 0, 0, kWindowW, kWindowH, flags);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
  }
  // The log holds only what is printed to stderr during the start call itself. Settings are
  // applied after a successful start, so they are in place before the first tick. Calling this
  // again replaces ticks_, so the presenter must have been stopped before.
  bool start() {
    ticks_ = std::make_unique<PlatformManualTicks>(120.0);
    const PlatformDisplayTickSource source = ticks_->source();
    Qel1MacSetDisplayTickSource(&source);
    testing::internal::CaptureStderr();
    const bool ok = Qel1MacMetalPresenterStart(window_, 0, 0, 120.0);
    log_ = testing::internal::GetCapturedStderr();
    qel_test::pin_loaded_libraries();
    if (ok) Qel1MacMetalPresenterSetGraphics(&settings_);
    return ok;
  }
  // Time runs on from t_ across calls and restarts and never goes back. A failed push ends this
  // helper but not the calling test.
  void ticks(int n) {
    for (int i = 0; i < n; ++i) {
      ASSERT_TRUE(ticks_->push(t_, 1.0 / 120.0));
      t_ += 1.0 / 120.0;
    }
  }
  void queue(const std::vector<uint32_t>& pixels) {
    Qel1MacPresentationFrameInfo info{};
    // Host frames are numbered from 1 and keep counting when the presenter is restarted within a
    // test.
    info.host_frame = ++host_frame_;
    Qel1MacMetalPresenterQueueFrame(pixels.data(), kPictureW, kPictureH, Qel1PresentationWidth(kPictureW), &info);
  }
  Qel1MetalPresenterStats stats() {
    Qel1MetalPresenterStats s{};
    EXPECT_TRUE(Qel1MacMetalPresenterGetStats(&s));
    return s;
  }
  // What the software GPU draws for the picture in the window's drawable.
  std::vector<uint32_t> reference(const std::vector<uint32_t>& pixels) {
    SoftGpuDevice* device = soft_gpu_device_create(-1);
    std::string error;
    std::unique_ptr<Qel1MetalGraphics> graphics(Qel1MetalGraphics::initWithDevice(device, nullptr, &error));
    SoftGpuTextureRef target =
        soft_gpu_new_texture(device, SoftGpuPixelFormat::kBGRA8Unorm, kWindowW, kWindowH, false, true);
    // The picture is fitted into the window and drawn through that viewport, so the borders around
    // it are part of the comparison too.
    Qel1Rect fit{};
    Qel1FitPicture(Qel1PresentationWidth(kPictureW), kPictureH, kWindowW, kWindowH, &fit);
    SoftGpuCommandBuffer buffer(device);
    EXPECT_TRUE(graphics->encodePixels(pixels.data(), kPictureW, kPictureH, target,
                                       {double(fit.x), double(fit.y), double(fit.w), double(fit.h), 0, 1}, settings_,
                                       &buffer));
    buffer.commit();
    std::vector<uint32_t> out(target->bgra, target->bgra + kWindowW * kWindowH);
    // The graphics object and the target are released before the device they were made with.
    graphics.reset();
    target.reset();
    soft_gpu_device_destroy(device);
    return out;
  }
  // Counts pixels, not channels: the break stops at the first channel that differs by more than
  // one. 0x80 against 0x81 passes as rounding, while 0x80 against 0x82 counts. Alpha is ignored.
  // Both inputs hold kWindowW * kWindowH pixels.
  static int off_by_more_than_one(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    int off = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
      for (int shift = 0; shift < 24; shift += 8) {
        if (std::abs(static_cast<int>((a[i] >> shift) & 0xFF) - static_cast<int>((b[i] >> shift) & 0xFF)) > 1) {
          ++off;
          break;
        }
      }
    }
    return off;
  }
  std::vector<uint32_t> screen() {
    std::vector<uint32_t> out(static_cast<size_t>(kWindowW) * kWindowH);
    int w = 0;
    int h = 0;
    EXPECT_TRUE(Qel1MacMetalPresenterReadScreen(out.data(), out.size(), &w, &h));
    EXPECT_EQ(w, kWindowW);
    EXPECT_EQ(h, kWindowH);
    return out;
  }

  qel_test::XServer x_;
  bool sdl_ = false;
  SDL_Window* window_ = nullptr;
  std::unique_ptr<PlatformManualTicks> ticks_;
  double t_ = 100.0;
  int64_t host_frame_ = 0;
  Qel1GraphicsSettings settings_{};
  std::string log_;
  uint64_t stats_callbacks_ = 0;
};

TEST_F(GlPresenter, DrawsEveryRefreshThroughOpenGLAsTheSoftwareGpuWould) {
  open_window(SDL_WINDOW_OPENGL);
  qel_test::TempDir dir;
  setenv("QEL1_SCANOUT_LOG", dir.file("scanout.jsonl").c_str(), 1);
  Qel1MacMetalPresenterKeepScreenCopies(true);
  ASSERT_TRUE(start()) << log_;
  EXPECT_EQ(count(log_, "[gl-presenter] OpenGL"), 1) << log_;
  EXPECT_EQ(count(log_, "[metal-presenter] active=1"), 1) << log_;
  EXPECT_EQ(count(log_, "software GPU"), 0) << log_;
  EXPECT_TRUE(stats().opengl);

  // Two pictures: the first is shown once two are queued.
  const std::vector<uint32_t> first = picture(1);
  const std::vector<uint32_t> second = picture(2);
  queue(first);
  queue(second);
  ticks(1);
  EXPECT_EQ(stats().current_sequence, 1u);
  EXPECT_EQ(off_by_more_than_one(screen(), reference(first)), 0);
  // Unsettled refresh observer: frames advance by time, every 1/60 s.
  for (int i = 0; i < 6 && stats().current_sequence == 1; ++i) ticks(1);
  // The loop ends as soon as the second picture is current, and after six ticks (50 ms) at the
  // latest. At 120 Hz a 1/60 s step takes two ticks.
  ASSERT_EQ(stats().current_sequence, 2u);
  EXPECT_EQ(off_by_more_than_one(screen(), reference(second)), 0);

  // Other settings reach the passes: a flat bilinear picture.
  settings_.display = 0;
  settings_.upscaler = 1;
  Qel1MacMetalPresenterSetGraphics(&settings_);
  ticks(1);
  // No new picture was queued, so the same one must be redrawn with the changed settings.
  EXPECT_EQ(off_by_more_than_one(screen(), reference(second)), 0);

  // Every swap is a presented drawable in the scan-out log, numbered in order.
  stats_callbacks_ = stats().callbacks;
  // The callback count is read while the presenter still runs, and the log only after it has
  // stopped.
  Qel1MacMetalPresenterStop();
  const std::string scanout = qel_test::read_text(dir.file("scanout.jsonl"));
  const int drawn = static_cast<int>(stats_callbacks_);
  EXPECT_EQ(count(scanout, "\"drawable_id\":"), drawn) << scanout;
  // With 4 callbacks the log needs four entries, one of them with id 4. The trailing comma keeps 4
  // from matching 40.
  EXPECT_NE(scanout.find("\"drawable_id\":" + std::to_string(drawn) + ","), std::string::npos) << scanout;
  EXPECT_EQ(count(scanout, "\"presented_time\":0.000000000"), 0) << scanout;
}

TEST_F(GlPresenter, StartsAgainOnANewContextAfterAStop) {
  open_window(SDL_WINDOW_OPENGL);
  Qel1MacMetalPresenterKeepScreenCopies(true);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(start()) << log_;
    EXPECT_TRUE(stats().opengl);
    // Each round has its own seed, so a picture left over from the first round would fail the
    // second.
    const std::vector<uint32_t> pixels = picture(10 + round);
    // Queuing the same picture twice gives the presenter the two frames it needs before showing
    // the first.
    queue(pixels);
    queue(pixels);
    ticks(1);
    EXPECT_EQ(off_by_more_than_one(screen(), reference(pixels)), 0);
    Qel1MacMetalPresenterStop();
  }
}

// One way to be denied OpenGL, with the part of the log message that must then appear exactly
// once.
struct Fallback {
  const char* tag;
  Uint32 window_flags;
  bool disable_gl;
  bool missing_shaders;
  const char* message;
};

TEST_F(GlPresenter, WithoutAUsableContextItSaysSoOnceAndDrawsOnTheSoftwareGpu) {
  const Fallback cases[] = {
      {"switched off", SDL_WINDOW_OPENGL, true, false, "[gl] QEL1_DISABLE_GL is set"},
      {"not an OpenGL window", 0, false, false, "OpenGL presentation unavailable (the window is not an OpenGL window)"},
      {"no shader library", SDL_WINDOW_OPENGL, false, true, "OpenGL presentation unavailable (cannot read the shader"},
  };
  qel_test::TempDir dir;
  for (const Fallback& c : cases) {
    SCOPED_TRACE(c.tag);
    // Window flags are fixed at creation, so each case opens a window of its own.
    open_window(c.window_flags);
    if (c.disable_gl) setenv("QEL1_DISABLE_GL", "1", 1);
    Qel1MacMetalPresenterSetGlShaderPath(c.missing_shaders ? dir.file("none.glsl").c_str() : nullptr);
    ASSERT_TRUE(start()) << log_;
    EXPECT_EQ(count(log_, c.message), 1) << log_;
    EXPECT_EQ(count(log_, "software GPU"), 1) << log_;
    EXPECT_EQ(count(log_, "[gl-presenter]"), 0) << log_;
    EXPECT_FALSE(stats().opengl);
    // The software GPU presents.
    const std::vector<uint32_t> pixels = picture(3);
    queue(pixels);
    queue(pixels);
    ticks(2);
    EXPECT_EQ(off_by_more_than_one(screen(), reference(pixels)), 0);
    Qel1MacMetalPresenterStop();
    // Cleared so that the next case is refused for its own reason and not for this switch.
    unsetenv("QEL1_DISABLE_GL");
    SDL_DestroyWindow(window_);
    // TearDown() destroys a window that is not null, so the pointer is reset to avoid destroying
    // it twice.
    window_ = nullptr;
  }
}

}  // namespace
