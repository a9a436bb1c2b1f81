// The Kelvo's second CPU and its units, driven by Kelvo programs assembled
// into a synthetic map-type-7 cartridge and by the main CPU through the
// cartridge's routing: the cost of a step, the handshake through the message
// registers, interrupts and their vectors, the H/V timer and its interrupts,
// the arithmetic unit against a table of operands, the bit reader, every kind
// of DMA, the bitmap view and both kinds of character conversion.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "coprocessors/kelvo.h"
#include "coprocessors/tests/kelvo_support.h"

namespace {

using namespace kelvo_test;

// Checks the second CPU and its units by exact cycle counts, register values and memory contents.
// A test usually places an assembled program in the ROM, inserts the cartridge, sets the vectors
// and starts the program; ROM contents and the RAM size are settled before insert(), while
// cartridge RAM and internal RAM are filled after it. Programs report by storing 1 in $2209, which
// run_until_message(1) waits for. The cpu_ helpers act as the main CPU and the kelvo_bus_ calls as
// the Kelvo, so the same address can lead to different registers or banks. Timer, arithmetic and
// conversion results are compared with simple references computed in the tests.
class KelvoCpuTest : public KelvoCart {};

// ---- steps and their cost ----------------------------------------------------------------

TEST_F(KelvoCpuTest, EachStepCostsTwoMasterCyclesPerCpuCycle) {
  // LDA #$60, XBA, LDA #$00 and TCD build $6000 in the direct page register from two 8-bit loads,
  // so that LDA $10 reads $6010, which is cartridge RAM.
  place(R"(
    org $00:9000
    NOP
    LDA #$60; XBA; LDA #$00; TCD
    LDA $10
    LDA $6000
    LDA $400000
    LDA $008000
    LDA $0010
    STP
  )");
  insert();
  start(0x9000);
  kelvo_set_cpu_bus_address(k, 0x7E0000);  // the main CPU is not in ROM
  // The expected figures are master cycles: CPU cycles plus waits, times two. LDA long from
  // cartridge RAM takes 5 cycles and one wait, so (5 + 1) × 2 = 12.
  struct Expect {
    const char* what;
    uint64_t cycles;
  } const steps[] = {
      {"NOP: 2 cycles", 4},
      {"LDA immediate: 2 cycles", 4},
      {"XBA: 3 cycles", 6},
      {"LDA immediate", 4},
      {"TCD: 2 cycles", 4},
      {"LDA dp of cartridge RAM: 3 cycles and one wait", 8},
      {"LDA abs of cartridge RAM: 4 + 1", 10},
      {"LDA long of cartridge RAM: 5 + 1", 12},
      {"LDA long of ROM while the main CPU is elsewhere: 5", 10},
      {"LDA abs of internal RAM: 4", 8},
      {"STP: 3", 6},
      {"stopped: 1 cycle is charged as 2 master cycles", 2},
      {"stopped", 2},
  };
  for (const Expect& e : steps) EXPECT_EQ(step(), e.cycles) << e.what;
  // The count equals the number of step() calls, so the two steps of the stopped CPU are counted
  // as well.
  EXPECT_EQ(kelvo_instructions_executed(k), std::size(steps));
}

TEST_F(KelvoCpuTest, ASyncRunsUntilTheClockReachesTheTarget) {
  place(R"(
    org $00:9000
  loop: NOP; NOP; NOP; NOP; BRA loop
  )");
  insert();
  start(0x9000);
  kelvo_sync(k, kelvo_master_clock(k) + 1);  // the release step is over
  const uint64_t c = kelvo_master_clock(k);
  // Keeps the main CPU out of ROM, so each NOP costs exactly 4 master cycles. The loop below asks
  // for one cycle more each time, which runs a single step, and stops at the loop's first NOP with
  // four NOPs ahead.
  kelvo_set_cpu_bus_address(k, 0x7E0000);
  while (k->cpu->pc != 0x9000) kelvo_sync(k, kelvo_master_clock(k) + 1);
  const uint64_t at = kelvo_master_clock(k);
  ASSERT_GE(at, c);
  const uint64_t steps = kelvo_instructions_executed(k);
  // From here the steps end at +4, +8 and +12. The target +8 is met by two NOPs; +9 is still above
  // the clock, so a third runs and ends at +12; +10 is then already behind.
  kelvo_sync(k, at + 8);
  EXPECT_EQ(kelvo_master_clock(k), at + 8) << "two NOPs reach the target exactly";
  EXPECT_EQ(kelvo_instructions_executed(k), steps + 2);
  kelvo_sync(k, at + 9);
  EXPECT_EQ(kelvo_master_clock(k), at + 12) << "a step may end past the target";
  kelvo_sync(k, at + 10);
  EXPECT_EQ(kelvo_instructions_executed(k), steps + 3) << "a target below the clock runs nothing";
}

TEST_F(KelvoCpuTest, CartridgeRamBanksOfTheKelvoBus) {
  sram_size = 0x40000;
  insert();
  // Opens cartridge RAM to writes from the Kelvo's side; without it the writes below would leave
  // the RAM as it was.
  kelvo_bus_write(k, 0x002227, 0x80);
  const struct {
    uint32_t address;
    uint32_t offset;
  } cases[] = {{0x400005, 0x00005}, {0x410005, 0x10005}, {0x43FFFF, 0x3FFFF}, {0x5F0001, 0x3F0001 % 0x40000}};
  // The RAM is changed directly between the write and the read, so the read has to fetch from RAM
  // and cannot just return the byte last written. The last case wraps: $5F0001 lies 0x1F0001 above
  // $400000, which is 0x30001 in 256 KiB.
  for (const auto& c : cases) {
    kelvo_bus_write(k, c.address, 0xC3);
    EXPECT_EQ(cart->ram[c.offset], 0xC3) << std::hex << c.address;
    cart->ram[c.offset] = 0x3C;
    EXPECT_EQ(kelvo_bus_read(k, c.address), 0x3C) << std::hex << c.address;
  }
  // Bank 5 puts $7FFF at 5 × 0x2000 + 0x1FFF = 0xBFFF, while the main CPU still sees its own bank
  // 0 there.
  kelvo_bus_write(k, 0x002225, 0x05);  // the Kelvo's own 8 KiB bank for $6000-$7FFF
  kelvo_bus_write(k, 0x007FFF, 0x99);
  EXPECT_EQ(cart->ram[5 * 8192 + 0x1FFF], 0x99);
  EXPECT_EQ(cpu_read(0x7FFF), cart->ram[0x1FFF]) << "the main CPU's bank is another register";
}

TEST_F(KelvoCpuTest, RomReadsWaitWhileTheMainCpuIsInRom) {
  place(R"(
    org $00:9000
    NOP; NOP; NOP; NOP; LDA $008000; STA $2209; STA $402000
  )");
  insert();
  start(0x9000);
  struct Case {
    uint32_t main_address;
    uint64_t cycles;
  } const nops[] = {{0x7E1000, 4}, {0x008000, 6}, {0xC01234, 6}, {0x40FFFF, 4}};
  // A NOP takes 2 cycles. With the main CPU in ROM its one fetched byte waits a cycle more, (2 +
  // 1) × 2 = 6; addresses in banks $7E and $40 are not ROM and cause no wait.
  for (const Case& c : nops) {
    kelvo_set_cpu_bus_address(k, c.main_address);
    EXPECT_EQ(step(), c.cycles) << std::hex << c.main_address;
  }
  kelvo_set_cpu_bus_address(k, 0x808000);
  EXPECT_EQ(step(), (5u + 5u) * 2) << "four fetch bytes and the operand";
  EXPECT_EQ(step(), (4u + 3u) * 2) << "three fetch bytes; the register write waits for nothing";
  EXPECT_EQ(step(), (5u + 4u + 1u) * 2) << "four fetch bytes and a cartridge RAM write";
}

TEST_F(KelvoCpuTest, HeldInResetOnlyTimeAndTheTimerPass) {
  insert();
  // Joins line and column into one running number, so the difference stays right when the 1,000
  // cycles cross the end of a line.
  const uint32_t position = k->v_counter * 1364u + k->h_counter;
  const uint64_t before = kelvo_master_clock(k);
  advance(1000);
  EXPECT_EQ(kelvo_master_clock(k) - before, 1000u);
  EXPECT_EQ(k->v_counter * 1364u + k->h_counter - position, 1000u);
  EXPECT_EQ(kelvo_instructions_executed(k), 0u);
  // Time passes 2 cycles at a time while the CPU is held, so a request for 3 is rounded up to 4.
  advance(3);
  EXPECT_EQ(kelvo_master_clock(k) - before, 1004u) << "whole 2-cycle passes";
}

TEST_F(KelvoCpuTest, InternalRamPagesAreWrittenOnlyWhenEnabled) {
  insert();
  // Each bit opens one page of 256 bytes. The page comes from the offset within the 2 KiB, so
  // $003105 and $000105 are the same byte on page 1.
  kelvo_bus_write(k, 0x00222A, 0x82);  // pages 1 and 7
  const struct {
    uint32_t address;
    uint16_t offset;
    bool written;
  } cases[] = {
      {0x000005, 0x005, false}, {0x000105, 0x105, true},  {0x003105, 0x105, true}, {0x803705, 0x705, true},
      {0x000605, 0x605, false}, {0x3F07FF, 0x7FF, true},  {0x003205, 0x205, false},
  };
  for (const auto& c : cases) {
    // Cleared first, so a refused write shows as 0; the direct store below then gives the read a
    // value that does not depend on the write.
    k->iram[c.offset] = 0;
    kelvo_bus_write(k, c.address, 0x6D);
    EXPECT_EQ(k->iram[c.offset], c.written ? 0x6D : 0x00) << std::hex << c.address;
    k->iram[c.offset] = 0x4E;
    EXPECT_EQ(kelvo_bus_read(k, c.address), 0x4E) << "reads need no enable";
  }
  kelvo_bus_write(k, 0x400105, 0x11);  // bank $40 is cartridge RAM, not internal RAM
  // Offset 0x105 still holds the 0x4E left by the loop. A bus that ignored the bank would have put
  // 0x11 there, since page 1 is open.
  EXPECT_EQ(k->iram[0x105], 0x4E);
}

// ---- the handshake -----------------------------------------------------------------------

// The main CPU sends a number with an IRQ; the Kelvo answers with the number
// plus one and an IRQ of its own; the main CPU acknowledges and sends the
// next. Fifteen rounds.
TEST_F(KelvoCpuTest, BothCpusHandshakeThroughTheMessageRegisters) {
  // The handler acknowledges at $220B before it answers at $2209. The main CPU may send its next
  // message as soon as it sees the answer, and a later acknowledgement could wipe out that new
  // request.
  place(R"(
    org $00:9000
    SEI; CLC; XCE; SEP #$30
    LDA #$FF; STA $222A
    LDA #$80; STA $220A
    CLI
  idle: WAI; BRA idle
    org $00:910E
    PHA
    INC $40
    LDA #$80; STA $220B
    LDA $2301; AND #$0F; INC A; ORA #$80; STA $2209
    PLA
    RTI
  )");
  insert();
  set_vectors(0x0000, 0x910E);
  start(0x9000);
  // Lets the Kelvo's message interrupt through to the main CPU. The advance after it gives the
  // program time to finish its setup and reach WAI.
  cpu_write(0x2201, 0x80);
  advance(2000);
  for (uint8_t m = 0; m < 15; ++m) {
    SCOPED_TRACE(static_cast<int>(m));
    EXPECT_FALSE(kelvo_cpu_irq_pending(k));
    // Bit 7 raises the interrupt and the low four bits carry the number.
    cpu_write(0x2200, static_cast<uint8_t>(0x80 | m));
    bool answered = false;
    // Polls in slices of 32 master cycles and gives up after 32,000, so a lost interrupt fails the
    // test and does not hang it.
    for (int i = 0; i < 1000 && !answered; ++i) {
      advance(32);
      answered = kelvo_cpu_irq_pending(k);
    }
    ASSERT_TRUE(answered);
    EXPECT_EQ(cpu_read(0x2300), 0x80 | ((m + 1) & 15));
    // Acknowledging takes away the interrupt bit alone; the message stays readable, as the next
    // line checks.
    cpu_write(0x2202, 0x80);
    EXPECT_EQ(cpu_read(0x2300), (m + 1) & 15);
  }
  EXPECT_EQ(k->iram[0x40], 15) << "one interrupt per message";
}

// ---- interrupts --------------------------------------------------------------------------

const char* kInterruptProgram = R"(
    org $00:9000
    SEI; CLC; XCE; SEP #$30
    LDA #$FF; STA $222A
    LDA #$90; STA $220A
    LDA #$01; STA $2209
    CLI
  idle: BRA idle
    org $00:9200
    INC $20; LDA $21; STA $22
    LDA #$10; STA $220B
    RTI
    org $00:9240
    INC $21
    LDA #$80; STA $220B
    RTI
)";

TEST_F(KelvoCpuTest, NmiBeforeIrqEachTakenOnceThroughTheKelvoVectors) {
  place(kInterruptProgram);
  insert();
  set_vectors(0x9200, 0x9240);
  start(0x9000);
  // The program sends its message just before CLI. The extra 200 cycles let it enable interrupts
  // and settle in the idle loop, so the next step is the interrupt entry and not a setup
  // instruction.
  ASSERT_TRUE(run_until_message(1));
  advance(200);
  cpu_write(0x2200, 0x90);  // IRQ and NMI requests together
  // The NMI step: the interrupt in service is 1, so every vector address of bank 0 reads the NMI vector.
  const uint64_t entry = step();
  EXPECT_EQ(entry, 14u) << "an interrupt entry costs 7 cycles";
  EXPECT_EQ(k->cpu->pc, 0x9200);
  // The field is set by hand to look at the vector reads alone: with 1, even an address that is
  // not an NMI vector gives $9200; with 2, the addresses give $9240. It must go back to 0 before
  // the program runs on.
  k->in_service = 1;
  EXPECT_EQ(kelvo_bus_read(k, 0x00FFEE), 0x00);
  EXPECT_EQ(kelvo_bus_read(k, 0x00FFEF), 0x92);
  EXPECT_EQ(kelvo_bus_read(k, 0x00FFFE), 0x00);
  k->in_service = 2;
  EXPECT_EQ(kelvo_bus_read(k, 0x00FFEA), 0x40);
  EXPECT_EQ(kelvo_bus_read(k, 0x00FFFB), 0x92);
  k->in_service = 0;
  EXPECT_EQ(kelvo_bus_read(k, 0x00FFEA), 0x00) << "no interrupt: the ROM";
  advance(2000);
  EXPECT_EQ(k->iram[0x20], 1) << "the NMI ran once";
  EXPECT_EQ(k->iram[0x21], 1) << "the IRQ ran once";
  // The NMI handler copies the IRQ counter at $21 to $22. A 0 there means that the IRQ had not run
  // yet, although both were requested by the same write.
  EXPECT_EQ(k->iram[0x22], 0) << "the NMI ran first";
  EXPECT_EQ(kelvo_bus_read(k, 0x002301) & 0x90, 0);

  cpu_write(0x2200, 0x10);
  advance(2000);
  EXPECT_EQ(k->iram[0x20], 2) << "each raise is one NMI";
  EXPECT_EQ(k->iram[0x21], 1);
}

TEST_F(KelvoCpuTest, AnNmiWhoseFlagIsLeftSetIsNotRetakenEveryStep) {
  // This handler does not write $220B, so the request flag is still up at RTI. The NMI has to
  // follow the raising of the flag and not its level; otherwise the handler would be entered again
  // after each return and the main loop would not move on.
  place(R"(
    org $00:9000
    SEI; CLC; XCE; SEP #$30
    LDA #$FF; STA $222A
    LDA #$10; STA $220A
    LDA #$01; STA $2209
  idle: INC $30; BRA idle
    org $00:9200
    INC $20
    RTI
  )");
  insert();
  set_vectors(0x9200, 0x0000);
  start(0x9000);
  ASSERT_TRUE(run_until_message(1));
  cpu_write(0x2200, 0x10);
  const uint8_t before = k->iram[0x30];
  advance(5000);
  EXPECT_EQ(k->iram[0x20], 1);
  EXPECT_NE(k->iram[0x30], before) << "the main loop goes on";
  EXPECT_EQ(k->regs.nmi_flag, 1);
}

TEST_F(KelvoCpuTest, DisabledSourcesRaiseNoInterrupt) {
  place(kInterruptProgram);
  insert();
  set_vectors(0x9200, 0x9240);
  start(0x9000);
  ASSERT_TRUE(run_until_message(1));
  // The enables are taken away after the program's setup had set them, so the requests below raise
  // their flags without reaching the CPU.
  kelvo_bus_write(k, 0x00220A, 0x00);
  cpu_write(0x2200, 0x90);
  advance(3000);
  EXPECT_EQ(k->iram[0x20], 0);
  EXPECT_EQ(k->iram[0x21], 0);
  kelvo_bus_write(k, 0x00220A, 0x10);  // enabling the NMI while its flag is up delivers it
  advance(3000);
  EXPECT_EQ(k->iram[0x20], 1);
  // The IRQ's flag is up as well, but bit 7 of $220A stays clear, so only the NMI gets through.
  EXPECT_EQ(k->iram[0x21], 0);
}

// ---- timer ---------------------------------------------------------------------------------

// The timer counted one master cycle at a time, as a reference.
struct TimerModel {
  // Position within the line and line number. The flag is sticky: tick() sets it and leaves
  // clearing to the caller.
  uint32_t h = 0, v = 0;
  bool flag = false;
  // Moves first and compares afterwards. A timer that starts on its match therefore raises nothing
  // until it comes round again, which is why an H match of 0 first fires after a full line.
  void tick(const KelvoRegisters& r) {
    const uint32_t period = r.timer_linear ? 2048 : 1364;
    const uint32_t lines = r.timer_linear ? 512 : 262;
    bool wrapped = false;
    if (++h >= period) {
      h = 0;
      wrapped = true;
      if (++v >= lines) v = 0;
    }
    // The match counts in units of 4 cycles: 10 means column 40. In line mode a value of 341 or
    // more is never hit, since 341 × 4 = 1,364 is already the next line.
    const bool h_hit = h == uint32_t{r.h_match} * 4;
    if (r.h_match_enable && r.v_match_enable) {
      if (h_hit && v == r.v_match) flag = true;
    } else if (r.h_match_enable) {
      if (h_hit) flag = true;
    } else if (r.v_match_enable) {
      // With V alone the flag is raised on entering the line. Without the wrap test it would be
      // raised again on each cycle of that line, even after an acknowledgement.
      if (wrapped && v == r.v_match) flag = true;
    }
  }
};

TEST_F(KelvoCpuTest, TimerMatchesInLineMode) {
  insert();
  struct Case {
    const char* name;
    uint8_t mode;  // $2210
    uint64_t first_set;
  } const cases[] = {
      {"H and V", 0x03, 10 * 1364},
      {"V only", 0x02, 10 * 1364},
      {"H only: the start of every line", 0x01, 1364},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // H match 0 in $2212 and $2213, V match 10 in $2214 and $2215. The mode is set next, then
    // $2211 returns the counters to the start, and the acknowledgement comes last so that no old
    // flag survives into the case.
    kelvo_bus_write(k, 0x002212, 0x00);
    kelvo_bus_write(k, 0x002213, 0x00);
    kelvo_bus_write(k, 0x002214, 10);
    kelvo_bus_write(k, 0x002215, 0);
    kelvo_bus_write(k, 0x002210, c.mode);
    kelvo_bus_write(k, 0x002211, 0);
    kelvo_bus_write(k, 0x00220B, 0x40);
    kelvo_timer_advance(k, c.first_set - 1);
    EXPECT_EQ(k->regs.timer_flag, 0);
    kelvo_timer_advance(k, 1);
    EXPECT_EQ(k->regs.timer_flag, 1);
    EXPECT_EQ(k->h_counter, 0u);
    if (c.mode == 0x01) {
      kelvo_bus_write(k, 0x00220B, 0x40);
      kelvo_timer_advance(k, 1364);
      EXPECT_EQ(k->regs.timer_flag, 1) << "and again a line later";
    }
  }
  kelvo_bus_write(k, 0x002210, 0x00);
  kelvo_bus_write(k, 0x002211, 0);
  kelvo_timer_advance(k, 357368);
  EXPECT_EQ(k->h_counter, 0u) << "262 lines of 1,364 cycles are one frame";
  EXPECT_EQ(k->v_counter, 0u);
  // Five whole lines and 40 cycles: V is 5 and H is 40 / 4 = 10. Reading $2302 takes the latch, so
  // it must come before the other three registers.
  kelvo_timer_advance(k, 1364 * 5 + 40);
  EXPECT_EQ(kelvo_bus_read(k, 0x002302), 10) << "latched H is the counter / 4";
  EXPECT_EQ(kelvo_bus_read(k, 0x002303), 0);
  EXPECT_EQ(kelvo_bus_read(k, 0x002304), 5);
  kelvo_timer_advance(k, 8);
  EXPECT_EQ(kelvo_bus_read(k, 0x002304), 5);
  EXPECT_EQ(kelvo_bus_read(k, 0x002303), 0) << "reads of the latch do not latch again";
}

TEST_F(KelvoCpuTest, TimerAdvancesAsIfCountingEachCycle) {
  insert();
  std::mt19937 rng(51);
  for (int round = 0; round < 300; ++round) {
    KelvoRegisters& r = k->regs;
    r.timer_linear = rng() % 2;
    r.h_match_enable = rng() % 2;
    r.v_match_enable = rng() % 2;
    // Zero is drawn more often because it falls on the wrap itself. Values up to 519 also include
    // matches that the counters cannot reach.
    r.h_match = static_cast<uint16_t>(rng() % 3 == 0 ? 0 : rng() % 520);
    r.v_match = static_cast<uint16_t>(rng() % 3 == 0 ? 0 : rng() % 520);
    r.timer_flag = 0;
    // The start may lie beyond the end of a line or frame in line mode, such as column 2,000 of
    // 1,364; the next cycle then wraps it, as the model does.
    k->h_counter = rng() % 2048;
    k->v_counter = static_cast<uint16_t>(rng() % 512);
    TimerModel model{k->h_counter, k->v_counter, false};
    // Most advances cover a few lines at most. A quarter go up to 799,999 cycles, more than two
    // frames of 357,368, so that a single call has to find matches across several wraps.
    const uint32_t n = rng() % 4 == 0 ? rng() % 800000 : rng() % 3000;
    for (uint32_t i = 0; i < n; ++i) model.tick(r);
    kelvo_timer_advance(k, n);
    ASSERT_EQ(k->h_counter, model.h) << round;
    ASSERT_EQ(k->v_counter, model.v) << round;
    ASSERT_EQ(k->regs.timer_flag != 0, model.flag) << round;
  }
}

TEST_F(KelvoCpuTest, TimerInterruptsReachTheKelvoProgram) {
  place(R"(
    org $00:9000
    SEI; CLC; XCE; SEP #$30
    LDA #$FF; STA $222A
    LDA #$05; STA $2214; STZ $2215
    LDA #$02; STA $2210
    STZ $2211
    LDA #$40; STA $220A
    CLI
  idle: WAI; BRA idle
    org $00:9300
    INC $50
    LDA #$40; STA $220B
    RTI
  )");
  insert();
  set_vectors(0x0000, 0x9300);
  start(0x9000);
  advance(357368 * 3 + 6 * 1364);
  EXPECT_EQ(k->iram[0x50], 4) << "one V match per frame";
  kelvo_bus_write(k, 0x002210, 0x01);  // H match 0 only: every line
  const uint8_t before = k->iram[0x50];
  advance(1364 * 20);
  // Twenty lines give 20 interrupts, one more or less depending on where in a line the count
  // begins and ends.
  EXPECT_GE(k->iram[0x50] - before, 19);
  EXPECT_LE(k->iram[0x50] - before, 21);
}

// ---- arithmetic ----------------------------------------------------------------------------

// Each 8-byte entry at internal RAM $0200: the $2250 value (bit 7: leave the
// mode as it is), then A and B; the Kelvo stores the 5 result bytes and the
// overflow byte of each entry at $0400 + 8 × index. $FF ends the table.
const char* kArithmeticProgram = R"(
    org $00:9000
    SEI; CLC; XCE; REP #$10; SEP #$20
    LDA #$FF; STA $222A
    LDX #$0000
  next:
    LDA $0200,X; CMP #$FF; BEQ done
    BMI keep
    STA $2250
  keep:
    LDA $0202,X; STA $2251; LDA $0203,X; STA $2252
    LDA $0204,X; STA $2253; LDA $0205,X; STA $2254
    LDA $2306; STA $0400,X
    LDA $2307; STA $0401,X
    LDA $2308; STA $0402,X
    LDA $2309; STA $0403,X
    LDA $230A; STA $0404,X
    LDA $230B; STA $0405,X
    INX; INX; INX; INX; INX; INX; INX; INX
    BRA next
  done:
    LDA #$01; STA $2209
  stop: BRA stop
)";

struct ArithmeticCase {
  // Values 0 to 2 are written to $2250. Bit 7 means that the program skips that write, so the
  // entry works on with the mode and sum of the one before.
  uint8_t mode;
  int16_t a;
  int16_t b;
};

TEST_F(KelvoCpuTest, ArithmeticUnitAgainstATableOfOperands) {
  // The table can hold 63 entries and its end mark, because it starts at $0200 and the results
  // begin at $0400. The order matters: entries with mode 0x80 continue the accumulation before
  // them, and the second 0x02 clears the sum.
  const std::vector<ArithmeticCase> cases = {
      {0x00, 3, 4},           {0x00, -1, 2},         {0x00, -32768, -32768}, {0x00, 32767, -32768},
      {0x00, -300, 0},        {0x00, 1234, -5678},   {0x01, -7, 2},          {0x01, 7, 2},
      {0x01, 100, 0},         {0x01, -32768, 1},     {0x01, 32767, -1},      {0x01, -1, -1},
      {0x01, -32768, 3},      {0x01, 0, 17},         {0x01, -9, 3},          {0x02, 1000, 1000},
      {0x80, -3, 7},          {0x80, 32767, 32767},  {0x80, -32768, 32767},  {0x02, 5, -1},
      {0x80, 2, 3},           {0x00, 2, 3},
  };
  // The program's BMI follows CMP #$FF, so it tests the sign of that subtraction and not bit 7 of
  // the mode itself. Mode 0x80 gives 0x81 and is kept; 0, 1 and 2 give 1, 2 and 3 and are written
  // to $2250.
  place(kArithmeticProgram);
  insert();
  // Opens internal RAM to the main CPU, which must come before it fills in the table through
  // $3200.
  cpu_write(0x2229, 0xFF);
  for (size_t i = 0; i < cases.size(); ++i) {
    const uint16_t at = static_cast<uint16_t>(0x200 + 8 * i);
    cpu_write(static_cast<uint16_t>(0x3000 + at), cases[i].mode);
    iram_write16(static_cast<uint16_t>(at + 2), static_cast<uint16_t>(cases[i].a));
    iram_write16(static_cast<uint16_t>(at + 4), static_cast<uint16_t>(cases[i].b));
  }
  cpu_write(static_cast<uint16_t>(0x3200 + 8 * cases.size()), 0xFF);
  start(0x9000);
  ASSERT_TRUE(run_until_message(1));

  // The reference: products in 64 bits, floor division with a non-negative
  // remainder, the accumulator as a 64-bit sum cut to 40 bits.
  uint64_t result = 0;
  // Changes in accumulate mode only; multiplications, divisions and mode writes leave it, so later
  // entries still expect the last value.
  uint8_t overflow = 0;
  uint8_t mode = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const ArithmeticCase& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": mode " << int(c.mode) << " A " << c.a << " B " << c.b);
    if (!(c.mode & 0x80)) {
      mode = c.mode;
      if (mode & 2) result = 0;
    }
    if (mode & 2) {
      const int64_t sum = static_cast<int64_t>(result) + int64_t{c.a} * c.b;
      // Any bit above the fortieth counts. From a cleared sum, 5 × -1 = -5 sets the flag and
      // leaves 0xFFFFFFFFFB; adding 2 × 3 to that gives 0x10000000001, which sets the flag again
      // and leaves 1.
      overflow = (static_cast<uint64_t>(sum) >> 40) != 0;
      result = static_cast<uint64_t>(sum) & 0xFFFFFFFFFFull;
    } else if (mode & 1) {
      // The dividend is signed but the divisor is not: B = -1 divides by 65,535, so 32767 gives
      // quotient 0 and remainder 32,767.
      const int64_t divisor = static_cast<uint16_t>(c.b);
      if (divisor == 0) {
        result = 0;
      } else {
        // C++ division rounds toward zero, so a negative dividend may need one less. For -7 / 2 it
        // gives -3; -3 × 2 = -6 is above -7, so the quotient becomes -4 and the remainder -7 + 8 =
        // 1.
        int64_t q = c.a / divisor;
        if (q * divisor > c.a) --q;  // floor
        const int64_t r = c.a - q * divisor;
        ASSERT_GE(r, 0);
        ASSERT_LT(r, divisor);
        // The quotient fills the low 16 bits and the remainder the next 16, so -4 rest 1 is
        // 0x0001FFFC.
        result = (static_cast<uint64_t>(q) & 0xFFFF) | static_cast<uint64_t>(r) << 16;
      }
    } else {
      // The product is cut to 32 bits, so the fifth byte is 0 even for a negative one: -1 × 2
      // reads FE FF FF FF 00.
      result = static_cast<uint32_t>(int64_t{c.a} * c.b);
    }
    const std::vector<uint8_t> got = iram_read(static_cast<uint16_t>(0x400 + 8 * i), 6);
    for (int b = 0; b < 5; ++b) EXPECT_EQ(got[b], static_cast<uint8_t>(result >> (8 * b))) << "byte " << b;
    EXPECT_EQ(got[5], overflow ? 0x80 : 0x00);
  }
  // The given values.
  EXPECT_EQ(iram_read(0x400 + 8 * 1, 5), (std::vector<uint8_t>{0xFE, 0xFF, 0xFF, 0xFF, 0x00})) << "$FFFF x 2";
  EXPECT_EQ(iram_read(0x400 + 8 * 6, 4), (std::vector<uint8_t>{0xFC, 0xFF, 0x01, 0x00})) << "-7 / 2: -4 rest 1";
  EXPECT_EQ(iram_read(0x400 + 8 * 8, 5), (std::vector<uint8_t>(5, 0))) << "division by 0";
}

TEST_F(KelvoCpuTest, DivisionClearsBothOperandsAndMultiplyOnlyB) {
  insert();
  // Writes B's high byte last, because the write to $2254 runs the operation and the other three
  // bytes must be in place by then.
  auto operands = [&](int16_t a, int16_t b) {
    kelvo_bus_write(k, 0x002251, static_cast<uint8_t>(a));
    kelvo_bus_write(k, 0x002252, static_cast<uint8_t>(a >> 8));
    kelvo_bus_write(k, 0x002253, static_cast<uint8_t>(b));
    kelvo_bus_write(k, 0x002254, static_cast<uint8_t>(b >> 8));
  };
  kelvo_bus_write(k, 0x002250, 0x01);
  operands(-7, 0);
  EXPECT_EQ(k->regs.result, 0u);
  EXPECT_EQ(k->regs.operand_a, 0);
  EXPECT_EQ(k->regs.operand_b, 0);
  kelvo_bus_write(k, 0x002250, 0x00);
  operands(6, 7);
  EXPECT_EQ(k->regs.result, 42u);
  EXPECT_EQ(k->regs.operand_a, 6);
  EXPECT_EQ(k->regs.operand_b, 0);
  // A still holds 6, so this runs 6 × 0 and replaces 42 with 0.
  kelvo_bus_write(k, 0x002254, 0x00);  // B high alone runs it again with B = 0
  EXPECT_EQ(k->regs.result, 0u);
  kelvo_bus_write(k, 0x002250, 0x02);
  operands(2, 3);
  EXPECT_EQ(k->regs.result, 6u);
  EXPECT_EQ(k->regs.operand_b, 0) << "multiply-accumulate clears B too";
  kelvo_bus_write(k, 0x002254, 0x00);
  EXPECT_EQ(k->regs.result, 6u) << "so a lone high byte adds 2 x 0";
}

TEST_F(KelvoCpuTest, MultiplyAccumulateOverflowsPastFortyBits) {
  insert();
  kelvo_bus_write(k, 0x002250, 0x02);
  // A is written once, before the loop, since accumulating clears B and keeps A.
  kelvo_bus_write(k, 0x002251, 0xFF);
  kelvo_bus_write(k, 0x002252, 0x7F);
  uint64_t sum = 0;
  // One product is 0x7FFF × 0x7FFF = 1,073,676,289. 1,024 of them make 1,099,444,519,936, just
  // below 2^40 = 1,099,511,627,776, and the next one passes it.
  for (int i = 1; i <= 1025; ++i) {
    kelvo_bus_write(k, 0x002253, 0xFF);
    kelvo_bus_write(k, 0x002254, 0x7F);
    sum += 0x7FFFull * 0x7FFF;
    ASSERT_EQ(k->regs.result, sum & 0xFFFFFFFFFFull) << i;
    ASSERT_EQ(kelvo_bus_read(k, 0x00230B), i == 1025 ? 0x80 : 0x00) << i << ": 1,025 products are the first sum above 2^40";
  }
  kelvo_bus_write(k, 0x002250, 0x02);
  EXPECT_EQ(k->regs.result, 0u) << "bit 1 clears the result";
  EXPECT_EQ(kelvo_bus_read(k, 0x00230B), 0x80) << "and keeps the overflow flag";
  kelvo_bus_write(k, 0x002253, 0x01);
  kelvo_bus_write(k, 0x002254, 0x00);
  EXPECT_EQ(k->regs.result, 0x7FFFu);
  EXPECT_EQ(kelvo_bus_read(k, 0x00230B), 0x00) << "each accumulation sets the flag afresh";
}

// ---- variable-length bit reader -------------------------------------------------------------

TEST_F(KelvoCpuTest, BitReaderWalksAStreamOfFields) {
  std::mt19937 rng(7);
  // Filled before insert(), over 256 bytes. The stream below uses at most 80 × 16 bits, or 160
  // bytes, and the 16-bit look-ahead stays inside the random data too.
  for (uint32_t i = 0; i < 256; ++i) rom[rom_offset(0x00A000 + i)] = static_cast<uint8_t>(rng());
  insert();
  auto set_address = [&](uint32_t a) {
    kelvo_bus_write(k, 0x002259, static_cast<uint8_t>(a));
    kelvo_bus_write(k, 0x00225A, static_cast<uint8_t>(a >> 8));
    kelvo_bus_write(k, 0x00225B, static_cast<uint8_t>(a >> 16));
  };
  // The given cases.
  set_address(0x00A000);
  // With bit 7 clear, a write to $2258 moves on at once by the given number of bits: 6, then 5
  // more make 11, which is byte 1, bit 3. With bit 7 set, the write only stores the length, and 0
  // stands for 16.
  kelvo_bus_write(k, 0x002258, 0x06);
  EXPECT_EQ(k->regs.vl_bit, 6);
  kelvo_bus_write(k, 0x002258, 0x05);
  EXPECT_EQ(k->regs.vl_address, 0x00A001u);
  EXPECT_EQ(k->regs.vl_bit, 3);
  kelvo_bus_write(k, 0x002258, 0x80);
  EXPECT_EQ(k->regs.vl_length, 16);
  EXPECT_EQ(k->regs.vl_address, 0x00A001u);
  EXPECT_EQ(k->regs.vl_bit, 3);

  // A stream of fields of random lengths read in advancing mode, against bits taken one by one.
  auto stream_bit = [&](uint64_t n) { return (rom[rom_offset(0x00A000 + static_cast<uint32_t>(n / 8))] >> (n % 8)) & 1; };
  set_address(0x00A000);
  uint64_t position = 0;
  for (int field = 0; field < 80; ++field) {
    const unsigned length = 1 + rng() % 16;
    // A length of 16 is written as 0, as only four bits hold it.
    kelvo_bus_write(k, 0x002258, static_cast<uint8_t>(0x80 | (length & 15)));
    // The reader shows 16 bits from the current position whatever the field's length, so the
    // reference collects 16 bits and not just the field.
    uint32_t expected = 0;
    for (unsigned b = 0; b < 16; ++b) expected |= static_cast<uint32_t>(stream_bit(position + b)) << b;
    // The low byte has to be read first: in this mode the read of $230D moves the position on by
    // the field's length, and $230C would then show the next field.
    const uint8_t low = kelvo_bus_read(k, 0x00230C);
    const uint8_t high = kelvo_bus_read(k, 0x00230D);
    ASSERT_EQ(low | high << 8, expected) << field;
    position += length;
    ASSERT_EQ(k->regs.vl_address, 0x00A000 + position / 8) << field;
  }
  const uint32_t address = k->regs.vl_address;
  kelvo_bus_read(k, 0x00230C);
  EXPECT_EQ(k->regs.vl_address, address) << "$230C never advances";
  // The same ROM bytes seen through bank $C0 ($225B is the bank).
  set_address(0xC02000);
  EXPECT_EQ(k->regs.vl_bit, 0);
  EXPECT_EQ(kelvo_bus_read(k, 0x00230C), rom[0x2000]);
  EXPECT_EQ(kelvo_bus_read(k, 0x00230D), rom[0x2001]);
}

TEST_F(KelvoCpuTest, BitReaderHasAMapOfItsOwn) {
  sram_size = 0x20000;
  insert();
  cart->ram[0x4000 + 0x10] = 0xA1;   // main-CPU bank 2 at $6010
  cart->ram[0x10010] = 0xA2;         // $41:0010
  k->iram[0x010] = 0xA3;
  cart->ram[0x10] = 0xA4;
  // The two bank registers are set apart on purpose. With bank 2 for the main CPU, $6010 leads to
  // 0x4010 and gives 0xA1; by the Kelvo's own bank 0 it would give 0xA4.
  cpu_write(0x2224, 0x02);
  kelvo_bus_write(k, 0x002225, 0x00);
  k->open_bus = 0x5E;
  const struct {
    uint32_t address;
    uint8_t value;
  } cases[] = {
      {0x006010, 0xA1}, {0x416010 - 0x6000, 0xA2}, {0x000010, 0xA3}, {0x003010, 0xA3}, {0x802010, 0xFF},
      {0x500000, 0xFF}, {0x400010, 0xA4},          {0x000800, 0xFF}, {0x0007FF, 0x00}, {0x7F0000, 0xFF},
  };
  // Internal RAM answers up to $07FF and again at $3000. Addresses such as $0800, $802010 and
  // $500000 give 0xFF and not the open-bus byte planted above.
  for (const auto& c : cases) EXPECT_EQ(kelvo_variable_read(k, c.address), c.value) << std::hex << c.address;
  EXPECT_EQ(k->open_bus, 0x5E) << "no side effect";
  EXPECT_EQ(k->extra_cycles, 0u);
}

// ---- DMA -------------------------------------------------------------------------------------

struct DmaCase {
  const char* name;
  // Bits 1 and 0 choose the source (0 ROM, 1 cartridge RAM, 2 internal RAM, 3 none), bit 2 sends
  // the bytes to cartridge RAM, and bit 7 enables the transfer.
  uint8_t control;  // $2230
  uint32_t source;
  uint32_t dest;
  uint16_t count;
};

// A Kelvo program that runs one transfer and reports with message 1.
std::string dma_program(const DmaCase& c) {
  char text[1024];
  // Control, count and source are written before the destination, because a destination write
  // starts the transfer: $2236 for internal RAM and $2237 for cartridge RAM. The write enables
  // come first of all.
  snprintf(text, sizeof(text), R"(
    org $00:9000
    SEI; CLC; XCE; SEP #$30
    LDA #$FF; STA $222A; LDA #$80; STA $2227
    LDA #$%02X; STA $2230
    LDA #$%02X; STA $2238; LDA #$%02X; STA $2239
    LDA #$%02X; STA $2232; LDA #$%02X; STA $2233; LDA #$%02X; STA $2234
    LDA #$%02X; STA $2235; LDA #$%02X; STA $2236; LDA #$%02X; STA $2237
    LDA #$01; STA $2209
  stop: BRA stop
  )",
           c.control, c.count & 0xFF, c.count >> 8, c.source & 0xFF, (c.source >> 8) & 0xFF, c.source >> 16,
           c.dest & 0xFF, (c.dest >> 8) & 0xFF, c.dest >> 16);
  return text;
}

TEST_F(KelvoCpuTest, EveryKindOfDmaMovesItsBytes) {
  const DmaCase cases[] = {
      {"ROM to internal RAM", 0x80, 0x00A000, 0x000100, 300},
      {"ROM to cartridge RAM", 0x84, 0xC0A000, 0x001000, 300},
      {"cartridge RAM to internal RAM", 0x81, 0x002000, 0x000700, 0x180},
      {"cartridge RAM to cartridge RAM", 0x85, 0x002000, 0x003000, 500},
      {"internal RAM to cartridge RAM", 0x86, 0x000050, 0x004000, 200},
      {"internal RAM to internal RAM", 0x82, 0x000050, 0x000600, 64},
      {"nothing to internal RAM", 0x83, 0x000000, 0x000300, 16},
  };
  for (const DmaCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The term i >> 9 makes 512-byte blocks differ, so a copy from a wrong page is noticed. The
    // fill precedes place(), which would otherwise lose its program to it.
    for (uint32_t i = 0; i < 0x20000; ++i) rom[i] = static_cast<uint8_t>(i * 7 + (i >> 9) + 1);
    place(dma_program(c));
    insert();
    for (uint32_t i = 0; i < 0x1000; ++i) cart->ram[0x2000 + i] = static_cast<uint8_t>(i * 3 + 2);
    cpu_write(0x2229, 0xFF);
    for (uint16_t i = 0; i < 0x100; ++i) cpu_write(static_cast<uint16_t>(0x3000 + i), static_cast<uint8_t>(i ^ 0x5A));
    // What the source holds, read before the transfer.
    std::vector<uint8_t> expected(c.count);
    // Taken before the program starts, as the program and its transfer change memory.
    for (uint32_t i = 0; i < c.count; ++i) {
      switch (c.control & 3) {
        case 0: expected[i] = rom[rom_offset(c.source + i)]; break;
        case 1: expected[i] = cart->ram[c.source + i]; break;
        case 2: expected[i] = k->iram[(c.source + i) & 0x7FF]; break;
        default: break;
      }
    }
    start(0x9000);
    ASSERT_TRUE(run_until_message(1));
    for (uint32_t i = 0; i < c.count; ++i) {
      // Internal RAM offsets wrap at 2 KiB. The case with destination 0x700 and 0x180 bytes relies
      // on this: its last 0x80 bytes land at offset 0.
      const uint8_t got = (c.control & 4) ? cart->ram[c.dest + i] : k->iram[(c.dest + i) & 0x7FF];
      if ((c.control & 3) == 3) {
        const uint8_t open_bus = static_cast<uint8_t>(c.dest >> 8);  // the byte the Kelvo wrote to $2236
        EXPECT_EQ(got, open_bus) << "the open-bus byte";
        if (got != open_bus) break;
      } else if (got != expected[i]) {
        ADD_FAILURE() << "byte " << i << ": " << int(got) << " instead of " << int(expected[i]);
        break;
      }
    }
    EXPECT_EQ(k->regs.dma_count, 0);
    EXPECT_EQ(kelvo_bus_read(k, 0x002301) & 0x20, 0x20) << "the DMA-end flag";
  }
}

TEST_F(KelvoCpuTest, TheEndOfATransferRaisesTheKelvoIrqWhenEnabled) {
  place(R"(
    org $00:9000
    SEI; CLC; XCE; SEP #$30
    LDA #$FF; STA $222A
    LDA #$80; STA $2230; LDA #$10; STA $2238
    LDA #$20; STA $220A
    CLI
    LDA #$80; STA $2233; STZ $2235; LDA #$04; STA $2236
  idle: BRA idle
    org $00:9300
    INC $50
    LDA #$20; STA $220B
    RTI
  )");
  insert();
  set_vectors(0x0000, 0x9300);
  start(0x9000);
  // The program enables the interrupt before it writes $2236, so the transfer's end finds the
  // interrupt open and the handler both counts and acknowledges it.
  advance(3000);
  EXPECT_EQ(k->iram[0x50], 1) << "one DMA-end interrupt, acknowledged";
  EXPECT_EQ(k->regs.dma_end_flag, 0);
  kelvo_bus_write(k, 0x00220A, 0x00);
  // The count is used up by a transfer and must be loaded again. The write to $2236 then starts
  // the second one from outside the program.
  kelvo_bus_write(k, 0x002238, 0x10);
  kelvo_io_write_shared(k, 0x2236, 0x04);
  advance(3000);
  EXPECT_EQ(k->iram[0x50], 1) << "disabled: the flag stays up without an interrupt";
  EXPECT_EQ(k->regs.dma_end_flag, 1);
}

TEST_F(KelvoCpuTest, ATransferIsChargedToTheStepThatStartsIt) {
  place(R"(
    org $00:9000
    STA $2236
    STA $2237
    NOP
  )");
  insert();
  start(0x9000);
  kelvo_set_cpu_bus_address(k, 0x7E0000);
  kelvo_bus_write(k, 0x002230, 0x80);  // ROM to internal RAM
  kelvo_bus_write(k, 0x002238, 16);
  // STA absolute takes 4 cycles, and ROM to internal RAM adds one per byte: (4 + 16) × 2 = 40.
  // Between two cartridge RAM areas each byte costs two, so the second step takes (4 + 32) × 2 =
  // 72.
  EXPECT_EQ(step(), (4u + 16u * 1) * 2);
  kelvo_bus_write(k, 0x002230, 0x85);  // cartridge RAM to cartridge RAM
  kelvo_bus_write(k, 0x002238, 16);
  EXPECT_EQ(step(), (4u + 16u * 2) * 2);

  // One the main CPU starts costs the Kelvo nothing.
  kelvo_bus_write(k, 0x002230, 0x80);
  kelvo_bus_write(k, 0x002238, 100);
  const uint32_t extra_before = k->extra_cycles;
  cpu_write(0x2236, 0x00);
  EXPECT_EQ(k->regs.dma_count, 0);
  // The transfer's cost does appear in extra_cycles, one per byte, but the step after it starts
  // from zero and charges the NOP's 4 master cycles alone.
  EXPECT_EQ(k->extra_cycles - extra_before, 100u);
  EXPECT_EQ(step(), 4u) << "the next step clears the main CPU's transfer cycles";
}

TEST_F(KelvoCpuTest, AByteCountOfZeroMovesSixtyFourKiB) {
  // The destination $010000 and 64 KiB more need 128 KiB of cartridge RAM. The count registers are
  // left unwritten, which gives the count of 0.
  sram_size = 0x20000;
  for (uint32_t i = 0; i < 0x10000; ++i) rom[0x8000 + i] = static_cast<uint8_t>((i >> 8) ^ i);
  insert();
  kelvo_bus_write(k, 0x002227, 0x80);
  kelvo_bus_write(k, 0x002230, 0x84);  // ROM to cartridge RAM, count 0
  kelvo_io_write_shared(k, 0x2232, 0x00);  // source $C0:8000, ROM offset $8000
  kelvo_io_write_shared(k, 0x2233, 0x80);
  kelvo_io_write_shared(k, 0x2234, 0xC0);
  kelvo_io_write_shared(k, 0x2235, 0x00);
  kelvo_io_write_shared(k, 0x2236, 0x00);
  // The bank byte is written last, since for cartridge RAM this is the write that starts the
  // transfer.
  kelvo_io_write_shared(k, 0x2237, 0x01);
  for (uint32_t i = 0; i < 0x10000; ++i) ASSERT_EQ(cart->ram[0x10000 + i], static_cast<uint8_t>((i >> 8) ^ i)) << i;
  EXPECT_EQ(k->regs.dma_count, 0);
  EXPECT_EQ(k->regs.dma_end_flag, 1);
  EXPECT_EQ(k->extra_cycles, 0x10000u * 2);
}

// ---- bitmap view ---------------------------------------------------------------------------

TEST_F(KelvoCpuTest, BitmapViewReadsAndWritesPixels) {
  insert();
  kelvo_bus_write(k, 0x002227, 0x80);
  cart->ram[0x10] = 0xE4;  // pixels 0-3 at 2 bits: 0, 1, 2, 3; at 4 bits: 4, E
  kelvo_bus_write(k, 0x00223F, 0x80);
  // At 2 bits a byte holds four pixels, so $600040 is byte 0x40 / 4 = 0x10. At 4 bits it holds
  // two, and $600020 is the same byte.
  for (uint32_t q = 0; q < 4; ++q) EXPECT_EQ(kelvo_bus_read(k, 0x600040 + q), q) << q;
  kelvo_bus_write(k, 0x00223F, 0x00);
  EXPECT_EQ(kelvo_bus_read(k, 0x600020), 0x4);
  EXPECT_EQ(kelvo_bus_read(k, 0x600021), 0xE);
  kelvo_bus_write(k, 0x600021, 0x97);  // only the low 4 bits
  // The value 0x97 keeps its low 4 bits, 7, and pixel 1 is the high half: 0xE4 becomes 0x74.
  EXPECT_EQ(cart->ram[0x10], 0x74);
  kelvo_bus_write(k, 0x00223F, 0x80);
  kelvo_bus_write(k, 0x600042, 0xFD);  // pixel 2 at 2 bits: bits 5-4
  // 0xFD is cut to 1 and goes to bits 5 and 4, so 0x74 becomes 0x54 and the other three pixels
  // keep their values.
  EXPECT_EQ(cart->ram[0x10], 0x54);
  // Through the $6000 window with the bitmap view on, from the Kelvo's bank.
  kelvo_bus_write(k, 0x002225, 0x81);  // pixel offsets 8,192 and up
  kelvo_bus_write(k, 0x006005, 0x03);
  // Pixel 8,192 + 5 = 8,197 is byte 2,049, pixel 1 in it, which takes bits 3 and 2.
  EXPECT_EQ(cart->ram[(8192 + 5) / 4], 0x03 << 2);
  EXPECT_EQ(kelvo_bus_read(k, 0x006005), 0x03);
  kelvo_bus_write(k, 0x002225, 0x01);
  EXPECT_EQ(kelvo_bus_read(k, 0x006000), cart->ram[8192]) << "the byte view";
  // Protection holds for pixels too.
  kelvo_bus_write(k, 0x002227, 0x00);
  kelvo_bus_write(k, 0x600040, 0x03);
  EXPECT_EQ(cart->ram[0x10], 0x54);
}

// ---- character conversion ------------------------------------------------------------------

// Pixels of character `index` of a bitmap in a pattern that no plane layout
// error can reproduce.
uint8_t pattern(unsigned index, unsigned y, unsigned x, unsigned depth) {
  // The product x * y keeps rows from being shifted copies of each other; the mask leaves values
  // that fit the depth.
  return static_cast<uint8_t>((index * 37 + y * 11 + x * 5 + (x * y) * 3) & ((1u << depth) - 1));
}

struct ConversionCase {
  const char* name;
  // The depth is 8 >> code: 0 is 8 bits per pixel, 1 is 4 and 2 is 2.
  uint8_t depth_code;
  uint8_t line_code;  // characters per bitmap line = 1 << code
};

class KelvoConversionTest : public KelvoCart, public ::testing::WithParamInterface<ConversionCase> {};

// Type 1: the Kelvo starts it; the main CPU reads converted characters from
// the cartridge RAM window, byte by byte in order.
TEST_P(KelvoConversionTest, TypeOneConvertsEachCharacterTheMainCpuReads) {
  const ConversionCase c = GetParam();
  const unsigned depth = 8u >> c.depth_code;
  const unsigned per_line = 1u << c.line_code;
  // Eight pixels of `depth` bits fill exactly `depth` bytes. At 4 bits with two characters per
  // line, a row takes 4 bytes and the pitch is 8.
  const unsigned row_bytes = depth;  // 8 pixels of `depth` bits
  const unsigned pitch = per_line * row_bytes;
  const uint32_t source = 0x1000;
  char program[512];
  // Source $001000 is written before the destination, whose write to $2236 starts the conversion.
  // Both are fixed; only the format byte in $2231 varies between the cases.
  snprintf(program, sizeof(program), R"(
    org $00:9000
    SEI; CLC; XCE; SEP #$30
    LDA #$B0; STA $2230
    LDA #$%02X; STA $2231
    LDA #$00; STA $2232; LDA #$10; STA $2233; STZ $2234
    LDA #$40; STA $2235; LDA #$01; STA $2236; STZ $2237
    LDA #$01; STA $2209
  stop: BRA stop
  )",
           c.depth_code | c.line_code << 2);
  place(program);
  insert();
  // The packed bitmap: two lines of characters, pixel x of a row in bits x × depth and up.
  const unsigned characters = 2 * per_line;
  for (unsigned i = 0; i < characters; ++i) {
    for (unsigned y = 0; y < 8; ++y) {
      uint64_t row = 0;
      for (unsigned x = 0; x < 8; ++x) row |= static_cast<uint64_t>(pattern(i, y, x, depth)) << (x * depth);
      // Skips the whole character lines above, then the rows within the character, then the
      // characters to its left. At 4 bits and two per line, character 3, row 2 is at 0x1000 + 64 +
      // 16 + 4 = 0x1054.
      const uint32_t at = source + (i / per_line) * 8 * pitch + y * pitch + (i % per_line) * row_bytes;
      for (unsigned b = 0; b < row_bytes; ++b) cart->ram[at + b] = static_cast<uint8_t>(row >> (8 * b));
    }
  }
  // Enables the conversion's interrupt toward the main CPU before the program starts, so that its
  // request shows as pending once the message has arrived.
  cpu_write(0x2201, 0x20);
  start(0x9000);
  ASSERT_TRUE(run_until_message(1));
  EXPECT_TRUE(kelvo_cpu_irq_pending(k)) << "the conversion's IRQ toward the main CPU";
  cpu_write(0x2202, 0x20);
  EXPECT_FALSE(kelvo_cpu_irq_pending(k));

  const unsigned char_size = 8 * depth;
  for (unsigned i = 0; i < characters; ++i) {
    SCOPED_TRACE(i);
    uint8_t pixels[8][8];
    for (unsigned y = 0; y < 8; ++y)
      for (unsigned x = 0; x < 8; ++x) pixels[y][x] = pattern(i, y, x, depth);
    const std::vector<uint8_t> want = planar(pixels, depth);
    std::vector<uint8_t> got(char_size);
    // Converted characters follow one another in the window, 8 × depth bytes each, whatever the
    // bitmap's layout. They are read strictly upwards, the order in which the conversion hands
    // them out.
    for (unsigned b = 0; b < char_size; ++b) got[b] = cpu_read(static_cast<uint16_t>(0x6000 + source + i * char_size + b));
    EXPECT_EQ(got, want);
  }
  // Ending it: the window shows cartridge RAM again.
  kelvo_bus_write(k, 0x002231, 0x80);
  EXPECT_EQ(k->cc1_active, 0);
  EXPECT_EQ(cpu_read(static_cast<uint16_t>(0x6000 + source)), cart->ram[source]);
}

// Type 2: the Kelvo writes 16 bitmap lines of 8 one-byte pixels into
// $2240-$224F; they fill two consecutive characters at the destination.
TEST_P(KelvoConversionTest, TypeTwoConvertsEachLineTheKelvoWrites) {
  const ConversionCase c = GetParam();
  const unsigned depth = 8u >> c.depth_code;
  const unsigned char_size = 8 * depth;
  // The destination is deliberately not aligned; the check below expects its low bits to be
  // dropped.
  const uint16_t dest = static_cast<uint16_t>(0x0123 + 0x40 * c.line_code);
  char program[1024];
  // X runs through the 128 table bytes while Y returns to 0 after 16, so lines go alternately to
  // $2240-$2247 and $2248-$224F.
  snprintf(program, sizeof(program), R"(
    org $00:9000
    SEI; CLC; XCE; REP #$10; SEP #$20
    LDA #$A0; STA $2230
    LDA #$%02X; STA $2231
    LDA #$%02X; STA $2235; LDA #$%02X; STA $2236
    LDX #$0000; LDY #$0000
  loop:
    LDA table,X; STA $2240,Y
    INX; INY; CPY #$0010; BNE same; LDY #$0000
  same:
    CPX #$0080; BNE loop
    LDA #$01; STA $2209
  stop: BRA stop
    org $00:9400
  table: db $00
  )",
           c.depth_code | c.line_code << 2, dest & 0xFF, dest >> 8);
  place(program);
  // The table is stored after place(), whose single db byte only gives the label its address, and
  // before insert().
  for (unsigned n = 0; n < 16; ++n) {
    for (unsigned x = 0; x < 8; ++x) {
      // Junk above the pixel's bits must not leak into other planes.
      rom[rom_offset(0x009400 + n * 8 + x)] =
          static_cast<uint8_t>(pattern(n / 8, n % 8, x, depth) | (depth < 8 ? 0xF0 << (depth - 2) : 0) );
    }
  }
  insert();
  start(0x9000);
  ASSERT_TRUE(run_until_message(1));
  // Two characters are kept together, so the address is rounded down to twice the character size.
  // At 4 bits with line code 1 the destination is 0x163, and a block of 64 bytes puts the base at
  // 0x140.
  const uint16_t base = static_cast<uint16_t>(dest & ~(2 * char_size - 1));
  for (unsigned i = 0; i < 2; ++i) {
    uint8_t pixels[8][8];
    for (unsigned y = 0; y < 8; ++y)
      for (unsigned x = 0; x < 8; ++x) pixels[y][x] = pattern(i, y, x, depth);
    const std::vector<uint8_t> want = planar(pixels, depth);
    const std::vector<uint8_t> got(k->iram + base + i * char_size, k->iram + base + (i + 1) * char_size);
    EXPECT_EQ(got, want) << "character " << i;
  }
  EXPECT_EQ(k->cc_line, 0) << "sixteen lines bring the counter round";
}

// The names become part of the test names, so they must be unique and made of letters and digits.
// After the name come the depth code and then the line code.
INSTANTIATE_TEST_SUITE_P(Depths, KelvoConversionTest,
                         ::testing::Values(ConversionCase{"FourBitsTwoPerLine", 1, 1},
                                           ConversionCase{"FourBitsEightPerLine", 1, 3},
                                           ConversionCase{"TwoBitsOnePerLine", 2, 0},
                                           ConversionCase{"TwoBitsFourPerLine", 2, 2},
                                           ConversionCase{"EightBitsTwoPerLine", 0, 1}),
                         [](const ::testing::TestParamInfo<ConversionCase>& param_info) { return param_info.param.name; });

TEST_F(KelvoCpuTest, TypeOneReadsTheGivenCharacterAndTypeTwoTheGivenAddresses) {
  insert();
  // 4 bits, 2 characters per line, source at a multiple of 32.
  kelvo_bus_write(k, 0x002230, 0xB0);
  // 0x05 is depth code 1 and line code 1: 4 bits per pixel and two characters per line.
  kelvo_bus_write(k, 0x002231, 0x05);
  for (uint32_t i = 0; i < 0x100; ++i) cart->ram[0x400 + i] = static_cast<uint8_t>(i);
  kelvo_io_write_shared(k, 0x2232, 0x00);
  kelvo_io_write_shared(k, 0x2233, 0x04);
  kelvo_io_write_shared(k, 0x2234, 0x00);
  kelvo_io_write_shared(k, 0x2235, 0x00);
  kelvo_io_write_shared(k, 0x2236, 0x02);
  ASSERT_EQ(k->cc1_active, 1);
  const uint8_t first = cpu_read(0x6000 + 0x400 + 32);
  // Rows of character 1 start at source + 4 with a pitch of 8 bytes.
  uint8_t pixels[8][8];
  // The left pixel of each pair is in the low half of its byte. Character 1 begins 4 bytes into
  // each row of 8.
  for (unsigned y = 0; y < 8; ++y)
    for (unsigned x = 0; x < 8; ++x) pixels[y][x] = (cart->ram[0x400 + 4 + y * 8 + x / 2] >> ((x & 1) * 4)) & 15;
  const std::vector<uint8_t> want = planar(pixels, 4);
  EXPECT_EQ(first, want[0]);
  // The first byte was read above, so the rest of character 1 follows from byte 1 on, in order.
  for (unsigned b = 1; b < 32; ++b) EXPECT_EQ(cpu_read(static_cast<uint16_t>(0x6000 + 0x400 + 32 + b)), want[b]) << b;

  // Type 2 at 2 bits with destination $0123: line 0 at $0120-$0121, line 9 at $0132-$0133.
  kelvo_bus_write(k, 0x002231, 0x82);
  kelvo_bus_write(k, 0x002230, 0xA0);
  kelvo_io_write_shared(k, 0x2235, 0x23);
  kelvo_io_write_shared(k, 0x2236, 0x01);
  for (unsigned n = 0; n < 10; ++n) {
    for (unsigned x = 0; x < 7; ++x) kelvo_bus_write(k, 0x002240 + (n & 1) * 8 + x, 3);
    // Cleared after seven pixels and before the eighth, so what is found afterwards was stored by
    // the eighth write alone.
    memset(k->iram + 0x100, 0, 0x40);
    kelvo_bus_write(k, 0x002247 + (n & 1) * 8, 3);  // the eighth pixel converts the line
    const unsigned at = n == 0 ? 0x120 : n == 9 ? 0x132 : 0;
    if (at != 0) {
      EXPECT_EQ(k->iram[at], 0xFF) << n;
      EXPECT_EQ(k->iram[at + 1], 0xFF) << n;
      unsigned others = 0;
      for (unsigned i = 0x100; i < 0x140; ++i) others += k->iram[i];
      EXPECT_EQ(others, 2u * 0xFF) << "nothing else was written, line " << n;
    }
  }
  // Ten lines were written, so the counter was not at 0 by wrapping round.
  kelvo_bus_write(k, 0x002230, 0x20);
  EXPECT_EQ(k->cc_line, 0) << "$2230 with bit 7 clear restarts the lines";
}

TEST_F(KelvoCpuTest, SharedRegisterCodesAreClamped) {
  insert();
  cpu_write(0x2231, 0x03);
  EXPECT_EQ(k->regs.depth_code, 2) << "code 3 is 2 bits per pixel";
  // Bits 4 to 2 hold the line code: 0x1C asks for 7 and gets 5. The plain 5 of 0x14 and the 2 of
  // 0x08 below pass unchanged, and the Kelvo's writes reach the same fields as the main CPU's.
  cpu_write(0x2231, 0x1C);
  EXPECT_EQ(k->regs.cc_line_code, 5) << "32 characters per line";
  EXPECT_EQ(k->regs.depth_code, 0);
  kelvo_bus_write(k, 0x002231, 0x14);
  EXPECT_EQ(k->regs.cc_line_code, 5);
  kelvo_bus_write(k, 0x002231, 0x08);
  EXPECT_EQ(k->regs.cc_line_code, 2);
  EXPECT_EQ(k->regs.cc_end, 0);
  kelvo_bus_write(k, 0x002231, 0x88);
  EXPECT_EQ(k->regs.cc_end, 1) << "bit 7 is kept as written";
}

}  // namespace
