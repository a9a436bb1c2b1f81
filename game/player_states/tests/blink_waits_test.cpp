// The blinking waits while the turn passes to the other player: the pad in
// input mode $12 every frame; while the state is still the wait's own ($53
// or $56) the frame counter steps back and the 12-bit counter on, pose 0
// whenever its bit 4 becomes set, the saved pose with sound $2D whenever it
// becomes clear. Every run is the body against the interpreter on the same
// image; the effects are worked out here from the stated rules.
#include "game/player_states/player_states_blink_waits.bodies.h"
#include "game/player_states/player_states_blink_waits.image.h"
#include "game/player_states/tests/exits_waits_fixture.h"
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

}  // namespace
}  // namespace exits_waits_fixture
