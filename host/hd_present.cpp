// HD scene present: the fourfold frame of a finished scene, composed in 16
// bands of 14 lines on a pool of worker threads, where every native pixel
// whose native reconstruction differs from the drawn frame keeps its native
// colour; and the flat GPU frame record that the HD renderer composes from.
#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <mutex>
#include <thread>

#include "host/hd_gpu_types.h"
#include "host/hd_scene.h"
#include "host/hd_scene_model.h"
#include "host/hd_services.h"
#include "platform/threads.h"

namespace qel1hd {

namespace {

// Draws a finished scene at four times its native size and packs the same scene state into one
// flat record for the GPU. The present call first checks that the caller's picture matches the
// recorded one, then splits the 224 lines into 16 bands that share nothing they write: each band
// has its own output rows and its own statistics slot. The GPU path is two calls, one for the size
// and one for the copy, which read the same static scene state, so that state must not change
// between them. Both paths need a finished, active scene.
constexpr int kBands = 16;
constexpr int kBandLines = 14;

struct HdBandStats {
  int32_t mismatches;
  int32_t hits;
  int32_t misses;
  int32_t min_x, max_x, min_y, max_y;
};

// Shared by the bands of one present: native and width are only read, and a band writes just its
// own entry of bands.
struct PresentContext {
  const uint32_t* native;
  int width;
  HdBandStats bands[kBands];
};

PlatformThreadPool* s_pool = nullptr;
std::once_flag s_pool_once;

PlatformThreadPool* pool() {
  std::call_once(s_pool_once, [] {
    // hardware_concurrency may return 0 when the count is unknown, so it is raised to 1 first. The
    // pool size is one less than the capped count: 8 cores give 7, 32 cores give 15, and 1 or
    // unknown gives 0.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    s_pool = platform_thread_pool_create(static_cast<int>(std::min(cores, 16u)) - 1);
  });
  return s_pool;
}

void RenderBand(void* opaque, int band, int /*worker*/) {
  PresentContext* context = static_cast<PresentContext*>(opaque);
  HdBandStats& stats = context->bands[band];
  const int W = context->width;
  // The minimums start past the last valid coordinate so that the first mismatch replaces them;
  // the maximums rely on the caller having zeroed the context.
  stats.min_x = W;
  stats.min_y = kLines;
  uint32_t hits = 0;
  uint32_t misses = 0;
  // Counted in pixels, not bytes. With W = 256 the pitch is 1024, so native pixel (10, 3) starts
  // at output index 12 * 1024 + 40 = 12328.
  const size_t pitch = static_cast<size_t>(W) * 4;
  for (int y = band * kBandLines; y < band * kBandLines + kBandLines; ++y) {
    for (int x = 0; x < W; ++x) {
      const uint32_t native = context->native[y * W + x];
      // With hd false this yields the native reconstruction, which decides whether the HD result
      // may be used for this pixel at all.
      const uint32_t v = Pixel(x, y, 0, 0, false, nullptr, nullptr);
      uint32_t* out = &output[static_cast<size_t>(4 * y) * pitch + 4 * x];
      // The mask drops the alpha byte, so only a difference in red, green or blue counts as a
      // mismatch.
      if (((v ^ native) & 0xFFFFFF) != 0) {
        ++stats.mismatches;
        stats.min_x = std::min(stats.min_x, x);
        stats.max_x = std::max(stats.max_x, x);
        stats.min_y = std::min(stats.min_y, y);
        stats.max_y = std::max(stats.max_y, y);
        // Fills the whole 4 x 4 cell with the drawn colour, so a pixel the model cannot reproduce
        // looks exactly as in the native frame.
        for (int sy = 0; sy < 4; ++sy) {
          for (int sx = 0; sx < 4; ++sx) out[sy * pitch + sx] = native;
        }
        continue;
      }
      for (int sy = 0; sy < 4; ++sy) {
        for (int sx = 0; sx < 4; ++sx) out[sy * pitch + sx] = Pixel(x, y, sx, sy, true, &hits, &misses);
      }
    }
  }
  stats.hits = static_cast<int32_t>(hits);
  stats.misses = static_cast<int32_t>(misses);
}

// Compares alpha too, byte for byte. Callers must check the height and width against kLines and
// s_width first, because the comparison reads width x 224 pixels from both pictures: 229376 bytes
// at width 256.
bool same_as_original(const uint32_t* native, int width) {
  return memcmp(native, original, static_cast<size_t>(width) * kLines * 4) == 0;
}

// The art pixels the GPU record needs for the objects (0 when none).
uint64_t object_art_pixels() {
  // Counts per object, so a material used by two objects counts twice. This must stay in step with
  // the copy loop in Qel1HdSceneCopyGpuFrame, which writes art in the same way; a 16 x 16 object
  // with a reference counts 512 pixels.
  uint64_t n = 0;
  for (uint32_t k = 0; k < s_object_count; ++k) {
    const HdMaterial* m = objects[k].material;
    if (m == nullptr) continue;
    const uint64_t area = static_cast<uint64_t>(m->width) * static_cast<uint64_t>(m->height);
    n += m->reference != nullptr ? 2 * area : area;
  }
  return n;
}

// A fixed plate, the hoard scene or an empty pack rules out the GPU record, although
// Qel1HdScenePresent does not test for them.
bool gpu_state_ready() {
  return s_fixed_plate == 0 && !s_hoard_scene && Qel1HdEnabled() && s_pack_count > 0 && s_scene_enabled &&
         s_scene_active && s_frame_finished;
}

// Room for at least one art pixel is reserved, so a record without art is 5282732 + 4 = 5282736
// bytes. The copy writes a zero into that pixel.
size_t record_size() { return kQel1HdGpuFrameFixedBytes + 4 * std::max<uint64_t>(object_art_pixels(), 1); }

// Copying bytes lets a value go to any offset without the buffer having to be aligned for T.
template <class T>
void put(uint8_t* record, size_t offset, T value) {
  memcpy(record + offset, &value, sizeof(T));
}

// pack_index counts only while the material borrows its art from the pack. Otherwise the result is
// -1, which is why the record carries a separate flag for whether a material exists.
int32_t pack_index_of(const HdMaterial* m) { return (m != nullptr && m->borrowed) ? static_cast<int32_t>(m->pack_index) : -1; }

}  // namespace

}  // namespace qel1hd

using namespace qel1hd;

// Returns the static output buffer, which the next newly drawn frame overwrites; the caller must
// not free it. The size tests come before the picture comparison because that comparison relies on
// them.
const uint32_t* Qel1HdScenePresent(const uint32_t* native, int width, int height) {
  if (!s_scene_enabled || !s_scene_active || !s_frame_finished || native == nullptr || height != kLines ||
      width != s_width || !same_as_original(native, width)) {
    return nullptr;
  }
  // Presenting the same frame again reuses the finished picture, and therefore adds no second
  // trace line.
  if (s_scene_frames == s_presented_frame) return output;
  s_presented_frame = s_scene_frames;
  PresentContext context;
  // Zeroes the mismatch counts and the box maximums, which RenderBand does not set itself.
  memset(&context, 0, sizeof(context));
  context.native = native;
  context.width = width;
  PlatformThreadPool* workers = pool();
  if (workers != nullptr) {
    // The context is on this stack and its statistics are read straight afterwards, so the run has
    // to return only once every band is done.
    platform_thread_pool_run(workers, kBands, RenderBand, &context);
  } else {
    for (int band = 0; band < kBands; ++band) RenderBand(&context, band, 0);
  }
  uint32_t mismatches = 0, hits = 0, misses = 0;
  // Order is left, top, right, bottom, with inclusive edges. With no mismatch the trace shows the
  // start values, for example [256,224,0,0].
  int box[4] = {width, kLines, 0, 0};
  for (const HdBandStats& b : context.bands) {
    mismatches += static_cast<uint32_t>(b.mismatches);
    hits += static_cast<uint32_t>(b.hits);
    misses += static_cast<uint32_t>(b.misses);
    if (b.mismatches > 0) {
      box[0] = std::min(box[0], b.min_x);
      box[1] = std::min(box[1], b.min_y);
      box[2] = std::max(box[2], b.max_x);
      box[3] = std::max(box[3], b.max_y);
    }
  }
  if (Qel1DiagOutputIsOpen(&s_trace_out)) {
    const char* plate = s_fixed_plate == 1 ? "hoard" : s_fixed_plate == 2 ? "treehouse" : "none";
    Qel1DiagOutputPrintf(&s_trace_out,
            "{\"frame\":%" PRIu64 ",\"fixed_plate\":\"%s\",\"mismatch_pixels\":%u,\"mismatch_bbox\":[%d,%d,%d,%d],"
            "\"material_hits\":%u,\"material_misses\":%u,\"objects\":%u,\"cache_entries\":%u,"
            "\"cache_evictions\":%" PRIu64 ",\"cache_failures\":%" PRIu64 ",\"resident_materials\":%u,"
            "\"resident_bytes\":%" PRIu64 ",\"material_file_reads\":%" PRIu64 "}\n",
            s_scene_frames, plate, mismatches, box[0], box[1], box[2], box[3], hits, misses, s_object_count,
            s_material_count, s_evictions, s_cache_failures, s_pack_count, s_resident_bytes, s_file_reads);
    Qel1DiagOutputFlush(&s_trace_out);
  }
  return output;
}

uint32_t Qel1HdSceneResidentCount() { return s_pack_count; }
uint64_t Qel1HdSceneResidentBytes() { return s_resident_bytes; }

// Entries store the native size, so a 32 x 32 entry reports 128 x 128. The pixels stay owned by
// the pack, and an index out of range leaves width and height untouched.
const uint32_t* Qel1HdSceneResidentPixels(uint32_t i, int* width, int* height) {
  if (i >= s_pack_count) return nullptr;
  if (width != nullptr) *width = 4 * s_pack_entries[i].width;
  if (height != nullptr) *height = 4 * s_pack_entries[i].height;
  return s_pack_entries[i].hd;
}

// The caller's picture is checked only here; the copy takes no picture and writes the recorded
// one.
size_t Qel1HdSceneGpuFrameSize(const uint32_t* native, int width, int height) {
  if (!gpu_state_ready() || native == nullptr || height != kLines || width != s_width ||
      !same_as_original(native, width)) {
    return 0;
  }
  return record_size();
}

bool Qel1HdSceneCopyGpuFrame(void* buffer, size_t capacity) {
  namespace g = qel1_hd_gpu;
  // Everything is checked before the first write, so a refusal leaves the buffer unchanged.
  if (!gpu_state_ready() || buffer == nullptr || capacity < record_size()) return false;
  uint8_t* r = static_cast<uint8_t*>(buffer);
  put<int32_t>(r, g::kWidth, s_width);
  put<int32_t>(r, g::kObjectCount, static_cast<int32_t>(s_object_count));
  put<uint32_t>(r, g::kFrameNumber, static_cast<uint32_t>(s_scene_frames));
  put<int32_t>(r, g::kBrightness, s_brightness);
  for (int L = 0; L < 3; ++L) {
    const HdBackgroundLayer& layer = backgrounds[L];
    put<int32_t>(r, g::kLayerWidths + 4 * L, layer.width);
    put<int32_t>(r, g::kLayerHeights + 4 * L, layer.height);
    // Only the used part of each layer is copied; the rest of its fixed stride keeps whatever the
    // buffer held.
    const size_t pixels = static_cast<size_t>(layer.width) * layer.height;
    memcpy(r + g::kLayerColor + L * g::kLayerColorStride, layer.color, pixels * 4);
    memcpy(r + g::kLayerSource + L * g::kLayerSourceStride, layer.source, pixels * 2);
    for (int by = 0; by < layer.height / 32; ++by) {
      for (int bx = 0; bx < layer.width / 32; ++bx) {
        // Block rows are always 16 entries apart, even in a narrower layer. In a layer 256 pixels
        // wide, column 3 of row 1 is block 19, and for layer 1 its byte offset is 4 * (256 + 19) =
        // 1100.
        const int d = by * 16 + bx;
        const size_t at = 4 * (static_cast<size_t>(L) * 256 + d);
        put<int32_t>(r, g::kBlockMaterial + at, pack_index_of(layer.block_material[d]));
        put<int32_t>(r, g::kBlockHas + at, layer.block_material[d] != nullptr ? 1 : 0);
        put<int32_t>(r, g::kBlockAlternate + at, pack_index_of(layer.block_alternate[d]));
        // Bit 16 marks a world block, so an empty mask (0x10000) still differs from a block that
        // is not one (0).
        put<int32_t>(r, g::kBlockMask + at, layer.block_world[d] == 1 ? 0x10000 + layer.block_mask[d] : 0);
      }
    }
  }
  memcpy(r + g::kLineHofs, s_line_hofs, sizeof(s_line_hofs));
  memcpy(r + g::kLineVofs, s_line_vofs, sizeof(s_line_vofs));
  // These line values are stored in 8 or 16 bits and widened here to one 32-bit word per line.
  for (int y = 0; y < kLines; ++y) {
    put<uint32_t>(r, g::kLineMain + 4 * y, s_line_main[y]);
    put<uint32_t>(r, g::kLineMath + 4 * y, s_line_math[y]);
    put<uint32_t>(r, g::kLineFixed + 4 * y, s_line_fixed[y]);
  }
  memcpy(r + g::kLineBackdrop, s_line_backdrop, sizeof(s_line_backdrop));
  memcpy(r + g::kHighBackdrop, high_backdrop, sizeof(high_backdrop));
  memcpy(r + g::kPalette, palette, sizeof(palette));
  if (s_active_color_map != nullptr) {
    memcpy(r + g::kColorMap, s_active_color_map, 1024);
  } else {
    memset(r + g::kColorMap, 0, 1024);
  }
  memcpy(r + g::kNative, original, static_cast<size_t>(s_width) * kLines * 4);
  uint32_t art = 0;
  uint8_t* art_area = r + g::kFixedBytes;
  for (uint32_t k = 0; k < s_object_count; ++k) {
    const HdObject& o = objects[k];
    const HdMaterial* m = o.material;
    // The initialiser is positional and must follow the field order of HdGpuObject. Both offsets
    // stay -1 unless art is written below.
    g::HdGpuObject rec = {o.x, o.y, o.width, o.height, o.layer, -1, pack_index_of(m), m != nullptr ? 1 : 0, -1,
                          o.low_palette ? 1 : 0};
    if (m != nullptr) {
      const size_t area = static_cast<size_t>(m->width) * m->height;
      // Offsets count pixels from the start of the art area, not bytes. A 16 x 16 object with a
      // reference followed by an 8 x 8 one gives 0, 256 and 512, and a total of 576.
      rec.art_offset = static_cast<int32_t>(art);
      memcpy(art_area + 4 * static_cast<size_t>(art), m->native, area * 4);
      art += static_cast<uint32_t>(area);
      if (m->reference != nullptr) {
        rec.reference_offset = static_cast<int32_t>(art);
        memcpy(art_area + 4 * static_cast<size_t>(art), m->reference, area * 4);
        art += static_cast<uint32_t>(area);
      }
    }
    memcpy(r + g::kObjects + sizeof(rec) * k, &rec, sizeof(rec));
  }
  if (art == 0) put<uint32_t>(r, g::kFixedBytes, 0);
  put<uint32_t>(r, g::kArtPixelCount, art);
  return true;
}
