// The slow fall, the input-mode-8 state and the pose clearing: the calls of
// each frame in order (and none after a hit event taken), the fall's light
// gravity held at -$500 and the cleared target speed, and the poses cleared
// after the move, the ridden buddy's with its animation speed. Each frame
// runs the body against the interpreter on the same image; the effects are
// checked against the stated values.
#include "game/player_states/player_states_slow_fall.bodies.h"
#include "game/player_states/player_states_slow_fall.image.h"
#include "game/player_states/tests/frame_services.h"
#include "game/player_states/tests/moves_fixture.h"
#include "testsupport/body_checks.h"
#include "testsupport/entry_states.h"

namespace moves_fixture {
namespace {

const qel_test::RoutineRow kRoutines[] = {
#include "game/player_states/player_states_slow_fall.routine_rows.inc"
};

constexpr uint32_t kSlowFall = 0xBF9329, kMode8 = 0xBF9351, kPoseClear = 0xBF9492;
constexpr uint32_t kHitEvents = 0xBFA0F7, kProcessInput = 0xBFB27C, kFallAnim = 0xBF8948, kChain = 0xBF8584,
                   kChainFromSpeed = 0xBF8587, kMove = 0xBF8576, kContact = 0xBFA712, kGroundSpeed = 0xBFA555,
                   kRequest = 0xBF876C;
constexpr uint16_t kHitCarry = 0x1E80, kSeenY = 0x1E82, kSeenPose = 0x1E84;
constexpr uint16_t kTarget = 0x0180, kYSpeed = 0x0123, kPose = 0x0044, kShown = 0x0046, kBuddy = 0x0010,
                   kBuddyPose = 0x0090, kBuddyShown = 0x0092, kBuddySpeed = 0x0100;

struct Start {
  bool hit = false;
  uint16_t y_speed = kYSpeed, buddy = 0;
};

class SlowFallTest : public StatesTest {
 protected:
  void SetUp() override {
    StatesTest::SetUp();
    use(kRoutines, {&qel_listing::player_states_slow_fall});
    // The chain from the speed step notes the Y speed it finds, the move the
    // pose it finds (the clearing comes after it).
    // The three chain entries lie a few bytes apart: jumps to their stubs.
    stubs = stub(kHitEvents, false, carry_from(kHitCarry)) + stub(kProcessInput, false) + stub(kFallAnim, false) +
            jump_to(kChain, 0xF200) + chain_stub(spot_of(kChain, 0xF200), "", static_cast<uint16_t>(kChain)) +
            stub(kContact, false) + stub(kGroundSpeed, false) + stub(kRequest, false) +
            jump_to(kChainFromSpeed, 0xF300) +
            chain_stub(spot_of(kChainFromSpeed, 0xF300), "LDX $82; LDA $0EF1,X; STA $" + hex4(kSeenY),
                       static_cast<uint16_t>(kChainFromSpeed)) +
            jump_to(kMove, 0xF080) +
            short_chain_stub(spot_of(kMove, 0xF080), "PHA; LDX $82; LDA $0D11,X; STA $" + hex4(kSeenPose) + "; PLA",
                             static_cast<uint16_t>(kMove));
    stub_scratch = chain_scratch();
  }

  static void start(uint16_t slot, const Start& s) {
    select_player(slot);
    set16(kHitCarry, s.hit ? 1 : 0);
    set16(kSeenY, 0xEEEE);
    set16(kSeenPose, 0xEEEE);
    set_field(wram::Sprite_TargetXSpeed, slot, kTarget);
    set_field(wram::Sprite_YSpeed, slot, s.y_speed);
    set_field(wram::Sprite_Pose, slot, kPose);
    set_field(wram::Sprite_DisplayedPose, slot, kShown);
    set_field(wram::Buddy_Slot1, static_cast<uint16_t>(slot - 2), s.buddy);
    for (const uint16_t b : {kBuddy, uint16_t(0)}) {
      set_field(wram::Sprite_Pose, b, kBuddyPose);
      set_field(wram::Sprite_DisplayedPose, b, kBuddyShown);
      set_field(wram::Sprite_AnimSpeed, b, kBuddySpeed);
    }
  }
};

TEST_F(SlowFallTest, EachStateRunsItsCallsInOrder) {
  struct Row {
    uint32_t entry;
    bool hit;
    std::vector<states_fixture::StatedCall> calls;  // id, stated A (-1: not stated)
  };
  const int no = -1;
  const Row rows[] = {
      {kSlowFall, false, {{kHitEvents, no}, {kChainFromSpeed, no}}},
      {kSlowFall, true, {{kHitEvents, no}}},
      {kMode8, false,
       {{kHitEvents, no}, {kProcessInput, 8}, {kFallAnim, no}, {kChain, no}, {kContact, no}, {kGroundSpeed, no},
        {kRequest, no}}},
      {kMode8, true, {{kHitEvents, no}}},
      {kPoseClear, true, {{kMove, no}}},
  };
  for (const uint16_t slot : {2, 4}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(testing::Message() << std::hex << r.entry << " hit " << r.hit << " slot " << slot);
      const MachineOutcome o = run(r.entry, [slot, &r](CpuState& st) {
        start(slot, {.hit = r.hit});
        dispatch_registers(st, slot, 0x22);
      });
      ASSERT_NO_FATAL_FAILURE(states_fixture::expect_calls_for_slot(o, r.calls, slot));
      for (const Call& c : calls(o)) EXPECT_EQ(c.char_index, slot - 2);
      // A hit event taken leaves the fall's speeds as they were.
      if (r.entry != kSlowFall || r.hit) {
        EXPECT_EQ(at(o, wram::Sprite_TargetXSpeed, slot), kTarget);
        EXPECT_EQ(at(o, wram::Sprite_YSpeed, slot), kYSpeed);
      }
      // From the pattern: the fall's speeds, the cleared poses and what the
      // stubs saw alone.
      run_declared(r.entry, [slot, &r](CpuState& st) {
        start(slot, {.hit = r.hit});
        dispatch_registers(st, slot, 0x22);
      }, {.results = {qel_test::wram_cells(kHitCarry, kSeenPose + 2 - kHitCarry),
                      qel_test::field_cells(wram::Sprite_TargetXSpeed, slot),
                      qel_test::field_cells(wram::Sprite_YSpeed, slot), qel_test::field_cells(wram::Sprite_Pose, slot),
                      qel_test::field_cells(wram::Sprite_DisplayedPose, slot)}});
    }
  }
}

// The light gravity: -$30, a negative sum below $FB00 (unsigned) held at
// $FB00; the target speed cleared; the chain finds the stored speed.
TEST_F(SlowFallTest, SlowFallGravityIsHeldAtMinus500) {
  struct Row {
    uint16_t before, after;
  };
  for (const Row r : {Row{0x0010, 0xFFE0}, Row{0xFB20, 0xFB00}, Row{0xFB00, 0xFB00}, Row{0xFB30, 0xFB00},
                      Row{0xFB31, 0xFB01}, Row{0x0030, 0x0000}, Row{0x0400, 0x03D0}, Row{0xFF00, 0xFED0},
                      Row{0x8000, 0x7FD0}, Row{0x8030, 0xFB00}, Row{0xF000, 0xFB00}}) {
    SCOPED_TRACE(testing::Message() << std::hex << r.before);
    const MachineOutcome o = run(kSlowFall, [r](CpuState& st) {
      start(4, {.y_speed = r.before});
      dispatch_registers(st, 4, 0x22);
    });
    EXPECT_EQ(at(o, wram::Sprite_YSpeed, 4), r.after);
    EXPECT_EQ(at(o, kSeenY), r.after);
    EXPECT_EQ(at(o, wram::Sprite_TargetXSpeed, 4), 0);
  }
}

// The pose clearing: the move first, then the own poses; the ridden buddy's
// poses and animation speed only when there is one.
TEST_F(SlowFallTest, PoseClearingClearsTheRiddenBuddyToo) {
  for (const uint16_t slot : {2, 4}) {
    for (const uint16_t buddy : {uint16_t(0), kBuddy}) {
      SCOPED_TRACE(testing::Message() << "slot " << slot << " buddy " << buddy);
      const MachineOutcome o = run(kPoseClear, [slot, buddy](CpuState& st) {
        start(slot, {.buddy = buddy});
        dispatch_registers(st, slot, 0x24);
      });
      EXPECT_EQ(at(o, kSeenPose), kPose);
      EXPECT_EQ(at(o, wram::Sprite_Pose, slot), 0);
      EXPECT_EQ(at(o, wram::Sprite_DisplayedPose, slot), 0);
      const bool rides = buddy != 0;
      EXPECT_EQ(at(o, wram::Sprite_Pose, kBuddy), rides ? 0 : kBuddyPose);
      EXPECT_EQ(at(o, wram::Sprite_DisplayedPose, kBuddy), rides ? 0 : kBuddyShown);
      EXPECT_EQ(at(o, wram::Sprite_AnimSpeed, kBuddy), rides ? 0 : kBuddySpeed);
      // Slot 0 (no buddy) is never written.
      EXPECT_EQ(at(o, wram::Sprite_Pose, 0), kBuddyPose);
      EXPECT_EQ(at(o, wram::Sprite_AnimSpeed, 0), kBuddySpeed);
    }
  }
}

TEST_F(SlowFallTest, DeadlineCutsEndAsTheWholeRun) {
  for (const uint32_t entry : {kSlowFall, kMode8, kPoseClear}) {
    for (const bool hit : {false, true}) {
      SCOPED_TRACE(testing::Message() << std::hex << entry << " hit " << hit);
      expect_cuts(entry, [hit](CpuState& st) {
        start(2, {.hit = hit, .y_speed = 0xFB10, .buddy = kBuddy});
        dispatch_registers(st, 2, 0x22);
      });
    }
  }
}

TEST_F(SlowFallTest, ListingKeepsToItsStretches) {
  qel_listing::player_states_slow_fall.each_byte([](uint32_t a, uint8_t) {
    EXPECT_TRUE((a >= kSlowFall && a < 0xBF936E) || (a >= kPoseClear && a < 0xBF94B3)) << std::hex << a;
  });
}

// The input-mode-8 state with its callees real (frame_services.h): the hit
// events, the in-air class switch, the actor contact, the ground push (class
// 6 at the limit 6 on a slope to +X: push $0180, state 0, animation $15)
// and the state request after it (request 2 taken only on the ground: state
// $11, class 0, animation $64, status bit 13 with bit 0). The chain's stub
// logs the class it finds.
TEST(SlowFallWithRealCalleesTest, ModeEightRunsTheServicesInTheirOrder) {
  struct Case {
    const char* name;
    frame_services::FrameCharacter fc;
    uint16_t slope;
  };
  const Case cases[] = {
      {"in the air, request 2 stays posted", {.request = 2}, 0x0086},
      {"in the air, the second character", {.slot = 4, .request = 2}, 0x0086},
      {"pushed on the ground, then request 2", {.request = 2, .ground = true}, 0x0086},
      {"pushed on the ground, no request", {.slot = 4, .ground = true}, 0x0086},
      {"class 5 under the limit: no push", {.slot = 4, .ground = true}, 0x0085},
      {"event $40", {.event = 0x0040, .request = 2}, 0x0086},
  };
  qel_test::each_case_and_entry_state(cases, [](const Case& c, const qel_test::EntryState& e) {
    qel_test::reset_runtime();
    qel_test::RealAnimationScene r({0x15, 0x15 + 0x68, 0x16, 0x16 + 0x68, 0x4E, 0x4E + 0x68, 0x64, 0x64 + 0x68});
    r.place({&qel_listing::player_states_slow_fall}, kRoutines);
    frame_services::place_services(r, {qel_test::log_field(wram::Sprite_Var11A1)});
    const uint16_t slot = c.fc.slot, ci = static_cast<uint16_t>(slot - 2);
    const MachineOutcome o = r.run(kMode8, qel_test::entered(e, [&c, slot](CpuState& st) {
      frame_services::enter_frame(c.fc);
      set16(wram::Level_Type, 0);
      set16(wram::Level_StepClassLimit, 6);
      set16(wram::Level_StatusFlags, 0x0001);
      set_field(wram::Sprite_State, slot, 0x22);
      set_field(wram::Sprite_SlopeFlags, slot, c.slope);
      set_field(wram::Sprite_Var123D, slot, 0x0777);
      set_field(wram::Sprite_XSpeed, slot, 0x0040);
      set_field(wram::Sprite_TargetXSpeed, slot, 0x0100);
      dispatch_registers(st, slot, 0x22);
      st.db = 0x80;
    }), {.call_kind = kCallKindJsl});
    const auto f = [&o](uint16_t base, uint16_t at_slot) { return at(o, base, at_slot); };
    if (c.fc.event != 0) {
      frame_services::expect_event_40_taken(o, c.fc);
      EXPECT_EQ(at(o, 0x1E2B), 2);
      return;
    }
    const std::vector<qel_test::Call> log = qel_test::read_calls(o.wram);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], (qel_test::Call{static_cast<uint16_t>(kProcessInput), {0x0008}}));
    EXPECT_EQ(log[1], (qel_test::Call{static_cast<uint16_t>(kChain), {static_cast<uint16_t>(c.fc.ground ? 0x0001 : 0x00C1)}}));
    if (!c.fc.ground) {
      frame_services::expect_air_services(o, c.fc, 0x16);
      EXPECT_EQ(f(wram::Sprite_Var123D, slot), 0) << "no push in the air";
      EXPECT_EQ(f(wram::Sprite_State, slot), 0x22);
      EXPECT_EQ(at(o, 0x1E2B), 2);
      return;
    }
    const bool pushed = c.slope == 0x0086;
    EXPECT_EQ(f(wram::Sprite_Var123D, slot), pushed ? 0x0180 : 0);
    EXPECT_EQ(at(o, 0x1271), 1) << "the approach flag, then no box on the ground";
    EXPECT_EQ(at(o, 0x00B6), 0);
    if (c.fc.request == 2) {
      EXPECT_EQ(f(wram::Sprite_State, slot), 0x11);
      EXPECT_EQ(f(wram::Sprite_Var11A1, slot), 0);
      EXPECT_EQ(at(o, 0x1E2B), 0);
      EXPECT_EQ(at(o, wram::Level_StatusFlags), 0x2001);
      EXPECT_EQ(qel_test::actor_animation(o, slot), qel_test::started_player_animation(0x64, ci));
    } else {
      EXPECT_EQ(f(wram::Sprite_State, slot), pushed ? 0 : 0x22);
      EXPECT_EQ(f(wram::Sprite_Var11A1, slot), 1);
      EXPECT_EQ(at(o, wram::Level_StatusFlags), 0x0001);
      const qel_test::ActorAnimation none{0, contact_boxes::kBoxPose};
      EXPECT_EQ(qel_test::actor_animation(o, slot), pushed ? qel_test::started_player_animation(0x15, ci) : none);
    }
  });
}

}  // namespace
}  // namespace moves_fixture
