// The Numra in firmware mode: instruction semantics, the main-CPU ports, the
// clock conversion, firmware files, the save-state block and the timing trace.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <tuple>
#include <random>
#include <string>
#include <vector>

#include "coprocessors/numra.h"
#include "coprocessors/tests/junk_block.h"
#include "coprocessors/tests/numra_support.h"
#include "runtime/saveload.h"
#include "testsupport/named_pipe.h"
#include "testsupport/test_env.h"

namespace {

using namespace numra_test;

// Exercises the Numra emulation by writing small programs straight into its program memory,
// stepping them an instruction at a time and comparing registers, flags and memory with values
// worked out by hand. The fixture gives a test a fresh state; loading a program resets the chip
// and anchors its clock at the fixture's master time, and stepping then pushes that time forward.
// Data RAM survives the reset but registers and flags do not, so a test may fill the RAM before
// the load and must set registers after it. Tests of the ports, firmware search, save block and
// trace go through the public calls and capture stderr where the message matters.
constexpr uint64_t kMasterHz = 21477272;

// Owns one Numra state and the master time that goes with it. The two belong together: the state
// measures elapsed time from the last value it was synced to, so a test that syncs by hand leaves
// t behind unless it updates it too.
class NumraTest : public ::testing::Test {
 protected:
  NumraState* s = nullptr;
  // The last master time handed to numra_sync by the helpers. It starts above zero so that the
  // anchoring sync does not coincide with time 0.
  uint64_t t = 5000;

  void SetUp() override {
    // Tests share one process, so anything the module remembers beyond a single state, such as a
    // message already reported, has to be cleared before the next test looks for it.
    numra_reset_process_state_for_tests();
    // A variable inherited from the developer's shell would change which firmware is found or add
    // trace lines to the captured stderr. Clearing both here also undoes what a previous test set.
    unsetenv("VEXARECOMP_NUMRA_ROM");
    unsetenv("VEXARECOMP_NUMRA_TIMING_TRACE");
    s = numra_create();
    ASSERT_NE(s, nullptr);
  }
  // This runs even when the assertion in SetUp failed, and then passes null, which numra_destroy
  // accepts.
  void TearDown() override { numra_destroy(s); }

  // Puts a program in place as a loaded firmware would, registers cleared.
  void load_program(const std::vector<uint32_t>& words, const std::vector<uint16_t>& data = {}) {
    // Words beyond the given program become zero, which executes as an operation that does
    // nothing, so running past the end of a short program is harmless. Data ROM is not cleared:
    // entries beyond the given data keep their earlier contents.
    memset(s->program, 0, sizeof(s->program));
    for (size_t i = 0; i < words.size(); ++i) s->program[i] = words[i];
    for (size_t j = 0; j < data.size(); ++j) s->data_rom[j] = data[j];
    // Set before the reset, because the reset leaves different status bits in firmware mode than
    // in engine mode.
    s->firmware_loaded = 1;
    numra_reset(s);
    // The first sync after a reset only records the time. Without it the first sync in run() would
    // be spent on anchoring.
    numra_sync(s, t);  // anchors the clock
  }
  // Runs exactly n instructions (one master cycle never buys more than one).
  void run(uint64_t n) {
    // The target is relative, so successive calls continue the same program. The state must be
    // able to execute: without firmware the instruction count never rises and the loop below would
    // not end.
    const uint64_t target = s->instructions + n;
    while (s->instructions < target) numra_sync(s, ++t);
  }
};

TEST(NumraNullState, EveryOperationAcceptsNull) {
  // The calls that return something answer null with false or zero, and the others just return. A
  // caller can therefore drive a machine that has no Numra without testing the pointer each time.
  EXPECT_EQ(numra_load_firmware(nullptr, nullptr), false);
  EXPECT_EQ(numra_load_firmware_file(nullptr, "x"), false);
  numra_reset(nullptr);
  numra_sync(nullptr, 100);
  numra_write(nullptr, 0, 1);
  EXPECT_EQ(numra_read(nullptr, 0), 0);
  EXPECT_EQ(numra_read(nullptr, 1), 0);
  EXPECT_EQ(numra_read_data_ram(nullptr, 3), 0);
  numra_write_data_ram(nullptr, 3, 4);
  numra_saveload(nullptr, nullptr);
  EXPECT_FALSE(numra_firmware_loaded(nullptr));
  EXPECT_FALSE(numra_hle_active(nullptr));
  EXPECT_FALSE(numra_hle_failed(nullptr));
  EXPECT_EQ(numra_hle_failed_command(nullptr), 0);
  EXPECT_EQ(numra_instructions_executed(nullptr), 0u);
  EXPECT_EQ(numra_host_reads(nullptr), 0u);
  EXPECT_EQ(numra_host_writes(nullptr), 0u);
  EXPECT_EQ(numra_command_count(nullptr, 0), 0u);
  EXPECT_FALSE(numra_hle_run_command(nullptr));
  numra_destroy(nullptr);
}

// ---- clock ---------------------------------------------------------------------------------

TEST_F(NumraTest, OneSecondOfMasterClockRunsExactlyOneSecondOfNumraCycles) {
  load_program({});  // all zero words: operations that do nothing
  // load_program synced the state to t, so one second measured from here is exactly kMasterHz
  // elapsed cycles.
  const uint64_t start = t;
  numra_sync(s, start + kMasterHz);
  // The conversion is elapsed x 7600000 / 21477272, about one instruction per 2.826 master cycles.
  // Over exactly one second the division comes out even, so the remainder must be zero as well.
  EXPECT_EQ(numra_instructions_executed(s), 7600000u);
  EXPECT_EQ(s->cycle_remainder, 0u);

  // The same second in many uneven syncs.
  NumraState* many = numra_create();
  memcpy(many->program, s->program, sizeof(s->program));
  many->firmware_loaded = 1;
  // The second state gets the same sequence as load_program: program, loaded flag, reset, then an
  // anchoring sync at the same start time.
  numra_reset(many);
  numra_sync(many, start);
  // The fixed seed makes the step sizes repeat from run to run, so a failure can be reproduced.
  std::mt19937 rng(7);
  uint64_t now = start;
  while (now < start + kMasterHz) {
    // Steps are 1 to 5000 master cycles, and the last is clamped to land exactly on the second. A
    // step of 1 or 2 cycles is worth less than one instruction, so the total is right only if the
    // fraction is carried from sync to sync.
    now = std::min<uint64_t>(start + kMasterHz, now + 1 + rng() % 5000);
    numra_sync(many, now);
  }
  EXPECT_EQ(numra_instructions_executed(many), 7600000u);
  EXPECT_EQ(many->cycle_remainder, 0u);
  numra_destroy(many);
}

TEST_F(NumraTest, SyncToTheSameOrAnEarlierTimeRunsNothing) {
  load_program({});
  numra_sync(s, t + 1000);
  const uint64_t ran = s->instructions;
  const uint32_t remainder = s->cycle_remainder;
  // 1000 master cycles are worth 353.86 instructions: 353 run and the fraction stays in the
  // remainder. A zero here would let the comparison below pass without showing that the remainder
  // was preserved.
  ASSERT_NE(remainder, 0u);
  numra_sync(s, t + 1000);
  numra_sync(s, t + 10);
  EXPECT_EQ(s->instructions, ran);
  EXPECT_EQ(s->cycle_remainder, remainder);
  // Going back in time moves the anchor back without refunding instructions or touching the
  // remainder.
  EXPECT_EQ(s->last_master_time, t + 10);
  // Time now counts from the earlier point.
  numra_sync(s, t + 10 + 21477272 / 7600 * 1);
  // The last sync lies 2825 master cycles after the moved anchor, worth about 1000 instructions.
  // Had the anchor stayed at t + 1000, the count would still rise but by less.
  EXPECT_GT(s->instructions, ran);
}

TEST_F(NumraTest, ResetOrLoadLateInASessionDoesNotReplayTheWholeClock) {
  load_program({});
  // If the clock were counted from the reset to this point, the first sync would owe 60 x 7600000
  // = 456 million instructions in one burst.
  const uint64_t late = 60ull * kMasterHz;  // a minute into the session
  numra_reset(s);
  numra_sync(s, late);
  // The sync before this one only anchors. These 2826 cycles are worth 1000 instructions and a
  // small fraction, which gives the bound below.
  numra_sync(s, late + 2826);
  EXPECT_LE(numra_instructions_executed(s), 1000u);
}

TEST_F(NumraTest, SyncWithoutFirmwareOrEngineReportsOnceAndRunsNothing) {
  // The anchoring sync returns before the firmware is looked at: it neither prints the message nor
  // adds to missing_firmware_count, which is why three syncs give a count of 2.
  numra_sync(s, 100);
  testing::internal::CaptureStderr();
  numra_sync(s, 100000);
  numra_sync(s, 200000);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "[numra] firmware missing; Numra will not execute. Set VEXARECOMP_NUMRA_ROM or place "
            "numrab.rom/numra.rom nearby.\n");
  EXPECT_EQ(s->missing_firmware_count, 2u);
  EXPECT_EQ(s->instructions, 0u);
  // Time that passes without firmware is dropped. If it were owed, loading firmware later would
  // start with a burst of old cycles.
  EXPECT_EQ(s->owed_cycles, 0);
}

TEST_F(NumraTest, NestedSyncReturnsAtOnce) {
  load_program({});
  // Imitates a sync that is already in progress further up the call stack.
  s->sync_guard = 1;
  numra_sync(s, t + 100000);
  EXPECT_EQ(s->instructions, 0u);
  // The time must stay where it was. Recording it without executing would lose those cycles for
  // the chip.
  EXPECT_EQ(s->last_master_time, t);
}

// ---- instructions ------------------------------------------------------------------------

struct AluCase {
  const char* name;
  // The operation's number in the instruction word, as the op() helper takes it.
  unsigned alu;
  // q is the accumulator's value before the operation and p is the other operand.
  uint16_t q, p;
  uint8_t carry_in;  // the other accumulator's carry
  uint16_t result;
  uint8_t carry, overflow, zero, sign;
};

TEST_F(NumraTest, AluFunctionsGiveTheirResultsAndFlags) {
  // Rows whose p is $9999 are operations that ignore p. The shifts by 2 and 4 fill the vacated
  // bits with ones: $1001 shifted by 2 is $4004 and becomes $4007, and by 4 it is $0010 and
  // becomes $001F. The arithmetic right shift moves bit 0 into carry, so $8003 gives $C001 with
  // carry 1, and the rotate left takes its low bit from the other accumulator's carry.
  const AluCase cases[] = {
      {"or", kOr, 0x1200, 0x0034, 0, 0x1234, 0, 0, 0, 0},
      {"and", kAnd, 0xF0F0, 0x8F00, 1, 0x8000, 0, 0, 0, 1},
      {"xor to zero", kXor, 0x5A5A, 0x5A5A, 0, 0x0000, 0, 0, 1, 0},
      {"sub no borrow", kSub, 0x0005, 0x0003, 1, 0x0002, 0, 0, 0, 0},
      {"sub borrow", kSub, 0x0003, 0x0005, 0, 0xFFFE, 1, 0, 0, 1},
      {"sub overflow", kSub, 0x8000, 0x0001, 0, 0x7FFF, 0, 1, 0, 0},
      {"add carry", kAdd, 0xFFFF, 0x0001, 0, 0x0000, 1, 0, 1, 0},
      {"add overflow", kAdd, 0x7FFF, 0x0001, 1, 0x8000, 0, 1, 0, 1},
      {"sbc borrow in", kSbc, 0x0005, 0x0003, 1, 0x0001, 0, 0, 0, 0},
      {"sbc borrow out", kSbc, 0x0003, 0x0003, 1, 0xFFFF, 1, 0, 0, 1},
      {"adc carry in", kAdc, 0x0001, 0x0002, 1, 0x0004, 0, 0, 0, 0},
      {"adc carry out", kAdc, 0xFFFE, 0x0001, 1, 0x0000, 1, 0, 1, 0},
      {"dec", kDec, 0x0000, 0x9999, 1, 0xFFFF, 1, 0, 0, 1},
      {"dec overflow", kDec, 0x8000, 0x9999, 0, 0x7FFF, 0, 1, 0, 0},
      {"inc", kInc, 0x7FFF, 0x9999, 0, 0x8000, 0, 1, 0, 1},
      {"not", kNot, 0x00FF, 0x9999, 1, 0xFF00, 0, 0, 0, 1},
      {"asr keeps bit 15", kAsr, 0x8003, 0, 0, 0xC001, 1, 0, 0, 1},
      {"asr positive", kAsr, 0x0002, 0, 1, 0x0001, 0, 0, 0, 0},
      {"rcl with carry", kRcl, 0x8001, 0, 1, 0x0003, 1, 0, 0, 0},
      {"rcl without", kRcl, 0x4000, 0, 0, 0x8000, 0, 0, 0, 1},
      {"shl2", kShl2, 0x1001, 0, 0, 0x4007, 0, 0, 0, 0},
      {"shl4", kShl4, 0x1001, 0, 0, 0x001F, 0, 0, 0, 0},
      {"xchg", kXchg, 0x12F4, 0, 0, 0xF412, 0, 0, 0, 1},
  };
  for (const AluCase& c : cases) {
    // Both accumulators are tried because each has its own flags and takes its carry input from
    // the opposite one.
    for (unsigned which : {0u, 1u}) {
      SCOPED_TRACE(std::string(c.name) + (which ? " on B" : " on A"));
      // temp = p; accumulator = q; then the operation with p taken from the source.
      load_program({ld(kDstTemp, c.p), ld(which ? kDstAccB : kDstAccA, c.q),
                    op({.src = kSrcTemp, .alu = c.alu, .psel = kPSrc, .acc = which})});
      NumraFlags& other = which ? s->flags_a : s->flags_b;
      run(2);
      // Planted after the two loads and just before the operation under test, since load_program
      // cleared the flags. The third instruction then sees exactly this carry.
      other.carry = c.carry_in;
      run(1);
      const NumraFlags& f = which ? s->flags_b : s->flags_a;
      EXPECT_EQ(which ? s->regs.acc_b : s->regs.acc_a, c.result);
      EXPECT_EQ(f.carry, c.carry);
      EXPECT_EQ(f.overflow, c.overflow);
      EXPECT_EQ(f.zero, c.zero);
      EXPECT_EQ(f.sign, c.sign);
      EXPECT_EQ(other.carry, c.carry_in) << "only the selected accumulator's flags change";
    }
  }
}

TEST_F(NumraTest, StickyOverflowAndSignFollowTheirRules) {
  // Two overflows in the same direction cancel the sticky bit only when the
  // sign returned to the sticky sign; a logic operation clears it.
  load_program({
      ld(kDstTemp, 0x0001), ld(kDstAccA, 0x7FFF),
      op({.src = kSrcTemp, .alu = kAdd, .psel = kPSrc}),  // $8000: overflow, sticky set, sign_sticky = 1
      ld(kDstTemp, 0x8000),
      op({.src = kSrcTemp, .alu = kAdd, .psel = kPSrc}),  // $0000: overflow again, sign 0 != sign_sticky 1
      op({.src = kSrcTemp, .alu = kOr, .psel = kPSrc}),   // logic: sticky cleared
  });
  // Runs the two loads and the first addition: $7FFF + $0001 = $8000, a positive overflow that
  // leaves a negative sign.
  run(3);
  EXPECT_EQ(s->flags_a.overflow_sticky, 1);
  EXPECT_EQ(s->flags_a.sign_sticky, 1);
  // Runs the load of $8000 and the second addition: $8000 + $8000 wraps to $0000 and overflows
  // again.
  run(2);
  EXPECT_EQ(s->regs.acc_a, 0x0000);
  EXPECT_EQ(s->flags_a.overflow, 1);
  EXPECT_EQ(s->flags_a.overflow_sticky, 0);  // sign 0 differs from sign_sticky 1
  EXPECT_EQ(s->flags_a.sign_sticky, 1);      // kept while the sticky overflow was set
  // The second addition already cleared the sticky bit, so it is set by hand to give the logic
  // operation something to clear.
  s->flags_a.overflow_sticky = 1;
  run(1);
  EXPECT_EQ(s->flags_a.overflow_sticky, 0);
  EXPECT_EQ(s->flags_a.sign_sticky, 1);  // sticky was set before the operation: unchanged
}

TEST_F(NumraTest, OperandSelectTakesRamSourceOrProduct) {
  // Written before load_program, which works because a reset keeps data RAM.
  s->data_ram[0x21] = 0x0100;
  load_program({
      ld(kDstRamPtr, 0x21), ld(kDstMulX, 0xFFFE), ld(kDstMulY, 3),  // P = -6
      ld(kDstAccA, 0x0001),
      op({.alu = kAdd, .psel = kPRam}),   // + RAM[$21]
      op({.alu = kAdd, .psel = kPHigh}),  // + bits 30-15 of P
      op({.alu = kAdd, .psel = kPLow}),   // + low 16 bits of P x 2
  });
  // After both factors are loaded the product is -2 x 3 = -6, or $FFFFFFFA. Bits 30-15 are all
  // ones, giving $FFFF, and twice the product is -12, whose low 16 bits are $FFF4. No separate
  // multiply instruction is needed.
  run(3);
  EXPECT_EQ(s->regs.product_high, 0xFFFF);
  EXPECT_EQ(s->regs.product_low, 0xFFF4);
  // Loads 1 into the accumulator and adds $0100 from RAM.
  run(2);
  EXPECT_EQ(s->regs.acc_a, 0x0101);
  // Adding $FFFF is subtracting 1, so $0101 becomes $0100. The next step adds $FFF4, or -12, and
  // leaves $00F4.
  run(1);
  EXPECT_EQ(s->regs.acc_a, 0x0100);
  run(1);
  EXPECT_EQ(s->regs.acc_a, 0x00F4);
}

// Moves each source in turn into temp_b and compares. Registers get distinct values so that
// reading the wrong one shows up.
TEST_F(NumraTest, SourcesReadTheirRegisters) {
  struct Case {
    unsigned source;
    uint16_t expected;
  };
  s->data_ram[0x42] = 0xBEEF;
  std::vector<uint16_t> data(1024, 0);
  data[0x123] = 0xCAFE;
  load_program({}, data);
  // The reference stays valid because a reset clears the registers in place. The values are
  // assigned after load_program, which would otherwise wipe them.
  NumraRegisters& r = s->regs;
  r.temp_b = 0x1111;
  r.acc_a = 0x2222;
  r.acc_b = 0x3333;
  r.temp = 0x4444;
  r.ram_ptr = 0x42;
  r.rom_ptr = 0x123;
  r.data_reg = 0x5555;
  r.serial_in = 0x6666;
  r.mul_x = 0x7777;
  r.mul_y = 0x0888;
  r.host_ready = 1;
  r.user_flag1 = 1;
  r.port1 = 1;
  // The status value $C002 has just the three bits for host_ready, user_flag1 and port1, which
  // were set above. Source 12 reads the serial input just as kSrcSerial does, and the saturation
  // source gives $8000 while sign_sticky is 0.
  const Case cases[] = {{kSrcTempB, 0x1111}, {kSrcAccA, 0x2222}, {kSrcAccB, 0x3333}, {kSrcTemp, 0x4444},
                        {kSrcRamPtr, 0x42},  {kSrcRomPtr, 0x123}, {kSrcDataRom, 0xCAFE}, {kSrcSaturate, 0x8000},
                        {kSrcData, 0x5555},  {kSrcStatus, 0xC002}, {kSrcSerial, 0x6666}, {12, 0x6666},
                        {kSrcMulX, 0x7777},  {kSrcMulY, 0x0888}, {kSrcDataRam, 0xBEEF}};
  // Follows the chip's own program counter: an instruction is written at the address about to
  // execute, then run.
  uint32_t pc = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    s->program[pc] = mov(c.source, kDstTempB);
    // temp_b is both a source under test and the destination here, so its value is put back after
    // each move.
    const uint16_t before = r.temp_b;
    run(1);
    EXPECT_EQ(r.temp_b, c.expected);
    r.temp_b = before;
    ++pc;
  }
  // With sign_sticky at 1 the same source gives the opposite limit, $7FFF.
  s->flags_a.sign_sticky = 1;
  s->program[pc++] = mov(kSrcSaturate, kDstTemp);
  run(1);
  EXPECT_EQ(r.temp, 0x7FFF);
  // Cleared first so that the acknowledging read has a visible effect. kSrcData, tested above,
  // reads the same register.
  r.host_ready = 0;
  s->program[pc++] = mov(kSrcDataAck, kDstTemp);
  run(1);
  EXPECT_EQ(r.temp, 0x5555);
  EXPECT_EQ(r.host_ready, 1) << "reading the data register as source 8 sets host_ready";
}

// Order matters in this program: the two pointers must be loaded before the side loads that use
// them, and the store to the data register comes last because it raises host_ready, which the
// check before it expects to be 0.
TEST_F(NumraTest, DestinationsStoreAndSideLoad) {
  std::vector<uint16_t> data(1024, 0);
  // Matches rom_ptr after $FC07 is cut to 10 bits, which leaves 7.
  data[7] = 0x0707;
  // ram_ptr becomes $05 from $1205, and the side load reads address $05 | $40 = $45, so this word
  // is the one that must reach mul_x.
  s->data_ram[0x45] = 0x4545;
  NumraRegisters& r = s->regs;
  // Each instruction with what it leaves, in program order.
  struct Step {
    uint32_t word;
    // Called right after its own instruction, before later ones can change the registers again. It
    // captures references, so it reads the state as it is then.
    std::function<void()> check;
  };
  const Step steps[] = {
      {ld(kDstAccA, 0x1001), [&] { EXPECT_EQ(r.acc_a, 0x1001); }},
      {ld(kDstAccB, 0x1002), [&] { EXPECT_EQ(r.acc_b, 0x1002); }},
      {ld(kDstTemp, 0x1003), [&] { EXPECT_EQ(r.temp, 0x1003); }},
      {ld(kDstRamPtr, 0x1205), [&] { EXPECT_EQ(r.ram_ptr, 0x05); }},
      {ld(kDstRomPtr, 0xFC07), [&] { EXPECT_EQ(r.rom_ptr, 0x007); }},
      {ld(kDstSerialOut, 0x1008), [&] { EXPECT_EQ(r.serial_out, 0x1008); }},
      {ld(9, 0x1009), [&] { EXPECT_EQ(r.serial_out, 0x1009); }},
      {ld(kDstMulX, 0x100A), [&] { EXPECT_EQ(r.mul_x, 0x100A); }},
      {ld(kDstMulXRom, 0x100B),  // mul_x = value, mul_y = data ROM[rom_ptr]
       [&] {
         EXPECT_EQ(r.mul_x, 0x100B);
         EXPECT_EQ(r.mul_y, 0x0707);
       }},
      {ld(kDstMulYRam, 0x100C),  // mul_y = value, mul_x = data RAM[ram_ptr | $40]
       [&] {
         EXPECT_EQ(r.mul_y, 0x100C);
         EXPECT_EQ(r.mul_x, 0x4545);
       }},
      {ld(kDstMulY, 0x100D), [&] { EXPECT_EQ(r.mul_y, 0x100D); }},
      {ld(kDstTempB, 0x100E), [&] { EXPECT_EQ(r.temp_b, 0x100E); }},
      {ld(kDstDataRam, 0x100F),
       [&] {
         EXPECT_EQ(s->data_ram[0x05], 0x100F);
         EXPECT_EQ(r.host_ready, 0);
       }},
      {ld(kDstData, 0x1006),
       [&] {
         EXPECT_EQ(r.data_reg, 0x1006);
         EXPECT_EQ(r.host_ready, 1);
       }},
  };
  std::vector<uint32_t> words;
  for (const Step& step : steps) words.push_back(step.word);
  load_program(words, data);
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(testing::Message() << "instruction " << i);
    run(1);
    steps[i].check();
  }
}

TEST_F(NumraTest, StatusWordWritesKeepHostReadyAndClearHalfDoneAfterByteMode) {
  // A status write never changes host_ready. What it does to half_done depends on byte_mode as it
  // was before the write, not on the value being written, so the four words alternate byte_mode:
  // $7F83 and $0400 set it and the zero words clear it.
  load_program({ld(kDstStatus, 0x7F83), ld(kDstStatus, 0x0000), ld(kDstStatus, 0x0400), ld(kDstStatus, 0x0000)});
  NumraRegisters& r = s->regs;
  r.host_ready = 1;
  r.half_done = 1;
  // $7F83 has bit 15 clear, yet host_ready must still be 1 afterwards.
  run(1);  // byte_mode was 0: half_done kept
  EXPECT_EQ(r.port0, 1);
  EXPECT_EQ(r.port1, 1);
  EXPECT_EQ(r.irq_enable, 1);
  EXPECT_EQ(r.serial_in_ctl, 1);
  EXPECT_EQ(r.serial_out_ctl, 1);
  EXPECT_EQ(r.byte_mode, 1);
  EXPECT_EQ(r.dma_enable, 1);
  EXPECT_EQ(r.user_flag0, 1);
  EXPECT_EQ(r.user_flag1, 1);
  EXPECT_EQ(r.half_done, 1);
  EXPECT_EQ(r.host_ready, 1);
  run(1);  // byte_mode was 1: half_done cleared
  EXPECT_EQ(r.half_done, 0);
  EXPECT_EQ(r.host_ready, 1);
  EXPECT_EQ(r.port0, 0);
  // Both bits are now the opposite of what the previous write left, so the next write shows that
  // it preserves either value.
  r.host_ready = 0;
  r.half_done = 1;
  // byte_mode was 0 before this write, so half_done stays 1 although the word $0400 carries a zero
  // in its position.
  run(1);
  EXPECT_EQ(r.host_ready, 0);
  EXPECT_EQ(r.half_done, 1);
  run(1);
  EXPECT_EQ(r.half_done, 0);
}

TEST_F(NumraTest, PointerChangesAndTheirSuppression) {
  // The expected values are those after one instruction. ram_ptr changes as two separate nibbles:
  // with $F2, dpl = 1 turns the low nibble into 3 and dphm = $F turns the high one into 0, giving
  // $03. No carry passes between them.
  struct Case {
    uint32_t word;
    uint16_t ram_before, rom_before;
    uint16_t ram_after, rom_after;
  };
  const Case cases[] = {
      {op({.dpl = 1}), 0x3F, 5, 0x30, 5},              // +1 wraps within the nibble
      {op({.dpl = 2}), 0x30, 5, 0x3F, 5},              // -1 wraps within the nibble
      {op({.dpl = 3}), 0x37, 5, 0x30, 5},              // clear
      {op({.dphm = 0xA}), 0x37, 5, 0x97, 5},           // high nibble XOR $A0
      {op({.dpl = 1, .dphm = 0xF}), 0xF2, 5, 0x03, 5}, // both
      {op({.rp = 1}), 0x10, 0, 0x10, 0x3FF},           // rom_ptr decrements, 10 bits
      {op({.src = kSrcTemp, .dst = kDstRamPtr, .dpl = 1, .dphm = 1}), 0x10, 5, 0x99, 5},  // destination wins
      {op({.src = kSrcTemp, .dst = kDstRomPtr, .rp = 1}), 0x10, 5, 0x10, 0x099},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.word);
    load_program({c.word});
    s->regs.ram_ptr = c.ram_before;
    s->regs.rom_ptr = c.rom_before;
    // Used by the last two rows as the value stored in a pointer: $99 in the 8-bit ram_ptr and
    // $099 in the 10-bit rom_ptr. If the pointer change were applied on top of the store, the
    // results would differ.
    s->regs.temp = 0x0499;
    run(1);
    EXPECT_EQ(s->regs.ram_ptr, c.ram_after);
    EXPECT_EQ(s->regs.rom_ptr, c.rom_after);
  }
}

TEST_F(NumraTest, JumpConditionsTakeTheirFlags) {
  struct Case {
    // The number that jumps when the flag is 1. The number 2 below it jumps when the flag is 0.
    unsigned condition;
    std::function<void(NumraState*)> make_true;
  };
  // Builds a setter for one flag of one accumulator, with b choosing B, so that the table can name
  // flags by member pointer.
  auto flag = [](bool b, uint8_t NumraFlags::*field) {
    return [b, field](NumraState* st) {
      NumraFlags& f = b ? st->flags_b : st->flags_a;
      f.*field = 1;
    };
  };
  const Case cases[] = {
      {0x082, flag(false, &NumraFlags::carry)},   {0x086, flag(true, &NumraFlags::carry)},
      {0x08A, flag(false, &NumraFlags::zero)},    {0x08E, flag(true, &NumraFlags::zero)},
      {0x092, flag(false, &NumraFlags::overflow)}, {0x096, flag(true, &NumraFlags::overflow)},
      {0x09A, flag(false, &NumraFlags::overflow_sticky)}, {0x09E, flag(true, &NumraFlags::overflow_sticky)},
      {0x0A2, flag(false, &NumraFlags::sign)},    {0x0A6, flag(true, &NumraFlags::sign)},
      {0x0AA, flag(false, &NumraFlags::sign_sticky)}, {0x0AE, flag(true, &NumraFlags::sign_sticky)},
      {0x0B6, [](NumraState* st) { st->regs.serial_in_ack = 1; }},
      {0x0BA, [](NumraState* st) { st->regs.serial_out_ack = 1; }},
      {0x0BE, [](NumraState* st) { st->regs.host_ready = 1; }},
  };
  for (const Case& c : cases) {
    for (bool set : {false, true}) {
      // Four combinations are run for a flag, set or clear against the positive or the negative
      // condition, so a condition that always or never jumps is caught.
      for (unsigned cond : {c.condition, c.condition - 2}) {
        SCOPED_TRACE(testing::Message() << std::hex << "condition " << cond << " flag " << set);
        load_program({jp(cond, 0x234)});
        // Set after the load, because the reset inside load_program clears flags and registers.
        // The clear case relies on that same reset.
        if (set) c.make_true(s);
        run(1);
        const bool positive = cond == c.condition;
        // A jump is taken when the flag's state agrees with the condition's sense; otherwise
        // execution falls through to address 1.
        EXPECT_EQ(s->regs.pc, (set == positive) ? 0x234 : 1);
      }
    }
  }
  // The nibble conditions for the other value.
  for (const auto& [cond, ram, taken] : std::vector<std::tuple<unsigned, uint16_t, bool>>{
           {0x0B0, 0x30, true}, {0x0B0, 0x31, false}, {0x0B1, 0x31, true}, {0x0B1, 0x30, false},
           {0x0B2, 0x3F, true}, {0x0B2, 0x3E, false}, {0x0B3, 0x3E, true}, {0x0B3, 0x3F, false}}) {
    // These conditions test only the low nibble of ram_ptr: $0B0 and $0B1 compare it with 0, $0B2
    // and $0B3 with $F. The 3 in the high nibble would break the result if the whole pointer were
    // compared.
    load_program({jp(cond, 0x100)});
    s->regs.ram_ptr = ram;
    run(1);
    EXPECT_EQ(s->regs.pc, taken ? 0x100 : 1) << std::hex << cond;
  }
  for (unsigned cond : {0x100u, 0x101u, 0x000u, 0x0FFu, 0x1FFu, 0x081u}) {
    load_program({jp(cond, 0x155)});
    s->regs.serial_out = 0xF9AB;
    run(1);
    // Condition $000 ignores the target in the word and jumps to serial_out cut to 11 bits, so
    // $F9AB becomes $1AB. $100 and $101 jump without a condition to the given target, and the
    // remaining numbers do not jump.
    const uint16_t expected = cond == 0x000 ? 0x1AB : (cond == 0x100 || cond == 0x101) ? 0x155 : 1;
    EXPECT_EQ(s->regs.pc, expected) << std::hex << cond;
  }
}

TEST_F(NumraTest, CallsAndReturnsWrapTheStack) {
  std::vector<uint32_t> program(0x400, 0);
  program[0] = jp(kCall, 0x300);
  program[0x300] = jp(0x141, 0x310);
  program[0x310] = ret();
  load_program(program);
  // Starts at the last of the 16 entries so that the first call has to wrap.
  s->regs.stack_ptr = 15;
  run(1);
  // The pushed value is the address after the call, not the call's own address.
  EXPECT_EQ(s->regs.stack[15], 1);
  EXPECT_EQ(s->regs.stack_ptr, 0) << "a call at 15 wraps to 0";
  EXPECT_EQ(s->regs.pc, 0x300);
  run(1);
  EXPECT_EQ(s->regs.stack[0], 0x301);
  EXPECT_EQ(s->regs.stack_ptr, 1);
  // A return steps the pointer back first and then reads, so it finds the $301 that the second
  // call stored in entry 0.
  run(1);
  EXPECT_EQ(s->regs.pc, 0x301);
  EXPECT_EQ(s->regs.stack_ptr, 0);
  // A return at 0 reads entry 15.
  s->regs.pc = 0x310;
  // The pointer goes from 0 back to 15, where the first call's return address is still stored,
  // since a return does not erase its entry.
  run(1);
  EXPECT_EQ(s->regs.stack_ptr, 15);
  EXPECT_EQ(s->regs.pc, 1);
  // The program counter wraps at 11 bits.
  s->program[0x7FF] = 0;
  s->regs.pc = 0x7FF;
  run(1);
  EXPECT_EQ(s->regs.pc, 0);
}

TEST_F(NumraTest, OperationAndReturnRunsTheOperationFirst) {
  std::vector<uint32_t> program(0x20, 0);
  program[0] = jp(kCall, 0x10);
  program[0x10] = op({.src = kSrcTemp, .dst = kDstAccB, .ret = true});
  load_program(program);
  s->regs.temp = 0x7777;
  // Two steps cover the call and the combined instruction: the return costs no instruction of its
  // own.
  run(2);
  EXPECT_EQ(s->regs.acc_b, 0x7777);
  EXPECT_EQ(s->regs.pc, 1);
}

// ---- main-CPU port -------------------------------------------------------------------------

TEST_F(NumraTest, EightBitPortClearsReadyOnEveryByte) {
  load_program({});
  NumraRegisters& r = s->regs;
  // Set directly, standing in for firmware that has chosen the 8-bit port and is waiting for a
  // byte.
  r.byte_mode = 1;
  r.host_ready = 1;
  r.data_reg = 0x1234;
  // $84 is the ready bit $80 plus the 8-bit mode bit $04. Reading the status leaves host_ready
  // alone, as the data read that follows depends on it.
  EXPECT_EQ(numra_read(s, 1), 0x84);
  EXPECT_EQ(numra_read(s, 0), 0x34);
  EXPECT_EQ(r.host_ready, 0);
  // Raised again by hand as the firmware would do it, because a byte counts as a command only if
  // it arrives while the chip is ready.
  r.host_ready = 1;
  numra_write(s, 0, 0xAB);
  // In 8-bit mode only the low byte is replaced, so the $12 already in the register stays.
  EXPECT_EQ(r.data_reg, 0x12AB);
  EXPECT_EQ(r.host_ready, 0);
  EXPECT_EQ(numra_command_count(s, 0xAB), 1u);
  numra_write(s, 0, 0xAB);  // not ready: data, not a command
  EXPECT_EQ(numra_command_count(s, 0xAB), 1u);
  // One read was of the status register, so both ports add to the read count.
  EXPECT_EQ(numra_host_reads(s), 2u);
  EXPECT_EQ(numra_host_writes(s), 2u);
  // The status register cannot be written and such writes are not counted.
  numra_write(s, 1, 0xFF);
  EXPECT_EQ(numra_host_writes(s), 2u);
  EXPECT_EQ(r.data_reg, 0x12AB);
  // Command numbers are bytes. A number beyond 255 must give zero, not index outside the counters.
  EXPECT_EQ(numra_command_count(s, 256), 0u);
}

TEST_F(NumraTest, SixteenBitPortMovesLowThenHighByte) {
  load_program({});
  NumraRegisters& r = s->regs;
  r.byte_mode = 0;
  r.host_ready = 1;
  r.data_reg = 0xBEEF;
  EXPECT_EQ(numra_read(s, 0), 0xEF);
  // Between the two bytes the chip still shows ready. Only the second byte completes the transfer
  // and clears host_ready.
  EXPECT_EQ(r.host_ready, 1);
  EXPECT_EQ(numra_read(s, 1), 0x90) << "half_done shows in 16-bit mode";
  EXPECT_EQ(numra_read(s, 0), 0xBE);
  EXPECT_EQ(r.host_ready, 0);
  EXPECT_EQ(r.half_done, 0);
  // half_done serves both directions: the completed read left it 0, so this write is taken as the
  // low byte.
  numra_write(s, 0, 0x34);
  EXPECT_EQ(r.half_done, 1);
  numra_write(s, 0, 0x12);
  EXPECT_EQ(r.data_reg, 0x1234);
  EXPECT_EQ(r.half_done, 0);
  // In 8-bit mode half_done never shows.
  r.half_done = 1;
  r.byte_mode = 1;
  EXPECT_EQ(numra_read(s, 1) & 0x10, 0);
}

// ---- firmware files --------------------------------------------------------------------------

TEST_F(NumraTest, FirmwareOfTheWrongSizeIsRefusedWithItsSize) {
  qel_test::TempDir dir;
  const std::string big = dir.file("big.rom");
  const std::string small = dir.file("small.rom");
  // The expected message says 8193 for this 9000-byte file: reading stops one byte past the valid
  // size, which is enough to know the file is too long.
  qel_test::write_file(big, std::vector<uint8_t>(9000, 0));
  qel_test::write_file(small, std::vector<uint8_t>(100, 0));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(numra_load_firmware_file(s, big.c_str()));
  EXPECT_FALSE(numra_load_firmware_file(s, small.c_str()));
  // A missing file returns false silently, which is why it has no line in the expected output. The
  // search tries several names and would otherwise print a message for each.
  EXPECT_FALSE(numra_load_firmware_file(s, dir.file("absent.rom").c_str()));
  // A named pipe nobody writes to is refused at once, not waited on.
  const qel_test::NamedPipe pipe(dir.file("pipe.rom"));
  EXPECT_FALSE(numra_load_firmware_file(s, pipe.path().c_str()));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[numra] " + big + " is 8193 bytes, expected 8192 - ignoring\n[numra] " + small +
                     " is 100 bytes, expected 8192 - ignoring\n[numra] " + pipe.path() +
                     " is not a firmware file (it is a named pipe) - ignoring\n");
  EXPECT_FALSE(numra_firmware_loaded(s));
}

TEST_F(NumraTest, BothByteOrdersLoadTheSameFirmware) {
  qel_test::TempDir dir;
  std::vector<uint32_t> program = command_firmware();
  std::vector<uint16_t> data(1024);
  // Gives words whose two bytes usually differ. Entry 1 is $0104 and would come out as $0401 if
  // its bytes were swapped.
  for (size_t j = 0; j < data.size(); ++j) data[j] = static_cast<uint16_t>(j * 0x0101 + 3);
  for (bool big : {false, true}) {
    const std::string path = dir.file(big ? "b.rom" : "l.rom");
    qel_test::write_file(path, firmware_image(program, data, big));
    testing::internal::CaptureStderr();
    ASSERT_TRUE(numra_load_firmware_file(s, path.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[numra] loaded " + path + " (" + (big ? "reversed" : "standard") + " firmware byte order)\n");
    for (size_t i = 0; i < program.size(); ++i) ASSERT_EQ(s->program[i], program[i]) << i;
    for (size_t j = 0; j < data.size(); ++j) ASSERT_EQ(s->data_rom[j], data[j]) << j;
  }
}

TEST_F(NumraTest, ByteOrderIsDecidedByTheFirstThreeBytes) {
  struct Case {
    uint8_t b0, b1, b2;
    bool little;
  };
  // The second row shows that the markers are tested before the general rule: its first byte $97
  // is below $C0, which alone would mean the standard order.
  const Case cases[] = {
      {0x00, 0xC0, 0x97, true},   // the marker of the standard order
      {0x97, 0xC0, 0x00, false},  // the marker of the reversed order
      {0xC5, 0x00, 0xC0, true},   // b2 >= $C0
      {0x10, 0x00, 0x00, true},   // b0 < $C0
      {0xC5, 0x00, 0x10, false},
  };
  qel_test::TempDir dir;
  for (const Case& c : cases) {
    // Full size and otherwise zero, so the size check passes and only the first program word
    // matters.
    std::vector<uint8_t> bytes(kNumraFirmwareSize, 0);
    bytes[0] = c.b0;
    bytes[1] = c.b1;
    bytes[2] = c.b2;
    qel_test::write_file(dir.file("f.rom"), bytes);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(numra_load_firmware_file(s, dir.file("f.rom").c_str()));
    testing::internal::GetCapturedStderr();
    // The three bytes of a program word read low byte first, then high byte first. For $C5, $00,
    // $10 they give $1000C5 and $C50010, and the rule picks the second.
    const uint32_t little = c.b0 | c.b1 << 8 | c.b2 << 16;
    const uint32_t big = c.b0 << 16 | c.b1 << 8 | c.b2;
    EXPECT_EQ(s->program[0], c.little ? little : big) << std::hex << int(c.b0) << " " << int(c.b1) << " " << int(c.b2);
  }
}

TEST_F(NumraTest, SearchTakesTheVariableThenTheWorkingDirectoryThenBesideTheRom) {
  qel_test::TempDir dir;
  // The search uses names relative to the working directory, so the test moves into its own tree.
  // The old directory is put back before the temporary tree is removed.
  const std::string old_cwd = std::filesystem::current_path().string();
  std::filesystem::create_directories(dir.file("work/firmware"));
  std::filesystem::create_directories(dir.file("roms"));
  std::filesystem::current_path(dir.file("work"));
  const std::vector<uint8_t> image = firmware_image({0x123456});
  qel_test::write_file(dir.file("roms/numra.bin"), image);

  testing::internal::CaptureStderr();
  // The ROM itself does not exist. Only the directory part of its path is used.
  EXPECT_TRUE(numra_load_firmware(s, dir.file("roms/game.vxa").c_str()));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[numra] loaded " + dir.file("roms/") + "numra.bin"), std::string::npos) << err;

  qel_test::write_file(dir.file("work/firmware/numra.rom"), image);
  // A file of the wrong size must be reported and passed over, not end the search.
  qel_test::write_file(dir.file("work/numra.bin"), std::vector<uint8_t>(10, 0));  // refused: too short
  testing::internal::CaptureStderr();
  EXPECT_TRUE(numra_load_firmware(s, dir.file("roms/game.vxa").c_str()));
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "[numra] numra.bin is 10 bytes, expected 8192 - ignoring\n"
            "[numra] loaded firmware/numra.rom (standard firmware byte order)\n");

  qel_test::write_file(dir.file("env.rom"), image);
  // The working directory still holds both candidates, and the exact message below shows that
  // neither was opened before the variable's file.
  setenv("VEXARECOMP_NUMRA_ROM", dir.file("env.rom").c_str(), 1);
  testing::internal::CaptureStderr();
  // Without a ROM path the search still works and simply has no directory beside it to try.
  EXPECT_TRUE(numra_load_firmware(s, nullptr));
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[numra] loaded " + dir.file("env.rom") + " (standard firmware byte order)\n");
  EXPECT_TRUE(numra_firmware_loaded(s));
  EXPECT_FALSE(numra_hle_active(s));
  unsetenv("VEXARECOMP_NUMRA_ROM");
  std::filesystem::current_path(old_cwd);
}

TEST_F(NumraTest, NoFirmwareAnywhereSelectsTheEngine) {
  qel_test::TempDir dir;
  const std::string old_cwd = std::filesystem::current_path().string();
  // An empty directory keeps a firmware file near the real working directory from being found.
  std::filesystem::current_path(dir.path());
  testing::internal::CaptureStderr();
  // False means that no firmware was loaded, not that the Numra is unusable: the engine is active
  // afterwards.
  EXPECT_FALSE(numra_load_firmware(s, "no/such/dir/game.vxa"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[numra] no firmware found; using firmware-free HLE. Unverified commands stop execution and request "
            "firmware.\n");
  std::filesystem::current_path(old_cwd);
  EXPECT_TRUE(numra_hle_active(s));
  EXPECT_FALSE(numra_firmware_loaded(s));
  // The engine is ready in 8-bit mode at once. In firmware mode the status stays clear until the
  // program sets it.
  EXPECT_EQ(numra_read(s, 1), 0x84);
}

// ---- reset and save states ---------------------------------------------------------------------

TEST_F(NumraTest, ResetKeepsDataRamAndFirmware) {
  load_program({0xABCDEF});
  s->data_ram[3] = 0x3333;
  s->regs.acc_a = 5;
  s->regs.stack[4] = 9;
  s->flags_b.carry = 1;
  s->regs.host_ready = 1;
  s->owed_cycles = -3;  // the debt of a last pass that overran
  s->cycle_remainder = 777;
  numra_reset(s);
  EXPECT_EQ(s->data_ram[3], 0x3333);
  EXPECT_EQ(s->program[0], 0xABCDEFu);
  EXPECT_EQ(s->regs.acc_a, 0);
  EXPECT_EQ(s->regs.stack[4], 0);
  EXPECT_EQ(s->flags_b.carry, 0);
  EXPECT_EQ(s->regs.host_ready, 0) << "firmware mode: the status bits wait for the firmware";
  EXPECT_EQ(s->owed_cycles, 0);
  EXPECT_EQ(s->cycle_remainder, 0u);
}

TEST_F(NumraTest, SaveBlockHasItsLayoutAndRoundTrips) {
  load_program({});
  // Word 1 becomes 257 + 1 = $0102, whose two bytes differ, so the block shows that the low byte
  // is stored first.
  for (int i = 0; i < 256; ++i) s->data_ram[i] = static_cast<uint16_t>(i * 257 + 1);
  s->regs.pc = 0x123;
  s->regs.stack_ptr = 7;
  s->regs.acc_b = 0xA5A5;
  s->regs.host_ready = 1;
  s->regs.serial_out_ack = 1;
  s->flags_b.sign_sticky = 1;
  s->owed_cycles = -3;
  s->cycle_remainder = 12345;
  s->hle.command = 0x28;
  s->hle.latency = 77;

  // Ten bytes of slack let the position check reveal a save that writes more than the declared
  // size.
  std::vector<uint8_t> block(kNumraSaveBlockSize + 10);
  SaveLoadStream save = saveload_memory_stream(block.data(), block.size(), true);
  numra_saveload(s, &save);
  ASSERT_EQ(save.error, 0);
  ASSERT_EQ(save.position, kNumraSaveBlockSize);
  // Spot checks of the documented offsets.
  EXPECT_EQ(block[2], 0x02);                       // data RAM word 1 = $0102
  EXPECT_EQ(block[512 + 32], 0x23);                // pc
  EXPECT_EQ(block[512 + 33], 0x01);
  EXPECT_EQ(block[512 + 38], 7);                   // stack_ptr
  EXPECT_EQ(block[512 + 54], 0xA5);                // acc_b
  EXPECT_EQ(block[512 + 72], 1);                   // host_ready
  EXPECT_EQ(block[512 + 74], 1);                   // serial_out_ack
  EXPECT_EQ(block[588 + 6 + 5], 1);                // flags B sign_sticky
  // -3 is stored in eight bytes, low byte first: $FD and then $FF up to offset 607. The sign has
  // to survive, since a negative value is a debt of cycles.
  EXPECT_EQ(block[600], 0xFD);                     // owed cycles, signed
  EXPECT_EQ(block[607], 0xFF);
  EXPECT_EQ(block[608] | block[609] << 8, 12345);  // remainder
  EXPECT_EQ(block[612 + 61], 0x28);                // engine block: command
  EXPECT_EQ(block[612 + 68], 77);                  // latency

  NumraState* other = numra_create();
  // The stream has exactly the block's size, so a load that asked for more would set the stream's
  // error.
  SaveLoadStream load = saveload_memory_stream(block.data(), kNumraSaveBlockSize, false);
  numra_saveload(other, &load);
  ASSERT_EQ(load.error, 0);
  EXPECT_EQ(memcmp(other->data_ram, s->data_ram, sizeof(s->data_ram)), 0);
  EXPECT_EQ(memcmp(&other->regs, &s->regs, sizeof(s->regs)), 0);
  EXPECT_EQ(memcmp(&other->flags_b, &s->flags_b, sizeof(s->flags_b)), 0);
  EXPECT_EQ(other->owed_cycles, -3);
  EXPECT_EQ(other->cycle_remainder, 12345u);
  EXPECT_EQ(memcmp(&other->hle, &s->hle, sizeof(s->hle)), 0);
  numra_destroy(other);
}

TEST_F(NumraTest, ALoadedBlockIsKeptWithinTheChipsWidths) {
  std::mt19937 rng(3);
  // Random bytes stand for a damaged save file. The bounds below must hold after any load, because
  // these values are later used as addresses, indexes and cycle counts.
  coprocessor_test::load_junk_block(s, kNumraSaveBlockSize, numra_saveload, rng);
  EXPECT_LE(s->regs.pc, 0x7FF);
  EXPECT_LE(s->regs.rom_ptr, 0x3FF);
  EXPECT_LE(s->regs.ram_ptr, 0xFF);
  EXPECT_LE(s->regs.stack_ptr, 15);
  EXPECT_LE(s->regs.host_ready, 1);
  // The remainder comes from a division by the master rate, so a value at or above it could never
  // arise in normal running.
  EXPECT_LT(s->cycle_remainder, kMasterHz);
  EXPECT_LE(s->owed_cycles, 0) << "no balance to run in one burst";
  EXPECT_GE(s->owed_cycles, -(int64_t{1} << 24)) << "no debt that would stall the chip";
  EXPECT_LE(s->hle.phase, 3);
  EXPECT_LE(s->hle.input_count, 7);
  EXPECT_LE(s->hle.output_count, 4);
  // The first sync after a load anchors the clock instead of running its gap.
  s->firmware_loaded = 1;
  // Cleared so that only the clock gap could make instructions run. One billion master cycles
  // would be worth about 354 million.
  s->owed_cycles = 0;
  numra_sync(s, 1000000000);
  EXPECT_EQ(s->instructions, 0u);
}

// ---- timing trace ----------------------------------------------------------------------------

TEST_F(NumraTest, TimingTraceReportsStagesAndTheComputeLine) {
  // Set after SetUp has created the state. It is not unset at the end, as the next fixture's SetUp
  // does that.
  setenv("VEXARECOMP_NUMRA_TIMING_TRACE", "1", 1);
  load_program(command_firmware());
  PortDriver port(s, t);
  std::vector<uint16_t> out;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(port.command(0x00, {0x4000, 0x2000}, 1, &out));
  const std::string err = testing::internal::GetCapturedStderr();
  // $4000 x $2000 is $08000000, and shifted right by 15 bits that is $1000.
  EXPECT_EQ(out, std::vector<uint16_t>{0x1000});
  // Only the start of each line is compared, because the cycle count after it depends on how the
  // firmware and the port driver interleave.
  EXPECT_NE(err.find("[numra-timing] command=00 stage=1 dsp_cycles="), std::string::npos) << err;
  EXPECT_NE(err.find("[numra-timing] command=00 stage=3 dsp_cycles="), std::string::npos) << err;
  EXPECT_NE(err.find("[numra-compute] command=00 input=4000,2000 dsp_cycles="), std::string::npos) << err;
}

TEST_F(NumraTest, WithoutTheTraceVariableNothingIsWritten) {
  load_program(command_firmware());
  PortDriver port(s, t);
  std::vector<uint16_t> out;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(port.command(0x20, {0x4000, 0x4000}, 1, &out));
  // The comparison is with an empty string, so any diagnostic printed while the command runs fails
  // the test, not just trace lines.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(out, std::vector<uint16_t>{0x2001});
}

TEST_F(NumraTest, DataRamByteAccess) {
  // Byte addresses map to words by halving, with odd addresses selecting the high byte: $1FF is
  // word $FF, high.
  numra_write_data_ram(s, 0x1FF, 0xAB);  // word $FF, high byte
  // $3FE lies beyond the 512 bytes and wraps to $1FE, the low half of the same word. Together the
  // two writes give $ABCD, so neither disturbs the other's byte.
  numra_write_data_ram(s, 0x3FE, 0xCD);  // masked to word $FF, low byte
  EXPECT_EQ(s->data_ram[0xFF], 0xABCD);
  EXPECT_EQ(numra_read_data_ram(s, 0x1FF), 0xAB);
  EXPECT_EQ(numra_read_data_ram(s, 0x1FE), 0xCD);
}

}  // namespace
