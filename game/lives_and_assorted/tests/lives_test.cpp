// The lives helpers: the show routine makes the lives-counter display once
// and hands back its slot, the +1 and -1 routines change the count and mark
// the display's pending gain or loss, and the life-lost routine starts the
// display's burst and its sound for the caller's actor. Bodies against the
// interpreter, whole and cut by frame deadlines, and the stated effects
// worked out here.
#include "game/lives_and_assorted/tests/lives_fixture.h"
#include "game/tests/real_callees.h"

namespace {

using namespace lives_tests;

constexpr uint16_t kLead = 2, kSecond = 4, kFirstFree = 6;
constexpr uint16_t kLeadAttr = 0x4A23;  // palette 5 among other bits

class LivesCountTest : public LivesTest {
 protected:
  void SetUp() override {
    LivesTest::SetUp();
    set(wram::Sprite_Type, kLead, 1);
    set(wram::Sprite_Type, kSecond, 2);
    set(wram::Sprite_OamAttr, kLead, kLeadAttr);
    m.set(wram::Player_LivesCount, 5);
    m.set(wram::HUD_LivesShown, 5);
  }
  // The display the show routine makes from the spawn stub, palette bits
  // from `palette_from`.
  void expect_new_display(uint16_t slot, uint16_t shown, uint16_t palette_from) {
    EXPECT_EQ(w(wram::HUD_LivesCounterSlot), slot);
    EXPECT_EQ(f(wram::Sprite_Type, slot), 0x0069);
    EXPECT_EQ(f(wram::Sprite_OamAttr, slot), (kTemplateAttr & 0xF1FF) | (palette_from & 0x0E00));
    EXPECT_EQ(w(wram::HUD_LivesShown), shown);
    EXPECT_EQ(f(kLoss, slot), 0);
    EXPECT_EQ(f(kAttached, slot), 0);
  }
  const std::vector<uint16_t> kSpawnTags = {static_cast<uint16_t>(kMakeRoom), static_cast<uint16_t>(kSpawn)};
  // Work RAM the pattern, then what the helpers and their stand-ins read:
  // the characters and the lead's attributes, no display, every other slot
  // of 2-28 free, the second palette slot's id, the counts, and the spawn's
  // test cell at 0 (a graphics block is free).
  void patterned() {
    m.fill_with_pattern();
    for (uint16_t s = kFirstFree; s <= 28; s += 2) set(wram::Sprite_Type, s, 0);
    set(wram::Sprite_Type, kLead, 1);
    set(wram::Sprite_Type, kSecond, 2);
    set(wram::Sprite_OamAttr, kLead, kLeadAttr);
    m.set(wram::HUD_LivesCounterSlot, 0);
    m.set(kPaletteSlot1, 0);
    m.set(wram::Player_LivesCount, 5);
    m.set(wram::HUD_LivesShown, 5);
    m.set(kNoGfx, 0);
  }
  // What the show routine changes when it makes the display in `slot`: the
  // shown number and the display's slot word, the display's palette bits
  // and its gains, loss and attached fields; the spawn's work (the
  // template's type, state, row, column and attributes, and
  // Sprite_NewSlot); and `more`.
  static qel_test::DeclaredChanges new_display_changes(uint16_t slot, std::vector<qel_test::Cells> more = {}) {
    using qel_test::field_cells;
    using qel_test::wram_cells;
    qel_test::DeclaredChanges d{.results = {wram_cells(wram::HUD_LivesShown), wram_cells(wram::HUD_LivesCounterSlot),
                                            field_cells(wram::Sprite_OamAttr, slot), field_cells(kGains, slot),
                                            field_cells(kLoss, slot), field_cells(kAttached, slot),
                                            field_cells(wram::Sprite_Type, slot), field_cells(wram::Sprite_State, slot),
                                            field_cells(kRow, slot), field_cells(wram::Sprite_XPos, slot),
                                            qel_test::dp_cells(0x86)}};
    d.results.insert(d.results.end(), more.begin(), more.end());
    return d;
  }
};

// Done when: a life given with no display brings the display up natively,
// showing the old count with the new life pending.
TEST_F(LivesCountTest, AddLifeWithoutDisplayMakesOneShowingTheOldCount) {
  patterned();
  const MachineOutcome o = run_entry(h, m, kAddLife);
  qel_test::expect_declared_changes(h, o, new_display_changes(kFirstFree, {qel_test::wram_cells(wram::Player_LivesCount)}));
  EXPECT_EQ(m.tags(), kSpawnTags);
  EXPECT_EQ(m.log()[1].y, kTemplate);
  EXPECT_EQ(o.x, kFirstFree);
  EXPECT_EQ(w(wram::Player_LivesCount), 6);
  expect_new_display(kFirstFree, 5, kLeadAttr);
  EXPECT_EQ(f(kGains, kFirstFree), 1);
}

// Three lives in one frame: one display, the count before the first, three
// gains; later calls neither spawn nor refresh the shown number.
TEST_F(LivesCountTest, AddLifeThreeTimesMakesOneDisplayWithThreeGains) {
  for (int i = 0; i < 3; ++i) {
    const MachineOutcome o = run_entry(h, m, kAddLife);
    EXPECT_EQ(o.x, kFirstFree);
    if (i == 0) {
      EXPECT_EQ(m.tags(), kSpawnTags);
    } else {
      EXPECT_TRUE(m.tags().empty());
    }
  }
  EXPECT_EQ(w(wram::Player_LivesCount), 8);
  expect_new_display(kFirstFree, 5, kLeadAttr);
  EXPECT_EQ(f(kGains, kFirstFree), 3);
  for (uint16_t s = kFirstFree + 2; s <= 28; s += 2) EXPECT_EQ(f(wram::Sprite_Type, s), 0);
}

TEST_F(LivesCountTest, AddLifeWithADisplayOnlyAddsAGain) {
  set(wram::Sprite_Type, 12, 0x0069);
  set(kGains, 12, 2);
  m.set(wram::HUD_LivesCounterSlot, 12);
  m.set(wram::HUD_LivesShown, 3);
  const MachineOutcome o = run_entry(h, m, kAddLife);
  EXPECT_TRUE(m.tags().empty());
  EXPECT_EQ(o.x, 12);
  EXPECT_EQ(w(wram::HUD_LivesShown), 3);
  EXPECT_EQ(w(wram::Player_LivesCount), 6);
  EXPECT_EQ(f(kGains, 12), 3);
}

// Done when: a life taken goes through the native remove-life routine,
// which brings the display up; a second loss while it stays is refused.
TEST_F(LivesCountTest, RemoveLifeTakesOneLifePerDisplay) {
  patterned();
  MachineOutcome o = run_entry(h, m, kRemoveLife, {.a = 0x7777});
  qel_test::expect_declared_changes(h, o, new_display_changes(kFirstFree, {qel_test::wram_cells(wram::Player_LivesCount)}));
  EXPECT_EQ(m.tags(), kSpawnTags);
  EXPECT_EQ(o.a, 0);
  EXPECT_EQ(o.x, kFirstFree);
  EXPECT_EQ(w(wram::Player_LivesCount), 4);
  EXPECT_EQ(w(wram::HUD_LivesShown), 5);
  EXPECT_EQ(f(kLoss, kFirstFree), 1);
  EXPECT_EQ(f(kGains, kFirstFree), 0);
  o = run_entry(h, m, kRemoveLife);
  qel_test::expect_declared_changes(h, o, {});  // refused: nothing changes
  EXPECT_TRUE(m.tags().empty());
  EXPECT_NE(o.a, 0);
  EXPECT_EQ(w(wram::Player_LivesCount), 4);
  EXPECT_EQ(f(kLoss, kFirstFree), 1);
}

TEST_F(LivesCountTest, RemoveLifeAtZeroWrapsAndCountsAbove99AreKept) {
  m.set(wram::Player_LivesCount, 0);
  run_entry(h, m, kRemoveLife);
  EXPECT_EQ(w(wram::Player_LivesCount), 0xFFFF);
  m = Machine{};
  m.set(wram::Player_LivesCount, 99);
  run_entry(h, m, kAddLife);
  run_entry(h, m, kAddLife);
  EXPECT_EQ(w(wram::Player_LivesCount), 101);
  EXPECT_EQ(w(wram::HUD_LivesShown), 99);
}

// The palette: the lead character's, unless the second palette slot holds
// an id in $849A-$8511, then palette 1.
TEST_F(LivesCountTest, ShowTakesThePaletteFromTheLeadOrPaletteOne) {
  struct Case {
    uint16_t id, from;
  };
  const Case cases[] = {{0x0000, kLeadAttr}, {0x8499, kLeadAttr}, {0x849A, 0x0200}, {0x84F0, 0x0200},
                        {0x8511, 0x0200},    {0x8512, kLeadAttr}, {0xFFFF, kLeadAttr}};
  patterned();
  const Machine start = m;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "id $" << c.id);
    m = start;
    m.set(kPaletteSlot1, c.id);
    const MachineOutcome o = run_entry(h, m, kShow);
    qel_test::expect_declared_changes(h, o, new_display_changes(kFirstFree));
    EXPECT_EQ(o.x, kFirstFree);
    expect_new_display(kFirstFree, 5, c.from);
    EXPECT_EQ(f(kGains, kFirstFree), 0);
    EXPECT_EQ(w(wram::Player_LivesCount), 5);
  }
}

// The show routine with a display: the slot back, nothing else changed.
TEST_F(LivesCountTest, ShowWithADisplayReturnsItsSlotOnly) {
  patterned();
  set(wram::Sprite_Type, 20, 0x0069);
  set(kGains, 20, 4);
  set(kLoss, 20, 1);
  set(kAttached, 20, 8);
  m.set(wram::HUD_LivesCounterSlot, 20);
  m.set(wram::HUD_LivesShown, 2);
  m.set(wram::Sprite_CurrentSlot, 0);  // as the call's start state sets it
  const Machine before = m;
  const MachineOutcome o = run_entry(h, m, kShow);
  EXPECT_EQ(o.x, 20);
  EXPECT_TRUE(m.tags().empty());
  m.clear_log();
  // Work RAM as it was, the stack page (the call's return address) aside.
  for (uint32_t a = 0; a < m.ram.size(); ++a) {
    if (a < 0x0100 || a > 0x01FF) {
      ASSERT_EQ(m.ram[a], before.ram[a]) << std::hex << a;
    }
  }
}

// No free slot: X 0, no display recorded, the counts still change, and
// each call tries again (so every loss is taken, the flag on entry 0 being
// cleared by each try).
TEST_F(LivesCountTest, NoFreeSlotLeavesNoDisplayButChangesTheCount) {
  fill_slots_except({});
  MachineOutcome o = run_entry(h, m, kAddLife);
  EXPECT_EQ(m.tags(), kSpawnTags);
  EXPECT_EQ(o.x, 0);
  EXPECT_EQ(w(wram::HUD_LivesCounterSlot), 0);
  EXPECT_EQ(w(wram::Player_LivesCount), 6);
  o = run_entry(h, m, kRemoveLife);
  EXPECT_EQ(m.tags(), kSpawnTags);
  EXPECT_EQ(o.a, 0);
  o = run_entry(h, m, kRemoveLife);
  EXPECT_EQ(m.tags(), kSpawnTags);
  EXPECT_EQ(o.a, 0);
  EXPECT_EQ(w(wram::Player_LivesCount), 4);
  EXPECT_EQ(w(wram::HUD_LivesCounterSlot), 0);
  // A slot frees up: the next call makes the display.
  set(wram::Sprite_Type, 14, 0);
  o = run_entry(h, m, kAddLife);
  EXPECT_EQ(o.x, 14);
  expect_new_display(14, 4, kLeadAttr);
  EXPECT_EQ(f(kGains, 14), 1);
}

// A spawn that takes a slot but gets no graphics block leaves it typeless:
// that slot is not taken for the display, X is 0, the counts change as with
// no free slot, and the typeless slot gets none of the display's writes.
// Once graphics are free again the next call makes the display in it.
TEST_F(LivesCountTest, SlotWithoutGraphicsIsNotTakenForTheDisplay) {
  m.set(kNoGfx, 1);
  set(kGains, kFirstFree, 0x1234);  // left from an earlier actor of the slot
  MachineOutcome o = run_entry(h, m, kAddLife);
  EXPECT_EQ(m.tags(), kSpawnTags);
  EXPECT_EQ(o.x, 0);
  EXPECT_EQ(w(wram::HUD_LivesCounterSlot), 0);
  EXPECT_EQ(w(wram::Player_LivesCount), 6);
  EXPECT_EQ(w(wram::HUD_LivesShown), 5);  // the copy made before the +1
  EXPECT_EQ(f(kGains, 0), 1);             // the gain fell on entry 0
  EXPECT_EQ(f(kGains, kFirstFree), 0x1234);
  EXPECT_EQ(f(wram::Sprite_OamAttr, kFirstFree), 0);
  o = run_entry(h, m, kRemoveLife);
  EXPECT_EQ(o.x, 0);
  EXPECT_EQ(o.a, 0);
  EXPECT_EQ(w(wram::Player_LivesCount), 5);
  EXPECT_EQ(w(wram::HUD_LivesCounterSlot), 0);
  EXPECT_EQ(f(kLoss, kFirstFree), 0);
  // The burst routine is called only while a display exists; none does.
  EXPECT_EQ(f(wram::Sprite_Type, kFirstFree), 0);
  m.set(kNoGfx, 0);
  o = run_entry(h, m, kAddLife);
  EXPECT_EQ(o.x, kFirstFree);
  expect_new_display(kFirstFree, 5, kLeadAttr);
  EXPECT_EQ(f(kGains, kFirstFree), 1);
  EXPECT_EQ(w(wram::Player_LivesCount), 6);
}

// The banana counter's pending-life marker is no slot: the count changes,
// nothing is spawned or written through it, and the marker stays for the
// sprite layer, whose +1 then makes the display.
TEST_F(LivesCountTest, PendingLifeMarkerIsLeftForTheSpriteLayer) {
  m.set(wram::HUD_LivesCounterSlot, 0xFFFF);
  MachineOutcome o = run_entry(h, m, kAddLife);
  EXPECT_TRUE(m.tags().empty());
  EXPECT_EQ(o.x, 0);
  EXPECT_EQ(w(wram::HUD_LivesCounterSlot), 0xFFFF);
  EXPECT_EQ(w(wram::Player_LivesCount), 6);
  o = run_entry(h, m, kRemoveLife);
  EXPECT_EQ(o.a, 0);
  EXPECT_EQ(w(wram::Player_LivesCount), 5);
  EXPECT_EQ(w(wram::HUD_LivesCounterSlot), 0xFFFF);
  // Nothing landed in bank $7F, where writes through $FFFF would go.
  for (uint32_t a = 0x10000; a < 0x12000; ++a) ASSERT_EQ(m.ram[a], 0) << std::hex << a;
  EXPECT_EQ(f(wram::Sprite_Type, kFirstFree), 0);
  // The sprite layer's pass: clear the marker, one life.
  h.place("org $C4:0000\n LDA $1E25; BPL sl_none; STZ $1E25; JSL $B6:A84B\nsl_none: RTL\n");
  m.clear_log();
  prepare(h, m, {});
  o = qel_test::run_both(h, 0xC40000, {.call_kind = kCallKindJsl}, false);
  m.ram = o.wram;
  EXPECT_GT(o.dispatch_hits, 0u);
  EXPECT_EQ(w(wram::HUD_LivesCounterSlot), kFirstFree);
  EXPECT_EQ(w(wram::Player_LivesCount), 6);
  EXPECT_EQ(w(wram::HUD_LivesShown), 5);
  EXPECT_EQ(f(kGains, kFirstFree), 1);
}

// The life-lost routine: the burst on the display, sound 7, and DP $82 and
// X back to the X of entry even when that was not DP $82.
TEST_F(LivesCountTest, LifeLostStartsTheBurstOnTheDisplayForTheCaller) {
  patterned();
  set(wram::Sprite_Type, 10, 0x0069);
  m.set(wram::HUD_LivesCounterSlot, 10);
  const MachineOutcome o = run_entry(h, m, kLifeLost, {.a = 0x1111, .x = 8, .y = 0x2222, .current = 0x0C});
  // DP $82 back as the caller's X; the start stub's work: the animation on the display; the
  // sound start's effect number in DP $F5.
  qel_test::expect_declared_changes(
      h, o, {.results = {qel_test::wram_cells(wram::Sprite_CurrentSlot), qel_test::field_cells(kAnimation, 10),
                         qel_test::dp_cells(wram::Sound_EffectNumber)}});
  const std::vector<LoggedCall> log = m.log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].tag, static_cast<uint16_t>(kAnimStart));
  EXPECT_EQ(log[0].a, 0x018A);
  EXPECT_EQ(log[1].tag, static_cast<uint16_t>(kSound));
  EXPECT_EQ(log[1].a, 0x0007);
  EXPECT_EQ(f(kAnimation, 10), 0x018A);  // started on the display
  EXPECT_EQ(o.x, 8);
  EXPECT_EQ(w(wram::Sprite_CurrentSlot), 8);
}

// Done when: every part of the game that gives or takes a life goes through
// the native routines. Callers of the kinds listed for them, run in the
// interpreter, reach the helpers' bodies.
TEST_F(LivesCountTest, CallersReachTheNativeHelpers) {
  struct Caller {
    const char* what;
    std::string code;
    int16_t lives_change;
    uint16_t loss;
  };
  const Caller callers[] = {
      {"banana counter, 100 bananas", " JSL $B6:A84B; RTL", 1, 0},
      {"bonus tally, two lives then the display", " JSL $B6:A84B; JSL $B6:A84B; JML $B6:A804", 2, 0},
      {"death callback, then the death state's burst",
       " JSL $B6:A856; LDX $82; JSL $B6:A868; RTL", -1, 1},
  };
  const Machine start = m;
  for (const Caller& c : callers) {
    SCOPED_TRACE(c.what);
    m = start;
    h.place("org $C4:1000\n" + c.code + "\n");
    m.clear_log();
    prepare(h, m, {.current = kLead});
    const MachineOutcome o = qel_test::run_both(h, 0xC41000, {.call_kind = kCallKindJsl}, false);
    m.ram = o.wram;
    EXPECT_GT(o.dispatch_hits, 0u);
    EXPECT_EQ(w(wram::Player_LivesCount), static_cast<uint16_t>(5 + c.lives_change));
    EXPECT_EQ(w(wram::HUD_LivesCounterSlot), kFirstFree);
    EXPECT_EQ(w(wram::HUD_LivesShown), 5);
    EXPECT_EQ(f(kLoss, kFirstFree), c.loss);
    EXPECT_EQ(f(kGains, kFirstFree), c.lives_change > 0 ? c.lives_change : 0);
    EXPECT_EQ(w(wram::Sprite_CurrentSlot), kLead);
  }
}

// Frame deadlines anywhere in the helpers end as the uncut runs.
TEST_F(LivesCountTest, HelpersCutByFrameDeadlinesEndAsWhole) {
  EXPECT_FALSE(cut_entry(h, m, kAddLife).empty());
  EXPECT_FALSE(cut_entry(h, m, kRemoveLife).empty());
  set(wram::Sprite_Type, 10, 0x0069);
  m.set(wram::HUD_LivesCounterSlot, 10);
  EXPECT_FALSE(cut_entry(h, m, kLifeLost, {.x = 8, .current = 8}).empty());
}

// The life-lost routine with the animation start and the sound start
// themselves in place of their stubs: the burst, animation $018A, starts on
// the display from the script its table entry ($BE:8572 + 2 x $018A) names,
// at normal speed with no hook, showing the script's first frame; sound 7
// goes out on channel 6, or 5 in level type 5; DP $82 and X come back as
// the caller's X. (Their listings go over the stubs' entries.)
TEST_F(LivesTest, LifeLostBurstWithTheRealAnimationAndSoundStarts) {
  qel_test::place_real_animation_engine(h);
  qel_test::place_real_sound_starts(h, qel_test::kLogsX);  // the command word in X
  constexpr uint32_t kBurstScript = 0xBEC100;
  h.place(qel_test::words_source(0xBE8572 + 2 * 0x018A, {static_cast<uint16_t>(kBurstScript)}));
  h.place(qel_test::frame_script_source(kBurstScript, {{0x06, 0x0E17}, {0x06, 0x0E18}}));
  for (const uint16_t level_type : {uint16_t{0}, uint16_t{5}}) {
    SCOPED_TRACE(level_type);
    m = Machine{};
    m.set(0x0032, level_type);
    set(wram::Sprite_Type, 10, 0x0069);
    set(wram::Sprite_AnimTimer, 10, 0x4444);
    set(wram::Sprite_AnimSpeed, 10, 0x0033);
    set(wram::Sprite_Var130D, 10, 0x00BE);
    set(wram::Sprite_Var1341, 10, 0x1234);
    m.set(wram::HUD_LivesCounterSlot, 10);
    const MachineOutcome o = run_entry(h, m, kLifeLost, {.a = 0x1111, .x = 8, .y = 0x2222, .current = 0x0C});
    EXPECT_EQ(f(kAnimation, 10), 0x018A);
    EXPECT_EQ(f(wram::Sprite_AnimSpeed, 10), 0x0100);
    EXPECT_EQ(f(wram::Sprite_AnimTimer, 10), 0x0600);
    EXPECT_EQ(f(wram::Sprite_Pose, 10), 0x0E17);
    EXPECT_EQ(f(wram::Sprite_AnimScript, 10), static_cast<uint16_t>(kBurstScript + 3));
    EXPECT_EQ(f(wram::Sprite_Var130D, 10), 0);       // no hook
    EXPECT_EQ(f(wram::Sprite_Var1341, 10), 0x1234);  // the hook address stays
    const std::vector<LoggedCall> log = m.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].tag, qel_test::kTagSoundCommand);
    EXPECT_EQ(log[0].x, qel_test::sound_channel(kSound, level_type) << 8 | 0x07);
    EXPECT_EQ(o.x, 8);
    EXPECT_EQ(w(wram::Sprite_CurrentSlot), 8);
  }
}

}  // namespace
