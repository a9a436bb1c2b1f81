#include "platform/clock.h"

#include <cerrno>
#include <ctime>

uint64_t platform_monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * kPlatformNanosecondsPerSecond + static_cast<uint64_t>(ts.tv_nsec);
}

void platform_sleep_until_ns(uint64_t deadline_ns) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(deadline_ns / kPlatformNanosecondsPerSecond);
  ts.tv_nsec = static_cast<long>(deadline_ns % kPlatformNanosecondsPerSecond);
  // clock_nanosleep returns the error number itself; EINTR means a signal
  // woke the thread early, so the same absolute sleep is taken again.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

void platform_cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
  __asm__ __volatile__("yield");
#endif
}

void platform_clock_timebase(uint32_t* numer, uint32_t* denom) {
  if (numer) *numer = 1;
  if (denom) *denom = 1;
}
