// Audio processor: SPC700, S-DSP and the timed port queue.
#pragma once

#include <cstdint>

struct Apu;
struct SaveLoadStream;

Apu* apu_init();
void apu_free(Apu* apu);
void apu_reset(Apu* apu);
void apu_saveload(Apu* apu, SaveLoadStream* stream);
// One audio clock.
void apu_cycle(Apu* apu);
// Runs until the timeline reaches the guest audio cycle and every port write due
// by then is applied; false when the step budget ran out first.
bool apu_runToGuestCycle(Apu* apu, uint64_t guest_cycle, uint32_t max_steps);
// Audio cycles run so far on the timeline.
uint64_t apu_cycles(const Apu* apu);
// The value the SPC700 last wrote to output port 0-3 (what the main CPU reads).
uint8_t apu_output_port(const Apu* apu, int port);
void apu_clearPortQueue(Apu* apu);
void apu_rebasePortTimeline(Apu* apu, uint64_t guest_cycle);

// Main-CPU side of the ports: a write to $2140-$217F (port = address & 3), and
// the sync before the main CPU reads a port.
void RtlApuWrite(uint16_t address, uint8_t value);
void rtl_sync_apu_to_cpu_locked(uint16_t address);
