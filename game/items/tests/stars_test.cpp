// The second hero's stars (type 0x66) live for their $1375 count plus one
// frame, stepping their animation before the removal; type 0x40 publishes
// its attribute word in $1E23 every frame. The checkpoint stars (type 0x67)
// animate and are freed outside the camera window.
#include "game/actors/actors_gfx_blocks.bodies.h"
#include "game/actors/actors_gfx_blocks.image.h"
#include "game/actors/actors_keep_alive.bodies.h"
#include "game/actors/actors_keep_alive.image.h"
#include "game/actors/actors_palette_slots.bodies.h"
#include "game/actors/actors_palette_slots.image.h"
#include "game/actors/actors_release.bodies.h"
#include "game/actors/actors_release.image.h"
#include "game/animation/tests/animation_fixture.h"
#include "game/items/tests/collectibles_fixture.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace collectibles_test;

constexpr uint32_t kStars = 0xBFFCEC, kType40 = 0xBFFCFC, kCheckpoint = 0xBFC8BF;
constexpr uint16_t kSlot = 0x1E;

class StarsTest : public CollectiblesTest {
 protected:
  void actor(uint16_t type, uint16_t life, uint16_t attr = 0, bool outside = false) {
    start([=](CpuState&) {
      set16(wram::Sprite_CurrentSlot, kSlot);
      set_field(wram::Sprite_Type, kSlot, type);
      set_field(wram::Sprite_Var1375, kSlot, life);
      set_field(wram::Sprite_OamAttr, kSlot, attr);
      set_field(wram::Sprite_State, kSlot, 0x0B);
      set_field(wram::Sprite_Var13E9, kSlot, 0x4321);
      set16(kOutside, outside ? 1 : 0);
      set16(wram::Level_SpawnGate, 0x5555);
    });
  }
};

// Stars with 30 frames left run 31 times: still there after 30 frames,
// removed on the 31st, after that frame's animation step. A count of 0 is
// removed on the first run.
TEST_F(StarsTest, StarsCountDownTheirLife) {
  actor(0x66, 30);
  MachineOutcome o = frames(kStars, 30, kSlot);
  EXPECT_EQ(field(o, wram::Sprite_Type, kSlot), 0x66);
  EXPECT_EQ(field(o, wram::Sprite_Var1375, kSlot), 0);
  EXPECT_EQ(count_of(logged(o), kAnimAdvance), 30u);
  EXPECT_EQ(count_of(logged(o), kDespawn), 0u);
  actor(0x66, 30);
  o = frames(kStars, 31, kSlot);
  EXPECT_EQ(field(o, wram::Sprite_Type, kSlot), 0);
  const std::vector<uint16_t> log = logged(o);
  ASSERT_EQ(log.size(), 32u);
  EXPECT_EQ(log[30], kAnimAdvance);
  EXPECT_EQ(log[31], kDespawn);
  actor(0x66, 0);
  o = both(kStars);
  EXPECT_EQ(logged(o), (std::vector<uint16_t>{kAnimAdvance, kDespawn}));
  EXPECT_EQ(field(o, wram::Sprite_Type, kSlot), 0);
  // From the pattern only "field $1375 := field $1375 - 1" and the type the
  // despawn clears change.
  qel_test::expect_declared_changes(h, kStars,
                                    {.results = {qel_test::field_cells(wram::Sprite_Var1375, kSlot),
                                                 qel_test::field_cells(wram::Sprite_Type, kSlot)}},
                                    {.call_kind = kCallKindJsl});
}

TEST_F(StarsTest, Type40PublishesItsAttributeWordEveryFrame) {
  for (const uint16_t attr : {uint16_t{0x3A2C}, uint16_t{0}}) {
    SCOPED_TRACE(attr);
    actor(0x40, 0, attr);
    const MachineOutcome first = both(kType40);
    EXPECT_EQ(word(first, wram::Level_SpawnGate), attr);
    EXPECT_EQ(logged(first), (std::vector<uint16_t>{kAnimAdvance}));
    // From the pattern only the word $1E23 changes.
    qel_test::expect_declared_changes(h, kType40, {.results = {qel_test::wram_cells(wram::Level_SpawnGate)}},
                                      {.call_kind = kCallKindJsl});
    const MachineOutcome later = frames(kType40, 5, kSlot);
    EXPECT_EQ(word(later, wram::Level_SpawnGate), attr);
    EXPECT_EQ(count_of(logged(later), kAnimAdvance), 5u);
    EXPECT_EQ(field(later, wram::Sprite_Type, kSlot), 0x40);
  }
}

// Inside the window the stars stay with their fields as spawned; outside
// they are freed on the same frame, after the animation step.
TEST_F(StarsTest, CheckpointStarsAnimateAndLeaveTheViewNatively) {
  actor(0x67, 0x99);
  MachineOutcome o = frames(kCheckpoint, 4, kSlot);
  EXPECT_EQ(field(o, wram::Sprite_Type, kSlot), 0x67);
  EXPECT_EQ(field(o, wram::Sprite_State, kSlot), 0x0B);
  EXPECT_EQ(field(o, wram::Sprite_Var1375, kSlot), 0x99);
  EXPECT_EQ(field(o, wram::Sprite_Var13E9, kSlot), 0x4321);
  EXPECT_EQ(count_of(logged(o), kAnimAdvance), 4u);
  actor(0x67, 0x99, 0, true);
  o = both(kCheckpoint);
  EXPECT_EQ(logged(o), (std::vector<uint16_t>{kAnimAdvance, kWindow}));
  EXPECT_EQ(field(o, wram::Sprite_Type, kSlot), 0);
  // From the pattern only the type that the despawn outside the window
  // clears changes.
  qel_test::expect_declared_changes(h, kCheckpoint, {.results = {qel_test::field_cells(wram::Sprite_Type, kSlot)}},
                                    {.call_kind = kCallKindJsl});
}

TEST_F(StarsTest, DeadlinesEndAsTheWholeRun) {
  actor(0x66, 0);
  EXPECT_TRUE(has(cut_all_through(kStars, kCallKindJsl, 3), kStars));
  actor(0x66, 7);
  cut_all_through(kStars, kCallKindJsl, 3);
  actor(0x40, 0, 0x1234);
  EXPECT_TRUE(has(cut_all_through(kType40, kCallKindJsl, 3), kType40));
  actor(0x67, 0, 0, true);
  EXPECT_TRUE(has(cut_all_through(kCheckpoint, kCallKindJsl, 3), kCheckpoint));
}

// ---- with the real callees ------------------------------------------------------

// The real animation engine, camera-window test and release (with its
// palette and graphics-block releases) in place of their stand-ins.
const qel_test::RoutineRow kRealReleaseRoutines[] = {
#include "game/actors/actors_gfx_blocks.routine_rows.inc"
#include "game/actors/actors_keep_alive.routine_rows.inc"
#include "game/actors/actors_palette_slots.routine_rows.inc"
#include "game/actors/actors_release.routine_rows.inc"
};

// Three one-frame poses in a loop: shown at the normal speed, the pose
// after frame f is kPoses[f % 3] from the first pose with its frame run out.
constexpr uint16_t kScript = 0x9400, kRemovingScript = 0x9480;
constexpr uint16_t kPoses[3] = {0x0E01, 0x0E02, 0x0E03};
// The attribute word $3A40 names palette slot 5 (bits 11-9) and tile
// block 2 (tile number $040).
constexpr uint16_t kAttr = 0x3A40, kPaletteX = 10, kBlockY = 4;

class StarsRealCalleesTest : public StarsTest {
 protected:
  void SetUp() override {
    StarsTest::SetUp();
    for (DiffHarness* x : {&h, &plain}) {
      anim_test::place_engine(*x);
      for (const qel_test::ListingImage* l : {&qel_listing::actors_gfx_blocks, &qel_listing::actors_keep_alive,
                                              &qel_listing::actors_palette_slots, &qel_listing::actors_release}) {
        x->place(*l);
      }
    }
    qel_test::add_routines(h, anim_test::kAllRoutines);
    qel_test::add_routines(h, kRealReleaseRoutines);
    anim_test::Script loop(kScript);
    loop.frame(1, kPoses[0]).frame(1, kPoses[1]).frame(1, kPoses[2]).op(anim_test::kJump).w(kScript);
    // The same poses with the release called as a script routine between
    // the first and the second.
    anim_test::Script removing(kRemovingScript);
    removing.frame(1, kPoses[0]).op(anim_test::kCall).l(0xBDF476).frame(1, kPoses[1]).op(anim_test::kJump).w(kRemovingScript);
    for (const anim_test::Script* sc : {&loop, &removing}) {
      for (size_t i = 0; i < sc->bytes().size(); ++i) {
        for (DiffHarness* x : {&h, &plain}) x->rom().put8(0xBE0000u + sc->start() + static_cast<uint32_t>(i), sc->bytes()[i]);
      }
    }
  }
  // The actor on the first pose of `script`, its frame run out, its palette
  // slot held twice and its graphics block taken; the camera at ($0400,
  // $0080), the actor at row 96 of the view, `dx` to the right of the
  // camera.
  void animated(uint16_t type, uint16_t life, uint16_t script, int dx) {
    start([=](CpuState&) {
      set16(wram::Sprite_CurrentSlot, kSlot);
      set_field(wram::Sprite_Type, kSlot, type);
      set_field(wram::Sprite_Var1375, kSlot, life);
      set_field(wram::Sprite_OamAttr, kSlot, kAttr);
      set_field(wram::Sprite_Source, kSlot, 0x0021);
      set_field(wram::Sprite_Pose, kSlot, kPoses[0]);
      set_field(wram::Sprite_AnimSpeed, kSlot, 0x0100);
      set_field(wram::Sprite_AnimTimer, kSlot, 0x0100);
      set_field(wram::Sprite_AnimScript, kSlot, static_cast<uint16_t>(script + 3));
      set_field(wram::Sprite_XPos, kSlot, static_cast<uint16_t>(0x0400 + dx));
      set_field(wram::Sprite_YPos, kSlot, 0x0200 - 0x0080 - 0x0060);
      set16(wram::Camera_X, 0x0400);
      set16(wram::Camera_Y, 0x0080);
      set16(wram::Level_YBase, 0x0200);
      set16(wram::Sprite_PaletteIds + kPaletteX, 0xC000);
      set16(wram::Sprite_PaletteCounts + kPaletteX, 2);
      set16(wram::Sprite_GfxSlots + kBlockY, kSlot);
    });
  }
  void expect_released(const MachineOutcome& o, bool released) {
    EXPECT_EQ(field(o, wram::Sprite_Source, kSlot), released ? 0 : 0x0021);
    EXPECT_EQ(word(o, wram::Sprite_PaletteCounts + kPaletteX), released ? 1 : 2);
    EXPECT_EQ(word(o, wram::Sprite_PaletteIds + kPaletteX), 0xC000);
    EXPECT_EQ(word(o, wram::Sprite_GfxSlots + kBlockY), released ? 0 : kSlot);
  }
};

// The second hero's stars with 4 frames left, on the real engine: the pose
// goes on each frame; on the fifth they are released (type and source 0,
// one reference of the palette less, the graphics block free) after that
// frame's pose was set.
TEST_F(StarsRealCalleesTest, StarsStepTheirPosesAndAreReleasedAfterTheLastStep) {
  for (const uint16_t n : {uint16_t{4}, uint16_t{5}}) {
    SCOPED_TRACE(n);
    animated(0x66, 4, kScript, 0x80);
    const MachineOutcome o = frames(kStars, n, kSlot);
    EXPECT_EQ(field(o, wram::Sprite_Pose, kSlot), kPoses[n % 3]);
    EXPECT_EQ(field(o, wram::Sprite_Type, kSlot), n == 5 ? 0 : 0x66);
    EXPECT_EQ(field(o, wram::Sprite_Var1375, kSlot), n == 5 ? 0xFFFF : 0);
    expect_released(o, n == 5);
    EXPECT_TRUE(logged(o).empty());
  }
  // Type 0x40 publishes its attribute word after its own step.
  animated(0x40, 0, kScript, 0x80);
  const MachineOutcome o = frames(kType40, 2, kSlot);
  EXPECT_EQ(field(o, wram::Sprite_Pose, kSlot), kPoses[2]);
  EXPECT_EQ(word(o, wram::Level_SpawnGate), kAttr);
}

// The checkpoint stars on the real engine and window test: in the window
// they stay; one pixel past its right edge they are released; a script
// routine that releases them runs in the animation step, before the window
// test, which then finds the slot free and releases nothing more.
TEST_F(StarsRealCalleesTest, CheckpointStarsAreReleasedOnceOutsideTheWindow) {
  const struct {
    const char* what;
    uint16_t script;
    int dx;
    bool released;
    uint16_t pose;
  } cases[] = {
      {"on the right edge", kScript, 288, false, kPoses[1]},
      {"past the right edge", kScript, 289, true, kPoses[1]},
      {"released by the script in the window", kRemovingScript, 0x80, true, kPoses[1]},
      {"released by the script outside", kRemovingScript, 289, true, kPoses[1]},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    animated(0x67, 0, c.script, c.dx);
    const MachineOutcome o = both(kCheckpoint);
    EXPECT_EQ(field(o, wram::Sprite_Pose, kSlot), c.pose);
    EXPECT_EQ(field(o, wram::Sprite_Type, kSlot), c.released ? 0 : 0x67);
    expect_released(o, c.released);
    EXPECT_TRUE(logged(o).empty());
  }
}

}  // namespace
