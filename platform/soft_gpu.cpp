/*
 * Runs shader and kernel functions on the CPU over textures and buffers in ordinary memory, and
 * hands finished images to a display through a small ring of drawables. A command buffer records
 * passes and does no pixel work until commit, which runs them in encoding order on the calling
 * thread with help from the device's pool, then settles its drawables. The device carries the
 * shared state: the pool, the scratch rows, the byte count of live textures and buffers, and the
 * lock that lets one pass run at a time. Textures and buffers subtract their bytes from the device
 * when destroyed, so the device must outlive them.
 */
#include "platform/soft_gpu.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/threads.h"

struct SoftGpuDevice {
  PlatformThreadPool* pool = nullptr;
  int threads = 1;
  // Bytes held by live textures and buffers; the scratch rows are not counted. A budget of 0 means
  // no limit.
  std::atomic<size_t> in_use{0};
  std::atomic<size_t> budget{0};
  std::mutex run_mutex;  // one pass at a time: the scratch rows are shared
  // One row of float RGBA per worker, indexed by the worker number the pool passes to run_rows. 65
  // entries hold the largest case, 64 extra threads plus the committing one.
  float* scratch[65] = {};
  // Width in pixels that the rows of all workers are known to hold; grow_scratch raises it only
  // after every row has grown.
  int scratch_width = 0;
};

namespace {

constexpr float kInv255 = 1.0f / 255.0f;

// Below this many pixels a pass runs on the committing thread alone.
constexpr int64_t kParallelPixels = 32768;

// A texel is one 32-bit word with alpha in the top byte, then red, green and blue, so 0x80FF0000
// gives red 1.0 and alpha 128/255, about 0.502.
SoftGpuColor unpack(uint32_t p) {
  return {static_cast<float>((p >> 16) & 0xFF) * kInv255, static_cast<float>((p >> 8) & 0xFF) * kInv255,
          static_cast<float>(p & 0xFF) * kInv255, static_cast<float>(p >> 24) * kInv255};
}

uint32_t unorm8(float v) {
  // The comparison is negated because NaN fails every ordered comparison and would otherwise reach
  // the cast to an integer, which is undefined for it.
  if (!(v > 0.0f)) return 0;  // also NaN
  if (v >= 1.0f) return 255;
  // Adding 0.5 before truncating rounds to the nearest step: 0.5 becomes 127.5 + 0.5 = 128.
  return static_cast<uint32_t>(v * 255.0f + 0.5f);
}

int clamp_index(int i, int n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); }

// What all tasks of one render pass read. It holds plain pointers, so the pass and its textures
// must stay alive until the last task has ended.
struct PassJob {
  const SoftGpuRenderPass* pass;
  SoftGpuDevice* device;
  SoftGpuFragmentContext context;
  int x0, x1, y0, y1;  // pixels the viewport covers
  int rows_per_task;
};

// Pool task that shades a band of rows and writes each of them in full: shader output inside the
// viewport, opaque black elsewhere. Nothing of the target's earlier contents survives a pass.
// Bands do not overlap, so tasks can write to the target without a lock.
void run_rows(void* raw, int task, int worker) {
  const PassJob* job = static_cast<const PassJob*>(raw);
  SoftGpuTexture* target = job->pass->target.get();
  const int w = target->width;
  const int first = task * job->rows_per_task;
  const int last = std::min(target->height, first + job->rows_per_task);
  float* scratch = job->device->scratch[worker];
  const bool bgra = target->format == SoftGpuPixelFormat::kBGRA8Unorm;
  const uint32_t black = 0xFF000000u;
  for (int y = first; y < last; ++y) {
    const bool inside = y >= job->y0 && y < job->y1 && job->x1 > job->x0;
    // Outside the viewport both ends become w, so the first fill loop below blackens the whole row
    // and the other two have nothing to do.
    const int span0 = inside ? job->x0 : w;
    const int span1 = inside ? job->x1 : w;
    // The shader writes four floats per pixel starting at scratch[0], whatever the span's first
    // column is; hence the x - span0 when reading back.
    if (inside) job->pass->pipeline->shader(&job->context, y, span0, span1, scratch);
    if (bgra) {
      uint32_t* row = target->bgra + static_cast<size_t>(y) * w;
      for (int x = 0; x < span0; ++x) row[x] = black;
      for (int x = span0; x < span1; ++x) {
        const float* c = scratch + 4 * (x - span0);
        row[x] = unorm8(c[3]) << 24 | unorm8(c[0]) << 16 | unorm8(c[1]) << 8 | unorm8(c[2]);
      }
      for (int x = span1; x < w; ++x) row[x] = black;
    } else {
      float* row = target->rgba + static_cast<size_t>(y) * w * 4;
      for (int x = 0; x < span0; ++x) {
        row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = 0.0f;
        row[4 * x + 3] = 1.0f;
      }
      if (span1 > span0) memcpy(row + 4 * span0, scratch, sizeof(float) * 4 * (span1 - span0));
      for (int x = span1; x < w; ++x) {
        row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = 0.0f;
        row[4 * x + 3] = 1.0f;
      }
    }
  }
}

// Makes every worker's row at least this wide and never shrinks one. If a realloc fails midway,
// the rows already grown stay valid and the recorded width stays at the old value, so a later call
// tries again. Call it with run_mutex held, since no task may be using the rows while they move.
bool grow_scratch(SoftGpuDevice* device, int width) {
  if (width <= device->scratch_width) return true;
  for (int i = 0; i < device->threads; ++i) {
    float* grown = static_cast<float*>(realloc(device->scratch[i], sizeof(float) * 4 * static_cast<size_t>(width)));
    if (grown == nullptr) return false;
    device->scratch[i] = grown;
  }
  device->scratch_width = width;
  return true;
}

}  // namespace

SoftGpuTexture::~SoftGpuTexture() {
  free(bgra);
  free(rgba);
  // The device is set only once the bytes have been counted, so a texture whose storage could not
  // be allocated subtracts nothing.
  if (device != nullptr) device->in_use.fetch_sub(bytes);
}

SoftGpuDevice* soft_gpu_device_create(int extra_threads) {
  SoftGpuDevice* device = new (std::nothrow) SoftGpuDevice();
  if (device == nullptr) return nullptr;
  // A negative count asks for the platform's default, and 0 creates no pool. The cap of 64 comes
  // after this choice, so the default is limited as well.
  if (extra_threads < 0) extra_threads = platform_default_pool_threads();
  extra_threads = std::min(extra_threads, 64);
  if (extra_threads > 0) {
    device->pool = platform_thread_pool_create(extra_threads);
    if (device->pool == nullptr) {
      delete device;
      return nullptr;
    }
  }
  device->threads = platform_thread_pool_workers(device->pool);
  return device;
}

void soft_gpu_device_destroy(SoftGpuDevice* device) {
  if (device == nullptr) return;
  platform_thread_pool_destroy(device->pool);
  for (float* s : device->scratch) free(s);
  delete device;
}

int soft_gpu_device_threads(const SoftGpuDevice* device) { return device != nullptr ? device->threads : 0; }

void soft_gpu_device_set_memory_budget(SoftGpuDevice* device, size_t bytes) {
  if (device != nullptr) device->budget.store(bytes);
}

size_t soft_gpu_device_memory_in_use(const SoftGpuDevice* device) {
  return device != nullptr ? device->in_use.load() : 0;
}

SoftGpuTextureRef soft_gpu_new_texture(SoftGpuDevice* device, SoftGpuPixelFormat format, int width, int height,
                                       bool shared, bool render_target) {
  if (device == nullptr || width < 1 || height < 1 || width > kSoftGpuMaxTextureSize ||
      height > kSoftGpuMaxTextureSize) {
    return nullptr;
  }
  const size_t texels = static_cast<size_t>(width) * static_cast<size_t>(height);
  // Four bytes per texel for BGRA8, sixteen for four floats: 1920 x 1080 takes 8294400 bytes in
  // the first case and 33177600 in the second.
  const size_t bytes = format == SoftGpuPixelFormat::kBGRA8Unorm ? texels * 4 : texels * 16;
  const size_t budget = device->budget.load();
  // Being over budget is reported like a failed allocation, with null, so callers need one check
  // for both.
  if (budget != 0 && device->in_use.load() + bytes > budget) return nullptr;
  SoftGpuTexture* t = new (std::nothrow) SoftGpuTexture();
  if (t == nullptr) return nullptr;
  t->device = nullptr;
  t->width = width;
  t->height = height;
  t->format = format;
  t->shared = shared;
  t->render_target = render_target;
  t->bgra = nullptr;
  t->rgba = nullptr;
  t->bytes = bytes;
  // Zeroed storage makes a new texture transparent black until it is written.
  void* storage = calloc(1, bytes);
  if (storage == nullptr) {
    delete t;
    return nullptr;
  }
  if (format == SoftGpuPixelFormat::kBGRA8Unorm) {
    t->bgra = static_cast<uint32_t*>(storage);
  } else {
    t->rgba = static_cast<float*>(storage);
  }
  t->device = device;
  device->in_use.fetch_add(bytes);
  return SoftGpuTextureRef(t);
}

// Copies a whole image into a shared BGRA8 texture; other textures are refused. The source must
// hold height rows spaced row_pitch bytes apart, and the texture must not be read by a running
// pass meanwhile, as no lock is taken here.
bool soft_gpu_texture_replace(SoftGpuTexture* texture, const void* pixels, size_t row_pitch) {
  if (texture == nullptr || pixels == nullptr || !texture->shared || texture->format != SoftGpuPixelFormat::kBGRA8Unorm) {
    return false;
  }
  const size_t row_bytes = static_cast<size_t>(texture->width) * 4;
  if (row_pitch < row_bytes) return false;
  const uint8_t* src = static_cast<const uint8_t*>(pixels);
  // Without padding the image is one block. Otherwise the padding is skipped row by row: a width
  // of 100 has 400 bytes per row, and with a pitch of 512 the rows are read at 0, 512, 1024 and so
  // on.
  if (row_pitch == row_bytes) {
    memcpy(texture->bgra, src, row_bytes * texture->height);
    return true;
  }
  for (int y = 0; y < texture->height; ++y) {
    memcpy(texture->bgra + static_cast<size_t>(y) * texture->width, src + row_pitch * y, row_bytes);
  }
  return true;
}

SoftGpuColor soft_gpu_texel(const SoftGpuTexture* texture, int x, int y) {
  // Coordinates outside the texture take the nearest edge texel, so the samplers below may ask for
  // x0 + 1 at the right border or for negative positions.
  x = clamp_index(x, texture->width);
  y = clamp_index(y, texture->height);
  const size_t i = static_cast<size_t>(y) * texture->width + x;
  if (texture->format == SoftGpuPixelFormat::kBGRA8Unorm) return unpack(texture->bgra[i]);
  const float* p = texture->rgba + 4 * i;
  return {p[0], p[1], p[2], p[3]};
}

// Scales to texels and rounds down: with a width of 4, u = 0.5 picks texel 2, and u = 1.0 gives 4,
// which soft_gpu_texel clamps to 3.
SoftGpuColor soft_gpu_sample_nearest(const SoftGpuTexture* texture, float u, float v) {
  return soft_gpu_texel(texture, static_cast<int>(std::floor(u * texture->width)),
                        static_cast<int>(std::floor(v * texture->height)));
}

SoftGpuColor soft_gpu_sample_linear(const SoftGpuTexture* texture, float u, float v) {
  const SoftGpuBilinear at = soft_gpu_bilinear(u * texture->width, v * texture->height);
  const float fx = at.fx;
  const float fy = at.fy;
  const SoftGpuColor a = soft_gpu_texel(texture, at.x0, at.y0);
  const SoftGpuColor b = soft_gpu_texel(texture, at.x0 + 1, at.y0);
  const SoftGpuColor c = soft_gpu_texel(texture, at.x0, at.y0 + 1);
  const SoftGpuColor d = soft_gpu_texel(texture, at.x0 + 1, at.y0 + 1);
  // Blends along x in both rows, then along y. With p = 0, q = r = s = 1, fx = 0.25 and fy = 0.5,
  // the top is 0.25, the bottom 1 and the result 0.625.
  auto mix2 = [&](float p, float q, float r, float s) {
    const float top = p + (q - p) * fx;
    const float bottom = r + (s - r) * fx;
    return top + (bottom - top) * fy;
  };
  return {mix2(a.r, b.r, c.r, d.r), mix2(a.g, b.g, c.g, d.g), mix2(a.b, b.b, c.b, d.b), mix2(a.a, b.a, c.a, d.a)};
}

uint32_t soft_gpu_pack_bgra(float r, float g, float b, float a) {
  return unorm8(a) << 24 | unorm8(r) << 16 | unorm8(g) << 8 | unorm8(b);
}

// Runs one render pass to its end on the caller's thread and the pool. False means that nothing
// was drawn: an argument did not fit, the target was not made as a render target or its format
// differs from the pipeline's, or the scratch rows could not grow.
bool soft_gpu_run_pass(SoftGpuDevice* device, const SoftGpuRenderPass& pass) {
  SoftGpuTexture* target = pass.target.get();
  if (device == nullptr || pass.pipeline == nullptr || pass.pipeline->shader == nullptr || target == nullptr ||
      !target->render_target || target->format != pass.pipeline->format) {
    return false;
  }
  // Held until the pass is over, so a shader must not start another pass on the same device: it
  // would wait for itself.
  std::lock_guard<std::mutex> lock(device->run_mutex);
  if (!grow_scratch(device, target->width)) return false;

  PassJob job;
  job.pass = &pass;
  job.device = device;
  for (int i = 0; i < kSoftGpuTextureSlots; ++i) job.context.textures[i] = pass.textures[i].get();
  job.context.params = pass.params;
  job.context.viewport = pass.viewport;
  job.context.target_width = target->width;
  job.context.target_height = target->height;
  // Pixels whose centre lies inside the viewport.
  auto first_inside = [](double edge, int limit) {
    // Pixel i has its centre at i + 0.5. An edge at 10.5 gives 10, so as a left edge it includes
    // pixel 10 and as a right edge, which is exclusive, it leaves it out; viewports that share an
    // edge neither overlap nor leave a gap. Clamping before the cast keeps far-off edges within
    // the target.
    const double v = std::ceil(edge - 0.5);
    return static_cast<int>(std::clamp(v, 0.0, static_cast<double>(limit)));
  };
  job.x0 = first_inside(pass.viewport.x, target->width);
  job.x1 = first_inside(pass.viewport.x + pass.viewport.width, target->width);
  job.y0 = first_inside(pass.viewport.y, target->height);
  job.y1 = first_inside(pass.viewport.y + pass.viewport.height, target->height);
  // An empty span makes run_rows paint every row black. The negated comparisons also catch NaN
  // sizes.
  if (!(pass.viewport.width > 0) || !(pass.viewport.height > 0)) job.x1 = job.x0;  // nothing inside

  const int64_t pixels = static_cast<int64_t>(target->width) * target->height;
  int tasks = 1;
  // Four tasks per thread let quick threads take over work from those with costly rows; there are
  // never more tasks than rows.
  if (device->threads > 1 && pixels >= kParallelPixels) tasks = std::min(target->height, device->threads * 4);
  job.rows_per_task = (target->height + tasks - 1) / tasks;
  // Rounding the rows up can leave fewer bands than planned. For a 400 x 100 target and 8 threads,
  // 32 tasks are planned, each band gets (100 + 31) / 32 = 4 rows, and 25 bands cover the target.
  tasks = (target->height + job.rows_per_task - 1) / job.rows_per_task;
  // The job lives in this stack frame, so this call has to return only after the last task has
  // finished.
  platform_thread_pool_run(device->pool, tasks, run_rows, &job);
  return true;
}

// ---------------------------------------------------------------------------
// Buffers and compute passes

SoftGpuBuffer::~SoftGpuBuffer() {
  free(data);
  if (device != nullptr) device->in_use.fetch_sub(length);
}

// Returns a zeroed buffer counted against the same budget as the textures, or null for length 0, a
// full budget or failed memory.
SoftGpuBufferRef soft_gpu_new_buffer(SoftGpuDevice* device, size_t length) {
  if (device == nullptr || length == 0) return nullptr;
  const size_t budget = device->budget.load();
  if (budget != 0 && device->in_use.load() + length > budget) return nullptr;
  uint8_t* data = static_cast<uint8_t*>(calloc(length, 1));
  if (data == nullptr) return nullptr;
  SoftGpuBuffer* b = new (std::nothrow) SoftGpuBuffer();
  if (b == nullptr) {
    free(data);
    return nullptr;
  }
  b->device = device;
  b->data = data;
  b->length = length;
  device->in_use.fetch_add(length);
  return SoftGpuBufferRef(b);
}

namespace {

struct ComputeJob {
  const SoftGpuComputePass* pass;
  SoftGpuComputeContext context;
  int rows_per_task;
};

// Compute counterpart of run_rows: the kernel gets whole grid rows and writes its results itself,
// so it needs no scratch row. Rows may run at the same time and in any order, so a kernel must not
// rely on results of another row in the same pass.
void run_compute_rows(void* raw, int task, int) {
  const ComputeJob* job = static_cast<const ComputeJob*>(raw);
  const int first = task * job->rows_per_task;
  const int last = std::min(job->pass->grid_height, first + job->rows_per_task);
  for (int y = first; y < last; ++y) job->pass->pipeline->kernel(&job->context, y, 0, job->pass->grid_width);
}

}  // namespace

bool soft_gpu_run_compute(SoftGpuDevice* device, const SoftGpuComputePass& pass) {
  if (device == nullptr || pass.pipeline == nullptr || pass.pipeline->kernel == nullptr || pass.grid_width < 1 ||
      pass.grid_height < 1) {
    return false;
  }
  ComputeJob job;
  job.pass = &pass;
  for (int i = 0; i < kSoftGpuBufferSlots; ++i) {
    const SoftGpuBuffer* b = pass.buffers[i].get();
    if (b == nullptr) {
      job.context.buffers[i] = nullptr;
      job.context.lengths[i] = 0;
      continue;
    }
    // An offset equal to the length is allowed and leaves 0 bytes. Refusing larger ones keeps the
    // subtraction below from wrapping; a 256-byte buffer bound at 64 offers 192 bytes.
    if (pass.offsets[i] > b->length) return false;
    job.context.buffers[i] = b->data + pass.offsets[i];
    job.context.lengths[i] = b->length - pass.offsets[i];
  }
  for (int i = 0; i < kSoftGpuComputeTextures; ++i) job.context.textures[i] = pass.textures[i].get();
  job.context.bytes[0] = pass.bytes[0];
  job.context.bytes[1] = pass.bytes[1];
  job.context.grid_width = pass.grid_width;
  job.context.grid_height = pass.grid_height;
  // The same lock as for render passes, so compute and render passes from different threads take
  // turns on the device.
  std::lock_guard<std::mutex> lock(device->run_mutex);
  const int64_t points = static_cast<int64_t>(pass.grid_width) * pass.grid_height;
  int tasks = 1;
  if (device->threads > 1 && points >= kParallelPixels) tasks = std::min(pass.grid_height, device->threads * 4);
  job.rows_per_task = (pass.grid_height + tasks - 1) / tasks;
  tasks = (pass.grid_height + job.rows_per_task - 1) / job.rows_per_task;
  platform_thread_pool_run(device->pool, tasks, run_compute_rows, &job);
  return true;
}

// ---------------------------------------------------------------------------
// Command buffers

SoftGpuCommandBuffer::SoftGpuCommandBuffer(SoftGpuDevice* device) : device_(device) { passes_.reserve(12); }

// A buffer dropped without a commit gives its drawables back to their layers; otherwise their
// slots would stay scheduled and next_drawable could run out. The layers are held as plain
// pointers and must still exist here.
SoftGpuCommandBuffer::~SoftGpuCommandBuffer() {
  if (committed_) return;
  for (auto& [layer, drawable] : presents_) layer->drawable_abandoned(drawable);
}

void SoftGpuCommandBuffer::encode_render_pass(const SoftGpuRenderPass& pass) {
  if (committed_) return;
  order_.push_back(static_cast<int>(passes_.size()));
  passes_.push_back(pass);
}

void SoftGpuCommandBuffer::encode_compute_pass(const SoftGpuComputePass& pass) {
  if (committed_) return;
  // Both kinds of pass share one order list: render pass i is stored as i, compute pass j as -j -
  // 1. The extra 1 keeps compute pass 0 apart from render pass 0. Render, compute, render is
  // stored as 0, -1, 1.
  order_.push_back(-static_cast<int>(computes_.size()) - 1);
  computes_.push_back(pass);
}

void SoftGpuCommandBuffer::add_completed_handler(std::function<void(SoftGpuCommandBuffer*)> handler) {
  if (!committed_ && handler) handlers_.push_back(std::move(handler));
}

void SoftGpuCommandBuffer::present_drawable(SoftGpuLayer* layer, SoftGpuDrawable* drawable) {
  if (committed_ || layer == nullptr || drawable == nullptr) return;
  // The drawable changes state now, not at commit, so release_unpresented no longer frees it once
  // it is queued here.
  layer->drawable_scheduled(drawable);
  presents_.emplace_back(layer, drawable);
}

// Runs everything before it returns. The first pass that fails ends the work: later passes are
// skipped, and the drawables are abandoned instead of completed, but the handlers are still
// called.
void SoftGpuCommandBuffer::commit() {
  if (committed_) return;
  // Set first, so a handler that calls commit, encodes a pass or adds another handler on this
  // buffer has no effect and cannot change the lists while they are walked.
  committed_ = true;
  status_ = SoftGpuStatus::kCompleted;
  for (const int index : order_) {
    if (index >= 0 && !soft_gpu_run_pass(device_, passes_[static_cast<size_t>(index)])) {
      status_ = SoftGpuStatus::kError;
      error_ = "render pass rejected (pipeline, target or format)";
      break;
    }
    if (index < 0 && !soft_gpu_run_compute(device_, computes_[static_cast<size_t>(-index - 1)])) {
      status_ = SoftGpuStatus::kError;
      error_ = "compute pass rejected (pipeline, grid or buffer offset)";
      break;
    }
  }
  // Handlers run before the drawables are settled and before the passes are released, so they see
  // the final status while the textures are still held.
  for (auto& handler : handlers_) handler(this);
  for (auto& [layer, drawable] : presents_) {
    if (status_ == SoftGpuStatus::kCompleted) {
      layer->drawable_completed(drawable);
    } else {
      layer->drawable_abandoned(drawable);
    }
  }
  // What the passes held is released now, as a finished buffer would.
  passes_.clear();
  computes_.clear();
  order_.clear();
  handlers_.clear();
  presents_.clear();
}

// ---------------------------------------------------------------------------
// Layer

SoftGpuLayer::SoftGpuLayer(SoftGpuDevice* device) : device_(device) {
  for (Slot& s : slots_) {
    s.drawable = SoftGpuDrawable{nullptr, 0, 0.0};
    s.state = State::kFree;
    s.completed_order = 0;
  }
}

// Applies to drawables taken from now on. A slot keeps its old texture until next_drawable picks
// it and finds the size different, so an image already queued or shown is untouched.
void SoftGpuLayer::set_drawable_size(int width, int height) {
  std::lock_guard<std::mutex> lock(mutex_);
  width_ = std::max(width, 1);
  height_ = std::max(height, 1);
}

void SoftGpuLayer::drawable_size(int* width, int* height) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (width != nullptr) *width = width_;
  if (height != nullptr) *height = height_;
}

// Finds a slot by the address of its drawable. A copy, such as the one given to a presented
// handler, matches none, and the methods that use this then do nothing.
SoftGpuLayer::Slot* SoftGpuLayer::slot_of(SoftGpuDrawable* drawable) {
  for (Slot& s : slots_) {
    if (&s.drawable == drawable) return &s;
  }
  return nullptr;
}

// Hands out a free slot, whose state then goes from taken to scheduled, completed, front and back
// to free. It does not wait: null means that no slot is free or that the texture could not be
// made.
SoftGpuDrawable* SoftGpuLayer::next_drawable() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Slot& s : slots_) {
    if (s.state != State::kFree) continue;
    SoftGpuTexture* t = s.drawable.texture.get();
    if (t == nullptr || t->width != width_ || t->height != height_) {
      // The old texture is dropped before the new one is made, so that its bytes no longer count
      // against the budget, unless someone else still holds it. If the creation fails, the slot
      // stays free and empty and the next call tries again.
      s.drawable.texture.reset();
      s.drawable.texture =
          soft_gpu_new_texture(device_, SoftGpuPixelFormat::kBGRA8Unorm, width_, height_, false, true);
      if (s.drawable.texture == nullptr) return nullptr;
    }
    s.state = State::kTaken;
    s.drawable.id = ++next_id_;
    s.drawable.presented_time = 0.0;
    s.handler = nullptr;
    return &s.drawable;
  }
  return nullptr;
}

void SoftGpuLayer::set_presented_handler(SoftGpuDrawable* drawable, SoftGpuPresentedHandler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Slot* s = slot_of(drawable)) s->handler = std::move(handler);
}

void SoftGpuLayer::release_unpresented(SoftGpuDrawable* drawable) {
  std::lock_guard<std::mutex> lock(mutex_);
  Slot* s = slot_of(drawable);
  // Only a drawable that no command buffer has queued can be released this way; a queued one is
  // settled by commit or by the command buffer's destructor.
  if (s != nullptr && s->state == State::kTaken) {
    s->state = State::kFree;
    s->handler = nullptr;
  }
}

void SoftGpuLayer::drawable_scheduled(SoftGpuDrawable* drawable) {
  std::lock_guard<std::mutex> lock(mutex_);
  Slot* s = slot_of(drawable);
  if (s != nullptr && s->state == State::kTaken) s->state = State::kScheduled;
}

void SoftGpuLayer::drawable_completed(SoftGpuDrawable* drawable) {
  std::lock_guard<std::mutex> lock(mutex_);
  Slot* s = slot_of(drawable);
  if (s != nullptr && s->state == State::kScheduled) {
    s->state = State::kCompleted;
    // The counter grows with each completion, so scan_out can tell the newest image regardless of
    // slot positions.
    s->completed_order = ++completed_counter_;
  }
}

// Frees a slot whose image will not be shown and tells its handler so with a presented time of
// 0.0. Free slots and the one on display are left alone.
void SoftGpuLayer::drawable_abandoned(SoftGpuDrawable* drawable) {
  SoftGpuPresentedHandler handler;
  SoftGpuDrawable copy{};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Slot* s = slot_of(drawable);
    if (s == nullptr || s->state == State::kFree || s->state == State::kFront) return;
    s->state = State::kFree;
    s->drawable.presented_time = 0.0;
    copy = s->drawable;
    handler = std::move(s->handler);
    s->handler = nullptr;
  }
  // Called after the lock is released, so the handler may use the layer, for example take the next
  // drawable. It gets a copy because the slot may be reused by then.
  if (handler) handler(&copy);
}

// One display refresh: shows the newest completed drawable and frees the older completed ones.
// With completion orders 5 and 6 waiting, 6 gets the given time and becomes the front, while 5
// gets 0.0 and is freed.
void SoftGpuLayer::scan_out(double time) {
  SoftGpuPresentedHandler handlers[kMaxDrawables];
  SoftGpuDrawable copies[kMaxDrawables];
  int calls = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    int newest = -1;
    for (int i = 0; i < kMaxDrawables; ++i) {
      if (slots_[i].state == State::kCompleted &&
          (newest < 0 || slots_[i].completed_order > slots_[newest].completed_order)) {
        newest = i;
      }
    }
    // Nothing new has been completed, so the image shown before stays in front and its generation
    // does not change.
    if (newest < 0) return;
    for (int i = 0; i < kMaxDrawables; ++i) {
      Slot& s = slots_[i];
      if (s.state != State::kCompleted) continue;
      // An older completed drawable was overtaken before any refresh showed it.
      s.drawable.presented_time = i == newest ? time : 0.0;
      copies[calls] = s.drawable;
      handlers[calls] = std::move(s.handler);
      s.handler = nullptr;
      ++calls;
      s.state = i == newest ? State::kFront : State::kFree;
    }
    // The previous front is freed only now that another image replaces it; until then
    // next_drawable cannot hand it out to be drawn over.
    if (front_ >= 0 && front_ != newest) slots_[front_].state = State::kFree;
    front_ = newest;
    ++front_generation_;
  }
  for (int i = 0; i < calls; ++i) {
    if (handlers[i]) handlers[i](&copies[i]);
  }
}

// Passes the front texture to the reader if the caller has not seen it yet, comparing the caller's
// generation with the layer's. The reader runs under the layer's lock, which keeps the slot from
// being recycled meanwhile; it must not call this layer and should copy what it needs.
bool SoftGpuLayer::read_front(uint64_t* generation, const std::function<void(const SoftGpuTexture&)>& reader) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (front_ < 0 || generation == nullptr || *generation == front_generation_) return false;
  const SoftGpuTexture* t = slots_[front_].drawable.texture.get();
  if (t == nullptr) return false;
  reader(*t);
  *generation = front_generation_;
  return true;
}

// Counts every slot that is not free, including the one on display.
int SoftGpuLayer::drawables_in_use() {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const Slot& s : slots_) n += s.state != State::kFree ? 1 : 0;
  return n;
}
