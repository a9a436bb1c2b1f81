// The slow level-exit walk: its start (camera held, priorities, the walk
// at $0100 with the walking or riding animation, state $3D), the walk that
// requests the fade-out 256 pixels right of the camera, and the two waits
// for the dark screen; each frame the body against the interpreter on the
// same image with the callees as logging stubs, the effects checked
// against the stated values; and the whole way from the start to the level
// exit, frame by frame.
#include "game/player_states/player_states_slow_exit.bodies.h"
#include "game/player_states/player_states_slow_exit.image.h"
#include "game/player_states/tests/bound_states_fixture.h"
#include "testsupport/body_checks.h"

namespace bound_states_fixture {
namespace {

const qel_test::RoutineRow kRoutines[] = {
#include "game/player_states/player_states_slow_exit.routine_rows.inc"
};

constexpr uint32_t kStart = 0xBF9B9A, kWalkAnim = 0xBF9BBA, kWalk = 0xBF9BCF, kWalkOn = 0xBF9C04, kParked = 0xBF9C10;
constexpr uint16_t kState = 0x31, kSpeed = 0x0123, kYSpeed = 0x0345, kBright = 0x000F, kCameraX = 0x0500,
                   kY = 0x0100, kBuddy = 0x0010;

struct Frame {
  int16_t screen_x = 0x40;  // X position - camera X
  uint16_t buddy = 0, bright = kBright;
};

class SlowExitTest : public BoundTest {
 protected:
  void SetUp() override {
    BoundTest::SetUp();
    use(kRoutines, {&qel_listing::player_states_slow_exit});
  }

  static void frame(CpuState& st, uint16_t slot, const Frame& f) {
    start_frame(slot);
    set_field(wram::Sprite_State, slot, kState);
    set_field(wram::Sprite_XSpeed, slot, kSpeed);
    set_field(wram::Sprite_TargetXSpeed, slot, kSpeed);
    set_field(wram::Sprite_YSpeed, slot, kYSpeed);
    set16(wram::Camera_X, kCameraX);
    set_field(wram::Sprite_XPos, slot, static_cast<uint16_t>(kCameraX + f.screen_x));
    set_field(wram::Sprite_YPos, slot, kY);
    set_field(wram::Buddy_Slot1, static_cast<uint16_t>(slot - 2), f.buddy);
    set16(wram::Sprite_FreezeMode, 0);
    set16(wram::Screen_Brightness, f.bright);
    dispatch_registers(st, slot, kState);
  }
};

// One frame of each handler: the calls in order with their values, then
// what is written. `x_moved` is the X position's change.
TEST_F(SlowExitTest, EachHandlerDoesItsStatedFrame) {
  struct Row {
    const char* what;
    uint32_t entry;
    Frame f;
    std::vector<uint16_t> calls;
    uint16_t first_a;  // A of the call the animation goes through (0: none)
    uint16_t state, speed, y_speed, freeze, bright;
    int x_moved;
  };
  const Row rows[] = {
      {"start walking", kStart, {}, tags_of({kPriorities, kGuard}), 0x60, 0x3D, 0x0100, kYSpeed, 1, kBright, 0},
      {"start riding", kStart, {.buddy = kBuddy}, tags_of({kPriorities, kRideAnimation}), 0x26, 0x3D, 0x0100, kYSpeed,
       1, kBright, 0},
      {"walk: 253 right", kWalk, {.screen_x = 0xFD}, tags_of({kVelocity, kAnimKeepState}), 0, kState, 0x0200, 0x0020,
       0, kBright, 2},
      {"walk: 254 right", kWalk, {.screen_x = 0xFE}, tags_of({kVelocity, kAnimKeepState, kEmpty}), 0, 0x3E, 0x0200,
       0x0020, 0, 0x820F, 2},
      {"walk: far right", kWalk, {.screen_x = 0x7000}, tags_of({kVelocity, kAnimKeepState, kEmpty}), 0, 0x3E, 0x0200,
       0x0020, 0, 0x820F, 2},
      {"walk: left of the camera", kWalk, {.screen_x = -0x40}, tags_of({kVelocity, kAnimKeepState}), 0, kState,
       0x0200, 0x0020, 0, kBright, 2},
      {"walk: far left", kWalk, {.screen_x = -0x7F00}, tags_of({kVelocity, kAnimKeepState}), 0, kState, 0x0200,
       0x0020, 0, kBright, 2},
      {"walk on", kWalkOn, {}, tags_of({kVelocity, kExitWhenDark}), 0, kState, kSpeed, 0, 0, kBright, 1},
      {"parked", kParked, {}, tags_of({kExitWhenDark}), 0, kState, kSpeed, 0, 0, kBright, 4},
  };
  expect_frames_for_both_characters(rows, frame, [&](const Row& r, uint16_t slot, const MachineOutcome& o,
                                                      const std::vector<Call>& log) {
    if (r.first_a != 0) {
      EXPECT_EQ(log[1].a, r.first_a);
    }
    EXPECT_EQ(at(o, wram::Sprite_State, slot), r.state);
    EXPECT_EQ(at(o, wram::Sprite_XSpeed, slot), r.speed);
    EXPECT_EQ(at(o, wram::Sprite_TargetXSpeed, slot), r.speed);
    EXPECT_EQ(at(o, wram::Sprite_YSpeed, slot), r.y_speed);
    EXPECT_EQ(at(o, wram::Sprite_FreezeMode), r.freeze);
    EXPECT_EQ(at(o, wram::Screen_Brightness), r.bright);
    const uint16_t x0 = static_cast<uint16_t>(kCameraX + r.f.screen_x);
    const uint16_t x1 = r.entry == kParked ? static_cast<uint16_t>(x0 ^ 4) : static_cast<uint16_t>(x0 + r.x_moved);
    EXPECT_EQ(at(o, wram::Sprite_XPos, slot), x1);
    EXPECT_EQ(at(o, wram::Sprite_YPos, slot), r.entry == kParked ? 0xFE00 : kY);
  }, [](const Row&, uint16_t slot) {
    // From the pattern: the state, the speeds, the position, the freeze and
    // the brightness.
    return qel_test::DeclaredChanges{
        .results = with_stub_results(slot, {qel_test::field_cells(wram::Sprite_TargetXSpeed, slot),
                                            qel_test::wram_cells(wram::Sprite_FreezeMode),
                                            qel_test::wram_cells(wram::Screen_Brightness)})};
  });
}

// The animation helper alone: Y = the character index on return; the
// walking animation goes to the guard (which starts nothing when $60 is
// already requested, its own concern), the riding form is started on
// every call.
TEST_F(SlowExitTest, WalkAnimationIsTheGuardedWalkOrTheRidingForm) {
  for (const uint16_t slot : {2, 4}) {
    for (const uint16_t buddy : {0, 0x0010}) {
      SCOPED_TRACE(testing::Message() << "slot " << slot << " buddy " << buddy);
      const MachineOutcome o = run(kWalkAnim, [slot, buddy](CpuState& st) {
        frame(st, slot, {.buddy = buddy});
        set_field(wram::Player_RequestedAnimation, static_cast<uint16_t>(slot - 2), 0x26);
      }, kCallKindJsr);
      const std::vector<Call> log = calls(o);
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0].id, static_cast<uint16_t>(buddy ? kRideAnimation : kGuard));
      EXPECT_EQ(log[0].a, buddy ? 0x26 : 0x60);
    }
  }
}

// From the start to the exit: a driver runs the state's handler each
// frame (state $31 the start, $3D the walk, $3E the walk on); the fade
// lowers the brightness by one each frame once requested, and the exit
// stub counts an exit only when the screen is dark. From 200 pixels right
// of the camera the walk (2 pixels a frame) reaches 256 in its 28th frame;
// 15 frames of fade and the exit follow, the character moving on at 2
// pixels a frame; then the parked wait, which exits again while dark.
TEST_F(SlowExitTest, SlowWalkFadesAndLeavesOnceDark) {
  constexpr uint16_t kFrames = 0x1C80, kExits = 0x1C82, kFadeFrame = 0x1C84, kParkedX = 0x1C86;
  stubs = callee_stubs(exit_model(kExits)) +
          exit_frames(kFrames, kExits, 0x60,
                      "  LDX $82; LDA $1029,X; CMP #$003E; BEQ dark_walk; CMP #$003D; BEQ walk\n"
                      "  JSL $BF:9B9A\n"
                      "  BRA next\n"
                      "walk: JSL $BF:9BCF\n"
                      "  LDX $82; LDA $1029,X; CMP #$003E; BNE next; LDA $" + hex4(kFrames) + "; STA $" +
                          hex4(kFadeFrame) + "\n"
                      "  BRA next\n"
                      "dark_walk: JSL $BF:9C04\n",
                      // The parked wait, three frames.
                      "  LDX $82; LDA $0B19,X; STA $" + hex4(kParkedX) + "\n"
                      "  JSL $BF:9C10; JSL $BF:9C10; JSL $BF:9C10\n");
  const MachineOutcome o = run(0xC02000, [](CpuState& st) { frame(st, 4, {.screen_x = 200, .bright = 0x000F}); });
  // Frame 1 starts the walk, frames 2.. walk; 200 + 2 x 28 = 256.
  EXPECT_EQ(at(o, kFadeFrame), 1 + 28);
  EXPECT_EQ(at(o, kFrames), 1 + 28 + 15);
  EXPECT_EQ(at(o, kExits), 1 + 3);
  EXPECT_EQ(at(o, wram::Sprite_State, 4), 0x3E);
  EXPECT_EQ(at(o, wram::Screen_Brightness), 0x8200);
  EXPECT_EQ(at(o, wram::Sprite_FreezeMode), 1);
  EXPECT_EQ(at(o, kParkedX), kCameraX + 200 + 2 * (28 + 15));
  // Three parked frames: X toggled by 4 three times.
  EXPECT_EQ(at(o, wram::Sprite_XPos, 4), (kCameraX + 200 + 2 * (28 + 15)) ^ 4);
  EXPECT_EQ(at(o, wram::Sprite_YPos, 4), 0xFE00);
  EXPECT_EQ(at(o, wram::Sprite_YSpeed, 4), 0);
}

// The two waits with the fade just requested do not leave; at $8200 they
// do.
TEST_F(SlowExitTest, WaitsLeaveOnlyOnTheDarkScreen) {
  constexpr uint16_t kExits = 0x1C82;
  stubs = callee_stubs(exit_model(kExits));
  for (const uint32_t entry : {kWalkOn, kParked}) {
    for (const uint16_t bright : {0x820F, 0x8201, 0x8200, 0x0000, 0x0010}) {
      SCOPED_TRACE(testing::Message() << std::hex << entry << " brightness " << bright);
      const MachineOutcome o = run(entry, [bright](CpuState& st) {
        frame(st, 2, {.bright = bright});
        set16(kExits, 0);
      });
      EXPECT_EQ(at(o, kExits), (bright & 0x000F) == 0 ? 1 : 0);
    }
  }
}

TEST_F(SlowExitTest, DeadlineCutsEndAsTheWholeRun) {
  struct Row {
    uint32_t entry;
    Frame f;
  };
  const Row rows[] = {{kStart, {}},
                      {kStart, {.buddy = kBuddy}},
                      {kWalk, {.screen_x = 0x10}},
                      {kWalk, {.screen_x = 0x100}},
                      {kWalkOn, {}},
                      {kParked, {}}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.entry);
    expect_cuts(r.entry, [&r](CpuState& st) { frame(st, 4, r.f); });
  }
  for (const uint16_t buddy : {0, 0x0010}) {
    expect_cuts(kWalkAnim, [buddy](CpuState& st) { frame(st, 2, {.buddy = buddy}); }, kCallKindJsr);
  }
}

// Cut anywhere along the start of the walk, the body yields at the
// animation helper's entry too.
TEST_F(SlowExitTest, DeadlinesAtTheHelpersEntryYieldThere) {
  const std::set<uint32_t> places =
      yields_when_cut_densely(kStart, [](CpuState& st) { frame(st, 2, {}); }, kCallKindJsl, 400);
  EXPECT_TRUE(places.count(kStart));
  EXPECT_TRUE(places.count(kWalkAnim));
}

TEST_F(SlowExitTest, ListingFillsItsStretch) {
  states_fixture::expect_within(qel_listing::player_states_slow_exit, kStart, 0xBF9C27);
}

}  // namespace
}  // namespace bound_states_fixture
