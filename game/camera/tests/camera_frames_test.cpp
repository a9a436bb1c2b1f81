// The normal camera over many frames of a synthetic level: a followed actor
// runs right, turns, runs left past the level's first region and jumps
// twice, while the player logic asks for the speed ramp, a shake starts, the
// actors freeze for a few frames, an actor takes the camera for a frame, the
// vertical camera follows the actor itself and then only caps its target,
// and the second player takes over. Each frame runs with every camera
// routine as a body, with all of them interpreted from the same code, and
// in the reference model: the three must agree on every frame. The same
// frames also run with the bodies of each stage of building only.
#include <algorithm>
#include <cstdlib>

#include "game/camera/tests/camera_fixture.h"

namespace {

using namespace camera_test;

constexpr uint32_t kFrame = 0x809BEC;
constexpr int kFrames = 200;
constexpr uint16_t kYBase = 0x0300;
constexpr uint16_t kGround = 0x0100;

Level scene_level() {
  Level l;
  l.min_x = 0x0000;
  l.max_x = 0x0140;
  l.regions = {
      {0x0080, 0x0000, 0x0140, 0},
      {0x0100, 0x0040, 0x0100, 1},
      {0x0180, 0x0000, 0x0180, 0},
      {0x01C0, 0x0080, 0x0160, 1},
  };
  l.shift_table[0] = 3;
  l.shift_table[1] = 4;
  l.shift_table[2] = 2;
  l.shift_table[3] = 3;
  return l;
}

// What the level's other code writes before the camera runs in a frame.
struct Inputs {
  uint16_t counter = 0;
  uint16_t x = 0, sub = 0, x_speed = 0, y = 0, y_speed = 0, ground_y = 0, gap = 0;
  uint16_t flags = 0, freeze = 0, override_slot = 0, player = 0;
  uint16_t shake = 0;  // a shake of this amplitude starts (0: none)
};

std::vector<Inputs> script() {
  std::vector<Inputs> frames;
  int32_t x = 0x00A0 << 8, x_speed = 0;
  int32_t y = kGround << 8, y_speed = 0;
  bool airborne = false;
  for (int f = 0; f < kFrames; ++f) {
    const int32_t wanted = f < 55 ? 0x0800 : f < 176 ? -0x0800 : 0;
    x_speed += std::clamp(wanted - x_speed, -0x40, 0x40);
    x += x_speed;
    if (f == 25 || f == 100) {
      y_speed = f == 25 ? 0x0900 : 0x0800;
      airborne = true;
    }
    if (f == 40) y_speed = -0x0700;  // a dive from the first jump
    if (airborne) {
      y += y_speed;
      y_speed -= 0x40;
      if (y <= kGround << 8) {
        y = kGround << 8;
        y_speed = 0;
        airborne = false;
      }
    }
    Inputs in;
    in.counter = static_cast<uint16_t>(f);
    in.x = static_cast<uint16_t>(x >> 8);
    in.sub = static_cast<uint16_t>((x & 0xFF) << 8);
    in.x_speed = static_cast<uint16_t>(x_speed);
    in.y = static_cast<uint16_t>(y >> 8);
    in.y_speed = static_cast<uint16_t>(y_speed);
    in.ground_y = airborne && f >= 100 ? 0xFFFF : kGround;
    in.gap = 0x0008;
    in.flags = static_cast<uint16_t>(0x0200 | (std::abs(x_speed) >= 0x0300 ? 0x0080 : 0) |
                                     (f >= 170 && f < 175 ? 0x0008 : 0) | (f >= 176 && f < 183 ? 0x0010 : 0));
    in.freeze = f >= 80 && f < 83 ? 0xFFFE : f == 83 ? 0x0001 : 0x0000;
    in.override_slot = f == 90 ? 0x0004 : 0x0000;
    in.player = f >= 188 ? 2 : 0;
    in.shake = f == 60 ? 7 : 0;
    frames.push_back(in);
  }
  return frames;
}

void apply(const Inputs& in, camera_model::Ram& r) {
  r.sw(wram::FrameCounter, in.counter);
  r.sw(wram::Sprite_XPos + 2, in.x);
  r.sw(wram::Sprite_XSub + 2, in.sub);
  r.sw(wram::Sprite_XSpeed + 2, in.x_speed);
  r.sw(wram::Sprite_YPos + 2, in.y);
  r.sw(wram::Sprite_YSpeed + 2, in.y_speed);
  r.sw(wram::Sprite_GroundY + 2, in.ground_y);
  r.sw(wram::Sprite_SurfaceGap + 2, in.gap);
  r.sw(wram::Level_StatusFlags, in.flags);
  r.sw(wram::Sprite_FreezeMode, in.freeze);
  if (in.override_slot != 0) r.sw(wram::Camera_FollowSlotOverride, in.override_slot);
  r.sw(wram::Game_CurrentPlayer, in.player);
  if (in.shake != 0) {
    r.sw(wram::ScreenShake_Amplitude, in.shake);
    r.sw(wram::ScreenShake_Phase, 0);
  }
}

// The level as its start leaves it: the camera at rest on its first
// targets, the ramp at step 0, region 0, the other actor standing still.
std::vector<uint8_t> level_start(DiffHarness& h, const Level& level, uint16_t type) {
  std::vector<uint8_t> ram = start_wram(h, kFrame);
  camera_model::Ram r{ram};
  r.sw(wram::Level_Number, level.number);
  r.sw(wram::Level_Type, type);
  r.sw(wram::Level_YBase, kYBase);
  r.sw(wram::Camera_MinX, level.min_x);
  r.sw(wram::Camera_MaxX, level.max_x);
  r.sw(wram::Camera_OffsetX, 0x0030);
  r.sw(wram::Camera_X, 0x0050);
  r.sd(wram::Camera_TargetXValue, fixed(0x0050));
  r.sd(wram::Camera_FollowX, fixed(0x0050));
  r.sd(wram::Camera_FollowVelX, 0);
  r.sw(wram::Camera_Y, 0x0140);
  r.sd(wram::Camera_TargetY, fixed(0x0140, 0x80));
  r.sd(wram::Camera_FollowY, fixed(0x0140, 0x80));
  r.sd(wram::Camera_FollowVelY, 0);
  r.sd(wram::Camera_ErrorY, 0);
  r.sw(wram::Camera_RampStep, 0);
  r.sw(wram::Camera_AccelShiftX, 3);
  r.sw(wram::Camera_StepShiftX, 5);
  r.sw(wram::Camera_AccelShiftY, level.shift_table[0]);
  r.sw(wram::Camera_StepShiftY, level.shift_table[1]);
  r.sw(wram::Camera_RegionIndex, 0);
  r.sw(wram::Camera_FollowSlotOverride, 0);
  r.sw(wram::ScreenShake_Amplitude, 0);
  r.sw(wram::ScreenShake_Phase, 0);
  r.sw(wram::Camera_ShakeOffsetY, 0);
  r.sw(wram::ScreenShake_Y, 0);
  // The second character, slot offset 4.
  r.sw(wram::Sprite_XPos + 4, 0x0120);
  r.sw(wram::Sprite_XSub + 4, 0);
  r.sw(wram::Sprite_XSpeed + 4, 0);
  r.sw(wram::Sprite_YPos + 4, 0x0140);
  r.sw(wram::Sprite_YSpeed + 4, 0);
  r.sw(wram::Sprite_GroundY + 4, kGround);
  r.sw(wram::Sprite_SurfaceGap + 4, 0);
  return ram;
}

// The bodies of each stage of building: 1 the per-frame camera and the slot
// of the character under control, 2 the horizontal target, 3 the regions,
// 4 the vertical follow, 5 the vertical target.
void add_stage(DiffHarness& h, int stage) {
  if (stage >= 1) {
    add_routine_lists(h, kNormalCamera, kPlayerSlot);
  }
  if (stage >= 2) qel_test::add_routines(h, kHorizontalTarget);
  if (stage >= 3) qel_test::add_routines(h, kRegions);
  if (stage >= 4) qel_test::add_routines(h, kVerticalFollow);
  if (stage >= 5) qel_test::add_routines(h, kVerticalTarget);
}

// A level run frame by frame: each frame boots the machine with the work
// RAM the previous frame left, applies the frame's inputs and runs the
// per-frame camera.
class Scene {
 public:
  Scene(const Level& level, int stage) {
    place_listings(h_);
    level.place(h_);
    add_stage(h_, stage);
  }
  DiffHarness& harness() { return h_; }
  void start(const std::vector<uint8_t>& ram) { ram_ = ram; }
  MachineOutcome frame(const Inputs& in) {
    h_.on_start([this, in](CpuState&) {
      std::copy(ram_.begin(), ram_.end(), g_ram);
      std::vector<uint8_t> scratch(g_ram, g_ram + kWramSize);
      camera_model::Ram r{scratch};
      apply(in, r);
      std::copy(scratch.begin(), scratch.end(), g_ram);
    });
    const MachineOutcome o = h_.run(kFrame);
    EXPECT_TRUE(o.finished);
    ram_ = o.wram;
    return o;
  }

 private:
  DiffHarness h_;
  std::vector<uint8_t> ram_;
};

// The camera state the frames are compared by.
struct CameraState {
  uint16_t x, y;
  uint8_t x_fraction;
  uint32_t follow_x, velocity_x, target_x, follow_y, velocity_y, error_y, target_y;
  uint16_t shake_y, shake_second, scroll_x, scroll_y, ramp, region;
  bool operator==(const CameraState&) const = default;
};
CameraState state_of(const MachineOutcome& o) {
  return {w(o, wram::Camera_X),         w(o, wram::Camera_Y),         o.wram[wram::Camera_XFraction],
          d(o, wram::Camera_FollowX),   d(o, wram::Camera_FollowVelX), d(o, wram::Camera_TargetXValue),
          d(o, wram::Camera_FollowY),   d(o, wram::Camera_FollowVelY), d(o, wram::Camera_ErrorY),
          d(o, wram::Camera_TargetY),   w(o, wram::Camera_ShakeOffsetY), w(o, wram::ScreenShake_Y),
          w(o, wram::Camera_ScrollDirX), w(o, wram::Camera_ScrollDirY), w(o, wram::Camera_RampStep),
          w(o, wram::Camera_RegionIndex)};
}

class CameraFramesTest : public ::testing::TestWithParam<uint16_t> {
 protected:
  void SetUp() override { qel_test::reset_runtime(); }
};

TEST_P(CameraFramesTest, BodiesInterpreterAndModelAgreeOnEveryFrame) {
  const uint16_t type = GetParam();
  const Level level = scene_level();
  Scene native(level, 5), interpreted(level, 0);
  const std::vector<uint8_t> start = level_start(native.harness(), level, type);
  native.start(start);
  interpreted.start(start);
  std::vector<uint8_t> model = start;
  const auto rom = rom_of(native.harness());

  const std::vector<Inputs> frames = script();
  std::set<uint16_t> regions, ramps;
  bool left_clamp = false, right_clamp = false, scrolled_left = false, scrolled_right = false, scrolled_up = false,
       scrolled_down = false, shaken = false, fast_fall = false, capped = false;
  for (const Inputs& in : frames) {
    SCOPED_TRACE(testing::Message() << "frame " << in.counter);
    const MachineOutcome a = native.frame(in);
    const MachineOutcome b = interpreted.frame(in);
    camera_model::Ram r{model};
    apply(in, r);
    const uint16_t camera_y = r.w(wram::Camera_Y);
    camera_model::frame(r, rom);
    // The vertical follow took its fast pair for a fall inside the band.
    const auto line = static_cast<int16_t>(r.w(wram::Camera_ActorDownY) - camera_y);
    const bool fast_case = in.freeze == 0 && in.override_slot == 0 && in.player == 0 && !(in.flags & 0x0008) &&
                           static_cast<int16_t>(in.y_speed) < -0x0600 && line >= 0x40 && line < 0xD0;

    ASSERT_EQ(state_of(a), state_of(b));
    ASSERT_EQ(qel_test::outcome_diff(b, a), "");
    ASSERT_EQ(wram_differences(model, a), "");
    EXPECT_LE(a.interpreted_instructions, 3u);  // only the caller's JSR and WAI

    const CameraState s = state_of(a);
    regions.insert(s.region);
    ramps.insert(s.ramp);
    left_clamp = left_clamp || (s.x == level.min_x && static_cast<int16_t>(s.follow_x >> 8) < 0);
    right_clamp = right_clamp || (s.x == level.max_x && (s.follow_x >> 8) > level.max_x);
    scrolled_left = scrolled_left || (s.scroll_x & 0x8000);
    scrolled_right = scrolled_right || (s.scroll_x != 0 && !(s.scroll_x & 0x8000));
    scrolled_up = scrolled_up || (s.scroll_y & 0x8000);
    scrolled_down = scrolled_down || (s.scroll_y != 0 && !(s.scroll_y & 0x8000));
    shaken = shaken || s.shake_second != 0;
    fast_fall = fast_fall || fast_case;
    capped = capped || ((in.flags & 0x0010) && w(a, 0x1A50) == 0x011F);
  }
  // The script reached what it is meant to.
  EXPECT_EQ(regions, (std::set<uint16_t>{0, 1, 2, 3}));
  EXPECT_GE(*ramps.rbegin(), 10);
  EXPECT_TRUE(left_clamp);
  EXPECT_TRUE(right_clamp);
  EXPECT_TRUE(scrolled_left && scrolled_right && scrolled_up && scrolled_down);
  EXPECT_TRUE(shaken);
  EXPECT_TRUE(fast_fall);
  EXPECT_TRUE(capped);
}

INSTANTIATE_TEST_SUITE_P(LevelTypes, CameraFramesTest, ::testing::Values(1, 9));

// Each stage of building, with the bodies it adds and the rest interpreted
// from the same code, runs the frames exactly as the interpreter alone; each
// stage interprets fewer instructions than the one before, the last none of
// the camera's.
TEST(CameraStages, EachStageRunsTheSameFrames) {
  qel_test::reset_runtime();
  const Level level = scene_level();
  const std::vector<Inputs> frames = script();
  Scene reference(level, 0);
  const std::vector<uint8_t> start = level_start(reference.harness(), level, 1);
  std::vector<MachineOutcome> expected;
  reference.start(start);
  for (int f = 0; f < kFrames; f += 3) expected.push_back(reference.frame(frames[static_cast<size_t>(f)]));
  uint64_t previous = UINT64_MAX;
  for (int stage = 1; stage <= 5; ++stage) {
    SCOPED_TRACE(testing::Message() << "stage " << stage);
    Scene scene(level, stage);
    scene.start(start);
    uint64_t interpreted = 0;
    size_t i = 0;
    for (int f = 0; f < kFrames; f += 3, ++i) {
      const MachineOutcome o = scene.frame(frames[static_cast<size_t>(f)]);
      ASSERT_EQ(qel_test::outcome_diff(expected[i], o), "") << "frame " << f;
      interpreted += o.interpreted_instructions;
    }
    EXPECT_LT(interpreted, previous);
    previous = interpreted;
  }
  EXPECT_LE(previous, 3u * expected.size());
}

}  // namespace
