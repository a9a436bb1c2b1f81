// What the minigame controller tests share: the listings with their
// bodies, a synthetic image with the controller's ROM tables and the kit's
// stubs for the routines the controller calls (the spawn-and-link routines,
// the item spawn, the item dressing and the palette swap), which log each
// call.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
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
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "runtime/body_kit.h"
#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/game_fixture.h"
#include "testsupport/axy_call.h"
#include "testsupport/test_env.h"

namespace minigame_test {

using namespace qel_test::fixture_names;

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

inline uint16_t field(const MachineOutcome& o, uint16_t base, uint16_t slot) {
  return word(o, static_cast<uint16_t>(base + slot));
}
inline void set_field(uint16_t base, uint16_t slot, uint16_t value) {
  qel_test::set_wram16(0x7E0000u + base + slot, value);
}
inline void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }

// An entry a careless reading would not expect: the carry and overflow set,
// A and X not the controller (only Y and DP $82 name it), another data bank.
inline void careless_entry(CpuState& c) {
  c.x = c.a = 0x5A5A;
  c.flag_c = c.flag_v = 1;
  c.db = 0x7E;
}

// The stubs' log as one stream: each call's tag, then the words it logged.
inline std::vector<uint16_t> logged(const MachineOutcome& o) { return qel_test::read_log_words(o.wram); }

// A spawn-and-link routine (JSR) into the caller's `link` field: logs (its
// address, Y = the template), takes the first slot offset from 2 to 28 whose
// Sprite_Type is 0 (Sprite_Type := the template, so tests see which template
// a child came from), stores it in DP $86 and in the caller's link field,
// the caller's slot in the new actor's $1375, and returns X = A = DP $82,
// Y = the new slot, carry clear; with no free slot: X = DP $82, carry set,
// nothing written, A and Y spoiled (the text gives only "X = the parent and
// nothing written").
inline qel_test::Stub link_stub(uint16_t routine, uint16_t link) {
  return {.at = 0xB60000u | routine,
          .near = true,
          .logs = {qel_test::kLogY},
          .work = " LDX #$0002\nfind: LDA $0D45,X; BEQ found; INX; INX; CPX #$001E; BCC find\n"
                  " LDX $82; LDA #$" + qel_test::hex_word(qel_test::kSpoiledA) + "; LDY #$" +
                  qel_test::hex_word(qel_test::kSpoiledY) + "; SEC; BRA done\n"
                  "found: TYA; STA $0D45,X; STX $86; LDA $82; STA $1375,X\n"
                  " LDY $86; LDX $82; TYA; STA $" + qel_test::hex_word(link) + ",X; TXA; CLC"};
}

// The stubs, as the callers see these routines:
// - the five spawn-and-link routines (link_stub);
// - the item spawn (JSL $B5:804C) logs ($804C, Y = the template), takes a
//   slot the same way, clears its $11D5, and returns A = 0, data bank $B5,
//   carry clear; with none free DP $86 := 0, A = 0 and carry set; X and Y
//   spoiled (the text gives X nowhere: "A is not an input", "returns the
//   carry clear");
// - the item dressing (JSR $D466, in place) logs ($D466, A, X) and does what
//   the real one does: pose, vertical place and palette from the frame table
//   at $B6:F0C8 (records of three words), data bank $B6, and the palette
//   swap when the record's palette is not 0 and not the item's $145D (its
//   tail); A, Y and the carry spoiled, X kept (the real one keeps it);
// - the palette swap (JSR $D1FA) logs ($D1FA, A, X) and returns X = Y = the
//   actor, DP $8C = the id, A and the carry spoiled.
inline std::vector<qel_test::Stub> stubs() {
  using qel_test::Stub;
  return {
      link_stub(kLinkFirst, kLink1),
      link_stub(kLinkSecond, kLink2),
      link_stub(kLinkThird, kLink3),
      link_stub(kLinkFourth, kLink4),
      link_stub(kLinkFifth, kLink5),
      Stub{.at = 0xB5804C,
           .logs = {qel_test::kLogY},
           .work = " LDX #$0002\nfind: LDA $0D45,X; BEQ found; INX; INX; CPX #$001E; BCC find\n"
                   " STZ $86; LDA #$0000; SEC; BRA done\n"
                   "found: TYA; STA $0D45,X; STX $86; STZ $11D5,X\n"
                   " PEA $B5B5; PLB; PLB; LDA #$0000; CLC",
           .spoils = qel_test::kSpoilX | qel_test::kSpoilY},
      Stub{.at = 0xB6D466,
           .near = true,
           .logs = {qel_test::kLogA, qel_test::kLogX},
           .work = " PHK; PLB\n"
                   " CMP #$0080; BCS big\n"
                   " ASL A; CLC; ADC $14C5,X; ASL A; TAY\n"
                   " LDA $F0C8,Y; STA $0D11,X; BRA place\n"
                   "big: CLC; ADC #$18E0; STA $0D11,X; LDY #$0006\n"
                   "place: PHY; LDY $82; LDA $0BC1,Y; PLY; CLC; ADC $F0CC,Y; STA $0BC1,X\n"
                   " LDA $F0CA,Y; BEQ done; CMP $145D,X; BEQ done\n"
                   " STA $145D,X; JMP $D1FA",
           .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry,
           .in_place = true},
      // The palette swap "Keeps X in Y and A in DP $8C" and "Returns (RTS)
      // with X and Y = the actor's slot offset and A = the new attribute
      // word" (the stub gives the actor its palette number back: the word
      // is the one it had).
      Stub{.at = 0xB6D1FA,
           .near = true,
           .logs = {qel_test::kLogA, qel_test::kLogX},
           .work = " STA $8C; TXY; LDA $0C69,X",
           .spoils = qel_test::kSetCarry},
  };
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
  std::vector<uint16_t> w;
  for (uint16_t r = 0; r < kFrameRecords; ++r) {
    const FrameRecord f = frame_record(r);
    w.insert(w.end(), {f.pose, f.palette, f.offset});
  }
  return qel_test::words_source(0xB6F0C8, w);
}

// The controller's state table at $B6:C6F2 with `handler` as the word of
// `state` and a word that names no handler everywhere else.
inline std::string state_table_source(uint16_t state, uint32_t handler) {
  std::vector<uint16_t> w(13, 0xFE40);
  w[state] = static_cast<uint16_t>(handler);
  return qel_test::words_source(0xB6C6F2, w);
}

class MinigameSetupTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::place_listings(h, {&qel_listing::minigame_controller, &qel_listing::minigame_fixed_setups,
                                 &qel_listing::minigame_row_setup, &qel_listing::minigame_item_list},
                             kMinigameRoutines);
    qel_test::place_stubs(h, stubs());
    h.place(frame_table_source());
  }
};

// Deadlines all through the routine's whole run (100 of them, and `dense`
// more over its start): each cut run ends as the whole run. Returns the
// distinct addresses at which the cut runs first yielded.
inline std::vector<uint32_t> cut_all_through(DiffHarness& h, uint32_t entry, uint8_t call_kind, uint64_t dense = 0) {
  return qel_test::cut_all_through(h, entry, {.cuts = 100, .dense = dense, .dense_step = 6}, {.call_kind = call_kind});
}
using qel_test::has;

}  // namespace minigame_test
