// The third camera type: its targets, its frame against the reference model
// (the normal camera's vertical follow with the counts 3 and 4, then the
// shared horizontal motion), and every camera type's frame run through the
// bodies alone.
#include "game/camera/tests/camera23_fixture.h"

namespace {

using namespace camera23_test;
namespace model = camera23_model;

class Camera23Type3Test : public ::testing::Test {
 protected:
  Machines m;
  void SetUp() override {
    qel_test::reset_runtime();
    set_up(m);
  }
};

struct TargetXCase {
  uint16_t x, attr;
  uint16_t whole;
  uint8_t high, sign;
};
const TargetXCase kTargetsX[] = {
    {0x0100, 0x0000, 0x00A8, 0x00, 0x00},  // 88 pixels from the left edge
    {0x0100, 0x4000, 0x0058, 0x00, 0x00},  // flipped: 168
    {0x0030, 0x0000, 0xFFD8, 0xFF, 0xFF},  // -40
    {0x0030, 0xBFFF, 0xFFD8, 0xFF, 0xFF},  // only bit 14 counts
    {0x0458, 0xC000, 0x03B0, 0x03, 0x00},
    {0x8057, 0x4000, 0x7FAF, 0x7F, 0x00},
};

TEST_F(Camera23Type3Test, HorizontalTargetLooksAheadByFacing) {
  for (const TargetXCase& c : kTargetsX) {
    SCOPED_TRACE(testing::Message() << std::hex << "x $" << c.x << " attr $" << c.attr);
    m.on_start([c](CpuState&) {
      set16(wram::Sprite_CurrentSlot, 4);
      set16(wram::Sprite_XPos + 4, c.x);
      set16(wram::Sprite_OamAttr + 4, c.attr);
      set16(wram::Sprite_OamAttr + 2, 0x4000 ^ c.attr);  // another slot, never read
      set32(wram::Camera_TargetXValue, 0x99887766);
    });
    const MachineOutcome o = run_all_ways(m, kTargetX3);
    EXPECT_EQ(w(o, wram::Camera_TargetX), c.whole);
    EXPECT_EQ(o.wram[0x1A5F], c.high);
    EXPECT_EQ(o.wram[0x1A60], c.sign);
    EXPECT_EQ(o.wram[0x1A5D], 0x66);
    EXPECT_EQ(o.x, 4);
    stream_test::cut_across(m.h, kTargetX3, given23());
  }
}

struct TargetYCase {
  uint16_t down, gap;
  uint16_t whole;
  uint8_t sign;
};
const TargetYCase kTargetsY[] = {
    {0x0300, 0xFF00, 0x0350, 0x00},  // gap -256: the surface, 256 lines below the actor
    {0x0300, 0xFFF0, 0x0260, 0x00},  // the surface 16 lines below
    {0x0300, 0xFEFF, 0x0250, 0x00},  // farther: the actor
    {0x0300, 0x0000, 0x0250, 0x00},  // standing: the actor
    {0x0300, 0x0010, 0x0250, 0x00},
    {0x00A0, 0x0000, 0xFFF0, 0xFF},  // above the top: negative
    {0x00B0, 0xFFFF, 0x0001, 0x00},
};

TEST_F(Camera23Type3Test, VerticalTargetTakesTheSurfaceWhileItIsNear) {
  for (const TargetYCase& c : kTargetsY) {
    SCOPED_TRACE(testing::Message() << std::hex << "down $" << c.down << " gap $" << c.gap);
    m.on_start([c](CpuState&) {
      set16(wram::Sprite_CurrentSlot, 2);
      set16(wram::Level_YBase, 0x7000);
      set16(wram::Sprite_YPos + 2, static_cast<uint16_t>(0x7000 - c.down));
      set16(wram::Sprite_SurfaceGap + 2, c.gap);
      set32(wram::Camera_TargetY, 0x11223344);
    });
    const MachineOutcome o = run_all_ways(m, kTargetY3);
    expect_vertical_target(m.h, o, kTargetY3, {c.down, c.whole, c.sign, 0x44});
  }
}

// ---- the frame ---------------------------------------------------------------------------

struct FrameCase {
  uint16_t freeze, player, flags;
  uint16_t camera_y;
};
const FrameCase kFrames3[] = {
    {0x0000, 0, 0x0000, 0x0100}, {0xFFFE, 2, 0x0000, 0x0100}, {0x0002, 1, 0x0008, 0x0100},
    {0x0000, 0, 0x0000, 0x0004},  // the follow leaves Camera_Y negative: floored after the scroll word
    {0x0001, 0, 0x0000, 0x0100}, {0xFFFF, 0, 0x0000, 0x0100},
};

TEST_F(Camera23Type3Test, FrameSetsTheShiftCountsAndMovesBothAxes) {
  for (const FrameCase& c : kFrames3) {
    SCOPED_TRACE(testing::Message() << std::hex << "freeze $" << c.freeze << " player " << c.player << " flags $"
                                    << c.flags << " y $" << c.camera_y);
    m.on_start([c](CpuState&) {
      zone_limits(0x0000, 0x0600, 0x0000, 0x0300);
      set16(kZoneSteps, 0);  // the script step stub's count
      set16(wram::Sprite_FreezeMode, c.freeze);
      set16(wram::Game_CurrentPlayer, c.player);
      set16(wram::Level_StatusFlags, c.flags);
      set16(wram::Level_Type, 9);
      set16(wram::Level_YBase, 0x7000);
      set16(wram::Camera_AccelShiftY, 0x0007);
      set16(wram::Camera_StepShiftY, 0x0008);
      for (uint16_t slot : {2, 4}) {
        set16(wram::Sprite_XPos + slot, static_cast<uint16_t>(0x0200 + 0x30 * slot));
        set16(wram::Sprite_YPos + slot, static_cast<uint16_t>(0x7000 - 0x0100 + 0x40 * slot));
        set16(wram::Sprite_XSpeed + slot, static_cast<uint16_t>(0x0180 * slot));
        set16(wram::Sprite_YSpeed + slot, static_cast<uint16_t>(0xF800));
        set16(wram::Sprite_SurfaceGap + slot, 0xFFE0);
        set16(wram::Sprite_OamAttr + slot, slot == 4 ? 0x4000 : 0);
      }
      set16(wram::Camera_MinX, 0x0000);
      set32(wram::Camera_FollowX, fixed(0x0190, 0x40));
      set32(wram::Camera_FollowVelX, 0x0100);
      set32(wram::Camera_FollowY, fixed(c.camera_y, 0x80));
      set32(wram::Camera_FollowVelY, c.camera_y < 0x10 ? 0xFFFF8000u : 0x00000200u);
      set16(wram::Camera_X, 0x0190);
      set16(wram::Camera_Y, c.camera_y);
      set16(wram::Camera_ShakeOffsetY, 0);
    });
    std::vector<uint8_t> before = start_wram(m.h, kFrame3, kCallKindJsr, true);  // the start of the runs below
    const MachineOutcome o = run_against_model(m, kFrame3, [](camera_model::Ram& r) { model::frame_type3(r); });
    if (c.freeze & 1) {
      EXPECT_EQ(wram_differences(before, o), "");
      EXPECT_EQ(w(o, wram::Camera_AccelShiftY), 7);
    } else {
      EXPECT_EQ(w(o, wram::Camera_AccelShiftY), 3);
      EXPECT_EQ(w(o, wram::Camera_StepShiftY), 4);
      EXPECT_EQ(w(o, kZoneSteps), 1);
      EXPECT_FALSE(w(o, wram::Camera_Y) & 0x8000);
    }
    if (c.camera_y < 0x10 && !(c.freeze & 1)) {
      EXPECT_TRUE(w(o, wram::Camera_ScrollDirY) & 0x8000);  // written before the floor
      EXPECT_EQ(w(o, wram::Camera_Y), 0);
    }
    stream_test::cut_across(m.h, kFrame3, given23());
  }
}

// ---- every camera type ---------------------------------------------------------------------

// The three per-frame cameras, each over frames of a moving actor with all
// camera routines as bodies: the only guest instructions interpreted are
// the caller's and the test's stubs (the camera-limit step); the same frames
// interpreted leave the same machine.
TEST_F(Camera23Type3Test, EveryCameraTypeRunsThroughItsBodies) {
  Level level;
  level.place(m);
  add_all_routines(m.h);
  struct Type {
    uint32_t frame;
    uint16_t level_type;
    uint64_t stub_instructions;  // per frame, at most
  } types[] = {{0x809BEC, 1, 0}, {kFrame2, 3, 40}, {kFrame3, 9, 40}};
  for (const Type& t : types) {
    SCOPED_TRACE(testing::Message() << std::hex << "camera $" << t.frame);
    std::vector<uint8_t> ram;
    m.h.on_start([&t, &level](CpuState&) {
      open_zone();
      set16(wram::Level_Number, level.number);
      set16(wram::Level_Type, t.level_type);
      set16(wram::Level_YBase, 0x0400);
      set16(wram::Camera_MaxX, 0x0600);
      set16(wram::Camera_AccelShiftX, 3);
      set16(wram::Camera_StepShiftX, 5);
      set16(wram::Camera_AccelShiftY, 3);
      set16(wram::Camera_StepShiftY, 4);
      set16(wram::Camera_Y, 0x0100);
      set32(wram::Camera_FollowY, fixed(0x0100));
      set16(wram::Camera_X, 0x0080);
      set32(wram::Camera_FollowX, fixed(0x0080));
      set16(wram::Sprite_YPos + 2, 0x0200);
    });
    ram = start_wram(m.h, t.frame);
    uint16_t first_x = 0, last_x = 0;
    for (int f = 0; f < 40; ++f) {
      m.on_start([&ram, f](CpuState&) {
        std::copy(ram.begin(), ram.end(), g_ram);
        set16(wram::Sprite_XPos + 2, static_cast<uint16_t>(0x0100 + 3 * f));
        set16(wram::Sprite_XSpeed + 2, 0x0300);
        set16(wram::FrameCounter, static_cast<uint16_t>(f));
      });
      const MachineOutcome o = run_all_ways(m, t.frame);
      ASSERT_TRUE(o.finished);
      EXPECT_LE(o.interpreted_instructions, 3 + t.stub_instructions) << "frame " << f;
      ram = o.wram;
      if (f == 0) first_x = w(o, wram::Camera_X);
      last_x = w(o, wram::Camera_X);
    }
    EXPECT_GT(last_x, first_x);  // the camera followed the actor right
  }
}

}  // namespace
