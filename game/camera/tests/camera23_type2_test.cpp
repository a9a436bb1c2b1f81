// The second camera type: its targets, its vertical speed controller, its
// frame (hold, order, carries) against the reference model, and a level of
// type 3 that starts and scrolls through the bodies while the tilemap in
// VRAM follows the map.
#include "game/camera/tests/camera23_fixture.h"

#include <sstream>

namespace {

using namespace camera23_test;
namespace model = camera23_model;

// GoogleTest builds a new fixture for each test, but the loops inside a test reuse the same
// machines. Every case therefore installs its own start hook before it runs, and that hook has to
// write every input the case depends on.
class Camera23Type2Test : public ::testing::Test {
 protected:
  Machines m;
  void SetUp() override {
    qel_test::reset_runtime();
    narrow();
    set_up(m);
  }
};

// ---- the targets -------------------------------------------------------------------------

struct TargetXCase {
  // Inputs are the actor's X position and the carry flag on entry. Expected are the target's
  // whole-pixel word and the byte above it, which extends the sign.
  uint16_t x;
  bool carry;
  uint16_t whole;
  uint8_t sign;
};
// The target is x - $80 plus the entry carry, in 16 bits: $0050 gives $FFD0, or $FFD1 with carry
// set. In the last row the carry alone crosses the sign boundary: $807F - $80 is $7FFF, and one
// more makes $8000, so the sign byte becomes $FF.
const TargetXCase kTargetsX[] = {
    {0x0050, false, 0xFFD0, 0xFF}, {0x0050, true, 0xFFD1, 0xFF}, {0x0200, false, 0x0180, 0x00},
    {0x0200, true, 0x0181, 0x00},  {0x0080, false, 0x0000, 0x00}, {0x807F, true, 0x8000, 0xFF},
};

TEST_F(Camera23Type2Test, HorizontalTargetPutsTheActorAtTheViewsCentre) {
  for (const TargetXCase& c : kTargetsX) {
    SCOPED_TRACE(testing::Message() << std::hex << "x $" << c.x << " carry " << c.carry);
    m.on_start([c](CpuState& s) {
      set16(wram::Sprite_CurrentSlot, 4);
      set16(wram::Sprite_XPos + 4, c.x);
      // A nonzero pattern in all four bytes shows which ones the routine writes. Its lowest byte,
      // $77, is the fraction and has to survive, while the whole word and the sign byte are
      // replaced.
      set32(wram::Camera_TargetXValue, 0x12345677);
      s.flag_c = c.carry;
    });
    const MachineOutcome o = run_against_model(
        m, kTargetX2, [c](camera_model::Ram& r) { model::target_x_type2(r, 4, c.carry); },
        RunOptions{});
    EXPECT_EQ(w(o, wram::Camera_TargetX), c.whole);
    EXPECT_EQ(o.wram[0x1A60], c.sign);
    EXPECT_EQ(o.wram[0x1A5D], 0x77);  // the fraction is left alone
    // X still holds the actor's slot when the routine returns.
    EXPECT_EQ(o.x, 4);
    stream_test::cut_across(m.h, kTargetX2, given23());
  }
}

struct TargetYCase {
  // The vertical axis is flipped: down is base - y, so a larger Y position means a smaller
  // distance down. whole is the target after the 120 lines are taken off.
  uint16_t base, y;
  uint16_t down, whole;
  uint8_t sign;
};
// $0200 - $0100 is $0100, and less 120 ($78) that leaves $0088. Distances of $78 and $77 straddle
// zero, giving $0000 and $FFFF. When base - y itself borrows, as with y $0210, $FFF0 - $78 would
// be $FF78 but $FF77 is expected.
const TargetYCase kTargetsY[] = {
    {0x0200, 0x0100, 0x0100, 0x0088, 0x00},
    {0x0200, 0x0210, 0xFFF0, 0xFF77, 0xFF},  // above the base line: the borrow takes one more
    {0x0200, 0x0188, 0x0078, 0x0000, 0x00},
    {0x0200, 0x0189, 0x0077, 0xFFFF, 0xFF},
    {0x7000, 0x6E00, 0x0200, 0x0188, 0x00},
};

TEST_F(Camera23Type2Test, VerticalTargetPutsTheActor120LinesDown) {
  for (const TargetYCase& c : kTargetsY) {
    SCOPED_TRACE(testing::Message() << std::hex << "base $" << c.base << " y $" << c.y);
    m.on_start([c](CpuState&) {
      set16(wram::Sprite_CurrentSlot, 2);
      set16(wram::Level_YBase, c.base);
      set16(wram::Sprite_YPos + 2, c.y);
      set32(wram::Camera_TargetY, 0x87654321);
    });
    const MachineOutcome o = run_against_model(m, kTargetY2, [](camera_model::Ram& r) { model::target_y_type2(r, 2); });
    expect_vertical_target(m.h, o, kTargetY2, {c.down, c.whole, c.sign, 0x21});
  }
}

// ---- the vertical speed controller -------------------------------------------------------

struct ControllerCase {
  // Positions and velocities carry an 8-bit fraction, so a velocity of $0100 is one pixel a frame.
  // Velocities are 32-bit and sign-extended: one pixel a frame upward is $FFFFFF00. y_speed has
  // the opposite sense, so a falling actor has a negative one.
  const char* what;
  uint32_t target, follow, velocity;
  uint16_t y_speed;
  uint32_t want;
};
// Each step changes the velocity by $20, its sign decided by comparing 16 x velocity with the
// distance. At 100 pixels, $00E0 covers only 14 and is raised; at 16 pixels, $0100 covers exactly
// 16 and is lowered, so equality brakes. The limit applies after the step: $0100 would become
// $0120 but stays $0100 for a still actor. Equal whole pixels stop the motion whatever the
// fractions are.
const ControllerCase kControllerCases[] = {
    {"below, standing: raised", fixed(0x0164), fixed(0x0100), 0, 0, 0x20},
    {"less than a pixel below in another whole pixel, standing: raised", fixed(0x0101, 0x10),
     fixed(0x0100, 0xF0), 0, 0, 0x20},
    {"below, moving up: raised", fixed(0x0164), fixed(0x0100), 0xFFFFFF00u, 0, 0xFFFFFF20u},
    {"below, moving down slower than 1/16 of the distance: raised", fixed(0x0164), fixed(0x0100), 0x00E0,
     0, 0x0100},
    {"the raise capped at a still actor's limit", fixed(0x0164), fixed(0x0100), 0x0100, 0, 0x0100},
    {"a falling actor allows 4 pixels", fixed(0x0164), fixed(0x0100), 0x0300, 0xFC00, 0x0320},
    {"below, 16 x speed at the distance: lowered", fixed(0x0110), fixed(0x0100), 0x0100, 0, 0x00E0},
    {"above, standing: lowered", fixed(0x0080), fixed(0x0100), 0, 0, 0xFFFFFFE0u},
    {"above, moving down: lowered", fixed(0x0080), fixed(0x0100), 0x0200, 0, 0x01E0},
    {"above, moving up slower: lowered into the negative cap", fixed(0x0080), fixed(0x0100),
     0xFFFFFF00u, 0, 0xFFFFFF00u},
    {"above, a rising actor allows more", fixed(0x0080), fixed(0x0100), 0xFFFFFF00u, 0x0300,
     0xFFFFFEE0u},
    {"above, moving up faster than 1/16 of the distance: raised", fixed(0x00F8), fixed(0x0100),
     0xFFFFFE00u, 0, 0xFFFFFE20u},
    {"Y speed $8000: the negation stays negative, the positive limit is $0100", fixed(0x0164),
     fixed(0x0100), 0x0100, 0x8000, 0x0100},
    {"Y speed $8000: the negative limit is $FC00", fixed(0x0080), fixed(0x0100), 0xFFFFFC00u, 0x8000,
     0xFFFFFC00u},
    {"equal whole pixels: stopped", fixed(0x0100, 0xFF), fixed(0x0100), 0x0300, 0, 0},
};

TEST_F(Camera23Type2Test, VerticalControllerFollowsTheTable) {
  for (const ControllerCase& c : kControllerCases) {
    SCOPED_TRACE(c.what);
    m.on_start([c](CpuState&) {
      set16(wram::Sprite_CurrentSlot, 2);
      set16(wram::Sprite_YSpeed + 2, c.y_speed);
      set32(wram::Camera_TargetY, c.target);
      set32(wram::Camera_FollowY, c.follow);
      set32(wram::Camera_FollowVelY, c.velocity);
    });
    const MachineOutcome o = run_against_model(m, kControllerY, [](camera_model::Ram& r) { model::controller_y(r); });
    EXPECT_EQ(d(o, wram::Camera_FollowVelY), c.want);
    stream_test::cut_across(m.h, kControllerY, given23());
  }
}

// 100 pixels below, at rest: the velocity climbs by $20 a frame to $100 in
// 8 frames, and braking starts at a distance of 16 pixels.
TEST_F(Camera23Type2Test, VerticalApproachClimbsToTheCapAndBrakesAtSixteenPixels) {
  std::vector<uint8_t> ram;
  // The horizontal target and follow position start out equal, which leaves the vertical approach
  // as the motion under test.
  m.h.on_start([](CpuState&) {
    set16(wram::Sprite_CurrentSlot, 2);
    set32(wram::Camera_TargetY, fixed(0x0164));
    set32(wram::Camera_FollowY, fixed(0x0100));
    set32(wram::Camera_FollowVelY, 0);
    set32(wram::Camera_TargetXValue, fixed(0x0100));
    set32(wram::Camera_FollowX, fixed(0x0100));
  });
  ram = start_wram(m.h, kMotion2);
  int frames_to_cap = -1, brake_distance = -1;
  for (int f = 0; f < 140; ++f) {
    // Each frame starts from the memory the previous one left. The hook holds a reference to ram,
    // so ram may only be replaced once the frame's runs are over.
    m.on_start([&ram](CpuState&) { std::copy(ram.begin(), ram.end(), g_ram); });
    const uint16_t before = static_cast<uint16_t>(ram[0x1A57] | ram[0x1A58] << 8);
    // Measured before the frame moves, between whole words. The climb covers $0480, or 4.5 pixels,
    // so at full speed the follow position keeps a half-pixel fraction and this reads 17 when the
    // true gap is 16.5.
    const int distance = 0x164 - (ram[0x1A4C] | ram[0x1A4D] << 8);
    std::vector<uint8_t> expected = ram;
    camera_model::Ram r{expected};
    // The expected frame is assembled in the routine's order: the controller reads the follow
    // position before it moves, then the new velocity is added, and Camera_Y takes the whole part
    // of the sum. Swapping these would brake one frame off.
    model::controller_y(r);
    const uint32_t v = r.d(wram::Camera_FollowVelY);
    r.sw(wram::Camera_ScrollDirY, static_cast<uint16_t>(v));
    r.sd(wram::Camera_FollowY, r.d(wram::Camera_FollowY) + v);
    r.sw(wram::Camera_Y, r.w(wram::Camera_FollowYWhole));
    model::motion_x(r);
    const MachineOutcome o = run_all_ways(m, kMotion2);
    ASSERT_EQ(wram_differences(expected, o), "") << "frame " << f;
    ram = o.wram;
    const uint16_t after = w(o, wram::Camera_FollowVelY);
    if (after == 0x0100 && frames_to_cap < 0) frames_to_cap = f + 1;
    // Frames held at the cap leave the velocity unchanged, so the first drop marks the start of
    // braking. Only that first one is recorded.
    if (after < before && brake_distance < 0) brake_distance = distance;
    EXPECT_EQ(w(o, wram::Camera_ScrollDirY), after);
    EXPECT_EQ(w(o, wram::Camera_Y), w(o, wram::Camera_FollowYWhole));
  }
  EXPECT_EQ(frames_to_cap, 8);
  EXPECT_LE(brake_distance, 17);  // the distance word is rounded down
  EXPECT_GE(brake_distance, 15);
  // 140 frames are enough for 100 pixels at about one pixel a frame plus the braking. The camera
  // may stop up to 4 pixels short but must not pass the target.
  const int settled = ram[wram::Camera_Y] | ram[wram::Camera_Y + 1] << 8;
  EXPECT_LE(0x0164 - settled, 4);  // creeping in at the last braking speeds
  EXPECT_LE(settled, 0x0164);
}

// ---- the frame ---------------------------------------------------------------------------

struct FrameCase {
  uint16_t freeze, player;
  bool carry;
};
// Only bit 0 of the freeze word holds the frame: $0002 and $FFFE still move, while $0001, $0003
// and $FFFF do not. Players 0 and 3 cover the values that fall back to the first player's slot.
const FrameCase kFrames2[] = {
    {0x0000, 0, false}, {0x0000, 0, true}, {0x0002, 1, true}, {0xFFFE, 2, false}, {0x0000, 3, false},
    {0x0001, 0, false}, {0x0003, 1, true}, {0xFFFF, 0, false},
};

TEST_F(Camera23Type2Test, FrameHoldsOnBitZeroAndOtherwiseMovesBothAxes) {
  for (const FrameCase& c : kFrames2) {
    SCOPED_TRACE(testing::Message() << std::hex << "freeze $" << c.freeze << " player " << c.player << " carry "
                                    << c.carry);
    m.on_start([c](CpuState& s) {
      s.flag_c = c.carry;
      zone_limits(0x0040, 0x0500, 0x0000, 0x0180);
      set16(kZoneSteps, 0);  // the script step stub's count
      set16(wram::Sprite_FreezeMode, c.freeze);
      set16(wram::Game_CurrentPlayer, c.player);
      // A slot no player maps to, so a moving frame must replace it with 2 or 4 to pass.
      set16(wram::Sprite_CurrentSlot, 0x0010);
      set16(wram::Level_YBase, 0x0400);
      // Slots are byte offsets into arrays of 16-bit words, hence the steps of 2. Each gets its
      // own position and speed, so following the wrong actor changes the result: slot 2 stands at
      // X $0200, slot 4 at $0280.
      for (uint16_t slot : {2, 4, 6}) {
        set16(wram::Sprite_XPos + slot, static_cast<uint16_t>(0x0180 + 0x40 * slot));
        set16(wram::Sprite_YPos + slot, static_cast<uint16_t>(0x0300 - 0x20 * slot));
        set16(wram::Sprite_XSpeed + slot, static_cast<uint16_t>(0x0100 * slot));
        set16(wram::Sprite_YSpeed + slot, static_cast<uint16_t>(0xFF00 - 0x100 * slot));
      }
      set16(wram::Camera_MinX, 0x0000);
      set32(wram::Camera_TargetXValue, fixed(0x0100));
      set32(wram::Camera_FollowX, fixed(0x0100, 0x40));
      set32(wram::Camera_FollowVelX, 0x0180);
      set32(wram::Camera_TargetY, fixed(0x0080));
      set32(wram::Camera_FollowY, fixed(0x0090, 0x40));
      set32(wram::Camera_FollowVelY, 0x0040);
      set16(wram::Camera_X, 0x0100);
      set16(wram::Camera_Y, 0x0090);
    });
    const bool held = c.freeze & 1;
    // Taken with the same hook still installed, so a held frame can be compared over the whole of
    // work RAM and not just the camera's words.
    std::vector<uint8_t> before = start_wram(m.h, kFrame2, kCallKindJsr, true);  // the start of the runs below
    const MachineOutcome o =
        run_against_model(m, kFrame2, [c](camera_model::Ram& r) { model::frame_type2(r, c.carry); });
    if (held) {
      EXPECT_EQ(wram_differences(before, o), "");
    } else {
      const uint16_t slot = c.player == 1 || c.player == 2 ? static_cast<uint16_t>(2 * c.player) : 2;
      EXPECT_EQ(w(o, wram::Sprite_CurrentSlot), slot);
      // The hook cleared this count, so 1 means the script step ran exactly once in the frame.
      EXPECT_EQ(w(o, kZoneSteps), 1);
    }
    stream_test::cut_across(m.h, kFrame2, given23());
  }
}

}  // namespace
