// The software GPU, its worker pool and the display link.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "platform/display_link.h"
#include "platform/soft_gpu.h"
#include "platform/threads.h"

namespace {

// Twenty jobs run on one pool, so the test also covers the hand-over from one job to the next. A
// task number handed out twice or lost in some round would most likely leave its count off 20.
TEST(ThreadPool, RunsEveryTaskOnceOnKnownWorkers) {
  PlatformThreadPool* pool = platform_thread_pool_create(3);
  ASSERT_NE(pool, nullptr);
  // The three extra threads plus the calling thread give 4 workers, numbered 0 to 3.
  EXPECT_EQ(platform_thread_pool_workers(pool), 4);
  struct Job {
    std::vector<std::atomic<int>> runs = std::vector<std::atomic<int>>(1000);
    std::atomic<int> bad_worker{0};
  } job;
  for (int round = 0; round < 20; ++round) {
    // The lambda captures nothing, since the pool takes a plain function pointer; the job's state
    // travels through the context pointer instead.
    platform_thread_pool_run(
        pool, 1000,
        [](void* context, int task, int worker) {
          Job* j = static_cast<Job*>(context);
          j->runs[task].fetch_add(1);
          // A mismatch is only counted here and checked on the test's own thread after the rounds,
          // because this code runs on several threads at once.
          if (worker < 0 || worker > 3) j->bad_worker.fetch_add(1);
        },
        &job);
  }
  for (const auto& r : job.runs) ASSERT_EQ(r.load(), 20);
  EXPECT_EQ(job.bad_worker.load(), 0);
  platform_thread_pool_destroy(pool);
  // No pool: the caller runs everything.
  int count = 0;
  // With a null pool the tasks run one after another on this thread, so a plain int is enough. It
  // grows only when worker is 0, so a total of 5 proves both the number of calls and the worker
  // number.
  platform_thread_pool_run(nullptr, 5, [](void* c, int, int worker) { *static_cast<int*>(c) += worker == 0; }, &count);
  EXPECT_EQ(count, 5);
}

// Gives each test its own device, so a memory budget set in one test can't affect another.
// Textures held in a test's local variables are released when its body ends, before TearDown
// destroys the device.
class SoftGpu : public testing::Test {
 protected:
  void SetUp() override { device_ = soft_gpu_device_create(2); }
  void TearDown() override { soft_gpu_device_destroy(device_); }
  SoftGpuDevice* device_ = nullptr;
};

// Shades pixels x0 up to but not including x1 of row y, writing four floats per pixel. Red and
// green hold the pixel's position within the viewport, so a test can tell from a colour which
// pixel was shaded; blue carries a parameter through.
void shade_position(const SoftGpuFragmentContext* c, int y, int x0, int x1, float* out) {
  for (int x = x0; x < x1; ++x) {
    // The output starts at x0, not at column 0, so the index is relative to the span.
    float* o = out + 4 * (x - x0);
    // Adding 0.5 samples at the pixel centre: for x = 100 in a viewport that starts at 100 and is
    // 200 wide, u is 0.5 / 200 = 0.0025.
    o[0] = static_cast<float>((x + 0.5 - c->viewport.x) / c->viewport.width);  // u
    o[1] = static_cast<float>((y + 0.5 - c->viewport.y) / c->viewport.height);  // v
    o[2] = c->params[0];
    o[3] = 1.0f;
  }
}

TEST_F(SoftGpu, PassesShadeTheViewportAndClearTheRest) {
  const SoftGpuPipeline pipeline{"position", shade_position, SoftGpuPixelFormat::kRGBA16Float};
  // Large enough to be split across the workers.
  SoftGpuRenderPass pass{};
  pass.pipeline = &pipeline;
  pass.target = soft_gpu_new_texture(device_, SoftGpuPixelFormat::kRGBA16Float, 400, 300, false, true);
  // Covers columns 100 to 299 and rows 50 to 149, leaving a border on all sides where clearing can
  // be checked.
  pass.viewport = {100, 50, 200, 100, 0, 1};
  pass.params[0] = 0.25f;
  ASSERT_TRUE(soft_gpu_run_pass(device_, pass));
  const SoftGpuTexture& t = *pass.target;
  // Pixels are stored row by row with no padding, four floats each, so a row of this texture is
  // 400 * 4 floats long.
  auto at = [&](int x, int y, int ch) { return t.rgba[4 * (y * 400 + x) + ch]; };
  EXPECT_FLOAT_EQ(at(100, 50, 0), 0.5f / 200);
  // The last shaded pixel: (149 + 0.5 - 50) / 100 = 0.995, which shows that v doesn't restart
  // where the work is split.
  EXPECT_FLOAT_EQ(at(299, 149, 1), 99.5f / 100);
  EXPECT_FLOAT_EQ(at(150, 60, 2), 0.25f);
  EXPECT_FLOAT_EQ(at(99, 50, 2), 0.0f);   // left of the viewport: cleared
  EXPECT_FLOAT_EQ(at(99, 50, 3), 1.0f);   // to opaque black
  EXPECT_FLOAT_EQ(at(150, 150, 2), 0.0f);  // below it
  // The wrong attachment format, or a target that is not a render target, is refused.
  const SoftGpuPipeline bgra{"position", shade_position, SoftGpuPixelFormat::kBGRA8Unorm};
  pass.pipeline = &bgra;
  EXPECT_FALSE(soft_gpu_run_pass(device_, pass));
  pass.pipeline = &pipeline;
  // The format matches the pipeline again, so the refusal can't come from the format check tested
  // just before.
  pass.target = soft_gpu_new_texture(device_, SoftGpuPixelFormat::kRGBA16Float, 4, 4, true, false);
  EXPECT_FALSE(soft_gpu_run_pass(device_, pass));
}

// Follows the memory count through creation, refusal and release, then checks uploads and texel
// reads on tiny textures whose values can be worked out by hand.
TEST_F(SoftGpu, TexturesRespectTheirLimitsAndTheBudget) {
  EXPECT_EQ(soft_gpu_new_texture(device_, SoftGpuPixelFormat::kBGRA8Unorm, 0, 4, false, true), nullptr);
  EXPECT_EQ(soft_gpu_new_texture(device_, SoftGpuPixelFormat::kBGRA8Unorm, 16385, 4, false, true), nullptr);
  EXPECT_EQ(soft_gpu_new_texture(nullptr, SoftGpuPixelFormat::kBGRA8Unorm, 4, 4, false, true), nullptr);
  soft_gpu_device_set_memory_budget(device_, 1000);
  SoftGpuTextureRef a = soft_gpu_new_texture(device_, SoftGpuPixelFormat::kBGRA8Unorm, 10, 10, true, false);
  ASSERT_NE(a, nullptr);
  // 10 x 10 pixels at 4 bytes each.
  EXPECT_EQ(soft_gpu_device_memory_in_use(device_), 400u);
  // This format is counted at 16 bytes a pixel: 40 pixels make 640 bytes, and 400 + 640 exceeds
  // the budget of 1000.
  EXPECT_EQ(soft_gpu_new_texture(device_, SoftGpuPixelFormat::kRGBA16Float, 10, 4, false, true), nullptr);  // 640 more
  // Dropping the last reference returns the bytes at once, which is why the same 640-byte request
  // succeeds below.
  a.reset();
  EXPECT_EQ(soft_gpu_device_memory_in_use(device_), 0u);
  EXPECT_NE(soft_gpu_new_texture(device_, SoftGpuPixelFormat::kRGBA16Float, 10, 4, false, true), nullptr);

  // Uploads go only into shared BGRA textures, with any row pitch.
  soft_gpu_device_set_memory_budget(device_, 0);
  SoftGpuTextureRef up = soft_gpu_new_texture(device_, SoftGpuPixelFormat::kBGRA8Unorm, 2, 2, true, false);
  // Each row is two pixels and one filler value, so the pitch is 12 bytes. The second row starts
  // at index 3, which puts 3 into bgra[2]; a copy that ignored the pitch would put 99 there.
  const uint32_t rows[6] = {1, 2, 99, 3, 4, 99};
  ASSERT_TRUE(soft_gpu_texture_replace(up.get(), rows, 12));
  EXPECT_EQ(up->bgra[2], 3u);
  SoftGpuTextureRef priv = soft_gpu_new_texture(device_, SoftGpuPixelFormat::kBGRA8Unorm, 2, 2, false, true);
  // A pitch of 8 bytes fits two pixels exactly, so only the texture's kind is left as the reason
  // to refuse.
  EXPECT_FALSE(soft_gpu_texture_replace(priv.get(), rows, 8));
  // Sampling clamps at the edges and converts with rounding.
  EXPECT_EQ(soft_gpu_pack_bgra(1.0f, 0.5f, 0.0f, 1.0f), 0xFFFF8000u);
  up->bgra[0] = 0xFF000000u;
  up->bgra[1] = 0xFFFF0000u;
  // Column -5 clamps to column 0, whose red is 0.
  EXPECT_FLOAT_EQ(soft_gpu_texel(up.get(), -5, 0).r, 0.0f);
  // Coordinates are fractions of the texture size. 0.5 * 2 - 0.5 = 0.5 lies midway between the two
  // columns, and 0.25 * 2 - 0.5 = 0 is exactly the top row, so red is the mean of 0 and 1.
  EXPECT_FLOAT_EQ(soft_gpu_sample_linear(up.get(), 0.5f, 0.25f).r, 0.5f);
}

TEST_F(SoftGpu, CommandBuffersRunOnCommit) {
  const SoftGpuPipeline pipeline{"position", shade_position, SoftGpuPixelFormat::kBGRA8Unorm};
  SoftGpuRenderPass pass{};
  pass.pipeline = &pipeline;
  pass.target = soft_gpu_new_texture(device_, SoftGpuPixelFormat::kBGRA8Unorm, 4, 4, false, true);
  pass.viewport = {0, 0, 4, 4, 0, 1};
  pass.params[0] = 1.0f;
  int handled = 0;
  {
    SoftGpuCommandBuffer b(device_);
    b.encode_render_pass(pass);
    // Adds 1 only if the status is already kCompleted when the handler runs, so the count checks
    // that order too.
    b.add_completed_handler([&](SoftGpuCommandBuffer* done) { handled += done->status() == SoftGpuStatus::kCompleted; });
    EXPECT_EQ(b.status(), SoftGpuStatus::kPending);
    EXPECT_EQ(pass.target->bgra[0], 0u);  // nothing before commit
    b.commit();
    // No wait is needed: commit runs the passes and the handlers before it returns.
    EXPECT_EQ(handled, 1);
    // The low byte is blue, which the shader fills from params[0] = 1.0, hence 0xFF.
    EXPECT_EQ(pass.target->bgra[0] & 0xFFu, 0xFFu);
    b.commit();  // once only
    EXPECT_EQ(handled, 1);
  }
  SoftGpuCommandBuffer bad(device_);
  pass.target = soft_gpu_new_texture(device_, SoftGpuPixelFormat::kRGBA16Float, 4, 4, false, true);
  // The pass now pairs a BGRA pipeline with a float target. Encoding reports nothing; the mismatch
  // shows up as the status after commit.
  bad.encode_render_pass(pass);
  bad.commit();
  EXPECT_EQ(bad.status(), SoftGpuStatus::kError);
  EXPECT_NE(bad.error(), nullptr);
}

TEST_F(SoftGpu, LayerShowsTheNewestCompletedDrawableAtEachRefresh) {
  SoftGpuLayer layer(device_);
  layer.set_drawable_size(8, 4);
  std::vector<double> shown;
  std::vector<uint64_t> ids;
  // Takes a drawable, marks its first pixel, records when it is shown and queues it for
  // presentation. Without commit, the command buffer is destroyed uncommitted when the lambda
  // returns.
  auto present = [&](uint32_t colour, bool commit) {
    SoftGpuDrawable* d = layer.next_drawable();
    EXPECT_NE(d, nullptr);
    d->texture->bgra[0] = colour;
    layer.set_presented_handler(d, [&](const SoftGpuDrawable* s) {
      shown.push_back(s->presented_time);
      ids.push_back(s->id);
    });
    auto b = std::make_unique<SoftGpuCommandBuffer>(device_);
    b->present_drawable(&layer, d);
    if (commit) b->commit();
    return d->id;
  };
  const uint64_t first = present(0xFF000001u, true);
  const uint64_t second = present(0xFF000002u, true);
  layer.scan_out(5.0);
  // The first was overtaken before any refresh: shown never (time 0).
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(ids[0], first);
  EXPECT_EQ(shown[0], 0.0);
  EXPECT_EQ(ids[1], second);
  EXPECT_EQ(shown[1], 5.0);
  uint64_t generation = 0;
  uint32_t front = 0;
  // The generation passed in is compared with the front image's and updated, so the second call
  // below finds nothing new and returns false.
  EXPECT_TRUE(layer.read_front(&generation, [&](const SoftGpuTexture& t) { front = t.bgra[0]; }));
  EXPECT_EQ(front, 0xFF000002u);
  EXPECT_FALSE(layer.read_front(&generation, [](const SoftGpuTexture&) {}));  // nothing new
  EXPECT_EQ(layer.drawables_in_use(), 1);  // the front one

  // A buffer dropped without commit gives its drawable back unshown.
  present(0xFF000003u, false);
  // The last entry was 5.0 before this, so 0.0 proves that the handler is called even for a
  // drawable that is never shown.
  EXPECT_EQ(shown.back(), 0.0);
  EXPECT_EQ(layer.drawables_in_use(), 1);
  // A drawable taken and not presented goes back as well.
  SoftGpuDrawable* unused = layer.next_drawable();
  layer.release_unpresented(unused);
  EXPECT_EQ(layer.drawables_in_use(), 1);
  // Three drawables at most.
  ASSERT_NE(layer.next_drawable(), nullptr);
  ASSERT_NE(layer.next_drawable(), nullptr);
  EXPECT_EQ(layer.next_drawable(), nullptr);
}

// Copies each update it is given. The vectors have no lock, so the test reads them only after
// joining the thread that runs the link.
struct LinkLog {
  std::vector<PlatformDisplayLinkUpdate> refreshes;
  std::vector<PlatformDisplayLinkUpdate> updates;
  static void refresh(void* c, const PlatformDisplayLinkUpdate* u) { static_cast<LinkLog*>(c)->refreshes.push_back(*u); }
  static void update(void* c, const PlatformDisplayLinkUpdate* u) { static_cast<LinkLog*>(c)->updates.push_back(*u); }
};

TEST(DisplayLink, FiresOnItsShareOfRefreshesUnlessPaused) {
  PlatformManualTicks ticks(120.0);
  LinkLog log;
  PlatformDisplayLinkConfig config{};
  config.source = ticks.source();
  config.preferred_hz = 60.0;
  config.latency_frames = 1;
  config.on_refresh = LinkLog::refresh;
  config.on_update = LinkLog::update;
  config.context = &log;
  PlatformDisplayLink* link = platform_display_link_create(&config);
  ASSERT_NE(link, nullptr);
  // 120 Hz / 60 Hz = 2, so updates fall on refreshes 1, 3, 5 and 7 unless the link is paused.
  EXPECT_EQ(platform_display_link_divider(link), 2);
  std::atomic<bool> stop{false};
  // The link runs on its own thread while the test pushes ticks. Each run call gets a short limit,
  // so the loop comes back to check stop.
  std::thread owner([&] {
    while (!stop.load()) platform_display_link_run(link, 0.05);
  });
  const double step = 1.0 / 120;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(ticks.push(1.0 + i * step, step));
  // Refreshes 5 and 6 arrive during the pause. Number 5 would have been due, so its update is
  // dropped, not delayed.
  platform_display_link_set_paused(link, true);
  ASSERT_TRUE(ticks.push(1.0 + 4 * step, step));
  ASSERT_TRUE(ticks.push(1.0 + 5 * step, step));
  platform_display_link_set_paused(link, false);
  ASSERT_TRUE(ticks.push(1.0 + 6 * step, step));
  stop = true;
  // Joining comes before reading the log and before destroying the link, as the thread uses both.
  owner.join();
  EXPECT_EQ(log.refreshes.size(), 7u);  // every refresh, paused or not
  ASSERT_EQ(log.updates.size(), 3u);    // refreshes 1, 3 and 7
  // Entry 1 is refresh 3, two steps after the first. It lasts two refreshes, so its target is the
  // next update at 4 steps, while presentation is one step ahead, matching latency_frames = 1.
  EXPECT_DOUBLE_EQ(log.updates[1].timestamp, 1.0 + 2 * step);
  EXPECT_DOUBLE_EQ(log.updates[1].duration, 2 * step);
  EXPECT_DOUBLE_EQ(log.updates[1].target_timestamp, 1.0 + 4 * step);
  EXPECT_DOUBLE_EQ(log.updates[1].target_presentation_timestamp, 1.0 + 3 * step);
  EXPECT_EQ(log.updates[2].refresh_index, 7u);
  platform_display_link_invalidate(link);
  platform_display_link_destroy(link);

  config.preferred_hz = 0;
  EXPECT_EQ(platform_display_link_create(&config), nullptr);
  config.preferred_hz = 120;
  config.source.display_hz = 144;  // 144 / 120 rounds to every refresh
  PlatformDisplayLink* fast = platform_display_link_create(&config);
  EXPECT_EQ(platform_display_link_divider(fast), 1);
  platform_display_link_destroy(fast);
}

TEST(DisplayLink, RealTimeSourceTicksAtTheDisplayRate) {
  PlatformRealtimeTicks state;
  // A rate of 0 selects the default of 60 Hz.
  const PlatformDisplayTickSource source = platform_realtime_tick_source(&state, 0.0);
  EXPECT_DOUBLE_EQ(source.display_hz, 60.0);
  PlatformDisplayRefresh a{};
  PlatformDisplayRefresh b{};
  ASSERT_TRUE(source.wait_refresh(source.context, 1.0, &a));
  ASSERT_TRUE(source.wait_refresh(source.context, 1.0, &b));
  // Refreshes lie on one grid; one that passed while nobody waited is skipped.
  const double steps = (b.time - a.time) * 60.0;
  EXPECT_GE(steps, 0.999);
  EXPECT_NEAR(steps, std::round(steps), 1e-6);
  // The wait must not return before the refresh time it reports.
  EXPECT_GE(platform_media_time_now(), b.time);
}

}  // namespace
