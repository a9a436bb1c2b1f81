// The debug display helpers: the sprite buffer restart and the debug-font
// tile word, against the interpreter on the listing's bytes and against the
// stated results (the table of characters and a computed formula for every
// code).
#include "game/sprites/sprites_debug_oam.bodies.h"
#include "game/sprites/sprites_debug_oam.image.h"
#include "game/tests/dispatch_records.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "testsupport/body_checks.h"
#include "testsupport/declared_changes.h"
#include "testsupport/diff_harness.h"
#include "testsupport/plain_image_run.h"
#include "testsupport/test_env.h"

namespace {

using namespace qel_test::fixture_names;

const qel_test::RoutineRow kDebugOamRoutines[] = {
#include "game/sprites/sprites_debug_oam.routine_rows.inc"
};

constexpr uint32_t kRestart = 0xBCB102, kFontTile = 0xBCB258;

void place(DiffHarness& h) { h.place(qel_listing::sprites_debug_oam); }

class DebugOamTest : public ::testing::Test {
 protected:
  void SetUp() override { qel_test::reset_runtime(); }

  // The routine at `entry` on a fresh machine, through its body against the
  // interpreter on the same bytes.
  static MachineOutcome run(uint32_t entry, const std::function<void(CpuState&)>& prepare, RunOptions options = {}) {
    return qel_test::run_fresh_against_plain_image(place, kDebugOamRoutines, prepare, entry, options);
  }
};

TEST(DebugOamRecords, EveryRoutineHasItsRecordWithItsM0X0Body) { qel_test::expect_m0x0_records(kDebugOamRoutines); }

// Whatever the pointer held and whichever WRAM-mirroring bank the caller
// had: high table 0, low table untouched, pointer and A $0200, DB $BC.
TEST_F(DebugOamTest, RestartClearsTheHighTableAndRewindsThePointer) {
  for (const uint8_t db : {0x00, 0x3F, 0x7E, 0x80, 0xBC}) {
    for (const uint16_t ptr : {0x0200, 0x0388, 0x0400}) {
      SCOPED_TRACE(testing::Message() << std::hex << int(db) << " " << ptr);
      const MachineOutcome o = run(kRestart, [db, ptr](CpuState& c) {
        for (uint16_t a = 0x0200; a < 0x0422; ++a) qel_test::set_wram8(0x7E0000u + a, static_cast<uint8_t>(a * 7 + 1));
        qel_test::set_wram16(0x7E0000u + wram::OAM_WritePointer, ptr);
        qel_test::set_wram16(0x7E006E, 0x0411);
        c.db = db;
        c.x = 0x1357;
        c.y = 0x2468;
      }, {.patterned = true});
      // "high table cleared; ... OAM_WritePointer = $0200"
      qel_test::expect_declared_changes(
          qel_test::DiffHarness{}, o,
          {.results = {qel_test::wram_cells(0x0400, 0x20), qel_test::wram_cells(wram::OAM_WritePointer)}});
      for (uint16_t a = 0x0200; a < 0x0400; ++a) EXPECT_EQ(o.wram[a], static_cast<uint8_t>(a * 7 + 1)) << a;
      for (uint16_t a = 0x0400; a < 0x0420; ++a) EXPECT_EQ(o.wram[a], 0) << a;
      EXPECT_EQ(o.wram[0x0420], static_cast<uint8_t>(0x0420 * 7 + 1));
      EXPECT_EQ(word(o, wram::OAM_WritePointer), 0x0200);
      EXPECT_EQ(word(o, 0x006E), 0x0411);  // the high-table pointer is not touched
      EXPECT_EQ(o.a, 0x0200);
      EXPECT_EQ(o.x, 0x1357);
      EXPECT_EQ(o.y, 0x2468);
      EXPECT_EQ(o.db, 0xBC);
    }
  }
}

uint16_t font_word(uint16_t code) {
  unsigned c = code & 0x7F;
  if (c >= 0x61) c -= 0x20;
  return static_cast<uint16_t>(0x3300 | ((c + 0x18F) & 0xFF));
}

// The stated table and edge cases, body against interpreter.
TEST_F(DebugOamTest, StatedCharactersGiveTheirWords) {
  const struct {
    uint16_t code, word;
  } kTable[] = {{0x20, 0x33AF}, {0x30, 0x33BF}, {0x39, 0x33C8}, {0x41, 0x33D0}, {0x5A, 0x33E9}, {0x61, 0x33D0},
                {0x5F, 0x33EE}, {0x60, 0x33EF}, {0xC1, 0x33D0}, {0x00, 0x338F}, {0x1F, 0x33AE}, {0x7F, 0x33EE},
                {0x7B, 0x33EA}, {0xFF41, 0x33D0}};
  for (const auto& t : kTable) {
    SCOPED_TRACE(testing::Message() << std::hex << t.code);
    const MachineOutcome o = run(kFontTile, [&t](CpuState& c) {
      c.a = t.code;
      c.x = 0x1357;
      c.y = 0x2468;
      c.flag_c = 1;
    }, {.patterned = true});
    qel_test::expect_declared_changes(qel_test::DiffHarness{}, o, {});  // "X, Y and memory unchanged"
    EXPECT_EQ(o.a, t.word);
    EXPECT_EQ(o.x, 0x1357);
    EXPECT_EQ(o.y, 0x2468);
    EXPECT_EQ(o.flag_c, 0);
    EXPECT_EQ(o.flag_n, 0);
    EXPECT_EQ(o.flag_z, 0);
  }
}

// Every code (and high bytes that must be ignored) through the body.
TEST_F(DebugOamTest, EveryCodeGivesTheFontWord) {
  DiffHarness h;
  place(h);
  qel_test::add_routines(h, kDebugOamRoutines);
  h.boot(kFontTile, kCallKindJsr);
  for (unsigned code = 0; code < 256; ++code) {
    for (const uint16_t high : {0x0000, 0x5A00, 0xFF00}) {
      const uint16_t a = static_cast<uint16_t>(high | code);
      g_cpu.a = a;
      ASSERT_EQ(qel_test::call_native(CODE_BCB258_M0X0, kFontTile), 0u);
      EXPECT_EQ(g_cpu.a, font_word(a)) << std::hex << a;
      EXPECT_GE(g_cpu.a, 0x338F);
      EXPECT_LE(g_cpu.a, 0x33EF);
    }
  }
}

TEST_F(DebugOamTest, CutsEndAsTheWholeRun) {
  for (const uint32_t entry : {kRestart, kFontTile}) {
    qel_test::reset_runtime();
    DiffHarness h;
    place(h);
    qel_test::add_routines(h, kDebugOamRoutines);
    h.on_start([](CpuState& c) {
      c.a = 0x0065;
      c.db = 0x7E;
    });
    qel_test::expect_same_when_cut(h, entry, {0, 1, 10, 40, 100, 200});
  }
}

}  // namespace
