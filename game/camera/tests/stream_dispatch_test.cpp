// The streamer's and the level camera start's routines in the game's
// dispatch table: each has its record at its guest address with its one body
// (16-bit accumulator and index), and its plain-named dispatcher runs that
// body.
#include "game/camera/camera_tilemap_uploads.bodies.h"
#include "game/camera/tests/stream_fixture.h"
#include "game/tests/dispatch_records.h"
#include "runtime/interp816.h"

namespace {

using namespace stream_test;

TEST(StreamDispatch, EveryRoutineHasItsRecordWithItsBody) {
  qel_test::expect_m0x0_records(kLayoutRows);
  qel_test::expect_m0x0_records(kColumnRows);
  qel_test::expect_m0x0_records(kRowRows);
  qel_test::expect_m0x0_records(kUploadRows);
  qel_test::expect_m0x0_records(kFrameBuildRows);
  qel_test::expect_m0x0_records(kQueueRows);
  qel_test::expect_m0x0_records(kInitRows);
  for (const uint32_t a : {0x818C66u, 0x818705u, 0x818810u, 0x818DFAu, 0x81890Eu, 0x818A18u, 0x818CEFu, 0x81883Fu,
                           0x8188A8u, 0x818A6Fu, 0x818AE9u, 0x818B60u, 0x818B6Bu, 0x818CE7u, 0x818CB0u, 0x809E11u,
                           0x809E1Bu, 0x809E1Eu, 0x809E32u, 0x809F22u, 0x809F41u, 0x809F61u, 0x809F70u}) {
    EXPECT_NE(qel_test::game_dispatch_record(a), nullptr) << std::hex << a;  // the routines the original game has
  }
}

TEST(StreamDispatch, ThePlainNamedDispatcherRunsTheBody) {
  qel_test::reset_runtime();
  narrow();
  DiffHarness h;
  place_stream_listings(h);
  h.boot(0x818A6F, kCallKindJsl);
  qel1_install_dispatch_table();
  set16(wram::Camera_Y, 0x0044);
  set16(wram::Tilemap_LastRowY, 0x0040);
  const uint64_t interpreted = g_interp816_insns_total;
  // The camera in the recorded row: the row upload returns at once.
  EXPECT_EQ(qel_test::call_native(CODE_818A6F, 0x818A6F, kCallKindJsl), 0u);
  EXPECT_EQ(g_interp816_insns_total, interpreted);
  EXPECT_EQ(g_cpu.a, 0x0040);
  EXPECT_EQ(g_cpu.s, 0x01FF);
}

}  // namespace
