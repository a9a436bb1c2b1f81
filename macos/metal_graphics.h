// The presenter's graphics passes on the software GPU of platform/soft_gpu.h
// (the chains themselves are in macos/graphics_chain.h; the pass maths in
// macos/graphics_passes.h). This is the fallback when no OpenGL context can be
// had, and the reference the OpenGL passes are measured against.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "macos/graphics_chain.h"
#include "macos/graphics_passes.h"
#include "platform/soft_gpu.h"

// The software GPU as the chains' backend: its pipelines bound from a shader
// library, its textures and command buffers.
struct Qel1SoftGpuPasses {
  using TextureRef = SoftGpuTextureRef;
  using CommandBuffer = SoftGpuCommandBuffer;

  SoftGpuDevice* device = nullptr;
  SoftGpuPipeline pipelines[kQel1PipelineCount] = {};

  TextureRef new_texture(SoftGpuPixelFormat format, int width, int height, bool shared) {
    return soft_gpu_new_texture(device, format, width, height, shared, !shared);
  }
  static bool replace(const TextureRef& texture, const uint32_t* pixels, size_t row_pitch) {
    return soft_gpu_texture_replace(texture.get(), pixels, row_pitch);
  }
  void encode(int index, const TextureRef& target, const SoftGpuViewport& viewport, const TextureRef& t0,
              const TextureRef& t1, const TextureRef& t2, const Qel1PassParameters& parameters,
              CommandBuffer* buffer);
  static void on_completed(CommandBuffer* buffer, std::function<void()> handler) {
    buffer->add_completed_handler([handler = std::move(handler)](SoftGpuCommandBuffer*) { handler(); });
  }
};

class Qel1MetalGraphics : public Qel1GraphicsChain<Qel1SoftGpuPasses> {
 public:
  // Binds the eight pipelines from the shader library (null: the built-in
  // "macos_graphics"). Null with the reason in *error (when given) when the
  // device is missing or a fragment function is not in the library.
  static Qel1MetalGraphics* initWithDevice(SoftGpuDevice* device, const Qel1ShaderLibrary* library,
                                           std::string* error);

 private:
  Qel1MetalGraphics() = default;
};
