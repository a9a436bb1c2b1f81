// The credits sprite states' synthetic image: stubs at the addresses of the
// script reader, the movement routine, the slot and palette services, the
// restart, the state jump and the controller's per-frame part, and a frame
// driver that runs every credits actor, then the controller, once a frame.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "game/end_credits/tests/script_fixture.h"

namespace credits_script {

// Log ids of the stubs.
constexpr uint16_t kScriptFrame = 0xA0E4, kMove = 0xA075, kScriptStart = 0xA0CB, kPaletteRelease = 0xA0D6,
                   kSlotClear = 0xA088, kRestart = 0xA018, kFrameEnd = 0xA0FF;

// The driver's frame limit and the restart stub's flag.
constexpr uint32_t kFramesLeft = 0x7FBFF0, kRestarted = 0x7FBFF2;
constexpr uint32_t kDriver = 0xC10000, kFrameHook = 0xC10400;

// The state table at $81:D44F: the seventeen state routines in address
// order (states 0 and 1 belong to the controller actor).
inline const std::vector<uint16_t> kStateTable = {0xD471, 0xD4CE, 0xD5AD, 0xD5EA, 0xD605, 0xD623,
                                                  0xD63C, 0xD657, 0xD665, 0xD692, 0xD6C7, 0xD6EC,
                                                  0xD6FB, 0xD70A, 0xD719, 0xD728, 0xD810};
inline uint16_t state_of(uint16_t routine) {
  for (size_t i = 0; i < kStateTable.size(); ++i)
    if (kStateTable[i] == routine) return static_cast<uint16_t>(i);
  return 0xFFFF;
}

// Movement routine $6D as the states rely on it: the sprite in DP $82 moves
// by the whole pixels of its X speed; X = the slot on return, nothing else
// kept.
inline qel_test::Stub movement_stub() {
  return log_stub(0xBFF175, kMove,
                  "LDX $82\nLDA $0E89,X\nXBA\nAND #$00FF\nCMP #$0080\nBCC mv_pos\nORA #$FF00\n"
                  "mv_pos: CLC\nADC $0B19,X\nSTA $0B19,X\nLDX $82",
                  false, true, {}, kSpoilAllButX);
}

inline void place_state_stubs(DiffHarness& h) {
  qel_test::place_stubs(h, {
      // The script's frame: "X = the slot offset on return"; its start:
      // the callers "rely on X = the slot offset after CODE_81D8CB".
      log_stub(0x81D8E4, kScriptFrame, "LDX $82", false, false, {}, kSpoilAllButX),
      log_stub(0x81D8CB, kScriptStart, "LDX $82", false, true, {}, kSpoilAllButX),
      movement_stub(),
      // The palette release: "No result; X is changed".
      log_stub(0xBDF2D6, kPaletteRelease, "", false, true, {}, qel_test::kSpoilX | qel_test::kSetCarry),
      // The slot clear "loads X from Sprite_CurrentSlot".
      log_stub(0xBDF488, kSlotClear, "LDX $82\nSTZ $0D45,X\nSTZ $15FD,X", false, false, {}, kSpoilAllButX),
      log_stub(0xB89618, kRestart, "LDA #$0001\nSTA $7F:BFF2"),
      // The controller's two own states, never reached here.
      log_stub(0x81D471, 0xA471),
      log_stub(0x81D4CE, 0xA4CE),
  });
  put_words(h, 0x81D44F, kStateTable);
  put_words(h, 0x81D730, {0xD73A, 0xD76E, 0xD796, 0xD7BA, 0xD7F6});
  put_words(h, 0x81D818, {0xD81C, 0xD84A});
  // The state jump: D = 0, Y = the slot, X = A = state x 2.
  const std::string state_registers = R"(
    LDA #$0000
    TCD
    LDY $82
    LDA $1029,Y
    ASL A
    TAX
  )";
  h.place("org $81:D441\n" + state_registers + "JMP ($D44F,X)\n");
  // The controller's per-frame part: the fade step (level + step within
  // 0-31), then the closing roll while the pointer holds $F071.
  h.place(R"(
    org $81:D373
    LDA $7F:36B7
    CLC
    ADC $7F:36B9
    BPL fd_pos
    LDA #$0000
    fd_pos: CMP #$001F
    BCC fd_keep
    LDA #$001F
    fd_keep: STA $7F:36B7
    CMP #$0000
    BEQ fd_out
    LDA $7F:36B5
    CMP #$F071
    BNE fd_out
    PHK
    PLB
    JSL $81:EED0
    fd_out: RTL
  )");
  // The frame driver: OAM pointer reset, every type-$77 actor of the slots
  // 2-50 entered as the state jump enters it (D = 0, Y = the slot, X = A =
  // state x 2) by a long call to its state routine, the controller, the
  // test's frame hook, the frame counter; until the restart or the limit.
  std::ostringstream d;
  d << R"(
    org $C1:0000
    dr_frame: LDA #$0200
    STA $8E
    LDX #$0002
    dr_slot: STX $82
    LDA $0D45,X
    CMP #$0077
    BNE dr_skip
  )" << state_registers << R"(
    JMP (dr_calls,X)
    dr_skip: LDX $82
    INX
    INX
    CPX #$0034
    BNE dr_slot
    JSL $81:D373
    JSL $C1:0400
    INC $28
    LDA $7F:BFF2
    BNE dr_done
    LDA $7F:BFF0
    DEC A
    STA $7F:BFF0
    BNE dr_frame
    dr_done: RTL
    dr_calls:
  )";
  for (size_t i = 0; i < kStateTable.size(); ++i) d << "dw dr_call" << i << "\n";
  for (size_t i = 0; i < kStateTable.size(); ++i)
    d << "dr_call" << i << ": JSL $81:" << std::hex << std::uppercase << kStateTable[i] << std::dec << "\nJMP dr_skip\n";
  h.place(d.str());
}

// A frame hook at $C1:0400 that logs the frame end and the given words
// (bank $7F or low work RAM, 24-bit addresses), then runs `work` (16-bit
// registers).
inline qel_test::Stub frame_hook(const std::vector<uint32_t>& words, const std::string& work = "") {
  std::vector<qel_test::Logged> logs;
  for (const uint32_t w : words) logs.push_back(qel_test::log_word(w));
  return {.at = 0xC10400, .logs = logs, .work = qel_test::wide_work(work), .tag = kFrameEnd};
}

// A type-$77 actor in `slot`.
inline void put_actor(uint16_t slot, uint16_t state, uint16_t x, uint16_t speed, uint16_t attr) {
  put_slot(wram::Sprite_Type, slot, 0x0077);
  put_slot(wram::Sprite_Source, slot, 0x8000);
  put_slot(wram::Sprite_State, slot, state);
  put_slot(wram::Sprite_XPos, slot, x);
  put_slot(kXSpeed, slot, speed);
  put_slot(wram::Sprite_OamAttr, slot, attr);
}

}  // namespace credits_script
