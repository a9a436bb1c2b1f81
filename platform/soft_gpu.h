// A small software GPU: our own stand-in for the platform's GPU API (Metal)
// and its drawable layer, with just what the front-end's presenter and
// graphics passes use, so that every step of presenting runs on this machine.
//
// Model (kept close to the real API so the presenter's code has the same shape):
// - A device owns a fixed pool of worker threads and the scratch rows of the
//   passes; it creates 2-D textures in two formats: BGRA 8-bit unsigned
//   normalised (one 0xAARRGGBB word per texel, the byte order of the 32-bit
//   pictures the front-end uploads) and RGBA 16-bit float (kept here at float
//   precision, four floats per texel). Textures are shared, reference-counted
//   objects, so a pending command buffer keeps alive what it reads and writes.
// - A render pass runs one "shader" over a target texture: the target is
//   cleared to opaque black, then every pixel whose centre lies inside the
//   viewport gets the colour that the pipeline's row shader computes. Shaders
//   are plain functions over one row of pixels; they read up to three bound
//   textures and a block of parameter words. Large passes are split by rows
//   across the device's threads. A pipeline names its attachment format; a
//   pass into a target of another format fails the command buffer.
// - Buffers are shared, reference-counted blocks of bytes. A compute pass
//   runs a kernel once per point of a 2-D grid, a row of points at a time,
//   with up to six bound buffers (each at a byte offset), two textures and
//   two parameter words; large grids are split by rows across the threads.
// - A command buffer records passes, drawable presents and completion
//   handlers. Nothing runs before commit; commit runs the passes in order on
//   the committing thread (with the worker pool), then the completion
//   handlers, then hands the presented drawables to their layer. Until commit
//   the buffer is "pending", which is what the graphics passes' slot
//   bookkeeping counts on.
// - A layer holds up to three drawables (BGRA 8-bit textures at the layer's
//   drawable size). A display callback takes one, renders into it and presents
//   it through its command buffer; at the next refresh (scan_out) the newest
//   completed drawable becomes the front picture and its presented handler
//   runs with that refresh's time; a completed drawable that a newer one
//   overtook before any refresh is never shown (presented time 0). The front
//   picture is what the window shows: the compositor reads it (read_front).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct PlatformThreadPool;

enum class SoftGpuPixelFormat : uint8_t { kBGRA8Unorm = 0, kRGBA16Float = 1 };

constexpr int kSoftGpuMaxTextureSize = 16384;
constexpr int kSoftGpuTextureSlots = 3;
constexpr int kSoftGpuMaxParameterWords = 32;

struct SoftGpuDevice;

struct SoftGpuTexture {
  SoftGpuDevice* device;
  int width;
  int height;
  SoftGpuPixelFormat format;
  bool shared;         // the processor may write it (uploads)
  bool render_target;  // passes may render into it
  uint32_t* bgra;      // kBGRA8Unorm: width x height words, rows packed
  float* rgba;         // kRGBA16Float: width x height x 4 floats, rows packed
  size_t bytes;

  SoftGpuTexture() = default;
  SoftGpuTexture(const SoftGpuTexture&) = delete;
  SoftGpuTexture& operator=(const SoftGpuTexture&) = delete;
  ~SoftGpuTexture();
};
using SoftGpuTextureRef = std::shared_ptr<SoftGpuTexture>;

// A device with extra_threads worker threads besides the committing thread
// (negative: platform_default_pool_threads()). Null when it cannot be made.
SoftGpuDevice* soft_gpu_device_create(int extra_threads);
void soft_gpu_device_destroy(SoftGpuDevice* device);
// Threads that run a pass, the committing thread included.
int soft_gpu_device_threads(const SoftGpuDevice* device);
// Limits the bytes of live textures (0: no limit), so that tests can make
// allocations fail; and the bytes in use now.
void soft_gpu_device_set_memory_budget(SoftGpuDevice* device, size_t bytes);
size_t soft_gpu_device_memory_in_use(const SoftGpuDevice* device);

// A new texture cleared to zero; null for a size outside 1 .. 16384, a null
// device, or when the memory budget or the allocator refuses.
SoftGpuTextureRef soft_gpu_new_texture(SoftGpuDevice* device, SoftGpuPixelFormat format, int width, int height,
                                       bool shared, bool render_target);
// Copies width x height 32-bit pixels (row pitch in bytes) into a shared BGRA
// texture. False for any other texture or a null source.
bool soft_gpu_texture_replace(SoftGpuTexture* texture, const void* pixels, size_t row_pitch);

// Reading texels as normalised RGBA, clamped to the edge.
struct SoftGpuColor {
  float r, g, b, a;
};
SoftGpuColor soft_gpu_texel(const SoftGpuTexture* texture, int x, int y);
// Where a bilinear sample falls: for a position (tx, ty) in texel units
// (texel i covers i .. i + 1, its centre at i + 0.5), the texel (x0, y0) before
// it in both directions and the fractions toward the next ones.
struct SoftGpuBilinear {
  int x0, y0;
  float fx, fy;
};
inline SoftGpuBilinear soft_gpu_bilinear(float tx, float ty) {
  const float px = tx - 0.5f;
  const float py = ty - 0.5f;
  const float fx0 = std::floor(px);
  const float fy0 = std::floor(py);
  return {static_cast<int>(fx0), static_cast<int>(fy0), px - fx0, py - fy0};
}
// Nearest and bilinear samples at normalised coordinates (u, v) in 0..1.
SoftGpuColor soft_gpu_sample_nearest(const SoftGpuTexture* texture, float u, float v);
SoftGpuColor soft_gpu_sample_linear(const SoftGpuTexture* texture, float u, float v);
// 8-bit unsigned normalised conversion: round to nearest, clamped to 0..1.
uint32_t soft_gpu_pack_bgra(float r, float g, float b, float a);

struct SoftGpuViewport {
  double x, y, width, height, znear, zfar;
};

// What a row shader sees: the bound textures (null where none), the parameter
// words, the viewport and the target's size. Pixel (x, y) has its centre at
// (x + 0.5, y + 0.5) and the normalised coordinates
// u = (x + 0.5 - viewport.x) / viewport.width, v likewise (0 at the top).
struct SoftGpuFragmentContext {
  const SoftGpuTexture* textures[kSoftGpuTextureSlots];
  const float* params;
  SoftGpuViewport viewport;
  int target_width;
  int target_height;
};
// Computes pixels x0 .. x1 - 1 of row y as RGBA floats into out (4 per pixel).
using SoftGpuRowShader = void (*)(const SoftGpuFragmentContext* context, int y, int x0, int x1, float* out);

struct SoftGpuPipeline {
  const char* name;
  SoftGpuRowShader shader;
  SoftGpuPixelFormat format;  // colour attachment 0
};

struct SoftGpuRenderPass {
  const SoftGpuPipeline* pipeline;
  SoftGpuTextureRef target;
  SoftGpuViewport viewport;
  SoftGpuTextureRef textures[kSoftGpuTextureSlots];
  float params[kSoftGpuMaxParameterWords];
  int param_words;
};

// Runs one pass at once on the device's threads (what commit does for each
// recorded pass). False when the pass is malformed (no pipeline or target,
// format mismatch, target not a render target).
bool soft_gpu_run_pass(SoftGpuDevice* device, const SoftGpuRenderPass& pass);

// A block of bytes the kernels read and write; zeroed when made.
struct SoftGpuBuffer {
  SoftGpuDevice* device;
  uint8_t* data;
  size_t length;

  SoftGpuBuffer() = default;
  SoftGpuBuffer(const SoftGpuBuffer&) = delete;
  SoftGpuBuffer& operator=(const SoftGpuBuffer&) = delete;
  ~SoftGpuBuffer();
};
using SoftGpuBufferRef = std::shared_ptr<SoftGpuBuffer>;
// Null for length 0, a null device, or when the budget or allocator refuses.
SoftGpuBufferRef soft_gpu_new_buffer(SoftGpuDevice* device, size_t length);

constexpr int kSoftGpuBufferSlots = 6;
constexpr int kSoftGpuComputeTextures = 2;

// What a kernel sees: the bound buffers at their offsets (null where none,
// with the bytes left after the offset), the textures, two parameter words
// and the grid's size.
struct SoftGpuComputeContext {
  uint8_t* buffers[kSoftGpuBufferSlots];
  size_t lengths[kSoftGpuBufferSlots];
  SoftGpuTexture* textures[kSoftGpuComputeTextures];
  float bytes[2];
  int grid_width;
  int grid_height;
};
// Runs grid points x0 .. x1 - 1 of grid row y.
using SoftGpuKernel = void (*)(const SoftGpuComputeContext* context, int y, int x0, int x1);

struct SoftGpuComputePipeline {
  const char* name;
  SoftGpuKernel kernel;
};

struct SoftGpuComputePass {
  const SoftGpuComputePipeline* pipeline;
  int grid_width;
  int grid_height;
  SoftGpuBufferRef buffers[kSoftGpuBufferSlots];
  size_t offsets[kSoftGpuBufferSlots];
  SoftGpuTextureRef textures[kSoftGpuComputeTextures];
  float bytes[2];
};

// Runs one compute pass at once on the device's threads. False when it is
// malformed (no pipeline, a grid below 1, an offset beyond its buffer).
bool soft_gpu_run_compute(SoftGpuDevice* device, const SoftGpuComputePass& pass);

class SoftGpuLayer;

struct SoftGpuDrawable {
  SoftGpuTextureRef texture;
  uint64_t id;            // grows with every drawable handed out
  double presented_time;  // the refresh that showed it; 0 when it was never shown
};
using SoftGpuPresentedHandler = std::function<void(const SoftGpuDrawable*)>;

enum class SoftGpuStatus { kPending, kCompleted, kError };

class SoftGpuCommandBuffer {
 public:
  explicit SoftGpuCommandBuffer(SoftGpuDevice* device);
  ~SoftGpuCommandBuffer();  // an uncommitted buffer gives its drawables back unshown
  SoftGpuCommandBuffer(const SoftGpuCommandBuffer&) = delete;
  SoftGpuCommandBuffer& operator=(const SoftGpuCommandBuffer&) = delete;

  void encode_render_pass(const SoftGpuRenderPass& pass);
  // Compute passes run in the order they were encoded among the render passes.
  void encode_compute_pass(const SoftGpuComputePass& pass);
  // Handlers run after the passes, in the order added, on the committing thread.
  void add_completed_handler(std::function<void(SoftGpuCommandBuffer*)> handler);
  // Shows the drawable once the buffer has completed.
  void present_drawable(SoftGpuLayer* layer, SoftGpuDrawable* drawable);
  // Runs everything (once); the status tells how it ended.
  void commit();

  SoftGpuStatus status() const { return status_; }
  const char* error() const { return error_; }
  const std::vector<SoftGpuRenderPass>& passes() const { return passes_; }
  const std::vector<SoftGpuComputePass>& compute_passes() const { return computes_; }

 private:
  SoftGpuDevice* device_;
  std::vector<SoftGpuRenderPass> passes_;
  std::vector<SoftGpuComputePass> computes_;
  std::vector<int> order_;  // >= 0: render pass index; < 0: compute pass -(index + 1)
  std::vector<std::function<void(SoftGpuCommandBuffer*)>> handlers_;
  std::vector<std::pair<SoftGpuLayer*, SoftGpuDrawable*>> presents_;
  SoftGpuStatus status_ = SoftGpuStatus::kPending;
  const char* error_ = nullptr;
  bool committed_ = false;
};

class SoftGpuLayer {
 public:
  static constexpr int kMaxDrawables = 3;
  explicit SoftGpuLayer(SoftGpuDevice* device);
  SoftGpuLayer(const SoftGpuLayer&) = delete;
  SoftGpuLayer& operator=(const SoftGpuLayer&) = delete;

  // The size of drawables handed out from now on (each dimension at least 1).
  void set_drawable_size(int width, int height);
  void drawable_size(int* width, int* height);
  // A free drawable at the current size, or null when all are in use or the
  // texture cannot be made.
  SoftGpuDrawable* next_drawable();
  // Sets the handler that runs when the drawable is shown (or dropped).
  void set_presented_handler(SoftGpuDrawable* drawable, SoftGpuPresentedHandler handler);
  // Gives back a drawable that was taken but not presented.
  void release_unpresented(SoftGpuDrawable* drawable);
  // One display refresh at time t: the newest completed drawable becomes the
  // front picture; presented handlers run (on the calling thread).
  void scan_out(double time);
  // Calls reader(front texture) under the layer's lock when a front picture
  // exists and its generation differs from *generation (updated). False
  // otherwise.
  bool read_front(uint64_t* generation, const std::function<void(const SoftGpuTexture&)>& reader);
  // Drawables taken and not yet free again (tests).
  int drawables_in_use();

  // Called by command buffers.
  void drawable_scheduled(SoftGpuDrawable* drawable);
  void drawable_completed(SoftGpuDrawable* drawable);
  void drawable_abandoned(SoftGpuDrawable* drawable);

 private:
  enum class State : uint8_t { kFree, kTaken, kScheduled, kCompleted, kFront };
  struct Slot {
    SoftGpuDrawable drawable;
    State state;
    uint64_t completed_order;
    SoftGpuPresentedHandler handler;
  };
  Slot* slot_of(SoftGpuDrawable* drawable);

  SoftGpuDevice* device_;
  std::mutex mutex_;
  Slot slots_[kMaxDrawables];
  int width_ = 1;
  int height_ = 1;
  uint64_t next_id_ = 0;
  uint64_t completed_counter_ = 0;
  uint64_t front_generation_ = 0;
  int front_ = -1;
};
