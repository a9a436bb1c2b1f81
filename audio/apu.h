// Audio processor: SPC700, S-DSP, timers, 64 KiB audio RAM and the four
// communication ports, with the timed queue of main-CPU port writes that
// places each write on the audio clock of the moment it was made.
#pragma once

#include <cstddef>
#include <cstdint>

struct Apu;
struct Spc;
struct Dsp;
struct SaveLoadStream;

constexpr uint32_t kApuPortQueueSize = 1024;
constexpr uint32_t kApuSaveBlockSize = 65576;
constexpr uint32_t kApuSyncMaxSteps = 1u << 20;

struct ApuTimer {
  uint8_t countdown;  // clocks left before the next step (prescaler position)
  uint8_t divider;
  uint8_t target;     // 0 acts as 256
  uint8_t counter;    // 4-bit output counter, cleared when read
  uint8_t enabled;
};
static_assert(sizeof(ApuTimer) == 5);

struct ApuPortWrite {
  uint64_t due;  // timeline clock at which the write is applied
  uint8_t port;
  uint8_t value;
};

struct Apu {
  Spc* spc;
  Dsp* dsp;
  uint8_t ram[0x10000];
  uint8_t ipl_mapped;   // 1 while the boot ROM overlays $FFC0-$FFFF for reads
  uint8_t dsp_address;  // last value written to $F2
  uint32_t clock;       // audio clocks since reset (wraps); low 5 bits pace the S-DSP
  uint8_t input_ports[6];   // 0-3 written by the main CPU, 4-5 the registers $F8/$F9
  uint8_t output_ports[4];  // written by the SPC700, read by the main CPU
  ApuTimer timers[3];
  uint8_t opcode_cycles_left;
  ApuPortWrite queue[kApuPortQueueSize];
  uint32_t queue_head;  // writes applied
  uint32_t queue_tail;  // writes queued
  uint64_t timeline_clock;
  uint64_t anchor_guest_cycle;
  uint64_t anchor_clock;
  uint64_t last_guest_cycle;
  uint64_t last_due_clock;
  uint8_t timeline_active;
  // While apu_run_clocks runs, a timer is brought up to date only when the
  // SPC700 reaches its registers: timer t stands at clock `timers_clock[t]`.
  uint8_t timers_deferred;
  uint32_t timers_clock[3];
};

// The 64-byte boot program, readable at $FFC0-$FFFF while mapped.
extern const uint8_t bootRom[64];

Apu* apu_init();
void apu_free(Apu* apu);
void apu_reset(Apu* apu);
// The audio processor's block, then the S-DSP's and the SPC700's.
void apu_saveload(Apu* apu, SaveLoadStream* stream);
// One audio clock.
void apu_cycle(Apu* apu);
// `clocks` audio clocks, with the same effects as that many apu_cycle calls
// (the SPC700 is run an instruction at a time).
void apu_run_clocks(Apu* apu, uint64_t clocks);
// The SPC700's view of its address space.
uint8_t apu_cpuRead(Apu* apu, uint16_t address);
void apu_cpuWrite(Apu* apu, uint16_t address, uint8_t value);
// The same, with plain audio RAM (everything but $00F0-$00FF and the mapped
// boot ROM for reads, $0000-$00FF for writes) handled inline.
inline uint8_t apu_read(Apu* apu, uint16_t address) {
  if ((address & 0xFFF0) != 0x00F0 && (address < 0xFFC0 || !apu->ipl_mapped)) return apu->ram[address];
  return apu_cpuRead(apu, address);
}
inline void apu_write(Apu* apu, uint16_t address, uint8_t value) {
  if (address >= 0x100) {
    apu->ram[address] = value;
    return;
  }
  apu_cpuWrite(apu, address, value);
}

// Queues one main-CPU port write stamped with a guest audio cycle; false when
// 1,024 writes are pending.
bool apu_schedulePortWrite(Apu* apu, uint8_t port, uint8_t value, uint64_t guest_cycle);
// Runs until the timeline reaches the guest audio cycle and every port write due
// by then is applied; false when the step budget ran out first.
bool apu_runToGuestCycle(Apu* apu, uint64_t guest_cycle, uint32_t max_steps);
void apu_writePortNow(Apu* apu, uint8_t port, uint8_t value);
uint32_t apu_portQueueDepth(const Apu* apu);
bool apu_runUntilPortQueueEmpty(Apu* apu, uint32_t max_steps);
// Audio cycles run so far on the timeline.
uint64_t apu_cycles(const Apu* apu);
// The value the SPC700 last wrote to output port 0-3 (what the main CPU reads).
uint8_t apu_output_port(const Apu* apu, int port);
// Empties the queue and anchors the timeline at `guest_cycle`, the guest audio
// cycle of the clear, and the timeline clock as it stands (which keeps its
// value).
void apu_clearPortQueue(Apu* apu, uint64_t guest_cycle);
void apu_rebasePortTimeline(Apu* apu, uint64_t guest_cycle);

// Main-CPU side of the ports: a write to $2140-$217F (port = address & 3), and
// the sync before the main CPU reads a port (the APU lock is held by the caller).
void RtlApuWrite(uint16_t address, uint8_t value);
void rtl_sync_apu_to_cpu_locked(uint16_t address);
// Credits catch-up audio clocks for port accesses and stalled wall-clock time
// to the console's catch-up accumulator.
void rtl_accumulate_apu_catchup();

// Diagnostic counters (written, never read by the system).
extern uint64_t g_spc_pc_histogram[65536];
extern uint32_t g_spc_pc_max_seen;
extern uint64_t g_spc_write_counts[256];
extern uint64_t g_spc_outport_value_counts[4][256];
struct SpcOutportWrite {
  uint16_t address;
  uint8_t value;
};
extern SpcOutportWrite g_spc_recent_outport_writes[32];
extern uint32_t g_spc_recent_outport_idx;
extern uint64_t g_apu_timer0_total_ticks;

// Replaces the wall clock (milliseconds) that the catch-up's consumer watch
// reads; null restores the monotonic clock.
void apu_set_wall_clock_for_tests(uint64_t (*clock_ms)());
void apu_reset_process_state_for_tests();
