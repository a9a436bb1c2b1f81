// The Y button held: the Y handler's row, the main Y-held step's routes, the
// phase steps, the Down+Y step, the dash set-up and start (speeds, stamps,
// flags, facing) and the chain from a bank-$BE caller. Every run is the body
// against the interpreter; the effects are checked against models written
// from the stated rules, and a few frames through the input dispatch show
// the press buffer, the speed-up and the phases natively.
#include "game/player_input/tests/y_button_fixture.h"

namespace {

using namespace y_button_test;

constexpr uint16_t kYHandler = 0xBC4B, kMain = 0xBC6B, kPhaseZero = 0xBC97, kDownY = 0xBC9A, kDashPhase = 0xBCD7;
constexpr uint16_t kPressReset = 0xBD3A, kSetup = 0xBD4F, kStart = 0xBDA9, kStamp = 0xBDD5, kFaster = 0xBDE7;
constexpr uint16_t kRidingY = 0xBE0D, kPickUp = 0xBE39, kRidingPress = 0xBC53, kYStamps = 0xBED1, kWaitExit = 0xBF5B;
constexpr uint16_t kFrame = 0x0100;  // the frame counter in every single-call case
constexpr uint16_t kUnchanged = 0x1234, kPhaseMark = 0x0005;

struct Dasher {
  uint16_t slot = 2, char_index = 0, held = 0x4000, pressed = 0x4000, frame = kFrame, press_frame = 0x00F0;
  uint16_t prev_run = 0x0000, anim = 0x0001, gap = 0, y_speed = 0xFF00, frame_flags = 0, slope = 0x0002, limit = 6;
  uint16_t riding = 0, held_actor = 0, phase = kPhaseMark, speed = 0x0100, oam = 0, flags = 0x0000, buddy_type = 9;
};

void apply(const Dasher& d) {
  set16(wram::Sprite_CurrentSlot, d.slot);
  set16(wram::Player_CharIndex, d.char_index);
  set16(wram::Player_PadHeld, d.held);
  set16(wram::Player_PadPressed, d.pressed);
  set16(wram::FrameCounter, d.frame);
  set16(wram::Player_FrameFlags, d.frame_flags);
  set16(wram::Level_SteepSlopeLimit, d.limit);
  set16(wram::Sound_ContactCounter, 3);
  const uint16_t c = d.char_index, s = d.slot;
  set16(static_cast<uint16_t>(wram::Player_YPressFrame + c), d.press_frame);
  set16(static_cast<uint16_t>(wram::Player_DashStartFrame + c), kUnchanged);
  set16(static_cast<uint16_t>(wram::Player_PrevRunStamp + c), d.prev_run);
  set16(static_cast<uint16_t>(wram::Player_RequestedAnimation + c), d.anim);
  set16(static_cast<uint16_t>(wram::Player_RiddenBuddySlot + c), d.riding);
  set16(static_cast<uint16_t>(wram::Player_HeldActorSlot + c), d.held_actor);
  set16(static_cast<uint16_t>(wram::Player_AttackWord + c), d.phase);
  set16(static_cast<uint16_t>(wram::Player_DashSpeed + c), d.speed);
  set16(static_cast<uint16_t>(wram::Player_CharFlags + c), d.flags);
  set16(wram::Sprite_SurfaceGap + s, d.gap);
  set16(wram::Sprite_YSpeed + s, d.y_speed);
  set16(wram::Sprite_SlopeFlags + s, d.slope);
  set16(wram::Sprite_OamAttr + s, d.oam);
  set16(wram::Sprite_XSpeed + s, 0x0155);
  set16(wram::Sprite_TargetXSpeed + s, kUnchanged);
  set16(wram::Sprite_State + s, 0x0003);
  if (d.riding) set16(wram::Sprite_Type + d.riding, d.buddy_type);
  set16(kScanFound, 0);  // the pick-up finds nothing unless a case says so
}

// The dash as stated: state $12, the target speed signed by the facing,
// flag bit 7, animation $18 then the probe.
void expect_dash(const MachineOutcome& o, const Dasher& d, uint16_t speed, const std::vector<Call>& before = {}) {
  EXPECT_EQ(field(o, wram::Sprite_State, d.slot), 0x0012);
  EXPECT_EQ(field(o, wram::Player_DashSpeed, d.char_index), speed);
  EXPECT_EQ(field(o, wram::Sprite_TargetXSpeed, d.slot), (d.oam & 0x4000) ? static_cast<uint16_t>(-speed) : speed);
  EXPECT_EQ(field(o, wram::Sprite_XSpeed, d.slot), 0x0155);
  EXPECT_EQ(field(o, wram::Player_CharFlags, d.char_index) & 0x0080, 0x0080);
  std::vector<Call> expected = before;
  expected.push_back({kSetAnimation, 0x0018});
  expected.push_back({kProbeStop, 0x0018});
  const std::vector<Call> log = calls(o);
  EXPECT_EQ(std::vector<Call>(log.end() - std::min(log.size(), expected.size()), log.end()), expected);
}

class YDashTest : public YButtonTest {
 protected:
  MachineOutcome call(uint16_t entry, const Dasher& d, uint8_t kind = kCallKindJsr) {
    return run(bf(entry), [entry, d](CpuState& st) {
      apply(d);
      entry_registers(entry, d, st);
    }, kind);
  }
  // The registers the text hands each entry: the Down+Y step and the
  // dash start "X = player slot, Y = character index"; the dash set-up,
  // which its callers call "with Y = character index and X = slot" (the
  // dash start after it needs that X); the phase steps, reached by the
  // jump through the phase table after "Y := DP $84", Y = the character
  // index and X = the phase x 2; the main Y-held step, reached by the Y
  // row's table jump, A = X = the mode x 2 (mode 1 here); the riding Y
  // step, by the main step's jump after "Y := DP $84", Y = the character
  // index and X as the main step got it. Nothing else is given.
  static void entry_registers(uint16_t entry, const Dasher& d, CpuState& st) {
    switch (entry) {
      case kDownY:
      case kStart:
      case kSetup:
        st.x = d.slot;
        st.y = d.char_index;
        break;
      case kDashPhase:
      case kStamp:
      case kFaster:
      case kPhaseZero:
        st.x = static_cast<uint16_t>(d.phase << 1);
        st.y = d.char_index;
        break;
      case kMain: st.x = st.a = 0x0002; break;
      case kRidingY:
        st.x = 0x0002;
        st.y = d.char_index;
        break;
      default: break;
    }
  }
  // The same from the pattern: the character's press and dash-start
  // stamps, action phase, dash speed and flags; the slot's state and speeds;
  // the chain count $1E17; "DP $76 scratch"; the animation the stub
  // records.
  void call_declared(uint16_t entry, const Dasher& d, uint8_t kind = kCallKindJsr) {
    const uint16_t c = d.char_index;
    std::vector<qel_test::Cells> results = {qel_test::wram_cells(wram::Sound_ContactCounter)};
    for (const uint16_t base : {wram::Player_YPressFrame, wram::Player_DashStartFrame, wram::Player_AttackWord,
                                wram::Player_DashSpeed, wram::Player_CharFlags, wram::Player_RequestedAnimation}) {
      results.push_back(qel_test::wram_cells(base + c));
    }
    for (const uint16_t base : {wram::Sprite_State, wram::Sprite_XSpeed, wram::Sprite_TargetXSpeed}) {
      results.push_back(qel_test::field_cells(base, d.slot));
    }
    run_declared(bf(entry), [entry, d](CpuState& st) {
      apply(d);
      entry_registers(entry, d, st);
    }, {.results = results, .scratch = {qel_test::dp_cells(0x76)}}, kind);
  }
};

// Stubs behind jumps at the entries of the steps a routing test watches.
class YDashRoutingTest : public YDashTest {
 protected:
  void stub(uint16_t entry, const std::string& extra = "", unsigned spoils = qel_test::kSpoilAll) {
    stubs += "org $BF:" + hex4(entry) + "\nJMP $" + hex4(spot_) + "\n" +
             logging_stub(bf(spot_), entry, false, extra, spoils);
    spot_ = static_cast<uint16_t>(spot_ + 0x40);
  }

 private:
  uint16_t spot_ = 0xC700;
};

class YHandlerRowTest : public YDashRoutingTest {
 protected:
  std::vector<uint32_t> stubbed() const override { return {bf(kRidingPress), bf(kMain)}; }
};

class MainStepRouteTest : public YDashRoutingTest {
 protected:
  std::vector<uint32_t> stubbed() const override {
    return {bf(kPickUp), bf(kPhaseZero), bf(kDashPhase), bf(kStamp), bf(kFaster), bf(kRidingY)};
  }
};

// The Y handler follows the Y row by the input mode; the step is entered
// with A = mode x 2.
TEST_F(YHandlerRowTest, YHandlerFollowsItsRow) {
  const std::vector<uint16_t> steps = {kRidingPress, kMain, kYStamps, kWaitExit, kEmpty};
  for (const uint16_t s : {kRidingPress, kMain, kYStamps, kWaitExit}) stub(s);
  stubs += mode_row(0xC2A9, steps);
  for (uint16_t mode = 0; mode < 19; ++mode) {
    SCOPED_TRACE(testing::Message() << "mode " << mode);
    const MachineOutcome o = run(bf(kYHandler), [mode](CpuState&) { set16(wram::Player_InputMode, mode); });
    EXPECT_EQ(calls(o), (std::vector<Call>{{steps[mode % steps.size()], static_cast<uint16_t>(mode * 2)}}));
  }
}

// The main step: riding goes to the riding Y step, carrying does nothing,
// a successful pick-up ends the frame, else the phase table's step runs
// (entered with A = phase x 2).
TEST_F(MainStepRouteTest, MainStepRoutes) {
  for (const uint16_t s : {kRidingY, kPhaseZero, kDashPhase, kStamp, kFaster}) stub(s);
  stub(kPickUp, "LDA $" + hex4(kScanFound) + "; LSR A", qel_test::kSpoilAXY);  // answers in the carry
  stubs += "org $BF:BC8D\ndw $BC97, $BCD7, $BDD5, $BDE7, $BA39\n";
  struct Case {
    uint16_t riding, held_actor, picks, phase;
    std::vector<Call> log;
  };
  const Case cases[] = {
      {0x20, 0, 0, 0, {{kRidingY, 0x20}}},
      {0x20, 0x10, 1, 1, {{kRidingY, 0x20}}},
      {0, 0x10, 1, 1, {}},
      {0, 0, 1, 1, {{kPickUp, 0}}},
      {0, 0, 0, 0, {{kPickUp, 0}, {kPhaseZero, 0}}},
      {0, 0, 0, 1, {{kPickUp, 0}, {kDashPhase, 2}}},
      {0, 0, 0, 2, {{kPickUp, 0}, {kStamp, 4}}},
      {0, 0, 0, 3, {{kPickUp, 0}, {kFaster, 6}}},
      {0, 0, 0, 4, {{kPickUp, 0}, {kEmpty, 8}}},
  };
  for (const Case& c : cases) {
    for (const uint16_t slot : {2, 4}) {
      Dasher d;
      d.slot = slot;
      d.char_index = static_cast<uint16_t>(slot - 2);
      d.riding = c.riding;
      d.held_actor = c.held_actor;
      d.phase = c.phase;
      SCOPED_TRACE(testing::Message() << std::hex << "riding " << c.riding << " held " << c.held_actor << " picks "
                                      << c.picks << " phase " << c.phase << " slot " << slot);
      const MachineOutcome o = run(bf(kMain), [d, c](CpuState&) {
        apply(d);
        set16(kScanFound, c.picks);
      });
      // The pick-up stub logs the A it was called with; only the order counts.
      std::vector<Call> log = calls(o);
      for (Call& e : log) {
        if (e.first == kPickUp) e.second = 0;
      }
      EXPECT_EQ(log, c.log);
    }
  }
}

// The Down+Y step acts only for the lead character on a new Y press with
// Down held, not above the ground, not while $67 is requested.
TEST_F(YDashTest, DownYStep) {
  struct Case {
    const char* what;
    std::function<void(Dasher&)> set;
    bool acts;
  };
  const Case cases[] = {
      {"Down held, Y pressed", [](Dasher& d) { d.held = 0x4400; }, true},
      {"every other button too", [](Dasher& d) { d.held = 0xFFFF; d.pressed = 0xFFFF; }, true},
      {"gap positive", [](Dasher& d) { d.held = 0x0400; d.gap = 0x0005; }, true},
      {"no Down", [](Dasher& d) { d.held = 0xFBFF; }, false},
      {"no new Y", [](Dasher& d) { d.held = 0x4400; d.pressed = 0xBFFF; }, false},
      {"above the ground", [](Dasher& d) { d.held = 0x4400; d.gap = 0xFFFF; }, false},
      {"second character", [](Dasher& d) { d.held = 0x4400; d.slot = 4; d.char_index = 2; }, false},
      {"$67 requested", [](Dasher& d) { d.held = 0x4400; d.anim = 0x0067; }, false},
  };
  for (const Case& c : cases) {
    Dasher d;
    c.set(d);
    SCOPED_TRACE(c.what);
    const MachineOutcome o = call(kDownY, d);
    EXPECT_EQ(o.flag_c, c.acts ? 1 : 0);
    EXPECT_EQ(field(o, wram::Sprite_XSpeed, d.slot), c.acts ? 0 : 0x0155);
    EXPECT_EQ(field(o, wram::Sprite_State, d.slot), c.acts ? 0x0052 : 0x0003);
    EXPECT_EQ(field(o, wram::Player_AttackWord, d.char_index), c.acts ? 0 : kPhaseMark);
    EXPECT_EQ(calls(o), (c.acts ? std::vector<Call>{{kSetAnimation, 0x0067}} : std::vector<Call>{}));
  }
}

// The phase that starts dashes, against a model of the stated rule.
TEST_F(YDashTest, DashPhaseStepFollowsTheStatedRule) {
  struct Case {
    const char* what;
    std::function<void(Dasher&)> set;
  };
  const Case cases[] = {
      {"new press, landing", [](Dasher&) {}},
      {"press 7 frames old", [](Dasher& d) { d.pressed = 0; d.press_frame = kFrame - 7; }},
      {"press this frame, stamped", [](Dasher& d) { d.pressed = 0; d.press_frame = kFrame; }},
      {"press 8 frames old", [](Dasher& d) { d.pressed = 0; d.press_frame = kFrame - 8; }},
      {"stamp ahead", [](Dasher& d) { d.pressed = 0; d.press_frame = kFrame + 1; }},
      {"stamp far behind", [](Dasher& d) { d.pressed = 0; d.press_frame = kFrame + 0x8000; }},
      {"animation $17", [](Dasher& d) { d.anim = 0x17; }},
      {"animation $16", [](Dasher& d) { d.anim = 0x16; }},
      {"animation $18", [](Dasher& d) { d.anim = 0x18; }},
      {"above the ground", [](Dasher& d) { d.gap = 0xFFFF; }},
      {"gap positive: reset", [](Dasher& d) { d.gap = 0x0001; }},
      {"gap positive, carrying", [](Dasher& d) { d.gap = 0x0001; d.held_actor = 0x10; }},
      {"gap positive, no press", [](Dasher& d) { d.gap = 0x0001; d.pressed = 0; }},
      {"rising: reset", [](Dasher& d) { d.y_speed = 0x0100; }},
      {"at rest: reset", [](Dasher& d) { d.y_speed = 0x0000; }},
      {"frame flags bit 0", [](Dasher& d) { d.frame_flags = 0x0001; }},
      {"frame flags other bits", [](Dasher& d) { d.frame_flags = 0xFFFE; }},
      {"slope 5, limit 6", [](Dasher& d) { d.slope = 0x85; }},
      {"slope 6, limit 6", [](Dasher& d) { d.slope = 0x06; }},
      {"slope 5, limit 5", [](Dasher& d) { d.slope = 0x0D; d.limit = 5; }},
      {"Down+Y first", [](Dasher& d) { d.held = 0x4400; }},
      {"Down+Y, second character", [](Dasher& d) { d.held = 0x4400; d.slot = 4; d.char_index = 2; }},
      {"second character, facing left", [](Dasher& d) { d.slot = 4; d.char_index = 2; d.oam = 0x4000; }},
  };
  for (const Case& c : cases) {
    Dasher d;
    c.set(d);
    SCOPED_TRACE(c.what);
    const MachineOutcome o = call(kDashPhase, d);
    const bool press = d.pressed & 0x4000;
    const bool down_y = (d.held & 0x0400) && press && static_cast<int16_t>(d.gap) >= 0 && d.char_index == 0 &&
                        d.anim != 0x67;
    bool reset = false, dash = false;
    if (!down_y && d.anim != 0x16 && d.anim != 0x17 && static_cast<int16_t>(d.gap) >= 0) {
      if (d.gap != 0 || static_cast<int16_t>(d.y_speed) >= 0) {
        reset = press && d.held_actor == 0;
      } else {
        const int16_t age = static_cast<int16_t>(d.frame - d.press_frame);
        const bool buffered = press || (age >= 0 && age < 8);
        dash = buffered && !(d.frame_flags & 1) && (d.slope & 7) < d.limit;
      }
    }
    // A new press stamps the frame; so does a dash's set-up.
    EXPECT_EQ(field(o, wram::Player_YPressFrame, d.char_index), (press && !down_y) || dash ? kFrame : d.press_frame);
    const uint16_t phase = down_y || reset ? 0 : dash ? 1 : kPhaseMark;
    EXPECT_EQ(field(o, wram::Player_AttackWord, d.char_index), phase);
    if (dash) {
      expect_dash(o, d, d.slot == 2 ? 0x0100 : 0x0120);
    } else {
      EXPECT_EQ(field(o, wram::Sprite_State, d.slot), down_y ? 0x0052 : 0x0003);
      EXPECT_EQ(field(o, wram::Sprite_TargetXSpeed, d.slot), kUnchanged);
    }
    call_declared(kDashPhase, d);
  }
}

// Dash speeds and stamps of the set-up: $0100, $0300 with Left or Right,
// $0400 and flag bit 6 when the previous run stamp is under 16 frames old
// (signed), the second character one eighth faster; X and Y kept.
TEST_F(YDashTest, DashSetUpSpeedsStampsAndFlags) {
  for (const uint16_t held : {0x0000, 0x0100, 0x0200, 0x0300, 0x0C00, 0xFCFF}) {
    for (const uint16_t age : {0x0000, 0x000F, 0x0010, 0x0011, 0xFFFF, 0x8005, 0x800F, 0x7FFF}) {
      for (const uint16_t slot : {2, 4}) {
        Dasher d;
        d.slot = slot;
        d.char_index = static_cast<uint16_t>(slot - 2);
        d.held = held;
        d.prev_run = static_cast<uint16_t>(kFrame - age);
        d.flags = age & 1 ? 0xFFBF : 0x0040;
        SCOPED_TRACE(testing::Message() << std::hex << "held " << held << " age " << age << " slot " << slot);
        const MachineOutcome o = call(kSetup, d, kCallKindJsl);
        const bool recent = static_cast<int16_t>(age - 16) < 0;
        const uint16_t base = recent ? 0x0400 : (held & 0x0300) ? 0x0300 : 0x0100;
        const uint16_t speed = slot == 2 ? base : static_cast<uint16_t>(base + base / 8);
        const uint16_t c = d.char_index;
        EXPECT_EQ(field(o, wram::Player_DashSpeed, c), speed);
        EXPECT_EQ(field(o, wram::Player_AttackWord, c), 1);
        EXPECT_EQ(word(o, wram::Sound_ContactCounter), 0);
        EXPECT_EQ(field(o, wram::Player_YPressFrame, c), kFrame);
        EXPECT_EQ(field(o, wram::Player_DashStartFrame, c), kFrame);
        EXPECT_EQ(field(o, wram::Player_CharFlags, c), recent ? (d.flags | 0x0040) : (d.flags & 0xFFBF));
        if (slot == 4) {
          EXPECT_EQ(word(o, 0x0076), base);
        }
        EXPECT_EQ(o.x, slot);
        EXPECT_EQ(o.y, c);
        EXPECT_EQ(calls(o), std::vector<Call>{});
        call_declared(kSetup, d, kCallKindJsl);
      }
    }
  }
  // The stated figures of the second character, directly.
  for (const auto& [held, age, speed] : {std::tuple<uint16_t, uint16_t, uint16_t>{0, 0x40, 0x0120},
                                         {0x0200, 0x40, 0x0360}, {0, 0, 0x0480}}) {
    Dasher d;
    d.slot = 4;
    d.char_index = 2;
    d.held = held;
    d.prev_run = static_cast<uint16_t>(kFrame - age);
    EXPECT_EQ(field(call(kSetup, d, kCallKindJsl), wram::Player_DashSpeed, 2), speed);
  }
}

// The dash start: the facing signs the speed; the probe may stop it.
TEST_F(YDashTest, DashStartFacingFlagAndProbe) {
  for (const uint16_t speed : {0x0100, 0x0480, 0x0800, 0x0000}) {
    for (const uint16_t oam : {0x0000, 0x4000, 0xBFFF, 0xFFFF}) {
      for (const uint16_t slot : {2, 4}) {
        for (const uint16_t blocked : {0, 1}) {
          Dasher d;
          d.slot = slot;
          d.char_index = static_cast<uint16_t>(slot - 2);
          d.speed = speed;
          d.oam = oam;
          d.flags = 0x0100;
          SCOPED_TRACE(testing::Message() << std::hex << "speed " << speed << " oam " << oam << " slot " << slot
                                          << " blocked " << blocked);
          const MachineOutcome o = run(bf(kStart), [d, blocked](CpuState& st) {
            apply(d);
            set16(kProbeBlocked, blocked);
            st.x = d.slot;
            st.y = d.char_index;
          }, kCallKindJsl);
          if (blocked) {
            EXPECT_EQ(field(o, wram::Sprite_TargetXSpeed, slot), 0);
            EXPECT_EQ(field(o, wram::Sprite_XSpeed, slot), 0);
            EXPECT_EQ(field(o, wram::Sprite_State, slot), 0x0012);
          } else {
            expect_dash(o, d, speed);
          }
          EXPECT_EQ(field(o, wram::Player_CharFlags, d.char_index), 0x0180);
          EXPECT_EQ(calls(o), (std::vector<Call>{{kSetAnimation, 0x0018}, {kProbeStop, 0x0018}}));
        }
      }
    }
  }
}

// The speed-up phase: phase 3, the press stamp, $0100 more up to $0800,
// and the dash started again.
TEST_F(YDashTest, SpeedUpPhaseStep) {
  const std::pair<uint16_t, uint16_t> cases[] = {{0x0100, 0x0200}, {0x06FF, 0x07FF}, {0x0700, 0x0800},
                                                 {0x0750, 0x0800}, {0x0800, 0x0800}, {0xFF00, 0x0000}};
  for (const auto& [before, after] : cases) {
    Dasher d;
    d.speed = before;
    d.oam = before & 0x0100 ? 0x4000 : 0;
    d.pressed = 0;
    SCOPED_TRACE(testing::Message() << std::hex << "speed " << before);
    const MachineOutcome o = call(kFaster, d);
    EXPECT_EQ(field(o, wram::Player_AttackWord, 0), 3);
    EXPECT_EQ(field(o, wram::Player_YPressFrame, 0), kFrame);
    expect_dash(o, d, after);
  }
}

// The small phase steps: the press stamp only, and the press reset (also
// reached through the phase-0 step).
TEST_F(YDashTest, PressStampAndPressReset) {
  for (const uint16_t pressed : {0x0000, 0x4000, 0xBFFF, 0xFFFF}) {
    for (const uint16_t held_actor : {0x0000, 0x0012}) {
      Dasher d;
      d.slot = 4;
      d.char_index = 2;
      d.pressed = pressed;
      d.held_actor = held_actor;
      SCOPED_TRACE(testing::Message() << std::hex << "pressed " << pressed << " held " << held_actor);
      const bool press = pressed & 0x4000;
      const MachineOutcome s = call(kStamp, d);
      EXPECT_EQ(field(s, wram::Player_YPressFrame, 2), press ? kFrame : d.press_frame);
      EXPECT_EQ(field(s, wram::Player_AttackWord, 2), kPhaseMark);
      for (const uint16_t entry : {kPressReset, kPhaseZero}) {
        const MachineOutcome r = call(entry, d);
        EXPECT_EQ(field(r, wram::Player_AttackWord, 2), press && !held_actor ? 0 : kPhaseMark);
        EXPECT_EQ(field(r, wram::Player_YPressFrame, 2), d.press_frame);
      }
    }
  }
}

// Y pressed while riding: the riding animation $3A for a type-9 buddy,
// unless $3A or $3F is requested.
TEST_F(YDashTest, RidingYStep) {
  for (const uint16_t pressed : {0x4000, 0xBFFF}) {
    for (const uint16_t type : {0x0009, 0x0008, 0x000A, 0x0109}) {
      for (const uint16_t anim : {0x0001, 0x003A, 0x003F, 0x0039}) {
        Dasher d;
        d.slot = 4;
        d.char_index = 2;
        d.riding = 0x0014;
        d.buddy_type = type;
        d.anim = anim;
        d.pressed = pressed;
        SCOPED_TRACE(testing::Message() << std::hex << "pressed " << pressed << " type " << type << " anim " << anim);
        const bool acts = (pressed & 0x4000) && type == 9 && anim != 0x3A && anim != 0x3F;
        const MachineOutcome o = call(kRidingY, d);
        EXPECT_EQ(calls(o), (acts ? std::vector<Call>{{kRidingAnimation, 0x003A}} : std::vector<Call>{}));
        // Through the main step as well, with nothing else happening.
        EXPECT_EQ(calls(call(kMain, d)), calls(o));
      }
    }
  }
}

// The chain: a bank-$BE animation callback, as described, calls the set-up
// and the start by JSL while Y was pressed less than 20 frames ago (signed),
// which restarts the dash with a fresh speed.
TEST_F(YDashTest, ChainFromTheAnimationCallback) {
  stubs += "org $BE:9267\nLDY $84; LDA $28; SEC; SBC $16A1,Y; SEC; SBC #$0014; BPL no_chain\n"
           "JSL $BFBD4F; JSL $BFBDA9\nno_chain: RTL\n";
  for (const uint16_t age : {0xFFFF, 0x0000, 0x0013, 0x0014, 0x0100, 0x8000}) {
    Dasher d;
    d.slot = 4;
    d.char_index = 2;
    d.oam = 0x4000;
    d.speed = 0x0700;
    d.held = 0x0100;
    d.prev_run = 0x0000;
    d.press_frame = static_cast<uint16_t>(kFrame - age);
    SCOPED_TRACE(testing::Message() << std::hex << "age " << age);
    const auto start = [d](CpuState& st) {
      apply(d);
      st.x = d.slot;
    };
    const bool chains = static_cast<int16_t>(age - 20) < 0;
    MachineOutcome o;
    if (chains) {
      o = run(0xBE9267, start, kCallKindJsl);
    } else {  // no body runs: the caller alone, interpreted
      place_all(h);
      h.on_start(start);
      o = h.run(0xBE9267, {.way = qel_test::RunWay::Interpreted, .call_kind = kCallKindJsl});
      EXPECT_TRUE(o.finished);
    }
    if (chains) {
      expect_dash(o, d, 0x0360);
      EXPECT_EQ(field(o, wram::Player_AttackWord, 2), 1);
      EXPECT_EQ(field(o, wram::Player_DashStartFrame, 2), kFrame);
    } else {
      EXPECT_EQ(field(o, wram::Player_DashSpeed, 2), 0x0700);
      EXPECT_EQ(calls(o), std::vector<Call>{});
    }
  }
}

// Frames through the input dispatch, each from the state the previous one
// left: a Y press in the air is buffered and starts the dash on landing
// within 8 frames; the set-up phase stamps only; a hit's phase speeds the
// dash up and it goes on in phase 3. A press 8 frames before landing starts
// nothing.
TEST_F(YDashTest, PressBufferSpeedUpAndPhasesThroughTheDispatch) {
  uint16_t spot = 0xC700;
  for (const uint16_t a : {0xB830, 0xB8DD, 0xC1B9, 0xBF86, 0xBEEC, 0xBEE8}) {
    stubs += "org $BF:" + hex4(a) + "\nJMP $" + hex4(spot) + "\n" + logging_stub(bf(spot), a, false);
    spot = static_cast<uint16_t>(spot + 0x40);
  }
  stubs += mode_row(0xC2A9, {kMain});
  for (const uint16_t row : {0xC1C5, 0xC1EB, 0xC211, 0xC237, 0xC2F5, 0xC31B}) stubs += mode_row(row, {kEmpty});
  stubs += "org $BF:BC8D\ndw $BCD7, $BDD5, $BDE7, $BDD5, $BC97\n";
  struct Frame {
    uint16_t held, pressed, y_speed, gap, set_phase;  // set_phase: 0xFFFF keeps the phase
    uint16_t phase, speed, state;                    // after the frame
  };
  for (const uint16_t delay : {5, 8}) {
    const bool buffered = delay < 8;
    std::vector<Frame> frames = {{0x4000, 0x4000, 0x0200, 0x0004, 0xFFFF, 0, 0x0000, 3}};  // press while rising
    for (uint16_t f = 1; f < delay; ++f) frames.push_back({0x4000, 0, 0xFF00, 0x0002, 0xFFFF, 0, 0x0000, 3});
    if (buffered) {
      frames.push_back({0x4100, 0, 0xFF00, 0, 0xFFFF, 1, 0x0300, 0x12});  // landing: dash, Right held
      frames.push_back({0x4000, 0x4000, 0xFF00, 0, 0xFFFF, 1, 0x0300, 0x12});  // set-up phase: stamp
      frames.push_back({0x4000, 0, 0xFF00, 0, 2, 3, 0x0400, 0x12});            // a hit's phase: faster
      frames.push_back({0x4000, 0, 0xFF00, 0, 0xFFFF, 3, 0x0400, 0x12});
    } else {
      frames.push_back({0x4100, 0, 0xFF00, 0, 0xFFFF, 0, 0x0000, 3});  // landing too late: nothing
    }
    carried.clear();
    const auto first = [] {
      apply(Dasher{.press_frame = 0x7000, .phase = 0, .speed = 0});
      set16(wram::Game_PlayMode, 0);
      set16(wram::Game_TurnPlayer, 0);
    };
    for (size_t f = 0; f < frames.size(); ++f) {
      const Frame& fr = frames[f];
      SCOPED_TRACE(testing::Message() << "delay " << delay << " frame " << f);
      const MachineOutcome o = carried_frame(0xBFB27C, 0, first, [&] {
        set16(kLogIndex, 0);
        set16(wram::FrameCounter, static_cast<uint16_t>(0x0200 + f));
        set16(wram::Joypad1Held, fr.held);
        set16(wram::Joypad1New, fr.pressed);
        set16(wram::Sprite_YSpeed + 2, fr.y_speed);
        set16(wram::Sprite_SurfaceGap + 2, fr.gap);
        if (fr.set_phase != 0xFFFF) set16(wram::Player_AttackWord, fr.set_phase);
      });
      EXPECT_EQ(field(o, wram::Player_AttackWord, 0), fr.phase);
      EXPECT_EQ(field(o, wram::Player_DashSpeed, 0), fr.speed);
      EXPECT_EQ(field(o, wram::Sprite_State, 2), fr.state);
      if (fr.state == 0x12) {
        EXPECT_EQ(field(o, wram::Sprite_TargetXSpeed, 2), fr.speed);
      }
    }
  }
}

// Frame deadlines anywhere from the Y handler through the main step, the
// pick-up attempt, the dash phase, the set-up and the start, and in the
// speed-up step, end as the whole run.
TEST_F(YDashTest, SameWhenCutByDeadlines) {
  stubs += mode_row(0xC2A9, {kMain});
  stubs += "org $BF:BC8D\ndw $BCD7, $BDD5, $BDE7, $BDD5, $BC97\n";
  place_all(h);
  h.on_start([](CpuState&) {
    Dasher d;
    d.phase = 0;
    d.slot = 4;
    d.char_index = 2;
    apply(d);
    set16(wram::Sprite_ContactFlags + 4, 1);
    set16(wram::Player_InputMode, 2);
  });
  qel_test::expect_same_when_cut(h, bf(kYHandler), {0, 1, 20, 60, 120, 200, 300, 400, 500, 700, 900});
  h.on_start([](CpuState&) { apply(Dasher{}); });
  qel_test::expect_same_when_cut(h, bf(kFaster), {0, 1, 20, 60, 120, 200, 300});
}

}  // namespace
