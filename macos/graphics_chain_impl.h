// The chains of macos/graphics_chain.h. Included by the file of each GPU
// backend, which instantiates Qel1GraphicsChain for its own backend.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "macos/graphics_chain.h"

namespace qel1_chain {

// Turns one picture into passes on the template's GPU, either a single flat or reconstructing pass
// or the longer CRT sequence. encodePixels compares the picture with the cached one, claims an
// upload slot, uploads and runs encodeSource; encodeTexture enters with a ready texture and skips
// the comparison and the slot. When the CRT display or the reconstructing upscaler is chosen, both
// render into cachedOutput_ and drawCached copies it to the real target. The intermediate textures
// and the cached output belong to the chain and are reused between pictures, while busy_ is shared
// with the completion handlers and touched only under inputLock_.
inline SoftGpuViewport whole(double width, double height) { return SoftGpuViewport{0.0, 0.0, width, height, 0.0, 1.0}; }

// The depth range is left out of the comparison, so viewports that differ only there count as
// equal.
inline bool same_viewport(const SoftGpuViewport& a, const SoftGpuViewport& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// Kinds 1 and 2 share the grille family and 3 is the slot mask; any other value means no mask.
inline int mask_family(int mask_kind) {
  if (mask_kind == 1 || mask_kind == 2) return kQel1MaskFamilyGrille;
  if (mask_kind == 3) return kQel1MaskFamilySlot;
  return kQel1MaskFamilyNone;
}

}  // namespace qel1_chain

template <class Gpu>
Qel1GraphicsChain<Gpu>::~Qel1GraphicsChain() {
  // The buffer comes from realloc in encodePixels and is still null if no picture was ever cached,
  // which free accepts.
  free(cachedPixels_);
}

template <class Gpu>
typename Qel1GraphicsChain<Gpu>::TextureRef Qel1GraphicsChain<Gpu>::texture(int width, int height,
                                                                             SoftGpuPixelFormat format, bool shared) {
  // Sizes below 1 are raised to 1, so a viewport that truncates to 0 pixels still gets a texture.
  return gpu_.new_texture(format, std::max(width, 1), std::max(height, 1), shared);
}

template <class Gpu>
bool Qel1GraphicsChain<Gpu>::ensure(TextureRef* target, int width, int height) {
  const auto* t = target->get();
  // Only the size is compared. That suffices because the textures passed here are made by this
  // method alone, in one format.
  if (t != nullptr && t->width == width && t->height == height) return true;
  // The old handle is dropped before the new texture is made, and a failed creation leaves it
  // null, so the next call tries again.
  target->reset();
  *target = texture(width, height, SoftGpuPixelFormat::kRGBA16Float, false);
  return *target != nullptr;
}

template <class Gpu>
void Qel1GraphicsChain<Gpu>::pass(int index, const TextureRef& source, const TextureRef& target,
                                  const SoftGpuViewport& viewport, const Qel1PassParameters& parameters,
                                  CommandBuffer* buffer) {
  static const TextureRef kNone;
  // Compose alone reads three textures. It takes glow_[0] and halo_[0], so the blurs must leave
  // their final results at index 0.
  const bool compose = index == kQel1PipelineCompose;
  gpu_.encode(index, target, viewport, source, compose ? glow_[0] : kNone, compose ? halo_[0] : kNone, parameters,
              buffer);
}

template <class Gpu>
void Qel1GraphicsChain<Gpu>::pass(int index, const TextureRef& source, const TextureRef& target,
                                  Qel1PassParameters* parameters, CommandBuffer* buffer) {
  parameters->words[kPassSourceWidth] = static_cast<float>(source->width);
  parameters->words[kPassSourceHeight] = static_cast<float>(source->height);
  pass(index, source, target, qel1_chain::whole(target->width, target->height), *parameters, buffer);
}

template <class Gpu>
void Qel1GraphicsChain<Gpu>::drawCached(const TextureRef& target, const SoftGpuViewport& viewport,
                                        CommandBuffer* buffer) {
  // The words not set here stay zero, including kPassMode, which is the value encodeSource sends
  // for upscaler 0.
  Qel1PassParameters p{};
  p.words[kPassSourceWidth] = static_cast<float>(cachedOutput_->width);
  p.words[kPassSourceHeight] = static_cast<float>(cachedOutput_->height);
  p.words[kPassOutputWidth] = static_cast<float>(viewport.width);
  p.words[kPassOutputHeight] = static_cast<float>(viewport.height);
  pass(kQel1PipelineFlat, cachedOutput_, target, viewport, p, buffer);
}

template <class Gpu>
bool Qel1GraphicsChain<Gpu>::makeCachedOutput(const SoftGpuViewport& viewport) {
  const int w = static_cast<int>(viewport.width);
  const int h = static_cast<int>(viewport.height);
  const auto* t = cachedOutput_.get();
  // The comparison uses the same lower bound as texture(). A width of 0.5 truncates to 0 and
  // yields a 1-pixel texture; comparing with 0 would recreate it for every picture.
  if (t != nullptr && t->width == std::max(w, 1) && t->height == std::max(h, 1)) return true;
  cachedOutput_.reset();
  cachedOutput_ = texture(w, h, SoftGpuPixelFormat::kBGRA8Unorm, false);
  return cachedOutput_ != nullptr;
}

template <class Gpu>
bool Qel1GraphicsChain<Gpu>::slotBusy(int slot) {
  std::lock_guard<std::mutex> lock(inputLock_);
  // The range test comes before the array access, so a slot number outside the array gives false.
  return slot >= 0 && slot < kQel1GraphicsInputSlots && busy_[slot];
}

template <class Gpu>
bool Qel1GraphicsChain<Gpu>::encodePixels(const uint32_t* pixels, int width, int height, const TextureRef& target,
                                          const SoftGpuViewport& viewport, const Qel1GraphicsSettings& requested,
                                          CommandBuffer* buffer) {
  if (pixels == nullptr || target == nullptr || buffer == nullptr || width < 1 || height < 1) return false;
  Qel1GraphicsSettings settings = requested;
  // Clamping comes before the cache test, so two requests that clamp to the same settings can
  // share the cached picture.
  Qel1GraphicsClamp(&settings);
  const bool cacheable = settings.display == 1 || settings.upscaler == 2;
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;

  TextureRef chain_target = target;
  SoftGpuViewport chain_viewport = viewport;
  double origin_x = 0.0;
  double origin_y = 0.0;
  if (cacheable) {
    // The cheap tests come first and the full pixel comparison last. The size test must precede
    // it, because cachedPixels_ holds only cachedSize_ valid bytes. A hit returns before a slot is
    // claimed, so it works even while all slots are busy.
    if (cacheValid_ && width == cachedWidth_ && height == cachedHeight_ &&
        qel1_chain::same_viewport(viewport, cachedViewport_) &&
        memcmp(&settings, &cachedSettings_, sizeof(settings)) == 0 && bytes == cachedSize_ &&
        memcmp(pixels, cachedPixels_, bytes) == 0) {
      drawCached(target, viewport, buffer);
      return true;
    }
    // Cleared before cachedOutput_ is touched, so a failure in any later step cannot leave old
    // pixels matched with a new or half-made output.
    cacheValid_ = false;
    if (!makeCachedOutput(viewport)) return false;
    if (bytes > cachedCapacity_) {
      // The result goes to a separate pointer because a failed realloc leaves the old block
      // allocated, and cachedPixels_ must keep owning it.
      uint8_t* grown = static_cast<uint8_t*>(realloc(cachedPixels_, bytes));
      if (grown == nullptr) return false;
      cachedPixels_ = grown;
      cachedCapacity_ = bytes;
    }
    chain_target = cachedOutput_;
    // The chain now draws at 0,0 of the cached texture, and the origin carries the real position.
    // A viewport at x 240 gives a chain viewport at x 0 and an origin of 240.
    chain_viewport = qel1_chain::whole(viewport.width, viewport.height);
    origin_x = viewport.x;
    origin_y = viewport.y;
  }

  int slot = -1;
  {
    // Search and claim happen under one lock, as completion handlers clear these flags under it
    // too.
    std::lock_guard<std::mutex> lock(inputLock_);
    for (int i = 0; i < kQel1GraphicsInputSlots && slot < 0; ++i) {
      if (!busy_[i]) slot = i;
    }
    if (slot < 0) return false;  // three command buffers still read their uploads
    busy_[slot] = true;
  }
  TextureRef& input = inputs_[slot];
  if (input == nullptr || input->width != width || input->height != height) {
    input.reset();
    input = texture(width, height, SoftGpuPixelFormat::kBGRA8Unorm, true);
    if (input == nullptr) {
      // No handler is registered yet at this point, so the slot has to be given back by hand.
      std::lock_guard<std::mutex> lock(inputLock_);
      busy_[slot] = false;
      return false;
    }
  }
  Gpu::replace(input, pixels, static_cast<size_t>(width) * 4);
  // From here on only the buffer's completion frees the slot, even if a later step returns false.
  // The handler keeps a plain this pointer, so the chain must outlive its pending handlers.
  Gpu::on_completed(buffer, [this, slot]() {
    std::lock_guard<std::mutex> lock(inputLock_);
    busy_[slot] = false;
  });

  TextureRef source = input;
  // Only a picture exactly kQel1HdPictureHeight rows high gets the finish pass. Its result is kept
  // per slot, so pictures in flight do not overwrite each other's.
  if (height == kQel1HdPictureHeight && settings.hd_finish > 0) {
    TextureRef& finished = finished_[slot];
    if (finished == nullptr || finished->width != width || finished->height != kQel1HdPictureHeight) {
      finished.reset();
      finished = texture(width, kQel1HdPictureHeight, SoftGpuPixelFormat::kBGRA8Unorm, false);
      if (finished == nullptr) return false;
    }
    Qel1PassParameters p{};
    p.words[kPassSourceWidth] = p.words[kPassOutputWidth] = static_cast<float>(width);
    p.words[kPassSourceHeight] = p.words[kPassOutputHeight] = static_cast<float>(kQel1HdPictureHeight);
    p.words[kPassStrength] = static_cast<float>(settings.hd_finish) / 100.0f;
    pass(kQel1PipelineFinish, source, finished, qel1_chain::whole(width, kQel1HdPictureHeight), p, buffer);
    source = finished;
  }

  const bool ok = encodeSource(source, chain_target, chain_viewport, settings, origin_x, origin_y, buffer);
  // When the chain fails, cacheValid_ is still false, so the next call renders afresh.
  if (!cacheable || !ok) return ok;
  // The key is stored only after the passes were encoded. The caller's pixels are copied because
  // the next comparison needs them after this call has returned.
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

template <class Gpu>
bool Qel1GraphicsChain<Gpu>::encodeSource(const TextureRef& source, const TextureRef& target,
                                          const SoftGpuViewport& viewport, const Qel1GraphicsSettings& settings,
                                          double origin_x, double origin_y, CommandBuffer* buffer) {
  if (source == nullptr || target == nullptr || buffer == nullptr) return false;
  Qel1PassParameters p{};
  p.words[kPassSourceWidth] = static_cast<float>(source->width);
  p.words[kPassSourceHeight] = static_cast<float>(source->height);
  p.words[kPassOutputWidth] = static_cast<float>(viewport.width);
  p.words[kPassOutputHeight] = static_cast<float>(viewport.height);
  p.words[kPassMode] = static_cast<float>(settings.reconstruct_mode);
  // Settings are percentages and the shader words are fractions: a strength of 50 becomes 0.5.
  p.words[kPassStrength] = static_cast<float>(settings.strength) / 100.0f;
  p.words[kPassSoftness] = static_cast<float>(settings.softness) / 100.0f;
  p.words[kPassShading] = static_cast<float>(settings.shading) / 100.0f;
  p.words[kPassOriginX] = static_cast<float>(origin_x);
  p.words[kPassOriginY] = static_cast<float>(origin_y);

  Qel1CrtDerived d;
  const int w = static_cast<int>(viewport.width);
  const int h = static_cast<int>(viewport.height);
  if (settings.display == 1 && Qel1CrtDerive(&settings.crt, w, h, source->width, source->height, &d)) {
    // Glow is a quarter and halo a sixteenth of the output, never below 1 pixel. For 1920 by 1080
    // that gives 480 by 270 and 120 by 67; a width of 5 counts as 7 and gives a glow width of 1.
    const int glow_w = std::max(w, 7) / 4;
    const int glow_h = h > 7 ? h / 4 : 1;
    const int halo_w = std::max(w, 31) / 16;
    const int halo_h = h > 31 ? h / 16 : 1;
    // All six textures must exist before any CRT word is written or pass encoded, so the fallback
    // below starts with p unchanged.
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
      p.words[kPassMaskFamily] = static_cast<float>(qel1_chain::mask_family(d.mask_kind));
      p.words[kPassMaskPitch] = d.mask_pitch;
      p.words[kPassMaskAmount] = d.mask_amount;
      p.words[kPassMaskGain] = d.mask_gain;
      p.words[kPassBeamConstant] = d.beam_constant;

      // The blurs leave their direction in words 12 and 13.
      auto blur = [&](const TextureRef& from, const TextureRef& to, float dx, float dy) {
        // The words persist in p between calls, so both are set for each blur: 1,0 is the
        // horizontal step and 0,1 the vertical.
        p.words[kPassBlurX] = dx;
        p.words[kPassBlurY] = dy;
        pass(kQel1PipelineBlur, from, to, &p, buffer);
      };
      pass(kQel1PipelineLines, source, lines_, &p, buffer);
      pass(kQel1PipelineBeam, lines_, beam_, &p, buffer);
      pass(kQel1PipelineDown, beam_, glow_[0], &p, buffer);
      // The pair is used in turn, since a pass should not read the texture it writes. Horizontal
      // goes from 0 to 1 and vertical back to 0, where the halo's down pass and compose expect the
      // result.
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

  // The mode word has two meanings: the reconstructing pipeline takes reconstruct_mode, set above,
  // while the flat one takes the upscaler number. This is also reached when the CRT path could not
  // run.
  if (settings.upscaler != 2) p.words[kPassMode] = static_cast<float>(settings.upscaler);
  pass(settings.upscaler == 2 ? kQel1PipelineReconstruct : kQel1PipelineFlat, source, target, viewport, p, buffer);
  return true;
}

template <class Gpu>
bool Qel1GraphicsChain<Gpu>::encodeTexture(const TextureRef& source, const TextureRef& target,
                                           const SoftGpuViewport& viewport, const Qel1GraphicsSettings& requested,
                                           CommandBuffer* buffer) {
  if (source == nullptr || target == nullptr || buffer == nullptr) return false;
  Qel1GraphicsSettings settings = requested;
  Qel1GraphicsClamp(&settings);
  if (!(settings.display == 1 || settings.upscaler == 2)) {
    return encodeSource(source, target, viewport, settings, 0.0, 0.0, buffer);
  }
  // This path overwrites the shared cachedOutput_ without storing pixels to compare, so an earlier
  // encodePixels picture must no longer match.
  cacheValid_ = false;
  if (!makeCachedOutput(viewport)) return false;
  if (!encodeSource(source, cachedOutput_, qel1_chain::whole(viewport.width, viewport.height), settings, viewport.x,
                    viewport.y, buffer)) {
    return false;
  }
  drawCached(target, viewport, buffer);
  return true;
}
