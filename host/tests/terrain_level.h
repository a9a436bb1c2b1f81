// A synthetic level for the terrain tests and benchmark: a map of metatile
// words in either layout and the definitions of the metatiles it uses,
// placed in a synthetic ROM image, with what decoding must give for each map
// tile worked out here from the level's own tables (not from the image), and
// helpers that fill VRAM (character data and the terrain layer's tilemap) to
// match the picture the game would show.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "host/terrain_decode.h"
#include "ppu/ppu.h"
#include "testsupport/rom_image.h"

namespace terrain_test {

// Character tiles 0-511 have pixels, 512-1023 are fully transparent (from
// the character base the tests use).
constexpr uint16_t kCharacterBase = 0x2000;
constexpr uint16_t kFirstBlankCharacter = 512;

enum class Kind { Solid, Empty, Partial };

// The tilemap word of cell i (0-15, row-major) of a metatile number: distinct
// per metatile and cell, never 0, and pointing at characters with pixels
// (solid), without (empty) or both (partial).
inline uint16_t definition_word(uint16_t number, int i, Kind kind) {
  const uint16_t character = static_cast<uint16_t>((number * 16 + i) & 0x1FF);
  bool blank = kind == Kind::Empty || (kind == Kind::Partial && (i & 1) != 0);
  return static_cast<uint16_t>(0x2000 | ((number >> 5) & 7) << 10 | (blank ? kFirstBlankCharacter : 0) | character);
}

class Level {
 public:
  Level(int32_t layout, uint8_t map_bank, uint16_t map_offset, uint8_t definition_bank, uint16_t definition_offset,
        int columns, int rows)
      : layout_(layout),
        map_bank_(map_bank),
        map_offset_(map_offset),
        definition_bank_(definition_bank),
        definition_offset_(definition_offset),
        columns_(columns),
        rows_(rows),
        words_(static_cast<size_t>(columns) * rows, 0) {}

  // The metatile word at (column, row) of the map.
  uint16_t& word(int column, int row) { return words_[static_cast<size_t>(row) * columns_ + column]; }
  uint16_t word(int column, int row) const { return words_[static_cast<size_t>(row) * columns_ + column]; }

  // Defines a metatile number with the standard words of its kind.
  void define(uint16_t number, Kind kind) {
    std::array<uint16_t, 16> cells;
    for (int i = 0; i < 16; ++i) cells[i] = definition_word(number, i, kind);
    define(number, cells);
  }
  void define(uint16_t number, const std::array<uint16_t, 16>& cells) {
    if (definitions_.size() <= number) definitions_.resize(number + 1u);
    definitions_[number] = cells;
    defined_.resize(definitions_.size());
    defined_[number] = true;
  }
  bool defined(uint16_t number) const { return number < defined_.size() && defined_[number]; }

  // Fills every cell with `fn(column, row)` and defines what it uses as solid
  // (unless defined already).
  template <typename Fn>
  void fill(Fn fn) {
    for (int r = 0; r < rows_; ++r) {
      for (int c = 0; c < columns_; ++c) {
        word(c, r) = fn(c, r);
        const uint16_t n = word(c, r) & 0x7FF;
        if (!defined(n)) define(n, Kind::Solid);
      }
    }
  }

  // Guest address of a map word.
  uint32_t map_address(int column, int row) const {
    const uint32_t offset = layout_ == kQel1LayoutHorizontal ? 32u * column + 2u * row : 2u * column + 128u * row;
    return static_cast<uint32_t>(map_bank_) << 16 | ((map_offset_ + offset) & 0xFFFF);
  }
  uint32_t definition_address(uint16_t number, int cell) const {
    return static_cast<uint32_t>(definition_bank_) << 16 | ((definition_offset_ + 32u * number + 2u * cell) & 0xFFFF);
  }

  // Writes the map and the definitions into the image.
  void place(qel_test::RomImage& rom) const {
    for (int r = 0; r < rows_; ++r) {
      for (int c = 0; c < columns_; ++c) rom.put16(map_address(c, r), word(c, r));
    }
    for (size_t n = 0; n < definitions_.size(); ++n) {
      if (!defined_[n]) continue;
      for (int i = 0; i < 16; ++i) {
        const uint32_t address = definition_address(static_cast<uint16_t>(n), i);
        if (rom.offset_of(address) >= 0) rom.put16(address, definitions_[n][i]);
      }
    }
  }

  // What decoding map tile (x, y) must give.
  uint16_t tile(int x, int y) const { return cell(word(x >> 2, y >> 2), x & 3, y & 3); }
  uint16_t cell(uint16_t metatile_word, int cc, int cr) const {
    if (metatile_word & 0x4000) cc = 3 - cc;
    if (metatile_word & 0x8000) cr = 3 - cr;
    return static_cast<uint16_t>(definitions_[metatile_word & 0x7FF][cr * 4 + cc] ^ (metatile_word & 0xC000));
  }

  int32_t layout() const { return layout_; }
  uint8_t map_bank() const { return map_bank_; }
  uint16_t map_offset() const { return map_offset_; }
  uint8_t definition_bank() const { return definition_bank_; }
  uint16_t definition_offset() const { return definition_offset_; }
  int columns() const { return columns_; }
  int rows() const { return rows_; }

 private:
  int32_t layout_;
  uint8_t map_bank_;
  uint16_t map_offset_;
  uint8_t definition_bank_;
  uint16_t definition_offset_;
  int columns_, rows_;
  std::vector<uint16_t> words_;
  std::vector<std::array<uint16_t, 16>> definitions_;
  std::vector<bool> defined_;
};

// Character data from kCharacterBase: tiles below kFirstBlankCharacter get
// pixels, the others none.
inline void fill_characters(uint16_t* vram) {
  for (int tile = 0; tile < 1024; ++tile) {
    for (int w = 0; w < 16; ++w) {
      vram[(kCharacterBase + tile * 16 + w) & 0x7FFF] =
          tile < kFirstBlankCharacter ? static_cast<uint16_t>(0x0101 * ((tile + w) % 15 + 1)) : 0;
    }
  }
}

// Word address of a 64-wide tilemap entry.
inline uint32_t tilemap_entry(uint32_t base, int column, int row) {
  return ((base | ((row & 31) << 5) | (column & 31)) + ((column & 32) ? 0x400u : 0u)) & 0x7FFFu;
}

// The 64 x 32 tilemap at `base` as the game streams it around a view whose
// top-left tile is (x0, y0): layer tile (l, m) shows map tile (l + dx, m + dy).
inline void fill_tilemap(Ppu* ppu, uint32_t base, const Level& level, int x0, int y0, int dx = 0, int dy = 0) {
  for (int l = x0 - 16; l < x0 + 48; ++l) {
    for (int m = y0; m < y0 + 32; ++m) {
      const int mx = l + dx, my = m + dy;
      const bool inside = mx >= 0 && my >= 0 && (mx >> 2) < level.columns() &&
                          (level.layout() == kQel1LayoutHorizontal ? true : (my >> 2) < level.rows());
      const int row = level.layout() == kQel1LayoutHorizontal ? ((my >> 2) & 15) * 4 + (my & 3) : my;
      ppu->mem.vram[tilemap_entry(base, l, m)] = inside ? level.tile(mx, row) : 0x1FFF;
    }
  }
}

// The vertical level that holds both wall seams and every donor, at the
// source the seam repair is limited to: map $E9:0000, definitions $D0:0000.
// Every metatile is solid and distinct in its neighbourhood.
inline Level seam_level() {
  Level level(kQel1LayoutVertical, 0xE9, 0x0000, 0xD0, 0x0000, 64, 512);
  level.fill([](int c, int r) { return static_cast<uint16_t>(1 + (c * 37 + r * 11) % 1500); });
  const Qel1EastWallDonor* donors = Qel1EastWallDonors();
  // Each donor's first cell shows the metatile of its seam row; donor cells
  // shared by two seam rows make those rows agree.
  for (int j = 0; j < kQel1EastWallDonorCount; ++j) level.word(donors[j].column, donors[j].row) = level.word(28, 313 + j);
  for (int j = 0; j < kQel1EastWallDonorCount; ++j) level.word(28, 313 + j) = level.word(donors[j].column, donors[j].row);
  return level;
}

// Seam data read back from a level, so that it matches that level.
inline Qel1TerrainSeamData seam_data_of(const Level& level) {
  Qel1TerrainSeamData d{};
  d.west_present = 1;
  d.east_present = 1;
  for (int i = 0; i < kQel1SeamRows; ++i) {
    for (int c = 0; c < 2; ++c) d.west_junction[i][c] = level.word(28 + c, kQel1WestSeamFirstRow + i);
    for (int c = 0; c < 3; ++c) d.east_junction[i][c] = level.word(28 + c, kQel1EastSeamFirstRow + i);
  }
  const Qel1EastWallDonor* donors = Qel1EastWallDonors();
  for (int j = 0; j < kQel1EastWallDonorCount; ++j) {
    for (int c = 0; c < 3; ++c) d.donor_words[j][c] = level.word(donors[j].column + c, donors[j].row);
  }
  return d;
}

}  // namespace terrain_test
