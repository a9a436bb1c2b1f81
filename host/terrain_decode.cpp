// Level terrain decoding: the level map and metatile definitions read from
// the ROM image the way the game's own tilemap builders read them, the
// picture-unit questions of the frame composer, metatile classification for
// the wall repairs, and the checks that a level holds the known wall seams.
#include "host/terrain_decode.h"

#include <cstring>

#include "runtime/cart.h"
#include "runtime/rtl.h"
#include "runtime/vexa.h"

namespace {

// A view with null data stands for no image at all. read_word fails on it, so code that takes a
// RomView passes it on without checking first.
struct RomView {
  const uint8_t* data;
  size_t size;
};

// Only the pointer is kept, so the named buffer has to stay alive and in place while anything
// decodes from it.
const uint8_t* s_rom = nullptr;
size_t s_rom_size = 0;
Qel1TerrainSeamData s_seam_data;  // the data set in place of the build's
bool s_seam_data_set = false;

// The image named by Qel1VideoSetRom; until one is named, the running
// console's image. The program names the verified image before the console
// starts, so it always reads that one; the fallback lets tests and tools that
// only boot a console decode its image without naming it twice.
RomView rom_view() {
  // A named image wins even when a running console holds a different cartridge.
  if (s_rom != nullptr) return RomView{s_rom, s_rom_size};
  const Cart* cart = g_vexa != nullptr ? g_vexa->cart : nullptr;
  if (cart != nullptr && cart->rom != nullptr) return RomView{cart->rom, cart->rom_size};
  return RomView{nullptr, 0};
}

// Turns a bank and address into an offset in the image, with 64 KB per bank. Banks from 0xC0 up
// expose the whole bank, while 0x80-0xBF and 0x00-0x3F expose only addresses from 0x8000. So
// 0x81:0x9000 and 0xC1:0x9000 both give 0x19000. On failure *out is left untouched.
bool rom_offset(uint8_t bank, uint16_t address, uint32_t* out) {
  if (bank >= 0xC0) {
    *out = static_cast<uint32_t>(bank - 0xC0) << 16 | address;
  } else if (bank >= 0x80 && address >= 0x8000) {
    *out = static_cast<uint32_t>(bank - 0x80) << 16 | address;
  } else if (bank < 0x40 && address >= 0x8000) {
    *out = static_cast<uint32_t>(bank) << 16 | address;
  } else {
    return false;
  }
  return true;
}

// Reads a little-endian word. The bounds test covers the second byte too, so a word that starts on
// the image's last byte fails. At address 0xFFFF the high byte comes from the next image offset;
// it does not wrap to the start of the bank.
bool read_word(const RomView& rom, uint8_t bank, uint16_t address, uint16_t* out) {
  uint32_t offset;
  if (rom.data == nullptr || !rom_offset(bank, address, &offset) || static_cast<size_t>(offset) + 1 >= rom.size) {
    return false;
  }
  *out = static_cast<uint16_t>(rom.data[offset] | rom.data[offset + 1] << 8);
  return true;
}

// Address of the metatile word of (column, row) in either layout (16-bit wrap).
uint16_t map_word_address(int32_t layout, uint16_t map_offset, uint32_t column, uint32_t row) {
  // The horizontal layout stores columns of 16 words (32 bytes), the vertical one rows of 64 words
  // (128 bytes). Column 3, row 2 lies at +100 in the first (96 + 4) and at +262 in the second (6 +
  // 256).
  if (layout == kQel1LayoutHorizontal) return static_cast<uint16_t>(map_offset + 32 * column + 2 * (row & 15));
  return static_cast<uint16_t>(map_offset + 2 * (column & 63) + 128 * row);
}

// The definition cell of a metatile word, mirrored by the word's flips, with
// those flips added to the tile word it holds.
bool metatile_cell(const RomView& rom, uint8_t definition_bank, uint16_t definition_offset, uint16_t word,
                   uint32_t cell_column, uint32_t cell_row, uint16_t* out) {
  // Flipping a metatile takes two steps: the mirrored cell is read here, and the XOR below toggles
  // that tile's own flip bits. A tile that the definition already flips therefore comes out
  // unflipped again.
  if (word & 0x4000) cell_column = 3 - cell_column;
  if (word & 0x8000) cell_row = 3 - cell_row;
  // A definition is 4 rows of 4 words, 32 bytes, chosen by the low 11 bits of the metatile word.
  // Word 0x4005 at cell (0, 1) reads column 3, so +160 + 6 + 8 = +174. The sum wraps within 16
  // bits.
  const uint16_t address =
      static_cast<uint16_t>(definition_offset + 32u * (word & 0x7FFu) + 2 * cell_column + 8 * cell_row);
  uint16_t tile;
  if (!read_word(rom, definition_bank, address, &tile)) return false;
  *out = static_cast<uint16_t>(tile ^ (word & 0xC000));
  return true;
}

// A 4bpp tile takes 16 VRAM words, and a single nonzero word is enough. Flip and palette bits are
// masked off because they cannot make a blank tile visible. The address mask relies on
// kQel1VramWords being a power of two.
bool tile_has_pixels(const uint16_t* vram, uint16_t character_base, uint16_t tile_word) {
  const uint16_t first = static_cast<uint16_t>(character_base + 16u * (tile_word & 0x3FFu));
  for (uint32_t i = 0; i < 16; ++i) {
    if (vram[(first + i) & (kQel1VramWords - 1)] != 0) return true;
  }
  return false;
}

// The class of a metatile word from its 16 tiles' character data.
bool classify_word(const RomView& rom, uint8_t definition_bank, uint16_t definition_offset, uint16_t word,
                   const uint16_t* vram, uint16_t character_base, uint8_t* out_class) {
  int with_pixels = 0;
  for (uint32_t cell = 0; cell < 16; ++cell) {
    uint16_t tile;
    // One unreadable cell fails the whole metatile, so a class is never drawn from part of its
    // tiles.
    if (!metatile_cell(rom, definition_bank, definition_offset, word, cell & 3, cell >> 2, &tile)) return false;
    if (tile_has_pixels(vram, character_base, tile)) ++with_pixels;
  }
  *out_class = with_pixels == 0 ? kQel1ClassEmpty : with_pixels == 16 ? kQel1ClassSolid : kQel1ClassPartial;
  return true;
}

// A Qel1TerrainSource is read in the vertical layout with that reader's limits, so the class and
// seam checks below apply to vertical maps only.
bool source_word(const Qel1TerrainSource* s, int32_t column, int32_t row, uint16_t* out) {
  return Qel1VideoReadVerticalMetatile(s->map_bank, s->map_offset, column, row, out);
}

}  // namespace

// A null pointer or a zero size clears both fields, which brings back the running console's image.
void Qel1VideoSetRom(const uint8_t* data, size_t size) {
  s_rom = size != 0 ? data : nullptr;
  s_rom_size = data != nullptr ? size : 0;
}

bool Qel1VideoRomOffset(uint8_t bank, uint16_t address, uint32_t* out_offset) {
  uint32_t offset;
  if (out_offset == nullptr || !rom_offset(bank, address, &offset)) return false;
  *out_offset = offset;
  return true;
}

bool Qel1VideoReadRomWord(uint8_t bank, uint16_t address, uint16_t* out_word) {
  return out_word != nullptr && read_word(rom_view(), bank, address, out_word);
}

// A layer counts when it is on the main or the sub screen and bit 0 of its bgsc entry selects a
// tilemap 64 tiles wide. Modes other than 1 give an empty mask.
uint8_t Qel1VideoPpuWideLayerMask(uint8_t bgmode, const uint8_t* bgsc, uint8_t tm, uint8_t ts) {
  if (bgsc == nullptr || (bgmode & 7) != 1) return 0;
  const uint8_t screens = tm | ts;
  uint8_t mask = 0;
  if ((screens & 1) && (bgsc[0] & 1)) mask |= 1;
  if ((screens & 2) && (bgsc[1] & 1)) mask |= 2;
  return mask;
}

int Qel1VideoTerrainLayer(uint8_t wide_mask, const uint8_t* bgsc, uint16_t tilemap_base) {
  if (bgsc == nullptr) return -1;
  // Both sides are word addresses in steps of 0x400: a bgsc entry of 0x59 gives 0x58 * 256 =
  // 0x5800. If both wide layers share that tilemap, layer 0 wins.
  const uint32_t t = tilemap_base & 0xFC00u;
  if ((wide_mask & 1) && t == (bgsc[0] & 0xFCu) * 256u) return 0;
  if ((wide_mask & 2) && t == (bgsc[1] & 0xFCu) * 256u) return 1;
  return -1;
}

uint32_t Qel1VideoUnwrapPpuScroll(uint32_t value, uint32_t reference) {
  // Takes the reference's 1024-pixel page, then moves one page if that lands more than 512 away.
  // With reference 2040 and value 5 the first guess is 1029, and the result is 2053.
  const uint32_t v = (reference & ~0x3FFu) | (value & 0x3FFu);
  if (v + 512 < reference) return v + 1024;
  // Below 1024 there is no earlier page, and the unsigned subtraction would wrap, so reference 10
  // with value 1000 stays at 1000.
  if (v > reference + 512 && reference >= 1024) return v - 1024;
  return v;
}

// Yields the lowest blank tile's number counted from `first`, which is a word address. The search
// covers the 1024 numbers a tilemap word can name and wraps at the end of VRAM.
bool Qel1VideoFindTransparent4bppTile(const uint16_t* vram, size_t word_count, uint32_t first, uint32_t* out_tile) {
  if (vram == nullptr || word_count < kQel1VramWords || out_tile == nullptr) return false;
  for (uint32_t i = 0; i < 1024; ++i) {
    const uint32_t base = first + 16 * i;
    bool blank = true;
    for (uint32_t w = 0; w < 16 && blank; ++w) blank = vram[(base + w) & (kQel1VramWords - 1)] == 0;
    if (blank) {
      *out_tile = i;
      return true;
    }
  }
  return false;
}

// Splits each tile coordinate into a metatile (upper bits) and a cell in it (low two bits): tile_x
// 13 is metatile column 3, cell 1. Negative coordinates are refused before the unsigned casts.
// There is no upper limit, because the map address wraps, so a successful decode does not prove
// that the position lies inside the level.
bool Qel1VideoDecodeLevelTile(int32_t layout, uint8_t map_bank, uint8_t definition_bank, uint16_t map_offset,
                              uint16_t definition_offset, int32_t tile_x, int32_t tile_y, uint16_t* out_word) {
  if (layout == kQel1LayoutNone || tile_x < 0 || tile_y < 0 || out_word == nullptr) return false;
  const RomView rom = rom_view();
  const uint32_t x = static_cast<uint32_t>(tile_x), y = static_cast<uint32_t>(tile_y);
  uint16_t word;
  if (!read_word(rom, map_bank, map_word_address(layout, map_offset, x >> 2, y >> 2), &word)) return false;
  return metatile_cell(rom, definition_bank, definition_offset, word, x & 3, y & 3, out_word);
}

bool Qel1VideoReadVerticalMetatile(uint8_t map_bank, uint16_t map_offset, int32_t column, int32_t row,
                                   uint16_t* out_word) {
  if (column < 0 || column >= 64 || row < 0 || row >= 512 || out_word == nullptr) return false;
  // Summed in 32 bits so that a position past the bank's end is refused, not wrapped as in
  // map_word_address. With map offset 0 the last cell (63, 511) sits exactly at 0xFFFE and is
  // accepted; with offset 2 it fails.
  const uint32_t address = map_offset + 2u * static_cast<uint32_t>(column) + 128u * static_cast<uint32_t>(row);
  if (address > 0xFFFE) return false;
  return read_word(rom_view(), map_bank, static_cast<uint16_t>(address), out_word);
}

bool Qel1VideoDecodeMetatileCell(uint8_t definition_bank, uint16_t definition_offset, uint16_t metatile_word,
                                 int32_t cell_column, int32_t cell_row, uint16_t* out_word) {
  if (cell_column < 0 || cell_column >= 4 || cell_row < 0 || cell_row >= 4 || out_word == nullptr) return false;
  return metatile_cell(rom_view(), definition_bank, definition_offset, metatile_word,
                       static_cast<uint32_t>(cell_column), static_cast<uint32_t>(cell_row), out_word);
}

// Both outputs false with a true return means a partly filled metatile. When the function returns
// false, neither output has been written.
bool Qel1VideoClassifyLevelMetatile(int32_t layout, uint8_t map_bank, uint8_t definition_bank, uint16_t map_offset,
                                    uint16_t definition_offset, int32_t column, int32_t row, const uint16_t* vram,
                                    size_t word_count, uint16_t character_base, bool* out_empty, bool* out_solid) {
  if (layout == kQel1LayoutNone || vram == nullptr || word_count < kQel1VramWords || out_empty == nullptr ||
      out_solid == nullptr || column < 0 || row < 0) {
    return false;
  }
  const RomView rom = rom_view();
  uint16_t word;
  uint8_t cls;
  if (!read_word(rom, map_bank,
                 map_word_address(layout, map_offset, static_cast<uint32_t>(column), static_cast<uint32_t>(row)),
                 &word) ||
      !classify_word(rom, definition_bank, definition_offset, word, vram, character_base, &cls)) {
    return false;
  }
  *out_empty = cls == kQel1ClassEmpty;
  *out_solid = cls == kQel1ClassSolid;
  return true;
}

uint8_t Qel1TerrainMetatileClass(Qel1TerrainSource* source, int32_t column, int32_t row) {
  uint16_t word;
  if (source == nullptr || source->vram == nullptr || !source_word(source, column, row, &word)) {
    return kQel1ClassUnknown;
  }
  // The cache index leaves out the flip bits, since mirroring only reorders the same 16 cells.
  // Entries hold only for the definitions, character base and VRAM contents they were computed
  // from; when one of these changes, the cache must go back to kQel1ClassUnknown.
  uint8_t& cached = source->class_cache[word & 0x7FF];
  if (cached == kQel1ClassUnknown) {
    uint8_t cls;
    if (!classify_word(rom_view(), source->definition_bank, source->definition_offset, word, source->vram,
                       source->character_base, &cls)) {
      // A failure is not cached, so the next query tries again.
      return kQel1ClassUnknown;
    }
    cached = cls;
  }
  return cached;
}

// An unknown class equals neither empty nor solid, so a column outside the map or an unreadable
// word makes the row fail.
bool Qel1TerrainWallRow(Qel1TerrainSource* source, int32_t a, int32_t b, int32_t c, int32_t row) {
  return Qel1TerrainMetatileClass(source, a, row) == kQel1ClassEmpty &&
         Qel1TerrainMetatileClass(source, b, row) == kQel1ClassSolid &&
         Qel1TerrainMetatileClass(source, c, row) == kQel1ClassSolid;
}

// ---- Seams ----

namespace {

// Donor cells of the east seam, for metatile rows 313 to 322.
constexpr uint16_t kDonorCells[kQel1EastWallDonorCount][2] = {
    {50, 307}, {50, 308}, {50, 306}, {50, 308}, {50, 307}, {50, 308}, {50, 306}, {50, 310}, {50, 311}, {32, 300},
};

// One shared table, refilled in place by each Qel1EastWallDonors call; pointers handed out earlier
// see the new contents.
Qel1EastWallDonor s_donors[kQel1EastWallDonorCount];

// True when the `count` words from (column, row) onwards equal `expected`.
bool row_holds(const Qel1TerrainSource* s, int32_t column, int32_t row, const uint16_t* expected, int count) {
  for (int i = 0; i < count; ++i) {
    uint16_t word;
    // A word that cannot be read counts as a mismatch.
    if (!source_word(s, column + i, row, &word) || word != expected[i]) return false;
  }
  return true;
}

// Whether a seam's rows, from first_row on, hold its junction's words from column 28.
template <int kColumns>
bool seam_rows_hold(const Qel1TerrainSource* s, int32_t first_row, const uint16_t (&junction)[kQel1SeamRows][kColumns]) {
  for (int i = 0; i < kQel1SeamRows; ++i) {
    if (!row_holds(s, 28, first_row + i, junction[i], kColumns)) return false;
  }
  return true;
}

}  // namespace

const Qel1TerrainSeamData* Qel1TerrainSeamDataInUse() {
  return s_seam_data_set ? &s_seam_data : &kQel1TerrainSeamBuildData;
}

// The data is copied, so the caller's structure may go away afterwards. Null returns to the
// build's data.
void Qel1TerrainSetSeamData(const Qel1TerrainSeamData* data) {
  s_seam_data_set = data != nullptr;
  s_seam_data = data != nullptr ? *data : Qel1TerrainSeamData{};
}

// The expected words are copied again on each call, so the table follows a change made through
// Qel1TerrainSetSeamData.
const Qel1EastWallDonor* Qel1EastWallDonors() {
  const Qel1TerrainSeamData* data = Qel1TerrainSeamDataInUse();
  for (int j = 0; j < kQel1EastWallDonorCount; ++j) {
    s_donors[j].column = kDonorCells[j][0];
    s_donors[j].row = kDonorCells[j][1];
    memcpy(s_donors[j].expected, data->donor_words[j], sizeof(s_donors[j].expected));
  }
  return s_donors;
}

bool Qel1WallSeamSourceMatches(const Qel1TerrainSource* source) {
  const Qel1TerrainSeamData* data = Qel1TerrainSeamDataInUse();
  if (source == nullptr || !data->west_present) return false;
  return seam_rows_hold(source, kQel1WestSeamFirstRow, data->west_junction);
}

bool Qel1EastWallSeamSourceMatches(const Qel1TerrainSource* source) {
  const Qel1TerrainSeamData* data = Qel1TerrainSeamDataInUse();
  if (source == nullptr || !data->east_present) return false;
  if (!seam_rows_hold(source, kQel1EastSeamFirstRow, data->east_junction)) return false;
  const Qel1EastWallDonor* donors = Qel1EastWallDonors();
  for (int j = 0; j < kQel1EastWallDonorCount; ++j) {
    // The donor shows the wall metatile that the seam row should hold.
    const int junction_row = 313 + j - kQel1EastSeamFirstRow;
    // This compares data with data, before the map is read: donor j must begin with the word that
    // the junction has in column 28 of row 313 + j. Donor 0 at (50, 307) thus has to agree with
    // row 313, and donor 9 at (32, 300) with row 322.
    if (donors[j].expected[0] != data->east_junction[junction_row][0]) return false;
    // The map itself must also hold the donor's three words, or the donor cell cannot stand in for
    // the seam row.
    if (!row_holds(source, donors[j].column, donors[j].row, donors[j].expected, 3)) return false;
  }
  return true;
}

void terrain_decode_reset_process_state_for_tests() {
  s_rom = nullptr;
  s_rom_size = 0;
  Qel1TerrainSetSeamData(nullptr);
}
