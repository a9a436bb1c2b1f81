// The turn and facing callbacks: the five turn hooks start their turn
// animation only when the target speed is not 0 and points against the
// facing, changing nothing else; the facing follower flips bit 14 under the
// same test; the turn ends flip bit 14 unconditionally and start the travel
// animation; the restarts, the end of the stun (state 0, the parked speed
// back) and the face-the-player callback. Each run is the body against the
// interpreter; the effects are checked against a model of the stated steps.
#include "game/anim_callbacks/tests/enemy_motion_fixture.h"

namespace {

using namespace enemy_motion_fixture;

constexpr uint16_t kPlayer = 4;

Actor walker(uint16_t target, uint16_t oam) {
  Actor a;
  a.type = 0x46;
  a.x = 0x0500;
  a.target = target;
  a.oam = oam;
  a.xspeed = 0x0042;
  a.state = 2;
  a.w1491 = 0xFE80;
  return a;
}

bool disagrees(uint16_t target, uint16_t oam) { return target != 0 && ((target >> 1 ^ oam) & 0x4000) != 0; }

// Target speeds and facings: zero with both facings, both signs with both
// facings, the extremes, and attribute words with every other bit set or
// clear.
struct Facing {
  uint16_t target, oam;
};
const Facing kFacings[] = {
    {0x0000, 0x0000}, {0x0000, 0x4000}, {0x0001, 0x0000}, {0x0001, 0x4000}, {0xFFFF, 0x0000},
    {0xFFFF, 0x4000}, {0x8000, 0x0000}, {0x8000, 0x4000}, {0x7FFF, 0xFFFF}, {0x7FFF, 0xBFFF},
    {0xFF00, 0xBFFF}, {0x0200, 0xFFFF}, {0x4000, 0x4000}, {0x4000, 0x0000},
};

struct Member {
  uint32_t entry;
  enum Kind { TurnHook, Follow, TurnEnd, Restart, StunEnd } kind;
  uint16_t anim;
};
const Member kMembers[] = {
    {0xBEDB1E, Member::TurnHook, 0x014F}, {0xBEDC6B, Member::TurnHook, 0x015B}, {0xBEDF48, Member::TurnHook, 0x016B},
    {0xBEE062, Member::TurnHook, 0x0170}, {0xBEE0E1, Member::TurnHook, 0x0173}, {0xBEE1F2, Member::Follow, 0},
    {0xBEDF7F, Member::TurnEnd, 0x016A},  {0xBEE08A, Member::TurnEnd, 0x016F},  {0xBEE118, Member::TurnEnd, 0x0172},
    {0xBEDAED, Member::Restart, 0x014E},  {0xBEDC46, Member::Restart, 0x015A},  {0xBEDB67, Member::StunEnd, 0x014E},
};

TEST_F(MotionTest, TurnMembersMatchTheStatedEffects) {
  for (const Member& m : kMembers) {
    for (const Facing& f : kFacings) {
      SCOPED_TRACE(testing::Message() << std::hex << m.entry << " target " << f.target << " oam " << f.oam);
      const MachineOutcome o = run_checked(m.entry, [f] { put(walker(f.target, f.oam), kSlot); }, actor_words(kSlot));
      Actor want = walker(f.target, f.oam);
      std::vector<Call> want_calls;
      switch (m.kind) {
        case Member::TurnHook:
          if (disagrees(f.target, f.oam)) want_calls.push_back(anim(m.anim));
          break;
        case Member::Follow:
          if (disagrees(f.target, f.oam)) want.oam ^= 0x4000;
          break;
        case Member::TurnEnd:
          want.oam ^= 0x4000;
          want_calls.push_back(anim(m.anim));
          break;
        case Member::Restart:
          want_calls.push_back(anim(m.anim));
          break;
        case Member::StunEnd:
          want.state = 0;
          want.target = want.w1491;
          want_calls.push_back(anim(m.anim));
          break;
      }
      EXPECT_EQ(got(o, kSlot), want);
      EXPECT_EQ(calls(o), want_calls);
      if (m.kind == Member::Follow) {
        EXPECT_FALSE(disagrees(want.target, want.oam)) << "the facing now follows the speed";
      }
    }
  }
}

// Facing the active player: bit 14 := the sign of (player X - own X); the
// player's slot comes from the lookup, and no other bit changes.
TEST_F(MotionTest, FacePlayerTakesTheSignOfTheDistance) {
  constexpr uint32_t kFacePlayer = 0xBEDDF5;
  struct Row {
    uint16_t x, player_x, oam, want_oam;
  };
  const Row rows[] = {
      {0x0500, 0x0600, 0x4000, 0x0000}, {0x0500, 0x0400, 0x0000, 0x4000}, {0x0500, 0x0500, 0x4000, 0x0000},
      {0x0500, 0x04FF, 0xBFFF, 0xFFFF}, {0x0500, 0x0501, 0xFFFF, 0xBFFF}, {0x0000, 0x8000, 0x0000, 0x4000},
      {0x8000, 0x0001, 0x0000, 0x4000},  // the difference $8001 counts as the left
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.x << " " << r.player_x << " " << r.oam);
    const MachineOutcome o = run_checked(
        kFacePlayer,
        [r] {
          Actor a = walker(0x0100, r.oam);
          a.x = r.x;
          put(a, kSlot);
          Actor p;
          p.x = r.player_x;
          put(p, kPlayer);
          Actor decoy;  // the other character, on the far side
          decoy.x = static_cast<uint16_t>(r.x + r.x - r.player_x);
          put(decoy, 2);
          set16(kPlayerSlotCell, kPlayer);
        },
        actor_words(kSlot));
    Actor want = walker(0x0100, r.want_oam);
    want.x = r.x;
    EXPECT_EQ(got(o, kSlot), want);
    EXPECT_EQ(calls(o), (std::vector<Call>{to(kPlayerSlot)}));
  }
}

TEST_F(MotionTest, TurnCallbacksGiveTheSameEndWhenCutByTheDeadline) {
  for (const Member& m : kMembers) {
    SCOPED_TRACE(testing::Message() << std::hex << m.entry);
    expect_cuts(m.entry, [] { put(walker(0xFF00, 0x0000), kSlot); });
  }
  expect_cuts(0xBEDDF5, [] {
    put(walker(0x0100, 0x0000), kSlot);
    set16(kPlayerSlotCell, kPlayer);
  });
}

// As the per-frame hook of a travel animation: the hook runs after the
// shown frame; a target speed against the facing starts the turn animation
// (which removes the hook), one along it lets the travel frames go on.
TEST(TurnScripts, TurnHookInstalledByTheScriptStartsTheTurn) {
  for (const bool against : {true, false}) {
    SCOPED_TRACE(against);
    qel_test::reset_runtime();
    ScriptMachines m;
    anim_test::Script travel(0xF100);
    travel.op(anim_test::kSetHook).l(0xBEDB1E).frame(2, 0x0011).frame(2, 0x0012).op(anim_test::kRestart);
    anim_test::Script turn(0xF180);
    turn.frame(3, 0x014F).op(anim_test::kRestart);
    m.put(travel);
    m.put(turn);
    m.animation(0x014E, travel.start());
    m.animation(0x014F, turn.start());
    const MachineOutcome o = m.drive(0x014E, 4, [against] { put(walker(against ? 0xFF00 : 0x0100, 0x0000), kSlot); });
    const Actor a = got(o, kSlot);
    EXPECT_EQ(a.oam, 0x0000) << "the turn leaves the facing to the turn end";
    if (against) {
      EXPECT_EQ(shown(o, 0).pose, 0x014F);
      EXPECT_EQ(a.anim, 0x014F);
      EXPECT_EQ(word(o, static_cast<uint16_t>(wram::Sprite_Var130D + kSlot)), 0) << "the hook is gone";
    } else {
      EXPECT_EQ(shown(o, 0).pose, 0x0011);
      EXPECT_EQ(shown(o, 2).pose, 0x0012);
      EXPECT_EQ(a.anim, 0x014E);
      EXPECT_EQ(word(o, static_cast<uint16_t>(wram::Sprite_Var1341 + kSlot)), 0xDB1E);
    }
  }
}

}  // namespace
