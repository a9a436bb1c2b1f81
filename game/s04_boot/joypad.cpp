// Joypad reading: the held and newly pressed words of both pads and of the
// pad that controls the game, and the check that clears a pad that does not
// answer like a standard controller.
//
// Inside the scheduler the two frame-level readers leave everything to the
// interpreter (they yield at their own entry), so that the image's waiting
// loop runs against the beam; the work below runs only outside it. Apart
// from the entries, the run addresses here are derived (see
// game/unpinned_seq.h), so these bodies never yield inside.
#include "game/wram.h"
#include "runtime/body_kit.h"

using namespace wram;

namespace {

// After SEP #$20 ; LDA #$01 (the entry run):
//   wait: BIT $4212 ; BNE wait ; REP #$20
// Each read of $4212 moves the beam on while the interpreter is not driving
// it, so the loop ends.
inline void wait_for_auto_read(kit::Body& b, uint32_t wait) {
  for (;;) {
    LOOP_HEAD();
    b.charge(wait, 6);
    b.bit(b.abs(0x4212));
    if (b.eq()) break;
    b.branch_taken();
  }
}

// The controlling pad's words by the play mode (DP $42), from `at`:
//   LDA $42 ; CMP #$0002 ; BEQ mode2 ; CMP #$0001 ; BEQ mode1
//   LDA $0500 ; STA $050E ; LDA $0504 ; STA $0510 ; [BRA done]
//   mode2: LDA $44 ; ASL A ; TAX ; BRA pick
//   mode1: LDA $056F ; AND #$0002 ; TAX
//   pick:  LDA $0500,X ; STA $050E ; LDA $0504,X ; STA $0510
// `bra_done`: the pad-1 path ends with BRA done (the level reader) rather
// than its own return.
inline void choose_controlling_pad(kit::Body& b, uint32_t at, bool bra_done) {
  const uint32_t extra = bra_done ? 2 : 0;
  b.charge(at, 9);
  b.lda(b.dp(PlayMode));
  b.cmp_imm(0x0002);
  if (b.eq()) {
    b.branch_taken();
    b.charge(at + 0x19 + extra, 11);
    b.lda(b.dp(PlayerSelector));
    b.asl_a();
    b.tax();
  } else {
    b.charge(at + 0x07, 5);
    b.cmp_imm(0x0001);
    if (b.ne()) {
      b.charge(at + 0x0C, bra_done ? 23 : 20);
      b.lda(b.abs(Joypad1Held));
      b.sta(b.abs(JoypadControlHeld));
      b.lda(b.abs(Joypad1New));
      b.sta(b.abs(JoypadControlNew));
      return;
    }
    b.branch_taken();
    b.charge(at + 0x1F + extra, 10);
    b.lda(b.abs(Game_CurrentPlayer));
    b.and_imm(0x0002);
    b.tax();
  }
  b.charge(at + 0x26 + extra, 20);
  b.lda(b.absx(Joypad1Held));
  b.sta(b.abs(JoypadControlHeld));
  b.lda(b.absx(Joypad1New));
  b.sta(b.abs(JoypadControlNew));
}

// One pad's check, from `at` (39 bytes); the caller has charged its first
// run (LDA held ; AND #$0007 ; BEQ std, 10 cycles):
//          LDA held ; AND #$0007 ; BEQ std
//          SEP #$20 ; LDX #$0010
//   skip:  LDA port ; DEX ; BNE skip ; BRA clear
//   std:   SEP #$20 ; LDA port ; LSR A ; BCS keep
//   clear: REP #$20 ; STZ held ; STZ new
//   keep:  REP #$20
// A pad with a signature bit 0-2 set has its serial port read 16 times and
// both words cleared; a standard pad keeps them when its port answers 1.
inline void check_pad(kit::Body& b, uint32_t at, uint16_t held, uint16_t fresh, uint16_t port) {
  b.lda(b.abs(held));
  b.and_imm(0x0007);
  bool keep = false;
  if (b.eq()) {
    b.branch_taken();
    b.charge(at + 0x15, 11);
    b.sep(0x20);
    b.lda(b.abs(port));
    b.lsr_a();
    if (b.cs()) {
      b.branch_taken();
      keep = true;
    }
  } else {
    b.charge(at + 0x08, 6);
    b.sep(0x20);
    b.ldx_imm(0x0010);
    for (;;) {
      LOOP_HEAD();
      b.charge(at + 0x0D, 8);
      b.lda(b.abs(port));
      b.dex();
      if (b.eq()) break;
      b.branch_taken();
    }
    b.charge(at + 0x13, 3);
  }
  if (!keep) {
    b.charge(at + 0x1D, 13);
    b.rep(0x20);
    b.stz(b.abs(held));
    b.stz(b.abs(fresh));
  }
  b.charge(at + 0x25, 3);
  b.rep(0x20);
}

}  // namespace

// $80:C0F8  pad 1 ($0500/$0504, $4016), then pad 2 ($0502/$0506, $4017); RTS.
uint32_t CODE_80C0F8_M0X0(CpuState* st) {
  BODY("CODE_80C0F8_M0X0", 0x80C0F8);
  RUN(0x80C0F8, 10);
  check_pad(b, 0x80C0F8, Joypad1Held, Joypad1New, 0x4016);
  RUN_UNPINNED(0x80C11F, 10);
  check_pad(b, 0x80C11F, Joypad2Held, Joypad2New, 0x4017);
  RUN_UNPINNED(0x80C146, 6);
  return b.rts(0x80C146);
}

namespace {

// The start of both frame-level readers at `entry`: SEP #$20 ; LDA #$01 (the
// entry run), the wait for the automatic read, then REP #$20 opening the run
// of `cycles` that reads the pads. A non-zero result is the body's.
inline uint32_t reader_start(kit::Body& b, uint32_t entry, uint32_t cycles) {
  if (const uint32_t r = b.run(entry, 5)) return r;
  b.sep(0x20);
  b.lda_imm(0x01);
  wait_for_auto_read(b, entry + 4);
  b.charge(entry + 9, cycles);
  b.rep(0x20);
  return 0;
}

// One pad in the screen reader, its port read twice:
//   LDA port ; EOR held ; AND port ; STA new ; LDA port ; STA held
inline void read_pad_twice(kit::Body& b, uint16_t port, uint16_t held, uint16_t fresh) {
  b.lda(b.abs(port));
  b.eor(b.abs(held));
  b.and_(b.abs(port));
  b.sta(b.abs(fresh));
  b.lda(b.abs(port));
  b.sta(b.abs(held));
}

// One pad in the level reader, its port read once:
//   LDX port ; TXA ; EOR held ; STX held ; AND held ; STA new
inline void read_pad_once(kit::Body& b, uint16_t port, uint16_t held, uint16_t fresh) {
  b.ldx(b.abs(port));
  b.txa();
  b.eor(b.abs(held));
  b.stx(b.abs(held));
  b.and_(b.abs(held));
  b.sta(b.abs(fresh));
}

}  // namespace

// $80:C157  the reader of the screens other than levels:
//   SEP #$20 ; LDA #$01 ; (wait) ; REP #$20
//   (pad 1: $4218, $0500, $0504) ; (pad 2: $421A, $0502, $0506)
//   JSR $C0F8 ; (controlling pad) ; RTS      A = the controlling pad's new word
uint32_t CODE_80C157_M0X0(CpuState* st) {
  BODY("CODE_80C157_M0X0", 0x80C157);
  if (interp_bridge_in_lle_scheduler()) return b.leave(interp_bridge_lle_yield_unwind(st, 0x80C157));
  if (const uint32_t r = reader_start(b, 0x80C157, 69)) return r;
  read_pad_twice(b, 0x4218, Joypad1Held, Joypad1New);
  read_pad_twice(b, 0x421A, Joypad2Held, Joypad2New);
  CALL_JSR(0x80C186, 0xC0F8);
  choose_controlling_pad(b, 0x80C189, false);
  RUN_UNPINNED(0x80C1A1, 6);
  return b.rts(0x80C1A1);
}

// $80:A257  the level logic's reader; $4218 and $421A are read once each:
//   SEP #$20 ; LDA #$01 ; (wait) ; REP #$20
//   (pad 1: $4218, $0500, $0504) ; (pad 2: $421A, $0502, $0506)
//   JSR $C0F8 ; (controlling pad) ; done: LDA $0579 ; AND #$0040 ; RTS
// Zero flag clear on return when bit 6 of $0579 is set.
uint32_t CODE_80A257_M0X0(CpuState* st) {
  BODY("CODE_80A257_M0X0", 0x80A257);
  if (interp_bridge_in_lle_scheduler()) return b.leave(interp_bridge_lle_yield_unwind(st, 0x80A257));
  if (const uint32_t r = reader_start(b, 0x80A257, 63)) return r;
  read_pad_once(b, 0x4218, Joypad1Held, Joypad1New);
  read_pad_once(b, 0x421A, Joypad2Held, Joypad2New);
  CALL_JSR(0x80A282, 0xC0F8);
  choose_controlling_pad(b, 0x80A285, true);
  RUN_UNPINNED(0x80A2B9, 14);
  b.lda(b.abs(Level_PauseFlags));
  b.and_imm(0x0040);
  return b.rts(0x80A2BE);
}
