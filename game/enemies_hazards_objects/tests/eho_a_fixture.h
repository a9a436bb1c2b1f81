// What the light tests share: the listings of the light controller, the
// light-switch barrel and the ceiling light with their bodies, a synthetic
// image with the state tables, flicker lists and swing table at their guest
// addresses, stubs for the routines the bodies call, and a frame driver that
// runs a few actors in slot order as the actor loop would.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "game/enemies_hazards_objects/enemies_hazards_objects_ceiling_light.bodies.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_light_controller.bodies.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_light_switch_barrel.bodies.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_ceiling_light.image.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_light_controller.image.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_light_switch_barrel.image.h"
#include "game/wram.h"
#include "runtime/body_kit.h"
#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"

namespace eho_a_test {

using qel_test::DiffHarness;
using qel_test::MachineOutcome;
using qel_test::word;

#define QEL_ROUTINE QEL_TEST_ROUTINE_ROW
inline const qel_test::RoutineRow kLightRoutines[] = {
#include "game/enemies_hazards_objects/enemies_hazards_objects_ceiling_light.routines.inc"
#include "game/enemies_hazards_objects/enemies_hazards_objects_light_controller.routines.inc"
#include "game/enemies_hazards_objects/enemies_hazards_objects_light_switch_barrel.routines.inc"
};
#undef QEL_ROUTINE

// Entries.
constexpr uint32_t kController = 0xB6BE28, kBarrel = 0xB6BFC2, kLamp = 0xB6BA36, kLook = 0xB6C03F,
                   kFlicker = 0xB6BF86, kDuplicate = 0xB6BF66, kLampPose = 0xB6BA57;

// The words the lights share.
constexpr uint16_t kFlags = wram::Level_StatusFlags;  // bit 8 light requested, bit 9 lights on
constexpr uint16_t kTimeLeft = wram::Light_State;     // frames the lights stay on
constexpr uint16_t kRequest = 0x0100, kLightsOn = 0x0200;
constexpr uint16_t kLightX = wram::Level_RasterWorldX, kLightY = wram::Level_LightY;
constexpr uint16_t kNoLight = 0xFE00;

// Fields as these types use them.
constexpr uint16_t kListPtr = wram::Sprite_Var1375, kFlickerCount = wram::Sprite_Var13E9,
                   kOnTime = wram::Sprite_Var145D, kOffTime = wram::Sprite_Var1491, kCountdown = wram::Sprite_Var14C5;
constexpr uint16_t kLitTime = wram::Sprite_Var1375, kRest = wram::Sprite_Var13E9;  // the barrel's

// Slots (offsets).
constexpr uint16_t kPlayer = 0x02, kControllerSlot = 0x08, kBarrelSlot = 0x0A, kLampSlot = 0x0C,
                   kBarrel2Slot = 0x0E, kLamp2Slot = 0x10;

// The stubs' log: a count of bytes at $1F00, the words from $1F02.
constexpr uint16_t kLogCount = 0x1F00, kLog = 0x1F02;
// Scripts: kScriptTouch not 0 = the overlap test finds the active player
// (carry set) when the mask in A is $0041; kScriptGone not 0 = the window
// check frees the current actor.
constexpr uint16_t kScriptTouch = 0x1F80, kScriptGone = 0x1F82;

// The marks the stubs log (the callee's address in its bank).
constexpr uint16_t kHitbox = 0xA4D5, kOverlap = 0xA574, kPalette = 0xF23A, kKeepAlive = 0xF4DF, kClear = 0xF488,
                   kSound = 0xFB27, kWindow = 0xBCA2;

inline uint16_t field(const MachineOutcome& o, uint16_t base, uint16_t slot) {
  return word(o, static_cast<uint16_t>(base + slot));
}
inline void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }
inline void set_field(uint16_t base, uint16_t slot, uint16_t value) {
  set16(static_cast<uint16_t>(base + slot), value);
}
inline std::vector<uint16_t> logged(const MachineOutcome& o) {
  std::vector<uint16_t> out;
  for (uint16_t i = 0; i < word(o, kLogCount); i += 2) out.push_back(word(o, static_cast<uint16_t>(kLog + i)));
  return out;
}

// The stubs:
// - the hitbox logs its mark;
// - the overlap test logs (mark, A); carry set when the script says touch
//   and A is $0041;
// - the palette logs (mark, A, X);
// - the keep-alive check logs its mark, carry clear;
// - the slot clear logs (mark, DP $82) and clears Sprite_Type of DP $82;
// - the sound effect logs (mark, A);
// - the window check logs (mark, DP $82) and, when the script says so,
//   clears Sprite_Type of DP $82.
// Each leaves A, X and Y scrambled where the bodies must not rely on them.
inline std::string stub_source() {
  return R"(
    org $C0:0200                 // the logger: the word in A, flags and registers kept
log: PHP; PHX; PHA
     LDA $7E:1F00; TAX
     PLA; STA $7E:1F02,X; PHA
     TXA; INC A; INC A; STA $7E:1F00
     PLA; PLX; PLP; RTL

    org $BB:A4D5
     LDA #$A4D5; JSL $C0:0200
     LDX #$7777; LDY #$6666; RTL

    org $BB:A574
     PHA; LDA #$A574; JSL $C0:0200; PLA; JSL $C0:0200
     CMP #$0041; BNE ov_no
     LDA $1F80; BEQ ov_no
     LDX #$5555; SEC; RTL
ov_no: LDX #$5555; CLC; RTL

    org $BD:F23A
     PHA; LDA #$F23A; JSL $C0:0200; PLA; JSL $C0:0200
     TXA; JSL $C0:0200
     LDA #$4444; TAY; RTL

    org $BD:F4DF
     LDA #$F4DF; JSL $C0:0200; CLC; RTL

    org $BD:F488
     LDA #$F488; JSL $C0:0200; LDA $82; JSL $C0:0200
     LDX $82; STZ $0D45,X; LDA #$3333; RTL

    org $BF:FB27
     PHA; LDA #$FB27; JSL $C0:0200; PLA; JSL $C0:0200
     LDX #$2222; RTL

    org $BC:BCA2
     LDA #$BCA2; JSL $C0:0200; LDA $82; JSL $C0:0200
     LDX $82; LDA $1F82; BEQ wc_stay
     STZ $0D45,X
wc_stay: LDA #$1111; TAX; RTL
  )";
}

// The synthetic swing table: entry i holds (i * 7 + 3) AND $FF, distinct
// for each index so that a wrong index shows.
inline unsigned swing_byte(unsigned i) { return (i * 7 + 3) & 0xFF; }

// The flicker lists in $B6:BFB1-$B6:BFC1: the one from $B6:BFB2 (lights
// coming on, and both switches of the cycling lights) and the one from
// $B6:BFB5 (lights going out). The 17 bytes are 0 where a list does not
// fill them.
struct FlickerLists {
  uint8_t on[3] = {3, 2, 0};        // $B6:BFB2-$B6:BFB4
  uint8_t off[13] = {2, 1, 4, 0};   // $B6:BFB5-$B6:BFC1
};
inline std::string rom_data_source(const FlickerLists& lists = {}) {
  std::ostringstream s;
  s << std::hex;
  s << "org $B6:BE41\ndw $BE5C, $BE7C, $BEBE, $BEFB, $BF16, $BF3E\n";
  s << "org $B6:BFCC\ndw $BFD2, $C008, $C02A\n";
  uint8_t bytes[17] = {};
  std::memcpy(bytes + 1, lists.on, sizeof lists.on);
  std::memcpy(bytes + 4, lists.off, sizeof lists.off);
  s << "org $B6:BFB1\n";
  for (const uint8_t b : bytes) s << "db $" << unsigned{b} << "\n";
  s << "org $B6:BA77\n";
  for (unsigned i = 0; i < 32; ++i) s << "db $" << swing_byte(i) << "\n";
  return s.str();
}

// A frame of actors: for each (slot, body) in order, DP $82 := slot and a
// long call of the body, as the actor loop does (A = X = the type x 4).
struct Actor {
  uint16_t slot;
  uint32_t body;
  uint16_t type;
};
inline constexpr uint32_t kFrameDriver = 0xB6FE00;
inline std::string frame_driver_source(const std::vector<Actor>& actors) {
  std::ostringstream s;
  s << std::hex << "org $B6:FE00\n";
  const auto w16 = [](unsigned v) {
    std::ostringstream t;
    t << std::hex << std::setw(4) << std::setfill('0') << v;
    return t.str();
  };
  for (const Actor& a : actors) {
    s << "LDA #$" << w16(a.slot) << "; STA $82\n";
    s << "LDA #$" << w16(a.type * 4u) << "; TAX\n";
    s << "JSL $" << (a.body >> 16) << ":" << (a.body & 0xFFFF) << "\n";
  }
  s << "RTL\n";
  return s.str();
}

// Work RAM as the frames leave it.
class Machine {
 public:
  Machine() : ram(kWramSize, 0) {}
  std::vector<uint8_t> ram;
  uint16_t operator()(uint16_t a) const { return static_cast<uint16_t>(ram[a] | ram[a + 1] << 8); }
  void set(uint16_t a, uint16_t v) {
    ram[a] = static_cast<uint8_t>(v);
    ram[a + 1] = static_cast<uint8_t>(v >> 8);
  }
  uint16_t field(uint16_t base, uint16_t slot) const { return (*this)(static_cast<uint16_t>(base + slot)); }
  void set_field(uint16_t base, uint16_t slot, uint16_t v) { set(static_cast<uint16_t>(base + slot), v); }
  std::vector<uint16_t> log() const {
    std::vector<uint16_t> out;
    for (uint16_t i = 0; i < (*this)(kLogCount); i += 2) out.push_back((*this)(static_cast<uint16_t>(kLog + i)));
    return out;
  }
  void clear_log() { set(kLogCount, 0); }
};

class LightsTest : public ::testing::Test {
 protected:
  DiffHarness h;      // with the bodies
  DiffHarness plain;  // the same image, every instruction interpreted
  void SetUp() override {
    qel_test::reset_runtime();
    place_both(qel_listing::enemies_hazards_objects_ceiling_light);
    place_both(qel_listing::enemies_hazards_objects_light_controller);
    place_both(qel_listing::enemies_hazards_objects_light_switch_barrel);
    place_both(stub_source());
    place_both(rom_data_source());
    qel_test::add_routines(h, kLightRoutines);
  }
  void place_both(const qel_test::ListingImage& l) {
    h.place(l);
    plain.place(l);
  }
  void place_both(const std::string& source) {
    h.place(source);
    plain.place(source);
  }
  void set_flicker_lists(const FlickerLists& lists) { place_both(rom_data_source(lists)); }
  void set_actors(const std::vector<Actor>& actors) { place_both(frame_driver_source(actors)); }
  // One run of `entry` (a body, or the frame driver) from the machine, by
  // JSL: wholly interpreted on the image without bodies, and with the
  // bodies, which must agree and must have run compiled code; the machine
  // takes the run's work RAM (the log cleared before it).
  MachineOutcome run_frame(Machine& m, uint32_t entry) {
    m.clear_log();
    const std::vector<uint8_t> start = m.ram;
    const auto prepare = [start](CpuState& c) {
      std::memcpy(g_ram, start.data(), start.size());
      c.a = c.x = c.y = 0xABCD;
    };
    h.on_start(prepare);
    plain.on_start(prepare);
    const MachineOutcome all = plain.run(entry, {.way = qel_test::RunWay::Interpreted, .call_kind = kCallKindJsl});
    const MachineOutcome o = h.run(entry, {.call_kind = kCallKindJsl});
    EXPECT_TRUE(all.finished);
    EXPECT_TRUE(o.finished);
    EXPECT_EQ(qel_test::outcome_diff(all, o), "");
    EXPECT_LT(o.interpreted_instructions, all.interpreted_instructions);
    m.ram = o.wram;
    return o;
  }
};

// Deadlines all through a run, one every 16 master cycles (the shortest
// block, two CPU cycles at the slow speed), so that each block start is the
// first yield of some cut:
// each cut run ends as the whole interpreted run. Returns the distinct addresses the cut runs first
// yielded at.
inline std::vector<uint32_t> cut_all_through(DiffHarness& h, uint32_t entry) {
  const MachineOutcome whole = h.run(entry, {.way = qel_test::RunWay::Interpreted, .call_kind = kCallKindJsl});
  const uint64_t span = whole.master_clock - h.entry_clock(entry, kCallKindJsl);
  std::vector<uint64_t> offsets;
  for (uint64_t at = 0; at < span + 16; at += 16) offsets.push_back(at);
  const std::vector<uint32_t> yields = qel_test::expect_same_when_cut(h, entry, offsets, {.call_kind = kCallKindJsl});
  std::vector<uint32_t> distinct;
  for (const uint32_t y : yields) {
    if (y != 0 && std::find(distinct.begin(), distinct.end(), y) == distinct.end()) distinct.push_back(y);
  }
  return distinct;
}
inline bool has(const std::vector<uint32_t>& v, uint32_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

}  // namespace eho_a_test
