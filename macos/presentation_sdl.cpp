// The SDL renderer's side of presentation: texture upkeep, logical size and
// the fullscreen letterbox.
#include <SDL.h>

#include "macos/presentation.h"

namespace {

void set_texture_sampling(SDL_Texture* texture, bool fullscreen, int scaling_mode) {
  // Geometry can be applied before the first picture has made a texture.
  if (texture == nullptr) return;
  SDL_SetTextureScaleMode(texture,
                          Qel1PresentationLinearFilter(fullscreen, scaling_mode) ? SDL_ScaleModeLinear
                                                                                 : SDL_ScaleModeNearest);
}

bool read_output_size(SDL_Renderer* renderer, int* w, int* h) {
  // An empty output counts as a failed read, so callers never fit into a zero size.
  return SDL_GetRendererOutputSize(renderer, w, h) == 0 && *w >= 1 && *h >= 1;
}

}  // namespace

void Qel1SdlApplyGeometry(Qel1SdlPresentation* sdl, int picture_width, bool fullscreen, int scaling_mode) {
  if (sdl == nullptr) return;
  // Cleared first, so that window mode or a failed read leaves "not read". The next full-screen
  // draw then sees a different size and applies the geometry again.
  sdl->output_width = 0;
  sdl->output_height = 0;
  set_texture_sampling(sdl->texture, fullscreen, scaling_mode);
  if (sdl->renderer == nullptr) return;
  if (fullscreen) {
    // Removes what window mode set up, so that the fitted rectangle is taken in output pixels.
    SDL_RenderSetLogicalSize(sdl->renderer, 0, 0);
    SDL_RenderSetIntegerScale(sdl->renderer, SDL_FALSE);
    SDL_RenderSetScale(sdl->renderer, 1.0f, 1.0f);
    SDL_RenderSetViewport(sdl->renderer, nullptr);
    int w = 0;
    int h = 0;
    if (read_output_size(sdl->renderer, &w, &h)) {
      sdl->output_width = w;
      sdl->output_height = h;
      return;
    }
  }
  // Also reached in full screen when the output size could not be read. In a 1280 x 960 window a
  // 256-pixel picture gets 299 x 224, drawn four times as large: 1196 x 896.
  SDL_RenderSetLogicalSize(sdl->renderer, Qel1PresentationWidth(picture_width), kQel1PictureHeight);
  SDL_RenderSetIntegerScale(sdl->renderer, SDL_TRUE);
}

bool Qel1SdlDrawPicture(Qel1SdlPresentation* sdl, const uint32_t* pixels, int picture_width, int scale,
                        bool fullscreen, int scaling_mode) {
  if (sdl == nullptr || sdl->renderer == nullptr || pixels == nullptr || picture_width < 1 || scale < 1) return false;

  Qel1Rect fit{};
  bool have_fit = false;
  if (fullscreen) {
    int w = 0;
    int h = 0;
    if (read_output_size(sdl->renderer, &w, &h)) {
      // Catches a resized output in full screen only. After a switch to a window, or a new picture
      // width there, the caller has to call Qel1SdlApplyGeometry itself.
      if (w != sdl->output_width || h != sdl->output_height) {
        Qel1SdlApplyGeometry(sdl, picture_width, fullscreen, scaling_mode);
      }
      have_fit = Qel1FitPresentationRect(picture_width, w, h, &fit);
    }
  }

  const int texture_w = picture_width * scale;
  const int texture_h = kQel1PictureHeight * scale;
  // The replacement is made before the old texture is destroyed, so a failure leaves the texture
  // and its recorded size matching.
  if (sdl->texture == nullptr || sdl->texture_width != texture_w || sdl->texture_height != texture_h) {
    SDL_Texture* texture = SDL_CreateTexture(sdl->renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                             texture_w, texture_h);
    if (texture == nullptr) return false;  // the old texture stays
    // Without blending the alpha bytes of the pixels have no effect on the result.
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
    // A new texture samples like the one it replaces.
    set_texture_sampling(texture, fullscreen, scaling_mode);
    if (sdl->texture != nullptr) SDL_DestroyTexture(sdl->texture);
    sdl->texture = texture;
    sdl->texture_width = texture_w;
    sdl->texture_height = texture_h;
  }

  // The pitch is in bytes, four per pixel: 2048 for a 256-pixel picture at scale 2.
  SDL_UpdateTexture(sdl->texture, nullptr, pixels, texture_w * 4);
  // The copy may not cover the bars, which would otherwise keep older content.
  SDL_RenderClear(sdl->renderer);
  if (have_fit) {
    const SDL_Rect rect = {fit.x, fit.y, fit.w, fit.h};
    SDL_RenderCopy(sdl->renderer, sdl->texture, nullptr, &rect);
  } else {
    // A null target means the whole logical picture in a window.
    SDL_RenderCopy(sdl->renderer, sdl->texture, nullptr, nullptr);
  }
  return true;
}

void Qel1SdlPresentationDestroy(Qel1SdlPresentation* sdl) {
  if (sdl == nullptr) return;
  if (sdl->texture != nullptr) SDL_DestroyTexture(sdl->texture);
  // Null and zero sizes make the next draw create a new texture, and a second call does nothing.
  sdl->texture = nullptr;
  sdl->texture_width = 0;
  sdl->texture_height = 0;
}

Qel1OutputPixelScope::Qel1OutputPixelScope(SDL_Renderer* renderer) : renderer_(renderer) {
  if (renderer_ == nullptr) return;
  // Both settings are read before the logical size is reset, since the destructor needs them.
  SDL_RenderGetLogicalSize(renderer_, &logical_width_, &logical_height_);
  integer_scale_ = SDL_RenderGetIntegerScale(renderer_) == SDL_TRUE;
  SDL_RenderSetLogicalSize(renderer_, 0, 0);
  SDL_RenderSetViewport(renderer_, nullptr);
}

Qel1OutputPixelScope::~Qel1OutputPixelScope() {
  // A logical size of zero means none was set, so there is nothing to put back.
  if (renderer_ == nullptr || logical_width_ <= 0 || logical_height_ <= 0) return;
  SDL_RenderSetLogicalSize(renderer_, logical_width_, logical_height_);
  SDL_RenderSetIntegerScale(renderer_, integer_scale_ ? SDL_TRUE : SDL_FALSE);
}
