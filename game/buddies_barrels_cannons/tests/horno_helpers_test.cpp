// The animal buddy's helpers on their own (entered as their callers enter
// them) and in the states' frames: the rider step (offsets counted in the
// buddy's facing before the flips are copied, the rider's flip bits over
// the buddy's), the two event checks and their carry, the pending
// attribute word waiting for the displayed pose, the range check and its
// carry, the riderless tail's calls in order, and frame deadlines at every
// helper's entry.
#include <gtest/gtest.h>

#include "game/buddies_barrels_cannons/tests/actor_table_check.h"
#include "game/buddies_barrels_cannons/tests/horno_fixture.h"
#include "game/physics/physics_terrain_collision_b.bodies.h"
#include "game/physics/physics_terrain_collision_b.image.h"
#include "game/tests/real_animation_starts.h"
#include "game/tests/real_physics.h"
#include "game/tests/real_release.h"
#include "game/tests/real_terrain.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace horno;

class HornoHelpersTest : public BuddyTest {
 protected:
  // A helper called by JSR as its state routines call it.
  MachineOutcome call(uint32_t entry) { return run_entry(h, m, entry, kBuddy, kCallKindJsr); }
};

// Done when: the buddy follows its rider, reacts to mount and dismount
// events, is removed far from the player and moves under its own physics.
TEST_F(HornoHelpersTest, BuddyFollowsItsRiderReactsToMountAndDismountEventsIsRemovedFarAndMovesUnderItsOwnPhysics) {
  {
    SCOPED_TRACE("follows its rider: offsets in its facing, the rider's flips one frame later on the offset");
    ridden(1);
    m.set_field(wram::Sprite_Var13E9, kBuddy, 0x0010);
    m.set_field(wram::Sprite_Var145D, kBuddy, 0x0006);
    m.set_field(wram::Sprite_OamAttr, kLead, 0x4000);  // the rider turned left
    m.set_field(wram::Sprite_XPos, kLead, 0x0100);
    Model md = model();
    frame(md, 0);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(m.field(wram::Sprite_XPos, kBuddy), 0x0110);  // still facing right this frame
    EXPECT_EQ(m.field(wram::Sprite_YPos, kBuddy), 0x0086);
    EXPECT_EQ(m.field(wram::Sprite_OamAttr, kBuddy), 0x7A03);
    frame(md, 1);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(m.field(wram::Sprite_XPos, kBuddy), 0x00F0);
  }
  {
    SCOPED_TRACE("mounted in its standing state, then the rider gets off");
    m = Machine{};
    buddy(0);
    m.set_field(wram::Sprite_XPos, kLead, 0x0340);
    m.set_field(wram::Sprite_HitEvent, kBuddy, 0x0008);
    Model md = model();
    frame(md, 0);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(m.field(wram::Sprite_State, kBuddy), 1);
    m.set_field(wram::Sprite_Var1375, kBuddy, kLead);
    md.w.set_field(wram::Sprite_Var1375, kBuddy, kLead);
    frame(md, 1);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(m.field(wram::Sprite_XPos, kBuddy), 0x0340);
    for (Machine* w : {&m, &md.w}) w->set_field(wram::Sprite_HitEvent, kBuddy, 0x0008);
    frame(md, 2);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(m.field(wram::Sprite_State, kBuddy), 0);
    EXPECT_EQ(m.field(wram::Sprite_Animation, kBuddy), 0x00F3);
    EXPECT_EQ(m.field(wram::Sprite_Var11A1, kBuddy), 0x0008);
  }
  {
    SCOPED_TRACE("moves under its own physics, then is removed far from the player");
    m = Machine{};
    buddy(0);
    m.set_field(wram::Sprite_XPos, kLead, 0x0250);
    m.set_field(wram::Sprite_ContactFlags, kBuddy, 0x0031);
    m.set_field(wram::Sprite_YSpeed, kBuddy, 0xF820);
    Model md = model();
    frame(md, 0);
    ASSERT_FALSE(HasFatalFailure());
    // Gravity (held at -$0800), the speed step, the ageing of the contact
    // flags before the collision, the collision, the animation step.
    const std::vector<Call> log = normalised(m.log());
    const std::vector<Call> want = {{kTagGravity, 0, kBuddy}, {kTagSpeedStep, 0, kBuddy}, {kTagCycle, 0, kBuddy},
                                    {kTagTerrainB, 0, kBuddy}, {kTagAnim, 0, kBuddy}};
    EXPECT_EQ(log, want);
    EXPECT_EQ(m.field(wram::Sprite_YSpeed, kBuddy), 0xF800);
    EXPECT_EQ(m.field(wram::Sprite_ContactFlags, kBuddy), 0x3103);
    EXPECT_EQ(m.field(wram::Sprite_YPos, kBuddy), 0x0078);
    for (Machine* w : {&m, &md.w}) w->set_field(wram::Sprite_XPos, kLead, 0x0141);
    frame(md, 1);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(m.field(wram::Sprite_Type, kBuddy), 0);
  }
}

// The rider step on its own: both facings, the flip copy.
TEST_F(HornoHelpersTest, RiderStepPlacesTheBuddyByItsFacingAndCopiesTheRidersFlips) {
  struct Case {
    uint16_t buddy_attr, rider_attr, off_x, off_y;
    uint16_t x_after, y_after, attr_after;
  };
  const Case cases[] = {
      {0x4A03, 0x0000, 0x0010, 0x0000, 0x00F0, 0x0050, 0x0A03},
      {0x0A03, 0x4000, 0x0010, 0x0000, 0x0110, 0x0050, 0x4A03},
      {0x0A03, 0xC000, 0xFFF0, 0xFFFC, 0x00F0, 0x004C, 0xCA03},
      {0xFFFF, 0x0000, 0x0200, 0x0000, 0xFF00, 0x0050, 0x3FFF},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "buddy attr " << k.buddy_attr << " rider attr " << k.rider_attr);
    // The case's start, on a zeroed machine and on the pattern.
    const auto start = [&] {
      ridden(1);
      m.set_field(wram::Sprite_XPos, kLead, 0x0100);
      m.set_field(wram::Sprite_YPos, kLead, 0x0050);
      m.set_field(wram::Sprite_OamAttr, kLead, k.rider_attr);
      m.set_field(wram::Sprite_OamAttr, kBuddy, k.buddy_attr);
      m.set_field(wram::Sprite_Var13E9, kBuddy, k.off_x);
      m.set_field(wram::Sprite_Var145D, kBuddy, k.off_y);
      m.set_field(wram::Sprite_XSub, kBuddy, 0x1234);
    };
    m = Machine{};
    start();
    call(kRiderStep);
    EXPECT_EQ(m.field(wram::Sprite_XPos, kBuddy), k.x_after);
    EXPECT_EQ(m.field(wram::Sprite_YPos, kBuddy), k.y_after);
    EXPECT_EQ(m.field(wram::Sprite_OamAttr, kBuddy), k.attr_after);
    EXPECT_EQ(m.field(wram::Sprite_XSub, kBuddy), 0x1234);
    EXPECT_EQ(m.field(wram::Sprite_OamAttr, kLead), k.rider_attr);
    // From the pattern: the buddy's position and attribute word alone.
    m = Machine{};
    m.fill_with_pattern();
    start();
    qel_test::expect_declared_changes(h, call(kRiderStep),
                                      {.results = {qel_test::field_cells(wram::Sprite_XPos, kBuddy),
                                                   qel_test::field_cells(wram::Sprite_YPos, kBuddy),
                                                   qel_test::field_cells(wram::Sprite_OamAttr, kBuddy)}});
    EXPECT_EQ(m.field(wram::Sprite_XPos, kBuddy), k.x_after);
  }
}

// The event checks: every event is consumed; the carry says whether one was
// taken.
TEST_F(HornoHelpersTest, EventChecksConsumeEveryEventAndSetTheCarryOnlyForTheirOwn) {
  struct Case {
    uint32_t entry;
    uint16_t type, event;
    bool carry;
    uint16_t state_after;
    int16_t anim;
  };
  const Case cases[] = {
      {kRiderlessEvents, 9, 0x0000, false, 0, -1}, {kRiderlessEvents, 9, 0x0008, true, 1, -1},
      {kRiderlessEvents, 9, 0x0010, false, 0, -1}, {kRiderlessEvents, 9, 0x8008, false, 0, -1},
      {kRiddenEvents, 9, 0x0000, false, 1, -1},    {kRiddenEvents, 9, 0x0008, true, 0, 0xF3},
      {kRiddenEvents, 9, 0x0010, true, 2, 0xF7},   {kRiddenEvents, 0x0C, 0x0008, true, 3, 0xF6},
      {kRiddenEvents, 0x0C, 0x0010, true, 6, 0xFA}, {kRiddenEvents, 9, 0x0018, false, 1, -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "entry " << k.entry << " type " << k.type << " event " << k.event);
    m = Machine{};
    if (k.entry == kRiddenEvents) {
      ridden(1, k.type);
    } else {
      buddy(0, k.type);
    }
    m.set_field(wram::Sprite_XSpeed, kBuddy, 0x0300);
    m.set_field(wram::Sprite_HitEvent, kBuddy, k.event);
    const Machine before = m;
    const MachineOutcome o = call(k.entry);
    EXPECT_EQ(o.flag_c, k.carry ? 1 : 0);
    EXPECT_EQ(m.field(wram::Sprite_HitEvent, kBuddy), 0);
    EXPECT_EQ(m.field(wram::Sprite_State, kBuddy), k.state_after);
    if (k.anim >= 0) {
      EXPECT_EQ(m.field(wram::Sprite_Animation, kBuddy), static_cast<uint16_t>(k.anim));
      EXPECT_EQ(m.field(wram::Sprite_Var11A1, kBuddy), 0x0008);
      const bool off = k.event == 0x0008;
      EXPECT_EQ(m.field(wram::Sprite_XSpeed, kBuddy), off ? 0 : 0x0300);
      EXPECT_EQ(m.field(wram::Sprite_TargetXSpeed, kBuddy), off ? 0 : 0x0180);
      EXPECT_EQ(m.field(wram::Sprite_YSpeed, kBuddy), off ? 0 : 0xFF00);
    } else if (k.carry) {
      EXPECT_EQ(m.field(wram::Sprite_YSpeed, kBuddy), 0);
      EXPECT_EQ(m.field(wram::Sprite_AnimSpeed, kBuddy), 0);
      EXPECT_EQ(m.field(wram::Sprite_XSpeed, kBuddy), 0x0300);
    } else {
      bbc_checks::expect_only_event_cleared(before, m, kBuddy);
    }
  }
}

// The pending attribute word waits for the displayed pose.
TEST_F(HornoHelpersTest, PendingAttributeWordIsAppliedOnlyOnceThePoseHasBeenDisplayed) {
  struct Case {
    uint16_t flag, pose, displayed;
    bool applied;
  };
  const Case cases[] = {{0x4001, 5, 6, false}, {0x4001, 6, 6, true}, {0x0001, 6, 6, false}, {0xC000, 0, 0, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "flag " << k.flag << " pose " << k.pose << "/" << k.displayed);
    m = Machine{};
    ridden(1);
    m.set_field(wram::Sprite_Var1271, kBuddy, k.flag);
    m.set_field(wram::Sprite_Pose, kBuddy, k.pose);
    m.set_field(wram::Sprite_DisplayedPose, kBuddy, k.displayed);
    m.set_field(wram::Sprite_Var0E55, kBuddy, 0x3403);
    // Its callers enter it "with X = Sprite_CurrentSlot" ("the routine does
    // not load it").
    qel_test::run_from(h, m, kPendingAttr, [](CpuState& c) {
      c.x = kBuddy;
      g_ram[wram::Sprite_CurrentSlot] = 0x7E;  // not read
    });
    EXPECT_EQ(m.field(wram::Sprite_OamAttr, kBuddy), k.applied ? 0x3403 : 0x3A03);
    EXPECT_EQ(m.field(wram::Sprite_Var1271, kBuddy), k.applied ? (k.flag & 0xBFFF) : k.flag);
    EXPECT_EQ(m.field(wram::Sprite_Var0E55, kBuddy), 0x3403);
    // From the pattern: the flag word and the attribute word alone.
    m = Machine{};
    m.fill_with_pattern();
    m.set_field(wram::Sprite_Var1271, kBuddy, k.flag);
    m.set_field(wram::Sprite_Pose, kBuddy, k.pose);
    m.set_field(wram::Sprite_DisplayedPose, kBuddy, k.displayed);
    m.set_field(wram::Sprite_Var0E55, kBuddy, 0x3403);
    const MachineOutcome p = qel_test::run_from(h, m, kPendingAttr, [](CpuState& c) { c.x = kBuddy; });
    qel_test::expect_declared_changes(h, p,
                                      {.results = {qel_test::field_cells(wram::Sprite_Var1271, kBuddy),
                                                   qel_test::field_cells(wram::Sprite_OamAttr, kBuddy)}});
    EXPECT_EQ(m.field(wram::Sprite_OamAttr, kBuddy) == 0x3403, k.applied);
  }
}

// The range check on its own: the carry says the buddy was freed. The
// difference's sign is its bit 15 and the magnitude is compared unsigned:
// positions either side of $0000 are near, a magnitude of $8000 is far.
TEST_F(HornoHelpersTest, RangeCheckFreesTheBuddyAndSetsTheCarryAtTwoHundredPixels) {
  struct Case {
    uint16_t player, bx;
    bool far;
  };
  const Case cases[] = {
      {0x0300, 0x0100, true},  {0x0300, 0x0101, false}, {0x0300, 0x04FF, false}, {0x0300, 0x0500, true},
      {0x0000, 0xFF00, false}, {0x0000, 0xFE00, true},  {0xFF00, 0x00FF, false}, {0x8000, 0x0000, true},
      {0x0100, 0x8200, true},
  };
  for (const Case& c : cases) {
    const uint16_t bx = c.bx;
    SCOPED_TRACE(::testing::Message() << std::hex << "player x " << c.player << " buddy x " << bx);
    m = Machine{};
    buddy(0);
    m.set_field(wram::Sprite_XPos, kLead, c.player);
    m.set_field(wram::Sprite_XPos, kBuddy, bx);
    const MachineOutcome o = call(kRange);
    const bool far = c.far;
    EXPECT_EQ(o.flag_c, far ? 1 : 0);
    EXPECT_EQ(m.field(wram::Sprite_Type, kBuddy), far ? 0 : 9);
    EXPECT_EQ(m.log().size(), far ? 1u : 0u);
    // From the pattern (player 1 active): nothing, or the despawn's freed type.
    m = Machine{};
    m.fill_with_pattern();
    m.set(wram::Game_CurrentPlayer, 1);
    m.set_field(wram::Sprite_XPos, kLead, c.player);
    m.set_field(wram::Sprite_XPos, kBuddy, bx);
    qel_test::DeclaredChanges declared;
    if (far) declared.results.push_back(qel_test::field_cells(wram::Sprite_Type, kBuddy));  // Sprite_Despawn's
    const MachineOutcome p = call(kRange);
    qel_test::expect_declared_changes(h, p, declared);
    EXPECT_EQ(p.flag_c, far ? 1 : 0);
  }
}

// The riderless tail and its two later entries end the type main: they
// return with RTL to the actor loop.
TEST_F(HornoHelpersTest, RiderlessTailAndItsLaterEntriesEndTheTypeMain) {
  struct Case {
    uint32_t entry;
    std::vector<uint16_t> tags;
  };
  const Case cases[] = {
      {kTail, {kTagGravity, kTagSpeedStep, kTagCycle, kTagTerrainB, kTagAnim}},
      {kAnimTail, {kTagAnim}},
      {kReturn, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << k.entry);
    m = Machine{};
    buddy(0);
    run_entry(h, m, k.entry, kBuddy);
    std::vector<uint16_t> tags;
    for (const Call& c : m.log()) tags.push_back(c.tag);
    EXPECT_EQ(tags, k.tags);
  }
}

// Frame deadlines through every helper end as the uncut run; the bodies
// yield at the helpers' entries.
TEST_F(HornoHelpersTest, HelpersCutAtTheFrameDeadlineEndAsTheWholeRun) {
  struct Case {
    uint32_t entry;
    uint8_t kind;
    uint16_t event;
    bool riding;
    std::vector<uint32_t> yields;
  };
  const Case cases[] = {
      {kRiderStep, kCallKindJsr, 0, true, {kRiderStep}},
      {kRiderlessEvents, kCallKindJsr, 8, false, {kRiderlessEvents}},
      {kRiddenEvents, kCallKindJsr, 8, true, {kRiddenEvents}},
      {kRiddenEvents, kCallKindJsr, 16, true, {kRiddenEvents}},
      {kRange, kCallKindJsr, 0, false, {kRange}},
      {kTail, kCallKindJsl, 0, false, {kTail, kAnimTail}},
      {kAnimTail, kCallKindJsl, 0, false, {kAnimTail, kReturn}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << k.entry << " event " << k.event);
    m = Machine{};
    if (k.riding) {
      ridden(1);
    } else {
      buddy(0);
    }
    m.set_field(wram::Sprite_XPos, kLead, k.entry == kRange ? 0x0100 : 0x0300);
    m.set_field(wram::Sprite_HitEvent, kBuddy, k.event);
    const std::vector<uint32_t> yields = cut_entry(h, m, k.entry, kBuddy, k.kind);
    for (const uint32_t y : k.yields) EXPECT_TRUE(has(yields, y)) << std::hex << y;
  }
}

// The buddy's frames with the real callees of its helpers over the stubs:
// the animation start by type ($BE:8086) and the engine's advance, the
// gravity step, the speed step by the actor's own rate, the contact-word
// ageing and Sprite_Despawn with its palette and graphics-block release.
// The terrain collision stays the fixture's stand-in here (the fall test
// below runs it on a column map). The
// start reads the script through data bank $BE and leaves it there; the
// state then goes on into the advance in the same frame, so a script whose
// first frame lasts one unit shows its second pose at once.
TEST_F(HornoHelpersTest, FramesThroughTheRealAnimationPhysicsAndDespawn) {
  qel_test::place_real_animation_starts(h);
  qel_test::place_real_physics_steps(h);
  qel_test::place_real_release(h);
  constexpr uint16_t kScript = 0xF800, kFirst = 0x0311, kSecond = 0x0322;
  for (const uint16_t n : {0x00F3, 0x00F6, 0x00FA}) {
    const uint16_t at = static_cast<uint16_t>(kScript + 0x10 * (n - 0xF3));
    qel_test::put_animation_script(h, n, at, {{1, kFirst}, {5, kSecond}});
  }
  struct Event {
    const char* what;
    uint16_t type, event, state, animation;
    bool stopped;
  };
  const Event events[] = {
      {"type 9 rider gets off", 0x0009, 0x0008, 0, 0x00F3, true},
      {"type $0C rider gets off", 0x000C, 0x0008, 3, 0x00F6, true},
      {"type $0C rider knocked off", 0x000C, 0x0010, 6, 0x00FA, false},
  };
  for (const Event& k : events) {
    SCOPED_TRACE(k.what);
    m = Machine{};
    ridden(1, k.type);
    m.set_field(wram::Sprite_HitEvent, kBuddy, k.event);
    m.set_field(wram::Sprite_AnimTimer, kBuddy, 0x1234);
    m.set_field(wram::Sprite_AnimSpeed, kBuddy, 0x0080);
    run_frame(h, m, kBuddy);
    const uint16_t script = static_cast<uint16_t>(kScript + 0x10 * (k.animation - 0xF3));
    EXPECT_EQ(m.field(wram::Sprite_State, kBuddy), k.state);
    EXPECT_EQ(m.field(wram::Sprite_Animation, kBuddy), k.animation);
    EXPECT_EQ(m.field(wram::Sprite_AnimSpeed, kBuddy), 0x0100);
    EXPECT_EQ(m.field(wram::Sprite_AnimTimer, kBuddy), 0x0500) << "1 unit shown, minus one advance, then 5 units";
    EXPECT_EQ(m.field(wram::Sprite_AnimScript, kBuddy), script + 6);
    EXPECT_EQ(m.field(wram::Sprite_Pose, kBuddy), kSecond);
    EXPECT_EQ(m.field(wram::Sprite_Var11A1, kBuddy), 0x0008);
    EXPECT_EQ(m.field(wram::Sprite_YSpeed, kBuddy), k.stopped ? 0 : 0xFF00);
    EXPECT_EQ(m.field(wram::Sprite_XSpeed, kBuddy), k.stopped ? 0 : 0x0180);
    EXPECT_EQ(m.field(wram::Sprite_HitEvent, kBuddy), 0);
    EXPECT_EQ(m.log(), std::vector<Call>{});
  }
  {
    SCOPED_TRACE("standing near the player: gravity, the ramp, the ageing, the terrain stub, the advance");
    m = Machine{};
    buddy(0);
    m.set_field(wram::Sprite_XPos, kLead, 0x0250);
    m.set_field(wram::Sprite_XSpeed, kBuddy, 0x0100);
    m.set_field(wram::Sprite_XRampRate, kBuddy, 0);  // d >> 3
    m.set_field(wram::Sprite_ExtraXSpeed, kBuddy, 0x0040);
    m.set_field(wram::Sprite_YSpeed, kBuddy, 0xF830);
    m.set_field(wram::Sprite_ContactFlags, kBuddy, 0x00B5);
    m.set_field(wram::Sprite_AnimScript, kBuddy, kScript);
    m.set_field(wram::Sprite_AnimTimer, kBuddy, 0x0080);
    run_frame(h, m, kBuddy);
    EXPECT_EQ(m.log(), (std::vector<Call>{{kTagTerrainB, 0xB50B, kBuddy}}));
    EXPECT_EQ(m.field(wram::Sprite_YSpeed, kBuddy), 0xF800) << "-$07D0 - $70 held at -$0800";
    EXPECT_EQ(m.field(wram::Sprite_XSpeed, kBuddy), 0x0118) << "toward $0180 + $0040 by an eighth";
    EXPECT_EQ(m.field(wram::Sprite_ContactFlags, kBuddy), 0xB50B);
    EXPECT_EQ(m(0x0076), 0xB500);
    EXPECT_EQ(m.field(wram::Sprite_XPos, kBuddy), 0x0341);
    EXPECT_EQ(m.field(wram::Sprite_YPos, kBuddy), 0x0078);
    EXPECT_EQ(m.field(wram::Sprite_AnimTimer, kBuddy), 0x0080) << "-$0080, then the first frame's unit";
    EXPECT_EQ(m.field(wram::Sprite_Pose, kBuddy), kFirst);
    EXPECT_EQ(m.field(wram::Sprite_AnimScript, kBuddy), kScript + 3);
  }
  {
    SCOPED_TRACE("$0200 from the player: freed by the real despawn, nothing else runs");
    constexpr uint16_t kPaletteId = wram::Sprite_PaletteIds + 10, kPaletteCount = wram::Sprite_PaletteCounts + 10;
    m = Machine{};
    buddy(0);
    m.set_field(wram::Sprite_XPos, kLead, 0x0140);
    m.set_field(wram::Sprite_OamAttr, kBuddy, 0x3A44);  // palette 5, tile $044: block 2
    m.set_field(wram::Sprite_Source, kBuddy, wram::kSpriteSourceNone);
    m.set(kPaletteId, 0x9400);
    m.set(kPaletteCount, 2);
    for (uint16_t b = 0; b < 16; ++b) m.set(static_cast<uint16_t>(wram::Sprite_GfxSlots + 2 * b), 0x0100 + b);
    run_frame(h, m, kBuddy);
    EXPECT_EQ(m.field(wram::Sprite_Type, kBuddy), 0);
    EXPECT_EQ(m.field(wram::Sprite_Source, kBuddy), 0);
    EXPECT_EQ(m(kPaletteCount), 1);
    EXPECT_EQ(m(kPaletteId), 0x9400);
    for (uint16_t b = 0; b < 16; ++b) {
      EXPECT_EQ(m(static_cast<uint16_t>(wram::Sprite_GfxSlots + 2 * b)), b == 2 ? 0 : 0x0100 + b) << "block " << b;
    }
    EXPECT_EQ(m.field(wram::Sprite_YSpeed, kBuddy), 0xFF00) << "no gravity after the despawn";
    EXPECT_EQ(m.log(), std::vector<Call>{});
  }
}

const qel_test::RoutineRow kTerrainBRows[] = {
#include "game/physics/physics_terrain_collision_b.routine_rows.inc"
};

// The riderless tail with every callee real: gravity, the speed step, the
// contact ageing, terrain collision B with its axis moves and the surface
// probe on a column map (a flat floor at row $6F), and the advance. Frame
// by frame against the stated steps: gravity -$70 held at -$0800; 16.16
// moves on both axes; a fall that ends above the floor stays in the air
// unless within 4 pixels of it, a fall that reaches it lands (Y on the
// floor, Y speed $FD00, fraction cleared, contact bit 0), and the landed
// buddy lands again every frame; the contact word aged before the
// collision.
TEST_F(HornoHelpersTest, StandingBuddyFallsAndLandsThroughTheRealTerrainCollision) {
  qel_test::place_real_animation_starts(h);
  qel_test::place_real_physics_steps(h);
  qel_test::place_listings(h, {&qel_listing::physics_terrain_collision_b}, kTerrainBRows);
  qel_test::place_real_terrain_probe(h);
  constexpr uint16_t kFloor = 0x006F;
  buddy(0);
  qel_test::put_column_map(m);
  qel_test::put_velocity_addends(m);
  qel_test::put_terrain_cell(m, 0x0340, 0x0060, qel_test::kShape15);
  m.set_field(wram::Sprite_YPos, kBuddy, 0x0078);
  m.set_field(wram::Sprite_AnimTimer, kBuddy, 0x4000);
  m.set_field(wram::Sprite_ContactFlags, kBuddy, 0);
  uint16_t x = 0x0340, xf = 0, y = 0x0078, yf = 0, ys = 0xFF00, contact = 0;
  bool landed_once = false;
  for (int frame = 0; frame < 6; ++frame) {
    SCOPED_TRACE(::testing::Message() << "frame " << frame);
    const uint16_t fall = static_cast<uint16_t>(ys + 0xFF90);
    ys = (fall & 0x8000) && fall < 0xF800 ? 0xF800 : fall;
    contact = static_cast<uint16_t>((contact & 0x00FF) << 8 | (contact & 0x00F0) >> 4);
    qel_test::add_velocity(x, xf, 0x0180);
    qel_test::add_velocity(y, yf, ys);
    const int16_t above = static_cast<int16_t>(kFloor - y);
    if (above >= -4) {
      y = kFloor;
      yf = 0;
      ys = 0xFD00;
      contact |= 0x0001;
      landed_once = true;
    }
    run_frame(h, m, kBuddy);
    EXPECT_EQ(m.field(wram::Sprite_XPos, kBuddy), x);
    EXPECT_EQ(m.field(wram::Sprite_XSub, kBuddy), xf);
    EXPECT_EQ(m.field(wram::Sprite_YPos, kBuddy), y);
    EXPECT_EQ(m.field(wram::Sprite_YSub, kBuddy), yf);
    EXPECT_EQ(m.field(wram::Sprite_YSpeed, kBuddy), ys);
    EXPECT_EQ(m.field(wram::Sprite_XSpeed, kBuddy), 0x0180);
    EXPECT_EQ(m.field(wram::Sprite_ContactFlags, kBuddy), contact);
    EXPECT_EQ(m.field(wram::Sprite_AnimTimer, kBuddy), static_cast<uint16_t>(0x4000 - 0x0100 * (frame + 1)));
    EXPECT_EQ(m.log(), std::vector<Call>{});
  }
  EXPECT_TRUE(landed_once);
}

}  // namespace
