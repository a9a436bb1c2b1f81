// The lives-counter display, run frame after frame as the actor loop runs
// its type main: it slides in from above the top edge, counts its shown
// number toward the count one life a step with a sound, holds while an
// actor flies in or the letters are on their way, shows a lost life by
// staying, and slides out and frees itself. Every frame interpreted and as
// bodies from one machine; the timing expected here follows the stated
// steps, counted independently of the listing.
#include "game/lives_and_assorted/tests/lives_fixture.h"
#include "game/tests/real_callees.h"
#include "game/tests/real_release.h"

namespace {

using namespace lives_tests;

constexpr uint16_t kSlot = 6;

class LivesDisplayTest : public LivesTest {
 protected:
  void SetUp() override {
    LivesTest::SetUp();
    set(wram::Sprite_Type, 2, 1);
    set(wram::Sprite_Type, 4, 2);
    m.set(wram::Player_LivesCount, 5);
    m.set(wram::HUD_LivesShown, 5);
  }
  // A display already up in `state` at `row`.
  void display(uint16_t state, uint16_t row, uint16_t timer, uint16_t gains, uint16_t loss = 0) {
    set(wram::Sprite_Type, kSlot, 0x0069);
    set(wram::Sprite_State, kSlot, state);
    set(kRow, kSlot, row);
    set(kTimer, kSlot, timer);
    set(kGains, kSlot, gains);
    set(kLoss, kSlot, loss);
    set(kAttached, kSlot, 0);
    m.set(wram::HUD_LivesCounterSlot, kSlot);
  }
  // Work RAM the pattern, then what the display and the lives helpers
  // read besides the display's own fields: the characters, every other slot
  // of 2-28 free, no display yet, the lead's attributes and the second
  // palette slot's id, the counts, the letters not on their way, and the
  // spawn's test cell at 0. Every frame after it checks what it changed.
  void patterned() {
    m.fill_with_pattern();
    for (uint16_t s = 2; s <= 28; s += 2) set(wram::Sprite_Type, s, s == 2 ? 1 : s == 4 ? 2 : 0);
    set(wram::Sprite_OamAttr, 2, 0x4A23);
    m.set(kPaletteSlot1, 0);
    m.set(wram::HUD_LivesCounterSlot, 0);
    m.set(wram::Player_LivesCount, 5);
    m.set(wram::HUD_LivesShown, 5);
    m.set(kLetterWord, 0);
    m.set(kNoGfx, 0);
    check_changes_ = true;
  }
  // One frame of the display's type main; true when it played the count
  // sound (the log's other calls are the animation step and the release).
  // From the pattern: the frame changes only the display's row, state,
  // timer and gains, the shown number and the display's slot word, and the
  // release's work (the display's type).
  bool frame() {
    const MachineOutcome o = run_entry(h, m, kDisplay, {.current = kSlot});
    if (check_changes_) {
      using qel_test::field_cells;
      qel_test::DeclaredChanges d{
          .results = {field_cells(kRow, kSlot), field_cells(wram::Sprite_State, kSlot), field_cells(kTimer, kSlot),
                      field_cells(kGains, kSlot), qel_test::wram_cells(wram::HUD_LivesShown),
                      qel_test::wram_cells(wram::HUD_LivesCounterSlot), field_cells(wram::Sprite_Type, kSlot)}};
      // The count sound's effect number in DP $F5, where it played.
      for (const LoggedCall& c : m.log()) {
        if (c.tag == static_cast<uint16_t>(kSound)) d.results.push_back(qel_test::dp_cells(wram::Sound_EffectNumber));
      }
      qel_test::expect_declared_changes(h, o, d);
    }
    bool sound = false;
    for (const LoggedCall& c : m.log()) {
      if (c.tag == static_cast<uint16_t>(kSound)) {
        EXPECT_EQ(c.a, 0x002F);
        sound = true;
      } else if (c.tag != static_cast<uint16_t>(kAnimAdvance)) {
        EXPECT_EQ(c.tag, static_cast<uint16_t>(kRelease));
      }
    }
    return sound;
  }
  uint16_t row() const { return f(kRow, kSlot); }
  uint16_t state() const { return f(wram::Sprite_State, kSlot); }
  uint16_t shown() const { return w(wram::HUD_LivesShown); }
  bool check_changes_ = false;
};

// Done when: the lives counter slides in, counts its shown number toward
// the count one life at a time, and slides out, natively. Three lives given
// with no display, then every frame until the display has freed itself.
TEST_F(LivesDisplayTest, ThreeGainsSlideInCountUpWaitAndSlideOut) {
  patterned();
  for (int i = 0; i < 3; ++i) run_entry(h, m, kAddLife);
  ASSERT_EQ(w(wram::HUD_LivesCounterSlot), kSlot);
  ASSERT_EQ(row(), kStartRow);
  ASSERT_EQ(shown(), 5);
  ASSERT_EQ(w(wram::Player_LivesCount), 8);

  // Entering: $0040 a frame from $0760; digits from $0920 on the 7th
  // frame; the 14th clamps at $0AC0 and switches to counting.
  for (int k = 1; k <= 14; ++k) {
    SCOPED_TRACE(testing::Message() << "enter frame " << k);
    EXPECT_FALSE(frame());
    const uint16_t want = static_cast<uint16_t>(std::min(kStartRow + 0x40 * k, 0x0AC0));
    EXPECT_EQ(row(), want);
    EXPECT_EQ(row() >= 0x0920, k >= 7);
    EXPECT_EQ(state(), k < 14 ? 0 : 1);
    EXPECT_EQ(f(kTimer, kSlot), 10);
  }
  // Counting: one life on the 11th, 27th and 43rd frame, each with the
  // sound; on the 44th nothing is pending and the stay of 120 begins.
  for (int k = 1; k <= 44; ++k) {
    SCOPED_TRACE(testing::Message() << "count frame " << k);
    const bool counted = frame();
    EXPECT_EQ(counted, k == 11 || k == 27 || k == 43);
    EXPECT_EQ(shown(), 5 + (k >= 11) + (k >= 27) + (k >= 43));
    EXPECT_EQ(f(kGains, kSlot), 3 - (k >= 11) - (k >= 27) - (k >= 43));
    EXPECT_EQ(state(), k < 44 ? 1 : 2);
    EXPECT_EQ(row(), 0x0AC0);
  }
  EXPECT_EQ(f(kTimer, kSlot), 120);
  // Waiting and leaving: the first step on the 121st frame, the digits gone
  // on the 127th ($0900), freed on the 130th at $0840.
  for (int k = 1; k <= 130; ++k) {
    SCOPED_TRACE(testing::Message() << "wait frame " << k);
    EXPECT_FALSE(frame());
    const uint16_t want = static_cast<uint16_t>(k < 121 ? 0x0AC0 : 0x0AC0 - 0x40 * (k - 120));
    EXPECT_EQ(row(), want);
    EXPECT_EQ(row() >= 0x0920, k < 127);
    const bool freed = m.tags().back() == static_cast<uint16_t>(kRelease);
    EXPECT_EQ(freed, k == 130);
    EXPECT_EQ(w(wram::HUD_LivesCounterSlot), k < 130 ? kSlot : 0);
    EXPECT_EQ(f(wram::Sprite_Type, kSlot), k < 130 ? 0x0069 : 0);
  }
  EXPECT_EQ(shown(), 8);
}

// A gain while the display leaves sends it back to entering from its row.
TEST_F(LivesDisplayTest, GainWhileLeavingReentersFromWhereItIs) {
  patterned();
  display(2, 0x0980, 0xFFFF, 0);
  run_entry(h, m, kAddLife);
  EXPECT_EQ(f(kGains, kSlot), 1);
  EXPECT_EQ(shown(), 5);  // a display that exists is not refreshed
  const uint16_t rows[] = {0x09C0, 0x0A00, 0x0A40, 0x0A80, 0x0AC0};
  const uint16_t anim = static_cast<uint16_t>(kAnimAdvance);
  for (int k = 0; k < 5; ++k) {
    EXPECT_FALSE(frame());
    // The restart frame steps the animation in the wait handler and again
    // in the enter handler it runs on into.
    const std::vector<uint16_t> want = k == 0 ? std::vector<uint16_t>{anim, anim} : std::vector<uint16_t>{anim};
    EXPECT_EQ(m.tags(), want);
    EXPECT_EQ(row(), rows[k]);
    EXPECT_EQ(state(), k < 4 ? 0 : 1);
    EXPECT_EQ(f(kTimer, kSlot), 10);
  }
  for (int k = 1; k <= 11; ++k) EXPECT_EQ(frame(), k == 11);
  EXPECT_EQ(shown(), 6);
}

// A loss arriving while the display waits restarts it too; a loss alone
// holds it in the count state, where it never leaves.
TEST_F(LivesDisplayTest, LossHoldsTheDisplayUp) {
  patterned();
  display(2, 0x0AC0, 50, 0);
  run_entry(h, m, kRemoveLife);
  EXPECT_EQ(w(wram::Player_LivesCount), 4);
  frame();
  EXPECT_EQ(state(), 1);  // restarted, and at $0AC0 the entry ends at once
  EXPECT_EQ(row(), 0x0AC0);
  for (int k = 0; k < 200; ++k) {
    ASSERT_FALSE(frame());
    ASSERT_EQ(state(), 1);
    ASSERT_EQ(f(kTimer, kSlot), 10);
  }
  EXPECT_EQ(row(), 0x0AC0);
  EXPECT_EQ(shown(), 5);
  EXPECT_EQ(w(wram::HUD_LivesCounterSlot), kSlot);
}

// Done when: the display shows a lost life natively. The life-lost routine
// starts the burst on the display; the burst's callback (run here as the
// animation script would, lowering the shown number, row $0760, state 0)
// sends it in again with the lowered number, where it then stays.
TEST_F(LivesDisplayTest, LostLifeBurstThenReentryWithTheLowerNumber) {
  run_entry(h, m, kRemoveLife);
  EXPECT_EQ(w(wram::HUD_LivesCounterSlot), kSlot);
  for (int k = 0; k < 20; ++k) frame();
  EXPECT_EQ(state(), 1);
  run_entry(h, m, kLifeLost, {.x = 2, .current = 2});
  EXPECT_EQ(f(kAnimation, kSlot), 0x018A);
  EXPECT_EQ(w(wram::Sprite_CurrentSlot), 2);
  m.set(wram::HUD_LivesShown, static_cast<uint16_t>(shown() - 1));
  set(kRow, kSlot, 0x0760);
  set(wram::Sprite_State, kSlot, 0);
  for (int k = 1; k <= 14; ++k) frame();
  EXPECT_EQ(row(), 0x0AC0);
  EXPECT_EQ(state(), 1);
  EXPECT_EQ(shown(), 4);
  for (int k = 0; k < 150; ++k) frame();
  EXPECT_EQ(state(), 1);
  EXPECT_EQ(shown(), 4);
  EXPECT_EQ(f(wram::Sprite_Type, kSlot), 0x0069);
}

// An actor flying in holds the count and the timer; counting goes on once
// it has cleared the field.
TEST_F(LivesDisplayTest, AttachedActorHoldsTheCount) {
  patterned();
  display(1, 0x0AC0, 0, 1);
  set(kAttached, kSlot, 8);
  for (int k = 0; k < 6; ++k) {
    EXPECT_FALSE(frame());
    EXPECT_EQ(f(kTimer, kSlot), 0);
  }
  set(kAttached, kSlot, 0);
  EXPECT_TRUE(frame());
  EXPECT_EQ(shown(), 6);
  EXPECT_EQ(f(kGains, kSlot), 0);
  EXPECT_EQ(f(kTimer, kSlot), 0xFFFF);  // no new delay after the last gain
  EXPECT_FALSE(frame());
  EXPECT_EQ(state(), 2);
  EXPECT_EQ(f(kTimer, kSlot), 120);
}

// While the letters are on their way the last gain waits; clearing the bit
// and the timer counts it on the next frame.
TEST_F(LivesDisplayTest, LettersOnTheirWayHoldTheLastGain) {
  patterned();
  display(1, 0x0AC0, 0, 2);
  m.set(kLetterWord, 0x8000);
  EXPECT_TRUE(frame());
  EXPECT_EQ(f(kGains, kSlot), 1);
  EXPECT_EQ(f(kTimer, kSlot), 15);
  for (int k = 0; k < 20; ++k) {
    EXPECT_FALSE(frame());
    EXPECT_EQ(f(kTimer, kSlot), 15);
  }
  m.set(kLetterWord, 0x0000);
  set(kTimer, kSlot, 0);
  EXPECT_TRUE(frame());
  EXPECT_EQ(f(kGains, kSlot), 0);
  EXPECT_EQ(shown(), 7);
}

// The entering step and its clamp.
TEST_F(LivesDisplayTest, EnterStepClampsAtTheEnteredRow) {
  struct Case {
    uint16_t from, to, state;
  };
  const Case cases[] = {{0x0760, 0x07A0, 0}, {0x0A7F, 0x0ABF, 0}, {0x0A80, 0x0AC0, 1},
                        {0x0AA0, 0x0AC0, 1}, {0x0AC0, 0x0AC0, 1}, {0x0C00, 0x0AC0, 1}};
  patterned();
  const Machine start = m;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "from $" << c.from);
    m = start;
    display(0, c.from, 0x1234, 0);
    frame();
    EXPECT_EQ(row(), c.to);
    EXPECT_EQ(state(), c.state);
    EXPECT_EQ(f(kTimer, kSlot), 10);
  }
}

// Frame deadlines anywhere in a counting frame, a restart frame and the
// freeing frame end as the uncut runs.
TEST_F(LivesDisplayTest, FramesCutByDeadlinesEndAsWhole) {
  const Machine start = m;
  display(1, 0x0AC0, 0, 2);
  EXPECT_FALSE(cut_entry(h, m, kDisplay, {.current = kSlot}).empty());
  m = start;
  display(2, 0x0A00, 0xFFFF, 1);
  EXPECT_FALSE(cut_entry(h, m, kDisplay, {.current = kSlot}).empty());
  m = start;
  display(2, 0x08A0, 0, 0);
  EXPECT_FALSE(cut_entry(h, m, kDisplay, {.current = kSlot}).empty());
}

// The display with the animation engine, the sound start and the release
// running as they are (the other stubs stay: the display never reaches
// them). The engine steps a script of long frames, read through bank $BE,
// and hands X back as the slot, which the restart and the wait handler go
// on using; the sound goes out on the channel the level type picks; the
// release frees the display's graphics block, slot and source.
constexpr uint32_t kScript = 0xBEC000;
const std::vector<qel_test::AnimFrame> kFrames = {{0x7F, 0x0123}, {0x7F, 0x0456}, {0x7F, 0x0789}};
// Palette slot 0, first tile $140: graphics block 10.
constexpr uint16_t kDisplayAttr = 0x3000 | 0x0140, kDisplayBlock = 10;

class LivesDisplayRealCalleesTest : public LivesDisplayTest {
 protected:
  void SetUp() override {
    qel_test::reset_runtime();
    h.place(qel_listing::lives_and_assorted_lives);
    h.place(qel_listing::lives_and_assorted_lives_display);
    h.place(qel_listing::lives_and_assorted_house_fish);
    qel_test::place_stubs(h, qel_test::stubs_except(stubs(), {kAnimAdvance, kSound, kRelease}));
    h.place(table_source());
    qel_test::add_routines(h, kRoutines);
    qel_test::place_real_animation_engine(h);
    qel_test::place_real_sound_starts(h, qel_test::kLogsX);  // the command word in X
    qel_test::place_real_release(h);
    h.place(qel_test::frame_script_source(kScript, kFrames));
  }
  void fresh_world() {
    m = Machine{};
    set(wram::Sprite_Type, 2, 1);
    set(wram::Sprite_Type, 4, 2);
    m.set(wram::Player_LivesCount, 6);
    m.set(wram::HUD_LivesShown, 5);
  }
};

// One gain counted on the 11th frame; a gain arriving during the stay
// restarts the display (two animation steps that frame) and is counted 11
// frames after; the stay of 120 frames, then the slide out, freed on the
// 130th frame of the last wait. Checked: the command words sent, the
// shown number, the animation words against the stated stepping, and what
// the release gives back.
TEST_F(LivesDisplayRealCalleesTest, CountsStaysAndLeavesWithTheRealCallees) {
  for (const uint16_t level_type : {uint16_t{0}, uint16_t{5}}) {
    SCOPED_TRACE(testing::Message() << "level type " << level_type);
    fresh_world();
    m.set(0x0032, level_type);
    display(1, 0x0AC0, 10, 1);
    set(wram::Sprite_OamAttr, kSlot, kDisplayAttr);
    set(wram::Sprite_Source, kSlot, 0x0003);
    set(wram::Sprite_AnimTimer, kSlot, 0);
    set(wram::Sprite_AnimSpeed, kSlot, 0x0100);
    set(wram::Sprite_AnimScript, kSlot, static_cast<uint16_t>(kScript));
    set(wram::Sprite_Var130D, kSlot, 0);
    set(wram::Sprite_Pose, kSlot, 0xEEEE);
    m.set(static_cast<uint16_t>(wram::Sprite_GfxSlots + 2 * kDisplayBlock), 0x000C);
    qel_test::AnimModel anim{.timer = 0, .speed = 0x0100, .next = static_cast<uint16_t>(kScript)};
    std::vector<int> sounds;
    int freed_at = 0;
    for (int frame_no = 1; frame_no <= 200 && freed_at == 0; ++frame_no) {
      SCOPED_TRACE(testing::Message() << "frame " << frame_no);
      if (frame_no == 41) run_entry(h, m, kAddLife);
      run_entry(h, m, kDisplay, {.current = kSlot});
      anim.advance(kScript, kFrames);
      if (frame_no == 41) anim.advance(kScript, kFrames);  // the restart runs on into the enter handler
      for (const LoggedCall& c : m.log()) {
        ASSERT_EQ(c.tag, qel_test::kTagSoundCommand);
        EXPECT_EQ(c.x, qel_test::sound_channel(kSound, level_type) << 8 | 0x2F);
        sounds.push_back(frame_no);
      }
      if (f(wram::Sprite_Type, kSlot) == 0) freed_at = frame_no;
      ASSERT_EQ(f(wram::Sprite_AnimTimer, kSlot), anim.timer);
      ASSERT_EQ(f(wram::Sprite_AnimScript, kSlot), anim.next);
      ASSERT_EQ(f(wram::Sprite_Pose, kSlot), anim.pose);
    }
    EXPECT_EQ(sounds, (std::vector<int>{11, 52}));
    EXPECT_EQ(shown(), 7);
    EXPECT_EQ(freed_at, 53 + 130);
    EXPECT_EQ(f(wram::Sprite_Source, kSlot), 0);
    EXPECT_EQ(w(wram::HUD_LivesCounterSlot), 0);
    EXPECT_EQ(w(static_cast<uint16_t>(wram::Sprite_GfxSlots + 2 * kDisplayBlock)), 0);
    EXPECT_EQ(anim.pose, 0x0456);  // the second frame entry is shown at the end
    EXPECT_EQ(w(0x00F5), 0x002F);
  }
}

}  // namespace
