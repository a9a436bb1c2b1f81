// What the checkpoint-barrel, entrance-launcher and bonus-timer tests share:
// their listings with the bodies, the real routines they call that have
// bodies (the active-player slot, the placement mark, the checkpoint byte),
// logging stubs at the addresses of every other callee, work RAM carried
// from frame to frame, and runs through the bodies against the same image
// wholly interpreted.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "game/actors/actors_persistence.image.h"
#include "game/actors/actors_persistence.bodies.h"
#include "game/camera/camera_player_slot.bodies.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_bonus_timer.bodies.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_checkpoint_barrel.bodies.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_entrance_launcher.bodies.h"
#include "game/level_flow/level_flow_progress_flags.bodies.h"
#include "game/camera/camera_player_slot.image.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_bonus_timer.image.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_checkpoint_barrel.image.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_entrance_launcher.image.h"
#include "game/level_flow/level_flow_progress_flags.image.h"
#include "game/wram.h"
#include "runtime/body_kit.h"
#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"
#include "testsupport/wram_machine.h"

namespace eho_i_test {

using qel_test::DiffHarness;
using qel_test::MachineOutcome;
using qel_test::WramMachine;

#define QEL_ROUTINE QEL_TEST_ROUTINE_ROW
inline const qel_test::RoutineRow kRows[] = {
#include "game/enemies_hazards_objects/enemies_hazards_objects_bonus_timer.routines.inc"
#include "game/enemies_hazards_objects/enemies_hazards_objects_checkpoint_barrel.routines.inc"
#include "game/enemies_hazards_objects/enemies_hazards_objects_entrance_launcher.routines.inc"
#include "game/camera/camera_player_slot.routines.inc"
#include "game/actors/actors_persistence.routines.inc"
#include "game/level_flow/level_flow_progress_flags.routines.inc"
};
#undef QEL_ROUTINE

// Callees that are stubs here; a log entry names its stub by the address's
// low word.
constexpr uint32_t kHitbox = 0xBBA4D5, kOverlap = 0xBBA574, kKnockAway = 0xBFD2A7, kDespawn = 0xBDF476,
                   kSpawnLow = 0xB58000, kSpawnHigh = 0xB5802F, kDebris = 0xBFD27F, kSound = 0xBFFB09,
                   kAnimAdvance = 0xBE80E1, kAnimStart = 0xBE80AF, kSetAnimation = 0xBE80A4, kOffScreen = 0xBDF4EE,
                   kKeepAlive = 0xBDF4DF, kLeaveOffScreen = 0xBDF421, kShake = 0xBE96FA, kBananaDigits = 0xB6F9E9,
                   kLivesUp = 0xB6A804, kExtraLife = 0xB6A84B;

// What the stubs read: the overlap test finds the active player while
// kTouch is not 0; a spawn fails while kSpawnFails is not 0, else it takes
// the slot in kSpawnSlot (type $7777 there).
constexpr uint16_t kTouch = 0x1E80, kSpawnFails = 0x1E82, kSpawnSlot = 0x1E84;

// The call log in bank $7F: a byte count, then 16 words per call: the
// stub's id, A, X, Y, DP $82, DP $84, DP $2E, the data bank, and the
// OAM attribute word of DP $82's slot and the freeze mode at the call.
constexpr uint32_t kLogCount = 0x7F7FFE, kLog = 0x7F8000;

struct Call {
  uint16_t id, a, x, y, slot, charindex, checkpoint, db, attr, freeze;
};

inline std::string hex4(uint32_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(v & 0xFFFF));
  return buf;
}
inline std::string hex2(uint32_t v) { return hex4(v).substr(2); }
inline std::string lng(uint32_t a) { return "$" + hex2(a >> 16) + ":" + hex4(a); }

inline std::ostream& operator<<(std::ostream& os, const Call& c) {
  return os << "{" << hex4(c.id) << " A=" << hex4(c.a) << " X=" << hex4(c.x) << " Y=" << hex4(c.y)
            << " $82=" << hex4(c.slot) << " $84=" << hex4(c.charindex) << " $2E=" << hex4(c.checkpoint)
            << " DB=" << hex2(c.db) << " attr=" << hex4(c.attr) << " freeze=" << hex4(c.freeze) << "}";
}
inline bool operator==(const Call& l, const Call& r) {
  return l.id == r.id && l.a == r.a && l.x == r.x && l.y == r.y && l.slot == r.slot && l.charindex == r.charindex &&
         l.checkpoint == r.checkpoint && l.db == r.db && l.attr == r.attr && l.freeze == r.freeze;
}

// Guest code that logs a call to `address`, keeping A, X, Y, P and DB.
inline std::string log_code(uint32_t address) {
  const auto at = [](int offset) { return lng(kLog + offset) + ",X"; };
  return "PHP; PHA; PHX; PHY; PHB\n"
         "LDA " + lng(kLogCount) + "; TAX\n"
         "LDA #$" + hex4(address) + "; STA " + at(0) + "\n" +
         "LDA $06,S; STA " + at(2) + "\n" +
         "LDA $04,S; STA " + at(4) + "\n" +
         "LDA $02,S; STA " + at(6) + "\n" +
         "LDA $82; STA " + at(8) + "\n" +
         "LDA $84; STA " + at(10) + "\n" +
         "LDA $2E; STA " + at(12) + "\n" +
         "LDA $01,S; AND #$00FF; STA " + at(14) + "\n" +
         "PHX; LDX $82; LDA $7E:0C69,X; PLX; STA " + at(16) + "\n" +
         "LDA $7E:1929; STA " + at(18) + "\n" +
         "TXA; CLC; ADC #$0020; STA " + lng(kLogCount) + "\n" +
         "PLB; PLY; PLX; PLA; PLP\n";
}

// A long-called stub at `address`: a long jump to $C3:n00, the log, `extra`
// and RTL.
inline std::string long_stub(uint32_t address, int n, const std::string& extra = "") {
  const std::string body = "$C3:" + hex4(static_cast<uint32_t>(n) << 8);
  return "org " + lng(address) + "\nJML " + body + "\norg " + body + "\n" + log_code(address) + extra + "\nRTL\n";
}

// The stubs. Unless the text says what a callee keeps, they spoil A, X and
// Y after logging. A spawn leaves DB = $B5 and the carry (set when it
// failed), the new slot in DP $86 with its type $7777; the despawn clears
// the type and the source of DP $82's slot; both animation entries return
// X = DP $82, the start with DB = $BE; the banana digits keep Y and return
// X = 10; the extra life adds one to the lives count.
inline std::string callee_stubs() {
  const std::string spoil = "LDA #$5A5A; LDX #$7777; LDY #$6666";
  const std::string spawn =
      "LDA " + lng(0x7E0000 + kSpawnFails) + "; BNE spawn_fail_%\n"
      "LDA " + lng(0x7E0000 + kSpawnSlot) + "; STA $86; TAX; LDA #$7777; STA $7E:0D45,X\n"
      "PEA $B5B5; PLB; PLB; LDX #$4444; LDY #$3333; CLC; RTL\n"
      "spawn_fail_%: STZ $86; PEA $B5B5; PLB; PLB; LDX #$4444; LDY #$3333; SEC";
  const auto named = [](std::string s, char tag) {
    for (size_t p = s.find('%'); p != std::string::npos; p = s.find('%')) s[p] = tag;
    return s;
  };
  std::string s;
  s += long_stub(kHitbox, 0, spoil);
  s += long_stub(kOverlap, 1,
                 "LDA " + lng(0x7E0000 + kTouch) + "; BEQ overlap_no\nLDX #$7777; LDY #$6666; SEC; RTL\n"
                 "overlap_no: LDX #$7777; LDY #$6666; CLC");
  s += long_stub(kKnockAway, 2, spoil + "; SEC");
  s += long_stub(kDespawn, 3, "LDX $82; STZ $0D45,X; STZ $15FD,X; " + spoil);
  s += long_stub(kSpawnLow, 4, named(spawn, 'a'));
  s += long_stub(kSpawnHigh, 5, named(spawn, 'b'));
  s += long_stub(kDebris, 6, spoil);
  s += long_stub(kSound, 7, spoil);
  s += long_stub(kAnimAdvance, 8, "LDX $82");
  s += long_stub(kAnimStart, 9, "LDX $82; PEA $BEBE; PLB; PLB");
  s += long_stub(kSetAnimation, 10, spoil);
  s += long_stub(kOffScreen, 11, "CLC");
  s += long_stub(kKeepAlive, 12, "CLC");
  s += long_stub(kLeaveOffScreen, 13, "CLC");
  s += long_stub(kShake, 14, spoil);
  s += long_stub(kLivesUp, 15, spoil);
  s += long_stub(kExtraLife, 16, "LDA $0575; INC A; STA $0575; " + spoil);
  s += "org $BC:BC5B\ndb $80, $40, $20, $10, $08, $04, $02, $01\n";  // the placement mark's bit masks
  s += "org " + lng(kBananaDigits) + "\n" + log_code(kBananaDigits) + "LDX #$000A; LDA #$5A5A; RTS\n";
  return s;
}

inline uint16_t at(const MachineOutcome& o, uint32_t address) { return qel_test::word(o, address & 0x1FFFF); }
inline uint16_t field(const MachineOutcome& o, uint16_t base, uint16_t slot) {
  return qel_test::word(o, static_cast<uint16_t>(base + slot));
}

inline std::vector<Call> calls(const WramMachine& m) {
  std::vector<Call> log;
  const uint16_t n = m(kLogCount);
  for (uint32_t i = 0; i < n && i < 0x7000; i += 32) {
    const auto w = [&](int k) { return m(kLog + i + static_cast<uint32_t>(k)); };
    log.push_back({w(0), w(2), w(4), w(6), w(8), w(10), w(12), w(14), w(16), w(18)});
  }
  return log;
}
inline std::vector<uint16_t> ids(const std::vector<Call>& log) {
  std::vector<uint16_t> v;
  for (const Call& c : log) v.push_back(c.id);
  return v;
}
inline uint16_t id(uint32_t address) { return static_cast<uint16_t>(address); }
inline int count(const std::vector<Call>& log, uint32_t address, int a = -1) {
  return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const Call& c) {
    return c.id == id(address) && (a < 0 || c.a == static_cast<uint16_t>(a));
  }));
}

// The progress index table at $BC:BABA: level n has index (n + 3) AND $7F,
// so that a write through the level number itself shows.
inline uint16_t progress_index(uint16_t level) { return static_cast<uint16_t>((level + 3) & 0x7F); }
inline std::string progress_table_source() {
  std::string s = "org $BC:BABA\n";
  for (unsigned level = 0; level < 256; ++level) s += "db $" + hex2(progress_index(static_cast<uint16_t>(level))) + "\n";
  return s;
}

class CheckpointObjectsTest : public ::testing::Test {
 protected:
  DiffHarness h;      // with the bodies
  DiffHarness plain;  // the same image, every instruction interpreted

  void SetUp() override {
    qel_test::reset_runtime();
    place_both(qel_listing::enemies_hazards_objects_checkpoint_barrel);
    place_both(qel_listing::enemies_hazards_objects_entrance_launcher);
    place_both(qel_listing::enemies_hazards_objects_bonus_timer);
    place_both(qel_listing::camera_player_slot);
    place_both(qel_listing::actors_persistence);
    place_both(qel_listing::level_flow_progress_flags);
    place_both(callee_stubs());
    place_both(progress_table_source());
    qel_test::add_routines(h, kRows);
  }
  void place_both(const qel_test::ListingImage& l) {
    h.place(l);
    plain.place(l);
  }
  void place_both(const std::string& source) {
    h.place(source);
    plain.place(source);
  }

  // One run of `entry` from the machine (entered by `kind`; for a type body
  // as the actor loop enters it: A = X = the type x 4, DB of an earlier
  // body): wholly interpreted on the image without bodies, and with the
  // bodies, which must agree and must have run compiled code. The machine
  // takes the run's work RAM; the log is cleared before the run.
  MachineOutcome run(WramMachine& m, uint32_t entry, uint8_t kind = kCallKindJsl, uint16_t type = 0) {
    m.set(kLogCount, 0);
    const std::vector<uint8_t> start = m.ram;
    const auto prepare = [start, type](CpuState& c) {
      std::memcpy(g_ram, start.data(), start.size());
      c.a = c.x = static_cast<uint16_t>(type * 4);
      c.y = 0xABCD;
      c.db = 0xB5;
    };
    h.on_start(prepare);
    plain.on_start(prepare);
    const MachineOutcome all = plain.run(entry, {.way = qel_test::RunWay::Interpreted, .call_kind = kind});
    const MachineOutcome o = h.run(entry, {.call_kind = kind});
    EXPECT_TRUE(all.finished);
    EXPECT_TRUE(o.finished);
    EXPECT_EQ(qel_test::outcome_diff(all, o), "");
    EXPECT_LT(o.interpreted_instructions, all.interpreted_instructions);
    m.ram = o.wram;
    return o;
  }

  // Deadlines all through a run from the machine, one every 16 master
  // cycles, so that each block start is the first yield of some cut; each
  // cut run ends as the whole interpreted run. Returns the distinct
  // addresses the cut runs first yielded at.
  std::vector<uint32_t> cut_all_through(const WramMachine& m, uint32_t entry, uint8_t kind = kCallKindJsl) {
    const std::vector<uint8_t> start = m.ram;
    h.on_start([start](CpuState& c) {
      std::memcpy(g_ram, start.data(), start.size());
      c.db = 0xB5;
    });
    const MachineOutcome whole = h.run(entry, {.way = qel_test::RunWay::Interpreted, .call_kind = kind});
    const uint64_t span = whole.master_clock - h.entry_clock(entry, kind);
    std::vector<uint64_t> offsets;
    for (uint64_t o = 0; o < span + 16; o += 16) offsets.push_back(o);
    std::vector<uint32_t> distinct;
    for (const uint32_t y : qel_test::expect_same_when_cut(h, entry, offsets, {.call_kind = kind})) {
      const uint32_t pc = y & 0xFFFFFF;
      if (pc != 0 && std::find(distinct.begin(), distinct.end(), pc) == distinct.end()) distinct.push_back(pc);
    }
    return distinct;
  }
};

inline bool has(const std::vector<uint32_t>& v, uint32_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

}  // namespace eho_i_test
