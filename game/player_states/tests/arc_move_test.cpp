// The arc move: frame after frame the position follows a small reference
// model of the stated path (the straight-line part from the anchor, the
// hop with its gravity held at -$600 added through the Y fraction), the
// frame mark is set every frame, and the frame after the count runs out
// puts the character on the target with the stated state, animation and
// hand-over. Every run is the body against the interpreter on the same
// image with the callees as logging stubs.
#include "game/player_states/player_states_arc_move.bodies.h"
#include "game/player_states/player_states_arc_move.image.h"
#include "game/player_states/tests/moves_fixture.h"
#include "game/camera/camera_player_slot.bodies.h"
#include "game/camera/camera_player_slot.image.h"
#include "game/player_main/player_main_timers.bodies.h"
#include "game/player_main/player_main_trail_reset.bodies.h"
#include "game/player_main/player_main_timers.image.h"
#include "game/player_main/player_main_trail_reset.image.h"
#include "game/player_states/player_states_helpers.bodies.h"
#include "game/player_states/player_states_helpers.image.h"
#include "game/tests/real_animation.h"
#include "game/tests/velocity_add.h"
#include "testsupport/body_checks.h"
#include "testsupport/entry_states.h"

namespace moves_fixture {
namespace {

const qel_test::RoutineRow kRoutines[] = {
#include "game/player_states/player_states_arc_move.routine_rows.inc"
};

constexpr uint32_t kMove = 0xBF93E9, kEnd = 0xBF936E;
constexpr uint32_t kStateSetter = 0xBFA02C, kTrailReset = 0xBCB872, kImmunity = 0xBFA49A, kSetAnimation = 0xBE80A4,
                   kAnimAdvance = 0xBE80E1;
constexpr uint16_t kSetterX = 0x1E86, kSetterState = 0x0077;
constexpr uint16_t kAnchorX = 0x0400, kAnchorY = 0x0180, kTargetX = 0x0456, kTargetY = 0x0199, kCharFlags = 0x00F3,
                   kMark = 0x0011, kOldState = 0x0024;

struct Arc {
  uint16_t count = 0x20, xs = 0, xstep = 0, ys = 0, ystep = 0, hop = 0, dhop = 0, ysub = 0;
  uint16_t x = 0x0999, y = 0x0999;
};

// The stated frame of the move; false when the count runs out instead.
bool model_frame(Arc& a) {
  a.count = static_cast<uint16_t>(a.count - 1);
  if (a.count & 0x8000) return false;
  a.xs = static_cast<uint16_t>(a.xs + a.xstep);
  a.x = static_cast<uint16_t>(kAnchorX + (static_cast<int16_t>(a.xs) >> 5));
  a.ys = static_cast<uint16_t>(a.ys + a.ystep);
  a.y = static_cast<uint16_t>(kAnchorY + (static_cast<int16_t>(a.ys) >> 5));
  uint16_t t = static_cast<uint16_t>(a.dhop + 0xFFA0);
  if ((t & 0x8000) && t < 0xFA00) t = 0xFA00;
  a.dhop = t;
  a.hop = static_cast<uint16_t>(a.hop + t);
  qel_test::add_velocity(a.y, a.ysub, a.hop);
  return true;
}

struct End {
  uint16_t flags = 0x0000, player = 1, level_type = 0;
};

class ArcMoveTest : public StatesTest {
 protected:
  void SetUp() override {
    StatesTest::SetUp();
    use(kRoutines, {&qel_listing::player_states_arc_move});
    stub_scratch = trail_reset_scratch();
    // The state setter notes the X it got and writes a state of its own
    // through it; it returns "A = the state number written; X and Y
    // unchanged", the carry spoiled.
    stubs = "org $BF:A02C\nSTX $" + hex4(kSetterX) + "; LDA #$" + hex4(kSetterState) +
            "; STA $1029,X; JMP $F800\n" +
            qel_test::stub_source({.at = 0xBFF800,
                                   .near = true,
                                   .logs = states_fixture::kLogged,
                                   .spoils = qel_test::kSetCarry,
                                   .tag = static_cast<uint16_t>(kStateSetter)},
                                  states_fixture::kPlaces) +
            trail_reset_stub(kTrailReset) + immunity_start_stub(kImmunity) + jump_to(kSetAnimation, 0xE000) +
            anim_start_stub(spot_of(kSetAnimation, 0xE000), "", static_cast<uint16_t>(kSetAnimation)) +
            jump_to(kAnimAdvance, 0xE100) +
            anim_advance_stub(spot_of(kAnimAdvance, 0xE100), "", static_cast<uint16_t>(kAnimAdvance));
  }

  static void start(uint16_t slot, const Arc& a, const End& e = {}) {
    select_player(slot);
    const uint16_t ci = static_cast<uint16_t>(slot - 2);
    // The adders' outer bytes as the reset code leaves them.
    set16(0x0020, 0x0000);
    set16(0x0022, 0xFF00);
    set16(0x0024, 0x0000);
    set16(0x0026, 0x0000);
    set_field(wram::Player_SwapTargetX, ci, kAnchorX);
    set_field(wram::Player_SwapTargetY, ci, kAnchorY);
    set_field(wram::Player_CharFlags, ci, kCharFlags);
    set_field(wram::Sprite_Var1375, slot, a.count);
    set_field(wram::Sprite_XSpeed, slot, a.xs);
    set_field(wram::Sprite_TargetXSpeed, slot, a.xstep);
    set_field(wram::Sprite_YSpeed, slot, a.ys);
    set_field(wram::Sprite_Var0F8D, slot, a.ystep);
    set_field(wram::Sprite_Var13E9, slot, a.hop);
    set_field(wram::Sprite_Var145D, slot, a.dhop);
    set_field(wram::Sprite_YSub, slot, a.ysub);
    set_field(wram::Sprite_XPos, slot, a.x);
    set_field(wram::Sprite_YPos, slot, a.y);
    set_field(wram::Sprite_XSub, slot, 0x5555);
    set_field(wram::Sprite_Var1491, slot, kTargetX);
    set_field(wram::Sprite_Var14C5, slot, kTargetY);
    set_field(wram::Sprite_StateFlags, slot, kMark);
    set_field(wram::Sprite_State, slot, kOldState);
    set16(wram::Sprite_FreezeMode, 0x0003);
    set16(wram::Level_StatusFlags, e.flags);
    set16(wram::Game_CurrentPlayer, e.player);
    set16(wram::Level_Type, e.level_type);
  }
};

// Frame after frame until the count runs out, against the model; the
// driver keeps X, Y, the Y fraction, the hop and its change of each frame.
TEST_F(ArcMoveTest, PathFollowsTheModel) {
  constexpr uint16_t kTrace = 0x2000, kFrames = 0x1E8A;  // the trace above the mirrored WRAM
  stubs += "org $C0:2000\nSTZ $" + hex4(kFrames) +
           "\nframe: STZ $" + hex4(states_fixture::kLogIndex) + "; JSL $BF:93E9\n"
           "LDX $82; LDA $1029,X; CMP #$" + hex4(kOldState) + "; BNE done\n"
           "LDA $" + hex4(kFrames) + "; ASL A; ASL A; ASL A; ASL A; TAX; LDY $82\n"
           "LDA $0B19,Y; STA $7E" + hex4(kTrace) + ",X; LDA $0BC1,Y; STA $7E" + hex4(kTrace + 2) + ",X\n"
           "LDA $0E21,Y; STA $7E" + hex4(kTrace + 4) + ",X; LDA $13E9,Y; STA $7E" + hex4(kTrace + 6) + ",X\n"
           "LDA $145D,Y; STA $7E" + hex4(kTrace + 8) + ",X; LDA $1271,Y; STA $7E" + hex4(kTrace + 10) + ",X\n"
           "LDA #$" + hex4(kMark) + "; STA $1271,Y\n"
           "INC $" + hex4(kFrames) + "; LDA $" + hex4(kFrames) + "; CMP #$0030; BNE frame\n"
           "done: RTL\n";
  const Arc arcs[] = {
      {.count = 0x20, .xstep = 0x0050, .ystep = 0xFFE0},
      {.count = 0x20, .xstep = 0xFC00, .ystep = 0x03FF, .dhop = 0x0600},
      {.count = 0x10, .xs = 0x0040, .xstep = 0xFFFB, .ystep = 0x0007, .hop = 0xFF80, .dhop = 0xFA10, .ysub = 0x7000},
      {.count = 0x08, .xstep = 0x0400, .ystep = 0x0000, .hop = 0x1234, .dhop = 0x0000, .ysub = 0x8000},
      {.count = 0x00, .xstep = 0x0050},
      {.count = 0x05, .xs = 0x7F00, .xstep = 0x0200, .ys = 0x8100, .ystep = 0xFE00},
      // Both sums meet $8000 itself, which the signed shift takes as negative.
      {.count = 0x03, .xs = 0x7F00, .xstep = 0x0100, .ys = 0x8100, .ystep = 0xFF00},
  };
  for (const Arc& a0 : arcs) {
    SCOPED_TRACE(testing::Message() << std::hex << "count " << a0.count << " steps " << a0.xstep << " " << a0.ystep);
    const MachineOutcome o = run(0xC02000, [a0](CpuState& st) {
      start(2, a0);
      dispatch_registers(st, 2, kOldState);
    });
    Arc a = a0;
    int f = 0;
    while (model_frame(a)) {
      const uint16_t base = static_cast<uint16_t>(kTrace + 16 * f);
      EXPECT_EQ(at(o, base), a.x) << "frame " << f;
      EXPECT_EQ(at(o, base + 2), a.y) << "frame " << f;
      EXPECT_EQ(at(o, base + 4), a.ysub) << "frame " << f;
      EXPECT_EQ(at(o, base + 6), a.hop) << "frame " << f;
      EXPECT_EQ(at(o, base + 8), a.dhop) << "frame " << f;
      EXPECT_EQ(at(o, base + 10), kMark | 0x8000) << "frame " << f;
      ++f;
    }
    EXPECT_EQ(f, a0.count);
    EXPECT_EQ(at(o, kFrames), a0.count);
    // The end frame: on the target, the X fraction never touched.
    EXPECT_EQ(at(o, wram::Sprite_XPos, 2), kTargetX);
    EXPECT_EQ(at(o, wram::Sprite_YPos, 2), kTargetY);
    EXPECT_EQ(at(o, wram::Sprite_XSub, 2), 0x5555);
    EXPECT_EQ(at(o, wram::Sprite_StateFlags, 2), kMark | 0x8000);
  }
}

// The straight-line part alone: with the speed word at 0 and a step d, the
// character stands at anchor + d after 32 frames, also for d = -1024 and
// 1023; and -5 shows as -1 pixel (rounding down).
TEST_F(ArcMoveTest, StraightLineReachesAnchorPlusStepIn32Frames) {
  for (const int16_t d : {int16_t(1), int16_t(-1), int16_t(100), int16_t(-1024), int16_t(1023)}) {
    Arc a{.count = 0x20, .xstep = static_cast<uint16_t>(d), .ystep = static_cast<uint16_t>(-d)};
    for (int k = 0; k < 32; ++k) ASSERT_TRUE(model_frame(a));
    EXPECT_EQ(a.x, static_cast<uint16_t>(kAnchorX + d));
  }
  Arc a{.count = 2, .xstep = 0xFFFB};
  ASSERT_TRUE(model_frame(a));
  EXPECT_EQ(a.x, static_cast<uint16_t>(kAnchorX - 1));
  // The same through the body: one frame of a -5 step.
  const MachineOutcome o = run(kMove, [](CpuState& st) {
    start(4, {.count = 2, .xstep = 0xFFFB});
    dispatch_registers(st, 4, kOldState);
  });
  EXPECT_EQ(at(o, wram::Sprite_XPos, 4), static_cast<uint16_t>(kAnchorX - 1));
  EXPECT_EQ(at(o, wram::Sprite_Var1375, 4), 1);
  EXPECT_EQ(ids(calls(o)), std::vector<uint16_t>{static_cast<uint16_t>(kAnimAdvance)});
}

// The end frame: target, flag bit 1 cleared, the state setter with the
// slot, the trail reset, the freeze ended; without a hand-over the Y speed
// cleared and animation 1 ($60 in level type 3); with one the turn passes
// (unless one player), bits 11 and 0 cleared, immunity, speeds zeroed,
// state 1 and animation 5.
TEST_F(ArcMoveTest, EndFramePlacesOnTargetAndMayHandOver) {
  struct Row {
    const char* what;
    End e;
    bool hand_over;
    uint16_t player_after, flags_after, state, anim;
  };
  const Row rows[] = {
      {"plain", {.flags = 0x0001}, false, 1, 0x0001, kSetterState, 1},
      {"plain, level type 3", {.flags = 0xF7FF, .level_type = 3}, false, 1, 0xF7FF, kSetterState, 0x60},
      {"hand-over to player 2", {.flags = 0x0803, .player = 1}, true, 2, 0x0002, 1, 5},
      {"hand-over to player 1", {.flags = 0xFFFF, .player = 2, .level_type = 3}, true, 1, 0xF7FE, 1, 5},
      {"hand-over, one player", {.flags = 0x0800, .player = 0}, true, 0, 0x0000, 1, 5},
  };
  for (const uint16_t slot : {2, 4}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(testing::Message() << r.what << " slot " << slot);
      for (const uint32_t entry : {kMove, kEnd}) {
        const MachineOutcome o = run(entry, [slot, &r](CpuState& st) {
          start(slot, {.count = 0, .xs = 0x0123, .xstep = 0x0010, .ys = 0x0456, .ystep = 0x0020}, r.e);
          dispatch_registers(st, slot, kOldState);
        });
        const uint16_t ci = static_cast<uint16_t>(slot - 2);
        EXPECT_EQ(at(o, wram::Sprite_XPos, slot), kTargetX);
        EXPECT_EQ(at(o, wram::Sprite_YPos, slot), kTargetY);
        EXPECT_EQ(at(o, wram::Player_CharFlags, ci), kCharFlags & 0xFFFD);
        EXPECT_EQ(at(o, kSetterX), slot);
        EXPECT_EQ(at(o, wram::Sprite_FreezeMode), 0);
        EXPECT_EQ(at(o, wram::Game_CurrentPlayer), r.player_after);
        EXPECT_EQ(at(o, wram::Level_StatusFlags), r.flags_after);
        EXPECT_EQ(at(o, wram::Sprite_State, slot), r.state);
        EXPECT_EQ(at(o, wram::Sprite_YSpeed, slot), 0);
        EXPECT_EQ(at(o, wram::Sprite_XSpeed, slot), r.hand_over ? 0 : 0x0123);
        EXPECT_EQ(at(o, wram::Sprite_TargetXSpeed, slot), r.hand_over ? 0 : 0x0010);
        // The count ran out only when the move frame tested it.
        EXPECT_EQ(at(o, wram::Sprite_Var1375, slot), entry == kMove ? 0xFFFF : 0);
        EXPECT_EQ(at(o, wram::Sprite_StateFlags, slot), entry == kMove ? (kMark | 0x8000) : kMark);
        std::vector<uint16_t> expected = {static_cast<uint16_t>(kStateSetter), static_cast<uint16_t>(kTrailReset)};
        if (r.hand_over) expected.push_back(static_cast<uint16_t>(kImmunity));
        expected.push_back(static_cast<uint16_t>(kSetAnimation));
        const std::vector<Call> log = calls(o);
        EXPECT_EQ(ids(log), expected);
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back().a, r.anim);
        EXPECT_EQ(log.back().slot, slot);
        // From the pattern: the position, the flags, the setter's state and
        // cell, the freeze, the turn, the speeds, the count and the mark.
        std::vector<qel_test::Cells> changed = {qel_test::wram_cells(wram::Player_CharFlags + ci),
                                                qel_test::wram_cells(kSetterX),
                                                qel_test::wram_cells(wram::Sprite_FreezeMode),
                                                qel_test::wram_cells(wram::Game_CurrentPlayer),
                                                qel_test::wram_cells(wram::Level_StatusFlags)};
        for (const uint16_t base : {wram::Sprite_XPos, wram::Sprite_YPos, wram::Sprite_State, wram::Sprite_YSpeed,
                                    wram::Sprite_XSpeed, wram::Sprite_TargetXSpeed, wram::Sprite_Var1375,
                                    wram::Sprite_StateFlags}) {
          changed.push_back(qel_test::field_cells(base, slot));
        }
        run_declared(entry, [slot, &r](CpuState& st) {
          start(slot, {.count = 0, .xs = 0x0123, .xstep = 0x0010, .ys = 0x0456, .ystep = 0x0020}, r.e);
          dispatch_registers(st, slot, kOldState);
        }, {.results = changed});
      }
    }
  }
}

TEST_F(ArcMoveTest, DeadlineCutsEndAsTheWholeRun) {
  struct Row {
    uint32_t entry;
    Arc a;
    End e;
  };
  const Row rows[] = {
      {kMove, {.count = 5, .xstep = 0x30, .ystep = 0xFFF0, .hop = 0xFF80, .dhop = 0xFA10}, {}},
      {kMove, {.count = 5, .hop = 0x0100, .dhop = 0x0600}, {}},
      {kMove, {.count = 0}, {.flags = 0x0800, .player = 2}},
      {kEnd, {}, {.level_type = 3}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.entry);
    expect_cuts(r.entry, [&r](CpuState& st) {
      start(4, r.a, r.e);
      dispatch_registers(st, 4, kOldState);
    });
  }
}

// The end of the move with the real state setter, partner trail reset
// (with the real slot of the character under control), immunity start and
// animation request and engine in place of their stand-ins (no stub is
// left). The character is put on the target point with flag bit 1
// cleared, the trail is laid out anew (read index 0, write index $20), the
// camera released; on its own it takes state 2 ($36 in level type 3) and
// animation 1 ($60); when bit 11 of $0579 passes the turn, the current
// player switches, the immunity starts with the pose shown before the new
// animation kept, the speeds are zeroed, bits 11 and 0 cleared, state 1
// and animation 5. Every animation in the character's own numbering.
const qel_test::RoutineRow kRealEndRoutines[] = {
#include "game/camera/camera_player_slot.routine_rows.inc"
#include "game/player_main/player_main_timers.routine_rows.inc"
#include "game/player_main/player_main_trail_reset.routine_rows.inc"
#include "game/player_states/player_states_arc_move.routine_rows.inc"
#include "game/player_states/player_states_helpers.routine_rows.inc"
};

TEST(ArcMoveEndWithRealCalleesTest, EndsOnTheTargetWithItsStateAndAnimation) {
  struct Case {
    const char* name;
    uint16_t char_index, level_type, flags, player;
    uint16_t state, animation, flags_after, player_after;
  };
  const Case cases[] = {
      {"own end", 0, 0, 0x0001, 1, 0x02, 0x01, 0x0001, 1},
      {"own end in level type 3, second character", 2, 3, 0x0000, 2, 0x36, 0x60, 0x0000, 2},
      {"the turn passes from player 1", 0, 0, 0x0801, 1, 0x01, 0x05, 0x0000, 2},
      {"the turn passes from player 2", 2, 0, 0x0881, 2, 0x01, 0x05, 0x0080, 1},
  };
  qel_test::each_case_and_entry_state(cases, [](const Case& c, const qel_test::EntryState& e) {
    qel_test::reset_runtime();
    qel_test::RealAnimationScene r({0x01, 0x05, 0x60, 0x69, 0x6D, 0xC8});
    r.place({&qel_listing::camera_player_slot, &qel_listing::player_main_timers, &qel_listing::player_main_trail_reset,
             &qel_listing::player_states_arc_move, &qel_listing::player_states_helpers},
            kRealEndRoutines);
    const uint16_t slot = static_cast<uint16_t>(c.char_index + 2);
    const MachineOutcome o = r.run(kEnd, qel_test::entered(e, [&c, slot](CpuState&) {
      set16(wram::Sprite_CurrentSlot, slot);
      set16(wram::Player_CharIndex, c.char_index);
      set16(wram::Level_Type, c.level_type);
      set16(wram::Level_StatusFlags, c.flags);
      set16(wram::Game_CurrentPlayer, c.player);
      set16(wram::Sprite_FreezeMode, 0x0001);
      set16(wram::PartnerTrail_ReadIndex, 0x0014);
      set16(wram::PartnerTrail_WriteIndex, 0x0016);
      set16(static_cast<uint16_t>(wram::Player_CharFlags + c.char_index), kCharFlags);
      set_field(0x1491, slot, kTargetX);
      set_field(0x14C5, slot, kTargetY);
      set_field(wram::Sprite_XSpeed, slot, 0x0123);
      set_field(wram::Sprite_YSpeed, slot, 0x0345);
      set_field(wram::Sprite_Pose, slot, 0x0222);
      set_field(wram::Sprite_State, slot, 0x0031);
    }), {.call_kind = kCallKindJsl});
    const auto f = [&o](uint16_t base, uint16_t at) { return qel_test::word(o, static_cast<uint16_t>(base + at)); };
    const bool passes = (c.flags & 0x0800) != 0;
    EXPECT_EQ(f(wram::Sprite_XPos, slot), kTargetX);
    EXPECT_EQ(f(wram::Sprite_YPos, slot), kTargetY);
    EXPECT_EQ(f(wram::Player_CharFlags, c.char_index), kCharFlags & 0xFFFD);
    EXPECT_EQ(qel_test::word(o, wram::PartnerTrail_ReadIndex), 0);
    EXPECT_EQ(qel_test::word(o, wram::PartnerTrail_WriteIndex), 0x0020);
    EXPECT_EQ(qel_test::word(o, wram::Sprite_FreezeMode), 0);
    EXPECT_EQ(f(wram::Sprite_YSpeed, slot), 0);
    EXPECT_EQ(f(wram::Sprite_XSpeed, slot), passes ? 0 : 0x0123);
    EXPECT_EQ(qel_test::word(o, wram::Level_StatusFlags), c.flags_after);
    EXPECT_EQ(qel_test::word(o, wram::Game_CurrentPlayer), c.player_after);
    EXPECT_EQ(f(wram::Sprite_State, slot), c.state);
    EXPECT_EQ(f(wram::Player_RequestedAnimation, c.char_index), c.animation);
    EXPECT_EQ(qel_test::actor_animation(o, slot), qel_test::started_player_animation(c.animation, c.char_index));
    EXPECT_EQ(f(0x16D5, c.char_index), passes ? 0x0070 : 0);
    EXPECT_EQ(f(0x16D9, c.char_index), passes ? 0x0222 : 0) << "the pose before the new animation";
  });
}

}  // namespace
}  // namespace moves_fixture
