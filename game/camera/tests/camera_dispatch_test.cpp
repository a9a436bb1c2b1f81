// The camera routines in the game's dispatch table: each has its record at
// its guest address with its one body (16-bit accumulator and index), and
// its plain-named dispatcher runs that body.
#include "game/camera/tests/camera_fixture.h"
#include "game/tests/dispatch_records.h"
#include "runtime/interp816.h"

namespace {

using namespace camera_test;

TEST(CameraDispatch, EveryRoutineHasItsRecordWithItsBody) {
  qel_test::expect_m0x0_records(kPlayerSlot);
  qel_test::expect_m0x0_records(kNormalCamera);
  qel_test::expect_m0x0_records(kHorizontalTarget);
  qel_test::expect_m0x0_records(kRegions);
  qel_test::expect_m0x0_records(kVerticalFollow);
  qel_test::expect_m0x0_records(kVerticalTarget);
  qel_test::expect_m0x0_records(kSetters);
  EXPECT_EQ(std::size(kPlayerSlot) + std::size(kNormalCamera) + std::size(kHorizontalTarget) + std::size(kRegions) +
                std::size(kVerticalFollow) + std::size(kVerticalTarget) + std::size(kSetters),
            25u);  // the routines the original camera code has
}

TEST(CameraDispatch, ThePlainNamedDispatcherRunsTheBody) {
  qel_test::reset_runtime();
  DiffHarness h;
  h.place(qel_listing::camera_regions);
  h.rom().put16(0xBC8000 + 2 * 7, 0xA000);
  h.boot(0xBCB041, kCallKindJsr);
  qel1_install_dispatch_table();
  set16(wram::Level_Number, 7);
  set16(wram::Camera_RegionIndex, 2);
  const uint64_t interpreted = g_interp816_insns_total;
  EXPECT_EQ(qel_test::call_native(CODE_BCB041, 0xBCB041), 0u);
  EXPECT_EQ(g_cpu.x, 0xA010);
  EXPECT_EQ(g_interp816_insns_total, interpreted);
  EXPECT_EQ(g_cpu.s, 0x01FF);
}

}  // namespace
