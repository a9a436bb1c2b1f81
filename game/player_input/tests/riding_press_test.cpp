// The upward B stroke, the B or Y press while riding and the X rise: each
// step through its body against the interpreter, its effects checked
// against the stated speeds, sounds and pad-word changes, and the press
// removal seen by the handlers that the input dispatch runs after it.
#include "game/player_input/tests/y_button_fixture.h"

namespace {

using namespace y_button_test;

constexpr uint16_t kStroke = 0xBBAF, kStrokeSpeed = 0xBBDC, kRise = 0xBBF4, kRidingPress = 0xBC53;
constexpr uint16_t kUnchanged = 0x1234;

struct Rider {
  uint16_t slot = 2, char_index = 0, held = 0, pressed = 0, riding = 0, rise = 0;
};

void apply(const Rider& r) {
  set16(wram::Sprite_CurrentSlot, r.slot);
  set16(wram::Player_CharIndex, r.char_index);
  set16(wram::Player_PadHeld, r.held);
  set16(wram::Player_PadPressed, r.pressed);
  set16(static_cast<uint16_t>(wram::Player_RiddenBuddySlot + r.char_index), r.riding);
  set16(wram::Debug_RiseEnable, r.rise);
  set16(wram::Sprite_YSpeed + r.slot, kUnchanged);
  set16(wram::Sprite_AnimSpeed + r.slot, 0x0100);
}

class RidingPressTest : public YButtonTest {};

// The stroke acts only on a new B press: sound $75 for the lead character
// and $76 for the second, the upward speed by Up and Down, and a tripled
// animation speed only on foot.
TEST_F(RidingPressTest, StrokeSpeedSoundAndAnimationSpeed) {
  struct Case {
    uint16_t held, pressed;
  };
  const Case cases[] = {{0x8000, 0x8000}, {0x8800, 0x8000}, {0x8400, 0x8000}, {0x8C00, 0x8000},
                        {0xF3FF, 0xFFFF}, {0x8000, 0x7FFF}, {0x8800, 0x0800}, {0x0000, 0x8000}};
  for (const Case& c : cases) {
    for (const uint16_t slot : {2, 4}) {
      for (const uint16_t riding : {0x0000, 0x0020}) {
        Rider r;
        r.slot = slot;
        r.char_index = static_cast<uint16_t>(slot - 2);
        r.held = c.held;
        r.pressed = c.pressed;
        r.riding = riding;
        SCOPED_TRACE(testing::Message() << std::hex << "held " << c.held << " pressed " << c.pressed << " slot "
                                        << slot << " riding " << riding);
        const MachineOutcome o = run_scene(kStroke, r);
        const bool press = c.pressed & 0x8000;
        const uint16_t speed = (c.held & 0x0800) ? 0x0280 : (c.held & 0x0400) ? 0x0100 : 0x0200;
        EXPECT_EQ(field(o, wram::Sprite_YSpeed, slot), press ? speed : kUnchanged);
        EXPECT_EQ(field(o, wram::Sprite_AnimSpeed, slot), press && !riding ? 0x0300 : 0x0100);
        const std::vector<Call> sound = {{kSound, static_cast<uint16_t>(slot == 2 ? 0x0075 : 0x0076)}};
        EXPECT_EQ(calls(o), press ? sound : std::vector<Call>{});
        // From the pattern: the Y speed, the animation speed and the sound
        // start's DP $F5 (the stub's work).
        run_scene_declared(kStroke, r,
                           {.results = {qel_test::field_cells(wram::Sprite_YSpeed, slot),
                                        qel_test::field_cells(wram::Sprite_AnimSpeed, slot),
                                        qel_test::wram_cells(wram::Sound_EffectNumber)}});
      }
    }
  }
}

// The stroke speed on its own returns the speed in A.
TEST_F(RidingPressTest, StrokeSpeedReturnsInA) {
  const std::pair<uint16_t, uint16_t> cases[] = {{0x0000, 0x0200}, {0xF3FF, 0x0200}, {0x0800, 0x0280},
                                                 {0x0400, 0x0100}, {0x0C00, 0x0280}, {0xFFFF, 0x0280}};
  for (const auto& [held, speed] : cases) {
    Rider r;
    r.held = held;
    SCOPED_TRACE(testing::Message() << std::hex << "held " << held);
    EXPECT_EQ(run_scene(kStrokeSpeed, r).a, speed);
  }
}

// A new B or Y press is taken out of the pressed word (other bits stay);
// a riding character then runs the riding step, once.
TEST_F(RidingPressTest, RidingPressTakesBothPressesOut) {
  for (const uint16_t pressed : {0x0000, 0x8000, 0x4000, 0xC000, 0x3FFF, 0xFFFF, 0x8080, 0x4001}) {
    for (const uint16_t riding : {0x0000, 0x0018}) {
      Rider r;
      r.slot = 4;
      r.char_index = 2;
      r.pressed = pressed;
      r.riding = riding;
      SCOPED_TRACE(testing::Message() << std::hex << "pressed " << pressed << " riding " << riding);
      const MachineOutcome o = run_scene(kRidingPress, r);
      EXPECT_EQ(word(o, wram::Player_PadPressed), pressed & 0x3FFF);
      const bool acts = (pressed & 0xC000) && riding;
      const std::vector<Call> step = {{kRidingStep, riding}};
      EXPECT_EQ(calls(o), acts ? step : std::vector<Call>{});
      run_scene_declared(kRidingPress, r, {.results = {qel_test::wram_cells(wram::Player_PadPressed)}});
    }
  }
}

// The X rise sets the Y speed only while the rise enable is nonzero.
TEST_F(RidingPressTest, RiseOnlyWhileEnabled) {
  for (const uint16_t rise : {0x0000, 0x0001, 0x8000}) {
    for (const uint16_t slot : {2, 4}) {
      Rider r;
      r.rise = rise;
      r.slot = slot;
      SCOPED_TRACE(testing::Message() << std::hex << "rise " << rise << " slot " << slot);
      const MachineOutcome o = run_scene(kRise, r);
      EXPECT_EQ(field(o, wram::Sprite_YSpeed, slot), rise ? 0x0200 : kUnchanged);
      EXPECT_EQ(calls(o), std::vector<Call>{});
      run_scene_declared(kRise, r, {.results = {qel_test::field_cells(wram::Sprite_YSpeed, slot)}});
    }
  }
}

// Through the input dispatch: the Y row leads to the riding press. The B
// handler (run before the Y handler) still sees the B press; the L handler
// (run after it) sees neither press, and a held X runs the rise each frame.
TEST_F(RidingPressTest, PressRemovalSeenByLaterHandlers) {
  // Handlers of other steps: stubs that log the pressed word they see.
  stubs += "org $BF:B8DD\nLDA $80; JMP $C500\n" + logging_stub(0xBFC500, 0xB8DD, false);
  stubs += "org $BF:BEE8\nJMP $C600\n" + logging_stub(0xBFC600, 0xBEE8, false, "LDA $80; STA $1FD0");
  uint16_t spot = 0xC700;  // each behind a jump: the entries lie close to other code and rows
  for (const uint16_t a : {0xB830, 0xC1B9, 0xBF86, 0xBEEC}) {
    stubs += "org $BF:" + hex4(a) + "\nJMP $" + hex4(spot) + "\n" + logging_stub(bf(spot), a, false);
    spot = static_cast<uint16_t>(spot + 0x40);
  }
  stubs += mode_row(0xC2A9, {kRidingPress});
  for (const uint16_t row : {0xC1C5, 0xC1EB, 0xC211, 0xC237, 0xC2F5, 0xC31B}) stubs += mode_row(row, {kEmpty});
  const MachineOutcome o = run(0xBFB27C, [](CpuState& st) {
    Rider r;
    r.riding = 0x0030;
    r.rise = 1;
    apply(r);
    set16(wram::Game_PlayMode, 0);
    set16(wram::Game_TurnPlayer, 0);
    set16(wram::Joypad1Held, 0xC060);  // B, Y, X, L
    set16(wram::Joypad1New, 0xC020);   // B, Y, L newly pressed
    st.a = 3;
  });
  EXPECT_EQ(word(o, 0x1FD0), 0x0020);  // the L handler saw only its own press
  EXPECT_EQ(field(o, wram::Sprite_YSpeed, 2), 0x0200);
  const std::vector<Call> log = calls(o);
  // The B handler saw the full pressed word; the riding step ran after it.
  const auto b = std::find(log.begin(), log.end(), Call{0xB8DD, 0xC020});
  const auto ride = std::find(log.begin(), log.end(), Call{kRidingStep, 0x0030});
  EXPECT_NE(b, log.end());
  EXPECT_NE(ride, log.end());
  EXPECT_LT(b, ride);
  EXPECT_EQ(word(o, wram::Player_PadPressed), 0x0020);
}

// Frame deadlines anywhere in the stroke end as the whole run.
TEST_F(RidingPressTest, SameWhenCutByDeadlines) {
  place_all(h);
  h.on_start([](CpuState&) {
    Rider r;
    r.held = 0x8800;
    r.pressed = 0x8000;
    apply(r);
  });
  qel_test::expect_same_when_cut(h, bf(kStroke), {0, 1, 10, 30, 60, 100, 200});
  h.on_start([](CpuState&) {
    Rider r;
    r.pressed = 0xC000;
    r.riding = 0x20;
    apply(r);
  });
  qel_test::expect_same_when_cut(h, bf(kRidingPress), {0, 1, 10, 30, 60});
}

}  // namespace
