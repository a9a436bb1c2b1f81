// Boss group 1: the set-up that notes the reference actor and walks at once,
// the walking state (movement, hit test with its 120-frame blink and state
// 3, the touch that turns the boss toward the player it hurt, the refill of
// the walking speed by the facing), the filtered state that keeps only a
// downward Y speed of its movement routine, the fixed movement that ends
// off-screen, and the shared blink step; each against the stated steps,
// through the bodies and the interpreter, cut by deadlines; and a fight on
// a synthetic arena, frame by frame.
#include "game/boss/tests/boss_fixture.h"

namespace {

using namespace boss_test;

using Log = std::vector<uint16_t>;

// ---- the blink step, as the text states it ------------------------------------------

struct Blink {
  uint16_t timer, pose, saved;
  bool carry;
  bool operator==(const Blink&) const = default;
};
Blink blink_model(Blink b) {
  if (b.timer == 0) return {b.timer, b.pose, b.saved, true};
  const uint16_t before = b.timer--;
  if (b.timer == 0) return {b.timer, b.pose, b.saved, false};
  if ((before & 3) == 0) {
    if (b.pose != 0) {
      b.saved = b.pose;
      b.pose = 0;
    }
  } else if (b.pose == 0 && b.saved != 0) {
    b.pose = b.saved;
  }
  b.carry = true;
  return b;
}
std::ostream& operator<<(std::ostream& os, const Blink& b) {
  return os << std::hex << "{timer " << b.timer << " pose " << b.pose << " saved " << b.saved << " carry " << b.carry
            << "}";
}

using Group1Test = BossTest;

TEST_F(Group1Test, BlinkStepHidesOneFrameInFourAndEndsWithCarryClear) {
  const Blink cases[] = {
      {0, 0x0120, 0x0130, false},  // no blink: carry set, nothing touched
      {1, 0x0120, 0x0130, false},  // reaches zero: carry clear, pose left alone
      {1, 0, 0x0130, false},       //   ... even with nothing shown
      {0x78, 0x0120, 0, false},    // low bits 0: the pose hidden and saved
      {0x78, 0, 0x0130, false},    // low bits 0, nothing shown: nothing
      {0x77, 0, 0x0130, false},    // other bits: the saved pose back
      {0x76, 0x0140, 0x0130, false},  // the animation set a pose: it stays
      {0x75, 0, 0, false},         // a saved pose of 0 is never put back
      {0x04, 0x0120, 0x0130, false},  // low bits 0 just before the end
      {0x02, 0, 0x0130, false},
  };
  for (const Blink& in : cases) {
    SCOPED_TRACE(testing::Message() << in);
    const auto at_entry = [in](CpuState& c) {
      boss_world();
      set_field(kTimer, kBoss, in.timer);
      set_field(wram::Sprite_Pose, kBoss, in.pose);
      set_field(kSavedPose, kBoss, in.saved);
      c.x = kBoss;
      c.y = 0x4321;
    };
    const MachineOutcome o = qel_test::expect_same_whatever_the_entry_flags(h, kBlink, at_entry, {}, true);
    const Blink got{field(o, kTimer), field(o, wram::Sprite_Pose), field(o, kSavedPose), o.flag_c == 1};
    EXPECT_EQ(got, blink_model(in));
    EXPECT_EQ(o.x, kBoss);
    EXPECT_EQ(o.y, 0x4321);
    // From the pattern: only the timer, the pose and the saved pose.
    h.on_start(at_entry);
    qel_test::expect_declared_changes(h, kBlink, {.results = {qel_test::field_cells(kTimer, kBoss),
                                                            qel_test::field_cells(wram::Sprite_Pose, kBoss),
                                                            qel_test::field_cells(kSavedPose, kBoss)}});
  }
}

// A whole 120-frame blink: the pose is hidden on the frames whose timer had
// its low two bits clear and shown again on the next; the last call ends it.
TEST_F(Group1Test, BlinkStepOverAWholeBlink) {
  Machine m;
  m.set(wram::Sprite_CurrentSlot, kBoss);
  m.set_field(kTimer, kBoss, 0x78);
  m.set_field(wram::Sprite_Pose, kBoss, 0x0120);
  Blink model{0x78, 0x0120, 0, true};
  for (int frame = 0; frame < 121; ++frame) {
    SCOPED_TRACE(frame);
    const std::vector<uint8_t> start = m.ram;
    const auto at_entry = [start](CpuState& c) {
      std::memcpy(g_ram, start.data(), start.size());
      c.x = kBoss;
    };
    const MachineOutcome o = qel_test::expect_same_whatever_the_entry_flags(h, kBlink, at_entry, {}, true);
    m.ram = o.wram;
    model = blink_model(model);
    EXPECT_EQ((Blink{m.field(kTimer), m.field(wram::Sprite_Pose), m.field(kSavedPose), o.flag_c == 1}), model);
    EXPECT_EQ(o.flag_c == 0, frame == 0x77);
    if (frame < 0x77) {
      EXPECT_EQ(m.field(wram::Sprite_Pose) == 0, (0x78 - frame) % 4 == 0);
    }
  }
}

// ---- the walking state -------------------------------------------------------------

constexpr uint16_t kOwnRoutine = 0x0021, kSpeed = 0x0180;
constexpr uint16_t kPartner = 0x04;  // the other player character's slot

struct WalkCase {
  const char* what;
  uint16_t event, timer, target, attr;
  uint16_t touch;     // the player the touch test hurts (0: none)
  uint16_t player_x;  // that player's X (the other stands on the other side)
  // expected
  uint16_t event_after, timer_after, mask_after, target_after, state_after, attr_after;
  Log tail;  // the log after the movement routine and the animation step
};

TEST_F(Group1Test, WalkingStateMovesHitsBlinksTurnsAndRefills) {
  constexpr uint16_t kX = 0x0400;
  constexpr uint16_t kOther = 0x0A03;  // other attribute bits, kept
  const WalkCase cases[] = {
      {"refill facing right", 0, 0, 0, kOther, 0, 0, 0, 0, 0x5A5A, kSpeed, 1, kOther, {kHitTest, 0, kTouch}},
      {"refill facing left", 0, 0, 0, kOther | kFacingLeft, 0, 0, 0, 0, 0x5A5A, 0xFE80, 1, kOther | kFacingLeft,
       {kHitTest, 0, kTouch}},
      {"nonzero target kept", 0, 0, 0xFF00, kOther, 0, 0, 0, 0, 0x5A5A, 0xFF00, 1, kOther, {kHitTest, 0, kTouch}},
      {"hit 1", 1, 0, 0x0100, kOther, kPlayer, 0, 0, 0x78, 0, 0, 3, kOther, {kHitTest, 1, kStart, 0x018F}},
      {"hit $20", 0x20, 0, 0x0100, kOther, 0, 0, 0, 0x78, 0, 0, 3, kOther, {kHitTest, 0x20, kStart, 0x018F}},
      {"hit during a blink restarts it", 1, 0x30, 0, kOther, 0, 0, 0, 0x78, 0, 0, 3, kOther,
       {kHitTest, 1, kStart, 0x018F}},
      {"other event cleared", 5, 0, 0, kOther, 0, 0, 0, 0, 0x5A5A, kSpeed, 1, kOther, {kHitTest, 5, kTouch}},
      // A touch that hurts ends the frame in the animation start: no refill.
      {"touch, player left", 0, 0, 0, kOther, kPlayer, kX - 1, 0, 0, 0x5A5A, 0, 1, kOther | kFacingLeft,
       {kHitTest, 0, kTouch, kStart, 0x0109}},
      {"touch, player right", 0, 0, 0, kOther | kFacingLeft, kPlayer, kX + 0x40, 0, 0, 0x5A5A, 0, 1, kOther,
       {kHitTest, 0, kTouch, kStart, 0x0109}},
      // The boss turns toward the player in DP $88, whichever slot it is.
      {"touch, partner left", 0, 0, 0, kOther, kPartner, kX - 1, 0, 0, 0x5A5A, 0, 1, kOther | kFacingLeft,
       {kHitTest, 0, kTouch, kStart, 0x0109}},
      {"touch, partner right", 0, 0, 0, kOther | kFacingLeft, kPartner, kX + 0x40, 0, 0, 0x5A5A, 0, 1, kOther,
       {kHitTest, 0, kTouch, kStart, 0x0109}},
      {"touch, player level", 0, 0, 0, kOther | kFacingLeft, kPlayer, kX, 0, 0, 0x5A5A, 0, 1, kOther,
       {kHitTest, 0, kTouch, kStart, 0x0109}},
      {"blink running: no touch test", 0, 0x30, 0, kOther, kPlayer, kX, 0, 0x2F, 0x5A5A, kSpeed, 1, kOther,
       {kHitTest, 0}},
      {"blink ends: mask 1, touch test at once", 0, 1, 0, kOther, 0, 0, 0, 0, 1, kSpeed, 1, kOther,
       {kHitTest, 0, kTouch}},
  };
  for (const WalkCase& t : cases) {
    SCOPED_TRACE(t.what);
    const auto at_entry = [t](CpuState& c) {
      boss_world();
      set_field(wram::Sprite_State, kBoss, 1);
      set_field(kRoutine, kBoss, kOwnRoutine);
      set_field(kWalkSpeed, kBoss, kSpeed);
      set_field(wram::Sprite_XPos, kBoss, 0x0400);
      set_field(wram::Sprite_XSpeed, kBoss, 0x0077);
      set_field(wram::Sprite_TargetXSpeed, kBoss, t.target);
      set_field(wram::Sprite_OamAttr, kBoss, t.attr);
      set_field(wram::Sprite_HitEvent, kBoss, t.event);
      set_field(kTimer, kBoss, t.timer);
      set_field(kSavedPose, kBoss, 0x0133);
      set_field(kMask, kBoss, 0x5A5A);
      const uint16_t touched = t.touch != 0 ? t.touch : kPlayer;
      set_field(wram::Sprite_Type, kPartner, 0x02);
      set_field(wram::Sprite_XPos, touched, t.player_x);
      set_field(wram::Sprite_XPos, static_cast<uint16_t>(6 - touched), t.player_x < kX ? kX + 0x40 : kX - 1);
      set16(kScriptTouch, t.touch);
      c.y = kBoss;
      c.x = c.a = 2;
    };
    const MachineOutcome o =
        qel_test::expect_same_whatever_the_entry_flags(h, kWalking, at_entry, {.call_kind = kCallKindJsl});
    // The boss walked by its own movement routine (the stub moved it by the
    // speed it found) before anything else.
    Log want = {kMove, kOwnRoutine, kAdvance};
    want.insert(want.end(), t.tail.begin(), t.tail.end());
    EXPECT_EQ(logged(o), want);
    EXPECT_EQ(field(o, wram::Sprite_HitEvent), t.event_after);
    EXPECT_EQ(field(o, kTimer), t.timer_after);
    EXPECT_EQ(field(o, kMask), t.mask_after);
    EXPECT_EQ(field(o, wram::Sprite_TargetXSpeed), t.target_after);
    EXPECT_EQ(field(o, wram::Sprite_State), t.state_after);
    EXPECT_EQ(field(o, wram::Sprite_OamAttr), t.attr_after);
    if (t.state_after == 3) {
      EXPECT_EQ(field(o, kSavedPose), 0);
      EXPECT_EQ(field(o, wram::Sprite_XSpeed), 0);
      EXPECT_EQ(field(o, wram::Sprite_Animation), 0x018F);
    } else {
      EXPECT_EQ(field(o, kSavedPose), 0x0133);
    }
    if (t.touch && t.timer == 0 && t.event != 1 && t.event != 0x20) {  // player hurt
      EXPECT_EQ(field(o, wram::Sprite_HitEvent, t.touch), 1);
    }
    // From the pattern: the state's stated stores on the boss (hit event,
    // timer, mask, target and X speed, state, attribute), the blink step's
    // pose and saved pose, and the callees' work: the movement routine's step (X position, X speed, Y
    // speed, contact flags), the animation start's animation, the touch
    // test's player in DP $88 and its hit event.
    h.on_start(at_entry);
    using qel_test::field_cells;
    qel_test::DeclaredChanges d{.results = {}};
    for (const uint16_t f : {wram::Sprite_HitEvent, kTimer, kMask, wram::Sprite_TargetXSpeed, wram::Sprite_XSpeed,
                             wram::Sprite_State, wram::Sprite_OamAttr, kSavedPose, wram::Sprite_Pose,
                             wram::Sprite_XPos,
                             wram::Sprite_Animation, wram::Sprite_YSpeed, wram::Sprite_ContactFlags}) {
      d.results.push_back(field_cells(f, kBoss));
    }
    d.results.push_back(qel_test::dp_cells(0x88));
    d.results.push_back(field_cells(wram::Sprite_HitEvent, t.touch != 0 ? t.touch : kPlayer));
    qel_test::expect_declared_changes(h, kWalking, d, {.call_kind = kCallKindJsl});
  }
}

// The set-up frame: $14F9 := the reference actor, $1375 := its X, the state
// one up, and the walking state runs at once with the reference actor's
// movement routine number.
TEST_F(Group1Test, SetUpNotesTheReferenceAndWalksWithItsRoutine) {
  constexpr uint16_t kRef = 0x14;
  const auto at_entry = [](CpuState& c) {
    boss_world();
    set_field(wram::Sprite_State, kBoss, 6);
    set_field(kReference, kBoss, kRef);
    set_field(kRoutine, kBoss, kOwnRoutine);
    set_field(kWalkSpeed, kBoss, kSpeed);
    set_field(wram::Sprite_XPos, kRef, 0x0345);
    set_field(kRoutine, kRef, 0x0033);
    c.y = kBoss;
    c.x = c.a = 12;
  };
  const MachineOutcome o =
      qel_test::expect_same_whatever_the_entry_flags(h, kSetUp, at_entry, {.call_kind = kCallKindJsl});
  EXPECT_EQ(field(o, kRefSlot), kRef);
  EXPECT_EQ(field(o, kReference), 0x0345);
  EXPECT_EQ(field(o, wram::Sprite_State), 7);
  EXPECT_EQ(logged(o), (Log{kMove, 0x0033, kAdvance, kHitTest, 0, kTouch}));
  EXPECT_EQ(field(o, wram::Sprite_TargetXSpeed), kSpeed);
  EXPECT_EQ(field(o, wram::Sprite_XPos, kRef), 0x0345);  // the reference actor is only read
}

// ---- the filtered and the fixed-movement states ---------------------------------

TEST_F(Group1Test, FilteredStateKeepsOnlyADownwardYSpeed) {
  struct Case {
    uint16_t left;  // the Y speed the movement routine leaves
    uint16_t timer;
    uint16_t y_after, timer_after, mask_after;
  };
  const Case cases[] = {
      {0xFE00, 0, 0xFE00, 0, 0x5A5A}, {0x0000, 0, 0x0200, 0, 0x5A5A}, {0x0300, 0, 0x0200, 0, 0x5A5A},
      {0x8000, 5, 0x8000, 4, 0x5A5A}, {0x7FFF, 1, 0x0200, 0, 0x0001},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.left);
    const auto at_entry = [t](CpuState& c) {
      boss_world();
      set_field(wram::Sprite_State, kBoss, 2);
      set_field(kRoutine, kBoss, 0x0044);
      set_field(wram::Sprite_YSpeed, kBoss, 0x0200);
      set_field(wram::Sprite_HitEvent, kBoss, 1);  // no hit test here: it stays
      set_field(kTimer, kBoss, t.timer);
      set_field(kMask, kBoss, 0x5A5A);
      set16(kScriptSetsY, 1);
      set16(kScriptYSpeed, t.left);
      set16(kScriptTouch, kPlayer);
      c.y = kBoss;
      c.x = c.a = 4;
    };
    const MachineOutcome o =
        qel_test::expect_same_whatever_the_entry_flags(h, kFiltered, at_entry, {.call_kind = kCallKindJsl});
    EXPECT_EQ(field(o, wram::Sprite_YSpeed), t.y_after);
    EXPECT_EQ(field(o, kTimer), t.timer_after);
    EXPECT_EQ(field(o, kMask), t.mask_after);
    EXPECT_EQ(field(o, wram::Sprite_HitEvent), 1);
    EXPECT_EQ(field(o, wram::Sprite_State), 2);
    EXPECT_EQ(logged(o), (Log{kMove, 0x0044, kAdvance}));
    EXPECT_EQ(o.s, 0x01FF);
  }
}

TEST_F(Group1Test, FixedMovementLeavesTheCameraWindowAndIsRemoved) {
  for (const uint16_t x : {uint16_t{0x00C4}, uint16_t{0x00C3}, uint16_t{0x0240}, uint16_t{0x0244}}) {
    SCOPED_TRACE(x);
    const auto at_entry = [x](CpuState& c) {
      boss_world();
      set16(wram::Camera_X, 0x0100);
      set_field(wram::Sprite_State, kBoss, 3);
      set_field(wram::Sprite_XPos, kBoss, x);
      c.y = kBoss;
      c.x = c.a = 6;
    };
    const MachineOutcome o =
        qel_test::expect_same_whatever_the_entry_flags(h, kFixed, at_entry, {.call_kind = kCallKindJsl});
    EXPECT_EQ(logged(o), (Log{kMove, 0x0064, kAdvance, kOffScreen}));
    // Moved 4 pixels left by routine $0064, then outside below X $00C0.
    EXPECT_EQ(field(o, wram::Sprite_XPos), x - 4);
    EXPECT_EQ(field(o, wram::Sprite_Type), x - 4 < 0x00C0 || x - 4 >= 0x0240 ? 0 : 0x70);
  }
}

// ---- deadlines ----------------------------------------------------------------------

TEST_F(Group1Test, DeadlinesEndAsTheWholeRun) {
  struct Case {
    uint32_t entry;
    uint16_t event, timer, touch;
    uint8_t kind;
  };
  const Case cases[] = {
      {kSetUp, 0, 0, 0, kCallKindJsl},   {kWalking, 0, 0, 0, kCallKindJsl},   {kWalking, 1, 0, 0, kCallKindJsl},
      {kWalking, 0, 0, kPartner, kCallKindJsl}, {kWalking, 0, 1, 0, kCallKindJsl},   {kFiltered, 0, 1, 0, kCallKindJsl},
      {kFixed, 0, 0, 0, kCallKindJsl},   {kBlink, 0, 0x78, 0, kCallKindJsr}, {kBlink, 0, 0x77, 0, kCallKindJsr},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << t.entry << " event " << t.event << " timer " << t.timer);
    h.on_start([t](CpuState& c) {
      boss_world();
      set_field(kRoutine, kBoss, kOwnRoutine);
      set_field(kWalkSpeed, kBoss, kSpeed);
      set_field(wram::Sprite_HitEvent, kBoss, t.event);
      set_field(kTimer, kBoss, t.timer);
      set_field(wram::Sprite_Pose, kBoss, 0x0120);
      set_field(kSavedPose, kBoss, 0x0130);
      set_field(wram::Sprite_XPos, kPlayer, 0x0010);
      set16(kScriptTouch, t.touch);
      c.y = kBoss;
      c.x = kBoss;
    });
    const std::vector<uint32_t> yields = cut_all_through(h, t.entry, t.kind);
    EXPECT_TRUE(has(yields, t.entry));
    if (t.entry == kWalking) {
      EXPECT_TRUE(has(yields, 0xB6D962));  // the return points of the given calls
      EXPECT_TRUE(has(yields, 0xB6D966));
    }
    if (t.entry == kFixed) {
      EXPECT_TRUE(has(yields, 0xB6D9F7) && has(yields, 0xB6D9FB));
    }
  }
}

// ---- a fight on a synthetic arena ------------------------------------------------

// The arena's state table: 0 the set-up, 1 walking, 2 filtered, 3 the fixed
// movement (the state a hit writes); the rest name no handler.
constexpr uint16_t kArena[15] = {0xD94A, 0xD95B, 0xD9FF, 0xD9F0, 0xFE40, 0xFE40, 0xFE40, 0xFE40,
                                 0xFE40, 0xFE40, 0xFE40, 0xFE40, 0xFE40, 0xFE40, 0xFE40};

// The boss starts blinking (mask 0) and walks left a pixel a frame from X
// $0240; the player at X $0200 attacks every tenth frame, and its
// attack finds the boss only while the boss's collision mask is not 0 (a
// hit during the immunity is no event); it touches the boss from the right
// on frame 33. One hit writes state 3: the boss is carried off to the left
// 4 pixels a frame and removed once it is 64 pixels left of the camera.
TEST_F(Group1Test, Group1FightOnAnArenaReachesItsDefeatAfterOneHit) {
  h.place(state_table_source(kArena));
  constexpr uint16_t kRef = 0x14, kStartX = 0x0240, kCamera = 0x0100;
  Machine m;
  m.set(wram::Sprite_CurrentSlot, kBoss);
  m.set(wram::Camera_X, kCamera);
  m.set_field(wram::Sprite_Type, kPlayer, 0x01);
  m.set_field(wram::Sprite_XPos, kPlayer, 0x0200);
  m.set_field(wram::Sprite_Type, kBoss, 0x70);
  m.set_field(wram::Sprite_XPos, kBoss, kStartX);
  m.set_field(wram::Sprite_OamAttr, kBoss, kFacingLeft);
  m.set_field(wram::Sprite_Pose, kBoss, 0x0120);
  m.set_field(kReference, kBoss, kRef);
  m.set_field(kRoutine, kBoss, 0x0021);
  m.set_field(kWalkSpeed, kBoss, 0x0100);
  m.set_field(kTimer, kBoss, 30);  // as created: blinking, out of reach
  m.set_field(kRoutine, kRef, 0x0021);
  m.set_field(wram::Sprite_XPos, kRef, 0x0777);

  int hits = 0, ignored = 0, ignored_before_hit = -1, hit_frame = -1, removed_frame = -1;
  uint16_t x_at_hit = 0;
  for (int frame = 0; frame < 200 && removed_frame < 0; ++frame) {
    SCOPED_TRACE(frame);
    const bool touch = frame == 33;
    m.set(kScriptTouch, touch ? kPlayer : 0);
    if (touch) m.set_field(wram::Sprite_XPos, kPlayer, static_cast<uint16_t>(m.field(wram::Sprite_XPos) + 8));
    if (frame % 10 == 5) {
      if (m.field(kMask) != 0) {
        m.set_field(wram::Sprite_HitEvent, kBoss, 1);
        ++hits;
      } else {
        ++ignored;
      }
    }
    const uint16_t state = m.field(wram::Sprite_State);
    m.clear_log();
    run_frame(h, m, kBody, static_cast<uint16_t>(2 * state));
    if (frame == 0) {
      EXPECT_EQ(m.field(kRefSlot), kRef);
      EXPECT_EQ(m.field(kReference), 0x0777);
    }
    if (frame == 29) {  // the 30th blink frame ends it
      EXPECT_EQ(m.field(kMask), 1);
    }
    if (frame < 29) {
      EXPECT_EQ(m.field(kMask), 0);
    }
    if (touch) {
      EXPECT_EQ(m.field(wram::Sprite_OamAttr) & kFacingLeft, 0);  // turned toward the player
      EXPECT_EQ(m.field(wram::Sprite_Animation), 0x0109);
      EXPECT_EQ(m.field(wram::Sprite_State), 1);
    }
    if (hit_frame < 0 && m.field(wram::Sprite_State) == 3) {
      hit_frame = frame;
      ignored_before_hit = ignored;
      x_at_hit = m.field(wram::Sprite_XPos);
      EXPECT_EQ(m.field(kTimer), 0x78);
      EXPECT_EQ(m.field(wram::Sprite_Animation), 0x018F);
    }
    if (m.field(wram::Sprite_Type) == 0) removed_frame = frame;
  }
  EXPECT_EQ(ignored_before_hit, 3);  // frames 5, 15 and 25
  EXPECT_EQ(hits, 1);                // frame 35 lands; nothing finds the boss after it
  EXPECT_EQ(hit_frame, 35);
  // The set-up frame refills the target speed after its movement; frames 1
  // to 35 walk a pixel left each (the turn on frame 33 keeps the target);
  // then 4 pixels a frame from the frame after the hit until X is below
  // $00C0.
  EXPECT_EQ(x_at_hit, kStartX - 35);
  int frames_out = 0;
  for (int x = x_at_hit; x >= kCamera - 64; x -= 4) ++frames_out;
  EXPECT_EQ(removed_frame, hit_frame + frames_out);
}

}  // namespace
