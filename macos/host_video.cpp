#include "macos/host_video.h"

#include <SDL.h>

#include <cstdio>
#include <vector>

#include "host/hd_services.h"
#include "macos/display_authority.h"
#include "macos/env_flags.h"
#include "macos/frame_pacer.h"
#include "macos/frontend_state.h"
#include "macos/metal_presenter.h"
#include "macos/notice.h"
#include "macos/pacer_internal.h"
#include "macos/save_ram.h"
#include "platform/message_box.h"
#include "ppu/ppu.h"
#include "runtime/cpu_state.h"
#include "runtime/rtl.h"

void Qel1WindowSizeFor(int picture_width, int scale, int* width, int* height) {
  *width = Qel1PresentationWidth(picture_width) * scale;
  *height = kQel1PictureHeight * scale;
}

namespace {

Qel1PresentOverlay s_overlay = nullptr;

// What lies over the picture: the open dialog, then a notice.
void draw_overlays(SDL_Renderer* renderer) {
  if (s_overlay != nullptr) s_overlay(renderer);
  Qel1NoticeDraw(renderer);
}

// The same for the presenter on OpenGL, which lays one picture over the
// window: the open dialog's picture with the notice's banner over it.
struct OverlayPicture {
  const uint32_t* dialog = nullptr;  // the open dialog's picture, or null
  int dialog_width = 0;
  int dialog_height = 0;
  bool dialog_changed = false;
  uint64_t notice_sent = 0;  // the notice picture last sent (0: none)
  std::vector<uint32_t> composed;
};
OverlayPicture s_picture;

// src over dst, both ARGB with straight alpha: one picture that blended over
// the window gives what blending dst and then src gives.
uint32_t over(uint32_t src, uint32_t dst) {
  const uint32_t sa = src >> 24;
  if (sa == 0xFF) return src;
  if (sa == 0) return dst;
  const uint32_t dw = (dst >> 24) * (255 - sa);  // dst's weight, in 255ths of 255ths
  const uint32_t total = sa * 255 + dw;
  uint32_t out = ((total + 127) / 255) << 24;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t c = ((src >> shift & 0xFF) * sa * 255 + (dst >> shift & 0xFF) * dw + total / 2) / total;
    out |= c << shift;
  }
  return out;
}

// Hands the presenter on OpenGL the picture to lay over the window when the
// dialog's picture or the notice changed.
void send_overlay_picture() {
  if (!Qel1MacMetalPresenterTakesOverlayPicture()) return;
  OverlayPicture& o = s_picture;
  int width = o.dialog_width;
  int height = o.dialog_height;
  if (o.dialog == nullptr) {
    width = height = 0;
    if (g_frontend.sdl.renderer != nullptr) SDL_GetRendererOutputSize(g_frontend.sdl.renderer, &width, &height);
  }
  uint64_t generation = 0;
  const Qel1UiCanvas* notice = Qel1NoticePicture(width, height, &generation);
  if (!o.dialog_changed && generation == o.notice_sent) return;
  o.dialog_changed = false;
  o.notice_sent = generation;
  if (notice == nullptr) {
    Qel1MacMetalPresenterSetOverlayPicture(o.dialog, o.dialog_width, o.dialog_height);
  } else if (o.dialog == nullptr) {
    Qel1MacMetalPresenterSetOverlayPicture(notice->pixels.data(), width, height);
  } else {
    const size_t n = static_cast<size_t>(width) * height;
    o.composed.resize(n);
    for (size_t i = 0; i < n; ++i) o.composed[i] = over(notice->pixels[i], o.dialog[i]);
    Qel1MacMetalPresenterSetOverlayPicture(o.composed.data(), width, height);
  }
}

SDL_Renderer* create_renderer(SDL_Window* window) {
  if ((SDL_GetWindowFlags(window) & SDL_WINDOW_OPENGL) != 0) {
    // The window's OpenGL drawing belongs to the presenter's display thread:
    // the SDL renderer draws in software into the window's own surface (not
    // through a GL context of its own), and presents only when the presenter
    // is not on OpenGL.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    return SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
  }
  // Vsync only when asked to keep it: the pacer times the presents itself.
  const bool vsync = Qel1EnvFlagSet("QEL1_KEEP_RENDERER_VSYNC") && !Qel1EnvFlagSet("QEL1_DISABLE_VSYNC");
  Uint32 flags = SDL_RENDERER_ACCELERATED;
  if (vsync) flags |= SDL_RENDERER_PRESENTVSYNC;
  SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, flags);
  if (renderer == nullptr && vsync) {
    fprintf(stderr, "warning: accelerated vsync unavailable: %s\n", SDL_GetError());
    renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
  }
  if (renderer == nullptr) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
  return renderer;
}

}  // namespace

void Qel1ResizeWindowForScale() {
  int w = 0;
  int h = 0;
  Qel1WindowSizeFor(g_frontend.frame_width, g_frontend.graphics.window_scale, &w, &h);
  if (g_frontend.window != nullptr) SDL_SetWindowSize(g_frontend.window, w, h);
}

bool InitVideo() {
  Qel1FrontendState& f = g_frontend;
  int w = 0;
  int h = 0;
  Qel1WindowSizeFor(f.frame_width, f.graphics.window_scale, &w, &h);
  const Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  // An OpenGL window when the presenter will try OpenGL; a video driver
  // without OpenGL gets a plain window (the presenter then says why it draws
  // on the software GPU).
  f.window = nullptr;
  if (Qel1GlPresenterWanted()) {
    f.window = SDL_CreateWindow("QEL1Recomp", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                                flags | SDL_WINDOW_OPENGL);
  }
  if (f.window == nullptr) {
    f.window = SDL_CreateWindow("QEL1Recomp", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
  }
  if (f.window == nullptr) return false;
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");

  f.sdl.renderer = create_renderer(f.window);
  if (f.sdl.renderer == nullptr) return false;
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(f.sdl.renderer, &info) == 0) {
    g_host_pacing.renderer_vsync = (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0 ? 1 : 0;
  }
  if (qel1_fps_stats_enabled()) {
    fprintf(stderr, "[fps-renderer] name=%s accelerated=%d vsync=%d\n", info.name != nullptr ? info.name : "unknown",
            (info.flags & SDL_RENDERER_ACCELERATED) != 0 ? 1 : 0, g_host_pacing.renderer_vsync);
  }

  f.sdl.texture = SDL_CreateTexture(f.sdl.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                    f.frame_width, kQel1PictureHeight);
  if (f.sdl.texture == nullptr) return false;
  f.sdl.texture_width = f.frame_width;
  f.sdl.texture_height = kQel1PictureHeight;
  SDL_SetTextureBlendMode(f.sdl.texture, SDL_BLENDMODE_NONE);
  ApplyPresentationGeometry();
  SDL_SetRenderDrawColor(f.sdl.renderer, 0, 0, 0, 255);
  return true;
}

void ApplyPresentationGeometry() {
  Qel1FrontendState& f = g_frontend;
  if (g_host_pacing.metal_presenter_active) {
    Qel1MacMetalPresenterSetGeometry(Qel1PresentationWidth(f.frame_width), f.fullscreen);
    Qel1MacMetalPresenterSetScaling(f.fullscreen_scaling);
    Qel1MacMetalPresenterSetGraphics(&f.graphics);
  }
  Qel1SdlApplyGeometry(&f.sdl, f.frame_width, f.fullscreen != 0, f.fullscreen_scaling);
}

int PreparePresentation() {
  Qel1FrontendState& f = g_frontend;
  const int w = f.frame_width;
  const int presentation_width = Qel1PresentationWidth(w);
  const bool presenter = g_host_pacing.metal_presenter_active != 0;

  // The scroll values only matter to the presenter's scan-out log.
  Qel1MacPresentationFrameInfo info;
  const bool scrolls = presenter && g_ppu != nullptr;
  Qel1FillPresentationFrameInfo(&info, g_host_pacing.host_frame_counter, g_ram,
                                scrolls ? g_ppu->regs.hofs : nullptr, scrolls ? g_ppu->regs.vofs : nullptr);

  if (presenter && f.color_filter.kind == 0 &&
      Qel1MacMetalPresenterQueueHdFrame(g_frame_pixels, w, kQel1PictureHeight, presentation_width, &info)) {
    return 1;
  }

  int scale = 1;
  const uint32_t* picture = Qel1HdPresent(g_frame_pixels, w, kQel1PictureHeight, &scale);
  if (scale < 1 || scale > kQel1HdPictureScale) {
    picture = g_frame_pixels;
    scale = 1;
  }
  const size_t pixel_count = static_cast<size_t>(w) * scale * kQel1PictureHeight * scale;
  if (const uint32_t* filtered = Qel1DesktopColorFilterApply(&f.color_filter, picture, g_display_pixels, pixel_count)) {
    picture = filtered;
  }

  if (presenter) {
    Qel1MacMetalPresenterQueueFrame(picture, w * scale, kQel1PictureHeight * scale, presentation_width * scale, &info);
    return 2;
  }
  return Qel1SdlDrawPicture(&f.sdl, picture, w, scale, f.fullscreen != 0, f.fullscreen_scaling) ? 3 : 0;
}

void PresentRenderer() {
  SDL_Renderer* renderer = g_frontend.sdl.renderer;
  if (renderer == nullptr) return;
  if (g_host_pacing.metal_presenter_active) {
    send_overlay_picture();
    Qel1MacMetalPresenterComposite(renderer);
  } else {
    draw_overlays(renderer);
    SDL_RenderPresent(renderer);
  }
}

void Qel1SetPresentOverlay(Qel1PresentOverlay overlay) {
  s_overlay = overlay;
  Qel1MacMetalPresenterSetOverlay(draw_overlays);
}

void Qel1SetPresentOverlayPicture(const uint32_t* pixels, int width, int height) {
  const bool none = pixels == nullptr || width < 1 || height < 1;
  s_picture.dialog = none ? nullptr : pixels;
  s_picture.dialog_width = none ? 0 : width;
  s_picture.dialog_height = none ? 0 : height;
  s_picture.dialog_changed = true;
  send_overlay_picture();
}

void Present() {
  PreparePresentation();
  PresentRenderer();
}

void ShowError(const char* title, const char* text) {
  // A signal while the box is up ends the program at once: nothing the game
  // saved may be waiting then.
  if (!g_frontend.game_stopped) Qel1SaveRamFlush();
  platform_show_error(title, text, g_frontend.window);
}
