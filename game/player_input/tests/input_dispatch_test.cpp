// The player's input dispatch: every handler replaced by a stub that logs
// its call; the order of calls checked against the button order computed
// here from the handler table, the pad choice and shared buttons of play
// mode 1 against a model of the rule, the pad copies, the cleared running
// bit, the Select latch, the switch that clears the held word and the result
// in A and the carry. Every run is the body against the interpreter.
#include "game/player_input/tests/player_input_fixture.h"

namespace {

using namespace player_input_test;

constexpr uint32_t kDispatch = 0xBFB27C;
constexpr uint16_t kSlot = 2;

// Handler addresses (the stubs log the low word of their own address).
enum : uint16_t {
  kUp = 0xB38A, kDown = 0xB3FE, kNoVertical = 0xC1A1, kLeft = 0xB5AE, kRight = 0xB6C5, kNoHorizontal = 0xC18A,
  kA = 0xB830, kB = 0xB8DD, kNoB = 0xC1B9, kX = 0xBBF4, kY = 0xBC4B, kNoY = 0xBC06, kL = 0xBEE8, kR = 0xBEEA,
  kSelect = 0xBF86, kStart = 0xBEEC,
};
constexpr uint16_t kAllHandlers[] = {kUp, kDown, kNoVertical, kLeft, kRight, kNoHorizontal, kA, kB,
                                     kNoB, kX, kY, kNoY, kL, kR, kSelect, kStart};

// The handlers a held word leads to, from the order of tests: one vertical,
// one horizontal, one of each B and Y pair, the others when held.
std::vector<uint16_t> handlers_for(uint16_t held) {
  std::vector<uint16_t> v;
  v.push_back(held & 0x0800 ? kUp : held & 0x0400 ? kDown : kNoVertical);
  v.push_back(held & 0x0200 ? kLeft : held & 0x0100 ? kRight : kNoHorizontal);
  if (held & 0x0080) v.push_back(kA);
  v.push_back(held & 0x8000 ? kB : kNoB);
  if (held & 0x0040) v.push_back(kX);
  v.push_back(held & 0x4000 ? kY : kNoY);
  if (held & 0x0020) v.push_back(kL);
  if (held & 0x0010) v.push_back(kR);
  if (held & 0x2000) v.push_back(kSelect);
  if (held & 0x1000) v.push_back(kStart);
  return v;
}

struct Start {
  uint16_t mode = 0, char_index = 0, play_mode = 0, pad_index = 0, current_player = 1, code_flags = 0;
  uint16_t held[2] = {0, 0}, pressed[2] = {0, 0};
  uint16_t riding = 0, action_flags = 0xFFFF, latch = 0xFFFF, result = 0x5A5A;
};

class InputDispatchTest : public PlayerInputTest {
 protected:
  std::vector<uint32_t> stubbed() const override {
    std::vector<uint32_t> v;
    for (const uint16_t a : kAllHandlers) v.push_back(0xBF0000u | a);
    return v;
  }
  // Every handler a recording stub, with extra statements for those given
  // in `special`. The L and R handlers lie two bytes apart: their entries
  // branch to stubs placed behind them.
  void make_stubs(std::initializer_list<std::pair<uint16_t, std::string>> special = {}) {
    stubs.clear();
    for (const uint16_t a : kAllHandlers) {
      std::string extra;
      for (const auto& s : special) {
        if (s.first == a) extra = s.second;
      }
      uint16_t at = a;
      if (a == kL || a == kR) {
        at = a == kL ? 0xBF00 : 0xBF20;
        stubs += "org $BF:" + hex4(a) + "\nBRA $" + hex4(at) + "\n";
      }
      stubs += recording_stub(at, a, extra);
    }
  }

  // What the dispatch may write (its cells): `Player_InputMode`,
  // `Player_InputResult`, `Player_PadIndex`, the joypad words of the
  // shared-button rule, `Player_PadHeld` and `Player_PadPressed`, the
  // character's two pad copies and action flags, the word $1917 and
  // "DP $76 scratch word".
  static qel_test::DeclaredChanges dispatch_changes(uint16_t ci) {
    return {.results = {qel_test::wram_cells(wram::Player_InputMode), qel_test::wram_cells(wram::Player_InputResult),
                        qel_test::wram_cells(wram::Game_TurnPlayer), qel_test::wram_cells(wram::Joypad1Held, 8),
                        qel_test::wram_cells(wram::Player_PadHeld), qel_test::wram_cells(wram::Player_PadPressed),
                        qel_test::wram_cells(wram::Player_HeldButtons + ci),
                        qel_test::wram_cells(wram::Player_PressedButtons + ci),
                        qel_test::wram_cells(wram::Player_CharFlags + ci), qel_test::wram_cells(wram::Player_SelectLatchWord)},
            .scratch = {qel_test::dp_cells(0x76)}};
  }

  MachineOutcome dispatch(const Start& s, bool declared = false) {
    if (declared) return run_declared(kDispatch, start(s), dispatch_changes(s.char_index));
    return run(kDispatch, start(s));
  }
  static std::function<void(CpuState&)> start(const Start& s) {
    return [s](CpuState& st) {
      st.a = s.mode;
      set16(wram::Sprite_CurrentSlot, kSlot);
      set16(wram::Player_CharIndex, s.char_index);
      set16(wram::Game_PlayMode, s.play_mode);
      set16(wram::Game_TurnPlayer, s.pad_index);
      set16(wram::Game_CurrentPlayer, s.current_player);
      set16(wram::Game_CodeFlags, s.code_flags);
      set16(wram::Joypad1Held, s.held[0]);
      set16(wram::Joypad2Held, s.held[1]);
      set16(wram::Joypad1New, s.pressed[0]);
      set16(wram::Joypad2New, s.pressed[1]);
      set16(static_cast<uint16_t>(wram::Player_RiddenBuddySlot + s.char_index), s.riding);
      set16(static_cast<uint16_t>(wram::Player_CharFlags + s.char_index), s.action_flags);
      set16(wram::Player_SelectLatchWord, s.latch);
      set16(wram::Player_InputResult, s.result);
    };
  }
};

// One handler per pair and every held button's handler, in the fixed order;
// mode, pad copies and the running bit as stated.
TEST_F(InputDispatchTest, HandlersRunInTheirFixedOrder) {
  make_stubs();
  const uint16_t helds[] = {0x0000, 0x0C00, 0x0400, 0x0800, 0x0300, 0x0100, 0x0200, 0xFFF0,
                            0x00F0, 0x1000, 0xC000, 0x2000, 0x0080, 0x0F00, 0x5555, 0xAAA0};
  uint16_t mode = 0;
  for (const uint16_t held : helds) {
    for (const uint16_t ci : {0, 2}) {
      SCOPED_TRACE(testing::Message() << std::hex << "held " << held << " char " << ci);
      Start s;
      s.mode = mode = static_cast<uint16_t>((mode + 5) % 19);
      s.char_index = ci;
      s.held[0] = held;
      s.pressed[0] = static_cast<uint16_t>(held & 0x9090);
      s.held[1] = 0x0F0F;
      s.pressed[1] = 0xF0F0;
      const MachineOutcome o = dispatch(s);
      EXPECT_EQ(call_log(o), handlers_for(held));
      EXPECT_EQ(word(o, wram::Player_InputMode), mode);
      EXPECT_EQ(word(o, wram::Player_PadHeld), held);
      EXPECT_EQ(word(o, wram::Player_PadPressed), s.pressed[0]);
      EXPECT_EQ(field(o, wram::Player_HeldButtons, ci), held);
      EXPECT_EQ(field(o, wram::Player_PressedButtons, ci), s.pressed[0]);
      EXPECT_EQ(field(o, wram::Player_CharFlags, ci), 0xFFFB);
      EXPECT_EQ(field(o, wram::Player_CharFlags, static_cast<uint16_t>(ci ^ 2)), 0x0000);
      EXPECT_EQ(word(o, wram::Player_InputResult), 0u);
      EXPECT_EQ(o.a, 0u);
      EXPECT_EQ(o.flag_c, 0);
      EXPECT_EQ(o.flag_z, 1);
      // The pads' own words are left alone outside play mode 1.
      EXPECT_EQ(word(o, wram::Joypad2Held), 0x0F0F);
      EXPECT_EQ(word(o, wram::Joypad2New), 0xF0F0);
      dispatch(s, true);
    }
  }
}

// The Select latch: cleared in every call without Select, kept while held.
TEST_F(InputDispatchTest, SelectLatchClearedOnlyWhileSelectIsUp) {
  make_stubs();
  for (const uint16_t held : {0x0000, 0x2000, 0xDFFF, 0xFFFF}) {
    Start s;
    s.held[0] = held;
    s.latch = 0xFFFF;
    const MachineOutcome o = dispatch(s);
    EXPECT_EQ(word(o, wram::Player_SelectLatchWord), held & 0x2000 ? 0xFFFF : 0xFFBF) << std::hex << held;
  }
}

// A handler that clears the held word (the character switch) switches the
// later tests off: only the branches for buttons not held act after it.
TEST_F(InputDispatchTest, ClearedHeldWordSwitchesLaterTestsOff) {
  const std::string clear = "STZ $7E; STZ $80";
  {
    make_stubs({{kSelect, clear}});
    Start s;
    s.held[0] = 0x3000;  // Select and Start
    const MachineOutcome o = dispatch(s);
    EXPECT_EQ(call_log(o), (std::vector<uint16_t>{kNoVertical, kNoHorizontal, kNoB, kNoY, kSelect}));
  }
  {
    make_stubs({{kA, clear}});
    Start s;
    s.held[0] = 0xF0F0;  // A with B, Y, Select, Start, X, L, R
    s.latch = 0x0040;
    const MachineOutcome o = dispatch(s);
    EXPECT_EQ(call_log(o), (std::vector<uint16_t>{kNoVertical, kNoHorizontal, kA, kNoB, kNoY}));
    EXPECT_EQ(word(o, wram::Player_SelectLatchWord), 0x0000);
  }
}

// The result: cleared at entry, returned shifted right with bit 0 in the
// carry (Z when below 2, N clear).
TEST_F(InputDispatchTest, ResultComesBackShiftedWithBitZeroInCarry) {
  for (const uint16_t r : {0x0000, 0x0001, 0x0002, 0x0003, 0x8001}) {
    SCOPED_TRACE(r);
    make_stubs({{kSelect, "LDA #$" + hex4(r) + "; STA $1E19"}});
    Start s;
    s.held[0] = 0x2000;
    const MachineOutcome o = dispatch(s);
    EXPECT_EQ(o.a, r >> 1);
    EXPECT_EQ(o.flag_c, r & 1);
    EXPECT_EQ(o.flag_z, r < 2 ? 1 : 0);
    EXPECT_EQ(o.flag_n, 0);
  }
}

// The controlling pad and the shared buttons of play mode 1, against the
// stated rule.
TEST_F(InputDispatchTest, PadChoiceAndSharedButtons) {
  make_stubs();
  struct Case {
    uint16_t play_mode, pad_index, player, code_flags, riding, char_index;
  };
  const Case cases[] = {
      {1, 1, 1, 1, 0, 0}, {1, 1, 1, 1, 7, 0}, {1, 0, 2, 1, 0, 2}, {1, 0, 2, 0x8000, 9, 2}, {1, 0, 2, 0, 0, 2},
      {1, 1, 1, 0, 0, 0}, {0, 1, 2, 1, 0, 0}, {2, 1, 1, 1, 0, 2}, {2, 0, 2, 1, 0, 0},      {3, 1, 1, 1, 0, 0},
  };
  const uint16_t pad1_held = 0xA2C3, pad1_new = 0x2081, pad2_held = 0x7FF0, pad2_new = 0xFFF0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.play_mode << " player " << c.player << " flags " << c.code_flags
                                    << " riding " << c.riding);
    Start s;
    s.play_mode = c.play_mode;
    s.pad_index = c.pad_index;
    s.current_player = c.player;
    s.code_flags = c.code_flags;
    s.riding = c.riding;
    s.char_index = c.char_index;
    s.held[0] = pad1_held;
    s.pressed[0] = pad1_new;
    s.held[1] = pad2_held;
    s.pressed[1] = pad2_new;
    uint16_t held[2] = {pad1_held, pad2_held}, pressed[2] = {pad1_new, pad2_new};
    uint16_t pad = c.pad_index;
    if (c.play_mode == 1) {
      pad = (c.player & 2) >> 1;
      if (c.code_flags != 0) {
        const uint16_t mask = c.riding ? 0x2000 : 0x2080;
        pressed[pad] |= pressed[pad ^ 1] & mask;
        held[pad] |= held[pad ^ 1] & mask;
      }
    }
    const MachineOutcome o = dispatch(s);
    EXPECT_EQ(word(o, wram::Game_TurnPlayer), pad);
    EXPECT_EQ(word(o, wram::Joypad1Held), held[0]);
    EXPECT_EQ(word(o, wram::Joypad2Held), held[1]);
    EXPECT_EQ(word(o, wram::Joypad1New), pressed[0]);
    EXPECT_EQ(word(o, wram::Joypad2New), pressed[1]);
    EXPECT_EQ(word(o, wram::Player_PadHeld), held[pad]);
    EXPECT_EQ(word(o, wram::Player_PadPressed), pressed[pad]);
    EXPECT_EQ(call_log(o), handlers_for(held[pad]));
    dispatch(s, true);
  }
}

// Frame deadlines anywhere in the call end as the whole run (the body yields
// only at its entry).
TEST_F(InputDispatchTest, SameWhenCutByDeadlines) {
  make_stubs();
  place_all(h);
  h.on_start([](CpuState& st) {
    st.a = 4;
    set16(wram::Game_PlayMode, 1);
    set16(wram::Game_CurrentPlayer, 2);
    set16(wram::Game_CodeFlags, 1);
    set16(wram::Joypad1Held, 0x2080);
    set16(wram::Joypad2Held, 0x4A00);
    set16(wram::Joypad2New, 0x0200);
  });
  qel_test::expect_same_when_cut(h, kDispatch, {0, 1, 40, 120, 400, 1200, 3000});
}

}  // namespace
