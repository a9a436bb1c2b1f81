// The minigame controller's cue phase with its world-boss partner: the cue
// steps that $1E0F names while $0C35 is not 0: the start (or the skip when
// the sequence has run), the wait and the ramp-up of the fixed colour with
// the counter $1A69, the hiding of the three actors and the start of the
// scripted sequence, the wait for its end, the ramp-down, the end of the
// cue, and the hand-over to the follow-up actor. Frames through the
// controller's body without an interpreted instruction of the listings;
// the COLDATA writes and every stated effect worked out here.
#include "game/minigame/tests/phases_fixture.h"
#include "testsupport/declared_changes.h"

namespace minigame_phases {
namespace {

constexpr uint16_t kPartner = 0x0C;
constexpr uint16_t kColdata = 0x2132;
constexpr uint16_t kCountdown = wram::Sprite_Var145D;
constexpr uint16_t kPartnerStep = wram::Sprite_Var152D;

// The byte the tint writes for a counter value, from its description.
uint8_t tint_byte(uint16_t counter) {
  const int level = counter < 0x30 ? 0 : (counter - 0x30) >> 4;
  return static_cast<uint8_t>(0xE0 | level);
}

class CuePhaseTest : public PhaseTest {
 protected:
  void SetUp() override {
    PhaseTest::SetUp();
    base_world(m);
    m.set_field(wram::Minigame_Phase, kCtl, kPhaseCue);
    actor(m, kPartner, 0x70);
    m.set_field(wram::Sprite_Var0DED, kPartner, kCtl);
    m.set_field(wram::Sprite_Var1375, kCtl, kPartner);
    m.set_field(wram::Sprite_YPos, kLead, 0x0150);
    m.set_field(wram::Sprite_YPos, kSecond, 0x4160);  // bit 14 already set
    m.set(wram::Camera_X, 0x0100);
    m.set(wram::Camera_Y, 0x0120);
    m.set(wram::Level_YBase, 0x0200);
  }
  uint16_t f(uint16_t base, uint16_t slot = kCtl) const { return m.field(base, slot); }
  // The partner's cue: the controller's $145D into $0C35 and $1E0F.
  void cue(uint16_t step) {
    m.set_field(wram::Minigame_Cue, kCtl, step);
    m.set(wram::Minigame_CueStep, step);
  }
  // A frame of the controller: the actor loop makes it the current actor.
  std::vector<uint8_t> frame() {
    m.set(wram::Sprite_CurrentSlot, kCtl);
    const MachineOutcome o = run_native(h, blank, m, kBody, {});
    return qel_test::writes_to(o, kColdata);
  }
  std::vector<uint16_t> ypos() const {
    return {f(wram::Sprite_YPos, kPartner), f(wram::Sprite_YPos, kLead), f(wram::Sprite_YPos, kSecond)};
  }
};

// From the pattern, the cue's end changes only the controller's cue word
// and the partner's step; the cue's start only the cue step and the
// countdown.
TEST_F(CuePhaseTest, EndAndStartChangeNothingElse) {
  using qel_test::field_cells;
  for (const uint16_t step : {uint16_t{0}, uint16_t{1}}) {
    SCOPED_TRACE(step);
    base_world(m, true);
    m.set_field(wram::Sprite_Var1375, kCtl, kPartner);
    m.set(wram::Level_StatusFlags, 0);  // bit 14 clear: the sequence has not run
    cue(step == 0 ? 1 : step);
    m.set(wram::Minigame_CueStep, step);
    // "Y = the controller's slot offset"
    const MachineOutcome o = run_frame(h, m, kCue, {.y = kCtl});
    if (step == 0) {
      EXPECT_EQ(f(wram::Minigame_Cue), 0);
      EXPECT_EQ(f(kPartnerStep, kPartner), 2);
      qel_test::expect_declared_changes(
          h, o, {.results = {field_cells(wram::Minigame_Cue, kCtl), field_cells(kPartnerStep, kPartner)}});
    } else {
      EXPECT_EQ(m(wram::Minigame_CueStep), 2);
      EXPECT_EQ(f(kCountdown), 120);
      qel_test::expect_declared_changes(
          h, o, {.results = {qel_test::wram_cells(wram::Minigame_CueStep), field_cells(kCountdown, kCtl)}});
    }
  }
}

TEST_F(CuePhaseTest, NoCueOnlyReturns) {
  m.set(wram::Minigame_CueStep, 2);
  m.set(wram::Minigame_TintCounter, 0x0050);
  EXPECT_TRUE(frame().empty());
  EXPECT_EQ(m(wram::Minigame_CueStep), 2);
  EXPECT_EQ(m(wram::Minigame_TintCounter), 0x0050);
  EXPECT_TRUE(m.log().empty());
}

// With bit 14 of $0579 set the cue goes straight to its end: the partner is
// let go without tint, hiding or sequence.
TEST_F(CuePhaseTest, SequenceAlreadyRunSkipsToTheEnd) {
  m.set(wram::Minigame_CueDoneFlags, wram::kMinigameCueDone | 0x0001);
  m.set(wram::Minigame_TintCounter, 0x0033);
  cue(1);
  const std::vector<uint16_t> y0 = ypos();
  EXPECT_TRUE(frame().empty());
  EXPECT_EQ(m(wram::Minigame_CueStep), 0);
  EXPECT_EQ(f(wram::Minigame_Cue), 1);
  EXPECT_TRUE(frame().empty());
  EXPECT_EQ(f(wram::Minigame_Cue), 0);
  EXPECT_EQ(f(kPartnerStep, kPartner), 2);
  EXPECT_EQ(m(wram::Minigame_TintCounter), 0x0033);
  EXPECT_EQ(m(wram::Minigame_ScriptStart), 0);
  EXPECT_EQ(ypos(), y0);
  EXPECT_TRUE(m.log().empty());
  // The phase waits again.
  EXPECT_TRUE(frame().empty());
  EXPECT_EQ(f(kPartnerStep, kPartner), 2);
}

// Done when: the cue phase with the partner, the scripted sequence and the
// screen tint runs natively, frame by frame as its lifecycle states.
TEST_F(CuePhaseTest, WholeCueWithTintAndScriptedSequence) {
  cue(1);
  const std::vector<uint16_t> y0 = ypos();
  EXPECT_TRUE(frame().empty());
  EXPECT_EQ(m(wram::Minigame_CueStep), 2);
  EXPECT_EQ(f(kCountdown), 120);
  // 120 frames of waiting.
  for (int n = 1; n <= 120; ++n) {
    ASSERT_TRUE(frame().empty()) << n;
    ASSERT_EQ(f(kCountdown), 120 - n);
    ASSERT_EQ(f(wram::Minigame_Step), 0);
  }
  // 175 frames of ramp-up: the counter 1 to $AF, one COLDATA write each.
  for (uint16_t c = 1; c <= 0xAF; ++c) {
    const std::vector<uint8_t> w = frame();
    ASSERT_EQ(w, std::vector<uint8_t>{tint_byte(c)}) << c;
    ASSERT_EQ(m(wram::Minigame_TintCounter), c);
    ASSERT_EQ(f(wram::Minigame_Step), 1);
    ASSERT_EQ(m(wram::Minigame_CueStep), 2);
  }
  EXPECT_EQ(tint_byte(0x3F), 0xE0);
  EXPECT_EQ(tint_byte(0x40), 0xE1);
  EXPECT_EQ(tint_byte(0xAF), 0xE7);
  // The top: no write, the three actors away, a palette reference, the
  // sequence started.
  EXPECT_TRUE(frame().empty());
  EXPECT_EQ(m(wram::Minigame_TintCounter), 0xB0);
  EXPECT_EQ(m(wram::Minigame_CueStep), 3);
  EXPECT_EQ(m(wram::Minigame_ScriptStart), 1);
  EXPECT_EQ(ypos(), (std::vector<uint16_t>{static_cast<uint16_t>(y0[0] ^ 0x4000), static_cast<uint16_t>(y0[1] ^ 0x4000),
                                           static_cast<uint16_t>(y0[2] ^ 0x4000)}));
  EXPECT_EQ(tags_and_a(m), (std::vector<std::pair<uint16_t, uint16_t>>{{tag(kPaletteAcquire), 0x9034}}));
  // The runner takes the start up; the step waits while the word is not 0.
  m.set(wram::Minigame_ScriptStart, 2);
  for (int n = 0; n < 3; ++n) {
    EXPECT_TRUE(frame().empty());
    EXPECT_EQ(m(wram::Minigame_CueStep), 3);
  }
  m.set(wram::Minigame_ScriptStart, 0);
  EXPECT_TRUE(frame().empty());
  EXPECT_EQ(m(wram::Minigame_CueStep), 4);
  EXPECT_EQ(ypos(), y0);
  // 88 frames of ramp-down by 2, then the end without a write.
  for (int c = 0xAE; c >= 0; c -= 2) {
    ASSERT_EQ(frame(), std::vector<uint8_t>{tint_byte(static_cast<uint16_t>(c))}) << c;
    ASSERT_EQ(m(wram::Minigame_TintCounter), c);
  }
  EXPECT_TRUE(frame().empty());
  EXPECT_EQ(m(wram::Minigame_TintCounter), 0);
  EXPECT_EQ(m(wram::Minigame_CueStep), 0);
  EXPECT_EQ(m(wram::Minigame_CueDoneFlags) & wram::kMinigameCueDone, wram::kMinigameCueDone);
  EXPECT_EQ(f(wram::Minigame_Cue), 1);
  // Step 0: the cue ends, the partner goes on.
  EXPECT_TRUE(frame().empty());
  EXPECT_EQ(f(wram::Minigame_Cue), 0);
  EXPECT_EQ(f(kPartnerStep, kPartner), 2);
  EXPECT_EQ(f(wram::Sprite_State), 0);
}

// A counter that is not 0 when the ramp begins shortens the ramp-up; the
// countdown stays negative and goes on down.
TEST_F(CuePhaseTest, RampStartsFromTheCounter) {
  cue(2);
  m.set_field(kCountdown, kCtl, 0);
  m.set(wram::Minigame_TintCounter, 0x00AE);
  EXPECT_EQ(frame(), std::vector<uint8_t>{0xE7});
  EXPECT_EQ(m(wram::Minigame_TintCounter), 0x00AF);
  EXPECT_EQ(f(kCountdown), 0xFFFF);
  EXPECT_TRUE(frame().empty());  // the top
  EXPECT_EQ(f(kCountdown), 0xFFFE);
  EXPECT_EQ(m(wram::Minigame_CueStep), 3);
}

// Step 5: the partner to state 4, the controller's state on, the follow-up
// actor in the partner's place; the cue words stay.
TEST_F(CuePhaseTest, HandOver) {
  cue(5);
  frame();
  EXPECT_EQ(f(wram::Sprite_State, kPartner), 4);
  EXPECT_EQ(f(wram::Sprite_State), 1);
  EXPECT_EQ(m.log(), (std::vector<LoggedCall>{call(kSpawnLow, 0x06, kCtl, kFollowTemplate)}));
  EXPECT_EQ(f(wram::Sprite_Var1375), 0x06);
  EXPECT_EQ(f(wram::Sprite_Var13E9), 0);
  EXPECT_EQ(f(wram::Sprite_XPos, 0x06), 0x0180);
  EXPECT_EQ(f(wram::Sprite_YPos, 0x06), 0x00F0);
  EXPECT_EQ(f(wram::Minigame_Cue), 5);
  EXPECT_EQ(m(wram::Minigame_CueStep), 5);
  // No slot for the follow-up: $1375 = 0.
  SetUp();
  cue(5);
  fill_slots(m, 2, 30);
  frame();
  EXPECT_EQ(f(wram::Sprite_Var1375), 0);
}

// The tint subtracts with the caller's carry (both callers leave it clear).
TEST_F(CuePhaseTest, TintTakesTheCarry) {
  struct Case {
    uint16_t counter;
    bool carry;
    uint8_t byte;
  };
  for (const Case c : {Case{0x3F, false, 0xE0}, Case{0x3F, true, 0xE1}, Case{0x40, false, 0xE1},
                       Case{0x00, false, 0xE0}, Case{0xAF, false, 0xE7}, Case{0x2F, true, 0xE0}}) {
    SCOPED_TRACE(c.counter);
    m.set(wram::Minigame_TintCounter, c.counter);
    const MachineOutcome o = run_native(h, blank, m, kTint, {.c = c.carry}, kCallKindJsr);
    EXPECT_EQ(qel_test::writes_to(o, kColdata), std::vector<uint8_t>{c.byte});
    EXPECT_EQ(o.flag_m, 0);
  }
}

TEST_F(CuePhaseTest, DeadlineCuts) {
  struct Case {
    uint16_t step, counter, countdown, script;
  };
  for (const Case c : {Case{1, 0, 0, 0}, Case{2, 0x50, 0xFFFF, 0}, Case{2, 0xAF, 0xFFFF, 0}, Case{3, 0xB0, 0, 0},
                       Case{4, 0x60, 0, 0}, Case{4, 1, 0, 0}, Case{5, 0, 0, 0}, Case{0, 0, 0, 0}}) {
    SCOPED_TRACE(c.step);
    SetUp();
    cue(c.step);
    if (c.step == 0) m.set_field(wram::Minigame_Cue, kCtl, 1);
    m.set(wram::Minigame_TintCounter, c.counter);
    m.set_field(kCountdown, kCtl, c.countdown);
    const std::vector<uint32_t> yields = cut_everywhere(h, m, kBody, {}, 1600, 64);
    ASSERT_FALSE(yields.empty());
    EXPECT_EQ(yields.front(), kBody);
  }
}

}  // namespace
}  // namespace minigame_phases
