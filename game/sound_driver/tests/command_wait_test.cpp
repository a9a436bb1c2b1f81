// The command handshake's wait for the driver's echo, which has no time-out:
// under the scheduler the routine is suspended at every frame deadline while
// port 0 does not read the token yet, and finishes once the echo comes. A
// sound CPU that writes the token to port 0 only after a delay of several
// frames stands for a driver that is late.
#include "game/sound_driver/tests/sound_fixture.h"
#include "game/wram.h"

namespace {

using namespace sound_test;

constexpr uint32_t kSubmit = 0x8AB1AA;

class CommandWaitTest : public ::testing::Test {
 protected:
  DiffHarness h;

  void SetUp() override {
    qel_test::reset_runtime();
    h.place(qel_listing::sound_driver_command);
    add_sound_routines(h);
  }

  // The previous token $29 is not echoed yet (port 0 reads $00); the sound
  // CPU counts down `delay` x 256 inner steps (about 1,500 of its cycles
  // each), then writes $29 to port 0 and parks. delay 0: it never writes.
  void start(uint8_t delay) {
    h.on_start([delay](CpuState& cpu) {
      PortResponder::install(0x00, 0xFF, false);
      g_ram[wram::Sound_CommandToken] = 0x29;
      cpu.flag_m = 0;
      cpu_mirrors_to_p(&cpu);
      cpu.x = 0x0521;
      cpu.y = 0x1234;
      if (delay == 0) return;
      const uint8_t late_echo[] = {
          0xCD, delay,  // 0200 MOV X,#delay
          0x8D, 0x00,   // 0202 outer: MOV Y,#0
          0xFE, 0xFE,   // 0204 inner: DBNZ Y,inner
          0x1D,         // 0206 DEC X
          0xD0, 0xF9,   // 0207 BNE outer
          0xE8, 0x29,   // 0209 MOV A,#$29
          0xC4, 0xF4,   // 020B MOV $F4,A        the echo on port 0
          0x2F, 0xFE,   // 020D BRA $020D
      };
      for (size_t i = 0; i < sizeof late_echo; ++i) g_vexa->apu->ram[0x0200 + i] = late_echo[i];
    });
  }

  // The wait loop's instructions: the interpreter stands at one of them
  // whenever a frame ends inside the wait.
  static bool in_wait(uint32_t pc) {
    const uint32_t wait = qel_listing::sound_driver_command.label("wait");
    return pc >= wait && pc < wait + 5;  // CMP $2140; BNE wait
  }

  // A long call with its first frame deadline shortly after the entry.
  RunOptions frames(int count) {
    RunOptions o;
    o.call_kind = kCallKindJsl;
    o.deadline = h.entry_clock(kSubmit, kCallKindJsl) + 2000;
    o.max_frames = count;
    return o;
  }
};

// The echo comes after about three frames. The body polls until the first
// deadline, takes back its PHP and yields at the routine's entry; the
// interpreter starts the routine over there and waits on, frame after frame,
// where the image has the loop. Once the echo comes the word goes out: the
// machine and the ports end as in the interpreter's run. Only the CPU cycles
// differ: the routine's first instructions ran twice, and the polls before
// the first deadline were as many as the body's clock allowed.
TEST_F(CommandWaitTest, AWaitOverSeveralFramesYieldsAtEachDeadlineAndEndsAsTheInterpreter) {
  start(40);
  RunOptions options = frames(16);
  options.way = RunWay::Interpreted;
  const MachineOutcome interpreted = h.run(kSubmit, options);
  const std::vector<PortWrite> interpreted_log = PortResponder::log();
  options.way = RunWay::Body;
  MachineOutcome o = h.run(kSubmit, options);
  ASSERT_TRUE(interpreted.finished);
  ASSERT_TRUE(o.finished);
  EXPECT_EQ(PortResponder::log(), interpreted_log);
  ASSERT_GE(o.yields.size(), 2u);
  EXPECT_EQ(o.yields.front(), kSubmit);
  for (size_t i = 1; i < o.yields.size(); ++i) EXPECT_TRUE(in_wait(o.yields[i])) << std::hex << o.yields[i];
  for (const uint32_t pc : interpreted.yields) EXPECT_TRUE(in_wait(pc)) << std::hex << pc;
  EXPECT_LT(o.interpreted_instructions, interpreted.interpreted_instructions);
  o.cycles = interpreted.cycles;
  EXPECT_EQ(qel_test::outcome_diff(interpreted, o), "");
  EXPECT_EQ(PortResponder::log(), (std::vector<PortWrite>{{2, 0x05}, {1, 0x21}, {0, 0xA9}}));
  EXPECT_EQ(o.wram[wram::Sound_CommandToken], 0xA9);
  EXPECT_EQ(o.a & 0xFF, 0xA9);
  EXPECT_EQ(o.x, 0x0521);
  EXPECT_EQ(o.y, 0x1234);
  EXPECT_EQ(o.flag_m, 0);
  EXPECT_EQ(o.s, 0x01FF);
}

// A driver that never echoes: the routine waits for ever, frame after frame,
// and sends nothing; the command is not dropped. Each frame ends at the
// entry (the body's yield) or in the image's loop (the interpreter's).
TEST_F(CommandWaitTest, AnEchoThatNeverComesKeepsTheRoutineWaiting) {
  start(0);
  RunOptions options = frames(6);
  options.way = RunWay::Body;
  const MachineOutcome o = h.run(kSubmit, options);
  EXPECT_FALSE(o.finished);
  EXPECT_EQ(o.frames, 6);
  ASSERT_EQ(o.yields.size(), 6u);
  EXPECT_EQ(o.yields.front(), kSubmit);
  for (size_t i = 1; i < o.yields.size(); ++i) EXPECT_TRUE(in_wait(o.yields[i])) << std::hex << o.yields[i];
  EXPECT_TRUE(PortResponder::log().empty());
  EXPECT_EQ(o.wram[wram::Sound_CommandToken], 0x29);
  EXPECT_EQ(o.x, 0x0521);
}

}  // namespace
