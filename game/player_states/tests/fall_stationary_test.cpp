// The input-mode 0 fall and the input-mode $10 stationary state: each frame
// the body against the interpreter on the same image with the callees as
// logging stubs; the calls in their stated order with the stated values,
// the speeds and flag words the stationary state writes, nothing after a
// taken hit event.
#include "game/player_states/player_states_fall_stationary.bodies.h"
#include "game/player_states/player_states_fall_stationary.image.h"
#include "game/player_states/tests/bound_states_fixture.h"
#include "testsupport/body_checks.h"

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
        EXPECT_EQ(ids(log), id_list({kHitEvents}));
        EXPECT_EQ(at(o, kSeenStepY), 0xEEEE);
        continue;
      }
      ASSERT_EQ(ids(log), id_list({kHitEvents, kProcessInput, kHoldStep, kSpeedStepBy, kPhysicsCore}));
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
        EXPECT_EQ(ids(log), id_list({kHitEvents}));
        EXPECT_EQ(at(o, wram::Level_StatusFlags), kFlags);
        EXPECT_EQ(at(o, wram::Player_CharFlags, ci), kCharFlags);
        EXPECT_EQ(at(o, wram::Sprite_XSpeed, slot), kXSpeed);
        EXPECT_EQ(at(o, wram::Sprite_YSpeed, slot), kYSpeed);
        continue;
      }
      ASSERT_EQ(ids(log), id_list({kHitEvents, kProcessInput, kNumberedBox, kBoxStep, kTimers, kOutOfLevel,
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

}  // namespace
}  // namespace bound_states_fixture
