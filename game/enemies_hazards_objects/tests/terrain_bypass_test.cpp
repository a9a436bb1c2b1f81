// The per-level terrain bypass: in levels 39, 59, 140, 141 and 142 (table
// $B6:BBA7) and 46, 56 and 204 (table $B6:BBD3) the carry says whether the
// player at DP $82 lies in an X range of the level's table at or above the
// entry's lowest Y. The scan goes on past an entry while the player's X
// shares a bit with the next entry's first word. Each run is the body
// against the interpreter; the expected carry comes from a model of the
// stated scan over the test's tables.
#include "game/enemies_hazards_objects/tests/level_objects_fixture.h"

namespace level_objects_test {
namespace {

constexpr uint32_t kBypass = 0xB6BB49;
constexpr uint16_t kPlayer = 0x0002;

struct Entry {
  uint16_t low_y, x_start, x_end;
};
// The first table: three entries whose first words share bits with the X
// positions tested, then the end word; the second: one entry.
const std::vector<Entry> kFirst = {{0x0100, 0x0200, 0x0280}, {0x03FF, 0x0400, 0x0480}, {0x0050, 0x0600, 0x0700}};
const std::vector<Entry> kSecond = {{0x0040, 0x1000, 0x1100}};

std::string table_source(uint32_t address, const std::vector<Entry>& entries) {
  std::string s = "org " + long_address(address) + "\ndw ";
  for (const Entry& e : entries) s += "$" + hex_word(e.low_y) + ", $" + hex_word(e.x_start) + ", $" + hex_word(e.x_end) + ", ";
  return s + "$0000\n";
}

// The stated scan: inside an entry when X - start is not negative and X -
// end is negative (16-bit signs); then the carry is Y - lowest Y not
// negative. Otherwise the scan ends unless X AND the next word is not 0.
bool model(const std::vector<Entry>& t, uint16_t x, uint16_t y) {
  for (size_t i = 0; i < t.size(); ++i) {
    const bool past_start = !(static_cast<uint16_t>(x - t[i].x_start) & 0x8000);
    const bool before_end = static_cast<uint16_t>(x - t[i].x_end) & 0x8000;
    if (past_start && before_end) return !(static_cast<uint16_t>(y - t[i].low_y) & 0x8000);
    const uint16_t next = i + 1 < t.size() ? t[i + 1].low_y : 0;
    if ((x & next) == 0) return false;
  }
  return false;
}

class TerrainBypassTest : public LevelObjectsTest {
 protected:
  void SetUp() override {
    LevelObjectsTest::SetUp();
    h.place(table_source(0xB6BBA7, kFirst));
    h.place(table_source(0xB6BBD3, kSecond));
  }
  MachineOutcome check(uint16_t level, uint16_t x, uint16_t y, int carry_in = 0) {
    m.set(wram::Level_Number, level);
    m.set_field(wram::Sprite_XPos, kPlayer, x);
    m.set_field(wram::Sprite_YPos, kPlayer, y);
    m.clear_log();
    prepare(kPlayer, 0x4444, 0x5555, carry_in);
    return qel_test::run_both(h, kBypass, {.call_kind = kCallKindJsl});
  }
};

TEST_F(TerrainBypassTest, InTheLevelsItNamesThePlayerPassesThroughTheTerrainInsideTheRangesOfItsTables) {
  struct Case {
    uint16_t x, y;
  };
  const Case cases[] = {
      {0x0200, 0x0100}, {0x0200, 0x00FF}, {0x027F, 0x0200}, {0x0280, 0x0200},  // the start in, the end out
      {0x0450, 0x03FF}, {0x0450, 0x03FE}, {0x0650, 0x0050}, {0x0650, 0x004F},  // later entries
      {0x0800, 0x0400},                                                        // stops at once: no shared bit
      {0x0750, 0x0400},                                                        // runs to the end word
      {0x1000, 0x0040}, {0x10FF, 0x003F}, {0x1100, 0x0040}, {0x0FFF, 0x0400},  // the second table
      {0x0210, 0x8000},                                                        // Y by the sign of the difference
  };
  const uint16_t first_levels[] = {39, 59, 140, 141, 142}, second_levels[] = {46, 56, 204};
  for (const bool second : {false, true}) {
    for (const uint16_t level : second ? std::vector<uint16_t>(std::begin(second_levels), std::end(second_levels))
                                       : std::vector<uint16_t>(std::begin(first_levels), std::end(first_levels))) {
      for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "level " << level << " at " << hex_word(k.x) << "," << hex_word(k.y));
        patterned();
        const MachineOutcome o = check(level, k.x, k.y, 1);
        qel_test::expect_declared_changes(h, o, {});  // a test: it changes nothing
        EXPECT_EQ(o.flag_c, model(second ? kSecond : kFirst, k.x, k.y) ? 1 : 0);
        EXPECT_EQ(o.db, 0xB6);
        EXPECT_EQ(o.y, kPlayer);
      }
    }
  }
}

TEST_F(TerrainBypassTest, OtherLevelsCollideAndKeepTheDataBankAndRegisters) {
  for (const uint16_t level : {0, 38, 40, 47, 57, 139, 143, 203, 205, 0x0127}) {
    SCOPED_TRACE(level);
    const MachineOutcome o = check(level, 0x0200, 0x0100, 1);  // a place that the first table would bypass
    EXPECT_EQ(o.flag_c, 0);
    EXPECT_EQ(o.db, 0xB5);
    EXPECT_EQ(o.x, 0x4444);
    EXPECT_EQ(o.y, 0x5555);
  }
}

TEST_F(TerrainBypassTest, MatchedRangeEndsTheScanAndANextWordWithoutSharedBitsStopsIt) {
  // A range that matches X but not Y does not go on to a later range that
  // would match both.
  const std::vector<Entry> overlap = {{0x0300, 0x0200, 0x0300}, {0x0001, 0x0200, 0x0300}};
  h.place(table_source(0xB6BBA7, overlap));
  EXPECT_EQ(check(39, 0x0201, 0x0100).flag_c, 0);
  EXPECT_EQ(check(39, 0x0201, 0x0300).flag_c, 1);
  // X $0200 left of the first range: the next entry's first word $0080
  // shares no bit with it, so its matching range is never reached.
  const std::vector<Entry> stop = {{0x0010, 0x0280, 0x0300}, {0x0080, 0x0100, 0x0300}};
  h.place(table_source(0xB6BBA7, stop));
  EXPECT_EQ(check(39, 0x0200, 0x0100).flag_c, 0);
  EXPECT_FALSE(model(stop, 0x0200, 0x0100));
  EXPECT_EQ(check(39, 0x0280, 0x0100).flag_c, 1);
}

// The range and height tests go by the sign of the 16-bit difference, not
// by an unsigned compare: a range that wraps past $FFFF holds X $0000, a
// range end $8000 or more past X lies behind it, and a Y $8000 or more
// above the lowest Y counts as below it. The unsigned reading gives the
// other answer in every row but the two on an edge.
TEST_F(TerrainBypassTest, RangesAndHeightsGoByTheSignOfTheDifference) {
  struct Case {
    Entry entry;
    uint16_t x, y;
    bool bypass;
  };
  const Case cases[] = {
      {{0x0010, 0xFFF0, 0x0010}, 0x0000, 0x0020, true},   // wraps: $0000 - $FFF0 = $0010
      {{0x0010, 0xFFF0, 0x0010}, 0xFFF8, 0x0020, true},
      {{0x0010, 0xFFF0, 0x0010}, 0x0010, 0x0020, false},  // the end itself is outside
      {{0x0010, 0x0100, 0x9000}, 0x0150, 0x0020, false},  // $0150 - $9000 = $7150: not before the end
      {{0x0010, 0x0100, 0x8100}, 0x0100, 0x0020, true},   // on the start; $0100 - $8100 = $8000: before the end
      {{0x0010, 0x0100, 0xA000}, 0x9000, 0x0020, false},  // $9000 - $0100 = $8F00: not past the start
      {{0xF000, 0x0100, 0x0200}, 0x0150, 0x0010, true},   // $0010 - $F000 = $1010: at or above
      {{0x0010, 0x0100, 0x0200}, 0x0150, 0x9000, false},  // $9000 - $0010 = $8FF0: below
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << hex_word(k.entry.x_start) << "-" << hex_word(k.entry.x_end) << " low "
                                    << hex_word(k.entry.low_y) << " at " << hex_word(k.x) << "," << hex_word(k.y));
    h.place(table_source(0xB6BBA7, {k.entry}));
    EXPECT_EQ(model({k.entry}, k.x, k.y), k.bypass);
    EXPECT_EQ(check(39, k.x, k.y).flag_c, k.bypass ? 1 : 0);
  }
}

TEST_F(TerrainBypassTest, TerrainBypassEndsAsTheWholeRunWhenCut) {
  m.set_field(wram::Sprite_XPos, kPlayer, 0x1000);
  m.set_field(wram::Sprite_YPos, kPlayer, 0x0040);
  m.set(wram::Level_Number, 204);
  expect_cuts(kBypass, kPlayer,
              {0xB6BB49, 0xB6BB50, 0xB6BB55, 0xB6BB5A, 0xB6BB5F, 0xB6BB64, 0xB6BB69, 0xB6BB6E, 0xB6BB75, 0xB6BB7D,
               0xB6BB8C, 0xB6BB91, 0xB6BB9D, 0xB6BBA5});
  m.set(wram::Level_Number, 39);
  m.set_field(wram::Sprite_XPos, kPlayer, 0x0650);
  m.set_field(wram::Sprite_YPos, kPlayer, 0x0010);
  expect_cuts(kBypass, kPlayer, {0xB6BB7A, 0xB6BB7D, 0xB6BB96, 0xB6BB86, 0xB6BB8C, 0xB6BB91, 0xB6BB9D, 0xB6BB9B});
  m.set(wram::Level_Number, 40);
  expect_cuts(kBypass, kPlayer, {0xB6BB6E, 0xB6BB73});
}

}  // namespace
}  // namespace level_objects_test
