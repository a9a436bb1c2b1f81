// Audio processor: SPC700, S-DSP and the timed port queue.
#pragma once

#include <cstdint>

struct Apu;

Apu* apu_init();
void apu_free(Apu* apu);
void apu_reset(Apu* apu);
// Runs until the timeline reaches the guest audio cycle and every port write due
// by then is applied; false when the step budget ran out first.
bool apu_runToGuestCycle(Apu* apu, uint64_t guest_cycle, uint32_t max_steps);
// Audio cycles run so far on the timeline.
uint64_t apu_cycles(const Apu* apu);
