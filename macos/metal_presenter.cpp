#include "macos/metal_presenter.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "macos/display_ticks.h"
#include "macos/env_flags.h"
#include "macos/metal_graphics.h"
#include "macos/pacer_internal.h"
#include "platform/display_link.h"

// ---------------------------------------------------------------------------
// Refresh observer

void Qel1RefreshReset(Qel1Refresh* refresh) {
  if (refresh != nullptr) *refresh = Qel1Refresh{0, 0, 0, 0.0};
}

void Qel1RefreshObserve(Qel1Refresh* refresh, double interval) {
  if (refresh == nullptr) return;
  if (!(interval > 0) || !std::isfinite(interval) || interval > 0.1) {
    Qel1RefreshReset(refresh);
    return;
  }
  int k = 0;
  for (int c = 1; c <= 4 && k == 0; ++c) {
    if (std::fabs(1.0 / (interval * c * 60.0) - 1.0) <= 0.02) k = c;
  }
  if (k == refresh->candidate) {
    const bool commit = refresh->observations >= 7;
    ++refresh->observations;
    if (commit) {
      if (k != refresh->divisor) refresh->next_frame_time = 0.0;
      refresh->divisor = k;
      refresh->observations = 8;
    }
  } else {
    refresh->candidate = k;
    refresh->observations = 1;
  }
}

bool Qel1RefreshAdvance(Qel1Refresh* refresh, uint32_t shown_count, double now) {
  if (refresh == nullptr) return true;
  if (refresh->divisor > 0) return shown_count >= static_cast<uint32_t>(refresh->divisor);
  constexpr double kFrame = 1.0 / 60.0;
  if (refresh->next_frame_time == 0.0 || std::fabs(refresh->next_frame_time - now) > 0.1) {
    refresh->next_frame_time = now + kFrame;
  }
  if (refresh->next_frame_time > now + 1e-6) return false;
  refresh->next_frame_time += kFrame;
  if (refresh->next_frame_time <= now) refresh->next_frame_time = now + kFrame;
  return true;
}

// ---------------------------------------------------------------------------
// The presenter

namespace {

constexpr size_t kFramePixels = static_cast<size_t>(kQel1MetalFrameMaxWidth) * kQel1MetalFrameMaxHeight;

struct Qel1MetalFrame {
  uint32_t* pixels = nullptr;  // room for a four-times 342 x 224 picture
  int32_t width = 0;
  int32_t height = 0;
  int32_t presentationWidth = 0;
  uint64_t sequence = 0;
  Qel1MacPresentationFrameInfo info = {};
  Qel1HdMetalFrameRef hdFrame;  // when set, the pixels are not used
};

// What one display callback copies under the frame lock for drawing and for
// the scan-out log.
struct DrawRecord {
  uint64_t callback;
  uint64_t sequence;
  Qel1MacPresentationFrameInfo info;
  bool hd;
  uint32_t repeat_index;
  uint32_t repeat_goal;
  uint32_t queue_depth;
  uint64_t producer_drops;
  uint64_t consumer_skips;
  uint64_t starved_callbacks;
  double target_timestamp;
  double target_presentation_timestamp;
};

struct Qel1MetalPresenter {
  SDL_Window* window = nullptr;  // the view's window
  SoftGpuLayer* metalLayer = nullptr;
  SoftGpuDevice* device = nullptr;
  Qel1MetalGraphics* graphics = nullptr;
  Qel1HdMetalRenderer* hdRenderer = nullptr;
  bool hdInitializationFailed = false;
  Qel1GraphicsSettings graphicsSettings = {};
  // The display link and the display thread with its start and stop
  // hand-shake (condition, started, stop requested, stopped).
  PlatformDisplayLinkThread displayThread;
  std::mutex frameLock;
  std::mutex traceLock;
  uint8_t active = 1;
  Qel1MetalFrame frames[kQel1MetalFrameSlots];
  Qel1MetalFrame currentFrame;
  uint32_t head = 0;
  uint32_t tail = 0;
  uint32_t count = 0;
  bool hasCurrentFrame = false;
  uint32_t currentRepeats = 0;
  uint32_t repeatGoal = 0;
  Qel1Refresh refresh = {};
  uint32_t callbacksWithoutFrame = 0;
  uint64_t nextSequence = 0;
  uint64_t callbackNumber = 0;
  uint64_t producerDrops = 0;
  uint64_t consumerSkips = 0;
  uint64_t starvedCallbacks = 0;
  int32_t presentationWidth = 0;
  uint8_t fullscreen = 0;
  int32_t scaling = 0;
  double previousTargetPresentation = 0.0;
  double previousPresentedTime = 0.0;
  FILE* trace = nullptr;

  // Our own: the real-time tick state, QEL1_HD_METAL read at start, and the
  // compositor's SDL texture (main thread).
  PlatformRealtimeTicks ticks = {};
  bool hdMetal = false;
  bool fpsStats = false;  // QEL1_FPS_STATS, read at start for the display thread
  SDL_Texture* screen = nullptr;
  int screenWidth = 0;
  int screenHeight = 0;
  uint64_t frontGeneration = 0;

  ~Qel1MetalPresenter();
};

Qel1MetalPresenter* s_metal_presenter = nullptr;
void (*s_overlay)(SDL_Renderer* renderer) = nullptr;
const Qel1ShaderLibrary* s_shader_library = nullptr;
Qel1HdGpuServices s_hd_services = {Qel1HdSceneGpuFrameSize, Qel1HdMetalRendererCreate};

Qel1MetalPresenter::~Qel1MetalPresenter() {
  if (trace != nullptr) {
    fflush(trace);
    fclose(trace);
  }
  for (Qel1MetalFrame& f : frames) {
    f.hdFrame.reset();
    delete[] f.pixels;
  }
  currentFrame.hdFrame.reset();
  delete[] currentFrame.pixels;
  delete hdRenderer;
  delete graphics;
  delete metalLayer;
  platform_display_link_destroy(displayThread.link);
  soft_gpu_device_destroy(device);
}

void window_pixel_size(SDL_Window* window, int* w, int* h) {
#if SDL_VERSION_ATLEAST(2, 26, 0)
  SDL_GetWindowSizeInPixels(window, w, h);
#else
  SDL_GetWindowSize(window, w, h);
#endif
  *w = std::max(*w, 1);
  *h = std::max(*h, 1);
}

// Queued frames, the current frame and the first-frame and repeat counters
// go; HD frame objects are released. Under the frame lock.
void empty_locked(Qel1MetalPresenter* p) {
  for (Qel1MetalFrame& f : p->frames) f.hdFrame.reset();
  p->head = p->tail = p->count = 0;
  p->currentFrame.hdFrame.reset();
  p->hasCurrentFrame = false;
  p->currentRepeats = 0;
  p->callbacksWithoutFrame = 0;
}

// Makes room for one more frame and returns the slot to fill. Under the lock.
Qel1MetalFrame* producer_slot_locked(Qel1MetalPresenter* p) {
  if (p->count == kQel1MetalFrameSlots) {
    p->frames[p->head].hdFrame.reset();
    p->head = (p->head + 1) % kQel1MetalFrameSlots;
    --p->count;
    ++p->producerDrops;
  }
  Qel1MetalFrame* f = &p->frames[p->tail];
  f->hdFrame.reset();
  return f;
}

void producer_commit_locked(Qel1MetalPresenter* p, Qel1MetalFrame* f, int width, int height, int presentation_width,
                            const Qel1MacPresentationFrameInfo* info) {
  f->width = width;
  f->height = height;
  f->presentationWidth = presentation_width;
  f->sequence = ++p->nextSequence;
  f->info = *info;
  p->tail = (p->tail + 1) % kQel1MetalFrameSlots;
  ++p->count;
}

// The frame at head becomes the current frame. The pixel buffers change
// places instead of being copied: the ring slot gets the old current buffer,
// which nothing reads any more. Under the lock.
void take_frame_locked(Qel1MetalPresenter* p) {
  Qel1MetalFrame& f = p->frames[p->head];
  Qel1MetalFrame& c = p->currentFrame;
  c.hdFrame = std::move(f.hdFrame);
  f.hdFrame.reset();
  if (c.hdFrame == nullptr) std::swap(c.pixels, f.pixels);
  c.width = f.width;
  c.height = f.height;
  c.presentationWidth = f.presentationWidth;
  c.sequence = f.sequence;
  c.info = f.info;
  p->head = (p->head + 1) % kQel1MetalFrameSlots;
  --p->count;
  p->currentRepeats = 0;
}

void record_presented(Qel1MetalPresenter* p, const SoftGpuDrawable* drawable, const DrawRecord& r) {
  std::lock_guard<std::mutex> lock(p->traceLock);
  if (p->trace == nullptr) return;
  const double presented = drawable->presented_time;
  const double interval =
      presented > 0 && p->previousPresentedTime > 0 ? (presented - p->previousPresentedTime) * 1000.0 : 0.0;
  if (presented > 0) p->previousPresentedTime = presented;
  fprintf(p->trace,
          "{\"display_callback\":%llu,\"drawable_id\":%llu,\"target_timestamp\":%.9f,"
          "\"target_presentation_timestamp\":%.9f,\"presented_time\":%.9f,\"scanout_interval_ms\":%.6f,"
          "\"source_sequence\":%llu,\"host_frame\":%lld,\"hd_gpu\":%d,\"repeat_index\":%u,\"repeat_goal\":%u,"
          "\"queue_depth\":%u,\"producer_drops\":%llu,\"consumer_skips\":%llu,\"starved_callbacks\":%llu,"
          "\"camera_x\":%u,\"camera_y\":%u,\"bg1_hscroll\":%u,\"bg1_vscroll\":%u,\"bg2_hscroll\":%u,"
          "\"bg2_vscroll\":%u,\"bg3_hscroll\":%u,\"bg3_vscroll\":%u}\n",
          static_cast<unsigned long long>(r.callback), static_cast<unsigned long long>(drawable->id),
          r.target_timestamp, r.target_presentation_timestamp, presented, interval,
          static_cast<unsigned long long>(r.sequence), static_cast<long long>(r.info.host_frame), r.hd ? 1 : 0,
          r.repeat_index, r.repeat_goal, r.queue_depth, static_cast<unsigned long long>(r.producer_drops),
          static_cast<unsigned long long>(r.consumer_skips), static_cast<unsigned long long>(r.starved_callbacks),
          r.info.camera_x, r.info.camera_y, r.info.bg_hscroll[0], r.info.bg_vscroll[0], r.info.bg_hscroll[1],
          r.info.bg_vscroll[1], r.info.bg_hscroll[2], r.info.bg_vscroll[2]);
  if (r.callback % 120 == 0) fflush(p->trace);
}

// One display callback with its drawable (display thread).
void display_update(Qel1MetalPresenter* p, const PlatformDisplayLinkUpdate* u, SoftGpuDrawable* drawable) {
  const double now = platform_display_link_now(p->displayThread.link);
  DrawRecord record{};
  Qel1GraphicsSettings settings;
  int width = 0;
  int height = 0;
  int presentation_width = 0;
  Qel1HdMetalFrameRef hd;
  {
    std::lock_guard<std::mutex> lock(p->frameLock);
    if (p->previousTargetPresentation > 0) {
      Qel1RefreshObserve(&p->refresh, u->target_presentation_timestamp - p->previousTargetPresentation);
    }
    p->previousTargetPresentation = u->target_presentation_timestamp;
    p->repeatGoal = static_cast<uint32_t>(p->refresh.divisor);
    if (!p->active) return;

    ++p->callbackNumber;
    if (p->fpsStats && p->callbackNumber <= 8) {
      fprintf(stderr,
              "[metal-callback] callback=%llu deadline_lead_ms=%.3f presentation_lead_ms=%.3f drawable=%llu "
              "size=%lux%lu\n",
              static_cast<unsigned long long>(p->callbackNumber), (u->target_timestamp - now) * 1000.0,
              (u->target_presentation_timestamp - now) * 1000.0, static_cast<unsigned long long>(drawable->id),
              static_cast<unsigned long>(drawable->texture->width),
              static_cast<unsigned long>(drawable->texture->height));
    }

    if (p->hasCurrentFrame) {
      if (Qel1RefreshAdvance(&p->refresh, p->currentRepeats, u->target_presentation_timestamp)) {
        if (p->count == kQel1MetalFrameSlots) {
          p->frames[p->head].hdFrame.reset();
          p->head = (p->head + 1) % kQel1MetalFrameSlots;
          --p->count;
          ++p->consumerSkips;
        }
        if (p->count == 0) {
          ++p->starvedCallbacks;  // the current frame is drawn again
        } else {
          take_frame_locked(p);
        }
      }
    } else {
      ++p->callbacksWithoutFrame;
      if (p->count >= 2 || (p->count == 1 && p->callbacksWithoutFrame >= 2)) {
        take_frame_locked(p);
        p->hasCurrentFrame = true;
      }
      if (!p->hasCurrentFrame) return;
    }

    ++p->currentRepeats;
    settings = p->graphicsSettings;
    const Qel1MetalFrame& c = p->currentFrame;
    width = c.width;
    height = c.height;
    presentation_width = c.presentationWidth;
    hd = c.hdFrame;
    record.callback = p->callbackNumber;
    record.sequence = c.sequence;
    record.info = c.info;
    record.hd = hd != nullptr;
    record.repeat_index = p->currentRepeats;
    record.repeat_goal = p->repeatGoal;
    record.queue_depth = p->count;
    record.producer_drops = p->producerDrops;
    record.consumer_skips = p->consumerSkips;
    record.starved_callbacks = p->starvedCallbacks;
  }
  record.target_timestamp = u->target_timestamp;
  record.target_presentation_timestamp = u->target_presentation_timestamp;

  const SoftGpuTextureRef& target = drawable->texture;
  Qel1Rect fit{0, 0, target->width, target->height};
  Qel1FitPicture(presentation_width, height, target->width, target->height, &fit);
  const SoftGpuViewport viewport{static_cast<double>(fit.x), static_cast<double>(fit.y),
                                 static_cast<double>(fit.w), static_cast<double>(fit.h), 0.0, 1.0};

  SoftGpuCommandBuffer* buffer = new (std::nothrow) SoftGpuCommandBuffer(p->device);
  if (buffer == nullptr) return;
  bool encoded;
  if (hd != nullptr) {
    if (hd->owner != nullptr && hd->owner->encodeFrame(hd.get(), buffer)) {
      encoded = p->graphics->encodeTexture(hd->texture, target, viewport, settings, buffer);
    } else {
      const uint32_t* native = hd->snapshot != nullptr
                                   ? reinterpret_cast<const uint32_t*>(hd->snapshot + kQel1HdSnapshotNativeOffset)
                                   : nullptr;
      encoded = p->graphics->encodePixels(native, width / 4, height / 4, target, viewport, settings, buffer);
    }
    // The HD frame stays alive until the GPU is done with it.
    buffer->add_completed_handler([hd](SoftGpuCommandBuffer*) mutable { hd.reset(); });
  } else {
    encoded = p->graphics->encodePixels(p->currentFrame.pixels, width, height, target, viewport, settings, buffer);
  }
  if (encoded) {
    const uint64_t callback = record.callback;
    buffer->add_completed_handler([callback](SoftGpuCommandBuffer* b) {
      if (b->status() == SoftGpuStatus::kError) {
        fprintf(stderr, "[metal-error] callback=%llu status=%ld error=%s\n", static_cast<unsigned long long>(callback),
                static_cast<long>(b->status()), b->error() != nullptr ? b->error() : "unknown");
      }
    });
    p->metalLayer->set_presented_handler(
        drawable, [p, record](const SoftGpuDrawable* shown) { record_presented(p, shown, record); });
    buffer->present_drawable(p->metalLayer, drawable);
  }
  buffer->commit();
  delete buffer;
}

void on_refresh(void* context, const PlatformDisplayLinkUpdate* update) {
  static_cast<Qel1MetalPresenter*>(context)->metalLayer->scan_out(update->timestamp);
}

void on_update(void* context, const PlatformDisplayLinkUpdate* update) {
  Qel1MetalPresenter* p = static_cast<Qel1MetalPresenter*>(context);
  SoftGpuDrawable* drawable = p->metalLayer->next_drawable();
  if (drawable == nullptr) return;  // every drawable in use: no callback this refresh
  display_update(p, update, drawable);
  p->metalLayer->release_unpresented(drawable);
}

bool build_pipeline(Qel1MetalPresenter* p, std::string* error) {
  p->graphics = Qel1MetalGraphics::initWithDevice(p->device, s_shader_library, error);
  Qel1GraphicsDefault(&p->graphicsSettings);
  return p->graphics != nullptr;
}

void open_scanout_log(Qel1MetalPresenter* p, double display_hz) {
  const char* path = Qel1EnvNonEmpty("QEL1_SCANOUT_LOG");
  if (path == nullptr) return;
  p->trace = fopen(path, "wb");
  if (p->trace == nullptr) {
    fprintf(stderr, "warning: unable to open scanout log: %s\n", path);
    return;
  }
  fprintf(p->trace,
          "{\"schema\":\"qel1.scanout.v1\",\"platform\":\"macos\",\"emulation_hz\":60.0,"
          "\"requested_display_hz\":%.6f,\"frame_slots\":%d}\n",
          display_hz, kQel1MetalFrameSlots);
  fflush(p->trace);
}

}  // namespace

bool Qel1MacMetalPresenterStart(SDL_Window* window, int scaling, int fullscreen, double display_hz) {
  if (s_metal_presenter != nullptr) return true;
  if (window == nullptr || !(display_hz > 0)) return false;
  Qel1MetalPresenter* p = new (std::nothrow) Qel1MetalPresenter();
  if (p == nullptr) return false;
  p->window = window;
  p->scaling = scaling;
  p->fullscreen = fullscreen != 0 ? 1 : 0;
  p->active = 1;
  for (Qel1MetalFrame& f : p->frames) f.pixels = new (std::nothrow) uint32_t[kFramePixels];
  p->currentFrame.pixels = new (std::nothrow) uint32_t[kFramePixels];
  bool frames_ok = p->currentFrame.pixels != nullptr;
  for (const Qel1MetalFrame& f : p->frames) frames_ok = frames_ok && f.pixels != nullptr;

  p->device = frames_ok ? soft_gpu_device_create(-1) : nullptr;
  if (p->device == nullptr) {
    fprintf(stderr, "warning: Metal presentation device unavailable\n");
    delete p;
    return false;
  }
  std::string error;
  if (!build_pipeline(p, &error)) {
    fprintf(stderr, "warning: Metal presentation pipeline failed: %s\n", error.empty() ? "unknown" : error.c_str());
    delete p;
    return false;
  }
  p->metalLayer = new (std::nothrow) SoftGpuLayer(p->device);
  if (p->metalLayer == nullptr) {
    delete p;
    return false;
  }
  int w = 1;
  int h = 1;
  window_pixel_size(window, &w, &h);
  p->metalLayer->set_drawable_size(w, h);
  SDL_RaiseWindow(window);

  PlatformDisplayLinkConfig config{};
  config.source = Qel1MacDisplayTickSource(window, &p->ticks);
  config.preferred_hz = display_hz;
  config.latency_frames = 1;
  config.on_refresh = on_refresh;
  config.on_update = on_update;
  config.context = p;
  p->displayThread.link = platform_display_link_create(&config);
  if (p->displayThread.link == nullptr) {
    delete p;
    return false;
  }
  const char* hd_metal = getenv("QEL1_HD_METAL");
  p->hdMetal = hd_metal != nullptr && strcmp(hd_metal, "1") == 0;
  p->fpsStats = qel1_fps_stats_enabled();
  open_scanout_log(p, display_hz);

  s_metal_presenter = p;
  if (!platform_display_link_thread_start(&p->displayThread, "qel1-display")) {
    Qel1MacMetalPresenterStop();
    return false;
  }
  fprintf(stderr, "[metal-presenter] active=1 requested_hz=%.3f slots=%d\n", display_hz, kQel1MetalFrameSlots);
  return true;
}

void Qel1MacMetalPresenterStop() {
  Qel1MetalPresenter* p = s_metal_presenter;
  if (p == nullptr) return;
  s_metal_presenter = nullptr;
  platform_display_link_thread_stop(&p->displayThread);
  if (p->screen != nullptr) SDL_DestroyTexture(p->screen);
  delete p;
}

bool Qel1MacMetalPresenterRunning() { return s_metal_presenter != nullptr; }

void Qel1MacMetalPresenterQueueFrame(const uint32_t* pixels, int width, int height, int presentation_width,
                                     const Qel1MacPresentationFrameInfo* info) {
  Qel1MetalPresenter* p = s_metal_presenter;
  if (p == nullptr || pixels == nullptr || info == nullptr || width < 1 || width > kQel1MetalFrameMaxWidth ||
      height < 1 || height > kQel1MetalFrameMaxHeight) {
    return;
  }
  std::lock_guard<std::mutex> lock(p->frameLock);
  if (!p->active) return;
  Qel1MetalFrame* f = producer_slot_locked(p);
  memcpy(f->pixels, pixels, static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  producer_commit_locked(p, f, width, height, presentation_width, info);
}

bool Qel1MacMetalPresenterQueueHdFrame(const uint32_t* native_pixels, int width, int height, int presentation_width,
                                       const Qel1MacPresentationFrameInfo* info) {
  Qel1MetalPresenter* p = s_metal_presenter;
  if (p == nullptr || !p->hdMetal || info == nullptr || p->hdInitializationFailed) return false;
  if (s_hd_services.frame_size == nullptr || s_hd_services.frame_size(native_pixels, width, height) == 0) return false;
  if (p->hdRenderer == nullptr) {
    std::string error;
    p->hdRenderer = s_hd_services.create_renderer != nullptr
                        ? s_hd_services.create_renderer(p->device, nullptr, &error)
                        : nullptr;
    if (p->hdRenderer == nullptr) {
      p->hdInitializationFailed = true;
      fprintf(stderr, "[hd-metal] initialization failed; using CPU compositor: %s\n",
              error.empty() ? "unavailable" : error.c_str());
      return false;
    }
  }
  Qel1HdMetalFrameRef frame = p->hdRenderer->captureNative(native_pixels, width, height);
  if (frame == nullptr) return false;
  if (frame->owner == nullptr) frame->owner = p->hdRenderer;
  std::lock_guard<std::mutex> lock(p->frameLock);
  if (p->active) {
    Qel1MetalFrame* f = producer_slot_locked(p);
    f->hdFrame = std::move(frame);
    producer_commit_locked(p, f, width * 4, height * 4, presentation_width * 4, info);
  }
  return true;  // taken, or dropped while inactive: either way not for the processor path
}

void Qel1MacMetalPresenterSetGeometry(int presentation_width, int fullscreen) {
  Qel1MetalPresenter* p = s_metal_presenter;
  if (p == nullptr) return;
  std::lock_guard<std::mutex> lock(p->frameLock);
  p->presentationWidth = presentation_width;
  p->fullscreen = fullscreen != 0 ? 1 : 0;
  empty_locked(p);
}

void Qel1MacMetalPresenterFlush() {
  Qel1MetalPresenter* p = s_metal_presenter;
  if (p == nullptr) return;
  std::lock_guard<std::mutex> lock(p->frameLock);
  empty_locked(p);
  p->refresh.next_frame_time = 0.0;
}

void Qel1MacMetalPresenterSetScaling(int mode) {
  Qel1MetalPresenter* p = s_metal_presenter;
  if (p == nullptr) return;
  std::lock_guard<std::mutex> lock(p->frameLock);
  p->scaling = mode;
}

void Qel1MacMetalPresenterSetActive(int active) {
  Qel1MetalPresenter* p = s_metal_presenter;
  if (p == nullptr) return;
  const uint8_t value = active != 0 ? 1 : 0;
  {
    std::lock_guard<std::mutex> lock(p->frameLock);
    if (p->active != value) {
      p->active = value;
      Qel1RefreshReset(&p->refresh);
      p->previousTargetPresentation = 0.0;
      empty_locked(p);
    }
  }
  platform_display_link_set_paused(p->displayThread.link, value == 0);
}

void Qel1MacMetalPresenterSetGraphics(const Qel1GraphicsSettings* settings) {
  Qel1MetalPresenter* p = s_metal_presenter;
  if (p == nullptr || settings == nullptr) return;
  std::lock_guard<std::mutex> lock(p->frameLock);
  p->graphicsSettings = *settings;
}

void Qel1MacMetalPresenterSetOverlay(void (*overlay)(SDL_Renderer* renderer)) { s_overlay = overlay; }

bool Qel1MacMetalPresenterComposite(SDL_Renderer* renderer) {
  Qel1MetalPresenter* p = s_metal_presenter;
  if (p == nullptr || renderer == nullptr) return false;
  int w = 1;
  int h = 1;
  window_pixel_size(p->window, &w, &h);
  p->metalLayer->set_drawable_size(w, h);

  p->metalLayer->read_front(&p->frontGeneration, [p, renderer](const SoftGpuTexture& front) {
    if (p->screen == nullptr || p->screenWidth != front.width || p->screenHeight != front.height) {
      SDL_Texture* texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                               front.width, front.height);
      if (texture == nullptr) return;  // the old picture stays
      SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
      if (p->screen != nullptr) SDL_DestroyTexture(p->screen);
      p->screen = texture;
      p->screenWidth = front.width;
      p->screenHeight = front.height;
    }
    SDL_UpdateTexture(p->screen, nullptr, front.bgra, front.width * 4);
  });

  // The drawable covers the whole output: the logical size that the SDL
  // presentation path keeps is set aside for the copy.
  const Qel1OutputPixelScope output_pixels(renderer);
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  SDL_RenderClear(renderer);
  if (p->screen != nullptr) SDL_RenderCopy(renderer, p->screen, nullptr, nullptr);
  if (s_overlay != nullptr) s_overlay(renderer);
  SDL_RenderPresent(renderer);
  return true;
}

bool Qel1MacMetalPresenterGetStats(Qel1MetalPresenterStats* stats) {
  Qel1MetalPresenter* p = s_metal_presenter;
  if (p == nullptr || stats == nullptr) return false;
  std::lock_guard<std::mutex> lock(p->frameLock);
  stats->callbacks = p->callbackNumber;
  stats->producer_drops = p->producerDrops;
  stats->consumer_skips = p->consumerSkips;
  stats->starved_callbacks = p->starvedCallbacks;
  stats->next_sequence = p->nextSequence;
  stats->current_sequence = p->hasCurrentFrame ? p->currentFrame.sequence : 0;
  stats->queued = p->count;
  stats->current_repeats = p->currentRepeats;
  stats->callbacks_without_frame = p->callbacksWithoutFrame;
  stats->divisor = p->refresh.divisor;
  stats->has_current_frame = p->hasCurrentFrame;
  stats->active = p->active != 0;
  return true;
}

bool Qel1MacMetalPresenterReadScreen(uint32_t* pixels, size_t capacity, int* width, int* height) {
  Qel1MetalPresenter* p = s_metal_presenter;
  if (p == nullptr || pixels == nullptr) return false;
  uint64_t any = 0;  // a generation no front picture has
  bool fits = false;
  const bool read = p->metalLayer->read_front(&any, [&](const SoftGpuTexture& front) {
    const size_t n = static_cast<size_t>(front.width) * front.height;
    if (n > capacity) return;
    memcpy(pixels, front.bgra, n * 4);
    if (width != nullptr) *width = front.width;
    if (height != nullptr) *height = front.height;
    fits = true;
  });
  return read && fits;
}

void Qel1MacMetalPresenterSetShaderLibrary(const Qel1ShaderLibrary* library) { s_shader_library = library; }

void Qel1MacMetalPresenterSetHdServices(const Qel1HdGpuServices* services) {
  s_hd_services = services != nullptr ? *services : Qel1HdGpuServices{Qel1HdSceneGpuFrameSize, Qel1HdMetalRendererCreate};
}

void metal_presenter_reset_process_state_for_tests() {
  Qel1MacMetalPresenterStop();
  s_shader_library = nullptr;
  s_overlay = nullptr;
  Qel1MacMetalPresenterSetHdServices(nullptr);
}
