// Shared pieces of the tests of the one-change, facing, freeze and strike,
// and animation-choice callbacks: logging stubs for the callees of other
// families (each logs its address, the A, X and Y it got and the state word
// of slot X; some then act), runs of one callback body against the
// interpreter with deadline cuts, and runs of a script through the
// animation stepper that calls a callback or installs it as the hook.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "game/animation/tests/animation_fixture.h"
#include "game/player_callbacks/tests/entry_fixture.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"

namespace choice_fixture {

using entry_fixture::Call;
using entry_fixture::calls;
using entry_fixture::calls_without_y;
using entry_fixture::logging_stub;
using entry_fixture::long_call;
using namespace qel_test::fixture_names;
using qel_test::RoutineRow;

// Callees of other families.
constexpr uint32_t kSetAnimation = 0xBE80A4, kShakeNear = 0xBE96FE, kSongStart = 0xB99036, kLifeLost = 0x808131,
                   kOverlay = 0xB88600, kHitbox = 0xBBA4C8, kStrike = 0xB88001, kLedgeTest = 0xBFAC00;

// Bit 0 of this word is the carry the ledge test hands back.
constexpr uint16_t kLedgeCarry = entry_fixture::kZoneCarry;

// The stubs; the animation request stub is left out when the real engine
// runs. The shake keeps X and Y (it is stated to); the ledge test hands back
// its carry; the song start turns the interrupts off as the real one does.
inline std::string choice_stubs(bool with_set_animation = true) {
  std::string s = qel_test::logger_source();
  if (with_set_animation) {
    s += logging_stub(kSetAnimation, animation_request_stub::kLeaves, "RTL", animation_request_stub::kSpoils);
  }
  s += logging_stub(kShakeNear, "", "RTS", qel_test::kSpoilA | qel_test::kSetCarry);
  // The song start "writes 1 to the interrupt-enable register $4200" and
  // "returns by RTL with the interrupt still off".
  s += logging_stub(kSongStart, "SEP #$20; LDA #$01; STA $00:4200; REP #$20", "RTL");
  s += logging_stub(kLifeLost, "", "RTL");
  s += logging_stub(kOverlay, "", "RTL");
  s += logging_stub(kHitbox, "", "RTL");
  s += logging_stub(kStrike, "", "RTL");
  // The ledge test loads X from DP $82 and changes only A and DP $76.
  s += qel_test::stub_source_apart({.at = kLedgeTest,
                                    .logs = {qel_test::kLogA, qel_test::kLogX, qel_test::kLogY,
                                             entry_fixture::kLogStateOfX},
                                    .work = "LDX $82; LDA $7E:1EFC; LSR A",
                                    .spoils = qel_test::kSpoilA,
                                    .scratch = {0x76}});
  return s;
}

inline void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }
inline void set_field(uint16_t base, uint16_t slot, uint16_t value) { set16(static_cast<uint16_t>(base + slot), value); }
inline uint16_t at(const MachineOutcome& o, uint16_t address) { return qel_test::word(o, address); }
inline uint16_t field(const MachineOutcome& o, uint16_t base, uint16_t slot) {
  return at(o, static_cast<uint16_t>(base + slot));
}

// The callees the stubs log, by the low word of their address.
inline uint16_t id(uint32_t callee) { return static_cast<uint16_t>(callee & 0xFFFF); }

// A machine with the given listings' bytes and the bodies of the rows, and
// the stubs; callbacks start as the call command leaves them: data bank
// $BE, 16-bit registers.
template <size_t N>
void make_machine(DiffHarness& h, std::initializer_list<const qel_test::ListingImage*> listings,
                  const RoutineRow (&rows)[N]) {
  h.place(choice_stubs());
  for (const qel_test::ListingImage* l : listings) h.place(*l);
  qel_test::add_routines(h, rows);
  h.set_caller_bank(0xBE);
}


// The callback at `entry` entered with X = `slot` and A = Y = a script
// position after `scene` set up WRAM, body against the interpreter; then
// deadline cuts through the whole run, each ending as the whole run. A cut
// inside the callbacks' code may yield only at a routine's entry (their
// only known addresses); the stubs and the caller may yield anywhere.
// `entry_carry` is the carry the callback is entered with.
inline MachineOutcome run_callback(DiffHarness& h, uint32_t entry, uint16_t slot, const std::function<void()>& scene,
                                   uint8_t entry_carry = 0) {
  return entry_fixture::run_callback_cut(
      h, entry, slot,
      [scene, entry_carry](CpuState& c) {
        scene();
        c.flag_c = entry_carry;
      },
      16, [](uint32_t a) {
        // Outside the bank, in the caller, or in the stubs.
        return (a >> 16) != 0xBE || a >= 0xBEFF00 || (a >= kSetAnimation && a < kSetAnimation + 0x70) ||
               (a >= kShakeNear && a < kShakeNear + 0x70);
      });
}

// The callback entered as run_callback enters it, from work RAM filled
// with the pattern before `scene` sets its fields: the run may change only
// what `d` declares.
inline void expect_choice_declared(DiffHarness& h, uint32_t entry, uint16_t slot, const std::function<void()>& scene,
                                   const qel_test::DeclaredChanges& d, uint8_t entry_carry = 0) {
  h.on_start([slot, scene, entry_carry](CpuState& c) {
    qel_test::clear_live_log();
    scene();
    c.db = 0xBE;
    c.x = slot;
    c.a = c.y = 0x9123;
    c.flag_c = entry_carry;
  });
  qel_test::expect_declared_changes(h, entry, d, long_call());
}

// The animation numbers a test's stepper runs give one-frame loops of
// their own (pose = number << 8 | 1), for both characters.
inline const std::vector<uint16_t>& looped_animations() {
  static const std::vector<uint16_t> v = {0x01, 0x02, 0x03, 0x06, 0x0A, 0x0B, 0x0E, 0x0F,
                                          0x12, 0x13, 0x57, 0x58, 0x5A};
  return v;
}

// A stepper run: animation 5 shows pose $0501, then (as a call command, or
// installed as the hook before its first frame) the callback under test,
// then poses $0502 and $0503. The driver starts animation 5 and advances
// it twice; the whole run is compared three ways: all interpreted, the
// engine and the callbacks as bodies, the engine alone as bodies.
struct Stepped {
  MachineOutcome native;
  uint16_t pose(int call) const { return anim_test::w(native, 0x10000u + 6u * static_cast<uint32_t>(call)); }
};

template <size_t N>
Stepped run_stepped(std::initializer_list<const qel_test::ListingImage*> listings, const RoutineRow (&rows)[N],
                    uint32_t callback, bool as_hook, const std::function<void()>& scene) {
  using anim_test::Script;
  anim_test::Machines full, engine_only;
  for (anim_test::Machines* m : {&full, &engine_only}) {
    Script a(0xF400);
    if (as_hook) a.op(anim_test::kSetHook).l(callback);
    a.frame(1, 0x0501);
    if (!as_hook) a.op(anim_test::kCall).l(callback);
    a.frame(1, 0x0502).frame(1, 0x0503).op(anim_test::kRestart);
    m->put(a);
    m->animation(5, a.start());
    uint16_t where = 0xF500;
    for (const uint16_t n : looped_animations()) {
      for (const uint16_t number : {n, static_cast<uint16_t>(n + 0x68)}) {
        Script s(where);
        s.frame(4, static_cast<uint16_t>(n << 8 | 0x01)).op(anim_test::kRestart);
        m->put(s);
        m->animation(number, s.start());
        where = static_cast<uint16_t>(where + 0x08);
      }
    }
    for (DiffHarness* d : {&m->h, &m->plain}) {
      d->place(choice_stubs(false));
      for (const qel_test::ListingImage* l : listings) d->place(*l);
    }
    m->on_start([scene](CpuState&) {
      qel_test::clear_live_log();
      scene();
      set16(anim_test::kDriverAnim, 5);
      set16(anim_test::kDriverFrames, 2);
    });
  }
  qel_test::add_routines(full.h, rows);
  RunOptions o = anim_test::long_call();
  o.way = qel_test::RunWay::Interpreted;
  const MachineOutcome interpreted = full.plain.run(anim_test::kDriver, o);
  Stepped out{full.h.run(anim_test::kDriver, o)};
  const MachineOutcome engine_bodies = engine_only.h.run(anim_test::kDriver, o);
  EXPECT_TRUE(out.native.finished);
  EXPECT_EQ(qel_test::outcome_diff(interpreted, out.native), "");
  EXPECT_EQ(qel_test::outcome_diff(interpreted, engine_bodies), "");
  // The callback ran as a body: fewer guest instructions were interpreted
  // than with the engine's bodies alone.
  EXPECT_LT(out.native.interpreted_instructions, engine_bodies.interpreted_instructions);
  return out;
}

}  // namespace choice_fixture
