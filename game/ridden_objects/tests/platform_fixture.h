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
// The stubs (each logs the tag, A, X, Y and DP $82) do only what these
// routines rely on:
// - the movement routine (Player_CallStateRoutine, JSR): Y := DP $82, both
//   positions moved by the whole pixels of the speeds, the X fraction set to
//   $00AB; routine 3 also adds $0040 to the X speed;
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
//   kept, they return X = DP $82 and the carry clear, with A, Y and DP $76
//   spoiled;
// - the terrain height is the cell kSurface; the probe leaves DP $4C
//   spoiled, as scratch.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "game/ridden_objects/ridden_objects_platform_landing.bodies.h"
#include "game/ridden_objects/ridden_objects_platform_sprite.bodies.h"
#include "game/ridden_objects/ridden_objects_platform_landing.image.h"
#include "game/ridden_objects/ridden_objects_platform_sprite.image.h"
#include "game/tests/callee_stubs.h"
#include "game/tests/fixture_names.h"
#include "game/tests/logged_inputs.h"
#include "game/wram.h"
#include "runtime/cpu_state.h"
#include "game/tests/slot_call.h"
#include "testsupport/game_fixture.h"
#include "testsupport/test_env.h"

namespace platform_tests {

using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kRoutines[] = {
#include "game/ridden_objects/ridden_objects_platform_landing.routine_rows.inc"
#include "game/ridden_objects/ridden_objects_platform_sprite.routine_rows.inc"
};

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
                   kTagAlive2 = 0xF4EE, kTagWindow = 0xF849, kTagSurface = 0x8000,
                   kTagOther = 0xF800;

// Test cells (bank $7F): the keep-alive and window stubs free the actor
// while kOutside is not 0; the terrain stub answers kSurface.
constexpr uint32_t kOutside = 0x7F7FE0, kSurface = 0x7F7FE2;

// Slots: the two player characters, the platform, ordinary riders.
constexpr uint16_t kLead = 0x02, kSecond = 0x04, kPlatform = 0x10, kRiderA = 0x0C, kRiderB = 0x16, kHigh = 0x1E;

// The platform sprite's states in the order of the synthetic table.
constexpr uint32_t kHandlers[5] = {kInert, kLedge, kMoving, kWaiting, kStarted};

// What the stubs log: the tag, A, X, Y and the slot at DP $82.
struct Call {
  uint16_t tag, a, x, y, slot;
  bool operator==(const Call&) const = default;
};
QEL_TEST_PRINTABLE_ROW(Call)

// The scans' shared candidate test ($C3:E000, X = the candidate: carry set
// on overlap) and their loop from DP $88 down ($C3:E100), and the
// line-guide platform's routine: its speeds pushed around the far platform
// step and pulled back after it.
inline std::string helper_source() {
  return qel_test::kCandidateScanSource + R"(
    org $B6:F000
    LDX $82; LDA $0E89,X; PHA; LDA $0EF1,X; PHA
    JSL $BF:EAA8
    LDX $82; PLA; STA $0EF1,X; PLA; STA $0E89,X
    RTL
  )";
}

// Each stub keeps or returns what its callee's text says (the velocity X,
// A and Y; the box and the animation step X = the slot; the scans X = the
// slot found and Y; the probe X = the slot and A = the height; the
// keep-alive checks the carry) and spoils the rest. Each logs A, X and Y
// where the text names them as the callee's input (0 in place of the
// others), then DP $82.
inline std::vector<qel_test::Stub> stubs() {
  using qel_test::kLogA;
  using qel_test::kLogX;
  using qel_test::kLogY;
  using qel_test::kNotAnInput;
  using qel_test::Stub;
  const auto logs = [](const qel_test::Logged& a, const qel_test::Logged& x, const qel_test::Logged& y) {
    return std::vector<qel_test::Logged>{a, x, y, qel_test::log_dp(0x82)};
  };
  const std::vector<qel_test::Logged> none = logs(kNotAnInput, kNotAnInput, kNotAnInput);
  const std::vector<qel_test::Logged> mask = logs(kLogA, kNotAnInput, kNotAnInput);
  const std::vector<qel_test::Logged> mask_record = logs(kLogA, kNotAnInput, kLogY);
  const unsigned all = qel_test::kSpoilAll;
  return {
      // The movement routine (A = the number) and the velocity, near
      // callees in bank $BF.
      Stub{.at = 0xBFF179, .near = true, .logs = mask,
           .work = " PHA; LDY $82\n"
                   " LDA $0E89,Y; XBA; AND #$00FF; BIT #$0080; BEQ mv_x; ORA #$FF00\n"
                   "mv_x: CLC; ADC $0B19,Y; STA $0B19,Y\n"
                   " LDA $0EF1,Y; XBA; AND #$00FF; BIT #$0080; BEQ mv_y; ORA #$FF00\n"
                   "mv_y: CLC; ADC $0BC1,Y; STA $0BC1,Y\n"
                   " LDA #$00AB; STA $0DB9,Y\n"
                   " PLA; CMP #$0003; BNE done; LDA $0E89,Y; CLC; ADC #$0040; STA $0E89,Y",
           .spoils = all},
      // The velocity returns "X = slot offset; A = new `Sprite_YPos`; ...; Y
      // unchanged" (the work ends so); "$21-$22 or $25-$26 hold the last
      // velocity stored".
      Stub{.at = 0xBFB075, .near = true, .logs = none,
           .work = qel_test::kWholePixelsWork,
           .spoils = qel_test::kSetCarry, .scratch = {0x21, 0x25}},
      // The box "returns X = dp $82, Y = the pose's record address".
      Stub{.at = 0xBBA4D5, .logs = none,
           .work = " LDX $82; STX $B6\n"
                   " LDA $0B19,X; SEC; SBC #$0010; STA $A6; CLC; ADC #$001F; STA $AA\n"
                   " LDA $0BC1,X; STA $A8; SEC; SBC #$0008; STA $AC\n" + qel_test::kHitboxReturn,
           .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry},
      // The record scans: on a hit "dp $88 = X = first overlapping slot",
      // none "dp $88 = 0, X = 2"; "Y unchanged in every case".
      Stub{.at = 0xBBA663, .logs = mask_record,
           .work = " STA $B8; LDA #$001E; STA $88; JSL $C3:E100; BCS done; LDX #$0002",
           .spoils = qel_test::kSpoilA},
      Stub{.at = 0xBBA66A, .logs = logs(kNotAnInput, kNotAnInput, kLogY),
           .work = " JSL $C3:E100; BCS done; LDX #$0002", .spoils = qel_test::kSpoilA},
      // The player test: "A = P"; with carry set "dp $88 = P, X = P"; "Y
      // unchanged".
      Stub{.at = 0xBBA64A, .logs = mask_record,
           .work = " STA $B8; LDX #$0002; LDA $056F; CMP #$0002; BNE pt_slot; LDX #$0004\n"
                   "pt_slot: JSL $C3:E000; BCC pt_miss; STX $88; TXA; RTL\n"
                   "pt_miss: TXA",
           .spoils = qel_test::kSpoilX | qel_test::kClearCarry},
      // The animation step lowers the timer; it leaves "X = the actor's slot
      // offset" and the script's data bank.
      Stub{.at = 0xBE80E1, .logs = none, .work = " LDX $82; DEC $1105,X\n" + qel_test::kAnimAdvanceReturn,
           .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry},
      // Kept, the checks return "X = `Sprite_CurrentSlot`"; A, Y and DP $76
      // are the callee's.
      qel_test::keep_alive_stub(0xBDF4DF, none, " CLC; LDA $7F:7FE0; BEQ ka_df; STZ $0D45,X; SEC\nka_df:"),
      qel_test::keep_alive_stub(0xBDF4EE, none, " CLC; LDA $7F:7FE0; BEQ ka_ee; STZ $0D45,X; SEC\nka_ee:"),
      // The vertical check answers "carry clear" for an actor it keeps, with
      // X as its window test leaves it; freed, it continues in a release that
      // "leaves X holding the current actor's slot offset (dp $82)" and
      // clears the carry as well; its window test has a vertical part, so DP
      // $76 is overwritten.
      Stub{.at = 0xBDF849, .logs = none, .work = " LDX $82; LDA $7F:7FE0; BEQ vk_in; STZ $0D45,X\nvk_in:",
           .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kClearCarry, .scratch = {0x76}},
      // The probe: "X = the slot offset of an actor"; it returns "A =
      // surface Y ...; X = the slot again (reloaded from $08AB); ...; data
      // bank $81"; DP $4C and $08AB "are used as scratch" ($08AB := X).
      Stub{.at = 0x818000, .logs = logs(kNotAnInput, kLogX, kNotAnInput),
           .work = qel_test::kSurfaceProbeReturn + "\n LDA $7F:7FE2",
           .spoils = qel_test::kSpoilY | qel_test::kSetCarry, .scratch = {0x4C}},
      // A state handler without a body, "entered with X = state times 2 and
      // Y = the actor's slot offset".
      Stub{.at = kOtherHandler, .logs = logs(kNotAnInput, kLogX, kLogY), .in_place = true},
  };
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

struct Machine : qel_test::GameMachine {
  std::vector<Call> log() const { return rows<Call>(); }
  uint16_t f(uint16_t base, uint16_t slot) const { return field(base, slot); }
};

// How an entry is entered: registers at entry and the call kind. What an
// entry leaves empty (and the data bank and the flags) is the caller's,
// which the harness varies.
struct Entry {
  uint32_t at;
  uint8_t call_kind = kCallKindJsr;
  std::optional<uint16_t> a, x, y;
  std::optional<uint8_t> db;
};
// The mains and the state handlers are reached by the actor loop's long
// call, a main "with the actor's Sprite_Type in A"; a handler gets X =
// state x 2 and Y = the actor.
inline Entry main_entry(uint32_t at) { return {at, kCallKindJsl, 0x0039}; }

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
      qel_test::place_stubs(*x, stubs());
      x->place(helper_source());
      x->place(default_table());
    }
    qel_test::add_routines(h, kRoutines);
  }
  void place_table(const std::string& t) {
    h.place(t);
    plain.place(t);
  }
  void prepare(uint16_t slot, const Entry& e) {
    for (DiffHarness* x : {&h, &plain}) qel_test::start_slot_call(*x, m, slot, e);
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
    qel_test::run_both(plain, h, e.at, {.call_kind = e.call_kind});
    m.ram = o.wram;
    return o;
  }
  // A caller without a body (the synthetic line-guide routine): run in the
  // interpreter, its callees through their bodies, against the image
  // without bodies.
  MachineOutcome call_from_guest(const Entry& e, uint16_t slot) {
    m.clear_log();
    prepare(slot, e);
    const MachineOutcome o = qel_test::run_both(plain, h, e.at, {.call_kind = e.call_kind});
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
    return qel_test::slot_call_cuts(h, m, e.at, slot, e, {.cuts = static_cast<uint64_t>(cuts)});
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

using qel_test::has;

}  // namespace platform_tests
