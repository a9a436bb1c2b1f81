/*
 * Takes finished pictures into a small ring and shows them from a display thread paced by display
 * link callbacks. The queue calls fill slots under frameLock; each callback goes through
 * begin_draw, which measures the refresh, chooses between the next frame and a repeat, and copies
 * what drawing needs. Drawing then runs outside that lock, either on OpenGL straight into the
 * window or on the software GPU, whose front picture Composite copies to the window. Start tries
 * OpenGL first and publishes the presenter only once its thread runs; Stop ends the thread before
 * it frees the presenter.
 */
#include "macos/metal_presenter.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "host/diag_output.h"
#include "macos/display_ticks.h"
#include "macos/env_flags.h"
#include "macos/gl_context.h"
#include "macos/gl_graphics.h"
#include "macos/hd_gl_renderer.h"
#include "macos/metal_graphics.h"
#include "macos/pacer_internal.h"
#include "platform/display_link.h"

// ---------------------------------------------------------------------------
// Refresh observer

void Qel1RefreshReset(Qel1Refresh* refresh) {
  if (refresh != nullptr) *refresh = Qel1Refresh{0, 0, 0, 0.0};
}

// Finds how many display refreshes one 60 Hz frame lasts: 1 to 4, for displays near 60, 120, 180
// and 240 Hz. A new value is adopted after eight equal observations in a row; a stray interval
// restarts the count but leaves the divisor in force. A divisor of 0 makes Qel1RefreshAdvance go
// by time.
void Qel1RefreshObserve(Qel1Refresh* refresh, double interval) {
  if (refresh == nullptr) return;
  // The negated comparison also catches NaN. A gap above 0.1 s says nothing about the refresh
  // rate, so everything learned so far is dropped.
  if (!(interval > 0) || !std::isfinite(interval) || interval > 0.1) {
    Qel1RefreshReset(refresh);
    return;
  }
  int k = 0;
  for (int c = 1; c <= 4 && k == 0; ++c) {
    // At 120 Hz the interval is 1/120 s and c = 2 gives a ratio of exactly 1, so k = 2. At 144 Hz
    // the ratios are 2.4, 1.2, 0.8 and 0.6, none within 2 percent, so k stays 0.
    if (std::fabs(1.0 / (interval * c * 60.0) - 1.0) <= 0.02) k = c;
  }
  if (k == refresh->candidate) {
    // The first sighting sets the count to 1, so a count of 7 here means that this is the eighth.
    const bool commit = refresh->observations >= 7;
    ++refresh->observations;
    if (commit) {
      // A deadline from an earlier time-paced stretch would be stale when that path takes over
      // again.
      if (k != refresh->divisor) refresh->next_frame_time = 0.0;
      refresh->divisor = k;
      // Pinned, so the count does not grow while the rate holds.
      refresh->observations = 8;
    }
  } else {
    refresh->candidate = k;
    refresh->observations = 1;
  }
}

// Says whether the current frame has been shown long enough. With a divisor this is a plain count
// of showings; without one a deadline moves on in steps of 1/60 s, compared with the time at which
// the coming picture will be visible.
bool Qel1RefreshAdvance(Qel1Refresh* refresh, uint32_t shown_count, double now) {
  if (refresh == nullptr) return true;
  if (refresh->divisor > 0) return shown_count >= static_cast<uint32_t>(refresh->divisor);
  constexpr double kFrame = 1.0 / 60.0;
  // With no deadline, or one more than 0.1 s away from now, pacing starts over one frame ahead, so
  // this call answers false.
  if (refresh->next_frame_time == 0.0 || std::fabs(refresh->next_frame_time - now) > 0.1) {
    refresh->next_frame_time = now + kFrame;
  }
  if (refresh->next_frame_time > now + 1e-6) return false;
  // Stepping from the old deadline rather than from now keeps the average at 60 per second. At 144
  // Hz callbacks come every 6.94 ms: the deadline of 16.67 ms is met at 20.8 ms, the next one of
  // 33.3 ms at 34.7 ms, so frames last three or two refreshes.
  refresh->next_frame_time += kFrame;
  // When callbacks come more slowly than frames the deadline falls behind; it then restarts from
  // now instead of building up a debt.
  if (refresh->next_frame_time <= now) refresh->next_frame_time = now + kFrame;
  return true;
}

// ---------------------------------------------------------------------------
// The presenter

namespace {

// Room for the largest picture accepted. The range check in Qel1MacMetalPresenterQueueFrame relies
// on this to keep its copy inside the buffer.
constexpr size_t kFramePixels = static_cast<size_t>(kQel1MetalFrameMaxWidth) * kQel1MetalFrameMaxHeight;

// One picture, as pixels or as an HD frame. The struct does not free its pixels: the presenter's
// destructor does, and buffers only change places by swapping, so that each has one holder.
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
  // The number of the callback, counted only while the presenter is active.
  uint64_t callback;
  uint64_t sequence;
  Qel1MacPresentationFrameInfo info;
  bool hd;
  // Which showing of the frame this is, starting at 1.
  uint32_t repeat_index;
  // The divisor in force, or 0 while frames are paced by time.
  uint32_t repeat_goal;
  // Frames still waiting after this callback took its own.
  uint32_t queue_depth;
  uint64_t producer_drops;
  uint64_t consumer_skips;
  uint64_t starved_callbacks;
  double target_timestamp;
  double target_presentation_timestamp;
};

// State shared by the main thread and the display thread. frameLock covers the ring, the current
// frame, the pacing state, the counters and the settings; traceLock covers the log and
// previousPresentedTime. No function here holds two of the locks at once.
struct Qel1MetalPresenter {
  SDL_Window* window = nullptr;  // the view's window
  SoftGpuLayer* metalLayer = nullptr;  // software GPU only
  SoftGpuDevice* device = nullptr;     // software GPU; with OpenGL only the HD renderer's
  Qel1MetalGraphics* graphics = nullptr;
  Qel1HdMetalRenderer* hdRenderer = nullptr;
  // Stays set after one failed creation, so HD frames are refused for as long as this presenter
  // lives.
  bool hdInitializationFailed = false;
  Qel1GraphicsSettings graphicsSettings = {};
  // The display link and the display thread with its start and stop
  // hand-shake (condition, started, stop requested, stopped).
  PlatformDisplayLinkThread displayThread;
  std::mutex frameLock;
  std::mutex traceLock;
  uint8_t active = 1;
  Qel1MetalFrame frames[kQel1MetalFrameSlots];
  // Its pixels pointer is swapped only by the display thread, which may therefore read the buffer
  // after letting go of frameLock. The HD reference can be cleared by other threads, so drawing
  // uses a copy of it.
  Qel1MetalFrame currentFrame;
  // head is the oldest queued frame and tail the slot to fill next. They are equal both when the
  // ring is empty and when it is full; count tells the two apart.
  uint32_t head = 0;
  uint32_t tail = 0;
  uint32_t count = 0;
  bool hasCurrentFrame = false;
  // How many times the current frame has been drawn; 0 just after it was taken.
  uint32_t currentRepeats = 0;
  uint32_t repeatGoal = 0;
  Qel1Refresh refresh = {};
  uint32_t callbacksWithoutFrame = 0;
  // Raised before use, so the first frame is number 1 and 0 can stand for no frame.
  uint64_t nextSequence = 0;
  uint64_t callbackNumber = 0;
  uint64_t producerDrops = 0;
  uint64_t consumerSkips = 0;
  uint64_t starvedCallbacks = 0;
  int32_t presentationWidth = 0;
  uint8_t fullscreen = 0;
  int32_t scaling = 0;
  // 0 means there is no earlier target, and the next callback then measures no interval.
  double previousTargetPresentation = 0.0;
  double previousPresentedTime = 0.0;
  Qel1DiagOutput trace;  // QEL1_SCANOUT_LOG, written at its path in whole lines

  // Our own: the real-time tick state, QEL1_HD_METAL read at start, and the
  // compositor's SDL texture (main thread).
  PlatformRealtimeTicks ticks = {};
  bool hdMetal = false;
  bool fpsStats = false;  // QEL1_FPS_STATS, read at start for the display thread
  SDL_Texture* screen = nullptr;
  int screenWidth = 0;
  int screenHeight = 0;
  uint64_t frontGeneration = 0;

  // OpenGL: the passes run on a context that SDL creates for the window and
  // that the display thread owns from its begin hook to its end hook; it
  // draws into the window's framebuffer and swaps. Everything from glContext
  // to glHdUpload belongs to the display thread.
  bool gl = false;
  // Written by the begin hook on the display thread and read by Start after the thread has
  // reported failure.
  std::string glError;  // why the context or the pipelines could not be made
  Qel1GlContext* glContext = nullptr;
  Qel1GlGraphics* glGraphics = nullptr;
  // Buffers handed to the GPU, oldest first. Each one keeps its completion handlers, and with them
  // the HD frame it draws.
  std::deque<std::unique_ptr<Qel1GlCommandBuffer>> glPending;
  Qel1GlTextureRef glWindow;
  Qel1GlTextureRef glOverlay;
  Qel1GlTextureRef glHdUpload;
  // The HD renderer's passes on the display thread's context, made when the
  // first HD frame arrives; on failure HD frames are composed on the
  // software GPU and uploaded (glHdUpload).
  Qel1HdGlRenderer* glHd = nullptr;
  bool glHdFailed = false;
  // The overlay generation last taken over. It starts equal to overlayGeneration, so nothing is
  // uploaded before the first picture is set.
  uint64_t glOverlayShown = 0;
  uint64_t glDrawableId = 0;
  int drawableWidth = 1;  // the window's size in pixels (frameLock)
  int drawableHeight = 1;
  // The dialog picture laid over the window (overlayLock): straight alpha,
  // stretched over the whole window.
  std::mutex overlayLock;
  std::vector<uint32_t> overlayPixels;
  int overlayWidth = 0;
  int overlayHeight = 0;
  uint64_t overlayGeneration = 0;
  // Copies of the presented pictures for ReadScreen (captureLock).
  std::mutex captureLock;
  // Reading the framebuffer back costs time on every swap, so copies are made only while this is
  // set.
  bool keepCopies = false;
  std::vector<uint32_t> capture;
  int captureWidth = 0;
  int captureHeight = 0;

  ~Qel1MetalPresenter();
};

// Set by Start as its last step and cleared by Stop as its first. The public calls treat null as
// not running.
Qel1MetalPresenter* s_metal_presenter = nullptr;
void (*s_overlay)(SDL_Renderer* renderer) = nullptr;
// Read when the software GPU pipelines are built, so a change takes effect at the next start that
// falls back to them.
const Qel1ShaderLibrary* s_shader_library = nullptr;
std::string s_gl_shader_path;  // empty: the default file
bool s_keep_screen_copies = false;
Qel1HdGpuServices s_hd_services = {Qel1HdSceneGpuFrameSize, Qel1HdMetalRendererCreate};

// Runs when no display thread is left: after Stop has ended it, or after a start that failed. The
// device goes last because the objects above it were created with it.
Qel1MetalPresenter::~Qel1MetalPresenter() {
  Qel1DiagOutputClose(&trace);
  for (Qel1MetalFrame& f : frames) {
    // HD frames carry a bare pointer to their renderer, so they are let go before hdRenderer is
    // deleted.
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

// From SDL 2.26 on this is the size in pixels; with older versions it is the window size, which
// can be smaller on a high-density display. Neither value is ever below 1.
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
  // The pixel buffers stay with their slots for reuse, and the sequence numbers and drop counters
  // run on.
  p->head = p->tail = p->count = 0;
  p->currentFrame.hdFrame.reset();
  p->hasCurrentFrame = false;
  p->currentRepeats = 0;
  p->callbacksWithoutFrame = 0;
}

// Makes room for one more frame and returns the slot to fill. Under the lock.
Qel1MetalFrame* producer_slot_locked(Qel1MetalPresenter* p) {
  // When the ring is full the oldest waiting frame gives way, so the producer never waits for the
  // display. In a full ring head equals tail, so the slot freed here is the very one returned
  // below.
  if (p->count == kQel1MetalFrameSlots) {
    p->frames[p->head].hdFrame.reset();
    p->head = (p->head + 1) % kQel1MetalFrameSlots;
    --p->count;
    ++p->producerDrops;
  }
  Qel1MetalFrame* f = &p->frames[p->tail];
  // An HD reference left in the slot would win over newly copied pixels in take_frame_locked.
  f->hdFrame.reset();
  return f;
}

// Publishes the slot that producer_slot_locked returned. Both calls belong under the same hold of
// frameLock: this one moves tail on and does not check again for a full ring.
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
  // An HD frame's pixels are not used, so the buffers stay where they are.
  if (c.hdFrame == nullptr) std::swap(c.pixels, f.pixels);
  c.width = f.width;
  c.height = f.height;
  c.presentationWidth = f.presentationWidth;
  c.sequence = f.sequence;
  c.info = f.info;
  p->head = (p->head + 1) % kQel1MetalFrameSlots;
  --p->count;
  // begin_draw counts the first showing itself, right after this.
  p->currentRepeats = 0;
}

// Writes one log line for a shown picture. On OpenGL the display thread calls it after the swap;
// on the software GPU it runs from the drawable's presented handler.
void record_presented(Qel1MetalPresenter* p, uint64_t drawable_id, double presented, const DrawRecord& r) {
  std::lock_guard<std::mutex> lock(p->traceLock);
  if (!Qel1DiagOutputIsOpen(&p->trace)) return;
  // Times are in seconds and the interval in milliseconds: pictures shown at 10.000 and 10.020
  // give 20.0. The first picture gets 0, and so does one without a valid time, which also leaves
  // the earlier time in place.
  const double interval =
      presented > 0 && p->previousPresentedTime > 0 ? (presented - p->previousPresentedTime) * 1000.0 : 0.0;
  if (presented > 0) p->previousPresentedTime = presented;
  Qel1DiagOutputPrintf(&p->trace,
          "{\"display_callback\":%llu,\"drawable_id\":%llu,\"target_timestamp\":%.9f,"
          "\"target_presentation_timestamp\":%.9f,\"presented_time\":%.9f,\"scanout_interval_ms\":%.6f,"
          "\"source_sequence\":%llu,\"host_frame\":%lld,\"hd_gpu\":%d,\"repeat_index\":%u,\"repeat_goal\":%u,"
          "\"queue_depth\":%u,\"producer_drops\":%llu,\"consumer_skips\":%llu,\"starved_callbacks\":%llu,"
          "\"camera_x\":%u,\"camera_y\":%u,\"bg1_hscroll\":%u,\"bg1_vscroll\":%u,\"bg2_hscroll\":%u,"
          "\"bg2_vscroll\":%u,\"bg3_hscroll\":%u,\"bg3_vscroll\":%u}\n",
          static_cast<unsigned long long>(r.callback), static_cast<unsigned long long>(drawable_id),
          r.target_timestamp, r.target_presentation_timestamp, presented, interval,
          static_cast<unsigned long long>(r.sequence), static_cast<long long>(r.info.host_frame), r.hd ? 1 : 0,
          r.repeat_index, r.repeat_goal, r.queue_depth, static_cast<unsigned long long>(r.producer_drops),
          static_cast<unsigned long long>(r.consumer_skips), static_cast<unsigned long long>(r.starved_callbacks),
          r.info.camera_x, r.info.camera_y, r.info.bg_hscroll[0], r.info.bg_vscroll[0], r.info.bg_hscroll[1],
          r.info.bg_vscroll[1], r.info.bg_hscroll[2], r.info.bg_vscroll[2]);
  // At 60 callbacks a second this writes the held lines out about every two seconds.
  if (r.callback % 120 == 0) Qel1DiagOutputFlush(&p->trace);
}

// What one display callback draws, copied under the frame lock.
struct DrawJob {
  DrawRecord record;
  Qel1GraphicsSettings settings;
  int width;
  int height;
  int presentation_width;
  // This reference of its own keeps the HD frame alive if the ring and the current frame are
  // emptied while it is being drawn.
  Qel1HdMetalFrameRef hd;
};

// The frame-ring side of a display callback (display thread): observes the
// refresh, picks the frame to draw and copies what drawing needs. False when
// nothing is drawn (inactive, or no frame yet).
bool begin_draw(Qel1MetalPresenter* p, const PlatformDisplayLinkUpdate* u, uint64_t drawable_id, int drawable_width,
                int drawable_height, DrawJob* job) {
  const double now = platform_display_link_now(p->displayThread.link);
  DrawRecord& record = job->record;
  record = DrawRecord{};
  {
    std::lock_guard<std::mutex> lock(p->frameLock);
    // The interval comes from the planned presentation times, not from when the thread woke, so
    // late wake-ups do not disturb the measurement.
    if (p->previousTargetPresentation > 0) {
      Qel1RefreshObserve(&p->refresh, u->target_presentation_timestamp - p->previousTargetPresentation);
    }
    p->previousTargetPresentation = u->target_presentation_timestamp;
    p->repeatGoal = static_cast<uint32_t>(p->refresh.divisor);
    if (!p->active) return false;

    ++p->callbackNumber;
    // Only the first eight active callbacks are printed, enough to see the lead times without
    // flooding the output.
    if (p->fpsStats && p->callbackNumber <= 8) {
      fprintf(stderr,
              "[metal-callback] callback=%llu deadline_lead_ms=%.3f presentation_lead_ms=%.3f drawable=%llu "
              "size=%lux%lu\n",
              static_cast<unsigned long long>(p->callbackNumber), (u->target_timestamp - now) * 1000.0,
              (u->target_presentation_timestamp - now) * 1000.0, static_cast<unsigned long long>(drawable_id),
              static_cast<unsigned long>(drawable_width), static_cast<unsigned long>(drawable_height));
    }

    if (p->hasCurrentFrame) {
      // With a divisor of 2, a frame drawn twice has currentRepeats = 2, so the third callback
      // moves on. The presentation time is used rather than now because it is when this picture
      // will be seen.
      if (Qel1RefreshAdvance(&p->refresh, p->currentRepeats, u->target_presentation_timestamp)) {
        // A ring still full at this point means the producer is running ahead. One frame is
        // skipped and the next one taken, so the queue gets shorter by two and the delay does not
        // stay at its maximum.
        if (p->count == kQel1MetalFrameSlots) {
          p->frames[p->head].hdFrame.reset();
          p->head = (p->head + 1) % kQel1MetalFrameSlots;
          --p->count;
          ++p->consumerSkips;
        }
        if (p->count == 0) {
          // currentRepeats keeps growing here, so with a divisor the very next callback tries
          // again. By time, the next try comes at the next deadline.
          ++p->starvedCallbacks;  // the current frame is drawn again
        } else {
          take_frame_locked(p);
        }
      }
    } else {
      ++p->callbacksWithoutFrame;
      // The first showing waits for two queued frames, which leaves one in reserve against a late
      // producer. From the second callback without a frame on, a single one is enough.
      if (p->count >= 2 || (p->count == 1 && p->callbacksWithoutFrame >= 2)) {
        take_frame_locked(p);
        p->hasCurrentFrame = true;
      }
      if (!p->hasCurrentFrame) return false;
    }

    // Counts this showing, so a frame just taken starts at 1.
    ++p->currentRepeats;
    job->settings = p->graphicsSettings;
    const Qel1MetalFrame& c = p->currentFrame;
    job->width = c.width;
    job->height = c.height;
    job->presentation_width = c.presentationWidth;
    job->hd = c.hdFrame;
    record.callback = p->callbackNumber;
    record.sequence = c.sequence;
    record.info = c.info;
    record.hd = job->hd != nullptr;
    record.repeat_index = p->currentRepeats;
    record.repeat_goal = p->repeatGoal;
    record.queue_depth = p->count;
    record.producer_drops = p->producerDrops;
    record.consumer_skips = p->consumerSkips;
    record.starved_callbacks = p->starvedCallbacks;
  }
  record.target_timestamp = u->target_timestamp;
  record.target_presentation_timestamp = u->target_presentation_timestamp;
  return true;
}

// The picture fitted into the drawable, centred.
SoftGpuViewport fitted_viewport(const DrawJob& job, int drawable_width, int drawable_height) {
  Qel1Rect fit{0, 0, drawable_width, drawable_height};
  // The shape comes from the presentation width, which may differ from the width of the pixel
  // buffer, so a picture can be shown wider or narrower than it is stored.
  Qel1FitPicture(job.presentation_width, job.height, drawable_width, drawable_height, &fit);
  return SoftGpuViewport{static_cast<double>(fit.x), static_cast<double>(fit.y), static_cast<double>(fit.w),
                         static_cast<double>(fit.h), 0.0, 1.0};
}

// The native picture an HD frame keeps in its snapshot, or null.
const uint32_t* hd_native_pixels(const Qel1HdMetalFrameRef& hd) {
  // The pointer leads into the frame's own snapshot, so the caller must hold the frame for as long
  // as it uses the pixels.
  return hd->snapshot != nullptr ? reinterpret_cast<const uint32_t*>(hd->snapshot + kQel1HdSnapshotNativeOffset)
                                 : nullptr;
}

// One display callback with its drawable, on the software GPU (display thread).
void display_update(Qel1MetalPresenter* p, const PlatformDisplayLinkUpdate* u, SoftGpuDrawable* drawable) {
  const SoftGpuTextureRef& target = drawable->texture;
  DrawJob job;
  // Leaving here presents nothing; on_update then gives the drawable back.
  if (!begin_draw(p, u, drawable->id, target->width, target->height, &job)) return;
  const DrawRecord record = job.record;
  const SoftGpuViewport viewport = fitted_viewport(job, target->width, target->height);

  SoftGpuCommandBuffer* buffer = new (std::nothrow) SoftGpuCommandBuffer(p->device);
  if (buffer == nullptr) return;
  bool encoded;
  Qel1HdMetalFrameRef& hd = job.hd;
  if (hd != nullptr) {
    // encodeFrame composes the scene into hd->texture. If it cannot, the native picture is drawn
    // instead: HD frames are queued at four times the native size, so a job of 1368 x 896 reads
    // 342 x 224 pixels. The viewport suits both, because the proportions are the same.
    if (hd->owner != nullptr && hd->owner->encodeFrame(hd.get(), buffer)) {
      encoded = p->graphics->encodeTexture(hd->texture, target, viewport, job.settings, buffer);
    } else {
      encoded = p->graphics->encodePixels(hd_native_pixels(hd), job.width / 4, job.height / 4, target, viewport,
                                          job.settings, buffer);
    }
    // The HD frame stays alive until the GPU is done with it.
    buffer->add_completed_handler([hd](SoftGpuCommandBuffer*) mutable { hd.reset(); });
  } else {
    // Read without frameLock: producers write only to ring slots, and this buffer re-enters the
    // ring only when this same thread takes the next frame.
    encoded = p->graphics->encodePixels(p->currentFrame.pixels, job.width, job.height, target, viewport, job.settings,
                                        buffer);
  }
  if (encoded) {
    const uint64_t callback = record.callback;
    // Captures the number by value, because the handler can run after this function has returned.
    buffer->add_completed_handler([callback](SoftGpuCommandBuffer* b) {
      if (b->status() == SoftGpuStatus::kError) {
        fprintf(stderr, "[metal-error] callback=%llu status=%ld error=%s\n", static_cast<unsigned long long>(callback),
                static_cast<long>(b->status()), b->error() != nullptr ? b->error() : "unknown");
      }
    });
    // The handler is set before the drawable is presented and carries its own copy of the record,
    // since later callbacks will have changed the presenter's counters by the time the picture is
    // shown.
    p->metalLayer->set_presented_handler(drawable, [p, record](const SoftGpuDrawable* shown) {
      record_presented(p, shown->id, shown->presented_time, record);
    });
    buffer->present_drawable(p->metalLayer, drawable);
  }
  // Committed even when nothing was encoded, so that the completion handler releasing the HD frame
  // still has a buffer to finish.
  buffer->commit();
  delete buffer;
}

// Registered for the software GPU only. It gives the layer its refresh tick, at which presented
// drawables are scanned out; on OpenGL the swap takes that role.
void on_refresh(void* context, const PlatformDisplayLinkUpdate* update) {
  static_cast<Qel1MetalPresenter*>(context)->metalLayer->scan_out(update->timestamp);
}

void on_update(void* context, const PlatformDisplayLinkUpdate* update) {
  Qel1MetalPresenter* p = static_cast<Qel1MetalPresenter*>(context);
  SoftGpuDrawable* drawable = p->metalLayer->next_drawable();
  if (drawable == nullptr) return;  // every drawable in use: no callback this refresh
  display_update(p, update, drawable);
  // Called on every path, so a drawable that display_update did not present goes back to the layer
  // instead of staying in use.
  p->metalLayer->release_unpresented(drawable);
}

// ---------------------------------------------------------------------------
// OpenGL (display thread)

// Runs the completion of finished command buffers, oldest first.
void gl_retire(Qel1MetalPresenter* p) {
  while (!p->glPending.empty() && p->glPending.front()->poll()) p->glPending.pop_front();
}

// Takes the newest dialog picture from the main thread when it changed and
// lays it over the window.
void gl_draw_overlay(Qel1MetalPresenter* p, const Qel1GlTextureRef& window) {
  {
    // Held during the upload too, because replace reads overlayPixels in place while the main
    // thread might assign a new picture.
    std::lock_guard<std::mutex> lock(p->overlayLock);
    if (p->overlayGeneration != p->glOverlayShown) {
      // Noted before the upload, so each generation is tried once. Several pictures set between
      // two callbacks come down to the last one.
      p->glOverlayShown = p->overlayGeneration;
      // A size of 0 is how the main thread takes the dialog away.
      if (p->overlayWidth < 1 || p->overlayHeight < 1) {
        p->glOverlay.reset();
      } else {
        // A picture of the same size reuses the texture and only replaces its contents.
        if (p->glOverlay == nullptr || p->glOverlay->width != p->overlayWidth ||
            p->glOverlay->height != p->overlayHeight) {
          p->glOverlay = p->glGraphics->texture(p->overlayWidth, p->overlayHeight, SoftGpuPixelFormat::kBGRA8Unorm,
                                                true);
        }
        if (p->glOverlay != nullptr) {
          Qel1GlPasses::replace(p->glOverlay, p->overlayPixels.data(), static_cast<size_t>(p->overlayWidth) * 4);
        }
      }
    }
  }
  if (p->glOverlay != nullptr) p->glGraphics->drawOverlay(p->glOverlay, window);
}

// One display callback on OpenGL: the passes draw into the window's
// framebuffer, which is then swapped.
void gl_update(void* context, const PlatformDisplayLinkUpdate* u) {
  Qel1MetalPresenter* p = static_cast<Qel1MetalPresenter*>(context);
  // Done before anything can return early, so finished buffers release their HD frames even when
  // this callback draws nothing.
  gl_retire(p);
  int width = 1;
  int height = 1;
  {
    // The main thread keeps this size up to date in Qel1MacMetalPresenterComposite.
    std::lock_guard<std::mutex> lock(p->frameLock);
    width = p->drawableWidth;
    height = p->drawableHeight;
  }
  DrawJob job;
  // The id this picture will have if it is swapped; the counter itself moves on only after the
  // swap.
  if (!begin_draw(p, u, p->glDrawableId + 1, width, height, &job)) return;
  if (p->glWindow == nullptr || p->glWindow->width != width || p->glWindow->height != height) {
    p->glWindow = Qel1GlWindowTarget(width, height);
  }
  const Qel1GlTextureRef& target = p->glWindow;
  const SoftGpuViewport viewport = fitted_viewport(job, width, height);

  std::unique_ptr<Qel1GlCommandBuffer> buffer(new (std::nothrow) Qel1GlCommandBuffer());
  if (buffer == nullptr) return;
  bool encoded;
  if (job.hd != nullptr) {
    const Qel1HdMetalFrameRef& hd = job.hd;
    // The HD scene is composed by the HD renderer's passes on this context;
    // where they are not available, by the renderer on the software GPU,
    // whose picture is uploaded and goes through the passes here.
    if (p->glHd == nullptr && !p->glHdFailed) {
      // Created here rather than at start because it needs the context that is current on this
      // thread, and only HD frames need it. glHdFailed keeps a failure from being retried and
      // reported at every callback.
      std::string error;
      p->glHd = Qel1HdGlRenderer::create(p->glContext, nullptr, &error);
      p->glHdFailed = p->glHd == nullptr;
      if (p->glHdFailed) {
        fprintf(stderr, "[hd-metal] OpenGL compose unavailable (%s); composing on the software GPU\n", error.c_str());
      } else {
        fprintf(stderr, "[hd-metal] composing on OpenGL\n");
      }
    }
    const auto compose_start = std::chrono::steady_clock::now();
    Qel1GlTextureRef composed_gl = p->glHd != nullptr ? p->glHd->compose(hd.get()) : nullptr;
    if (composed_gl != nullptr) {
      encoded = p->glGraphics->encodeTexture(composed_gl, target, viewport, job.settings, buffer.get());
      // The trace line of the frame, timed from the compose to the end of
      // the buffer that draws it, as the software GPU's frames are.
      if (hd->owner != nullptr) {
        Qel1HdMetalRenderer* owner = hd->owner;
        const uint32_t sequence = hd->sequence;
        // The handler takes the renderer and the number instead of the frame. The bare pointer
        // holds because gl_end waits for the pending buffers, and the HD renderer is deleted only
        // after the thread has ended.
        buffer->add_completed_handler([owner, sequence, compose_start]() {
          owner->traceFrame(
              sequence,
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - compose_start).count(), false);
        });
      }
    } else {
      SoftGpuCommandBuffer composed(p->device);
      bool have_texture = hd->owner != nullptr && hd->owner->encodeFrame(hd.get(), &composed);
      composed.commit();
      const SoftGpuTexture* picture = have_texture ? hd->texture.get() : nullptr;
      // The composed picture is uploaded only if its buffer has already completed and its format
      // matches the upload texture.
      have_texture = picture != nullptr && composed.status() == SoftGpuStatus::kCompleted &&
                     picture->format == SoftGpuPixelFormat::kBGRA8Unorm;
      if (have_texture) {
        if (p->glHdUpload == nullptr || p->glHdUpload->width != picture->width ||
            p->glHdUpload->height != picture->height) {
          p->glHdUpload = p->glGraphics->texture(picture->width, picture->height, SoftGpuPixelFormat::kBGRA8Unorm, true);
        }
        have_texture = p->glHdUpload != nullptr &&
                       Qel1GlPasses::replace(p->glHdUpload, picture->bgra, static_cast<size_t>(picture->width) * 4);
      }
      // Last of three choices: the scene composed on OpenGL, the scene composed on the software
      // GPU and uploaded, and finally the native picture at a quarter of the job's size in each
      // direction.
      encoded = have_texture ? p->glGraphics->encodeTexture(p->glHdUpload, target, viewport, job.settings, buffer.get())
                             : p->glGraphics->encodePixels(hd_native_pixels(hd), job.width / 4, job.height / 4, target,
                                                           viewport, job.settings, buffer.get());
    }
    // The HD frame stays alive until the GPU is done with it.
    Qel1HdMetalFrameRef keep = hd;
    // Clearing the captured copy releases the frame when the handler runs, not only when the
    // buffer is destroyed.
    buffer->add_completed_handler([keep]() mutable { keep.reset(); });
  } else {
    encoded = p->glGraphics->encodePixels(p->currentFrame.pixels, job.width, job.height, target, viewport,
                                          job.settings, buffer.get());
  }
  // Only a picture encoded without an error is swapped in; otherwise the window keeps what it
  // showed before.
  if (encoded && buffer->error() == nullptr) {
    bool keep_copy = false;
    {
      // The flag is read under a short lock of its own, so the slow read-back below does not block
      // the main thread.
      std::lock_guard<std::mutex> lock(p->captureLock);
      keep_copy = p->keepCopies;
    }
    if (keep_copy) {
      std::vector<uint32_t> pixels;
      // Read before the overlay is drawn, so the copy holds the game picture without the dialog,
      // and before the swap, after which the back buffer's contents are undefined.
      if (Qel1GlGraphics::readPixels(target, &pixels)) {
        std::lock_guard<std::mutex> lock(p->captureLock);
        // Swapping keeps the lock short; the old copy is freed after it has been released.
        p->capture.swap(pixels);
        p->captureWidth = width;
        p->captureHeight = height;
      }
    }
    gl_draw_overlay(p, target);
    SDL_GL_SwapWindow(p->window);
    ++p->glDrawableId;
    // OpenGL has no presented handler here, so the time at which the swap returned stands in for
    // the presented time.
    record_presented(p, p->glDrawableId, platform_display_link_now(p->displayThread.link), job.record);
  } else if (buffer->error() != nullptr) {
    fprintf(stderr, "[metal-error] callback=%llu status=%ld error=%s\n",
            static_cast<unsigned long long>(job.record.callback), static_cast<long>(SoftGpuStatus::kError),
            buffer->error());
  }
  // Committed with or without a picture, so that the handlers holding HD frames get to run from
  // gl_retire or gl_end.
  buffer->commit();
  p->glPending.push_back(std::move(buffer));
}

// The display thread's begin hook. The context must be made on this thread, because a context is
// current on one thread at a time and every later OpenGL call comes from here. A false result
// makes Start fall back to the software GPU.
bool gl_begin(void* context) {
  Qel1MetalPresenter* p = static_cast<Qel1MetalPresenter*>(context);
  p->glContext = Qel1GlContextCreate(p->window, &p->glError);
  if (p->glContext == nullptr) return false;
  p->glGraphics =
      Qel1GlGraphics::create(p->glContext, s_gl_shader_path.empty() ? nullptr : s_gl_shader_path.c_str(), &p->glError);
  // glError keeps the reason for Start's warning; the context is undone here so that a failed
  // begin leaves none behind.
  if (p->glGraphics == nullptr) {
    Qel1GlContextDestroy(p->glContext);
    p->glContext = nullptr;
    return false;
  }
  return true;
}

// The display thread's end hook, with the context still in place. Pending buffers are waited for
// first, since they hold HD frames and textures; then textures, renderer and passes go, and the
// context last, because deleting OpenGL objects needs it.
void gl_end(void* context) {
  Qel1MetalPresenter* p = static_cast<Qel1MetalPresenter*>(context);
  for (auto& buffer : p->glPending) buffer->wait();
  p->glPending.clear();
  p->glWindow.reset();
  p->glOverlay.reset();
  p->glHdUpload.reset();
  delete p->glHd;
  p->glHd = nullptr;
  delete p->glGraphics;
  p->glGraphics = nullptr;
  Qel1GlContextDestroy(p->glContext);
  p->glContext = nullptr;
}

bool build_pipeline(Qel1MetalPresenter* p, std::string* error) {
  p->graphics = Qel1MetalGraphics::initWithDevice(p->device, s_shader_library, error);
  // No lock is needed: this runs while no display thread exists.
  Qel1GraphicsDefault(&p->graphicsSettings);
  return p->graphics != nullptr;
}

void open_scanout_log(Qel1MetalPresenter* p, double display_hz) {
  const char* path = Qel1EnvNonEmpty("QEL1_SCANOUT_LOG");
  // Without a path the log stays closed, and record_presented returns at its first check.
  if (path == nullptr) return;
  if (!Qel1DiagOutputOpenForSwitch(&p->trace, "[scanout-log]", path, "QEL1_SCANOUT_LOG")) return;
  Qel1DiagOutputPrintf(&p->trace,
          "{\"schema\":\"qel1.scanout.v1\",\"platform\":\"macos\",\"emulation_hz\":60.0,"
          "\"requested_display_hz\":%.6f,\"frame_slots\":%d}\n",
          display_hz, kQel1MetalFrameSlots);
  // The header now; the records every 120th display callback.
  Qel1DiagOutputHoldLines(&p->trace);
}

// Creates the display link and starts the display thread, on OpenGL (the
// thread makes the context and the pipelines before it reports) or on the
// software GPU. On failure nothing of either is left.
bool start_display_thread(Qel1MetalPresenter* p, double display_hz, bool gl) {
  PlatformDisplayLinkConfig config{};
  config.source = Qel1MacDisplayTickSource(p->window, &p->ticks);
  config.preferred_hz = display_hz;
  config.latency_frames = 1;
  // On OpenGL there is no metalLayer, so on_refresh must not be registered.
  config.on_refresh = gl ? nullptr : on_refresh;
  config.on_update = gl ? gl_update : on_update;
  config.context = p;
  PlatformDisplayLinkThread& t = p->displayThread;
  t.link = platform_display_link_create(&config);
  if (t.link == nullptr) return false;
  t.begin = gl ? gl_begin : nullptr;
  t.end = gl ? gl_end : nullptr;
  t.hook_context = p;
  // Compiling the pipelines may take a while on a busy machine.
  t.start_timeout_seconds = gl ? 20.0 : 1.0;
  p->gl = gl;
  if (platform_display_link_thread_start(&t, "qel1-display")) return true;
  // A thread that did not report success in time may still exist, so it is stopped before its link
  // is destroyed.
  platform_display_link_thread_stop(&t);
  platform_display_link_destroy(t.link);
  t.link = nullptr;
  // Start may call this function a second time for the software GPU with the same thread object,
  // so its flags go back to their first state.
  t.started = t.stopped = t.stop_requested = false;
  p->gl = false;
  return false;
}

// The software GPU's device, pipelines and layer for the display thread.
bool prepare_software_gpu(Qel1MetalPresenter* p) {
  // On OpenGL failure Start has already destroyed its own device, so this one replaces nothing.
  // Whatever is made here before a failure is freed when Start deletes the presenter.
  p->device = soft_gpu_device_create(-1);
  if (p->device == nullptr) {
    fprintf(stderr, "warning: Metal presentation device unavailable\n");
    return false;
  }
  std::string error;
  if (!build_pipeline(p, &error)) {
    fprintf(stderr, "warning: Metal presentation pipeline failed: %s\n", error.empty() ? "unknown" : error.c_str());
    return false;
  }
  p->metalLayer = new (std::nothrow) SoftGpuLayer(p->device);
  if (p->metalLayer == nullptr) return false;
  p->metalLayer->set_drawable_size(p->drawableWidth, p->drawableHeight);
  return true;
}

}  // namespace

// A second call while running succeeds and ignores its arguments. When it returns false nothing is
// left behind, and the caller has to present in some other way.
bool Qel1MacMetalPresenterStart(SDL_Window* window, int scaling, int fullscreen, double display_hz) {
  if (s_metal_presenter != nullptr) return true;
  // Written as a negation so that a NaN rate is refused as well.
  if (window == nullptr || !(display_hz > 0)) return false;
  Qel1MetalPresenter* p = new (std::nothrow) Qel1MetalPresenter();
  if (p == nullptr) return false;
  p->window = window;
  p->scaling = scaling;
  p->fullscreen = fullscreen != 0 ? 1 : 0;
  p->active = 1;
  // All buffers are allocated up front, one per slot and one for the current frame, so queueing
  // and drawing never allocate pixels. The results are checked together below, and the destructor
  // copes with null entries.
  for (Qel1MetalFrame& f : p->frames) f.pixels = new (std::nothrow) uint32_t[kFramePixels];
  p->currentFrame.pixels = new (std::nothrow) uint32_t[kFramePixels];
  bool frames_ok = p->currentFrame.pixels != nullptr;
  for (const Qel1MetalFrame& f : p->frames) frames_ok = frames_ok && f.pixels != nullptr;
  if (!frames_ok) {
    fprintf(stderr, "warning: Metal presentation device unavailable\n");
    delete p;
    return false;
  }
  window_pixel_size(window, &p->drawableWidth, &p->drawableHeight);
  SDL_RaiseWindow(window);
  const char* hd_metal = getenv("QEL1_HD_METAL");
  // Only the exact text 1 turns HD frames on.
  p->hdMetal = hd_metal != nullptr && strcmp(hd_metal, "1") == 0;
  p->fpsStats = qel1_fps_stats_enabled();
  p->keepCopies = s_keep_screen_copies;
  Qel1GraphicsDefault(&p->graphicsSettings);
  // Opened before either path is tried, so the log and its header are the same whichever one
  // draws.
  open_scanout_log(p, display_hz);

  // OpenGL on the window's own context, unless it is switched off or cannot
  // be had; then the software GPU.
  bool started = false;
  if (Qel1EnvFlagSet("QEL1_DISABLE_GL")) {
    fprintf(stderr, "[gl] QEL1_DISABLE_GL is set: the presenter draws on the software GPU\n");
  } else {
    // The HD renderer captures on a software device of its own (and composes
    // there when its OpenGL passes are not available).
    p->device = soft_gpu_device_create(-1);
    // When this returns true the begin hook has finished, so the context's fields can be read
    // below from this thread.
    started = p->device != nullptr && start_display_thread(p, display_hz, true);
    if (started) {
      fprintf(stderr, "[gl-presenter] %s %d.%d (%s) on the display thread\n",
              p->glContext->es ? "OpenGL ES" : "OpenGL", p->glContext->version / 10, p->glContext->version % 10,
              p->glContext->renderer.c_str());
    } else {
      fprintf(stderr, "warning: OpenGL presentation unavailable (%s); the presenter draws on the software GPU\n",
              p->glError.empty() ? "no device" : p->glError.c_str());
      // prepare_software_gpu creates a device of its own, so this one would leak if it were kept.
      soft_gpu_device_destroy(p->device);
      p->device = nullptr;
    }
  }
  if (!started) {
    if (!prepare_software_gpu(p) || !start_display_thread(p, display_hz, false)) {
      // A failed start_display_thread has already stopped the thread, so nothing uses the
      // presenter any more.
      delete p;
      return false;
    }
  }
  s_metal_presenter = p;
  fprintf(stderr, "[metal-presenter] active=1 requested_hz=%.3f slots=%d\n", display_hz, kQel1MetalFrameSlots);
  return true;
}

// Call it before the SDL renderer is destroyed, because destroying a renderer frees its textures
// and p->screen is destroyed here.
void Qel1MacMetalPresenterStop() {
  Qel1MetalPresenter* p = s_metal_presenter;
  if (p == nullptr) return;
  s_metal_presenter = nullptr;
  // The display thread works on this object until it has stopped, so this must come before the
  // delete.
  platform_display_link_thread_stop(&p->displayThread);
  if (p->screen != nullptr) SDL_DestroyTexture(p->screen);
  delete p;
}

bool Qel1MacMetalPresenterRunning() { return s_metal_presenter != nullptr; }

// Copies the picture, so the caller can reuse its buffer at once. Rows must follow each other
// without padding. Bad arguments and an inactive presenter drop the frame silently.
void Qel1MacMetalPresenterQueueFrame(const uint32_t* pixels, int width, int height, int presentation_width,
                                     const Qel1MacPresentationFrameInfo* info) {
  Qel1MetalPresenter* p = s_metal_presenter;
  if (p == nullptr || pixels == nullptr || info == nullptr || width < 1 || width > kQel1MetalFrameMaxWidth ||
      height < 1 || height > kQel1MetalFrameMaxHeight) {
    return;
  }
  std::lock_guard<std::mutex> lock(p->frameLock);
  // Checked under the lock, so no frame slips into the ring after Qel1MacMetalPresenterSetActive
  // has emptied it.
  if (!p->active) return;
  Qel1MetalFrame* f = producer_slot_locked(p);
  memcpy(f->pixels, pixels, static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  producer_commit_locked(p, f, width, height, presentation_width, info);
}

// False tells the caller to compose the picture on the processor. That happens when HD is off or
// has failed, when the size is not accepted, or when the capture gives no frame.
bool Qel1MacMetalPresenterQueueHdFrame(const uint32_t* native_pixels, int width, int height, int presentation_width,
                                       const Qel1MacPresentationFrameInfo* info) {
  Qel1MetalPresenter* p = s_metal_presenter;
  if (p == nullptr || !p->hdMetal || info == nullptr || p->hdInitializationFailed) return false;
  if (s_hd_services.frame_size == nullptr || s_hd_services.frame_size(native_pixels, width, height) == 0) return false;
  if (p->hdRenderer == nullptr) {
    std::string error;
    // Created with the first suitable frame. On OpenGL p->device exists just for this renderer.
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
  // Captured before frameLock is taken, so a callback is not held up by the work.
  Qel1HdMetalFrameRef frame = p->hdRenderer->captureNative(native_pixels, width, height);
  if (frame == nullptr) return false;
  if (frame->owner == nullptr) frame->owner = p->hdRenderer;
  std::lock_guard<std::mutex> lock(p->frameLock);
  if (p->active) {
    Qel1MetalFrame* f = producer_slot_locked(p);
    f->hdFrame = std::move(frame);
    // All three sizes are scaled by four, so a 342 x 224 picture is queued as 1368 x 896. Both
    // fallbacks to the native picture divide by four again.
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
  // Queued frames were made for the old geometry, so they are dropped rather than shown in the
  // wrong shape.
  empty_locked(p);
}

void Qel1MacMetalPresenterFlush() {
  Qel1MetalPresenter* p = s_metal_presenter;
  if (p == nullptr) return;
  std::lock_guard<std::mutex> lock(p->frameLock);
  empty_locked(p);
  // The deadline goes, but the divisor stays: a flush does not change the display's refresh rate.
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
    // Setting the same state again keeps the queue and the measured rate.
    if (p->active != value) {
      p->active = value;
      Qel1RefreshReset(&p->refresh);
      // Otherwise the first callback after a pause would measure the whole pause as one refresh.
      p->previousTargetPresentation = 0.0;
      empty_locked(p);
    }
  }
  // Done after frameLock is released, so a callback waiting for that lock can go on.
  platform_display_link_set_paused(p->displayThread.link, value == 0);
}

// Each callback copies the settings once, so a change applies from the next callback and never
// halfway through a picture.
void Qel1MacMetalPresenterSetGraphics(const Qel1GraphicsSettings* settings) {
  Qel1MetalPresenter* p = s_metal_presenter;
  if (p == nullptr || settings == nullptr) return;
  std::lock_guard<std::mutex> lock(p->frameLock);
  p->graphicsSettings = *settings;
}

// The callback is used only where Composite draws through SDL. On OpenGL the dialog is handed over
// as a picture instead.
void Qel1MacMetalPresenterSetOverlay(void (*overlay)(SDL_Renderer* renderer)) { s_overlay = overlay; }

void Qel1MacMetalPresenterSetOverlayPicture(const uint32_t* pixels, int width, int height) {
  Qel1MetalPresenter* p = s_metal_presenter;
  if (p == nullptr || !p->gl) return;
  std::lock_guard<std::mutex> lock(p->overlayLock);
  if (pixels == nullptr || width < 1 || height < 1) {
    // Already gone: the generation stays as it is, so the display thread has nothing to take over.
    if (p->overlayWidth == 0) return;
    p->overlayWidth = p->overlayHeight = 0;
  } else {
    p->overlayPixels.assign(pixels, pixels + static_cast<size_t>(width) * height);
    p->overlayWidth = width;
    p->overlayHeight = height;
  }
  // Raised last, under the same lock as the pixels and size, so the display thread sees a complete
  // picture.
  ++p->overlayGeneration;
}

bool Qel1MacMetalPresenterTakesOverlayPicture() {
  const Qel1MetalPresenter* p = s_metal_presenter;
  return p != nullptr && p->gl;
}

// To be called on the thread that owns the SDL renderer. With OpenGL it only passes the size on;
// with the software GPU it does the copy to the window itself.
bool Qel1MacMetalPresenterComposite(SDL_Renderer* renderer) {
  Qel1MetalPresenter* p = s_metal_presenter;
  if (p == nullptr || renderer == nullptr) return false;
  int w = 1;
  int h = 1;
  window_pixel_size(p->window, &w, &h);
  if (p->gl) {
    // The display thread draws and swaps the window itself; it only learns
    // the window's size here.
    std::lock_guard<std::mutex> lock(p->frameLock);
    p->drawableWidth = w;
    p->drawableHeight = h;
    return true;
  }
  p->metalLayer->set_drawable_size(w, h);

  p->metalLayer->read_front(&p->frontGeneration, [p, renderer](const SoftGpuTexture& front) {
    // The new texture is made before the old one is destroyed, so if creation fails the last
    // picture can still be drawn.
    if (p->screen == nullptr || p->screenWidth != front.width || p->screenHeight != front.height) {
      SDL_Texture* texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                               front.width, front.height);
      if (texture == nullptr) return;  // the old picture stays
      // Without blending the alpha bytes of the picture have no effect on the window.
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
  // SDL does not promise to keep the back buffer after a present, so the whole output is drawn
  // anew each time. Until a first picture exists it is plain black.
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  SDL_RenderClear(renderer);
  if (p->screen != nullptr) SDL_RenderCopy(renderer, p->screen, nullptr, nullptr);
  // Drawn after the picture so that it lies on top.
  if (s_overlay != nullptr) s_overlay(renderer);
  SDL_RenderPresent(renderer);
  return true;
}

// One hold of frameLock covers all values, so they belong to the same moment.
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
  stats->opengl = p->gl;
  return true;
}

// capacity counts pixels, not bytes. On OpenGL this returns the last kept copy, so it fails until
// copies are switched on and a picture has been swapped after that.
bool Qel1MacMetalPresenterReadScreen(uint32_t* pixels, size_t capacity, int* width, int* height) {
  Qel1MetalPresenter* p = s_metal_presenter;
  if (p == nullptr || pixels == nullptr) return false;
  if (p->gl) {
    std::lock_guard<std::mutex> lock(p->captureLock);
    const size_t n = static_cast<size_t>(p->captureWidth) * p->captureHeight;
    // The output sizes are written only on success; a buffer that is too small leaves them and the
    // pixels untouched.
    if (n == 0 || n > capacity || p->capture.size() != n) return false;
    memcpy(pixels, p->capture.data(), n * 4);
    if (width != nullptr) *width = p->captureWidth;
    if (height != nullptr) *height = p->captureHeight;
    return true;
  }
  uint64_t any = 0;  // a generation no front picture has
  bool fits = false;
  const bool read = p->metalLayer->read_front(&any, [&](const SoftGpuTexture& front) {
    const size_t n = static_cast<size_t>(front.width) * front.height;
    if (n > capacity) return;
    memcpy(pixels, front.bgra, n * 4);
    if (width != nullptr) *width = front.width;
    if (height != nullptr) *height = front.height;
    // read_front can succeed while the picture is too large for the buffer, so both results are
    // needed for success.
    fits = true;
  });
  return read && fits;
}

// Only the pointer is kept, so the library must still exist when a later start builds its
// pipelines.
void Qel1MacMetalPresenterSetShaderLibrary(const Qel1ShaderLibrary* library) { s_shader_library = library; }

// The display thread reads this string in gl_begin, so it has to be set before Start.
void Qel1MacMetalPresenterSetGlShaderPath(const char* path) { s_gl_shader_path = path != nullptr ? path : ""; }

// Sets the default for later starts and also switches a running presenter.
void Qel1MacMetalPresenterKeepScreenCopies(bool keep) {
  s_keep_screen_copies = keep;
  Qel1MetalPresenter* p = s_metal_presenter;
  if (p == nullptr) return;
  std::lock_guard<std::mutex> lock(p->captureLock);
  p->keepCopies = keep;
}

// Null brings back the built-in functions. A renderer that already exists is kept; the new creator
// is used only where none has been made yet.
void Qel1MacMetalPresenterSetHdServices(const Qel1HdGpuServices* services) {
  s_hd_services = services != nullptr ? *services : Qel1HdGpuServices{Qel1HdSceneGpuFrameSize, Qel1HdMetalRendererCreate};
}

void metal_presenter_reset_process_state_for_tests() {
  // First, so that no display thread is running while the settings it may read are cleared.
  Qel1MacMetalPresenterStop();
  s_shader_library = nullptr;
  s_gl_shader_path.clear();
  s_keep_screen_copies = false;
  s_overlay = nullptr;
  Qel1MacMetalPresenterSetHdServices(nullptr);
}
