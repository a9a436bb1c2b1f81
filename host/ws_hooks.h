// Widescreen hooks called from the recompiled game: at the few points where
// the game culls, spawns, streams tilemap columns and rows or builds the
// sprite table against constants of its 256-pixel screen, its bodies hand the
// value they would use to a hook and use the value it returns. With
// widescreen off, or before the widened terrain is ready (the stream hooks:
// without the experimental widening switch or in the one excluded scene),
// every hook returns the native value and changes nothing.
//
// The game's routines reach these hooks only through the site wrappers of
// host/ws_hook_sites.h, which a build without the hooks turns into the native
// values.
#pragma once

#include <cstdint>

#include "runtime/cpu_state.h"

// ---- culling and sprite table (results 16-bit) ----

// Left margin of a cull range: a + extra - bias, not below 0, when ready.
uint16_t Qel1VideoExpandCullLeft(uint16_t a);
// Span of a cull range: a + 2 x extra when ready.
uint16_t Qel1VideoExpandCullSpan(uint16_t a);
// The placed-object scanner's pair: as the two above, but native while the
// margin proxies are on (they keep the scanner's window narrow).
uint16_t Qel1VideoObjectScannerCullLeft(uint16_t a);
uint16_t Qel1VideoObjectScannerCullSpan(uint16_t a);
// A screen X moved into the widened picture: a + extra - bias when ready.
uint16_t Qel1VideoBiasCullX(uint16_t a);
// A sprite X whose bit 8 is set gets bit 15 as well when ready.
uint16_t Qel1VideoPromoteOamXHigh(uint16_t a);
// A sprite's high-table size mask m gains its X-high bit (m | m >> 1) when
// ready and bit 8 of the sprite X x is set.
uint16_t Qel1VideoPromoteOamSizeMask(uint16_t m, uint16_t x);
// Merges mask m into the high-table word w: when ready, every sprite whose
// size bit m carries gets its size bit set and its X-high bit from bit 8 of
// the biased X x; otherwise w | m.
uint16_t Qel1VideoMergeOamSizeAndXHigh(uint16_t w, uint16_t m, uint16_t x);

// ---- streaming ----

// The camera initialisation's backstep: 256 or 264 natively, 368 or 376
// widened.
uint16_t Qel1VideoInitialBackstep(CpuState* cpu, uint16_t native);
// The camera initialisation's column count: 32 or 33 natively, 46 or 47
// widened; a widened count begins a stream coverage that needs that many
// distinct columns.
uint16_t Qel1VideoInitialColumnCount(CpuState* cpu, uint16_t native);
// The X of the column to stream, shifted for the widened view; the columns
// of the first screens are counted into the stream coverage.
uint16_t Qel1VideoSelectStreamX(CpuState* cpu, uint16_t selected);
// The shift, a multiple of 8, that keeps a widened view at camera X x inside
// the level's camera span; 0 when it does not apply.
int32_t Qel1VideoAlignedStreamBias(CpuState* cpu, uint16_t x);

// Two-pass row build: the begin moves Camera_X 56 pixels left for the first
// pass; the advance after a pass moves it 88 right of where it was and
// returns the build flag (1 or 2: build again), then puts it back and
// returns 0. While a build is under way the frame deadline is held, so that
// no frame ends with the camera shifted.
void Qel1VideoBeginWideRowBuild(CpuState* cpu, uint16_t flag);
uint16_t Qel1VideoAdvanceWideRowBuild(CpuState* cpu);

// The frame runner's call after the guest's frame (and before the next one,
// for a frame the watchdog abandoned): a row build that did not reach its
// last advance (it unwound) gets Camera_X back and ends, and a held deadline
// is forgotten. Returns true when a build was cut off.
bool Qel1VideoFinishFrameRowBuild();

void ws_hooks_reset_process_state_for_tests();
