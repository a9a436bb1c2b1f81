// Stand-in audio processor until the real one exists: its timeline simply
// jumps to every requested cycle.
#include <cstdlib>

#include "audio/apu.h"
#include "audio/audio_hooks.h"
#include "audio/msu1.h"

// calloc zeroes the record and nothing here writes out_ports, so each output port reads 0 for
// good; only the cycle count changes.
struct Apu {
  uint64_t cycles;
  uint8_t out_ports[4];
};

Apu* apu_init() { return static_cast<Apu*>(calloc(1, sizeof(Apu))); }
void apu_free(Apu* apu) { free(apu); }
void apu_reset(Apu* apu) { apu->cycles = 0; }
void apu_saveload(Apu*, SaveLoadStream*) {}
void apu_cycle(Apu* apu) { ++apu->cycles; }
// Time never runs backwards: at cycle 500, a request for 300 changes nothing and one for 900 jumps
// to 900. The step limit is ignored, since a jump cannot run out of steps.
bool apu_runToGuestCycle(Apu* apu, uint64_t guest_cycle, uint32_t) {
  if (guest_cycle > apu->cycles) apu->cycles = guest_cycle;
  return true;
}
uint64_t apu_cycles(const Apu* apu) { return apu->cycles; }
// The mask folds any port number onto the four entries, so 5 reads port 1.
uint8_t apu_output_port(const Apu* apu, int port) { return apu->out_ports[port & 3]; }
void apu_clearPortQueue(Apu*) {}
void apu_rebasePortTimeline(Apu*, uint64_t) {}
void RtlApuWrite(uint16_t, uint8_t) {}
void rtl_sync_apu_to_cpu_locked(uint16_t) {}

void audio_trace_set_producer(uint32_t) {}
void audio_trace_on_guest_sync(int, uint64_t) {}
void msu1_init() {}
bool msu1_enabled() { return false; }
uint8_t msu1_read(uint16_t) { return 0; }
void msu1_write(uint16_t, uint8_t) {}
void RtlAudioResetFastForwardAndFade() {}
const uint8_t* rtl_trace_apu_ram() { return nullptr; }
const uint8_t* rtl_trace_dsp_regs() { return nullptr; }
// A count of 0 matches the null ring below: there are no samples to read.
uint64_t rtl_trace_dsp_sample_count() { return 0; }
const int16_t* rtl_trace_dsp_ring() { return nullptr; }
