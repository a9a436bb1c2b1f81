// Boss group 7's movement steps: the horizontal move set up from the
// control actor by the facing bit (with the control's speed growing each
// time), the move to the target with its turn on arrival, the move record
// of the parameter stream with its speed codes, the fall under the
// control's decrement, and the plain animation steps. Every run is the body
// against the interpreter on the same image; the effects are checked
// against the stated values and order.
#include "game/boss/tests/boss7_test.h"

namespace {

using namespace boss7_test;

// Bit 14 of the attribute word. The set-up step chooses target and direction by it, and arrival
// toggles it, so successive moves cross the arena in alternate directions.
constexpr uint16_t kFacing = 0x4000;

// The step reads the running actor's facing bit but takes all the move's numbers from the control
// actor. Clear means target $00C0 at speed $0180; set means target $0030 at the negated speed,
// $10000 - $0180 = $FE80.
TEST_F(Boss7Test, MoveSetUpTakesTargetAndSignedSpeedByTheFacingBit) {
  for (const bool facing : {false, true}) {
    SCOPED_TRACE(facing ? "facing bit set" : "facing bit clear");
    const MachineOutcome o = run(kMoveSetUp, [&] {
      set16(wram::Sprite_OamAttr + slot, facing ? 0x7123 : 0x3123);
      // A non-zero Y speed beforehand, so that the zero expected below can only come from the step
      // clearing it.
      set16(wram::Sprite_YSpeed + slot, 0x0345);
      set16(wram::Sprite_Var0FC1 + control, 0x00C0);
      set16(wram::Sprite_XSub + control, 0x0030);  // the target for the bit set
      set16(wram::Sprite_XSpeed + control, 0x0180);
      set16(wram::Sprite_TargetXSpeed + control, 0x0020);
    });
    EXPECT_EQ(field(o, wram::Sprite_Var0FC1, slot), facing ? 0x0030 : 0x00C0);
    EXPECT_EQ(field(o, wram::Sprite_XSpeed, slot), facing ? 0xFE80 : 0x0180);
    // The growth is for the next move: the running actor gets $0180, the speed before growth, and
    // the control actor is left with $0180 + $0020 = $01A0. Growing first would give the actor
    // $01A0 or $FE60 instead. The control's speed stays positive whichever way the actor faces.
    EXPECT_EQ(field(o, wram::Sprite_XSpeed, control), 0x01A0);
    EXPECT_EQ(field(o, wram::Sprite_YSpeed, slot), 0);
    EXPECT_EQ(field(o, wram::Sprite_Var152D, slot), 7);
    // Set-up leaves the attribute word as it was; the turn belongs to arrival in the move step.
    EXPECT_EQ(field(o, wram::Sprite_OamAttr, slot), facing ? 0x7123 : 0x3123);
    EXPECT_EQ(ids(o), (std::vector<uint16_t>{id(kTouch), id(kAnimStart)}));
    EXPECT_EQ(calls(o)[1].a, 0x01A5);
    EXPECT_EQ(calls(o)[1].slot, slot);
    // From the pattern: only the step word plus 1, the actor's target, X
    // and Y speeds, the control actor's grown speed and the animation
    // started.
    run_declared(kMoveSetUp,
                 [&] {
                   // The same world as in the run above. The two set-ups must be changed together,
                   // or the declared cells will describe a different case from the checked values.
                   set16(wram::Sprite_OamAttr + slot, facing ? 0x7123 : 0x3123);
                   set16(wram::Sprite_YSpeed + slot, 0x0345);
                   set16(wram::Sprite_Var0FC1 + control, 0x00C0);
                   set16(wram::Sprite_XSub + control, 0x0030);
                   set16(wram::Sprite_XSpeed + control, 0x0180);
                   set16(wram::Sprite_TargetXSpeed + control, 0x0020);
                 },
                 {.results = {qel_test::field_cells(wram::Sprite_Var0FC1, slot),
                              qel_test::field_cells(wram::Sprite_XSpeed, slot),
                              qel_test::field_cells(wram::Sprite_YSpeed, slot),
                              qel_test::field_cells(wram::Sprite_XSpeed, control),
                              qel_test::field_cells(wram::Sprite_Var152D, slot),
                              qel_test::field_cells(wram::Sprite_Animation, slot)}});
  }
}

TEST_F(Boss7Test, MoveEndsWhereItReachesOrCrossesItsTargetAndTurnsRound) {
  struct Case {
    uint16_t x, speed, target;
    bool arrives;
    // On arrival this is the target itself, not where the speed would have carried the actor;
    // otherwise it is x plus the speed's signed high byte in pixels.
    uint16_t x_after;
  };
  // Speed $0300 is three pixels a frame: from $005F the actor would reach $0062, past $0060, and
  // is put back on $0060. Leftward, $FD00 takes $0041 to $003E, and it ends on $0040.
  const Case cases[] = {
      {0x0050, 0x0200, 0x0060, false, 0x0052},  // ahead to the right
      {0x005E, 0x0200, 0x0060, true, 0x0060},   // lands on it
      {0x005F, 0x0300, 0x0060, true, 0x0060},   // crosses it
      {0x0050, 0xFE00, 0x0040, false, 0x004E},  // ahead to the left
      {0x0041, 0xFD00, 0x0040, true, 0x0040},   // crosses it leftward
  };
  for (const Case& k : cases) {
    // Both facings run with every speed, because arrival is judged by the sign of the speed and
    // not by the facing bit.
    for (const uint16_t attr : {0x3000, 0x7000}) {
      SCOPED_TRACE(::testing::Message() << hex4(k.x) << " " << hex4(k.speed) << " attr " << hex4(attr));
      const MachineOutcome o = run(kMoveToTarget, [&] {
        set16(wram::Sprite_XPos + slot, k.x);
        set16(wram::Sprite_XSpeed + slot, k.speed);
        set16(wram::Sprite_Var0FC1 + slot, k.target);
        set16(wram::Sprite_OamAttr + slot, attr);
      });
      EXPECT_EQ(field(o, wram::Sprite_XPos, slot), k.x_after);
      EXPECT_EQ(field(o, wram::Sprite_Var152D, slot), k.arrives ? 8 : 7);
      // Only the facing bit is toggled, so the turn works both ways: $3000 becomes $7000 and $7000
      // becomes $3000.
      EXPECT_EQ(field(o, wram::Sprite_OamAttr, slot), k.arrives ? (attr ^ kFacing) : attr);
      const std::vector<Call> log = calls(o);
      ASSERT_EQ(log.size(), 3u);
      EXPECT_EQ(log[0].id, id(kTouch));
      EXPECT_EQ(log[1].id, id(kMoveHelper));
      // Arrival starts the turn's animation in place of advancing the current one, so either path
      // makes exactly three calls.
      EXPECT_EQ(log[2].id, id(k.arrives ? kAnimStart : kAnimAdvance));
      if (k.arrives) {
        EXPECT_EQ(log[2].a, 0x01A9);
      }
    }
  }
}

// A record is five words: X speed code, Y speed, decrement, Y sub-pixel and animation. The first
// four go to the control actor; the animation is started on the running actor.
TEST_F(Boss7Test, MoveRecordGivesTheControlActorItsSpeedsByTheCode) {
  // The stream lies in bank $C4 (the control's $1491), at $8010 + 10n.
  struct Case {
    uint16_t code, base, speed;
  };
  // Codes 1 and 2 give minus and plus eight times the base: $0010 x 8 = $0080, negated $FF80.
  // Codes 0, 3 and $FE00 are taken as the speed itself. The product keeps 16 bits: $2001 x 8 =
  // $10008 becomes $0008, negated $FFF8.
  const Case cases[] = {
      {0x0000, 0x0010, 0x0000}, {0x0001, 0x0010, 0xFF80}, {0x0002, 0x0010, 0x0080},
      {0x0003, 0x0010, 0x0003}, {0xFE00, 0x0010, 0xFE00}, {0x0001, 0x2001, 0xFFF8},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << "code " << hex4(k.code) << " base " << hex4(k.base));
    h.place("org $C4:8010\ndw $" + hex4(k.code) + ", $0420, $0030, $5A5A, $01B3\ndw $FFFF\n");
    const MachineOutcome o = run(kMoveRecord, [&] {
      set16(wram::Sprite_Var145D + control, 0x8010);
      set16(wram::Sprite_Var1491 + control, 0x00C4);
      set16(wram::Sprite_Var13E9 + control, k.base);
      set16(wram::Sprite_Var11D5 + control, 0x0021);
      set16(wram::Sprite_XSpeed + slot, 0x0111);
      set16(wram::Sprite_YSpeed + slot, 0x0222);
      set16(wram::Boss_LastMoveActor, 0x0000);
    });
    EXPECT_EQ(field(o, wram::Sprite_XSpeed, control), k.speed);
    EXPECT_EQ(field(o, wram::Sprite_YSpeed, control), 0x0420);
    // This is the word that the fall step subtracts from the running actor's Y speed.
    EXPECT_EQ(field(o, wram::Sprite_Var0F8D, control), 0x0030);
    EXPECT_EQ(field(o, wram::Sprite_YSub, control), 0x5A5A);
    // The pointer moves past the five words, $8010 + 10 = $801A, ready for the next record.
    EXPECT_EQ(field(o, wram::Sprite_Var145D, control), 0x801A);
    EXPECT_EQ(field(o, wram::Sprite_Var1375, slot), 0x0021);
    EXPECT_EQ(field(o, wram::Sprite_XSpeed, slot), 0);
    EXPECT_EQ(field(o, wram::Sprite_YSpeed, slot), 0);
    EXPECT_EQ(field(o, wram::Sprite_Var152D, slot), 10);
    EXPECT_EQ(at(o, wram::Boss_LastMoveActor), slot);
    const std::vector<Call> log = calls(o);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].id, id(kAnimStart));
    EXPECT_EQ(log[0].a, 0x01B3);
    EXPECT_EQ(log[0].slot, slot);
  }
}

TEST_F(Boss7Test, FallTakesTheControlsDecrementEveryFrameWithoutALimit) {
  struct Case {
    uint16_t speed, decrement, after;
  };
  // The subtraction wraps at 16 bits: $0000 - $0040 gives $FFC0, and $8000 - $0001 turns the most
  // negative speed into the most positive, $7FFF. A clamp would fail the last case.
  for (const Case& k : {Case{0x0100, 0x0040, 0x00C0}, Case{0x0000, 0x0040, 0xFFC0}, Case{0x8000, 0x0001, 0x7FFF}}) {
    SCOPED_TRACE(::testing::Message() << hex4(k.speed) << " - " << hex4(k.decrement));
    const MachineOutcome o = run(kFall, [&] {
      set16(wram::Sprite_YSpeed + slot, k.speed);
      set16(wram::Sprite_Var0F8D + control, k.decrement);
      set16(wram::Sprite_Var0F8D + slot, 0x7000);  // the running actor's own word does not count
    });
    EXPECT_EQ(field(o, wram::Sprite_YSpeed, slot), k.after);
    // The step word stays put, so the fall runs again next frame.
    EXPECT_EQ(field(o, wram::Sprite_Var152D, slot), 10);
    EXPECT_EQ(ids(o), (std::vector<uint16_t>{id(kTouch), id(kTerrain), id(kAnimAdvance)}));
  }
}

TEST_F(Boss7Test, PlainMovementStepsOnlyAnimateBlinkOrTouch) {
  struct Case {
    uint32_t entry;
    uint16_t step;
    std::vector<uint16_t> calls;
  };
  const Case cases[] = {
      {kBlinkStep, 5, {id(kAnimAdvance), id(kBlink)}},
      {kTouchOnly, 8, {id(kTouch), id(kAnimAdvance)}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(hex4(k.entry));
    const MachineOutcome o = run(k.entry);
    // The comparison covers order as well as content: the blink follows the animation, while the
    // contact check precedes it.
    EXPECT_EQ(ids(o), k.calls);
    EXPECT_EQ(field(o, wram::Sprite_Var152D, slot), k.step);
  }
  {
    SCOPED_TRACE("sub-pixel cleared, next step, animation $01A6");
    const MachineOutcome o = run(kClearSub, [this] { set16(wram::Sprite_XSub + slot, 0xFF00); });
    EXPECT_EQ(field(o, wram::Sprite_XSub, slot), 0);
    EXPECT_EQ(field(o, wram::Sprite_Var152D, slot), 4);
    ASSERT_EQ(calls(o).size(), 1u);
    EXPECT_EQ(calls(o)[0].id, id(kAnimStart));
    EXPECT_EQ(calls(o)[0].a, 0x01A6);
  }
}

TEST_F(Boss7Test, MovementStepsEndAsTheWholeRunWhenCut) {
  h.place("org $C4:8010\ndw $0001, $0420, $0030, $5A5A, $01B3\n");
  // One world serves all seven steps. X $005F at speed $0300 crosses the target $0060, so the move
  // step is cut on its arrival path, and the record's code 1 with base $0010 takes the negated
  // speed path.
  const auto world = [this] {
    set16(wram::Sprite_XPos + slot, 0x005F);
    set16(wram::Sprite_XSpeed + slot, 0x0300);
    set16(wram::Sprite_Var0FC1 + slot, 0x0060);
    set16(wram::Sprite_XSpeed + control, 0x0180);
    set16(wram::Sprite_Var145D + control, 0x8010);
    set16(wram::Sprite_Var1491 + control, 0x00C4);
    set16(wram::Sprite_Var13E9 + control, 0x0010);
    set16(wram::Sprite_Var0F8D + control, 0x0040);
  };
  for (const uint32_t entry : {kClearSub, kBlinkStep, kMoveSetUp, kMoveToTarget, kTouchOnly, kMoveRecord, kFall}) {
    SCOPED_TRACE(hex4(entry));
    expect_cuts(entry, world);
  }
}

}  // namespace
