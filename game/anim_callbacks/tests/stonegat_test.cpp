// Stonegat, lives-counter and deferred-sound callbacks: effect $33 left
// for the level frame only inside the camera window, the bit-9 animation
// switch, the restart that keeps only overlap bit 6, and the lives
// decrement without a lower bound. Every run is the body against the
// interpreter on the same image; the effects are checked against the
// stated values and order.
#include "game/anim_callbacks/tests/child_fixture.h"

namespace {

using namespace child_fixture;

constexpr uint32_t kDeferred = 0xBEE33D, kBit9Switch = 0xBEE3BA, kRestart = 0xBEE3CA, kStart0185 = 0xBEE415;
constexpr uint32_t kLivesDown = 0xBEE474;

TEST_F(ChildCallbackTest, DeferredEffectIsLeftOnlyInsideTheCameraWindow) {
  struct Case {
    bool outside;
    uint16_t pending, after;
  };
  // Inside the window the new value replaces whatever was pending: $8012 becomes $8033, effect $33
  // with bit 15 set. Outside, the word keeps its old value, be it 0 or $8012.
  const Case cases[] = {
      {false, 0x0000, 0x8033}, {false, 0x8012, 0x8033}, {true, 0x0000, 0x0000}, {true, 0x8012, 0x8012}};
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.outside << " " << hex_word(k.pending));
    const MachineOutcome o = run_checked(
        kDeferred,
        [&] {
          set16(kOutside, k.outside ? 1 : 0);
          set16(wram::Sound_PendingEffect, k.pending);
        },
        {qel_test::wram_cells(wram::Sound_PendingEffect)});
    EXPECT_EQ(at(o, wram::Sound_PendingEffect), k.after);
    const std::vector<Call> log = calls(o);
    ASSERT_EQ(log.size(), 1u);  // nothing is played here
    EXPECT_EQ(log[0].id, static_cast<uint16_t>(kOffscreen));
    EXPECT_EQ(log[0].slot, slot);
  }
}

TEST_F(ChildCallbackTest, Bit9SwitchStarts0188OnlyWhileTheBitIsSet) {
  // $FDFF is every bit but 9 and $0100 is the neighbouring bit, so neither may start the
  // animation; $FFFF shows that other set bits do not prevent it.
  for (const uint16_t flags : {0x0200, 0xFFFF, 0x0000, 0xFDFF, 0x0100}) {
    SCOPED_TRACE(hex_word(flags));
    const MachineOutcome o = run_checked(
        kBit9Switch,
        [&] {
          set16(wram::Level_StatusFlags, flags);
          // A number other than $0188, so an unwanted start would show in the else branch.
          set16(wram::Sprite_Animation + slot, 0x0033);
        },
        started(slot));
    EXPECT_EQ(at(o, wram::Level_StatusFlags), flags);
    if (flags & 0x0200) {
      EXPECT_EQ(calls(o), (std::vector<Call>{call(kAnimStart, 0x0188, kScriptPos, slot)}));
    } else {
      EXPECT_TRUE(calls(o).empty());
      EXPECT_EQ(field(o, wram::Sprite_Animation, slot), 0x0033);
      EXPECT_EQ(field(o, wram::Sprite_AnimScript, slot), kScriptPos);  // the script goes on
    }
  }
}

TEST_F(ChildCallbackTest, RestartClearsStateAndWordKeepsOverlapBit6AndStarts0185) {
  // The kept part is overlap & $0040: $00FF ends as $0040, while $FFBF has every bit but 6 and
  // ends as 0.
  for (const uint16_t overlap : {0x00FF, 0xFFBF, 0x0040, 0x0000}) {
    SCOPED_TRACE(hex_word(overlap));
    // The cells allowed to change are the words an animation start writes plus the three fields
    // the restart itself writes.
    std::vector<qel_test::Cells> changes = started(slot);
    for (const uint16_t f : {wram::Sprite_State, wram::Sprite_Var109D, wram::Sprite_Var11A1}) {
      changes.push_back(word_of(f, slot));
    }
    const MachineOutcome o = run_checked(
        kRestart,
        [&] {
          set16(wram::Sprite_State + slot, 3);
          set16(wram::Sprite_Var109D + slot, 0x1234);
          set16(wram::Sprite_Var11A1 + slot, overlap);
        },
        changes);
    EXPECT_EQ(field(o, wram::Sprite_State, slot), 0);
    EXPECT_EQ(field(o, wram::Sprite_Var109D, slot), 0);
    EXPECT_EQ(field(o, wram::Sprite_Var11A1, slot), overlap & 0x0040);
    // The last argument is the state at the moment of the call: 0 here, not the 3 from the setup,
    // so the state must be cleared before the animation starts.
    EXPECT_EQ(calls(o), (std::vector<Call>{call(kAnimStart, 0x0185, kScriptPos, slot, 0xBE, 0)}));
  }
  // The plain start has its own entry and runs without any setup from this test; only its call is
  // compared.
  const MachineOutcome o = run(kStart0185);
  EXPECT_EQ(calls(o), (std::vector<Call>{call(kAnimStart, 0x0185, kScriptPos, slot)}));
}

TEST_F(ChildCallbackTest, LivesDecrementWrapsAndStarts0189InState0) {
  struct Case {
    uint16_t lives, after;
  };
  // The count is a 16-bit word decremented with no test for zero: 1 gives 0, and 0 wraps to $FFFF.
  for (const Case& k : {Case{3, 2}, Case{1, 0}, Case{0, 0xFFFF}}) {
    SCOPED_TRACE(k.lives);
    std::vector<qel_test::Cells> changes = started(slot);
    for (const qel_test::Cells c : {qel_test::wram_cells(wram::HUD_LivesShown), word_of(wram::Sprite_CurrentOamZ, slot),
                                    word_of(wram::Sprite_State, slot)}) {
      changes.push_back(c);
    }
    const MachineOutcome o = run_checked(
        kLivesDown,
        [&] {
          set16(wram::HUD_LivesShown, k.lives);
          // This word and the state start at values other than the expected $0760 and 0, so a
          // skipped write fails the comparison.
          set16(wram::Sprite_CurrentOamZ + slot, 0x0AC0);
          set16(wram::Sprite_State + slot, 2);
        },
        changes);
    EXPECT_EQ(at(o, wram::HUD_LivesShown), k.after);
    EXPECT_EQ(field(o, wram::Sprite_CurrentOamZ, slot), 0x0760);
    EXPECT_EQ(field(o, wram::Sprite_State, slot), 0);
    EXPECT_EQ(calls(o), (std::vector<Call>{call(kAnimStart, 0x0189, kScriptPos, slot, 0xBE, 0)}));
  }
}

TEST_F(ChildCallbackTest, StonegatAndLivesCallbacksEndAsTheWholeRunWhenCut) {
  // One world serves all five entries: bit 9 is set so that kBit9Switch takes the branch that
  // starts its animation, and the lives count starts above 0 so that the decrement does not wrap.
  const auto world = [] {
    set16(wram::Level_StatusFlags, 0x0200);
    set16(wram::HUD_LivesShown, 4);
  };
  for (const uint32_t entry : {kDeferred, kBit9Switch, kRestart, kStart0185, kLivesDown}) {
    SCOPED_TRACE(hex_word(entry));
    expect_cuts(entry, world);
  }
}

}  // namespace
