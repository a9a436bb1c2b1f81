// What the tests of the minigame's helpers, item displays and barrels
// share: their listings with the bodies, a synthetic image with the
// state and command tables, item tables and lists these tests choose, and a
// stub at every callee of other families. Each stub appends (tag = the low
// word of its address, A, X, Y) to the call log; the stubs that answer read
// their answer from a cell in bank $7F. A frame driver runs a routine
// interpreted and as bodies from the same machine, which must agree.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "game/minigame/minigame_display_commands.bodies.h"
#include "game/minigame/minigame_display_controlled.bodies.h"
#include "game/minigame/minigame_display_helpers.bodies.h"
#include "game/minigame/minigame_item_display.bodies.h"
#include "game/minigame/minigame_item_placement.bodies.h"
#include "game/minigame/minigame_minigame_barrel.bodies.h"
#include "game/minigame/minigame_spawn_helpers.bodies.h"
#include "game/minigame/minigame_display_commands.image.h"
#include "game/minigame/minigame_display_controlled.image.h"
#include "game/minigame/minigame_display_helpers.image.h"
#include "game/minigame/minigame_item_display.image.h"
#include "game/minigame/minigame_item_placement.image.h"
#include "game/minigame/minigame_minigame_barrel.image.h"
#include "game/minigame/minigame_spawn_helpers.image.h"
#include "game/tests/callee_stubs.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "runtime/cpu_state.h"
#include "testsupport/axy_call.h"
#include "testsupport/game_fixture.h"
#include "testsupport/test_env.h"

namespace minigame_display {

using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kRoutines[] = {
#include "game/minigame/minigame_display_commands.routine_rows.inc"
#include "game/minigame/minigame_display_controlled.routine_rows.inc"
#include "game/minigame/minigame_display_helpers.routine_rows.inc"
#include "game/minigame/minigame_item_display.routine_rows.inc"
#include "game/minigame/minigame_item_placement.routine_rows.inc"
#include "game/minigame/minigame_minigame_barrel.routine_rows.inc"
#include "game/minigame/minigame_spawn_helpers.routine_rows.inc"
};

// Log tags: the low word of each stubbed callee.
enum Tag : uint16_t {
  kSpawnA = 0x804C, kSpawnShared = 0x8041, kSpawnB = 0x802F, kSpawnHigh = 0x801C,
  kAcquire = 0xF1F0, kRelease = 0xF2D6, kDespawn = 0xF476, kKeepAlive = 0xF4EE,
  kPhysics = 0xD8CD, kBanana = 0xD862, kHitbox = 0xA4D5, kOverlap = 0xA574,
  kAnimStart = 0x80AF, kAnimAdvance = 0x80E1, kMovement = 0xF175, kRandom = 0xFA4D,
  kPlayerSlot = 0x9B9C, kSound = 0xFB09, kSoundAlt = 0xFAF6, kVelocity = 0x9390,
};

// Answer cells (bank $7F).
constexpr uint32_t kLandCell = 0x7F7F00;     // the physics step lands when not 0
constexpr uint32_t kOverlapCell = 0x7F7F02;  // the overlap test reports a touch when not 0
constexpr uint32_t kPlayerCell = 0x7F7F04;   // the active player's slot offset
constexpr uint32_t kRandomCell = 0x7F7F06;   // the next random word; each draw adds $0135
constexpr uint32_t kUploadCell = 0x7F7F08;   // counts palette uploads the acquire queued
constexpr uint16_t kRandomStep = 0x0135;

// Field names of these tests.
namespace f {
using namespace wram;
constexpr uint16_t Type = Sprite_Type, State = Sprite_State, Pose = Sprite_Pose, Attr = Sprite_OamAttr,
                   X = Sprite_XPos, Y = Sprite_YPos, XSpeed = Sprite_XSpeed, YSpeed = Sprite_YSpeed,
                   TargetX = Sprite_TargetXSpeed, Anim = Sprite_Animation, AnimSpeed = Sprite_AnimSpeed,
                   Item = Minigame_ItemIndex, Position = Minigame_ItemPosition, Level = Minigame_ItemLevel,
                   LevelTarget = Minigame_ItemLevelTarget, Sparkle = Minigame_SparkleTimer,
                   Blink = Minigame_BlinkCounter, Saved = Minigame_SavedPose, Parent = Minigame_ParentSlot;
// The controller's words as the displays and barrels see them.
constexpr uint16_t Chosen = Sprite_Var13E9, Command = Sprite_Var14C5, Busy = Minigame_BusyCount,
                   Signal = Minigame_BarrelSignal;
}  // namespace f

// The state tables these tests put into the image (data of the image).
constexpr uint16_t kDisplayStates[14] = {0xD4C9, 0xD4CA, 0xD4DB, 0xD4EC, 0xD551, 0xD56D, 0xD5DC,
                                         0xD5FD, 0xD62A, 0xD654, 0xD661, 0xD6A3, 0xD6BC, 0xD71C};
constexpr uint16_t kBarrelStates[12] = {0xD2BC, 0xD2E4, 0xD37F, 0xD409, 0xD3A9, 0xD3CA,
                                        0xD421, 0xD43F, 0xD428, 0xD437, 0xD421, 0xD2E4};
constexpr uint16_t kCommands[6] = {0xD7B6, 0xD7B7, 0xD7CC, 0xD7EE, 0xD81F, 0xD836};

inline std::string words(uint32_t at, const std::vector<uint16_t>& ws) { return qel_test::words_source(at, ws); }

// A call as the stubs log it: the tag, A, X and Y.
using LoggedCall = qel_test::AxyCall;
using qel_test::kLogAXY;

// The stubs. Spawns take the first slot of their range whose Sprite_Type is
// 0, mark it with the template (Sprite_Type = Y) and answer in DP $86 and
// the carry, with A = 0 and, on success, "the data bank is $B5". The palette acquire and release keep the use counts of the
// eight palette slots as the game's do. Each stub spoils A, X, Y and the
// carry except what its work returns or the callee is said to keep:
// - the spawns, the overlap test and the item physics step answer in the
//   carry; the item physics step, Anim_Start and the velocity step return
//   X = DP $82 (Anim_Start the data bank $BE; the velocity step keeps Y,
//   which the homing states go on using); the hitbox ("no result") and the
//   movement dispatch keep nothing;
// - the palette acquire keeps Y and the data bank, leaves X at the palette
//   slot and changes "the scratch words dp $8C and dp $76" ($8C takes the
//   id); the release changes only X;
// - the sound entries keep X and Y (their common tail saves X and never
//   writes Y) and leave the effect in DP $F5 ("DP $F5-$F6 hold the effect
//   number"); the random step touches only A, its state and DP $4C/$4E;
// - the player's slot lookup keeps X and answers in Y; A is changed;
// - the keep-alive check keeps the actor: carry clear, "X =
//   `Sprite_CurrentSlot`", A, Y and its window test's scratch DP $76
//   spoiled.
inline std::vector<qel_test::Stub> stubs() {
  using qel_test::Stub;
  using enum qel_test::Spoil;
  const unsigned all = qel_test::kSpoilAll, axy = qel_test::kSpoilAXY, xy = kSpoilX | kSpoilY;
  const auto far = [](uint32_t address, const std::string& work, unsigned spoils) {
    return Stub{.at = address, .logs = kLogAXY, .work = work, .spoils = spoils};
  };
  const auto spawn = [](int first, int last) {
    return " LDX #$" + qel_test::hex_word(first) + "\nfind: LDA $0D45,X; BEQ found; INX; INX; CPX #$" +
           qel_test::hex_word(last + 2) +
           "; BCC find\n STZ $86; LDA #$0000; SEC; BRA done\n"
           "found: TYA; STA $0D45,X; STX $86; PEA $B5B5; PLB; PLB; LDA #$0000; CLC";
  };
  return {
      far(0xB5804C, spawn(2, 28), xy),
      far(0xB58041, spawn(2, 28), xy),
      far(0xB5802F, spawn(30, 50), xy),
      far(0xB5801C, spawn(30, 50), xy),
      Stub{.at = 0xBDF1F0, .logs = kLogAXY, .work = R"(
 STA $76; STA $8C; LDX #$0000
same: LDA $1AD3,X; CMP $76; BNE same_next; LDA $1AE3,X; BMI same_next
 INC A; STA $1AE3,X; BRA got
same_next: INX; INX; CPX #$0010; BCC same
 LDX #$0000
free: LDA $1AD3,X; BEQ install; INX; INX; CPX #$0010; BCC free
 LDA #$0078; STA $1E3D; LDA $76; STA $1E35; LDA #$0000; BRA done
install: LDA $76; STA $1AD3,X; LDA $1AE3,X; INC A; STA $1AE3,X
 LDA $7F:7F08; INC A; STA $7F:7F08
got: TXA; XBA)", .spoils = kSetCarry, .scratch = {0x76}},
      far(0xBDF2D6, " XBA; AND #$000E; TAX; DEC $1AE3,X; BEQ clear; BPL out\nclear: STZ $1AD3,X\nout: TXA", kSetCarry),
      far(0xBDF476, " LDX $82; STZ $0D45,X", all),
      qel_test::keep_alive_stub(0xBDF4EE, kLogAXY),
      far(0xBFD8CD, " LDX $82; LDA $7F:7F00; CMP #$0001", kSpoilA | kSpoilY),
      far(0xBFD862, "", all),
      far(0xBBA4D5, "", all),
      far(0xBBA574, " LDA $7F:7F02; CMP #$0001", axy),
      far(0xBE80AF, " LDX $82; STA $10D1,X; LDA #$0100; STA $1139,X; PEA $BEBE; PLB; PLB",
          kSpoilA | kSpoilY | kSetCarry),
      far(0xBE80E1, "", all),
      far(0xBFF175, "", all),
      Stub{.at = 0xBFFA4D, .logs = kLogAXY, .work = " LDA $7F:7F06; PHA; CLC; ADC #$0135; STA $7F:7F06; PLA",
           .spoils = kSetCarry, .scratch = {0x4C, 0x4E}},
      far(0x809B9C, " LDA $7F:7F04; TAY", kSpoilA | kSetCarry),  // "X is preserved; A is changed"
      far(0xBFFB09, qel_test::kSoundStartWork, kSpoilA | kSetCarry),
      far(0xBFFAF6, qel_test::kSoundStartWork, kSpoilA | kSetCarry),
      Stub{.at = 0xB69390, .near = true, .logs = kLogAXY, .work = " LDX $82", .spoils = kSpoilA | kSetCarry},
  };
}

using qel_test::get;
using qel_test::put;

struct Machine : qel_test::GameMachine {
  using WramMachine::operator();
  uint16_t operator()(uint16_t base, uint16_t slot) const { return field(base, slot); }
  std::vector<LoggedCall> log() const { return rows<LoggedCall>(); }
};

// The registers a caller hands over; the carry and the overflow set, which
// no routine here may take as clear.
struct Regs {
  uint16_t a = 0, x = 0, y = 0;
  bool c = true;
};

// Entry: the registers given, DP $82 = the running actor, data bank $B6.
inline void prepare(DiffHarness& h, const Machine& m, uint16_t slot, Regs r) {
  qel_test::start_from(h, m, [slot, r](CpuState& c) {
    c.a = r.a;
    c.x = r.x;
    c.y = r.y;
    c.db = 0xB6;
    c.flag_c = r.c ? 1 : 0;
    c.flag_v = 1;
    qel_test::set_wram16(0x7E0000u + wram::Sprite_CurrentSlot, slot);
  });
}

// A state handler's entry registers: Y = the slot, X = state x 2.
inline Regs state_regs(const Machine& m, uint16_t slot) {
  return {0, static_cast<uint16_t>(m(wram::Sprite_State, slot) * 2), slot};
}

// One run, interpreted and as bodies, which must agree; the machine takes
// the body run's work RAM.
inline MachineOutcome run_entry(DiffHarness& h, Machine& m, uint32_t entry, uint16_t slot, uint8_t kind, Regs r) {
  m.clear_log();
  prepare(h, m, slot, r);
  const MachineOutcome o = qel_test::run_both(h, entry, {.call_kind = kind});
  m.ram = o.wram;
  return o;
}

// Deadline cuts every 8 master clocks over the first 160 and at about 24
// points over the rest of the run; each must end as the uncut run. Returns
// the distinct addresses the body first yielded at.
inline std::vector<uint32_t> cut_entry(DiffHarness& h, Machine& m, uint32_t entry, uint16_t slot, uint8_t kind,
                                       Regs r) {
  m.clear_log();
  prepare(h, m, slot, r);
  const std::vector<uint32_t> distinct =
      qel_test::cut_all_through(h, entry, {.cuts = 24, .dense = 20, .dense_step = 8}, {.call_kind = kind});
  EXPECT_FALSE(distinct.empty()) << "no cut made the body yield";
  return distinct;
}

// The display family's listings (the spawn helpers and the item placement
// first), placed in this order.
inline void place_display_listings(DiffHarness& h) {
  for (const qel_test::ListingImage* l :
       {&qel_listing::minigame_spawn_helpers, &qel_listing::minigame_item_placement,
        &qel_listing::minigame_minigame_barrel, &qel_listing::minigame_item_display,
        &qel_listing::minigame_display_controlled, &qel_listing::minigame_display_commands,
        &qel_listing::minigame_display_helpers}) {
    h.place(*l);
  }
}

class MinigameDisplayTest : public ::testing::Test {
 protected:
  DiffHarness h;
  Machine m;
  void SetUp() override {
    qel_test::reset_runtime();
    place_display_listings(h);
    qel_test::place_stubs(h, stubs());
    h.place(words(0xB6D4AD, std::vector<uint16_t>(std::begin(kDisplayStates), std::end(kDisplayStates))));
    h.place(words(0xB6D2A4, std::vector<uint16_t>(std::begin(kBarrelStates), std::end(kBarrelStates))));
    h.place(words(0xB6D7AA, std::vector<uint16_t>(std::begin(kCommands), std::end(kCommands))));
    qel_test::add_routines(h, kRoutines);
    m.set(kPlayerCell, 0x0002);
  }
  uint16_t operator()(uint16_t base, uint16_t slot) const { return m(base, slot); }
  void set(uint16_t base, uint16_t slot, uint16_t v) { m.set_field(base, slot, v); }
  MachineOutcome run(uint32_t entry, uint16_t slot, uint8_t kind, Regs r) { return run_entry(h, m, entry, slot, kind, r); }
  // A state handler through the type's behaviour body, as the main's long
  // jump enters it.
  MachineOutcome frame(uint32_t body, uint16_t slot) {
    return run_entry(h, m, body, slot, kCallKindJsl, {0x5555, 0x4444, 0x3333});
  }
  MachineOutcome handler(uint32_t entry, uint16_t slot) {
    return run_entry(h, m, entry, slot, kCallKindJsl, state_regs(m, slot));
  }
  MachineOutcome near_call(uint32_t entry, uint16_t slot, Regs r = {}) {
    return run_entry(h, m, entry, slot, kCallKindJsr, r);
  }
};

using qel_test::has;

}  // namespace minigame_display
