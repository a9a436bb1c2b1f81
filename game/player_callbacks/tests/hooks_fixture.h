// Shared pieces of the screen-shake, return-to-stand, attack-contact,
// landing-hook and zone-test tests: the listings with their bodies, stubs
// for the callees of other families that log each call (the A it got, the
// current slot and character index) and can hand back a carry, and a run
// through the bodies against the same image run wholly in the interpreter.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "game/animation/tests/animation_fixture.h"
#include "game/player_callbacks/player_callbacks_attack_contact.bodies.h"
#include "game/player_callbacks/player_callbacks_landing_hooks.bodies.h"
#include "game/player_callbacks/player_callbacks_return_to_stand.bodies.h"
#include "game/player_callbacks/player_callbacks_screen_shake.bodies.h"
#include "game/player_callbacks/player_callbacks_zone_test.bodies.h"
#include "game/player_callbacks/player_callbacks_attack_contact.image.h"
#include "game/player_callbacks/player_callbacks_landing_hooks.image.h"
#include "game/player_callbacks/player_callbacks_return_to_stand.image.h"
#include "game/player_callbacks/player_callbacks_screen_shake.image.h"
#include "game/player_callbacks/player_callbacks_zone_test.image.h"
#include "game/player_callbacks/tests/animation_request_stub.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "runtime/body_kit.h"
#include "testsupport/body_checks.h"
#include "testsupport/declared_changes.h"
#include "testsupport/diff_harness.h"
#include "testsupport/game_fixture.h"
#include "testsupport/plain_image_run.h"
#include "testsupport/stub_source.h"
#include "testsupport/test_env.h"

namespace hooks_fixture {

using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kHookRoutines[] = {
#include "game/player_callbacks/player_callbacks_attack_contact.routine_rows.inc"
#include "game/player_callbacks/player_callbacks_landing_hooks.routine_rows.inc"
#include "game/player_callbacks/player_callbacks_return_to_stand.routine_rows.inc"
#include "game/player_callbacks/player_callbacks_screen_shake.routine_rows.inc"
#include "game/player_callbacks/player_callbacks_zone_test.routine_rows.inc"
};

inline const qel_test::ListingImage* const kHookListings[] = {
    &qel_listing::player_callbacks_attack_contact,
    &qel_listing::player_callbacks_landing_hooks,
    &qel_listing::player_callbacks_return_to_stand,
    &qel_listing::player_callbacks_screen_shake,
    &qel_listing::player_callbacks_zone_test,
};

inline std::string hex4(uint32_t v) { return qel_test::hex_word(v); }
inline void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }
inline uint16_t at(const MachineOutcome& o, uint16_t base, uint16_t index = 0) {
  return word(o, static_cast<uint16_t>(base + index));
}

// The call log (the kit's): per call the stub's id (its address, low
// word), then A, DP $82 and DP $84 at the call.
struct Call {
  uint16_t id, a, slot, char_index;
  bool operator==(const Call&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Call& c) {
  return os << "{" << hex4(c.id) << " A=" << hex4(c.a) << " $82=" << hex4(c.slot) << " $84=" << hex4(c.char_index)
            << "}";
}

// A stub at `address` (24 bits, the kit's, its code apart) that logs its
// call (`first`, then DP $82 and DP $84), runs `extra` and returns by RTL
// (`far`) or RTS. It leaves what `spoils` names spoiled: A, X, Y and the
// carry unless the callee hands back a result there (a stub whose `extra`
// gives a carry keeps it).
inline std::string logging_stub(uint32_t address, bool far, const std::string& extra = "",
                                unsigned spoils = qel_test::kSpoilAll, const qel_test::Logged& first = qel_test::kLogA) {
  return qel_test::stub_source_apart(
      {.at = address, .near = !far, .logs = {first, qel_test::log_dp(0x82), qel_test::log_dp(0x84)}, .work = extra,
       .spoils = spoils});
}

// The carry a stub hands back, from bit 0 of a WRAM word.
inline std::string carry_from(uint16_t cell) { return "LDA $" + hex4(cell) + "; LSR A"; }

// The stand step at $BE:9F2D as stated: nothing while bit 15 of the state
// flags is set, else contact mask $C1 and state 0; it logs the X it got as
// its A. And a stub of the animation start at $BE:80A4, logging the number.
constexpr uint32_t kStandStep = 0xBE9F2D, kSetAnimation = 0xBE80A4;
inline std::string stand_step_stub() {
  return qel_test::logger_source() +
         logging_stub(kStandStep, false,
                      "LDA $1271,X; BMI stand_claimed; LDA #$00C1; STA $11A1,X; LDA #$0000; STA $1029,X\n"
                      "stand_claimed:",
                      qel_test::kSpoilAll, qel_test::kLogX);
}
inline std::string stand_stubs() {
  return stand_step_stub() +
         logging_stub(kSetAnimation, true, animation_request_stub::kLeaves, animation_request_stub::kSpoils);
}

inline std::vector<Call> calls(const MachineOutcome& o) { return qel_test::read_rows<Call>(o.wram); }

// A test with every listing of these hooks, the stubs the test gives and
// every body of the listings.
class HooksTest : public ::testing::Test {
 protected:
  DiffHarness h;
  std::string stubs;

  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::add_routines(h, kHookRoutines);
  }

  void place_all(DiffHarness& d) const {
    for (const qel_test::ListingImage* l : kHookListings) d.place(*l);
    if (!stubs.empty()) d.place(stubs);
  }

  // The routine at `entry` through its bodies, against the same image run
  // wholly by the interpreter; both must agree.
  // A caller bank other than the routine's own (-1) calls from there.
  MachineOutcome run(uint32_t entry, const std::function<void(CpuState&)>& start, uint8_t kind = kCallKindJsl,
                     int caller_bank = -1) {
    place_all(h);
    if (caller_bank >= 0) h.set_caller_bank(static_cast<uint8_t>(caller_bank));
    return qel_test::run_against_plain_image(
        h,
        [this, caller_bank](DiffHarness& d) {
          place_all(d);
          if (caller_bank >= 0) d.set_caller_bank(static_cast<uint8_t>(caller_bank));
        },
        start, entry, {.call_kind = kind});
  }

  // The routine at `entry` from work RAM filled with the pattern before
  // `start` (after the log is emptied) sets its fields: it may change only
  // what `d` declares.
  void expect_declared(uint32_t entry, const std::function<void(CpuState&)>& start,
                       const qel_test::DeclaredChanges& d, uint8_t kind = kCallKindJsl) {
    place_all(h);
    h.on_start([start](CpuState& c) {
      qel_test::clear_live_log();
      start(c);
    });
    qel_test::expect_declared_changes(h, entry, d, {.call_kind = kind});
  }

  // Frame deadlines at every offset end as the whole interpreted run; the
  // first cut (offset 0) yields at the routine's entry. Returns where the
  // cut runs yielded.
  std::vector<uint32_t> expect_cuts(uint32_t entry, const std::function<void(CpuState&)>& start,
                                    uint8_t kind = kCallKindJsl) {
    place_all(h);
    h.on_start(start);
    const std::vector<uint32_t> yields =
        qel_test::expect_same_when_cut(h, entry, {0, 1, 10, 20, 40, 60, 90, 120, 200, 320, 500, 800, 1200}, {.call_kind = kind});
    EXPECT_FALSE(yields.empty());
    if (!yields.empty()) {
      EXPECT_EQ(yields.front() & 0xFFFFFF, entry);
    }
    return yields;
  }

  // The same for each of `cases`: its scene's entry with the scene applied
  // (`apply(scene, registers)`).
  template <class Case>
  void expect_cuts_for(std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const auto s = c.scene;
      expect_cuts(s.entry, [s](CpuState& st) { apply(s, st); });
    }
  }
};

// A hooks test whose image holds the stubs `Stubs` gives.
template <std::string (*Stubs)()>
class HooksTestWith : public HooksTest {
 protected:
  void SetUp() override {
    HooksTest::SetUp();
    stubs = Stubs();
  }
};

// Through the animation engine: its listings with their bodies (and a
// machine without any), these listings and the given stubs in both, and
// synthetic scripts. Standing animations 1, 2, $69 and $6A each show one
// long frame whose pose is $0100 + their number.
struct EngineScene {
  anim_test::Machines m;
  explicit EngineScene(const std::string& stub_source) {
    for (DiffHarness* d : {&m.h, &m.plain}) {
      for (const qel_test::ListingImage* l : kHookListings) d->place(*l);
      d->place(stub_source);
    }
    qel_test::add_routines(m.h, kHookRoutines);
    uint16_t at = 0xF800;
    for (const uint16_t n : {0x01, 0x02, 0x69, 0x6A}) {
      anim_test::Script s(at);
      s.frame(0x7F, static_cast<uint16_t>(0x0100 + n));
      m.put(s);
      m.animation(n, at);
      at = static_cast<uint16_t>(at + 0x10);
    }
  }
  // Animation `anim`'s script is `s`.
  void use(uint16_t anim, const anim_test::Script& s) {
    m.put(s);
    m.animation(anim, s.start());
  }
  // The engine's driver starts animation `anim` on the actor in DP $82 and
  // advances it `frames` times, logging the pose after each call; `start`
  // sets up the rest. Returns the run through the bodies, which must agree
  // with the run without them.
  MachineOutcome drive(uint16_t anim, uint16_t frames, const std::function<void()>& start) {
    m.on_start([anim, frames, start](CpuState&) {
      set16(anim_test::kDriverAnim, anim);
      set16(anim_test::kDriverFrames, frames);
      start();
    });
    return anim_test::run_driver(m, anim_test::kDriver);
  }
  // The poses logged by the driver: after the start, then after each advance.
  static std::vector<uint16_t> poses(const MachineOutcome& o, uint16_t frames) {
    std::vector<uint16_t> out;
    for (uint32_t i = 0; i <= frames; ++i) out.push_back(qel_test::word(o, 0x10000u + 6u * i));
    return out;
  }
};

}  // namespace hooks_fixture
