// Shared helpers of the tests of the second and third camera types: their
// routines from their listings, stubs in the image for the camera-limit
// script (the per-frame step clamps to one zone held in WRAM and counts its
// calls; the start search records the targets it sees) and for the parallax
// build (records the frame counter, the word $08A5 and Camera_X it sees),
// the known guest addresses, and machines set up with all of it.
#pragma once

#include <set>

#include "game/camera/camera_camera_init23.bodies.h"
#include "game/camera/camera_camera_init23.image.h"
#include "game/camera/camera_camera_shared23.bodies.h"
#include "game/camera/camera_camera_shared23.image.h"
#include "game/camera/camera_camera_type2.bodies.h"
#include "game/camera/camera_camera_type2.image.h"
#include "game/camera/camera_camera_type3.bodies.h"
#include "game/camera/camera_camera_type3.image.h"
#include "game/camera/tests/camera23_model.h"
#include "game/camera/tests/stream_fixture.h"

namespace camera23_test {

using namespace stream_test;
using camera23_model::kZoneBottom;
using camera23_model::kZoneLeft;
using camera23_model::kZoneRight;
using camera23_model::kZoneSteps;
using camera23_model::kZoneTop;

inline const RoutineRow kShared23[] = {
#include "game/camera/camera_camera_shared23.routine_rows.inc"
};
inline const RoutineRow kType2[] = {
#include "game/camera/camera_camera_type2.routine_rows.inc"
};
inline const RoutineRow kType3[] = {
#include "game/camera/camera_camera_type3.routine_rows.inc"
};
inline const RoutineRow kInit23[] = {
#include "game/camera/camera_camera_init23.routine_rows.inc"
};

constexpr uint32_t kBounds = 0x80C246, kMotionX = 0x80C29C, kControllerX = 0x80C2D4;
constexpr uint32_t kNegativeLimit = 0x80C405, kPositiveLimit = 0x80C420;
constexpr uint32_t kFrame2 = 0x80C263, kMotion2 = 0x80C27D, kControllerY = 0x80C36D;
constexpr uint32_t kTargetX2 = 0x80C43B, kTargetY2 = 0x80C458;
constexpr uint32_t kFrame3 = 0x80C47B, kTargetX3 = 0x80C4A4, kTargetY3 = 0x80C4CA;
constexpr uint32_t kStart23 = 0x80C501, kLevelStart = 0x809E1E;

// Records of the stubs.
constexpr uint16_t kSearchSawX = 0x1F4A, kSearchSawY = 0x1F4C, kSearchDataBank = 0x1F4E;
constexpr uint16_t kParallaxCounter = 0x1F50, kParallaxWord = 0x1F52, kParallaxCameraX = 0x1F54,
                   kParallaxCalls = 0x1F56, kParallaxCameraY = 0x1F58;

// The camera-limit step: the zone's clamp (X first; the lower limit when it
// is at or above the target, the upper when below it, unsigned), with the
// data bank left at $B8 and "A, X and Y changed". The start search records
// what it sees and leaves the data bank at $B8, X unchanged, "A and Y hold
// no result". The parallax build records its inputs and returns "with the
// data bank register at $81, X = $01AD and DP $4C changed (DP $6C too on
// even frames)"; A and Y spoiled.
inline const char* kStubs = R"(
  org $B8:A853
  PHK; PLB
  LDA $1F48; INC A; STA $1F48
  LDA $1F40; CMP $1A5E; BCS store_x
  LDA $1F42; CMP $1A5E; BCS keep_x
  store_x: STA $1A5E
  keep_x: LDA $1F44; CMP $1A50; BCS store_y
  LDA $1F46; CMP $1A50; BCS keep_y
  store_y: STA $1A50
  keep_y: LDX #$5A5A; LDY #$A5A5; RTL
  org $B8:A7E7
  PHB; PHB; PLA; STA $1F4E
  PHK; PLB
  LDA $1A5E; STA $1F4A; LDA $1A50; STA $1F4C; LDY #$C3C3; RTL
  org $81:9489
  PHK; PLB
  LDA $28; STA $1F50; LDA $08A5; STA $1F52; LDA $088B; STA $1F54; LDA $0895; STA $1F58
  LDA $1F56; INC A; STA $1F56
  LDA #$C3C3; STA $4C; LDA $28; LSR A; BCS odd_frame; LDA #$C3C3; STA $6C
  odd_frame: LDX #$01AD; LDY #$3C3C; LDA #$A5A5; RTL
)";

// Every routine of the two types, the slot routine and the vertical follow
// as bodies; the stubs interpreted.
inline void add_camera23_routines(DiffHarness& h) {
  add_routine_lists(h, kShared23, kType2, kType3, kInit23, kPlayerSlot, kVerticalFollow);
}
inline void place_camera23(DiffHarness& h) {
  place_listings(h);
  for (const qel_test::ListingImage* l : {&qel_listing::camera_camera_shared23, &qel_listing::camera_camera_type2,
                                          &qel_listing::camera_camera_type3, &qel_listing::camera_camera_init23}) {
    h.place(*l);
  }
  h.place(kStubs);
}

// Machines for one routine: `h` with the bodies, `plain` all interpreted.
inline void set_up(Machines& m) {
  for (DiffHarness* h : {&m.h, &m.plain}) place_camera23(*h);
  add_camera23_routines(m.h);
}

// The current zone's limits, as a run's start sets them.
inline void zone_limits(uint16_t left, uint16_t right, uint16_t top, uint16_t bottom) {
  set16(kZoneLeft, left);
  set16(kZoneRight, right);
  set16(kZoneTop, top);
  set16(kZoneBottom, bottom);
}
// A zone wide enough to leave every target alone.
inline void open_zone() { zone_limits(0x0000, 0xFFFF, 0x0000, 0xFFFF); }

// The known guest addresses for the steps and returns of these routines
// (and of the streamer and the camera's other routines): the only places a
// body may yield.
inline const std::set<uint32_t>& given23() {
  static const std::set<uint32_t> s = [] {
    std::set<uint32_t> g = {
        // shared
        0x80C246, 0x80C24E, 0x80C253, 0x80C256, 0x80C25B, 0x80C25E, 0x80C262, 0x80C29C, 0x80C29F, 0x80C2C3, 0x80C2C8,
        0x80C2CB, 0x80C2D0, 0x80C2D3, 0x80C2D4, 0x80C2DC, 0x80C2E2, 0x80C2E3, 0x80C311, 0x80C318, 0x80C31A, 0x80C321,
        0x80C336, 0x80C33B, 0x80C33E, 0x80C343, 0x80C346, 0x80C347, 0x80C35C, 0x80C361, 0x80C364, 0x80C369, 0x80C36C,
        0x80C405, 0x80C407, 0x80C413, 0x80C418, 0x80C41B, 0x80C41C, 0x80C41F, 0x80C420, 0x80C422, 0x80C42E, 0x80C433,
        0x80C436, 0x80C437, 0x80C43A,
        // second type
        0x80C263, 0x80C26B, 0x80C26E, 0x80C270, 0x80C273, 0x80C276, 0x80C279, 0x80C27C, 0x80C27D, 0x80C280, 0x80C36D,
        0x80C375, 0x80C37B, 0x80C37C, 0x80C38F, 0x80C394, 0x80C396, 0x80C398, 0x80C39D, 0x80C3B1, 0x80C3C6, 0x80C3CF,
        0x80C3D2, 0x80C3D7, 0x80C3DA, 0x80C3DB, 0x80C3F0, 0x80C3F9, 0x80C3FC, 0x80C401, 0x80C404, 0x80C43B, 0x80C448,
        0x80C44F, 0x80C450, 0x80C457, 0x80C458, 0x80C46B, 0x80C472, 0x80C473, 0x80C47A,
        // third type
        0x80C47B, 0x80C483, 0x80C486, 0x80C488, 0x80C48B, 0x80C48E, 0x80C491, 0x80C49D, 0x80C4A0, 0x80C4A3,
        // targets of the third type and the level start
        0x80C4A4, 0x80C4AE, 0x80C4B1, 0x80C4BA, 0x80C4C1, 0x80C4C2, 0x80C4C9, 0x80C4CA, 0x80C4DD, 0x80C4E5, 0x80C4E8,
        0x80C4F1, 0x80C4F8, 0x80C4F9, 0x80C500, 0x80C501, 0x80C519, 0x80C51C, 0x80C525, 0x80C528, 0x80C52B, 0x80C52D,
        0x80C530, 0x80C533, 0x80C537, 0x80C53A, 0x80C56E, 0x80C57D, 0x80C580, 0x80C581, 0x80C585, 0x80C589, 0x80C59A,
        0x80C5A4, 0x80C5A8, 0x80C5AC, 0x80C5B5, 0x80C5B9, 0x80C5BC,
    };
    g.insert(stream_given().begin(), stream_given().end());
    return g;
  }();
  return s;
}

// What a vertical target of either type leaves: the actor's place below the
// view top, the whole-pixel target and its sign byte, the target's fraction
// byte untouched, X back at the slot; then deadline cuts across the run.
struct VerticalTarget {
  uint16_t down, whole;
  uint8_t sign, kept_fraction;
};
inline void expect_vertical_target(DiffHarness& h, const MachineOutcome& o, uint32_t entry, const VerticalTarget& want) {
  EXPECT_EQ(w(o, wram::Camera_ActorDownY), want.down);
  EXPECT_EQ(w(o, wram::Camera_TargetYWhole), want.whole);
  EXPECT_EQ(o.wram[0x1A52], want.sign);
  EXPECT_EQ(o.wram[0x1A4F], want.kept_fraction);
  EXPECT_EQ(o.x, 2);
  stream_test::cut_across(h, entry, given23());
}

}  // namespace camera23_test
