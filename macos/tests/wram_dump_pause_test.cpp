// The WRAM dump in the main loop's diagnostics: a frame that cannot be
// dumped pauses the emulation with the reason in the status, and the frames
// after the resume are dumped again; a run without a player ends there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host/wram_dump.h"
#include "macos/tests/frontend_window.h"
#include "testsupport/json_lite.h"
#include "testsupport/write_faults.h"

namespace {

using frontend_test::FrontendWindow;

class WramDumpInTheLoop : public FrontendWindow {
 protected:
  void SetUp() override {
    FrontendWindow::SetUp();
    setenv("QEL1_WRAM_DUMP", "1-1000", 1);
    setenv("QEL1_WRAM_DUMP_PATH", payload().c_str(), 1);
    setenv("QEL1_WRAM_DUMP_RANGES", "0-3ff", 1);  // 1024 bytes a frame
    char message[256] = "";
    ASSERT_EQ(Qel1WramDumpOpenFromEnvironment(&g_frontend.wram_dump, message, sizeof(message)), 1) << message;
  }
  void TearDown() override {
    Qel1WramDumpClose(&g_frontend.wram_dump, nullptr, 0);
    unsetenv("QEL1_WRAM_DUMP");
    unsetenv("QEL1_WRAM_DUMP_PATH");
    unsetenv("QEL1_WRAM_DUMP_RANGES");
    FrontendWindow::TearDown();
  }

  std::string payload() const { return dir_.file("dump.bin"); }

  // The offsets of the index's frame lines.
  std::vector<double> offsets() const {
    std::vector<double> out;
    const std::vector<std::string> lines = qel_test::lines_of(qel_test::read_text(payload() + ".jsonl"));
    for (size_t i = 1; i < lines.size(); ++i) {
      qel_test::JsonValue line;
      EXPECT_TRUE(qel_test::parse_json(lines[i], &line)) << lines[i];
      out.push_back(line.get("offset") != nullptr ? line.get("offset")->number : -1);
    }
    return out;
  }
};

TEST_F(WramDumpInTheLoop, AFrameThatCannotBeDumpedPausesWithTheReason) {
  Qel1FrontendState& f = g_frontend;
  ASSERT_TRUE(Qel1RunEmulatedFrame(0, nullptr));
  EXPECT_EQ(f.paused, 0);

  // Room for the first frame's 1024 bytes only.
  auto limit = std::make_unique<qel_test::FileSizeLimit>(1500);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(Qel1RunEmulatedFrame(0, nullptr)) << "the game goes on";
  testing::internal::GetCapturedStderr();
  limit.reset();
  EXPECT_EQ(f.paused, 1);
  EXPECT_FALSE(f.quit_request);
  EXPECT_FALSE(f.wram_dump_cut_short);
  EXPECT_EQ(status(), "WRAM dump failed: unable to write WRAM dump payload");
  EXPECT_NE(title().find("PAUSED"), std::string::npos) << title();
  EXPECT_NE(title().find(status()), std::string::npos) << title();
  EXPECT_EQ(offsets(), (std::vector<double>{0}));

  // Room again, and the player resumes: the next frame is dumped after the
  // first.
  Qel1TogglePause();
  ASSERT_TRUE(Qel1RunEmulatedFrame(0, nullptr));
  EXPECT_EQ(f.paused, 0);
  EXPECT_EQ(offsets(), (std::vector<double>{0, 1024}));
  EXPECT_EQ(qel_test::read_file(payload()).size(), 2048u);
}

// A run that plays without a player (here a smoke-test count) is not held at
// a pause that nobody would end: the frame that cannot be dumped ends it, the
// frames before it kept.
TEST_F(WramDumpInTheLoop, InARunWithoutAPlayerAFrameThatCannotBeDumpedEndsTheRun) {
  Qel1FrontendState& f = g_frontend;
  f.unattended_by = "QEL1_SMOKE_TEST_FRAMES";
  ASSERT_TRUE(Qel1RunEmulatedFrame(0, nullptr));
  auto limit = std::make_unique<qel_test::FileSizeLimit>(1500);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(Qel1RunEmulatedFrame(0, nullptr)) << "the game itself did not stop";
  const std::string err = testing::internal::GetCapturedStderr();
  limit.reset();
  EXPECT_TRUE(f.quit_request);
  EXPECT_TRUE(f.wram_dump_cut_short);
  EXPECT_EQ(f.paused, 0);
  EXPECT_FALSE(f.game_stopped);
  EXPECT_NE(err.find("WRAM dump failed: unable to write WRAM dump payload; the run ends at frame 2 instead of "
                     "pausing, as QEL1_SMOKE_TEST_FRAMES plays it without a player\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(offsets(), (std::vector<double>{0}));
  EXPECT_EQ(qel_test::read_file(payload()).size(), 1024u);
}

}  // namespace
