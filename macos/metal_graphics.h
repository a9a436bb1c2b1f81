// The presenter's graphics passes: one presented picture (the emulated frame
// as 32-bit pixels, or an HD frame already in a texture) becomes the window's
// drawable through a chain of full-screen render passes: a plain upscaler
// (nearest, bilinear or sharp bilinear), the reconstructing upscaler, or the
// CRT television model (lines, beam, glow and halo, compose), optionally
// preceded by the HD grounded-finish pass. An unchanged picture (same pixels,
// settings and viewport) is served from a one-picture cache with one pass.
//
// Runs on the software GPU of platform/soft_gpu.h; the pass maths is in
// macos/graphics_passes.h. Called from the presenter's display thread only;
// the command buffers' completion handlers only clear an input slot's busy
// flag under the input lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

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

constexpr int kQel1GraphicsInputSlots = 3;
constexpr int kQel1HdPictureHeight = 896;  // a four-times HD picture

class Qel1MetalGraphics {
 public:
  // Binds the eight pipelines from the shader library (null: the built-in
  // "macos_graphics"). Null with the reason in *error (when given) when the
  // device is missing or a fragment function is not in the library.
  static Qel1MetalGraphics* initWithDevice(SoftGpuDevice* device, const Qel1ShaderLibrary* library,
                                           std::string* error);
  ~Qel1MetalGraphics();
  Qel1MetalGraphics(const Qel1MetalGraphics&) = delete;
  Qel1MetalGraphics& operator=(const Qel1MetalGraphics&) = delete;

  // A 2-D texture (each dimension at least 1): shared and shader-read when
  // shared, else private, shader-read and render target.
  SoftGpuTextureRef texture(int width, int height, SoftGpuPixelFormat format, bool shared);
  // Keeps *texture when it has the size, else replaces it with a new private
  // RGBA 16-bit float texture; false when creation fails.
  bool ensure(SoftGpuTextureRef* texture, int width, int height);

  // One render pass of pipeline index into target at the viewport.
  void pass(int index, const SoftGpuTextureRef& source, const SoftGpuTextureRef& target,
            const SoftGpuViewport& viewport, const Qel1PassParameters& parameters, SoftGpuCommandBuffer* buffer);
  // Writes the source's size into words 0 and 1, then a pass over the whole target.
  void pass(int index, const SoftGpuTextureRef& source, const SoftGpuTextureRef& target,
            Qel1PassParameters* parameters, SoftGpuCommandBuffer* buffer);

  // Uploads and draws 32-bit pixels (ARGB words, packed rows) into the target
  // at the viewport. False when nothing was drawn: missing argument, a size
  // below 1, all three input slots busy, or a texture that cannot be made.
  bool encodePixels(const uint32_t* pixels, int width, int height, const SoftGpuTextureRef& target,
                    const SoftGpuViewport& viewport, const Qel1GraphicsSettings& settings,
                    SoftGpuCommandBuffer* buffer);
  // Runs the upscaler or the CRT chain from a texture.
  bool encodeSource(const SoftGpuTextureRef& source, const SoftGpuTextureRef& target, const SoftGpuViewport& viewport,
                    const Qel1GraphicsSettings& settings, double origin_x, double origin_y,
                    SoftGpuCommandBuffer* buffer);
  // The same for a picture that is already a texture (no cache).
  bool encodeTexture(const SoftGpuTextureRef& source, const SoftGpuTextureRef& target,
                     const SoftGpuViewport& viewport, const Qel1GraphicsSettings& settings,
                     SoftGpuCommandBuffer* buffer);

  // For tests: the slots' busy flags and the cache's state.
  bool slotBusy(int slot);
  bool cacheValid() const { return cacheValid_; }
  const SoftGpuTextureRef& glowTexture(int i) const { return glow_[i]; }
  const SoftGpuTextureRef& haloTexture(int i) const { return halo_[i]; }

 private:
  Qel1MetalGraphics() = default;
  void drawCached(const SoftGpuTextureRef& target, const SoftGpuViewport& viewport, SoftGpuCommandBuffer* buffer);
  bool makeCachedOutput(const SoftGpuViewport& viewport);

  SoftGpuDevice* device_ = nullptr;
  SoftGpuPipeline pipelines_[kQel1PipelineCount] = {};
  SoftGpuTextureRef inputs_[kQel1GraphicsInputSlots];
  SoftGpuTextureRef finished_[kQel1GraphicsInputSlots];
  SoftGpuTextureRef lines_;
  SoftGpuTextureRef beam_;
  SoftGpuTextureRef glow_[2];
  SoftGpuTextureRef halo_[2];
  std::mutex inputLock_;
  bool busy_[kQel1GraphicsInputSlots] = {};
  SoftGpuTextureRef cachedOutput_;
  uint8_t* cachedPixels_ = nullptr;
  size_t cachedSize_ = 0;
  size_t cachedCapacity_ = 0;
  Qel1GraphicsSettings cachedSettings_ = {};
  SoftGpuViewport cachedViewport_ = {};
  int cachedWidth_ = 0;
  int cachedHeight_ = 0;
  bool cacheValid_ = false;
};
