// Fixture of the progress tests: the progress records, the two-player block
// swap, the save-RAM signature and the life-lost chain with their bodies, the
// map-progress rebuild and banana digits of the level loading code with
// theirs, and logging stand-ins for the routines of other families that they
// call. A stand-in logs {id, A, X, Y} (id = low word of its address) in bank
// $7F from $7F:F000, out of the way of the player buffers at $7F:2331.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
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
#include "game/wram.h"
#include "runtime/rtl.h"
#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"

namespace progress_fixture {

using qel_test::DiffHarness;
using qel_test::MachineOutcome;
using qel_test::word;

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

inline std::string hex4(uint32_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(v & 0xFFFF));
  return buf;
}
inline std::string hex2(uint32_t v) { return hex4(v).substr(2); }
inline std::string org(uint32_t a) { return "org $" + hex2(a >> 16) + ":" + hex4(a) + "\n"; }
inline void set8(uint32_t offset, uint8_t v) { qel_test::set_wram8(0x7E0000u + offset, v); }
inline void set16(uint32_t offset, uint16_t v) { qel_test::set_wram16(0x7E0000u + offset, v); }

inline std::string log_call(uint16_t id) {
  return "PHP; PHA; PHX; PHY; LDA $7F:F000; TAX; LDA #$" + hex4(id) +
         "; STA $7F:F002,X; LDA $05,S; STA $7F:F004,X; LDA $03,S; STA $7F:F006,X; LDA $01,S; STA $7F:F008,X; "
         "TXA; CLC; ADC #$0008; STA $7F:F000; PLY; PLX; PLA; PLP\n";
}

// A stand-in: the log entry, then `effect` (which ends in the return).
inline std::string stub(uint32_t address, const std::string& effect) {
  return org(address) + log_call(static_cast<uint16_t>(address)) + effect + "\n";
}

// The slot offset of the character under control (2 x player for 1 or 2,
// else 2), and a map-progress reset that, as the real one, puts every restart
// level back to its own index and empties the clearing characters and links.
inline std::string controlled_stub() {
  return stub(kControlledFar,
              "LDA $056F; CMP #$0001; BEQ dbl; CMP #$0002; BEQ dbl; LDY #$0002; RTL\ndbl: ASL A; TAY; RTL");
}
inline std::string map_reset_stub() {
  return stub(kMapReset,
              "SEP #$20; LDX #$0000\nmr: TXA; STA $7E:F9FC,X; LDA #$00; STA $7E:FAFC,X; INX; CPX #$0100; BNE mr\n"
              "LDX #$0000\nml: STA $7E:FBFC,X; INX; CPX #$0404; BNE ml\nREP #$20; RTL");
}

struct LoggedCall {
  uint16_t id, a, x, y;
  bool operator==(const LoggedCall&) const = default;
};
inline std::vector<LoggedCall> logged(const MachineOutcome& o) {
  std::vector<LoggedCall> v;
  const uint16_t count = word(o, 0x1F000);
  for (uint16_t i = 0; i < count && i < 0x400; i += 8) {
    const uint32_t e = 0x1F002u + i;
    v.push_back({word(o, e), word(o, e + 2), word(o, e + 4), word(o, e + 6)});
  }
  return v;
}
inline std::vector<uint16_t> call_ids(const MachineOutcome& o) {
  std::vector<uint16_t> v;
  for (const LoggedCall& c : logged(o)) v.push_back(c.id);
  return v;
}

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

}  // namespace progress_fixture
