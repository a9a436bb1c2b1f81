// The rope states: on a vertical rope the character hangs at the rope's X,
// climbs in input mode 9, is carried by the rope's speed only through the
// physics step, leaves the rope when it is gone or more than 24 pixels
// below it, is held at row 40 of the view while climbing, and the camera
// looks ahead on a rope in movement 2 moving right; on a swinging rope the
// animation stands still, the facing is cleared, the buttons act in input
// mode 10 and the doubled leftward move is the camera offset while the
// state request runs. Every frame is the body against the interpreter on
// the same image with the callees as logging stubs; the effects are
// checked against the stated values.
#include "game/player_states/player_states_rope.bodies.h"
#include "game/player_states/player_states_rope.image.h"
#include "game/player_states/tests/moves_fixture.h"
#include "game/physics/physics_speed_ramps.bodies.h"
#include "game/physics/physics_speed_ramps.image.h"
#include "game/player_main/player_main_hit_events.bodies.h"
#include "game/player_main/player_main_hit_events.image.h"
#include "game/tests/real_animation.h"
#include "testsupport/body_checks.h"
#include "testsupport/entry_states.h"

namespace moves_fixture {
namespace {

const qel_test::RoutineRow kRoutines[] = {
#include "game/player_states/player_states_rope.routine_rows.inc"
};

constexpr uint32_t kVertical = 0xBF94B3, kLeave = 0xBF952B, kSwinging = 0xBF9538, kTopOfView = 0xBFA095,
                   kBelowRope = 0xBFA0BE;
constexpr uint32_t kHitEvents = 0xBFA0F7, kProcessInput = 0xBFB27C, kEaseY = 0xBFB1E5, kChainFromSpeed = 0xBF8587,
                   kRequest = 0xBF876C, kSetAnimation = 0xBE80A4;
// Stub controls and observations.
constexpr uint16_t kHitCarry = 0x1E80, kButtonsTarget = 0x1E82, kChainMoveX = 0x1E84, kChainDropsRope = 0x1E86,
                   kSeenY = 0x1E88, kSeenOffset = 0x1E8A;

constexpr uint16_t kRope = 0x0020, kFlags = 0x4001, kClimbTarget = 0x0040, kOwnYSpeed = 0x0011, kState = 0x0026,
                   kAttr = 0x7123, kAnimSpeed = 0x0180, kOldOffset = 0x0123, kBase = 0x0200, kCameraY = 0x0000;

struct Scene {
  uint16_t rope = kRope, rope_type = 0x30;
  int16_t below = 0;  // rope Y - player Y
  uint16_t rope_y_speed = 0x0100, movement = 0, rope_x_speed = 0, rope_x = 0x0345;
  bool hit = false, drop_rope = false;
  int16_t chain_move_x = 0;
  uint16_t buttons_target = 0x0180, climb_target = kClimbTarget, player_y = 0x0100;
};

class RopeTest : public StatesTest {
 protected:
  void SetUp() override {
    StatesTest::SetUp();
    use(kRoutines, {&qel_listing::player_states_rope});
    const std::string chain =
        "PHA; LDX $82; LDA $0EF1,X; STA $" + hex4(kSeenY) + "; LDA $0B19,X; CLC; ADC $" + hex4(kChainMoveX) +
        "; STA $0B19,X; LDA $" + hex4(kChainDropsRope) + "; BEQ keep_rope; STZ $1B01\nkeep_rope: PLA";
    stubs = stub(kHitEvents, false, carry_from(kHitCarry)) +
            stub(kProcessInput, false,
                 "PHA; LDX $82; LDA $" + hex4(kButtonsTarget) + "; STA $0F25,X; PLA" + states_fixture::kInputStepEnd) +
            stub(kEaseY, false, "PHA; LDX $82; LDA $0F8D,X; STA $0EF1,X; PLA") + chain_stub(kChainFromSpeed, chain) +
            stub_spoiling(kRequest, false, "LDA $1A69; STA $" + hex4(kSeenOffset), qel_test::kSpoilAll) + anim_start_stub(kSetAnimation);
    stub_scratch = chain_scratch();
  }

  static void scene(uint16_t slot, const Scene& s) {
    select_player(slot);
    set16(kHitCarry, s.hit ? 1 : 0);
    set16(kButtonsTarget, s.buttons_target);
    set16(kChainMoveX, static_cast<uint16_t>(s.chain_move_x));
    set16(kChainDropsRope, s.drop_rope ? 1 : 0);
    set16(kSeenY, 0xEEEE);
    set16(kSeenOffset, 0xEEEE);
    set16(wram::Player_AttachedSlot, s.rope);
    set16(wram::Level_StatusFlags, kFlags);
    set16(wram::Camera_OffsetX, kOldOffset);
    set16(wram::Level_YBase, kBase);
    set16(wram::Camera_Y, kCameraY);
    set_field(wram::Sprite_Type, kRope, s.rope_type);
    set_field(wram::Sprite_XPos, kRope, s.rope_x);
    set_field(wram::Sprite_YPos, kRope, static_cast<uint16_t>(s.player_y + s.below));
    set_field(wram::Sprite_Var14C5, kRope, s.rope_y_speed);
    set_field(wram::Sprite_Var152D, kRope, s.movement);
    set_field(wram::Sprite_XSpeed, kRope, s.rope_x_speed);
    set_field(wram::Sprite_XPos, slot, 0x0300);
    set_field(wram::Sprite_YPos, slot, s.player_y);
    set_field(wram::Sprite_YSpeed, slot, kOwnYSpeed);
    set_field(wram::Sprite_TargetXSpeed, slot, 0x0077);
    set_field(wram::Sprite_Var13E9, slot, 0x0088);
    set_field(wram::Sprite_Var0F8D, slot, s.climb_target);
    set_field(wram::Sprite_State, slot, kState);
    set_field(wram::Sprite_OamAttr, slot, kAttr);
    set_field(wram::Sprite_AnimSpeed, slot, kAnimSpeed);
  }

  MachineOutcome frame(uint32_t entry, uint16_t slot, const Scene& s) {
    return run(entry, [slot, s](CpuState& st) {
      scene(slot, s);
      dispatch_registers(st, slot, kState);
    });
  }
  // The same from the pattern: only the stubs' cells (the chain stub may
  // drop the rope, the input step writes the buttons' target), the flag
  // word, the camera offset and the character's state, position and `more`
  // fields change.
  void frame_declared(uint32_t entry, uint16_t slot, const Scene& s, std::initializer_list<uint16_t> more) {
    std::vector<qel_test::Cells> changed = {qel_test::wram_cells(kHitCarry, kSeenOffset + 2 - kHitCarry),
                                            qel_test::wram_cells(wram::Player_AttachedSlot),
                                            qel_test::wram_cells(wram::Player_InputResult),
                                            qel_test::wram_cells(wram::Level_StatusFlags),
                                            qel_test::wram_cells(wram::Camera_OffsetX),
                                            qel_test::field_cells(wram::Sprite_State, slot),
                                            qel_test::field_cells(wram::Sprite_XPos, slot),
                                            qel_test::field_cells(wram::Sprite_TargetXSpeed, slot)};
    for (const uint16_t base : more) changed.push_back(qel_test::field_cells(base, slot));
    run_declared(entry, [slot, s](CpuState& st) {
      scene(slot, s);
      dispatch_registers(st, slot, kState);
    }, {.results = changed});
  }
};

// The vertical rope, one frame per row: the calls in order (with the input
// mode, the easing rate and the animation where stated), the state, the
// Y speed the chain found and the camera offset the frame ends with.
TEST_F(RopeTest, VerticalRopeFrames) {
  struct Row {
    const char* what;
    Scene s;
    std::vector<states_fixture::StatedCall> calls;
    bool on_rope;  // the rope steps ran (X taken, speeds)
    uint16_t state, offset;
  };
  const int no = -1;
  const std::vector<std::pair<uint32_t, int>> climb = {
      {kHitEvents, no}, {kProcessInput, 9}, {kEaseY, 0}, {kChainFromSpeed, no}};
  const std::vector<std::pair<uint32_t, int>> leave = {{kHitEvents, no}, {kSetAnimation, 8}};
  const Row rows[] = {
      {"on the rope", {}, climb, true, kState, 0},
      {"24 pixels below", {.below = 24}, climb, true, kState, 0},
      {"25 pixels below",
       {.below = 25},
       {{kHitEvents, no}, {kSetAnimation, 8}, {kProcessInput, 9}, {kEaseY, 0}, {kChainFromSpeed, no}},
       true,
       0,
       0},
      {"above the rope", {.below = -100}, climb, true, kState, 0},
      {"no rope", {.rope = 0, .rope_type = 0x30}, leave, false, 0, kOldOffset},
      {"swinging rope's type", {.rope_type = 0x31}, leave, false, 0, kOldOffset},
      {"hit taken", {.hit = true}, {{kHitEvents, no}}, false, kState, kOldOffset},
      {"movement 2 to the right", {.movement = 2, .rope_x_speed = 0x0100}, climb, true, kState, 0x0050},
      {"movement 2 standing", {.movement = 2, .rope_x_speed = 0}, climb, true, kState, 0x0050},
      {"movement 2 to the left", {.movement = 2, .rope_x_speed = 0xFF00}, climb, true, kState, 0},
      {"movement 3", {.movement = 3}, climb, true, kState, 0},
      {"rope dropped by the floor", {.movement = 2, .drop_rope = true}, climb, true, kState, 0},
  };
  for (const uint16_t slot : {2, 4}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(testing::Message() << r.what << " slot " << slot);
      // From the pattern: besides those, the speeds and the kept target.
      frame_declared(kVertical, slot, r.s, {wram::Sprite_YSpeed, wram::Sprite_Var13E9});
      const MachineOutcome o = frame(kVertical, slot, r.s);
      ASSERT_NO_FATAL_FAILURE(states_fixture::expect_calls_for_slot(o, r.calls, slot));
      EXPECT_EQ(at(o, wram::Sprite_State, slot), r.state);
      EXPECT_EQ(at(o, wram::Level_StatusFlags), r.s.hit ? kFlags : kFlags | 0x0088);
      EXPECT_EQ(at(o, wram::Camera_OffsetX), r.offset);
      if (!r.on_rope) {
        EXPECT_EQ(at(o, wram::Sprite_XPos, slot), 0x0300);
        EXPECT_EQ(at(o, wram::Sprite_YSpeed, slot), kOwnYSpeed);
        EXPECT_EQ(at(o, wram::Sprite_TargetXSpeed, slot), 0x0077);
        EXPECT_EQ(at(o, wram::Sprite_Var13E9, slot), 0x0088);
        continue;
      }
      EXPECT_EQ(at(o, wram::Sprite_XPos, slot), r.s.rope_x);
      // The buttons' target is kept in $13E9, the target itself cleared.
      EXPECT_EQ(at(o, wram::Sprite_Var13E9, slot), r.s.buttons_target);
      EXPECT_EQ(at(o, wram::Sprite_TargetXSpeed, slot), 0);
      // The eased speed (the stub takes the climb target) carries the
      // rope's speed into the chain only; afterwards it is the own again.
      EXPECT_EQ(at(o, kSeenY), static_cast<uint16_t>(kClimbTarget + r.s.rope_y_speed));
      EXPECT_EQ(at(o, wram::Sprite_YSpeed, slot), kClimbTarget);
    }
  }
}

// Climbing up at the top of the view: row = base - Y - camera Y; a climb
// above row 40 is put back on row 40 and its target cleared, unless the
// rope's speed and the climb target together point down.
TEST_F(RopeTest, ClimbIsHeldAtRow40) {
  struct Row {
    uint16_t rope_speed, climb, row;
    uint16_t climb_after;
    int16_t moved;  // change of Y
  };
  const Row rows[] = {
      {0x0000, 0x0100, 39, 0, -1},     {0x0000, 0x0100, 40, 0x0100, 0}, {0x0000, 0x0100, 10, 0, -30},
      {0xFF00, 0x0080, 10, 0x0080, 0}, {0x0080, 0xFF80, 10, 0, -30},    {0x0000, 0x0000, 0, 0, -40},
      {0x8000, 0x0000, 0, 0, 0},       {0x0000, 0x0100, 200, 0x0100, 0},
  };
  // The row counts from the level base: the same rows on another base.
  for (const uint16_t base : {kBase, uint16_t{0x0480}}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(testing::Message() << std::hex << "base " << base << " rope " << r.rope_speed << " climb "
                                      << r.climb << std::dec << " row " << r.row);
      const uint16_t y = static_cast<uint16_t>(base - kCameraY - r.row);
      const MachineOutcome o = run(kTopOfView, [r, y, base](CpuState&) {
        scene(4, {.rope_y_speed = r.rope_speed, .climb_target = r.climb, .player_y = y});
        set16(wram::Level_YBase, base);
        set16(wram::Camera_Y, 0x0010);
        set_field(wram::Sprite_YPos, 4, static_cast<uint16_t>(y - 0x10));
      }, kCallKindJsr);
      EXPECT_EQ(at(o, wram::Sprite_Var0F8D, 4), r.climb_after);
      EXPECT_EQ(at(o, wram::Sprite_YPos, 4), static_cast<uint16_t>(y - 0x10 + r.moved));
      EXPECT_EQ(o.x, 4);
      EXPECT_EQ(o.y, kRope);
    }
  }
}

// The swinging rope: the animation speed and the facing bit cleared, input
// mode 10, the doubled move to the left as the offset the state request
// sees, then 0; another type (or none) only ends the state.
TEST_F(RopeTest, SwingingRopeFrames) {
  struct Row {
    const char* what;
    Scene s;
    bool on_rope;
    uint16_t seen_offset;
  };
  const Row rows[] = {
      {"moved 3 left", {.rope_type = 0x31, .chain_move_x = -3}, true, 6},
      {"moved 5 right", {.rope_type = 0x31, .chain_move_x = 5}, true, 0xFFF6},
      {"not moved", {.rope_type = 0x31}, true, 0},
      {"vertical rope's type", {.rope_type = 0x30}, false, 0xEEEE},
      {"no rope", {.rope = 0, .rope_type = 0x31}, false, 0xEEEE},
  };
  for (const uint16_t slot : {2, 4}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(testing::Message() << r.what << " slot " << slot);
      // From the pattern: besides those, the animation speed and the facing.
      frame_declared(kSwinging, slot, r.s, {wram::Sprite_AnimSpeed, wram::Sprite_OamAttr});
      const MachineOutcome o = frame(kSwinging, slot, r.s);
      const std::vector<uint16_t> expected =
          r.on_rope ? std::vector<uint16_t>{static_cast<uint16_t>(kHitEvents), static_cast<uint16_t>(kProcessInput),
                                            static_cast<uint16_t>(kChainFromSpeed), static_cast<uint16_t>(kRequest)}
                    : std::vector<uint16_t>{static_cast<uint16_t>(kHitEvents)};
      const std::vector<Call> log = calls(o);
      EXPECT_EQ(ids(log), expected);
      EXPECT_EQ(at(o, wram::Level_StatusFlags), kFlags | 0x0080);
      EXPECT_EQ(at(o, kSeenOffset), r.seen_offset);
      if (!r.on_rope) {
        EXPECT_EQ(at(o, wram::Sprite_State, slot), 0);
        EXPECT_EQ(at(o, wram::Sprite_AnimSpeed, slot), kAnimSpeed);
        EXPECT_EQ(at(o, wram::Sprite_OamAttr, slot), kAttr);
        EXPECT_EQ(at(o, wram::Camera_OffsetX), kOldOffset);
        continue;
      }
      EXPECT_EQ(log[1].a, 10);
      EXPECT_EQ(at(o, wram::Sprite_State, slot), kState);
      EXPECT_EQ(at(o, wram::Sprite_AnimSpeed, slot), 0);
      EXPECT_EQ(at(o, wram::Sprite_OamAttr, slot), kAttr & 0xBFFF);
      EXPECT_EQ(at(o, wram::Camera_OffsetX), 0);
      EXPECT_EQ(at(o, wram::Sprite_XPos, slot), static_cast<uint16_t>(0x0300 + r.s.chain_move_x));
    }
  }
  // A hit taken: nothing of the state's own, the flags included.
  const MachineOutcome o = frame(kSwinging, 2, {.rope_type = 0x31, .hit = true});
  EXPECT_EQ(at(o, wram::Level_StatusFlags), kFlags);
  EXPECT_EQ(at(o, wram::Sprite_AnimSpeed, 2), kAnimSpeed);
}

TEST_F(RopeTest, DeadlineCutsEndAsTheWholeRun) {
  struct Row {
    uint32_t entry;
    Scene s;
    uint8_t kind;
  };
  const Row rows[] = {
      {kVertical, {.movement = 2}, kCallKindJsl},
      {kVertical, {.below = 30}, kCallKindJsl},
      {kVertical, {.rope = 0}, kCallKindJsl},
      {kSwinging, {.rope_type = 0x31, .chain_move_x = -2}, kCallKindJsl},
      {kSwinging, {.rope_type = 0x30}, kCallKindJsl},
      {kLeave, {}, kCallKindJsr},
      {kBelowRope, {.below = 40}, kCallKindJsr},
      {kTopOfView, {.player_y = 0x01F0}, kCallKindJsr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.entry);
    expect_cuts(r.entry, [&r](CpuState& st) {
      scene(2, r.s);
      dispatch_registers(st, 2, kState);
    }, r.kind);
  }
}

// The vertical rope with the real hit events, the real Y ramp and the real
// animation request and engine in place of their stand-ins; the input
// dispatch and the physics chain stay logging stubs that spoil A, X, Y and
// the carry (their work is the frame's input and motion; the chain logs
// the Y speed it was handed). On the rope: the character at the rope's X,
// its Y speed eased 1/8 of the way toward the climb target, the chain
// handed that speed plus the rope's, the eased speed back afterwards, the
// buttons' target speed in $13E9 and the target speed cleared, the
// look-ahead $50 on a rope moving right in movement 2. Slid more than 24
// pixels below the rope: state 0 and animation 8, and the frame's other
// steps still run. The rope gone: state 0 and animation 8 only.
const qel_test::RoutineRow kRealRopeRoutines[] = {
#include "game/physics/physics_speed_ramps.routine_rows.inc"
#include "game/player_main/player_main_hit_events.routine_rows.inc"
#include "game/player_states/player_states_rope.routine_rows.inc"
};

TEST(VerticalRopeWithRealCalleesTest, ClimbsEasesAndLeavesAsStated) {
  struct Case {
    const char* name;
    uint16_t char_index, rope_type, below;  // the player's Y under the rope's
    bool on, leaves;
  };
  const Case cases[] = {
      {"on the rope, lead", 0, 0x0030, 0x0010, true, false},
      {"on the rope, 24 below, second character", 2, 0x0030, 0x0018, true, false},
      {"25 below: leaves, the frame runs on", 2, 0x0030, 0x0019, true, true},
      {"the rope gone", 0, 0x0031, 0x0010, false, true},
  };
  constexpr uint16_t kRopeSlot = 0x20, kRopeY = 0x0200;
  qel_test::each_case_and_entry_state(cases, [](const Case& c, const qel_test::EntryState& e) {
    qel_test::reset_runtime();
    qel_test::RealAnimationScene r({0x08, 0x70});
    r.place({&qel_listing::player_states_rope, &qel_listing::player_main_hit_events,
             &qel_listing::physics_speed_ramps},
            kRealRopeRoutines);
    r.place_stubs({
        qel_test::Stub{.at = kProcessInput, .near = true, .logs = {qel_test::kLogA}, .spoils = qel_test::kSpoilAll},
        states_fixture::chain_stub_at(kChainFromSpeed, {qel_test::log_field(wram::Sprite_YSpeed)}),
    });
    const uint16_t slot = static_cast<uint16_t>(c.char_index + 2);
    const MachineOutcome o = r.run(kVertical, qel_test::entered(e, [&c, slot](CpuState&) {
      set16(wram::Sprite_CurrentSlot, slot);
      set16(wram::Player_CharIndex, c.char_index);
      set16(0x1B01, kRopeSlot);
      set16(0x004A, 0x0800);
      set16(0x0895, 0x0000);
      set16(static_cast<uint16_t>(wram::Sprite_Type + kRopeSlot), c.rope_type);
      set16(static_cast<uint16_t>(wram::Sprite_XPos + kRopeSlot), 0x0345);
      set16(static_cast<uint16_t>(wram::Sprite_YPos + kRopeSlot), kRopeY);
      set16(static_cast<uint16_t>(0x14C5 + kRopeSlot), 0x0040);
      set16(static_cast<uint16_t>(0x152D + kRopeSlot), 0x0002);
      set16(static_cast<uint16_t>(wram::Sprite_XSpeed + kRopeSlot), 0x0010);
      set16(static_cast<uint16_t>(wram::Sprite_XPos + slot), 0x0300);
      set16(static_cast<uint16_t>(wram::Sprite_YPos + slot), static_cast<uint16_t>(kRopeY - c.below));
      set16(static_cast<uint16_t>(wram::Sprite_YSpeed + slot), 0x0100);
      set16(static_cast<uint16_t>(0x0F8D + slot), 0x0500);
      set16(static_cast<uint16_t>(wram::Sprite_TargetXSpeed + slot), 0x0123);
      set16(static_cast<uint16_t>(wram::Sprite_State + slot), kState);
      set16(wram::Level_StatusFlags, 0x0001);
    }), {.call_kind = kCallKindJsl});
    const auto f = [&o](uint16_t base, uint16_t at) { return qel_test::word(o, static_cast<uint16_t>(base + at)); };
    EXPECT_EQ(qel_test::word(o, wram::Level_StatusFlags), 0x0089);
    EXPECT_EQ(f(wram::Sprite_State, slot), c.leaves ? 0 : kState);
    if (c.leaves) {
      EXPECT_EQ(f(wram::Player_RequestedAnimation, c.char_index), 0x0008);
      EXPECT_EQ(qel_test::actor_animation(o, slot), qel_test::started_player_animation(0x08, c.char_index));
    }
    if (!c.on) {
      EXPECT_TRUE(qel_test::read_calls(o.wram).empty());
      EXPECT_EQ(f(wram::Sprite_XPos, slot), 0x0300);
      return;
    }
    EXPECT_EQ(f(wram::Sprite_XPos, slot), 0x0345);
    EXPECT_EQ(qel_test::read_calls(o.wram),
              (std::vector<qel_test::Call>{{static_cast<uint16_t>(kProcessInput), {0x0009}},
                                           {static_cast<uint16_t>(kChainFromSpeed), {0x01C0}}}));
    EXPECT_EQ(f(wram::Sprite_YSpeed, slot), 0x0180);
    EXPECT_EQ(f(0x13E9, slot), 0x0123);
    EXPECT_EQ(f(wram::Sprite_TargetXSpeed, slot), 0);
    EXPECT_EQ(qel_test::word(o, 0x1A69), 0x0050);
  });
}

}  // namespace
}  // namespace moves_fixture
