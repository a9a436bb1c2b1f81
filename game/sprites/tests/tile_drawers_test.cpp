// Pose graphics tile drawers: each entry against the interpreter on the
// listing's bytes (called by JSR from a long-called caller, as the layer
// draw calls them), and the OAM buffer, high table, write pointer, record
// offset and tile word against a model of the stated drawing rules: the
// three groups with their capacity tests, the dropped lines, the mirrored
// offsets and the 8-pixel shift of the small groups on flipped axes, the
// pair-mask walk of large tiles and the X-bit-8 of small ones, and the
// abort through the layer's exit when the buffer is full.
#include <array>
#include <string>
#include <vector>

#include "game/sprites/sprites_tile_drawers.bodies.h"
#include "game/sprites/sprites_tile_drawers.image.h"
#include "game/sprites/tests/hitbox_fixture.h"
#include "game/tests/dispatch_records.h"
#include "game/tests/fixture_names.h"
#include "testsupport/game_fixture.h"
#include "testsupport/plain_image_run.h"
#include "testsupport/cut_every.h"
#include "testsupport/declared_changes.h"

namespace sprites_drawer_test {

// The sprite layer's exit is not a routine of these tests: a stand-in body
// for it (the drawers leave through it with the layer's return frame on the
// stack, and its return skips the levels between).
uint32_t StubLayerExit_M0X0(CpuState* st);
uint32_t StubLayerExit_M0X0(CpuState* st) {
  BODY("StubLayerExit_M0X0", 0xBBAA37);
  RUN(0xBBAA37, 24);
  b.pea(0x8080);
  b.plb();
  b.plb();
  b.stz(b.abs(0x170D));
  return b.rtl(0xBBAA3F);
}

using sprites_hitbox_test::set16;
using namespace qel_test::fixture_names;

const qel_test::RoutineRow kDrawerRoutines[] = {
#include "game/sprites/sprites_tile_drawers.routine_rows.inc"
};

constexpr uint32_t kRecordAt = 0xC10000;  // the record, in a bank of its own
constexpr uint32_t kCallerAt = 0xBBF000;  // long-called callers: PHK; PLB; JSR entry; RTL

struct Entry {
  const char* name;
  uint16_t address;
  bool long_header, hflip, vflip;
};
const Entry kEntries[] = {
    {"short, no flip", 0xAAC4, false, false, false}, {"long, no flip", 0xAADF, true, false, false},
    {"short, horizontal", 0xAC63, false, true, false}, {"long, horizontal", 0xAC7E, true, true, false},
    {"vertical", 0xAE17, true, false, true},           {"both", 0xAFAD, true, true, true},
};

inline uint8_t pair_mask(unsigned i) { return static_cast<uint8_t>(0x03 << (2 * i)); }
inline uint8_t x_high_bit(unsigned e) { return static_cast<uint8_t>(0x01 << (2 * (e % 4))); }

// The caller's inputs.
struct Draw {
  std::vector<uint8_t> record;
  uint16_t pointer = 0x0200;
  uint16_t attr = 0x3040;
  uint16_t x0 = 0x0000, y0 = 0x0010;
};

// What the drawing is stated to leave.
struct Drawn {
  std::array<uint8_t, 0x220> oam{};  // $0200-$041F
  uint16_t pointer = 0, y = 0, tile = 0, x0 = 0, y0 = 0;
  bool aborted = false;
};

constexpr uint8_t kFill = 0xE5;  // what the low table holds before the call

Drawn model(const Draw& d, const Entry& e) {
  Drawn r;
  for (size_t i = 0; i < 0x200; ++i) r.oam[i] = kFill;
  r.x0 = d.x0;
  r.y0 = d.y0;
  uint16_t ptr = d.pointer;
  const auto fits = [](uint16_t at, uint8_t count) { return ((((at >> 2) & 0xFF) + count) & 0x80) != 0; };
  const auto put16 = [&](uint16_t at, uint16_t v) {
    r.oam[at - 0x200] = static_cast<uint8_t>(v);
    r.oam[at - 0x200 + 1] = static_cast<uint8_t>(v >> 8);
  };
  const uint8_t* rec = d.record.data();
  uint16_t y = e.long_header ? 8 : 5;
  uint16_t tile = d.attr;
  r.pointer = ptr;
  if (!fits(ptr, rec[0])) {
    r.aborted = true;
    return r;
  }
  uint8_t high = (ptr >> 4) & 0x1F;
  uint8_t mask = pair_mask((ptr >> 2) & 3);
  uint16_t x = ptr;
  const auto offsets = [&]() {
    uint16_t xo = rec[y], yo = rec[y + 1];
    if (e.hflip) xo ^= 0xFF;
    if (e.vflip) yo ^= 0xFF;
    return std::pair<uint16_t, uint16_t>{xo, yo};
  };
  // An entry at the pointer when its line is on screen: its Y, X and tile,
  // `high_bits(px)` setting its bits in the high table; the pointer moves on.
  const auto put_entry = [&](const auto& high_bits) {
    const auto [xo, yo] = offsets();
    const uint16_t s = static_cast<uint16_t>(yo + r.y0);
    if (s >= 0xF0) return;
    put16(x + 1, static_cast<uint16_t>(s - 16));
    const uint16_t px = static_cast<uint16_t>(xo + r.x0);
    r.oam[x - 0x200] = static_cast<uint8_t>(px);
    high_bits(px);
    put16(x + 2, tile);
    x += 4;
  };
  for (int i = 0; i < (rec[0] & 0x7F); ++i) {
    put_entry([&](uint16_t px) {
      r.oam[0x200 + high] |= px >= 0x100 ? mask : (mask & 0xAA);
      if (mask & 0x80) {
        ++high;
        mask = 3;
      } else {
        mask = static_cast<uint8_t>(mask << 2);
      }
    });
    tile = static_cast<uint16_t>(tile + 2);
    if (tile & 0x10) tile = static_cast<uint16_t>(tile + 0x10);
    y += 2;
  }
  for (int g = 2; g <= 3; ++g) {
    const uint8_t count = rec[g == 2 ? 1 : 3], first = rec[g == 2 ? 2 : 4];
    if (!fits(x, count)) {
      r.pointer = x;
      r.aborted = true;
      return r;
    }
    tile = static_cast<uint16_t>((tile & 0xFF00) | static_cast<uint8_t>(first + d.attr));
    if (g == 2 && e.hflip) r.x0 = static_cast<uint16_t>(r.x0 + 8);
    if (g == 2 && e.vflip) r.y0 = static_cast<uint16_t>(r.y0 + 8);
    for (int i = 0; i < (count & 0x7F); ++i) {
      put_entry([&](uint16_t px) {
        if (px & 0x100) {
          const unsigned entry = (x & 0x1FC) / 4;
          r.oam[0x200 + entry / 4] |= x_high_bit(entry);
        }
      });
      tile = static_cast<uint16_t>(tile + 1);
      y += 2;
    }
  }
  r.pointer = x;
  r.y = y;
  r.tile = tile;
  return r;
}

std::string data_source() {
  std::string s = "org $BB:AA37\nPEA $8080\nPLB\nPLB\nSTZ $170D\nRTL\n";
  std::vector<uint8_t> masks;
  for (unsigned i = 0; i < 4; ++i) masks.push_back(static_cast<uint8_t>(pair_mask(i)));
  for (unsigned e = 0; e < 128; ++e) masks.push_back(static_cast<uint8_t>(x_high_bit(e)));
  // The masks follow the layer exit's code directly.
  s += qel_test::bytes_source(0xBBAA37 + 9, masks);
  s += "org $BB:F000\n";
  for (const Entry& e : kEntries) s += "PHK\nPLB\nJSR $" + qel_test::hex_word(e.address) + "\nRTL\n";
  return s;
}

uint32_t caller_of(const Entry& e) { return kCallerAt + 6 * static_cast<uint32_t>(&e - kEntries); }

class DrawerTest : public ::testing::Test {
 protected:
  DiffHarness h;
  Draw draw;

  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::add_routines(h, kDrawerRoutines);
    h.add_routine(0xBBAA37, StubLayerExit_M0X0);
  }
  void place_all(DiffHarness& target) const {
    target.place(qel_listing::sprites_tile_drawers);
    target.place(data_source());
    target.place(qel_test::bytes_source(kRecordAt, draw.record));
  }
  void prepare(CpuState& c) const {
    for (uint16_t a = 0x200; a < 0x400; ++a) g_ram[a] = kFill;
    for (uint16_t a = 0x400; a < 0x420; ++a) g_ram[a] = 0;
    set16(0x4C, draw.attr);
    set16(0x4E, draw.attr);
    set16(0x5A, kRecordAt & 0xFFFF);
    set16(0x5C, 0x7700 | kRecordAt >> 16);
    set16(0x5E, (kRecordAt & 0xFFFF) + 1);
    set16(0x60, kRecordAt >> 16);
    set16(wram::OAM_WritePointer, draw.pointer);
    set16(0x6E, 0x0417);
    set16(0x90, draw.x0);
    set16(0x92, draw.y0);
    set16(wram::NorSpr_GraphicsDMAFill, 0x0028);
    c.x = 0x008C;
    c.db = 0x80;
  }
  MachineOutcome run(const Entry& e) {
    place_all(h);
    return qel_test::run_against_plain_image(
        h, [this](DiffHarness& r) { place_all(r); }, [this](CpuState& c) { prepare(c); }, caller_of(e),
        {.call_kind = kCallKindJsl, .patterned = patterned});
  }
  bool patterned = false;  // run from the pattern (the cases that declare their changes)
  // What a drawer may change: the OAM buffer and its high table, the write
  // pointer (dp $8E), the tile word dp $4E, the header copy dp $50-$57, the
  // mask dp $58, the scratch dp $6C, the high-table pointer's low byte
  // (dp $6E), the origins dp $90 and dp $92; on abort the layer exit clears
  // NorSpr_GraphicsDMAQueueFill.
  void expect_only_the_drawers_words(const MachineOutcome& o) const {
    qel_test::expect_declared_changes(
        h, o,
        {.results = {qel_test::wram_cells(0x0200, 0x220), qel_test::wram_cells(wram::OAM_WritePointer),
                     qel_test::dp_cells(0x4E), qel_test::dp_cells(0x50, 8), qel_test::dp_cells(0x58, 1),
                     qel_test::dp_cells(0x6E, 1), qel_test::dp_cells(0x90, 4),
                     qel_test::wram_cells(wram::NorSpr_GraphicsDMAFill)},
         .scratch = {qel_test::dp_cells(0x6C)}});
  }
  // The outcome against the model; returns the model's result.
  Drawn check(const Entry& e) {
    SCOPED_TRACE(e.name);
    const MachineOutcome o = run(e);
    if (patterned) expect_only_the_drawers_words(o);
    const Drawn want = model(draw, e);
    for (size_t i = 0; i < want.oam.size(); ++i) {
      EXPECT_EQ(o.wram[0x200 + i], want.oam[i]) << std::hex << "at $" << 0x200 + i;
    }
    EXPECT_EQ(word(o, wram::OAM_WritePointer), want.pointer);
    EXPECT_EQ(o.s, 0x01FF);
    if (want.aborted) {
      EXPECT_EQ(o.db, 0x80);
      EXPECT_EQ(word(o, wram::NorSpr_GraphicsDMAFill), 0);
    } else {
      EXPECT_EQ(o.y, want.y);
      EXPECT_EQ(word(o, 0x4E), want.tile);
      EXPECT_EQ(word(o, 0x90), want.x0);
      EXPECT_EQ(word(o, 0x92), want.y0);
      EXPECT_EQ(o.wram[0x50], 0xFF);
      EXPECT_EQ(o.wram[0x51], 0xFF);
      EXPECT_EQ(o.wram[0x53], 0xFF);
      EXPECT_EQ(o.db, 0xBB);
      EXPECT_EQ(word(o, wram::NorSpr_GraphicsDMAFill), 0x0028);
      if (e.long_header) {
        EXPECT_EQ(o.wram[0x55], draw.record[5]);
        EXPECT_EQ(o.wram[0x56], draw.record[6]);
        EXPECT_EQ(o.wram[0x57], draw.record[7]);
      }
    }
    return want;
  }
};

// A record: header (5 or 8 bytes) then the tile entries.
std::vector<uint8_t> record(bool long_header, uint8_t c1, uint8_t c2, uint8_t f2, uint8_t c3, uint8_t f3,
                            const std::vector<uint8_t>& tiles) {
  std::vector<uint8_t> r = {c1, c2, f2, c3, f3};
  if (long_header) r.insert(r.end(), {0x04, 0x08, 0x02});
  r.insert(r.end(), tiles.begin(), tiles.end());
  r.insert(r.end(), {0x11, 0x22, 0x33, 0x44});  // tile patterns follow
  return r;
}

// Tiles at the box's corners, centre and edges: lines dropped above and
// below, x on both sides of the screen.
const std::vector<uint8_t> kTiles = {0x80, 0x80, 0x00, 0x00, 0xFF, 0xFF, 0x70, 0xE0, 0x10, 0x6F,
                                     0xF0, 0x70, 0x80, 0x10, 0x08, 0xF8, 0x40, 0x50, 0xC0, 0x88,
                                     0x7F, 0x7F, 0x00, 0xEF, 0x9A, 0x01};

struct Origin {
  uint16_t x0, y0;
};
const Origin kOrigins[] = {{0x0000, 0x0010}, {0xFF80, 0xFF90}, {0x0090, 0x0001}, {0x0100, 0x0050},
                           {0xFFF9, 0xFFF8}};

TEST_F(DrawerTest, EveryEntryDrawsTheRecordAsTheRulesSay) {
  patterned = true;
  for (const Entry& e : kEntries) {
    for (const Origin& at : kOrigins) {
      SCOPED_TRACE(testing::Message() << std::hex << "origin " << at.x0 << "," << at.y0);
      draw.record = record(e.long_header, 5, 4, 0x08, 4, 0x0C, kTiles);
      draw.x0 = at.x0;
      draw.y0 = at.y0;
      check(e);
    }
  }
}

// Starting entries: mid-byte pair masks, the last free entries, a full
// buffer; each group's capacity test as stated.
TEST_F(DrawerTest, CapacityTestsKeepTheLastEntryFree) {
  const uint16_t pointers[] = {0x0200, 0x0204, 0x020C, 0x0300, 0x03D8, 0x03E8, 0x03F0, 0x03F4, 0x03F8, 0x03FC,
                               0x0400};
  for (const Entry& e : kEntries) {
    for (const uint16_t p : pointers) {
      SCOPED_TRACE(testing::Message() << std::hex << "pointer " << p);
      draw.record = record(e.long_header, 3, 2, 0x08, 2, 0x0C, kTiles);
      draw.pointer = p;
      draw.x0 = 0xFF90;
      patterned = true;
      check(e);
    }
  }
}

// The stated cases, written out rather than taken from the model.
TEST_F(DrawerTest, StatedCasesLeaveTheStatedEntries) {
  const Entry& plain = kEntries[1];
  // Large tiles at x $00FF and $0100; a y sum of $EF, then one of $F0.
  draw.record = record(true, 4, 0, 0, 0, 0, {0xFE, 0xEF, 0xFF, 0x10, 0x10, 0x00, 0x00, 0xF0});
  draw.x0 = 0x0001;
  draw.y0 = 0x0000;
  draw.pointer = 0x020C;
  draw.attr = 0x3040;
  Drawn d = check(plain);
  EXPECT_EQ(d.oam[0x0C], 0xFF);
  EXPECT_EQ(d.oam[0x0D], 0xDF);
  EXPECT_EQ(d.oam[0x0E], 0x40);
  EXPECT_EQ(d.oam[0x0F], 0x30);
  EXPECT_EQ(d.oam[0x200], 0x80);  // entry 3: pair mask $C0, size bit only
  EXPECT_EQ(d.oam[0x10], 0x00);
  EXPECT_EQ(d.oam[0x12], 0x42);
  EXPECT_EQ(d.oam[0x201], 0x0B);  // entry 4 both bits, entry 5 (x $11) its size bit
  EXPECT_EQ(d.pointer, 0x0218);   // the fourth tile is dropped
  // The small groups' starts set the tile word's low byte even with no tiles.
  EXPECT_EQ(d.tile, 0x3040);
  // A large tile at x = -1 stores $FF and both bits.
  draw.record = record(true, 1, 0, 0, 0, 0, {0xFE, 0x80});
  draw.x0 = 0xFF01;
  draw.pointer = 0x0200;
  d = check(plain);
  EXPECT_EQ(d.oam[0], 0xFF);
  EXPECT_EQ(d.oam[0x200], 0x03);

  // Tile numbers of nine large tiles from $040, and group 2 from $048.
  draw = Draw{};
  std::vector<uint8_t> tiles;
  for (int i = 0; i < 10; ++i) tiles.insert(tiles.end(), {0x80, 0x80});
  draw.record = record(true, 9, 1, 0x08, 0, 0, tiles);
  draw.attr = 0x0040;
  d = check(plain);
  const uint16_t want[] = {0x40, 0x42, 0x44, 0x46, 0x48, 0x4A, 0x4C, 0x4E, 0x60, 0x48};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(d.oam[4 * i + 2] | d.oam[4 * i + 3] << 8, want[i]) << i;

  // Base low byte $F8 with first tile $10: group 2 starts at low byte $08,
  // tile bit 8 as group 1 left it (8 large tiles carry it over).
  draw.attr = 0x00F8;
  draw.record = record(true, 8, 1, 0x10, 0, 0, tiles);
  d = check(plain);
  EXPECT_EQ(d.oam[4 * 8 + 2] | d.oam[4 * 8 + 3] << 8, 0x0108);

  // A small tile at x = -8 sets its X bit 8; one at $10 touches nothing.
  draw = Draw{};
  draw.x0 = 0xFF78;
  draw.record = record(true, 0, 2, 0, 0, 0, {0x80, 0x80, 0x98, 0x80});
  d = check(plain);
  EXPECT_EQ(d.oam[0], 0xF8);
  EXPECT_EQ(d.oam[0x200], 0x01);
  EXPECT_EQ(d.oam[4], 0x10);

  // Flips: a large tile with offset $80 lands at sx - $10, a small one at
  // sx - 8 (sx = $100, so dp $90 = sx - $8F); vertically at sy + $70 and
  // sy + $78 (sy = $20, dp $92 = sy + 1).
  draw = Draw{};
  draw.record = record(true, 1, 1, 0, 0, 0, {0x80, 0x80, 0x80, 0x80});
  draw.x0 = 0x0100 - 0x8F;
  draw.y0 = 0x0020 + 1;
  d = check(kEntries[5]);
  EXPECT_EQ(d.oam[0], 0xF0);
  EXPECT_EQ(d.oam[1], 0x20 + 0x70);
  EXPECT_EQ(d.oam[4], 0xF8);
  EXPECT_EQ(d.oam[5], 0x20 + 0x78);
  EXPECT_EQ(d.x0, 0x0100 - 0x8F + 8);
  EXPECT_EQ(d.y0, 0x0020 + 1 + 8);

  // All counts 0: no entry, the pointer kept, Y = the header's length.
  draw = Draw{};
  draw.record = record(false, 0, 0, 0, 0, 0, {});
  d = check(kEntries[2]);
  EXPECT_EQ(d.pointer, 0x0200);
  EXPECT_EQ(d.y, 5);
  EXPECT_EQ(d.x0, 8);

  // $03F8 and one large tile: drawn; then a group of 1 aborts, of 0 passes.
  draw = Draw{};
  draw.pointer = 0x03F8;
  draw.record = record(true, 1, 1, 0, 0, 0, {0x80, 0x80, 0x80, 0x80});
  d = check(plain);
  EXPECT_TRUE(d.aborted);
  EXPECT_EQ(d.pointer, 0x03FC);
  draw.record = record(true, 1, 0, 0, 0, 0, {0x80, 0x80});
  d = check(plain);
  EXPECT_FALSE(d.aborted);
  EXPECT_EQ(d.pointer, 0x03FC);
}

// An abort in group 3 keeps groups 1 and 2 and leaves through the exit.
TEST_F(DrawerTest, AbortInTheLastGroupKeepsTheEarlierGroups) {
  for (const Entry& e : kEntries) {
    draw.record = record(e.long_header, 2, 2, 0x08, 3, 0x0C, std::vector<uint8_t>(14, 0x80));
    draw.pointer = 0x03E4;
    const Drawn d = check(e);
    EXPECT_TRUE(d.aborted);
    EXPECT_EQ(d.pointer, 0x03F4);
  }
}

TEST_F(DrawerTest, FrameDeadlinesEndAsTheWholeRun) {
  draw.record = record(true, 5, 4, 0x08, 4, 0x0C, kTiles);
  draw.x0 = 0xFF80;
  for (const Entry& e : kEntries) {
    SCOPED_TRACE(e.name);
    place_all(h);
    h.on_start([this](CpuState& c) {
      prepare(c);
      c.db = 0xBB;
    });
    std::vector<uint64_t> offsets = qel_test::offsets_every(331, 12000, 1);
    const std::vector<uint32_t> yields = qel_test::expect_same_when_cut(h, 0xBB0000u | e.address, offsets);
    bool yielded = false;
    for (const uint32_t y : yields) yielded = yielded || y != 0;
    EXPECT_TRUE(yielded);
  }
}

TEST(DrawerDispatchRecords, EveryRoutineHasItsRecordWithItsM0X0Body) {
  qel_test::expect_m0x0_records(kDrawerRoutines);
}

}  // namespace sprites_drawer_test
