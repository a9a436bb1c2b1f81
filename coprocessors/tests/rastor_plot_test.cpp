// The Rastor's plotting unit and widescreen replay: programs that plot a
// pattern in every colour depth, screen height and the object layout, with
// the frame buffer they leave in RAM decoded independently; pixel addresses,
// transparency, dithering, the two pixel caches and what their flushes cost;
// and the widescreen capture and replay of a synthetic frame program into a
// wider frame, with its refusals, its guard and the hand-over of frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coprocessors/rastor.h"
#include "coprocessors/tests/rastor_support.h"

namespace {

using namespace rastor_test;

struct Region {
  unsigned x0, y0, cols, rows;
};

// Plots colour (x + y) & $FF over each region, row by row, then reads a
// pixel back, which writes out whatever the pixel caches still hold.
RastorAsm pattern_program(const std::vector<Region>& regions, bool object_layout) {
  RastorAsm a;
  if (object_layout) a.imm8(0, kRastorPlotObject).op({kPrefix1, kColour});
  for (size_t i = 0; i < regions.size(); ++i) {
    const Region& r = regions[i];
    const std::string row = "row" + std::to_string(i);
    const std::string col = "col" + std::to_string(i);
    a.imm16(2, static_cast<uint16_t>(r.y0)).imm16(4, static_cast<uint16_t>(r.rows));
    a.label(row).imm16(1, static_cast<uint16_t>(r.x0)).imm16(12, static_cast<uint16_t>(r.cols)).imm16(13, col);
    a.label(col).op({src(1), dst(3), add(2), src(3), kColour, kPlot, kLoop, kNop});
    a.op({inc(2), dec(4)}).branch(kBne, row).op({kNop});
  }
  a.op({kPrefix1, kPlot});
  return a;
}

class RastorPlotTest : public RastorCart {};

TEST_F(RastorPlotTest, PatternsInEveryDepthAndHeightLandWhereTheCharacterLayoutPutsThem) {
  const std::vector<Region> regions = {{3, 5, 18, 9}, {124, 124, 10, 7}};
  int case_number = 0;
  for (unsigned depth = 0; depth < 4; ++depth) {
    for (unsigned height = 0; height < 5; ++height) {  // 4: height 0 with the object layout
      const bool object = height == 4;
      const unsigned h = object ? 0 : height;
      const unsigned bpp = depth == 0 ? 2 : depth == 3 ? 8 : 4;
      const uint8_t base = static_cast<uint8_t>((case_number++ % 3) * 2);
      SCOPED_TRACE(testing::Message() << "depth code " << depth << ", height code " << h << (object ? ", object" : "")
                                      << ", base " << int(base));
      std::fill(rom.begin(), rom.end(), 0);
      RastorAsm a = pattern_program(regions, object);
      a.op({kStop, kNop});
      place(a);
      insert();
      io_write(0x3039, 1);
      io_write(0x3038, base);
      io_write(0x303A, static_cast<uint8_t>(depth | ((h & 1) ? kRastorModeHeight0 : 0) | ((h & 2) ? kRastorModeHeight1 : 0)));
      start();
      ASSERT_TRUE(run_until_stopped());

      const Bitmap map{bpp, (object || h == 3) ? 0u : 16u + 4u * h, base * 1024u};
      std::vector<uint8_t> expected(ram_size, 0);
      for (const Region& r : regions) {
        for (unsigned y = r.y0; y < r.y0 + r.rows; ++y) {
          for (unsigned x = r.x0; x < r.x0 + r.cols; ++x) {
            const unsigned colour = (x + y) & 0xFF;
            const bool transparent = depth == 3 ? colour == 0 : (colour & 0x0F) == 0;
            if (!transparent) map.put(expected, x, y, colour & ((1u << bpp) - 1));
          }
        }
      }
      const std::vector<uint8_t> got = ram();
      EXPECT_EQ(got, expected);
      if (got != expected) {
        for (size_t i = 0; i < got.size(); ++i) {
          if (got[i] != expected[i]) {
            ADD_FAILURE() << "first difference at RAM offset " << i;
            break;
          }
        }
      }
      EXPECT_EQ(map.get(got, 130, 126), 0u) << "colour (130 + 126) & $FF = 0 is transparent";
      EXPECT_EQ(map.get(got, 10, 6), depth == 3 ? 16u : 0u) << "colour $10 is transparent below 8 bits";
      EXPECT_EQ(map.get(got, 10, 7), 17u & ((1u << bpp) - 1));
    }
  }
}

TEST_F(RastorPlotTest, PixelAddresses) {
  insert();
  s->screen_mode = 1;  // four bits per pixel, height code 0
  EXPECT_EQ(rastor_pixel_address(s, 9, 3), 0x700000u + 16 * 32 + 6);
  s->colour = 1;
  rastor_plot(s, 9, 3);
  rastor_rpix(s, 0, 0);
  std::vector<uint8_t> expected(ram_size, 0);
  expected[518] = 0x40;  // plane 0, bit 6
  EXPECT_EQ(ram(), expected);

  s->plot_options = kRastorPlotObject;
  const uint32_t character = ((130 >> 3) & 15) * 16 + ((200 >> 3) & 15) + 256 + 512;
  EXPECT_EQ(rastor_pixel_address(s, 200, 130), 0x700000u + character * 32 + (130 & 7) * 2);
  s->plot_options = 0;
  s->screen_mode = 3 | kRastorModeHeight0 | kRastorModeHeight1;  // height code 3 is the object layout too
  EXPECT_EQ(rastor_pixel_address(s, 200, 130), 0x700000u + character * 64 + (130 & 7) * 2);
  s->screen_mode = kRastorModeHeight1;  // 24 characters to a column, two bits per pixel
  s->screen_base = 3;
  EXPECT_EQ(rastor_pixel_address(s, 17, 30), 0x700000u + 3 * 1024 + (2 * 24 + 3) * 16 + (30 & 7) * 2);
  s->screen_mode = kRastorModeHeight0 | 2;  // 20 to a column; code 2 is four bits too
  EXPECT_EQ(rastor_pixel_address(s, 17, 30), 0x700000u + 3 * 1024 + (2 * 20 + 3) * 32 + (30 & 7) * 2);
}

TEST_F(RastorPlotTest, TransparencyAndDither) {
  struct Case {
    uint8_t depth, options, colour;
    uint8_t x, y;
    bool plotted;
    uint8_t written;
  };
  const Case cases[] = {
      {1, 0, 0x10, 0, 0, false, 0},
      {3, 0, 0x10, 0, 0, true, 0x10},
      {3, 0, 0x00, 0, 0, false, 0},
      {3, kRastorPlotFreezeHigh, 0x10, 0, 0, false, 0},  // with the high nibble frozen, the low one decides
      {1, kRastorPlotZero, 0x00, 0, 0, true, 0x00},
      {1, kRastorPlotZero, 0x10, 0, 0, true, 0x10},
      {1, kRastorPlotDither, 0xA5, 0, 0, true, 0x05},
      {1, kRastorPlotDither, 0xA5, 1, 0, true, 0x0A},
      {1, kRastorPlotDither, 0xA5, 4, 3, true, 0x0A},
      {0, kRastorPlotDither, 0xA5, 6, 2, true, 0x05},
      {3, kRastorPlotDither, 0xA5, 1, 0, true, 0xA5},  // no dither at 8 bits
      {1, kRastorPlotDither, 0x50, 1, 0, false, 0},    // transparency looks at the register, not the dithered nibble
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "depth " << int(c.depth) << " options " << int(c.options) << " colour "
                                    << int(c.colour) << " at " << int(c.x) << "," << int(c.y));
    insert();
    s->screen_mode = c.depth;
    s->plot_options = c.options;
    s->colour = c.colour;
    rastor_plot(s, c.x, c.y);
    const unsigned index = 7 - (c.x & 7);
    EXPECT_EQ((s->primary.pending >> index) & 1, c.plotted ? 1 : 0);
    if (c.plotted) {
      EXPECT_EQ(s->primary.colour[index], c.written);
    }
  }
}

TEST_F(RastorPlotTest, AFullCacheMovesAtOnceAndIsWrittenLaterWithoutReadingTheOldBytes) {
  insert();
  s->screen_mode = 1;  // four planes
  const Bitmap map{4, 16, 0};
  const uint32_t row = map.plane_byte(8, 2, 0);
  for (unsigned p = 0; p < 4; ++p) cart->ram[map.plane_byte(8, 2, p)] = 0xFF;  // old bytes
  for (unsigned x = 8; x < 16; ++x) {
    s->colour = static_cast<uint8_t>(x - 6);  // 2 .. 9
    rastor_plot(s, static_cast<uint8_t>(x), 2);
  }
  EXPECT_EQ(s->primary.pending, 0) << "eight plots fill the primary cache, which moves on at once";
  EXPECT_EQ(s->secondary.pending, 0xFF);
  EXPECT_EQ(cart->ram[row], 0xFF) << "nothing written yet";

  const int64_t before = s->cycles_due;
  s->colour = 1;
  rastor_plot(s, 40, 2);  // another key
  EXPECT_EQ(before - s->cycles_due, 4 * 6) << "one write per plane, no reads";
  for (unsigned x = 8; x < 16; ++x) EXPECT_EQ(map.get(ram(), x, 2), x - 6) << x;
  EXPECT_EQ(s->secondary.pending, 0);
  EXPECT_EQ(s->primary.pending, 0x80);

  // A partly filled cache reads each plane byte first and keeps the pixels it does not hold.
  for (unsigned p = 0; p < 4; ++p) cart->ram[map.plane_byte(40, 2, p)] = 0x7F;
  const int64_t at_read = s->cycles_due;
  EXPECT_EQ(rastor_rpix(s, 40, 2), 1);
  EXPECT_EQ(at_read - s->cycles_due, 4 * (6 + 6) + 4 * 6) << "read and write per plane, then the pixel's planes";
  EXPECT_EQ(map.get(ram(), 40, 2), 1u);
  for (unsigned x = 41; x < 48; ++x) EXPECT_EQ(map.get(ram(), x, 2), 15u) << "kept " << x;
}

TEST_F(RastorPlotTest, APixelReadAfterAPlotReturnsThePlottedColour) {
  insert();
  s->screen_mode = 3;
  s->colour = 0xC7;
  rastor_plot(s, 77, 99);
  s->colour = 0x3A;
  rastor_plot(s, 200, 1);  // the first pixel now waits in the secondary cache
  EXPECT_EQ(rastor_rpix(s, 77, 99), 0xC7);
  EXPECT_EQ(rastor_rpix(s, 200, 1), 0x3A);
  EXPECT_EQ(rastor_rpix(s, 201, 1), 0x00);
}

TEST_F(RastorPlotTest, TheCachesAreNotWrittenWhenTheCoreStops) {
  RastorAsm plot;
  plot.imm8(0, 5).op({kColour}).imm8(1, 10).imm8(2, 10).op({kPlot, kPlot, kPlot, kStop, kNop});
  place(plot);
  RastorAsm read(0x9000);
  read.op({dst(7), kPrefix1, kPlot, kStop, kNop});
  place(read, 0x9000);
  insert();
  io_write(0x303A, 1);
  start();
  ASSERT_TRUE(run_until_stopped());
  EXPECT_EQ(get_r(1), 13) << "each plot moves R1 on";
  EXPECT_EQ(ram(), std::vector<uint8_t>(ram_size, 0)) << "the three pixels are still in the primary cache";
  set_r(1, 11);
  set_r(2, 10);
  io_write(0x3030, 0x08 | 0x02);  // sign and zero set
  start(0x9000);
  ASSERT_TRUE(run_until_stopped());
  EXPECT_EQ(get_r(7), 5) << "the pixel read flushed the caches first";
  EXPECT_EQ(io_read(0x3030) & 0x0A, 0) << "the read clears the sign flag and sets Z from the colour";
  const Bitmap map{4, 16, 0};
  for (unsigned x = 9; x < 14; ++x) EXPECT_EQ(map.get(ram(), x, 10), (x >= 10 && x < 13) ? 5u : 0u) << x;
}

TEST_F(RastorPlotTest, PlotsOutsideTheRamBanksAreDropped) {
  insert();
  s->screen_mode = 3;
  s->screen_base = 0xFF;  // $73:FC00 onward
  s->colour = 0xFF;
  for (unsigned x = 0; x < 256; x += 3) rastor_plot(s, static_cast<uint8_t>(x), 200);
  EXPECT_EQ(rastor_rpix(s, 3, 200), 0);
  EXPECT_EQ(ram(), std::vector<uint8_t>(ram_size, 0));
}

// ---- widescreen replay -------------------------------------------------------------------

constexpr uint16_t kLeftWord = 0xF000, kRightWord = 0xF002, kColourWord = 0xFFFE;  // the last word of the RAM

// A frame program: lines 0-3 from the left bound to the right bound in the
// colour word's colour. With `spin_when_wide` it loops forever once the right
// bound exceeds 150.
RastorAsm frame_program(bool spin_when_wide = false, uint16_t origin = 0x8000) {
  RastorAsm a(origin);
  a.imm16(3, kLeftWord).op({dst(5), ldw(3)});
  a.imm16(3, kRightWord).op({dst(6), ldw(3)});
  a.imm16(3, kColourWord).op({ldw(3), kColour});
  if (spin_when_wide) {
    a.imm16(8, 150).op({src(6), kPrefix3, sub(8)}).branch(kBcc, "narrow").op({kNop});
    a.label("spin").branch(kBra, "spin").op({kNop});
    a.label("narrow");
  }
  a.imm8(2, 0).imm8(7, 4);
  a.label("row").op({both(5), dst(1), src(6), dst(12), sub(5), inc(12)}).imm16(13, "col");
  a.label("col").op({kPlot, kLoop, kNop});
  a.op({inc(2), dec(7)}).branch(kBne, "row").op({kNop});
  a.op({kPrefix1, kPlot, kStop, kNop});
  return a;
}

class RastorWidescreenTest : public RastorCart {
 protected:
  const Bitmap map{4, 16, 0};

  void SetUp() override {
    place(frame_program());
    place(frame_program(true, 0xA000), 0xA000);
    place(0, 0xB000, {kStop, kNop});
  }
  void put_word(uint16_t offset, uint16_t value) {
    cart->ram[offset] = static_cast<uint8_t>(value);
    cart->ram[offset + 1] = static_cast<uint8_t>(value >> 8);
  }
  // A cartridge whose RAM holds the bounds, the colour and, on line 5, eight
  // pixels of colour 9 drawn before the frame.
  void prepare(uint16_t left, uint16_t right, uint16_t colour) {
    insert();
    io_write(0x3039, 1);
    io_write(0x303A, 1);  // four bits per pixel, height code 0
    put_word(kLeftWord, left);
    put_word(kRightWord, right);
    put_word(kColourWord, colour);
    std::vector<uint8_t> bitmap = ram();
    for (unsigned x = 0; x < 8; ++x) map.put(bitmap, x, 5, 9);
    std::copy(bitmap.begin(), bitmap.end(), cart->ram);
  }
  void designate(uint32_t side, uint16_t pc = 0x8000, uint32_t lines = 8) {
    rastor_set_enhancement_mode(s, 1);
    ASSERT_EQ(rastor_set_widescreen(s, side, 0x00, pc, kLeftWord, kRightWord, lines), s);
  }
};

TEST_F(RastorWidescreenTest, TheReplayDrawsTheWiderFrameAndTheRamKeepsTheNativeOne) {
  prepare(20, 100, 7);
  designate(32);
  start();
  EXPECT_EQ(s->armed, 1);
  EXPECT_EQ(s->frame_width, 100 + 2 * 32 + 1);
  ASSERT_TRUE(run_until_stopped());
  EXPECT_EQ(s->frame_valid, 1);
  EXPECT_EQ(rastor_get_widescreen_frame(s, nullptr, nullptr, nullptr, nullptr), 0) << "not latched yet";
  rastor_latch_widescreen_frame(s);
  const uint8_t* pixels = nullptr;
  const uint8_t* coverage = nullptr;
  uint32_t width = 0, lines = 0;
  ASSERT_EQ(rastor_get_widescreen_frame(s, &pixels, &coverage, &width, &lines), 1);
  ASSERT_EQ(width, 165u);
  ASSERT_EQ(lines, 8u);

  // The wider picture: the program's lines run from 20 + 32 to 100 + 64 in
  // frame columns; the native bitmap from before the frame fills columns
  // 32 to 132 (here only line 5's eight pixels); nothing else is drawn.
  std::vector<uint8_t> want_pixels(kRastorWideFrameBytes, 0), want_coverage(kRastorWideFrameBytes, 0);
  for (unsigned x = 0; x < 8; ++x) want_pixels[5 * width + 32 + x] = 9;
  for (unsigned y = 0; y < 4; ++y) {
    for (unsigned x = 52; x <= 164; ++x) {
      want_pixels[y * width + x] = 7;
      want_coverage[y * width + x] = 1;
    }
  }
  EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + kRastorWideFrameBytes), want_pixels);
  EXPECT_EQ(std::vector<uint8_t>(coverage, coverage + kRastorWideFrameBytes), want_coverage);

  // The RAM has the native frame and its own bounds.
  const std::vector<uint8_t> native = ram();
  for (unsigned y = 0; y < 8; ++y) {
    for (unsigned x = 0; x < 120; ++x) {
      const unsigned want = y < 4 && x >= 20 && x <= 100 ? 7 : (y == 5 && x < 8 ? 9 : 0);
      ASSERT_EQ(map.get(native, x, y), want) << x << "," << y;
    }
  }
  EXPECT_EQ(native[kLeftWord], 20);
  EXPECT_EQ(native[kRightWord], 100);
  EXPECT_EQ(s->left_word, 20);
  EXPECT_EQ(s->right_word, 100);

  // Each start of the program captures again; the next frame is replayed too.
  start();
  EXPECT_EQ(s->armed, 1);
  ASSERT_TRUE(run_until_stopped());
  EXPECT_EQ(s->frame_valid, 1);
}

TEST_F(RastorWidescreenTest, TheReplayCostsTheLiveCoreNothing) {
  std::vector<uint8_t> ram_plain, ram_wide;
  int64_t due_plain = 0, due_wide = 0;
  uint64_t steps_plain = 0, steps_wide = 0;
  for (const bool wide : {false, true}) {
    prepare(20, 100, 7);
    clock = 1000;
    cart_sync_coprocessors(cart, clock);
    if (wide) designate(32);
    start();
    ASSERT_TRUE(run_until_stopped());
    EXPECT_EQ(s->frame_valid, wide ? 1 : 0);
    (wide ? ram_wide : ram_plain) = ram();
    (wide ? due_wide : due_plain) = s->cycles_due;
    (wide ? steps_wide : steps_plain) = rastor_instructions_executed(s);
  }
  EXPECT_EQ(ram_wide, ram_plain);
  EXPECT_EQ(due_wide, due_plain);
  EXPECT_EQ(steps_wide, steps_plain);
}

TEST_F(RastorWidescreenTest, ZeroWordsAreClearedInTheReplaysRamOnly) {
  prepare(20, 100, 7);
  // Line 2's pixels 0-7 in colour 9: their plane 2 and 3 bytes are RAM
  // offsets 20 and 21, which a ninth zero word (the left bound, 20) would clear.
  std::vector<uint8_t> bitmap = ram();
  for (unsigned x = 0; x < 8; ++x) map.put(bitmap, x, 2, 9);
  std::copy(bitmap.begin(), bitmap.end(), cart->ram);
  ASSERT_EQ(map.plane_byte(0, 2, 2), 20u);
  designate(32);
  const uint16_t eight[8] = {kColourWord, kColourWord, kColourWord, kColourWord,
                             kColourWord, kColourWord, kColourWord, kColourWord};
  rastor_set_widescreen_replay_zero_words(s, eight, 8);
  start();
  ASSERT_TRUE(run_until_stopped());
  rastor_latch_widescreen_frame(s);
  const uint8_t* eight_pixels = nullptr;
  ASSERT_EQ(rastor_get_widescreen_frame(s, &eight_pixels, nullptr, nullptr, nullptr), 1);
  for (unsigned x = 0; x < 8; ++x) EXPECT_EQ(eight_pixels[2 * 165 + 32 + x], 9) << "only eight words are cleared";

  const uint16_t zero[] = {kColourWord, 0xFFFF /* outside the RAM: skipped */};
  rastor_set_widescreen_replay_zero_words(s, zero, 2);
  EXPECT_EQ(s->zero_word_count, 2);
  start();
  ASSERT_TRUE(run_until_stopped());
  rastor_latch_widescreen_frame(s);
  const uint8_t* pixels = nullptr;
  const uint8_t* coverage = nullptr;
  ASSERT_EQ(rastor_get_widescreen_frame(s, &pixels, &coverage, nullptr, nullptr), 1);
  for (uint32_t i = 0; i < kRastorWideFrameBytes; ++i) ASSERT_EQ(coverage[i], 0) << "colour 0 is transparent: " << i;
  EXPECT_EQ(pixels[5 * 165 + 32], 9) << "the native bitmap is still there";
  EXPECT_EQ(pixels[0 * 165 + 60], 7) << "the frame before, as the RAM held it at the start";
  EXPECT_EQ(pixels[0 * 165 + 140], 0) << "beyond the native columns nothing was plotted";
  EXPECT_EQ(map.get(ram(), 60, 0), 7u) << "the live RAM kept its colour word";

  uint16_t many[12] = {};
  rastor_set_widescreen_replay_zero_words(s, many, 12);
  EXPECT_EQ(s->zero_word_count, 8);
  rastor_set_widescreen_replay_zero_words(s, nullptr, 3);
  EXPECT_EQ(s->zero_word_count, 0);
  rastor_set_enhancement_mode(s, 0);
  rastor_set_widescreen_replay_zero_words(s, many, 3);
  EXPECT_EQ(s->zero_word_count, 0) << "only in enhancement mode 1";
}

TEST_F(RastorWidescreenTest, CapturesAreRefusedOutsideTheirBounds) {
  struct Case {
    uint32_t side;
    uint16_t left, right;
    uint16_t pc;
    bool armed;
    uint16_t width;
  };
  const Case cases[] = {
      {32, 0, 200, 0xB000, true, 265},
      {111, 0, 250, 0xB000, false, 0},  // 473 columns
      {111, 0, 223, 0xB000, true, 446},
      {200, 0, 223, 0xB000, true, 446},  // the side extension is held to 111
      {10, 6, 5, 0xB000, false, 0},     // left beyond right
      {10, 5, 5, 0xB000, true, 26},
      {10, 0, 100, 0xB001, false, 0},   // another program
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "side " << c.side << " bounds " << c.left << "-" << c.right);
    prepare(c.left, c.right, 7);
    designate(c.side, 0xB000, 192);
    start(c.pc);
    EXPECT_EQ(s->armed, c.armed ? 1 : 0);
    if (c.armed) {
      EXPECT_EQ(s->frame_width, c.width);
    }
    ASSERT_TRUE(run_until_stopped());
    EXPECT_EQ(s->frame_valid, c.armed ? 1 : 0);
  }

  // Bound words that do not lie inside the RAM.
  prepare(0, 10, 7);
  rastor_set_enhancement_mode(s, 1);
  ASSERT_NE(rastor_set_widescreen(s, 8, 0x00, 0xB000, 0xFFFF, kRightWord, 8), nullptr);
  start(0xB000);
  EXPECT_EQ(s->armed, 0);
  // Or another program bank.
  ASSERT_NE(rastor_set_widescreen(s, 8, 0x01, 0xB000, kLeftWord, kRightWord, 8), nullptr);
  start(0xB000);
  EXPECT_EQ(s->armed, 0);
}

TEST_F(RastorWidescreenTest, AReplayThatNeverStopsHitsTheGuardAndLeavesTheFrameInvalid) {
  prepare(20, 100, 7);
  designate(32, 0xA000);
  start(0xA000);
  ASSERT_EQ(s->armed, 1);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(run_until_stopped());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[rastor] widescreen replay exceeded guard\n");
  EXPECT_EQ(s->frame_valid, 0);
  rastor_latch_widescreen_frame(s);
  EXPECT_EQ(rastor_get_widescreen_frame(s, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_FALSE(running());
  EXPECT_EQ(map.get(ram(), 100, 3), 7u) << "the live core drew its native frame";
  EXPECT_EQ(map.get(ram(), 101, 3), 0u);
}

TEST_F(RastorWidescreenTest, ControlOperationsAndTheHandOver) {
  insert();
  EXPECT_EQ(rastor_set_widescreen(s, 16, 0, 0x8000, kLeftWord, kRightWord, 8), nullptr) << "mode 0";
  EXPECT_EQ(s->render_pixels, nullptr);
  EXPECT_EQ(s->side_extension, 0);
  rastor_set_enhancement_mode(s, 2);
  EXPECT_EQ(rastor_get_enhancement_mode(s), 0u) << "values above 1 count as 0";

  prepare(20, 100, 7);
  designate(32, 0x8000, 500);
  EXPECT_EQ(s->lines, 192) << "at most 192 lines";
  ASSERT_NE(s->state_snapshot, nullptr);
  ASSERT_NE(s->ram_snapshot, nullptr);
  ASSERT_NE(s->latched_pixels, nullptr);
  uint8_t* buffers[2] = {s->render_pixels, s->latched_pixels};
  start();
  ASSERT_TRUE(run_until_stopped());
  rastor_latch_widescreen_frame(s);
  EXPECT_EQ(s->latched_pixels, buffers[0]) << "the pair is exchanged";
  EXPECT_EQ(s->render_pixels, buffers[1]);
  EXPECT_EQ(s->frame_valid, 0);
  rastor_latch_widescreen_frame(s);
  EXPECT_EQ(s->latched_pixels, buffers[0]) << "nothing new to latch";
  uint32_t width = 0;
  EXPECT_EQ(rastor_get_widescreen_frame(s, nullptr, nullptr, &width, nullptr), 1);
  EXPECT_EQ(width, 165u);

  // The same side extension keeps the latched frame, another discards it.
  ASSERT_EQ(rastor_set_widescreen(s, 32, 0, 0x8000, kLeftWord, kRightWord, 8), s);
  EXPECT_EQ(rastor_get_widescreen_frame(s, nullptr, nullptr, nullptr, nullptr), 1);
  ASSERT_EQ(rastor_set_widescreen(s, 33, 0, 0x8000, kLeftWord, kRightWord, 8), s);
  EXPECT_EQ(rastor_get_widescreen_frame(s, nullptr, nullptr, nullptr, nullptr), 0);
  // A side extension of 0 ends the replay; the buffers stay for later.
  start();
  EXPECT_EQ(s->armed, 1);
  ASSERT_EQ(rastor_set_widescreen(s, 0, 0, 0x8000, kLeftWord, kRightWord, 8), s);
  EXPECT_EQ(s->armed, 0);
  EXPECT_NE(s->render_pixels, nullptr);
  ASSERT_TRUE(run_until_stopped());
  EXPECT_EQ(s->frame_valid, 0) << "disarmed: no replay";

  // Leaving the mode clears the designation's frame and flags.
  designate(32);
  start();
  ASSERT_TRUE(run_until_stopped());
  rastor_latch_widescreen_frame(s);
  rastor_set_enhancement_mode(s, 0);
  EXPECT_EQ(rastor_get_widescreen_frame(s, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(s->side_extension, 0);
  EXPECT_EQ(s->frame_width, 0);
  EXPECT_EQ(s->lines, 0);
}

// A side extension changed between the capture and the stop would widen the
// frame past what the capture measured: the replay refuses it.
TEST_F(RastorWidescreenTest, AReplayWhoseBoundsNoLongerFitTheFrameIsRefused) {
  prepare(20, 223, 7);
  designate(10, 0x8000, 192);
  start();
  ASSERT_EQ(s->armed, 1);
  ASSERT_EQ(s->frame_width, 244);
  ASSERT_EQ(rastor_set_widescreen(s, 111, 0, 0x8000, kLeftWord, kRightWord, 192), s);
  EXPECT_EQ(s->armed, 1);
  ASSERT_TRUE(run_until_stopped());
  EXPECT_EQ(s->frame_valid, 0);
}

TEST_F(RastorWidescreenTest, EnhancedPlotsStayInsideTheFrame) {
  prepare(0, 10, 7);
  designate(3, 0x8000, 4);
  s->frame_width = 20;
  s->screen_mode = 1;
  s->plot_options = kRastorPlotDither;
  s->colour = 0xA5;
  rastor_enhanced_plot(s, 3, 0);  // (3 - 3) ^ 0 even: low nibble
  rastor_enhanced_plot(s, 4, 0);
  rastor_enhanced_plot(s, 20, 0);  // beyond the width
  rastor_enhanced_plot(s, 5, 4);   // beyond the lines
  EXPECT_EQ(s->render_pixels[3], 5);
  EXPECT_EQ(s->render_pixels[4], 10);
  EXPECT_EQ(s->render_coverage[3], 1);
  for (uint32_t i = 0; i < kRastorWideFrameBytes; ++i) {
    if (i != 3 && i != 4) {
      ASSERT_EQ(s->render_pixels[i], 0) << i;
    }
  }
  s->plot_options = kRastorPlotZero;
  s->colour = 0;
  rastor_enhanced_plot(s, 3, 0);
  EXPECT_EQ(s->render_pixels[3], 0);
  EXPECT_EQ(s->render_coverage[3], 0) << "colour 0 covers nothing";
}

TEST_F(RastorWidescreenTest, ResetKeepsTheBuffersTheModeAndTheSideExtension) {
  prepare(20, 100, 7);
  designate(32);
  start();
  ASSERT_TRUE(run_until_stopped());
  uint8_t* pixels = s->render_pixels;
  rastor_reset(s);
  EXPECT_EQ(s->render_pixels, pixels);
  EXPECT_EQ(rastor_get_enhancement_mode(s), 1u);
  EXPECT_EQ(s->side_extension, 32);
  EXPECT_EQ(s->frame_valid, 0);
  EXPECT_EQ(s->frame_width, 0);
  EXPECT_EQ(s->match_pc, 0);
  EXPECT_EQ(s->lines, 0);
}

}  // namespace
