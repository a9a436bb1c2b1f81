// Shared pieces of the tests of the minigame controller's template set-ups,
// its playing state and the match-and-order and hidden-item shuffle games:
// the four listings with their bodies, stubs for everything they call in
// other families (spawns, palette release, sounds, the random generator, the
// closing routines, the other games), a call log the stubs append to, and a
// frame driver that runs the controller's frames one after another, each
// interpreted and as bodies from the same machine.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "game/minigame/minigame_match_order.bodies.h"
#include "game/minigame/minigame_playing.bodies.h"
#include "game/minigame/minigame_shuffle.bodies.h"
#include "game/minigame/minigame_template_setups.bodies.h"
#include "game/minigame/minigame_match_order.image.h"
#include "game/minigame/minigame_playing.image.h"
#include "game/minigame/minigame_shuffle.image.h"
#include "game/minigame/minigame_template_setups.image.h"
#include "game/wram.h"
#include "runtime/cpu_state.h"
#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/wram_machine.h"
#include "testsupport/test_env.h"

namespace minigame_play_test {

using qel_test::DiffHarness;
using qel_test::MachineOutcome;
using qel_test::RoutineRow;
using qel_test::RunOptions;

inline const RoutineRow kPlayRoutines[] = {
#include "game/minigame/minigame_match_order.routine_rows.inc"
#include "game/minigame/minigame_playing.routine_rows.inc"
#include "game/minigame/minigame_shuffle.routine_rows.inc"
#include "game/minigame/minigame_template_setups.routine_rows.inc"
};

// ---- addresses -------------------------------------------------------------------

constexpr uint32_t kPlaying = 0xB6CA6F, kGameTable = 0xB6CA77;
constexpr uint32_t kMatchOrder = 0xB6CA89, kMatchTable = 0xB6CA91;
constexpr uint32_t kThreeMatch = 0xB6CA9D, kFourOrder = 0xB6CADE, kWaitSet = 0xB6CB56, kPause = 0xB6CB6D;
constexpr uint32_t kWaitFirst = 0xB6CB77, kWaitAny = 0xB6CB90, kWon = 0xB6CB2F, kLost = 0xB6CB3E;
constexpr uint32_t kMatchStep = 0xB6CAC8, kOrderStep = 0xB6CB12;
constexpr uint32_t kShuffleGame = 0xB6CB9A, kShuffleTable = 0xB6CBA2, kDrawTable = 0xB6CCBA;
constexpr uint32_t kShuffle = 0xB6CBAA, kPick = 0xB6CC20, kResult = 0xB6CC53, kBlink = 0xB6CC8B;
constexpr uint32_t kWonClose = 0xB6CCC6, kLostClose = 0xB6CD85;
constexpr uint32_t kOtherGames[] = {0xB6CDCB, 0xB6CE9A, 0xB6D023, 0xB6D040, 0xB6D0F0};
constexpr uint32_t kSetup4 = 0xB6C960, kSetup5 = 0xB6C97B, kSetup6 = 0xB6C9A5, kSetup7 = 0xB6C9C1;
constexpr uint32_t kSetup8 = 0xB6C9E6, kPaletteRelease = 0xB6CA35, kPlayerSide = 0xB6CA49;

// Log tags: each stub appends its tag and then the words it names.
constexpr uint16_t kTagSpawnHigh = 0x5A01;    // $B5:802F: template, slot
constexpr uint16_t kTagSpawnLoaded = 0x5A02;  // $B5:8041: template, slot
constexpr uint16_t kTagSpawnNew = 0x5A03;     // $B5:804C: template, slot
constexpr uint16_t kTagSpawnFail = 0x5AFF;    // any spawn without a free slot: template
constexpr uint16_t kTagPalette = 0xF2D6;      // attribute word
constexpr uint16_t kTagSound = 0xFB09;        // effect
constexpr uint16_t kTagSoundAlt = 0xFAF6;     // effect
constexpr uint16_t kTagWonClose = 0xCCC6;     // DP $82
constexpr uint16_t kTagLostClose = 0xCD85;    // X
constexpr uint16_t kTagGame = 0x6A00;         // a game stub: its address's low word, Y, X

constexpr uint32_t kLogCount = 0x7F7FFE, kLogBase = 0x7F8000, kSpawnEnd = 0x7F7FF0;

// The word-table contents of the synthetic image (their order is the
// image's, chosen here as the set-ups use the numbers: game 0 match-and-
// order, game 1 shuffle; sub-state 0 the three-child match, 1 the four-child
// order, 2 and 3 what the won and lost steps write, 4 and 5 the first-child
// wait and what follows it).
inline const uint16_t kGameWords[9] = {0xCA89, 0xCB9A, 0xCDCB, 0xCE9A, 0xD023, 0xD040, 0xD0F0, 0xCDCB, 0xD0F0};
inline const uint16_t kMatchWords[6] = {0xCA9D, 0xCADE, 0xCB56, 0xCB6D, 0xCB77, 0xCB90};
inline const uint16_t kShuffleWords[4] = {0xCBAA, 0xCC20, 0xCC53, 0xCC8B};
// The draw table names the controller's four child links.
inline const uint16_t kDrawWords[4] = {0x1375, 0x13E9, 0x145D, 0x1491};

inline std::string hex4(uint32_t v) {
  static const char* d = "0123456789ABCDEF";
  std::string s = "$";
  for (int shift = 12; shift >= 0; shift -= 4) s += d[(v >> shift) & 15];
  return s;
}
inline std::string words(uint32_t at, const uint16_t* w, size_t n) {
  std::string s = "org $" + std::string(1, "0123456789ABCDEF"[(at >> 20) & 15]) +
                  std::string(1, "0123456789ABCDEF"[(at >> 16) & 15]) + ":" + hex4(at & 0xFFFF).substr(1) + "\n dw ";
  for (size_t i = 0; i < n; ++i) s += (i ? ", " : "") + hex4(w[i]);
  return s + "\n";
}


// The stubs of every callee outside these listings.
inline std::string stub_source() {
  // $B5:A100 appends A to the log (A, X, Y and P kept).
  std::string s = R"(
    org $B5:A100
    PHP; PHX; PHA
    LDA $7F:7FFE; TAX; PLA; PHA; STA $7F:8000,X
    INX; INX; TXA; STA $7F:7FFE
    PLA; PLX; PLP; RTL

    // Spawn routines: the first slot of the range whose type is 0 becomes
    // DP $86, type $6D, with the template address in its $15C9; data bank
    // $B5, X = 0, A = 0, carry clear. No free slot: DP $86 = 0, carry set.
    org $B5:802F
    PHA; LDA #$5A01; JMP $A020
    org $B5:8041
    PHA; LDA #$5A02; JMP $A040
    org $B5:804C
    PHA; LDA #$5A03; JMP $A040
    org $B5:A020
    JSL $B5:A100; PLA; LDX #$001E; LDA #$0034; JMP $A200
    org $B5:A040
    JSL $B5:A100; PLA; LDX #$0002; LDA #$001E; JMP $A200
    org $B5:A200
    STA $7F:7FF0
sp_next: LDA $0D45,X; BEQ sp_found
    INX; INX; TXA; CMP $7F:7FF0; BCC sp_next
    LDA #$5AFF; JSL $B5:A100; TYA; JSL $B5:A100
    STZ $86; LDA #$0000; SEC; RTL
sp_found: STX $86; LDA #$006D; STA $0D45,X; TYA; STA $15C9,X
    JSL $B5:A100; TXA; JSL $B5:A100
    PHK; PLB; LDX #$0000; LDA #$0000; CLC; RTL


    // Palette release: one reference of the slot in bits 9-11 of A.
    org $BD:F2D6
    PHA; LDA #$F2D6; JSL $B5:A100; PLA; JSL $B5:A100
    AND #$0E00; XBA; TAX; DEC $1AE3,X; BEQ pal_free; BPL pal_end
pal_free: STZ $1AD3,X
pal_end: RTL

    // The slot offset of the character under control.
    org $80:9B9C
    LDA $056F; CMP #$0001; BEQ pl_two; CMP #$0002; BEQ pl_two
    LDY #$0002; RTL
pl_two: ASL A; TAY; RTL

    // Sounds: logged, X and Y kept.
    org $BF:FB09
    PHA; LDA #$FB09; JSL $B5:A100; PLA; JSL $B5:A100; RTL
    org $BF:FAF6
    PHA; LDA #$FAF6; JSL $B5:A100; PLA; JSL $B5:A100; RTL

    // The pseudo-random word on DP $34/$36 (X and Y kept, the carry the old
    // bit 15 of DP $36, DP $4C and $4E the scratch words).
    org $BF:FA4D
    LDA $34; STA $4E; ASL A
    LDA $36; ROL A; STA $4C; PHP
    LDA $35; EOR $4C; STA $34
    LDA $4E; STA $36
    PLP; LDA $34; RTL

    // The spawns with a link of their own.
    org $B6:D23B
    JSL $B5:804C; LDX $82; BCS lk_end
    LDA $86; STA $1375,X; TAY; TXA; STA $1375,Y
lk_end: RTS
    org $B6:D22D
    JSL $B5:8041; LDX $82; LDA $86; STA $1375,X; TAY; TXA; RTS

    // The closing routines: logged; both leave the controller in state 1.
    org $B6:CCC6
    PHA; LDA #$CCC6; JSL $B5:A100; LDA $82; JSL $B5:A100; PLA
    LDX $82; LDA #$0001; STA $1029,X; RTS
    org $B6:CD85
    PHA; LDA #$CD85; JSL $B5:A100; TXA; JSL $B5:A100; PLA
    LDA #$0001; STA $1029,X; STZ $1375,X; STZ $13E9,X; STX $82; RTS

    // The blinking after a wrong pick, shortened to its count-down.
    org $B6:CC8B
    TYX; DEC $1105,X; BPL bl_end
    JSR $CD85
bl_end: RTL
  )";
  // The other games: their low address word, Y and X into the log.
  for (const uint32_t g : kOtherGames) {
    s += "org $B6:" + hex4(g & 0xFFFF).substr(1) + "\n PHA; LDA #" + hex4(g & 0xFFFF) +
         "; JSL $B5:A100; TYA; JSL $B5:A100; TXA; JSL $B5:A100; PLA; RTL\n";
  }
  s += words(kGameTable, kGameWords, 9);
  s += words(kMatchTable, kMatchWords, 6);
  s += words(kShuffleTable, kShuffleWords, 4);
  s += words(kDrawTable, kDrawWords, 4);
  return s;
}

inline void place_all(DiffHarness& h) {
  h.place(qel_listing::minigame_template_setups);
  h.place(qel_listing::minigame_playing);
  h.place(qel_listing::minigame_match_order);
  h.place(qel_listing::minigame_shuffle);
  h.place(stub_source());
  qel_test::add_routines(h, kPlayRoutines);
}

// ---- the machine carried from frame to frame ------------------------------------

using qel_test::get;
using qel_test::put;

// Work RAM as the frames leave it; bank $7F offsets are + $10000.
class Machine : public qel_test::WramMachine {
 public:
  // The stubs' call log.
  std::vector<uint16_t> log() const {
    std::vector<uint16_t> out;
    const uint16_t n = get(ram, kLogCount - 0x7E0000);
    for (uint16_t i = 0; i < n; i += 2) out.push_back(get(ram, kLogBase - 0x7E0000 + i));
    return out;
  }
  void clear_log() { put(ram, kLogCount - 0x7E0000, 0); }
};

// One run of `entry` from the machine, with Y (and X = A) as given and the
// data bank $B6 (the actor loop's bank does not matter to these routines);
// interpreted and as bodies, which must agree; the machine takes the body
// run's work RAM. Entered by JSL: every routine here that a frame enters
// ends with RTL.
inline MachineOutcome run_frame(DiffHarness& h, Machine& m, uint32_t entry, uint16_t y, uint16_t xa = 0,
                                uint8_t call_kind = kCallKindJsl) {
  const std::vector<uint8_t> start = m.ram;
  h.on_start([start, y, xa](CpuState& c) {
    std::memcpy(g_ram, start.data(), start.size());
    c.y = y;
    c.x = xa;
    c.a = xa;
  });
  const MachineOutcome o = qel_test::run_both(h, entry, {.call_kind = call_kind});
  m.ram = o.wram;
  return o;
}

// Sets up the start state of a run without running it (for deadline cuts).
inline void prepare(DiffHarness& h, const Machine& m, uint16_t y, uint16_t xa = 0) {
  const std::vector<uint8_t> start = m.ram;
  h.on_start([start, y, xa](CpuState& c) {
    std::memcpy(g_ram, start.data(), start.size());
    c.y = y;
    c.x = xa;
    c.a = xa;
  });
}

// Deadline cuts across the first `span` master cycles of a run, every
// `step`: each cut ends as the uncut run; returns every address the body
// yielded at.
inline std::vector<uint32_t> cut_everywhere(DiffHarness& h, uint32_t entry, uint64_t span, uint64_t step,
                                            uint8_t call_kind = kCallKindJsl) {
  std::vector<uint64_t> offsets;
  for (uint64_t o = 0; o <= span; o += step) offsets.push_back(o);
  std::vector<uint32_t> yields = qel_test::expect_same_when_cut(h, entry, offsets, {.call_kind = call_kind});
  std::vector<uint32_t> distinct;
  for (uint32_t y : yields) {
    if (y != 0 && std::find(distinct.begin(), distinct.end(), y) == distinct.end()) distinct.push_back(y);
  }
  return distinct;
}

// The word generator's step as written for it (the stub implements the same
// formula in guest code; this is the independent reference).
struct Random {
  uint16_t s0, s1;
  uint16_t next() {
    const uint16_t t = static_cast<uint16_t>((s1 << 1) | (s0 >> 15));
    const uint16_t m = static_cast<uint16_t>((s0 >> 8) | ((s1 & 0x00FF) << 8));
    s1 = s0;
    s0 = static_cast<uint16_t>(m ^ t);
    return s0;
  }
};

}  // namespace minigame_play_test
