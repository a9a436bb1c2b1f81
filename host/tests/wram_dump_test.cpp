// Work-RAM dumps: the settings' formats, the payload and its index, and what
// a missing folder, a full disk or a torn write to a pipe or a device does.
#include "host/wram_dump.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host/diag_output.h"
#include "testsupport/json_lite.h"
#include "testsupport/named_pipe.h"
#include "testsupport/test_env.h"
#include "testsupport/write_faults.h"

namespace {

using qel_test::JsonValue;

// Tears one write as a pipe does whose reader goes away: the write after
// `skip` more goes out with its first `keep` bytes only, and the call after
// it fails with EPIPE. The others are the system's own.
struct Tear {
  int skip = -1;  // -1: no tear
  size_t keep = 0;
  bool fail_next = false;
};
Tear s_tear;

ssize_t tearing_write(int fd, const void* data, size_t length) {
  if (s_tear.fail_next) {
    s_tear.fail_next = false;
    errno = EPIPE;
    return -1;
  }
  if (s_tear.skip != 0) {
    if (s_tear.skip > 0) --s_tear.skip;
    return write(fd, data, length);
  }
  s_tear.skip = -1;
  s_tear.fail_next = true;
  return write(fd, data, std::min(length, s_tear.keep));
}

// A frame that the index should describe, and where its bytes begin.
struct Dumped {
  int64_t frame;
  uint64_t offset;
};

class WramDumpTest : public testing::Test {
 protected:
  void SetUp() override {
    unsetenv("QEL1_WRAM_DUMP");
    unsetenv("QEL1_WRAM_DUMP_PATH");
    unsetenv("QEL1_WRAM_DUMP_RANGES");
    for (size_t i = 0; i < wram_.size(); ++i) wram_[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  }
  void TearDown() override {
    Qel1WramDumpClose(&dump_, nullptr, 0);
    Qel1WramDumpUseWriteForTests(nullptr);
    s_tear = Tear{};
  }

  int open(const char* window, const char* ranges = nullptr, const std::string& path = std::string()) {
    if (window != nullptr) setenv("QEL1_WRAM_DUMP", window, 1);
    setenv("QEL1_WRAM_DUMP_PATH", (path.empty() ? payload() : path).c_str(), 1);
    if (ranges != nullptr) setenv("QEL1_WRAM_DUMP_RANGES", ranges, 1);
    return Qel1WramDumpOpenFromEnvironment(&dump_, message_, sizeof(message_));
  }

  std::string payload() const { return dir_.file("dump.bin"); }

  std::vector<JsonValue> index_lines() const {
    std::vector<JsonValue> out;
    const std::string text = qel_test::read_text(payload() + ".jsonl");
    size_t start = 0;
    while (start < text.size()) {
      const size_t end = text.find('\n', start);
      JsonValue v;
      std::string error;
      EXPECT_TRUE(qel_test::parse_json(text.substr(start, end - start), &v, &error)) << error;
      out.push_back(v);
      start = end + 1;
    }
    return out;
  }

  // Dumps the frame with WRAM's first byte set to its number.
  bool frame(int64_t relative_frame) {
    wram_[0] = static_cast<uint8_t>(relative_frame);
    return Qel1WramDumpFrame(&dump_, relative_frame, static_cast<uint32_t>(relative_frame + 100), wram_.data(),
                             message_, sizeof(message_));
  }

  // The index holds its manifest and then exactly the lines of `frames`, each
  // whole; each line's offset is the expected one, and (with the payload)
  // its length and digest describe bytes of the payload whose first byte is
  // that frame's own.
  void expect_index(const std::string& index, const std::vector<Dumped>& frames,
                    const std::vector<uint8_t>* payload) const {
    ASSERT_FALSE(index.empty());
    EXPECT_EQ(index.back(), '\n') << "a whole last line";
    const std::vector<std::string> lines = qel_test::lines_of(index);
    ASSERT_EQ(lines.size(), frames.size() + 1) << index;
    JsonValue manifest;
    ASSERT_TRUE(qel_test::parse_json(lines[0], &manifest)) << lines[0];
    EXPECT_EQ(manifest.get("type")->string, "manifest");
    for (size_t i = 0; i < frames.size(); ++i) {
      SCOPED_TRACE(lines[i + 1]);
      JsonValue line;
      std::string error;
      ASSERT_TRUE(qel_test::parse_json(lines[i + 1], &line, &error)) << error;
      EXPECT_EQ(line.get("type")->string, "frame");
      EXPECT_EQ(line.get("relative_frame")->number, frames[i].frame);
      EXPECT_EQ(line.get("emulator_frame")->number, frames[i].frame + 100);
      EXPECT_EQ(line.get("offset")->number, frames[i].offset);
      EXPECT_EQ(line.get("length")->number, dump_.payload_size);
      if (payload == nullptr) continue;
      ASSERT_LE(frames[i].offset + dump_.payload_size, payload->size());
      const uint8_t* bytes = payload->data() + frames[i].offset;
      EXPECT_EQ(bytes[0], static_cast<uint8_t>(frames[i].frame));
      char digest[65];
      Qel1Sha256Hex(bytes, dump_.payload_size, digest);
      EXPECT_EQ(line.get("sha256")->string, digest);
    }
  }

  // The same for the files at their names.
  void expect_dumped(const std::vector<Dumped>& frames) const {
    const std::vector<uint8_t> bytes = qel_test::read_file(payload());
    expect_index(qel_test::read_text(payload() + ".jsonl"), frames, &bytes);
  }

  qel_test::TempDir dir_;
  Qel1WramDump dump_{};
  std::vector<uint8_t> wram_ = std::vector<uint8_t>(0x20000);
  char message_[256] = "";
};

TEST_F(WramDumpTest, TheWindowMustBeInclusiveFramesFromOne) {
  struct Case {
    const char* window;
    int result;
  };
  const Case cases[] = {{"5-5", 1},        {"1-1000000", 1}, {"0-5", -1},  {"5-4", -1},   {"1-1000001", -1},
                        {"+5-5", -1},      {" 5-5", -1},     {"5- 5", -1}, {"5-5 ", -1},  {"5", -1},
                        {"5-", -1},        {"-5", -1},       {"a-b", -1},  {"99999999999999999999-1", -1},
                        {"9-19", 1},       {"5x5", -1},      {"5+5", -1},  {"5--5", -1},  {"", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window);
    EXPECT_EQ(open(c.window), c.result) << message_;
    if (c.result < 0) {
      EXPECT_STREQ(message_, "QEL1_WRAM_DUMP must be inclusive relative frames first-last");
    }
    Qel1WramDumpClose(&dump_, nullptr, 0);
  }
  unsetenv("QEL1_WRAM_DUMP");
  snprintf(message_, sizeof(message_), "%s", "stale");
  EXPECT_EQ(Qel1WramDumpOpenFromEnvironment(&dump_, message_, sizeof(message_)), 0);
  EXPECT_FALSE(dump_.on);
  EXPECT_STREQ(message_, "");
}

TEST_F(WramDumpTest, RangesMustBeSortedAndApart) {
  struct Case {
    const char* ranges;
    int result;
    uint64_t payload_size;
  };
  const Case cases[] = {
      {"0-ff,100-1ff", 1, 0x200}, {"0-ff,", 1, 0x100},     {"1ffff-1ffff", 1, 1},     {"0-ff,ff-1ff", -1, 0},
      {"100-1ff,0-ff", -1, 0},    {"0-20000", -1, 0},      {"10-f", -1, 0},           {"0-ff,,", -1, 0},
      {",0-ff", -1, 0},           {"0x0-ff", -1, 0},       {"0-ff;100-1ff", -1, 0},   {"0 -ff", -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ranges);
    EXPECT_EQ(open("1-2", c.ranges), c.result) << message_;
    if (c.result > 0) {
      EXPECT_EQ(dump_.payload_size, c.payload_size);
    } else {
      EXPECT_STREQ(message_, "QEL1_WRAM_DUMP_RANGES must be sorted non-overlapping hex ranges");
    }
    Qel1WramDumpClose(&dump_, nullptr, 0);
  }
  std::string many;
  for (int i = 0; i < 33; ++i) many += std::to_string(i * 2) + "-" + std::to_string(i * 2) + ",";
  EXPECT_EQ(open("1-2", many.c_str()), -1);
  Qel1WramDumpClose(&dump_, nullptr, 0);
  many.resize(many.size() - 6);  // 32 ranges: the last, "64-64,", cut
  EXPECT_EQ(open("1-2", many.c_str()), 1) << message_;
}

TEST_F(WramDumpTest, ThePathIsRequiredAndLimited) {
  setenv("QEL1_WRAM_DUMP", "1-2", 1);
  EXPECT_EQ(Qel1WramDumpOpenFromEnvironment(&dump_, message_, sizeof(message_)), -1);
  EXPECT_STREQ(message_, "QEL1_WRAM_DUMP_PATH is required and is too long or empty");
  EXPECT_EQ(open("1-2", nullptr, std::string(768, 'p')), -1);
  EXPECT_STREQ(message_, "QEL1_WRAM_DUMP_PATH is required and is too long or empty");
}

TEST_F(WramDumpTest, FramesOfTheWindowAreDumpedWithTheirIndex) {
  ASSERT_EQ(open("5-7", "10-1f,100-10f"), 1) << message_;
  for (int64_t frame = 1; frame <= 9; ++frame) {
    wram_[0x10] = static_cast<uint8_t>(frame);
    ASSERT_TRUE(Qel1WramDumpFrame(&dump_, frame, static_cast<uint32_t>(frame + 100), wram_.data(), message_,
                                  sizeof(message_)));
  }
  // Each frame is in the files under their own names as soon as it is dumped.
  EXPECT_EQ(qel_test::read_file(payload()).size(), 3u * 32);
  EXPECT_EQ(index_lines().size(), 4u);
  ASSERT_TRUE(Qel1WramDumpClose(&dump_, message_, sizeof(message_))) << message_;
  const std::vector<uint8_t> bytes = qel_test::read_file(payload());
  ASSERT_EQ(bytes.size(), 3u * 32);
  const std::vector<JsonValue> lines = index_lines();
  ASSERT_EQ(lines.size(), 4u);
  const std::string index = qel_test::read_text(payload() + ".jsonl");
  EXPECT_EQ(index.substr(0, index.find('\n') + 1),
            "{\"schema\":\"qel1.wram.dump.v1\",\"type\":\"manifest\",\"first_frame\":5,\"last_frame\":7,"
            "\"payload_size\":32,\"ranges\":[[\"00010\",\"0001f\"],[\"00100\",\"0010f\"]]}\n");
  for (int k = 0; k < 3; ++k) {
    const JsonValue& line = lines[k + 1];
    EXPECT_EQ(line.get("type")->string, "frame");
    EXPECT_EQ(line.get("relative_frame")->number, 5 + k);
    EXPECT_EQ(line.get("emulator_frame")->number, 105 + k);
    EXPECT_EQ(line.get("offset")->number, 32 * k);
    EXPECT_EQ(line.get("length")->number, 32);
    // The payload holds the ranges in order, the frame byte first.
    const uint8_t* frame = bytes.data() + 32 * k;
    EXPECT_EQ(frame[0], 5 + k);
    EXPECT_EQ(std::vector<uint8_t>(frame + 1, frame + 16), std::vector<uint8_t>(wram_.begin() + 0x11, wram_.begin() + 0x20));
    EXPECT_EQ(std::vector<uint8_t>(frame + 16, frame + 32),
              std::vector<uint8_t>(wram_.begin() + 0x100, wram_.begin() + 0x110));
    char digest[65];
    Qel1Sha256Hex(frame, 32, digest);
    EXPECT_EQ(line.get("sha256")->string, digest);
  }
}

TEST_F(WramDumpTest, WithoutRangesEachFrameIsAllOfWram) {
  ASSERT_EQ(open("1-2"), 1) << message_;
  ASSERT_TRUE(Qel1WramDumpFrame(&dump_, 1, 1, wram_.data(), message_, sizeof(message_)));
  ASSERT_TRUE(Qel1WramDumpFrame(&dump_, 2, 2, wram_.data(), message_, sizeof(message_)));
  ASSERT_TRUE(Qel1WramDumpClose(&dump_, message_, sizeof(message_)));
  EXPECT_EQ(qel_test::read_file(payload()).size(), 2u * 131072);
  const std::vector<JsonValue> lines = index_lines();
  ASSERT_EQ(lines.size(), 3u);
  const JsonValue* ranges = lines[0].get("ranges");
  ASSERT_NE(ranges, nullptr);
  ASSERT_EQ(ranges->array.size(), 1u);
  EXPECT_EQ(ranges->array[0].array[0].string, "00000");
  EXPECT_EQ(ranges->array[0].array[1].string, "1ffff");
  EXPECT_EQ(lines[2].get("offset")->number, 131072);
}

TEST_F(WramDumpTest, AMissingFolderLeavesTheDumpOffAndThePlayGoesOn) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(open("1-2", nullptr, dir_.file("gone/dump.bin")), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[wram-dump] cannot create " + dir_.file("gone/dump.bin") +
                     ": No such file or directory; no WRAM dump is written\n");
  EXPECT_FALSE(dump_.on);
  EXPECT_TRUE(Qel1WramDumpFrame(&dump_, 1, 1, wram_.data(), message_, sizeof(message_)));
  EXPECT_TRUE(Qel1WramDumpClose(&dump_, message_, sizeof(message_)));
}

// The index cannot be created while the payload can: neither is kept.
TEST_F(WramDumpTest, AnIndexThatCannotBeCreatedLeavesTheDumpOff) {
  ASSERT_EQ(mkdir((payload() + ".jsonl").c_str(), 0777), 0);  // a folder in the way
  testing::internal::CaptureStderr();
  EXPECT_EQ(open("1-2"), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[wram-dump] cannot create " + payload() + ".jsonl: Is a directory; no WRAM dump is written\n");
  EXPECT_FALSE(dump_.on);
  EXPECT_TRUE(Qel1WramDumpFrame(&dump_, 1, 1, wram_.data(), message_, sizeof(message_)));
  EXPECT_TRUE(Qel1WramDumpClose(&dump_, message_, sizeof(message_)));
  EXPECT_NE(access(payload().c_str(), F_OK), 0);
}

// The payload fills the disk in the middle of the third frame (1000 bytes a
// frame, room for 2500): the torn bytes are cut off, the frames before stay
// in both files and the dump stays on; a frame with still no room fails the
// same way, and once there is room a later frame goes in where the third
// would have.
TEST_F(WramDumpTest, APayloadThatFillsTheDiskKeepsTheFramesBeforeIt) {
  ASSERT_EQ(open("1-10", "0-3e7"), 1) << message_;
  auto limit = std::make_unique<qel_test::FileSizeLimit>(2500);
  testing::internal::CaptureStderr();
  for (int64_t n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    snprintf(message_, sizeof(message_), "%s", "stale");
    const bool written = frame(n);
    EXPECT_EQ(written, n <= 2);
    if (!written) {
      EXPECT_STREQ(message_, "unable to write WRAM dump payload");
    }
  }
  const std::string err = testing::internal::GetCapturedStderr();
  limit.reset();
  const std::string failed = "[wram-dump] could not write " + payload() + ": File too large; frame ";
  EXPECT_EQ(err, failed + "3 is not in the dump\n" + failed + "4 is not in the dump\n");
  EXPECT_TRUE(dump_.on);
  EXPECT_EQ(qel_test::read_file(payload()).size(), 2000u);
  expect_dumped({{1, 0}, {2, 1000}});

  ASSERT_TRUE(frame(5)) << message_;
  EXPECT_EQ(qel_test::read_file(payload()).size(), 3000u);
  expect_dumped({{1, 0}, {2, 1000}, {5, 2000}});
  ASSERT_TRUE(Qel1WramDumpClose(&dump_, message_, sizeof(message_))) << message_;
  expect_dumped({{1, 0}, {2, 1000}, {5, 2000}});
}

// One byte a frame: the index fills the disk in the middle of the fourth
// frame's line. The torn line is cut off, and so is the fourth frame's byte,
// which no line describes; once there is room a later frame's line follows
// the third's and its byte the third's.
TEST_F(WramDumpTest, AnIndexThatFillsTheDiskKeepsTheFramesBeforeIt) {
  ASSERT_EQ(open("1-10", "0-0"), 1) << message_;
  for (int64_t n = 1; n <= 3; ++n) ASSERT_TRUE(frame(n)) << message_;
  const size_t whole = qel_test::read_text(payload() + ".jsonl").size();
  auto limit = std::make_unique<qel_test::FileSizeLimit>(whole + 50);
  testing::internal::CaptureStderr();
  for (int64_t n = 4; n <= 5; ++n) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(frame(n));
    EXPECT_STREQ(message_, "unable to write WRAM dump index");
  }
  const std::string err = testing::internal::GetCapturedStderr();
  limit.reset();
  const std::string failed = "[wram-dump] could not write " + payload() + ".jsonl: File too large; frame ";
  EXPECT_EQ(err, failed + "4 is not in the dump\n" + failed + "5 is not in the dump\n");
  EXPECT_TRUE(dump_.on);
  EXPECT_EQ(qel_test::read_text(payload() + ".jsonl").size(), whole);
  EXPECT_EQ(qel_test::read_file(payload()).size(), 3u);
  expect_dumped({{1, 0}, {2, 1}, {3, 2}});

  ASSERT_TRUE(frame(6)) << message_;
  ASSERT_TRUE(Qel1WramDumpClose(&dump_, message_, sizeof(message_))) << message_;
  EXPECT_EQ(qel_test::read_file(payload()).size(), 4u);
  expect_dumped({{1, 0}, {2, 1}, {3, 2}, {6, 3}});
}

// A device cannot take bytes back: when the index line of the fourth frame
// fails, that frame's bytes have gone into the payload all the same, and the
// next frame's offset comes after them.
TEST_F(WramDumpTest, BytesThatWentIntoADeviceCountInTheNextOffset) {
  ASSERT_EQ(symlink("/dev/null", payload().c_str()), 0);
  ASSERT_EQ(open("1-10", "0-f"), 1) << message_;
  for (int64_t n = 1; n <= 3; ++n) ASSERT_TRUE(frame(n)) << message_;
  const size_t whole = qel_test::read_text(payload() + ".jsonl").size();
  auto limit = std::make_unique<qel_test::FileSizeLimit>(whole + 50);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(frame(4));
  testing::internal::GetCapturedStderr();
  limit.reset();
  EXPECT_STREQ(message_, "unable to write WRAM dump index");
  ASSERT_TRUE(frame(5)) << message_;
  ASSERT_TRUE(Qel1WramDumpClose(&dump_, message_, sizeof(message_))) << message_;
  expect_index(qel_test::read_text(payload() + ".jsonl"), {{1, 0}, {2, 16}, {3, 32}, {5, 64}}, nullptr);
}

// A pipe that takes 5 bytes of the second frame and then fails: those bytes
// stay in the pipe, so the third frame's offset comes after them, and the
// bytes read from the pipe there are the third frame's.
TEST_F(WramDumpTest, APayloadPipeThatTakesPartOfAFrameMovesTheNextOffset) {
  qel_test::PipeReader reader(payload());
  ASSERT_EQ(open("1-10", "0-f"), 1) << message_;
  Qel1WramDumpUseWriteForTests(tearing_write);
  ASSERT_TRUE(frame(1)) << message_;
  s_tear = Tear{0, 5};
  testing::internal::CaptureStderr();
  EXPECT_FALSE(frame(2));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_STREQ(message_, "unable to write WRAM dump payload");
  EXPECT_EQ(err, "[wram-dump] could not write " + payload() + ": Broken pipe; frame 2 is not in the dump\n");
  ASSERT_TRUE(frame(3)) << message_;
  ASSERT_TRUE(Qel1WramDumpClose(&dump_, message_, sizeof(message_))) << message_;
  const std::string text = reader.text();
  const std::vector<uint8_t> bytes(text.begin(), text.end());
  ASSERT_EQ(bytes.size(), 16u + 5u + 16u);
  EXPECT_EQ(bytes[16], 2) << "the torn frame's first bytes";
  expect_index(qel_test::read_text(payload() + ".jsonl"), {{1, 0}, {3, 21}}, &bytes);
}

// An index pipe that takes 40 bytes of the second frame's line and then
// fails: that part of a line stays in the pipe, so the next line starts on a
// line of its own (not glued onto it); the second frame's bytes are cut off
// the payload.
TEST_F(WramDumpTest, AnIndexPipeThatTakesPartOfALineStartsTheNextOnItsOwn) {
  qel_test::PipeReader reader(payload() + ".jsonl");
  ASSERT_EQ(open("1-10", "0-f"), 1) << message_;
  Qel1WramDumpUseWriteForTests(tearing_write);
  ASSERT_TRUE(frame(1)) << message_;
  s_tear = Tear{1, 40};  // the payload's write goes whole, the line's is torn
  testing::internal::CaptureStderr();
  EXPECT_FALSE(frame(2));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_STREQ(message_, "unable to write WRAM dump index");
  EXPECT_EQ(err, "[wram-dump] could not write " + payload() + ".jsonl: Broken pipe; frame 2 is not in the dump\n");
  ASSERT_TRUE(frame(3)) << message_;
  ASSERT_TRUE(frame(4)) << message_;
  ASSERT_TRUE(Qel1WramDumpClose(&dump_, message_, sizeof(message_))) << message_;
  const std::vector<std::string> lines = qel_test::lines_of(reader.text());
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[2], "{\"schema\":\"qel1.wram.dump.v1\",\"type\":\"fr") << "the torn part, on a line of its own";
  std::string index;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i != 2) index += lines[i] + "\n";
  }
  const std::vector<uint8_t> bytes = qel_test::read_file(payload());
  EXPECT_EQ(bytes.size(), 3u * 16);
  expect_index(index, {{1, 0}, {3, 16}, {4, 32}}, &bytes);
}

}  // namespace
