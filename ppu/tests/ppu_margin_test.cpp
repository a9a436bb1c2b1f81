// Margin filling policies: each policy's column mapping checked against the
// layer's own native line (random tiles and characters, so every screen column
// has a recognisable entry).
#include <functional>
#include <random>
#include <string>

#include "ppu/tests/ppu_fixture.h"

namespace {

using ppu_test::PpuTest;

// Width of each side margin: the widened line covers screen x -43 to 298, 342 columns in all.
constexpr int kExtra = 43;
// Lies inside every band that the tests below set on BG1, the narrowest being [20, 21).
constexpr int kLine = 20;

// Screen column x of the result comes from native column map(x); -1: empty.
struct MappingCase {
  const char* name;
  int layer;
  // Runs after check_mapping has reset the margins and the three layer masks, so it names only
  // what the case changes.
  std::function<void(Ppu*)> setup;
  // Called for x from -96 to 351, so it must also answer for columns beyond the margins.
  std::function<int(int)> map;
};

class MarginTest : public PpuTest {
 protected:
  void SetUp() override {
    PpuTest::SetUp();
    // The fixed seed gives the same picture on every run, so a failing column can be reproduced.
    std::mt19937 rng(7);
    for (uint16_t& v : ppu->mem.vram) v = static_cast<uint16_t>(rng());
    // Mode 1, BG1 tilemap at $1000 (32 wide), characters at $4000; BG3 map at $1800, characters at $6000.
    w(0x05, 0x01);
    w(0x07, 0x10);
    w(0x09, 0x18);
    w(0x0B, 0x04);
    w(0x0C, 0x06);
    // Scrolls off the 8-pixel grid: with 5, tiles begin at x 3, 11 and so on, so both native
    // borders cut through a tile.
    ppu->regs.hofs[0] = 5;
    ppu->regs.vofs[0] = 3;
    ppu->regs.hofs[2] = 2;
    w(0x2C, 0x05);
    PpuSetExtraSpace(ppu, kExtra);
  }

  using Line = std::vector<uint16_t>;

  // Draws the layer with its margin policy applied. The buffer starts clear, so a column the
  // policy leaves alone compares as empty. Layer 2 is the 2-bit BG3 of mode 1 and is given one
  // depth here; the 4-bit layers take a high and a low one.
  Line policy_line(int layer) {
    Line line(kPpuLineEntries, kLineClear);
    if (layer == 2) {
      PpuDrawBackground_2bpp_policy(ppu, line.data(), kLine, 0, kDepthBg3High, false);
    } else {
      PpuDrawBackground_4bpp_policy(ppu, line.data(), kLine, 0, layer, kDepthBg1High, kDepthBg1Low, false);
    }
    return line;
  }
  // The layer drawn straight, with whatever extents its settings give it.
  Line direct_line(int layer) {
    Line line(kPpuLineEntries, kLineClear);
    if (layer == 2) {
      PpuDrawBackground_2bpp(ppu, line.data(), kLine, 0, kDepthBg3High);
    } else {
      PpuDrawBackground_4bpp(ppu, line.data(), kLine, 0, layer, kDepthBg1High, kDepthBg1Low);
    }
    return line;
  }
  // Screen x may be negative, as the left margin is; the origin offset moves it into the buffer.
  static uint16_t at(const Line& line, int x) { return line[x + kPpuLineOrigin]; }
  // Checks a policy against its column mapping over the whole widened line.
  void check_mapping(const MappingCase& c);
};

// Draws the layer twice under the same settings, with the policy and straight, then looks up each
// column of the first in the second through the map. The margins and masks are reset first because
// the cases of a test share one picture unit.
void MarginTest::check_mapping(const MappingCase& c) {
  PpuSetExtraSpace(ppu, kExtra);
  ppu->clamp_mask = ppu->mirror_mask = ppu->repeat_mask = 0;
  c.setup(ppu);
  const Line got = policy_line(c.layer);
  const Line native = direct_line(c.layer);  // extents 0 under every case's settings
  int distinct = 0;
  // Goes 53 columns past the margins on both sides, so that drawing too far is caught as well as a
  // wrong source column.
  for (int x = -96; x < 352; ++x) {
    const int src = c.map(x);
    const uint16_t want = src < 0 ? kLineClear : at(native, src);
    ASSERT_EQ(at(got, x), want) << "screen x " << x << " from column " << src;
    // Counts changes between neighbouring columns from x 1 on; a nearly uniform line would match
    // even under a wrong map.
    distinct += (x > 0 && at(got, x) != at(got, x - 1));
  }
  EXPECT_GT(distinct, 100);  // the picture is varied enough to show a wrong column
}

TEST_F(MarginTest, PolicyColumnMappings) {
  const auto native_or_empty = [](int x) { return x >= 0 && x < 256 ? x : -1; };
  // Wrap takes x -1 from column 255 and x 256 from column 0. Reflect turns on the edge column
  // without repeating it: x -1 comes from 1 and x 256 from 254.
  const MappingCase cases[] = {
      {"wrap", 0, [](Ppu* p) { PpuSetWidescreenLayerRepeat(p, 1); },
       [](int x) { return x < -kExtra || x >= 256 + kExtra ? -1 : (x < 0 ? x + 256 : (x >= 256 ? x - 256 : x)); }},
      {"reflect", 0, [](Ppu* p) { PpuSetWidescreenLayerMirror(p, 1); },
       [](int x) { return x < -kExtra || x >= 256 + kExtra ? -1 : (x < 0 ? -x : (x >= 256 ? 510 - x : x)); }},
      {"repeat band wraps the whole extra width", 0,
       [](Ppu* p) {
         // The side margins shrink to 10 and 0 and mirroring is on, yet the band must override
         // both: x -43 still comes from column 213 and x 298 from column 42, where mirroring would
         // give 43 and 212.
         PpuSetExtraSideSpace(p, 10, 0, 0);
         PpuSetWidescreenLayerMirror(p, 1);
         PpuSetWidescreenLayerRepeatBand(p, 0, kLine, kLine + 1);
       },
       [](int x) { return x < -kExtra || x >= 256 + kExtra ? -1 : (x + 256) % 256; }},
      {"stretch", 0, [](Ppu* p) { PpuSetWidescreenLayerStretchBand(p, 0, 0, 200); },
       [](int x) {
         // Spreads 256 native columns over 342: x -43 takes column 0, x 128 takes 171 * 256 / 342
         // = 128, and x 298 takes 255.
         if (x < -kExtra || x >= 256 + kExtra) return -1;
         return std::min((x + kExtra) * 256 / (256 + 2 * kExtra), 255);
       }},
      {"clamp mask leaves the margins empty", 0, [](Ppu* p) { PpuSetWidescreenLayerClamp(p, 1); },
       native_or_empty},
      {"BG3 reflect", 2,
       [](Ppu* p) {
         PpuSetWidescreenBg3Widen(p, 1);
         PpuSetWidescreenLayerMirror(p, 4);
       },
       [](int x) { return x < -kExtra || x >= 256 + kExtra ? -1 : (x < 0 ? -x : (x >= 256 ? 510 - x : x)); }},
  };
  for (const MappingCase& c : cases) {
    SCOPED_TRACE(c.name);
    check_mapping(c);
  }
}

// Unequal side margins: each side fills only its own width, from its own
// side of the native picture.
TEST_F(MarginTest, WrapAndReflectWithUnequalSideMargins) {
  constexpr int kLeft = 10, kRight = 30;
  // Columns -10 to 285 are drawn; beyond them the line must stay clear although check_mapping
  // first set 43 on both sides.
  const auto drawn = [](int x) { return x >= -kLeft && x < 256 + kRight; };
  const MappingCase cases[] = {
      {"wrap", 0,
       [](Ppu* p) {
         PpuSetExtraSideSpace(p, kLeft, kRight, 0);
         PpuSetWidescreenLayerRepeat(p, 1);
       },
       [drawn](int x) { return !drawn(x) ? -1 : (x < 0 ? x + 256 : (x >= 256 ? x - 256 : x)); }},
      {"reflect", 0,
       [](Ppu* p) {
         PpuSetExtraSideSpace(p, kLeft, kRight, 0);
         PpuSetWidescreenLayerMirror(p, 1);
       },
       [drawn](int x) { return !drawn(x) ? -1 : (x < 0 ? -x : (x >= 256 ? 510 - x : x)); }},
      {"wrap, left side wider", 0,
       [](Ppu* p) {
         // The widths change sides, so using one side's width for the other fails here too: x -30
         // comes from column 226 and x 265 from column 9.
         PpuSetExtraSideSpace(p, kRight, kLeft, 0);
         PpuSetWidescreenLayerRepeat(p, 1);
       },
       [](int x) { return x < -kRight || x >= 256 + kLeft ? -1 : (x < 0 ? x + 256 : (x >= 256 ? x - 256 : x)); }},
  };
  for (const MappingCase& c : cases) {
    SCOPED_TRACE(c.name);
    check_mapping(c);
  }
}

TEST_F(MarginTest, SpotColumnsOfWrapReflectAndStretch) {
  const Line native = [&] {
    // Clamping takes the layer's margins away, which leaves the plain native picture as reference.
    PpuSetWidescreenLayerClamp(ppu, 1);
    return direct_line(0);
  }();
  PpuSetExtraSpace(ppu, kExtra);
  PpuSetWidescreenLayerRepeat(ppu, 1);
  Line got = policy_line(0);
  EXPECT_EQ(at(got, -1), at(native, 255));
  EXPECT_EQ(at(got, 256), at(native, 0));
  // Each policy is switched off before the next is switched on, so that the columns below show one
  // policy at a time.
  PpuSetWidescreenLayerRepeat(ppu, 0);
  PpuSetWidescreenLayerMirror(ppu, 1);
  got = policy_line(0);
  EXPECT_EQ(at(got, -1), at(native, 1));
  EXPECT_EQ(at(got, -43), at(native, 43));
  EXPECT_EQ(at(got, 256), at(native, 254));
  EXPECT_EQ(at(got, 298), at(native, 212));
  PpuSetWidescreenLayerMirror(ppu, 0);
  PpuSetWidescreenLayerStretchBand(ppu, 0, 0, 224);
  got = policy_line(0);
  // The first and last widened columns must land exactly on the first and last native ones.
  EXPECT_EQ(at(got, -43), at(native, 0));
  EXPECT_EQ(at(got, 298), at(native, 255));
}

// Axis reflection keeps the directly drawn margins except where it reflects.
struct AxisCase {
  const char* name;
  // Left and right axis. Each lies between two columns, so x maps to 2a - 1 - x or 2b - 1 - x and
  // the edge column appears twice: with a = 0, x -1 shows column 0. Only margin columns are
  // reflected, so with a = 8 columns 0-7 stay as they are and x -1 shows column 16.
  int a, b;
  // Repeats column 255 across the right margin. With b = 352 the axis lies beyond the margin, so
  // nothing there is reflected.
  bool right_clamp;
  std::function<int(int)> map;  // source screen x of the direct line
};

TEST_F(MarginTest, AxisReflection) {
  const AxisCase cases[] = {
      {"a=0 b=256 reflects with the edge columns repeated", 0, 256, false,
       [](int x) { return x < 0 ? -1 - x : (x >= 256 ? 511 - x : x); }},
      {"game pair (8, 352) with right-edge clamp", 8, 352, true,
       [](int x) { return x < 0 ? 15 - x : (x >= 256 ? 255 : x); }},
      {"axes inside the margins", -20, 270, false,
       [](int x) { return x < -20 ? -41 - x : (x >= 270 ? 539 - x : x); }},
      {"right axis inside the picture reflects from 256 on", 0, 200, false,
       [](int x) { return x < 0 ? -1 - x : (x >= 256 ? 399 - x : x); }},
  };
  for (const AxisCase& c : cases) {
    SCOPED_TRACE(c.name);
    PpuSetExtraSpace(ppu, kExtra);
    // Drawn with its margins, since a source column may itself lie in one: with b = 270, x 280
    // shows column 259.
    const Line direct = direct_line(0);
    PpuSetWidescreenLayerMirrorAxis(ppu, 0, c.a, c.b);
    PpuSetWidescreenLayerRightEdgeClamp(ppu, 0, c.right_clamp);
    const Line got = policy_line(0);
    for (int x = -96; x < 352; ++x) {
      auto drawn = [](int v) { return v >= -kExtra && v < 256 + kExtra; };
      const int src = c.map(x);
      // Columns past the margins are expected empty even where the map gives a valid source: with
      // a = 8, x -44 maps to column 59.
      const uint16_t want = !drawn(x) ? kLineClear : at(direct, drawn(src) ? src : x);
      ASSERT_EQ(at(got, x), want) << "screen x " << x;
    }
  }
}

TEST_F(MarginTest, MarginGapSamplesFurtherOut) {
  PpuSetWidescreenLayerMarginGap(ppu, 0, 16, 8);
  const Line got = policy_line(0);
  // The gap is removed again so that the three reference lines are drawn without it.
  PpuSetWidescreenLayerMarginGap(ppu, 0, 0, 0);
  const Line plain = direct_line(0);
  // A margin pixel sampled 16 further left equals the same column drawn with a scroll 16 lower;
  // adding 1024 keeps 5 - 16 inside the ten-bit scroll range, as 1013.
  ppu->regs.hofs[0] = 5 - 16 + 1024;
  const Line left_shifted = direct_line(0);
  ppu->regs.hofs[0] = 5 + 8;
  const Line right_shifted = direct_line(0);
  for (int x = -kExtra; x < 256 + kExtra; ++x) {
    const Line& want = x < 0 ? left_shifted : (x >= 256 ? right_shifted : plain);
    ASSERT_EQ(at(got, x), at(want, x)) << "screen x " << x;
  }
}

TEST_F(MarginTest, MarginGapSplitsSpansAtTheNativeEdges) {
  PpuSetWidescreenLayerMarginGap(ppu, 1, 16, 0);
  PpuWindowSpans spans;
  // Starts from one span over the whole widened line; PpuApplyMarginGap then splits it in place,
  // so this has to be repeated before each call.
  PpuWindows_Clear(&spans, ppu, 1, kLine);
  PpuApplyMarginGap(ppu, 1, &spans);
  ASSERT_EQ(spans.count, 3);
  EXPECT_EQ(spans.edges[0], -kExtra);
  EXPECT_EQ(spans.edges[1], 0);
  EXPECT_EQ(spans.edges[2], 256);
  // Edges number one more than spans: the last one is the exclusive end, 299.
  EXPECT_EQ(spans.edges[3], 256 + kExtra);
  EXPECT_EQ(spans.shift[0], -16);
  EXPECT_EQ(spans.shift[1], 0);
  EXPECT_EQ(spans.shift[2], 0);
  // A margin on one side only still takes its gap.
  PpuSetWidescreenLayerMarginGap(ppu, 1, 16, 8);
  // With no left margin the line starts at 0, so only the border at 256 splits it, and the left
  // gap of 16 goes unused.
  PpuSetExtraSideSpace(ppu, 0, 20, 0);
  PpuWindows_Clear(&spans, ppu, 1, kLine);
  PpuApplyMarginGap(ppu, 1, &spans);
  ASSERT_EQ(spans.count, 2);
  EXPECT_EQ(spans.edges[1], 256);
  EXPECT_EQ(spans.shift[0], 0);
  EXPECT_EQ(spans.shift[1], 8);
  PpuSetExtraSideSpace(ppu, 20, 0, 0);
  PpuWindows_Clear(&spans, ppu, 1, kLine);
  PpuApplyMarginGap(ppu, 1, &spans);
  ASSERT_EQ(spans.count, 2);
  EXPECT_EQ(spans.edges[1], 0);
  EXPECT_EQ(spans.shift[0], -16);
  EXPECT_EQ(spans.shift[1], 0);
  // No margins: nothing to do.
  PpuSetExtraSpaceCentered(ppu, kExtra);
  // The gap is still set, so it is the lack of side margins that keeps the span whole.
  PpuSetWidescreenLayerMarginGap(ppu, 1, 16, 0);
  PpuWindows_Clear(&spans, ppu, 1, kLine);
  PpuApplyMarginGap(ppu, 1, &spans);
  EXPECT_EQ(spans.count, 1);
}

TEST_F(MarginTest, MarginExtents) {
  int l, r;
  PpuLayerExtents(ppu, 0, kLine, 43, 40, &l, &r);
  EXPECT_EQ(l, 43);
  EXPECT_EQ(r, 40);
  // Bit 1 names BG2 alone, so BG1 loses its margins.
  PpuSetWidescreenLayerMask(ppu, 2);
  PpuLayerExtents(ppu, 0, kLine, 43, 40, &l, &r);
  EXPECT_EQ(l + r, 0);
  PpuLayerExtents(ppu, 4, kLine, 43, 40, &l, &r);  // sprites keep their margins
  EXPECT_EQ(l + r, 83);
  // A mask of 0 restricts no layer: BG3 receives its full 83 below once it is widened.
  PpuSetWidescreenLayerMask(ppu, 0);
  PpuLayerExtents(ppu, 2, kLine, 43, 40, &l, &r);  // BG3 only once widened
  EXPECT_EQ(l + r, 0);
  PpuSetWidescreenBg3Widen(ppu, kLine + 1);
  PpuLayerExtents(ppu, 2, kLine, 43, 40, &l, &r);
  EXPECT_EQ(l + r, 0);
  PpuLayerExtents(ppu, 2, kLine + 1, 43, 40, &l, &r);
  EXPECT_EQ(l + r, 83);
}

// A band of lines [first, end) in which a policy replaces the direct margins:
// the layer's own extents are 0 on those lines only, and on no line of
// another layer's band.
TEST_F(MarginTest, BandsTakeTheExtentsOnTheirLinesOnly) {
  using SetBand = void (*)(Ppu*, int, unsigned, unsigned);
  struct Case {
    const char* name;
    SetBand set;
  } cases[] = {
      {"clamp band", &PpuSetWidescreenLayerClampBand},
      {"repeat band", &PpuSetWidescreenLayerRepeatBand},
      {"stretch band", &PpuSetWidescreenLayerStretchBand},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PpuSetExtraSpace(ppu, kExtra);
    c.set(ppu, 1, 40, 60);
    // The lines on either side of both band ends: 40 is the first inside, 59 the last, and 60 is
    // already outside.
    for (int y : {39, 40, 59, 60}) {
      int l, r;
      PpuLayerExtents(ppu, 1, y, 43, 40, &l, &r);
      const bool in_band = y >= 40 && y < 60;
      EXPECT_EQ(l, in_band ? 0 : 43) << "line " << y;
      EXPECT_EQ(r, in_band ? 0 : 40) << "line " << y;
      PpuLayerExtents(ppu, 0, y, 43, 40, &l, &r);
      EXPECT_EQ(l + r, 83) << "BG1 on line " << y;
    }
  }
}

}  // namespace
