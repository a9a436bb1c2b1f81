// A synthetic level frame of 40 actors for the sprite drawing: 14 images at
// fixed screen positions drawn through the single-actor drawing (as the HUD
// drawers do before the layer), then the 26 actors of the actor table drawn
// by the sprite layer in the order of the draw list, all through the real
// tile drawers. The poses mix short and long headers, a wide pose, all four
// flips, several palettes, priorities and base tiles, actors off the screen
// on each side and partly off it, and together they ask for more sprites
// than the buffer holds, so the last drawer runs out of room and ends the
// walk.
//
// The frame driver at $80:9000 (entered by a long call, data bank $80)
// starts the sprite buffer as the frame start does (high table cleared,
// write pointer $0200, high-table pointer $0400), makes the 14 fixed-position
// calls and calls the layer as the game's frame build does (a long call from
// interpreted code), so the drawer's abort, which returns from the layer's
// frame through two tail transfers, must come back to the driver.
//
// Besides the image and the WRAM set-up, this header holds a model of the
// frame written from the stated drawing rules: where each tile lands, its
// tile word, its high-table bits, the capacity tests and the end of the walk.
// It has no test framework in it: the benchmark shares it.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "game/sprites/sprites_single_actor.image.h"
#include "game/sprites/sprites_sprite_layer.image.h"
#include "game/sprites/sprites_tile_drawers.image.h"
#include "game/wram.h"
#include "tools/asm816/asm816.h"
#include "testsupport/rom_image.h"

namespace sprites_scene {

constexpr uint32_t kDriver = 0x809000;
constexpr uint32_t kSingleActor = 0xBBA772, kLayer = 0xBBA849;
constexpr uint16_t kPoseTable = 0xCC9C;
constexpr uint8_t kRecordBank = 0xC1;
constexpr uint8_t kHiddenFill = 0xF0;  // the low table before the frame: every entry below the screen

struct Tile {
  uint8_t x, y;
};

// A pose graphics record and its table entry.
struct Pose {
  uint16_t id;
  uint8_t depth;
  bool long_header;
  std::vector<Tile> large;
  uint8_t first2;
  std::vector<Tile> small2;
  uint8_t first3;
  std::vector<Tile> small3;
  uint8_t upload1 = 4, upload_tile2 = 8, upload2 = 2;

  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> r = {static_cast<uint8_t>(large.size()), static_cast<uint8_t>(small2.size()), first2,
                              static_cast<uint8_t>(small3.size()), first3};
    if (long_header) r.insert(r.end(), {upload1, upload_tile2, upload2});
    for (const auto* g : {&large, &small2, &small3})
      for (const Tile& t : *g) r.insert(r.end(), {t.x, t.y});
    return r;
  }
};

inline const std::vector<Pose>& poses() {
  static const std::vector<Pose> p = {
      // Short headers (ids below $8C).
      {0x0010, 0x10, false, {{0x78, 0x70}}, 0x08, {{0x70, 0x80}, {0x88, 0x80}}, 0, {}},
      {0x0044, 0x20, false, {{0x70, 0x70}, {0x80, 0x70}}, 0, {}, 0x0C, {{0x7C, 0x80}}},
      // Long headers.
      {0x0100, 0x08, true, {{0x70, 0x60}, {0x80, 0x60}, {0x78, 0x70}}, 0x0A, {{0x70, 0x80}, {0x88, 0x80}, {0x80, 0x88}},
       0x0E, {{0x7C, 0x88}, {0x74, 0x90}}},
      {0x0204,
       0x30,
       true,
       {{0x70, 0x60}, {0x80, 0x60}, {0x70, 0x70}, {0x80, 0x70}},
       0x08,
       {{0x6C, 0x78}},
       0x0C,
       {{0x90, 0x78}, {0x68, 0x88}}},
      {0x0300, 0x00, true, {}, 0x00, {{0x78, 0x78}, {0x80, 0x78}, {0x78, 0xF8}}, 0x04, {{0x78, 0x00}, {0x84, 0x84}}},
      // A wide pose.
      {0x2680, 0x18, true, {{0x50, 0x70}, {0x60, 0x70}, {0xA0, 0x70}, {0xB0, 0x70}}, 0x09, {{0x7C, 0x80}, {0x84, 0x80}},
       0, {}},
      // Small poses that the fixed-position images draw too.
      {0x0120, 0x04, true, {}, 0x02, {{0x80, 0x80}, {0x88, 0x80}}, 0, {}},
      {0x0124, 0x0C, true, {{0x78, 0x78}}, 0x06, {{0x88, 0x80}}, 0, {}},
  };
  return p;
}

inline const Pose& pose(uint16_t id) {
  for (const Pose& p : poses())
    if (p.id == id) return p;
  return poses().front();
}

inline uint16_t record_address(size_t index) { return static_cast<uint16_t>(0x2000 + 0x40 * index); }

struct Actor {
  uint16_t pose, attr, x, y;
};

// Camera and level: screen x of an actor's reference point = XPos - camera X
// - 1; sy = YBase - YPos - $80 - camera Y + origin, the reference point on
// screen at sy + $80.
constexpr uint16_t kCameraX = 0x0400, kCameraY = 0x0040, kYOrigin = 0x0010, kYBase = 0x0200;
constexpr uint16_t at_x(int screen_x) { return static_cast<uint16_t>(screen_x + kCameraX + 1); }
constexpr uint16_t at_y(int screen_y) { return static_cast<uint16_t>(kYBase - 0x80 - kCameraY + kYOrigin + 0x80 - screen_y); }

// Attribute words: v h priority palette tile.
constexpr uint16_t attr(bool v, bool h, int priority, int palette, int tile) {
  return static_cast<uint16_t>((v ? 0x8000 : 0) | (h ? 0x4000 : 0) | priority << 12 | palette << 9 | tile);
}

// The 26 slots (offset = 2 x index). Slots 0-6 also give the fixed-position
// images their poses and attributes.
inline const std::array<Actor, 26>& actors() {
  static const std::array<Actor, 26> a = {{
      {0x0124, attr(false, false, 3, 0, 0x040), at_x(40), at_y(60)},
      {0x0120, attr(false, true, 3, 1, 0x060), at_x(90), at_y(70)},
      {0x0124, attr(false, false, 2, 2, 0x080), at_x(140), at_y(100)},
      {0x0120, attr(false, true, 1, 3, 0x0A0), at_x(190), at_y(110)},
      {0x0124, attr(true, false, 2, 4, 0x0C0), at_x(60), at_y(150)},
      {0x0120, attr(true, true, 0, 5, 0x0E0), at_x(120), at_y(160)},
      {0x0124, attr(false, false, 3, 6, 0x100), at_x(200), at_y(180)},
      {0x2680, attr(false, false, 2, 7, 0x120), at_x(128), at_y(40)},
      {0x0010, attr(false, false, 2, 1, 0x140), at_x(-20), at_y(80)},     // partly left of the screen
      {0x0044, attr(false, true, 2, 2, 0x150), at_x(270), at_y(90)},      // right of the screen, not culled
      {0x0100, attr(false, false, 2, 3, 0x160), at_x(-0x31), at_y(90)},   // culled on the left
      {0x0100, attr(false, false, 2, 3, 0x170), at_x(0x131), at_y(90)},   // culled on the right
      {0x0010, attr(false, false, 2, 3, 0x180), at_x(100), at_y(-0x08)},  // tiles above the screen dropped
      {0x0204, attr(false, false, 2, 4, 0x190), at_x(100), at_y(0x130)},  // culled below
      {0x0300, attr(true, true, 1, 5, 0x1A0), at_x(230), at_y(215)},      // partly below the screen
      {0x2680, attr(false, true, 3, 6, 0x1B0), at_x(-0x50), at_y(120)},   // the wide window keeps it
      {0x0204, attr(false, false, 2, 0, 0x1C0), at_x(30), at_y(200)},
      {0x0044, attr(false, false, 2, 1, 0x1D0), at_x(80), at_y(30)},
      {0x0100, attr(true, false, 3, 2, 0x1E0), at_x(150), at_y(200)},
      {0x0204, attr(false, false, 2, 3, 0x000), at_x(170), at_y(60)},
      {0x0100, attr(false, false, 2, 4, 0x010), at_x(210), at_y(140)},
      {0x0204, attr(true, true, 2, 5, 0x020), at_x(20), at_y(120)},
      {0x0100, attr(false, true, 2, 6, 0x030), at_x(110), at_y(130)},
      {0x0010, attr(false, true, 2, 7, 0x050), at_x(240), at_y(50)},
      {0x0100, attr(false, false, 2, 0, 0x070), at_x(50), at_y(100)},
      {0x0204, attr(true, false, 2, 1, 0x090), at_x(180), at_y(20)},
  }};
  return a;
}

// The draw list: a fixed permutation of the 26 slot offsets.
inline std::array<uint16_t, 26> draw_order() {
  std::array<uint16_t, 26> o{};
  for (int i = 0; i < 26; ++i) o[i] = static_cast<uint16_t>(2 * ((i * 7 + 3) % 26));
  return o;
}

// The fixed-position images: the slot whose pose and attribute are drawn,
// the screen position in 1/16 pixel as the callers pass it (A = y, X = x).
struct Image {
  uint16_t slot, a, x;
};
// Two rows of seven along the top of the screen; the reference point lands
// at x = (X >> 4) - $80, y = (A >> 4) - $90.
inline std::array<Image, 14> images() {
  std::array<Image, 14> im{};
  for (int i = 0; i < 14; ++i)
    im[i] = {static_cast<uint16_t>(2 * (i % 7)), static_cast<uint16_t>((0x90 + 8 + 14 * (i / 7)) << 4),
             static_cast<uint16_t>((0x80 + 8 + 18 * i) << 4)};
  return im;
}

inline std::string hex(const char* f, unsigned v) {
  char b[32];
  std::snprintf(b, sizeof b, f, v);
  return b;
}

// Pose table, records, drawer tables and the frame driver.
inline std::string data_source() {
  std::string s;
  for (size_t i = 0; i < poses().size(); ++i) {
    const Pose& p = poses()[i];
    s += hex("org $BB:%04X\n", kPoseTable + p.id);
    s += hex("dw $%04X\n", record_address(i));
    s += hex("db $%02X, ", kRecordBank) + hex("$%02X\n", p.depth);
    s += hex("org $%02X:", kRecordBank) + hex("%04X\n", record_address(i));
    for (const uint8_t b : p.bytes()) s += hex("db $%02X\n", b);
  }
  s += "org $BB:AA40\n";
  for (unsigned i = 0; i < 4; ++i) s += hex("db $%02X\n", 0x03u << (2 * i));
  for (unsigned e = 0; e < 128; ++e) s += hex("db $%02X\n", 0x01u << (2 * (e % 4)));
  s += "org $80:9000\nLDX #$001E\nclear: STZ $0400,X\nDEX\nDEX\nBPL clear\n";
  s += "LDA #$0200\nSTA $8E\nLDA #$0400\nSTA $6E\n";
  for (const Image& im : images()) {
    s += hex("LDY #$%04X\n", im.slot) + hex("LDX #$%04X\n", im.x) + hex("LDA #$%04X\n", im.a);
    s += "JSL $BBA772\n";
  }
  s += "JSL $BBA849\nRTL\n";
  return s;
}

inline qel_test::RomImage rom() {
  qel_test::RomImage r;
  for (const qel_test::ListingImage* l : {&qel_listing::sprites_sprite_layer, &qel_listing::sprites_single_actor,
                                          &qel_listing::sprites_tile_drawers})
    l->each_byte([&](uint32_t a, uint8_t v) { r.put8(a, v); });
  qel_test::assemble(data_source()).place(r);
  return r;
}

// The WRAM the frame reads, written through a byte writer.
template <typename Put8>
void apply(Put8 put8) {
  const auto put16 = [&](uint16_t a, uint16_t v) {
    put8(a, static_cast<uint8_t>(v));
    put8(static_cast<uint16_t>(a + 1), static_cast<uint8_t>(v >> 8));
  };
  for (uint16_t a = 0x0200; a < 0x0400; ++a) put8(a, kHiddenFill);
  for (uint16_t a = 0x0400; a < 0x0420; ++a) put8(a, 0x5A);  // the frame start clears it
  const std::array<uint16_t, 26> order = draw_order();
  for (uint16_t i = 0; i < 26; ++i) {
    const Actor& a = actors()[i];
    const uint16_t s = static_cast<uint16_t>(2 * i);
    put16(wram::Sprite_Type + s, 0x0005);
    put16(wram::Sprite_Pose + s, a.pose);
    put16(wram::Sprite_DisplayedPose + s, a.pose);
    put16(wram::Sprite_OamAttr + s, a.attr);
    put16(wram::Sprite_XPos + s, a.x);
    put16(wram::Sprite_YPos + s, a.y);
    put16(wram::Sprite_CurrentOamZ + s, static_cast<uint16_t>(0x40 + i));
    put16(static_cast<uint16_t>(wram::Sprite_DrawOrder + 2 * i), order[i]);
  }
  put16(wram::NorSpr_GraphicsDMAFill, 0);
  put16(wram::Boot_Word3C, 0x0080);
  put16(wram::Camera_X, kCameraX);
  put16(wram::Camera_Y, kCameraY);
  put16(wram::Camera_YOrigin, kYOrigin);
  put16(wram::Level_YBase, kYBase);
}

// ---- the model --------------------------------------------------------------

struct Frame {
  std::array<uint8_t, 0x220> oam{};  // $0200-$041F
  uint16_t pointer = 0x0200;
  bool walk_ended_by_drawer = false;
  unsigned asked = 0;  // tiles of every drawer call made
  unsigned drawn_actors = 0;
  bool headers_match = true;  // every record was read in the form it has
};

// One drawer call as the drawing rules state it. Returns false when a group
// does not fit (the walk ends there).
inline bool draw(Frame& f, const Pose& p, bool long_header, bool hflip, bool vflip, uint16_t attr_word, uint16_t x0,
                 uint16_t y0) {
  const auto fits = [](uint16_t at, size_t count) { return ((((at >> 2) & 0xFF) + count) & 0x80) != 0; };
  const auto b = [&](uint16_t at) -> uint8_t& { return f.oam[at - 0x200]; };
  f.asked += static_cast<unsigned>(p.large.size() + p.small2.size() + p.small3.size());
  if (long_header != p.long_header) f.headers_match = false;
  uint16_t x = f.pointer;
  if (!fits(x, p.large.size())) return false;
  uint16_t tile = attr_word;
  uint16_t high = static_cast<uint16_t>(0x0400 + ((x >> 4) & 0x1F));
  uint8_t mask = static_cast<uint8_t>(0x03 << (2 * ((x >> 2) & 3)));
  const auto place = [&](const Tile& t, bool large) -> bool {
    const uint16_t xo = hflip ? 0xFF - t.x : t.x, yo = vflip ? 0xFF - t.y : t.y;
    const uint16_t s = static_cast<uint16_t>(yo + y0);
    if (s >= 0xF0) return false;
    const uint16_t px = static_cast<uint16_t>(xo + x0);
    b(x) = static_cast<uint8_t>(px);
    b(x + 1) = static_cast<uint8_t>(s - 16);
    b(x + 2) = static_cast<uint8_t>(tile);
    b(x + 3) = static_cast<uint8_t>(tile >> 8);
    const unsigned e = (x - 0x200) / 4;
    if (large) {
      b(high) |= px >= 0x100 ? mask : static_cast<uint8_t>(mask & 0xAA);
      if (mask & 0x80) {
        ++high;
        mask = 3;
      } else {
        mask = static_cast<uint8_t>(mask << 2);
      }
    } else if (px & 0x100) {
      b(static_cast<uint16_t>(0x400 + e / 4)) |= static_cast<uint8_t>(1 << (2 * (e % 4)));
    }
    x = static_cast<uint16_t>(x + 4);
    return true;
  };
  for (const Tile& t : p.large) {
    place(t, true);
    tile = static_cast<uint16_t>(tile + 2);
    if (tile & 0x10) tile = static_cast<uint16_t>(tile + 0x10);
  }
  for (int g = 2; g <= 3; ++g) {
    const std::vector<Tile>& list = g == 2 ? p.small2 : p.small3;
    if (!fits(x, list.size())) {
      f.pointer = x;
      return false;
    }
    tile = static_cast<uint16_t>((tile & 0xFF00) | static_cast<uint8_t>((g == 2 ? p.first2 : p.first3) + attr_word));
    if (g == 2 && hflip) x0 = static_cast<uint16_t>(x0 + 8);
    if (g == 2 && vflip) y0 = static_cast<uint16_t>(y0 + 8);
    for (const Tile& t : list) {
      place(t, false);
      tile = static_cast<uint16_t>(tile + 1);
    }
  }
  f.pointer = x;
  return true;
}

inline Frame model() {
  Frame f;
  for (size_t i = 0; i < 0x200; ++i) f.oam[i] = kHiddenFill;
  // Fixed-position images: unflipped layout with the long header, the flip
  // bits kept in the tile word.
  for (const Image& im : images()) {
    const Actor& a = actors()[im.slot / 2];
    const uint16_t x0 = static_cast<uint16_t>((im.x >> 4) - 0x100), y0 = static_cast<uint16_t>((im.a >> 4) - 0x100);
    ++f.drawn_actors;
    if (!draw(f, pose(a.pose), true, false, false, a.attr, x0, y0)) return f;  // not in this scene
  }
  // The layer walk, in list order.
  for (const uint16_t s : draw_order()) {
    if (f.pointer == 0x0400) break;
    const Actor& a = actors()[s / 2];
    const bool wide = static_cast<uint16_t>(a.pose - 0x2670) < 0x5C;
    const uint16_t sy = static_cast<uint16_t>(kYBase - a.y - 0x80 - kCameraY + kYOrigin);
    if (static_cast<uint16_t>(sy + 0x90) >= (wide ? 0x150 : 0x130)) continue;
    const uint16_t sx = static_cast<uint16_t>(a.x - kCameraX - 1);
    if (static_cast<uint16_t>(sx + (wide ? 0x58 : 0x30)) >= (wide ? 0x1B0 : 0x160)) continue;
    const bool v = a.attr & 0x8000, h = a.attr & 0x4000;
    const uint16_t x0 = static_cast<uint16_t>(sx - (h ? 0x8F : 0x80));
    const uint16_t y0 = static_cast<uint16_t>(sy + (v ? 1 : 0x10));
    ++f.drawn_actors;
    if (!draw(f, pose(a.pose), v || a.pose >= 0x8C, h, v, a.attr, x0, y0)) {
      f.walk_ended_by_drawer = true;
      break;
    }
  }
  return f;
}

}  // namespace sprites_scene
