// What the tests of the fuel can, the pearl, the swimming fish, the Inklet
// and the Octorak share: the routines' listing in a synthetic image beside
// the real velocity step and speed ramps (so that motion and easing run
// natively too), and stubs at the guest addresses of every other callee
// (hitbox, overlap test, touch and hit tests, keep-alive checks and
// despawns, sound, movement routines, animation, the active player's slot,
// the point-list path follower) that log their calls. A driver runs one
// call interpreted and through the bodies from the same machine; both must
// agree, and the machine goes on from the outcome.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "game/actors/actors_velocity_b6.image.h"
#include "game/actors/actors_velocity_b6.bodies.h"
#include "game/physics/physics_speed_ramps.bodies.h"
#include "game/physics/physics_speed_ramps.image.h"
#include "game/wram.h"
#include "runtime/cpu_state.h"
#include "testsupport/body_checks.h"
#include "testsupport/call_log.h"
#include "testsupport/diff_harness.h"
#include "testsupport/listing_image.h"
#include "testsupport/test_env.h"
#include "testsupport/wram_machine.h"

namespace la_e_test {

using qel_test::DiffHarness;
using qel_test::LoggedCall;
using qel_test::MachineOutcome;

#define QEL_ROUTINE QEL_TEST_ROUTINE_ROW
inline const qel_test::RoutineRow kHelperRoutines[] = {
#include "game/actors/actors_velocity_b6.routines.inc"
#include "game/physics/physics_speed_ramps.routines.inc"
};
#undef QEL_ROUTINE

// Log tags: the low word of the callee's address.
constexpr uint16_t kTagHitbox = 0xA4D5, kTagOverlap = 0xA574, kTagKeepAlive = 0xF4EE, kTagOffscreenFree = 0xF421,
                   kTagDespawn = 0xF476, kTagSfxAlt2 = 0xFB27, kTagTouch = 0xC6EE, kTagHitTest = 0xC6C9,
                   kTagMove = 0xF175, kTagAnimAdvance = 0x80E1, kTagAnimStart = 0x80AF, kTagPlayer = 0x9B9C,
                   kTagFollower = 0xAAB7;

// Test cells (bank $7F). The overlap test finds the player when its mask
// in A shares a bit with kPlayerMask; the keep-alive and off-screen stubs
// free the actor while kOutside is not 0; the touch test reports contact
// (and hurts the player in slot 2) while kTouching is not 0; the path
// follower stub writes kPathSpeed into the speed word and, while kPathEnds
// is not 0, ends the path as the end entry does (pointer and both speeds 0).
constexpr uint32_t kPlayerMask = 0x7F7FE0, kOutside = 0x7F7FE2, kTouching = 0x7F7FE4, kPathSpeed = 0x7F7FE6,
                   kPathEnds = 0x7F7FE8;

constexpr uint16_t kPlayer = 2;  // the player under control (Game_CurrentPlayer 0)

inline std::string stub_source() {
  using qel_test::far_stub;
  using qel_test::log_call;
  std::string s = qel_test::call_logger_source();
  int n = 0;
  const auto far = [&](uint32_t address, const std::string& extra = "") {
    s += far_stub(address, 0xC30000 + (static_cast<uint32_t>(++n) << 8), extra);
  };
  far(0xBBA4D5);
  far(0xBBA574, " PHA; AND $7F:7FE0; BEQ ov_no; PLA; SEC; BRA ov_done\nov_no: PLA; CLC\nov_done:");
  far(0xBDF4EE, " PHA; LDX $82; LDA $7F:7FE2; BEQ ka_in; STZ $0D45,X\nka_in: PLA");
  far(0xBDF421, " PHA; LDX $82; LDA $7F:7FE2; BEQ of_in; STZ $0D45,X\nof_in: PLA");
  far(0xBDF476, " LDX $82; STZ $0D45,X");
  far(0xBFFB27);
  // The touch test logs with Y = the actor's X position at the time.
  s += "org $BF:C6EE\n JML $C3:7000\norg $C3:7000\n LDX $82; LDY $0B19,X\n" + log_call(0xC6EE) +
       " LDA $7F:7FE4; BEQ tt_no; LDA #$0001; STA $1597; SEC; RTL\ntt_no: CLC; RTL\n";
  // The hit test: a pending event is consumed; 1 and $20 count as a hit.
  far(0xBFC6C9,
      " LDX $82; LDA $1595,X; BEQ ht_no; STZ $1595,X; CMP #$0001; BEQ ht_yes; CMP #$0020; BEQ ht_yes\n"
      "ht_no: CLC; BRA ht_done\nht_yes: SEC\nht_done:");
  far(0xBFF175);
  far(0xBE80E1, " LDX $82");
  far(0xBE80AF, " LDX $82; STA $10D1,X");
  far(0x809B9C,
      " LDA $056F; CMP #$0001; BEQ pl_two; CMP #$0002; BEQ pl_two\n"
      " LDY #$0002; RTL\npl_two: ASL A; TAY");
  far(0xB6AAB7,
      " LDA $7F:7FE6; STA $13E9,X; LDA $7F:7FE8; BEQ pf_on; STZ $1375,X; STZ $0E89,X; STZ $0EF1,X\npf_on: PEA $B6B6; PLB; PLB");
  return s;
}

struct Machine : qel_test::WramMachine {
  std::vector<LoggedCall> log() const { return qel_test::read_call_log(ram); }
  std::vector<uint16_t> tags() const { return qel_test::call_log_tags(ram); }
  uint16_t f(uint16_t base, uint16_t slot) const { return field(base, slot); }
};

struct Entry {
  uint16_t a = 0x5A5A, x = 0x1111, y = 0x2222;
};

class Rig : public ::testing::Test {
 protected:
  DiffHarness h;
  Machine m;
  template <size_t N>
  void load(const qel_test::ListingImage& listing, const qel_test::RoutineRow (&rows)[N]) {
    qel_test::reset_runtime();
    h.place(qel_listing::actors_velocity_b6);
    h.place(qel_listing::physics_speed_ramps);
    h.place(listing);
    h.place(stub_source());
    qel_test::add_routines(h, kHelperRoutines);
    qel_test::add_routines(h, rows);
    fresh();
  }
  // A clean machine with the velocity step's two 32-bit frames as the boot
  // leaves them.
  void fresh() {
    m = Machine{};
    m.set(0x0020, 0x0000);
    m.set(0x0022, 0xFF00);
    m.set(0x0024, 0x0000);
    m.set(0x0026, 0x0000);
  }
  void actor(uint16_t slot, uint16_t type, uint16_t x = 0x0400, uint16_t y = 0x0200) {
    m.set_field(wram::Sprite_Type, slot, type);
    m.set_field(wram::Sprite_XPos, slot, x);
    m.set_field(wram::Sprite_YPos, slot, y);
  }
  void prepare(uint16_t slot, const Entry& e) {
    qel_test::clear_call_log(m.ram);
    qel_test::put(m.ram, wram::Sprite_CurrentSlot, slot);
    std::vector<uint8_t> start = m.ram;
    h.on_start([start, e](CpuState& c) {
      std::memcpy(g_ram, start.data(), start.size());
      c.a = e.a;
      c.x = e.x;
      c.y = e.y;
      c.db = 0x80;
    });
  }
  // One long call of `entry` for the actor in `slot`, both ways, which must
  // agree; the machine goes on from the outcome.
  MachineOutcome call(uint32_t entry, uint16_t slot, const Entry& e = {}) {
    prepare(slot, e);
    const MachineOutcome o = qel_test::run_both(h, entry, {.call_kind = kCallKindJsl});
    m.ram = o.wram;
    return o;
  }
  // A state handler, entered as the body's table jump leaves it.
  MachineOutcome handler(uint32_t entry, uint16_t slot) {
    return call(entry, slot, {.x = static_cast<uint16_t>(m.f(wram::Sprite_State, slot) * 2), .y = slot});
  }
  // Deadline cuts all through a call: each ends as the uncut run. Returns
  // the distinct yield addresses.
  std::vector<uint32_t> cut(uint32_t entry, uint16_t slot, const Entry& e = {}) {
    prepare(slot, e);
    const MachineOutcome whole = h.run(entry, {.way = qel_test::RunWay::Interpreted, .call_kind = kCallKindJsl});
    const uint64_t span = whole.master_clock - h.entry_clock(entry, kCallKindJsl);
    std::vector<uint64_t> offsets;
    for (uint64_t o = 0; o <= span + 16; o += span / 30 + 1) offsets.push_back(o);
    std::vector<uint32_t> distinct;
    for (const uint32_t y : qel_test::expect_same_when_cut(h, entry, offsets, {.call_kind = kCallKindJsl})) {
      if (y != 0 && std::find(distinct.begin(), distinct.end(), y & 0xFFFFFF) == distinct.end()) {
        distinct.push_back(y & 0xFFFFFF);
      }
    }
    return distinct;
  }
};

inline std::vector<uint16_t> tags_of(const std::vector<LoggedCall>& log) {
  std::vector<uint16_t> t;
  for (const LoggedCall& c : log) t.push_back(c.tag);
  return t;
}

}  // namespace la_e_test
