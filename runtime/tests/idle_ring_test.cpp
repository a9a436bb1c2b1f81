// The scheduler's idle ring against the rule as written (the reference ring),
// step by step, on machine-state sequences driven the way the bridge drives
// them: keys that move with writes and hardware reads, the idle-step counter
// restarting after writes, also one step late (writes made during a bounce)
// and after every bounce in a run that asks for it.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "runtime/idle_ring.h"

namespace {

Interp816State machine(uint16_t pc, uint16_t a, uint16_t x, uint8_t flags) {
  Interp816State is{};
  is.pc = pc;
  is.pb = 0x80;
  is.a = a;
  is.x = x;
  is.s = 0x01FF;
  is.flag_c = flags & 1;
  is.flag_z = (flags >> 1) & 1;
  is.flag_n = (flags >> 2) & 1;
  is.flag_m = (flags >> 3) & 1;
  is.irq_wanted = (flags >> 4) & 1;  // not part of the compared state
  return is;
}

// The bridge's side of the protocol around both rings.
struct Driver {
  IdleRing ring;
  IdleRingReference reference;
  uint64_t epoch = 5, io = 7, changes = 0;
  uint64_t epoch_sample = 5, change_sample = 0;
  uint64_t idle = 0, run = 0;

  Driver() {
    idle_ring_clear(&ring, epoch + io);
    idle_ring_reference_clear(&reference);
  }

  // The check before a step; both rings must agree.
  bool check(const Interp816State& is) {
    const bool fast = idle_ring_step(&ring, is, epoch + io, idle, run);
    const bool rule = idle_ring_reference_step(&reference, is, epoch, io, idle);
    EXPECT_EQ(fast, rule) << "run step " << run << ", idle step " << idle;
    return rule;
  }
  // After the step's execution: the idle-step counter restarts on writes and
  // on hardware reads that returned a new value since the last restart.
  void after_execution() {
    if (epoch == epoch_sample && changes == change_sample) return;
    if (epoch + io == ring.key) idle_ring_late_restart(&ring, idle, run);
    idle = 0;
    epoch_sample = epoch;
    change_sample = changes;
  }
  void bounce_restart() {
    idle_ring_idle_restarted_after_bounce(&ring, idle, run);
    idle = 0;
  }
  void count() {
    ++run;
    ++idle;
  }
};

// The two-instruction loop LDA $10; BEQ back: the rule stops it when the LDA
// is reached with the idle-step counter at 66.
TEST(IdleRingTest, TwoStepLoopStopsAtTheSixtySixthStep) {
  Driver d;
  uint64_t steps = 0;
  for (;; ++steps) {
    const Interp816State is = machine(steps % 2 == 0 ? 0x9000 : 0x9002, 0, 0, 2);
    if (d.check(is)) break;
    d.count();
  }
  EXPECT_EQ(steps, 66u);
  EXPECT_EQ(d.idle, 66u);
}

// A loop whose every turn writes or reads hardware never stops, however
// often its registers repeat.
TEST(IdleRingTest, LoopsThatWriteOrPollNeverStop) {
  for (const int kind : {0, 1, 2}) {  // write, new hardware value, same hardware value
    SCOPED_TRACE(kind);
    Driver d;
    for (uint64_t step = 0; step < 2000; ++step) {
      ASSERT_FALSE(d.check(machine(static_cast<uint16_t>(0x9000 + step % 3), 1, 2, 0)));
      if (step % 3 == 1) {
        if (kind == 0) ++d.epoch;
        if (kind >= 1) ++d.io;
        if (kind == 1) ++d.changes;
      }
      d.after_execution();
      d.count();
    }
  }
}

struct Scenario {
  int period_max;       // loop length in steps
  double write_chance;  // per step, during execution
  double read_chance;   // per step, a hardware read (half of them a new value)
  double bounce_chance; // per step, writes made during a bounce
  bool bounce_restarts; // the run restarts the counter after every bounce
  double noise;         // per step, a register that leaves the loop's pattern
};

// Random machine-state sequences: loops of random length whose registers
// repeat with a random period of turns, disturbed now and then, with writes,
// hardware reads and bounces in between. Every check agrees with the rule.
TEST(IdleRingTest, AgreesWithTheRuleOnRandomRuns) {
  const Scenario scenarios[] = {
      {8, 0.0, 0.0, 0.0, false, 0.002},   {70, 0.0, 0.0, 0.0, false, 0.01},  {30, 0.02, 0.01, 0.0, false, 0.01},
      {12, 0.3, 0.05, 0.0, false, 0.0},   {20, 0.05, 0.02, 0.05, false, 0.01}, {16, 0.0, 0.0, 0.2, false, 0.0},
      {10, 0.01, 0.01, 0.05, true, 0.01}, {66, 0.0, 0.3, 0.0, false, 0.0},   {4, 0.1, 0.0, 0.3, false, 0.05},
  };
  std::mt19937_64 rng(20240611);
  int stops = 0, runs = 0;
  for (const Scenario& sc : scenarios) {
    for (int r = 0; r < 150; ++r) {
      SCOPED_TRACE(testing::Message() << "scenario " << (&sc - scenarios) << " run " << r);
      std::uniform_real_distribution<double> chance(0, 1);
      const int period = 1 + static_cast<int>(rng() % sc.period_max);
      const int turns = 1 + static_cast<int>(rng() % 3);  // registers repeat every `turns` turns
      const uint16_t counting = (rng() % 2) ? 1 : 0;      // a register that counts up each turn
      Driver d;
      uint16_t disturbance = 0;
      uint64_t step = 0;
      for (; step < 4000; ++step) {
        const uint64_t turn = step / period;
        if (chance(rng) < sc.noise) disturbance = static_cast<uint16_t>(rng() % 4);
        const uint16_t pc = static_cast<uint16_t>(0x9000 + (step % period) * 2 + (rng() % 64 == 0 ? 0x400 : 0));
        const uint16_t a = static_cast<uint16_t>((turn % turns) * 3 + disturbance);
        const uint16_t x = static_cast<uint16_t>(counting * (turn % 5000));
        if (d.check(machine(pc, a, x, static_cast<uint8_t>(rng() % 64 == 0 ? rng() : step % 2)))) {
          ++stops;
          break;
        }
        if (HasFailure()) return;
        if (chance(rng) < sc.write_chance) d.epoch += 1 + rng() % 2;
        if (chance(rng) < sc.read_chance) {
          ++d.io;
          if (rng() % 2) ++d.changes;
        }
        d.after_execution();
        const bool bounce = chance(rng) < sc.bounce_chance;
        if (bounce) d.epoch += 1 + rng() % 3;
        if (bounce && sc.bounce_restarts) d.bounce_restart();
        d.count();
      }
      ++runs;
    }
  }
  // The scenarios were meant to reach idle spins as well as long runs.
  EXPECT_GT(stops, runs / 8);
  EXPECT_LT(stops, runs);
}

}  // namespace
