// The command handshake against the scripted port responder: the token
// sequence, the port order, what the routine keeps, in both flag modes.
#include "game/sound_driver/tests/sound_fixture.h"
#include "game/wram.h"

namespace {

using namespace sound_test;

class CommandTest : public ::testing::Test {
 protected:
  DiffHarness h;

  void SetUp() override {
    qel_test::reset_runtime();
    h.place(qel_listing::sound_driver_command);
    add_sound_routines(h);
  }
};

// After the boot uploads ($29 or $A9) the next token is $A9 or $29; after a
// jump token ($80 or $00) it is $01 or $81. Ports 2 and 1 carry the word
// before port 0 announces it; the word with a zero high byte writes port 2
// too. X and Y stay; A's low half is the token, its high half stays; P is
// restored.
TEST_F(CommandTest, TokensFollowEveryKindOfPreviousToken) {
  struct Case {
    uint8_t before, after;
  };
  for (const bool narrow : {false, true}) {
    for (const Case c : {Case{0x29, 0xA9}, Case{0xA9, 0x29}, Case{0x80, 0x01}, Case{0x00, 0x81}}) {
      SCOPED_TRACE(testing::Message() << "m=" << narrow << " token " << int(c.before));
      h.on_start([c, narrow](CpuState& cpu) {
        PortResponder::install(c.before, 0xFF);
        g_ram[wram::Sound_CommandToken] = c.before;
        cpu.flag_m = narrow;
        cpu.flag_c = 1;
        cpu_mirrors_to_p(&cpu);
        cpu.a = 0x5A5A;
        cpu.x = 0x00FE;
        cpu.y = 0x4321;
      });
      const MachineOutcome o = run_both_with_ports(h, 0x8AB1AA, {.call_kind = kCallKindJsl});
      EXPECT_EQ(PortResponder::log(), (std::vector<PortWrite>{{2, 0x00}, {1, 0xFE}, {0, c.after}}));
      EXPECT_EQ(o.wram[wram::Sound_CommandToken], c.after);
      EXPECT_EQ(o.a, 0x5A00 | c.after);
      EXPECT_EQ(o.x, 0x00FE);
      EXPECT_EQ(o.y, 0x4321);
      EXPECT_EQ(o.flag_m, narrow ? 1 : 0);
      EXPECT_EQ(o.flag_c, 1);
      // From the pattern: the token is the only change, ports 0-2 the only writes.
      run_declared_with_ports(h, 0x8AB1AA, {.results = {token_cell()}, .io = kCommandPorts}, {.call_kind = kCallKindJsl});
    }
  }
}

// The same word twice gives two different port-0 values; the second call
// waits for the echo of the first.
TEST_F(CommandTest, RepeatedWordsGetDifferentTokens) {
  h.boot(0x8AB1AA, kCallKindJsl);
  PortResponder::install(0x29, 0xFF);
  g_ram[wram::Sound_CommandToken] = 0x29;
  g_cpu.x = 0x0520;
  EXPECT_EQ(call_native(APU_SubmitCommand_M0X0, 0x8AB1AA, kCallKindJsl), 0u);
  EXPECT_EQ(call_native(APU_SubmitCommand_M0X0, 0x8AB1AA, kCallKindJsl), 0u);
  EXPECT_EQ(PortResponder::tokens(), (std::vector<uint8_t>{0xA9, 0x29}));
  EXPECT_EQ(PortResponder::transfers()[1].data, 0x20);
  EXPECT_EQ(g_cpu.s, 0x01FF);
}

}  // namespace
