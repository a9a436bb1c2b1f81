/*
 * Saves and loads the PPU through memory streams and checks the layout of the bytes as well as the
 * restored state. A full save is two blocks in a fixed order: ppu_saveload() handles the registers
 * and memories, and ppu_saveload_internal() the latches. Loads must call the two in that same
 * order on one stream. The last test covers state that has no second block, where the latches are
 * rebuilt from the registers.
 */
#include <cstring>
#include <random>

#include "ppu/tests/ppu_fixture.h"
#include "runtime/saveload.h"

namespace {

using ppu_test::PpuTest;

// Runs the save twice: the first pass has no buffer and yields the size through its position, the
// second writes into a vector of exactly that size. Both passes must make the same calls, or the
// size will not match.
std::vector<uint8_t> save_blocks(Ppu* ppu, bool internal) {
  SaveLoadStream measure = saveload_memory_stream(nullptr, 0, true);
  ppu_saveload(ppu, &measure);
  if (internal) ppu_saveload_internal(ppu, &measure);
  std::vector<uint8_t> out(measure.position);
  SaveLoadStream s = saveload_memory_stream(out.data(), out.size(), true);
  ppu_saveload(ppu, &s);
  if (internal) ppu_saveload_internal(ppu, &s);
  EXPECT_EQ(s.error, 0);
  EXPECT_EQ(s.position, out.size());
  return out;
}

class PpuSaveTest : public PpuTest {
 protected:
  void fill_random_state(uint32_t seed) {
    std::mt19937 rng(seed);
    // The memories are filled directly, and the data ports $04, $18, $19 and $22 are skipped below
    // because writing them would change these contents. Two writes to each other register complete
    // the ones that take a pair of bytes. The seed makes the state repeatable.
    for (uint16_t& v : ppu->mem.vram) v = static_cast<uint16_t>(rng());
    for (uint16_t& v : ppu->mem.cgram) v = static_cast<uint16_t>(rng());
    for (uint16_t& v : ppu->mem.oam) v = static_cast<uint16_t>(rng());
    for (uint8_t& v : ppu->mem.oam_high) v = static_cast<uint8_t>(rng());
    for (int reg = 0; reg <= 0x33; ++reg) {
      if (reg == 0x04 || reg == 0x18 || reg == 0x19 || reg == 0x22) continue;
      w(static_cast<uint8_t>(reg), static_cast<uint8_t>(rng()));
      w(static_cast<uint8_t>(reg), static_cast<uint8_t>(rng()));
    }
    // A single write to each port leaves it halfway through a byte pair, so the second-byte flags
    // and their latches are part of the saved state.
    w(0x04, 0x12);
    w(0x22, 0x34);
    ppu->mode7_origin_x = -123456;
    ppu->mode7_origin_y = 987654;
    ppu->h_counter_latch = 0x155;
    ppu->v_counter_latch = 0x10A;
    ppu->h_counter_second = 1;
    ppu->counters_latched = 1;
    ppu->frame_field = 1;
  }
};

TEST_F(PpuSaveTest, BlocksHaveExactSizesAndOffsets) {
  fill_random_state(1);
  const std::vector<uint8_t> bytes = save_blocks(ppu, true);
  // The memories take 512 + 512 + 32 + 65536 = 66592 bytes: CGRAM, OAM, the OAM high table and
  // VRAM. This is an ASSERT because the fixed offsets below rely on the size.
  ASSERT_EQ(bytes.size(), 8u + 64u + 66592u + 46u);
  // The tag is followed by the payload length in little-endian order: $00010460 = 64 + 66592,
  // without the header itself.
  const uint8_t ppu0[8] = {'P', 'P', 'U', '0', 0x60, 0x04, 0x01, 0x00};
  EXPECT_EQ(memcmp(bytes.data(), ppu0, 8), 0);
  EXPECT_EQ(memcmp(bytes.data() + 8, &ppu->regs, 64), 0);
  EXPECT_EQ(bytes[8 + 14], ppu->regs.hofs[0] & 0xFF);  // BG1HOFS at byte 14, little-endian
  EXPECT_EQ(bytes[8 + 63], ppu->regs.cgwsel);
  EXPECT_EQ(bytes[8 + 51], 0);
  const size_t mem = 8 + 64;
  EXPECT_EQ(bytes[mem + 2], ppu->mem.cgram[1] & 0xFF);
  EXPECT_EQ(bytes[mem + 512 + 3], ppu->mem.oam[1] >> 8);
  EXPECT_EQ(bytes[mem + 1024 + 5], ppu->mem.oam_high[5]);
  EXPECT_EQ(bytes[mem + 1056 + 2 * 0x7FFF + 1], ppu->mem.vram[0x7FFF] >> 8);

  const size_t ppi = mem + 66592;
  const uint8_t ppi0[8] = {'P', 'P', 'I', '0', 38, 0, 0, 0};
  EXPECT_EQ(memcmp(bytes.data() + ppi, ppi0, 8), 0);
  const uint8_t* p = bytes.data() + ppi + 8;
  EXPECT_EQ(p[0] | p[1] << 8, ppu->vram_address);
  EXPECT_EQ(p[4], ppu->vram_increment);
  EXPECT_EQ(p[5] | p[6] << 8, ppu->vram_read_buffer);
  EXPECT_EQ(p[15], ppu->range_over);
  EXPECT_EQ(p[18], ppu->mosaic_start_line);
  int32_t ox;
  memcpy(&ox, p + 20, 4);
  EXPECT_EQ(ox, -123456);
  EXPECT_EQ(p[28], 1);  // frame_field
  EXPECT_EQ(p[31] | p[32] << 8, 0x155);
  EXPECT_EQ(p[35], 1);  // h_counter_second
  EXPECT_EQ(p[37], 1);  // counters_latched
}

TEST_F(PpuSaveTest, RoundTripRestoresRegistersMemoriesAndLatches) {
  fill_random_state(2);
  const std::vector<uint8_t> bytes = save_blocks(ppu, true);
  Ppu* copy = ppu_init();
  ppu_reset(copy);
  // The stream takes a mutable pointer for both directions, so the const has to be cast away;
  // false selects loading.
  SaveLoadStream s = saveload_memory_stream(const_cast<uint8_t*>(bytes.data()), bytes.size(), false);
  ppu_saveload(copy, &s);
  ppu_saveload_internal(copy, &s);
  ASSERT_EQ(s.error, 0);
  EXPECT_EQ(s.position, bytes.size());
  EXPECT_EQ(memcmp(&copy->regs, &ppu->regs, sizeof(ppu->regs)), 0);
  EXPECT_EQ(memcmp(&copy->mem, &ppu->mem, sizeof(ppu->mem)), 0);
  // Saving the copy again compares the whole latch block too, including the fields that no check
  // here names.
  EXPECT_EQ(save_blocks(copy, true), bytes);
  ppu_free(copy);
}

TEST_F(PpuSaveTest, LoadNormalisesFlagsAndMasksTheRemapMode) {
  std::vector<uint8_t> bytes = save_blocks(ppu, true);
  uint8_t* p = bytes.data() + 8 + 64 + 66592 + 8;
  const int flag_offsets[] = {2, 8, 11, 12, 14, 15, 28, 29, 30, 35, 36, 37};
  // $5C is nonzero but has bit 0 clear, so a load that masked the byte with 1 would give 0. The
  // flags must come from a test against zero.
  for (int off : flag_offsets) p[off] = 0x5C;
  // The remap mode keeps its low two bits: $FE & 3 = 2.
  p[3] = 0xFE;  // remap mode
  SaveLoadStream s = saveload_memory_stream(bytes.data(), bytes.size(), false);
  ppu_saveload(ppu, &s);
  ppu_saveload_internal(ppu, &s);
  ASSERT_EQ(s.error, 0);
  EXPECT_EQ(ppu->vram_increment_high, 1);
  EXPECT_EQ(ppu->cgram_second_byte, 1);
  EXPECT_EQ(ppu->oam_high_table, 1);
  EXPECT_EQ(ppu->oam_second_byte, 1);
  EXPECT_EQ(ppu->time_over, 1);
  EXPECT_EQ(ppu->range_over, 1);
  EXPECT_EQ(ppu->frame_field, 1);
  EXPECT_EQ(ppu->overscan, 1);
  EXPECT_EQ(ppu->interlace, 1);
  EXPECT_EQ(ppu->h_counter_second, 1);
  EXPECT_EQ(ppu->v_counter_second, 1);
  EXPECT_EQ(ppu->counters_latched, 1);
  EXPECT_EQ(ppu->vram_remap_mode, 2);
  EXPECT_EQ(ppu->mosaic_start_line, 0);  // byte 18 untouched
}

TEST_F(PpuSaveTest, ShortInternalBlockLeavesLatchesAlone) {
  std::vector<uint8_t> bytes = save_blocks(ppu, true);
  ppu->vram_address = 0x1234;
  // Only the last byte of the second block is cut off, so the first block still loads. The length
  // has to be checked before any latch is assigned, or vram_address would already be overwritten
  // when the error is found.
  SaveLoadStream s = saveload_memory_stream(bytes.data(), bytes.size() - 1, false);
  ppu_saveload(ppu, &s);
  ppu_saveload_internal(ppu, &s);
  EXPECT_EQ(s.error, 1);
  EXPECT_EQ(ppu->vram_address, 0x1234);
}

TEST_F(PpuSaveTest, LegacyRebuildDerivesLatchesFromRegisters) {
  fill_random_state(3);
  // The registers are set directly, not through w(), so the live latches keep their old values and
  // the expected ones can only come from the rebuild.
  ppu->regs.oamaddl = 0x21;
  ppu->regs.oamaddh = 0x81;
  ppu->regs.setini = 0x05;
  ppu->mem.vram[0] = 0x4242;
  ppu_reset_internal_after_legacy_load(ppu);
  // The VRAM port goes back to fixed values, address 0 and a step of 1 after the low byte, and its
  // buffer is refilled from word 0. The OAM address and the overscan and interlace flags are taken
  // from the registers; bit 0 of $81 selects the high table.
  EXPECT_EQ(ppu->vram_address, 0);
  EXPECT_EQ(ppu->vram_increment, 1);
  EXPECT_EQ(ppu->vram_increment_high, 0);
  EXPECT_EQ(ppu->vram_read_buffer, 0x4242);
  EXPECT_EQ(ppu->oam_address, 0x21);
  EXPECT_EQ(ppu->oam_high_table, 1);
  EXPECT_EQ(ppu->overscan, 1);
  EXPECT_EQ(ppu->interlace, 1);
  EXPECT_EQ(ppu->mode7_origin_x, 0);
  EXPECT_EQ(ppu->counters_latched, 0);
  EXPECT_EQ(ppu->frame_field, 0);
}

}  // namespace
