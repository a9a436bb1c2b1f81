// What the barrel-step and keg-state tests share: the barrel break and hit
// listing, the keg's state and tail listing and the keg's type main with
// their bodies; a synthetic image with the keg's state table and logging
// stubs at every callee of other families (the spawn, the box, the overlap
// scan, the event and follow steps, physics, animation, the window test,
// the keg states built elsewhere); and runs of an entry interpreted and as
// bodies from one machine, whole and cut by frame deadlines.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "game/buddies_barrels_cannons/buddies_barrels_cannons_barrel_break_hit.bodies.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_keg_states.bodies.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_state_dispatch.bodies.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_barrel_break_hit.image.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_keg_states.image.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_state_dispatch.image.h"
#include "game/wram.h"
#include "runtime/cpu_state.h"
#include "testsupport/body_checks.h"
#include "testsupport/call_log.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"
#include "testsupport/wram_machine.h"

namespace bbc_k1 {

using qel_test::DiffHarness;
using qel_test::MachineOutcome;

#define QEL_ROUTINE QEL_TEST_ROUTINE_ROW
inline const qel_test::RoutineRow kRoutines[] = {
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_barrel_break_hit.routines.inc"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_keg_states.routines.inc"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_state_dispatch.routines.inc"
};
#undef QEL_ROUTINE

// Entries.
constexpr uint32_t kKegMain = 0xBFCE93;
constexpr uint32_t kBreakFar = 0xBFD27F, kBreak = 0xBFD283, kBreakLastTwo = 0xBFD298, kHitFar = 0xBFD2A7,
                   kHitRecordD = 0xBFD2AB, kHitRecord3 = 0xBFD2B0, kHit = 0xBFD2B3;
constexpr uint32_t kArm = 0xBFCEB2, kRest = 0xBFCEBF, kCarried = 0xBFCEC6, kHop = 0xBFCEDD, kToAnim = 0xBFCF08,
                   kLetGoAndBreak = 0xBFCF0A, kAnimOnly = 0xBFCF19, kPhysicsSub = 0xBFCF1D, kPhysicsChain = 0xBFCF32,
                   kContactChain = 0xBFCF39, kAnimAndWindow = 0xBFCF42;

// The debris templates in the order the break uses them, and the hit's
// effect template (bank $B5).
constexpr uint16_t kDebris[5] = {0x8985, 0x8A53, 0x8A67, 0x8A7B, 0x8A8F};
constexpr uint16_t kEffect = 0x884B;

// Log tags: the low word of the callee's address. Each entry holds the
// tag, A and Y at the call.
constexpr uint16_t kTagSpawn = 0x802F, kTagBox = 0xA4C8, kTagScan = 0xA58D, kTagFollow = 0xCCDB,
                   kTagLooseEvents = 0xCD16, kTagHeldEvents = 0xCD72, kTagBreak = 0xD04A, kTagGravity = 0xB12B,
                   kTagSpeedStep = 0xB18C, kTagCycle = 0xA89A, kTagTerrainB = 0xFB7F, kTagSpeedCheck = 0xA575,
                   kTagAnim = 0x80E1, kTagWindow = 0xF4EE, kTagDespawn = 0xF476, kTagSound = 0xFB0D;

// Test cells (bank $7F): while kOutside is not 0 the window test finds the
// actor outside and frees it. The log: a byte count, then the words.
constexpr uint32_t kOutside = 0x7F7FF2, kLogCount = 0x7F7FFE, kLogBase = 0x7F8000;

// The keg's state table as the routines expect it bound (the states built
// elsewhere are logging stand-ins).
constexpr uint16_t kStateTable[10] = {0xCEB2, 0xCEC6, 0xCF53, 0xD09E, 0xD0DD, 0xD10C, 0xD11F, 0xD14E, 0xD164, 0xCEBF};
constexpr uint16_t kOtherStates[7] = {0xCF53, 0xD09E, 0xD0DD, 0xD10C, 0xD11F, 0xD14E, 0xD164};

// Slots: the two player characters; the spawn's range 30-50.
constexpr uint16_t kLead = 0x02, kSecond = 0x04, kFirstHigh = 30, kLastHigh = 50;

struct Call {
  uint16_t tag, a, y;
  bool operator==(const Call&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Call& c) {
  return os << std::hex << "{" << c.tag << " a=" << c.a << " y=" << c.y << "}" << std::dec;
}
inline std::vector<uint16_t> tags(const std::vector<Call>& log) {
  std::vector<uint16_t> t;
  for (const Call& c : log) t.push_back(c.tag);
  return t;
}

inline std::string hex4(uint32_t v) { return qel_test::hex_word(v); }

// A near-called stub in bank $BF is `JSL far; RTS`, a long one `JML far`;
// the far code logs the tag, A and Y, does the work stated for the callee
// that the tested routines rely on and returns with RTL.
inline std::string stub_source() {
  std::string s = R"(
    org $C3:F000                  // the logger: A appended, A, X, Y and P kept
    PHP; PHX; PHA
    LDA $7F:7FFE; TAX; PLA; PHA; STA $7F:8000,X
    INX; INX; TXA; STA $7F:7FFE
    PLA; PLX; PLP; RTL
  )";
  int n = 0;
  const auto stub = [&](uint32_t address, bool near_call, const std::string& work) {
    ++n;
    const std::string at = "$C3:" + hex4(static_cast<uint32_t>(n) << 8);
    s += "org " + qel_test::long_address(address) + "\n";
    s += near_call ? " JSL " + at + "; RTS\n" : " JML " + at + "\n";
    s += "org " + at + "\n PHA; LDA #$" + hex4(address) + "; JSL $C3:F000; PLA; JSL $C3:F000\n";
    s += " PHA; TYA; JSL $C3:F000; PLA\n" + work + "\n RTL\n";
  };
  // The spawn: the first free slot of offsets 30-50 gets the template as
  // its type and the reference actor's (DP $82) position; DP $86 := it,
  // carry clear. None free: carry set, nothing spawned.
  stub(0xB5802F, false,
       " PHY; LDX #$001E\n"
       "sp_next: LDA $0D45,X; BEQ sp_free; INX; INX; CPX #$0034; BNE sp_next\n"
       " PLY; SEC; RTL\n"
       "sp_free: PLA; STA $0D45,X; STX $86; STZ $1595,X\n"
       " LDY $82; LDA $0B19,Y; STA $0B19,X; LDA $0BC1,Y; STA $0BC1,X; CLC");
  // The box: 8 pixels to either side of the actor in DP $82, its owner in
  // DP $B6, X = the slot.
  stub(0xBBA4C8, false, " LDX $82; LDA $0B19,X; SEC; SBC #$0008; STA $A6; CLC; ADC #$0010; STA $AA; STX $B6");
  // The scan: slots 28 down to 2, skipping free slots, the owner and
  // classes without a bit of the mask; the first whose X lies in the box
  // (edges inclusive) goes to DP $88 with carry set. X is kept.
  stub(0xBBA58D, false,
       " STA $B8; PHX; LDY #$001C\n"
       "sc_next: LDA $0D45,Y; BEQ sc_skip; CPY $B6; BEQ sc_skip; LDA $11A1,Y; AND $B8; BEQ sc_skip\n"
       " LDA $0B19,Y; CMP $A6; BCC sc_skip; CMP $AA; BEQ sc_hit; BCS sc_skip\n"
       "sc_hit: STY $88; PLX; SEC; RTL\n"
       "sc_skip: DEY; DEY; BNE sc_next\n"
       " PLX; CLC");
  // The event steps: a pending event is taken (cleared) and answered with
  // carry set, the loose keg going to state 1 and the carried one to 0.
  stub(0xBFCD16, true, " LDX $82; LDA $1595,X; BEQ le_none; STZ $1595,X; LDA #$0001; STA $1029,X; SEC; RTL\nle_none: CLC");
  stub(0xBFCD72, true, " LDX $82; LDA $1595,X; BEQ he_none; STZ $1595,X; STZ $1029,X; SEC; RTL\nhe_none: CLC");
  // Following: the holder's X, $10 above its Y.
  stub(0xBFCCDB, true, " LDX $82; LDY $1375,X; LDA $0B19,Y; STA $0B19,X; LDA $0BC1,Y; CLC; ADC #$0010; STA $0BC1,X");
  stub(0xBFD04A, false, "");
  // Gravity: Y speed - $70, not below -$0800; the terrain: whole pixels of
  // both speeds added to the position.
  stub(0xBFB12B, true,
       " LDX $82; LDA $0EF1,X; CLC; ADC #$FF90; BPL gv_keep; CMP #$F800; BCS gv_keep; LDA #$F800\n"
       "gv_keep: STA $0EF1,X");
  stub(0xBFB18C, false, "");
  stub(0xBFA89A, true, "");
  stub(0xBFFB7F, true,
       " LDX $82\n"
       " LDA $0E89,X; XBA; AND #$00FF; BIT #$0080; BEQ tx; ORA #$FF00\n"
       "tx: CLC; ADC $0B19,X; STA $0B19,X\n"
       " LDA $0EF1,X; XBA; AND #$00FF; BIT #$0080; BEQ ty; ORA #$FF00\n"
       "ty: CLC; ADC $0BC1,X; STA $0BC1,X");
  stub(0xBFA575, true, "");
  stub(0xBE80E1, false, "");
  stub(0xBDF4EE, false, " LDA $7F:7FF2; BEQ wn_in; LDX $82; STZ $0D45,X\nwn_in: CLC");
  stub(0xBDF476, false, " LDX $82; STZ $0D45,X");
  stub(0xBFFB0D, false, "");  // the sound effect, as the callers in bank $B6 reach it (long)
  for (const uint16_t at : kOtherStates) stub(0xBF0000u | at, false, "");
  s += "org $BF:CE9E\n dw";
  for (int i = 0; i < 10; ++i) s += std::string(i ? "," : "") + " $" + hex4(kStateTable[i]);
  s += "\n";
  return s;
}

using qel_test::get;
using qel_test::put;

struct Machine : qel_test::WramMachine {
  std::vector<Call> log() const {
    std::vector<Call> out;
    const uint16_t n = get(ram, kLogCount - 0x7E0000);
    for (uint16_t i = 0; i + 6 <= n; i += 6) {
      const uint32_t at = kLogBase - 0x7E0000 + i;
      out.push_back({get(ram, at), get(ram, at + 2), get(ram, at + 4)});
    }
    return out;
  }
  void clear_log() { put(ram, kLogCount - 0x7E0000, 0); }
};

// Entry registers: A as given, Y = the slot, X = state x 2 (what the type
// main hands a state routine), DP $82 = the slot, the actor loop's data
// bank.
inline void prepare(DiffHarness& h, const Machine& m, uint16_t slot, uint16_t a) {
  const std::vector<uint8_t> start = m.ram;
  h.on_start([start, slot, a](CpuState& c) {
    std::memcpy(g_ram, start.data(), start.size());
    c.a = a;
    c.y = slot;
    c.x = static_cast<uint16_t>(get(start, wram::Sprite_State + slot) * 2);
    c.db = 0xBF;
    g_ram[wram::Sprite_CurrentSlot] = static_cast<uint8_t>(slot);
    g_ram[wram::Sprite_CurrentSlot + 1] = 0;
  });
}

// One run, interpreted and as bodies, which must agree; the machine takes
// the body run's work RAM.
inline MachineOutcome run_entry(DiffHarness& h, Machine& m, uint32_t entry, uint16_t slot, uint8_t kind, uint16_t a = 0,
                                bool body_runs = true) {
  m.clear_log();
  prepare(h, m, slot, a);
  const MachineOutcome o = qel_test::run_both(h, entry, {.call_kind = kind}, body_runs);
  m.ram = o.wram;
  return o;
}

// Deadline cuts at about 30 points over the run and every 8 master clocks
// over its first 160, where the entry hands over to the next runs; each
// ends as the uncut run. Returns the distinct addresses the body first
// yielded at.
inline std::vector<uint32_t> cut_entry(DiffHarness& h, Machine& m, uint32_t entry, uint16_t slot, uint8_t kind,
                                       uint16_t a = 0) {
  m.clear_log();
  prepare(h, m, slot, a);
  const MachineOutcome whole = h.run(entry, {.way = qel_test::RunWay::Interpreted, .call_kind = kind});
  const uint64_t span = whole.master_clock - h.entry_clock(entry, kind);
  std::vector<uint64_t> offsets;
  for (uint64_t o = 0; o < 160 && o <= span; o += 8) offsets.push_back(o);
  for (uint64_t o = 160; o <= span + 16; o += span / 30 + 1) offsets.push_back(o);
  std::vector<uint32_t> distinct;
  for (const uint32_t y : qel_test::expect_same_when_cut(h, entry, offsets, {.call_kind = kind})) {
    if (y != 0 && std::find(distinct.begin(), distinct.end(), y & 0xFFFFFF) == distinct.end()) distinct.push_back(y & 0xFFFFFF);
  }
  return distinct;
}
inline bool has(const std::vector<uint32_t>& v, uint32_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

class BarrelKegTest : public ::testing::Test {
 protected:
  DiffHarness h;
  Machine m;
  void SetUp() override {
    qel_test::reset_runtime();
    h.place(qel_listing::buddies_barrels_cannons_state_dispatch);
    h.place(qel_listing::buddies_barrels_cannons_barrel_break_hit);
    h.place(qel_listing::buddies_barrels_cannons_keg_states);
    h.place(stub_source());
    qel_test::add_routines(h, kRoutines);
  }
  uint16_t f(uint16_t base, uint16_t slot) const { return m.field(base, slot); }
  void set(uint16_t base, uint16_t slot, uint16_t v) { m.set_field(base, slot, v); }
  // An actor of `type` at X position `x` with collision class `cls`.
  void actor(uint16_t slot, uint16_t type, uint16_t x, uint16_t cls = 0) {
    set(wram::Sprite_Type, slot, type);
    set(wram::Sprite_XPos, slot, x);
    set(wram::Sprite_YPos, slot, 0x0080);
    set(wram::Sprite_Var11A1, slot, cls);
  }
  // Every slot of the spawn's range taken but the first `free` ones.
  void fill_high_slots(int free) {
    int k = 0;
    for (uint16_t s = kFirstHigh; s <= kLastHigh; s += 2, ++k) set(wram::Sprite_Type, s, k < free ? 0 : 0x0077);
  }
};

}  // namespace bbc_k1
