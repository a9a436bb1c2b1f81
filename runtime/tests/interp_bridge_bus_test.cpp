// The bridge's bus callbacks: per-region timing, word accesses to the
// register page, hardware-read tracking and the audio flush.
#include <gtest/gtest.h>

#include "audio/apu.h"
#include "runtime/cart.h"
#include "runtime/cpu_memory.h"
#include "runtime/rtl.h"
#include "runtime/tests/sched_fixture.h"
#include "runtime/vexa.h"

namespace {

using qel_test::SchedTest;

class BridgeBusTest : public SchedTest {};

TEST_F(BridgeBusTest, RegionCyclesFollowTheMemoryMap) {
  struct Case {
    uint32_t address;
    uint8_t memsel;
    uint32_t cycles;
  };
  const Case cases[] = {
      {0x7E1234, 1, 8},  {0x40FFFF, 1, 8},  {0xC00000, 1, 6},  {0xC00000, 0, 8},  {0x808000, 1, 6},
      {0x808000, 0, 8},  {0x008000, 1, 8},  {0x001FFF, 1, 8},  {0x802000, 1, 6},  {0x003FFF, 0, 6},
      {0x004016, 1, 12}, {0x8041FF, 0, 12}, {0x004200, 1, 6},  {0x805FFF, 1, 6},  {0x006000, 1, 8},
      {0xBF7FFF, 1, 8},
  };
  for (const Case& c : cases) {
    g_memsel = c.memsel;
    EXPECT_EQ(bridge_bus_region_cycles(c.address), c.cycles) << std::hex << c.address << " memsel " << int(c.memsel);
  }
}

uint64_t g_debt_seen = 0;
uint32_t note_debt(CpuState*, uint32_t) {
  g_debt_seen = g_bridge_audio_debt;
  return 0;
}

// LDA $2140 with a 16-bit accumulator: one word read of the audio ports that
// costs 6 + 6 master cycles and catches the audio processor up first.
TEST_F(BridgeBusTest, WordReadOfTheAudioPortsCostsTwelveCyclesAndFlushesFirst) {
  h.place(R"(org $80:9000
             LDA $2140
             RTS)");
  boot();
  g_cpu.db = 0x00;
  g_bridge_audio_debt = 100000;
  uint64_t calls_before = 0, cycles_before = 0;
  vexa_catchup_stats(&calls_before, &cycles_before);
  const uint32_t stop = 0x809003;
  interp_bridge_set_pre_opcode_hook(stop, note_debt);
  const uint32_t r = interp_bridge_run_ex2(&g_cpu, 0x809000, g_cpu.s, nullptr, nullptr, kInterpModeReturn, 0, 0, 0,
                                           &stop, 1);
  EXPECT_EQ(r, kInterpRunEnded);
  // Three code bytes from slow ROM (8 each) and the word (6 + 6); five
  // accesses for five cycles leave no internal cycle.
  EXPECT_EQ(g_cpu.master_clock, 36u);
  EXPECT_EQ(g_cpu.cycles, 5u);
  uint64_t calls = 0, cycles = 0;
  vexa_catchup_stats(&calls, &cycles);
  EXPECT_GT(calls, calls_before);
  EXPECT_GE(cycles - cycles_before, 100000u * 17088u / 357368u);
  // The old debt went to the audio processor before the read; only the
  // instruction's own cycles were owed after it.
  EXPECT_EQ(g_debt_seen, 36u);
  EXPECT_EQ(g_bridge_io_read_count, 1u);
}

TEST_F(BridgeBusTest, WordCallbacksTakeOnlyTheRegisterPage) {
  boot();
  uint16_t w = 0;
  EXPECT_FALSE(bridge_bus_read_word(&g_cpu, 0x7E2000, 0x7E2001, &w));  // bank bit 6 set
  EXPECT_FALSE(bridge_bus_read_word(&g_cpu, 0x001FFF, 0x002000, &w));  // below the page
  EXPECT_FALSE(bridge_bus_read_word(&g_cpu, 0x005FFF, 0x006000, &w));  // the pair leaves the page
  EXPECT_FALSE(bridge_bus_read_word(&g_cpu, 0x002116, 0x002118, &w));  // not a pair
  EXPECT_FALSE(bridge_bus_write_word(&g_cpu, 0x002116, 0x002117, 0x1234, true));  // read-modify-write
  g_bridge_bus_timing = BridgeBusTiming{1, 0, 0};
  EXPECT_TRUE(bridge_bus_write_word(&g_cpu, 0x004202, 0x004203, 0x0304, false));
  EXPECT_EQ(g_bridge_bus_timing.accesses, 2u);
  EXPECT_EQ(g_bridge_bus_timing.master_cycles, 12u);
  EXPECT_EQ(g_interp_bridge_write_epoch, 1u);
  g_bridge_bus_timing = BridgeBusTiming{1, 0, 0};
  EXPECT_TRUE(bridge_bus_read_word(&g_cpu, 0x0041FF, 0x004200, &w));  // $4000-$41FF low byte: 12 + 6
  EXPECT_EQ(g_bridge_bus_timing.master_cycles, 18u);
  g_bridge_bus_timing.on = 0;
}

// A 16-bit INC on a register pair is written as two bytes, high byte first.
TEST_F(BridgeBusTest, ReadModifyWriteOnRegistersWritesTwoBytesHighFirst) {
  h.place(R"(org $80:9000
             INC $2116
             RTS)");
  std::vector<qel_test::RegisterWrite> writes;
  boot();
  g_cpu.db = 0x00;
  static std::vector<qel_test::RegisterWrite>* sink = nullptr;
  sink = &writes;
  vexa_set_bbus_write_observer([](uint16_t a, uint8_t v) { sink->push_back({a, v}); });
  const uint32_t stop = 0x809003;
  interp_bridge_run_ex2(&g_cpu, 0x809000, g_cpu.s, nullptr, nullptr, kInterpModeReturn, 0, 0, 0, &stop, 1);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].address, 0x2117);
  EXPECT_EQ(writes[1].address, 0x2116);
}

TEST_F(BridgeBusTest, RepeatedHardwareReadsCountButChangeOnce) {
  boot();
  g_interp_apu_driving = 1;  // the beam stands still, as inside a run
  bridge_bus_read(&g_cpu, 0x004212);
  bridge_bus_read(&g_cpu, 0x004212);
  EXPECT_EQ(g_bridge_io_read_count, 2u);
  EXPECT_EQ(g_bridge_read_change_count, 1u);
  bridge_bus_read(&g_cpu, 0x7E4212);  // WRAM, not a register
  EXPECT_EQ(g_bridge_io_read_count, 2u);
}

TEST_F(BridgeBusTest, FlushWhileSpeculatingKeepsTheDebt) {
  boot();
  g_bridge_audio_debt = 5000;
  RtlSpeculativeExecutionBegin();
  bridge_apu_flush(&g_cpu);
  EXPECT_EQ(g_bridge_audio_debt, 5000u);
  RtlSpeculativeExecutionEnd();
  bridge_apu_flush(&g_cpu);
  EXPECT_EQ(g_bridge_audio_debt, 0u);
  EXPECT_EQ(g_apu_last_sync_master, g_cpu.master_clock);
}

// A flush gives the owed master cycles to the audio processor (as audio
// cycles at the frame's ratio), except on a cartridge with a second 65816
// while the frame timeline runs: that keeps the audio processor in step
// itself, and the debt is dropped. Either way the debt is settled and the
// sync point moves to the CPU's clock.
TEST_F(BridgeBusTest, FlushGivesTheDebtToTheAudioProcessorExceptUnderTheSecondCpu) {
  struct Case {
    const char* name;
    bool second_cpu;
    bool timeline;
    bool catches_up;
  } const cases[] = {
      {"plain cartridge", false, true, true},
      {"second CPU, frame timeline running", true, true, false},
      {"second CPU, no frame timeline", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h = qel_test::DiffHarness();
    h.rom().set_cart_type(c.second_cpu ? 0x35 : 0x02);
    boot();
    if (c.second_cpu) {
      ASSERT_EQ(g_vexa->cart->type, kCartKelvo);
      ASSERT_NE(g_vexa->cart->kelvo, nullptr) << "the board's second CPU exists";
    }
    rtl_set_frame_timeline_active(c.timeline);
    g_cpu.master_clock = 500000;
    const uint64_t before = apu_cycles(g_vexa->apu);
    g_bridge_audio_debt = 100000;  // 100,000 master cycles = 4,781.6 audio cycles
    bridge_apu_flush(&g_cpu);
    const uint64_t advanced = apu_cycles(g_vexa->apu) - before;
    if (c.catches_up) {
      EXPECT_GE(advanced, 4770u);
      EXPECT_LE(advanced, 4800u);
    } else {
      EXPECT_EQ(advanced, 0u);
    }
    EXPECT_EQ(g_bridge_audio_debt, 0u);
    EXPECT_EQ(g_apu_last_sync_master, 500000u);
    rtl_set_frame_timeline_active(false);
  }
}

// Before a bounce the bridge flushes once the threshold is owed.
uint64_t g_debt_at_body = 0;
uint32_t NoteDebt_M0X0(CpuState* st) {
  BODY("NoteDebt_M0X0", 0x809100);
  g_debt_at_body = g_bridge_audio_debt;
  return b.rts(0x809100);
}

TEST_F(BridgeBusTest, BounceFlushThresholdComesFromTheEnvironment) {
  h.place(R"(org $80:9000
             JSR $9100
             RTS
             org $80:9100
             RTS)");
  h.add_routine(0x809100, NoteDebt_M0X0);
  for (const char* thresh : {"0x100", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(thresh ? thresh : "unset");
    if (thresh) setenv("VEXARECOMP_LLE_APU_FLUSH_THRESH", thresh, 1); else unsetenv("VEXARECOMP_LLE_APU_FLUSH_THRESH");
    boot();
    EXPECT_EQ(bridge_bounce_flush_threshold(), thresh ? 256u : 4096u);
    g_bridge_audio_debt = 300;
    push_return(0x80AFFF, kCallKindJsr);
    interp_bridge_run(&g_cpu, 0x809000);
    EXPECT_EQ(g_debt_at_body, thresh ? 0u : 300u + 46u);  // the JSR step itself owes 46
  }
  unsetenv("VEXARECOMP_LLE_APU_FLUSH_THRESH");
}

}  // namespace
