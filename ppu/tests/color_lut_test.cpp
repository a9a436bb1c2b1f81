/*
 * Checks the colour transform's look-up table at a few known entries, then the pixel mapping,
 * switching between kinds, and selection by name or environment variable. The transform is state
 * of the process, so the reset hook and SetUp matter: the tests expect to start with it off.
 * Mapping is checked through whole pixels, while the table itself is read at 15-bit indices.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "ppu/color_lut.h"
#include "testsupport/reset_hooks.h"
#include "testsupport/test_env.h"

namespace {

static qel_test::ResetHookRegistrar s_reset(&vexa_color_lut_reset_process_state_for_tests);

class ColorLutTest : public ::testing::Test {
 protected:
  void SetUp() override { qel_test::reset_runtime(); }
  static uint32_t map1(uint32_t pixel) {
    uint32_t out = 0;
    vexa_color_lut_map(&pixel, &out, 1);
    return out;
  }
};

TEST_F(ColorLutTest, AnchorsPerKind) {
  struct Anchor {
    int kind;
    uint32_t black, white, red;
  };
  // A red of 0 marks a kind with no red anchor, and the loop then skips that check.
  const Anchor anchors[] = {
      {1, 0x000D0D0D, 0x00F6F6F6, 0x00EF270D},
      {2, 0x001D1D1D, 0x00F4F4F4, 0},
      {3, 0x00070707, 0x00F9F9F9, 0x00FF2C0C},
  };
  for (const Anchor& a : anchors) {
    ASSERT_EQ(vexa_color_lut_setup_kind(a.kind), 1);
    const uint32_t* table = vexa_color_lut_table_for_tests();
    EXPECT_EQ(table[0x0000], a.black) << a.kind;
    EXPECT_EQ(table[0x7FFF], a.white) << a.kind;
    if (a.red != 0) {
      EXPECT_EQ(table[0x001F], a.red) << a.kind;
    }
  }
}

TEST_F(ColorLutTest, MappingKeepsAlphaAndUsesTopFiveBits) {
  ASSERT_FALSE(vexa_color_lut_active());
  EXPECT_EQ(map1(0x80FFFFFF), 0x80FFFFFFu);  // off: copied
  ASSERT_EQ(vexa_color_lut_setup_kind(kVexaColorLutCrt), 1);
  EXPECT_TRUE(vexa_color_lut_active());
  EXPECT_EQ(map1(0x80FFFFFF), 0x80F6F6F6u);
  // Each channel drops its low three bits: 0x07 >> 3 is 0, so this pixel shares entry 0 with
  // black.
  EXPECT_EQ(map1(0x00070707), map1(0x00000000));
  EXPECT_EQ(map1(0x00FF0000), 0x00EF270Du);  // pure red: index $001F
  uint32_t buf[2] = {0x00FFFFFF, 0x12000000};
  vexa_color_lut_map(buf, buf, 2);  // in place
  EXPECT_EQ(buf[0], 0x00F6F6F6u);
  EXPECT_EQ(buf[1], 0x120D0D0Du);
}

TEST_F(ColorLutTest, KindZeroSwitchesOffAndTheTableIsReused) {
  ASSERT_EQ(vexa_color_lut_setup_kind(2), 1);
  const uint32_t* table = vexa_color_lut_table_for_tests();
  EXPECT_EQ(vexa_color_lut_setup_kind(0), 0);
  EXPECT_FALSE(vexa_color_lut_active());
  uint32_t in = 0x00FFFFFF, out = 0;
  vexa_color_lut_map(&in, &out, 1);
  EXPECT_EQ(out, in);
  uint32_t same = 0x00123456;
  vexa_color_lut_map(&same, &same, 1);
  EXPECT_EQ(same, 0x00123456u);
  EXPECT_EQ(vexa_color_lut_setup_kind(3), 1);
  // The address stays the same while the entries change, so a pointer taken under kind 2 now shows
  // those of kind 3.
  EXPECT_EQ(vexa_color_lut_table_for_tests(), table);
  EXPECT_EQ(vexa_color_lut_setup_kind(4), -1);
  // A refused number also switches off kind 3, which was active just before.
  EXPECT_FALSE(vexa_color_lut_active());
  EXPECT_EQ(vexa_color_lut_setup_kind(-1), -1);
}

TEST_F(ColorLutTest, NamesAndEnvironment) {
  VexaColorLutKind kind = kVexaColorLutTrinitron;
  // Names are matched by case, and a failed look-up leaves the output as it was.
  EXPECT_FALSE(vexa_color_lut_kind_from_name("CRT", &kind));
  EXPECT_EQ(kind, kVexaColorLutTrinitron);
  EXPECT_FALSE(vexa_color_lut_kind_from_name(nullptr, &kind));
  EXPECT_FALSE(vexa_color_lut_kind_from_name("crt", nullptr));
  EXPECT_TRUE(vexa_color_lut_kind_from_name("composite", &kind));
  EXPECT_EQ(kind, kVexaColorLutComposite);
  EXPECT_TRUE(vexa_color_lut_kind_from_name("raw", &kind));
  EXPECT_EQ(kind, kVexaColorLutRaw);
  EXPECT_STREQ(vexa_color_lut_kind_name(7), "Raw");
  EXPECT_STREQ(vexa_color_lut_kind_name(-1), "Raw");
  EXPECT_STREQ(vexa_color_lut_kind_name(1), "CRT");
  EXPECT_STREQ(vexa_color_lut_kind_name(3), "Trinitron");

  unsetenv("VEXARECOMP_SCREEN");
  EXPECT_FALSE(vexa_color_lut_setup());
  setenv("VEXARECOMP_SCREEN", "trinitron", 1);
  EXPECT_TRUE(vexa_color_lut_setup());
  EXPECT_TRUE(vexa_color_lut_active());
  setenv("VEXARECOMP_SCREEN", "CRT", 1);
  EXPECT_FALSE(vexa_color_lut_setup());
  EXPECT_TRUE(vexa_color_lut_active());  // the earlier transform stays
  EXPECT_EQ(vexa_color_lut_table_for_tests()[0], 0x00070707u);
  setenv("VEXARECOMP_SCREEN", "raw", 1);
  // The name raw is valid, yet the result is false as for an unset variable: false does not mean
  // that no transform is active.
  EXPECT_FALSE(vexa_color_lut_setup());
  EXPECT_TRUE(vexa_color_lut_active());
  unsetenv("VEXARECOMP_SCREEN");
}

}  // namespace
