// Widescreen view settings: aspect codes, widths, readiness, bias, edge
// policy, and the view reset on a width change.
#include <gtest/gtest.h>

#include "host/frame_composer.h"
#include "host/tests/host_fixture.h"
#include "host/video_host_state.h"
#include "host/ws_view.h"

namespace {

using host_test::HostTest;

// Drives the process-wide view settings through their setters and checks the getters and globals
// that follow from them. The aspect fixes the extra columns per side, and width, pixel count and
// the allowed bias range derive from that number. Terrain readiness and bias take effect only
// while widescreen is on, so the tests choose an aspect before setting them. A real width change
// also clears the actor, stream and row-build globals.
class ViewSettingsTest : public HostTest {};

TEST_F(ViewSettingsTest, AspectTable) {
  struct Case {
    int aspect;
    int active, extra, width, pixels, reported;
  } cases[] = {
      {0, 0, 0, 256, 57344, 0},        {1, 1, 26, 308, 68992, 1}, {2, 1, 43, 342, 76608, 2},
      {7, 0, 0, 256, 57344, 0},        {-1, 0, 0, 256, 57344, 0},
  };
  // The width is 256 + 2 * extra, so 26 gives 308 and 308 * 224 = 68992 pixels. Code 7 runs
  // straight after 2, which shows that an unknown code turns widescreen off instead of keeping the
  // last aspect.
  for (const Case& c : cases) {
    Qel1VideoSetAspect(c.aspect);
    EXPECT_EQ(Qel1VideoIsWidescreen(), c.active) << c.aspect;
    EXPECT_EQ(g_ws_active, c.active);
    EXPECT_EQ(Qel1VideoExtra(), c.extra) << c.aspect;
    EXPECT_EQ(g_ws_extra, c.extra);
    EXPECT_EQ(Qel1VideoWidth(), c.width) << c.aspect;
    EXPECT_EQ(Qel1VideoPixelCount(), c.pixels) << c.aspect;
    EXPECT_EQ(Qel1VideoPixelCount(), c.width * 224);
    EXPECT_EQ(Qel1VideoGetAspect(), c.reported) << c.aspect;
  }
}

TEST_F(ViewSettingsTest, WidescreenSwitchUsesSixteenByNine) {
  Qel1VideoSetWidescreen(1);
  EXPECT_EQ(Qel1VideoExtra(), 43);
  EXPECT_EQ(Qel1VideoGetAspect(), kQel1Aspect16x9);
  Qel1VideoSetWidescreen(0);
  EXPECT_EQ(Qel1VideoIsWidescreen(), 0);
  EXPECT_EQ(Qel1VideoWidth(), 256);
}

TEST_F(ViewSettingsTest, BiasTerrainAndPolicyBounds) {
  Qel1VideoSetPresentationBias(5);  // widescreen off
  EXPECT_EQ(Qel1VideoPresentationBias(), 0);
  Qel1VideoSetTerrainReady(1);
  EXPECT_EQ(Qel1VideoTerrainReady(), 0);

  Qel1VideoSetAspect(kQel1Aspect16x10);
  struct Case {
    int32_t in, out;
  } biases[] = {{-100, -26}, {-26, -26}, {-25, -25}, {0, 0}, {26, 26}, {27, 26}};
  // The bias is clamped to the extra columns on either side, here 26: -100 becomes -26 and 27
  // becomes 26, while -25 passes unchanged.
  for (const Case& c : biases) {
    Qel1VideoSetPresentationBias(c.in);
    EXPECT_EQ(Qel1VideoPresentationBias(), c.out) << c.in;
  }
  Qel1VideoSetTerrainReady(1);
  EXPECT_EQ(Qel1VideoTerrainReady(), 1);
  Qel1VideoSetTerrainReady(0);
  EXPECT_EQ(Qel1VideoTerrainReady(), 0);

  // Must be read before the loop below sets a policy.
  EXPECT_EQ(Qel1VideoGetEdgePolicy(), kQel1EdgeGlide);  // initial
  // Values above 3 clamp to 3; 0xFFFFFFFF must compare as unsigned, since as a signed -1 it would
  // slip under an upper bound.
  const uint32_t policies[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {9, 3}, {0xFFFFFFFFu, 3}};
  for (const auto& p : policies) {
    Qel1VideoSetEdgePolicy(p[0]);
    EXPECT_EQ(Qel1VideoGetEdgePolicy(), p[1]) << p[0];
  }
}

// The per-view state that a width change discards.
void fill_view_state() {
  // Needs widescreen on already, or readiness and bias would stay 0. Each value set here is
  // nonzero so that a reset shows.
  Qel1VideoSetTerrainReady(1);
  Qel1VideoSetPresentationBias(-7);
  g_qel1_placed_actors.phases[3].id = 0x26;
  g_qel1_placed_actors.baseline_taken = 1;
  g_qel1_placed_actors.context_valid = 1;
  g_qel1_stream_coverage.required = 46;
  g_qel1_stream_coverage.ready = 1;
  g_qel1_wide_row_build.phase = 2;
}

TEST_F(ViewSettingsTest, ChangingTheWidthResetsTheViewOnce) {
  Qel1VideoSetAspect(kQel1Aspect16x9);
  fill_view_state();
  Qel1VideoSetAspect(kQel1Aspect16x9);  // same width: nothing is reset
  EXPECT_EQ(Qel1VideoTerrainReady(), 1);
  EXPECT_EQ(Qel1VideoPresentationBias(), -7);
  EXPECT_EQ(g_qel1_placed_actors.phases[3].id, 0x26);
  Qel1VideoSetWidescreen(1);  // still 43
  EXPECT_EQ(g_qel1_stream_coverage.required, 46);

  // Extra goes from 43 to 26. A bias of -7 would still fit that range, so reading 0 proves a reset
  // and not a clamp.
  Qel1VideoSetAspect(kQel1Aspect16x10);
  EXPECT_EQ(Qel1VideoTerrainReady(), 0);
  EXPECT_EQ(Qel1VideoPresentationBias(), 0);
  EXPECT_EQ(g_qel1_placed_actors.phases[3].id, 0);
  EXPECT_EQ(g_qel1_placed_actors.baseline_taken, 0);
  EXPECT_EQ(g_qel1_placed_actors.context_valid, 0);
  EXPECT_EQ(g_qel1_stream_coverage.required, 0);
  EXPECT_EQ(g_qel1_stream_coverage.ready, 0);
  EXPECT_EQ(g_qel1_wide_row_build.phase, 0);
}

}  // namespace
