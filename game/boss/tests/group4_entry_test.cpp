// Boss group 4's entry, its camera-range clamp and its camera lock: the
// entry leans the camera and jumps through the sub-state table read from the
// image with Y = the boss and X = A = twice the sub-state; the clamp moves
// the boss by its speeds and puts an X outside the camera's range on the
// nearer end; the lock puts both limits on the camera and holds it, for
// group 4's defeat, group 7's lock step and the leaping boss's animation
// callback alike. Body against the interpreter on the same image, effects
// from the stated steps.
#include "game/actors/actors_velocity_b6.bodies.h"
#include "game/actors/actors_velocity_b6.image.h"
#include "game/anim_callbacks/anim_callbacks_leaping_boss.bodies.h"
#include "game/anim_callbacks/anim_callbacks_leaping_boss.image.h"
#include "game/boss/boss_group2.bodies.h"
#include "game/boss/boss_group2.image.h"
#include "game/boss/boss_group7_script.bodies.h"
#include "game/boss/boss_group7_script.image.h"
#include "game/boss/tests/group4_fixture.h"
#include "game/camera/camera_player_slot.bodies.h"
#include "game/camera/camera_player_slot.image.h"

namespace {

using namespace boss4_test;

const qel_test::RoutineRow kNeighbourRows[] = {
#include "game/anim_callbacks/anim_callbacks_leaping_boss.routine_rows.inc"
#include "game/boss/boss_group7_script.routine_rows.inc"
};

// Seven marking handlers in bank $B6 (no bodies): each logs $7Dn0, then X
// and Y, and returns to the type main.
std::vector<qel_test::Stub> marking_handlers() {
  std::vector<qel_test::Stub> stubs;
  for (int n = 0; n < 7; ++n) {
    stubs.push_back(qel_test::Stub{.at = 0xB6F800u + static_cast<uint32_t>(n * 0x20),
                                   .logs = {qel_test::kLogX, qel_test::kLogY, qel_test::kLogA},
                                   .tag = static_cast<uint16_t>(0x7D00 | n << 4)});
  }
  return stubs;
}

TEST_F(Boss4Test, EntryDispatchesOnTheSubStateNativelyThroughTheTableInTheImage) {
  // A table in an order of the test's choosing, naming the marking handlers
  // backwards: sub-state n reaches handler 6 - n.
  uint32_t words[7];
  for (int n = 0; n < 7; ++n) words[n] = 0xB6F800u + static_cast<uint32_t>((6 - n) * 0x20);
  qel_test::place_stubs(h, marking_handlers());
  h.place(table_source(words));
  for (uint16_t sub = 0; sub < 7; ++sub) {
    SCOPED_TRACE(sub);
    const auto at_entry = start([sub] { set16(kSub + kBoss, sub); }, 0x0010, 0x0010);
    const MachineOutcome o =
        qel_test::expect_same_whatever_the_entry_flags(h, kEntry, at_entry, {.call_kind = kCallKindJsl});
    const uint16_t twice = static_cast<uint16_t>(2 * sub);
    EXPECT_EQ(logged(o), (std::vector<uint16_t>{kLean, static_cast<uint16_t>(0x7D00 | (6 - sub) << 4), twice, kBoss,
                                                twice}));
    // From the pattern: the entry itself writes nothing (the lean's DP $76
    // is its stub's scratch).
    h.on_start(at_entry);
    qel_test::expect_declared_changes(h, kEntry, {}, {.call_kind = kCallKindJsl});
  }
}

TEST_F(Boss4Test, EntryReachesTheGroupsHandlersAsBodies) {
  // Sub-state 4 is the one-frame recovery: through the entry it runs as a
  // body and moves the sub-state on.
  const auto at_entry = start([] { set16(kSub + kBoss, 4); }, 0x0010, 0x0010);
  const MachineOutcome o =
      qel_test::expect_same_whatever_the_entry_flags(h, kEntry, at_entry, {.call_kind = kCallKindJsl});
  EXPECT_EQ(field(o, kSub), 5);
  EXPECT_EQ(marks(logged(o)), (std::vector<uint16_t>{kLean, kAdvance}));
}

struct ClampCase {
  const char* what;
  uint16_t x, speed, min, max;
};

// The boss at (x, $0120) with the X fraction $4400, the case's X speed, the
// given Y fraction and speed, and the case's camera range.
void place_for_clamp(const ClampCase& k, uint16_t ysub, uint16_t yspeed) {
  set16(wram::Sprite_XPos + kBoss, k.x);
  set16(wram::Sprite_XSub + kBoss, 0x4400);
  set16(wram::Sprite_XSpeed + kBoss, k.speed);
  set16(wram::Sprite_YPos + kBoss, 0x0120);
  set16(wram::Sprite_YSub + kBoss, ysub);
  set16(wram::Sprite_YSpeed + kBoss, yspeed);
  set16(wram::Camera_MinX, k.min);
  set16(wram::Camera_MaxX, k.max);
}

// The clamp moved the boss by both speeds, then held X inside the range.
void expect_clamped(const MachineOutcome& o, const ClampCase& k, uint16_t ysub, uint16_t yspeed) {
  uint16_t x = k.x, xsub = 0x4400, y = 0x0120;
  qel_test::add_velocity(x, xsub, k.speed);
  qel_test::add_velocity(y, ysub, yspeed);
  EXPECT_EQ(field(o, wram::Sprite_XPos), clamp_x(x, k.min, k.max));
  EXPECT_EQ(field(o, wram::Sprite_XSub), xsub);
  EXPECT_EQ(field(o, wram::Sprite_YPos), y);
  EXPECT_EQ(field(o, wram::Sprite_YSub), ysub);
  EXPECT_EQ(o.x, kBoss);
}

TEST_F(Boss4Test, CameraClampMovesThenHoldsTheBossInsideTheCameraRange) {
  const ClampCase cases[] = {
      {"at the left limit", 0x0300, 0, 0x0300, 0x0500},
      {"one pixel left of it", 0x02FF, 0, 0x0300, 0x0500},
      {"moved one pixel past it", 0x0300, 0xFF00, 0x0300, 0x0500},
      {"inside", 0x0480, 0x0180, 0x0300, 0x0500},
      {"right limit minus one", 0x05FF, 0, 0x0300, 0x0500},
      {"X - $100 equal to the right limit", 0x0600, 0, 0x0300, 0x0500},
      {"far right", 0x0700, 0, 0x0300, 0x0500},
      {"below $0100, whatever the right limit", 0x0080, 0, 0x0040, 0x0000},
      {"tie goes to the left limit", 0x0300, 0, 0x0340, 0x01C0},
      {"left of a locked camera, nearer the left", 0x0390, 0, 0x0400, 0x0400},
      {"right of a locked camera, nearer the right", 0x0580, 0, 0x0400, 0x0400},
      {"far left of a high range, wrapped distance", 0x0010, 0, 0x0200, 0xFF80},
  };
  for (const ClampCase& k : cases) {
    SCOPED_TRACE(k.what);
    const MachineOutcome o = helper(kClamp, [&] { place_for_clamp(k, 0x0000, 0x0080); });
    expect_clamped(o, k, 0x0000, 0x0080);
    EXPECT_EQ(field(o, wram::Sprite_XSpeed), k.speed);
  }
  // The stated ends themselves.
  EXPECT_EQ(clamp_x(0x0300, 0x0300, 0x0500), 0x0300);
  EXPECT_EQ(clamp_x(0x02FF, 0x0300, 0x0500), 0x0300);
  EXPECT_EQ(clamp_x(0x0600, 0x0300, 0x0500), 0x0600);
  EXPECT_EQ(clamp_x(0x0080, 0x0040, 0x0000), 0x0080);
}

const qel_test::RoutineRow kEntryCalleeRows[] = {
#include "game/actors/actors_velocity_b6.routine_rows.inc"
#include "game/boss/boss_group2.routine_rows.inc"
#include "game/camera/camera_player_slot.routine_rows.inc"
};

// The entry and the clamp with their real callees over the stand-ins: the
// camera lean of group 2 (with the slot of the player under control) and
// the velocity step (16.16 through the position-add bytes DP $20-$27 as the
// boot leaves them). The lean writes 0, $0040 or $FFC0 into $1A69 from the
// distance player minus boss (112 pixels or more lean toward the boss) and
// gives the entry X and Y back, so the handler still gets Y = the boss and
// X = A = twice the sub-state; the clamp moves the boss by its speeds
// before it holds it inside the camera's range.
TEST_F(Boss4Test, EntryAndClampWithTheRealLeanAndVelocityStep) {
  qel_test::place_listings(h, {&qel_listing::actors_velocity_b6, &qel_listing::boss_group2,
                               &qel_listing::camera_player_slot}, kEntryCalleeRows);
  uint32_t words[7];
  for (int n = 0; n < 7; ++n) words[n] = 0xB6F800u + static_cast<uint32_t>(n * 0x20);
  qel_test::place_stubs(h, marking_handlers());
  h.place(table_source(words));
  struct LeanCase {
    uint16_t sub, player_x, lean;
  };
  const LeanCase leans[] = {{0, 0x0400, 0x0000}, {1, 0x046F, 0x0000}, {2, 0x0470, 0xFFC0},
                            {5, 0x0390, 0x0040}, {6, 0x0391, 0x0000}};
  for (const LeanCase& k : leans) {
    SCOPED_TRACE(testing::Message() << std::hex << "player x " << k.player_x);
    const auto at_entry = start([k] {
      set16(kSub + kBoss, k.sub);
      set16(wram::Sprite_XPos + kBoss, 0x0400);
      set16(wram::Sprite_XPos + kPlayer, k.player_x);
      set16(wram::Game_CurrentPlayer, 0);
      set16(0x1A69, 0x1234);
    }, 0x0010, 0x0010);
    const MachineOutcome o =
        qel_test::expect_same_whatever_the_entry_flags(h, kEntry, at_entry, {.call_kind = kCallKindJsl});
    const uint16_t twice = static_cast<uint16_t>(2 * k.sub);
    EXPECT_EQ(logged(o), (std::vector<uint16_t>{static_cast<uint16_t>(0x7D00 | k.sub << 4), twice, kBoss, twice}));
    EXPECT_EQ(qel_test::word(o, 0x1A69), k.lean);
    EXPECT_EQ(qel_test::word(o, 0x0076), static_cast<uint16_t>(k.player_x - 0x0400));
  }
  const ClampCase cases[] = {
      {"moved one pixel past the left limit", 0x0300, 0xFF00, 0x0300, 0x0500},
      {"inside, with a fraction carried", 0x0480, 0x01C0, 0x0300, 0x0500},
      {"moved onto X - $100 = the right limit", 0x05FF, 0x0100, 0x0300, 0x0500},
      {"far left of a high range, wrapped distance", 0x0010, 0xFF40, 0x0200, 0xFF80},
  };
  for (const ClampCase& k : cases) {
    SCOPED_TRACE(k.what);
    const MachineOutcome o = helper(kClamp, [&] {
      set16(0x0020, 0x0000);
      set16(0x0022, 0xFF00);
      set16(0x0024, 0x0000);
      set16(0x0026, 0x0000);
      place_for_clamp(k, 0xC000, 0xFF80);
    });
    expect_clamped(o, k, 0xC000, 0xFF80);
    EXPECT_TRUE(logged(o).empty());
  }
}

// The lock stores 1 into the freeze mode whatever it held: from 0, from 1,
// and from a word with other bits in both bytes.
TEST_F(Boss4Test, CameraLockPutsBothLimitsOnTheCameraAndALaterClampOnTheNearerEnd) {
  for (const uint16_t freeze : {0x0000, 0x0001, 0xFF06}) {
    SCOPED_TRACE(freeze);
    const MachineOutcome o = helper(
        kLock,
        [freeze] {
          set16(wram::Camera_X, 0x0A30);
          set16(wram::Camera_MinX, 0x0100);
          set16(wram::Camera_MaxX, 0x0F00);
          set16(wram::Sprite_FreezeMode, freeze);
        },
        0x1234, kBoss, kCallKindJsl);
    EXPECT_EQ(qel_test::word(o, wram::Camera_MinX), 0x0A30);
    EXPECT_EQ(qel_test::word(o, wram::Camera_MaxX), 0x0A30);
    EXPECT_EQ(qel_test::word(o, wram::Sprite_FreezeMode), 1);
    EXPECT_EQ(o.a, 1);
  }
  for (const auto& [x, expect] : {std::pair<uint16_t, uint16_t>{0x0A20, 0x0A30}, {0x0A90, 0x0A90},
                                  {0x0B40, 0x0B30}, {0x0B30, 0x0B30}, {0x0AB0, 0x0AB0}}) {
    SCOPED_TRACE(x);
    const MachineOutcome c = helper(kClamp, [x] {
      set16(wram::Sprite_XPos + kBoss, x);
      set16(wram::Camera_MinX, 0x0A30);
      set16(wram::Camera_MaxX, 0x0A30);
    });
    EXPECT_EQ(field(c, wram::Sprite_XPos), expect);
  }
}

TEST_F(Boss4Test, SharedCameraClampAndLockServeGroupsSevenAndEightAndTheLockingCallback) {
  h.place(qel_listing::boss_group7_script);
  h.place(qel_listing::anim_callbacks_leaping_boss);
  // Group 8's call site of the clamp: a JSR at $B6:F01C.
  h.place("org $B6:F01C\nJSR $E15F\nRTL\n");
  qel_test::add_routines(h, kNeighbourRows);
  const auto camera = [] {
    set16(wram::Camera_X, 0x0640);
    set16(wram::Camera_MinX, 0x0200);
    set16(wram::Camera_MaxX, 0x0900);
    set16(wram::Sprite_FreezeMode, 0xFF06);
  };
  const auto locked = [](const MachineOutcome& o) {
    EXPECT_EQ(qel_test::word(o, wram::Camera_MinX), 0x0640);
    EXPECT_EQ(qel_test::word(o, wram::Camera_MaxX), 0x0640);
    EXPECT_EQ(qel_test::word(o, wram::Sprite_FreezeMode), 1);
  };
  {
    SCOPED_TRACE("group 7's lock step");
    const auto at_entry = start(camera, 0x0026, 0x0026);
    const MachineOutcome o =
        qel_test::expect_same_whatever_the_entry_flags(h, 0xB6EB23, at_entry, {.call_kind = kCallKindJsl});
    locked(o);
    EXPECT_EQ(field(o, kSub), 2);
    EXPECT_EQ(marks(logged(o)), (std::vector<uint16_t>{kAdvance}));
  }
  {
    SCOPED_TRACE("the animation callback's last repeat");
    const auto at_entry = [camera](CpuState& c) {
      camera();
      set16(wram::Sprite_CurrentSlot, kBoss);
      set16(kRunFlags + kBoss, 1);
      set16(kClass + kBoss, 7);
      set16(kFlashLeft + kBoss, 9);
      c.x = kBoss;
    };
    const MachineOutcome o =
        qel_test::expect_same_whatever_the_entry_flags(h, 0xBEE776, at_entry, {.call_kind = kCallKindJsl});
    locked(o);
    EXPECT_EQ(field(o, kClass), 0);
    EXPECT_EQ(field(o, kFlashLeft), 0);
  }
  {
    SCOPED_TRACE("group 8's clamp");
    h.on_start(start(
        [] {
          set16(wram::Camera_MinX, 0x0400);
          set16(wram::Camera_MaxX, 0x0400);
          set16(wram::Sprite_XPos + kBoss, 0x0560);
          set16(wram::Sprite_XSpeed + kBoss, 0x0200);
        },
        0, 0));
    // The synthetic call site has no body; the clamp runs as one both ways.
    const MachineOutcome o = qel_test::run_both(h, 0xB6F01C, {.call_kind = kCallKindJsl}, false);
    EXPECT_EQ(field(o, wram::Sprite_XPos), 0x0500);
  }
}

TEST_F(Boss4Test, EntryClampAndLockEndAsTheWholeRunWhenCutAtTheFrameDeadline) {
  h.on_start(start([] { set16(kSub + kBoss, 4); }, 0x0010, 0x0010));
  std::vector<uint32_t> y = cuts(kEntry, kCallKindJsl);
  EXPECT_TRUE(boss_test::has(y, kEntry));
  EXPECT_TRUE(boss_test::has(y, 0xB6DE5D));
  h.on_start(start(
      [] {
        set16(wram::Sprite_XPos + kBoss, 0x0900);
        set16(wram::Camera_MinX, 0x0300);
        set16(wram::Camera_MaxX, 0x0500);
      },
      0, kBoss));
  y = cuts(kClamp, kCallKindJsr);
  EXPECT_TRUE(boss_test::has(y, kClamp));
  h.on_start(start({}, 0, kBoss));
  y = cuts(kLock, kCallKindJsl);
  EXPECT_TRUE(boss_test::has(y, kLock));
}

}  // namespace
