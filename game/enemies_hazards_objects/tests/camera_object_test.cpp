// The camera object: while the active player stands in its zone (half-open
// in each axis, from the smaller edge in to the larger edge out) bit 0 of
// $1E11 is set; on the frame the player is found outside with the bit set,
// the bit is cleared and, on the side $145D selects, $1E0F := $1E12 x 2.
// The object is freed outside the camera window only while the bit is
// clear. Every frame is the body against the interpreter; the expected
// words come from the stated rules, worked out here.
#include "game/enemies_hazards_objects/tests/level_objects_fixture.h"

namespace level_objects_test {
namespace {

constexpr uint32_t kCamera = 0xB6BBDB;
constexpr uint16_t kObject = 0x0024, kOther = 0x0026;

class CameraObjectTest : public LevelObjectsTest {
 protected:
  // An object with the zone X $0100-$0180, Y $0200-$0280, and the
  // camera-limit words: $1E12 = $85 in the high byte of the flag word.
  void world(uint16_t flags = 0x8500, uint16_t side = 0x0000) {
    m.set(wram::Game_CurrentPlayer, 0);
    place(kObject, 0x0100, 0x0180, 0x0200, 0x0280, side);
    m.set(wram::CamLimit_Flags, flags);
    m.set(wram::CamLimit_ZoneIndex, 0x0040);
    m.set(wram::Scratch4C, 0x1235);
    player(0x0140, 0x0240);
  }
  void place(uint16_t slot, uint16_t x1, uint16_t x2, uint16_t y1, uint16_t y2, uint16_t side) {
    m.set_field(wram::Sprite_Type, slot, 0x005D);
    m.set_field(wram::Sprite_XPos, slot, x1);
    m.set_field(wram::Sprite_Var1375, slot, x2);
    m.set_field(wram::Sprite_YPos, slot, y1);
    m.set_field(wram::Sprite_Var13E9, slot, y2);
    m.set_field(wram::Sprite_Var145D, slot, side);
  }
  void player(uint16_t x, uint16_t y) {
    m.set_field(wram::Sprite_XPos, 2, x);
    m.set_field(wram::Sprite_YPos, 2, y);
  }
  // Nothing else changes: bit 0 of the flag byte $1E11 (not its neighbour
  // $1E12, which only the script writes), the script index $1E0F, DP $4C
  // and the type the freeing stand-in clears.
  void expect_only_the_zone_words() {
    qel_test::expect_declared_changes(
        h, last,
        {.results = {qel_test::wram_cells(wram::CamLimit_Flags, 1), qel_test::wram_cells(wram::CamLimit_ZoneIndex),
                     qel_test::field_cells(wram::Sprite_Type, kObject)},
         .scratch = {qel_test::dp_cells(0x4C)}});
  }
};

// Membership in one axis, as stated: (p >= e1) differs from (p >= e2).
bool inside(uint16_t p, uint16_t e1, uint16_t e2) { return (p >= e1) != (p >= e2); }

TEST_F(CameraObjectTest, PlayerIsInsideFromTheSmallerEdgeUpToTheLargerInEachAxis) {
  struct Case {
    uint16_t x1, x2, y1, y2, px, py;
  };
  const Case cases[] = {
      {0x0100, 0x0180, 0x0200, 0x0280, 0x0100, 0x0240}, {0x0100, 0x0180, 0x0200, 0x0280, 0x017F, 0x0240},
      {0x0100, 0x0180, 0x0200, 0x0280, 0x0180, 0x0240}, {0x0100, 0x0180, 0x0200, 0x0280, 0x00FF, 0x0240},
      {0x0180, 0x0100, 0x0200, 0x0280, 0x0100, 0x0240}, {0x0180, 0x0100, 0x0200, 0x0280, 0x017F, 0x0240},
      {0x0180, 0x0100, 0x0200, 0x0280, 0x0180, 0x0240}, {0x0100, 0x0180, 0x0280, 0x0200, 0x0140, 0x0200},
      {0x0100, 0x0180, 0x0280, 0x0200, 0x0140, 0x0280}, {0x0100, 0x0180, 0x0200, 0x0280, 0x0140, 0x01FF},
      {0x0140, 0x0140, 0x0200, 0x0280, 0x0140, 0x0240},  // equal X edges: never inside
      {0x0100, 0x0180, 0x0240, 0x0240, 0x0140, 0x0240},  // equal Y edges
      {0x0100, 0xFF00, 0x0200, 0x0280, 0x8000, 0x0240},  // unsigned compares
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << hex_word(k.x1) << "-" << hex_word(k.x2) << " " << hex_word(k.y1) << "-" << hex_word(k.y2)
                                    << " at " << hex_word(k.px) << "," << hex_word(k.py));
    patterned();
    world(0x8502);
    place(kObject, k.x1, k.x2, k.y1, k.y2, 0);
    player(k.px, k.py);
    frame(kCamera, kObject);
    expect_only_the_zone_words();
    const bool in = inside(k.px, k.x1, k.x2) && inside(k.py, k.y1, k.y2);
    EXPECT_EQ(m(wram::CamLimit_Flags), in ? 0x8503 : 0x8502);  // the other bits stay
    EXPECT_EQ(m(wram::CamLimit_ZoneIndex), 0x0040);             // the bit was clear: nothing restored
    // DP $4C: its old value shifted left twice, (X >= first X edge) in bit 1,
    // the Y membership in bit 0.
    const uint16_t scratch = static_cast<uint16_t>((0x1235 << 2) | (k.px >= k.x1) << 1 | inside(k.py, k.y1, k.y2));
    EXPECT_EQ(m(wram::Scratch4C), scratch);
  }
}

TEST_F(CameraObjectTest, LeavingClearsTheBitAndRestoresTheIndexOnTheSelectedSide) {
  struct Case {
    const char* name;
    uint16_t side, px, py;
  };
  // The zone is X $0100-$0180, Y $0200-$0280.
  const Case cases[] = {
      {"bit 15 clear, sense 0, out right", 0x0000, 0x0180, 0x0240},
      {"bit 15 clear, sense 0, out left", 0x0000, 0x00FF, 0x0240},
      {"bit 15 clear, sense 1, out right", 0x0001, 0x0190, 0x0240},
      {"bit 15 clear, sense 1, out left", 0x0001, 0x00F0, 0x0240},
      {"bit 15 clear, sense 0, out above", 0x7FFE, 0x0140, 0x0280},
      {"bit 15 clear, sense 1, out below", 0x0003, 0x00C0, 0x01F0},
      {"bit 15 set, sense 0, out across X", 0x8000, 0x0180, 0x0240},
      {"bit 15 set, sense 0, out across Y", 0x8000, 0x0140, 0x0280},
      {"bit 15 set, sense 1, out across X", 0x8001, 0x00FF, 0x0240},
      {"bit 15 set, sense 1, out across Y", 0xFFFF, 0x0140, 0x01FF},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    patterned();
    world(0x8501, k.side);
    player(k.px, k.py);
    frame(kCamera, kObject);
    expect_only_the_zone_words();
    EXPECT_EQ(m(wram::CamLimit_Flags), 0x8500);
    const bool cx1 = k.px >= 0x0100, ymember = inside(k.py, 0x0200, 0x0280);
    const bool restores = (k.side & 1) != ((k.side & 0x8000) ? ymember : cx1);
    EXPECT_EQ(m(wram::CamLimit_ZoneIndex), restores ? 0x010A : 0x0040);  // $85 x 2
  }
}

TEST_F(CameraObjectTest, PlayerInsideKeepsTheObjectAliveOffScreen) {
  struct Case {
    const char* name;
    uint16_t px, flags;
    bool outside_window, freed;
  };
  const Case cases[] = {{"inside, off screen", 0x0140, 0x8500, true, false},
                        {"outside, off screen", 0x0200, 0x8500, true, true},
                        {"outside, off screen, just left", 0x0200, 0x8501, true, true},
                        {"outside, on screen", 0x0200, 0x8500, false, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    world(k.flags);
    player(k.px, 0x0240);
    m.set(kOutside, k.outside_window ? 1 : 0);
    frame(kCamera, kObject);
    EXPECT_EQ(m.field(wram::Sprite_Type, kObject), k.freed ? 0 : 0x005D);
    const bool in = k.px == 0x0140;
    EXPECT_EQ(ids(m.log()), in ? ids({kPlayerSlot})
                               : k.freed ? ids({kPlayerSlot, kOutsideTest, kFreePlaced})
                                         : ids({kPlayerSlot, kOutsideTest}));
  }
}

// Two objects share the bit: the one that does not hold the player clears
// it (and restores the index) each frame, the other sets it again.
TEST_F(CameraObjectTest, CameraObjectsReportThePlayersPresenceInTheirZonesToTheCameraLimitScript) {
  world(0x8500, 0x0000);
  place(kOther, 0x0300, 0x0400, 0x0200, 0x0280, 0x0000);
  player(0x0140, 0x0240);
  for (int n = 0; n < 2; ++n) {
    SCOPED_TRACE(n);
    frame(kCamera, kObject);
    EXPECT_EQ(m(wram::CamLimit_Flags), 0x8501);
    m.set(wram::CamLimit_ZoneIndex, 0x0040);
    frame(kCamera, kOther);
    EXPECT_EQ(m(wram::CamLimit_Flags), 0x8500);
    EXPECT_EQ(m(wram::CamLimit_ZoneIndex), 0x0040);  // left of the other's first X edge: sense 0 keeps it
  }
  // The player walks on into the other zone: the first object now clears
  // the bit the other set and restores, the player being right of its X.
  player(0x0350, 0x0240);
  m.set(wram::CamLimit_ZoneIndex, 0x0040);
  frame(kCamera, kOther);
  EXPECT_EQ(m(wram::CamLimit_Flags), 0x8501);
  frame(kCamera, kObject);
  EXPECT_EQ(m(wram::CamLimit_Flags), 0x8500);
  EXPECT_EQ(m(wram::CamLimit_ZoneIndex), 0x010A);
}

TEST_F(CameraObjectTest, CameraObjectEndsAsTheWholeRunWhenCut) {
  world(0x8500);
  expect_cuts(kCamera, kObject, {0xB6BBDB, 0xB6BBDF, 0xB6BBF5, 0xB6BC1B, 0xB6BC1F, 0xB6BBE4, 0xB6BBF4});
  world(0x8501);
  player(0x0200, 0x0240);
  m.set(kOutside, 1);
  expect_cuts(kCamera, kObject, {0xB6BC26, 0xB6BC2E, 0xB6BC36, 0xB6BC38, 0xB6BC3D, 0xB6BC47, 0xB6BBEA,
                                 0xB6BBEE, 0xB6BBF0, 0xB6BBF4});
  world(0x8501, 0x8000);
  player(0x0140, 0x0300);
  expect_cuts(kCamera, kObject, {0xB6BC26, 0xB6BC2E, 0xB6BC38, 0xB6BC47});
}

}  // namespace
}  // namespace level_objects_test
