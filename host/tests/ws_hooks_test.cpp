// Widescreen hooks: the culling and sprite-table values in every view state,
// the stream hooks (aligned bias, column selection, coverage), and the
// two-pass row build with its camera restore, directly, through a recompiled
// row-build routine that meets the frame deadline, and through the frame
// runner.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "host/frame_composer.h"
#include "host/tests/host_fixture.h"
#include "host/video_host_state.h"
#include "host/ws_cells.h"
#include "host/ws_hook_sites.h"
#include "host/ws_hooks.h"
#include "host/ws_view.h"
#include "runtime/body_kit.h"
#include "runtime/interp_bridge.h"
#include "testsupport/diff_harness.h"

namespace {

using host_test::HostTest;
using namespace qel1_cells;

void set_word(uint16_t offset, uint16_t value) { set_wram16(g_ram, offset, value); }
uint16_t word(uint16_t offset) { return wram16(g_ram, offset); }

// ---- culling and sprite-table hooks ----

class CullHookTest : public HostTest {};

struct ValueCase {
  const char* name;
  std::function<uint16_t()> call;
  uint16_t native;  // widescreen off, or on without ready terrain
  uint16_t ready;   // 16:9 (extra 43), ready, bias -20
};

const ValueCase kValueCases[] = {
    {"ExpandCullLeft(256)", [] { return Qel1VideoExpandCullLeft(256); }, 256, 319},
    {"ExpandCullLeft(15)", [] { return Qel1VideoExpandCullLeft(15); }, 15, 78},
    {"ExpandCullSpan(256)", [] { return Qel1VideoExpandCullSpan(256); }, 256, 342},
    {"ExpandCullSpan(432)", [] { return Qel1VideoExpandCullSpan(432); }, 432, 518},
    {"ObjectScannerCullLeft(32)", [] { return Qel1VideoObjectScannerCullLeft(32); }, 32, 95},
    {"ObjectScannerCullLeft(288)", [] { return Qel1VideoObjectScannerCullLeft(288); }, 288, 351},
    {"ObjectScannerCullSpan(320)", [] { return Qel1VideoObjectScannerCullSpan(320); }, 320, 406},
    {"BiasCullX(100)", [] { return Qel1VideoBiasCullX(100); }, 100, 163},
    {"BiasCullX($FFF0) wraps", [] { return Qel1VideoBiasCullX(0xFFF0); }, 0xFFF0, 0x002F},
    {"PromoteOamXHigh($0150)", [] { return Qel1VideoPromoteOamXHigh(0x0150); }, 0x0150, 0x8150},
    {"PromoteOamXHigh($0050)", [] { return Qel1VideoPromoteOamXHigh(0x0050); }, 0x0050, 0x0050},
    {"PromoteOamSizeMask($0008, x $0100)", [] { return Qel1VideoPromoteOamSizeMask(0x0008, 0x0100); }, 0x0008,
     0x000C},
    {"PromoteOamSizeMask($0008, x $00FF)", [] { return Qel1VideoPromoteOamSizeMask(0x0008, 0x00FF); }, 0x0008,
     0x0008},
    // The X-high bit of the sprite under the mask is cleared, its size bit set.
    {"Merge($0001, $0002, x $0000)", [] { return Qel1VideoMergeOamSizeAndXHigh(0x0001, 0x0002, 0x0000); }, 0x0003,
     0x0002},
    {"Merge($0000, $0002, x $0100)", [] { return Qel1VideoMergeOamSizeAndXHigh(0x0000, 0x0002, 0x0100); }, 0x0002,
     0x0003},
    // Other sprites' bits stay; only the masked sprite's X-high bit follows x.
    {"Merge($FFFF, $0008, x $0000)", [] { return Qel1VideoMergeOamSizeAndXHigh(0xFFFF, 0x0008, 0x0000); }, 0xFFFF,
     0xFFFB},
};

TEST_F(CullHookTest, ValuesInEveryViewState) {
  for (const ValueCase& c : kValueCases) EXPECT_EQ(c.call(), c.native) << "4:3: " << c.name;
  Qel1VideoSetAspect(kQel1Aspect16x9);
  Qel1VideoSetPresentationBias(-20);
  for (const ValueCase& c : kValueCases) EXPECT_EQ(c.call(), c.native) << "terrain not ready: " << c.name;
  Qel1VideoSetTerrainReady(1);
  for (const ValueCase& c : kValueCases) EXPECT_EQ(c.call(), c.ready) << "ready: " << c.name;
}

TEST_F(CullHookTest, LeftMarginMovesWithTheBiasAtSixteenByTen) {
  Qel1VideoSetAspect(kQel1Aspect16x10);
  Qel1VideoSetTerrainReady(1);
  Qel1VideoSetPresentationBias(26);
  EXPECT_EQ(Qel1VideoExpandCullLeft(0), 0);
  EXPECT_EQ(Qel1VideoExpandCullLeft(256), 256);
  EXPECT_EQ(Qel1VideoBiasCullX(40), 40);
  Qel1VideoSetPresentationBias(-26);
  EXPECT_EQ(Qel1VideoExpandCullLeft(0), 52);
  EXPECT_EQ(Qel1VideoExpandCullSpan(256), 308);
}

TEST_F(CullHookTest, ScannerKeepsItsNativeWindowWhileProxiesAreOn) {
  setenv("QEL1_MARGIN_PROXIES", "1", 1);
  Qel1VideoSetAspect(kQel1Aspect16x9);
  Qel1VideoSetTerrainReady(1);
  EXPECT_EQ(Qel1VideoObjectScannerCullSpan(320), 320);
  EXPECT_EQ(Qel1VideoObjectScannerCullLeft(32), 32);
  EXPECT_EQ(Qel1VideoExpandCullSpan(320), 406);  // the other cull hooks still widen
}

// ---- stream hooks ----

class StreamHookTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    boot();
    qel_test::native_cpu();
  }
  // Widescreen 16:9 with the widening switch, an eligible scene and a level
  // span of lo..hi.
  void widen(uint16_t lo = 0, uint16_t hi = 4000) {
    setenv("QEL1_ENABLE_EXPERIMENTAL_CARTRIDGE_WIDENING", "1", 1);
    Qel1VideoSetAspect(kQel1Aspect16x9);
    set_word(wram::Camera_MinX, lo);
    set_word(wram::Camera_MaxX, hi);
  }
  void scroll(uint16_t dir_x, uint16_t dir_y, uint16_t camera, uint16_t target) {
    set_word(wram::Camera_ScrollDirX, dir_x);
    set_word(wram::Camera_ScrollDirY, dir_y);
    set_word(wram::Camera_X, camera);
    set_word(wram::Camera_TargetX, target);
  }
};

TEST_F(StreamHookTest, AlignedBiasRoundsTheClampDistanceAwayFromZero) {
  widen(0, 1000);
  struct Case {
    uint16_t x;
    int32_t bias;
  } cases[] = {
      {10, 40},    // 33 to the left edge + extra, rounded up
      {35, 8},     // 8 stays 8
      {34, 16},    // 9 becomes 16
      {42, 8},     // 1 becomes 8
      {43, 0},     // at the clamp: no shift
      {500, 0},
      {957, 0},
      {958, -8},   // -1 becomes -8
      {966, -16},  // -9 becomes -16
  };
  for (const Case& c : cases) EXPECT_EQ(Qel1VideoAlignedStreamBias(&g_cpu, c.x), c.bias) << c.x;
  EXPECT_EQ(Qel1VideoAlignedStreamBias(nullptr, 10), 0);
  set_word(wram::Camera_MaxX, 85);  // a level narrower than the widened view
  EXPECT_EQ(Qel1VideoAlignedStreamBias(&g_cpu, 10), 0);
}

TEST_F(StreamHookTest, AlignedBiasNeedsWideningAndAnEligibleScene) {
  Qel1VideoSetAspect(kQel1Aspect16x9);
  set_word(wram::Camera_MaxX, 1000);
  EXPECT_EQ(Qel1VideoAlignedStreamBias(&g_cpu, 10), 0);  // no widening switch
  qel1_host_reset_process_state_for_tests();
  widen(0, 1000);
  set_word(wram::Level_Type, 1);
  set_word(wram::Level_SpriteLayerSet, 9);
  set_word(wram::Level_Number, 6);
  EXPECT_EQ(Qel1VideoAlignedStreamBias(&g_cpu, 10), 0);
  set_word(wram::Level_Number, 7);
  EXPECT_EQ(Qel1VideoAlignedStreamBias(&g_cpu, 10), 40);
}

TEST_F(StreamHookTest, ColumnCountInTheExcludedSceneIsNativeAndCounted) {
  widen();
  set_word(wram::Level_Type, 1);
  set_word(wram::Level_SpriteLayerSet, 9);
  set_word(wram::Level_Number, 6);
  EXPECT_EQ(Qel1VideoInitialColumnCount(&g_cpu, 32), 32);
  EXPECT_EQ(Qel1VideoInitialBackstep(&g_cpu, 256), 256);
  EXPECT_EQ(g_qel1_stream_coverage.initial_count_calls, 1u);
  EXPECT_EQ(g_qel1_stream_coverage.initial_count_rejected, 1u);
  EXPECT_EQ(g_qel1_stream_coverage.required, 0);
  set_word(wram::Level_Number, 5);
  EXPECT_EQ(Qel1VideoInitialColumnCount(&g_cpu, 33), 47);
  EXPECT_EQ(Qel1VideoInitialBackstep(&g_cpu, 264), 376);
  EXPECT_EQ(Qel1VideoInitialColumnCount(&g_cpu, 40), 40);  // any other count passes through
  EXPECT_EQ(g_qel1_stream_coverage.required, 47);
  EXPECT_EQ(g_qel1_stream_coverage.initial_count_calls, 3u);
}

// The first screen's columns complete the coverage at exactly the required
// count of distinct columns; repeats do not count; the composer then sees
// the terrain stream as ready.
TEST_F(StreamHookTest, CoverageCompletesAtTheRequiredCount) {
  setenv("QEL1_STREAM_DEBUG", "1", 1);
  widen();
  ASSERT_EQ(Qel1VideoInitialColumnCount(&g_cpu, 32), 46);
  scroll(8, 1, 600, 600);  // the first-screen build: +56, target inside the span
  const Qel1StreamCoverage& c = g_qel1_stream_coverage;
  testing::internal::CaptureStderr();
  for (uint16_t i = 0; i < 45; ++i) {
    EXPECT_EQ(Qel1VideoSelectStreamX(&g_cpu, static_cast<uint16_t>(i * 8)), i * 8 + 56);
  }
  EXPECT_EQ(c.unique, 45);
  EXPECT_EQ(c.ready, 0);
  EXPECT_EQ(Qel1VideoSelectStreamX(&g_cpu, 0), 56);  // a column seen before
  EXPECT_EQ(c.unique, 45);
  EXPECT_EQ(c.ready, 0);
  EXPECT_FALSE(Qel1VideoCartridgeTerrainReady(g_ram));
  EXPECT_EQ(Qel1VideoSelectStreamX(&g_cpu, 45 * 8), 45 * 8 + 56);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(c.unique, 46);
  EXPECT_EQ(c.ready, 1);
  EXPECT_EQ(c.observed_columns, 47u);
  EXPECT_EQ(c.last_selected_x, 45 * 8 + 56);
  EXPECT_EQ(c.last_layer_x, 600);
  EXPECT_NE(err.find("stream: complete required=46 selected=01a0\n"), std::string::npos) << err;
  EXPECT_TRUE(Qel1VideoCartridgeTerrainReady(g_ram));
}

TEST_F(StreamHookTest, ColumnSelectionByScrollState) {
  widen(0, 1000);
  ASSERT_EQ(Qel1VideoInitialColumnCount(&g_cpu, 33), 47);
  const Qel1StreamCoverage& c = g_qel1_stream_coverage;
  // Second first-screen form: +64 while the coverage is pending, aligned by
  // the target X (10 is 33 inside the span's left margin: +40).
  scroll(8, 0, 500, 10);
  EXPECT_EQ(Qel1VideoSelectStreamX(&g_cpu, 100), 100 + 40 + 64);
  EXPECT_EQ(c.observed_columns, 1u);
  // Ordinary scrolling: +56 right, -56 left, aligned by the camera; nothing
  // is recorded.
  scroll(2, 0, 500, 500);
  EXPECT_EQ(Qel1VideoSelectStreamX(&g_cpu, 756), 756 + 56);
  scroll(0xFFFE, 0, 20, 20);
  EXPECT_EQ(Qel1VideoSelectStreamX(&g_cpu, 20), static_cast<uint16_t>(20 + 24 - 56));
  EXPECT_EQ(c.observed_columns, 1u);
  EXPECT_EQ(c.selector_calls, 3u);
  // Without widening and without a pending coverage the column is native.
  Qel1VideoSetAspect(kQel1Aspect4x3);
  EXPECT_EQ(Qel1VideoSelectStreamX(&g_cpu, 756), 756);
  EXPECT_EQ(Qel1VideoSelectStreamX(nullptr, 756), 756);
  EXPECT_EQ(c.selector_calls, 2u);  // the aspect change cleared the record
}

// ---- wide row build ----

TEST_F(StreamHookTest, RowBuildRunsTwiceAndPutsTheCameraBack) {
  widen();
  set_word(wram::Camera_X, 1000);
  Qel1VideoBeginWideRowBuild(&g_cpu, 1);
  EXPECT_EQ(word(wram::Camera_X), 944);
  Qel1VideoBeginWideRowBuild(&g_cpu, 0);  // a build is under way: ignored
  EXPECT_EQ(word(wram::Camera_X), 944);
  EXPECT_EQ(g_qel1_wide_row_build.build_flag, 2);
  EXPECT_EQ(Qel1VideoAdvanceWideRowBuild(&g_cpu), 2);
  EXPECT_EQ(word(wram::Camera_X), 1088);
  EXPECT_EQ(Qel1VideoAdvanceWideRowBuild(&g_cpu), 0);
  EXPECT_EQ(word(wram::Camera_X), 1000);
  EXPECT_EQ(g_qel1_wide_row_build.phase, 0);
  EXPECT_EQ(g_qel1_wide_row_build.saved_camera_x, 0);
  EXPECT_EQ(Qel1VideoAdvanceWideRowBuild(&g_cpu), 0);
  EXPECT_EQ(word(wram::Camera_X), 1000);
}

TEST_F(StreamHookTest, RowBuildNeedsAWideEnoughLevel) {
  widen(0, 85);
  set_word(wram::Camera_X, 40);
  Qel1VideoBeginWideRowBuild(&g_cpu, 0);
  EXPECT_EQ(word(wram::Camera_X), 40);
  EXPECT_EQ(Qel1VideoAdvanceWideRowBuild(&g_cpu), 0);
  Qel1VideoBeginWideRowBuild(nullptr, 0);
  EXPECT_EQ(g_qel1_wide_row_build.phase, 0);
}

TEST_F(StreamHookTest, RowBuildHoldsTheFrameDeadlineUntilItsLastPass) {
  widen();
  set_word(wram::Camera_X, 1000);
  interp_bridge_set_master_deadline(123456);
  Qel1VideoBeginWideRowBuild(&g_cpu, 0);
  EXPECT_EQ(lle_master_deadline, 0u);
  EXPECT_EQ(Qel1VideoAdvanceWideRowBuild(&g_cpu), 1);
  EXPECT_EQ(lle_master_deadline, 0u);
  EXPECT_EQ(Qel1VideoAdvanceWideRowBuild(&g_cpu), 0);
  EXPECT_EQ(lle_master_deadline, 123456u);
}

// A frame that ends while a build is unfinished (its routine unwound before
// the last advance) hands the guest its own camera X back.
TEST_F(StreamHookTest, FrameRunnerRestoresTheCameraOfAnUnfinishedBuild) {
  place(R"(org $00:8000
           idle: BRA idle)");
  boot();
  RtlRunFrame(0);
  widen();
  set_word(wram::Camera_X, 1000);
  Qel1VideoBeginWideRowBuild(&g_cpu, 0);
  ASSERT_EQ(word(wram::Camera_X), 944);
  RtlRunFrame(0);
  EXPECT_EQ(word(wram::Camera_X), 1000);
  EXPECT_EQ(g_qel1_wide_row_build.phase, 0);
  EXPECT_FALSE(Qel1VideoFinishFrameRowBuild());
}

// A recompiled row builder shaped as the game's: the begin before the row
// build, the advance at its end repeating the build while it says so. The
// row record keeps the camera X each pass read.
uint32_t RowBuilder_M0X0(CpuState* st) {
  BODY("RowBuilder_M0X0", 0x81890E);
build:
  LOOP_HEAD();
  RUN(0x81890E, 5);
  qel1_site::BeginWideRowBuild(st, 0);
  b.ldx(b.abs(0x0010));  // LDX $0010
  RUN(0x818911, 11);
  b.lda(b.abs(0x088B));   // LDA $088B
  b.sta(b.absx(0x0020));  // STA $0020,X
  RUN(0x818917, 9);
  b.inx();                // INX
  b.inx();                // INX
  b.stx(b.abs(0x0010));   // STX $0010
  RUN(0x81891C, 6);
  if (qel1_site::AdvanceWideRowBuild(st) != 0) goto build;
  return b.rts(0x81891C);
}

TEST(WideRowBuildRoutine, TheDeadlineDoesNotCutTheBuild) {
  qel_test::DiffHarness h;
  h.place(R"(org $81:890E
             LDX $0010
             LDA $088B
             STA $0020,X
             INX
             INX
             STX $0010
             RTS)");
  h.add_routine(0x81890E, RowBuilder_M0X0);
  h.on_start([](CpuState&) {
    setenv("QEL1_ENABLE_EXPERIMENTAL_CARTRIDGE_WIDENING", "1", 1);
    Qel1VideoSetAspect(kQel1Aspect16x9);
    set_word(wram::Camera_MinX, 0);
    set_word(wram::Camera_MaxX, 4000);
    set_word(wram::Camera_X, 1000);
  });
  // The deadline falls at the end of the first run: unheld, the first pass
  // would yield with the camera 56 pixels left.
  const uint64_t deadline = h.entry_clock(0x81890E) + 5 * 8;
  const qel_test::MachineOutcome o = h.run(0x81890E, {.deadline = deadline});
  ASSERT_TRUE(o.finished);
  for (uint32_t pc : o.yields) {
    EXPECT_FALSE(pc >= 0x81890E && pc <= 0x81891C) << std::hex << pc;
  }
  auto wram_word = [&](uint16_t a) { return static_cast<uint16_t>(o.wram[a] | o.wram[a + 1] << 8); };
  EXPECT_EQ(wram_word(0x0020), 944);   // first pass
  EXPECT_EQ(wram_word(0x0022), 1088);  // second pass
  EXPECT_EQ(wram_word(0x0010), 4);
  EXPECT_EQ(wram_word(wram::Camera_X), 1000);
  EXPECT_EQ(g_qel1_wide_row_build.phase, 0);
  unsetenv("QEL1_ENABLE_EXPERIMENTAL_CARTRIDGE_WIDENING");
}

}  // namespace
