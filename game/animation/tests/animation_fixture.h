// Shared pieces of the animation engine tests: every listing of bank $BE
// with its bodies, a synthetic image (the opcode table in an order of its
// own, the animation script table, scripts, and stubs for the sound entries,
// a hook and the routines scripts call), machines with and without the
// bodies, and deadline sweeps that may yield only at known guest addresses.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "game/animation/animation_call_routine.image.h"
#include "game/animation/animation_engine.image.h"
#include "game/animation/animation_opcodes.image.h"
#include "game/animation/animation_reversible.image.h"
#include "game/animation/animation_start_variants.image.h"
#include "game/animation/animation_call_routine.bodies.h"
#include "game/animation/animation_engine.bodies.h"
#include "game/animation/animation_opcodes.bodies.h"
#include "game/animation/animation_reversible.bodies.h"
#include "game/animation/animation_start_variants.bodies.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "testsupport/declared_changes.h"
#include "testsupport/game_fixture.h"
#include "testsupport/test_env.h"

namespace anim_test {

using namespace qel_test::fixture_names;
using qel_test::RoutineRow;

inline const RoutineRow kAllRoutines[] = {
#include "game/animation/animation_call_routine.routine_rows.inc"
#include "game/animation/animation_engine.routine_rows.inc"
#include "game/animation/animation_opcodes.routine_rows.inc"
#include "game/animation/animation_reversible.routine_rows.inc"
#include "game/animation/animation_start_variants.routine_rows.inc"
};

// ---- addresses ----------------------------------------------------------------

constexpr uint32_t kStart = 0xBE80AF, kAdvance = 0xBE80E1, kStepper = 0xBE80F6, kWaitEnd = 0xBE811B,
                   kHookStep = 0xBE812E, kGoOn = 0xBE84D7, kWhileFalling = 0xBE8513, kNearGround = 0xBE851B;
constexpr uint32_t kSetAnimation = 0xBE80A4, kRiding = 0xBE8092, kBuddyAnim = 0xBE8054, kNewActorAnim = 0xBE802F,
                   kByType22 = 0xBE8044, kByType9 = 0xBE8086, kKeepState = 0xBE80D2;
constexpr uint32_t kRevStart = 0xBE83F1, kRevAdvance = 0xBE8414, kSwing = 0xBE8000;

// The handlers, and one table word that is none of them.
enum Handler : uint32_t {
  kRestart = 0xBE814C,
  kCall = 0xBE815F,
  kJump = 0xBE817C,
  kCode = 0xBE8186,
  kSetHook = 0xBE8197,
  kSoundAlt = 0xBE81AF,
  kSound = 0xBE81C0,
  kSoundAlt2 = 0xBE81D1,
  kBuddyFrame6 = 0xBE81E2,
  kBuddyFrame10 = 0xBE821E,
  kBuddyFrame8 = 0xBE826A,
  kBuddyWords = 0xBE82AB,
  kHeldFrame6 = 0xBE82C8,
  kHeldFrame10 = 0xBE8304,
  kHeldFrame8 = 0xBE8350,
  kHeldWords = 0xBE8391,
  kLinkedWords = 0xBE83AE,
  kForeign = 0xBE9F00,  // a table word that names no handler: interpreted
};
// Opcode $80 + n selects kOpcodeOrder[n]; deliberately not in address order.
inline constexpr uint32_t kOpcodeOrder[18] = {
    kSound,      kHeldFrame8, kJump,        kBuddyWords, kCall,    kHeldWords,   kRestart,  kBuddyFrame10, kForeign,
    kSoundAlt2,  kCode,       kBuddyFrame6, kLinkedWords, kSetHook, kHeldFrame6, kSoundAlt, kBuddyFrame8,  kHeldFrame10,
};
inline uint8_t opcode_of(uint32_t handler) {
  for (uint8_t n = 0; n < 18; ++n) {
    if (kOpcodeOrder[n] == handler) return static_cast<uint8_t>(0x80 + n);
  }
  throw std::runtime_error("no such handler");
}

// Stubs: the three sound entries log (channel tag $100/$200/$300 | effect)
// at kSoundLog; the hook lowers the actor's Y speed by $40 and counts; the
// call targets count, start animation 2, or (every second call) start
// animation 1 with Y speed $0100 and otherwise set the speed to $0180.
constexpr uint32_t kHook = 0xC12000, kEmptyCall = 0xC12100, kStartTwo = 0xC12110, kToggle = 0xC12130,
                   kSetState77 = 0xC12180;  // Sprite_State,X := $77
constexpr uint16_t kSoundCount = 0x1F3E, kSoundLog = 0x1F40, kHookRuns = 0x1F3C, kEmptyCalls = 0x1F3A,
                   kToggleCount = 0x1F38, kForeignRuns = 0x1F36;
// The frame driver: starts animation [kDriverAnim] and advances [kDriverFrames]
// times, logging pose, timer and script position after each call at $7F:0000.
constexpr uint32_t kDriver = 0xC01000;
constexpr uint16_t kDriverAnim = 0x1F30, kDriverFrames = 0x1F32, kDriverLogFill = 0x1F2E;

inline std::string stub_source() {
  return R"(
    org $BF:F000
    PHX; LDX $1F3E; STA $1F40,X; INX; INX; STX $1F3E; PLX; RTL
    org $BF:FAF6
    AND #$00FF; ORA #$0100; JMP $F000
    org $BF:FB09
    AND #$00FF; ORA #$0200; JMP $F000
    org $BF:FB27
    AND #$00FF; ORA #$0300; JMP $F000

    org $C1:2000
    LDA $0EF1,X; SEC; SBC #$0040; STA $0EF1,X; INC $1F3C; RTL
    org $C1:2100
    INC $1F3A; RTL
    org $C1:2110
    LDA #$0002; JSL $BE:80AF; RTL
    org $C1:2130
    LDA $1F38; INC A; STA $1F38; AND #$0001; BEQ even
    LDA #$0100; STA $0EF1,X; LDA #$0001; JSL $BE:80AF; RTL
    even: LDA #$0180; STA $1139,X; RTL

    org $C1:2180
    LDA #$0077; STA $1029,X; RTL

    org $BE:9F00
    LDX $82; INC $1F36; INY; JMP $80F6

    org $C0:1000
    LDA $1F30; JSL $BE:80AF; JSR log
    LDA $1F32; STA $1F34
    loop: JSL $BE:80E1; JSR log; DEC $1F34; BNE loop
    RTL
    log: PHB; PEA $7E7E; PLB; PLB
    LDY $82; LDX $1F2E
    LDA $0D11,Y; STA $7F:0000,X
    LDA $1105,Y; STA $7F:0002,X
    LDA $116D,Y; STA $7F:0004,X
    TXA; CLC; ADC #$0006; STA $1F2E
    PLB; RTS
  )";
}

// A script in bank $BE, built entry by entry.
class Script {
 public:
  explicit Script(uint16_t at) : at_(at) {}
  uint16_t start() const { return at_; }
  uint16_t here() const { return static_cast<uint16_t>(at_ + bytes_.size()); }
  Script& frame(uint8_t duration, uint16_t pose) { return b(duration).w(pose); }
  Script& op(uint32_t handler) { return b(opcode_of(handler)); }
  Script& b(uint8_t v) {
    bytes_.push_back(v);
    return *this;
  }
  Script& w(uint16_t v) { return b(static_cast<uint8_t>(v)).b(static_cast<uint8_t>(v >> 8)); }
  Script& l(uint32_t v) { return w(static_cast<uint16_t>(v)).b(static_cast<uint8_t>(v >> 16)); }
  // Patches a word already written (a jump's target).
  void patch(uint16_t at, uint16_t v) {
    bytes_[at - at_] = static_cast<uint8_t>(v);
    bytes_[at - at_ + 1] = static_cast<uint8_t>(v >> 8);
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  uint16_t at_;
  std::vector<uint8_t> bytes_;
};

// The engine's code and its opcode table, for any machine that steps scripts.
inline void place_engine(DiffHarness& d) {
  for (const qel_test::ListingImage* l :
       {&qel_listing::animation_engine, &qel_listing::animation_opcodes, &qel_listing::animation_call_routine,
        &qel_listing::animation_start_variants, &qel_listing::animation_reversible}) {
    d.place(*l);
  }
  for (uint8_t n = 0; n < 18; ++n) d.rom().put16(0xBE83CD + 2u * n, static_cast<uint16_t>(kOpcodeOrder[n]));
}

// A routine's test machines: `h` lists the bodies, `plain` none; both get the
// same code, tables, scripts and start state.
struct Machines {
  DiffHarness h, plain;
  Machines() {
    for (DiffHarness* d : {&h, &plain}) {
      place_engine(*d);
      d->place(stub_source());
    }
    qel_test::add_routines(h, kAllRoutines);
  }
  void put16(uint32_t address, uint16_t value) {
    h.rom().put16(address, value);
    plain.rom().put16(address, value);
  }
  void put(const Script& s) {
    for (size_t i = 0; i < s.bytes().size(); ++i) {
      h.rom().put8(0xBE0000u + s.start() + static_cast<uint32_t>(i), s.bytes()[i]);
      plain.rom().put8(0xBE0000u + s.start() + static_cast<uint32_t>(i), s.bytes()[i]);
    }
  }
  // Animation n's script starts at `offset` (the table at $BE:8572).
  void animation(uint16_t n, uint16_t offset) { put16(0xBE8572u + 2u * n, offset); }
  void on_start(const std::function<void(CpuState&)>& prepare) {
    h.on_start(prepare);
    plain.on_start(prepare);
  }
  uint8_t rom8(uint32_t address) { return h.rom().get8(address); }
  uint16_t rom16(uint32_t address) {
    return static_cast<uint16_t>(rom8(address) | rom8((address & 0xFF0000) | ((address + 1) & 0xFFFF)) << 8);
  }
};

// What a step may change of an actor (the declared-changes runs): the words
// of the engine that Anim_Start sets and the stepper moves, and the pose.
using qel_test::Cells;
inline std::vector<Cells> started_words(uint16_t slot) {
  std::vector<Cells> out;
  for (const uint16_t base : {wram::Sprite_Animation, wram::Sprite_AnimTimer, wram::Sprite_AnimSpeed,
                              wram::Sprite_AnimScript, wram::Sprite_Var130D, wram::Sprite_Pose}) {
    out.push_back(qel_test::field_cells(base, slot));
  }
  return out;
}
inline std::vector<Cells> shown_words(uint16_t slot) {  // a frame shown: timer, pose, position
  return {qel_test::field_cells(wram::Sprite_AnimTimer, slot), qel_test::field_cells(wram::Sprite_Pose, slot),
          qel_test::field_cells(wram::Sprite_AnimScript, slot)};
}
// The sound stand-ins' log: its count and `n` words.
inline std::vector<Cells> sound_log(size_t n) {
  return {qel_test::wram_cells(kSoundCount), qel_test::wram_cells(kSoundLog, static_cast<uint32_t>(2 * n))};
}
inline std::vector<Cells> joined(std::vector<Cells> a, const std::vector<Cells>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline RunOptions long_call() {
  RunOptions o;
  o.call_kind = kCallKindJsl;
  return o;
}

// All three ways from the same start: everything interpreted, the routine
// interpreted with its callees as bodies, all as bodies; the three agree.
inline MachineOutcome run_all_ways(Machines& m, uint32_t entry, RunOptions options = long_call()) {
  const MachineOutcome bodies = qel_test::run_both(m.h, entry, options);
  qel_test::run_both(m.plain, m.h, entry, options);
  return bodies;
}

// A driver in the image (interpreted both ways) that calls the engine:
// everything interpreted against the driver with the engine's bodies; the
// two agree, and the second ran compiled code.
inline MachineOutcome run_driver(Machines& m, uint32_t entry) { return qel_test::run_both(m.plain, m.h, entry, long_call()); }

inline void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }
inline uint16_t w(const MachineOutcome& o, uint32_t address) { return qel_test::word(o, address); }
inline void set_field(uint16_t base, uint16_t slot, uint16_t v) { set16(static_cast<uint16_t>(base + slot), v); }
inline uint16_t field(const MachineOutcome& o, uint16_t base, uint16_t slot) {
  return w(o, static_cast<uint16_t>(base + slot));
}

// Every guest known guest address as a place where these routines may
// yield at a frame deadline.
inline const std::set<uint32_t>& given_yields() {
  static const std::set<uint32_t> s = {
      // the engine
      0xBE80AF, 0xBE80E1, 0xBE80EF, 0xBE80F1, 0xBE80F6, 0xBE80FC, 0xBE8108, 0xBE8120, 0xBE812E, 0xBE8133, 0xBE8134,
      0xBE813E, 0xBE811B, 0xBE84D7, 0xBE8513, 0xBE8518, 0xBE851B, 0xBE8521, 0xBE8526, 0xBE8529,
      // the start variants
      0xBE80A4, 0xBE80AB, 0xBE8092, 0xBE8054, 0xBE8058, 0xBE805C, 0xBE8069, 0xBE806E, 0xBE806F, 0xBE8076, 0xBE8082,
      0xBE802F, 0xBE803D, 0xBE8044, 0xBE8086, 0xBE80D2, 0xBE80DC,
      // the reversible stepper and the swing pose
      0xBE83F1, 0xBE8414, 0xBE841B, 0xBE8427, 0xBE8429, 0xBE842E, 0xBE8434, 0xBE8440, 0xBE8446, 0xBE844C, 0xBE845A,
      0xBE845B, 0xBE8467, 0xBE8469, 0xBE846E, 0xBE8474, 0xBE8480, 0xBE8484, 0xBE848A, 0xBE849A, 0xBE8000,
      // the opcode handlers
      0xBE814C, 0xBE817C, 0xBE8186, 0xBE8197, 0xBE81AF, 0xBE81C0, 0xBE81D1, 0xBE81E2, 0xBE821E, 0xBE826A, 0xBE82AB,
      0xBE82C8, 0xBE8304, 0xBE8350, 0xBE8391, 0xBE83AE, 0xBE81BC, 0xBE81CD, 0xBE81DE, 0xBE81F3, 0xBE81FC, 0xBE822F,
      0xBE823C, 0xBE827B, 0xBE8286, 0xBE82D9, 0xBE82E2, 0xBE8315, 0xBE8322, 0xBE8361, 0xBE836C, 0xBE83B5, 0xBE83C2,
      // the call-routine handler and its return point
      0xBE815F, 0xBE810E, 0xBE811A,
  };
  return s;
}

// Deadlines every `stride` CPU cycles from the entry to the end (every two
// cycles by default: no instruction is shorter): each cut must end as the
// uncut interpreted run, and every yield inside the engine's code must stand
// at an known guest address. Returns the yields inside the engine.
inline std::set<uint32_t> cut_everywhere(DiffHarness& h, uint32_t entry, RunOptions options = long_call(),
                                         uint64_t stride = 2, bool check_given = true) {
  options.way = RunWay::Interpreted;
  const uint64_t step = (h.run(entry, options).memsel ? 6 : 8) * stride;
  std::set<uint32_t> out;
  for (const uint32_t a : qel_test::cut_all_through(h, entry, {.cuts = 1, .dense = 1u << 24, .dense_step = step}, options)) {
    if (a < 0xBE8000 || a >= 0xBE8530) continue;  // in a stub or in the caller
    out.insert(a);
    if (check_given) { EXPECT_TRUE(given_yields().count(a)) << std::hex << "yield at $" << a; }
  }
  return out;
}

inline void expect_yields_at(const std::set<uint32_t>& yields, const std::vector<uint32_t>& steps) {
  for (const uint32_t s : steps) EXPECT_TRUE(yields.count(s)) << std::hex << "no yield at $" << s;
}

}  // namespace anim_test
