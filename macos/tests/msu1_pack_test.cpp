// MSU-1 packs: opening, the cue rules of the song observer, the mixer and the
// mute of the game's own music.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "macos/frontend_reset.h"
#include "macos/haptics.h"
#include "macos/msu1_pack.h"
#include "testsupport/reset_hooks.h"
#include "testsupport/rom_image.h"
#include "testsupport/test_env.h"

namespace {

static qel_test::ResetHookRegistrar s_reset(&frontend_reset_process_state_for_tests);

using Frame = std::pair<int16_t, int16_t>;

std::vector<uint8_t> track_bytes(uint32_t loop_point, const std::vector<Frame>& frames) {
  std::vector<uint8_t> bytes = {'M', 'S', 'U', '1'};
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(loop_point >> (8 * i)));
  for (const Frame& f : frames) {
    for (int16_t s : {f.first, f.second}) {
      bytes.push_back(static_cast<uint8_t>(s));
      bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
    }
  }
  return bytes;
}

// Frames 0..count-1 whose left sample is 100 * (index + 1) and right its negative.
std::vector<Frame> ramp(int count) {
  std::vector<Frame> frames;
  for (int i = 0; i < count; ++i) frames.push_back({static_cast<int16_t>(100 * (i + 1)), static_cast<int16_t>(-100 * (i + 1))});
  return frames;
}

class Msu1Pack : public testing::Test {
 protected:
  void SetUp() override {
    qel_test::reset_runtime();
    for (const char* name : {kQel1Msu1GainEnv, "QEL1_MSU1_PACK", "QEL1_MSU1_DISABLE"}) unsetenv(name);
  }
  void TearDown() override {
    Qel1Msu1Close(pack_);
    for (const char* name : {kQel1Msu1GainEnv, "QEL1_MSU1_PACK", "QEL1_MSU1_DISABLE"}) unsetenv(name);
  }

  void track(unsigned n, uint32_t loop_point, const std::vector<Frame>& frames, const char* prefix = "track-") {
    qel_test::write_file(dir_.file(prefix + std::to_string(n) + ".pcm"), track_bytes(loop_point, frames));
  }
  Qel1Msu1Pack* open(std::string* error = nullptr) {
    char reason[192];
    memset(reason, 'x', sizeof(reason));
    pack_ = Qel1Msu1Open(dir_.path().c_str(), reason, sizeof(reason));
    if (error != nullptr) *error = reason;
    return pack_;
  }
  // Mixes count frames into silence at the rate.
  std::vector<int16_t> mix(int count, unsigned rate) {
    std::vector<int16_t> buffer(static_cast<size_t>(count) * 2, 0);
    Qel1Msu1Mix(pack_, buffer.data(), count, 2, rate);
    return buffer;
  }

  qel_test::TempDir dir_;
  Qel1Msu1Pack* pack_ = nullptr;
};

TEST_F(Msu1Pack, OpeningNeedsAValidFirstTrack) {
  std::string error;
  track(2, 0, ramp(4));
  EXPECT_EQ(open(&error), nullptr);
  EXPECT_EQ(error, "MSU-1 pack has no valid track 1");

  track(1, 0, ramp(4));
  ASSERT_NE(open(&error), nullptr);
  EXPECT_EQ(error, "");
  EXPECT_STREQ(Qel1Msu1Directory(pack_), dir_.path().c_str());
  EXPECT_EQ(pack_->tracks[0].frames, 4u);
  EXPECT_TRUE(pack_->tracks[1].valid);
  EXPECT_FALSE(pack_->tracks[2].valid);
}

TEST_F(Msu1Pack, OpeningRefusesEmptyAndLongDirectories) {
  char error[64];
  EXPECT_EQ(Qel1Msu1Open("", error, sizeof(error)), nullptr);
  EXPECT_STREQ(error, "MSU-1 directory is empty");
  EXPECT_EQ(Qel1Msu1Open(nullptr, error, sizeof(error)), nullptr);
  const std::string long_path(1024, 'a');
  EXPECT_EQ(Qel1Msu1Open(long_path.c_str(), error, sizeof(error)), nullptr);
  EXPECT_STREQ(error, "MSU-1 directory path is too long");
  // The reason is cut to the buffer.
  char small[6];
  EXPECT_EQ(Qel1Msu1Open("", small, sizeof(small)), nullptr);
  EXPECT_STREQ(small, "MSU-1");
}

TEST_F(Msu1Pack, NotATrackIsSkipped) {
  track(1, 0, ramp(2));
  qel_test::write_file(dir_.file("track-2.pcm"), {'M', 'S', 'U', '1', 0, 0, 0, 0, 1, 2, 3});  // 11 bytes
  std::vector<uint8_t> wrong = track_bytes(0, ramp(2));
  wrong[0] = 'X';
  qel_test::write_file(dir_.file("track-3.pcm"), wrong);
  ASSERT_NE(open(), nullptr);
  EXPECT_FALSE(pack_->tracks[1].valid);
  EXPECT_FALSE(pack_->tracks[2].valid);
  EXPECT_EQ(pack_->tracks[1].fd, -1);
}

TEST_F(Msu1Pack, TrackFileNames) {
  track(1, 0, ramp(2), "qel_msu-");
  // Both names of track 3: the "track-" file is used.
  track(3, 0, ramp(5));
  track(3, 0, ramp(7), "qel_msu-");
  // Track 4's "track-" file exists but cannot be opened (a link to itself):
  // the second name is not tried.
  ASSERT_EQ(symlink("track-4.pcm", dir_.file("track-4.pcm").c_str()), 0);
  track(4, 0, ramp(3), "qel_msu-");
  // Track 5's "track-" file is a folder: opened, not a track, skipped.
  ASSERT_EQ(mkdir(dir_.file("track-5.pcm").c_str(), 0755), 0);
  track(5, 0, ramp(3), "qel_msu-");
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(pack_->tracks[0].frames, 2u);
  EXPECT_EQ(pack_->tracks[2].frames, 5u);
  EXPECT_FALSE(pack_->tracks[3].valid);
  EXPECT_FALSE(pack_->tracks[4].valid);
}

TEST_F(Msu1Pack, GainFromTheEnvironment) {
  track(1, 0, ramp(2));
  const struct {
    const char* value;
    double gain;
  } cases[] = {{"2", 2.0}, {"0", 0.0}, {"4", 4.0}, {"0.5", 0.5}, {"4.01", 1.0}, {"-1", 1.0},
               {"2x", 1.0}, {"", 1.0}, {"0x2", 1.0}, {"inf", 1.0}, {"nan", 1.0}, {" 2", 1.0}};
  for (const auto& c : cases) {
    setenv(kQel1Msu1GainEnv, c.value, 1);
    ASSERT_NE(open(), nullptr);
    EXPECT_DOUBLE_EQ(pack_->gain, c.gain) << c.value;
    Qel1Msu1Close(pack_);
    pack_ = nullptr;
  }
}

// A gain that is not a volume from 0 to 4 is told at start, once, whether a
// pack plays (here one that opens, on an image too small to mute) or not.
TEST_F(Msu1Pack, AGainThatIsNoVolumeIsToldAtStart) {
  track(1, 0, ramp(2));
  const struct {
    const char* value;
    bool told;
  } cases[] = {{"2", false},  {"0", false},   {"1.0", false},  {"1", false},   {"4", false},  {"", false},
               {"-9", true},  {"4.01", true}, {"2x", true},    {"nan", true},  {" 2", true}};
  const std::string disabled = "warning: MSU-1 music disabled: verified ROM is too small for MSU-1 mute\n";
  for (const bool with_pack : {false, true}) {
    if (with_pack) {
      unsetenv("QEL1_MSU1_DISABLE");
      setenv("QEL1_MSU1_PACK", dir_.path().c_str(), 1);
    } else {
      setenv("QEL1_MSU1_DISABLE", "1", 1);
    }
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.value) + (with_pack ? " with a pack" : " without one"));
      setenv(kQel1Msu1GainEnv, c.value, 1);
      testing::internal::CaptureStderr();
      EXPECT_EQ(Qel1Msu1OpenForStartup(nullptr, 0), nullptr);
      const std::string told = c.told ? "warning: QEL1_MSU1_GAIN is \"" + std::string(c.value) +
                                            "\", not a volume from 0 to 4: the default, 1, is used\n"
                                      : "";
      EXPECT_EQ(testing::internal::GetCapturedStderr(), told + (with_pack ? disabled : ""));
    }
  }
}

TEST_F(Msu1Pack, ThirteenByteTrackHoldsOneFrame) {
  std::vector<uint8_t> bytes = track_bytes(0, {{1234, -4321}});
  bytes.push_back(0x7F);  // a trailing partial frame
  ASSERT_EQ(bytes.size(), 13u);
  qel_test::write_file(dir_.file("track-1.pcm"), bytes);   // song 0: loops
  qel_test::write_file(dir_.file("track-11.pcm"), bytes);  // song 10: plays once
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(pack_->tracks[0].frames, 1u);

  // As a looping song it repeats its one frame.
  Qel1Msu1ObserveMusicState(pack_, 0, 1);
  EXPECT_EQ(Qel1Msu1CurrentTrack(pack_), 1u);
  const std::vector<int16_t> out = mix(50, 32040);
  for (size_t i = 0; i < out.size(); i += 2) {
    ASSERT_EQ(out[i], 1234) << i;
    ASSERT_EQ(out[i + 1], -4321) << i;
  }
  EXPECT_TRUE(pack_->playing);

  // As a song that plays once it gives silence.
  Qel1Msu1ObserveMusicState(pack_, 10, 1);
  EXPECT_EQ(Qel1Msu1CurrentTrack(pack_), 0u);
  EXPECT_FALSE(pack_->playing);
  EXPECT_EQ(mix(8, 32040), std::vector<int16_t>(16, 0));
}

// At an output rate of 44,100 Hz each output frame is exactly one source frame.
TEST_F(Msu1Pack, LoopRules) {
  track(1, 0, ramp(2));
  track(10, 1, ramp(4));   // song 9: loops from frame 1
  track(11, 1, ramp(4));   // song 10: plays once despite its loop point
  track(12, 4, ramp(4));   // song 11: loop point not below the frame count
  track(28, 0, ramp(4));   // song 27: above 26, plays once
  ASSERT_NE(open(), nullptr);

  Qel1Msu1ObserveMusicState(pack_, 9, 1);
  EXPECT_TRUE(pack_->looping);
  std::vector<int16_t> out = mix(9, 44100);
  const int16_t expected_loop[] = {100, 200, 300, 400, 200, 300, 400, 200, 300};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i * 2], expected_loop[i]) << i;

  for (uint16_t song : {10, 11, 27}) {
    Qel1Msu1ObserveMusicState(pack_, song, 1);
    EXPECT_FALSE(pack_->looping) << song;
    out = mix(8, 44100);
    // When the last frame would become the left point of the interpolation
    // there is nothing after it: the track stops there and leaves the rest
    // of the buffer untouched.
    const std::vector<int16_t> expected = {100, -100, 200, -200, 300, -300, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(out, expected) << song;
    EXPECT_FALSE(pack_->playing);
    EXPECT_EQ(Qel1Msu1CurrentTrack(pack_), song + 1u) << "the track number stays after the end";
  }
}

// A track is read in stretches: a long one plays through the stretches and
// its loop in order.
TEST_F(Msu1Pack, LongTracksPlayAcrossTheReadBuffer) {
  const int count = static_cast<int>(kQel1Msu1ReadFrames) * 2 + 123;
  std::vector<Frame> frames;
  for (int i = 0; i < count; ++i) frames.push_back({static_cast<int16_t>(i % 30000), static_cast<int16_t>(-(i % 30000))});
  track(1, 0, ramp(2));
  track(2, 5, frames);  // song 1 loops from frame 5
  ASSERT_NE(open(), nullptr);
  Qel1Msu1ObserveMusicState(pack_, 1, 1);
  const std::vector<int16_t> out = mix(count + 20, 44100);
  for (int i = 0; i < count + 20; ++i) {
    const int index = i < count ? i : 5 + (i - count);
    ASSERT_EQ(out[i * 2], index % 30000) << i;
    ASSERT_EQ(out[i * 2 + 1], -(index % 30000)) << i;
  }
}

// The file of a playing track shrinks (cut short in place, as a rewrite does)
// or is emptied: the track ends where its bytes end; nothing crashes.
TEST_F(Msu1Pack, ATrackThatShrinksWhilePlayingEnds) {
  const int count = static_cast<int>(kQel1Msu1ReadFrames) * 4;
  for (const off_t cut : {off_t{12}, off_t{0}, off_t{8 + 4 * 5000}}) {
    SCOPED_TRACE(cut);
    Qel1Msu1Close(pack_);
    track(1, 0, ramp(2));
    std::vector<Frame> frames(count, Frame{1000, -1000});
    track(2, 0, frames);
    ASSERT_NE(open(), nullptr);
    Qel1Msu1ObserveMusicState(pack_, 1, 1);
    mix(100, 44100);
    ASSERT_EQ(truncate(dir_.file("track-2.pcm").c_str(), cut), 0);
    const std::vector<int16_t> out = mix(count, 44100);
    EXPECT_FALSE(pack_->playing);
    // What was read before the cut still plays; nothing after the file's end.
    int played = 0;
    while (played < count && out[played * 2] == 1000) ++played;
    const int available = cut >= 8 ? static_cast<int>((cut - 8) / 4) : 0;
    EXPECT_LE(played, std::max(available, static_cast<int>(kQel1Msu1ReadFrames)) + 2);
    for (int i = played; i < count; ++i) ASSERT_EQ(out[i * 2], 0) << i;
  }
}

TEST_F(Msu1Pack, InterpolationAndPhase) {
  track(1, 0, ramp(8));
  ASSERT_NE(open(), nullptr);
  Qel1Msu1ObserveMusicState(pack_, 0, 1);
  // At 88,200 Hz every second output frame lies half-way between two frames.
  const std::vector<int16_t> out = mix(6, 88200);
  const int16_t expected[] = {100, 150, 200, 250, 300, 350};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(out[i * 2], expected[i]);
    EXPECT_EQ(out[i * 2 + 1], -expected[i]);
  }
  EXPECT_LT(pack_->phase, 88200u);

  // At 32,040 Hz: frame i reads (prev * (rate - phase) + next * phase) / rate,
  // truncated toward zero, computed here from the phase sequence.
  Qel1Msu1ObserveMusicState(pack_, 0, 0);
  Qel1Msu1ObserveMusicState(pack_, 0, 1);
  const std::vector<int16_t> slow = mix(5, 32040);
  int64_t phase = 0;
  int64_t index = 0;
  for (int i = 0; i < 5; ++i) {
    const int64_t prev = 100 * (index + 1), next = 100 * (index + 2);
    EXPECT_EQ(slow[i * 2], (prev * (32040 - phase) + next * phase) / 32040) << i;
    EXPECT_EQ(slow[i * 2 + 1], -((prev * (32040 - phase) + next * phase) / 32040)) << i;
    phase += 44100;
    while (phase >= 32040) {
      phase -= 32040;
      ++index;
    }
  }
}

TEST_F(Msu1Pack, GainScalesTowardZero) {
  setenv(kQel1Msu1GainEnv, "0.5", 1);
  track(1, 0, {{101, -101}, {101, -101}});
  ASSERT_NE(open(), nullptr);
  Qel1Msu1ObserveMusicState(pack_, 0, 1);
  const std::vector<int16_t> out = mix(1, 44100);
  EXPECT_EQ(out[0], 50);
  EXPECT_EQ(out[1], -50);
}

TEST_F(Msu1Pack, MixSaturates) {
  track(1, 0, {{30000, -30000}, {30000, -30000}, {30000, -30000}});
  ASSERT_NE(open(), nullptr);
  Qel1Msu1ObserveMusicState(pack_, 0, 1);
  std::vector<int16_t> buffer = {10000, -10000, -10000, 10000};
  Qel1Msu1Mix(pack_, buffer.data(), 2, 2, 44100);
  EXPECT_EQ(buffer, (std::vector<int16_t>{32767, -32768, 20000, -20000}));
}

TEST_F(Msu1Pack, MixNeedsStereoARateAndATrack) {
  track(1, 0, ramp(4));
  ASSERT_NE(open(), nullptr);
  std::vector<int16_t> buffer(12, 7);
  Qel1Msu1Mix(pack_, buffer.data(), 2, 2, 32040);  // nothing playing yet
  Qel1Msu1ObserveMusicState(pack_, 0, 1);
  Qel1Msu1Mix(pack_, buffer.data(), 2, 1, 32040);
  Qel1Msu1Mix(pack_, buffer.data(), 2, 6, 32040);
  Qel1Msu1Mix(pack_, buffer.data(), 2, 2, 0);
  Qel1Msu1Mix(pack_, buffer.data(), 0, 2, 32040);
  Qel1Msu1Mix(pack_, nullptr, 2, 2, 32040);
  Qel1Msu1Mix(nullptr, buffer.data(), 2, 2, 32040);
  EXPECT_EQ(buffer, std::vector<int16_t>(12, 7));
  EXPECT_EQ(pack_->position, 2u);
}

TEST_F(Msu1Pack, CueRules) {
  track(1, 0, ramp(16));
  track(4, 0, ramp(16));
  ASSERT_NE(open(), nullptr);

  // The first observation with the flag clear stops; nothing plays.
  Qel1Msu1ObserveMusicState(pack_, 3, 0);
  EXPECT_EQ(Qel1Msu1CurrentTrack(pack_), 0u);
  Qel1Msu1ObserveMusicState(pack_, 3, 1);
  EXPECT_EQ(Qel1Msu1CurrentTrack(pack_), 4u);
  mix(5, 44100);
  const uint32_t position = pack_->position;

  // The same song with the flag still set continues.
  Qel1Msu1ObserveMusicState(pack_, 3, 1);
  EXPECT_EQ(pack_->position, position);
  // The flag clearing stops; setting it again restarts from frame 0.
  Qel1Msu1ObserveMusicState(pack_, 3, 0);
  EXPECT_EQ(Qel1Msu1CurrentTrack(pack_), 0u);
  EXPECT_FALSE(pack_->playing);
  Qel1Msu1ObserveMusicState(pack_, 3, 2);
  EXPECT_EQ(pack_->position, 2u);
  EXPECT_EQ(mix(1, 44100)[0], 100);

  // A song without a valid track, and songs 32 and above, play silence.
  for (uint16_t song : {5, 32, 0xFFFF}) {
    Qel1Msu1ObserveMusicState(pack_, song, 1);
    EXPECT_EQ(Qel1Msu1CurrentTrack(pack_), 0u) << song;
    EXPECT_FALSE(pack_->playing);
  }

  // After a reset the next observation counts as the first again.
  Qel1Msu1ObserveMusicState(pack_, 0, 1);
  EXPECT_EQ(Qel1Msu1CurrentTrack(pack_), 1u);
  Qel1Msu1Reset(pack_);
  EXPECT_EQ(Qel1Msu1CurrentTrack(pack_), 0u);
  EXPECT_FALSE(pack_->observed);
  EXPECT_TRUE(pack_->tracks[0].valid);
  Qel1Msu1ObserveMusicState(pack_, 0, 1);
  EXPECT_EQ(Qel1Msu1CurrentTrack(pack_), 1u);

  Qel1Msu1ObserveMusicState(nullptr, 0, 1);
  EXPECT_EQ(Qel1Msu1CurrentTrack(nullptr), 0u);
  EXPECT_STREQ(Qel1Msu1Directory(nullptr), "");
}

TEST_F(Msu1Pack, PerFrameStepReadsWorkRamAndReports) {
  track(1, 0, ramp(4));
  track(3, 0, ramp(4));
  ASSERT_NE(open(), nullptr);
  std::vector<uint8_t> wram(0x20000, 0);
  char status[256] = "ready";
  g_haptics_enabled = 1;

  wram[wram::Music_LoadedSong] = 2;
  wram[wram::Music_Playing] = 1;
  testing::internal::CaptureStderr();
  ObserveMsu1MusicState(pack_, wram.data(), status, sizeof(status));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "msu1: playing track 3 (QEL music $02)\n");
  EXPECT_STREQ(status, "MSU-1 track 3 | controller stomp haptics on");

  // No change: nothing printed, the status stays.
  testing::internal::CaptureStderr();
  ObserveMsu1MusicState(pack_, wram.data(), status, sizeof(status));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  g_haptics_enabled = 0;
  wram[wram::Music_Playing] = 0;
  testing::internal::CaptureStderr();
  ObserveMsu1MusicState(pack_, wram.data(), status, sizeof(status));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "msu1: stopped\n");
  EXPECT_STREQ(status, "MSU-1 waiting for music cue | haptics off");

  // The 16-bit song word: $0100 is song 256, which has no track.
  wram[wram::Music_LoadedSong] = 0;
  wram[wram::Music_LoadedSong + 1] = 1;
  wram[wram::Music_Playing + 1] = 1;  // flag word $0100 counts as set
  ObserveMsu1MusicState(pack_, wram.data(), status, sizeof(status));
  EXPECT_EQ(pack_->last_song, 0x100);
  EXPECT_EQ(Qel1Msu1CurrentTrack(pack_), 0u);
}

TEST_F(Msu1Pack, MuteAtItsImageOffset) {
  qel_test::RomImage image;
  std::vector<uint8_t>& rom = image.raw();
  rom[0x0AA9E5] = 0x01;
  rom[0x0AA9E6] = 0xD4;
  const std::vector<uint8_t> before = rom;
  char error[128];
  memset(error, 'x', sizeof(error));
  ASSERT_TRUE(Qel1Msu1ApplySpcMusicMute(rom.data(), rom.size(), error, sizeof(error)));
  EXPECT_STREQ(error, "");
  EXPECT_EQ(rom[0x0AA9E5], 0x00);
  EXPECT_EQ(rom[0x0AA9E6], 0x6F);
  size_t changed = 0;
  for (size_t i = 0; i < rom.size(); ++i) changed += rom[i] != before[i];
  EXPECT_EQ(changed, 2u);

  // Applied twice, the source bytes no longer match and nothing changes.
  const std::vector<uint8_t> muted = rom;
  EXPECT_FALSE(Qel1Msu1ApplySpcMusicMute(rom.data(), rom.size(), error, sizeof(error)));
  EXPECT_STREQ(error, "verified ROM does not match the MSU-1 SPC mute source bytes");
  EXPECT_EQ(rom, muted);

  // The image must be longer than 698,854 bytes.
  std::vector<uint8_t> small(698854, 0);
  small[0x0AA9E5] = 0x01;
  EXPECT_FALSE(Qel1Msu1ApplySpcMusicMute(small.data(), small.size(), error, sizeof(error)));
  EXPECT_STREQ(error, "verified ROM is too small for MSU-1 mute");
  std::vector<uint8_t> just(698855, 0);
  just[0x0AA9E5] = 0x01;
  just[0x0AA9E6] = 0xD4;
  EXPECT_TRUE(Qel1Msu1ApplySpcMusicMute(just.data(), just.size(), error, sizeof(error)));
}

TEST_F(Msu1Pack, StartUpOpensAndMutes) {
  track(1, 0, ramp(2));
  std::vector<uint8_t> rom(kQel1Msu1MuteOffset + 2, 0);
  rom[kQel1Msu1MuteOffset] = 0x01;
  rom[kQel1Msu1MuteOffset + 1] = 0xD4;
  setenv("QEL1_MSU1_PACK", dir_.path().c_str(), 1);
  testing::internal::CaptureStderr();
  pack_ = Qel1Msu1OpenForStartup(rom.data(), rom.size());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "msu1: replacement music active from " + dir_.path() + "\n");
  ASSERT_NE(pack_, nullptr);
  EXPECT_EQ(rom[kQel1Msu1MuteOffset + 1], 0x6F);

  // Muted already: the pack is closed again and the run goes on without it.
  Qel1Msu1Close(pack_);
  testing::internal::CaptureStderr();
  pack_ = Qel1Msu1OpenForStartup(rom.data(), rom.size());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "warning: MSU-1 music disabled: verified ROM does not match the MSU-1 SPC mute source bytes\n");
  EXPECT_EQ(pack_, nullptr);

  setenv("QEL1_MSU1_PACK", dir_.file("nothing").c_str(), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Qel1Msu1OpenForStartup(rom.data(), rom.size()), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "warning: MSU-1 music disabled: MSU-1 pack has no valid track 1\n");

  setenv("QEL1_MSU1_DISABLE", "1", 1);
  setenv("QEL1_MSU1_PACK", dir_.path().c_str(), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Qel1Msu1OpenForStartup(rom.data(), rom.size()), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  unsetenv("QEL1_MSU1_DISABLE");
  unsetenv("QEL1_MSU1_PACK");
}

}  // namespace
