/*
 * Drives the PPU's register ports one byte at a time and checks the latches, addresses and
 * memories that change. w() writes a port given by its offset from $2100, ppu_read() reads one,
 * and the tests then compare the fields of ppu directly. The order of the accesses matters:
 * several ports pair two bytes through a latch, and the memory ports step their address after one
 * byte of a pair. The counter test also points the global g_vexa at a console of its own to supply
 * the timing.
 */
#include <cstdlib>

#include "ppu/tests/ppu_fixture.h"
#include "runtime/rtl.h"
#include "runtime/vexa.h"

namespace {

using ppu_test::PpuTest;

TEST_F(PpuTest, ScrollLatchesShareTheLastByteAcrossLayers) {
  w(0x0D, 0x12);
  w(0x0D, 0x03);
  EXPECT_EQ(ppu->regs.hofs[0], 0x312);
  EXPECT_EQ(ppu->scroll_latch, 0x03);
  EXPECT_EQ(ppu->hscroll_latch, 0x03);
  // Both latches still hold $03 from the BG1 pair, so this one write gives $100 | ($03 & $F8) |
  // ($03 & 7) = $103.
  w(0x0F, 0x01);  // a single write to BG2HOFS
  EXPECT_EQ(ppu->regs.hofs[1], 0x103);

  w(0x10, 0x34);  // BG2VOFS: latch | (value & 3) << 8
  w(0x10, 0x01);
  EXPECT_EQ(ppu->regs.vofs[1], 0x134);
}

TEST_F(PpuTest, Mode7ScrollWritesAlsoFeedBg1) {
  w(0x0D, 0x34);
  w(0x0D, 0x1F);
  EXPECT_EQ(ppu->regs.m7hofs, 0x1F34);
  // The same two bytes feed both registers, but BG1 keeps ten bits: $1F34 & $3F8 = $330, and the
  // fine scroll 4 from the first byte makes $334.
  EXPECT_EQ(ppu->regs.hofs[0], ((0x1F00 | 0x34) & 0x3F8) | (0x34 & 7));
  w(0x1B, 0x00);
  w(0x1B, 0x01);  // M7A = $0100
  w(0x1C, 0xFF);
  w(0x1C, 0xFE);  // M7B = $FEFF
  EXPECT_EQ(ppu->regs.m7[0], 0x0100);
  EXPECT_EQ(static_cast<uint16_t>(ppu->regs.m7[1]), 0xFEFF);
  // Product M7A x (M7B >> 8 as a signed byte) = 256 x -2 = -512.
  EXPECT_EQ(ppu_read(ppu, 0x34), 0x00);
  // In 24 bits -512 is $FFFE00, so the low, middle and high result ports return $00, $FE and $FF.
  EXPECT_EQ(ppu_read(ppu, 0x35), 0xFE);
  EXPECT_EQ(ppu_read(ppu, 0x36), 0xFF);
}

TEST_F(PpuTest, VmainStepsAfterTheChosenByte) {
  w(0x15, 0x80);
  vram_addr(0x1000);
  w(0x18, 0x11);
  EXPECT_EQ(ppu->vram_address, 0x1000);
  w(0x19, 0x22);
  EXPECT_EQ(ppu->vram_address, 0x1001);
  EXPECT_EQ(ppu->mem.vram[0x1000], 0x2211);

  // With bit 7 clear the step follows the low byte. The low write therefore lands at $1001 and
  // moves on before the high byte arrives, which splits the pair over two words.
  w(0x15, 0x00);
  w(0x18, 0x33);
  EXPECT_EQ(ppu->vram_address, 0x1002);
  w(0x19, 0x44);
  EXPECT_EQ(ppu->vram_address, 0x1002);
  EXPECT_EQ(ppu->mem.vram[0x1001], 0x0033);  // the high byte went to the next word
  EXPECT_EQ(ppu->mem.vram[0x1002], 0x4400);

  w(0x15, 0x81);  // increment 32 after the high byte
  w(0x19, 0x55);
  EXPECT_EQ(ppu->vram_address, 0x1022);
  w(0x15, 0x83);
  EXPECT_EQ(ppu->vram_increment, 128);
}

// Remapping rotates the low 8, 9 or 10 address bits for modes 1, 2 and 3, moving the top three of
// them to the bottom. In mode 1 bit 5 becomes bit 0 ($0020 to $0001) and bit 0 becomes bit 3
// ($0001 to $0008).
TEST_F(PpuTest, RemapModeOneTranslatesAddresses) {
  EXPECT_EQ(ppu_getVramRemap(0x0001, 1), 0x0008);
  EXPECT_EQ(ppu_getVramRemap(0x0020, 1), 0x0001);
  EXPECT_EQ(ppu_getVramRemap(0x0001, 2), 0x0008);
  EXPECT_EQ(ppu_getVramRemap(0x0040, 2), 0x0001);
  EXPECT_EQ(ppu_getVramRemap(0x0080, 3), 0x0001);
  w(0x15, 0x84);  // remap 1, step after the high byte
  vram_addr(0x0001);
  w(0x18, 0xAA);
  w(0x19, 0xBB);
  EXPECT_EQ(ppu->mem.vram[0x0008], 0xBBAA);
  EXPECT_EQ(ppu->mem.vram[0x0001], 0);
}

// Reads return a buffer, not the addressed word. Setting the address fills it, and the refill
// after the high byte happens before the step, so the first word is delivered twice: $BEEF, $BEEF,
// then $CAFE.
TEST_F(PpuTest, VramReadPrefetchesOnAddressWrite) {
  ppu->mem.vram[0x2000] = 0xBEEF;
  ppu->mem.vram[0x2001] = 0xCAFE;
  w(0x15, 0x80);
  vram_addr(0x2000);
  EXPECT_EQ(ppu_read(ppu, 0x39), 0xEF);
  EXPECT_EQ(ppu_read(ppu, 0x3A), 0xBE);  // refill from $2000 (the address before the step), then step
  EXPECT_EQ(ppu->vram_address, 0x2001);
  EXPECT_EQ(ppu_read(ppu, 0x39), 0xEF);
  EXPECT_EQ(ppu_read(ppu, 0x3A), 0xBE);  // the buffer now loads $2001
  EXPECT_EQ(ppu_read(ppu, 0x39), 0xFE);
  EXPECT_EQ(ppu_read(ppu, 0x3A), 0xCA);
}

TEST_F(PpuTest, OamWritesCrossIntoTheHighTableAndBack) {
  w(0x02, 0);
  w(0x03, 0);
  // Two bytes make one word, low byte first. The 512 bytes fill words 0 to 255, after which the
  // address wraps to 0 and selects the high table.
  for (int i = 0; i < 512; ++i) w(0x04, static_cast<uint8_t>(i));
  EXPECT_EQ(ppu->mem.oam[0], 0x0100);
  EXPECT_EQ(ppu->mem.oam[255], (511 & 0xFF) << 8 | (510 & 0xFF));
  EXPECT_EQ(ppu->oam_high_table, 1);
  EXPECT_EQ(ppu->oam_address, 0);
  for (int i = 0; i < 32; ++i) w(0x04, static_cast<uint8_t>(0x80 + i));
  for (int i = 0; i < 32; ++i) EXPECT_EQ(ppu->mem.oam_high[i], 0x80 + i);
  // 480 more bytes wrap around the 32 bytes until the address passes 255.
  for (int i = 0; i < 480; ++i) w(0x04, 0x11);
  // 32 + 480 = 512 bytes are again 256 address steps, so the address wraps once more and returns
  // to the low table.
  EXPECT_EQ(ppu->oam_high_table, 0);
  EXPECT_EQ(ppu->oam_address, 0);
  EXPECT_EQ(ppu->mem.oam_high[0], 0x11);
  w(0x04, 0x77);
  w(0x04, 0x66);
  EXPECT_EQ(ppu->mem.oam[0], 0x6677);
}

TEST_F(PpuTest, OamReadsStepLikeWrites) {
  ppu->mem.oam[5] = 0xA1B2;
  ppu->mem.oam_high[3] = 0x5A;
  w(0x02, 5);
  w(0x03, 0);
  EXPECT_EQ(ppu_read(ppu, 0x38), 0xB2);
  EXPECT_EQ(ppu_read(ppu, 0x38), 0xA1);
  EXPECT_EQ(ppu->oam_address, 6);
  w(0x02, 1);
  w(0x03, 1);  // high table, address 1: bytes 2, 3
  // This read returns byte 2 and is dropped; it is needed to reach byte 3 with the next one.
  ppu_read(ppu, 0x38);
  EXPECT_EQ(ppu_read(ppu, 0x38), 0x5A);
}

TEST_F(PpuTest, CgramPortWrapsAndReadsBack) {
  w(0x21, 0);
  // Entry n gets the low byte n and the high byte $80 | (n & $7F), so bit 15 is set in every entry
  // and its masking on read can be seen.
  for (int i = 0; i < 512; ++i) w(0x22, static_cast<uint8_t>(i & 1 ? 0x80 | (i >> 1 & 0x7F) : i >> 1));
  EXPECT_EQ(ppu->cgram_address, 0);
  EXPECT_EQ(ppu->mem.cgram[255], ((0x80 | 0x7F) << 8) | 0xFF);
  w(0x21, 255);
  EXPECT_EQ(ppu_read(ppu, 0x3B), 0xFF);
  EXPECT_EQ(ppu_read(ppu, 0x3B), 0x7F);  // bit 15 is not read back
  EXPECT_EQ(ppu->cgram_address, 0);
}

// Bits 5, 6 and 7 of the written byte select red, green and blue, and the low five bits are the
// new level. Components that are not selected keep their level.
TEST_F(PpuTest, FixedColourWritesSelectComponents) {
  w(0x32, 0xE5);  // all three := 5
  EXPECT_EQ(ppu->regs.coldata, bgr(5, 5, 5));
  w(0x32, 0x9F);  // blue := 31
  w(0x32, 0x22);  // red := 2
  EXPECT_EQ(ppu->regs.coldata, bgr(2, 5, 31));
}

TEST_F(PpuTest, CounterLatchAndStatusFlags) {
  VexaSystem vexa{};
  vexa.timing.h = 1000;
  vexa.timing.v = 0x105;
  g_vexa = &vexa;
  EXPECT_EQ(ppu_read(ppu, 0x37), 0);
  // The latch counts dots, not timing units: 1000 / 4 = 250.
  EXPECT_EQ(ppu->h_counter_latch, 250);
  EXPECT_EQ(ppu_read(ppu, 0x3D), 0x05);
  EXPECT_EQ(ppu_read(ppu, 0x3D), 0x01);
  EXPECT_EQ(ppu_read(ppu, 0x3C), 250);
  EXPECT_EQ(ppu_read(ppu, 0x3F) & 0x40, 0x40);
  EXPECT_EQ(ppu_read(ppu, 0x3F) & 0x40, 0);  // only the first read after $2137
  // Without that reset this second read of the port would return the high part of the counter,
  // which is 0 for 250.
  EXPECT_EQ(ppu_read(ppu, 0x3C), 250);       // $213F reset the read sequence
  ppu_read(ppu, 0x37);
  ppu_read(ppu, 0x3F);
  EXPECT_EQ(ppu_read(ppu, 0x3F) & 0x43, 0x03);
  // vexa is a local object, so the global must be cleared before the test ends. The checks in this
  // test are all EXPECT, which do not return early and skip this line.
  g_vexa = nullptr;
  ppu_read(ppu, 0x37);  // no console: the latch reads 0
  EXPECT_EQ(ppu->v_counter_latch, 0);
  EXPECT_EQ(ppu_read(ppu, 0x3E), 0x01);
  ppu->range_over = 1;
  EXPECT_EQ(ppu_read(ppu, 0x3E), 0x41);
  EXPECT_EQ(ppu_read(ppu, 0x05), 0);  // write-only registers read 0
}

// Bit 15 of the address is dropped when the word is stored but survives in the address itself:
// $8001 writes word $0001 and steps by 32 to $8021. With the remap applied, the word would have
// gone to $0008.
TEST_F(PpuTest, DirectWordWriteStoresWholeWordWithoutRemap) {
  w(0x15, 0x05);  // remap 1, step 32 after the low byte: ignored by the word path except the step
  vram_addr(0x8001);
  ppu_vram_write_word_direct(ppu, 0x1234);
  EXPECT_EQ(ppu->mem.vram[0x0001], 0x1234);
  EXPECT_EQ(ppu->vram_address, 0x8021);
}

// A reset keeps what the host has bound (target, pitch, flags, overlay surface) and clears the
// rest checked here: the capture rectangle, the extra width, the registers and VRAM.
TEST_F(PpuTest, ResetKeepsHostTargetAndOverlayBindings) {
  std::vector<uint32_t> surface(256 * 224);
  ASSERT_TRUE(PpuBindOverlaySurface(ppu, 4, surface.data(), 1024));
  ASSERT_TRUE(PpuSetOverlayCapture(ppu, 4, 0, 0, 10, 10, 0));
  PpuSetExtraSpace(ppu, 43);
  w(0x2C, 0x1F);
  ppu->mem.vram[7] = 9;
  ppu_reset(ppu);
  EXPECT_EQ(ppu->pixels, reinterpret_cast<uint8_t*>(frame.data()));
  EXPECT_EQ(ppu->pitch, 448u * 4);
  EXPECT_EQ(ppu->render_flags, 17u);
  EXPECT_EQ(ppu->overlay_surfaces[4].pixels, reinterpret_cast<uint8_t*>(surface.data()));
  EXPECT_EQ(ppu->overlay_captures[4].x1, 0);
  EXPECT_EQ(ppu->extra_total, 0);
  EXPECT_EQ(ppu->regs.tm, 0);
  EXPECT_EQ(ppu->mem.vram[7], 0);
  EXPECT_EQ(ppu->vram_increment, 1);
}

TEST_F(PpuTest, VblankReloadsOamAddressUnlessBlanked) {
  w(0x02, 0x40);
  w(0x03, 0x01);
  w(0x04, 1);
  w(0x04, 2);
  w(0x33, 0x05);
  ppu_handleVblank(ppu);
  EXPECT_EQ(ppu->oam_address, 0x40);
  EXPECT_EQ(ppu->oam_high_table, 1);
  EXPECT_EQ(ppu->interlace, 1);
  EXPECT_EQ(ppu_checkOverscan(ppu), 1);
  // Under forced blank the reload is skipped, so the address stays at $41, one word past the $40
  // it was reloaded to.
  w(0x00, 0x80);
  w(0x04, 1);
  w(0x04, 2);
  ppu_handleVblank(ppu);
  EXPECT_EQ(ppu->oam_address, 0x41);
}

}  // namespace
