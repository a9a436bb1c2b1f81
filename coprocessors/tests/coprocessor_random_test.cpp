// Random programs and random machine states for each chip, with the main
// CPU poking at random registers in between, for well over a million
// instructions each. Under the address and undefined-behaviour sanitizers
// (tools/test.sh --sanitize) any access outside a chip's record stops the
// run; here the checks are that the chips make progress and the program
// counter keeps to its width.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "coprocessors/kelvo.h"
#include "coprocessors/numra.h"
#include "coprocessors/quadrix.h"
#include "coprocessors/rastor.h"
#include "coprocessors/tests/junk_block.h"
#include "runtime/interp816.h"
#include "runtime/saveload.h"

namespace {

using coprocessor_test::load_junk_block;

// Drives the chips from seeded generators: a round fills program memory and registers with random
// values, then a loop moves the clock target forward, syncs the chip and often makes a random
// access from the main CPU's side. Four of the tests build a fresh chip per round and go on until
// the executed instructions reach this goal; the engine test runs a fixed number of rounds and
// holds its accesses to the same figure. A round's count is taken before its chip is destroyed.
// The seeds are constants, so one added or removed draw changes everything that follows in that
// test.
constexpr uint64_t kInstructionGoal = 1200000;

// Overwrites the object representation, padding included, with one generator draw per byte. T must
// be trivially copyable and accept any bit pattern, so a struct with a pointer or a bool in it
// does not belong here; callers pass single members, not a whole chip record.
template <typename T>
void randomize(T* object, std::mt19937& rng) {
  auto* bytes = reinterpret_cast<uint8_t*>(object);
  for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<uint8_t>(rng());
}

TEST(CoprocessorRandom, NumraRandomFirmwareStaysInsideItsRecord) {
  numra_reset_process_state_for_tests();
  std::mt19937 rng(1234);
  uint64_t total = 0;
  int rounds = 0;
  while (total < kInstructionGoal) {
    ++rounds;
    NumraState* s = numra_create();
    ASSERT_NE(s, nullptr);
    // Program words are cut to 24 bits, while the data ROM below takes full 16-bit values.
    for (uint32_t& w : s->program) w = rng() & 0xFFFFFF;
    for (uint16_t& w : s->data_rom) w = static_cast<uint16_t>(rng());
    s->firmware_loaded = 1;
    // Registers straight from the generator, without the masking a load applies.
    randomize(&s->regs, rng);
    randomize(&s->flags_a, rng);
    randomize(&s->flags_b, rng);
    uint64_t t = rng() % 100000;
    numra_sync(s, t);
    for (int step = 0; step < 3000; ++step) {
      // The step is at least 1, so the target passed to the sync rises strictly, by 1 to 400 a
      // step.
      t += 1 + rng() % 400;
      numra_sync(s, t);
      // One access kind per step. The rare events are thinned again inside their case: a junk
      // block comes about once in 300 steps and a reset once in 1,200, roughly ten and two or
      // three per round, so that random programs get long stretches to run between them.
      switch (rng() % 6) {
        case 0: numra_write(s, static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())); break;
        case 1: numra_read(s, static_cast<uint8_t>(rng())); break;
        case 2: numra_write_data_ram(s, static_cast<uint16_t>(rng()), static_cast<uint8_t>(rng())); break;
        case 3: numra_read_data_ram(s, static_cast<uint16_t>(rng())); break;
        case 4:
          if (rng() % 50 == 0) load_junk_block(s, kNumraSaveBlockSize, numra_saveload, rng);
          break;
        default:
          if (rng() % 200 == 0) numra_reset(s);
          break;
      }
    }
    // Looked at once per round, after the last step: the program counter has 11 bits, although the
    // registers began as raw bytes and junk blocks were loaded over them.
    EXPECT_LE(s->regs.pc, 0x7FF);
    total += numra_instructions_executed(s);
    numra_destroy(s);
  }
  EXPECT_GE(total, kInstructionGoal);
  RecordProperty("instructions", static_cast<int>(total));
  RecordProperty("rounds", rounds);
}

TEST(CoprocessorRandom, NumraEngineTakesAnyByteSequence) {
  numra_reset_process_state_for_tests();
  std::mt19937 rng(99);
  uint64_t accesses = 0;
  uint64_t commands_run = 0;
  // The captured text is thrown away at the end. Googletest allows one stderr capture at a time,
  // so the matching GetCapturedStderr call has to be reached before another capture starts.
  testing::internal::CaptureStderr();
  // 300 rounds of 4,000 steps make exactly 1,200,000 accesses, which just meets the goal checked
  // at the end; lowering either number fails the test.
  for (int round = 0; round < 300; ++round) {
    NumraState* s = numra_create();
    // The flag goes up before the reset, so the reset runs with the engine selected. The
    // projection is randomized after it, so the reset cannot replace the random bytes.
    s->hle_active = 1;
    numra_reset(s);
    randomize(&s->hle.projection, rng);
    uint64_t t = 1000;
    numra_sync(s, t);
    // Command bytes offered to an idle engine. The elements are single bytes, so sizeof gives
    // their number, 12.
    static const uint8_t kKnown[] = {0x00, 0x20, 0x02, 0x04, 0x06, 0x08, 0x0A, 0x0C, 0x10, 0x18, 0x28, 0x80};
    for (int step = 0; step < 4000; ++step) {
      // Two steps in three leave the clock alone, so several accesses can fall on the same time;
      // the advance itself may also be 0.
      if (rng() % 3 == 0) {
        t += rng() % 300;
        numra_sync(s, t);
      }
      ++accesses;
      if (rng() % 2 == 0) {
        uint8_t value = static_cast<uint8_t>(rng());
        // An idle engine gets one of the listed commands 15 times in 16. Plain random bytes would
        // hit the list in only 12 of 256 cases, and few commands would run; the remaining
        // sixteenth still sends arbitrary bytes.
        if (s->hle.phase == kNumraHleIdle && rng() % 16 != 0) value = kKnown[rng() % sizeof(kKnown)];
        numra_write(s, static_cast<uint8_t>(rng() % 4 == 0), value);
      } else {
        numra_read(s, static_cast<uint8_t>(rng() % 4 == 0));
      }
      // A failed engine is left failed for about four steps on average before the reset, so
      // accesses in the failed state are covered without using up the round.
      if (numra_hle_failed(s) && rng() % 4 == 0) numra_reset(s);
      if (rng() % 1000 == 0) load_junk_block(s, kNumraSaveBlockSize, numra_saveload, rng);
    }
    // Adds the runs of six of the listed commands. The threshold of 10,000 below comes to about 33
    // commands per round.
    for (unsigned c : {0x00u, 0x08u, 0x28u, 0x02u, 0x06u, 0x0Au}) commands_run += numra_command_count(s, c);
    numra_destroy(s);
  }
  testing::internal::GetCapturedStderr();
  EXPECT_GE(accesses, kInstructionGoal);
  EXPECT_GT(commands_run, 10000u);
}

TEST(CoprocessorRandom, QuadrixRandomProgramsStayInsideItsRecord) {
  quadrix_reset_process_state_for_tests();
  std::mt19937 rng(4321);
  uint64_t total = 0;
  testing::internal::CaptureStderr();
  while (total < kInstructionGoal) {
    // Odd sizes, so that the modulo reductions are exercised.
    std::vector<uint8_t> rom(0x10000 + rng() % 0x30000);
    // Half the rounds have no RAM at all, the others 1 to 0x9000 bytes. It stays zero-filled; only
    // the ROM gets random content.
    std::vector<uint8_t> sram(rng() % 2 ? 0 : 1 + rng() % 0x9000);
    for (uint8_t& b : rom) b = static_cast<uint8_t>(rng());
    // The chip is handed raw pointers into the two vectors, so they must stay alive and keep their
    // size until quadrix_destroy. An empty RAM is passed as a null pointer with size 0.
    QuadrixState* q = quadrix_create(rom.data(), static_cast<uint32_t>(rom.size()), sram.empty() ? nullptr : sram.data(),
                                     static_cast<uint32_t>(sram.size()));
    ASSERT_NE(q, nullptr);
    quadrix_synthesize_data_rom(q);
    randomize(&q->regs, rng);
    randomize(&q->ctl, rng);
    for (uint32_t& e : q->call_stack) e = rng();
    // These three are cleared after the control block was randomized, since random bytes would
    // nearly always leave the program halted, locked or suspended from the start.
    q->ctl.halted = 0;
    q->ctl.locked = 0;
    q->ctl.suspend_enable = 0;
    uint64_t t = 5000;
    quadrix_sync(q, t);
    for (int step = 0; step < 2000; ++step) {
      t += 1 + rng() % 2000;
      quadrix_sync(q, t);
      // Offsets run from 0x6000 to 0x7FFF. The I/O writes below aim at 0x7F40 to 0x7FFF alone,
      // which this wider range would seldom hit.
      const uint16_t offset = static_cast<uint16_t>(0x6000 + rng() % 0x2000);
      // Values 5 to 7 reach the default, so three steps in eight let the program run without a
      // disturbance.
      switch (rng() % 8) {
        case 0: quadrix_write(q, offset, static_cast<uint8_t>(rng())); break;
        case 1: quadrix_read(q, offset); break;
        case 2: quadrix_io_write(q, static_cast<uint16_t>(0x7F40 + rng() % 0xC0), static_cast<uint8_t>(rng())); break;
        case 3: quadrix_read_vector_override(q, static_cast<uint16_t>(0xFFC0 + rng() % 0x40)); break;
        case 4:
          if (rng() % 40 == 0) load_junk_block(q, kQuadrixSaveBlockSize, quadrix_saveload, rng);
          break;
        default: break;
      }
      // Keep it busy: leave locks and suspensions, restart a halted program.
      if (q->ctl.locked) quadrix_io_write(q, 0x7F53, 0);
      // Only a suspension with no cycles left to count is ended by hand; one with a count is left
      // to run down with the clock.
      if (q->ctl.suspend_enable && q->ctl.suspend_cycles == 0) quadrix_io_write(q, 0x7F5D, 0);
      if (q->ctl.halted) {
        // Gives the halted program a new random place to start. The write to 0x7F4F is the last,
        // so the other registers already hold their new values when it arrives; 0x7F4C gets 3 in a
        // quarter of the cases and 0 otherwise.
        for (unsigned k = 0; k < 3; ++k) quadrix_io_write(q, static_cast<uint16_t>(0x7F49 + k), static_cast<uint8_t>(rng()));
        quadrix_io_write(q, 0x7F4D, static_cast<uint8_t>(rng()));
        quadrix_io_write(q, 0x7F4E, static_cast<uint8_t>(rng()));
        quadrix_io_write(q, 0x7F4C, static_cast<uint8_t>(rng() % 4 == 0 ? 3 : 0));
        quadrix_io_write(q, 0x7F4F, static_cast<uint8_t>(rng()));
      }
    }
    total += quadrix_instructions_executed(q);
    quadrix_destroy(q);
  }
  testing::internal::GetCapturedStderr();
  EXPECT_GE(total, kInstructionGoal);
  RecordProperty("instructions", static_cast<int>(total));
}

// Random code in ROM and RAM, random registers and machine fields (without
// the masking the register window applies), random main-CPU accesses to the
// whole window, resets, and the widescreen replay designated at random
// starts, with random bounds, lines and zero words.
TEST(CoprocessorRandom, RastorRandomProgramsStayInsideItsRecord) {
  std::mt19937 rng(2468);
  uint64_t total = 0;
  uint64_t replays = 0;
  int rounds = 0;
  testing::internal::CaptureStderr();
  while (total < kInstructionGoal) {
    ++rounds;
    // Odd sizes too: the chip uses them up to a power of two.
    std::vector<uint8_t> rom(rng() % 4 == 0 ? 0x8000 + rng() % 0x18000 : 0x8000u << (rng() % 4));
    // One round in eight has no RAM. Of the rest, a third get an odd size from 0x800 to 0x307FF
    // bytes and the others 64 or 128 KiB.
    std::vector<uint8_t> ram(rng() % 8 == 0 ? 0 : (rng() % 3 == 0 ? 0x800 + rng() % 0x30000 : 0x10000u << (rng() % 2)));
    for (uint8_t& b : rom) b = static_cast<uint8_t>(rng());
    for (uint8_t& b : ram) b = static_cast<uint8_t>(rng());
    RastorState* s = rastor_create(rom.data(), static_cast<uint32_t>(rom.size()), ram.empty() ? nullptr : ram.data(),
                                   static_cast<uint32_t>(ram.size()));
    ASSERT_NE(s, nullptr);
    for (uint16_t& r : s->r) r = static_cast<uint16_t>(rng());
    // The running bit is forced on, so the first sync already has a program to execute.
    s->status = static_cast<uint16_t>(rng() | kRastorRunning);
    s->program_bank = static_cast<uint8_t>(rng());
    s->rom_bank = static_cast<uint8_t>(rng());
    s->ram_bank = static_cast<uint8_t>(rng());
    s->cache_base = static_cast<uint16_t>(rng());
    s->screen_base = static_cast<uint8_t>(rng());
    s->screen_mode = static_cast<uint8_t>(rng());
    s->plot_options = static_cast<uint8_t>(rng());
    s->colour = static_cast<uint8_t>(rng());
    s->config = static_cast<uint8_t>(rng());
    s->clock_select = static_cast<uint8_t>(rng());
    s->prefetch = static_cast<uint8_t>(rng());
    s->source = static_cast<uint8_t>(rng());
    s->destination = static_cast<uint8_t>(rng());
    s->rom_delay = rng() % 64;
    s->ram_delay = rng() % 64;
    s->ram_write_address = static_cast<uint16_t>(rng());
    for (uint8_t& b : s->cache) b = static_cast<uint8_t>(rng());
    // Takes 0, 1 and 2, so a nonzero value other than 1 occurs as well.
    for (uint8_t& v : s->line_valid) v = static_cast<uint8_t>(rng() % 3);
    for (RastorPixelCache* c : {&s->primary, &s->secondary}) {
      c->key = static_cast<uint16_t>(rng());
      c->pending = static_cast<uint8_t>(rng());
      for (uint8_t& v : c->colour) v = static_cast<uint8_t>(rng());
    }
    // A third of the rounds work with the widescreen replay; the choice holds for the whole round
    // and gates the replay calls further down.
    const bool wide = rng() % 3 == 0;
    if (wide) rastor_set_enhancement_mode(s, 1);
    uint64_t t = rng() % 100000;
    rastor_sync(s, t);
    // Short rounds with long clock steps: 150 steps of up to 2,000 each, then a new ROM and new
    // sizes.
    for (int step = 0; step < 150; ++step) {
      t += 1 + rng() % 2000;
      rastor_sync(s, t);
      const uint16_t reg = static_cast<uint16_t>(0x3000 + rng() % 0x400);
      switch (rng() % 10) {
        case 0: rastor_cpu_write_io(s, reg, static_cast<uint8_t>(rng())); break;
        case 1: rastor_cpu_read_io(s, reg); break;
        // The address is a full 32-bit draw, not limited to the size of the ROM; the two RAM
        // accesses do the same.
        case 2: rastor_cpu_read_rom(s, rng(), 0); break;
        case 3: rastor_cpu_read_ram(s, rng(), 0); break;
        case 4: rastor_cpu_write_ram(s, rng(), static_cast<uint8_t>(rng())); break;
        case 5:
          if (wide) {
            // The first three words are random and the other five are zero by initialization. The
            // count runs from 0 to 9, so it can also be one more than the array holds.
            const uint16_t zero[8] = {static_cast<uint16_t>(rng()), static_cast<uint16_t>(rng()), static_cast<uint16_t>(rng())};
            rastor_set_widescreen_replay_zero_words(s, zero, rng() % 10);
            if (rng() % 4 == 0) rastor_set_enhancement_mode(s, rng() % 3);
          }
          break;
        case 6:
          // The frame is latched and then fetched with null for all four outputs, so this covers a
          // caller that wants none of them.
          rastor_latch_widescreen_frame(s);
          rastor_get_widescreen_frame(s, nullptr, nullptr, nullptr, nullptr);
          break;
        case 7:
          if (rng() % 4 == 0) rastor_cpu_write_io(s, 0x3030, static_cast<uint8_t>(rng() & ~kRastorRunning));
          break;
        default:
          if (rng() % 100 == 0) rastor_reset(s);
          break;
      }
      // Keep it busy: restart a stopped core somewhere, sometimes at the
      // designated program.
      if (!(s->status & kRastorRunning)) {
        const uint8_t bank = static_cast<uint8_t>(rng());
        const uint16_t pc = static_cast<uint16_t>(rng());
        if (wide && rng() % 2 == 0) {
          const uint16_t o1 = static_cast<uint16_t>(rng() % 0x10000), o2 = static_cast<uint16_t>(rng() % 0x10000);
          // Both bytes of both words must lie inside the RAM before the test stores through
          // s->ram. With 64 KiB, offset 0xFFFF fails because 0x10000 is not below the size. When
          // the check fails the words keep their contents, but the replay is still designated.
          if (!ram.empty() && static_cast<uint32_t>(o2) + 1 < s->ram_size && static_cast<uint32_t>(o1) + 1 < s->ram_size) {
            // The word at o1 becomes 0 to 39. The word at o2 is below 0x100 in three cases of four
            // and from 0x100 to 0x1FF in the fourth.
            s->ram[o1] = static_cast<uint8_t>(rng() % 40);
            s->ram[o1 + 1] = 0;
            s->ram[o2] = static_cast<uint8_t>(rng());
            s->ram[o2 + 1] = static_cast<uint8_t>(rng() % 4 == 0);
          }
          rastor_set_enhancement_mode(s, 1);
          // Designates the same bank and address that the writes below start the core at; without
          // that match, random starts would hardly ever meet the designated program.
          rastor_set_widescreen(s, rng() % 130, bank & 0x7F, pc, o1, o2, rng() % 256);
        }
        // The bank is in place before the start address, whose high byte goes last. The armed
        // field is read right after it, before the next sync can run anything.
        rastor_cpu_write_io(s, 0x3034, bank);
        rastor_cpu_write_io(s, 0x301E, static_cast<uint8_t>(pc));
        rastor_cpu_write_io(s, 0x301F, static_cast<uint8_t>(pc >> 8));
        if (s->armed) ++replays;
      }
    }
    total += rastor_instructions_executed(s);
    rastor_destroy(s);
  }
  testing::internal::GetCapturedStderr();
  EXPECT_GE(total, kInstructionGoal);
  // At least one start must have armed the replay; otherwise the widescreen part of the test would
  // pass without being exercised.
  EXPECT_GT(replays, 0u);
  RecordProperty("instructions", static_cast<int>(total));
  RecordProperty("replays", static_cast<int>(replays));
  RecordProperty("rounds", rounds);
}

// Random ROM bytes run as Kelvo programs from random registers, while the
// main CPU reads, writes and takes direct pointers anywhere in the cartridge's
// banks, loads junk save blocks and resets the chip. Every pointer handed out
// is read and written, so the sanitizers see it.
TEST(CoprocessorRandom, KelvoRandomProgramsStayInsideItsRecord) {
  std::mt19937 rng(4711);
  // The interpreter's total takes no chip argument and carries over between rounds. The count is
  // therefore a difference from this starting value, assigned each round and not added up as in
  // the other tests.
  const uint64_t start = interp816_insns_total();
  uint64_t total = 0;
  int rounds = 0;
  while (total < kInstructionGoal) {
    ++rounds;
    // Odd sizes, so that the modulo reductions are exercised.
    std::vector<uint8_t> rom(rng() % 8 == 0 ? 0 : 0x8000 + rng() % 0x60000);
    std::vector<uint8_t> sram(rng() % 3 == 0 ? 0 : 1 + rng() % 0x50000);
    for (uint8_t& b : rom) b = static_cast<uint8_t>(rng());
    for (uint8_t& b : sram) b = static_cast<uint8_t>(rng());
    KelvoState* k = kelvo_create(rom.empty() ? nullptr : rom.data(), static_cast<uint32_t>(rom.size()),
                                 sram.empty() ? nullptr : sram.data(), static_cast<uint32_t>(sram.size()));
    ASSERT_NE(k, nullptr);
    // Registers and internal RAM straight from the generator, without the
    // masking a load applies.
    randomize(&k->regs, rng);
    randomize(&k->iram, rng);
    k->h_counter = rng();
    k->v_counter = static_cast<uint16_t>(rng());
    k->cc_line = static_cast<uint8_t>(rng());
    k->in_service = static_cast<uint8_t>(rng());
    // Released after the registers were randomized, as a random hold or wait would keep the second
    // CPU from running.
    k->regs.reset_held = 0;
    k->regs.wait = 0;
    Interp816State* cpu = k->cpu;
    cpu->a = static_cast<uint16_t>(rng());
    cpu->x = static_cast<uint16_t>(rng());
    cpu->y = static_cast<uint16_t>(rng());
    cpu->d = static_cast<uint16_t>(rng());
    cpu->db = static_cast<uint8_t>(rng());
    cpu->pb = static_cast<uint8_t>(rng());
    cpu->pc = static_cast<uint16_t>(rng());
    cpu->flag_e = rng() % 2;
    interp816_setFlags(cpu, static_cast<uint8_t>(rng()));
    uint64_t t = 5000 + rng() % 100000;
    kelvo_sync(k, t);
    for (int step = 0; step < 400; ++step) {
      t += 1 + rng() % 1500;
      kelvo_set_cpu_bus_address(k, rng());
      kelvo_sync(k, t);
      // A quarter of the banks are drawn from 0x40 to 0x4F, and half the addresses from 0x2200 to
      // 0x23FF, so that cartridge RAM and the registers are met far more often than by uniform
      // draws.
      const uint8_t bank = static_cast<uint8_t>(rng() % 4 == 0 ? 0x40 + rng() % 16 : rng());
      const uint16_t address = static_cast<uint16_t>(rng() % 2 == 0 ? 0x2200 + rng() % 0x200 : rng());
      switch (rng() % 10) {
        case 0: kelvo_cpu_write(k, bank, address, static_cast<uint8_t>(rng())); break;
        case 1: kelvo_cpu_read(k, bank, address, static_cast<uint8_t>(rng())); break;
        case 2:
          // A null pointer means no direct access and is skipped. Otherwise the byte is read and
          // written back one higher.
          if (uint8_t* p = kelvo_cpu_memory_ptr(k, bank, address)) *p = static_cast<uint8_t>(*p + 1);
          break;
        case 3: kelvo_bus_write(k, static_cast<uint32_t>(0x2200 + rng() % 0x60), static_cast<uint8_t>(rng())); break;
        case 4: kelvo_bus_read(k, static_cast<uint32_t>(rng() & 0xFFFFFF)); break;
        case 5: kelvo_cpu_irq_pending(k); break;
        case 6:
          if (rng() % 30 == 0) load_junk_block(k, kKelvoSaveBlockSize, kelvo_saveload, rng);
          break;
        case 7:
          if (rng() % 100 == 0) kelvo_reset(k);
          break;
        default: break;
      }
      // Keep it busy: release a held or stopped CPU, end a long wait.
      if (k->regs.reset_held || k->cpu->stopped) {
        // Sets the reset bit and then clears it, because a CPU that is stopped but not held needs
        // the hold and the release. The mask 0x9F clears bits 5 and 6, so the second write neither
        // holds nor pauses the CPU. Bank and address are drawn afterwards, to replace the place
        // where the release would start it.
        kelvo_cpu_write(k, 0x00, 0x2200, 0x20);
        kelvo_cpu_write(k, 0x00, 0x2200, static_cast<uint8_t>(rng() & 0x9F));
        k->cpu->pb = static_cast<uint8_t>(rng());
        k->cpu->pc = static_cast<uint16_t>(rng());
      }
      if (k->regs.wait) kelvo_cpu_write(k, 0x00, 0x2200, static_cast<uint8_t>(rng() & 0x9F));
      // Wakes a waiting CPU in a quarter of the steps, which leaves some waits for an interrupt to
      // end.
      if (k->cpu->waiting && rng() % 4 == 0) k->cpu->waiting = 0;
    }
    // The counter began as a raw 32-bit draw, so this shows that advancing the timer brings it
    // back into range. 2,048 is the longer of the timer's two line periods.
    EXPECT_LT(k->h_counter, 2048u);
    total = interp816_insns_total() - start;
    kelvo_destroy(k);
  }
  EXPECT_GE(total, kInstructionGoal);
  RecordProperty("instructions", static_cast<int>(total));
  RecordProperty("rounds", rounds);
}

}  // namespace
