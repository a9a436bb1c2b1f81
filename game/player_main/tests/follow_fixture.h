// Shared pieces of the walk-to-target, following, exchange and homing tests:
// the four listings with their bodies, stubs for the callees of other
// families (each a jump at the callee's address into a logging stub that
// records its id, A and the current slot and character index), small
// working stand-ins for the moves, the gravity, the exchange targets and the
// homing speeds, and runs through the bodies against the same image run
// wholly in the interpreter.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "game/player_main/player_main_exchange.bodies.h"
#include "game/player_main/player_main_exchange.image.h"
#include "game/player_main/player_main_following.bodies.h"
#include "game/player_main/player_main_following.image.h"
#include "game/player_main/player_main_homing.bodies.h"
#include "game/player_main/player_main_homing.image.h"
#include "game/player_main/player_main_walk_to_target.bodies.h"
#include "game/player_main/player_main_walk_to_target.image.h"
#include "game/player_main/tests/contact_fixture.h"

namespace follow_fixture {

using contact_fixture::at;
using contact_fixture::Call;
using contact_fixture::calls;
using contact_fixture::hex4;
using contact_fixture::scene_named;
using contact_fixture::set16;
using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kFollowRoutines[] = {
#include "game/player_main/player_main_exchange.routine_rows.inc"
#include "game/player_main/player_main_following.routine_rows.inc"
#include "game/player_main/player_main_homing.routine_rows.inc"
#include "game/player_main/player_main_walk_to_target.routine_rows.inc"
#include "game/tests/fixture_names.h"
};

// Callees of other families (24-bit addresses).
constexpr uint32_t kGravity = 0xBFAF38, kTerrainMove = 0xBFFB7F, kMoveX = 0xBFAF9B, kMoveY = 0xBFAFC9;
constexpr uint32_t kFacesAway = 0xBF8C8E, kTurn = 0xBF8CB0, kPlayback = 0xBFC42D, kMotion = 0xBFA8B5;
constexpr uint32_t kStartAnim = 0xBFA9B3, kHomingSpeed = 0xBFA9BF, kTimers = 0xBFA44A;
constexpr uint32_t kExchangeTargets = 0xBFC0D0, kOtherState = 0xBFA02C;
constexpr uint32_t kAnimAdvance = 0xBE80E1, kSetAnimation = 0xBE80A4;
constexpr uint32_t kTrailReseed = 0xBCB82A, kTrailReset = 0xBCB872, kPalettes = 0xB880CE;

// Routines of these listings that the tests enter or look for.
constexpr uint32_t kGroundedExit = 0xBF8AA8;

// Knobs of the stand-ins: the surface gap the terrain move leaves, and the
// gravity subtracted from the Y speed.
constexpr uint16_t kGapAfterMove = 0x1E90, kGravityStep = 0x1E92;

// Cells of the partner trail that the tests set directly.
constexpr uint16_t kFollowFlags = wram::Player_SelectLatchWord, kFollowAnim = wram::Player_FollowAnim;
constexpr uint16_t kTrailX = wram::PartnerTrail_X, kTrailY = wram::PartnerTrail_Y;
constexpr uint16_t kTrailReadIndex = wram::PartnerTrail_ReadIndex, kTrailWriteIndex = wram::PartnerTrail_WriteIndex;
constexpr uint16_t kSavedWriteIndex = wram::PartnerTrail_SavedWriteIndex;
constexpr uint16_t kTrailFlags = wram::Player_JumpMarks;  // + character index

inline uint16_t u16(int v) { return static_cast<uint16_t>(v); }
inline bool negative(uint16_t v) { return (v & 0x8000) != 0; }

inline std::string org(uint32_t address) { return "org $" + hex4(address >> 16).substr(2) + ":" + hex4(address) + "\n"; }

// The stand-in for `callee`: a jump at its address to a stub at
// bank:$E000 + 256 x `n` that logs the call, runs `before` and `extra` and
// returns by RTL (`far`) or RTS (states_fixture::stub; with `before`, X and
// Y are left as the caller had them for it).
inline std::string stub(uint32_t callee, unsigned n, bool far, const std::string& extra = "",
                        const std::string& before = "") {
  const uint32_t body = (callee & 0xFF0000) | (0xE000 + 0x100 * n);
  const std::string jump = org(callee) + (far ? "JML " + qel_test::long_address(body) : "JMP $" + hex4(body)) + "\n";
  if (before.empty()) return jump + states_fixture::stub(body, far, extra, static_cast<uint16_t>(callee));
  return jump + qel_test::stub_source({.at = body,
                                       .near = !far,
                                       .logs = states_fixture::kLogged,
                                       .work = before + "\n" + extra,
                                       .tag = static_cast<uint16_t>(callee)},
                                      states_fixture::kPlaces);
}

// Adds the 8.8 speed at `speed`,X to the 16.16 position at `sub`,X/`pos`,X.
// `label` names the stub's one branch target.
inline std::string move(const char* speed, const char* sub, const char* pos, const std::string& label) {
  return std::string("LDX $82; LDA ") + speed + ",X; AND #$00FF; XBA; CLC; ADC " + sub + ",X; STA " + sub +
         ",X; LDA " + speed + ",X; XBA; AND #$00FF; BIT #$0080; BEQ " + label + "; ORA #$FF00\n" + label + ": ADC " +
         pos + ",X; STA " + pos + ",X";
}

// Every callee of the four listings. The gravity leaves X = slot, Y =
// character index; the moves add the speeds to the positions; the terrain
// move does both and leaves the gap of kGapAfterMove; the exchange targets
// are each slot's position for the other character; the other slot's state
// is $36 in level type 3, else 2, with X and Y kept; the trail reset leaves
// X = $20 and Y = the leader's slot; the homing speeds follow the stated rule
// (0, d x 256 below 4 pixels, else 16 x |d| but at least $0300, signed);
// the playback step runs `playback` after logging.
inline std::string callee_stubs(const std::string& playback = "") {
  std::string s;
  s += org(kGravity) + "JMP $E000\n" +
       states_fixture::gravity_stub(0xBFE000, "LDX $82; LDA $0EF1,X; SEC; SBC $" + hex4(kGravityStep) + "; STA $0EF1,X",
                                    static_cast<uint16_t>(kGravity));
  s += stub(kTerrainMove, 12, false,
            move("$0E89", "$0DB9", "$0B19", "tm_x") + "\n" + move("$0EF1", "$0E21", "$0BC1", "tm_y") + "\nLDA $" + hex4(kGapAfterMove) +
                "; STA $1631,X");
  s += stub(kMoveX, 1, false, move("$0E89", "$0DB9", "$0B19", "mx_pos"));
  s += stub(kMoveY, 2, false, move("$0EF1", "$0E21", "$0BC1", "my_pos"));
  s += stub(kFacesAway, 3, false);
  s += stub(kTurn, 4, false);
  s += stub(kPlayback, 5, false, playback);
  s += stub(kMotion, 6, false);
  s += stub(kStartAnim, 7, false);
  s += stub(kHomingSpeed, 8, false,
            "LDX $82; LDY $84; LDA $16B9,Y; SEC; SBC $0B19,X; JSR $F800; STA $0E89,X\n"
            "LDA $16BD,Y; SEC; SBC $0BC1,X; JSR $F800; STA $0EF1,X");
  s += org(0xBFF800) +
       "CMP #$0000; BEQ f_end; BMI f_neg; JSR $F840; RTS\n"
       "f_neg: EOR #$FFFF; INC A; JSR $F840; EOR #$FFFF; INC A\nf_end: RTS\n" +
       org(0xBFF840) + "CMP #$0004; BCS f_big; XBA; RTS\nf_big: ASL A; ASL A; ASL A; ASL A; CMP #$0300; BCS f_ok; LDA #$0300\nf_ok: RTS\n";
  s += stub(kTimers, 9, false);
  s += stub(kExchangeTargets, 10, false, "LDA $0B1D; STA $16B9; LDA $0BC5; STA $16BD; LDA $0B1B; STA $16BB; LDA $0BC3; STA $16BF");
  s += org(kOtherState) + "JMP $EB00\n" + states_fixture::state_two_stub(0xBFEB00, u16(kOtherState));
  // The animation entries return as they do (states_fixture::anim_advance_stub, anim_start_stub).
  s += org(kAnimAdvance) + "JML $BE:E000\n" + states_fixture::anim_advance_stub(0xBEE000, "", u16(kAnimAdvance));
  s += org(kSetAnimation) + "JML $BE:E100\n" + states_fixture::anim_start_stub(0xBEE100, "", u16(kSetAnimation));
  s += stub(kTrailReseed, 0, true);
  s += org(kTrailReset) + "JML $BC:E100\n" + states_fixture::trail_reset_stub(0xBCE100, "", u16(kTrailReset));
  s += stub(kPalettes, 0, true);
  return s;
}

// What the stand-ins' work writes for the actor in `slot` (a stub's work is
// its callee's result): the gravity's Y speed; the moves' and the terrain
// move's sub-pixel and pixel positions and the terrain move's surface gap;
// the homing speeds.
inline std::vector<qel_test::Cells> stub_results(uint16_t slot) {
  std::vector<qel_test::Cells> cells;
  for (const uint16_t base : {wram::Sprite_YSpeed, wram::Sprite_XSpeed, wram::Sprite_XSub, wram::Sprite_XPos,
                              wram::Sprite_YSub, wram::Sprite_YPos, wram::Sprite_SurfaceGap}) {
    cells.push_back(qel_test::field_cells(base, slot));
  }
  return cells;
}
// Declared changes: the stand-ins' writes for `slot`, then `more`.
inline qel_test::DeclaredChanges with_stub_results(uint16_t slot, std::vector<qel_test::Cells> more,
                                                   std::vector<qel_test::Cells> scratch = {}) {
  std::vector<qel_test::Cells> results = stub_results(slot);
  results.insert(results.end(), more.begin(), more.end());
  return {.results = results, .scratch = scratch};
}

// The handlers' grounded exit, for a model: on the surface (a surface gap
// of 0) with bit 13 of the level status set, animation 1 is requested
// (`call` logs it) and the state becomes $0C.
inline void model_grounded_exit(uint16_t gap, uint16_t status, uint16_t& state,
                                const std::function<void(uint32_t, uint16_t)>& call) {
  if (gap != 0 || (status & 0x2000) == 0) return;
  call(kSetAnimation, 1);
  state = 0x0C;
}

// Where the tests' frame drivers stand (entered by JSL).
constexpr uint32_t kFramesDriver = 0xC02000;

// A driver at kFramesDriver that runs the state handler at `handler` frame
// after frame for the slot in DP $82, emptying the log before each frame.
// After frame n it records the slot's X position at $7F:0000 + 2n and its
// word at `recorded` ($0BC1: the Y position, $1029: the state) at
// $7F:0100 + 2n, and keeps 2 x the frames run at $1E80 and in X; then
// `next` goes on to another frame by a branch to `frame` or returns by RTL.
inline std::string frames_driver(uint32_t handler, const char* recorded, const std::string& next) {
  return org(kFramesDriver) +
         "STZ $1E80\n"
         "frame: STZ $1DFE; LDY $82; JSL " + qel_test::long_address(handler) + "\n"
         "LDX $1E80; LDY $82; LDA $0B19,Y; STA $7F:0000,X; LDA " + recorded + ",Y; STA $7F:0100,X\n"
         "INX; INX; STX $1E80\n" + next;
}

// A test with the four listings, the stand-ins and every body of the four
// listings. State handlers are entered as the state dispatch leaves them:
// Y = the slot, returning by RTL.
class FollowTest : public contact_fixture::ListingsTest<kCallKindJsl> {
 protected:
  FollowTest()
      : ListingsTest(kFollowRoutines,
                     {&qel_listing::player_main_walk_to_target, &qel_listing::player_main_following,
                      &qel_listing::player_main_exchange, &qel_listing::player_main_homing},
                     callee_stubs(), {0, 1, 20, 60, 120, 200, 320, 500, 800}) {
    stub_scratch = states_fixture::trail_reset_scratch();
  }
};

// A run's calls with A kept only for the callees that take it (the
// animation starts); for the others A is not stated.
inline std::vector<Call> stated_calls(const MachineOutcome& o) {
  std::vector<Call> out = calls(o);
  for (Call& c : out) {
    if (c.id != static_cast<uint16_t>(kSetAnimation) && c.id != static_cast<uint16_t>(kStartAnim)) c.a = 0;
  }
  return out;
}

// The ids of a run's calls, in order, and the ids of the callees given.
inline std::vector<uint16_t> call_ids(const MachineOutcome& o) {
  std::vector<uint16_t> ids;
  for (const Call& c : calls(o)) ids.push_back(c.id);
  return ids;
}
inline std::vector<uint16_t> ids(std::initializer_list<uint32_t> callees) {
  std::vector<uint16_t> out;
  for (const uint32_t c : callees) out.push_back(static_cast<uint16_t>(c));
  return out;
}

}  // namespace follow_fixture
