// The host's monotonic clock and absolute sleeps.
//
// Times are nanoseconds of CLOCK_MONOTONIC, which never jumps with changes of
// the wall clock. A sleep names the absolute time to wake at, so that a frame
// pacer can wait for a deadline without the error of relative sleeps adding up.
#pragma once

#include <cstdint>

constexpr uint64_t kPlatformNanosecondsPerSecond = 1000000000ull;

// The current monotonic time in nanoseconds.
uint64_t platform_monotonic_ns();

// Sleeps until the monotonic clock reaches deadline_ns (returns at once when it
// has already passed). Interruptions by signals resume the same sleep.
void platform_sleep_until_ns(uint64_t deadline_ns);

// A processor hint for one turn of a busy-wait loop.
void platform_cpu_relax();

// The clock's tick rate as a fraction numer/denom of nanoseconds per tick.
// This clock counts nanoseconds, so both are 1.
void platform_clock_timebase(uint32_t* numer, uint32_t* denom);
