// Stand-ins for callees that the tests of several families stub alike: the
// work each does as those tests rely on it, for qel_test::Stub::work (16-bit
// registers, the actor in the slot at DP $82, data bank $80-$BF), and the
// active player's slot routine as plain code.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/game_fixture.h"

namespace qel_test {

// Gravity: the Y speed down by $70, not below -$0800.
inline const std::string kGravityWork =
    " LDX $82; LDA $0EF1,X; CLC; ADC #$FF90; BPL keep; CMP #$F800; BCS keep; LDA #$F800\n"
    "keep: STA $0EF1,X";

// A sound-effect start (A = the effect number, 16-bit): "DP $F5-$F6 hold
// the effect number"; "X and Y hold their values from entry", and neither
// the accumulator nor the flags are kept (the stub spoils A and the carry).
inline const std::string kSoundStartWork = " STA $F5";

// A terrain step as far as the tests need it: the whole pixels of both
// speeds added to the position.
inline const std::string kWholePixelsWork =
    " LDX $82\n"
    " LDA $0E89,X; XBA; AND #$00FF; BIT #$0080; BEQ tx; ORA #$FF00\n"
    "tx: CLC; ADC $0B19,X; STA $0B19,X\n"
    " LDA $0EF1,X; XBA; AND #$00FF; BIT #$0080; BEQ ty; ORA #$FF00\n"
    "ty: CLC; ADC $0BC1,X; STA $0BC1,X";

// Sprite_CycleCollisionFlags: the contact flags' low byte moves to the high
// byte, their bits 4-7 to bits 0-3; DP $76 keeps the moved byte.
inline const std::string kCycleContactFlagsWork =
    " LDX $82; LDA $12A5,X; AND #$00FF; XBA; STA $76\n"
    " LDA $12A5,X; AND #$00F0; LSR A; LSR A; LSR A; LSR A; ORA $76; STA $12A5,X";

// A hitbox record: the box 8 pixels to either side of the current actor
// (DP $A6/$AA), its owner in DP $B6.
inline const std::string kBoxWork =
    " LDX $82; LDA $0B19,X; SEC; SBC #$0008; STA $A6; CLC; ADC #$0010; STA $AA; STX $B6";

// What the animation entries leave, as work for the end of their stubs (the
// stub spoils A, Y and the carry besides). The starts `Player_SetAnimation`
// ($BE:80A4) and `CODE_BE8092` leave "whatever the `Anim_Start` step
// leaves: X = the actor's slot offset, data bank $BE, A = 0 when no hook
// ran" (a hook may run, so A holds nothing for the caller, nor Y, which the
// step leaves on the script).
inline const std::string kAnimStartReturn = " LDX $82; PEA $BEBE; PLB; PLB";
// `Anim_Advance` ($BE:80E1) leaves "X = the actor's slot offset
// (`Sprite_CurrentSlot`)"; Y is the caller's only when the frame goes on and
// the data bank is "$BE when the step read the script, otherwise the
// caller's": the stub leaves the data bank the script's, $BE.
inline const std::string kAnimAdvanceReturn = kAnimStartReturn;

// What the hitbox entries `CODE_BBA4C8` ($BB:A4C8) and
// `Sprite_ComputeHitbox` ($BB:A4D5) leave: they "return X = dp $82, Y =
// record address, `Hitbox_Current` set" and "leave the caller's data bank
// unchanged"; A holds the last edge and "no caller relies on the flags" (the
// stub spoils A, Y and the carry).
inline const std::string kHitboxReturn = " LDX $82";

// What the immunity start `CODE_BFA49A` ($BF:A49A, JSL) leaves: "X = slot,
// Y = character index, A = $0070" (the stub spoils the carry besides).
inline const std::string kImmunityStartReturn = " LDX $82; LDY $84; LDA #$0070";

// The state setter `CODE_BFA02C` ($BF:A02C, JSR) as stub work: through the X
// it gets, `Sprite_State` := $36 when `Level_Type` (DP $32) is 3, else 2;
// it returns "A = the state number written; X and Y unchanged" (the stub
// spoils the carry besides).
inline const std::string kStateTwoWork =
    " LDA $32; CMP #$0003; BEQ s36; LDA #$0002; BRA put\n"
    "s36: LDA #$0036\n"
    "put: STA $1029,X";

// What the terrain probe `Collision_GetSurfaceYAtPoint` ($81:8000) leaves
// besides its height in A, as work for its stubs (which spoil Y and the
// carry, with DP $4C as scratch): "$08AB := X", "X = the slot again
// (reloaded from $08AB)" and "data bank $81".
inline const std::string kSurfaceProbeReturn = " STX $08AB; PEA $8181; PLB; PLB";

// The horizontal speed step $BF:B191 (long; A = the rate, Y = the slot
// offset): "X = rate times two; A = new `Sprite_XSpeed`; Y unchanged", the
// speed itself left as it is; its stubs spoil the carry. The entry $BF:B18C
// loads the rate of the actor at DP $82 first and goes on into it.
inline const std::string kSpeedStepReturn = " ASL A; TAX; LDA $0E89,Y";
inline const std::string kOwnRateSpeedStepReturn = " LDY $82; LDA $11D5,Y;" + kSpeedStepReturn;

// The overlap test: the player under control (2, or 4 while
// Game_CurrentPlayer is 2) touches when its class shares a bit with the mask
// in A and its X lies in the box (edges inclusive): DP $88 := that slot and
// carry set; else carry clear.
inline const std::string kOverlapWork =
    " LDY #$0002; LDX $056F; CPX #$0002; BNE slot; LDY #$0004\n"
    "slot: AND $11A1,Y; BEQ miss\n"
    " LDA $0B19,Y; CMP $A6; BCC miss; CMP $AA; BEQ hit; BCS miss\n"
    "hit: STY $88; SEC; RTL\n"
    "miss: CLC";

// The same test as its own text has it on return: "A = P" (the active
// player's slot); on an overlap "dp $88 = P, X = P, ..., Y = P's record
// address" (a stand-in address, $A534) with the carry set, returned at
// once; otherwise the carry clear and the stub's spoils follow (X and Y).
inline const std::string kActivePlayerOverlapWork =
    " LDY #$0002; LDX $056F; CPX #$0002; BNE slot; LDY #$0004\n"
    "slot: PHY; AND $11A1,Y; BEQ miss\n"
    " LDA $0B19,Y; CMP $A6; BCC miss; CMP $AA; BEQ hit; BCS miss\n"
    "hit: PLA; STA $88; TAX; LDY #$A534; SEC; RTL\n"
    "miss: PLA; CLC";

// The same test for a stub whose spoils follow on both answers (the callee
// keeps no register; it answers in DP $88 and the carry only): an overlap
// ends the work by `BRA done` rather than returning at once.
inline const std::string kOverlapThenSpoilsWork = [] {
  std::string s = kOverlapWork;
  s.replace(s.find("SEC; RTL"), 8, "SEC; BRA done");
  return s;
}();

// The active player's slot ($80:9B9C, JSL), step for step as the game's: Y :=
// 2 x Game_CurrentPlayer when that is 1 or 2 (and, as the game's own compare
// has it, $8003-$FFFF), else 2; A is the word read, doubled where Y is.
inline const std::string kActivePlayerSlotSource = R"(
    org $80:9B9C
    LDY #$0002; LDA $056F; BEQ pl_done; CMP #$0003; BPL pl_done
    ASL A; TAY
pl_done: RTL
  )";

}  // namespace qel_test

namespace qel_test {

// The active player's slot ($80:9B9C) as stub work, the same steps as
// kActivePlayerSlotSource.
inline const std::string kActivePlayerSlotWork =
    " LDY #$0002; LDA $056F; BEQ done; CMP #$0003; BPL done\n"
    " ASL A; TAY";

// What the trail reset `CODE_BCB872` ($BC:B872, JSL) leaves: "On return X =
// $20 and Y = the leader's slot offset; A is not defined" (the leader: the
// active player's slot, as kActivePlayerSlotWork finds it). The stub spoils
// A and the carry, and leaves spoiled the direct-page scratch words of the
// reset: "$4C, $4E (the leader-minus-follower differences), $50, $52 (the
// follower's start position), $54, $56 (the running sums) and $76 (the
// animation value)".
inline const std::string kTrailResetReturn = " LDX #$0020\n" + kActivePlayerSlotWork;
inline const std::vector<uint8_t> kTrailResetScratch = {0x4C, 0x4E, 0x50, 0x52, 0x54, 0x56, 0x76};

}  // namespace qel_test

namespace qel_test {

// Plain code (no log) that stubs of the platforms' box scans share: at
// $C3:E000 the candidate test (X = the candidate; carry set when it is a
// live actor other than DP $B6, its class shares a bit with DP $B8, and its
// box X-4..X+4 by Y..Y+16 overlaps the box in DP $A6-$AC, edges
// inclusive); at $C3:E100 the loop over DP $88 down in steps of 2 that
// stops at the first candidate found (carry set) or at 0 (carry clear).
inline const std::string kCandidateScanSource = R"(
    org $C3:E000
    LDA $0D45,X; BEQ ct_no
    CPX $B6; BEQ ct_no
    LDA $11A1,X; AND $B8; BEQ ct_no
    LDA $0B19,X; SEC; SBC #$0004; STA $AE; CLC; ADC #$0008; STA $B2
    LDA $0BC1,X; STA $B4; CLC; ADC #$0010; STA $B0
    LDA $AE; CMP $AA; BEQ ct_1; BCS ct_no
ct_1: LDA $A6; CMP $B2; BEQ ct_2; BCS ct_no
ct_2: LDA $B4; CMP $A8; BEQ ct_3; BCS ct_no
ct_3: LDA $AC; CMP $B0; BEQ ct_yes; BCS ct_no
ct_yes: SEC; RTL
ct_no: CLC; RTL
    org $C3:E100
sc_loop: LDA $88; SEC; SBC #$0002; STA $88; BEQ sc_none
    TAX; JSL $C3:E000; BCC sc_loop
    RTL
sc_none: CLC; RTL
  )";

}  // namespace qel_test

namespace qel_test {

// One step of the game's random word ($BF:FA51) on the state words DP $34
// (s0) and DP $36 (s1): t = s1 << 1 | bit 15 of s0; s0 := (s0 >> 8 | s1 << 8)
// ^ t; s1 := the old s0; the word returned is the new s0.
inline uint16_t next_random(uint16_t& s0, uint16_t& s1) {
  const uint16_t t = static_cast<uint16_t>(s1 << 1 | s0 >> 15);
  const uint16_t next = static_cast<uint16_t>((s0 >> 8 | s1 << 8) ^ t);
  s1 = s0;
  s0 = next;
  return next;
}

}  // namespace qel_test

namespace qel_test {

// State words (DP $34, DP $36) that tests start the random word from: a
// plain pair, s0 with only bit 15 set (the bit that goes into t), all ones
// against a lone bit 15, and a mixed pair.
struct RandomSeed {
  uint16_t s0, s1;
};
inline constexpr RandomSeed kRandomSeeds[] = {{0x1234, 0x1234}, {0x8000, 0x0001}, {0xFFFF, 0x8000}, {0x00C3, 0x7F3E}};

}  // namespace qel_test

namespace qel_test {

// The camera-window test's long entry `CODE_BDF7D0` ($BD:F7D0, JSL) as a
// stub: it "takes nothing in registers and loads X from dp $82", answers in
// the carry (set when the actor is outside the window, clear inside) and
// "returns with X = dp $82; A and dp $76 are changed". The stub loads X
// from DP $82, then runs `answer` (16-bit registers; it leaves the carry and
// keeps X; `BRA done` ends it), then spoils A and leaves DP $76 spoiled; Y
// is the caller's.
constexpr uint32_t kCameraWindowTest = 0xBDF7D0;
constexpr uint8_t kCameraWindowScratch = 0x76;
inline Stub camera_window_stub(const std::string& answer, std::vector<Logged> logs = {}) {
  return Stub{.at = kCameraWindowTest,
              .logs = std::move(logs),
              .work = " LDX $82\n" + answer,
              .spoils = kSpoilA,
              .scratch = {kCameraWindowScratch}};
}

}  // namespace qel_test

namespace qel_test {

// A keep-alive check, `CODE_BDF4DF` ($BD:F4DF) or `CODE_BDF4EE` ($BD:F4EE,
// JSL), as a stub that keeps the actor: "carry clear when it kept the
// actor", with X as its window test leaves it, "X = `Sprite_CurrentSlot`";
// A and Y spoiled, and DP $76 left spoiled ("a scratch word that the tests
// with a vertical part overwrite ...; callers keep nothing there across a
// check").
//
// With `outside` (16-bit registers, X = DP $82 on entry; it leaves the carry
// set when it found the actor outside and freed it, clear otherwise) the
// stub also hands an actor over: the off-screen despawn $BD:F502 it
// continues in leaves X "not preserved" on that path (the stub spoils it),
// and answers carry clear, as for an actor "not from a placement and ...
// freed".
inline Stub keep_alive_stub(uint32_t at, std::vector<Logged> logs = {}, const std::string& outside = {}) {
  const std::string kept = "ka_kept_" + hex_byte(at >> 16) + hex_word(at);
  std::string work = " LDX $82";
  if (!outside.empty()) work += "\n" + outside + "\n BCC " + kept + "; LDX #$" + hex_word(kSpoiledX) + "\n" + kept + ":";
  return Stub{.at = at,
              .logs = std::move(logs),
              .work = work,
              .spoils = kSpoilA | kSpoilY | kClearCarry,
              .scratch = {kCameraWindowScratch}};
}

}  // namespace qel_test

namespace qel_test {

// A conditional release of bank $BD that runs a camera-window test first,
// `CODE_BDF415` ($BD:F415), `CODE_BDF421` ($BD:F421) or `CODE_BDF435`
// ($BD:F435, JSL), as a stub. Every member "changes A and leaves X holding
// the current actor's slot offset (dp $82)"; Y is changed only by the
// graphics release, where "it ends as the freed block's word index"
// ((`Sprite_OamAttr` AND $01E0) >> 4), so it is the caller's while the actor
// stays; the window tests leave dp $76 changed; inside, the carry is clear,
// and after a full release it is clear as well. The stub loads X from DP
// $82 and runs `answer` (16-bit registers; it leaves the carry set when the
// actor is outside), then, outside, `release` with X = DP $82 (the effects
// of `Sprite_Despawn` the tests read) and Y := the block's word index; it
// returns with X = DP $82, A spoiled, the carry clear and DP $76 spoiled.
inline Stub window_release_stub(uint32_t at, const std::string& answer, const std::string& release = {},
                                std::vector<Logged> logs = {}) {
  const std::string inside = "wr_in_" + hex_byte(at >> 16) + hex_word(at);
  return Stub{.at = at,
              .logs = std::move(logs),
              .work = " LDX $82\n" + answer + "\n BCC " + inside + "\n LDX $82\n" + release +
                      "\n LDX $82; LDA $0C69,X; AND #$01E0; LSR A; LSR A; LSR A; LSR A; TAY\n" + inside +
                      ": LDX $82",
              .spoils = kSpoilA | kClearCarry,
              .scratch = {kCameraWindowScratch}};
}

}  // namespace qel_test
