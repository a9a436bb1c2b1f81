// Fixture of the progress tests: the progress records, the two-player block
// swap, the save-RAM signature and the life-lost chain with their bodies, the
// map-progress rebuild and banana digits of the level loading code with
// theirs, and logging stand-ins for the routines of other families that they
// call, on the game-fixture kit (testsupport/game_fixture.h).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "game/level_flow/level_flow_life_lost.bodies.h"
#include "game/level_flow/level_flow_progress_flags.bodies.h"
#include "game/level_flow/level_flow_progress_swap.bodies.h"
#include "game/level_flow/level_flow_save_signature.bodies.h"
#include "game/level_load/level_load_gameplay_helpers.bodies.h"
#include "game/level_load/level_load_progress.bodies.h"
#include "game/level_flow/level_flow_life_lost.image.h"
#include "game/level_flow/level_flow_progress_flags.image.h"
#include "game/level_flow/level_flow_progress_swap.image.h"
#include "game/level_flow/level_flow_save_signature.image.h"
#include "game/level_load/level_load_gameplay_helpers.image.h"
#include "game/level_load/level_load_progress.image.h"
#include "game/tests/callee_stubs.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "runtime/rtl.h"
#include "testsupport/body_checks.h"
#include "testsupport/declared_changes.h"
#include "testsupport/axy_call.h"
#include "testsupport/diff_harness.h"
#include "testsupport/game_fixture.h"
#include "testsupport/test_env.h"

namespace progress_fixture {

using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kProgressRoutines[] = {
#include "game/level_flow/level_flow_progress_flags.routine_rows.inc"
};
inline const qel_test::RoutineRow kSwapRoutines[] = {
#include "game/level_flow/level_flow_progress_swap.routine_rows.inc"
};
inline const qel_test::RoutineRow kSignatureRoutines[] = {
#include "game/level_flow/level_flow_save_signature.routine_rows.inc"
};
inline const qel_test::RoutineRow kLifeLostRoutines[] = {
#include "game/level_flow/level_flow_life_lost.routine_rows.inc"
};
inline const qel_test::RoutineRow kRebuildRoutines[] = {
#include "game/level_load/level_load_progress.routine_rows.inc"
};
inline const qel_test::RoutineRow kHelperRoutines[] = {
#include "game/level_load/level_load_gameplay_helpers.routine_rows.inc"
};

// Records and tables (absolute WRAM offsets; bank $7E is offset 0).
constexpr uint32_t kFlags = wram::Level_ProgressFlags;          // $0583 + i
constexpr uint32_t kRestart = wram::Level_RestartLevels - 0x7E0000u;  // $F9FC + i
constexpr uint32_t kClearChar = wram::Level_ProgressMarks - 0x7E0000u;  // $FAFC + i
constexpr uint32_t kNewLinks = wram::Level_ProgressLinks - 0x7E0000u;   // $FBFC + k / $FC00 + k
constexpr uint32_t kLinks = wram::Map_OpenPaths - 0x7E0000u;            // $FC00 + 4i
constexpr uint32_t kIndexTable = 0xBCBABA, kLinkTable = 0xBCBA67, kRebuildTable = 0xB89853;
constexpr uint32_t kBuffer0 = 0x7F2331, kBuffer1 = 0x7F2555;
constexpr uint32_t kBlockSize = 548;

// The routines of other families, by address.
constexpr uint32_t kControlledFar = 0x809B9C, kMapReset = 0xB899E4, kGameOverLoader = 0x80DE7B,
                   kMapLoader = 0x80E165, kMapEntry = 0x80E1F8;

inline void set8(uint32_t offset, uint8_t v) { qel_test::set_wram8(0x7E0000u + offset, v); }
inline void set16(uint32_t offset, uint16_t v) { qel_test::set_wram16(0x7E0000u + offset, v); }

// The stand-ins log their tag: none of these callees takes anything in a
// register.
using LoggedCall = qel_test::AxyCall;

// The slot offset of the character under control (2 x player for 1 or 2,
// else 2) in Y and Game_CurrentPlayer (doubled when 1 or 2) in A, the flags
// as its compare leaves them; "X, D and the data bank unchanged".
inline qel_test::Stub controlled_stub() { return {.at = kControlledFar, .work = qel_test::kActivePlayerSlotWork}; }
// A map-progress reset that, as the real one, puts every restart level back
// to its own index and empties the clearing characters and links.
inline qel_test::Stub map_reset_stub() {
  return {.at = kMapReset,
          .work = " SEP #$20; LDX #$0000\nmr: TXA; STA $7E:F9FC,X; LDA #$00; STA $7E:FAFC,X; INX; CPX #$0100; BNE mr\n"
                  " LDX #$0000\nml: STA $7E:FBFC,X; INX; CPX #$0404; BNE ml\n REP #$20",
          .spoils = qel_test::kSpoilAll};
}
// A screen loader that only logs.
inline qel_test::Stub loader_stub(uint32_t address) {
  return {.at = address, .spoils = qel_test::kSpoilAll};
}

inline std::vector<LoggedCall> logged(const MachineOutcome& o) { return qel_test::read_rows<LoggedCall>(o.wram); }
inline std::vector<uint16_t> call_ids(const MachineOutcome& o) { return qel_test::read_tags(o.wram); }

// A synthetic progress-index table: level n has index n, except the levels
// of `shared` (level, index).
inline void place_index_table(DiffHarness& h, const std::vector<std::pair<uint8_t, uint8_t>>& shared = {}) {
  for (uint32_t n = 0; n < 256; ++n) h.rom().put8(kIndexTable + n, static_cast<uint8_t>(n));
  for (const auto& [level, index] : shared) h.rom().put8(kIndexTable + level, index);
}

// Deadline offsets over a run: the first runs and a spread over the whole.
inline std::vector<uint64_t> spread(uint64_t span, int parts = 12) {
  std::vector<uint64_t> offsets = {0, 8, 40};
  for (int f = 1; f < parts; ++f) offsets.push_back(span * static_cast<uint64_t>(f) / static_cast<uint64_t>(parts));
  return offsets;
}

// `entry` by a long call, interpreted and as bodies; with `cuts`, frame
// deadlines spread over the run end as the whole run and some yield.
inline MachineOutcome run_long_call(DiffHarness& h, uint32_t entry, bool cuts) {
  qel_test::RunOptions jsl;
  jsl.call_kind = kCallKindJsl;
  const MachineOutcome o = qel_test::run_both(h, entry, jsl);
  if (cuts) {
    const uint64_t span = o.master_clock - h.entry_clock(entry, kCallKindJsl);
    const std::vector<uint32_t> yields = qel_test::expect_same_when_cut(h, entry, spread(span), jsl);
    EXPECT_GT(std::count_if(yields.begin(), yields.end(), [](uint32_t at) { return at != 0; }), 0);
  }
  return o;
}

}  // namespace progress_fixture
