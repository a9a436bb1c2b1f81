// The blank-margin detector on synthetic pictures: flat margins beside a
// textured picture are events; textured margins, a flat picture edge and a
// native-width picture are not.
#include "host/blank_scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "testsupport/json_lite.h"
#include "testsupport/test_env.h"

namespace {

constexpr int kHeight = 224;
constexpr uint32_t kFlat = 0xFF102030;

// A picture of the given width whose every pixel differs from its
// neighbours (textured), with margins of M columns on each side.
struct Picture {
  int width;
  std::vector<uint32_t> pixels;

  explicit Picture(int w) : width(w), pixels(static_cast<size_t>(w) * kHeight) {
    uint32_t x = 12345;
    for (uint32_t& p : pixels) {
      x = x * 1103515245u + 12345u;
      p = 0xFF000000u | (x >> 8);
    }
  }
  int margin() const { return (width - 256) / 2; }
  void fill_column(int column, uint32_t colour, int y0 = 0, int y1 = kHeight) {
    for (int y = y0; y < y1; ++y) pixels[static_cast<size_t>(y) * width + column] = colour;
  }
  // Flattens the n margin columns next to the picture on the left (and on
  // the right when both).
  void flatten_margins(int n, bool both, int y0 = 0, int y1 = kHeight) {
    for (int i = 1; i <= n; ++i) {
      fill_column(margin() - i, kFlat, y0, y1);
      if (both) fill_column(width - margin() - 1 + i, kFlat, y0, y1);
    }
  }
};

class BlankScan : public testing::Test {
 protected:
  void SetUp() override {
    unsetenv("QEL1_AUTO_EXPORT");
    setenv("QEL1_BLANK_SCAN", log_.c_str(), 1);
  }
  void TearDown() override { Qel1BlankScanClose(); }

  std::vector<qel_test::JsonValue> logged() {
    Qel1BlankScanClose();
    std::vector<qel_test::JsonValue> out;
    const std::string text = qel_test::read_text(log_);
    for (size_t start = 0; start < text.size();) {
      const size_t end = text.find('\n', start);
      qel_test::JsonValue v;
      EXPECT_TRUE(qel_test::parse_json(text.substr(start, end - start), &v));
      out.push_back(v);
      start = end + 1;
    }
    return out;
  }

  qel_test::TempDir dir_;
  std::string log_ = dir_.file("blank.jsonl");
};

TEST_F(BlankScan, FullyFlatMarginsCountOnlyOnceTheTerrainIsReady) {
  Picture p(342);
  p.flatten_margins(43, true);
  Qel1BlankScanFrame(100, p.pixels.data(), p.width, kHeight, 0);
  EXPECT_EQ(Qel1BlankScanEventCount(), 0);
  Qel1BlankScanFrame(200, p.pixels.data(), p.width, kHeight, 1);
  EXPECT_EQ(Qel1BlankScanEventCount(), 1);
  Qel1BlankScanClose();
  EXPECT_EQ(qel_test::read_text(log_),
            "{\"schema\":\"qel1.blank-scan.v3\",\"frame\":200,\"kind\":\"full_flat_gameplay\",\"extended_gameplay\":true,"
            "\"suspect_columns\":86,\"first_x\":42,\"y0\":0,\"y1\":224,\"color\":\"ff102030\",\"width\":342}\n");
}

TEST_F(BlankScan, PartlyFlatMarginsAreCountedAndLoggedAtMostOnceAMinute) {
  Picture p(308);  // 16:10, 26 columns a side
  p.flatten_margins(10, false);
  Qel1BlankScanFrame(100, p.pixels.data(), p.width, kHeight, 0);
  Qel1BlankScanFrame(130, p.pixels.data(), p.width, kHeight, 0);
  Qel1BlankScanFrame(160, p.pixels.data(), p.width, kHeight, 0);
  EXPECT_EQ(Qel1BlankScanEventCount(), 3);
  const auto lines = logged();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].get("frame")->number, 100);
  EXPECT_EQ(lines[0].get("kind")->string, "partial_flat");
  EXPECT_EQ(lines[0].get("suspect_columns")->number, 10);
  EXPECT_EQ(lines[0].get("first_x")->number, 25);
  EXPECT_EQ(lines[0].get("extended_gameplay")->boolean, false);
  EXPECT_EQ(lines[1].get("frame")->number, 160);
}

TEST_F(BlankScan, AFlatBandNeedsEightColumns) {
  struct Case {
    int columns;
    int64_t events;
  };
  for (const Case& c : {Case{8, 1}, Case{7, 0}}) {
    SCOPED_TRACE(c.columns);
    Qel1BlankScanClose();
    Picture p(342);
    p.flatten_margins(c.columns, false, 32, 48);
    Qel1BlankScanFrame(1, p.pixels.data(), p.width, kHeight, 1);
    EXPECT_EQ(Qel1BlankScanEventCount(), c.events);
    const auto lines = logged();
    ASSERT_EQ(lines.size(), static_cast<size_t>(c.events));
    if (c.events == 1) {
      EXPECT_EQ(lines[0].get("kind")->string, "partial_height_flat");
      EXPECT_EQ(lines[0].get("y0")->number, 32);
      EXPECT_EQ(lines[0].get("y1")->number, 48);
      EXPECT_EQ(lines[0].get("suspect_columns")->number, 8);
    }
  }
}

TEST_F(BlankScan, NothingIsFlaggedBesideAFlatPictureEdgeOrInTexture) {
  // The innermost native column flat itself (a wall of one colour): its side
  // counts no flat columns, however flat the margin.
  Picture wall(342);
  wall.flatten_margins(43, true);
  wall.fill_column(43, 0xFF000000u);
  wall.fill_column(342 - 44, 0xFF000000u);
  Qel1BlankScanFrame(1, wall.pixels.data(), wall.width, kHeight, 1);
  // Textured margins.
  Picture textured(342);
  Qel1BlankScanFrame(2, textured.pixels.data(), textured.width, kHeight, 1);
  // At 4:3 nothing is examined, however flat.
  std::vector<uint32_t> native(256 * kHeight, kFlat);
  Qel1BlankScanFrame(3, native.data(), 256, kHeight, 1);
  EXPECT_EQ(Qel1BlankScanEventCount(), 0);
  EXPECT_TRUE(logged().empty());

  // The edge column's score decides from 700 per mille: 157 of 224 rows
  // (700) hide its side's flat margin, 155 rows (691) do not.
  Picture edges(342);
  edges.flatten_margins(43, true);
  edges.fill_column(43, 0xFF000001u, 0, 155);
  edges.fill_column(342 - 44, 0xFF000001u, 0, 157);
  int first_x = -1;
  uint32_t colour = 0;
  EXPECT_EQ(Qel1BlankScanFindFlatMarginColumns(edges.pixels.data(), 342, 43, 0, kHeight, &first_x, &colour), 43);
  EXPECT_EQ(first_x, 42);
}

TEST_F(BlankScan, AColumnNearlyFlatCountsAndItsColourIsItsLongestRun) {
  Picture p(342);
  p.flatten_margins(43, true);
  // Column 42: a run of 220 of the 224 rows (98%) under a top pixel of
  // another colour: flat, in the run's colour.
  p.pixels[42] = 0xFF00FF00u;
  for (int y = 221; y < kHeight; ++y) p.pixels[static_cast<size_t>(y) * 342 + 42] = 0xFFFFFFFFu;
  // Column 41: its top colour in 220 rows, broken by stray pixels: flat too.
  for (int y = 50; y < kHeight; y += 50) p.pixels[static_cast<size_t>(y) * 342 + 41] = 0xFFFFFFFFu;
  Qel1BlankScanFrame(1, p.pixels.data(), p.width, kHeight, 1);
  const auto lines = logged();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].get("suspect_columns")->number, 86);
  EXPECT_EQ(lines[0].get("color")->string, "ff102030");

  // The search counts outwards from the picture and stops at the first
  // column that is not flat.
  Picture q(342);
  q.flatten_margins(43, false);
  q.fill_column(30, 0xFF123456u, 0, 100);
  int first_x = -1;
  uint32_t colour = 0;
  EXPECT_EQ(Qel1BlankScanFindFlatMarginColumns(q.pixels.data(), 342, 43, 0, kHeight, &first_x, &colour), 12);
  EXPECT_EQ(first_x, 42);
  EXPECT_EQ(colour, kFlat);
}

TEST_F(BlankScan, TheSwitchesDecideAtTheFirstFrame) {
  Picture p(342);
  p.flatten_margins(43, true);
  unsetenv("QEL1_BLANK_SCAN");
  for (const char* value : {"0", "false", "OFF", "No", ""}) {
    SCOPED_TRACE(value);
    Qel1BlankScanClose();
    setenv("QEL1_AUTO_EXPORT", value, 1);
    Qel1BlankScanFrame(1, p.pixels.data(), p.width, kHeight, 1);
    EXPECT_EQ(Qel1BlankScanEventCount(), 0);
  }
  Qel1BlankScanClose();
  setenv("QEL1_AUTO_EXPORT", "yes", 1);
  Qel1BlankScanFrame(1, p.pixels.data(), p.width, kHeight, 1);
  EXPECT_EQ(Qel1BlankScanEventCount(), 1);
  // Decided: a later change of the switch is not seen.
  unsetenv("QEL1_AUTO_EXPORT");
  Qel1BlankScanFrame(100, p.pixels.data(), p.width, kHeight, 1);
  EXPECT_EQ(Qel1BlankScanEventCount(), 2);

  // A log that cannot be created: counting goes on, with one line.
  Qel1BlankScanClose();
  setenv("QEL1_BLANK_SCAN", dir_.file("no/such/log").c_str(), 1);
  testing::internal::CaptureStderr();
  Qel1BlankScanFrame(1, p.pixels.data(), p.width, kHeight, 1);
  Qel1BlankScanFrame(100, p.pixels.data(), p.width, kHeight, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[blank-scan] cannot create " + dir_.file("no/such/log") +
                ": No such file or directory; events are counted but not logged\n");
  EXPECT_EQ(Qel1BlankScanEventCount(), 2);
}

}  // namespace
