// Audio trace: drop runs, port bookkeeping, readers, statistics file, WAV dump.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "audio/audio_trace.h"
#include "testsupport/child_run.h"
#include "testsupport/test_env.h"
#include "testsupport/write_faults.h"

namespace {

// Time stands still unless a test adds to this value, so the moment at which a statistics line
// falls due is exact.
uint64_t g_now_ns = 0;
uint64_t fake_ns() { return g_now_ns; }

class AudioTraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qel_test::reset_runtime();
    audio_trace_set_clock_for_tests(fake_ns);
    // Five seconds in nanoseconds; the first line of the statistics file therefore carries the
    // stamp 5000 in milliseconds.
    g_now_ns = 5'000'000'000ull;
  }
  // The environment outlives a test, so a path left set here would still be seen by the tests that
  // run after it.
  void TearDown() override { unsetenv("VEXARECOMP_AUDIO_STATS"); }
  static AudioTraceStats stats() {
    AudioTraceStats s;
    audio_trace_get_stats(&s);
    return s;
  }
  // Copies from event 0 and then cuts the buffer to the number copied, so size() is the event
  // count while a test records no more than 64.
  static std::vector<AudioTraceEvent> events() {
    std::vector<AudioTraceEvent> out(64);
    uint64_t oldest = 0;
    out.resize(audio_trace_copy_events(0, 64, out.data(), &oldest));
    return out;
  }
};

TEST_F(AudioTraceTest, DropRunsAreOneEventEachAndRegisterWritesSplitThem) {
  // One loud channel is enough to make a dropped frame audible: left is 1000 and right is 0, and
  // all 100 count.
  for (int i = 0; i < 100; ++i) audio_trace_on_sample(1000, 0, true, 8192);
  std::vector<AudioTraceEvent> ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].kind, kAudioEvDropRun);
  EXPECT_EQ(ev[0].arg, 100u);
  EXPECT_EQ(stats().drop_runs, 1u);
  EXPECT_EQ(stats().audible_drops, 100u);
  // This quiet drop lengthens the open run from 100 to 101 but leaves audible_drops at 100.
  audio_trace_on_sample(10, 10, true, 8192);
  // The register write closes the run, so the next drop opens a second one: the events read 101
  // drops, the write, 1 drop.
  audio_trace_on_reg_write(0x4C, 0x01);
  audio_trace_on_sample(10, 10, true, 8192);
  ev = events();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0].arg, 101u);
  EXPECT_EQ(ev[1].kind, kAudioEvRegWrite);
  EXPECT_EQ(ev[2].kind, kAudioEvDropRun);
  EXPECT_EQ(ev[2].arg, 1u);
  const AudioTraceStats s = stats();
  EXPECT_EQ(s.drop_runs, 2u);
  EXPECT_EQ(s.frames_dropped, 102u);
  EXPECT_EQ(s.audible_drops, 100u);
  EXPECT_EQ(s.key_on_writes, 1u);
  // Dropped frames count as produced too: 100 + 1 + 1.
  EXPECT_EQ(s.frames_produced, 102u);
}

TEST_F(AudioTraceTest, OverwritesCountOnlyUnreadNonZeroValues) {
  audio_trace_on_cpu_port_apply(0, 0);
  audio_trace_on_cpu_port_apply(0, 5);  // the 0 before is no overwrite
  EXPECT_EQ(stats().port_overwrites[0], 0u);
  // Nothing has read the 5 yet, so replacing it with 6 counts as one overwrite.
  audio_trace_on_cpu_port_apply(0, 6);
  EXPECT_EQ(stats().port_overwrites[0], 1u);
  // Reading the 6 marks it as seen, so the 7 that follows is not counted.
  audio_trace_on_spc_port_read(0, 6);
  audio_trace_on_cpu_port_apply(0, 7);
  EXPECT_EQ(stats().port_overwrites[0], 1u);
  audio_trace_on_spc_port_read(0, 7);
  audio_trace_on_spc_port_read(0, 7);  // nothing new
  // The reads returned 6, 7 and 7: three reads, of which the repeated 7 is not new.
  EXPECT_EQ(stats().spc_port_reads, 3u);
  EXPECT_EQ(stats().spc_port_reads_new, 2u);
  audio_trace_on_spc_port_write(1, 0x10);
  audio_trace_on_cpu_port_read(1, 0x10);
  audio_trace_on_cpu_port_read(1, 0x10);
  EXPECT_EQ(stats().cpu_port_reads_new, 1u);
}

TEST_F(AudioTraceTest, StatisticsFileGetsAHeaderAndOneLinePerSecond) {
  qel_test::TempDir dir;
  const std::string path = dir.file("stats.txt");
  setenv("VEXARECOMP_AUDIO_STATS", path.c_str(), 1);
  for (int second = 0; second < 3; ++second) {
    for (int i = 0; i < 600; ++i) audio_trace_on_sample(0, 0, false, 10);
    g_now_ns += 1'000'000'000ull;
  }
  // The clock stands at 5, 6, 7 and 8 s over the four batches, and this last batch brings the
  // fourth line.
  for (int i = 0; i < 600; ++i) audio_trace_on_sample(0, 0, false, 10);
  const std::string text = qel_test::read_text(path);
  EXPECT_EQ(text.rfind("# ms produced consumed dropped dropped_audible drop_runs underflows consume_calls "
                       "occupancy hiwater prod_cpu prod_audio\n",
                       0),
            0u);
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 1u + 4u);
  // The first sample already writes a line, hence 1 produced, with 10 for both occupancy and
  // high-water mark. The leading line break ties the match to the start of a line.
  EXPECT_NE(text.find("\n5000 1 0 0 0 0 0 0 10 10 0 0\n"), std::string::npos);
  EXPECT_EQ(stats().snapshots_written, 4u);
}

// The statistics file is appended to as a stream; one named at a pipe that
// no program reads or at a folder is refused at once with one line that names
// it, and the sound goes on without it.
TEST_F(AudioTraceTest, AStatisticsFileThatCannotBeOpenedIsToldAtOnceAndLeftOff) {
  qel_test::TempDir dir;
  const std::vector<qel_test::RefusedOutput> places = qel_test::refused_outputs(dir, "stats");
  for (const qel_test::RefusedOutput& c : places) {
    SCOPED_TRACE(c.path);
    // Opening a pipe that has no reader can block for good, so the open happens in a child whose
    // failure to finish can be detected. The child's changes to the environment and the clock also
    // stay out of this process.
    const qel_test::ChildRun run = qel_test::run_in_child([&c] {
      setenv("VEXARECOMP_AUDIO_STATS", c.path.c_str(), 1);
      for (int i = 0; i < 600; ++i) audio_trace_on_sample(0, 0, false, 10);
      g_now_ns += 1'000'000'000ull;
      for (int i = 0; i < 600; ++i) audio_trace_on_sample(0, 0, false, 10);
      // Two snapshots, at 5 s and 6 s, are counted although the output is off. _exit ends the
      // child without running the parent's exit handlers.
      _exit(stats().snapshots_written == 2 ? 0 : 1);
    });
    EXPECT_TRUE(run.finished) << "the file's open waited";
    EXPECT_EQ(run.status, 0) << "the snapshots were taken";
    // Comparing the whole error text also proves that the second snapshot does not repeat the
    // message.
    EXPECT_EQ(run.err, "[audio] cannot open " + c.path + " (VEXARECOMP_AUDIO_STATS): " + c.reason +
                           "; that output is off\n");
  }
  EXPECT_TRUE(qel_test::refused_outputs_untouched(places));
}

// A WAV dump is written whole: one that cannot be written (a full disk)
// returns -1 and leaves the file of that name as it was.
TEST_F(AudioTraceTest, AWavDumpThatCannotBeWrittenKeepsTheOldFile) {
  for (int i = 0; i < 10; ++i) audio_trace_on_sample(static_cast<int16_t>(i), static_cast<int16_t>(-i), false, 1);
  qel_test::TempDir dir;
  const std::string path = dir.file("a.wav");
  // Frames 7 to 9 are dumped: 3 frames of 4 bytes after a 44-byte header give 56 bytes.
  ASSERT_EQ(audio_trace_dump_wav(path.c_str(), 7, 0, nullptr, nullptr), 0);
  const std::vector<uint8_t> old = qel_test::read_file(path);
  ASSERT_EQ(old.size(), 44u + 12u);
  qel_test::WriteFault full(qel_test::WriteFault::Kind::kDiskFull, path);
  uint64_t start = 99, frames = 99;
  // The full dump would be 84 bytes long, so even a partial replacement of the 56-byte file would
  // show in the comparison below.
  EXPECT_EQ(audio_trace_dump_wav(path.c_str(), -1, 0, &start, &frames), -1);
  EXPECT_EQ(qel_test::read_file(path), old);
  EXPECT_EQ(qel_test::temporaries_beside(path), std::vector<std::string>{});
}

TEST_F(AudioTraceTest, WavDumpHeaderAndFrames) {
  for (int i = 0; i < 10; ++i) audio_trace_on_sample(static_cast<int16_t>(i), static_cast<int16_t>(-i), false, 1);
  qel_test::TempDir dir;
  uint64_t start = 99, frames = 99;
  // A start of -1 with a count of 0 takes all that was recorded, and the outputs report the window
  // used.
  ASSERT_EQ(audio_trace_dump_wav(dir.file("a.wav").c_str(), -1, 0, &start, &frames), 0);
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(frames, 10u);
  const std::vector<uint8_t> wav = qel_test::read_file(dir.file("a.wav"));
  ASSERT_EQ(wav.size(), 44u + 40u);
  // Fields are put together from single bytes, lowest first, as WAV stores them, so the host's
  // byte order does not matter.
  auto u32 = [&](size_t at) { return wav[at] | wav[at + 1] << 8 | wav[at + 2] << 16 | wav[at + 3] << 24; };
  auto u16 = [&](size_t at) { return wav[at] | wav[at + 1] << 8; };
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  // The RIFF size leaves out the first 8 bytes of the file: 84 - 8 = 76.
  EXPECT_EQ(u32(4), 36 + 40);
  EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u32(16), 16);
  EXPECT_EQ(u16(20), 1);
  EXPECT_EQ(u16(22), 2);
  EXPECT_EQ(u32(24), 32040);
  // Bytes per second: 32040 frames of 4 bytes each.
  EXPECT_EQ(u32(28), 128160);
  EXPECT_EQ(u16(32), 4);
  EXPECT_EQ(u16(34), 16);
  EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
  EXPECT_EQ(u32(40), 40);
  // The right sample of frame 3 lies at byte 44 + 12 + 2 = 58; the cast turns the unsigned 65533
  // back into -3.
  EXPECT_EQ(static_cast<int16_t>(u16(44 + 4 * 3 + 2)), -3);
  // A window from frame 7, and one past the end: a header without data.
  ASSERT_EQ(audio_trace_dump_wav(dir.file("b.wav").c_str(), 7, 2, &start, &frames), 0);
  EXPECT_EQ(start, 7u);
  EXPECT_EQ(frames, 2u);
  // A start beyond the ten recorded frames is still a success, unlike the missing folder below.
  ASSERT_EQ(audio_trace_dump_wav(dir.file("c.wav").c_str(), 50, 0, &start, &frames), 0);
  EXPECT_EQ(frames, 0u);
  EXPECT_EQ(qel_test::read_file(dir.file("c.wav")).size(), 44u);
  EXPECT_EQ(audio_trace_dump_wav(dir.file("missing/d.wav").c_str(), -1, 0, nullptr, nullptr), -1);
}

TEST_F(AudioTraceTest, ReadersAndSyncCounters) {
  audio_trace_on_guest_sync(1, 17088);
  audio_trace_on_guest_sync(0, 12);
  audio_trace_on_consume(0, 600, 10);
  audio_trace_on_consume(600, 100, 10);
  const AudioTraceStats s = stats();
  EXPECT_EQ(s.frame_sync_clocks, 17088u);
  EXPECT_EQ(s.port_sync_clocks, 12u);
  // The later, shorter read of 100 frames does not lower the quantum, while the consumed clock
  // adds both: 600 + 100.
  EXPECT_EQ(audio_trace_consume_quantum(), 600u);
  uint64_t produced = 1, consumed = 0;
  audio_trace_sample_clocks(&produced, &consumed);
  EXPECT_EQ(produced, 0u);
  EXPECT_EQ(consumed, 700u);
  uint64_t oldest = 9;
  // Without a buffer the call still returns a count: starting at event 1 skips event 0 and leaves
  // one.
  EXPECT_EQ(audio_trace_copy_events(1, 10, nullptr, &oldest), 1u);
  EXPECT_EQ(oldest, 0u);
}

}  // namespace
