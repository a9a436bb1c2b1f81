// The input dispatch with the real vertical and horizontal handlers and
// steps (the other buttons' handlers are logging stubs): one frame whose
// steps are checked against the stated targets, and a recorded sequence of
// 300 frames of pad words (every button, chords, presses and holds, the
// input mode changing) run frame by frame through the bodies and in the
// interpreter, each frame starting from the state the previous one left.
#include "game/player_input/tests/player_input_fixture.h"

namespace {

using namespace player_input_test;

constexpr uint32_t kDispatch = 0xBFB27C;
constexpr uint16_t kEmpty = 0xBA39, kProbeHeight = 0x1F70;

// Stubs for the handlers this folder does not have yet, and the callees of
// the steps. The handler at $C1B9 lies just before the input-mode rows and
// the L and R handlers two bytes apart: their entries lead to stubs
// elsewhere.
std::string other_stubs() {
  std::string s;
  for (const uint16_t a : {0xB830, 0xB8DD, 0xBBF4, 0xBC4B, 0xBC06, 0xBF86, 0xBEEC}) s += recording_stub(a, a);
  s += "org $BF:C1B9\nJMP $C400\n" + recording_stub(0xC400, 0xC1B9);
  s += "org $BF:BEE8\nBRA $BF00\n" + recording_stub(0xBF00, 0xBEE8);
  s += "org $BF:BEEA\nBRA $BF20\n" + recording_stub(0xBF20, 0xBEEA);
  s += recording_stub(kEmpty, kEmpty) + recording_stub(0xA9B3, 0xA9B3);
  s += "org $81:8003\nPEA $8181; PLB; PLB; LDA $" + hex4(kProbeHeight) + "; RTL\n";
  // Rows: each mode leads each handler to a different step of its row.
  s += mode_row(0xC1C5, {0xB5B6, 0xB5D1, 0xB5DA, 0xB5E4, 0xB634, 0xB640, 0xB64B, 0xC192, kEmpty});
  s += mode_row(0xC1EB, {0xB6CD, 0xB6E8, 0xB6F1, 0xB6FB, 0xB743, 0xB74F, 0xB75A, 0xC192, kEmpty});
  s += mode_row(0xC211, {0xB3A0, 0xB3BB, 0xB3C4, 0xB3E5, kEmpty});
  s += mode_row(0xC237, {0xB413, 0xB42E, 0xB437, 0xB456, kEmpty});
  s += mode_row(0xC2F5, {0xC192, kEmpty});
  s += mode_row(0xC31B, {0xC1B3, kEmpty});
  return s;
}

void standing_player() {
  set16(wram::Sprite_CurrentSlot, 2);
  set16(wram::Player_CharIndex, 0);
  set16(wram::Sprite_ContactFlags + 2, 0x0101);
  set16(wram::Sprite_SlopeFlags + 2, 0x0002);
  set16(wram::Level_SteepSlopeLimit, 6);
  set16(wram::Sprite_XPos + 2, 0x0400);
  set16(wram::Sprite_YPos + 2, 0x0100);
  set16(kProbeHeight, 0x00F0);
  set16(wram::Sprite_State + 2, 0x0003);
  set16(wram::Player_AttachedSlot, 0x0010);
}

class InputSequenceTest : public PlayerInputTest {
 protected:
  void SetUp() override {
    PlayerInputTest::SetUp();
    stubs = other_stubs();
  }
};

// Left and Up held: the Left walk step and the fixed Up step run through the
// rows; B and Y not held run their handlers.
TEST_F(InputSequenceTest, HeldDirectionsReachTheirSteps) {
  const MachineOutcome o = run(kDispatch, [](CpuState& st) {
    standing_player();
    set16(wram::Joypad1Held, 0x4A00);  // Y, Up, Left
    set16(wram::Joypad1New, 0x0200);
    st.a = 15;  // Left row: walk step; Up row: fixed step
  });
  EXPECT_EQ(field(o, wram::Sprite_TargetXSpeed, 2), 0xFD00);  // running speed $0300 to the left
  EXPECT_EQ(field(o, wram::Sprite_TargetYSpeed, 2), 0x0300);
  EXPECT_EQ(field(o, wram::Player_CharFlags, 0), 0x0004);     // the walk step chose the running form
  EXPECT_EQ(call_log(o), (std::vector<uint16_t>{0xC1B9, 0xBC4B}));
  // Nothing held, mode 0: both stop steps.
  const MachineOutcome n = run(kDispatch, [](CpuState& st) {
    standing_player();
    set16(wram::Sprite_TargetXSpeed + 2, 0x0300);
    set16(wram::Sprite_TargetYSpeed + 2, 0x0300);
    set16(wram::Sprite_XSpeed + 2, 0x0280);
    st.a = 0;
  });
  EXPECT_EQ(field(n, wram::Sprite_TargetXSpeed, 2), 0x0000);
  EXPECT_EQ(field(n, wram::Sprite_TargetYSpeed, 2), 0x0000);
  EXPECT_EQ(field(n, wram::Sprite_XSpeed, 2), 0x0280);
}

// 300 recorded frames, bodies against the interpreter frame by frame.
TEST_F(InputSequenceTest, RecordedPadSequenceAgreesFrameByFrame) {
  const uint16_t chords[] = {0x0A00, 0x0500, 0x0C00, 0x0300, 0x4200, 0x4100, 0x8080, 0x2000, 0x1000, 0x0040, 0x0030,
                             0x4400, 0x4800, 0xFFF0, 0x0000, 0x0200, 0x0100, 0x0800, 0x0400};
  RecordedPads pads{.seed = 0x1234567, .chords = chords, .hold = 5};
  for (int f = 0; f < 300; ++f) {
    pads.next_frame(f);
    const uint16_t mode = static_cast<uint16_t>((f / 3 + f % 7) % 19);
    const uint16_t play_mode = (f / 50) % 3 == 1 ? 1 : 0;
    SCOPED_TRACE(testing::Message() << "frame " << f << std::hex << " held " << pads.held[0] << " mode " << mode);
    carried_frame(kDispatch, mode, standing_player, [&] {
      set16(kLogIndex, 0);
      set16(wram::FrameCounter, static_cast<uint16_t>(f));
      set16(wram::Game_PlayMode, play_mode);
      set16(wram::Game_CurrentPlayer, static_cast<uint16_t>(1 + (f / 25) % 2));
      set16(wram::Game_CodeFlags, f % 2);
      set16(wram::Debug_Mode, (f / 90) % 2);
      pads.write();
    });
    if (HasFailure()) break;
  }
}

}  // namespace
