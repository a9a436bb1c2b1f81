// Widescreen hooks for the game's culling, sprite table and tilemap
// streaming.
#include "host/ws_hooks.h"

#include <algorithm>
#include <cstdio>

#include "host/env_switch.h"
#include "host/frame_composer.h"
#include "host/margin_proxy.h"
#include "host/video_host_state.h"
#include "host/ws_cells.h"
#include "host/ws_view.h"
#include "runtime/cpu_memory.h"
#include "runtime/interp_bridge.h"

using namespace qel1_cells;

namespace {

// Both switch caches start at -1, the value the test reset puts back, and are handed by address to
// the switch readers.
int8_t s_experimental_widening = -1;
int8_t s_stream_debug = -1;

// The frame deadline held while a wide row build runs.
bool s_deadline_held = false;
// Zero means nothing is held: hold_deadline returns early when the current deadline is 0, so a
// saved deadline is nonzero.
uint64_t s_held_deadline = 0;

bool experimental_widening() {
  return qel1_env_on_cached("QEL1_ENABLE_EXPERIMENTAL_CARTRIDGE_WIDENING", &s_experimental_widening);
}
bool stream_debug() { return qel1_env_is_one_cached("QEL1_STREAM_DEBUG", &s_stream_debug); }

uint16_t word(uint32_t offset) { return wram16(g_ram, offset); }

// Every scene but mode 1, level 9, entrance 6.
bool scene_eligible() { return !(scene_of(g_ram) == Scene{1, 9, 6}); }

// The level's camera span [lo, hi] holds a widened view.
struct Span {
  // Signed 32-bit, so that a maximum below the minimum gives a negative width and not a huge
  // unsigned one.
  int32_t lo, hi;
  bool ordered() const { return hi >= lo; }
  // With 56 extra pixels a side the span must be at least 112 wide. At exactly 112 the clamp in
  // Qel1VideoAlignedStreamBias has a single camera position left, lo + 56.
  bool fits() const { return ordered() && hi - lo >= 2 * g_ws_extra; }
};
Span level_span() { return {word(wram::Camera_MinX), word(wram::Camera_MaxX)}; }

// Widescreen on, the widening switch set and the scene eligible.
bool widening(const CpuState* cpu) { return cpu != nullptr && g_ws_active != 0 && experimental_widening() && scene_eligible(); }

// ... and the level wide enough for the widened view.
bool span_widening(const CpuState* cpu) { return widening(cpu) && level_span().fits(); }

bool ready() { return Qel1VideoTerrainReady() != 0; }

// Wraps modulo 65536 like the game's 16-bit registers: 0x0010 plus -56 gives 0xFFD8.
uint16_t add16(uint32_t a, int32_t b) { return static_cast<uint16_t>(a + static_cast<uint32_t>(b)); }

// Counts a first-screen column into the stream coverage.
void record_column(Qel1StreamCoverage& c, uint16_t selected) {
  c.last_selected_x = selected;
  c.observed_columns += 1;
  // With no coverage begun only the two diagnostic values above change.
  if (c.required == 0) return;
  // One bit per 8-pixel column, modulo 64, so positions 512 pixels apart share a bit: 0x0208 is
  // column 65 and lands on bit 1. The 46 or 47 columns required fit in the 64 bits.
  const uint64_t bit = uint64_t{1} << ((selected >> 3) & 63);
  if ((c.observed & bit) == 0) {
    c.observed |= bit;
    c.unique += 1;
  }
  if (c.unique >= c.required) c.ready = 1;
  if (c.unique == c.required && stream_debug()) {
    fprintf(stderr, "stream: complete required=%u selected=%04x\n", c.required, selected);
  }
}

// A second hold must not overwrite the saved deadline, and with no deadline set there is nothing
// to hold.
void hold_deadline() {
  if (s_deadline_held || lle_master_deadline == 0) return;
  s_deadline_held = true;
  s_held_deadline = lle_master_deadline;
  interp_bridge_set_master_deadline(0);
}

void release_deadline() {
  if (!s_deadline_held) return;
  s_deadline_held = false;
  // Only a deadline nobody replaced meanwhile is put back; a passed one makes
  // the next deadline test yield, after the build.
  if (lle_master_deadline == 0) interp_bridge_set_master_deadline(s_held_deadline);
  s_held_deadline = 0;
}

}  // namespace

// ---- culling and sprite table ----

uint16_t Qel1VideoExpandCullLeft(uint16_t a) {
  // The clamp matters because the result is unsigned: a margin of 0 with extra 56 and bias 80
  // would be -24 and wrap to a huge left margin.
  if (!ready()) return a;
  return static_cast<uint16_t>(std::max<int32_t>(0, a + g_ws_extra - Qel1VideoPresentationBias()));
}

// The span grows by both margins: 0x0100 with extra 56 becomes 368, or 0x0170.
uint16_t Qel1VideoExpandCullSpan(uint16_t a) { return ready() ? add16(a, 2 * g_ws_extra) : a; }

uint16_t Qel1VideoObjectScannerCullLeft(uint16_t a) { return Qel1MarginProxyEnabled() ? a : Qel1VideoExpandCullLeft(a); }

uint16_t Qel1VideoObjectScannerCullSpan(uint16_t a) { return Qel1MarginProxyEnabled() ? a : Qel1VideoExpandCullSpan(a); }

// Unlike the left margin this is not clamped, so a position left of the picture wraps: 0x0010 with
// extra 56 and bias 80 becomes 0xFFF8.
uint16_t Qel1VideoBiasCullX(uint16_t a) { return ready() ? add16(a, g_ws_extra - Qel1VideoPresentationBias()) : a; }

uint16_t Qel1VideoPromoteOamXHigh(uint16_t a) { return ready() && (a & 0x0100) ? static_cast<uint16_t>(a | 0x8000) : a; }

uint16_t Qel1VideoPromoteOamSizeMask(uint16_t m, uint16_t x) {
  // The size bit is the upper bit of a sprite's pair and the X-high bit the lower, so 0x0002
  // becomes 0x0003.
  return ready() && (x & 0x0100) ? static_cast<uint16_t>(m | m >> 1) : m;
}

uint16_t Qel1VideoMergeOamSizeAndXHigh(uint16_t w, uint16_t m, uint16_t x) {
  if (!ready()) return static_cast<uint16_t>(w | m);
  // The mask keeps the upper bit of each of the eight two-bit pairs. Pairs without a size bit in m
  // pass through from w unchanged.
  const uint16_t size_bits = m & 0xAAAA;
  const uint16_t x_high_bits = size_bits >> 1;
  // The old X-high bit is cleared before the new one goes in, which a plain OR could not do. With
  // w 0x0001 and m 0x0002, an x of 0x0040 gives 0x0002 and an x of 0x0140 gives 0x0003.
  return static_cast<uint16_t>((w & ~x_high_bits) | size_bits | ((x & 0x0100) ? x_high_bits : 0));
}

// ---- streaming ----

uint16_t Qel1VideoInitialBackstep(CpuState* cpu, uint16_t native) {
  const bool eligible = scene_eligible();
  const bool wide = widening(cpu);
  if (stream_debug()) {
    fprintf(stderr, "stream: backstep native=%04x wide=%u scene_eligible=%u\n", native, wide ? 1u : 0u,
            eligible ? 1u : 0u);
  }
  if (!wide) return native;
  // Both backsteps grow by 112 pixels, which is the 14 columns of 8 pixels that
  // Qel1VideoInitialColumnCount adds. Change the two functions together.
  if (native == 256) return 368;
  if (native == 264) return 376;
  return native;
}

uint16_t Qel1VideoInitialColumnCount(CpuState* cpu, uint16_t native) {
  const bool eligible = scene_eligible();
  const bool wide = widening(cpu);
  const bool debug = stream_debug();
  if (debug) {
    fprintf(stderr, "stream: count native=%04x wide=%u scene_eligible=%u\n", native, wide ? 1u : 0u,
            eligible ? 1u : 0u);
  }
  Qel1StreamCoverage& c = g_qel1_stream_coverage;
  c.initial_count_calls += 1;
  if (!wide) {
    c.initial_count_rejected += 1;
    return native;
  }
  // Any other count passes through and leaves a coverage already under way as it is, apart from
  // the call counter.
  if (native != 32 && native != 33) return native;
  const uint8_t required = native == 32 ? 46 : 47;
  // The three call counters outlive the coverage, so they are carried across the reset that clears
  // the observed columns and the ready flag.
  const uint32_t calls = c.initial_count_calls, rejected = c.initial_count_rejected, selects = c.selector_calls;
  c = Qel1StreamCoverage{};
  c.initial_count_calls = calls;
  c.initial_count_rejected = rejected;
  c.selector_calls = selects;
  c.required = required;
  if (debug) {
    fprintf(stderr, "stream: begin required=%u mode=%04x level=%04x entrance=%04x\n", required, word(wram::Level_Type),
            word(wram::Level_SpriteLayerSet), word(wram::Level_Number));
  }
  return required;
}

uint16_t Qel1VideoSelectStreamX(CpuState* cpu, uint16_t selected) {
  Qel1StreamCoverage& c = g_qel1_stream_coverage;
  c.selector_calls += 1;
  if (cpu == nullptr) return selected;
  // A first-screen coverage still being gathered.
  const bool pending = g_ws_active != 0 && c.required != 0 && c.ready == 0;
  const Span span = level_span();
  // While the first screen is pending, the shift applies without testing the switch, the scene or
  // the span again. Afterwards all of them must hold.
  const bool applies =
      pending || (g_ws_active == 1 && experimental_widening() && scene_eligible() && span.ordered() && span.fits());
  if (!applies) return selected;

  const uint16_t camera = word(wram::Camera_X);
  const uint16_t dir_x = word(wram::Camera_ScrollDirX);
  const uint16_t dir_y = word(wram::Camera_ScrollDirY);
  const uint16_t target = word(wram::Camera_TargetX);
  c.last_layer_x = camera;
  uint16_t result;
  if (dir_y == 1 && dir_x == 8) {
    // The bias is 0 when the level span cannot hold the widened view, leaving only the constant:
    // 0x0100 then becomes 0x0138.
    result = add16(selected, Qel1VideoAlignedStreamBias(cpu, target) + 56);
  } else if (dir_y == 0 && dir_x == 8 && (pending || (camera > span.hi && camera != target))) {
    result = add16(selected, Qel1VideoAlignedStreamBias(cpu, target) + 64);
  } else {
    // The sign of the 16-bit scroll direction is bit 7 of its high byte. This ordinary scrolling
    // path returns at once, so its columns are not counted into the coverage.
    const int32_t step = (g_ram[wram::Camera_ScrollDirX + 1] & 0x80) ? -56 : 56;
    return add16(selected, Qel1VideoAlignedStreamBias(cpu, camera) + step);
  }
  record_column(c, result);
  return result;
}

int32_t Qel1VideoAlignedStreamBias(CpuState* cpu, uint16_t x) {
  if (!span_widening(cpu)) return 0;
  const Span span = level_span();
  // The clamp needs its lower limit not above its upper one, which span_widening has just ensured.
  const int32_t t = std::min(std::max<int32_t>(x, span.lo + g_ws_extra), span.hi - g_ws_extra);
  const int32_t d = t - x;
  // Both directions round away from zero to a multiple of 8, so the view reaches the span at the
  // cost of up to 7 pixels more. With lo 0, extra 56 and x 20 the distance 36 becomes 40; a
  // distance of -36 becomes -40.
  if (d > 0) return (d + 7) & ~7;
  if (d < 0) return d & ~7;
  return 0;
}

void Qel1VideoBeginWideRowBuild(CpuState* cpu, uint16_t flag) {
  Qel1WideRowBuildState& r = g_qel1_wide_row_build;
  // A begin during a running build is ignored; otherwise the shifted camera would be saved as the
  // true one.
  if (r.phase != 0 || !span_widening(cpu)) return;
  r.saved_camera_x = cpu_read16(cpu, 0x7E, wram::Camera_X);
  // Stored as 1 or 2 because a returned 0 tells the caller that the build is over.
  r.build_flag = flag != 0 ? 2 : 1;
  r.phase = 1;
  // The frame must not end between the passes: the camera is shifted until
  // the last advance puts it back.
  hold_deadline();
  cpu_write16(cpu, 0x7E, wram::Camera_X, static_cast<uint16_t>(r.saved_camera_x - 56));
}

uint16_t Qel1VideoAdvanceWideRowBuild(CpuState* cpu) {
  Qel1WideRowBuildState& r = g_qel1_wide_row_build;
  if (cpu == nullptr || r.phase == 0) return 0;
  if (r.phase == 1) {
    r.phase = 2;
    // Taken from the saved value, not from the shifted one: a camera at 512 builds at 456, then at
    // 600, and returns to 512.
    cpu_write16(cpu, 0x7E, wram::Camera_X, static_cast<uint16_t>(r.saved_camera_x + 88));
    return r.build_flag;
  }
  // The camera goes back before the deadline is released, since a deadline that has passed may end
  // the frame at the next test.
  cpu_write16(cpu, 0x7E, wram::Camera_X, r.saved_camera_x);
  r = Qel1WideRowBuildState{};
  release_deadline();
  return 0;
}

bool Qel1VideoFinishFrameRowBuild() {
  // Done even when no build is running, so that a deadline from this frame cannot be put back in a
  // later one.
  s_deadline_held = false;
  s_held_deadline = 0;
  Qel1WideRowBuildState& r = g_qel1_wide_row_build;
  if (r.phase == 0) return false;
  // Written straight to work RAM, as there is no CpuState here.
  set_wram16(g_ram, wram::Camera_X, r.saved_camera_x);
  if (stream_debug()) fprintf(stderr, "stream: row build cut off camera=%04x\n", r.saved_camera_x);
  r = Qel1WideRowBuildState{};
  return true;
}

// Covers this file's own statics only; the shared row build state and stream coverage are left as
// they are.
void ws_hooks_reset_process_state_for_tests() {
  s_experimental_widening = -1;
  s_stream_debug = -1;
  s_deadline_held = false;
  s_held_deadline = 0;
}
