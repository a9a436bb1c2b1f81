// The level vertical-blank upload parts and the BG2 moving layer, each against
// the interpreter running an instruction stream laid out at the routine's
// known addresses (entries, call sites, register blocks, returns), with
// stubs for the upload services.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "game/bodies.h"
#include "game/s04_boot/tests/boot_fixture.h"
#include "game/s04_boot/tests/recording_stubs.h"
#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"

namespace {

using qel_test::DiffHarness;
using qel_test::MachineOutcome;
using qel_test::word;
using qel_test::RegisterWrite;
using qel_test::RunWay;

// Pieces of the register blocks.
const std::string kBright = "SEP #$20; LDA $051A; STA $2100; REP #$20\n";
// The scroll registers take two 8-bit writes, low byte first, hence the 8-bit A and the paired
// stores. Both camera values go to BG1 unscaled.
const std::string kBg1Copy =
    "SEP #$20; LDA $088B; STA $210D; LDA $088C; STA $210D; LDA $0895; STA $210E; LDA $0896; STA $210E; REP #$20\n";
const std::string kHalfX = "LDA $088B; LSR A\n";
const std::string kHalfY = "LDA $0895; LSR A\n";
// The word at $0889 ends in the fraction byte $088A, so ASL moves bit 7 of that byte into the
// carry and ROL brings it in as bit 0 of the doubled X. X $0123 with fraction $88 gives $0247.
const std::string kTwiceXH = "LDA $0889; ASL A; LDA $088B; ROL A\n";
// Expects the value in 16-bit A and leaves A with its two bytes swapped, so code that needs the
// value again must reload it or swap it back.
std::string both(const char* reg) { return std::string("SEP #$20; STA ") + reg + "; XBA; STA " + reg + "; REP #$20\n"; }
// Sends the low byte of A and a zero high byte, which keeps the scroll within 0-255. A itself is
// unchanged, and the wave member goes on calculating with it after this piece.
std::string low0(const char* reg) { return std::string("SEP #$20; STA ") + reg + "; STZ " + reg + "; REP #$20\n"; }
// Leaves camera Y / 8, at most 31, in A. Three LSRs bring any Y down to $1FFF or less, so the
// signed BMI test cannot misjudge a large value. Each use needs its own label because the pieces
// end up in one source string.
std::string y8_max31(const char* label) {
  return std::string("LDA $0895; LSR A; LSR A; LSR A; CMP #$001F; BMI ") + label + "; LDA #$001F\n" + label + ": ";
}
// A is 16 bits wide here, so the store reaches both $420B and $420C. The scene's $0201 starts DMA
// channel 0 and enables HDMA channel 1.
const std::string kStart = "LDA $1B03; STA $420B\n";

// Each member opens with kStart, calls its upload services, sets the brightness and then writes
// its scroll values before RTS. The written-out addresses tie call sites and returns to fixed
// places, so a change in the length of one piece shifts what follows it.
std::string vblank_source() {
  std::string s;
  s += "org $80:905C\n" + kStart +
       "$80:9062 JSL $81:8CB0\n$80:9066 JSL $81:883F\n$80:906A JSL $81:8A6F\n$80:906E JSR $A2CD\n$80:9071 JSR $B749\n"
       "$80:9074 " +
       kBright + kBg1Copy + kHalfX + both("$210F") + y8_max31("a1") + both("$2110") + "$80:90C2 RTS\n";
  // BG1 and BG2 scroll together here, both from the full camera position, and BG3 moves at half
  // speed on both axes. The extra XBA between the registers brings the low byte back for the
  // second pair.
  s += "$80:90C3 " + kStart +
       "$80:90C9 JSL $81:8CB0\n$80:90CD JSL $81:88A8\n$80:90D1 JSL $81:8AE9\n$80:90D5 JSL $81:883F\n"
       "$80:90D9 JSL $81:8A6F\n$80:90DD JSR $A2CD\n"
       "$80:90E0 " +
       kBright +
       "LDA $088B; SEP #$20; STA $210D; XBA; STA $210D; XBA; STA $210F; XBA; STA $210F\n"
       "LDA $0895; STA $210E; LDA $0896; STA $210E; LDA $0895; STA $2110; LDA $0896; STA $2110; REP #$20\n" +
       kHalfX + both("$2111") + kHalfY + both("$2112") + "$80:9136 RTS\n";
  s += "$80:9137 " + kStart +
       "$80:913D JSL $81:8CB0\n$80:9141 JSL $81:883F\n$80:9145 JSL $81:8A6F\n$80:9149 JSR $A2CD\n$80:914C JSR $B206\n"
       "$80:914F JSR $B749\n"
       "$80:9152 " +
       kBright + kBg1Copy + kHalfX + both("$210F") + kHalfY + low0("$2110") + "$80:9195 RTS\n";
  // Differs from $9137 only in calling $B38B where that member calls $B206; the scroll part is the
  // same.
  s += "$80:9196 " + kStart +
       "$80:919C JSL $81:8CB0\n$80:91A0 JSL $81:883F\n$80:91A4 JSL $81:8A6F\n$80:91A8 JSR $A2CD\n$80:91AB JSR $B38B\n"
       "$80:91AE JSR $B749\n"
       "$80:91B1 " +
       kBright + kBg1Copy + kHalfX + both("$210F") + kHalfY + low0("$2110") + "$80:91F4 RTS\n";
  // Shared by $91F5 and $9446: BG2 takes the camera as it is, BG1 moves at twice the horizontal
  // speed and BG3 at half.
  const std::string wide_bg1 = kBright +
                               "SEP #$20; LDA $088B; STA $210F; LDA $088C; STA $210F; LDA $0895; STA $2110; "
                               "LDA $0896; STA $2110; REP #$20\n" +
                               kTwiceXH + both("$210D") + kHalfX + both("$2111");
  s += "$80:91F5 " + kStart +
       "$80:91FB JSL $81:8CB0\n$80:91FF JSL $81:883F\n$80:9203 JSL $81:8A6F\n$80:9207 JSR $A2CD\n"
       "$80:920A " +
       wide_bg1 + y8_max31("a2") +
       "SEP #$20; STA $2112; XBA; STA $2112; LDA $0895; STA $210E; LDA $0896; STA $210E; REP #$20\n"
       "$80:9277 RTS\n";
  // CODE_809278 lies here; see kMovingLayerSource.
  s += "org $80:9326\n" + kStart +
       "$80:932C JSL $81:8CB0\n$80:9330 JSL $81:883F\n$80:9334 JSL $81:8A6F\n$80:9338 JSR $A2CD\n"
       "$80:933B JSR $9278\n"
       "$80:933E LDA $28; BIT #$0003; BNE $9366\n"
       "$80:9345 ASL A; ASL A; ASL A; ASL A; AND #$01C0; STA $4C; ASL A; CLC; ADC $4C; CLC; ADC #$0000\n"
       "LDX #$00D3; LDY #$3160; STY $2116; LDY #$00C0\n"
       "$80:9362 JSL $B9:99AD\n"
       "$80:9366 " +
       kBright + kBg1Copy + kHalfX + both("$2111") + y8_max31("a3") + both("$2112") + "$80:93B4 RTS\n";
  // kStart has already used DMA channel 0, which is now set up again to send 32 bytes from
  // $7F:0000 to the palette from colour 0. The BG3 values are read with 8-bit A, so only the low
  // bytes of $1DF9 and $1DFB count and the high writes are zero.
  s += "$80:93B5 " + kStart +
       "$80:93BB JSL $81:8CB0\n$80:93BF JSL $81:883F\n$80:93C3 JSL $81:8A6F\n$80:93C7 JSR $A2CD\n"
       "$80:93CA LDA $1DF5; STA $4352; LDA #$0000; STA $4302; LDA #$0020; STA $4305; LDA #$2200; STA $4300\n"
       "SEP #$20; LDA #$7F; STA $4304; STZ $2121; LDA #$01; STA $420B\n"
       "LDA $1DF9; STA $2111; STZ $2111; LDA $1DFB; STA $2112; STZ $2112; REP #$20\n" +
       kBright + "SEP #$20; LDA $088B; STA $210D; LDA $088C; STA $210D; LDA $0895; STA $210E; STZ $210E; REP #$20\n" +
       kHalfX + both("$210F") + kHalfY + low0("$2110") + "$80:9445 RTS\n";
  s += "$80:9446 " + kStart +
       "$80:944C JSL $81:8CB0\n$80:9450 JSL $81:883F\n$80:9454 JSL $81:8A6F\n$80:9458 JSR $A2CD\n$80:945B JSR $B375\n"
       "$80:945E " +
       wide_bg1 + y8_max31("a4") +
       "SEP #$20; STA $2112; XBA; STA $2112; LDA $0895; STA $210E; LDA $0896; STA $210E; REP #$20\n"
       "$80:94CB RTS\n";
  // BG2 moves at half the camera's X and BG3 at a quarter, each cut to its low byte.
  const std::string low_head =
      kBright + kBg1Copy + kHalfX + low0("$210F") + "LDA $088B; LSR A; LSR A\n" + low0("$2111");
  // Expects the BG2 vertical value in A; BG3 is held at vertical position 0.
  const std::string low_tail = "SEP #$20; STA $2110; STZ $2110; STZ $2112; STZ $2112; REP #$20\n";
  s += "$80:94CC " + kStart +
       "$80:94D2 JSL $81:8CB0\n$80:94D6 JSL $81:883F\n$80:94DA JSL $81:8A6F\n$80:94DE JSR $A2CD\n"
       "$80:94E1 " +
       low_head + y8_max31("a5") + low_tail + "$80:9542 RTS\n";
  // Same as $94CC except for the vertical value, which is (Y - $180) / 8 with no upper limit.
  s += "$80:9543 " + kStart +
       "$80:9549 JSL $81:8CB0\n$80:954D JSL $81:883F\n$80:9551 JSL $81:8A6F\n$80:9555 JSR $A2CD\n"
       "$80:9558 " +
       low_head + "LDA $0895; SEC; SBC #$0180; LSR A; LSR A; LSR A\n" + low_tail + "$80:95B5 RTS\n";
  // Half and double X go to work RAM at $0688 and $068B, so this member writes scroll registers
  // for BG1 only.
  s += "$80:95B6 " + kStart +
       "$80:95BC JSL $81:8CB0\n$80:95C0 JSL $81:883F\n$80:95C4 JSL $81:8A6F\n$80:95C8 JSR $A2CD\n"
       "$80:95CB " +
       kBright + kBg1Copy + kHalfX + "STA $0688\n" + kTwiceXH + "STA $068B\n$80:9603 RTS\n";
  // The counter is folded into a table index that runs up to $3F and back, and bit 8 of the
  // counter negates the result. The ADC #$000F after LSR has no CLC on purpose of the sum: the bit
  // shifted out is added in, so an odd value rounds up. Camera Y is stored only after $2110-style
  // BG1 writes are done, so the new value does not reach $210E in this call.
  s += "$80:9604 " + kStart +
       "$80:960A JSL $81:8CB0\n$80:960E JSR $A2CD\n"
       "$80:9611 " +
       kBright + kBg1Copy +
       "LDA $00:0028; LSR A; LSR A; AND #$0007; CLC; ADC #$005C; STA $7F:0400\n"
       "LDA $00:0028; LSR A; AND #$007F; BIT #$0040; BEQ w1; EOR #$007F\n"
       "w1: TAX; LDA $8BA8,X; LSR A; LSR A; LSR A; STA $4C; LDA $00:0028; AND #$0100; BEQ w2\n"
       "LDA $4C; EOR #$FFFF; INC A; STA $4C\n"
       "w2: LDA $4C; CLC; ADC #$0010\n" +
       low0("$2112") +
       "LSR A; ADC #$000F; STA $0895\n"
       "LDA $0895; CLC; ADC $1AF7; BPL w3; LDA #$0000; BRA w5\n"
       "w3: CMP #$001F; BMI w5; LDA #$001F\n"
       "w5: STA $0895; STZ $1AF7\n" +
       kHalfX + "STA $0688\n" + kTwiceXH + "CLC; ADC #$0080\n" + both("$2111") + "$80:96C3 RTS\n";
  // A zero word at $7F:36BD skips the palette part. Otherwise X runs from $0A to $0D on base
  // $36B5, which reads the four bytes $36BF-$36C2, two colours.
  s += "$80:96C4 " + kStart +
       "$80:96CA JSL $81:8CB0\n$80:96CE JSR $A2CD\n"
       "$80:96D1 LDA $7F:36BD; BEQ $96EE; SEP #$20; STA $2121; LDX #$000A\n"
       "c1: LDA $7F:36B5,X; STA $2122; INX; CPX #$000E; BNE c1; REP #$20\n"
       "$80:96EE " +
       kBright +
       "SEP #$20; LDA $088B; STA $210D; LDA $088C; STA $210D; LDA #$FF; STA $210E; LDA #$FF; STA $210E; REP #$20\n"
       "$80:9712 RTS\n";
  return s;
}

// The counter is inverted first, so the upload runs when its low two bits are both 1. With n = 3 -
// (counter / 4) mod 4 the source is $5B5E + n * $380, built as n * $400 - n * $80. The second XBA
// after the $2110 writes restores the vertical value for the comparisons that choose the band
// table.
const char* const kMovingLayerSource = R"(
  org $80:9278
  LDA $28; EOR #$FFFF; BIT #$0003; BNE $92A6
  $80:9282 AND #$000C; XBA; STA $4C; LSR A; LSR A; LSR A; EOR #$FFFF; INC A; CLC; ADC $4C; CLC; ADC #$5B5E
  LDX #$00F9; LDY #$7000; STY $2116; LDY #$0380
  $80:92A2 JSL $B9:99AD
  $80:92A6 LDA $088B; CLC; ADC #$0080; SEC; SBC $DD; CMP #$00C0; BCC $92BD; CMP #$FF40; BCS $92BD; LDA #$0100
  $80:92BD SEP #$20; STA $210F; XBA; STA $210F; REP #$20
  LDA $DF; SEC; SBC #$01C0; CLC; ADC $0895
  SEP #$20; STA $2110; XBA; STA $2110; REP #$20
  XBA; CMP #$8000; BCC $9307
  CMP #$FF20; BCC $92FD
  CMP #$FF80; BCS $931C
  LDA #$1570; STA $0687; LDA #$1701; STA $0689; STZ $068B
  $80:92FC RTS
  $80:92FD LDA #$1501; STA $0687; STZ $0689
  $80:9306 RTS
  $80:9307 CMP #$0080; BCS $92FD
  LDA #$1770; STA $0687; LDA #$1501; STA $0689; STZ $068B
  $80:931B RTS
  $80:931C LDA #$1701; STA $0687; STZ $0689
  $80:9325 RTS
)";

// The VRAM upload service notes A, X and Y ($2060-$2065) and $2116 is kept.
const char* const kUploadStub = R"(
  org $B9:99AD
  STA $7E:2060; PHA; TXA; STA $7E:2062; TYA; STA $7E:2064; PLA; LDA #$99AD; JML $C0:0100
)";

// Pairs a guest entry address with the body that must behave like the stream placed there.
struct Member {
  uint32_t entry;
  RecompBody body;
};
// $809278 is left out because it never writes $2100, and the test over this table expects one
// brightness write from each entry. SetUp adds it on its own, as $809326 calls it.
const Member kMembers[] = {
    {0x80905C, CODE_80905C_M0X0}, {0x8090C3, CODE_8090C3_M0X0}, {0x809137, CODE_809137_M0X0},
    {0x809196, CODE_809196_M0X0}, {0x8091F5, CODE_8091F5_M0X0}, {0x809326, CODE_809326_M0X0},
    {0x8093B5, CODE_8093B5_M0X0}, {0x809446, CODE_809446_M0X0}, {0x8094CC, CODE_8094CC_M0X0},
    {0x809543, CODE_809543_M0X0}, {0x8095B6, CODE_8095B6_M0X0}, {0x809604, CODE_809604_M0X0},
    {0x8096C4, CODE_8096C4_M0X0},
};

// The inputs that vary between tests; scene() writes them to work RAM. The tests use designated
// initialisers, which must follow the declaration order, so reordering these fields breaks them.
struct Scene {
  uint16_t camera_x = 0x0123, camera_y = 0x0045, counter = 0;
  // Stored at $088A, just below camera X. The doubled X uses only its bit 7.
  uint8_t fraction = 0x00;
  uint16_t shake = 0, layer_x = 0, layer_y = 0, two_colour = 0;
};

class LevelVblankTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    h.place(vblank_source());
    h.place(kMovingLayerSource);
    std::string stubs = stub_test::recorder_source() + kUploadStub;
    for (uint32_t t : {0x818CB0u, 0x81883Fu, 0x8188A8u, 0x818A6Fu, 0x818AE9u, 0x80A2CDu, 0x80B749u, 0x80B206u,
                       0x80B38Bu, 0x80B375u}) {
      stubs += stub_test::recording_stub(t);
    }
    h.place(stubs);
    // The wave member loads a word at index 0-$3F, so it reads bytes 0-$40. The largest of those
    // is $40 * 3 + 1 = $C1, which fits a byte, and the wave test can rebuild the table value
    // without masking.
    for (int i = 0; i < 128; ++i) h.rom().put8(0x808BA8 + i, static_cast<uint8_t>(i * 3 + 1));  // wave table
    for (const Member& m : kMembers) h.add_routine(m.entry, m.body);
    h.add_routine(0x809278, CODE_809278_M0X0);
  }
  void scene(const Scene& s) {
    // The scene is captured by value because callers pass temporaries that are gone by the time a
    // run starts and calls this hook.
    h.on_start([s](CpuState&) {
      qel_test::set_wram16(0x7E1B03, 0x0201);
      qel_test::set_wram16(0x7E051A, 0x000F);
      g_ram[0x088A] = s.fraction;
      qel_test::set_wram16(0x7E088B, s.camera_x);
      qel_test::set_wram16(0x7E0895, s.camera_y);
      qel_test::set_wram16(0x7E0028, s.counter);
      qel_test::set_wram16(0x7E1AF7, s.shake);
      qel_test::set_wram16(0x7E00DD, s.layer_x);
      qel_test::set_wram16(0x7E00DF, s.layer_y);
      qel_test::set_wram16(0x7E1DF5, 0x0C00);
      // The high byte is set to $01 here and in the next word so that a body sending it, where the
      // stream sends zero, would be noticed.
      qel_test::set_wram16(0x7E1DF9, 0x0177);
      qel_test::set_wram16(0x7E1DFB, 0x0188);
      qel_test::set_wram16(0x7F36BD, s.two_colour);
      // g_ram is indexed from $7E:0000, so bank $7F starts at $10000 and this is $7F:36BF.
      for (int i = 0; i < 4; ++i) g_ram[0x136BF + i] = static_cast<uint8_t>(0xA0 + i);
      for (int i = 0; i < 32; ++i) g_ram[0x10000 + i] = static_cast<uint8_t>(0x40 + i);
      // The upload stub stores its byte count here, so $FFFF after a run means that no upload was
      // requested.
      qel_test::set_wram16(0x7E2064, 0xFFFF);
      // Fills the three band-table words, so a word the routine leaves alone reads back as $9999.
      for (uint32_t a = 0x0687; a < 0x068D; ++a) g_ram[a] = 0x99;
    });
  }
};

TEST_F(LevelVblankTest, EveryMemberMatchesTheInterpreterAndEndsBlankingFirst) {
  // The values reach both sides of the main branches: zero and large camera positions, the
  // fraction bit set and clear, a counter with bit 8 set for the negated wave, shakes of both
  // signs, and the palette index both zero and set.
  const Scene scenes[] = {
      {},
      {.camera_x = 0x0000, .camera_y = 0x0000, .fraction = 0x80},
      {.camera_x = 0xFFFF, .camera_y = 0x0300, .counter = 0x0104, .fraction = 0x7F, .shake = 0xFFF0},
      {.camera_x = 0x0456, .camera_y = 0x00F0, .counter = 0x007C, .shake = 0x0040, .two_colour = 0x0011},
  };
  for (const Scene& s : scenes) {
    for (const Member& m : kMembers) {
      SCOPED_TRACE(testing::Message() << std::hex << m.entry << " x=" << s.camera_x << " y=" << s.camera_y);
      scene(s);
      const MachineOutcome o = boot_test::run_both(h, m.entry, {}, false);
      // $420B/$420C from DMA_EnableMasks, then the brightness after every
      // picture-memory transfer.
      EXPECT_EQ(o.s, 0x01FF);
      // The members switch to 8-bit A many times; callers get 16-bit A back, and the stack is
      // level again.
      EXPECT_EQ(o.flag_m, 0);
      EXPECT_EQ(writes_to(o, 0x2100), std::vector<uint8_t>{0x0F});
    }
  }
}

TEST_F(LevelVblankTest, VerticalValueOfAnEighthIsHeldAtThirtyOne) {
  struct Case {
    uint16_t y;
    uint8_t value;
  };
  // $00F0 / 8 is 30 and passes unchanged, while $0100 / 8 is 32 and is cut to 31. $FFFF shifts to
  // $1FFF as an unsigned number, so it ends at 31 and not at 0.
  for (const Case& c : {Case{0x00F0, 30}, Case{0x0100, 31}, Case{0x0F00, 31}, Case{0xFFFF, 31}, Case{0x0000, 0}}) {
    SCOPED_TRACE(c.y);
    scene({.camera_y = c.y});
    const MachineOutcome o = boot_test::run_both(h, 0x80905C, {}, false);
    EXPECT_EQ(writes_to(o, 0x2110), (std::vector<uint8_t>{c.value, 0}));
  }
}

TEST_F(LevelVblankTest, VerticalValueBelow180WrapsInTheSecondLowByteMember) {
  scene({.camera_y = 0x0000});
  const MachineOutcome o = boot_test::run_both(h, 0x809543, {}, false);
  // 0 - $0180 is $FE80, and three unsigned shifts give $1FD0, of which only the low byte $D0 is
  // sent.
  EXPECT_EQ(writes_to(o, 0x2110), (std::vector<uint8_t>{0xD0, 0x00}));
  EXPECT_EQ(writes_to(o, 0x2112), (std::vector<uint8_t>{0x00, 0x00}));
}

TEST_F(LevelVblankTest, TwiceXTakesTheHalfPixelBit) {
  // $88 has bit 7 set and $7F has every other bit set, so the pair shows that no lower bit has an
  // effect.
  for (uint8_t fraction : {uint8_t{0x88}, uint8_t{0x7F}}) {
    scene({.camera_x = 0x0123, .fraction = fraction});
    const MachineOutcome o = boot_test::run_both(h, 0x8091F5, {}, false);
    EXPECT_EQ(writes_to(o, 0x210D), (std::vector<uint8_t>{static_cast<uint8_t>(fraction & 0x80 ? 0x47 : 0x46), 0x02}));
  }
}

TEST_F(LevelVblankTest, TileAnimationUploadsEveryFourthFrame) {
  // $24 counters cover nine steps of four frames, one more than the cycle of eight, so the return
  // to the first picture at counter $20 is checked too.
  for (uint16_t counter = 0; counter < 0x24; ++counter) {
    SCOPED_TRACE(counter);
    scene({.counter = counter});
    const MachineOutcome o = boot_test::run_both(h, 0x809326, {}, false);
    const bool own = counter % 4 == 0;
    const bool layer = counter % 4 == 3;  // the moving layer's own frames
    // Both uploads leave their sizes in the same word, which still tells them apart because they
    // fall on different frames.
    EXPECT_EQ(word(o, 0x2064) == 0x00C0, own);
    EXPECT_EQ(word(o, 0x2064) == 0x0380, layer);
    if (own) {
      EXPECT_EQ(word(o, 0x2060), 0xC0 * ((counter >> 2) & 7));
      EXPECT_EQ(word(o, 0x2062), 0x00D3);
    }
  }
  scene({.counter = 0x001C});
  // Counter $1C shifted left by four is $1C0; doubled and added to itself that makes $380 + $1C0 =
  // $540, or 7 * $C0.
  EXPECT_EQ(word(boot_test::run_both(h, 0x809326, {}, false), 0x2060), 0x0540);  // the eighth frame
}

TEST_F(LevelVblankTest, WaveSetsTheLineCountCameraYAndUsesUpTheShake) {
  struct Case {
    uint16_t counter, shake;
  };
  // Counters $7E and $80 sit on either side of the fold and both read index $3F. $0104 takes the
  // negated half, and the two shakes push the sum below 0 and above 31.
  for (const Case& c : {Case{0x0000, 0}, Case{0x007E, 0}, Case{0x0080, 0}, Case{0x0104, 0}, Case{0x0000, 0xFF00},
                        Case{0x0000, 0x0100}}) {
    SCOPED_TRACE(testing::Message() << c.counter << " " << c.shake);
    scene({.counter = c.counter, .shake = c.shake});
    const MachineOutcome o = boot_test::run_both(h, 0x809604, {}, false);
    EXPECT_EQ(o.wram[0x10400], 0x5C + ((c.counter >> 2) & 7));
    EXPECT_EQ(o.wram[0x10401], 0x00);
    unsigned t = (c.counter >> 1) & 0x7F;
    if (t & 0x40) t ^= 0x7F;
    // The guest loads two neighbouring table bytes as one word before shifting. At index 0 these
    // are $01 and $04, so $0401 >> 3 gives $0080.
    uint16_t w = static_cast<uint16_t>(((t * 3 + 1) | ((t + 1) * 3 + 1) << 8) >> 3);
    if (c.counter & 0x100) w = static_cast<uint16_t>(-w);
    const uint16_t v = static_cast<uint16_t>(w + 0x10);
    // The v & 1 term is the carry left by LSR. For counter 0, v is $90 and the sum $48 + $0F =
    // $57, held at 31; a shake of $FF00 makes it negative and the result 0.
    const int sum = static_cast<int16_t>((v >> 1) + (v & 1) + 0x0F + c.shake);
    EXPECT_EQ(word(o, 0x0895), sum < 0 ? 0 : std::min(sum, 31));
    EXPECT_EQ(word(o, 0x1AF7), 0x0000);
    EXPECT_EQ(writes_to(o, 0x2112), (std::vector<uint8_t>{static_cast<uint8_t>(v), 0}));
  }
}

TEST_F(LevelVblankTest, TwoColoursOnlyWhenAnIndexIsSet) {
  scene({.two_colour = 0x0000});
  MachineOutcome o = boot_test::run_both(h, 0x8096C4, {}, false);
  EXPECT_TRUE(writes_to(o, 0x2122).empty());
  EXPECT_TRUE(writes_to(o, 0x2121).empty());
  scene({.two_colour = 0x0011});
  o = boot_test::run_both(h, 0x8096C4, {}, false);
  EXPECT_EQ(writes_to(o, 0x2121), std::vector<uint8_t>{0x11});
  // One index write is enough for both colours, since the palette address advances by itself after
  // each pair of bytes.
  EXPECT_EQ(writes_to(o, 0x2122), (std::vector<uint8_t>{0xA0, 0xA1, 0xA2, 0xA3}));
  EXPECT_EQ(writes_to(o, 0x210E), (std::vector<uint8_t>{0xFF, 0xFF}));
}

TEST_F(LevelVblankTest, EffectMemberSendsSixteenColoursAndTheBg3Words) {
  scene({});
  const MachineOutcome o = boot_test::run_both(h, 0x8093B5, {}, false);
  // Colours are stored low byte first, so the filled bytes $40, $41 make colour 0 equal to $4140.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(o.cgram[i], (0x40 + 2 * i) | (0x41 + 2 * i) << 8) << i;
  EXPECT_EQ(writes_to(o, 0x2111), (std::vector<uint8_t>{0x77, 0x00}));
  EXPECT_EQ(writes_to(o, 0x2112), (std::vector<uint8_t>{0x88, 0x00}));
  // The BG3 writes come before the brightness.
  const auto bg3 = std::find(o.bbus_writes.begin(), o.bbus_writes.end(), RegisterWrite{0x2112, 0x88});
  const auto bright = std::find(o.bbus_writes.begin(), o.bbus_writes.end(), RegisterWrite{0x2100, 0x0F});
  EXPECT_LT(bg3, bright);
}

// ---- the BG2 moving layer ---------------------------------------------------

TEST_F(LevelVblankTest, MovingLayerAnimatesBackwardsOnFramesThreeModFour) {
  // Listed by counter / 4. Counter 3 gives n = 3 and $5B5E + $0A80 = $65DE, and each later step is
  // $380 lower.
  const uint16_t sources[4] = {0x65DE, 0x625E, 0x5EDE, 0x5B5E};
  for (uint16_t counter = 0; counter < 16; ++counter) {
    SCOPED_TRACE(counter);
    scene({.counter = counter});
    const MachineOutcome o = boot_test::run_both(h, 0x809278, {}, false);
    if (counter % 4 == 3) {
      EXPECT_EQ(word(o, 0x2060), sources[counter / 4]);
      EXPECT_EQ(word(o, 0x2062), 0x00F9);
      EXPECT_EQ(word(o, 0x2064), 0x0380);
    } else {
      EXPECT_EQ(word(o, 0x2064), 0xFFFF);
    }
  }
}

TEST_F(LevelVblankTest, MovingLayerHorizontalBoundaries) {
  struct Case {
    uint16_t h, written;
  };
  for (const Case& c :
       {Case{0x00BF, 0x00BF}, Case{0x00C0, 0x0100}, Case{0xFF3F, 0x0100}, Case{0xFF40, 0xFF40}, Case{0x0000, 0x0000}}) {
    SCOPED_TRACE(c.h);
    // The routine adds $80 to camera X and subtracts $DD, here 0, so taking $80 off first makes
    // the compared value exactly c.h. Values from -$C0 to $BF are kept; the rest become $0100.
    scene({.camera_x = static_cast<uint16_t>(c.h - 0x80), .counter = 0, .layer_x = 0});
    const MachineOutcome o = boot_test::run_both(h, 0x809278, {}, false);
    EXPECT_EQ(writes_to(o, 0x210F),
              (std::vector<uint8_t>{static_cast<uint8_t>(c.written), static_cast<uint8_t>(c.written >> 8)}));
  }
}

TEST_F(LevelVblankTest, MovingLayerBandTableByTheVerticalValue) {
  struct Case {
    uint16_t w;
    uint16_t first, second, third;  // $0687, $0689, $068B
  };
  const uint16_t kUnwritten = 0x9999;
  // Each pair of neighbouring values sits on a limit of the signed ranges -$E0 to -$81, -$80 to -1
  // and 0 to $7F. Outside them the table is the single entry $1501 with its end word, and the
  // third word is not touched.
  const Case cases[] = {
      {0xFF1F, 0x1501, 0x0000, kUnwritten}, {0xFF20, 0x1570, 0x1701, 0x0000},     {0xFF7F, 0x1570, 0x1701, 0x0000},
      {0xFF80, 0x1701, 0x0000, kUnwritten}, {0xFFFF, 0x1701, 0x0000, kUnwritten}, {0x0000, 0x1770, 0x1501, 0x0000},
      {0x007F, 0x1770, 0x1501, 0x0000},     {0x0080, 0x1501, 0x0000, kUnwritten}, {0x8000, 0x1501, 0x0000, kUnwritten},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    // With camera Y at 0 the routine computes $DF - $01C0, so this choice of layer_y makes the
    // result c.w.
    scene({.camera_y = 0x0000, .counter = 0, .layer_y = static_cast<uint16_t>(c.w + 0x01C0)});
    const MachineOutcome o = boot_test::run_both(h, 0x809278, {}, false);
    EXPECT_EQ(writes_to(o, 0x2110), (std::vector<uint8_t>{static_cast<uint8_t>(c.w), static_cast<uint8_t>(c.w >> 8)}));
    EXPECT_EQ(word(o, 0x0687), c.first);
    EXPECT_EQ(word(o, 0x0689), c.second);
    EXPECT_EQ(word(o, 0x068B), c.third);
  }
}

TEST_F(LevelVblankTest, DeadlinesInsideAMemberResumeExactly) {
  for (uint32_t entry : {0x809326u, 0x809604u, 0x8096C4u}) {
    SCOPED_TRACE(entry);
    // Counter 4 makes $809326 do its own tile upload, and the palette index makes $8096C4 run its
    // colour loop, so the deadlines can also fall inside those parts.
    scene({.counter = 0x0004, .two_colour = 0x0011});
    const MachineOutcome whole = h.run(entry, {.way = RunWay::Interpreted});
    const uint64_t start = h.entry_clock(entry);
    // Moves the deadline through the member in steps of 64 clocks. Wherever the run is cut, it
    // must still finish and end in the same state as the uncut interpreter run.
    for (uint64_t after = 0; after < 2400; after += 64) {
      SCOPED_TRACE(after);
      const MachineOutcome sliced = h.run(entry, {.deadline = start + after});
      ASSERT_TRUE(sliced.finished);
      EXPECT_EQ(qel_test::outcome_diff(whole, sliced), "");
    }
  }
}

}  // namespace
