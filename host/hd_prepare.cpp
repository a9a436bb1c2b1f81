// HD scene eligibility and per-frame preparation: decides whether the frame
// is one of the covered scenes in a picture-unit state the compositor can
// rebuild, decodes the three BG mode 1 layers into colour and source planes,
// resolves every 32 x 32 block to a material (by its context key, or through
// the connected world), decodes the sprite objects and marks the scene active.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "host/hd_scene.h"
#include "host/hd_scene_model.h"
#include "ppu/ppu.h"
#include "ppu/ws_shadow.h"
#include "runtime/hash.h"

namespace qel1hd {

namespace {

// Decides from work RAM and the picture registers whether a frame can be rebuilt, and fills the
// shared scene state if so. Qel1HdScenePrepare matches guards and registers, then sets width,
// origin, active world and colour map, which must be in place before the first layer.
// prepare_layer decodes tiles into the layer's planes and calls build_block_tables when the result
// or its placement has changed. The scratch buffers and scene state are static, so one frame is
// prepared at a time.
uint16_t word(const uint8_t* wram, uint32_t a) { return static_cast<uint16_t>(wram[a] | wram[a + 1] << 8); }

// A scene's fingerprint in work RAM. Fields are matched for equality, the limits too: min_x and
// max_x are compared with stored words and are not a range for the camera.
struct Guard {
  int32_t entrance;  // -1: any
  int32_t level;     // $0030
  int32_t type;      // $0032
  int32_t bank;      // $00D5
  int32_t definitions;
  int32_t min_x;
  int32_t max_x;
};

constexpr Guard kWorldLayout = {-1, 0x0000, 0x0000, 0xD9, 0xA3C0, 0x0000, 0x1400};
constexpr Guard kTreehouse = {92, 0x0040, 13, 0xE3, 0x0200, 0x0000, 0x0000};
constexpr Guard kHoard = {71, 0x002D, 1, 0xDA, 0xBF00, 0xB000, 0xB000};
constexpr Guard kCave = {6, 0x0009, 1, 0xDA, 0xBF00, 0x6900, 0x6C00};

// The map-pointer and limit values of a guard ($00D3-$00D5, $1B11, $1B23, $1B25).
bool layout_holds(const uint8_t* w, const Guard& g) {
  return w[0x00D3] == 0 && w[0x00D4] == 0 && w[0x00D5] == g.bank && word(w, 0x1B11) == g.definitions &&
         word(w, 0x1B23) == g.min_x && word(w, 0x1B25) == g.max_x;
}

bool guard_holds(const uint8_t* w, const Guard& g) {
  if (g.entrance >= 0 && word(w, 0x003E) != g.entrance) return false;
  return word(w, 0x0030) == g.level && word(w, 0x0032) == g.type && layout_holds(w, g);
}

// Rank constant of a layer's tile priority.
uint16_t rank_of(int layer, bool priority, uint8_t bgmode) {
  if (layer == 0) return kRankBg1[priority];
  if (layer == 1) return kRankBg2[priority];
  // In mode 1, bit 3 of the mode register lifts BG3's high-priority tiles to the front, so they
  // take a rank of their own.
  if (priority && (bgmode & 0x08)) return kRankBg3Priority;
  return kRankBg3[priority];
}

// A 32 x 32 block with 8 pixels around it, 48 on a side, so that equal blocks in different
// surroundings have different contexts.
uint32_t s_context[48 * 48];
uint32_t s_block[32 * 32];
uint8_t s_connected[8 + 4096];

void export_scene_sources(const Ppu* ppu, const uint8_t* wram) {
  char path[4096];
  if (HdJoinPath(path, sizeof(path), s_export_dir, "scene.json")) {
    char json[256];
    snprintf(json, sizeof(json),
             "{\"bgsc\":[%u,%u,%u],\"bgTileAdr\":%u,\"main\":%u,\"sub\":%u,\"cgadsub\":%u,\"cgwsel\":%u,"
             "\"objects\":%u}\n",
             ppu->regs.bgsc[0], ppu->regs.bgsc[1], ppu->regs.bgsc[2],
             static_cast<unsigned>(ppu->regs.bgnba[0] | ppu->regs.bgnba[1] << 8), ppu->regs.tm, ppu->regs.ts,
             ppu->regs.cgadsub, ppu->regs.cgwsel, s_object_count);
    HdWriteFile(path, json, strlen(json));
  }
  const struct {
    const char* name;
    const void* data;
    size_t size;
  } blobs[] = {{"source-vram.bin", ppu->mem.vram, sizeof(ppu->mem.vram)},
               {"source-cgram.bin", ppu->mem.cgram, sizeof(ppu->mem.cgram)},
               {"source-wram.bin", wram, 0x20000}};
  for (const auto& b : blobs) {
    if (HdJoinPath(path, sizeof(path), s_export_dir, b.name)) HdWriteFile(path, b.data, b.size);
  }
}

// The world-aligned block position of block (bx, by) of BG1: the smallest
// tile-map repeat at or right of the frame's left edge.
int32_t first_repeat(int32_t edge, int32_t period, int32_t offset) {
  // The double remainder rounds down for negative edges too. The loop moves on only when the
  // 32-pixel block ends at or before the edge, so a block cut by the edge keeps its position: edge
  // 100 and period 512 give 96 for offset 96, but 576 for offset 64.
  int32_t base = edge - (((edge % period) + period) % period);
  int32_t v = base + offset;
  while (v + 32 <= edge) v += period;
  return v;
}

// Chooses a material for each 32 x 32 block. With a world in use the order is a fully matching
// cell, art keyed by the mapped colours if no tile matches, a partly matching cell, and last the
// block's own context key.
void build_block_tables(int layer_index) {
  HdBackgroundLayer& layer = backgrounds[layer_index];
  const int w = layer.width;
  const int h = layer.height;
  for (int by = 0; by < h / 32; ++by) {
    for (int bx = 0; bx < w / 32; ++bx) {
      const int d = by * 16 + bx;
      for (int i = 0; i < 48; ++i) {
        const int row = (by * 32 - 8 + i) & (h - 1);
        for (int j = 0; j < 48; ++j) s_context[i * 48 + j] = layer.color[row * w + ((bx * 32 - 8 + j) & (w - 1))];
      }
      for (int r = 0; r < 32; ++r) memcpy(&s_block[r * 32], &layer.color[(by * 32 + r) * w + bx * 32], 32 * 4);
      layer.block_world[d] = 0;
      layer.block_mask[d] = 0;
      layer.block_alternate[d] = nullptr;
      if (!s_world_aligned) {
        layer.block_material[d] = GetMaterialKey(s_block, 32, 32, "background", s_context, sizeof(s_context));
        continue;
      }
      const HdWorldLayer* cells = s_active_world != nullptr ? &s_active_world->layers[layer_index] : nullptr;
      const HdMaterial* cell = nullptr;
      if (cells != nullptr && cells->cells != nullptr) {
        int32_t X;
        int32_t Y;
        // BG1's tile map is a window on a larger world, so its block must first be placed there;
        // the other layers use their map position as it is.
        if (layer_index == 0) {
          X = first_repeat(s_origin_x - (s_width - 256) / 2, w, bx * 32);
          Y = first_repeat(s_origin_y, h, by * 32);
          X -= s_cave_offset_x;
        } else {
          X = bx * 32;
          Y = by * 32;
        }
        // The sign tests are needed because division rounds towards zero and would put X = -20 in
        // column 0.
        if (X >= 0 && Y >= 0 && X / 32 < cells->cols && Y / 32 < cells->rows) {
          cell = &cells->cells[X / 32 + cells->cols * (Y / 32)];
        }
      }
      // The block in colour-map values.
      uint32_t* mapped = reinterpret_cast<uint32_t*>(s_connected + 8);
      // Colours come from the world's own map by the low byte of the source value, so cells are
      // compared independently of the current palette colours.
      uint32_t mapped_words[32 * 32];
      for (int r = 0; r < 32; ++r) {
        for (int c = 0; c < 32; ++c) {
          const int at = (by * 32 + r) * w + bx * 32 + c;
          mapped_words[r * 32 + c] =
              layer.color[at] == 0 ? 0u : (s_active_color_map != nullptr ? s_active_color_map[layer.source[at] & 0xFF] : 0u);
        }
      }
      memcpy(mapped, mapped_words, sizeof(mapped_words));
      uint16_t mask = 0;
      if (cell != nullptr) {
        // One bit for each 8 x 8 tile, row by row: sub 6 starts at row 8, column 16. The 32 bytes
        // compared are 8 pixels.
        for (int sub = 0; sub < 16; ++sub) {
          const int r0 = (sub / 4) * 8;
          const int c0 = (sub % 4) * 8;
          bool equal = true;
          for (int r = 0; r < 8 && equal; ++r) {
            equal = memcmp(&mapped_words[(r0 + r) * 32 + c0], &cell->native[(r0 + r) * 32 + c0], 32) == 0;
          }
          if (equal) mask = static_cast<uint16_t>(mask | 1u << sub);
        }
        if (mask == 0xFFFF) {
          layer.block_world[d] = 1;
          layer.block_mask[d] = 0xFFFF;
          layer.block_material[d] = const_cast<HdMaterial*>(cell);
          continue;
        }
      }
      memcpy(s_connected, "ZTCWv002", 8);
      HdMaterial* conn = GetMaterialKey(mapped_words, 32, 32, "background", s_connected, sizeof(s_connected));
      const bool conn_art = conn != nullptr && conn->hd != nullptr;
      if (conn_art && mask == 0) {
        layer.block_world[d] = 1;
        layer.block_mask[d] = 0xFFFF;
        layer.block_material[d] = conn;
        continue;
      }
      // On a partial match the mask marks the tiles that agree with the cell, and connected art,
      // if any, becomes the alternate. A zero mask gets here only without such art and falls back
      // to the context key.
      layer.block_world[d] = mask != 0 ? 1 : 0;
      layer.block_mask[d] = mask;
      layer.block_alternate[d] = conn_art ? conn : nullptr;
      layer.block_material[d] = mask != 0 ? const_cast<HdMaterial*>(cell)
                                          : GetMaterialKey(s_block, 32, 32, "background", s_context, sizeof(s_context));
    }
  }
}

void prepare_layer(const Ppu* ppu, int L, int32_t bias) {
  HdBackgroundLayer& layer = backgrounds[L];
  const uint8_t sc = ppu->regs.bgsc[L];
  // Bits 0 and 1 double the map's width and height, and the rest give its word address: 0x25 means
  // 512 x 256 at 0x2400.
  const int w = (sc & 1) ? 512 : 256;
  const int h = (sc & 2) ? 512 : 256;
  const uint32_t map_base = static_cast<uint32_t>(sc & 0xFC) << 8;
  const uint16_t nba = static_cast<uint16_t>(ppu->regs.bgnba[0] | ppu->regs.bgnba[1] << 8);
  const uint32_t tile_base = static_cast<uint32_t>((nba >> (4 * L)) & 15) * 0x1000;
  const bool four_bpp = L < 2;
  const uint32_t words_per_tile = four_bpp ? 16 : 8;
  const int hofs = ppu->regs.hofs[L];
  const int vofs = ppu->regs.vofs[L];
  const bool margin = L < 2 && WsShadowLayerActive(L) && s_width > 256;
  const int native_left = margin ? WsShadowNativeLeft(L) : 0;
  const int native_right = margin ? WsShadowNativeRight(L) : 256;
  layer.width = w;
  layer.height = h;
  for (int ty = 0; ty < h / 8; ++ty) {
    for (int tx = 0; tx < w / 8; ++tx) {
      uint32_t address = map_base + static_cast<uint32_t>((ty % 32) * 32 + (tx % 32));
      // A screen of 32 x 32 tiles takes 0x400 words. The lower half follows two screens in a
      // double-width map but one otherwise; in a 512 x 512 map, tile (40, 33) lies 0xC28 words
      // from the base.
      if (tx >= 32) address += 0x400;
      if (ty >= 32) address += (sc & 1) ? 0x800 : 0x400;
      uint16_t entry = ppu->mem.vram[address & 0x7FFF];
      if (margin) {
        int sx = (tx * 8 - (bias + hofs)) & (w - 1);
        if (sx >= (s_width + 256) / 2) sx -= w;
        int sy = (ty * 8 - vofs) & (h - 1);
        if (sy >= 225) sy -= h;
        if (sy >= -6 && sy <= 0) sy = 1;
        // A tile that sticks out of the native span on either side takes its entry from the
        // shadow; without a world position or a cached tile it keeps the VRAM entry.
        if (sx < native_left || native_right < sx + 8) {
          const int32_t wx = static_cast<int32_t>(WsShadowPresentWorldX(L, sx, (bias + hofs) & 0xFFFF));
          if (wx >= 0) {
            const uint32_t wy =
                ((static_cast<uint32_t>(sy + vofs) - WsShadowScrollY(L)) & 0x3FF) + WsShadowWorldY(L);
            uint16_t cached = 0;
            if (WsShadowLookupWorldTile(L, static_cast<uint32_t>(wx) >> 3, wy >> 3, &cached)) entry = cached;
          }
        }
      }
      const uint32_t number = entry & 0x3FF;
      const int pal = (entry >> 10) & 7;
      const bool priority = (entry & 0x2000) != 0;
      const bool hflip = (entry & 0x4000) != 0;
      const bool vflip = (entry & 0x8000) != 0;
      const int palette_base = four_bpp ? pal * 16 : pal * 4;
      const uint16_t rank = rank_of(L, priority, ppu->regs.bgmode);
      for (int r = 0; r < 8; ++r) {
        const uint32_t source_row = static_cast<uint32_t>(vflip ? 7 - r : r);
        const uint32_t a0 = tile_base + number * words_per_tile + source_row;
        const uint16_t p01 = ppu->mem.vram[a0 & 0x7FFF];
        const uint16_t p23 = four_bpp ? ppu->mem.vram[(a0 + 8) & 0x7FFF] : 0;
        uint32_t* color_row = &layer.color[(ty * 8 + r) * w + tx * 8];
        uint16_t* source_row_out = &layer.source[(ty * 8 + r) * w + tx * 8];
        for (int c = 0; c < 8; ++c) {
          // Bit 7 is the leftmost pixel. A word carries two bit planes, the lower in its low byte,
          // and the other two planes of a four-bit tile lie 8 words on.
          const int bit = hflip ? c : 7 - c;
          int index = ((p01 >> bit) & 1) | ((p01 >> (bit + 8)) & 1) << 1;
          if (four_bpp) index |= ((p23 >> bit) & 1) << 2 | ((p23 >> (bit + 8)) & 1) << 3;
          const int cg = palette_base + index;
          color_row[c] = index == 0 ? 0u : HdNativeColor(ppu->mem.cgram[cg]);
          source_row_out[c] = static_cast<uint16_t>(rank + cg);
        }
      }
    }
  }

  uint8_t digest[32];
  sha256_compute(layer.color, static_cast<size_t>(w) * h * 4, digest);
  // Just BG1 depends on the world position, in 32-pixel steps: a left edge moving from 95 to 96
  // forces new tables, from 96 to 100 it does not.
  const int32_t ox = L == 0 ? (s_origin_x - (s_width - 256) / 2) >> 5 : 0;
  const int32_t oy = L == 0 ? s_origin_y >> 5 : 0;
  const bool changed = memcmp(digest, layer.digest, 32) != 0 || (s_world_aligned ? 1 : 0) != layer.world_aligned ||
                       (s_world_aligned && (ox != layer.origin_x || oy != layer.origin_y));
  if (!changed) return;
  memcpy(layer.digest, digest, 32);
  layer.world_aligned = s_world_aligned ? 1 : 0;
  layer.origin_x = ox;
  layer.origin_y = oy;
  build_block_tables(L);
  if (s_export_dir != nullptr) {
    char hex[kKeyChars + 1];
    HdHexKey(digest, hex);
    if (strcmp(hex, s_atlas_names[L]) != 0) {
      memcpy(s_atlas_names[L], hex, sizeof(hex));
      char name[96];
      char path[4096];
      snprintf(name, sizeof(name), "atlas-%d-%s.pam", L, hex);
      if (HdJoinPath(path, sizeof(path), s_export_dir, name)) WritePam(path, layer.color, w, h);
    }
  }
}

}  // namespace

}  // namespace qel1hd

using namespace qel1hd;

bool HdSceneEligible(const uint8_t* wram) {
  if (wram == nullptr) return false;
  return word(wram, 0x003E) == 22 || guard_holds(wram, kWorldLayout) || guard_holds(wram, kTreehouse) ||
         guard_holds(wram, kHoard) || guard_holds(wram, kCave);
}

bool HdHoardSceneEligible(const uint8_t* wram) { return wram != nullptr && guard_holds(wram, kHoard); }

// The return value tells whether HD output is enabled, not whether this frame was prepared; that
// is s_scene_active, which the early exits leave false.
bool Qel1HdScenePrepare(const Ppu* ppu, const uint8_t* wram, int32_t bias) {
  HdReadConfiguration();
  if (ppu == nullptr || wram == nullptr) {
    s_scene_active = s_frame_finished = false;
    return s_scene_enabled;
  }
  ++s_call_count;
  s_entrance = word(wram, 0x003E);
  s_camera_x = word(wram, 0x088B);
  s_camera_y = word(wram, 0x0895);
  const bool treehouse = guard_holds(wram, kTreehouse);
  const bool cave = guard_holds(wram, kCave);
  const bool strict = !(guard_holds(wram, kHoard) || cave);
  s_hoard_scene = false;
  s_fixed_plate = 0;
  // Must precede the plate tests below. A failed load clears s_scene_enabled, so the flag is read
  // again afterwards.
  if (s_scene_enabled && s_preload_mode && !s_preload_attempted) HdLoadPack();
  s_scene_active = false;
  s_frame_finished = false;
  if (!s_scene_enabled && s_export_dir == nullptr && !Qel1DiagOutputIsOpen(&s_audit_out)) return false;

  const PpuRegisters& r = ppu->regs;
  const uint8_t wobjsel = r.wsel[2];
  bool math_ok;
  if (r.cgwsel & 0xC2) {
    math_ok = false;
  } else if (r.cgwsel < 0x10 || r.cgadsub == 0) {
    math_ok = true;
  } else if (!strict) {
    // Hoard and cave also accept math confined to the colour window when that window is empty:
    // both of its parts are off or have the right edge below the left, such as 255 to 0.
    const bool empty = (!(wobjsel & 0x20) || r.wh[1] < r.wh[0]) && (!(wobjsel & 0x80) || r.wh[3] < r.wh[2]);
    math_ok = ((r.cgwsel >> 4) & 3) == 1 && empty;
  } else {
    math_ok = false;
  }
  const bool treehouse_ready = treehouse && s_treehouse_plate != nullptr;
  const bool eligible = HdSceneEligible(wram);
  // Demands mode 1 with 8 x 8 tiles, a lit screen, mosaic size 1 and no main-screen window masks.
  // The treehouse with its plate is excused from the math test alone.
  const bool supported = eligible && (r.bgmode & 7) == 1 && !(r.inidisp & 0x80) && (r.inidisp & 15) != 0 &&
                         (r.bgmode & 0x70) == 0 && r.mosaic < 0x10 && r.tmw == 0 && (math_ok || treehouse_ready);
  if (!supported) {
    if (Qel1DiagOutputIsOpen(&s_coverage_out)) {
      Qel1DiagOutputPrintf(&s_coverage_out,
              "{\"frame\":%" PRIu64 ",\"supported\":false,\"entrance\":%u,\"camera\":[%u,%u],\"reason\":\"scene_guard\","
              "\"eligible_scene\":%s,\"bgmode\":%u,\"inidisp\":%u,\"mosaic\":%u,\"window_main\":%u,\"cgwsel\":%u,"
              "\"cgadsub\":%u}\n",
              s_call_count, s_entrance, s_camera_x, s_camera_y, eligible ? "true" : "false", r.bgmode, r.inidisp,
              r.mosaic, r.tmw, r.cgwsel, r.cgadsub);
      Qel1DiagOutputFlush(&s_coverage_out);
    }
    return s_scene_enabled;
  }
  // At 4 bytes a pixel this admits widths of 256 to 342.
  if (ppu->pitch < 1024 || ppu->pitch > 1371) return s_scene_enabled;
  s_width = static_cast<int32_t>(ppu->pitch / 4);
  s_brightness = r.inidisp & 15;
  s_bias = bias;

  s_hoard_scene = HdHoardSceneEligible(wram);
  if (treehouse_ready) {
    s_fixed_plate = 2;
  } else if (s_hoard_plate != nullptr && s_hoard_scene) {
    s_fixed_plate = 1;
  }

  HdWorld* world = cave ? &s_cave : &s_world;
  s_active_world = world;
  s_active_color_map = world->color_map;
  s_cave_offset_x = cave ? 0x6900 : 0;
  if (world != s_last_world) {
    // The tables may point at cells of the other world, so cleared digests force a rebuild even
    // when the picture is the same.
    for (HdBackgroundLayer& layer : backgrounds) memset(layer.digest, 0, sizeof(layer.digest));
    s_last_world = world;
  }
  s_world_aligned = !treehouse && s_connected_world && world->layers[0].cells != nullptr &&
                    (cave || layout_holds(wram, kWorldLayout));

  const uint8_t sc = r.bgsc[0];
  const int32_t w = (sc & 1) ? 512 : 256;
  const int32_t h = (sc & 2) ? 512 : 256;
  const int32_t cx = static_cast<int32_t>(s_camera_x);
  const int32_t cy = static_cast<int32_t>(s_camera_y);
  // Finds the position near the camera that agrees with the scroll register modulo the map width.
  // With bias 0, camera 1000, scroll 496 and width 512, 256 - 1000 + 496 = -248 is masked to 264,
  // and 1000 - 256 + 264 = 1008, which is 496 modulo 512.
  s_origin_x = cx + bias - w / 2 + ((w / 2 - cx + static_cast<int32_t>(r.hofs[0])) & (w - 1));
  s_origin_y = cy - h / 2 + ((h / 2 - cy + static_cast<int32_t>(r.vofs[0])) & (h - 1));

  BeginMaterialFrame();
  if (!treehouse) {
    for (int L = 0; L < 3; ++L) prepare_layer(ppu, L, bias);
  }
  DecodeObjects(ppu);
  // Raised after layers and objects are done, so an exit before this point leaves the scene
  // inactive.
  s_scene_active = true;
  if (s_export_dir != nullptr && s_scene_frames == 0) export_scene_sources(ppu, wram);
  ++s_scene_frames;
  return s_scene_enabled;
}
