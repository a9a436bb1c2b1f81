// The turn and facing checks: two plain starts ($015E, $0192), the turn
// check that starts $015D when the target speed is not 0 and points against
// the facing, and the switch to $0193 when the active player's facing bit 14
// differs from the actor's (bit 15 alone does not count). Each run is the
// body against the interpreter; the effects are checked against the stated
// rules.
#include "game/anim_callbacks/tests/enemy_motion_fixture.h"

namespace {

using namespace enemy_motion_fixture;

constexpr uint32_t kStart15E = 0xBEE551, kTurnCheck = 0xBEE57A, kFacingSwitch = 0xBEE5C0, kStart192 = 0xBEE5F9;

Actor checker(uint16_t target, uint16_t oam) {
  Actor a;
  a.type = 0x50;
  a.target = target;
  a.oam = oam;
  a.state = 1;
  return a;
}

TEST_F(MotionTest, TurnCheckStartsTheTurnOnlyAgainstTheFacing) {
  struct Row {
    uint16_t target, oam;
    bool turns;
  };
  const Row rows[] = {
      {0x0000, 0x0000, false}, {0x0000, 0x4000, false}, {0x0001, 0x4000, true},  {0xFFFF, 0x4000, false},
      {0x8000, 0x4000, false}, {0x8000, 0x0000, true},  {0x0001, 0x0000, false}, {0x7FFF, 0xFFFF, true},
      {0xFFFF, 0xBFFF, true},  {0x4000, 0x4000, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.target << " " << r.oam);
    const MachineOutcome o = run_checked(kTurnCheck, [r] { put(checker(r.target, r.oam), kSlot); }, actor_words(kSlot));
    EXPECT_EQ(got(o, kSlot), checker(r.target, r.oam));
    EXPECT_EQ(calls(o), r.turns ? std::vector<Call>{anim(0x015D)} : std::vector<Call>{});
  }
}

TEST_F(MotionTest, FacingSwitchComparesOnlyBit14WithTheActivePlayer) {
  struct Row {
    uint16_t player, player_oam, oam;
    bool switches;
  };
  const Row rows[] = {
      {2, 0x4000, 0x4000, false}, {2, 0x0000, 0x4000, true},  {4, 0x4000, 0x0000, true},
      {4, 0x8000, 0x0000, false}, {2, 0xBFFF, 0x0000, false}, {4, 0xC000, 0x8000, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.player << " " << r.player_oam << " " << r.oam);
    const MachineOutcome o = run_checked(
        kFacingSwitch,
        [r] {
          put(checker(0x0100, r.oam), kSlot);
          Actor p;
          p.oam = r.player_oam;
          put(p, r.player);
          Actor other;  // the character not under control faces the other way
          other.oam = static_cast<uint16_t>(r.player_oam ^ 0x4000);
          put(other, static_cast<uint16_t>(6 - r.player));
          set16(kPlayerSlotCell, r.player);
        },
        actor_words(kSlot));
    EXPECT_EQ(got(o, kSlot), checker(0x0100, r.oam));
    std::vector<Call> want{to(kPlayerSlot)};
    if (r.switches) want.push_back(anim(0x0193));
    EXPECT_EQ(calls(o), want);
  }
}

TEST_F(MotionTest, PlainChecksStartTheirAnimations) {
  for (const auto& [entry, number] : {std::pair{kStart15E, 0x015E}, std::pair{kStart192, 0x0192}}) {
    const MachineOutcome o = run_checked(entry, [] { put(checker(0x0100, 0x4000), kSlot); }, actor_words(kSlot));
    EXPECT_EQ(got(o, kSlot), checker(0x0100, 0x4000));
    EXPECT_EQ(calls(o), (std::vector<Call>{anim(static_cast<uint16_t>(number))}));
  }
}

TEST_F(MotionTest, TurnChecksGiveTheSameEndWhenCutByTheDeadline) {
  for (const uint32_t entry : {kStart15E, kTurnCheck, kFacingSwitch, kStart192}) {
    SCOPED_TRACE(entry);
    expect_cuts(entry, [] {
      put(checker(0x0001, 0x4000), kSlot);
      set16(kPlayerSlotCell, 2);
    });
  }
}

}  // namespace
