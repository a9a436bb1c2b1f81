// A fake host clock for pacing tests: time moves only when the code under test
// sleeps or spins, by amounts the test chooses.
#pragma once

#include <cstdint>

#include "macos/frame_pacer.h"

struct FakeClock {
  uint64_t now = 0;
  uint64_t oversleep = 0;     // how late each sleep wakes
  uint64_t relax_step = 1000; // ticks per busy-wait turn
  int sleeps = 0;
  uint64_t last_sleep_deadline = 0;

  static uint64_t read(void* c) { return static_cast<FakeClock*>(c)->now; }
  static void sleep(void* c, uint64_t deadline) {
    FakeClock* f = static_cast<FakeClock*>(c);
    ++f->sleeps;
    f->last_sleep_deadline = deadline;
    if (deadline > f->now) f->now = deadline;
    f->now += f->oversleep;
  }
  static void relax(void* c) { static_cast<FakeClock*>(c)->now += static_cast<FakeClock*>(c)->relax_step; }

  // Installs this clock: ticks of one nanosecond unless told otherwise.
  void install(uint32_t numer = 1, uint32_t denom = 1) {
    const Qel1HostClock clock = {read, sleep, relax, numer, denom, this};
    FramePacerSetClock(&clock);
  }
  void advance(double ticks) { now += static_cast<uint64_t>(ticks); }
};
