/*
 * Checks the desktop colour filter from profile names to mapped pixels. Most cases run against a
 * fake colour table, whose setup, active and map functions the fixture installs through an ops
 * struct, so results can be worked out by hand; the last case goes back to the default ops and
 * compares with the picture unit's own table. The table's state is global, not held in the filter
 * object: Init builds it, Apply maps through it and Destroy switches it off, so the tests call
 * them in that order.
 */
#include <gtest/gtest.h>

#include <vector>

#include "macos/desktop_color_filter.h"
#include "macos/frontend_reset.h"
#include "ppu/color_lut.h"
#include "testsupport/reset_hooks.h"
#include "testsupport/test_env.h"

namespace {

static qel_test::ResetHookRegistrar s_reset(&frontend_reset_process_state_for_tests);
static qel_test::ResetHookRegistrar s_lut_reset(&vexa_color_lut_reset_process_state_for_tests);

// A stand-in colour table: kind k adds k to every channel's top five bits'
// value, so that the mapping is easy to predict; builds fail on demand.
struct FakeLut {
  static int kind;
  static bool fail_builds;
  // Returns 0 for no table, 1 for a built one and -1 for a refused or failed build. A failure also
  // clears kind, so active() is false afterwards even if an earlier build had succeeded.
  static int setup(int k) {
    if (k == 0) {
      kind = 0;
      return 0;
    }
    if (k < 0 || k > 3 || fail_builds) {
      kind = 0;
      return -1;
    }
    kind = k;
    return 1;
  }
  static bool active() { return kind != 0; }
  static void map(const uint32_t* s, uint32_t* d, size_t n) {
    // Alpha is kept, the colour bits are inverted and cut to the top five of each channel, and
    // kind goes into the lowest byte. The mask clears that byte's low three bits, so a kind of 1
    // to 3 never disturbs colour: with kind 2, 0x12345678 becomes 0x12C8A882.
    for (size_t i = 0; i < n; ++i) d[i] = (s[i] & 0xFF000000u) | ((s[i] ^ 0x00FFFFFFu) & 0x00F8F8F8u) | kind;
  }
};
int FakeLut::kind = 0;
bool FakeLut::fail_builds = false;
const Qel1ColorLutOps kFakeOps = {FakeLut::setup, FakeLut::active, FakeLut::map};

// The fake's statics and the installed ops outlive a test, so SetUp restores both before each one;
// this also undoes the switch to the default ops in the last test.
class ColorFilter : public testing::Test {
 protected:
  void SetUp() override {
    qel_test::reset_runtime();
    FakeLut::kind = 0;
    FakeLut::fail_builds = false;
    Qel1DesktopColorFilterSetLutOps(&kFakeOps);
  }
};

TEST_F(ColorFilter, NamesOfTheColourProfiles) {
  const char* const display[] = {"Raw", "CRT", "Composite", "Trinitron"};
  const char* const parse[] = {"raw", "crt", "composite", "trinitron"};
  for (uint32_t k = 0; k < 4; ++k) {
    EXPECT_TRUE(Qel1DesktopScreenFilterValid(k));
    EXPECT_STREQ(Qel1DesktopScreenFilterName(k), display[k]);
    // 99 is no valid profile, so a lookup that succeeds without writing its result would show.
    uint32_t out = 99;
    EXPECT_TRUE(Qel1DesktopScreenFilterFromName(parse[k], &out));
    EXPECT_EQ(out, k);
  }
  EXPECT_FALSE(Qel1DesktopScreenFilterValid(4));
  EXPECT_STREQ(Qel1DesktopScreenFilterName(7), "Raw");
  uint32_t out = 99;
  // Lookup is case-sensitive: the display name "CRT" is refused where "crt" is accepted, and a
  // refusal leaves out untouched.
  EXPECT_FALSE(Qel1DesktopScreenFilterFromName("CRT", &out));
  EXPECT_FALSE(Qel1DesktopScreenFilterFromName(nullptr, &out));
  EXPECT_EQ(out, 99u);
}

TEST_F(ColorFilter, KindZeroPassesTheSourceThrough) {
  Qel1DesktopColorFilter filter{};
  ASSERT_TRUE(Qel1DesktopColorFilterInit(&filter, 0));
  std::vector<uint32_t> src(16, 0xFF123456u);
  std::vector<uint32_t> dst(16, 0);
  // Without a profile the source pointer itself comes back and nothing is copied, so callers must
  // use the returned pointer, not dst.
  EXPECT_EQ(Qel1DesktopColorFilterApply(&filter, src.data(), dst.data(), src.size()), src.data());
  EXPECT_EQ(Qel1DesktopColorFilterApply(nullptr, src.data(), dst.data(), src.size()), src.data());
  EXPECT_EQ(dst[0], 0u);
}

TEST_F(ColorFilter, ActiveProfileMapsIntoTheDestinationOnly) {
  Qel1DesktopColorFilter filter{};
  ASSERT_TRUE(Qel1DesktopColorFilterInit(&filter, 2));
  EXPECT_EQ(filter.kind, 2u);
  const std::vector<uint32_t> original = {0xFF000000u, 0x80FFFFFFu, 0x12345678u};
  std::vector<uint32_t> src = original;
  std::vector<uint32_t> dst(src.size(), 0);
  const uint32_t* out = Qel1DesktopColorFilterApply(&filter, src.data(), dst.data(), src.size());
  EXPECT_EQ(out, dst.data());
  EXPECT_EQ(src, original);
  // Black inverts to F8 in each channel, plus kind 2; white below inverts to zero and keeps its
  // alpha of 0x80.
  EXPECT_EQ(dst[0], 0xFFF8F8F8u | 2u);
  EXPECT_EQ(dst[1], 0x80000000u | 2u);
  EXPECT_EQ(Qel1DesktopColorFilterApply(&filter, src.data(), nullptr, src.size()), nullptr);

  Qel1DesktopColorFilterDestroy(&filter);
  EXPECT_EQ(filter.kind, 0u);
  EXPECT_FALSE(FakeLut::active());
}

TEST_F(ColorFilter, InactiveTableOrFailedBuildGivesNoPicture) {
  Qel1DesktopColorFilter filter{};
  EXPECT_FALSE(Qel1DesktopColorFilterInit(&filter, 4));
  EXPECT_FALSE(Qel1DesktopColorFilterInit(nullptr, 1));

  FakeLut::fail_builds = true;
  EXPECT_FALSE(Qel1DesktopColorFilterInit(&filter, 3));
  // The filter remembers the requested kind although the build failed, which lets Apply return
  // null here instead of passing the source through as for kind 0.
  EXPECT_EQ(filter.kind, 3u);
  std::vector<uint32_t> src(4, 0xFF00FF00u);
  std::vector<uint32_t> dst(4, 0);
  EXPECT_EQ(Qel1DesktopColorFilterApply(&filter, src.data(), dst.data(), src.size()), nullptr);
}

// The default wiring reaches the picture unit's colour tables: each profile
// builds its table and maps through it; no filter switches it off again.
TEST_F(ColorFilter, DefaultWiringUsesThePictureUnitsTables) {
  Qel1DesktopColorFilterSetLutOps(nullptr);
  ASSERT_NE(Qel1DefaultColorLutOps(), nullptr);
  const std::vector<uint32_t> src = {0x12000000u, 0xFFFFFFFFu, 0x80F80000u, 0xFF0007F8u};
  for (uint32_t kind = 1; kind <= 3; ++kind) {
    Qel1DesktopColorFilter filter{};
    ASSERT_TRUE(Qel1DesktopColorFilterInit(&filter, kind));
    EXPECT_TRUE(vexa_color_lut_active());
    std::vector<uint32_t> dst(src.size(), 0);
    const std::vector<uint32_t> before = src;
    ASSERT_EQ(Qel1DesktopColorFilterApply(&filter, src.data(), dst.data(), src.size()), dst.data());
    EXPECT_EQ(src, before);
    std::vector<uint32_t> expected(src.size(), 0);
    // The expected pixels come from the same live table, so this must run before Destroy switches
    // it off.
    vexa_color_lut_map(src.data(), expected.data(), src.size());
    EXPECT_EQ(dst, expected);
    for (size_t i = 0; i < src.size(); ++i) EXPECT_EQ(dst[i] >> 24, src[i] >> 24) << i;  // alpha kept
    Qel1DesktopColorFilterDestroy(&filter);
    EXPECT_FALSE(vexa_color_lut_active());
    EXPECT_EQ(filter.kind, 0u);
  }
  Qel1DesktopColorFilter filter{};
  EXPECT_TRUE(Qel1DesktopColorFilterInit(&filter, 0));
  EXPECT_FALSE(vexa_color_lut_active());
}

}  // namespace
