/*
 * Scores margin columns of a widened frame by how much of each is one colour, and looks for flat
 * ones that start right beside the native picture. The per-frame entry point settles its mode on
 * first use, searches the full height and, if that finds nothing, tries 16-row bands from the top.
 * A hit raises the event count in s_scan; a JSON line is attempted only when the last attempt is
 * at least 60 frames old.
 */
#include "host/blank_scan.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/diag_output.h"

namespace {

// With 224 rows, 220 alike score 982 and pass, while 219 score 977 and fail. In a 16-row band all
// 16 must match, since 15 give 937.
constexpr int kFlatScore = 980;      // per mille: a flat column
constexpr int kTexturedScore = 699;  // above this the native edge column is itself flat
constexpr int kBandRows = 16;
constexpr int kBandMinimum = 8;      // flat columns a band needs
constexpr int64_t kLogEvery = 60;

enum class Mode { kUndecided, kOff, kOn };

struct Detector {
  Mode mode;
  Qel1DiagOutput log;
  int64_t events;
  int64_t last_logged;
};
Detector s_scan = {Mode::kUndecided, {}, 0, -1000};

struct Column {
  int score;
  uint32_t colour;
};

// The score is the larger of two shares: the longest unbroken run of one colour, and all rows
// equal to the top pixel, however scattered. The second keeps a column flat when a stray pixel
// cuts its run: 224 rows broken only at row 112 have a longest run of 112 (500) but 223 top
// matches (995). y1 must exceed y0, as n divides.
Column score_column(const uint32_t* pixels, int width, int x, int y0, int y1) {
  const int n = y1 - y0;
  const uint32_t top = pixels[static_cast<size_t>(y0) * width + x];
  int top_count = 0;
  int best_run = 0;
  uint32_t best_value = top;
  int run = 0;
  uint32_t run_value = top;
  for (int y = y0; y < y1; ++y) {
    const uint32_t p = pixels[static_cast<size_t>(y) * width + x];
    top_count += p == top;
    if (run > 0 && p == run_value) {
      ++run;
    } else {
      run = 1;
      run_value = p;
    }
    if (run > best_run) {
      best_run = run;
      best_value = run_value;
    }
  }
  const int run_score = best_run * 1000 / n;
  const int top_score = top_count * 1000 / n;
  return run_score > top_score ? Column{run_score, best_value} : Column{top_score, top};
}

// Flat columns of one side, walking outwards from the native edge column.
int count_side(const uint32_t* pixels, int width, int inner, int step, int columns, int y0, int y1, int* first_x,
               uint32_t* colour) {
  // A native edge column that is mostly one colour says nothing about the margin beside it, so the
  // side counts as 0. At 224 rows that begins at 157 alike (700).
  if (score_column(pixels, width, inner, y0, y1).score > kTexturedScore) return 0;
  int count = 0;
  for (int i = 1; i <= columns; ++i) {
    const int x = inner + step * i;
    const Column c = score_column(pixels, width, x, y0, y1);
    // The first textured column ends the walk, so flat columns further out are not counted.
    if (c.score < kFlatScore) break;
    if (*first_x < 0) {
      *first_x = x;
      *colour = c.colour;
    }
    ++count;
  }
  return count;
}

bool auto_export_set(const char* value) {
  if (value == nullptr || value[0] == '\0' || strcmp(value, "0") == 0) return false;
  return strcasecmp(value, "false") != 0 && strcasecmp(value, "off") != 0 && strcasecmp(value, "no") != 0;
}

void decide() {
  const char* path = getenv("QEL1_BLANK_SCAN");
  if (path != nullptr && path[0] != '\0') {
    s_scan.mode = Mode::kOn;
    std::string why;
    if (!Qel1DiagOutputOpen(&s_scan.log, "[blank-scan]", path, Qel1DiagOpenMode::kReplace, &why)) {
      fprintf(stderr, "[blank-scan] cannot create %s: %s; events are counted but not logged\n", path, why.c_str());
    }
    return;
  }
  s_scan.mode = auto_export_set(getenv("QEL1_AUTO_EXPORT")) ? Mode::kOn : Mode::kOff;
}

}  // namespace

int Qel1BlankScanFindFlatMarginColumns(const uint32_t* pixels, int width, int margin, int y0, int y1, int* first_x,
                                       uint32_t* colour) {
  if (pixels == nullptr || margin <= 0 || y1 <= y0) return 0;
  // At width 342 and margin 43 this walks columns 42 down to 0, and the right side then walks 299
  // to 341. Left goes first, so it sets first_x when both sides have flat columns.
  const int left = count_side(pixels, width, margin, -1, margin, y0, y1, first_x, colour);
  return left + count_side(pixels, width, width - margin - 1, 1, margin, y0, y1, first_x, colour);
}

void Qel1BlankScanFrame(int64_t frame, const uint32_t* pixels, int width, int height, int terrain_ready) {
  if (s_scan.mode == Mode::kOff) return;
  if (s_scan.mode == Mode::kUndecided) {
    decide();
    if (s_scan.mode == Mode::kOff) return;
  }
  if (pixels == nullptr || height <= 0 || width <= 256 || width - 256 < 2) return;
  const int margin = (width - 256) / 2;
  int first_x = -1;
  uint32_t colour = 0;
  int y0 = 0;
  int y1 = height;
  const char* kind = "partial_flat";
  int count = Qel1BlankScanFindFlatMarginColumns(pixels, width, margin, 0, height, &first_x, &colour);
  if (count == 0) {
    kind = "partial_height_flat";
    for (int band = 0; band < height; band += kBandRows) {
      int band_first = -1;
      uint32_t band_colour = 0;
      const int end = band + kBandRows < height ? band + kBandRows : height;
      const int n = Qel1BlankScanFindFlatMarginColumns(pixels, width, margin, band, end, &band_first, &band_colour);
      if (n >= kBandMinimum) {
        count = n;
        first_x = band_first;
        colour = band_colour;
        y0 = band;
        y1 = end;
        break;
      }
    }
    if (count == 0) return;
  }
  if (count == 2 * margin) {
    kind = "full_flat_gameplay";
    if (!terrain_ready) return;
  }
  ++s_scan.events;
  // Events too close to the last line have already been counted above. The start value of -1000
  // lets an event at frame 0 through.
  if (frame - s_scan.last_logged < kLogEvery) return;
  s_scan.last_logged = frame;
  if (Qel1DiagOutputPrintf(&s_scan.log,
                           "{\"schema\":\"qel1.blank-scan.v3\",\"frame\":%ld,\"kind\":\"%s\",\"extended_gameplay\":%s,"
                           "\"suspect_columns\":%d,\"first_x\":%d,\"y0\":%d,\"y1\":%d,\"color\":\"%08x\",\"width\":%d}\n",
                           static_cast<long>(frame), kind, terrain_ready ? "true" : "false", count, first_x, y0, y1,
                           colour, width)) {
    Qel1DiagOutputFlush(&s_scan.log);
  }
}

int64_t Qel1BlankScanEventCount() { return s_scan.events; }

void Qel1BlankScanClose() {
  Qel1DiagOutputClose(&s_scan.log);
  s_scan = Detector{Mode::kUndecided, {}, 0, -1000};
}
