// The presenter's graphics chains, written once for every GPU they run on:
// one presented picture (the emulated frame as 32-bit pixels, or an HD frame
// already in a texture) becomes the window's drawable through a chain of
// full-screen render passes: a plain upscaler (nearest, bilinear or sharp
// bilinear), the reconstructing upscaler, or the CRT television model (lines,
// beam, glow and halo, compose), optionally preceded by the HD grounded-finish
// pass. An unchanged picture (same pixels, settings and viewport) is served
// from a one-picture cache with one pass. Three upload slots let up to three
// command buffers be in flight: an upload texture is never rewritten while a
// buffer that reads it is pending.
//
// The GPU is a template parameter with this shape (see Qel1SoftGpuPasses in
// macos/metal_graphics.h and Qel1GlPasses in macos/gl_graphics.h):
//   TextureRef      shared handle of a 2-D texture with width and height
//   CommandBuffer   what passes are recorded into; completion handlers run
//                   once the GPU is done with it
//   TextureRef new_texture(SoftGpuPixelFormat, int w, int h, bool shared)
//                   shared: the processor uploads into it; else a render target
//   static bool replace(const TextureRef&, const uint32_t* pixels, size_t pitch)
//   void encode(int pipeline, const TextureRef& target, const SoftGpuViewport&,
//               const TextureRef& t0, const TextureRef& t1, const TextureRef& t2,
//               const Qel1PassParameters&, CommandBuffer*)
//   static void on_completed(CommandBuffer*, std::function<void()>)
//
// Called from the presenter's display thread only; the completion handlers
// only clear an input slot's busy flag under the input lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

#include "macos/graphics_passes.h"
#include "macos/graphics_settings.h"
#include "platform/soft_gpu.h"

// Pipeline indexes and their names ("qel1_" + name is the fragment function).
enum Qel1GraphicsPipeline : int {
  kQel1PipelineFlat = 0,
  kQel1PipelineReconstruct = 1,
  kQel1PipelineLines = 2,
  kQel1PipelineBeam = 3,
  kQel1PipelineDown = 4,
  kQel1PipelineBlur = 5,
  kQel1PipelineCompose = 6,
  kQel1PipelineFinish = 7,
  kQel1PipelineCount = 8,
};

struct Qel1PipelineSpec {
  const char* function;
  SoftGpuPixelFormat format;  // colour attachment 0
};
// The eight pipelines' fragment functions and attachment formats, by index.
extern const Qel1PipelineSpec kQel1PipelineSpecs[kQel1PipelineCount];

constexpr int kQel1GraphicsInputSlots = 3;
constexpr int kQel1HdPictureHeight = 896;  // a four-times HD picture

template <class Gpu>
class Qel1GraphicsChain {
 public:
  using TextureRef = typename Gpu::TextureRef;
  using CommandBuffer = typename Gpu::CommandBuffer;

  ~Qel1GraphicsChain();
  Qel1GraphicsChain(const Qel1GraphicsChain&) = delete;
  Qel1GraphicsChain& operator=(const Qel1GraphicsChain&) = delete;

  // A 2-D texture (each dimension at least 1): shared and shader-read when
  // shared, else private, shader-read and render target.
  TextureRef texture(int width, int height, SoftGpuPixelFormat format, bool shared);
  // Keeps *texture when it has the size, else replaces it with a new private
  // RGBA 16-bit float texture; false when creation fails.
  bool ensure(TextureRef* texture, int width, int height);

  // One render pass of pipeline index into target at the viewport.
  void pass(int index, const TextureRef& source, const TextureRef& target, const SoftGpuViewport& viewport,
            const Qel1PassParameters& parameters, CommandBuffer* buffer);
  // Writes the source's size into words 0 and 1, then a pass over the whole target.
  void pass(int index, const TextureRef& source, const TextureRef& target, Qel1PassParameters* parameters,
            CommandBuffer* buffer);

  // Uploads and draws 32-bit pixels (ARGB words, packed rows) into the target
  // at the viewport. False when nothing was drawn: missing argument, a size
  // below 1, all three input slots busy, or a texture that cannot be made.
  bool encodePixels(const uint32_t* pixels, int width, int height, const TextureRef& target,
                    const SoftGpuViewport& viewport, const Qel1GraphicsSettings& settings, CommandBuffer* buffer);
  // Runs the upscaler or the CRT chain from a texture.
  bool encodeSource(const TextureRef& source, const TextureRef& target, const SoftGpuViewport& viewport,
                    const Qel1GraphicsSettings& settings, double origin_x, double origin_y, CommandBuffer* buffer);
  // The same for a picture that is already a texture (no cache).
  bool encodeTexture(const TextureRef& source, const TextureRef& target, const SoftGpuViewport& viewport,
                     const Qel1GraphicsSettings& settings, CommandBuffer* buffer);

  // For tests: the slots' busy flags and the cache's state.
  bool slotBusy(int slot);
  bool cacheValid() const { return cacheValid_; }
  const TextureRef& glowTexture(int i) const { return glow_[i]; }
  const TextureRef& haloTexture(int i) const { return halo_[i]; }

 protected:
  Qel1GraphicsChain() = default;
  Gpu gpu_;

 private:
  void drawCached(const TextureRef& target, const SoftGpuViewport& viewport, CommandBuffer* buffer);
  bool makeCachedOutput(const SoftGpuViewport& viewport);

  TextureRef inputs_[kQel1GraphicsInputSlots];
  TextureRef finished_[kQel1GraphicsInputSlots];
  TextureRef lines_;
  TextureRef beam_;
  TextureRef glow_[2];
  TextureRef halo_[2];
  std::mutex inputLock_;
  bool busy_[kQel1GraphicsInputSlots] = {};
  TextureRef cachedOutput_;
  uint8_t* cachedPixels_ = nullptr;
  size_t cachedSize_ = 0;
  size_t cachedCapacity_ = 0;
  Qel1GraphicsSettings cachedSettings_ = {};
  SoftGpuViewport cachedViewport_ = {};
  int cachedWidth_ = 0;
  int cachedHeight_ = 0;
  bool cacheValid_ = false;
};
