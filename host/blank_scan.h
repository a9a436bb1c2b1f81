// The blank-margin detector: looks at every widened frame for margin columns
// that are flat (one colour from top to bottom, or nearly so) while the
// picture beside them is not, which is how a failure to fill the widescreen
// margins shows. It counts such events and writes one "qel1.blank-scan.v3"
// JSON line per event, at most one per 60 frames.
//
// QEL1_BLANK_SCAN names the log (switching the detector on); otherwise
// QEL1_AUTO_EXPORT (set, not "0", "false", "off" or "no" in any case) switches
// it on without a log. Read at the first call. The log is written at its
// name, each line flushed, and closed at clean-up (Qel1BlankScanClose).
//
// Main thread only.
#pragma once

#include <cstdint>

// Examines one composed frame: pixels of width x height, row pitch width
// pixels; frame is the host frame number; terrain_ready the composer's
// widened-terrain flag.
void Qel1BlankScanFrame(int64_t frame, const uint32_t* pixels, int width, int height, int terrain_ready);
int64_t Qel1BlankScanEventCount();
// Finishes the log and moves it to its name; the next frame decides again.
void Qel1BlankScanClose();

// The flat-column search over rows y0 to y1 - 1 of a picture whose margins
// are `margin` columns wide on each side: the count of flat margin columns,
// left and right together. *first_x and *colour are set by the first flat
// column found while *first_x is still negative.
int Qel1BlankScanFindFlatMarginColumns(const uint32_t* pixels, int width, int margin, int y0, int y1, int* first_x,
                                       uint32_t* colour);
