// The audio processor record: address map, timers, the timed port queue and
// its timeline, the catch-up credit, the saved block and the boot program.
#include <vector>

#include "audio/audio_trace.h"
#include "audio/tests/audio_test_env.h"
#include "runtime/saveload.h"
#include "testsupport/audio_frames.h"

namespace {

using audio_test::AudioTest;

class ApuTest : public AudioTest {};

TEST_F(ApuTest, TwoWritesInOneCycleShowOnlyTheSecondToTheSpc700) {
  // Polls port 0: counts sightings of $11 in $30 and stops at the first $22 ($31).
  load_program(0x0200, {0xE4, 0xF4, 0x68, 0x11, 0xD0, 0x02, 0xAB, 0x30, 0x68, 0x22, 0xD0, 0xF4, 0xAB, 0x31,
                        0x2F, 0xFE});
  apu_rebasePortTimeline(apu_, 0);
  ASSERT_TRUE(apu_runToGuestCycle(apu_, 500, kApuSyncMaxSteps));
  ASSERT_TRUE(apu_schedulePortWrite(apu_, 0, 0x11, 1000));
  ASSERT_TRUE(apu_schedulePortWrite(apu_, 0, 0x22, 1000));
  EXPECT_EQ(apu_->queue[0].due, 1000u);
  EXPECT_EQ(apu_->queue[1].due, 1000u);
  ASSERT_TRUE(apu_runToGuestCycle(apu_, 3000, kApuSyncMaxSteps));
  EXPECT_EQ(apu_->ram[0x30], 0);
  EXPECT_EQ(apu_->ram[0x31], 1);
  AudioTraceStats stats;
  audio_trace_get_stats(&stats);
  EXPECT_EQ(stats.port_overwrites[0], 1u);
}

TEST_F(ApuTest, QueueReanchorsWhenTimeGoesBackwardsOrFallsBehind) {
  apu_rebasePortTimeline(apu_, 0);
  ASSERT_TRUE(apu_schedulePortWrite(apu_, 0, 1, 1000));
  EXPECT_EQ(apu_->queue[0].due, 1000u);
  // Guest time goes backwards: anchored at the timeline clock (0), raised to
  // the last due clock so writes stay in order.
  ASSERT_TRUE(apu_schedulePortWrite(apu_, 1, 2, 500));
  EXPECT_EQ(apu_->anchor_guest_cycle, 500u);
  EXPECT_EQ(apu_->anchor_clock, 0u);
  EXPECT_EQ(apu_->queue[1].due, 1000u);
  ASSERT_TRUE(apu_schedulePortWrite(apu_, 2, 3, 600));
  EXPECT_EQ(apu_->queue[2].due, 1000u);
  ASSERT_TRUE(apu_runToGuestCycle(apu_, 2500, kApuSyncMaxSteps));
  EXPECT_EQ(apu_cycles(apu_), 2000u);  // guest 2,500 on the anchor (500 -> 0)
  EXPECT_EQ(apu_portQueueDepth(apu_), 0u);
  // A write that would land in the audio processor's past is due at once.
  ASSERT_TRUE(apu_schedulePortWrite(apu_, 3, 4, 700));
  EXPECT_EQ(apu_->queue[3].due, 2000u);
  EXPECT_EQ(apu_->anchor_guest_cycle, 700u);
  EXPECT_EQ(apu_->anchor_clock, 2000u);
  // A sync whose target has already passed runs nothing.
  EXPECT_TRUE(apu_runToGuestCycle(apu_, 600, kApuSyncMaxSteps));
}

TEST_F(ApuTest, FullQueueRefusesAndAWriteIsNeverLost) {
  apu_rebasePortTimeline(apu_, 0);
  for (uint32_t i = 0; i < kApuPortQueueSize; ++i) ASSERT_TRUE(apu_schedulePortWrite(apu_, 0, 1, 100 + i));
  EXPECT_FALSE(apu_schedulePortWrite(apu_, 0, 1, 5000));
  EXPECT_EQ(apu_portQueueDepth(apu_), kApuPortQueueSize);
  EXPECT_FALSE(apu_runUntilPortQueueEmpty(apu_, 50));
  EXPECT_TRUE(apu_runUntilPortQueueEmpty(apu_, 10000));
  EXPECT_EQ(apu_->queue_head, kApuPortQueueSize);
}

TEST_F(ApuTest, UnanchoredTimelineRunsFromClockZero) {
  EXPECT_TRUE(apu_runToGuestCycle(apu_, 17088, kApuSyncMaxSteps));
  EXPECT_EQ(apu_cycles(apu_), 17088u);
  EXPECT_FALSE(apu_runToGuestCycle(apu_, 40000, 100));
  EXPECT_EQ(apu_cycles(apu_), 17188u);
}

// The same through the callers, from reset: the game's port reads and the
// frame ends run the processor from the first frame on, half a frame each,
// before the main CPU has written any port.
TEST_F(ApuTest, ResetTimelineRunsEveryFrameFromTheFirstThroughReadsAndFrameEnds) {
  load_program(0x0200, {0x2F, 0xFE});  // BRA $
  const std::vector<qel_test::AudioFrameClocks> clocks = qel_test::run_frames_reading_an_audio_port(3);
  EXPECT_EQ(clocks, std::vector<qel_test::AudioFrameClocks>(3, {8544, 8544}));
  EXPECT_EQ(apu_cycles(apu_), 3u * kApuCyclesPerFrame);
}

// A cleared queue keeps the timeline clock, wherever it lies against the guest
// cycles, and anchors the timeline at the guest cycle of the clear: the syncs
// after it run by the guest cycles since the clear (none dropped, no burst),
// one before it runs nothing, and a write lies on the new anchor (due in the
// processor's future, not at once).
TEST_F(ApuTest, ClearedTimelineAnchorsAtTheGuestCycleOfTheClear) {
  struct Case {
    const char* name;
    uint32_t clock;
  };
  constexpr uint64_t kClear = 100000;
  for (const Case& c : {Case{"clock far below the guest cycle", 5000}, Case{"clock far above it", 60000000}}) {
    SCOPED_TRACE(c.name);
    apu_reset(apu_);
    load_program(0x0200, {0x2F, 0xFE});  // BRA $
    apu_rebasePortTimeline(apu_, 0);
    ASSERT_TRUE(apu_schedulePortWrite(apu_, 0, 0x33, 40));
    apu_->clock = c.clock;
    apu_->timeline_clock = c.clock;
    apu_clearPortQueue(apu_, kClear);
    EXPECT_EQ(apu_portQueueDepth(apu_), 0u);
    ASSERT_TRUE(apu_runToGuestCycle(apu_, kClear - 1000, kApuSyncMaxSteps));
    EXPECT_EQ(apu_cycles(apu_), c.clock);
    ASSERT_TRUE(apu_runToGuestCycle(apu_, kClear + kApuCyclesPerFrame / 2, kApuSyncMaxSteps));
    EXPECT_EQ(apu_cycles(apu_), c.clock + kApuCyclesPerFrame / 2);
    ASSERT_TRUE(apu_runToGuestCycle(apu_, kClear + kApuCyclesPerFrame, kApuSyncMaxSteps));
    EXPECT_EQ(apu_cycles(apu_), c.clock + kApuCyclesPerFrame);
    EXPECT_EQ(apu_->input_ports[0], 0);  // the write queued before the clear is gone
    ASSERT_TRUE(apu_schedulePortWrite(apu_, 0, 0x11, kClear + kApuCyclesPerFrame + 300));
    EXPECT_EQ(apu_->queue[0].due, c.clock + kApuCyclesPerFrame + 300);

    // A write before any sync lies on the clear's anchor too.
    const uint64_t at = apu_cycles(apu_);
    apu_clearPortQueue(apu_, 900000);
    ASSERT_TRUE(apu_schedulePortWrite(apu_, 1, 0x22, 900000 + 700));
    EXPECT_EQ(apu_->queue[0].due, at + 700);
    ASSERT_TRUE(apu_runToGuestCycle(apu_, 900000 + 1000, kApuSyncMaxSteps));
    EXPECT_EQ(apu_cycles(apu_), at + 1000);
    EXPECT_EQ(apu_->input_ports[1], 0x22);
  }
}

TEST_F(ApuTest, TimerTargetZeroCounts256Steps) {
  load_program(0x0200, {0xEF});  // SLEEP
  apu_cpuWrite(apu_, 0xFC, 0);     // timer 2 target 0
  apu_cpuWrite(apu_, 0xF1, 0x04);  // enable timer 2 (one step every 16 clocks)
  run_cycles(255 * 16);
  EXPECT_EQ(apu_->timers[2].counter, 0);
  run_cycles(16);
  EXPECT_EQ(apu_cpuRead(apu_, 0xFF), 1);
  EXPECT_EQ(apu_cpuRead(apu_, 0xFF), 0);  // cleared by the read
  // Target 3 on timer 0: one output step every 3 x 128 clocks.
  apu_cpuWrite(apu_, 0xFA, 3);
  apu_cpuWrite(apu_, 0xF1, 0x05);
  run_cycles(128 * 9);
  EXPECT_EQ(apu_cpuRead(apu_, 0xFD), 3);
  EXPECT_EQ(g_apu_timer0_total_ticks, 3u);
}

TEST_F(ApuTest, ControlWriteKeepsARunningTimerAndClearsPorts) {
  load_program(0x0200, {0xEF});
  apu_cpuWrite(apu_, 0xFA, 2);
  apu_cpuWrite(apu_, 0xF1, 0x01);
  run_cycles(128 * 3);
  const uint8_t divider = apu_->timers[0].divider;
  const uint8_t counter = apu_->timers[0].counter;
  EXPECT_EQ(counter, 1);
  apu_writePortNow(apu_, 0, 0x12);
  apu_writePortNow(apu_, 3, 0x34);
  apu_cpuWrite(apu_, 0xF1, 0x11);  // timer 0 still on, clear ports 0-1, unmap the boot ROM
  EXPECT_EQ(apu_->timers[0].divider, divider);
  EXPECT_EQ(apu_->timers[0].counter, counter);
  EXPECT_EQ(apu_->input_ports[0], 0);
  EXPECT_EQ(apu_->input_ports[3], 0x34);
  EXPECT_EQ(apu_->ipl_mapped, 0);
  // Re-enabling after a stop clears divider and counter.
  apu_cpuWrite(apu_, 0xF1, 0x00);
  apu_cpuWrite(apu_, 0xF1, 0x01);
  EXPECT_EQ(apu_->timers[0].counter, 0);
  EXPECT_EQ(apu_->timers[0].divider, 0);
}

TEST_F(ApuTest, AddressMap) {
  apu_writePortNow(apu_, 1, 0x77);
  apu_cpuWrite(apu_, 0xF5, 0x99);  // output port 1
  EXPECT_EQ(apu_cpuRead(apu_, 0xF5), 0x77);  // reads still return the input port
  EXPECT_EQ(apu_output_port(apu_, 1), 0x99);
  EXPECT_EQ(apu_->ram[0xF5], 0x99);  // every write also reaches RAM
  apu_cpuWrite(apu_, 0xF8, 0x42);
  EXPECT_EQ(apu_cpuRead(apu_, 0xF8), 0x42);
  apu_cpuWrite(apu_, 0xFA, 0x10);
  EXPECT_EQ(apu_cpuRead(apu_, 0xFA), 0);
  apu_cpuWrite(apu_, 0xF2, 0x0C);
  apu_cpuWrite(apu_, 0xF3, 0x50);
  EXPECT_EQ(apu_cpuRead(apu_, 0xF3), 0x50);
  EXPECT_EQ(dsp()->st.master_left, 0x50);
  apu_cpuWrite(apu_, 0xF2, 0x8C);  // bit 7 set: the S-DSP ignores writes
  apu_cpuWrite(apu_, 0xF3, 0x20);
  EXPECT_EQ(dsp()->st.master_left, 0x50);
  EXPECT_EQ(apu_cpuRead(apu_, 0xF3), 0x50);  // reads register $0C
  apu_->ram[0xFFC0] = 0x12;
  EXPECT_EQ(apu_cpuRead(apu_, 0xFFC0), bootRom[0]);
  apu_->ipl_mapped = 0;
  EXPECT_EQ(apu_cpuRead(apu_, 0xFFC0), 0x12);
}

TEST_F(ApuTest, SavedBlockRoundTripsAndALoadEmptiesTheQueue) {
  SaveLoadStream measure = saveload_memory_stream(nullptr, 0, true);
  apu_saveload(apu_, &measure);
  EXPECT_EQ(measure.position, 65576u + 33664u + 15u);

  load_program(0x0200, {0xE8, 0x5A, 0xC4, 0xF4, 0x2F, 0xFE});
  apu_cpuWrite(apu_, 0xFB, 7);
  apu_cpuWrite(apu_, 0xF1, 0x02);
  run_cycles(5000);
  apu_rebasePortTimeline(apu_, 100);
  ASSERT_TRUE(apu_schedulePortWrite(apu_, 2, 9, 20000));
  std::vector<uint8_t> block(measure.position);
  SaveLoadStream save = saveload_memory_stream(block.data(), block.size(), true);
  apu_saveload(apu_, &save);
  ASSERT_EQ(save.error, 0);
  EXPECT_EQ(block[65536 + 4] | block[65536 + 5] << 8, 5000);  // the clock
  EXPECT_EQ(block[65550], 0x5A);                              // output port 0

  Apu* other = apu_init();
  apu_reset(other);
  SaveLoadStream load = saveload_memory_stream(block.data(), block.size(), false);
  apu_saveload(other, &load);
  ASSERT_EQ(load.error, 0);
  EXPECT_EQ(apu_portQueueDepth(other), 0u);
  EXPECT_EQ(memcmp(other->ram, apu_->ram, sizeof(other->ram)), 0);
  EXPECT_EQ(other->clock, apu_->clock);
  EXPECT_EQ(memcmp(other->timers, apu_->timers, sizeof(other->timers)), 0);
  EXPECT_EQ(other->spc->pc, apu_->spc->pc);
  EXPECT_EQ(other->spc->a, 0x5A);
  EXPECT_EQ(memcmp(&other->dsp->st, &apu_->dsp->st, sizeof(DspState)), 0);
  // The next frame's writes continue on the loaded clock.
  apu_rebasePortTimeline(other, 3 * 17088);
  ASSERT_TRUE(apu_schedulePortWrite(other, 0, 1, 3 * 17088 + 250));
  EXPECT_EQ(other->queue[0].due, 5000u + 250u);
  apu_free(other);
}

TEST_F(ApuTest, LoadMasksValuesThatIndexArrays) {
  SaveLoadStream measure = saveload_memory_stream(nullptr, 0, true);
  apu_saveload(apu_, &measure);
  std::vector<uint8_t> block(measure.position);
  SaveLoadStream save = saveload_memory_stream(block.data(), block.size(), true);
  apu_saveload(apu_, &save);
  block[65554 + 3] = 0xFF;  // timer 0 output counter
  const size_t dsp_at = 65576;
  block[dsp_at + offsetof(DspState, fir_index)] = 0xFF;
  const uint32_t write = 100000, read = 5;  // more than the ring holds
  memcpy(&block[dsp_at + offsetof(DspState, ring_write)], &write, 4);
  memcpy(&block[dsp_at + offsetof(DspState, ring_read)], &read, 4);
  SaveLoadStream load = saveload_memory_stream(block.data(), block.size(), false);
  apu_saveload(apu_, &load);
  ASSERT_EQ(load.error, 0);
  EXPECT_EQ(apu_->timers[0].counter, 0x0F);
  EXPECT_EQ(dsp()->st.fir_index, 7);
  EXPECT_EQ(dsp_available(dsp()), kDspRingFrames);
  dsp_cycle(dsp());  // runs with the masked FIR index
}

TEST_F(ApuTest, SpeculativeWritesAreRefused) {
  RtlSpeculativeExecutionBegin();
  RtlApuWrite(0x2140, 0x55);
  EXPECT_EQ(RtlSpeculativeExecutionViolation(), kSpecRegisterWrite);
  RtlSpeculativeExecutionEnd();
  EXPECT_EQ(apu_->input_ports[0], 0);
  EXPECT_EQ(apu_portQueueDepth(apu_), 0u);
}

uint64_t g_now_ms = 0;
uint64_t fake_ms() { return g_now_ms; }

TEST_F(ApuTest, OutsideTheFrameTimelineWritesApplyAtOnceWithCatchUpCredit) {
  apu_set_wall_clock_for_tests(fake_ms);
  g_now_ms = 1000;
  load_program(0x0200, {0x2F, 0xFE});
  g_apu_pace_cycles_estimate += 256;  // one port access
  RtlApuWrite(0x2141, 0x66);
  EXPECT_EQ(apu_->input_ports[1], 0x66);
  EXPECT_EQ(apu_cycles(apu_), 73u);  // 256 x 2 / 7 = 73.14
  EXPECT_NEAR(console_.timing.apu_catchup_cycles, 0.142857, 1e-5);
  // Nobody drains the output ring: wall-clock time is credited at 1,024
  // clocks per millisecond, at most 32 ms per call.
  g_now_ms += 10;
  RtlApuWrite(0x2141, 0x67);
  EXPECT_EQ(apu_cycles(apu_), 73u + 10000u);  // at most 10,000 per catch-up
  AudioTraceStats stats;
  audio_trace_get_stats(&stats);
  EXPECT_EQ(stats.pace_clocks_credited, 10240u);
  EXPECT_EQ(stats.consumer_active, 0u);
  // A consumer that reads the ring stops the wall-clock credit.
  dsp_cycle(dsp());
  dsp_advance(dsp(), 1);
  g_now_ms += 10;
  RtlApuLock();
  rtl_sync_apu_to_cpu_locked(0x2140);
  RtlApuUnlock();
  audio_trace_get_stats(&stats);
  EXPECT_EQ(stats.pace_clocks_credited, 10240u);
  EXPECT_EQ(stats.consumer_active, 1u);
}

// The main CPU's side of the boot program's upload protocol, as the game's
// upload routine drives it: every access goes through the port routing on the
// frame timeline, and the master clock advances between accesses.
class MainCpuUpload {
 public:
  explicit MainCpuUpload(Apu* apu) : apu_(apu) {
    rtl_set_frame_timeline_active(true);
    g_frame_timeline_origin = g_cpu.master_clock;
  }

  void write(int port, uint8_t value) {
    tick();
    RtlApuWrite(static_cast<uint16_t>(0x2140 + port), value);
  }
  uint8_t read(int port) {
    tick();
    RtlApuLock();
    rtl_sync_apu_to_cpu_locked(static_cast<uint16_t>(0x2140 + port));
    const uint8_t v = apu_output_port(apu_, port);
    RtlApuUnlock();
    return v;
  }
  bool wait_for(int port, uint8_t value) {
    for (int i = 0; i < 100000; ++i) {
      if (read(port) == value) return true;
    }
    return false;
  }
  // Sends blocks of (destination, bytes), then starts the program at `start`.
  bool upload(const std::vector<std::pair<uint16_t, std::vector<uint8_t>>>& blocks, uint16_t start) {
    // Like the game, wait until ports 0-1 read $BBAA together.
    bool ready = false;
    for (int i = 0; i < 100000 && !ready; ++i) ready = read(0) == 0xAA && read(1) == 0xBB;
    if (!ready) return false;
    uint8_t command = 0xCC;
    for (const auto& [dest, bytes] : blocks) {
      write(2, static_cast<uint8_t>(dest));
      write(3, static_cast<uint8_t>(dest >> 8));
      write(1, 1);
      write(0, command);
      if (!wait_for(0, command)) return false;
      for (size_t i = 0; i < bytes.size(); ++i) {
        write(1, bytes[i]);
        write(0, static_cast<uint8_t>(i));
        if (!wait_for(0, static_cast<uint8_t>(i))) return false;
      }
      command = static_cast<uint8_t>(bytes.size() + 1);
      if (command == 0) command = 1;
    }
    write(2, static_cast<uint8_t>(start));
    write(3, static_cast<uint8_t>(start >> 8));
    write(1, 0);
    write(0, command);
    return wait_for(0, command);
  }

 private:
  // 600 master clocks (about 29 audio clocks) per access; frames end as the
  // game's would.
  void tick() {
    g_cpu.master_clock += 600;
    if (g_cpu.master_clock - g_frame_timeline_origin >= kMasterCyclesPerFrame) {
      ++vexa_frame_counter;
      apu_runToGuestCycle(apu_, static_cast<uint64_t>(vexa_frame_counter) * kApuCyclesPerFrame, kApuSyncMaxSteps);
      g_frame_timeline_origin = g_cpu.master_clock;
    }
  }
  Apu* apu_;
};

TEST_F(ApuTest, BootProgramReceivesBlocksThroughThePortsAndStartsTheProgram) {
  // The boot program clears $0001-$00EF first.
  apu_->ram[0x0002] = apu_->ram[0x00EF] = 0x5C;
  std::vector<uint8_t> data(300);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  // The program: shows $5A/$A5 on ports 2/3 and then loops.
  const std::vector<uint8_t> program = {0x8F, 0x5A, 0xF6, 0x8F, 0xA5, 0xF7, 0x2F, 0xFE};
  MainCpuUpload cpu(apu_);
  ASSERT_TRUE(cpu.upload({{0x10F0, data}, {0x0300, program}}, 0x0300));
  EXPECT_EQ(memcmp(&apu_->ram[0x10F0], data.data(), data.size()), 0);  // crosses a page at $1100
  EXPECT_EQ(memcmp(&apu_->ram[0x0300], program.data(), program.size()), 0);
  EXPECT_EQ(apu_->ram[0x0000] | apu_->ram[0x0001] << 8, 0x0300);  // the last destination
  EXPECT_EQ(apu_->ram[0x0002], 0);
  EXPECT_EQ(apu_->ram[0x00EF], 0);
  EXPECT_EQ(apu_->ram[0x1000 + 300 + 0xF0], 0);  // nothing written past the block
  EXPECT_TRUE(cpu.wait_for(3, 0xA5));
  EXPECT_EQ(cpu.read(2), 0x5A);
  EXPECT_EQ(apu_->spc->pc, 0x0306);
  EXPECT_EQ(apu_->spc->sp, 0xEF);
  EXPECT_GT(vexa_frame_counter, 0u);  // the upload spanned frame ends
}

TEST(ApuBootRom, EndsWithTheResetVector) {
  EXPECT_EQ(bootRom[62], 0xC0);
  EXPECT_EQ(bootRom[63], 0xFF);
}

}  // namespace
