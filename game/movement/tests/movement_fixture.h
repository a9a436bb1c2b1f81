// Shared pieces of the movement-routine tests: the code of the dispatch,
// patrol, hop and hop-list listings with their bodies; one actor's words
// written into its slot and read back; two ways of running the physics
// chain that the routines call:
//
//  - logging stubs at the physics entries (each records its number and the
//    A it was called with, in order; the collision stub ORs the contacts of
//    this frame taken from a test word), so that a routine's own writes and
//    calls can be checked exactly, one frame at a time;
//  - the physics listings themselves with the terrain probe stub and a
//    synthetic level, for runs of many frames.
//
// A driver placed at $BF:FE00 runs a movement routine by number through the
// near entry for a count of frames, clearing the take-off signal at the start
// of each frame (as the actor loop does) and raising it on the frames chosen
// by a mask, and records the actor's words after every frame in bank $7F.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "game/movement/movement_bounded_patrol.bodies.h"
#include "game/movement/movement_dispatch.bodies.h"
#include "game/movement/movement_hop_script.bodies.h"
#include "game/movement/movement_hopping.bodies.h"
#include "game/movement/movement_walk_patrol.bodies.h"
#include "game/movement/movement_bounded_patrol.image.h"
#include "game/movement/movement_dispatch.image.h"
#include "game/movement/movement_hop_script.image.h"
#include "game/movement/movement_hopping.image.h"
#include "game/movement/movement_walk_patrol.image.h"
#include "game/physics/tests/terrain_collision_fixture.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "testsupport/body_checks.h"
#include "testsupport/cut_every.h"
#include "testsupport/declared_changes.h"
#include "testsupport/game_fixture.h"
#include "testsupport/stub_source.h"
#include "testsupport/test_env.h"

namespace movement_test {

using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kMovementRoutines[] = {
#include "game/movement/movement_bounded_patrol.routine_rows.inc"
#include "game/movement/movement_dispatch.routine_rows.inc"
#include "game/movement/movement_hop_script.routine_rows.inc"
#include "game/movement/movement_hopping.routine_rows.inc"
#include "game/movement/movement_walk_patrol.routine_rows.inc"
};

constexpr uint32_t kFar = 0xBFF175;       // Player_CallStateRoutine_Far
constexpr uint32_t kNear = 0xBFF179;      // Player_CallStateRoutine
constexpr uint32_t kTableJump = 0xBFF17D;  // its JMP ($F180,X)
constexpr uint32_t kMoveTable = 0xBFF180;  // the movement table in the image
constexpr uint16_t kSlot = 12;
constexpr uint16_t kOtherSlot = 0x1C;  // the slot of the runs from the pattern

inline std::string hex4(uint32_t v) { return "$" + qel_test::hex_word(v); }
inline std::string hex24(uint32_t v) { return qel_test::long_address(v); }

using physics_test::get16;  // bank $7E words
using physics_test::set16;

// The movement table word of number n points at `target` (in bank $BF).
inline std::string table_word(unsigned n, uint32_t target) {
  return "org " + hex24(kMoveTable + 2 * n) + "\ndw " + hex4(target) + "\n";
}

// ---- one actor ----

// The words of one actor that the routines of these listings read or write.
struct Actor {
  uint16_t x = 0, xsub = 0, y = 0, ysub = 0, xspeed = 0, yspeed = 0, target = 0;
  uint16_t ytarget = 0;  // $0F8D
  uint16_t phase = 0;    // $1561
  uint16_t w1375 = 0, w13e9 = 0, w145d = 0, w1491 = 0, w14c5 = 0, w14f9 = 0;
  uint16_t flags = 0;  // $12A5
  uint16_t gap = 0;    // $1631
  uint16_t anim = 0;   // $10D1
  uint16_t rate = 0;   // $11D5
  uint16_t offset = 0;  // $123D
  uint16_t move = 0;    // $152D
  bool operator==(const Actor&) const = default;
};

inline std::ostream& operator<<(std::ostream& o, const Actor& a) {
  return o << std::hex << "x " << a.x << ":" << a.xsub << " y " << a.y << ":" << a.ysub << " speeds " << a.xspeed << "/"
           << a.yspeed << " targets " << a.target << "/" << a.ytarget << " phase " << a.phase << " 1375 " << a.w1375
           << " 13E9 " << a.w13e9 << " 145D " << a.w145d << " 1491 " << a.w1491 << " 14C5 " << a.w14c5 << " 14F9 "
           << a.w14f9 << " flags " << a.flags << " gap " << a.gap << " anim " << a.anim << " rate " << a.rate
           << " offset " << a.offset << " move " << a.move << std::dec;
}

struct FieldRef {
  uint16_t base;
  uint16_t Actor::*member;
};
inline const FieldRef kFields[] = {
    {wram::Sprite_XPos, &Actor::x},          {wram::Sprite_XSub, &Actor::xsub},
    {wram::Sprite_YPos, &Actor::y},          {wram::Sprite_YSub, &Actor::ysub},
    {wram::Sprite_XSpeed, &Actor::xspeed},   {wram::Sprite_YSpeed, &Actor::yspeed},
    {wram::Sprite_TargetXSpeed, &Actor::target}, {wram::Sprite_Var0F8D, &Actor::ytarget},
    {wram::Sprite_Var1561, &Actor::phase},   {wram::Sprite_Var1375, &Actor::w1375},
    {wram::Sprite_Var13E9, &Actor::w13e9},   {wram::Sprite_Var145D, &Actor::w145d},
    {wram::Sprite_Var1491, &Actor::w1491},   {wram::Sprite_Var14C5, &Actor::w14c5},
    {wram::Sprite_Var14F9, &Actor::w14f9},   {wram::Sprite_ContactFlags, &Actor::flags},
    {wram::Sprite_SurfaceGap, &Actor::gap},  {wram::Sprite_Animation, &Actor::anim},
    {wram::Sprite_Var11D5, &Actor::rate},    {wram::Sprite_Var123D, &Actor::offset},
    {wram::Sprite_Var152D, &Actor::move},
};

// Writes the actor into the slot and the slot into DP $82.
inline void put(const Actor& a, uint16_t slot = kSlot) {
  set16(wram::Sprite_CurrentSlot, slot);
  for (const FieldRef& f : kFields) set16(static_cast<uint16_t>(f.base + slot), a.*f.member);
}

inline Actor got(const MachineOutcome& o, uint16_t slot = kSlot) {
  Actor a;
  for (const FieldRef& f : kFields) a.*f.member = word(o, static_cast<uint16_t>(f.base + slot));
  return a;
}

inline uint16_t neg16(uint16_t v) { return static_cast<uint16_t>(0u - v); }
inline bool minus(uint16_t v) { return (v & 0x8000) != 0; }

// ---- proof that code ran as bodies ----

// The phase tables that lie between the listings' code: ROM data read by
// the bodies at run time.
struct ByteRange {
  uint32_t first, count;
};
inline const ByteRange kPhaseTables[] = {{0xBFF26B, 4}, {0xBFF304, 4}, {0xBFF35B, 6}, {0xBFF442, 4},
                                         {0xBFF529, 4}, {0xBFF54C, 4}, {0xBFF682, 4}};

// Overwrites every instruction byte of the movement listings with STP, which
// halts an interpreter that reaches it: a run that still finishes as the
// reference did (which has the real bytes) ran none of those instructions
// in the interpreter.
inline void poison_movement_code(DiffHarness& h) {
  const qel_test::ListingImage* listings[] = {&qel_listing::movement_dispatch, &qel_listing::movement_walk_patrol,
                                              &qel_listing::movement_hopping, &qel_listing::movement_hop_script,
                                              &qel_listing::movement_bounded_patrol};
  for (const qel_test::ListingImage* l : listings) {
    l->each_byte([&h](uint32_t address, uint8_t) {
      for (const ByteRange& r : kPhaseTables) {
        if (address >= r.first && address < r.first + r.count) return;
      }
      h.rom().put8(address, 0xDB);
    });
  }
}

// A stand-in with a body that returns `g_fake_result` at once (an unwind
// count), for the abort path of the plain-named dispatchers.
inline uint32_t g_fake_result = 0;
template <uint32_t A>
uint32_t fake_body(CpuState* st) {
  BODY("fake_body", A);
  RUN(A, 2);
  return b.leave(g_fake_result);
}

// ---- logging stubs of the physics chain ----

constexpr uint16_t kFrameContacts = 0x1F82;  // the collision stub ORs this into the contact bits
constexpr uint16_t kUntouched76 = 0xBEEF;    // DP $76 before a stubbed frame

// The stubs' tags in the kit's log.
enum Call : uint16_t {
  kGravity = 1,       // $BF:B12B, -$70
  kLightGravity = 2,  // $BF:B142, -$30
  kAgeing = 4,        // $BF:A89A
  kCollision = 5,     // $BF:FB7F
  kAnimStart = 6,     // $BE:80AF, long
  kMoveY = 7,         // $BF:AFC9
  kMoveX = 8,         // $BF:AF9B
  kEaseY = 9,         // $BF:B1E5
  kEaseX = 10,        // $BF:B191, long
  // $BF:B18C (long) loads the slot and the actor's rate, and goes on into
  // $BF:B191: it logs as the easing, with A = the rate and Y = the slot.
  kSpeedStep = kEaseX,
};

// One logged call: its tag and the A it came with; for the horizontal
// easing, which takes the slot in Y, that Y too (0 for the others).
struct Logged {
  uint16_t call, a, y;
  bool operator==(const Logged&) const = default;
};
inline std::ostream& operator<<(std::ostream& o, const Logged& l) {
  return o << l.call << "(" << std::hex << l.a << ", Y " << l.y << std::dec << ")";
}

// A stub of the chain (the kit's, its code apart) that logs its tag and A
// (and what else `logs` names), runs `work` and leaves what `spoils` names
// spoiled.
inline std::string log_stub(uint32_t address, Call id, bool near, const std::string& work, unsigned spoils,
                            const std::vector<qel_test::Logged>& logs = {qel_test::kLogA}) {
  return qel_test::stub_source_apart({.at = address,
                                      .near = near,
                                      .logs = logs,
                                      .work = work,
                                      .spoils = spoils,
                                      .tag = id});
}

// The stubs leave the registers as the real routines are stated to and
// spoil the rest: gravity X = the slot, A = the speed it stored (the stub
// stores none: the speed as it was) and Y unchanged; the speed step X = 2 x the rate
// and Y kept; the ageing X = the slot, Y = the old flags and A = the new
// ones (the stub ages nothing: both the flags as they were); the
// collision X = the slot; the moves X = the slot and Y = the speed with
// its bytes swapped; the vertical easing X = 2 x the rate and Y = the
// slot; Anim_Start sets the animation and leaves X = DP $82 and the data
// bank at $BE. The carry, and every register not named, is spoiled.
inline std::string chain_stubs() {
  using qel_test::kSetCarry;
  using qel_test::kSpoilA;
  using qel_test::kSpoilY;
  std::string s = qel_test::logger_source();
  s += log_stub(0xBFB12B, kGravity, true, "LDX $82\nLDA $0EF1,X", kSetCarry);
  s += log_stub(0xBFB142, kLightGravity, true, "LDX $82\nLDA $0EF1,X", kSetCarry);
  s += "org $BF:B18C\nLDY $82\nLDA $11D5,Y\n";
  s += log_stub(0xBFB191, kEaseX, false, "ASL A\nTAX", kSpoilA | kSetCarry, {qel_test::kLogA, qel_test::kLogY});
  // The ageing writes DP $76 as well; the stub leaves it, so that the left
  // limit a patrol step leaves there before the chain stays readable (no
  // routine reads DP $76 after the ageing).
  s += log_stub(0xBFA89A, kAgeing, true, "LDX $82\nLDA $12A5,X\nTAY", kSetCarry);
  // The collision keeps no Y: it leaves the marker $5151 there.
  s += log_stub(0xBFFB7F, kCollision, true, "LDX $82\nLDA $12A5,X\nORA $1F82\nSTA $12A5,X\nLDY #$5151",
                kSpoilA | kSetCarry);
  s += log_stub(0xBE80AF, kAnimStart, false, "LDX $82\nSTA $10D1,X\nPEA $BEBE\nPLB\nPLB",
                kSpoilA | kSpoilY | kSetCarry);
  s += log_stub(0xBFAFC9, kMoveY, true, "LDX $82\nLDA $0EF1,X\nXBA\nTAY", kSpoilA | kSetCarry);
  s += log_stub(0xBFAF9B, kMoveX, true, "LDX $82\nLDA $0E89,X\nXBA\nTAY", kSpoilA | kSetCarry);
  s += log_stub(0xBFB1E5, kEaseY, true, "ASL A\nTAX\nLDY $82", kSpoilA | kSetCarry);
  return s;
}

inline std::vector<Logged> logged(const MachineOutcome& o) { return qel_test::read_rows<Logged>(o.wram); }
inline std::vector<uint16_t> calls(const MachineOutcome& o) { return qel_test::read_tags(o.wram); }

inline void place_movement_code(DiffHarness& h) {
  h.place(qel_listing::movement_dispatch);
  h.place(qel_listing::movement_walk_patrol);
  h.place(qel_listing::movement_hopping);
  h.place(qel_listing::movement_hop_script);
  h.place(qel_listing::movement_bounded_patrol);
}

// A harness for the bodies and, for every run, a reference harness with the
// same code and no bodies at all, so that the interpreter runs every
// instruction of the listings in the reference.
class MovementTest : public ::testing::Test {
 protected:
  DiffHarness h;
  std::vector<std::string> extras;  // code and data placed by the test, in order

  virtual void place_code(DiffHarness& r) const = 0;
  virtual void add_bodies() = 0;
  void SetUp() override {
    qel_test::reset_runtime();
    place_code(h);
    add_bodies();
  }
  void place(const std::string& source) {
    extras.push_back(source);
    h.place(source);
  }
  // The routine at `entry` through the bodies, against the reference run
  // wholly interpreted; both must finish and leave the same machine, and the
  // body run must interpret fewer instructions. Returns the body run.
  MachineOutcome run(uint32_t entry, const std::function<void(CpuState&)>& prepare, RunOptions options = {}) {
    DiffHarness reference;
    place_code(reference);
    for (const std::string& e : extras) reference.place(e);
    reference.on_start(prepare);
    h.on_start(prepare);
    return qel_test::run_both(reference, h, entry, options);
  }
};

// A test whose routines call the logging stubs.
class StubbedTest : public MovementTest {
 protected:
  void place_code(DiffHarness& r) const override {
    place_movement_code(r);
    r.place(chain_stubs());
  }
  void add_bodies() override { qel_test::add_routines(h, kMovementRoutines); }

  // What the dispatch hands the routine: Y = the slot. A, X, the flags and
  // the data bank are left to the harness, which varies them in its second
  // run (A = X = 2 x number carry nothing the routines read).
  static std::function<void(CpuState&)> entering(const Actor& a, uint16_t contacts, uint16_t signal,
                                                 uint16_t slot = kSlot) {
    return [a, contacts, signal, slot](CpuState& c) {
      put(a, slot);
      set16(kFrameContacts, contacts);
      set16(wram::Level_StatusFlags, signal);
      set16(wram::Patrol_LowerLimit, kUntouched76);
      c.y = slot;
    };
  }
  // One frame of the routine at `entry`, entered as the dispatch enters it
  // (Y = the slot, by JSR from bank $BF): `contacts` are the bits the
  // collision stub adds, `signal` the word $0579.
  MachineOutcome frame(uint32_t entry, const Actor& a, uint16_t contacts = 0, uint16_t signal = 0) {
    return run(entry, entering(a, contacts, signal));
  }
  // The same frame for the actor in kOtherSlot, from work RAM filled with
  // the pattern: the actor ends as `want`, and nothing changes but the
  // words of the actor that `want` changes (the routine's results and the
  // stubs' work, as the case states them) and `scratch` (what the text
  // names as scratch). Returns the outcome.
  MachineOutcome expect_frame_from_pattern(uint32_t entry, const Actor& a, const Actor& want,
                                           std::vector<qel_test::Cells> scratch = {}, uint16_t contacts = 0,
                                           uint16_t signal = 0) {
    const MachineOutcome o = run(entry, entering(a, contacts, signal, kOtherSlot), {.patterned = true});
    EXPECT_EQ(got(o, kOtherSlot), want);
    qel_test::DeclaredChanges declared{.scratch = std::move(scratch)};
    for (const FieldRef& f : kFields) {
      if (a.*f.member != want.*f.member) declared.results.push_back(qel_test::field_cells(f.base, kOtherSlot));
    }
    qel_test::expect_declared_changes(h, o, declared);
    return o;
  }
  // A set-up frame of `entry` from `a`: the actor left as `change` makes a
  // copy of `a`, no callee called, X = the slot, and nothing else changed
  // (from the pattern). Returns the outcome.
  MachineOutcome expect_set_up(uint32_t entry, const Actor& a, const std::function<void(Actor&)>& change) {
    const MachineOutcome o = frame(entry, a);
    Actor want = a;
    change(want);
    EXPECT_EQ(got(o), want);
    EXPECT_TRUE(calls(o).empty());
    EXPECT_EQ(o.x, kSlot);
    expect_frame_from_pattern(entry, a, want);
    return o;
  }
  // The same frame cut by deadlines at the entry plus each offset.
  std::vector<uint32_t> cut(uint32_t entry, const Actor& a, std::initializer_list<uint64_t> offsets,
                            uint16_t contacts = 0, uint16_t signal = 0) {
    h.on_start(entering(a, contacts, signal));
    return expect_same_when_cut(h, entry, offsets);
  }
};

// ---- the physics listings, a level, and the frame driver ----

constexpr uint32_t kDriver = 0xBFFE00;
constexpr uint16_t kFramesLeft = 0x1F10;
constexpr uint16_t kTracePos = 0x1F12;
constexpr uint16_t kSignalMask = 0x1F14;  // 0: no signal; else raised when (DP $28 AND mask) = 0
constexpr uint32_t kTrace = 0x7F0000;
constexpr int kTraceWords = 10;

// The driver: per frame, the take-off signal cleared (and raised by the
// mask), the actor's movement number run through the near entry, then X, Y,
// their speeds, the target speed, $145D, the phase, the contact bits, the
// animation and $13E9 appended to the trace.
inline const char* const kDriverCode = R"(
org $BF:FE00
  STZ $1F12
frame:
  LDA $0579
  AND #$EFFF
  STA $0579
  LDA $1F14
  BEQ run
  AND $28
  BNE run
  LDA $0579
  ORA #$1000
  STA $0579
run:
  LDX $82
  LDA $152D,X
  JSR $F179
  LDY $82
  LDX $1F12
  LDA $0B19,Y
  STA $7F0000,X
  LDA $0BC1,Y
  STA $7F0002,X
  LDA $0E89,Y
  STA $7F0004,X
  LDA $0EF1,Y
  STA $7F0006,X
  LDA $0F25,Y
  STA $7F0008,X
  LDA $145D,Y
  STA $7F000A,X
  LDA $1561,Y
  STA $7F000C,X
  LDA $12A5,Y
  STA $7F000E,X
  LDA $10D1,Y
  STA $7F0010,X
  LDA $13E9,Y
  STA $7F0012,X
  TXA
  CLC
  ADC #$0014
  STA $1F12
  INC $28
  DEC $1F10
  BNE frame
  RTS
)";

struct TraceRow {
  uint16_t x, y, xspeed, yspeed, target, w145d, phase, flags, anim, w13e9;
};
inline std::vector<TraceRow> trace(const MachineOutcome& o, int frames) {
  std::vector<TraceRow> rows;
  for (int f = 0; f < frames; ++f) {
    const uint32_t at = (kTrace & 0xFFFF) + 0x10000u + static_cast<uint32_t>(f) * 2 * kTraceWords;
    uint16_t w[kTraceWords];
    for (int i = 0; i < kTraceWords; ++i) w[i] = static_cast<uint16_t>(o.wram[at + 2 * i] | o.wram[at + 2 * i + 1] << 8);
    rows.push_back({w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9]});
  }
  return rows;
}

// Anim_Start for the runs with the real physics: sets the animation, leaves
// the data bank at $BE and X = DP $82, scrambles A, Y and the carry.
inline const char* const kAnimStartStub = R"(
org $BE:80AF
  LDX $82
  STA $10D1,X
  PHK
  PLB
  LDY #$6666
  LDA #$A5A5
  SEC
  RTL
)";

// A level with a floor at `floor` and walls (blocks from `floor` up to
// `floor` + $40) in the given columns of 16 pixels.
inline terrain_collision_test::Level walled(uint16_t floor, std::initializer_list<int> walls) {
  terrain_collision_test::Level l = terrain_collision_test::flat(floor);
  for (const int c : walls) {
    l[static_cast<size_t>(c)].bottom = floor;
    l[static_cast<size_t>(c)].top = static_cast<uint16_t>(floor + 0x40);
  }
  return l;
}

// A test with the real physics chain: the physics and collision listings
// with their bodies, the probe stub, a level, Anim_Start's stub, the
// movement listings and the driver.
class FramesTest : public MovementTest {
 protected:
  terrain_collision_test::Level level = walled(0x0040, {5, 10});

  void place_code(DiffHarness& r) const override {
    physics_test::place_physics_code(r);
    r.place(qel_listing::physics_terrain_collision_a);
    r.place(qel_listing::physics_terrain_collision_b);
    r.place(terrain_collision_test::kProbeStub);
    r.place(terrain_collision_test::level_data(level));
    r.place(kAnimStartStub);
    place_movement_code(r);
    r.place(kDriverCode);
  }
  void add_bodies() override {
    qel_test::add_routines(h, physics_test::kPhysicsRoutines);
    qel_test::add_routines(h, terrain_collision_test::kTerrainRoutines);
    qel_test::add_routines(h, kMovementRoutines);
  }
  void SetUp() override {
    MovementTest::SetUp();
    poison_movement_code(h);  // every movement routine must run as its body
  }
  void use(const terrain_collision_test::Level& l) {
    level = l;
    place(terrain_collision_test::level_data(level));
  }
  // `frames` frames of the actor under movement number `number` (whose
  // table word is set to `routine`), through the bodies against the wholly
  // interpreted reference: the end states agree, the trace of every frame
  // included. `extra` is placed first (hop lists and the like).
  MachineOutcome drive(unsigned number, uint32_t routine, const Actor& start, int frames, uint16_t signal_mask = 0,
                       const std::string& extra = "") {
    place(table_word(number, routine) + extra);
    Actor a = start;
    a.move = static_cast<uint16_t>(number);
    return run(kDriver, [a, frames, signal_mask](CpuState&) {
      physics_test::set_reset_addends();
      set16(wram::Level_StepClassLimit, 6);
      set16(wram::FrameCounter, 0);
      put(a);
      set16(kFramesLeft, static_cast<uint16_t>(frames));
      set16(kSignalMask, signal_mask);
    });
  }
};

}  // namespace movement_test
