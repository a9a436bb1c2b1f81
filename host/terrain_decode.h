// Level terrain decoding for the margins: pure readers of the ROM image's
// level map and metatile definitions, the picture unit's registers and VRAM.
// Nothing here writes guest state; every reader reports failure through its
// result and leaves its outputs untouched when it fails.
//
// The level map holds 16-bit metatile words (bits 0-10 metatile number, bit
// 14 horizontal flip, bit 15 vertical flip) in one of two layouts; a metatile
// definition is 4 x 4 tilemap words (32 bytes). Map tile (x, y) lies in
// metatile (x >> 2, y >> 2) at cell (x & 3, y & 3).
#pragma once

#include <cstddef>
#include <cstdint>

// Map layouts (the composer's `source_layout`).
enum Qel1MapLayout : int32_t {
  kQel1LayoutNone = 0,
  kQel1LayoutHorizontal = 1,  // column-major, 16 metatile rows
  kQel1LayoutVertical = 2,    // row-major, 64 metatile columns
};

// Metatile classes (0 in a cache: not classified yet).
enum Qel1MetatileClass : uint8_t {
  kQel1ClassUnknown = 0,
  kQel1ClassEmpty = 1,    // every tile fully transparent
  kQel1ClassPartial = 2,
  kQel1ClassSolid = 3,    // every tile has a non-zero character word
};

constexpr size_t kQel1VramWords = 0x8000;

// The ROM image the readers use. Until one is set they read the running
// console's cartridge image; with neither, every reader fails. Null clears it.
void Qel1VideoSetRom(const uint8_t* data, size_t size);

// Image offset of guest address bank:address under the cartridge mapping as
// far as level data needs it; false for banks $40-$7F and for addresses below
// $8000 in banks $00-$3F and $80-$BF.
bool Qel1VideoRomOffset(uint8_t bank, uint16_t address, uint32_t* out_offset);
// A little-endian word of the image at a guest address; false when the
// address is not mapped or the word does not lie wholly inside the image.
bool Qel1VideoReadRomWord(uint8_t bank, uint16_t address, uint16_t* out_word);

// Wide layer mask: bit 0 BG1, bit 1 BG2; 0 unless BG mode 1. A layer is wide
// when it is on the main or sub screen and its tilemap is 64 tiles wide.
uint8_t Qel1VideoPpuWideLayerMask(uint8_t bgmode, const uint8_t* bgsc, uint8_t tm, uint8_t ts);
// The layer that shows the level: 0 (BG1), 1 (BG2) or -1, from the wide mask,
// the BGnSC bytes and the VRAM tilemap base the game streams to ($1B13).
int Qel1VideoTerrainLayer(uint8_t wide_mask, const uint8_t* bgsc, uint16_t tilemap_base);
// A 10-bit scroll value placed in the 1024-pixel period nearest `reference`.
uint32_t Qel1VideoUnwrapPpuScroll(uint32_t value, uint32_t reference);
// The first fully transparent 4bpp tile (16 zero words) among the 1024 tiles
// from word address `first` (addresses taken mod 32768). Needs the whole VRAM.
bool Qel1VideoFindTransparent4bppTile(const uint16_t* vram, size_t word_count, uint32_t first, uint32_t* out_tile);

// The tilemap word of map tile (tile_x, tile_y): the metatile word from the
// map, then the (flipped) cell of its definition, with the metatile's flips
// added. Layout 0 and negative coordinates fail.
bool Qel1VideoDecodeLevelTile(int32_t layout, uint8_t map_bank, uint8_t definition_bank, uint16_t map_offset,
                              uint16_t definition_offset, int32_t tile_x, int32_t tile_y, uint16_t* out_word);
// The metatile word of a vertical-layout map (column < 64, row < 512, the
// address not wrapping).
bool Qel1VideoReadVerticalMetatile(uint8_t map_bank, uint16_t map_offset, int32_t column, int32_t row,
                                   uint16_t* out_word);
// The tilemap word of cell (cell_column, cell_row) of a metatile word.
bool Qel1VideoDecodeMetatileCell(uint8_t definition_bank, uint16_t definition_offset, uint16_t metatile_word,
                                 int32_t cell_column, int32_t cell_row, uint16_t* out_word);
// Whether the metatile at (column, row) of the map is empty (no tile has a
// non-zero character word) and whether it is solid (every tile has one).
bool Qel1VideoClassifyLevelMetatile(int32_t layout, uint8_t map_bank, uint8_t definition_bank, uint16_t map_offset,
                                    uint16_t definition_offset, int32_t column, int32_t row, const uint16_t* vram,
                                    size_t word_count, uint16_t character_base, bool* out_empty, bool* out_solid);

// A vertical-layout terrain source as the wall repairs see it, with a class
// cache per metatile number (word & 0x7FF) that lives for one frame.
struct Qel1TerrainSource {
  uint8_t map_bank;
  uint8_t definition_bank;
  uint16_t map_offset;
  uint16_t definition_offset;
  uint16_t character_base;  // VRAM word address of the terrain layer's characters
  const uint16_t* vram;     // the whole VRAM (32,768 words)
  uint8_t class_cache[2048];
};

// The class of the vertical-layout metatile at (column, row), through the
// source's cache; kQel1ClassUnknown when a read fails.
uint8_t Qel1TerrainMetatileClass(Qel1TerrainSource* source, int32_t column, int32_t row);
// True when (a, row) is empty and (b, row) and (c, row) are solid.
bool Qel1TerrainWallRow(Qel1TerrainSource* source, int32_t a, int32_t b, int32_t c, int32_t row);

// ---- Seam data ----
// Two wall seams of one vertical level are repaired from known cells. The
// words that the supported image holds at those cells are build inputs (see
// docs/terrain_seams.md); a table that was not given never matches.
constexpr int kQel1WestSeamFirstRow = 316;
constexpr int kQel1EastSeamFirstRow = 312;
constexpr int kQel1SeamRows = 12;
constexpr int kQel1EastWallDonorCount = 10;

struct Qel1TerrainSeamData {
  uint8_t west_present;
  uint16_t west_junction[kQel1SeamRows][2];  // rows 316-327, columns 28 and 29
  uint8_t east_present;                      // the east junction and the donor words
  uint16_t east_junction[kQel1SeamRows][3];  // rows 312-323, columns 28, 29 and 30
  uint16_t donor_words[kQel1EastWallDonorCount][3];
};
// The data the build was configured with.
extern const Qel1TerrainSeamData kQel1TerrainSeamBuildData;
// The seam data in use; Qel1TerrainSetSeamData replaces it with a copy of
// `data` (null: the build's again).
const Qel1TerrainSeamData* Qel1TerrainSeamDataInUse();
void Qel1TerrainSetSeamData(const Qel1TerrainSeamData* data);

// The east seam's donors, for metatile rows 313 to 322 in order: the cell
// (column, row) and the words expected at it and its two eastern neighbours.
struct Qel1EastWallDonor {
  uint16_t column;
  uint16_t row;
  uint16_t expected[3];
};
const Qel1EastWallDonor* Qel1EastWallDonors();

// Whether the source holds the west seam (its junction words as given).
bool Qel1WallSeamSourceMatches(const Qel1TerrainSource* source);
// Whether the source holds the east seam and every donor.
bool Qel1EastWallSeamSourceMatches(const Qel1TerrainSource* source);

void terrain_decode_reset_process_state_for_tests();
