// Child spawn, hold and throw callbacks: the spawn-and-hold with its two-way
// link and its refusal while a child is held, the throw toward the
// thrower's facing with event 8 and the thrower's target speed, the plain
// spawns that return the spawn's carry, the list steps and the throw
// animation. Every run is the body against the interpreter on the same
// image; the effects are checked against the stated values.
#include "game/anim_callbacks/tests/child_fixture.h"

namespace {

using namespace child_fixture;

// Runs the child callbacks one at a time, then in sequences, and compares the calls they make and
// the words they leave with fixed values. Sprite_Var1375 ties them together: the hold and the
// plain template spawn act only while the thrower's word is 0, the hold fills it and the child's,
// and the throw needs it nonzero and clears the thrower's alone. Most tests preset the words in a
// lambda, run an entry and read back the call log and the fields. The sequence and script tests
// instead carry the link from one callback to the next, and the last test cuts the runs short.
constexpr uint32_t kSendOffCb = 0xBEDBE1, kThrowAnim = 0xBEDE0E, kNextThrow = 0xBEDE15, kNextThrowNow = 0xBEDE1C;
constexpr uint32_t kPlainChild = 0xBEDE29, kHold = 0xBEDE36, kThrow = 0xBEDE66;
constexpr uint16_t kChild = 0x0014;

// The child's fields the hold and the throw write, preset to a marker.
constexpr uint16_t kChildFields[] = {wram::Sprite_Var1375, wram::Sprite_Var13E9, wram::Sprite_Var145D,
                                     wram::Sprite_HitEvent, wram::Sprite_XSpeed, wram::Sprite_TargetXSpeed,
                                     wram::Sprite_YSpeed, wram::Sprite_ContactFlags};

// The marker separates a word that was cleared from one that was never touched: after a hold the
// child's Sprite_Var13E9 must read 0, and after a refused hold it must still read 0x1111.
void mark_child() {
  for (const uint16_t f : kChildFields) set16(f + kChild, 0x1111);
}

TEST_F(ChildCallbackTest, HoldSpawnsOnceLinksBothWaysAndPlaysItsSound) {
  struct Case {
    const char* name;
    uint16_t held;
    bool fails;
  };
  const Case cases[] = {
      {"nothing held: spawn and hold", 0, false},
      {"a child held already: nothing", 0x0016, false},
      {"no free slot: link cleared, no sound", 0, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The two links, the child's two cleared words and the spawn's DP $86.
    const MachineOutcome o = run_checked(
        kHold,
        [&] {
          set16(wram::Sprite_Var1375 + slot, k.held);
          set16(kSpawnFails, k.fails ? 1 : 0);
          set16(kSpawnSlot, kChild);
          // This also overwrites the child's own link with 0x1111, so a later match with the
          // thrower's slot can only come from the hold.
          mark_child();
        },
        {word_of(wram::Sprite_Var1375, slot), word_of(wram::Sprite_Var1375, kChild),
         word_of(wram::Sprite_Var13E9, kChild), word_of(wram::Sprite_Var145D, kChild), kNewSlot});
    std::vector<IdA> want;
    // The expected log grows in call order: the spawn is tried only with an empty link, and the
    // sound follows only a spawn that worked. A failed spawn therefore leaves one entry and a
    // refused hold none.
    if (k.held == 0) want.push_back({static_cast<uint16_t>(kSpawnLow), 0});
    if (k.held == 0 && !k.fails) want.push_back({static_cast<uint16_t>(kSfx), 0x0026});
    EXPECT_EQ(ids(o), want);
    // A refused hold logs no call, so reading entry 0 without this guard would run past the end of
    // an empty vector.
    if (k.held == 0) {
      EXPECT_EQ(calls(o)[0].y, 0x8DC5);  // the template
    }
    const bool made = k.held == 0 && !k.fails;
    // One fallback value covers both ways of not spawning: the refused hold keeps 0x0016, and the
    // failed spawn ends with 0.
    EXPECT_EQ(field(o, wram::Sprite_Var1375, slot), made ? kChild : k.held);
    EXPECT_EQ(field(o, wram::Sprite_Var1375, kChild), made ? slot : 0x1111);
    EXPECT_EQ(field(o, wram::Sprite_Var13E9, kChild), made ? 0 : 0x1111);
    EXPECT_EQ(field(o, wram::Sprite_Var145D, kChild), made ? 0 : 0x1111);
    // The event and the speeds belong to the throw, so a successful hold must leave the marker in
    // them too.
    for (const uint16_t f : {wram::Sprite_HitEvent, wram::Sprite_XSpeed, wram::Sprite_YSpeed}) {
      EXPECT_EQ(field(o, f, kChild), 0x1111);
    }
  }
}

TEST_F(ChildCallbackTest, ThrowLaunchesTheHeldChildTowardTheFacing) {
  struct Case {
    const char* name;
    uint16_t held, oam, target;
  };
  // Bit 0x4000 of the attribute word alone decides the facing: 0x2000 is right, while 0x6000 and
  // 0x4000 are both left.
  const Case cases[] = {
      {"facing right", kChild, 0x2000, 0x0180},
      {"facing left", kChild, 0x6000, 0x0180},
      {"facing left, negative target speed", kChild, 0x4000, 0xFF40},
      {"nothing held", 0, 0x4000, 0x0180},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The thrower's link and the child's words the throw names.
    std::vector<qel_test::Cells> thrown = {word_of(wram::Sprite_Var1375, slot)};
    // The child's own link is left out of the list because the throw does not change it.
    for (const uint16_t f : kChildFields) {
      if (f != wram::Sprite_Var1375) thrown.push_back(word_of(f, kChild));
    }
    const MachineOutcome o = run_checked(
        kThrow,
        [&] {
          set16(wram::Sprite_Var1375 + slot, k.held);
          set16(wram::Sprite_OamAttr + slot, k.oam);
          set16(wram::Sprite_Var1491 + slot, k.target);
          mark_child();
          // This must follow mark_child, which fills the same word with 0x1111. In the other order
          // the child would not name its thrower, and the check that the link survives the throw
          // would fail.
          set16(wram::Sprite_Var1375 + kChild, slot);
        },
        thrown);
    if (k.held == 0) {
      EXPECT_TRUE(calls(o).empty());
      // The child's link is skipped here because it was preset to the thrower's slot, not to the
      // marker.
      for (const uint16_t f : kChildFields) {
        if (f != wram::Sprite_Var1375) {
          EXPECT_EQ(field(o, f, kChild), 0x1111);
        }
      }
      continue;
    }
    const bool left = (k.oam & 0x4000) != 0;
    EXPECT_EQ(ids(o), (std::vector<IdA>{{static_cast<uint16_t>(kSfx), 0x005C}}));
    EXPECT_EQ(field(o, wram::Sprite_Var1375, slot), 0);
    EXPECT_EQ(field(o, wram::Sprite_Var1375, kChild), slot);  // still names the thrower
    EXPECT_EQ(field(o, wram::Sprite_Var13E9, kChild), 0x0030);
    EXPECT_EQ(field(o, wram::Sprite_Var145D, kChild), 0x0020);
    EXPECT_EQ(field(o, wram::Sprite_HitEvent, kChild), 8);
    // 0xFA00 is -0x0600 in 16 bits, so both facings launch at the same speed.
    EXPECT_EQ(field(o, wram::Sprite_XSpeed, kChild), left ? 0xFA00 : 0x0600);
    // The negation is done in int, so the cast brings it back to 16 bits before the comparison.
    // Facing left, 0x0180 becomes 0xFE80, and the negative 0xFF40 becomes 0x00C0: the target is
    // negated, not forced to point left.
    EXPECT_EQ(field(o, wram::Sprite_TargetXSpeed, kChild), left ? static_cast<uint16_t>(-k.target) : k.target);
    EXPECT_EQ(field(o, wram::Sprite_YSpeed, kChild), 0xFF00);
    EXPECT_EQ(field(o, wram::Sprite_ContactFlags, kChild), 0);
    EXPECT_EQ(field(o, wram::Sprite_OamAttr, slot), k.oam);
  }
}

// Hold twice, throw twice, hold again: one child per hold while none is
// held, a throw only of a held child.
TEST_F(ChildCallbackTest, HoldThrowAndHoldAgainThroughTheBodies) {
  // X is reloaded from DP $82 before each call, so no callback depends on what the one before left
  // in X. The spawn slot changes to 0x0018 before the last hold, which lets the checks tell the
  // second child from the first.
  const MachineOutcome o = run_sequence(
      "LDX $82; JSL $BE:DE36; LDX $82; JSL $BE:DE36\n"
      "LDX $82; JSL $BE:DE66; LDX $82; JSL $BE:DE66\n"
      "LDA #$0018; STA $7E:" + hex_word(kSpawnSlot) + "; LDX $82; JSL $BE:DE36; RTL",
      [this] {
        set16(wram::Sprite_Var1375 + slot, 0);
        set16(wram::Sprite_Var1491 + slot, 0x0200);
        set16(wram::Sprite_OamAttr + slot, 0x0000);
        set16(kSpawnFails, 0);
        set16(kSpawnSlot, kChild);
      });
  // Five callbacks leave only five log entries: the second hold finds a child already held and the
  // second throw finds an empty link, so neither calls anything.
  EXPECT_EQ(ids(o), (std::vector<IdA>{{static_cast<uint16_t>(kSpawnLow), 0},
                                      {static_cast<uint16_t>(kSfx), 0x0026},
                                      {static_cast<uint16_t>(kSfx), 0x005C},
                                      {static_cast<uint16_t>(kSpawnLow), 0},
                                      {static_cast<uint16_t>(kSfx), 0x0026}}));
  EXPECT_EQ(field(o, wram::Sprite_Var1375, slot), 0x0018);
  EXPECT_EQ(field(o, wram::Sprite_Var1375, 0x0018), slot);
  // The first child still names the thrower although the thrower now holds 0x0018, so a child's
  // back link alone does not prove that it is held.
  EXPECT_EQ(field(o, wram::Sprite_Var1375, kChild), slot);
  EXPECT_EQ(field(o, wram::Sprite_HitEvent, kChild), 8);
  EXPECT_EQ(field(o, wram::Sprite_TargetXSpeed, kChild), 0x0200);
}

// A script that holds a child at its first entry and throws it after its
// first frame, run by the animation engine: each call-routine command runs
// its callback and the script goes on in the same animation call.
TEST(ChildCallbackEngine, ScriptHoldsAndThrowsThroughTheCallRoutineCommand) {
  // This is a plain TEST with no fixture class to prepare the runtime, so the reset has to come
  // before the machines are built.
  qel_test::reset_runtime();
  anim_test::Machines m;
  constexpr uint16_t kThrower = 0x0008;
  add_to_engine(m, kChild);
  anim_test::Script a(0x9000);
  // The hold runs during the start, before pose 0x0110 is shown. The first frame lasts four units,
  // so the fourth advance uses it up, runs the throw and shows 0x0111 in the same call.
  a.op(anim_test::kCall).l(kHold).frame(4, 0x0110).op(anim_test::kCall).l(kThrow).frame(4, 0x0111);
  m.put(a);
  m.animation(5, a.start());
  m.on_start([](CpuState&) {
    set16(wram::Sprite_CurrentSlot, kThrower);
    set16(wram::Sprite_Var1375 + kThrower, 0);
    set16(wram::Sprite_OamAttr + kThrower, 0x4000);
    set16(wram::Sprite_Var1491 + kThrower, 0x0200);
    set16(anim_test::kDriverAnim, 5);
    set16(anim_test::kDriverFrames, 4);
  });
  const MachineOutcome o = anim_test::run_driver(m, anim_test::kDriver);
  // The pose after the start and after each of the four advances.
  const uint16_t poses[] = {0x0110, 0x0110, 0x0110, 0x0110, 0x0111};
  for (uint32_t i = 0; i < 5; ++i) {
    // Each log row takes six bytes (pose, timer, script position), so the pose after call 4 is at
    // 0x10018.
    EXPECT_EQ(qel_test::word(o, 0x10000u + 6u * i), poses[i]) << "after call " << i;
  }
  // The effect sits in the low byte under 0x0200: 0x26 from the hold, then 0x5C from the throw.
  EXPECT_EQ(engine_sounds(o), (std::vector<uint16_t>{0x0226, 0x025C}));
  EXPECT_EQ(field(o, wram::Sprite_Var1375, kThrower), 0);
  EXPECT_EQ(field(o, wram::Sprite_Var1375, kChild), kThrower);
  EXPECT_EQ(field(o, wram::Sprite_HitEvent, kChild), 8);
  EXPECT_EQ(field(o, wram::Sprite_XSpeed, kChild), 0xFA00);
  // The thrower faces left, so its 0x0200 arrives negated.
  EXPECT_EQ(field(o, wram::Sprite_TargetXSpeed, kChild), 0xFE00);
}

TEST_F(ChildCallbackTest, PlainSpawnsReturnTheSpawnsCarryAndWriteNoLink) {
  struct Case {
    const char* name;
    uint32_t entry;
    uint16_t held;
    bool fails;
    // A callee of 0 means that no call at all is expected.
    uint32_t callee;
  };
  const Case cases[] = {
      {"template $8A09", kPlainChild, 0, false, kSpawnLow},
      {"template $8A09, no free slot", kPlainChild, 0, true, kSpawnLow},
      {"template $8A09 while a child is held", kPlainChild, 0x0016, false, 0},
      {"the send-off", kSendOffCb, 0, false, kSendOff},
      {"the send-off, no free slot", kSendOffCb, 0, true, kSendOff},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const MachineOutcome o = run_checked(
        k.entry,
        [&] {
          set16(wram::Sprite_Var1375 + slot, k.held);
          set16(kSpawnFails, k.fails ? 1 : 0);
          set16(kSpawnSlot, kChild);
          mark_child();
        },
        {kNewSlot});
    const std::vector<Call> log = calls(o);
    if (k.callee == 0) {
      EXPECT_TRUE(log.empty());
    } else {
      // An assertion that stops the test is needed here, because entry 0 is read next.
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0].id, static_cast<uint16_t>(k.callee));
      if (k.callee == kSpawnLow) {
        EXPECT_EQ(log[0].y, 0x8A09);
      }
      // Carry set reports that no slot was free. It is checked only where a spawn was called,
      // since only then is there a carry to hand back.
      EXPECT_EQ(o.flag_c, k.fails ? 1 : 0);
    }
    EXPECT_EQ(field(o, wram::Sprite_Var1375, slot), k.held);
    // The marker must survive even a successful spawn: unlike the hold, these callbacks leave the
    // new child without a link to its spawner.
    EXPECT_EQ(field(o, wram::Sprite_Var1375, kChild), 0x1111);
  }
}

TEST_F(ChildCallbackTest, ListStepsResetTheStateFirstAndTheQuickOneClearsTheWait) {
  for (const uint32_t entry : {kNextThrow, kNextThrowNow}) {
    SCOPED_TRACE(hex_word(entry));
    const MachineOutcome o = run_checked(
        entry,
        [this] {
          // Both words start nonzero so that a clear is visible. The wait of 0x0042 must survive
          // the ordinary step and become 0 in the quick one.
          set16(wram::Sprite_State + slot, 3);
          set16(wram::Sprite_Var14C5 + slot, 0x0042);
        },
        {word_of(wram::Sprite_State, slot), word_of(wram::Sprite_Var14C5, slot)});
    const std::vector<Call> log = calls(o);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].id, static_cast<uint16_t>(kListStep));
    EXPECT_EQ(log[0].slot, slot);
    // The log holds the state as the list step saw it, so 0 here proves the order, which the final
    // state alone could not.
    EXPECT_EQ(log[0].state, 0);  // state 0 before the step
    EXPECT_EQ(field(o, wram::Sprite_State, slot), 0);
    EXPECT_EQ(field(o, wram::Sprite_Var14C5, slot), entry == kNextThrowNow ? 0 : 0x0042);
    EXPECT_EQ(o.db, 0xB6);  // as the list step leaves it
  }
}

TEST_F(ChildCallbackTest, ThrowAnimationStarts0166) {
  const MachineOutcome o = run_checked(kThrowAnim, {}, started(slot));
  EXPECT_EQ(calls(o), (std::vector<Call>{call(kAnimStart, 0x0166, kScriptPos, slot)}));
  EXPECT_EQ(field(o, wram::Sprite_Animation, slot), 0x0166);
}

TEST_F(ChildCallbackTest, ChildCallbacksEndAsTheWholeRunWhenCut) {
  const auto world = [this] {
    // An empty link sends the hold and the plain spawn down their spawning path; with a child held
    // they would return early and leave little to cut.
    set16(wram::Sprite_Var1375 + slot, 0);
    set16(wram::Sprite_OamAttr + slot, 0x4000);
    set16(kSpawnSlot, kChild);
  };
  for (const uint32_t entry : {kSendOffCb, kThrowAnim, kNextThrow, kNextThrowNow, kPlainChild, kHold}) {
    SCOPED_TRACE(hex_word(entry));
    expect_cuts(entry, world);
  }
  SCOPED_TRACE("throw");
  // The throw needs the opposite start, a held child, because with an empty link it does nothing.
  expect_cuts(kThrow, [this] {
    set16(wram::Sprite_Var1375 + slot, kChild);
    set16(wram::Sprite_OamAttr + slot, 0x4000);
  });
}

}  // namespace
