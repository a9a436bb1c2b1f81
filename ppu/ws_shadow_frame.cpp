// Widescreen tile shadow, per-frame update: activates the requested layers,
// reads their tilemap geometry, places the window and copies what the native
// view shows into the cache. In history mode a layer keeps screen rows: it
// estimates whether the picture moved up or down a row since the last frame,
// shifts and backfills the columns kept west of the view, fills them
// vertically, captures the view (optionally without wrapped east columns) and
// forgets what lies beyond its keep band.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ppu/ppu.h"
#include "ppu/ws_shadow.h"
#include "ppu/ws_shadow_internal.h"

using namespace ws_shadow;

namespace {

// WsShadowFrame visits both layers. A layer without history writes its tilemap words straight to
// cells at world rows; a history layer gathers them in a Grid for history_update. There measure
// compares that grid with the one saved last time, decide reduces the measurements to a step of
// -1, 0 or +1, and the kept west columns are shifted before they are filled, so the fill works on
// rows already in line with the new picture. The saved grid is replaced only after it has been
// measured. Step +1 means row r takes what row r + 1 held: the picture moved up.
constexpr int kMaxShift = 8;  // row shifts tried by the estimators

int s_ylog_state = -1;  // -1 unread, 0 off, 1 on
int s_ylog_lines = 0;

// Up to 33 columns x 32 rows of tilemap words and their occupancy; column 0
// lies at world tile column tx.
struct Grid {
  // Cells past cols and rows must stay zero, because measure counts the history over the whole
  // array.
  uint16_t words[kHistoryRows][kHistoryCols];
  uint8_t occ[kHistoryRows][kHistoryCols];
  int cols, rows;
  int64_t tx;
};

// Geometry of one layer in this frame.
struct Geometry {
  int shift;
  int tile;
  int native_cols;
  int captured;  // columns copied from the tilemap
  int rows;
  // World tile of the capture's top left corner. History cells use cap_tx but number their rows
  // from 0, so there cap_ty serves only to notice a row change of the camera.
  int64_t cap_tx, cap_ty;
};

int sign(int v) { return (v > 0) - (v < 0); }

void row_counts(const Grid& g, int rows, int cols, int* counts) {
  for (int r = 0; r < kHistoryRows; ++r) {
    counts[r] = 0;
    if (r >= rows) continue;
    for (int c = 0; c < cols; ++c) counts[r] += g.occ[r][c] != 0;
  }
}

// The deck row: the last row with at least 5 occupied cells and no fewer than
// any earlier such row; else the last row with any; -1 for none.
int deck_row(const Grid& g) {
  if (g.cols <= 0) return -1;
  int counts[kHistoryRows];
  row_counts(g, g.rows, g.cols, counts);
  int deck = -1, best = 0, last_any = -1;
  for (int r = 0; r < g.rows; ++r) {
    if (counts[r] > 0) last_any = r;
    // Ties go to the lower row: counts 6, 9, 9, 7 give row 2.
    if (counts[r] >= 5 && counts[r] >= best) {
      best = counts[r];
      deck = r;
    }
  }
  return deck >= 0 ? deck : last_any;
}

// Samples are the cells occupied in at least one grid. Ten equal words, four differing pairs and
// three one-sided cells give score 24 from 17 samples.
struct Comparison {
  int score;
  int samples;
};

// Current row r against history row r + s over world columns [lo, hi).
Comparison compare_rows(const Grid& cur, const Grid& hist, int s, int64_t lo, int64_t hi) {
  Comparison out{0, 0};
  for (int r = 0; r < cur.rows; ++r) {
    const int hr = r + s;
    if (hr < 0 || hr >= hist.rows) continue;
    for (int64_t w = lo; w < hi; ++w) {
      // Neither index is checked, so lo and hi must lie inside both grids; the callers pass the
      // overlap of the two column ranges.
      const int a = static_cast<int>(w - cur.tx), b = static_cast<int>(w - hist.tx);
      const bool ca = cur.occ[r][a] != 0, cb = hist.occ[hr][b] != 0;
      if (ca && cb) {
        out.score += cur.words[r][a] == hist.words[hr][b] ? 2 : 1;
        ++out.samples;
      } else if (ca || cb) {
        ++out.samples;
      }
    }
  }
  return out;
}

// The signs agree: positive means the picture moved up, negative that it moved down. est and
// world_dty may exceed one row, and decide keeps only their sign.
struct Measures {
  bool wrap;
  int world_dty;
  int est, best, id;
  int mass;
  int reveal, reveal2;
  int deck_d;
  int cur_deck;
};

Measures measure(const Layer& L, const Grid& cur, const Grid& hist, const Geometry& g) {
  Measures m{};
  m.best = m.id = -1;
  m.cur_deck = deck_row(cur);
  const bool have_history = L.history_valid != 0;
  if (have_history) {
    const int f = static_cast<int>(L.scroll_y & static_cast<uint32_t>(g.tile - 1));
    const int p = static_cast<int>(L.history_scroll_y & static_cast<uint32_t>(g.tile - 1));
    // The fine scroll jumped between the two ends of a tile: with 8-pixel tiles, 6 then 1 counts,
    // since 6 >= 5 and 1 < 3. The picture comparisons are then skipped, which leaves decide with
    // the camera's row change alone.
    m.wrap = (p >= g.tile - 3 && f < 3) || (f >= g.tile - 3 && p < 3);
  }
  if (L.prev_capture_valid) {
    const int64_t d = g.cap_ty - static_cast<int64_t>(L.prev_capture_ty);
    // A jump of more than 8 rows counts as no change: 10 to 13 gives 3, 10 to 40 gives 0.
    m.world_dty = (d >= -8 && d <= 8) ? static_cast<int>(d) : 0;
  }
  if (!have_history || m.wrap) return m;

  // Row shift that best matches the words of the overlapping columns.
  const int64_t lo = std::max(cur.tx, hist.tx), hi = std::min(cur.tx + cur.cols, hist.tx + hist.cols);
  if (hi - lo >= 4) {
    int best_shift = 0;
    for (int s = -kMaxShift; s <= kMaxShift; ++s) {
      const Comparison c = compare_rows(cur, hist, s, lo, hi);
      // If this drops shift 0, id stays -1 and another shift can win below without having to beat
      // it.
      if (c.samples < 16) continue;
      if (s == 0) m.id = c.score;
      if (c.score > m.best) {
        m.best = c.score;
        best_shift = s;
      }
    }
    // A shift needs a lead of two points over standing still: best 121 against id 120 leaves est
    // at 0.
    if (best_shift != 0 && m.best >= 0 && (m.id < 0 || m.best >= m.id + 2)) m.est = best_shift;
  }

  int hc[kHistoryRows], cc[kHistoryRows];
  row_counts(hist, kHistoryRows, kHistoryCols, hc);
  row_counts(cur, cur.rows, cur.cols, cc);
  int T = 0, W = 0, Tc = 0, Wc = 0;
  for (int r = 0; r < kHistoryRows; ++r) {
    T += hc[r];
    // W / T is the mean occupied row of the history, weighted by cells; Wc / Tc is the same for
    // the current grid.
    W += r * hc[r];
    Tc += cc[r];
    Wc += r * cc[r];
  }

  // Row shift that best matches the occupancy profile.
  if (T >= 8 && Tc >= 8) {
    int sums[2 * kMaxShift + 1];
    int win = 0;
    for (int s = -kMaxShift; s <= kMaxShift; ++s) {
      int sum = 0;
      for (int r = 0; r < cur.rows; ++r) {
        const int hr = r + s;
        // Two rows overlap by the smaller of their counts, so this compares shapes and ignores
        // which words they hold.
        if (hr >= 0 && hr < hist.rows) sum += std::min(hc[hr], cc[r]);
      }
      sums[s + kMaxShift] = sum;
      if (s == -kMaxShift || sum > sums[win + kMaxShift]) win = s;
    }
    // The winner must beat the unshifted sum by three cells, and only its direction is kept: 60 at
    // shift +2 against 55 at 0 gives 1.
    if (win != 0 && sums[win + kMaxShift] >= sums[kMaxShift] + 3) m.mass = sign(win);
  }

  // Rows revealed at the top or bottom, else the movement of the mean row.
  if (hist.cols >= 1 && hist.rows >= 3 && T >= 8 && Tc >= 8) {
    // Edge rows are taken in pairs. One cell in the top pair before and four now gives -1, since 4
    // >= 3 and 4 >= 1 + 2. The top is tested first and wins if both edges gained.
    const int A = hc[0] + hc[1], B = hc[hist.rows - 2] + hc[hist.rows - 1];
    const int Ac = cc[0] + cc[1], Bc = cur.rows >= 2 ? cc[cur.rows - 2] + cc[cur.rows - 1] : 0;
    if (Ac >= 3 && Ac >= A + 2) {
      m.reveal2 = -1;
    } else if (Bc >= 3 && Bc >= B + 2) {
      m.reveal2 = 1;
    } else {
      // Means rounded to the nearest row: W = 100 and T = 40 give 240 / 80 = 3. A mean that sinks
      // from row 3 to row 4 gives -1.
      const int mh = (2 * W + T) / (2 * T), mc = (Tc + 2 * Wc) / (2 * Tc);
      m.reveal2 = mh < mc ? -1 : (mh > mc ? 1 : 0);
    }
  }
  // The shape evidence is dropped when the unshifted words match within two points of the best
  // shift, as with id 120 and best 122.
  m.reveal = (m.reveal2 != 0 && m.id >= 0 && m.best >= 0 && m.id + 2 >= m.best) ? 0 : m.reveal2;

  const int hd = deck_row(hist);
  if (hd != m.cur_deck && hd != -1 && m.cur_deck != -1) m.deck_d = hd < m.cur_deck ? -1 : 1;
  return m;
}

// The first measure with an opinion wins: deck row, occupancy profile, revealed rows, matching
// words, then the camera. Layers that reject east echoes stop after the first two, and no history
// means no step.
int decide(const Layer& L, const Measures& m, const Grid& cur, const Grid& hist) {
  const bool reject = L.reject_east_echo != 0;
  if (!m.wrap && m.deck_d != 0) return m.deck_d;
  if (!m.wrap && m.mass != 0) return m.mass;
  if (m.reveal != 0 && !m.wrap && !reject) return m.reveal2;
  if (!m.wrap && !reject && m.est != 0) return sign(m.est);
  if (m.world_dty == 0 || !L.history_valid || reject) return 0;
  // Follow the camera's row change unless the left columns still match unshifted.
  const int64_t lo = std::max(cur.tx, hist.tx);
  // At most the four westmost captured columns are compared. With fewer than four in common, the
  // camera's change is followed without this check.
  const int64_t hi = std::min(cur.tx + std::min(cur.cols, 4), hist.tx + hist.cols);
  if (hi - lo >= 4) {
    const Comparison still = compare_rows(cur, hist, 0, lo, hi);
    const Comparison moved = compare_rows(cur, hist, m.world_dty, lo, hi);
    // A tie favours standing still, and so does a moved comparison with too few samples.
    if (still.samples >= 16 && still.score >= 0 && (moved.samples < 16 || moved.score <= still.score)) return 0;
  }
  return sign(m.world_dty);
}

void ylog(const Layer& L, const Measures& m, int apply) {
  if (s_ylog_state < 0) {
    const char* v = getenv("VEXARECOMP_WS_YLOG");
    s_ylog_state = (v != nullptr && v[0] == '1') ? 1 : 0;
  }
  if (s_ylog_state == 0 || s_ylog_lines >= 200) return;
  const bool any = apply || m.est || m.deck_d || m.reveal || m.world_dty || m.mass;
  // Frames that measured nothing stop logging once 16 lines are out, which leaves the rest of the
  // 200 for frames with movement.
  if (!any && s_ylog_lines >= 16) return;
  ++s_ylog_lines;
  fprintf(stderr,
          "[ws_ylog] est=%d mass=%d reveal=%d deck_d=%d world_dty=%d apply=%d ldeck=%d best=%d id=%d wy=%u sy=%u "
          "wrap=%d\n",
          m.est, m.mass, m.reveal, m.deck_d, m.world_dty, apply, m.cur_deck, m.best, m.id, L.world_y, L.scroll_y,
          m.wrap ? 1 : 0);
}

void store(int layer, int64_t tx, int64_t ty, uint16_t word) {
  if (tx >= 0) SetEntry(layer, tx, ty, word);
}

// Moves the kept west columns by one row and fills the row that opens.
void shift_kept_columns(int layer, const Grid& cur, const Geometry& g, int64_t keep, int apply) {
  Layer& L = g_layers[layer];
  for (int64_t col = std::max<int64_t>(g.cap_tx - keep, 0); col < g.cap_tx; ++col) {
    // The column is copied out before a cell is cleared, because source and target rows overlap.
    // Only the words travel; cell_forget drops the guess, forced and served bits.
    uint16_t old_word[kHistoryRows];
    bool old_valid[kHistoryRows];
    for (int r = 0; r < g.rows; ++r) old_valid[r] = cell_valid(L, col, r, &old_word[r]);
    for (int r = 0; r < g.rows; ++r) cell_forget(L, col, r);
    for (int r = 0; r < g.rows; ++r) {
      // With 29 rows and apply = 1, row 0 takes old row 1, row 27 takes old row 28, and row 28 is
      // left open.
      const int src = r + apply;
      if (src >= 0 && src < g.rows && old_valid[src]) store(layer, col, r, old_word[src]);
    }
  }
  const int first = apply > 0 ? g.rows - 1 : 0;
  for (int64_t col = std::max<int64_t>(g.cap_tx - keep, 0); col < g.cap_tx; ++col) {
    bool any = false;
    for (int r = 0; r < g.rows && !any; ++r) any = cell_valid(L, col, r, nullptr);
    // A column that holds nothing stays empty instead of gaining a single tile at the edge.
    if (!any || cell_valid(L, col, first, nullptr)) continue;
    // Mirrors the column at the view's west edge: cap_tx - 1 reads capture column 0, cap_tx - 5
    // reads column 4, and distant ones stop at the last captured column.
    const int m = static_cast<int>(std::min<int64_t>(g.cap_tx - col - 1, g.captured - 1));
    uint16_t w = 0;
    bool found = false;
    if (m >= 0 && cur.occ[first][m]) {
      w = cur.words[first][m];
      found = true;
    } else if (apply < 0) {
      // With no tile in the mirrored column, the nearest valid cell of the same kept column is
      // repeated, searching inward from the open edge.
      for (int r = first + 1; r < g.rows && !found; ++r) found = cell_valid(L, col, r, &w);
    } else {
      for (int r = first - 1; r >= 0 && !found; --r) found = cell_valid(L, col, r, &w);
    }
    if (found && !word_is_empty(w)) store(layer, col, first, w);
  }
}

// Fills each kept west column above its top and below its bottom tile from
// the capture column that matches it best.
void fill_kept_columns(int layer, const Grid& cur, const Geometry& g, int64_t keep, bool wide) {
  Layer& L = g_layers[layer];
  const int match_cols = std::min(std::min(g.captured, wide ? 64 : 32), 12);
  for (int64_t col = std::max<int64_t>(g.cap_tx - keep, 0); col < g.cap_tx; ++col) {
    int top = -1, bottom = -1;
    uint16_t top_word = 0, bottom_word = 0;
    bool filled[kHistoryRows] = {};
    for (int r = 0; r < g.rows; ++r) {
      uint16_t w;
      // A valid cell with an empty word is no tile for top and bottom, yet fill below still leaves
      // it alone because it is valid.
      if (!cell_valid(L, col, r, &w) || word_is_empty(w)) continue;
      filled[r] = true;
      if (top < 0) {
        top = r;
        top_word = w;
      }
      bottom = r;
      bottom_word = w;
    }
    if (top < 0) continue;
    int m = static_cast<int>(std::min<int64_t>(g.cap_tx - col - 1, g.captured - 1));
    bool matched = false;
    int best_score = 0, best_col = -1;
    for (int j = 0; j < match_cols; ++j) {
      int score = 0;
      for (int r = top; r <= bottom; ++r) {
        // Gaps in the kept column are not scored. Six tiles of which a capture column covers five
        // give 10 - 1 = 9; on equal scores the westmost column wins.
        if (filled[r]) score += cur.occ[r][j] ? 2 : -1;
      }
      if (best_col < 0 || score > best_score) {
        best_score = score;
        best_col = j;
      }
    }
    // Below two points the mirrored column stays in use and matched stays false, so neither
    // top_word nor bottom_word is repeated.
    if (best_col >= 0 && best_score >= 2) {
      m = best_col;
      matched = true;
    }
    if (m < 0) continue;
    int first = -1, last = -1;
    for (int r = 0; r < g.rows; ++r) {
      if (!cur.occ[r][m]) continue;
      if (first < 0) first = r;
      last = r;
    }
    auto fill = [&](int from, int to, bool fallback, uint16_t fallback_word) {
      for (int r = from; r <= to; ++r) {
        if (cell_valid(L, col, r, nullptr)) continue;
        if (cur.occ[r][m]) {
          store(layer, col, r, cur.words[r][m]);
        } else if (fallback) {
          store(layer, col, r, fallback_word);
        }
      }
    };
    // With top at row 10 and the matched column starting at row 7, rows 7 to 9 are filled and
    // holes among them take top_word. Otherwise the fill starts at row 0 and copies only occupied
    // capture cells.
    const bool early = matched && first >= 0 && first < top;
    if (cur.occ[top][m] || early) fill(early ? first : 0, top - 1, early, top_word);
    if (L.reject_east_echo) continue;
    const bool extend = matched && bottom < last;
    if (cur.occ[bottom][m] || extend) fill(bottom + 1, extend ? last : g.rows - 1, extend, bottom_word);
  }
}

// Whether captured column c repeats one of the native columns in every row.
bool is_east_echo(const Grid& cur, const Geometry& g, int c) {
  // On a 32-column map with 8-pixel tiles, captured column 32 reads the same map column as column
  // 0 and is therefore an echo.
  for (int h = 0; h < g.native_cols; ++h) {
    bool same = true;
    for (int r = 0; r < g.rows && same; ++r) {
      same = cur.words[r][c] == cur.words[r][h] && cur.occ[r][c] == cur.occ[r][h];
    }
    if (same) return true;
  }
  return false;
}

void history_update(int layer, const Grid& cur, const Geometry& g) {
  Layer& L = g_layers[layer];
  Grid hist;
  memcpy(hist.words, L.history_words, sizeof(hist.words));
  memcpy(hist.occ, L.history_occ, sizeof(hist.occ));
  hist.cols = std::clamp(L.history_cols, 0, kHistoryCols);
  hist.rows = std::clamp(L.history_rows, 0, kHistoryRows);
  hist.tx = L.history_capture_tx;

  const Measures m = measure(L, cur, hist, g);
  const int apply = decide(L, m, cur, hist);
  ylog(L, m, apply);

  const int64_t keep = L.west_keep >= 1 ? L.west_keep : 12;
  // The write kind is global, so it has to return to view capture before the live writes below and
  // before the next layer.
  g_write_kind = kWsWriteBackfill;
  if (apply != 0) shift_kept_columns(layer, cur, g, keep, apply);
  fill_kept_columns(layer, cur, g, keep, L.wide_map != 0);
  g_write_kind = kWsWriteViewCapture;
  // These values may change only after measure has compared the old ones with this frame's
  // position.
  L.prev_capture_tx = static_cast<uint32_t>(g.cap_tx);
  L.prev_capture_ty = static_cast<uint32_t>(g.cap_ty);
  L.prev_capture_valid = 1;

  for (int c = 0; c < g.captured; ++c) {
    const int64_t col = g.cap_tx + c;
    if (L.reject_east_echo && c >= g.native_cols && is_east_echo(cur, g, c)) {
      // Forgetting the cells, not merely skipping them, keeps words written there by an earlier
      // frame from staying in the column.
      for (int r = 0; r < g.rows; ++r) cell_forget(L, col, r);
      continue;
    }
    for (int r = 0; r < g.rows; ++r) SetEntryLive(layer, col, r, cur.words[r][c]);
  }

  // The grid is saved whole, echo columns included, so the next comparison sees the tilemap as it
  // was read.
  L.history_cols = g.captured;
  L.history_rows = g.rows;
  L.history_capture_tx = static_cast<int32_t>(g.cap_tx);
  L.history_scroll_y = L.scroll_y;
  memcpy(L.history_words, cur.words, sizeof(L.history_words));
  memcpy(L.history_occ, cur.occ, sizeof(L.history_occ));
  L.history_valid = 1;

  // Forget the columns just beyond the keep band on both sides.
  const int64_t east = std::max(L.east_keep, 0);
  const int64_t band_lo = g.cap_tx - keep, band_hi = g.cap_tx + g.captured + east;
  // With cap_tx = 100, keep = 12, 33 captured columns and no east keep, the band is 88 to 132, and
  // columns 72 to 87 and 133 to 140 are forgotten.
  for (int64_t col = std::max<int64_t>(band_lo - 16, 0); col <= band_hi + 7; ++col) {
    if (col >= band_lo && col < band_hi) continue;
    for (int r = 0; r < g.rows + 3; ++r) cell_forget(L, col, r);
  }
}

}  // namespace

void WsShadowFrame(const Ppu* ppu) {
  g_write_kind = kWsWriteViewCapture;
  for (int layer = 0; layer < 2; ++layer) {
    Layer& L = g_layers[layer];
    L.active = L.requested;
    // A request is used up here, so a layer stays active only if it is requested again before the
    // next call.
    L.requested = 0;
    if (!L.active) continue;
    const uint8_t sc = ppu->regs.bgsc[layer];
    L.wide_map = sc & 1;
    L.tile_shift = ((ppu->regs.bgmode >> (4 + layer)) & 1) ? 4 : 3;
    L.world_set = 0;
    if (L.periodic_fold) {
      L.fold_vram = ppu->mem.vram;
      memset(L.fold_rows, 0, sizeof(L.fold_rows));
    }
    if (!has_storage(L)) continue;

    // Bits 2 to 7 give the map's word address: 0x5D is a wide map at 0x5C00.
    const uint16_t base = static_cast<uint16_t>((sc & 0xFC) << 8);
    if (L.retain_history) {
      // Cells and history rows belong to one tilemap. A new base, or a return to history mode,
      // starts from nothing so that rows of different maps are not compared.
      if (!L.history_base_valid || L.history_base != base) {
        ClearCellState(L, false);
        L.prev_capture_valid = 0;
        L.history_valid = 0;
      }
      L.history_base = base;
      L.history_base_valid = 1;
    } else {
      L.history_base_valid = 0;
    }
    L.tilemap_base = base;
    // The window needs its place before the cell helpers turn world tiles into indices.
    EnsureOrigin(layer);

    Geometry g;
    g.shift = L.tile_shift;
    g.tile = 1 << g.shift;
    g.native_cols = 256 >> g.shift;
    const int map_cols = L.wide_map ? 64 : 32;
    const int view_cols = g.native_cols + ((L.capture_x & static_cast<uint32_t>(g.tile - 1)) ? 1 : 0);
    // The partly visible column always counts; extra columns asked for stop at the map's width.
    g.captured = std::min(std::max(view_cols, std::min<int>(L.capture_cols, map_cols)), kHistoryCols);
    g.rows = g.shift == 4 ? 16 : 29;
    g.cap_tx = L.capture_x >> g.shift;
    g.cap_ty = L.capture_y >> g.shift;
    // The scroll position chooses what is read from the tilemap; the capture position chooses the
    // world tiles it is stored under.
    const uint32_t first_col = L.scroll_x >> g.shift, first_row = L.scroll_y >> g.shift;

    Grid cur;
    memset(&cur, 0, sizeof(cur));
    cur.cols = g.captured;
    cur.rows = g.rows;
    cur.tx = g.cap_tx;
    for (int c = 0; c < g.captured; ++c) {
      const uint32_t tc = first_col + static_cast<uint32_t>(c);
      // A wide map keeps its second 32 columns 0x400 words on: column 40 reads offset 8 + 0x400.
      const uint32_t col_off = (tc & 31) + ((L.wide_map && (tc & 32)) ? 0x400u : 0u);
      for (int r = 0; r < g.rows; ++r) {
        // Rows wrap after 32: row 33 gives 0x420 & 0x3E0 = 0x20, which is row 1.
        const uint32_t row_off = ((first_row + static_cast<uint32_t>(r)) * 32) & 0x3E0;
        const uint16_t word = ppu->mem.vram[(base + col_off + row_off) & 0x7FFF];
        if (!L.retain_history) {
          SetEntryLive(layer, g.cap_tx + c, g.cap_ty + r, word);
        } else {
          cur.words[r][c] = word;
          cur.occ[r][c] = word_is_empty(word) ? 0 : 1;
        }
      }
    }
    if (L.retain_history) history_update(layer, cur, g);
  }
}

// After this the next ylog call reads the environment again and has its full line allowance.
void ws_shadow_frame_reset_process_state_for_tests() {
  s_ylog_state = -1;
  s_ylog_lines = 0;
}
