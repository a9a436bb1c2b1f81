// Shared pieces of the embedded-terrain and ground-push tests: both
// listings with their bodies, a terrain probe stub over a synthetic row of
// 64 columns that logs every probe, a logging stub for the animation start,
// a push-speed table, and a scene (one actor, its character and the level
// words) written into WRAM before each run.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "game/player_main/player_main_embedded.bodies.h"
#include "game/player_main/player_main_ground_push.bodies.h"
#include "game/player_main/player_main_embedded.image.h"
#include "game/player_main/player_main_ground_push.image.h"
#include "game/wram.h"
#include "runtime/body_kit.h"
#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"

#define QEL_ROUTINE QEL_TEST_ROUTINE_ROW
namespace embedded_push_fixture {
inline const qel_test::RoutineRow kTerrainRoutines[] = {
#include "game/player_main/player_main_embedded.routines.inc"
#include "game/player_main/player_main_ground_push.routines.inc"
};
}  // namespace embedded_push_fixture
#undef QEL_ROUTINE

namespace embedded_push_fixture {

using qel_test::DiffHarness;
using qel_test::MachineOutcome;
using qel_test::word;

constexpr uint32_t kProbe = 0x818000, kSetAnimation = 0xBE80A4;
constexpr uint16_t kPushTable = 0xA5FE;

// Terrain of the probe stub: the surface height of column (X & 63) at
// kSurface + 2 x column, the probe flags it leaves in DP $9C at kFlags.
constexpr uint16_t kSurface = 0x1C00, kFlags = 0x1C80;
// Probe log: a byte count at kProbeCount, then the X and Y of each probe.
constexpr uint16_t kProbeLog = 0x1D00, kProbeCount = 0x1DFE;
// Animation log: a byte count at kAnimCount, then A and DP $82 of each call.
constexpr uint16_t kAnimLog = 0x1E82, kAnimCount = 0x1E80;

// The push speeds by class 0-6 placed at $BF:A5FE (class 7 reads on into
// the code behind the table).
constexpr std::array<uint16_t, 7> kTable = {0x0040, 0x0088, 0x0110, 0x0220, 0x0330, 0x0440, 0x0550};

inline std::string hex4(uint32_t v) {
  static const char* d = "0123456789ABCDEF";
  std::string s(4, '0');
  for (int i = 3; i >= 0; --i, v >>= 4) s[i] = d[v & 15];
  return s;
}

inline std::string stubs() {
  std::string s =
      "org $81:8000\n"
      "LDA $0B19,X; STA $4C; PHK; PLB; STX $08AB\n"
      "LDY $1DFE; CPY #$00F8; BCS probe_scan\n"
      "LDA $4C; STA $1D00,Y; LDA $0BC1,X; STA $1D02,Y; TYA; CLC; ADC #$0004; STA $1DFE\n"
      "probe_scan: LDA $4C; AND #$003F; ASL A; TAX; LDA $1C80,X; STA $9C; LDA $1C00,X; LDX $08AB\n"
      "RTL\n"
      "org $BE:80A4\n"
      "PHX; PHA; LDX $1E80; STA $1E82,X; LDA $82; STA $1E84,X; TXA; CLC; ADC #$0004; STA $1E80; PLA; PLX\n"
      "RTL\n"
      "org $BF:A5FE\n";
  for (const uint16_t w : kTable) s += "dw $" + hex4(w) + "\n";
  return s;
}

// The word a long load from $BF:A5FE + 14 finds: the first code bytes of
// the $0500 rule, as the listing placed them.
inline uint16_t class7_word() {
  uint8_t lo = 0, hi = 0;
  qel_listing::player_main_ground_push.each_byte([&](uint32_t a, uint8_t b) {
    if (a == 0xBFA60C) lo = b;
    if (a == 0xBFA60D) hi = b;
  });
  return static_cast<uint16_t>(lo | hi << 8);
}

inline void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }

struct Scene {
  uint16_t slot = 4, char_index = 0;
  uint16_t contacts = 0x0001, yspeed = 0x0000, x = 0x0120, y = 0x0080;
  uint16_t xspeed = 0x0140, target = 0x0180, state = 0x0012;
  uint16_t ground = 0x0000, bias = 0x1111;
  uint16_t level_type = 0, limit = 6;
  uint16_t buddy = 0, held = 0, requested_anim = 0x0001;
  std::array<uint16_t, 64> surface{};  // 0: far below every foot used here
  std::array<uint16_t, 64> flags{};

  // Every column's surface `above` pixels above the feet (at y).
  void all_columns(uint16_t above) {
    for (uint16_t& s : surface) s = static_cast<uint16_t>(y + above);
  }
  uint16_t& column(uint16_t at_x) { return surface[at_x & 63]; }

  void apply() const {
    set16(wram::Sprite_CurrentSlot, slot);
    set16(wram::Player_CharIndex, char_index);
    set16(wram::Level_Type, level_type);
    set16(wram::Level_StepClassLimit, limit);
    set16(wram::Sprite_ContactFlags + slot, contacts);
    set16(wram::Sprite_YSpeed + slot, yspeed);
    set16(wram::Sprite_XPos + slot, x);
    set16(wram::Sprite_YPos + slot, y);
    set16(wram::Sprite_XSpeed + slot, xspeed);
    set16(wram::Sprite_TargetXSpeed + slot, target);
    set16(wram::Sprite_State + slot, state);
    set16(wram::Sprite_Var1209 + slot, ground);
    set16(wram::Sprite_Var123D + slot, bias);
    set16(wram::Player_RiddenBuddySlot + char_index, buddy);
    set16(wram::Player_HeldActorSlot + char_index, held);
    set16(wram::Player_RequestedAnimation + char_index, requested_anim);
    for (uint16_t c = 0; c < 64; ++c) {
      set16(static_cast<uint16_t>(kSurface + 2 * c), surface[c]);
      set16(static_cast<uint16_t>(kFlags + 2 * c), flags[c]);
    }
    set16(kProbeCount, 0);
    set16(kAnimCount, 0);
  }
};

struct Probe {
  uint16_t x, y;
  bool operator==(const Probe&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Probe& p) {
  return os << "{x=" << hex4(p.x) << " y=" << hex4(p.y) << "}";
}

inline std::vector<Probe> probes(const MachineOutcome& o) {
  std::vector<Probe> log;
  for (uint16_t i = 0; i < word(o, kProbeCount) && i < 0x100; i += 4) {
    log.push_back({word(o, static_cast<uint16_t>(kProbeLog + i)), word(o, static_cast<uint16_t>(kProbeLog + i + 2))});
  }
  return log;
}

struct AnimCall {
  uint16_t anim, slot;
  bool operator==(const AnimCall&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const AnimCall& c) {
  return os << "{anim=" << hex4(c.anim) << " slot=" << hex4(c.slot) << "}";
}

inline std::vector<AnimCall> anim_calls(const MachineOutcome& o) {
  std::vector<AnimCall> log;
  for (uint16_t i = 0; i < word(o, kAnimCount) && i < 0x40; i += 4) {
    log.push_back({word(o, static_cast<uint16_t>(kAnimLog + i)), word(o, static_cast<uint16_t>(kAnimLog + i + 2))});
  }
  return log;
}

inline uint16_t field(const MachineOutcome& o, const Scene& s, uint16_t base) {
  return word(o, static_cast<uint16_t>(base + s.slot));
}

// The listings, the stubs and every body of both listings.
class TerrainTest : public ::testing::Test {
 protected:
  DiffHarness h;

  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::add_routines(h, kTerrainRoutines);
    h.place(qel_listing::player_main_embedded);
    h.place(qel_listing::player_main_ground_push);
    h.place(stubs());
  }

  void use(const Scene& s, bool x_is_slot = false) {
    h.on_start([s, x_is_slot](CpuState& c) {
      s.apply();
      if (x_is_slot) c.x = s.slot;
    });
  }

  // The routine interpreted and as its body on the same scene: both finish
  // with the same machine; the body's outcome.
  MachineOutcome both(uint32_t entry, const Scene& s, bool x_is_slot = false) {
    use(s, x_is_slot);
    return qel_test::run_both(h, entry);
  }
};

}  // namespace embedded_push_fixture
