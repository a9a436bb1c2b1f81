// The L, R and Start handlers, the level-number step and the wait-state
// exit. Each case runs the body against the interpreter on the same image,
// and its effects are checked against models written from the stated rules:
// when Start pauses, how DP $40 steps and wraps, when the wait ends and in
// which state. The Start handler is also driven through the input dispatch
// over several frames.
#include "game/player_input/tests/select_fixture.h"
#include "game/sound_driver/tests/sound_fixture.h"
#include "game/tests/real_callees.h"

namespace {

using namespace select_test;

constexpr uint16_t kL = 0xBEE8, kR = 0xBEEA, kStart = 0xBEEC, kLevelStep = 0xBF2E;
constexpr uint16_t kWaitFromB = 0xBF54, kWaitFromY = 0xBF5B, kWaitExit = 0xBF60;
constexpr uint32_t kDispatch = 0xBFB27C;
constexpr uint16_t kOtherBits = 0x8A11;  // status bits the pause must keep

struct StartCase {
  const char* what;
  uint16_t state = 0x0001, pressed = 0x1000, brightness = 0x000F, status = kOtherBits;
  bool pauses = true;
};

void start_scene(const StartCase& c, uint16_t slot) {
  set16(wram::Sprite_CurrentSlot, slot);
  set16(static_cast<uint16_t>(wram::Sprite_State + slot), c.state);
  set16(wram::Player_PadPressed, c.pressed);
  set16(wram::Player_PadHeld, 0x1000);
  set16(wram::Screen_Brightness, c.brightness);
  set16(wram::Level_StatusFlags, c.status);
  set16(wram::Pause_Countdown, 0x0123);
}

class StartLrTest : public StartSelectTest {};

// L and R change nothing, whatever the input mode and the registers: the
// machine after either handler equals the machine after a bare return run
// from the same start.
TEST_F(StartLrTest, LAndRChangeNothingInAnyMode) {
  stubs += "org $BF:FF80\nRTS\n";
  for (const uint16_t entry : {kL, kR}) {
    for (uint16_t mode = 0; mode < 19; ++mode) {
      SCOPED_TRACE(testing::Message() << std::hex << entry << " mode " << mode);
      const auto start = [mode](CpuState& st) {
        set16(wram::Player_InputMode, mode);
        set16(wram::Player_PadHeld, 0x0030);
        set16(wram::Player_PadPressed, static_cast<uint16_t>(0x0030 | mode));
        set16(wram::Sprite_CurrentSlot, 2);
        st.a = static_cast<uint16_t>(0x1000 + mode);
        st.x = 0x0246;
        st.y = 0x8001;
      };
      const MachineOutcome o = run(bf(entry), start);
      DiffHarness bare;
      place_all(bare);
      bare.on_start(start);
      const MachineOutcome reference = bare.run(bf(0xFF80), {.way = qel_test::RunWay::Interpreted});
      EXPECT_EQ(o.a, static_cast<uint16_t>(0x1000 + mode));
      EXPECT_EQ(o.x, 0x0246);
      EXPECT_EQ(o.y, 0x8001);
      EXPECT_EQ(std::vector<uint8_t>({o.flag_n, o.flag_v, o.flag_z, o.flag_c, o.flag_m, o.flag_x}),
                std::vector<uint8_t>({reference.flag_n, reference.flag_v, reference.flag_z, reference.flag_c,
                                      reference.flag_m, reference.flag_x}));
      EXPECT_EQ(o.s, reference.s);
      EXPECT_TRUE(o.wram == reference.wram);
    }
  }
}

// Start pauses only on a new press, at full brightness (the whole word
// $000F), outside state $53 and when not paused yet; then it sets bit 6
// (keeping the other bits), loads the delay $20 and plays effect $52.
TEST_F(StartLrTest, StartPausesOnlyUnderEveryCondition) {
  const StartCase cases[] = {
      {.what = "new press"},
      {.what = "every other bit pressed too", .pressed = 0xFFFF},
      {.what = "held, not newly pressed", .pressed = 0xEFFF, .pauses = false},
      {.what = "state $53", .state = 0x0053, .pauses = false},
      {.what = "state $52", .state = 0x0052},
      {.what = "fading", .brightness = 0x000E, .pauses = false},
      {.what = "dark", .brightness = 0x0000, .pauses = false},
      {.what = "high byte set", .brightness = 0x010F, .pauses = false},
      {.what = "already paused", .status = kOtherBits | 0x0040, .pauses = false},
      {.what = "no other status bits", .status = 0x0000},
      {.what = "all other status bits", .status = 0xFFBF},
  };
  for (const StartCase& c : cases) {
    for (const uint16_t slot : {2, 4}) {
      SCOPED_TRACE(testing::Message() << c.what << " slot " << slot);
      const MachineOutcome o = run(bf(kStart), [&c, slot](CpuState& st) {
        start_scene(c, slot);
        st.x = 0x7777;
      });
      EXPECT_EQ(word(o, wram::Level_StatusFlags), c.pauses ? (c.status | 0x0040) : c.status);
      EXPECT_EQ(word(o, wram::Pause_Countdown), c.pauses ? 0x0020 : 0x0123);
      EXPECT_EQ(call_log(o), (c.pauses ? std::vector<uint16_t>{kTagSound, 0x0052} : std::vector<uint16_t>{}));
      EXPECT_EQ(o.x, slot);
      EXPECT_EQ(field(o, wram::Sprite_State, slot), c.state);
      // From the pattern: bit 6 of the status word and the pause delay alone.
      run_declared(bf(kStart), [&c, slot](CpuState&) { start_scene(c, slot); },
                   {.results = {qel_test::wram_cells(wram::Level_StatusFlags), qel_test::wram_cells(wram::Pause_Countdown)}});
    }
  }
}

// Start with the real sound start ($BF:FB2B, the second alternate channel:
// 6, or 5 for Level_Type 5) and its command handshake against the scripted
// sound CPU in place of the stub: effect $52 sent once when Start pauses,
// nothing otherwise; the start keeps X, so X ends as the slot.
class StartWithRealSoundTest : public StartLrTest {
 protected:
  void SetUp() override {
    StartLrTest::SetUp();
    sound_test::add_sound_routines(h);
  }
  void place_all(DiffHarness& d) const override {
    StartLrTest::place_all(d);
    sound_test::place(d, {&qel_listing::sound_driver_sfx, &qel_listing::sound_driver_command});
  }
};

TEST_F(StartWithRealSoundTest, PauseSendsItsEffectThroughTheRealStart) {
  const StartCase cases[] = {
      {.what = "new press"},
      {.what = "state $52", .state = 0x0052},
      {.what = "held, not newly pressed", .pressed = 0xEFFF, .pauses = false},
      {.what = "state $53", .state = 0x0053, .pauses = false},
      {.what = "high byte set", .brightness = 0x010F, .pauses = false},
      {.what = "already paused", .status = kOtherBits | 0x0040, .pauses = false},
  };
  for (const StartCase& c : cases) {
    for (const uint16_t level_type : {uint16_t{0}, uint16_t{5}}) {
      for (const uint16_t slot : {2, 4}) {
        SCOPED_TRACE(testing::Message() << c.what << " level type " << level_type << " slot " << slot);
        const auto start = [&c, slot, level_type](CpuState& st) {
          start_scene(c, slot);
          set16(wram::Level_Type, level_type);
          st.x = 0x7777;
          st.y = 0x3333;
          sound_test::PortResponder::install(g_ram[wram::Sound_CommandToken], 0xBB);
        };
        place_all(h);
        h.on_start(start);
        const MachineOutcome o = sound_test::run_against_plain(
            h,
            [this, &start](DiffHarness& d) {
              place_all(d);
              d.on_start(start);
            },
            bf(kStart), {.call_kind = kCallKindJsr});
        const sound_test::Sent paused = {{0x52, qel_test::sound_channel(0xBFFB27, level_type)}};
        EXPECT_EQ(sound_test::sent_commands(), c.pauses ? paused : sound_test::Sent{});
        EXPECT_TRUE(call_log(o).empty());
        EXPECT_EQ(word(o, wram::Level_StatusFlags), c.pauses ? (c.status | 0x0040) : c.status);
        EXPECT_EQ(word(o, wram::Pause_Countdown), c.pauses ? 0x0020 : 0x0123);
        EXPECT_EQ(o.x, slot);
        EXPECT_EQ(o.y, 0x3333);
      }
    }
  }
}

// Through the input dispatch, frame after frame: Start held from a new
// press pauses once; after the pause check has cleared the bit, Start still
// held does not pause again; a new press during a fade does nothing; the
// next new press at full brightness pauses.
TEST_F(StartLrTest, StartHeldOverFramesPausesOncePerPress) {
  stubs += dispatch_stubs();
  struct Frame {
    uint16_t pressed, brightness;
    bool clear_pause_first;  // the pause check resumed play before this frame
    bool pauses;
  };
  const Frame frames[] = {
      {0x1000, 0x000F, false, true},   // new press
      {0x0000, 0x000F, false, false},  // held, already paused
      {0x0000, 0x000F, true, false},   // held after the pause ended
      {0x0000, 0x000F, false, false},
      {0x1000, 0x0008, false, false},  // new press while fading
      {0x0000, 0x000F, false, false},  // fade over, still held
      {0x1000, 0x000F, false, true},   // next new press
  };
  uint16_t status = 0x0001;
  for (size_t i = 0; i < std::size(frames); ++i) {
    const Frame& f = frames[i];
    SCOPED_TRACE(testing::Message() << "frame " << i);
    if (f.clear_pause_first) status = static_cast<uint16_t>(status & ~0x0040);
    const MachineOutcome o = run(kDispatch, [&f, status](CpuState& st) {
      st.a = 3;  // an input mode
      set16(wram::Sprite_CurrentSlot, 2);
      set16(wram::Player_CharIndex, 0);
      set16(wram::Sprite_State + 2, 0x0001);
      set16(wram::Joypad1Held, 0x1000);
      set16(wram::Joypad1New, f.pressed);
      set16(wram::Screen_Brightness, f.brightness);
      set16(wram::Level_StatusFlags, status);
    });
    std::vector<uint16_t> sounds;
    const std::vector<uint16_t> log = call_log(o);
    for (size_t k = 0; k + 1 < log.size(); ++k) {
      if (log[k] == kTagSound) sounds.push_back(log[k + 1]);
    }
    EXPECT_EQ(sounds, (f.pauses ? std::vector<uint16_t>{0x0052} : std::vector<uint16_t>{}));
    const uint16_t after = word(o, wram::Level_StatusFlags);
    EXPECT_EQ(after, f.pauses ? (status | 0x0040) : status);
    status = after;
  }
}

// The level-number step from the stated steps: Up adds 1 and wraps to 0
// when $E5 - DP $40 has bit 15 set; Down subtracts 1 and wraps to $E5 when
// the result has bit 15 set; Up wins; neither returns carry clear.
TEST_F(StartLrTest, LevelNumberStepsAndWraps) {
  const auto model = [](uint16_t level, uint16_t held, bool& carry) -> uint16_t {
    carry = held & 0x0C00;
    if (!carry) return level;
    if (held & 0x0800) {
      const uint16_t up = static_cast<uint16_t>(level + 1);
      return static_cast<uint16_t>(0x00E5 - up) & 0x8000 ? 0 : up;
    }
    const uint16_t down = static_cast<uint16_t>(level - 1);
    return down & 0x8000 ? 0x00E5 : down;
  };
  struct Case {
    uint16_t level, held, expected;
  };
  constexpr uint16_t kUp = 0x0800, kDown = 0x0400;
  const Case cases[] = {
      {0x00E5, kUp, 0x0000},          {0x0000, kDown, 0x00E5},        {0x00EC, kUp, 0x0000},
      {0x00EC, kDown, 0x00EB},        {0x0005, kUp, 0x0006},          {0x0005, kDown, 0x0004},
      {0x00E4, kUp, 0x00E5},          {0x0001, kDown, 0x0000},        {0x0010, kUp | kDown, 0x0011},
      {0x0000, kUp | kDown, 0x0001},  {0x7FFF, kUp, 0x0000},          {0x8000, kDown, 0x7FFF},
      {0xFFFF, kUp, 0x0000},          {0x0042, 0xF3FF, 0x0042},       {0x00E5, 0x0000, 0x00E5},
      {0x0042, 0xFFFF, 0x0043},       {0x0042, 0xF7FF, 0x0041},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "level " << c.level << " held " << c.held);
    bool carry = false;
    EXPECT_EQ(model(c.level, c.held, carry), c.expected);
    const MachineOutcome o = run(
        bf(kLevelStep),
        [&c](CpuState& st) {
          set16(wram::Player_PadHeld, c.held);
          set16(wram::Level_Previous, c.level);
          st.flag_c = c.held & 0x0C00 ? 0 : 1;  // carry the other way in
        },
        kCallKindJsl);
    EXPECT_EQ(word(o, wram::Level_Previous), c.expected);
    EXPECT_EQ(o.flag_c != 0, carry);
    run_declared(
        bf(kLevelStep),
        [&c](CpuState&) {
          set16(wram::Player_PadHeld, c.held);
          set16(wram::Level_Previous, c.level);
        },
        {.results = {qel_test::wram_cells(wram::Level_Previous)}}, kCallKindJsl);
  }
}

// The wait-state exit from each entry, whatever the pad holds: while the
// counter is below $20 (bit 15 of counter - $20) nothing happens; from $20
// on the state becomes 1 ($2B in level type 3) and the freeze mode 0.
TEST_F(StartLrTest, WaitStateExitFromEveryEntry) {
  for (const uint16_t entry : {kWaitFromB, kWaitFromY, kWaitExit}) {
    for (const uint16_t counter : {0x0000, 0x001F, 0x0020, 0x0021, 0x0FFF, 0x8020, 0xFFFF}) {
      for (const uint16_t type : {0x0003, 0x0001, 0x0000, 0x0103}) {
        for (const uint16_t pad : {0x0000, 0xFFFF}) {
          const uint16_t slot = counter & 1 ? 4 : 2;
          SCOPED_TRACE(testing::Message() << std::hex << entry << " counter " << counter << " type " << type
                                          << " pad " << pad);
          const MachineOutcome o = run(bf(entry), [=](CpuState& st) {
            set16(wram::Sprite_CurrentSlot, slot);
            set16(static_cast<uint16_t>(wram::Sprite_Var14C5 + slot), counter);
            set16(static_cast<uint16_t>(wram::Sprite_State + slot), 0x0056);
            set16(wram::Sprite_FreezeMode, 0x0003);
            set16(wram::Level_Type, type);
            set16(wram::Player_PadHeld, pad);
            set16(wram::Player_PadPressed, pad);
            st.x = 0x9999;
          });
          const bool ends = !(static_cast<uint16_t>(counter - 0x20) & 0x8000);
          EXPECT_EQ(field(o, wram::Sprite_State, slot), ends ? (type == 3 ? 0x002B : 0x0001) : 0x0056);
          EXPECT_EQ(word(o, wram::Sprite_FreezeMode), ends ? 0 : 3);
          EXPECT_EQ(o.x, slot);
          if (pad == 0) {
            run_declared(bf(entry), [=](CpuState&) {
              set16(wram::Sprite_CurrentSlot, slot);
              set16(static_cast<uint16_t>(wram::Sprite_Var14C5 + slot), counter);
              set16(wram::Level_Type, type);
            }, {.results = {qel_test::field_cells(wram::Sprite_State, slot), qel_test::wram_cells(wram::Sprite_FreezeMode)}});
          }
        }
      }
    }
  }
}

// Frame deadlines anywhere end as the whole run; the bodies yield only at
// the known entries (or not at all).
TEST_F(StartLrTest, SameWhenCutByDeadlines) {
  const std::vector<uint64_t> offsets = {0, 1, 20, 60, 120, 200, 400, 800};
  struct Cut {
    uint16_t entry;
    uint8_t kind;
    std::vector<uint32_t> given;
  };
  const Cut cuts[] = {
      {kStart, kCallKindJsr, {bf(kStart)}},
      {kLevelStep, kCallKindJsl, {bf(kLevelStep)}},
      {kWaitFromB, kCallKindJsr, {bf(kWaitFromB), bf(kWaitFromY), bf(kWaitExit)}},
      {kWaitFromY, kCallKindJsr, {bf(kWaitFromY), bf(kWaitExit)}},
  };
  for (const Cut& c : cuts) {
    SCOPED_TRACE(testing::Message() << std::hex << c.entry);
    const std::vector<uint32_t> yields = cut(
        bf(c.entry),
        [](CpuState&) {
          start_scene(StartCase{.what = "cut"}, 4);
          set16(wram::Player_PadHeld, 0x0800);
          set16(wram::Level_Previous, 0x00E5);
          set16(wram::Sprite_Var14C5 + 4, 0x0040);
          set16(wram::Level_Type, 3);
        },
        offsets, c.kind);
    EXPECT_EQ(yields.front(), c.given.front());
    for (const uint32_t y : yields) {
      if (y != 0 && (y & 0xFF00) != 0xFF00) {  // not the caller's site behind the return
        EXPECT_NE(std::find(c.given.begin(), c.given.end(), y), c.given.end()) << std::hex << y;
      }
    }
  }
}

}  // namespace
