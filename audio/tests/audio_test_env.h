// Shared set-up of the audio tests: a console record that holds only a fresh,
// reset audio processor, installed as the global console.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "audio/apu.h"
#include "audio/dsp.h"
#include "audio/spc.h"
#include "runtime/rtl.h"
#include "runtime/vexa.h"
#include "testsupport/test_env.h"

namespace audio_test {

// Puts every process-wide value of the audio area back to its start.
void reset_audio_process_state();

class AudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qel_test::reset_runtime();
    console_ = VexaSystem{};
    apu_ = apu_init();
    ASSERT_NE(apu_, nullptr);
    apu_reset(apu_);
    console_.apu = apu_;
    g_vexa = &console_;
  }
  void TearDown() override {
    g_vexa = nullptr;
    apu_free(apu_);
  }

  // Places a program in audio RAM and starts the SPC700 there with the boot
  // program unmapped.
  void load_program(uint16_t address, std::initializer_list<uint8_t> bytes) {
    uint16_t a = address;
    for (uint8_t b : bytes) apu_->ram[a++] = b;
    apu_->ipl_mapped = 0;
    apu_->spc->pc = address;
    apu_->opcode_cycles_left = 0;
  }
  void run_cycles(uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) apu_cycle(apu_);
  }
  Dsp* dsp() { return apu_->dsp; }

  VexaSystem console_{};
  Apu* apu_ = nullptr;
};

}  // namespace audio_test
