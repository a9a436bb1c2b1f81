// What the tests of the collected-item screen helpers, the tokens, the
// revealed item, the banana digits, the giant banana, the state triggers and
// the parrot buddy share: their listings with the bodies, a synthetic image
// with stubs for every callee of other families (each appends to a call
// log), a machine carried from frame to frame, and a frame driver that runs
// one frame of an actor interpreted and as bodies from the same machine,
// which must agree.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "game/camera/camera_player_slot.bodies.h"
#include "game/camera/camera_player_slot.image.h"
#include "game/items/items_animal_token.bodies.h"
#include "game/items/items_banana_digits.bodies.h"
#include "game/items/items_giant_banana.bodies.h"
#include "game/items/items_large_token.bodies.h"
#include "game/items/items_parrot.bodies.h"
#include "game/items/items_revealed_item.bodies.h"
#include "game/items/items_screen_helpers.bodies.h"
#include "game/items/items_state_triggers.bodies.h"
#include "game/items/items_animal_token.image.h"
#include "game/items/items_banana_digits.image.h"
#include "game/items/items_giant_banana.image.h"
#include "game/items/items_large_token.image.h"
#include "game/items/items_parrot.image.h"
#include "game/items/items_revealed_item.image.h"
#include "game/items/items_screen_helpers.image.h"
#include "game/items/items_state_triggers.image.h"
#include "game/level_flow/level_flow_progress_flags.bodies.h"
#include "game/level_flow/level_flow_progress_flags.image.h"
#include "game/movement/movement_random.bodies.h"
#include "game/movement/movement_random.image.h"
#include "game/tests/callee_stubs.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "runtime/cpu_state.h"
#include "testsupport/game_fixture.h"
#include "testsupport/test_env.h"

namespace tokens_test {

using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kRoutines[] = {
#include "game/items/items_animal_token.routine_rows.inc"
#include "game/items/items_banana_digits.routine_rows.inc"
#include "game/items/items_giant_banana.routine_rows.inc"
#include "game/items/items_large_token.routine_rows.inc"
#include "game/items/items_parrot.routine_rows.inc"
#include "game/items/items_revealed_item.routine_rows.inc"
#include "game/items/items_screen_helpers.routine_rows.inc"
#include "game/items/items_state_triggers.routine_rows.inc"
};

// Log tags: the low word of the callee's address. Each entry is three
// words: the tag, A (Y for the spawns: the template) and DP $82.
constexpr uint16_t kTagHitbox = 0xA4D5, kTagOverlap = 0xA574, kTagAnim = 0x80E1, kTagSpawnHigh = 0x801C,
                   kTagRandom = 0xFA4D, kTagKeepAlive = 0xF4DF, kTagPersist = 0xBC37, kTagSfx7 = 0xFB3A,
                   kTagSfx = 0xFB09, kTagSfxAlt = 0xFAF6, kTagDespawn = 0xF476, kTagTerrain = 0xFB78,
                   kTagWindowOff = 0xF421, kTagPalette = 0xF2D6, kTagTemplate = 0x8052, kTagProgress = 0xB912,
                   kTagShake = 0x96FA, kTagWindowTest = 0xF7D0, kTagRelease = 0xF6D4, kTagClear = 0xF488,
                   kTagEaseX = 0xB21B, kTagEaseY = 0xB1CD, kTagVelocity = 0x9390;

// Test cells (bank $7F): the overlap test finds the player while kTouch is
// not 0; the spawns find no slot while kNoSlot is not 0; the camera-window
// tests find the actor outside while kOutside is not 0; the terrain step
// reports floor contact this frame while kFloorNow is not 0; the random
// word is kRandom, which advances by kRandomStep at each call.
constexpr uint32_t kTouch = 0x7F7FF0, kNoSlot = 0x7F7FF2, kOutside = 0x7F7FF4, kFloorNow = 0x7F7FF6,
                   kRandom = 0x7F7FF8;
constexpr uint16_t kRandomStep = 0x3B29;

// A spawn stub gives the new actor Sprite_Type := the template and the
// position (kSpawnX, kSpawnY), as a template would.
constexpr uint16_t kSpawnX = 0x0300, kSpawnY = 0x0180;

struct Call {
  uint16_t tag, value, slot;
  bool operator==(const Call&) const = default;
};
QEL_TEST_PRINTABLE_ROW(Call)

inline std::string hex4(uint32_t v) { return qel_test::hex_word(v & 0xFFFF); }
inline std::string at(uint32_t address) { return qel_test::long_address(address); }

// The stubs, as the routines here see their callees:
// - every long callee logs (tag, A, DP $82); the spawns log Y (the
//   template) in place of A; each leaves A, X, Y and the carry spoiled
//   unless its work returns something in them (below);
// - the overlap test: carry set while kTouch is not 0;
// - the spawn from a template (high slots): while kNoSlot is 0 the first
//   free slot of 30-50 gets the template as its type and the position
//   (kSpawnX, kSpawnY), DP $86 := that slot, carry clear, data bank $B5;
//   else DP $86 := 0 and carry set; A = 0 either way ("A = 0, D = 0, the
//   data bank is $B5"; X and Y hold nothing for the caller);
// - a template run on a slot: that slot (DP $86) gets the template as type;
// - the random word: A := kRandom, then kRandom += kRandomStep; the
//   generator's steps work on A and the direct page alone (DP $4C and $4E
//   left spoiled), so X and Y are kept;
// - the animation step returns with X still the slot (A, Y and the carry
//   are no results);
// - the sound starts leave the effect number in DP $F5 and keep X and Y
//   ("X and Y hold their values from entry; DP $F5-$F6 hold the effect
//   number"); the overlap test keeps its mask in DP $B8 (left spoiled);
// - the terrain step ages the contact flags (low byte into the high byte)
//   and sets bit 0 while kFloorNow is not 0; it returns X = the slot;
//   the flag ageing uses DP $76 as scratch (left spoiled);
// - the camera-window test: carry set while kOutside is not 0, X = the
//   slot and Y kept, A and DP $76 spoiled; the removal when outside frees
//   the slot (type 0) while kOutside is not 0, and returns X = the slot,
//   the carry clear, A and DP $76 spoiled, Y kept while the actor stays
//   (after a release, the freed graphics block's word index);
// - the despawn and the slot clears: type 0 of DP $82; the keep-alive
//   check returns the carry clear when the actor stays, with X = the slot
//   (A, Y and DP $76 spoiled);
// - the player's slot: Y := 2 x $056F when it is 1 or 2, else 2 (A changed);
// - the speed easings return X = the rate selector and Y = the slot (A and
//   the carry are no results);
// - the velocity step (near): whole pixels of both speeds; it returns X =
//   the slot (A, Y and the carry are no results).
inline std::vector<qel_test::Stub> stubs() {
  using qel_test::Stub;
  using qel_test::kSpoilAll;
  using qel_test::kSpoilAXY;
  const std::vector<qel_test::Logged> logs = {qel_test::kLogA, qel_test::log_dp(0x82)};
  const std::vector<qel_test::Logged> spawn_logs = {qel_test::kLogY, qel_test::log_dp(0x82)};
  const auto plain = [&](uint32_t address) { return Stub{.at = address, .logs = logs, .spoils = kSpoilAll}; };
  // "each keeps the effect number in the direct-page byte $F5"
  const auto sound = [&](uint32_t address) {
    return Stub{.at = address, .logs = logs, .work = qel_test::kSoundStartWork,
                .spoils = qel_test::kSpoilA | qel_test::kSetCarry};
  };
  const auto slot_clear = [&](uint32_t address) {
    return Stub{.at = address, .logs = logs, .work = " LDX $82; STZ $0D45,X", .spoils = kSpoilAll};
  };
  const auto easing = [&](uint32_t address) {
    // "Returns with X = r and Y = the slot offset."
    return Stub{.at = address, .logs = logs, .work = " TAX; LDY $82",
                .spoils = qel_test::kSpoilA | qel_test::kSetCarry};
  };
  return {
      plain(0xBBA4D5),
      // "A = collision mask (kept in direct page $B8)"
      Stub{.at = 0xBBA574, .logs = logs,
           .work = " LDA $7F:7FF0; BEQ ov_no; SEC; BRA done\nov_no: CLC", .spoils = kSpoilAXY, .scratch = {0xB8}},
      // "returns with X still that slot offset"
      Stub{.at = 0xBE80E1, .logs = logs, .work = " LDX $82",
           .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry},
      Stub{.at = 0xB5801C, .logs = spawn_logs,
           .work = " LDA $7F:7FF2; BNE sp_none\n"
                   " LDX #$001E\n"
                   "sp_loop: LDA $0D45,X; BEQ sp_found; INX; INX; CPX #$0034; BCC sp_loop\n"
                   "sp_none: STZ $86; LDA #$0000; SEC; BRA done\n"
                   "sp_found: TYA; STA $0D45,X; STX $86\n"
                   " LDA #$" + hex4(kSpawnX) + "; STA $0B19,X; LDA #$" + hex4(kSpawnY) + "; STA $0BC1,X\n"
                   " PEA $B5B5; PLB; PLB; LDA #$0000; CLC",
           .spoils = qel_test::kSpoilX | qel_test::kSpoilY},
      Stub{.at = 0xB58052, .logs = spawn_logs, .work = " LDX $86; TYA; STA $0D45,X", .spoils = kSpoilAll},
      Stub{.at = 0xBFFA4D, .logs = logs,
           .work = " LDA $7F:7FF8; PHA; CLC; ADC #$" + hex4(kRandomStep) + "; STA $7F:7FF8; PLA",
           .spoils = qel_test::kSetCarry, .scratch = {0x4C, 0x4E}},
      // "carry clear when it kept the actor", "X = `Sprite_CurrentSlot`"
      qel_test::keep_alive_stub(0xBDF4DF, logs),
      plain(0xBCBC37),
      // The channel-7 sound start: "X is unchanged".
      sound(0xBFFB3A),
      sound(0xBFFB09),
      sound(0xBFFAF6),
      slot_clear(0xBDF476),
      Stub{.at = 0xBFFB78, .logs = logs,
           .work = " LDX $82; LDA $12A5,X; AND #$00FF; XBA; STA $12A5,X\n"
                   " LDA $7F:7FF6; BEQ tr_done; LDA $12A5,X; ORA #$0001; STA $12A5,X\ntr_done: LDX $82",
           // the flag ageing "uses dp $76 as scratch; Y is changed"; "returns with X = the slot offset"
           .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry, .scratch = {0x76}},
      qel_test::window_release_stub(0xBDF421, " LDA $7F:7FF4; CMP #$0001", " STZ $0D45,X", logs),
      plain(0xBDF2D6),
      plain(0xBCB912),
      plain(0xBE96FA),
      qel_test::camera_window_stub(" LDA $7F:7FF4; BEQ wt_in; SEC; BRA done\nwt_in: CLC", logs),
      slot_clear(0xBDF6D4),
      slot_clear(0xBDF488),
      easing(0xBFB21B),
      easing(0xBFB1CD),
      // "Returns with X still the slot offset."
      Stub{.at = 0xB69390, .near = true, .logs = logs, .work = qel_test::kWholePixelsWork,
           .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry},
  };
}

// ---- the machine carried from frame to frame -------------------------------------

using qel_test::get;
using qel_test::put;

// Work RAM as the frames leave it (offsets from $7E:0000).
struct Machine : qel_test::GameMachine {
  uint8_t byte(uint32_t a) const { return ram[a & 0x1FFFF]; }
  void set_byte(uint32_t a, uint8_t v) { ram[a & 0x1FFFF] = v; }
  std::vector<Call> log() const { return rows<Call>(); }
};

// Registers at a routine's entry: DP $82 = the slot, the actor loop's data
// bank, A = X = Y = the slot (for the inner steps that take the slot in X),
// the carry and overflow set (an add must clear the carry first).
inline std::function<void(CpuState&)> from_actor_loop(uint16_t slot, uint8_t db = 0xBF) {
  return [slot, db](CpuState& c) {
    c.a = c.x = c.y = slot;
    c.db = db;
    c.flag_c = c.flag_v = 1;
    qel_test::set_wram16(0x7E0000u + wram::Sprite_CurrentSlot, slot);
  };
}
inline void prepare(DiffHarness& h, const Machine& m, uint16_t slot, uint8_t db = 0xBF) {
  qel_test::start_from(h, m, from_actor_loop(slot, db));
}

// One frame of the actor in `slot` through the long entry `entry`, with a
// fresh log: interpreted and as bodies, which must agree; the machine takes
// the body run's work RAM.
// The actor loop hands a main nothing in A, X, Y and the flags: the frame
// enters with them holding other values than the slot and with the carry
// and overflow set, so that a main that leaves out a load of its slot or a
// CLC before an add gives another answer.
inline MachineOutcome run_frame(DiffHarness& h, Machine& m, uint32_t entry, uint16_t slot) {
  return qel_test::run_from(h, m, entry,
                            [slot](CpuState& c) {
                              from_actor_loop(slot)(c);
                              c.a = 0x7A7A;
                              c.x = static_cast<uint16_t>(slot + 0x20);
                              c.y = static_cast<uint16_t>(slot + 0x10);
                            },
                            {.call_kind = kCallKindJsl});
}

// Deadline cuts all through one frame (every few clocks over its first 600
// master clocks, where the dispatch hands over to a handler, then about 60
// more): each cut ends as the uncut run; returns the distinct addresses the
// body first yielded at.
inline std::vector<uint32_t> cut_frame(DiffHarness& h, Machine m, uint32_t entry, uint16_t slot,
                                       uint8_t call_kind = kCallKindJsl) {
  m.clear_log();
  prepare(h, m, slot);
  return qel_test::cut_all_through(h, entry, {.cuts = 60, .dense = 100, .dense_step = 6}, {.call_kind = call_kind});
}
// Work RAM alike but for the stack page, which every call writes.
inline bool same_but_stack(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  for (size_t i = 0; i < a.size(); ++i) {
    if ((i < 0x0100 || i > 0x01FF) && a[i] != b[i]) return false;
  }
  return true;
}
using qel_test::has;

class TokensTest : public ::testing::Test {
 protected:
  DiffHarness h;
  Machine m;
  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::place_listings(h, {&qel_listing::items_animal_token, &qel_listing::items_banana_digits,
                                 &qel_listing::items_giant_banana, &qel_listing::items_large_token,
                                 &qel_listing::items_parrot, &qel_listing::items_revealed_item,
                                 &qel_listing::items_screen_helpers, &qel_listing::items_state_triggers},
                             kRoutines);
    qel_test::place_stubs(h, stubs());
    h.place(qel_test::kActivePlayerSlotSource);
    m.set(wram::Level_YBase, 0x0200);
  }
  // A fresh machine filled with the pattern before the case sets its fields
  // (a run from it then shows every byte it changes), set up as every case
  // is, with the test cells at 0.
  void start_patterned() {
    m = Machine{};
    m.fill_with_pattern();
    SetUp();
    for (const uint32_t cell : {kTouch, kNoSlot, kOutside, kFloorNow, kRandom}) m.set(cell, 0);
  }
  // Game data the tests place: a word table at `address`.
  void table(uint32_t address, const std::vector<uint16_t>& words) { h.place(qel_test::words_source(address, words)); }
};

// ---- the real player slot and progress mark ------------------------------------

// The real slot of the character under control and the real progress mark
// in place of their stand-ins, with the level -> progress index table
// mapping $23 -> $33, $40 -> $50, $61 -> $71 and every other level to
// itself.
inline const qel_test::RoutineRow kRealSlotAndMarkRoutines[] = {
#include "game/camera/camera_player_slot.routine_rows.inc"
#include "game/level_flow/level_flow_progress_flags.routine_rows.inc"
};
inline void place_real_slot_and_mark(DiffHarness& h) {
  qel_test::place_listings(h, {&qel_listing::camera_player_slot, &qel_listing::level_flow_progress_flags},
                           kRealSlotAndMarkRoutines);
  std::vector<uint8_t> index_table(256);
  for (int i = 0; i < 256; ++i) index_table[i] = static_cast<uint8_t>(i);
  index_table[0x23] = 0x33;
  index_table[0x40] = 0x50;
  index_table[0x61] = 0x71;
  h.rom().put(0xBCBABA, index_table);
}
constexpr uint16_t kProgressFlags = 0x0583, kEventFlags = 0x057D;

// ---- the real random word -------------------------------------------------------

// The real random-word step in place of its stand-in.
inline const qel_test::RoutineRow kRealRandomRoutines[] = {
#include "game/movement/movement_random.routine_rows.inc"
};
inline void place_real_random(DiffHarness& h) {
  qel_test::place_listings(h, {&qel_listing::movement_random}, kRealRandomRoutines);
}
using qel_test::next_random;

}  // namespace tokens_test
