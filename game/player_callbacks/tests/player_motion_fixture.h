// Shared pieces of the take-off, conditional, spawn and flash, state word,
// actor motion and riding callback tests: every listing of these callbacks
// with its bodies, stubs for the callees of other families (each logs its
// address and the A, X and Y it got; the spawn stubs also take a free slot
// of their range as stated, the window test hands back a carry), and runs
// of the bodies against the same image run wholly in the interpreter.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "game/player_callbacks/player_callbacks_actor_motion.bodies.h"
#include "game/player_callbacks/player_callbacks_conditional.bodies.h"
#include "game/player_callbacks/player_callbacks_riding.bodies.h"
#include "game/player_callbacks/player_callbacks_spawn_flash.bodies.h"
#include "game/player_callbacks/player_callbacks_state_word.bodies.h"
#include "game/player_callbacks/player_callbacks_takeoff_speed.bodies.h"
#include "game/player_callbacks/player_callbacks_actor_motion.image.h"
#include "game/player_callbacks/player_callbacks_conditional.image.h"
#include "game/player_callbacks/player_callbacks_riding.image.h"
#include "game/player_callbacks/player_callbacks_spawn_flash.image.h"
#include "game/player_callbacks/player_callbacks_state_word.image.h"
#include "game/player_callbacks/player_callbacks_takeoff_speed.image.h"
#include "game/boot/tests/boot_fixture.h"
#include "game/wram.h"
#include "runtime/body_kit.h"
#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"

namespace player_motion_fixture {

using qel_test::DiffHarness;
using qel_test::MachineOutcome;
using qel_test::word;

#define QEL_ROUTINE QEL_TEST_ROUTINE_ROW
inline const qel_test::RoutineRow kMotionRoutines[] = {
#include "game/player_callbacks/player_callbacks_actor_motion.routines.inc"
#include "game/player_callbacks/player_callbacks_conditional.routines.inc"
#include "game/player_callbacks/player_callbacks_riding.routines.inc"
#include "game/player_callbacks/player_callbacks_spawn_flash.routines.inc"
#include "game/player_callbacks/player_callbacks_state_word.routines.inc"
#include "game/player_callbacks/player_callbacks_takeoff_speed.routines.inc"
};
#undef QEL_ROUTINE

inline const qel_test::ListingImage* const kMotionListings[] = {
    &qel_listing::player_callbacks_actor_motion, &qel_listing::player_callbacks_conditional,
    &qel_listing::player_callbacks_riding,       &qel_listing::player_callbacks_spawn_flash,
    &qel_listing::player_callbacks_state_word,   &qel_listing::player_callbacks_takeoff_speed,
};

// Callees of other families.
constexpr uint32_t kSetAnimation = 0xBE80A4, kAnimStart = 0xBE80AF, kBuddyAnim = 0xBE8054, kRiderAnim = 0xBE8092;
constexpr uint32_t kStandTwo = 0xBE9CB8, kStandChoice = 0xBE9C96, kShake = 0xBE96FE, kPalettes = 0xB880CE;
constexpr uint32_t kSound = 0xBFFB09, kSoundAlt2 = 0xBFFB27, kWindowTest = 0xBDF7D0;
constexpr uint32_t kSpawnUpper = 0xB5801C, kSpawnUpperGfx = 0xB5802F, kSpawnLowerGfx = 0xB5804C;

// The call log: a byte count at kLogIndex, then four words per call from
// kLog: the low word of the callee's address, A, X and Y. kWindowCarry
// bit 0 is the carry the window test hands back.
constexpr uint16_t kLogIndex = 0x1C7E, kLog = 0x1C80, kWindowCarry = 0x1C7C;

inline std::string hex4(uint32_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(v & 0xFFFF));
  return buf;
}
inline void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }
inline uint16_t at(const MachineOutcome& o, uint16_t base, uint16_t index = 0) {
  return word(o, static_cast<uint16_t>(base + index));
}

struct Call {
  uint16_t id, a, x, y;
  bool operator==(const Call&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Call& c) {
  return os << "{" << hex4(c.id) << " A=" << hex4(c.a) << " X=" << hex4(c.x) << " Y=" << hex4(c.y) << "}";
}
inline Call call(uint32_t callee, uint16_t a, uint16_t x, uint16_t y) {
  return {static_cast<uint16_t>(callee), a, x, y};
}

inline std::vector<Call> calls(const MachineOutcome& o) {
  std::vector<Call> log;
  const uint16_t n = word(o, kLogIndex);
  for (uint16_t i = 0; i < n && i < 0x170; i += 8) {
    const uint16_t e = static_cast<uint16_t>(kLog + i);
    log.push_back({word(o, e), word(o, static_cast<uint16_t>(e + 2)), word(o, static_cast<uint16_t>(e + 4)),
                   word(o, static_cast<uint16_t>(e + 6))});
  }
  return log;
}

// A stub at `address` that logs its call, keeps A, X and Y, runs `extra`
// and returns by RTL (`far`) or RTS. With `code_at` (same bank) the stub's
// code lies there and the address holds a jump to it.
inline std::string logging_stub(uint32_t address, bool far, const std::string& extra = "", uint16_t code_at = 0) {
  char head[96];
  const unsigned bank = static_cast<unsigned>(address >> 16);
  if (code_at) {
    std::snprintf(head, sizeof head, "org $%02X:%04X\nJMP $%04X\norg $%02X:%04X\n", bank,
                  static_cast<unsigned>(address & 0xFFFF), static_cast<unsigned>(code_at), bank,
                  static_cast<unsigned>(code_at));
  } else {
    std::snprintf(head, sizeof head, "org $%02X:%04X\n", bank, static_cast<unsigned>(address & 0xFFFF));
  }
  const std::string idx = "$" + hex4(kLogIndex);
  return std::string(head) + "PHA; PHX; PHY; LDX " + idx + "; LDA #$" + hex4(address) + "; STA $" + hex4(kLog) +
         ",X; LDA $05,S; STA $" + hex4(kLog + 2) + ",X; LDA $03,S; STA $" + hex4(kLog + 4) +
         ",X; LDA $01,S; STA $" + hex4(kLog + 6) + ",X; TXA; CLC; ADC #$0008; STA " + idx + "; PLY; PLX; PLA\n" +
         (extra.empty() ? "" : extra + "\n") + (far ? "RTL\n" : "RTS\n");
}

// A spawn entry as stated: the first slot of [first, end) whose type word
// is 0 gets the template address (Y) as its type and goes into DP $86,
// carry clear; with none free DP $86 := 0 and carry set; A = 0 either way.
inline std::string spawn_stub(uint32_t address, uint16_t first, uint16_t end, uint16_t code_at) {
  const std::string s = hex4(address);
  return logging_stub(address, true,
                      "LDX #$" + hex4(first) + "\nfind" + s + ": LDA $0D45,X; BEQ free" + s + "; INX; INX; CPX #$" +
                          hex4(end) + "; BNE find" + s + "\nSTZ $86; LDA #$0000; SEC; RTL\nfree" + s +
                          ": TYA; STA $0D45,X; STX $86; LDA #$0000; CLC",
                      code_at);
}

// Every callee: the palette set-up changes A, X and Y as stated; the shake
// keeps X; the others keep every register. Without `engine_callees` the
// animation starts and the sound entries are left to the image (the
// animation engine's own code and its test stubs).
inline std::string stub_source(bool engine_callees = true) {
  std::string s;
  uint16_t code_at = 0xF000;
  const auto next = [&code_at] { return code_at = static_cast<uint16_t>(code_at + 0x80); };
  for (const uint32_t a : {kSetAnimation, kAnimStart, kBuddyAnim, kRiderAnim, kStandTwo, kStandChoice, kSound,
                           kSoundAlt2}) {
    const uint16_t stub_at = next();
    const bool engine = a == kSetAnimation || a == kAnimStart || a == kBuddyAnim || a == kRiderAnim ||
                        a == kSound || a == kSoundAlt2;
    if (engine_callees || !engine) s += logging_stub(a, true, "", stub_at);
  }
  s += logging_stub(kShake, false, "", next());
  s += logging_stub(kPalettes, true, "LDA #$5A5A; TAX; TAY", next());
  s += logging_stub(kWindowTest, true, "PHA; LDA $" + hex4(kWindowCarry) + "; LSR A; PLA", next());
  s += spawn_stub(kSpawnUpper, 30, 52, next());
  s += spawn_stub(kSpawnUpperGfx, 30, 52, next());
  s += spawn_stub(kSpawnLowerGfx, 2, 30, next());
  return s;
}

// A test with every listing of these callbacks, the stubs and every body.
class MotionTest : public ::testing::Test {
 protected:
  DiffHarness h;

  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::add_routines(h, kMotionRoutines);
  }

  static void place_all(DiffHarness& d) {
    for (const qel_test::ListingImage* l : kMotionListings) d.place(*l);
    d.place(stub_source());
    d.set_caller_bank(0xBE);
  }

  // `start` runs after the log is emptied; callbacks start as the call
  // command leaves them: data bank $BE, 16-bit registers.
  static std::function<void(CpuState&)> prepared(const std::function<void(CpuState&)>& start) {
    return [start](CpuState& c) {
      set16(kLogIndex, 0);
      c.db = 0xBE;
      c.a = c.y = 0x9123;
      start(c);
    };
  }

  // The routine at `entry` through its bodies, against the same image run
  // wholly by the interpreter; both must agree.
  MachineOutcome run(uint32_t entry, const std::function<void(CpuState&)>& start, uint8_t kind = kCallKindJsl) {
    place_all(h);
    return boot_test::run_against_code(h, place_all, prepared(start), entry, {.call_kind = kind});
  }

  // Frame deadlines at many offsets end as the whole interpreted run; the
  // first cut (offset 0) yields at the routine's entry, and a cut inside
  // these callbacks' code yields only at a known address.
  void expect_cuts(uint32_t entry, const std::function<void(CpuState&)>& start, uint8_t kind = kCallKindJsl) {
    place_all(h);
    h.on_start(prepared(start));
    const std::vector<uint32_t> yields = qel_test::expect_same_when_cut(
        h, entry, {0, 1, 10, 20, 40, 60, 90, 120, 200, 320, 500, 800, 1200}, {.call_kind = kind});
    ASSERT_FALSE(yields.empty());
    EXPECT_EQ(yields.front() & 0xFFFFFF, entry);
    for (const uint32_t y : yields) {
      const uint32_t a = y & 0xFFFFFF;
      if (a < 0xBEA600 || a >= 0xBEC400) continue;  // the callbacks' code only
      bool known = false;
      for (const RecompDispatchEntry& e : h.table()) known = known || e.pc24 == a;
      EXPECT_TRUE(known) << std::hex << "yield at $" << a;
    }
  }
};

}  // namespace player_motion_fixture
