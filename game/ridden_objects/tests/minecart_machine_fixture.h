// A synthetic minecart world shared by the minecart tests: the listings of
// the cart's body and states, its tilt and picture and its riders' poses,
// the type-0x51 main, the cart's ROM tables at their guest addresses (state
// table, slope targets, tilt poses, rider sequence), and logging stubs at
// the guest addresses of every routine those listings call that is built
// elsewhere. The stubs log (tag, A, X, Y) and take
// their answers from test cells, so a test can steer the boarding test, the
// spark step, the keep-alive check, the spawn and the track step's gap.
//
// Set-up helpers place a cart, the two player characters and a hazard-cart
// rider actor in fixed slots; `frame` runs one frame of the cart from the
// type main, interpreted and through the bodies from the same machine, which
// must agree, and carries the machine on.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "game/actors/actors_main_trampolines.image.h"
#include "game/actors/actors_main_trampolines.bodies.h"
#include "game/ridden_objects/ridden_objects_minecart_machine.bodies.h"
#include "game/ridden_objects/ridden_objects_minecart_rider_poses.bodies.h"
#include "game/ridden_objects/ridden_objects_minecart_tilt.bodies.h"
#include "game/ridden_objects/ridden_objects_minecart_machine.image.h"
#include "game/ridden_objects/ridden_objects_minecart_rider_poses.image.h"
#include "game/ridden_objects/ridden_objects_minecart_tilt.image.h"
#include "game/tests/callee_stubs.h"
#include "game/tests/fixture_names.h"
#include "game/tests/logged_inputs.h"
#include "game/wram.h"
#include "runtime/cpu_state.h"
#include "testsupport/axy_call.h"
#include "testsupport/game_fixture.h"
#include "testsupport/test_env.h"

namespace minecart_machine {

using namespace qel_test::fixture_names;
using qel_test::get;
using qel_test::put;

inline const qel_test::RoutineRow kMachineRoutines[] = {
#include "game/ridden_objects/ridden_objects_minecart_machine.routine_rows.inc"
};
inline const qel_test::RoutineRow kTiltRoutines[] = {
#include "game/ridden_objects/ridden_objects_minecart_tilt.routine_rows.inc"
};
inline const qel_test::RoutineRow kRiderRoutines[] = {
#include "game/ridden_objects/ridden_objects_minecart_rider_poses.routine_rows.inc"
};
inline const qel_test::RoutineRow kMainRoutines[] = {
#include "game/actors/actors_main_trampolines.routine_rows.inc"
};

// ---- addresses -------------------------------------------------------------------

constexpr uint32_t kMain = 0xBF841F, kBody = 0xB69C02;
// The state handlers, in state order.
constexpr uint32_t kStates[18] = {0xB69C3C, 0xB69C4E, 0xB69C62, 0xB69CB0, 0xB69CD6, 0xB69CFC,
                                  0xB69D29, 0xB69D3F, 0xB69D59, 0xB69D6A, 0xB69D72, 0xB69DBB,
                                  0xB69DF8, 0xB69E1C, 0xB69E67, 0xB69E97, 0xB69EC1, 0xB69EF1};
constexpr uint32_t kBoard = 0xB69C7B;
constexpr uint32_t kTiltStep = 0xB6A249, kOneStep = 0xB6A2B8, kSnap = 0xB6A2C7, kTiltDown = 0xB6A2D5,
                   kHoldOff = 0xB6A2D8, kTiltExit = 0xB6A2ED, kCartPose = 0xB6A2FC;
constexpr uint32_t kRiderPoses = 0xB6A0CB, kOneRider = 0xB6A0E4, kRiderSequence = 0xB6A126;
constexpr uint16_t kStateTable = 0x9C18, kSlopeTable = 0xA2EE, kTiltPoseTable = 0xA37E, kSequenceTable = 0xA18B;

// Log tags: the low word of the stubbed routine's address.
constexpr uint16_t kTagStruck = 0xA6C3, kTagSound = 0x9F08, kTagPartner = 0x9F36, kTagLink = 0x9F6F,
                   kTagReset = 0x9FA9, kTagReturn = 0x9FD9, kTagLeave = 0x9FF4, kTagPlace = 0xA01F,
                   kTagBoardTest = 0xA1AD, kTagJumpButton = 0xA1C9, kTagTrack = 0xA38F, kTagSpark = 0xA523,
                   kTagSecondSpark = 0xA56A, kTagTerrain = 0xFB46, kTagKeepAlive = 0xF4BA, kTagSpawn = 0x802F,
                   kTagDespawn = 0xF476, kTagRelease = 0xA244, kTagActivePlayer = 0x9B9C;

// Test cells (bank $7F). Boarding test: carry set while kBoardYes is not 0,
// with DP $88 := kBoardSlot. Spark step: carry set while kSparkMiss is not 0.
// Keep-alive check: frees the cart while kOutside is not 0. Spawn: fails
// (carry set, DP $86 = 0) while kNoSlot is not 0, else DP $86 := kSpawnSlot.
// Track step: $1631,X := kGapAfter while kGapSet is not 0.
constexpr uint32_t kBoardYes = 0x7F7FE0, kBoardSlot = 0x7F7FE2, kSparkMiss = 0x7F7FE4, kOutside = 0x7F7FE6,
                   kNoSlot = 0x7F7FE8, kSpawnSlot = 0x7F7FEA, kGapSet = 0x7F7FEC, kGapAfter = 0x7F7FEE;

// Slots: the two player characters, the cart, a hazard cart's rider actor.
constexpr uint16_t kLead = 0x02, kSecond = 0x04, kCart = 0x1E, kRiderActor = 0x20;

// ---- ROM tables of the synthetic image ----------------------------------------------

// Slope targets by index ((s AND 7) x 2) OR bit 7 of s.
constexpr uint8_t kSlopeTargets[14] = {8, 9, 6, 10, 4, 12, 2, 14, 7, 11, 5, 13, 3, 15};
// Tilt pose entries for shown tilts 0 to 16: distinct offsets, bit 7 (the
// mirror) above level.
inline uint8_t tilt_pose_entry(uint16_t t) { return static_cast<uint8_t>((t > 8 ? 0x80 : 0) | (3 + 5 * t)); }
// Rider sequence words 0 to 16.
inline uint16_t sequence_entry(uint16_t i) { return static_cast<uint16_t>(0x0040 + 8 * i); }

// ---- log ------------------------------------------------------------------------------

struct Call {
  uint16_t tag, a, x, y;
  bool operator==(const Call&) const = default;
};
QEL_TEST_PRINTABLE_ROW(Call)

// The stubs log the tag, A, X and Y. The state handlers built elsewhere
// log and return long; the other callees do the work these routines rely
// on and keep nothing else the text names: each spoils A, X, Y and the
// carry, apart from what it answers in (the boarding and spark tests and
// the spawn in the carry, the active player's slot in Y and the steps that
// leave X on the cart).
inline std::vector<qel_test::Stub> stubs() {
  using qel_test::Stub;
  const unsigned all = qel_test::kSpoilAll, axy = qel_test::kSpoilAXY;
  // The other minecart steps leave X on the cart, as the real ones do.
  // Each logs the registers the text hands it (0 in place of the rest):
  // the states X = state x 2 and Y = the cart, the link X = the cart and Y
  // = the rider, the field reset the new state in A, the spark step the
  // gap in A, the spawn the template in Y, the struck cart's reaction X.
  using qel_test::kLogsA, qel_test::kLogsNone, qel_test::kLogsX, qel_test::kLogsXY, qel_test::kLogsY;
  const auto near = [&](uint16_t low, std::string work = "",
                        unsigned spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry,
                        const std::vector<qel_test::Logged>& logs = kLogsNone) {
    return Stub{.at = 0xB60000u | low, .near = true, .logs = logs, .work = std::move(work) + "\n LDX $82", .spoils = spoils};
  };
  std::vector<Stub> s;
  for (int state = 6; state < 18; ++state) s.push_back(Stub{.at = kStates[state], .logs = kLogsXY, .spoils = all});
  const std::vector<Stub> others = {
      // The struck cart's reaction, reached by a jump from the body with the
      // actor loop's return: event cleared, event 1 to the first rider, state 15.
      Stub{.at = 0xB6A6C3, .logs = kLogsX,
           .work = " LDX $82; STZ $1595,X; LDY $1375,X; LDA #$0001; STA $1595,Y\n LDA #$000F; STA $1029,X",
           .spoils = all},
      near(0x9F08, "", qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry, kLogsX),
      near(0x9F36, " LDX $82", qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry),
      // A rider linked: the first free link of the cart takes Y.
      // "X and Y unchanged".
      near(0x9F6F, " PHA; LDA $1375,X; BNE lk_second; TYA; STA $1375,X; PLA; BRA done\nlk_second: TYA; STA $13E9,X; PLA",
           qel_test::kSpoilA | qel_test::kSetCarry, kLogsXY),
      // The new state from A; the ride fields this fixture looks at reset.
      near(0x9FA9, " LDX $82; STA $1029,X; STZ $1375,X; STZ $13E9,X; STZ $11A1,X; STZ $1341,X\n LDA #$8000; STA $10D1,X",
           qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry, kLogsA),
      near(0x9FD9, "", qel_test::kSpoilA | qel_test::kSpoilY, kLogsX),
      near(0x9FF4, " LDX $82", qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry),
      near(0xA01F, " LDX $82", qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry),
      near(0xA1AD, " LDA $7F:7FE0; BEQ bt_no; LDA $7F:7FE2; STA $88; SEC; BRA done\nbt_no: CLC", axy),
      near(0xA1C9, "", qel_test::kSpoilA | qel_test::kSpoilY),
      near(0xA38F, " LDX $82; LDA $7F:7FEC; BEQ done; LDA $7F:7FEE; STA $1631,X",
           qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry),
      near(0xA523, " LDX $82; LDA $7F:7FE4; BEQ sp_hit; SEC; BRA done\nsp_hit: CLC", qel_test::kSpoilA | qel_test::kSpoilY, kLogsA),
      near(0xA56A, " LDX $82", qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry),
      // The terrain step keeps X on the actor.
      Stub{.at = 0xBFFB46, .logs = kLogsNone, .work = " LDX $82", .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry},
      // The keep-alive check returns "X = dp $82 when the actor was not
      // freed"; it states no carry; its window test overwrites DP $76.
      Stub{.at = 0xBDF4BA, .logs = kLogsNone, .work = " LDX $82; LDA $7F:7FE6; BEQ done; STZ $0D45,X",
           .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry, .scratch = {0x76}},
      // The spawn: none free "carry set, `Sprite_NewSlot` = 0"; else carry
      // clear "with the data bank left at $B5".
      Stub{.at = 0xB5802F, .logs = kLogsY,
           .work = " LDA $7F:7FE8; BEQ spawn_ok; STZ $86; LDA #$0000; SEC; BRA done\n"
                   "spawn_ok: LDA $7F:7FEA; STA $86; PEA $B5B5; PLB; PLB; LDA #$0000; CLC",
           .spoils = qel_test::kSpoilX | qel_test::kSpoilY},  // both ways "A = 0"
      Stub{.at = 0xBDF476, .logs = kLogsNone, .work = " LDX $82; STZ $0D45,X", .spoils = all},
      Stub{.at = 0xBFA244, .logs = kLogsNone, .spoils = all},
      // The player under control in Y; "It leaves in A 2 x
      // `Game_CurrentPlayer` when that is 1 or 2 and `Game_CurrentPlayer`
      // itself otherwise, and in the carry 0 when ... 1 or 2, 1 when it is 3
      // or more, and the caller's carry when it is 0. X is left unchanged."
      Stub{.at = 0x809B9C, .logs = kLogsNone, .work = qel_test::kActivePlayerSlotWork},
  };
  s.insert(s.end(), others.begin(), others.end());
  return s;
}

// The ROM tables.
inline std::string table_source() {
  std::vector<uint16_t> states;
  for (const uint32_t handler : kStates) states.push_back(static_cast<uint16_t>(handler));
  std::vector<uint8_t> poses;
  for (uint16_t t = 0; t <= 16; ++t) poses.push_back(tilt_pose_entry(t));
  std::vector<uint16_t> sequence;
  for (uint16_t i = 0; i <= 16; ++i) sequence.push_back(sequence_entry(i));
  return qel_test::words_source(0xB60000u | kStateTable, states) +
         qel_test::bytes_source(0xB60000u | kSlopeTable, std::vector<uint8_t>(kSlopeTargets, kSlopeTargets + 14)) +
         qel_test::bytes_source(0xB60000u | kTiltPoseTable, poses) +
         qel_test::words_source(0xB60000u | kSequenceTable, sequence);
}

// ---- the machine carried from frame to frame ----------------------------------------

struct Machine : qel_test::GameMachine {
  std::vector<Call> log() const { return rows<Call>(); }
  uint16_t cart(uint16_t field) const { return this->field(field, kCart); }
  void set_cart(uint16_t field, uint16_t v) { set_field(field, kCart, v); }
};

// The harness with the listings, the trampoline main, the stubs and the
// tables placed and the bodies listed.
inline void set_up(DiffHarness& h) {
  h.place(qel_listing::ridden_objects_minecart_machine);
  h.place(qel_listing::ridden_objects_minecart_tilt);
  h.place(qel_listing::ridden_objects_minecart_rider_poses);
  h.place(qel_listing::actors_main_trampolines);
  qel_test::place_stubs(h, stubs());
  h.place(table_source());
  qel_test::add_routines(h, kMachineRoutines);
  qel_test::add_routines(h, kTiltRoutines);
  qel_test::add_routines(h, kRiderRoutines);
  qel_test::add_routines(h, kMainRoutines);
}

// The two player characters standing near the cart, the lead character under
// control; a parked ridable cart in kCart in `state`, tilt level.
inline void place_world(Machine& m, uint16_t state) {
  m.set_field(wram::Sprite_Type, kLead, 1);
  m.set_field(wram::Sprite_XPos, kLead, 0x0180);
  m.set_field(wram::Sprite_YPos, kLead, 0x0090);
  m.set_field(wram::Sprite_State, kLead, 0x0003);
  m.set_field(wram::Sprite_Pose, kLead, 0x0100);
  m.set_field(wram::Sprite_Type, kSecond, 2);
  m.set_field(wram::Sprite_XPos, kSecond, 0x0160);
  m.set_field(wram::Sprite_YPos, kSecond, 0x0090);
  m.set_field(wram::Sprite_Pose, kSecond, 0x0200);
  m.set(wram::Game_CurrentPlayer, 1);
  m.set_cart(wram::Sprite_Type, 0x51);
  m.set_cart(wram::Sprite_State, state);
  m.set_cart(wram::Sprite_XPos, 0x0180);
  m.set_cart(wram::Sprite_YPos, 0x0080);
  m.set_cart(wram::Sprite_OamAttr, 0x3000);
  m.set_cart(wram::Sprite_Animation, 8);  // the tilt
  m.set_cart(wram::Sprite_Var11D5, 8);
  m.set_cart(wram::Sprite_Var11A1, 8);
  m.set(kSpawnSlot, 0x0032);
}

// As place_world, the cart ridden by the lead character in `state`.
inline void place_ridden(Machine& m, uint16_t state) {
  place_world(m, state);
  m.set_field(wram::Sprite_State, kLead, 0x002E);
  m.set_cart(wram::Sprite_Var1375, kLead);
  m.set(wram::CamLimit_ZoneIndex, kCart);
}

// A hazard cart's rider actor (any type other than the player characters)
// on the cart.
inline void place_rider_actor(Machine& m) {
  m.set_field(wram::Sprite_Type, kRiderActor, 0x0053);
  m.set_field(wram::Sprite_Pose, kRiderActor, 0x0300);
  m.set_field(wram::Sprite_Var1375, kRiderActor, kCart);
  m.set_cart(wram::Sprite_Var1375, kRiderActor);
}

// The actor loop's view at a type main's entry: DP $82 = the slot, "with
// the actor's Sprite_Type in A". The rest (the index registers, the flags,
// the data bank) is the loop's, which the harness varies.
inline std::function<void(CpuState&)> main_entry(const Machine& m, uint16_t slot) {
  const uint16_t type = m.field(wram::Sprite_Type, slot);
  return [slot, type](CpuState& c) {
    qel_test::set_wram16(0x7E0000u + wram::Sprite_CurrentSlot, slot);
    c.a = type;
  };
}
// A near routine of bank $B6 (the tilt and pose routines) entered for the
// cart with "X = dp $82 = cart" (and Y where a test gives it); the rest is
// the calling state's, which the harness varies.
inline std::function<void(CpuState&)> near_entry(std::optional<uint16_t> y = std::nullopt) {
  return [y](CpuState& c) {
    qel_test::set_wram16(0x7E0000u + wram::Sprite_CurrentSlot, kCart);
    c.x = kCart;
    if (y) c.y = *y;
  };
}
// One frame of the cart from the type main (or `entry`, entered by a long
// call), interpreted and through the bodies from the same machine; the
// machine goes on from the bodies' outcome.
inline MachineOutcome frame(DiffHarness& h, Machine& m, uint32_t entry = kMain, uint16_t slot = kCart) {
  return qel_test::run_from(h, m, entry, main_entry(m, slot), {.call_kind = kCallKindJsl});
}
// A near routine run once for the cart, both ways.
inline MachineOutcome near_call(DiffHarness& h, Machine& m, uint32_t entry, std::optional<uint16_t> y = std::nullopt) {
  return qel_test::run_from(h, m, entry, near_entry(y), {.call_kind = kCallKindJsr});
}
// Deadline cuts all through a run (every 6 master clocks over the start,
// then about 120 more): each cut ends as the uncut run; returns the
// distinct addresses the body first yielded at.
inline std::vector<uint32_t> cut_run(DiffHarness& h, Machine& m, uint32_t entry, uint8_t kind, uint16_t slot = kCart) {
  m.clear_log();
  qel_test::start_from(h, m, kind == kCallKindJsr ? near_entry() : main_entry(m, slot));
  return qel_test::cut_all_through(h, entry, {.cuts = 120, .dense = 67, .dense_step = 6}, {.call_kind = kind});
}

using qel_test::has;

class MinecartTest : public ::testing::Test {
 protected:
  DiffHarness h;
  Machine m;
  void SetUp() override {
    qel_test::reset_runtime();
    set_up(h);
  }
};

}  // namespace minecart_machine
