// What the tests of the moving solid, the explosion spawner with the idle
// types 0x2D and 0x33, and the small effects with the lost hat share: the
// three listings in a synthetic image, the ROM tables they read (the two
// state tables and the piece offset table) with synthetic contents, and
// stubs at the guest addresses of every other callee that log
// (tag, A, X, Y) and take their answers from test cells.
// `call` runs one call interpreted and through the bodies from the same
// machine, which must agree, and carries the machine on.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "game/ridden_objects/ridden_objects_explosions.bodies.h"
#include "game/ridden_objects/ridden_objects_moving_solid.bodies.h"
#include "game/ridden_objects/ridden_objects_small_effects.bodies.h"
#include "game/ridden_objects/ridden_objects_explosions.image.h"
#include "game/ridden_objects/ridden_objects_moving_solid.image.h"
#include "game/ridden_objects/ridden_objects_small_effects.image.h"
#include "game/tests/callee_stubs.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "runtime/cpu_state.h"
#include "game/tests/logged_inputs.h"
#include "game/tests/slot_call.h"
#include "game/ridden_objects/tests/ridden_rig.h"
#include "testsupport/axy_call.h"
#include "testsupport/game_fixture.h"
#include "testsupport/row_machine.h"
#include "testsupport/log_rows.h"
#include "testsupport/test_env.h"

namespace solid_effects_test {

using namespace qel_test::fixture_names;
using qel_test::LoggedCall;

inline const qel_test::RoutineRow kRoutines[] = {
#include "game/ridden_objects/ridden_objects_explosions.routine_rows.inc"
#include "game/ridden_objects/ridden_objects_moving_solid.routine_rows.inc"
#include "game/ridden_objects/ridden_objects_small_effects.routine_rows.inc"
};

// Entries.
constexpr uint32_t kSolidMain = 0xBFDDB9, kSolidState0 = 0xBFDDC6, kPushOut = 0xBFDDEE;
constexpr uint32_t kIdleMain = 0xBFE228, kSpawnerMain = 0xBFE22D, kBlastTest = 0xBFE2E5, kKnockAway = 0xBFE311,
                   kAnimatedMain = 0xBFE339;
constexpr uint32_t kExplosionMain = 0xBFEC53, kSparkleMain = 0xBFEF55, kSmallPuffMain = 0xBFEF5C,
                   kPuffMain = 0xBFEF63, kHatMain = 0xBFEF6A, kHatFirst = 0xBFEF7B, kHatFlight = 0xBFEF87,
                   kHatFall = 0xBFEF96;

// Log tags: the low word of the callee's address.
constexpr uint16_t kTagContact = 0xDC08, kTagMove = 0xF179, kTagAnim = 0x80E1, kTagWindowB = 0xF4EE,
                   kTagMidpoint = 0x97DA, kTagSurface = 0x8000, kTagVelocity = 0xB075, kTagWindow = 0xF4DF,
                   kTagClear = 0xF488, kTagSpawn = 0x802F, kTagRecordBox = 0xA4C8, kTagScan = 0xA58D,
                   kTagRandom = 0xFA51, kTagSound = 0xFB0D, kTagYMove = 0xAFC9, kTagDespawn = 0xF476,
                   kTagWindowDespawn = 0xF421, kTagHatThird = 0xEFB5;

// Test cells (bank $7F).
//   kContact     the contact test's answer: the player's slot, 0 = none
//   kMidpoint    what the midpoint routine writes into $1B09
//   kSurface     the surface Y that Collision_GetSurfaceYAtPoint returns
//   kSurfaceDp82 DP $82 as that routine saw it
//   kMoveYSpeed  the Y speed the movement routine gives the actor
//   kOutside     the keep-alive and window checks free the actor when not 0
//   kFreeSlot    the slot the spawn hands out, 0 = none free
//   kTemplateYSpeed / kTemplateAttr  what the spawn's template gives
//   kScanHit     the actor the overlap scan finds (when its class shares a
//                bit with the mask), 0 = none
//   kRandom      the random word
constexpr uint32_t kContact = 0x7F7FC0, kMidpoint = 0x7F7FC2, kSurface = 0x7F7FC4, kSurfaceDp82 = 0x7F7FC6,
                   kMoveYSpeed = 0x7F7FC8, kOutside = 0x7F7FCA, kFreeSlot = 0x7F7FCC, kTemplateYSpeed = 0x7F7FCE,
                   kTemplateAttr = 0x7F7FD0, kScanHit = 0x7F7FD2, kRandom = 0x7F7FD4;

// The piece offset table at $BF:E2C5: entry i gives {dx, dy}, every entry
// different, both signs of each.
inline int16_t piece_dx(int i) {
  static const int16_t dx[8] = {0x0010, -0x0010, 0x0020, -0x0021, 0x0000, 0x0033, -0x0001, 0x0042};
  return dx[i];
}
inline int16_t piece_dy(int i) {
  static const int16_t dy[8] = {-0x0008, 0x0018, 0x0000, -0x0028, 0x0030, -0x0001, 0x0005, -0x0050};
  return dy[i];
}

// The ROM tables.
inline std::string table_source() {
  std::vector<uint16_t> pieces;
  for (int i = 0; i < 8; ++i) {
    pieces.push_back(static_cast<uint16_t>(piece_dx(i)));
    pieces.push_back(static_cast<uint16_t>(piece_dy(i)));
  }
  return qel_test::words_source(0xBFDDC4, {0xDDC6}) + qel_test::words_source(0xBFEF75, {0xEF7B, 0xEF87, 0xEFB5}) +
         qel_test::words_source(0xBFE2C5, pieces);
}

// Every stub logs the tag, A, X and Y (its inputs, below). The callees keep no register the
// text names: each spoils A, X, Y and the carry, apart from what it
// answers in (the contact test, the window check with its clear carry, the
// spawn and the scan in the carry; the random word and the surface in A)
// and what its callers are stated to get back (Y = DP $82 after the
// movement routine; X = DP $82 after the velocity step, which keeps Y, and
// after the keep-alive checks; X and the flags kept by the sound entry).
inline std::vector<qel_test::Stub> stubs() {
  using qel_test::Stub;
  // Each logs what the text names as its input (0 in place of the rest):
  // the movement number A (with the actor in Y), the sound A, the record A,
  // the scan mask A, the template Y, the actor X of the vertical move and the
  // surface probe, the hat's slot Y.
  const auto &kNone = qel_test::kLogsNone, &kA = qel_test::kLogsA, &kX = qel_test::kLogsX, &kY = qel_test::kLogsY,
             &kAY = qel_test::kLogsAY;
  // The animation step takes its actor from DP $82: that in X's place.
  const std::vector<qel_test::Logged> kActor = {qel_test::kNotAnInput, qel_test::log_dp(0x82), qel_test::kNotAnInput};
  const unsigned all = qel_test::kSpoilAll, axy = qel_test::kSpoilAXY;
  const unsigned answer_a = qel_test::kSpoilX | qel_test::kSpoilY | qel_test::kSetCarry;
  return {
      // Near callees in bank $BF.
      Stub{.at = 0xBFDC08, .near = true, .logs = kNone,
           .work = " LDA $7F:7FC0; BEQ ct_none; STA $88; SEC; BRA done\nct_none: CLC", .spoils = axy},
      // The movement routine keeps nothing the text names.
      Stub{.at = 0xBFF179, .near = true, .logs = kAY, .work = " LDY $82; LDA $7F:7FC8; STA $0EF1,Y", .spoils = all},
      // The velocity returns "X = slot offset; A = new `Sprite_YPos`; ...; Y
      // unchanged; $21-$22 or $25-$26 hold the last velocity stored".
      Stub{.at = 0xBFB075, .near = true, .logs = kNone, .work = " LDX $82; LDA $0BC1,X", .spoils = qel_test::kSetCarry,
           .scratch = {0x21, 0x25}},
      // The random word keeps X and Y; DP $4C and $4E are its scratch.
      Stub{.at = 0xBFFA51, .near = true, .logs = kNone, .work = " LDA $7F:7FD4", .spoils = qel_test::kSetCarry, .scratch = {0x4C, 0x4E}},
      Stub{.at = 0xBFFB0D, .near = true, .logs = kA, .spoils = qel_test::kSpoilA | qel_test::kSetCarry},
      // The vertical move of the actor in X: the Y speed (8.8) into the 16.16
      // height, as the game's adder does it; "`Collision_SavedPos` = old
      // position word; DP $6C written; A = new position word ...; X = slot
      // offset; Y = the speed word with its two bytes exchanged".
      Stub{.at = 0xBFAFC9, .near = true, .logs = kX,
           .work = " LDA $0BC1,X; STA $2C; LDA $0EF1,X; XBA; TAY\n"
                   " LDA $0EF1,X; XBA; AND #$FF00; CLC; ADC $0E21,X; STA $0E21,X\n"
                   " LDA $0EF1,X; BMI ym_neg; XBA; AND #$00FF; BRA ym_add\n"
                   "ym_neg: XBA; ORA #$FF00\n"
                   "ym_add: ADC $0BC1,X; STA $0BC1,X",
           .spoils = qel_test::kSetCarry, .scratch = {0x6C}},
      // The hat's third handler, reached through the state table.
      Stub{.at = 0xBFEFB5, .logs = kY, .spoils = all},
      // The animation step leaves "X = the actor's slot offset" and the
      // script's data bank.
      Stub{.at = 0xBE80E1, .logs = kActor, .work = qel_test::kAnimAdvanceReturn, .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry},
      // The keep-alive checks return "with carry clear" for an actor that
      // stays, with "X = `Sprite_CurrentSlot`"; the window release leaves "X
      // holding the current actor's slot offset (dp $82)" and Y while the
      // actor stays.
      qel_test::keep_alive_stub(0xBDF4EE, kNone, " CLC; LDA $7F:7FCA; BEQ wb_in; STZ $0D45,X; SEC\nwb_in:"),
      qel_test::keep_alive_stub(0xBDF4DF, kNone, " CLC; LDA $7F:7FCA; BEQ wi_in; STZ $0D45,X; SEC\nwi_in:"),
      qel_test::window_release_stub(0xBDF421, " CLC; LDA $7F:7FCA; BEQ wd_in; SEC\nwd_in:", " STZ $0D45,X", kNone),
      Stub{.at = 0xBDF476, .logs = kNone, .work = " LDX $82; STZ $0D45,X", .spoils = all},
      Stub{.at = 0xBDF488, .logs = kNone, .work = " LDX $82; STZ $0D45,X; STZ $15FD,X", .spoils = all},
      // The overlap midpoint into $1B09; "dp $76 is overwritten".
      Stub{.at = 0xB897DA, .logs = kNone, .work = " LDA $7F:7FC2; STA $1B09", .spoils = all, .scratch = {0x76}},
      // The probe's height, and what it leaves besides.
      Stub{.at = 0x818000, .logs = kX, .work = " LDA $82; STA $7F:7FC6\n" + qel_test::kSurfaceProbeReturn + "\n LDA $7F:7FC4",
           .spoils = answer_a, .scratch = {0x4C}},
      // The spawn: the new actor at the spawner's position with the template's
      // Y speed and attributes; the data bank left at $B5 as the real one does.
      Stub{.at = 0xB5802F, .logs = kY,
           .work = " LDA $7F:7FCC; BEQ sp_none; STA $86; TAX; LDA #$0099; STA $0D45,X\n"
                   " LDY $82; LDA $0B19,Y; STA $0B19,X; LDA $0BC1,Y; STA $0BC1,X\n"
                   " LDA $7F:7FCE; STA $0EF1,X; LDA $7F:7FD0; STA $0C69,X; STZ $0E89,X\n"
                   " PEA $B5B5; PLB; PLB; LDA #$0000; CLC; BRA done\n"
                   "sp_none: STZ $86; LDA #$0000; SEC",
           .spoils = qel_test::kSpoilX | qel_test::kSpoilY},  // both ways "A = 0"
      // The numbered box returns "X = dp $82, Y = record address".
      Stub{.at = 0xBBA4C8, .logs = kA, .work = qel_test::kHitboxReturn, .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry},
      // The scan: a hit leaves "dp $88 = X = first overlapping slot" (Y its
      // record, a stand-in address), none "dp $88 = 0, X = 2".
      Stub{.at = 0xBBA58D, .logs = kA,
           .work = " PHA; LDA $7F:7FD2; TAX; PLA; CPX #$0000; BEQ sc_none; AND $11A1,X; BEQ sc_none\n"
                   " STX $88; LDY #$A534; SEC; BRA done\n"
                   "sc_none: STZ $88; LDX #$0002; LDY #$" + qel_test::hex_word(qel_test::kSpoiledY) + "; CLC",
           .spoils = qel_test::kSpoilA},
  };
}

using Machine = qel_test::RowMachine<LoggedCall>;

// What an entry leaves empty (the data bank and the flags among it) is the caller's, which
// the harness varies.
struct Entry {
  std::optional<uint16_t> a, x, y;
  uint8_t call_kind = kCallKindJsl;
  std::optional<uint8_t> db;
  std::optional<bool> carry, overflow;
};

class Rig : public ridden_objects_tests::RiddenRig<Machine> {
 protected:
  void SetUp() override {
    place_image({&qel_listing::ridden_objects_moving_solid, &qel_listing::ridden_objects_explosions,
                 &qel_listing::ridden_objects_small_effects},
                kRoutines, stubs(), table_source());
  }
  // One call of `entry` for the actor in `slot`, both ways, which must
  // agree; the machine goes on from the outcome.
  MachineOutcome call(uint32_t entry, uint16_t slot, const Entry& e = {}) {
    return qel_test::slot_call(h, m, entry, slot, e);
  }
  // A type main's frame, entered as the type dispatch enters it ("with the
  // actor's Sprite_Type in A and its slot offset in dp $82").
  MachineOutcome frame(uint32_t main, uint16_t slot) {
    return call(main, slot, {.a = m.field(wram::Sprite_Type, slot)});
  }
  // Deadline cuts all through a call (about forty): each ends as the uncut
  // run. Returns the distinct yield addresses.
  std::vector<uint32_t> cut(uint32_t entry, uint16_t slot, const Entry& e = {}) {
    return qel_test::slot_call_cuts(h, m, entry, slot, e, {.cuts = 40});
  }
};

}  // namespace solid_effects_test
