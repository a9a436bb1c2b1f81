/*
 * Installs a one-routine game record so that RtlRunFrame runs port_reading_frame, and measures
 * both syncs by the audio processor's cycle count. The routine appends one entry per frame and
 * leaves its closing clock in s_run; the loop then fills in that entry's at_end. Since s_run is
 * shared, runs cannot nest.
 */
#include "testsupport/audio_frames.h"

#include "audio/apu.h"
#include "runtime/cpu_memory.h"
#include "runtime/cpu_state.h"
#include "runtime/rtl.h"
#include "runtime/vexa.h"

namespace qel_test {

namespace {

struct FrameRun {
  const std::function<void(int)>* after_read = nullptr;
  std::vector<AudioFrameClocks>* clocks = nullptr;
  uint64_t body_end_clock = 0;  // the timeline clock when the frame's own work ended
};
FrameRun s_run;

uint64_t clock_now() { return apu_cycles(g_vexa->apu); }

void port_reading_frame() {
  const int index = static_cast<int>(s_run.clocks->size());
  AudioFrameClocks c;
  g_cpu.master_clock += kMasterCyclesPerFrame / 2;
  const uint64_t before = clock_now();
  (void)ReadRegWord(0x2140);
  c.at_read = clock_now() - before;
  if (*s_run.after_read) (*s_run.after_read)(index);
  // The remainder, not a second half: an odd length of 5 splits into 2 and 3.
  g_cpu.master_clock += kMasterCyclesPerFrame - kMasterCyclesPerFrame / 2;
  s_run.clocks->push_back(c);
  // Read after the callback, so clocks the callback ran stay out of at_end.
  s_run.body_end_clock = clock_now();
}

const RtlGameInfo kPortReadingGame = {"port-reading game", nullptr, port_reading_frame, nullptr,
                                      nullptr,             nullptr, nullptr,            nullptr};

}  // namespace

std::vector<AudioFrameClocks> run_frames_reading_an_audio_port(int frames, const std::function<void(int)>& after_read) {
  std::vector<AudioFrameClocks> clocks;
  const RtlGameInfo* previous = g_rtl_game_info;
  s_run = FrameRun{&after_read, &clocks, 0};
  g_rtl_game_info = &kPortReadingGame;
  for (int i = 0; i < frames; ++i) {
    RtlRunFrame(0);
    clocks.back().at_end = clock_now() - s_run.body_end_clock;
  }
  g_rtl_game_info = previous;
  s_run = FrameRun{};
  return clocks;
}

}  // namespace qel_test
