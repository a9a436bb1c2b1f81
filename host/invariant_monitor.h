// The invariant monitor: after every emulated frame it checks relations that
// must hold between the game's actor table, the sprite tables and the
// widescreen background cache, and reports each violation as one
// "qel1.invariant.v1" JSON line of a named class, with a counter per class:
// actors on screen without a sprite, actors simulated far outside the
// widened window, sprites that lost their ninth X bit, a sprite memory that
// stopped following its WRAM image, placement links that changed with no
// actor behind them, an object-scanner window of the wrong width, and margin
// counters showing tiles served raw, stale generated margins or accesses
// outside the cache window.
//
// QEL1_INVARIANT_MONITOR (read at the first call): unset, empty or "0" off;
// "1" counting only; any other value names the log (counting only when it
// cannot be created). The log is written at its name, each line flushed, and
// closed at clean-up (Qel1InvariantMonitorClose).
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

// Runs every check for the frame just completed (frame: host frame number).
void Qel1InvariantMonitorFrame(int64_t frame);
int64_t Qel1InvariantMonitorTotal();
// "no-oam:%ld stall:%ld xhigh:%ld sim-out:%ld book:%ld raw:%ld stale:%ld
// cache:%ld scan:%ld"; returns buffer.
char* Qel1InvariantMonitorSummary(char* buffer, size_t size);
// Finishes the log and moves it to its name; the next call decides again.
void Qel1InvariantMonitorClose();
