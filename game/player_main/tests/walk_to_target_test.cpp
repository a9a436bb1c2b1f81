// The walk-to-target state: steering at sixteen times the distance, the turn
// test within 8 pixels, the move and animation, the exit to state 6 with a
// re-seeded trail when the trail's write index moves, and the grounded exit
// to state $0C. Every run is the body against the interpreter on the same
// image; the effects are checked against a model written from the stated
// steps.
#include "game/physics/physics_player_gravity.bodies.h"
#include "game/physics/physics_player_gravity.image.h"
#include "game/player_main/player_main_trail_turn.bodies.h"
#include "game/player_main/player_main_trail_turn.image.h"
#include "game/player_main/tests/follow_fixture.h"
#include "game/player_states/player_states_anim_guard.bodies.h"
#include "game/player_states/player_states_anim_guard.image.h"
#include "game/tests/real_animation.h"
#include "game/tests/velocity_add.h"
#include "testsupport/entry_states.h"

namespace {

using namespace follow_fixture;

constexpr uint32_t kWalk = 0xBF8BFD, kSteer = 0xBF8C67;

struct Scene {
  uint16_t slot = 2;
  uint16_t x = 0x0400, target = 0x0428, prior_magnitude = 0x1234;
  uint16_t saved = 0x0010, write = 0x0010;
  uint16_t gap_after = 0x0005, status = 0x0000, state = 0x0005, flags = 0x0001;
  uint16_t ci() const { return u16(slot - 2); }
};

void apply(const Scene& s) {
  set16(wram::Sprite_CurrentSlot, s.slot);
  set16(wram::Player_CharIndex, s.ci());
  set16(wram::Scratch4C, 0x7777);
  set16(0x004E, s.prior_magnitude);
  set16(u16(wram::Sprite_XPos + s.slot), s.x);
  set16(u16(wram::Sprite_XSub + s.slot), 0);
  set16(u16(wram::Sprite_XSpeed + s.slot), 0x5555);
  set16(u16(wram::Sprite_YSpeed + s.slot), 0);
  set16(u16(wram::Sprite_State + s.slot), s.state);
  set16(u16(wram::Sprite_Var1271 + s.slot), s.flags);
  set16(u16(wram::Sprite_SurfaceGap + s.slot), 0x0009);
  set16(u16(wram::Player_SwapTargetX + s.ci()), s.target);
  set16(kSavedWriteIndex, s.saved);
  set16(kTrailWriteIndex, s.write);
  set16(wram::Level_StatusFlags, s.status);
  set16(kGapAfterMove, s.gap_after);
  set16(kGravityStep, 0x0040);
}

struct After {
  uint16_t speed, distance, magnitude, x, state, flags;
  std::vector<Call> calls;
};

// The steering speed from the stated rule: 16 x the distance, the sign of
// the distance; the magnitude word untouched at distance 0.
uint16_t steer(uint16_t dx, uint16_t& magnitude) {
  if (dx == 0) return 0;
  if (!negative(dx)) {
    magnitude = dx;
    return u16(dx << 4);
  }
  magnitude = u16(-dx);
  return u16(-u16(magnitude << 4));
}

// The position after the move by an 8.8 speed from sub-pixel 0.
uint16_t moved(uint16_t x, uint16_t speed) {
  return static_cast<uint16_t>(qel_test::moved(uint32_t{x} << 16, speed) >> 16);
}

After model(const Scene& s) {
  After a;
  const uint16_t ci = s.ci();
  const auto call = [&](uint32_t id, uint16_t acc) { a.calls.push_back({static_cast<uint16_t>(id), acc, s.slot, ci}); };
  a.flags = s.flags | 0x8000;
  a.distance = u16(s.target - s.x);
  a.magnitude = s.prior_magnitude;
  a.speed = steer(a.distance, a.magnitude);
  a.x = moved(s.x, a.speed);
  a.state = s.state;
  std::vector<Call> expected;
  call(kGravity, 0);
  if ((a.magnitude >> 3) == 0) call(kFacesAway, 0);
  call(kTurn, 0);
  call(kTerrainMove, 0);
  call(kAnimAdvance, 0);
  if (s.saved != s.write) {
    a.state = 6;
    call(kTrailReseed, 0);
  } else {
    model_grounded_exit(s.gap_after, s.status, a.state, call);
  }
  return a;
}

using Case = contact_fixture::SceneCase<Scene>;

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"target 40 pixels right: $0280, no turn test", [](Scene&) {}},
      {"target 5 pixels left: -$0050 and the turn test", [](Scene& s) { s.target = u16(s.x - 5); }},
      {"target 7 pixels right: the turn test", [](Scene& s) { s.target = u16(s.x + 7); }},
      {"target 8 pixels left: no turn test", [](Scene& s) { s.target = u16(s.x - 8); }},
      {"on target, earlier magnitude 7: speed 0 and the turn test", [](Scene& s) {
         s.target = s.x;
         s.prior_magnitude = 7;
       }},
      {"on target, earlier magnitude 8: no turn test", [](Scene& s) {
         s.target = s.x;
         s.prior_magnitude = 8;
       }},
      {"distance 2047 still steers right", [](Scene& s) { s.target = u16(s.x + 2047); }},
      {"distance 2048 wraps the shifted speed", [](Scene& s) { s.target = u16(s.x + 2048); }},
      {"distance -2048 on the second character", [](Scene& s) {
         s.slot = 4;
         s.x = 0x1000;
         s.target = u16(0x1000 - 2048);
       }},
      {"trail moved: state 6 and re-seed, no grounded exit", [](Scene& s) {
         s.write = 0x0012;
         s.gap_after = 0;
         s.status = 0x2000;
       }},
      {"bit 13 in the air: no change", [](Scene& s) { s.status = 0xFFFF; }},
      {"bit 13 on the ground: state $0C with animation 1", [](Scene& s) {
         s.status = 0x2000;
         s.gap_after = 0;
       }},
      {"bit 13 clear on the ground: no change", [](Scene& s) {
         s.status = 0xDFFF;
         s.gap_after = 0;
       }},
      {"second character on the ground exits", [](Scene& s) {
         s.slot = 4;
         s.status = 0x2000;
         s.gap_after = 0;
         s.flags = 0x8000;
       }},
  };
  return table;
}

class WalkToTargetTest : public FollowTest {};

TEST_F(WalkToTargetTest, FrameFollowsTheStatedSteps) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Scene s;
    c.change(s);
    const MachineOutcome o = run(kWalk, [s](CpuState& st) {
      apply(s);
      st.y = s.slot;
      st.x = 0x6666;
    });
    const After a = model(s);
    EXPECT_EQ(at(o, wram::Sprite_XSpeed, s.slot), a.speed);
    EXPECT_EQ(at(o, wram::Scratch4C), a.distance);
    EXPECT_EQ(at(o, 0x004E), a.magnitude);
    EXPECT_EQ(at(o, wram::Sprite_XPos, s.slot), a.x);
    EXPECT_EQ(at(o, wram::Sprite_State, s.slot), a.state);
    EXPECT_EQ(at(o, wram::Sprite_Var1271, s.slot), a.flags);
    EXPECT_EQ(at(o, kSavedWriteIndex), s.saved);
    EXPECT_EQ(stated_calls(o), a.calls);
    // From the pattern: bit 15 of the state flags, the steering speed, the
    // state, "Direct page $4C and $4E: results of `CODE_BF8C67`" and what
    // the stand-ins move.
    run_declared(kWalk, [s](CpuState& st) {
      apply(s);
      states_fixture::enter_as_dispatched(st, s.slot);
    }, with_stub_results(s.slot, {qel_test::field_cells(wram::Sprite_Var1271, s.slot),
                                  qel_test::field_cells(wram::Sprite_State, s.slot)},
                         {qel_test::dp_cells(0x4C), qel_test::dp_cells(0x4E)}));
  }
}

// The stated values of the edge list, written out.
TEST_F(WalkToTargetTest, SteeringSpeedsOfTheEdgeList) {
  struct Row {
    int dx;
    uint16_t speed, magnitude;
  };
  for (const Row r : {Row{40, 0x0280, 40}, Row{-5, 0xFFB0, 5}, Row{0, 0x0000, 0x4321}, Row{1, 0x0010, 1},
                      Row{-1, 0xFFF0, 1}, Row{2047, 0x7FF0, 2047}, Row{-2047, 0x8010, 2047}}) {
    SCOPED_TRACE(r.dx);
    const uint16_t x = 0x0800;
    const MachineOutcome o = run(
        kSteer,
        [x, r](CpuState& st) {
          set16(0x004E, 0x4321);
          set16(u16(wram::Sprite_XPos + 4), x);
          set16(u16(wram::Player_SwapTargetX + 2), u16(x + r.dx));
          st.x = 4;
          st.y = 2;
        },
        kCallKindJsr);
    EXPECT_EQ(at(o, wram::Sprite_XSpeed, 4), r.speed);
    EXPECT_EQ(at(o, 0x004E), r.magnitude);
    EXPECT_EQ(at(o, wram::Scratch4C), u16(r.dx));
    EXPECT_EQ(o.x, 4);
    EXPECT_EQ(o.y, 2);
  }
}

// The grounded exit alone, entered as the handlers' tail: it reads the slot
// itself and changes the state only on the surface with bit 13 set.
TEST_F(WalkToTargetTest, GroundedExitAlone) {
  struct Row {
    uint16_t slot, gap, status;
    bool exits;
  };
  for (const Row r : {Row{2, 0, 0x2000, true}, Row{4, 0, 0xFFFF, true}, Row{2, 1, 0x2000, false},
                      Row{4, 0xFFFF, 0x2000, false}, Row{2, 0, 0xDFFF, false}}) {
    SCOPED_TRACE(testing::Message() << "slot " << r.slot << " gap " << r.gap << " status " << r.status);
    const MachineOutcome o = run(kGroundedExit, [r](CpuState& st) {
      set16(wram::Sprite_CurrentSlot, r.slot);
      set16(wram::Player_CharIndex, u16(r.slot - 2));
      set16(u16(wram::Sprite_SurfaceGap + r.slot), r.gap);
      set16(u16(wram::Sprite_State + r.slot), 0x0005);
      set16(wram::Level_StatusFlags, r.status);
      st.x = 0;
    });
    EXPECT_EQ(at(o, wram::Sprite_State, r.slot), r.exits ? 0x000C : 0x0005);
    if (r.exits) {
      EXPECT_EQ(stated_calls(o), (std::vector<Call>{{u16(kSetAnimation), 1, r.slot, u16(r.slot - 2)}}));
    } else {
      EXPECT_TRUE(calls(o).empty());
    }
  }
}

// Frames in a row through a driver in the image: the character closes a
// sixteenth of the distance each frame (16.16 positions), stays in the
// state while the trail's write index holds, and leaves it in the frame in
// which the index moves, with the re-seed.
TEST_F(WalkToTargetTest, WalksTowardTheTargetUntilTheTrailMovesOn) {
  constexpr int kMoveOn = 40;
  stubs += frames_driver(kWalk, "$1029",
                         "CPX #$" + hex4(2 * kMoveOn) + "; BNE same_index\n"
                         "INC $1813; INC $1813\n"
                         "same_index: LDA $1029,Y; CMP #$0005; BEQ frame\nRTL\n");
  Scene s;
  s.x = 0x0300;
  s.target = 0x0364;  // 100 pixels to the right
  const MachineOutcome o = run(kFramesDriver, [s](CpuState&) { apply(s); });
  // The model: 16.16 position, speed 16 x the whole-pixel distance.
  uint32_t pos = static_cast<uint32_t>(s.x) << 16;
  int frames = 0;
  uint16_t last_dx = 0;
  for (; frames < kMoveOn + 1; ++frames) {
    const uint16_t dx = last_dx = u16(s.target - (pos >> 16));
    uint16_t magnitude = 0;
    const int16_t speed = static_cast<int16_t>(steer(dx, magnitude));
    pos = static_cast<uint32_t>(static_cast<int64_t>(pos) + speed * 256);
    SCOPED_TRACE(frames);
    EXPECT_EQ(word(o, 0x10000u + 2 * frames), u16(pos >> 16));
    EXPECT_EQ(word(o, 0x10100u + 2 * frames), frames < kMoveOn ? 0x0005 : 0x0006);
  }
  EXPECT_EQ(word(o, 0x1E80), 2 * (kMoveOn + 1));
  // Within 8 pixels after 40 frames (100 x (15/16)^40 is about 7.6), never
  // past the target.
  for (int f = 0; f <= kMoveOn; ++f) EXPECT_LE(word(o, 0x10000u + 2 * f), s.target);
  EXPECT_LT(s.target - word(o, 0x10000u + 2 * kMoveOn), 8);
  // The last frame's calls (the driver clears the log every frame).
  EXPECT_EQ(call_ids(o), last_dx < 8 ? ids({kGravity, kFacesAway, kTurn, kTerrainMove, kAnimAdvance, kTrailReseed})
                                      : ids({kGravity, kTurn, kTerrainMove, kAnimAdvance, kTrailReseed}));
}

TEST_F(WalkToTargetTest, DeadlineCutsEndAsTheWholeRun) {
  for (const char* name : {"target 5 pixels left: -$0050 and the turn test",
                           "trail moved: state 6 and re-seed, no grounded exit",
                           "bit 13 on the ground: state $0C with animation 1"}) {
    SCOPED_TRACE(name);
    const Scene s = scene_named(cases(), name);
    expect_cuts(kWalk, [s](CpuState& st) {
      apply(s);
      st.y = s.slot;
    });
  }
  Scene left;
  left.target = u16(left.x - 300);
  expect_cuts(
      kSteer,
      [left](CpuState& st) {
        apply(left);
        st.x = 2;
        st.y = 0;
      },
      kCallKindJsr);
  Scene ground;
  ground.status = 0x2000;
  expect_cuts(kGroundedExit, [ground](CpuState&) {
    apply(ground);
    set16(u16(wram::Sprite_SurfaceGap + 2), 0);
  });
}

// With the real gravity, the real turn test and turn (with the real
// animation request guard), the real animation advance, start and engine;
// the move against the terrain stays a logging stub that moves by the
// speeds and leaves the scene's surface gap (it needs a level), the trail
// re-seed a logging stub (it needs the whole trail). Both spoil A, X, Y
// and the carry. Within 8 pixels of the target, a character whose flip
// does not match the side its partner stands on turns: by animation 6 in
// its own numbering, or, with animation 7 requested, by a flip; the
// grounded exit starts animation 1.
const qel_test::RoutineRow kRealWalkRoutines[] = {
#include "game/physics/physics_player_gravity.routine_rows.inc"
#include "game/player_main/player_main_trail_turn.routine_rows.inc"
#include "game/player_main/player_main_walk_to_target.routine_rows.inc"
#include "game/player_states/player_states_anim_guard.routine_rows.inc"
};

TEST(WalkToTargetWithRealCalleesTest, SteersFallsTurnsAndExitsAsStated) {
  struct Case {
    const char* name;
    const char* scene;  // a row of the stub-based table
    uint16_t requested, flip;
    bool turns;  // the turn test raises the request: the partner right, the flip set
  };
  const char* kFiveLeft = "target 5 pixels left: -$0050 and the turn test";
  const Case rows[] = {
      {"the turn by animation 6", kFiveLeft, 0x0003, 0x4000, true},
      {"animation 7 requested: the turn by a flip", kFiveLeft, 0x0007, 0x4000, true},
      {"facing the partner: no turn", kFiveLeft, 0x0003, 0x0000, false},
      {"no turn test 40 pixels off", "target 40 pixels right: $0280, no turn test", 0x0003, 0x4000, false},
      {"the grounded exit", "bit 13 on the ground: state $0C with animation 1", 0x0003, 0x0000, false},
      {"the second character's grounded exit", "second character on the ground exits", 0x0003, 0x0000, false},
      {"the trail moved", "trail moved: state 6 and re-seed, no grounded exit", 0x0003, 0x0000, false},
  };
  qel_test::each_case_and_entry_state(rows, [](const Case& c, const qel_test::EntryState& e) {
    qel_test::reset_runtime();
    qel_test::RealAnimationScene r({0x01, 0x06, 0x69, 0x6E});
    r.place({&qel_listing::player_main_walk_to_target, &qel_listing::physics_player_gravity,
             &qel_listing::player_main_trail_turn, &qel_listing::player_states_anim_guard},
            kRealWalkRoutines);
    const std::string terrain_move = move("$0E89", "$0DB9", "$0B19", "tm_x") + "\n" +
                                     move("$0EF1", "$0E21", "$0BC1", "tm_y") + "\nLDA $" + hex4(kGapAfterMove) +
                                     "; STA $1631,X";
    r.place_stubs({qel_test::Stub{.at = kTerrainMove, .near = true, .logs = {qel_test::log_dp(0x82)},
                                  .work = terrain_move, .spoils = qel_test::kSpoilAll},
                   qel_test::Stub{.at = kTrailReseed, .logs = {qel_test::log_dp(0x82)}, .spoils = qel_test::kSpoilAll}});
    const Scene s = scene_named(cases(), c.scene);
    const uint16_t ci = s.ci(), partner = u16(s.slot ^ 6);
    const MachineOutcome o = r.run(kWalk, qel_test::entered(e, [&c, s, ci, partner](CpuState& st) {
      apply(s);
      set16(u16(wram::Player_CharFlags + ci), 0x0000);
      set16(u16(wram::Player_RequestedAnimation + ci), c.requested);
      set16(u16(wram::Sprite_XPos + partner), u16(s.x + 0x40));
      set16(u16(wram::Sprite_OamAttr + s.slot), u16(0x3000 | c.flip));
      set16(kFollowFlags, 0x0001);
      set16(wram::Level_Type, 1);
      st.y = s.slot;
    }), {.call_kind = kCallKindJsl});
    const After a = model(s);
    EXPECT_EQ(at(o, wram::Sprite_XSpeed, s.slot), a.speed);
    EXPECT_EQ(at(o, wram::Scratch4C), a.distance);
    EXPECT_EQ(at(o, wram::Sprite_XPos, s.slot), a.x);
    EXPECT_EQ(at(o, wram::Sprite_YSpeed, s.slot), 0xFF90) << "standard gravity";
    EXPECT_EQ(at(o, wram::Sprite_State, s.slot), a.state);
    EXPECT_EQ(at(o, wram::Sprite_Var1271, s.slot), a.flags);
    EXPECT_EQ(at(o, kFollowFlags), 0x0001) << "a raised request is consumed";
    const bool flips = c.turns && c.requested == 0x0007;
    EXPECT_EQ(at(o, wram::Sprite_OamAttr, s.slot), u16(0x3000 | (flips ? c.flip ^ 0x4000 : c.flip)));
    const bool exits = a.state == 0x0C;
    if (c.turns && !flips) {
      EXPECT_EQ(qel_test::actor_animation(o, s.slot), qel_test::started_player_animation(6, ci));
    } else if (exits) {
      EXPECT_EQ(qel_test::actor_animation(o, s.slot), qel_test::started_player_animation(1, ci));
    } else {
      EXPECT_EQ(at(o, wram::Sprite_Animation, s.slot), 0);
    }
    std::vector<uint16_t> want = {u16(kTerrainMove)};
    if (a.state == 6) want.push_back(u16(kTrailReseed));
    EXPECT_EQ(qel_test::read_tags(o.wram), want);
  });
}

}  // namespace
