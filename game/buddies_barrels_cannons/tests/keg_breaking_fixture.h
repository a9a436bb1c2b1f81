// What the keg's rolling, riding, fuse, carried, falling and breaking tests
// share: the two listings with their bodies and the type main, a synthetic
// image with the keg's state table and a stub at every callee of other
// families (each appends its tag, A and Y to a call log; the stubs that
// answer with the carry read it from a test cell), and a frame driver that
// runs a routine interpreted and as bodies from the same machine, which must
// agree.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "game/buddies_barrels_cannons/buddies_barrels_cannons_keg_breaking.bodies.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_keg_rolling.bodies.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_state_dispatch.bodies.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_keg_breaking.image.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_keg_rolling.image.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_state_dispatch.image.h"
#include "game/wram.h"
#include "runtime/cpu_state.h"
#include "testsupport/body_checks.h"
#include "testsupport/call_log.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"
#include "testsupport/wram_machine.h"

namespace keg_breaking {

using qel_test::DiffHarness;
using qel_test::MachineOutcome;

#define QEL_ROUTINE QEL_TEST_ROUTINE_ROW
inline const qel_test::RoutineRow kRoutines[] = {
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_keg_breaking.routines.inc"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_keg_rolling.routines.inc"
};
inline const qel_test::RoutineRow kMainRoutines[] = {
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_state_dispatch.routines.inc"
};
#undef QEL_ROUTINE

// The routines of the two listings.
constexpr uint32_t kRolling = 0xBFCF53, kWindowJump = 0xBFD08B, kLandSound = 0xBFD08F, kHitBreak = 0xBFD044,
                   kBreak = 0xBFD04A, kExplode = 0xBFD06E, kRiding = 0xBFD09E, kFuse = 0xBFD0DD,
                   kTouch = 0xBFD10C, kCarried = 0xBFD11F, kFalling = 0xBFD14E, kToAnim = 0xBFD161,
                   kHeld = 0xBFD164;
constexpr uint32_t kTypeMain = 0xBFCE93;
// The state table behind the type main: 2 rolls, 3 carries a standing
// character; the other numbers are this image's choice.
constexpr uint16_t kStateTable[10] = {0xCEB2, 0xCEBF, 0xCF53, 0xD09E, 0xCEC6,
                                      0xD0DD, 0xD10C, 0xD11F, 0xD14E, 0xD164};

// Log tags: the low word of the callee's address.
enum Tag : uint16_t {
  kEvent = 0xCD16, kCarryEvent = 0xCD72, kPlace = 0xCCDB, kAnimKeep = 0xCF42, kAgeMove = 0xCF39,
  kAnim = 0xCF19, kKnockOut = 0xCEDD, kMotion = 0xD1EA, kWall = 0xD1C3, kHurt = 0xD30D, kHitD = 0xD2AB,
  kHit3 = 0xD2B0, kHitA = 0xD2B3, kDebris = 0xD283, kDebrisTwo = 0xD298, kRelease = 0xC9CA,
  kRiderCopy = 0xD195, kFullMotion = 0xD221, kSfx = 0xFB0D, kSfx2 = 0xFB2B, kGravity = 0xB12B,
  kVelocity = 0xB075, kContact = 0xC745, kDespawn = 0xF476, kPersist = 0xBC37, kShake = 0x96FA,
  kSpawn = 0x8000, kNumberedBox = 0xA4C8, kPoseBox = 0xA4D5, kOverlap = 0xA574, kOutside = 0xF7D0,
  kWindowF435 = 0xF435, kWindowF421 = 0xF421, kWindowF415 = 0xF415, kSpeedStep = 0xB18C,
  kAnimAdvance = 0x80E1,
};

// Answer cells (bank $7F): a stub with a carry answer sets it when its cell
// is not 0; the overlap stub's cell holds the slot it reports in DP $88.
constexpr uint32_t kCellBase = 0x7F7F00;
inline uint32_t cell(Tag t) {
  switch (t) {
    case kEvent: return kCellBase + 0x00;
    case kCarryEvent: return kCellBase + 0x02;
    case kMotion: return kCellBase + 0x04;
    case kWall: return kCellBase + 0x06;
    case kHurt: return kCellBase + 0x08;
    case kHitD: return kCellBase + 0x0A;
    case kHit3: return kCellBase + 0x0C;
    case kHitA: return kCellBase + 0x0E;
    case kOverlap: return kCellBase + 0x10;
    case kOutside: return kCellBase + 0x12;
    case kSpawn: return kCellBase + 0x14;
    default: return 0;
  }
}
constexpr uint32_t kLogCount = 0x7F7FFE, kLogBase = 0x7F8000;

// Slots: the two player characters, the keg, its holder.
constexpr uint16_t kLead = 0x02, kSecond = 0x04, kKeg = 0x0C, kHolder = 0x10;

struct Call {
  uint16_t tag, a, y;
  bool operator==(const Call&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Call& c) {
  return os << std::hex << "{" << c.tag << " a=" << c.a << " y=" << c.y << "}" << std::dec;
}
inline std::vector<uint16_t> tags(const std::vector<Call>& log) {
  std::vector<uint16_t> out;
  for (const Call& c : log) out.push_back(c.tag);
  return out;
}

inline std::string hex4(uint32_t v) { return qel_test::hex_word(v); }
inline std::string longaddr(uint32_t a) { return qel_test::long_address(a); }

// The stubs. A near-called stub is `JMP` to `JSL far; RTS`, a long one (or one
// reached by a jump that ends the frame) `JML far`; the far code logs the
// tag, A and Y, does its work and returns with RTL. A, X and Y are kept.
inline std::string stub_source() {
  std::string s = R"(
    org $C3:F000                  // the logger: A appended; A, X and P kept
    PHP; PHX; PHA
    LDA $7F:7FFE; TAX; PLA; PHA; STA $7F:8000,X
    INX; INX; TXA; STA $7F:7FFE
    PLA; PLX; PLP; RTL
  )";
  int n = 0;
  const auto stub = [&](uint32_t address, bool near_call) {
    ++n;
    const std::string at = "$C3:" + hex4(static_cast<uint32_t>(n) << 8);
    s += "org " + longaddr(address) + "\n";
    if (near_call) {
      // Three bytes at the callee (some stand that close), the call in a
      // trampoline of bank $BF.
      const std::string tramp = "$BF:" + hex4(0xF000 + static_cast<uint32_t>(n) * 8);
      s += " JMP $" + hex4(0xF000 + static_cast<uint32_t>(n) * 8) + "\norg " + tramp + "\n JSL " + at + "; RTS\n";
    } else {
      s += " JML " + at + "\n";
    }
    s += "org " + at + "\n PHA; LDA #$" + hex4(address) + "; JSL $C3:F000; PLA; JSL $C3:F000\n";
    s += " PHA; TYA; JSL $C3:F000; PLA\n";
    const std::string k = std::to_string(n);
    const uint32_t c = cell(static_cast<Tag>(address & 0xFFFF));
    if ((address & 0xFFFF) == kOverlap) {
      s += " PHA; LDA " + longaddr(c) + "; BEQ miss" + k + "; STA $88; PLA; SEC; RTL\nmiss" + k + ": PLA; CLC\n";
    } else if (c != 0) {
      s += " PHA; LDA " + longaddr(c) + "; CMP #$0001; PLA\n";
    }
    if ((address & 0xFFFF) == kDespawn) s += " PHX; LDX $82; STZ $0D45,X; PLX\n";
    s += " RTL\n";
  };
  for (const uint32_t a : {0xBFCD16u, 0xBFCD72u, 0xBFCCDBu, 0xBFD1EAu, 0xBFD1C3u, 0xBFD30Du, 0xBFD2ABu, 0xBFD2B0u,
                           0xBFD2B3u, 0xBFD283u, 0xBFD298u, 0xBFC9CAu, 0xBFD195u, 0xBFD221u, 0xBFFB0Du, 0xBFFB2Bu,
                           0xBFB12Bu, 0xBFB075u, 0xBFC745u}) {
    stub(a, true);
  }
  for (const uint32_t a : {0xBFCF42u, 0xBFCF39u, 0xBFCF19u, 0xBFCEDDu, 0xBDF476u, 0xBCBC37u, 0xBE96FAu, 0xB58000u,
                           0xBBA4C8u, 0xBBA4D5u, 0xBBA574u, 0xBDF7D0u, 0xBDF435u, 0xBDF421u, 0xBDF415u, 0xBFB18Cu,
                           0xBE80E1u, 0xBFCEB2u, 0xBFCEBFu, 0xBFCEC6u}) {
    stub(a, false);
  }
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
  void answer(uint16_t t, uint16_t v) { set(cell(static_cast<Tag>(t)), v); }
  uint16_t keg(uint16_t base) const { return field(base, kKeg); }
  void set_keg(uint16_t base, uint16_t v) { set_field(base, kKeg, v); }
};

// The state the type main hands a state routine: Y = the slot, A = X =
// state x 2, DP $82 = the slot; the actor loop's data bank.
inline void prepare(DiffHarness& h, const Machine& m, uint16_t slot) {
  const std::vector<uint8_t> start = m.ram;
  h.on_start([start, slot](CpuState& c) {
    std::memcpy(g_ram, start.data(), start.size());
    c.y = slot;
    c.x = c.a = static_cast<uint16_t>(get(start, wram::Sprite_State + slot) * 2);
    c.db = 0xBF;
    g_ram[wram::Sprite_CurrentSlot] = static_cast<uint8_t>(slot);
    g_ram[wram::Sprite_CurrentSlot + 1] = 0;
  });
}

// One run of `entry` for the keg, with a fresh log: interpreted and as
// bodies, which must agree; the machine takes the body run's work RAM.
inline MachineOutcome run_entry(DiffHarness& h, Machine& m, uint32_t entry, uint8_t kind = kCallKindJsl,
                                uint16_t slot = kKeg) {
  m.clear_log();
  prepare(h, m, slot);
  const MachineOutcome o = qel_test::run_both(h, entry, {.call_kind = kind});
  m.ram = o.wram;
  return o;
}

// Deadline cuts over a run: every 8 master clocks over the first 64, where
// the entry's run hands over to the first callee, then `points` spread over
// the rest. Each cut ends as the uncut run; returns the distinct
// addresses the body yielded at.
inline std::vector<uint32_t> cut_entry(DiffHarness& h, Machine& m, uint32_t entry, uint8_t kind = kCallKindJsl,
                                       uint64_t points = 30) {
  m.clear_log();
  prepare(h, m, kKeg);
  const MachineOutcome whole = h.run(entry, {.way = qel_test::RunWay::Interpreted, .call_kind = kind});
  const uint64_t span = whole.master_clock - h.entry_clock(entry, kind);
  std::vector<uint64_t> offsets;
  for (uint64_t o = 0; o < 64 && o <= span; o += 8) offsets.push_back(o);
  for (uint64_t o = 64; o <= span + 16; o += span / points + 1) offsets.push_back(o);
  std::vector<uint32_t> yields = qel_test::expect_same_when_cut(h, entry, offsets, {.call_kind = kind});
  std::vector<uint32_t> distinct;
  for (const uint32_t y : yields) {
    if (y != 0 && std::find(distinct.begin(), distinct.end(), y & 0xFFFFFF) == distinct.end()) {
      distinct.push_back(y & 0xFFFFFF);
    }
  }
  return distinct;
}
inline bool has(const std::vector<uint32_t>& v, uint32_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

class KegTest : public ::testing::Test {
 protected:
  DiffHarness h;
  Machine m;
  void SetUp() override {
    qel_test::reset_runtime();
    h.place(qel_listing::buddies_barrels_cannons_state_dispatch);
    h.place(qel_listing::buddies_barrels_cannons_keg_breaking);
    h.place(qel_listing::buddies_barrels_cannons_keg_rolling);
    h.place(stub_source());
    qel_test::add_routines(h, kRoutines);
    qel_test::add_routines(h, kMainRoutines);
  }
  // A keg of `type` in state `state` at (0x0400, 0x0060) facing right, the
  // lead character standing 0x20 higher to its left, the second one far off.
  void keg(uint16_t type, uint16_t state) {
    m.set_field(wram::Sprite_Type, kLead, 1);
    m.set_field(wram::Sprite_XPos, kLead, 0x03F8);
    m.set_field(wram::Sprite_YPos, kLead, 0x0080);
    m.set_field(wram::Sprite_Type, kSecond, 2);
    m.set_field(wram::Sprite_XPos, kSecond, 0x0100);
    m.set_field(wram::Sprite_YPos, kSecond, 0x0080);
    m.set_keg(wram::Sprite_Type, type);
    m.set_keg(wram::Sprite_State, state);
    m.set_keg(wram::Sprite_XPos, 0x0400);
    m.set_keg(wram::Sprite_YPos, 0x0060);
    m.set_keg(wram::Sprite_OamAttr, 0x3000);
    m.set_keg(wram::Sprite_XSpeed, 0x0380);
    m.set_keg(wram::Sprite_Var14C5, 0xFFFF);
    m.set_keg(wram::Sprite_Var11A1, 0x0030);
  }
  std::vector<uint16_t> run_tags(uint32_t entry) {
    run_entry(h, m, entry);
    return tags(m.log());
  }
};

}  // namespace keg_breaking
