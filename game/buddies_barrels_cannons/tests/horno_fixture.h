// What the animal buddy's tests share: its state, helper and mount
// listings with their bodies, a synthetic image with the buddy's state
// table, the vertical-speed table and stubs for every callee of other
// families (each appends to a call log), a frame driver that runs a state
// routine interpreted and as bodies from the same machine (which must
// agree), and a model of the buddy's frame written from the stated steps
// and the stubs' behaviour, whose work RAM and call log the machine must
// match.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "game/buddies_barrels_cannons/buddies_barrels_cannons_buddy_dispatch.bodies.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_horno.bodies.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_horno_helpers.bodies.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_horno_mount.bodies.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_buddy_dispatch.image.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_horno.image.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_horno_helpers.image.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_horno_mount.image.h"
#include "game/buddies_barrels_cannons/tests/logged_calls.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "runtime/cpu_state.h"
#include "game/buddies_barrels_cannons/tests/player_characters.h"
#include "game/tests/callee_stubs.h"
#include "testsupport/game_fixture.h"
#include "testsupport/test_env.h"

namespace horno {

using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kTypeMainRoutines[] = {
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_buddy_dispatch.routine_rows.inc"
};
inline const qel_test::RoutineRow kRoutines[] = {
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_horno.routine_rows.inc"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_horno_helpers.routine_rows.inc"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_horno_mount.routine_rows.inc"
};

// The state routines by state number, as the type main's table at
// $BF:CACA names them.
constexpr uint32_t kStateTable = 0xBFCACA;
constexpr uint32_t kStates[8] = {0xBFCB0C, 0xBFCB18, 0xBFCB2A, 0xBFCB5D, 0xBFCB88, 0xBFCB9A, 0xBFCB9B, 0xBFCBDC};
// Helpers and the riderless tail.
constexpr uint32_t kRiderStep = 0xBFC8CB, kRiderlessEvents = 0xBFC906, kRiddenEvents = 0xBFC927,
                   kPendingAttr = 0xBFCAA0, kRange = 0xBFCADA, kTail = 0xBFCAFA, kAnimTail = 0xBFCB07,
                   kReturn = 0xBFCB0B, kCountdown = 0xBFCBF9, kMountTest = 0xBFCC24;

// The vertical-speed bytes at $BF:CC14 (the high bytes of the Y speeds).
constexpr uint8_t kBobBytes[16] = {0x02, 0x01, 0x00, 0xFF, 0xFE, 0x03, 0xFD, 0x04,
                                   0xFC, 0x05, 0xFB, 0x06, 0xFA, 0x07, 0xF9, 0x7F};

// Log tags: the low word of the callee's address. Each entry holds the
// tag, A and DP $82 at the call.
constexpr uint16_t kTagDespawn = 0xF476, kTagGravity = 0xB12B, kTagSpeedStep = 0xB18C,
                   kTagCycle = 0xA89A, kTagTerrainB = 0xFB7F, kTagTerrainA = 0xACDA, kTagAnimStart = 0x8086,
                   kTagAnim = 0x80E1, kTagRideAnim = 0x8092, kTagHitbox = 0xA4D5, kTagOverlap = 0xA574,
                   kTagWindow = 0xF7D0;

// Test cells (bank $7F): while kWall is not 0 the terrain stubs stop the
// actor at a wall; while kOutside is not 0 the camera-window test answers
// "outside".
constexpr uint32_t kWall = 0x7F7FF0, kOutside = 0x7F7FF2;
constexpr uint32_t kWallCell = kWall - 0x7E0000, kOutsideCell = kOutside - 0x7E0000;

// Slots: the two player characters and the buddy.
constexpr uint16_t kLead = 0x02, kSecond = 0x04, kBuddy = 0x0A;

// A call as the stubs log it: the tag, A and DP $82.
using Call = buddy_calls::SlotCall;

// The stubs log {tag, A, DP $82} and do the stated work that the buddy's
// routines rely on.
inline std::vector<qel_test::Stub> stubs() {
  using qel_test::Stub;
  using enum qel_test::Spoil;
  constexpr unsigned kAll = qel_test::kSpoilAll;
  const std::vector<qel_test::Logged>& logs = buddy_calls::kLogASlot;
  // Both terrain stubs: whole pixels of both speeds; at a wall (kWall) the
  // X speeds are zeroed and bit 1 ORed into the contact flags.
  const std::string terrain = qel_test::kWholePixelsWork +
                              "\n LDA $7F:7FF0; BEQ done\n"
                              " STZ $0E89,X; STZ $0F25,X; LDA $12A5,X; ORA #$0002; STA $12A5,X";
  return {
      Stub{.at = 0xBDF476, .logs = logs, .work = " LDX $82; STZ $0D45,X", .spoils = kAll},
      Stub{.at = 0xBFB12B, .near = true, .logs = logs,
           .work = qel_test::kGravityWork, .spoils = qel_test::kSetCarry},
      // The speed step: "Y := the slot, A := the actor's step setting
      // $11D5, then `CODE_BFB191`", which returns "X = rate times two; A =
      // new `Sprite_XSpeed`; Y unchanged".
      Stub{.at = 0xBFB18C, .logs = logs, .work = qel_test::kOwnRateSpeedStepReturn,
           .spoils = qel_test::kSetCarry},
      Stub{.at = 0xBFA89A, .near = true, .logs = logs, .work = " LDX $82; LDY $12A5,X\n" + qel_test::kCycleContactFlagsWork, .spoils = qel_test::kSetCarry},
      Stub{.at = 0xBFFB7F, .near = true, .logs = logs, .work = terrain, .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry},
      Stub{.at = 0xBFACDA, .near = true, .logs = logs, .work = terrain, .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry},
      // Anim_Start of A + type - 9: the number and the normal speed. The
      // starts leave "whatever the `Anim_Start` step leaves: X = the actor's
      // slot offset, data bank $BE"; the step leaves X the slot and the
      // script's data bank.
      Stub{.at = 0xBE8086, .logs = logs,
           .work = " LDX $82; CLC; ADC $0D45,X; SEC; SBC #$0009; STA $10D1,X; LDA #$0100; STA $1139,X\n" + qel_test::kAnimStartReturn, .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry},
      // The step as a frame whose timer runs on: "X = the actor's slot
      // offset", the data bank "$BE when the step read the script, otherwise
      // the caller's" (the bobbing state's bank "stays so after the routine").
      Stub{.at = 0xBE80E1, .logs = logs, .work = " LDX $82", .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry},
      // The riding animation: A + the ridden buddy's type - 9 into the
      // character's requested animation, $68 more for the second character,
      // started on the current actor; it returns as the start does (X = the
      // actor's slot offset), DP $7A its scratch.
      Stub{.at = 0xBE8092, .logs = logs,
           .work = " LDY $84; PHA; LDA $0512,Y; TAX; PLA; CLC; ADC $0D45,X; SEC; SBC #$0009; STA $16AD,Y\n"
                   " CPY #$0000; BEQ lead; CLC; ADC #$0068\n"
                   "lead: LDX $82; STA $10D1,X; LDA #$0100; STA $1139,X\n" + qel_test::kAnimStartReturn,
           .spoils = kSpoilA | kSpoilY | kSetCarry, .scratch = {0x7A}},
      Stub{.at = 0xBBA4D5, .logs = logs, .work = qel_test::kBoxWork, .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry},
      Stub{.at = 0xBBA574, .logs = logs, .work = qel_test::kActivePlayerOverlapWork, .spoils = kSpoilX | kSpoilY},
      qel_test::camera_window_stub(" LDA $7F:7FF2; CMP #$0001", logs),
  };
}

inline std::string rom_source() {
  std::string s = qel_test::kActivePlayerSlotSource;
  // The buddy's state table and the bob bytes.
  s += qel_test::words_source(kStateTable, {0xCB0C, 0xCB18, 0xCB2A, 0xCB5D, 0xCB88, 0xCB9A, 0xCB9B, 0xCBDC});
  return s + qel_test::bytes_source(0xBFCC14, std::vector<uint8_t>(std::begin(kBobBytes), std::end(kBobBytes)));
}

// ---- the machine carried from frame to frame -------------------------------------

using qel_test::get;
using qel_test::put;

// Work RAM as the frames leave it (bank $7F offsets + $10000).
struct Machine : qel_test::GameMachine {
  std::vector<Call> log() const { return rows<Call>(); }
};

// The state the type main hands a state routine: "Y = the actor's slot
// offset and X = state x 2" (A = X after its shift), DP $82 = the slot.
// The flags and the data bank are the caller's, which the harness varies.
inline std::function<void(CpuState&)> entry_state(const Machine& m, uint16_t slot) {
  const uint16_t state2 = static_cast<uint16_t>(m.field(wram::Sprite_State, slot) * 2);
  return [slot, state2](CpuState& c) {
    c.y = slot;
    c.x = c.a = state2;
    qel_test::set_wram16(0x7E0000u + wram::Sprite_CurrentSlot, slot);
  };
}
inline void prepare(DiffHarness& h, const Machine& m, uint16_t slot) {
  qel_test::start_from(h, m, entry_state(m, slot));
}

// One run of `entry` for the actor in `slot`, with a fresh log:
// interpreted and as bodies, which must agree; the machine takes the body
// run's work RAM.
inline MachineOutcome run_entry(DiffHarness& h, Machine& m, uint32_t entry, uint16_t slot,
                                uint8_t kind = kCallKindJsl) {
  return qel_test::run_from(h, m, entry, entry_state(m, slot), {.call_kind = kind});
}

// One frame of the buddy: its type main, which jumps through the state
// table to the state routine for its state.
constexpr uint32_t kTypeMain = 0xBFCABF;
inline MachineOutcome run_frame(DiffHarness& h, Machine& m, uint16_t slot) {
  EXPECT_LT(m.field(wram::Sprite_State, slot), 8);
  return run_entry(h, m, kTypeMain, slot);
}

// Deadline cuts all through a run (about 120 of them, and every 8 master
// clocks over the first 256, where the entry and its first call are): each
// cut ends as the uncut run; returns the distinct addresses the body first
// yielded at.
inline std::vector<uint32_t> cut_entry(DiffHarness& h, Machine& m, uint32_t entry, uint16_t slot,
                                       uint8_t kind = kCallKindJsl) {
  m.clear_log();
  prepare(h, m, slot);
  return qel_test::cut_all_through(h, entry, {.cuts = 120, .dense = 32}, {.call_kind = kind});
}
using qel_test::has;

// ---- the model: the stated steps and the stubs on a machine copy ------------------

inline int16_t whole_pixels(uint16_t speed) { return static_cast<int8_t>(speed >> 8); }

struct Model {
  Machine w;
  std::vector<Call> calls;

  uint16_t cur() const { return w(wram::Sprite_CurrentSlot); }
  uint16_t f(uint16_t base, uint16_t slot) const { return w.field(base, slot); }
  void set(uint16_t base, uint16_t slot, uint16_t v) { w.set_field(base, slot, v); }
  void log(uint16_t tag, uint16_t value = 0) { calls.push_back({tag, value, cur()}); }
  uint16_t player() const {
    const uint16_t p = w(wram::Game_CurrentPlayer);
    return (p == 1 || p == 2) ? static_cast<uint16_t>(2 * p) : 2;
  }

  // Stubs.
  void despawn(uint16_t b) {
    log(kTagDespawn);
    set(wram::Sprite_Type, b, 0);
  }
  void anim_start(uint16_t b, uint16_t base) {
    log(kTagAnimStart, base);
    set(wram::Sprite_Animation, b, static_cast<uint16_t>(base + f(wram::Sprite_Type, b) - 9));
    set(wram::Sprite_AnimSpeed, b, 0x0100);
  }
  void cycle(uint16_t b) {
    log(kTagCycle);
    const uint16_t old = f(wram::Sprite_ContactFlags, b);
    const uint16_t shifted = static_cast<uint16_t>((old & 0x00FF) << 8);
    w.set(0x0076, shifted);
    set(wram::Sprite_ContactFlags, b, static_cast<uint16_t>(shifted | ((old & 0x00F0) >> 4)));
  }
  void terrain(uint16_t tag, uint16_t b) {
    log(tag);
    set(wram::Sprite_XPos, b, static_cast<uint16_t>(f(wram::Sprite_XPos, b) + whole_pixels(f(wram::Sprite_XSpeed, b))));
    set(wram::Sprite_YPos, b, static_cast<uint16_t>(f(wram::Sprite_YPos, b) + whole_pixels(f(wram::Sprite_YSpeed, b))));
    if (w(kWallCell) != 0) {
      set(wram::Sprite_XSpeed, b, 0);
      set(wram::Sprite_TargetXSpeed, b, 0);
      set(wram::Sprite_ContactFlags, b, f(wram::Sprite_ContactFlags, b) | 0x0002);
    }
  }

  // The helpers.
  bool riderless_events(uint16_t b) {
    const uint16_t e = f(wram::Sprite_HitEvent, b);
    if (e == 0) return false;
    set(wram::Sprite_HitEvent, b, 0);
    if (e != 0x0008) return false;
    set(wram::Sprite_State, b, 1);
    set(wram::Sprite_YSpeed, b, 0);
    set(wram::Sprite_AnimSpeed, b, 0);
    return true;
  }
  bool ridden_events(uint16_t b) {
    const uint16_t e = f(wram::Sprite_HitEvent, b);
    if (e == 0) return false;
    set(wram::Sprite_HitEvent, b, 0);
    const bool other = f(wram::Sprite_Type, b) == 0x000C;
    if (e == 0x0008) {
      set(wram::Sprite_State, b, other ? 3 : 0);
      set(wram::Sprite_Var11A1, b, 8);
      set(wram::Sprite_XSpeed, b, 0);
      set(wram::Sprite_TargetXSpeed, b, 0);
      set(wram::Sprite_YSpeed, b, 0);
      anim_start(b, 0x00F3);
      return true;
    }
    if (e == 0x0010) {
      set(wram::Sprite_State, b, other ? 6 : 2);
      set(wram::Sprite_Var11A1, b, 8);
      anim_start(b, 0x00F7);
      return true;
    }
    return false;
  }
  void rider_step(uint16_t b) {
    const uint16_t r = f(wram::Sprite_Var1375, b);
    const uint16_t attr = f(wram::Sprite_OamAttr, b), off = f(wram::Sprite_Var13E9, b);
    const uint16_t rx = f(wram::Sprite_XPos, r);
    set(wram::Sprite_XPos, b, static_cast<uint16_t>((attr & 0x4000) ? rx - off : rx + off));
    set(wram::Sprite_YPos, b, static_cast<uint16_t>(f(wram::Sprite_YPos, r) + f(wram::Sprite_Var145D, b)));
    set(wram::Sprite_OamAttr, b, static_cast<uint16_t>((f(wram::Sprite_OamAttr, r) & 0xC000) | (attr & 0x3FFF)));
  }
  void pending_attr(uint16_t b) {
    if (!(f(wram::Sprite_Var1271, b) & 0x4000)) return;
    if (f(wram::Sprite_Pose, b) != f(wram::Sprite_DisplayedPose, b)) return;
    set(wram::Sprite_Var1271, b, f(wram::Sprite_Var1271, b) & 0xBFFF);
    set(wram::Sprite_OamAttr, b, f(wram::Sprite_Var0E55, b));
  }
  bool range(uint16_t b) {
    uint16_t d = static_cast<uint16_t>(f(wram::Sprite_XPos, player()) - f(wram::Sprite_XPos, b));
    if (d & 0x8000) d = static_cast<uint16_t>(-d);
    if (d < 0x0200) return false;
    despawn(b);
    return true;
  }
  void tail(uint16_t b) {
    log(kTagGravity);
    uint16_t y = static_cast<uint16_t>(f(wram::Sprite_YSpeed, b) + 0xFF90);
    if ((y & 0x8000) && y < 0xF800) y = 0xF800;
    set(wram::Sprite_YSpeed, b, y);
    log(kTagSpeedStep);
    cycle(b);
    terrain(kTagTerrainB, b);
    log(kTagAnim);
  }
  void turn(uint16_t b, uint16_t speed) {
    if (!(f(wram::Sprite_ContactFlags, b) & 0x0002)) return;
    const uint16_t attr = f(wram::Sprite_OamAttr, b) ^ 0x4000;
    set(wram::Sprite_OamAttr, b, attr);
    const uint16_t v = (attr & 0x4000) ? static_cast<uint16_t>(-speed) : speed;
    set(wram::Sprite_XSpeed, b, v);
    set(wram::Sprite_TargetXSpeed, b, v);
  }
  bool countdown(uint16_t b) {
    log(kTagWindow);
    w.set(0x0076, qel_test::kSpoiledScratch);  // the window test's "A and dp $76 are changed"
    if (w(kOutsideCell) == 0) {
      set(wram::Sprite_Var14C5, b, 0x012C);
      return false;
    }
    const uint16_t c = static_cast<uint16_t>(f(wram::Sprite_Var14C5, b) - 1);
    set(wram::Sprite_Var14C5, b, c);
    return (c & 0x8000) != 0;
  }
  bool mount(uint16_t b) {
    log(kTagHitbox);
    const uint16_t x = f(wram::Sprite_XPos, b);
    w.set(0x00A6, static_cast<uint16_t>(x - 8));
    w.set(0x00AA, static_cast<uint16_t>(x + 8));
    w.set(0x00B6, b);
    log(kTagOverlap, 1);
    const uint16_t p = player();
    const uint16_t px = f(wram::Sprite_XPos, p);
    if (!(f(wram::Sprite_Var11A1, p) & 1) || px < w(0x00A6) || px > w(0x00AA)) return false;
    w.set(wram::Hitbox_ScanSlot, p);
    if (f(wram::Sprite_HitEvent, p) & 0x8000) return false;
    const uint16_t ci = static_cast<uint16_t>(p - 2);
    w.set(wram::Player_CharIndex, ci);
    if (w(wram::Buddy_Slot1 + ci) != 0) return false;
    if (w(wram::Player_RequestedAnimation + ci) == 0x0065) return false;
    w.set(wram::Buddy_Slot1 + ci, b);
    w.set(wram::LevelExit_Word0516, f(wram::Sprite_Type, b));
    set(wram::Sprite_State, b, 4);
    set(wram::Sprite_Var1375, b, p);
    set(wram::Sprite_HitEvent, p, 0x8008);
    set(wram::Sprite_State, p, 0x0030);
    set(wram::Sprite_Var11A1, p, 0x00C3);
    set(wram::Sprite_Var13E9, b, 0);
    set(wram::Sprite_Var145D, b, 0);
    set(wram::Sprite_CurrentOamZ, p, 0x00DC);
    set(wram::Sprite_CurrentOamZ, b, 0x00E4);
    set(wram::Sprite_XPos, p, f(wram::Sprite_XPos, b));
    set(wram::Sprite_YPos, p, f(wram::Sprite_YPos, b));
    const uint16_t pa = f(wram::Sprite_OamAttr, p), ha = f(wram::Sprite_OamAttr, b);
    w.set(0x0076, ha);
    set(wram::Sprite_Var0E55, b, static_cast<uint16_t>((ha & ~0x0E00) | (pa & 0x0E00)));
    set(wram::Sprite_Var1271, b, f(wram::Sprite_Var1271, b) | 0x4000);
    set(wram::Sprite_OamAttr, p, static_cast<uint16_t>((pa & ~0x0E00) | (ha & 0x0E00)));
    // The riding animation on the character as the current actor.
    w.set(wram::Sprite_CurrentSlot, p);
    log(kTagRideAnim, 0x0032);
    const uint16_t number = static_cast<uint16_t>(0x0032 + f(wram::Sprite_Type, b) - 9);
    w.set(wram::Player_RequestedAnimation + ci, number);
    set(wram::Sprite_Animation, p, static_cast<uint16_t>(number + (ci ? 0x68 : 0)));
    set(wram::Sprite_AnimSpeed, p, 0x0100);
    w.set(wram::Sprite_CurrentSlot, b);
    return true;
  }

  // One frame of the buddy in slot b in its state.
  void frame(uint16_t b) {
    calls.clear();
    w.set(wram::Sprite_CurrentSlot, b);
    switch (f(wram::Sprite_State, b)) {
      case 0:
        if (riderless_events(b)) return log(kTagAnim);
        if (range(b)) return;
        return tail(b);
      case 1:
      case 4:
        pending_attr(b);
        if (!ridden_events(b)) rider_step(b);
        return log(kTagAnim);
      case 2:
        if (riderless_events(b)) return log(kTagAnim);
        if (range(b)) return;
        turn(b, 0x0400);
        return tail(b);
      case 3: {
        if (mount(b)) return;
        const uint16_t fc = w(wram::FrameCounter);
        const uint16_t i = (fc & 1) ? 1 : ((fc >> 1) & 15);
        set(wram::Sprite_YSpeed, b, static_cast<uint16_t>(kBobBytes[i] << 8));
        cycle(b);
        terrain(kTagTerrainA, b);
        return log(kTagAnim);
      }
      case 6:
        if (mount(b)) return;
        if (countdown(b)) return despawn(b);
        turn(b, 0x0200);
        cycle(b);
        terrain(kTagTerrainA, b);
        return log(kTagAnim);
      case 7:
        pending_attr(b);
        if (!ridden_events(b)) {
          set(wram::Sprite_XPos, b, 0);
          set(wram::Sprite_YPos, b, 0);
        }
        return log(kTagAnim);
      default:
        return;
    }
  }
};

// The calls whose A the routines do not set are compared by tag and DP $82.
inline std::vector<Call> normalised(std::vector<Call> log) {
  for (Call& c : log) {
    if (c.tag != kTagAnimStart && c.tag != kTagRideAnim && c.tag != kTagOverlap) c.value = 0;
  }
  return log;
}

// Work RAM outside the stack and the call log: the actor table, the
// per-character words and the direct-page words the routines and stubs use.
inline void expect_same_world(const Machine& got, const Machine& want, int frame) {
  for (uint32_t a = 0x0400; a < 0x2000; a += 2) {
    ASSERT_EQ(got(a), want(a)) << "frame " << frame << " word $" << qel_test::hex_word(a);
  }
  for (const uint32_t a : {0x0028u, 0x0076u, 0x0082u, 0x0084u, 0x0088u, 0x00A6u, 0x00AAu, 0x00B6u}) {
    ASSERT_EQ(got(a), want(a)) << "frame " << frame << " DP $" << qel_test::hex_word(a);
  }
}

class BuddyTest : public ::testing::Test {
 protected:
  DiffHarness h;
  Machine m;
  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::place_listings(h, {&qel_listing::buddies_barrels_cannons_horno,
                                 &qel_listing::buddies_barrels_cannons_horno_helpers,
                                 &qel_listing::buddies_barrels_cannons_horno_mount}, kRoutines);
    qel_test::place_listings(h, {&qel_listing::buddies_barrels_cannons_buddy_dispatch}, kTypeMainRoutines);
    qel_test::place_stubs(h, stubs());
    h.place(rom_source());
  }
  // A Horno (or another buddy type) in kBuddy with the lead character near
  // it; the second character stands far off.
  void buddy(uint16_t state, uint16_t type = 0x0009) {
    bbc_players::put_player_characters(m);
    m.set_field(wram::Sprite_Type, kBuddy, type);
    m.set_field(wram::Sprite_State, kBuddy, state);
    m.set_field(wram::Sprite_XPos, kBuddy, 0x0340);
    m.set_field(wram::Sprite_YPos, kBuddy, 0x0080);
    m.set_field(wram::Sprite_OamAttr, kBuddy, 0x3A03);
    m.set_field(wram::Sprite_XSpeed, kBuddy, 0x0180);
    m.set_field(wram::Sprite_TargetXSpeed, kBuddy, 0x0180);
    m.set_field(wram::Sprite_YSpeed, kBuddy, 0xFF00);
    m.set_field(wram::Sprite_AnimSpeed, kBuddy, 0x0100);
    m.set_field(wram::Sprite_Var11A1, kBuddy, 0x0008);
  }
  // Rides: the lead character is the buddy's rider.
  void ridden(uint16_t state, uint16_t type = 0x0009) {
    buddy(state, type);
    m.set_field(wram::Sprite_Var1375, kBuddy, kLead);
    m.set_field(wram::Sprite_Var11A1, kBuddy, 0x0000);
    m.set(wram::Buddy_Slot1, kBuddy);
    m.set(wram::LevelExit_Word0516, type);
  }
  // One frame through the bodies and the interpreter, then against the
  // model.
  void frame(Model& md, int n = 0) {
    run_frame(h, m, kBuddy);
    md.frame(kBuddy);
    expect_same_world(m, md.w, n);
    ASSERT_EQ(normalised(m.log()), normalised(md.calls)) << "frame " << n;
  }
  Model model() { return Model{m, {}}; }
};

}  // namespace horno
