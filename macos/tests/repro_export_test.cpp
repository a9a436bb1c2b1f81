// "Export Repro Bundle" (menu command 7) and F9 in the running front-end:
// with the flight recorder on each writes a bundle and names it in the
// status; during a rewind the history starts again first.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/flight_recorder.h"
#include "macos/frame_pacer.h"
#include "macos/rewind.h"
#include "macos/tests/frontend_window.h"
#include "testsupport/json_lite.h"

namespace {

using frontend_test::FrontendWindow;

// The base fixture supplies the window, the status and title readers, the key queue and dir_. This
// class adds an open recorder whose bundles land in that temporary folder.
class ReproExport : public FrontendWindow {
 protected:
  void SetUp() override {
    FrontendWindow::SetUp();
    // Both variables are set before the recorder is initialized, so it comes up enabled and
    // pointed at this test's folder.
    setenv("QEL1_FLIGHT_RECORDER", "1", 1);
    setenv("QEL1_FLIGHT_RECORDER_DIR", dir_.file("bundles").c_str(), 1);
    char message[256] = "";
    ASSERT_EQ(Qel1FlightRecorderInitialize(message, sizeof(message)), 1) << message;
  }
  void TearDown() override {
    Qel1FlightRecorderClose();
    FrontendWindow::TearDown();
  }

  // A failed ASSERT inside this helper ends the helper, not the test that called it.
  static void frames(int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(Qel1RunEmulatedFrame(0x80, nullptr));
  }

  // The bundle that the status names ("repro: <folder>").
  static std::string bundle_in_status() {
    const std::string text = status();
    // rfind with position 0 tests for a prefix; the 7 below is the length of "repro: ".
    EXPECT_EQ(text.rfind("repro: ", 0), 0u) << text;
    return text.size() > 7 ? text.substr(7) : std::string();
  }

  static qel_test::JsonValue manifest(const std::string& bundle) {
    qel_test::JsonValue v;
    EXPECT_TRUE(qel_test::parse_json(qel_test::read_text(bundle + "/manifest.json"), &v)) << bundle;
    return v;
  }
};

TEST_F(ReproExport, TheMenuCommandAndF9EachWriteABundle) {
  frames(12);
  Qel1MacMenuCommand(7);
  const std::string first = bundle_in_status();
  // The frame number is padded to eight digits. What follows it is not fixed, so just the prefix
  // is compared.
  EXPECT_EQ(first.rfind(dir_.file("bundles/capture-f00000012-"), 0), 0u) << first;
  EXPECT_EQ(manifest(first).get("current_frame")->number, 12);
  // Seven bytes for each of the 12 frames, 84 in all.
  EXPECT_EQ(qel_test::read_text(first + "/inputs.txt").size(), 12u * 7);
  EXPECT_NE(title().find("repro: " + first), std::string::npos) << title();

  frames(3);
  // The key waits in the queue until PollEvents handles it.
  queue_keys({SDLK_F9});
  PollEvents();
  const std::string second = bundle_in_status();
  EXPECT_EQ(manifest(second).get("current_frame")->number, 15);
  EXPECT_NE(first, second);
}

TEST_F(ReproExport, DuringARewindTheHistoryStartsAgainFirst) {
  frames(20);
  // The flag is set by hand and cleared right after the command, so the export is what sees it.
  g_rewind.rewinding = true;
  Qel1MacMenuCommand(7);
  g_rewind.rewinding = false;
  const std::string bundle = bundle_in_status();
  // Anchor 20 with nothing to replay shows that the 20 earlier frames were left out.
  EXPECT_EQ(manifest(bundle).get("anchor_frame")->number, 20);
  EXPECT_EQ(manifest(bundle).get("replay_frames")->number, 0);
}

TEST_F(ReproExport, AnExportThatFailsSaysWhy) {
  frames(2);
  // A file where the bundles' folder belongs.
  std::filesystem::remove_all(dir_.file("bundles"));
  qel_test::write_text(dir_.file("bundles"), "");
  testing::internal::CaptureStderr();
  Qel1MacMenuCommand(7);
  // The status gives a short reason; the path that could not be created goes to stderr.
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status(), "repro failed: unable to create repro bundle directory");
  EXPECT_NE(err.find("[flight-recorder] cannot create " + dir_.file("bundles/capture-f00000002-")), std::string::npos)
      << err;
}

}  // namespace
