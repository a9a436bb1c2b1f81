// An independent model of the level animation engine as the original game runs
// it: start, advance, the stepper, the opcodes, the call entries and the
// stubs of the synthetic image (animation_fixture.h). It works on the
// fields of one animated actor and its partners, not on guest code.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

#include "game/animation/tests/animation_fixture.h"

namespace anim_test {

// Partner speed starts at $0100. Frame entries of 6 or 10 bytes set it to 0; 8-byte frames and the
// word entries leave it alone.
struct Partner {
  uint16_t pose = 0, speed = 0x0100, w13e9 = 0, w145d = 0;
};

// rom16 and rom8 must be set before start or advance. Both feed step, which hook_step, the wait
// routines and call serve; some of these call step again, so callers return or compare ptr
// afterwards.
struct EngineModel {
  std::function<uint16_t(uint16_t)> rom16;  // a word of bank $BE
  std::function<uint8_t(uint16_t)> rom8;
  // The animated actor.
  uint16_t anim = 0, timer = 0, speed = 0, ptr = 0, hook_bank = 0, hook_addr = 0, pose = 0;
  uint16_t y_speed = 0, gap = 0, link = 0;
  Partner buddy, held, linked;
  uint16_t expected_pos = 0;  // DP $8A
  int hook_runs = 0, empty_calls = 0, toggles = 0, foreign_runs = 0;
  std::vector<uint16_t> sounds;
  // Counts entries over the model's whole life; no start or advance refills it.
  int budget = 100000;  // a runaway script ends the model instead of hanging it

  // The doubling wraps at 16 bits: $0005 and $8005 both read the word at $857C.
  uint16_t first_entry(uint16_t n) { return rom16(static_cast<uint16_t>(0x8572 + static_cast<uint16_t>(n * 2))); }

  // The hook is cleared before the step, so an old hook cannot run on the first frame; hook_addr
  // keeps its value.
  void start(uint16_t n) {
    anim = n;
    speed = 0x0100;
    timer = 0;
    hook_bank = 0;
    ptr = first_entry(n);
    step(ptr);
  }
  // A timer at or below 0 reads on and keeps its lag. With $0100 left at speed $0200 it becomes
  // $FF00; a duration of 1 then brings it to 0, which still shows that frame.
  void advance() {
    timer = static_cast<uint16_t>(timer - speed);
    if (timer != 0 && !(timer & 0x8000)) {
      hook_step();
      return;
    }
    step(ptr);
  }
  void hook_step() {
    if (hook_bank == 0) return;
    const uint32_t at = static_cast<uint32_t>(hook_bank & 0xFF) << 16 | hook_addr;
    if (at != kHook) throw std::runtime_error("the model knows only the stub hook");
    y_speed = static_cast<uint16_t>(y_speed - 0x40);
    ++hook_runs;
  }
  // Drops any lag and leaves ptr alone, so a wait set by kCode reads the same entry again on the
  // next advance.
  void wait_end() {
    timer = 0;
    hook_step();
  }
  // Script routines of the engine: go on or wait.
  void while_falling(uint16_t next) {
    if (y_speed & 0x8000) step(next);
    else wait_end();
  }
  // Goes on for gaps from -71 to 0. $FFB9 gives a = $FFB8 and difference 0, so it passes; $FFB8
  // gives $FFFF and waits. $8000 wraps to $7FFF and waits too.
  void near_ground(uint16_t next) {
    const uint16_t a = static_cast<uint16_t>(gap - 1);
    if (!(a & 0x8000)) wait_end();
    else if (!(static_cast<uint16_t>(a - 0xFFB8) & 0x8000)) step(next);
    else wait_end();
  }
  void call(uint32_t routine, uint16_t next) {
    switch (routine) {
      case kEmptyCall: ++empty_calls; break;
      case kStartTwo: start(2); break;
      case kToggle:
        ++toggles;
        // Odd calls restart at animation 1, which moves ptr; even calls change only the speed, so
        // the script reads on.
        if (toggles & 1) {
          y_speed = 0x0100;
          start(1);
        } else {
          speed = 0x0180;
        }
        break;
      case kWhileFalling: while_falling(next); break;
      default: throw std::runtime_error("the model knows only the stub routines");
    }
  }
  void partner_frame(uint16_t e, Partner& p, int length) {
    timer = static_cast<uint16_t>(timer + (rom8(static_cast<uint16_t>(e + 1)) << 8));
    // Lag still outstanding: the entry is passed over and the partner gets nothing from it.
    if (timer & 0x8000) {
      step(static_cast<uint16_t>(e + length));
      return;
    }
    pose = rom16(static_cast<uint16_t>(e + 2));
    // The 8-byte form has no partner pose, so its two words sit at +4 rather than +6.
    if (length == 8) {
      p.w13e9 = rom16(static_cast<uint16_t>(e + 4));
      p.w145d = rom16(static_cast<uint16_t>(e + 6));
    } else {
      p.pose = rom16(static_cast<uint16_t>(e + 4));
      if (length == 10) {
        p.w13e9 = rom16(static_cast<uint16_t>(e + 6));
        p.w145d = rom16(static_cast<uint16_t>(e + 8));
      }
      p.speed = 0;
    }
    ptr = static_cast<uint16_t>(e + length);
    hook_step();
  }
  void partner_words(uint16_t e, Partner* p) {
    // Without a partner the words are dropped, but the entry's 5 bytes are still skipped.
    if (p != nullptr) {
      p->w13e9 = rom16(static_cast<uint16_t>(e + 1));
      p->w145d = rom16(static_cast<uint16_t>(e + 3));
    }
    step(static_cast<uint16_t>(e + 5));
  }

  // Reads entries from e until the step ends.
  void step(uint16_t e) {
    for (;;) {
      if (--budget < 0) throw std::runtime_error("the model's script does not end its step");
      const uint8_t first = rom8(e);
      if (first < 0x80) {
        timer = static_cast<uint16_t>(timer + (first << 8));
        if (!(timer & 0x8000)) {
          pose = rom16(static_cast<uint16_t>(e + 1));
          ptr = static_cast<uint16_t>(e + 3);
          hook_step();
          return;
        }
        e = static_cast<uint16_t>(e + 3);
        continue;
      }
      // The table has 18 entries, so scripts may use only opcodes $80 to $91.
      const uint32_t handler = kOpcodeOrder[(first - 0x80) & 0x7F];
      const uint16_t op1 = rom16(static_cast<uint16_t>(e + 1));
      switch (handler) {
        case kRestart: ptr = e = first_entry(anim); continue;
        case kJump: e = op1; continue;
        case kCode:
          // Parks the position on this entry, not past it, so that a wait repeats the test.
          ptr = e;
          if (static_cast<uint32_t>(0xBE0000 | op1) == kWhileFalling) while_falling(static_cast<uint16_t>(e + 3));
          else if (static_cast<uint32_t>(0xBE0000 | op1) == kNearGround) near_ground(static_cast<uint16_t>(e + 3));
          else throw std::runtime_error("unknown wait routine");
          return;
        case kSetHook:
          hook_addr = op1;
          hook_bank = rom8(static_cast<uint16_t>(e + 3));
          e = static_cast<uint16_t>(e + 4);
          continue;
        case kSoundAlt: case kSound: case kSoundAlt2:
          // The operand is one byte, so the word read is masked: $11 through kSoundAlt logs $0111.
          sounds.push_back(static_cast<uint16_t>((handler == kSoundAlt ? 0x100 : handler == kSound ? 0x200 : 0x300) |
                                                 (op1 & 0xFF)));
          e = static_cast<uint16_t>(e + 2);
          continue;
        case kBuddyFrame6: partner_frame(e, buddy, 6); return;
        case kBuddyFrame10: partner_frame(e, buddy, 10); return;
        case kBuddyFrame8: partner_frame(e, buddy, 8); return;
        case kHeldFrame6: partner_frame(e, held, 6); return;
        case kHeldFrame10: partner_frame(e, held, 10); return;
        case kHeldFrame8: partner_frame(e, held, 8); return;
        case kBuddyWords: partner_words(e, &buddy); return;
        case kHeldWords: partner_words(e, &held); return;
        case kLinkedWords: partner_words(e, link != 0 ? &linked : nullptr); return;
        case kForeign: ++foreign_runs; e = static_cast<uint16_t>(e + 1); continue;
        case kCall: {
          const uint32_t routine = static_cast<uint32_t>(rom8(static_cast<uint16_t>(e + 3))) << 16 | op1;
          const uint16_t next = static_cast<uint16_t>(e + 4);
          expected_pos = next;
          ptr = next;
          call(routine, next);
          // A routine that only waits leaves ptr at next, so the script reads on in the same step;
          // one that started an animation or showed a frame has already finished the step.
          if (ptr != expected_pos) return;  // the routine moved the script: the step ends
          e = ptr;
          continue;
        }
        default: throw std::runtime_error("unknown handler");
      }
    }
  }
};

}  // namespace anim_test
