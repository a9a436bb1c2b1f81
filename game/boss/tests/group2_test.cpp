// Boss group 2: the camera lean toward the boss, the facing from the X
// speed, the timer, hit and contact logic (hits only while the player is at
// Y $013F or higher, bumps that push the deliverer back, 15 frames of
// immunity, the contact that stores through the touch test's X), and the
// three handlers' order of calls; each against the stated steps, through
// the bodies and the interpreter, cut by deadlines; and a fight on a
// synthetic arena, frame by frame.
#include <algorithm>

#include "game/boss/tests/boss_fixture.h"

namespace {

using namespace boss_test;

using Log = std::vector<uint16_t>;
using Group2Test = BossTest;

// ---- the camera lean -------------------------------------------------------------

// The lean as stated: 0 within 111 pixels, else 64 toward the boss.
uint16_t lean_model(int distance) {
  if (distance > -0x70 && distance < 0x70) return 0;
  return distance < 0 ? 0x0040 : 0xFFC0;
}

TEST_F(Group2Test, CameraLeanMovesTheCameraTowardTheBoss) {
  constexpr uint16_t kBossX = 0x0800;
  // -$8000 and $7FFF: the magnitude of the 16-bit difference compared
  // unsigned (a signed compare takes -$8000's magnitude, $8000, for small).
  for (const int d : {0, 1, -1, 0x6F, -0x6F, 0x70, -0x70, 0x71, -0x71, -0x200, 0x300, 0x7FFF, -0x8000}) {
    for (const uint16_t turn : {uint16_t{0}, uint16_t{2}}) {
      SCOPED_TRACE(testing::Message() << "distance " << d << " turn " << turn);
      const uint16_t player = turn == 2 ? 4 : kPlayer;
      const auto at_entry = [d, turn, player](CpuState& c) {
        boss_world();
        set16(wram::Game_CurrentPlayer, turn);
        set16(wram::Camera_OffsetX, 0x1234);
        set_field(wram::Sprite_XPos, kBoss, kBossX);
        set_field(wram::Sprite_XPos, player, static_cast<uint16_t>(kBossX + d));
        set_field(wram::Sprite_XPos, static_cast<uint16_t>(6 - player), 0x0800);  // the other character
        c.x = 0x1357;
        c.y = 0x2468;
      };
      const MachineOutcome o = qel_test::expect_same_whatever_the_entry_flags(h, kLean, at_entry);
      EXPECT_EQ(word(o, wram::Camera_OffsetX), lean_model(d));
      EXPECT_EQ(word(o, 0x0076), static_cast<uint16_t>(d));
      EXPECT_EQ(o.x, 0x1357);
      EXPECT_EQ(o.y, 0x2468);
      EXPECT_EQ(o.s, 0x01FF);
    }
  }
}

// ---- the facing --------------------------------------------------------------------

TEST_F(Group2Test, FacingFollowsANonzeroXSpeed) {
  struct Case {
    uint16_t speed, attr, attr_after;
  };
  const Case cases[] = {
      {0x0000, 0x4A03, 0x4A03}, {0x0000, 0x0A03, 0x0A03}, {0x0001, 0x4A03, 0x0A03},
      {0xFFFF, 0x0A03, 0x4A03}, {0x8000, 0xBFFF, 0xFFFF}, {0x7FFF, 0xFFFF, 0xBFFF},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << t.speed << " " << t.attr);
    const auto at_entry = [t](CpuState& c) {
      boss_world();
      set_field(wram::Sprite_XSpeed, kBoss, t.speed);
      set_field(wram::Sprite_OamAttr, kBoss, t.attr);
      c.x = 0x3333;
    };
    const MachineOutcome o = qel_test::expect_same_whatever_the_entry_flags(h, kFacing, at_entry);
    EXPECT_EQ(field(o, wram::Sprite_OamAttr), t.attr_after);
    EXPECT_EQ(o.x, kBoss);
  }
}

// ---- the timer, hit and contact logic ------------------------------------------

constexpr uint16_t kDeliv = 0x1A;  // the actor that bumps the boss
constexpr uint16_t kBossX = 0x0600;

struct LogicCase {
  const char* what;
  uint16_t timer, mask, event, player_y, touch, deliverer_x, yspeed;
  // expected; the speeds are $0111 (X) and $0222 (target) before
  uint16_t timer_after, mask_after, event_after, hitmark_after, yspeed_after;
  bool speeds_cleared;
  Log log;
};

TEST_F(Group2Test, LogicTakesHitsBumpsAndContactsAsStated) {
  const Log hit_log = {kPlayerSlot, kSound, 0x0047, kStart, 0x0195};
  const LogicCase cases[] = {
      {"timer runs", 3, 0, 1, 0x0200, kPlayer, 0, 0x0100, 2, 0, 1, 0, 0x0100, false, {}},
      {"timer ends: mask 7, event dropped, contact test at once", 1, 0, 1, 0x0200, 0, 0, 0x0100, 0, 7, 0, 0,
       0x0100, false, {kStompTouch}},
      {"mask 0, timer 0: the event stays, no test", 0, 0, 1, 0x0200, kPlayer, 0, 0x0100, 0, 0, 1, 0, 0x0100, false, {}},
      {"no event, no touch", 0, 7, 0, 0x0200, 0, 0, 0x0100, 0, 7, 0, 0, 0x0100, false, {kStompTouch}},
      {"hit at Y $013F", 0, 7, 1, 0x013F, kPlayer, 0, 0x0100, 0x0F, 0, 0, 7, 0, true, hit_log},
      {"hit keeps a downward Y speed", 0, 7, 1, 0x0140, 0, 0, 0xFF00, 0x0F, 0, 0, 7, 0xFF00, true, hit_log},
      {"hit event 9 (low bits 1)", 0, 3, 9, 0x7000, 0, 0, 0x0100, 0x0F, 0, 0, 7, 0, true, hit_log},
      {"hit at Y $013E dropped", 0, 7, 1, 0x013E, kPlayer, 0, 0x0100, 0, 7, 0, 0, 0x0100, false, {kPlayerSlot}},
      {"event $20 dropped", 0, 7, 0x20, 0x0200, kPlayer, 0, 0x0100, 0, 7, 0, 0, 0x0100, false, {}},
      {"event 2 dropped", 0, 7, 2, 0x0200, kPlayer, 0, 0x0100, 0, 7, 0, 0, 0x0100, false, {}},
      {"event 3 dropped", 0, 7, 3, 0x0200, kPlayer, 0, 0x0100, 0, 7, 0, 0, 0x0100, false, {}},
  };
  for (const LogicCase& t : cases) {
    SCOPED_TRACE(t.what);
    const auto at_entry = [t](CpuState& c) {
      boss_world();
      set_field(kTimer, kBoss, t.timer);
      set_field(kMask, kBoss, t.mask);
      set_field(wram::Sprite_HitEvent, kBoss, t.event);
      set_field(wram::Sprite_XSpeed, kBoss, 0x0111);
      set_field(wram::Sprite_TargetXSpeed, kBoss, 0x0222);
      set_field(wram::Sprite_YSpeed, kBoss, t.yspeed);
      set_field(wram::Sprite_YPos, kPlayer, t.player_y);
      set16(kScriptTouch, t.touch);
      c.x = 0x5555;
    };
    const MachineOutcome o = qel_test::expect_same_whatever_the_entry_flags(h, kLogic, at_entry);
    EXPECT_EQ(logged(o), t.log);
    EXPECT_EQ(field(o, kTimer), t.timer_after);
    EXPECT_EQ(field(o, kMask), t.mask_after);
    EXPECT_EQ(field(o, wram::Sprite_HitEvent), t.event_after);
    EXPECT_EQ(field(o, kHitMark), t.hitmark_after);
    EXPECT_EQ(field(o, wram::Sprite_YSpeed), t.yspeed_after);
    EXPECT_EQ(field(o, wram::Sprite_XSpeed), t.speeds_cleared ? 0 : 0x0111);
    EXPECT_EQ(field(o, wram::Sprite_TargetXSpeed), t.speeds_cleared ? 0 : 0x0222);
    EXPECT_EQ(field(o, wram::Sprite_Animation), t.speeds_cleared ? 0x0195 : 0);
    // From the pattern: only the boss's timer, mask, hit event, hit mark,
    // speeds and the animation its start stores.
    h.on_start(at_entry);
    qel_test::DeclaredChanges d;
    for (const uint16_t f : {kTimer, kMask, wram::Sprite_HitEvent, kHitMark, wram::Sprite_XSpeed,
                             wram::Sprite_TargetXSpeed, wram::Sprite_YSpeed, wram::Sprite_Animation}) {
      d.results.push_back(qel_test::field_cells(f, kBoss));
    }
    // A hit's sound start leaves its effect number in DP $F5.
    if (std::find(t.log.begin(), t.log.end(), kSound) != t.log.end()) {
      d.results.push_back(qel_test::dp_cells(wram::Sound_EffectNumber));
    }
    qel_test::expect_declared_changes(h, kLogic, d);
  }
}

// A contact that hurts the player stores its three zeros through the X the
// touch test leaves (0 after the contact effect's spawn): entry 0 of the
// arrays; the boss keeps its mask and speeds, and animation $0197 starts.
TEST_F(Group2Test, ContactStoresThroughTheTouchTestsX) {
  const auto at_entry = [](CpuState& c) {
    boss_world();
    set_field(kMask, kBoss, 7);
    set_field(wram::Sprite_XSpeed, kBoss, 0x0111);
    set_field(wram::Sprite_TargetXSpeed, kBoss, 0x0222);
    set_field(kMask, 0, 0x1111);
    set_field(wram::Sprite_XSpeed, 0, 0x2222);
    set_field(wram::Sprite_TargetXSpeed, 0, 0x3333);
    set16(kScriptTouch, kPlayer);
    c.x = 0x5555;
  };
  const MachineOutcome o = qel_test::expect_same_whatever_the_entry_flags(h, kLogic, at_entry);
  EXPECT_EQ(logged(o), (Log{kStompTouch, kStart, 0x0197}));
  EXPECT_EQ(field(o, kMask, 0), 0);
  EXPECT_EQ(field(o, wram::Sprite_XSpeed, 0), 0);
  EXPECT_EQ(field(o, wram::Sprite_TargetXSpeed, 0), 0);
  EXPECT_EQ(field(o, kMask), 7);
  EXPECT_EQ(field(o, wram::Sprite_XSpeed), 0x0111);
  EXPECT_EQ(field(o, wram::Sprite_TargetXSpeed), 0x0222);
  EXPECT_EQ(field(o, wram::Sprite_Animation), 0x0197);
  EXPECT_EQ(word(o, 0x1597), 1);  // the player was hurt
}

// A bump (low bits 4 to 7) pushes the deliverer back at 4 pixels a frame,
// facing the boss; its other attribute bits stay; the event is dropped.
TEST_F(Group2Test, BumpPushesTheDelivererBack) {
  struct Case {
    uint16_t event, x, attr;
    uint16_t speed, attr_after;
  };
  const Case cases[] = {
      {4, kBossX, 0x0A03, 0x0400, 0x4A03},     {5, kBossX + 1, 0x0A03, 0x0400, 0x4A03},
      {6, kBossX - 1, 0x4A03, 0xFC00, 0x0A03}, {7, 0x0010, 0xFFFF, 0xFC00, 0xBFFF},
      {0x0C, 0xFFF0, 0x0000, 0x0400, 0x4000},  // unsigned: $FFF0 is right of the boss
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << t.event << " at " << t.x);
    const auto at_entry = [t](CpuState& c) {
      boss_world();
      set_field(kMask, kBoss, 7);
      set_field(wram::Sprite_XPos, kBoss, kBossX);
      set_field(wram::Sprite_HitEvent, kBoss, t.event);
      set_field(kDeliverer, kBoss, kDeliv);
      set_field(wram::Sprite_XPos, kDeliv, t.x);
      set_field(wram::Sprite_OamAttr, kDeliv, t.attr);
      set_field(wram::Sprite_XSpeed, kDeliv, 0x0123);
      set16(kScriptTouch, kPlayer);
      c.x = 0x5555;
    };
    const MachineOutcome o = qel_test::expect_same_whatever_the_entry_flags(h, kLogic, at_entry);
    EXPECT_TRUE(logged(o).empty());
    EXPECT_EQ(field(o, wram::Sprite_XSpeed, kDeliv), t.speed);
    EXPECT_EQ(field(o, wram::Sprite_TargetXSpeed, kDeliv), t.speed);
    EXPECT_EQ(field(o, wram::Sprite_OamAttr, kDeliv), t.attr_after);
    EXPECT_EQ(field(o, wram::Sprite_HitEvent), 0);
    EXPECT_EQ(field(o, kMask), 7);
  }
}

// ---- the three handlers ----------------------------------------------------------

// The order of calls: the lean (the player's slot) first in each; the
// standing state turns, animates, then runs the logic; the airborne state
// runs the logic before its movement routine, then turns, animates and
// steps its state back on ground contact.
TEST_F(Group2Test, HandlersCallInTheirOrder) {
  struct Case {
    uint32_t entry;
    uint16_t contact;
    Log log;
    uint16_t state_after;
  };
  const Case cases[] = {
      {kLeanOnly, 1, {kPlayerSlot, kAdvance}, 5},
      {kStanding, 1, {kPlayerSlot, kAdvance, kPlayerSlot, kSound, 0x0047, kStart, 0x0195}, 5},
      {kAirborne, 0, {kPlayerSlot, kPlayerSlot, kSound, 0x0047, kStart, 0x0195, kMove, 0x0031, kAdvance}, 5},
      {kAirborne, 0x0011, {kPlayerSlot, kPlayerSlot, kSound, 0x0047, kStart, 0x0195, kMove, 0x0031, kAdvance}, 4},
      {kAirborne, 0x0110, {kPlayerSlot, kPlayerSlot, kSound, 0x0047, kStart, 0x0195, kMove, 0x0031, kAdvance}, 5},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << t.entry << " contact " << t.contact);
    const auto at_entry = [t](CpuState& c) {
      boss_world();
      set_field(wram::Sprite_State, kBoss, 5);
      set_field(kMask, kBoss, 7);
      set_field(kRoutine, kBoss, 0x0031);
      set_field(wram::Sprite_HitEvent, kBoss, 1);
      set_field(wram::Sprite_YPos, kPlayer, 0x0200);
      set_field(wram::Sprite_XPos, kBoss, 0x0400);
      set_field(wram::Sprite_XPos, kPlayer, 0x0300);  // 256 pixels left of the boss
      set_field(wram::Sprite_TargetXSpeed, kBoss, 0xFF00);
      set16(kScriptContact, t.contact);
      c.y = kBoss;
      c.x = c.a = 10;
    };
    const MachineOutcome o =
        qel_test::expect_same_whatever_the_entry_flags(h, t.entry, at_entry, {.call_kind = kCallKindJsl});
    EXPECT_EQ(logged(o), t.log);
    EXPECT_EQ(field(o, wram::Sprite_State), t.state_after);
    EXPECT_EQ(word(o, wram::Camera_OffsetX), 0x0040);
    EXPECT_EQ(o.s, 0x01FF);
    if (t.entry == kAirborne) {
      // The hit cleared the target before the movement stand-in stepped
      // the speed to it: the facing is kept.
      EXPECT_EQ(field(o, wram::Sprite_XSpeed), 0);
    }
  }
}

TEST_F(Group2Test, DeadlinesEndAsTheWholeRun) {
  struct Case {
    uint32_t entry;
    uint16_t timer, mask, event, touch;
    uint8_t kind;
  };
  const Case cases[] = {
      {kLeanOnly, 0, 7, 0, 0, kCallKindJsl}, {kStanding, 0, 7, 1, 0, kCallKindJsl},
      {kAirborne, 0, 7, 5, 0, kCallKindJsl}, {kAirborne, 1, 0, 0, kPlayer, kCallKindJsl},
      {kLogic, 0, 7, 1, 0, kCallKindJsr},    {kLogic, 0, 7, 0, kPlayer, kCallKindJsr},
      {kFacing, 0, 0, 0, 0, kCallKindJsr},   {kLean, 0, 0, 0, 0, kCallKindJsr},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << t.entry << " event " << t.event);
    h.on_start([t](CpuState& c) {
      boss_world();
      set_field(kTimer, kBoss, t.timer);
      set_field(kMask, kBoss, t.mask);
      set_field(wram::Sprite_HitEvent, kBoss, t.event);
      set_field(kDeliverer, kBoss, kDeliv);
      set_field(wram::Sprite_YPos, kPlayer, 0x0200);
      set_field(wram::Sprite_XSpeed, kBoss, 0xFF00);
      set16(kScriptTouch, t.touch);
      set16(kScriptContact, 1);
      c.y = kBoss;
      c.x = kBoss;
    });
    const std::vector<uint32_t> yields = cut_all_through(h, t.entry, t.kind);
    EXPECT_TRUE(has(yields, t.entry));
    if (t.entry == kLogic && t.event == 1) {
      EXPECT_TRUE(has(yields, 0xB6DB9B) || has(yields, 0xB6DB9F));
    }
  }
}

// ---- a fight on a synthetic arena ------------------------------------------------

// The arena's state table: 1 standing, 2 airborne (it lands into 1), 3 a
// stand-in for what the arena's hit animation hands the boss to after its
// third start (it logs and frees the slot); the rest name no handler.
constexpr uint16_t kArena[15] = {0xFE40, 0xDB04, 0xDB14, 0xFE60, 0xFE40, 0xFE40, 0xFE40, 0xFE40,
                                 0xFE40, 0xFE40, 0xFE40, 0xFE40, 0xFE40, 0xFE40, 0xFE40};

// The boss falls for 8 frames, lands and stands. The scripted player jumps
// on it every 6th frame from frame 10: from Y $0130 on frames 10 and 16
// (too low: dropped), then from $0140. Its attack finds the boss only while
// the collision mask is not 0; on frame 30, during an immunity, an event
// arrives anyway: it waits and is dropped when the immunity ends. Each registered
// hit gives 15 frames of immunity; the third defeats the boss.
TEST_F(Group2Test, Group2FightOnAnArenaReachesItsDefeatAfterThreeHits) {
  h.place(state_table_source(kArena));
  qel_test::place_stubs(h, {qel_test::Stub{.at = 0xB6FE60, .work = " LDX $82; STZ $0D45,X"}});
  Machine m;
  m.set(wram::Sprite_CurrentSlot, kBoss);
  m.set(kScriptDefeatAt, 3);
  m.set_field(wram::Sprite_Type, kPlayer, 0x01);
  m.set_field(wram::Sprite_XPos, kPlayer, 0x0500);
  m.set_field(wram::Sprite_Type, kBoss, 0x70);
  m.set_field(wram::Sprite_State, kBoss, 2);
  m.set_field(wram::Sprite_XPos, kBoss, 0x0600);
  m.set_field(kRoutine, kBoss, 0x0030);
  m.set_field(kMask, kBoss, 7);

  // Frames, independently of the listing: a registered hit on frame f makes
  // the mask 0 until frame f + 15, on which it is 7 again.
  std::vector<int> registered, dropped_low, ignored;
  int defeated = -1;
  for (int frame = 0; frame < 200 && defeated < 0; ++frame) {
    SCOPED_TRACE(frame);
    m.set(kScriptContact, frame == 7 ? 1 : 0);  // ground on the 8th frame
    const bool attack = frame >= 10 && (frame - 10) % 6 == 0;
    if (attack) {
      m.set_field(wram::Sprite_YPos, kPlayer, frame < 20 ? 0x0130 : 0x0140);
      if (m.field(kMask) != 0) {
        m.set_field(wram::Sprite_HitEvent, kBoss, 1);
        m.set_field(kDeliverer, kBoss, kPlayer);
        (frame < 20 ? dropped_low : registered).push_back(frame);
      } else {
        ignored.push_back(frame);
      }
    }
    if (frame == 30) m.set_field(wram::Sprite_HitEvent, kBoss, 1);  // arrives anyway
    const uint16_t state = m.field(wram::Sprite_State);
    const uint16_t hits_before = m(kScriptHits);
    m.clear_log();
    run_frame(h, m, kBody, static_cast<uint16_t>(2 * state));
    if (frame == 7) {
      EXPECT_EQ(m.field(wram::Sprite_State), 1);
    }
    if (frame < 7) {
    // The player is 256 pixels left: the camera leans 64 toward the boss.
      EXPECT_EQ(m.field(wram::Sprite_State), 2);
    }
    if (state != 3) {
      EXPECT_EQ(m(wram::Camera_OffsetX), 0x0040);
    }
    if (m(kScriptHits) != hits_before) {
      EXPECT_EQ(m.field(kTimer), 15);
      EXPECT_EQ(m.field(kMask), 0);
      EXPECT_EQ(m.field(kHitMark), 7);
    }
    if (frame >= 30 && frame < 37) {  // waits
      EXPECT_EQ(m.field(wram::Sprite_HitEvent), 1);
    }
    if (frame == 37) {  // the immunity ends: dropped, not a hit
      EXPECT_EQ(m.field(wram::Sprite_HitEvent), 0);
      EXPECT_EQ(m.field(kMask), 7);
      EXPECT_EQ(m(kScriptHits), 1);
    }
    if (m.field(wram::Sprite_Type) == 0) defeated = frame;
  }
  // Attacks on 10 and 16 are too low; 22 registers (immune until 37), 28
  // and 34 find nothing (the event of frame 30 is dropped on 37), 40
  // registers (immune until 55), 46 and 52 find nothing, 58 registers: the
  // third hit hands the boss to state 3, which runs on the next frame.
  EXPECT_EQ(dropped_low, (std::vector<int>{10, 16}));
  EXPECT_EQ(registered, (std::vector<int>{22, 40, 58}));
  EXPECT_EQ(ignored, (std::vector<int>{28, 34, 46, 52}));
  EXPECT_EQ(m(kScriptHits), 3);
  EXPECT_EQ(defeated, 59);
}

}  // namespace
