// What the tests of the swinging rope's reach test share: its listing with
// the active player's lookup in a synthetic image, a shape table and a
// fraction-handler table of this image's choice at their ROM addresses, a
// model of the stated rules worked out here from them (not from the
// listing), and a driver that runs one call interpreted and through the
// bodies from the same machine, which must agree.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "game/camera/camera_player_slot.bodies.h"
#include "game/lives_and_assorted/lives_and_assorted_rope_reach.bodies.h"
#include "game/camera/camera_player_slot.image.h"
#include "game/lives_and_assorted/lives_and_assorted_rope_reach.image.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "runtime/cpu_state.h"
#include "testsupport/game_fixture.h"
#include "testsupport/test_env.h"

namespace rope_reach {

using namespace qel_test::fixture_names;
using qel_test::has;
using qel_test::words_source;

inline const qel_test::RoutineRow kRoutines[] = {
#include "game/lives_and_assorted/lives_and_assorted_rope_reach.routine_rows.inc"
#include "game/camera/camera_player_slot.routine_rows.inc"
};

constexpr uint32_t kReach = 0xB68000, kFraction = 0xB682B5;
constexpr uint32_t kShapeTable = wram::Rope_ShapeTable, kFractionTable = wram::Rope_FractionTable;

// The sixteen fraction handlers by fraction.
constexpr uint32_t kHandlers[16] = {0xB682DB, 0xB682DF, 0xB682E4, 0xB682E8, 0xB682F2, 0xB682F5, 0xB682FF, 0xB68308,
                                    0xB68317, 0xB68319, 0xB68323, 0xB6832C, 0xB6833B, 0xB68343, 0xB68352, 0xB68360};

// Slots: the two player characters and the rope.
constexpr uint16_t kLead = 0x02, kSecond = 0x04, kRope = 0x10;
constexpr uint16_t kRopeFrame0 = 0x2670;  // frame ids count from here, four apart

// The shape table of this image: 16 rows of 16 words (a frame-aligned row
// reads words 0-12; 13-15 lie between rows).
//   row 0  4 + $13 s            (word s + 1 above word s)
//   row 1  -(6 + $1D s)         (word s + 1 below word s)
//   row 2  a rope that ends: words 0-5 non-zero, 6-12 zero
//   row 3  words near the ends of the signed range
//   row 4  zero words between non-zero ones
//   row 5  word 0 alone, word 1 zero
//   rows 6-15  small mixed offsets, a few zero
inline int16_t shape_word(int row, int s) {
  static const int16_t row2[16] = {0x20, 0x1C, 0x17, 0x11, 0x0A, 0x02, 0, 0, 0, 0, 0, 0, 0, 0x77, 0x77, 0x77};
  static const uint16_t row3[16] = {0x8000, 0x7FFF, 0x8001, 0xFFF0, 0x0010, 0x7000, 0x9000, 0x0001,
                                    0xFFFF, 0x0100, 0xFF00, 0x4000, 0xC000, 0x1111, 0x2222, 0x3333};
  static const int16_t row4[16] = {0, 0x20, 0x40, 0, 0x30, 0, 0, 0x10, 0x18, 0x30, 0x50, 0x28, 0, 0x66, 0x66, 0x66};
  static const int16_t row5[16] = {0x30, 0, 0x08, 0, 0, -0x08, -0x10, 0, 0x04, 0, 0, 0, 0x01, 0x55, 0x55, 0x55};
  switch (row) {
    case 0: return static_cast<int16_t>(4 + 0x13 * s);
    case 1: return static_cast<int16_t>(-(6 + 0x1D * s));
    case 2: return row2[s];
    case 3: return static_cast<int16_t>(row3[s]);
    case 4: return row4[s];
    case 5: return row5[s];
    default: {
      const int v = ((row * 37 + s * 11) % 97) - 48;
      return static_cast<int16_t>((row + s) % 7 == 0 ? 0 : v);
    }
  }
}

// The table as the ROM holds it, little-endian from $B6:80B5 on.
inline std::vector<uint8_t> shape_bytes() {
  std::vector<uint8_t> b;
  for (int row = 0; row < 16; ++row) {
    for (int s = 0; s < 16; ++s) {
      const uint16_t w = static_cast<uint16_t>(shape_word(row, s));
      b.push_back(static_cast<uint8_t>(w));
      b.push_back(static_cast<uint8_t>(w >> 8));
    }
  }
  return b;
}

// The word at $B6:80B5 + offset (inside the table).
inline uint16_t table_word(uint16_t offset) {
  static const std::vector<uint8_t> b = shape_bytes();
  EXPECT_LT(offset + 1u, b.size()) << "the model reads the shape table only";
  if (offset + 1u >= b.size()) return 0;
  return static_cast<uint16_t>(b[offset] | b[offset + 1] << 8);
}

inline std::string shape_source() {
  const std::vector<uint8_t> b = shape_bytes();
  std::vector<uint16_t> words;
  for (size_t i = 0; i < b.size(); i += 2) words.push_back(static_cast<uint16_t>(b[i] | b[i + 1] << 8));
  return words_source(kShapeTable, words);
}

// The fraction table from the given entries (entry k is the word read for
// fraction k).
inline std::string fraction_table_source(const std::vector<uint16_t>& entries) {
  return words_source(kFractionTable, entries);
}
inline std::vector<uint16_t> handlers_in_order() {
  std::vector<uint16_t> v;
  for (const uint32_t a : kHandlers) v.push_back(static_cast<uint16_t>(a));
  return v;
}

// The fraction step as stated: M x k / 16 by shifted terms, each truncated
// by itself (k's bits 3, 2, 1, 0 bring M >> 1, >> 2, >> 3, >> 4), and
// M - (M >> 4) for k = 15.
inline uint16_t fraction_of(uint16_t m, int k) {
  if (k == 15) return static_cast<uint16_t>(m - (m >> 4));
  uint16_t h = 0;
  if (k & 8) h = static_cast<uint16_t>(h + (m >> 1));
  if (k & 4) h = static_cast<uint16_t>(h + (m >> 2));
  if (k & 2) h = static_cast<uint16_t>(h + (m >> 3));
  if (k & 1) h = static_cast<uint16_t>(h + (m >> 4));
  return h;
}

// A rope and the player as the reach test sees them.
struct Scene {
  uint16_t rope_x = 0x0400, rope_y = 0x0200, pose = kRopeFrame0, attr = 0x3000;
  uint16_t player_x = 0x0400, player_y = 0x0280;
};

// What the stated steps give for a scene.
struct Reach {
  uint16_t d = 0;          // rope Y + $80 - player Y
  bool found = false;      // a rope offset was found (the hand-hold X written)
  uint16_t hold = 0;       // the hand-hold X when found
  uint16_t slide = 0;      // the slide step
  bool in_reach = false;   // the carry, and the candidate written
};

inline bool negative(uint16_t v) { return (v & 0x8000) != 0; }
inline uint16_t neg(uint16_t v) { return static_cast<uint16_t>(0 - v); }

inline Reach reach_model(const Scene& s) {
  Reach r;
  r.d = static_cast<uint16_t>(s.rope_y + 0x80 - s.player_y);
  if (negative(r.d)) return r;
  uint16_t a = r.d;
  if (!negative(static_cast<uint16_t>(a - 0xBF))) {
    if (!negative(static_cast<uint16_t>(a - 0xE0))) return r;
    a = 0xBF;
  }
  if (negative(static_cast<uint16_t>(a - 0xA8))) r.slide = 0xFFFC;
  const uint16_t index = static_cast<uint16_t>((s.pose - kRopeFrame0) * 8 + (a >> 4) * 2);
  const uint16_t p = table_word(index), n = table_word(static_cast<uint16_t>(index + 2));
  uint16_t o = p;
  if (n == 0) {
    if (p == 0) return r;
  } else {
    const uint16_t diff = static_cast<uint16_t>(n - p);
    o = static_cast<uint16_t>(p - fraction_of(negative(diff) ? neg(diff) : diff, r.d & 15));
  }
  if (s.attr & 0x4000) o = neg(o);
  r.found = true;
  r.hold = static_cast<uint16_t>(s.rope_x + o);
  uint16_t apart = static_cast<uint16_t>(r.hold - s.player_x);
  if (negative(apart)) apart = neg(apart);
  r.in_reach = negative(static_cast<uint16_t>(apart - 0x10));
  return r;
}

// Values the tests leave in the written words beforehand, to see whether a
// call wrote them.
constexpr uint16_t kHoldBefore = 0x5555, kSlideBefore = 0x1234, kCandidateBefore = 0x0066;

struct Machine : qel_test::GameMachine {
  uint16_t rope(uint16_t base) const { return field(base, kRope); }
  void set_rope(uint16_t base, uint16_t v) { set_field(base, kRope, v); }
  // The scene's rope in kRope and its player in `player`, the other player
  // character far away.
  void scene(const Scene& s, uint16_t player = kLead) {
    set(wram::Game_CurrentPlayer, player == kLead ? 1 : 2);
    set_rope(wram::Sprite_XPos, s.rope_x);
    set_rope(wram::Sprite_YPos, s.rope_y);
    set_rope(wram::Sprite_Pose, s.pose);
    set_rope(wram::Sprite_OamAttr, s.attr);
    set_rope(wram::Rope_HandHoldX, kHoldBefore);
    set_rope(wram::Rope_SlideStep, kSlideBefore);
    set(wram::Rope_SwingingCandidate, kCandidateBefore);
    const uint16_t other = player == kLead ? kSecond : kLead;
    set_field(wram::Sprite_XPos, player, s.player_x);
    set_field(wram::Sprite_YPos, player, s.player_y);
    set_field(wram::Sprite_XPos, other, static_cast<uint16_t>(s.player_x + 0x0123));
    set_field(wram::Sprite_YPos, other, static_cast<uint16_t>(s.player_y + 0x0321));
  }
};

struct Entry {
  uint16_t a = 0x5A5A, x = 0x0246, y = 0x0135;
  uint8_t call_kind = kCallKindJsl;
  uint8_t db = 0xBF;
};

class ReachRig : public ::testing::Test {
 protected:
  DiffHarness h;
  Machine m;
  void SetUp() override {
    qel_test::reset_runtime();
    place_code(h);
    qel_test::add_routines(h, kRoutines);
  }
  // The listings and the two tables, without their bodies.
  static void place_code(DiffHarness& x) {
    x.place(qel_listing::lives_and_assorted_rope_reach);
    x.place(qel_listing::camera_player_slot);
    x.place(shape_source());
    x.place(fraction_table_source(handlers_in_order()));
  }
  // The caller's registers and the rope as the current actor.
  static std::function<void(CpuState&)> registers(const Entry& e) {
    return [e](CpuState& c) {
      qel_test::set_wram16(0x7E0000u + wram::Sprite_CurrentSlot, kRope);
      c.a = e.a;
      c.x = e.x;
      c.y = e.y;
      c.db = e.db;
    };
  }
  // One call both ways, which must agree; the machine goes on from it.
  MachineOutcome call(uint32_t entry, const Entry& e = {}) {
    return qel_test::run_from(h, m, entry, registers(e), {.call_kind = e.call_kind});
  }
  // Deadline cuts spread over a call: each ends as the uncut run. Returns
  // the distinct yield addresses.
  std::vector<uint32_t> cut(uint32_t entry, const Entry& e = {}, uint64_t cuts = 30) {
    qel_test::start_from(h, m, registers(e));
    return qel_test::distinct_yields_when_cut(h, entry, cuts, {.call_kind = e.call_kind});
  }
};

}  // namespace rope_reach
