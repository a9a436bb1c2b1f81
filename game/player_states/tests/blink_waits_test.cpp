// The blinking waits while the turn passes to the other player: the pad in
// input mode $12 every frame; while the state is still the wait's own ($53
// or $56) the frame counter steps back and the 12-bit counter on, pose 0
// whenever its bit 4 becomes set, the saved pose with sound $2D whenever it
// becomes clear. Every run is the body against the interpreter on the same
// image; the effects are worked out here from the stated rules.
#include "game/player_states/player_states_blink_waits.bodies.h"
#include "game/player_states/player_states_blink_waits.image.h"
#include "game/player_states/tests/exits_waits_fixture.h"
#include "game/sound_driver/tests/sound_fixture.h"
#include "game/tests/real_input.h"
#include "testsupport/body_checks.h"

namespace exits_waits_fixture {
namespace {

const qel_test::RoutineRow kRoutines[] = {
#include "game/player_states/player_states_blink_waits.routine_rows.inc"
};

constexpr uint32_t kWait53 = 0xBF9F78, kWait56 = 0xBF9FEE, kBlinkSound = 0xBF9FB6;
constexpr uint16_t kSavedPose = 0x0030, kPose = 0x0044, kShownPose = 0x0045, kFrameCounter = 0x0100;

struct Wait {
  uint32_t entry;
  uint16_t state;
};
constexpr Wait kWaits[] = {{kWait53, 0x53}, {kWait56, 0x56}};

class BlinkWaitsTest : public ExitsWaitsTest {
 protected:
  void SetUp() override {
    ExitsWaitsTest::SetUp();
    use(kRoutines);
    listings({&qel_listing::player_states_blink_waits});
  }
};

void waiting(CpuState& st, uint16_t slot, uint16_t state, uint16_t counter) {
  enter_handler(st, slot, state);
  set16(wram::FrameCounter, kFrameCounter);
  set_field(wram::Sprite_Var14C5, slot, counter);
  set_field(wram::Sprite_Var1375, slot, kSavedPose);
  set_field(wram::Sprite_Pose, slot, kPose);
  set_field(wram::Sprite_DisplayedPose, slot, kShownPose);
  set_field(wram::Sprite_Pose, slot ^ 6, kPose);
}

TEST_F(BlinkWaitsTest, EachFrameStepsTheCounterAndFlipsThePoseOnBitFour) {
  for (const Wait& w : kWaits) {
    for (const uint16_t slot : {2, 4}) {
      for (const uint16_t counter : {0x0000, 0x0005, 0x000F, 0x0010, 0x001F, 0x002F, 0x0FFF, 0x0FEF, 0xF00F, 0x7FFF}) {
        SCOPED_TRACE(testing::Message() << std::hex << w.entry << " slot " << slot << " counter " << counter);
        const MachineOutcome o = run(w.entry, [=](CpuState& st) { waiting(st, slot, w.state, counter); });
        const auto next = static_cast<uint16_t>((counter + 1) & 0x0FFF);
        const bool set = (next & 0x10) && !(counter & 0x10), cleared = !(next & 0x10) && (counter & 0x10);
        EXPECT_EQ(at(o, wram::Sprite_Var14C5, slot), next);
        EXPECT_EQ(at(o, wram::FrameCounter), kFrameCounter - 1);
        EXPECT_EQ(at(o, wram::Sprite_Pose, slot), set ? 0 : cleared ? kSavedPose : kPose);
        EXPECT_EQ(at(o, wram::Sprite_DisplayedPose, slot), set ? 0 : kShownPose);
        EXPECT_EQ(at(o, wram::Sprite_Pose, slot ^ 6), kPose);
        std::vector<Call> expected = {{static_cast<uint16_t>(kProcessInput), 0x12, slot, static_cast<uint16_t>(slot - 2)}};
        if (cleared) expected.push_back({static_cast<uint16_t>(kSound), 0x2D, slot, static_cast<uint16_t>(slot - 2)});
        EXPECT_EQ(calls(o), expected);
        EXPECT_EQ(at(o, wram::Sprite_State, slot), w.state);
        // From the pattern: the counter, the frame counter and the poses.
        run_declared(w.entry, [=](CpuState& st) { waiting(st, slot, w.state, counter); },
                     {.results = with_stub_cells({qel_test::field_cells(wram::Sprite_Var14C5, slot),
                                                  qel_test::wram_cells(wram::FrameCounter),
                                                  qel_test::field_cells(wram::Sprite_Pose, slot),
                                                  qel_test::field_cells(wram::Sprite_DisplayedPose, slot)}),
                      // "dp $4C, scratch that holds the counter's value before the increment"
                      .scratch = {qel_test::dp_cells(0x4C)}});
      }
    }
  }
}

// A state other than the wait's own, the input step's change included,
// ends the frame after the input step.
TEST_F(BlinkWaitsTest, AnotherStateEndsTheFrameAfterTheInput) {
  struct Row {
    const char* what;
    uint32_t entry;
    uint16_t state, input_state;
  };
  const Row rows[] = {{"the input leaves $53", kWait53, 0x53, 0x0001}, {"the input leaves $56", kWait56, 0x56, 0x0022},
                      {"$56 in the $53 wait", kWait53, 0x56, 0},      {"$53 in the $56 wait", kWait56, 0x53, 0},
                      {"$0153 is not $53", kWait53, 0x0153, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const MachineOutcome o = run(r.entry, [&r](CpuState& st) {
      waiting(st, 4, r.state, 0x001F);
      set16(kInputState, r.input_state);
    });
    EXPECT_EQ(ids(calls(o)), std::vector<uint16_t>{static_cast<uint16_t>(kProcessInput)});
    EXPECT_EQ(at(o, wram::Sprite_State, 4), r.input_state ? r.input_state : r.state);
    EXPECT_EQ(at(o, wram::FrameCounter), kFrameCounter);
    EXPECT_EQ(at(o, wram::Sprite_Var14C5, 4), 0x001F);
    EXPECT_EQ(at(o, wram::Sprite_Pose, 4), kPose);
  }
}

// From the state's first frame: frames 1 to 15 as before, pose 0 from frame
// 16, the saved pose with the sound from frame 32, and so on every 16
// frames; the frame counter one lower each frame.
TEST_F(BlinkWaitsTest, TheCharacterBlinksWhileTheTurnPassesToTheOtherPlayer) {
  constexpr uint32_t kPoses = 0x7E3000;  // the pose after each frame
  constexpr uint16_t kFrames = 100, kSoundFrames = 0x1C90;
  stubs += "org $C0:2000\n"
           "blink_frame: STZ $" + hex4(kLogIndex) + "; LDX $82\n"
           "  JSL $BF:9F78\n"
           "  LDA $" + hex4(kFrame) + "; ASL A; TAX; LDY $82; LDA $0D11,Y; STA $7E:3000,X\n"
           "  LDA $" + hex4(kLogIndex) + "; CMP #$" + hex4(2 * states_fixture::kLogEntryBytes) + "; BNE blink_quiet; INC $" + hex4(kSoundFrames) + "\n"
           "blink_quiet: INC $" + hex4(kFrame) + "; LDA $" + hex4(kFrame) + "; CMP #$" + hex4(kFrames) +
           "; BNE blink_frame\n"
           "  RTL\n";
  const MachineOutcome o = run(0xC02000, [](CpuState& st) { waiting(st, 2, 0x53, 0); });
  int sounds = 0;
  for (uint16_t f = 1; f <= kFrames; ++f) {
    SCOPED_TRACE(f);
    const uint16_t pose = f < 16 ? kPose : ((f / 16) % 2 == 1 ? 0 : kSavedPose);
    EXPECT_EQ(qel_test::word(o, kPoses - 0x7E0000 + 2 * (f - 1)), pose);
    if (f % 32 == 0) ++sounds;
  }
  EXPECT_EQ(at(o, kSoundFrames), sounds);  // frames with two calls: the input and the sound
  EXPECT_EQ(at(o, wram::FrameCounter), kFrameCounter - kFrames);
  EXPECT_EQ(at(o, wram::Sprite_Var14C5, 2), kFrames);
}

TEST_F(BlinkWaitsTest, DeadlineCutsEndAsTheWholeRun) {
  for (const Wait& w : kWaits) {
    for (const uint16_t counter : {0x0005, 0x000F, 0x001F, 0x0FFF}) {
      SCOPED_TRACE(testing::Message() << std::hex << w.entry << " counter " << counter);
      expect_cuts(w.entry, [&w, counter](CpuState& st) { waiting(st, 4, w.state, counter); });
    }
    SCOPED_TRACE("left the state");
    expect_cuts(w.entry, [&w](CpuState& st) { waiting(st, 4, static_cast<uint16_t>(w.state ^ 0x0F), 0x001F); });
  }
  expect_cuts(kBlinkSound, [](CpuState& st) { waiting(st, 4, 0x53, 0); }, kCallKindJsr);
}

TEST_F(BlinkWaitsTest, ListingKeepsToItsStretches) {
  qel_listing::player_states_blink_waits.each_byte([](uint32_t a, uint8_t) {
    EXPECT_TRUE((a >= kWait53 && a < 0xBF9FBE) || (a >= kWait56 && a < 0xBFA02C)) << std::hex << a;
  });
}


// The waits with the whole input and the sound start real: the input
// dispatch with every button handler, input-mode tables in which mode $12
// names the wait-state exit in the B row ($BF:BF54) and the Y row
// ($BF:BF5B) and the empty step everywhere else, and the sound start
// $BF:FB27 with the command handshake against the scripted sound CPU
// (channel 6; 5 for Level_Type 5). In play mode 1 the pad of the player
// under control is read. B or Y held ends the wait once the counter has
// reached $20 before this frame's step: state 1 ($2B for level type 3) and
// the freeze mode cleared, and the wait's frame then ends after the input
// with nothing stepped. Otherwise the frame counts on, and the step from
// $1F to $20 brings the saved pose back with effect $2D.
class BlinkWaitsWithRealInputTest : public BlinkWaitsTest {
 protected:
  void SetUp() override {
    BlinkWaitsTest::SetUp();
    for (const std::string& replaced : {stub(kProcessInput, false,
                                             states_fixture::state_from(kInputState) + states_fixture::kInputStepEnd),
                                        sound_stub(kSound, true)}) {
      const size_t at = stubs.find(replaced);
      ASSERT_NE(at, std::string::npos);
      stubs.erase(at, replaced.size());
    }
    stubs += qel_test::input_mode_tables_source({{0xC283, 0x12, 0xBF54}, {0xC2A9, 0x12, 0xBF5B}});
    images.insert(images.end(), std::begin(qel_test::kInputListings), std::end(qel_test::kInputListings));
    images.insert(images.end(), {&qel_listing::sound_driver_sfx, &qel_listing::sound_driver_command});
    qel_test::add_routines(h, qel_test::kInputRoutines);
    sound_test::add_sound_routines(h);
  }
  // The run against the plain image, both against the scripted sound CPU;
  // returns the data bytes and channels it received.
  sound_test::Sent run_with_ports(uint32_t entry, const std::function<void(CpuState&)>& start, MachineOutcome& o) {
    const auto with_ports = [start](CpuState& st) {
      start(st);
      sound_test::PortResponder::install(g_ram[wram::Sound_CommandToken], 0xBB);
    };
    place_all(h);
    h.on_start(with_ports);
    o = sound_test::run_against_plain(
        h,
        [this, with_ports](DiffHarness& d) {
          place_all(d);
          d.on_start(with_ports);
        },
        entry, {.call_kind = kCallKindJsl});
    return sound_test::sent_commands();
  }
};

TEST_F(BlinkWaitsWithRealInputTest, ButtonsOfModeTwelveEndTheWaitThroughTheRealExit) {
  struct Case {
    const char* what;
    uint16_t counter, pad_held, other_pad_held, level_type, exit_state;
  };
  const Case cases[] = {
      {"nothing held: the saved pose comes back", 0x001F, 0x0000, 0x0000, 0, 0},
      {"B held one frame early", 0x001F, 0x8000, 0x0000, 0, 0},
      {"B held at $20", 0x0020, 0x8000, 0x0000, 0, 0x0001},
      {"Y held at $30, level type 3", 0x0030, 0x4000, 0x0000, 3, 0x002B},
      {"Y and B held, level type 5", 0x0FFF, 0xC000, 0x0000, 5, 0x0001},
      {"B held on the other pad", 0x0020, 0x0000, 0x8000, 0, 0},
      {"other buttons name the empty step", 0x0020, 0x3FF0 & ~0x1000, 0x0000, 0, 0},
  };
  for (const Wait& w : kWaits) {
    for (const uint16_t slot : {2, 4}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << w.entry << " slot " << slot << ": " << c.what);
        MachineOutcome o;
        const sound_test::Sent sent = run_with_ports(w.entry, [&](CpuState& st) {
          waiting(st, slot, w.state, c.counter);
          set16(wram::Game_PlayMode, 1);
          set16(wram::Game_CurrentPlayer, static_cast<uint16_t>(slot / 2));
          set16(wram::Level_Type, c.level_type);
          set16(wram::Sprite_FreezeMode, 3);
          const uint16_t own = slot == 2 ? wram::Joypad1Held : wram::Joypad2Held;
          const uint16_t other = slot == 2 ? wram::Joypad2Held : wram::Joypad1Held;
          set16(own, c.pad_held);
          set16(static_cast<uint16_t>(own + 4), c.pad_held);
          set16(other, c.other_pad_held);
          set16(static_cast<uint16_t>(other + 4), c.other_pad_held);
        }, o);
        EXPECT_TRUE(calls(o).empty()) << "no stub reached";
        if (c.exit_state != 0) {
          EXPECT_EQ(at(o, wram::Sprite_State, slot), c.exit_state);
          EXPECT_EQ(at(o, wram::Sprite_FreezeMode), 0);
          EXPECT_EQ(at(o, wram::Sprite_Var14C5, slot), c.counter);
          EXPECT_EQ(at(o, wram::FrameCounter), kFrameCounter);
          EXPECT_EQ(at(o, wram::Sprite_Pose, slot), kPose);
          EXPECT_TRUE(sent.empty());
          continue;
        }
        const auto next = static_cast<uint16_t>((c.counter + 1) & 0x0FFF);
        const bool cleared = !(next & 0x10) && (c.counter & 0x10);
        EXPECT_EQ(at(o, wram::Sprite_State, slot), w.state);
        EXPECT_EQ(at(o, wram::Sprite_FreezeMode), 3);
        EXPECT_EQ(at(o, wram::Sprite_Var14C5, slot), next);
        EXPECT_EQ(at(o, wram::FrameCounter), kFrameCounter - 1);
        EXPECT_EQ(at(o, wram::Sprite_Pose, slot), cleared ? kSavedPose : kPose);
        EXPECT_EQ(sent, (cleared ? sound_test::Sent{{0x2D, c.level_type == 5 ? 5 : 6}} : sound_test::Sent{}));
      }
    }
  }
}

}  // namespace
}  // namespace exits_waits_fixture
