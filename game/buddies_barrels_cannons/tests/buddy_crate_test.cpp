// The animal-buddy crate: the resting crate carries the player under
// control on its top (41 pixel columns, a falling player 0 to 7 pixels below
// the top is put on it) and breaks on any hit event, still carrying and
// running its keep-alive check in that frame; the moving crate breaks when
// the player under control touches it, before it moves; breaking takes the
// crate out of the overlap scans, sets state 1, starts animation $0112 and
// plays sound $11; the two animation states step the animation, one of them
// frees the crate for good outside the window. Each frame runs through the
// bodies and the interpreter on the same machine, which must agree; the
// effects and the order of the calls are checked against values worked out
// here from the stated steps.
#include "game/buddies_barrels_cannons/tests/buddy_dispatch_fixture.h"
#include "game/camera/camera_player_slot.bodies.h"
#include "game/camera/camera_player_slot.image.h"
#include "game/physics/physics_player_gravity.bodies.h"
#include "game/physics/physics_player_gravity.image.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace buddy_dispatch_test;

constexpr uint16_t kCrate = 0x10, kLead = 0x02, kSecond = 0x04;

// The test's state table: an order of its own choosing.
constexpr uint16_t kStateResting = 0, kStateBroken = 1, kStateMoving = 2, kStateAnimGone = 3;
const std::vector<uint16_t> kTable = {0xD39F, 0xD3B0, 0xD3BE, 0xD3B5};

class BuddyCrateTest : public ::testing::Test {
 protected:
  DiffHarness h;
  Machine m;
  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::place_listings(h, {&qel_listing::buddies_barrels_cannons_buddy_crate}, kCrateRoutines);
    qel_test::place_listings(h, {&qel_listing::buddies_barrels_cannons_buddy_dispatch}, kDispatchRoutines);
    place_callees(h);
    h.place(table_source(0xD373, kTable));
    // The buddy's states are not built here: logging stand-ins.
    const std::string states = table_source(0xCACA, {0xCB0C, 0xCB18, 0xCB2A, 0xCB5D, 0xCB88, 0xCB9A, 0xCB9B, 0xCBDC});
    for (const uint16_t at : {0xCB0C, 0xCB18, 0xCB2A, 0xCB5D, 0xCB88, 0xCB9B, 0xCBDC}) {
      qel_test::place_stubs(h, {state_stub(at)});
    }
    h.place(states + "org $BF:CB9A\n RTL\n");
  }
  // A crate at (x, y) in `state`; the player under control in `player`
  // (Game_CurrentPlayer 0 or 1 -> slot 2, 2 -> slot 4) at (px, py) with the
  // vertical speed `vy`; the other character far away.
  // `patterned`: from work RAM filled with the pattern, with the crate's
  // hit event and the stubs' answer cells 0 too.
  void scene(uint16_t state, uint16_t px, uint16_t py, uint16_t vy, uint16_t player = kLead, uint16_t x = 0x0100,
             uint16_t y = 0x0040, bool patterned = false) {
    m = Machine{};
    if (patterned) {
      m.fill_with_pattern();
      m.set(kTouch, 0);
      m.set(kOutside, 0);
      m.set_field(wram::Sprite_HitEvent, kCrate, 0);
    }
    m.set(wram::Game_CurrentPlayer, player == kSecond ? 2 : 0);
    m.set_field(wram::Sprite_Type, kCrate, 0x0018);
    m.set_field(wram::Sprite_State, kCrate, state);
    m.set_field(wram::Sprite_XPos, kCrate, x);
    m.set_field(wram::Sprite_YPos, kCrate, y);
    m.set_field(wram::Sprite_Var11A1, kCrate, 0x0001);
    for (const uint16_t p : {kLead, kSecond}) {
      const bool active = p == player;
      m.set_field(wram::Sprite_Type, p, p == kLead ? 1 : 2);
      m.set_field(wram::Sprite_XPos, p, active ? px : 0x0800);
      m.set_field(wram::Sprite_YPos, p, active ? py : 0x0050);
      m.set_field(wram::Sprite_YSpeed, p, active ? vy : 0xFE00);
      m.set_field(wram::Sprite_SurfaceGap, p, 0x0007);
      m.set_field(wram::Sprite_ContactFlags, p, 0x0100);
    }
  }
  MachineOutcome frame(uint32_t entry = kCrateMain, uint16_t slot = kCrate) { return run_frame(h, m, entry, slot); }
  bool landed(uint16_t p, uint16_t top) const {
    return m.field(wram::Sprite_YPos, p) == top && m.field(wram::Sprite_YSpeed, p) == 0xFF00 &&
           m.field(wram::Sprite_SurfaceGap, p) == 0 && m.field(wram::Sprite_ContactFlags, p) == 0x0110;
  }
  void expect_broken() const {
    EXPECT_EQ(m.field(wram::Sprite_State, kCrate), kStateBroken);
    EXPECT_EQ(m.field(wram::Sprite_HitEvent, kCrate), 0);
    EXPECT_EQ(m.field(wram::Sprite_Var11A1, kCrate), 0);
    EXPECT_EQ(m.field(wram::Sprite_Animation, kCrate), kBreakAnimation);
  }
};

std::vector<std::pair<uint16_t, uint16_t>> tags_and_a(const Machine& m) {
  std::vector<std::pair<uint16_t, uint16_t>> v;
  for (const Call& c : m.log()) v.emplace_back(c.tag, c.a);
  return v;
}

// Done when: the crate carries the player on its top and breaks open on a
// hit or a touch.
TEST_F(BuddyCrateTest, CrateCarriesThePlayerOnItsTopAndBreaksOpenOnAHitOrATouch) {
  // A player falling 3 pixels a frame onto the resting crate's top ($0062)
  // is put on it in the first frame that finds it 0 to 7 pixels below.
  scene(kStateResting, 0x0108, 0x0070, 0xFD00);
  int n = 0;
  for (; n < 10 && !landed(kLead, 0x0062); ++n) {
    m.set_field(wram::Sprite_YPos, kLead, static_cast<uint16_t>(m.field(wram::Sprite_YPos, kLead) - 3));
    const uint16_t before = m.field(wram::Sprite_YPos, kLead);
    frame();
    EXPECT_EQ(m.field(wram::Sprite_YPos, kLead) != before, before <= 0x0062 && before >= 0x005B) << n;
    EXPECT_EQ(m.field(wram::Sprite_State, kCrate), kStateResting);
  }
  EXPECT_EQ(n, 5);  // $006D, $006A, $0067, $0064 are above the top; $0061 lands
  EXPECT_TRUE(landed(kLead, 0x0062));
  // Standing there (speed $FF00, 0 below the top each frame) it stays on.
  m.set_field(wram::Sprite_YPos, kLead, 0x0061);
  frame();
  EXPECT_TRUE(landed(kLead, 0x0062));
  // A hit: the crate breaks that frame.
  m.set_field(wram::Sprite_HitEvent, kCrate, 0x0020);
  frame();
  expect_broken();
  // A moving crate touched by the player under control breaks too.
  scene(kStateMoving, 0x0100, 0x0040, 0x0000, kSecond);
  m.set(kTouch, 1);
  frame();
  expect_broken();
  const std::vector<std::pair<uint16_t, uint16_t>> touched = {
      {kTagHitbox, 0}, {kTagOverlap, 0x0001}, {kTagAnimStart, 0x0112}, {kTagSfx, 0x0011}};  // the box takes no A
  EXPECT_EQ(tags_and_a(m), touched);
  // From the pattern: a landing on the resting crate changes only the
  // player's landing fields.
  scene(kStateResting, 0x0108, 0x0061, 0xFD00, kLead, 0x0100, 0x0040, true);
  const MachineOutcome p = frame();
  EXPECT_TRUE(landed(kLead, 0x0062));
  qel_test::DeclaredChanges declared;
  for (const uint16_t f :
       {wram::Sprite_YPos, wram::Sprite_YSpeed, wram::Sprite_SurfaceGap, wram::Sprite_ContactFlags}) {
    declared.results.push_back(qel_test::field_cells(f, kLead));
  }
  qel_test::expect_declared_changes(h, p, declared);
}

// Any non-zero hit event breaks the resting crate in that frame, and the
// frame still ages the flags, runs terrain collision B, carries the player
// and runs the keep-alive check, in that order; no event, no break.
TEST_F(BuddyCrateTest, RestingCrateBreaksOnAnyEventAndStillCarriesThatFrame) {
  for (const uint16_t event : {0x0000, 0x0001, 0x0008, 0x0010, 0x0020, 0x0080, 0x8000, 0xFFFF}) {
    SCOPED_TRACE(event);
    scene(kStateResting, 0x0100, 0x005D, 0xF000);
    m.set_field(wram::Sprite_HitEvent, kCrate, event);
    frame();
    std::vector<uint16_t> tags;
    if (event != 0) tags = {kTagAnimStart, kTagSfx};
    for (const uint16_t t : {kTagAgeFlags, kTagTerrainB, kTagKeepAlive}) tags.push_back(t);
    EXPECT_EQ(m.tags(), tags);
    if (event != 0) {
      expect_broken();
      EXPECT_EQ(m.log()[0].a, 0x0112);
      EXPECT_EQ(m.log()[1].a, 0x0011);
    } else {
      EXPECT_EQ(m.field(wram::Sprite_State, kCrate), kStateResting);
      EXPECT_EQ(m.field(wram::Sprite_Var11A1, kCrate), 0x0001);
    }
    EXPECT_TRUE(landed(kLead, 0x0062));
    EXPECT_EQ(m.field(wram::Sprite_Type, kCrate), 0x0018);
  }
}

// The horizontal window: with the crate at X $0100, a player at $00EC is not
// carried, at $00ED and $0114 it is, at $0115 it is not; the comparisons
// take bit 15 of the 16-bit difference, so far-away players on either side
// (also across the wrap) are not carried. The second character under
// control is the one looked at.
TEST_F(BuddyCrateTest, PlayerIsCarriedInFortyOneColumnsAroundTheCrate) {
  struct Case {
    uint16_t crate_x, px;
    bool carried;
  };
  const Case cases[] = {{0x0100, 0x00EC, false}, {0x0100, 0x00ED, true},  {0x0100, 0x0100, true},
                        {0x0100, 0x0114, true},  {0x0100, 0x0115, false}, {0x0100, 0x8100, false},
                        {0x0005, 0xFFF2, true},  {0x0005, 0xFFF1, false}, {0xFFF0, 0x0004, true},
                        {0xFFF0, 0x0005, false}};
  for (const uint16_t player : {kLead, kSecond}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(testing::Message() << std::hex << "player " << player << " crate " << k.crate_x << " at " << k.px);
      scene(kStateResting, k.px, 0x005E, 0xFC00, player, k.crate_x);
      frame();
      EXPECT_EQ(landed(player, 0x0062), k.carried);
      EXPECT_EQ(m.field(wram::Sprite_XPos, player), k.px);
      // The character not under control is never looked at.
      const uint16_t other = player == kLead ? kSecond : kLead;
      EXPECT_EQ(m.field(wram::Sprite_YPos, other), 0x0050);
      EXPECT_EQ(m.field(wram::Sprite_YSpeed, other), 0xFE00);
    }
  }
}

// The landing: with the crate at Y $0040 a falling player from $005B to
// $0062 is put at $0062 with speed $FF00, no gap and contact bit 4; at $0063
// or above, at $005A or below, or not falling it is left alone. The landing
// test itself answers carry clear only for a falling player 8 or more pixels
// below the top.
TEST_F(BuddyCrateTest, FallingPlayerUpToSevenPixelsBelowTheTopLands) {
  for (uint16_t py = 0x0050; py <= 0x0070; ++py) {
    for (const uint16_t vy : {0xFFFF, 0x8000, 0xFF00, 0x0000, 0x0001, 0x7FFF}) {
      SCOPED_TRACE(testing::Message() << std::hex << "y " << py << " speed " << vy);
      scene(kStateResting, 0x0100, py, vy);
      const Machine start = m;
      const bool falling = (vy & 0x8000) != 0;
      const int gap = 0x0062 - py;
      const bool lands = falling && gap >= 0 && gap <= 7;
      frame();
      EXPECT_EQ(landed(kLead, 0x0062), lands);
      if (!lands) {
        EXPECT_EQ(m.field(wram::Sprite_YPos, kLead), py);
        EXPECT_EQ(m.field(wram::Sprite_YSpeed, kLead), vy);
        EXPECT_EQ(m.field(wram::Sprite_SurfaceGap, kLead), 0x0007);
        EXPECT_EQ(m.field(wram::Sprite_ContactFlags, kLead), 0x0100);
      }
      // The landing test entered by JSR with X = the crate, Y = the player.
      std::vector<uint8_t> ram = start.ram;
      put(ram, wram::Sprite_CurrentSlot, kCrate);
      h.on_start([ram](CpuState& c) {
        std::memcpy(g_ram, ram.data(), ram.size());
        c.x = kCrate;
        c.y = kLead;
      });
      const MachineOutcome o = qel_test::run_both(h, kCrateLanding);
      EXPECT_EQ(o.flag_c, falling && gap >= 8 ? 0 : 1);
      EXPECT_EQ(get(o.wram, wram::Sprite_YPos + kLead), lands ? 0x0062 : py);
    }
  }
}

// The moving crate without a touch: hitbox, overlap test with mask 1, flag
// ageing, terrain collision A, keep-alive check, in that order, and no break
// (also with a hit event waiting, which only the resting crate looks at).
TEST_F(BuddyCrateTest, MovingCrateWithoutATouchMovesAndKeepsAlive) {
  for (const uint16_t event : {0x0000, 0x0020}) {
    SCOPED_TRACE(event);
    scene(kStateMoving, 0x0100, 0x0062, 0xF000);
    m.set_field(wram::Sprite_HitEvent, kCrate, event);
    frame();
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagHitbox, kTagOverlap, kTagAgeFlags, kTagTerrainA, kTagKeepAlive}));
    EXPECT_EQ(m.log()[1].a, 0x0001);
    EXPECT_EQ(m.field(wram::Sprite_State, kCrate), kStateMoving);
    EXPECT_EQ(m.field(wram::Sprite_HitEvent, kCrate), event);
    EXPECT_EQ(m.field(wram::Sprite_Var11A1, kCrate), 0x0001);
    // The moving crate carries nobody.
    EXPECT_EQ(m.field(wram::Sprite_YSpeed, kLead), 0xF000);
  }
  // Outside the window the keep-alive check frees it.
  scene(kStateMoving, 0x0100, 0x0062, 0xF000);
  m.set(kOutside, 1);
  frame();
  EXPECT_EQ(m.field(wram::Sprite_Type, kCrate), 0);
  // A touched moving crate ends the frame with carry clear.
  scene(kStateMoving, 0x0100, 0x0062, 0xF000);
  m.set(kTouch, 1);
  prepare(h, m, kCrate);
  const MachineOutcome o = qel_test::run_both(h, kCrateMain, {.call_kind = kCallKindJsl});
  EXPECT_EQ(o.flag_c, 0);
}

const qel_test::RoutineRow kAgeingAndSlotRows[] = {
#include "game/camera/camera_player_slot.routine_rows.inc"
#include "game/physics/physics_player_gravity.routine_rows.inc"
};

// The resting and the moving crate with the real contact-flag ageing and
// the real slot of the player under control over the stand-ins: the crate's
// contact word moves its low byte up and its bits 4-7 down into bits 0-3
// (the ageing's scratch DP $76 is not looked at: the keep-alive check that
// follows overwrites it); the resting crate still
// carries the player under control (slot 2 for Game_CurrentPlayer 0 and 1,
// slot 4 for 2), whatever the ageing left in X and Y before the terrain
// step and the keep-alive check.
TEST_F(BuddyCrateTest, CrateAgesItsContactFlagsAndCarriesThroughTheRealCallees) {
  qel_test::place_listings(h, {&qel_listing::camera_player_slot, &qel_listing::physics_player_gravity},
                           kAgeingAndSlotRows);
  struct Case {
    uint16_t state, player, flags, aged;
  };
  const Case cases[] = {{kStateResting, kLead, 0x1234, 0x3403},   {kStateResting, kSecond, 0x00F1, 0xF10F},
                        {kStateResting, kLead, 0xFFFF, 0xFF0F},   {kStateMoving, kLead, 0x0101, 0x0100},
                        {kStateMoving, kSecond, 0x8000, 0x0000}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "state " << k.state << " flags " << k.flags);
    scene(k.state, 0x0100, 0x005D, 0xF000, k.player);
    m.set_field(wram::Sprite_ContactFlags, kCrate, k.flags);
    frame();
    EXPECT_EQ(m.field(wram::Sprite_ContactFlags, kCrate), k.aged);
    if (k.state == kStateResting) {
      EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagTerrainB, kTagKeepAlive}));
      EXPECT_TRUE(landed(k.player, 0x0062));
      const uint16_t other = k.player == kLead ? kSecond : kLead;
      EXPECT_EQ(m.field(wram::Sprite_YSpeed, other), 0xFE00);
    } else {
      EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagHitbox, kTagOverlap, kTagTerrainA, kTagKeepAlive}));
      EXPECT_EQ(m.field(wram::Sprite_YSpeed, k.player), 0xF000);
    }
    EXPECT_EQ(m.field(wram::Sprite_Type, kCrate), 0x0018);
  }
}

// The two animation states: one steps the animation; the other steps it and
// then, outside the camera window, frees the crate with its placement marked
// as gone.
TEST_F(BuddyCrateTest, AnimationStatesStepAndTheSecondFreesOutsideTheWindow) {
  for (const bool outside : {false, true}) {
    SCOPED_TRACE(outside);
    scene(kStateBroken, 0x0100, 0x0062, 0xF000);
    m.set(kOutside, outside ? 1 : 0);
    frame();
    EXPECT_EQ(m.tags(), std::vector<uint16_t>{kTagAnim});
    EXPECT_EQ(m.field(wram::Sprite_Type, kCrate), 0x0018);
    scene(kStateAnimGone, 0x0100, 0x0062, 0xF000);
    m.set(kOutside, outside ? 1 : 0);
    frame();
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagAnim, kTagGone}));
    EXPECT_EQ(m.field(wram::Sprite_Type, kCrate), outside ? 0 : 0x0018);
    EXPECT_EQ(m.field(wram::Sprite_YSpeed, kLead), 0xF000);  // nobody is carried
  }
}

// Done when: the crate releases its buddy, identical through bodies and
// interpreter frame by frame. The player lands on the resting crate and
// stands on it; an actor's hit breaks the crate; the next frames run the
// break animation, whose script (the test's) releases a buddy at the
// crate's place; the released buddy's main then dispatches on its state.
// Every frame runs interpreted and through the bodies from the same machine.
TEST_F(BuddyCrateTest, CrateReleasesItsBuddyIdenticalThroughBodiesAndInterpreterFrameByFrame) {
  scene(kStateResting, 0x00F8, 0x006A, 0xFE00);
  int broke_at = -1, released_at = -1;
  for (int n = 0; n < 12; ++n) {
    SCOPED_TRACE(testing::Message() << "frame " << n);
    // The player's own code: it falls 2 pixels a frame unless it stands.
    if (m.field(wram::Sprite_YSpeed, kLead) != 0xFF00) {
      m.set_field(wram::Sprite_YPos, kLead, static_cast<uint16_t>(m.field(wram::Sprite_YPos, kLead) - 2));
    } else {
      m.set_field(wram::Sprite_YPos, kLead, 0x0061);
    }
    if (n == 6) m.set_field(wram::Sprite_HitEvent, kCrate, 0x0020);
    const uint16_t state = m.field(wram::Sprite_State, kCrate);
    frame();
    // $0068, $0066, $0064 are above the top, $0062 lands; the broken crate
    // carries nobody.
    if (n >= 3 && n <= 6) {
      EXPECT_TRUE(landed(kLead, 0x0062));
    } else if (n > 6) {
      EXPECT_EQ(m.field(wram::Sprite_YPos, kLead), 0x0061);
    }
    if (state == kStateResting && m.field(wram::Sprite_State, kCrate) == kStateBroken) broke_at = n;
    if (released_at < 0 && m.field(wram::Sprite_Type, kReleasedSlot) == 0x0009) {
      released_at = n;
      EXPECT_EQ(m.field(wram::Sprite_XPos, kReleasedSlot), 0x0100);
      EXPECT_EQ(m.field(wram::Sprite_YPos, kReleasedSlot), 0x0040);
    }
    if (released_at >= 0) {
      // The buddy's main runs on the released actor and reaches its state 0.
      m.set_field(wram::Sprite_State, kReleasedSlot, 0);
      frame(kBuddyMain, kReleasedSlot);
      EXPECT_EQ(m.log(), (std::vector<Call>{{0xCB0C, 0, 0, kReleasedSlot}}));
    }
  }
  EXPECT_EQ(broke_at, 6);
  EXPECT_EQ(released_at, 7);
  expect_broken();
  EXPECT_EQ(m.field(wram::Sprite_Pose, kCrate), 5);  // frames 7 to 11 stepped the animation
}

// Frame deadlines all through the crate's frames end as the whole frames:
// a resting crate that breaks and lands the player, one that only carries,
// a moving crate touched and not touched, and both animation states. The
// bodies yield at the entries the text gives.
TEST_F(BuddyCrateTest, DeadlineCutsEndAsTheWholeFrame) {
  struct Case {
    const char* what;
    uint16_t state, event, touch;
    std::vector<uint32_t> at;
  };
  const Case cases[] = {
      {"resting, hit", kStateResting, 0x0020, 0, {kCrateMain, kCrateResting, kCrateHit, kCrateWindow, kCrateLanding}},
      {"resting", kStateResting, 0, 0, {kCrateMain, kCrateResting, kCrateHit, kCrateWindow, kCrateLanding}},
      {"moving, touched", kStateMoving, 0, 1, {kCrateMain, kCrateMoving}},
      {"moving", kStateMoving, 0, 0, {kCrateMain, kCrateMoving}},
      {"animating", kStateBroken, 0, 0, {kCrateMain, kCrateAnimOnly}},
      {"animating, gone outside", kStateAnimGone, 0, 0, {kCrateMain, kCrateAnimGone}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    scene(k.state, 0x0100, 0x005E, 0xFC00);
    m.set_field(wram::Sprite_HitEvent, kCrate, k.event);
    m.set(kTouch, k.touch);
    const std::vector<uint32_t> yields = cut_frame(h, m, kCrateMain, kCrate);
    for (const uint32_t a : k.at) EXPECT_TRUE(has(yields, a)) << hex4(a);
  }
}

}  // namespace
