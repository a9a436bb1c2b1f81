// Stand-in audio processor until the real one exists: its timeline simply
// jumps to every requested cycle.
#include <cstdlib>

#include "audio/apu.h"
#include "audio/audio_hooks.h"

struct Apu {
  uint64_t cycles;
};

Apu* apu_init() { return static_cast<Apu*>(calloc(1, sizeof(Apu))); }
void apu_free(Apu* apu) { free(apu); }
void apu_reset(Apu* apu) { apu->cycles = 0; }
bool apu_runToGuestCycle(Apu* apu, uint64_t guest_cycle, uint32_t) {
  if (guest_cycle > apu->cycles) apu->cycles = guest_cycle;
  return true;
}
uint64_t apu_cycles(const Apu* apu) { return apu->cycles; }

void audio_trace_set_producer(uint32_t) {}
void audio_trace_on_guest_sync(int, uint64_t) {}
void msu1_init() {}
void RtlAudioResetFastForwardAndFade() {}
const uint8_t* rtl_trace_apu_ram() { return nullptr; }
const uint8_t* rtl_trace_dsp_regs() { return nullptr; }
uint64_t rtl_trace_dsp_sample_count() { return 0; }
const int16_t* rtl_trace_dsp_ring() { return nullptr; }
