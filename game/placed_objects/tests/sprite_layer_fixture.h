// Shared pieces of the level sprite layer tests: the layer's listings and
// their bodies, a synthetic level of banana groups in bank $B8 (set table,
// entry lists, shapes, height marks), stubs for the callees of other
// families, an independent model of the records, runs and links that the
// set-up builds, and two machines on the same image (bodies and interpreter).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "game/placed_objects/placed_objects_sprite_layer.bodies.h"
#include "game/placed_objects/placed_objects_sprite_layer_collect.bodies.h"
#include "game/placed_objects/placed_objects_sprite_layer_draw.bodies.h"
#include "game/placed_objects/placed_objects_sprite_layer_frame.bodies.h"
#include "game/placed_objects/placed_objects_sprite_layer.image.h"
#include "game/placed_objects/placed_objects_sprite_layer_collect.image.h"
#include "game/placed_objects/placed_objects_sprite_layer_draw.image.h"
#include "game/placed_objects/placed_objects_sprite_layer_frame.image.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "game/placed_objects/tests/widescreen_state.h"
#include "runtime/cpu_state.h"
#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/game_fixture.h"
#include "testsupport/test_env.h"

namespace sl_test {

using namespace qel_test::fixture_names;
using qel_test::RoutineRow;

inline const RoutineRow kSetupRoutines[] = {
#include "game/placed_objects/placed_objects_sprite_layer.routine_rows.inc"
#include "game/placed_objects/placed_objects_sprite_layer_frame.routine_rows.inc"
#include "game/placed_objects/placed_objects_sprite_layer_draw.routine_rows.inc"
#include "game/placed_objects/placed_objects_sprite_layer_collect.routine_rows.inc"
};

constexpr uint32_t kSetup = 0xB8B580, kFrame = 0xB8B503, kCursor = 0xB8B7CF, kOutput = 0xB8B89F;
// Test-only long entries of the near routines: JSR target; RTL (the effect
// entries set 8-bit index registers first, as the collection test does).
constexpr uint32_t kWalkLong = 0xB8F000, kDrawLong = 0xB8F004, kTestLong = 0xB8F008;
constexpr uint32_t kLowEffectLong = 0xB8F00C, kHighEffectLong = 0xB8F014;
// Stub records.
constexpr uint16_t kLivesCalls = 0x1F40, kLightNext = 0x1F20, kSoundCount = 0x1F30, kSoundLog = 0x1F32;
constexpr uint16_t kLivesSlot = 0x0044, kLightType = 0x0077;
constexpr uint32_t kPaletteAcquire = 0xBDF1F0;
constexpr uint16_t kPaletteBits = 0x0600;      // what the palette stub returns
constexpr uint16_t kPaletteIdSeen = 0x1F00;    // where the palette stub keeps the id it was given

constexpr uint32_t kRecords = 0x7EC000, kColumns = 0x7ED000;
constexpr uint16_t kListOffsets = 0xC0E1, kShapePointer = 0xC0DF, kSetTable = 0xB41D, kHeightMarks = 0xB7AD;
constexpr uint16_t kShapeTable = 0xE000, kShapes = 0xE400, kLists = 0xC200;

// A group of the entry list: kind 1 or 2, its shape number, its top-left
// corner in pixels (multiples of 8).
struct Group {
  int kind, shape;
  uint16_t x, y;
};
// A shape: its columns' cells, column c row r set when cells[c] has bit r.
struct Shape {
  int height;
  std::vector<uint16_t> cells;
};

inline uint32_t entry_value(const Group& g) {
  return static_cast<uint32_t>(g.kind - 1) | static_cast<uint32_t>(g.shape) << 1 |
         static_cast<uint32_t>(g.y / 8) << 10 | static_cast<uint32_t>(g.x / 8) << 21;
}

// The shape's bytes: column count, height, then the cell bits packed 16 to a
// word, bit 0 first, column after column with no gap.
inline std::vector<uint8_t> shape_bytes(const Shape& s) {
  std::vector<uint8_t> out = {static_cast<uint8_t>(s.cells.size()), static_cast<uint8_t>(s.height)};
  std::vector<int> bits;
  for (uint16_t c : s.cells) {
    for (int r = 0; r < s.height; ++r) bits.push_back((c >> r) & 1);
  }
  while (bits.size() % 16) bits.push_back(1);  // bits after the last column are ignored
  for (size_t w = 0; w < bits.size(); w += 16) {
    uint16_t word = 0;
    for (int b = 0; b < 16; ++b) word = static_cast<uint16_t>(word | bits[w + b] << b);
    out.push_back(static_cast<uint8_t>(word));
    out.push_back(static_cast<uint8_t>(word >> 8));
  }
  return out;
}

// The column word of a column: its h cells in the top h bits, row 0 lowest.
inline uint16_t column_word(uint16_t cells, int height) {
  return static_cast<uint16_t>((cells & ((1u << height) - 1)) << (16 - height));
}

struct Layer {
  uint16_t level = 0x0012;
  int set = 5;
  std::vector<Shape> shapes;
  std::vector<Group> groups;

  void place(DiffHarness& h) const {
    qel_test::RomImage& rom = h.rom();
    rom.put8(0xB80000u | static_cast<uint16_t>(kSetTable + level), static_cast<uint8_t>(set));
    rom.put8(0xB80000u | static_cast<uint16_t>(kSetTable + level + 1), 0xA5);  // the dropped high byte
    rom.put16(0xB80000u | kShapePointer, kShapeTable);
    for (int hgt = 1; hgt <= 16; ++hgt) rom.put16(0xB80000u | static_cast<uint16_t>(kHeightMarks + 2 * hgt), 1u << (hgt - 1));
    uint16_t at = kShapes;
    for (size_t n = 0; n < shapes.size(); ++n) {
      rom.put16(0xB80000u | static_cast<uint16_t>(kShapeTable + 2 * n), static_cast<uint16_t>(at - kShapeTable));
      for (uint8_t b : shape_bytes(shapes[n])) rom.put8(0xB80000u | at++, b);
    }
    const uint16_t list = static_cast<uint16_t>(kLists + 0x100 * set);
    rom.put16(0xB80000u | static_cast<uint16_t>(kListOffsets + 2 * set), static_cast<uint16_t>(list - kListOffsets));
    uint16_t e = list;
    for (const Group& g : groups) {
      const uint32_t v = entry_value(g);
      rom.put16(0xB80000u | e, static_cast<uint16_t>(v));
      rom.put16(0xB80000u | static_cast<uint16_t>(e + 2), static_cast<uint16_t>(v >> 16));
      e = static_cast<uint16_t>(e + 4);
    }
    rom.put16(0xB80000u | e, 0);
    rom.put16(0xB80000u | static_cast<uint16_t>(e + 2), 0x1234);
  }
};

// ---- the model of the set-up ------------------------------------------------

struct Record {
  uint16_t x, y, column_bytes, width, kind, column_address, prev, next;
};

// Records, runs and links as the format and the stated link rules give them:
// a run is a longest stretch of strictly rising Y; the first record of a run
// links to the first records of the runs before and after it; a later record
// links back to the last record of the previous run whose Y is not above its
// own (else that run's first record) and forward to the first record R of the
// next run with Y(R) + 359 above the Y of the record before it (else the next
// run's last record); records of the first run have no prev ($FFFF); the
// last run links forward to the end record.
struct Model {
  std::vector<Record> records;  // the end record last
  std::vector<uint16_t> columns;

  explicit Model(const Layer& l) {
    const size_t n = l.groups.size();
    uint16_t col = 0xD000;
    for (const Group& g : l.groups) {
      const Shape& s = l.shapes[static_cast<size_t>(g.shape)];
      const uint16_t count = static_cast<uint16_t>(s.cells.size());
      records.push_back({g.x, g.y, static_cast<uint16_t>(2 * count), static_cast<uint16_t>(8 * count),
                         static_cast<uint16_t>(g.kind), col, 0, 0});
      for (uint16_t c : s.cells) columns.push_back(column_word(c, s.height));
      col = static_cast<uint16_t>(col + 2 * count);
    }
    std::vector<size_t> starts;
    for (size_t i = 0; i < n; ++i) {
      if (i == 0 || records[i].y <= records[i - 1].y) starts.push_back(i);
    }
    const uint16_t end = static_cast<uint16_t>(16 * n);
    auto off = [](size_t i) { return static_cast<uint16_t>(16 * i); };
    for (size_t r = 0; r < starts.size(); ++r) {
      const size_t first = starts[r];
      const size_t last = r + 1 < starts.size() ? starts[r + 1] - 1 : n - 1;
      const bool has_next = r + 1 < starts.size();
      const size_t next_first = has_next ? starts[r + 1] : n;
      const size_t next_last = has_next ? (r + 2 < starts.size() ? starts[r + 2] - 1 : n - 1) : n;
      for (size_t i = first; i <= last; ++i) {
        Record& rec = records[i];
        // prev
        if (r == 0) {
          rec.prev = 0xFFFF;
        } else if (i == first) {
          rec.prev = off(starts[r - 1]);
        } else {
          const size_t pf = starts[r - 1], pl = first - 1;
          size_t pick = pf;
          for (size_t k = pl + 1; k-- > pf;) {
            if (records[k].y <= rec.y) {
              pick = k;
              break;
            }
          }
          rec.prev = off(pick);
        }
        // next
        if (i == first) {
          rec.next = has_next ? off(next_first) : end;
        } else if (!has_next) {
          rec.next = end;
        } else {
          size_t pick = next_last;
          for (size_t k = next_first; k <= next_last; ++k) {
            if (records[k].y + 359u > records[i - 1].y) {
              pick = k;
              break;
            }
          }
          rec.next = off(pick);
        }
      }
    }
    const uint16_t last_start = starts.empty() ? 0 : off(starts.back());
    records.push_back({0xFFFF, 0, 0, 0, 0, 0, last_start, 0});
  }
};

// ---- machines -----------------------------------------------------------------

// Stubs, each returning as its callee does: the palette acquire (A = the
// palette bits, "X = slot offset", dp $8C := the id and dp $76 spoiled, the
// carry spoiled: "The carry is not a result"; "it keeps Y and the data
// bank"); the lives counter (counts its calls, records slot $44; "X is not
// kept ...; A and the flags are changed"); the light-slot spawn (slots
// 52-114 in order from the count at $1F20, type $77, data bank $B5, carry
// set when none is left, "DB unchanged" then; A, X and Y spoiled); the sound
// start (logs the effect number, keeps it in DP $F5; "X and Y are unchanged
// on return ...; A is changed"); the banana add (999 at most); the long
// entries of the near routines.
inline std::string stub_source() {
  return R"(
    org $BD:F1F0
    STA $1F00; STA $8C; LDA #$C3C3; STA $76; LDX #$0006; LDA #$0600; SEC; RTL
    org $B6:A84B
    LDA $1F40; INC A; STA $1F40; LDA #$0044; STA $1E25; LDX #$0044; SEC; RTL
    org $B5:8037
    LDA $1F20; CMP #$0040; BCS spawn_none
    CLC; ADC #$0034; STA $86; TAX; LDA #$0077; STA $0D45,X
    LDA $1F20; INC A; INC A; STA $1F20
    LDA #$A5A5; LDX #$5A5A; LDY #$3C3C; PHK; PLB; CLC; RTL
    spawn_none: STZ $86; LDA #$A5A5; LDX #$5A5A; LDY #$3C3C; SEC; RTL
    org $BF:FB09
    STA $F5; PHX; LDX $1F30; STA $1F32,X; INX; INX; STX $1F30; PLX; LDA #$A5A5; RTL
    org $BF:D8DA
    CLC; ADC $057B; CMP #$03E7; BCC add_keep
    LDA #$03E7
    add_keep: STA $057B; RTL
    org $B8:F000
    JSR $B918; RTL
    JSR $B9B5; RTL
    JSR $BB2E; RTL
    SEP #$10; JSR $BC1E; REP #$10; RTL
    SEP #$10; JSR $BC43; REP #$10; RTL
  )";
}

inline int low_bit(unsigned b) {
  int n = 0;
  while (!(b >> n & 1)) ++n;
  return n;
}

// The drawer's and the collection test's tables in bank $B8, with row r of
// a group in bit r of its column words: vertical masks by the record's place
// above or below the camera's top edge, row masks, x offsets 8 pixels per
// column, phase bytes, and the cell tables (lowest cell first, 8 pixels per
// row, the high byte's rows 8-15).
inline void place_tables(qel_test::RomImage& rom) {
  auto put16 = [&](uint16_t a, uint16_t v) { rom.put16(0xB80000u | a, v); };
  for (int j = 1; j <= 16; ++j) put16(static_cast<uint16_t>(0xBCD8 + 2 * j), static_cast<uint16_t>(0xFFFFu << (16 - j)));
  for (int i = 0; i < 16; ++i) put16(static_cast<uint16_t>(0xBCFA + 2 * i), static_cast<uint16_t>((1u << (16 - i)) - 1));
  for (int r = 0; r < 16; ++r) {
    put16(static_cast<uint16_t>(0xBD1A + 2 * r), static_cast<uint16_t>((2u << r) - 1));
    put16(static_cast<uint16_t>(0xBD3A + 2 * r), static_cast<uint16_t>(0xFFFFu << r));
  }
  for (int y = 0; y < 64; ++y) rom.put8(0xB80000u | static_cast<uint16_t>(0xBD5C + y), static_cast<uint8_t>(y));
  for (int y = 0; y < 66; y += 2) put16(static_cast<uint16_t>(0xBD9C + y), static_cast<uint16_t>(4 * y));
  for (unsigned b = 1; b < 256; ++b) {
    rom.put8(0xB80000u | (0xBDDE + b), static_cast<uint8_t>(b & (b - 1)));
    rom.put8(0xB80000u | (0xBEDE + b), static_cast<uint8_t>(8 * (8 + low_bit(b))));
    rom.put8(0xB80000u | (0xBFDE + b), static_cast<uint8_t>(8 * low_bit(b)));
  }
  rom.put8(0xB80000u | 0xBDDE, 0);
  const uint8_t masks[4] = {0x00, 0x03, 0x0F, 0x3F}, ors[4] = {0x01, 0x04, 0x10, 0x40};
  for (int k = 0; k < 4; ++k) {
    rom.put8(0xB80000u | static_cast<uint16_t>(0xB910 + k), masks[k]);
    rom.put8(0xB80000u | static_cast<uint16_t>(0xB914 + k), ors[k]);
  }
}

struct Machines {
  DiffHarness h, plain;
  std::function<void(DiffHarness&)> extra;
  explicit Machines(const Layer& layer, const std::function<void(DiffHarness&)>& more = {}) {
    qel_test::reset_runtime();
    for (DiffHarness* d : {&h, &plain}) {
      d->place(qel_listing::placed_objects_sprite_layer);
      d->place(qel_listing::placed_objects_sprite_layer_frame);
      d->place(qel_listing::placed_objects_sprite_layer_draw);
      d->place(qel_listing::placed_objects_sprite_layer_collect);
      d->place(stub_source());
      place_tables(d->rom());
      if (more) more(*d);
      layer.place(*d);
      d->set_caller_bank(0x80);
    }
    qel_test::add_routines(h, kSetupRoutines);
  }
  void start(const std::function<void(CpuState&)>& prepare) {
    h.on_start(prepare);
    plain.on_start(prepare);
  }
};

inline RunOptions long_call(RunWay way = RunWay::Body) {
  RunOptions o;
  o.way = way;
  o.call_kind = kCallKindJsl;
  return o;
}

inline MachineOutcome run_both(Machines& m, uint32_t entry, uint8_t kind = kCallKindJsl) {
  RunOptions o = long_call();
  o.call_kind = kind;
  return qel_test::run_both(m.plain, m.h, entry, o);
}

// Frame deadlines spread over the whole run (`cuts` of them).
inline void expect_cuts(Machines& m, uint32_t entry, uint8_t kind = kCallKindJsl, uint64_t cuts = 115) {
  RunOptions opt = long_call();
  opt.call_kind = kind;
  qel_test::cut_all_through(m.h, entry, {.cuts = cuts}, opt);
}

inline uint16_t w(const MachineOutcome& o, uint32_t a) { return qel_test::word(o, a & 0x1FFFF); }

// The records and column words the run left, checked against the model.
inline void expect_layer(const MachineOutcome& o, const Model& model) {
  for (size_t i = 0; i < model.records.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "record " << i);
    const Record& r = model.records[i];
    const uint32_t a = kRecords + 16 * static_cast<uint32_t>(i);
    const bool end = i + 1 == model.records.size();
    EXPECT_EQ(w(o, a + 0), r.x);
    EXPECT_EQ(w(o, a + 2), r.y);
    if (!end) {
      EXPECT_EQ(w(o, a + 4), r.column_bytes);
      EXPECT_EQ(w(o, a + 6), r.width);
      EXPECT_EQ(w(o, a + 8), r.kind);
    }
    EXPECT_EQ(w(o, a + 10), r.column_address);
    EXPECT_EQ(w(o, a + 12), r.prev);
    EXPECT_EQ(w(o, a + 14), r.next);
  }
  for (size_t c = 0; c < model.columns.size(); ++c) {
    EXPECT_EQ(w(o, kColumns + 2 * static_cast<uint32_t>(c)), model.columns[c]) << "column " << c;
  }
}

using po_test::Widescreen;

// Groups every 40 pixels: four columns of eight rows, rising Y in runs of
// three, one group of kind 2 in every five.
inline Layer scrolling_level() {
  Layer l;
  l.shapes = {{8, {0xA5, 0x3C, 0xFF, 0x81}}, {8, {0x0F, 0xF0, 0x66, 0x99}}, {16, {0x8001, 0x0100, 0x1010}}};
  for (int i = 0; i < 60; ++i) {
    const int kind = i % 5 == 4 ? 2 : 1;
    l.groups.push_back({kind, i % 3 == 2 ? 2 : i % 2, static_cast<uint16_t>(40 * i + 16),
                        static_cast<uint16_t>(0x0080 + 16 * (i % 3))});
  }
  return l;
}

// Words of a WRAM copy, low byte first.
using Bytes = std::vector<uint8_t>;
inline void sw(Bytes& r, uint32_t a, uint16_t v) {
  r[a] = static_cast<uint8_t>(v);
  r[a + 1] = static_cast<uint8_t>(v >> 8);
}
inline uint16_t rw(const Bytes& r, uint32_t a) { return static_cast<uint16_t>(r[a] | r[a + 1] << 8); }

// One sprite entry: X byte, X-high bit, Y byte.
using Entry = std::tuple<int, int, int>;

}  // namespace sl_test
