// Terrain collision A and its pieces: each routine against the interpreter
// on the listing's bytes (whole and cut by deadlines at its given blocks),
// and the positions, speeds, ground, gap, attribute and contact words checked
// against a model written from the stated steps, on a synthetic level whose
// terrain probe is a small stub: single calls for the stated cases, and
// walks, jumps and falls frame by frame.
#include <algorithm>
#include <set>
#include <vector>

#include "game/physics/tests/terrain_collision_fixture.h"
#include "game/physics/tests/terrain_fixture.h"

namespace {

using namespace terrain_collision_test;

constexpr uint32_t kCollisionA = 0xBFACDA, kGapProbe = 0xBFACB3, kHeightProbe = 0xBFAC9E, kMoveX = 0xBFAF9B,
                   kMoveY = 0xBFAFC9, kMoveXLong = 0xBFAF97;

class TerrainATest : public TerrainTest {
 protected:
  // One collision through the body against the interpreter and the model.
  Actor collide(const Actor& a) {
    Actor want = a;
    want.probes = 0;
    model_collision_a(level, want);
    const MachineOutcome o = run(kCollisionA, a);
    expect_declared(kCollisionA, a);
    const Actor g = got(o);
    EXPECT_EQ(g, want) << "from " << a;
    // The exit registers: A = N/Z of the surface attribute, X = the slot,
    // data bank $81.
    EXPECT_EQ(o.a, g.attr);
    EXPECT_EQ(o.flag_n, (g.attr & 0x8000) ? 1 : 0);
    EXPECT_EQ(o.flag_z, g.attr == 0 ? 1 : 0);
    EXPECT_EQ(o.x, kSlot);
    EXPECT_EQ(o.db, 0x81);
    return g;
  }
};

// ---- the axis move steps ----

TEST_F(TerrainATest, MoveStepsSaveThePositionAndAddTheSpeed) {
  struct Case {
    uint16_t pos, sub, speed;
  };
  const Case cases[] = {{0x0100, 0x0000, 0xFF80}, {0x00FF, 0x8000, 0xFF80}, {0x0010, 0xC000, 0x0180},
                        {0x0040, 0x12FF, 0x0001}, {0x0000, 0x0000, 0xFFFF}, {0x1234, 0x5678, 0x0000},
                        {0xFFFF, 0xFF00, 0x0100}, {0x0500, 0x0000, 0x8000}, {0x0500, 0x00AA, 0x7FFF}};
  for (const uint32_t entry : {kMoveX, kMoveY, kMoveXLong}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << std::hex << entry << " speed " << c.speed << " pos " << c.pos);
      const bool x_axis = entry != kMoveY;
      Actor a;
      (x_axis ? a.x : a.y) = c.pos;
      (x_axis ? a.xsub : a.ysub) = c.sub;
      (x_axis ? a.xspeed : a.yspeed) = c.speed;
      (x_axis ? a.y : a.x) = 0x4444;
      const MachineOutcome o = run(entry, a, entry == kMoveXLong ? kCallKindJsl : kCallKindJsr);
      uint16_t pos = c.pos, sub = c.sub;
      add_velocity(pos, sub, c.speed);
      const Actor g = got(o);
      EXPECT_EQ(x_axis ? g.x : g.y, pos);
      EXPECT_EQ(x_axis ? g.xsub : g.ysub, sub);
      EXPECT_EQ(x_axis ? g.y : g.x, 0x4444);  // the other axis does not move
      EXPECT_EQ(g.saved, c.pos);
      EXPECT_EQ(qel_test::word(o, wram::Scratch6C), (c.speed & 0x8000) ? (0xFF00 | c.speed >> 8) : c.speed >> 8);
      EXPECT_EQ(o.a, pos);
      EXPECT_EQ(o.x, kSlot);
      EXPECT_EQ(o.y, static_cast<uint16_t>(c.speed << 8 | c.speed >> 8));
      EXPECT_NE(o.db, 0x81);  // no probe: the data bank is the caller's
      EXPECT_EQ(g.probes, 0);
    }
  }
}

// ---- the gap probes ----

TEST_F(TerrainATest, GapProbesAnswerThePenetrationValue) {
  struct Case {
    uint16_t y, ground, point;
    uint16_t gap, a;  // stated: floor gap = ground - y, A = gap - 1; upside-down gap = y - ground, A = gap
  };
  const Case cases[] = {
      {0x0040, 0x0040, 0x00, 0x0000, 0xFFFF},  // standing on a floor is free
      {0x003F, 0x0040, 0x00, 0x0001, 0x0000},  // one pixel below: inside
      {0x0050, 0x0040, 0x00, 0xFFF0, 0xFFEF},
      {0x0010, 0xFFC0, 0x00, 0xFFB0, 0xFFAF},  // no surface
      {0x0040, 0x0040, 0x20, 0x0000, 0x0000},  // touching an upside-down line is inside
      {0x003F, 0x0040, 0x20, 0xFFFF, 0xFFFF},  // below it: free
      {0x0045, 0x0040, 0x25, 0x0005, 0x0005},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "y " << c.y << " ground " << c.ground << " point " << c.point);
    Level l = flat(c.ground, 0x0013);
    for (Column& col : l) col.point_attr = c.point;
    use(l);
    Actor a;
    a.x = 0x0088;
    a.y = c.y;
    MachineOutcome o = run(kGapProbe, a);
    Actor g = got(o);
    EXPECT_EQ(g.ground, c.ground);
    EXPECT_EQ(g.gap, c.gap);
    EXPECT_EQ(o.a, c.a);
    EXPECT_EQ(o.flag_n, (c.a & 0x8000) ? 1 : 0);
    EXPECT_EQ(o.x, kSlot);
    EXPECT_EQ(o.db, 0x81);
    EXPECT_EQ(qel_test::word(o, kSurfaceAttr), 0x0013);
    EXPECT_EQ(g.probes, 1);
    // The height probe ignores the point attribute: gap = y - ground, A = gap - 1.
    o = run(kHeightProbe, a);
    g = got(o);
    EXPECT_EQ(g.ground, c.ground);
    EXPECT_EQ(g.gap, static_cast<uint16_t>(c.y - c.ground));
    EXPECT_EQ(o.a, static_cast<uint16_t>(c.y - c.ground - 1));
    EXPECT_EQ(o.flag_n, ((c.y - c.ground - 1) & 0x8000) ? 1 : 0);
    EXPECT_EQ(o.db, 0x81);
  }
}

// ---- single calls: the stated cases ----

TEST_F(TerrainATest, HorizontalPhaseStepsUpStopsAtWallsAndPushesBelowCeilings) {
  struct Case {
    const char* what;
    uint16_t floor_ahead, attr_ahead, point_ahead, y, xspeed;
    bool moved, wall;
    uint16_t y_after_phase;  // before the vertical step (speed 0 keeps it)
  };
  // Actor at x $0078 (column 7), moving right into column 8 at speed $0180.
  const Case cases[] = {
      {"flat", 0x0040, 0x00, 0x00, 0x0040, 0x0180, true, false, 0x0040},
      {"rise 1", 0x0041, 0x00, 0x00, 0x0040, 0x0180, true, false, 0x0041},
      {"rise 3", 0x0043, 0x00, 0x00, 0x0040, 0x0180, true, false, 0x0043},
      {"rise 4 is a wall", 0x0044, 0x00, 0x00, 0x0040, 0x0180, false, true, 0x0040},
      {"rise 4 with bit 5 is no wall", 0x0044, 0x20, 0x00, 0x0040, 0x0180, true, false, 0x0040},
      {"a drop", 0x0030, 0x00, 0x00, 0x0040, 0x0180, true, false, 0x0040},
      {"upside-down gap 0: pushed down", 0x0040, 0x00, 0x20, 0x0040, 0x0180, true, false, 0x003E},
      {"upside-down gap 2: pushed down", 0x003E, 0x00, 0x20, 0x0040, 0x0180, true, false, 0x003C},
      {"upside-down gap 3 is a wall", 0x003D, 0x00, 0x20, 0x0040, 0x0180, false, true, 0x0040},
      {"upside-down below the line", 0x0041, 0x00, 0x20, 0x0040, 0x0180, true, false, 0x0040},
      {"leftward into a wall", 0x0050, 0x00, 0x00, 0x0040, 0xFE80, false, true, 0x0040},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Level l = flat(0x0040);
    const int ahead = (c.xspeed & 0x8000) ? 6 : 8;
    l[ahead] = {c.floor_ahead, c.attr_ahead, 0, 0, 0, c.point_ahead};
    use(l);
    Actor a;
    a.x = (c.xspeed & 0x8000) ? 0x0070 : 0x007F;
    a.xsub = 0x8000;
    a.y = c.y;
    a.xspeed = c.xspeed;
    a.target = 0x0300;
    a.yspeed = 0x0000;  // still: the rising step with a zero move
    a.flags = 0x0100;
    const Actor g = collide(a);
    uint16_t x = a.x, xsub = a.xsub;
    add_velocity(x, xsub, a.xspeed);
    EXPECT_EQ(g.x, c.moved ? x : a.x);
    EXPECT_EQ(g.xsub, xsub) << "the fraction keeps its move, also at a wall";
    EXPECT_EQ(g.xspeed, c.wall ? 0 : a.xspeed);
    EXPECT_EQ(g.target, c.wall ? 0 : a.target);
    EXPECT_EQ(g.flags, c.wall ? 0x0102 : 0x0100);
    EXPECT_EQ(g.yspeed, 0);
    EXPECT_EQ(g.y, c.y_after_phase);
  }
}

TEST_F(TerrainATest, StartingInsideSnapsOrMovesOnlyThroughPassableTerrain) {
  struct Case {
    uint16_t y, attr;
    bool moves;
    uint16_t y_after;
  };
  const Case cases[] = {
      {0x003F, 0x00, false, 0x0040},  // one pixel inside: onto the surface, no horizontal step
      {0x003D, 0x00, false, 0x0040},  // three pixels
      {0x003C, 0x00, false, 0x003C},  // four: stuck
      {0x003C, 0x40, true, 0x003C},   // four, passable: the horizontal step happens
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.y << " attr " << c.attr);
    use(flat(0x0040, c.attr));
    Actor a;
    a.x = 0x0078;
    a.y = c.y;
    a.xspeed = 0x0200;
    const Actor g = collide(a);
    EXPECT_EQ(g.x, c.moves ? 0x007A : 0x0078);
    EXPECT_EQ(g.y, c.y_after);
    EXPECT_EQ(g.flags & 0x0003, 0);
  }
}

TEST_F(TerrainATest, VerticalPhaseLandsFallsBumpsAndLeavesTheGround) {
  struct Case {
    const char* what;
    Column col;
    uint16_t y, ysub, yspeed, flags;
    uint16_t y_after, yspeed_after, gap_after, flags_after;
  };
  const Case cases[] = {
      {"standing under gravity lands again", {0x0040}, 0x0040, 0x0000, 0xFF90, 0x0100, 0x0040, 0, 0, 0x0101},
      {"falling, not there yet", {0x0040}, 0x0050, 0x0000, 0xFC00, 0x0000, 0x004C, 0xFC00, 0xFFF4, 0x0000},
      {"falling through the surface lands on it", {0x0040}, 0x0042, 0x0000, 0xFC00, 0x0000, 0x0040, 0, 0, 0x0001},
      {"off a ledge: the first frame starts from rest", {0x0010}, 0x0040, 0x0000, 0xFF90, 0x0100, 0x003F, 0xFFFF,
       0xFFD1, 0x0100},
      {"off a ledge later: gravity is kept", {0x0010}, 0x0040, 0x0000, 0xFE00, 0x0000, 0x003E, 0xFE00, 0xFFD2,
       0x0000},
      {"no surface: falls to -64", {0xFFC0}, 0xFFC2, 0x0000, 0xFC00, 0x0000, 0xFFC0, 0, 0, 0x0001},
      {"jump into a ceiling: the step is taken back", {0x0040, 0, 0x0060, 0x0080, 0}, 0x005E, 0x0000, 0x0400,
       0x0000, 0x005E, 0, 0x001E, 0x0000},
      {"jump into passable terrain: keeps rising", {0x0040, 0, 0x0060, 0x0080, 0x40}, 0x005E, 0x0000, 0x0400,
       0x0000, 0x0062, 0x0400, 0x001E, 0x0000},
      {"upside-down point: rising onto the line bumps", {0x0040, 0, 0, 0, 0, 0x20}, 0x003E, 0x0000, 0x0400,
       0x0000, 0x003E, 0, 0x0002, 0x0000},
      {"upside-down point: falling lands when above the surface", {0x0020, 0x0005, 0x0050, 0x0060, 0x0007, 0x20},
       0x0052, 0x0000, 0xFC00, 0x0000, 0x0020, 0, 0, 0x0001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Level l{};
    for (Column& col : l) col = c.col;
    use(l);
    Actor a;
    a.x = 0x0100;
    a.y = c.y;
    a.ysub = c.ysub;
    a.yspeed = c.yspeed;
    a.flags = c.flags;
    const Actor g = collide(a);
    EXPECT_EQ(g.y, c.y_after);
    EXPECT_EQ(g.yspeed, c.yspeed_after);
    EXPECT_EQ(g.gap, c.gap_after);
    EXPECT_EQ(g.flags, c.flags_after);
  }
  // Upside-down falling: Y above the surface value lands on it.
  Level l{};
  for (Column& col : l) col = {0x0040, 0x0005, 0, 0, 0, 0x20};
  use(l);
  Actor a;
  a.x = 0x0100;
  a.y = 0x0038;  // free below the line (gap -8)
  a.yspeed = 0xFF00;
  Actor g = collide(a);
  EXPECT_EQ(g.y, 0x0037);
  EXPECT_EQ(g.flags, 0);
  a.y = 0x0041;  // inside: the vertical step goes on unchecked
  g = collide(a);
  EXPECT_EQ(g.y, 0x0042) << "snapped up by gap + 1, then the unchecked step down";
}

// ---- frame by frame ----

struct Walk {
  const char* what;
  Level level;
  Actor start;
  int frames;
  bool jump_at_start;
};

Level rising_ground() {
  Level l = flat(0x0040);
  for (int i = 8; i < 32; ++i) l[i].floor = static_cast<uint16_t>(0x0040 + (i - 7) * 2);  // 2-pixel stairs
  l[16].floor = 0x0070;  // then a wall
  for (int i = 17; i < 32; ++i) l[i].floor = 0x0070;
  return l;
}
Level ledge() {
  Level l = flat(0x0040);
  for (int i = 10; i < 32; ++i) l[i].floor = 0x0008;
  return l;
}
Level slope() {
  Level l = flat(0x0020);
  for (int i = 0; i < 32; ++i) l[i].floor = static_cast<uint16_t>(0x0020 + i * 3);
  return l;
}
Level ceiling(uint16_t attr) {
  Level l = flat(0x0040);
  for (Column& c : l) {
    c.bottom = 0x0070;
    c.top = 0x0090;
    c.block_attr = attr;
  }
  return l;
}

TEST_F(TerrainATest, WalksJumpsAndFallsFrameByFrameMatchTheModel) {
  Actor walker;
  walker.x = 0x0060;
  walker.y = 0x0040;
  walker.xspeed = 0x0280;
  walker.target = 0x0280;
  walker.flags = 0x0101;
  Actor faller = walker;
  faller.y = 0x00C0;
  faller.flags = 0;
  Actor jumper = walker;
  jumper.xspeed = 0x0080;
  const Walk walks[] = {
      {"up the stairs into a wall", rising_ground(), walker, 80, false},
      {"off a ledge", ledge(), walker, 60, false},
      {"landing on a slope", slope(), faller, 40, false},
      {"head bump", ceiling(0x0000), jumper, 30, true},
      {"through a surface passable from below", ceiling(0x0040), jumper, 50, true},
  };
  for (const Walk& w : walks) {
    SCOPED_TRACE(w.what);
    use(w.level);
    Actor a = w.start;
    if (w.jump_at_start) a.yspeed = 0x0A00;
    int landed = 0, walls = 0, bumps = 0, left_ground = 0;
    uint16_t top = a.y;
    for (int f = 0; f < w.frames; ++f) {
      SCOPED_TRACE(testing::Message() << "frame " << f);
      // The caller's part: gravity, then the ageing.
      const uint16_t sum = static_cast<uint16_t>(a.yspeed + 0xFF90);
      a.yspeed = neg(sum) && sum < 0xF800 ? 0xF800 : sum;
      a.flags = age(a.flags);
      const uint16_t before = a.yspeed;
      const Actor g = collide(a);
      if (::testing::Test::HasFailure()) return;
      landed += (g.flags & 1) != 0;
      walls += (g.flags & 2) != 0;
      bumps += !neg(before) && before != 0 && g.yspeed == 0 && !(g.flags & 1);
      left_ground += g.yspeed == 0xFFFF;
      top = std::max<uint16_t>(top, g.y);
      a = g;
      a.probes = 0;
    }
    const std::string what = w.what;
    if (what == "up the stairs into a wall") {
      EXPECT_EQ(a.y, 0x0040 + 8 * 2) << "climbed every 2-pixel step";
      EXPECT_GT(walls, 0);
      EXPECT_EQ(a.xspeed, 0);
      EXPECT_LT(a.x, 0x0100);
    } else if (what == "off a ledge") {
      EXPECT_EQ(left_ground, 1);
      EXPECT_EQ(a.y, 0x0008);
      EXPECT_EQ(a.flags & 1, 1);
    } else if (what == "landing on a slope") {
      EXPECT_EQ(a.y, w.level[(a.x >> 4) & 31].floor);
      EXPECT_GT(landed, 0);
    } else if (what == "head bump") {
      EXPECT_GE(bumps, 1);
      EXPECT_LT(top, 0x0071);
      EXPECT_EQ(a.y, 0x0040);
    } else {
      EXPECT_EQ(bumps, 0);
      EXPECT_GT(top, 0x0090);
      EXPECT_EQ(a.y, 0x0090) << "came down on the passable surface's top";
    }
  }
}

// ---- deadlines ----

TEST_F(TerrainATest, DeadlinesAtTheGivenBlocksEndAsTheWholeRun) {
  struct Start {
    Level level;
    Actor a;
  };
  auto actor = [](uint16_t x, uint16_t y, uint16_t xs, uint16_t ys, uint16_t flags) {
    Actor a;
    a.x = x;
    a.y = y;
    a.xspeed = xs;
    a.yspeed = ys;
    a.flags = flags;
    return a;
  };
  Level stairs = flat(0x0040);
  stairs[8].floor = 0x0042;
  Level wall = flat(0x0040);
  wall[8].floor = 0x0050;
  Level upside = flat(0x0040);
  for (Column& c : upside) c.point_attr = 0x20;
  upside[7].floor = 0x0048;
  Level upside_rise = upside;
  upside_rise[8] = {0x0030, 0x20, 0, 0, 0, 0x20};
  Level upside_push = upside;
  upside_push[8].floor = 0x003F;
  Level upside_land = flat(0x0020);
  for (Column& c : upside_land) c = {0x0020, 0x0005, 0x0050, 0x0060, 0x0007, 0x20};
  const Start starts[] = {
      {flat(0x0040), actor(0x0078, 0x0040, 0x0180, 0xFF90, 0x0100)},  // walk and land
      {flat(0x0040), actor(0x0080, 0x0040, 0xFF00, 0xFF90, 0x0100)},  // walk left
      {stairs, actor(0x007F, 0x0040, 0x0180, 0xFF90, 0x0100)},        // step up
      {wall, actor(0x007F, 0x0040, 0x0180, 0xFF90, 0x0100)},          // wall
      {upside_push, actor(0x007F, 0x0040, 0x0180, 0x0000, 0)},        // pushed down, rising
      {upside_rise, actor(0x007F, 0x003F, 0x0180, 0xFF00, 0)},        // a rise with bit 5, falling
      {upside, actor(0x0078, 0x0030, 0x0180, 0xF800, 0)},             // upside-down, not landed
      {upside_land, actor(0x0078, 0x0052, 0x0000, 0xFC00, 0)},        // upside-down, lands
      {flat(0x0040), actor(0x0078, 0x003E, 0x0180, 0xFF90, 0)},       // snap
      {flat(0x0040, 0x40), actor(0x0078, 0x0030, 0x0180, 0xFF90, 0)}, // inside, passable
      {ledge(), actor(0x009F, 0x0040, 0x0180, 0xFF90, 0x0100)},       // off the ledge
      {ceiling(0), actor(0x0078, 0x006E, 0x0000, 0x0400, 0)},         // head bump
  };
  std::set<uint32_t> seen;
  for (const Start& s : starts) {
    use(s.level);
    seen.merge(cuts(kCollisionA, s.a));
  }
  const uint32_t blocks[] = {0xBFACDA, 0xBFACDD, 0xBFACDF, 0xBFACE2, 0xBFACE8, 0xBFACF2, 0xBFACFF, 0xBFAD04,
                             0xBFAD06, 0xBFAD12, 0xBFAD17, 0xBFAD1E, 0xBFAD34, 0xBFAD3D, 0xBFAD4D, 0xBFAD52,
                             0xBFAD59, 0xBFAD5C, 0xBFAD5F, 0xBFAD61, 0xBFAD66, 0xBFAD69, 0xBFAD6D, 0xBFAD75,
                             0xBFAD7C, 0xBFAD92, 0xBFAD9A, 0xBFADA1, 0xBFADBD, 0xBFADCB, 0xBFADD3, 0xBFADD6,
                             0xBFADD8, 0xBFADDB, 0xBFADDE, 0xBFADE0, 0xBFADE4,
                             // the pieces, reached from the collision
                             0xBFACB3, 0xBFACB9, 0xBFACC3, 0xBFACCF, 0xBFAF9B, 0xBFAFA7, 0xBFAFAE, 0xBFAFB3,
                             0xBFAFC9, 0xBFAFD5, 0xBFAFDC, 0xBFAFE1};
  for (const uint32_t b : blocks) EXPECT_TRUE(seen.count(b)) << std::hex << b;
  // The height probe and the long entry on their own.
  use(flat(0x0040));
  h.on_start([](CpuState&) {
    set_reset_addends();
    Actor a;
    a.x = 0x0100;
    a.y = 0x0050;
    a.xspeed = 0xFF00;
    put(a);
  });
  const std::vector<uint64_t> offsets = qel_test::offsets_every(6, 901);
  const std::vector<uint32_t> hp = qel_test::expect_same_when_cut(h, kHeightProbe, offsets);
  for (const uint32_t b : {0xBFAC9Eu, 0xBFACA4u}) EXPECT_TRUE(qel_test::has(hp, b)) << std::hex << b;
  const std::vector<uint32_t> lx =
      qel_test::expect_same_when_cut(h, kMoveXLong, offsets, {.call_kind = kCallKindJsl});
  for (const uint32_t b : {0xBFAF97u, 0xBFAF9Au, 0xBFAF9Bu, 0xBFAFA7u})
    EXPECT_TRUE(qel_test::has(lx, b)) << std::hex << b;
}

// With the real terrain probe (and the real slope shapes behind it) over a
// map whose row 13 from the top and everything below it are full cells, a
// flat floor whose surface is at Y = 511 - 13 x 32 = $5F: the collision
// ends as the stated steps do on the probe stub's level with that floor
// and the attribute the real probe reports for it, apart from the stub's
// own probe count.
TEST_F(TerrainATest, CollisionWithTheRealProbeOnAFlatFloor) {
  constexpr uint16_t kFloor = 0x005F;
  terrain_probe_test::Level map;
  map.metatiles = 0x20;
  map.metatile(1, 0x01, 0x01);  // shape 1: 31 in every column
  for (int c = 0; c < 32; ++c) {
    for (int r = 13; r < 16; ++r) map.cell(terrain_probe_test::Level::column_offset(c, r), 1);
  }
  const uint16_t attr = terrain_probe_test::ColumnModel(map).probe(0x0100, 0x0070).surface_attr;
  ASSERT_EQ(terrain_probe_test::ColumnModel(map).probe(0x0100, 0x0070).a, kFloor);
  const Level same = flat(kFloor, attr);
  struct Case {
    const char* what;
    uint16_t y, xspeed, yspeed, flags;
    uint16_t x_after, y_after, yspeed_after, gap_after;
  };
  const Case cases[] = {
      {"standing under gravity lands again", kFloor, 0, 0xFF90, 0x0100, 0x0100, kFloor, 0, 0},
      {"falling, not there yet", 0x0070, 0, 0xFC00, 0x0000, 0x0100, 0x006C, 0xFC00, 0xFFF3},
      {"falling through the surface lands on it", 0x0061, 0, 0xFC00, 0x0000, 0x0100, kFloor, 0, 0},
      {"walking right on the floor", kFloor, 0x0280, 0xFF90, 0x0101, 0x0102, kFloor, 0, 0},
  };
  const auto place_real = [](DiffHarness& r) {
    physics_test::place_physics_code(r);
    r.place(qel_listing::physics_terrain_collision_a);
    r.place(qel_listing::physics_terrain_collision_b);
    terrain_probe_test::place_probe_with_real_shapes(r);
  };
  DiffHarness real;
  place_real(real);
  qel_test::add_routines(real, physics_test::kPhysicsRoutines);
  qel_test::add_routines(real, kTerrainRoutines);
  qel_test::add_routines(real, terrain_probe_test::kRealShapeRoutines);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Actor a;
    a.x = 0x0100;
    a.y = c.y;
    a.xspeed = c.xspeed;
    a.yspeed = c.yspeed;
    a.flags = c.flags;
    Actor want = a;
    model_collision_a(same, want);
    const std::function<void(CpuState&)> start = prepare(a);
    const MachineOutcome o = qel_test::run_against_plain_image(
        real, place_real, [&start, &map](CpuState& cpu) {
          map.install();
          start(cpu);
        },
        kCollisionA, {.call_kind = kCallKindJsr});
    Actor g = got(o);
    g.probes = want.probes;
    EXPECT_EQ(g, want);
    EXPECT_EQ(g.x, c.x_after);
    EXPECT_EQ(g.y, c.y_after);
    EXPECT_EQ(g.yspeed, c.yspeed_after);
    EXPECT_EQ(g.gap, c.gap_after);
    EXPECT_EQ(g.attr, attr);
    EXPECT_EQ(o.x, kSlot);
    EXPECT_EQ(o.db, 0x81);
  }
}

}  // namespace
