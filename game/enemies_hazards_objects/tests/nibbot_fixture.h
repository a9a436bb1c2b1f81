// What the Brawdo and Nibbot tests share: a synthetic level with the type
// mains, the listings under test and logging stubs at the guest addresses
// of every callee of other families; frames that run the bodies against the
// interpreter on the same image and carry work RAM from one frame to the
// next; a frame driver that runs several actors in slot order as the actor
// loop does; and deadline cuts that may yield only at given addresses.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "game/actors/actors_main_trampolines.image.h"
#include "game/actors/actors_type_dispatch.image.h"
#include "game/actors/actors_main_trampolines.bodies.h"
#include "game/actors/actors_type_dispatch.bodies.h"
#include "game/tests/dispatch_records.h"
#include "game/tests/callee_stubs.h"
#include "game/tests/fixture_names.h"
#include "game/tests/listed_routines.h"
#include "game/wram.h"
#include "testsupport/cut_yields.h"
#include "testsupport/bodies_and_plain.h"
#include "testsupport/declared_changes.h"
#include "testsupport/game_fixture.h"
#include "testsupport/test_env.h"

namespace nibbot_test {

using namespace qel_test::fixture_names;
using qel_test::RoutineRow;
using qel_test::WramMachine;

inline const RoutineRow kMainRows[] = {
#include "game/actors/actors_main_trampolines.routine_rows.inc"
#include "game/actors/actors_type_dispatch.routine_rows.inc"
};

// The callees, named in the log by the low word of their address.
constexpr uint16_t kMovement = 0xF175, kAnimAdvance = 0x80E1, kAnimStart = 0x80AF, kSound = 0xFB09,
                   kTypeSound = 0xFA85, kContact = 0xC703, kContactBox = 0xC707, kKeepAlive = 0xF4EE,
                   kDespawnOutside = 0xF421, kPlacedWindow = 0xBCB9, kWideWindow = 0xBC98, kDespawn = 0xF476,
                   kPlayerSlot = 0x9B9C, kApplySpeed = 0x9390, kFollower = 0xAAB7;

// The stubs' cells, outside every actor field: the scripts.
constexpr uint16_t kWindowEdge = 0x1F80;   // not 0: an actor with Sprite_XPos at or past it is outside
constexpr uint16_t kPlayerIndex = 0x1F82;  // the slot the player look-up hands back in Y
constexpr uint16_t kRecoilSteps = 0x1F84;  // not 0: the recoil script ends the recoil after this many steps
constexpr uint16_t kSteps = 0x1E00;        // per slot (+ the offset): animation steps since the last start

// The animations and numbers the recoil script's end uses.
constexpr uint16_t kRecoilAnim = 0x0151, kWalkAnim = 0x014E;

using qel_test::hex_word;

// A stub that logs (the callee, A, DP $82) and runs `work`.
inline qel_test::Stub logged(uint32_t address, std::string work = "", unsigned spoils = qel_test::kSpoilAll,
                             bool near = false) {
  return qel_test::Stub{.at = address, .near = near, .logs = {qel_test::kLogA, qel_test::log_dp(0x82)},
                        .work = std::move(work), .spoils = spoils};
}

// Frees the actor in DP $82 (Sprite_Type := 0) when the script's window
// edge is not 0 and its X position is at or past it; carry set when freed.
inline std::string outside_code(const std::string& freeing) {
  return "LDX $82; LDA $7E:1F80; BEQ in\n"
         "LDA $7E:0B19,X; CMP $7E:1F80; BCC in\n" + freeing + "\nSEC; BRA done\n"
         "in: CLC";
}

// The keep-alive check: the window check above; kept, it returns the carry
// clear "with X = `Sprite_CurrentSlot`"; freed, X is not kept; A and Y
// spoiled either way, and DP $76, the scratch word of its window test.
inline qel_test::Stub keep_alive_check(uint32_t address) {
  qel_test::Stub s = logged(address, outside_code("LDA #$0000; STA $7E:0D45,X; LDX #$5A5A"),
                            qel_test::kSpoilA | qel_test::kSpoilY);
  s.scratch = {qel_test::kCameraWindowScratch};
  return s;
}

// The stubs. Each logs itself, then:
//   movement routine: moves the actor one pixel right (a walking step) and
//     leaves X and Y changed;
//   Anim_Advance: counts the step; with the recoil animation running and
//     the script's step count reached, ends the recoil as that animation's
//     script does (state 0, $1491 back into Sprite_TargetXSpeed, the walking
//     animation $014E); X = DP $82, Y changed;
//   Anim_Start: Sprite_Animation := A, the step count cleared, X = DP $82,
//     DB = $BE;
//   sound by type: for type $4D, sound effect $0043 through the sound stub;
//   the window checks free the actor outside the script's window (the wide
//     one through the despawn stub); the despawn frees the actor in DP $82;
//   the player look-up: Y := the script's player slot;
//   the rest leave X and Y changed.
// The velocity step and the path follower are in bank $B6 (next function).
// Every stub spoils what the text does not say the callee keeps (A, X, Y
// and the carry), apart from what it answers in (the window checks in the
// carry, the player look-up in Y, the animation steps with X = DP $82).
inline std::vector<qel_test::Stub> callee_stubs() {
  const unsigned axy = qel_test::kSpoilAXY, keep_x = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry;
  return {
      logged(0xBFF175, "LDX $82; INC $0B19,X"),
      logged(0xBE80E1,
             "LDX $82; LDA $7E:1E00,X; INC A; STA $7E:1E00,X\n"
             "LDA $7E:10D1,X; CMP #$0151; BNE done\n"
             "LDA $7E:1F84; BEQ done; CMP $7E:1E00,X; BNE done\n"
             "LDA #$0000; STA $7E:1029,X; LDA $7E:1491,X; STA $7E:0F25,X\n"
             "LDA #$014E; STA $7E:10D1,X; LDA #$0000; STA $7E:1E00,X",
             keep_x),
      logged(0xBE80AF, "LDX $82; STA $7E:10D1,X; PHA; LDA #$0000; STA $7E:1E00,X; PLA; PEA $BEBE; PLB; PLB", keep_x),
      logged(0xBFFB09),
      logged(0xBFFA85, "LDX $82; LDA $7E:0D45,X; CMP #$004D; BNE done\nLDA #$0043; JSL $BF:FB09"),
      logged(0xBFC703, "", axy),
      logged(0xBFC707, "", axy),
      keep_alive_check(0xBDF4EE),
      logged(0xBDF421, outside_code("LDA #$0000; STA $7E:0D45,X"), axy),
      logged(0xBCBCB9, outside_code("LDA #$0000; STA $7E:0D45,X"), axy),
      logged(0xBCBC98, outside_code("JSL $BD:F476"), axy),
      logged(0xBDF476, "LDX $82; LDA #$0000; STA $7E:0D45,X"),
      logged(0x809B9C, "LDA $7E:1F82; TAY", qel_test::kSpoilA | qel_test::kSetCarry),
      // The velocity step (near call): position += speed / 256, signed, on
      // both axes; X = DP $82; its scratch DP $20 to $27 spoiled ("uses DP
      // $20 to $27 as scratch").
      qel_test::Stub{.at = 0xB69390, .near = true, .logs = {qel_test::kLogA, qel_test::log_dp(0x82)},
                     .work = "LDX $82\n"
                             "LDA $0E89,X; XBA; AND #$00FF; CMP #$0080; BCC as_x; ORA #$FF00\n"
                             "as_x: CLC; ADC $0B19,X; STA $0B19,X\n"
                             "LDA $0EF1,X; XBA; AND #$00FF; CMP #$0080; BCC as_y; ORA #$FF00\n"
                             "as_y: CLC; ADC $0BC1,X; STA $0BC1,X",
                     .spoils = keep_x, .scratch = {0x20, 0x22, 0x24, 0x26}},
  };
}

// The path follower (long call, X = the slot), in place in bank $B6: the
// rules the millstone Nibbot relies on, for straight segments only (the
// axis with the larger distance gets the speed, the other 0): pointer 0
// nothing; speed word 0 or the segment reached takes entries; $FFFE sets
// the speed word, $FFFD continues at an address, $FFFF ends the path
// (pointer and both speeds 0); a point sets the targets (offsets from the
// position while bit 15 of the speed word is set) and the speeds. While
// taking entries it sets DB = $B6 and leaves it so; X is kept.
inline qel_test::Stub path_follower() {
  qel_test::Stub s = logged(0xB6AAB7, R"(
    LDA $1375,X; BNE pf_go; RTL
pf_go: LDA $13E9,X; BEQ pf_take
    LDA $145D,X; BEQ pf_y
    LDA $0E89,X; BMI pf_xl
    LDA $0B19,X; CMP $145D,X; BCS pf_take; RTL
pf_xl: LDA $0B19,X; CMP $145D,X; BEQ pf_take; BCC pf_take; RTL
pf_y: LDA $1491,X; BNE pf_y2; RTL
pf_y2: LDA $0EF1,X; BMI pf_yl
    LDA $0BC1,X; CMP $1491,X; BCS pf_take; RTL
pf_yl: LDA $0BC1,X; CMP $1491,X; BEQ pf_take; BCC pf_take; RTL
pf_take: PHK; PLB
pf_next: LDY $1375,X; LDA $0000,Y
    CMP #$FFFF; BNE pf_1
    STZ $1375,X; STZ $0E89,X; STZ $0EF1,X; RTL
pf_1: CMP #$FFFE; BNE pf_2
    LDA $0002,Y; STA $13E9,X
    TYA; CLC; ADC #$0004; STA $1375,X; BRA pf_next
pf_2: CMP #$FFFD; BNE pf_point
    LDA $0002,Y; STA $1375,X; BRA pf_next
pf_point: LDA $13E9,X; BPL pf_abs
    LDA $0000,Y; CLC; ADC $0B19,X; STA $1F90
    LDA $0002,Y; CLC; ADC $0BC1,X; STA $1F92; BRA pf_have
pf_abs: LDA $0000,Y; STA $1F90; LDA $0002,Y; STA $1F92
pf_have: TYA; CLC; ADC #$0004; STA $1375,X
    LDA $1F90; SEC; SBC $0B19,X; STA $1F94; BPL pf_ax; EOR #$FFFF; INC A
pf_ax: STA $1F98
    LDA $1F92; SEC; SBC $0BC1,X; STA $1F96; BPL pf_ay; EOR #$FFFF; INC A
pf_ay: STA $1F9A
    LDA $13E9,X; AND #$7FFF; STA $1F9C
    LDA $1F98; CMP $1F9A; BCC pf_yaxis
    LDA $1F90; STA $145D,X; STZ $1491,X; STZ $0EF1,X
    LDA $1F9C; BIT $1F94; BPL pf_xs; EOR #$FFFF; INC A
pf_xs: STA $0E89,X; RTL
pf_yaxis: LDA $1F92; STA $1491,X; STZ $145D,X; STZ $0E89,X
    LDA $1F9C; BIT $1F96; BPL pf_ys; EOR #$FFFF; INC A
pf_ys: STA $0EF1,X; RTL
)", qel_test::kKeepAll);
  s.in_place = true;
  return s;
}

struct Call {
  uint16_t callee, a, slot;
  bool operator==(const Call& o) const = default;
};
QEL_TEST_PRINTABLE_ROW(Call)

inline std::vector<Call> calls(const WramMachine& m) { return qel_test::read_rows<Call>(m.ram); }
inline std::vector<uint16_t> callees(const WramMachine& m) { return qel_test::read_tags(m.ram); }
inline qel_test::Cells word_of(uint16_t base, uint16_t slot) { return qel_test::field_cells(base, slot); }
// What the movement and animation stand-ins write: the walking step, the
// step count.
inline std::vector<qel_test::Cells> stand_in_effects(uint16_t slot) {
  return {word_of(wram::Sprite_XPos, slot), qel_test::wram_cells(kSteps + slot)};
}


// A synthetic level: the type mains, the stubs, and the listings a test
// adds. Frames run from the machine `m` and leave their work RAM in it.
class Level : public qel_test::BodiesAndPlain {
 public:
  Level() {
    qel_test::reset_runtime();
    place_both(qel_listing::actors_main_trampolines);
    place_both(qel_listing::actors_type_dispatch);
    std::vector<qel_test::Stub> stubs = callee_stubs();
    stubs.push_back(path_follower());
    place_stubs_both(stubs);
    qel_test::add_routines(h, kMainRows);
  }
  template <size_t N>
  void add(const qel_test::ListingImage& listing, const RoutineRow (&rows)[N]) {
    place_both(listing);
    qel_test::add_routines(h, rows);
  }
  void put16(uint32_t address, uint16_t value) {
    h.rom().put16(address, value);
    plain.rom().put16(address, value);
  }

  // The actor loop's entry into a type main for the actor in `slot`:
  // 16-bit registers, D = 0, DP $82 = the slot, A = X = type x 4, the data
  // bank the loop runs with; the log emptied.
  void prepare(uint16_t slot) {
    qel_test::clear_log(m.ram);
    m.set(wram::Sprite_CurrentSlot, slot);
    const uint16_t t4 = static_cast<uint16_t>(m.field(wram::Sprite_Type, slot) * 4);
    const uint8_t bank = db;
    const auto begin = [t4, bank](CpuState& c) {
      c.d = 0;
      c.a = c.x = t4;
      c.y = 0x5A5A;
      c.db = bank;
      c.flag_c = c.flag_v = 1;  // as earlier code may leave them: a missing CLC or CLV shows
    };
    qel_test::start_from(h, m, begin);
    qel_test::start_from(plain, m, begin);
  }

  // One frame of the actor in `slot` through `entry`, the bodies against
  // the interpreter; the machine takes the bodies' work RAM.
  MachineOutcome frame(uint32_t entry, uint16_t slot) {
    prepare(slot);
    const MachineOutcome o = qel_test::run_both(h, entry, {.call_kind = kCallKindJsl});
    m.ram = o.wram;
    last = o;
    return o;
  }

  // A frame of several actors: the driver sets DP $82 to each slot in turn
  // and calls the type dispatch with the type in A, as the actor loop does;
  // the dispatch jumps through the sprite main table at $BF:8177 (the
  // actors' entries filled in) to the type main. The reference is the same
  // image without bodies, wholly interpreted.
  struct Actor {
    uint16_t slot;
    uint32_t main;
    uint16_t type;
  };
  static constexpr uint32_t kDriver = 0xC1F000;
  MachineOutcome frame_of(const std::vector<Actor>& actors) {
    std::string s = "org $C1:F000\n";
    for (const Actor& a : actors) {
      char line[96];
      std::snprintf(line, sizeof line, "LDA #$%04X; STA $82; LDA #$%04X; JSL $BF:8087\n", a.slot, a.type);
      s += line;
      put16(0xBF8177u + 4u * a.type, static_cast<uint16_t>(a.main));
    }
    s += "RTL\n";
    place_both(s);
    prepare(actors.empty() ? 0 : actors.front().slot);
    const MachineOutcome o = qel_test::run_both(plain, h, kDriver, {.call_kind = kCallKindJsl});
    m.ram = o.wram;
    return o;
  }

  // Deadlines all through one frame from the machine: every cut ends as
  // the whole interpreted frame; the yields inside [lo, hi) fall only on
  // `allowed`, and each of `must` is among them.
  void expect_cuts(uint32_t entry, uint16_t slot, uint32_t lo, uint32_t hi, const std::set<uint32_t>& allowed,
                   const std::set<uint32_t>& must) {
    prepare(slot);
    const std::vector<uint32_t> yields = qel_test::cut_all_through(
        h, entry, {.cuts = 1, .dense = ~uint64_t{0}, .dense_step = 12}, {.call_kind = kCallKindJsl});
    qel_test::expect_yields_within(yields, lo, hi, allowed, must);
  }

  // The machine over work RAM filled with the pattern, the scripts'
  // cells cleared: a frame from it may change only what the case declares
  // (declared_changes.h).
  void patterned() {
    qel_test::fill_with_pattern(m.ram.data(), m.ram.size());
    for (const uint16_t cell : {kWindowEdge, kPlayerIndex, kRecoilSteps}) m.set(cell, 0);
  }

  WramMachine m;
  MachineOutcome last;  // the last frame's run
  uint8_t db = 0x80;  // the data bank at entry
};

}  // namespace nibbot_test

namespace nibbot_test {

// The stand-ins under the real stomp-aware touch ($BF:C703): the box from
// the pose (a test sets the box edges in DP $A8 and $B4 itself), the
// overlap test (the player in slot 2 in DP $88 and the carry set while the
// cell at `overlap_cell` is not 0) and the contact effect's spawn (no free
// slot).
inline std::vector<qel_test::Stub> touch_callee_stubs(uint16_t overlap_cell) {
  return {
      logged(0xBBA4D5, "", qel_test::kSpoilAXY),
      logged(0xBBA574,
             "LDA $7E:" + hex_word(overlap_cell) + "; BEQ ov_none; LDA #$0002; STA $88; SEC; BRA done\nov_none: CLC",
             qel_test::kSpoilAXY),
      logged(0xB5802F, "STZ $86; SEC", qel_test::kSpoilAXY),
  };
}

}  // namespace nibbot_test
