// HD scene sprite objects: the visible sprites of a prepared frame, grouped
// into touching sprites of one priority and palette, drawn as the picture
// unit draws them, trimmed to their opaque box and keyed in the material
// store (and, in world-aligned scenes, looked up by their colour-map image).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/hd_opaque_box.h"
#include "host/hd_pack.h"
#include "host/hd_scene_model.h"
#include "ppu/ppu.h"

namespace qel1hd {

namespace {

// Turns the 128 sprite entries of the picture unit into a short list of objects with material
// records. DecodeObjects unpacks the entries, joins neighbours through a parent array, and has
// draw_member paint each group into shared scratch images, once in live colours and once in
// colour-map colours. The trimmed live image selects the material, while the colour-map image is a
// second way to find pack art. Because the scratch images are static, calls must not overlap. The
// final list runs front to back, the order the compositor expects.
constexpr uint8_t kSmall[8] = {8, 8, 8, 16, 16, 32, 16, 16};
// The top three bits of the object select register index both tables: value 3 pairs small sprites
// of 16 pixels with large ones of 32.
constexpr uint8_t kLarge[8] = {16, 32, 64, 32, 64, 64, 32, 32};

// Rows are packed at the group's own width, not at 128. The size check in DecodeObjects keeps a
// group within this space.
uint32_t pixels[128 * 128];
uint32_t canonical[128 * 128];
uint32_t trimmed[128 * 128];
uint32_t canonical_trimmed[128 * 128];

struct Sprite {
  int x, y, size, rank;
  uint16_t attr;  // tile | attributes << 8
  bool visible;
};

// Follows parents without shortening the chain; DecodeObjects flattens all chains once joining is
// done.
int find_root(int* parent, int i) {
  while (parent[i] != i) i = parent[i];
  return i;
}

bool touch(const Sprite& a, const Sprite& b) {
  // Shared edges count: an 8-pixel sprite at x = 0 touches one at x = 8 in the same row, whereas
  // overlap rejects that pair.
  return a.x <= b.x + b.size && b.x <= a.x + a.size && a.y <= b.y + b.size && b.y <= a.y + a.size;
}

bool overlap(const Sprite& a, const Sprite& b) {
  return a.x < b.x + b.size && b.x < a.x + a.size && a.y < b.y + b.size && b.y < a.y + a.size;
}

// The mask drops both flip bits, so a flipped sprite still matches.
bool hoard_tile(uint16_t attr) { return (attr & 0x3FFF) >= 0x31C0 && (attr & 0x3FFF) <= 0x31C6; }
bool hoard_partner(uint16_t attr) { return ((attr >> 9) & 0x1F) == 0x1A; }

void draw_member(const Ppu* ppu, const Sprite& s, int min_x, int min_y, int box_w) {
  const uint8_t obsel = ppu->regs.obsel;
  uint32_t name_base = static_cast<uint32_t>(obsel & 7) << 13;
  // These are word addresses: base bits of 1 give 0x2000, and tile bit 8 with a gap field of 0
  // moves that to 0x3000.
  if (s.attr & 0x100) name_base += static_cast<uint32_t>(((obsel >> 3) & 3) + 1) << 12;
  const int tile = s.attr & 0xFF;
  const int palette = (s.attr >> 9) & 7;
  const bool hflip = (s.attr & 0x4000) != 0;
  const bool vflip = (s.attr & 0x8000) != 0;
  for (int row = 0; row < s.size; ++row) {
    const int sr = vflip ? s.size - 1 - row : row;
    for (int column = 0; column < s.size; ++column) {
      const int sc = hflip ? s.size - 1 - column : column;
      // Columns wrap within a row of 16 tiles: in a 16-pixel sprite with tile 0x1F, the right half
      // uses 0x10 and the lower right quarter 0x20.
      const int t = ((tile & 0xF0) + 16 * (sr / 8)) | ((tile + sc / 8) & 0x0F);
      const uint32_t a0 = (name_base + static_cast<uint32_t>(t) * 16 + static_cast<uint32_t>(sr % 8)) & 0x7FFF;
      const uint16_t w0 = ppu->mem.vram[a0];
      const uint16_t w1 = ppu->mem.vram[(a0 + 8) & 0x7FFF];
      const int bit = 7 - (sc % 8);
      // Planes 0 and 1 share one word and planes 2 and 3 the word 8 further on; bit 7 of each byte
      // is the leftmost pixel.
      const int index = ((w0 >> bit) & 1) | ((w0 >> (bit + 8)) & 1) << 1 | ((w1 >> bit) & 1) << 2 |
                        ((w1 >> (bit + 8)) & 1) << 3;
      // Index 0 is transparent and must leave the sprites already drawn behind it in place.
      if (index == 0) continue;
      // Sprites use the upper half of the palette: palette 3, index 5 is entry 181.
      const int entry = 128 + palette * 16 + index;
      const size_t at = static_cast<size_t>(s.y - min_y + row) * box_w + (s.x - min_x + column);
      pixels[at] = HdNativeColor(ppu->mem.cgram[entry]);
      canonical[at] = s_active_color_map != nullptr ? s_active_color_map[entry] : 0;
    }
  }
}

}  // namespace

void DecodeObjects(const Ppu* ppu) {
  s_object_count = 0;
  Sprite sprites[128];
  const int base = (ppu->regs.oamaddh & 0x80) ? ppu->regs.oamaddl >> 1 : 0;
  const int lo = (256 - s_width) / 2;
  const int hi = (s_width + 256) / 2;
  for (int i = 0; i < 128; ++i) {
    Sprite& s = sprites[i];
    const uint16_t w0 = ppu->mem.oam[2 * i];
    const uint16_t w1 = ppu->mem.oam[2 * i + 1];
    const int high = ppu->mem.oam_high[i >> 2] >> (2 * (i & 3));
    int x9 = (w0 & 0xFF) | (high & 1) << 8;
    // Columns beyond the right margin stand for positions left of the screen: without a margin,
    // 300 becomes -212.
    if (x9 >= 256 + ppu->extra_right) x9 -= 512;
    s.x = x9 - s_bias;
    s.size = ((high >> 1) & 1) ? kLarge[ppu->regs.obsel >> 5] : kSmall[ppu->regs.obsel >> 5];
    const int y_byte = w0 >> 8;
    // A sprite that runs past 256 re-enters at the top: y 250 with size 16 becomes -6.
    s.y = y_byte + s.size > 256 ? y_byte - 256 : y_byte;
    s.attr = w1;
    // Priority rotation: with base 10, sprite 10 has rank 0 and is frontmost, and sprite 9 has
    // rank 127.
    s.rank = ((i - base) % 128 + 128) % 128;
    const bool hidden_low = y_byte >= 224 && y_byte + s.size <= 256;
    s.visible = s.y + s.size > 0 && !hidden_low && s.x + s.size > lo && s.x < hi;
  }

  int parent[128];
  for (int i = 0; i < 128; ++i) parent[i] = i;
  for (int i = 0; i < 128; ++i) {
    if (!sprites[i].visible) continue;
    for (int j = i + 1; j < 128; ++j) {
      if (!sprites[j].visible) continue;
      const uint16_t ai = sprites[i].attr;
      const uint16_t aj = sprites[j].attr;
      // Priority and the top palette bit must agree, because the finished object carries a single
      // layer and a single low_palette flag.
      if (((ai ^ aj) & 0x3800) != 0) continue;
      bool join;
      if (((ai ^ aj) & 0x0600) == 0) {
        join = touch(sprites[i], sprites[j]);
      } else {
        join = s_fixed_plate == 1 && overlap(sprites[i], sprites[j]) &&
               ((hoard_tile(ai) && hoard_partner(aj)) || (hoard_tile(aj) && hoard_partner(ai)));
      }
      if (!join) continue;
      const int ri = find_root(parent, i);
      const int rj = find_root(parent, j);
      if (ri != rj) parent[rj] = ri;
    }
  }
  // After this a single lookup gives the root, which the membership test below relies on.
  for (int i = 0; i < 128; ++i) parent[i] = find_root(parent, i);

  for (int f = 0; f < 128; ++f) {
    if (!sprites[f].visible || parent[f] != f) continue;
    int min_x = 1 << 30, min_y = 1 << 30, max_x = -(1 << 30), max_y = -(1 << 30), order = 128;
    int members[128];
    int member_count = 0;
    for (int i = 0; i < 128; ++i) {
      if (!sprites[i].visible || parent[i] != f) continue;
      const Sprite& s = sprites[i];
      members[member_count++] = i;
      if (s.x < min_x) min_x = s.x;
      if (s.y < min_y) min_y = s.y;
      if (s.x + s.size > max_x) max_x = s.x + s.size;
      if (s.y + s.size > max_y) max_y = s.y + s.size;
      if (s.rank < order) order = s.rank;
    }
    const int box_w = max_x - min_x;
    const int box_h = max_y - min_y;
    // A group larger than the scratch images is left out entirely.
    if (box_w < 1 || box_w > 128 || box_h < 1 || box_h > 128) continue;
    memset(pixels, 0, sizeof(uint32_t) * static_cast<size_t>(box_w) * box_h);
    memset(canonical, 0, sizeof(uint32_t) * static_cast<size_t>(box_w) * box_h);
    // Back to front: rank 127 first, so that lower ranks end on top.
    for (int rank = 127; rank >= 0; --rank) {
      for (int k = 0; k < member_count; ++k) {
        if (sprites[members[k]].rank == rank) draw_member(ppu, sprites[members[k]], min_x, min_y, box_w);
      }
    }
    HdOpaqueBox box;
    if (!HdFindOpaqueBox(pixels, box_w, box_h, &box)) continue;
    const int w = box.width;
    const int h = box.height;
    for (int y = 0; y < h; ++y) {
      memcpy(&trimmed[y * w], &pixels[(box.y + y) * box_w + box.x], sizeof(uint32_t) * w);
      memcpy(&canonical_trimmed[y * w], &canonical[(box.y + y) * box_w + box.x], sizeof(uint32_t) * w);
    }
    // The group's first-ranked sprite gives priority and palette bits.
    int first = members[0];
    for (int k = 1; k < member_count; ++k) {
      if (sprites[members[k]].rank < sprites[first].rank) first = members[k];
    }
    const uint16_t attr = sprites[first].attr;
    HdObject& o = objects[s_object_count++];
    // Moves from screen columns to frame columns: at width 342, screen column 0 is frame column
    // 43.
    o.x = min_x + box.x + (s_width - 256) / 2;
    o.y = min_y + box.y;
    o.width = w;
    o.height = h;
    o.order = order;
    // Priorities 0 to 3 become 2, 6, 10 and 14, on the same scale as the ranks of background
    // pixels.
    o.layer = ((attr >> 12) & 3) * 4 + 2;
    o.low_palette = (attr & 0x0800) == 0 ? 1 : 0;
    const size_t bytes = static_cast<size_t>(w) * h * 4;
    o.material = GetMaterialKey(trimmed, w, h, "object", trimmed, bytes);

    HdMaterial* m = o.material;
    // The second lookup runs when the live colours found no art, so a sprite shown in changed
    // colours can still match through its colour-map image.
    if (m != nullptr && m->hd == nullptr && s_world_aligned && s_active_world != nullptr &&
        s_active_world->layers[0].cells != nullptr) {
      char key[kKeyChars + 1];
      HdKeyOf(canonical_trimmed, bytes, key);
      const int64_t at = HdFindPackIndex(key);
      if (at >= 0 && s_pack_entries[at].width == w && s_pack_entries[at].height == h) {
        uint32_t* reference = static_cast<uint32_t*>(malloc(bytes));
        // If the allocation fails the material stays without HD art, with no field half updated.
        if (reference != nullptr) {
          memcpy(reference, canonical_trimmed, bytes);
          // The material owns its reference image, so the old one is released before the new
          // pointer is stored. Pixel later measures colour changes against it.
          free(m->reference);
          m->reference = reference;
          m->hd = s_pack_entries[at].hd;
          m->borrowed = 1;
          m->pack_index = static_cast<uint32_t>(at);
        }
      } else if (s_missing_dir != nullptr) {
        char name[128];
        char path[4096];
        snprintf(name, sizeof(name), "object-canonical-%s.pam", key);
        if (HdJoinPath(path, sizeof(path), s_missing_dir, name)) WritePam(path, canonical_trimmed, w, h);
        snprintf(name, sizeof(name), "object-canonical-%s.json", key);
        if (HdJoinPath(path, sizeof(path), s_missing_dir, name)) {
          char json[192];
          snprintf(json, sizeof(json),
                   "{\"key\":\"%s\",\"kind\":\"object-canonical\",\"width\":%d,\"height\":%d}\n", key, w, h);
          HdWriteFile(path, json, strlen(json));
        }
      }
    }
  }

  // Stable insertion sort by order.
  for (uint32_t i = 1; i < s_object_count; ++i) {
    const HdObject o = objects[i];
    uint32_t j = i;
    // Lowest order must come first, since Pixel walks the array from its end and the coverage pass
    // takes the first hit as the front object.
    while (j > 0 && objects[j - 1].order > o.order) {
      objects[j] = objects[j - 1];
      --j;
    }
    objects[j] = o;
  }
}

}  // namespace qel1hd
