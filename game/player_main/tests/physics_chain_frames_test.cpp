// 300 frames of the common physics chain on a synthetic level with recorded
// input: a driver in the image sets the target speed, the facing and the
// jumps from the recording, enters the chain (mostly with gravity, some
// frames at the later entries) and logs the character after every frame.
// The gravity, speed, move, terrain-collision, hitbox and animation bodies
// run in one machine, the interpreter alone in the other; the logs agree
// frame by frame, and the stated rules hold on every frame.

#include <gtest/gtest.h>

#include <set>

#include "game/player_main/tests/chain_frames_fixture.h"

namespace physics_chain_fixture {
namespace {

using chain_frames::kFrames;
constexpr uint16_t kSlot = 2;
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
    const uint16_t target = chain_frames::recorded_target(f, 0x0400);
    uint16_t flags = (f == 20 || f == 110 || f == 150 || f == 250 || f == 251) ? 1 : 0;
    if (f >= 180 && f % 7 == 0) flags |= 2;
    if (f >= 180 && f % 11 == 0) flags |= 4;
    in.push_back({target, flags});
  }
  return in;
}

// Each frame: the target speed and the facing it gives, a jump press when
// the character stands, then the chain at the recorded entry.
const std::string kDriverSource = chain_frames::frames_driver(
    "  LDA $C0:3000,X; STA $0F25,Y; BEQ face_done; BMI face_left\n"
    "  LDA $0C69,Y; AND #$BFFF; STA $0C69,Y; BRA face_done\n"
    "face_left: LDA $0C69,Y; ORA #$4000; STA $0C69,Y\n"
    "face_done: LDA $C0:3400,X; AND #$0001; BEQ no_jump\n"
    "  LDA $12A5,Y; AND #$0001; BEQ no_jump\n"
    "  LDA #$0500; STA $0EF1,Y\n"
    "no_jump: LDA $C0:3400,X; AND #$0006; BEQ with_gravity\n"
    "  CMP #$0002; BEQ with_speed\n"
    "  JSL $BF:858B; BRA log\n"
    "with_gravity: JSL $BF:8584; BRA log\n"
    "with_speed: JSL $BF:8587\n",
    {"$0B19,Y", "$0BC1,Y", "$0E89,Y", "$0EF1,Y", "$12A5,Y", "$1B21", "$1A69", "$0D11,Y", "$0579", "$0C69,Y", "$00C5",
     "$00C7"});

void place_all(DiffHarness& d) {
  chain_frames::place_chain_world(d, {&qel_listing::player_main_fall_out, &qel_listing::physics_terrain_collision_b});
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
  chain_frames::set_walking_start(kSlot, 0x0040, 0x0101);
  set16(wram::Level_StatusFlags, 0x0008);
  set16(wram::Player_PeakY, 0x0040);
}

uint16_t rec(const MachineOutcome& o, int frame, uint16_t item) {
  return physics_chain_fixture::frame_record(o, kRecordBytes, frame, item);
}

TEST(PhysicsChainFrames, ThreeHundredFramesEqualTheInterpreterFrameByFrame) {
  MachineOutcome got;
  ASSERT_NO_FATAL_FAILURE(
      chain_frames::expect_chain_frames_like_interpreter(place_all, {kChainRoutines}, start, kRecordBytes, got));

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
