// Shared pieces of the Y-button, carrying and B-stroke tests: the three
// listings with their bodies (and the input dispatch's), logging stubs for
// the callees in other subsystems, and a run through the bodies against the
// same image run wholly in the interpreter.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "game/player_input/player_input_carrying.bodies.h"
#include "game/player_input/player_input_carrying.image.h"
#include "game/player_input/player_input_riding_press.bodies.h"
#include "game/player_input/player_input_riding_press.image.h"
#include "game/player_input/player_input_y_dash.bodies.h"
#include "game/player_input/player_input_y_dash.image.h"
#include "game/player_input/tests/player_input_fixture.h"
#include "game/tests/callee_stubs.h"
#include "game/tests/fixture_names.h"
#include "testsupport/stub_source.h"

namespace y_button_test {

using player_input_test::bf;
using player_input_test::field;
using player_input_test::get16;
using player_input_test::hex4;
using player_input_test::mode_row;
using player_input_test::set16;
using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kYButtonRoutines[] = {
#include "game/player_input/player_input_carrying.routine_rows.inc"
#include "game/player_input/player_input_riding_press.routine_rows.inc"
#include "game/player_input/player_input_y_dash.routine_rows.inc"
};

// The callees' stubs log (id, A at the call) in the kit's log, here in bank
// $7E: a byte count at kLogIndex, the entries from kLog.
constexpr uint16_t kLogIndex = 0x1FF0;
constexpr uint16_t kLog = 0x1E80;
inline constexpr qel_test::StubPlaces kPlaces{.log_count = 0x7E0000u + kLogIndex, .log_base = 0x7E0000u + kLog};
// Stub controls: the scan's result (carry from bit 0, the slot it reports)
// and whether the probe ahead reports the way blocked.
constexpr uint16_t kScanFound = 0x1FE0, kScanSlot = 0x1FE2, kProbeBlocked = 0x1FE4;

// Ids of the stubbed callees: their addresses' low words.
constexpr uint16_t kSetAnimation = 0x80A4, kRidingAnimation = 0x8092, kProbeStop = 0x902B, kRidingStep = 0x98AC;
constexpr uint16_t kSound = 0xFB27, kHitbox = 0xA4C8, kScan = 0xA58D, kEmpty = 0xBA39;

struct Call {  // (callee id, A)
  uint16_t first, second;
  bool operator==(const Call&) const = default;
};
QEL_TEST_PRINTABLE_ROW(Call)

// A stub at `address` (24-bit) logging (id, A); `extra` runs after the log
// with A as at the call, then what `spoils` names is spoiled; returns by
// RTL when `far`, else RTS.
inline std::string logging_stub(uint32_t address, uint16_t id, bool far, const std::string& extra = "",
                                unsigned spoils = qel_test::kSpoilAll) {
  return qel_test::stub_source(
      {.at = address, .near = !far, .logs = {qel_test::kLogA}, .work = extra, .spoils = spoils, .tag = id}, kPlaces);
}

inline std::vector<Call> calls(const MachineOutcome& o) { return qel_test::read_rows<Call>(o.wram, kPlaces); }

// The callees outside these listings, with the effects the tests rely on
// and what they leave changed: the animation requests remember the number
// for the character and return with X = DP $82, the data bank $BE and Y
// spoiled (A is kept: the probe after the dash start's request reads no A,
// and its logged A shows which request went before); the probe ahead zeroes
// both X speeds when told and answers in the carry (X = DP $82 then); the
// sound start keeps X and Y and writes DP $F5; the riding step leaves X =
// DP $82 and Y = DP $84; the hitbox returns "X = dp $82" (A, Y and the
// carry spoiled); the scan answers in the carry and DP $88; the
// common empty step is a bare RTS.
inline std::string callee_stubs() {
  using qel_test::kSpoilA;
  using qel_test::kSpoilAXY;
  using qel_test::kSpoilX;
  using qel_test::kSpoilY;
  using qel_test::kSetCarry;
  const std::string remember = "PHY; LDY $84; STA $16AD,Y; PLY; LDX $82; PHK; PLB";
  std::string s;
  s += logging_stub(0xBE80A4, kSetAnimation, true, remember, kSpoilY | kSetCarry);
  s += "org $BE:8092\nJMP $8300\n" +  // 18 bytes before $80A4
       logging_stub(0xBE8300, kRidingAnimation, true, remember, kSpoilY | kSetCarry);
  s += logging_stub(0xBF902B, kProbeStop, false,
                    "LDA $" + hex4(kProbeBlocked) + "; BEQ probe_open; LDX $82; STZ $0E89,X; STZ $0F25,X; SEC; BRA done\n"
                    "probe_open: LDX #$" + hex4(qel_test::kSpoiledX) + "; CLC",
                    kSpoilA | kSpoilY);
  s += logging_stub(0xBF98AC, kRidingStep, false, "LDX $82; LDY $84", kSpoilA | kSetCarry);
  s += logging_stub(0xBFFB27, kSound, true, "STA $F5", kSpoilA | kSetCarry);
  s += logging_stub(0xBBA4C8, kHitbox, true, qel_test::kHitboxReturn, kSpoilA | kSpoilY | kSetCarry);
  s += logging_stub(0xBBA58D, kScan, true, "LDA $" + hex4(kScanSlot) + "; STA $88; LDA $" + hex4(kScanFound) + "; LSR A",
                    kSpoilAXY);
  s += logging_stub(0xBFBA39, kEmpty, false, "", qel_test::kKeepAll);
  return qel_test::logger_source(kPlaces) + s;
}

// A test with the three listings, the input dispatch listings, the callee
// stubs and every body except those a test replaces by stubs.
class YButtonTest : public player_input_test::InputCodeTest {
 protected:
  void SetUp() override {
    InputCodeTest::SetUp();
    add_unstubbed(kYButtonRoutines);
    add_unstubbed(player_input_test::kPlayerInputRoutines);
    stubs = callee_stubs();
  }

  qel_test::StubPlaces log_places() const override { return kPlaces; }

  void place_all(DiffHarness& d) const override {
    player_input_test::place_input_code(d);
    d.place(qel_listing::player_input_y_dash);
    d.place(qel_listing::player_input_carrying);
    d.place(qel_listing::player_input_riding_press);
    d.place(stubs);
  }
};

}  // namespace y_button_test
