// What the minigame controller tests share: the listings with their
// bodies, a synthetic image with the controller's ROM tables and stubs for
// the routines the controller calls (the spawn-and-link routines, the item
// spawn, the item dressing and the palette swap), and a log of the calls the
// stubs saw.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "game/minigame/minigame_controller.bodies.h"
#include "game/minigame/minigame_fixed_setups.bodies.h"
#include "game/minigame/minigame_item_list.bodies.h"
#include "game/minigame/minigame_row_setup.bodies.h"
#include "game/minigame/minigame_controller.image.h"
#include "game/minigame/minigame_fixed_setups.image.h"
#include "game/minigame/minigame_item_list.image.h"
#include "game/minigame/minigame_row_setup.image.h"
#include "game/wram.h"
#include "runtime/body_kit.h"
#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"

namespace minigame_test {

using qel_test::DiffHarness;
using qel_test::MachineOutcome;
using qel_test::word;

inline const qel_test::RoutineRow kMinigameRoutines[] = {
#include "game/minigame/minigame_controller.routine_rows.inc"
#include "game/minigame/minigame_fixed_setups.routine_rows.inc"
#include "game/minigame/minigame_item_list.routine_rows.inc"
#include "game/minigame/minigame_row_setup.routine_rows.inc"
};

// Entries.
constexpr uint32_t kBody = 0xB6C6E8, kTokenWatch = 0xB6C70C;
constexpr uint32_t kOneChild = 0xB6C73F, kThreeChildren = 0xB6C75E, kFourChildren = 0xB6C780,
                   kFourAndItem = 0xB6C7A8;
constexpr uint32_t kRow = 0xB6C7E8, kRowChild = 0xB6C84B;
constexpr uint32_t kItemList = 0xB6C8AC, kItemSpawn = 0xB6C90B;

// The callees the stubs stand for, and the marks they log.
constexpr uint16_t kLinkFirst = 0xD23B, kLinkSecond = 0xD24E, kLinkThird = 0xD261, kLinkFourth = 0xD274,
                   kLinkFifth = 0xD287;
constexpr uint16_t kDress = 0xD466, kPaletteSwap = 0xD1FA, kSpawnItem = 0x804C;

// The controller's fields.
// The five child links, the game number and its sub-state.
constexpr uint16_t kLink1 = wram::Sprite_Var1375, kLink2 = wram::Sprite_Var13E9, kLink3 = wram::Sprite_Var145D,
                   kLink4 = wram::Sprite_Var1491, kLink5 = wram::Sprite_Var14C5;
constexpr uint16_t kGame = wram::Minigame_Phase, kSubState = wram::Minigame_Step;

constexpr uint16_t kController = 0x10;  // the controller's slot offset in these tests

// The stubs' log: a count of bytes at $1F00, the words from $1F02.
constexpr uint16_t kLogCount = 0x1F00, kLog = 0x1F02;

inline uint16_t field(const MachineOutcome& o, uint16_t base, uint16_t slot) {
  return word(o, static_cast<uint16_t>(base + slot));
}
inline void set_field(uint16_t base, uint16_t slot, uint16_t value) {
  qel_test::set_wram16(0x7E0000u + base + slot, value);
}
inline void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }

inline std::vector<uint16_t> logged(const MachineOutcome& o) {
  std::vector<uint16_t> out;
  for (uint16_t i = 0; i < word(o, kLogCount); i += 2) out.push_back(word(o, static_cast<uint16_t>(kLog + i)));
  return out;
}

// The stubs, as the callers see these routines:
// - the spawn-and-link routines log (template, link field), take the first
//   slot offset from 2 to 28 whose Sprite_Type is 0 (Sprite_Type := the
//   template, so tests see which template a child came from), store it in
//   DP $86 and in the caller's link field, the caller's slot in the new
//   actor's $1375, and return X = DP $82, Y = the new slot, A = the caller,
//   carry clear; with no free slot: X = DP $82, carry set, nothing written;
// - the item spawn (JSL $B5:804C) logs ($804C, template), takes a slot the
//   same way, clears its $11D5, and returns X = 0, A = 0, data bank $B5,
//   carry clear; with none free DP $86 := 0 and carry set;
// - the item dressing logs ($D466, A, X) and does what the original's does:
//   pose, vertical place and palette from the frame table at $B6:F0C8
//   (records of three words), the palette swap when the record's palette
//   is not 0 and not the item's $145D;
// - the palette swap logs ($D1FA, A, X).
inline std::string stub_source() {
  return R"(
    org $C0:0200                 // the logger: the word in A, flags and registers kept
log: PHP; PHX; PHA
     LDA $7E:1F00; TAX
     PLA; STA $7E:1F02,X; PHA
     TXA; INC A; INC A; STA $7E:1F00
     PLA; PLX; PLP; RTL

    org $B6:D23B
     LDA #$1375; JMP link
    org $B6:D24E
     LDA #$13E9; JMP link
    org $B6:D261
     LDA #$145D; JMP link
    org $B6:D274
     LDA #$1491; JMP link
    org $B6:D287
     LDA #$14C5; JMP link

    org $B6:FD00
link:  STA $1EFE
       TYA; JSL log; LDA $1EFE; JSL log
       LDX #$0002
find:  LDA $0D45,X; BEQ found
       INX; INX; CPX #$001E; BCC find
       LDX $82; SEC; RTS
found: TYA; STA $0D45,X; STX $86
       LDA $82; STA $1375,X
       LDA $1EFE; CLC; ADC $82; TAX
       LDA $86; STA $0000,X
       LDX $82; LDY $86; LDA $82; CLC; RTS

    org $B6:D466
       PHA; LDA #$D466; JSL log; PLA; JSL log; PHA; TXA; JSL log; PLA
       PHK; PLB
       CMP #$0080; BCS big
       ASL A; CLC; ADC $14C5,X; ASL A; TAY
       LDA $F0C8,Y; STA $0D11,X; BRA place
big:   CLC; ADC #$18E0; STA $0D11,X; LDY #$0006
place: PHY; LDY $82; LDA $0BC1,Y; PLY; CLC; ADC $F0CC,Y; STA $0BC1,X
       LDA $F0CA,Y; BEQ kept; CMP $145D,X; BEQ kept
       STA $145D,X; JMP $D1FA
kept:  RTS

    org $B6:D1FA
       PHA; LDA #$D1FA; JSL log; PLA; JSL log; PHA; TXA; JSL log; PLA
       RTS

    org $B5:804C
       PHA; LDA #$804C; JSL log; TYA; JSL log; PLA
       LDX #$0002
ifind: LDA $0D45,X; BEQ ifound
       INX; INX; CPX #$001E; BCC ifind
       STZ $86; LDA #$0000; SEC; RTL
ifound: TYA; STA $0D45,X; STX $86; STZ $11D5,X
       PHK; PLB; LDX #$0000; LDA #$0000; CLC; RTL
  )";
}

// Item frame records (pose, palette id, vertical offset) at $B6:F0C8: record
// r is {$0100 + r, palette, $0010 * r}, with palette 0 (keep) for the even
// records and $8600 + r for the odd ones.
struct FrameRecord {
  uint16_t pose, palette, offset;
};
inline FrameRecord frame_record(uint16_t r) {
  return {static_cast<uint16_t>(0x0100 + r), static_cast<uint16_t>(r % 2 ? 0x8600 + r : 0),
          static_cast<uint16_t>(0x0010 * r)};
}
constexpr uint16_t kFrameRecords = 12;

inline std::string frame_table_source() {
  std::ostringstream s;
  s << "org $B6:F0C8\n";
  for (uint16_t r = 0; r < kFrameRecords; ++r) {
    const FrameRecord f = frame_record(r);
    s << "dw $" << std::hex << f.pose << ", $" << f.palette << ", $" << f.offset << "\n";
  }
  return s.str();
}

// The controller's state table at $B6:C6F2 with `handler` as the word of
// `state` and a word that names no handler everywhere else.
inline std::string state_table_source(uint16_t state, uint32_t handler) {
  std::ostringstream s;
  s << std::hex << "org $B6:C6F2\n";
  for (uint16_t i = 0; i < 13; ++i) s << "dw $" << (i == state ? (handler & 0xFFFF) : 0xFE40) << "\n";
  return s.str();
}

class MinigameSetupTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    h.place(qel_listing::minigame_controller);
    h.place(qel_listing::minigame_fixed_setups);
    h.place(qel_listing::minigame_row_setup);
    h.place(qel_listing::minigame_item_list);
    h.place(stub_source());
    h.place(frame_table_source());
    qel_test::add_routines(h, kMinigameRoutines);
  }
};

// Every offset from the entry up to `span` master cycles in steps of `step`.
inline std::vector<uint64_t> cuts(uint64_t span, uint64_t step = 6) {
  std::vector<uint64_t> out;
  for (uint64_t at = 0; at < span; at += step) out.push_back(at);
  return out;
}

// Deadlines all through the routine's whole run (about 100 of them): each
// cut run ends as the whole interpreted run. Returns the distinct addresses
// at which the cut runs first yielded.
inline std::vector<uint32_t> cut_all_through(DiffHarness& h, uint32_t entry, uint8_t call_kind) {
  const MachineOutcome whole = h.run(entry, {.way = qel_test::RunWay::Interpreted, .call_kind = call_kind});
  const uint64_t span = whole.master_clock - h.entry_clock(entry, call_kind);
  const std::vector<uint32_t> yields =
      qel_test::expect_same_when_cut(h, entry, cuts(span + 16, span / 100 + 1), {.call_kind = call_kind});
  std::vector<uint32_t> distinct;
  for (const uint32_t y : yields) {
    if (std::find(distinct.begin(), distinct.end(), y) == distinct.end()) distinct.push_back(y);
  }
  return distinct;
}
inline bool has(const std::vector<uint32_t>& v, uint32_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

}  // namespace minigame_test
