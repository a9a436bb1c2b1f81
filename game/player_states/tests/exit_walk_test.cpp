// The level-exit walks: the three starts (priorities, speeds, walk
// animation, next state, release of a carried actor, collision class), the
// walk that requests the fade-out 240 pixels right of the camera and the two
// that walk on; each frame the body against the interpreter on the same
// image with the callees as logging stubs, the effects checked against the
// stated values; and the whole way from the walk to the level exit, frame
// by frame.
#include "game/player_states/player_states_exit_walk.bodies.h"
#include "game/player_states/player_states_exit_walk.image.h"
#include "game/player_states/tests/moves_fixture.h"
#include "game/camera/camera_player_slot.bodies.h"
#include "game/camera/camera_player_slot.image.h"
#include "game/player_main/player_main_hit_events.bodies.h"
#include "game/player_main/player_main_hit_events.image.h"
#include "game/player_states/player_states_helpers.bodies.h"
#include "game/player_states/player_states_helpers.image.h"
#include "game/tests/real_animation.h"
#include "testsupport/body_checks.h"
#include "testsupport/entry_states.h"

namespace moves_fixture {
namespace {

const qel_test::RoutineRow kRoutines[] = {
#include "game/player_states/player_states_exit_walk.routine_rows.inc"
};

constexpr uint32_t kHoldAndWalk = 0xBF91D1, kLandThenWalk = 0xBF9217, kWalkToFade = 0xBF923C, kWalkToExit = 0xBF9277,
                   kWalkEitherWay = 0xBF9296, kWalkClearClass = 0xBF9316;
constexpr uint32_t kPriorities = 0xBF92E5, kWalkAnim = 0xBF92C5, kEmpty = 0xBF9276, kExitWhenDark = 0xBF9288,
                   kRelease = 0xBFA260, kChain = 0xBF8584, kMove = 0xBF8576, kAnimKeepState = 0xBE80D2;
// What the move stub saw: the X speed, the target and the Y speed.
constexpr uint16_t kSeenX = 0x1E80, kSeenTarget = 0x1E82, kSeenY = 0x1E84;

constexpr uint16_t kState = 0x0031, kSpeed = 0x0123, kYSpeed = 0x0345, kClass = 0x00C1, kFreeze = 0x0000,
                   kBright = 0x000F, kCameraX = 0x0500;

struct Frame {
  uint16_t contact = 0, dir = 0;
  int16_t screen_x = 0x40;  // X position - camera X
};

class ExitWalkTest : public StatesTest {
 protected:
  void SetUp() override {
    StatesTest::SetUp();
    use(kRoutines, {&qel_listing::player_states_exit_walk});
    const std::string seen = "PHA; LDX $82; LDA $0E89,X; STA $" + hex4(kSeenX) + "; LDA $0F25,X; STA $" +
                             hex4(kSeenTarget) + "; LDA $0EF1,X; STA $" + hex4(kSeenY) + "; PLA";
    stubs = common_stubs() + jump_stub(kExitWhenDark, 0xF0C0, false) + jump_to(kMove, 0xF100) +
            short_chain_stub(spot_of(kMove, 0xF100), seen, static_cast<uint16_t>(kMove));
    stub_scratch = chain_scratch();
  }

  // The helpers between the handlers get jumps to their stubs; the empty
  // routine is one byte long and stays the lone return it is.
  static std::string common_stubs() {
    return jump_stub(kPriorities, 0xF000, false, "LDX $82") + jump_stub(kWalkAnim, 0xF040, false, "LDY $84") +
           "org $BF:9276\nRTS\n" + stub(kRelease, false, "CLC; LDY $84") + jump_to(kChain, 0xF400) +
           chain_stub(spot_of(kChain, 0xF400), "", static_cast<uint16_t>(kChain)) +
           anim_keep_state_stub(kAnimKeepState);
  }

  static void frame(uint16_t slot, const Frame& f) {
    select_player(slot);
    set_field(wram::Sprite_State, slot, kState);
    set_field(wram::Sprite_XSpeed, slot, kSpeed);
    set_field(wram::Sprite_TargetXSpeed, slot, kSpeed);
    set_field(wram::Sprite_YSpeed, slot, kYSpeed);
    set_field(wram::Sprite_ContactFlags, slot, f.contact);
    set_field(wram::Sprite_Var145D, slot, f.dir);
    set_field(wram::Sprite_Var11A1, slot, kClass);
    set16(wram::Camera_X, kCameraX);
    set_field(wram::Sprite_XPos, slot, static_cast<uint16_t>(kCameraX + f.screen_x));
    set16(wram::Sprite_FreezeMode, kFreeze);
    set16(wram::Screen_Brightness, kBright);
    set16(kSeenX, 0xEEEE);
    set16(kSeenTarget, 0xEEEE);
    set16(kSeenY, 0xEEEE);
  }
};

// One frame of each handler: the calls in order (the empty routine, a lone
// return, leaves no trace), then what is written.
// `speed` is the X speed and target after the frame, `seen_y` the Y speed
// the move found (0xEEEE: no move).
TEST_F(ExitWalkTest, EachHandlerDoesItsStatedFrame) {
  struct Row {
    const char* what;
    uint32_t entry;
    Frame f;
    std::vector<uint32_t> calls;
    uint16_t state, speed, freeze, bright, cls, seen_y;
  };
  const uint16_t none = 0xEEEE;
  const Row rows[] = {
      {"hold the camera and walk", kHoldAndWalk, {}, {kPriorities, kWalkAnim, kRelease}, 0x1D, 0x0200, 1, kBright, kClass, none},
      {"land first: in the air", kLandThenWalk, {.contact = 0x0100}, {kChain}, kState, kSpeed, kFreeze, kBright, kClass, none},
      {"land first: on the ground", kLandThenWalk, {.contact = 0x0001}, {kPriorities, kWalkAnim}, 0x1D, 0x0200, kFreeze, kBright, kClass, none},
      {"land first: $0101", kLandThenWalk, {.contact = 0x0101}, {kPriorities, kWalkAnim}, 0x1D, 0x0200, kFreeze, kBright, kClass, none},
      {"right", kWalkEitherWay, {.dir = 0x0000}, {kWalkAnim, kPriorities, kRelease}, 0x20, 0x0200, kFreeze, kBright, 0, none},
      {"right, bit 1 only", kWalkEitherWay, {.dir = 0xFFFE}, {kWalkAnim, kPriorities, kRelease}, 0x20, 0x0200, kFreeze, kBright, 0, none},
      {"left", kWalkEitherWay, {.dir = 0x0001}, {kWalkAnim, kPriorities, kRelease}, 0x20, 0xFE00, kFreeze, kBright, 0, none},
      {"to the fade: 239 right", kWalkToFade, {.screen_x = 0xEF}, {kMove, kAnimKeepState}, kState, 0x0200, kFreeze, kBright, kClass, 0x0020},
      {"to the fade: 240 right", kWalkToFade, {.screen_x = 0xF0}, {kMove, kAnimKeepState}, 0x1E, 0x0200, kFreeze, 0x820F, kClass, 0x0020},
      {"to the fade: far right", kWalkToFade, {.screen_x = 0x7000}, {kMove, kAnimKeepState}, 0x1E, 0x0200, kFreeze, 0x820F, kClass, 0x0020},
      {"to the fade: left of the camera", kWalkToFade, {.screen_x = -16}, {kMove, kAnimKeepState}, kState, 0x0200, kFreeze, kBright, kClass, 0x0020},
      {"to the exit", kWalkToExit, {}, {kMove, kAnimKeepState, kExitWhenDark}, kState, kSpeed, kFreeze, kBright, kClass, 0},
      {"walk on, class cleared", kWalkClearClass, {}, {kMove, kAnimKeepState}, kState, kSpeed, kFreeze, kBright, 0, 0},
  };
  for (const uint16_t slot : {2, 4}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(testing::Message() << r.what << " slot " << slot);
      const MachineOutcome o = run(r.entry, [slot, &r](CpuState& st) {
        frame(slot, r.f);
        dispatch_registers(st, slot, kState);
      });
      const std::vector<Call> log = calls(o);
      ASSERT_EQ(log.size(), r.calls.size());
      for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].id, static_cast<uint16_t>(r.calls[i]));
        EXPECT_EQ(log[i].slot, slot);
        EXPECT_EQ(log[i].char_index, slot - 2);
      }
      EXPECT_EQ(at(o, wram::Sprite_State, slot), r.state);
      EXPECT_EQ(at(o, wram::Sprite_XSpeed, slot), r.speed);
      EXPECT_EQ(at(o, wram::Sprite_TargetXSpeed, slot), r.speed);
      EXPECT_EQ(at(o, wram::Sprite_FreezeMode), r.freeze);
      EXPECT_EQ(at(o, wram::Screen_Brightness), r.bright);
      EXPECT_EQ(at(o, wram::Sprite_Var11A1, slot), r.cls);
      EXPECT_EQ(at(o, kSeenY), r.seen_y);
      if (r.seen_y != none) {
        // The move found the speeds the frame wrote.
        EXPECT_EQ(at(o, kSeenX), r.speed);
        EXPECT_EQ(at(o, kSeenTarget), r.speed);
        EXPECT_EQ(at(o, wram::Sprite_YSpeed, slot), r.seen_y);
      } else {
        EXPECT_EQ(at(o, wram::Sprite_YSpeed, slot), kYSpeed);
      }
      // The other character is left alone.
      EXPECT_EQ(at(o, wram::Sprite_State, slot ^ 6), 0);
      // From the pattern: the state, the speeds, the freeze, the brightness
      // and the class word, and what the move stub saw, alone.
      std::vector<qel_test::Cells> changed = {qel_test::wram_cells(kSeenX, kSeenY + 2 - kSeenX),
                                              qel_test::wram_cells(wram::Sprite_FreezeMode),
                                              qel_test::wram_cells(wram::Screen_Brightness)};
      for (const uint16_t base : {wram::Sprite_State, wram::Sprite_XSpeed, wram::Sprite_TargetXSpeed,
                                  wram::Sprite_YSpeed, wram::Sprite_Var11A1}) {
        changed.push_back(qel_test::field_cells(base, slot));
      }
      run_declared(r.entry, [slot, &r](CpuState& st) {
        frame(slot, r.f);
        dispatch_registers(st, slot, kState);
      }, {.results = changed});
    }
  }
}

// From the walk to the exit: a driver runs the state's handler each frame;
// the move stub moves the character by its X speed in pixels, the fade
// lowers the brightness by one each frame once requested, and the exit stub
// counts an exit only when the screen is dark. The character walks right
// from 200 pixels right of the camera, reaches 240 in frame 20, and the
// exit follows in the 15 frames that the fade takes to reach 0.
TEST_F(ExitWalkTest, WalksOffFadesAndLeaves) {
  constexpr uint16_t kFrames = 0x1C80, kExits = 0x1C82, kFadeFrame = 0x1C84;
  stubs = common_stubs() +
          "org $BF:8576\nJMP $F200\norg $BF:F200\nLDX $82; LDA $0E89,X; XBA; AND #$00FF; CLC; ADC $0B19,X; STA $0B19,X; RTL\n"
          "org $BF:9288\n" + exit_model(kExits) + "\n" +
          exit_frames(kFrames, kExits, 0x40,
                      "  LDX $82; LDA $1029,X; CMP #$001E; BEQ dark_walk\n"
                      "  JSL $BF:923C\n"
                      "  LDX $82; LDA $1029,X; CMP #$001E; BNE next; LDA $" + hex4(kFrames) + "; STA $" +
                          hex4(kFadeFrame) + "\n"
                      "  BRA next\n"
                      "dark_walk: JSL $BF:9277\n");
  const MachineOutcome o = run(0xC02000, [](CpuState& st) {
    frame(2, {.screen_x = 200});
    set_field(wram::Sprite_State, 2, 0x1D);
    dispatch_registers(st, 2, 0x1D);
  });
  EXPECT_EQ(at(o, kFadeFrame), 20);
  EXPECT_EQ(at(o, kFrames), 20 + 15);
  EXPECT_EQ(at(o, kExits), 1);
  EXPECT_EQ(at(o, wram::Sprite_State, 2), 0x1E);
  EXPECT_EQ(at(o, wram::Screen_Brightness), 0x8200);
  // Two pixels a frame, also in the dark frames.
  EXPECT_EQ(at(o, wram::Sprite_XPos, 2), kCameraX + 200 + 2 * (20 + 15));
}

TEST_F(ExitWalkTest, DeadlineCutsEndAsTheWholeRun) {
  struct Row {
    uint32_t entry;
    Frame f;
  };
  const Row rows[] = {{kHoldAndWalk, {}},
                      {kLandThenWalk, {.contact = 0}},
                      {kLandThenWalk, {.contact = 1}},
                      {kWalkEitherWay, {.dir = 1}},
                      {kWalkToFade, {.screen_x = 0x10}},
                      {kWalkToFade, {.screen_x = 0xF0}},
                      {kWalkToExit, {}},
                      {kWalkClearClass, {}}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.entry);
    expect_cuts(r.entry, [&r](CpuState& st) {
      frame(4, r.f);
      dispatch_registers(st, 4, kState);
    });
  }
}

TEST_F(ExitWalkTest, ListingLeavesTheSharedHelpersTheirBytes) {
  qel_listing::player_states_exit_walk.each_byte([](uint32_t a, uint8_t) {
    EXPECT_TRUE(a != kEmpty && !(a >= kExitWhenDark && a < kWalkEitherWay) && !(a >= kWalkAnim && a < kWalkClearClass))
        << std::hex << a;
  });
  states_fixture::expect_within(qel_listing::player_states_exit_walk, kHoldAndWalk, 0xBF9328);
}

// The hold-and-walk start with the real priorities, slot of the character
// under control, walk-off animation, release of the held actor and the
// real animation request and engine in place of their stand-ins (no stub
// is left): the camera holds, priority 2 for both player slots, both X
// speeds $0200 through the slot the priorities hand back in X, flag bit 2
// cleared and animation 3 in the character's numbering, state $1D, and the
// held actor let go (event $80, $0100 away from its facing).
const qel_test::RoutineRow kRealWalkStartRoutines[] = {
#include "game/camera/camera_player_slot.routine_rows.inc"
#include "game/player_main/player_main_hit_events.routine_rows.inc"
#include "game/player_states/player_states_exit_walk.routine_rows.inc"
#include "game/player_states/player_states_helpers.routine_rows.inc"
};

TEST(ExitWalkWithRealCalleesTest, HoldAndWalkStartsTheWalkAndLetsGoOfTheHeldActor) {
  struct Case {
    const char* name;
    uint16_t char_index, held;
  };
  constexpr uint16_t kHeld = 0x12;
  const Case cases[] = {{"lead holding an actor", 0, kHeld}, {"second character, nothing held", 2, 0}};
  qel_test::each_case_and_entry_state(cases, [](const Case& c, const qel_test::EntryState& e) {
    qel_test::reset_runtime();
    qel_test::RealAnimationScene r({0x03, 0x6B});
    r.place({&qel_listing::camera_player_slot, &qel_listing::player_main_hit_events,
             &qel_listing::player_states_exit_walk, &qel_listing::player_states_helpers},
            kRealWalkStartRoutines);
    const uint16_t slot = static_cast<uint16_t>(c.char_index + 2);
    const MachineOutcome o = r.run(kHoldAndWalk, qel_test::entered(e, [&c, slot](CpuState&) {
      set16(wram::Sprite_CurrentSlot, slot);
      set16(wram::Player_CharIndex, c.char_index);
      set16(wram::Game_CurrentPlayer, static_cast<uint16_t>(c.char_index / 2 + 1));
      set16(static_cast<uint16_t>(wram::Player_CharFlags + c.char_index), 0x0007);
      set16(static_cast<uint16_t>(wram::Player_HeldActorSlot + c.char_index), c.held);
      set_field(wram::Sprite_OamAttr, 2, 0x1000);
      set_field(wram::Sprite_OamAttr, 4, 0x1000);
      set_field(wram::Sprite_OamAttr, kHeld, 0x0000);
      set_field(wram::Sprite_State, slot, kState);
    }), {.call_kind = kCallKindJsl});
    const auto f = [&o](uint16_t base, uint16_t at) { return qel_test::word(o, static_cast<uint16_t>(base + at)); };
    EXPECT_EQ(qel_test::word(o, wram::Sprite_FreezeMode), 1);
    EXPECT_EQ(f(wram::Sprite_OamAttr, 2), 0x2000);
    EXPECT_EQ(f(wram::Sprite_OamAttr, 4), 0x2000);
    EXPECT_EQ(f(wram::Sprite_XSpeed, slot), 0x0200);
    EXPECT_EQ(f(wram::Sprite_TargetXSpeed, slot), 0x0200);
    EXPECT_EQ(f(wram::Player_CharFlags, c.char_index), 0x0003);
    EXPECT_EQ(f(wram::Sprite_State, slot), 0x001D);
    EXPECT_EQ(qel_test::actor_animation(o, slot), qel_test::started_player_animation(0x03, c.char_index));
    EXPECT_EQ(f(wram::Player_HeldActorSlot, c.char_index), 0);
    EXPECT_EQ(f(wram::Sprite_HitEvent, kHeld), c.held ? 0x0080 : 0);
    EXPECT_EQ(f(wram::Sprite_XSpeed, kHeld), c.held ? 0x0100 : 0);
  });
}

}  // namespace
}  // namespace moves_fixture
