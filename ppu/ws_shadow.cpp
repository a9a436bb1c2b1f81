// Widescreen tile shadow: the two cached layers, their window in world tile
// coordinates, the cell writes, the VRAM-write mapping, the margin look-up
// ladder, provenance, statistics and the diagnostic logs.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ppu/ws_shadow.h"
#include "ppu/ws_shadow_internal.h"
#include "runtime/file_output.h"
#include "runtime/rtl.h"

namespace ws_shadow {

// State shared by the functions below, indexed by layer 0 or 1. Public entry points take the layer
// number through layer_at and stop on a null result, while the internal helpers index directly and
// expect a checked number.
Layer g_layers[2];
WsShadowMarginStats g_stats[2];
// Tag that SetEntry records as the kind of a write. A caller with another kind sets it just before
// the store and puts view capture back straight after, so a skipped restore would mislabel later
// writes.
uint8_t g_write_kind = kWsWriteViewCapture;

}  // namespace ws_shadow

using namespace ws_shadow;

namespace {

constexpr int kProvLines = 240;
// 448 columns cover screen x from -96 to 351: a 96-pixel margin, the 256 native pixels and another
// 96. Column = x + 96.
constexpr int kProvCols = 448;
constexpr int kLogLinesPerFrame = 64;

// Bit 0 makes the look-up work with exact pixel widths and native edges; bit 1 turns on the
// live-scroll correction.
uint32_t s_policy = 0;
bool s_prov_on = false;
uint8_t s_provenance[2][kProvLines][kProvCols];

// A replacement must act like calloc: new bitmaps are used without clearing, so memory that is not
// zeroed would show garbage cells as valid, and blocks are released with free.
void* (*s_alloc)(size_t, size_t) = &calloc;

enum TraceState : uint8_t { kTraceUnread, kTraceOff, kTraceOn };
TraceState s_trace = kTraceUnread;

// A diagnostic log named by an environment variable: opened on first need,
// never retried, at most 64 lines per guest frame.
struct FrameLog {
  const char* env;
  // Set before the open is attempted, so a missing variable or a failed open is not tried again.
  bool tried;
  FILE* file;
  // The frame that the line count belongs to; a different frame counter restarts the count.
  uint32_t frame;
  int lines;
};
FrameLog s_cache_log{"VEXARECOMP_WS_CACHE_LOG", false, nullptr, 0, 0};
FrameLog s_retro_log{"VEXARECOMP_WS_RETRODICT", false, nullptr, 0, 0};

// The log's file when a line may be written this frame, else null.
FILE* log_slot(FrameLog& log) {
  if (!log.tried) {
    log.tried = true;
    const char* path = getenv(log.env);
    // A stream; one that cannot be opened (a pipe that no program reads, a
    // folder) leaves the log off, without a word.
    if (path != nullptr && path[0] != '\0') {
      log.file = FileOutputOpenSwitchStream(path, FileOutputStart::kEmpty, nullptr, log.env);
    }
  }
  if (log.file == nullptr) return nullptr;
  if (log.frame != vexa_frame_counter) {
    log.frame = vexa_frame_counter;
    log.lines = 0;
  }
  if (log.lines >= kLogLinesPerFrame) return nullptr;
  // The slot is used up here, so a caller should write one line for each file pointer it gets.
  ++log.lines;
  return log.file;
}

void close_log(FrameLog& log) {
  if (log.file != nullptr) fclose(log.file);
  log.tried = false;
  log.file = nullptr;
  log.frame = 0;
  log.lines = 0;
}

// Logs one window event with the layer's position. The origin is read at the time of the call, so
// a caller that logs before moving the window reports the old one.
void cache_log(int layer, const char* event, int64_t tx, int64_t ty) {
  FILE* f = log_slot(s_cache_log);
  if (f == nullptr) return;
  const Layer& L = g_layers[layer];
  fprintf(f,
          "{\"frame\":%d,\"layer\":%d,\"event\":\"%s\",\"tile_x\":%lld,\"tile_y\":%lld,\"origin_tx\":%lld,"
          "\"origin_ty\":%lld,\"world_x\":%u,\"world_y\":%u,\"tile_shift\":%u}\n",
          static_cast<int>(vexa_frame_counter), layer, event, static_cast<long long>(tx), static_cast<long long>(ty),
          static_cast<long long>(L.window_base_x), static_cast<long long>(L.window_base_y), L.world_x, L.world_y,
          static_cast<unsigned>(shift_of(L)));
  // Flushed line by line so that the log is complete up to the last event even if the process ends
  // abruptly.
  fflush(f);
}

// Records a cell whose served word turned out to differ from the word written later by a live
// source.
void retro_log(int layer, int64_t tx, int64_t ty, uint16_t served, uint16_t actual) {
  FILE* f = log_slot(s_retro_log);
  if (f == nullptr) return;
  const Layer& L = g_layers[layer];
  fprintf(f,
          "{\"frame\":%d,\"layer\":%d,\"tile_x\":%u,\"tile_y\":%u,\"served\":%u,\"actual\":%u,\"world_x\":%u,"
          "\"world_y\":%u}\n",
          static_cast<int>(vexa_frame_counter), layer, static_cast<unsigned>(tx), static_cast<unsigned>(ty),
          static_cast<unsigned>(served), static_cast<unsigned>(actual), L.world_x, L.world_y);
  fflush(f);
}

bool trace_on() {
  if (s_trace == kTraceUnread) {
    const char* v = getenv("VEXARECOMP_WS_WRITE_TRACE");
    // Unset, empty or starting with 0 means off, so "0" and "01" are both off and "1" is on. The
    // answer is kept, and later changes to the environment have no effect.
    s_trace = (v != nullptr && v[0] != '\0' && v[0] != '0') ? kTraceOn : kTraceOff;
  }
  return s_trace == kTraceOn;
}

void free_trace(Layer& L) {
  free(L.writer_frames);
  free(L.writer_kinds);
  L.writer_frames = nullptr;
  L.writer_kinds = nullptr;
}

// The last-writer arrays, allocated on first need. When they cannot be had
// the trace switches off for the process rather than retrying every write.
bool ensure_trace(Layer& L) {
  // Testing one array is enough because the two are allocated and freed as a pair.
  if (L.writer_frames != nullptr) return true;
  L.writer_frames = static_cast<int32_t*>(s_alloc(kCells, sizeof(int32_t)));
  L.writer_kinds = static_cast<uint8_t*>(s_alloc(kCells, 1));
  if (L.writer_frames == nullptr || L.writer_kinds == nullptr) {
    // Either pointer may be null here; free accepts null, so a half-made pair is released the same
    // way.
    free_trace(L);
    s_trace = kTraceOff;
    fprintf(stderr, "[ws_shadow] write trace arrays unavailable; trace off\n");
    return false;
  }
  return true;
}

void clear_trace(Layer& L) {
  if (L.writer_frames != nullptr) memset(L.writer_frames, 0, kCells * sizeof(int32_t));
  if (L.writer_kinds != nullptr) memset(L.writer_kinds, 0, kCells);
}

// Moves a grid of kWindowRows rows of row_bytes bytes so that new row r,
// byte b holds old row r + dy, byte b + dx; uncovered bytes become 0.
void move_grid(uint8_t* grid, size_t row_bytes, int64_t dx, int64_t dy) {
  // Bytes of a row that survive the sideways move. With 8-byte rows and dx = 3, keep is 5: old
  // bytes 3 to 7 land in 0 to 4 and bytes 5 to 7 become 0. With dx = -3, old bytes 0 to 4 land in
  // 3 to 7.
  const size_t keep = static_cast<size_t>(std::max<int64_t>(static_cast<int64_t>(row_bytes) - std::abs(dx), 0));
  auto move_row = [&](int64_t r) {
    uint8_t* dst = grid + static_cast<size_t>(r) * row_bytes;
    const int64_t sr = r + dy;
    // The keep == 0 case must leave here: with dx beyond the row width, the fills and pointer
    // offsets below would run outside the row.
    if (sr < 0 || sr >= kWindowRows || keep == 0) {
      memset(dst, 0, row_bytes);
      return;
    }
    const uint8_t* src = grid + static_cast<size_t>(sr) * row_bytes;
    if (dx >= 0) {
      memmove(dst, src + dx, keep);
      memset(dst + keep, 0, row_bytes - keep);
    } else {
      memmove(dst - dx, src, keep);
      memset(dst, 0, static_cast<size_t>(-dx));
    }
  };
  // Rows move in place, so the order matters. For dy >= 0 a row's source is itself or a later row,
  // so going upwards in index reads rows not yet overwritten; a negative dy needs the reverse.
  // Overlap within one row is left to memmove.
  if (dy >= 0) {
    for (int64_t r = 0; r < kWindowRows; ++r) move_row(r);
  } else {
    for (int64_t r = kWindowRows - 1; r >= 0; --r) move_row(r);
  }
}

void record_provenance(const Layer& L, int layer, int screen_x, int line, int width, uint8_t code) {
  // The plain look-up passes line -1 and width 0, which ends here and records nothing.
  if (!s_prov_on || width < 1 || line < 0 || line >= kProvLines) return;
  // Clips the span to the map. For example, screen_x = -100 with width 8 gives -4 to 4, so only
  // columns 0 to 3 are written.
  const int first = std::max(screen_x + 96, 0), end = std::min(screen_x + 96 + width, kProvCols);
  const bool boundaries = (s_policy & 1) != 0;
  const int native_lo = L.left_inset, native_hi = 256 - L.right_inset;
  uint8_t* row = s_provenance[layer][line];
  for (int c = first; c < end; ++c) {
    const int x = c - 96;
    // A tile may straddle the native edge, so with bit 0 of the policy its pixels inside the
    // native area are marked native and only the rest get the given code.
    row[c] = (boundaries && x >= native_lo && x < native_hi) ? static_cast<uint8_t>(kWsProvNative) : code;
  }
}

// The live-scroll correction, a 10-bit signed number.
int32_t live_correction(const Layer& L, int live_scroll_x) {
  if ((s_policy & 2) == 0) return 0;
  // Unsigned arithmetic modulo 1024, then sign extension from bit 9, giving -512 to 511. With
  // world, scroll and capture x all 1000, a live scroll of 1003 gives 3, and 998 gives 0x3FE,
  // which is -2.
  const uint32_t v = (static_cast<uint32_t>(live_scroll_x) - (L.scroll_x + L.world_x) + L.capture_x) & 0x3FF;
  return (v & 0x200) ? static_cast<int32_t>(v) - 0x400 : static_cast<int32_t>(v);
}

// Reads a tilemap word by column modulo 64. Columns 32 to 63 lie in the second block of 0x400
// words, so column 35 reads column 3 of that block.
inline uint16_t fold_word(const Layer& L, int row, int column) {
  const uint32_t j = static_cast<uint32_t>(column) & 63;
  return L.fold_vram[(L.tilemap_base + row * 32u + (j & 31) + ((j & 32) ? 0x400u : 0u)) & 0x7FFF];
}

// The period (4, 8 or 16 columns) with which the tilemap row repeats from
// column c onwards, or 0; cached per row for the frame.
int FoldRowPeriod(Layer& L, int row, int c) {
  FoldRow& cached = L.fold_rows[row];
  // A row remembers one starting column; asking for another column recomputes and replaces the
  // entry.
  if (cached.valid && cached.column == c) return cached.period;
  int period = 0;
  // Shortest period first, so a row filled with one tile yields 4. A period counts only if it
  // holds over the whole run of 32 columns from c.
  for (int p : {4, 8, 16}) {
    bool repeats = true;
    for (int i = 0; i + p < 32 && repeats; ++i) repeats = fold_word(L, row, c + i) == fold_word(L, row, c + i + p);
    if (repeats) {
      period = p;
      break;
    }
  }
  // The column is stored in eight bits and compared with c above, so callers must pass a reduced
  // column, 0 to 63, for the cache to hit.
  cached = FoldRow{1, static_cast<uint8_t>(c), static_cast<uint8_t>(period)};
  return period;
}

// Nulling tile_words matters most: EnsureLayerStorage takes it as the sign that the whole set
// exists.
void free_storage(Layer& L) {
  free(L.tile_words);
  free(L.valid_bits);
  free(L.guess_bits);
  free(L.forced_bits);
  free(L.served_bits);
  free(L.stamps);
  L.tile_words = nullptr;
  L.valid_bits = L.guess_bits = L.forced_bits = L.served_bits = L.stamps = nullptr;
}

// Whether the integration may enter tiles into the layer this frame.
bool entries_allowed(const Layer& L) { return has_storage(L) && ((L.active & 1) || L.requested == 1); }

}  // namespace

// ---- Storage, window, cell writes ----

namespace ws_shadow {

// Allocates the whole set or nothing, so later code can test one pointer for all of it. After a
// failure the next call tries again.
bool EnsureLayerStorage(Layer& L) {
  if (L.tile_words != nullptr) return true;
  L.tile_words = static_cast<uint16_t*>(s_alloc(kCells, sizeof(uint16_t)));
  L.valid_bits = static_cast<uint8_t*>(s_alloc(kBitmapBytes, 1));
  L.guess_bits = static_cast<uint8_t*>(s_alloc(kBitmapBytes, 1));
  L.forced_bits = static_cast<uint8_t*>(s_alloc(kBitmapBytes, 1));
  L.served_bits = static_cast<uint8_t*>(s_alloc(kBitmapBytes, 1));
  L.stamps = static_cast<uint8_t*>(s_alloc(kCells, 1));
  if (L.tile_words && L.valid_bits && L.guess_bits && L.forced_bits && L.served_bits && L.stamps) return true;
  free_storage(L);
  return false;
}

// The tile words stay in memory, but the cleared valid bits stop them being served. Passing false
// for served_too keeps the served marks.
void ClearCellState(Layer& L, bool served_too) {
  if (!has_storage(L)) return;
  memset(L.valid_bits, 0, kBitmapBytes);
  memset(L.guess_bits, 0, kBitmapBytes);
  memset(L.forced_bits, 0, kBitmapBytes);
  if (served_too) memset(L.served_bits, 0, kBitmapBytes);
  memset(L.stamps, 0, kCells);
}

// Places the cached window around the world position and moves its contents when the position
// drifts near an edge. Call it before computing a cell index, since a move changes the index of a
// given tile.
void EnsureOrigin(int layer) {
  Layer& L = g_layers[layer];
  const int shift = shift_of(L);
  const int64_t wx = L.world_x >> shift, wy = L.world_y >> shift;
  const bool history = L.retain_history != 0;
  if (L.window_valid && L.window_shift == shift) {
    const int64_t ox = wx - L.window_base_x, oy = wy - L.window_base_y;
    // The position may roam between 512 and 3584 columns of the window before a move is
    // considered, so small back-and-forth scrolling does not trigger repeated moves. Rows are not
    // checked when history is retained, as their origin is fixed at 0.
    if (ox >= 512 && ox <= 3584 && (history || (oy >= 64 && oy <= 448))) return;
  }
  // A shift of 3 gives steps of 64 columns and 32 rows, a shift of 4 gives 32 and 16. Column steps
  // are multiples of 8, which lets the bitmaps move by whole bytes.
  const int64_t step_x = 512 >> shift, step_y = 256 >> shift;
  // Puts the position about 2048 columns in. At shift 3, wx = 5000 gives 2952 / 64 = 46, so nx =
  // 2944. Near the world's left edge the result stays 0.
  const int64_t nx = std::max<int64_t>(0, wx - 2048) / step_x * step_x;
  const int64_t ny = history ? 0 : std::max<int64_t>(0, wy - 256) / step_y * step_y;
  // A first placement has nothing to move, and a change of tile size gives tile coordinates a new
  // meaning, so old cells are dropped instead of moved.
  if (!L.window_valid || L.window_shift != shift) {
    if (L.window_valid && has_storage(L)) {
      ClearCellState(L, true);
      clear_trace(L);
    }
    L.window_base_x = nx;
    L.window_base_y = ny;
    L.window_shift = static_cast<uint8_t>(shift);
    L.window_valid = 1;
    if (nx != 0 || ny != 0) cache_log(layer, "origin_init", wx, wy);
    return;
  }
  // Near the world's start the position can fail the roaming test while the best origin is still
  // the present one.
  if (nx == L.window_base_x && ny == L.window_base_y) return;
  ++g_stats[layer].rebases;
  cache_log(layer, "rebase", wx, wy);
  // The writer arrays are not moved with the cells; their history restarts at each rebase.
  clear_trace(L);
  if (has_storage(L)) {
    const int64_t dx = nx - L.window_base_x, dy = ny - L.window_base_y;
    if (std::abs(dx) < kWindowCols && std::abs(dy) < kWindowRows) {
      // Offsets are in bytes: moving 64 columns means 128 bytes of tile words, 8 bytes of each
      // bitmap and 64 bytes of stamps. All the grids must move by the same tile distance or cells
      // would lose their flags.
      move_grid(reinterpret_cast<uint8_t*>(L.tile_words), kWindowCols * 2, dx * 2, dy);
      for (uint8_t* bits : {L.valid_bits, L.guess_bits, L.forced_bits, L.served_bits}) {
        move_grid(bits, kWindowCols / 8, dx / 8, dy);
      }
      move_grid(L.stamps, kWindowCols, dx, dy);
    } else {
      // Old and new windows do not overlap, so no cell can be kept.
      ClearCellState(L, true);
    }
  }
  L.window_base_x = nx;
  L.window_base_y = ny;
}

// Stores a word in a cell with its guess bit as given and the forced and
// served bits clear; outside the window the write is counted and logged.
// Returns whether the cell was written, and its index.
static bool store_cell(int layer, int64_t tx, int64_t ty, uint16_t word, bool guess, uint32_t* out_index) {
  Layer& L = g_layers[layer];
  if (!has_storage(L)) return false;
  uint32_t i;
  if (!cell_index(L, tx, ty, &i)) {
    ++g_stats[layer].oob_writes;
    cache_log(layer, "oob_write", tx, ty);
    return false;
  }
  L.tile_words[i] = word;
  bit_set(L.valid_bits, i);
  if (guess) {
    bit_set(L.guess_bits, i);
  } else {
    bit_clear(L.guess_bits, i);
  }
  // A new word ends the old cell's story: whoever needs the forced bit must set it after the
  // store.
  bit_clear(L.forced_bits, i);
  bit_clear(L.served_bits, i);
  *out_index = i;
  return true;
}

// Stores a firm word, replacing a guess if there was one. The trace is touched only after a
// successful store, when the index is known to be inside the window.
void SetEntry(int layer, int64_t tx, int64_t ty, uint16_t word) {
  Layer& L = g_layers[layer];
  uint32_t i;
  if (store_cell(layer, tx, ty, word, false, &i) && trace_on() && ensure_trace(L)) {
    L.writer_frames[i] = static_cast<int32_t>(vexa_frame_counter);
    L.writer_kinds[i] = g_write_kind;
  }
}

void SetEntryGuess(int layer, int64_t tx, int64_t ty, uint16_t word) {
  Layer& L = g_layers[layer];
  uint32_t i;
  // Unlike SetEntry this does not allocate the trace arrays; guesses are traced only once they
  // exist.
  if (store_cell(layer, tx, ty, word, true, &i) && trace_on() && L.writer_frames != nullptr) {
    L.writer_frames[i] = static_cast<int32_t>(vexa_frame_counter);
    L.writer_kinds[i] = kWsWritePrefillGuess;
  }
}

// Compares a live word with what the margin already showed at that cell. This must come before
// SetEntry, which clears the served bit and overwrites the word. Only guessed or forced cells get
// that bit, so the counts measure how good those entries were.
void SetEntryLive(int layer, int64_t tx, int64_t ty, uint16_t word) {
  Layer& L = g_layers[layer];
  uint32_t i;
  if (has_storage(L) && cell_index(L, tx, ty, &i) && bit_get(L.served_bits, i) && bit_get(L.valid_bits, i)) {
    ++g_stats[layer].live_over_served;
    if (L.tile_words[i] != word) {
      ++g_stats[layer].live_over_served_mismatch;
      retro_log(layer, tx, ty, L.tile_words[i], word);
    }
  }
  SetEntry(layer, tx, ty, word);
}

}  // namespace ws_shadow

// ---- VRAM writes ----

void WsShadowOnVramWrite(uint16_t word_address, uint16_t value) {
  for (int layer = 0; layer < 2; ++layer) {
    Layer& L = g_layers[layer];
    if (!L.active || !has_storage(L)) continue;
    // The 16-bit wrap turns an address below the map into a large offset: base 0x5000 and address
    // 0x4FFF give 0xFFFF, which the range test rejects.
    const uint32_t off = static_cast<uint16_t>(word_address - L.tilemap_base);
    if (off >= (L.wide_map ? 2048u : 1024u)) continue;
    // The 32-column block of the world that holds the capture's left edge.
    uint32_t s = L.tile_shift != 0 ? L.capture_x >> (L.tile_shift + 5) : L.capture_x >> 8;
    // A wide map shows two neighbouring blocks, told apart by parity. With s = 2 and a write to
    // the odd half, the tile belongs to block 3, or to block 1 when the layer last moved left. The
    // s > 0 test avoids wrapping below zero.
    if (L.wide_map && ((off >> 10) & 1) != (s & 1)) s = (L.direction < 0 && s > 0) ? s - 1 : s + 1;
    const int64_t tx = static_cast<int64_t>(s) * 32 + (off & 31);
    const uint32_t t0 = L.capture_y >> shift_of(L);
    // Finds the first world row at or below the capture's top that maps to this tilemap row. With
    // t0 = 40 and map row 5, (5 - 40) & 31 is 29, giving row 69, and 69 & 31 is 5 again.
    const int64_t ty = static_cast<int64_t>(t0) + (((off >> 5) - t0) & 31);
    g_write_kind = kWsWriteUploadMirror;
    SetEntryLive(layer, tx, ty, value);
    g_write_kind = kWsWriteViewCapture;
    uint32_t i;
    if (L.respect_game_writes != 0 && cell_index(L, tx, ty, &i)) {
      // Keeps the low byte of the frame counter, which WsShadowForceTile uses to measure how
      // recent the game's write is.
      L.stamps[i] = static_cast<uint8_t>(vexa_frame_counter);
    }
  }
}

// ---- Settings ----

void WsShadowSetWorld(int layer, uint32_t x, uint32_t y) {
  Layer* L = layer_at(layer);
  // If storage cannot be had, none of the settings below change and the layer is not requested.
  if (L == nullptr || !EnsureLayerStorage(*L)) return;
  L->requested = 1;
  L->world_set = 1;
  // Compared with the previous position, so this must precede the assignment of world_x. An
  // unchanged x keeps the earlier direction.
  if (x != L->world_x) L->direction = (static_cast<int64_t>(x) - L->world_x >= 1) ? 1 : -1;
  // Capture and scroll follow the world and the insets go back to 0, so separate values for them
  // must be set after this call.
  L->world_x = L->capture_x = L->scroll_x = x;
  L->world_y = L->capture_y = L->scroll_y = y;
  L->left_inset = L->right_inset = 0;
}

void WsShadowSetCaptureWorld(int layer, uint32_t x, uint32_t y) {
  if (Layer* L = layer_at(layer)) {
    L->capture_x = x;
    L->capture_y = y;
  }
}

void WsShadowSetScroll(int layer, uint32_t x, uint32_t y) {
  if (Layer* L = layer_at(layer)) {
    L->scroll_x = x;
    L->scroll_y = y;
  }
}

void WsShadowSetNativeViewportInset(int layer, int left, int right) {
  if (Layer* L = layer_at(layer)) {
    L->left_inset = static_cast<uint8_t>(std::clamp(left, 0, 255));
    L->right_inset = static_cast<uint8_t>(std::clamp(right, 0, 255));
  }
}

void WsShadowSetCaptureCols(int layer, int n) {
  if (Layer* L = layer_at(layer)) L->capture_cols = n;
}

namespace {
// 33 stands for more than 32: 32 stays 32, 100 becomes 33 and negative counts become 0.
int32_t keep_columns(int n) { return n < 0 ? 0 : (n > 32 ? 33 : n); }
}  // namespace

void WsShadowSetWestKeep(int layer, int n) {
  if (Layer* L = layer_at(layer)) L->west_keep = keep_columns(n);
}

void WsShadowSetEastKeep(int layer, int n) {
  if (Layer* L = layer_at(layer)) L->east_keep = keep_columns(n);
}

void WsShadowSetRespectGameWrites(int layer, int n) {
  // Ages are compared in eight bits, so a limit of at most 250 leaves ages that count as expired.
  if (Layer* L = layer_at(layer)) L->respect_game_writes = static_cast<uint32_t>(std::clamp(n, 0, 250));
}

void WsShadowSetRawContinuation(int layer, bool on) {
  if (Layer* L = layer_at(layer)) L->raw_continuation = on ? 1 : 0;
}

void WsShadowSetBlankTile(int layer, int32_t word) {
  // Stored plus one so that 0 can mean no blank tile while word 0 stays usable. A value outside 16
  // bits switches the blank off.
  if (Layer* L = layer_at(layer)) L->blank_tile = (word >= 0 && word < 0x10000) ? static_cast<uint32_t>(word) + 1 : 0;
}

void WsShadowSetPeriodicFold(int layer) {
  if (Layer* L = layer_at(layer)) {
    // Requests the layer without allocating cells, since folding reads the tilemap directly.
    L->requested = 1;
    L->periodic_fold = 1;
  }
}

void WsShadowSetRetainHistory(int layer, bool on) {
  // With history on, the capture, force and prefill entries do nothing and the west-viewport
  // entries take over; the window's row origin becomes 0.
  if (Layer* L = layer_at(layer)) L->retain_history = on ? 1 : 0;
}

void WsShadowSetRejectEastEcho(int layer, bool on) {
  if (Layer* L = layer_at(layer)) L->reject_east_echo = on ? 1 : 0;
}

void WsShadowSetPresentationPolicy(uint32_t policy) { s_policy = policy & 3; }

// ---- Queries ----

namespace {
template <typename T>
T field_or(int layer, T Layer::*field, T neutral) {
  const Layer* L = layer_at(layer);
  return L != nullptr ? L->*field : neutral;
}
}  // namespace

bool WsShadowLayerActive(int layer) {
  const Layer* L = layer_at(layer);
  // Folding alone is enough to be active, because it needs no cell storage.
  return L != nullptr && L->active == 1 && (L->periodic_fold || has_storage(*L));
}

bool WsShadowPixelBoundariesEnabled() { return (s_policy & 1) != 0; }

int WsShadowNativeLeft(int layer) {
  const Layer* L = layer_at(layer);
  return L != nullptr ? L->left_inset : 0;
}

int WsShadowNativeRight(int layer) {
  const Layer* L = layer_at(layer);
  // The right edge is exclusive, so an inset of 0 gives 256.
  return L != nullptr ? 256 - L->right_inset : 256;
}

uint32_t WsShadowWorldX(int layer) { return field_or(layer, &Layer::world_x, 0u); }

uint32_t WsShadowWorldY(int layer) { return field_or(layer, &Layer::world_y, 0u); }

uint32_t WsShadowScrollX(int layer) { return field_or(layer, &Layer::scroll_x, 0u); }

uint32_t WsShadowScrollY(int layer) { return field_or(layer, &Layer::scroll_y, 0u); }

uint32_t WsShadowPresentWorldX(int layer, int screen_x, int live_scroll_x) {
  const Layer* L = layer_at(layer);
  if (L == nullptr) return static_cast<uint32_t>(screen_x);
  // A negative screen_x works through unsigned wrap: world 1000 and screen -8 give 992.
  return static_cast<uint32_t>(screen_x) + L->world_x + static_cast<uint32_t>(live_correction(*L, live_scroll_x));
}

uint32_t WsShadowPresentWorldY(int layer) {
  const Layer* L = layer_at(layer);
  if (L == nullptr) return 0;
  return L->retain_history ? L->scroll_y : L->world_y;
}

bool WsShadowLookupWorldTile(int layer, uint32_t tx, uint32_t ty, uint16_t* out_word) {
  const Layer* L = layer_at(layer);
  if (L == nullptr || out_word == nullptr) return false;
  // A plain read: it neither marks the cell as served nor changes the statistics.
  return cell_valid(*L, tx, ty, out_word);
}

// ---- Margin look-up ----

uint16_t WsShadowTileDebug(int layer, int screen_x, int line, int width, int bg_y, int live_scroll_x,
                           uint32_t vram_word, uint16_t native_word) {
  // Tries the cached cell first, then the periodic fold, the blank tile, the raw continuation and
  // at last the native word. Inactive layers and pieces wholly inside the native area leave before
  // anything is counted.
  Layer* Lp = layer_at(layer);
  if (Lp == nullptr || !Lp->active) return native_word;
  Layer& L = *Lp;
  const int shift = shift_of(L);
  const uint32_t tile_w = 1u << shift;
  const int span = (width >= 1 && (s_policy & 1)) ? width : static_cast<int>(tile_w);
  // A piece that crosses an edge goes on to the look-up. With no insets, x = 252 and a span of 8
  // end at 260, past 256.
  if (screen_x >= L.left_inset && screen_x + span <= 256 - L.right_inset) return native_word;

  WsShadowMarginStats& st = g_stats[layer];
  // The side is decided by the left pixel alone; a piece starting at 0 or more counts as east.
  const bool west = screen_x < 0;
  const uint32_t X = L.world_x + static_cast<uint32_t>(screen_x) + static_cast<uint32_t>(live_correction(L, live_scroll_x));
  const uint32_t dy = (static_cast<uint32_t>(bg_y) - L.scroll_y) & 1023;
  // With history, rows are counted from the top of the view plus the fine scroll. With 8-pixel
  // tiles, scroll_y = 1003 and bg_y = 1010 give 7 + 3 = 10, which is row 1.
  const uint32_t Y = L.retain_history ? dy + (L.scroll_y & (tile_w - 1)) : L.world_y + dy;
  bool out_of_window = false;
  // A position left of or above world zero has wrapped to a huge unsigned value; the signed test
  // turns it into a miss.
  if (has_storage(L) && static_cast<int32_t>(X) >= 0 && static_cast<int32_t>(Y) >= 0) {
    const int64_t tx = X >> shift, ty = Y >> shift;
    uint32_t i;
    if (!cell_index(L, tx, ty, &i)) {
      ++st.oob_reads;
      cache_log(layer, "oob_read", tx, ty);
      out_of_window = true;
    } else if (bit_get(L.valid_bits, i)) {
      ++(west ? st.west_hit : st.east_hit);
      uint8_t code = kWsProvCached;
      if (bit_get(L.guess_bits, i) || bit_get(L.forced_bits, i)) {
        // Marks the uncertain word as shown, so that SetEntryLive can check it against the real
        // one later.
        bit_set(L.served_bits, i);
        code = kWsProvCachedGuess;
      }
      record_provenance(L, layer, screen_x, line, width, code);
      return L.tile_words[i];
    }
  }
  ++(west ? st.west_miss : st.east_miss);
  // Counts the rung that supplied the word. Outside the window the provenance shows that cause in
  // place of the rung, while the counter still names the rung.
  auto fallback = [&](uint64_t& counter, uint8_t code, uint16_t word) {
    ++counter;
    record_provenance(L, layer, screen_x, line, width, out_of_window ? static_cast<uint8_t>(kWsProvOutOfWindow) : code);
    return word;
  };

  if (L.periodic_fold && L.fold_vram != nullptr) {
    const uint32_t d = (vram_word - L.tilemap_base) & 0xFFFF;
    if (d < 2048) {
      const int row = static_cast<int>((d >> 5) & 31);
      const int c0 = live_scroll_x >> shift;
      const int p = FoldRowPeriod(L, row, c0 & 63);
      if (p != 0) {
        // Distance in columns from the first visible column, modulo 64. Below 32 the tile is in
        // the run that was tested for the period, and its own word is returned.
        const int k = (((d & 0xFC00) ? 32 : 0) + static_cast<int>(d & 31) - c0) & 63;
        if (k < 32) return native_word;
        // Steps back by whole periods into the tested run: with p = 4, c0 = 10 and k = 33, the
        // remainder is 1 and column 11 is read. Bit 5 of the column picks the second block.
        const int c = k % p + c0;
        const uint16_t w = L.fold_vram[(L.tilemap_base + row * 32u + static_cast<uint32_t>(c & 31) +
                                        ((static_cast<uint32_t>(c) << 5) & 0x400u)) &
                                       0x7FFF];
        return fallback(west ? st.west_fold : st.east_fold, kWsProvFold, w);
      }
    }
  }
  if (L.blank_tile != 0) {
    return fallback(west ? st.west_blank : st.east_blank, kWsProvBlank, static_cast<uint16_t>(L.blank_tile - 1));
  }
  // On a map that is not wide this rung is passed over; the last one returns the same word under a
  // different counter and code.
  if (L.raw_continuation && L.wide_map) {
    return fallback(west ? st.west_continuation : st.east_continuation, kWsProvContinuation, native_word);
  }
  return fallback(west ? st.west_raw : st.east_raw, kWsProvRaw, native_word);
}

uint16_t WsShadowTile(int layer, int screen_x, int bg_y, int live_scroll_x, uint32_t vram_word,
                      uint16_t native_word) {
  return WsShadowTileDebug(layer, screen_x, -1, 0, bg_y, live_scroll_x, vram_word, native_word);
}

// ---- Entries ----

void WsShadowCaptureTile(int layer, uint32_t tx, uint32_t ty, uint16_t word) {
  Layer* L = layer_at(layer);
  if (L == nullptr || L->retain_history || !has_storage(*L) || L->active != 1) return;
  // The window must be settled first, or the tile would be judged against an outdated origin.
  EnsureOrigin(layer);
  SetEntryLive(layer, tx, ty, word);
}

void WsShadowForceTile(int layer, uint32_t tx, uint32_t ty, uint16_t word) {
  Layer* L = layer_at(layer);
  if (L == nullptr || L->retain_history || !entries_allowed(*L)) return;
  EnsureOrigin(layer);
  uint32_t i;
  const bool inside = cell_index(*L, tx, ty, &i);
  if (L->respect_game_writes != 0 && L->stamps != nullptr && inside) {
    const uint8_t s = L->stamps[i];
    // Leaves a tile the game wrote recently. With a limit of 10, stamp 250 and frame 260, the low
    // byte 4 minus 250 wraps to 10 and the tile is kept; one frame later it may be forced. Stamp 0
    // means none.
    if (s != 0 && static_cast<uint8_t>(vexa_frame_counter - s) <= L->respect_game_writes) return;
  }
  g_write_kind = kWsWriteDecodeForce;
  SetEntry(layer, tx, ty, word);
  g_write_kind = kWsWriteViewCapture;
  // Set after SetEntry because the store clears this bit.
  if (inside) bit_set(L->forced_bits, i);
}

void WsShadowPrefillTile(int layer, uint32_t tx, uint32_t ty, uint16_t word) {
  Layer* L = layer_at(layer);
  if (L == nullptr || L->retain_history || !entries_allowed(*L)) return;
  EnsureOrigin(layer);
  uint32_t i;
  if (cell_index(*L, tx, ty, &i) && bit_get(L->valid_bits, i)) {
    // A firm entry is not replaced by a guess, and an equal guess is left alone so that its served
    // mark survives. Only a guess with a different word is refreshed.
    if (L->tile_words[i] == word || !bit_get(L->guess_bits, i)) return;
    SetEntryGuess(layer, tx, ty, word);
    ++g_stats[layer].prefill_refresh;
    return;
  }
  SetEntryGuess(layer, tx, ty, word);
  ++g_stats[layer].prefill_seed;
}

namespace {
void west_viewport_entry(int layer, uint32_t tx, uint32_t ty, uint16_t word, bool keep_valid) {
  Layer* L = layer_at(layer);
  if (L == nullptr || !L->retain_history || !entries_allowed(*L)) return;
  const int shift = shift_of(*L);
  // Accepts only tiles left of the world position and within the view's height: 16 rows of
  // 16-pixel tiles, else 29. At world_x = 400 and shift 3, tx must be below 50.
  if (tx >= (L->world_x >> shift) || ty >= (shift == 4 ? 16u : 29u)) return;
  // The prefill variant stops at a valid cell of whatever kind; the force variant overwrites it.
  if (keep_valid && cell_valid(*L, tx, ty, nullptr)) return;
  g_write_kind = kWsWriteWestViewport;
  SetEntry(layer, tx, ty, word);
  g_write_kind = kWsWriteViewCapture;
}
}  // namespace

void WsShadowForceWestViewportTile(int layer, uint32_t tx, uint32_t ty, uint16_t word) {
  west_viewport_entry(layer, tx, ty, word, false);
}

void WsShadowPrefillWestViewportTile(int layer, uint32_t tx, uint32_t ty, uint16_t word) {
  west_viewport_entry(layer, tx, ty, word, true);
}

void WsShadowInvalidateTile(int layer, uint32_t tx, uint32_t ty) {
  if (Layer* L = layer_at(layer)) cell_forget(*L, tx, ty);
}

void WsShadowExtendEdges(int) {}
void WsShadowExtendSolidEdges(int) {}
void WsShadowContinueSeam(int) {}

// Returns both layers to an unrequested state but keeps their allocated cells and the statistics.
// With window_valid at 0, the next EnsureOrigin picks a new origin instead of moving the old
// contents.
void WsShadowReset() {
  for (Layer& L : g_layers) {
    ClearCellState(L, true);
    L.requested = L.active = L.periodic_fold = L.raw_continuation = L.world_set = 0;
    L.capture_x = L.capture_y = 0;
    L.left_inset = L.right_inset = 0;
    L.prev_capture_valid = 0;
    L.history_base_valid = 0;
    L.history_valid = 0;
    L.history_cols = L.history_rows = 0;
    L.window_base_x = L.window_base_y = 0;
    L.window_shift = L.window_valid = 0;
    memset(L.fold_rows, 0, sizeof(L.fold_rows));
  }
}

// ---- Diagnostics ----

// Switching off clears the map; switching on while on keeps it (the next
// frame's WsShadowDebugBeginFrame clears it in any case), so that an
// overlay asked for again mid-frame does not lose what the frame recorded.
void WsShadowDebugSetProvenanceEnabled(bool on) {
  if (!on) memset(s_provenance, 0, sizeof(s_provenance));
  s_prov_on = on;
}

bool WsShadowDebugProvenanceEnabled() { return s_prov_on; }

void WsShadowDebugBeginFrame() {
  if (s_prov_on) memset(s_provenance, 0, sizeof(s_provenance));
}

void WsShadowDebugSetProvenanceForTests(int layer, int screen_x, int line, uint8_t code) {
  // Writes even while provenance is off, though WsShadowDebugProvenanceAt then reports 0.
  if (layer_at(layer) == nullptr || screen_x < -96 || screen_x > 351 || line < 0 || line >= kProvLines) return;
  s_provenance[layer][line][screen_x + 96] = code;
}

uint8_t WsShadowDebugProvenanceAt(int layer, int screen_x, int line) {
  if (!s_prov_on || layer_at(layer) == nullptr || screen_x < -96 || screen_x > 351 || line < 0 || line >= kProvLines) {
    return 0;
  }
  return s_provenance[layer][line][screen_x + 96];
}

void WsShadowDebugOrigin(int layer, int64_t* out_x, int64_t* out_y) {
  const Layer* L = layer_at(layer);
  if (out_x != nullptr) *out_x = L != nullptr ? L->window_base_x : 0;
  if (out_y != nullptr) *out_y = L != nullptr ? L->window_base_y : 0;
}

int WsShadowDebugCell(int layer, uint32_t tx, uint32_t ty, uint16_t* out_word) {
  const Layer* L = layer_at(layer);
  uint32_t i;
  if (L == nullptr || !has_storage(*L) || !cell_index(*L, tx, ty, &i) || !bit_get(L->valid_bits, i)) return 0;
  if (out_word != nullptr) *out_word = L->tile_words[i];
  // Returns 0 for no entry, 1 for a firm one and 2 for a guess. A forced cell reads as 1.
  return bit_get(L->guess_bits, i) ? 2 : 1;
}

int WsShadowDebugLastWriter(int layer, uint32_t tx, uint32_t ty, int32_t* out_frame) {
  const Layer* L = layer_at(layer);
  uint32_t i;
  if (L == nullptr || L->writer_kinds == nullptr || !cell_index(*L, tx, ty, &i)) return 0;
  const int kind = L->writer_kinds[i];
  // Kind 0 means no recorded write, in which case the caller's frame value is left untouched.
  if (kind != 0 && out_frame != nullptr) *out_frame = L->writer_frames[i];
  return kind;
}

void WsShadowGetMarginStats(int layer, WsShadowMarginStats* out) {
  if (out == nullptr) return;
  if (layer_at(layer) == nullptr) {
    *out = WsShadowMarginStats{};
    return;
  }
  *out = g_stats[layer];
}

const char* WsShadowWriteKindName(int kind) {
  switch (kind) {
    case kWsWriteViewCapture: return "view_capture";
    case kWsWriteUploadMirror: return "upload_mirror";
    case kWsWriteDecodeForce: return "decode_force";
    case kWsWritePrefillGuess: return "prefill_guess";
    case kWsWriteWestViewport: return "west_viewport";
    case kWsWriteBackfill: return "backfill";
    default: return "none";
  }
}

// ---- Tests ----

void ws_shadow_reset_process_state_for_tests() {
  for (Layer& L : g_layers) {
    // The blocks must be freed before the memset below erases the only pointers to them.
    free_storage(L);
    free_trace(L);
  }
  memset(g_layers, 0, sizeof(g_layers));
  memset(g_stats, 0, sizeof(g_stats));
  g_write_kind = kWsWriteViewCapture;
  s_policy = 0;
  s_prov_on = false;
  memset(s_provenance, 0, sizeof(s_provenance));
  // Back to unread, so the next traced write looks at the environment again; closing the logs has
  // the same effect for their variables.
  s_trace = kTraceUnread;
  s_alloc = &calloc;
  close_log(s_cache_log);
  close_log(s_retro_log);
  ws_shadow_frame_reset_process_state_for_tests();
}

// Lets a test make allocations fail. Null restores calloc, and blocks already held are unaffected.
void ws_shadow_set_allocator_for_tests(void* (*alloc)(size_t, size_t)) { s_alloc = alloc != nullptr ? alloc : &calloc; }
