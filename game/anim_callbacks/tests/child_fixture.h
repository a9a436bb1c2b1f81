// Shared pieces of the tests of the child, flip, one-step, Stonegat and
// linked-boss animation callbacks: their listings with the bodies,
// logging stubs at the addresses of every callee of other families
// (animation engine, spawns, camera-window test, sound entries, despawn,
// list step, turn, shake), the entry state of the call-routine command, and
// runs of a routine through its body against the interpreter on the same
// image.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "game/anim_callbacks/anim_callbacks_child_throw.image.h"
#include "game/anim_callbacks/anim_callbacks_flip_rotation.image.h"
#include "game/anim_callbacks/anim_callbacks_launch_flip.image.h"
#include "game/anim_callbacks/anim_callbacks_linked_boss.image.h"
#include "game/anim_callbacks/anim_callbacks_single_step.image.h"
#include "game/anim_callbacks/anim_callbacks_stonegat.image.h"
#include "game/animation/tests/animation_fixture.h"
#include "game/anim_callbacks/anim_callbacks_child_throw.bodies.h"
#include "game/anim_callbacks/anim_callbacks_flip_rotation.bodies.h"
#include "game/anim_callbacks/anim_callbacks_launch_flip.bodies.h"
#include "game/anim_callbacks/anim_callbacks_linked_boss.bodies.h"
#include "game/anim_callbacks/anim_callbacks_single_step.bodies.h"
#include "game/anim_callbacks/anim_callbacks_stonegat.bodies.h"
#include "game/tests/callee_stubs.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "runtime/body_kit.h"
#include "testsupport/declared_changes.h"
#include "testsupport/game_fixture.h"
#include "testsupport/test_env.h"

namespace child_fixture {

using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kRows[] = {
#include "game/anim_callbacks/anim_callbacks_child_throw.routine_rows.inc"
#include "game/anim_callbacks/anim_callbacks_flip_rotation.routine_rows.inc"
#include "game/anim_callbacks/anim_callbacks_launch_flip.routine_rows.inc"
#include "game/anim_callbacks/anim_callbacks_linked_boss.routine_rows.inc"
#include "game/anim_callbacks/anim_callbacks_single_step.routine_rows.inc"
#include "game/anim_callbacks/anim_callbacks_stonegat.routine_rows.inc"
};

inline const qel_test::ListingImage* const kListings[] = {
    &qel_listing::anim_callbacks_child_throw, &qel_listing::anim_callbacks_flip_rotation,
    &qel_listing::anim_callbacks_launch_flip, &qel_listing::anim_callbacks_linked_boss,
    &qel_listing::anim_callbacks_single_step, &qel_listing::anim_callbacks_stonegat,
};

// Callees of other families (24-bit addresses); a log entry names its stub
// by the address's low word.
constexpr uint32_t kAnimStart = 0xBE80AF, kEndStep = 0xBE811B, kGoOn = 0xBE84D7;
constexpr uint32_t kSpawnLow = 0xB5804C, kSpawnHigh = 0xB5802F, kFreeGfx = 0xBF8148, kOffscreen = 0xBDF7D0;
constexpr uint32_t kSfx = 0xBFFB09, kSfxAlt = 0xBFFAF6, kSfxAlt2 = 0xBFFB27, kDespawn = 0xBDF476;
constexpr uint32_t kSendOff = 0xB695CB, kListStep = 0xB69BDB, kTurnAround = 0xBEA8CF, kShake = 0xBE96FA;

// What the programmable stubs hand back: a spawn fails while kSpawnFails is
// not 0, else it makes slot kSpawnSlot; the camera-window test returns the
// carry set (outside) while kOutside is not 0.
constexpr uint16_t kSpawnFails = 0x1E80, kSpawnSlot = 0x1E82, kOutside = 0x1E84;

// The script position the call-routine command leaves in A, Y, $116D,X and
// DP $8A.
constexpr uint16_t kScriptPos = 0x9123;

// A call as the stubs log it: the stub's id (the callee's address, low
// word), A, Y, DP $82, the data bank and the state word of the slot in DP
// $82 at the call.
struct Call {
  uint16_t id, a, y, slot, db, state;
  bool operator==(const Call&) const = default;
};

using qel_test::hex_word;

inline std::ostream& operator<<(std::ostream& os, const Call& c) {
  return os << "{" << hex_word(c.id) << " A=" << hex_word(c.a) << " Y=" << hex_word(c.y) << " $82=" << hex_word(c.slot)
            << " DB=" << hex_word(c.db) << " state=" << hex_word(c.state) << "}";
}

// A call as the stub logs it; the state word is filled in by the caller
// where it matters.
inline Call call(uint32_t id, uint16_t a, uint16_t y, uint16_t slot, uint16_t db = 0xBE, uint16_t state = 0) {
  return {static_cast<uint16_t>(id), a, y, slot, db, state};
}

inline void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }
inline uint16_t at(const MachineOutcome& o, uint16_t address) { return qel_test::word(o, address); }
inline uint16_t field(const MachineOutcome& o, uint16_t base, uint16_t slot) {
  return qel_test::word(o, static_cast<uint16_t>(base + slot));
}

inline std::vector<Call> calls(const MachineOutcome& o) { return qel_test::read_rows<Call>(o.wram); }

// What the stubs' work writes, as results of the callees: the animation
// start's number and speed of the actor in DP $82, a spawn's DP $86, the
// timer exit's timer.
inline qel_test::Cells word_of(uint16_t base, uint16_t slot) { return qel_test::field_cells(base, slot); }
inline std::vector<qel_test::Cells> started(uint16_t slot) {
  return {word_of(wram::Sprite_Animation, slot), word_of(wram::Sprite_AnimSpeed, slot)};
}
inline const qel_test::Cells kNewSlot = qel_test::dp_cells(0x86);

// The calls with only the callee and A, for tests where the rest does not matter.
struct IdA {
  uint16_t id, a;
  bool operator==(const IdA&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const IdA& c) {
  return os << "{" << hex_word(c.id) << " A=" << hex_word(c.a) << "}";
}
inline IdA id_a(uint32_t id, uint16_t a) { return {static_cast<uint16_t>(id), a}; }
inline std::vector<IdA> ids(const MachineOutcome& o) {
  std::vector<IdA> v;
  for (const Call& c : calls(o)) v.push_back({c.id, c.a});
  return v;
}

// Stubs for every callee, each logging A, Y, DP $82, the data bank and the
// current actor's state word. Anim_Start sets the animation number and the
// speed $0100 of the actor in DP $82 and leaves DB = $BE, with A, X, Y and
// the carry spoilt ("A, X and Y changed"); the timer exit zeroes the timer;
// a spawn leaves DB = $B5, DP $86 = the new slot and the carry clear, or DP
// $86 = 0 and the carry set, with A = 0 and X, Y spoilt either way; the list
// step leaves DB = $B6; the despawn clears the type word of the actor in DP
// $82; the send-off returns the spawn's carry; the camera-window test its
// carry. As the text says of them: the sound entries, the shake and the turn
// keep X and Y; the camera-window test returns X = DP $82 and keeps Y (A
// and DP $76 changed); the list step and the despawn load X from DP $82;
// every callee spoils the rest of A, X, Y and the carry unless it answers in
// the carry (the graphics-block release and the script ends answer
// nothing).
inline std::vector<qel_test::Stub> callee_stubs() {
  using qel_test::Stub;
  const std::vector<qel_test::Logged> logs = {qel_test::kLogA, qel_test::kLogY, qel_test::log_dp(0x82),
                                              qel_test::kLogDataBank, qel_test::log_field(wram::Sprite_State)};
  const unsigned axy = qel_test::kSpoilAXY, ay = qel_test::kSpoilA | qel_test::kSpoilY;
  const unsigned sound = qel_test::kSpoilA | qel_test::kSetCarry;
  const std::string spawn = " LDA $7E:" + hex_word(kSpawnFails) + "; BNE fail\n LDA $7E:" + hex_word(kSpawnSlot) +
                            "; STA $86; PEA $B5B5; PLB; PLB; LDA #$0000; CLC; BRA done\nfail: STZ $86; LDA #$0000; SEC";
  const std::string outside = " LDA $7E:" + hex_word(kOutside) + "; CMP #$0001";
  return {
      Stub{.at = kAnimStart, .logs = logs,
           .work = " LDX $82; STA $7E:10D1,X; LDA #$0100; STA $7E:1139,X; PEA $BEBE; PLB; PLB",
           .spoils = qel_test::kSpoilAll},
      Stub{.at = kEndStep, .logs = logs, .work = " LDX $82; LDA #$0000; STA $7E:1105,X", .spoils = qel_test::kSpoilAll},
      Stub{.at = kGoOn, .logs = logs, .spoils = qel_test::kSpoilAll},
      Stub{.at = kSpawnLow, .logs = logs, .work = spawn, .spoils = qel_test::kSpoilX | qel_test::kSpoilY},
      Stub{.at = kSpawnHigh, .logs = logs, .work = spawn, .spoils = qel_test::kSpoilX | qel_test::kSpoilY},
      Stub{.at = kFreeGfx, .logs = logs, .spoils = qel_test::kSpoilAll},
      qel_test::camera_window_stub(outside, logs),
      Stub{.at = kSfx, .logs = logs, .work = qel_test::kSoundStartWork, .spoils = sound},
      Stub{.at = kSfxAlt, .logs = logs, .work = qel_test::kSoundStartWork, .spoils = sound},
      Stub{.at = kSfxAlt2, .logs = logs, .work = qel_test::kSoundStartWork, .spoils = sound},
      Stub{.at = kDespawn, .logs = logs, .work = " LDX $82; LDA #$0000; STA $7E:0D45,X", .spoils = ay | qel_test::kSetCarry},
      Stub{.at = kSendOff, .logs = logs, .work = " LDA $7E:" + hex_word(kSpawnFails) + "; CMP #$0001", .spoils = axy},
      Stub{.at = kListStep, .logs = logs, .work = " LDX $82; PEA $B6B6; PLB; PLB", .spoils = ay | qel_test::kSetCarry},
      Stub{.at = kTurnAround, .logs = logs, .spoils = sound},
      Stub{.at = kShake, .logs = logs, .spoils = sound},
  };
}

// A test with the listings, the callee stubs and every body of them.
class ChildCallbackTest : public ::testing::Test {
 protected:
  DiffHarness h;
  uint16_t slot = 0x0008;

  void SetUp() override {
    qel_test::reset_runtime();
    place_all(h);
    qel_test::add_routines(h, kRows);
  }

  static void place_all(DiffHarness& d) {
    for (const qel_test::ListingImage* l : kListings) d.place(*l);
    qel_test::place_stubs(d, callee_stubs());
  }

  // The entry state of the call-routine command for the actor in `slot`,
  // then the test's own WRAM.
  std::function<void(CpuState&)> start(std::function<void()> world) const {
    const uint16_t s = slot;
    return [s, world](CpuState& c) {
      c.x = s;
      c.a = c.y = kScriptPos;
      c.db = 0xBE;
      c.flag_c = c.flag_v = 1;  // whatever the engine left: no callback may rely on them
      set16(wram::Sprite_CurrentSlot, s);
      set16(0x008A, kScriptPos);
      set16(wram::Sprite_AnimScript + s, kScriptPos);
      qel_test::clear_live_log();
      if (world) world();
    };
  }

  // The routine at `entry` entered by a long call, through its body against
  // the interpreter; both must agree. Returns the body's outcome.
  MachineOutcome run(uint32_t entry, std::function<void()> world = {}) {
    h.on_start(start(std::move(world)));
    return qel_test::run_both(h, entry, {.call_kind = kCallKindJsl});
  }

  // run(), then the same start from work RAM filled with the pattern:
  // nothing but `changes` (and the stubs' log) may change, and the effect
  // number a sound start of the run leaves in DP $F5.
  MachineOutcome run_checked(uint32_t entry, std::function<void()> world, std::vector<qel_test::Cells> changes) {
    const MachineOutcome o = run(entry, world);
    for (const Call& c : calls(o)) {
      if (c.id == static_cast<uint16_t>(kSfx) || c.id == static_cast<uint16_t>(kSfxAlt) ||
          c.id == static_cast<uint16_t>(kSfxAlt2)) {
        changes.push_back(qel_test::dp_cells(wram::Sound_EffectNumber));
        break;
      }
    }
    h.on_start(start(std::move(world)));
    qel_test::expect_declared_changes(h, entry, {.results = std::move(changes)}, {.call_kind = kCallKindJsl});
    return o;
  }

  // Frame deadlines from the entry on end as the whole interpreted run; the
  // first cut yields at the entry.
  void expect_cuts(uint32_t entry, std::function<void()> world = {}) {
    h.on_start(start(std::move(world)));
    const std::vector<uint32_t> yields =
        qel_test::expect_same_when_cut(h, entry, {0, 1, 12, 30, 60, 120, 240}, {.call_kind = kCallKindJsl});
    ASSERT_FALSE(yields.empty());
    EXPECT_EQ(yields.front() & 0xFFFFFF, entry);
  }

  // A guest caller at $BE:F000 (code given in `body`, ending in RTL) run
  // through the bodies against a harness that has none: the bodies' calls
  // into each other and the interpreter's on the same image agree.
  MachineOutcome run_sequence(const std::string& body, std::function<void()> world = {}) {
    const std::string code = "org $BE:F000\n" + body;
    DiffHarness reference;
    place_all(reference);
    reference.place(code);
    reference.on_start(start(world));
    h.place(code);
    h.on_start(start(world));
    return qel_test::run_both(reference, h, 0xBEF000, {.call_kind = kCallKindJsl});
  }
};

// The animation engine's test machines (the engine's listings and bodies,
// its opcode table and sound stubs) with these listings added, so that
// scripts reach the callbacks through the call-routine command; a spawn
// there makes slot `child` with DB = $B5 and the carry clear.
inline void add_to_engine(anim_test::Machines& m, uint16_t child) {
  const std::string spawn = "org $B5:804C\nLDA #$" + hex_word(child) + "; STA $86; PHK; PLB; LDA #$0000; CLC; RTL\n";
  for (DiffHarness* d : {&m.h, &m.plain}) {
    for (const qel_test::ListingImage* l : kListings) d->place(*l);
    d->place(spawn);
  }
  qel_test::add_routines(m.h, kRows);
}

// The sound effects the engine machines' stubs logged, each as $0200 | the
// effect for the plain entry ($0100, $0300 for the two others).
inline std::vector<uint16_t> engine_sounds(const MachineOutcome& o) {
  std::vector<uint16_t> v;
  for (uint16_t i = 0; i < at(o, anim_test::kSoundCount) && i < 0x40; i += 2) {
    v.push_back(at(o, static_cast<uint16_t>(anim_test::kSoundLog + i)));
  }
  return v;
}

}  // namespace child_fixture
