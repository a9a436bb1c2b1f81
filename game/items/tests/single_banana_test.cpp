// The single banana (type 0x42): a light object gliding by its two steps in
// screen coordinates, counted and freed once a coordinate passes the top or
// left edge ($F000 or more); the burst effect (type 0x17) only steps its
// animation.
#include "game/animation/tests/animation_fixture.h"
#include "game/items/tests/collectibles_fixture.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace collectibles_test;

constexpr uint32_t kBanana = 0xBFD466, kBurst = 0xBFD462;
constexpr uint16_t kSlot = 0x34;  // the first light slot

class SingleBananaTest : public CollectiblesTest {
 protected:
  void banana(uint16_t x, uint16_t y, uint16_t dx, uint16_t dy, uint16_t count = 10) {
    start([=](CpuState&) {
      set16(wram::Sprite_CurrentSlot, kSlot);
      set_field(wram::Sprite_Type, kSlot, 0x42);
      set_field(wram::Sprite_XPos, kSlot, x);
      set_field(wram::Sprite_YPos, kSlot, y);
      set_field(wram::Sprite_Var1375, kSlot, dx);
      set_field(wram::Sprite_Var13E9, kSlot, dy);
      set16(wram::Player_BananaCount, count);
    });
  }
};

// A banana paid out from screen column $80, row $60 with the collect step's
// steps (minus a sixteenth of each coordinate) crosses the screen to the
// corner: after 16 frames both coordinates are 0, on the 17th Y wraps past
// the top edge and the banana is counted and its slot freed.
TEST_F(SingleBananaTest, FlyingBananaReachesTheCornerAndIsCounted) {
  const uint16_t x = 0x8000, y = 0x6000, dx = static_cast<uint16_t>(-(0x80 * 16)),
                 dy = static_cast<uint16_t>(-(0x60 * 16));
  banana(x, y, dx, dy);
  const MachineOutcome flying = frames(kBanana, 16, kSlot);
  EXPECT_EQ(field(flying, wram::Sprite_XPos, kSlot), 0);
  EXPECT_EQ(field(flying, wram::Sprite_YPos, kSlot), 0);
  EXPECT_EQ(field(flying, wram::Sprite_Type, kSlot), 0x42);
  EXPECT_EQ(word(flying, wram::Player_BananaCount), 10);
  banana(x, y, dx, dy);
  const MachineOutcome counted = frames(kBanana, 17, kSlot);
  EXPECT_EQ(field(counted, wram::Sprite_Type, kSlot), 0);
  EXPECT_EQ(word(counted, wram::Player_BananaCount), 11);
  EXPECT_EQ(field(counted, wram::Sprite_YPos, kSlot), static_cast<uint16_t>(-0x600));
  EXPECT_EQ(field(counted, wram::Sprite_XPos, kSlot), 0);  // not moved on the frame Y passes
}

struct FrameCase {
  const char* what;
  uint16_t x, y, dx, dy;
  bool counted;
  uint16_t x_after, y_after;
};
const FrameCase kFrameCases[] = {
    {"Y lands exactly on $F000", 0x4000, 0x0100, 0xFF00, 0xF000, true, 0x4000, 0xF100},
    {"Y passes: X not moved", 0x4000, 0x0080, 0xFF00, 0xFF00, true, 0x4000, 0xFF80},
    {"X passes after both moved", 0x0080, 0x4000, 0xFF00, 0xFF00, true, 0xFF80, 0x3F00},
    {"already past with no step", 0x2000, 0xF000, 0xFF00, 0x0000, true, 0x2000, 0xF000},
    {"X already past, Y step 0", 0xF800, 0x2000, 0x0000, 0x0000, true, 0xF800, 0x2000},
    {"still on screen", 0xEFFF, 0xEFFF, 0x0000, 0x0000, false, 0xEFFF, 0xEFFF},
    {"moving", 0x9000, 0x5000, 0xF700, 0xFB00, false, 0x8700, 0x4B00},
};

TEST_F(SingleBananaTest, OneFrameMovesYThenXAndCountsPastTheEdge) {
  for (const FrameCase& c : kFrameCases) {
    SCOPED_TRACE(c.what);
    banana(c.x, c.y, c.dx, c.dy, 998);
    const MachineOutcome o = both(kBanana);
    EXPECT_EQ(field(o, wram::Sprite_XPos, kSlot), c.x_after);
    EXPECT_EQ(field(o, wram::Sprite_YPos, kSlot), c.y_after);
    EXPECT_EQ(field(o, wram::Sprite_Type, kSlot), c.counted ? 0 : 0x42);
    EXPECT_EQ(word(o, wram::Player_BananaCount), c.counted ? 999 : 998);
    // From the pattern only the slot's screen position words and its type
    // ("written 0 (slot free) when the banana is counted") and the count
    // ("adds one banana to `Player_BananaCount`") change.
    qel_test::expect_declared_changes(h, kBanana,
                                      {.results = {qel_test::field_cells(wram::Sprite_XPos, kSlot),
                                                   qel_test::field_cells(wram::Sprite_YPos, kSlot),
                                                   qel_test::field_cells(wram::Sprite_Type, kSlot),
                                                   qel_test::wram_cells(wram::Player_BananaCount)}},
                                      {.call_kind = kCallKindJsl});
  }
  banana(0x1000, 0x0100, 0, 0xFF00, 999);  // the cap is the add step's
  EXPECT_EQ(word(both(kBanana), wram::Player_BananaCount), 999);
}

TEST_F(SingleBananaTest, BurstEffectsAnimateNatively) {
  start([](CpuState&) {
    set16(wram::Sprite_CurrentSlot, 0x20);
    set_field(wram::Sprite_Type, 0x20, 0x17);
  });
  const MachineOutcome o = frames(kBurst, 3, 0x20);
  EXPECT_EQ(logged(o), (std::vector<uint16_t>{kAnimAdvance, kAnimAdvance, kAnimAdvance}));
  EXPECT_EQ(field(o, wram::Sprite_Type, 0x20), 0x17);
}

// The burst effect on the real animation engine: a pose of two frames and
// one of one at the normal speed, shown from the end of the one-frame
// pose; the long jump's step returns to the actor loop after each frame.
TEST_F(SingleBananaTest, BurstEffectStepsItsScriptOnTheRealEngine) {
  constexpr uint16_t kScript = 0x9400, kLong = 0x0E11, kShort = 0x0E12;
  anim_test::Script script(kScript);
  script.frame(2, kLong).frame(1, kShort).op(anim_test::kJump).w(kScript);
  for (DiffHarness* x : {&h, &plain}) {
    anim_test::place_engine(*x);
    for (size_t i = 0; i < script.bytes().size(); ++i) x->rom().put8(0xBE0000u + kScript + static_cast<uint32_t>(i), script.bytes()[i]);
  }
  qel_test::add_routines(h, anim_test::kAllRoutines);
  const uint16_t poses[] = {kShort, kLong, kLong, kShort, kLong};
  for (uint16_t n = 1; n <= 5; ++n) {
    SCOPED_TRACE(n);
    start([](CpuState&) {
      set16(wram::Sprite_CurrentSlot, 0x20);
      set_field(wram::Sprite_Type, 0x20, 0x17);
      set_field(wram::Sprite_Pose, 0x20, kLong);
      set_field(wram::Sprite_AnimSpeed, 0x20, 0x0100);
      set_field(wram::Sprite_AnimTimer, 0x20, 0x0100);
      set_field(wram::Sprite_AnimScript, 0x20, kScript + 3);
    });
    const MachineOutcome o = frames(kBurst, n, 0x20);
    EXPECT_EQ(field(o, wram::Sprite_Pose, 0x20), poses[n - 1]);
    EXPECT_EQ(field(o, wram::Sprite_Type, 0x20), 0x17);
    EXPECT_TRUE(logged(o).empty());
  }
}

TEST_F(SingleBananaTest, DeadlinesEndAsTheWholeRun) {
  banana(0x1000, 0x0100, 0, 0xFF00);
  EXPECT_TRUE(has(cut_all_through(kBanana, kCallKindJsl, 4), kBanana));
  banana(0x1000, 0x5000, 0xFF00, 0xFF00);
  EXPECT_TRUE(has(cut_all_through(kBanana, kCallKindJsl, 4), kBanana));
  start([](CpuState&) { set16(wram::Sprite_CurrentSlot, 0x20); });
  EXPECT_TRUE(has(cut_all_through(kBurst, kCallKindJsl, 2), kBurst));
}

}  // namespace
