// The watchdog that stops a runaway frame, the boot-time progress reports,
// the stack dumps and the WRAM snapshot ring.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>

extern jmp_buf g_watchdog_jmp;
extern uint8_t g_watchdog_tripped;

struct WatchdogState {
  uint8_t armed;
  uint32_t count;   // calls since the last sample
  uint32_t period;  // calls between samples
};
extern WatchdogState g_watchdog;

void WatchdogFrameStart();
void WatchdogSample();

// Every body calls this on entry, after each call and at the head of each
// loop; it returns its argument unchanged.
inline uint32_t WatchdogCheck(uint32_t value = 0) {
  if (g_watchdog.armed && ++g_watchdog.count >= g_watchdog.period) WatchdogSample();
  return value;
}

// Process CPU time in microseconds; replaceable for tests (null restores).
using WatchdogClock = uint64_t (*)();
void watchdog_set_clock(WatchdogClock clock);

void RecompStackDump();
void RecompStackBalDumpStderr(int count);
void RecompStackBalDumpJson(FILE* f);

struct StackBalRecord {
  const char* name;
  int64_t total_delta;
  int64_t calls;
  int64_t nonzero;
  int32_t last_delta;
};
constexpr int kStackBalMax = 2048;
extern StackBalRecord g_stackbal[kStackBalMax];

struct RecompSnapshot {
  uint32_t sequence;
  uint32_t frame;
  uint8_t wram[0x2000];
};
constexpr int kRecompSnapRing = 256;
extern RecompSnapshot g_recomp_snap_ring[kRecompSnapRing];
extern uint32_t g_recomp_snap_count;
extern uint32_t g_recomp_snap_frame;
extern const char* g_recomp_snap_on_func;
void recomp_snap_on_push(const char* name);
const RecompSnapshot* recomp_snap_lookup(int64_t sequence);

void watchdog_reset_process_state_for_tests();
