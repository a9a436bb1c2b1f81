// Terrain collision B and its two far entries: against the interpreter on
// the listing's bytes (whole and cut by deadlines at the given blocks), and
// against a model written from the stated steps on a synthetic level: the
// stated edge cases one call at a time, the minecart's step with its
// look-ahead, and walkers, fallers and jumpers frame by frame.
#include <algorithm>
#include <set>
#include <vector>

#include "game/physics/physics_terrain_collision_a.bodies.h"
#include "game/physics/tests/terrain_collision_fixture.h"
#include "game/tests/dispatch_records.h"
#include "game/tests/near_call_dispatch.h"
#include "runtime/interp816.h"

namespace {

using namespace terrain_collision_test;

// Checks how a moving actor meets the ground, walls and ceilings by comparing its whole state
// after a call with a model's prediction. A test lays out a 32-column level with `use`, builds a
// start state with `mover` and hands that to `collide`, which reads the level and `limit` from the
// fixture, so both must be set first. Tables of literal results back up the model where a rule
// changes at a boundary. The frame loop feeds one call's result into the next, which brings in the
// contact history. The last tests turn to interruption points and dispatch.
constexpr uint32_t kCollisionB = 0xBFFB7F, kAgedB = 0xBFFB78, kMinecart = 0xBFFB46;

class TerrainBTest : public TerrainTest {
 protected:
  // One collision (JSR at $FB7F, or the ageing entry by JSL) through the body
  // against the interpreter and the model.
  Actor collide(const Actor& a, bool aged = false) {
    // The probe count takes part in the comparison, and `put` zeroes the stub's counter before the
    // run, so the prediction must start from zero too.
    Actor want = a;
    want.probes = 0;
    // Ageing comes before the collision reads the word: the low byte moves to the high byte and
    // bits 4-7 drop to bits 0-3. A landing, $0001, thus becomes $0100, "on the ground last frame".
    if (aged) want.flags = age(want.flags);
    const bool a_is_flags = model_collision_b(level, want, limit);
    const MachineOutcome o = run(aged ? kAgedB : kCollisionB, a, aged ? kCallKindJsl : kCallKindJsr);
    // A second run, from pattern-filled work RAM, catches writes outside the declared cells, which
    // comparing the actor's fields would miss.
    expect_declared(aged ? kAgedB : kCollisionB, a, aged ? kCallKindJsl : kCallKindJsr);
    const Actor g = got(o);
    EXPECT_EQ(g, want) << "from " << a;
    // What is left in A depends on the path: the contact word after a landing or a rise under a
    // passable surface, otherwise the surface attribute.
    EXPECT_EQ(o.a, a_is_flags ? g.flags : g.attr);
    EXPECT_EQ(o.x, kSlot);
    EXPECT_EQ(o.db, 0x81);
    return g;
  }
};

// The fractions are nonzero so that clearing them shows, and the target speed equals the speed so
// that a wall has both to clear.
Actor mover(uint16_t x, uint16_t y, uint16_t xspeed, uint16_t yspeed, uint16_t flags = 0) {
  Actor a;
  a.x = x;
  a.xsub = 0x4000;
  a.y = y;
  a.ysub = 0x2000;
  a.xspeed = xspeed;
  a.target = xspeed;
  a.yspeed = yspeed;
  a.flags = flags;
  a.ground = 0x1234;  // a landing leaves it
  a.dp92 = 0x5678;
  return a;
}

// A floor of $40 and, from column 8 on, a step of `rise` pixels with the
// attribute `attr`.
Level step(uint16_t rise, uint16_t attr) {
  // Column 8 begins at X = $80, so an actor at $7F stands just before the step. `rise` wraps:
  // $FFF0 gives a floor of $0030, a drop of 16 pixels.
  Level l = flat(0x0040);
  for (int i = 8; i < 32; ++i) l[i] = {static_cast<uint16_t>(0x0040 + rise), attr, 0, 0, 0, 0};
  return l;
}

enum class Horizontal { Free, Climb, Wall };

TEST_F(TerrainBTest, NormalHorizontalStepClimbsStopsOrGoesOn) {
  struct Case {
    const char* what;
    uint16_t rise, attr, limit;
    Horizontal outcome;
  };
  const Case cases[] = {
      {"rise 0 never stops", 0, 0x0006, 6, Horizontal::Free},
      {"a drop", 0xFFF0, 0x0006, 6, Horizontal::Free},
      {"rise 1, class 0", 1, 0x0000, 6, Horizontal::Climb},
      {"rise 8, class 5 of 6", 8, 0x0005, 6, Horizontal::Climb},
      {"rise 8, class 6 of 6 is a wall", 8, 0x0006, 6, Horizontal::Wall},
      {"rise 8, class 7 of 6 is a wall", 8, 0x0007, 6, Horizontal::Wall},
      {"rise 8, class 5 of 5 is a wall", 8, 0x0005, 5, Horizontal::Wall},
      {"rise 8, class 4 of 5", 8, 0x001C, 5, Horizontal::Climb},  // only bits 0-2 count
      {"rise 9 is a wall", 9, 0x0000, 6, Horizontal::Wall},
      {"rise 9 with bit 5 goes on", 9, 0x0020, 6, Horizontal::Free},
      {"the top of the level ($0800) is a wall", 0x07C0, 0x0000, 6, Horizontal::Wall},
      {"the top of the level with bit 5 goes on", 0x07C0, 0x0020, 6, Horizontal::Free},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    limit = c.limit;
    use(step(c.rise, c.attr));
    // X goes from $007F.4000 by 1.5 pixels to $0080.C000, just inside column 8. Y falls from
    // $0040.2000 to $003C.B000, so an actor put back by a wall finds the old floor 4 pixels above
    // it and lands in the same call.
    const Actor a = mover(0x007F, 0x0040, 0x0180, 0xFC90);
    const Actor g = collide(a);
    uint16_t x = a.x, xsub = a.xsub;
    add_velocity(x, xsub, a.xspeed);
    if (c.outcome == Horizontal::Wall) {
      EXPECT_EQ(g.x, a.x);
      EXPECT_EQ(g.xsub, 0);
      EXPECT_EQ(g.xspeed, 0);
      EXPECT_EQ(g.target, 0);
      EXPECT_EQ(g.flags & 0x0003, 0x0003) << "wall, then landed where it stood";
      EXPECT_EQ(g.y, 0x0040);
    } else {
      EXPECT_EQ(g.x, x);
      EXPECT_EQ(g.xsub, xsub);
      EXPECT_EQ(g.xspeed, a.xspeed);
      EXPECT_EQ(g.flags & 0x0002, 0);
    }
    if (c.outcome == Horizontal::Climb) {
      EXPECT_EQ(g.y, 0x0040 + c.rise) << "climbed and landed on the new surface";
      EXPECT_EQ(g.flags, 0x0001);
    }
    // Bit 5 leads to a move without a landing test: Y ends at $3C under a surface of $49, and the
    // gap of $0D sets bit 2. The flat and drop rows are Free as well but take the ordinary
    // vertical step, hence the test on the rise.
    if (c.rise == 9 && c.outcome == Horizontal::Free) {
      EXPECT_EQ(g.flags, 0x0004) << "free vertical move, ended under the surface";
      EXPECT_EQ(g.yspeed, a.yspeed);
    }
    // $92 holds the surface at the attempted X, so it is column 8's height even when a wall has
    // put the actor back into column 7.
    EXPECT_EQ(g.dp92, static_cast<uint16_t>(c.rise == 0x07C0 ? 0x0800 : 0x0040 + c.rise));
  }
}

TEST_F(TerrainBTest, EmbeddedHorizontalStepSnapsPassesOrMeetsAWall) {
  struct Case {
    const char* what;
    uint16_t rise, attr;
    Horizontal outcome;
  };
  const Case cases[] = {
      {"rise 0 snapped", 0, 0x0006, Horizontal::Climb},
      {"rise 2 snapped, whatever the class", 2, 0x0007, Horizontal::Climb},
      {"rise 3 is a wall", 3, 0x0000, Horizontal::Wall},
      {"rise 3 with bit 6 goes on", 3, 0x0040, Horizontal::Free},
      {"rise 3 with only bit 5 is a wall", 3, 0x0020, Horizontal::Wall},
      {"a surface below is ignored", 0xFFF0, 0x0000, Horizontal::Free},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    use(step(c.rise, c.attr));
    // $0400 is bit 2 of the previous frame after ageing, and it selects the embedded rules: a snap
    // of at most 2 pixels, bit 6 instead of bit 5 to pass, and no use of the step class or
    // `limit`.
    const Actor a = mover(0x007F, 0x0040, 0x0180, 0xFC90, 0x0400);
    const Actor g = collide(a);
    if (c.outcome == Horizontal::Wall) {
      EXPECT_EQ(g.x, a.x);
      EXPECT_EQ(g.xsub, 0);
      EXPECT_EQ(g.xspeed, 0);
      EXPECT_EQ(g.target, 0);
      // The free vertical move after the embedded wall: no landing, the
      // speed kept, bit 2 as the actor ends on or under the surface.
      EXPECT_EQ(g.flags, 0x0406);
      EXPECT_EQ(g.yspeed, a.yspeed);
    } else if (c.outcome == Horizontal::Climb) {
      // A snap goes on to the ordinary falling step, so it can land; a rise of 3 or more gets the
      // free move, which cannot.
      EXPECT_EQ(g.y, 0x0040 + c.rise);
      EXPECT_EQ(g.flags, 0x0401);
    } else {
      // The two Free rows end differently, so just the wall bit is checked here: the bit 6 row
      // finishes under the surface with bit 2 set, the drop row in the air.
      EXPECT_EQ(g.flags & 0x0002, 0);
    }
  }
}

TEST_F(TerrainBTest, VerticalStepLandsFallsRisesAndStopsUnderCeilings) {
  struct Case {
    const char* what;
    Column col;
    uint16_t y, yspeed, flags;
    // A landing keeps the $1234 from `mover` as ground and stores a gap of 0. The other outcomes
    // store the surface and surface minus Y, wrapped: $0040 - $0045 = $FFFB.
    uint16_t y_after, yspeed_after, ground_after, gap_after, flags_after;
    // One probe for the horizontal step and one for the vertical; a ceiling costs a third, because
    // the surface is read again at the restored Y.
    int probes;
  };
  // The first two rows sit on either side of the landing limit. From $45 the fall ends at $44: gap
  // $FFFC, plus 4 is 0, lands. From $46 it ends at $45: gap $FFFB, plus 4 is $FFFF, negative, no
  // landing.
  const Case cases[] = {
      {"ends 4 above: lands", {0x0040, 3}, 0x0045, 0xFF00, 0, 0x0040, 0xFD00, 0x1234, 0, 0x0001, 2},
      {"ends 5 above: stays in the air", {0x0040, 3}, 0x0046, 0xFF00, 0, 0x0045, 0xFF00, 0x0040, 0xFFFB, 0, 2},
      {"first frame off the ground starts from rest", {0x0040, 3}, 0x0050, 0xFD00, 0x0100, 0x004D, 0xFFFF, 0x0040,
       0xFFF3, 0x0100, 2},
      {"on the ground each frame", {0x0040, 3}, 0x0040, 0xFC90, 0x0100, 0x0040, 0xFD00, 0x1234, 0, 0x0101, 2},
      {"speed 0 is the rising step: no landing", {0x0040, 3}, 0x0040, 0x0000, 0x0100, 0x0040, 0x0000, 0x0040, 0,
       0x0100, 2},
      {"rising to exactly the surface: not stopped", {0x0030, 0, 0x0043, 0x0043, 0}, 0x0042, 0x0100, 0, 0x0043,
       0x0100, 0x0043, 0, 0, 2},
      {"rising under a ceiling", {0x0040, 0, 0x0043, 0x0050, 0x0002}, 0x0042, 0x0200, 0, 0x0042, 0, 0x0040,
       0xFFFE, 0, 3},
      {"rising under a passable surface", {0x0040, 0, 0x0043, 0x0050, 0x0042}, 0x0042, 0x0200, 0, 0x0044, 0x0200,
       0x0050, 0x000C, 0x0004, 2},
      {"no terrain: falls on", {0xFFC0, 0}, 0x0040, 0xFE00, 0, 0x003E, 0xFE00, 0xFFC0, 0xFF82, 0, 2},
      // The tolerance is the sign of gap + 4, not of the gap: a gap of
      // $7FFC or more wraps negative and keeps the actor in the air. (So
      // far under the surface the horizontal step has met a wall: bit 1.)
      {"a gap of $7FFB: gap + 4 positive, lands", {0x8040, 3}, 0x0046, 0xFF00, 0, 0x8040, 0xFD00, 0x1234, 0, 0x0003,
       2},
      {"a gap of $7FFD: gap + 4 negative, stays in the air", {0x8042, 3}, 0x0046, 0xFF00, 0, 0x0045, 0xFF00, 0x8042,
       0x7FFD, 0x0002, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Level l{};
    // With equal columns and no X speed, the vertical step decides the result except in the two
    // huge-gap rows. In the ceiling row Y goes from $42 to $44, past the block's bottom at $43, so
    // the probe answers the top, $50. The gap of $0C is positive and bit 6 is clear, so Y returns
    // to $42 and the speed becomes 0.
    for (Column& col : l) col = c.col;
    use(l);
    Actor a = mover(0x0100, c.y, 0x0000, c.yspeed, c.flags);
    // Without a starting fraction, whole-pixel speeds lead straight to the tabled Y values.
    a.ysub = 0x0000;
    const Actor g = collide(a);
    EXPECT_EQ(g.y, c.y_after);
    EXPECT_EQ(g.yspeed, c.yspeed_after);
    EXPECT_EQ(g.ground, c.ground_after);
    EXPECT_EQ(g.gap, c.gap_after);
    EXPECT_EQ(g.flags, c.flags_after);
    EXPECT_EQ(g.probes, c.probes);
    if (c.flags_after & 1) {
      // The row with speed $FC90 gives this its force: its fall reaches $003C.9000 before the
      // landing, while the other landing rows fall by whole pixels.
      EXPECT_EQ(g.ysub, 0) << "landing clears the fraction";
    }
  }
}

// The minecart's step: gravity, ageing, the collision with both speeds kept
// through a wall, and the surface attribute 16 pixels ahead.
TEST_F(TerrainBTest, MinecartStepKeepsItsSpeedsAndLooksAhead) {
  struct Case {
    uint16_t x, xspeed;
    int ahead_column;
  };
  const Case cases[] = {{0x0078, 0x0000, 8}, {0x0078, 0x0100, 8}, {0x0088, 0xFF00, 7}, {0x007F, 0x0200, 9}};
  for (const bool wall : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << std::hex << c.x << " speed " << c.xspeed << (wall ? " wall" : ""));
      Level l = flat(0x0040, 0x0001);
      // The attribute carries the column's number, so the word read back tells which column was
      // probed. $80 | i leaves bits 5 and 6 clear for i below 32, so no column can be passed
      // through.
      for (int i = 0; i < 32; ++i) l[i].floor_attr = static_cast<uint16_t>(0x0080 | i);
      if (wall) {
        // With column 7 alone at $40, the other columns stand $20 higher, beyond the 8-pixel
        // climb, and act as walls.
        for (int i = 0; i < 32; ++i)
          if (i != 7) l[i].floor = 0x0060;
        l[7].floor = 0x0040;
        l[8].floor = 0x0060;
      }
      use(l);
      const Actor a = mover(c.x, 0x0040, c.xspeed, 0x0000, 0x0001);
      Actor want = a;
      want.probes = 0;
      const uint16_t sum = static_cast<uint16_t>(want.yspeed + 0xFF90);
      // Gravity takes $70 per frame and the fall is held at $F800, 8 pixels per frame. The sign
      // test keeps positive speeds, which are also below $F800 as unsigned numbers, from being
      // clamped.
      want.yspeed = neg(sum) && sum < 0xF800 ? 0xF800 : sum;
      want.flags = age(want.flags);
      model_collision_b(level, want, limit);
      // The model's wall clears both speeds, so they are put back before the look-ahead, whose
      // direction comes from the sign of the X speed. Speed 0 looks to the right.
      want.xspeed = a.xspeed;
      want.target = a.target;
      const uint16_t look = static_cast<uint16_t>(want.x + (neg(want.xspeed) ? 0xFFF0 : 0x0010));
      const Probe ahead = probe(level, look, want.y);
      ++want.probes;
      const MachineOutcome o = run(kMinecart, a, kCallKindJsl);
      const Actor g = got(o);
      EXPECT_EQ(g, want);
      EXPECT_EQ(field(o, wram::Sprite_Var1491, kSlot), ahead.attr);
      // From $7F at speed 2 the cart reaches $81 and looks at $91, column 9. A wall returns it to
      // $7F first, so it looks at $8F, column 8.
      const int column = wall && c.xspeed == 0x0200 ? 8 : c.ahead_column;  // a wall put it back
      EXPECT_EQ(ahead.attr, 0x0080 | column) << "the column 16 pixels ahead";
      EXPECT_EQ(g.xspeed, a.xspeed);
      EXPECT_EQ(g.target, a.target);
      EXPECT_EQ(o.db, 0x81);
      if (wall && c.xspeed == 0x0200) {
        EXPECT_EQ(g.x, a.x);
        EXPECT_EQ(g.xsub, 0);
        EXPECT_EQ(g.flags & 0x0002, 0x0002);
      }
    }
  }
}

// Frame by frame through the ageing entry, the caller applying gravity.
TEST_F(TerrainBTest, WalkersFallersAndJumpersFrameByFrameMatchTheModel) {
  struct Walk {
    const char* what;
    Level level;
    Actor start;
    int frames;
  };
  Level hills = flat(0x0040, 0x0002);
  // The steps run from $46 in column 8 to $64 in column 13, each 6 pixels and of class 2, below
  // the limit of 6, so they can be climbed.
  for (int i = 8; i < 14; ++i) hills[i].floor = static_cast<uint16_t>(0x0040 + (i - 7) * 6);
  // From $64 the rise to $70 is 12 pixels, over the 8 that can be climbed, and bit 5 is clear.
  for (int i = 14; i < 32; ++i) hills[i] = {0x0070, 0x0006, 0, 0, 0, 0};  // too steep a class: a wall
  Level ledge = flat(0x0060, 0x0001);
  for (int i = 10; i < 32; ++i) ledge[i].floor = 0x0010;
  Level platform = flat(0x0020);
  // Bit 6 of the block's $41 lets a rising actor in at $40; the roof below differs by lacking that
  // bit.
  for (Column& c : platform) c = {0x0020, 0x0001, 0x0040, 0x0048, 0x0041, 0};  // passable from below
  Level roof = platform;
  for (Column& c : roof) c.block_attr = 0x0001;
  const Walk walks[] = {
      {"up the hills into a wall", hills, mover(0x0060, 0x0040, 0x0200, 0xFD00, 0x0001), 80},
      {"off a ledge", ledge, mover(0x0080, 0x0060, 0x0180, 0xFD00, 0x0001), 60},
      {"up through a platform, landing on it", platform, mover(0x0060, 0x0020, 0x0080, 0x0600, 0x0001), 50},
      {"into a roof", roof, mover(0x0060, 0x0020, 0x0080, 0x0600, 0x0001), 40},
  };
  for (const Walk& w : walks) {
    SCOPED_TRACE(w.what);
    use(w.level);
    Actor a = w.start;
    int walls = 0, embedded = 0, left = 0;
    uint16_t top = a.y;
    for (int f = 0; f < w.frames; ++f) {
      SCOPED_TRACE(testing::Message() << "frame " << f);
      const uint16_t sum = static_cast<uint16_t>(a.yspeed + 0xFF90);
      a.yspeed = neg(sum) && sum < 0xF800 ? 0xF800 : sum;
      const Actor g = collide(a, true);
      // The next frame starts from this one's result, so one mismatch would repeat through the
      // rest of the walk.
      if (::testing::Test::HasFailure()) return;
      walls += (g.flags & 2) != 0;
      embedded += (g.flags & 0x0400) != 0;
      // $FFFF is the speed stored on the first frame in the air after a frame on the ground, so
      // this counts departures from the ground.
      left += g.yspeed == 0xFFFF;
      top = std::max<uint16_t>(top, g.y);
      a = g;
      a.probes = 0;
    }
    const std::string what = w.what;
    if (what == "up the hills into a wall") {
      EXPECT_EQ(a.y, 0x0064) << "climbed the 6-pixel steps";
      EXPECT_GT(walls, 0);
      EXPECT_LT(a.x, 0x00E0);
    } else if (what == "off a ledge") {
      EXPECT_EQ(left, 1);
      EXPECT_EQ(a.y, 0x0010);
      EXPECT_EQ(a.flags & 1, 1);
    } else if (what == "up through a platform, landing on it") {
      EXPECT_GT(embedded, 0);
      // The jump alone does not reach the top: after 12 frames Y is $46. The next frame starts
      // embedded with a rise of 2, and the snap lifts the actor to $48.
      EXPECT_GE(top, 0x0048);
      EXPECT_EQ(a.y, 0x0048);
      EXPECT_EQ(a.flags & 1, 1);
    } else {
      EXPECT_LT(top, 0x0041);
      EXPECT_EQ(a.y, 0x0020);
    }
  }
}

TEST_F(TerrainBTest, DeadlinesAtTheGivenBlocksEndAsTheWholeRun) {
  std::set<uint32_t> seen;
  // Column 8 is 4 pixels up: climbable by the normal rules with class 1, but over the embedded
  // snap of 2 and without bit 6, so one level serves both routes.
  use(step(4, 0x0001));
  seen.merge(cuts(kCollisionB, mover(0x007F, 0x0040, 0x0180, 0xFC90)));          // climb, land
  seen.merge(cuts(kCollisionB, mover(0x007F, 0x0040, 0x0180, 0xFC90, 0x0400)));  // embedded wall, free step
  use(step(20, 0x0000));
  seen.merge(cuts(kCollisionB, mover(0x007F, 0x0040, 0x0180, 0x0100)));  // wall, rising
  Level l{};
  for (Column& c : l) c = {0x0040, 0, 0x0043, 0x0050, 0};
  use(l);
  seen.merge(cuts(kCollisionB, mover(0x0100, 0x0042, 0x0000, 0x0200)));  // ceiling
  seen.merge(cuts(kCollisionB, mover(0x0100, 0x0060, 0x0000, 0xFE00, 0x0100)));  // in the air
  // No single route passes through all these blocks, so the yields of the five runs are pooled
  // before the check.
  for (const uint32_t b : {0xBFFB7Fu, 0xBFFB89u, 0xBFFBAEu, 0xBFFBD7u, 0xBFFC15u, 0xBFFC28u, 0xBFFC72u, 0xBFFC94u})
    EXPECT_TRUE(seen.count(b)) << std::hex << b;
  // A yield at $FB7F in a run begun at $FB78 shows that the ageing entry goes on into the plain
  // collision's first block; the minecart's run is checked for the same block.
  const std::set<uint32_t> aged = cuts(kAgedB, mover(0x0100, 0x0060, 0x0000, 0xFE00, 0x0001), kCallKindJsl);
  for (const uint32_t b : {0xBFFB78u, 0xBFFB7Fu, 0xBFFC15u}) EXPECT_TRUE(aged.count(b)) << std::hex << b;
  const std::set<uint32_t> cart = cuts(kMinecart, mover(0x0100, 0x0060, 0x0100, 0xFE00, 0x0001), kCallKindJsl);
  for (const uint32_t b : {0xBFFB46u, 0xBFFB7Fu, 0xBFFC15u}) EXPECT_TRUE(cart.count(b)) << std::hex << b;
}

TEST(TerrainDispatchRecords, EveryCollisionRoutineHasItsRecordWithItsM0X0Body) {
  qel_test::expect_m0x0_records(kTerrainRoutines);
}

// The vertical move step's dispatcher, called with 16-bit registers as a JSR
// from bank $BF would, runs the body: no instruction is interpreted.
TEST_F(TerrainBTest, PlainNamedDispatcherRunsTheBody) {
  h.boot(0xBFAFC9, kCallKindJsr);
  // One pixel down from $0050.2000 gives $004F.2000. This step also saves the old Y, which
  // collision B's falling move does not do.
  Actor a = mover(0x0100, 0x0050, 0x0000, 0xFF00);
  put(a);
  qel_test::expect_near_call_runs_the_body(CODE_BFAFC9);
  EXPECT_EQ(get_field(wram::Sprite_YPos, kSlot), 0x004F);
  EXPECT_EQ(physics_test::get16(wram::Collision_SavedPos), 0x0050);
}

}  // namespace
