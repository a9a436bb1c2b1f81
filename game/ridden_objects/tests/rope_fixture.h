// What the tests of the swinging rope, the hanging player and the vertical
// rope share: the three listings with the finished routines they call (the
// active player's lookup, the swing animator, the grab-exclusion test, the
// horizontal move and the speed steps) in a synthetic image, stubs that log
// their calls at the other callees (the rope physics, the keep-alive and
// window checks, the movement routines), the ROM tables the routines read
// (state tables, swing table, hand tables, exclusion records) with contents
// of this image's choice, and a driver that runs one call interpreted and
// through the bodies from the same machine, which must agree.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "game/animation/animation_reversible.image.h"
#include "game/animation/animation_reversible.bodies.h"
#include "game/camera/camera_player_slot.bodies.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_rope_ranges.bodies.h"
#include "game/physics/physics_speed_ramps.bodies.h"
#include "game/physics/physics_terrain_collision_a.bodies.h"
#include "game/ridden_objects/ridden_objects_rope_hang.bodies.h"
#include "game/ridden_objects/ridden_objects_swinging_rope.bodies.h"
#include "game/ridden_objects/ridden_objects_vertical_rope.bodies.h"
#include "game/camera/camera_player_slot.image.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_rope_ranges.image.h"
#include "game/physics/physics_speed_ramps.image.h"
#include "game/physics/physics_terrain_collision_a.image.h"
#include "game/ridden_objects/ridden_objects_rope_hang.image.h"
#include "game/ridden_objects/ridden_objects_swinging_rope.image.h"
#include "game/ridden_objects/ridden_objects_vertical_rope.image.h"
#include "game/tests/callee_stubs.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "runtime/cpu_state.h"
#include "game/tests/logged_inputs.h"
#include "game/tests/low_ram_check.h"
#include "game/tests/slot_call.h"
#include "testsupport/axy_call.h"
#include "testsupport/game_fixture.h"
#include "testsupport/test_env.h"

namespace rope_tests {

using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kRopeRoutines[] = {
#include "game/ridden_objects/ridden_objects_rope_hang.routine_rows.inc"
#include "game/ridden_objects/ridden_objects_swinging_rope.routine_rows.inc"
#include "game/ridden_objects/ridden_objects_vertical_rope.routine_rows.inc"
};
inline const qel_test::RoutineRow kHelperRoutines[] = {
#include "game/animation/animation_reversible.routine_rows.inc"
#include "game/camera/camera_player_slot.routine_rows.inc"
#include "game/enemies_hazards_objects/enemies_hazards_objects_rope_ranges.routine_rows.inc"
#include "game/physics/physics_speed_ramps.routine_rows.inc"
#include "game/physics/physics_terrain_collision_a.routine_rows.inc"
};

// The swinging rope.
constexpr uint32_t kSwingMain = 0xBFEC5A, kSwingInit = 0xBFEC70, kSwing = 0xBFEC7B, kWaitInit = 0xBFEC8D,
                   kWait = 0xBFEC9B, kRopeX = 0xBFECD1, kPhysics = 0xBFEDE4;
// The hanging player.
constexpr uint32_t kHang = 0xBFED03, kHangReturn = 0xBFED12, kHangPair = 0xBFED13, kPlace = 0xBFED33;
// The vertical rope.
constexpr uint32_t kVertMain = 0xBFEDE9, kVertInit = 0xBFEE00, kPatrolState = 0xBFEE37, kTail = 0xBFEE40,
                   kRoutine1C = 0xBFEE50, kRoutine6A = 0xBFEE5C, kTravelWait = 0xBFEE68, kTravel = 0xBFEE93,
                   kDrawAppend = 0xBFEEB7, kPatrol = 0xBFEECD, kGrab = 0xBFEF0C;

// Log tags: the low word of the stubbed callee's address.
constexpr uint16_t kTagPhysics = 0x8000, kTagKeepAlive = 0xF4EE, kTagWindow = 0xBCA2, kTagMovement = 0xF179;

// Test cells (bank $7F). The rope physics stub reports the player within
// reach (candidate := the rope, carry set) while kReach is not 0 and writes
// kSlide into the rope's $1491 and kHold into its $14C5; the keep-alive and
// window stubs free the actor while kOutside / kWindowOut is not 0.
constexpr uint32_t kReach = 0x7F7FE0, kSlide = 0x7F7FE2, kHold = 0x7F7FE4, kOutside = 0x7F7FE6,
                   kWindowOut = 0x7F7FE8;

// Slots: the two player characters and the ropes.
constexpr uint16_t kLead = 0x02, kSecond = 0x04, kRope = 0x10, kOtherRope = 0x14;

// WRAM words of the ropes not named in the layout header's older groups.
constexpr uint16_t kDrawNext = wram::Sprite_DrawList, kDrawEntries = wram::Sprite_DrawListEntries;

// The swing table of this image: entry p shows rope pose index (11 p) mod 31
// and sways by p - 30.
inline uint16_t swing_index(int p) { return static_cast<uint16_t>((p * 11) % 31); }
inline uint16_t swing_pose(int p) { return static_cast<uint16_t>(0x2670 + 4 * swing_index(p)); }
inline uint16_t swing_sway(int p) { return static_cast<uint16_t>(p - 30); }

// The swing phase of a frame, and the rope's X offset from a pose and the
// flip bit as the rope code states it: (pose - $2670) >> 3, or 15 minus that
// when flipped.
inline int phase(uint16_t counter, uint16_t offset) { return ((counter >> 1) + offset) & 0x3F; }
inline uint16_t x_offset(uint16_t pose, bool flip) {
  const uint16_t o = static_cast<uint16_t>((pose - 0x2670) >> 3);
  return flip ? static_cast<uint16_t>(15 - o) : o;
}

// The hand tables of this image, by rope pose index i: X offsets (signed
// bytes) and Y offsets (unsigned) for slot 2 and for the other slot.
inline uint8_t hand_x2(int i) { return static_cast<uint8_t>(i * 23 + 0x70); }
inline uint8_t hand_y2(int i) { return static_cast<uint8_t>(i * 41 + 0x10); }
inline uint8_t hand_xo(int i) { return static_cast<uint8_t>(i * 29 + 5); }
inline uint8_t hand_yo(int i) { return static_cast<uint8_t>(i * 17 + 0xC0); }

// The exclusion records of this image (numbered from 1): {lower 1, upper 1,
// lower 2, upper 2}, lower bounds exclusive, upper inclusive.
constexpr uint16_t kExclusion[2][4] = {{0x0240, 0x0260, 0x0300, 0x0320}, {0x01E0, 0x0200, 0x7000, 0x7FFF}};

inline std::string table_bytes(uint32_t at, uint8_t (*f)(int), int n) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < n; ++i) bytes.push_back(f(i));
  return qel_test::bytes_source(at, bytes);
}

// A call as the stubs log it: the tag, A, X and Y.
using LoggedCall = qel_test::AxyCall;

// The callees keep no register: the rope physics overwrites A, X and Y and
// answers in the carry, the keep-alive and window checks clear the carry for
// an actor that stays, the movement routines keep nothing.
inline std::vector<qel_test::Stub> stubs() {
  using qel_test::Stub;
  // The checks log no register (they take the actor from DP $82); the
  // others log A, X and Y.
  const std::vector<qel_test::Logged>& logs = qel_test::kLogAXY;
  return {
      // The rope physics: the answer cells, the data bank left at $B6; the
      // active player "kept in dp $76".
      Stub{.at = 0xB68000, .logs = logs,
           .work = " LDX $82; LDA $7F:7FE2; STA $1491,X; LDA $7F:7FE4; STA $14C5,X\n"
                   " LDA $7F:7FE0; BEQ rp_miss; STX $1AFF; PEA $B6B6; PLB; PLB; SEC; BRA done\n"
                   "rp_miss: PEA $B6B6; PLB; PLB; CLC",
           .spoils = qel_test::kSpoilAXY, .scratch = {0x76}},
      qel_test::keep_alive_stub(0xBDF4EE, qel_test::kLogsNone, " CLC; LDA $7F:7FE6; BEQ ka_in; STZ $0D45,X; SEC\nka_in:"),
      Stub{.at = 0xBCBCA2, .logs = qel_test::kLogsNone, .work = " LDX $82; LDA $7F:7FE8; BEQ done; STZ $0D45,X",
           .spoils = qel_test::kSpoilAXY | qel_test::kClearCarry},
      Stub{.at = 0xBFF179, .near = true, .logs = logs, .spoils = qel_test::kSpoilAll},
  };
}

// The ROM tables the routines read, with this image's contents.
inline std::string table_source() {
  using qel_test::hex_word;
  std::string s = qel_test::words_source(0xBFEC68, {0xEC70, 0xEC7B, 0xEC8D, 0xEC9B});
  s += qel_test::words_source(0xBFEDF4, {0xEE00, 0xEE37, 0xEE50, 0xEE5C, 0xEE68, 0xEE93});
  std::vector<uint16_t> swing;
  for (int p = 0; p < 64; ++p) {
    swing.push_back(swing_sway(p));
    swing.push_back(swing_pose(p));
  }
  s += qel_test::words_source(0xBED826, swing);
  s += table_bytes(0xBF958A, hand_x2, 31);
  s += table_bytes(0xBF95A9, hand_y2, 31);
  s += table_bytes(0xBF95C8, hand_xo, 31);
  s += table_bytes(0xBF95E7, hand_yo, 31);
  std::vector<uint16_t> exclusion;
  for (const auto& r : kExclusion) exclusion.insert(exclusion.end(), r, r + 4);
  s += qel_test::words_source(0xB69365, exclusion);
  return s;
}

struct Machine : qel_test::GameMachine {
  std::vector<LoggedCall> log() const { return rows<LoggedCall>(); }
  uint16_t rope(uint16_t base, uint16_t slot = kRope) const { return field(base, slot); }
  void set_rope(uint16_t base, uint16_t v, uint16_t slot = kRope) { set_field(base, slot, v); }
};

// How a routine is entered: the state handlers and mains by a long call
// (X = state x 2, Y = the slot, from the type main or the actor loop), the
// helpers by JSR with the registers the test gives.
// What an entry leaves empty (the data bank and the carry among it) is
// the caller's, which the harness varies.
struct Entry {
  std::optional<uint16_t> a, x, y;
  uint8_t call_kind = kCallKindJsl;
  std::optional<uint8_t> db;
  std::optional<bool> carry;
};

class RopeRig : public ::testing::Test {
 protected:
  DiffHarness h;
  // The same image with no bodies listed: every routine interpreted.
  DiffHarness plain;
  Machine m;
  void SetUp() override {
    qel_test::reset_runtime();
    for (DiffHarness* x : {&h, &plain}) {
      x->place(qel_listing::ridden_objects_swinging_rope);
      x->place(qel_listing::ridden_objects_rope_hang);
      x->place(qel_listing::ridden_objects_vertical_rope);
      x->place(qel_listing::animation_reversible);
      x->place(qel_listing::camera_player_slot);
      x->place(qel_listing::enemies_hazards_objects_rope_ranges);
      x->place(qel_listing::physics_speed_ramps);
      x->place(qel_listing::physics_terrain_collision_a);
      qel_test::place_stubs(*x, stubs());
      x->place(table_source());
    }
    qel_test::add_routines(h, kRopeRoutines);
    qel_test::add_routines(h, kHelperRoutines);
    m.set(wram::Game_CurrentPlayer, 1);
  }
  void prepare(uint16_t slot, const Entry& e, DiffHarness* x = nullptr) {
    qel_test::start_slot_call(x ? *x : h, m, slot, e);
  }
  // One call of `entry` for the actor in `slot`, both ways, which must
  // agree; the machine goes on from the outcome.
  MachineOutcome call(uint32_t entry, uint16_t slot, const Entry& e) {
    return qel_test::slot_call(h, m, entry, slot, e);
  }
  // A frame run through the bodies (the routine and every callee that has
  // one) and wholly in the interpreter, from the same machine: both must
  // agree, and the body way must run compiled code.
  MachineOutcome frame_native(uint32_t entry, uint16_t slot = kRope) {
    m.clear_log();
    const Entry e{.x = static_cast<uint16_t>(m.field(wram::Sprite_State, slot) * 2), .y = slot};
    prepare(slot, e, &plain);
    prepare(slot, e);
    const MachineOutcome compiled = qel_test::run_both(plain, h, entry, {.call_kind = e.call_kind});
    m.ram = compiled.wram;
    return compiled;
  }
  // A type main's or state handler's frame for the rope in `slot`.
  MachineOutcome frame(uint32_t entry, uint16_t slot = kRope) {
    return call(entry, slot, {.x = static_cast<uint16_t>(m.field(wram::Sprite_State, slot) * 2), .y = slot});
  }
  MachineOutcome near(uint32_t entry, uint16_t slot = kRope, Entry e = {}) {
    e.call_kind = kCallKindJsr;
    return call(entry, slot, e);
  }
  // Deadline cuts all through a call: each cut ends as the uncut run.
  // Returns the distinct addresses the body yielded at.
  std::vector<uint32_t> cut(uint32_t entry, uint16_t slot, Entry e, uint64_t points = 40) {
    return qel_test::slot_call_cuts(h, m, entry, slot, e, {.cuts = points});
  }
  // A rope of `type` in `state` at (X $0400, Y $0200), its home X $0400.
  void rope_at_home(uint16_t type, uint16_t state, uint16_t slot) {
    m.set_rope(wram::Sprite_Type, type, slot);
    m.set_rope(wram::Sprite_State, state, slot);
    m.set_rope(wram::Sprite_XPos, 0x0400, slot);
    m.set_rope(wram::Sprite_YPos, 0x0200, slot);
    m.set_rope(wram::Sprite_Var1375, 0x0400, slot);
  }
  std::vector<uint32_t> cut_frame(uint32_t entry, uint16_t slot = kRope) {
    return cut(entry, slot, {.x = static_cast<uint16_t>(m.field(wram::Sprite_State, slot) * 2), .y = slot});
  }
  // A fresh machine holding only the two player characters, as each case of
  // a table starts.
  void start_with_players();
};

using qel_test::has;

// The two player characters standing apart, player 1 under control.
inline void place_players(Machine& m) {
  m.set_field(wram::Sprite_Type, kLead, 1);
  m.set_field(wram::Sprite_Type, kSecond, 2);
  m.set_field(wram::Sprite_XPos, kLead, 0x0300);
  m.set_field(wram::Sprite_YPos, kLead, 0x0100);
  m.set_field(wram::Sprite_XPos, kSecond, 0x0280);
  m.set_field(wram::Sprite_YPos, kSecond, 0x0100);
  m.set_field(wram::Sprite_Pose, kLead, 0x0111);
  m.set_field(wram::Sprite_Pose, kSecond, 0x0222);
  m.set(wram::Game_CurrentPlayer, 1);
}

inline void RopeRig::start_with_players() {
  m = Machine{};
  place_players(m);
}

}  // namespace rope_tests
