// What the tests of Spindor and the nut, the Jawlet, the Buzzor and the item
// cache's main, the Plodrin and the hat step, and Sorvo share: their
// listings with the bodies, a synthetic image with stubs for every callee of
// other families (each appends to a call log), the state tables the tests
// choose, a machine carried from frame to frame, a small level with a
// scripted player in slot 2, and a frame driver that runs one frame of an
// actor interpreted and as bodies from the same machine, which must agree.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "game/enemies/enemies_jawlet_buzzor.bodies.h"
#include "game/enemies/enemies_plodrin.bodies.h"
#include "game/enemies/enemies_sorvo.bodies.h"
#include "game/enemies/enemies_spindor.bodies.h"
#include "game/enemies/enemies_jawlet_buzzor.image.h"
#include "game/enemies/enemies_plodrin.image.h"
#include "game/enemies/enemies_sorvo.image.h"
#include "game/enemies/enemies_spindor.image.h"
#include "game/tests/callee_stubs.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "runtime/cpu_state.h"
#include "testsupport/declared_changes.h"
#include "testsupport/game_fixture.h"
#include "testsupport/test_env.h"
#include "testsupport/wram_machine.h"

namespace jawlet_plodrin_test {

using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kRoutines[] = {
#include "game/enemies/enemies_jawlet_buzzor.routine_rows.inc"
#include "game/enemies/enemies_plodrin.routine_rows.inc"
#include "game/enemies/enemies_sorvo.routine_rows.inc"
#include "game/enemies/enemies_spindor.routine_rows.inc"
};

// Log tags: the low word of the callee's address. Each entry is three
// words: the tag, a value (A, unless said otherwise) and DP $82.
constexpr uint16_t kTagMove = 0xF179, kTagAnim = 0x80E1, kTagAnimStart = 0x80AF, kTagHitTest = 0xC6CD,
                   kTagTouch = 0xC6F2, kTagStompTouch = 0xC70F, kTagTouch23 = 0xC76A, kTagOutcome = 0xC745,
                   kTagKeepAlive = 0xF4EE, kTagKeepAliveNarrow = 0xF4DF, kTagWindow = 0xF421,
                   kTagDespawn = 0xF476, kTagGravity = 0xB12B, kTagLightGravity = 0xB142, kTagSpeedStep = 0xB21F,
                   kTagCycleFlags = 0xA89A, kTagTerrain = 0xFB7F, kTagMoveX = 0xAF9B, kTagMoveY = 0xAFC9,
                   kTagVelocity = 0xB075, kTagHitboxN = 0xA4C8, kTagOverlap = 0xA574, kTagLanding = 0xD357,
                   kTagSfx = 0xFB0D, kTagDefeatSfx = 0xFA85, kTagCacheA = 0xE12F, kTagCacheB = 0xE141,
                   kTagCacheC = 0xE159, kTagStray = 0xFE80;

// Test cells (bank $7F): the window checks free the actor while kOutside is
// not 0; the terrain pass lands the actor on the floor at kFloorY while
// kFloorOn is not 0 and stops it at a wall while kWall is not 0.
constexpr uint32_t kOutside = 0x7F7FF0, kFloorOn = 0x7F7FF2, kFloorY = 0x7F7FF4, kWall = 0x7F7FF6;

// The player under control is the actor in slot 2 (slot 4 while
// Game_CurrentPlayer is 2, which a test sets itself).
constexpr uint16_t kPlayer = 0x0002;
// A routine of the image with no body that a table word may name: it logs
// (value Y) and returns to the actor loop.
constexpr uint32_t kStray = 0xBFFE80;

struct Call {
  uint16_t tag, value, slot;
  bool operator==(const Call&) const = default;
};
QEL_TEST_PRINTABLE_ROW(Call)

inline std::string hex4(uint32_t v) { return qel_test::hex_word(v & 0xFFFF); }
inline std::string at(uint32_t address) { return qel_test::long_address(address); }

// The stubs, as the routines here see their callees (the contact routines,
// the physics steps, the movement routines, the animation engine, the
// keep-alive checks and the sounds are other families'):
// - every callee logs (tag, A, DP $82) first and leaves A, X, Y and the
//   carry spoiled, apart from what its work below returns (the overlap,
//   touch, hit-consume, landing and window checks and the vertical move
//   step answer in the carry);
// - the overlap of an actor with the player under control (slot 2, or 4
//   while Game_CurrentPlayer is 2): their X within 15 pixels, their Y within
//   23, and the player's collision mask $11A1 with bit 0 set; a found
//   overlap leaves DP $88 = that player's slot;
// - hit consume: the event cleared when not 0; 1 and $0020 call the defeat
//   sound and set the carry; X = DP $82;
// - touch: on overlap the outcome (the player's Sprite_HitEvent := 1, logged
//   with DP $88), carry set; else carry clear;
// - stomp-aware touch: as touch, but the player is spared (carry clear,
//   nothing written) when bit 7 of its character's $1699 is set or the
//   player stands 8 or more pixels above the enemy (the stomp);
// - touch with the animation-23 exception: spared only when its
//   character's $16AD is 23 and the player stands 8 or more pixels above
//   the enemy (the character's words by DP $88 - 2);
// - the numbered hitbox logs; the overlap test (A = mask) as above;
// - movement routine A: gravity (-$70) first for routines 100 and $6B, then
//   the whole pixels of both speeds added to the position;
// - gravity and light gravity as stated (-$70 and -$30, not below -$0800);
//   the speed step: X speed := target speed;
// - the contact flags aged (low byte into the high byte); the terrain pass
//   adds the whole pixels of both speeds, lands on kFloorY (Y speed 0, bit
//   0) and stops at a wall (both X speeds and the X fraction 0, bit 1);
// - the vertical move step as stated, its carry out of the pixel add kept;
//   the horizontal one and the velocity step add whole pixels;
// - the landing test: carry set when the contact flags AND $0101 = $0001;
// - the window checks free the actor (type 0) while kOutside is not 0; the
//   despawn frees it; the keep-alive checks and the window release return
//   the carry clear and X = DP $82 while the actor stays (the checks leave X
//   spoiled once they freed it; the release keeps Y while the actor stays),
//   and leave DP $76 spoiled (callee_stubs.h);
// - Anim_Start stores A in Sprite_Animation and leaves DB = $BE; neither it
//   nor Anim_Advance keeps a register ("no caller here reads a register it
//   leaves");
// - as the text says of them: the hit-consume test returns X = DP $82 ("X =
//   DP $82 on every return"), so do the defeat sound, the numbered hitbox
//   and the landing test; the sound keeps X and Y ("keeps X and does not
//   touch Y");
// - the long entries are the near routines wrapped (JSR; RTL).
// The stubs and the helpers their work calls (at $C3:E000 on).
inline std::string stub_source(std::vector<qel_test::Stub>& stubs) {
  std::string s = R"(
    org $C3:E000                  // overlap with the player under control: carry, DP $88
    PHA; PHX; PHY; LDX $82
    LDY #$0002; LDA $056F; CMP #$0002; BNE ov_slot; LDY #$0004
ov_slot: LDA $0B19,Y; SEC; SBC $0B19,X; BPL ov_dx; EOR #$FFFF; INC A
ov_dx: CMP #$0010; BCS ov_no
    LDA $0BC1,Y; SEC; SBC $0BC1,X; BPL ov_dy; EOR #$FFFF; INC A
ov_dy: CMP #$0018; BCS ov_no
    LDA $11A1,Y; AND #$0001; BEQ ov_no
    STY $88; PLY; PLX; PLA; SEC; RTL
ov_no: PLY; PLX; PLA; CLC; RTL

    org $C3:E100                  // the player in DP $88 8 or more pixels above: carry
    PHA; PHX; PHY; LDX $82; LDY $88
    LDA $0BC1,Y; SEC; SBC $0BC1,X; BMI ab_no; CMP #$0008; BCC ab_no
    PLY; PLX; PLA; SEC; RTL
ab_no: PLY; PLX; PLA; CLC; RTL

    org $C3:E200                  // the contact outcome: the player hurt
    PHA; LDA #$0002; JSL $C3:F000                // a log entry of two words:
    LDA #$C745; JSL $C3:F000; LDA $88; JSL $C3:F000; LDA $82; JSL $C3:F000
    PHY; LDY $88; LDA #$0001; STA $1595,Y; PLY; PLA; SEC; RTL

    org $C3:E300                  // the whole pixels of both speeds into X's position
    PHA
    LDA $0E89,X; XBA; AND #$00FF; BIT #$0080; BEQ px_x; ORA #$FF00
px_x: CLC; ADC $0B19,X; STA $0B19,X
    LDA $0EF1,X; XBA; AND #$00FF; BIT #$0080; BEQ px_y; ORA #$FF00
px_y: CLC; ADC $0BC1,X; STA $0BC1,X
    PLA; RTL
  )";
  // A stub at `address` that logs (tag, A or the value `value` loads, DP
  // $82) and runs `extra`; near stubs (in bank $BF, called by JSR) return
  // with RTS.
  const auto stub = [&](uint32_t address, bool near, const std::string& extra, const std::string& value = "",
                        unsigned spoils = qel_test::kSpoilAll) {
    stubs.push_back(qel_test::Stub{.at = address, .near = near,
                                   .logs = {value.empty() ? qel_test::kLogA : qel_test::Logged{value}, qel_test::log_dp(0x82)},
                                   .work = extra, .spoils = spoils});
  };
  // A callee that answers in the carry.
  const auto answer = [&](uint32_t address, bool near, const std::string& extra) {
    stub(address, near, extra, "", qel_test::kSpoilAXY);
  };
  const std::string pixels = " JSL $C3:E300\n";  // the whole pixels of both speeds into X's position
  const auto gravity = [](const std::string& step) {
    const std::string l = "gr" + step;
    return " PHA; LDX $82; LDA $0EF1,X; SEC; SBC #$" + step + "; BPL " + l + "; CMP #$F800; BCS " + l +
           "; LDA #$F800\n" + l + ": STA $0EF1,X; PLA";
  };
  stub(0xBE80E1, false, " LDX $82");
  stub(0xBE80AF, false, " LDX $82; STA $10D1,X; PEA $BEBE; PLB; PLB");
  const std::vector<qel_test::Logged> check_logs = {qel_test::kLogA, qel_test::log_dp(0x82)};
  for (const uint32_t check : {0xBDF4EEu, 0xBDF4DFu}) {
    stubs.push_back(qel_test::keep_alive_stub(check, check_logs, " LDA $7F:7FF0; CMP #$0001; BCC ka_in; STZ $0D45,X\nka_in:"));
  }
  stubs.push_back(qel_test::window_release_stub(0xBDF421u, " LDA $7F:7FF0; CMP #$0001", " STZ $0D45,X", check_logs));
  stub(0xBDF476, false, " LDX $82; STZ $0D45,X");
  stub(0xBBA4C8, false, " LDX $82", "", qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry);
  answer(0xBBA574, false, " JSL $C3:E000");
  stub(0xBFFA85, false, " LDX $82", "", qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry);
  stub(0xBFF179, true,
       " PHA; LDX $82; CMP #$0064; BEQ mv_fall; CMP #$006B; BNE mv_go\n"
       "mv_fall: LDA $0EF1,X; SEC; SBC #$0070; STA $0EF1,X\n"
       "mv_go:\n" + pixels + " PLA");
  stub(0xBFC6CD, true,
       " LDX $82; LDA $1595,X; BEQ hc_no; STZ $1595,X\n"
       " CMP #$0001; BEQ hc_yes; CMP #$0020; BEQ hc_yes\n"
       "hc_no: CLC; BRA done\n"
       "hc_yes: JSL $BF:FA85; LDX $82; SEC",
       "", qel_test::kSpoilA | qel_test::kSpoilY);
  answer(0xBFC6F2, true, " JSL $C3:E000; BCC to_done; JSL $C3:E200\nto_done:");
  answer(0xBFC70F, true,
       " JSL $C3:E000; BCC st_done\n"
       " LDX $88; LDA $1697,X; AND #$0080; BNE st_spared\n"  // the character's flags $1699 + DP $88 - 2
       " JSL $C3:E100; BCS st_spared\n"
       " JSL $C3:E200; BRA done\n"
       "st_spared: CLC\n"
       "st_done:");
  answer(0xBFC76A, true,
       " JSL $C3:E000; BCC t23_done\n"
       " LDX $88; LDA $16AB,X; CMP #$0017; BNE t23_hurt\n"  // its requested animation $16AD + DP $88 - 2
       " JSL $C3:E100; BCC t23_hurt; CLC; BRA done\n"
       "t23_hurt: JSL $C3:E200\n"
       "t23_done:");
  s += "org $BF:C745\n JSL $C3:E200\n RTS\n";
  stub(0xBFB12B, true, gravity("0070"));
  stub(0xBFB142, true, gravity("0030"));
  stub(0xBFB21F, true, " PHA; LDX $82; LDA $0F25,X; STA $0E89,X; PLA");
  stub(0xBFA89A, true, " PHA; LDX $82; LDA $12A5,X; AND #$00FF; XBA; STA $12A5,X; PLA");
  stub(0xBFFB7F, true,
       " PHA; LDX $82\n" + pixels +
       " LDA $7F:7FF2; BEQ tr_wall; LDA $7F:7FF4; CMP $0BC1,X; BCC tr_wall\n"
       " STA $0BC1,X; STZ $0EF1,X; LDA $12A5,X; ORA #$0001; STA $12A5,X\n"
       "tr_wall: LDA $7F:7FF6; BEQ tr_done\n"
       " STZ $0E89,X; STZ $0F25,X; STZ $0DB9,X; LDA $12A5,X; ORA #$0002; STA $12A5,X\n"
       "tr_done: PLA");
  stub(0xBFAF9B, true,
       " PHA; LDX $82; LDA $0B19,X; STA $2C\n"
       " LDA $0E89,X; XBA; AND #$00FF; BIT #$0080; BEQ hx_x; ORA #$FF00\n"
       "hx_x: CLC; ADC $0B19,X; STA $0B19,X; PLA");
  answer(0xBFAFC9, true,
       " LDX $82; LDA $0BC1,X; STA $2C\n"
       " LDA $0EF1,X; AND #$00FF; XBA; CLC; ADC $0E21,X; STA $0E21,X\n"
       " LDA $0EF1,X; XBA; AND #$00FF; BIT #$0080; BEQ vy_y; ORA #$FF00\n"
       "vy_y: STA $6C; LDA $0BC1,X; ADC $6C; STA $0BC1,X");
  stub(0xBFB075, true, " PHA; LDX $82\n" + pixels + " PLA");
  stub(0xBFD357, true, " LDX $82; LDA $12A5,X; AND #$0101; CMP #$0001; BEQ ld_yes; CLC; BRA done\nld_yes: SEC", "",
       qel_test::kSpoilA | qel_test::kSpoilY);
  stub(0xBFFB0D, true, "", "", qel_test::kSpoilA | qel_test::kSetCarry);
  stub(0xBFE12F, false, "", "TYA");
  stub(0xBFE141, false, "", "TYA");
  stub(0xBFE159, false, "", "TYA");
  stub(kStray, false, "", "TYA");
  s += "org $BF:FB09\n JSR $FB0D\n RTL\n";
  s += "org $BF:F175\n JSR $F179\n RTL\n";
  s += "org $BF:C6C9\n JSR $C6CD\n RTL\n";
  s += "org $BF:C703\n JSR $C70F\n RTL\n";
  return s;
}

// ---- the machine carried from frame to frame -------------------------------------

using qel_test::get;
using qel_test::put;

struct Machine : qel_test::GameMachine {
  std::vector<Call> log() const { return rows<Call>(); }
  // The value logged with the first call of `tag`, or 0xDEAD when none.
  uint16_t value_of(uint16_t tag) const {
    for (const Call& c : log()) {
      if (c.tag == tag) return c.value;
    }
    return 0xDEAD;
  }
  bool called(uint16_t tag) const {
    const std::vector<uint16_t> t = tags();
    return std::find(t.begin(), t.end(), tag) != t.end();
  }
};

// Registers at a main's entry from the actor loop: DP $82 = the slot, some
// other routine's data bank, A = X = the type dispatch's index, Y = `y`
// (mains load what they need; the hat's step takes the slot in Y), the
// carry and overflow set (an add must clear the carry first).
inline std::function<void(CpuState&)> from_actor_loop(uint16_t slot, uint16_t y) {
  return [slot, y](CpuState& c) {
    c.a = c.x = 0x00BC;
    c.y = y;
    c.db = 0xB5;
    c.flag_c = c.flag_v = 1;
    qel_test::set_wram16(0x7E0000u + wram::Sprite_CurrentSlot, slot);
  };
}
inline void prepare(DiffHarness& h, const Machine& m, uint16_t slot, uint16_t y) {
  qel_test::start_from(h, m, from_actor_loop(slot, y));
}

// One frame of the actor in `slot` through the long entry `entry`, with a
// fresh log: interpreted and as bodies, which must agree; the machine takes
// the body run's work RAM.
inline MachineOutcome run_frame(DiffHarness& h, Machine& m, uint32_t entry, uint16_t slot, uint16_t y = 0x5A5A) {
  return qel_test::run_from(h, m, entry, from_actor_loop(slot, y), {.call_kind = kCallKindJsl});
}

// Deadline cuts all through one frame, every 40 master clocks (five CPU
// cycles, shorter than the stretch before any deadline point of these
// routines): each cut ends as the uncut run; returns the distinct addresses
// the body first yielded at.
inline std::vector<uint32_t> cut_frame(DiffHarness& h, Machine m, uint32_t entry, uint16_t slot,
                                       uint16_t y = 0x5A5A) {
  m.clear_log();
  prepare(h, m, slot, y);
  return qel_test::cut_all_through(h, entry, {.cuts = 1, .dense = ~uint64_t{0}, .dense_step = 40}, {.call_kind = kCallKindJsl});
}
using qel_test::has;

// What the stubs' work writes of the actor in `slot` and of the player, as
// results of their callees: the movement and velocity stand-ins' position
// and Y speed, the hit-consume stand-in's event, the touch stand-ins' DP $88
// and the player's event, the animation start's number.
inline std::vector<qel_test::Cells> moved(uint16_t slot) {
  return {qel_test::field_cells(wram::Sprite_XPos, slot), qel_test::field_cells(wram::Sprite_YPos, slot),
          qel_test::field_cells(wram::Sprite_YSpeed, slot)};
}
inline std::vector<qel_test::Cells> touched() {
  return {qel_test::dp_cells(0x88), qel_test::field_cells(wram::Sprite_HitEvent, kPlayer)};
}
inline std::vector<qel_test::Cells> joined(std::vector<qel_test::Cells> a, const std::vector<qel_test::Cells>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// An actor of the level: its type, state, position and collision mask.
struct Actor {
  uint16_t slot, type, state, x, y;
  uint16_t mask = 0x0001;
};

class JawletPlodrinFixtureTest : public ::testing::Test {
 protected:
  DiffHarness h;
  Machine m;
  void SetUp() override {
    qel_test::reset_runtime();
    m = Machine{};
    h.place(qel_listing::enemies_jawlet_buzzor);
    h.place(qel_listing::enemies_plodrin);
    h.place(qel_listing::enemies_sorvo);
    h.place(qel_listing::enemies_spindor);
    std::vector<qel_test::Stub> stubs;
    const std::string helpers = stub_source(stubs);
    qel_test::place_stubs(h, stubs);
    h.place(helpers);
    qel_test::add_routines(h, kRoutines);
    the_player();
  }
  // The player: in slot 2, far away, touchable.
  void the_player() {
    m.set_field(wram::Sprite_Type, kPlayer, 0x0001);
    m.set_field(wram::Sprite_XPos, kPlayer, 0x0100);
    m.set_field(wram::Sprite_YPos, kPlayer, 0x0800);
    m.set_field(wram::Sprite_Var11A1, kPlayer, 0x0001);
  }
  // A fresh machine over work RAM filled with the pattern, with the player
  // and the stubs' cells (all 0): a run from it may change only what the
  // case declares (declared_changes.h).
  void patterned() {
    m = Machine{};
    m.fill_with_pattern();
    m.set(wram::Game_CurrentPlayer, 1);
    the_player();
    m.set_field(wram::Sprite_HitEvent, kPlayer, 0);
    m.set(wram::Player_CharFlags, 0);
    m.set(wram::Player_RequestedAnimation, 0);
    for (const uint32_t cell : {kOutside, kFloorOn, kFloorY, kWall}) m.set(cell, 0);
  }
  // Game data the tests place: a word table at `address`.
  void table(uint32_t address, const std::vector<uint16_t>& words) {
    std::string src = "org " + at(address) + "\n dw ";
    for (size_t i = 0; i < words.size(); ++i) src += (i ? ", $" : "$") + hex4(words[i]);
    h.place(src + "\n");
  }
  void put_actor(const Actor& a) {
    m.set_field(wram::Sprite_Type, a.slot, a.type);
    m.set_field(wram::Sprite_State, a.slot, a.state);
    m.set_field(wram::Sprite_XPos, a.slot, a.x);
    m.set_field(wram::Sprite_YPos, a.slot, a.y);
    m.set_field(wram::Sprite_Var11A1, a.slot, a.mask);
  }
  void player_at(uint16_t x, uint16_t y) {
    m.set_field(wram::Sprite_XPos, kPlayer, x);
    m.set_field(wram::Sprite_YPos, kPlayer, y);
  }
  // A scripted player's frame: at (x, y) with the character flags, its hit
  // event cleared from the frame before.
  void player_frame(uint16_t x, uint16_t y, uint16_t flags) {
    player_at(x, y);
    m.set(wram::Player_CharFlags, flags);
    m.set_field(wram::Sprite_HitEvent, kPlayer, 0);
  }
  uint16_t f(uint16_t base, uint16_t slot) const { return m.field(base, slot); }
  uint16_t player_hit() const { return m.field(wram::Sprite_HitEvent, kPlayer); }
  // What the player's own contact code does on a stomp: the defeating event
  // on an enemy the scans can still find, with the player as its poster.
  void stomp(uint16_t slot) {
    if (m.field(wram::Sprite_Var11A1, slot) != 0) {
      m.set_field(wram::Sprite_HitEvent, slot, 0x0001);
      m.set_field(wram::Sprite_Var15C9, slot, kPlayer);
    }
  }
};

}  // namespace jawlet_plodrin_test
