// SPC700 instructions: flags, cycle counts with branch extras, and the bus
// accesses that have side effects.
#include "audio/tests/audio_test_env.h"

namespace {

using audio_test::AudioTest;

class SpcTest : public AudioTest {
 protected:
  Spc* spc() { return apu_->spc; }
  // Runs one instruction placed at $0200 and returns its cycle count.
  int step(std::initializer_list<uint8_t> bytes) {
    load_program(0x0200, bytes);
    return spc_runOpcode(spc());
  }
};

struct DivCase {
  uint16_t ya;
  uint8_t x;
  uint8_t a, y;
  uint8_t v, n, z, h;
};

TEST_F(SpcTest, DivideGivesQuotientRemainderAndOverflowFlags) {
  const DivCase cases[] = {
      {0x1234, 0x00, 0xFF, 0x34, 1, 1, 0, 1},  // divide by zero
      {1000, 7, 142, 6, 0, 1, 0, 0},           // 142 = $8E: N from bit 7
      {0x1234, 0x02, 0x1A, 0x00, 1, 0, 0, 1},  // quotient $091A does not fit
      {0x0030, 0x40, 0x00, 0x30, 0, 0, 1, 1},
  };
  for (const DivCase& c : cases) {
    spc()->a = static_cast<uint8_t>(c.ya);
    spc()->y = static_cast<uint8_t>(c.ya >> 8);
    spc()->x = c.x;
    EXPECT_EQ(step({0x9E}), 12);
    EXPECT_EQ(spc()->a, c.a) << c.ya << "/" << int(c.x);
    EXPECT_EQ(spc()->y, c.y) << c.ya << "/" << int(c.x);
    EXPECT_EQ(spc()->v, c.v) << c.ya << "/" << int(c.x);
    EXPECT_EQ(spc()->n, c.n) << c.ya << "/" << int(c.x);
    EXPECT_EQ(spc()->z, c.z) << c.ya << "/" << int(c.x);
    EXPECT_EQ(spc()->h, c.h) << c.ya << "/" << int(c.x);
  }
}

TEST_F(SpcTest, TakenBranchesCostTwoMoreCycles) {
  spc()->z = 0;
  EXPECT_EQ(step({0xD0, 0x10}), 4);  // BNE taken
  EXPECT_EQ(spc()->pc, 0x0212);
  spc()->z = 1;
  EXPECT_EQ(step({0xD0, 0x10}), 2);
  EXPECT_EQ(spc()->pc, 0x0202);
  EXPECT_EQ(step({0x2F, 0xFE}), 4);  // BRA always at its base count
  EXPECT_EQ(spc()->pc, 0x0200);
  apu_->ram[0x20] = 0x04;
  EXPECT_EQ(step({0x43, 0x20, 0x05}), 7);  // BBS $20.2 taken
  EXPECT_EQ(step({0x53, 0x20, 0x05}), 5);  // BBC $20.2 not taken
  spc()->a = 4;
  EXPECT_EQ(step({0x2E, 0x20, 0x05}), 5);  // CBNE equal: not taken
  apu_->ram[0x21] = 2;
  EXPECT_EQ(step({0x6E, 0x21, 0x05}), 7);  // DBNZ dp: 2 -> 1, taken
  EXPECT_EQ(apu_->ram[0x21], 1);

  // DBNZ Y looping: 6 cycles per taken pass and 4 on exit.
  load_program(0x0200, {0xFE, 0xFE, 0xEF});
  spc()->y = 3;
  int total = 0;
  while (!spc()->stopped) total += spc_runOpcode(spc());
  EXPECT_EQ(total, 6 + 6 + 4 + 3);  // + SLEEP
}

TEST_F(SpcTest, StoresReadTheirDestinationFirst) {
  struct StoreCase {
    std::initializer_list<uint8_t> code;
    bool clears_timer0;
  };
  const StoreCase cases[] = {
      {{0xC4, 0xFD}, true},              // MOV $FD,A
      {{0xC5, 0xFD, 0x00}, true},        // MOV !$00FD,A
      {{0x8F, 0x00, 0xFD}, true},        // MOV $FD,#0
      {{0xD8, 0xFD}, true},              // MOV $FD,X
      {{0xDA, 0xFD}, true},              // MOVW $FD,YA reads the low byte
      {{0xAF}, false},                   // MOV (X)+,A writes only
      {{0xFA, 0xFE, 0xFD}, false},       // MOV $FD,$FE reads only the source
  };
  for (const StoreCase& c : cases) {
    apu_->timers[0].counter = 5;
    apu_->timers[1].counter = 6;
    spc()->x = 0xFD;
    load_program(0x0200, c.code);
    spc_runOpcode(spc());
    EXPECT_EQ(apu_->timers[0].counter == 0, c.clears_timer0) << "opcode " << int(*c.code.begin());
  }
  EXPECT_EQ(apu_->timers[1].counter, 0);  // the MOV dp,dp source read
}

TEST_F(SpcTest, ArithmeticFlags) {
  // ADC: $7F + $01 + C=1 overflows into the sign.
  spc()->a = 0x7F;
  spc()->c = 1;
  step({0x88, 0x01});
  EXPECT_EQ(spc()->a, 0x81);
  EXPECT_EQ(spc()->v, 1);
  EXPECT_EQ(spc()->h, 1);
  EXPECT_EQ(spc()->c, 0);
  EXPECT_EQ(spc()->n, 1);
  // SBC: $10 - $20 with C=1 borrows.
  spc()->a = 0x10;
  spc()->c = 1;
  step({0xA8, 0x20});
  EXPECT_EQ(spc()->a, 0xF0);
  EXPECT_EQ(spc()->c, 0);
  // CMP sets C when the register is not below the operand; memory is unchanged.
  apu_->ram[0x40] = 0x30;
  apu_->ram[0x41] = 0x30;
  step({0x69, 0x40, 0x41});  // CMP $41,$40
  EXPECT_EQ(spc()->c, 1);
  EXPECT_EQ(spc()->z, 1);
  // ADDW: $00FF + $0F01 carries out of bit 11 but not 15.
  spc()->a = 0xFF;
  spc()->y = 0x00;
  apu_->ram[0x50] = 0x01;
  apu_->ram[0x51] = 0x0F;
  step({0x7A, 0x50});
  EXPECT_EQ(spc()->y << 8 | spc()->a, 0x1000);
  EXPECT_EQ(spc()->h, 1);
  EXPECT_EQ(spc()->c, 0);
  // SUBW: $1000 - $0001.
  apu_->ram[0x50] = 0x01;
  apu_->ram[0x51] = 0x00;
  step({0x9A, 0x50});
  EXPECT_EQ(spc()->y << 8 | spc()->a, 0x0FFF);
  EXPECT_EQ(spc()->c, 1);
  EXPECT_EQ(spc()->h, 0);
  // MUL: $12 x $34 = $03A8.
  spc()->y = 0x12;
  spc()->a = 0x34;
  step({0xCF});
  EXPECT_EQ(spc()->y << 8 | spc()->a, 0x03A8);
  EXPECT_EQ(spc()->z, 0);
  // DAA after $19 + $28 = $41 with H set gives $47.
  spc()->a = 0x19;
  spc()->c = 0;
  step({0x88, 0x28});
  step({0xDF});
  EXPECT_EQ(spc()->a, 0x47);
  // DAS after $42 - $15 = $2D gives $27.
  spc()->a = 0x42;
  spc()->c = 1;
  step({0xA8, 0x15});
  step({0xBE});
  EXPECT_EQ(spc()->a, 0x27);
  // XCN, and rotates through carry: ROR sets N from the old carry.
  spc()->a = 0x3C;
  step({0x9F});
  EXPECT_EQ(spc()->a, 0xC3);
  spc()->c = 1;
  spc()->a = 0x02;
  step({0x7C});
  EXPECT_EQ(spc()->a, 0x81);
  EXPECT_EQ(spc()->n, 1);
  EXPECT_EQ(spc()->c, 0);
}

TEST_F(SpcTest, WordsInTheDirectPageWrapWithinThePage) {
  spc()->p = 1;
  apu_->ram[0x01FF] = 0x34;
  apu_->ram[0x0100] = 0x12;
  apu_->ram[0x0200 + 0xFF] = 0x99;
  step({0xBA, 0xFF});  // MOVW YA,$FF with P set
  EXPECT_EQ(spc()->a, 0x34);
  EXPECT_EQ(spc()->y, 0x12);
  step({0x3A, 0xFF});  // INCW
  EXPECT_EQ(apu_->ram[0x01FF], 0x35);
  EXPECT_EQ(apu_->ram[0x0100], 0x12);
}

TEST_F(SpcTest, BitOperations) {
  apu_->ram[0x0123] = 0x08;
  spc()->c = 0;
  step({0xAA, 0x23, 0x61});  // MOV1 C,$0123.3
  EXPECT_EQ(spc()->c, 1);
  step({0xEA, 0x23, 0x61});  // NOT1 $0123.3
  EXPECT_EQ(apu_->ram[0x0123], 0x00);
  step({0x2A, 0x23, 0x61});  // OR1 C,/$0123.3
  EXPECT_EQ(spc()->c, 1);
  step({0xCA, 0x23, 0xE1});  // MOV1 $0123.7,C
  EXPECT_EQ(apu_->ram[0x0123], 0x80);
  spc()->a = 0x81;
  step({0x0E, 0x23, 0x01});  // TSET1 !$0123
  EXPECT_EQ(apu_->ram[0x0123], 0x81);
  EXPECT_EQ(spc()->z, 0);
  spc()->a = 0x01;
  step({0x4E, 0x23, 0x01});  // TCLR1 !$0123
  EXPECT_EQ(apu_->ram[0x0123], 0x80);
  apu_->ram[0x30] = 0;
  step({0xE2, 0x30});  // SET1 $30.7
  step({0x12, 0x30});  // CLR1 $30.0
  EXPECT_EQ(apu_->ram[0x30], 0x80);
}

TEST_F(SpcTest, CallsAndTheStack) {
  spc()->sp = 0xEF;
  step({0x3F, 0x00, 0x05});  // CALL $0500
  EXPECT_EQ(spc()->pc, 0x0500);
  EXPECT_EQ(apu_->ram[0x01EF], 0x02);  // high byte pushed first
  EXPECT_EQ(apu_->ram[0x01EE], 0x03);
  apu_->ram[0x0500] = 0x6F;  // RET
  spc_runOpcode(spc());
  EXPECT_EQ(spc()->pc, 0x0203);
  EXPECT_EQ(spc()->sp, 0xEF);
  // TCALL 1 and PCALL read their targets from the top of memory.
  apu_->ram[0xFFDC] = 0x34;
  apu_->ram[0xFFDD] = 0x12;
  step({0x11});
  EXPECT_EQ(spc()->pc, 0x1234);
  step({0x4F, 0x80});
  EXPECT_EQ(spc()->pc, 0xFF80);
  // BRK pushes PC and PSW, sets B and clears I; RETI restores both.
  apu_->ram[0xFFDE] = 0x00;
  apu_->ram[0xFFDF] = 0x06;
  apu_->ram[0x0600] = 0x7F;
  spc()->sp = 0xEF;
  spc()->i = 1;
  spc()->c = 1;
  step({0x0F});
  EXPECT_EQ(spc()->pc, 0x0600);
  EXPECT_EQ(spc()->b, 1);
  EXPECT_EQ(spc()->i, 0);
  EXPECT_EQ(apu_->ram[0x01ED], 0x05);  // PSW with C and I
  spc_runOpcode(spc());
  EXPECT_EQ(spc()->pc, 0x0201);
  EXPECT_EQ(spc()->i, 1);
  EXPECT_EQ(spc()->b, 0);
  // JMP [!abs+X].
  apu_->ram[0x0705] = 0x78;
  apu_->ram[0x0706] = 0x56;
  spc()->x = 5;
  step({0x1F, 0x00, 0x07});
  EXPECT_EQ(spc()->pc, 0x5678);
}

TEST_F(SpcTest, FetchesWrapAndReadTheBootRomWhileMapped) {
  load_program(0xFFFF, {0x00});
  spc_runOpcode(spc());
  EXPECT_EQ(spc()->pc, 0x0000);
  apu_reset(apu_);
  EXPECT_EQ(spc()->pc, 0xFFC0);
  spc_runOpcode(spc());  // MOV X,#$EF from the boot ROM
  EXPECT_EQ(spc()->x, 0xEF);
}

TEST_F(SpcTest, SleepStopsFetchingWhileTimersAndTheDspRun) {
  load_program(0x0200, {0xEF});
  apu_cpuWrite(apu_, 0xFC, 1);
  apu_cpuWrite(apu_, 0xF1, 0x04);
  run_cycles(64);
  EXPECT_TRUE(spc()->stopped);
  EXPECT_EQ(spc()->pc, 0x0201);
  EXPECT_EQ(spc_runOpcode(spc()), 1);
  EXPECT_EQ(spc()->pc, 0x0201);
  EXPECT_EQ(apu_->timers[2].counter, 4);
  EXPECT_EQ(dsp_available(dsp()), 2u);
  spc_reset(spc());
  EXPECT_FALSE(spc()->stopped);
}

}  // namespace
