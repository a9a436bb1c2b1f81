// The game's save RAM on disk: read at start, written once a change has
// settled (or has gone on too long), at once on a flush, and never because a
// state load or rewind step replaced it.
#include "macos/save_ram.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "macos/frontend_reset.h"
#include "macos/frontend_state.h"
#include "macos/host_loop.h"
#include "macos/notice.h"
#include "platform/message_box.h"
#include "runtime/rtl.h"
#include "runtime/savestate.h"
#include "testsupport/reset_hooks.h"
#include "testsupport/rom_image.h"
#include "testsupport/test_env.h"
#include "testsupport/write_faults.h"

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

double s_clock = 0;
double test_clock() { return s_clock; }

// A write that keeps failing (a full disk, a folder without write permission)
// reaches the window as a failed quick save does, the title's status and the
// banner, and the banner stays up for as long as the tries fail; the first
// write that works again says so and the banner runs out.
TEST_F(SaveRamKeeper, FailedWritesAreShownWhileTheyLast) {
  Qel1NoticeSetClockForTests(test_clock);
  Qel1SaveRamStart();
  Qel1SaveRamSetReporter(Qel1ReportSaveRamWrite);
  // No temporary file can be made, as in a read-only folder.
  auto read_only = std::make_unique<qel_test::WriteFault>(qel_test::WriteFault::Kind::kCannotCreate);
  const std::string failure = "Unable to write " + std::filesystem::current_path().string() +
                              "/saves/save.srm: Read-only file system";
  testing::internal::CaptureStderr();
  for (s_clock = 100.0; s_clock < 130.0; s_clock += 0.25) {
    g_sram[0] = static_cast<uint8_t>(s_clock * 4);  // a game that saves all the time
    EXPECT_FALSE(Qel1SaveRamTick(s_clock));
    if (s_clock < 100.0 + kQel1SaveRamLongestDelaySeconds) continue;
    EXPECT_EQ(Qel1NoticeText(), failure) << s_clock;
    EXPECT_EQ(std::string(g_frontend.status), failure) << s_clock;
  }
  EXPECT_FALSE(Qel1SaveRamFlush());
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(Qel1SaveRamLastWriteFailed());
  EXPECT_EQ(std::string(Qel1SaveRamFailure()), failure);

  read_only.reset();
  EXPECT_TRUE(Qel1SaveRamTick(s_clock));
  EXPECT_FALSE(Qel1SaveRamLastWriteFailed());
  EXPECT_STREQ(Qel1SaveRamFailure(), "");
  EXPECT_STREQ(g_frontend.status, "The game's saves are written again");
  s_clock += kQel1NoticeSeconds;
  EXPECT_EQ(Qel1NoticeText(), "");
  EXPECT_EQ(on_disk()[0], g_sram[0]);
}

// A save file of another size than the save memory is damaged: the start
// takes the backup and keeps the line that says so for the window.
TEST_F(SaveRamKeeper, StartTellsOfADamagedSaveFile) {
  std::filesystem::create_directory("saves");
  qel_test::write_file("saves/save.srm", Bytes(1u << 20, 0x42));
  qel_test::write_file("saves/save.srm.bak", Bytes(8192, 0x24));
  testing::internal::CaptureStderr();
  Qel1SaveRamStart();
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string here = std::filesystem::current_path().string();
  const std::string line = "Error reading " + here + "/saves/save.srm: the save file is damaged (it holds 1048576 " +
                           "bytes, the save memory 8192); using " + here + "/saves/save.srm.bak";
  EXPECT_EQ(std::string(Qel1SaveRamStartMessage()), line);
  EXPECT_EQ(err, line + "\n");
  EXPECT_EQ(Bytes(g_sram, g_sram + g_sram_size), Bytes(8192, 0x24));
}

// A folder or a named pipe where "save.srm" belongs is named at the start and
// in the box at the end, with what to do about it; a write that fails for
// another reason (here no temporary file can be made) keeps the advice to
// make room or make the folder writable.
TEST_F(SaveRamKeeper, AFolderOrPipeWhereTheSaveFileBelongsIsNamedWithWhatToDo) {
  const std::string here = std::filesystem::current_path().string();
  const std::string srm = here + "/saves/save.srm";
  const std::string clear = " stands there, not a save file (remove or rename it so the game can write its save there)";
  const struct {
    const char* what;
    const char* advice;  // the box's last paragraph, after the loss
  } cases[] = {
      {"folder", "Remove or rename the folder that stands where the save file belongs before the next game."},
      {"named pipe", "Remove or rename the named pipe that stands where the save file belongs before the next game."},
      {nullptr, "Make room on the disk or make the folder writable before the next game."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what != nullptr ? c.what : "no temporary file");
    std::filesystem::remove_all("saves");
    std::filesystem::create_directory("saves");
    const std::string what = c.what != nullptr ? c.what : "";
    if (what == "folder") std::filesystem::create_directory("saves/save.srm");
    if (what == "named pipe") {
      ASSERT_EQ(mkfifo("saves/save.srm", 0644), 0);
    }
    // No temporary file can be made beside the save file (a read-only folder).
    std::unique_ptr<qel_test::WriteFault> fault;
    if (c.what == nullptr) fault = std::make_unique<qel_test::WriteFault>(qel_test::WriteFault::Kind::kCannotCreate);
    testing::internal::CaptureStderr();
    Qel1SaveRamStart();
    g_sram[0] ^= 0xFF;  // the game saves
    EXPECT_FALSE(Qel1SaveRamFlush());
    testing::internal::GetCapturedStderr();
    if (c.what != nullptr) {
      EXPECT_EQ(std::string(Qel1SaveRamStartMessage()), "Error reading " + srm + ": a " + what + clear);
      EXPECT_EQ(std::string(Qel1SaveRamFailure()), "Unable to write " + srm + ": a " + what + clear);
    } else {
      EXPECT_STREQ(Qel1SaveRamStartMessage(), "");
      EXPECT_EQ(std::string(Qel1SaveRamFailure()), "Unable to write " + srm + ": Read-only file system");
    }
    // At quit the saving is lost; while the game goes on (a refused switch)
    // it waits in memory. The advice is the same.
    const std::string head = std::string("The game's saves could not be written.\n\n") + Qel1SaveRamFailure() + "\n\n";
    const std::string lost = Qel1SaveRamLossText();
    ASSERT_EQ(lost.compare(0, head.size(), head), 0) << lost;
    EXPECT_EQ(qel_test::unwrapped(lost.substr(head.size())),
              std::string("What the game saved since its last successful write is lost. ") + c.advice);
    const std::string pending = Qel1SaveRamPendingText();
    ASSERT_EQ(pending.compare(0, head.size(), head), 0) << pending;
    EXPECT_EQ(qel_test::unwrapped(pending.substr(head.size())),
              std::string("What the game saved since its last successful write is not on the disk yet: the game goes "
                          "on and keeps trying to write it. ") +
                  c.advice);
    save_ram_reset_process_state_for_tests();
  }
}

// A folder at "save.srm.bak" keeps no copy of the previous save, but the save
// is written: the write counts as a good one (the run's status stays 0), the
// window's title and banner say that the previous version could not be kept
// and what stands at the backup's name, and so does the box at quit. Once the
// name is clear the next write has nothing to tell.
TEST_F(SaveRamKeeper, AFolderAtTheBackupsNameIsToldButTheSavesAreWritten) {
  Qel1NoticeSetClockForTests(test_clock);
  s_clock = 10.0;
  const std::string here = std::filesystem::current_path().string();
  const std::string srm = here + "/saves/save.srm";
  std::filesystem::create_directories("saves/save.srm.bak");
  qel_test::write_text("saves/save.srm.bak/inside", "x");
  qel_test::write_file("saves/save.srm", Bytes(8192, 0x42));
  // Reporters set before a start stay set.
  Qel1SaveRamSetReporter(Qel1ReportSaveRamWrite);
  Qel1SaveRamSetWarningReporter(Qel1ReportSaveRamWarning);
  Qel1SaveRamStart();
  platform_set_message_box_exit_status(kQel1ExitOk);
  fill(0x43);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(Qel1SaveRamFlush());
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(on_disk(), Bytes(8192, 0x43));
  EXPECT_FALSE(Qel1SaveRamLastWriteFailed());
  const std::string warning =
      "Saved " + srm + ", but its previous version could not be kept as " + srm + ".bak: a folder stands there";
  EXPECT_EQ(std::string(Qel1SaveRamWarning()), warning);
  EXPECT_EQ(Qel1NoticeText(), warning);
  EXPECT_EQ(std::string(g_frontend.status), warning);
  EXPECT_EQ(platform_message_box_exit_status(), kQel1ExitOk);
  const std::string text = Qel1SaveRamWarningText();
  const std::string head =
      "The game's saves were written, but their previous version could not be kept.\n\n" + warning + "\n\n";
  ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
  std::string last = qel_test::unwrapped(text.substr(head.size()));
  EXPECT_EQ(last, "Only the newest save is on the disk, with no copy to fall back on. Remove or rename the folder " +
                      srm + ".bak so that the game can keep the previous version there.");
  EXPECT_EQ(qel_test::names_in("saves/save.srm.bak"), std::vector<std::string>{"inside"});

  std::filesystem::remove_all("saves/save.srm.bak");
  fill(0x44);
  EXPECT_TRUE(Qel1SaveRamFlush());
  EXPECT_STREQ(Qel1SaveRamWarning(), "");
  EXPECT_EQ(Qel1SaveRamWarningText(), "");
  EXPECT_EQ(qel_test::read_file("saves/save.srm.bak"), Bytes(8192, 0x43));
}

// The user directory removed while the game runs: the failure names the save
// file by its absolute path and the folder that went, and the box at quit
// says to make that folder, not to make room on the disk.
TEST_F(SaveRamKeeper, AUserDirectoryRemovedDuringPlayIsNamedInTheBox) {
  std::filesystem::create_directory("user");
  const std::string user = std::filesystem::current_path().string() + "/user";
  std::filesystem::current_path(user);
  Qel1SaveRamStart();
  fill(0x01);
  ASSERT_TRUE(Qel1SaveRamFlush());
  std::filesystem::remove_all(user);
  fill(0x02);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(Qel1SaveRamFlush());
  testing::internal::GetCapturedStderr();
  std::filesystem::current_path(dir_.path());
  const std::string failure = "Unable to write " + user + "/saves/save.srm: the folder " + user + " does not exist";
  EXPECT_EQ(std::string(Qel1SaveRamFailure()), failure);
  const std::string text = Qel1SaveRamLossText();
  const std::string head = "The game's saves could not be written.\n\n" + failure + "\n\n";
  ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
  std::string last = qel_test::unwrapped(text.substr(head.size()));
  EXPECT_EQ(last, "What the game saved since its last successful write is lost. Make sure the folder " + user +
                      " exists before the next game.");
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
