// The rise off the screen and four more short states: the Y speed held at
// 0 until the screen is dark and the level exit; the timers and the state
// request only; input mode 7 with the physics chain, the ground push and
// the push out of terrain; the rise with an upward step of 8 until the
// camera window is left, then state $0C; and the animation step only.
// Every run is the body against the interpreter on the same image; the
// effects are worked out here from the stated rules.
#include "game/player_states/player_states_rise_off.bodies.h"
#include "game/player_states/player_states_rise_off.image.h"
#include "game/player_states/tests/exits_waits_fixture.h"
#include "testsupport/body_checks.h"

namespace exits_waits_fixture {
namespace {

const qel_test::RoutineRow kRoutines[] = {
#include "game/player_states/player_states_rise_off.routine_rows.inc"
};

constexpr uint32_t kStillExit = 0xBF9F51, kTimersOnly = 0xBF9F5A, kMode7 = 0xBF9F61, kRise = 0xBF9FBE,
                   kAnimOnly = 0xBF9FE9;
constexpr uint16_t kState = 0x0052, kFlags = 0x0100, kStep = 0x0123, kOtherFlags = 0x0F00, kOtherStep = 0x0456;

class RiseOffTest : public ExitsWaitsTest {
 protected:
  void SetUp() override {
    ExitsWaitsTest::SetUp();
    use(kRoutines);
    listings({&qel_listing::player_states_rise_off});
  }
};

void player(CpuState& st, uint16_t slot) {
  enter_handler(st, slot, kState);
  const uint16_t ci = static_cast<uint16_t>(slot - 2);
  set_field(wram::Player_CharFlags, ci, kFlags);
  set_field(wram::Player_Gravity, ci, kStep);
  set_field(wram::Player_CharFlags, static_cast<uint16_t>(ci ^ 2), kOtherFlags);
  set_field(wram::Player_Gravity, static_cast<uint16_t>(ci ^ 2), kOtherStep);
  set_field(wram::Sprite_YSpeed, slot, 0x0345);
  set_field(wram::Sprite_YPos, slot, 0x0100);
  set_field(wram::Sprite_Pose, slot, 0x0044);
  set_field(wram::Sprite_DisplayedPose, slot, 0x0045);
  set_field(wram::Sprite_Var11A1, slot, 0x00C1);
  set16(wram::Screen_Brightness, 0x820F);
}

TEST_F(RiseOffTest, ShortStatesCallTheirStepsInOrder) {
  struct Row {
    const char* what;
    uint32_t entry;
    bool hit;
    uint16_t brightness;
    std::vector<uint16_t> calls;
    int mode;  // the input mode of the second call, -1: none
    uint16_t y_speed;
  };
  const Row rows[] = {
      {"still, bright", kStillExit, false, 0x800F, {}, -1, 0},
      {"still, dark", kStillExit, false, 0x8000, tags_of({kLevelExit}), -1, 0},
      {"still, dark, hit posted", kStillExit, true, 0x0000, tags_of({kLevelExit}), -1, 0},
      {"timers only", kTimersOnly, true, 0x8000, tags_of({kTimers, kStateRequest}), -1, 0x0345},
      {"mode 7", kMode7, false, 0x8000, tags_of({kHitEvents, kProcessInput, kChain, kGroundPush, kPushOut}), 7, 0x0345},
      {"mode 7, hit", kMode7, true, 0x8000, tags_of({kHitEvents}), -1, 0x0345},
      {"animation only", kAnimOnly, true, 0x8000, tags_of({kAnimAdvance}), -1, 0x0345},
  };
  for (const uint16_t slot : {2, 4}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(testing::Message() << r.what << " slot " << slot);
      const MachineOutcome o = run(r.entry, [=, &r](CpuState& st) {
        player(st, slot);
        set16(kHitCarry, r.hit ? 1 : 0);
        set16(wram::Screen_Brightness, r.brightness);
      });
      const std::vector<Call> log = calls(o);
      EXPECT_EQ(ids(log), r.calls);
      for (const Call& c : log) EXPECT_EQ(c.slot, slot);
      if (r.mode >= 0) {
        EXPECT_EQ(log[1].a, r.mode);
      }
      EXPECT_EQ(at(o, wram::Sprite_YSpeed, slot), r.y_speed);
      EXPECT_EQ(at(o, wram::Sprite_State, slot), kState);
      EXPECT_EQ(at(o, wram::Player_CharFlags, slot - 2), kFlags);
      // From the pattern: the Y speed (and the stubs' words) alone.
      run_declared(r.entry, [=, &r](CpuState& st) {
        player(st, slot);
        set16(kHitCarry, r.hit ? 1 : 0);
        set16(wram::Screen_Brightness, r.brightness);
      }, {.results = with_stub_cells({qel_test::field_cells(wram::Sprite_YSpeed, slot)})});
    }
  }
}

// One frame of the rise: outside the window state $0C with pose 0 and no
// other step; inside, bit 1 of the character's flags and its step 8 before
// the vertical step, then the animation speed and the animation.
TEST_F(RiseOffTest, RiseStepsUpwardInsideTheWindowAndTakesState0COutside) {
  struct Row {
    const char* what;
    uint16_t window_top, y_speed, y_speed_after;
    bool outside;
  };
  const Row rows[] = {{"inside", 0x0200, 0x0000, 0x0008, false},
                      {"inside at the fastest fall", 0x0200, 0xF800, 0xF808, false},
                      {"inside, rising", 0x0200, 0x0345, 0x034D, false},
                      {"just below the top", 0x0101, 0xFF00, 0xFF08, false},
                      {"at the top", 0x0100, 0x0345, 0x0345, true},
                      {"far outside", 0x0000, 0x0345, 0x0345, true}};
  for (const uint16_t slot : {2, 4}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(testing::Message() << r.what << " slot " << slot);
      const uint16_t ci = static_cast<uint16_t>(slot - 2);
      const MachineOutcome o = run(kRise, [=, &r](CpuState& st) {
        player(st, slot);
        set16(kWindowTop, r.window_top);
        set_field(wram::Sprite_YSpeed, slot, r.y_speed);
      });
      const std::vector<Call> log = calls(o);
      for (const Call& c : log) EXPECT_EQ(c.slot, slot);
      EXPECT_EQ(at(o, wram::Sprite_YSpeed, slot), r.y_speed_after);
      EXPECT_EQ(at(o, wram::Player_CharFlags, static_cast<uint16_t>(ci ^ 2)), kOtherFlags);
      EXPECT_EQ(at(o, wram::Player_Gravity, static_cast<uint16_t>(ci ^ 2)), kOtherStep);
      if (r.outside) {
        EXPECT_EQ(ids(log), tags_of({kWindowTest, kStateC}));
        EXPECT_EQ(at(o, wram::Sprite_State, slot), 0x0C);
        EXPECT_EQ(at(o, wram::Sprite_Pose, slot), 0);
        EXPECT_EQ(at(o, wram::Sprite_DisplayedPose, slot), 0);
        EXPECT_EQ(at(o, wram::Sprite_Var11A1, slot), 0);
        EXPECT_EQ(at(o, wram::Player_CharFlags, ci), kFlags);
        EXPECT_EQ(at(o, wram::Player_Gravity, ci), kStep);
      } else {
        EXPECT_EQ(ids(log), tags_of({kWindowTest, kRiseStep, kAnimSpeed, kAnimAdvance}));
        EXPECT_EQ(at(o, wram::Sprite_State, slot), kState);
        EXPECT_EQ(at(o, wram::Player_CharFlags, ci), kFlags | 0x0002);
        EXPECT_EQ(at(o, wram::Player_Gravity, ci), 0x0008);
      }
    }
  }
}

// From a standstill the character rises 8/256 pixel in the first frame,
// 16/256 in the second and so on; the first frame that finds it at the
// window's top or above gives state $0C and moves it no more.
TEST_F(RiseOffTest, ACharacterRisesOutOfTheCameraWindow) {
  stubs += "org $C0:2000\n"
           "rise_frame: STZ $" + hex4(kLogIndex) + "; INC $" + hex4(kFrame) + "\n"
           "  JSL $BF:9FBE\n"
           "  LDX $82; LDA $1029,X; CMP #$000C; BEQ rise_done\n"
           "  LDA $" + hex4(kFrame) + "; CMP #$0100; BNE rise_frame\n"
           "rise_done: RTL\n";
  struct Row {
    uint16_t slot, start_y, top;
    int16_t speed;
  };
  for (const Row& r : {Row{2, 0x0100, 0x0104, 0}, Row{4, 0x0100, 0x0110, 0}, Row{2, 0x0100, 0x0102, 0x0100},
                       Row{4, 0x0100, 0x0101, -0x0080}}) {
    SCOPED_TRACE(testing::Message() << "slot " << r.slot << " top " << hex4(r.top) << " speed " << r.speed);
    const MachineOutcome o = run(0xC02000, [&r](CpuState& st) {
      player(st, r.slot);
      set_field(wram::Player_CharFlags, static_cast<uint16_t>(r.slot - 2), 0);
      set_field(wram::Sprite_YSpeed, r.slot, static_cast<uint16_t>(r.speed));
      set_field(wram::Sprite_YPos, r.slot, r.start_y);
      set_field(0x0E21, r.slot, 0);  // the Y sub-pixel word
      set16(kWindowTop, r.top);
    });
    // Position in 1/256 pixel; each frame inside: speed + 8, then moved.
    int32_t pos = r.start_y * 256, speed = r.speed;
    uint16_t frames = 1;
    while (pos / 256 < r.top) {
      speed += 8;
      pos += speed;
      ++frames;
    }
    EXPECT_EQ(at(o, kFrame), frames);
    EXPECT_EQ(at(o, wram::Sprite_State, r.slot), 0x0C);
    EXPECT_EQ(at(o, wram::Sprite_YPos, r.slot), pos / 256);
    EXPECT_EQ(at(o, wram::Sprite_YSpeed, r.slot), static_cast<uint16_t>(speed));
    EXPECT_EQ(at(o, wram::Sprite_Pose, r.slot), 0);
    // The flag and the step stay as the rise left them.
    EXPECT_EQ(at(o, wram::Player_CharFlags, r.slot - 2), 0x0002);
    EXPECT_EQ(at(o, wram::Player_Gravity, r.slot - 2), 0x0008);
  }
}

TEST_F(RiseOffTest, DeadlineCutsEndAsTheWholeRun) {
  struct Row {
    uint32_t entry;
    bool hit;
    uint16_t brightness, window_top;
  };
  const Row rows[] = {{kStillExit, false, 0x8000, 0},      {kStillExit, false, 0x800F, 0},
                      {kTimersOnly, false, 0, 0},          {kMode7, false, 0, 0},
                      {kMode7, true, 0, 0},                {kRise, false, 0, 0},
                      {kRise, false, 0, 0x0200},           {kAnimOnly, false, 0, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.entry << " hit " << r.hit << " top " << r.window_top);
    expect_cuts(r.entry, [&r](CpuState& st) {
      player(st, 4);
      set16(kHitCarry, r.hit ? 1 : 0);
      set16(wram::Screen_Brightness, r.brightness);
      set16(kWindowTop, r.window_top);
    });
  }
}

TEST_F(RiseOffTest, ListingKeepsToItsStretches) {
  qel_listing::player_states_rise_off.each_byte([](uint32_t a, uint8_t) {
    EXPECT_TRUE((a >= kStillExit && a < 0xBF9F78) || (a >= kRise && a < 0xBF9FEE)) << std::hex << a;
  });
}

}  // namespace
}  // namespace exits_waits_fixture
