#include "macos/metal_graphics.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

struct PipelineSpec {
  const char* function;
  SoftGpuPixelFormat format;
};

const PipelineSpec kPipelineSpecs[kQel1PipelineCount] = {
    {"qel1_flat", SoftGpuPixelFormat::kBGRA8Unorm},    {"qel1_reconstruct", SoftGpuPixelFormat::kBGRA8Unorm},
    {"qel1_lines", SoftGpuPixelFormat::kRGBA16Float},  {"qel1_beam", SoftGpuPixelFormat::kRGBA16Float},
    {"qel1_down", SoftGpuPixelFormat::kRGBA16Float},   {"qel1_blur", SoftGpuPixelFormat::kRGBA16Float},
    {"qel1_compose", SoftGpuPixelFormat::kBGRA8Unorm}, {"qel1_finish", SoftGpuPixelFormat::kBGRA8Unorm},
};

SoftGpuViewport whole(double width, double height) { return SoftGpuViewport{0.0, 0.0, width, height, 0.0, 1.0}; }

bool same_viewport(const SoftGpuViewport& a, const SoftGpuViewport& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

int mask_family(int mask_kind) {
  if (mask_kind == 1 || mask_kind == 2) return kQel1MaskFamilyGrille;
  if (mask_kind == 3) return kQel1MaskFamilySlot;
  return kQel1MaskFamilyNone;
}

}  // namespace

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
  graphics->device_ = device;
  for (int i = 0; i < kQel1PipelineCount; ++i) {
    SoftGpuRowShader shader = Qel1ShaderLibraryFind(library, kPipelineSpecs[i].function);
    if (shader == nullptr) {
      delete graphics;
      return fail(std::string("missing fragment function ") + kPipelineSpecs[i].function);
    }
    graphics->pipelines_[i] = SoftGpuPipeline{kPipelineSpecs[i].function, shader, kPipelineSpecs[i].format};
  }
  return graphics;
}

Qel1MetalGraphics::~Qel1MetalGraphics() { free(cachedPixels_); }

SoftGpuTextureRef Qel1MetalGraphics::texture(int width, int height, SoftGpuPixelFormat format, bool shared) {
  return soft_gpu_new_texture(device_, format, std::max(width, 1), std::max(height, 1), shared, !shared);
}

bool Qel1MetalGraphics::ensure(SoftGpuTextureRef* target, int width, int height) {
  SoftGpuTexture* t = target->get();
  if (t != nullptr && t->width == width && t->height == height) return true;
  target->reset();
  *target = texture(width, height, SoftGpuPixelFormat::kRGBA16Float, false);
  return *target != nullptr;
}

void Qel1MetalGraphics::pass(int index, const SoftGpuTextureRef& source, const SoftGpuTextureRef& target,
                             const SoftGpuViewport& viewport, const Qel1PassParameters& parameters,
                             SoftGpuCommandBuffer* buffer) {
  SoftGpuRenderPass p{};
  p.pipeline = &pipelines_[index];
  p.target = target;
  p.viewport = viewport;
  p.textures[0] = source;
  if (index == kQel1PipelineCompose) {
    p.textures[1] = glow_[0];
    p.textures[2] = halo_[0];
  }
  memcpy(p.params, parameters.words, sizeof(parameters.words));
  p.param_words = kPassWordCount;
  buffer->encode_render_pass(p);
}

void Qel1MetalGraphics::pass(int index, const SoftGpuTextureRef& source, const SoftGpuTextureRef& target,
                             Qel1PassParameters* parameters, SoftGpuCommandBuffer* buffer) {
  parameters->words[kPassSourceWidth] = static_cast<float>(source->width);
  parameters->words[kPassSourceHeight] = static_cast<float>(source->height);
  pass(index, source, target, whole(target->width, target->height), *parameters, buffer);
}

void Qel1MetalGraphics::drawCached(const SoftGpuTextureRef& target, const SoftGpuViewport& viewport,
                                   SoftGpuCommandBuffer* buffer) {
  Qel1PassParameters p{};
  p.words[kPassSourceWidth] = static_cast<float>(cachedOutput_->width);
  p.words[kPassSourceHeight] = static_cast<float>(cachedOutput_->height);
  p.words[kPassOutputWidth] = static_cast<float>(viewport.width);
  p.words[kPassOutputHeight] = static_cast<float>(viewport.height);
  pass(kQel1PipelineFlat, cachedOutput_, target, viewport, p, buffer);
}

bool Qel1MetalGraphics::makeCachedOutput(const SoftGpuViewport& viewport) {
  const int w = static_cast<int>(viewport.width);
  const int h = static_cast<int>(viewport.height);
  SoftGpuTexture* t = cachedOutput_.get();
  if (t != nullptr && t->width == std::max(w, 1) && t->height == std::max(h, 1)) return true;
  cachedOutput_.reset();
  cachedOutput_ = texture(w, h, SoftGpuPixelFormat::kBGRA8Unorm, false);
  return cachedOutput_ != nullptr;
}

bool Qel1MetalGraphics::slotBusy(int slot) {
  std::lock_guard<std::mutex> lock(inputLock_);
  return slot >= 0 && slot < kQel1GraphicsInputSlots && busy_[slot];
}

bool Qel1MetalGraphics::encodePixels(const uint32_t* pixels, int width, int height, const SoftGpuTextureRef& target,
                                     const SoftGpuViewport& viewport, const Qel1GraphicsSettings& requested,
                                     SoftGpuCommandBuffer* buffer) {
  if (pixels == nullptr || target == nullptr || buffer == nullptr || width < 1 || height < 1) return false;
  Qel1GraphicsSettings settings = requested;
  Qel1GraphicsClamp(&settings);
  const bool cacheable = settings.display == 1 || settings.upscaler == 2;
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;

  SoftGpuTextureRef chain_target = target;
  SoftGpuViewport chain_viewport = viewport;
  double origin_x = 0.0;
  double origin_y = 0.0;
  if (cacheable) {
    if (cacheValid_ && width == cachedWidth_ && height == cachedHeight_ && same_viewport(viewport, cachedViewport_) &&
        memcmp(&settings, &cachedSettings_, sizeof(settings)) == 0 && bytes == cachedSize_ &&
        memcmp(pixels, cachedPixels_, bytes) == 0) {
      drawCached(target, viewport, buffer);
      return true;
    }
    cacheValid_ = false;
    if (!makeCachedOutput(viewport)) return false;
    if (bytes > cachedCapacity_) {
      uint8_t* grown = static_cast<uint8_t*>(realloc(cachedPixels_, bytes));
      if (grown == nullptr) return false;
      cachedPixels_ = grown;
      cachedCapacity_ = bytes;
    }
    chain_target = cachedOutput_;
    chain_viewport = whole(viewport.width, viewport.height);
    origin_x = viewport.x;
    origin_y = viewport.y;
  }

  int slot = -1;
  {
    std::lock_guard<std::mutex> lock(inputLock_);
    for (int i = 0; i < kQel1GraphicsInputSlots && slot < 0; ++i) {
      if (!busy_[i]) slot = i;
    }
    if (slot < 0) return false;  // three command buffers still read their uploads
    busy_[slot] = true;
  }
  SoftGpuTextureRef& input = inputs_[slot];
  if (input == nullptr || input->width != width || input->height != height) {
    input.reset();
    input = texture(width, height, SoftGpuPixelFormat::kBGRA8Unorm, true);
    if (input == nullptr) {
      std::lock_guard<std::mutex> lock(inputLock_);
      busy_[slot] = false;
      return false;
    }
  }
  soft_gpu_texture_replace(input.get(), pixels, static_cast<size_t>(width) * 4);
  buffer->add_completed_handler([this, slot](SoftGpuCommandBuffer*) {
    std::lock_guard<std::mutex> lock(inputLock_);
    busy_[slot] = false;
  });

  SoftGpuTextureRef source = input;
  if (height == kQel1HdPictureHeight && settings.hd_finish > 0) {
    SoftGpuTextureRef& finished = finished_[slot];
    if (finished == nullptr || finished->width != width || finished->height != kQel1HdPictureHeight) {
      finished.reset();
      finished = texture(width, kQel1HdPictureHeight, SoftGpuPixelFormat::kBGRA8Unorm, false);
      if (finished == nullptr) return false;
    }
    Qel1PassParameters p{};
    p.words[kPassSourceWidth] = p.words[kPassOutputWidth] = static_cast<float>(width);
    p.words[kPassSourceHeight] = p.words[kPassOutputHeight] = static_cast<float>(kQel1HdPictureHeight);
    p.words[kPassStrength] = static_cast<float>(settings.hd_finish) / 100.0f;
    pass(kQel1PipelineFinish, source, finished, whole(width, kQel1HdPictureHeight), p, buffer);
    source = finished;
  }

  const bool ok = encodeSource(source, chain_target, chain_viewport, settings, origin_x, origin_y, buffer);
  if (!cacheable || !ok) return ok;
  memcpy(cachedPixels_, pixels, bytes);
  cachedSize_ = bytes;
  cachedSettings_ = settings;
  cachedViewport_ = viewport;
  cachedWidth_ = width;
  cachedHeight_ = height;
  cacheValid_ = true;
  drawCached(target, viewport, buffer);
  return true;
}

bool Qel1MetalGraphics::encodeSource(const SoftGpuTextureRef& source, const SoftGpuTextureRef& target,
                                     const SoftGpuViewport& viewport, const Qel1GraphicsSettings& settings,
                                     double origin_x, double origin_y, SoftGpuCommandBuffer* buffer) {
  if (source == nullptr || target == nullptr || buffer == nullptr) return false;
  Qel1PassParameters p{};
  p.words[kPassSourceWidth] = static_cast<float>(source->width);
  p.words[kPassSourceHeight] = static_cast<float>(source->height);
  p.words[kPassOutputWidth] = static_cast<float>(viewport.width);
  p.words[kPassOutputHeight] = static_cast<float>(viewport.height);
  p.words[kPassMode] = static_cast<float>(settings.reconstruct_mode);
  p.words[kPassStrength] = static_cast<float>(settings.strength) / 100.0f;
  p.words[kPassSoftness] = static_cast<float>(settings.softness) / 100.0f;
  p.words[kPassShading] = static_cast<float>(settings.shading) / 100.0f;
  p.words[kPassOriginX] = static_cast<float>(origin_x);
  p.words[kPassOriginY] = static_cast<float>(origin_y);

  Qel1CrtDerived d;
  const int w = static_cast<int>(viewport.width);
  const int h = static_cast<int>(viewport.height);
  if (settings.display == 1 && Qel1CrtDerive(&settings.crt, w, h, source->width, source->height, &d)) {
    const int glow_w = std::max(w, 7) / 4;
    const int glow_h = h > 7 ? h / 4 : 1;
    const int halo_w = std::max(w, 31) / 16;
    const int halo_h = h > 31 ? h / 16 : 1;
    if (ensure(&lines_, w, source->height) && ensure(&beam_, w, h) && ensure(&glow_[0], glow_w, glow_h) &&
        ensure(&glow_[1], glow_w, glow_h) && ensure(&halo_[0], halo_w, halo_h) && ensure(&halo_[1], halo_w, halo_h)) {
      p.words[kPassBeamSharpness] = d.beam_sharpness;
      p.words[kPassBeamMinWidth] = d.beam_min_width;
      p.words[kPassBeamMaxWidth] = d.beam_max_width;
      p.words[kPassScanlineVisibility] = d.scanline_visibility;
      p.words[kPassGlow] = d.glow;
      p.words[kPassHalation] = d.halation;
      p.words[kPassCurvatureX] = d.curvature_x;
      p.words[kPassCurvatureY] = d.curvature_y;
      p.words[kPassCornerX] = d.corner_x;
      p.words[kPassCornerY] = d.corner_y;
      p.words[kPassMaskFamily] = static_cast<float>(mask_family(d.mask_kind));
      p.words[kPassMaskPitch] = d.mask_pitch;
      p.words[kPassMaskAmount] = d.mask_amount;
      p.words[kPassMaskGain] = d.mask_gain;
      p.words[kPassBeamConstant] = d.beam_constant;

      // The blurs leave their direction in words 12 and 13.
      auto blur = [&](const SoftGpuTextureRef& from, const SoftGpuTextureRef& to, float dx, float dy) {
        p.words[kPassBlurX] = dx;
        p.words[kPassBlurY] = dy;
        pass(kQel1PipelineBlur, from, to, &p, buffer);
      };
      pass(kQel1PipelineLines, source, lines_, &p, buffer);
      pass(kQel1PipelineBeam, lines_, beam_, &p, buffer);
      pass(kQel1PipelineDown, beam_, glow_[0], &p, buffer);
      blur(glow_[0], glow_[1], 1.0f, 0.0f);
      blur(glow_[1], glow_[0], 0.0f, 1.0f);
      pass(kQel1PipelineDown, glow_[0], halo_[0], &p, buffer);
      blur(halo_[0], halo_[1], 1.0f, 0.0f);
      blur(halo_[1], halo_[0], 0.0f, 1.0f);
      // Words 0 and 1 still hold the halo size from the last blur; compose
      // samples its textures by their own sizes.
      pass(kQel1PipelineCompose, beam_, target, viewport, p, buffer);
      return true;
    }
    fprintf(stderr, "[graphics] CRT target allocation failed; using flat frame\n");
  }

  if (settings.upscaler != 2) p.words[kPassMode] = static_cast<float>(settings.upscaler);
  pass(settings.upscaler == 2 ? kQel1PipelineReconstruct : kQel1PipelineFlat, source, target, viewport, p, buffer);
  return true;
}

bool Qel1MetalGraphics::encodeTexture(const SoftGpuTextureRef& source, const SoftGpuTextureRef& target,
                                      const SoftGpuViewport& viewport, const Qel1GraphicsSettings& requested,
                                      SoftGpuCommandBuffer* buffer) {
  if (source == nullptr || target == nullptr || buffer == nullptr) return false;
  Qel1GraphicsSettings settings = requested;
  Qel1GraphicsClamp(&settings);
  if (!(settings.display == 1 || settings.upscaler == 2)) {
    return encodeSource(source, target, viewport, settings, 0.0, 0.0, buffer);
  }
  cacheValid_ = false;
  if (!makeCachedOutput(viewport)) return false;
  if (!encodeSource(source, cachedOutput_, whole(viewport.width, viewport.height), settings, viewport.x, viewport.y,
                    buffer)) {
    return false;
  }
  drawCached(target, viewport, buffer);
  return true;
}
