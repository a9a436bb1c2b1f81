// The boot initialisation, with the real helper bodies and stand-ins for the
// routines of other subsystems: video RAM, HDMA tables and channels, the
// work variables of the first screen, the music requests and $1DFD.
#include "game/boot/tests/boot_fixture.h"
#include "game/boot/tests/boot_image.h"
#include "game/wram.h"
#include "ppu/ppu.h"

namespace {

using namespace boot_test;

const char* const kStandIns = R"(
    org $B8:8133        // zeroes (among others) $1DFD and DP $E1/$E3
    STZ $1DFD
    STZ $E1
    STZ $E3
    RTL

    org $B9:9023        // song start: records a new song in $0521 and $7E:3002
    CMP $0521
    BEQ same
    STA $0521
    STA $7E:3002
    same: RTL

    org $8A:B1C6        // song or sample set transfer: records its number
    STA $7E:3006
    RTL

    org $B9:99AD        // DMA_UploadToVRAM_Far
    JSR $99B1
    RTL
    STA $4302
    STY $4305
    LDA #$1801
    STA $4300
    TXA
    SEP #$20
    STA $4304
    LDA #$01
    STA $420B
    REP #$20
    RTS

    org $80:C1C9        // the mode install, as far as the test needs it (over the listing's)
    STA $1C
    RTS
)";

constexpr uint32_t kPicture = 0xEE964B;
constexpr uint8_t picture_byte(uint32_t i) { return static_cast<uint8_t>(i * 13 + 7); }
constexpr uint8_t source_byte(uint32_t address) { return static_cast<uint8_t>((address >> 1) ^ (address >> 9) ^ 0x3C); }

class BootInitTest : public ::testing::Test {
 protected:
  DiffHarness h;

  void SetUp() override {
    qel_test::reset_runtime();
    place_boot_listings(h);
    h.place(register_init_stand_in());
    h.place(kStandIns);
    for (uint32_t i = 0; i < 0x3400; ++i) h.rom().put8(kPicture + i, picture_byte(i));
    h.rom().put(0xE9C50A, {0x04, 0x03, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    for (const uint32_t bank : {0xD2u, 0xE1u, 0xE6u, 0xEDu}) {
      for (uint32_t a = 0; a < 0x10000; ++a) {
        const uint32_t address = bank << 16 | a;
        if (address != 0xE9C50A) h.rom().put8(address, source_byte(address));
      }
    }
    h.add_routine(0x80BA2C, CODE_80BA2C_M0X0);
    h.add_routine(0x80A8AD, CODE_80A8AD_M0X0);
    h.add_routine(0x80A8B4, CODE_80A8B4_M0X0);
    h.add_routine(0x80A912, CODE_80A912_M0X0);
    h.add_routine(0x80C0B4, CODE_80C0B4_M0X0);
    h.add_routine(0x80C1E4, CODE_80C1E4_M0X0);
    h.add_routine(0xB88261, CODE_B88261_M0X0);
    h.add_routine(0xB88268, CODE_B88268_M0X0);
    h.add_routine(0xB88278, CODE_B88278_M0X0);
  }

  std::function<void(CpuState&)> boot_state(uint16_t sound_set_sent) {
    return [sound_set_sent](CpuState&) {
      for (uint32_t i = 0; i < 0x20000; ++i) g_ram[i] = 0xCC;
      qel_test::set_wram16(0x7E0000 + wram::Sound_SetSent, sound_set_sent);
      qel_test::set_wram16(0x7E0521, 0xFFFF);
      qel_test::set_wram16(0x7E1DFD, 0x1234);
    };
  }
};

// With $0525 = 0 the song walk is started fresh and song $1B requested; set
// $0A follows. Video RAM: mode-7 pixels in the high bytes of $0000-$33FF, the
// map in the low bytes from $038B, zero elsewhere below $4000; the four maps
// cleared and the seven blocks loaded; the rest keeps the fill.
TEST_F(BootInitTest, LeavesTheFirstScreenReady) {
  h.on_start(boot_state(0));
  const MachineOutcome o = run_both(h, 0x80BA2C);

  for (uint32_t w = 0; w < 0x4000; ++w) {
    const uint8_t high = w < 0x3400 ? picture_byte(w) : 0;
    const uint32_t row = (w - 0x038B) / 0x80, col = (w - 0x038B) % 0x80;
    const uint8_t low = (w >= 0x038B && row < 3 && col < 4) ? static_cast<uint8_t>(1 + row * 4 + col) : 0;
    ASSERT_EQ(o.vram[w], high << 8 | low) << std::hex << w;
  }
  struct Block {
    uint16_t word;
    uint32_t source;
    uint16_t bytes;
  };
  const Block blocks[] = {{0x7054, 0xED2398, 0x05AC}, {0x74A0, 0xE6BEE4, 0x0340}, {0x76BA, 0xD20000, 0x00C8},
                          {0x78E0, 0xED2944, 0x0380}, {0x7CE0, 0xE193CB, 0x0380}, {0x4000, 0xE1974B, 0x2400},
                          {0x6000, 0xED2CC4, 0x1000}};
  std::vector<int> expected(0x8000, kVramFill * 0x0101);  // the fill of $80:A8B4
  for (uint32_t w = 0x7000; w < 0x8000; ++w) expected[w] = 0;
  for (const Block& b : blocks) {
    for (uint32_t i = 0; i < b.bytes / 2u; ++i) {
      expected[b.word + i] = source_byte(b.source + 2 * i) | source_byte(b.source + 2 * i + 1) << 8;
    }
  }
  for (uint32_t w = 0x4000; w < 0x8000; ++w) ASSERT_EQ(o.vram[w], expected[w]) << std::hex << w;

  const uint8_t tables[] = {0x7F, 3, 0x18, 3, 3, 3, 0, 0, 0x7F, 2, 0x18, 2, 2, 2, 0, 0, 0x7F, 1, 0x18, 1, 1, 1, 0, 0};
  for (int t = 0; t < 3; ++t) {
    for (int i = 0; i < 8; ++i) EXPECT_EQ(o.wram[0x0687 + 0x10 * t + i], tables[8 * t + i]) << t << " " << i;
  }
  const std::vector<uint8_t>& d = o.dma_registers;  // 12 per channel
  const uint8_t channels[3][4] = {{0x00, 0x05, 0x87, 0x06}, {0x00, 0x31, 0x97, 0x06}, {0x00, 0x2D, 0xA7, 0x06}};
  for (int c = 0; c < 3; ++c) {
    const size_t at = 12 * (2 + c);
    EXPECT_EQ((std::vector<uint8_t>{d[at], d[at + 1], d[at + 2], d[at + 3], d[at + 4], d[at + 7]}),
              (std::vector<uint8_t>{channels[c][0], channels[c][1], channels[c][2], channels[c][3], 0, 0}));
  }
  EXPECT_EQ(g_vexarecomp_last_hdmaen, 0);  // configured, not enabled
  EXPECT_EQ(o.memsel, 1);

  EXPECT_EQ(word(o, 0x1DFD), 1);
  EXPECT_EQ(word(o, wram::Level_Type), 1);
  EXPECT_EQ(word(o, wram::Game_NmiVector), 0xBC7B);
  EXPECT_EQ(word(o, wram::Screen_Brightness), 0x000F);
  EXPECT_EQ(word(o, 0xE1), 0x0100);
  EXPECT_EQ(word(o, 0xE3), 0x0100);
  EXPECT_EQ(word(o, 0x3C), 0x002C);
  EXPECT_EQ(word(o, wram::PlayerSelector), 0);
  EXPECT_EQ(word(o, wram::FrameCounter), 0);
  for (uint32_t a = 0x4C; a < 0x6A; ++a) EXPECT_EQ(o.wram[a], 0) << a;
  for (uint32_t a = 0x10000; a < 0x10200; ++a) ASSERT_EQ(o.wram[a], 0) << a;
  EXPECT_EQ(o.wram[0x10200], kWramFill);
  EXPECT_EQ(word(o, 0x16), 0x3200);
  EXPECT_EQ(word(o, 0x18), 0x3300);
  EXPECT_EQ(word(o, 0x1A), 0);
  EXPECT_EQ(word(o, 0x3002), 0x001B);  // the song requested
  EXPECT_EQ(word(o, 0x3006), 0x000A);  // the set loaded
  EXPECT_EQ(g_vexa->timing.nmi_enable, 0);
  EXPECT_EQ(g_vexa->ppu->regs.inidisp, 0x8F);
}

// With $0525 set, song $0A is requested and DP $16/$18/$1A keep what the
// boot chain left; a request of the song that is already current sends
// nothing.
TEST_F(BootInitTest, LaterBootsRequestSongTenAndKeepTheWalkerState) {
  h.on_start([this](CpuState& c) {
    boot_state(1)(c);
    qel_test::set_wram16(0x7E0016, 0x1111);
    qel_test::set_wram16(0x7E0018, 0x2222);
    qel_test::set_wram16(0x7E001A, 0x3333);
    qel_test::set_wram16(0x7E0521, 0x000A);
    qel_test::set_wram16(0x7E3002, 0x4444);
  });
  const MachineOutcome o = run_both(h, 0x80BA2C);
  EXPECT_EQ(word(o, 0x16), 0x1111);
  EXPECT_EQ(word(o, 0x18), 0x2222);
  EXPECT_EQ(word(o, 0x1A), 0x3333);
  EXPECT_EQ(word(o, 0x3002), 0x4444);  // song $0A already current: nothing started
  EXPECT_EQ(word(o, 0x3006), 0x000A);
}

// The routine spans many frames' worth of clock: cut inside each long loop
// and between the late runs, the interpreter resumes where the body stopped.
TEST_F(BootInitTest, CutsInsideTheLongLoopsResumeAtTheirRuns) {
  h.on_start(boot_state(1));
  const std::vector<uint32_t> yields =
      expect_same_when_cut(h, 0x80BA2C, {400000, 1200000, 3000000, 5262000, 5270000});
  EXPECT_EQ(yields[0], 0xB88267);  // after the work-RAM reset's second loop (its loops do not yield)
  EXPECT_EQ(yields[1], 0x80BAAC);
  EXPECT_EQ(yields[2], 0x80BABA);
  EXPECT_EQ(yields[3], 0x80C0D5);  // inside the mode-7 map
  EXPECT_EQ(yields[4], 0x80BBA9);
}

}  // namespace
