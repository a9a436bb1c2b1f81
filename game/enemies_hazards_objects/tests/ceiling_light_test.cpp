// The ceiling light: its pose follows the level frame counter through the
// swing table at $B6:BA77, its position goes to DP $DD/$DF for the raster
// code, and a light freed by the window check leaves DP $DD = $FE00.
#include "game/actors/actors_keep_alive.bodies.h"
#include "game/actors/actors_keep_alive.image.h"
#include "game/enemies_hazards_objects/tests/lights_fixture.h"
#include "testsupport/real_callees.h"

namespace {

using namespace lights_test;

// The swing index from the frame counter: (counter - $20) >> 2, low 5 bits.
uint16_t swing_pose(uint16_t frame_counter) {
  const unsigned index = ((static_cast<unsigned>(frame_counter) - 0x20u) & 0xFFFFu) >> 2 & 0x1Fu;
  return static_cast<uint16_t>(0x26B0 + 4 * swing_byte(index));
}

void lamp(Machine& m, uint16_t slot, uint16_t x, uint16_t y) {
  m.set(wram::Sprite_CurrentSlot, slot);
  m.set_field(wram::Sprite_Type, slot, 0x5A);
  m.set_field(wram::Sprite_XPos, slot, x);
  m.set_field(wram::Sprite_YPos, slot, y);
}

class CeilingLightTest : public LightsTest {};

TEST_F(CeilingLightTest, CeilingLightSwingsAndHandsTheLightSourcePositionToTheRasterCode) {
  // $20 gives index 0, $00 index 24 ($FFE0 >> 2 = $3FF8); the index moves
  // every 4 frames and repeats every 128.
  EXPECT_EQ(swing_pose(0x0020), 0x26B0 + 4 * swing_byte(0));
  EXPECT_EQ(swing_pose(0x0000), 0x26B0 + 4 * swing_byte(24));
  for (const uint16_t counter : {uint16_t{0x0020}, uint16_t{0x0000}, uint16_t{0x0023}, uint16_t{0x0024},
                                 uint16_t{0x009F}, uint16_t{0x00A0}, uint16_t{0x1234}, uint16_t{0xFFFF}}) {
    SCOPED_TRACE(counter);
    Machine m;
    m.fill_with_pattern();
    lamp(m, kLampSlot, 0x0345, 0x0123);
    m.set(wram::FrameCounter, counter);
    m.set(kLightX, kNoLight);
    m.set(kScriptGone, 0);
    const MachineOutcome o = run_frame(m, kLamp);
    // From the pattern nothing changes but the pose and the light source.
    qel_test::expect_declared_changes(h, o,
                                      {.results = {qel_test::field_cells(wram::Sprite_Pose, kLampSlot),
                                                   qel_test::dp_cells(0xDD), qel_test::dp_cells(0xDF)}});
    EXPECT_EQ(field(o, wram::Sprite_Pose, kLampSlot), swing_pose(counter));
    EXPECT_EQ(word(o, kLightX), 0x0345);
    EXPECT_EQ(word(o, kLightY), 0x0123);
    EXPECT_EQ(field(o, wram::Sprite_Type, kLampSlot), 0x5A);
    EXPECT_EQ(logged(o), (std::vector<uint16_t>{kWindow, kLampSlot}));
    EXPECT_EQ(o.db, 0xB6);  // the pose routine's PHK/PLB stays for the actors after it
  }
  // 128 frames on, the same pose.
  EXPECT_EQ(swing_pose(0x0031), swing_pose(0x00B1));
}

// The window check frees the light: the same frame stops the light source
// (DP $DD := $FE00) and leaves DP $DF on the light's Y.
TEST_F(CeilingLightTest, DespawnedLightSwitchesTheLightSourceOff) {
  Machine m;
  lamp(m, kLampSlot, 0x0500, 0x0080);
  m.set(kScriptGone, 1);
  const MachineOutcome o = run_frame(m, kLamp);
  EXPECT_EQ(field(o, wram::Sprite_Type, kLampSlot), 0);
  EXPECT_EQ(word(o, kLightX), kNoLight);
  EXPECT_EQ(word(o, kLightY), 0x0080);
}

const qel_test::RoutineRow kKeepAliveRows[] = {
#include "game/actors/actors_keep_alive.routine_rows.inc"
};

// The light with the real window check ($BC:BCA2 on the scanner's window
// $BC:BC63) in place of its stub. The window is DP $EF < X <= DP $F1,
// compared unsigned; outside, the check hands the light to the off-screen
// despawn ($BD:F502), and while Debug_Mode is 2 to the forced release
// ($BD:F6A9) at once: those two stay stubs (logging the slot and freeing
// it), as does the barrel's keep-alive check of the same listing (its body
// left out, its stub placed again). A freed light leaves DP $DD = $FE00;
// a kept one hands its X and Y to the raster code.
TEST_F(CeilingLightTest, CeilingLightKeptOrFreedByTheRealWindowCheck) {
  constexpr uint32_t kBarrelKeepAlive = 0xBDF4DF;
  for (DiffHarness* x : {&h, &plain}) {
    x->place(qel_listing::actors_keep_alive);
    place_stubs_but(*x, {0xBCBCA2});
  }
  qel_test::add_routines_except(h, kKeepAliveRows, {kBarrelKeepAlive});
  struct Case {
    const char* what;
    uint16_t left, right, x, debug;
    std::vector<uint16_t> log;
  };
  const Case cases[] = {
      {"on the left edge", 0x0300, 0x0500, 0x0300, 0, {kDespawnTag, kLampSlot}},
      {"one inside the left edge", 0x0300, 0x0500, 0x0301, 0, {}},
      {"on the right edge", 0x0300, 0x0500, 0x0500, 0, {}},
      {"one past the right edge", 0x0300, 0x0500, 0x0501, 0, {kDespawnTag, kLampSlot}},
      {"unsigned: $8000 inside $7FF0-$8100", 0x7FF0, 0x8100, 0x8000, 0, {}},
      {"unsigned: $0010 below $FFF0", 0xFFF0, 0xFFFF, 0x0010, 0, {kDespawnTag, kLampSlot}},
      {"debug mode 1 keeps the window", 0x0300, 0x0500, 0x0400, 1, {}},
      {"debug mode 2 releases at once", 0x0300, 0x0500, 0x0400, 2, {kForcedTag, kLampSlot}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Machine m;
    lamp(m, kLampSlot, c.x, 0x0123);
    m.set(wram::Scanner_WindowLeft, c.left);
    m.set(wram::Scanner_WindowRight, c.right);
    m.set(wram::Debug_Mode, c.debug);
    m.set(wram::FrameCounter, 0x0044);
    m.set(kLightX, 0x1111);
    const MachineOutcome o = run_frame(m, kLamp);
    const bool kept = c.log.empty();
    EXPECT_EQ(logged(o), c.log);
    EXPECT_EQ(field(o, wram::Sprite_Type, kLampSlot), kept ? 0x5A : 0);
    EXPECT_EQ(word(o, kLightX), kept ? c.x : kNoLight);
    EXPECT_EQ(word(o, kLightY), 0x0123);
    EXPECT_EQ(field(o, wram::Sprite_Pose, kLampSlot), swing_pose(0x0044));
  }
}

// Two lights in one frame: both swing in step, the later (higher) slot's
// position is what the raster code gets. The first light's PHK/PLB leaves DB
// at $B6, and the second still works on its fields in work RAM.
TEST_F(CeilingLightTest, TwoLightsSwingInStepAndTheHigherSlotHoldsTheLightSource) {
  set_actors({{kLampSlot, kLamp, 0x5A}, {kLamp2Slot, kLamp, 0x5A}});
  Machine m;
  lamp(m, kLampSlot, 0x0100, 0x0040);
  lamp(m, kLamp2Slot, 0x0700, 0x0060);
  for (uint16_t counter = 0x30; counter < 0x38; ++counter) {
    SCOPED_TRACE(counter);
    m.set(wram::FrameCounter, counter);
    const MachineOutcome o = run_frame(m, kFrameDriver);
    EXPECT_EQ(field(o, wram::Sprite_Pose, kLampSlot), swing_pose(counter));
    EXPECT_EQ(field(o, wram::Sprite_Pose, kLamp2Slot), swing_pose(counter));
    EXPECT_EQ(word(o, kLightX), 0x0700);
    EXPECT_EQ(word(o, kLightY), 0x0060);
    EXPECT_EQ(logged(o), (std::vector<uint16_t>{kWindow, kLampSlot, kWindow, kLamp2Slot}));
  }
}

// Deadlines anywhere end as the whole run; among the yields the block after
// the window check's long call ($B6:BA49) and the one after the pose call.
TEST_F(CeilingLightTest, DeadlinesEndAsTheWholeRun) {
  for (const uint16_t gone : {uint16_t{0}, uint16_t{1}}) {
    SCOPED_TRACE(gone);
    h.on_start([gone](CpuState&) {
      set16(wram::Sprite_CurrentSlot, kLampSlot);
      set_field(wram::Sprite_Type, kLampSlot, 0x5A);
      set_field(wram::Sprite_XPos, kLampSlot, 0x0222);
      set16(kScriptGone, gone);
    });
    const std::vector<uint32_t> yields = cut_every_block(h, kLamp);
    EXPECT_TRUE(has(yields, 0xB6BA49));
    EXPECT_TRUE(has(yields, 0xB6BA39));
    EXPECT_TRUE(has(yields, kLampPose));
  }
}

}  // namespace
