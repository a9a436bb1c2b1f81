// The second hero's stars (type 0x66) live for their $1375 count plus one
// frame, stepping their animation before the removal; type 0x40 publishes
// its attribute word in $1E23 every frame. The checkpoint stars (type 0x67)
// animate and are freed outside the camera window.
#include "game/items/tests/collectibles_fixture.h"

namespace {

using namespace items_a_test;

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
}

TEST_F(StarsTest, Type40PublishesItsAttributeWordEveryFrame) {
  for (const uint16_t attr : {uint16_t{0x3A2C}, uint16_t{0}}) {
    SCOPED_TRACE(attr);
    actor(0x40, 0, attr);
    const MachineOutcome first = both(kType40);
    EXPECT_EQ(word(first, wram::Level_SpawnGate), attr);
    EXPECT_EQ(logged(first), (std::vector<uint16_t>{kAnimAdvance}));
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

}  // namespace
