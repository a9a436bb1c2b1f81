// What the runtime's frame runner asks of the audio side.
#pragma once

#include <cstdint>

void audio_trace_set_producer(uint32_t producer);
void audio_trace_on_guest_sync(int kind, uint64_t clocks);
// The main CPU read output port 0-3 and saw this value.
void audio_trace_on_cpu_port_read(int port, uint8_t value);
void msu1_init();
// Clears the host resampler's fast-forward and fade state.
void RtlAudioResetFastForwardAndFade();

// Views for the runtime's per-frame trace files; null when no console exists.
const uint8_t* rtl_trace_apu_ram();    // 64 KiB
const uint8_t* rtl_trace_dsp_regs();   // 128 registers
// Running count of stereo frames the S-DSP has produced, and its ring of the
// last 8,192 frames (interleaved left, right).
uint64_t rtl_trace_dsp_sample_count();
const int16_t* rtl_trace_dsp_ring();
