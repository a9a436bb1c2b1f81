// What the tests share of the walks to a target X and to the middle
// of the screen, the countdowns, the short states, the banana-count exits
// and the blinking waits: logging stubs for every callee these handlers
// reach (the shared helpers of the folder run as their own listing), a few
// of which act as the callee is known to act so that several frames in a
// row show the handlers' course, and the set-up of the player's entry.
#pragma once

#include <initializer_list>
#include <string>

#include "game/player_states/player_states_helpers.image.h"
#include "game/player_states/tests/moves_fixture.h"
#include "game/tests/callee_stubs.h"

namespace exits_waits_fixture {

using namespace moves_fixture;
using states_fixture::kLog;
using states_fixture::kLogIndex;

// The callees by guest address.
constexpr uint32_t kHitEvents = 0xBFA0F7, kProcessInput = 0xBFB27C, kActorContact = 0xBFA712, kRopeWords = 0xBF881C,
                   kStateRequest = 0xBF876C, kTimers = 0xBFA44A, kGroundPush = 0xBFA575, kPushOut = 0xBFA4DA,
                   kStateC = 0xBF8DD8, kAnimSpeed = 0xBFAA82, kTerrain = 0xBFFB7F, kMove = 0xBFB075,
                   kBackToPlay = 0xBF98F7, kSound = 0xBFFB27, kRiseStep = 0xBF8573, kMoveNoTerrain = 0xBF8576,
                   kChain = 0xBF8584, kSetAnimation = 0xBE80A4, kAnimKeepState = 0xBE80D2, kAnimAdvance = 0xBE80E1,
                   kLifeLost = 0x808131, kLivesCounter = 0xB6A868, kLevelExit = 0xB88383, kDigits = 0xB8994E,
                   kProgressIndex = 0xBCBAAD, kTrailRefill = 0xBCB864, kActivePlayerSlot = 0x809B9C,
                   kWindowTest = 0xBDF7D0;

// Test cells: the hit events' carry, a state the input step writes (0:
// none), the top of the camera window (a Y position at or above it is
// outside), and what some callees found: the Y speed and state of the
// slot in DP $82 (with its extra speed and attribute word) at the terrain
// step, the move without terrain and the physics chain, the freeze mode at
// the level exit and the count at the digit step.
constexpr uint16_t kHitCarry = 0x1E80, kInputState = 0x1E82, kWindowTop = 0x1E84, kSeenYSpeed = 0x1E86,
                   kSeenState = 0x1E88, kSeenFreeze = 0x1E8A, kSeenCount = 0x1E8C, kSeenExtraSpeed = 0x1E8E,
                   kSeenAttr = 0x1E90;
// The frame count of a test's driver loop, and the frame on which the
// lives counter and (latest) the life-lost flow were reached, with the
// number of life-lost calls.
constexpr uint16_t kFrame = 0x1C80, kCounterFrame = 0x1C82, kLostFrame = 0x1C84, kLostCalls = 0x1C86;

// The level's progress indexes as the ROM table gives them (a byte per
// level number from $BC:BABA), and the per-level progress bytes.
constexpr uint32_t kProgressIndexTable = 0xBCBABA, kExitProgress = 0x7EF9FC;

inline std::string seen_speed_and_state() {
  return "PHA; LDX $82; LDA $0EF1,X; STA $" + hex4(kSeenYSpeed) + "; LDA $1029,X; STA $" + hex4(kSeenState) +
         "; LDA $123D,X; STA $" + hex4(kSeenExtraSpeed) + "; LDA $0C69,X; STA $" + hex4(kSeenAttr) + "; PLA";
}

// Every callee as a logging stub. Stubs that act:
// - the hit events hand back the carry of kHitCarry; the input step writes
//   the state of kInputState;
// - the move by the speeds adds the X speed's high byte (whole pixels) to
//   the X position;
// - the vertical step of the rise adds $16F9 of the character to the Y
//   speed when bit 1 of its flags is set (-$70 otherwise, -$800 at least)
//   and moves the character by it, the speed's low byte into the high byte
//   of the Y sub-pixel word;
// - the window test answers outside (carry set) for a Y position at or
//   above kWindowTop, and gives X = DP $82 back with Y kept (A and DP $76
//   spoiled);
// - the short physics chain entries (with the rise's vertical step) leave
//   A, X, Y, the carry and the chain's scratch spoiled;
// - the return to normal play writes state 0 and gives X as the partner's
//   slot; state $0C clears the pose, the displayed pose and the collision
//   class; the lives counter gives X = DP $82 back; it and the life-lost
//   flow note the driver's frame on which they came (and the flow counts);
// - the animation start writes the requested animation of the character
//   in DP $84 and the actor's animation number (raised by $68 for the
//   second character) in the slot of DP $82; DP $82 and $84 it leaves as
//   they were (the animation steps' scratch is "DP $7A-$7C and DP $8A"); it
//   returns as the starts do, "X = the actor's slot offset, data bank $BE"
//   (A, Y and the carry spoiled); the step that keeps the state leaves "A =
//   the restored state number, X = ... the actor's slot offset", data bank
//   $BE, Y and the carry spoiled; the plain step as `Anim_Advance` does;
// - the progress index reads the byte of the level in A from its table,
//   with the level number left in X; the digit step splits the count into
//   its three digit bytes; the active player's slot is 2 x the current
//   player when that is 1 or 2, else 2.
inline std::string exits_waits_stubs() {
  std::string s = stub(kHitEvents, false, states_fixture::carry_from(kHitCarry)) +
                  stub(kProcessInput, false, states_fixture::state_from(kInputState) + states_fixture::kInputStepEnd) +
                  stub(kMove, false,
                       "PHA; LDX $82; LDA $0E89,X; XBA; AND #$00FF; BIT #$0080; BEQ move_right; ORA #$FF00\n"
                       "move_right: CLC; ADC $0B19,X; STA $0B19,X; PLA") +
                  stub(kTerrain, false, seen_speed_and_state()) +
                  stub(kBackToPlay, false, "LDX $82; STZ $1029,X; TXA; EOR #$0006; TAX") +
                  stub(kStateC, false, "LDX $82; LDA #$000C; STA $1029,X; STZ $0D11,X; STZ $0AE5,X; STZ $11A1,X") +
                  stub(kLivesCounter, true, "PHA; LDA $" + hex4(kFrame) + "; STA $" + hex4(kCounterFrame) + "; PLA; LDX $82") +
                  stub(kLifeLost, true, "PHA; LDA $" + hex4(kFrame) + "; STA $" + hex4(kLostFrame) + "; INC $" + hex4(kLostCalls) + "; PLA") +
                  camera_window_source(" LDA $0BC1,X; CMP $" + hex4(kWindowTop)) +
                  stub(kLevelExit, true, "PHA; LDA $1929; STA $" + hex4(kSeenFreeze) + "; PLA") +
                  stub(kDigits, true,
                       "LDA $057B; STA $" + hex4(kSeenCount) +
                           "; LDX #$0000\n"
                           "digit_h: CMP #$0064; BCC digit_t; SBC #$0064; INX; BRA digit_h\n"
                           "digit_t: LDY #$0000\n"
                           "digit_tl: CMP #$000A; BCC digit_u; SBC #$000A; INY; BRA digit_tl\n"
                           "digit_u: SEP #$20; STA $052B; TYA; STA $052C; TXA; STA $052D; REP #$20") +
                  stub(kActivePlayerSlot, true, qel_test::kActivePlayerSlotWork);
  for (const uint32_t near :
       {kActorContact, kRopeWords, kStateRequest, kTimers, kGroundPush, kPushOut, kAnimSpeed})
    s += stub(near, false);
  s += stub(kTrailRefill, true) + sound_stub(kSound, true);
  // The physics entries lie three bytes apart, the animation entries and
  // the progress index's table close behind them: jumps to the stubs.
  s += jump_to(kRiseStep, 0xE000) + short_chain_stub(spot_of(kRiseStep, 0xE000),
                 "LDX $82; LDY $84; LDA $1699,Y; AND #$0002; BEQ rise_usual; LDA $16F9,Y; BRA rise_add\n"
                 "rise_usual: LDA #$FF90\n"
                 "rise_add: CLC; ADC $0EF1,X; BPL rise_kept; CMP #$F800; BCS rise_kept; LDA #$F800\n"
                 "rise_kept: STA $0EF1,X\n"
                 "LDA $0EF1,X; XBA; AND #$FF00; CLC; ADC $0E21,X; STA $0E21,X\n"
                 "LDA $0EF1,X; XBA; AND #$00FF; BIT #$0080; BEQ rise_up; ORA #$FF00\n"
                 "rise_up: ADC $0BC1,X; STA $0BC1,X", static_cast<uint16_t>(kRiseStep));
  s += jump_to(kMoveNoTerrain, 0xE100) +
       short_chain_stub(spot_of(kMoveNoTerrain, 0xE100), seen_speed_and_state(), static_cast<uint16_t>(kMoveNoTerrain));
  s += jump_to(kChain, 0xE200) +
       chain_stub(spot_of(kChain, 0xE200), seen_speed_and_state(), static_cast<uint16_t>(kChain));
  s += jump_to(kSetAnimation, 0xE000) +
       anim_start_stub(spot_of(kSetAnimation, 0xE000),
                       "PHA; LDY $84; STA $16AD,Y; CPY #$0002; BNE anim_lead; CLC; ADC #$0068\n"
                       "anim_lead: LDX $82; STA $10D1,X; PLA",
                       static_cast<uint16_t>(kSetAnimation));
  s += jump_to(kAnimKeepState, 0xE100) +
       anim_keep_state_stub(spot_of(kAnimKeepState, 0xE100), "", static_cast<uint16_t>(kAnimKeepState));
  s += jump_to(kAnimAdvance, 0xE200) + anim_advance_stub(spot_of(kAnimAdvance, 0xE200), "", static_cast<uint16_t>(kAnimAdvance));
  s += jump_stub(kProgressIndex, 0xE000, true, "TAX; LDA $BC:BABA,X; AND #$00FF");
  return s;
}

// The player in `slot` as the state dispatch enters a handler: DP $82 and
// $84, X = A = state x 2, Y = the slot, the state in its slot; no hit
// event, no input state, the window's top far up, the cells unseen.
inline void enter_handler(CpuState& st, uint16_t slot, uint16_t state) {
  select_player(slot);
  set_field(wram::Sprite_State, slot, state);
  set16(kHitCarry, 0);
  set16(kInputState, 0);
  set16(kWindowTop, 0xFFFF);
  for (const uint16_t cell : {kSeenYSpeed, kSeenState, kSeenFreeze, kSeenCount, kSeenExtraSpeed, kSeenAttr})
    set16(cell, 0xEEEE);
  dispatch_registers(st, slot, state);
}

// The test cells the stubs record in and the input step's result word (a
// stub's work is its callee's result), and `more`.
inline std::vector<qel_test::Cells> with_stub_cells(std::vector<qel_test::Cells> more) {
  more.push_back(qel_test::wram_cells(wram::Player_InputResult));
  more.push_back(qel_test::wram_cells(kHitCarry, kSeenAttr + 2 - kHitCarry));
  more.push_back(qel_test::wram_cells(kFrame, kLostCalls + 2 - kFrame));
  return more;
}

// A driver at $C0:2000 (entered by JSL) that runs the handler at `handler`
// frame after frame, the log emptied and kFrame counted before each, until
// the state of the slot in DP $82 is no longer `state` or `frames` frames
// have run.
inline std::string frames_while_in_state(uint32_t handler, uint16_t state, uint16_t frames) {
  return "org $C0:2000\n"
         "state_frame: STZ $" + hex4(kLogIndex) + "; INC $" + hex4(kFrame) + "\n"
         "  JSL " + qel_test::long_address(handler) + "\n"
         "  LDX $82; LDA $1029,X; CMP #$" + hex4(state) + "; BNE state_left\n"
         "  LDA $" + hex4(kFrame) + "; CMP #$" + hex4(frames) + "; BNE state_frame\n"
         "state_left: RTL\n";
}

// A test with the folder's shared helpers as their listing (run by the
// interpreter) and every other callee a stub.
class ExitsWaitsTest : public StatesTest {
 protected:
  void SetUp() override {
    StatesTest::SetUp();
    stubs = exits_waits_stubs();
    stub_scratch = chain_scratch();
  }
  void listings(std::initializer_list<const qel_test::ListingImage*> own) {
    images = own;
    images.push_back(&qel_listing::player_states_helpers);
  }
};

}  // namespace exits_waits_fixture
