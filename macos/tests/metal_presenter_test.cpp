// The presenter: refresh observer, frame ring, first-frame rule, activity,
// HD frames and the scan-out log, driven by a display link whose refreshes
// the test pushes one by one (each push returns once the display thread has
// handled it), on SDL's dummy video driver.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "macos/display_ticks.h"
#include "macos/frontend_reset.h"
#include "macos/metal_presenter.h"
#include "platform/display_link.h"
#include "testsupport/reset_hooks.h"
#include "testsupport/test_env.h"

namespace {

static qel_test::ResetHookRegistrar s_reset(&frontend_reset_process_state_for_tests);

TEST(RefreshObserver, SettlesAfterEightAgreeingIntervals) {
  struct Case {
    double hz;
    int divisor;
  };
  const Case cases[] = {{120.0, 2}, {60.0, 1}, {180.0, 3}, {240.0, 4}, {118.0, 2}, {144.0, 0}, {100.0, 0}};
  for (const Case& c : cases) {
    Qel1Refresh r;
    Qel1RefreshReset(&r);
    r.divisor = -1;  // a value no settled display gives, to see when it is first written
    for (int interval = 1; interval <= 7; ++interval) Qel1RefreshObserve(&r, 1.0 / c.hz);
    EXPECT_EQ(r.divisor, -1) << c.hz;
    Qel1RefreshObserve(&r, 1.0 / c.hz);  // the eighth interval commits
    EXPECT_EQ(r.divisor, c.divisor) << c.hz;
    EXPECT_EQ(r.observations, 8);
  }
}

TEST(RefreshObserver, InvalidIntervalsResetAndADisagreementRestartsTheCount) {
  for (double bad : {0.0, -0.01, 0.1001, double(INFINITY), double(NAN)}) {
    Qel1Refresh r{2, 2, 8, 5.0};
    Qel1RefreshObserve(&r, bad);
    EXPECT_EQ(r.divisor, 0) << bad;
    EXPECT_EQ(r.candidate, 0);
    EXPECT_EQ(r.observations, 0);
    EXPECT_EQ(r.next_frame_time, 0.0);
  }
  Qel1Refresh r{};
  for (int i = 0; i < 7; ++i) Qel1RefreshObserve(&r, 1.0 / 120);
  Qel1RefreshObserve(&r, 1.0 / 60);  // k = 1 breaks the run
  EXPECT_EQ(r.candidate, 1);
  EXPECT_EQ(r.observations, 1);
  EXPECT_EQ(r.divisor, 0);
  // A new divisor forgets the time-paced next frame.
  Qel1Refresh s{0, 2, 7, 3.0};
  Qel1RefreshObserve(&s, 1.0 / 120);
  EXPECT_EQ(s.divisor, 2);
  EXPECT_EQ(s.next_frame_time, 0.0);
}

TEST(RefreshObserver, AdvancesByCountOrByTime) {
  Qel1Refresh r{2, 2, 8, 0.0};
  EXPECT_FALSE(Qel1RefreshAdvance(&r, 1, 10.0));
  EXPECT_TRUE(Qel1RefreshAdvance(&r, 2, 10.0));
  EXPECT_TRUE(Qel1RefreshAdvance(&r, 3, 10.0));
  // Unsettled at 144 Hz: frames advance every 1/60 s, two or three refreshes each.
  Qel1Refresh t{};
  std::vector<int> shown;
  int repeats = 1;
  for (int k = 1; k <= 144; ++k) {
    if (Qel1RefreshAdvance(&t, static_cast<uint32_t>(repeats), 50.0 + k / 144.0)) {
      shown.push_back(repeats);
      repeats = 1;
    } else {
      ++repeats;
    }
  }
  ASSERT_GE(shown.size(), 58u);
  for (size_t i = 1; i < shown.size(); ++i) EXPECT_TRUE(shown[i] == 2 || shown[i] == 3) << i << ": " << shown[i];
  // A next frame time far from now starts over.
  Qel1Refresh far{0, 0, 0, 10.0};
  EXPECT_FALSE(Qel1RefreshAdvance(&far, 5, 20.0));
  EXPECT_DOUBLE_EQ(far.next_frame_time, 20.0 + 1.0 / 60);
}

class Presenter : public testing::Test {
 protected:
  void SetUp() override {
    qel_test::reset_runtime();
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window_ = SDL_CreateWindow("test", 0, 0, 320, 240, 0);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
  }
  void TearDown() override {
    Qel1MacMetalPresenterStop();
    Qel1MacSetDisplayTickSource(nullptr);
    unsetenv("QEL1_SCANOUT_LOG");
    unsetenv("QEL1_HD_METAL");
    SDL_DestroyWindow(window_);
    SDL_Quit();
  }

  void start(double display_hz = 120.0) {
    hz_ = display_hz;
    ticks_ = std::make_unique<PlatformManualTicks>(display_hz);
    const PlatformDisplayTickSource source = ticks_->source();
    Qel1MacSetDisplayTickSource(&source);
    testing::internal::CaptureStderr();
    const bool ok = Qel1MacMetalPresenterStart(window_, 0, 0, 120.0);
    log_ = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << log_;
  }
  void tick() {
    ASSERT_TRUE(ticks_->push(t_, 1.0 / hz_));
    t_ += 1.0 / hz_;
  }
  void ticks(int n) {
    for (int i = 0; i < n; ++i) tick();
  }
  // A 256 x 224 picture in one colour per sequence number.
  void queue(uint32_t colour) {
    pixels_.assign(256 * 224, colour);
    Qel1MacPresentationFrameInfo info{};
    info.host_frame = ++host_frame_;
    info.camera_x = 0x120;
    info.bg_hscroll[1] = 7;
    Qel1MacMetalPresenterQueueFrame(pixels_.data(), 256, 224, 299, &info);
  }
  Qel1MetalPresenterStats stats() {
    Qel1MetalPresenterStats s{};
    EXPECT_TRUE(Qel1MacMetalPresenterGetStats(&s));
    return s;
  }
  uint32_t screen_centre() {
    std::vector<uint32_t> screen(320 * 240);
    int w = 0, h = 0;
    EXPECT_TRUE(Qel1MacMetalPresenterReadScreen(screen.data(), screen.size(), &w, &h));
    return screen[120 * 320 + 160];
  }

  SDL_Window* window_ = nullptr;
  std::unique_ptr<PlatformManualTicks> ticks_;
  double hz_ = 120.0;
  double t_ = 100.0;
  int64_t host_frame_ = 0;
  std::vector<uint32_t> pixels_;
  std::string log_;
};

TEST_F(Presenter, StartsOnceAndAnnouncesItself) {
  start();
  EXPECT_NE(log_.find("[metal-presenter] active=1 requested_hz=120.000 slots=3"), std::string::npos);
  EXPECT_TRUE(Qel1MacMetalPresenterRunning());
  EXPECT_TRUE(Qel1MacMetalPresenterStart(window_, 0, 0, 120.0));
  Qel1MacMetalPresenterStop();
  EXPECT_FALSE(Qel1MacMetalPresenterRunning());
  EXPECT_FALSE(Qel1MacMetalPresenterStart(nullptr, 0, 0, 120.0));
  EXPECT_FALSE(Qel1MacMetalPresenterStart(window_, 0, 0, 0.0));
}

TEST_F(Presenter, MissingShaderFunctionLeavesNoPresenter) {
  static const Qel1ShaderFunction kNone[] = {{"qel1_other", nullptr}};
  static const Qel1ShaderLibrary kEmpty = {kNone, 1};
  Qel1MacMetalPresenterSetShaderLibrary(&kEmpty);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(Qel1MacMetalPresenterStart(window_, 0, 0, 120.0));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("warning: Metal presentation pipeline failed: missing fragment"),
            std::string::npos);
  EXPECT_FALSE(Qel1MacMetalPresenterRunning());
}

TEST_F(Presenter, DivisorSettlesToTwoOnTheNinthCallbackAt120Hz) {
  start(120.0);
  ticks(8);
  EXPECT_EQ(stats().divisor, 0);
  tick();
  EXPECT_EQ(stats().divisor, 2);
  EXPECT_EQ(stats().callbacks, 9u);
}

TEST_F(Presenter, DivisorStaysZeroAt144Hz) {
  start(144.0);
  ticks(20);
  EXPECT_EQ(stats().divisor, 0);
}

TEST_F(Presenter, FirstFrameWaitsForASecondFrameOrASecondCallback) {
  start();
  queue(0xFF0000FFu);
  tick();
  EXPECT_FALSE(stats().has_current_frame);
  EXPECT_EQ(stats().callbacks_without_frame, 1u);
  tick();
  EXPECT_TRUE(stats().has_current_frame);
  EXPECT_EQ(stats().current_sequence, 1u);

  Qel1MacMetalPresenterFlush();
  EXPECT_FALSE(stats().has_current_frame);
  EXPECT_EQ(stats().callbacks_without_frame, 0u);
  queue(0xFF00FF00u);
  queue(0xFFFF0000u);
  tick();  // two queued: taken at once
  EXPECT_TRUE(stats().has_current_frame);
  EXPECT_EQ(stats().current_sequence, 2u);
  EXPECT_EQ(stats().queued, 1u);
  tick();  // the drawable of the first callback reaches the screen at this refresh
  EXPECT_EQ(screen_centre() & 0xFFFFFFu, 0x00FF00u);
}

TEST_F(Presenter, FullRingDropsTheOldestForTheProducer) {
  start();
  for (uint32_t i = 1; i <= 4; ++i) queue(0xFF000000u | i);
  Qel1MetalPresenterStats s = stats();
  EXPECT_EQ(s.producer_drops, 1u);
  EXPECT_EQ(s.queued, 3u);
  EXPECT_EQ(s.next_sequence, 4u);
  tick();
  EXPECT_EQ(stats().current_sequence, 2u);  // the first was dropped
}

TEST_F(Presenter, ConsumerSkipsToTheNewestButOneWhenTheRingIsFull) {
  start();
  queue(0xFF000001u);
  queue(0xFF000002u);
  tick();  // takes 1
  queue(0xFF000003u);
  queue(0xFF000004u);
  ASSERT_EQ(stats().queued, 3u);
  for (int i = 0; i < 4 && stats().consumer_skips == 0; ++i) tick();
  const Qel1MetalPresenterStats s = stats();
  EXPECT_EQ(s.consumer_skips, 1u);
  EXPECT_EQ(s.current_sequence, 3u);  // 2 skipped
  EXPECT_EQ(s.queued, 1u);
}

TEST_F(Presenter, OversizedPicturesAreIgnored) {
  start();
  std::vector<uint32_t> big(1369 * 897, 0xFFFFFFFFu);
  Qel1MacPresentationFrameInfo info{};
  Qel1MacMetalPresenterQueueFrame(big.data(), 1369, 224, 1597, &info);
  Qel1MacMetalPresenterQueueFrame(big.data(), 342, 897, 399, &info);
  Qel1MacMetalPresenterQueueFrame(big.data(), 0, 224, 399, &info);
  Qel1MacMetalPresenterQueueFrame(big.data(), 342, 224, 399, nullptr);
  Qel1MacMetalPresenterQueueFrame(nullptr, 342, 224, 399, &info);
  EXPECT_EQ(stats().next_sequence, 0u);
  Qel1MacMetalPresenterQueueFrame(big.data(), 1368, 896, 1596, &info);
  EXPECT_EQ(stats().next_sequence, 1u);
}

TEST_F(Presenter, SettledDisplayShowsEachFrameTwiceAndAStallStarvesOneCallback) {
  const qel_test::TempDir dir;
  const std::string path = dir.file("scanout.jsonl");
  setenv("QEL1_SCANOUT_LOG", path.c_str(), 1);
  start(120.0);
  // A steady 60 Hz producer: one picture every second refresh.
  for (int i = 0; i < 40; ++i) {
    if (i % 2 == 0) queue(0xFF000000u | static_cast<uint32_t>(i));
    tick();
  }
  Qel1MetalPresenterStats s = stats();
  EXPECT_EQ(s.divisor, 2);
  EXPECT_EQ(s.starved_callbacks, 0u);
  // The first frame waited for a second callback, so the ring keeps one
  // picture in reserve, and a missed host frame only uses it up. A picture
  // that then comes one refresh late leaves one callback starved: the current
  // frame is drawn a third time instead of the screen going without a present.
  EXPECT_EQ(s.queued, 1u);
  ticks(2);
  EXPECT_EQ(stats().starved_callbacks, 0u);
  tick();
  EXPECT_EQ(stats().starved_callbacks, 1u);
  queue(0xFF0000AAu);
  tick();
  for (int i = 0; i < 8; ++i) {
    if (i % 2 == 1) queue(0xFF000000u | static_cast<uint32_t>(i));
    tick();
  }
  s = stats();
  EXPECT_EQ(s.starved_callbacks, 1u);
  Qel1MacMetalPresenterStop();

  const std::string text = qel_test::read_text(path);
  std::istringstream lines(text);
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line,
            "{\"schema\":\"qel1.scanout.v1\",\"platform\":\"macos\",\"emulation_hz\":60.0,"
            "\"requested_display_hz\":120.000000,\"frame_slots\":3}");
  std::vector<std::string> records;
  while (std::getline(lines, line)) records.push_back(line);
  ASSERT_GE(records.size(), 40u);
  auto field = [](const std::string& record, const std::string& key) {
    const size_t at = record.find("\"" + key + "\":");
    EXPECT_NE(at, std::string::npos) << key;
    return std::strtod(record.c_str() + at + key.size() + 3, nullptr);
  };
  // After the divisor settled (callback 9), repeat indexes alternate 1 and 2
  // until the stall, which shows index 3 once.
  int threes = 0;
  for (const std::string& r : records) {
    const int callback = static_cast<int>(field(r, "display_callback"));
    const int repeat = static_cast<int>(field(r, "repeat_index"));
    if (callback >= 12) {
      EXPECT_EQ(field(r, "repeat_goal"), 2);
      EXPECT_TRUE(repeat == 1 || repeat == 2 || repeat == 3) << r;
      threes += repeat == 3 ? 1 : 0;
    }
  }
  EXPECT_EQ(threes, 1);
  // Each drawable reaches the screen at the next refresh: one refresh apart.
  const std::string& r = records[20];
  EXPECT_NEAR(field(r, "presented_time"), field(r, "target_presentation_timestamp"), 1e-9);
  EXPECT_NEAR(field(r, "scanout_interval_ms"), 1000.0 / 120, 1e-3);
  EXPECT_EQ(field(r, "camera_x"), 0x120);
  EXPECT_EQ(field(r, "bg2_hscroll"), 7);
  EXPECT_EQ(field(r, "hd_gpu"), 0);
  EXPECT_NE(r.find("\"bg3_vscroll\":0}"), std::string::npos);
}

// The scan-out log's header is flushed at once; its records are flushed
// when the callback number is a multiple of 120, and in between (when the
// buffer is full) only ever whole lines: the file ends on a whole record and
// lacks at most the last 119 callbacks'.
TEST_F(Presenter, ScanOutRecordsReachTheFileEvery120thCallbackInWholeLines) {
  const qel_test::TempDir dir;
  const std::string path = dir.file("scanout.jsonl");
  setenv("QEL1_SCANOUT_LOG", path.c_str(), 1);
  start(120.0);
  // The callback numbers of the records in the file, after the header.
  const auto records = [&path] {
    const std::string text = qel_test::read_text(path);
    EXPECT_FALSE(text.empty());
    if (!text.empty()) {
      EXPECT_EQ(text.back(), '\n');
    }
    std::vector<int> callbacks;
    for (size_t at = text.find("{\"display_callback\":"); at != std::string::npos;
         at = text.find("{\"display_callback\":", at + 1)) {
      callbacks.push_back(std::atoi(text.c_str() + at + 20));
    }
    EXPECT_EQ(text.find("{\"schema\":\"qel1.scanout.v1\""), 0u);
    // Whole records in order, none missing (the first callback drew nothing).
    for (size_t i = 0; i < callbacks.size(); ++i) EXPECT_EQ(callbacks[i], callbacks[0] + static_cast<int>(i));
    return callbacks;
  };
  ASSERT_TRUE(records().empty());
  for (int callback = 1; callback <= 125; ++callback) {
    if (callback % 2 == 1) queue(0xFF000000u | static_cast<uint32_t>(callback));
    tick();
    const std::vector<int> got = records();
    ASSERT_FALSE(testing::Test::HasFailure()) << "after callback " << callback;
    if (callback <= 60) {
      ASSERT_TRUE(got.empty()) << "after callback " << callback;
    }
    ASSERT_LE(got.size(), static_cast<size_t>(callback));
  }
  // The record of callback 120 came with the next refresh, and with it the flush.
  const std::vector<int> flushed = records();
  ASSERT_FALSE(flushed.empty());
  EXPECT_GE(flushed.back(), 120);
  const uint64_t drawn = stats().callbacks;
  Qel1MacMetalPresenterStop();
  const std::vector<int> all = records();
  ASSERT_FALSE(all.empty());
  EXPECT_GE(all.back(), 124);
  EXPECT_LE(all.size(), drawn);
}

TEST_F(Presenter, InactivePresenterDropsPicturesAndPausesTheLink) {
  start();
  queue(0xFF000001u);
  queue(0xFF000002u);
  Qel1MacMetalPresenterSetActive(1);  // no change: nothing emptied
  EXPECT_EQ(stats().queued, 2u);
  tick();
  ASSERT_EQ(stats().callbacks, 1u);

  Qel1MacMetalPresenterSetActive(0);
  Qel1MetalPresenterStats s = stats();
  EXPECT_FALSE(s.active);
  EXPECT_EQ(s.queued, 0u);
  EXPECT_FALSE(s.has_current_frame);
  queue(0xFF000003u);
  EXPECT_EQ(stats().next_sequence, 2u);  // discarded
  ticks(3);
  EXPECT_EQ(stats().callbacks, 1u);  // the link is paused

  Qel1MacMetalPresenterSetActive(1);
  queue(0xFF000004u);
  queue(0xFF000005u);
  tick();
  EXPECT_EQ(stats().callbacks, 2u);
  EXPECT_EQ(stats().current_sequence, 3u);  // sequences count queued pictures only
}

TEST_F(Presenter, GeometryChangeEmptiesThePresenter) {
  start();
  queue(0xFF000001u);
  queue(0xFF000002u);
  queue(0xFF000003u);
  tick();
  Qel1MacMetalPresenterSetGeometry(399, 1);
  const Qel1MetalPresenterStats s = stats();
  EXPECT_EQ(s.queued, 0u);
  EXPECT_FALSE(s.has_current_frame);
  EXPECT_EQ(s.current_repeats, 0u);
  EXPECT_EQ(s.callbacks_without_frame, 0u);
}

TEST_F(Presenter, PicturesAreFittedIntoTheDrawable) {
  start();
  // A 256-pixel picture shown 299 wide in a 320 x 240 drawable: the output is
  // full width (320 x 224 < 240 x 299), 320 x 240, no bars.
  Qel1GraphicsSettings settings;
  Qel1GraphicsDefault(&settings);
  Qel1MacMetalPresenterSetGraphics(&settings);
  queue(0xFF336699u);
  queue(0xFF336699u);
  tick();
  tick();
  std::vector<uint32_t> screen(320 * 240);
  int w = 0, h = 0;
  ASSERT_TRUE(Qel1MacMetalPresenterReadScreen(screen.data(), screen.size(), &w, &h));
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
  EXPECT_EQ(screen[0] & 0xFFFFFFu, 0x336699u);
  // A wider window gets bars left and right: 640 x 240 fits
  // ((240 x 299 + 112) / 224) x 240 = 320 x 240 at x = 160.
  SDL_SetWindowSize(window_, 640, 240);
  ASSERT_TRUE(Qel1MacMetalPresenterComposite(nullptr) == false);
  SDL_Renderer* renderer = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
  ASSERT_NE(renderer, nullptr);
  SDL_RenderSetLogicalSize(renderer, 299, 224);
  EXPECT_TRUE(Qel1MacMetalPresenterComposite(renderer));  // follows the new window size
  int lw = 0, lh = 0;
  SDL_RenderGetLogicalSize(renderer, &lw, &lh);
  EXPECT_EQ(lw, 299);  // the SDL path's logical size is kept
  queue(0xFF336699u);
  ticks(4);
  std::vector<uint32_t> wide(640 * 240);
  ASSERT_TRUE(Qel1MacMetalPresenterReadScreen(wide.data(), wide.size(), &w, &h));
  ASSERT_EQ(w, 640);
  EXPECT_EQ(wide[120 * 640 + 159] & 0xFFFFFFu, 0u);
  EXPECT_EQ(wide[120 * 640 + 160] & 0xFFFFFFu, 0x336699u);
  EXPECT_EQ(wide[120 * 640 + 479] & 0xFFFFFFu, 0x336699u);
  EXPECT_EQ(wide[120 * 640 + 480] & 0xFFFFFFu, 0u);
  Qel1MacMetalPresenterStop();
  SDL_DestroyRenderer(renderer);
}

// A stand-in HD renderer: frames carry a four-times texture in one colour and
// a snapshot holding the native picture.
struct FakeHdFrame : Qel1HdMetalFrame {
  std::vector<uint8_t> storage;
};
struct FakeHdRenderer : Qel1HdMetalRenderer {
  SoftGpuDevice* device;
  bool encode_ok = true;
  explicit FakeHdRenderer(SoftGpuDevice* d) : device(d) {}
  Qel1HdMetalFrameRef captureNative(const uint32_t* pixels, int width, int height) override {
    auto f = std::make_shared<FakeHdFrame>();
    f->texture = soft_gpu_new_texture(device, SoftGpuPixelFormat::kBGRA8Unorm, width * 4, height * 4, true, true);
    std::vector<uint32_t> hd(static_cast<size_t>(width) * height * 16, 0xFFABCDEFu);
    soft_gpu_texture_replace(f->texture.get(), hd.data(), static_cast<size_t>(width) * 16);
    f->storage.resize(kQel1HdSnapshotNativeOffset + static_cast<size_t>(width) * height * 4);
    memcpy(f->storage.data() + kQel1HdSnapshotNativeOffset, pixels, static_cast<size_t>(width) * height * 4);
    f->snapshot = f->storage.data();
    return f;
  }
  bool encodeFrame(Qel1HdMetalFrame*, SoftGpuCommandBuffer*) override { return encode_ok; }
};
int g_renderers_made = 0;
bool g_fail_renderer = false;
bool g_encode_ok = true;
size_t ready(const uint32_t*, int, int height) { return height == 224 ? 5282736 : 0; }
Qel1HdMetalRenderer* make_renderer(SoftGpuDevice* device, const char*, std::string* error) {
  ++g_renderers_made;
  if (g_fail_renderer) {
    *error = "no HD shaders";
    return nullptr;
  }
  auto* r = new FakeHdRenderer(device);
  r->encode_ok = g_encode_ok;
  return r;
}

TEST_F(Presenter, HdFramesNeedExactlyOneInQel1HdMetal) {
  const Qel1HdGpuServices services = {ready, make_renderer};
  Qel1MacMetalPresenterSetHdServices(&services);
  g_renderers_made = 0;
  g_fail_renderer = false;
  std::vector<uint32_t> native(256 * 224, 0xFF102030u);
  Qel1MacPresentationFrameInfo info{};
  for (const char* value : {"1 ", "2", ""}) {
    setenv("QEL1_HD_METAL", value, 1);
    start();
    EXPECT_FALSE(Qel1MacMetalPresenterQueueHdFrame(native.data(), 256, 224, 299, &info)) << '"' << value << '"';
    Qel1MacMetalPresenterStop();
  }
  setenv("QEL1_HD_METAL", "1", 1);
  start();
  EXPECT_FALSE(Qel1MacMetalPresenterQueueHdFrame(native.data(), 256, 224, 299, nullptr));
  EXPECT_FALSE(Qel1MacMetalPresenterQueueHdFrame(native.data(), 256, 200, 299, &info));  // scene not ready
  ASSERT_TRUE(Qel1MacMetalPresenterQueueHdFrame(native.data(), 256, 224, 299, &info));
  ASSERT_TRUE(Qel1MacMetalPresenterQueueHdFrame(native.data(), 256, 224, 299, &info));
  EXPECT_EQ(g_renderers_made, 1);
  tick();
  tick();
  EXPECT_EQ(screen_centre() & 0xFFFFFFu, 0xABCDEFu);  // the composed HD texture
  // While inactive an HD picture is released but still counts as taken.
  Qel1MacMetalPresenterSetActive(0);
  EXPECT_TRUE(Qel1MacMetalPresenterQueueHdFrame(native.data(), 256, 224, 299, &info));
  EXPECT_EQ(stats().queued, 0u);
}

TEST_F(Presenter, HdFrameFallsBackToItsNativePictureWhenComposingFails) {
  const Qel1HdGpuServices services = {ready, make_renderer};
  Qel1MacMetalPresenterSetHdServices(&services);
  g_fail_renderer = false;
  g_encode_ok = false;
  setenv("QEL1_HD_METAL", "1", 1);
  start();
  std::vector<uint32_t> native(256 * 224, 0xFF102030u);
  Qel1MacPresentationFrameInfo info{};
  ASSERT_TRUE(Qel1MacMetalPresenterQueueHdFrame(native.data(), 256, 224, 299, &info));
  ASSERT_TRUE(Qel1MacMetalPresenterQueueHdFrame(native.data(), 256, 224, 299, &info));
  tick();
  tick();
  EXPECT_EQ(screen_centre() & 0xFFFFFFu, 0x102030u);
  g_encode_ok = true;
}

TEST_F(Presenter, FailingHdRendererSwitchesTheGpuPathOff) {
  const Qel1HdGpuServices services = {ready, make_renderer};
  Qel1MacMetalPresenterSetHdServices(&services);
  g_renderers_made = 0;
  g_fail_renderer = true;
  setenv("QEL1_HD_METAL", "1", 1);
  start();
  std::vector<uint32_t> native(256 * 224, 0xFF102030u);
  Qel1MacPresentationFrameInfo info{};
  testing::internal::CaptureStderr();
  EXPECT_FALSE(Qel1MacMetalPresenterQueueHdFrame(native.data(), 256, 224, 299, &info));
  EXPECT_FALSE(Qel1MacMetalPresenterQueueHdFrame(native.data(), 256, 224, 299, &info));
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "[hd-metal] initialization failed; using CPU compositor: no HD shaders"),
            std::string::npos);
  EXPECT_EQ(g_renderers_made, 1);
  g_fail_renderer = false;
}

}  // namespace
