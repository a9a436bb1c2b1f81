// Widescreen tile shadow snapshot, the "WSSH" block of a save state: header,
// margin statistics, then per layer a fixed 3,184-byte block of its settings,
// tracking values and history rows followed by one 8-byte record per valid
// cell. A load checks the whole block before it changes anything.
#include <bit>
#include <cstring>

#include "ppu/ws_shadow.h"
#include "ppu/ws_shadow_internal.h"

using namespace ws_shadow;

namespace {

// Saving counts the valid cells first, because that count fixes the total size, the count field of
// each layer block and the number of records that follow it. Loading walks the same layout twice:
// check_layer proves that counts, ranges and sizes fit the buffer, and only then is the live state
// reset and restore_layer run on each layer. Both directions share the offsets, the flag table and
// the little-endian helpers, so a change to one of these changes the format and needs a matching
// kVersion. The state itself is the global g_layers and g_stats.
constexpr uint32_t kVersion = 2;
constexpr size_t kHeaderSize = 16;
constexpr size_t kStatsSize = 2 * sizeof(WsShadowMarginStats);  // 304
constexpr size_t kLayerBlockSize = 3184;
constexpr size_t kRecordSize = 8;
constexpr size_t kLayer0Block = kHeaderSize + kStatsSize;           // 320
constexpr size_t kLayer0Records = kLayer0Block + kLayerBlockSize;   // 3,504
constexpr size_t kEmptySize = kLayer0Records + kLayerBlockSize;     // 6,688
// One column fewer than the live history rows have: column 32 is not saved and comes back as zero.
constexpr int kSavedHistoryCols = 32;
constexpr int kStatCounters = 19;
// The statistics are copied as 19 plain 64-bit counters, so a member added to the struct must fail
// here until the format is changed with it.
static_assert(sizeof(WsShadowMarginStats) == kStatCounters * 8);
static_assert(kEmptySize == 6688);

// Offsets inside a layer block.
enum LayerBlockOffset : size_t {
  // These positions are the saved format. Bytes 68 to 71 are unused, which puts the two 64-bit
  // window values on multiples of eight.
  kOffCount = 0, kOffFlags = 4, kOffDirection = 8, kOffTileShift = 12, kOffWorldX = 16, kOffWorldY = 20,
  kOffScrollX = 24, kOffScrollY = 28, kOffTilemapBase = 32, kOffBlankTile = 36, kOffPrevTx = 40, kOffPrevTy = 44,
  kOffCaptureCols = 48, kOffWestKeep = 52, kOffEastKeep = 56, kOffRespect = 60, kOffHistoryBase = 64,
  kOffWindowX = 72, kOffWindowY = 80, kOffWindowShift = 88, kOffHistoryCols = 92, kOffHistoryRows = 96,
  kOffHistoryTx = 100, kOffHistoryScrollY = 104, kOffHistoryWords = 108, kOffHistoryOcc = 2156,
};
// 32 x 32 words take 2,048 bytes from 108 to 2,156, the occupancy bytes end at 3,180, and four
// zero bytes complete the block.
static_assert(kOffHistoryOcc + kHistoryRows * kSavedHistoryCols + 4 == kLayerBlockSize);

// Layer flag bits.
enum : uint32_t {
  kFlagRequested = 1u << 0, kFlagActive = 1u << 1, kFlagWideMap = 1u << 2, kFlagPeriodicFold = 1u << 3,
  kFlagRawContinuation = 1u << 4, kFlagWorldSet = 1u << 5, kFlagPrevCaptureValid = 1u << 6,
  kFlagRetainHistory = 1u << 7, kFlagHistoryBaseValid = 1u << 8, kFlagRejectEastEcho = 1u << 9,
  kFlagWindowValid = 1u << 10, kFlagHistoryValid = 1u << 11,
};

// Cell record flag bits.
enum : uint8_t { kCellGuess = 1, kCellForced = 2, kCellServed = 4 };

// Little-endian integers of the block.
template <typename T>
void put_le(uint8_t* p, T v) {
  // Writing byte by byte makes the block independent of the host's byte order: the 16-bit value
  // 0x1234 is stored as 0x34, 0x12.
  for (size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
}
template <typename T>
T get_le(const uint8_t* p) {
  uint64_t v = 0;
  for (size_t i = sizeof(T); i-- > 0;) v = (v << 8) | p[i];
  return static_cast<T>(v);
}
void put16(uint8_t* p, uint16_t v) { put_le(p, v); }
void put32(uint8_t* p, uint32_t v) { put_le(p, v); }
void put64(uint8_t* p, uint64_t v) { put_le(p, v); }
uint16_t get16(const uint8_t* p) { return get_le<uint16_t>(p); }
uint32_t get32(const uint8_t* p) { return get_le<uint32_t>(p); }
uint64_t get64(const uint8_t* p) { return get_le<uint64_t>(p); }

uint64_t valid_cells(const Layer& L) {
  if (!has_storage(L)) return 0;
  uint64_t n = 0;
  for (uint32_t i = 0; i < kBitmapBytes; i += 8) {
    uint64_t chunk;
    // Eight bytes are counted at a time, which works because kBitmapBytes is a multiple of eight.
    // The host's byte order does not change the number of set bits.
    memcpy(&chunk, L.valid_bits + i, 8);
    n += static_cast<uint64_t>(std::popcount(chunk));
  }
  return n;
}

// Which layer field each flag bit carries.
struct FlagField {
  uint8_t Layer::*field;
  uint32_t bit;
};
// layer_flags and restore_layer both walk this table, so one entry covers saving and loading. A
// field left out is neither written nor restored through the flags.
constexpr FlagField kFlagFields[] = {
    {&Layer::requested, kFlagRequested},
    {&Layer::active, kFlagActive},
    {&Layer::wide_map, kFlagWideMap},
    {&Layer::periodic_fold, kFlagPeriodicFold},
    {&Layer::raw_continuation, kFlagRawContinuation},
    {&Layer::world_set, kFlagWorldSet},
    {&Layer::prev_capture_valid, kFlagPrevCaptureValid},
    {&Layer::retain_history, kFlagRetainHistory},
    {&Layer::history_base_valid, kFlagHistoryBaseValid},
    {&Layer::reject_east_echo, kFlagRejectEastEcho},
    {&Layer::window_valid, kFlagWindowValid},
    {&Layer::history_valid, kFlagHistoryValid},
};

uint32_t layer_flags(const Layer& L) {
  uint32_t f = 0;
  for (const FlagField& ff : kFlagFields) {
    // A field with some other nonzero value is saved as a set bit and comes back as 1.
    if (L.*ff.field) f |= ff.bit;
  }
  return f;
}

void write_layer_block(const Layer& L, uint32_t count, uint8_t* b) {
  // Clearing first gives the unused bytes a fixed value, so equal states give equal blocks.
  memset(b, 0, kLayerBlockSize);
  put32(b + kOffCount, count);
  put32(b + kOffFlags, layer_flags(L));
  put32(b + kOffDirection, static_cast<uint32_t>(L.direction));
  put32(b + kOffTileShift, L.tile_shift);
  put32(b + kOffWorldX, L.world_x);
  put32(b + kOffWorldY, L.world_y);
  put32(b + kOffScrollX, L.scroll_x);
  put32(b + kOffScrollY, L.scroll_y);
  put32(b + kOffTilemapBase, L.tilemap_base);
  put32(b + kOffBlankTile, L.blank_tile);
  put32(b + kOffPrevTx, L.prev_capture_tx);
  put32(b + kOffPrevTy, L.prev_capture_ty);
  put32(b + kOffCaptureCols, static_cast<uint32_t>(L.capture_cols));
  put32(b + kOffWestKeep, static_cast<uint32_t>(L.west_keep));
  put32(b + kOffEastKeep, static_cast<uint32_t>(L.east_keep));
  put32(b + kOffRespect, L.respect_game_writes);
  put32(b + kOffHistoryBase, L.history_base);
  put64(b + kOffWindowX, static_cast<uint64_t>(L.window_base_x));
  put64(b + kOffWindowY, static_cast<uint64_t>(L.window_base_y));
  put32(b + kOffWindowShift, L.window_shift);
  // A live count of 33 is saved as 32 to agree with the columns written below; check_layer refuses
  // more.
  put32(b + kOffHistoryCols, static_cast<uint32_t>(L.history_cols > kSavedHistoryCols ? kSavedHistoryCols : L.history_cols));
  put32(b + kOffHistoryRows, static_cast<uint32_t>(L.history_rows));
  put32(b + kOffHistoryTx, static_cast<uint32_t>(L.history_capture_tx));
  put32(b + kOffHistoryScrollY, L.history_scroll_y);
  for (int r = 0; r < kHistoryRows; ++r) {
    for (int c = 0; c < kSavedHistoryCols; ++c) {
      put16(b + kOffHistoryWords + (r * kSavedHistoryCols + c) * 2, L.history_words[r][c]);
      b[kOffHistoryOcc + r * kSavedHistoryCols + c] = L.history_occ[r][c];
    }
  }
}

// Writes one record per valid cell in index order; returns the bytes written.
size_t write_records(const Layer& L, uint8_t* out) {
  if (!has_storage(L)) return 0;
  uint8_t* p = out;
  // The caller must have provided room for each valid cell, as nothing is checked here. Bitmap
  // bytes of zero are passed over, which makes a sparse layer quick to write.
  for (uint32_t byte = 0; byte < kBitmapBytes; ++byte) {
    const uint8_t bits = L.valid_bits[byte];
    if (bits == 0) continue;
    for (int k = 0; k < 8; ++k) {
      if (((bits >> k) & 1) == 0) continue;
      // Bit 3 of bitmap byte 5 is cell 43. The index counts from the window corner, so it has
      // meaning only together with the saved window base.
      const uint32_t i = byte * 8 + static_cast<uint32_t>(k);
      uint8_t flags = 0;
      if (bit_get(L.guess_bits, i)) flags |= kCellGuess;
      if (bit_get(L.forced_bits, i)) flags |= kCellForced;
      if (bit_get(L.served_bits, i)) flags |= kCellServed;
      put32(p, i);
      put16(p + 4, L.tile_words[i]);
      p[6] = flags;
      p[7] = L.stamps[i];
      p += kRecordSize;
    }
  }
  return static_cast<size_t>(p - out);
}

// Checks one layer block and its records at `block`; `avail` is the number of
// bytes from the block's records to the end of the buffer.
bool check_layer(const uint8_t* block, uint64_t avail, uint32_t* out_count) {
  const uint32_t n = get32(block + kOffCount);
  // The values are compared as unsigned, so a negative history count reads as a huge number and is
  // refused as well.
  if (n > kCells || get32(block + kOffTileShift) > 4 || get32(block + kOffWindowShift) > 4 ||
      get32(block + kOffHistoryCols) > kSavedHistoryCols || get32(block + kOffHistoryRows) > kHistoryRows) {
    return false;
  }
  // This has to precede the loop, which reads n records without looking at the end of the buffer.
  if (avail < static_cast<uint64_t>(n) * kRecordSize) return false;
  const uint8_t* rec = block + kLayerBlockSize;
  for (uint32_t k = 0; k < n; ++k, rec += kRecordSize) {
    if (get32(rec) >= kCells || rec[6] > 7) return false;
  }
  *out_count = n;
  return true;
}

// Expects a block that check_layer has accepted and bitmaps that are already clear, since cell
// bits are only set here.
bool restore_layer(Layer& L, const uint8_t* b) {
  const uint32_t n = get32(b + kOffCount), flags = get32(b + kOffFlags);
  // A layer saved with no cells and no flags does not ask for storage. When records do exist, this
  // call has to succeed before the loop below writes to the cell arrays.
  if ((n != 0 || flags != 0) && !EnsureLayerStorage(L)) return false;
  for (const FlagField& ff : kFlagFields) L.*ff.field = (flags & ff.bit) ? 1 : 0;
  L.direction = static_cast<int32_t>(get32(b + kOffDirection));
  L.tile_shift = static_cast<uint8_t>(get32(b + kOffTileShift));
  // The capture position and the insets are not in the block: capture restarts at the world
  // position, the insets at zero.
  L.world_x = L.capture_x = get32(b + kOffWorldX);
  L.world_y = L.capture_y = get32(b + kOffWorldY);
  L.scroll_x = get32(b + kOffScrollX);
  L.scroll_y = get32(b + kOffScrollY);
  L.left_inset = L.right_inset = 0;
  L.tilemap_base = static_cast<uint16_t>(get32(b + kOffTilemapBase));
  L.blank_tile = get32(b + kOffBlankTile);
  L.prev_capture_tx = get32(b + kOffPrevTx);
  L.prev_capture_ty = get32(b + kOffPrevTy);
  L.capture_cols = static_cast<int32_t>(get32(b + kOffCaptureCols));
  L.west_keep = static_cast<int32_t>(get32(b + kOffWestKeep));
  L.east_keep = static_cast<int32_t>(get32(b + kOffEastKeep));
  L.respect_game_writes = get32(b + kOffRespect);
  L.history_base = static_cast<uint16_t>(get32(b + kOffHistoryBase));
  L.window_base_x = static_cast<int64_t>(get64(b + kOffWindowX));
  L.window_base_y = static_cast<int64_t>(get64(b + kOffWindowY));
  L.window_shift = static_cast<uint8_t>(get32(b + kOffWindowShift));
  L.history_cols = static_cast<int32_t>(get32(b + kOffHistoryCols));
  L.history_rows = static_cast<int32_t>(get32(b + kOffHistoryRows));
  L.history_capture_tx = static_cast<int32_t>(get32(b + kOffHistoryTx));
  L.history_scroll_y = get32(b + kOffHistoryScrollY);
  // The block holds 32 of the 33 columns, so the last one has to be cleared here.
  memset(L.history_words, 0, sizeof(L.history_words));
  memset(L.history_occ, 0, sizeof(L.history_occ));
  for (int r = 0; r < kHistoryRows; ++r) {
    for (int c = 0; c < kSavedHistoryCols; ++c) {
      L.history_words[r][c] = get16(b + kOffHistoryWords + (r * kSavedHistoryCols + c) * 2);
      L.history_occ[r][c] = b[kOffHistoryOcc + r * kSavedHistoryCols + c];
    }
  }
  // A pointer into video memory cannot be saved. WsShadowFrame sets it again for an active layer
  // with periodic_fold.
  L.fold_vram = nullptr;
  memset(L.fold_rows, 0, sizeof(L.fold_rows));

  const uint8_t* rec = b + kLayerBlockSize;
  for (uint32_t k = 0; k < n; ++k, rec += kRecordSize) {
    const uint32_t i = get32(rec);
    L.tile_words[i] = get16(rec + 4);
    bit_set(L.valid_bits, i);
    if (rec[6] & kCellGuess) bit_set(L.guess_bits, i);
    if (rec[6] & kCellForced) bit_set(L.forced_bits, i);
    if (rec[6] & kCellServed) bit_set(L.served_bits, i);
    L.stamps[i] = rec[7];
  }
  return true;
}

// Hands back both cell counts so that saving writes the same numbers the size was built from.
// Counts of 10 and 5 give 6,688 + 120 = 6,808 bytes.
uint64_t snapshot_size(uint64_t* k0, uint64_t* k1) {
  *k0 = valid_cells(g_layers[0]);
  *k1 = valid_cells(g_layers[1]);
  return kEmptySize + kRecordSize * (*k0 + *k1);
}

}  // namespace

size_t WsShadowSnapshotSize() {
  uint64_t k0, k1;
  return static_cast<size_t>(snapshot_size(&k0, &k1));
}

bool WsShadowSnapshotSave(void* buffer, size_t size) {
  uint64_t k[2];
  const uint64_t total = snapshot_size(&k[0], &k[1]);
  // A larger buffer is accepted, but the total must fit the header's 32-bit size field. Nothing
  // has been written when this fails.
  if (buffer == nullptr || size < total || total >= (uint64_t{1} << 32)) return false;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  memcpy(out, "WSSH", 4);
  put32(out + 4, kVersion);
  // Loading compares this with its size argument, so the caller has to pass the exact snapshot
  // size, not that of a larger buffer.
  put32(out + 8, static_cast<uint32_t>(total));
  put32(out + 12, 2);
  uint8_t* p = out + kHeaderSize;
  for (const WsShadowMarginStats& st : g_stats) {
    uint64_t counters[kStatCounters];
    memcpy(counters, &st, sizeof(counters));
    for (uint64_t c : counters) {
      put64(p, c);
      p += 8;
    }
  }
  for (int layer = 0; layer < 2; ++layer) {
    write_layer_block(g_layers[layer], static_cast<uint32_t>(k[layer]), p);
    p += kLayerBlockSize;
    p += write_records(g_layers[layer], p);
  }
  // Compares the bytes written with the size worked out beforehand from the bit counts.
  return static_cast<uint64_t>(p - out) == total;
}

bool WsShadowSnapshotLoad(const void* buffer, size_t size) {
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  if (in == nullptr || size < kLayer0Block) return false;
  // The last test guarantees that the whole block of layer 0 is present before check_layer reads
  // it.
  if (memcmp(in, "WSSH", 4) != 0 || get32(in + 4) != kVersion || get32(in + 12) != 2 || get32(in + 8) != size ||
      size < kLayer0Records) {
    return false;
  }
  uint32_t k0 = 0, k1 = 0;
  const uint8_t* block0 = in + kLayer0Block;
  if (!check_layer(block0, size - kLayer0Records, &k0)) return false;
  const uint64_t after0 = kLayer0Records + uint64_t{k0} * kRecordSize;
  // check_layer has shown that the records of layer 0 fit, so this subtraction cannot wrap. What
  // is left must hold the block of layer 1.
  if (size - uint64_t{k0} * kRecordSize - kLayer0Records < kLayerBlockSize) return false;
  const uint8_t* block1 = in + after0;
  if (!check_layer(block1, size - after0 - kLayerBlockSize, &k1)) return false;
  // Bytes left over after the last record are refused too: counts of 2 and 1 require exactly 6,688
  // + 24 = 6,712 bytes.
  if (size != kEmptySize + kRecordSize * (uint64_t{k0} + k1)) return false;

  // From here on the previous state is given up, so every test of the buffer has to come before
  // this line.
  WsShadowReset();
  const uint8_t* p = in + kHeaderSize;
  for (WsShadowMarginStats& st : g_stats) {
    uint64_t counters[kStatCounters];
    for (uint64_t& c : counters) {
      c = get64(p);
      p += 8;
    }
    memcpy(&st, counters, sizeof(counters));
  }
  // Only a failed storage request can end up here. The second reset keeps one restored layer from
  // remaining beside an unfinished one.
  if (!restore_layer(g_layers[0], block0) || !restore_layer(g_layers[1], block1)) {
    WsShadowReset();
    return false;
  }
  return true;
}
