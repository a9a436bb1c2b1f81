// The game's save RAM on disk: read at start, written once a change has
// settled (or has gone on too long), at once on a flush, and never because a
// state load or rewind step replaced it.
#include "macos/save_ram.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "macos/frontend_reset.h"
#include "runtime/rtl.h"
#include "runtime/savestate.h"
#include "testsupport/reset_hooks.h"
#include "testsupport/rom_image.h"
#include "testsupport/test_env.h"

namespace {

static qel_test::ResetHookRegistrar s_reset(&frontend_reset_process_state_for_tests);

using Bytes = std::vector<uint8_t>;

// A console with 8 KiB of save RAM, run inside a scratch working directory
// (the save root "saves" is relative to it, as to the user directory).
class SaveRamKeeper : public testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    qel_test::reset_runtime();
    qel_test::RomImage rom;
    rom.set_sram_size_code(3);
    rom_ = rom.bytes();
    ASSERT_NE(VexaInit(rom_.data(), static_cast<uint32_t>(rom_.size())), nullptr);
    ASSERT_EQ(g_sram_size, 8192u);
  }
  void TearDown() override {
    save_ram_reset_process_state_for_tests();
    std::filesystem::current_path(previous_);
  }

  Bytes on_disk() const { return qel_test::read_file(dir_.file("saves/save.srm")); }
  void fill(uint8_t value) { memset(g_sram, value, g_sram_size); }

  qel_test::TempDir dir_;
  std::filesystem::path previous_;
  Bytes rom_;
};

TEST_F(SaveRamKeeper, StartReadsTheFileAndWritesNothing) {
  std::filesystem::create_directory("saves");
  qel_test::write_file("saves/save.srm", Bytes(8192, 0x42));
  Qel1SaveRamStart();
  EXPECT_STREQ(RtlSaveRoot(), "saves");
  EXPECT_EQ(Bytes(g_sram, g_sram + g_sram_size), Bytes(8192, 0x42));
  EXPECT_FALSE(Qel1SaveRamPending());
  for (double t = 0; t < 20; t += 0.5) EXPECT_FALSE(Qel1SaveRamTick(t));
  EXPECT_FALSE(std::filesystem::exists("saves/save.srm.bak"));
}

// A change is written once it has stayed unchanged for the settling time;
// a save RAM that keeps changing is written after the longest delay.
TEST_F(SaveRamKeeper, ChangesAreWrittenOnceTheySettleOrAfterTheLongestDelay) {
  Qel1SaveRamStart();
  fill(0x01);
  EXPECT_FALSE(Qel1SaveRamTick(100.0));
  EXPECT_TRUE(Qel1SaveRamPending());
  EXPECT_FALSE(Qel1SaveRamTick(100.0 + kQel1SaveRamSettleSeconds - 0.01));
  EXPECT_TRUE(on_disk().empty());
  EXPECT_TRUE(Qel1SaveRamTick(100.0 + kQel1SaveRamSettleSeconds));
  EXPECT_EQ(on_disk(), Bytes(8192, 0x01));
  EXPECT_FALSE(Qel1SaveRamPending());
  EXPECT_FALSE(Qel1SaveRamTick(200.0));  // nothing new

  // Changing every tenth of a second: not settled, but written when overdue.
  double t = 300.0;
  int writes = 0;
  double first_write = 0;
  for (int i = 0; i < 150; ++i, t += 0.1) {
    g_sram[0] = static_cast<uint8_t>(i);
    if (Qel1SaveRamTick(t) && writes++ == 0) first_write = t;
  }
  ASSERT_GE(writes, 1);
  EXPECT_NEAR(first_write - 300.0, kQel1SaveRamLongestDelaySeconds, 0.15);
}

// A load replaces the save RAM; the loaded contents are the reference and
// nothing is written for them. A change that was pending is written first by
// the flush before the load.
TEST_F(SaveRamKeeper, LoadedContentsAreNotAChangeAndPendingChangesAreFlushedFirst) {
  Qel1SaveRamStart();
  fill(0x11);
  Qel1SaveRamTick(0.0);
  ASSERT_TRUE(Qel1SaveRamFlush());
  EXPECT_EQ(on_disk(), Bytes(8192, 0x11));

  fill(0x22);  // the game saves; a state load follows within the settling time
  Qel1SaveRamTick(1.0);
  ASSERT_TRUE(Qel1SaveRamFlush());
  EXPECT_EQ(on_disk(), Bytes(8192, 0x22));
  fill(0x99);  // the state's copy
  Qel1SaveRamAdoptLoaded();
  EXPECT_FALSE(Qel1SaveRamPending());
  for (double t = 2.0; t < 30.0; t += 0.5) EXPECT_FALSE(Qel1SaveRamTick(t));
  EXPECT_TRUE(Qel1SaveRamFlush());
  EXPECT_EQ(on_disk(), Bytes(8192, 0x22));

  // The game saves again after the load: that is written.
  g_sram[5] = 0x01;
  Qel1SaveRamTick(40.0);
  EXPECT_TRUE(Qel1SaveRamTick(41.0));
  Bytes expected(8192, 0x99);
  expected[5] = 0x01;
  EXPECT_EQ(on_disk(), expected);
}

// A flush without a tick (the game changed the save RAM in the last frame
// before the program ended) still writes it.
TEST_F(SaveRamKeeper, FlushWritesAChangeNotYetSeen) {
  Qel1SaveRamStart();
  EXPECT_TRUE(Qel1SaveRamFlush());
  EXPECT_FALSE(std::filesystem::exists("saves/save.srm"));
  fill(0x5A);
  EXPECT_TRUE(Qel1SaveRamFlush());
  EXPECT_EQ(on_disk(), Bytes(8192, 0x5A));
}

// A save root that cannot be written keeps the change pending and tries again.
TEST_F(SaveRamKeeper, AFailedWriteStaysPending) {
  Qel1SaveRamStart();
  qel_test::write_text("saves", "a file where the folder belongs");
  fill(0x01);
  Qel1SaveRamTick(0.0);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(Qel1SaveRamTick(5.0));
  EXPECT_FALSE(Qel1SaveRamFlush());
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(Qel1SaveRamPending());
  std::filesystem::remove("saves");
  EXPECT_TRUE(Qel1SaveRamTick(10.0));
  EXPECT_EQ(on_disk(), Bytes(8192, 0x01));
}

TEST(SaveRamKeeperWithoutSaveRam, DoesNothing) {
  qel_test::reset_runtime();
  qel_test::RomImage image;
  image.set_cart_type(0x00);  // ROM only
  const Bytes rom = image.bytes();
  ASSERT_NE(VexaInit(rom.data(), static_cast<uint32_t>(rom.size())), nullptr);
  ASSERT_EQ(g_sram_size, 0u);
  Qel1SaveRamStart();
  EXPECT_FALSE(Qel1SaveRamTick(0.0));
  EXPECT_FALSE(Qel1SaveRamTick(100.0));
  EXPECT_TRUE(Qel1SaveRamFlush());
  EXPECT_FALSE(Qel1SaveRamPending());
  save_ram_reset_process_state_for_tests();
}

}  // namespace
