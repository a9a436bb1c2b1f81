// The shared state helpers: the level exit once the brightness's low four
// bits are 0, the walk-off animation (riding form on a buddy) with flag
// bit 2 cleared, priority 2 for both player slots and the active
// character's ridden buddy, the priority field rewrite, state 2 or $36 for
// the slot in X, and the empty routine. Every run is the body against the
// interpreter on the same image; the effects are checked against the
// stated values.
#include "game/player_states/player_states_helpers.bodies.h"
#include "game/player_states/player_states_helpers.image.h"
#include "game/player_states/tests/handler_frame_fixture.h"
#include "game/camera/camera_player_slot.bodies.h"
#include "game/camera/camera_player_slot.image.h"
#include "game/tests/real_animation.h"
#include "testsupport/body_checks.h"
#include "testsupport/entry_states.h"

namespace handler_frame_fixture {
namespace {

const qel_test::RoutineRow kHelperRoutines[] = {
#include "game/player_states/player_states_helpers.routine_rows.inc"
};

constexpr uint32_t kEmpty = 0xBF9276, kFadeExit = 0xBF9288, kWalkAnim = 0xBF92C5, kPriorities = 0xBF92E5,
                   kPriority2 = 0xBF9309, kStateTwo = 0xBFA02C;

class HelpersTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    use(kHelperRoutines, {&qel_listing::player_states_helpers});
  }
};

TEST_F(HelpersTest, FadeExitRunsOnlyWhenTheLowFourBitsAreZero) {
  struct Row {
    uint16_t brightness;
    bool exits;
  };
  for (const Row r : {Row{0x820F, false}, Row{0x8200, true}, Row{0x0000, true}, Row{0x0001, false}, Row{0x0010, true},
                      Row{0xFFF0, true}, Row{0x0008, false}}) {
    SCOPED_TRACE(hex4(r.brightness));
    const MachineOutcome o = run(kFadeExit, [r](CpuState& st) {
      enter({.slot = 4});
      set16(wram::Screen_Brightness, r.brightness);
      st.a = 0x1234;
    }, kCallKindJsr);
    const std::vector<Call> log = calls(o);
    if (r.exits) {
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0].id, static_cast<uint16_t>(kLevelExit));
      EXPECT_EQ(log[0].a, 0);
    } else {
      EXPECT_TRUE(log.empty());
    }
    EXPECT_EQ(at(o, wram::Screen_Brightness), r.brightness);
    run_declared(kFadeExit, [r](CpuState&) {
      enter({.slot = 4});
      set16(wram::Screen_Brightness, r.brightness);
    }, with_stub_results(4, {}), kCallKindJsr);
  }
}

TEST_F(HelpersTest, WalkOffAnimationTakesTheRidingFormOnABuddy) {
  struct Row {
    uint16_t slot, buddy, flags;
  };
  for (const Row r : {Row{2, 0, 0xFFFF}, Row{4, 0, 0x0004}, Row{2, 0x000C, 0x0007}, Row{4, 0x0018, 0x0000}}) {
    SCOPED_TRACE(testing::Message() << "slot " << r.slot << " buddy " << r.buddy);
    const uint16_t index = static_cast<uint16_t>(r.slot - 2);
    const MachineOutcome o = run(kWalkAnim, [r, index](CpuState&) {
      enter({.slot = r.slot});
      set16(static_cast<uint16_t>(wram::Player_CharFlags + index), r.flags);
      set16(static_cast<uint16_t>(wram::Player_RiddenBuddySlot + index), r.buddy);
      set16(static_cast<uint16_t>(wram::Player_CharFlags + (index ^ 2)), 0xFFFF);
    }, kCallKindJsr);
    EXPECT_EQ(at(o, wram::Player_CharFlags, index), r.flags & 0xFFFB);
    EXPECT_EQ(at(o, wram::Player_CharFlags, index ^ 2), 0xFFFF);
    const std::vector<Call> log = calls(o);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].id, static_cast<uint16_t>(r.buddy == 0 ? kSetAnimation : kRideAnimation));
    EXPECT_EQ(log[0].a, r.buddy == 0 ? 3 : 0x26);
    EXPECT_EQ(log[0].char_index, index);
    // The stubs spoil Y: only the animation path's own result stands.
    run_declared(kWalkAnim, [r, index](CpuState&) {
      enter({.slot = r.slot});
      set16(static_cast<uint16_t>(wram::Player_CharFlags + index), r.flags);
      set16(static_cast<uint16_t>(wram::Player_RiddenBuddySlot + index), r.buddy);
    }, with_stub_results(r.slot, {qel_test::wram_cells(wram::Player_CharFlags + index)}), kCallKindJsr);
  }
}

// Priority 2 for slots 2 and 4 whatever they hold, and for the buddy ridden
// by the active player's character (slot 2 x the current player when that
// is 1 or 2, else slot 2: $8002 too, since the slot routine's compare with 3
// is signed); a carried actor keeps its word; X = DP $82.
TEST_F(HelpersTest, PrioritiesRaiseBothPlayerSlotsAndTheActiveRidersBuddy) {
  struct Row {
    uint16_t current_player, lead_buddy, second_buddy, raised_buddy;
  };
  const Row rows[] = {{0, 0x0010, 0x0012, 0x0010}, {1, 0x0010, 0x0012, 0x0010}, {2, 0x0010, 0x0012, 0x0012},
                      {3, 0x0010, 0x0012, 0x0010}, {2, 0x0010, 0x0000, 0},       {1, 0x0000, 0x0012, 0},
                      {0x8002, 0x0014, 0x0012, 0x0014}};
  const uint16_t carried = 0x0016;
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "player " << r.current_player);
    const MachineOutcome o = run(kPriorities, [&r](CpuState& st) {
      enter({.slot = 4});
      set16(wram::Game_CurrentPlayer, r.current_player);
      set16(wram::Player_RiddenBuddySlot, r.lead_buddy);
      set16(wram::Player_RiddenBuddySlot + 2, r.second_buddy);
      set16(wram::Player_HeldActorSlot, carried);
      set16(wram::Player_HeldActorSlot + 2, carried);
      for (uint16_t slot = 2; slot <= 0x16; slot += 2)
        set_field(wram::Sprite_OamAttr, slot, static_cast<uint16_t>(0x3000 | slot << 4 | (slot & 4 ? 0xC000 : 0)));
      st.x = 0x0030;
    }, kCallKindJsr);
    for (uint16_t slot = 2; slot <= 0x16; slot += 2) {
      SCOPED_TRACE(slot);
      const uint16_t before = static_cast<uint16_t>(0x3000 | slot << 4 | (slot & 4 ? 0xC000 : 0));
      const bool raised = slot == 2 || slot == 4 || slot == r.raised_buddy;
      EXPECT_EQ(at(o, wram::Sprite_OamAttr, slot), raised ? ((before & 0xCFFF) | 0x2000) : before);
    }
    EXPECT_EQ(o.x, 4);
    // From the pattern: the attribute words of both player slots and the
    // active rider's buddy alone.
    std::vector<qel_test::Cells> raised = {qel_test::field_cells(wram::Sprite_OamAttr, 2),
                                           qel_test::field_cells(wram::Sprite_OamAttr, 4)};
    if (r.raised_buddy) raised.push_back(qel_test::field_cells(wram::Sprite_OamAttr, r.raised_buddy));
    run_declared(kPriorities, [&r](CpuState&) {
      enter({.slot = 4});
      set16(wram::Game_CurrentPlayer, r.current_player);
      set16(wram::Player_RiddenBuddySlot, r.lead_buddy);
      set16(wram::Player_RiddenBuddySlot + 2, r.second_buddy);
    }, {.results = raised}, kCallKindJsr);
  }
}

TEST_F(HelpersTest, PriorityFieldBecomesTwoAndNothingElseChanges) {
  for (const uint16_t attr : {0x0000, 0x1000, 0x3000, 0x2000, 0xFFFF, 0xC1A5, 0x0FFF}) {
    SCOPED_TRACE(hex4(attr));
    const MachineOutcome o = run(kPriority2, [attr](CpuState& st) {
      enter({});
      set_field(wram::Sprite_OamAttr, 0x0A, attr);
      st.x = 0x0A;
      st.y = 0x7777;
    }, kCallKindJsr);
    const uint16_t expected = static_cast<uint16_t>((attr & 0xCFFF) | 0x2000);
    EXPECT_EQ(at(o, wram::Sprite_OamAttr, 0x0A), expected);
    EXPECT_EQ(o.a, expected);
    EXPECT_EQ(o.x, 0x0A);
    EXPECT_EQ(o.y, 0x7777);
  }
}

// The state goes to the slot in X, not to DP $82's.
TEST_F(HelpersTest, StateTwoOrThirtySixByLevelTypeForTheSlotInX) {
  struct Row {
    uint16_t level_type, x, state;
  };
  for (const Row r : {Row{0, 4, 2}, Row{3, 4, 0x36}, Row{3, 2, 0x36}, Row{2, 2, 2}, Row{0x0103, 4, 2}, Row{9, 4, 2}}) {
    SCOPED_TRACE(testing::Message() << "type " << r.level_type << " x " << r.x);
    const MachineOutcome o = run(kStateTwo, [r](CpuState& st) {
      enter({.slot = 2});
      set16(wram::Level_Type, r.level_type);
      set_field(wram::Sprite_State, 2, 0x0031);
      set_field(wram::Sprite_State, 4, 0x0031);
      st.x = r.x;
      st.y = 0x4321;
    }, kCallKindJsr);
    EXPECT_EQ(at(o, wram::Sprite_State, r.x), r.state);
    EXPECT_EQ(at(o, wram::Sprite_State, r.x ^ 6), 0x0031);
    EXPECT_EQ(o.a, r.state);
    EXPECT_EQ(o.x, r.x);
    EXPECT_EQ(o.y, 0x4321);
    run_declared(kStateTwo, [r](CpuState& st) {
      set16(wram::Level_Type, r.level_type);
      st.x = r.x;  // "JSR with X = a slot offset"
    }, {.results = {qel_test::field_cells(wram::Sprite_State, r.x)}}, kCallKindJsr);
  }
}

TEST_F(HelpersTest, EmptyRoutineChangesNothing) {
  const MachineOutcome o = run(kEmpty, [](CpuState& st) {
    enter({});
    st.a = 0x1111;
    st.x = 0x2222;
    st.y = 0x3333;
  }, kCallKindJsr);
  EXPECT_EQ(o.a, 0x1111);
  EXPECT_EQ(o.x, 0x2222);
  EXPECT_EQ(o.y, 0x3333);
  EXPECT_TRUE(calls(o).empty());
}

TEST_F(HelpersTest, DeadlineCutsEndAsTheWholeRun) {
  for (const uint32_t entry : {kEmpty, kFadeExit, kWalkAnim, kPriorities, kPriority2, kStateTwo}) {
    for (const uint16_t variant : {0, 1}) {
      SCOPED_TRACE(testing::Message() << std::hex << entry << " variant " << variant);
      expect_cuts(entry, [variant](CpuState& st) {
        enter({.slot = 4});
        set16(wram::Screen_Brightness, variant ? 0x8200 : 0x820F);
        set16(wram::Player_RiddenBuddySlot + 2, variant ? 0x0010 : 0);
        set16(wram::Game_CurrentPlayer, 2);
        set16(wram::Level_Type, variant ? 3 : 0);
        st.x = 4;
      }, kCallKindJsr);
    }
  }
}

TEST_F(HelpersTest, ListingKeepsToItsStretches) {
  qel_listing::player_states_helpers.each_byte([](uint32_t a, uint8_t) {
    EXPECT_TRUE((a >= kEmpty && a < 0xBF9277) || (a >= kFadeExit && a < 0xBF9296) ||
                (a >= kWalkAnim && a < 0xBF9316) || (a >= kStateTwo && a < 0xBFA0D5))
        << std::hex << a;
  });
}

// With the real slot of the character under control, the real animation
// requests and the real engine in place of their stand-ins; the level exit
// stays a logging stub (its work is the whole level's end, not a result
// these helpers use).
const qel_test::RoutineRow kRealSlotRoutines[] = {
#include "game/camera/camera_player_slot.routine_rows.inc"
};

constexpr uint16_t kBuddySlot = 0x0E;

// Animation 3 and its second-character number; the riding variants of $26
// for buddy types $0A and $0C, and the second character's.
constexpr std::initializer_list<uint16_t> kWalkOffAnimations = {0x03, 0x6B, 0x27, 0x29, 0x8F, 0x91};

void place_real_helpers(qel_test::RealAnimationScene& r) {
  r.place({&qel_listing::player_states_helpers}, kHelperRoutines);
  r.place({&qel_listing::camera_player_slot}, kRealSlotRoutines);
  r.place_stubs({qel_test::Stub{.at = kLevelExit, .logs = {qel_test::kLogA}, .spoils = qel_test::kSpoilAll}});
}

// The walk-off animation: 3 on the character's slot (its second-character
// number $6B for character 2); on a buddy of type t the riding variant $26 +
// t - 9, kept as the character's requested number and started in its
// numbering. Flag bit 2 cleared either way.
TEST(HelpersWithRealCalleesTest, WalkOffAnimationStartsOnTheCharactersSlot) {
  struct Case {
    const char* name;
    uint16_t char_index, buddy_type;  // 0: not riding
    uint16_t requested;
  };
  const Case cases[] = {
      {"lead on foot", 0, 0, 0x03},
      {"second character on foot", 2, 0, 0x03},
      {"lead on a type $0A buddy", 0, 0x0A, 0x27},
      {"second character on a type $0C buddy", 2, 0x0C, 0x29},
  };
  qel_test::each_case_and_entry_state(cases, [](const Case& c, const qel_test::EntryState& e) {
    qel_test::reset_runtime();
    qel_test::RealAnimationScene r(kWalkOffAnimations);
    place_real_helpers(r);
    const uint16_t slot = static_cast<uint16_t>(c.char_index + 2);
    const MachineOutcome o = r.run(kWalkAnim, qel_test::entered(e, [&c, slot](CpuState&) {
      set16(wram::Sprite_CurrentSlot, slot);
      set16(wram::Player_CharIndex, c.char_index);
      set16(static_cast<uint16_t>(wram::Player_CharFlags + c.char_index), 0x00FF);
      set16(static_cast<uint16_t>(wram::Player_RiddenBuddySlot + c.char_index), c.buddy_type ? kBuddySlot : 0);
      set_field(wram::Sprite_Type, kBuddySlot, c.buddy_type);
      set_field(wram::Sprite_Animation, kBuddySlot, 0x0044);
    }), {.call_kind = kCallKindJsr});
    EXPECT_EQ(at(o, wram::Player_CharFlags, c.char_index), 0x00FB);
    EXPECT_EQ(at(o, wram::Player_RequestedAnimation, c.char_index), c.requested);
    EXPECT_EQ(qel_test::actor_animation(o, slot), qel_test::started_player_animation(c.requested, c.char_index));
    EXPECT_EQ(at(o, wram::Sprite_Animation, kBuddySlot), 0x0044) << "the buddy's own animation stays";
    EXPECT_TRUE(qel_test::read_calls(o.wram).empty());
  });
}

// Priority 2 for both player slots and the buddy ridden by the character
// under control, whose slot the real routine gives: 2 x Game_CurrentPlayer
// for 1 and 2 and for $8003-$FFFF (2 x $8003 = 6 reads the buddy word of
// index 4), else 2. X = DP $82 on return.
TEST(HelpersWithRealCalleesTest, PrioritiesFollowTheRealSlotOfTheCharacterUnderControl) {
  struct Case {
    const char* name;
    uint16_t current_player, raised_buddy;
  };
  const Case cases[] = {
      {"one player", 0, 0x10}, {"player 1", 1, 0x10},      {"player 2", 2, 0x12},
      {"3", 3, 0x10},          {"$7FFF", 0x7FFF, 0x10},   {"$8003 doubles to 6", 0x8003, 0x14},
  };
  qel_test::each_case_and_entry_state(cases, [](const Case& c, const qel_test::EntryState& e) {
    qel_test::reset_runtime();
    qel_test::RealAnimationScene r(kWalkOffAnimations);
    place_real_helpers(r);
    const MachineOutcome o = r.run(kPriorities, qel_test::entered(e, [&c](CpuState&) {
      set16(wram::Sprite_CurrentSlot, 4);
      set16(wram::Game_CurrentPlayer, c.current_player);
      set16(wram::Player_RiddenBuddySlot, 0x10);
      set16(wram::Player_RiddenBuddySlot + 2, 0x12);
      set16(wram::Player_RiddenBuddySlot + 4, 0x14);
      for (uint16_t slot = 2; slot <= 0x16; slot += 2) set_field(wram::Sprite_OamAttr, slot, 0x3000);
    }), {.call_kind = kCallKindJsr});
    for (uint16_t slot = 2; slot <= 0x16; slot += 2) {
      SCOPED_TRACE(slot);
      const bool raised = slot == 2 || slot == 4 || slot == c.raised_buddy;
      EXPECT_EQ(at(o, wram::Sprite_OamAttr, slot), raised ? 0x2000 : 0x3000);
    }
    EXPECT_EQ(o.x, 4);
  });
}

}  // namespace
}  // namespace handler_frame_fixture
