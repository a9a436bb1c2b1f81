// Child- and partner-linked boss callbacks: the child's spawn and links
// (also when no slot is free), the frame timed by the child's counter, the
// removal of a spent child as the current actor, the partner's speeds, the
// shakes and the sound effects chosen by size. Every run is the body
// against the interpreter on the same image; the effects are checked
// against the stated values and order.
#include "game/anim_callbacks/tests/child_fixture.h"

namespace {

using namespace child_fixture;

constexpr uint32_t kSpawnFd0b = 0xBEEE4A, kTurnBack = 0xBEEE58, kStart01A6 = 0xBEEE5F, kSpawnChild = 0xBEEE66;
constexpr uint32_t kTimeByChild = 0xBEEE9A, kRemoveChild = 0xBEEEB8, kSubState2 = 0xBEEEDE, kSpawnHighFcbf = 0xBEEEE5;
constexpr uint32_t kFollowPartner = 0xBEEEF6, kShake0200 = 0xBEEF0E, kImpact = 0xBEEF15;
// Byte offsets added to a field's base address, not slot indices. They differ from each other and
// from 0, so a link written to the wrong actor shows up as a wrong number, and 0 stays free to
// mean that no child was made.
constexpr uint16_t kChild = 0x0016, kPartner = 0x0012;

// The callback does not branch on the spawn's result: the log and the two state words must come
// out alike in both passes. Only the stored link and the place that receives the partner link
// differ.
TEST_F(ChildCallbackTest, ChildSpawnLinksTheChildAndThePartnerEvenWithoutASlot) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "no free slot" : "spawned");
    // A failed spawn yields offset 0, and the partner link is still written through it. The word
    // expected to change is then the one at offset 0 instead of the one at $0016.
    const uint16_t made_in = fails ? 0 : kChild;
    const MachineOutcome o = run_checked(
        kSpawnChild,
        [&] {
          set16(kSpawnFails, fails ? 1 : 0);
          set16(kSpawnSlot, kChild);
          set16(wram::Sprite_Var0DED + slot, kPartner);
          // Both places the partner link could land get the same marker. After the run one holds
          // $0012 and the other must still hold $1111.
          set16(wram::Sprite_Var0DED + kChild, 0x1111);
          set16(wram::Sprite_Var0DED + 0, 0x1111);
          set16(wram::Sprite_Var14F9 + slot, 0x2222);
          // Starting from $00F0 shows that the word is replaced as a whole: setting bits 0 and 1
          // in it would give $00F3, not the expected 3.
          set16(wram::Sprite_Var11A1 + slot, 0x00F0);
        },
        {word_of(wram::Sprite_Var14F9, slot), word_of(wram::Sprite_Var0DED, made_in), word_of(wram::Sprite_Var11A1, slot),
         word_of(wram::Sprite_Var109D, slot), kNewSlot});
    const std::vector<Call> log = calls(o);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].id, static_cast<uint16_t>(kFreeGfx));
    EXPECT_EQ(log[1].id, static_cast<uint16_t>(kSpawnLow));
    EXPECT_EQ(log[1].y, 0xFC93);
    EXPECT_EQ(log[2].id, static_cast<uint16_t>(kSfxAlt));
    EXPECT_EQ(log[2].a, 0x0017);
    const uint16_t made = fails ? 0 : kChild;
    EXPECT_EQ(field(o, wram::Sprite_Var14F9, slot), made);
    EXPECT_EQ(field(o, wram::Sprite_Var0DED, made), kPartner);
    // Looks at the place not used in this pass: the child's word when the spawn failed, the word
    // at offset 0 when it succeeded.
    EXPECT_EQ(field(o, wram::Sprite_Var0DED, fails ? kChild : 0), 0x1111);
    EXPECT_EQ(field(o, wram::Sprite_Var11A1, slot), 3);
    EXPECT_EQ(field(o, wram::Sprite_Var109D, slot), 2);
  }
}

TEST_F(ChildCallbackTest, FrameTimedByTheChildsCounter) {
  struct Case {
    uint16_t counter, child_link, timer;
  };
  // With a nonzero child_link the expected timers fit ((counter mod $30) + 8) in the high byte:
  // $0040 leaves $10, giving $1800, and $002F stays $2F, giving $3700. At $0030 the remainder
  // wraps to 0, giving $0800. With child_link 0 the counter plays no part and the timer is $4000.
  const Case cases[] = {
      {0x0010, 0x0008, 0x1800}, {0x0040, 0x0008, 0x1800}, {0x002F, 0x0008, 0x3700},
      {0x0030, 0x0008, 0x0800}, {0x0000, 0x0008, 0x0800}, {0x0010, 0x0000, 0x4000},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << hex_word(k.counter) << " " << hex_word(k.child_link));
    const MachineOutcome o = run_checked(
        kTimeByChild,
        [&] {
          set16(wram::Sprite_Var14F9 + slot, kChild);
          // The same field is read twice along the chain: the actor's word leads to the child, and
          // the child's own word decides between the computed timer and the fixed one.
          set16(wram::Sprite_Var14F9 + kChild, k.child_link);
          set16(wram::Sprite_Var14C5 + kChild, k.counter);
          // $FF00 equals none of the expected timers, so a run that leaves the timer alone fails
          // in every row.
          set16(wram::Sprite_AnimTimer + slot, 0xFF00);
        },
        {word_of(wram::Sprite_AnimTimer, slot)});
    EXPECT_EQ(field(o, wram::Sprite_AnimTimer, slot), k.timer);
    // The counter is only read here; timing a frame must not advance it.
    EXPECT_EQ(field(o, wram::Sprite_Var14C5, kChild), k.counter);
    EXPECT_TRUE(calls(o).empty());
  }
}

TEST_F(ChildCallbackTest, SpentChildIsRemovedAsTheCurrentActor) {
  // Only 0 counts as spent. With 1 the callback must do nothing at all, which pins the boundary.
  for (const uint16_t counter : {0x0000, 0x0001}) {
    SCOPED_TRACE(counter);
    // The cells for the animation start come from started(slot); the loop adds the three words
    // that the removal leaves at 0. The same list serves the pass with counter 1, where the field
    // checks below show that nothing moved.
    std::vector<qel_test::Cells> changes = started(slot);
    for (const qel_test::Cells c : {word_of(wram::Sprite_Type, kChild), word_of(wram::Sprite_Var11A1, slot),
                                    word_of(wram::Sprite_Var109D, slot)}) {
      changes.push_back(c);
    }
    const MachineOutcome o = run_checked(
        kRemoveChild,
        [&] {
          set16(wram::Sprite_Var14F9 + slot, kChild);
          set16(wram::Sprite_Var14C5 + kChild, counter);
          set16(wram::Sprite_Type + kChild, 0x0071);
          // 3 and 2 are the values the child's spawn leaves in these two words, so this scene
          // continues from that state and the removal has to bring both back to 0.
          set16(wram::Sprite_Var11A1 + slot, 3);
          set16(wram::Sprite_Var109D + slot, 2);
        },
        changes);
    EXPECT_EQ(field(o, wram::Sprite_Var14F9, slot), kChild);  // keeps the old offset
    // The despawn acts on the current actor, so the callback must point the current slot at the
    // child and then put it back. Without the restore, the animation start that follows would run
    // for the removed child.
    EXPECT_EQ(at(o, wram::Sprite_CurrentSlot), slot);
    if (counter != 0) {
      EXPECT_TRUE(calls(o).empty());
      EXPECT_EQ(field(o, wram::Sprite_Type, kChild), 0x0071);
      EXPECT_EQ(field(o, wram::Sprite_Var11A1, slot), 3);
      EXPECT_EQ(field(o, wram::Sprite_Var109D, slot), 2);
      continue;
    }
    const std::vector<Call> log = calls(o);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].id, static_cast<uint16_t>(kDespawn));
    // The slot recorded with each call proves the switch: the child during the despawn, the actor
    // again by the time animation $01A7 starts.
    EXPECT_EQ(log[0].slot, kChild);
    EXPECT_EQ(ids(o)[1], id_a(kSfxAlt, 0));
    EXPECT_EQ(log[2].id, static_cast<uint16_t>(kAnimStart));
    EXPECT_EQ(log[2].a, 0x01A7);
    EXPECT_EQ(log[2].slot, slot);
    EXPECT_EQ(field(o, wram::Sprite_Type, kChild), 0);
    EXPECT_EQ(field(o, wram::Sprite_Var11A1, slot), 0);
    EXPECT_EQ(field(o, wram::Sprite_Var109D, slot), 0);
  }
}

TEST_F(ChildCallbackTest, FollowingThePartnerCopiesBothSpeedsAndSoundsOnlyWhenItRisesOrFalls) {
  struct Case {
    uint16_t x, y;
  };
  // The rows separate the two speeds: X alone moving stays silent, while a Y speed of either sign
  // plays the effect, even with X at 0.
  for (const Case& k : {Case{0x0180, 0x0000}, Case{0xFE80, 0x0300}, Case{0x0000, 0xFD00}}) {
    SCOPED_TRACE(::testing::Message() << hex_word(k.x) << " " << hex_word(k.y));
    const MachineOutcome o = run_checked(
        kFollowPartner,
        [&] {
          set16(wram::Sprite_Var0DED + slot, kPartner);
          set16(wram::Sprite_XSpeed + kPartner, k.x);
          set16(wram::Sprite_YSpeed + kPartner, k.y);
          set16(wram::Sprite_XSpeed + slot, 0x1111);
          set16(wram::Sprite_YSpeed + slot, 0x1111);
        },
        {word_of(wram::Sprite_XSpeed, slot), word_of(wram::Sprite_YSpeed, slot)});
    EXPECT_EQ(field(o, wram::Sprite_XSpeed, slot), k.x);
    EXPECT_EQ(field(o, wram::Sprite_YSpeed, slot), k.y);
    EXPECT_EQ(ids(o), k.y ? std::vector<IdA>{id_a(kSfxAlt2, 1)} : std::vector<IdA>{});
  }
}

TEST_F(ChildCallbackTest, ImpactStopsShakesByThePartnerAndChoosesTheEffectBySize) {
  struct Case {
    uint16_t strength, effect;
  };
  // $3FFF and $4000 pin the threshold. $C000 must give the large effect too, which rules out a
  // signed comparison, where it would count as -$4000 and fall below the limit.
  for (const Case& k : {Case{0x4000, 0x15}, Case{0x3FFF, 0x08}, Case{0xC000, 0x15}, Case{0x0000, 0x08}}) {
    SCOPED_TRACE(hex_word(k.strength));
    const MachineOutcome o = run_checked(
        kImpact,
        [&] {
          set16(wram::Sprite_Var0DED + slot, kPartner);
          // The strength is taken from the partner's YSub word, not from the actor's own, and
          // reaches the shake unchanged.
          set16(wram::Sprite_YSub + kPartner, k.strength);
          set16(wram::Sprite_XSpeed + slot, 0x0234);
        },
        {word_of(wram::Sprite_XSpeed, slot)});
    EXPECT_EQ(field(o, wram::Sprite_XSpeed, slot), 0);
    EXPECT_EQ(ids(o), (std::vector<IdA>{id_a(kShake, k.strength), id_a(kSfx, k.effect)}));
  }
}

// These cases use run without a list of changed cells, so only the words and calls named below are
// checked.
TEST_F(ChildCallbackTest, SmallBossCallbacksDoTheirOneThing) {
  {
    SCOPED_TRACE("effect 3, then template $FD0B");
    for (const bool fails : {false, true}) {
      const MachineOutcome o = run(kSpawnFd0b, [&] { set16(kSpawnFails, fails ? 1 : 0); });
      const std::vector<Call> log = calls(o);
      ASSERT_EQ(log.size(), 2u);
      EXPECT_EQ(ids(o)[0], id_a(kSfx, 3));
      EXPECT_EQ(log[1].id, static_cast<uint16_t>(kSpawnLow));
      EXPECT_EQ(log[1].y, 0xFD0B);
      // The carry left by the spawn passes through to the caller: set when no slot was free, clear
      // otherwise.
      EXPECT_EQ(o.flag_c, fails ? 1 : 0);
    }
  }
  {
    SCOPED_TRACE("sub-pixel cleared, then the turn");
    const MachineOutcome o = run(kTurnBack, [this] { set16(wram::Sprite_XSub + slot, 0x00C0); });
    EXPECT_EQ(field(o, wram::Sprite_XSub, slot), 0);
    const std::vector<Call> log = calls(o);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].id, static_cast<uint16_t>(kTurnAround));
    EXPECT_EQ(log[0].slot, slot);
  }
  {
    SCOPED_TRACE("animation $01A6");
    const MachineOutcome o = run(kStart01A6);
    // Compares the whole call, so the start must also receive the script position in Y and the
    // actor's slot, not just the animation number.
    EXPECT_EQ(calls(o), (std::vector<Call>{call(kAnimStart, 0x01A6, kScriptPos, slot)}));
  }
  {
    SCOPED_TRACE("sub-state 2");
    const MachineOutcome o = run(kSubState2, [this] { set16(wram::Sprite_Var152D + slot, 5); });
    EXPECT_EQ(field(o, wram::Sprite_Var152D, slot), 2);
    EXPECT_TRUE(calls(o).empty());
  }
  {
    SCOPED_TRACE("high-range spawn of $FCBF");
    const MachineOutcome o = run(kSpawnHighFcbf, [this] {
      // Nonzero markers in both words, so that the $0020 and the 0 expected below can only come
      // from the callback's own writes.
      set16(wram::Sprite_Var0EBD + slot, 0x1111);
      set16(wram::Sprite_Var0F59 + slot, 0x1111);
    });
    EXPECT_EQ(field(o, wram::Sprite_Var0EBD, slot), 0x0020);
    EXPECT_EQ(field(o, wram::Sprite_Var0F59, slot), 0);
    const std::vector<Call> log = calls(o);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].id, static_cast<uint16_t>(kSpawnHigh));
    EXPECT_EQ(log[0].y, 0xFCBF);
  }
  {
    SCOPED_TRACE("shake $0200");
    const MachineOutcome o = run(kShake0200);
    EXPECT_EQ(ids(o), (std::vector<IdA>{id_a(kShake, 0x0200)}));
  }
}

TEST_F(ChildCallbackTest, LinkedBossCallbacksEndAsTheWholeRunWhenCut) {
  // One scene that sends each branching callback down its longer path: the child's link is
  // nonzero, so the timer is computed; its counter is 0, so the child is removed; the partner's Y
  // speed is nonzero, so the effect plays; and $5000 is above the impact threshold.
  const auto world = [this] {
    set16(kSpawnSlot, kChild);
    set16(wram::Sprite_Var0DED + slot, kPartner);
    set16(wram::Sprite_Var14F9 + slot, kChild);
    set16(wram::Sprite_Var14F9 + kChild, 0x0008);
    set16(wram::Sprite_Var14C5 + kChild, 0x0000);
    set16(wram::Sprite_YSpeed + kPartner, 0x0100);
    set16(wram::Sprite_YSub + kPartner, 0x5000);
  };
  for (const uint32_t entry : {kSpawnFd0b, kTurnBack, kStart01A6, kSpawnChild, kTimeByChild, kRemoveChild,
                               kSubState2, kSpawnHighFcbf, kFollowPartner, kShake0200, kImpact}) {
    SCOPED_TRACE(hex_word(entry));
    expect_cuts(entry, world);
  }
}

}  // namespace
