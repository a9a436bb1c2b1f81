// The swinging rope's reach test and its fraction step: bodies against the
// interpreter, whole and cut by frame deadlines, and the stated effects
// (the hand-hold X from the shape table by interpolation and mirroring, the
// slide step, the candidate word and the carry; the fraction handlers'
// shift sums) worked out by hand and by a model of the stated rules.
#include "game/lives_and_assorted/tests/rope_reach_fixture.h"
#include "game/tests/low_ram_check.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace rope_reach;

class RopeReachTest : public ReachRig {
 protected:
  // The fraction step, A = k and Y = M, entered by JSR from bank $B6.
  MachineOutcome fraction(int k, uint16_t magnitude) {
    return call(kFraction, {.a = static_cast<uint16_t>(k), .y = magnitude, .call_kind = kCallKindJsr, .db = 0xB6});
  }
  // The reach test for a scene, checked against the model; returns the
  // model's answer.
  Reach reach(const Scene& s, uint16_t player = kLead) {
    m = Machine{};
    m.scene(s, player);
    const Reach want = reach_model(s);
    const MachineOutcome o = call(kReach);
    EXPECT_EQ(o.flag_c, want.in_reach ? 1 : 0);
    EXPECT_EQ(m.rope(wram::Rope_HandHoldX), want.found ? want.hold : kHoldBefore);
    EXPECT_EQ(m.rope(wram::Rope_SlideStep), want.slide);
    EXPECT_EQ(m(wram::Rope_SwingingCandidate), want.in_reach ? kRope : kCandidateBefore);
    EXPECT_EQ(m(0x004C), want.d);
    EXPECT_EQ(m(0x0076), player);
    EXPECT_EQ(o.db, 0xB6);
    EXPECT_EQ(o.s, 0x01FF);
    // From the pattern: the rope's hand-hold X and slide step ("clears the
    // rope's $1491"), the candidate, D in DP $4C, the player's slot in dp
    // $76, the segment "dp $78 = (A >> 4) x 2" and the fraction handlers'
    // "dp $7A and dp $7C as scratch", nothing else.
    m = Machine{};
    m.fill_with_pattern();
    m.scene(s, player);
    qel_test::expect_declared_changes(
        h, call(kReach),
        {.results = {qel_test::field_cells(wram::Rope_HandHoldX, kRope), qel_test::field_cells(wram::Rope_SlideStep, kRope),
                     qel_test::wram_cells(wram::Rope_SwingingCandidate)},
         .scratch = {qel_test::dp_cells(0x4C), qel_test::dp_cells(0x76, 8)}});
    return want;
  }
};

Scene at(int row, int d, uint16_t player_x, uint16_t attr = 0x3000) {
  Scene s;
  s.pose = static_cast<uint16_t>(kRopeFrame0 + 4 * row);
  s.attr = attr;
  s.player_y = static_cast<uint16_t>(s.rope_y + 0x80 - d);
  s.player_x = player_x;
  return s;
}

// Each handler's sum as the table of shifts gives it, for magnitudes from 0
// to $FFFF: A = the sum, X = 2k, Y = M. Some sums worked out by hand pin
// the model, among them the k = 15 result that is not the sum of four
// shifts.
TEST_F(RopeReachTest, FractionStepGivesEachHandlersShiftSum) {
  struct Anchor {
    int k;
    uint16_t m, h;
  };
  const Anchor anchors[] = {
      {0, 0xFFFF, 0x0000}, {1, 0x8000, 0x0800}, {3, 0x000F, 0x0001},  {7, 0xFFFF, 0x6FFD}, {9, 0x0011, 0x0009},
      {11, 0x0010, 0x000B}, {13, 0x0100, 0x00D0}, {14, 0x000F, 0x000B}, {15, 0x000F, 0x000F}, {15, 0xFFFF, 0xF000},
  };
  for (const Anchor& a : anchors) EXPECT_EQ(fraction_of(a.m, a.k), a.h) << "k " << a.k << " M " << a.m;

  for (int k = 0; k < 16; ++k) {
    for (const uint16_t mag : {0x0000, 0x0001, 0x000F, 0x0010, 0x001D, 0x00FF, 0x1234, 0x7FFF, 0x8000, 0xFFFF}) {
      SCOPED_TRACE(::testing::Message() << std::hex << "k " << k << " M " << mag);
      const MachineOutcome o = fraction(k, mag);
      if (HasFatalFailure()) return;
      EXPECT_EQ(o.a, fraction_of(mag, k));
      EXPECT_EQ(o.x, 2 * k);
      EXPECT_EQ(o.y, mag);
    }
  }
}

// The handler of a fraction is the word of the ROM table, read at run time:
// a reversed table runs the handler of 15 - k, and a word that is none of
// the handlers runs as guest code in the interpreter and returns to the
// caller.
TEST_F(RopeReachTest, FractionTableIsReadFromTheImage) {
  std::vector<uint16_t> entries = handlers_in_order();
  std::reverse(entries.begin(), entries.end());
  entries[6] = 0x8400;
  h.place(fraction_table_source(entries));
  h.place("org $B6:8400\n LDA #$0BAD\n RTS\n");
  for (int k = 0; k < 16; ++k) {
    SCOPED_TRACE(::testing::Message() << "k " << k);
    const MachineOutcome o = fraction(k, 0x0FF0);
    if (HasFatalFailure()) return;
    EXPECT_EQ(o.a, k == 6 ? 0x0BAD : fraction_of(0x0FF0, 15 - k));
  }
}

// The stated cases, each worked out by hand from the shape table of this
// image (rope X $0400, Y $0200; D = $0280 - player Y): the rope's point,
// the slide step, the reach and the words left alone.
TEST_F(RopeReachTest, ReachTestFindsTheRopesPointAndTheReach) {
  constexpr int kNone = -1;  // the hand-hold X not written
  struct Case {
    const char* what;
    Scene scene;
    int hold;
    uint16_t slide;
    bool in_reach;
    uint16_t player = kLead;
  };
  const Case cases[] = {
      {"D 0: word 0 with word 1 non-zero", at(0, 0x00, 0x0404), 0x0404, 0xFFFC, true},
      {"D 0: word 0 alone", at(5, 0x00, 0x0430), 0x0430, 0xFFFC, true},
      {"D -1: above the rope", at(0, -1, 0x0404), kNone, 0x0000, false},
      {"D $DF: segment 11, k 15 from D", at(0, 0xDF, 0x04D2), 0x04C3, 0x0000, true},
      {"D $E0: below the rope", at(0, 0xE0, 0x04C3), kNone, 0x0000, false},
      {"D $A7: slide, k 7", at(0, 0xA7, 0x04AB), 0x04BB, 0xFFFC, false},
      {"D $A8: no slide, k 8", at(0, 0xA8, 0x04B9), 0x04B9, 0x0000, true},
      {"D $C5: clamped to the last segment", at(1, 0xC5, 0x02B3), 0x02B3, 0x0000, true},
      {"words s and s + 1 zero", at(2, 0x65, 0x0402), kNone, 0xFFFC, false},
      {"word s + 1 zero, k 3", at(2, 0x53, 0x0402), 0x0402, 0xFFFC, true},
      {"word s + 1 zero, k 15", at(2, 0x5F, 0x0402), 0x0402, 0xFFFC, true},
      {"s + 1 greater, k 8: word s - (d >> 1)", at(0, 0x18, 0x040E), 0x040E, 0xFFFC, true},
      {"s + 1 smaller, k 5", at(1, 0x25, 0x03D8), 0x03B8, 0xFFFC, false},
      {"word s zero, s + 1 greater: subtracted", at(4, 0x08, 0x03F0), 0x03F0, 0xFFFC, true},
      {"mirrored", at(0, 0x25, 0x03DB, 0x7000), 0x03DB, 0xFFFC, true},
      {"mirrored, s + 1 smaller", at(1, 0x25, 0x0448, 0x4000), 0x0448, 0xFFFC, true},
      {"15 right of the point", at(0, 0x00, 0x0413), 0x0404, 0xFFFC, true},
      {"16 right of the point", at(0, 0x00, 0x0414), 0x0404, 0xFFFC, false},
      {"15 left of the point", at(0, 0x00, 0x03F5), 0x0404, 0xFFFC, true},
      {"16 left of the point", at(0, 0x00, 0x03F4), 0x0404, 0xFFFC, false},
      {"difference wraps negative, k 15", at(3, 0x0F, 0x0400), 0x83FF, 0xFFFC, false},
      {"offset $8000: $8000 apart", at(3, 0x07, 0x0400), 0x8400, 0xFFFC, false},
      {"difference wraps positive, k 8", at(3, 0x18, 0x83F0), 0x83FE, 0xFFFC, true},
      {"the second player under control", at(0, 0x00, 0x0404), 0x0404, 0xFFFC, true, kSecond},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const Reach r = reach(k.scene, k.player);
    if (HasFatalFailure()) return;
    EXPECT_EQ(r.found, k.hold != kNone);
    if (k.hold != kNone) {
      EXPECT_EQ(r.hold, k.hold);
    }
    EXPECT_EQ(r.slide, k.slide);
    EXPECT_EQ(r.in_reach, k.in_reach);
  }

  // A frame id between rows reads the words at its own offset: $2671 is 8
  // bytes into row 0, so words 5 and 6 of row 0 at D $12.
  Scene between = at(0, 0x12, 0x0461);
  between.pose = 0x2671;
  const Reach r = reach(between);
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.hold, 0x0461);
  EXPECT_TRUE(r.in_reach);
}

// Above the rope only the slide step, the player's slot and D are written.
TEST_F(RopeReachTest, PlayerAboveTheRopeWritesOnlyTheSlideStepAndScratch) {
  m.scene(at(0, -1, 0x0400));
  Machine before = m;
  const MachineOutcome o = call(kReach);
  EXPECT_EQ(o.flag_c, 0);
  before.set_rope(wram::Rope_SlideStep, 0);
  before.set(0x0076, kLead);
  before.set(0x004C, 0xFFFF);
  before.set(wram::Sprite_CurrentSlot, kRope);
  qel_test::expect_low_ram_as(m, before, 0x2000);
}

// A swinging rope knows where it passes at the player's height and whether
// the player can catch it, through the bodies: every height from above the
// rope to below its reach, every row of the shape table, both facings, the
// player on both sides of the point, the rope's Y also near the top of the
// range so that D wraps, each against the model.
TEST_F(RopeReachTest, RopeKnowsItsPointAndReachAtEveryHeightNatively) {
  int found = 0, caught = 0, total = 0;
  for (const uint16_t rope_y : {0x0200, 0xFFD0}) {
    for (int d = -2; d <= 0xE2; d += rope_y == 0x0200 ? 1 : 3) {
      Scene s;
      s.rope_y = rope_y;
      s.player_y = static_cast<uint16_t>(rope_y + 0x80 - d);
      s.pose = static_cast<uint16_t>(kRopeFrame0 + 4 * ((d + 16) % 16));
      s.attr = (d & 2) ? 0x7000 : 0x3000;
      s.player_x = static_cast<uint16_t>(s.rope_x + ((d + 2) * 7) % 160 - 80);
      SCOPED_TRACE(::testing::Message() << std::hex << "rope Y " << rope_y << " D " << d);
      const Reach r = reach(s);
      if (HasFatalFailure()) return;
      ++total;
      found += r.found;
      caught += r.in_reach;
    }
  }
  // The sweep meets all three outcomes.
  EXPECT_LT(found, total);
  EXPECT_GT(found, caught);
  EXPECT_GT(caught, 0);
}

// Frame deadlines all through an interpolating call, of either sign of the
// difference, end as the whole call; the body yields at the entry, at the
// fraction step and at the handler.
TEST_F(RopeReachTest, CallsCutAtTheDeadlineEndAsTheWholeCall) {
  struct Case {
    Scene scene;
    uint32_t handler;
  };
  const Case cases[] = {{at(1, 0x25, 0x03B8), kHandlers[5]}, {at(0, 0xDF, 0x04D2), kHandlers[15]}};
  for (const Case& k : cases) {
    m = Machine{};
    m.scene(k.scene);
    const std::vector<uint32_t> yields = cut(kReach);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(has(yields, kReach));
    EXPECT_TRUE(has(yields, kFraction));
    EXPECT_TRUE(has(yields, k.handler));
  }
  for (int k = 0; k < 16; ++k) {
    SCOPED_TRACE(::testing::Message() << "k " << k);
    const std::vector<uint32_t> yields =
        cut(kFraction, {.a = static_cast<uint16_t>(k), .y = 0xBEEF, .call_kind = kCallKindJsr, .db = 0xB6}, 8);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(has(yields, kHandlers[k]));
  }
}

}  // namespace
