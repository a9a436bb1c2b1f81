// What the minecart tests of the ride helpers, the closing states, the jump
// and the track step share: their listings with their bodies, a synthetic
// image with stubs for every callee of other families (each appends to a
// call log), the ROM tables the routines read (second-rider offsets, jump
// kinds, slope tables) with synthetic contents, a synthetic cart, riders
// and track set up in work RAM, and drivers that run an entry interpreted
// and as bodies from the same machine (which must agree) or cut by frame
// deadlines.
//
// The stubs of the other minecart families keep only what these routines
// rely on. The terrain step is a small track: gravity (-$70, not below
// -$0800), a move by the whole pixels of both speeds, and a floor height
// per 16-pixel column from the words at $7F:9000 ($8000 = no floor, a gap);
// Y grows upward, a cart at or below the floor stands on it (gap 0), above
// it the gap is the height over the floor, over a hole $0100.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "game/camera/camera_player_slot.bodies.h"
#include "game/camera/camera_player_slot.image.h"
#include "game/ridden_objects/ridden_objects_minecart_closing.bodies.h"
#include "game/ridden_objects/ridden_objects_minecart_jump.bodies.h"
#include "game/ridden_objects/ridden_objects_minecart_track.bodies.h"
#include "game/ridden_objects/ridden_objects_minecart_closing.image.h"
#include "game/ridden_objects/ridden_objects_minecart_jump.image.h"
#include "game/ridden_objects/ridden_objects_minecart_track.image.h"
#include "game/tests/callee_stubs.h"
#include "game/tests/fixture_names.h"
#include "game/tests/logged_inputs.h"
#include "game/wram.h"
#include "runtime/cpu_state.h"
#include "testsupport/game_fixture.h"
#include "testsupport/test_env.h"

namespace minecart_track {

using namespace qel_test::fixture_names;
using qel_test::get;
using qel_test::put;

inline const qel_test::RoutineRow kClosingRoutines[] = {
#include "game/ridden_objects/ridden_objects_minecart_closing.routine_rows.inc"
};
inline const qel_test::RoutineRow kJumpRoutines[] = {
#include "game/ridden_objects/ridden_objects_minecart_jump.routine_rows.inc"
};
inline const qel_test::RoutineRow kTrackRoutines[] = {
#include "game/ridden_objects/ridden_objects_minecart_track.routine_rows.inc"
};
inline const qel_test::RoutineRow kPlayerSlotRoutines[] = {
#include "game/camera/camera_player_slot.routine_rows.inc"
};

// Entries.
constexpr uint32_t kDrawPriority = 0xB69E42, kPriorityOne = 0xB69E57, kState14 = 0xB69E67, kCoast = 0xB69E7E,
                   kState15 = 0xB69E97, kState16 = 0xB69EC1, kState17 = 0xB69EF1, kRollingSound = 0xB69F08,
                   kPartner = 0xB69F36, kLink = 0xB69F6F, kReset = 0xB69FA9, kReturnTest = 0xB69FD9,
                   kLeaveTest = 0xB69FF4, kRiderState = 0xB6A018, kCarry = 0xB6A01F, kSecondPlace = 0xB6A03B;
constexpr uint32_t kSignExtend = 0xB6A0BE, kBoardTest = 0xB6A1AD, kJumpCheck = 0xB6A1C9, kLeapOut = 0xB6A1F3,
                   kCartJump = 0xB6A209, kJumpSound = 0xB6A241;
constexpr uint32_t kTrackStep = 0xB6A38F;
// ROM tables.
constexpr uint32_t kSecondX = 0xB6A07A, kSecondY = 0xB6A09C, kJumpKinds = 0xB6A1EF, kSlopeStep = 0xB6A4DF,
                   kSlopeSpeed = 0xB6A501;

// Log tags: the low word of the callee's address. Each entry holds the
// tag, A and DP $82 at the call.
constexpr uint16_t kTagSound = 0xFAF6, kTagSound2 = 0xFB27, kTagVelocity = 0x9390, kTagKeepAlive = 0xF4BA,
                   kTagExit = 0x8383, kTagBoarding = 0x9C7B, kTagPoses = 0xA0CB, kTagTilt = 0xA249,
                   kTagPicture = 0xA2FC, kTagMayBoard = 0xA6D3, kTagSparks = 0xA523, kTagBoardTest = 0xA1AD,
                   kTagCartJump = 0xA209, kTagTrack = 0xA38F, kTagTerrain = 0xFB46, kTagHitbox = 0xA4D5,
                   kTagOverlap = 0xA574, kTagLeave = 0xBB05;

// Test cells (bank $7F; work-RAM offsets + $10000): the boarding-state
// answer (not 0 = may board), the boarding test's answer while it is a stub
// (the boarding player's slot, 0 = none), the keep-alive answer (not 0 =
// free the actor), the gap the track step leaves while it is a stub, the
// floor table.
constexpr uint32_t kMayBoard = 0x17FF4, kBoardAnswer = 0x17FF6, kFree = 0x17FF8, kTrackGap = 0x17FFA, kFloors = 0x19000;
constexpr uint32_t kLastSound = 0x13769;  // Minecart_LastEffect as a work-RAM offset
constexpr uint16_t kNoFloor = 0x8000;

// Slots: the two player characters and the cart.
constexpr uint16_t kLead = 0x02, kSecond = 0x04, kCart = 0x0A;

// Which of these listings run for real; the others are stubs.
enum Real : unsigned { kRealClosing = 1, kRealJump = 2, kRealTrack = 4, kRealAll = 7 };

struct Call {
  uint16_t tag, value, slot;
  bool operator==(const Call&) const = default;
};
QEL_TEST_PRINTABLE_ROW(Call)

// The stubs, each logging the tag, A and DP $82: the work the minecart's
// routines rely on, and what the callee may change spoiled (A, X, Y and
// the carry) unless the stub answers in it (the boarding state, the
// spark step, the overlap and boarding tests in the carry) or the real
// callee leaves it (X on the actor after the velocity, the keep-alive check
// and the terrain step). The active player's slot is the real routine.
inline std::vector<qel_test::Stub> stubs(unsigned real) {
  using qel_test::Stub;
  // A where the text names it as the callee's input (the sound, the gap
  // before the track step, the mask), 0 in its place elsewhere.
  const std::vector<qel_test::Logged> logs = {qel_test::kLogA, qel_test::log_dp(0x82)};
  const std::vector<qel_test::Logged> slot_only = {qel_test::kNotAnInput, qel_test::log_dp(0x82)};
  const unsigned all = qel_test::kSpoilAll, axy = qel_test::kSpoilAXY;
  const unsigned keep_x = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry;
  std::vector<Stub> s = {
      // The sound entries keep X and the flags.
      Stub{.at = 0xBFFAF6, .logs = logs, .spoils = qel_test::kSpoilA | qel_test::kSetCarry},
      Stub{.at = 0xBFFB27, .logs = logs, .spoils = qel_test::kSpoilA | qel_test::kSetCarry},
      Stub{.at = 0xB88383, .logs = slot_only, .spoils = all},
      // The velocity: whole pixels of both speeds; "X = dp $82 on return; A
      // holds the new `Sprite_YPos`; Y and the data bank are unchanged", its
      // speed words stored at DP $21 or $25.
      Stub{.at = 0xB69390, .near = true, .logs = slot_only,
           .work = qel_test::kWholePixelsWork,
           .spoils = qel_test::kSetCarry, .scratch = {0x21, 0x25}},
      // The keep-alive check frees the actor while kFree is not 0; "X = dp
      // $82 when the actor was not freed", no carry stated; its window test
      // overwrites DP $76.
      Stub{.at = 0xBDF4BA, .logs = slot_only, .work = " LDX $82; LDA $7F:7FF8; BEQ ka_keep; STZ $0D45,X\nka_keep: LDX $82",
           .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry, .scratch = {0x76}},
      // The boarding step: the player in DP $88 rides ($2E, first link), the
      // cart is in state 3 with rolling speed 1 and claims $1E0F.
      Stub{.at = 0xB69C7B, .logs = slot_only,
           .work = " LDY $88; LDA #$002E; STA $1029,Y\n"
                   " LDX $82; LDA #$0003; STA $1029,X; LDA #$0001; STA $0F25,X; STX $1E0F; TYA; STA $1375,X",
           .spoils = all},
      // The poses "X = cart".
      Stub{.at = 0xB6A0CB, .near = true, .logs = slot_only, .work = " LDX $82", .spoils = keep_x},
      // The tilt step and the picture set the data bank to $B6 first.
      Stub{.at = 0xB6A249, .near = true, .logs = slot_only, .work = " PEA $B6B6; PLB; PLB; LDX $82", .spoils = keep_x},
      Stub{.at = 0xB6A2FC, .near = true, .logs = slot_only, .work = " PEA $B6B6; PLB; PLB", .spoils = all},
      Stub{.at = 0xB6A6D3, .near = true, .logs = slot_only, .work = " LDA $7F:7FF4; CMP #$0001", .spoils = axy},
      // The spark step: carry set while the cart is off the track; X = the cart.
      Stub{.at = 0xB6A523, .near = true, .logs = logs, .work = " LDX $82; LDA $1631,X; CMP #$0001",
           .spoils = qel_test::kSpoilA | qel_test::kSpoilY},
      // The terrain step over the floor table; its probe leaves the data
      // bank at $81.
      Stub{.at = 0xBFFB46, .logs = slot_only,
           .work = " LDX $82\n"
                   " LDA $0EF1,X; CLC; ADC #$FF90; BPL tr_g; CMP #$F800; BCS tr_g; LDA #$F800\n"
                   "tr_g: STA $0EF1,X\n"
                   " LDA $0E89,X; XBA; AND #$00FF; BIT #$0080; BEQ tr_x; ORA #$FF00\n"
                   "tr_x: CLC; ADC $0B19,X; STA $0B19,X\n"
                   " LDA $0EF1,X; XBA; AND #$00FF; BIT #$0080; BEQ tr_y; ORA #$FF00\n"
                   "tr_y: CLC; ADC $0BC1,X; STA $0BC1,X\n"
                   " LDA $0B19,X; LSR A; LSR A; LSR A; LSR A; AND #$003F; ASL A; PHX; TAX; LDA $7F:9000,X; PLX\n"
                   " CMP #$8000; BEQ tr_none\n"
                   " PHA; LDA $0BC1,X; SEC; SBC $01,S; BEQ tr_on; BPL tr_above\n"
                   "tr_on: PLA; STA $0BC1,X; STZ $1631,X; BRA tr_end\n"
                   "tr_above: STA $1631,X; PLA; BRA tr_end\n"
                   "tr_none: LDA #$0100; STA $1631,X\n"
                   "tr_end: PEA $8181; PLB; PLB; LDX $82",
           .spoils = keep_x},
      // The box: 8 pixels to either side of the current actor.
      Stub{.at = 0xBBA4D5, .logs = slot_only,
           .work = qel_test::kBoxWork,
           .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry},
      // The overlap test: the player under control touches when its class
      // shares a bit with the mask and its X lies in the box (edges
      // inclusive); it returns "A = P", on an overlap "dp $88 = P, X = P,
      // ..., Y = P's record address".
      Stub{.at = 0xBBA574, .logs = logs,
           .work = qel_test::kActivePlayerOverlapWork,
           .spoils = qel_test::kSpoilX | qel_test::kSpoilY},
      // The rider in the first link leaves: state $2F, Y speed $0800.
      Stub{.at = 0xBFBB05, .logs = slot_only,
           .work = " LDX $82; LDY $1375,X; LDA #$002F; STA $1029,Y; LDA #$0800; STA $0EF1,Y", .spoils = all},
  };
  if (!(real & kRealJump)) {
    s.push_back(Stub{.at = 0xB6A1AD, .near = true, .logs = slot_only,
                     .work = " LDA $7F:7FF6; BEQ bt_no; STA $88; SEC; BRA done\nbt_no: CLC", .spoils = axy});
    s.push_back(Stub{.at = 0xB6A209, .near = true, .logs = slot_only,
                     .work = " LDX $82; LDA $1631,X; BNE cj_no; LDA $0EF1,X; BPL cj_no\n"
                             " LDA #$0900; STA $0EF1,X; LDA #$0005; STA $1029,X\ncj_no: LDX $82",
                     .spoils = keep_x});
  }
  // The track step while it is a stub: the gap becomes the cell kTrackGap.
  if (!(real & kRealTrack)) {
    s.push_back(Stub{.at = 0xB6A38F, .near = true, .logs = slot_only, .work = " LDX $82; LDA $7F:7FFA; STA $1631,X",
                     .spoils = keep_x});
  }
  return s;
}

// The sign extension while the jump's listing is a stub (unlogged).
inline const char kSignExtendSource[] = "org $B6:A0BE\n BIT #$0080; BEQ sx_plus; ORA #$FF00; RTS\nsx_plus: AND #$00FF; RTS\n";

// Synthetic ROM tables. Second-rider offsets: X entry i = i - 8 for the
// first set and 3 - i/2 for the second, Y entry i = 12 + i / 4 for the
// first set and -(2 + i) for the second (signed bytes).
inline int8_t second_x(int i) { return static_cast<int8_t>(i < 17 ? i - 8 : 3 - (i - 17) / 2); }
inline int8_t second_y(int i) { return static_cast<int8_t>(i < 17 ? 12 + i / 4 : -(2 + (i - 17))); }
// Slope tables for travel to the right: the step and the slope speed of
// slope number i (8 = level); both odd so that a mirrored read shows.
inline int16_t slope_step(int i) { return static_cast<int16_t>((8 - i) * 0x11 + (i & 1)); }
inline int16_t slope_speed(int i) { return static_cast<int16_t>((8 - i) * 0x23 - (i & 2)); }

inline std::string table_source(bool leap_first) {
  std::vector<uint8_t> second;
  for (int i = 0; i < 34; ++i) second.push_back(static_cast<uint8_t>(second_x(i)));
  for (int i = 0; i < 34; ++i) second.push_back(static_cast<uint8_t>(second_y(i)));
  std::vector<uint16_t> slopes;
  for (int i = 0; i < 17; ++i) slopes.push_back(static_cast<uint16_t>(slope_step(i)));
  for (int i = 0; i < 17; ++i) slopes.push_back(static_cast<uint16_t>(slope_speed(i)));
  return qel_test::bytes_source(kSecondX, second) +
         qel_test::words_source(kJumpKinds, leap_first ? std::vector<uint16_t>{0xA1F3, 0xA209}
                                                       : std::vector<uint16_t>{0xA209, 0xA1F3}) +
         qel_test::words_source(kSlopeStep, slopes);
}
// ---- the machine carried from frame to frame -------------------------------------

struct Machine : qel_test::GameMachine {
  std::vector<Call> log() const { return rows<Call>(); }
  uint16_t f(uint16_t base, uint16_t slot) const { return field(base, slot); }
};

// The state a state handler (entered by the long call, `handler`) gets:
// "X = state times 2 and Y = the actor's slot offset", DP $82 = the slot.
// A helper gets DP $82 and the registers a test gives (`x`, `y`, `a`, -1
// for none); the rest (the flags and the data bank among it) is the
// caller's, which the harness varies.
inline std::function<void(CpuState&)> entry_state(const Machine& m, uint16_t slot, int x = -1, int y = -1, int a = -1,
                                                  bool handler = true) {
  const uint16_t state = m.field(wram::Sprite_State, slot);
  return [slot, state, x, y, a, handler](CpuState& c) {
    if (handler) {
      c.y = slot;
      c.x = static_cast<uint16_t>(state * 2);
    }
    if (y >= 0) c.y = static_cast<uint16_t>(y);
    if (x >= 0) c.x = static_cast<uint16_t>(x);
    if (a >= 0) c.a = static_cast<uint16_t>(a);
    g_ram[wram::Sprite_CurrentSlot] = static_cast<uint8_t>(slot);
    g_ram[wram::Sprite_CurrentSlot + 1] = 0;
  };
}

struct Entry {
  uint32_t at;
  uint8_t kind = kCallKindJsr;
  int x = -1, y = -1, a = -1;
};

// One run of an entry for the cart in `slot`, with a fresh log:
// interpreted and as bodies, which must agree; the machine takes the body
// run's work RAM.
inline MachineOutcome run_entry(DiffHarness& h, Machine& m, const Entry& e, uint16_t slot = kCart) {
  return qel_test::run_from(h, m, e.at, entry_state(m, slot, e.x, e.y, e.a, e.kind == kCallKindJsl),
                            {.call_kind = e.kind});
}

// Deadline cuts all through a run (every 8 master clocks over the first
// 256, then about 100 more): each cut ends as the uncut run; returns the
// distinct addresses the body first yielded at.
inline std::vector<uint32_t> cut_entry(DiffHarness& h, Machine& m, const Entry& e, uint16_t slot = kCart) {
  m.clear_log();
  qel_test::start_from(h, m, entry_state(m, slot, e.x, e.y, e.a, e.kind == kCallKindJsl));
  return qel_test::cut_all_through(h, e.at, {.cuts = 100, .dense = 32, .dense_step = 8}, {.call_kind = e.kind});
}
using qel_test::has;

// Words a run is expected to write (work-RAM offset -> value).
struct Write {
  uint32_t at;
  uint16_t value;
};
// Every byte of the low 8 KiB outside the stack page, and the last rolling
// sound, must be as `before` with exactly `want` applied.
inline void expect_writes(const Machine& before, const Machine& after, const std::vector<Write>& want,
                          const std::string& what = "") {
  Machine expected = before;
  for (const Write& w : want) expected.set(w.at, w.value);
  for (uint32_t a = 0; a < 0x2000; ++a) {
    if (a >= 0x0100 && a < 0x0200) continue;
    EXPECT_EQ(after.ram[a], expected.ram[a]) << what << " byte $" << qel_test::hex_word(a);
  }
  EXPECT_EQ(after(kLastSound), expected(kLastSound)) << what << " last rolling sound";
}

// ---- the synthetic cart, riders and track ------------------------------------------

// A level track: every column at `height`, except the columns listed as
// holes.
inline void track(Machine& m, uint16_t height, std::initializer_list<int> holes = {}) {
  for (int c = 0; c < 64; ++c) put(m.ram, kFloors + 2 * c, height);
  for (const int c : holes) put(m.ram, kFloors + 2 * c, kNoFloor);
}
inline void column(Machine& m, int c, uint16_t height) { put(m.ram, kFloors + 2 * c, height); }

// A cart of type 0x51 in `slot` at (x, y), standing on the track, in
// `state`, with its keep-alive words at 60 and a level tilt; it is the
// current actor (DP $82).
inline void cart(Machine& m, uint16_t state, uint16_t x = 0x0140, uint16_t y = 0x0060, uint16_t slot = kCart) {
  m.set(wram::Sprite_CurrentSlot, slot);
  m.set_field(wram::Sprite_Type, slot, 0x0051);
  m.set_field(wram::Sprite_State, slot, state);
  m.set_field(wram::Sprite_XPos, slot, x);
  m.set_field(wram::Sprite_YPos, slot, y);
  m.set_field(wram::Sprite_OamAttr, slot, 0x1200);
  m.set_field(wram::Sprite_Animation, slot, 8);
  m.set_field(wram::Sprite_Var11D5, slot, 8);
  m.set_field(wram::Sprite_Var11A1, slot, 8);
  m.set_field(wram::Sprite_Var14C5, slot, 0x003C);
  m.set_field(wram::Sprite_Var14F9, slot, 0x003C);
}

// The two player characters: the lead (type 1) under control, the second
// (type 2) in play; Game_CurrentPlayer 1.
inline void players(Machine& m, bool second_in_play = true) {
  m.set(wram::Game_CurrentPlayer, 1);
  m.set(wram::Level_StatusFlags, second_in_play ? 0x0001 : 0x0000);
  m.set_field(wram::Sprite_Type, kLead, 1);
  m.set_field(wram::Sprite_Type, kSecond, 2);
  for (const uint16_t p : {kLead, kSecond}) {
    m.set_field(wram::Sprite_XPos, p, 0x0100);
    m.set_field(wram::Sprite_YPos, p, 0x0080);
    m.set_field(wram::Sprite_OamAttr, p, 0x7000);
    m.set_field(wram::Sprite_State, p, 0x0001);
  }
}

// Both characters aboard the cart in `slot`, which is the ridden cart.
inline void aboard(Machine& m, bool second = true, uint16_t slot = kCart) {
  players(m, second);
  m.set_field(wram::Sprite_Var1375, slot, kLead);
  m.set_field(wram::Sprite_State, kLead, 0x002E);
  if (second) {
    m.set_field(wram::Sprite_Var13E9, slot, kSecond);
    m.set_field(wram::Sprite_State, kSecond, 0x000C);
  }
  m.set(wram::CamLimit_ZoneIndex, slot);
}

class MinecartFixture : public ::testing::Test {
 protected:
  DiffHarness h;
  Machine m;
  void build(unsigned real, bool leap_first = true) {
    qel_test::place_stubs(h, stubs(real));
    if (!(real & kRealJump)) h.place(kSignExtendSource);
    qel_test::place_listings(h, {&qel_listing::camera_player_slot}, kPlayerSlotRoutines);
    h.place(table_source(leap_first));
    if (real & kRealClosing) {
      qel_test::place_listings(h, {&qel_listing::ridden_objects_minecart_closing}, kClosingRoutines);
    }
    if (real & kRealJump) {
      qel_test::place_listings(h, {&qel_listing::ridden_objects_minecart_jump}, kJumpRoutines);
    }
    if (real & kRealTrack) {
      qel_test::place_listings(h, {&qel_listing::ridden_objects_minecart_track}, kTrackRoutines);
    }
  }
  void SetUp() override { qel_test::reset_runtime(); }
  MachineOutcome run(const Entry& e, uint16_t slot = kCart) { return run_entry(h, m, e, slot); }
  uint16_t f(uint16_t base, uint16_t slot = kCart) const { return m.field(base, slot); }
};

}  // namespace minecart_track

// ---- the real terrain step under the track step ------------------------------------

#include "game/physics/tests/terrain_collision_fixture.h"

namespace minecart_track {

constexpr uint16_t kStepLimit = 6;  // Level_StepClassLimit: slope class 1 climbs

// The terrain step ($BF:FB46) as listed, with the physics routines it calls
// (gravity, contact-flag ageing, the 16.16 moves) and the collision, over
// the physics tests' probe stand-in and their level of columns (the
// collision-map scan itself is tested with the probe); `level` places a
// level's tables.
inline void place_real_terrain_step(DiffHarness& h) {
  physics_test::place_physics_code(h);
  h.place(qel_listing::physics_terrain_collision_b);
  h.place(terrain_collision_test::kProbeStub);
  qel_test::add_routines(h, physics_test::kPhysicsRoutines);
  qel_test::add_routines(h, terrain_collision_test::kTerrainRoutines);
}
inline void place_terrain_level(DiffHarness& h, const terrain_collision_test::Level& level) {
  h.place(terrain_collision_test::level_data(level));
}
// The words the terrain step reads that the boot and the level set: the
// slope limit and the velocity addends' sign byte.
inline void terrain_start_words(Machine& m) {
  m.set(wram::Level_StepClassLimit, kStepLimit);
  m.set(wram::Velocity_Addends + 2, 0xFF00);
}

}  // namespace minecart_track
