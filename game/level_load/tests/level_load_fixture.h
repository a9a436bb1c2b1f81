// Shared helpers of the level-loading tests: the listings' code and bodies,
// a log in bank $7F that stubs append to, and probes that note the state a
// routine hands to its target.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "game/level_load/level_load_decompress.bodies.h"
#include "game/level_load/level_load_music.bodies.h"
#include "game/level_load/level_load_register_presets.bodies.h"
#include "game/level_load/level_load_register_reset.bodies.h"
#include "game/level_load/level_load_screen_builders.bodies.h"
#include "game/level_load/level_load_standalone.bodies.h"
#include "game/level_load/level_load_theme_dispatch.bodies.h"
#include "game/level_load/level_load_upload_lists.bodies.h"
#include "game/level_load/level_load_vram_transfer.bodies.h"
#include "game/level_load/level_load_decompress.image.h"
#include "game/level_load/level_load_music.image.h"
#include "game/level_load/level_load_register_presets.image.h"
#include "game/level_load/level_load_register_reset.image.h"
#include "game/level_load/level_load_screen_builders.image.h"
#include "game/level_load/level_load_standalone.image.h"
#include "game/level_load/level_load_theme_dispatch.image.h"
#include "game/level_load/level_load_upload_lists.image.h"
#include "game/level_load/level_load_vram_transfer.image.h"
#include "runtime/body_kit.h"
#include "runtime/rtl.h"
#include "runtime/vexa.h"
#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "game/tests/fixture_names.h"
#include "testsupport/game_fixture.h"
#include "testsupport/test_env.h"

namespace level_load_test {

using qel_test::call_native;
using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kRoutines[] = {
#include "game/level_load/level_load_decompress.routine_rows.inc"
#include "game/level_load/level_load_music.routine_rows.inc"
#include "game/level_load/level_load_register_presets.routine_rows.inc"
#include "game/level_load/level_load_register_reset.routine_rows.inc"
#include "game/level_load/level_load_screen_builders.routine_rows.inc"
#include "game/level_load/level_load_standalone.routine_rows.inc"
#include "game/level_load/level_load_theme_dispatch.routine_rows.inc"
#include "game/level_load/level_load_upload_lists.routine_rows.inc"
#include "game/level_load/level_load_vram_transfer.routine_rows.inc"
};

inline const ListingImage* const kListings[] = {
    &qel_listing::level_load_decompress,      &qel_listing::level_load_music,
    &qel_listing::level_load_register_presets, &qel_listing::level_load_register_reset,
    &qel_listing::level_load_screen_builders, &qel_listing::level_load_standalone,
    &qel_listing::level_load_theme_dispatch,  &qel_listing::level_load_upload_lists,
    &qel_listing::level_load_vram_transfer,
};

// Every listing's bytes, and (with_bodies) every routine's bodies.
inline void place_level_load(DiffHarness& h, bool with_bodies = true) {
  for (const ListingImage* l : kListings) h.place(*l);
  if (with_bodies) qel_test::add_routines(h, kRoutines);
}

// The log: 16-bit words from $7F:8002 on, the next free offset at $7F:8000.
// Nothing under test writes there (the decompression buffer ends at
// $7F:79FB).
constexpr uint32_t kLogIndex = 0x7F8000;
constexpr uint32_t kLog = 0x7F8002;

// The recorder at $C0:0100 (JSL): appends A to the log and keeps A, X, Y and
// P, whatever the widths it is entered with. The probe at $C0:0200 (JSL,
// straight after a PHP of the caller) appends seven words: the low word of
// its return address (the probing stub's address + 4), A, X, Y, the P that
// the stub pushed, S at the stub's entry and DB.
inline std::string recorder_source() {
  return R"(
    org $C0:0100
    PHP
    REP #$30
    PHX
    PHA
    LDA $7F:8000
    TAX
    LDA $01,S
    STA $7F:8002,X
    INX
    INX
    TXA
    STA $7F:8000
    PLA
    PLX
    PLP
    RTL

    org $C0:0200
    PHP
    REP #$30
    PHA
    LDA $04,S
    JSL $C0:0100
    LDA $01,S
    JSL $C0:0100
    TXA
    JSL $C0:0100
    TYA
    JSL $C0:0100
    LDA $07,S
    AND #$00FF
    JSL $C0:0100
    TSC
    CLC
    ADC #$0007
    JSL $C0:0100
    PHB
    PHB
    PLA
    AND #$00FF
    JSL $C0:0100
    PLA
    PLP
    RTL
  )";
}

// A probing stub of 7 bytes at `at`: notes the state it was entered with and
// returns (RTL, or RTS when `near`) with everything as it came.
inline std::string probe_stub(uint32_t at, bool near = false) {
  return "org " + qel_test::long_address(at) + "\nPHP\nJSL $C0:0200\nPLP\n" + (near ? "RTS\n" : "RTL\n");
}

// A stub at `at` (entered by JSL) that appends `id`, then the registers
// named in `regs` ("A", "X", "Y") and then the WRAM words at `words` (24-bit
// addresses), and returns with everything as it came. With `body_at` the
// stub is a JML there (4 bytes at `at`), for callees that lie close together.
inline std::string note_stub(uint32_t at, uint16_t id, const std::string& regs = "",
                             std::initializer_list<uint32_t> words = {}, uint32_t body_at = 0) {
  std::ostringstream out;
  if (body_at != 0) {
    out << "org " << qel_test::long_address(at) << "\nJML " << qel_test::long_address(body_at) << "\n";
    at = body_at;
  }
  out << std::hex << std::uppercase << "org " << qel_test::long_address(at) << "\nPHP\nREP #$30\nPHA\nLDA #$" << id
      << "\nJSL $C0:0100\nPLA\n";
  for (const char r : regs) {
    if (r == 'A') out << "JSL $C0:0100\n";
    if (r == 'X') out << "PHA\nTXA\nJSL $C0:0100\nPLA\n";
    if (r == 'Y') out << "PHA\nTYA\nJSL $C0:0100\nPLA\n";
  }
  for (const uint32_t w : words) out << "PHA\nLDA " << qel_test::long_address(w) << "\nJSL $C0:0100\nPLA\n";
  out << "PLP\nRTL\n";
  return out.str();
}

inline std::vector<uint16_t> logged(const MachineOutcome& o) {
  const uint32_t base = kLogIndex - 0x7E0000;
  const uint16_t n = static_cast<uint16_t>(o.wram[base] | o.wram[base + 1] << 8);
  std::vector<uint16_t> out;
  for (uint32_t i = 0; i < n && i < 0x4000; i += 2) {
    out.push_back(static_cast<uint16_t>(o.wram[base + 2 + i] | o.wram[base + 3 + i] << 8));
  }
  return out;
}

// One probe record: where the probe stood and what it saw.
struct Probe {
  uint32_t stub;  // the probing stub's address (in the given bank)
  uint16_t a, x, y;
  uint8_t p;
  uint16_t s;
  uint8_t db;
};
inline std::vector<Probe> probes(const MachineOutcome& o, uint8_t bank) {
  const std::vector<uint16_t> w = logged(o);
  std::vector<Probe> out;
  for (size_t i = 0; i + 7 <= w.size(); i += 7) {
    out.push_back(Probe{static_cast<uint32_t>(bank << 16 | static_cast<uint16_t>(w[i] - 4)), w[i + 1], w[i + 2],
                        w[i + 3], static_cast<uint8_t>(w[i + 4]), w[i + 5], static_cast<uint8_t>(w[i + 6])});
  }
  return out;
}

// P as the 65816 packs it.
constexpr uint8_t kFlagC = 0x01, kFlagZ = 0x02, kFlagX = 0x10, kFlagM = 0x20, kFlagN = 0x80;

// A body that only returns (RTL at `Address`, 6 cycles): stands in for a
// routine of another subsystem where a test needs every step native.
template <uint32_t Address>
uint32_t ReturnOnly_M0X0(CpuState* st) {
  BODY("ReturnOnly_M0X0", Address);
  RUN(Address, 6);
  return b.rtl(Address);
}

// The routines that the bodies were entered for, in order, when a test lists
// Logged<...> wrappers in place of the bodies.
inline std::vector<uint32_t>& entered() {
  static std::vector<uint32_t> e;
  return e;
}
template <uint32_t Address, RecompBody Body>
uint32_t Logged(CpuState* st) {
  entered().push_back(Address);
  return Body(st);
}

}  // namespace level_load_test
