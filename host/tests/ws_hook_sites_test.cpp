// The hook sites in their hooked form: each site hands its native value to
// its hook and returns the widened value.
#include <gtest/gtest.h>

#include "host/tests/hook_site_probe.h"
#include "host/tests/host_fixture.h"

namespace {

static_assert(qel1_site::kWidescreenHooks, "this translation unit is built with the hooks");

class HookSiteTest : public host_test::HostTest {};

TEST_F(HookSiteTest, SitesReturnTheHooksValues) {
  place_probe_records(rom);
  boot();
  // Widened values; the held margin actor's write was rolled back.
  expect_site_values(probe_sites(), {.cull_left = 319, .cull_span = 342, .scan_left = 95, .scan_span = 406,
                                     .bias_x = 163, .x_high = 0x8150, .size_mask = 0x000C, .merge = 0x0002,
                                     .backstep = 368, .count = 46, .stream_x = 156, .camera_after_begin = 944,
                                     .advance = 2, .camera_after_advance = 1088, .placed_dispatch = 1,
                                     .wram_after_dispatch_end = 0, .child_retry = 0, .end_render = 0x1234});
}

}  // namespace
