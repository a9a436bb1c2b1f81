// The walk to the middle of the screen: the move and the animation step
// each frame; at 128 pixels or more right of the camera's left edge the
// return to normal play, then state $42 with animation $61 for the
// character, and state $43 with animation $61 for the partner when bit 0
// of $0579 is set, each animation started for the character owning the
// slot; DP $82 left at the last slot set, DP $84 given back. Every run is
// the body against the interpreter on the same image.
#include "game/player_states/player_states_walk_middle.bodies.h"
#include "game/player_states/player_states_walk_middle.image.h"
#include "game/player_states/tests/exits_waits_fixture.h"
#include "game/physics/physics_velocity.bodies.h"
#include "game/physics/physics_velocity.image.h"
#include "game/physics/tests/physics_fixture.h"
#include "game/player_states/player_states_velocity_states.bodies.h"
#include "game/player_states/player_states_velocity_states.image.h"
#include "game/tests/real_animation.h"
#include "testsupport/body_checks.h"
#include "testsupport/entry_states.h"

namespace exits_waits_fixture {
namespace {

const qel_test::RoutineRow kRoutines[] = {
#include "game/player_states/player_states_walk_middle.routine_rows.inc"
};

constexpr uint32_t kWalkMiddle = 0xBF9C4F, kSetState = 0xBF9C86;
constexpr uint16_t kWalkState = 0x0041, kPartnerState = 0x0031, kCameraX = 0x0400, kOldAnimation = 0x1234;

class WalkMiddleTest : public ExitsWaitsTest {
 protected:
  void SetUp() override {
    ExitsWaitsTest::SetUp();
    use(kRoutines);
    listings({&qel_listing::player_states_walk_middle});
  }
};

void walker(CpuState& st, uint16_t slot, uint16_t screen_x, int16_t speed, uint16_t flags) {
  enter_handler(st, slot, kWalkState);
  set16(wram::Camera_X, kCameraX);
  set_field(wram::Sprite_XPos, slot, static_cast<uint16_t>(kCameraX + screen_x));
  set_field(wram::Sprite_XSpeed, slot, static_cast<uint16_t>(speed));
  set16(wram::Level_StatusFlags, flags);
  set_field(wram::Sprite_State, slot ^ 6, kPartnerState);
  for (const uint16_t ci : {0, 2}) set_field(wram::Player_RequestedAnimation, ci, kOldAnimation);
  for (const uint16_t s : {2, 4}) set_field(wram::Sprite_Animation, s, kOldAnimation);
}

// The animation number the actor shows for a request in the lead's
// numbering: raised by $68 for the second character.
uint16_t shown(uint16_t slot, uint16_t animation) { return static_cast<uint16_t>(animation + (slot == 4 ? 0x68 : 0)); }

TEST_F(WalkMiddleTest, AtTheMiddleTakesState42WithAnimation61AndThePartnerToo) {
  struct Row {
    const char* what;
    uint16_t screen_x;
    bool arrives;
  };
  const Row rows[] = {{"exactly 128", 0x0080, true},       {"127", 0x007F, false},
                      {"right edge", 0x0100, true},        {"far right", 0x7FFF, true},
                      {"left of the camera", 0xFFFF, false}, {"far left", 0x8000, false},
                      {"at the camera", 0x0000, false}};
  for (const uint16_t slot : {2, 4}) {
    for (const Row& r : rows) {
      for (const uint16_t flags : {0x0000, 0x0001, 0xFFFE, 0x8003}) {
        SCOPED_TRACE(testing::Message() << r.what << " slot " << slot << " flags " << hex4(flags));
        const uint16_t partner = slot ^ 6, ci = static_cast<uint16_t>(slot - 2);
        const MachineOutcome o = run(kWalkMiddle, [=](CpuState& st) { walker(st, slot, r.screen_x, 0, flags); });
        const bool both = r.arrives && (flags & 1) != 0;
        std::vector<Call> expected = {{static_cast<uint16_t>(kMove), 0, slot, ci},
                                      {static_cast<uint16_t>(kAnimAdvance), 0, slot, ci}};
        if (r.arrives) {
          expected.push_back({static_cast<uint16_t>(kBackToPlay), 0, slot, ci});
          expected.push_back({static_cast<uint16_t>(kSetAnimation), 0x61, slot, ci});
        }
        if (both) expected.push_back({static_cast<uint16_t>(kSetAnimation), 0x61, partner, static_cast<uint16_t>(ci ^ 2)});
        std::vector<Call> log = calls(o);
        ASSERT_EQ(log.size(), expected.size());
        for (size_t i = 0; i < log.size(); ++i) {
          if (expected[i].id != static_cast<uint16_t>(kSetAnimation)) log[i].a = 0;  // A matters at the start only
          EXPECT_EQ(log[i], expected[i]);
        }
        EXPECT_EQ(at(o, wram::Sprite_State, slot), r.arrives ? 0x42 : kWalkState);
        EXPECT_EQ(at(o, wram::Sprite_State, partner), both ? 0x43 : kPartnerState);
        EXPECT_EQ(at(o, wram::Player_RequestedAnimation, ci), r.arrives ? 0x61 : kOldAnimation);
        EXPECT_EQ(at(o, wram::Player_RequestedAnimation, ci ^ 2), both ? 0x61 : kOldAnimation);
        EXPECT_EQ(at(o, wram::Sprite_Animation, slot), r.arrives ? shown(slot, 0x61) : kOldAnimation);
        EXPECT_EQ(at(o, wram::Sprite_Animation, partner), both ? shown(partner, 0x61) : kOldAnimation);
        EXPECT_EQ(at(o, wram::Sprite_CurrentSlot), both ? partner : slot);
        EXPECT_EQ(at(o, wram::Player_CharIndex), ci);
        EXPECT_EQ(at(o, wram::Level_StatusFlags), flags);
        // From the pattern: both states, requested and running animations,
        // the move's position and the current slot and index (which the
        // animation start spoils) alone.
        std::vector<qel_test::Cells> changed = {qel_test::field_cells(wram::Sprite_XPos, slot),
                                                qel_test::wram_cells(wram::Sprite_CurrentSlot),
                                                qel_test::wram_cells(wram::Player_CharIndex)};
        for (const uint16_t s : {2, 4}) {
          changed.push_back(qel_test::field_cells(wram::Sprite_State, s));
          changed.push_back(qel_test::field_cells(wram::Sprite_Animation, s));
          changed.push_back(qel_test::wram_cells(wram::Player_RequestedAnimation + s - 2));
        }
        run_declared(kWalkMiddle, [=](CpuState& st) { walker(st, slot, r.screen_x, 0, flags); },
                     {.results = with_stub_cells(changed)});
      }
    }
  }
}

// The setter on its own: the state to the slot in X, the animation started
// with DP $82 = X and DP $84 = X - 2, then DP $84 as it was, DP $82 = X, X
// kept.
TEST_F(WalkMiddleTest, SetterStartsTheAnimationForTheCharacterOwningTheSlot) {
  struct Row {
    uint16_t x, dp82, dp84, state;
  };
  for (const Row r : {Row{4, 2, 0, 0x47}, Row{2, 4, 2, 0x42}, Row{4, 4, 0x5555, 0x0000}, Row{2, 2, 0, 0x8043}}) {
    SCOPED_TRACE(testing::Message() << "X " << r.x << " $82 " << r.dp82 << " $84 " << r.dp84);
    const MachineOutcome o = run(kSetState, [&r](CpuState& st) {
      set16(wram::Sprite_CurrentSlot, r.dp82);
      set16(wram::Player_CharIndex, r.dp84);
      set_field(wram::Sprite_State, r.x ^ 6, kPartnerState);
      st.a = r.state;
      st.x = r.x;
      st.y = 0x7777;
    }, kCallKindJsr);
    const std::vector<Call> log = calls(o);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], (Call{static_cast<uint16_t>(kSetAnimation), 0x61, r.x, static_cast<uint16_t>(r.x - 2)}));
    EXPECT_EQ(at(o, wram::Sprite_State, r.x), r.state);
    EXPECT_EQ(at(o, wram::Sprite_State, r.x ^ 6), kPartnerState);
    EXPECT_EQ(at(o, wram::Player_RequestedAnimation, static_cast<uint16_t>(r.x - 2)), 0x61);
    EXPECT_EQ(at(o, wram::Sprite_Animation, r.x), shown(r.x, 0x61));
    EXPECT_EQ(at(o, wram::Sprite_CurrentSlot), r.x);
    EXPECT_EQ(at(o, wram::Player_CharIndex), r.dp84);
    EXPECT_EQ(o.x, r.x);
  }
}

// Frame after frame until the character stands 128 pixels right of the
// camera: in that frame state $42 with animation $61, the partner $43 with
// animation $61 when bit 0 of $0579 is set.
TEST_F(WalkMiddleTest, ACharacterWalksToTheMiddleOfTheScreenAndTakesItsNextState) {
  stubs += frames_while_in_state(kWalkMiddle, kWalkState, 0x40);
  struct Row {
    uint16_t slot, screen_x;
    int16_t speed;
    uint16_t flags;
  };
  for (const Row& r : {Row{2, 0x0050, 0x0400, 0x0001}, Row{4, 0x0050, 0x0400, 0x0000},
                       Row{4, 0xFFE0, 0x0300, 0x0001}, Row{2, 0x007F, 0x0100, 0x0000}}) {
    SCOPED_TRACE(testing::Message() << "slot " << r.slot << " from " << r.screen_x << " flags " << r.flags);
    const MachineOutcome o = run(0xC02000, [&r](CpuState& st) { walker(st, r.slot, r.screen_x, r.speed, r.flags); });
    uint16_t screen = r.screen_x, frames = 0;
    do {
      screen = static_cast<uint16_t>(screen + (r.speed >> 8));
      ++frames;
    } while (static_cast<int16_t>(screen) < 0x80);
    const uint16_t partner = r.slot ^ 6;
    const bool both = (r.flags & 1) != 0;
    EXPECT_EQ(at(o, kFrame), frames);
    EXPECT_EQ(at(o, wram::Sprite_State, r.slot), 0x42);
    EXPECT_EQ(at(o, wram::Sprite_Animation, r.slot), shown(r.slot, 0x61));
    EXPECT_EQ(at(o, wram::Sprite_State, partner), both ? 0x43 : kPartnerState);
    EXPECT_EQ(at(o, wram::Sprite_Animation, partner), both ? shown(partner, 0x61) : kOldAnimation);
  }
}

TEST_F(WalkMiddleTest, DeadlineCutsEndAsTheWholeRun) {
  struct Row {
    uint32_t entry;
    uint16_t screen_x, flags;
  };
  for (const Row& r : {Row{kWalkMiddle, 0x0010, 1}, Row{kWalkMiddle, 0x0090, 0}, Row{kWalkMiddle, 0x0090, 1},
                       Row{kSetState, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << std::hex << r.entry << " x " << r.screen_x << " flags " << r.flags);
    expect_cuts(r.entry, [&r](CpuState& st) {
      walker(st, 4, r.screen_x, 0, r.flags);
      if (r.entry == kSetState) {
        st.a = 0x43;
        st.x = 2;
      }
    }, r.entry == kSetState ? kCallKindJsr : kCallKindJsl);
  }
}

TEST_F(WalkMiddleTest, ListingKeepsToItsStretch) {
  states_fixture::expect_within(qel_listing::player_states_walk_middle, kWalkMiddle, 0xBF9CA1);
}

// With the real move by the speeds, the real return to normal play, the
// real animation step, request and engine in place of their stand-ins; the
// terrain collision the return to normal play calls stays a logging stub
// that spoils A, X, Y and the carry (it needs a level; the cases keep the
// partner out of state $32, so the partner's state setter and the trail are
// not reached). The character moves one pixel; standing 128 or more pixels
// right of the camera's left edge it is put into state $42 and, with bit 0
// of $0579, its partner into state $43, each with animation $61 started in
// its own numbering, DP $84 given back and DP $82 left at the last slot set.
const qel_test::RoutineRow kRealWalkRoutines[] = {
#include "game/physics/physics_velocity.routine_rows.inc"
#include "game/player_states/player_states_velocity_states.routine_rows.inc"
#include "game/player_states/player_states_walk_middle.routine_rows.inc"
};

TEST(WalkMiddleWithRealCalleesTest, ReachingTheMiddleSetsBothStatesAndAnimations) {
  struct Case {
    const char* name;
    uint16_t slot, screen_x, flags;
    bool reached;
  };
  const Case cases[] = {
      {"one short of 128", 2, 0x007E, 0x0001, false},
      {"reaches 128, with the partner", 2, 0x007F, 0x0001, true},
      {"second character, without the partner", 4, 0x00A0, 0x0000, true},
      {"left of the camera", 4, 0xFFF0, 0x0001, false},
  };
  qel_test::each_case_and_entry_state(cases, [](const Case& c, const qel_test::EntryState& e) {
    qel_test::reset_runtime();
    qel_test::RealAnimationScene r({0x61, 0xC9});
    r.place({&qel_listing::player_states_walk_middle, &qel_listing::player_states_velocity_states,
             &qel_listing::physics_velocity},
            kRealWalkRoutines);
    r.place_stubs({qel_test::Stub{.at = 0xBFFB7F, .near = true, .logs = {qel_test::log_dp(0x82)},
                                  .spoils = qel_test::kSpoilAll}});
    const uint16_t partner = static_cast<uint16_t>(c.slot ^ 6);
    const MachineOutcome o = r.run(kWalkMiddle, qel_test::entered(e, [&c, partner](CpuState&) {
      set16(wram::Sprite_CurrentSlot, c.slot);
      set16(wram::Player_CharIndex, static_cast<uint16_t>(c.slot - 2));
      physics_test::set_reset_addends();
      set16(wram::Camera_X, kCameraX);
      set16(wram::Level_StatusFlags, c.flags);
      for (const uint16_t s : {c.slot, partner}) {
        set16(static_cast<uint16_t>(wram::Sprite_AnimTimer + s), 0x7F00);
        set16(static_cast<uint16_t>(wram::Sprite_AnimSpeed + s), 0x0100);
        set16(static_cast<uint16_t>(wram::Sprite_Animation + s), kOldAnimation);
      }
      set16(static_cast<uint16_t>(wram::Sprite_XPos + c.slot), static_cast<uint16_t>(kCameraX + c.screen_x));
      set16(static_cast<uint16_t>(wram::Sprite_XSpeed + c.slot), 0x0100);
      set16(static_cast<uint16_t>(wram::Sprite_State + c.slot), kWalkState);
      set16(static_cast<uint16_t>(wram::Sprite_State + partner), kPartnerState);
    }), {.call_kind = kCallKindJsl});
    const auto f = [&o](uint16_t base, uint16_t at) { return qel_test::word(o, static_cast<uint16_t>(base + at)); };
    EXPECT_EQ(f(wram::Sprite_XPos, c.slot), static_cast<uint16_t>(kCameraX + c.screen_x + 1));
    EXPECT_EQ(qel_test::word(o, wram::Player_CharIndex), c.slot - 2);
    if (!c.reached) {
      EXPECT_EQ(f(wram::Sprite_State, c.slot), kWalkState);
      EXPECT_EQ(f(wram::Sprite_Animation, c.slot), kOldAnimation);
      EXPECT_EQ(f(wram::Sprite_AnimTimer, c.slot), 0x7E00) << "one step at speed $0100";
      EXPECT_TRUE(qel_test::read_calls(o.wram).empty());
      return;
    }
    const bool both = c.flags & 1;
    EXPECT_EQ(f(wram::Sprite_State, c.slot), 0x0042);
    EXPECT_EQ(f(wram::Sprite_State, partner), both ? 0x0043 : kPartnerState);
    EXPECT_EQ(qel_test::actor_animation(o, c.slot), qel_test::started_player_animation(0x61, c.slot - 2));
    if (both) {
      EXPECT_EQ(qel_test::actor_animation(o, partner), qel_test::started_player_animation(0x61, partner - 2));
    } else {
      EXPECT_EQ(f(wram::Sprite_Animation, partner), kOldAnimation);
    }
    EXPECT_EQ(qel_test::word(o, wram::Sprite_CurrentSlot), both ? partner : c.slot);
    EXPECT_EQ(qel_test::read_tags(o.wram), std::vector<uint16_t>{0xFB7F});
  });
}

}  // namespace
}  // namespace exits_waits_fixture
