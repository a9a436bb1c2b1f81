// What the tests of the hazard carts, the ride's end and the minecart's
// sparks share: both listings in a synthetic image, stubs at the guest
// addresses of every other callee (the other minecart steps, terrain step,
// keep-alive checks and despawns, spawns, sounds, random number, hitbox
// and overlap scan, animation step, hurt event, the active player's slot)
// that log their calls, and a driver that runs one call interpreted and
// through the bodies from the same machine, which must agree.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "game/ridden_objects/ridden_objects_hazard_carts.bodies.h"
#include "game/ridden_objects/ridden_objects_minecart_sparks.bodies.h"
#include "game/ridden_objects/ridden_objects_hazard_carts.image.h"
#include "game/ridden_objects/ridden_objects_minecart_sparks.image.h"
#include "game/wram.h"
#include "runtime/cpu_state.h"
#include "testsupport/body_checks.h"
#include "testsupport/call_log.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"
#include "testsupport/wram_machine.h"

namespace ro_c_test {

using qel_test::DiffHarness;
using qel_test::LoggedCall;
using qel_test::MachineOutcome;

#define QEL_ROUTINE QEL_TEST_ROUTINE_ROW
inline const qel_test::RoutineRow kRoutines[] = {
#include "game/ridden_objects/ridden_objects_hazard_carts.routines.inc"
#include "game/ridden_objects/ridden_objects_minecart_sparks.routines.inc"
};
#undef QEL_ROUTINE

// The states' handlers and the helpers.
constexpr uint32_t kState6 = 0xB69D29, kState7 = 0xB69D3F, kState8 = 0xB69D59, kState9 = 0xB69D6A,
                   kState10 = 0xB69D72, kState11 = 0xB69DBB, kState12 = 0xB69DF8, kState13 = 0xB69E1C;
constexpr uint32_t kLanding = 0xB6A523, kSecondSpark = 0xB6A56A, kSparkSpawn = 0xB6A58D, kPlacement = 0xB6A59E,
                   kSparkBody = 0xB6A647, kRiderSpawn = 0xB6A660, kCollision = 0xB6A695, kStruck = 0xB6A6C3,
                   kBoardingState = 0xB6A6D3;

// Log tags: the low word of the callee's address.
constexpr uint16_t kTagCoast = 0x9E7E, kTagReset = 0x9FA9, kTagLeave = 0x9FF4, kTagPlace = 0xA01F,
                   kTagPoses = 0xA0CB, kTagTilt = 0xA249, kTagPicture = 0xA2FC, kTagTrack = 0xA38F,
                   kTagTerrain = 0xFB46, kTagKeepAlive = 0xF4BA, kTagWindow = 0xF4EE, kTagFree = 0xF500,
                   kTagSfxAlt = 0xFAF6, kTagSfx = 0xFB09, kTagSfxAlt2 = 0xFB27, kTagRandom = 0xFA4D,
                   kTagSpawnHigh = 0x802F, kTagSpawnLow = 0x804C, kTagHitbox = 0xA4D5, kTagScan = 0xA58D,
                   kTagAnim = 0x80E1, kTagHurt = 0xBAF8, kTagPlayer = 0x9B9C;

// Test cells (bank $7F). The spawn stubs hand out the slot in kFreeHigh
// (slots 30-50) or kFreeLow (2-28), 0 = none free; the keep-alive and
// window stubs free the actor while kOutside is not 0; the track stub
// leaves the gap kTrackGap; the random stub answers kRandom; the overlap
// scan finds the actor kScanHit when its class shares a bit with the mask.
constexpr uint32_t kFreeHigh = 0x7F7FE0, kFreeLow = 0x7F7FE2, kOutside = 0x7F7FE4, kTrackGap = 0x7F7FE6,
                   kRandom = 0x7F7FE8, kScanHit = 0x7F7FEA;

// The spark offset tables of the image at $B6:A603 and $B6:A625: entry i
// gives dx = 6i - 100 and dy = 50 - 3i (as signed bytes), so every entry
// differs and the index read can be told from the position.
inline int spark_dx(int i) { return 6 * i - 100; }
inline int spark_dy(int i) { return 50 - 3 * i; }

inline std::string stub_source() {
  using qel_test::far_stub;
  using qel_test::hex_word;
  using qel_test::near_stub;
  std::string s = qel_test::call_logger_source();
  // The other minecart steps, in bank $B6. Each leaves X on the cart, as the
  // real ones do; the reset writes the new state and the ride fields it
  // clears (those the tests look at), the track step the test's gap.
  s += near_stub(0xB69E7E, " LDX $82");
  s += near_stub(0xB69FA9,
                 " LDX $82; STA $1029,X; STZ $1375,X; STZ $13E9,X; STZ $11A1,X; STZ $1341,X; STZ $145D,X\n"
                 " PHA; LDA #$003C; STA $14C5,X; STA $14F9,X; LDA #$8000; STA $10D1,X; PLA");
  s += near_stub(0xB69FF4, " LDX $82");
  s += near_stub(0xB6A01F, " LDX $82");
  // The sign extension, unlogged (it has only 13 bytes before the poses).
  s += "org $B6:A0BE\n AND #$00FF; CMP #$0080; BCC sx_pos; ORA #$FF00\nsx_pos: RTS\n";
  s += near_stub(0xB6A0CB, " LDX $82");
  s += near_stub(0xB6A249, " LDX $82");
  s += near_stub(0xB6A2FC, " LDX $82");
  s += near_stub(0xB6A38F, " LDX $82; LDA $7F:7FE6; STA $1631,X");
  // Long callees: the stub bodies go to bank $C3, 256 bytes apart.
  int n = 0;
  const auto far = [&](uint32_t address, const std::string& extra = "") {
    s += far_stub(address, 0xC30000 + (static_cast<uint32_t>(++n) << 8), extra);
  };
  far(0xBFFB46, " LDX $82");
  far(0xBDF4BA, " PHA; LDX $82; LDA $7F:7FE4; BEQ ka_in; STZ $0D45,X\nka_in: PLA");
  far(0xBDF4EE, " PHA; LDX $82; LDA $7F:7FE4; BEQ wi_in; STZ $0D45,X\nwi_in: PLA");
  far(0xBDF500, " LDX $82; STZ $0D45,X");
  far(0xBFFAF6);
  far(0xBFFB09);
  far(0xBFFB27);
  far(0xBFFA4D, " LDA $7F:7FE8");
  // The spawns leave the data bank at $B5, as the real ones do.
  const auto spawn = [&](uint32_t address, uint32_t cell) {
    const std::string c = qel_test::long_address(cell);
    const std::string tag = hex_word(address);
    far(address, " LDA " + c + "; BEQ sp_none" + tag + "; STA $86; TAX; LDA #$0099; STA $0D45,X\n"
                 " PEA $B5B5; PLB; PLB; CLC; BRA sp_done" + tag + "\n"
                 "sp_none" + tag + ": STZ $86; SEC\nsp_done" + tag + ":");
  };
  spawn(0xB5802F, kFreeHigh);
  spawn(0xB5804C, kFreeLow);
  far(0xBBA4D5);
  far(0xBBA58D, " PHA; LDA $7F:7FEA; TAX; PLA; CPX #$0000; BEQ sc_none; AND $11A1,X; BEQ sc_none; STX $88; SEC; BRA sc_done\n"
                "sc_none: CLC\nsc_done:");
  far(0xBE80E1);
  // The hurt event: the actor linked in $1375 of the actor in DP $82 gets 1.
  far(0xBFBAF8, " LDX $82; LDY $1375,X; LDA #$0001; STA $1595,Y");
  // The active player's slot: 2 x Game_CurrentPlayer when it is 1 or 2, else 2.
  far(0x809B9C,
      " LDA $056F; CMP #$0001; BEQ pl_two; CMP #$0002; BEQ pl_two\n"
      " LDY #$0002; RTL\npl_two: ASL A; TAY");
  s += "org $B6:A603\n";
  for (int i = 0; i < 34; ++i) s += " db $" + qel_test::hex_byte(static_cast<uint32_t>(spark_dx(i)) & 0xFF) + "\n";
  for (int i = 0; i < 34; ++i) s += " db $" + qel_test::hex_byte(static_cast<uint32_t>(spark_dy(i)) & 0xFF) + "\n";
  return s;
}

struct Machine : qel_test::WramMachine {
  std::vector<LoggedCall> log() const { return qel_test::read_call_log(ram); }
  std::vector<uint16_t> tags() const { return qel_test::call_log_tags(ram); }
  void clear_log() { qel_test::clear_call_log(ram); }
  // The calls with one tag, in order.
  std::vector<LoggedCall> calls(uint16_t tag) const {
    std::vector<LoggedCall> out;
    for (const LoggedCall& c : log()) {
      if (c.tag == tag) out.push_back(c);
    }
    return out;
  }
};

// How a routine is entered: the state handlers through the state table
// (X = state x 2, Y = the cart, a long return to the actor loop), the
// helpers by JSR with the registers the test gives, the spark body by the
// type main's long jump.
struct Entry {
  uint16_t a = 0x5A5A, x = 0, y = 0;
  uint8_t call_kind = kCallKindJsl;
};

class Rig : public ::testing::Test {
 protected:
  DiffHarness h;
  Machine m;
  void SetUp() override {
    qel_test::reset_runtime();
    h.place(qel_listing::ridden_objects_hazard_carts);
    h.place(qel_listing::ridden_objects_minecart_sparks);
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
  MachineOutcome call(uint32_t entry, uint16_t slot, const Entry& e) {
    qel_test::clear_call_log(m.ram);
    prepare(slot, e);
    const MachineOutcome o = qel_test::run_both(h, entry, {.call_kind = e.call_kind});
    m.ram = o.wram;
    return o;
  }
  // A state handler's frame for the cart in `slot`.
  MachineOutcome state_frame(uint32_t handler, uint16_t slot) {
    return call(handler, slot, {.x = static_cast<uint16_t>(m.field(wram::Sprite_State, slot) * 2), .y = slot});
  }
  // Deadline cuts all through a call: each cut ends as the uncut run.
  std::vector<uint32_t> cut(uint32_t entry, uint16_t slot, const Entry& e) {
    qel_test::clear_call_log(m.ram);
    prepare(slot, e);
    const MachineOutcome whole = h.run(entry, {.way = qel_test::RunWay::Interpreted, .call_kind = e.call_kind});
    const uint64_t span = whole.master_clock - h.entry_clock(entry, e.call_kind);
    std::vector<uint64_t> offsets;
    for (uint64_t o = 0; o <= span + 16; o += span / 150 + 1) offsets.push_back(o);
    std::vector<uint32_t> distinct;
    for (const uint32_t y : qel_test::expect_same_when_cut(h, entry, offsets, {.call_kind = e.call_kind})) {
      if (y != 0 && std::find(distinct.begin(), distinct.end(), y & 0xFFFFFF) == distinct.end()) {
        distinct.push_back(y & 0xFFFFFF);
      }
    }
    return distinct;
  }
};

}  // namespace ro_c_test
