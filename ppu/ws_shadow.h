// The widescreen tile shadow: remembers, in world coordinates, the tilemap
// words of BG1 (layer 0) and BG2 (layer 1) so that the widened margins can
// show tiles beyond the console's tilemap. Layer operations take the layer
// index first; an index above 1 is ignored: setters do nothing, queries
// return the neutral value.
#pragma once

#include <cstddef>
#include <cstdint>

struct Ppu;

// Margin counters of one layer, in this order. "west" counts look-ups at
// screen x < 0, "east" the others.
struct WsShadowMarginStats {
  uint64_t west_hit, west_miss, east_hit, east_miss;
  uint64_t prefill_seed, prefill_refresh;
  uint64_t west_fold, east_fold;
  uint64_t west_blank, east_blank;
  uint64_t west_continuation, east_continuation;
  uint64_t west_raw, east_raw;
  uint64_t oob_reads, oob_writes, rebases;
  uint64_t live_over_served, live_over_served_mismatch;
};
static_assert(sizeof(WsShadowMarginStats) == 19 * 8);

// Write kinds recorded by the write trace.
enum WsShadowWriteKind : uint8_t {
  kWsWriteNone = 0,
  kWsWriteViewCapture = 1,
  kWsWriteUploadMirror = 2,
  kWsWriteDecodeForce = 3,
  kWsWritePrefillGuess = 4,
  kWsWriteWestViewport = 5,
  kWsWriteBackfill = 6,
};

// Provenance codes of a margin pixel.
enum WsShadowProvenance : uint8_t {
  kWsProvNative = 0,
  kWsProvCached = 1,
  kWsProvCachedGuess = 2,
  kWsProvFold = 3,
  kWsProvBlank = 4,
  kWsProvContinuation = 5,
  kWsProvRaw = 6,
  kWsProvOutOfWindow = 7,
};

// ---- Fed by the picture unit ----
// A VRAM word was written (15-bit word address, the full new word).
void WsShadowOnVramWrite(uint16_t word_address, uint16_t value);
// Per-frame update of both layers: activation, geometry, window, capture.
void WsShadowFrame(const Ppu* ppu);

// ---- Settings of a frame (game integration) ----
void WsShadowSetWorld(int layer, uint32_t x, uint32_t y);
void WsShadowSetCaptureWorld(int layer, uint32_t x, uint32_t y);
void WsShadowSetScroll(int layer, uint32_t x, uint32_t y);
void WsShadowSetNativeViewportInset(int layer, int left, int right);
void WsShadowSetCaptureCols(int layer, int n);
void WsShadowSetWestKeep(int layer, int n);
void WsShadowSetEastKeep(int layer, int n);
void WsShadowSetRespectGameWrites(int layer, int n);
void WsShadowSetRawContinuation(int layer, bool on);
// A word below 0x10000 sets the blank tile; anything else (also -1) clears it.
void WsShadowSetBlankTile(int layer, int32_t word);
void WsShadowSetPeriodicFold(int layer);
void WsShadowSetRetainHistory(int layer, bool on);
void WsShadowSetRejectEastEcho(int layer, bool on);
// Bit 0 pixel boundaries, bit 1 live-scroll correction.
void WsShadowSetPresentationPolicy(uint32_t policy);

// ---- Queries (drawers, replacement renderer, diagnostics) ----
// Whether the drawers should consult the shadow for this layer at all.
bool WsShadowLayerActive(int layer);
// Whether tiles straddling the native viewport edge are split pixel by pixel.
bool WsShadowPixelBoundariesEnabled();
// The native viewport [left, right) in screen x.
int WsShadowNativeLeft(int layer);
int WsShadowNativeRight(int layer);

uint32_t WsShadowWorldX(int layer);
uint32_t WsShadowWorldY(int layer);
uint32_t WsShadowScrollX(int layer);
uint32_t WsShadowScrollY(int layer);
uint32_t WsShadowPresentWorldX(int layer, int screen_x, int live_scroll_x);
uint32_t WsShadowPresentWorldY(int layer);
bool WsShadowLookupWorldTile(int layer, uint32_t tx, uint32_t ty, uint16_t* out_word);

// The tilemap word to draw for a tile run starting at screen_x (-96..351) on
// line (0..239) of width pixels, given the background y (line + vertical
// scroll), the horizontal scroll, the VRAM word address of the tilemap entry
// the scroll addresses and that entry's word (returned when the shadow has
// nothing better).
uint16_t WsShadowTileDebug(int layer, int screen_x, int line, int width, int bg_y, int live_scroll_x,
                           uint32_t vram_word, uint16_t native_word);
// The same with no provenance and tile-wide decisions (line -1, width 0).
uint16_t WsShadowTile(int layer, int screen_x, int bg_y, int live_scroll_x, uint32_t vram_word,
                      uint16_t native_word);

// ---- Entries ----
void WsShadowCaptureTile(int layer, uint32_t tx, uint32_t ty, uint16_t word);
void WsShadowForceTile(int layer, uint32_t tx, uint32_t ty, uint16_t word);
void WsShadowPrefillTile(int layer, uint32_t tx, uint32_t ty, uint16_t word);
void WsShadowForceWestViewportTile(int layer, uint32_t tx, uint32_t ty, uint16_t word);
void WsShadowPrefillWestViewportTile(int layer, uint32_t tx, uint32_t ty, uint16_t word);
void WsShadowInvalidateTile(int layer, uint32_t tx, uint32_t ty);
void WsShadowExtendEdges(int layer);
void WsShadowExtendSolidEdges(int layer);
void WsShadowContinueSeam(int layer);
// Forgets both layers' cells, requests, windows and histories; keeps the
// world position, scroll and settings.
void WsShadowReset();

// ---- Diagnostics ----
void WsShadowDebugSetProvenanceEnabled(bool on);
bool WsShadowDebugProvenanceEnabled();
void WsShadowDebugBeginFrame();
uint8_t WsShadowDebugProvenanceAt(int layer, int screen_x, int line);
// Records a provenance code as a margin look-up would (tests).
void WsShadowDebugSetProvenanceForTests(int layer, int screen_x, int line, uint8_t code);
void WsShadowDebugOrigin(int layer, int64_t* out_x, int64_t* out_y);
// 0 absent or not valid, 1 valid, 2 valid guess.
int WsShadowDebugCell(int layer, uint32_t tx, uint32_t ty, uint16_t* out_word);
int WsShadowDebugLastWriter(int layer, uint32_t tx, uint32_t ty, int32_t* out_frame);
void WsShadowGetMarginStats(int layer, WsShadowMarginStats* out);
const char* WsShadowWriteKindName(int kind);

// ---- Snapshot ("WSSH") ----
size_t WsShadowSnapshotSize();
bool WsShadowSnapshotSave(void* buffer, size_t size);
bool WsShadowSnapshotLoad(const void* buffer, size_t size);

// ---- Tests ----
// Frees the storage and forgets every process-wide value of the shadow.
void ws_shadow_reset_process_state_for_tests();
// Replaces the zero-filling allocator of the cell storage and trace arrays
// (nullptr restores the default).
void ws_shadow_set_allocator_for_tests(void* (*alloc)(size_t count, size_t size));
