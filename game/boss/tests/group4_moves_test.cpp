// Boss group 4's movement helpers: the sound countdown with its reload from
// the generator, the speed steps, the bobbing, the starts and ends of the
// horizontal and vertical runs laid out around the partner, and the turn
// toward the player. Body against the interpreter on the same image;
// effects from the stated steps.
#include "game/boss/tests/group4_fixture.h"

namespace {

using namespace boss4_test;

TEST_F(Boss4Test, SoundCountdownReloadsFromTheGeneratorWithItsCarryAndPlaysEffect0E) {
  struct Case {
    uint16_t count, base, mask, rand, carry;
  };
  const Case cases[] = {
      {0x0005, 0x002D, 0x001F, 0x1234, 0},  // still counting
      {0x0000, 0x002D, 0x001F, 0x1234, 0},  // passes below zero: $14 + $2D
      {0x0000, 0x002D, 0x001F, 0xFFFF, 1},  // the largest reload: base + mask + 1
      {0x0000, 0x0014, 0x000F, 0x0000, 0},  // the smallest
      {0x8000, 0x0014, 0x000F, 0x0003, 1},  // a negative count reloads at once
      {0x0001, 0x002D, 0x001F, 0x1234, 0},  // reaches 0: not negative, no sound
      {0x8001, 0x002D, 0x001F, 0x1234, 0},  // reaches $8000: negative (the sign, not zero)
      {0x0000, 0x002D, 0x001F, 0x12E0, 1},  // the mask leaves 0: base + the carry
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << hex4(k.count) << " " << hex4(k.rand) << " c" << k.carry);
    const MachineOutcome o = helper(
        kCountdown,
        [&] {
          set16(kSoundTimer + kBoss, k.count);
          set16(kRandWord, k.rand);
          set16(kRandCarry, k.carry);
        },
        k.base, k.mask);
    const uint16_t after = static_cast<uint16_t>(k.count - 1);
    if (!(after & 0x8000)) {
      EXPECT_EQ(field(o, kSoundTimer), after);
      EXPECT_TRUE(logged(o).empty());
      continue;
    }
    EXPECT_EQ(field(o, kSoundTimer), (k.rand & k.mask) + k.base + k.carry);
    EXPECT_EQ(qel_test::word(o, 0x76), k.mask);
    EXPECT_EQ(qel_test::word(o, 0x78), k.base);
    EXPECT_EQ(logged(o), (std::vector<uint16_t>{kRandom, kSound, 0x000E}));
    EXPECT_EQ(o.x, kBoss);
  }
  // The countdown loads the boss's slot itself: entered with X = the partner
  // and the carry clear or set, only the boss's word counts down and reloads.
  const auto at_entry = [](CpuState& c) {
    base_world();
    set16(kSoundTimer + kBoss, 0x0000);
    set16(kSoundTimer + kPartner, 0x0003);
    set16(kRandWord, 0x0005);
    set16(kRandCarry, 0);
    c.a = 0x002D;
    c.y = 0x001F;
    c.x = kPartner;
    c.flag_c = 1;
  };
  const MachineOutcome o =
      qel_test::expect_same_whatever_the_entry_flags(h, kCountdown, at_entry, {.call_kind = kCallKindJsr});
  EXPECT_EQ(field(o, kSoundTimer), 0x0005 + 0x002D);
  EXPECT_EQ(field(o, kSoundTimer, kPartner), 0x0003);
}

TEST_F(Boss4Test, SpeedStepsTakeTheVerticalRateThenRateZeroThenMoveAndClamp) {
  for (const uint16_t rate : {0, 1}) {
    SCOPED_TRACE(rate);
    const auto world = [] {
      set16(wram::Sprite_YSpeed + kBoss, 0x0000);
      set16(kTargetY + kBoss, 0x0100);
      set16(wram::Sprite_XSpeed + kBoss, 0xFE00);
      set16(wram::Sprite_TargetXSpeed + kBoss, 0x0200);
      set16(wram::Sprite_XPos + kBoss, 0x0400);
      set16(wram::Sprite_YPos + kBoss, 0x0100);
      set16(wram::Camera_MinX, 0x0400);
      set16(wram::Camera_MaxX, 0x0500);
    };
    const MachineOutcome o = rate == 0 ? helper(kSteps0, world, 0x7777) : helper(kSteps, world, rate);
    const uint16_t ys = qel_test::ramped(0x0000, 0x0100, rate), xs = qel_test::ramped(0xFE00, 0x0200, 0);
    EXPECT_EQ(field(o, wram::Sprite_YSpeed), ys);
    EXPECT_EQ(field(o, wram::Sprite_XSpeed), xs);
    uint16_t x = 0x0400, xsub = 0, y = 0x0100, ysub = 0;
    qel_test::add_velocity(x, xsub, xs);
    qel_test::add_velocity(y, ysub, ys);
    EXPECT_EQ(field(o, wram::Sprite_XPos), clamp_x(x, 0x0400, 0x0500));
    EXPECT_EQ(field(o, wram::Sprite_YPos), y);
    EXPECT_EQ(logged(o), (std::vector<uint16_t>{kStepY, rate, kStepX, 0, kVelocity}));
    EXPECT_EQ(o.x, kBoss);
  }
}

TEST_F(Boss4Test, BobbingTurnsTheTargetWhenTheSpeedHasReachedItThenStepsTowardIt) {
  struct Case {
    uint16_t target, speed, target_after;
  };
  const Case cases[] = {
      {0x0000, 0x0000, 0x0100},  // no target yet: $0100
      {0x0000, 0x0100, 0xFF00},  // $0100 reached at once: turned
      {0x0180, 0x0180, 0xFE80},  // reached: turned before the step
      {0xFE80, 0xFE80, 0x0180},
      {0x0180, 0x0020, 0x0180},  // on its way
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << hex4(k.target) << " " << hex4(k.speed));
    const MachineOutcome o = helper(kBobbing, [&] {
      set16(kTargetY + kBoss, k.target);
      set16(wram::Sprite_YSpeed + kBoss, k.speed);
    });
    EXPECT_EQ(field(o, kTargetY), k.target_after);
    EXPECT_EQ(field(o, wram::Sprite_YSpeed), qel_test::ramped(k.speed, k.target_after, 0));
    EXPECT_EQ(logged(o), (std::vector<uint16_t>{kStepY, 0}));
    // From the pattern: only the target Y speed and the vertical step's speed.
    helper_declared(
        kBobbing,
        [&] {
          set16(kTargetY + kBoss, k.target);
          set16(wram::Sprite_YSpeed + kBoss, k.speed);
        },
        {.results = {qel_test::field_cells(kTargetY, kBoss), qel_test::field_cells(wram::Sprite_YSpeed, kBoss)}});
  }
}

TEST_F(Boss4Test, HorizontalRunStartsFromThePartnersExtentOnTheFacingSide) {
  struct Case {
    const char* what;
    uint16_t attr, flags, extents, end, speed, flags_after;
  };
  // Partner at X $0300 with cruise speed $0140.
  const Case cases[] = {
      {"facing higher X: the right extent", 0x3000, 0x0002, 0x6040, 0x0340, 0x0140, 0x0003},
      {"facing lower X: minus the left extent", 0x7000, 0x0000, 0x6040, 0x02A0, 0xFEC0, 0x0001},
      {"a zero left extent: on the partner, speed not negated", 0x7000, 0x0000, 0x0040, 0x0300, 0x0140, 0x0001},
      {"a run under way: nothing", 0x3000, 0x0001, 0x6040, 0x1111, 0x2222, 0x0001},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const MachineOutcome o = helper(kStartX, [&] {
      set16(wram::Sprite_OamAttr + kBoss, k.attr);
      set16(kRunFlags + kBoss, k.flags);
      set16(kEndXWord + kBoss, 0x1111);
      set16(wram::Sprite_TargetXSpeed + kBoss, 0x2222);
      set16(wram::Sprite_XPos + kPartner, 0x0300);
      set16(wram::Sprite_XSub + kPartner, k.extents);
      set16(wram::Sprite_XSpeed + kPartner, 0x0140);
    }, 0, 0x5555);
    EXPECT_EQ(field(o, kEndXWord), k.end);
    EXPECT_EQ(field(o, wram::Sprite_TargetXSpeed), k.speed);
    EXPECT_EQ(field(o, kRunFlags), k.flags_after);
    EXPECT_EQ(o.x, kBoss);
    EXPECT_EQ(o.y, kPartner);
  }
}

TEST_F(Boss4Test, VerticalRunHeadsUpFromAtOrBelowTheReferenceHeightAndDownFromAbove) {
  struct Case {
    const char* what;
    uint16_t boss_y, flags, extents, end, speed, flags_after;
  };
  // Reference height $0100, cruise speed $00C0; extents up $30, down $20.
  const Case cases[] = {
      {"below: up", 0x00F0, 0x0001, 0x2030, 0x0130, 0x00C0, 0x0003},
      {"at the height: up", 0x0100, 0x0000, 0x2030, 0x0130, 0x00C0, 0x0002},
      {"above: down", 0x0101, 0x0000, 0x2030, 0x00E0, 0xFF40, 0x0002},
      {"a zero extent up: the height, not negated", 0x00F0, 0x0000, 0x2000, 0x0100, 0x00C0, 0x0002},
      {"a run under way: nothing", 0x00F0, 0x0002, 0x2030, 0x1111, 0x2222, 0x0002},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const MachineOutcome o = helper(kStartY, [&] {
      set16(wram::Sprite_YPos + kBoss, k.boss_y);
      set16(kRunFlags + kBoss, k.flags);
      set16(kEndYWord + kBoss, 0x1111);
      set16(kTargetY + kBoss, 0x2222);
      set16(wram::Sprite_YPos + kPartner, 0x0100);
      set16(wram::Sprite_YSub + kPartner, k.extents);
      set16(wram::Sprite_YSpeed + kPartner, 0x00C0);
    });
    EXPECT_EQ(field(o, kEndYWord), k.end);
    EXPECT_EQ(field(o, kTargetY), k.speed);
    EXPECT_EQ(field(o, kRunFlags), k.flags_after);
  }
}

TEST_F(Boss4Test, RunsEndAtOrPastTheirEndPointsWithATurnOnlyForTheHorizontalOne) {
  struct Case {
    uint16_t pos, target, end;
    bool ends;
  };
  const Case cases[] = {
      {0x0200, 0x0100, 0x0200, true},   // toward higher: exactly at the end point
      {0x01FF, 0x0100, 0x0200, false},
      {0x0200, 0xFF00, 0x0200, false},  // toward lower: at the end point goes on
      {0x01FF, 0xFF00, 0x0200, true},   // one pixel below it ends
      {0x0100, 0x0000, 0x0200, false},  // no run
  };
  for (const Case& k : cases) {
    for (const bool vertical : {false, true}) {
      SCOPED_TRACE(::testing::Message() << (vertical ? "vertical " : "horizontal ") << hex4(k.pos) << " "
                                        << hex4(k.target));
      const uint16_t pos = vertical ? wram::Sprite_YPos : wram::Sprite_XPos;
      const uint16_t target = vertical ? kTargetY : wram::Sprite_TargetXSpeed;
      const uint16_t endw = vertical ? kEndYWord : kEndXWord;
      const MachineOutcome o = helper(vertical ? kEndY : kEndX, [&] {
        set16(pos + kBoss, k.pos);
        set16(target + kBoss, k.target);
        set16(endw + kBoss, k.end);
        set16(kRunFlags + kBoss, 0x0003);
        set16(wram::Sprite_OamAttr + kBoss, 0x3000);
      });
      EXPECT_EQ(field(o, target), k.ends ? 0 : k.target);
      EXPECT_EQ(field(o, kRunFlags), k.ends ? (vertical ? 0x0001 : 0x0002) : 0x0003);
      EXPECT_EQ(field(o, wram::Sprite_OamAttr), k.ends && !vertical ? 0x7000 : 0x3000);
      EXPECT_EQ(field(o, pos), k.pos);
    }
  }
}

TEST_F(Boss4Test, TurnTowardThePlayerFlipsTheFacingAndCancelsTheHorizontalRun) {
  struct Case {
    uint16_t boss_x, player_x, attr;
    bool turns;
  };
  const Case cases[] = {
      {0x0300, 0x0200, 0x3000, true},   // player on the lower-X side, boss faces higher X
      {0x0300, 0x0200, 0x7000, false},  // already facing it
      {0x0300, 0x0300, 0x3000, true},   // the same X counts as the lower-X side
      {0x0300, 0x0301, 0x7000, true},
      {0x0300, 0x0301, 0x3000, false},
      // Only the facing bit is compared and flipped: the tile bits stay.
      {0x0300, 0x0200, 0x7001, false},
      {0x0300, 0x0200, 0x31FF, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << hex4(k.boss_x) << " " << hex4(k.player_x) << " " << hex4(k.attr));
    const MachineOutcome o = helper(kTurn, [&] {
      set16(wram::Sprite_XPos + kBoss, k.boss_x);
      set16(wram::Sprite_XPos + kPlayer, k.player_x);
      set16(wram::Sprite_OamAttr + kBoss, k.attr);
      set16(wram::Sprite_TargetXSpeed + kBoss, 0x0180);
      set16(kRunFlags + kBoss, 0x0003);
    });
    EXPECT_EQ(field(o, wram::Sprite_OamAttr), k.turns ? (k.attr ^ kFacingLeft) : k.attr);
    EXPECT_EQ(field(o, wram::Sprite_TargetXSpeed), k.turns ? 0 : 0x0180);
    EXPECT_EQ(field(o, kRunFlags), k.turns ? 0x0002 : 0x0003);
    EXPECT_EQ(marks(logged(o)), (std::vector<uint16_t>{kPlayerSlot}));
  }
}

TEST_F(Boss4Test, MovementHelpersEndAsTheWholeRunWhenCutAtTheFrameDeadline) {
  const auto world = [this](uint16_t a) {
    h.on_start([a](CpuState& c) {
      set16(wram::Sprite_CurrentSlot, kBoss);
      set16(kLink + kBoss, kPartner);
      set16(kSoundTimer + kBoss, 0);
      set16(wram::Sprite_XSub + kPartner, 0x2020);
      set16(wram::Sprite_YSub + kPartner, 0x2020);
      set16(wram::Sprite_TargetXSpeed + kBoss, 0x0100);
      set16(kTargetY + kBoss, 0x0100);
      set16(wram::Sprite_XPos + kBoss, 0x0400);
      set16(kEndXWord + kBoss, 0x0300);
      set16(wram::Camera_MaxX, 0x0200);
      c.a = a;
      c.x = kBoss;
      c.y = 0x000F;
    });
  };
  for (const uint32_t entry : {kTurn, kCountdown, kSteps0, kBobbing, kEndX, kStartX, kEndY, kStartY}) {
    SCOPED_TRACE(hex4(entry));
    world(0x0014);
    const std::vector<uint32_t> y = cuts(entry, kCallKindJsr);
    EXPECT_TRUE(boss_test::has(y, entry));
  }
  world(1);
  const std::vector<uint32_t> y = cuts(kSteps, kCallKindJsr);
  EXPECT_TRUE(boss_test::has(y, 0xB6E158) && boss_test::has(y, 0xB6E15F));
}

}  // namespace
