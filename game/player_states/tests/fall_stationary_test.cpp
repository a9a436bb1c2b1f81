// The input-mode 0 fall and the input-mode $10 stationary state: each frame
// the body against the interpreter on the same image with the callees as
// logging stubs; the calls in their stated order with the stated values,
// the speeds and flag words the stationary state writes, nothing after a
// taken hit event.
#include "game/player_states/player_states_fall_stationary.bodies.h"
#include "game/player_states/player_states_fall_stationary.image.h"
#include "game/player_main/player_main_fall_out.bodies.h"
#include "game/player_main/player_main_fall_out.image.h"
#include "game/player_main/player_main_physics_chain.bodies.h"
#include "game/player_main/player_main_physics_chain.image.h"
#include "game/player_main/player_main_timers.bodies.h"
#include "game/player_main/player_main_timers.image.h"
#include "game/player_states/tests/bound_states_fixture.h"
#include "game/tests/real_animation.h"
#include "game/tests/real_callees.h"
#include "testsupport/body_checks.h"
#include "testsupport/entry_states.h"

namespace bound_states_fixture {
namespace {

const qel_test::RoutineRow kRoutines[] = {
#include "game/player_states/player_states_fall_stationary.routine_rows.inc"
};

constexpr uint32_t kFall = 0xBF97D6, kStationary = 0xBF97F2;
constexpr uint16_t kXSpeed = 0x0345, kYSpeed = 0x0210, kFlags = 0x1005, kCharFlags = 0x0011, kX = 0x0480, kY = 0x0090;

class FallStationaryTest : public BoundTest {
 protected:
  void SetUp() override {
    BoundTest::SetUp();
    use(kRoutines, {&qel_listing::player_states_fall_stationary});
  }

  static void frame(CpuState& st, uint16_t slot, bool hit, uint16_t input_speed = 0, uint16_t input_state = 0) {
    start_frame(slot);
    set16(kHitCarry, hit ? 1 : 0);
    set16(kInputSpeed, input_speed);
    set16(kInputState, input_state);
    set_field(wram::Sprite_XSpeed, slot, kXSpeed);
    set_field(wram::Sprite_YSpeed, slot, kYSpeed);
    set_field(wram::Sprite_XPos, slot, kX);
    set_field(wram::Sprite_YPos, slot, kY);
    set_field(wram::Sprite_State, slot, 0x2D);
    set16(wram::Level_StatusFlags, kFlags);
    set_field(wram::Player_CharFlags, static_cast<uint16_t>(slot - 2), kCharFlags);
    dispatch_registers(st, slot, 0x2D);
  }
};

// The fall: hit events, input mode 0, the hold-and-fall vertical step, the
// speed step with selector 6 for the slot in Y, the physics core; nothing
// written by the handler itself. A taken hit event ends the frame.
TEST_F(FallStationaryTest, FallStateRunsNativelyInItsStatedOrder) {
  for (const uint16_t slot : {2, 4}) {
    for (const bool hit : {false, true}) {
      SCOPED_TRACE(testing::Message() << "slot " << slot << " hit " << hit);
      const MachineOutcome o = run(kFall, [slot, hit](CpuState& st) { frame(st, slot, hit); });
      const std::vector<Call> log = calls(o);
      if (hit) {
        EXPECT_EQ(ids(log), tags_of({kHitEvents}));
        EXPECT_EQ(at(o, kSeenStepY), 0xEEEE);
        continue;
      }
      ASSERT_EQ(ids(log), tags_of({kHitEvents, kProcessInput, kHoldStep, kSpeedStepBy, kPhysicsCore}));
      EXPECT_EQ(log[1].a, 0x0000);
      EXPECT_EQ(log[3].a, 0x0006);
      EXPECT_EQ(at(o, kSeenStepY), slot);
      for (const Call& c : log) {
        EXPECT_EQ(c.slot, slot);
        EXPECT_EQ(c.char_index, slot - 2);
      }
      EXPECT_EQ(at(o, wram::Sprite_XSpeed, slot), kXSpeed);
      EXPECT_EQ(at(o, wram::Sprite_YSpeed, slot), kYSpeed);
      EXPECT_EQ(at(o, wram::Level_StatusFlags), kFlags);
      // From the pattern: the stubs' words alone.
      run_declared(kFall, [slot](CpuState& st) { frame(st, slot, false); }, {.results = with_stub_results(slot, {})});
    }
  }
}

// The stationary state: flag words, then the forced speeds, which the
// input step finds and may overwrite; input mode $10, hitbox record $0C,
// the box step, the timers, the out-of-level test with X = the slot and the
// state request; the position is not moved. A taken hit event writes
// nothing. A state the input step sets stays for the later steps.
TEST_F(FallStationaryTest, StationaryStateRunsNativelyInItsStatedOrder) {
  struct Row {
    const char* what;
    bool hit;
    uint16_t input_speed, input_state;
  };
  const Row rows[] = {{"plain frame", false, 0, 0},
                      {"the input step writes speeds", false, 0x0280, 0},
                      {"the input step changes the state", false, 0, 0x0033},
                      {"hit event taken", true, 0, 0}};
  for (const uint16_t slot : {2, 4}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(testing::Message() << r.what << " slot " << slot);
      const MachineOutcome o =
          run(kStationary, [slot, &r](CpuState& st) { frame(st, slot, r.hit, r.input_speed, r.input_state); });
      const std::vector<Call> log = calls(o);
      const uint16_t ci = static_cast<uint16_t>(slot - 2);
      EXPECT_EQ(at(o, wram::Sprite_XPos, slot), kX);
      EXPECT_EQ(at(o, wram::Sprite_YPos, slot), kY);
      if (r.hit) {
        EXPECT_EQ(ids(log), tags_of({kHitEvents}));
        EXPECT_EQ(at(o, wram::Level_StatusFlags), kFlags);
        EXPECT_EQ(at(o, wram::Player_CharFlags, ci), kCharFlags);
        EXPECT_EQ(at(o, wram::Sprite_XSpeed, slot), kXSpeed);
        EXPECT_EQ(at(o, wram::Sprite_YSpeed, slot), kYSpeed);
        continue;
      }
      ASSERT_EQ(ids(log), tags_of({kHitEvents, kProcessInput, kNumberedBox, kBoxStep, kTimers, kOutOfLevel,
                                   kStateRequest}));
      EXPECT_EQ(log[1].a, 0x0010);
      EXPECT_EQ(log[2].a, 0x000C);
      for (const Call& c : log) {
        EXPECT_EQ(c.slot, slot);
        EXPECT_EQ(c.char_index, ci);
      }
      EXPECT_EQ(at(o, wram::Level_StatusFlags), kFlags | 0x0080);
      EXPECT_EQ(at(o, wram::Player_CharFlags, ci), kCharFlags | 0x0200);
      EXPECT_EQ(at(o, kSeenInputXSpeed), 0x0000);
      EXPECT_EQ(at(o, kSeenInputYSpeed), 0xF000);
      const uint16_t x_after = r.input_speed ? r.input_speed : 0x0000;
      const uint16_t y_after = r.input_speed ? r.input_speed : 0xF000;
      EXPECT_EQ(at(o, wram::Sprite_XSpeed, slot), x_after);
      EXPECT_EQ(at(o, wram::Sprite_YSpeed, slot), y_after);
      EXPECT_EQ(at(o, kSeenOutX), slot);
      EXPECT_EQ(at(o, wram::Sprite_State, slot), r.input_state ? r.input_state : 0x2D);
      // From the pattern: the flag word, the character's flags and the
      // speeds alone.
      run_declared(kStationary, [slot, &r](CpuState& st) { frame(st, slot, r.hit, r.input_speed, r.input_state); },
                   {.results = with_stub_results(slot, {qel_test::wram_cells(wram::Level_StatusFlags),
                                                        qel_test::wram_cells(wram::Player_CharFlags + ci)})});
    }
  }
}

TEST_F(FallStationaryTest, DeadlineCutsEndAsTheWholeRun) {
  for (const uint32_t entry : {kFall, kStationary}) {
    for (const bool hit : {false, true}) {
      SCOPED_TRACE(testing::Message() << std::hex << entry << " hit " << hit);
      expect_cuts(entry, [hit](CpuState& st) { frame(st, 4, hit); });
    }
  }
}

TEST_F(FallStationaryTest, ListingKeepsBeforeTheNextState) {
  states_fixture::expect_within(qel_listing::player_states_fall_stationary, kFall, 0xBF9834);
}

// The stationary state with the real numbered hitbox and box core, the real
// box step, the real timers and the real out-of-level test; the hit events
// (none: the carry clear), the input step and the state request stay
// logging stubs that need a whole character state, and the taking of a
// life a logging stub (it runs on into the lives display and its spawn).
// The out-of-level test's screen-row subtraction takes the carry as the
// callees before it leave it: the box step's last subtraction (bottom from
// top, no borrow for a box of positive height) and, while the blink runs,
// its compare of the pose with the saved one. A row of exactly $0120 is
// out of the level only with that carry set.
const qel_test::RoutineRow kRealStationaryRoutines[] = {
#include "game/player_main/player_main_fall_out.routine_rows.inc"
#include "game/player_main/player_main_physics_chain.routine_rows.inc"
#include "game/player_main/player_main_timers.routine_rows.inc"
#include "game/player_states/player_states_fall_stationary.routine_rows.inc"
};

class StationaryWithRealCalleesTest : public FallStationaryTest {
 protected:
  static constexpr uint32_t kTakeLife = 0xB6A856;
  static constexpr uint16_t kBuddy = 0x0016;
  qel_test::RealAnimationScene r{{}};

  void SetUp() override {
    FallStationaryTest::SetUp();
    r.place({&qel_listing::player_states_fall_stationary, &qel_listing::player_main_fall_out,
             &qel_listing::player_main_physics_chain, &qel_listing::player_main_timers},
            kRealStationaryRoutines);
    r.place({&qel_listing::sprites_hitboxes, &qel_listing::sprites_overlap}, qel_test::kBoxRoutines);
    using qel_test::Stub;
    const std::vector<qel_test::Logged> logs = {qel_test::kLogA, qel_test::log_dp(0x82)};
    r.place_stubs({Stub{.at = kHitEvents, .near = true, .logs = logs,
                        .spoils = qel_test::kSpoilAXY | qel_test::kClearCarry},
                   Stub{.at = kProcessInput, .near = true, .logs = logs, .spoils = qel_test::kSpoilAll},
                   Stub{.at = kStateRequest, .near = true, .logs = logs, .spoils = qel_test::kSpoilAll},
                   Stub{.at = kTakeLife, .logs = logs, .spoils = qel_test::kSpoilAll}});
    // Numbered record 12: 8 right, 32 down, 16 wide, 32 high.
    r.place_source(qel_test::words_source(0xBBA428 + 8 * 12, {0x0008, 0x0020, 0x0010, 0x0020}));
  }
};

TEST_F(StationaryWithRealCalleesTest, OutOfLevelRowTestTakesTheCarryTheBoxAndBlinkStepsLeave) {
  struct Case {
    const char* name;
    uint16_t slot, y, blink, pose, level_flags;
    bool out;
  };
  const Case cases[] = {
      {"row $0120, no blink: the box step leaves the carry set", 2, 0x00E0, 0, 0x0044, 0x0200, true},
      {"row $011F, no blink", 4, 0x00E1, 0, 0x0044, 0x0200, false},
      {"row $0120, a pose below the saved one clears the carry", 4, 0x00E0, 5, 0x0020, 0x0200, false},
      {"row $0120, a pose above the saved one; the exit form", 2, 0x00E0, 5, 0x0044, 0x0220, true},
      {"row $0120 with the row test off", 2, 0x00E0, 0, 0x0044, 0x0000, false},
  };
  qel_test::each_case_and_entry_state(cases, [&](const Case& c, const qel_test::EntryState& e) {
    const uint16_t ci = static_cast<uint16_t>(c.slot - 2);
    const MachineOutcome o = r.run(kStationary, qel_test::entered(e, [&c, ci](CpuState& st) {
      frame(st, c.slot, false);
      set_field(wram::Sprite_YPos, c.slot, c.y);
      set_field(wram::Sprite_Pose, c.slot, c.pose);
      set_field(wram::Sprite_Var11A1, c.slot, 0x00C1);
      set_field(wram::Sprite_ContactFlags, c.slot, 0x0000);
      set_field(wram::PlayerChar_BlinkTimer, ci, c.blink);
      set_field(wram::PlayerChar_ImmunityTimer, ci, 0);
      set_field(wram::PlayerChar_SavedPose, ci, 0x0030);
      set_field(wram::Player_RiddenBuddySlot, ci, kBuddy);
      set16(wram::FrameCounter, 0x0002);
      set16(wram::Level_YBase, 0x0200);
      set16(wram::Camera_Y, 0x0000);
      set16(wram::Level_Flags, c.level_flags);
      set16(0x1B23, 0x0000);
    }), {.call_kind = kCallKindJsl});
    // The box of record 12 and the words the box step derives from it.
    EXPECT_EQ(at(o, 0x00A6), kX + 8);
    EXPECT_EQ(at(o, 0x00A8), c.y - 0x20);
    EXPECT_EQ(at(o, 0x00C5), kX + 8);
    EXPECT_EQ(at(o, 0x00C7), 0x0200 - (c.y - 0x20));
    EXPECT_EQ(at(o, 0x00C9), 0x0010);
    EXPECT_EQ(at(o, 0x00CB), 0x0020);
    EXPECT_EQ(at(o, 0x00B6), c.slot) << "the box's owner";
    // The blink: the new pose saved and shown (bit 1 of the counter set).
    EXPECT_EQ(at(o, wram::PlayerChar_BlinkTimer, ci), c.blink ? c.blink - 1 : 0);
    EXPECT_EQ(at(o, wram::PlayerChar_SavedPose, ci), c.blink ? c.pose : 0x0030);
    EXPECT_EQ(at(o, wram::Sprite_Pose, c.slot), c.pose);
    EXPECT_EQ(at(o, wram::Sprite_YSpeed, c.slot), 0xF000);
    EXPECT_EQ(at(o, wram::Sprite_XSpeed, c.slot), 0);
    const bool exit_form = c.out && (c.level_flags & 0x0020);
    const bool life_lost = c.out && !exit_form;
    EXPECT_EQ(at(o, wram::Sprite_State, c.slot), exit_form ? 0x3F : life_lost ? 0x3B : 0x2D);
    EXPECT_EQ(at(o, wram::Sprite_FreezeMode), c.out ? 1 : 0);
    EXPECT_EQ(at(o, wram::Screen_Brightness), exit_form ? 0x820F : 0);
    EXPECT_EQ(at(o, wram::Sprite_Var1375, c.slot), life_lost ? 0x60 : 0);
    EXPECT_EQ(at(o, wram::Player_RiddenBuddySlot, ci), life_lost ? 0 : kBuddy);
    std::vector<uint16_t> want = tags_of({kHitEvents, kProcessInput});
    if (life_lost) want.push_back(static_cast<uint16_t>(kTakeLife));
    want.push_back(static_cast<uint16_t>(kStateRequest));
    EXPECT_EQ(qel_test::read_tags(o.wram), want);
  });
}

}  // namespace
}  // namespace bound_states_fixture
