// Boss group 4's hit test, hit counting on the partner, defeat and
// knock-back fall. Body against the interpreter on the same image; the
// speeds, facing, kick, count, gravity, animation and camera lock from the
// stated steps.
#include "game/boss/tests/group4_fixture.h"

namespace {

using namespace boss4_test;

// This slot differs from the boss ($0C), the partner ($10) and the player ($02), so speed and side
// can only come out right if the routine follows the boss's kStriker link.
constexpr uint16_t kStrikerSlot = 0x0004;

// The world of a hit: the boss at X $0400 in a box around the partner at
// height $0100 with an upward extent of `up`, a striker in slot 4.
// The freeze mode is other than the 1 the camera lock stores, and than 0.
constexpr uint16_t kFreezeBefore = 0xFF06;

// The defaults describe a hit the boss survives: a still striker on the lower-X side, the boss
// exactly at the reference height, and three hits left. Each test changes only the fields it is
// about.
struct HitWorld {
  uint16_t event = 1, striker_x = 0x0380, striker_speed = 0, boss_y = 0x0100, up = 0x30, hits = 3;
  uint16_t attr = 0x3000;
};

// The world is captured by value, so the returned function stays usable after the caller's
// HitWorld has gone or changed. It must run after base_world(), which sets the class and links it
// relies on.
std::function<void()> hit_world(const HitWorld& w) {
  return [w] {
    set16(wram::Sprite_HitEvent + kBoss, w.event);
    set16(kStriker + kBoss, kStrikerSlot);
    set16(wram::Sprite_XPos + kStrikerSlot, w.striker_x);
    set16(wram::Sprite_XSpeed + kStrikerSlot, w.striker_speed);
    set16(wram::Sprite_XPos + kBoss, 0x0400);
    set16(wram::Sprite_YPos + kBoss, w.boss_y);
    set16(wram::Sprite_OamAttr + kBoss, w.attr);
    // Starting in patrol sub-state 1 makes both outcomes visible: a counted hit changes it to 3,
    // anything else leaves it at 1.
    set16(kSub + kBoss, 1);
    set16(wram::Sprite_YPos + kPartner, 0x0100);
    // The high byte is the downward extent and the low byte the upward one, so `up` has to stay
    // below $0100 or it would spill into the other.
    set16(wram::Sprite_YSub + kPartner, static_cast<uint16_t>(0x2000 | w.up));
    set16(kHitsLeft + kPartner, w.hits);
    // The camera's X differs from both limits, so a lock that copies it into them shows up in
    // each.
    set16(wram::Camera_X, 0x0380);
    set16(wram::Camera_MinX, 0x0100);
    set16(wram::Camera_MaxX, 0x0800);
    set16(wram::Sprite_FreezeMode, kFreezeBefore);
  };
}

TEST_F(Boss4Test, HitTestDoesNothingWhileTheCollisionClassIsZero) {
  HitWorld w;
  const MachineOutcome o = helper(kHitTest, [&] {
    hit_world(w)();
    set16(kClass + kBoss, 0);
    // The touch stub is armed as well, so an empty log proves that class zero skips both the hit
    // and the touch test. The event staying 1 shows it was not even consumed.
    set16(kTouchOn, 1);
  });
  EXPECT_TRUE(logged(o).empty());
  EXPECT_EQ(field(o, wram::Sprite_HitEvent), 1);
  EXPECT_EQ(field(o, kSub), 1);
}

TEST_F(Boss4Test, HitTestWithoutAHitMakesTheTouchTestAndOtherEventsAreThrownAway) {
  // The consume stub sets carry only for events 1 and $20. Event 0 has nothing to clear, while 2
  // and $40 are cleared but still answer "no hit", so all three go on to the touch test.
  for (const uint16_t event : {0x0000, 0x0002, 0x0040}) {
    SCOPED_TRACE(event);
    HitWorld w;
    w.event = event;
    const MachineOutcome o = helper(kHitTest, [&] {
      hit_world(w)();
      set16(kTouchOn, 1);
    });
    EXPECT_EQ(logged(o), (std::vector<uint16_t>{kConsume, event, kTouch}));
    EXPECT_EQ(field(o, wram::Sprite_HitEvent), 0);
    EXPECT_EQ(field(o, wram::Sprite_HitEvent, kPlayer), 1);  // the touch hurt the player
    EXPECT_EQ(field(o, kSub), 1);
    EXPECT_EQ(field(o, kHitsLeft, kPartner), 3);
    // From the pattern: the boss's event thrown away, and the touch test's
    // player in DP $88 and its hit event.
    helper_declared(
        kHitTest,
        [&] {
          hit_world(w)();
          set16(kTouchOn, 1);
        },
        {.results = {qel_test::field_cells(wram::Sprite_HitEvent, kBoss), qel_test::dp_cells(0x88),
                     qel_test::field_cells(wram::Sprite_HitEvent, kPlayer)}});
  }
}

// A moving striker's direction decides the knock; a still one pushes the boss away from its side.
// The upward kick is $0300 below the reference height, $0200 in the lower half of the upward
// extent and $0100 from half of it on.
TEST_F(Boss4Test, HitKnocksTheBossAwayFromTheStrikerKicksItByItsHeightAndCountsOnThePartner) {
  struct Case {
    const char* what;
    HitWorld w;
    bool left;          // knocked toward lower X
    uint16_t y_speed;
  };
  auto with = [](auto f) {
    HitWorld w;
    f(w);
    return w;
  };
  // With an extent of $30 the half is $18: offset $17 still gets $0200 and offset $18 gets $0100.
  // An extent of 1 halves to 0, so offset 0 already counts as the upper half; an extent of 2
  // halves to 1, so it does not. The case below the reference height also covers $20, the other
  // event that counts as a hit.
  const Case cases[] = {
      {"striker moving right", with([](HitWorld& w) { w.striker_speed = 0x0300; w.striker_x = 0x0500; }), false, 0x0200},
      {"striker moving left", with([](HitWorld& w) { w.striker_speed = 0xFD00; w.striker_x = 0x0300; }), true, 0x0200},
      {"still, on the lower-X side", with([](HitWorld& w) { w.striker_x = 0x03FF; }), false, 0x0200},
      {"still, exactly at the boss's X", with([](HitWorld& w) { w.striker_x = 0x0400; }), true, 0x0200},
      {"speed $8000 counts as still", with([](HitWorld& w) { w.striker_speed = 0x8000; w.striker_x = 0x0300; }), false,
       0x0200},
      {"below the reference height", with([](HitWorld& w) { w.boss_y = 0x00FF; w.event = 0x20; }), false, 0x0300},
      {"in the lower half of the upward extent", with([](HitWorld& w) { w.boss_y = 0x0117; }), false, 0x0200},
      {"at half the upward extent", with([](HitWorld& w) { w.boss_y = 0x0118; }), false, 0x0100},
      {"at the height with an extent of 1", with([](HitWorld& w) { w.up = 1; }), false, 0x0100},
      {"at the height with an extent of 2", with([](HitWorld& w) { w.up = 2; }), false, 0x0200},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const MachineOutcome o = helper(kHitTest, hit_world(k.w));
    const uint16_t speed = k.left ? 0xFE00 : 0x0200;
    // The shift has to be signed: $FE00 is -512 and a quarter is -128, or $FF80, whereas an
    // unsigned shift would give $3F80.
    const uint16_t quarter = static_cast<uint16_t>(static_cast<int16_t>(speed) >> 2);
    EXPECT_EQ(field(o, wram::Sprite_XSpeed), speed);
    EXPECT_EQ(field(o, wram::Sprite_TargetXSpeed), quarter);
    EXPECT_EQ(quarter, k.left ? 0xFF80 : 0x0080);
    // It keeps facing the striker's side: knocked toward higher X it faces lower X.
    EXPECT_EQ(field(o, wram::Sprite_OamAttr), k.left ? 0x3000 : 0x7000);
    EXPECT_EQ(field(o, wram::Sprite_YSpeed), k.y_speed);
    EXPECT_EQ(field(o, kSub), 3);
    EXPECT_EQ(field(o, kHitsLeft, kPartner), 2);
    EXPECT_EQ(field(o, kGravity), 0x0018);
    EXPECT_EQ(field(o, kClass), 0x0007);
    EXPECT_EQ(field(o, wram::Sprite_Animation), 0x019A);
    EXPECT_EQ(logged(o), (std::vector<uint16_t>{kConsume, k.w.event, kSound, 0x000F, kStart, 0x019A}));
    // A hit that leaves the count above zero must not touch the freeze mode; only the defeating
    // hit locks the camera.
    EXPECT_EQ(qel_test::word(o, wram::Sprite_FreezeMode), kFreezeBefore);
  }
}

TEST_F(Boss4Test, DefeatingHitClearsTheClassFallsWithHeavierGravityAndLocksTheCamera) {
  HitWorld w;
  w.hits = 1;
  w.attr = 0x7000;
  const MachineOutcome o = helper(kHitTest, hit_world(w));
  EXPECT_EQ(field(o, kHitsLeft, kPartner), 0);
  EXPECT_EQ(field(o, kClass), 0);
  EXPECT_EQ(field(o, kGravity), 0x0028);
  EXPECT_EQ(field(o, wram::Sprite_Animation), 0x019B);
  EXPECT_EQ(field(o, kSub), 3);
  // Both limits close on the camera's X, the minimum rising from $0100 and the maximum dropping
  // from $0800, which leaves no range to scroll in.
  EXPECT_EQ(qel_test::word(o, wram::Camera_MinX), 0x0380);
  EXPECT_EQ(qel_test::word(o, wram::Camera_MaxX), 0x0380);
  EXPECT_EQ(qel_test::word(o, wram::Sprite_FreezeMode), 1);
  EXPECT_EQ(logged(o), (std::vector<uint16_t>{kConsume, 1, kSound, 0x000F, kStart, 0x019B}));
  // Afterwards the boss takes no further hits.
  const auto at_entry = start(
      [&] {
        // This run builds the defeated state afresh instead of continuing from the first outcome.
        // hit_world posts event 1 again, so only the zero class can keep the hit out, and the
        // count staying 0 shows it does not wrap to $FFFF.
        hit_world(w)();
        set16(kClass + kBoss, 0);
        set16(kHitsLeft + kPartner, 0);
      },
      0, kBoss);
  const MachineOutcome again = qel_test::expect_same_whatever_the_entry_flags(h, kHitTest, at_entry);
  EXPECT_TRUE(logged(again).empty());
  EXPECT_EQ(field(again, kHitsLeft, kPartner), 0);
}

TEST_F(Boss4Test, KnockBackFallCapsOnlyTheFallAndMovesWithTerrainOrFreelyByHeight) {
  struct Case {
    const char* what;
    uint16_t y_speed, gravity, boss_y, klass;
    // Gravity is subtracted, since a negative speed is a fall, and the result is held at $F800.
    // $F810 - $18 = $F7F8 is raised to $F800, $F828 - $28 lands on it exactly, and the rising
    // $0200 becomes $01E8 with no cap.
    uint16_t y_speed_after;
    bool terrain;
  };
  // Reference height $0100, upward extent $30: terrain from $00D0 up.
  const Case cases[] = {
      {"rising", 0x0200, 0x0018, 0x0100, 7, 0x01E8, true},
      {"falling, below the cap", 0xF810, 0x0018, 0x00D0, 7, 0xF800, true},
      {"falling past the cap", 0xF808, 0x0028, 0x00D0, 0, 0xF800, true},
      {"at the cap exactly", 0xF828, 0x0028, 0x00CF, 7, 0xF800, false},
      {"free, far below", 0xFF00, 0x0018, 0x0040, 0, 0xFEE8, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const MachineOutcome o = handler(kKnockBack, [&] {
      set16(kSub + kBoss, 3);
      set16(wram::Sprite_YSpeed + kBoss, k.y_speed);
      set16(kGravity + kBoss, k.gravity);
      set16(wram::Sprite_YPos + kBoss, k.boss_y);
      set16(wram::Sprite_XPos + kBoss, 0x0400);
      set16(wram::Sprite_XSpeed + kBoss, 0x0200);
      set16(wram::Sprite_TargetXSpeed + kBoss, 0x0080);
      set16(kClass + kBoss, k.klass);
      set16(wram::Sprite_YPos + kPartner, 0x0100);
      set16(wram::Sprite_YSub + kPartner, 0x2030);
      set16(wram::Camera_MinX, 0x0100);
      set16(wram::Camera_MaxX, 0x0800);
      // A floor at 0 keeps the terrain stub from landing the boss, which would replace its Y and
      // clear its Y speed.
      set16(kFloor, 0x0000);
      set16(kTouchOn, 0);
    });
    // Setting 2 shifts the difference by five places: $0180 >> 5 = $000C, so the speed goes from
    // $0200 to $01F4.
    const uint16_t xs = qel_test::ramped(0x0200, 0x0080, 2);
    std::vector<uint16_t> expect = {kStepX, 2, k.terrain ? kTerrain : kVelocity};
    // The touch test depends on the class, so a defeated boss falls without hurting the player. It
    // comes after the move and before the animation step.
    if (k.klass != 0) expect.push_back(kTouch);
    expect.push_back(kAdvance);
    EXPECT_EQ(logged(o), expect);
    EXPECT_EQ(field(o, wram::Sprite_XSpeed), xs);
    EXPECT_EQ(field(o, kSub), 3);
    if (!k.terrain) {
      uint16_t y = k.boss_y, ysub = 0;
      // The free path keeps the fraction: from Y $0040 with a zero fraction, $FEE8 gives Y $003E
      // and fraction $E800.
      qel_test::add_velocity(y, ysub, k.y_speed_after);
      EXPECT_EQ(field(o, wram::Sprite_YSpeed), k.y_speed_after);
      EXPECT_EQ(field(o, wram::Sprite_YPos), y);
    } else {
      // The terrain stub moves by whole pixels, which is enough to show the cap: $F800 moves $00D0
      // down 8 to $00C8, while an uncapped $F7F8 would move it 9.
      EXPECT_EQ(field(o, wram::Sprite_YPos),
                static_cast<uint16_t>(k.boss_y + (static_cast<int16_t>(k.y_speed_after) >> 8)));
    }
  }
}

TEST_F(Boss4Test, KnockBackDirectionFollowsAMovingStrikersSignElseItsSide) {
  struct Case {
    uint16_t speed, x;
    // Carry set means a knock toward lower X.
    bool carry;
  };
  // The first two strikers stand where the side rule would give the opposite answer, so the sign
  // must win. $8000 is negative yet falls back to the side rule, while $8001 counts as moving
  // left.
  const Case cases[] = {{0x0100, 0x0500, false}, {0xFF00, 0x0300, true}, {0x8000, 0x0300, false},
                        {0x0000, 0x0400, true},  {0x0000, 0x03FF, false}, {0x8001, 0x0500, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << hex4(k.speed) << " " << hex4(k.x));
    const MachineOutcome o = helper(kDirection, [&] {
      set16(kStriker + kBoss, kStrikerSlot);
      set16(wram::Sprite_XSpeed + kStrikerSlot, k.speed);
      set16(wram::Sprite_XPos + kStrikerSlot, k.x);
      set16(wram::Sprite_XPos + kBoss, 0x0400);
    });
    EXPECT_EQ(o.flag_c, k.carry ? 1 : 0);
  }
}

TEST_F(Boss4Test, HitTestAndKnockBackEndAsTheWholeRunWhenCutAtTheFrameDeadline) {
  // Three hits left takes the surviving branch and one takes the defeat, so deadlines fall in
  // both; the last check below expects a yield address particular to each.
  for (const uint16_t hits : {3, 1}) {
    SCOPED_TRACE(hits);
    HitWorld w;
    w.hits = hits;
    h.on_start(start(hit_world(w), 0, kBoss));
    const std::vector<uint32_t> y = cuts(kHitTest, kCallKindJsr);
    EXPECT_TRUE(boss_test::has(y, kHitTest));
    EXPECT_TRUE(boss_test::has(y, 0xB6DF10) && boss_test::has(y, 0xB6DF1E) && boss_test::has(y, 0xB6DF29));
    EXPECT_TRUE(boss_test::has(y, hits == 1 ? 0xB6DFA6 : 0xB6DF93));
  }
  // With the reference at $0100 and an extent of $30, $0100 takes the terrain step and $0040 the
  // free velocity step.
  for (const uint16_t boss_y : {0x0100, 0x0040}) {
    h.on_start(start(
        [boss_y] {
          set16(wram::Sprite_YPos + kBoss, boss_y);
          set16(wram::Sprite_YPos + kPartner, 0x0100);
          set16(wram::Sprite_YSub + kPartner, 0x2030);
          // $F000 is already past the cap, so these runs also go through the limiting of the fall
          // speed.
          set16(wram::Sprite_YSpeed + kBoss, 0xF000);
          set16(kGravity + kBoss, 0x0018);
        },
        6, 6));
    const std::vector<uint32_t> y = cuts(kKnockBack, kCallKindJsl);
    EXPECT_TRUE(boss_test::has(y, kKnockBack) && boss_test::has(y, 0xB6DFCA) && boss_test::has(y, 0xB6DFF3));
    EXPECT_TRUE(boss_test::has(y, boss_y == 0x0100 ? 0xB6DFE3 : 0xB6DFE8));
  }
}

}  // namespace
