// The rider helpers' rig: the fuel rig with the rider listing, a dip table
// of the test's own and a synthetic caller that runs the riding sequence of
// the platform's states (age the history, take the dip off, a stand-in for
// the path follower, put the dip on, platform step, camera follow, walk-off
// push, dip start).
#pragma once

#include "game/lives_and_assorted/lives_and_assorted_platform_rider.bodies.h"
#include "game/lives_and_assorted/lives_and_assorted_platform_rider.image.h"
#include "game/lives_and_assorted/tests/platform_fuel_fixture.h"

namespace platform_fuel {

inline const qel_test::RoutineRow kRiderRoutines[] = {
#include "game/lives_and_assorted/lives_and_assorted_platform_rider.routine_rows.inc"
};

constexpr uint32_t kCameraFollow = 0xB6AD1E, kAgeHistory = 0xB6AE58, kWalkOffPush = 0xB6AE72, kDipOff = 0xB6AEAE,
                   kDipOn = 0xB6AEBE, kDipStart = 0xB6AEDF, kLeftBehind = 0xB6AF1A, kHoldTest = 0xB6AF34,
                   kStepInPlace = 0xB6AF71;

// The synthetic riding caller, and the path-follower stand-in it calls
// (which adds the platform's Y speed's high byte to its Y position and logs).
constexpr uint32_t kRidingCaller = 0xB6C000, kPathStandIn = 0xB6C100;
constexpr uint16_t kTagPath = 0xC100;

// The dip table of the test image at $B6:AEFC (the end mark last). T[0]
// and T[1] are not 0, so that the stated quirks of both show.
inline const std::vector<uint16_t> kDipTable = {0x0001, 0x0002, 0xFFFE, 0xFFFC, 0xFFFD, 0x0003, 0x8000};

inline std::string rider_source() {
  std::string s = "org $B6:AEFC\n";
  for (uint16_t w : kDipTable) s += " dw $" + qel_test::hex_word(w) + "\n";
  s += R"(
    org $B6:C000
    JSR $AE58
    JSR $AEAE
    JSR $C100
    LDX $82
    JSR $AEBE
    JSL $BF:EAA8
    JSR $AD1E
    LDX $82
    JSR $AE72
    JSR $AEDF
    RTS
  )";
  return s;
}

// The path-follower stand-in, in place at $B6:C100 (near): like the path
// follower it keeps X (= DP $82) and spoils A, Y and the carry.
inline qel_test::Stub path_stand_in() {
  return {.at = kPathStandIn,
          .near = true,
          .logs = {qel_test::kLogA, qel_test::kLogX, qel_test::kLogY},
          .work = " LDX $82; LDA $0EF1,X; XBA; AND #$00FF; CMP #$0080; BCC pf_up; ORA #$FF00\n"
                  "pf_up: CLC; ADC $0BC1,X; STA $0BC1,X",
          .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry,
          .in_place = true};
}

class RiderRig : public Rig {
 protected:
  void place_more() override {
    h.place(qel_listing::lives_and_assorted_platform_rider);
    h.place(rider_source());
    qel_test::place_stubs(h, {path_stand_in()});
  }
  void add_more() override { qel_test::add_routines(h, kRiderRoutines); }
  void player(uint16_t slot, uint16_t x) {
    m.set(0x056F, slot / 2);
    m.set_field(wram::Sprite_XPos, slot, x);
  }
};

}  // namespace platform_fuel
