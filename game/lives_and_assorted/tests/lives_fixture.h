// What the tests of the lives helpers, the lives-counter display and the
// house-picture fish share: their three listings with their bodies, a
// synthetic image with the display's state table and logging stubs at
// every callee of other families, a work-RAM machine carried from run to
// run, and runs of an entry interpreted and as bodies from one machine,
// whole and cut by frame deadlines.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "game/lives_and_assorted/lives_and_assorted_house_fish.bodies.h"
#include "game/lives_and_assorted/lives_and_assorted_lives.bodies.h"
#include "game/lives_and_assorted/lives_and_assorted_lives_display.bodies.h"
#include "game/lives_and_assorted/lives_and_assorted_house_fish.image.h"
#include "game/lives_and_assorted/lives_and_assorted_lives.image.h"
#include "game/lives_and_assorted/lives_and_assorted_lives_display.image.h"
#include "game/tests/callee_stubs.h"
#include "game/tests/fixture_names.h"
#include "game/tests/logged_inputs.h"
#include "game/tests/slot_call.h"
#include "game/wram.h"
#include "runtime/cpu_state.h"
#include "testsupport/axy_call.h"
#include "testsupport/declared_changes.h"
#include "testsupport/game_fixture.h"
#include "testsupport/row_machine.h"
#include "testsupport/test_env.h"

namespace lives_tests {

using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kRoutines[] = {
#include "game/lives_and_assorted/lives_and_assorted_house_fish.routine_rows.inc"
#include "game/lives_and_assorted/lives_and_assorted_lives.routine_rows.inc"
#include "game/lives_and_assorted/lives_and_assorted_lives_display.routine_rows.inc"
};

// Entries.
constexpr uint32_t kShow = 0xB6A804, kAddLife = 0xB6A84B, kRemoveLife = 0xB6A856, kLifeLost = 0xB6A868;
constexpr uint32_t kDisplay = 0xB6A880, kFish = 0xB6A929;

// Callees (log tags are their low words).
constexpr uint32_t kMakeRoom = 0xBF8148, kSpawn = 0xB5804C, kAnimStart = 0xBE80AF, kAnimAdvance = 0xBE80E1,
                   kSound = 0xBFFB27, kRelease = 0xBDF483, kMove = 0xBFF175, kWindowShared = 0xBDF445;
constexpr uint16_t kTemplate = 0xE62B;

// Display fields and words not named in the layout header.
constexpr uint16_t kGains = wram::Sprite_Var1375, kLoss = wram::Sprite_Var13E9, kAttached = wram::Sprite_Var14F9,
                   kTimer = wram::Sprite_Var145D, kRow = wram::Sprite_CurrentOamZ, kMoveNo = wram::Sprite_Var152D;
constexpr uint16_t kPaletteSlot1 = wram::Sprite_PaletteIds + 2;  // the id of the second sprite palette slot
constexpr uint16_t kLetterWord = wram::Level_CollectedLetters - 1;  // bit 15: the letters are on their way
constexpr uint16_t kAnimation = wram::Sprite_Animation;  // the start stub records A here

// Test cells: while kOutside is not 0 the window check finds the actor
// outside; while kNoGfx is not 0 the spawn takes a slot but no graphics
// block.
constexpr uint32_t kOutside = 0x7F7FF0, kNoGfx = 0x7F7FF2;

// The spawn stub makes the display as its template would: type $69,
// state 0, row $0760, column $1480, OAM attribute $3000 (palette 0).
constexpr uint16_t kTemplateAttr = 0x3000, kStartRow = 0x0760;

// A call as the stubs log it: the tag, then A, X and Y where the text
// hands them to the callee (X's word the slot at DP $82 for a callee that
// acts on the current actor), else 0.
using LoggedCall = qel_test::AxyCall;

// Each stub logs what the text hands its callee (A, the current slot at
// DP $82 in X's word, the template in Y; 0 for the rest) and spoils A, X, Y
// and the carry except what its work returns or the text says the callee
// keeps: the room-making step returns with the carry clear, the spawn
// answers in the carry and DP $86, and the animation step returns X = the
// slot. The sound start and the movement routine are said to keep nothing.
inline std::vector<qel_test::Stub> stubs() {
  using qel_test::Stub;
  const unsigned all = qel_test::kSpoilAll;
  return {
      // "no arguments, returns with carry clear"
      Stub{.at = kMakeRoom, .logs = qel_test::kLogsNone, .spoils = qel_test::kSpoilAXY | qel_test::kClearCarry},
      // Y = the template. The first free slot of 2-28 gets the display;
      // none: DP $86 = 0 and carry set. With kNoGfx the slot is taken
      // typeless, carry set.
      Stub{.at = kSpawn, .logs = qel_test::kLogsY,
           .work = " LDX #$0002\n"
                   "sp_next: LDA $0D45,X; BEQ sp_free; INX; INX; CPX #$001E; BNE sp_next\n"
                   " STZ $86; SEC; BRA done\n"
                   "sp_free: STX $86; LDA $7F:7FF2; BEQ sp_make; SEC; BRA done\n"
                   "sp_make: LDA #$0069; STA $0D45,X; STZ $1029,X; LDA #$0760; STA $0B8D,X\n"
                   " LDA #$1480; STA $0B19,X; LDA #$3000; STA $0C69,X; CLC",
           .spoils = qel_test::kSpoilAXY},
      // A = the animation number.
      Stub{.at = kAnimStart, .logs = qel_test::kLogsASlot, .work = " LDX $82; STA $10D1,X", .spoils = all},
      // "returns with X still that slot offset"
      Stub{.at = kAnimAdvance, .logs = qel_test::kLogsSlot, .work = " LDX $82", .spoils = qel_test::kSpoilAYCarry},
      // A = the effect number.
      // The sound start: "X and Y hold their values from entry; DP $F5-$F6
      // hold the effect number".
      Stub{.at = kSound, .logs = qel_test::kLogsA, .work = qel_test::kSoundStartWork,
           .spoils = qel_test::kSpoilA | qel_test::kSetCarry},
      Stub{.at = kRelease, .logs = qel_test::kLogsSlot, .work = " LDX $82; STZ $0D45,X", .spoils = all},
      // A = the movement routine number.
      Stub{.at = kMove, .logs = qel_test::kLogsASlot, .work = " LDX $82; INC $0B19,X", .spoils = all},
      Stub{.at = kWindowShared, .logs = qel_test::kLogsSlot,
           .work = " LDA $7F:7FF0; BEQ done; LDX $82; STZ $0D45,X", .spoils = all},
  };
}

// The display's state table, in front of its restart.
inline std::string table_source() { return qel_test::words_source(0xB6A88A, {0xA895, 0xA8B6, 0xA901}); }

using qel_test::get;
using qel_test::put;

struct Machine : qel_test::RowMachine<LoggedCall> {};

// Entry registers: A, X and Y where a case gives them, DP $82 =
// `current`, the data bank where a case gives it (the four helpers are
// entered with $7E, below). What a case leaves empty stays as the harness
// boots it, which the varied second run varies.
struct Entry {
  std::optional<uint16_t> a, x, y;
  uint16_t current = 0;
  std::optional<uint8_t> db;
  uint8_t call_kind = kCallKindJsl;
  std::optional<bool> carry, overflow;
};

// "16-bit A and index registers, data bank $7E, direct page 0": the entry
// of the four lives helpers, with the data bank they are given.
inline Entry given(uint32_t entry, Entry e) {
  if (!e.db && entry >= kShow && entry <= kLifeLost) e.db = 0x7E;
  return e;
}

inline void prepare(DiffHarness& h, const Machine& m, const Entry& e) { qel_test::start_slot_call(h, m, e.current, e); }

// One long call of `entry`, interpreted and as bodies, which must agree;
// the machine takes the body run's work RAM (the log cleared first).
inline MachineOutcome run_entry(DiffHarness& h, Machine& m, uint32_t entry, const Entry& e = {}) {
  return qel_test::slot_call(h, m, entry, e.current, given(entry, e));
}

// Deadline cuts: every 8 master clocks over the first 160 and about 24
// points over the rest; each ends as the uncut run. Returns the distinct
// addresses the body first yielded at.
inline std::vector<uint32_t> cut_entry(DiffHarness& h, Machine& m, uint32_t entry, const Entry& e = {}) {
  return qel_test::slot_call_cuts(h, m, entry, e.current, given(entry, e), {.cuts = 24, .dense = 20, .dense_step = 8});
}
using qel_test::has;

class LivesTest : public ::testing::Test {
 protected:
  DiffHarness h;
  Machine m;
  void SetUp() override {
    qel_test::reset_runtime();
    h.place(qel_listing::lives_and_assorted_lives);
    h.place(qel_listing::lives_and_assorted_lives_display);
    h.place(qel_listing::lives_and_assorted_house_fish);
    qel_test::place_stubs(h, stubs());
    h.place(table_source());
    qel_test::add_routines(h, kRoutines);
  }
  uint16_t f(uint16_t base, uint16_t slot) const { return m.field(base, slot); }
  void set(uint16_t base, uint16_t slot, uint16_t v) { m.set_field(base, slot, v); }
  uint16_t w(uint32_t a) const { return m(a); }
  // Every slot of 2-28 but the listed ones holds some actor.
  void fill_slots_except(std::initializer_list<uint16_t> free) {
    for (uint16_t s = 2; s <= 28; s += 2) {
      if (std::find(free.begin(), free.end(), s) == free.end()) set(wram::Sprite_Type, s, 0x0040);
    }
  }
};

}  // namespace lives_tests
