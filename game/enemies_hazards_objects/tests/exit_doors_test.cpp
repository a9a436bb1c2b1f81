// The exit doors: the ordinary door (type 0x6A) lets a player on the ground,
// holding Right, within 4 pixels of its height and at or past its X, into
// exit state $1B; the underwater door (type 0x6B) lets any player at or past
// its X into $3C. The exit word goes to the character's $1705; the next
// frame, with the player in the exit state, records the level as completed
// and clears the door's slot. Every frame is the body against the
// interpreter on the same image; the expected words are worked out here
// from the stated rules.
#include "game/actors/actors_release.bodies.h"
#include "game/actors/actors_release.image.h"
#include "game/camera/camera_player_slot.bodies.h"
#include "game/camera/camera_player_slot.image.h"
#include "game/enemies_hazards_objects/tests/level_objects_fixture.h"
#include "game/level_flow/level_flow_progress_flags.bodies.h"
#include "game/level_flow/level_flow_progress_flags.image.h"
#include "game/placed_objects/placed_objects_level_exit.bodies.h"
#include "game/placed_objects/placed_objects_level_exit.image.h"

namespace level_objects_test {
namespace {

constexpr uint32_t kDoor = 0xB6C425, kWaterDoor = 0xB6C3C1;
constexpr uint16_t kDoorSlot = 0x0020;
constexpr uint16_t kDoorX = 0x0300, kDoorY = 0x0150, kExitWord = 0x0044, kReturnWord = 0x0031;
constexpr uint16_t kRight = 0x0100;

// Level 6's destination word lacks bit 5, level 7's has it.
constexpr uint16_t kPlainLevel = 6, kNoCompletionLevel = 7;

class ExitDoorTest : public LevelObjectsTest {
 protected:
  void SetUp() override {
    LevelObjectsTest::SetUp();
    std::string dw = "org $81:D102\ndw ";
    for (int n = 0; n < 8; ++n) dw += std::string(n ? ", " : "") + (n == kNoCompletionLevel ? "$0820" : "$0801");
    h.place(dw + "\n");
  }

  // A door waiting on screen (row $B0) and a player in the door's place:
  // on the ground, holding Right, collision mask 1, in state 5.
  void world(uint16_t current_player = 0, uint16_t exit_word = kExitWord) {
    m.set(wram::Game_CurrentPlayer, current_player);
    m.set(wram::Level_Number, kPlainLevel);
    m.set(wram::Level_YBase, 0x0200);
    m.set(wram::Camera_Y, 0x0000);
    m.set(wram::Level_ReturnNumber, kReturnWord);
    m.set_field(wram::Sprite_Type, kDoorSlot, 0x006A);
    m.set_field(wram::Sprite_State, kDoorSlot, 0);
    m.set_field(wram::Sprite_XPos, kDoorSlot, kDoorX);
    m.set_field(wram::Sprite_YPos, kDoorSlot, kDoorY);
    m.set_field(wram::Sprite_Var1375, kDoorSlot, exit_word);
    const uint16_t p = player();
    m.set_field(wram::Sprite_Type, p, 0x0001);
    m.set_field(wram::Sprite_State, p, 0x0005);
    m.set_field(wram::Sprite_XPos, p, kDoorX);
    m.set_field(wram::Sprite_YPos, p, kDoorY);
    m.set_field(wram::Sprite_Var11A1, p, 0x0001);
    m.set_field(wram::Sprite_ContactFlags, p, 0x0101);
    m.set_field(wram::Player_HeldButtons, static_cast<uint16_t>(p - 2), kRight);
    m.set_field(wram::Player_ExitDestination, 0, 0x0BAD);
    m.set_field(wram::Player_ExitDestination, 2, 0x0BAD);
  }
  uint16_t player() const { return m(wram::Game_CurrentPlayer) == 2 ? 0x0004 : 0x0002; }
  uint16_t door(uint16_t base) const { return m.field(base, kDoorSlot); }
  uint16_t pl(uint16_t base) const { return m.field(base, player()); }

  // The exit has started as stated: the door counts, the player is in
  // `state` with the exit word in its $1705.
  void expect_started(uint16_t state, uint16_t word, uint16_t door_state = 1) {
    EXPECT_EQ(door(wram::Sprite_State), door_state);
    EXPECT_EQ(pl(wram::Sprite_State), state);
    EXPECT_EQ(m.field(wram::Player_ExitDestination, static_cast<uint16_t>(player() - 2)), word);
    EXPECT_EQ(m.field(wram::Player_ExitDestination, static_cast<uint16_t>(2 - (player() - 2))), 0x0BAD);
    EXPECT_EQ(door(wram::Sprite_Type), 0x006A);
  }
  void expect_waiting() {
    EXPECT_EQ(door(wram::Sprite_State), 0);
    EXPECT_EQ(pl(wram::Sprite_State), 0x0005);
    EXPECT_EQ(m.field(wram::Player_ExitDestination, 0), 0x0BAD);
    EXPECT_EQ(m.field(wram::Player_ExitDestination, 2), 0x0BAD);
  }
};

TEST_F(ExitDoorTest, DoorLetsAGroundedPlayerHoldingRightInWithinFourPixelsOfItsHeight) {
  struct Case {
    int16_t dx, dy;
    bool enters;
  };
  const Case cases[] = {{0, 4, true},    {0, -4, true},   {0, 5, false},     {0, -5, false},
                        {-1, 0, false},  {200, 0, true},  {0x7FFF, 0, true}, {1, 3, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "dx " << k.dx << " dy " << k.dy);
    patterned();
    world();
    m.set_field(wram::Sprite_XPos, 2, static_cast<uint16_t>(kDoorX + k.dx));
    m.set_field(wram::Sprite_YPos, 2, static_cast<uint16_t>(kDoorY + k.dy));
    frame(kDoor, kDoorSlot);
    // Nothing changes but the door's state, and the player's state, height
    // and exit word.
    qel_test::expect_declared_changes(
        h, last,
        {.results = {qel_test::field_cells(wram::Sprite_State, kDoorSlot), qel_test::field_cells(wram::Sprite_State, 2),
                     qel_test::field_cells(wram::Sprite_YPos, 2), qel_test::field_cells(wram::Player_ExitDestination, 0)}});
    if (k.enters) {
      expect_started(0x001B, kExitWord);
      EXPECT_EQ(pl(wram::Sprite_YPos), kDoorY);  // moved onto the door's height
      EXPECT_EQ(ids(m.log()), ids({kPlayerSlot}));
    } else {
      expect_waiting();
      EXPECT_EQ(pl(wram::Sprite_YPos), static_cast<uint16_t>(kDoorY + k.dy));
      // Left of the door the off-screen test runs (the door is on screen).
      EXPECT_EQ(ids(m.log()), k.dx < 0 ? ids({kPlayerSlot, kOutsideTest}) : ids({kPlayerSlot}));
    }
  }
}

TEST_F(ExitDoorTest, DoorIgnoresAPlayerWithoutRightOrMaskOrGroundOrBelowTheScreen) {
  struct Case {
    const char* name;
    uint16_t buttons, mask, contact, camera_y;
    bool left, calls_player;
  };
  // The door's row on screen is $0200 - $0150 - Camera_Y: $B0 + $30 = $E0 is
  // the bottom line and is off; $DF is on. The tests before the X test keep
  // even a player left of an off-screen door from freeing it.
  const Case cases[] = {{"no Right", 0x0200, 1, 0x0101, 0, true, true},
                        {"mask 0", kRight, 0, 0x0101, 0, true, true},
                        {"in the air", kRight, 1, 0x0100, 0, false, true},
                        {"row 224", kRight, 1, 0x0101, static_cast<uint16_t>(-0x30), true, false},
                        {"row 300", kRight, 1, 0x0101, static_cast<uint16_t>(-0x7C), true, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    world();
    m.set(kOutside, 1);
    m.set_field(wram::Player_HeldButtons, 0, k.buttons);
    m.set_field(wram::Sprite_Var11A1, 2, k.mask);
    m.set_field(wram::Sprite_ContactFlags, 2, k.contact);
    m.set(wram::Camera_Y, k.camera_y);
    if (k.left) m.set_field(wram::Sprite_XPos, 2, static_cast<uint16_t>(kDoorX - 8));
    frame(kDoor, kDoorSlot);
    expect_waiting();
    EXPECT_EQ(door(wram::Sprite_Type), 0x006A);
    EXPECT_EQ(ids(m.log()), k.calls_player ? ids({kPlayerSlot}) : std::vector<uint16_t>{});
  }
  // One row higher the door is on screen and a player right of it enters.
  world();
  m.set(wram::Camera_Y, static_cast<uint16_t>(-0x2F));
  frame(kDoor, kDoorSlot);
  expect_started(0x001B, kExitWord);
  // The same two rows under the other level base ($7000) and a camera far
  // down: $7000 - $0150 - $6DD1 = $DF is on, $E0 off.
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "base $7000, row 223" : "base $7000, row 224");
    world();
    m.set(wram::Level_YBase, 0x7000);
    m.set(wram::Camera_Y, on ? 0x6DD1 : 0x6DD0);
    if (on) {
      frame(kDoor, kDoorSlot);
      expect_started(0x001B, kExitWord);
    } else {
      m.set(kOutside, 1);
      m.set_field(wram::Sprite_XPos, 2, static_cast<uint16_t>(kDoorX - 8));
      frame(kDoor, kDoorSlot);
      expect_waiting();
      EXPECT_EQ(door(wram::Sprite_Type), 0x006A);
      EXPECT_TRUE(ids(m.log()).empty());
    }
  }
}

TEST_F(ExitDoorTest, DoorLeftBehindOffScreenIsFreedOnlyWhileRightIsHeld) {
  for (const bool right : {true, false}) {
    SCOPED_TRACE(right);
    world();
    m.set(kOutside, 1);
    m.set_field(wram::Sprite_XPos, 2, static_cast<uint16_t>(kDoorX - 1));
    m.set_field(wram::Player_HeldButtons, 0, right ? kRight : 0);
    frame(kDoor, kDoorSlot);
    expect_waiting();
    EXPECT_EQ(door(wram::Sprite_Type), right ? 0 : 0x006A);
    EXPECT_EQ(ids(m.log()), right ? ids({kPlayerSlot, kOutsideTest, kFreePlaced}) : ids({kPlayerSlot}));
  }
}

TEST_F(ExitDoorTest, UnderwaterDoorLetsAnyPlayerAtOrPastItsXIn) {
  struct Case {
    int16_t dx, dy;
    uint16_t buttons, mask, contact;
    bool enters;
  };
  const Case cases[] = {{0, 0x60, 0, 0, 0, true},         // far above, no buttons, no mask, in the air
                        {300, -0x40, 0x0200, 1, 0x0101, true},
                        {-1, 0, kRight, 1, 0x0101, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "dx " << k.dx);
    world();
    m.set_field(wram::Sprite_Type, kDoorSlot, 0x006B);
    m.set_field(wram::Sprite_XPos, 2, static_cast<uint16_t>(kDoorX + k.dx));
    m.set_field(wram::Sprite_YPos, 2, static_cast<uint16_t>(kDoorY + k.dy));
    m.set_field(wram::Player_HeldButtons, 0, k.buttons);
    m.set_field(wram::Sprite_Var11A1, 2, k.mask | 0x0040);
    m.set_field(wram::Sprite_ContactFlags, 2, k.contact);
    frame(kWaterDoor, kDoorSlot);
    EXPECT_EQ(pl(wram::Sprite_YPos), static_cast<uint16_t>(kDoorY + k.dy));  // height untouched
    if (k.enters) {
      EXPECT_EQ(door(wram::Sprite_State), 1);
      EXPECT_EQ(pl(wram::Sprite_State), 0x003C);
      EXPECT_EQ(pl(wram::Sprite_Var11A1), 0);
      EXPECT_EQ(m.field(wram::Player_ExitDestination, 0), kExitWord);
      EXPECT_EQ(ids(m.log()), ids({kPlayerSlot}));
    } else {
      EXPECT_EQ(door(wram::Sprite_State), 0);
      EXPECT_EQ(pl(wram::Sprite_State), 0x0005);
      EXPECT_EQ(pl(wram::Sprite_Var11A1), k.mask | 0x0040);
      EXPECT_EQ(ids(m.log()), ids({kPlayerSlot, kOutsideTest}));
    }
  }
}

TEST_F(ExitDoorTest, UnderwaterDoorLeftBehindOffScreenIsFreedEveryFrame) {
  world();
  m.set_field(wram::Sprite_Type, kDoorSlot, 0x006B);
  m.set_field(wram::Sprite_XPos, 2, static_cast<uint16_t>(kDoorX - 0x100));
  m.set_field(wram::Player_HeldButtons, 0, 0);
  m.set(kOutside, 1);
  frame(kWaterDoor, kDoorSlot);
  EXPECT_EQ(door(wram::Sprite_Type), 0);
  EXPECT_EQ(door(wram::Sprite_State), 0);
  EXPECT_EQ(ids(m.log()), ids({kPlayerSlot, kOutsideTest, kFreePlaced}));
}

TEST_F(ExitDoorTest, ExitWordIsTheDoorsOwnOrTheLevelFlowWordForTheCharacterInPlay) {
  struct Case {
    uint16_t current_player, door_word, expected;
  };
  const Case cases[] = {{0, kExitWord, kExitWord}, {0, 0, kReturnWord}, {2, kExitWord, kExitWord},
                        {2, 0, kReturnWord},       {1, 0xFFFF, 0xFFFF}};
  for (const bool water : {false, true}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(testing::Message() << "water " << water << " player " << k.current_player << " word "
                                      << hex_word(k.door_word));
      world(k.current_player, k.door_word);
      if (water) m.set_field(wram::Sprite_Type, kDoorSlot, 0x006B);
      frame(water ? kWaterDoor : kDoor, kDoorSlot);
      EXPECT_EQ(m.field(wram::Player_ExitDestination, static_cast<uint16_t>(player() - 2)), k.expected);
      EXPECT_EQ(m.field(wram::Player_ExitDestination, static_cast<uint16_t>(2 - (player() - 2))), 0x0BAD);
      EXPECT_EQ(m(wram::Level_ReturnNumber), kReturnWord);
    }
  }
}

// The whole way out: the player steps through, is in the exit state, and on
// the next frame the level is recorded as completed (A = 0) and the door's
// slot cleared; the ordinary door skips the record in a level whose
// destination word has bit 5.
TEST_F(ExitDoorTest, ExitDoorsLetThePlayerLeaveAndRecordTheLevelAsCompleted) {
  struct Case {
    bool water;
    uint16_t level, exit_state;
    bool records;
  };
  const Case cases[] = {{false, kPlainLevel, 0x001B, true},         {false, kPlainLevel, 0x001D, true},
                        {false, kNoCompletionLevel, 0x001B, false}, {true, kPlainLevel, 0x003C, true},
                        {true, kNoCompletionLevel, 0x003D, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "water " << k.water << " level " << k.level << " state "
                                    << hex_word(k.exit_state));
    world(2);
    m.set(wram::Level_Number, k.level);
    if (k.water) m.set_field(wram::Sprite_Type, kDoorSlot, 0x006B);
    const uint32_t body = k.water ? kWaterDoor : kDoor;
    frame(body, kDoorSlot);
    EXPECT_EQ(pl(wram::Sprite_State), k.water ? 0x003C : 0x001B);
    EXPECT_EQ(m.field(wram::Player_ExitDestination, 2), kExitWord);
    m.set_field(wram::Sprite_State, player(), k.exit_state);  // the player's own state machine goes on
    frame(body, kDoorSlot);
    EXPECT_EQ(door(wram::Sprite_Type), 0);
    EXPECT_EQ(pl(wram::Sprite_State), k.exit_state);
    const std::vector<Call> log = m.log();
    if (k.records) {
      ASSERT_EQ(ids(log), ids({kPlayerSlot, kProgress, kClearSlot}));
      EXPECT_EQ(log[1].a, 0);
    } else {
      EXPECT_EQ(ids(log), ids({kPlayerSlot, kClearSlot}));
    }
  }
}

TEST_F(ExitDoorTest, PlayerKnockedOutOfTheExitStateIsPutBackAndTheDoorCountsOn) {
  for (const bool water : {false, true}) {
    SCOPED_TRACE(water);
    world();
    if (water) m.set_field(wram::Sprite_Type, kDoorSlot, 0x006B);
    const uint32_t body = water ? kWaterDoor : kDoor;
    const uint16_t exit_state = water ? 0x003C : 0x001B;
    frame(body, kDoorSlot);
    for (uint16_t n = 2; n <= 3; ++n) {
      m.set_field(wram::Sprite_State, 2, 0x0006);
      m.set_field(wram::Sprite_YPos, 2, kDoorY + 0x20);
      m.set_field(wram::Sprite_Var11A1, 2, 0x0003);
      m.set(wram::Level_ReturnNumber, static_cast<uint16_t>(0x0050 + n));
      m.set_field(wram::Sprite_Var1375, kDoorSlot, 0);
      frame(body, kDoorSlot);
      EXPECT_EQ(door(wram::Sprite_State), n);
      EXPECT_EQ(pl(wram::Sprite_State), exit_state);
      EXPECT_EQ(pl(wram::Sprite_YPos), water ? kDoorY + 0x20 : kDoorY);
      EXPECT_EQ(pl(wram::Sprite_Var11A1), water ? 0 : 3);
      EXPECT_EQ(m.field(wram::Player_ExitDestination, 0), 0x0050 + n);
      EXPECT_EQ(ids(m.log()), ids({kPlayerSlot}));
      EXPECT_EQ(door(wram::Sprite_Type), 0x006A + (water ? 1 : 0));
    }
  }
}

// The door with the routines it relies on running as they are: the player
// slot, the level's progress bit, the slot clear and, as the player's exit
// state then calls it, the level exit, which takes the destination the door
// left in $1705. Only the level exit's own callees (the persistence save
// and the game-mode sequencer) are stubs.
const qel_test::RoutineRow kLevelExitRows[] = {
#include "game/actors/actors_release.routine_rows.inc"
#include "game/camera/camera_player_slot.routine_rows.inc"
#include "game/level_flow/level_flow_progress_flags.routine_rows.inc"
#include "game/placed_objects/placed_objects_level_exit.routine_rows.inc"
};

constexpr uint32_t kLevelExit = 0xB88383, kSequencer = 0x8081C5, kSaveKeep = 0xBCBBBA;

TEST_F(ExitDoorTest, ExitDoorsEndTheLevelThroughTheLevelExit) {
  qel_test::place_listings(h,
                           {&qel_listing::actors_release, &qel_listing::camera_player_slot,
                            &qel_listing::level_flow_progress_flags, &qel_listing::placed_objects_level_exit},
                           kLevelExitRows);
  qel_test::place_stubs(h, {logging_stub(kSequencer), logging_stub(kSaveKeep)});
  // Level 6 (progress index 9) is left for level 5, whose destination word
  // has bit $0800: the exit goes there straight away.
  h.place("org $81:D102\ndw $0000, $0000, $0000, $0000, $0000, $0800, $0001, $0000\n");
  h.place("org $BC:BABA\ndb $00, $01, $02, $03, $04, $08, $09, $0A\n");
  for (const bool water : {false, true}) {
    SCOPED_TRACE(water);
    world(1, 0x0005);  // the lead character under control: slot 2
    if (water) m.set_field(wram::Sprite_Type, kDoorSlot, 0x006B);
    m.set(wram::Level_ProgressFlags + 9, 0x4000);
    m.set(wram::Map_Flags, 0x0000);
    m.set(wram::Level_Mode, 0x0000);
    m.set(wram::Buddy_Slot1, 0x0000);
    const uint32_t body = water ? kWaterDoor : kDoor;
    frame(body, kDoorSlot);
    EXPECT_EQ(m.field(wram::Sprite_State, 2), water ? 0x003C : 0x001B);
    EXPECT_EQ(m(wram::Player_ExitDestination), 0x0005);
    frame(body, kDoorSlot);
    EXPECT_EQ(m.field(wram::Sprite_Type, kDoorSlot), 0);
    EXPECT_EQ(m(wram::Level_ProgressFlags + 9), 0x4001);  // completed by the lead character
    EXPECT_EQ(m(wram::Map_Flags), 0x0010);                         // the first completion
    frame(kLevelExit, kDoorSlot);
    EXPECT_EQ(m(wram::Level_Previous), 0x0005);  // the next level is the door's
    EXPECT_EQ(m(wram::Map_Flags) & 0x0001, 0x0001);
    const std::vector<Call> log = m.log();
    ASSERT_EQ(ids(log), ids({kSaveKeep, kSequencer}));
    EXPECT_EQ(log[1].a, 0x81E5);
  }
}

TEST_F(ExitDoorTest, DoorsEndAsTheWholeRunWhenCut) {
  // Entering, the ordinary door, with the level-flow word handed over.
  world(0, 0);
  expect_cuts(kDoor, kDoorSlot,
              {0xB6C425, 0xB6C45C, 0xB6C46B, 0xB6C46F, 0xB6C474, 0xB6C47F, 0xB6C494, 0xB6C4A1, 0xB6C4A6, 0xB6C4AE,
               0xB6C4B2, 0xB6C4C8, 0xB6C4CB, 0xB6C4B1});
  // Left of it, off screen.
  world();
  m.set(kOutside, 1);
  m.set_field(wram::Sprite_XPos, 2, kDoorX - 2);
  m.set_field(wram::Sprite_YPos, 2, kDoorY - 9);
  expect_cuts(kDoor, kDoorSlot, {0xB6C47F, 0xB6C489, 0xB6C48D, 0xB6C48F, 0xB6C493});
  // Below the player, a height difference made positive.
  world();
  m.set_field(wram::Sprite_YPos, 2, kDoorY - 3);
  expect_cuts(kDoor, kDoorSlot, {0xB6C494, 0xB6C49D, 0xB6C4A1});
  // Started: the player in another state, then in each exit state.
  world();
  m.set_field(wram::Sprite_State, kDoorSlot, 1);
  expect_cuts(kDoor, kDoorSlot, {0xB6C42C, 0xB6C430, 0xB6C43A, 0xB6C43F, 0xB6C4B2, 0xB6C442});
  for (const uint16_t level : {kPlainLevel, kNoCompletionLevel}) {
    m.set(wram::Level_Number, level);
    m.set_field(wram::Sprite_State, 2, 0x001D);
    expect_cuts(kDoor, kDoorSlot,
                level == kPlainLevel ? std::vector<uint32_t>{0xB6C443, 0xB6C450, 0xB6C457, 0xB6C45B}
                                     : std::vector<uint32_t>{0xB6C443, 0xB6C457, 0xB6C45B});
  }
  // The underwater door: entering, left of it off screen, started.
  world(0, 0);
  m.set_field(wram::Sprite_Type, kDoorSlot, 0x006B);
  expect_cuts(kWaterDoor, kDoorSlot, {0xB6C3C1, 0xB6C3EB, 0xB6C3EF, 0xB6C404, 0xB6C408, 0xB6C41E, 0xB6C421,
                                      0xB6C407});
  m.set(kOutside, 1);
  m.set_field(wram::Sprite_XPos, 2, kDoorX - 2);
  expect_cuts(kWaterDoor, kDoorSlot, {0xB6C3F9, 0xB6C3FD, 0xB6C3FF, 0xB6C403});
  m.set_field(wram::Sprite_State, kDoorSlot, 1);
  m.set_field(wram::Sprite_State, 2, 0x0005);
  expect_cuts(kWaterDoor, kDoorSlot, {0xB6C3C8, 0xB6C3CC, 0xB6C3D6, 0xB6C3DB, 0xB6C3DE});
  m.set_field(wram::Sprite_State, 2, 0x003D);
  expect_cuts(kWaterDoor, kDoorSlot, {0xB6C3DF, 0xB6C3E6, 0xB6C3EA});
}

}  // namespace
}  // namespace level_objects_test
