// What the tests of the dropping boss (group 3) and the bouncing actor
// (group 6) share: their listings with the bodies, a synthetic image with
// the groups' sub-state tables and stubs for every callee of other families
// (spawns, sounds, shake, movement, touch test, animation step, velocity
// step, despawn, despawn-window test, the active player's slot), a call log
// the stubs append to, and a frame driver that runs one frame of an actor
// interpreted and as bodies from the same machine, which must agree.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "game/boss/boss_group3.bodies.h"
#include "game/boss/boss_group6.bodies.h"
#include "game/boss/boss_group3.image.h"
#include "game/boss/boss_group6.image.h"
#include "game/tests/callee_stubs.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "runtime/cpu_state.h"
#include "testsupport/declared_changes.h"
#include "testsupport/entry_flags.h"
#include "testsupport/game_fixture.h"
#include "testsupport/test_env.h"

namespace drop_bounce_test {

using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kRoutines[] = {
#include "game/boss/boss_group3.routine_rows.inc"
#include "game/boss/boss_group6.routine_rows.inc"
};

// Entries.
constexpr uint32_t kGroup3 = 0xB6DBFC, kGroup6 = 0xB6E6B6, kPair = 0xB6DE12;

// Log tags: the low word of the callee's address. Each entry is three
// words: the tag, then A (Y for a spawn: the template) and DP $82 (for a
// spawn: the attribute word of the actor in DP $82 at the call).
constexpr uint16_t kTagShake = 0x96FA, kTagSpawnLow = 0x804C, kTagSpawnPlain = 0x8000, kTagSpawnHigh = 0x801C,
                   kTagSfxAlt = 0xFAF6, kTagSfx = 0xFB09, kTagMove = 0xF175, kTagTouch = 0xC6EE,
                   kTagAnim = 0x80E1, kTagWindow = 0xF421, kTagDespawn = 0xF476;

// Test cell: the despawn-window test frees the actor while kOutside is not 0.
constexpr uint32_t kOutside = 0x7F7FF2;

// The movement stub's floor: routine $70 applies gravity $0040, moves by the
// whole pixels of the Y speed and, at or below this height, stands the actor
// on it with speed 0 and contact bit 0 (else the contact word is 0).
// Routine $6D only moves.
constexpr uint16_t kFloor = 0x0080;

// A spawn stub gives the new actor Sprite_Type := the template address (so
// that the tests see which template a slot came from), target speed $0180
// and attribute word $0123.
constexpr uint16_t kSpawnTargetSpeed = 0x0180, kSpawnAttr = 0x0123;

struct Call {
  uint16_t tag, value, extra;
  bool operator==(const Call&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Call& c) {
  return os << std::hex << "{" << c.tag << " " << c.value << " " << c.extra << "}" << std::dec;
}

inline std::string hex4(uint32_t v) { return qel_test::hex_word(v & 0xFFFF); }

// A spawn stub: the first free slot of [lo, hi] gets the template (Y) as its
// type; DB $B5, A = 0 and the carry clear, or A = 0, the carry set and DP
// $86 = 0 where no slot is free ("A = 0 ... the data bank is $B5"; X and Y
// are left spoiled: "X holds twice the table index of that command", Y the
// command word that ended the template).
inline std::string spawn_work(uint16_t lo, uint16_t hi) {
  return " LDX #$" + hex4(lo) + "\nfind: LDA $0D45,X; BEQ found\n INX; INX; CPX #$" + hex4(hi + 2u) +
         "; BCC find\n STZ $86; LDA #$0000; SEC; BRA done\n"
         "found: TYA; STA $0D45,X; STX $86\n LDA #$" + hex4(kSpawnTargetSpeed) + "; STA $0F25,X\n LDA #$" +
         hex4(kSpawnAttr) + "; STA $0C69,X\n PEA $B5B5; PLB; PLB; LDA #$0000; CLC";
}

// The stubs: each logs (tag, A, DP $82), a spawn (tag, Y, the attribute
// word of the actor in DP $82); the sound entries and the shake keep X and
// Y, the others leave what their work does not set spoiled.
inline std::vector<qel_test::Stub> stubs() {
  using qel_test::Stub;
  using qel_test::kSpoilA, qel_test::kSpoilY, qel_test::kSetCarry;
  const std::vector<qel_test::Logged> logs = {qel_test::kLogA, qel_test::log_dp(0x82)};
  const std::vector<qel_test::Logged> spawn_logs = {qel_test::kLogY, qel_test::log_field(wram::Sprite_OamAttr)};
  return {
      Stub{.at = 0xBE96FA, .logs = logs, .spoils = kSpoilA | kSetCarry},
      Stub{.at = 0xB5804C, .logs = spawn_logs, .work = spawn_work(0x02, 0x1C), .spoils = qel_test::kSpoilX | qel_test::kSpoilY},
      Stub{.at = 0xB58000, .logs = spawn_logs, .work = spawn_work(0x02, 0x1C), .spoils = qel_test::kSpoilX | qel_test::kSpoilY},
      Stub{.at = 0xB5801C, .logs = spawn_logs, .work = spawn_work(0x1E, 0x32), .spoils = qel_test::kSpoilX | qel_test::kSpoilY},
      Stub{.at = 0xBFFAF6, .logs = logs, .work = qel_test::kSoundStartWork, .spoils = kSpoilA | kSetCarry},
      Stub{.at = 0xBFFB09, .logs = logs, .work = qel_test::kSoundStartWork, .spoils = kSpoilA | kSetCarry},
      // The movement: routine $70 applies gravity $0040, moves by the whole
      // pixels of the Y speed and stands the actor on kFloor; $6D only moves.
      Stub{.at = 0xBFF175, .logs = logs,
           .work = " PHA; LDY $82; CMP #$0070; BNE mv_move\n"
                   " LDA $0EF1,Y; SEC; SBC #$0040; STA $0EF1,Y\n"
                   "mv_move: LDA $0EF1,Y; XBA; AND #$00FF; BIT #$0080; BEQ mv_add; ORA #$FF00\n"
                   "mv_add: CLC; ADC $0BC1,Y; STA $0BC1,Y\n"
                   " PLA; CMP #$0070; BNE mv_end\n"
                   " LDA #$0000; STA $12A5,Y\n"
                   " LDA $0BC1,Y; CMP #$" + hex4(kFloor + 1u) + "; BCS mv_end\n"
                   " LDA #$" + hex4(kFloor) + "; STA $0BC1,Y; LDA #$0000; STA $0EF1,Y; LDA #$0001; STA $12A5,Y\n"
                   "mv_end: LDX $82",
           // "Registers and flags come back as the routine leaves them": the
           // fall's height test indexes by X right after the call (its next
           // call stands 17 bytes on, no room for a reload), so routines $70
           // and $6D leave X = the actor's slot offset; A, Y and the carry
           // are spoiled.
           .spoils = kSpoilA | kSpoilY | kSetCarry},
      // The touch test answers in the carry.
      Stub{.at = 0xBFC6EE, .logs = logs, .work = " LDX #$7777; CLC", .spoils = kSpoilA | kSpoilY},
      // "Returns with X = the actor's slot offset"; resuming the script "sets
      // the data bank to $BE".
      Stub{.at = 0xBE80E1, .logs = logs, .work = " LDX $82; PEA $BEBE; PLB; PLB",
           .spoils = kSpoilA | kSpoilY | kSetCarry},
      // The release after the window test: outside while $7F:7FF2 is not 0,
      // where it clears the type (callee_stubs.h).
      qel_test::window_release_stub(0xBDF421, " LDA $7F:7FF2; CMP #$0001", " STZ $0D45,X", logs),
      Stub{.at = 0xBDF476, .logs = logs, .work = " LDX $82; STZ $0D45,X", .spoils = kSpoilA | kSpoilY | kSetCarry},
  };
}

// The callees of this bank that are stood in for in place, and the tables.
inline std::string stub_source() {
  return R"(
    // The active player's slot: 2 x Game_CurrentPlayer when it is 1 or 2 (or $8003-$FFFF, by the
    // game's signed compare), else 2.
    org $80:9B9C
    LDY #$0002; LDA $056F; BEQ pl_done; CMP #$0003; BPL pl_done
    ASL A; TAY
pl_done: RTL

    // The velocity step: whole pixels of both speeds; X := DP $82, Y kept.
    org $B6:9390
    LDX $82
    LDA $0EF1,X; XBA; AND #$00FF; BIT #$0080; BEQ av_y; ORA #$FF00
av_y: CLC; ADC $0BC1,X; STA $0BC1,X
    LDA $0E89,X; XBA; AND #$00FF; BIT #$0080; BEQ av_x; ORA #$FF00
av_x: CLC; ADC $0B19,X; STA $0B19,X
    RTS

    // The sub-state tables, in the order the handlers' own writes imply.
    org $B6:DC04
    dw $DC14, $DC2D, $DC58, $DC82, $DC92, $DCFE, $DD90, $DDC6
    org $B6:E6D8
    dw $E6DC, $E75C
  )";
}

// ---- the machine carried from frame to frame -------------------------------------

using qel_test::get;
using qel_test::put;

// Work RAM as the frames leave it (bank $7F offsets + $10000).
struct Machine : qel_test::GameMachine {
  std::vector<Call> log() const { return qel_test::read_rows<Call>(ram); }
  void clear_log() { qel_test::clear_log(ram); }
};

// The state the boss body hands a handler: Y = the slot, A = X = the top
// state x 2, DP $82 = the slot, the actor loop's data bank.
inline std::function<void(CpuState&)> handler_entry(const Machine& m, uint16_t slot) {
  const uint16_t twice = static_cast<uint16_t>(get(m.ram, wram::Sprite_State + slot) * 2);
  return qel_test::entry_from(m.ram, [slot, twice](CpuState& c) {
    c.y = slot;
    c.x = c.a = twice;
    c.db = 0xBF;
    g_ram[wram::Sprite_CurrentSlot] = static_cast<uint8_t>(slot);
    g_ram[wram::Sprite_CurrentSlot + 1] = 0;
  });
}
inline void prepare(DiffHarness& h, const Machine& m, uint16_t slot) { h.on_start(handler_entry(m, slot)); }

// One frame of the actor in `slot` through `entry`, with a fresh log:
// interpreted and as bodies, which must agree, and with the carry and the
// overflow flag clear and set on entry, which the handlers do not read; the
// machine takes the work RAM of the body run with both clear.
inline MachineOutcome run_frame(DiffHarness& h, Machine& m, uint32_t entry, uint16_t slot) {
  m.clear_log();
  const MachineOutcome o =
      qel_test::expect_same_whatever_the_entry_flags(h, entry, handler_entry(m, slot), {.call_kind = kCallKindJsl});
  m.ram = o.wram;
  return o;
}

// Deadline cuts all through the frame (about 600 of them, and 64 more over
// its start): each cut ends as the uncut run; returns the distinct addresses
// the body first yielded at.
inline std::vector<uint32_t> cut_frame(DiffHarness& h, Machine& m, uint32_t entry, uint16_t slot) {
  m.clear_log();
  prepare(h, m, slot);
  return qel_test::cut_all_through(h, entry, {.cuts = 600, .dense = 64}, {.call_kind = kCallKindJsl});
}
using qel_test::has;

class DropBounceTest : public ::testing::Test {
 protected:
  DiffHarness h;
  Machine m;
  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::place_listings(h, {&qel_listing::boss_group3, &qel_listing::boss_group6}, kRoutines);
    qel_test::place_stubs(h, stubs());
    h.place(stub_source());
  }
};

}  // namespace drop_bounce_test
