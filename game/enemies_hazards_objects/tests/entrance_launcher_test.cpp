// The entrance launcher: it waits for the level to run at its number, counts
// down, bursts on the 40th frame and throws the player characters out with
// its speeds and parameter word ten frames later; then it vanishes, or stays
// with its animation until it leaves the screen. The launch step's far entry
// serves the barrel cannon.
#include "game/enemies_hazards_objects/tests/checkpoint_objects_fixture.h"

namespace {

using namespace checkpoint_objects_test;

constexpr uint32_t kLauncher = 0xB6F340, kLaunchFar = 0xB6F3F3;
constexpr uint16_t kLauncherSlot = 0x1E, kCannonSlot = 0x12, kBuddySlot = 0x0C;
constexpr uint16_t kLevelOf = wram::Sprite_Var1375, kCount = wram::Sprite_Var13E9, kParam = wram::Sprite_Var0FC1;
constexpr uint16_t kPartnerFlag = 0x0001;

// The seven table words: states 0-2 the run that vanishes, 3-6 the run that
// stays.
constexpr uint16_t kStates[] = {0xF358, 0xF36E, 0xF384, 0xF358, 0xF36E, 0xF38B, 0xF39B};
constexpr uint16_t kDebrisTemplates[] = {0x8985, 0x8B01, 0x8B17, 0x8B2D, 0x8B43};

std::string state_table() {
  std::string s = "org $B6:F34A\n";
  for (const uint16_t w : kStates) s += "dw $" + qel_test::hex_word(w) + "\n";
  return s;
}

class EntranceLauncherTest : public CheckpointObjectsTest {
 protected:
  void SetUp() override {
    CheckpointObjectsTest::SetUp();
    place_both(state_table());
  }
  static WramMachine world(uint16_t level, uint16_t number, uint16_t state, bool patterned = false) {
    WramMachine m;
    if (patterned) fill_with_pattern(m);
    m.set(wram::Sprite_CurrentSlot, kLauncherSlot);
    m.set(wram::Level_Number, level);
    m.set_field(wram::Sprite_Type, kLauncherSlot, 0x6F);
    m.set_field(wram::Sprite_State, kLauncherSlot, state);
    m.set_field(kLevelOf, kLauncherSlot, number);
    m.set_field(kParam, kLauncherSlot, 0x1234);
    m.set_field(wram::Sprite_XSpeed, kLauncherSlot, 0x0280);
    m.set_field(wram::Sprite_YSpeed, kLauncherSlot, 0x0640);
    m.set_field(wram::Sprite_OamAttr, kLauncherSlot, 0x7123);
    m.set_field(wram::Sprite_Pose, kLauncherSlot, 0x3010);
    m.set_field(wram::Sprite_DisplayedPose, kLauncherSlot, 0x3014);
    m.set_field(wram::Sprite_Var11A1, kLauncherSlot, 0x0041);
    for (const uint16_t slot : {uint16_t{2}, uint16_t{4}}) {
      m.set_field(wram::Sprite_Type, slot, slot / 2);
      m.set_field(wram::Sprite_State, slot, static_cast<uint16_t>(0x30 + slot));
      m.set_field(wram::Sprite_ContactFlags, slot, 0x00FF);
      m.set_field(wram::Sprite_XSpeed, slot, static_cast<uint16_t>(0x0010 + slot));
      m.set_field(wram::Sprite_TargetXSpeed, slot, static_cast<uint16_t>(0x0020 + slot));
      m.set_field(wram::Sprite_YSpeed, slot, static_cast<uint16_t>(0x0030 + slot));
      m.set_field(wram::Sprite_AnimSpeed, slot, 0x0100);
      m.set_field(kLevelOf, slot, 0x5555);
      m.set_field(kCount, slot, 0x6666);
    }
    m.set_field(wram::Sprite_AnimSpeed, kBuddySlot, 0x0080);
    return m;
  }
};

// What the launch step leaves on the characters: the active one in state
// $48 with the launcher's speeds and parameter bytes, the partner in state
// 2; each that does not ride a buddy gets animation $17 (logged with its
// slot in DP $82 and its index in DP $84) at double speed.
void expect_launched(const WramMachine& m, const std::vector<Call>& log, uint16_t from, uint16_t active, bool partner,
                     bool buddy, const WramMachine& before) {
  const uint16_t other = active ^ 6;
  EXPECT_EQ(m.field(wram::Sprite_State, active), 0x48);
  EXPECT_EQ(m.field(wram::Sprite_ContactFlags, active), 0);
  EXPECT_EQ(m.field(kCount, active), before.field(kParam, from) & 0xFF);
  EXPECT_EQ(m.field(kLevelOf, active), before.field(kParam, from) >> 8);
  EXPECT_EQ(m.field(wram::Sprite_XSpeed, active), before.field(wram::Sprite_XSpeed, from));
  EXPECT_EQ(m.field(wram::Sprite_TargetXSpeed, active), before.field(wram::Sprite_XSpeed, from));
  EXPECT_EQ(m.field(wram::Sprite_YSpeed, active), before.field(wram::Sprite_YSpeed, from));
  EXPECT_EQ(m.field(wram::Sprite_Var145D, active), 4);
  EXPECT_EQ(m.field(wram::Sprite_AnimSpeed, active), buddy ? 0x0100 : 0x0200);
  EXPECT_EQ(m.field(wram::Sprite_AnimSpeed, kBuddySlot), buddy ? 0x0100 : 0x0080);
  std::vector<Call> animations;
  for (const Call& c : log) {
    if (c.tag == id(kSetAnimation)) animations.push_back(c);
  }
  std::vector<uint16_t> animated;
  if (!buddy) animated.push_back(active);
  if (partner) animated.push_back(other);
  ASSERT_EQ(animations.size(), animated.size());
  for (size_t i = 0; i < animated.size(); ++i) {
    EXPECT_EQ(animations[i].a, 0x0017);
    EXPECT_EQ(animations[i].slot, animated[i]);
    EXPECT_EQ(animations[i].charindex, animated[i] - 2);
  }
  if (partner) {
    EXPECT_EQ(m.field(wram::Sprite_State, other), 2);
    EXPECT_EQ(m.field(wram::Sprite_ContactFlags, other), 0);
    EXPECT_EQ(m.field(wram::Sprite_AnimSpeed, other), 0x0200);
    EXPECT_EQ(m(wram::Player_CharIndex), other - 2);
  } else {
    EXPECT_EQ(m.field(wram::Sprite_State, other), 0x30 + other);
    EXPECT_EQ(m.field(wram::Sprite_ContactFlags, other), 0x00FF);
    EXPECT_EQ(m(wram::Player_CharIndex), active - 2);
  }
  for (const uint16_t f : {wram::Sprite_XSpeed, wram::Sprite_TargetXSpeed, wram::Sprite_YSpeed, kCount, kLevelOf}) {
    EXPECT_EQ(m.field(f, other), before.field(f, other)) << std::hex << f;
  }
  EXPECT_EQ(m(wram::Sprite_CurrentSlot), from);
}

// Both runs frame by frame from the level's start: the match, 39 frames of
// countdown, the burst on the 40th, the launch ten frames after the burst,
// then the vanishing or the animation and the off-screen test.
TEST_F(EntranceLauncherTest, EntranceLaunchersBurstAndThrowThePlayerCharactersIntoTheLevel) {
  struct Case {
    uint16_t start_state, player;
    bool partner, buddy;
  };
  const Case cases[] = {
      {0, 0, false, false}, {0, 2, true, false}, {3, 1, true, true}, {3, 0, false, true}, {0, 2, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start_state << " " << c.player << " " << c.partner << " " << c.buddy);
    WramMachine m = world(0x0017, 0x0017, c.start_state);
    const uint16_t active = c.player == 2 ? 4 : 2;
    m.set(wram::Game_CurrentPlayer, c.player);
    m.set(wram::Level_StatusFlags, c.partner ? 0x0100 | kPartnerFlag : 0x0100);
    m.set(static_cast<uint16_t>(wram::Buddy_Slot1 + active - 2), c.buddy ? kBuddySlot : 0);
    m.set(static_cast<uint16_t>(wram::Buddy_Slot1 + (active ^ 6) - 2), kBuddySlot);  // never looked at
    m.set(wram::Sprite_FreezeMode, 0x8011);
    m.set(kSpawnSlot, 0x0030);

    run(m, kLauncher, kCallKindJsl, 0x6F);
    EXPECT_EQ(m.field(kCount, kLauncherSlot), 0x30);
    EXPECT_EQ(m.field(wram::Sprite_State, kLauncherSlot), c.start_state + 1);
    EXPECT_TRUE(calls(m).empty());
    for (int k = 1; k <= 49; ++k) {
      SCOPED_TRACE(k);
      run(m, kLauncher, kCallKindJsl, 0x6F);
      const std::vector<Call> log = calls(m);
      EXPECT_EQ(m.field(kCount, kLauncherSlot), static_cast<uint16_t>(0x30 - k));
      EXPECT_EQ(m.field(wram::Sprite_State, kLauncherSlot), c.start_state + (k == 49 ? 2 : 1));
      EXPECT_EQ(m.field(wram::Sprite_State, active), 0x30 + active);
      if (k != 40) {
        EXPECT_TRUE(log.empty());
        continue;
      }
      // The burst.
      ASSERT_EQ(log.size(), 7u);
      EXPECT_EQ(log[0].tag, id(kSound));
      EXPECT_EQ(log[0].a, 0x0014);
      for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(log[1 + i].tag, id(kSpawnHigh));
        EXPECT_EQ(log[1 + i].y, kDebrisTemplates[i]);
        EXPECT_EQ(log[1 + i].attr, 0x3123);
        EXPECT_EQ(log[1 + i].freeze, 0);
      }
      EXPECT_EQ(log[6].tag, id(kShake));
      EXPECT_EQ(log[6].a, 0x0500);
      EXPECT_EQ(m(wram::Sprite_FreezeMode), 0);
      EXPECT_EQ(m.field(wram::Sprite_OamAttr, kLauncherSlot), 0x7123);
      EXPECT_EQ(m.field(wram::Sprite_Pose, kLauncherSlot), 0);
      EXPECT_EQ(m.field(wram::Sprite_DisplayedPose, kLauncherSlot), 0);
      EXPECT_EQ(m.field(wram::Sprite_Var11A1, kLauncherSlot), 0);
      EXPECT_EQ(m.field(wram::Sprite_Type, kLauncherSlot), 0x6F);
    }
    // The launch, on the 50th frame after the match.
    const WramMachine before = m;
    run(m, kLauncher, kCallKindJsl, 0x6F);
    std::vector<Call> log = calls(m);
    expect_launched(m, log, kLauncherSlot, active, c.partner, c.buddy, before);
    ASSERT_FALSE(log.empty());
    if (c.start_state == 0) {
      EXPECT_EQ(log.back().tag, id(kDespawn));
      EXPECT_EQ(log.back().slot, kLauncherSlot);
      continue;
    }
    EXPECT_EQ(log.back().tag, id(kAnimStart));
    EXPECT_EQ(log.back().a, 0x0157);
    EXPECT_EQ(log.back().slot, kLauncherSlot);
    EXPECT_EQ(m.field(wram::Sprite_State, kLauncherSlot), 6);
    for (int k = 0; k < 3; ++k) {
      run(m, kLauncher, kCallKindJsl, 0x6F);
      EXPECT_EQ(ids(calls(m)), std::vector<uint16_t>{id(kLeaveOffScreen)});
      EXPECT_EQ(m.field(wram::Sprite_State, kLauncherSlot), 6);
    }
  }
}

// A launcher of another level number only runs its keep-alive check, never
// bursts and never touches the characters.
TEST_F(EntranceLauncherTest, LauncherOfAnotherLevelNumberNeverBurstsNorTouchesThePlayer) {
  WramMachine m = world(0x0017, 0x0117, 0);
  m.set(wram::Level_StatusFlags, kPartnerFlag);
  m.set(wram::Sprite_FreezeMode, 0x0001);
  const WramMachine before = m;
  for (int k = 0; k < 60; ++k) {
    run(m, kLauncher, kCallKindJsl, 0x6F);
    EXPECT_EQ(ids(calls(m)), std::vector<uint16_t>{id(kKeepAlive)});
  }
  // Nothing changed outside the stack page and the stubs' log.
  EXPECT_TRUE(std::equal(m.ram.begin() + 0x0200, m.ram.begin() + 0x10000, before.ram.begin() + 0x0200));
}

// The barrel cannon's launch through the far entry: the actor in DP $82 at
// the call gives the speeds and the parameter word; a character riding a
// buddy keeps its animation and only the buddy's speed becomes normal; the
// partner still gets its animation, and DP $84 is left at its index.
TEST_F(EntranceLauncherTest, BarrelCannonCanLaunchACharacterRidingAnAnimalBuddy) {
  struct Case {
    uint16_t player;
    bool partner, buddy;
  };
  const Case cases[] = {{0, false, true}, {2, true, true}, {1, true, false}, {0, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.player << " " << c.partner << " " << c.buddy);
    WramMachine m = world(0x0017, 0x0017, 0, true);  // from the pattern: every change is checked below
    m.set(wram::Sprite_CurrentSlot, kCannonSlot);
    m.set_field(kParam, kCannonSlot, 0xA09B);
    m.set_field(wram::Sprite_XSpeed, kCannonSlot, 0xFC00);
    m.set_field(wram::Sprite_YSpeed, kCannonSlot, 0x0800);
    const uint16_t active = c.player == 2 ? 4 : 2;
    m.set(wram::Game_CurrentPlayer, c.player);
    m.set(wram::Level_StatusFlags, c.partner ? kPartnerFlag : 0);
    m.set(static_cast<uint16_t>(wram::Buddy_Slot1 + active - 2), c.buddy ? kBuddySlot : 0);
    const WramMachine before = m;
    const MachineOutcome o = run(m, kLaunchFar, kCallKindJsl);
    expect_launched(m, calls(m), kCannonSlot, active, c.partner, c.buddy, before);
    EXPECT_EQ(m.field(kCount, active), 0x9B);
    EXPECT_EQ(m.field(kLevelOf, active), 0xA0);
    EXPECT_EQ(m.field(wram::Sprite_State, kLauncherSlot), 0);
    // Nothing else changes: the launched characters' words, the buddy's
    // speed, DP $84 (the partner's index), DP $82, which the launch step
    // points at each character in turn before it gives the caller's back,
    // and DP $4C ("scratch word of CODE_B6F46B").
    std::vector<qel_test::Cells> launched = {qel_test::dp_cells(0x84), qel_test::dp_cells(0x82),
                                             word_of(wram::Sprite_AnimSpeed, kBuddySlot)};
    for (const uint16_t slot : {active, static_cast<uint16_t>(active ^ 6)}) {
      for (const uint16_t base : {wram::Sprite_State, wram::Sprite_ContactFlags, kCount, kLevelOf, wram::Sprite_XSpeed,
                                  wram::Sprite_TargetXSpeed, wram::Sprite_YSpeed, wram::Sprite_Var145D,
                                  wram::Sprite_AnimSpeed, wram::Sprite_AnimTimer}) {
        launched.push_back(word_of(base, slot));
      }
    }
    qel_test::expect_declared_changes(h, o, {.results = launched, .scratch = {qel_test::dp_cells(0x4C)}});
  }
}

// Deadlines all through each state's frame yield at the entries that run
// and end as the whole run.
TEST_F(EntranceLauncherTest, DeadlinesEndAsTheWholeRunAtTheRoutineEntries) {
  struct Case {
    uint16_t state, level, count;
    std::vector<uint32_t> entries;
  };
  const Case cases[] = {
      {0, 0x0017, 0, {0xB6F340, 0xB6F358}},
      {0, 0x0018, 0, {0xB6F340, 0xB6F358}},
      {1, 0x0017, 0x0009, {0xB6F340, 0xB6F36E, 0xB6F39F}},
      {1, 0x0017, 0x0000, {0xB6F340, 0xB6F36E}},
      {2, 0x0017, 0, {0xB6F340, 0xB6F384, 0xB6F3F7, 0xB6F46B}},
      {5, 0x0017, 0, {0xB6F340, 0xB6F38B, 0xB6F3F7, 0xB6F46B}},
      {6, 0x0017, 0, {0xB6F340, 0xB6F39B}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.state << " " << c.level << " " << c.count);
    WramMachine m = world(c.level, 0x0017, c.state);
    m.set_field(kCount, kLauncherSlot, c.count);
    m.set(wram::Level_StatusFlags, kPartnerFlag);
    const std::vector<uint32_t> yields = cut_all_through(m, kLauncher);
    for (const uint32_t entry : c.entries) EXPECT_TRUE(has(yields, entry)) << std::hex << entry;
  }
  WramMachine m = world(0x0017, 0x0017, 0);
  m.set(wram::Sprite_CurrentSlot, kCannonSlot);
  const std::vector<uint32_t> yields = cut_all_through(m, kLaunchFar);
  for (const uint32_t entry : {0xB6F3F3u, 0xB6F3F7u, 0xB6F46Bu}) EXPECT_TRUE(has(yields, entry)) << std::hex << entry;
}

}  // namespace
