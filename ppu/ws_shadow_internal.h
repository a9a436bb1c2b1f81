// Inside the widescreen tile shadow: the layer record and the cell helpers
// shared by the cache, the per-frame update and the snapshot.
#pragma once

#include <cstdint>

#include "ppu/ws_shadow.h"

namespace ws_shadow {

// Each layer covers 4,096 x 512 world tiles from its window corner.
constexpr int64_t kWindowCols = 4096;
constexpr int64_t kWindowRows = 512;
constexpr uint32_t kCells = static_cast<uint32_t>(kWindowCols * kWindowRows);  // 0x200000
constexpr uint32_t kBitmapBytes = kCells / 8;
constexpr int kHistoryRows = 32;
constexpr int kHistoryCols = 33;

struct FoldRow {
  uint8_t valid;
  uint8_t column;
  uint8_t period;
};

struct Layer {
  uint8_t requested;
  uint8_t active;
  uint8_t wide_map;
  uint8_t periodic_fold;
  uint8_t raw_continuation;
  uint8_t world_set;
  int32_t direction;
  uint8_t tile_shift;  // 0 until the first frame, then 3 or 4
  uint32_t world_x, world_y;
  uint32_t capture_x, capture_y;
  uint8_t left_inset, right_inset;
  uint32_t scroll_x, scroll_y;
  uint16_t tilemap_base;
  uint16_t* tile_words;
  uint8_t* valid_bits;
  uint8_t* guess_bits;
  uint8_t* forced_bits;
  uint8_t* served_bits;
  int32_t* writer_frames;  // write trace only
  uint8_t* writer_kinds;   // write trace only
  uint32_t blank_tile;     // 0 none, else word + 1
  uint32_t prev_capture_tx, prev_capture_ty;
  uint8_t prev_capture_valid;
  uint8_t retain_history;
  int32_t capture_cols;
  int32_t west_keep, east_keep;
  uint32_t respect_game_writes;
  uint8_t reject_east_echo;
  uint16_t history_base;
  uint8_t history_base_valid;
  int64_t window_base_x, window_base_y;
  uint8_t window_shift, window_valid;
  uint8_t* stamps;
  uint16_t history_words[kHistoryRows][kHistoryCols];
  uint8_t history_occ[kHistoryRows][kHistoryCols];
  int32_t history_cols, history_rows, history_capture_tx;
  uint32_t history_scroll_y;
  uint8_t history_valid;
  const uint16_t* fold_vram;
  FoldRow fold_rows[32];
};

extern Layer g_layers[2];
extern WsShadowMarginStats g_stats[2];
extern uint8_t g_write_kind;

inline Layer* layer_at(int layer) { return (layer == 0 || layer == 1) ? &g_layers[layer] : nullptr; }
inline bool has_storage(const Layer& L) { return L.tile_words != nullptr; }
inline int shift_of(const Layer& L) { return L.tile_shift != 0 ? L.tile_shift : 3; }

inline bool bit_get(const uint8_t* bits, uint32_t i) { return (bits[i >> 3] >> (i & 7)) & 1; }
inline void bit_set(uint8_t* bits, uint32_t i) { bits[i >> 3] = static_cast<uint8_t>(bits[i >> 3] | (1u << (i & 7))); }
inline void bit_clear(uint8_t* bits, uint32_t i) {
  bits[i >> 3] = static_cast<uint8_t>(bits[i >> 3] & ~(1u << (i & 7)));
}

// Cell index of world tile (tx, ty), or false outside the window.
inline bool cell_index(const Layer& L, int64_t tx, int64_t ty, uint32_t* out) {
  const int64_t dx = tx - L.window_base_x, dy = ty - L.window_base_y;
  if (dx < 0 || dx >= kWindowCols || dy < 0 || dy >= kWindowRows) return false;
  *out = static_cast<uint32_t>(dy * kWindowCols + dx);
  return true;
}

inline bool cell_valid(const Layer& L, int64_t tx, int64_t ty, uint16_t* word) {
  uint32_t i;
  if (!has_storage(L) || !cell_index(L, tx, ty, &i) || !bit_get(L.valid_bits, i)) return false;
  if (word != nullptr) *word = L.tile_words[i];
  return true;
}

// Clears the valid, guess, forced and served bits of a cell inside the window.
inline void cell_forget(Layer& L, int64_t tx, int64_t ty) {
  uint32_t i;
  if (!has_storage(L) || !cell_index(L, tx, ty, &i)) return;
  bit_clear(L.valid_bits, i);
  bit_clear(L.guess_bits, i);
  bit_clear(L.forced_bits, i);
  bit_clear(L.served_bits, i);
}

// A tilemap word that shows nothing the history measurements care about.
inline bool word_is_empty(uint16_t w) { return w == 0x0000 || w == 0x0200 || w == 0x0DAE; }

bool EnsureLayerStorage(Layer& L);
void EnsureOrigin(int layer);
void SetEntry(int layer, int64_t tx, int64_t ty, uint16_t word);
void SetEntryGuess(int layer, int64_t tx, int64_t ty, uint16_t word);
void SetEntryLive(int layer, int64_t tx, int64_t ty, uint16_t word);
// Clears the valid, guess and forced bitmaps and the stamp map (history base change).
void ClearCellState(Layer& L, bool served_too);

}  // namespace ws_shadow

// Forgets the per-frame update's process-wide values (diagnostic line counts).
void ws_shadow_frame_reset_process_state_for_tests();
