// The frame runner's sound output trace (VEXARECOMP_DSPOUT): every stereo
// sample the sound chip produced, whether or not anything plays the sound.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "audio/apu.h"
#include "audio/dsp.h"
#include "runtime/rtl.h"
#include "runtime/vexa.h"
#include "testsupport/rom_image.h"
#include "testsupport/test_env.h"

namespace {

void no_game_frame() {}
const RtlGameInfo kSilentGame = {"silent", nullptr, no_game_frame, nullptr, "sg", nullptr, nullptr, nullptr};

// Runs frames with the trace on; drains the sound chip's output ring after
// each frame when asked (as a playing sound device would). Returns the
// trace's bytes.
size_t traced_bytes(const std::string& path, int frames, bool drain) {
  qel_test::reset_runtime();
  setenv("VEXARECOMP_DSPOUT", path.c_str(), 1);
  RtlRegisterGame(&kSilentGame);
  const std::vector<uint8_t> rom = qel_test::RomImage().bytes();
  EXPECT_NE(VexaInit(rom.data(), static_cast<uint32_t>(rom.size())), nullptr);
  for (int i = 0; i < frames; ++i) {
    RtlRunFrame(0);
    if (drain) dsp_advance(g_vexa->apu->dsp, dsp_available(g_vexa->apu->dsp));
  }
  unsetenv("VEXARECOMP_DSPOUT");
  rtl_reset_process_state_for_tests();  // closes the trace
  return qel_test::read_file(path).size();
}

TEST(DspOutTrace, AHeadlessRunWithoutSoundOutputKeepsEverySample) {
  qel_test::TempDir dir;
  constexpr int kFrames = 120;
  const size_t alone = traced_bytes(dir.file("alone.raw"), kFrames, false);
  const size_t played = traced_bytes(dir.file("played.raw"), kFrames, true);
  // About 534 stereo frames of 4 bytes per emulated frame, for every frame
  // after the first; the chip's own ring holds only 8,192 of them unread.
  EXPECT_GT(alone, static_cast<size_t>(kFrames - 2) * 530 * 4);
  EXPECT_GT(alone, 3u * 8192 * 4);
  EXPECT_EQ(alone % 4, 0u);
  EXPECT_EQ(alone, played);
}

}  // namespace
