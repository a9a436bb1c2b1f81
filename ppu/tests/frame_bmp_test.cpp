// Frame presentation copy and the BMP dumps: file layout, the single dump,
// the series, and the cap on a series after a jump of the frame counter.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "ppu/frame_bmp.h"
#include "runtime/rtl.h"
#include "testsupport/child_run.h"
#include "testsupport/reset_hooks.h"
#include "testsupport/test_env.h"
#include "testsupport/write_faults.h"

namespace {

// Dump state outlives a single test; without this hook, call counts and the series position could
// carry over into the next one.
static qel_test::ResetHookRegistrar s_bmp_reset(&frame_bmp_reset_process_state_for_tests);

using Bytes = std::vector<uint8_t>;

// Reads n bytes, at most 4, as a little-endian number, starting from the highest: 4E 00 00 00
// gives 78. The caller must make sure that at + n lies within the buffer.
uint32_t le(const Bytes& b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[at + i];
  return v;
}

// Names come back sorted because readdir promises no order, and the tests compare whole lists or
// look at the last name. A directory that cannot be opened also gives an empty list.
std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class FrameBmpTest : public ::testing::Test {
 protected:
  // Any further variable that a test sets belongs in this list, or its value would leak into later
  // tests.
  static constexpr const char* kVars[] = {"VEXARECOMP_FRAME_BMP",       "VEXARECOMP_FRAME_BMP_FRAME",
                                          "VEXARECOMP_FRAME_BMP_DIR",   "VEXARECOMP_FRAME_BMP_START",
                                          "VEXARECOMP_FRAME_BMP_END",   "VEXARECOMP_FRAME_BMP_STEP"};
  void SetUp() override {
    for (const char* v : kVars) unsetenv(v);
    qel_test::reset_runtime();
    pixels.resize(3 * 2);
    // Pixel i is the base plus i in every byte, so pixel 5 is 0x05152535. All pixels and the four
    // bytes within each differ, which makes a swapped row, column or channel show up.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = 0x00102030u + static_cast<uint32_t>(i) * 0x01010101u;
  }
  void TearDown() override {
    for (const char* v : kVars) unsetenv(v);
  }
  // Sets the frame counter before the call, since the dumps take their frame number from it. The
  // null target leaves just the dump side to be tested.
  void present(uint32_t frame) {
    vexa_frame_counter = frame;
    RtlWidescreenPresent(nullptr, 0, pixels.data(), 3, 2);
  }

  qel_test::TempDir dir;
  std::vector<uint32_t> pixels;
};

TEST_F(FrameBmpTest, FileLayout) {
  const std::string path = dir.file("f.bmp");
  ASSERT_TRUE(FrameBmpWrite(path.c_str(), pixels.data(), 3, 2));
  const Bytes b = qel_test::read_file(path);
  // 54 is the 14-byte file header plus the 40-byte info header; 3 x 2 pixels of 4 bytes add 24.
  // Rows of 32-bit pixels need no padding.
  ASSERT_EQ(b.size(), 54u + 24u);
  EXPECT_EQ(b[0], 'B');
  EXPECT_EQ(b[1], 'M');
  EXPECT_EQ(le(b, 2, 4), 78u);
  EXPECT_EQ(le(b, 6, 4), 0u);
  EXPECT_EQ(le(b, 10, 4), 54u);
  EXPECT_EQ(le(b, 14, 4), 40u);
  EXPECT_EQ(le(b, 18, 4), 3u);
  EXPECT_EQ(static_cast<int32_t>(le(b, 22, 4)), -2);  // top row first
  EXPECT_EQ(le(b, 26, 2), 1u);
  EXPECT_EQ(le(b, 28, 2), 32u);
  EXPECT_EQ(le(b, 30, 4), 0u);
  EXPECT_EQ(le(b, 34, 4), 24u);
  for (size_t at = 38; at < 54; ++at) EXPECT_EQ(b[at], 0) << at;
  // Pixels as stored: blue, green, red, alpha.
  EXPECT_EQ(b[54], 0x30);
  EXPECT_EQ(b[55], 0x20);
  EXPECT_EQ(b[56], 0x10);
  EXPECT_EQ(b[57], 0x00);
  for (size_t i = 0; i < pixels.size(); ++i) EXPECT_EQ(le(b, 54 + 4 * i, 4), pixels[i]);
  EXPECT_FALSE(FrameBmpWrite(dir.file("missing/f.bmp").c_str(), pixels.data(), 3, 2));
}

TEST_F(FrameBmpTest, PresentCopiesRowsAtThePitch) {
  std::vector<uint32_t> dst(5 * 2, 0xEEEEEEEEu);
  // The pitch is in bytes: 20 for five entries, of which a row fills three. Row 1 therefore starts
  // at entry 5, and entries 3 and 8 must keep their fill value.
  RtlWidescreenPresent(dst.data(), 5 * 4, pixels.data(), 3, 2);
  EXPECT_EQ(dst[0], pixels[0]);
  EXPECT_EQ(dst[2], pixels[2]);
  EXPECT_EQ(dst[3], 0xEEEEEEEEu);
  EXPECT_EQ(dst[5], pixels[3]);
  EXPECT_EQ(dst[7], pixels[5]);
  EXPECT_EQ(dst[8], 0xEEEEEEEEu);
}

TEST_F(FrameBmpTest, SingleDumpAtItsFrameOnly) {
  const std::string path = dir.file("one.bmp");
  setenv("VEXARECOMP_FRAME_BMP", path.c_str(), 1);
  setenv("VEXARECOMP_FRAME_BMP_FRAME", "5", 1);
  present(4);
  EXPECT_TRUE(list_dir(dir.path()).empty());
  present(7);  // the first call at or past the target
  const Bytes first = qel_test::read_file(path);
  ASSERT_EQ(first.size(), 78u);
  // Changes the picture so that a second write at frame 8 would alter the file and be noticed.
  pixels[0] = 0xFFFFFFFFu;
  present(8);
  EXPECT_EQ(qel_test::read_file(path), first);
}

TEST_F(FrameBmpTest, SingleDumpWithoutFrameRefreshesEverySixtyCalls) {
  const std::string path = dir.file("live.bmp");
  setenv("VEXARECOMP_FRAME_BMP", path.c_str(), 1);
  // With no target frame, it is calls that count: 59 write nothing and the 60th writes the file.
  for (int i = 1; i < 60; ++i) present(i);
  EXPECT_TRUE(list_dir(dir.path()).empty());
  present(60);
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"live.bmp"});
}

// The refreshed picture is written whole: a refresh that cannot be written
// (a full disk) leaves the previous picture as it was and says nothing, and
// a pipe that no program reads at the path is refused at once.
TEST_F(FrameBmpTest, ARefreshThatCannotBeWrittenKeepsThePreviousPicture) {
  const std::string path = dir.file("live.bmp");
  setenv("VEXARECOMP_FRAME_BMP", path.c_str(), 1);
  for (int i = 1; i <= 60; ++i) present(i);
  const Bytes first = qel_test::read_file(path);
  ASSERT_EQ(first.size(), 78u);
  pixels[0] = 0xFFFFFFFFu;
  {
    // The fault lasts for this block only. Calls 61 to 120 include one refresh, the 120th, which
    // therefore meets the full disk.
    qel_test::WriteFault full(qel_test::WriteFault::Kind::kDiskFull, path);
    testing::internal::CaptureStderr();
    for (int i = 61; i <= 120; ++i) present(i);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
  EXPECT_EQ(qel_test::read_file(path), first);
  // The failed attempt must not leave a partial or temporary file beside the picture.
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"live.bmp"});
  // With the fault gone, the refresh at call 180 succeeds, so one failure does not end the dumps.
  for (int i = 121; i <= 180; ++i) present(i);
  EXPECT_NE(qel_test::read_file(path), first);

  const std::string pipe = dir.file("live.pipe");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // Opening a pipe for writing normally waits for a reader, so the attempt runs in a child
  // process, where a hang can be reported. The child exits with 1 if the write succeeded, so
  // status 0 means it was refused.
  const qel_test::ChildRun run = qel_test::run_in_child([&] {
    _exit(FrameBmpWrite(pipe.c_str(), pixels.data(), 3, 2) ? 1 : 0);
  });
  EXPECT_TRUE(run.finished) << "the open waited";
  EXPECT_EQ(run.status, 0) << "refused";
}

TEST_F(FrameBmpTest, SeriesWritesEveryDueFrameWithTheSamePicture) {
  setenv("VEXARECOMP_FRAME_BMP_DIR", dir.path().c_str(), 1);
  setenv("VEXARECOMP_FRAME_BMP_START", "10", 1);
  setenv("VEXARECOMP_FRAME_BMP_STEP", "5", 1);
  setenv("VEXARECOMP_FRAME_BMP_END", "30", 1);
  present(9);
  EXPECT_TRUE(list_dir(dir.path()).empty());
  // The counter jumps from 9 to 21, so frames 10, 15 and 20 fall due in one call and are all
  // written from the picture at hand.
  present(21);
  const std::vector<std::string> want = {"frame_000010.bmp", "frame_000015.bmp", "frame_000020.bmp"};
  EXPECT_EQ(list_dir(dir.path()), want);
  EXPECT_EQ(qel_test::read_file(dir.file("frame_000010.bmp")), qel_test::read_file(dir.file("frame_000020.bmp")));
  present(40);  // 25 and 30; 35 lies past the end
  EXPECT_EQ(list_dir(dir.path()).size(), 5u);
  EXPECT_EQ(list_dir(dir.path()).back(), "frame_000030.bmp");
}

TEST_F(FrameBmpTest, SeriesStepZeroMeansSixty) {
  setenv("VEXARECOMP_FRAME_BMP_DIR", dir.path().c_str(), 1);
  setenv("VEXARECOMP_FRAME_BMP_STEP", "0", 1);
  // Without a start or end the series begins at frame 0 and has no upper bound here; step 60 makes
  // 0, 60 and 120 due by frame 130.
  present(130);
  EXPECT_EQ(list_dir(dir.path()),
            (std::vector<std::string>{"frame_000000.bmp", "frame_000060.bmp", "frame_000120.bmp"}));
}

TEST_F(FrameBmpTest, SeriesAfterALargeJumpIsCapped) {
  setenv("VEXARECOMP_FRAME_BMP_DIR", dir.path().c_str(), 1);
  setenv("VEXARECOMP_FRAME_BMP_STEP", "1", 1);
  present(0);
  ASSERT_EQ(list_dir(dir.path()).size(), 1u);
  // Frames 1 to 100000 are all due at once, but only the last 16 are written, 99985 to 100000. The
  // extra 1 in the count is the file from frame 0.
  present(100000);  // a state load far ahead
  const std::vector<std::string> names = list_dir(dir.path());
  ASSERT_EQ(names.size(), 1u + kFrameBmpSeriesCap);
  EXPECT_EQ(names[1], "frame_099985.bmp");  // the latest due frames
  EXPECT_EQ(names.back(), "frame_100000.bmp");
  present(100001);  // and the series goes on from there
  EXPECT_EQ(list_dir(dir.path()).back(), "frame_100001.bmp");
  // Just one file is added: the frames dropped by the cap are not made up for later.
  EXPECT_EQ(list_dir(dir.path()).size(), 2u + kFrameBmpSeriesCap);
}

}  // namespace
