// 300 frames of the common physics chain on a synthetic level with recorded
// input: a driver in the image sets the target speed, the facing and the
// jumps from the recording, enters the chain (mostly with gravity, some
// frames at the later entries) and logs the character after every frame.
// The gravity, speed, move, terrain-collision, hitbox and animation bodies
// run in one machine, the interpreter alone in the other; the logs agree
// frame by frame, and the stated rules hold on every frame.

#include <gtest/gtest.h>

#include <set>

#include "game/animation/tests/animation_fixture.h"
#include "game/physics/tests/terrain_collision_fixture.h"
#include "game/player_main/tests/physics_chain_fixture.h"
#include "game/sprites/sprites_hitboxes.bodies.h"
#include "game/sprites/sprites_hitboxes.image.h"

namespace physics_chain_fixture {
namespace {

const qel_test::RoutineRow kHitboxRoutines[] = {
#include "game/sprites/sprites_hitboxes.routine_rows.inc"
};

constexpr int kFrames = 300;
constexpr uint16_t kSlot = 2;
constexpr uint32_t kDriver = 0xC02000;
constexpr uint16_t kRecordBytes = 24;
enum : uint16_t { kX, kY, kXSpeed, kYSpeed, kContact, kPeak, kLook, kPose, kStatus, kAttr, kLeft, kTop };

// The recording: the target X speed, bit 0 a jump press, bits 1-2 the entry
// (0 with gravity, 1 without, 2 the core alone).
struct Input {
  uint16_t target, flags;
};
std::vector<Input> recording() {
  std::vector<Input> in;
  for (int f = 0; f < kFrames; ++f) {
    uint16_t target = 0;
    if (f < 60) target = 0x0300;
    else if (f >= 100 && f < 180) target = 0xFD00;
    else if (f >= 180 && f < 240) target = 0x0400;
    uint16_t flags = (f == 20 || f == 110 || f == 150 || f == 250 || f == 251) ? 1 : 0;
    if (f >= 180 && f % 7 == 0) flags |= 2;
    if (f >= 180 && f % 11 == 0) flags |= 4;
    in.push_back({target, flags});
  }
  return in;
}

const char* const kDriverSource = R"(
org $C0:2000
  LDX $82; LDA #$0001; JSL $BE:80AF
  STZ $1C80; STZ $1C82
loop:
  LDX $1C80; LDY $82
  LDA $C0:3000,X; STA $0F25,Y; BEQ face_done; BMI face_left
  LDA $0C69,Y; AND #$BFFF; STA $0C69,Y; BRA face_done
face_left: LDA $0C69,Y; ORA #$4000; STA $0C69,Y
face_done: LDA $C0:3400,X; AND #$0001; BEQ no_jump
  LDA $12A5,Y; AND #$0001; BEQ no_jump
  LDA #$0500; STA $0EF1,Y
no_jump: LDA $C0:3400,X; AND #$0006; BEQ with_gravity
  CMP #$0002; BEQ with_speed
  JSL $BF:858B; BRA log
with_gravity: JSL $BF:8584; BRA log
with_speed: JSL $BF:8587
log: LDY $82; LDX $1C82
  LDA $0B19,Y; STA $7F:0000,X
  LDA $0BC1,Y; STA $7F:0002,X
  LDA $0E89,Y; STA $7F:0004,X
  LDA $0EF1,Y; STA $7F:0006,X
  LDA $12A5,Y; STA $7F:0008,X
  LDA $1B21; STA $7F:000A,X
  LDA $1A69; STA $7F:000C,X
  LDA $0D11,Y; STA $7F:000E,X
  LDA $0579; STA $7F:0010,X
  LDA $0C69,Y; STA $7F:0012,X
  LDA $00C5; STA $7F:0014,X
  LDA $00C7; STA $7F:0016,X
  TXA; CLC; ADC #$0018; STA $1C82
  LDA $1C80; INC A; INC A; STA $1C80
  CMP #$0258; BEQ done
  JMP loop
done: RTL
)";

// The level: a floor at Y $0040 with a raised block over columns 12-14.
terrain_collision_test::Level level() {
  terrain_collision_test::Level l = terrain_collision_test::flat(0x0040);
  for (int c = 12; c <= 14; ++c) {
    l[c].bottom = 0x0041;
    l[c].top = 0x0058;
  }
  return l;
}

void place_all(DiffHarness& d) {
  d.place(qel_listing::player_main_physics_chain);
  d.place(qel_listing::player_main_fall_out);
  physics_test::place_physics_code(d);
  d.place(qel_listing::physics_terrain_collision_a);
  d.place(qel_listing::physics_terrain_collision_b);
  d.place(qel_listing::sprites_hitboxes);
  physics_chain_fixture::place_walking_character(d);
  d.place(terrain_collision_test::kProbeStub);
  d.place(terrain_collision_test::level_data(level()));
  d.place(logger() + logging_stub(kAnimSpeed, 0xAA82, false) + logging_stub(kTimers, 0xA44A, false) + zones_stub() +
          take_life_stub());
  const std::vector<Input> in = recording();
  for (int f = 0; f < kFrames; ++f) {
    d.rom().put16(0xC03000u + 2u * f, in[f].target);
    d.rom().put16(0xC03400u + 2u * f, in[f].flags);
  }
  d.place(kDriverSource);
}

void start(CpuState&) {
  physics_test::set_reset_addends();
  set16(wram::Sprite_CurrentSlot, kSlot);
  set16(wram::Player_CharIndex, 0);
  set16(wram::Level_Type, 0);
  set16(wram::Level_YBase, 0x0200);
  set16(wram::Camera_MinX, 0x0000);
  set16(wram::Camera_MaxX, 0x0100);
  set16(wram::Level_StatusFlags, 0x0008);
  set_field(wram::Sprite_XPos, kSlot, 0x0080);
  set_field(wram::Sprite_YPos, kSlot, 0x0040);
  set_field(wram::Sprite_ContactFlags, kSlot, 0x0101);
  set_field(wram::Sprite_OamAttr, kSlot, 0x0200);
  set16(wram::Player_PeakY, 0x0040);
}

uint16_t rec(const MachineOutcome& o, int frame, uint16_t item) {
  return physics_chain_fixture::frame_record(o, kRecordBytes, frame, item);
}

TEST(PhysicsChainFrames, ThreeHundredFramesEqualTheInterpreterFrameByFrame) {
  qel_test::reset_runtime();
  DiffHarness bodies, plain;
  place_all(bodies);
  place_all(plain);
  qel_test::add_routines(bodies, kChainRoutines);
  qel_test::add_routines(bodies, physics_test::kPhysicsRoutines);
  qel_test::add_routines(bodies, terrain_collision_test::kTerrainRoutines);
  qel_test::add_routines(bodies, kHitboxRoutines);
  qel_test::add_routines(bodies, anim_test::kAllRoutines);
  MachineOutcome got;
  ASSERT_NO_FATAL_FAILURE(
      physics_chain_fixture::expect_frames_like_interpreter(bodies, plain, kDriver, start, kFrames, kRecordBytes, got));

  // The stated rules, frame by frame.
  std::set<uint16_t> poses;
  uint16_t min_x = 0xFFFF, max_x = 0, max_y = 0;
  bool landed_after_jump = false, status_cleared = false;
  uint16_t previous_peak = 0x0040;
  for (int f = 0; f < kFrames; ++f) {
    SCOPED_TRACE(testing::Message() << "frame " << f);
    const uint16_t x = rec(got, f, kX), y = rec(got, f, kY), peak = rec(got, f, kPeak);
    const bool flipped = (rec(got, f, kAttr) & 0x4000) != 0;
    // Look-ahead: $38 + 3/128 of the speed magnitude ahead, minus 3/128 flipped.
    const uint16_t speed = rec(got, f, kXSpeed);
    const uint16_t v = (speed & 0x8000) ? static_cast<uint16_t>(-speed) : speed;
    const uint16_t near = static_cast<uint16_t>((v >> 7) + (v >> 6));
    EXPECT_EQ(rec(got, f, kLook), flipped ? static_cast<uint16_t>(-near) : static_cast<uint16_t>(near + 0x38));
    // The peak only rises between landings, and never lies below Y.
    EXPECT_FALSE(static_cast<uint16_t>(peak - y) & 0x8000);
    EXPECT_TRUE(peak == y || peak == previous_peak) << std::hex << peak << " " << previous_peak << " " << y;
    if (!((peak - previous_peak) & 0x8000) && peak != previous_peak) {
      EXPECT_EQ(peak, y);
    }
    previous_peak = peak;
    // The rectangle: the hitbox 8 pixels left of X and 32 above Y, from the
    // camera's left limit 0 and the vertical reference $0200.
    EXPECT_EQ(rec(got, f, kLeft), static_cast<uint16_t>(x - 8));
    EXPECT_EQ(rec(got, f, kTop), static_cast<uint16_t>(0x0200 - (y + 32)));
    poses.insert(rec(got, f, kPose));
    min_x = std::min(min_x, x);
    max_x = std::max(max_x, x);
    max_y = std::max(max_y, y);
    if (max_y > 0x0060 && (rec(got, f, kContact) & 1)) landed_after_jump = true;
    if (!(rec(got, f, kStatus) & 0x0008)) status_cleared = true;
  }
  // The character walked both ways, jumped and landed, and its animation ran.
  EXPECT_GT(max_x - min_x, 0x40);
  EXPECT_GT(max_y, 0x0060);
  EXPECT_TRUE(landed_after_jump);
  EXPECT_TRUE(status_cleared);
  EXPECT_EQ(poses, (std::set<uint16_t>{2, 4, 6}));
}

}  // namespace
}  // namespace physics_chain_fixture
