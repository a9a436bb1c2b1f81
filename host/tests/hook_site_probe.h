// Calls every hook site in one widened, ready view. Included by the test of
// the hooked form and by the test built with QEL1_NO_WS_HOOKS, so the probe
// has internal linkage: each translation unit gets the sites of its own form.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "host/video_host_state.h"
#include "host/ws_cells.h"
#include "host/ws_hook_sites.h"
#include "host/ws_view.h"
#include "testsupport/rom_image.h"
#include "testsupport/test_env.h"

namespace {

struct SiteValues {
  uint16_t cull_left, cull_span, scan_left, scan_span, bias_x, x_high, size_mask, merge;
  uint16_t backstep, count, stream_x;
  uint16_t camera_after_begin, advance, camera_after_advance;
  int placed_dispatch;
  uint8_t wram_after_dispatch_end;
  int child_retry;
  uint32_t end_render;
};

inline void expect_site_values(const SiteValues& v, const SiteValues& want) {
#define QEL1_EXPECT_SITE(field) EXPECT_EQ(v.field, want.field) << #field
  QEL1_EXPECT_SITE(cull_left);
  QEL1_EXPECT_SITE(cull_span);
  QEL1_EXPECT_SITE(scan_left);
  QEL1_EXPECT_SITE(scan_span);
  QEL1_EXPECT_SITE(bias_x);
  QEL1_EXPECT_SITE(x_high);
  QEL1_EXPECT_SITE(size_mask);
  QEL1_EXPECT_SITE(merge);
  QEL1_EXPECT_SITE(backstep);
  QEL1_EXPECT_SITE(count);
  QEL1_EXPECT_SITE(stream_x);
  QEL1_EXPECT_SITE(camera_after_begin);
  QEL1_EXPECT_SITE(advance);
  QEL1_EXPECT_SITE(camera_after_advance);
  QEL1_EXPECT_SITE(placed_dispatch);
  QEL1_EXPECT_SITE(wram_after_dispatch_end);
  QEL1_EXPECT_SITE(child_retry);
  QEL1_EXPECT_SITE(end_render);
#undef QEL1_EXPECT_SITE
}

// A placement list for entrance 5 whose record 3 stands at X 1320 (in the
// right margin of a camera at 1000).
inline void place_probe_records(qel_test::RomImage& rom) {
  rom.put16(0xBD8000 + 2 * 5, 0x9000);
  rom.put16(0xBD9000 + 8 * 3, 1);
  rom.put16(0xBD9000 + 8 * 3 + 2, 1320);
}

// 16:9, terrain ready, bias -20, the widening switch and the prefetch guard
// on; a level span of 0..4000, camera X 1000; slot 4 holds a placed actor
// from record 3 that the scanner's widened window just reached.
inline SiteValues probe_sites() {
  using namespace qel1_cells;
  setenv("QEL1_ENABLE_EXPERIMENTAL_CARTRIDGE_WIDENING", "1", 1);
  setenv("QEL1_PREFETCH_PHASE_GUARD", "1", 1);
  Qel1VideoSetAspect(kQel1Aspect16x9);
  Qel1VideoSetTerrainReady(1);
  Qel1VideoSetPresentationBias(-20);
  qel_test::native_cpu();
  CpuState* st = &g_cpu;
  set_wram16(g_ram, wram::Camera_MinX, 0);
  set_wram16(g_ram, wram::Camera_MaxX, 4000);
  set_wram16(g_ram, wram::Camera_X, 1000);
  set_wram16(g_ram, wram::Level_Number, 5);

  SiteValues v{};
  v.cull_left = qel1_site::ExpandCullLeft(st, 256);
  v.cull_span = qel1_site::ExpandCullSpan(st, 256);
  v.scan_left = qel1_site::ObjectScannerCullLeft(st, 32);
  v.scan_span = qel1_site::ObjectScannerCullSpan(st, 320);
  v.bias_x = qel1_site::BiasCullX(st, 100);
  v.x_high = qel1_site::PromoteOamXHigh(st, 0x0150);
  v.size_mask = qel1_site::PromoteOamSizeMask(st, 0x0008, 0x0100);
  v.merge = qel1_site::MergeOamSizeAndXHigh(st, 0x0001, 0x0002, 0x0000);
  v.backstep = qel1_site::InitialBackstep(st, 256);
  v.count = qel1_site::InitialColumnCount(st, 32);
  set_wram16(g_ram, wram::Camera_ScrollDirX, 8);
  set_wram16(g_ram, wram::Camera_ScrollDirY, 1);
  set_wram16(g_ram, wram::Camera_TargetX, 1000);
  v.stream_x = qel1_site::SelectStreamX(st, 100);

  qel1_site::BeginWideRowBuild(st, 1);
  v.camera_after_begin = wram16(g_ram, wram::Camera_X);
  v.advance = qel1_site::AdvanceWideRowBuild(st);
  v.camera_after_advance = wram16(g_ram, wram::Camera_X);

  // Scanner window 925..1331; stock window 988..1308 with the bias.
  set_wram16(g_ram, wram::Scanner_WindowLeft, 925);
  set_wram16(g_ram, wram::Scanner_WindowRight, 1331);
  set_wram16(g_ram, wram::Sprite_CurrentSlot, 4);
  set_wram16(g_ram, wram::Sprite_Type + 4, 0x30);
  set_wram16(g_ram, wram::Sprite_Source + 4, 3);
  v.placed_dispatch = qel1_site::BeginPlacedActorDispatch(st);
  g_ram[0x0300] = 0x5A;  // what the actor's routine writes
  qel1_site::EndPlacedActorDispatch(st);
  v.wram_after_dispatch_end = g_ram[0x0300];

  v.child_retry = qel1_site::PrepareType5ChildRetry(st);
  qel1_site::MarginProxyBeginRender(st);
  v.end_render = qel1_site::MarginProxyEndRender(st, 0x1234);
  return v;
}

}  // namespace
