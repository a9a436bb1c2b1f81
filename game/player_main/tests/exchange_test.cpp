// The character exchange states: the set-up frame (targets and speeds from
// the distance's product through the multiplier, Y speed $00FF, counters
// 32), the moving frames with the floor at the target height, the other
// slot's handler waiting on a negative counter, and the end of the exchange
// (both set down on their targets at rest with animation 1, states 0 and 2
// or $36, drawing depths swapped, trail reset). Every run is the body
// against the interpreter on the same image; the effects are checked
// against a model written from the stated steps.
#include "game/physics/physics_player_gravity.bodies.h"
#include "game/physics/physics_player_gravity.image.h"
#include "game/physics/physics_terrain_collision_a.bodies.h"
#include "game/physics/physics_terrain_collision_a.image.h"
#include "game/player_main/tests/follow_fixture.h"
#include "game/player_states/player_states_helpers.bodies.h"
#include "game/player_states/player_states_helpers.image.h"
#include "game/tests/real_animation.h"
#include "game/tests/real_callees.h"
#include "testsupport/entry_states.h"

namespace {

using namespace follow_fixture;

constexpr uint32_t kLeading = 0xBF8AC8, kOther = 0xBF8BCC, kStartMotion = 0xBF8AEE, kEnd = 0xBF8B47;
constexpr uint32_t kBothToRest = 0xBF8B8E, kToRest = 0xBF8B97, kSetDown = 0xBF8BB8, kFloor = 0xBF8BE4;
constexpr uint16_t kCounter = wram::Sprite_Var1375;

struct Scene {
  uint16_t slot = 2;
  uint16_t x2 = 0x0300, y2 = 0x0100, x4 = 0x0364, y4 = 0x0120;
  uint16_t counter = 0xFFFF, level_type = 1, gravity = 0x0010;
  uint16_t depth2 = 0x0030, depth4 = 0x00D0, flags = 0x00FF;
  uint16_t ci() const { return u16(slot - 2); }
};

void apply(const Scene& s) {
  set16(wram::Sprite_CurrentSlot, s.slot);
  set16(wram::Player_CharIndex, s.ci());
  set16(wram::Level_Type, s.level_type);
  set16(kGravityStep, s.gravity);
  for (const uint16_t slot : {2, 4}) {
    set16(u16(wram::Sprite_XPos + slot), slot == 2 ? s.x2 : s.x4);
    set16(u16(wram::Sprite_YPos + slot), slot == 2 ? s.y2 : s.y4);
    set16(u16(wram::Sprite_XSub + slot), 0);
    set16(u16(wram::Sprite_YSub + slot), 0);
    set16(u16(wram::Sprite_XSpeed + slot), 0);
    set16(u16(wram::Sprite_YSpeed + slot), 0);
    set16(u16(kCounter + slot), s.counter);
    set16(u16(wram::Sprite_State + slot), slot == 2 ? 0x0045 : 0x0046);
    set16(u16(wram::Sprite_CurrentOamZ + slot), slot == 2 ? s.depth2 : s.depth4);
    set16(u16(wram::Player_CharFlags + slot - 2), s.flags);
    set16(u16(wram::Player_AttackWord + slot - 2), 0x0002);
  }
  set16(wram::Sprite_FreezeMode, 0x0001);
}

// The speed of slot 2 from the stated rule: v = |d| OR $0800, the product
// of v's two bytes, signed toward slot 4.
uint16_t start_speed(uint16_t d) {
  const uint16_t m = negative(d) ? u16(-d) : d;
  const uint16_t v = m | 0x0800;
  const uint16_t p = u16((v & 0xFF) * (v >> 8));
  return negative(d) ? u16(-p) : p;
}

// A word of both player slots.
std::vector<qel_test::Cells> both_slots(std::initializer_list<uint16_t> bases) {
  std::vector<qel_test::Cells> cells;
  for (const uint16_t base : bases) {
    for (const uint16_t slot : {2, 4}) cells.push_back(qel_test::field_cells(base, slot));
  }
  return cells;
}

// The targets `CODE_BFC0D0` sets (the stand-in's work): both characters'
// `PlayerChar_TargetX` and `PlayerChar_TargetY`.
qel_test::Cells exchange_targets() { return qel_test::wram_cells(wram::Player_SwapTargetX, 8); }

class ExchangeTest : public FollowTest {};

TEST_F(ExchangeTest, SetUpFrameFixesTargetsAndSpeeds) {
  struct Row {
    int d;
    uint16_t speed2;  // the stated value
  };
  for (const Row r : {Row{0, 0}, Row{100, 0x0320}, Row{-100, 0xFCE0}, Row{256, 0}, Row{300, 0x018C}, Row{-300, 0xFE74},
                      Row{255, 0x07F8}}) {
    for (const uint16_t slot : {2, 4}) {
      SCOPED_TRACE(testing::Message() << "d " << r.d << " slot " << slot);
      Scene s;
      s.slot = slot;
      s.x4 = u16(s.x2 + r.d);
      const MachineOutcome o = run(kLeading, [s](CpuState& st) {
        apply(s);
        st.y = s.slot;
      });
      ASSERT_EQ(start_speed(u16(r.d)), r.speed2);
      EXPECT_EQ(at(o, wram::Sprite_XSpeed, 2), r.speed2);
      EXPECT_EQ(at(o, wram::Sprite_XSpeed, 4), u16(-r.speed2));
      for (const uint16_t q : {2, 4}) {
        EXPECT_EQ(at(o, wram::Sprite_YSpeed, q), 0x00FF);
        EXPECT_EQ(at(o, kCounter, q), 0x0020);
        EXPECT_EQ(at(o, wram::Sprite_XPos, q), q == 2 ? s.x2 : s.x4);
        EXPECT_EQ(at(o, wram::Sprite_State, q), q == 2 ? 0x0045 : 0x0046);
      }
      EXPECT_EQ(at(o, wram::Player_SwapTargetX), s.x4);
      EXPECT_EQ(at(o, wram::Player_SwapTargetY), s.y4);
      EXPECT_EQ(at(o, wram::Player_SwapTargetX, 2), s.x2);
      EXPECT_EQ(at(o, wram::Player_SwapTargetY, 2), s.y2);
      EXPECT_EQ(stated_calls(o), (std::vector<Call>{{u16(kExchangeTargets), 0, slot, u16(slot - 2)}}));
      // From the pattern: the targets, both slots' speeds and counters, and
      // the multiplier's two factors.
      std::vector<qel_test::Cells> results = both_slots({wram::Sprite_XSpeed, wram::Sprite_YSpeed, kCounter});
      results.push_back(exchange_targets());
      run_declared(kLeading, [s](CpuState& st) {
        apply(s);
        states_fixture::enter_as_dispatched(st, s.slot);
      }, {.results = results, .io = {0x4202, 0x4203}});
    }
  }
}

// A moving frame of either handler: gravity, both moves, the floor; the
// leading one counts, the other keeps its counter; both animate. With a
// negative counter the other handler does nothing at all.
TEST_F(ExchangeTest, MovingFramesAndTheWaitingHandler) {
  struct Row {
    uint32_t handler;
    uint16_t slot, counter;
  };
  for (const Row r : {Row{kLeading, 2, 0x0020}, Row{kLeading, 4, 0x0002}, Row{kOther, 4, 0x0020},
                      Row{kOther, 2, 0x0001}, Row{kOther, 4, 0xFFFF}, Row{kOther, 2, 0x8000}}) {
    SCOPED_TRACE(testing::Message() << std::hex << r.handler << " slot " << r.slot << " counter " << r.counter);
    Scene s;
    s.slot = r.slot;
    s.counter = r.counter;
    const MachineOutcome o = run(r.handler, [s](CpuState& st) {
      apply(s);
      set16(u16(wram::Sprite_XSpeed + s.slot), 0x0180);
      set16(u16(wram::Sprite_YSpeed + s.slot), 0x0020);
      st.y = s.slot;
    });
    const bool waits = negative(r.counter);
    const uint16_t x0 = r.slot == 2 ? s.x2 : s.x4, y0 = r.slot == 2 ? s.y2 : s.y4;
    EXPECT_EQ(at(o, wram::Sprite_XPos, r.slot), waits ? x0 : u16(x0 + 1));
    EXPECT_EQ(at(o, wram::Sprite_XSub, r.slot), waits ? 0 : 0x8000);
    EXPECT_EQ(at(o, wram::Sprite_YSpeed, r.slot), waits ? 0x0020 : 0x0010);
    EXPECT_EQ(at(o, wram::Sprite_YSub, r.slot), waits ? 0 : 0x1000);
    EXPECT_EQ(at(o, wram::Sprite_YPos, r.slot), y0);
    EXPECT_EQ(at(o, kCounter, r.slot), r.handler == kLeading ? u16(r.counter - 1) : r.counter);
    const uint16_t ci = u16(r.slot - 2);
    if (waits) {
      EXPECT_TRUE(calls(o).empty());
    } else {
      EXPECT_EQ(stated_calls(o), (std::vector<Call>{{u16(kGravity), 0, r.slot, ci},
                                                     {u16(kMoveX), 0, r.slot, ci},
                                                     {u16(kMoveY), 0, r.slot, ci},
                                                     {u16(kAnimAdvance), 0, r.slot, ci}}));
    }
    // From the pattern: what gravity and the moves change, the floor's Y
    // position and the leading handler's counter.
    run_declared(r.handler, [s](CpuState& st) {
      apply(s);
      set16(u16(wram::Sprite_XSpeed + s.slot), 0x0180);
      set16(u16(wram::Sprite_YSpeed + s.slot), 0x0020);
      states_fixture::enter_as_dispatched(st, s.slot);
    }, with_stub_results(s.slot, {qel_test::field_cells(kCounter, s.slot)}));
  }
}

// The floor: a character moving downward that is level with or below its
// target height is put on it; rising or still, or above it, it is not.
TEST_F(ExchangeTest, FloorAtTheTargetHeight) {
  struct Row {
    uint16_t y_speed, y, target;
    bool held;
  };
  for (const Row r : {Row{0xFF00, 0x00F0, 0x0100, true}, Row{0xFF00, 0x0100, 0x0100, true},
                      Row{0xFF00, 0x0101, 0x0100, false}, Row{0x0000, 0x00F0, 0x0100, false},
                      Row{0x0100, 0x00F0, 0x0100, false}, Row{0x8000, 0x0000, 0x7FFF, true}}) {
    for (const uint16_t slot : {2, 4}) {
      SCOPED_TRACE(testing::Message() << "speed " << r.y_speed << " y " << r.y << " slot " << slot);
      const MachineOutcome o = run(
          kFloor,
          [r, slot](CpuState&) {
            set16(wram::Sprite_CurrentSlot, slot);
            set16(wram::Player_CharIndex, u16(slot - 2));
            set16(u16(wram::Sprite_YSpeed + slot), r.y_speed);
            set16(u16(wram::Sprite_YPos + slot), r.y);
            set16(u16(wram::Player_SwapTargetY + slot - 2), r.target);
            set16(u16(wram::Player_SwapTargetY + (slot ^ 6) - 2), 0x0555);
          },
          kCallKindJsr);
      EXPECT_EQ(at(o, wram::Sprite_YPos, slot), r.held ? r.target : r.y);
      EXPECT_EQ(at(o, wram::Sprite_YSpeed, slot), r.y_speed);
    }
  }
}

// The last frame's targets (slot 2 goes to $0777,$0088, slot 4 to
// $0666,$0099) and speeds; both characters set down on them at rest.
void last_frame_targets_and_speeds() {
  set16(wram::Player_SwapTargetX, 0x0777);
  set16(wram::Player_SwapTargetY, 0x0088);
  set16(u16(wram::Player_SwapTargetX + 2), 0x0666);
  set16(u16(wram::Player_SwapTargetY + 2), 0x0099);
  set16(u16(wram::Sprite_XSpeed + 2), 0x0320);
  set16(u16(wram::Sprite_XSpeed + 4), 0xFCE0);
  set16(u16(wram::Sprite_YSpeed + 2), 0xFF00);
  set16(u16(wram::Sprite_YSpeed + 4), 0x0200);
}
void expect_both_set_down(const MachineOutcome& o) {
  EXPECT_EQ(at(o, wram::Sprite_XPos, 2), 0x0777);
  EXPECT_EQ(at(o, wram::Sprite_YPos, 2), 0x0088);
  EXPECT_EQ(at(o, wram::Sprite_XPos, 4), 0x0666);
  EXPECT_EQ(at(o, wram::Sprite_YPos, 4), 0x0099);
  for (const uint16_t q : {2, 4}) {
    EXPECT_EQ(at(o, wram::Sprite_XSpeed, q), 0);
    EXPECT_EQ(at(o, wram::Sprite_YSpeed, q), 0);
  }
}

// The last counted frame ends the exchange for both characters.
TEST_F(ExchangeTest, EndOfTheExchange) {
  struct Row {
    uint16_t slot, level_type, other_state;
  };
  for (const Row r : {Row{2, 1, 0x0002}, Row{4, 1, 0x0002}, Row{2, 3, 0x0036}, Row{4, 3, 0x0036}, Row{2, 0, 0x0002}}) {
    SCOPED_TRACE(testing::Message() << "slot " << r.slot << " level type " << r.level_type);
    Scene s;
    s.slot = r.slot;
    s.counter = 1;
    s.level_type = r.level_type;
    const uint16_t other = u16(r.slot ^ 6);
    const MachineOutcome o = run(kLeading, [s](CpuState& st) {
      apply(s);
      last_frame_targets_and_speeds();
      st.y = s.slot;
    });
    expect_both_set_down(o);
    for (const uint16_t q : {2, 4}) {
      EXPECT_EQ(at(o, wram::Player_AttackWord, u16(q - 2)), 0);
    }
    EXPECT_EQ(at(o, kCounter, r.slot), 0);
    EXPECT_EQ(at(o, kCounter, other), 1);
    EXPECT_EQ(at(o, wram::Sprite_State, r.slot), 0);
    EXPECT_EQ(at(o, wram::Sprite_State, other), r.other_state);
    EXPECT_EQ(at(o, wram::Sprite_CurrentOamZ, 2), s.depth4);
    EXPECT_EQ(at(o, wram::Sprite_CurrentOamZ, 4), s.depth2);
    // DP $76, where the end kept the depth, is the trail reset's scratch too
    // ("$76 (the animation value)"); the reset, called last, leaves it.
    EXPECT_EQ(at(o, wram::Scanner_ListPointer), qel_test::kSpoiledScratch);
    EXPECT_EQ(at(o, wram::Scanner_ListNext), r.slot);
    EXPECT_EQ(at(o, wram::Sprite_FreezeMode), 0);
    EXPECT_EQ(at(o, wram::Player_CharFlags, s.ci()), 0x00F7);
    EXPECT_EQ(at(o, wram::Player_CharFlags, u16(other - 2)), 0x00FF);
    EXPECT_EQ(at(o, wram::Sprite_CurrentSlot), r.slot);
    EXPECT_EQ(at(o, wram::Player_CharIndex), s.ci());
    const uint16_t ci = s.ci();
    EXPECT_EQ(stated_calls(o), (std::vector<Call>{{u16(kGravity), 0, r.slot, ci},
                                                   {u16(kMoveX), 0, r.slot, ci},
                                                   {u16(kMoveY), 0, r.slot, ci},
                                                   {u16(kOtherState), 0, r.slot, ci},
                                                   {u16(kSetAnimation), 1, 2, 0},
                                                   {u16(kSetAnimation), 1, 4, 2},
                                                   {u16(kTrailReset), 0, r.slot, ci}}));
    // From the pattern: the moving frame's words, the end's words $16E5 and
    // $16E7, both slots' positions, speeds, states and depths, the depth
    // and slot kept in DP $76 and $78, `Sprite_FreezeMode` and the
    // character's flags.
    std::vector<qel_test::Cells> results =
        both_slots({wram::Sprite_XPos, wram::Sprite_YPos, wram::Sprite_XSpeed, wram::Sprite_YSpeed, wram::Sprite_State,
                    wram::Sprite_CurrentOamZ});
    for (const qel_test::Cells& c : stub_results(r.slot)) results.push_back(c);
    for (const qel_test::Cells& c : {qel_test::field_cells(kCounter, r.slot), qel_test::wram_cells(wram::Player_AttackWord, 4),
                                     qel_test::wram_cells(wram::Sprite_FreezeMode),
                                     qel_test::wram_cells(wram::Player_CharFlags + s.ci())}) {
      results.push_back(c);
    }
    run_declared(kLeading, [s](CpuState& st) {
      apply(s);
      last_frame_targets_and_speeds();
      states_fixture::enter_as_dispatched(st, s.slot);
    }, {.results = results, .scratch = {qel_test::dp_cells(0x76), qel_test::dp_cells(0x78)}});
  }
}

// Whole exchanges through a driver that runs the leading handler for one
// slot and then the other handler for the other slot each frame, logging
// both positions. A model of the stated steps (speeds, gravity, 16.16 moves,
// the floor, the counter) predicts every frame; the leading handler ends
// the exchange in its 33rd frame with both characters on the other's
// starting place.
TEST_F(ExchangeTest, BothCharactersSwapPlacesOver32Frames) {
  struct Row {
    uint16_t leading;
    int d;
    uint16_t y2, y4;
  };
  for (const Row r : {Row{2, 100, 0x0100, 0x0120}, Row{4, -100, 0x0140, 0x0100}, Row{2, 300, 0x0100, 0x0100},
                      Row{4, 0, 0x0100, 0x0180}, Row{2, -7, 0x0200, 0x01F0}}) {
    SCOPED_TRACE(testing::Message() << "leading " << r.leading << " d " << r.d);
    const uint16_t second = u16(r.leading ^ 6);
    stubs = callee_stubs() + org(0xC02000) +
            "STZ $1E80\n"
            "frame: STZ $1DFE; LDA #$" + hex4(r.leading) + "; STA $82; TAY; DEC A; DEC A; STA $84; JSL $BF:8AC8\n"
            "LDA $" + hex4(u16(wram::Sprite_State + r.leading)) + "; BEQ ended\n"
            "LDA #$" + hex4(second) + "; STA $82; TAY; DEC A; DEC A; STA $84; JSL $BF:8BCC\n"
            "ended: LDX $1E80\n"
            "LDA $0B1B; STA $7F:0000,X; LDA $0BC3; STA $7F:0100,X\n"
            "LDA $0B1D; STA $7F:0200,X; LDA $0BC5; STA $7F:0300,X\n"
            "INX; INX; STX $1E80; LDA $" + hex4(u16(wram::Sprite_State + r.leading)) + "; BNE frame\nRTL\n";
    Scene s;
    s.slot = r.leading;
    s.x4 = u16(s.x2 + r.d);
    s.y2 = r.y2;
    s.y4 = r.y4;
    s.counter = 0xFFFF;
    const MachineOutcome o = run(0xC02000, [s](CpuState&) { apply(s); });
    // The model.
    struct Char {
      uint32_t x, y;
      int16_t xs, ys;
      uint16_t target_y;
    };
    Char c[2] = {{uint32_t(s.x2) << 16, uint32_t(s.y2) << 16, 0, 0, s.y4},
                 {uint32_t(s.x4) << 16, uint32_t(s.y4) << 16, 0, 0, s.y2}};
    const auto step = [&](Char& ch) {
      ch.ys = static_cast<int16_t>(ch.ys - s.gravity);
      ch.x = static_cast<uint32_t>(static_cast<int64_t>(ch.x) + ch.xs * 256);
      ch.y = static_cast<uint32_t>(static_cast<int64_t>(ch.y) + ch.ys * 256);
      if (ch.ys < 0 && !negative(u16(ch.target_y - (ch.y >> 16)))) ch.y = (uint32_t(ch.target_y) << 16) | (ch.y & 0xFFFF);
    };
    Char& lead = c[r.leading == 2 ? 0 : 1];
    Char& follower = c[r.leading == 2 ? 1 : 0];
    int frame = 0;
    for (int counter = -1;; ++frame) {
      SCOPED_TRACE(frame);
      bool ended = false;
      if (counter < 0) {
        c[0].xs = static_cast<int16_t>(start_speed(u16(r.d)));
        c[1].xs = static_cast<int16_t>(-c[0].xs);
        c[0].ys = c[1].ys = 0x00FF;
        counter = 32;
      } else {
        step(lead);
        ended = --counter == 0;
      }
      if (ended) {
        c[0].x = (uint32_t(s.x4) << 16) | (c[0].x & 0xFFFF);
        c[0].y = (uint32_t(s.y4) << 16) | (c[0].y & 0xFFFF);
        c[1].x = (uint32_t(s.x2) << 16) | (c[1].x & 0xFFFF);
        c[1].y = (uint32_t(s.y2) << 16) | (c[1].y & 0xFFFF);
      } else {
        step(follower);
      }
      EXPECT_EQ(word(o, 0x10000u + 2 * frame), u16(c[0].x >> 16));
      EXPECT_EQ(word(o, 0x10100u + 2 * frame), u16(c[0].y >> 16));
      EXPECT_EQ(word(o, 0x10200u + 2 * frame), u16(c[1].x >> 16));
      EXPECT_EQ(word(o, 0x10300u + 2 * frame), u16(c[1].y >> 16));
      if (ended || frame > 40) break;
    }
    EXPECT_EQ(frame, 32);
    EXPECT_EQ(word(o, 0x1E80), 2 * 33);
    EXPECT_EQ(at(o, wram::Sprite_XPos, 2), s.x4);
    EXPECT_EQ(at(o, wram::Sprite_XPos, 4), s.x2);
    EXPECT_EQ(at(o, wram::Sprite_State, r.leading), 0);
    EXPECT_EQ(at(o, wram::Sprite_State, second), 2);
  }
}

TEST_F(ExchangeTest, DeadlineCutsEndAsTheWholeRun) {
  Scene setup;
  expect_cuts(kLeading, [setup](CpuState& st) {
    apply(setup);
    st.y = 2;
  });
  Scene end;
  end.slot = 4;
  end.counter = 1;
  end.level_type = 3;
  expect_cuts(kLeading, [end](CpuState& st) {
    apply(end);
    st.y = 4;
  });
  expect_cuts(kEnd, [end](CpuState&) { apply(end); });
  Scene moving;
  moving.counter = 5;
  moving.slot = 4;
  expect_cuts(kOther, [moving](CpuState& st) {
    apply(moving);
    set16(u16(wram::Sprite_YSpeed + 4), 0xFF00);
    st.y = 4;
  });
  for (const uint32_t routine : {kStartMotion, kBothToRest}) {
    expect_cuts(routine, [setup](CpuState&) { apply(setup); }, kCallKindJsr);
  }
  for (const uint32_t routine : {kToRest, kSetDown, kFloor}) {
    expect_cuts(
        routine,
        [moving](CpuState& st) {
          apply(moving);
          set16(u16(wram::Sprite_YSpeed + 4), 0xFF00);
          st.x = 4;
        },
        kCallKindJsr);
  }
}

// With the real gravity (the character's own word: its flags have bit 1
// set), the real plain moves, the real state of the other character and the
// real animation start, advance and engine; the partner trail reset stays a
// logging stub (its own tests run it with the real slot of the character
// under control) that spoils A, X, Y and the carry. A moving frame of the
// other slot's handler: the own gravity, the 16.16 moves, one animation
// step; the last frame of the leading one: both set down at rest with
// animation 1 in their own numbering, states 0 and 2 (or $36), the depths
// swapped across the other character's state setter.
const qel_test::RoutineRow kRealExchangeRoutines[] = {
#include "game/physics/physics_player_gravity.routine_rows.inc"
#include "game/physics/physics_terrain_collision_a.routine_rows.inc"
#include "game/player_main/player_main_exchange.routine_rows.inc"
#include "game/player_states/player_states_helpers.routine_rows.inc"
};

class ExchangeWithRealCalleesTest : public ::testing::Test {
 protected:
  static constexpr uint16_t kScript = 0xF900;
  const std::vector<qel_test::AnimFrame> script_ = {{0x03, 0x0333}};
  qel_test::RealAnimationScene r{{0x01, 0x69}};

  void SetUp() override {
    qel_test::reset_runtime();
    r.place({&qel_listing::player_main_exchange, &qel_listing::physics_player_gravity,
             &qel_listing::physics_terrain_collision_a, &qel_listing::player_states_helpers},
            kRealExchangeRoutines);
    r.place_stubs({qel_test::Stub{.at = kTrailReset,
                                  .logs = {qel_test::log_dp(0x82)},
                                  .work = qel_test::kTrailResetReturn,
                                  .spoils = qel_test::kSpoilA | qel_test::kSetCarry,
                                  .scratch = qel_test::kTrailResetScratch}});
    r.place_source(qel_test::frame_script_source(0xBE0000u + kScript, script_));
  }

  MachineOutcome run(uint32_t handler, const qel_test::EntryState& e, const Scene& s,
                     const std::function<void()>& more) {
    return r.run(handler, qel_test::entered(e, [s, more](CpuState& st) {
      apply(s);
      for (const uint16_t ci : {0, 2}) set16(u16(wram::Player_Gravity + ci), 0xFFF0);
      more();
      st.y = s.slot;
    }), {.call_kind = kCallKindJsl});
  }
};

TEST_F(ExchangeWithRealCalleesTest, MovingFrameFallsMovesAndAnimates) {
  struct Case {
    const char* name;
    uint16_t slot;
  };
  const Case cases[] = {{"slot 2", 2}, {"slot 4", 4}};
  qel_test::each_case_and_entry_state(cases, [&](const Case& c, const qel_test::EntryState& e) {
    Scene s;
    s.slot = c.slot;
    s.counter = 5;
    const MachineOutcome o = run(kOther, e, s, [&c]() {
      set16(u16(wram::Sprite_XSpeed + c.slot), 0x0180);
      set16(u16(wram::Sprite_YSpeed + c.slot), 0x0020);
      set16(u16(wram::Sprite_AnimTimer + c.slot), 0x0100);
      set16(u16(wram::Sprite_AnimSpeed + c.slot), 0x0100);
      set16(u16(wram::Sprite_AnimScript + c.slot), kScript);
    });
    const uint16_t x0 = c.slot == 2 ? s.x2 : s.x4, y0 = c.slot == 2 ? s.y2 : s.y4;
    EXPECT_EQ(at(o, wram::Sprite_YSpeed, c.slot), 0x0010);
    EXPECT_EQ(at(o, wram::Sprite_XPos, c.slot), u16(x0 + 1));
    EXPECT_EQ(at(o, wram::Sprite_XSub, c.slot), 0x8000);
    EXPECT_EQ(at(o, wram::Sprite_YPos, c.slot), y0);
    EXPECT_EQ(at(o, wram::Sprite_YSub, c.slot), 0x1000);
    EXPECT_EQ(at(o, kCounter, c.slot), 5);
    qel_test::AnimModel model{.timer = 0x0100, .speed = 0x0100, .next = kScript};
    model.advance(0xBE0000u + kScript, script_);
    EXPECT_EQ(at(o, wram::Sprite_Pose, c.slot), model.pose);
    EXPECT_EQ(at(o, wram::Sprite_AnimTimer, c.slot), model.timer);
    EXPECT_TRUE(qel_test::read_calls(o.wram).empty());
  });
}

TEST_F(ExchangeWithRealCalleesTest, LastFrameSetsBothDownWithTheirAnimationsAndSwapsDepths) {
  struct Case {
    const char* name;
    uint16_t slot, level_type, other_state;
  };
  const Case cases[] = {{"slot 2 leads", 2, 1, 0x0002}, {"slot 4 leads, level type 3", 4, 3, 0x0036}};
  qel_test::each_case_and_entry_state(cases, [&](const Case& c, const qel_test::EntryState& e) {
    Scene s;
    s.slot = c.slot;
    s.counter = 1;
    s.level_type = c.level_type;
    const uint16_t other = u16(c.slot ^ 6);
    const MachineOutcome o = run(kLeading, e, s, last_frame_targets_and_speeds);
    expect_both_set_down(o);
    for (const uint16_t q : {2, 4}) {
      EXPECT_EQ(qel_test::actor_animation(o, q), qel_test::started_player_animation(1, u16(q - 2)));
    }
    EXPECT_EQ(at(o, wram::Sprite_State, c.slot), 0);
    EXPECT_EQ(at(o, wram::Sprite_State, other), c.other_state);
    EXPECT_EQ(at(o, wram::Sprite_CurrentOamZ, 2), s.depth4);
    EXPECT_EQ(at(o, wram::Sprite_CurrentOamZ, 4), s.depth2);
    EXPECT_EQ(at(o, wram::Sprite_CurrentSlot), c.slot);
    EXPECT_EQ(at(o, wram::Player_CharIndex), s.ci());
    struct Reset {
      uint16_t tag, slot;
    };
    const std::vector<Reset> log = qel_test::read_rows<Reset>(o.wram);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].tag, u16(kTrailReset));
    EXPECT_EQ(log[0].slot, c.slot);
  });
}

}  // namespace
