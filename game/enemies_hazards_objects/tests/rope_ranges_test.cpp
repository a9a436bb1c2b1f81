// The vertical rope's height ranges: record n (from 1) of the table at
// $B6:9365 holds two ranges, each from its lower bound (out) to its upper
// bound (in), compared by the sign of bound - position. The long entry
// returns carry set when the tested actor's Y lies in either; with $14F9 = 0
// it returns the caller's carry. Every run is the body against the
// interpreter; the expected carry comes from the stated rule.
#include "game/enemies_hazards_objects/tests/level_objects_fixture.h"

namespace level_objects_test {
namespace {

constexpr uint32_t kRanges = 0xB6FC84, kRange = 0xB6FC9E;
constexpr uint16_t kRope = 0x0028, kPlayer = 0x0004;

struct Ranges {
  uint16_t lo1, hi1, lo2, hi2;
};
// Record 1: two ordinary ranges; record 2: an empty first range (upper not
// above lower) and a range across $8000; record 3: both empty.
const Ranges kTable[] = {{0x0100, 0x0180, 0x0300, 0x0340}, {0x0200, 0x0200, 0x7FF0, 0x8010}, {0x0500, 0x0400, 0x0600, 0x0600}};

bool in(uint16_t lo, uint16_t hi, uint16_t p) {
  return (static_cast<uint16_t>(lo - p) & 0x8000) && !(static_cast<uint16_t>(hi - p) & 0x8000);
}

class RopeRangesTest : public LevelObjectsTest {
 protected:
  void SetUp() override {
    LevelObjectsTest::SetUp();
    std::string s = "org $B6:9365\ndw ";
    for (const Ranges& r : kTable) s += "$" + hex_word(r.lo1) + ", $" + hex_word(r.hi1) + ", $" + hex_word(r.lo2) + ", $" + hex_word(r.hi2) + ", ";
    h.place(s + "$EEEE\n");
  }
  MachineOutcome test(uint16_t record, uint16_t y, int carry_in) {
    m.set_field(wram::Sprite_Var14F9, kRope, record);
    m.set_field(wram::Sprite_YPos, kPlayer, y);
    m.clear_log();
    prepare(kRope, kRope, kPlayer, carry_in);
    return qel_test::run_both(h, kRanges, {.call_kind = kCallKindJsl});
  }
};

TEST_F(RopeRangesTest, VerticalRopeIgnoresAPlayerWhoseHeightLiesInOneOfTheRopesRanges) {
  const uint16_t heights[] = {0x00FF, 0x0100, 0x0101, 0x0180, 0x0181, 0x0300, 0x0301, 0x0340, 0x0341, 0x0200,
                              0x7FF0, 0x7FF1, 0x8000, 0x8010, 0x8011, 0x0450, 0x0600, 0xFFFF, 0x0000};
  for (uint16_t record = 1; record <= 3; ++record) {
    const Ranges& r = kTable[record - 1];
    for (const uint16_t y : heights) {
      SCOPED_TRACE(testing::Message() << "record " << record << " Y " << hex_word(y));
      const bool first = in(r.lo1, r.hi1, y), either = first || in(r.lo2, r.hi2, y);
      for (const int carry_in : {0, 1}) {
        patterned();
        const MachineOutcome o = test(record, y, carry_in);
        qel_test::expect_declared_changes(h, o, {});  // a test: it changes nothing
        EXPECT_EQ(o.flag_c, either ? 1 : 0);
        EXPECT_EQ(o.y, kPlayer);
        // Inside range 1, range 2 is not read: X stays at the record and A
        // holds the first range's upper bound.
        const auto base = static_cast<uint16_t>((record - 1) * 8);
        EXPECT_EQ(o.x, first ? base : base + 4);
        if (first) {
          EXPECT_EQ(o.a, r.hi1);
        }
      }
    }
  }
  // The stated examples: a lower bound is out, an upper bound in.
  EXPECT_EQ(test(1, 0x0100, 1).flag_c, 0);
  EXPECT_EQ(test(1, 0x0180, 0).flag_c, 1);
  EXPECT_EQ(test(1, 0x0340, 0).flag_c, 1);
  EXPECT_EQ(test(3, 0x0450, 1).flag_c, 0);
}

TEST_F(RopeRangesTest, RopeWithoutARecordLeavesTheCallersCarry) {
  for (const int carry_in : {0, 1}) {
    SCOPED_TRACE(carry_in);
    const MachineOutcome o = test(0, 0x0150, carry_in);
    EXPECT_EQ(o.flag_c, carry_in);
    EXPECT_EQ(o.x, kRope);
    EXPECT_EQ(o.y, kPlayer);
  }
}

TEST_F(RopeRangesTest, RangeTestReadsTheBoundsAtTheOffsetGiven) {
  // Record 2's second range lies at $B6:9369 + 8 and $B6:936B + 8.
  struct Case {
    uint16_t offset, y;
    bool inside;
    uint16_t last_bound;
  };
  const Case cases[] = {{0x0000, 0x0150, true, 0x0180}, {0x0000, 0x0050, false, 0x0100},
                        {0x0004, 0x0320, true, 0x0340}, {0x000C, 0x8000, true, 0x8010},
                        {0x000C, 0x8011, false, 0x8010}, {0x0008, 0x0200, false, 0x0200}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << hex_word(k.offset) << " " << hex_word(k.y));
    m.set_field(wram::Sprite_YPos, kPlayer, k.y);
    prepare(kRope, k.offset, kPlayer);
    const MachineOutcome o = qel_test::run_both(h, kRange, {.call_kind = kCallKindJsr});
    EXPECT_EQ(o.flag_c, k.inside ? 1 : 0);
    EXPECT_EQ(o.a, k.last_bound);
    EXPECT_EQ(o.x, k.offset);
    EXPECT_EQ(o.y, kPlayer);
  }
}

// The rope's contact check in outline: a set carry ends it before the rope
// is recorded in $1AFD.
TEST_F(RopeRangesTest, ContactCheckSkipsRecordingTheRopeInsideARange) {
  h.place("org $C4:0000\nLDY #$0004; LDX $82; JSL $B6:FC84; BCS skip\nLDA $82; STA $1AFD\nskip: RTL\n");
  for (const uint16_t y : {0x0150, 0x0250}) {
    SCOPED_TRACE(hex_word(y));
    m.set_field(wram::Sprite_Var14F9, kRope, 1);
    m.set_field(wram::Sprite_YPos, kPlayer, y);
    m.set(wram::Rope_VerticalCandidate, 0);
    m.clear_log();
    prepare(kRope);
    // The driver is interpreted both ways and bounces into the body alike.
    m.ram = qel_test::run_both(h, 0xC40000, {.call_kind = kCallKindJsl}, false).wram;
    EXPECT_EQ(m(wram::Rope_VerticalCandidate), y == 0x0150 ? 0 : kRope);
  }
}

TEST_F(RopeRangesTest, RopeRangesEndAsTheWholeRunWhenCut) {
  m.set_field(wram::Sprite_Var14F9, kRope, 1);
  m.set_field(wram::Sprite_YPos, kPlayer, 0x0320);
  // Outside range 1: the clear-carry return, whose CLC the reference gives no
  // address ($B6:FCB2), runs on without a yield point.
  expect_cuts(kRanges, kRope, {0xB6FC84, 0xB6FC9E, 0xB6FC91, 0xB6FC9A, 0xB6FC9C}, kCallKindJsl, kRope, kPlayer);
  m.set_field(wram::Sprite_YPos, kPlayer, 0x0150);
  expect_cuts(kRanges, kRope, {0xB6FC84, 0xB6FC9E, 0xB6FC91, 0xB6FC9C}, kCallKindJsl, kRope, kPlayer);
  m.set_field(wram::Sprite_YPos, kPlayer, 0x0050);
  expect_cuts(kRanges, kRope, {0xB6FC9A, 0xB6FC9D}, kCallKindJsl, kRope, kPlayer);
}

}  // namespace
}  // namespace level_objects_test
