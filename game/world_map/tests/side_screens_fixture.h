// Shared helpers of the side-screen tests: the listings' bytes and bodies,
// WRAM and VRAM accessors, and an independent model of the random step.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "game/tests/fixture_names.h"
#include "game/world_map/world_map_random.bodies.h"
#include "game/world_map/world_map_side_screens.bodies.h"
#include "game/world_map/world_map_text_writer.bodies.h"
#include "game/wram.h"
#include "game/world_map/world_map_random.image.h"
#include "game/world_map/world_map_side_screens.image.h"
#include "game/world_map/world_map_text_writer.image.h"
#include "runtime/body_kit.h"
#include "runtime/rtl.h"
#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/entry_states.h"
#include "testsupport/test_env.h"

namespace side_screens_fixture {

using namespace qel_test::fixture_names;

constexpr uint32_t kRandomStep = 0x80C219;
constexpr uint32_t kTextWriter = 0x80E935;

inline const qel_test::RoutineRow kWriterRoutines[] = {
#include "game/world_map/world_map_random.routine_rows.inc"
#include "game/world_map/world_map_text_writer.routine_rows.inc"
};
inline const qel_test::RoutineRow kSideRoutines[] = {
#include "game/world_map/world_map_side_screens.routine_rows.inc"
};

// The random step and the text writer: their bytes, and their bodies when asked.
inline void place_writer(DiffHarness& h, bool with_bodies = true) {
  h.place(qel_listing::world_map_random);
  h.place(qel_listing::world_map_text_writer);
  if (with_bodies) qel_test::add_routines(h, kWriterRoutines);
}

// One generator step as stated: (s0, s1, s2, s3) becomes (s1 XOR r, s2 XOR
// s3, s0, s1), r being s2 rotated left twice through a carry that starts as
// bit 7 of s1. The rotation is done on a 9-bit register (carry above the
// byte), not the way the guest code does it.
inline std::array<uint8_t, 4> random_step_model(const std::array<uint8_t, 4>& s) {
  unsigned nine = (static_cast<unsigned>(s[1] >> 7) << 8) | s[2];  // carry:s2
  for (int i = 0; i < 2; ++i) nine = ((nine << 1) | (nine >> 8)) & 0x1FF;
  const uint8_t r = static_cast<uint8_t>(nine & 0xFF);
  return {static_cast<uint8_t>(s[1] ^ r), static_cast<uint8_t>(s[2] ^ s[3]), s[0], s[1]};
}

inline uint8_t wram_byte(const MachineOutcome& o, uint32_t address) { return o.wram[address & 0x1FFFF]; }
inline uint16_t wram_word(const MachineOutcome& o, uint32_t address) {
  return static_cast<uint16_t>(wram_byte(o, address) | wram_byte(o, address + 1) << 8);
}

// ---- The side-screen loaders' stand-ins ----

// The log: words from $7F:C002 on, the next free offset at $7F:C000.
constexpr uint32_t kLogIndex = 0x7FC000;
constexpr uint32_t kLog = 0x7FC002;
// The generator stand-in's queue: next offset at $7F:C3FE, words from $7F:C400.
constexpr uint32_t kQueueIndex = 0x7FC3FE;
constexpr uint32_t kQueue = 0x7FC400;
// The other player's copy of the word $05EB, swapped in by the progress-block
// stand-in.
constexpr uint32_t kOtherPlayer05EB = 0x7FC3F0;

inline std::string hex24(uint32_t a) {
  char text[16];
  std::snprintf(text, sizeof(text), "$%02X:%04X", static_cast<unsigned>(a >> 16 & 0xFF),
                static_cast<unsigned>(a & 0xFFFF));
  return text;
}

// A stand-in at `at` that logs `id` and then A, X and Y as asked, runs
// `extra` (16-bit registers, A as at entry) and returns by RTS or RTL.
inline std::string log_stub(uint32_t at, uint16_t id, const char* regs, const std::string& extra, bool near) {
  std::ostringstream out;
  out << "org " << hex24(at) << "\nPHP\nREP #$30\nPHA\nLDA #$" << std::hex << std::uppercase << id
      << "\nJSL $C0:0100\n";
  for (const char* r = regs; *r; ++r) {
    if (*r == 'A') out << "LDA $01,S\nJSL $C0:0100\n";
    if (*r == 'X') out << "TXA\nJSL $C0:0100\n";
    if (*r == 'Y') out << "TYA\nJSL $C0:0100\n";
  }
  out << "PLA\n" << extra << "\nPLP\n" << (near ? "RTS" : "RTL") << "\n";
  return out.str();
}

// Log ids of the stand-ins (their addresses' low words).
enum : uint16_t {
  kBlank = 0xC955, kSong = 0x9049, kRamReset = 0x8261, kDrawOrder = 0xA1F4, kVramClear = 0xC1E4,
  kVramUpload = 0x99AD, kCgramUpload = 0x99F1, kRandomFar = 0xFA29, kLoadBlock = 0x9470, kSwapPlayer = 0x9283,
  kOamDma = 0xCC94, kInstall = 0xC1C9,
};

inline void place_side_stubs(DiffHarness& h) {
  h.place(R"(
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
  )");
  h.place(log_stub(0x80C955, kBlank, "", "", true));
  h.place(log_stub(0xB99049, kSong, "A", "", false));
  h.place(log_stub(0xB88261, kRamReset, "", "", false));
  h.place(log_stub(0x80A1F4, kDrawOrder, "", "", true));
  h.place(log_stub(0x80C1E4, kVramClear, "A", "", true));
  h.place(log_stub(0xB999AD, kVramUpload, "AXY", "", false));
  h.place(log_stub(0xB999F1, kCgramUpload, "AXY", "", false));
  // The far generator step: returns the next queued word in A.
  h.place(log_stub(0xBFFA29, kRandomFar, "",
                   "PHX\nLDA $7F:C3FE\nTAX\nLDA $7F:C400,X\nINX\nINX\nPHA\nTXA\nSTA $7F:C3FE\nPLA\nPLX", false));
  h.place(log_stub(0xB89470, kLoadBlock, "A", "", false));
  // The progress-block swap: the other player's $05EB becomes live, DP $44 flips.
  h.place(log_stub(0xB89283, kSwapPlayer, "",
                   "PHA\nLDA $05EB\nPHA\nLDA $7F:C3F0\nSTA $05EB\nPLA\nSTA $7F:C3F0\nLDA $44\nEOR #$0001\nSTA $44\nPLA",
                   false));
  h.place(log_stub(0x80CC94, kOamDma, "", "", true));
  // The NMI-routine install: notes A, stores it as the NMI vector, and returns
  // to the loader's caller (the loader jumped here).
  h.place(log_stub(0x80C1C9, kInstall, "A", "STA $1C", true));
}

// The side-screen routines, the text writer and the random step with their
// bodies (when asked), and the stand-ins.
inline void place_side(DiffHarness& h, bool with_bodies = true) {
  h.place(qel_listing::world_map_side_screens);
  place_writer(h, with_bodies);
  if (with_bodies) qel_test::add_routines(h, kSideRoutines);
  place_side_stubs(h);
}

inline std::vector<uint16_t> logged(const MachineOutcome& o) {
  std::vector<uint16_t> log;
  for (uint16_t i = 0; i < wram_word(o, kLogIndex); i += 2) log.push_back(wram_word(o, kLog + i));
  return log;
}

}  // namespace side_screens_fixture
