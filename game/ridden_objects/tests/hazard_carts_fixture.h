// What the tests of the hazard carts, the ride's end and the minecart's
// sparks share: both listings in a synthetic image, stubs at the guest
// addresses of every other callee (the other minecart steps, terrain step,
// keep-alive checks and despawns, spawns, sounds, random number, hitbox
// and overlap scan, animation step, hurt event, the active player's slot)
// that log their calls, and a driver that runs one call interpreted and
// through the bodies from the same machine, which must agree.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "game/ridden_objects/ridden_objects_hazard_carts.bodies.h"
#include "game/ridden_objects/ridden_objects_minecart_sparks.bodies.h"
#include "game/ridden_objects/ridden_objects_hazard_carts.image.h"
#include "game/ridden_objects/ridden_objects_minecart_sparks.image.h"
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
#include "testsupport/log_rows.h"
#include "testsupport/test_env.h"

namespace hazard_carts_test {

using namespace qel_test::fixture_names;
using qel_test::LoggedCall;

inline const qel_test::RoutineRow kRoutines[] = {
#include "game/ridden_objects/ridden_objects_hazard_carts.routine_rows.inc"
#include "game/ridden_objects/ridden_objects_minecart_sparks.routine_rows.inc"
};

// The states' handlers and the helpers.
constexpr uint32_t kState6 = 0xB69D29, kState7 = 0xB69D3F, kState8 = 0xB69D59, kState9 = 0xB69D6A,
                   kState10 = 0xB69D72, kState11 = 0xB69DBB, kState12 = 0xB69DF8, kState13 = 0xB69E1C;
constexpr uint32_t kLanding = 0xB6A523, kSecondSpark = 0xB6A56A, kSparkSpawn = 0xB6A58D, kPlacement = 0xB6A59E,
                   kSparkBody = 0xB6A647, kRiderSpawn = 0xB6A660, kCollision = 0xB6A695, kStruck = 0xB6A6C3,
                   kBoardingState = 0xB6A6D3;

// Log tags: the low word of the callee's address.
constexpr uint16_t kTagCoast = 0x9E7E, kTagReset = 0x9FA9, kTagLeave = 0x9FF4, kTagPlace = 0xA01F,
                   kTagPoses = 0xA0CB, kTagTilt = 0xA249, kTagPicture = 0xA2FC, kTagTrack = 0xA38F,
                   kTagTerrain = 0xFB46, kTagKeepAlive = 0xF4BA, kTagWindow = 0xF4EE, kTagFree = 0xF500,
                   kTagSfxAlt = 0xFAF6, kTagSfx = 0xFB09, kTagSfxAlt2 = 0xFB27, kTagRandom = 0xFA4D,
                   kTagSpawnHigh = 0x802F, kTagSpawnLow = 0x804C, kTagHitbox = 0xA4D5, kTagScan = 0xA58D,
                   kTagAnim = 0x80E1, kTagHurt = 0xBAF8, kTagPlayer = 0x9B9C;

// Test cells (bank $7F). The spawn stubs hand out the slot in kFreeHigh
// (slots 30-50) or kFreeLow (2-28), 0 = none free; the keep-alive and
// window stubs free the actor while kOutside is not 0; the track stub
// leaves the gap kTrackGap; the random stub answers kRandom; the overlap
// scan finds the actor kScanHit when its class shares a bit with the mask.
constexpr uint32_t kFreeHigh = 0x7F7FE0, kFreeLow = 0x7F7FE2, kOutside = 0x7F7FE4, kTrackGap = 0x7F7FE6,
                   kRandom = 0x7F7FE8, kScanHit = 0x7F7FEA;

// The spark offset tables of the image at $B6:A603 and $B6:A625: entry i
// gives dx = 6i - 100 and dy = 50 - 3i (as signed bytes), so every entry
// differs and the index read can be told from the position.
inline int spark_dx(int i) { return 6 * i - 100; }
inline int spark_dy(int i) { return 50 - 3 * i; }

// The spark offset tables.
inline std::string spark_table_source() {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 34; ++i) bytes.push_back(static_cast<uint8_t>(spark_dx(i)));
  for (int i = 0; i < 34; ++i) bytes.push_back(static_cast<uint8_t>(spark_dy(i)));
  return qel_test::bytes_source(0xB6A603, bytes);
}
// The spark offset tables and the sign extension the poses use (unlogged:
// it has only 13 bytes before the poses).
inline std::string table_source() {
  return spark_table_source() + "org $B6:A0BE\n AND #$00FF; CMP #$0080; BCC sx_pos; ORA #$FF00\nsx_pos: RTS\n";
}

// Every stub logs the tag, then A, X and Y where the text names them as
// the callee's input (0 in place of the others). The other minecart steps
// (near, in bank $B6) leave X on the cart, as they are stated to (the tilt
// step, the picture and the track step the data bank $B6 too); the reset
// writes the new state and the ride fields it clears (those the tests look
// at), the track step the test's gap. The other callees keep no register
// the text names, apart from what they answer in: the keep-alive checks,
// the spawns and the scan in the carry, the random number in A, the active
// player's slot in Y (with A and the carry as stated, X unchanged). The
// first keep-alive check returns "X = dp $82 when the actor was not
// freed", the terrain step "X = dp $82"; the random number keeps X and Y
// and uses DP $4C and $4E as scratch; the sound entries keep X and Y.
inline std::vector<qel_test::Stub> stubs() {
  using qel_test::kLogsA;
  using qel_test::kLogsNone;
  using qel_test::kLogsX;
  using qel_test::kLogsY;
  using qel_test::Stub;
  const unsigned all = qel_test::kSpoilAll;
  const unsigned step = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry;
  // The sound entries: "On return: X and Y hold their values from entry";
  // A and the flags are changed (DP $F5 holds the effect number).
  const unsigned sound = qel_test::kSpoilA | qel_test::kSetCarry;
  const auto near = [&](uint32_t at, const std::vector<qel_test::Logged>& logs, std::string work = " LDX $82") {
    return Stub{.at = at, .near = true, .logs = logs, .work = std::move(work), .spoils = step};
  };
  const std::string bank_b6 = "; PEA $B6B6; PLB; PLB";
  // The spawns leave the data bank at $B5, as the real ones do.
  const auto spawn = [&](uint32_t at, uint32_t cell) {
    return Stub{.at = at, .logs = kLogsY,
                .work = " LDA " + qel_test::long_address(cell) + "; BEQ sp_none; STA $86; TAX; LDA #$0099; STA $0D45,X\n"
                        " PEA $B5B5; PLB; PLB; LDA #$0000; CLC; BRA done\nsp_none: STZ $86; LDA #$0000; SEC",
                .spoils = qel_test::kSpoilX | qel_test::kSpoilY};  // both ways "A = 0"
  };
  return {
      near(0xB69E7E, kLogsX),
      near(0xB69FA9, kLogsA,
           " LDX $82; STA $1029,X; STZ $1375,X; STZ $13E9,X; STZ $11A1,X; STZ $1341,X; STZ $145D,X\n"
           " PHA; LDA #$003C; STA $14C5,X; STA $14F9,X; LDA #$8000; STA $10D1,X; PLA"),
      near(0xB69FF4, kLogsNone),
      near(0xB6A01F, kLogsNone),
      near(0xB6A0CB, kLogsX, " LDX $82" + bank_b6),
      near(0xB6A249, kLogsNone, " LDX $82" + bank_b6),
      near(0xB6A2FC, kLogsX, " LDX $82" + bank_b6),
      near(0xB6A38F, kLogsNone, " LDX $82; LDA $7F:7FE6; STA $1631,X" + bank_b6),
      Stub{.at = 0xBFFB46, .logs = kLogsX, .work = " LDX $82", .spoils = step},
      // The countdown check returns "X = dp $82 when the actor was not
      // freed"; it states no carry; its window test overwrites DP $76.
      Stub{.at = 0xBDF4BA, .logs = kLogsNone, .work = " PHA; LDX $82; LDA $7F:7FE4; BEQ ka_in; STZ $0D45,X\nka_in: PLA",
           .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry, .scratch = {0x76}},
      qel_test::keep_alive_stub(0xBDF4EE, kLogsNone, " CLC; LDA $7F:7FE4; BEQ wi_in; STZ $0D45,X; SEC\nwi_in:"),
      Stub{.at = 0xBDF500, .logs = kLogsNone, .work = " LDX $82; STZ $0D45,X", .spoils = all},
      Stub{.at = 0xBFFAF6, .logs = kLogsA, .spoils = sound},
      Stub{.at = 0xBFFB09, .logs = kLogsA, .spoils = sound},
      Stub{.at = 0xBFFB27, .logs = kLogsA, .spoils = sound},
      Stub{.at = 0xBFFA4D, .logs = kLogsNone, .work = " LDA $7F:7FE8", .spoils = qel_test::kSetCarry,
           .scratch = {0x4C, 0x4E}},
      spawn(0xB5802F, kFreeHigh),
      spawn(0xB5804C, kFreeLow),
      // The box returns "X = dp $82, Y = the pose's record address".
      Stub{.at = 0xBBA4D5, .logs = kLogsNone, .work = qel_test::kHitboxReturn, .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry},
      // The scan: a hit leaves "dp $88 = X = first overlapping slot" (Y its
      // record, a stand-in address), none "dp $88 = 0, X = 2".
      Stub{.at = 0xBBA58D, .logs = kLogsA,
           .work = " PHA; LDA $7F:7FEA; TAX; PLA; CPX #$0000; BEQ sc_none; AND $11A1,X; BEQ sc_none\n"
                   " STX $88; LDY #$A534; SEC; BRA done\n"
                   "sc_none: STZ $88; LDX #$0002; LDY #$" + qel_test::hex_word(qel_test::kSpoiledY) + "; CLC",
           .spoils = qel_test::kSpoilA},
      // The animation step leaves "X = the actor's slot offset" and the
      // script's data bank.
      Stub{.at = 0xBE80E1, .logs = kLogsNone, .work = qel_test::kAnimAdvanceReturn, .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry},
      // The hurt event: the actor linked in $1375 of the actor in DP $82 gets 1.
      Stub{.at = 0xBFBAF8, .logs = kLogsNone, .work = " LDX $82; LDY $1375,X; LDA #$0001; STA $1595,Y", .spoils = all},
      // The active player's slot in Y, A and the carry as stated, "X is left unchanged".
      Stub{.at = 0x809B9C, .logs = kLogsNone, .work = qel_test::kActivePlayerSlotWork},
  };
}

using Machine = qel_test::RowMachine<LoggedCall>;

// A fresh machine with a cart (type 0x51) in `slot` at X $0400, Y $0080,
// level (tilt 8).
inline void fresh_cart(Machine& m, uint16_t slot, bool patterned = false) {
  m = Machine{};
  if (patterned) m.fill_with_pattern();
  m.set_field(wram::Sprite_Type, slot, 0x0051);
  m.set_field(wram::Sprite_XPos, slot, 0x0400);
  m.set_field(wram::Sprite_YPos, slot, 0x0080);
  m.set_field(wram::Sprite_Animation, slot, 8);
}

// How a routine is entered: the state handlers through the state table
// (X = state x 2, Y = the cart, a long return to the actor loop), the
// helpers by JSR with the registers the test gives, the spark body by the
// type main's long jump. What an entry leaves empty (the data bank and the flags among it)
// is the caller's, which the harness varies.
struct Entry {
  std::optional<uint16_t> a, x, y;
  uint8_t call_kind = kCallKindJsl;
  std::optional<uint8_t> db;
  std::optional<bool> carry, overflow;
};

class Rig : public ridden_objects_tests::RiddenRig<Machine> {
 protected:
  void SetUp() override {
    place_image({&qel_listing::ridden_objects_hazard_carts, &qel_listing::ridden_objects_minecart_sparks}, kRoutines,
                stubs(), table_source());
  }
  // One call of `entry` for the actor in `slot`, both ways, which must
  // agree; the machine goes on from the outcome.
  MachineOutcome call(uint32_t entry, uint16_t slot, const Entry& e) {
    return qel_test::slot_call(h, m, entry, slot, e);
  }
  // A state handler's frame for the cart in `slot` ("entered through the
  // state table with X = Sprite_State times 2 and Y = the cart's slot
  // offset").
  MachineOutcome state_frame(uint32_t handler, uint16_t slot) {
    return call(handler, slot, {.x = static_cast<uint16_t>(m.field(wram::Sprite_State, slot) * 2), .y = slot});
  }
  // Deadline cuts all through a call: each cut ends as the uncut run.
  std::vector<uint32_t> cut(uint32_t entry, uint16_t slot, const Entry& e) {
    return qel_test::slot_call_cuts(h, m, entry, slot, e, {.cuts = 150});
  }
};

}  // namespace hazard_carts_test
