// Shared helpers of the theme tests: the theme listings' code and bodies,
// and stubs for callees entered by JSR (they must return with RTS in the
// callee's bank).
#pragma once

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "game/level_load/level_load_theme_effects.bodies.h"
#include "game/level_load/level_load_theme_effects.image.h"
#include "game/level_load/level_load_theme_hdma.bodies.h"
#include "game/level_load/level_load_theme_hdma.image.h"
#include "game/level_load/level_load_theme_init.bodies.h"
#include "game/level_load/level_load_theme_init.image.h"
#include "game/level_load/tests/level_load_fixture.h"
#include "ppu/hdma_replay.h"
#include "runtime/dma.h"
#include "runtime/rtl.h"

namespace theme_test {

using namespace level_load_test;

inline const qel_test::RoutineRow kThemeRoutines[] = {
#include "game/level_load/level_load_theme_effects.routine_rows.inc"
#include "game/level_load/level_load_theme_hdma.routine_rows.inc"
#include "game/level_load/level_load_theme_init.routine_rows.inc"
};

// The three theme listings' bytes, and (with_bodies) their bodies.
inline void place_themes(DiffHarness& h, bool with_bodies = true) {
  h.place(qel_listing::level_load_theme_init);
  h.place(qel_listing::level_load_theme_effects);
  h.place(qel_listing::level_load_theme_hdma);
  if (with_bodies) qel_test::add_routines(h, kThemeRoutines);
}

// A stub for a JSR callee: `at` holds JMP to `body_at` (same bank), where a
// note stub (see note_stub) logs `id` and the registers and returns by RTS.
inline std::string near_note_stub(uint32_t at, uint32_t body_at, uint16_t id, const std::string& regs = "",
                                  std::initializer_list<uint32_t> words = {}) {
  std::string body = note_stub(body_at, id, regs, words);
  body.replace(body.rfind("RTL"), 3, "RTS");
  char jump[48];
  std::snprintf(jump, sizeof(jump), "org %s\nJMP $%04X\n", qel_test::long_address(at).c_str(),
                static_cast<unsigned>(body_at & 0xFFFF));
  return jump + body;
}

// The same 8-bit value written to every byte from `from` to `to` - 1 of ROM.
inline void fill_rom(qel_test::RomImage& rom, uint32_t from, uint32_t to, uint8_t (*pattern)(uint32_t)) {
  for (uint32_t a = from; a < to; ++a) rom.put8(a, pattern(a));
}

// ---- the picture unit's per-line HDMA replay ----

struct LineWrite {
  int line;
  uint8_t reg;  // $21xx
  uint8_t value;
  bool operator==(const LineWrite&) const = default;
};
inline void PrintTo(const LineWrite& w, std::ostream* os) {
  *os << "{line " << w.line << ", $21" << std::hex << int(w.reg) << " = $" << int(w.value) << std::dec << "}";
}

inline std::vector<LineWrite> g_writes;
inline int g_line = 0;
inline void note_write(uint8_t reg, uint8_t value) { g_writes.push_back({g_line, reg, value}); }

// One frame of the live machine's HDMA, channels of `mask`, lines 0-224 in
// the frame drawer's order.
inline std::vector<LineWrite> replay_frame(uint8_t mask) {
  g_writes.clear();
  simple_hdma_set_write_observer_for_tests(&note_write);
  dma_startDma(g_dma, mask, true);
  SimpleHdma states[8];
  for (int ch = 0; ch < 8; ++ch) SimpleHdma_Init(&states[ch], &g_dma->channel[ch]);
  for (g_line = 0; g_line <= 224; ++g_line) {
    for (int ch = 0; ch < 8; ++ch) {
      if (g_dma->channel[ch].hdma_enabled) SimpleHdma_DoLine(&states[ch]);
    }
  }
  simple_hdma_set_write_observer_for_tests(nullptr);
  return g_writes;
}

}  // namespace theme_test
