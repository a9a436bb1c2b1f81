// The audio pump: the time stretch, the fill steering, the block sizes, the
// volume, and the pump itself on a device of SDL's dummy audio driver (which
// drains the queue in real time once unpaused).
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_trace.h"
#include "macos/audio_pump.h"
#include "macos/frame_pacer.h"
#include "macos/frontend_reset.h"
#include "macos/graphics_settings.h"
#include "testsupport/reset_hooks.h"
#include "testsupport/test_env.h"

namespace {

static qel_test::ResetHookRegistrar s_reset(&frontend_reset_process_state_for_tests);

using Frames = std::vector<int16_t>;  // interleaved stereo

// Left channel 'left', right channel its negation.
Frames block_of(const std::vector<int16_t>& left) {
  Frames out;
  for (int16_t v : left) {
    out.push_back(v);
    out.push_back(static_cast<int16_t>(-v));
  }
  return out;
}

std::vector<int16_t> left_of(const int16_t* frames, int count) {
  std::vector<int16_t> out;
  for (int i = 0; i < count; ++i) out.push_back(frames[2 * i]);
  return out;
}

// ---------------------------------------------------------------------------
// Time stretch

TEST(AudioStretch, RatioTwoWritesSixThenEightFramesContinuously) {
  Qel1AudioStretch s = {};
  int16_t out[64];
  const Frames first = block_of({0, 100, 200, 300});
  ASSERT_EQ(Qel1AudioStretchProcess(&s, first.data(), 4, out, 32, 2.0), 6);
  EXPECT_EQ(left_of(out, 6), (std::vector<int16_t>{0, 50, 100, 150, 200, 250}));
  EXPECT_EQ(out[3], -50);
  EXPECT_EQ(s.read_position, 0.0);

  const Frames second = block_of({400, 500, 600, 700});
  ASSERT_EQ(Qel1AudioStretchProcess(&s, second.data(), 4, out, 32, 2.0), 8);
  EXPECT_EQ(left_of(out, 8), (std::vector<int16_t>{300, 350, 400, 450, 500, 550, 600, 650}));
}

TEST(AudioStretch, RatioOneReproducesTheInputOneFrameLate) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  Qel1AudioStretch s = {};
  Frames all_in, all_out;
  int16_t out[2 * 700];
  for (int block = 0; block < 20; ++block) {
    const int n = 500 + block * 7;
    Frames in(2 * n);
    for (int16_t& v : in) v = static_cast<int16_t>(sample(rng));
    const int m = Qel1AudioStretchProcess(&s, in.data(), n, out, 700, 1.0);
    EXPECT_EQ(m, block == 0 ? n - 1 : n);
    all_in.insert(all_in.end(), in.begin(), in.end());
    all_out.insert(all_out.end(), out, out + 2 * m);
  }
  all_in.resize(all_out.size());
  EXPECT_EQ(all_out, all_in);
}

TEST(AudioStretch, InterpolationTruncatesTowardZero) {
  Qel1AudioStretch s = {};
  int16_t out[16];
  const Frames in = block_of({-1, -2, 3, 4});
  ASSERT_EQ(Qel1AudioStretchProcess(&s, in.data(), 4, out, 16, 2.0), 6);
  // Halfway values -1.5, 0.5 and 3.5 become -1, 0 and 3.
  EXPECT_EQ(left_of(out, 6), (std::vector<int16_t>{-1, -1, -2, 0, 3, 3}));
}

TEST(AudioStretch, ABlockCutShortByTheCapacityNeverLeavesANegativePosition) {
  Qel1AudioStretch s = {};
  int16_t out[64];
  const Frames first = block_of({10, 20, 30, 40, 50, 60, 70, 80});
  ASSERT_EQ(Qel1AudioStretchProcess(&s, first.data(), 8, out, 3, 1.0), 3);
  EXPECT_EQ(left_of(out, 3), (std::vector<int16_t>{10, 20, 30}));
  EXPECT_GE(s.read_position, 0.0);
  EXPECT_EQ(s.last_left, 80);

  // The rest of the first block is dropped; the next one starts at its
  // first frame, after the first block's last.
  const Frames second = block_of({90, 100, 110, 120});
  ASSERT_EQ(Qel1AudioStretchProcess(&s, second.data(), 4, out, 64, 1.0), 4);
  EXPECT_EQ(left_of(out, 4), (std::vector<int16_t>{80, 90, 100, 110}));
}

TEST(AudioStretch, RefusesMissingOrEmptyArgumentsAndResets) {
  Qel1AudioStretch s = {};
  int16_t out[8];
  const Frames in = block_of({1, 2});
  EXPECT_EQ(Qel1AudioStretchProcess(nullptr, in.data(), 2, out, 4, 1.0), 0);
  EXPECT_EQ(Qel1AudioStretchProcess(&s, nullptr, 2, out, 4, 1.0), 0);
  EXPECT_EQ(Qel1AudioStretchProcess(&s, in.data(), 2, nullptr, 4, 1.0), 0);
  EXPECT_EQ(Qel1AudioStretchProcess(&s, in.data(), 0, out, 4, 1.0), 0);
  EXPECT_EQ(Qel1AudioStretchProcess(&s, in.data(), 2, out, 0, 1.0), 0);
  EXPECT_FALSE(s.primed);
  // A ratio that is not above 0 counts as 1.
  EXPECT_EQ(Qel1AudioStretchProcess(&s, in.data(), 2, out, 4, 0.0), 1);
  EXPECT_TRUE(s.primed);
  Qel1AudioStretchReset(&s);
  EXPECT_FALSE(s.primed);
  EXPECT_EQ(s.read_position, 0.0);
  Qel1AudioStretchReset(nullptr);
}

// ---------------------------------------------------------------------------
// Fill steering, block sizes, volume

TEST(AudioSteering, RatioAndFillAverage) {
  EXPECT_DOUBLE_EQ(Qel1AudioRateRatio(0, 1584, 0.005, 4), 1.005);
  EXPECT_DOUBLE_EQ(Qel1AudioRateRatio(2 * 1584, 1584, 0.005, 4), 0.995);
  EXPECT_DOUBLE_EQ(Qel1AudioRateRatio(1584, 1584, 0.005, 4), 1.0);
  EXPECT_DOUBLE_EQ(Qel1AudioRateRatio(1584 * 1.125, 1584, 0.005, 4), 0.9975);  // within the clamp
  EXPECT_DOUBLE_EQ(Qel1AudioRateRatio(0, 0, 0.005, 4), 1.0);
  EXPECT_DOUBLE_EQ(Qel1AudioRateRatio(0, 1584, 0, 4), 1.0);

  EXPECT_DOUBLE_EQ(Qel1AudioFillAverage(-1, 800, 0.02), 800);
  EXPECT_DOUBLE_EQ(Qel1AudioFillAverage(1000, 800, 0.02), 996);
  EXPECT_DOUBLE_EQ(Qel1AudioFillAverage(1000, 800, 1.0), 800);
  EXPECT_DOUBLE_EQ(Qel1AudioFillAverage(1000, 800, 0.0), 1000);
}

TEST(AudioBlocks, OneDisplayRefreshOfFramesPerCall) {
  double carry = 0;
  for (int i = 0; i < 100; ++i) ASSERT_EQ(Qel1AudioBlockFrames(&carry, 60.0), 534);

  // 59.94 Hz: 534.53... frames a refresh, so 534 and 535 take turns through
  // the carry and the total follows the exact rate.
  carry = 0;
  long total = 0;
  int larger = 0;
  for (int i = 0; i < 1000; ++i) {
    const int n = Qel1AudioBlockFrames(&carry, 59.94);
    ASSERT_TRUE(n == 534 || n == 535) << n;
    total += n;
    larger += n == 535;
  }
  EXPECT_LE(std::fabs(static_cast<double>(total) - 1000 * 32040 / 59.94), 1.0);
  EXPECT_NEAR(larger, 535, 1);

  struct Case {
    double hz;
    int frames;
  };
  const Case cases[] = {{10.0, 1024}, {31.0, 1024}, {1e-300, 1024}, {0.0, 0}, {-60.0, 0}, {NAN, 0}, {1e9, 0}};
  for (const Case& c : cases) {
    carry = 0;
    EXPECT_EQ(Qel1AudioBlockFrames(&carry, c.hz), c.frames) << c.hz;
    EXPECT_GE(carry, 0.0);
    EXPECT_LT(carry, 1.0);
  }
}

TEST(AudioVolume, ScalesWithTruncationTowardZero) {
  struct Case {
    int volume;
    std::vector<int16_t> expected;
  };
  const std::vector<int16_t> input = {-3, 3, -32768, 32767, 1, -1};
  const Case cases[] = {
      {100, input},
      {50, {-1, 1, -16384, 16383, 0, 0}},
      {0, {0, 0, 0, 0, 0, 0}},
      {99, {-2, 2, -32440, 32439, 0, 0}},
      {250, input},  // held to 100
      {-5, {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    std::vector<int16_t> samples = input;
    Qel1AudioApplyVolume(samples.data(), 3, c.volume);
    EXPECT_EQ(samples, c.expected) << c.volume;
  }
}

// ---------------------------------------------------------------------------
// The pump on SDL's dummy audio driver.

class AudioPump : public testing::Test {
 protected:
  void SetUp() override {
    qel_test::reset_runtime();
    audio_trace_reset_process_state_for_tests();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    unsetenv("QEL1_AUDIO_PREROLL");
    ASSERT_EQ(SDL_Init(SDL_INIT_AUDIO), 0) << SDL_GetError();
    Qel1GraphicsDefault(&settings_);
  }
  void TearDown() override {
    Qel1CloseAudio();
    SDL_Quit();
  }

  // The runtime's output ring as the pump reads it from the audio counters.
  static void set_ring(uint32_t frames) { audio_trace_on_timeline_reset(frames); }
  static uint32_t underflows() {
    AudioTraceStats stats;
    audio_trace_get_stats(&stats);
    return static_cast<uint32_t>(stats.output_underflows);
  }
  uint32_t queued_frames() const { return SDL_GetQueuedAudioSize(g_audio_pump.device) / 4; }
  SDL_AudioStatus status() const { return SDL_GetAudioDeviceStatus(g_audio_pump.device); }
  // Opens the device and lets the pump past its start level.
  void open_ready() {
    ASSERT_TRUE(InitAudio()) << SDL_GetError();
    set_ring(4096);
  }
  void pump(bool discard = false) { PumpAudio(nullptr, &settings_, discard); }

  Qel1GraphicsSettings settings_;
};

TEST_F(AudioPump, WithoutADeviceNothingIsRendered) {
  pump();
  ResetAudioTimeline();
  pump();
  EXPECT_EQ(underflows(), 0u);
  EXPECT_EQ(g_audio_pump.carry, 0.0);
}

// A pre-roll that is not 1 to 4 blocks is not used, and a line says so.
TEST_F(AudioPump, InitOpensAPausedDeviceWithTheTargetFill) {
  struct Case {
    const char* preroll;
    uint32_t blocks;
    bool told;
  };
  const Case cases[] = {{nullptr, 2, false}, {"3", 3, false},   {"7", 2, true},   {"0", 2, true},
                        {"x", 2, true},      {"", 2, false},    {"4", 4, false},  {"1", 1, false},
                        {"3x", 2, true},     {"3.5", 2, true},  {"4 ", 2, true},  {"99999999999", 2, true}};
  for (const Case& c : cases) {
    if (c.preroll != nullptr) setenv("QEL1_AUDIO_PREROLL", c.preroll, 1);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(InitAudio()) << SDL_GetError();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, c.told ? "warning: QEL1_AUDIO_PREROLL is \"" + std::string(c.preroll) +
                                "\", not 1 to 4 blocks: the default, 2, is used\n"
                          : "")
        << c.preroll;
    EXPECT_EQ(g_pacing_audio.preroll, c.blocks) << c.preroll;
    EXPECT_DOUBLE_EQ(g_pacing_audio.target_frames, 1024 / 2 + c.blocks * 536.0) << c.preroll;
    EXPECT_EQ(status(), SDL_AUDIO_PAUSED);
    EXPECT_EQ(g_host_pacing.audio_started, 0);
    Qel1CloseAudio();
  }
}

TEST_F(AudioPump, WaitsForTheRuntimeRingToReachTheStartLevel) {
  // An empty ring at start-up: wait for 2,136 frames.
  ASSERT_TRUE(InitAudio());
  EXPECT_EQ(g_pacing_audio.ring_start_frames, 2136u);
  EXPECT_EQ(g_audio_pump.waiting, 1);
  set_ring(2135);
  pump();
  EXPECT_EQ(underflows(), 0u) << "nothing rendered while waiting";
  EXPECT_EQ(queued_frames(), 0u);
  set_ring(2136);
  pump();
  EXPECT_EQ(g_audio_pump.waiting, 0);
  EXPECT_EQ(queued_frames(), 533u);  // 534 rendered, one held back by the stretch
  Qel1CloseAudio();

  // A ring that already holds frames: wait for 538, as after every restart.
  set_ring(100);
  ASSERT_TRUE(InitAudio());
  EXPECT_EQ(g_pacing_audio.ring_start_frames, 538u);
  EXPECT_EQ(g_audio_pump.waiting, 1);
  set_ring(538);
  ResetAudioTimeline();
  EXPECT_EQ(g_audio_pump.waiting, 0);
  set_ring(537);
  ResetAudioTimeline();
  EXPECT_EQ(g_audio_pump.waiting, 1);
}

TEST_F(AudioPump, RendersOneRefreshOfFramesPerEmulatedFrame) {
  setenv("QEL1_AUDIO_PREROLL", "4", 1);  // the device stays paused for this test's blocks
  struct Case {
    double hz;
    std::vector<uint32_t> blocks;
  };
  const Case cases[] = {
      {60.0, {534, 534, 534}},
      {59.94, {535, 534, 535}},  // the first block was 534
  };
  for (const Case& c : cases) {
    open_ready();
    g_host_pacing.display_hz = c.hz;
    pump();
    uint32_t before = queued_frames();
    EXPECT_EQ(before, 533u);  // the first block after a restart loses one frame to the stretch's history
    std::vector<uint32_t> blocks;
    for (size_t i = 0; i < c.blocks.size(); ++i) {
      pump();
      blocks.push_back(queued_frames() - before);
      before = queued_frames();
    }
    EXPECT_EQ(blocks, c.blocks) << c.hz;
    EXPECT_EQ(status(), SDL_AUDIO_PAUSED);
    Qel1CloseAudio();
  }
}

TEST_F(AudioPump, PrerollUnpausesTheDeviceAndOnlyThenSteers) {
  open_ready();
  // Far below the target: the ratio would be 1.005 once steering.
  pump();
  EXPECT_EQ(status(), SDL_AUDIO_PAUSED);
  EXPECT_EQ(g_pacing_audio.ratio, 1.0);
  pump();  // 1,067 frames: still below two blocks of 536
  EXPECT_EQ(status(), SDL_AUDIO_PAUSED);
  EXPECT_EQ(g_host_pacing.audio_started, 0);
  pump();
  EXPECT_EQ(g_pacing_audio.ratio, 1.0);
  EXPECT_EQ(status(), SDL_AUDIO_PLAYING);
  EXPECT_EQ(g_host_pacing.audio_started, 1);
  // From now on the fill steers the ratio.
  SDL_PauseAudioDevice(g_audio_pump.device, 1);
  SDL_ClearQueuedAudio(g_audio_pump.device);
  g_pacing_audio.fill_average = -1;
  pump();
  EXPECT_DOUBLE_EQ(g_pacing_audio.ratio, 1.005);
}

TEST_F(AudioPump, AnOverfullQueueDropsTheBlockAndRestarts) {
  struct Case {
    uint32_t queued_bytes;
    bool dropped;
  };
  const Case cases[] = {{32036, false}, {32040, true}};
  std::vector<uint8_t> silence(32040, 0);
  for (const Case& c : cases) {
    open_ready();
    pump();
    ASSERT_EQ(SDL_QueueAudio(g_audio_pump.device, silence.data(), c.queued_bytes - 533 * 4), 0);
    ASSERT_EQ(SDL_GetQueuedAudioSize(g_audio_pump.device), c.queued_bytes);
    const uint64_t drops = g_pacing_audio.drops;
    pump();
    if (c.dropped) {
      EXPECT_EQ(g_pacing_audio.drops, drops + 1);
      EXPECT_EQ(queued_frames(), 0u);
      EXPECT_EQ(g_pacing_audio.queued_frames, 0u);
      EXPECT_EQ(g_pacing_audio.ring_start_frames, 538u);
      EXPECT_EQ(g_host_pacing.audio_started, 0);
      EXPECT_EQ(status(), SDL_AUDIO_PAUSED);
    } else {
      EXPECT_EQ(g_pacing_audio.drops, drops);
      EXPECT_EQ(g_pacing_audio.queued_frames, c.queued_bytes / 4 + 534);
    }
    Qel1CloseAudio();
  }
}

TEST_F(AudioPump, FastForwardAndPauseRenderAndDropTheBlock) {
  open_ready();
  pump();
  const uint32_t queued = queued_frames();
  const uint32_t rendered = underflows();  // no console: every render underflows
  pump(true);
  pump(true);
  EXPECT_EQ(queued_frames(), queued);
  EXPECT_EQ(underflows(), rendered + 2);
}

TEST_F(AudioPump, AudioOffQueuesSilenceRatherThanNothing) {
  settings_.audio_enabled = 0;
  open_ready();
  pump();
  EXPECT_EQ(queued_frames(), 533u);
}

TEST_F(AudioPump, AStarvationRequestRestartsTheTimeline) {
  open_ready();
  for (int i = 0; i < 3; ++i) pump();
  ASSERT_EQ(g_host_pacing.audio_started, 1);
  SDL_PauseAudioDevice(g_audio_pump.device, 1);  // hold the queue still
  g_host_pacing.audio_starvation_request = 1;
  set_ring(500);
  pump();
  EXPECT_EQ(g_host_pacing.audio_starvation_request, 0);
  EXPECT_EQ(g_pacing_audio.starvations, 1u);
  EXPECT_EQ(g_host_pacing.audio_started, 0);
  EXPECT_EQ(g_audio_pump.waiting, 1);  // 500 < 538: waiting again
  EXPECT_EQ(queued_frames(), 0u);
  EXPECT_EQ(g_pacing_audio.fill_average, -1.0);
  set_ring(538);
  pump();
  EXPECT_EQ(queued_frames(), 533u);  // a fresh stretcher: one frame of history again
}

// Frames a second that SDL's dummy driver drains from a device queue. It
// takes a 1,024-frame buffer after each sleep of 31 whole milliseconds, so it
// runs a few percent fast, by how much depends on how the machine oversleeps.
// A least-squares line through the times of the buffers taken in 1.5 s.
double measure_dummy_drain_rate() {
  SDL_AudioSpec desired = {};
  desired.freq = kQel1AudioRate;
  desired.format = AUDIO_S16LSB;
  desired.channels = 2;
  desired.samples = kQel1AudioDeviceSamples;
  SDL_AudioSpec obtained;
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &desired, &obtained, 0);
  if (device == 0) return 0;
  const std::vector<uint8_t> silence(3 * kQel1AudioRate * 4, 0);
  SDL_QueueAudio(device, silence.data(), static_cast<Uint32>(silence.size()));
  SDL_PauseAudioDevice(device, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past the first buffers taken at once
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  uint32_t last = SDL_GetQueuedAudioSize(device);
  std::vector<double> takes;  // seconds since start, one per buffer taken
  while (Clock::now() - start < std::chrono::milliseconds(1500)) {
    const uint32_t size = SDL_GetQueuedAudioSize(device);
    const double now = std::chrono::duration<double>(Clock::now() - start).count();
    for (uint32_t taken = size < last ? (last - size) / (kQel1AudioDeviceSamples * 4) : 0; taken > 0; --taken) {
      takes.push_back(now);
    }
    last = size;
    std::this_thread::sleep_for(std::chrono::microseconds(250));
  }
  SDL_CloseAudioDevice(device);
  const double n = static_cast<double>(takes.size());
  if (n < 10) return 0;
  double mean_t = 0, mean_k = (n - 1) / 2;
  for (double t : takes) mean_t += t / n;
  double covariance = 0, variance = 0;
  for (size_t k = 0; k < takes.size(); ++k) {
    covariance += (takes[k] - mean_t) * (k - mean_k);
    variance += (takes[k] - mean_t) * (takes[k] - mean_t);
  }
  return variance > 0 ? kQel1AudioDeviceSamples * covariance / variance : 0;
}

// The host loop's rhythm in real time: one block per emulated frame while
// SDL's dummy driver drains the device. The frames come at the rate that
// matches the driver's measured drain (a display whose refresh the host
// measured), so what is left for the stretch to absorb is the driver's
// jitter and the drift of its sleeps.
// Runs against the wall clock: CTest runs suites named *RealTime* alone.
using AudioPumpRealTime = AudioPump;

// One run of the host loop's rhythm; empty when the queue held, else why not.
std::string hold_queue_once(const Qel1GraphicsSettings& settings) {
  const double drain_hz = measure_dummy_drain_rate();
  if (drain_hz <= 0) return std::string("no drain rate: ") + SDL_GetError();
  qel_test::reset_runtime();
  audio_trace_reset_process_state_for_tests();
  if (!InitAudio()) return std::string("no device: ") + SDL_GetError();
  audio_trace_on_timeline_reset(4096);
  Qel1GraphicsSettings pump_settings = settings;
  const auto period = std::chrono::duration<double>(kQel1AudioRate / 60.0 / drain_hz);
  auto deadline = std::chrono::steady_clock::now();
  std::vector<uint32_t> fills;
  constexpr int kFrames = 240;
  for (int frame = 0; frame < kFrames; ++frame) {
    fills.push_back(SDL_GetQueuedAudioSize(g_audio_pump.device) / 4);  // the fill the pump steers, before its block
    PumpAudio(nullptr, &pump_settings, false);
    deadline += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
    std::this_thread::sleep_until(deadline);
  }
  std::ostringstream why;
  if (g_pacing_audio.drops != 0) why << g_pacing_audio.drops << " drops; ";
  if (g_host_pacing.audio_started != 1) why << "audio not started; ";
  const double target = g_pacing_audio.target_frames;
  double sum = 0;
  for (int frame = kFrames / 2; frame < kFrames; ++frame) sum += fills[frame];
  const double mean = sum / (kFrames - kFrames / 2);
  if (std::abs(mean - target) > target * 0.45) {
    why << "mean fill " << mean << " against target " << target << " (fill average " << g_pacing_audio.fill_average
        << ", drain " << drain_hz << " Hz); ";
  }
  // A few late wake-ups may empty or overfill the queue for a frame without
  // the steering being wrong.
  int outside = 0;
  for (int frame = kFrames / 2; frame < kFrames; ++frame) {
    if (fills[frame] == 0 || fills[frame] >= 3 * target) ++outside;
  }
  if (outside > kFrames / 20) why << outside << " frames empty or overfull; ";
  Qel1CloseAudio();
  return why.str();
}

// The test thread shares the machine with other work: a run whose timing a
// busy machine spoilt is tried again, up to three runs. Steering that is
// wrong fails every run.
TEST_F(AudioPumpRealTime, TheQueueHoldsNearItsTargetOverManyFrames) {
  std::string failures;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::string why = hold_queue_once(settings_);
    if (why.empty()) return;
    failures += "run " + std::to_string(attempt + 1) + ": " + why + "\n";
  }
  ADD_FAILURE() << failures;
}

}  // namespace
