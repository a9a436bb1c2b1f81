// The hold-and-slow-fall state: the frame's calls and marks (input mode 12,
// flag bit 9, the extra speed cleared, none of it after a hit event), the
// step's counter and speed against a small reference model of the stated
// rules over many frames, and the boundary cases. Each run is the body
// against the interpreter on the same image.
#include "game/player_states/player_states_hold_fall.bodies.h"
#include "game/player_states/player_states_hold_fall.image.h"
#include "game/player_states/tests/moves_fixture.h"
#include "game/player_main/player_main_hit_events.bodies.h"
#include "game/player_main/player_main_hit_events.image.h"
#include "game/tests/real_animation.h"
#include "testsupport/body_checks.h"
#include "testsupport/entry_states.h"

namespace moves_fixture {
namespace {

const qel_test::RoutineRow kRoutines[] = {
#include "game/player_states/player_states_hold_fall.routine_rows.inc"
};

constexpr uint32_t kHoldState = 0xBF9776, kHoldStep = 0xBF9799;
constexpr uint32_t kHitEvents = 0xBFA0F7, kProcessInput = 0xBFB27C, kChainFromSpeed = 0xBF8587;
constexpr uint16_t kHitCarry = 0x1E80, kSeenY = 0x1E82, kFlags = 0x0105, kExtra = 0x0333;

// The stated step, one frame: the counter and the Y speed after it.
std::pair<uint16_t, uint16_t> model_step(uint16_t k, uint16_t v) {
  bool hold = false;
  if (k != 0) {
    const uint16_t n = k & 0x7FFF;
    if (n == 0) {
      k = 0x000C;
      hold = true;
    } else {
      hold = n >= 8;
      k = static_cast<uint16_t>(k - 1);
    }
  }
  if (hold) {
    if (v & 0x8000) v = 0;
  } else {
    uint16_t s = static_cast<uint16_t>(v + 0xFF90);
    if ((s & 0x8000) && s < 0xFD00) s = 0xFD00;
    v = s;
  }
  return {k, v};
}

class HoldFallTest : public StatesTest {
 protected:
  void SetUp() override {
    StatesTest::SetUp();
    use(kRoutines, {&qel_listing::player_states_hold_fall});
    stubs = stub(kHitEvents, false, carry_from(kHitCarry)) + stub(kProcessInput, false) +
            chain_stub(kChainFromSpeed, "LDX $82; LDA $0EF1,X; STA $" + hex4(kSeenY));
    stub_scratch = chain_scratch();
  }

  static void start(uint16_t slot, uint16_t counter, uint16_t y_speed, bool hit = false) {
    select_player(slot);
    set16(kHitCarry, hit ? 1 : 0);
    set16(kSeenY, 0xEEEE);
    set_field(wram::Sprite_Var145D, slot, counter);
    set_field(wram::Sprite_YSpeed, slot, y_speed);
    set_field(wram::Sprite_Var123D, slot, kExtra);
    set_field(wram::Player_CharFlags, static_cast<uint16_t>(slot - 2), kFlags);
  }
};

TEST_F(HoldFallTest, FrameMarksTheCharacterAndRunsTheStepBeforeTheChain) {
  for (const uint16_t slot : {2, 4}) {
    for (const bool hit : {false, true}) {
      SCOPED_TRACE(testing::Message() << "slot " << slot << " hit " << hit);
      const MachineOutcome o = run(kHoldState, [slot, hit](CpuState& st) {
        start(slot, 0x0000, 0x0000, hit);
        dispatch_registers(st, slot, 0x2C);
      });
      const std::vector<Call> log = calls(o);
      const uint16_t ci = static_cast<uint16_t>(slot - 2);
      if (hit) {
        EXPECT_EQ(ids(log), std::vector<uint16_t>{static_cast<uint16_t>(kHitEvents)});
        EXPECT_EQ(at(o, wram::Player_CharFlags, ci), kFlags);
        EXPECT_EQ(at(o, wram::Sprite_Var123D, slot), kExtra);
        EXPECT_EQ(at(o, wram::Sprite_YSpeed, slot), 0);
        continue;
      }
      ASSERT_EQ(log.size(), 3u);
      EXPECT_EQ(log[0].id, static_cast<uint16_t>(kHitEvents));
      EXPECT_EQ(log[1].id, static_cast<uint16_t>(kProcessInput));
      EXPECT_EQ(log[1].a, 0x000C);
      EXPECT_EQ(log[2].id, static_cast<uint16_t>(kChainFromSpeed));
      for (const Call& c : log) EXPECT_EQ(c.slot, slot);
      EXPECT_EQ(at(o, wram::Player_CharFlags, ci), kFlags | 0x0200);
      EXPECT_EQ(at(o, wram::Sprite_Var123D, slot), 0);
      // The step ran before the chain: the chain found the fallen speed.
      EXPECT_EQ(at(o, kSeenY), 0xFF90);
      EXPECT_EQ(at(o, wram::Sprite_Var145D, slot), 0);
      // From the pattern: the character's flags, the extra speed, the
      // counter, the Y speed and what the chain saw alone.
      run_declared(kHoldState, [slot](CpuState& st) {
        start(slot, 0x0000, 0x0000);
        dispatch_registers(st, slot, 0x2C);
      }, {.results = {qel_test::wram_cells(wram::Player_CharFlags + ci), qel_test::wram_cells(kSeenY),
                      qel_test::field_cells(wram::Sprite_Var123D, slot),
                      qel_test::field_cells(wram::Sprite_Var145D, slot),
                      qel_test::field_cells(wram::Sprite_YSpeed, slot)}});
    }
  }
}

// The step alone (near call), at the stated boundaries.
TEST_F(HoldFallTest, StepFollowsTheStatedCases) {
  struct Row {
    uint16_t counter, speed, counter_after, speed_after;
  };
  const Row rows[] = {
      {0x0000, 0x0000, 0x0000, 0xFF90}, {0x0000, 0x0100, 0x0000, 0x0090}, {0x0000, 0xFD70, 0x0000, 0xFD00},
      {0x0000, 0xFD10, 0x0000, 0xFD00}, {0x0000, 0xFC00, 0x0000, 0xFD00}, {0x8000, 0xFF00, 0x000C, 0x0000},
      {0x8000, 0x0200, 0x000C, 0x0200}, {0x0009, 0xFF00, 0x0008, 0x0000}, {0x0008, 0xFF00, 0x0007, 0x0000},
      {0x0007, 0x0000, 0x0006, 0xFF90}, {0x000C, 0x0300, 0x000B, 0x0300}, {0x8008, 0xFFFF, 0x8007, 0x0000},
      {0x8007, 0x0000, 0x8006, 0xFF90}, {0x8001, 0x0000, 0x8000, 0xFF90}, {0x0001, 0x0000, 0x0000, 0xFF90},
      {0xFFFF, 0x8000, 0xFFFE, 0x0000}, {0x0000, 0x80A0, 0x0000, 0xFD00}, {0x0000, 0x8000, 0x0000, 0x7F90},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << "counter " << r.counter << " speed " << r.speed);
    EXPECT_EQ(model_step(r.counter, r.speed), std::make_pair(r.counter_after, r.speed_after));
    const MachineOutcome o = run(kHoldStep, [r](CpuState& st) {
      start(4, r.counter, r.speed);
      st.x = 0x1234;
    }, kCallKindJsr);
    EXPECT_EQ(at(o, wram::Sprite_Var145D, 4), r.counter_after);
    EXPECT_EQ(at(o, wram::Sprite_YSpeed, 4), r.speed_after);
    EXPECT_EQ(o.x, 4);
    // From the pattern: the counter and the Y speed alone.
    run_declared(kHoldStep, [r](CpuState& st) {
      start(4, r.counter, r.speed);
      st.x = 0x1234;
    }, {.results = {qel_test::field_cells(wram::Sprite_Var145D, 4), qel_test::field_cells(wram::Sprite_YSpeed, 4)}},
       kCallKindJsr);
  }
}

// Frame after frame through the state handler, against the model: the
// counter sequences of the stated lifecycle (five hold frames from $000C,
// the reload at $8000) and the speed, for starts with and without bit 15.
TEST_F(HoldFallTest, FramesFollowTheModel) {
  constexpr uint16_t kFrames = 24, kTrace = 0x1C00;
  stubs += "org $C0:2000\nLDY #$0000\nframe: STZ $" + hex4(states_fixture::kLogIndex) + "; PHY; JSL $BF:9776; PLY\n"
           "LDX $82; LDA $145D,X; STA $" + hex4(kTrace) + ",Y; LDA $0EF1,X; STA $" + hex4(kTrace + 2) +
           ",Y\nINY; INY; INY; INY; CPY #$" + hex4(kFrames * 4) + "; BNE frame\nRTL\n";
  for (const uint16_t counter : {0x000C, 0x8000, 0x8009, 0x0010, 0x8003}) {
    SCOPED_TRACE(testing::Message() << std::hex << "counter " << counter);
    const MachineOutcome o = run(0xC02000, [counter](CpuState& st) {
      start(2, counter, 0x0200);
      dispatch_registers(st, 2, 0x2C);
    });
    uint16_t k = counter, v = 0x0200;
    int holds = 0;
    for (uint16_t f = 0; f < kFrames; ++f) {
      const auto [k2, v2] = model_step(k, v);
      if (k != 0 && ((k & 0x7FFF) >= 8 || (k & 0x7FFF) == 0)) ++holds;
      k = k2;
      v = v2;
      EXPECT_EQ(at(o, static_cast<uint16_t>(kTrace + 4 * f)), k) << "frame " << f;
      EXPECT_EQ(at(o, static_cast<uint16_t>(kTrace + 4 * f + 2)), v) << "frame " << f;
    }
    if (counter == 0x000C) {
      EXPECT_EQ(holds, 5);
    }
    if (counter == 0x8000) {
      EXPECT_EQ(holds, 6);
    }
  }
}

TEST_F(HoldFallTest, DeadlineCutsEndAsTheWholeRun) {
  for (const uint16_t counter : {0x0000, 0x8000, 0x0009, 0x0003}) {
    for (const bool hit : {false, true}) {
      SCOPED_TRACE(testing::Message() << std::hex << counter << " hit " << hit);
      expect_cuts(kHoldState, [counter, hit](CpuState& st) {
        start(2, counter, 0xFD10, hit);
        dispatch_registers(st, 2, 0x2C);
      });
    }
    expect_cuts(kHoldStep, [counter](CpuState&) { start(4, counter, 0xFF00); }, kCallKindJsr);
  }
}

// With the real hit events of the character, the real release of what it
// holds and the real animation request and engine; the input dispatch and
// the physics chain stay logging stubs that spoil A, X, Y and the carry
// (their work is the whole frame's input and motion, which these cases do
// not need). Event $40 (bit 15 of the word ignored) takes the frame: state
// $19, collision class $C0, animation $4E in the character's numbering, the
// held actor let go (event $80, speed $0100 away from its flip side, Y
// speed $0400, priority 3 outside level type 7), and neither the input, the
// hold marks nor the chain. Any other word leaves the frame to the state.
const qel_test::RoutineRow kRealHitRoutines[] = {
#include "game/player_main/player_main_hit_events.routine_rows.inc"
};

TEST(HoldFallWithRealHitEventsTest, EventFortyTakesTheFrameElseTheStateRuns) {
  struct Case {
    const char* name;
    uint16_t char_index, event, held, level_type;
    bool taken;
  };
  constexpr uint16_t kHeld = 0x10;
  const Case cases[] = {
      {"no event", 0, 0x0000, kHeld, 0, false},
      {"$8040 for the lead, holding an actor", 0, 0x8040, kHeld, 0, true},
      {"$0040 for the second character in level type 7", 2, 0x0040, kHeld, 7, true},
      {"$0040 holding nothing", 2, 0x0040, 0, 0, true},
      {"$0041 is no event", 0, 0x0041, kHeld, 0, false},
  };
  qel_test::each_case_and_entry_state(cases, [](const Case& c, const qel_test::EntryState& e) {
    qel_test::reset_runtime();
    qel_test::RealAnimationScene r({0x4E, 0xB6});
    r.place({&qel_listing::player_states_hold_fall}, kRoutines);
    r.place({&qel_listing::player_main_hit_events}, kRealHitRoutines);
    r.place_stubs({
        qel_test::Stub{.at = kProcessInput, .near = true, .logs = {qel_test::kLogA}, .spoils = qel_test::kSpoilAll},
        states_fixture::chain_stub_at(kChainFromSpeed, {qel_test::kLogA}),
    });
    const uint16_t slot = static_cast<uint16_t>(c.char_index + 2);
    const MachineOutcome o = r.run(kHoldState, qel_test::entered(e, [&c, slot](CpuState& st) {
      set16(wram::Sprite_CurrentSlot, slot);
      set16(wram::Player_CharIndex, c.char_index);
      set16(wram::Level_Type, c.level_type);
      set16(static_cast<uint16_t>(wram::Sprite_HitEvent + slot), c.event);
      set16(static_cast<uint16_t>(wram::Sprite_State + slot), 0x0030);
      set16(static_cast<uint16_t>(wram::Sprite_Var123D + slot), kExtra);
      set16(static_cast<uint16_t>(wram::Sprite_YSpeed + slot), 0x0100);
      set16(static_cast<uint16_t>(wram::Player_CharFlags + c.char_index), kFlags);
      set16(static_cast<uint16_t>(wram::Player_HeldActorSlot + c.char_index), c.held);
      set16(static_cast<uint16_t>(wram::Sprite_OamAttr + kHeld), 0x0005);
      st.a = st.x = 0x0030 * 2;
      st.y = slot;
    }), {.call_kind = kCallKindJsl});
    const auto f = [&o](uint16_t base, uint16_t at) { return qel_test::word(o, static_cast<uint16_t>(base + at)); };
    if (c.taken) {
      EXPECT_EQ(f(wram::Sprite_State, slot), 0x0019);
      EXPECT_EQ(f(wram::Sprite_Var11A1, slot), 0x00C0);
      EXPECT_EQ(f(wram::Sprite_HitEvent, slot), 0);
      EXPECT_EQ(f(wram::Player_RequestedAnimation, c.char_index), 0x004E);
      EXPECT_EQ(qel_test::actor_animation(o, slot), qel_test::started_player_animation(0x4E, c.char_index));
      EXPECT_EQ(f(wram::Player_CharFlags, c.char_index), kFlags);
      EXPECT_EQ(f(wram::Sprite_Var123D, slot), kExtra);
      EXPECT_TRUE(qel_test::read_calls(o.wram).empty());
      EXPECT_EQ(f(wram::Player_HeldActorSlot, c.char_index), 0);
      if (c.held != 0) {
        EXPECT_EQ(f(wram::Sprite_HitEvent, kHeld), 0x0080);
        EXPECT_EQ(f(wram::Sprite_XSpeed, kHeld), 0x0100);
        EXPECT_EQ(f(wram::Sprite_TargetXSpeed, kHeld), 0x0100);
        EXPECT_EQ(f(wram::Sprite_YSpeed, kHeld), 0x0400);
        EXPECT_EQ(f(wram::Sprite_OamAttr, kHeld), c.level_type == 7 ? 0x0005 : 0x3005);
      } else {
        EXPECT_EQ(f(wram::Sprite_HitEvent, kHeld), 0);
      }
    } else {
      EXPECT_EQ(f(wram::Sprite_State, slot), 0x0030);
      EXPECT_EQ(f(wram::Sprite_HitEvent, slot), c.event);
      EXPECT_EQ(f(wram::Player_CharFlags, c.char_index), kFlags | 0x0200);
      EXPECT_EQ(f(wram::Sprite_Var123D, slot), 0);
      EXPECT_EQ(f(wram::Player_HeldActorSlot, c.char_index), c.held);
      EXPECT_EQ(qel_test::read_tags(o.wram),
                (std::vector<uint16_t>{static_cast<uint16_t>(kProcessInput), static_cast<uint16_t>(kChainFromSpeed)}));
      EXPECT_EQ(qel_test::read_calls(o.wram).front().words.at(0), 0x000C) << "input mode 12";
    }
  });
}

}  // namespace
}  // namespace moves_fixture
