// The checkpoint-star spawner: $13E9 counts down; at 0 it is reloaded from
// $145D and a star is spawned (template $8FDF, a slot of 30 to 50) at the
// spawner's position plus the offsets of w = (random AND $0F0F) - $0808;
// after the $1375th star the spawner clears its slot. Every frame is the
// body against the interpreter; the offsets are worked out here from the
// stated formula.
#include "game/enemies_hazards_objects/tests/level_objects_fixture.h"

namespace level_objects_test {
namespace {

constexpr uint32_t kSpawner = 0xB6C0A6;
constexpr uint16_t kSlot = 0x0014, kX = 0x0400, kY = 0x0180;

class StarSpawnerTest : public LevelObjectsTest {
 protected:
  void world(uint16_t countdown, uint16_t period, uint16_t stars) {
    m.set_field(wram::Sprite_Type, kSlot, 0x0065);
    m.set_field(wram::Sprite_Var13E9, kSlot, countdown);
    m.set_field(wram::Sprite_Var145D, kSlot, period);
    m.set_field(wram::Sprite_Var1375, kSlot, stars);
    m.set_field(wram::Sprite_XPos, kSlot, kX);
    m.set_field(wram::Sprite_YPos, kSlot, kY);
  }
};

// The stated offsets: X = lo - 8, Y = hi - 8, one less when lo is below 8.
int x_offset(uint16_t r) { return (r & 0x000F) - 8; }
int y_offset(uint16_t r) { return ((r >> 8) & 0x000F) - 8 - ((r & 0x000F) < 8 ? 1 : 0); }

TEST_F(StarSpawnerTest, StarLandsAtTheRandomOffsetAroundTheSpawner) {
  struct Case {
    uint16_t random;
    int dx, dy;  // as the stated examples give them
  };
  const Case cases[] = {{0x0000, -8, -9}, {0x0F0F, 7, 7}, {0x0008, 0, -8}, {0x0800, -8, -1},
                        {0xF0F0, -8, -9}, {0x3A5C, 4, 2}, {0x0907, -1, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(hex_word(k.random));
    ASSERT_EQ(x_offset(k.random), k.dx);
    ASSERT_EQ(y_offset(k.random), k.dy);
    patterned();
    world(1, 20, 5);
    m.set(kRandomValue, k.random);
    m.set(kSpawnSlot, 0x0030);
    m.set_field(wram::Sprite_Type, 0x0030, 0);  // the star's slot is free
    frame(kSpawner, kSlot);
    // Nothing changes but the spawner's counts, the star's type and
    // position, DP $4C (the offsets) and what the spawn stand-in writes
    // (DP $86 and its next slot).
    qel_test::expect_declared_changes(
        h, last,
        {.results = {qel_test::field_cells(wram::Sprite_Var1375, kSlot), qel_test::field_cells(wram::Sprite_Var13E9, kSlot),
                     qel_test::field_cells(wram::Sprite_Type, 0x0030), qel_test::field_cells(wram::Sprite_XPos, 0x0030),
                     qel_test::field_cells(wram::Sprite_YPos, 0x0030), qel_test::dp_cells(0x86),
                     qel_test::wram_cells(kSpawnSlot)},
         .scratch = {qel_test::dp_cells(0x4C)}});
    EXPECT_EQ(m.field(wram::Sprite_Type, 0x0030), kSpawnedType);
    EXPECT_EQ(m.field(wram::Sprite_XPos, 0x0030), static_cast<uint16_t>(kX + k.dx));
    EXPECT_EQ(m.field(wram::Sprite_YPos, 0x0030), static_cast<uint16_t>(kY + k.dy));
    EXPECT_EQ(m(wram::Scratch4C), static_cast<uint16_t>((k.random & 0x0F0F) - 0x0808));
    EXPECT_EQ(m.field(wram::Sprite_Var1375, kSlot), 4);
    EXPECT_EQ(m.field(wram::Sprite_Var13E9, kSlot), 20);
    const std::vector<Call> log = m.log();
    ASSERT_EQ(ids(log), ids({kOffscreenClear, kSpawnHighGfx, kRandom, kSignExtend, kSignExtend}));
    EXPECT_EQ(log[1].y, 0x8FDF);
  }
}

TEST_F(StarSpawnerTest, CheckpointStarSpawnersScatterTheirStars) {
  world(5, 20, 3);
  std::vector<int> star_frames;
  for (int f = 1; f <= 60; ++f) {
    m.set(kRandomValue, static_cast<uint16_t>(0x0101 * f));
    const uint16_t next = m(kSpawnSlot);
    frame(kSpawner, kSlot);
    if (m.field(wram::Sprite_Type, next) == kSpawnedType) {
      star_frames.push_back(f);
      const auto r = static_cast<uint16_t>(0x0101 * f);
      EXPECT_EQ(m.field(wram::Sprite_XPos, next), static_cast<uint16_t>(kX + x_offset(r)));
      EXPECT_EQ(m.field(wram::Sprite_YPos, next), static_cast<uint16_t>(kY + y_offset(r)));
    }
    if (f == 45) {
      EXPECT_EQ(m.field(wram::Sprite_Type, kSlot), 0) << "cleared on the frame of the third star";
    }
    if (f < 45) {
      EXPECT_EQ(m.field(wram::Sprite_Type, kSlot), 0x0065);
    }
    if (m.field(wram::Sprite_Type, kSlot) == 0) break;
  }
  EXPECT_EQ(star_frames, (std::vector<int>{5, 25, 45}));
  EXPECT_EQ(ids(m.log()), ids({kOffscreenClear, kSpawnHighGfx, kRandom, kSignExtend, kSignExtend, kClearSlot}));
}

TEST_F(StarSpawnerTest, NoFreeSlotSkipsTheStarAndReloadsTheCountdown) {
  world(1, 20, 3);
  m.set(kSpawnFails, 1);
  frame(kSpawner, kSlot);
  EXPECT_EQ(m.field(wram::Sprite_Var1375, kSlot), 3);
  EXPECT_EQ(m.field(wram::Sprite_Var13E9, kSlot), 20);
  EXPECT_EQ(ids(m.log()), ids({kOffscreenClear, kSpawnHighGfx}));
}

TEST_F(StarSpawnerTest, SpawnerOutsideTheCameraWindowIsClearedAndDoesNothingMore) {
  world(1, 20, 1);
  m.set(kOutside, 1);
  frame(kSpawner, kSlot);
  EXPECT_EQ(m.field(wram::Sprite_Type, kSlot), 0);
  EXPECT_EQ(m.field(wram::Sprite_Var13E9, kSlot), 1);
  EXPECT_EQ(m.field(wram::Sprite_Var1375, kSlot), 1);
  EXPECT_EQ(ids(m.log()), ids({kOffscreenClear}));
}

TEST_F(StarSpawnerTest, CountersAreSixteenBitWords) {
  // A countdown of 0 first runs through $FFFF: no star on the first frame.
  world(0, 20, 2);
  frame(kSpawner, kSlot);
  EXPECT_EQ(m.field(wram::Sprite_Var13E9, kSlot), 0xFFFF);
  EXPECT_EQ(ids(m.log()), ids({kOffscreenClear}));
  // A star count of 0 becomes $FFFF after the first star; the spawner stays.
  world(1, 20, 0);
  frame(kSpawner, kSlot);
  EXPECT_EQ(m.field(wram::Sprite_Var1375, kSlot), 0xFFFF);
  EXPECT_EQ(m.field(wram::Sprite_Type, kSlot), 0x0065);
}

TEST_F(StarSpawnerTest, StarSpawnerEndsAsTheWholeRunWhenCut) {
  world(1, 20, 1);
  expect_cuts(kSpawner, kSlot, {0xB6C0A6, 0xB6C0AA, 0xB6C0B1, 0xB6C0B6, 0xB6C0C3, 0xB6C0C5, 0xB6C0C9, 0xB6C0DB,
                                0xB6C0E7, 0xB6C0F3, 0xB6C0F7});
  m.set(kSpawnFails, 1);
  expect_cuts(kSpawner, kSlot, {0xB6C0C3, 0xB6C0F7});
}

}  // namespace
}  // namespace level_objects_test
