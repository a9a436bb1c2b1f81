/*
 * Binds one software GPU pipeline per table entry and turns each pass of the chain into a render
 * pass on a command buffer. initWithDevice looks up the fragment functions by name and returns an
 * object only when all of them were found. From then on encode picks a pipeline by its index
 * alone.
 */
#include "macos/metal_graphics.h"

#include <cstring>
#include <new>

#include "macos/graphics_chain_impl.h"

// Entry i becomes pipelines[i], the index that encode takes, so reordering entries changes which
// shader a pass runs.
const Qel1PipelineSpec kQel1PipelineSpecs[kQel1PipelineCount] = {
    {"qel1_flat", SoftGpuPixelFormat::kBGRA8Unorm},    {"qel1_reconstruct", SoftGpuPixelFormat::kBGRA8Unorm},
    {"qel1_lines", SoftGpuPixelFormat::kRGBA16Float},  {"qel1_beam", SoftGpuPixelFormat::kRGBA16Float},
    {"qel1_down", SoftGpuPixelFormat::kRGBA16Float},   {"qel1_blur", SoftGpuPixelFormat::kRGBA16Float},
    {"qel1_compose", SoftGpuPixelFormat::kBGRA8Unorm}, {"qel1_finish", SoftGpuPixelFormat::kBGRA8Unorm},
};

// Generates the chain's members for this backend here, which is why this file includes
// graphics_chain_impl.h.
template class Qel1GraphicsChain<Qel1SoftGpuPasses>;

void Qel1SoftGpuPasses::encode(int index, const TextureRef& target, const SoftGpuViewport& viewport,
                               const TextureRef& t0, const TextureRef& t1, const TextureRef& t2,
                               const Qel1PassParameters& parameters, CommandBuffer* buffer) {
  SoftGpuRenderPass p{};
  p.pipeline = &pipelines[index];
  p.target = target;
  p.viewport = viewport;
  p.textures[0] = t0;
  p.textures[1] = t1;
  p.textures[2] = t2;
  memcpy(p.params, parameters.words, sizeof(parameters.words));
  p.param_words = kPassWordCount;
  buffer->encode_render_pass(p);
}

Qel1MetalGraphics* Qel1MetalGraphics::initWithDevice(SoftGpuDevice* device, const Qel1ShaderLibrary* library,
                                                     std::string* error) {
  auto fail = [error](const std::string& why) -> Qel1MetalGraphics* {
    if (error != nullptr) *error = why;
    return nullptr;
  };
  if (device == nullptr) return fail("no device");
  if (library == nullptr) library = Qel1GraphicsShaderLibrary();
  Qel1MetalGraphics* graphics = new (std::nothrow) Qel1MetalGraphics();
  if (graphics == nullptr) return fail("out of memory");
  graphics->gpu_.device = device;
  for (int i = 0; i < kQel1PipelineCount; ++i) {
    SoftGpuRowShader shader = Qel1ShaderLibraryFind(library, kQel1PipelineSpecs[i].function);
    if (shader == nullptr) {
      delete graphics;
      // The name comes from the static table, so it is still valid after the delete.
      return fail(std::string("missing fragment function ") + kQel1PipelineSpecs[i].function);
    }
    graphics->gpu_.pipelines[i] =
        SoftGpuPipeline{kQel1PipelineSpecs[i].function, shader, kQel1PipelineSpecs[i].format};
  }
  return graphics;
}
