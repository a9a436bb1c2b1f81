/*
 * Stops a frame that uses more than five seconds of CPU time and reports, without stopping it, a
 * boot that drags on. WatchdogFrameStart arms a call counter, the inline WatchdogCheck advances
 * it, and when a period is full WatchdogSample reads the clock; frame 0 takes the boot path, later
 * frames the limit path. A trip prints the call stack and the stack-balance table and leaves by
 * longjmp, so g_watchdog_jmp must have been set by a setjmp whose function is still running.
 * Separately, a ring keeps WRAM snapshots taken when a chosen function is pushed.
 */
#include "runtime/watchdog.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "runtime/cpu_state.h"
#include "runtime/recomp_stack.h"
#include "runtime/rtl.h"

jmp_buf g_watchdog_jmp;
uint8_t g_watchdog_tripped = 0;
// Unarmed at first, so WatchdogCheck does nothing until the first WatchdogFrameStart.
WatchdogState g_watchdog = {0, 0, 1};
StackBalRecord g_stackbal[kStackBalMax];
RecompSnapshot g_recomp_snap_ring[kRecompSnapRing];
uint32_t g_recomp_snap_count = 0;
uint32_t g_recomp_snap_frame = 0;
const char* g_recomp_snap_on_func = nullptr;

namespace {

// Reading the clock only once in this many calls keeps WatchdogCheck cheap enough for every loop
// head.
constexpr uint32_t kFrameSamplePeriod = 10000;
constexpr uint32_t kBootSamplePeriod = 2000;
constexpr uint64_t kFrameLimitUs = 5000000;
constexpr uint64_t kBootReportGapUs = 3000000;

uint64_t process_cpu_time_us() {
  timespec ts{};
  // CPU time, not wall time: a process that sleeps or is suspended uses up none of its limit.
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

WatchdogClock s_clock = process_cpu_time_us;
uint64_t s_frame_start_us = 0;
uint32_t s_frame_samples = 0;  // samples taken in the running frame

// Boot (frame 0) reporting.
bool s_boot_started = false;
uint64_t s_boot_calls = 0;
uint64_t s_boot_first_us = 0;
uint64_t s_boot_last_report_us = 0;  // 0: the clock's origin, the start of the program
bool s_boot_limit_read = false;
double s_boot_limit_s = 8.0;

const char* s_snap_matched = nullptr;

const char* stack_top_name() {
  if (g_recomp_stack_top > 0) return g_recomp_stack[g_recomp_stack_top - 1].name;
  return g_last_recomp_func ? g_last_recomp_func : "(none)";
}

void boot_sample() {
  const uint64_t now = s_clock();
  if (!s_boot_started) {
    s_boot_started = true;
    s_boot_first_us = now;
  }
  ++s_boot_calls;
  // The first sample of the boot came after a single call; from here on the normal boot period
  // applies.
  g_watchdog.period = kBootSamplePeriod;
  if (!s_boot_limit_read) {
    s_boot_limit_read = true;
    const char* env = getenv("VEXARECOMP_BOOT_WATCHDOG_SECS");
    if (env != nullptr && env[0] != '\0') {
      char* end = nullptr;
      const double v = strtod(env, &end);
      // Text that does not start with a number leaves end at env, and the default of 8 seconds
      // stands.
      if (end != env) s_boot_limit_s = v;
    }
  }
  const double since_first = static_cast<double>(now - s_boot_first_us) / 1e6;
  // With the default limit, nothing is printed up to 8 seconds after the first sample; then
  // reports come more than 3 seconds apart.
  if (since_first > s_boot_limit_s && now - s_boot_last_report_us > kBootReportGapUs) {
    s_boot_last_report_us = now;
    fprintf(stderr, "[boot-watchdog] %.1fs in boot (frame 0); recomp depth=%d, top=%s\n", since_first,
            g_recomp_stack_top, stack_top_name());
    for (int i = 0; i < g_recomp_stack_top && i < 16; ++i) {
      fprintf(stderr, "    [%d] %s\n", i, g_recomp_stack[g_recomp_stack_top - 1 - i].name);
    }
    fflush(stderr);
  }
}

}  // namespace

void watchdog_set_clock(WatchdogClock clock) { s_clock = clock ? clock : process_cpu_time_us; }

void WatchdogFrameStart() {
  s_frame_start_us = s_clock();
  g_watchdog.armed = 1;
  g_watchdog_tripped = 0;
  g_watchdog.count = 0;
  s_frame_samples = 0;
  // The boot frame samples its first call at once to note when the boot began.
  g_watchdog.period = vexa_frame_counter == 0 ? (s_boot_started ? kBootSamplePeriod : 1) : kFrameSamplePeriod;
  recomp_stack_frame_reset();
}

void WatchdogSample() {
  // Cleared before either path, so the next sample is a full period away.
  g_watchdog.count = 0;
  if (vexa_frame_counter == 0) {
    boot_sample();
    return;
  }
  // The report multiplies this by the period, so its call count is in steps of 10000: three
  // samples print as 30000.
  ++s_frame_samples;
  const uint64_t now = s_clock();
  const uint64_t used = now - s_frame_start_us;
  if (used <= kFrameLimitUs) return;
  fprintf(stderr,
          "\n=== WATCHDOG: Frame %d exceeded %.1fs ===\nGame mode: %d | WatchdogCheck calls: %d\nCall stack (most recent "
          "first):\n",
          static_cast<int>(vexa_frame_counter), static_cast<double>(used) / 1e6, g_ram[0x100],
          static_cast<int>(s_frame_samples * kFrameSamplePeriod));
  if (g_recomp_stack_top == 0) {
    fprintf(stderr, "  (empty — last was %s)\n", g_last_recomp_func ? g_last_recomp_func : "(none)");
  } else {
    for (int i = 0; i < g_recomp_stack_top; ++i) {
      fprintf(stderr, "  [%d] %s\n", i, g_recomp_stack[g_recomp_stack_top - 1 - i].name);
    }
  }
  fprintf(stderr, "\n");
  RecompStackBalDumpStderr(15);
  fflush(stderr);
  // Disarmed before the jump, so code that runs before the next WatchdogFrameStart is not sampled.
  g_watchdog.armed = 0;
  g_watchdog_tripped = 1;
  longjmp(g_watchdog_jmp, 1);
}

void RecompStackDump() {
  fprintf(stderr, "Recomp call stack (%d deep):\n", g_recomp_stack_top);
  for (int i = 0; i < g_recomp_stack_top && i < kRecompStackMax; ++i) {
    fprintf(stderr, "  [%d] %s\n", i, g_recomp_stack[g_recomp_stack_top - 1 - i].name);
  }
}

namespace {
int collect_stackbal(int limit, const StackBalRecord** out) {
  int n = 0;
  for (int i = 0; i < kStackBalMax && n < limit; ++i) {
    if (g_stackbal[i].name != nullptr && g_stackbal[i].total_delta != 0) out[n++] = &g_stackbal[i];
  }
  // Selection sort by descending absolute total; equal totals keep table order.
  for (int i = 0; i < n; ++i) {
    int best = i;
    for (int j = i + 1; j < n; ++j) {
      if (llabs(out[j]->total_delta) > llabs(out[best]->total_delta)) best = j;
    }
    if (best != i) {
      const StackBalRecord* moved = out[best];
      // Shifting the records between, rather than swapping two, keeps ties in order: totals 4, -4,
      // 9 become 9, 4, -4. Only pointers move; the table is untouched.
      for (int k = best; k > i; --k) out[k] = out[k - 1];
      out[i] = moved;
    }
  }
  return n;
}
}  // namespace

void RecompStackBalDumpStderr(int count) {
  const StackBalRecord* recs[64];
  // The limit matches the size of recs, which collect_stackbal fills without knowing its length.
  const int n = collect_stackbal(std::min(count, 64), recs);
  fprintf(stderr, "=== stack-balance auditor: top %d net-imbalanced funcs ===\n", n);
  for (int i = 0; i < n; ++i) {
    fprintf(stderr, "  %+lld bytes net over %ld calls (%ld nonzero, last %+d): %s\n",
            static_cast<long long>(recs[i]->total_delta), static_cast<long>(recs[i]->calls),
            static_cast<long>(recs[i]->nonzero), recs[i]->last_delta, recs[i]->name ? recs[i]->name : "?");
  }
  fflush(stderr);
}

void RecompStackBalDumpJson(FILE* f) {
  const StackBalRecord* recs[64];
  const int n = collect_stackbal(40, recs);
  fprintf(f, "  \"stack_balance\": [");
  for (int i = 0; i < n; ++i) {
    fprintf(f, "%s{\"name\":\"%s\",\"total_delta\":%lld,\"calls\":%ld,\"nonzero\":%ld,\"last_delta\":%d}",
            i ? "," : "", recs[i]->name ? recs[i]->name : "?", static_cast<long long>(recs[i]->total_delta),
            static_cast<long>(recs[i]->calls), static_cast<long>(recs[i]->nonzero), recs[i]->last_delta);
  }
  // The text ends in a comma, so the caller must write another member after it for valid JSON.
  fprintf(f, "],\n");
}

void recomp_snap_on_push(const char* name) {
  if (g_recomp_snap_on_func == nullptr || name == nullptr) return;
  // Once a name has matched by text, its pointer replaces the setting, and further pushes with
  // that pointer skip strcmp. Assigning another pointer to g_recomp_snap_on_func forces a new
  // comparison. The name is kept, so its string must stay alive.
  if (name != s_snap_matched || g_recomp_snap_on_func != s_snap_matched) {
    if (name != g_recomp_snap_on_func && strcmp(name, g_recomp_snap_on_func) != 0) return;
    s_snap_matched = name;
    g_recomp_snap_on_func = name;
  }
  const uint32_t index = g_recomp_snap_count % kRecompSnapRing;
  RecompSnapshot& snap = g_recomp_snap_ring[index];
  // Numbers start at 1, so 0 can mean no snapshot. Snapshot 1 goes into slot 0, and number 257
  // overwrites it.
  snap.sequence = ++g_recomp_snap_count;
  snap.frame = vexa_frame_counter;
  g_recomp_snap_frame = vexa_frame_counter;
  memcpy(snap.wram, g_ram, sizeof(snap.wram));
}

const RecompSnapshot* recomp_snap_lookup(int64_t sequence) {
  if (sequence <= 0) return nullptr;
  const RecompSnapshot& snap = g_recomp_snap_ring[(sequence - 1) % kRecompSnapRing];
  // The slot may hold a newer snapshot: once 257 is stored, asking for 1 finds 257 in slot 0 and
  // returns null.
  return static_cast<int64_t>(snap.sequence) == sequence ? &snap : nullptr;
}

void watchdog_reset_process_state_for_tests() {
  g_watchdog = WatchdogState{0, 0, 1};
  g_watchdog_tripped = 0;
  // Also removes a clock set by a test, and the boot limit is read from the environment again at
  // the next boot sample.
  s_clock = process_cpu_time_us;
  s_frame_start_us = 0;
  s_boot_started = false;
  s_boot_calls = 0;
  s_boot_first_us = 0;
  s_boot_last_report_us = 0;
  s_boot_limit_read = false;
  s_boot_limit_s = 8.0;
  memset(g_stackbal, 0, sizeof(g_stackbal));
  g_recomp_snap_count = 0;
  g_recomp_snap_frame = 0;
  g_recomp_snap_on_func = nullptr;
  s_snap_matched = nullptr;
}
