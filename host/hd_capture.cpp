// HD scene line capture and frame finish: the picture-unit registers of every
// drawn line of a prepared frame (scrolls, main screen, colour math, fixed
// colour, backdrop and palette), and after the last line the native frame,
// the smoothed and stretched backdrop, and the optional audit and coverage
// lines.
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "host/env_switch.h"
#include "host/hd_scene.h"
#include "host/hd_scene_model.h"
#include "ppu/ppu.h"

namespace qel1hd {

// Turns the register state of drawn lines into arrays indexed by row, which the compositor reads
// later. Qel1HdSceneCaptureLine fills one row per call and drops the whole scene when a line's
// colour window does not reduce to one math value for the row. Qel1HdSceneFinish must follow the
// last line: it copies the native pixels, marks the frame finished and builds the fourfold
// backdrop. The audit and coverage passes come last because they compare Pixel's native result
// with that copy.
void HdResetCapture() {
  memset(s_line_hofs, 0, sizeof(s_line_hofs));
  memset(s_line_vofs, 0, sizeof(s_line_vofs));
  memset(s_line_main, 0, sizeof(s_line_main));
  memset(s_line_math, 0, sizeof(s_line_math));
  memset(s_line_fixed, 0, sizeof(s_line_fixed));
  memset(s_line_backdrop, 0, sizeof(s_line_backdrop));
}

namespace {

uint32_t channel(uint32_t c, int shift) { return (c >> shift) & 0xFF; }

void smooth_and_stretch() {
  uint32_t smooth[kLines];
  for (int n = 0; n < kLines; ++n) {
    static const int kWeights[5] = {1, 2, 3, 2, 1};
    uint32_t out = 0xFF000000u;
    for (int shift = 0; shift <= 16; shift += 8) {
      // Starting at 4 rounds the division by 9, the sum of the weights: a lone line of 90 among
      // zeros becomes 30, its neighbours 20 and the lines beyond them 10.
      uint32_t sum = 4;
      for (int k = -2; k <= 2; ++k) {
        int i = n + k;
        // Past the top or bottom the edge line is repeated, so the weights still add up to 9 and
        // the edges do not darken.
        if (i < 0) i = 0;
        if (i > kLines - 1) i = kLines - 1;
        sum += kWeights[k + 2] * channel(s_line_backdrop[i], shift);
      }
      out |= (sum / 9) << shift;
    }
    smooth[n] = out;
  }
  for (int Y = 0; Y < kHdLines; ++Y) {
    int p = 64 * Y - 96;
    if (p < 0) p = 0;
    const int i = p >> 8;
    const uint32_t f = static_cast<uint32_t>(p & 255);
    // On the last line j equals i, so the blend reads nothing past the end.
    const int j = (i < kLines - 2 ? i : kLines - 2) + 1;
    uint32_t out = 0xFF000000u;
    for (int shift = 0; shift <= 16; shift += 8) {
      out |= ((channel(smooth[j], shift) * f + channel(smooth[i], shift) * (256 - f) + 128) >> 8) << shift;
    }
    high_backdrop[Y] = out;
  }
}

// Which layer's block material stands for a layer pixel (the alternate where
// the world cell matches only in part).
const HdMaterial* chosen_material(const HdBackgroundLayer& layer, int u, int v) {
  // Blocks are 32 pixels square, 16 to a row, with a mask bit per 8-pixel cell: u = 70, v = 45
  // gives block 18, bit 4.
  const int b = (v >> 5) * 16 + (u >> 5);
  const int bit = ((v & 31) >> 3) * 4 + ((u & 31) >> 3);
  if (layer.block_world[b] == 1 && !((layer.block_mask[b] >> bit) & 1)) return layer.block_alternate[b];
  return layer.block_material[b];
}

void write_coverage() {
  const int W = s_width;
  const int base = (W - 256) / 2;
  uint32_t mismatch = 0;
  uint32_t source[4] = {}, missing[4] = {}, visible[4] = {}, visible_missing[4] = {};
  for (int y = 0; y < kLines; ++y) {
    for (int x = 0; x < W; ++x) {
      const uint32_t v = Pixel(x, y, 0, 0, false, nullptr, nullptr);
      // A pixel the native path does not reproduce is counted here and skipped, so the sample
      // counts below describe matching pixels alone.
      if (((v ^ original[y * W + x]) & 0xFFFFFF) != 0) {
        ++mismatch;
        continue;
      }
      int best = -1;
      int best_rank = -1;
      bool best_missing = false;
      if (s_fixed_plate == 2) {
        ++source[0];
        best = 0;
        best_rank = 0;
      } else {
        int xl = x;
        if (s_hoard_scene) {
          const int d = x - base;
          // Same left mirror and right clamp as in Pixel: d = -1 reads column 16, d = -16 column
          // 31. Change both places together, or the counts describe other texels.
          if (d < 0) {
            xl = base + 15 - d;
          } else if (d >= 255) {
            xl = base + 255;
          }
        }
        for (int L = 0; L < 3; ++L) {
          if (!((s_line_main[y] >> L) & 1)) continue;
          const HdBackgroundLayer& layer = backgrounds[L];
          if (layer.width == 0 || layer.height == 0) continue;
          const int u = (s_line_hofs[L][y] + xl - base) & (layer.width - 1);
          const int vv = (s_line_vofs[L][y] + y + 1) & (layer.height - 1);
          const int i = u + layer.width * vv;
          if (layer.color[i] == 0) continue;
          ++source[L];
          const HdMaterial* m = chosen_material(layer, u, vv);
          const bool miss = m == nullptr || m->hd == nullptr;
          if (miss) ++missing[L];
          const int rank = layer.source[i] >> 12;
          // On equal rank the later layer wins, as in Pixel, whose stable sort draws it later.
          if (rank >= best_rank) {
            best = L;
            best_rank = rank;
            best_missing = miss;
          }
        }
      }
      bool object_seen = false;
      for (uint32_t k = 0; k < s_object_count; ++k) {
        const HdObject& o = objects[k];
        const HdMaterial* m = o.material;
        if (m == nullptr) continue;
        const int dx = x - o.x;
        const int dy = y - o.y;
        if (dx < 0 || dy < 0 || dx >= m->width || dy >= m->height) continue;
        if (m->native[dy * m->width + dx] == 0) continue;
        ++source[3];
        if (m->hd == nullptr) ++missing[3];
        // The first opaque object in the array is the front one. Even when it lies behind a
        // background it closes the choice, so an object further back cannot take the pixel.
        if (!object_seen && o.layer >= best_rank) {
          best = 3;
          best_missing = m->hd == nullptr;
        }
        object_seen = true;
      }
      if (best >= 0) {
        ++visible[best];
        if (best_missing) ++visible_missing[best];
      }
    }
  }
  const char* plate = s_fixed_plate == 1 ? "hoard" : s_fixed_plate == 2 ? "treehouse" : "none";
  Qel1DiagOutputPrintf(&s_coverage_out,
          "{\"frame\":%" PRIu64 ",\"hd_frame\":%" PRIu64 ",\"supported\":true,\"entrance\":%u,\"camera\":[%u,%u],"
          "\"fixed_plate\":\"%s\",\"native_mismatch_pixels\":%u,\"source_samples\":[%u,%u,%u,%u],"
          "\"missing_samples\":[%u,%u,%u,%u],\"visible_pixels\":[%u,%u,%u,%u],\"visible_missing\":[%u,%u,%u,%u],"
          "\"center_alias_hits\":%" PRIu64 ",\"object_silhouette_hits\":%" PRIu64 "}\n",
          s_call_count, s_scene_frames, s_entrance, s_camera_x, s_camera_y, plate, mismatch, source[0], source[1],
          source[2], source[3], missing[0], missing[1], missing[2], missing[3], visible[0], visible[1], visible[2],
          visible[3], visible_missing[0], visible_missing[1], visible_missing[2], visible_missing[3],
          s_center_alias_hits, s_silhouette_hits);
  Qel1DiagOutputFlush(&s_coverage_out);
}

void write_audit() {
  const int W = s_width;
  const bool debug = qel1_env_on("QEL1_HD_SCENE_DEBUG");
  uint32_t count = 0;
  for (int y = 0; y < kLines; ++y) {
    for (int x = 0; x < W; ++x) {
      const uint32_t v = Pixel(x, y, 0, 0, false, nullptr, nullptr);
      const uint32_t n = original[y * W + x];
      if (((v ^ n) & 0xFFFFFF) == 0) continue;
      if (debug && count < 8) {
        fprintf(stderr, "hd-audit frame=%" PRIu64 " x=%d y=%d native=%06x decoded=%06x z=%04x\n", s_scene_frames, x, y,
                n & 0xFFFFFF, v & 0xFFFFFF, main_z[y * W + x]);
      }
      ++count;
    }
  }
  Qel1DiagOutputPrintf(&s_audit_out, "{\"frame\":%" PRIu64 ",\"mismatch_pixels\":%u}\n", s_scene_frames, count);
  Qel1DiagOutputFlush(&s_audit_out);
}

}  // namespace

}  // namespace qel1hd

using namespace qel1hd;

void Qel1HdSceneCaptureLine(const Ppu* ppu, int line) {
  const int row = line - 1;
  if (ppu == nullptr || row < 0 || row >= kLines || !s_scene_active) return;
  const PpuRegisters& r = ppu->regs;
  const uint8_t wobjsel = r.wsel[2];
  const int prevent = (r.cgwsel >> 4) & 3;
  if (s_fixed_plate != 2 && r.cgadsub != 0 && prevent != 0) {
    const bool w1_clear = !(wobjsel & 0x20) || r.wh[0] > r.wh[1];
    const bool w2_clear = !(wobjsel & 0x80) || r.wh[2] > r.wh[3];
    // Prevent mode 1 blocks math outside the colour window, so an absent or empty window has one
    // effect on the whole row. Other combinations end the scene, and the later lines and the
    // finish then return early.
    if (!(prevent == 1 && w1_clear && w2_clear)) {
      s_scene_active = false;
      return;
    }
  }
  for (int L = 0; L < 3; ++L) {
    s_line_hofs[L][row] = r.hofs[L];
    s_line_vofs[L][row] = r.vofs[L];
  }
  const int base = (s_width - 256) / 2;
  memcpy(&main_z[row * s_width], &ppu->lines[kPpuLineMain][kPpuLineOrigin - base], sizeof(uint16_t) * s_width);
  s_line_main[row] = r.tm;
  // An inverted window covers the row even when its bounds are empty. With left 255 and right 0,
  // select bits 0x20 store math 0, while 0x30 keeps the register value.
  const bool w1_can = ((wobjsel & 0x20) && r.wh[0] <= r.wh[1]) || (wobjsel & 0x30) == 0x30;
  const bool w2_can = ((wobjsel & 0x80) && r.wh[2] <= r.wh[3]) || (wobjsel & 0xC0) == 0xC0;
  s_line_math[row] = (prevent == 1 && !w1_can && !w2_can) ? 0 : r.cgadsub;
  s_line_fixed[row] = r.coldata;
  s_line_backdrop[row] = HdNativeColor(ppu->mem.cgram[0]);
  // The whole palette is kept per row, so colour changes made in mid-frame reach the rows they
  // applied to.
  for (int i = 0; i < 256; ++i) palette[row][i] = HdNativeColor(ppu->mem.cgram[i]);
}

void Qel1HdSceneFinish(const Ppu* ppu) {
  if (ppu == nullptr || !s_scene_active || ppu->pixels == nullptr || ppu->pitch < static_cast<uint32_t>(s_width) * 4) {
    return;
  }
  for (int y = 0; y < kLines; ++y) {
    // The source pitch may exceed the row size; the copy is packed to s_width pixels per row, the
    // stride Pixel and the audits index with.
    memcpy(&original[y * s_width], ppu->pixels + static_cast<size_t>(y) * ppu->pitch, sizeof(uint32_t) * s_width);
  }
  s_frame_finished = true;
  smooth_and_stretch();
  if (Qel1DiagOutputIsOpen(&s_audit_out)) write_audit();
  if (Qel1DiagOutputIsOpen(&s_coverage_out)) write_coverage();
}
