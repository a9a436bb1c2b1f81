// Shared pieces of the terrain probe tests: a synthetic level (a 64 KB map
// window in bank $7F, metatile attributes in bank $7E, the surface-kind and
// shape tables in bank $81, small shape stubs behind the shape jump), and a
// model of the probe written from the stated scan rules, against which the
// bodies and the interpreter are both checked.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "game/physics/physics_row_layouts.bodies.h"
#include "game/physics/physics_terrain_probe.bodies.h"
#include "game/physics/physics_row_layouts.image.h"
#include "testsupport/declared_changes.h"
#include "game/physics/physics_terrain_probe.image.h"
#include "testsupport/game_fixture.h"
#include "testsupport/plain_image_run.h"
#include "game/wram.h"
#include "runtime/body_kit.h"
#include "runtime/vexa.h"
#include "game/tests/fixture_names.h"
#include "testsupport/body_checks.h"
#include "testsupport/cut_every.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"

namespace terrain_probe_test {

using namespace qel_test::fixture_names;
using qel_test::call_native;

inline const qel_test::RoutineRow kProbeRoutines[] = {
#include "game/physics/physics_row_layouts.routine_rows.inc"
#include "game/physics/physics_terrain_probe.routine_rows.inc"
};

constexpr uint32_t kProbe = 0x818000, kProbeAtX = 0x818003, kColumnScan = 0x81800D, kFetch = 0x8180FF;
constexpr uint32_t kFlipScan = 0x818168, kFlipFetch = 0x81828A, kRowScan = 0x81831B;
constexpr uint32_t kMapBase = 0x7F0000;   // DP $D3-$D5
constexpr uint32_t kAttrBase = 0x7E4000;  // DP $D7-$D9
constexpr uint16_t kSlot = 12;

// The shape stubs: shape s runs stub s % 8; each gives its height from the
// x offset 0-15 in A.
inline int stub_height(int s, int x) {
  switch (s % 8) {
    case 0: return -1;
    case 1: return 31;
    case 2: return x;
    case 3: return 4 * x;
    case 4: return 4 * x - 48;
    case 5: return 15;
    case 6: return x / 2;
    default: return 0;
  }
}
// The second shape table (the layout with upside-down cells) sends shape s
// to stub (s + 3) % 8.
inline int flip_stub(int s) { return (s + 3) % 8; }
inline const char* const kStubCode[8] = {
    "LDA #$FFFF\n RTS", "LDA #$001F\n RTS", "RTS", "ASL A\n ASL A\n RTS", "ASL A\n ASL A\n SEC\n SBC #$0030\n RTS",
    "LDA #$000F\n RTS", "LSR A\n RTS", "LDA #$0000\n RTS"};
constexpr uint16_t kStubBase = 0x9000, kStubStride = 0x10;

// The 63 bytes of the surface-kind table; the scans read a word at
// $81:8409 + s, whose high byte for s = 62 is the shape jump's opcode.
inline uint8_t kind_byte(int i) { return static_cast<uint8_t>((i * 37 + 11) ^ (i & 4 ? 0x80 : 0)); }

// Bank $81 data and stubs: the kind table, the shape jump (the one guest
// instruction JMP ($009A)), the shape table (shapes 1-62) and the stubs.
inline std::string bank81_data() {
  std::ostringstream s;
  s << "org $81:8409\n";
  for (int i = 0; i < 63; ++i) s << " db $" << std::hex << int{kind_byte(i)} << "\n";
  s << "org $81:8448\n JMP ($009A)\n";
  s << "org $81:844B\n";
  for (int i = 0; i < 63; ++i) s << " dw $" << std::hex << (kStubBase + flip_stub(i) * kStubStride) << "\n";
  s << "org $81:84C9\n";
  for (int i = 0; i < 63; ++i) s << " dw $" << std::hex << (kStubBase + (i % 8) * kStubStride) << "\n";
  for (int k = 0; k < 8; ++k) s << "org $81:" << std::hex << (kStubBase + k * kStubStride) << "\n " << kStubCode[k] << "\n";
  return s.str();
}

// A synthetic level: map words by byte offset (a 64 KB window) and two
// attribute bytes per metatile.
struct Level {
  std::vector<uint8_t> map = std::vector<uint8_t>(0x10000, 0);
  std::vector<uint8_t> attrs = std::vector<uint8_t>(0x200, 0);
  uint16_t metatiles = 0x40;  // DP $DB
  uint16_t scan = 0x800D;     // $1B0F

  void cell(uint16_t offset, uint16_t w) {
    map[offset] = static_cast<uint8_t>(w);
    map[static_cast<uint16_t>(offset + 1)] = static_cast<uint8_t>(w >> 8);
  }
  uint16_t cell(uint16_t offset) const { return static_cast<uint16_t>(map[offset] | map[static_cast<uint16_t>(offset + 1)] << 8); }
  void metatile(uint16_t m, uint8_t left, uint8_t right) {
    attrs[2 * m] = left;
    attrs[2 * m + 1] = right;
  }
  // Column-major: the cell at column c (x >> 5), row r counted from the top.
  static uint16_t column_offset(int c, int r) { return static_cast<uint16_t>(c * 32 + 2 * r); }

  // Into WRAM: the map, the attributes and the level's pointers. `sparse`
  // writes only the map's non-zero bytes, for a run from the pattern (whose
  // words name no metatile with terrain, as an empty cell does).
  void install(bool sparse = false) const {
    for (uint32_t i = 0; i < map.size(); ++i)
      if (map[i] != 0 || (!sparse && qel_test::wram8(kMapBase + i) != 0)) qel_test::set_wram8(kMapBase + i, map[i]);
    for (uint32_t i = 0; i < attrs.size(); ++i) qel_test::set_wram8(kAttrBase + i, attrs[i]);
    qel_test::set_wram16(0x7E0000u + wram::Level_MapPointers, static_cast<uint16_t>(kMapBase));
    qel_test::set_wram8(0x7E0000u + wram::Level_MapBank, static_cast<uint8_t>(kMapBase >> 16));
    qel_test::set_wram16(0x7E0000u + wram::Level_MapLongPointer, static_cast<uint16_t>(kAttrBase));
    qel_test::set_wram8(0x7E0000u + wram::Level_MapLongBank, static_cast<uint8_t>(kAttrBase >> 16));
    qel_test::set_wram16(0x7E0000u + wram::Level_MetatileBound, metatiles);
    qel_test::set_wram16(0x7E0000u + wram::Level_TerrainScanRoutine, scan);
  }
};

// What a probe leaves, as the scan rules state it.
struct Probe {
  uint16_t a = 0, y = 0;
  uint16_t surface_attr = 0, point_attr = 0, dp4c = 0, cell_base = 0;
  bool y_meaningful = true;
};

// What the layouts' probes share: the words the steps keep, and the scan
// from the first cell's height: while it has none, on through up to two
// more cells `step` bytes on, each a cell lower (none at the end of a
// column); while it is full, the cell `step` bytes back, a cell higher.
// `Layout` gives the cell fetch and the finish.
template <class Layout>
class ProbeScan {
 protected:
  Probe scan(uint16_t off, int h, uint16_t step, bool full_at_column_end) {
    Layout& layout = static_cast<Layout&>(*this);
    if (h < 0) {
      for (int n = 0; n < 2; ++n) {
        off = static_cast<uint16_t>(off + step);
        if ((off & 0x1E) == 0) return none();
        base_ = static_cast<uint16_t>(base_ - 32);
        const int h2 = layout.fetch(off);
        if (h2 >= 0) return layout.finish(static_cast<uint16_t>(base_ | h2), static_cast<uint16_t>(h2));
      }
      return none();
    }
    if (h != 31) return layout.finish(static_cast<uint16_t>(base_ | h), static_cast<uint16_t>(h));
    if (full_at_column_end && (off & 0x1E) == 0) return layout.finish(0x01FF, 31);
    off = static_cast<uint16_t>(off - step);
    dp4c_ = attr_;
    const int up = layout.fetch(off);
    if (up >= 0) return layout.finish(static_cast<uint16_t>((up | 0x20) + base_), static_cast<uint16_t>(up));
    attr_ = dp4c_;
    return layout.finish(static_cast<uint16_t>(base_ | 31), 31);
  }
  // No surface found.
  Probe none() const {
    Probe p;
    p.a = 0xFFC0;
    p.surface_attr = 0;
    p.point_attr = point_;
    p.dp4c = dp4c_;
    p.cell_base = base_;
    p.y_meaningful = false;
    return p;
  }

  uint16_t cell_x_ = 0, base_ = 0, dp4c_ = 0, attr_ = 0, point_ = 0;
};

// The column layout's probe, from the stated steps.
class ColumnModel : public ProbeScan<ColumnModel> {
  friend class ProbeScan<ColumnModel>;

 public:
  explicit ColumnModel(const Level& l) : l_(l) {}

  // The cell fetch: the height at the x offset, or -1 ($FFFF) for none.
  int fetch(uint16_t off) {
    shape_x_ = cell_x_;
    const uint16_t w = l_.cell(off);
    if (off == 0) return -1;
    if (w & 0x4000) shape_x_ = cell_x_ ^ 0x1F;
    const uint16_t m = w & 0x3FFF;
    if (m >= l_.metatiles) return -1;
    const uint16_t index = static_cast<uint16_t>(2 * m + ((shape_x_ & 0x10) ? 1 : 0));
    uint16_t a = l_.attrs[index];
    if (a & 0x80) shape_x_ ^= 0x0F;
    if (w & 0x4000) a ^= 0x80;
    attr_ = a & 0xFF;
    const int s = a & 0x3F;
    if (s == 0) return -1;
    int h = stub_height(s, shape_x_ & 0x0F);
    if (h >= 31) h = 31;
    return h;
  }

  Probe probe(uint16_t x, uint16_t y_in) {
    cell_x_ = x & 0x1F;
    attr_ = 0;
    int y = static_cast<int16_t>(y_in) < 0 ? 0 : y_in;
    if (y >= 0x1FF) y = 0x1FF;
    base_ = static_cast<uint16_t>(y & 0x1E0);
    dp4c_ = x & 0xFFE0;
    uint16_t off = static_cast<uint16_t>(dp4c_ + ((base_ ^ 0x1E0) >> 4));
    const int h = fetch(off);
    point_ = attr_;
    return scan(off, h, 2, true);
  }

  // The fetch for another scan: its x offset in, its attribute word updated.
  int fetch_at(uint16_t off, uint16_t cell_x, uint16_t& attr) {
    cell_x_ = cell_x;
    attr_ = attr;
    const int h = fetch(off);
    attr = attr_;
    return h;
  }

  // The finish shared by the scans: the surface attribute from the kind
  // table and the point's attribute; 511 becomes $0800.
  static Probe finish_with(uint16_t a, uint16_t y, uint16_t found, uint16_t point, uint16_t base) {
    Probe p;
    p.dp4c = found;
    const int s = found & 0x3F;
    uint16_t attr = found & 0xFFC0;
    const uint16_t w = kind_word(s);
    if (!((w & 0x8000) && y == 15)) attr |= w & 0x1F;
    if ((point & 0x7F) == 0x45 || (point & 0x7F) == 0x41) attr |= 0x20;
    p.a = a == 0x01FF ? 0x0800 : a;
    p.y = y;
    p.surface_attr = attr;
    p.point_attr = point;
    p.cell_base = base;
    return p;
  }

 private:
  Probe finish(uint16_t a, uint16_t y) { return finish_with(a, y, attr_, point_, base_); }
  static uint16_t kind_word(int s) {
    const uint8_t lo = kind_byte(s);
    const uint8_t hi = s + 1 < 63 ? kind_byte(s + 1) : 0x6C;  // the shape jump's opcode follows the table
    return static_cast<uint16_t>(lo | hi << 8);
  }

  const Level& l_;
  uint16_t shape_x_ = 0;
};


// The two row layouts, from their stated steps.
class RowModel : public ProbeScan<RowModel> {
  friend class ProbeScan<RowModel>;

 public:
  RowModel(const Level& l, bool upside_down) : l_(l), flip_(upside_down) {}

  static uint16_t offset(uint16_t x, uint16_t y) {
    return static_cast<uint16_t>((((y ^ 0xFFFF) + 0x7000) & 0xFFE0) * 4 + (x >> 5) * 2);
  }

  int fetch(uint16_t off) {
    if (!flip_) {
      ColumnModel c(l_);
      const int h = c.fetch_at(off, cell_x_, attr_);
      return h;
    }
    uint16_t shape_x = cell_x_;
    const uint16_t w = l_.cell(off);
    const auto none = [&] {
      attr_ = 0;
      return -1;
    };
    if (off == 0) return none();
    if (w & 0x4000) shape_x = cell_x_ ^ 0x1F;
    const uint16_t m = w & 0x3FFF;
    if (m >= l_.metatiles) return none();
    uint16_t a = l_.attrs[2 * m + ((shape_x & 0x10) ? 1 : 0)];
    if (a & 0x80) shape_x ^= 0x0F;
    if (w & 0x4000) a ^= 0x80;
    attr_ = a & 0xFF;
    const int s = a & 0x3F;
    if (s == 0) return none();
    int h = stub_height(flip_stub(s), shape_x & 0x0F);
    if (s & 0x20) h = static_cast<int16_t>(static_cast<uint16_t>(31 - h));
    if (h >= 31) h = 31;
    return h;
  }

  Probe probe(uint16_t x, uint16_t y) {
    cell_x_ = x & 0x1F;
    attr_ = 0;
    base_ = y & 0xFFE0;
    dp4c_ = static_cast<uint16_t>((x >> 5) * 2);
    uint16_t off = offset(x, y);
    const int h = fetch(off);
    point_ = attr_;
    return flip_ ? flip_scan(off, h) : row_scan(off, h);
  }

 private:
  Probe row_scan(uint16_t off, int h) { return scan(off, h, 0x80, false); }

  Probe flip_scan(uint16_t off, int h) {
    if (point_ & 0x20) {
      if (h > 0) return finish(static_cast<uint16_t>(base_ + h), static_cast<uint16_t>(h));
    } else {
      if (h == 31) return look_up(off);
      if (h >= 0) return finish(static_cast<uint16_t>(base_ | h), static_cast<uint16_t>(h));
    }
    off = static_cast<uint16_t>(off + 0x80);
    base_ = static_cast<uint16_t>(base_ - 32);
    int h2 = fetch(off);
    if ((attr_ ^ point_) & 0x20) {
      if (attr_ & 0x1F) return none();
      return finish(static_cast<uint16_t>(base_ + 32), 0);
    }
    if (h2 >= 0) return finish(static_cast<uint16_t>(base_ | h2), static_cast<uint16_t>(h2));
    off = static_cast<uint16_t>(off + 0x80);
    base_ = static_cast<uint16_t>(base_ - 32);
    h2 = fetch(off);
    if (h2 < 0) return none();
    return finish(static_cast<uint16_t>(base_ | h2), static_cast<uint16_t>(h2));
  }

  Probe look_up(uint16_t off) {
    off = static_cast<uint16_t>(off - 0x80);
    dp4c_ = attr_;
    int h = fetch(off);
    if (attr_ != 0 && ((attr_ ^ point_) & 0x20)) h += 32;
    else if (h < 0) {
      attr_ = dp4c_;
      return finish(static_cast<uint16_t>(base_ | 31), 31);
    }
    return finish(static_cast<uint16_t>(h + 32 + base_), static_cast<uint16_t>(h));
  }

  Probe finish(uint16_t a, uint16_t y) {
    Probe p = ColumnModel::finish_with(a, y, attr_, point_, base_);
    if (flip_) p.a = a;
    return p;
  }
  const Level& l_;
  bool flip_;
};

// A test with the probe's code, the bank-$81 data and the probe's bodies.
class TerrainProbeTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    place(h);
    qel_test::add_routines(h, kProbeRoutines);
  }
  static void place(DiffHarness& d) {
    d.place(qel_listing::physics_terrain_probe);
    d.place(qel_listing::physics_row_layouts);
    d.place(bank81_data());
  }

  // A probe at (x, y) of the slot through the bodies, against the same image
  // wholly interpreted; `at_x` enters at $81:8003 with the X in A.
  MachineOutcome run(const Level& level, uint16_t x, uint16_t y, bool at_x = false) {
    const auto prepare = [&level, x, y, at_x](CpuState& c) {
      level.install();
      qel_test::set_wram16(0x7E0000u + wram::Sprite_XPos + kSlot, at_x ? uint16_t(x ^ 0x5555) : x);
      qel_test::set_wram16(0x7E0000u + wram::Sprite_YPos + kSlot, y);
      c.x = kSlot;
      c.a = at_x ? x : 0x7777;
      c.y = 0x3333;
      c.flag_c = c.flag_v = 1;  // no scan may rely on them clear at entry
    };
    return qel_test::run_against_plain_image(h, place, prepare, at_x ? kProbeAtX : kProbe, {.call_kind = kCallKindJsl});
  }

  // The same probe from work RAM filled with the pattern: it changes only
  // its work words (DP $4C and `Collision_ShapeX` to `Collision_PointAttr`)
  // and $08AB, which keeps the slot ("$08AB := X").
  void expect_only_work_words(const Level& level, uint16_t x, uint16_t y, bool at_x = false) {
    const auto prepare = [&level, x, y, at_x](CpuState& c) {
      level.install(true);
      qel_test::set_wram16(0x7E0000u + wram::Sprite_XPos + kSlot, at_x ? uint16_t(x ^ 0x5555) : x);
      qel_test::set_wram16(0x7E0000u + wram::Sprite_YPos + kSlot, y);
      c.x = kSlot;
      c.a = at_x ? x : 0x7777;
      c.y = 0x3333;
      c.flag_c = c.flag_v = 1;
    };
    const MachineOutcome o = qel_test::run_against_plain_image(h, place, prepare, at_x ? kProbeAtX : kProbe,
                                                               {.call_kind = kCallKindJsl, .patterned = true});
    EXPECT_EQ(qel_test::undeclared_changes(
                  h, o,
                  {.results = {qel_test::wram_cells(wram::Collision_SurfaceAttr, 4), qel_test::wram_cells(wram::Scratch4C),
                               qel_test::wram_cells(wram::Collision_ProbeSlot)},
                   .scratch = {qel_test::dp_cells(wram::Collision_ShapeX, 8)}}),
              "");
  }

  // The body called directly, for sweeps; the level is installed by the caller.
  Probe call(uint16_t x, uint16_t y) {
    qel_test::set_wram16(0x7E0000u + wram::Sprite_XPos + kSlot, x);
    qel_test::set_wram16(0x7E0000u + wram::Sprite_YPos + kSlot, y);
    g_cpu.x = kSlot;
    EXPECT_EQ(call_native(Collision_GetSurfaceYAtPoint_M0X0, kProbe, kCallKindJsl), 0u);
    EXPECT_EQ(g_cpu.x, kSlot);
    EXPECT_EQ(g_cpu.db, 0x81);
    return outcome_probe(g_cpu.a, g_cpu.y, [](uint16_t a) { return qel_test::wram16(0x7E0000u + a); });
  }

  static Probe outcome_probe(uint16_t a, uint16_t y, const std::function<uint16_t(uint16_t)>& rd) {
    Probe p;
    p.a = a;
    p.y = y;
    p.surface_attr = rd(wram::Collision_SurfaceAttr);
    p.point_attr = rd(wram::Collision_PointAttr);
    p.dp4c = rd(wram::Scratch4C);
    p.cell_base = rd(wram::Collision_CellBaseY);
    return p;
  }
  static Probe outcome_probe(const MachineOutcome& o) {
    return outcome_probe(o.a, o.y, [&o](uint16_t a) { return word(o, a); });
  }
};

inline void expect_probe(const Probe& want, const Probe& got) {
  EXPECT_EQ(got.a, want.a);
  if (want.y_meaningful) {
    EXPECT_EQ(got.y, want.y);
  }
  EXPECT_EQ(got.surface_attr, want.surface_attr);
  EXPECT_EQ(got.point_attr, want.point_attr);
  EXPECT_EQ(got.dp4c, want.dp4c);
  EXPECT_EQ(got.cell_base, want.cell_base);
}

}  // namespace terrain_probe_test

// The probe with the real slope shapes behind the shape jump in place of
// the shape stubs: the two shape tables name the real routine whose stated
// height equals stub k's (-1, 31, x, 4x, 4x - 48, 15, x / 2); stub 7 (0 in
// every column) stays, no real shape answering 0 throughout.
#include "game/physics/physics_slope_shapes.bodies.h"
#include "game/physics/physics_slope_shapes.image.h"

namespace terrain_probe_test {

inline const qel_test::RoutineRow kRealShapeRoutines[] = {
#include "game/physics/physics_row_layouts.routine_rows.inc"
#include "game/physics/physics_slope_shapes.routine_rows.inc"
#include "game/physics/physics_terrain_probe.routine_rows.inc"
};

inline uint16_t real_shape_routine(int stub) {
  constexpr uint16_t kRealShapeForStub[7] = {0x8547, 0x854B, 0x85DD, 0x8572, 0x8583, 0x855B, 0x86B9};
  return stub < 7 ? kRealShapeForStub[stub] : static_cast<uint16_t>(kStubBase + stub * kStubStride);
}

inline void place_probe_with_real_shapes(DiffHarness& d) {
  d.place(qel_listing::physics_terrain_probe);
  d.place(qel_listing::physics_row_layouts);
  d.place(bank81_data());
  d.place(qel_listing::physics_slope_shapes);
  std::vector<uint16_t> flipped, upright;
  for (int i = 0; i < 63; ++i) {
    flipped.push_back(real_shape_routine(flip_stub(i)));
    upright.push_back(real_shape_routine(i % 8));
  }
  d.place(qel_test::words_source(0x81844B, flipped));
  d.place(qel_test::words_source(0x8184C9, upright));
}

}  // namespace terrain_probe_test
