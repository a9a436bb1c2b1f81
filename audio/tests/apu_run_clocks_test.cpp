// Running the audio processor many clocks at once (apu_run_clocks and the
// syncs built on it) against the same clocks one apu_cycle at a time: random
// sound programs over random audio RAM with timers, S-DSP voices and echo, and
// port writes queued on the timeline, cut into random stretches. Everything
// the two leave behind must agree: the records, audio RAM, the diagnostic
// counters and what reached the audio trace, in order.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "audio/apu.h"
#include "audio/audio_trace.h"
#include "audio/dsp.h"
#include "audio/spc.h"
#include "audio/tests/audio_test_env.h"

namespace {

struct Outcome {
  std::vector<uint8_t> apu_bytes;  // the record from the RAM on, without the pointers and the queued writes
  std::vector<uint8_t> dsp_state;
  Spc spc{};
  uint32_t queue_head = 0;
  std::vector<uint64_t> histogram;
  uint32_t pc_max = 0;
  std::vector<uint64_t> write_counts;
  uint64_t timer0_ticks = 0;
  AudioTraceStats stats{};
  std::vector<AudioTraceEvent> events;
  std::vector<int16_t> capture;
};

class ApuRunClocksTest : public audio_test::AudioTest {
 protected:
  // A console whose audio processor runs a random program; the same seed
  // gives the same machine.
  void build(uint64_t seed) {
    std::mt19937_64 rng(seed);
    apu_reset(apu_);
    for (uint32_t a = 0; a < 0x10000; ++a) apu_->ram[a] = static_cast<uint8_t>(rng());
    // Keep the program out of the stack page and the registers, and make
    // SLEEP and STOP rare.
    for (uint32_t a = 0x0200; a < 0x0A00; ++a) {
      uint8_t op = static_cast<uint8_t>(rng());
      if ((op == 0xEF || op == 0xFF) && rng() % 8 != 0) op = 0x00;
      apu_->ram[a] = op;
    }
    apu_->ipl_mapped = static_cast<uint8_t>(rng() % 4 == 0);
    apu_->spc->pc = 0x0200;
    apu_->spc->sp = 0xEF;
    apu_->opcode_cycles_left = static_cast<uint8_t>(rng() % 4);
    for (ApuTimer& t : apu_->timers) {
      t.enabled = rng() % 2;
      t.target = static_cast<uint8_t>(rng() % 8);
      t.countdown = static_cast<uint8_t>(rng() % 16);
    }
    apu_->clock = static_cast<uint32_t>(rng());
    Dsp* d = apu_->dsp;
    for (int v = 0; v < 8; ++v) {
      const uint8_t base = static_cast<uint8_t>(v << 4);
      dsp_write(d, base + 0, static_cast<uint8_t>(rng()));
      dsp_write(d, base + 1, static_cast<uint8_t>(rng()));
      dsp_write(d, base + 2, static_cast<uint8_t>(rng()));
      dsp_write(d, base + 3, static_cast<uint8_t>(rng() % 0x20));
      dsp_write(d, base + 4, static_cast<uint8_t>(rng() % 4));
      dsp_write(d, base + 5, static_cast<uint8_t>(rng() | 0x80));
      dsp_write(d, base + 6, static_cast<uint8_t>(rng()));
      dsp_write(d, base + 15, static_cast<uint8_t>(rng()));
    }
    const uint8_t regs[][2] = {{0x0C, 0x60}, {0x1C, 0x60}, {0x2C, 0x30}, {0x3C, 0xD0}, {0x0D, 0x50},
                               {0x6D, 0x80}, {0x7D, 0x02}, {0x4D, 0x0F}, {0x5D, 0x40}, {0x6C, 0x00},
                               {0x3D, 0x10}, {0x2D, 0x22}, {0x4C, 0xFF}};
    for (const auto& r : regs) dsp_write(d, r[0], r[1]);
    apu_rebasePortTimeline(apu_, 1000);
    audio_test::reset_audio_process_state();
  }

  // Queues the same port writes for both ways: guest cycles from `from` on.
  void queue_writes(std::mt19937_64& rng, uint64_t from, int n) {
    uint64_t g = from;
    for (int i = 0; i < n; ++i) {
      g += rng() % 200;
      if (rng() % 16 == 0) g -= rng() % 300;  // time going backwards now and then
      apu_schedulePortWrite(apu_, static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), g);
    }
  }

  Outcome outcome() const {
    Outcome o;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(apu_);
    o.apu_bytes.assign(p + offsetof(Apu, ram), p + offsetof(Apu, queue));
    // The queue's positions and the timeline (not how the timers were kept).
    o.apu_bytes.insert(o.apu_bytes.end(), p + offsetof(Apu, queue_head), p + offsetof(Apu, timers_deferred));
    const uint8_t* ds = reinterpret_cast<const uint8_t*>(&apu_->dsp->st);
    o.dsp_state.assign(ds, ds + sizeof(DspState));
    o.spc = *apu_->spc;
    o.spc.apu = nullptr;
    o.queue_head = apu_->queue_head;
    o.histogram.assign(g_spc_pc_histogram, g_spc_pc_histogram + 65536);
    o.pc_max = g_spc_pc_max_seen;
    o.write_counts.assign(g_spc_write_counts, g_spc_write_counts + 256);
    o.timer0_ticks = g_apu_timer0_total_ticks;
    audio_trace_get_stats(&o.stats);
    o.events.resize(o.stats.events_written < kAudioTraceEventCount ? o.stats.events_written : kAudioTraceEventCount);
    audio_trace_copy_events(0, static_cast<uint32_t>(o.events.size()), o.events.data(), nullptr);
    o.capture.resize(2 * o.stats.frames_produced);
    audio_trace_copy_capture(0, static_cast<uint32_t>(o.stats.frames_produced), o.capture.data(), nullptr);
    return o;
  }

  // Builds the machine for the seed, lets `set_up` change it, and runs it in
  // random stretches both ways, one clock at a time and at once; the two
  // must agree.
  template <typename SetUp>
  void expect_ways_agree(uint64_t seed, int stretches, uint32_t longest, SetUp set_up) {
    Outcome outcomes[2];
    for (int way = 0; way < 2; ++way) {
      build(seed);
      set_up();
      std::mt19937_64 chunks(seed + 1);
      for (int i = 0; i < stretches; ++i) {
        const uint32_t n = static_cast<uint32_t>(chunks() % longest);
        if (way == 0) {
          for (uint32_t c = 0; c < n; ++c) apu_cycle(apu_);
        } else {
          apu_run_clocks(apu_, n);
        }
      }
      outcomes[way] = outcome();
    }
    expect_same(outcomes[0], outcomes[1]);
  }

  static void expect_same(const Outcome& a, const Outcome& b) {
    EXPECT_TRUE(a.apu_bytes == b.apu_bytes) << "audio processor record or RAM";
    EXPECT_TRUE(a.dsp_state == b.dsp_state) << "S-DSP state";
    EXPECT_EQ(memcmp(&a.spc, &b.spc, sizeof(Spc)), 0) << "SPC700 registers";
    EXPECT_EQ(a.queue_head, b.queue_head);
    EXPECT_TRUE(a.histogram == b.histogram) << "PC histogram";
    EXPECT_EQ(a.pc_max, b.pc_max);
    EXPECT_TRUE(a.write_counts == b.write_counts);
    EXPECT_EQ(a.timer0_ticks, b.timer0_ticks);
    EXPECT_EQ(memcmp(&a.stats, &b.stats, sizeof(AudioTraceStats)), 0) << "trace statistics";
    ASSERT_EQ(a.events.size(), b.events.size());
    for (size_t i = 0; i < a.events.size(); ++i) {
      ASSERT_EQ(memcmp(&a.events[i], &b.events[i], sizeof(AudioTraceEvent)), 0) << "trace event " << i;
    }
    EXPECT_TRUE(a.capture == b.capture) << "captured frames";
  }
};

TEST_F(ApuRunClocksTest, StretchesOfClocksMatchSingleClocks) {
  for (uint64_t seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE(seed);
    // One clock at a time.
    build(seed);
    std::mt19937_64 rng_a(seed * 7919);
    queue_writes(rng_a, 1000, 40);
    std::vector<uint32_t> stretches;
    for (uint64_t total = 0; total < 60000;) {
      const uint32_t n = rng_a() % 8 == 0 ? static_cast<uint32_t>(rng_a() % 20000) : static_cast<uint32_t>(rng_a() % 40);
      stretches.push_back(n);
      total += n;
    }
    for (uint32_t n : stretches) {
      for (uint32_t i = 0; i < n; ++i) apu_cycle(apu_);
    }
    const Outcome single = outcome();

    // The same stretches at once.
    build(seed);
    std::mt19937_64 rng_b(seed * 7919);
    queue_writes(rng_b, 1000, 40);
    for (uint32_t n : stretches) apu_run_clocks(apu_, n);
    expect_same(single, outcome());
    if (HasFailure()) return;
  }
}

// A driver waiting for a timer (MOV A/X/Y,$FD-$FF; BEQ back) with work in
// between: timers of every rate and target, one switched off, the direct
// page moved, and the echo buffer over the loop's own code.
TEST_F(ApuRunClocksTest, TimerWaitLoopsMatchSingleClocks) {
  for (uint64_t seed = 300; seed < 340; ++seed) {
    SCOPED_TRACE(seed);
    expect_ways_agree(seed, 300, 700, [this, seed] {
      std::mt19937_64 rng(seed);
      const uint8_t mov = std::array<uint8_t, 3>{0xE4, 0xEB, 0xF8}[rng() % 3];
      const uint8_t timer = static_cast<uint8_t>(0xFD + rng() % 3);
      const uint8_t enable = static_cast<uint8_t>(rng() % 8 == 0 ? 0 : 1u << (timer - 0xFD));
      const uint8_t page = rng() % 6 == 0 ? 0x40 : 0x20;  // SETP or CLRP
      // $0300: MOV $FA+t,#target; MOV $F1,#enable; CLRP/SETP
      //   wait: MOV r,$FD+t; BEQ wait
      //   INC $10 (direct page); MOV $F2,#$6D; MOV A,$10; MOV $F3,A (echo base moves); BRA wait
      const uint8_t program[] = {0x8F, static_cast<uint8_t>(rng() % 3), static_cast<uint8_t>(0xFA + timer - 0xFD),
                                 0x8F, enable, 0xF1, page, mov, timer, 0xF0, 0xFC, 0xAB, 0x10, 0x8F, 0x6D, 0xF2,
                                 0xE4, 0x10, 0xC4, 0xF3, 0x2F, 0xF1};
      memcpy(apu_->ram + 0x0300, program, sizeof(program));
      apu_->ram[0x0010] = 0x02;  // echo base $0200 at first: the buffer covers the loop
      apu_->spc->pc = 0x0300;
      apu_->ipl_mapped = 0;
      apu_->opcode_cycles_left = 0;
      dsp_write(apu_->dsp, 0x6D, 0x02);
      dsp_write(apu_->dsp, 0x7D, static_cast<uint8_t>(rng() % 3));
      dsp_write(apu_->dsp, 0x6C, rng() % 2 ? 0x00 : 0x20);  // echo writes on or off
    });
    if (HasFailure()) return;
  }
}

// Waits on a port (CMP $F4-$F7,#imm; BNE back): the boot program from reset
// waiting for $CC, and a driver's wait in audio RAM, while the main CPU's
// writes to that port and the others fall due. From seed 530 on the wait is
// in audio RAM with the echo buffer over it and echo writes on.
TEST_F(ApuRunClocksTest, PortWaitLoopsMatchSingleClocks) {
  for (uint64_t seed = 500; seed < 540; ++seed) {
    SCOPED_TRACE(seed);
    const bool echo_over_loop = seed >= 530;
    expect_ways_agree(seed, 200, 800, [this, seed, echo_over_loop] {
      std::mt19937_64 rng(seed);
      apu_reset(apu_);
      apu_rebasePortTimeline(apu_, 1000);
      audio_test::reset_audio_process_state();
      const uint8_t port = static_cast<uint8_t>(rng() % 4);
      if (seed % 2 == 1 || echo_over_loop) {
        // In audio RAM: wait for the value, count the turns through the wait
        // in $20, and wait again.
        const uint8_t wanted = rng() % 2 ? static_cast<uint8_t>(rng() % 3) : 0x90;
        const uint8_t program[] = {0x78, wanted, static_cast<uint8_t>(0xF4 + port), 0xD0, 0xFB, 0xAB, 0x20, 0x2F, 0xF7};
        memcpy(apu_->ram + 0x0400, program, sizeof(program));
        apu_->ipl_mapped = 0;
        apu_->spc->pc = 0x0400;
        apu_->opcode_cycles_left = 0;
      }
      if (echo_over_loop) {
        dsp_write(apu_->dsp, 0x6D, 0x04);  // echo base $0400
        dsp_write(apu_->dsp, 0x7D, static_cast<uint8_t>(rng() % 2));
        dsp_write(apu_->dsp, 0x6C, 0x00);
      }
      uint64_t guest = 1000;
      for (int i = 0; i < 60; ++i) {
        guest += rng() % 900;
        const uint8_t p = rng() % 3 == 0 ? static_cast<uint8_t>(rng() % 4) : port;
        const uint8_t values[] = {0x00, 0x01, 0x02, 0xCC, 0x10, 0x90, static_cast<uint8_t>(rng())};
        apu_schedulePortWrite(apu_, p, values[rng() % 7], guest);
      }
    });
    if (HasFailure()) return;
  }
}

// The syncs: running to a guest cycle and draining the queue reach the same
// clock, and the same machine, as the loops of single clocks they stand for.
TEST_F(ApuRunClocksTest, SyncsRunTheClocksTheirLoopsWould) {
  for (uint64_t seed = 100; seed <= 115; ++seed) {
    SCOPED_TRACE(seed);
    struct Step {
      int kind;  // 0 run to a guest cycle, 1 drain the queue, 2 queue writes
      uint64_t guest;
      uint32_t max;
    };
    std::mt19937_64 plan(seed);
    std::vector<Step> steps;
    uint64_t guest = 1000;
    for (int i = 0; i < 60; ++i) {
      guest += plan() % 3000;
      const int kind = static_cast<int>(plan() % 3);
      const uint32_t max = plan() % 4 == 0 ? static_cast<uint32_t>(plan() % 500) : kApuSyncMaxSteps;
      steps.push_back({kind, kind == 1 ? 0 : guest - (plan() % 2000), max});
    }
    std::vector<bool> results_single, results_batched;
    Outcome single;
    for (int way = 0; way < 2; ++way) {
      build(seed);
      std::mt19937_64 writes(seed + 5);
      for (const Step& s : steps) {
        if (s.kind == 2) {
          queue_writes(writes, s.guest, 1 + static_cast<int>(writes() % 6));
        } else if (way == 0) {
          // The loops of single clocks, as they were written.
          bool reached = false;
          if (s.kind == 0) {
            if (apu_->timeline_active && s.guest < apu_->anchor_guest_cycle) {
              reached = true;
            } else {
              uint64_t target = s.guest + apu_->anchor_clock - apu_->anchor_guest_cycle;
              if (target < apu_->last_due_clock) target = apu_->last_due_clock;
              for (uint32_t n = 0;; ++n) {
                const bool pending = apu_->queue_head != apu_->queue_tail &&
                                     target >= apu_->queue[apu_->queue_head % kApuPortQueueSize].due;
                if (!pending && apu_->timeline_clock >= target) {
                  reached = true;
                  break;
                }
                if (n >= s.max) break;
                apu_cycle(apu_);
              }
            }
          } else {
            reached = true;
            for (uint32_t n = 0; apu_->queue_head != apu_->queue_tail; ++n) {
              if (n >= s.max) {
                reached = false;
                break;
              }
              apu_cycle(apu_);
            }
          }
          results_single.push_back(reached);
        } else {
          results_batched.push_back(s.kind == 0 ? apu_runToGuestCycle(apu_, s.guest, s.max)
                                                : apu_runUntilPortQueueEmpty(apu_, s.max));
        }
      }
      if (way == 0) single = outcome();
    }
    EXPECT_EQ(results_single, results_batched);
    expect_same(single, outcome());
    if (HasFailure()) return;
  }
}

}  // namespace
