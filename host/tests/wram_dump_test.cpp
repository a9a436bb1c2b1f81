// Work-RAM dumps: the settings' formats, the payload and its index, and what
// a missing folder or a full disk does.
#include "host/wram_dump.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/json_lite.h"
#include "testsupport/test_env.h"
#include "testsupport/write_faults.h"

namespace {

using qel_test::JsonValue;

class WramDumpTest : public testing::Test {
 protected:
  void SetUp() override {
    unsetenv("QEL1_WRAM_DUMP");
    unsetenv("QEL1_WRAM_DUMP_PATH");
    unsetenv("QEL1_WRAM_DUMP_RANGES");
    for (size_t i = 0; i < wram_.size(); ++i) wram_[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  }
  void TearDown() override { Qel1WramDumpClose(&dump_, nullptr, 0); }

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

// One byte a frame: the index lines fill the disk before the payload does.
TEST_F(WramDumpTest, AnIndexThatFillsTheDiskStopsTheDumpToo) {
  ASSERT_EQ(open("1-1000", "0-0"), 1) << message_;
  auto limit = std::make_unique<qel_test::FileSizeLimit>(8192);
  testing::internal::CaptureStderr();
  int failures = 0;
  for (int64_t frame = 1; frame <= 1000 && dump_.on; ++frame) {
    if (!Qel1WramDumpFrame(&dump_, frame, 1, wram_.data(), message_, sizeof(message_))) {
      ++failures;
      EXPECT_STREQ(message_, "unable to write WRAM dump index");
    }
  }
  const std::string err = testing::internal::GetCapturedStderr();
  limit.reset();
  EXPECT_EQ(failures, 1);
  EXPECT_NE(err.find("[wram-dump] could not write " + payload() + ".jsonl"), std::string::npos) << err;
  EXPECT_FALSE(dump_.on);
  EXPECT_TRUE(Qel1WramDumpClose(&dump_, message_, sizeof(message_)));
  for (const std::string& f : {payload(), payload() + ".jsonl"}) {
    EXPECT_NE(access(f.c_str(), F_OK), 0) << f;
    EXPECT_EQ(qel_test::temporaries_beside(f), std::vector<std::string>{});
  }
}

TEST_F(WramDumpTest, AFullDiskStopsTheDumpAndLeavesNoTornFiles) {
  ASSERT_EQ(open("1-100"), 1) << message_;
  const qel_test::FileSizeLimit limit(300000);
  testing::internal::CaptureStderr();
  int failures = 0;
  for (int64_t frame = 1; frame <= 10; ++frame) {
    if (!Qel1WramDumpFrame(&dump_, frame, 1, wram_.data(), message_, sizeof(message_))) {
      ++failures;
      EXPECT_STREQ(message_, "unable to write WRAM dump payload");
    }
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(failures, 1);
  EXPECT_NE(err.find("[wram-dump] could not write " + payload()), std::string::npos) << err;
  EXPECT_FALSE(dump_.on);
  EXPECT_TRUE(Qel1WramDumpClose(&dump_, message_, sizeof(message_)));
  for (const std::string& f : {payload(), payload() + ".jsonl"}) {
    EXPECT_NE(access(f.c_str(), F_OK), 0) << f;
    EXPECT_EQ(qel_test::temporaries_beside(f), std::vector<std::string>{});
  }
}

}  // namespace
