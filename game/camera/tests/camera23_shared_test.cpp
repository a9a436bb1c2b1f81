// The shared steps of the second and third camera types: the speed limits,
// the target bounds with the camera-limit step, and the horizontal speed
// controller with the motion and commit. Each runs as a body and in the
// interpreter on the listing's bytes; the results are checked against the
// values the original game defines (its edge cases) and against the reference
// model, and deadlines cut the runs at every step.
#include "game/camera/tests/camera23_fixture.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace {

using namespace camera23_test;
namespace model = camera23_model;

class Camera23SharedTest : public ::testing::Test {
 protected:
  Machines m;
  void SetUp() override {
    qel_test::reset_runtime();
    set_up(m);
  }
};

// ---- the speed limits ----------------------------------------------------------------

struct LimitCase {
  uint16_t speed, limit;
};
// The stated values: the speed pushed away from zero by $00E0 and rounded
// down to a multiple of $0080, within 1 to 4 pixels a frame.
const LimitCase kNegativeLimits[] = {{0x0000, 0xFF00}, {0xFFF0, 0xFF00}, {0xFF00, 0xFE00}, {0xFD00, 0xFC00},
                                     {0xFC80, 0xFC00}, {0x8000, 0xFC00}, {0xFF20, 0xFE00}, {0xFE9F, 0xFD80},
                                     {0x0400, 0xFF00}, {0xFF00 - 0x0100, 0xFD00}};
const LimitCase kPositiveLimits[] = {{0xFFFF, 0x0100}, {0x0000, 0x0100}, {0x0020, 0x0100}, {0x0100, 0x0180},
                                     {0x0300, 0x0380}, {0x0320, 0x0400}, {0x7FFF, 0x0400}, {0x00A0, 0x0180},
                                     {0x8000, 0x0100}, {0x029F, 0x0300}};

TEST_F(Camera23SharedTest, SpeedLimitsAsTheDesignStates) {
  for (const bool positive : {false, true}) {
    for (const LimitCase& c : positive ? kPositiveLimits : kNegativeLimits) {
      SCOPED_TRACE(testing::Message() << std::hex << (positive ? "positive" : "negative") << " speed $" << c.speed);
      m.on_start([c](CpuState& s) {
        s.a = c.speed;
        s.flag_n = (c.speed & 0x8000) ? 1 : 0;
        s.flag_z = c.speed == 0;
      });
      const uint32_t entry = positive ? kPositiveLimit : kNegativeLimit;
      const MachineOutcome o = run_all_ways(m, entry);
      EXPECT_EQ(o.a, c.limit);
      EXPECT_EQ(o.a, positive ? model::positive_limit(c.speed) : model::negative_limit(c.speed));
      stream_test::cut_across(m.h, entry, given23());
    }
  }
}

// ---- the bounds and the script step ----------------------------------------------------

struct BoundsCase {
  uint16_t min_x, target_x, target_y;
  uint16_t want_x, want_y;
};
const BoundsCase kBounds23[] = {
    {0x0100, 0x00F0, 0x0010, 0x0100, 0x0010},  // left of the limit: raised
    {0x0100, 0x0100, 0x0010, 0x0100, 0x0010},  // at the limit
    {0x0100, 0x0180, 0x0000, 0x0180, 0x0000},  // right of it; 0 is not negative
    {0x0100, 0xFFF0, 0xFFF8, 0x0100, 0x0000},  // negative: raised; negative Y: 0
    {0x0000, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF},
    {0x0000, 0x8000, 0x8000, 0x0000, 0x0000},
    {0x9000, 0x8800, 0x0001, 0x9000, 0x0001},  // a limit with bit 15 set
    {0x9000, 0x9100, 0x0001, 0x9000, 0x0001},  // bit 15 set: raised though above the limit
};

TEST_F(Camera23SharedTest, BoundsKeepTheTargetsInTheLevelThenRunTheScriptStep) {
  for (const BoundsCase& c : kBounds23) {
    SCOPED_TRACE(testing::Message() << std::hex << "min $" << c.min_x << " x $" << c.target_x << " y $" << c.target_y);
    m.on_start([c](CpuState&) {
      open_zone();
      set16(wram::Camera_MinX, c.min_x);
      set32(wram::Camera_TargetXValue, 0xA5000011u | static_cast<uint32_t>(c.target_x) << 8);
      set32(wram::Camera_TargetY, 0x5A000022u | static_cast<uint32_t>(c.target_y) << 8);
      set16(kZoneSteps, 7);
    });
    const MachineOutcome o = run_against_model(m, kBounds, [](camera_model::Ram& r) { model::bounds(r); });
    EXPECT_EQ(w(o, wram::Camera_TargetX), c.want_x);
    EXPECT_EQ(w(o, wram::Camera_TargetYWhole), c.want_y);
    // The fraction and sign bytes are not touched.
    EXPECT_EQ(o.wram[0x1A5D], 0x11);
    EXPECT_EQ(o.wram[0x1A60], 0xA5);
    EXPECT_EQ(o.wram[0x1A4F], 0x22);
    EXPECT_EQ(o.wram[0x1A52], 0x5A);
    EXPECT_EQ(w(o, kZoneSteps), 8);  // one script step
    EXPECT_EQ(o.db, 0xB8);           // as the step leaves it
    stream_test::cut_across(m.h, kBounds, given23());
  }
}

// The script step runs after the bounds: a zone whose left limit lies right
// of the raised target moves it further; one whose bottom lies above the
// target brings it up.
TEST_F(Camera23SharedTest, TheZoneClampsAfterTheBounds) {
  m.on_start([](CpuState&) {
    zone_limits(0x0200, 0x0300, 0x0010, 0x0080);
    set16(wram::Camera_MinX, 0x0100);
    set16(wram::Camera_TargetX, 0xFFF0);
    set16(wram::Camera_TargetYWhole, 0x0100);
  });
  const MachineOutcome o = run_all_ways(m, kBounds);
  EXPECT_EQ(w(o, wram::Camera_TargetX), 0x0200);
  EXPECT_EQ(w(o, wram::Camera_TargetYWhole), 0x0080);
}

// The bounds with the real camera-limit step over the stand-in: the step
// reads the current zone (CamLimit_ZoneIndex $1E0F, twice its number) from
// the script of the level type (at $B8:AB8C for type 3, else at $B8:B35F):
// left, width/4, top, height/4 into DP $50-$56 as left, right, top and
// bottom; a zone without commands goes straight to the clamp (the lower
// limit when it is at or above the target, the upper when below, unsigned)
// and leaves the data bank at $B8.
TEST_F(Camera23SharedTest, BoundsWithTheRealLimitStepClampToTheScriptsZone) {
  m.place(qel_listing::camera_limit_script);
  qel_test::add_routines(m.h, kLimitScript);
  // Each script: three offsets (two zones and the end), then the records.
  const auto script = [](uint32_t at, std::vector<std::array<uint16_t, 4>> zones) {
    std::vector<uint8_t> b;
    const uint16_t first = static_cast<uint16_t>(2 * (zones.size() + 1));
    for (size_t z = 0; z <= zones.size(); ++z) {
      const uint16_t off = static_cast<uint16_t>(first + 6 * z);
      b.push_back(static_cast<uint8_t>(off));
      b.push_back(static_cast<uint8_t>(off >> 8));
    }
    for (const auto& z : zones) {
      b.insert(b.end(), {static_cast<uint8_t>(z[0]), static_cast<uint8_t>(z[0] >> 8), static_cast<uint8_t>(z[1]),
                         static_cast<uint8_t>(z[2]), static_cast<uint8_t>(z[2] >> 8), static_cast<uint8_t>(z[3])});
    }
    return qel_test::bytes_source(at, b);
  };
  // {left, width/4, top, height/4}
  m.place(script(0xB8B35F, {{0x0200, 0x40, 0x0010, 0x1C}, {0x1000, 0x80, 0x0400, 0x10}}));
  m.place(script(0xB8AB8C, {{0x0050, 0x10, 0x0000, 0x08}, {0x3000, 0x01, 0x3000, 0x01}}));
  struct Case {
    const char* what;
    uint16_t type, zone, x, y;
    uint16_t want_x, want_y, left, right, top, bottom;
  };
  const Case cases[] = {
      {"left of and below the zone", 0, 0, 0x0100, 0x0100, 0x0200, 0x0080, 0x0200, 0x0300, 0x0010, 0x0080},
      {"on the low edges", 0, 0, 0x0200, 0x0010, 0x0200, 0x0010, 0x0200, 0x0300, 0x0010, 0x0080},
      {"on the high edges", 2, 0, 0x0300, 0x0080, 0x0300, 0x0080, 0x0200, 0x0300, 0x0010, 0x0080},
      {"one past the high edges", 0, 0, 0x0301, 0x0081, 0x0300, 0x0080, 0x0200, 0x0300, 0x0010, 0x0080},
      {"inside", 0, 0, 0x0280, 0x0040, 0x0280, 0x0040, 0x0200, 0x0300, 0x0010, 0x0080},
      {"the second zone", 0, 2, 0x0100, 0x0500, 0x1000, 0x0440, 0x1000, 0x1200, 0x0400, 0x0440},
      {"level type 3 reads its own script", 3, 0, 0x0100, 0x0005, 0x0090, 0x0005, 0x0050, 0x0090, 0x0000, 0x0020},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m.on_start([c](CpuState&) {
      set16(wram::Camera_MinX, 0x0000);
      set16(wram::Camera_TargetX, c.x);
      set16(wram::Camera_TargetYWhole, c.y);
      set16(0x0032, c.type);
      set16(0x1E0F, c.zone);
    });
    const MachineOutcome o = run_all_ways(m, kBounds);
    EXPECT_EQ(w(o, wram::Camera_TargetX), c.want_x);
    EXPECT_EQ(w(o, wram::Camera_TargetYWhole), c.want_y);
    EXPECT_EQ(w(o, 0x0050), c.left);
    EXPECT_EQ(w(o, 0x0052), c.right);
    EXPECT_EQ(w(o, 0x0054), c.top);
    EXPECT_EQ(w(o, 0x0056), c.bottom);
    EXPECT_EQ(w(o, 0x1E0F), c.zone);
    EXPECT_EQ(o.db, 0xB8);
  }
}

// ---- the horizontal speed controller and the motion -------------------------------------

struct MotionCase {
  const char* what;
  uint32_t target, follow, velocity;
  uint16_t actor_speed = 0, min_x = 0, camera_y = 0x0040;
  uint32_t want_velocity;
  uint16_t want_x;
};
const MotionCase kMotions[] = {
    {"at rest, 100 pixels right: raised by a half pixel", fixed(0x0200), fixed(0x019C), 0, 0, 0, 0x40,
     0x80, 0x019C},
    {"the raise to $0180 capped back at the still actor's limit", fixed(0x0200), fixed(0x019C), 0x0100, 0,
     0, 0x40, 0x0100, 0x019D},
    {"a running actor allows more", fixed(0x0200), fixed(0x0100), 0x0180, 0x0300, 0, 0x40, 0x0200, 0x0102},
    {"less than a pixel right in another whole pixel: lowered to -1/2", fixed(0x0101, 0x10),
     fixed(0x0100, 0xF0), 0, 0, 0, 0x40, 0xFFFFFF80u, 0x0100},
    {"equal whole pixels, different fractions: stopped", fixed(0x0100, 0xF0), fixed(0x0100, 0x10),
     0x0230, 0, 0, 0x40, 0, 0x0100},
    {"s = d: lowered (braking right)", fixed(0x0108), fixed(0x0100), 0x0200, 0, 0, 0x40, 0x0180, 0x0101},
    {"s = d: lowered (speeding up left)", fixed(0x00F8), fixed(0x0100), 0xFFFFFE00u, 0x0000, 0, 0x40,
     0xFFFFFF00u, 0x00FF},
    {"lowered past a still actor's negative limit: capped back to it", fixed(0x0000), fixed(0x0100),
     0xFFFFFF00u, 0, 0, 0x40, 0xFFFFFF00u, 0x00FF},
    {"moving left faster than a quarter of the distance: raised", fixed(0x00F8), fixed(0x0100),
     0xFFFFFC00u, 0xFE00, 0, 0x40, 0xFFFFFC80u, 0x00FC},
    {"target left while moving right: lowered, no cap on the positive side", fixed(0x0050),
     fixed(0x0100), 0x0300, 0, 0, 0x40, 0x0280, 0x0102},
    {"a fast velocity above the limit only falls by $80 on a lowering", fixed(0x0104), fixed(0x0100),
     0x0400, 0, 0, 0x40, 0x0380, 0x0103},
    {"held at the left limit while the position is left of it", fixed(0x0100), fixed(0x00F8), 0, 0,
     0x0100, 0x40, 0x0080, 0x0100},
    {"a negative position is held at the limit", fixed(0x0010), fixed(-8), 0, 0, 0x0000, 0x40, 0x0080,
     0x0000},
    {"Camera_Y $FFFE floored to 0", fixed(0x0100), fixed(0x0100), 0, 0, 0, 0xFFFE, 0, 0x0100},
    {"a negative 24.8 target far left: lowered into the negative limit", fixed(-300), fixed(0x0010),
     0xFFFFFF00u, 0xFC00, 0, 0x40, 0xFFFFFE80u, 0x000E},
    // Low word $8000: the first shift already brings in the sign (s = -$200 < d = $100).
    {"a velocity whose low word is $8000 shifts as negative: raised", fixed(0x0200), fixed(0x0100), 0xFFFF8000u, 0,
     0, 0x40, 0xFFFF8080u, 0x0080},
};

TEST_F(Camera23SharedTest, MotionFollowsTheControllerTable) {
  for (const MotionCase& c : kMotions) {
    SCOPED_TRACE(c.what);
    m.on_start([c](CpuState&) {
      set16(wram::Sprite_CurrentSlot, 4);
      set16(wram::Sprite_XSpeed + 4, c.actor_speed);
      set16(wram::Sprite_XSpeed + 2, 0x0400);  // another slot's speed, never read
      set16(wram::Camera_MinX, c.min_x);
      set32(wram::Camera_TargetXValue, c.target);
      set32(wram::Camera_FollowX, c.follow);
      set32(wram::Camera_FollowVelX, c.velocity);
      set16(wram::Camera_Y, c.camera_y);
      set16(wram::Camera_ScrollDirX, 0x5555);
    });
    const MachineOutcome o = run_against_model(m, kMotionX, [](camera_model::Ram& r) { model::motion_x(r); });
    EXPECT_EQ(d(o, wram::Camera_FollowVelX), c.want_velocity);
    EXPECT_EQ(w(o, wram::Camera_ScrollDirX), static_cast<uint16_t>(c.want_velocity));
    EXPECT_EQ(d(o, wram::Camera_FollowX), c.follow + c.want_velocity);
    EXPECT_EQ(w(o, wram::Camera_X), c.want_x);
    EXPECT_EQ(w(o, wram::Camera_Y), (c.camera_y & 0x8000) ? 0 : c.camera_y);
    stream_test::cut_across(m.h, kMotionX, given23());
  }
}

// Velocity 0, 100 pixels to go, the actor still: $80, $100, then held at
// $100 until four times the speed reaches the distance, then braking by $80
// a frame; the camera comes to rest on the target's pixel.
TEST_F(Camera23SharedTest, ApproachSpeedsUpCapsAndBrakes) {
  std::vector<uint8_t> ram;
  {
    m.h.on_start([](CpuState&) {
      set16(wram::Sprite_CurrentSlot, 2);
      set16(wram::Sprite_XSpeed + 2, 0);
      set16(wram::Camera_MinX, 0);
      set32(wram::Camera_TargetXValue, fixed(0x0164));
      set32(wram::Camera_FollowX, fixed(0x0100));
      set32(wram::Camera_FollowVelX, 0);
    });
    ram = start_wram(m.h, kMotionX);
  }
  std::vector<uint32_t> velocities;
  for (int frame = 0; frame < 120; ++frame) {
    m.on_start([&ram](CpuState&) { std::copy(ram.begin(), ram.end(), g_ram); });
    std::vector<uint8_t> expected = ram;
    camera_model::Ram r{expected};
    model::motion_x(r);
    const MachineOutcome o = run_all_ways(m, kMotionX);
    ASSERT_EQ(wram_differences(expected, o), "") << "frame " << frame;
    ram = o.wram;
    velocities.push_back(d(o, wram::Camera_FollowVelX));
  }
  EXPECT_EQ(velocities[0], 0x80u);
  EXPECT_EQ(velocities[1], 0x100u);
  EXPECT_EQ(velocities[2], 0x100u);
  // Braking starts once 4 x 1 pixel >= the distance.
  const auto first_brake = std::find(velocities.begin() + 2, velocities.end(), 0x80u) - velocities.begin();
  EXPECT_GT(first_brake, 90);
  EXPECT_LT(first_brake, 110);
  // It settles on the target: within a pixel of it (the fractions may keep
  // it stepping across), at rest whenever the whole pixels meet.
  const int settled = ram[wram::Camera_X] | ram[wram::Camera_X + 1] << 8;
  EXPECT_LE(std::abs(settled - 0x0164), 1);
  EXPECT_EQ(velocities.back(), 0u);
}

}  // namespace
