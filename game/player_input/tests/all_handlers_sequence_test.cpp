// The input dispatch with every button handler and step of the folder as
// bodies: a recorded sequence of 300 frames of pad words (every button,
// chords, presses and holds, the input mode and the character's situation
// changing) run frame by frame through the bodies and wholly in the
// interpreter, each frame starting from the state the previous one left.
// Only the callees in other subsystems are stubs; they log their calls so
// that the call order is compared too.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "game/player_input/player_input_carrying.bodies.h"
#include "game/player_input/player_input_carrying.image.h"
#include "game/player_input/player_input_common_steps.bodies.h"
#include "game/player_input/player_input_common_steps.image.h"
#include "game/player_input/player_input_jump_buttons.bodies.h"
#include "game/player_input/player_input_jump_buttons.image.h"
#include "game/player_input/player_input_riding_press.bodies.h"
#include "game/player_input/player_input_riding_press.image.h"
#include "game/player_input/player_input_select.bodies.h"
#include "game/player_input/player_input_select.image.h"
#include "game/player_input/player_input_start_lr.bodies.h"
#include "game/player_input/player_input_start_lr.image.h"
#include "game/player_input/player_input_y_dash.bodies.h"
#include "game/player_input/player_input_y_dash.image.h"
#include "game/player_input/tests/player_input_fixture.h"
#include "game/tests/callee_stubs.h"

namespace {

using player_input_test::hex4;
using player_input_test::mode_row;
using player_input_test::set16;
using namespace qel_test::fixture_names;

const qel_test::RoutineRow kOtherInputRoutines[] = {
#include "game/player_input/player_input_carrying.routine_rows.inc"
#include "game/player_input/player_input_common_steps.routine_rows.inc"
#include "game/player_input/player_input_jump_buttons.routine_rows.inc"
#include "game/player_input/player_input_riding_press.routine_rows.inc"
#include "game/player_input/player_input_select.routine_rows.inc"
#include "game/player_input/player_input_start_lr.routine_rows.inc"
#include "game/player_input/player_input_y_dash.routine_rows.inc"
#include "game/tests/fixture_names.h"
};

constexpr uint32_t kDispatch = 0xBFB27C;
constexpr uint16_t kEmpty = 0xBA39;
constexpr uint16_t kLogIndex = 0x1FF0, kLog = 0x1F00;  // the stubs' call log: byte count, then ids
constexpr uint16_t kProbeHeight = 0x1F70;              // the terrain probe stub's answer
constexpr uint16_t kScanAnswer = 0x1F72;               // the overlap scan stub: bit 0 = found, slot in the rest

// A logging stub at `address` (24-bit) that appends `id` to the call log,
// runs `extra` and returns by RTL when `far`, else RTS; registers other
// than those `extra` sets are kept.
std::string logging_stub(uint32_t address, uint16_t id, bool far, const std::string& extra = "") {
  return "org $" + hex4(address >> 16).substr(2) + ":" + hex4(address) + "\nPHP; PHX; PHA; LDX $" + hex4(kLogIndex) +
         "; CPX #$0060; BCS full_" + hex4(id) + "; LDA #$" + hex4(id) + "; STA $" + hex4(kLog) + ",X; INX; INX; STX $" +
         hex4(kLogIndex) + "\nfull_" + hex4(id) + ": PLA; PLX; PLP\n" + (extra.empty() ? "" : extra + "\n") + (far ? "RTL\n" : "RTS\n");
}

// Stubs for every callee outside the input listings. Entries that lie too
// close together for a stub of their own jump to one placed apart.
std::string callee_stubs() {
  std::string s;
  // A, X, Y and the carry as a callee leaves them that keeps none of them.
  const std::string spoil_all = "LDA #$" + hex4(qel_test::kSpoiledA) + "; LDX #$" + hex4(qel_test::kSpoiledX) +
                                "; LDY #$" + hex4(qel_test::kSpoiledY) + "; SEC";
  s += "org $81:8003\nPEA $8181; PLB; PLB; LDA $" + hex4(kProbeHeight) + "; RTL\n";
  // The blocked-way step, the riding setter, the animation guard and the
  // palettes state nothing they keep.
  s += logging_stub(0xBF902B, 0x902B, false, spoil_all);
  s += logging_stub(0xBF98AC, 0x98AC, false, spoil_all);
  // The state by what the character carries "returns with carry set"; A,
  // X and Y it does not keep.
  s += logging_stub(0xBFA13B, 0xA13B, false, spoil_all);
  s += logging_stub(0xBFA9B3, 0xA9B3, false, spoil_all);
  s += logging_stub(0xB880CE, 0x80CE, true, spoil_all);
  // The hitbox entry returns "X = dp $82" with the caller's data bank; A, Y
  // and the carry spoiled.
  const std::string spoil_ay = "; LDA #$" + hex4(qel_test::kSpoiledA) + "; LDY #$" + hex4(qel_test::kSpoiledY) + "; SEC";
  s += logging_stub(0xBBA4C8, 0xA4C8, true, qel_test::kHitboxReturn + spoil_ay);
  s += logging_stub(0xBBA58D, 0xA58D, true, "LDA $" + hex4(kScanAnswer) + "; LSR A; STA $88");
  // The trail reset leaves "X = $20 and Y = the leader's slot offset; A is
  // not defined" (the slot work ends at `done`).
  s += logging_stub(0xBCB872, 0xB872, true,
                    qel_test::kTrailResetReturn + "\ndone: LDA #$" + hex4(qel_test::kSpoiledA) + "; SEC");
  // The animation starts remember the number and return as the starts do:
  // "X = the actor's slot offset, data bank $BE", A, Y and the carry spoiled.
  const std::string remember = "PHY; LDY $84; STA $16AD,Y; PLY\n" + qel_test::kAnimStartReturn + spoil_ay;
  s += logging_stub(0xBE80A4, 0x80A4, true, remember);
  s += "org $BE:8092\nJMP $8300\n" + logging_stub(0xBE8300, 0x8092, true, remember);
  // The sound starts keep X and Y ("X and Y hold their values from
  // entry"); A and the flags they do not keep.
  const std::string spoil_a = "LDA #$" + hex4(qel_test::kSpoiledA) + "; SEC";
  s += "org $BF:FB27\nJMP $E100\n" + logging_stub(0xBFE100, 0xFB27, true, spoil_a);
  s += logging_stub(0xBFFB2B, 0xFB2B, false, spoil_a);
  return s;
}

// The input-mode rows of every handler (mode m names steps[m % n]) and the
// dash phase table, each step of a row reachable by some mode.
std::string rows() {
  std::string s;
  s += mode_row(0xC1C5, {0xB5B6, 0xB5D1, 0xB5DA, 0xB5E4, 0xB634, 0xB640, 0xB64B, 0xC192, kEmpty});
  s += mode_row(0xC1EB, {0xB6CD, 0xB6E8, 0xB6F1, 0xB6FB, 0xB743, 0xB74F, 0xB75A, 0xC192, kEmpty});
  s += mode_row(0xC211, {0xB3A0, 0xB3BB, 0xB3C4, 0xB3E5, kEmpty});
  s += mode_row(0xC237, {0xB413, 0xB42E, 0xB437, 0xB456, kEmpty});
  s += mode_row(0xC25D, {0xB838, kEmpty});
  s += mode_row(0xC283, {0xB8F7, 0xB8E5, 0xBA6F, kEmpty, 0xBBAF, 0xBC53, 0xBF54});
  s += mode_row(0xC2A9, {0xBC6B, 0xBC53, 0xBED1, 0xBF5B, kEmpty});
  s += mode_row(0xC2CF, {0xBF8E, kEmpty, 0xBF8E});
  s += mode_row(0xC2F5, {0xC192, kEmpty});
  s += mode_row(0xC31B, {0xC1B3, kEmpty});
  s += "org $BF:BC8D\ndw $BC97, $BCD7, $BDD5, $BDE7, $BA39\n";
  return s;
}

void place_all(DiffHarness& d) {
  player_input_test::place_input_code(d);
  d.place(qel_listing::player_input_common_steps);
  d.place(qel_listing::player_input_jump_buttons);
  d.place(qel_listing::player_input_y_dash);
  d.place(qel_listing::player_input_carrying);
  d.place(qel_listing::player_input_riding_press);
  d.place(qel_listing::player_input_start_lr);
  d.place(qel_listing::player_input_select);
  d.place(callee_stubs() + rows());
}

// Character 1 standing on flat ground in slot 2, the partner in slot 4.
void standing_players() {
  set16(wram::Sprite_CurrentSlot, 2);
  set16(wram::Player_CharIndex, 0);
  for (const uint16_t slot : {2, 4}) {
    set16(wram::Sprite_ContactFlags + slot, 0x0101);
    set16(wram::Sprite_SlopeFlags + slot, 0x0002);
    set16(wram::Sprite_XPos + slot, static_cast<uint16_t>(0x0400 + slot * 0x10));
    set16(wram::Sprite_YPos + slot, 0x0100);
    set16(wram::Sprite_State + slot, 0x0003);
  }
  set16(wram::Level_SteepSlopeLimit, 6);
  set16(kProbeHeight, 0x00F0);
  set16(wram::Player_AttachedSlot, 0x0010);
  set16(wram::Game_CurrentPlayer, 1);
  set16(wram::Level_StatusFlags, 0x0001);  // the partner is in play
}

class AllHandlersSequenceTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::add_routines(h, player_input_test::kPlayerInputRoutines);
    qel_test::add_routines(h, kOtherInputRoutines);
  }
};

// 300 recorded frames through every handler, bodies against the interpreter
// frame by frame (registers, flags, memory, clocks and the stubs' call log).
TEST_F(AllHandlersSequenceTest, RecordedPadSequenceAgreesFrameByFrame) {
  std::vector<uint8_t> state;  // WRAM $0000-$1FFF after the previous frame
  // Chords over every button: B $8000, Y $4000, Select $2000, Start $1000,
  // Up $0800, Down $0400, Left $0200, Right $0100, A $0080, X $0040, L $0020,
  // R $0010.
  const uint16_t chords[] = {0x8000, 0x0000, 0x8200, 0x4000, 0x4100, 0x0000, 0x4400, 0x2000, 0x0000, 0x1000,
                             0x0000, 0x0080, 0x0040, 0x0020, 0x0010, 0x8080, 0xC000, 0x0A00, 0x0500, 0x0000,
                             0x4200, 0x0000, 0x2080, 0x8040, 0xFFF0, 0x0000, 0x9000, 0x4800, 0x0800, 0x0400};
  player_input_test::RecordedPads pads{.seed = 0x2468ACE, .chords = chords, .hold = 4};
  std::vector<uint16_t> logs;
  int switches = 0;  // frames after which the character under control changed
  for (int f = 0; f < 300; ++f) {
    pads.next_frame(f);
    const uint16_t mode = static_cast<uint16_t>((f / 3 + f % 5) % 19);
    SCOPED_TRACE(testing::Message() << "frame " << f << std::hex << " held " << pads.held[0] << " mode " << mode);
    const auto prepare = [&](CpuState& st) {
      if (state.empty()) {
        standing_players();
      } else {
        player_input_test::carry_over(state);
      }
      set16(kLogIndex, 0);
      set16(wram::FrameCounter, static_cast<uint16_t>(f));
      set16(wram::Game_PlayMode, (f / 60) % 3 == 1 ? 1 : 0);
      set16(wram::Game_CodeFlags, (f / 7) % 2);
      set16(wram::Debug_Mode, (f / 90) % 2);
      // The character's footing changes now and then: airborne, on a slope.
      set16(kProbeHeight, (f / 20) % 4 == 3 ? 0x0080 : 0x00F0);
      set16(kScanAnswer, (f / 11) % 3 == 0 ? static_cast<uint16_t>(0x0006 << 1 | 1) : 0);
      if (f % 50 == 25) set16(wram::Sprite_ContactFlags + 2, 0);
      if (f % 50 == 35) set16(wram::Sprite_ContactFlags + 2, 0x0101);
      pads.write();
      st.a = mode;
    };
    place_all(h);
    const MachineOutcome o = boot_test::run_against_code(h, place_all, prepare, kDispatch);
    if (!state.empty() && qel_test::word(o, wram::Game_CurrentPlayer) !=
                              static_cast<uint16_t>(state[wram::Game_CurrentPlayer] | state[wram::Game_CurrentPlayer + 1] << 8)) {
      ++switches;
    }
    state.assign(o.wram.begin(), o.wram.begin() + 0x2000);
    for (uint16_t i = 0; i < qel_test::word(o, kLogIndex) && i < 0x60; i += 2) {
      logs.push_back(qel_test::word(o, static_cast<uint16_t>(kLog + i)));
    }
    if (HasFailure()) break;
  }
  // The sequence reaches the callees of the jump, dash, carrying and
  // animation paths, and Select exchanges the characters, so the handlers
  // behind them ran.
  EXPECT_GT(switches, 0);
  for (const uint16_t callee : {0x80A4, 0xFB27, 0xA58D}) {
    EXPECT_NE(std::find(logs.begin(), logs.end(), callee), logs.end()) << std::hex << callee;
  }
}

}  // namespace
