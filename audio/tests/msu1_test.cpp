// MSU-1: enabling, pack directory resolution, registers, track loading, loop
// points and mixing.
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/audio_output.h"
#include "audio/msu1.h"
#include "audio/tests/audio_test_env.h"
#include "testsupport/named_pipe.h"

namespace {

class Msu1Test : public ::testing::Test {
 protected:
  void SetUp() override {
    qel_test::reset_runtime();
    RtlSetAudioOutputRate(44100);  // one track frame per output frame
  }
  void TearDown() override { unsetenv("VEXARECOMP_MSU1"); }

  // Enables MSU-1 with the given setting and returns what it printed.
  static std::string enable(const std::string& value) {
    setenv("VEXARECOMP_MSU1", value.c_str(), 1);
    testing::internal::CaptureStdout();
    msu1_init();
    return testing::internal::GetCapturedStdout();
  }
  // A track whose frame i holds (i, -i), with an optional "MSU1" header.
  static void write_track(const std::string& path, int frames, int64_t loop_point) {
    std::vector<uint8_t> bytes;
    if (loop_point >= 0) {
      bytes = {'M', 'S', 'U', '1'};
      for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<uint8_t>(loop_point >> (8 * b)));
    }
    for (int i = 0; i < frames; ++i) {
      const uint16_t l = static_cast<uint16_t>(i), r = static_cast<uint16_t>(-i);
      bytes.insert(bytes.end(), {static_cast<uint8_t>(l), static_cast<uint8_t>(l >> 8), static_cast<uint8_t>(r),
                                 static_cast<uint8_t>(r >> 8)});
    }
    qel_test::write_file(path, bytes);
  }
  static void play(uint16_t track, uint8_t control) {
    msu1_write(0x2004, static_cast<uint8_t>(track));
    msu1_write(0x2005, static_cast<uint8_t>(track >> 8));
    msu1_write(0x2007, control);
  }
  static std::vector<int16_t> mix(int frames) {
    std::vector<int16_t> out(static_cast<size_t>(frames) * 2, 0);
    msu1_mix(out.data(), frames);
    return out;
  }

  qel_test::TempDir dir_;
};

TEST_F(Msu1Test, UnsetStaysDisabledAndAutoAwaitsTheRomPath) {
  msu1_init();
  EXPECT_FALSE(msu1_enabled());
  const std::string printed = enable("Auto");
  EXPECT_EQ(printed, "[MSU-1] enabled: base='(awaiting ROM path)'\n");
  EXPECT_FALSE(msu1_enabled());
  EXPECT_EQ(msu1_read(0x2002), 0);
  msu1_set_rom_path("/games/v1.2/quillomar.sfc");
  EXPECT_TRUE(msu1_enabled());
  EXPECT_STREQ(msu1_base_path(), "/games/v1.2/quillomar");
}

TEST_F(Msu1Test, PackDirectoryPicksThePrefixWithTheMostTracks) {
  for (const char* name : {"song-1.pcm", "song-2.PCM", "other-1.pcm", "-3.pcm", "x-.pcm", "notes.txt"}) {
    qel_test::write_text(dir_.file(name), "x");
  }
  const std::string printed = enable(dir_.path() + "//");
  const std::string base = dir_.path() + "/song";
  EXPECT_STREQ(msu1_base_path(), base.c_str());
  EXPECT_NE(printed.find("[MSU-1] pack base auto-detected: " + base + " (2 tracks)\n"), std::string::npos);
  EXPECT_NE(printed.find("[MSU-1] enabled: base='" + base + "'"), std::string::npos);
}

TEST_F(Msu1Test, RegistersAndDataStream) {
  qel_test::write_text(dir_.file("pack.msu"), "HELLO");
  enable(dir_.file("pack"));
  ASSERT_TRUE(msu1_enabled());
  const char id[] = "S-MSU1";
  for (int i = 0; i < 6; ++i) EXPECT_EQ(msu1_read(static_cast<uint16_t>(0x2002 + i)), id[i]);
  for (uint16_t a = 0x2000; a <= 0x2003; ++a) msu1_write(a, a == 0x2000 ? 2 : 0);  // seek to 2
  EXPECT_EQ(msu1_read(0x2001), 'L');
  EXPECT_EQ(msu1_read(0x2001), 'L');
  EXPECT_EQ(msu1_read(0x2001), 'O');
  EXPECT_EQ(msu1_read(0x2001), 0);  // end of file
  play(7, 0x03);
  EXPECT_EQ(msu1_read(0x2000), 0x01 | 0x08 | 0x20);  // missing track: not playing
}

// A track or data file that is a named pipe (nobody writes to it) counts as
// missing at once: the emulated frame that asks for it is not held up.
TEST_F(Msu1Test, PipesAreNoTracks) {
  const qel_test::NamedPipe data(dir_.file("pack.msu"), "DATA");
  const qel_test::NamedPipe track(dir_.file("pack-2.pcm"), "MSU1");
  enable(dir_.file("pack"));
  ASSERT_TRUE(msu1_enabled());
  EXPECT_EQ(msu1_read(0x2001), 0);
  play(2, 0x03);
  EXPECT_EQ(msu1_read(0x2000), 0x01 | 0x08 | 0x20);  // missing track: not playing
}

TEST_F(Msu1Test, RepeatContinuesAtTheLoopPoint) {
  write_track(dir_.file("pack-2.pcm"), 1200, 1000);
  enable(dir_.file("pack"));
  play(2, 0x03);
  EXPECT_EQ(msu1_read(0x2000), 0x01 | 0x10 | 0x20);
  std::vector<int16_t> out = mix(1150);
  std::vector<int16_t> more = mix(200);
  out.insert(out.end(), more.begin(), more.end());
  for (int i = 0; i < 1350; ++i) {
    const int frame = i < 1200 ? i : 1000 + (i - 1200);
    ASSERT_EQ(out[2 * i], frame) << i;
    ASSERT_EQ(out[2 * i + 1], -frame) << i;
  }
}

TEST_F(Msu1Test, LoopPointBeyondTheTrackStopsPlayback) {
  write_track(dir_.file("pack-1.pcm"), 100, 0xFFFFFFFFll);  // x 4 passes 32 bits
  enable(dir_.file("pack"));
  play(1, 0x03);
  const std::vector<int16_t> out = mix(150);
  EXPECT_EQ(out[2 * 99], 99);
  EXPECT_EQ(out[2 * 120], 0);
  EXPECT_EQ(msu1_read(0x2000) & 0x10, 0);
}

TEST_F(Msu1Test, HeaderlessTrackPlaysWholeAndVolumeScales) {
  write_track(dir_.file("pack-3.pcm"), 50, -1);
  enable(dir_.file("pack"));
  play(3, 0x01);
  msu1_write(0x2006, 0);
  mix(10);  // volume 0: the track still advances
  msu1_write(0x2006, 128);
  const std::vector<int16_t> out = mix(5);
  EXPECT_EQ(out[0], 10 * 128 / 255);
  EXPECT_EQ(out[2 * 4], 14 * 128 / 255);
  // Without repeat the track stops at its end; the rest is silent.
  const std::vector<int16_t> tail = mix(50);
  EXPECT_EQ(tail[2 * 34], 49 * 128 / 255);
  EXPECT_EQ(tail[2 * 36], 0);
  EXPECT_EQ(msu1_read(0x2000) & 0x10, 0);
}

TEST_F(Msu1Test, ResamplesFrom44100ToTheOutputRate) {
  write_track(dir_.file("pack-4.pcm"), 2000, 0);
  enable(dir_.file("pack"));
  play(4, 0x01);
  RtlSetAudioOutputRate(32040);
  const std::vector<int16_t> out = mix(1000);
  EXPECT_EQ(out[2 * 999], static_cast<int>(999 * 44100.0 / 32040));
  const std::vector<int16_t> next = mix(1);
  EXPECT_EQ(next[0], static_cast<int>(1000 * 44100.0 / 32040));
}

}  // namespace
