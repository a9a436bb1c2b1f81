// The camera routines in the game's dispatch table: each has its record at
// its guest address with its one body (16-bit accumulator and index), and
// its plain-named dispatcher runs that body.
#include "game/camera/tests/camera_fixture.h"
#include "runtime/interp816.h"

namespace {

using namespace camera_test;

const RecompDispatchEntry* record_at(uint32_t address) {
  for (size_t i = 0; i < g_dispatch_table_count; ++i) {
    if (g_dispatch_table[i].pc24 == address) return &g_dispatch_table[i];
  }
  return nullptr;
}

template <size_t N>
void expect_records(const RoutineRow (&rows)[N]) {
  for (const RoutineRow& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << "$" << r.address);
    const RecompDispatchEntry* e = record_at(r.address);
    ASSERT_NE(e, nullptr);
    EXPECT_NE(e->body[0], nullptr);
    EXPECT_EQ(e->body[0], r.bodies[0]);
    EXPECT_EQ(e->body[1], nullptr);
    EXPECT_EQ(e->body[2], nullptr);
    EXPECT_EQ(e->body[3], nullptr);
  }
}

TEST(CameraDispatch, EveryRoutineHasItsRecordWithItsBody) {
  expect_records(kPlayerSlot);
  expect_records(kNormalCamera);
  expect_records(kHorizontalTarget);
  expect_records(kRegions);
  expect_records(kVerticalFollow);
  expect_records(kVerticalTarget);
  expect_records(kSetters);
  EXPECT_EQ(std::size(kPlayerSlot) + std::size(kNormalCamera) + std::size(kHorizontalTarget) + std::size(kRegions) +
                std::size(kVerticalFollow) + std::size(kVerticalTarget) + std::size(kSetters),
            25u);  // the routines the camera's design names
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
