#include "audio/apu.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "audio/audio_hooks.h"
#include "audio/audio_trace.h"
#include "audio/dsp.h"
#include "audio/spc.h"
#include "runtime/interp_bridge.h"
#include "runtime/rtl.h"
#include "runtime/saveload.h"
#include "runtime/vexa.h"

uint64_t g_spc_pc_histogram[65536];
uint32_t g_spc_pc_max_seen = 0;
uint64_t g_spc_write_counts[256];
uint64_t g_spc_outport_value_counts[4][256];
SpcOutportWrite g_spc_recent_outport_writes[32];
uint32_t g_spc_recent_outport_idx = 0;
uint64_t g_apu_timer0_total_ticks = 0;

namespace {

constexpr uint8_t kTimerReload[3] = {127, 127, 15};

// Catch-up bookkeeping of rtl_accumulate_apu_catchup.
bool s_touch_scale_read = false;
double s_touch_scale = 1.0;
bool s_consumer_seen = false;
uint32_t s_consumer_last_count = 0;
uint64_t s_consumer_last_change_ms = 0;
bool s_pace_called = false;
uint64_t s_pace_last_call_ms = 0;
uint64_t (*s_wall_clock_ms)() = nullptr;

uint64_t wall_ms() {
  if (s_wall_clock_ms != nullptr) return s_wall_clock_ms();
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000ull + static_cast<uint64_t>(ts.tv_nsec) / 1000000ull;
}

double touch_scale() {
  if (!s_touch_scale_read) {
    s_touch_scale_read = true;
    s_touch_scale = 1.0;
    const char* env = getenv("VEXARECOMP_APU_TOUCH_CYCLES");
    if (env != nullptr && env[0] != '\0') {
      const double v = strtod(env, nullptr);
      if (v > 0) s_touch_scale = v / 256.0;
    }
  }
  return s_touch_scale;
}

void timer_step(Apu* apu, int t) {
  ApuTimer& tm = apu->timers[t];
  if (tm.countdown != 0) {
    --tm.countdown;
    return;
  }
  if (tm.enabled) {
    ++tm.divider;
    if (tm.divider == tm.target) {
      tm.divider = 0;
      tm.counter = (tm.counter + 1) & 0x0F;
      if (t == 0) ++g_apu_timer0_total_ticks;
    }
  }
  tm.countdown = kTimerReload[t];
}

// Timer t advanced by k clocks at once: the same as k single steps.
inline void timer_advance(Apu* apu, int t, uint64_t k) {
  ApuTimer& tm = apu->timers[t];
  if (k <= tm.countdown) {
    tm.countdown = static_cast<uint8_t>(tm.countdown - k);
    return;
  }
  k -= tm.countdown;  // k >= 1 clocks left, the first with the countdown at 0
  const uint64_t period = static_cast<uint64_t>(kTimerReload[t]) + 1;
  uint64_t ticks = 1;
  uint64_t after = k - 1;  // clocks after the first step
  if (after >= period) {
    ticks += after / period;
    after %= period;
  }
  tm.countdown = static_cast<uint8_t>(kTimerReload[t] - after);
  if (!tm.enabled) return;
  for (; ticks > 0; --ticks) {
    ++tm.divider;
    if (tm.divider == tm.target) {
      tm.divider = 0;
      tm.counter = (tm.counter + 1) & 0x0F;
      if (t == 0) ++g_apu_timer0_total_ticks;
    }
  }
}

// Applies the queued port writes due at or before the timeline clock `until`.
inline void apply_port_writes(Apu* apu, uint64_t until) {
  while (apu->queue_head != apu->queue_tail) {
    const ApuPortWrite& w = apu->queue[apu->queue_head % kApuPortQueueSize];
    if (w.due > until) break;
    apu->input_ports[w.port & 3] = w.value;
    audio_trace_on_cpu_port_apply(w.port & 3, w.value);
    ++apu->queue_head;
  }
}

// Brings a deferred timer up to the current clock.
inline void sync_timer(Apu* apu, int t) {
  if (!apu->timers_deferred) return;
  timer_advance(apu, t, apu->clock - apu->timers_clock[t]);
  apu->timers_clock[t] = apu->clock;
}

inline void sync_timers(Apu* apu) {
  for (int t = 0; t < 3; ++t) sync_timer(apu, t);
}

// k clocks in which the SPC700 starts no instruction: port writes fall due
// and the S-DSP makes a frame every 32 clocks. Port writes and S-DSP frames
// keep their order (both reach the audio trace). The timers touch neither;
// they are deferred.
inline void run_quiet_clocks(Apu* apu, uint64_t k) {
  for (;;) {
    const uint32_t to_dsp = (0u - apu->clock) & 31;  // clocks before the next S-DSP frame
    if (to_dsp >= k) {
      if (apu->queue_head != apu->queue_tail) apply_port_writes(apu, apu->timeline_clock + k - 1);
      apu->clock += static_cast<uint32_t>(k);
      apu->timeline_clock += k;
      return;
    }
    if (apu->queue_head != apu->queue_tail) apply_port_writes(apu, apu->timeline_clock + to_dsp);
    dsp_cycle(apu->dsp);
    apu->clock += to_dsp + 1;
    apu->timeline_clock += to_dsp + 1;
    k -= to_dsp + 1;
    if (k == 0) return;
  }
}

void reanchor(Apu* apu, uint64_t guest_cycle) {
  apu->anchor_guest_cycle = guest_cycle;
  apu->anchor_clock = apu->timeline_clock;
  apu->timeline_active = 1;
}

void run_catchup() {
  rtl_accumulate_apu_catchup();
  vexa_catchupApu(g_vexa);
}

}  // namespace

Apu* apu_init() {
  Apu* apu = static_cast<Apu*>(calloc(1, sizeof(Apu)));
  if (apu == nullptr) return nullptr;
  apu->spc = spc_init(apu);
  apu->dsp = dsp_init(apu->ram);
  if (apu->spc == nullptr || apu->dsp == nullptr) {
    apu_free(apu);
    return nullptr;
  }
  return apu;
}

void apu_free(Apu* apu) {
  if (apu == nullptr) return;
  spc_free(apu->spc);
  dsp_free(apu->dsp);
  free(apu);
}

void apu_reset(Apu* apu) {
  apu->ipl_mapped = 1;
  memset(apu->ram, 0, sizeof(apu->ram));
  spc_reset(apu->spc);
  dsp_reset(apu->dsp);
  apu->dsp_address = 0;
  apu->clock = 0;
  memset(apu->input_ports, 0, sizeof(apu->input_ports));
  memset(apu->output_ports, 0, sizeof(apu->output_ports));
  memset(apu->timers, 0, sizeof(apu->timers));
  apu->opcode_cycles_left = 7;
  apu->queue_head = apu->queue_tail = 0;
  apu->timeline_clock = 0;
  apu->anchor_guest_cycle = apu->anchor_clock = 0;
  apu->last_guest_cycle = apu->last_due_clock = 0;
  apu->timeline_active = 0;
}

void apu_saveload(Apu* apu, SaveLoadStream* stream) {
  saveload_transfer(stream, apu->ram, sizeof(apu->ram));
  uint8_t tail[kApuSaveBlockSize - 0x10000] = {};
  tail[0] = apu->ipl_mapped;
  tail[1] = apu->dsp_address;
  for (int i = 0; i < 4; ++i) tail[4 + i] = static_cast<uint8_t>(apu->clock >> (8 * i));
  memcpy(tail + 8, apu->input_ports, 6);
  memcpy(tail + 14, apu->output_ports, 4);
  memcpy(tail + 18, apu->timers, 15);
  tail[33] = apu->opcode_cycles_left;
  saveload_transfer(stream, tail, sizeof(tail));
  if (!saveload_saving(stream) && !stream->error) {
    apu->ipl_mapped = tail[0] & 1;
    apu->dsp_address = tail[1];
    apu->clock = static_cast<uint32_t>(tail[4] | tail[5] << 8 | tail[6] << 16) | static_cast<uint32_t>(tail[7]) << 24;
    memcpy(apu->input_ports, tail + 8, 6);
    memcpy(apu->output_ports, tail + 14, 4);
    memcpy(apu->timers, tail + 18, 15);
    for (ApuTimer& t : apu->timers) {
      t.counter &= 0x0F;  // the output counter is four bits
      t.enabled &= 1;
    }
    apu->opcode_cycles_left = tail[33];
    // The queue and the timeline are not saved: a load leaves them empty.
    apu->queue_head = apu->queue_tail = 0;
  }
  dsp_saveload(apu->dsp, stream);
  spc_saveload(apu->spc, stream);
}

uint8_t apu_cpuRead(Apu* apu, uint16_t address) {
  if (address >= 0xF0 && address <= 0xFF) {
    switch (address) {
      case 0xF2: return apu->dsp_address;
      case 0xF3: return dsp_read(apu->dsp, apu->dsp_address & 0x7F);
      case 0xF4: case 0xF5: case 0xF6: case 0xF7: {
        const uint8_t port = address & 3;
        const uint8_t v = apu->input_ports[port];
        audio_trace_on_spc_port_read(port, v);
        return v;
      }
      case 0xF8: return apu->input_ports[4];
      case 0xF9: return apu->input_ports[5];
      case 0xFD: case 0xFE: case 0xFF: {
        sync_timer(apu, address - 0xFD);
        ApuTimer& t = apu->timers[address - 0xFD];
        const uint8_t v = t.counter;
        t.counter = 0;
        return v;
      }
      default: return 0;  // $F0, $F1, $FA-$FC
    }
  }
  if (address >= 0xFFC0 && apu->ipl_mapped) return bootRom[address - 0xFFC0];
  return apu->ram[address];
}

void apu_cpuWrite(Apu* apu, uint16_t address, uint8_t value) {
  apu->ram[address] = value;
  if (address >= 0x100) return;
  ++g_spc_write_counts[address];
  if (address < 0xF0) return;
  switch (address) {
    case 0xF1:
      sync_timers(apu);
      for (int t = 0; t < 3; ++t) {
        const uint8_t on = (value >> t) & 1;
        if (on && !apu->timers[t].enabled) {
          apu->timers[t].divider = 0;
          apu->timers[t].counter = 0;
        }
        apu->timers[t].enabled = on;
      }
      if (value & 0x10) apu->input_ports[0] = apu->input_ports[1] = 0;
      if (value & 0x20) apu->input_ports[2] = apu->input_ports[3] = 0;
      apu->ipl_mapped = value >> 7;
      break;
    case 0xF2: apu->dsp_address = value; break;
    case 0xF3:
      if (!(apu->dsp_address & 0x80)) dsp_write(apu->dsp, apu->dsp_address, value);
      break;
    case 0xF4: case 0xF5: case 0xF6: case 0xF7: {
      const uint8_t port = address & 3;
      apu->output_ports[port] = value;
      audio_trace_on_spc_port_write(port, value);
      ++g_spc_outport_value_counts[port][value];
      g_spc_recent_outport_writes[g_spc_recent_outport_idx++ & 31] = {address, value};
      break;
    }
    case 0xF8: apu->input_ports[4] = value; break;
    case 0xF9: apu->input_ports[5] = value; break;
    case 0xFA: case 0xFB: case 0xFC:
      sync_timer(apu, address - 0xFA);
      apu->timers[address - 0xFA].target = value;
      break;
    default: break;
  }
}

void apu_cycle(Apu* apu) {
  while (apu->queue_head != apu->queue_tail) {
    const ApuPortWrite& w = apu->queue[apu->queue_head % kApuPortQueueSize];
    if (apu->timeline_clock < w.due) break;
    apu->input_ports[w.port & 3] = w.value;
    audio_trace_on_cpu_port_apply(w.port & 3, w.value);
    ++apu->queue_head;
  }
  if (apu->opcode_cycles_left == 0) {
    const uint16_t pc = apu->spc->pc;
    ++g_spc_pc_histogram[pc];
    if (pc > g_spc_pc_max_seen) g_spc_pc_max_seen = pc;
    apu->opcode_cycles_left = static_cast<uint8_t>(spc_runOpcode(apu->spc) - 1);
  } else {
    --apu->opcode_cycles_left;
  }
  if ((apu->clock & 31) == 0) dsp_cycle(apu->dsp);
  timer_step(apu, 0);
  timer_step(apu, 1);
  timer_step(apu, 2);
  ++apu->clock;
  ++apu->timeline_clock;
}

namespace {

// A byte of code as the SPC700 fetches it, for the loops below (never one of
// the registers: false then).
inline bool code_byte(const Apu* apu, uint16_t address, uint8_t* byte) {
  if ((address & 0xFFF0) == 0x00F0) return false;
  *byte = address >= 0xFFC0 && apu->ipl_mapped ? bootRom[address - 0xFFC0] : apu->ram[address];
  return true;
}

// Echo writes that can reach a loop's `length` bytes of code would change
// what later turns run: then no S-DSP frame is passed. The turns (of `clocks`
// each) that may be run at once.
uint64_t before_echo_reaches(const Apu* apu, uint16_t pc, int length, uint64_t clocks, uint64_t turns) {
  const DspState& st = apu->dsp->st;
  if (!st.echo_writes) return turns;
  const int base = st.echo_base;
  const int end = base + st.echo_length * 4;  // the buffer is [base, end), wrapping at 64 KiB
  const int first = pc, last = pc + length - 1;
  const bool reaches = (first < end && last >= base) || (end > 0x10000 && first < end - 0x10000);
  if (!reaches) return turns;
  const uint64_t to_dsp = (0u - apu->clock) & 31;
  return to_dsp / clocks < turns ? to_dsp / clocks : turns;
}

// A sound driver waiting for a timer spins on MOV A/X/Y,$FD-$FF; BEQ back
// (7 clocks a turn) until the counter it reads moves. Turns that read 0 leave
// nothing behind but the clocks, the register at 0 with Z set and N clear,
// and the PC counts, so as many of them as the timer allows are run at once:
// returns the clocks they take (0 when the SPC700 is not in such a loop).
uint64_t skip_timer_wait(Apu* apu, uint64_t clocks, uint64_t* histogram, uint32_t* pc_max) {
  Spc* spc = apu->spc;
  const uint16_t pc = spc->pc;
  if (spc->p || pc >= 0xFFFC) return 0;  // direct page 0
  uint8_t code[4];
  for (int i = 0; i < 4; ++i) {
    if (!code_byte(apu, static_cast<uint16_t>(pc + i), &code[i])) return 0;
  }
  const uint8_t op = code[0];
  if ((op != 0xE4 && op != 0xEB && op != 0xF8) || code[1] < 0xFD || code[2] != 0xF0 || code[3] != 0xFC) return 0;
  const int t = code[1] - 0xFD;
  sync_timer(apu, t);
  const ApuTimer& tm = apu->timers[t];
  if (tm.counter != 0) return 0;
  uint64_t turns = clocks / 7;
  if (tm.enabled) {
    // The first step that moves the counter: the divider reaches the target
    // (0 acts as 256); a read at that very clock still reads 0.
    const uint64_t steps = static_cast<uint8_t>(tm.target - tm.divider) == 0 ? 256
                                                                              : static_cast<uint8_t>(tm.target - tm.divider);
    const uint64_t moves = tm.countdown + (static_cast<uint64_t>(kTimerReload[t]) + 1) * (steps - 1);
    if (moves / 7 + 1 < turns) turns = moves / 7 + 1;
  }
  turns = before_echo_reaches(apu, pc, 4, 7, turns);
  if (turns == 0) return 0;
  histogram[pc] += turns;
  histogram[pc + 2] += turns;
  if (static_cast<uint32_t>(pc + 2) > *pc_max) *pc_max = pc + 2;
  const uint8_t zero = 0;
  if (op == 0xE4) spc->a = zero;
  if (op == 0xEB) spc->y = zero;
  if (op == 0xF8) spc->x = zero;
  spc->z = 1;
  spc->n = 0;
  spc->cycles = 4;  // the BEQ, taken
  run_quiet_clocks(apu, turns * 7);
  return turns * 7;
}

// The same for a wait on a port: CMP $F4-$F7,#imm; BNE back (9 clocks a
// turn), as the boot program and sound drivers wait for the main CPU. The
// port keeps its value until a queued write to it falls due; turns before
// that leave nothing behind but the clocks, the flags of the compare, the PC
// counts and the reads the audio trace counts.
uint64_t skip_port_wait(Apu* apu, uint64_t clocks, uint64_t* histogram, uint32_t* pc_max) {
  Spc* spc = apu->spc;
  const uint16_t pc = spc->pc;
  if (spc->p || pc >= 0xFFFB) return 0;
  uint8_t code[5];
  for (int i = 0; i < 5; ++i) {
    if (!code_byte(apu, static_cast<uint16_t>(pc + i), &code[i])) return 0;
  }
  if (code[0] != 0x78 || code[2] < 0xF4 || code[2] > 0xF7 || code[3] != 0xD0 || code[4] != 0xFB) return 0;
  const uint8_t port = code[2] & 3;
  const uint8_t value = apu->input_ports[port];
  const uint8_t wanted = code[1];
  if (value == wanted) return 0;
  uint64_t turns = clocks / 9;
  for (uint32_t i = apu->queue_head; i != apu->queue_tail; ++i) {
    const ApuPortWrite& w = apu->queue[i % kApuPortQueueSize];
    if ((w.port & 3) != port) continue;
    // A read at the write's due clock already sees it.
    const uint64_t before = w.due > apu->timeline_clock ? (w.due - apu->timeline_clock - 1) / 9 + 1 : 0;
    if (before < turns) turns = before;
    break;
  }
  turns = before_echo_reaches(apu, pc, 5, 9, turns);
  if (turns == 0) return 0;
  histogram[pc] += turns;
  histogram[pc + 3] += turns;
  if (static_cast<uint32_t>(pc + 3) > *pc_max) *pc_max = pc + 3;
  spc->c = value >= wanted;
  spc->z = 0;
  spc->n = static_cast<uint8_t>(value - wanted) >> 7;
  spc->cycles = 4;  // the BNE, taken
  audio_trace_on_spc_port_reads(port, value, turns);
  run_quiet_clocks(apu, turns * 9);
  return turns * 9;
}

}  // namespace

void apu_run_clocks(Apu* apu, uint64_t clocks) {
  if (clocks == 0) return;
  Spc* spc = apu->spc;
  apu->timers_deferred = 1;
  for (uint32_t& c : apu->timers_clock) c = apu->clock;
  if (apu->opcode_cycles_left != 0) {
    const uint64_t quiet = apu->opcode_cycles_left < clocks ? apu->opcode_cycles_left : clocks;
    apu->opcode_cycles_left = static_cast<uint8_t>(apu->opcode_cycles_left - quiet);
    run_quiet_clocks(apu, quiet);
    clocks -= quiet;
  }
  uint64_t* const histogram = g_spc_pc_histogram;
  uint32_t pc_max = g_spc_pc_max_seen;
  while (clocks > 0) {
    // The clock that starts an instruction: its port writes come first.
    if (apu->queue_head != apu->queue_tail) apply_port_writes(apu, apu->timeline_clock);
    const uint16_t pc = spc->pc;
    if (pc > pc_max) pc_max = pc;
    if (spc->stopped) {
      // A stopped SPC700 is polled every clock and never touches the bus.
      histogram[pc] += clocks;
      spc->cycles = 0;
      run_quiet_clocks(apu, clocks);
      break;
    }
    // A quick look first: MOV A/Y/X,dp are $E4, $EB, $F8; CMP dp,#imm is $78.
    const uint8_t first = pc >= 0xFFC0 && apu->ipl_mapped ? bootRom[pc - 0xFFC0] : apu->ram[pc];
    if (first >= 0xE4 || first == 0x78) {
      const uint64_t skipped = first == 0x78 ? skip_port_wait(apu, clocks, histogram, &pc_max)
                                             : skip_timer_wait(apu, clocks, histogram, &pc_max);
      if (skipped != 0) {
        clocks -= skipped;
        continue;
      }
    }
    ++histogram[pc];
    const uint64_t n = static_cast<uint64_t>(spc_runOpcode(spc));
    if (n >= clocks) {
      apu->opcode_cycles_left = static_cast<uint8_t>(n - clocks);
      run_quiet_clocks(apu, clocks);
      break;
    }
    run_quiet_clocks(apu, n);
    clocks -= n;
  }
  g_spc_pc_max_seen = pc_max;
  sync_timers(apu);
  apu->timers_deferred = 0;
}

bool apu_schedulePortWrite(Apu* apu, uint8_t port, uint8_t value, uint64_t guest_cycle) {
  if (apu->queue_tail - apu->queue_head >= kApuPortQueueSize) return false;
  uint64_t due;
  if (!apu->timeline_active || guest_cycle < apu->last_guest_cycle) {
    reanchor(apu, guest_cycle);
    due = apu->timeline_clock;
  } else {
    due = guest_cycle + apu->anchor_clock - apu->anchor_guest_cycle;
    if (due < apu->timeline_clock) {
      reanchor(apu, guest_cycle);
      due = apu->timeline_clock;
    }
  }
  if (due < apu->last_due_clock) due = apu->last_due_clock;
  apu->queue[apu->queue_tail % kApuPortQueueSize] = {due, static_cast<uint8_t>(port & 3), value};
  ++apu->queue_tail;
  apu->last_guest_cycle = guest_cycle;
  apu->last_due_clock = due;
  return true;
}

bool apu_runToGuestCycle(Apu* apu, uint64_t guest_cycle, uint32_t max_steps) {
  // The timeline as reset, before the first queued write: the anchors are
  // both 0 at timeline clock 0, so guest cycle g maps to clock g and port
  // reads and frame ends run the audio processor from the start. The plain
  // rule, to return at once while the timeline is inactive (nothing is
  // queued before the first write), is not kept. The frame timeline is on
  // from the first frame, in which the game boots, and from then on a port
  // read syncs only through here (the port accesses' catch-up credit runs
  // only while the frame timeline is off). The main CPU writes nothing before
  // the boot program shows $AA/$BB on ports 0-1, and the boot program shows
  // them only once the processor runs: returning at once, only the
  // interpreter's own credit for the cycles it runs would move it (and that
  // credit is dropped on a cartridge with a second 65816), so recompiled code
  // waiting on the ports would wait for ever, and frames before the first
  // write would run no audio clock at all.
  if (apu->timeline_active && guest_cycle < apu->anchor_guest_cycle) return true;
  uint64_t target = guest_cycle + apu->anchor_clock - apu->anchor_guest_cycle;
  if (target < apu->last_due_clock) target = apu->last_due_clock;
  // Clocks until the timeline reaches the target and every write due by then
  // is applied (queued due clocks never decrease, so the last of those decides).
  uint64_t end = target;
  for (uint32_t i = apu->queue_tail; i != apu->queue_head; --i) {
    const uint64_t due = apu->queue[(i - 1) % kApuPortQueueSize].due;
    if (due > target) continue;
    const uint64_t applied = (due > apu->timeline_clock ? due : apu->timeline_clock) + 1;
    if (applied > end) end = applied;
    break;
  }
  const uint64_t clocks = end > apu->timeline_clock ? end - apu->timeline_clock : 0;
  apu_run_clocks(apu, clocks < max_steps ? clocks : max_steps);
  return clocks <= max_steps;
}

void apu_writePortNow(Apu* apu, uint8_t port, uint8_t value) { apu->input_ports[port & 3] = value; }

uint32_t apu_portQueueDepth(const Apu* apu) { return apu->queue_tail - apu->queue_head; }

bool apu_runUntilPortQueueEmpty(Apu* apu, uint32_t max_steps) {
  if (apu->queue_head == apu->queue_tail) return true;
  const uint64_t due = apu->queue[(apu->queue_tail - 1) % kApuPortQueueSize].due;
  const uint64_t clocks = (due > apu->timeline_clock ? due : apu->timeline_clock) + 1 - apu->timeline_clock;
  apu_run_clocks(apu, clocks < max_steps ? clocks : max_steps);
  return clocks <= max_steps;
}

uint64_t apu_cycles(const Apu* apu) { return apu->timeline_clock; }

uint8_t apu_output_port(const Apu* apu, int port) { return apu->output_ports[port & 3]; }

// Empties the queue and keeps the timeline clock, which then stands for no
// guest cycle the old anchors knew: the bundle import sets it to the imported
// processor's count, and after the upload shortcut it lies wherever the
// dropped anchors had put it. Anchored at the reset's mapping instead (guest
// cycle g at clock g), every sync would run the processor by its whole budget
// (2^20 clocks, about 61 frames' worth) while the clock lay far below the next
// sync's g, and no sync would run anything while it lay far above; anchored
// only at the next sync, the guest cycles between the clear and that sync
// would run no clock. So the clear anchors the timeline at its own guest cycle
// and the clock as it stands: the frame it falls in runs all its clocks, and
// every frame after it 17,088.
void apu_clearPortQueue(Apu* apu, uint64_t guest_cycle) {
  apu->queue_head = apu->queue_tail = 0;
  apu->anchor_guest_cycle = apu->last_guest_cycle = guest_cycle;
  apu->anchor_clock = apu->last_due_clock = apu->timeline_clock;
  apu->timeline_active = 1;
}

void apu_rebasePortTimeline(Apu* apu, uint64_t guest_cycle) {
  apu->queue_head = apu->queue_tail = 0;
  apu->timeline_clock = apu->clock;
  apu->anchor_guest_cycle = apu->last_guest_cycle = guest_cycle;
  apu->anchor_clock = apu->last_due_clock = apu->clock;
  apu->timeline_active = 1;
}

void RtlApuWrite(uint16_t address, uint8_t value) {
  if (RtlSpeculativeExecutionActive()) {
    RtlSpeculativeExecutionReject(kSpecRegisterWrite);
    return;
  }
  if (g_vexa == nullptr || g_vexa->apu == nullptr) return;
  Apu* apu = g_vexa->apu;
  const uint8_t port = address & 3;
  RtlApuLock();
  if (!rtl_apu_frame_timeline_active()) {
    run_catchup();
    audio_trace_on_cpu_port_write(port, value);
    apu_writePortNow(apu, port, value);
  } else {
    audio_trace_on_cpu_port_write(port, value);
    const uint64_t guest = rtl_frame_timeline_audio_cycle(g_cpu.master_clock);
    while (!apu_schedulePortWrite(apu, port, value, guest)) apu_cycle(apu);
  }
  RtlApuUnlock();
}

void rtl_sync_apu_to_cpu_locked(uint16_t) {
  if (g_vexa == nullptr || g_vexa->apu == nullptr) return;
  if (!rtl_apu_frame_timeline_active()) {
    run_catchup();
    return;
  }
  Apu* apu = g_vexa->apu;
  audio_trace_set_producer(1);
  const uint64_t before = apu_cycles(apu);
  const bool reached = apu_runToGuestCycle(apu, rtl_frame_timeline_audio_cycle(g_cpu.master_clock), kApuSyncMaxSteps);
  audio_trace_on_guest_sync(0, apu_cycles(apu) - before);
  audio_trace_set_producer(0);
  if (!reached) fprintf(stderr, "[apu] CPU-port guest-clock sync timed out\n");
}

void rtl_accumulate_apu_catchup() {
  if (g_interp_apu_driving) return;
  const uint64_t delta = g_apu_pace_cycles_estimate - g_apu_last_sync_cycles;
  g_apu_last_sync_cycles = g_apu_pace_cycles_estimate;
  double credit = static_cast<double>(static_cast<uint64_t>(touch_scale() * static_cast<double>(delta))) * 2.0 / 7.0;
  g_apu_last_sync_master = g_cpu.master_clock;

  // Consumer watch: while nobody drains the output ring, run the audio
  // processor at about real time instead.
  const uint64_t now = wall_ms();
  const uint32_t read_count = (g_vexa != nullptr && g_vexa->apu != nullptr) ? g_vexa->apu->dsp->st.ring_read : 0;
  if (read_count != s_consumer_last_count) {
    s_consumer_seen = true;
    s_consumer_last_change_ms = now;
    s_consumer_last_count = read_count;
  }
  const bool stalled = !s_consumer_seen || now - s_consumer_last_change_ms >= 250;
  uint64_t wall_clocks = 0;
  if (stalled) {
    uint64_t elapsed = s_pace_called && now > s_pace_last_call_ms ? now - s_pace_last_call_ms : 0;
    if (elapsed > 32) elapsed = 32;
    wall_clocks = elapsed * 1024;
    credit += static_cast<double>(wall_clocks);
  }
  s_pace_called = true;
  s_pace_last_call_ms = now;
  if (g_vexa != nullptr) g_vexa->timing.apu_catchup_cycles += credit;
  audio_trace_on_pace(!stalled, wall_clocks);
}

void apu_set_wall_clock_for_tests(uint64_t (*clock_ms)()) { s_wall_clock_ms = clock_ms; }

void apu_reset_process_state_for_tests() {
  s_touch_scale_read = false;
  s_touch_scale = 1.0;
  s_consumer_seen = false;
  s_consumer_last_count = 0;
  s_consumer_last_change_ms = 0;
  s_pace_called = false;
  s_pace_last_call_ms = 0;
  s_wall_clock_ms = nullptr;
  memset(g_spc_pc_histogram, 0, sizeof(g_spc_pc_histogram));
  g_spc_pc_max_seen = 0;
  memset(g_spc_write_counts, 0, sizeof(g_spc_write_counts));
  memset(g_spc_outport_value_counts, 0, sizeof(g_spc_outport_value_counts));
  memset(g_spc_recent_outport_writes, 0, sizeof(g_spc_recent_outport_writes));
  g_spc_recent_outport_idx = 0;
  g_apu_timer0_total_ticks = 0;
}

const uint8_t* rtl_trace_apu_ram() {
  return g_vexa != nullptr && g_vexa->apu != nullptr ? g_vexa->apu->ram : nullptr;
}
const uint8_t* rtl_trace_dsp_regs() {
  return g_vexa != nullptr && g_vexa->apu != nullptr ? g_vexa->apu->dsp->st.regs : nullptr;
}
