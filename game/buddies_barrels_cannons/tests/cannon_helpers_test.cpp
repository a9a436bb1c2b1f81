// The barrel cannon's state helpers (pose from the angle, carrying the
// occupant, the fire request, the end-of-turn flags, the companion of a
// shot) and its entry test: through the bodies as in the interpreter,
// whole and cut by frame deadlines, and against the stated effects.
#include "game/buddies_barrels_cannons/tests/cannon_motion_fixture.h"
#include "game/sprites/sprites_hitboxes.bodies.h"
#include "game/sprites/sprites_hitboxes.image.h"
#include "game/sprites/sprites_overlap.bodies.h"
#include "game/sprites/sprites_overlap.image.h"
#include "game/tests/real_callees.h"
#include "game/tests/real_spawns.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace cannon_motion_test;

class CannonHelpers : public CannonRig {
 protected:
  void cannon(uint16_t flags, uint16_t angle = 0) {
    set(wram::Sprite_Type, 0x0038);
    set(wram::Sprite_Var145D, flags);
    set(wram::Sprite_Var1491, angle);
    set(wram::Sprite_XPos, 0x0120);
    set(wram::Sprite_YPos, 0x0088);
  }
  // A player character in `slot` at (x, y) in `state` with class `cls`.
  void character(uint16_t slot, uint16_t x, uint16_t y, uint16_t state = 0x0001, uint16_t cls = 0x0041) {
    set(wram::Sprite_Type, slot == kLead ? 1 : 2, slot);
    set(wram::Sprite_XPos, x, slot);
    set(wram::Sprite_YPos, y, slot);
    set(wram::Sprite_State, state, slot);
    set(wram::Sprite_Var11A1, cls, slot);
  }
};

// The 16 directions, their sector edges and the two tables; the registers
// it leaves.
TEST_F(CannonHelpers, PoseFollowsTheDirectionOfTheAngle) {
  struct Case {
    uint16_t angle;
    int direction;
  };
  const Case cases[] = {{0x0000, 0},  {0x0555, 0},  {0x0556, 1},  {0x1555, 1}, {0x1556, 2},  {0x8000, 8},
                        {0x7556, 8},  {0x7555, 7},  {0xF555, 15}, {0xF556, 0}, {0xFFFF, 0},  {0x4000, 4},
                        {0xC000, 12}, {0xE556, 15}, {0xE555, 14}, {0x2556, 3}, {0x2555, 2}};
  for (const bool bit2 : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << std::hex << c.angle << " bit 2 " << bit2);
      cannon(bit2 ? 0x0CFF : 0x0CFB, c.angle);  // every bit but 12 and 13 as well
      const MachineOutcome o = call(kPose);
      EXPECT_EQ(f(wram::Sprite_Pose), table_pose(bit2, c.direction));
      EXPECT_EQ(o.x, 2 * c.direction);
      EXPECT_EQ(o.y, kCannon);
      // From the pattern: the cannon's pose alone changes.
      m = Machine{};
      m.fill_with_pattern();
      cannon(bit2 ? 0x0CFF : 0x0CFB, c.angle);
      qel_test::expect_declared_changes(h, call(kPose), {.results = {qel_test::field_cells(wram::Sprite_Pose, kCannon)}});
      EXPECT_EQ(f(wram::Sprite_Pose), table_pose(bit2, c.direction));
    }
  }
}

// A cannon for one player: bit 12 (tested first) hides it while player 1
// has the turn, bit 13 alone while player 2 has it; hidden = pose 0 and X
// left as it was.
TEST_F(CannonHelpers, OnePlayerCannonIsHiddenDuringTheOtherPlayersTurn) {
  for (const uint16_t flags : {0x0000, 0x1000, 0x2000, 0x3000}) {
    for (const uint16_t player : {0, 1, 2}) {
      SCOPED_TRACE(testing::Message() << std::hex << flags << " player " << player);
      cannon(flags, 0x4000);
      set(wram::Sprite_Pose, 0x5555);
      m.set(wram::Game_CurrentPlayer, player);
      const bool hidden = (flags & 0x1000) ? player == 1 : (flags & 0x2000) && player == 2;
      const MachineOutcome o = call(kPose, {.x = 0x3C3C});
      EXPECT_EQ(f(wram::Sprite_Pose), hidden ? 0 : table_pose(false, 4));
      EXPECT_EQ(o.x, hidden ? 0x3C3C : 8);
      EXPECT_EQ(o.y, kCannon);
      // From the pattern: the cannon's pose alone changes.
      m = Machine{};
      m.fill_with_pattern();
      cannon(flags, 0x4000);
      m.set(wram::Game_CurrentPlayer, player);
      qel_test::expect_declared_changes(h, call(kPose, {.x = 0x3C3C}),
                                        {.results = {qel_test::field_cells(wram::Sprite_Pose, kCannon)}});
      EXPECT_EQ(f(wram::Sprite_Pose), hidden ? 0 : table_pose(false, 4));
    }
  }
}

// Carrying: the occupant takes the cannon's whole pixels, nothing else;
// without one nothing changes.
TEST_F(CannonHelpers, CarryingMovesOnlyTheOccupantsWholePixels) {
  cannon(0);
  character(kSecond, 0x0010, 0x0020);
  set(wram::Sprite_XSub, 0x1234, kSecond);
  set(wram::Sprite_XSpeed, 0x0300, kSecond);
  MachineOutcome o = call(kCarry, {.y = 0x4B4B});
  EXPECT_EQ(f(wram::Sprite_XPos, kSecond), 0x0010);
  EXPECT_EQ(f(wram::Sprite_YPos, kSecond), 0x0020);
  EXPECT_EQ(f(wram::Sprite_XPos), 0x0120);
  EXPECT_EQ(f(wram::Sprite_YPos), 0x0088);
  EXPECT_EQ(o.x, kCannon);
  EXPECT_EQ(o.y, 0x4B4B);
  set(wram::Sprite_Var152D, kSecond);
  o = call(kCarry, {.y = 0x4B4B});
  EXPECT_EQ(f(wram::Sprite_XPos, kSecond), 0x0120);
  EXPECT_EQ(f(wram::Sprite_YPos, kSecond), 0x0088);
  EXPECT_EQ(f(wram::Sprite_XSub, kSecond), 0x1234);
  EXPECT_EQ(f(wram::Sprite_XSpeed, kSecond), 0x0300);
  EXPECT_EQ(o.x, kCannon);
  EXPECT_EQ(o.y, kSecond);
}

// The fire request of a holding state: pose, carrying, state 4 with
// countdown 1, back to the actor loop.
TEST_F(CannonHelpers, FireRequestGoesToState4WithCountdown1) {
  cannon(0x0004, 0x8000);
  set(wram::Sprite_State, 9);
  set(wram::Sprite_Var14F9, 0x0040);
  set(wram::Sprite_Var152D, kLead);
  character(kLead, 0, 0);
  call(kFireRequest, {.x = 18, .y = kCannon, .call_kind = kCallKindJsl});
  EXPECT_EQ(f(wram::Sprite_State), 4);
  EXPECT_EQ(f(wram::Sprite_Var14F9), 1);
  EXPECT_EQ(f(wram::Sprite_Pose), table_pose(true, 8));
  EXPECT_EQ(f(wram::Sprite_XPos, kLead), 0x0120);
}

// The end-of-turn flags: bit 1 sets bit 6, bit 9 the whole freeze word to
// 1; with neither nothing changes.
TEST_F(CannonHelpers, EndOfTurnFlagsStartTheMotionAndHoldTheCamera) {
  struct Case {
    uint16_t flags, flags_after, freeze_after;
  };
  const Case cases[] = {{0x0000, 0x0000, 0x0003}, {0xFDBD, 0xFDBD, 0x0003}, {0x0002, 0x0042, 0x0003},
                        {0x0042, 0x0042, 0x0003}, {0x0200, 0x0200, 0x0001}, {0xFFFF, 0xFFFF, 0x0001}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.flags);
    cannon(c.flags);
    m.set(wram::Sprite_FreezeMode, 0x0003);
    const MachineOutcome o = call(kTurnEnd);
    EXPECT_EQ(f(wram::Sprite_Var145D), c.flags_after);
    EXPECT_EQ(m(wram::Sprite_FreezeMode), c.freeze_after);
    EXPECT_EQ(o.x, kCannon);
    // From the pattern: the flags and the freeze word alone change.
    m = Machine{};
    m.fill_with_pattern();
    cannon(c.flags);
    m.set(wram::Sprite_FreezeMode, 0x0003);
    qel_test::expect_declared_changes(h, call(kTurnEnd),
                                      {.results = {qel_test::field_cells(wram::Sprite_Var145D, kCannon),
                                                   qel_test::wram_cells(wram::Sprite_FreezeMode)}});
    EXPECT_EQ(m(wram::Sprite_FreezeMode), c.freeze_after);
  }
}

// The companion of a shot: an eighth of the character's speeds, rounded
// toward minus infinity; Y kept; no free slot: nothing written, carry set.
// After a spawn the carry is what the last shift left (no caller reads it).
TEST_F(CannonHelpers, CompanionMovesAtAnEighthOfTheCharactersSpeed) {
  struct Case {
    uint16_t speed, eighth;
  };
  const Case cases[] = {{0x0400, 0x0080}, {0xFC00, 0xFF80}, {0x0007, 0x0000}, {0xFFF9, 0xFFFF},
                        {0xFFF8, 0xFFFF}, {0x7FFF, 0x0FFF}, {0x8000, 0xF000}, {0x0008, 0x0001}};
  cannon(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.speed);
    m.set(kFreeHigh, 0x0020);
    set(wram::Sprite_XSpeed, c.speed, kLead);
    set(wram::Sprite_YSpeed, static_cast<uint16_t>(-c.speed), kLead);
    const MachineOutcome o = call(kCompanion, {.y = kLead});
    const uint16_t y_before_last_shift = static_cast<uint16_t>(static_cast<int16_t>(static_cast<uint16_t>(-c.speed)) >> 2);
    EXPECT_EQ(static_cast<bool>(o.flag_c), static_cast<bool>(y_before_last_shift & 1));
    EXPECT_EQ(o.y, kLead);
    EXPECT_EQ(o.x, 0x0020);
    EXPECT_EQ(m.log(), (std::vector<LoggedCall>{{kTagSpawn, 0, 0, 0x89D1}}));  // Y = the template
    EXPECT_EQ(f(wram::Sprite_Type, 0x0020), kSpawnedType);
    EXPECT_EQ(f(wram::Sprite_XSpeed, 0x0020), c.eighth);
    const int16_t up = static_cast<int16_t>(static_cast<uint16_t>(-c.speed));
    EXPECT_EQ(f(wram::Sprite_YSpeed, 0x0020), static_cast<uint16_t>(up >> 3));
  }
  m.set(kFreeHigh, 0);
  set(wram::Sprite_XSpeed, 0x1111, 0x0020);
  set(wram::Sprite_YSpeed, 0x2222, 0x0020);
  const MachineOutcome o = call(kCompanion, {.y = kLead});
  EXPECT_TRUE(o.flag_c);
  EXPECT_EQ(o.y, kLead);
  EXPECT_EQ(f(wram::Sprite_XSpeed, 0x0020), 0x1111);
  EXPECT_EQ(f(wram::Sprite_YSpeed, 0x0020), 0x2222);
}

// The companion through the real spawn entry $B5:802F (the high-range
// allocator, the graphics block claim and the template interpreter): the
// lowest free slot of offsets 30-50 with the highest free block of 4-14,
// the template's type, DP $86 = the slot. The spawn leaves the data bank at
// $B5 and Y on its template, so the halved speeds are only right when the
// fired character's Y is kept around the call; with every slot of the
// range taken (a free slot 52 above it does not count) nothing is spawned.
TEST_F(CannonHelpers, CompanionSpawnsThroughTheRealSpawnEntry) {
  qel_test::place_real_spawns(h);
  qel_test::put_spawn_template(h.rom(), 0x89D1, {{wram::Sprite_Type, kSpawnedType}});
  struct Case {
    const char* what;
    std::vector<uint16_t> taken;
    uint16_t slot;  // 0: none spawned
  };
  const Case cases[] = {
      {"all free", {}, 0x001E},
      {"30 taken", {0x001E}, 0x0020},
      {"only 50 free", {0x001E, 0x0020, 0x0022, 0x0024, 0x0026, 0x0028, 0x002A, 0x002C, 0x002E, 0x0030}, 0x0032},
      {"30-50 taken, 52 free",
       {0x001E, 0x0020, 0x0022, 0x0024, 0x0026, 0x0028, 0x002A, 0x002C, 0x002E, 0x0030, 0x0032}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m = Machine{};
    cannon(0);
    for (const uint16_t slot : c.taken) set(wram::Sprite_Type, 0x0055, slot);
    set(wram::Sprite_XSpeed, 0xFC08, kLead);
    set(wram::Sprite_YSpeed, 0x0303, kLead);  // the last halving shifts out a 0: carry clear
    for (uint16_t slot = 0x1E; slot <= 0x34; slot += 2) set(wram::Sprite_OamAttr, 0xFE00, slot);
    m.set(wram::Sprite_NewSlot, 0x7777);
    const MachineOutcome o = call(kCompanion, {.y = kLead});
    EXPECT_EQ(o.y, kLead);
    EXPECT_EQ(static_cast<bool>(o.flag_c), c.slot == 0);
    EXPECT_EQ(m.log(), std::vector<LoggedCall>{});
    EXPECT_EQ(f(wram::Sprite_Type, 0x0034), 0) << "slot 52 is not in the range";
    if (c.slot == 0) {
      for (uint16_t b = 0; b < 0x20; b += 2) EXPECT_EQ(m(wram::Sprite_GfxSlots + b), 0) << "block " << b / 2;
      continue;
    }
    EXPECT_EQ(m(wram::Sprite_NewSlot), c.slot);
    EXPECT_EQ(o.x, c.slot);
    EXPECT_EQ(f(wram::Sprite_Type, c.slot), kSpawnedType);
    EXPECT_EQ(f(wram::Sprite_XSpeed, c.slot), 0xFF81);  // -$03F8 / 8, toward minus infinity
    EXPECT_EQ(f(wram::Sprite_YSpeed, c.slot), 0x0060);
    EXPECT_EQ(m(wram::Sprite_GfxSlots + 0x1C), c.slot) << "block 14, the highest the claims see";
    EXPECT_EQ(f(wram::Sprite_OamAttr, c.slot), 0xFFC0) << "bits 15-9 kept, the block's tile $1C0";
    EXPECT_EQ(f(wram::Sprite_XSpeed, kLead), 0xFC08);
  }
}

// The entry test: box, overlap under mask $0041, the refused states, the
// one-player bits.
TEST_F(CannonHelpers, EntryTestAdmitsTheActivePlayerUnlessRefused) {
  struct Case {
    const char* what;
    uint16_t flags, player, lead_x, lead_state, lead_class, second_x;
    bool enters;
    uint16_t found;  // DP $88 afterwards (0: not looked at)
  };
  // The box spans X $0110-$0130; $0200 is outside it.
  const Case cases[] = {
      {"overlap", 0x0000, 0, 0x0120, 0x0001, 0x0041, 0x0200, true, kLead},
      {"edge", 0x0000, 0, 0x0130, 0x0001, 0x0041, 0x0200, true, kLead},
      {"no overlap", 0x0000, 0, 0x0131, 0x0001, 0x0041, 0x0200, false, 0},
      {"class bit 0", 0x0000, 0, 0x0120, 0x0001, 0x0001, 0x0200, true, kLead},
      {"class bit 6", 0x0000, 0, 0x0120, 0x0001, 0x0040, 0x0200, true, kLead},
      {"class without the mask", 0x0000, 0, 0x0120, 0x0001, 0x00BE, 0x0200, false, 0},
      {"inside a cannon", 0x0000, 0, 0x0120, 0x0001, 0x0000, 0x0200, false, 0},
      {"state $53", 0x0000, 0, 0x0120, 0x0053, 0x0041, 0x0200, false, kLead},
      {"state $56", 0x0000, 0, 0x0120, 0x0056, 0x0041, 0x0200, false, kLead},
      {"state $0A", 0x0000, 0, 0x0120, 0x000A, 0x0041, 0x0200, false, kLead},
      {"state $0E", 0x0000, 0, 0x0120, 0x000E, 0x0041, 0x0200, false, kLead},
      {"state $48", 0x0000, 0, 0x0120, 0x0048, 0x0041, 0x0200, true, kLead},
      {"state $54", 0x0000, 0, 0x0120, 0x0054, 0x0041, 0x0200, true, kLead},
      // The states are whole words: a high byte makes another state.
      {"state $0153", 0x0000, 0, 0x0120, 0x0153, 0x0041, 0x0200, true, kLead},
      {"state $010A", 0x0000, 0, 0x0120, 0x010A, 0x0041, 0x0200, true, kLead},
      // Only bits 12 and 13 of the flags choose the player.
      {"bit 14 alone", 0x4000, 2, 0x0200, 0x0001, 0x0041, 0x0120, true, kSecond},
      {"bit 13 among every bit but 12", 0xEFFF, 0, 0x0120, 0x0001, 0x0041, 0x0200, true, kLead},
      {"bit 12, one player", 0x1000, 0, 0x0120, 0x0001, 0x0041, 0x0200, false, kLead},
      {"bit 12, slot 4", 0x1000, 2, 0x0200, 0x0001, 0x0041, 0x0120, true, kSecond},
      {"bit 13, one player", 0x2000, 0, 0x0120, 0x0001, 0x0041, 0x0200, true, kLead},
      {"bit 13, slot 4", 0x2000, 2, 0x0200, 0x0001, 0x0041, 0x0120, false, kSecond},
      {"both bits, slot 2", 0x3000, 1, 0x0120, 0x0001, 0x0041, 0x0200, false, kLead},
      {"both bits, slot 4", 0x3000, 2, 0x0200, 0x0001, 0x0041, 0x0120, true, kSecond},
      {"player 2, only slot 2 overlaps", 0x0000, 2, 0x0120, 0x0001, 0x0041, 0x0200, false, kLead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m = Machine{};
    cannon(c.flags);
    m.set(wram::Game_CurrentPlayer, c.player);
    character(kLead, c.lead_x, 0x0088, c.lead_state, c.lead_class);
    character(kSecond, c.second_x, 0x0090);
    m.set(wram::Hitbox_ScanSlot, 0x7777);
    const MachineOutcome o = call(kEntryTest);
    EXPECT_EQ(static_cast<bool>(o.flag_c), c.enters);
    EXPECT_EQ(m(wram::Hitbox_ScanSlot), c.found ? c.found : 0x7777);
    const std::vector<LoggedCall> log = m.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].tag, kTagHitbox);
    EXPECT_EQ(log[1].tag, kTagOverlap);
    EXPECT_EQ(log[1].a, 0x0041);
    // From the pattern: only the box's words (Hitbox_Current, its owner),
    // the overlap's mask word and its dp $88.
    m = Machine{};
    m.fill_with_pattern();
    cannon(c.flags);
    m.set(wram::Game_CurrentPlayer, c.player);
    character(kLead, c.lead_x, 0x0088, c.lead_state, c.lead_class);
    character(kSecond, c.second_x, 0x0090);
    qel_test::DeclaredChanges declared{.results = {qel_test::dp_cells(0xA6, 8), qel_test::dp_cells(0xB6, 4)}};
    if (c.found) declared.results.push_back(qel_test::dp_cells(0x88));
    qel_test::expect_declared_changes(h, call(kEntryTest), declared);
  }
}

// The entry test with the real box routine and the real player test on
// pose boxes in place of the stubs. Both boxes come from the pose table at
// $BB:8000 (word pose / 2): the cannon's 16 pixels each side of it
// ($0110-$0130, rows $78-$98), a character's 4 pixels either side and 8
// above its feet. Boxes that share an edge overlap; an edge test is the
// sign of a 16-bit difference, so a character $8000 pixels off is out
// (an unsigned compare would let it in). DP $88 is the slot the scan
// stopped on: the player's on a hit, 0 when it ran out.
TEST_F(CannonHelpers, EntryTestThroughTheRealBoxAndPlayerOverlap) {
  qel_test::place_real_box_routines(h);
  constexpr uint16_t kCannonPose = 0x0040, kCharacterPose = 0x0008;
  qel_test::place_pose_boxes(h, {kCannonPose, kCharacterPose}, {0xFFF0, 0xFFF0, 32, 32, 0xFFFC, 0xFFF8, 8, 8, 0, 0, 0, 0});
  struct Case {
    const char* what;
    uint16_t flags, player, lead_x, lead_y, lead_state, second_x;
    bool enters;
    uint16_t found;
  };
  const Case cases[] = {
      {"inside", 0x0000, 0, 0x0120, 0x0088, 0x0001, 0x0200, true, kLead},
      {"right edges shared", 0x0000, 0, 0x0134, 0x0088, 0x0001, 0x0200, true, kLead},
      {"one past the right", 0x0000, 0, 0x0135, 0x0088, 0x0001, 0x0200, false, 0},
      {"left edges shared", 0x0000, 0, 0x010C, 0x0088, 0x0001, 0x0200, true, kLead},
      {"one past the left", 0x0000, 0, 0x010B, 0x0088, 0x0001, 0x0200, false, 0},
      {"feet on the top", 0x0000, 0, 0x0120, 0x0098, 0x0001, 0x0200, true, kLead},
      {"feet one above", 0x0000, 0, 0x0120, 0x0099, 0x0001, 0x0200, false, 0},
      {"head at the bottom", 0x0000, 0, 0x0120, 0x0070, 0x0001, 0x0200, true, kLead},
      {"head one below", 0x0000, 0, 0x0120, 0x006F, 0x0001, 0x0200, false, 0},
      {"$8000 pixels off", 0x0000, 0, 0x8200, 0x0088, 0x0001, 0x0200, false, 0},
      {"state $53", 0x0000, 0, 0x0120, 0x0088, 0x0053, 0x0200, false, kLead},
      {"state $0E", 0x0000, 0, 0x0120, 0x0088, 0x000E, 0x0200, false, kLead},
      {"bit 12, slot 4", 0x1000, 2, 0x0200, 0x0088, 0x0001, 0x0120, true, kSecond},
      {"bit 13, slot 4", 0x2000, 2, 0x0200, 0x0088, 0x0001, 0x0120, false, kSecond},
      {"player 2, only slot 2 overlaps", 0x0000, 2, 0x0120, 0x0088, 0x0001, 0x0200, false, kLead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m = Machine{};
    cannon(c.flags);
    set(wram::Sprite_Pose, kCannonPose);
    m.set(wram::Game_CurrentPlayer, c.player);
    character(kLead, c.lead_x, c.lead_y, c.lead_state);
    character(kSecond, c.second_x, 0x0088);
    set(wram::Sprite_Pose, kCharacterPose, kLead);
    set(wram::Sprite_Pose, kCharacterPose, kSecond);
    m.set(wram::Hitbox_ScanSlot, 0x7777);
    const MachineOutcome o = call(kEntryTest);
    EXPECT_EQ(static_cast<bool>(o.flag_c), c.enters);
    EXPECT_EQ(m(wram::Hitbox_ScanSlot), c.found);
    EXPECT_EQ(m(0x00B6), kCannon) << "the box's owner";
    EXPECT_EQ(m.log(), std::vector<LoggedCall>{});
  }
}

// Done when: a cannon detects the character that jumps in, shows its
// direction, carries its occupant and spawns the companion of a shot, all
// through the bodies.
TEST_F(CannonHelpers, CannonDetectsShowsCarriesAndSpawnsTheCompanionNatively) {
  cannon(0x0000, 0x3000);
  character(kLead, 0x0118, 0x0080);
  EXPECT_TRUE(call(kEntryTest).flag_c);
  EXPECT_EQ(m(wram::Hitbox_ScanSlot), kLead);
  call(kPose);
  EXPECT_EQ(f(wram::Sprite_Pose), table_pose(false, 3));
  set(wram::Sprite_Var152D, kLead);
  set(wram::Sprite_XPos, 0x0140);
  set(wram::Sprite_YPos, 0x0070);
  call(kCarry);
  EXPECT_EQ(f(wram::Sprite_XPos, kLead), 0x0140);
  EXPECT_EQ(f(wram::Sprite_YPos, kLead), 0x0070);
  set(wram::Sprite_XSpeed, 0x0600, kLead);
  set(wram::Sprite_YSpeed, 0xFD00, kLead);
  m.set(kFreeHigh, 0x0024);
  call(kCompanion, {.y = kLead});
  EXPECT_EQ(f(wram::Sprite_Type, 0x0024), kSpawnedType);
  EXPECT_EQ(f(wram::Sprite_XSpeed, 0x0024), 0x00C0);
  EXPECT_EQ(f(wram::Sprite_YSpeed, 0x0024), 0xFFA0);
}

// Frame deadlines anywhere in the helpers and the entry test end as the
// uncut runs.
TEST_F(CannonHelpers, DeadlineCutsEndAsTheWholeCall) {
  cannon(0x1206, 0x3000);
  m.set(wram::Game_CurrentPlayer, 2);
  character(kSecond, 0x0118, 0x0080);
  set(wram::Sprite_Var152D, kSecond);
  set(wram::Sprite_XSpeed, 0x0600, kSecond);
  m.set(kFreeHigh, 0x0024);
  EXPECT_TRUE(has(cut(kPose), kPose));
  cut(kCarry);
  const std::vector<uint32_t> request = cut(kFireRequest, {.x = 18, .y = kCannon, .call_kind = kCallKindJsl});
  EXPECT_TRUE(has(request, kPose));
  EXPECT_TRUE(has(request, kCarry));
  cut(kTurnEnd);
  cut(kCompanion, {.y = kSecond});
  cut(kEntryTest);
}

}  // namespace
