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
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "runtime/body_kit.h"
#include "testsupport/body_checks.h"
#include "testsupport/declared_changes.h"
#include "testsupport/diff_harness.h"
#include "testsupport/game_fixture.h"
#include "testsupport/log_rows.h"
#include "testsupport/test_env.h"

namespace embedded_push_fixture {
inline const qel_test::RoutineRow kTerrainRoutines[] = {
#include "game/player_main/player_main_embedded.routine_rows.inc"
#include "game/player_main/player_main_ground_push.routine_rows.inc"
};
}  // namespace embedded_push_fixture

namespace embedded_push_fixture {

using namespace qel_test::fixture_names;

constexpr uint32_t kProbe = 0x818000, kSetAnimation = 0xBE80A4;
constexpr uint16_t kPushTable = 0xA5FE;

// Terrain of the probe stub: the surface height of column (X & 63) at
// kSurface + 2 x column, the probe flags it leaves in DP $9C at kFlags.
constexpr uint16_t kSurface = 0x1C00, kFlags = 0x1C80;

// The push speeds by class 0-6 placed at $BF:A5FE (class 7 reads on into
// the code behind the table).
constexpr std::array<uint16_t, 7> kTable = {0x0040, 0x0088, 0x0110, 0x0220, 0x0330, 0x0440, 0x0550};

inline std::string hex4(uint32_t v) { return qel_test::hex_word(v); }

// The probe logs the X and Y it probes from, stores the column in DP $4C,
// sets the data bank to $81 (not restored), keeps X in $08AB and returns
// the column's surface in A and its flags in DP $9C, with X as at the call;
// it says nothing of Y or the carry. The animation start logs A and DP $82
// and returns with X = DP $82 and the data bank $BE, A, Y and the carry
// spoiled. Both stand at their entries (nothing else is near).
inline std::vector<qel_test::Stub> stubs() {
  using qel_test::Stub;
  return {
      Stub{.at = kProbe,
           .logs = {{"LDA $7E:0B19,X"}, {"LDA $7E:0BC1,X"}},
           .work = "LDA $7E:0B19,X; STA $4C; PHK; PLB; STX $08AB\n"
                   "AND #$003F; ASL A; TAX; LDA $1C80,X; STA $9C; LDA $1C00,X; LDX $08AB",
           .spoils = qel_test::kSpoilY | qel_test::kSetCarry,
           .in_place = true},
      Stub{.at = kSetAnimation,
           .logs = {qel_test::kLogA, qel_test::log_dp(0x82)},
           .work = "LDX $82; PHK; PLB",
           .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry,
           .in_place = true},
  };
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
    qel_test::set_wram16(qel_test::kCallLogCount, 0);
  }
};

struct Probe {
  uint16_t x, y;
  bool operator==(const Probe&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Probe& p) {
  return os << "{x=" << hex4(p.x) << " y=" << hex4(p.y) << "}";
}

struct AnimCall {
  uint16_t anim, slot;
  bool operator==(const AnimCall&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const AnimCall& c) {
  return os << "{anim=" << hex4(c.anim) << " slot=" << hex4(c.slot) << "}";
}

// The log's rows: the tag, then two words.
struct Row {
  uint16_t tag, first, second;
};

// The calls of the stub tagged `tag`, as (first, second) of type T.
template <class T>
std::vector<T> logged(const MachineOutcome& o, uint32_t tag) {
  std::vector<T> out;
  for (const Row& r : qel_test::with_tag(qel_test::read_rows<Row>(o.wram), static_cast<uint16_t>(tag))) {
    out.push_back({r.first, r.second});
  }
  return out;
}
inline std::vector<Probe> probes(const MachineOutcome& o) { return logged<Probe>(o, kProbe); }
inline std::vector<AnimCall> anim_calls(const MachineOutcome& o) { return logged<AnimCall>(o, kSetAnimation); }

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
    qel_test::place_stubs(h, stubs());
    h.place(qel_test::words_source(0xBFA5FE, {kTable.begin(), kTable.end()}));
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

  // The same from work RAM filled with the pattern: every change declared
  // in `d`, besides the probe stub's words (its callee's: "stores A in
  // direct page $4C", "keeps X in $08AB", `Collision_ProbeFlags` DP $9C).
  MachineOutcome declared(uint32_t entry, const Scene& s, qel_test::DeclaredChanges d, bool x_is_slot = false) {
    use(s, x_is_slot);
    for (const qel_test::Cells& c : {qel_test::dp_cells(0x4C), qel_test::dp_cells(0x9C), qel_test::wram_cells(0x08AB)}) {
      d.results.push_back(c);
    }
    return qel_test::expect_declared_changes(h, entry, d);
  }
};

}  // namespace embedded_push_fixture

// The embedded test with the real terrain probe: a level of metatile 1 from
// row 13 down in every column but column 8 (X $0100-$011F), which holds
// `column8` from row 10 down, and the probe with the real slope shapes in
// both harnesses of a real-animation scene (the listings of `r`'s family
// placed first).
#include "game/physics/tests/terrain_fixture.h"
#include "game/tests/real_animation.h"

namespace embedded_push_fixture {

inline terrain_probe_test::Level column8_level(uint16_t column8) {
  terrain_probe_test::Level map;
  map.metatiles = 0x20;
  map.metatile(1, 0x01, 0x01);
  map.metatile(2, 0x41, 0x41);
  for (int col = 0; col < 32; ++col) {
    for (int row = col == 8 ? 10 : 13; row < 16; ++row) {
      map.cell(terrain_probe_test::Level::column_offset(col, row), col == 8 ? column8 : 1);
    }
  }
  return map;
}

inline void place_real_probe(qel_test::RealAnimationScene& r) {
  terrain_probe_test::place_probe_with_real_shapes(r.m.h);
  terrain_probe_test::place_probe_with_real_shapes(r.m.plain);
  qel_test::add_routines(r.m.h, terrain_probe_test::kRealShapeRoutines);
}

}  // namespace embedded_push_fixture
