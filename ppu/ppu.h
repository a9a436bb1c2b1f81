// Picture unit: the console's video processor as the game sees it (register
// ports $2100-$213F, VRAM, CGRAM, OAM and their latches), the widescreen
// settings of the host, and the line renderer that draws a frame after the
// emulated frame has run.
#pragma once

#include <cstddef>
#include <cstdint>

struct Ppu;
struct SaveLoadStream;

// Line buffers cover screen x -96..351; entry index is x + kPpuLineOrigin.
constexpr int kPpuLineEntries = 448;
constexpr int kPpuLineOrigin = 96;
constexpr int kPpuMaxExtra = 96;
constexpr int kPpuVisibleLines = 224;

// Register block, saved verbatim in the "PPU0" block (byte positions fixed).
struct PpuRegisters {
  uint8_t inidisp;     // 0  $2100: bit 7 forced blank, bits 0-3 brightness
  uint8_t obsel;       // 1  $2101
  uint8_t oamaddl;     // 2  $2102
  uint8_t oamaddh;     // 3  $2103: bit 0 address bit 8, bit 7 priority rotation
  uint8_t bgmode;      // 4  $2105
  uint8_t mosaic;      // 5  $2106
  uint8_t bgsc[4];     // 6-9   $2107-$210A
  uint8_t bgnba[2];    // 10-11 $210B-$210C
  uint8_t m7sel;       // 12 $211A
  uint8_t setini;      // 13 $2133
  uint16_t hofs[4];    // 14-21 BG1HOFS-BG4HOFS, 10 bits
  uint16_t vofs[4];    // 22-29 BG1VOFS-BG4VOFS, 10 bits
  int16_t m7[4];       // 30-37 M7A, M7B, M7C, M7D
  uint16_t m7x, m7y;   // 38-41 13 bits each
  uint16_t m7hofs;     // 42 mode-7 scrolls, 13 bits each
  uint16_t m7vofs;     // 44
  uint16_t coldata;    // 46 fixed colour, BGR555
  uint8_t wsel[4];     // 48-51 W12SEL, W34SEL, WOBJSEL, always 0
  uint8_t wh[4];       // 52-55 WH0-WH3
  uint8_t wbglog;      // 56
  uint8_t wobjlog;     // 57
  uint8_t tm, ts;      // 58-59
  uint8_t tmw, tsw;    // 60-61
  uint8_t cgadsub;     // 62 $2131
  uint8_t cgwsel;      // 63 $2130
};
static_assert(sizeof(PpuRegisters) == 64);
static_assert(offsetof(PpuRegisters, setini) == 13);
static_assert(offsetof(PpuRegisters, hofs) == 14);
static_assert(offsetof(PpuRegisters, vofs) == 22);
static_assert(offsetof(PpuRegisters, m7) == 30);
static_assert(offsetof(PpuRegisters, m7x) == 38);
static_assert(offsetof(PpuRegisters, m7hofs) == 42);
static_assert(offsetof(PpuRegisters, coldata) == 46);
static_assert(offsetof(PpuRegisters, wsel) == 48);
static_assert(offsetof(PpuRegisters, wh) == 52);
static_assert(offsetof(PpuRegisters, wbglog) == 56);
static_assert(offsetof(PpuRegisters, tm) == 58);
static_assert(offsetof(PpuRegisters, cgadsub) == 62);
static_assert(offsetof(PpuRegisters, cgwsel) == 63);

// CGRAM, OAM and VRAM, contiguous; the "PPU0" block saves them as one piece.
struct PpuMemories {
  uint16_t cgram[256];
  uint16_t oam[256];      // low table: 128 entries of two words
  uint8_t oam_high[32];   // two bits per entry: X bit 8, size
  uint16_t vram[0x8000];
};
static_assert(sizeof(PpuMemories) == 66592);
static_assert(offsetof(PpuMemories, oam_high) == 1024);
static_assert(offsetof(PpuMemories, vram) == 1056);

// A region whose layer is also copied to an overlay surface.
struct PpuOverlayCapture {
  int16_t x0, x1, y0, y1;
  uint8_t clean;
  uint8_t oam_first;
  uint8_t oam_count;
  uint8_t reserved;
};

struct PpuOverlaySurface {
  uint8_t* pixels;
  uint32_t pitch;  // bytes
};

// Called per screen and line after the layers are composed.
using PpuLineEnhancer = void (*)(Ppu* ppu, int y, int screen, void* context);

// Line buffer slots inside the record.
enum PpuLineSlot : int {
  kPpuLineMain = 0,
  kPpuLineSub = 1,
  kPpuLineSprites = 2,
  kPpuLineCapture0 = 3,  // capture scratch lines 0-4 (BG1-BG4, sprites)
};

// Render flags of the host drawing target.
enum PpuRenderFlags : uint32_t {
  kPpuRenderWidened = 1u << 0,
  kPpuRenderNoSpriteLimits = 1u << 3,
  kPpuRenderSpriteLimitsGrow = 1u << 4,
};

// One flat record: copying it copies the whole picture unit.
struct Ppu {
  PpuRegisters regs;

  // Internal latches (saved in "PPI0").
  uint16_t vram_address;
  uint8_t vram_increment_high;
  uint8_t vram_remap_mode;
  uint8_t vram_increment;
  uint16_t vram_read_buffer;
  uint8_t cgram_address;
  uint8_t cgram_second_byte;
  uint8_t cgram_latch;
  uint8_t oam_address;
  uint8_t oam_high_table;
  uint8_t oam_second_byte;
  uint8_t oam_latch;
  uint8_t time_over;
  uint8_t range_over;
  uint8_t scroll_latch;
  uint8_t hscroll_latch;
  uint8_t mosaic_start_line;
  uint8_t mode7_latch;
  int32_t mode7_origin_x;
  int32_t mode7_origin_y;
  uint8_t frame_field;
  uint8_t overscan;
  uint8_t interlace;
  uint16_t h_counter_latch;
  uint16_t v_counter_latch;
  uint8_t h_counter_second;
  uint8_t v_counter_second;
  uint8_t counters_latched;

  // Widescreen settings (never saved; all 0 after init and reset).
  uint8_t extra_total;
  uint8_t extra_left;
  uint8_t extra_right;
  uint8_t side_space_aux;
  uint8_t hud_split;  // bits 0-6 split line, bit 7 HUD always visible
  uint8_t hud_left_edge;
  uint8_t hud_right_edge;
  uint8_t hud_band_line;
  uint8_t oam_shift_first, oam_shift_count;
  uint8_t oam_shift_first2, oam_shift_count2;
  uint8_t bg3_widen_line;
  uint8_t layer_mask;
  uint8_t mode2_capture;
  uint8_t clamp_mask, mirror_mask, repeat_mask;
  uint8_t axis_mask;
  uint8_t right_edge_clamp;
  int16_t axis_left[4];
  int16_t axis_right[4];
  uint8_t clamp_band_first[4], clamp_band_end[4];
  uint8_t repeat_band_first[4], repeat_band_end[4];
  uint8_t stretch_band_first[4], stretch_band_end[4];
  uint8_t anchor_first[8], anchor_end[8], anchor_left[8], anchor_right[8];  // slot * 4 + layer
  uint8_t gap_left[4], gap_right[4];
  uint8_t inset_left[4], inset_right[4];
  uint8_t window_expand_mask;
  uint8_t window_expand_mode;
  uint8_t oam_right_hints_on;
  uint8_t oam_right_hints[16];
  int16_t presentation_bias;
  PpuLineEnhancer line_enhancer;
  void* line_enhancer_context;
  PpuOverlayCapture overlay_captures[5];
  uint8_t mode2_capture_pixels[kPpuVisibleLines * 256];
  uint8_t mode2_capture_palettes[kPpuVisibleLines * 256];

  // Renderer working state.
  uint8_t cached_brightness;
  uint8_t mosaic_size;  // cached size of the mosaic table, 0 = not built
  uint8_t sprites_on_line;
  uint32_t render_flags;
  uint8_t* pixels;  // host drawing target
  uint32_t pitch;   // bytes
  PpuOverlaySurface overlay_surfaces[5];
  uint8_t bright_add[63];
  uint8_t bright_half[64];
  // The same two tables as parts of a host pixel, built with them:
  // bright_parts[c][i] is the value placed at channel c's byte (c 0 red,
  // bits 16-23; 1 green, bits 8-15; 2 blue, bits 0-7), from the add table
  // for i 0-62 (63 unused) and from the half table at i - 64 for i 64-127.
  uint32_t bright_parts[3][128];
  uint8_t mosaic_table[256];
  uint16_t lines[8][kPpuLineEntries];
  // Host pixel of every CGRAM colour through the add table: the colour of a
  // pixel without colour math. Built from host_colour_cgram (the CGRAM it
  // was made from) at brightness host_colour_key - 1 (0 = not built).
  uint32_t host_colour[256];
  uint32_t host_spread[256];  // the same colours as 5-bit fields at bits 0, 10 and 20
  uint16_t host_colour_cgram[256];
  uint8_t host_colour_key;
  // Sprites by line: bit n & 63 of sprite_rows[(y - 1) & 255][n >> 6] is set
  // when sprite n's rows cover line y. Built at frame start and again after
  // any register write that moves or resizes sprites (oam_generation counts
  // those; sprite_rows_generation is the count they were built at).
  uint8_t sprite_rows_valid;
  // The sprite line holds its cleared value everywhere except perhaps at
  // entries [sprite_line_lo, sprite_line_hi) while sprite_line_known is 1
  // (0: unknown, the next clear covers the whole line).
  uint8_t sprite_line_known;
  uint16_t sprite_line_lo, sprite_line_hi;
  uint32_t oam_generation;
  uint32_t sprite_rows_generation;
  uint64_t sprite_rows[256][2];

  PpuMemories mem;
};

// ---- Life cycle, registers and snapshots ----
Ppu* ppu_init();
void ppu_free(Ppu* ppu);
void ppu_reset(Ppu* ppu);
// Register numbers are the low byte of $21xx: writes $00-$33, reads $34-$3F.
void ppu_write(Ppu* ppu, uint8_t reg, uint8_t value);
uint8_t ppu_read(Ppu* ppu, uint8_t reg);
// The 16-bit register path's VRAM store: the whole word at vram_address &
// $7FFF, the tile shadow told, the address advanced once by vram_increment.
void ppu_vram_write_word_direct(Ppu* ppu, uint16_t value);
// The VRAM word address as last written (not masked).
uint16_t ppu_vram_address(const Ppu* ppu);
void ppu_saveload(Ppu* ppu, SaveLoadStream* stream);
void ppu_saveload_internal(Ppu* ppu, SaveLoadStream* stream);
void ppu_reset_internal_after_legacy_load(Ppu* ppu);
uint16_t ppu_getVramRemap(uint16_t address, int mode);
int ppu_checkOverscan(Ppu* ppu);
void ppu_handleVblank(Ppu* ppu);

// ---- Drawing ----
// y = 0 starts a frame; 1..224 draw that line into row y - 1 of the target.
void ppu_runLine(Ppu* ppu, int y);

// Debug layer mask: bits 0-3 BG1-BG4, bit 4 sprites (initially 255).
extern uint8_t g_vexa_ppu_dbg_layer_mask;

// ---- Widescreen settings ----
void PpuSetExtraSpace(Ppu* ppu, unsigned width);
void PpuSetExtraSpaceCentered(Ppu* ppu, unsigned width);
void PpuSetExtraSideSpace(Ppu* ppu, int left, int right, int aux);
int PpuWsExtraOverride();
void PpuSetWidescreenPresentationXBias(Ppu* ppu, int bias);
void PpuSetWidescreenLayerMask(Ppu* ppu, unsigned mask);
void PpuSetWidescreenBg3Widen(Ppu* ppu, unsigned line);
void PpuSetWidescreenLayerClamp(Ppu* ppu, unsigned mask);
void PpuSetWidescreenLayerMirror(Ppu* ppu, unsigned mask);
void PpuSetWidescreenLayerRepeat(Ppu* ppu, unsigned mask);
void PpuSetWidescreenLayerMirrorAxis(Ppu* ppu, int layer, int a, int b);
void PpuSetWidescreenLayerRightEdgeClamp(Ppu* ppu, int layer, bool on);
void PpuSetWidescreenLayerClampBand(Ppu* ppu, int layer, unsigned first, unsigned end);
void PpuSetWidescreenLayerRepeatBand(Ppu* ppu, int layer, unsigned first, unsigned end);
void PpuSetWidescreenLayerStretchBand(Ppu* ppu, int layer, unsigned first, unsigned end);
void PpuSetWidescreenLayerAnchorBand(Ppu* ppu, int layer, unsigned first, unsigned end, unsigned left, unsigned right);
void PpuSetWidescreenLayerAnchorBandSlot(Ppu* ppu, int slot, int layer, unsigned first, unsigned end, unsigned left,
                                         unsigned right);
void PpuSetWidescreenLayerMarginGap(Ppu* ppu, int layer, unsigned left, unsigned right);
void PpuSetWidescreenLayerViewportInset(Ppu* ppu, int layer, unsigned left, unsigned right);
void PpuSetWidescreenWindowExpansion(Ppu* ppu, unsigned mask, unsigned mode);
void PpuSetWidescreenHudSplit(Ppu* ppu, unsigned line, unsigned left_edge, unsigned right_edge);
void PpuSetWidescreenHudAlwaysVisible(Ppu* ppu, bool on);
void PpuSetWsHudOamBand(Ppu* ppu, unsigned line, unsigned left_edge, unsigned right_edge);
void PpuSetWsHudOamShift(Ppu* ppu, unsigned count);
void PpuSetWsHudOamShiftRange(Ppu* ppu, unsigned first, unsigned count);
void PpuSetWsHudOamShiftRange2(Ppu* ppu, unsigned first, unsigned count);
void PpuWsSetOamRightHints(Ppu* ppu, const uint8_t* hints16);
void PpuSetMode2LayerCapture(Ppu* ppu, int n);
const uint8_t* PpuGetMode2LayerCapture(Ppu* ppu);
const uint8_t* PpuGetMode2Bg1Palette(Ppu* ppu);
void PpuSetWidescreenLineEnhancer(Ppu* ppu, PpuLineEnhancer callback, void* context);
bool PpuBindOverlaySurface(Ppu* ppu, int slot, void* buffer, uint32_t pitch);
bool PpuSetOverlayCapture(Ppu* ppu, int slot, int x, int y, int width, int height, int clean);
bool PpuSetOverlayOamRange(Ppu* ppu, unsigned first, unsigned count);
void PpuClearOverlayCaptures(Ppu* ppu);
void PpuClearOverlayBindings(Ppu* ppu);
// Sets the host drawing target: 32-bit pixels, row pitch in bytes, render flags.
void PpuBeginDrawing(Ppu* ppu, void* pixels, uint32_t pitch, uint32_t render_flags);

// Forgets the cached environment values and the debug layer mask (for tests).
void ppu_reset_process_state_for_tests();
