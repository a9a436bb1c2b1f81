// The widescreen trace: one "qel1.ws.frame.v1" line per composed frame.
#include "host/ws_trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "game/wram.h"
#include "host/diag_output.h"
#include "host/ws_view.h"
#include "ppu/ppu.h"
#include "runtime/cpu_state.h"
#include "runtime/rtl.h"

namespace {

// Picture rows covered by the hashes; rows beyond these do not affect them.
constexpr int kRows = 224;

// Three states: undecided, decided and on, decided and off. The last one lasts until
// Qel1WsTraceClose, so a trace that failed to open is not tried again every frame.
struct Trace {
  bool decided;
  bool on;  // decided and the file is open
  Qel1DiagOutput out;
};
Trace s_trace;

// Work RAM holds words low byte first.
uint16_t word(uint32_t offset) { return static_cast<uint16_t>(g_ram[offset] | g_ram[offset + 1] << 8); }

// The table is indexed only for policies 0 to 3; a larger value still gives a valid string for the
// line.
const char* edge_name(uint32_t edge) { return edge < 4 ? kQel1EdgePolicyNames[edge] : "unknown"; }

// A counter that went down was restarted in between, so its new value is the whole count since
// then: 100 to 130 gives 30, 100 to 7 gives 7.
uint64_t delta(uint64_t before, uint64_t after) { return after < before ? after : after - before; }

// The three parts of each row of the host picture: E pixels, 256, E pixels.
void hash_picture(const Ppu* ppu, int32_t extra, uint64_t* left, uint64_t* center, uint64_t* right) {
  *left = *center = *right = 0;
  // Without a picture all three hashes stay 0.
  if (ppu == nullptr || ppu->pixels == nullptr) return;
  const uint32_t e = extra > 0 ? static_cast<uint32_t>(extra) : 0;
  uint64_t l = kQel1DiagHashSeed;
  uint64_t c = kQel1DiagHashSeed;
  uint64_t r = kQel1DiagHashSeed;
  for (int y = 0; y < kRows; ++y) {
    // The pitch is in bytes and may exceed the visible row; bytes past the right margin are not
    // hashed.
    const uint8_t* row = ppu->pixels + static_cast<size_t>(y) * ppu->pitch;
    // Each part feeds its running hash into the next row, so the three hashes stay independent. At
    // 4 bytes a pixel and extra 56, a row splits into bytes 0-223, 224-1247 and 1248-1471.
    if (e > 0) l = Qel1Fnv1a64(row, e * 4, l);
    c = Qel1Fnv1a64(row + e * 4, 256 * 4, c);
    if (e > 0) r = Qel1Fnv1a64(row + (e + 256) * 4, e * 4, r);
  }
  *center = c;
  // Without margins the outer hashes stay 0 instead of showing the bare seed, which would look
  // like a real result.
  if (e > 0) {
    *left = l;
    *right = r;
  }
}

// Prints one layer's counters as the difference between the snapshots before (b) and after (a).
// The casts match the %llu format whatever type uint64_t is on the platform.
void print_shadow(Qel1DiagOutput* out, const WsShadowMarginStats& b, const WsShadowMarginStats& a) {
  Qel1DiagOutputPrintf(
      out,
      "{\"west_hit\":%llu,\"west_miss\":%llu,\"east_hit\":%llu,\"east_miss\":%llu,\"prefill_seed\":%llu,"
      "\"prefill_refresh\":%llu,\"west_fold\":%llu,\"east_fold\":%llu,\"west_blank\":%llu,\"east_blank\":%llu,"
      "\"west_continuation\":%llu,\"east_continuation\":%llu,\"west_raw\":%llu,\"east_raw\":%llu}",
      static_cast<unsigned long long>(delta(b.west_hit, a.west_hit)),
      static_cast<unsigned long long>(delta(b.west_miss, a.west_miss)),
      static_cast<unsigned long long>(delta(b.east_hit, a.east_hit)),
      static_cast<unsigned long long>(delta(b.east_miss, a.east_miss)),
      static_cast<unsigned long long>(delta(b.prefill_seed, a.prefill_seed)),
      static_cast<unsigned long long>(delta(b.prefill_refresh, a.prefill_refresh)),
      static_cast<unsigned long long>(delta(b.west_fold, a.west_fold)),
      static_cast<unsigned long long>(delta(b.east_fold, a.east_fold)),
      static_cast<unsigned long long>(delta(b.west_blank, a.west_blank)),
      static_cast<unsigned long long>(delta(b.east_blank, a.east_blank)),
      static_cast<unsigned long long>(delta(b.west_continuation, a.west_continuation)),
      static_cast<unsigned long long>(delta(b.east_continuation, a.east_continuation)),
      static_cast<unsigned long long>(delta(b.west_raw, a.west_raw)),
      static_cast<unsigned long long>(delta(b.east_raw, a.east_raw)));
}

}  // namespace

uint64_t Qel1WsTraceHashShadowMargin(const Qel1WsTraceRecord* record, int layer, int side) {
  if (record == nullptr || layer < 0 || layer > 1) return 0;
  // Without an extended edge or a valid world position the cells beside the picture have no
  // defined place, so the result is 0.
  if (record->decision.edge_extension != 1 || !record->world[layer].valid) return 0;
  int32_t width = record->margin_tiles;
  if (width <= 0) {
    const int32_t extra = Qel1VideoExtra();
    // Below -14 the formula would give a width of 0 or less: -15 gives -8 / 8 + 1 = 0, while -14
    // still gives 1.
    if (extra < -14) return 0;
    // Rounds up to whole tiles and adds one: extra 56 gives 8 tiles, extra 57 gives 9.
    width = (extra + 7) / 8 + 1;
  }
  // The tile positions are 64-bit, so adding or subtracting the width cannot overflow near the
  // limits of the 32-bit coordinates.
  const int64_t world_column = record->world[layer].x / 8;
  const int64_t world_row = record->world[layer].y / 8;
  // The left margin ends just before the world column and the right one starts 32 tiles, or 256
  // pixels, after it. For x 1024 and width 8 these are columns 120-127 and 160-167. Any side other
  // than 0 counts as right.
  const int64_t first_column = side == 0 ? world_column - width : world_column + 32;
  uint64_t hash = kQel1DiagHashSeed;
  // From one row above the world row to 29 below it, 31 rows in all: y 64 covers rows 7 to 37.
  for (int64_t row = world_row - 1; row <= world_row + 29; ++row) {
    for (int64_t column = first_column; column < first_column + width; ++column) {
      uint8_t cell[3] = {0, 0, 0};
      // The range is tested before the casts, because column -1 would turn into 4294967295. Cells
      // outside are still hashed as three zeros, so each cell keeps its place in the byte stream.
      if (row >= 0 && column >= 0 && row <= UINT32_MAX && column <= UINT32_MAX) {
        uint16_t tile = 0;
        const int code = WsShadowDebugCell(layer, static_cast<uint32_t>(column), static_cast<uint32_t>(row), &tile);
        cell[0] = static_cast<uint8_t>(code);
        // The tile word counts only when the cell code is nonzero; otherwise its two bytes stay
        // zero.
        if (code != 0) {
          cell[1] = static_cast<uint8_t>(tile & 0xFF);
          cell[2] = static_cast<uint8_t>(tile >> 8);
        }
      }
      hash = Qel1Fnv1a64(cell, sizeof(cell), hash);
    }
  }
  return hash;
}

bool Qel1WsTraceEnabled() {
  if (s_trace.on) {
    // A write failure closes the file (with its line): the trace is off.
    if (Qel1DiagOutputIsOpen(&s_trace.out)) return true;
    // The decided flag stays set, so the trace is not reopened after a write failure.
    s_trace.on = false;
    return false;
  }
  if (s_trace.decided) return false;
  // Set before anything can fail, so the environment is read and the open tried once, and the
  // messages below appear once.
  s_trace.decided = true;
  const char* value = getenv("QEL1_WS_TRACE");
  // Unset, empty and "0" all leave the trace decided and off.
  if (value == nullptr || value[0] == '\0' || strcmp(value, "0") == 0) return false;
  const char* path = strcmp(value, "1") == 0 ? "qel1_ws_trace.jsonl" : value;
  std::string why;
  if (!Qel1DiagOutputOpen(&s_trace.out, "QEL1_WS_TRACE:", path, Qel1DiagOpenMode::kReplace, &why)) {
    fprintf(stderr, "QEL1_WS_TRACE: could not open %s (%s)\n", path, why.c_str());
    return false;
  }
  fprintf(stderr, "QEL1_WS_TRACE: writing %s\n", path);
  s_trace.on = true;
  return true;
}

void Qel1WsTraceEmit(const Qel1WsTraceRecord* t) {
  if (t == nullptr || !Qel1WsTraceEnabled()) return;
  Qel1DiagOutput* out = &s_trace.out;
  const Ppu* ppu = g_ppu;
  // Zeroed so that the line keeps all its keys, with zero registers, when there is no picture
  // unit.
  PpuRegisters regs{};
  if (ppu != nullptr) regs = ppu->regs;

  // The line is built from several prints that together form one JSON object. Each piece ends with
  // the comma or bracket the next one relies on, and only the last ends the line, so keep their
  // order. Scene, source and camera words are read from work RAM at this moment, not from the
  // record.
  Qel1DiagOutputPrintf(out,
                       "{\"schema\":\"qel1.ws.frame.v1\",\"frame\":%d,"
                       "\"scene\":{\"mode\":%u,\"level\":%u,\"entrance\":%u,\"fade\":%u},"
                       "\"source\":{\"bank\":%u,\"metatile_bank\":%u,\"map\":%u,\"metatiles\":%u,\"stream_vram\":%u},"
                       "\"identity\":{\"hash\":\"%016llx\",\"change_mask\":%u},",
                       t->frame, word(wram::Level_Type), word(wram::Level_SpriteLayerSet), word(wram::Level_Number),
                       word(wram::Screen_EffectState), g_ram[wram::Level_MapBank], g_ram[wram::Level_AltDefinitionBank],
                       word(wram::Level_MapPointers), word(wram::Level_MetatileDefinitions),
                       word(wram::Level_TilemapBase), static_cast<unsigned long long>(t->identity.hash),
                       t->identity.change_mask);
  Qel1DiagOutputPrintf(out,
                       "\"camera\":{\"x\":%u,\"y\":%u,\"lower\":%u,\"upper\":%u,\"presentation_bias\":%d,"
                       "\"edge\":\"%s\",\"left\":%d,\"right\":%d},",
                       word(wram::Camera_X), word(wram::Camera_Y), word(wram::Camera_MinX), word(wram::Camera_MaxX),
                       t->camera.presentation_bias, edge_name(t->camera.edge), t->camera.left, t->camera.right);
  const auto& p = t->prepare_ppu;
  Qel1DiagOutputPrintf(out,
                       "\"prepare_ppu\":{\"bgmode\":%u,\"inidisp\":%u,\"main\":%u,\"sub\":%u,\"bgsc\":[%u,%u,%u,%u],"
                       "\"h\":[%u,%u,%u,%u],\"v\":[%u,%u,%u,%u]},",
                       p.bgmode, p.inidisp, p.main, p.sub, p.bgsc[0], p.bgsc[1], p.bgsc[2], p.bgsc[3], p.h[0], p.h[1],
                       p.h[2], p.h[3], p.v[0], p.v[1], p.v[2], p.v[3]);
  // Unlike prepare_ppu above, these registers are the current ones; only the masks and the terrain
  // layer come from the record. The mode is the low three bits of bgmode, so 0x09 gives mode 1.
  Qel1DiagOutputPrintf(out,
                       "\"ppu\":{\"mode\":%u,\"bgmode\":%u,\"inidisp\":%u,\"main\":%u,\"sub\":%u,"
                       "\"bgsc\":[%u,%u,%u,%u],\"h\":[%u,%u,%u,%u],\"v\":[%u,%u,%u,%u],\"wide_mask\":%u,"
                       "\"render_mask\":%u,\"repeat_mask\":%u,\"terrain_layer\":%d},",
                       regs.bgmode & 7u, regs.bgmode, regs.inidisp, regs.tm, regs.ts, regs.bgsc[0], regs.bgsc[1],
                       regs.bgsc[2], regs.bgsc[3], regs.hofs[0], regs.hofs[1], regs.hofs[2], regs.hofs[3], regs.vofs[0],
                       regs.vofs[1], regs.vofs[2], regs.vofs[3], t->ppu.wide_mask, t->ppu.render_mask,
                       t->ppu.repeat_mask, t->ppu.terrain_layer);
  const auto& c = t->calibration;
  Qel1DiagOutputPrintf(out,
                       "\"calibration\":{\"horizontal\":[%d,%d],\"vertical\":[%d,%d],\"selected\":%d,"
                       "\"definition_bank\":%d,\"decode_tile_offset\":[%d,%d],\"grace\":%d},",
                       c.horizontal[0], c.horizontal[1], c.vertical[0], c.vertical[1], c.selected, c.definition_bank,
                       c.decode_tile_offset[0], c.decode_tile_offset[1], c.grace);
  const auto& d = t->decision;
  Qel1DiagOutputPrintf(out,
                       "\"decision\":{\"reset\":%u,\"cold_start\":%u,\"cache_rebase\":%u,\"source_reset\":%u,"
                       "\"identity_reset\":%u,\"bounds_ready\":%u,\"calibration_accepted\":%u,\"grace_accepted\":%u,"
                       "\"stream_revalidated\":%u,\"shadow_commit\":%u,\"shadow_frame\":%u,\"prefill\":%u,"
                       "\"edge_extension\":%u,\"cartridge_stream_ready\":%u,\"centered_fallback\":%u,"
                       "\"debug_forced_fallback\":%u},",
                       d.reset, d.cold_start, d.cache_rebase, d.source_reset, d.identity_reset, d.bounds_ready,
                       d.calibration_accepted, d.grace_accepted, d.stream_revalidated, d.shadow_commit, d.shadow_frame,
                       d.prefill, d.edge_extension, d.cartridge_stream_ready, d.centered_fallback,
                       d.debug_forced_fallback);
  const Qel1StreamCoverageStats& s = t->stream_coverage;
  Qel1DiagOutputPrintf(out,
                       "\"stream_coverage\":{\"mode\":%u,\"level\":%u,\"entrance\":%u,\"last_layer_x\":%u,"
                       "\"last_selected_x\":%u,\"unique\":%u,\"required\":%u,\"initial_count_calls\":%u,"
                       "\"initial_count_rejected\":%u,\"selector_calls\":%u,\"observed_columns\":%u,"
                       "\"context_valid\":%u,\"ready\":%u},",
                       s.mode, s.level, s.entrance, s.last_layer_x, s.last_selected_x, s.unique, s.required,
                       s.initial_count_calls, s.initial_count_rejected, s.selector_calls, s.observed_columns,
                       s.context_valid, s.ready);
  Qel1DiagOutputPrintf(out, "\"world\":[");
  for (int i = 0; i < 2; ++i) {
    const auto& w = t->world[i];
    // The comma goes before each element but the first, which keeps the array valid JSON.
    Qel1DiagOutputPrintf(out, "%s{\"valid\":%u,\"x\":%d,\"y\":%d,\"shadow_x\":%d,\"shadow_y\":%d}", i > 0 ? "," : "",
                         w.valid, w.x, w.y, w.shadow_x, w.shadow_y);
  }
  Qel1DiagOutputPrintf(out, "],\"shadow_origin\":[");
  for (int i = 0; i < 2; ++i) {
    const auto& o = t->shadow_origin[i];
    Qel1DiagOutputPrintf(out, "%s{\"valid\":%u,\"x\":%d,\"y\":%d}", i > 0 ? "," : "", o.valid, o.x, o.y);
  }
  // Opens the shadow_delta array, which the bracket at the start of the last print closes.
  Qel1DiagOutputPrintf(out,
                       "],\"margin_tiles\":%d,\"boundary_continuation_tiles\":%d,\"boundary_adjacency_tiles\":%d,"
                       "\"wall_seam_tiles\":%d,\"presentation_features\":%u,\"shadow_delta\":[",
                       t->margin_tiles, t->boundary_continuation_tiles, t->boundary_adjacency_tiles, t->wall_seam_tiles,
                       t->presentation_features);
  print_shadow(out, t->margin_before[0], t->margin_after[0]);
  Qel1DiagOutputPrintf(out, ",");
  print_shadow(out, t->margin_before[1], t->margin_after[1]);

  uint64_t left = 0;
  uint64_t center = 0;
  uint64_t right = 0;
  // Uses the current extra width, so the record must be emitted while the picture still has the
  // width it was drawn with.
  hash_picture(ppu, Qel1VideoExtra(), &left, &center, &right);
  uint64_t vram = 0;
  uint64_t cgram = 0;
  uint64_t ppu_oam = 0;
  if (ppu != nullptr) {
    // The memories as bytes, little-endian words.
    uint8_t bytes[65536];
    // The 32768 words fill the buffer exactly. Splitting them by hand gives the same hash whatever
    // the host's byte order.
    for (int i = 0; i < 0x8000; ++i) {
      bytes[2 * i] = static_cast<uint8_t>(ppu->mem.vram[i] & 0xFF);
      bytes[2 * i + 1] = static_cast<uint8_t>(ppu->mem.vram[i] >> 8);
    }
    vram = Qel1Fnv1a64(bytes, 65536);
    for (int i = 0; i < 256; ++i) {
      // The buffer is reused: only the first 512 bytes are rewritten and hashed, so the video
      // memory left behind them does not count.
      bytes[2 * i] = static_cast<uint8_t>(ppu->mem.cgram[i] & 0xFF);
      bytes[2 * i + 1] = static_cast<uint8_t>(ppu->mem.cgram[i] >> 8);
    }
    cgram = Qel1Fnv1a64(bytes, 512);
    for (int i = 0; i < 256; ++i) {
      bytes[2 * i] = static_cast<uint8_t>(ppu->mem.oam[i] & 0xFF);
      bytes[2 * i + 1] = static_cast<uint8_t>(ppu->mem.oam[i] >> 8);
    }
    // The 32 high-table bytes follow the 512 of the main table. This makes the same 544-byte
    // layout as the work RAM sprite buffer hashed below, so equal tables give equal hashes and a
    // difference shows that the two copies diverge.
    memcpy(bytes + 512, ppu->mem.oam_high, 32);
    ppu_oam = Qel1Fnv1a64(bytes, 544);
  }
  // Hashes are written as 16-digit hex strings because many JSON readers hold numbers as doubles,
  // which cannot carry 64 bits exactly. Shadow layers 0 and 1 appear as bg1 and bg2.
  Qel1DiagOutputPrintf(
      out,
      "],\"hash\":{\"left\":\"%016llx\",\"center\":\"%016llx\",\"right\":\"%016llx\",\"bg1_left\":\"%016llx\","
      "\"bg1_right\":\"%016llx\",\"bg2_left\":\"%016llx\",\"bg2_right\":\"%016llx\",\"wram\":\"%016llx\","
      "\"vram\":\"%016llx\",\"cgram\":\"%016llx\",\"ppu_oam\":\"%016llx\",\"wram_oam\":\"%016llx\"}}\n",
      static_cast<unsigned long long>(left), static_cast<unsigned long long>(center),
      static_cast<unsigned long long>(right),
      static_cast<unsigned long long>(Qel1WsTraceHashShadowMargin(t, 0, 0)),
      static_cast<unsigned long long>(Qel1WsTraceHashShadowMargin(t, 0, 1)),
      static_cast<unsigned long long>(Qel1WsTraceHashShadowMargin(t, 1, 0)),
      static_cast<unsigned long long>(Qel1WsTraceHashShadowMargin(t, 1, 1)),
      static_cast<unsigned long long>(Qel1Fnv1a64(g_ram, kWramSize)), static_cast<unsigned long long>(vram),
      static_cast<unsigned long long>(cgram), static_cast<unsigned long long>(ppu_oam),
      static_cast<unsigned long long>(Qel1Fnv1a64(g_ram + wram::OAM_Buffer, 544)));
  // Flushed per line, so frames already traced do not wait in the buffer if the program stops
  // abruptly.
  Qel1DiagOutputFlush(out);
}

void Qel1WsTraceClose() {
  Qel1DiagOutputClose(&s_trace.out);
  // Both flags must be cleared: with decided left set, Qel1WsTraceEnabled would go on returning
  // false.
  s_trace.decided = false;
  s_trace.on = false;
}
