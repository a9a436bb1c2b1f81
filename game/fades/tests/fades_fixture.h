// Shared helpers of the fade tests: every listing's bytes and bodies, a log
// in bank $7F that stubs append to, and the colour-table addresses.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "game/fades/fades_brightness.bodies.h"
#include "game/fades/fades_colour_stepping.bodies.h"
#include "game/fades/fades_darkening.bodies.h"
#include "game/fades/fades_palette_holds.bodies.h"
#include "game/fades/fades_screen_effects.bodies.h"
#include "game/fades/fades_sprite_fade_deltas.bodies.h"
#include "game/fades/fades_brightness.image.h"
#include "game/fades/fades_colour_stepping.image.h"
#include "game/fades/fades_darkening.image.h"
#include "game/fades/fades_palette_holds.image.h"
#include "game/fades/fades_screen_effects.image.h"
#include "game/fades/fades_sprite_fade_deltas.image.h"
#include "game/wram.h"
#include "runtime/body_kit.h"
#include "runtime/rtl.h"
#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"

namespace fades_test {

using qel_test::DiffHarness;
using qel_test::expect_same_when_cut;
using qel_test::ListingImage;
using qel_test::MachineOutcome;
using qel_test::RunOptions;
using qel_test::RunWay;
using qel_test::run_both;
using qel_test::word;
using qel_test::writes_to;

#define QEL_ROUTINE QEL_TEST_ROUTINE_ROW
inline const qel_test::RoutineRow kRoutines[] = {
#include "game/fades/fades_brightness.routines.inc"
#include "game/fades/fades_colour_stepping.routines.inc"
#include "game/fades/fades_darkening.routines.inc"
#include "game/fades/fades_palette_holds.routines.inc"
#include "game/fades/fades_screen_effects.routines.inc"
#include "game/fades/fades_sprite_fade_deltas.routines.inc"
};
#undef QEL_ROUTINE

inline const ListingImage* const kListings[] = {
    &qel_listing::fades_brightness,      &qel_listing::fades_colour_stepping, &qel_listing::fades_darkening,
    &qel_listing::fades_palette_holds,   &qel_listing::fades_screen_effects,  &qel_listing::fades_sprite_fade_deltas,
};

// Fade_ColourTables and Fade_PackedColours (bank $7F), the WRAM palette copy.
constexpr uint32_t kPacked = 0x7F0000;
constexpr uint32_t kCurrent = 0x7F0200;
constexpr uint32_t kDelta = 0x7F0AB8;
constexpr uint32_t kWorkCopy = 0x7F2779;

// The log: words from $7F:C002 on, the next free offset at $7F:C000.
constexpr uint32_t kLogIndex = 0x7FC000;
constexpr uint32_t kLog = 0x7FC002;

// The recorder at $C0:0100 (JSL): appends A to the log, keeps A, X, Y, P.
inline std::string recorder_source() {
  return R"(
    org $C0:0100
    PHP
    REP #$30
    PHX
    PHA
    LDA $7F:C000
    TAX
    LDA $01,S
    STA $7F:C002,X
    INX
    INX
    TXA
    STA $7F:C000
    PLA
    PLX
    PLP
    RTL
  )";
}

inline std::string hex_address(uint32_t a) {
  char text[16];
  std::snprintf(text, sizeof(text), "$%02X:%04X", static_cast<unsigned>(a >> 16 & 0xFF),
                static_cast<unsigned>(a & 0xFFFF));
  return text;
}

// A stub at `at` that appends `id` (and Y when `with_y`) to the log, runs
// `extra` (assembler text, 16-bit registers) and returns by RTL (or RTS).
inline std::string log_stub(uint32_t at, uint16_t id, bool with_y = false, const std::string& extra = "",
                            bool near = false) {
  std::ostringstream out;
  out << "org " << hex_address(at) << "\nPHP\nREP #$30\nPHA\nLDA #$" << std::hex << std::uppercase << id
      << "\nJSL $C0:0100\n";
  if (with_y) out << "TYA\nJSL $C0:0100\n";
  out << "PLA\n" << extra << "\nPLP\n" << (near ? "RTS" : "RTL") << "\n";
  return out.str();
}

// Every listing's bytes, and (with_bodies) every routine's bodies; the recorder.
inline void place_fades(DiffHarness& h, bool with_bodies = true) {
  for (const ListingImage* l : kListings) h.place(*l);
  if (with_bodies) qel_test::add_routines(h, kRoutines);
  h.place(recorder_source());
}

inline uint16_t word_at(const MachineOutcome& o, uint32_t address) {
  return static_cast<uint16_t>(o.wram[address - 0x7E0000] | o.wram[address - 0x7E0000 + 1] << 8);
}
inline uint8_t byte_at(const MachineOutcome& o, uint32_t address) { return o.wram[address - 0x7E0000]; }
inline void put_word(uint32_t address, uint16_t value) { qel_test::set_wram16(address, value); }

inline std::vector<uint16_t> logged(const MachineOutcome& o) {
  std::vector<uint16_t> log;
  for (uint16_t i = 0; i < word_at(o, kLogIndex); i += 2) log.push_back(word_at(o, kLog + i));
  return log;
}

// A colour word from its 5-bit components.
constexpr uint16_t bgr(unsigned r, unsigned g, unsigned b) { return static_cast<uint16_t>(r | g << 5 | b << 10); }

}  // namespace fades_test
