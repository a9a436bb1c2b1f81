// What the tests of the platform routines, the platform sprite, the
// elevator lift and type 0x3A share: both listings in two synthetic images,
// one with every routine's body listed and one without any (so that a run
// there is interpreted from end to end), stubs at the guest addresses of
// every callee of other families (each appends to a call log), the state
// table of the platform sprite with synthetic contents, a synthetic
// line-guide caller of the far platform step, and drivers that run an entry
// both ways from the same machine (which must agree) or cut by frame
// deadlines.
//
// The stubs keep only what these routines rely on:
// - the movement routine (Player_CallStateRoutine, JSR): Y := DP $82, both
//   positions moved by the whole pixels of the speeds, the X fraction set to
//   $00AB; routine 3 also adds $0040 to the X speed; X is left at $7777;
// - the box of the current actor: X - 16 to X + 15 wide, from its Y (top)
//   down to Y - 8 (Y grows upward); DP $B6 := DP $82;
// - the scans: the rider box of a candidate is X - 4 to X + 4 wide, from its
//   Y (the foot, bottom) up to Y + 16; a candidate overlaps with edges
//   inclusive; free slots, the slot in DP $B6 and classes outside the mask
//   are skipped; the scan from slot 28 down (CODE_BBA663), its continuation
//   (CODE_BBA66A) and the test of the player under control alone
//   (CODE_BBA64A, slot 2 x Game_CurrentPlayer when that is 1 or 2, else 2);
// - the animation step lowers the animation timer of the actor by one;
// - the velocity adds the whole pixels of both speeds;
// - the keep-alive and window checks free the actor while kOutside is set;
// - the terrain height is the cell kSurface; the probe leaves $5555 in
//   DP $4C, as scratch.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "game/ridden_objects/ridden_objects_platform_landing.bodies.h"
#include "game/ridden_objects/ridden_objects_platform_sprite.bodies.h"
#include "game/ridden_objects/ridden_objects_platform_landing.image.h"
#include "game/ridden_objects/ridden_objects_platform_sprite.image.h"
#include "game/wram.h"
#include "runtime/cpu_state.h"
#include "testsupport/body_checks.h"
#include "testsupport/call_log.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"
#include "testsupport/wram_machine.h"

namespace platform_tests {

using qel_test::DiffHarness;
using qel_test::LoggedCall;
using qel_test::MachineOutcome;

#define QEL_ROUTINE QEL_TEST_ROUTINE_ROW
inline const qel_test::RoutineRow kRoutines[] = {
#include "game/ridden_objects/ridden_objects_platform_landing.routines.inc"
#include "game/ridden_objects/ridden_objects_platform_sprite.routines.inc"
};
#undef QEL_ROUTINE

// Entries.
constexpr uint32_t kFarStep = 0xBFEAA8, kStep = 0xBFEAAC, kPass = 0xBFEB2A, kCountdown = 0xBFEB4D,
                   kLandTest = 0xBFEB58, kCarry = 0xBFEBE2;
constexpr uint32_t kMain3A = 0xBFEA04, kLiftMain = 0xBFEA09, kPlatformMain = 0xBFEA1D, kInert = 0xBFEA35,
                   kLedge = 0xBFEA39, kMoving = 0xBFEA43, kWaiting = 0xBFEA4B, kStarted = 0xBFEA6C,
                   kHistory = 0xBFEA79, kDelayStart = 0xBFEA93, kLiftLanding = 0xBFEAD9, kSurfaceUnder = 0xBFEB18;
constexpr uint32_t kStateTable = 0xBFEA2B;
// A state handler that no listing knows (run by the interpreter), and the
// synthetic line-guide caller.
constexpr uint32_t kOtherHandler = 0xBFF800, kLineGuide = 0xB6F000;

// Log tags: the low word of the callee's address.
constexpr uint16_t kTagMove = 0xF179, kTagBox = 0xA4D5, kTagScan = 0xA663, kTagScanOn = 0xA66A,
                   kTagPlayerTest = 0xA64A, kTagAnim = 0x80E1, kTagVelocity = 0xB075, kTagAlive = 0xF4DF,
                   kTagAlive2 = 0xF4EE, kTagWindow = 0xF849, kTagSurface = 0x8000, kTagSurfaceSlot = 0x8001,
                   kTagOther = 0xF800;

// Test cells (bank $7F): the keep-alive and window stubs free the actor
// while kOutside is not 0; the terrain stub answers kSurface.
constexpr uint32_t kOutside = 0x7F7FE0, kSurface = 0x7F7FE2;

// Slots: the two player characters, the platform, ordinary riders.
constexpr uint16_t kLead = 0x02, kSecond = 0x04, kPlatform = 0x10, kRiderA = 0x0C, kRiderB = 0x16, kHigh = 0x1E;

// The platform sprite's states in the order of the synthetic table.
constexpr uint32_t kHandlers[5] = {kInert, kLedge, kMoving, kWaiting, kStarted};

inline std::string stub_source() {
  using qel_test::far_stub;
  using qel_test::log_call;
  using qel_test::near_stub;
  std::string s = qel_test::call_logger_source();
  // The movement routine and the velocity, near callees in bank $BF.
  s += near_stub(0xBFF179,
                 " PHA; LDY $82\n"
                 " LDA $0E89,Y; XBA; AND #$00FF; BIT #$0080; BEQ mv_x; ORA #$FF00\n"
                 "mv_x: CLC; ADC $0B19,Y; STA $0B19,Y\n"
                 " LDA $0EF1,Y; XBA; AND #$00FF; BIT #$0080; BEQ mv_y; ORA #$FF00\n"
                 "mv_y: CLC; ADC $0BC1,Y; STA $0BC1,Y\n"
                 " LDA #$00AB; STA $0DB9,Y\n"
                 " PLA; CMP #$0003; BNE mv_done; LDA $0E89,Y; CLC; ADC #$0040; STA $0E89,Y\n"
                 "mv_done: LDX #$7777");
  s += near_stub(0xBFB075,
                 " LDX $82\n"
                 " LDA $0E89,X; XBA; AND #$00FF; BIT #$0080; BEQ av_x; ORA #$FF00\n"
                 "av_x: CLC; ADC $0B19,X; STA $0B19,X\n"
                 " LDA $0EF1,X; XBA; AND #$00FF; BIT #$0080; BEQ av_y; ORA #$FF00\n"
                 "av_y: CLC; ADC $0BC1,X; STA $0BC1,X");
  int n = 0;
  const auto far = [&](uint32_t address, const std::string& extra = "") {
    s += far_stub(address, 0xC30000 + (static_cast<uint32_t>(++n) << 8), extra);
  };
  far(0xBBA4D5,
      " LDX $82; STX $B6\n"
      " LDA $0B19,X; SEC; SBC #$0010; STA $A6; CLC; ADC #$001F; STA $AA\n"
      " LDA $0BC1,X; STA $A8; SEC; SBC #$0008; STA $AC");
  // The scans share the candidate test at $C3:E000 (X = the candidate):
  // carry set on overlap.
  s += R"(
    org $C3:E000
    LDA $0D45,X; BEQ ct_no
    CPX $B6; BEQ ct_no
    LDA $11A1,X; AND $B8; BEQ ct_no
    LDA $0B19,X; SEC; SBC #$0004; STA $AE; CLC; ADC #$0008; STA $B2
    LDA $0BC1,X; STA $B4; CLC; ADC #$0010; STA $B0
    LDA $AE; CMP $AA; BEQ ct_1; BCS ct_no
ct_1: LDA $A6; CMP $B2; BEQ ct_2; BCS ct_no
ct_2: LDA $B4; CMP $A8; BEQ ct_3; BCS ct_no
ct_3: LDA $AC; CMP $B0; BEQ ct_yes; BCS ct_no
ct_yes: SEC; RTL
ct_no: CLC; RTL
    org $C3:E100
sc_loop: LDA $88; SEC; SBC #$0002; STA $88; BEQ sc_none
    TAX; JSL $C3:E000; BCC sc_loop
    RTL
sc_none: CLC; RTL
  )";
  far(0xBBA663, " STA $B8; LDA #$001E; STA $88; JSL $C3:E100");
  far(0xBBA66A, " JSL $C3:E100");
  far(0xBBA64A,
      " STA $B8; LDX #$0002; LDA $056F; CMP #$0002; BNE pt_slot; LDX #$0004\n"
      "pt_slot: JSL $C3:E000; BCC pt_done; STX $88\npt_done:");
  far(0xBE80E1, " LDX $82; DEC $1105,X");
  const auto check = [&](uint32_t address) {
    far(address, " PHA; LDX $82; LDA $7F:7FE0; BEQ ka_in" + qel_test::hex_word(address) +
                     "; STZ $0D45,X\nka_in" + qel_test::hex_word(address) + ": PLA; CLC");
  };
  check(0xBDF4DF);
  check(0xBDF4EE);
  check(0xBDF849);
  far(0x818000, " PHA; LDA $82; PHX; TAX\n" + log_call(0x8001) + " PLX; PLA\n LDA #$5555; STA $4C; LDA $7F:7FE2");
  // A state handler without a body.
  s += "org $BF:F800\n" + log_call(kTagOther) + " RTL\n";
  // The line-guide platform's routine: its speeds pushed around the far
  // platform step and pulled back after it.
  s += R"(
    org $B6:F000
    LDX $82; LDA $0E89,X; PHA; LDA $0EF1,X; PHA
    JSL $BF:EAA8
    LDX $82; PLA; STA $0EF1,X; PLA; STA $0E89,X
    RTL
  )";
  return s;
}

// The state table: the words of `handlers`, in state order.
inline std::string table_source(std::initializer_list<uint32_t> handlers) {
  std::string s = "org $BF:EA2B\n";
  for (const uint32_t a : handlers) s += " dw $" + qel_test::hex_word(a & 0xFFFF) + "\n";
  return s;
}
inline std::string default_table() {
  return table_source({kHandlers[0], kHandlers[1], kHandlers[2], kHandlers[3], kHandlers[4]});
}

struct Machine : qel_test::WramMachine {
  std::vector<LoggedCall> log() const { return qel_test::read_call_log(ram); }
  std::vector<uint16_t> tags() const { return qel_test::call_log_tags(ram); }
  void clear_log() { qel_test::clear_call_log(ram); }
  uint16_t f(uint16_t base, uint16_t slot) const { return field(base, slot); }
};

// How an entry is entered: registers at entry and the call kind.
struct Entry {
  uint32_t at;
  uint8_t call_kind = kCallKindJsr;
  uint16_t a = 0x5A5A, x = 0x0000, y = 0x0000;
};
// The mains and the state handlers are reached by the actor loop's long
// call; a handler gets X = state x 2 and Y = the actor.
inline Entry main_entry(uint32_t at) { return {at, kCallKindJsl, 0x0039, 0x0000, 0x0000}; }

class PlatformRig : public ::testing::Test {
 protected:
  DiffHarness h;       // every routine's body listed
  DiffHarness plain;   // no bodies: the interpreter runs everything
  Machine m;
  void SetUp() override {
    qel_test::reset_runtime();
    for (DiffHarness* x : {&h, &plain}) {
      x->place(qel_listing::ridden_objects_platform_landing);
      x->place(qel_listing::ridden_objects_platform_sprite);
      x->place(stub_source());
      x->place(default_table());
    }
    qel_test::add_routines(h, kRoutines);
  }
  void place_table(const std::string& t) {
    h.place(t);
    plain.place(t);
  }
  void prepare(uint16_t slot, const Entry& e) {
    std::vector<uint8_t> start = m.ram;
    qel_test::put(start, wram::Sprite_CurrentSlot, slot);
    const auto set = [start, e](CpuState& c) {
      std::memcpy(g_ram, start.data(), start.size());
      c.a = e.a;
      c.x = e.x;
      c.y = e.y;
      c.db = 0x80;
    };
    h.on_start(set);
    plain.on_start(set);
  }
  // One call of the entry for the actor in `slot`, from the same machine:
  // the entry interpreted and as its body (its callees through their
  // bodies), and everything interpreted in the image without bodies; all
  // three must agree, and the body run must run compiled code. The machine
  // goes on from the outcome.
  MachineOutcome call(const Entry& e, uint16_t slot) {
    m.clear_log();
    prepare(slot, e);
    const MachineOutcome o = qel_test::run_both(h, e.at, {.call_kind = e.call_kind});
    const MachineOutcome all = plain.run(e.at, {.way = qel_test::RunWay::Interpreted, .call_kind = e.call_kind});
    EXPECT_TRUE(all.finished);
    EXPECT_EQ(qel_test::outcome_diff(all, o), "");
    EXPECT_LT(o.interpreted_instructions, all.interpreted_instructions);
    m.ram = o.wram;
    return o;
  }
  // A caller without a body (the synthetic line-guide routine): run in the
  // interpreter, its callees through their bodies, against the image
  // without bodies.
  MachineOutcome call_from_guest(const Entry& e, uint16_t slot) {
    m.clear_log();
    prepare(slot, e);
    const MachineOutcome o = h.run(e.at, {.way = qel_test::RunWay::Body, .call_kind = e.call_kind});
    const MachineOutcome all = plain.run(e.at, {.way = qel_test::RunWay::Interpreted, .call_kind = e.call_kind});
    EXPECT_TRUE(o.finished);
    EXPECT_TRUE(all.finished);
    EXPECT_EQ(qel_test::outcome_diff(all, o), "");
    EXPECT_LT(o.interpreted_instructions, all.interpreted_instructions);
    m.ram = o.wram;
    return o;
  }
  // A state handler's frame for the platform in `slot`, entered as the
  // main's table jump leaves it.
  MachineOutcome handler_frame(uint32_t handler, uint16_t slot) {
    const uint16_t x2 = static_cast<uint16_t>(m.field(wram::Sprite_State, slot) * 2);
    return call({handler, kCallKindJsl, x2, x2, slot}, slot);
  }
  // Deadline cuts all through a call: each cut ends as the uncut run;
  // returns the distinct addresses the body first yielded at.
  std::vector<uint32_t> cut(const Entry& e, uint16_t slot, int cuts = 40) {
    m.clear_log();
    prepare(slot, e);
    const MachineOutcome whole = h.run(e.at, {.way = qel_test::RunWay::Interpreted, .call_kind = e.call_kind});
    const uint64_t span = whole.master_clock - h.entry_clock(e.at, e.call_kind);
    std::vector<uint64_t> offsets;
    for (uint64_t o = 0; o <= span + 16; o += span / static_cast<uint64_t>(cuts) + 1) offsets.push_back(o);
    std::vector<uint32_t> distinct;
    for (const uint32_t y : qel_test::expect_same_when_cut(h, e.at, offsets, {.call_kind = e.call_kind})) {
      if (y != 0 && std::find(distinct.begin(), distinct.end(), y & 0xFFFFFF) == distinct.end()) {
        distinct.push_back(y & 0xFFFFFF);
      }
    }
    return distinct;
  }
  uint16_t f(uint16_t base, uint16_t slot) const { return m.field(base, slot); }
};

// ---- the synthetic actors ---------------------------------------------------------

// A platform of type 0x39 at (x, y) with speeds (vx, vy), movement routine
// `move`, in `state`; it is the current actor.
inline void platform(Machine& m, uint16_t x, uint16_t y, uint16_t vx = 0, uint16_t vy = 0, uint16_t state = 2,
                     uint16_t move = 1, uint16_t slot = kPlatform) {
  m.set(wram::Sprite_CurrentSlot, slot);
  m.set_field(wram::Sprite_Type, slot, 0x0039);
  m.set_field(wram::Sprite_State, slot, state);
  m.set_field(wram::Sprite_XPos, slot, x);
  m.set_field(wram::Sprite_YPos, slot, y);
  m.set_field(wram::Sprite_XSpeed, slot, vx);
  m.set_field(wram::Sprite_YSpeed, slot, vy);
  m.set_field(wram::Sprite_Var152D, slot, move);
  m.set_field(wram::Sprite_AnimTimer, slot, 0x0040);
  m.set_field(wram::Sprite_Var11A1, slot, 0x0040);  // a platform is not its own candidate: the box's owner
}

// An actor in `slot` with its foot at (x, y), falling at `vy`, of collision
// class `cls` (bit 6: may ride platforms).
inline void rider(Machine& m, uint16_t slot, uint16_t x, uint16_t y, uint16_t vy = 0xFF00, uint16_t cls = 0x0040,
                  uint16_t type = 0) {
  m.set_field(wram::Sprite_Type, slot, type ? type : (slot < 5 ? slot / 2 : 0x0020));
  m.set_field(wram::Sprite_XPos, slot, x);
  m.set_field(wram::Sprite_YPos, slot, y);
  m.set_field(wram::Sprite_YSpeed, slot, vy);
  m.set_field(wram::Sprite_Var11A1, slot, cls);
  m.set_field(wram::Sprite_SurfaceGap, slot, 0x0020);
  m.set_field(wram::Sprite_ContactFlags, slot, 0x0101);
}

// Words a run is expected to write (work-RAM offset -> value).
struct Write {
  uint32_t at;
  uint16_t value;
};
// Every byte of the low 8 KiB outside the stack page and the scratch and
// box words (DP $00-$FF) must be as `before` with `want` applied.
inline void expect_writes(const Machine& before, const Machine& after, std::initializer_list<Write> want,
                          const std::string& what = "") {
  Machine expected = before;
  for (const Write& w : want) expected.set(w.at, w.value);
  for (uint32_t a = 0x0100; a < 0x2000; ++a) {
    if (a < 0x0200) continue;
    EXPECT_EQ(after.ram[a], expected.ram[a]) << what << " byte $" << qel_test::hex_word(a);
  }
}

inline bool has(const std::vector<uint32_t>& v, uint32_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

}  // namespace platform_tests
