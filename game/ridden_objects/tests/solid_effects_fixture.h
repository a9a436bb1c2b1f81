// What the tests of the moving solid, the explosion spawner with the idle
// types 0x2D and 0x33, and the small effects with the lost hat share: the
// three listings in a synthetic image, the ROM tables they read (the two
// state tables and the piece offset table) with synthetic contents, and
// stubs at the guest addresses of every other callee that append
// (tag, A, X, Y) to the call log and take their answers from test cells.
// `call` runs one call interpreted and through the bodies from the same
// machine, which must agree, and carries the machine on.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "game/ridden_objects/ridden_objects_explosions.bodies.h"
#include "game/ridden_objects/ridden_objects_moving_solid.bodies.h"
#include "game/ridden_objects/ridden_objects_small_effects.bodies.h"
#include "game/ridden_objects/ridden_objects_explosions.image.h"
#include "game/ridden_objects/ridden_objects_moving_solid.image.h"
#include "game/ridden_objects/ridden_objects_small_effects.image.h"
#include "game/wram.h"
#include "runtime/cpu_state.h"
#include "testsupport/body_checks.h"
#include "testsupport/call_log.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"
#include "testsupport/wram_machine.h"

namespace ro_s_test {

using qel_test::DiffHarness;
using qel_test::LoggedCall;
using qel_test::MachineOutcome;

#define QEL_ROUTINE QEL_TEST_ROUTINE_ROW
inline const qel_test::RoutineRow kRoutines[] = {
#include "game/ridden_objects/ridden_objects_explosions.routines.inc"
#include "game/ridden_objects/ridden_objects_moving_solid.routines.inc"
#include "game/ridden_objects/ridden_objects_small_effects.routines.inc"
};
#undef QEL_ROUTINE

// Entries.
constexpr uint32_t kSolidMain = 0xBFDDB9, kSolidState0 = 0xBFDDC6, kPushOut = 0xBFDDEE;
constexpr uint32_t kIdleMain = 0xBFE228, kSpawnerMain = 0xBFE22D, kBlastTest = 0xBFE2E5, kKnockAway = 0xBFE311,
                   kAnimatedMain = 0xBFE339;
constexpr uint32_t kExplosionMain = 0xBFEC53, kSparkleMain = 0xBFEF55, kSmallPuffMain = 0xBFEF5C,
                   kPuffMain = 0xBFEF63, kHatMain = 0xBFEF6A, kHatFirst = 0xBFEF7B, kHatFlight = 0xBFEF87,
                   kHatFall = 0xBFEF96;

// Log tags: the low word of the callee's address.
constexpr uint16_t kTagContact = 0xDC08, kTagMove = 0xF179, kTagAnim = 0x80E1, kTagWindowB = 0xF4EE,
                   kTagMidpoint = 0x97DA, kTagSurface = 0x8000, kTagVelocity = 0xB075, kTagWindow = 0xF4DF,
                   kTagClear = 0xF488, kTagSpawn = 0x802F, kTagRecordBox = 0xA4C8, kTagScan = 0xA58D,
                   kTagRandom = 0xFA51, kTagSound = 0xFB0D, kTagYMove = 0xAFC9, kTagDespawn = 0xF476,
                   kTagWindowDespawn = 0xF421, kTagHatThird = 0xEFB5;

// Test cells (bank $7F).
//   kContact     the contact test's answer: the player's slot, 0 = none
//   kMidpoint    what the midpoint routine writes into $1B09
//   kSurface     the surface Y that Collision_GetSurfaceYAtPoint returns
//   kSurfaceDp82 DP $82 as that routine saw it
//   kMoveYSpeed  the Y speed the movement routine gives the actor
//   kOutside     the keep-alive and window checks free the actor when not 0
//   kFreeSlot    the slot the spawn hands out, 0 = none free
//   kTemplateYSpeed / kTemplateAttr  what the spawn's template gives
//   kScanHit     the actor the overlap scan finds (when its class shares a
//                bit with the mask), 0 = none
//   kRandom      the random word
constexpr uint32_t kContact = 0x7F7FC0, kMidpoint = 0x7F7FC2, kSurface = 0x7F7FC4, kSurfaceDp82 = 0x7F7FC6,
                   kMoveYSpeed = 0x7F7FC8, kOutside = 0x7F7FCA, kFreeSlot = 0x7F7FCC, kTemplateYSpeed = 0x7F7FCE,
                   kTemplateAttr = 0x7F7FD0, kScanHit = 0x7F7FD2, kRandom = 0x7F7FD4;

// The piece offset table at $BF:E2C5: entry i gives {dx, dy}, every entry
// different, both signs of each.
inline int16_t piece_dx(int i) {
  static const int16_t dx[8] = {0x0010, -0x0010, 0x0020, -0x0021, 0x0000, 0x0033, -0x0001, 0x0042};
  return dx[i];
}
inline int16_t piece_dy(int i) {
  static const int16_t dy[8] = {-0x0008, 0x0018, 0x0000, -0x0028, 0x0030, -0x0001, 0x0005, -0x0050};
  return dy[i];
}

inline std::string stub_source() {
  using qel_test::far_stub;
  using qel_test::hex_word;
  using qel_test::near_stub;
  std::string s = qel_test::call_logger_source();
  // Near callees in bank $BF.
  s += near_stub(0xBFDC08, " LDA $7F:7FC0; BEQ ct_none; STA $88; SEC; BRA ct_done\nct_none: CLC\nct_done:");
  s += near_stub(0xBFF179, " LDY $82; LDA $7F:7FC8; STA $0EF1,Y");
  s += near_stub(0xBFB075, " LDX $82");
  s += near_stub(0xBFFA51, " LDA $7F:7FD4");
  s += near_stub(0xBFFB0D);
  // The vertical move of the actor in X: the Y speed (8.8) into the 16.16
  // height, as the game's adder does it.
  s += near_stub(0xBFAFC9,
                 " LDA $0EF1,X; XBA; AND #$FF00; CLC; ADC $0E21,X; STA $0E21,X\n"
                 " LDA $0EF1,X; BMI ym_neg; XBA; AND #$00FF; BRA ym_add\n"
                 "ym_neg: XBA; ORA #$FF00\n"
                 "ym_add: ADC $0BC1,X; STA $0BC1,X");
  // The hat's third handler, reached through the state table.
  s += "org $BF:EFB5\n" + qel_test::log_call(0xEFB5) + " RTL\n";
  // Long callees: the stub bodies go to bank $C3, 256 bytes apart.
  int n = 0;
  const auto far = [&](uint32_t address, const std::string& extra = "") {
    s += far_stub(address, 0xC30000 + (static_cast<uint32_t>(++n) << 8), extra);
  };
  far(0xBE80E1);
  far(0xBDF4EE, " PHA; LDX $82; LDA $7F:7FCA; BEQ wb_in; STZ $0D45,X\nwb_in: PLA");
  far(0xBDF4DF, " PHA; LDX $82; LDA $7F:7FCA; BEQ wi_in; STZ $0D45,X\nwi_in: PLA; CLC");
  far(0xBDF421, " PHA; LDX $82; LDA $7F:7FCA; BEQ wd_in; STZ $0D45,X\nwd_in: PLA");
  far(0xBDF476, " LDX $82; STZ $0D45,X");
  far(0xBDF488, " LDX $82; STZ $0D45,X; STZ $15FD,X");
  far(0xB897DA, " LDA $7F:7FC2; STA $1B09");
  far(0x818000, " LDA $82; STA $7F:7FC6; LDA $7F:7FC4");
  // The spawn: the new actor at the spawner's position with the template's
  // Y speed and attributes; the data bank left at $B5 as the real one does.
  far(0xB5802F,
      " LDA $7F:7FCC; BEQ sp_none; STA $86; TAX; LDA #$0099; STA $0D45,X\n"
      " LDY $82; LDA $0B19,Y; STA $0B19,X; LDA $0BC1,Y; STA $0BC1,X\n"
      " LDA $7F:7FCE; STA $0EF1,X; LDA $7F:7FD0; STA $0C69,X; STZ $0E89,X\n"
      " PEA $B5B5; PLB; PLB; CLC; BRA sp_done\n"
      "sp_none: STZ $86; SEC\nsp_done:");
  far(0xBBA4C8);
  far(0xBBA58D,
      " PHA; LDA $7F:7FD2; TAX; PLA; CPX #$0000; BEQ sc_none; AND $11A1,X; BEQ sc_none; STX $88; SEC; BRA sc_done\n"
      "sc_none: CLC\nsc_done:");
  // The ROM tables.
  s += "org $BF:DDC4\n dw $DDC6\n";
  s += "org $BF:EF75\n dw $EF7B, $EF87, $EFB5\n";
  s += "org $BF:E2C5\n";
  for (int i = 0; i < 8; ++i) {
    s += " dw $" + hex_word(static_cast<uint16_t>(piece_dx(i))) + ", $" + hex_word(static_cast<uint16_t>(piece_dy(i))) +
         "\n";
  }
  return s;
}

struct Machine : qel_test::WramMachine {
  std::vector<LoggedCall> log() const { return qel_test::read_call_log(ram); }
  std::vector<uint16_t> tags() const { return qel_test::call_log_tags(ram); }
  void clear_log() { qel_test::clear_call_log(ram); }
  std::vector<LoggedCall> calls(uint16_t tag) const {
    std::vector<LoggedCall> out;
    for (const LoggedCall& c : log()) {
      if (c.tag == tag) out.push_back(c);
    }
    return out;
  }
};

struct Entry {
  uint16_t a = 0x5A5A, x = 0x7777, y = 0x6666;
  uint8_t call_kind = kCallKindJsl;
};

class Rig : public ::testing::Test {
 protected:
  DiffHarness h;
  Machine m;
  void SetUp() override {
    qel_test::reset_runtime();
    h.place(qel_listing::ridden_objects_moving_solid);
    h.place(qel_listing::ridden_objects_explosions);
    h.place(qel_listing::ridden_objects_small_effects);
    h.place(stub_source());
    qel_test::add_routines(h, kRoutines);
  }
  void prepare(uint16_t slot, const Entry& e) {
    std::vector<uint8_t> start = m.ram;
    qel_test::put(start, wram::Sprite_CurrentSlot, slot);
    h.on_start([start, e](CpuState& c) {
      std::memcpy(g_ram, start.data(), start.size());
      c.a = e.a;
      c.x = e.x;
      c.y = e.y;
      c.db = 0x80;
    });
  }
  // One call of `entry` for the actor in `slot`, both ways, which must
  // agree; the machine goes on from the outcome.
  MachineOutcome call(uint32_t entry, uint16_t slot, const Entry& e = {}) {
    qel_test::clear_call_log(m.ram);
    prepare(slot, e);
    const MachineOutcome o = qel_test::run_both(h, entry, {.call_kind = e.call_kind});
    m.ram = o.wram;
    return o;
  }
  // A type main's frame, entered as the type dispatch enters it.
  MachineOutcome frame(uint32_t main, uint16_t slot) {
    return call(main, slot, {.x = static_cast<uint16_t>(m.field(wram::Sprite_Type, slot) * 4), .y = 0x1111});
  }
  // Deadline cuts all through a call (about forty): each ends as the uncut
  // run. Returns the distinct yield addresses.
  std::vector<uint32_t> cut(uint32_t entry, uint16_t slot, const Entry& e = {}) {
    qel_test::clear_call_log(m.ram);
    prepare(slot, e);
    const MachineOutcome whole = h.run(entry, {.way = qel_test::RunWay::Interpreted, .call_kind = e.call_kind});
    const uint64_t span = whole.master_clock - h.entry_clock(entry, e.call_kind);
    std::vector<uint64_t> offsets;
    for (uint64_t o = 0; o <= span + 16; o += span / 40 + 1) offsets.push_back(o);
    std::vector<uint32_t> distinct;
    for (const uint32_t y : qel_test::expect_same_when_cut(h, entry, offsets, {.call_kind = e.call_kind})) {
      if (y != 0 && std::find(distinct.begin(), distinct.end(), y & 0xFFFFFF) == distinct.end()) {
        distinct.push_back(y & 0xFFFFFF);
      }
    }
    return distinct;
  }
};

}  // namespace ro_s_test
