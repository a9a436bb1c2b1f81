// What the tests of the collectibles share: the listings with their bodies,
// a synthetic image with stand-ins for the routines the collectibles call
// (animation step, releases, keep-alive checks, spawns, hitbox and overlap,
// sounds, random word, life, screen shake, player slot), and a log of the
// calls the stand-ins saw.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iomanip>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "game/items/items_banana_bunch.bodies.h"
#include "game/items/items_banana_count.bodies.h"
#include "game/items/items_checkpoint_stars.bodies.h"
#include "game/items/items_item_cache.bodies.h"
#include "game/items/items_item_physics.bodies.h"
#include "game/items/items_letter_display.bodies.h"
#include "game/items/items_letters.bodies.h"
#include "game/items/items_single_banana.bodies.h"
#include "game/items/items_stars.bodies.h"
#include "game/items/items_banana_bunch.image.h"
#include "game/items/items_banana_count.image.h"
#include "game/items/items_checkpoint_stars.image.h"
#include "game/items/items_item_cache.image.h"
#include "game/items/items_item_physics.image.h"
#include "game/items/items_letter_display.image.h"
#include "game/items/items_letters.image.h"
#include "game/items/items_single_banana.image.h"
#include "game/items/items_stars.image.h"
#include "game/wram.h"
#include "runtime/body_kit.h"
#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"

namespace items_a_test {

using qel_test::DiffHarness;
using qel_test::MachineOutcome;
using qel_test::word;

#define QEL_ROUTINE QEL_TEST_ROUTINE_ROW
inline const qel_test::RoutineRow kItemsARoutines[] = {
#include "game/items/items_banana_bunch.routines.inc"
#include "game/items/items_banana_count.routines.inc"
#include "game/items/items_checkpoint_stars.routines.inc"
#include "game/items/items_item_cache.routines.inc"
#include "game/items/items_item_physics.routines.inc"
#include "game/items/items_letter_display.routines.inc"
#include "game/items/items_letters.routines.inc"
#include "game/items/items_single_banana.routines.inc"
#include "game/items/items_stars.routines.inc"
};
#undef QEL_ROUTINE

// The marks the stand-ins log (each call logs its mark, some a value after it).
constexpr uint16_t kAnimAdvance = 0x80E1, kDespawn = 0xF476, kFreeLight = 0xF491, kKeepAlive = 0xF4EE,
                   kKeepAliveB = 0xF4DF, kWindow = 0xF421, kMarkGone = 0xBC37, kHitboxRecord = 0xA4C8,
                   kOverlap = 0xA574, kSfx = 0xFB0D, kSfxCh7 = 0xFB3A, kSfxAlt2 = 0xFB27, kLife = 0xA84B,
                   kShake = 0x96FA, kSpawnLight = 0x8037, kSpawnHigh = 0x801C, kSpawnB = 0x802F,
                   kSpawnA = 0x804C;

// Test controls read by the stand-ins.
constexpr uint16_t kOutside = 0x1F80;     // non-zero: the actor is outside the window / camera
constexpr uint16_t kTouching = 0x1F82;    // non-zero: the overlap test reports contact
constexpr uint16_t kRandom = 0x1F84;      // the next random word; each call adds $1357
constexpr uint16_t kPlayerSlot = 0x1F86;  // what Player_GetIndexOffset_Far returns in Y
constexpr uint16_t kRandomStep = 0x1357;

// The stand-ins' log, in the second WRAM bank: a count of bytes at
// $7F:0000, the words from $7F:0002.
constexpr uint32_t kLogCount = 0x10000, kLog = 0x10002;

inline uint16_t field(const MachineOutcome& o, uint16_t base, uint16_t slot) {
  return word(o, static_cast<uint16_t>(base + slot));
}
inline void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }
inline void set_field(uint16_t base, uint16_t slot, uint16_t value) { set16(static_cast<uint16_t>(base + slot), value); }

inline std::vector<uint16_t> logged(const MachineOutcome& o) {
  std::vector<uint16_t> out;
  for (uint32_t i = 0; i < word(o, kLogCount); i += 2) out.push_back(word(o, kLog + i));
  return out;
}
inline size_t count_of(const std::vector<uint16_t>& log, uint16_t mark) {
  return static_cast<size_t>(std::count(log.begin(), log.end(), mark));
}

// The stand-ins, as the collectibles see these routines:
// - Anim_Advance logs its mark and returns X = DP $82;
// - Sprite_Despawn and the light release log their mark and write 0 to the
//   current actor's Sprite_Type;
// - the keep-alive checks and the window despawn log their mark and, while
//   kOutside is not 0, free the actor (type 0); carry clear when it stays;
// - the persistence mark logs its mark and the actor's Sprite_Source;
// - the hitbox record logs (mark, A); the overlap logs (mark, A) and returns
//   the carry set while kTouching is not 0;
// - the sounds log (mark, A) and leave X = $7777 (callers reload it);
// - the random word returns kRandom and adds kRandomStep to it, X and Y kept;
// - the extra life and the screen shake log their mark (the shake also A);
// - Player_GetIndexOffset_Far returns Y = kPlayerSlot;
// - the spawns log (mark, template), take the first slot of their range
//   whose type is 0 (light 52-114, high 30-50, low 2-28), write the template
//   into its Sprite_Type (so tests see what came from where), and return
//   DP $86 = X = the slot, carry clear; with none free DP $86 := 0, carry set.
inline std::string stub_source() {
  return R"(
    org $C0:0200                 // the logger: the word in A, flags and registers kept
log: PHP; PHX; PHA
     LDA $7F:0000; TAX
     PLA; STA $7F:0002,X; PHA
     TXA; INC A; INC A; STA $7F:0000
     PLA; PLX; PLP; RTL

    org $BE:80E1
     LDA #$80E1; JSL log; LDX $82; RTL
    org $BD:F476
     LDA #$F476; JSL log; LDX $82; STZ $0D45,X; RTL
    org $BD:F491
     LDA #$F491; JSL log; LDX $82; STZ $0D45,X; RTL
    org $BD:F4EE
     LDA #$F4EE; JSL log; JMP $F700
    org $BD:F4DF
     LDA #$F4DF; JSL log; JMP $F700
    org $BD:F421
     LDA #$F421; JSL log; JMP $F700
    org $BD:F700
     LDX $82; LDA $1F80; BEQ stays
     STZ $0D45,X; SEC; RTL
stays: CLC; RTL
    org $BC:BC37
     LDA #$BC37; JSL log; LDX $82; LDA $15FD,X; JSL log; RTL
    org $BB:A4C8
     PHA; LDA #$A4C8; JSL log; PLA; JSL log; RTL
    org $BB:A574
     PHA; LDA #$A574; JSL log; PLA; JSL log
     LDA $1F82; BEQ apart
     SEC; RTL
apart: CLC; RTL
    org $BF:FB0D
     PHA; LDA #$FB0D; JSL log; PLA; JSL log; LDX #$7777; RTS
    org $BF:FB3A
     PHA; LDA #$FB3A; JSL log; PLA; JSL log; LDX #$7777; RTL
    org $BF:FB27
     PHA; LDA #$FB27; JSL log; PLA; JSL log; LDX #$7777; RTL
    org $BF:FA51
     LDA $1F84; PHA; CLC; ADC #$1357; STA $1F84; PLA; RTS
    org $B6:A84B
     LDA #$A84B; JSL log; RTL
    org $BE:96FA
     PHA; LDA #$96FA; JSL log; PLA; JSL log; RTL
    org $80:9B9C
     LDY $1F86; RTL

    org $B5:8037
     JMP light
    org $B5:801C
     JMP high
    org $B5:802F
     JMP high_b
    org $B5:804C
     JMP low
    org $B5:8200
light: PHA; LDA #$8037; JSL log; TYA; JSL log; PLA
     LDX #$0034; LDA #$0074; JMP find
high: PHA; LDA #$801C; JSL log; TYA; JSL log; PLA
     LDX #$001E; LDA #$0034; JMP find
high_b: PHA; LDA #$802F; JSL log; TYA; JSL log; PLA
     LDX #$001E; LDA #$0034; JMP find
low: PHA; LDA #$804C; JSL log; TYA; JSL log; PLA
     LDX #$0002; LDA #$001E; JMP find
    org $B5:8100
find:  STA $1F8E
next:  LDA $0D45,X; BEQ found
       INX; INX; CPX $1F8E; BCC next
       STZ $86; SEC; RTL
found: TYA; STA $0D45,X; STX $86; CLC; RTL
  )";
}

// A driver at $C1:8000 that runs `entry` (a long call) `frames` times, as
// the actor loop would: with DP $82 := `slot` before each call, skipped
// while the slot's type is 0, and the frame counter DP $28 raised by one
// after it.
inline std::string driver_source(uint32_t entry, uint16_t frames, uint16_t slot) {
  std::ostringstream s;
  s << std::hex << std::setfill('0') << "org $C1:8000\n"
    << "LDA #$" << std::setw(4) << frames << "; STA $1F8C\n"
    << "again: LDA #$" << std::setw(4) << slot << "; STA $82\n"
    << "LDA $" << std::setw(4) << (0x0D45 + slot) << "; BEQ free\n"
    << "JSL $" << (entry >> 16) << ":" << (entry & 0xFFFF) << "\n"
    << "free: INC $28; LDA $1F8C; DEC A; STA $1F8C; BNE again\n"
    << "RTL\n";
  return s.str();
}
constexpr uint32_t kDriver = 0xC18000;

// The same for several actors: each frame runs `entry` once for each slot,
// in order, then raises the frame counter.
inline std::string driver_source(uint32_t entry, uint16_t frames, const std::vector<uint16_t>& slots) {
  std::ostringstream s;
  s << std::hex << std::setfill('0') << "org $C1:8000\n"
    << "LDA #$" << std::setw(4) << frames << "; STA $1F8C\n"
    << "again:\n";
  for (size_t i = 0; i < slots.size(); ++i) {
    s << "LDA #$" << std::setw(4) << slots[i] << "; STA $82; LDA $" << std::setw(4) << (0x0D45 + slots[i])
      << "; BEQ free" << i << "; JSL $" << (entry >> 16) << ":" << (entry & 0xFFFF) << "; free" << i << ":\n";
  }
  s << "INC $28; LDA $1F8C; DEC A; STA $1F8C; BEQ done; JMP again\n"
    << "done: RTL\n";
  return s.str();
}

class CollectiblesTest : public ::testing::Test {
 protected:
  DiffHarness h;      // the listings with their bodies
  DiffHarness plain;  // the same image, every routine in the interpreter
  void SetUp() override {
    qel_test::reset_runtime();
    for (DiffHarness* x : {&h, &plain}) {
      x->place(qel_listing::items_banana_bunch);
      x->place(qel_listing::items_banana_count);
      x->place(qel_listing::items_checkpoint_stars);
      x->place(qel_listing::items_item_cache);
      x->place(qel_listing::items_item_physics);
      x->place(qel_listing::items_letter_display);
      x->place(qel_listing::items_letters);
      x->place(qel_listing::items_single_banana);
      x->place(qel_listing::items_stars);
      x->place(stub_source());
    }
    qel_test::add_routines(h, kItemsARoutines);
  }
  void place(const std::string& source) {
    h.place(source);
    plain.place(source);
  }
  void start(std::function<void(CpuState&)> prepare) {
    h.on_start(prepare);
    plain.on_start(prepare);
  }
  // Runs `entry` interpreted and as bodies: the same machine; returns the
  // bodies' outcome.
  MachineOutcome both(uint32_t entry, uint8_t kind = kCallKindJsl) {
    return qel_test::run_both(h, entry, {.call_kind = kind});
  }
  // `entry` run for `n` frames by the driver, through the bodies and wholly
  // in the interpreter: the same machine, and the bodies' run interprets
  // only the driver and the stand-ins. Returns the bodies' outcome.
  MachineOutcome frames(uint32_t entry, uint16_t n, uint16_t slot) {
    return run_driver(driver_source(entry, n, slot));
  }
  MachineOutcome frames(uint32_t entry, uint16_t n, const std::vector<uint16_t>& slots) {
    return run_driver(driver_source(entry, n, slots));
  }
  MachineOutcome run_driver(const std::string& driver) {
    place(driver);
    const MachineOutcome native = h.run(kDriver, {.call_kind = kCallKindJsl, .max_frames = 64});
    const MachineOutcome interpreted =
        plain.run(kDriver, {.way = qel_test::RunWay::Interpreted, .call_kind = kCallKindJsl, .max_frames = 64});
    EXPECT_TRUE(native.finished);
    EXPECT_TRUE(interpreted.finished);
    EXPECT_EQ(qel_test::outcome_diff(interpreted, native), "");
    EXPECT_LT(native.interpreted_instructions, interpreted.interpreted_instructions);
    return native;
  }
  // Deadline cuts every `step` master cycles over the whole run; returns
  // the distinct first-yield addresses.
  std::vector<uint32_t> cut_all_through(uint32_t entry, uint8_t kind = kCallKindJsl, uint64_t step = 0) {
    const MachineOutcome whole = h.run(entry, {.way = qel_test::RunWay::Interpreted, .call_kind = kind});
    const uint64_t span = whole.master_clock - h.entry_clock(entry, kind);
    if (step == 0) step = span / 60 + 1;
    std::vector<uint64_t> offsets;
    for (uint64_t at = 0; at < span + 16; at += step) offsets.push_back(at);
    const std::vector<uint32_t> yields = qel_test::expect_same_when_cut(h, entry, offsets, {.call_kind = kind});
    std::vector<uint32_t> distinct;
    for (const uint32_t y : yields) {
      if (y != 0 && std::find(distinct.begin(), distinct.end(), y) == distinct.end()) distinct.push_back(y);
    }
    return distinct;
  }
  // Deadline cuts every `step` master cycles from the entry on, each ending
  // as the whole interpreted run, until the body has yielded at each of
  // `addresses` (or the run is over); returns the addresses not reached.
  std::vector<uint32_t> cut_until_each_yields(uint32_t entry, std::vector<uint32_t> addresses, uint64_t step = 8,
                                              uint8_t kind = kCallKindJsl) {
    const MachineOutcome whole = h.run(entry, {.way = qel_test::RunWay::Interpreted, .call_kind = kind});
    const uint64_t span = whole.master_clock - h.entry_clock(entry, kind);
    for (uint64_t at = 0; at < span && !addresses.empty(); at += step) {
      const std::vector<uint32_t> y = qel_test::expect_same_when_cut(h, entry, {at}, {.call_kind = kind});
      addresses.erase(std::remove(addresses.begin(), addresses.end(), y.front()), addresses.end());
    }
    return addresses;
  }
};

inline bool has(const std::vector<uint32_t>& v, uint32_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

}  // namespace items_a_test
