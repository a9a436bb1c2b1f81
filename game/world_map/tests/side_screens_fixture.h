// Shared helpers of the side-screen tests: the listings' bytes and bodies,
// WRAM and VRAM accessors, and an independent model of the random step.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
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
#include "testsupport/axy_call.h"
#include "testsupport/game_fixture.h"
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

using qel_test::wram_byte;
using qel_test::wram_word;

// ---- The side-screen loaders' stand-ins ----

// The generator stand-in's queue: next offset at $7F:C3FE, words from $7F:C400.
constexpr uint32_t kQueueIndex = 0x7FC3FE;
constexpr uint32_t kQueue = 0x7FC400;
// The other player's copy of the word $05EB, swapped in by the progress-block
// stand-in.
constexpr uint32_t kOtherPlayer05EB = 0x7FC3F0;

// Log ids of the stand-ins (their addresses' low words).
enum : uint16_t {
  kBlank = 0xC955, kSong = 0x9049, kRamReset = 0x8261, kDrawOrder = 0xA1F4, kVramClear = 0xC1E4,
  kVramUpload = 0x99AD, kCgramUpload = 0x99F1, kRandomFar = 0xFA29, kLoadBlock = 0x9470, kSwapPlayer = 0x9283,
  kOamDma = 0xCC94, kInstall = 0xC1C9,
};

// Each stand-in logs its id, then the registers the text names as its
// arguments, runs its work and leaves A, X, Y and the carry spoiled (the
// callees keep none of them) unless it answers in one.
inline void place_side_stubs(DiffHarness& h) {
  using qel_test::Stub;
  const unsigned all = qel_test::kSpoilAll;
  qel_test::place_stubs(
      h, {
             Stub{.at = 0x80C955, .near = true, .spoils = all},
             Stub{.at = 0xB99049, .logs = {qel_test::kLogA}, .spoils = all},
             Stub{.at = 0xB88261, .spoils = all},
             Stub{.at = 0x80A1F4, .near = true, .spoils = all},
             Stub{.at = 0x80C1E4, .near = true, .logs = {qel_test::kLogA}, .spoils = all},
             Stub{.at = 0xB999AD, .logs = qel_test::kLogAXY, .spoils = all},
             Stub{.at = 0xB999F1, .logs = qel_test::kLogAXY, .spoils = all},
             // The far generator step: returns the next queued word in A. Its
             // text says only that it "returns with the new DP $38 in the low
             // byte of A": X, Y and the carry come back spoiled.
             Stub{.at = 0xBFFA29,
                  .work = qel_test::wide_work(
                      " LDA $7F:C3FE; TAX; LDA $7F:C400,X; INX; INX; PHA; TXA; STA $7F:C3FE; PLA"),
                  .spoils = qel_test::kSpoilX | qel_test::kSpoilY | qel_test::kSetCarry},
             Stub{.at = 0xB89470, .logs = {qel_test::kLogA}, .spoils = all},
             // The progress-block swap: the other player's $05EB becomes live, DP $44 flips.
             Stub{.at = 0xB89283,
                  .work = qel_test::wide_work(
                      " LDA $05EB; PHA; LDA $7F:C3F0; STA $05EB; PLA; STA $7F:C3F0; LDA $44; EOR #$0001; STA $44"),
                  .spoils = all},
             Stub{.at = 0x80CC94, .near = true, .spoils = all},
             // The NMI-routine install: notes A, stores it as the NMI vector, and
             // returns to the loader's caller (the loader jumped here).
             Stub{.at = 0x80C1C9, .near = true, .logs = {qel_test::kLogA}, .work = qel_test::wide_work(" STA $1C"),
                  .spoils = all},
         });
}

// The side-screen routines, the text writer and the random step with their
// bodies (when asked), and the stand-ins.
inline void place_side(DiffHarness& h, bool with_bodies = true) {
  h.place(qel_listing::world_map_side_screens);
  place_writer(h, with_bodies);
  if (with_bodies) qel_test::add_routines(h, kSideRoutines);
  place_side_stubs(h);
}

// The stand-ins' log: each call's id, then the registers it logged.
inline std::vector<uint16_t> logged(const MachineOutcome& o) { return qel_test::read_log_words(o.wram); }

}  // namespace side_screens_fixture
