// Boss group 4's patrol flight: the start of a cycle, the climb to the top
// of the box and the bobbing patrol, each with the sound countdown and the
// hit test. Body against the interpreter on the same image; runs, speeds
// and sub-state changes from the stated steps.
#include "game/boss/tests/group4_fixture.h"

namespace {

using namespace boss4_test;

// The partner at ($0300, $0100), extents right $40 / left $60 and up $30 /
// down $20, cruise speeds $0140 / $00C0.
void box() {
  set16(wram::Sprite_XPos + kPartner, 0x0300);
  set16(wram::Sprite_YPos + kPartner, 0x0100);
  // Each word packs two extents: the low byte is added to the partner's position, the high byte
  // subtracted. $6040 puts the ends of a horizontal run at $0300 + $40 = $0340 or $0300 - $60 =
  // $02A0.
  set16(wram::Sprite_XSub + kPartner, 0x6040);
  set16(wram::Sprite_YSub + kPartner, 0x2030);
  set16(wram::Sprite_XSpeed + kPartner, 0x0140);
  set16(wram::Sprite_YSpeed + kPartner, 0x00C0);
  set16(wram::Camera_MinX, 0x0100);
  set16(wram::Camera_MaxX, 0x0600);
}

// The boss patrolling in the box: in sub-state `sub` at (x, y), facing
// higher X, with its run flags, the runs' end points ($0340, end_y) and
// their targets ($0140, target_y).
struct Patrol {
  // In `flags`, bit 0 marks a horizontal run and bit 1 a vertical one. While a bit is set, the
  // start of that run leaves its end point and target alone.
  uint16_t sub, x, y, flags, end_y, target_y;
};
void patrolling(const Patrol& p) {
  // The partner's box comes first, so a test that needs another layout must change it after
  // calling this function.
  box();
  set16(kSub + kBoss, p.sub);
  set16(wram::Sprite_XPos + kBoss, p.x);
  set16(wram::Sprite_YPos + kBoss, p.y);
  set16(wram::Sprite_OamAttr + kBoss, 0x3000);
  set16(kRunFlags + kBoss, p.flags);
  set16(kEndXWord + kBoss, 0x0340);
  set16(kEndYWord + kBoss, p.end_y);
  set16(wram::Sprite_TargetXSpeed + kBoss, 0x0140);
  set16(kTargetY + kBoss, p.target_y);
}

TEST_F(Boss4Test, CycleStartTakesTheBaseSpeedStartsBothRunsAndMovesOn) {
  struct Case {
    const char* what;
    uint16_t attr, partner_y, end_x, speed_x, end_y, target_y;
  };
  // In the last row $FFE0 + $30 wraps to $0010. That end point is numerically below the partner's
  // height, so the expected target is negated to $FEE0 although the upward extent was used.
  const Case cases[] = {
      {"facing higher X", 0x3000, 0x0100, 0x0340, 0x0120, 0x0130, 0x0120},
      {"facing lower X", 0x7000, 0x0100, 0x02A0, 0xFEE0, 0x0130, 0x0120},
      {"a top of the box that wraps past $FFFF", 0x3000, 0xFFE0, 0x0340, 0x0120, 0x0010, 0xFEE0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const MachineOutcome o = handler(kCycleStart, [&] {
      box();
      set16(wram::Sprite_YPos + kPartner, k.partner_y);
      // This differs from both cruise speeds that box() sets, so targets of $0120 or its negative
      // show that the runs start after the base speed has been copied.
      set16(kBaseSpeed + kPartner, 0x0120);
      set16(wram::Sprite_OamAttr + kBoss, k.attr);
      set16(kRunFlags + kBoss, 0x0003);  // stale bits are cleared first
      set16(kSub + kBoss, 0);
    });
    EXPECT_EQ(field(o, wram::Sprite_XSpeed, kPartner), 0x0120);
    EXPECT_EQ(field(o, wram::Sprite_YSpeed, kPartner), 0x0120);
    EXPECT_EQ(field(o, kEndXWord), k.end_x);
    EXPECT_EQ(field(o, wram::Sprite_TargetXSpeed), k.speed_x);
    EXPECT_EQ(field(o, kEndYWord), k.end_y);
    EXPECT_EQ(field(o, kTargetY), k.target_y);
    // The flags are 3 before and after, so this check alone can't tell restarted runs from
    // untouched ones. The end points and targets above do, since a run start skips its work while
    // its bit is set.
    EXPECT_EQ(field(o, kRunFlags), 0x0003);
    EXPECT_EQ(field(o, kSub), 1);
    // No step or velocity mark appears: this frame lays out the runs but doesn't move the boss.
    EXPECT_EQ(logged(o), (std::vector<uint16_t>{kConsume, 0, kTouch, kAdvance}));
    // From the pattern: the partner's two cruise speeds, the boss's run
    // flags, both runs' end points and targets and its sub-state, nothing else.
    using qel_test::field_cells;
    handler_declared(kCycleStart,
                     [&] {
                       box();
                       set16(wram::Sprite_YPos + kPartner, k.partner_y);
                       set16(kBaseSpeed + kPartner, 0x0120);
                       set16(wram::Sprite_OamAttr + kBoss, k.attr);
                       set16(kRunFlags + kBoss, 0x0003);
                       set16(kSub + kBoss, 0);
                       // An event of 1 would set sub-state 3 and count down the partner's
                       // kHitsLeft, which isn't among the declared changes.
                       set16(wram::Sprite_HitEvent + kBoss, 0);  // no hit pending
                     },
                     {.results = {field_cells(wram::Sprite_XSpeed, kPartner), field_cells(wram::Sprite_YSpeed, kPartner),
                                  field_cells(kRunFlags, kBoss), field_cells(kEndXWord, kBoss),
                                  field_cells(wram::Sprite_TargetXSpeed, kBoss), field_cells(kEndYWord, kBoss),
                                  field_cells(kTargetY, kBoss), field_cells(kSub, kBoss)}});
  }
}

TEST_F(Boss4Test, ClimbMovesOnWhenTheVerticalRunEndsWithAHorizontalRunUnderWay) {
  struct Case {
    const char* what;
    uint16_t boss_x, boss_y, flags;
    uint16_t flags_after, sub_after, end_x_after, attr_after;
  };
  // Runs toward ($0340, $0130), both targets positive, speeds 0.
  const Case cases[] = {
      {"both runs go on", 0x0320, 0x0120, 0x0003, 0x0003, 1, 0x0340, 0x3000},
      {"the vertical run ends", 0x0320, 0x0130, 0x0003, 0x0001, 2, 0x0340, 0x3000},
      {"both end: a new horizontal run first", 0x0340, 0x0131, 0x0003, 0x0001, 2, 0x02A0, 0x7000},
      {"the horizontal run ends alone: turned", 0x0341, 0x0120, 0x0003, 0x0002, 1, 0x0340, 0x7000},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const MachineOutcome o = handler(kClimb, [&] { patrolling({1, k.boss_x, k.boss_y, k.flags, 0x0130, 0x00C0}); });
    EXPECT_EQ(field(o, kRunFlags), k.flags_after);
    EXPECT_EQ(field(o, kSub), k.sub_after);
    EXPECT_EQ(field(o, kEndXWord), k.end_x_after);
    EXPECT_EQ(field(o, wram::Sprite_OamAttr), k.attr_after);
    // One count was taken from $0040. The result isn't negative, so there is no reload and no
    // kSound mark below.
    EXPECT_EQ(field(o, kSoundTimer), 0x003F);
    EXPECT_EQ(marks(logged(o)),
              (std::vector<uint16_t>{kStepY, kStepX, kVelocity, kConsume, kTouch, kAdvance}));
  }
}

TEST_F(Boss4Test, FirstClimbToAZeroUpwardExtentEndsAtOnceForABossAtTheHeight) {
  const MachineOutcome start_cycle = handler(kCycleStart, [] {
    box();
    // With a low byte of 0 the end point is the partner's height itself, $0100, where the boss
    // already stands. The target stays positive, and a positive run ends on reaching its end
    // point; a negated one would go on from there.
    set16(wram::Sprite_YSub + kPartner, 0x2000);
    set16(kBaseSpeed + kPartner, 0x0100);
    set16(wram::Sprite_YPos + kBoss, 0x0100);
    set16(wram::Sprite_XPos + kBoss, 0x0300);
  });
  EXPECT_EQ(field(start_cycle, kEndYWord), 0x0100);
  Machine m;
  // The climb must see the flags, end points and targets that the cycle start wrote, so its RAM is
  // carried over and only the log is cleared.
  m.ram = start_cycle.wram;
  m.clear_log();
  const MachineOutcome o = run_frame(h, m, kClimb, 2);
  EXPECT_EQ(field(o, kSub), 2);
  EXPECT_EQ(field(o, kRunFlags), 0x0001);
  EXPECT_EQ(field(o, kTargetY), 0);
}

TEST_F(Boss4Test, BobbingPatrolStartsAVerticalRunAndStepsBackWhenTheHorizontalRunEnds) {
  struct Case {
    const char* what;
    uint16_t boss_x, boss_y;
    uint16_t sub_after, flags_after, end_y_after;
  };
  // $1111 is a marker for an end point that wasn't written. At $0100 the new run goes up to $0130;
  // one pixel higher it goes down to $0100 - $20 = $00E0.
  const Case cases[] = {
      {"the run goes on", 0x0320, 0x0100, 2, 0x0001, 0x1111},
      {"it ends at or below the height: up", 0x0340, 0x0100, 1, 0x0002, 0x0130},
      {"it ends above the height: down", 0x0340, 0x0101, 1, 0x0002, 0x00E0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const MachineOutcome o = handler(kBob, [&] {
      patrolling({2, k.boss_x, k.boss_y, 0x0001, 0x1111, 0x0080});
      // Bobbing reverses its target once the speed equals it. Starting from 0 keeps $0080 in place
      // for the row that goes on bobbing.
      set16(wram::Sprite_YSpeed + kBoss, 0x0000);
    });
    EXPECT_EQ(field(o, kSub), k.sub_after);
    EXPECT_EQ(field(o, kRunFlags), k.flags_after);
    EXPECT_EQ(field(o, kEndYWord), k.end_y_after);
    if (k.sub_after == 2) {
      // Bobbing: two vertical steps toward the kept target in the frame.
      EXPECT_EQ(field(o, kTargetY), 0x0080);
      // The second step starts from the speed the first one left, hence the nested calls.
      EXPECT_EQ(field(o, wram::Sprite_YSpeed), qel_test::ramped(qel_test::ramped(0, 0x0080, 0), 0x0080, 0));
    } else {
      // The new vertical run replaces the bobbing target with the partner's cruise speed, negated
      // when heading down.
      EXPECT_EQ(field(o, kTargetY), k.boss_y == 0x0100 ? 0x00C0 : 0xFF40);
    }
    EXPECT_EQ(marks(logged(o)),
              (std::vector<uint16_t>{kStepY, kStepY, kStepX, kVelocity, kConsume, kTouch, kAdvance}));
  }
}

TEST_F(Boss4Test, HitInAPatrolHandlerReplacesTheSubStateAfterTheHandlersOwnChange) {
  for (const uint32_t entry : {kCycleStart, kClimb, kBob}) {
    SCOPED_TRACE(hex4(entry));
    const MachineOutcome o = handler(entry, [entry] {
      // The boss stands on both end points, so the cycle start would leave sub-state 1 and the
      // climb 2. Ending at 3 shows that the hit is handled after those changes.
      patrolling({static_cast<uint16_t>(entry == kCycleStart ? 0 : entry == kClimb ? 1 : 2), 0x0340, 0x0130, 0x0003,
                  0x0130, 0x00C0});
      set16(wram::Sprite_HitEvent + kBoss, 1);
      set16(kHitsLeft + kPartner, 4);
    });
    EXPECT_EQ(field(o, kSub), 3);
    EXPECT_EQ(field(o, kHitsLeft, kPartner), 3);
    const std::vector<uint16_t> log = marks(logged(o));
    // This must stop the test on failure, because stepping back four entries from the end of a
    // shorter log is undefined.
    ASSERT_GE(log.size(), 4u);
    // Only the tail is compared, since the handlers log different steps before it. On a hit,
    // kSound and kStart take the place of kTouch.
    EXPECT_EQ(std::vector<uint16_t>(log.end() - 4, log.end()),
              (std::vector<uint16_t>{kConsume, kSound, kStart, kAdvance}));
  }
}

TEST_F(Boss4Test, PatrolHandlersEndAsTheWholeRunWhenCutAtTheFrameDeadline) {
  for (const uint32_t entry : {kCycleStart, kClimb, kBob}) {
    SCOPED_TRACE(hex4(entry));
    h.on_start(start(
        [] {
          // The handlers are entered directly by address, so one sub-state value serves all three.
          // Standing on both end points brings the run endings into the frames being cut.
          patrolling({0, 0x0340, 0x0130, 0x0003, 0x0130, 0x00C0});
          // A count of 0 passes below zero in this frame, so the generator reload and the sound
          // start are cut as well.
          set16(kSoundTimer + kBoss, 0);
        },
        2, 2));
    const std::vector<uint32_t> y = cuts(entry, kCallKindJsl);
    EXPECT_TRUE(boss_test::has(y, entry));
  }
}

}  // namespace
