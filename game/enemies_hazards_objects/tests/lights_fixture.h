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
#include "game/tests/callee_stubs.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "runtime/body_kit.h"
#include "testsupport/bodies_and_plain.h"
#include "testsupport/declared_changes.h"
#include "testsupport/game_fixture.h"
#include "testsupport/test_env.h"

namespace lights_test {

using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kLightRoutines[] = {
#include "game/enemies_hazards_objects/enemies_hazards_objects_ceiling_light.routine_rows.inc"
#include "game/enemies_hazards_objects/enemies_hazards_objects_light_controller.routine_rows.inc"
#include "game/enemies_hazards_objects/enemies_hazards_objects_light_switch_barrel.routine_rows.inc"
};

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
// The stubs' log: each call's mark, then the words it logged.
inline std::vector<uint16_t> logged(const MachineOutcome& o) { return qel_test::read_log_words(o.wram); }

// The stubs:
// - the hitbox logs its mark;
// - the overlap test logs (mark, A); carry set when the script says touch
//   and A is $0041;
// - the palette logs (mark, A, X);
// - the keep-alive check logs its mark, carry clear, DP $76 spoiled;
// - the slot clear logs (mark, DP $82) and clears Sprite_Type of DP $82;
// - the sound effect logs (mark, A);
// - the window check logs (mark, DP $82) and, when the script says so,
//   clears Sprite_Type of DP $82 (carry set), else answers carry clear.
// Each leaves A, X and Y spoiled, and the carry too where it gives no
// answer in it; the palette call also DP $8C and $76, where it keeps the id
// and the palette slot.
inline std::vector<qel_test::Stub> stubs() {
  using qel_test::Stub;
  const qel_test::Logged kA = qel_test::kLogA, kSlot = qel_test::log_dp(0x82);
  const unsigned all = qel_test::kSpoilAll;
  return {
      Stub{.at = 0xBBA4D5, .spoils = all},
      Stub{.at = 0xBBA574, .logs = {kA}, .work = " CMP #$0041; BNE no; LDA $1F80; BEQ no; SEC; BRA done\nno: CLC",
           .spoils = qel_test::kSpoilAXY},
      Stub{.at = 0xBDF23A, .logs = {kA, qel_test::kLogX}, .spoils = all, .scratch = {0x76, 0x8C}},
      // Its window test overwrites DP $76 with its vertical reference ("callers
      // keep nothing there across a check") and leaves X = the slot.
      qel_test::keep_alive_stub(0xBDF4DF),
      Stub{.at = 0xBDF488, .logs = {kSlot}, .work = " LDX $82; STZ $0D45,X", .spoils = all},
      Stub{.at = 0xBFFB27, .logs = {kA}, .spoils = all},
      // "carry clear when it stays"; a despawn returns with the despawn's carry
      // (set here).
      Stub{.at = 0xBCBCA2, .logs = {kSlot}, .work = " LDX $82; LDA $1F82; CLC; BEQ done; STZ $0D45,X; SEC",
           .spoils = qel_test::kSpoilAXY},
  };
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

// Work RAM as the frames leave it, with the stubs' log.
struct Machine : qel_test::GameMachine {
  std::vector<uint16_t> log() const { return log_words(); }
};

class LightsTest : public ::testing::Test, public qel_test::BodiesAndPlain {
 protected:
  void SetUp() override {
    qel_test::reset_runtime();
    place_both(qel_listing::enemies_hazards_objects_ceiling_light);
    place_both(qel_listing::enemies_hazards_objects_light_controller);
    place_both(qel_listing::enemies_hazards_objects_light_switch_barrel);
    place_stubs_both(stubs());
    place_both(rom_data_source());
    qel_test::add_routines(h, kLightRoutines);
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
      c.flag_c = c.flag_v = 1;  // as earlier code may leave them: a missing CLC or CLV shows
    };
    start_both(prepare);
    const MachineOutcome o = qel_test::run_both(plain, h, entry, {.call_kind = kCallKindJsl});
    m.ram = o.wram;
    return o;
  }
};

// Deadlines all through a run, one every 16 master cycles (the shortest
// block, two CPU cycles at the slow speed), so that each block start is the
// first yield of some cut: each cut run ends as the whole interpreted run.
// Returns the distinct addresses the cut runs first yielded at.
inline std::vector<uint32_t> cut_every_block(DiffHarness& h, uint32_t entry) {
  return qel_test::cut_all_through(h, entry, {.cuts = 1, .dense = ~0ull, .dense_step = 16}, {.call_kind = kCallKindJsl});
}
using qel_test::has;

}  // namespace lights_test

namespace lights_test {

// For a test that places real callees over some of the stubs: the stubs
// without those at `real`, with stubs for the keep-alive listing's own
// callees, the off-screen despawn $BD:F502 and the forced release
// $BD:F6A9 (each logs DP $82 and frees that slot; the despawn's direct-page
// scratch is DP $76, $78, $A4, $4C, $4E and $50).
inline constexpr uint16_t kDespawnTag = 0xF502, kForcedTag = 0xF6A9;
inline void place_stubs_but(DiffHarness& x, std::initializer_list<uint32_t> real) {
  std::vector<qel_test::Stub> s = stubs();
  std::erase_if(s, [&](const qel_test::Stub& st) { return std::find(real.begin(), real.end(), st.at) != real.end(); });
  const std::string free_it = " LDX $82; STZ $0D45,X";
  s.push_back({.at = 0xBDF502u, .logs = {qel_test::log_dp(0x82)}, .work = free_it, .spoils = qel_test::kSpoilAll,
               .scratch = {0x76, 0x78, 0xA4, 0x4C, 0x4E, 0x50}});
  s.push_back({.at = 0xBDF6A9u, .logs = {qel_test::log_dp(0x82)}, .work = free_it, .spoils = qel_test::kSpoilAll});
  qel_test::place_stubs(x, s);
}

}  // namespace lights_test
