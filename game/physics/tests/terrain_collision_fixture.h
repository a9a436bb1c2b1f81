// Shared pieces of the terrain-collision tests: a synthetic level for the
// terrain probe, the probe itself as a small stub in bank $81 that answers
// from that level, and models of the move steps, the gap probe and both
// collisions written from their stated behaviour.
//
// The level is 32 columns of 16 pixels. Each column has a floor (solid from
// below up to `floor`), optionally a block (solid from `bottom` up to `top`,
// `bottom` 0 = none), the attribute words the probe leaves in DP $9C for each
// surface, and the point attribute it leaves in DP $9E. A probe from Y at or
// above the block's bottom answers the block's top, otherwise the floor: the
// surface at or below the point, or the one just above it when the point is
// inside the solid.
#pragma once

#include <array>
#include <functional>
#include <set>
#include <vector>
#include <cstdio>
#include <string>

#include "game/physics/physics_terrain_collision_a.bodies.h"
#include "game/physics/physics_terrain_collision_a.image.h"
#include "game/physics/physics_terrain_collision_b.bodies.h"
#include "game/physics/physics_terrain_collision_b.image.h"
#include "game/physics/tests/physics_fixture.h"
#include "game/tests/fixture_names.h"
#include "game/tests/real_physics.h"

namespace terrain_collision_test {

using physics_test::field;
using physics_test::get_field;
using physics_test::set16;
using physics_test::set_field;
using physics_test::set_reset_addends;
using qel_test::add_velocity;  // the fixed-point move: the 16.16 position plus the 8.8 speed times 256
using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kTerrainRoutines[] = {
#include "game/physics/physics_terrain_collision_a.routine_rows.inc"
#include "game/physics/physics_terrain_collision_b.routine_rows.inc"
};

// The probe's direct-page words (its own routines name them).
constexpr uint16_t kSurfaceAttr = 0x009C;  // the surface's attribute
constexpr uint16_t kPointAttr = 0x009E;    // the attribute at the probe point
constexpr uint16_t kProbeCount = 0x1F00;   // the stub counts its calls here

struct Column {
  uint16_t floor = 0x0040, floor_attr = 0, bottom = 0, top = 0, block_attr = 0, point_attr = 0;
};
using Level = std::array<Column, 32>;

inline Level flat(uint16_t floor, uint16_t attr = 0) {
  Level l{};
  for (Column& c : l) c = {floor, attr, 0, 0, 0, 0};
  return l;
}

struct Probe {
  uint16_t surface, attr, point;
};
inline Probe probe(const Level& l, uint16_t x, uint16_t y) {
  const Column& c = l[(x >> 4) & 31];
  if (c.bottom != 0 && !(static_cast<uint16_t>(y - c.bottom) & 0x8000)) return {c.top, c.block_attr, c.point_attr};
  return {c.floor, c.floor_attr, c.point_attr};
}

// The level's six tables at $81:9000, one after the other.
inline std::string level_data(const Level& l) {
  std::vector<uint16_t> words;
  for (int t = 0; t < 6; ++t) {
    for (const Column& c : l) {
      const uint16_t v[6] = {c.floor, c.floor_attr, c.bottom, c.top, c.block_attr, c.point_attr};
      words.push_back(v[t]);
    }
  }
  return qel_test::words_source(0x819000, words);
}

// The probe: $81:8000 at the actor's own X, $81:8003 at the X in A; data bank
// left at $81, X reloaded, DP $4C = the probe X. It hands back A, X ("the
// slot again"), Y ("meaningless when no surface was found": here the
// column's index) and the work words, nothing in the flags: the carry comes
// back clear, so a subtraction from the result without its SEC is seen.
inline const char* const kProbeStub = R"(
org $81:8000
  LDA $0B19,X
  STA $4C
  PHK
  PLB
  STX $08AB
  INC $1F00
  LSR A
  LSR A
  LSR A
  AND #$003E
  TAY
  LDA $9140,Y
  STA $9E
  LDA $9080,Y
  BEQ low
  LDA $0BC1,X
  SEC
  SBC $9080,Y
  BMI low
  LDA $9100,Y
  STA $9C
  LDA $90C0,Y
  BRA done
low:
  LDA $9040,Y
  STA $9C
  LDA $9000,Y
done:
  LDX $08AB
  CLC
  RTL
)";

// The state of one actor as the collisions see it.
struct Actor {
  uint16_t x = 0, xsub = 0, y = 0, ysub = 0, xspeed = 0, yspeed = 0, target = 0, ground = 0, gap = 0, attr = 0,
           flags = 0;
  uint16_t saved = 0;  // DP $2C
  uint16_t dp92 = 0;   // DP $92
  int probes = 0;
  bool operator==(const Actor&) const = default;
};

inline std::ostream& operator<<(std::ostream& o, const Actor& a) {
  return o << std::hex << "x " << a.x << ":" << a.xsub << " y " << a.y << ":" << a.ysub << " speeds " << a.xspeed << "/"
           << a.yspeed << "/" << a.target << " ground " << a.ground << " gap " << a.gap << " attr " << a.attr
           << " flags " << a.flags << " saved " << a.saved << " $92 " << a.dp92 << " probes " << std::dec << a.probes;
}

inline bool neg(uint16_t v) { return (v & 0x8000) != 0; }
inline uint16_t age(uint16_t flags) { return static_cast<uint16_t>((flags & 0x00FF) << 8 | ((flags >> 4) & 0x000F)); }

constexpr uint16_t kSlot = 12;

// Writes an actor into the slot, and the slot into DP $82.
inline void put(const Actor& a, uint16_t slot = kSlot) {
  set16(wram::Sprite_CurrentSlot, slot);
  set_field(wram::Sprite_XPos, slot, a.x);
  set_field(wram::Sprite_XSub, slot, a.xsub);
  set_field(wram::Sprite_YPos, slot, a.y);
  set_field(wram::Sprite_YSub, slot, a.ysub);
  set_field(wram::Sprite_XSpeed, slot, a.xspeed);
  set_field(wram::Sprite_YSpeed, slot, a.yspeed);
  set_field(wram::Sprite_TargetXSpeed, slot, a.target);
  set_field(wram::Sprite_GroundY, slot, a.ground);
  set_field(wram::Sprite_SurfaceGap, slot, a.gap);
  set_field(wram::Sprite_Var1209, slot, a.attr);
  set_field(wram::Sprite_ContactFlags, slot, a.flags);
  set16(wram::Collision_SavedPos, a.saved);
  set16(wram::Collision_StepSurfaceY, a.dp92);
  set16(kProbeCount, 0);
}

// Reads it back from an outcome.
inline Actor got(const MachineOutcome& o, uint16_t slot = kSlot) {
  Actor a;
  a.x = field(o, wram::Sprite_XPos, slot);
  a.xsub = field(o, wram::Sprite_XSub, slot);
  a.y = field(o, wram::Sprite_YPos, slot);
  a.ysub = field(o, wram::Sprite_YSub, slot);
  a.xspeed = field(o, wram::Sprite_XSpeed, slot);
  a.yspeed = field(o, wram::Sprite_YSpeed, slot);
  a.target = field(o, wram::Sprite_TargetXSpeed, slot);
  a.ground = field(o, wram::Sprite_GroundY, slot);
  a.gap = field(o, wram::Sprite_SurfaceGap, slot);
  a.attr = field(o, wram::Sprite_Var1209, slot);
  a.flags = field(o, wram::Sprite_ContactFlags, slot);
  a.saved = qel_test::word(o, wram::Collision_SavedPos);
  a.dp92 = qel_test::word(o, wram::Collision_StepSurfaceY);
  a.probes = qel_test::word(o, kProbeCount);
  return a;
}

// ---- the models, step by step as stated ----

struct Last {  // what the last probe left in direct page
  uint16_t attr = 0, point = 0;
};

inline uint16_t model_probe(const Level& l, Actor& a, Last& last, uint16_t x) {
  const Probe p = probe(l, x, a.y);
  last = {p.attr, p.point};
  ++a.probes;
  return p.surface;
}

// The surface-gap probe: the penetration value.
inline uint16_t model_gap_probe(const Level& l, Actor& a, Last& last) {
  a.ground = model_probe(l, a, last, a.x);
  if (!(last.point & 0x20)) {
    a.gap = static_cast<uint16_t>(a.ground - a.y);
    return static_cast<uint16_t>(a.gap - 1);
  }
  a.gap = static_cast<uint16_t>(a.y - a.ground);
  return a.gap;
}

inline void move_x(Actor& a) {
  a.saved = a.x;
  add_velocity(a.x, a.xsub, a.xspeed);
}
inline void move_y(Actor& a) {
  a.saved = a.y;
  add_velocity(a.y, a.ysub, a.yspeed);
}

// Terrain collision A, steps 1-15.
inline void model_collision_a(const Level& l, Actor& a) {
  Last last;
  uint16_t v = model_gap_probe(l, a, last);  // 1
  if (neg(v)) {
    move_x(a);  // 2
    a.ground = model_probe(l, a, last, a.x);
    bool rise = false;
    if (!(last.point & 0x20)) {  // 3
      a.gap = static_cast<uint16_t>(a.ground - a.y);
      const uint16_t p = static_cast<uint16_t>(a.gap - 1);
      if (!neg(p)) {
        if (p < 3)
          a.y = a.ground;
        else
          rise = true;
      }
    } else {  // 4
      a.gap = static_cast<uint16_t>(a.y - a.ground);
      if (!neg(a.gap)) {
        if (a.gap < 3)
          a.y = static_cast<uint16_t>(a.ground - 2);
        else
          rise = true;
      }
    }
    if (rise && !(last.attr & 0x20)) {  // 5, 6
      a.target = 0;
      a.xspeed = 0;
      a.x = a.saved;
      a.flags |= 0x0002;
    }
  } else if (v < 3) {  // 7
    a.y = static_cast<uint16_t>(a.y + v + 1);
  } else if (last.attr & 0x40) {  // 8
    move_x(a);
  }
  v = model_gap_probe(l, a, last);  // 9
  if (!neg(v)) {
    move_y(a);
  } else if (neg(a.yspeed)) {  // 10, 11
    move_y(a);
    const uint16_t s = model_probe(l, a, last, a.x);
    const uint16_t d = static_cast<uint16_t>(s - a.y);
    const bool landed = (last.point & 0x20) ? neg(d) : !neg(d);
    if (landed) {  // 12
      a.y = s;
      a.yspeed = 0;
      a.gap = 0;
      a.flags |= 0x0001;
    } else {  // 13
      a.gap = d;
      if ((a.flags & 0x0101) == 0x0100) a.yspeed = 0xFFFF;
    }
  } else {  // 14
    move_y(a);
    v = model_gap_probe(l, a, last);
    if (!neg(v) && !(last.attr & 0x40)) {
      a.y = a.saved;
      a.yspeed = 0;
    }
  }
  a.attr = last.attr;  // 15
}

// Terrain collision B, steps 1-7.
// Returns true where the routine leaves the contact word in A (a landing, a
// rise under a passable surface), false where it leaves the surface attribute.
inline bool model_collision_b(const Level& l, Actor& a, uint16_t limit) {
  Last last;
  enum { kVertical, kFree } next = kVertical;
  auto wall = [&a] {
    a.x = a.saved;
    a.xsub = 0;
    a.target = 0;
    a.xspeed = 0;
    a.flags |= 0x0002;
  };
  const bool embedded = (a.flags & 0x0400) != 0;
  move_x(a);  // 2.1 / 3.1
  a.dp92 = model_probe(l, a, last, a.x);
  const uint16_t rise = static_cast<uint16_t>(a.dp92 - a.y);
  if (!embedded) {
    if (neg(rise) || rise == 0) {
    } else if (rise <= 8) {
      if (neg(static_cast<uint16_t>((last.attr & 7) - limit)))
        a.y = a.dp92;
      else
        wall();
    } else if (last.attr & 0x20) {
      next = kFree;
    } else {
      wall();
    }
  } else {
    if (neg(rise)) {
    } else if (rise <= 2) {
      a.y = a.dp92;
    } else {
      next = kFree;
      if (!(last.attr & 0x40)) wall();
    }
  }
  if (next == kFree) {  // 7: the move does not save the Y
    add_velocity(a.y, a.ysub, a.yspeed);
    a.ground = model_probe(l, a, last, a.x);
    a.gap = static_cast<uint16_t>(a.ground - a.y);
    if (!neg(a.gap)) a.flags |= 0x0004;
    a.attr = last.attr;
    return false;
  }
  if (neg(a.yspeed)) {  // 4: the move does not save the Y
    add_velocity(a.y, a.ysub, a.yspeed);
    const uint16_t s = model_probe(l, a, last, a.x);
    const uint16_t gap = static_cast<uint16_t>(s - a.y);
    if (!neg(static_cast<uint16_t>(gap + 4))) {  // 5
      a.y = s;
      a.attr = last.attr;
      a.yspeed = 0xFD00;
      a.ysub = 0;
      a.gap = 0;
      a.flags |= 0x0001;
      return true;
    }
    a.gap = gap;
    a.ground = s;
    if (a.flags & 0x0100) a.yspeed = 0xFFFF;
    a.attr = last.attr;
    return false;
  }
  move_y(a);  // 6
  uint16_t s = model_probe(l, a, last, a.x);
  const uint16_t gap = static_cast<uint16_t>(s - a.y);
  if (neg(gap) || gap == 0) {
    a.gap = gap;
    a.ground = s;
    a.attr = last.attr;
    return false;
  }
  if (last.attr & 0x40) {
    a.gap = gap;
    a.ground = s;
    a.attr = last.attr;
    a.flags |= 0x0004;
    return true;
  }
  a.y = a.saved;
  a.yspeed = 0;
  s = model_probe(l, a, last, a.x);
  a.ground = s;
  a.gap = static_cast<uint16_t>(s - a.y);
  a.attr = last.attr;
  return false;
}

// A test with the physics code, both collisions, the probe stub and a level
// in its harness.
class TerrainTest : public ::testing::Test {
 protected:
  DiffHarness h;
  Level level = flat(0x0040);
  uint16_t limit = 6;  // Level_StepClassLimit

  void place_all(DiffHarness& r) const {
    physics_test::place_physics_code(r);
    r.place(qel_listing::physics_terrain_collision_a);
    r.place(qel_listing::physics_terrain_collision_b);
    r.place(kProbeStub);
    r.place(level_data(level));
  }
  void SetUp() override {
    qel_test::reset_runtime();
    place_all(h);
    qel_test::add_routines(h, physics_test::kPhysicsRoutines);
    qel_test::add_routines(h, kTerrainRoutines);
  }
  void use(const Level& l) {
    level = l;
    h.place(level_data(level));
  }
  std::function<void(CpuState&)> prepare(const Actor& a) const {
    const uint16_t lim = limit;
    return [a, lim](CpuState& c) {
      set_reset_addends();
      put(a);
      set16(wram::Level_StepClassLimit, lim);
      c.x = 0x0BAD;
      c.y = 0x5555;
      c.flag_c = c.flag_v = 1;  // no routine may rely on them clear at entry
    };
  }
  // The routine through its body against the image run by the interpreter.
  MachineOutcome run(uint32_t entry, const Actor& a, uint8_t kind = kCallKindJsr) {
    return qel_test::run_against_plain_image(
        h, [this](DiffHarness& r) { place_all(r); }, prepare(a), entry, {.call_kind = kind});
  }
  // The same run from work RAM filled with the pattern: it changes only the
  // actor's fields, the scratch words DP $2C, $6C and $92, the addends'
  // middle bytes, the contact ageing's DP $76 (the entries that age the
  // flags first), and what the probe stub writes (its work words DP $4C,
  // $9C, $9E, $08AB and its count).
  void expect_declared(uint32_t entry, const Actor& a, uint8_t kind = kCallKindJsr) {
    std::vector<qel_test::Cells> results;
    for (const uint16_t f : {wram::Sprite_XPos, wram::Sprite_XSub, wram::Sprite_YPos, wram::Sprite_YSub,
                             wram::Sprite_XSpeed, wram::Sprite_YSpeed, wram::Sprite_TargetXSpeed, wram::Sprite_GroundY,
                             wram::Sprite_SurfaceGap, wram::Sprite_Var1209, wram::Sprite_ContactFlags}) {
      results.push_back(qel_test::field_cells(f, kSlot));
    }
    for (const uint16_t w : {wram::Scratch4C, kSurfaceAttr, kPointAttr, wram::Collision_ProbeSlot, kProbeCount}) {
      results.push_back(qel_test::wram_cells(w));
    }
    const MachineOutcome o = qel_test::run_against_plain_image(
        h, [this](DiffHarness& r) { place_all(r); }, prepare(a), entry, {.call_kind = kind, .patterned = true});
    EXPECT_EQ(qel_test::undeclared_changes(
                  h, o,
                  {.results = results,
                   .scratch = {qel_test::wram_cells(wram::Collision_SavedPos), qel_test::dp_cells(0x6C),
                               qel_test::wram_cells(wram::Collision_StepSurfaceY), qel_test::dp_cells(0x21),
                               qel_test::dp_cells(0x25), qel_test::wram_cells(wram::Contact_AgeScratch)}}),
              "");
  }
  // Deadlines over the whole run from each start: the first yields seen.
  std::set<uint32_t> cuts(uint32_t entry, const Actor& a, uint8_t kind = kCallKindJsr, uint64_t step = 16) {
    h.on_start(prepare(a));
    const MachineOutcome whole = h.run(entry, {.way = qel_test::RunWay::Interpreted, .call_kind = kind});
    const std::vector<uint64_t> offsets = qel_test::offsets_every(step, whole.cycles * 8 + 65);
    std::set<uint32_t> seen;
    for (const uint32_t y : qel_test::expect_same_when_cut(h, entry, offsets, {.call_kind = kind})) seen.insert(y);
    return seen;
  }
};

}  // namespace terrain_collision_test
