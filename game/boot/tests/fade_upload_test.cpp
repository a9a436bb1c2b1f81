// The fade level's upload of BG3 graphics and palette: body against the
// interpreter on the same listing for every effect state on odd and even
// frames, and the parity and step-down rules.
#include "game/boot/boot_fade_upload.bodies.h"
#include "game/boot/boot_fade_upload.image.h"
#include "game/boot/tests/boot_fixture.h"
#include "game/wram.h"
#include "ppu/ppu.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace boot_test;

constexpr uint16_t wave(int t) { return static_cast<uint16_t>(t * 37 + 5); }
constexpr uint16_t frame_a(int i) { return static_cast<uint16_t>(0x1000 + 0x200 * i); }  // $8BE8 table
constexpr uint16_t frame_b(int i) { return static_cast<uint16_t>(0x8000 + 0x400 * i); }  // $8BF8 table
constexpr uint16_t source_word(uint32_t address) { return static_cast<uint16_t>(address * 3 + 1); }

// What the upload may change: the effect state it steps down and the palette
// flag it clears, DP $4C ("scratch: first the table step a, later the wave
// offset"), and the registers of its transfers, the table start, the BG3 map
// and scroll and HDMA; $2115 and $420C are also the start state's own.
const qel_test::DeclaredChanges kUploadChanges{
    .results = {qel_test::wram_cells(0x1DF1), qel_test::wram_cells(0x1E01)},
    .scratch = {qel_test::dp_cells(0x4C)},
    .io = {0x2109, 0x210A, 0x2111, 0x2112, 0x2115, 0x2116, 0x2117, 0x2118, 0x2119, 0x2121, 0x2122, 0x420B, 0x420C,
           0x4310, 0x4311, 0x4312, 0x4313, 0x4314, 0x4315, 0x4316, 0x4318, 0x4319, 0x4322, 0x4323}};

struct Effect {
  uint16_t state = 0, request = 0, counter = 0, palette = 0, frame = 0;
};

class FadeUploadTest : public ::testing::Test {
 protected:
  DiffHarness h;

  void SetUp() override {
    qel_test::reset_runtime();
    h.place(qel_listing::boot_fade_upload);
    for (int t = 0; t < 64; ++t) h.rom().put8(0x808BA8 + t, static_cast<uint8_t>(wave(t / 2) >> (t % 2 * 8)));
    for (int i = 0; i < 8; ++i) {
      h.rom().put16(0x808BE8 + 2 * i, frame_a(i));
      h.rom().put16(0x808BF8 + 2 * i, frame_b(i));
    }
    for (uint32_t a = 0; a < 0x10000; a += 2) {
      h.rom().put16(0xDE0000 + a, source_word(0xDE0000 + a));
      h.rom().put16(0xDF0000 + a, source_word(0xDF0000 + a));
    }
    h.rom().put16(0xDEEE74, 0x7E7E);
    h.add_routine(0x8089A0, Fade_VBlankUploadBG3AndPalette_M0X0);
  }

  void effect(const Effect& e) {
    h.on_start([e](CpuState& c) {
      c.db = 0x80;  // entered from the bank-$80 level part; its tables are read "(data bank)", the bytes after it
      qel_test::set_wram16(0x7E1DF1, e.state);
      qel_test::set_wram16(0x7E1DF3, e.request);
      qel_test::set_wram16(0x7E1DF5, e.counter);
      qel_test::set_wram16(0x7E1E01, e.palette);
      qel_test::set_wram16(0x7E0000 + wram::FrameCounter, e.frame);
      for (int i = 0; i < 0x100; ++i) g_ram[0x10000 + i] = static_cast<uint8_t>(i ^ 0x5A);
      cpu_write8(&g_cpu, 0x80, 0x2115, 0x80);
      cpu_write8(&g_cpu, 0x80, 0x420C, 0x0E);
    });
  }

  static bool vram_holds(const MachineOutcome& o, uint16_t word, uint32_t source, int words) {
    for (int i = 0; i < words; ++i) {
      if (o.vram[word + i] != source_word(source + 2 * i)) return false;
    }
    return true;
  }
};

// Every state on odd and even frames: body and stream agree; the table start
// of HDMA channel 2 steps back one entry every two frames.
TEST_F(FadeUploadTest, EveryStateAndParityAgrees) {
  for (uint16_t state = 0; state <= 5; ++state) {
    for (const uint16_t frame : {0x0000, 0x0001, 0x0042, 0x0087, 0x00C3, 0x0106}) {
      SCOPED_TRACE(testing::Message() << "state " << state << " frame " << frame);
      effect({state, 0, 0, 0, frame});
      const MachineOutcome o = run_both(h, 0x8089A0);
      qel_test::expect_declared_changes(h, 0x8089A0, kUploadChanges);
      const uint16_t a = static_cast<uint16_t>(31 - ((frame >> 1) & 31));
      EXPECT_EQ(o.dma_registers[12 * 2 + 2] | o.dma_registers[12 * 2 + 3] << 8, 0x1C28 + 3 * a);
      const bool odd = frame & 1;
      EXPECT_EQ(vram_holds(o, 0x5E00, 0xDE0000 + frame_a((frame & 0x0E) / 2), 0x100), state >= 2 && odd);
      EXPECT_EQ(vram_holds(o, 0x5F00, 0xDE0000 + frame_a(frame & 7), 0x100), state >= 4);
      // The $5E00 stream is $200 bytes: not a byte into $5F00.
      if (state < 4) {
        EXPECT_EQ(o.vram[0x5F00], 0);
      }
      EXPECT_EQ(vram_holds(o, 0x6000, 0xDE0000 + frame_b((frame & 0x0E) / 2), 0x200), state == 5 && odd);
      EXPECT_EQ(writes_to(o, 0x2109), state == 5 ? (std::vector<uint8_t>{0x78, 0x7C}) : (std::vector<uint8_t>{0x78}));
      EXPECT_EQ(g_vexarecomp_last_hdmaen, state == 5 ? 0x04 : 0x0E);
      if (state == 5 && odd) {
        int t = frame & 0x7F;
        if (t & 0x40) t ^= 0x7F;
        uint16_t offset = static_cast<uint16_t>((h.rom().get8(0x808BA8 + t) | h.rom().get8(0x808BA9 + t) << 8) >> 1);
        if (frame & 0x80) offset ^= 0xFFFF;
        EXPECT_EQ(word(o, 0x4C), offset);
        EXPECT_EQ(writes_to(o, 0x2111), (std::vector<uint8_t>{static_cast<uint8_t>(offset + frame), 0}));
        EXPECT_EQ(writes_to(o, 0x2112), (std::vector<uint8_t>{0, 0}));
      } else {
        EXPECT_TRUE(writes_to(o, 0x2112).empty());
      }
    }
  }
}

// A pending palette block goes to colours 0-127 once and the flag is cleared.
TEST_F(FadeUploadTest, PaletteBlockIsSentOnce) {
  effect({0, 0, 0, 0x8000, 3});
  const MachineOutcome o = run_both(h, 0x8089A0);
  qel_test::expect_declared_changes(h, 0x8089A0, kUploadChanges);
  for (int c = 0; c < 128; ++c) {
    ASSERT_EQ(o.cgram[c], ((2 * c) ^ 0x5A) | ((2 * c + 1) ^ 0x5A) << 8) << c;
  }
  EXPECT_EQ(o.cgram[128], 0);
  EXPECT_EQ(word(o, 0x1E01), 0);
}

// The two step-downs: 2 to 1 on request 1 fills $5E00; 4 to 3 on request 3
// fills $5F00, loads the lower state's graphics at $6000, zeroes the BG3
// horizontal scroll and turns HDMA off, unless the counter is $0020.
TEST_F(FadeUploadTest, StepDownsNeedTheirRequestAndCounter) {
  struct Case {
    Effect e;
    uint16_t state_after;
  };
  const Case cases[] = {{{2, 1, 0, 0, 2}, 1}, {{2, 0, 0, 0, 2}, 2}, {{4, 3, 0x0010, 0, 2}, 3},
                        {{4, 3, 0x0020, 0, 2}, 4}, {{4, 1, 0x0010, 0, 2}, 4}, {{5, 3, 0x0010, 0, 2}, 5},
                        // Only a counter of exactly $0020 holds state 4; the words are compared whole.
                        {{4, 3, 0x001F, 0, 2}, 3}, {{4, 3, 0x0021, 0, 2}, 3}, {{4, 3, 0x0120, 0, 2}, 3},
                        {{2, 0x0101, 0, 0, 2}, 2}, {{4, 0x0103, 0x0010, 0, 2}, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.e.state << " " << c.e.request << " " << c.e.counter);
    effect(c.e);
    const MachineOutcome o = run_both(h, 0x8089A0);
    qel_test::expect_declared_changes(h, 0x8089A0, kUploadChanges);
    EXPECT_EQ(word(o, 0x1DF1), c.state_after);
    const bool filled_5e = c.e.state == 2 && c.state_after == 1;
    const bool stepped_4 = c.e.state == 4 && c.state_after == 3;
    EXPECT_EQ(o.vram[0x5E00] == 0x7E7E && o.vram[0x5EFF] == 0x7E7E, filled_5e);
    if (filled_5e) {
      EXPECT_EQ(o.vram[0x5F00], 0);  // the fill is $200 bytes
    }
    EXPECT_EQ(o.vram[0x5F00] == 0x7E7E && o.vram[0x5FFF] == 0x7E7E, stepped_4);
    EXPECT_EQ(vram_holds(o, 0x6000, 0xDF0680, 0x200), stepped_4);
    EXPECT_EQ(writes_to(o, 0x2111), stepped_4 ? (std::vector<uint8_t>{0, 0}) : (std::vector<uint8_t>{}));
    if (stepped_4) {
      EXPECT_EQ(g_vexarecomp_last_hdmaen, 0);
    }
  }
}

}  // namespace
