// Input playback files, their size caps, the input record, and a playback
// driving the pads of headless frames.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "macos/frontend_reset.h"
#include "macos/input_playback.h"
#include "runtime/rtl.h"
#include "runtime/vexa.h"
#include "testsupport/named_pipe.h"
#include "testsupport/reset_hooks.h"
#include "testsupport/rom_image.h"
#include "testsupport/test_env.h"

namespace {

static qel_test::ResetHookRegistrar s_reset(&frontend_reset_process_state_for_tests);

class InputPlayback : public testing::Test {
 protected:
  void SetUp() override {
    qel_test::reset_runtime();
    unsetenv("QEL1_INPUT_RECORD");
  }
  void TearDown() override {
    Qel1InputPlaybackFree(&playback_);
    unsetenv("QEL1_INPUT_RECORD");
  }
  // Loads the text as a playback file; returns the result and keeps the message.
  int load(const std::string& text) {
    const std::string path = dir_.file("input.txt");
    qel_test::write_text(path, text);
    return Qel1InputPlaybackLoad(path.c_str(), &playback_, message_, sizeof(message_));
  }
  // A failure's message: the file's path, then the text.
  std::string about(const std::string& text) const { return dir_.file("input.txt") + ": " + text; }
  std::vector<uint32_t> words() const {
    return std::vector<uint32_t>(playback_.words, playback_.words + playback_.count);
  }

  qel_test::TempDir dir_;
  Qel1InputPlayback playback_ = {};
  char message_[256] = {};
};

TEST_F(InputPlayback, LineForms) {
  struct Case {
    const char* text;
    std::vector<uint32_t> words;
  };
  const Case cases[] = {
      {"80*5", {0x80, 0x80, 0x80, 0x80, 0x80}},
      {"80 * 5", {0x80, 0x80, 0x80, 0x80, 0x80}},
      {"80 *5\n", {0x80, 0x80, 0x80, 0x80, 0x80}},
      {"80 5", {0x80, 0x80, 0x80, 0x80, 0x80}},
      {"FFFFFF", {0xFFFFFF}},
      {"0x10 2 ; two frames\n  ff # one\n\n\t8000\t\n", {0x10, 0x10, 0xFF, 0x8000}},
      {"1\r\n2\r\n", {1, 2}},
      {"# comments only\n; and more\n\n", {}},
      {"", {}},
      {"5 1000000", std::vector<uint32_t>(1000000, 5)},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(load(c.text), 1) << c.text << ": " << message_;
    EXPECT_STREQ(message_, "");
    EXPECT_EQ(words(), c.words) << c.text;
    EXPECT_EQ(Qel1InputPlaybackActive(&playback_), !c.words.empty());
  }
}

TEST_F(InputPlayback, LineErrorsNameTheLineAndEmptyTheRecord) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"80 *", "line 1: expected optional decimal repeat count"},
      {"1\n80x\n", "line 2: expected optional decimal repeat count"},
      {"80 5 6", "line 1: expected optional decimal repeat count"},
      {"80 **5", "line 1: expected optional decimal repeat count"},
      {"1000000", "line 1: expected 1-6 digit hex input mask"},
      {"zz", "line 1: expected 1-6 digit hex input mask"},
      {"-1", "line 1: expected 1-6 digit hex input mask"},
      {"* 5", "line 1: expected 1-6 digit hex input mask"},
      {"FFFFFFFFFFFFFFFFFFFF", "line 1: expected 1-6 digit hex input mask"},
      {"# header\n\n3\n80 0\n", "line 4: repeat count must be 1..1000000"},
      {"80 1000001", "line 1: repeat count must be 1..1000000"},
      {"80 -2", "line 1: repeat count must be 1..1000000"},
      {"80 99999999999999999999", "line 1: repeat count must be 1..1000000"},
  };
  for (const Case& c : cases) {
    load("7 3");  // a loaded playback, emptied by the failed load
    ASSERT_EQ(playback_.count, 3);
    EXPECT_EQ(load(c.text), 0) << c.text;
    EXPECT_EQ(std::string(message_), about(c.message)) << c.text;
    EXPECT_EQ(playback_.count, 0);
    EXPECT_EQ(playback_.words, nullptr);
  }
  EXPECT_EQ(Qel1InputPlaybackLoad(dir_.file("absent").c_str(), &playback_, message_, sizeof(message_)), 0);
  EXPECT_EQ(std::string(message_), dir_.file("absent") + ": unable to open playback file");
  EXPECT_EQ(Qel1InputPlaybackLoad("", &playback_, message_, sizeof(message_)), 0);
  EXPECT_STREQ(message_, "missing playback path");
  EXPECT_EQ(Qel1InputPlaybackLoad(nullptr, &playback_, nullptr, 0), 0);
}

// A pipe, a device or a folder named as the playback file is refused at once:
// a pipe nobody writes to would block the start (a writer appears after two
// seconds here, so that a blocking open cannot hang the test) and a device
// like /dev/zero never ends.
TEST_F(InputPlayback, PipesDevicesAndFoldersAreRefusedAtOnce) {
  const qel_test::NamedPipe fifo(dir_.file("pipe.txt"), "1 5\n");
  for (const std::string& path : {fifo.path(), std::string("/dev/zero"), dir_.path()}) {
    SCOPED_TRACE(path);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Qel1InputPlaybackLoad(path.c_str(), &playback_, message_, sizeof(message_)), 0);
    EXPECT_EQ(std::string(message_), path + ": the playback file is not a regular file");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(playback_.count, 0);
  }
}

// Lines of any length up to 64 KiB are lines: a long comment does not spill
// into a line of its own (nor shift the later line numbers); a longer line
// is refused by its number.
TEST_F(InputPlayback, LongLinesAreWholeLinesUpToTheirCap) {
  ASSERT_EQ(load(std::string(300, ' ') + "12\n3\n"), 1) << message_;
  EXPECT_EQ(words(), (std::vector<uint32_t>{0x12, 3}));
  ASSERT_EQ(load("1\n# " + std::string(kQel1InputPlaybackMaxLineBytes - 2, 'x') + "\n2 3\n"), 1) << message_;
  EXPECT_EQ(words(), (std::vector<uint32_t>{1, 2, 2, 2}));
  EXPECT_EQ(load("1\n# " + std::string(kQel1InputPlaybackMaxLineBytes - 1, 'x') + "\n2\n"), 0);
  EXPECT_EQ(std::string(message_), about("line 2: line is longer than 65536 characters"));
  EXPECT_EQ(load("1\n# " + std::string(300, 'x') + "\nzz\n"), 0);
  EXPECT_EQ(std::string(message_), about("line 3: expected 1-6 digit hex input mask"));
}

TEST_F(InputPlayback, SizeCaps) {
  // Words: 16 lines of a million frames fit, the 17th passes 2^24 words.
  std::string text;
  for (int i = 0; i < 17; ++i) text += "1 1000000\n";
  EXPECT_EQ(load(text), 0);
  EXPECT_EQ(std::string(message_), about("line 17: recording is too large"));
  EXPECT_EQ(playback_.count, 0);
  text.resize(text.size() - 10);
  text += "2 777216\n";
  ASSERT_EQ(load(text), 1) << message_;
  EXPECT_EQ(playback_.count, kQel1InputPlaybackMaxWords);
  EXPECT_EQ(Qel1InputPlaybackFrame(&playback_, kQel1InputPlaybackMaxWords - 1), 2u);

  // Bytes: a file past the cap (of comment lines) is refused after reading
  // up to the cap.
  const std::string large = dir_.file("large.txt");
  const std::string comment = "#" + std::string(1022, 'c') + "\n";
  std::string comments;
  for (uint64_t n = 0; n <= kQel1InputPlaybackMaxFileBytes; n += comment.size()) comments += comment;
  qel_test::write_text(large, comments);
  EXPECT_EQ(Qel1InputPlaybackLoad(large.c_str(), &playback_, message_, sizeof(message_)), 0);
  EXPECT_EQ(std::string(message_), large + ": playback file is too large");
  EXPECT_EQ(playback_.count, 0);
}

TEST_F(InputPlayback, FramesPastTheEndAreZero) {
  ASSERT_EQ(load("10 2\n20"), 1);
  EXPECT_EQ(Qel1InputPlaybackFrame(&playback_, 0), 0x10u);
  EXPECT_EQ(Qel1InputPlaybackFrame(&playback_, 2), 0x20u);
  EXPECT_EQ(Qel1InputPlaybackFrame(&playback_, 3), 0u);
  EXPECT_EQ(Qel1InputPlaybackFrame(&playback_, -1), 0u);
  EXPECT_EQ(Qel1InputPlaybackFrame(nullptr, 0), 0u);
  // A loaded playback replaces the live word, also past its end; an empty one does not.
  EXPECT_EQ(Qel1InputPlaybackWordOr(&playback_, 1, 0xABC), 0x10u);
  EXPECT_EQ(Qel1InputPlaybackWordOr(&playback_, 9, 0xABC), 0u);
  Qel1InputPlaybackFree(&playback_);
  EXPECT_EQ(Qel1InputPlaybackWordOr(&playback_, 1, 0xABC), 0xABCu);
  EXPECT_EQ(Qel1InputPlaybackWordOr(nullptr, 1, 0xABC), 0xABCu);
  Qel1InputPlaybackFree(nullptr);
}

TEST_F(InputPlayback, ARecordLoadsBackAsTheSamePlayback) {
  const std::string record = dir_.file("record.txt");
  setenv("QEL1_INPUT_RECORD", record.c_str(), 1);
  const std::vector<uint32_t> played = {0, 0x80, 0x80, 0xFFFFFF, 0x1000, 0xA, 0};
  for (uint32_t w : played) Qel1DebugRecordInput(w);
  Qel1InputRecordClose();
  EXPECT_EQ(qel_test::read_text(record), "0\n80\n80\nFFFFFF\n1000\nA\n0\n");
  ASSERT_EQ(Qel1InputPlaybackLoad(record.c_str(), &playback_, message_, sizeof(message_)), 1) << message_;
  EXPECT_EQ(words(), played);

  // Without the variable (or with an empty one) nothing is written.
  input_playback_reset_process_state_for_tests();
  setenv("QEL1_INPUT_RECORD", "", 1);
  Qel1DebugRecordInput(1);
  Qel1InputRecordClose();
}

// The frame loop's use: word n of the pad playback per emulated frame, into
// the record and the frame runner, with no window or keyboard involved.
std::vector<uint32_t> g_seen_pads;
void record_pads() { g_seen_pads.push_back(g_vexa->pad[0] | static_cast<uint32_t>(g_vexa->pad[1]) << kPad2Shift); }

TEST_F(InputPlayback, APlaybackDrivesThePadsOfHeadlessFrames) {
  ASSERT_EQ(load("# start, then walk right with B held on pad 1 and A on pad 2\n"
                 "8 2\n"
                 "100081 * 3\n"
                 "30 ; up and down together\n"),
            1)
      << message_;
  static const RtlGameInfo kGame = {"playback", nullptr, record_pads, nullptr, "pb", nullptr, nullptr, nullptr};
  RtlRegisterGame(&kGame);
  const std::vector<uint8_t> rom = qel_test::RomImage().bytes();
  ASSERT_NE(VexaInit(rom.data(), static_cast<uint32_t>(rom.size())), nullptr);
  const std::string record = dir_.file("record.txt");
  setenv("QEL1_INPUT_RECORD", record.c_str(), 1);
  g_seen_pads.clear();

  const uint32_t live_word = kPadStart;  // what the (absent) keyboard would give
  for (int64_t frame = 0; frame < 8; ++frame) {
    const uint32_t word = Qel1InputPlaybackWordOr(&playback_, frame, live_word);
    Qel1DebugRecordInput(word);
    RtlRunFrame(word);
  }
  Qel1InputRecordClose();
  const uint32_t walk = kPadRight | kPadB | kPadA << kPad2Shift;
  // Up and down together cancel in the frame runner; past the end no button.
  EXPECT_EQ(g_seen_pads, (std::vector<uint32_t>{kPadStart, kPadStart, walk, walk, walk, 0, 0, 0}));
  EXPECT_EQ(qel_test::read_text(record), "8\n8\n100081\n100081\n100081\n30\n0\n0\n");
}

}  // namespace
