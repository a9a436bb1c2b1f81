// The off-screen and stall watch state: the status bit every frame, state
// $0C for a character outside the camera window (before anything else),
// the bounce speeds on contact bit 1, gravity and the chain, the stall
// count (a move under 4 pixels counts, 4 or more resets it) and the stop in
// state $54 with animation $68 once it reaches 8; its two helpers on their
// own. Every run is the body against the interpreter on the same image,
// with the callees of other families as stubs; the effects are checked
// against a model written from the stated values.
#include "game/player_main/player_main_stall_watch.bodies.h"
#include "game/player_main/player_main_stall_watch.image.h"
#include "game/actors/actors_keep_alive.bodies.h"
#include "game/actors/actors_keep_alive.image.h"
#include "game/physics/physics_player_gravity.bodies.h"
#include "game/physics/physics_player_gravity.image.h"
#include "game/player_main/tests/states_fixture.h"
#include "game/tests/real_animation.h"
#include "testsupport/entry_states.h"

namespace states_fixture {
namespace {

const qel_test::RoutineRow kWatchRoutines[] = {
#include "game/player_main/player_main_stall_watch.routine_rows.inc"
};

constexpr uint32_t kWatch = 0xBF8D5F, kStallCount = 0xBF8DBF, kOffScreen = 0xBF8DD8;
constexpr uint32_t kWindowTest = 0xBDF7D0, kGravity = 0xBFAF4E, kChain = 0xBF8587, kSetAnimation = 0xBE80A4;

// The window stub's carry; the move the chain stub makes; the Y speed the
// gravity stub found.
constexpr uint16_t kOutside = 0x1E80, kMove = 0x1E82, kYSeen = 0x1E84;

std::string watch_stubs() {
  return camera_window_source(carry_from(kOutside)) +
         stub(kGravity, false, "PHA; LDX $82; LDA $0EF1,X; STA $" + hex4(kYSeen) + "; PLA") +
         chain_stub(kChain, "LDX $82; LDA $0B19,X; CLC; ADC $" + hex4(kMove) + "; STA $0B19,X") +
         anim_start_stub(kSetAnimation);
}

struct Scene {
  uint16_t slot = 2;
  bool outside = false;
  uint16_t contact = 0x0000, count = 0x0000, move = 0x0001;
};

constexpr uint16_t kStartX = 0x0180;

void apply(const Scene& s) {
  set16(wram::Sprite_CurrentSlot, s.slot);
  set16(wram::Player_CharIndex, static_cast<uint16_t>(s.slot - 2));
  set16(wram::Level_StatusFlags, 0x8040);
  set16(kOutside, s.outside ? 1 : 0);
  set16(kMove, s.move);
  set16(kYSeen, 0xEEEE);
  set_field(wram::Sprite_State, s.slot, 0x0033);
  set_field(wram::Sprite_XPos, s.slot, kStartX);
  set_field(wram::Sprite_XSpeed, s.slot, 0xFF80);
  set_field(wram::Sprite_YSpeed, s.slot, 0x0120);
  set_field(wram::Sprite_TargetXSpeed, s.slot, 0xFF00);
  set_field(wram::Sprite_ContactFlags, s.slot, s.contact);
  set_field(wram::Sprite_Var11A1, s.slot, 0x00C1);
  set_field(wram::Sprite_Pose, s.slot, 0x0007);
  set_field(wram::Sprite_DisplayedPose, s.slot, 0x0008);
  set_field(wram::Sprite_Var1375, s.slot, s.count);
}

struct After {
  uint16_t state = 0x0033, x_speed = 0xFF80, y_speed = 0x0120, target = 0xFF00, klass = 0, pose = 7, shown = 8;
  uint16_t count, y_seen = 0xEEEE;
  std::vector<uint16_t> calls;
  uint16_t anim = 0;
};

After model(const Scene& s) {
  After a;
  a.count = s.count;
  a.calls = {static_cast<uint16_t>(kWindowTest)};
  if (s.outside) {
    a.state = 0x0C;
    a.pose = a.shown = 0;
    return a;
  }
  if (s.contact & 2) {
    a.y_speed = 0x0800;
    a.x_speed = a.target = 0x0400;
  }
  a.y_seen = a.y_speed;
  a.calls.push_back(static_cast<uint16_t>(kGravity));
  a.calls.push_back(static_cast<uint16_t>(kChain));
  const uint16_t d = s.move & 0x8000 ? static_cast<uint16_t>(-s.move) : s.move;
  a.count = (d < 4) ? static_cast<uint16_t>(s.count + 1) : 0;
  if (!(static_cast<uint16_t>(a.count - 8) & 0x8000)) {
    a.x_speed = a.y_speed = a.target = 0;
    a.state = 0x54;
    a.calls.push_back(static_cast<uint16_t>(kSetAnimation));
    a.anim = 0x68;
  }
  return a;
}

class StallWatchTest : public StatesTest {
 protected:
  void SetUp() override {
    StatesTest::SetUp();
    use(kWatchRoutines, {&qel_listing::player_main_stall_watch});
    stubs = watch_stubs();
    stub_scratch = chain_scratch();
  }
};

TEST_F(StallWatchTest, OneFrameFollowsTheStatedSteps) {
  struct Row {
    const char* name;
    Scene s;
  };
  const Row rows[] = {
      {"a slow frame counts", {}},
      {"no move counts", {.move = 0}},
      {"3 pixels left counts", {.move = 0xFFFD}},
      {"4 pixels right resets", {.count = 5, .move = 4}},
      {"4 pixels left resets", {.count = 5, .move = 0xFFFC}},
      {"a count of 7 left by earlier code stops after one slow frame", {.count = 7}},
      {"the second character stops", {.slot = 4, .count = 7, .move = 0xFFFF}},
      {"a count already past 8 stops", {.count = 0x0020}},
      {"a negative count is below 8", {.count = 0xFFFF}},
      {"$8000 is below 8 too", {.count = 0x8000}},
      {"a fast frame resets even a count of 7", {.count = 7, .move = 0x0010}},
      {"contact bit 1 bounces", {.contact = 0x0002}},
      {"contact bit 1 bounces and a stall still stops", {.contact = 0x0003, .count = 7}},
      {"other contact bits do not bounce", {.contact = 0xFFFD}},
      {"outside the window: state $0C, no physics", {.outside = true}},
      {"outside the window wins over a stall", {.outside = true, .contact = 0x0002, .count = 7}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Scene s = row.s;
    const MachineOutcome o = run(kWatch, [s](CpuState& st) {
      apply(s);
      st.y = s.slot;
    });
    const After a = model(s);
    EXPECT_EQ(at(o, wram::Level_StatusFlags), 0x8042);
    EXPECT_EQ(at(o, wram::Sprite_State, s.slot), a.state);
    EXPECT_EQ(at(o, wram::Sprite_XSpeed, s.slot), a.x_speed);
    EXPECT_EQ(at(o, wram::Sprite_YSpeed, s.slot), a.y_speed);
    EXPECT_EQ(at(o, wram::Sprite_TargetXSpeed, s.slot), a.target);
    EXPECT_EQ(at(o, wram::Sprite_Var11A1, s.slot), a.klass);
    EXPECT_EQ(at(o, wram::Sprite_Pose, s.slot), a.pose);
    EXPECT_EQ(at(o, wram::Sprite_DisplayedPose, s.slot), a.shown);
    EXPECT_EQ(at(o, wram::Sprite_Var1375, s.slot), a.count);
    EXPECT_EQ(at(o, kYSeen), a.y_seen);
    const std::vector<Call> log = calls(o);
    EXPECT_EQ(ids(log), a.calls);
    for (const Call& c : log) EXPECT_EQ(c.slot, s.slot);
    if (a.anim != 0) {
      EXPECT_EQ(log.back().a, a.anim);
    }
    // From the pattern: bit 1 of `Game_StatusFlags`, the slot's state,
    // speeds, collision class, poses and stall count, the X position the
    // chain stub moves and the Y speed the gravity stub saw.
    std::vector<qel_test::Cells> results = {qel_test::wram_cells(wram::Level_StatusFlags), qel_test::wram_cells(kYSeen)};
    for (const uint16_t base : {wram::Sprite_State, wram::Sprite_XSpeed, wram::Sprite_YSpeed, wram::Sprite_TargetXSpeed,
                                wram::Sprite_Var11A1, wram::Sprite_Pose, wram::Sprite_DisplayedPose,
                                wram::Sprite_Var1375, wram::Sprite_XPos}) {
      results.push_back(qel_test::field_cells(base, s.slot));
    }
    run_declared(kWatch, [s](CpuState& st) {
      apply(s);
      enter_as_dispatched(st, s.slot);
    }, {.results = results});
  }
}

// Frame after frame from a start count: slow frames stop the character in
// the frame the count reaches 8; a fast frame in between starts it again.
// The driver keeps only the last frame's call log.
TEST_F(StallWatchTest, StopsInTheFrameTheCountReachesEight) {
  stubs += R"(
org $C0:2000
  STZ $1C80
loop: INC $1C80
  STZ $1DFE
  LDA $1C80; CMP $1C84; BNE keep_move
  LDA #$0010; STA $1E82
keep_move: JSL $BF:8D5F
  LDA #$0001; STA $1E82
  LDX $82; LDA $1029,X; CMP #$0054; BEQ done
  LDA $1C80; CMP #$0020; BNE loop
done: RTL
)";
  struct Row {
    uint16_t count, fast_frame, frames;
  };
  for (const Row r : {Row{0, 0, 8}, Row{7, 0, 1}, Row{3, 0, 5}, Row{0xFFFF, 0, 9}, Row{0, 4, 12}, Row{6, 2, 10}}) {
    SCOPED_TRACE(testing::Message() << "count " << r.count << " fast frame " << r.fast_frame);
    const MachineOutcome o = run(0xC02000, [r](CpuState&) {
      apply({.count = r.count});
      set16(0x1C84, r.fast_frame);
    });
    EXPECT_EQ(at(o, 0x1C80), r.frames);
    EXPECT_EQ(at(o, wram::Sprite_State, 2), 0x0054);
  }
}

TEST_F(StallWatchTest, HelpersOnTheirOwn) {
  // The stall count from the kept X in A; X is left holding the slot.
  struct Row {
    uint16_t kept, x, count, want;
  };
  for (const Row r : {Row{0x0100, 0x0103, 2, 3}, Row{0x0103, 0x0100, 2, 3}, Row{0x0100, 0x0104, 2, 0},
                      Row{0x0104, 0x0100, 2, 0}, Row{0x0100, 0x0100, 0xFFFF, 0}, Row{0x0000, 0xFFFE, 1, 2},
                      Row{0x8000, 0x0000, 5, 0}}) {
    SCOPED_TRACE(testing::Message() << std::hex << r.kept << " -> " << r.x);
    const MachineOutcome o = run(kStallCount, [r](CpuState& st) {
      apply({.slot = 4});
      set_field(wram::Sprite_XPos, 4, r.x);
      set_field(wram::Sprite_Var1375, 4, r.count);
      st.a = r.kept;
      st.x = 0x1234;
    }, kCallKindJsr);
    EXPECT_EQ(at(o, wram::Sprite_Var1375, 4), r.want);
    EXPECT_EQ(o.x, 4);
  }
  // Off screen: four writes; X the slot, A $000C.
  const MachineOutcome o = run(kOffScreen, [](CpuState& st) {
    apply({.slot = 4});
    st.x = 0x1234;
  }, kCallKindJsr);
  EXPECT_EQ(at(o, wram::Sprite_State, 4), 0x000C);
  EXPECT_EQ(at(o, wram::Sprite_Pose, 4), 0);
  EXPECT_EQ(at(o, wram::Sprite_DisplayedPose, 4), 0);
  EXPECT_EQ(at(o, wram::Sprite_Var11A1, 4), 0);
  EXPECT_EQ(at(o, wram::Sprite_XSpeed, 4), 0xFF80);
  EXPECT_EQ(o.x, 4);
  EXPECT_EQ(o.a, 0x000C);
}

TEST_F(StallWatchTest, DeadlineCutsEndAsTheWholeRun) {
  for (const Scene s : {Scene{}, Scene{.outside = true}, Scene{.contact = 2, .count = 7}}) {
    expect_cuts(kWatch, [s](CpuState&) { apply(s); });
  }
  expect_cuts(kStallCount, [](CpuState& st) {
    apply({});
    st.a = 0x0170;
  }, kCallKindJsr);
  expect_cuts(kOffScreen, [](CpuState&) { apply({}); }, kCallKindJsr);
}

TEST_F(StallWatchTest, ListingKeepsToItsStretch) { expect_within(qel_listing::player_main_stall_watch, kWatch, 0xBF8DE9); }

// With the real camera-window test, the real gravity and the real animation
// start and engine; the physics chain stays a logging stub that moves the
// character by the scene's move (it needs a level) and spoils A, X, Y and
// the carry. The window decides from the camera (the left edge exclusive),
// gravity adds -$70 to the speed the bounce left, and the stop starts
// animation $68 in the character's own numbering.
const qel_test::RoutineRow kRealWatchRoutines[] = {
#include "game/actors/actors_keep_alive.routine_rows.inc"
#include "game/physics/physics_player_gravity.routine_rows.inc"
#include "game/player_main/player_main_stall_watch.routine_rows.inc"
};

TEST(StallWatchWithRealCalleesTest, WindowGravityAndTheStopAnimationAsStated) {
  struct Case {
    const char* name;
    Scene s;
    uint16_t camera_x;
  };
  const Case cases[] = {
      {"inside, a slow frame counts", {}, 0x0100},
      {"inside, bounce and stop", {.slot = 4, .contact = 0x0003, .count = 7}, 0x0100},
      {"on the right edge, the second character stops", {.slot = 4, .count = 7, .move = 0xFFFF}, kStartX - 0x0120},
      {"on the window's left edge: outside", {.count = 7}, kStartX + 0x0020},
      {"one inside the left edge", {.count = 7, .move = 4}, kStartX + 0x001F},
  };
  qel_test::each_case_and_entry_state(cases, [](const Case& c, const qel_test::EntryState& e) {
    qel_test::reset_runtime();
    qel_test::RealAnimationScene r({0x68, 0xD0});
    r.place({&qel_listing::player_main_stall_watch, &qel_listing::actors_keep_alive,
             &qel_listing::physics_player_gravity},
            kRealWatchRoutines);
    r.place_stubs({qel_test::Stub{.at = kChain,
                                  .logs = {qel_test::log_dp(0x82)},
                                  .work = "LDX $82; LDA $0B19,X; CLC; ADC $" + hex4(kMove) +
                                          "; STA $0B19,X\n LDX $82; LDA $1A69",
                                  .spoils = qel_test::kSpoilY | qel_test::kSetCarry,
                                  .scratch = {std::begin(kChainScratch), std::end(kChainScratch)}}});
    Scene s = c.s;
    s.outside = c.camera_x >= kStartX + 0x0020;  // the left edge at Camera_X - 32
    const After a = model(s);
    const MachineOutcome o = r.run(kWatch, qel_test::entered(e, [&c, s](CpuState& st) {
      apply(s);
      set16(wram::Camera_X, c.camera_x);
      set16(wram::Level_YBase, 0x0200);
      set16(wram::Camera_Y, 0x0080);
      set_field(wram::Sprite_YPos, s.slot, 0x0120);
      st.y = s.slot;
    }), {.call_kind = kCallKindJsl});
    EXPECT_EQ(at(o, wram::Level_StatusFlags), 0x8042);
    EXPECT_EQ(at(o, wram::Sprite_State, s.slot), a.state);
    EXPECT_EQ(at(o, wram::Sprite_Pose, s.slot) == 0, s.outside) << "outside: pose 0";
    EXPECT_EQ(at(o, wram::Sprite_Var1375, s.slot), a.count);
    const bool stopped = a.state == 0x54;
    const uint16_t fell = static_cast<uint16_t>(a.y_seen + 0xFF90);
    EXPECT_EQ(at(o, wram::Sprite_YSpeed, s.slot), s.outside ? 0x0120 : stopped ? 0 : fell);
    EXPECT_EQ(at(o, wram::Sprite_XSpeed, s.slot), a.x_speed);
    EXPECT_EQ(at(o, wram::Sprite_XPos, s.slot), s.outside ? kStartX : static_cast<uint16_t>(kStartX + s.move));
    EXPECT_EQ(qel_test::read_tags(o.wram),
              s.outside ? std::vector<uint16_t>{} : std::vector<uint16_t>{static_cast<uint16_t>(kChain)});
    if (stopped) {
      EXPECT_EQ(qel_test::actor_animation(o, s.slot), qel_test::started_player_animation(0x68, s.slot - 2));
    } else {
      EXPECT_EQ(at(o, wram::Sprite_Animation, s.slot), 0);
    }
  });
}

}  // namespace
}  // namespace states_fixture
