// The animal buddy's mount test and its two mountable states: a touching
// player character that is free to ride mounts (every stated field of both
// actors and the per-character words, the palette swap, the riding
// animation, nothing else in that frame); the three refusals and what they
// leave in DP $84; no contact leaves everything to the movement; the
// bobbing speed table index by the frame counter; the running state's turn
// at walls; the off-screen countdown of 301 frames; frame deadlines at the
// entries.
#include <gtest/gtest.h>

#include "game/actors/actors_keep_alive.bodies.h"
#include "game/actors/actors_keep_alive.image.h"
#include "game/buddies_barrels_cannons/tests/horno_fixture.h"
#include "testsupport/declared_changes.h"
#include "game/physics/physics_terrain_collision_a.bodies.h"
#include "game/physics/physics_terrain_collision_a.image.h"
#include "game/tests/real_animation_starts.h"
#include "game/tests/real_callees.h"
#include "game/tests/real_physics.h"
#include "game/tests/real_release.h"
#include "game/tests/real_terrain.h"

namespace {

using namespace horno;

class HornoMountTest : public BuddyTest {
 protected:
  // A riderless buddy in a mountable state with the lead character touching it.
  void touching(uint16_t state) {
    buddy(state);
    m.set_field(wram::Sprite_XPos, kLead, 0x0348);  // the box's right edge
    m.set_field(wram::Sprite_YPos, kLead, 0x0090);
    m.set(wram::Player_CharIndex, 0x1234);
  }
  // The real box routine and player test on pose boxes, the riding
  // animation with the engine and the contact ageing over the stubs: the
  // buddy's box 16 pixels either side of it and 16 above and below, a
  // character's 4 either side and 8 above its feet.
  static constexpr uint16_t kBuddyPose = 0x0040, kCharacterPose = 0x0008;
  void place_real_mount_callees() {
    qel_test::place_real_box_routines(h);
    qel_test::place_real_animation_starts(h);
    qel_test::place_real_physics_steps(h);
    qel_test::place_pose_boxes(h, {kBuddyPose, kCharacterPose},
                               {0xFFF0, 0xFFF0, 32, 32, 0xFFFC, 0xFFF8, 8, 8, 0, 0, 0, 0});
  }
  void pose_actors() {
    m.set_field(wram::Sprite_Pose, kBuddy, kBuddyPose);
    for (const uint16_t p : {kLead, kSecond}) m.set_field(wram::Sprite_Pose, p, kCharacterPose);
  }
};

// Done when: a player character that touches a riderless buddy mounts it,
// and the bobbing and running riderless states run natively.
TEST_F(HornoMountTest, PlayerThatTouchesARiderlessBuddyMountsItAndBobbingAndRunningStatesRunNatively) {
  for (const uint16_t state : {3, 6}) {
    for (const uint16_t current : {1, 2}) {
      SCOPED_TRACE(::testing::Message() << "state " << state << " player " << current);
      m = Machine{};
      touching(state);
      m.set(wram::Game_CurrentPlayer, current);
      const uint16_t p = current == 2 ? kSecond : kLead;
      const uint16_t ci = static_cast<uint16_t>(p - 2);
      m.set_field(wram::Sprite_XPos, p, 0x0338);  // the box's left edge
      m.set_field(wram::Sprite_YPos, p, 0x0090);
      m.set_field(wram::Sprite_Var11A1, p, 0x0003);
      const uint16_t player_attr = m.field(wram::Sprite_OamAttr, p);
      Model md = model();
      frame(md);
      if (HasFatalFailure()) return;
      // The buddy: ridden state 4, bound to its rider, offsets 0, draw
      // depth $E4, its palette change waiting; it neither moved nor animated.
      EXPECT_EQ(m.field(wram::Sprite_State, kBuddy), 4);
      EXPECT_EQ(m.field(wram::Sprite_Var1375, kBuddy), p);
      EXPECT_EQ(m.field(wram::Sprite_Var13E9, kBuddy), 0);
      EXPECT_EQ(m.field(wram::Sprite_Var145D, kBuddy), 0);
      EXPECT_EQ(m.field(wram::Sprite_CurrentOamZ, kBuddy), 0x00E4);
      EXPECT_EQ(m.field(wram::Sprite_OamAttr, kBuddy), 0x3A03);
      const uint16_t buddy_pending = static_cast<uint16_t>(0x3003 | (player_attr & 0x0E00));
      EXPECT_EQ(m.field(wram::Sprite_Var0E55, kBuddy), buddy_pending);
      EXPECT_EQ(m.field(wram::Sprite_Var1271, kBuddy), 0x4000);
      EXPECT_EQ(m.field(wram::Sprite_XPos, kBuddy), 0x0340);
      EXPECT_EQ(m.field(wram::Sprite_YPos, kBuddy), 0x0080);
      EXPECT_EQ(m.field(wram::Sprite_YSpeed, kBuddy), 0xFF00);
      // The character: event $8008, state $30, class $C3, depth $DC, on the
      // buddy's position, the buddy's palette at once, riding animation $32.
      EXPECT_EQ(m.field(wram::Sprite_HitEvent, p), 0x8008);
      EXPECT_EQ(m.field(wram::Sprite_State, p), 0x0030);
      EXPECT_EQ(m.field(wram::Sprite_Var11A1, p), 0x00C3);
      EXPECT_EQ(m.field(wram::Sprite_CurrentOamZ, p), 0x00DC);
      EXPECT_EQ(m.field(wram::Sprite_XPos, p), 0x0340);
      EXPECT_EQ(m.field(wram::Sprite_YPos, p), 0x0080);
      EXPECT_EQ(m.field(wram::Sprite_OamAttr, p), static_cast<uint16_t>((player_attr & 0xF1FF) | 0x0A00));
      EXPECT_EQ(m(wram::Buddy_Slot1 + ci), kBuddy);
      EXPECT_EQ(m(wram::Buddy_Slot1 + (ci ^ 2)), 0);
      EXPECT_EQ(m(wram::LevelExit_Word0516), 0x0009);
      EXPECT_EQ(m(wram::Player_CharIndex), ci);
      EXPECT_EQ(m(wram::Player_RequestedAnimation + ci), 0x0032);
      EXPECT_EQ(m.field(wram::Sprite_Animation, p), ci ? 0x009A : 0x0032);
      EXPECT_EQ(m(wram::Sprite_CurrentSlot), kBuddy);
      const std::vector<Call> log = normalised(m.log());
      const std::vector<Call> want = {{kTagHitbox, 0, kBuddy}, {kTagOverlap, 1, kBuddy}, {kTagRideAnim, 0x0032, p}};
      EXPECT_EQ(log, want);
      // The next frame the ridden state applies the palette once the pose
      // has been displayed.
      frame(md, 1);
      if (HasFatalFailure()) return;
      EXPECT_EQ(m.field(wram::Sprite_OamAttr, kBuddy), buddy_pending);
      EXPECT_EQ(m.field(wram::Sprite_Var1271, kBuddy), 0);
    }
  }
  // From the pattern: the mount changes the stated words of the buddy and
  // of the character, and nothing else.
  m = Machine{};
  m.fill_with_pattern();
  m.set(kWall, 0);
  m.set(kOutside, 0);
  touching(3);
  m.set(wram::Game_CurrentPlayer, 1);
  m.set_field(wram::Sprite_HitEvent, kLead, 0);
  m.set_field(wram::Sprite_XPos, kLead, 0x0338);
  m.set_field(wram::Sprite_Var11A1, kLead, 0x0003);
  m.set(wram::Buddy_Slot1, 0);
  m.set(wram::Buddy_Slot1 + 2, 0);
  m.set(wram::Player_RequestedAnimation, 0);
  const MachineOutcome p = run_frame(h, m, kBuddy);
  EXPECT_EQ(m.field(wram::Sprite_State, kBuddy), 4);
  qel_test::DeclaredChanges declared;
  for (const uint16_t f : {wram::Sprite_State, wram::Sprite_Var1375, wram::Sprite_Var13E9, wram::Sprite_Var145D,
                           wram::Sprite_CurrentOamZ, wram::Sprite_Var0E55, wram::Sprite_Var1271, wram::Sprite_YSpeed}) {
    declared.results.push_back(qel_test::field_cells(f, kBuddy));
  }
  // The riding animation's start: the animation and its speed.
  for (const uint16_t f : {wram::Sprite_HitEvent, wram::Sprite_State, wram::Sprite_Var11A1, wram::Sprite_CurrentOamZ,
                           wram::Sprite_XPos, wram::Sprite_YPos, wram::Sprite_OamAttr, wram::Sprite_Animation,
                           wram::Sprite_AnimSpeed}) {
    declared.results.push_back(qel_test::field_cells(f, kLead));
  }
  for (const uint16_t w : {wram::Buddy_Slot1, wram::LevelExit_Word0516, wram::Player_CharIndex,
                           wram::Player_RequestedAnimation}) {
    declared.results.push_back(qel_test::wram_cells(w));
  }
  // The box ("Hitbox_Current", its owner) and "dp $88 is the slot that the
  // overlap test found"; "dp $76 is scratch".
  declared.results.push_back(qel_test::dp_cells(0xA6, 8));
  declared.results.push_back(qel_test::dp_cells(0xB6));
  declared.results.push_back(qel_test::dp_cells(0x88));
  declared.scratch = {qel_test::dp_cells(0x76)};
  qel_test::expect_declared_changes(h, p, declared);
}

// Refusals: bit 15 of the character's event (DP $84 untouched), a buddy
// already ridden or requested animation $0065 (DP $84 = the index); none
// writes a field, and the state moves on in the same frame.
TEST_F(HornoMountTest, RefusedOrMissingContactWritesNothingAndTheStateMovesOn) {
  struct Case {
    const char* what;
    uint16_t event, ridden_word, requested;
    int16_t lead_x;  // -1: away from the box
    uint16_t ci_after;
  };
  const Case cases[] = {
      {"blocked by bit 15", 0x8000, 0, 0, 0x0340, 0x1234},
      {"blocked by $8008", 0x8008, 0, 0, 0x0340, 0x1234},
      {"already riding", 0, 0x000C, 0, 0x0340, 0x0000},
      {"requested animation $65", 0, 0, 0x0065, 0x0340, 0x0000},
      {"requested animation $64 mounts", 0, 0, 0x0064, 0x0340, 0x0000},
      {"no contact: left of the box", 0, 0, 0, 0x0337, 0x1234},
      {"no contact: right of the box", 0, 0, 0, 0x0349, 0x1234},
  };
  for (const uint16_t state : {3, 6}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(::testing::Message() << "state " << state << ": " << k.what);
      m = Machine{};
      touching(state);
      m.set_field(wram::Sprite_XPos, kLead, static_cast<uint16_t>(k.lead_x));
      m.set_field(wram::Sprite_HitEvent, kLead, k.event);
      m.set(wram::Buddy_Slot1, k.ridden_word);
      m.set(wram::Player_RequestedAnimation, k.requested);
      Model md = model();
      frame(md);
      if (HasFatalFailure()) return;
      EXPECT_EQ(m(wram::Player_CharIndex), k.ci_after);
      const bool mounts = k.requested == 0x0064;
      EXPECT_EQ(m.field(wram::Sprite_State, kBuddy), mounts ? 4 : state);
      EXPECT_EQ(m.field(wram::Sprite_HitEvent, kLead), mounts ? 0x8008 : k.event);
      EXPECT_EQ(m(wram::Buddy_Slot1), mounts ? kBuddy : k.ridden_word);
      EXPECT_EQ(m.field(wram::Sprite_OamAttr, kLead), mounts ? 0x3A00 : 0x3400);
      EXPECT_EQ(m.field(wram::Sprite_Var1271, kBuddy), mounts ? 0x4000 : 0);
      // Without mounting the movement and the animation step ran.
      EXPECT_EQ(m.log().back().tag, mounts ? kTagRideAnim : kTagAnim);
    }
  }
}

// The bobbing speed: index 1 on odd frame counters, (counter >> 1) AND 15
// on even ones; the byte is the speed's high byte. The data bank is $BF
// afterwards.
TEST_F(HornoMountTest, BobbingSpeedComesFromTheTableByTheFrameCounter) {
  struct Case {
    uint16_t counter, index;
  };
  const Case cases[] = {{0, 0},  {1, 1},  {2, 1},     {3, 1},     {30, 15},
                        {31, 1}, {32, 0}, {0x001A, 13}, {0xFFFE, 15}, {0x8001, 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << "counter " << k.counter);
    m = Machine{};
    buddy(3);
    m.set(wram::FrameCounter, k.counter);
    Model md = model();
    frame(md);
    if (HasFatalFailure()) return;
    const uint16_t speed = static_cast<uint16_t>(kBobBytes[k.index] << 8);
    EXPECT_EQ(m.field(wram::Sprite_YSpeed, kBuddy), speed);
    EXPECT_EQ(m.field(wram::Sprite_YPos, kBuddy), static_cast<uint16_t>(0x0080 + whole_pixels(speed)));
    prepare(h, m, kBuddy);
    EXPECT_EQ(h.run(kStates[3], {.call_kind = kCallKindJsl}).db, 0xBF);
  }
}

// The running state: a wall bit left by the last collision turns it before
// this frame's collision, with both X speeds $0200 in the new facing.
TEST_F(HornoMountTest, RunningBuddyTurnsAtAWallWithBothSpeedsTwoHundredInTheNewFacing) {
  struct Case {
    uint16_t attr, flags, speed;
    uint16_t attr_after, speed_after;
  };
  const Case cases[] = {
      {0x3A03, 0x0002, 0x0180, 0x7A03, 0xFE00},
      {0x7A03, 0x0202, 0xFE80, 0x3A03, 0x0200},
      {0x3A03, 0x0200, 0x0180, 0x3A03, 0x0180},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "attr " << k.attr << " flags " << k.flags);
    m = Machine{};
    buddy(6);
    m.set_field(wram::Sprite_OamAttr, kBuddy, k.attr);
    m.set_field(wram::Sprite_ContactFlags, kBuddy, k.flags);
    m.set_field(wram::Sprite_XSpeed, kBuddy, k.speed);
    m.set_field(wram::Sprite_YSpeed, kBuddy, 0x0000);
    Model md = model();
    frame(md);
    if (HasFatalFailure()) return;
    EXPECT_EQ(m.field(wram::Sprite_OamAttr, kBuddy), k.attr_after);
    EXPECT_EQ(m.field(wram::Sprite_XSpeed, kBuddy), k.speed_after);
    EXPECT_EQ(m.field(wram::Sprite_TargetXSpeed, kBuddy), k.flags & 2 ? k.speed_after : 0x0180);
    EXPECT_EQ(m.field(wram::Sprite_XPos, kBuddy), static_cast<uint16_t>(0x0340 + whole_pixels(k.speed_after)));
    EXPECT_EQ(m.field(wram::Sprite_YSpeed, kBuddy), 0) << "no gravity in the running state";
  }
}

// Outside the camera window the running buddy is freed in the 301st frame
// in a row; a single frame inside starts the count again from $012C; a
// count already negative frees it at once.
TEST_F(HornoMountTest, RunningBuddyOutsideTheWindowIsFreedInThe301stFrame) {
  {
    SCOPED_TRACE("one frame back inside");
    buddy(6);
    m.set_field(wram::Sprite_XSpeed, kBuddy, 0);
    Model md = model();
    int n = 0;
    const auto run = [&](bool outside, int frames) {
      for (int i = 0; i < frames && !HasFatalFailure(); ++i) {
        for (Machine* w : {&m, &md.w}) w->set(kOutsideCell, outside ? 1 : 0);
        frame(md, n++);
      }
    };
    run(false, 1);
    run(true, 200);
    EXPECT_EQ(m.field(wram::Sprite_Var14C5, kBuddy), 0x012C - 200);
    run(false, 1);
    EXPECT_EQ(m.field(wram::Sprite_Var14C5, kBuddy), 0x012C);
    run(true, 300);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(m.field(wram::Sprite_Type, kBuddy), 9);
    EXPECT_EQ(m.field(wram::Sprite_Var14C5, kBuddy), 0x0000);
    run(true, 1);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(m.field(wram::Sprite_Type, kBuddy), 0);
    EXPECT_EQ(m.field(wram::Sprite_Var14C5, kBuddy), 0xFFFF);
    const std::vector<Call> log = normalised(m.log());
    const std::vector<Call> want = {
        {kTagHitbox, 0, kBuddy}, {kTagOverlap, 1, kBuddy}, {kTagWindow, 0, kBuddy}, {kTagDespawn, 0, kBuddy}};
    EXPECT_EQ(log, want);
  }
  {
    SCOPED_TRACE("already negative");
    m = Machine{};
    buddy(6);
    m.set_field(wram::Sprite_Var14C5, kBuddy, 0xFFF0);
    m.set(kOutsideCell, 1);
    Model md = model();
    frame(md);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(m.field(wram::Sprite_Type, kBuddy), 0);
  }
}

// The countdown and the mount test on their own: their carry.
TEST_F(HornoMountTest, CountdownAndMountTestAnswerInTheCarry) {
  struct Case {
    uint32_t entry;
    uint16_t outside, count, lead_x;
    bool carry;
  };
  const Case cases[] = {
      {kCountdown, 0, 0x0000, 0x0200, false}, {kCountdown, 1, 0x0001, 0x0200, false},
      {kCountdown, 1, 0x0000, 0x0200, true},  {kMountTest, 0, 0, 0x0340, true},
      {kMountTest, 0, 0, 0x0200, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << k.entry << " count " << k.count << " lead " << k.lead_x);
    m = Machine{};
    buddy(6);
    m.set(kOutsideCell, k.outside);
    m.set_field(wram::Sprite_Var14C5, kBuddy, k.count);
    m.set_field(wram::Sprite_XPos, kLead, k.lead_x);
    const MachineOutcome o = run_entry(h, m, k.entry, kBuddy, kCallKindJsr);
    EXPECT_EQ(o.flag_c, k.carry ? 1 : 0);
    EXPECT_EQ(m.field(wram::Sprite_Type, kBuddy), 9) << "neither frees the buddy itself";
    if (k.entry == kCountdown) {
      EXPECT_EQ(o.x, kBuddy);
      EXPECT_EQ(m.field(wram::Sprite_Var14C5, kBuddy), k.outside ? static_cast<uint16_t>(k.count - 1) : 0x012C);
    }
  }
}

// Frame deadlines through both states and the tests end as the uncut run;
// the bodies yield at the entries.
TEST_F(HornoMountTest, MountableStatesCutAtTheFrameDeadlineEndAsTheWholeFrame) {
  struct Case {
    const char* what;
    uint32_t entry;
    uint8_t kind;
    uint16_t state, lead_x, outside;
    std::vector<uint32_t> yields;
  };
  const Case cases[] = {
      {"bobbing", kStates[3], kCallKindJsl, 3, 0x0200, 0, {kStates[3], kMountTest}},
      {"bobbing, mounted", kStates[3], kCallKindJsl, 3, 0x0340, 0, {kStates[3], kMountTest}},
      {"running", kStates[6], kCallKindJsl, 6, 0x0200, 0, {kStates[6], kMountTest, kCountdown}},
      {"running, freed", kStates[6], kCallKindJsl, 6, 0x0200, 1, {kStates[6], kMountTest, kCountdown}},
      {"mount test", kMountTest, kCallKindJsr, 6, 0x0340, 0, {kMountTest}},
      {"countdown", kCountdown, kCallKindJsr, 6, 0x0200, 1, {kCountdown}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    m = Machine{};
    buddy(k.state);
    m.set_field(wram::Sprite_XPos, kLead, k.lead_x);
    m.set(kOutsideCell, k.outside);
    m.set_field(wram::Sprite_Var14C5, kBuddy, k.outside ? 0xFFFF : 0x0010);
    const std::vector<uint32_t> yields = cut_entry(h, m, k.entry, kBuddy, k.kind);
    for (const uint32_t y : k.yields) EXPECT_TRUE(has(yields, y)) << std::hex << y;
  }
}

// The mount test and the bobbing state with the real box routine and player
// test on pose boxes, the real riding animation $BE:8092 with the engine,
// and the real contact-word ageing over the stubs; the terrain collision A
// stays the fixture's stand-in here (the wall test below runs it). The
// buddy's box spans $0330-$0350, rows $70-$90: boxes that share an edge
// touch, one pixel past does not, a character $8000 pixels off is out (the
// sign of the difference decides). The scan runs from the
// player under control down, so with the second character under control a
// touching lead mounts nothing. DP $88 is the slot the scan stopped on (0
// when it ran out), DP $82 the buddy again after the animation started on
// the rider. The advance reads a script through data bank $BE and leaves
// it so: the bobbing state ends on $BF only while the frame goes on.
TEST_F(HornoMountTest, MountAndBobbingThroughTheRealBoxesRidingAnimationAndAgeing) {
  place_real_mount_callees();
  constexpr uint16_t kBuddyScript = 0xF900;
  qel_test::put_animation_script(h, 0x0032, 0xF800, {{4, 0x0432}});
  qel_test::put_animation_script(h, 0x009A, 0xF810, {{4, 0x049A}});
  h.place(qel_test::frame_script_source(0xBE0000u | kBuddyScript, {{3, 0x0777}}));
  struct Case {
    const char* what;
    uint16_t current, lead_x, lead_y, second_x;
    uint16_t rider;  // 0: nobody mounts
    uint16_t found;
  };
  const Case cases[] = {
      {"lead inside", 0, 0x0340, 0x0080, 0x0100, kLead, kLead},
      {"right edges shared", 0, 0x0354, 0x0080, 0x0100, kLead, kLead},
      {"one past the right", 0, 0x0355, 0x0080, 0x0100, 0, 0},
      {"left edges shared", 0, 0x032C, 0x0080, 0x0100, kLead, kLead},
      {"one past the left", 0, 0x032B, 0x0080, 0x0100, 0, 0},
      {"feet on the top", 0, 0x0340, 0x0090, 0x0100, kLead, kLead},
      {"feet one above", 0, 0x0340, 0x0091, 0x0100, 0, 0},
      {"head on the bottom", 0, 0x0340, 0x0068, 0x0100, kLead, kLead},
      {"head one below", 0, 0x0340, 0x0067, 0x0100, 0, 0},
      {"$8000 pixels off", 0, 0xB340, 0x0080, 0x0100, 0, 0},
      {"second under control", 2, 0x0100, 0x0080, 0x0354, kSecond, kSecond},
      {"second under control, only the lead touches", 2, 0x0340, 0x0080, 0x0100, 0, kLead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m = Machine{};
    buddy(3);
    m.set(wram::Game_CurrentPlayer, c.current);
    m.set_field(wram::Sprite_XPos, kLead, c.lead_x);
    m.set_field(wram::Sprite_YPos, kLead, c.lead_y);
    m.set_field(wram::Sprite_XPos, kSecond, c.second_x);
    m.set_field(wram::Sprite_YPos, kSecond, 0x0080);
    m.set_field(wram::Sprite_Var11A1, kSecond, 0x0001);
    pose_actors();
    m.set_field(wram::Sprite_ContactFlags, kBuddy, 0x0062);
    m.set_field(wram::Sprite_AnimScript, kBuddy, kBuddyScript);
    m.set_field(wram::Sprite_AnimTimer, kBuddy, 0x0100);
    m.set(wram::FrameCounter, 0x0007);
    m.set(wram::Hitbox_ScanSlot, 0x7777);
    const MachineOutcome o = run_frame(h, m, kBuddy);
    EXPECT_EQ(m(wram::Hitbox_ScanSlot), c.found);
    EXPECT_EQ(m(wram::Sprite_CurrentSlot), kBuddy);
    if (c.rider != 0) {
      const uint16_t ci = static_cast<uint16_t>(c.rider - 2);
      const uint16_t animation = ci == 0 ? 0x0032 : 0x009A;
      EXPECT_EQ(m.field(wram::Sprite_State, kBuddy), 4);
      EXPECT_EQ(m.field(wram::Sprite_Var1375, kBuddy), c.rider);
      EXPECT_EQ(m.field(wram::Sprite_HitEvent, c.rider), 0x8008);
      EXPECT_EQ(m.field(wram::Sprite_State, c.rider), 0x0030);
      EXPECT_EQ(m(wram::Player_RequestedAnimation + ci), 0x0032);
      EXPECT_EQ(m.field(wram::Sprite_Animation, c.rider), animation);
      EXPECT_EQ(m.field(wram::Sprite_Pose, c.rider), 0x0400 | animation) << "the engine started the rider's script";
      EXPECT_EQ(m.field(wram::Sprite_AnimTimer, c.rider), 0x0400);
      EXPECT_EQ(m.field(wram::Sprite_AnimTimer, kBuddy), 0x0100) << "no advance of the buddy in the mounting frame";
      EXPECT_EQ(m.field(wram::Sprite_ContactFlags, kBuddy), 0x0062);
      EXPECT_EQ(m(wram::Player_CharIndex), ci);
      EXPECT_EQ(m.log(), std::vector<Call>{});
      EXPECT_EQ(o.db, 0xBE) << "the start read the rider's script";
    } else {
      EXPECT_EQ(m.field(wram::Sprite_State, kBuddy), 3);
      EXPECT_EQ(m.field(wram::Sprite_HitEvent, kLead), 0);
      EXPECT_EQ(m.field(wram::Sprite_YSpeed, kBuddy), kBobBytes[1] << 8);
      EXPECT_EQ(m.field(wram::Sprite_ContactFlags, kBuddy), 0x6206);
      EXPECT_EQ(m(0x0076), 0x6200);
      EXPECT_EQ(m.log(), (std::vector<Call>{{kTagTerrainA, 0x6206, kBuddy}}));
      EXPECT_EQ(m.field(wram::Sprite_AnimTimer, kBuddy), 0x0300) << "the first frame read at 0";
      EXPECT_EQ(m.field(wram::Sprite_Pose, kBuddy), 0x0777);
      EXPECT_EQ(o.db, 0xBE) << "the advance read the script";
    }
  }
  SCOPED_TRACE("a frame that goes on leaves data bank $BF");
  m = Machine{};
  buddy(3);
  m.set_field(wram::Sprite_AnimTimer, kBuddy, 0x0180);
  EXPECT_EQ(run_frame(h, m, kBuddy).db, 0xBF);
  EXPECT_EQ(m.field(wram::Sprite_AnimTimer, kBuddy), 0x0080);
}

const qel_test::RoutineRow kKeepAliveRows[] = {
#include "game/actors/actors_keep_alive.routine_rows.inc"
};

// The running state's off-screen count through the real camera window
// $BD:F7D0 (Camera_X - 32 < X <= Camera_X + 288, the buddy on the
// reference row) and the real Sprite_Despawn it jumps to, with the mount
// callees as above and nobody touching. Inside, the count is reloaded with
// 300 and the buddy moves on; outside, one less; a count gone below 0
// frees the buddy (type cleared, one palette reference less, its graphics
// block freed) and nothing else runs.
TEST_F(HornoMountTest, RunningBuddyThroughTheRealCameraWindowAndDespawn) {
  place_real_mount_callees();
  qel_test::place_listings(h, {&qel_listing::actors_keep_alive}, kKeepAliveRows);
  qel_test::place_real_release(h);
  constexpr uint16_t kCamera = 0x0400, kPaletteCount = wram::Sprite_PaletteCounts + 10;
  struct Case {
    const char* what;
    uint16_t x, count, count_after;
    bool freed;
  };
  const Case cases[] = {
      {"on the left edge: outside", 0x03E0, 5, 4, false},
      {"one inside the left edge", 0x03E1, 5, 0x012C, false},
      {"on the right edge: inside", 0x0520, 5, 0x012C, false},
      {"one past the right edge", 0x0521, 5, 4, false},
      {"outside with the count at 0", 0x0521, 0, 0xFFFF, true},
      {"inside with the count at 0", 0x0500, 0, 0x012C, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m = Machine{};
    buddy(6);
    pose_actors();
    m.set_field(wram::Sprite_XPos, kBuddy, c.x);
    m.set_field(wram::Sprite_XSpeed, kBuddy, 0);
    m.set_field(wram::Sprite_Var14C5, kBuddy, c.count);
    m.set_field(wram::Sprite_OamAttr, kBuddy, 0x3A44);  // palette 5, graphics block 2
    m.set_field(wram::Sprite_AnimTimer, kBuddy, 0x0800);
    m.set(wram::Camera_X, kCamera);
    m.set(wram::Level_YBase, 0x0060);  // the buddy's row $80 is the reference row
    m.set(wram::Camera_Y, 0xFF80);
    m.set(kPaletteCount, 3);
    m.set(static_cast<uint16_t>(wram::Sprite_GfxSlots + 4), kBuddy);
    run_frame(h, m, kBuddy);
    EXPECT_EQ(m.field(wram::Sprite_Var14C5, kBuddy), c.count_after);
    EXPECT_EQ(m.field(wram::Sprite_Type, kBuddy), c.freed ? 0 : 9);
    EXPECT_EQ(m(kPaletteCount), c.freed ? 2 : 3);
    EXPECT_EQ(m(static_cast<uint16_t>(wram::Sprite_GfxSlots + 4)), c.freed ? 0 : kBuddy);
    EXPECT_EQ(m(wram::Hitbox_ScanSlot), 0) << "the scan ran out";
    if (c.freed) {
      EXPECT_EQ(m.log(), std::vector<Call>{});
      EXPECT_EQ(m.field(wram::Sprite_AnimTimer, kBuddy), 0x0800);
    } else {
      EXPECT_EQ(m.log().size(), 1u);
      EXPECT_EQ(m.log().at(0).tag, kTagTerrainA);
      EXPECT_EQ(m.field(wram::Sprite_AnimTimer, kBuddy), 0x0700);
    }
  }
}

const qel_test::RoutineRow kTerrainARows[] = {
#include "game/physics/physics_terrain_collision_a.routine_rows.inc"
};

// The running buddy against a wall with the real terrain collision A and
// its surface probe on a column map, with the mount callees as above (the
// camera window stays the fixture's stub, answering "inside"). The floor
// of the buddy's column is at row $6F; the next column (from X $0360) is
// solid up to row $8F, a rise of $20 pixels, more than the three-pixel
// step-up. The step into it is taken back, both X speeds cleared and
// contact bit 1 set; the next frame the state reads that bit before its
// own collision and runs back at $0200 in the new facing. Positions are
// 16.16 and the fractions stay: the speeds' low bytes are 0.
TEST_F(HornoMountTest, RunningBuddyTurnsAtARealWall) {
  place_real_mount_callees();
  qel_test::place_listings(h, {&qel_listing::physics_terrain_collision_a}, kTerrainARows);
  qel_test::place_real_terrain_probe(h);
  buddy(6);
  pose_actors();
  qel_test::put_column_map(m);
  qel_test::put_terrain_cell(m, 0x0340, 0x0060, qel_test::kShape15);
  qel_test::put_terrain_cell(m, 0x0360, 0x0060, qel_test::kShapeFull);
  qel_test::put_terrain_cell(m, 0x0360, 0x0080, qel_test::kShape15);
  m.set_field(wram::Sprite_XPos, kBuddy, 0x035C);
  m.set_field(wram::Sprite_YPos, kBuddy, 0x006F);
  m.set_field(wram::Sprite_XSpeed, kBuddy, 0x0200);
  m.set_field(wram::Sprite_TargetXSpeed, kBuddy, 0x0200);
  m.set_field(wram::Sprite_YSpeed, kBuddy, 0);
  m.set_field(wram::Sprite_ContactFlags, kBuddy, 0);
  struct Frame {
    uint16_t x, speed, attr, contact;
  };
  const Frame frames[] = {
      {0x035E, 0x0200, 0x3A03, 0x0000},  // on the floor
      {0x035E, 0x0000, 0x3A03, 0x0002},  // into the wall: taken back
      {0x035C, 0xFE00, 0x7A03, 0x0200},  // turned about
      {0x035A, 0xFE00, 0x7A03, 0x0000},
  };
  for (size_t i = 0; i < std::size(frames); ++i) {
    SCOPED_TRACE(::testing::Message() << "frame " << i);
    const Frame& want = frames[i];
    run_frame(h, m, kBuddy);
    EXPECT_EQ(m.field(wram::Sprite_XPos, kBuddy), want.x);
    EXPECT_EQ(m.field(wram::Sprite_YPos, kBuddy), 0x006F);
    EXPECT_EQ(m.field(wram::Sprite_XSpeed, kBuddy), want.speed);
    EXPECT_EQ(m.field(wram::Sprite_TargetXSpeed, kBuddy), want.speed);
    EXPECT_EQ(m.field(wram::Sprite_OamAttr, kBuddy), want.attr);
    EXPECT_EQ(m.field(wram::Sprite_ContactFlags, kBuddy), want.contact);
    EXPECT_EQ(m.field(wram::Sprite_XSub, kBuddy), 0);
    EXPECT_EQ(m.field(wram::Sprite_State, kBuddy), 6);
    EXPECT_EQ(m.tags(), std::vector<uint16_t>{kTagWindow});
  }
}

}  // namespace
