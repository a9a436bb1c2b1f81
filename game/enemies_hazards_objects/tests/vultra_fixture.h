// What the tests share of the Vultras and of sprite types 0x5F/0x60:
// a synthetic image with the type mains, the bodies' listing and small
// stubs at the callees' guest addresses that log each call (its address and
// A) into WRAM, frame-by-frame runs that carry WRAM from one frame to the
// next and compare the bodies with the interpreter every frame, and deadline
// cuts that must yield only at the given addresses.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "game/actors/actors_main_trampolines.image.h"
#include "game/actors/actors_main_trampolines.bodies.h"
#include "game/tests/dispatch_records.h"
#include "game/wram.h"
#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"

namespace eho_vultra_test {

using qel_test::DiffHarness;
using qel_test::MachineOutcome;
using qel_test::RoutineRow;

#define QEL_ROUTINE QEL_TEST_ROUTINE_ROW
inline const RoutineRow kMainRows[] = {
#include "game/actors/actors_main_trampolines.routines.inc"
};
#undef QEL_ROUTINE

// The callees.
constexpr uint16_t kHitConsume = 0xC6C9, kAnimStart = 0x80AF, kAnimAdvance = 0x80E1, kSound = 0xFB09,
                   kMovement = 0xF175, kSpawn = 0x804C, kKeepAlive = 0xF4EE, kDespawn = 0xF421, kContact = 0xC703;

// WRAM cells of the stubs (outside every actor field).
constexpr uint16_t kLogCount = 0x1F00, kLog = 0x1F02;  // pairs: callee, A at the call
constexpr uint16_t kAdvances = 0x1F80;                 // animation steps since the last start
constexpr uint16_t kOutside = 0x1F86;                  // non-zero: the actor is outside the camera window
constexpr uint16_t kNutType = 0x00AA;                  // the type the nut template gives

// The stubs. Each logs its address and A, keeps A, and leaves the CPU as its
// service says:
//   hit-consume test: takes and clears Sprite_HitEvent; carry set for 1 and
//     $0020;
//   Anim_Start: Sprite_Animation := A, the step count cleared, X = the slot,
//     data bank $BE;
//   Anim_Advance: counts its steps; for an actor of type 0x0E in its
//     throwing state the first step after the start runs the throw callback
//     and the second puts the actor back to waiting (as the throw
//     animation's script does); X = the slot, data bank $BE;
//   the spawn: the first free slot of offsets 2-28 gets the nut's type, its
//     offset goes to DP $86, carry clear, data bank $B5, X and Y changed;
//     no free slot: carry set;
//   the despawn: outside the window the slot is freed, carry set;
//   the rest: carry clear.
inline std::string stubs() {
  return R"(
    org $C0:0300
    PHP; PHX; PHA
    LDA $7E:1F00; TAX; PLA; STA $7E:1F02,X; PHA
    TXA; CLC; ADC #$0002; STA $7E:1F00
    PLA; PLX; PLP; RTL

    org $BF:C6C9
    PHA; LDA #$C6C9; JSL $C0:0300; PLA; JSL $C0:0300
    LDX $82; LDA $1595,X; STZ $1595,X
    CMP #$0001; BEQ hit; CMP #$0020; BEQ hit
    CLC; RTL
    hit: SEC; RTL

    org $BE:80AF
    PHA; LDA #$80AF; JSL $C0:0300; PLA; JSL $C0:0300
    LDX $82; STA $10D1,X
    PHA; LDA #$0000; STA $7E:1F80; PLA
    PHK; PLB; RTL

    org $BE:80E1
    PHA; LDA #$80E1; JSL $C0:0300; PLA; JSL $C0:0300
    LDA $7E:1F80; INC A; STA $7E:1F80
    LDX $82; LDA $0D45,X; CMP #$000E; BNE adv_done
    LDA $1029,X; CMP #$0001; BNE adv_done
    LDA $7E:1F80; CMP #$0001; BNE adv_second
    JSL $B6:BB0C; BRA adv_done
    adv_second: CMP #$0002; BNE adv_done
    LDX $82; LDA #$0000; STA $7E:1029,X
    adv_done: LDX $82; PHK; PLB; RTL

    org $BF:FB09
    PHA; LDA #$FB09; JSL $C0:0300; PLA; JSL $C0:0300; RTL

    org $BF:F175
    PHA; LDA #$F175; JSL $C0:0300; PLA; JSL $C0:0300; LDX $82; RTL

    org $B5:804C
    PHA; LDA #$804C; JSL $C0:0300; TYA; JSL $C0:0300; PLA
    LDX #$0002
    scan: LDA $7E:0D45,X; BEQ found; INX; INX; CPX #$001E; BCC scan
    SEC; RTL
    found: LDA #$00AA; STA $7E:0D45,X; TXA; STA $86
    PEA $B5B5; PLB; PLB; LDX #$4444; LDY #$5555
    CLC; RTL

    org $BD:F4EE
    PHA; LDA #$F4EE; JSL $C0:0300; PLA; JSL $C0:0300; CLC; RTL

    org $BD:F421
    PHA; LDA #$F421; JSL $C0:0300; PLA; JSL $C0:0300
    LDA $7E:1F86; BEQ stays
    LDX $82; LDA #$0000; STA $7E:0D45,X; SEC; RTL
    stays: CLC; RTL

    org $BF:C703
    PHA; LDA #$C703; JSL $C0:0300; PLA; JSL $C0:0300; RTL
  )";
}

struct Call {
  uint16_t callee, a;
  bool operator==(const Call& o) const { return callee == o.callee && a == o.a; }
};
inline std::ostream& operator<<(std::ostream& os, const Call& c) {
  return os << std::hex << "{$" << c.callee << ", A=$" << c.a << "}";
}

inline uint16_t word_at(const MachineOutcome& o, uint16_t address) { return qel_test::word(o, address); }
inline uint16_t field(const MachineOutcome& o, uint16_t base, uint16_t slot) {
  return word_at(o, static_cast<uint16_t>(base + slot));
}
inline std::vector<Call> calls(const MachineOutcome& o) {
  std::vector<Call> out;
  const uint16_t n = word_at(o, kLogCount);
  for (uint16_t i = 0; i + 3 < n && i < 0x7C; i += 4) {
    out.push_back({word_at(o, static_cast<uint16_t>(kLog + i)), word_at(o, static_cast<uint16_t>(kLog + i + 2))});
  }
  return out;
}
inline std::vector<uint16_t> callees(const MachineOutcome& o) {
  std::vector<uint16_t> out;
  for (const Call& c : calls(o)) out.push_back(c.callee);
  return out;
}
inline void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }
inline void set_field(uint16_t base, uint16_t slot, uint16_t value) {
  set16(static_cast<uint16_t>(base + slot), value);
}

// A harness with the type mains, one listing and its rows, and the stubs.
// Frames run from a WRAM picture: the first from `setup`, each later one
// from the WRAM the previous frame's body left (the log emptied).
class Level {
 public:
  template <size_t N>
  Level(const qel_test::ListingImage& listing, const RoutineRow (&rows)[N]) {
    qel_test::reset_runtime();
    h.place(qel_listing::actors_main_trampolines);
    h.place(listing);
    h.place(stubs());
    qel_test::add_routines(h, kMainRows);
    qel_test::add_routines(h, rows);
    h.on_start([this](CpuState& c) {
      if (carried_.empty()) {
        if (setup_) setup_();
      } else {
        for (uint32_t a = 0; a < 0x2000; ++a) qel_test::set_wram8(0x7E0000u + a, carried_[a]);
      }
      if (between_) between_();
      set16(kLogCount, 0);
      set16(wram::Sprite_CurrentSlot, slot);
      // The actor loop's state at the type main: 16-bit registers, D = 0,
      // X = the slot, the data bank the loop runs with.
      c.d = 0;
      c.x = slot;
      c.db = db;
    });
  }

  // The first frame's WRAM, and a change made before every frame (for
  // example a hit event that another actor writes).
  void start(std::function<void()> setup) {
    setup_ = std::move(setup);
    carried_.clear();
  }
  void before_each(std::function<void()> between) { between_ = std::move(between); }

  // One frame of the actor through `entry`, the bodies and the interpreter
  // alike; the bodies' WRAM is carried into the next frame.
  MachineOutcome frame(uint32_t entry) {
    const MachineOutcome o = qel_test::run_both(h, entry, {.call_kind = kCallKindJsl});
    carried_.assign(o.wram.begin(), o.wram.begin() + 0x2000);
    return o;
  }

  // Frame deadlines all through one frame from the current picture: every
  // cut ends as the whole frame; the yields inside [lo, hi) fall only on
  // `given`, and each of `must` is among them.
  void expect_cuts(uint32_t entry, uint32_t lo, uint32_t hi, const std::set<uint32_t>& given,
                   const std::set<uint32_t>& must) {
    std::vector<uint64_t> offsets;
    for (uint64_t at = 0; at < 3000; at += 12) offsets.push_back(at);
    for (uint64_t at = 3000; at < 12000; at += 250) offsets.push_back(at);
    const std::vector<uint32_t> yields =
        qel_test::expect_same_when_cut(h, entry, offsets, {.call_kind = kCallKindJsl});
    std::set<uint32_t> seen;
    for (const uint32_t y : yields) {
      const uint32_t a = y & 0xFFFFFF;
      if (a < lo || a >= hi) continue;
      EXPECT_TRUE(given.count(a)) << std::hex << "yield at $" << a;
      seen.insert(a);
    }
    for (const uint32_t a : must) EXPECT_TRUE(seen.count(a)) << std::hex << "no yield at $" << a;
  }

  DiffHarness h;
  uint16_t slot = 8;
  uint8_t db = 0x80;  // the data bank at entry

 private:
  std::function<void()> setup_, between_;
  std::vector<uint8_t> carried_;
};

}  // namespace eho_vultra_test
