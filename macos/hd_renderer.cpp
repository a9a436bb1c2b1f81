// The HD renderer: composes the fourfold HD scene on the GPU device from one
// GPU frame record per frame (eight slots), with the art of every preloaded
// pack entry resident in one device buffer. Three kernels: hd_oracle (one
// thread per native pixel: rebuilds it natively and marks it in the slot's
// mask where it differs from the drawn frame), hd_compose (one thread per HD
// pixel: the native pixel where marked, else the HD sub-pixel) and hd_polish
// (an optional filter with the polish and finish strengths). The processor's
// compose is the oracle: the composed picture equals it pixel for pixel.
//
// The kernels read nothing but the record, the resident art and the
// material table, so they are the same rules written a second time against
// the record; the validation path compares the two.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "host/hd_gpu_types.h"
#include "host/hd_scene.h"
#include "host/hd_services.h"
#include "macos/graphics_passes.h"
#include "macos/hd_gpu.h"
#include "runtime/file_output.h"

namespace {

namespace g = qel1_hd_gpu;

// One byte under 2^34, so the pack has fewer than 2^32 four-byte pixels and each pixel offset fits
// the 32-bit offset that init stores in a material.
constexpr uint64_t kMaxResidentBytes = 17179869183ull;
// Sized for the widest native picture, 342 x 224, so a slot's mask buffer survives a change of
// width. The kernels use one byte per native pixel, packed W to a row.
constexpr size_t kMaskBytes = 342 * 224 * 4;

// -1 means not set yet: the first read then takes the environment variable. Set values lie in
// 0..100.
std::atomic<int> s_polish{-1};
std::atomic<int> s_finish{-1};

int clamp100(int v) { return v < 0 ? 0 : (v > 100 ? 100 : v); }

// Turns the stored percentage into 0..1, so 35 gives 0.35. A missing or non-numeric variable
// counts as 0, and 150 is cut to 100.
float strength(std::atomic<int>* stored, const char* variable) {
  int v = stored->load();
  if (v < 0) {
    const char* text = getenv(variable);
    const int read = clamp100(text != nullptr ? atoi(text) : 0);
    int expected = -1;
    // Stores only if the value is still -1. If a setter got in between, its value stays and the
    // reload below picks it up.
    stored->compare_exchange_strong(expected, read);
    v = stored->load();
  }
  return static_cast<float>(v) / 100.0f;
}

// ---------------------------------------------------------------------------
// The record compositor (the kernels' rules)

struct Record {
  // The start of the frame record; the offsets given to i32, u32 and u16 are bytes from here.
  const uint8_t* r;
  size_t record_length;
  const uint32_t* art;
  size_t art_pixels;
  const g::HdGpuMaterial* materials;
  uint32_t material_count;
  // Object pixels that travel with the frame, as opposed to art, which is the resident pack.
  // encodeFrame binds the record a second time, past its fixed part, to supply them.
  const uint32_t* object_art;
  size_t object_art_pixels;
};

// Copying the bytes avoids any demand on the alignment or type of the record memory.
inline int32_t i32(const Record& R, size_t offset) {
  int32_t v;
  memcpy(&v, R.r + offset, 4);
  return v;
}
inline uint32_t u32(const Record& R, size_t offset) {
  uint32_t v;
  memcpy(&v, R.r + offset, 4);
  return v;
}
inline uint16_t u16(const Record& R, size_t offset) {
  uint16_t v;
  memcpy(&v, R.r + offset, 2);
  return v;
}

inline uint32_t alpha(uint32_t c) { return c >> 24; }
inline int clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Blends two colours with straight alpha, rounding to nearest. The callers pass a top alpha of 1
// to 254, which keeps the divisor gg above zero. Half-transparent white 0x80FFFFFF over opaque
// black gives e = 32640, f = 32385, gg = 65025 and the result 0xFF808080.
uint32_t over(uint32_t top, uint32_t bottom) {
  const uint32_t A = alpha(top);
  const uint32_t e = 255 * A;
  const uint32_t f = (255 - A) * alpha(bottom);
  const uint32_t gg = e + f;
  uint32_t out = ((gg + 127) / 255) << 24;
  for (int s = 0; s <= 16; s += 8) out |= ((e * ((top >> s) & 0xFF) + f * ((bottom >> s) & 0xFF) + gg / 2) / gg) << s;
  return out;
}

// Paints s on the pixel: opaque replaces it, fully transparent leaves it, and anything between is
// blended, or copied unchanged when nothing lies beneath.
void put_on(uint32_t s, uint32_t* u) {
  if (alpha(s) == 255) {
    *u = s;
  } else if (alpha(s) != 0) {
    *u = alpha(*u) != 0 ? over(s, *u) : s;
  }
}

// Shifts each colour channel by plus - minus and keeps the alpha of c. This carries a palette
// change over to the art: a channel of 200 whose reference went from 100 to 120 becomes 220, and
// results are held within 0..255.
uint32_t corrected(uint32_t c, uint32_t plus, uint32_t minus) {
  uint32_t out = c & 0xFF000000u;
  for (int s = 0; s <= 16; s += 8) {
    out |= static_cast<uint32_t>(clamp255(static_cast<int>((c >> s) & 0xFF) + static_cast<int>((plus >> s) & 0xFF) -
                                          static_cast<int>((minus >> s) & 0xFF)))
           << s;
  }
  return out;
}

// Applies the row's colour math to the native colour b in five bits, then adds back the difference
// between art colour a and b, so art detail survives. Bits 0 to 5 of math enable it per code, 0x40
// halves and 0x80 subtracts. For a = 88, b = 80 and a fixed value of 4, adding gives 10 + 4 = 14,
// widened to 115, plus 8 is 123; with halving it is 57 + 4 = 61.
uint32_t shade(const Record& R, uint32_t a, uint32_t b, int code, int row) {
  const uint32_t math = u32(R, g::kLineMath + 4 * row);
  if (code > 5 || !((math >> code) & 1)) return a;
  const uint32_t fixed = u32(R, g::kLineFixed + 4 * row);
  uint32_t out = a & 0xFF000000u;
  const int shifts[3] = {16, 8, 0};
  for (int c = 0; c < 3; ++c) {
    const int s = shifts[c];
    const int bc = static_cast<int>((b >> s) & 0xFF);
    const int delta = static_cast<int>((a >> s) & 0xFF) - bc;
    // The fixed colour packs its channels in the opposite order: its lowest five bits go with the
    // colour byte at shift 16.
    const int f5 = static_cast<int>((fixed >> (5 * c)) & 31);
    int r5 = (math & 0x80) ? (bc >> 3) - f5 : (bc >> 3) + f5;
    // A subtraction must stop at zero before it is halved. The upper limit is needed only without
    // halving, since the largest sum, 62, halves to 31.
    r5 = std::max(r5, 0);
    int value;
    if (math & 0x40) {
      const int h = r5 >> 1;
      value = ((h << 3) + (h >> 2)) + delta / 2;
    } else {
      const int m = std::min(r5, 31);
      value = ((m << 3) + (m >> 2)) + delta;
    }
    out |= static_cast<uint32_t>(clamp255(value)) << s;
  }
  return out;
}

// The HD art pixel (cu, cv, sub-pixel) of pack material index, or 0 outside.
bool material_art(const Record& R, int32_t index, int cu, int cv, int sx, int sy, uint32_t* out) {
  // False means there is no such material and leaves *out untouched, so callers keep their native
  // colour. True with 0 means the material exists but is transparent there.
  if (index < 0 || static_cast<uint32_t>(index) >= R.material_count) return false;
  const g::HdGpuMaterial& m = R.materials[index];
  const int w = static_cast<int>(m.hd_width / 4);
  const int h = static_cast<int>(m.hd_height / 4);
  if (cu >= w || cv >= h) {
    *out = 0;
    return true;
  }
  // Each native pixel covers 4 x 4 art pixels. For cu 2, cv 1, sx 3, sy 2 and a width of 128, the
  // position is 6 * 128 + 8 + 3 = 779 past the material's offset. The bound check turns a position
  // beyond the art into transparent.
  const size_t at = m.art_offset + static_cast<size_t>(4 * cv + sy) * m.hd_width + 4 * cu + sx;
  *out = at < R.art_pixels ? R.art[at] : 0u;
  return true;
}

// Rebuilds one pixel from the record: it gathers a sample from each of three layers and one merged
// object sample, sorts them by rank, paints them over the backdrop with colour math, and applies
// brightness. With hd false it gives the native pixel, which hd_oracle compares; with hd true it
// gives the art sub-pixel (sx, sy).
uint32_t record_pixel(const Record& R, int x, int row, int sx, int sy, bool hd) {
  const int W = i32(R, g::kWidth);
  // Column relative to a centred 256-wide picture. At W 342 the margin is 43, so x 43 gives 0 and
  // x 0 gives -43; the mask with w - 1 below wraps negative values around the layer.
  const int n = x - (W - 256) / 2;
  struct Sample {
    uint32_t colour, native;
    int rank, code;
  } samples[4];
  int count = 0;
  const uint32_t main = u32(R, g::kLineMain + 4 * row);
  for (int L = 0; L < 3; ++L) {
    if (!((main >> L) & 1)) continue;
    const int w = i32(R, g::kLayerWidths + 4 * L);
    const int h = i32(R, g::kLayerHeights + 4 * L);
    // The wrap by w - 1 and h - 1 works only for powers of two, so a layer of another size is
    // skipped.
    if (w != 256 && w != 512) continue;
    if (h != 256 && h != 512) continue;
    const int u = (u16(R, g::kLineHofs + 2 * (L * 224 + row)) + n) & (w - 1);
    const int v = (u16(R, g::kLineVofs + 2 * (L * 224 + row)) + row + 1) & (h - 1);
    // Blocks are 32 x 32 pixels, numbered 16 to a row whatever the layer width: u 70, v 40 is
    // block 18. A 512 x 512 layer fills the 256 entries kept per layer.
    const int b = (v >> 5) * 16 + (u >> 5);
    const size_t i = static_cast<size_t>(u) + static_cast<size_t>(w) * v;
    const size_t block = 4 * (static_cast<size_t>(L) * 256 + b);
    const uint32_t wcolour = u32(R, g::kLayerColor + L * g::kLayerColorStride + 4 * i);
    const uint16_t source = u16(R, g::kLayerSource + L * g::kLayerSourceStride + 2 * i);
    const int32_t mask_word = i32(R, g::kBlockMask + block);
    const bool world = (mask_word & 0x10000) != 0;
    int32_t index = i32(R, g::kBlockMaterial + block);
    // The low 16 bits cover the block's 8 x 8 cells, four to a row; a clear bit picks the
    // alternate material. Position (17, 9) within the block is cell (2, 1), bit 6.
    if (world && !((mask_word >> (((v & 31) >> 3) * 4 + ((u & 31) >> 3))) & 1)) index = i32(R, g::kBlockAlternate + block);
    uint32_t colour = 0;
    const bool hd_sample = hd && material_art(R, index, u & 31, v & 31, sx, sy, &colour);
    if (!hd_sample) colour = i32(R, g::kBlockHas + block) != 0 ? wcolour : 0u;
    uint32_t M = 0;
    if (wcolour != 0) {
      const int k = source & 0xFF;
      // The reference is the colour the sample is based on, and M is this row's palette colour. On
      // the native path colour and reference are equal, so the result takes exactly M's channels
      // and rows with a changed palette still match.
      const uint32_t ref = (hd_sample && world) ? u32(R, g::kColorMap + 4 * k) : wcolour;
      M = u32(R, g::kPalette + 4 * (static_cast<size_t>(row) * 256 + k));
      colour = corrected(colour, M, ref);
    }
    // The layer number doubles as the code that shade tests in the math bits, and the top four
    // bits of source are the rank.
    if (alpha(colour) != 0) samples[count++] = {colour, M, source >> 12, L};
  }

  uint32_t Bc = 0, Bn = 0;
  int Br = 0, Bo = 4;
  const int objects = std::clamp(i32(R, g::kObjectCount), 0, 128);
  // Runs from the last object to the first, so a lower index ends up on top.
  for (int k = objects - 1; k >= 0; --k) {
    g::HdGpuObject o;
    memcpy(&o, R.r + g::kObjects + sizeof(o) * k, sizeof(o));
    const int dx = x - o.x;
    const int dy = row - o.y;
    if (dx < 0 || dy < 0 || dx >= o.width || dy >= o.height || !o.has_material) continue;
    const size_t at = static_cast<size_t>(o.art_offset) + static_cast<size_t>(dy) * o.width + dx;
    const uint32_t nat = (o.art_offset >= 0 && at < R.object_art_pixels) ? R.object_art[at] : 0u;
    uint32_t a = nat;
    // Without a valid material the call leaves a at the native colour.
    if (hd) material_art(R, o.material_index, dx, dy, sx, sy, &a);
    // Recolours the art by the difference between the object's current and reference pixel. Where
    // the native pixel is empty there is nothing to compare, and the art keeps its own colour.
    if (hd && nat != 0 && o.reference_offset >= 0) {
      const size_t ref = static_cast<size_t>(o.reference_offset) + static_cast<size_t>(dy) * o.width + dx;
      a = corrected(a, nat, ref < R.object_art_pixels ? R.object_art[ref] : 0u);
    }
    if (alpha(a) == 0) continue;
    // A translucent object pixel is merged with the objects behind it here, while the native
    // colour, rank and code are those of the front one. The objects thus count as a single sample
    // against the layers.
    if (alpha(a) != 255 && alpha(Bc) != 0) a = over(a, Bc);
    Bc = a;
    Bn = nat;
    Br = o.rank;
    // Code 6 is above shade's limit of 5, so these objects are exempt from colour math.
    Bo = o.low_palette ? 6 : 4;
  }
  if (alpha(Bc) != 0) samples[count++] = {Bc, Bn, Br, Bo};
  // Insertion sort into painting order, lowest rank first. Equal ranks keep their order, so on a
  // tie the object sample, added last, is painted over the layers.
  for (int i = 1; i < count; ++i) {
    const Sample s = samples[i];
    int j = i;
    for (; j > 0 && samples[j - 1].rank > s.rank; --j) samples[j] = samples[j - 1];
    samples[j] = s;
  }
  // The HD backdrop has four entries per native row, one for each HD line: row 10 with sy 3 reads
  // entry 43.
  uint32_t U = hd ? u32(R, g::kHighBackdrop + 4 * (4 * row + sy)) : u32(R, g::kLineBackdrop + 4 * row);
  for (int i = 0; i < count; ++i) put_on(shade(R, samples[i].colour, samples[i].native, samples[i].code, row), &U);
  const uint32_t brightness = u32(R, g::kBrightness);
  // Levels 0 to 14 scale each channel by fifteenths, rounding down, so 200 at level 7 becomes 93.
  // Higher values leave the colour as it is.
  if (brightness <= 14) {
    uint32_t out = U & 0xFF000000u;
    for (int s = 0; s <= 16; s += 8) out |= (((U >> s) & 0xFF) * brightness / 15) << s;
    U = out;
  }
  return U;
}

// The buffer numbers must match the order in which encodeFrame binds them.
Record record_of(const SoftGpuComputeContext* c) {
  Record R;
  R.r = c->buffers[0];
  R.record_length = c->lengths[0];
  R.art = reinterpret_cast<const uint32_t*>(c->buffers[1]);
  R.art_pixels = c->lengths[1] / 4;
  R.materials = reinterpret_cast<const g::HdGpuMaterial*>(c->buffers[2]);
  R.material_count = static_cast<uint32_t>(c->lengths[2] / sizeof(g::HdGpuMaterial));
  R.object_art = reinterpret_cast<const uint32_t*>(c->buffers[3]);
  // A slot's buffer may be longer than the current record, as it is reused, so the record's own
  // count bounds the object art as well.
  R.object_art_pixels = std::min<size_t>(c->lengths[3] / 4, u32(R, g::kArtPixelCount));
  return R;
}

// ---------------------------------------------------------------------------
// Kernels

void hd_oracle(const SoftGpuComputeContext* c, int y, int x0, int x1) {
  const Record R = record_of(c);
  const int W = i32(R, g::kWidth);
  uint8_t* mask = c->buffers[4];
  if (y >= 224) return;
  for (int x = x0; x < x1 && x < W; ++x) {
    const uint32_t native = u32(R, g::kNative + 4 * (static_cast<size_t>(y) * W + x));
    // Compares colour only and ignores alpha. A 1 marks a pixel that the record rules do not
    // reproduce, and hd_compose then shows the native pixel there.
    mask[static_cast<size_t>(y) * W + x] = ((record_pixel(R, x, y, 0, 0, false) ^ native) & 0xFFFFFF) != 0 ? 1 : 0;
  }
}

void hd_compose(const SoftGpuComputeContext* c, int y, int x0, int x1) {
  const Record R = record_of(c);
  const int W = i32(R, g::kWidth);
  const uint8_t* mask = c->buffers[4];
  SoftGpuTexture* target = c->textures[0];
  if (target == nullptr || y >= target->height) return;
  uint32_t* row = target->bgra + static_cast<size_t>(y) * target->width;
  for (int X = x0; X < x1 && X < target->width && X < 4 * W; ++X) {
    const int x = X / 4;
    const int ny = y / 4;
    // HD pixel (13, 6) belongs to native pixel (3, 1) and is its sub-pixel (1, 2). The mask is
    // read here, so the oracle pass has to come first.
    row[X] = mask[static_cast<size_t>(ny) * W + x] ? u32(R, g::kNative + 4 * (static_cast<size_t>(ny) * W + x))
                                                    : record_pixel(R, x, ny, X & 3, y & 3, true);
  }
}

// Polish: where the picture is the art (not a kept native pixel), the edge
// cleanup mixes each HD pixel toward the mean of its 3 x 3 neighbourhood by
// the polish strength, and the grounded finish adds the presenter's filmic
// curve and stable luminance grain with k = 3 x the finish strength (the same
// finish the presenter gives a processor-composed HD picture).
void hd_polish(const SoftGpuComputeContext* c, int y, int x0, int x1) {
  const Record R = record_of(c);
  const int W = i32(R, g::kWidth);
  const uint8_t* mask = c->buffers[4];
  const SoftGpuTexture* in = c->textures[0];
  SoftGpuTexture* out = c->textures[1];
  if (in == nullptr || out == nullptr || y >= out->height || y >= in->height) return;
  const float p = std::clamp(c->bytes[0], 0.0f, 1.0f);
  const float k = 3.0f * std::clamp(c->bytes[1], 0.0f, 1.0f);
  for (int X = x0; X < x1 && X < out->width && X < in->width; ++X) {
    const uint32_t centre = in->bgra[static_cast<size_t>(y) * in->width + X];
    const int x = X / 4;
    const int ny = y / 4;
    // Pixels kept from the native picture are copied through without filter or grain.
    if (x >= W || mask[static_cast<size_t>(ny) * W + x]) {
      out->bgra[static_cast<size_t>(y) * out->width + X] = centre;
      continue;
    }
    // The grain depends on the position alone and is shared by the three channels, so it changes
    // lightness rather than hue and does not flicker between frames.
    const float grain = 0.015f * k * (Qel1FinishGrain(X, y) - 0.5f);
    uint32_t result = centre & 0xFF000000u;
    for (int s = 0; s <= 16; s += 8) {
      int sum = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        // Clamping repeats the border pixels, so the sum has nine terms at the edges too.
        // Neighbours come from the input texture, which must be a different one from the output.
        const int yy = std::clamp(y + dy, 0, in->height - 1);
        for (int dx = -1; dx <= 1; ++dx) {
          const int xx = std::clamp(X + dx, 0, in->width - 1);
          sum += static_cast<int>((in->bgra[static_cast<size_t>(yy) * in->width + xx] >> s) & 0xFF);
        }
      }
      const float v0 = static_cast<float>((centre >> s) & 0xFF) / 255.0f;
      float v = v0 + (static_cast<float>(sum) / (9.0f * 255.0f) - v0) * p;
      // The curve pulls values below one half down and those above it up. With k = 3, 0.25 moves
      // by 0.6 * (0.15625 - 0.25) to about 0.194 before grain.
      v = std::clamp(v + 0.2f * k * (v * v * (3.0f - 2.0f * v) - v) + grain, 0.0f, 1.0f);
      result |= static_cast<uint32_t>(v * 255.0f + 0.5f) << s;
    }
    out->bgra[static_cast<size_t>(y) * out->width + X] = result;
  }
}

const SoftGpuComputePipeline kOracle = {"hd_oracle", hd_oracle};
const SoftGpuComputePipeline kCompose = {"hd_compose", hd_compose};
const SoftGpuComputePipeline kPolish = {"hd_polish", hd_polish};

// ---------------------------------------------------------------------------
// The renderer

struct SlotTable {
  // Shared by the renderer and its frames, so a frame can still give its slot back after the
  // renderer is gone. The lock guards busy and failed.
  std::mutex lock;
  bool busy[kQel1HdRendererSlots] = {};
  bool failed = false;
};

// Holds its own references to the record and mask buffers. Destroying the frame is what frees its
// slot.
struct SoftHdFrame : Qel1HdMetalFrame {
  std::shared_ptr<SlotTable> slots;
  SoftGpuBufferRef record;
  SoftGpuBufferRef mask;
  ~SoftHdFrame() override {
    if (slots != nullptr) {
      std::lock_guard<std::mutex> lock(slots->lock);
      slots->busy[slot] = false;
    }
  }
};

class SoftHdRenderer final : public Qel1HdMetalRenderer {
 public:
  ~SoftHdRenderer() override {
    if (log_ != nullptr) fclose(log_);
  }

  // Packs the art of each material end to end in one buffer and notes where each begins. On false,
  // *error holds the reason, so error must not be null.
  bool init(SoftGpuDevice* device, std::string* error) {
    device_ = device;
    slots_ = std::make_shared<SlotTable>();
    const uint32_t count = Qel1HdSceneResidentCount();
    const uint64_t bytes = Qel1HdSceneResidentBytes();
    if (device == nullptr) {
      *error = "no device";
      return false;
    }
    if (count == 0 || bytes == 0 || bytes > kMaxResidentBytes) {
      fprintf(stderr, "[hd-metal] resident pack unavailable or exceeds device buffer capacity\n");
      *error = "resident pack unavailable";
      return false;
    }
    art_ = soft_gpu_new_buffer(device, static_cast<size_t>(bytes));
    materials_ = soft_gpu_new_buffer(device, sizeof(g::HdGpuMaterial) * count);
    if (art_ == nullptr || materials_ == nullptr) {
      fprintf(stderr, "[hd-metal] resident pack unavailable or exceeds device buffer capacity\n");
      *error = "device buffers for the pack could not be made";
      return false;
    }
    uint64_t offset = 0;
    for (uint32_t i = 0; i < count; ++i) {
      int w = 0;
      int h = 0;
      const uint32_t* pixels = Qel1HdSceneResidentPixels(i, &w, &h);
      const uint64_t n = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
      // Checked before copying, because sizes that no longer add up to the buffer's length would
      // write past its end.
      if (pixels == nullptr || 4 * (offset + n) > art_->length) {
        *error = "resident pack changed while uploading";
        return false;
      }
      const g::HdGpuMaterial m = {static_cast<uint32_t>(offset), static_cast<uint32_t>(w), static_cast<uint32_t>(h), 0};
      memcpy(materials_->data + sizeof(m) * i, &m, sizeof(m));
      memcpy(art_->data + 4 * offset, pixels, static_cast<size_t>(4 * n));
      offset += n;
    }
    if (const char* path = getenv("QEL1_HD_METAL_TRACE"); path != nullptr && path[0] != '\0') {
      log_ = FileOutputOpenSwitchStream(path, FileOutputStart::kEmpty, "[hd-metal]", "QEL1_HD_METAL_TRACE");
    }
    fprintf(stderr, "[hd-metal] uploaded %" PRIu32 " resident materials (%" PRIu64 " bytes); device=%s; frame_header=%zu\n",
            count, bytes, "software", g::kFixedBytes);
    return true;
  }

  Qel1HdMetalFrameRef captureNative(const uint32_t* native, int width, int height) override {
    {
      std::lock_guard<std::mutex> lock(slots_->lock);
      if (slots_->failed) return nullptr;
    }
    // Zero means the HD scene does not fit this picture, and it is tested before a slot is taken.
    const size_t size = Qel1HdSceneGpuFrameSize(native, width, height);
    if (size == 0) return nullptr;
    int slot = -1;
    {
      // The lock is needed only to claim the slot. After that the slot's buffers and textures
      // belong to this frame, and the slower work below runs unlocked.
      std::lock_guard<std::mutex> lock(slots_->lock);
      for (int i = 0; i < kQel1HdRendererSlots && slot < 0; ++i) {
        if (!slots_->busy[i]) {
          slots_->busy[i] = true;
          slot = i;
        }
      }
    }
    if (slot < 0) return nullptr;
    auto frame = std::make_shared<SoftHdFrame>();
    frame->slots = slots_;
    frame->slot = static_cast<uint32_t>(slot);  // from here the frame gives the slot back
    // Remade only when too small, so the buffer may be longer than this record; snapshot_bytes
    // below therefore takes size, not the buffer's length.
    if (snapshots_[slot] == nullptr || snapshots_[slot]->length < size) snapshots_[slot] = soft_gpu_new_buffer(device_, size);
    if (masks_[slot] == nullptr) masks_[slot] = soft_gpu_new_buffer(device_, kMaskBytes);
    if (textures_[slot] == nullptr || textures_[slot]->width != 4 * width) {
      textures_[slot] = soft_gpu_new_texture(device_, SoftGpuPixelFormat::kBGRA8Unorm, 4 * width, 896, false, true);
    }
    if (snapshots_[slot] == nullptr || masks_[slot] == nullptr || textures_[slot] == nullptr ||
        !Qel1HdSceneCopyGpuFrame(snapshots_[slot]->data, snapshots_[slot]->length)) {
      // Dropping the frame here runs its destructor, which frees the slot.
      return nullptr;
    }
    frame->owner = this;
    frame->record = snapshots_[slot];
    frame->mask = masks_[slot];
    frame->snapshot = snapshots_[slot]->data;
    frame->snapshot_bytes = size;
    frame->texture = frame->rawTexture = textures_[slot];
    frame->polish = Qel1HdMetalPolish();
    frame->finish = Qel1HdMetalFinish();
    if (frame->polish > 0 || frame->finish > 0) {
      if (polished_[slot] == nullptr || polished_[slot]->width != 4 * width) {
        polished_[slot] = soft_gpu_new_texture(device_, SoftGpuPixelFormat::kBGRA8Unorm, 4 * width, 896, false, true);
      }
      if (polished_[slot] != nullptr) {
        frame->texture = polished_[slot];
      } else {
        // Without a second texture the plain picture is shown. Zero strengths make encodeFrame
        // leave out the polish pass, which would otherwise read and write the same texture.
        frame->polish = frame->finish = 0;
      }
    }
    frame->width = static_cast<uint32_t>(4 * width);
    frame->height = 896;
    memcpy(&frame->sequence, frame->snapshot + g::kFrameNumber, 4);
    return frame;
  }

  bool encodeFrame(Qel1HdMetalFrame* base, SoftGpuCommandBuffer* buffer) override {
    // Accepts only frames of this renderer's own type, as it needs their record and mask buffers.
    SoftHdFrame* frame = dynamic_cast<SoftHdFrame*>(base);
    if (frame == nullptr || buffer == nullptr) return false;
    {
      std::lock_guard<std::mutex> lock(slots_->lock);
      if (slots_->failed) return false;
    }
    // A second call adds no passes and still reports success.
    if (frame->encoded) return true;
    SoftGpuComputePass pass = {};
    pass.buffers[0] = frame->record;
    pass.buffers[1] = art_;
    pass.buffers[2] = materials_;
    // The same buffer again, starting after the fixed part, where the object art lies.
    pass.buffers[3] = frame->record;
    pass.offsets[3] = g::kFixedBytes;
    pass.buffers[4] = frame->mask;
    pass.bytes[0] = frame->polish;
    pass.bytes[1] = frame->finish;
    pass.pipeline = &kOracle;
    // The oracle runs on the native grid, a quarter of the HD size each way. The compose and
    // polish passes use the full grid.
    pass.grid_width = static_cast<int>(frame->width / 4);
    pass.grid_height = static_cast<int>(frame->height / 4);
    buffer->encode_compute_pass(pass);
    pass.pipeline = &kCompose;
    pass.grid_width = static_cast<int>(frame->width);
    pass.grid_height = static_cast<int>(frame->height);
    pass.textures[0] = frame->rawTexture;
    buffer->encode_compute_pass(pass);
    if (frame->polish > 0 || frame->finish > 0) {
      pass.pipeline = &kPolish;
      pass.textures[1] = frame->texture;
      buffer->encode_compute_pass(pass);
    }
    frame->encoded = true;
    // The handler keeps the frame (and its slot) until the passes are done.
    std::shared_ptr<SlotTable> slots = slots_;
    const uint32_t sequence = frame->sequence;
    // The time traced runs from encoding to completion, so it includes any wait before the buffer
    // is committed.
    const auto start = std::chrono::steady_clock::now();
    buffer->add_completed_handler([this, slots, sequence, start](SoftGpuCommandBuffer* b) {
      const bool error = b->status() == SoftGpuStatus::kError;
      if (error) {
        std::lock_guard<std::mutex> lock(slots->lock);
        // Not cleared again here: after one failed command, captureNative and encodeFrame refuse
        // further frames.
        slots->failed = true;
        fprintf(stderr, "[hd-metal] GPU command failed: %s\n", b->error() != nullptr ? b->error() : "unknown");
      }
      traceFrame(sequence, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
                 error);
    });
    return true;
  }

  // Has its own lock, since completion handlers and validation write to the same log. Flushing
  // each line keeps the trace readable while the program runs.
  void traceFrame(uint32_t sequence, double ms, bool error) override {
    std::lock_guard<std::mutex> lock(log_lock_);
    if (log_ != nullptr) {
      fprintf(log_, "{\"frame\":%u,\"gpu_ms\":%.6f,\"gpu_error\":%d}\n", sequence, ms, error ? 1 : 0);
      fflush(log_);
    }
  }

  bool validateFrame(Qel1HdMetalFrame* frame, const uint32_t* reference) override {
    if (frame == nullptr || reference == nullptr) return false;
    SoftGpuCommandBuffer buffer(device_);
    if (!encodeFrame(frame, &buffer)) {
      buffer.commit();
      return false;
    }
    buffer.commit();
    // The unpolished picture is compared, because the reference has no polish or finish applied.
    const SoftGpuTexture* t = frame->rawTexture.get();
    uint32_t mismatches = 0;
    uint32_t first = 0;
    for (uint32_t y = 0; y < frame->height; ++y) {
      for (uint32_t x = 0; x < frame->width; ++x) {
        if (t->bgra[static_cast<size_t>(y) * t->width + x] != reference[static_cast<size_t>(y) * frame->width + x]) {
          if (mismatches == 0) first = x + frame->width * y;
          ++mismatches;
        }
      }
    }
    // Equal pixels count only if the command buffer also reports completion.
    const bool ok = mismatches == 0 && buffer.status() == SoftGpuStatus::kCompleted;
    {
      std::lock_guard<std::mutex> lock(log_lock_);
      if (log_ != nullptr) {
        fprintf(log_, "{\"frame\":%u,\"validated_pixels\":%u,\"mismatch_pixels\":%u,\"first_mismatch\":%u}\n",
                frame->sequence, frame->width * frame->height, mismatches, first);
        fflush(log_);
      }
    }
    if (!ok) fprintf(stderr, "[hd-metal] oracle failed frame=%u mismatches=%u first=%u\n", frame->sequence, mismatches, first);
    return ok;
  }

 private:
  SoftGpuDevice* device_ = nullptr;
  std::shared_ptr<SlotTable> slots_;
  SoftGpuBufferRef art_;
  SoftGpuBufferRef materials_;
  SoftGpuBufferRef snapshots_[kQel1HdRendererSlots];
  SoftGpuBufferRef masks_[kQel1HdRendererSlots];
  SoftGpuTextureRef textures_[kQel1HdRendererSlots];
  SoftGpuTextureRef polished_[kQel1HdRendererSlots];
  std::mutex log_lock_;
  FILE* log_ = nullptr;
};

// Made on the first validation and kept for later calls, which saves uploading the pack again.
SoftGpuDevice* s_validation_device = nullptr;
Qel1HdMetalRenderer* s_validation_renderer = nullptr;

}  // namespace

// Once set, the value is no longer negative, so the environment variable has no further say.
void Qel1HdMetalSetPolish(int v) { s_polish.store(clamp100(v)); }
void Qel1HdMetalSetFinish(int v) { s_finish.store(clamp100(v)); }
float Qel1HdMetalPolish() { return strength(&s_polish, "QEL1_HD_POLISH"); }
float Qel1HdMetalFinish() { return strength(&s_finish, "QEL1_HD_FINISH"); }

// The path is ignored, as the kernels here are C++ functions. init gives a reason whenever it
// fails, so an empty one means the allocation itself failed. The caller owns the result.
Qel1HdMetalRenderer* Qel1HdMetalRendererCreate(SoftGpuDevice* device, const char*, std::string* error) {
  std::string reason;
  SoftHdRenderer* renderer = new (std::nothrow) SoftHdRenderer();
  if (renderer == nullptr || !renderer->init(device, &reason)) {
    delete renderer;
    if (error != nullptr) *error = reason.empty() ? "out of memory" : reason;
    return nullptr;
  }
  return renderer;
}

bool Qel1HdMetalValidateFrame(const uint32_t* native, int width, int height) {
  if (Qel1HdSceneGpuFrameSize(native, width, height) == 0) return true;
  if (s_validation_renderer == nullptr) {
    if (s_validation_device == nullptr) s_validation_device = soft_gpu_device_create(-1);
    std::string error;
    s_validation_renderer = Qel1HdMetalRendererCreate(s_validation_device, nullptr, &error);
    if (s_validation_renderer == nullptr) {
      fprintf(stderr, "[hd-metal] validation initialization failed: %s\n", error.empty() ? "unknown" : error.c_str());
      return false;
    }
  }
  Qel1HdMetalFrameRef frame = s_validation_renderer->captureNative(native, width, height);
  const uint32_t* reference = Qel1HdScenePresent(native, width, height);
  // No frame, for instance when the eight slots are busy, counts as a failed validation.
  return frame != nullptr && s_validation_renderer->validateFrame(frame.get(), reference);
}
