// What the tests of the barrel cannon's entry and firing states, its
// remaining states and its fire test, launch and aiming share: the three
// listings with their bodies, a synthetic image with logging stubs at the
// guest addresses of every callee outside them, the ROM tables the routines
// read, and a driver that runs one call interpreted and through the bodies
// from the same machine, which must agree.
//
// The stubs come in two groups, so that a test of the whole cannon can put
// the real routines in place of the second:
//   place_outside_stubs  the callees of other subsystems (sounds, spawns,
//                        keep-alive, despawn, persistence, progress bit,
//                        release of a carried object, the controlled
//                        character's slot, animations, the type-$6F launch
//                        step, sine and cosine) and the ROM tables
//   place_cannon_stubs   the cannon's own routines of other listings
//                        (motion, turning, pose, carrying, end-of-turn
//                        flags, fire request, companion, entry test, the
//                        pause and turn states 2 and 3)
// place_listings puts this group's three listings and their bodies in.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "game/buddies_barrels_cannons/buddies_barrels_cannons_cannon_aim.bodies.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_cannon_firing.bodies.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_cannon_more_states.bodies.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_state_dispatch.bodies.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_cannon_aim.image.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_cannon_firing.image.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_cannon_more_states.image.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_state_dispatch.image.h"
#include "game/buddies_barrels_cannons/tests/logged_calls.h"
#include "game/tests/callee_stubs.h"
#include "game/tests/slot_call.h"
#include "game/wram.h"
#include "runtime/cpu_state.h"
#include "testsupport/body_checks.h"
#include "testsupport/call_log.h"
#include "testsupport/diff_harness.h"
#include "testsupport/game_fixture.h"
#include "testsupport/axy_call.h"
#include "testsupport/log_rows.h"
#include "testsupport/row_machine.h"
#include "testsupport/test_env.h"
#include "testsupport/wram_machine.h"

namespace cannon_firing {

using qel_test::DiffHarness;
using LoggedCall = qel_test::AxyCall;
using qel_test::MachineOutcome;

inline const qel_test::RoutineRow kRoutines[] = {
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_cannon_aim.routine_rows.inc"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_cannon_firing.routine_rows.inc"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_cannon_more_states.routine_rows.inc"
};
inline const qel_test::RoutineRow kMainRoutines[] = {
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_state_dispatch.routine_rows.inc"
};

// This group's routines.
constexpr uint32_t kEmpty = 0xBFE3DA, kCameraOffset = 0xBFE44C, kFiring = 0xBFE541;
constexpr uint32_t kFireTest = 0xBFE818, kLaunchAnim = 0xBFE82F, kAim = 0xBFE887, kScale = 0xBFE8CB;
constexpr uint32_t kAfterShot = 0xBFE667, kTurnBack = 0xBFE67C, kIdle = 0xBFE694, kSpinning = 0xBFE695,
                   kFixed = 0xBFE6C5, kSwinging = 0xBFE6DE, kSwingPause = 0xBFE712;
constexpr uint32_t kTypeMain = 0xBFE342;

// Log tags: the low word of the callee's address.
constexpr uint16_t kTagMotion = 0xE8F1, kTagToRest = 0xE7CE, kTagToFiring = 0xE7D6, kTagPose = 0xE770,
                   kTagCarry = 0xE75B, kTagEndTurn = 0xE73A, kTagFireRequest = 0xE6B0, kTagCompanion = 0xE634,
                   kTagEntryTest = 0xE9BC, kTagPause = 0xE48E, kTagTurn = 0xE4D1, kTagSetup = 0xE365;
constexpr uint16_t kTagSfx = 0xFB0D, kTagSfx2 = 0xFB2B, kTagRelease = 0xA244, kTagSpawn = 0x802F,
                   kTagKeepAlive = 0xF4EE, kTagDespawn = 0xF476, kTagPersist = 0xBC37, kTagProgress = 0xB912,
                   kTagPlayerSlot = 0x9B9C, kTagSetAnim = 0x80A4, kTagRideAnim = 0x8092, kTagLaunchStep = 0xF3F3,
                   kTagSine = 0xBCD0, kTagCosine = 0xBCD4;

// Test cells (bank $7F).
//   kEntryAnswer   the entry test's answer: 0 no entry, else the slot it leaves in DP $88
//   kTurnAnswer    the turning stubs: 0 not there; n counts down the calls, the call that
//                  takes it to 0 puts the target angle in place and sets the carry
//   kSpawnFull     not 0: the spawn finds no free slot (carry set)
//   kOutside       not 0: the keep-alive check frees the cannon
//   kBuddyOff      not 0: the type-$6F launch step takes the character off its buddy
//   kSeen82/84     DP $82 and DP $84 as the animation stubs and the launch step saw them
//   kSeen88        DP $88 as the release stub saw it
constexpr uint32_t kEntryAnswer = 0x7F7F00, kTurnAnswer = 0x7F7F02, kSpawnFull = 0x7F7F04, kOutside = 0x7F7F06,
                   kBuddyOff = 0x7F7F08, kSeen82 = 0x7F7F0A, kSeen84 = 0x7F7F0C, kSeen88 = 0x7F7F0E,
                   kTurnTarget = 0x7F7F10;

// The aim's direct-page words: power x $100 and the chosen direction.
constexpr uint16_t kPowerWord = 0x0076, kAimDirection = 0x0078;

// ROM tables of the image: the camera offsets behind the camera step, the
// level words, the sine table and the cannon's state table.
inline uint16_t camera_offset(int i) { return static_cast<uint16_t>(0x0100 + 0x11 * i); }
constexpr uint32_t kLevelTable = 0x81D102;
// Level word of level index L: bit 11 set for the odd levels.
inline uint16_t level_word(int l) { return static_cast<uint16_t>((l & 1) ? 0x0800 | l : l); }
// A sine table of amplitude $00FF (the scaling is tested on its own for magnitudes with a high byte).
inline uint16_t sine(int i) {
  return static_cast<uint16_t>(static_cast<int16_t>(std::lround(std::sin(i * 3.14159265358979323846 / 128.0) * 255.0)));
}
inline uint16_t cosine(int i) { return sine((i + 0x40) & 0xFF); }
// The state table: state n runs the state routine of the cannon's machine.
constexpr uint16_t kStateTable[12] = {0xE365, 0xE3DA, 0xE48E, 0xE4D1, 0xE541, 0xE667,
                                      0xE67C, 0xE694, 0xE695, 0xE6C5, 0xE6DE, 0xE712};

// What the stubbed scaling gives: sign x ((magnitude AND $FF) x (power OR
// (magnitude >> 8))) >> 2.
inline uint16_t scaled(uint16_t value, uint8_t power) {
  const bool negative = (value & 0x8000) != 0;
  const uint16_t mag = negative ? static_cast<uint16_t>(-value) : value;
  const uint8_t multiplier = static_cast<uint8_t>(power | (mag >> 8));
  const uint16_t product = static_cast<uint16_t>((mag & 0xFF) * multiplier);
  const uint16_t r = static_cast<uint16_t>(product >> 2);
  return negative ? static_cast<uint16_t>(-r) : r;
}

inline void place_listings(DiffHarness& h) {
  qel_test::place_listings(h, {&qel_listing::buddies_barrels_cannons_cannon_firing,
                               &qel_listing::buddies_barrels_cannons_cannon_aim,
                               &qel_listing::buddies_barrels_cannons_cannon_more_states}, kRoutines);
}

// The type main and its state table.
inline void place_type_main(DiffHarness& h) {
  qel_test::place_listings(h, {&qel_listing::buddies_barrels_cannons_state_dispatch}, kMainRoutines);
  h.place(qel_test::words_source(0xBFE34D, std::vector<uint16_t>(std::begin(kStateTable), std::end(kStateTable))));
}

// What a stub logs after its tag: A, X and Y at the call where the text
// names them as the callee's input, 0 in place of the others.
using buddy_calls::kLogsA;
using buddy_calls::kLogsNone;
using buddy_calls::kLogsY;
// A stand-in reached by a long call (or a branch), and one reached by JSR.
// Each leaves spoiled what the real callee may change (`spoils`).
inline qel_test::Stub far_stub(uint32_t at, const std::string& work = "", unsigned spoils = qel_test::kSpoilAll,
                               const std::vector<qel_test::Logged>& logs = kLogsNone) {
  return {.at = at, .logs = logs, .work = work, .spoils = spoils};
}
inline qel_test::Stub near_stub(uint32_t at, const std::string& work = "", unsigned spoils = qel_test::kSpoilAll,
                                const std::vector<qel_test::Logged>& logs = kLogsNone) {
  return {.at = at, .near = true, .logs = logs, .work = work, .spoils = spoils};
}

// The ROM tables behind the cannon's routines: the sine table, the camera
// offsets and the level words.
inline std::string outside_tables_source() {
  std::string s = "org $BC:BCF0\n";
  for (int i = 0; i < 256; ++i) s += " dw $" + qel_test::hex_word(sine(i)) + "\n";
  s += "org $BF:E46E\n";
  for (int i = 0; i < 16; ++i) s += " dw $" + qel_test::hex_word(camera_offset(i)) + "\n";
  s += "org $81:D102\n";
  for (int i = 0; i < 256; ++i) s += " dw $" + qel_test::hex_word(level_word(i)) + "\n";
  return s;
}

// The callees keep no register the text names unless a stub says so: the
// stubs spoil A, X, Y and the carry but for what their callee answers in
// (the keep-alive check leaves X = DP $82 while the cannon stays, and DP
// $76 spoiled).
inline void place_outside_stubs(DiffHarness& h) {
  using qel_test::kSpoilAll;
  qel_test::place_stubs(h, {
      // The sound entries: "X and Y hold their values from entry".
      near_stub(0xBFFB0D, "", qel_test::kSpoilA | qel_test::kSetCarry, kLogsA),
      near_stub(0xBFFB2B, "", qel_test::kSpoilA | qel_test::kSetCarry, kLogsA),
      far_stub(0xBFA244, " PHA; LDA $88; STA $7F:7F0E; PLA"),
      // The spawn: carry set with no free slot; otherwise slot $1E in DP $86.
      // It leaves the data bank at $B5 and Y changed, as the real one may.
      far_stub(0xB5802F, " PHA; LDA $7F:7F04; BNE sp_full; LDA #$001E; STA $86; PEA $B5B5; PLB; PLB; LDY #$7777; PLA; CLC\n"
                         " BRA done\nsp_full: PLA; SEC",
               qel_test::kSpoilAXY, kLogsY),
      qel_test::keep_alive_stub(0xBDF4EE, kLogsNone, " CLC; LDA $7F:7F06; BEQ ka_in; STZ $0D45,X; SEC\nka_in:"),
      far_stub(0xBDF476, " PHX; LDX $82; STZ $0D45,X; PLX"),
      // The persistence mark: "No result"; it changes DP $76 too.
      qel_test::Stub{.at = 0xBCBC37, .logs = kLogsNone, .spoils = kSpoilAll, .scratch = {0x76}},
      far_stub(0xBCB912, "", kSpoilAll, kLogsA),
      // The controlled character's slot: 2 x Game_CurrentPlayer when it is 1 or 2 (or $8003-$FFFF,
      // by the game's signed compare), else 2; A and the carry as stated, "X
      // is left unchanged".
      far_stub(0x809B9C, qel_test::kActivePlayerSlotWork, qel_test::kKeepAll),
      // The animation starts leave "whatever the `Anim_Start` step leaves: X
      // = the actor's slot offset, data bank $BE" (the riding form too: its
      // own Part holds over "X is left holding the buddy's slot"); DP $7A
      // the riding form's scratch.
      far_stub(0xBE80A4, " PHA; LDA $82; STA $7F:7F0A; LDA $84; STA $7F:7F0C; PLA\n" + qel_test::kAnimStartReturn,
               qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry, kLogsA),
      [] {
        qel_test::Stub s = far_stub(0xBE8092, " PHA; LDA $82; STA $7F:7F0A; LDA $84; STA $7F:7F0C; PLA\n" + qel_test::kAnimStartReturn,
                                    qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry, kLogsA);
        s.scratch = {0x7A};
        return s;
      }(),
      // The launch step: the character's state and its two words overwritten,
      // DP $82 and DP $84 left elsewhere, the buddy dropped when asked.
      far_stub(0xB6F3F3,
               " PHA; PHX; LDA $82; STA $7F:7F0A; LDA $84; STA $7F:7F0C; LDX $82\n"
               " LDA #$0048; STA $1029,X; LDA #$00EE; STA $1375,X; LDA #$00DD; STA $13E9,X; STZ $12A5,X\n"
               " LDA $7F:7F08; BEQ ls_keep; LDX $84; STZ $0512,X\nls_keep: LDA #$0030; STA $82; LDA #$0040; STA $84; PLX; PLA"),
      // Sine and cosine as stated, from the table at $BC:BCF0: X is
      // overwritten with twice the angle byte, Y is kept and N is the sign
      // of the word in A (the scaling reads it), so only the carry is spoiled.
      far_stub(0xBCBCD0, " AND #$00FF; ASL A; TAX; LDA $BC:BCF0,X", qel_test::kSetCarry, kLogsA),
      far_stub(0xBCBCD4, " CLC; ADC #$0040; AND #$00FF; ASL A; TAX; LDA $BC:BCF0,X", qel_test::kSetCarry, kLogsA),
  });
  h.place(outside_tables_source());
}

// The cannon's routines of other listings, as small stand-ins.
inline void place_cannon_stubs(DiffHarness& h) {
  using qel_test::kSpoilAll;
  // Turning: see kTurnAnswer. The rest angle is the low byte of $14C5, the
  // firing angle the high byte.
  // The callers test only the carry.
  const auto turn = [](uint32_t address, bool to_rest) {
    const std::string k = to_rest ? "r" : "f";
    return near_stub(address, " LDX $82; LDA $7F:7F02; BEQ tn_no" + k + "; DEC A; STA $7F:7F02; BNE tn_no" + k + "\n"
                              " LDA $14C5,X;" + std::string(to_rest ? " XBA;" : "") + " AND #$FF00; STA $1491,X; SEC; BRA done\n"
                              "tn_no" + k + ": CLC", qel_test::kSpoilAXY, kLogsY);
  };
  qel_test::place_stubs(h, {
      // The motion leaves Y on the cannon, the pose too; the carrying step
      // moves the occupant to the cannon's position as stated and leaves X
      // on the cannon, Y on the occupant; the end-of-turn step leaves X on
      // the cannon; the companion spawn keeps Y; the entry test answers in
      // the carry and spoils A and X.
      near_stub(0xBFE8F1, " LDY $82", qel_test::kSpoilA | qel_test::kSpoilX | qel_test::kSetCarry),
      near_stub(0xBFE770, " LDY $82", qel_test::kSpoilA | qel_test::kSpoilX | qel_test::kSetCarry),
      near_stub(0xBFE75B,
                " LDX $82; LDA $152D,X; BEQ cr_none; TAY; LDA $0B19,X; STA $0B19,Y; LDA $0BC1,X; STA $0BC1,Y\ncr_none:",
                qel_test::kSpoilA | qel_test::kSetCarry),
      near_stub(0xBFE73A, " LDX $82", qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry),
      near_stub(0xBFE634, "", qel_test::kSpoilA | qel_test::kSpoilX | qel_test::kSetCarry, kLogsY),
      // (state 1: "X = the cannon's slot (dp $82); calls the entry test")
      near_stub(0xBFE9BC, " PHA; LDA $7F:7F00; BEQ et_no; STA $88; PLA; SEC; BRA done\net_no: PLA; CLC",
                qel_test::kSpoilA | qel_test::kSpoilX, buddy_calls::kLogsX),
      turn(0xBFE7CE, true),
      turn(0xBFE7D6, false),
      // The fire request, reached by a branch: state 4, fired on its second frame.
      far_stub(0xBFE6B0, " LDX $82; LDA #$0004; STA $1029,X; LDA #$0001; STA $14F9,X"),
      // States 0, 2 and 3 stand in for the cannon's other machine: set-up to
      // state 1, the pause and the turn straight to state 4 with the delay (1
      // for an exit cannon).
      far_stub(0xBFE365, " LDX $82; LDA #$0001; STA $1029,X", kSpoilAll, qel_test::kLogAXY),
      far_stub(0xBFE48E, " LDX $82; LDA #$0003; STA $1029,X", kSpoilAll, qel_test::kLogAXY),
      far_stub(0xBFE4D1, " LDX $82; LDA #$0004; STA $1029,X; LDA $145D,X; AND #$0080; BEQ tu_delay; LDA #$0001; BRA tu_set\n"
                         "tu_delay: LDA $1561,X\ntu_set: STA $14F9,X", kSpoilAll, qel_test::kLogAXY),
  });
}

// Slots: the two player characters, the cannon, a buddy, a carried object.
constexpr uint16_t kLead = 0x02, kSecond = 0x04, kCannon = 0x10, kBuddy = 0x14, kObject = 0x16;

struct Machine : qel_test::RowMachine<LoggedCall> {
  uint16_t cannon(uint16_t base) const { return field(base, kCannon); }
  void set_cannon(uint16_t base, uint16_t v) { set_field(base, kCannon, v); }
};

// How a routine is entered: a state through the type main's jump (Y = the
// slot, X = A = state x 2, a long return to the actor loop), a helper by JSR.
// What an entry leaves empty (and the data bank, the carry and the
// overflow) is the caller's, which the harness varies.
struct Entry {
  std::optional<uint16_t> a, x, y;
  uint8_t call_kind = kCallKindJsl;
  bool n_flag = false;  // the N flag on entry (the scaling reads it)
};

class CannonRig : public ::testing::Test {
 protected:
  DiffHarness h;
  Machine m;
  void SetUp() override {
    qel_test::reset_runtime();
    place_listings(h);
    place_type_main(h);
    place_outside_stubs(h);
    place_cannon_stubs(h);
  }
  void prepare(uint16_t current, const Entry& e) {
    m.set(wram::Sprite_CurrentSlot, current);
    qel_test::start_from(h, m, [e](CpuState& c) {
      qel_test::set_entry_field(c.a, e.a);
      qel_test::set_entry_field(c.x, e.x);
      qel_test::set_entry_field(c.y, e.y);
      c.flag_n = e.n_flag ? 1 : 0;
    });
  }
  // One call of `entry` with DP $82 = `current`, both ways, which must agree;
  // the machine goes on from the body run's outcome.
  MachineOutcome call(uint32_t entry, uint16_t current, const Entry& e) {
    m.clear_log();
    prepare(current, e);
    const MachineOutcome o = qel_test::run_both(h, entry, {.call_kind = e.call_kind});
    m.ram = o.wram;
    return o;
  }
  // One frame of a state routine of the cannon, entered as the type main
  // leaves it.
  MachineOutcome state_frame(uint32_t entry) {
    const uint16_t x = static_cast<uint16_t>(m.cannon(wram::Sprite_State) * 2);
    return call(entry, kCannon, {.a = x, .x = x, .y = kCannon});
  }
  // One frame through the type main.
  MachineOutcome main_frame() { return call(kTypeMain, kCannon, {.x = 0x38 * 4}); }
  // A helper called by JSR for the cannon.
  MachineOutcome helper(uint32_t entry, const Entry& e = {.call_kind = kCallKindJsr}) { return call(entry, kCannon, e); }

  // Deadline cuts all through a call: each cut ends as the uncut run.
  // Returns the distinct addresses the bodies yielded at.
  std::vector<uint32_t> cut(uint32_t entry, uint16_t current, const Entry& e, uint64_t points = 40) {
    m.clear_log();
    prepare(current, e);
    return qel_test::distinct_yields_when_cut(h, entry, points, {.call_kind = e.call_kind});
  }
  std::vector<uint32_t> cut_state(uint32_t entry, uint64_t points = 40) {
    const uint16_t x = static_cast<uint16_t>(m.cannon(wram::Sprite_State) * 2);
    return cut(entry, kCannon, {.a = x, .x = x, .y = kCannon}, points);
  }

  // A cannon at (0x0300, 0x0080) in `state`, the lead character in it (or
  // about to enter), the second character far off.
  void cannon(uint16_t state, uint16_t flags) {
    m.set_field(wram::Sprite_Type, kLead, 1);
    m.set_field(wram::Sprite_XPos, kLead, 0x02F0);
    m.set_field(wram::Sprite_YPos, kLead, 0x0090);
    m.set_field(wram::Sprite_Type, kSecond, 2);
    m.set_field(wram::Sprite_XPos, kSecond, 0x0100);
    m.set_cannon(wram::Sprite_Type, 0x38);
    m.set_cannon(wram::Sprite_State, state);
    m.set_cannon(wram::Sprite_Var145D, flags);
    m.set_cannon(wram::Sprite_XPos, 0x0300);
    m.set_cannon(wram::Sprite_YPos, 0x0080);
    m.set_cannon(wram::Sprite_Source, 0x0012);
  }
  void occupied(uint16_t slot = kLead) { m.set_cannon(wram::Sprite_Var152D, slot); }
};

using qel_test::has;

}  // namespace cannon_firing
