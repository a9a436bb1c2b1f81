// The level sprite layer's set-up: records, column words, runs and links of
// synthetic levels against the model built from the group format, the four
// side jobs of the level start, and the stated edge cases.
#include "game/actors/actors_palette_slots.bodies.h"
#include "game/actors/actors_palette_slots.image.h"
#include "game/placed_objects/tests/sprite_layer_fixture.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace sl_test;

class SpriteLayerSetup : public testing::Test {
 protected:
  void SetUp() override { qel_test::reset_runtime(); }
};

// Start state: the level number and type, leftovers in every cell the set-up
// writes, the caller's data bank $80.
std::function<void(CpuState&)> level_start(const Layer& l, uint16_t type = 3) {
  return [l, type](CpuState& c) {
    auto sw = [](uint32_t a, uint16_t v) {
      g_ram[a] = static_cast<uint8_t>(v);
      g_ram[a + 1] = static_cast<uint8_t>(v >> 8);
    };
    sw(wram::Level_Number, l.level);
    sw(wram::Level_Type, type);
    sw(0x00C4, 0xAB77);  // kind mask: the high byte must survive
    sw(0x00C2, 0x0123);
    for (uint16_t a : {0x1E23, 0x1E25, 0x1E27}) sw(a, 0xEEEE);
    for (uint32_t a = 0x136B3; a < 0x136E0; ++a) g_ram[a] = 0x5A;  // around $7F:36B5-$7F:36DA
    for (uint32_t a = 0xC000; a < 0xD400; ++a) g_ram[a] = 0xCC;      // records and columns
    c.db = 0x80;
    c.a = 0x1111;
    c.x = 0x2222;
    c.y = 0x3333;
  };
}

// A level of five runs: rising Y inside each, a drop between them, an equal
// Y that starts a run, one-record runs, both kinds, shapes of 1 to 5 columns
// and heights 1 to 16.
Layer busy_level() {
  Layer l;
  l.shapes = {
      {6, {0x3F, 0x21, 0x15}},
      {1, {0x1}},
      {16, {0xFFFF, 0x8001, 0x1234, 0x0F0F, 0xAAAA}},
      {3, {0x5, 0x2}},
      {9, {0x1FF, 0x100, 0x0AA, 0x155}},
  };
  l.groups = {
      {1, 0, 0x0040, 0x0100}, {2, 1, 0x0080, 0x0140}, {1, 2, 0x00C0, 0x0200}, {1, 3, 0x0100, 0x0300},
      {1, 4, 0x0140, 0x0080},  // run 2
      {2, 0, 0x0180, 0x00C0}, {1, 1, 0x01C0, 0x0180}, {1, 2, 0x0200, 0x01F8},
      {1, 3, 0x0240, 0x01F8},  // equal Y: run 3 (one record)
      {1, 4, 0x0280, 0x0010},  // run 4
      {2, 0, 0x02C0, 0x0020}, {1, 1, 0x0300, 0x0400}, {1, 2, 0x0340, 0x0408},
      {1, 3, 0x0380, 0x0000},  // run 5 (one record)
  };
  return l;
}

TEST_F(SpriteLayerSetup, BuildsRecordsColumnsRunsAndLinksOfTheGroupFormat) {
  struct Case {
    const char* name;
    Layer layer;
  };
  Layer one_run = busy_level();
  one_run.groups = {{1, 0, 0x10, 0x10}, {1, 1, 0x20, 0x20}, {2, 2, 0x30, 0x30}, {1, 4, 0x40, 0x1000}};
  Layer far_runs = busy_level();  // next links that must search forward past Y + 359
  far_runs.groups = {{1, 1, 0, 0x0100}, {1, 1, 8, 0x0200}, {1, 1, 16, 0x0300}, {1, 1, 24, 0x0400},
                     {1, 1, 32, 0x0010}, {1, 1, 40, 0x0120}, {1, 1, 48, 0x0250}, {1, 1, 56, 0x0300},
                     {1, 1, 64, 0x0040}, {1, 1, 72, 0x0041 * 8}};
  Layer record0_at_top = busy_level();  // Y 0 first: record 0 links to itself first
  record0_at_top.groups = {{1, 1, 0, 0}, {1, 1, 8, 8}, {2, 0, 16, 0}, {1, 0, 24, 800}};  // (kind 1, shape 0 at Y 0 would read as the end)
  Layer last_run_long = busy_level();
  last_run_long.groups = {{1, 1, 0, 0x300}, {1, 1, 8, 0x10}, {1, 1, 16, 0x20}, {1, 1, 24, 0x800}};
  const Case cases[] = {{"five runs", busy_level()},
                        {"one run", one_run},
                        {"forward searches", far_runs},
                        {"record 0 at Y 0", record0_at_top},
                        {"a long last run", last_run_long}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machines m(c.layer);
    m.start(level_start(c.layer));
    const MachineOutcome o = run_both(m, kSetup);
    const Model model(c.layer);
    expect_layer(o, model);
    EXPECT_EQ(w(o, 0x0030), 5);
    EXPECT_EQ(w(o, 0x00C2), 0);
    EXPECT_EQ(w(o, 0x0053), 0xD000 + 2 * model.columns.size());  // after the last column word
    EXPECT_EQ(o.db, 0xB8);
    EXPECT_EQ(o.flag_m, 0);
    EXPECT_EQ(o.flag_x, 0);
    // From the pattern: the records and column words, the set number, the
    // cursor, the kind mask's low byte ("written as one byte"), the tile
    // word, the HUD number attribute, the three words at $1E23-$1E27, the
    // 38 bytes at $7F:36B5 and the palette id the acquire's stand-in took;
    // dp $4C, $50, $53, $5A-$6A are the set-up's scratch, dp $76 and $8C
    // the acquire's (its id and slot offset).
    Machines p(c.layer);
    p.start(level_start(c.layer));
    RunOptions patterned = long_call();
    patterned.patterned = true;
    const MachineOutcome q = qel_test::run_both(p.plain, p.h, kSetup, patterned);
    qel_test::DeclaredChanges d{
        .results = {qel_test::wram_cells(kRecords, 16 * static_cast<uint32_t>(model.records.size())),
                    qel_test::wram_cells(kColumns, 2 * static_cast<uint32_t>(model.columns.size())),
                    qel_test::dp_cells(0x30), qel_test::dp_cells(0xC2), qel_test::dp_cells(0xC4, 1),
                    qel_test::dp_cells(0xD1), qel_test::wram_cells(0x0531), qel_test::wram_cells(0x1E23, 6),
                    qel_test::wram_cells(0x7F36B5, 38), qel_test::wram_cells(kPaletteIdSeen)},
        .scratch = {qel_test::dp_cells(0x4C), qel_test::dp_cells(0x50), qel_test::dp_cells(0x53),
                    qel_test::dp_cells(0x5A, 0x12), qel_test::dp_cells(0x76), qel_test::dp_cells(0x8C)}};
    qel_test::expect_declared_changes(p.h, q, d);
  }
}

TEST_F(SpriteLayerSetup, SideJobsOfTheLevelStart) {
  Layer l = busy_level();
  struct Case {
    uint16_t type, attr;
  };
  for (const Case c : {Case{7, 0x61E0}, Case{0, 0x71E0}, Case{3, 0x71E0}, Case{6, 0x71E0}, Case{8, 0x71E0}}) {
    SCOPED_TRACE(c.type);
    Machines m(l);
    m.start(level_start(l, c.type));
    const MachineOutcome o = run_both(m, kSetup);
    EXPECT_EQ(w(o, 0x00D1), c.attr);
    EXPECT_EQ(w(o, kPaletteIdSeen), 0x86F2);
    EXPECT_EQ(w(o, 0x0531), kPaletteBits | 0x3000);
    for (uint16_t a : {0x1E23, 0x1E25, 0x1E27}) EXPECT_EQ(w(o, a), 0) << std::hex << a;
    EXPECT_EQ(o.wram[0x136B4], 0x5A);
    for (uint32_t a = 0x136B5; a <= 0x136DA; ++a) EXPECT_EQ(o.wram[a], 0) << std::hex << a;
    EXPECT_EQ(o.wram[0x136DB], 0x5A);
    // The kind mask: 1 in the low byte, the high byte kept.
    EXPECT_EQ(w(o, 0x00C4), 0xAB01);
  }
}

TEST_F(SpriteLayerSetup, EmptyListGivesTheEndRecordOnly) {
  Layer l = busy_level();
  l.groups.clear();
  Machines m(l);
  m.start(level_start(l));
  const MachineOutcome o = run_both(m, kSetup);
  for (uint32_t off : {0u, 2u, 10u, 12u, 14u}) EXPECT_EQ(w(o, kRecords + off), off == 0 ? 0xFFFF : 0) << off;
  EXPECT_EQ(w(o, 0x005E), 0);
  EXPECT_EQ(w(o, 0x00C2), 0);
  EXPECT_EQ(o.wram[0xD000], 0xCC);  // no column word written
}

TEST_F(SpriteLayerSetup, ColumnsCrossWordsAndIgnoreTheRestOfTheLastWord) {
  // Three columns of 6 cells: the third takes bits 12-15 of the first word
  // and bits 0-1 of the second; bits 2-15 of the second word are ignored.
  Layer l;
  l.shapes = {{6, {}}};
  l.groups = {{1, 0, 0x100, 0x100}};
  Machines m(l, [](DiffHarness& h) {
    (void)h;
  });
  // Written by hand: first word 1111 0000 0010 1011 (bit 0 first: 110101 000000 1111), second word bits 0-1 = 10.
  qel_test::RomImage* roms[] = {&m.h.rom(), &m.plain.rom()};
  for (qel_test::RomImage* rom : roms) {
    const uint32_t s = 0xB80000u | kShapes;
    rom->put8(s, 3);
    rom->put8(s + 1, 6 | 0xC0);  // bits 6-7 ignored
    rom->put16(s + 2, 0xF02B);
    rom->put16(s + 4, 0xFFFD);
  }
  m.start(level_start(l));
  const MachineOutcome o = run_both(m, kSetup);
  // Column words hold the 6 bits in bits 10-15, the first in bit 10.
  EXPECT_EQ(w(o, 0x7ED000), 0x2B << 10 & 0xFC00);
  EXPECT_EQ(w(o, 0x7ED002), 0x0000);
  EXPECT_EQ(w(o, 0x7ED004), static_cast<uint16_t>((0xF | 1 << 4) << 10));
  EXPECT_EQ(o.wram[0xD006], 0xCC);
  EXPECT_EQ(w(o, kRecords + 4), 6);
  EXPECT_EQ(w(o, kRecords + 6), 24);
}

TEST_F(SpriteLayerSetup, OutOfRangeDataStaysInsideTheLayerAndEnds) {
  // 300 groups of a shape of 0 columns with height 0: the records stop at
  // 255 with the end record below $7E:D000, and no column loop runs on.
  Layer l;
  l.shapes = {{1, {1}}};
  for (int i = 0; i < 300; ++i) l.groups.push_back({1, 0, static_cast<uint16_t>(8 * i), static_cast<uint16_t>(8 + 8 * (i % 7))});
  Machines m(l);
  for (qel_test::RomImage* rom : {&m.h.rom(), &m.plain.rom()}) {
    rom->put8(0xB80000u | kShapes, 0);
    rom->put8(0xB80000u | (kShapes + 1), 0);
  }
  m.start(level_start(l));
  const MachineOutcome o = run_both(m, kSetup);
  EXPECT_EQ(w(o, kRecords + 16 * 255), 0xFFFF);
  EXPECT_EQ(w(o, 0x005E), 16 * 255);
  EXPECT_EQ(o.wram[0xD000], 0xCC);
}

TEST_F(SpriteLayerSetup, FrameDeadlinesAnywhereEndAsTheWholeRun) {
  Layer l = busy_level();
  Machines m(l);
  m.start(level_start(l));
  expect_cuts(m, kSetup);
}

// The side jobs with the palette acquire itself in place of its stub (its
// listing over the stub's entry): the layer's palette $86F2 is shared where
// a slot already holds it with a count that is not negative, else the lowest
// free slot takes it and its upload is queued (colours from bank $BC to
// CGRAM $81 + 16k); the attribute word $0531 is the slot's palette bits OR
// $3000.
const qel_test::RoutineRow kPaletteRows[] = {
#include "game/actors/actors_palette_slots.routine_rows.inc"
};

TEST_F(SpriteLayerSetup, SideJobsWithTheRealPaletteAcquire) {
  struct Case {
    const char* name;
    std::array<uint16_t, 8> ids, counts;
    uint16_t slot, count_after;
    bool queued;
  };
  const Case cases[] = {
      {"all free: slot 0", {}, {}, 0, 1, true},
      {"held by slot 3: shared", {0x1111, 0x2222, 0, 0x86F2}, {1, 1, 0, 2}, 3, 3, false},
      {"held with a negative count: the lowest free slot", {0x1111, 0x86F2, 0}, {1, 0xFFFF, 0}, 2, 1, true},
  };
  Layer l = busy_level();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machines m(l, [](DiffHarness& d) { d.place(qel_listing::actors_palette_slots); });
    qel_test::add_routines(m.h, kPaletteRows);
    m.start([&c, start = level_start(l, 3)](CpuState& cpu) {
      start(cpu);
      for (int k = 0; k < 8; ++k) {
        qel_test::set_wram16(0x7E0000u + wram::Sprite_PaletteIds + 2 * k, c.ids[k]);
        qel_test::set_wram16(0x7E0000u + wram::Sprite_PaletteCounts + 2 * k, c.counts[k]);
      }
      qel_test::set_wram16(0x7E0000u + wram::Palette_QueueWrite, 0x0003);
      qel_test::set_wram16(0x7E0000u + wram::Level_Flags, 0x0000);
    });
    const MachineOutcome o = run_both(m, kSetup);
    EXPECT_EQ(w(o, 0x0531), static_cast<uint16_t>(c.slot << 9 | 0x3000));
    EXPECT_EQ(w(o, wram::Sprite_PaletteIds + 2 * c.slot), 0x86F2);
    EXPECT_EQ(w(o, wram::Sprite_PaletteCounts + 2 * c.slot), c.count_after);
    EXPECT_EQ(w(o, wram::Palette_QueueWrite), c.queued ? 4 : 3);
    if (c.queued) {
      EXPECT_EQ(w(o, wram::Palette_UploadQueue + 12), 0x86F2);
      EXPECT_EQ(w(o, wram::Palette_UploadQueue + 14), static_cast<uint16_t>((0x81 + 16 * c.slot) << 8 | 0xBC));
    }
    for (uint16_t a : {0x1E23, 0x1E25, 0x1E27}) EXPECT_EQ(w(o, a), 0) << std::hex << a;
  }
}

}  // namespace
