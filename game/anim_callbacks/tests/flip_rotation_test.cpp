// Flip rotation, flag waits and linked animation speed: the quarter turn of
// the two flip bits in the stated cycles, the wait that goes on only in
// sub-state 3 with a flag word of 1 to $8000, the flag set and its test,
// the partner's animation speed copied after the start of $01A0, the
// counted repeat with effect $66, the small downward speed and the spawn
// after effect 3. Every run is the body against the interpreter on the same
// image; the effects are checked against the stated values.
#include "game/anim_callbacks/tests/child_fixture.h"

namespace {

using namespace child_fixture;
using anim_test::joined;

// Entry addresses with the bank in the top byte, so 0xBEE973 is $BE:E973. The sequence test below
// spells that address out in its assembly text, so the two must change together.
constexpr uint32_t kQuarterTurn = 0xBEE973, kWait = 0xBEEA8E, kSetFlag = 0xBEEA9F, kFlagTest = 0xBEEAA9;
constexpr uint32_t kLinkedSpeed = 0xBEEAB4, kRepeat = 0xBEEAD9, kSink = 0xBEEAED, kSpawnAfterSound = 0xBEEB2F;
// Added to field addresses just as slot is. It must differ from slot, or the partner's speed would
// be overwritten when the sprite's own speed is seeded in the linked-speed test.
constexpr uint16_t kPartner = 0x0012;

// The pair (bit 15, bit 14) of the attribute word.
int pair(uint16_t oam) { return oam >> 14; }

TEST_F(ChildCallbackTest, QuarterTurnRunsTheStatedCycles) {
  struct Case {
    uint16_t selector;
    std::vector<int> pairs;  // (bit 15, bit 14) as two binary digits, from 00
  };
  // The neighbours in a list form the expectations: 00, 10, 11 means that 00 must turn into 10,
  // and 10 into 11. Selectors $4000 and $8000 walk the four pairs in opposite directions, while
  // $0000 and $C000 swap between two opposite pairs.
  const Case cases[] = {
      {0x4000, {0b00, 0b10, 0b11, 0b01, 0b00}},
      {0x8000, {0b00, 0b01, 0b11, 0b10, 0b00}},
      {0x0000, {0b01, 0b10, 0b01}},
      {0xC000, {0b00, 0b11, 0b00}},
      {0x7FFF, {0b00, 0b10, 0b11, 0b01, 0b00}},  // only bits 15 and 14 count
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(hex_word(k.selector));
    // The last pair is just an expected result, so five pairs give four runs. Writing the bound as
    // i + 1 also avoids the unsigned wrap that size() - 1 would have on an empty list.
    for (size_t i = 0; i + 1 < k.pairs.size(); ++i) {
      SCOPED_TRACE(i);
      // $2ABC has bits 15 and 14 clear, so the pair passes through the OR unchanged: 0b10 gives
      // $AABC. The filler shows below that the turn leaves the other 14 bits alone.
      const uint16_t oam = static_cast<uint16_t>(k.pairs[i] << 14 | 0x2ABC);
      const MachineOutcome o = run_checked(
          kQuarterTurn,
          [&] {
            set16(wram::Sprite_Var14F9 + slot, k.selector);
            set16(wram::Sprite_OamAttr + slot, oam);
          },
          {word_of(wram::Sprite_OamAttr, slot)});
      const uint16_t after = field(o, wram::Sprite_OamAttr, slot);
      EXPECT_EQ(pair(after), k.pairs[i + 1]);
      EXPECT_EQ(after & 0x3FFF, 0x2ABC);
      EXPECT_EQ(field(o, wram::Sprite_Var14F9, slot), k.selector);
      EXPECT_TRUE(calls(o).empty());
    }
  }
}

// Here the result of one turn feeds the next inside a single run, whereas the test above seeds a
// new start for each turn.
TEST_F(ChildCallbackTest, QuarterTurnsThroughTheBodiesComeBackToTheStart) {
  struct Case {
    uint16_t selector;
    int turns;
  };
  for (const Case& k : {Case{0x4000, 4}, Case{0xC000, 2}, Case{0x8000, 4}}) {
    SCOPED_TRACE(hex_word(k.selector));
    std::string code;
    // X is loaded again from $82 before each call, so no turn depends on what the previous one
    // left in it.
    for (int i = 0; i < k.turns; ++i) code += "LDX $82; JSL $BE:E973\n";
    const MachineOutcome o = run_sequence(code + "RTL", [&] {
      set16(wram::Sprite_Var14F9 + slot, k.selector);
      // The start pair is 01, so with selector $4000 the word goes $4321, $0321, $8321, $C321 and
      // back to $4321.
      set16(wram::Sprite_OamAttr + slot, 0x4321);
    });
    EXPECT_EQ(field(o, wram::Sprite_OamAttr, slot), 0x4321);
  }
}

TEST_F(ChildCallbackTest, WaitsGoOnOrHoldByTheFlagAndTheSubState) {
  struct Case {
    const char* name;
    uint32_t entry;
    uint16_t sub_state, flag;
    bool goes_on;
  };
  // The wait takes $8000 as the last passing flag and holds on $8001. It compares the sub-state as
  // a whole word, so $0103 does not pass for 3. The flag test looks at bit 15 instead, so $8000
  // passes the wait but stops there.
  const Case cases[] = {
      {"wait: sub-state 3, flag $8000", kWait, 3, 0x8000, true},
      {"wait: sub-state 3, flag 1", kWait, 3, 0x0001, true},
      {"wait: sub-state 3, flag $8001", kWait, 3, 0x8001, false},
      {"wait: sub-state 3, flag 0", kWait, 3, 0x0000, false},
      {"wait: sub-state 2, flag 1", kWait, 2, 0x0001, false},
      {"wait: sub-state $0103, flag 1", kWait, 0x0103, 0x0001, false},
      {"flag test: bit 15 set", kFlagTest, 0, 0x8000, false},
      {"flag test: bit 15 clear", kFlagTest, 0, 0x7FFF, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const MachineOutcome o = run_checked(
        k.entry,
        [&] {
          set16(wram::Sprite_Var152D + slot, k.sub_state);
          set16(wram::Sprite_Var1375 + slot, k.flag);
          // A nonzero seed makes both exits visible: holding must clear the timer to 0, going on
          // must leave $FF80 in place.
          set16(wram::Sprite_AnimTimer + slot, 0xFF80);
        },
        {word_of(wram::Sprite_AnimTimer, slot)});  // the timer exit's
    const std::vector<Call> log = calls(o);
    // This has to be an ASSERT because log[0] is read next. A failure leaves the whole test, so
    // later cases do not run.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].id, static_cast<uint16_t>(k.goes_on ? kGoOn : kEndStep));
    EXPECT_EQ(log[0].y, kScriptPos);  // the engine goes on (or waits) from the entry after the command
    EXPECT_EQ(log[0].slot, slot);
    EXPECT_EQ(field(o, wram::Sprite_AnimTimer, slot), k.goes_on ? 0xFF80 : 0x0000);
    EXPECT_EQ(field(o, wram::Sprite_Var1375, slot), k.flag);
  }
}

// The low bits survive, which matters to the wait: flag 0 becomes $8000 and passes in sub-state 3,
// but flag 1 becomes $8001 and holds.
TEST_F(ChildCallbackTest, SetFlagSetsBit15Only) {
  for (const uint16_t flag : {0x0000, 0x0001, 0x8000, 0x8123}) {
    SCOPED_TRACE(hex_word(flag));
    const MachineOutcome o =
        run_checked(kSetFlag, [&] { set16(wram::Sprite_Var1375 + slot, flag); }, {word_of(wram::Sprite_Var1375, slot)});
    EXPECT_EQ(field(o, wram::Sprite_Var1375, slot), flag | 0x8000);
    EXPECT_TRUE(calls(o).empty());
  }
}

TEST_F(ChildCallbackTest, LinkedSpeedFollowsTheStartOf01A0) {
  struct Case {
    const char* name;
    uint16_t flag, partner_type;
  };
  // Any nonzero flag counts as linked, with or without bit 15. A partner type of 0 does not stop
  // the copy, so the speed is still taken from a freed slot.
  const Case cases[] = {
      {"linked", 0x8000, 0x0070},
      {"linked, partner slot freed", 0x0001, 0x0000},
      {"not linked", 0x0000, 0x0070},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const MachineOutcome o = run_checked(
        kLinkedSpeed,
        [&] {
          set16(wram::Sprite_Var1375 + slot, k.flag);
          set16(wram::Sprite_Var0DED + slot, kPartner);
          set16(wram::Sprite_Type + kPartner, k.partner_type);
          // Three distinct speeds tell the outcomes apart: $0040 means nothing was written, $0100
          // that the animation start had the last word, $0180 that the partner's speed was copied
          // after it.
          set16(wram::Sprite_AnimSpeed + kPartner, 0x0180);
          set16(wram::Sprite_AnimSpeed + slot, 0x0040);
          set16(wram::Sprite_Var152D + slot, 9);
        },
        joined(started(slot), {word_of(wram::Sprite_Var152D, slot)}));
    EXPECT_EQ(calls(o), (std::vector<Call>{call(kAnimStart, 0x01A0, kScriptPos, slot)}));
    // Linked sprites get sub-state 3, the value the wait requires; unlinked ones get 4, on which
    // it holds. The seed 9 is neither, so a missing write shows.
    EXPECT_EQ(field(o, wram::Sprite_Var152D, slot), k.flag ? 3 : 4);
    // Anim_Start sets $0100; the partner's speed overrides it afterwards.
    EXPECT_EQ(field(o, wram::Sprite_AnimSpeed, slot), k.flag ? 0x0180 : 0x0100);
    EXPECT_EQ(field(o, wram::Sprite_AnimSpeed, kPartner), 0x0180);
  }
}

TEST_F(ChildCallbackTest, RepeatPlays66AndStarts01A3UntilTheCountIsSpent) {
  struct Case {
    uint16_t count, after;
  };
  // The count is lowered first and then tested for zero. So 1 ends the repeat, while 0 wraps to
  // $FFFF and starts the animation again.
  for (const Case& k : {Case{1, 0}, Case{0, 0xFFFF}, Case{5, 4}}) {
    SCOPED_TRACE(k.count);
    const MachineOutcome o = run_checked(kRepeat, [&] { set16(wram::Sprite_Var13E9 + slot, k.count); },
                                         joined(started(slot), {word_of(wram::Sprite_Var13E9, slot)}));
    EXPECT_EQ(field(o, wram::Sprite_Var13E9, slot), k.after);
    const std::vector<Call> log = calls(o);
    // The sound comes first and plays even on the final pass, where it is the sole call.
    ASSERT_EQ(log.size(), k.after ? 2u : 1u);
    EXPECT_EQ(log[0].id, static_cast<uint16_t>(kSfx));
    EXPECT_EQ(log[0].a, 0x0066);
    if (k.after) {
      EXPECT_EQ(log[1].id, static_cast<uint16_t>(kAnimStart));
      EXPECT_EQ(log[1].a, 0x01A3);
      EXPECT_EQ(log[1].slot, slot);
    }
  }
}

TEST_F(ChildCallbackTest, SinkSpeedAndSpawnAfterSound) {
  const MachineOutcome sink =
      run_checked(kSink, [this] { set16(wram::Sprite_YSpeed + slot, 0x0400); }, {word_of(wram::Sprite_YSpeed, slot)});
  // $FFD8 is -40 as a signed word. The seed $0400 has the opposite sign, so a speed left untouched
  // cannot pass.
  EXPECT_EQ(field(sink, wram::Sprite_YSpeed, slot), 0xFFD8);
  EXPECT_TRUE(calls(sink).empty());
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "no free slot" : "spawned");
    // Setting kSpawnFails stages a spawn that finds no slot. The sound and the spawn request must
    // be logged in both cases; the carry flag alone tells them apart, set on failure.
    const MachineOutcome o = run_checked(kSpawnAfterSound, [&] { set16(kSpawnFails, fails ? 1 : 0); }, {kNewSlot});
    const std::vector<Call> log = calls(o);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].id, static_cast<uint16_t>(kSfx));
    EXPECT_EQ(log[0].a, 0x0003);
    EXPECT_EQ(log[1].id, static_cast<uint16_t>(kSpawnLow));
    EXPECT_EQ(log[1].y, 0xFDE5);
    EXPECT_EQ(o.flag_c, fails ? 1 : 0);
  }
}

TEST_F(ChildCallbackTest, FlipRotationAndWaitsEndAsTheWholeRunWhenCut) {
  // One setup serves all eight entries and steers them onto their longer paths: flag 1 with
  // sub-state 3 lets the wait go on and counts as linked, and count 2 drops to 1, so the repeat
  // still starts its animation.
  const auto world = [this] {
    set16(wram::Sprite_Var14F9 + slot, 0x4000);
    set16(wram::Sprite_Var152D + slot, 3);
    set16(wram::Sprite_Var1375 + slot, 0x0001);
    set16(wram::Sprite_Var0DED + slot, kPartner);
    set16(wram::Sprite_Var13E9 + slot, 2);
  };
  // A callback added to this list also needs the fields it reads seeded in the setup above.
  for (const uint32_t entry :
       {kQuarterTurn, kWait, kSetFlag, kFlagTest, kLinkedSpeed, kRepeat, kSink, kSpawnAfterSound}) {
    SCOPED_TRACE(hex_word(entry));
    expect_cuts(entry, world);
  }
}

}  // namespace
