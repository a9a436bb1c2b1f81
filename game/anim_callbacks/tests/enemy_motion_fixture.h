// Shared pieces of the tests of the motion callbacks (bounce, leap,
// pursuit, turn, turn checks, leaping boss): the six listings with their
// bodies, logging stubs at the callees of other families, one actor and the
// active player written into their slots and read back, and runs of a
// routine through its bodies against the same image run wholly in the
// interpreter, entered as the call-routine command enters a callback
// (X = slot, A = Y = script position, data bank $BE, long call); and
// machines with the animation engine's listings, on which scripts reach the
// callbacks through the engine's own commands.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "game/anim_callbacks/anim_callbacks_bounce.image.h"
#include "game/anim_callbacks/anim_callbacks_leap.image.h"
#include "game/anim_callbacks/anim_callbacks_leaping_boss.image.h"
#include "game/anim_callbacks/anim_callbacks_pursuit.image.h"
#include "game/anim_callbacks/anim_callbacks_turn.image.h"
#include "game/anim_callbacks/anim_callbacks_turn_checks.image.h"
#include "game/animation/tests/animation_fixture.h"
#include "game/anim_callbacks/anim_callbacks_bounce.bodies.h"
#include "game/anim_callbacks/anim_callbacks_leap.bodies.h"
#include "game/anim_callbacks/anim_callbacks_leaping_boss.bodies.h"
#include "game/anim_callbacks/anim_callbacks_pursuit.bodies.h"
#include "game/anim_callbacks/anim_callbacks_turn.bodies.h"
#include "game/anim_callbacks/anim_callbacks_turn_checks.bodies.h"
#include "game/bodies.h"
#include "game/tests/callee_stubs.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "runtime/body_kit.h"
#include "testsupport/declared_changes.h"
#include "testsupport/game_fixture.h"
#include "testsupport/test_env.h"

namespace enemy_motion_fixture {

using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kMotionRoutines[] = {
#include "game/anim_callbacks/anim_callbacks_bounce.routine_rows.inc"
#include "game/anim_callbacks/anim_callbacks_leap.routine_rows.inc"
#include "game/anim_callbacks/anim_callbacks_leaping_boss.routine_rows.inc"
#include "game/anim_callbacks/anim_callbacks_pursuit.routine_rows.inc"
#include "game/anim_callbacks/anim_callbacks_turn.routine_rows.inc"
#include "game/anim_callbacks/anim_callbacks_turn_checks.routine_rows.inc"
};

// The listings' bytes, as the bodies were made from them.
inline const qel_test::ListingImage* const kMotionListings[] = {
    &qel_listing::anim_callbacks_bounce,
    &qel_listing::anim_callbacks_leap,
    &qel_listing::anim_callbacks_leaping_boss,
    &qel_listing::anim_callbacks_pursuit,
    &qel_listing::anim_callbacks_turn,
    &qel_listing::anim_callbacks_turn_checks,
};

using qel_test::hex_word;
inline void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }
inline uint16_t neg16(uint16_t v) { return static_cast<uint16_t>(0u - v); }
inline bool minus(uint16_t v) { return (v & 0x8000) != 0; }

// Callees of other families (24-bit addresses).
constexpr uint32_t kAnimStart = 0xBE80AF, kPlayerSlot = 0x809B9C, kContactTest = 0xBFDC04, kSound = 0xBFFB09;
constexpr uint32_t kSpawnHigh = 0xB5801C, kSpawnLow = 0xB5804C, kCameraLock = 0xB6FC74;
constexpr uint32_t kScriptWait = 0xBE811B, kScriptGoOn = 0xBE84D7;

// The actor's slot and the script position the call-routine command hands
// over in A and Y.
constexpr uint16_t kSlot = 0x000C;
constexpr uint16_t kScriptPos = 0x9123;

// What the programmable stubs hand back: the player lookup's slot, the
// contact test's carry (bit 0) and slot (DP $88).
constexpr uint16_t kPlayerSlotCell = 0x1E90, kContactHit = 0x1E92, kContactSlot = 0x1E94;

// A call as the stubs log it: the tag (the callee's address, low word), the
// callee's argument, X and Y as the callee got them.
struct LoggedCall {
  uint16_t tag, arg, x, y;
};

// A call as the tests compare it: the callee and the A it takes as its
// argument (the animation number, the effect, the template, the lifted Y
// position); the callees that take no argument are listed with A = 0.
struct Call {
  uint16_t id, a;
  bool operator==(const Call&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Call& c) {
  return os << "{" << hex_word(c.id) << " A=" << hex_word(c.a) << "}";
}

inline std::vector<Call> calls(const MachineOutcome& o) {
  std::vector<Call> log;
  for (const LoggedCall& l : qel_test::read_rows<LoggedCall>(o.wram)) {
    const bool takes_a = l.tag != static_cast<uint16_t>(kPlayerSlot) && l.tag != static_cast<uint16_t>(kCameraLock) &&
                         l.tag != static_cast<uint16_t>(kScriptWait) && l.tag != static_cast<uint16_t>(kScriptGoOn);
    log.push_back({l.tag, takes_a ? l.arg : uint16_t{0}});
  }
  return log;
}

// X and Y as the n-th logged callee got them.
inline uint16_t logged_x(const MachineOutcome& o, unsigned n) { return qel_test::read_rows<LoggedCall>(o.wram).at(n).x; }
inline uint16_t logged_y(const MachineOutcome& o, unsigned n) { return qel_test::read_rows<LoggedCall>(o.wram).at(n).y; }

inline Call anim(uint16_t n) { return {static_cast<uint16_t>(kAnimStart), n}; }
inline Call to(uint32_t callee, uint16_t a = 0) { return {static_cast<uint16_t>(callee), a}; }

// The player lookup: Y := the programmed slot. It keeps X, as the text says
// (the callbacks go on with the actor's slot in X); A and the carry are its
// scratch.
inline qel_test::Stub player_slot_stub() {
  return {.at = kPlayerSlot, .logs = {qel_test::kLogA, qel_test::kLogX, qel_test::kLogY},
          .work = " LDY $" + hex_word(kPlayerSlotCell), .spoils = qel_test::kSpoilA | qel_test::kSetCarry};
}

// Stubs for every callee, each logging its argument, X and Y. The animation
// start leaves DB = $BE and A, X, Y and the carry spoiled ("A, X and Y
// changed"); the player lookup as above; the contact test logs the current
// actor's Y position as its argument, returns DP $88 and the carry and
// spoils A, X and Y; the spawns log the template (Y), return the carry clear
// with A = 0, data bank $B5 and the new slot in DP $86 (the first of their
// range) and spoil X and Y; the camera lock returns
// A = 1, keeps X and Y ("X and Y unchanged") and spoils the carry; the sound
// entry keeps X and Y (the text says so), leaves the effect in DP $F5 and
// spoils A and the carry; the
// script ends log and spoil A, X, Y and the carry (the callback ends there).
inline std::vector<qel_test::Stub> callee_stubs() {
  using qel_test::Stub;
  const std::vector<qel_test::Logged> axy = {qel_test::kLogA, qel_test::kLogX, qel_test::kLogY};
  const std::vector<qel_test::Logged> yxy = {qel_test::kLogY, qel_test::kLogX, qel_test::kLogY};
  const unsigned xy = qel_test::kSpoilX | qel_test::kSpoilY;
  std::vector<Stub> s = {
      Stub{.at = kAnimStart, .logs = axy, .work = " PEA $BEBE; PLB; PLB", .spoils = qel_test::kSpoilAll},
      player_slot_stub(),
      Stub{.at = kContactTest, .logs = {{"LDA $0BC1,X"}, qel_test::kLogX, qel_test::kLogY},
           .work = " LDA $" + hex_word(kContactSlot) + "; STA $88; LDA $" + hex_word(kContactHit) + "; LSR A",
           .spoils = qel_test::kSpoilAXY},
      Stub{.at = kSound, .logs = axy, .work = qel_test::kSoundStartWork, .spoils = qel_test::kSpoilA | qel_test::kSetCarry},
      Stub{.at = kCameraLock, .logs = axy, .work = " LDA #$0001", .spoils = qel_test::kSetCarry},
      Stub{.at = kScriptWait, .logs = axy, .spoils = qel_test::kSpoilAll},
      Stub{.at = kScriptGoOn, .logs = axy, .spoils = qel_test::kSpoilAll},
  };
  // "dp $86 holds its slot offset": the first slot of each range.
  for (const uint32_t a : {kSpawnHigh, kSpawnLow}) {
    const std::string slot = a == kSpawnHigh ? "$001E" : "$0002";
    s.push_back(Stub{.at = a, .logs = yxy, .work = " LDA #" + slot + "; STA $86; PEA $B5B5; PLB; PLB; LDA #$0000",
                     .spoils = xy | qel_test::kClearCarry});
  }
  return s;
}

// ---- one actor ----

// The words of an actor that the routines read or write.
struct Actor {
  uint16_t type = 0, x = 0, y = 0, oam = 0, xspeed = 0, yspeed = 0, target = 0, state = 0;
  uint16_t w1375 = 0, w109d = 0, w145d = 0, w14c5 = 0, w14f9 = 0, w1491 = 0;
  uint16_t w0ded = 0, w0fc1 = 0, w0ff5 = 0, w0ebd = 0, w152d = 0, overlap = 0, contact = 0, event = 0, anim = 0;
  bool operator==(const Actor&) const = default;
};

inline std::ostream& operator<<(std::ostream& o, const Actor& a) {
  return o << std::hex << "type " << a.type << " x " << a.x << " y " << a.y << " oam " << a.oam << " speeds "
           << a.xspeed << "/" << a.yspeed << " target " << a.target << " state " << a.state << " 1375 " << a.w1375
           << " 109D " << a.w109d << " 145D " << a.w145d << " 14C5 " << a.w14c5 << " 14F9 " << a.w14f9 << " 1491 "
           << a.w1491 << " 0DED " << a.w0ded << " 0FC1 " << a.w0fc1 << " 0FF5 " << a.w0ff5 << " 0EBD " << a.w0ebd
           << " 152D " << a.w152d << " overlap " << a.overlap << " contact " << a.contact << " event " << a.event
           << " anim " << a.anim << std::dec;
}

struct FieldRef {
  uint16_t base;
  uint16_t Actor::*member;
};
inline const FieldRef kFields[] = {
    {wram::Sprite_Type, &Actor::type},         {wram::Sprite_XPos, &Actor::x},
    {wram::Sprite_YPos, &Actor::y},            {wram::Sprite_OamAttr, &Actor::oam},
    {wram::Sprite_XSpeed, &Actor::xspeed},     {wram::Sprite_YSpeed, &Actor::yspeed},
    {wram::Sprite_TargetXSpeed, &Actor::target}, {wram::Sprite_State, &Actor::state},
    {wram::Sprite_Var1375, &Actor::w1375},     {wram::Sprite_Var109D, &Actor::w109d},
    {wram::Sprite_Var145D, &Actor::w145d},     {wram::Sprite_Var14C5, &Actor::w14c5},
    {wram::Sprite_Var14F9, &Actor::w14f9},     {wram::Sprite_Var1491, &Actor::w1491},
    {wram::Sprite_Var0DED, &Actor::w0ded},     {wram::Sprite_Var0FC1, &Actor::w0fc1},
    {wram::Sprite_Var0FF5, &Actor::w0ff5},     {wram::Sprite_Var0EBD, &Actor::w0ebd},
    {wram::Sprite_Var152D, &Actor::w152d},     {wram::Sprite_Var11A1, &Actor::overlap},
    {wram::Sprite_ContactFlags, &Actor::contact}, {wram::Sprite_HitEvent, &Actor::event},
    {wram::Sprite_Animation, &Actor::anim},
};

inline void put(const Actor& a, uint16_t slot) {
  for (const FieldRef& f : kFields) set16(static_cast<uint16_t>(f.base + slot), a.*f.member);
}

// The player character: a bare actor at X position `x` in `slot`, the slot
// the player lookup answers.
inline void put_player(uint16_t slot, uint16_t x) {
  Actor player;
  player.x = x;
  put(player, slot);
  set16(kPlayerSlotCell, slot);
}

// A row of a table of scenes: its name and the scene.
template <class Scene>
struct NamedScene {
  const char* name;
  Scene scene;
};

// All the words of an actor that `got` reads back. A test that compares the
// whole Actor with its model may declare them all as what the routine
// changes: the comparison checks them, the run from the pattern the rest.
inline std::vector<qel_test::Cells> actor_words(uint16_t slot, std::vector<qel_test::Cells> more = {}) {
  for (const FieldRef& f : kFields) more.push_back(qel_test::field_cells(f.base, slot));
  return more;
}

inline Actor got(const MachineOutcome& o, uint16_t slot) {
  Actor a;
  for (const FieldRef& f : kFields) a.*f.member = word(o, static_cast<uint16_t>(f.base + slot));
  return a;
}

// A test with the six listings, the callee stubs and every body of them
// (`h`), and the same image without the bodies (`plain`).
class MotionTest : public ::testing::Test {
 protected:
  DiffHarness h, plain;

  void SetUp() override {
    qel_test::reset_runtime();
    for (DiffHarness* d : {&h, &plain}) {
      for (const qel_test::ListingImage* l : kMotionListings) d->place(*l);
      qel_test::place_stubs(*d, callee_stubs());
    }
    qel_test::add_routines(h, kMotionRoutines);
  }

  // The start state of a callback: the scene written by `scene`, DP $82 =
  // the actor's slot, the call log empty, and the registers as the
  // call-routine command leaves them, with the carry and overflow set.
  static std::function<void(CpuState&)> entry_state(const std::function<void()>& scene) {
    return [scene](CpuState& st) {
      qel_test::clear_live_log();
      set16(wram::Sprite_CurrentSlot, kSlot);
      scene();
      st.x = kSlot;
      st.a = st.y = kScriptPos;
      st.db = 0xBE;
      st.flag_c = st.flag_v = 1;  // whatever the engine left: no callback may rely on them
    };
  }

  // The routine at `entry` through its bodies, against the same image run
  // wholly by the interpreter; both must agree.
  MachineOutcome run(uint32_t entry, const std::function<void()>& scene, uint8_t kind = kCallKindJsl) {
    h.on_start(entry_state(scene));
    plain.on_start(entry_state(scene));
    return qel_test::run_both(plain, h, entry, {.call_kind = kind});
  }

  // run(), then the same start from work RAM filled with the pattern:
  // nothing but `changes` (and the stubs' log) may change, and what the
  // run's callees leave: a spawn's new slot in DP $86, a sound start's
  // effect number in DP $F5.
  MachineOutcome run_checked(uint32_t entry, const std::function<void()>& scene, std::vector<qel_test::Cells> changes,
                             uint8_t kind = kCallKindJsl) {
    const MachineOutcome o = run(entry, scene, kind);
    for (const LoggedCall& l : qel_test::read_rows<LoggedCall>(o.wram)) {
      if (l.tag == static_cast<uint16_t>(kSound)) changes.push_back(qel_test::dp_cells(wram::Sound_EffectNumber));
      if (l.tag == static_cast<uint16_t>(kSpawnHigh) || l.tag == static_cast<uint16_t>(kSpawnLow)) {
        changes.push_back(qel_test::dp_cells(wram::Sprite_NewSlot));
      }
    }
    h.on_start(entry_state(scene));
    qel_test::expect_declared_changes(h, entry, {.results = std::move(changes)}, {.call_kind = kind});
    return o;
  }

  // Frame deadlines at several offsets end as the whole interpreted run;
  // the first cut (offset 0) yields at the routine's entry.
  void expect_cuts(uint32_t entry, const std::function<void()>& scene, uint8_t kind = kCallKindJsl) {
    h.on_start(entry_state(scene));
    const std::vector<uint32_t> yields =
        qel_test::expect_same_when_cut(h, entry, {0, 1, 20, 60, 120, 200, 320}, {.call_kind = kind});
    ASSERT_FALSE(yields.empty());
    EXPECT_EQ(yields.front() & 0xFFFFFF, entry);
  }
};

// ---- through the animation engine ----

// The engine's machines (with its bodies and its stubs for the sound entries)
// plus the motion listings, their bodies and the player lookup stub. The
// engine's frame driver at anim_test::kDriver starts an animation and
// advances it, logging pose, timer and script position after each call.
struct ScriptMachines : anim_test::Machines {
  ScriptMachines() {
    for (DiffHarness* d : {&h, &plain}) {
      for (const qel_test::ListingImage* l : kMotionListings) d->place(*l);
      qel_test::place_stubs(*d, {player_slot_stub()});
    }
    qel_test::add_routines(h, kMotionRoutines);
  }
  // The driver: animation `anim` started for the actor in kSlot, then
  // `frames` advances, after `scene` set the actor up.
  MachineOutcome drive(uint16_t anim, uint16_t frames, const std::function<void()>& scene) {
    on_start([anim, frames, scene](CpuState&) {
      qel_test::clear_live_log();
      set16(wram::Sprite_CurrentSlot, kSlot);
      scene();
      set16(anim_test::kDriverAnim, anim);
      set16(anim_test::kDriverFrames, frames);
    });
    return anim_test::run_driver(*this, anim_test::kDriver);
  }
};

// The driver's log after the start (n = 0) and after each advance.
struct Shown {
  uint16_t pose, timer, position;
  bool operator==(const Shown&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Shown& s) {
  return os << "{pose " << hex_word(s.pose) << " timer " << hex_word(s.timer) << " at " << hex_word(s.position) << "}";
}
inline Shown shown(const MachineOutcome& o, unsigned n) {
  const uint32_t at = 0x10000u + 6u * n;
  return {word(o, at), word(o, at + 2), word(o, at + 4)};
}

}  // namespace enemy_motion_fixture
