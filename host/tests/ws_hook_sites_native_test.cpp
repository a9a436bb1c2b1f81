// The hook sites built with QEL1_NO_WS_HOOKS, as the variant program builds
// the game's routines: in the same widened, ready view every site is the
// plain native value and nothing changes.
#include <gtest/gtest.h>

#include "host/frame_composer.h"
#include "host/tests/hook_site_probe.h"
#include "host/tests/host_fixture.h"

#if !defined(QEL1_NO_WS_HOOKS)
#error "the build gives this translation unit QEL1_NO_WS_HOOKS"
#endif

namespace {

static_assert(!qel1_site::kWidescreenHooks, "this translation unit is built without the hooks");

class NativeHookSiteTest : public host_test::HostTest {};

TEST_F(NativeHookSiteTest, SitesAreTheNativeValues) {
  place_probe_records(rom);
  boot();
  // Native values; nothing rolled back.
  expect_site_values(probe_sites(), {.cull_left = 256, .cull_span = 256, .scan_left = 32, .scan_span = 320,
                                     .bias_x = 100, .x_high = 0x0150, .size_mask = 0x0008, .merge = 0x0003,
                                     .backstep = 256, .count = 32, .stream_x = 100, .camera_after_begin = 1000,
                                     .advance = 0, .camera_after_advance = 1000, .placed_dispatch = 0,
                                     .wram_after_dispatch_end = 0x5A, .child_retry = 0, .end_render = 0x1234});
  // No hook saw a call: no coverage began, no phase was judged.
  EXPECT_EQ(g_qel1_stream_coverage.initial_count_calls, 0u);
  EXPECT_EQ(g_qel1_stream_coverage.selector_calls, 0u);
  EXPECT_EQ(g_qel1_placed_actors.context_valid, 0);
}

}  // namespace
