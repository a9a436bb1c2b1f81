// The short player states: which services each runs, in which order and
// with which input mode, the early end on a hit event, the status bit, the
// fall with its own gravity limited at -$600, the state that does nothing
// and the countdown that ends in state $0A. Every run is the body against
// the interpreter on the same image, with the callees of other families as
// stubs; the effects are checked against the stated values.
#include "game/player_main/player_main_short_states.bodies.h"
#include "game/player_main/player_main_short_states.image.h"
#include "game/player_main/player_main_hit_events.bodies.h"
#include "game/player_main/player_main_hit_events.image.h"
#include "game/player_main/player_main_timers.bodies.h"
#include "game/player_main/player_main_timers.image.h"
#include "game/player_main/tests/states_fixture.h"
#include "game/tests/real_animation.h"
#include "testsupport/entry_states.h"

namespace states_fixture {
namespace {

const qel_test::RoutineRow kShortRoutines[] = {
#include "game/player_main/player_main_short_states.routine_rows.inc"
};

constexpr uint32_t kMode2 = 0xBF8D41, kMode3 = 0xBF8D50, kFall = 0xBF8F97, kIdle = 0xBF8FB9, kChainOnly = 0xBF8FBA,
                   kCountdown = 0xBF8FC6, kMode4 = 0xBF8FEF, kMode5 = 0xBF8FF8;
constexpr uint32_t kHitEvents = 0xBFA0F7, kProcessInput = 0xBFB27C, kChain = 0xBF8584, kChainFromSpeed = 0xBF8587,
                   kImmunity = 0xBFA49A, kSetAnimation = 0xBE80A4;

constexpr uint16_t kHitCarry = 0x1E80, kYSeen = 0x1E82;

constexpr uint16_t kStatus = 0x8040, kState = 0x0031, kYSpeed = 0x0123, kCount = 0x0005;

class ShortStatesTest : public StatesTest {
 protected:
  void SetUp() override {
    StatesTest::SetUp();
    use(kShortRoutines, {&qel_listing::player_main_short_states});
    stubs = stub(kHitEvents, false, carry_from(kHitCarry)) + stub(kProcessInput, false) +
            chain_stub(0xBF9100, "", static_cast<uint16_t>(kChain)) + "org $BF:8584\nJMP $9100\n" +
            chain_stub(kChainFromSpeed, "LDX $82; LDA $0EF1,X; STA $" + hex4(kYSeen)) + immunity_start_stub(kImmunity) +
            anim_start_stub(kSetAnimation);
    stub_scratch = chain_scratch();
  }
};

void apply(uint16_t slot, bool hit, uint16_t y_speed = kYSpeed, uint16_t count = kCount, uint16_t level_type = 0) {
  set16(wram::Sprite_CurrentSlot, slot);
  set16(wram::Player_CharIndex, static_cast<uint16_t>(slot - 2));
  set16(wram::Level_StatusFlags, kStatus);
  set16(wram::Level_Type, level_type);
  set16(kHitCarry, hit ? 1 : 0);
  set16(kYSeen, 0xEEEE);
  set_field(wram::Sprite_State, slot, kState);
  set_field(wram::Sprite_YSpeed, slot, y_speed);
  set_field(wram::Sprite_Var1375, slot, count);
}

// The chain's first entry jumps to its stub elsewhere: the second entry
// lies three bytes on.

// Every state, with and without a hit event posted: the calls (id and A
// where the A is stated) and the status bit.
TEST_F(ShortStatesTest, EachStateRunsItsServices) {
  struct Row {
    uint32_t entry;
    bool hit;
    std::vector<StatedCall> calls;  // id, stated A (-1: not stated)
    bool status_bit;
  };
  const int no = -1;
  const Row rows[] = {
      {kMode2, false, {{kHitEvents, no}, {kProcessInput, 2}, {kChain, no}}, false},
      {kMode2, true, {{kHitEvents, no}}, false},
      {kMode3, false, {{kHitEvents, no}, {kProcessInput, 3}, {kChain, no}}, false},
      {kMode3, true, {{kHitEvents, no}}, false},
      {kMode4, false, {{kProcessInput, 4}, {kChain, no}}, false},
      {kMode4, true, {{kProcessInput, 4}, {kChain, no}}, false},
      {kMode5, true, {{kProcessInput, 5}, {kChain, no}}, false},
      {kChainOnly, true, {{kChain, no}}, true},
      {kIdle, true, {}, false},
      {kFall, true, {{kChainFromSpeed, no}}, true},
      {kCountdown, true, {}, false},
  };
  for (const uint16_t slot : {2, 4}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(testing::Message() << std::hex << r.entry << " hit " << r.hit << " slot " << slot);
      const MachineOutcome o = run(r.entry, [&r, slot](CpuState& st) {
        apply(slot, r.hit);
        enter_as_dispatched(st, slot);
      });
      ASSERT_NO_FATAL_FAILURE(expect_calls_for_slot(o, r.calls, slot));
      EXPECT_EQ(at(o, wram::Level_StatusFlags), r.status_bit ? kStatus | 2 : kStatus);
      EXPECT_EQ(at(o, wram::Sprite_State, slot), kState);
      if (r.entry != kFall) {
        EXPECT_EQ(at(o, wram::Sprite_YSpeed, slot), kYSpeed);
      }
      if (r.entry != kCountdown) {
        EXPECT_EQ(at(o, wram::Sprite_Var1375, slot), kCount);
      }
      // From the pattern: bit 1 of `Game_StatusFlags`, the fall's Y speed,
      // the countdown's slot word $1375 and what the chain stub saw.
      run_declared(r.entry, [&r, slot](CpuState& st) {
        apply(slot, r.hit);
        enter_as_dispatched(st, slot);
      }, {.results = {qel_test::wram_cells(wram::Level_StatusFlags), qel_test::field_cells(wram::Sprite_YSpeed, slot),
                      qel_test::field_cells(wram::Sprite_Var1375, slot), qel_test::wram_cells(kYSeen)}});
    }
  }
}

// The fall's own gravity: -$70, a negative sum below $FA00 (unsigned)
// limited to -$600; a sum that wraps past -$8000 is positive and stored as
// it is; the chain finds the stored speed.
TEST_F(ShortStatesTest, FallGravityIsLimitedAtMinus600) {
  struct Row {
    uint16_t before, after;
  };
  for (const Row r : {Row{0xFA70, 0xFA00}, Row{0xFA60, 0xFA00}, Row{0xF800, 0xFA00}, Row{0x8000, 0x7F90},
                      Row{0xFA80, 0xFA10}, Row{0x0000, 0xFF90}, Row{0x0070, 0x0000}, Row{0x0500, 0x0490},
                      Row{0x7FFF, 0x7F8F}, Row{0x8070, 0xFA00}, Row{0x8010, 0x7FA0}}) {
    SCOPED_TRACE(testing::Message() << std::hex << r.before);
    const MachineOutcome o = run(kFall, [r](CpuState&) { apply(2, false, r.before); });
    EXPECT_EQ(at(o, wram::Sprite_YSpeed, 2), r.after);
    EXPECT_EQ(at(o, kYSeen), r.after);
  }
}

// The countdown: a count from 0 to $7FFF leaves in frame count + 1; any
// other negative count than $8000 in the first frame; the way out starts
// the immunity, sets state $0A and animation $14, or $0F in level type 3.
// The driver enters the state each frame as the player main does (Y = the
// slot, X = A = the state x 2).
TEST_F(ShortStatesTest, CountdownLeavesInFrameCountPlusOne) {
  stubs += R"(
org $C0:2000
  STZ $1C80
loop: INC $1C80
  LDY $82; LDA $1029,Y; ASL A; TAX
  JSL $BF:8FC6
  LDX $82; LDA $1029,X; CMP #$000A; BEQ done
  LDA $1C80; CMP #$0040; BNE loop
done: RTL
)";
  struct Row {
    uint16_t slot, count, level_type, frames, anim;
  };
  for (const Row r : {Row{2, 0, 0, 1, 0x14}, Row{2, 1, 0, 2, 0x14}, Row{4, 5, 3, 6, 0x0F}, Row{2, 0x20, 2, 0x21, 0x14},
                      Row{2, 0xFFFF, 3, 1, 0x0F}, Row{4, 0x8001, 0, 1, 0x14}, Row{2, 0x8000, 0, 0x40, 0}}) {
    SCOPED_TRACE(testing::Message() << std::hex << "count " << r.count << " level type " << r.level_type);
    const MachineOutcome o = run(0xC02000, [r](CpuState&) { apply(r.slot, false, kYSpeed, r.count, r.level_type); });
    EXPECT_EQ(at(o, 0x1C80), r.frames);
    const std::vector<Call> log = calls(o);
    if (r.anim == 0) {
      // $8000 becomes $7FFF and waits.
      EXPECT_TRUE(log.empty());
      EXPECT_EQ(at(o, wram::Sprite_State, r.slot), kState);
      EXPECT_EQ(at(o, wram::Sprite_Var1375, r.slot), static_cast<uint16_t>(0x8000 - 0x40));
      continue;
    }
    EXPECT_EQ(at(o, wram::Sprite_State, r.slot), 0x000A);
    EXPECT_EQ(at(o, wram::Sprite_Var1375, r.slot), static_cast<uint16_t>(r.count - r.frames));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].id, static_cast<uint16_t>(kImmunity));
    EXPECT_EQ(log[1].id, static_cast<uint16_t>(kSetAnimation));
    EXPECT_EQ(log[1].a, r.anim);
    EXPECT_EQ(log[1].slot, r.slot);
    // From the pattern: the count, the state $0A and the driver's frame count.
    run_declared(0xC02000, [r](CpuState&) { apply(r.slot, false, kYSpeed, r.count, r.level_type); },
                 {.results = {qel_test::field_cells(wram::Sprite_Var1375, r.slot),
                              qel_test::field_cells(wram::Sprite_State, r.slot), qel_test::wram_cells(0x1C80)}});
  }
}

TEST_F(ShortStatesTest, DeadlineCutsEndAsTheWholeRun) {
  for (const uint32_t entry : {kMode2, kMode3, kMode4, kMode5, kChainOnly, kIdle, kFall, kCountdown}) {
    for (const bool hit : {false, true}) {
      SCOPED_TRACE(testing::Message() << std::hex << entry << " hit " << hit);
      expect_cuts(entry, [hit](CpuState&) { apply(2, hit, 0xFA40, 0); });
    }
  }
}

TEST_F(ShortStatesTest, ListingKeepsToItsStretches) {
  uint32_t high_low = 0, low_high = 0xFFFFFF;
  qel_listing::player_main_short_states.each_byte([&](uint32_t a, uint8_t) {
    if (a < kFall) high_low = std::max(high_low, a);
    else low_high = std::min(low_high, a);
  });
  EXPECT_LT(high_low, 0xBF8D5Fu);  // the stall watch state begins there
  EXPECT_EQ(low_high, kFall);
  expect_within(qel_listing::player_main_short_states, kMode2, 0xBF9000);
}

// With the real immunity start, hit events and animation request and
// engine in place of their stand-ins; the input dispatch and the physics
// chain stay logging stubs (their work is the whole frame's input and
// motion): the input spoils A, X, Y and the carry, the chain returns as
// chain_stub says. The countdown: while the count stays
// non-negative nothing but the count changes; when it runs out the
// immunity and blink start (collision class $C0, blink $60, immunity $70,
// the pose shown before the new animation kept), state $0A, and animation
// $14 ($0F in level type 3) started in the character's numbering. The
// mode-2 state: a taken hit event ends the frame there.
const qel_test::RoutineRow kRealServiceRoutines[] = {
#include "game/player_main/player_main_hit_events.routine_rows.inc"
#include "game/player_main/player_main_short_states.routine_rows.inc"
#include "game/player_main/player_main_timers.routine_rows.inc"
};

void place_real_services(qel_test::RealAnimationScene& r) {
  r.place({&qel_listing::player_main_hit_events, &qel_listing::player_main_short_states,
           &qel_listing::player_main_timers},
          kRealServiceRoutines);
  r.place_stubs({
      qel_test::Stub{.at = kProcessInput, .near = true, .logs = {qel_test::kLogA}, .spoils = qel_test::kSpoilAll},
      qel_test::Stub{.at = kChain,
                     .logs = {qel_test::kLogA},
                     .work = " LDX $82; LDA $1A69",
                     .spoils = qel_test::kSpoilY | qel_test::kSetCarry,
                     .scratch = {std::begin(kChainScratch), std::end(kChainScratch)}},
  });
}

TEST(ShortStatesWithRealServicesTest, CountdownEndsInStateTenWithTheImmunityStart) {
  struct Case {
    const char* name;
    uint16_t char_index, count, level_type;
    uint16_t animation;  // 0: the count goes on
  };
  const Case cases[] = {
      {"count 1 goes on", 0, 0x0001, 0, 0},
      {"count 0 runs out", 0, 0x0000, 0, 0x14},
      {"second character in level type 3", 2, 0x0000, 3, 0x0F},
  };
  qel_test::each_case_and_entry_state(cases, [](const Case& c, const qel_test::EntryState& e) {
    qel_test::reset_runtime();
    qel_test::RealAnimationScene r({0x14, 0x0F, 0x7C, 0x77});
    place_real_services(r);
    const uint16_t slot = static_cast<uint16_t>(c.char_index + 2);
    const MachineOutcome o = r.run(kCountdown, qel_test::entered(e, [&c, slot](CpuState&) {
      set16(wram::Sprite_CurrentSlot, slot);
      set16(wram::Player_CharIndex, c.char_index);
      set16(wram::Level_Type, c.level_type);
      set_field(wram::Sprite_Var1375, slot, c.count);
      set_field(wram::Sprite_State, slot, 0x0040);
      set_field(wram::Sprite_Pose, slot, 0x0222);
      set_field(wram::Sprite_Animation, slot, 0x0033);
    }), {.call_kind = kCallKindJsl});
    const auto f = [&o](uint16_t base, uint16_t at) { return qel_test::word(o, static_cast<uint16_t>(base + at)); };
    EXPECT_EQ(f(wram::Sprite_Var1375, slot), static_cast<uint16_t>(c.count - 1));
    if (c.animation == 0) {
      EXPECT_EQ(f(wram::Sprite_State, slot), 0x0040);
      EXPECT_EQ(qel_test::actor_animation(o, slot), (qel_test::ActorAnimation{0x0033, 0x0222}));
      EXPECT_EQ(f(0x16D5, c.char_index), 0);
      return;
    }
    EXPECT_EQ(f(wram::Sprite_State, slot), 0x000A);
    EXPECT_EQ(f(wram::Sprite_Var11A1, slot), 0x00C0);
    EXPECT_EQ(f(0x16D9, c.char_index), 0x0222) << "the pose before the new animation";
    EXPECT_EQ(f(0x16D1, c.char_index), 0x0060);
    EXPECT_EQ(f(0x16D5, c.char_index), 0x0070);
    EXPECT_EQ(f(wram::Player_RequestedAnimation, c.char_index), c.animation);
    EXPECT_EQ(qel_test::actor_animation(o, slot), qel_test::started_player_animation(c.animation, c.char_index));
  });
}

TEST(ShortStatesWithRealServicesTest, ModeTwoStateStopsAtATakenHitEvent) {
  for (const uint16_t event : {0x0000, 0x0040}) {
    SCOPED_TRACE(event);
    qel_test::reset_runtime();
    qel_test::RealAnimationScene r({0x4E});
    place_real_services(r);
    const MachineOutcome o = r.run(kMode2, [event](CpuState& c) {
      set16(wram::Sprite_CurrentSlot, 2);
      set16(wram::Player_CharIndex, 0);
      set_field(wram::Sprite_HitEvent, 2, event);
      set_field(wram::Sprite_State, 2, 0x0005);
      c.flag_c = 1;
    }, {.call_kind = kCallKindJsl});
    if (event == 0) {
      EXPECT_EQ(qel_test::read_tags(o.wram),
                (std::vector<uint16_t>{static_cast<uint16_t>(kProcessInput), static_cast<uint16_t>(kChain)}));
      EXPECT_EQ(qel_test::read_calls(o.wram).front().words, std::vector<uint16_t>{0x0002}) << "input mode 2";
      EXPECT_EQ(qel_test::word(o, wram::Sprite_State + 2), 0x0005);
    } else {
      EXPECT_TRUE(qel_test::read_calls(o.wram).empty());
      EXPECT_EQ(qel_test::word(o, wram::Sprite_State + 2), 0x0019);
    }
  }
}

}  // namespace
}  // namespace states_fixture
