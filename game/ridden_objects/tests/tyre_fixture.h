// What the tests of the tyre contact test, the half tyre and the rolling
// tyre share: the three listings (and the tyre bounce callback of the
// animation engine) in a synthetic image with their bodies, stubs at the
// guest addresses of every other callee that log their calls (the real
// speed ramps in place of the speed step's stub where a test asks), the ROM
// tables the routines read (state tables, no-landing zones, progress
// indices) with synthetic contents, and drivers that run one call
// interpreted and through the bodies from the same machine, which must
// agree, whole or cut by frame deadlines.
//
// The box stubs are a small geometry: an actor's box is 16 pixels to
// either side of its X and from its Y up to Y + 32; the active player's box
// (2 x Game_CurrentPlayer when that is 1 or 2, else slot 2) is 8 pixels to
// either side and from its Y up to Y + 24; boxes touch with edges
// inclusive, and only a player whose $11A1 shares a bit with the mask.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "game/anim_callbacks/anim_callbacks_bounce.image.h"
#include "game/anim_callbacks/anim_callbacks_bounce.bodies.h"
#include "game/physics/physics_speed_ramps.bodies.h"
#include "game/physics/physics_speed_ramps.image.h"
#include "game/ridden_objects/ridden_objects_half_tyre.bodies.h"
#include "game/ridden_objects/ridden_objects_rolling_tyre.bodies.h"
#include "game/ridden_objects/ridden_objects_tyre_contact.bodies.h"
#include "game/ridden_objects/ridden_objects_half_tyre.image.h"
#include "game/ridden_objects/ridden_objects_rolling_tyre.image.h"
#include "game/ridden_objects/ridden_objects_tyre_contact.image.h"
#include "game/tests/callee_stubs.h"
#include "game/tests/fixture_names.h"
#include "game/tests/logged_inputs.h"
#include "game/wram.h"
#include "runtime/cpu_state.h"
#include "game/tests/slot_call.h"
#include "game/ridden_objects/tests/ridden_rig.h"
#include "testsupport/axy_call.h"
#include "testsupport/game_fixture.h"
#include "testsupport/row_machine.h"
#include "testsupport/test_env.h"

namespace tyre_tests {

using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kRoutines[] = {
#include "game/ridden_objects/ridden_objects_tyre_contact.routine_rows.inc"
#include "game/ridden_objects/ridden_objects_half_tyre.routine_rows.inc"
#include "game/ridden_objects/ridden_objects_rolling_tyre.routine_rows.inc"
#include "game/anim_callbacks/anim_callbacks_bounce.routine_rows.inc"
};
inline const qel_test::RoutineRow kSpeedRampRoutines[] = {
#include "game/physics/physics_speed_ramps.routine_rows.inc"
};

// Entries.
constexpr uint32_t kFarContact = 0xBFDC04, kContact = 0xBFDC08, kLanding = 0xBFDC17, kZone = 0xBFDC5B;
constexpr uint32_t kHalfMain = 0xBFDCBA, kHalfWait = 0xBFDCCB, kHalfLoaded = 0xBFDD94, kHalfRecover = 0xBFDDA9;
constexpr uint32_t kRollMain = 0xBFDE49, kRollRest = 0xBFDE5E, kRollOn = 0xBFDE63, kRollContact = 0xBFDE6F,
                   kRollStood = 0xBFDF04, kRollCount = 0xBFDF1A, kRollPushed = 0xBFDF2D, kRollCommon = 0xBFDF35,
                   kRollAnim = 0xBFDF97, kRollMoving = 0xBFDFAB, kRollLanding = 0xBFDFE1;
constexpr uint32_t kBounce = 0xBED1D2;
// ROM tables.
constexpr uint32_t kZoneTable = 0xBFDCA0, kHalfStates = 0xBFDCC5, kRollStates = 0xBFDE54, kProgress = 0xBCBABA;

// Log tags: the low word of the callee's address.
constexpr uint16_t kTagHitbox = 0xA4D5, kTagPlayerTest = 0xA64A, kTagProgress = 0xBAAD, kTagAnimStart = 0x80AF,
                   kTagAnimAdvance = 0x80E1, kTagKeepAlive = 0xF4DF, kTagSound = 0xFB2B, kTagGravity = 0xB12B,
                   kTagSpeedStep = 0xB191, kTagAgeing = 0xA89A, kTagTerrain = 0xFB7F, kTagSpeedCheck = 0xA575,
                   kTagMovement = 0xF179, kTagRollStart = 0x83F1, kTagRollStep = 0x8414, kTagWindow = 0xBCA2,
                   kTagMidpoint = 0x97DA, kTagSurface = 0x8000;

// Test cells (bank $7F): the keep-alive and window stubs free the actor
// while kOutside is not 0; the midpoint stub writes kMidpoint into $1B09;
// the ground probe answers kSurface; Anim_Advance runs the bounce callback
// for the actor in DP $82 while kBounceNow is not 0.
constexpr uint32_t kOutside = 0x7F7FE0, kMidpoint = 0x7F7FE2, kSurface = 0x7F7FE4, kBounceNow = 0x7F7FE6;

// Slots: the two player characters and the tyre.
constexpr uint16_t kLead = 0x02, kSecond = 0x04, kTyre = 0x0C;
constexpr uint16_t kBoxHeight = 32, kPlayerHeight = 24;

// The level whose progress index is 7 (a word with other high bits), two
// that are not.
constexpr uint16_t kZoneLevel = 0x0005, kOtherLevel = 0x0004, kHighLevel = 0x0007;

struct Zone {
  uint16_t min_y, first_x, end_x;
};

// A call as the stubs log it: the tag, A, X and Y.
using LoggedCall = qel_test::AxyCall;

// Each stub keeps or returns what its callee's text says (the sound entry:
// "X and Y hold their values from entry"; the others as noted at each) and
// spoils the rest of A, X, Y and the carry. Each logs A, X and Y where the
// text names them as the callee's input, 0 in place of the others.
inline std::vector<qel_test::Stub> stubs() {
  using qel_test::kLogsA;
  using qel_test::kLogsAY;
  using qel_test::kLogsNone;
  using qel_test::kLogsX;
  using qel_test::Stub;
  using enum qel_test::Spoil;
  const unsigned all = qel_test::kSpoilAll;
  return {
      Stub{.at = 0xBBA4D5, .logs = kLogsNone,
           .work = " LDX $82; STX $B6; LDA $0B19,X; SEC; SBC #$0010; STA $A6; CLC; ADC #$0020; STA $AA\n"
                   " LDA $0BC1,X; STA $AC; CLC; ADC #$0020; STA $A8\n" + qel_test::kHitboxReturn,
           .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry},
      // The player test (A = the mask, Y = the record): "carry set with dp
      // $88 = the player's slot and its box in dp $AE-$B4 on overlap"; it
      // returns "A = P", on an overlap "X = P" as well, and "Y unchanged".
      Stub{.at = 0xBBA64A, .logs = kLogsAY,
           .work = " STA $B8\n"
                   " LDA $056F; CMP #$0001; BEQ pt_slot; CMP #$0002; BEQ pt_slot; LDA #$0001\n"
                   "pt_slot: ASL A; TAX\n"
                   " LDA $11A1,X; AND $B8; BEQ pt_miss\n"
                   " LDA $0B19,X; SEC; SBC #$0008; STA $AE; CLC; ADC #$0010; STA $B2\n"
                   " LDA $0BC1,X; STA $B4; CLC; ADC #$0018; STA $B0\n"
                   " LDA $B2; CMP $A6; BCC pt_miss\n"
                   " LDA $AA; CMP $AE; BCC pt_miss\n"
                   " LDA $B0; CMP $AC; BCC pt_miss\n"
                   " LDA $A8; CMP $B4; BCC pt_miss\n"
                   " STX $88; TXA; SEC; RTL\n"
                   "pt_miss: TXA; CLC",
           .spoils = kSpoilX},
      // The progress index: "A = the level's progress index (0-255), X = the
      // level number, Y unchanged".
      Stub{.at = 0xBCBAAD, .logs = kLogsA, .work = " TAX; LDA $BC:BABA,X; AND #$00FF", .spoils = kSetCarry},
      // The animation start and step leave "X = the actor's slot offset" and
      // the script's data bank.
      Stub{.at = 0xBE80AF, .logs = kLogsA, .work = " LDX $82; STA $10D1,X; LDA #$0100; STA $1139,X\n" + qel_test::kAnimStartReturn, .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry},
      Stub{.at = 0xBE80E1, .logs = kLogsNone, .work = " LDA $7F:7FE6; BEQ adv_done; LDX $82; JSL $BE:D1D2\nadv_done:" + qel_test::kAnimAdvanceReturn, .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry},
      qel_test::keep_alive_stub(0xBDF4DF, kLogsNone, " CLC; LDA $7F:7FE0; BEQ ka_in; STZ $0D45,X; SEC\nka_in:"),
      // The speed step takes "A = rate; Y = slot offset" and returns "X =
      // rate times two; A = new `Sprite_XSpeed`; Y unchanged"; it leaves the
      // speed as it is (the tests of the braking place the real step).
      Stub{.at = 0xBFB191, .logs = kLogsAY, .work = " ASL A; TAX; LDA $0E89,Y", .spoils = qel_test::kSetCarry},
      // The reversible stepper's entries: "X = the actor's slot offset; data
      // bank $BE when the call read the script".
      Stub{.at = 0xBE83F1, .logs = kLogsA, .work = " LDX $82; STA $10D1,X\n" + qel_test::kAnimStartReturn, .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry},
      Stub{.at = 0xBE8414, .logs = kLogsNone, .work = qel_test::kAnimAdvanceReturn, .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry},
      // The scanner-window check: its window test has no vertical part (DP
      // $76 stays), leaves X = the slot while the actor stays, and A is
      // changed; a freed actor's release keeps no X.
      Stub{.at = 0xBCBCA2, .logs = kLogsNone,
           .work = " LDX $82; LDA $7F:7FE0; BEQ done; STZ $0D45,X; LDX #$" + qel_test::hex_word(qel_test::kSpoiledX),
           .spoils = kSpoilA | kSpoilY | kClearCarry},
      // The overlap midpoint into $1B09; "dp $76 is overwritten".
      Stub{.at = 0xB897DA, .logs = kLogsNone, .work = " LDA $7F:7FE2; STA $1B09", .spoils = all, .scratch = {0x76}},
      // The probe's height, and what it leaves besides.
      Stub{.at = 0x818000, .logs = kLogsX, .work = qel_test::kSurfaceProbeReturn + "\n LDA $7F:7FE4",
           .spoils = kSpoilY | kSetCarry, .scratch = {0x4C}},
      // Near callees in bank $BF.
      Stub{.at = 0xBFFB2B, .near = true, .logs = kLogsA, .spoils = qel_test::kSpoilA | qel_test::kSetCarry},
      // Gravity returns "X = slot offset; A = new `Sprite_YSpeed`; Y
      // unchanged"; the flags' ageing "X = slot offset; Y = old word; DP $76
      // written".
      Stub{.at = 0xBFB12B, .near = true, .logs = kLogsNone, .work = " LDX $82; LDA $0EF1,X", .spoils = qel_test::kSetCarry},
      Stub{.at = 0xBFA89A, .near = true, .logs = kLogsNone, .work = " LDX $82; LDA $12A5,X; TAY",
           .spoils = qel_test::kSpoilA | qel_test::kSetCarry, .scratch = {0x76}},
      Stub{.at = 0xBFFB7F, .near = true, .logs = kLogsNone, .work = " LDX $82", .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry},
      // The slope adjustment answers in the carry with "X = slot".
      Stub{.at = 0xBFA575, .near = true, .logs = kLogsNone, .work = " LDX $82",
           .spoils = qel_test::kSpoilA | qel_test::kSpoilY | kSetCarry},
      Stub{.at = 0xBFF179, .near = true, .logs = kLogsA, .spoils = all},
  };
}

// The ROM tables: the level progress words (the level number in bytes;
// level 5 reads $1107 (index 7), level 4 reads $0706 (6), level 7 reads
// $0717) and the state tables, in address order.
inline std::string table_source() {
  return qel_test::bytes_source(0xBCBABA, {0x00, 0x01, 0x02, 0x03, 0x06, 0x07, 0x11, 0x17, 0x07, 0x00}) +
         qel_test::words_source(0xBFDCC5, {0xDCCB, 0xDD94, 0xDDA9}) +
         qel_test::words_source(0xBFDE54, {0xDE5E, 0xDF04, 0xDF1A, 0xDF2D, 0xDFAB});
}

// The no-landing zones; the word after the last entry has bit 15 set.
inline std::string zone_source(const std::vector<Zone>& zones, uint16_t end_word = 0xFFFF) {
  std::string s = "org $BF:DCA0\n";
  for (const Zone& z : zones) {
    s += " dw $" + qel_test::hex_word(z.min_y) + ", $" + qel_test::hex_word(z.first_x) + ", $" +
         qel_test::hex_word(z.end_x) + "\n";
  }
  s += " dw $" + qel_test::hex_word(end_word) + "\n";
  return s;
}

struct Machine : qel_test::RowMachine<LoggedCall> {
  bool called(uint16_t tag) const { return !calls(tag).empty(); }
  uint16_t f(uint16_t base, uint16_t slot = kTyre) const { return field(base, slot); }
};

// What an entry leaves empty (the data bank and the flags among it) is the
// caller's, which the harness varies.
struct Entry {
  std::optional<uint16_t> a, x, y;
  uint8_t call_kind = kCallKindJsr;
  std::optional<uint8_t> db;
  std::optional<bool> carry, overflow;
};

class Rig : public ridden_objects_tests::RiddenRig<Machine> {
 protected:
  void SetUp() override {
    place_image({&qel_listing::ridden_objects_tyre_contact, &qel_listing::ridden_objects_half_tyre,
                 &qel_listing::ridden_objects_rolling_tyre, &qel_listing::anim_callbacks_bounce},
                kRoutines, stubs(), table_source());
    h.place(zone_source({{0x0100, 0x0200, 0x0300}}));
  }
  void zones(const std::vector<Zone>& z, uint16_t end_word = 0xFFFF) { h.place(zone_source(z, end_word)); }
  // The real speed ramps with their bodies over the speed step's stub: the
  // step moves the X speed of the slot in Y toward its target plus $123D
  // (and logs nothing).
  void real_speed_step() { qel_test::place_listings(h, {&qel_listing::physics_speed_ramps}, kSpeedRampRoutines); }
  // The frame ran nothing but the logging handler at $BF:F800 (see
  // place_logging_handler), entered with X = `state` x 2 and Y = the tyre.
  void expect_only_the_logging_handler(uint16_t state) const {
    const std::vector<LoggedCall> log = m.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].tag, 0xF800);
    EXPECT_EQ(log[0].x, state * 2);
    EXPECT_EQ(log[0].y, kTyre);
  }
  // One call of `entry`, both ways, which must agree; the machine goes on
  // from the outcome and the log holds this call's calls only.
  MachineOutcome call(uint32_t entry, const Entry& e = {}, uint16_t slot = kTyre) {
    return qel_test::slot_call(h, m, entry, slot, e);
  }
  // A frame of the tyre: its main entered by the actor loop's long call
  // ("with the actor's Sprite_Type in A and its slot offset in dp $82").
  MachineOutcome frame(uint32_t main, uint16_t slot = kTyre) {
    return call(main, {.a = m.f(wram::Sprite_Type, slot), .call_kind = kCallKindJsl}, slot);
  }
  // A state handler entered through the state table.
  MachineOutcome handler(uint32_t entry, uint16_t slot = kTyre) {
    return call(entry, {.x = static_cast<uint16_t>(m.f(wram::Sprite_State, slot) * 2), .y = slot,
                        .call_kind = kCallKindJsl}, slot);
  }
  // Deadline cuts all through a call: each cut ends as the uncut run.
  // Returns the distinct yield addresses.
  std::vector<uint32_t> cut(uint32_t entry, const Entry& e = {}, uint16_t slot = kTyre) {
    return qel_test::slot_call_cuts(h, m, entry, slot, e, {.cuts = 40});
  }
  std::vector<uint32_t> cut_handler(uint32_t entry, uint16_t slot = kTyre) {
    return cut(entry, {.x = static_cast<uint16_t>(m.f(wram::Sprite_State, slot) * 2), .y = slot,
                       .call_kind = kCallKindJsl}, slot);
  }

  // Scene set-up. The tyre at (x, y): its box top is y + 32. Both players
  // present with class $0080, the lead under control.
  void tyre(uint16_t type, uint16_t state, uint16_t x = 0x0400, uint16_t y = 0x0100) {
    m.set_field(wram::Sprite_Type, kTyre, type);
    m.set_field(wram::Sprite_State, kTyre, state);
    m.set_field(wram::Sprite_XPos, kTyre, x);
    m.set_field(wram::Sprite_YPos, kTyre, y);
  }
  void players() {
    for (const uint16_t p : {kLead, kSecond}) {
      m.set_field(wram::Sprite_Type, p, p / 2);
      m.set_field(wram::Sprite_Var11A1, p, 0x00C1);
      m.set_field(wram::Sprite_XPos, p, 0x0100);
      m.set_field(wram::Sprite_YPos, p, 0x0080);
    }
    m.set(wram::Game_CurrentPlayer, 1);
  }
  // The player `p` with its bottom `depth` pixels below the tyre's top (the
  // tyre top minus the player's bottom; negative = above it, no contact), at
  // the tyre's X plus dx.
  void player_at(uint16_t p, int depth, uint16_t yspeed, int dx = 0) {
    m.set_field(wram::Sprite_XPos, p, static_cast<uint16_t>(m.f(wram::Sprite_XPos) + dx));
    m.set_field(wram::Sprite_YPos, p, static_cast<uint16_t>(m.f(wram::Sprite_YPos) + kBoxHeight - depth));
    m.set_field(wram::Sprite_YSpeed, p, yspeed);
  }
};

using qel_test::has;

// A handler of this image's own at $BF:F800 that only logs its call.
inline void place_logging_handler(DiffHarness& h) {
  qel_test::place_stubs(h, {qel_test::Stub{.at = 0xBFF800, .logs = {qel_test::kLogA, qel_test::kLogX, qel_test::kLogY},
                                           .in_place = true}});
}

}  // namespace tyre_tests
