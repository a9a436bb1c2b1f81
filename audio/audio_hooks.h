// What the runtime's frame runner asks of the audio side.
#pragma once

#include <cstdint>

#include "audio/audio_output.h"
#include "audio/audio_trace.h"
#include "audio/msu1.h"

// Views for the runtime's per-frame trace files; null when no console exists.
const uint8_t* rtl_trace_apu_ram();    // 64 KiB
const uint8_t* rtl_trace_dsp_regs();   // 128 registers
