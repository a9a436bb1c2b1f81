// Shared helpers of the level-loading tests: the listings' code and bodies,
// stubs that note what they are called with, and probes that note the state
// a routine hands to its target.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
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

// The stubs are the kit's (testsupport/game_fixture.h): each call logs its
// tag and then its words, and logged() reads the log as one stream of them.
// Nothing under test writes where the log lies (the decompression buffer
// ends at $7F:79FB).
inline std::vector<uint16_t> logged(const MachineOutcome& o) { return qel_test::read_log_words(o.wram); }

// What a note logs after its tag: the registers named in `regs` ("A", "X",
// "Y", in that order of the text) and then the WRAM words at `words` (24-bit
// addresses).
inline std::vector<qel_test::Logged> noted(const std::string& regs, std::initializer_list<uint32_t> words) {
  std::vector<qel_test::Logged> logs;
  for (const char r : regs) {
    if (r == 'A') logs.push_back(qel_test::kLogA);
    if (r == 'X') logs.push_back(qel_test::kLogX);
    if (r == 'Y') logs.push_back(qel_test::kLogY);
  }
  for (const uint32_t w : words) logs.push_back(qel_test::log_word(w));
  return logs;
}

// A stub at `at` (entered by JSL) that logs `id` and what `regs` and `words`
// name, and returns with A, X and Y spoiled and the carry set, as a callee
// that keeps nothing may.
inline qel_test::Stub note(uint32_t at, uint16_t id, const std::string& regs = "",
                           std::initializer_list<uint32_t> words = {}) {
  return qel_test::Stub{.at = at, .logs = noted(regs, words), .spoils = qel_test::kSpoilAll, .tag = id};
}

// The same for a callee entered by JSR: `at` holds JMP to `trampoline` in
// its bank, where the call to the stub's code stands, which returns by RTS.
inline qel_test::Stub near_note(uint32_t at, uint16_t trampoline, uint16_t id, const std::string& regs = "",
                                std::initializer_list<uint32_t> words = {}) {
  return qel_test::Stub{.at = at,
                        .near = true,
                        .logs = noted(regs, words),
                        .spoils = qel_test::kSpoilAll,
                        .tag = id,
                        .trampoline = trampoline};
}

// A probe: a stub (entered by JSL) that notes the state it was entered with,
// A, X, Y, P, S at its entry and DB, and returns with everything as it came.
inline const qel_test::Logged kLogP{"LDA $03,S; AND #$00FF"};
// S before the stub's own pushes (P and A, 3 bytes), that is at the entry.
inline const qel_test::Logged kLogEntryS{"TSC; CLC; ADC #$0003"};
inline qel_test::Stub probe(uint32_t at) {
  return qel_test::Stub{
      .at = at,
      .logs = {qel_test::kLogA, qel_test::kLogX, qel_test::kLogY, kLogP, kLogEntryS, qel_test::kLogDataBank}};
}

// One probe's entry: where the probe stood and what it saw.
struct Probe {
  uint32_t stub;  // the probing stub's address (in the given bank)
  uint16_t a, x, y;
  uint8_t p;
  uint16_t s;
  uint8_t db;
};
struct ProbeRow {
  uint16_t tag, a, x, y, p, s, db;
};
inline std::vector<Probe> probes(const MachineOutcome& o, uint8_t bank) {
  std::vector<Probe> out;
  for (const ProbeRow& r : qel_test::read_rows<ProbeRow>(o.wram)) {
    out.push_back(Probe{static_cast<uint32_t>(bank << 16 | r.tag), r.a, r.x, r.y, static_cast<uint8_t>(r.p), r.s,
                        static_cast<uint8_t>(r.db)});
  }
  return out;
}

// A fresh runtime and a harness holding one listing with the folder's
// bodies, its caller in `caller_bank` (when given).
inline void place_one(DiffHarness& h, const ListingImage& listing, int caller_bank = -1) {
  qel_test::reset_runtime();
  h.place(listing);
  qel_test::add_routines(h, kRoutines);
  if (caller_bank >= 0) h.set_caller_bank(static_cast<uint8_t>(caller_bank));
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
