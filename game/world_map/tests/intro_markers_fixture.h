// Shared helpers of the marker, map-sprite behaviour and intro-screen tests:
// the listings' bytes and bodies, a call log in bank $7F that stubs append
// to, and word access to an outcome's work RAM.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "game/world_map/world_map_intro_screen.bodies.h"
#include "game/world_map/world_map_markers.bodies.h"
#include "game/world_map/world_map_sprite_behaviours.bodies.h"
#include "game/wram.h"
#include "game/world_map/world_map_intro_screen.image.h"
#include "game/world_map/world_map_markers.image.h"
#include "game/world_map/world_map_sprite_behaviours.image.h"
#include "runtime/body_kit.h"
#include "runtime/rtl.h"
#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"

namespace intro_markers_fixture {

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
#include "game/world_map/world_map_intro_screen.routines.inc"
#include "game/world_map/world_map_markers.routines.inc"
#include "game/world_map/world_map_sprite_behaviours.routines.inc"
};
#undef QEL_ROUTINE

inline const ListingImage* const kListings[] = {
    &qel_listing::world_map_intro_screen,
    &qel_listing::world_map_markers,
    &qel_listing::world_map_sprite_behaviours,
};

// The log: words from $7F:C002 on, the next free offset at $7F:C000.
constexpr uint32_t kLogIndex = 0x7FC000;
constexpr uint32_t kLog = 0x7FC002;

// The recorder at $C0:0100 (JSL): appends A to the log, keeps A, X, Y, P
// and the data bank.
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

// A stub at `at` that appends `id` to the log, runs `extra` (assembler text,
// 16-bit registers, A as on entry) and returns by RTL (or RTS when `near`).
inline std::string log_stub(uint32_t at, uint16_t id, const std::string& extra = "", bool near = false) {
  std::ostringstream out;
  out << "org " << hex_address(at) << "\nPHP\nREP #$30\nPHA\nLDA #$" << std::hex << std::uppercase << id
      << "\nJSL $C0:0100\nPLA\n"
      << extra << "\nPLP\n"
      << (near ? "RTS" : "RTL") << "\n";
  return out.str();
}

// Every listing's bytes, (with_bodies) every routine's bodies, the recorder.
inline void place_all(DiffHarness& h, bool with_bodies = true) {
  for (const ListingImage* l : kListings) h.place(*l);
  if (with_bodies) qel_test::add_routines(h, kRoutines);
  h.place(recorder_source());
}

inline uint16_t word_at(const MachineOutcome& o, uint32_t address) {
  return static_cast<uint16_t>(o.wram[address - 0x7E0000] | o.wram[address - 0x7E0000 + 1] << 8);
}
inline uint8_t byte_at(const MachineOutcome& o, uint32_t address) { return o.wram[address - 0x7E0000]; }
inline void put_word(uint32_t address, uint16_t value) { qel_test::set_wram16(address, value); }
inline void put_byte(uint32_t address, uint8_t value) { qel_test::set_wram8(address, value); }
// A low work-RAM word (bank $7E offset).
inline void put(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000 + address, value); }

inline std::vector<uint16_t> logged(const MachineOutcome& o) {
  std::vector<uint16_t> log;
  for (uint16_t i = 0; i < word_at(o, kLogIndex); i += 2) log.push_back(word_at(o, kLog + i));
  return log;
}

}  // namespace intro_markers_fixture
