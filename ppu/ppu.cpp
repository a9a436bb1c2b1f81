// Picture unit record, register ports, VRAM/CGRAM/OAM access and the
// "PPU0" / "PPI0" snapshot blocks.
#include "ppu/ppu.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "runtime/rtl.h"
#include "runtime/saveload.h"
#include "runtime/vexa.h"
#include "ppu/ws_shadow.h"

static_assert(std::endian::native == std::endian::little, "snapshot blocks are stored little-endian");

// The record starts zeroed, which leaves vram_increment at 0; ppu_reset sets it to 1, so reset
// follows init before the ports are used.
Ppu* ppu_init() { return static_cast<Ppu*>(calloc(1, sizeof(Ppu))); }

void ppu_free(Ppu* ppu) { free(ppu); }

void ppu_reset(Ppu* ppu) {
  // The host drawing target, the render flags and the overlay surface
  // bindings belong to the host and survive a console reset.
  uint8_t* pixels = ppu->pixels;
  const uint32_t pitch = ppu->pitch;
  const uint32_t render_flags = ppu->render_flags;
  PpuOverlaySurface surfaces[5];
  memcpy(surfaces, ppu->overlay_surfaces, sizeof(surfaces));
  memset(ppu, 0, sizeof(Ppu));
  ppu->pixels = pixels;
  ppu->pitch = pitch;
  ppu->render_flags = render_flags;
  memcpy(ppu->overlay_surfaces, surfaces, sizeof(surfaces));
  ppu->vram_increment = 1;
}

// Rotates the low 8, 9 or 10 address bits left by three for modes 1, 2 and 3 and keeps the bits
// above. In mode 1 address 0x0021 becomes 0x0009: the column 1 moves up to 0x08 and the top bits
// 001 move to the bottom.
uint16_t ppu_getVramRemap(uint16_t a, int mode) {
  switch (mode & 3) {
    case 1: return static_cast<uint16_t>((a & 0xFF00) | ((a << 3) & 0xFF) | ((a >> 5) & 7));
    case 2: return static_cast<uint16_t>((a & 0xFE00) | ((a << 3) & 0x1FF) | ((a >> 6) & 7));
    case 3: return static_cast<uint16_t>((a & 0xFC00) | ((a << 3) & 0x3FF) | ((a >> 7) & 7));
    default: return a;
  }
}

namespace {

// Bit 15 of the address is dropped, so the upper half mirrors the 32768 words.
inline uint16_t vram_index(const Ppu* ppu) {
  return static_cast<uint16_t>(ppu_getVramRemap(ppu->vram_address, ppu->vram_remap_mode) & 0x7FFF);
}

// A scroll value takes two writes, low byte first, and the register changes at both. From cleared
// latches, 0x35 gives 0x100 for the moment; 0x01 then gives 0x130 from the scroll latch plus 5
// from the low bits in the horizontal latch, so 0x135.
void write_hofs(Ppu* ppu, int layer, uint8_t value) {
  ppu->regs.hofs[layer] = static_cast<uint16_t>((((value << 8) | ppu->scroll_latch) & 0x3F8) | (ppu->hscroll_latch & 7));
  ppu->scroll_latch = value;
  ppu->hscroll_latch = value;
}

// Shares scroll_latch with the horizontal writes but leaves hscroll_latch alone, so mixing the
// ports between the two bytes of a value changes the result.
void write_vofs(Ppu* ppu, int layer, uint8_t value) {
  ppu->regs.vofs[layer] = static_cast<uint16_t>(ppu->scroll_latch | ((value & 3) << 8));
  ppu->scroll_latch = value;
}

// Joins the previous byte written through the mode 7 latch with the low five bits of this one.
// Scroll, centre and matrix registers share that latch, so the two bytes of a value must follow
// each other.
uint16_t mode7_13bit(Ppu* ppu, uint8_t value) {
  const uint16_t v = static_cast<uint16_t>(ppu->mode7_latch | ((value & 0x1F) << 8));
  ppu->mode7_latch = value;
  return v;
}

// One step of the OAM port after the second byte of a pair.
void oam_step(Ppu* ppu) {
  ppu->oam_second_byte = 0;
  ppu->oam_address = static_cast<uint8_t>(ppu->oam_address + 1);
  // The address wraps after 256 words, which moves the port from the low table to the high table,
  // and after 256 more steps back again.
  if (ppu->oam_address == 0) ppu->oam_high_table ^= 1;
}

void oam_write(Ppu* ppu, uint8_t value) {
  if (ppu->oam_high_table) {
    // High-table bytes are stored at once, without the latch. The 32 bytes repeat every 16 word
    // addresses.
    ppu->mem.oam_high[((ppu->oam_address & 15) * 2 + ppu->oam_second_byte) & 31] = value;
    if (ppu->oam_second_byte == 0) {
      ppu->oam_second_byte = 1;
    } else {
      oam_step(ppu);
    }
    return;
  }
  if (ppu->oam_second_byte == 0) {
    // The first byte just waits in the latch; the word in OAM changes as a whole with the second.
    ppu->oam_latch = value;
    ppu->oam_second_byte = 1;
    return;
  }
  ppu->mem.oam[ppu->oam_address] = static_cast<uint16_t>(ppu->oam_latch | (value << 8));
  oam_step(ppu);
}

uint8_t oam_read(Ppu* ppu) {
  uint8_t result;
  if (ppu->oam_high_table) {
    result = ppu->mem.oam_high[(ppu->oam_address * 2 + ppu->oam_second_byte) & 31];
  } else {
    const uint16_t word = ppu->mem.oam[ppu->oam_address];
    result = static_cast<uint8_t>(ppu->oam_second_byte ? word >> 8 : word);
  }
  if (ppu->oam_second_byte == 0) {
    ppu->oam_second_byte = 1;
  } else {
    oam_step(ppu);
  }
  return result;
}

void vram_write_byte(Ppu* ppu, uint8_t value, bool high) {
  const uint16_t index = vram_index(ppu);
  uint16_t& word = ppu->mem.vram[index];
  word = high ? static_cast<uint16_t>((word & 0x00FF) | (value << 8)) : static_cast<uint16_t>((word & 0xFF00) | value);
  // Told after the store with the full word, both halves included, and with the remapped index
  // rather than the port address.
  WsShadowOnVramWrite(index, word);
  // Only one of the two ports steps the address, chosen by vram_increment_high. With it set, a
  // word is written low byte first, since the high write moves on.
  if ((ppu->vram_increment_high != 0) == high) ppu->vram_address = static_cast<uint16_t>(ppu->vram_address + ppu->vram_increment);
}

// Returns the buffered word, not the one at the address, and refills the buffer before stepping.
// After the address is set to 0x1000 the stepping port therefore yields word 0x1000 twice and then
// 0x1001, so callers discard the first read.
uint8_t vram_read_byte(Ppu* ppu, bool high) {
  const uint8_t result = static_cast<uint8_t>(high ? ppu->vram_read_buffer >> 8 : ppu->vram_read_buffer);
  if ((ppu->vram_increment_high != 0) == high) {
    ppu->vram_read_buffer = ppu->mem.vram[vram_index(ppu)];
    ppu->vram_address = static_cast<uint16_t>(ppu->vram_address + ppu->vram_increment);
  }
  return result;
}

}  // namespace

// Takes the low byte of a $21xx register. Most cases just store the value for the drawers; the
// ports with an address or a latch also advance their state, so the order of writes matters there.
// Unknown registers are ignored.
void ppu_write(Ppu* ppu, uint8_t reg, uint8_t value) {
  PpuRegisters& r = ppu->regs;
  switch (reg) {
    case 0x00: r.inidisp = value; break;
    case 0x01:
      r.obsel = value;
      // Counts writes to 0x01, 0x04 and 0x33, even when they store the same value.
      ++ppu->oam_generation;
      break;
    case 0x02:
      r.oamaddl = value;
      ppu->oam_address = value;
      // Either address write reloads both parts of the address from the registers and restarts at
      // the first byte of a pair, dropping a half-written word.
      ppu->oam_high_table = r.oamaddh & 1;
      ppu->oam_second_byte = 0;
      break;
    case 0x03:
      r.oamaddh = value;
      ppu->oam_high_table = value & 1;
      ppu->oam_address = r.oamaddl;
      ppu->oam_second_byte = 0;
      break;
    case 0x04:
      oam_write(ppu, value);
      ++ppu->oam_generation;
      break;
    case 0x05: r.bgmode = value; break;
    case 0x06:
      r.mosaic = value;
      ppu->mosaic_start_line = 0;
      break;
    case 0x07: case 0x08: case 0x09: case 0x0A: r.bgsc[reg - 0x07] = value; break;
    case 0x0B: case 0x0C: r.bgnba[reg - 0x0B] = value; break;
    case 0x0D:
      // This port feeds both the mode 7 scroll and the BG1 scroll. Each has its own latch, so one
      // write updates both without disturbing the other.
      r.m7hofs = mode7_13bit(ppu, value);
      write_hofs(ppu, 0, value);
      break;
    case 0x0E:
      r.m7vofs = mode7_13bit(ppu, value);
      write_vofs(ppu, 0, value);
      break;
    // Odd registers map to layers 1 to 3: 0x0F gives 1, 0x11 gives 2 and 0x13 gives 3.
    case 0x0F: case 0x11: case 0x13: write_hofs(ppu, (reg - 0x0D) >> 1, value); break;
    case 0x10: case 0x12: case 0x14: write_vofs(ppu, (reg - 0x0E) >> 1, value); break;
    case 0x15: {
      static constexpr uint8_t kIncrements[4] = {1, 32, 128, 128};
      // Steps in words; settings 2 and 3 are both 128.
      ppu->vram_increment = kIncrements[value & 3];
      ppu->vram_remap_mode = (value >> 2) & 3;
      ppu->vram_increment_high = value >> 7;
      break;
    }
    case 0x16:
    case 0x17:
      ppu->vram_address = reg == 0x16 ? static_cast<uint16_t>((ppu->vram_address & 0xFF00) | value)
                                      : static_cast<uint16_t>((ppu->vram_address & 0x00FF) | (value << 8));
      // Filled at each half of the address write, so the first data read already has the word.
      // This is the fetch that vram_read_byte depends on.
      ppu->vram_read_buffer = ppu->mem.vram[vram_index(ppu)];
      break;
    case 0x18: vram_write_byte(ppu, value, false); break;
    case 0x19: vram_write_byte(ppu, value, true); break;
    case 0x1A: r.m7sel = value; break;
    case 0x1B: case 0x1C: case 0x1D: case 0x1E:
      // Low byte first, through the latch shared with the 13-bit registers: 0x40 then 0x01 gives
      // 0x0140.
      r.m7[reg - 0x1B] = static_cast<int16_t>(ppu->mode7_latch | (value << 8));
      ppu->mode7_latch = value;
      break;
    case 0x1F: r.m7x = mode7_13bit(ppu, value); break;
    case 0x20: r.m7y = mode7_13bit(ppu, value); break;
    case 0x21:
      ppu->cgram_address = value;
      ppu->cgram_second_byte = 0;
      break;
    case 0x22:
      // As with OAM, a colour is stored whole on the second byte. Writing 0x21 between the two
      // drops the first.
      if (ppu->cgram_second_byte == 0) {
        ppu->cgram_latch = value;
        ppu->cgram_second_byte = 1;
      } else {
        ppu->mem.cgram[ppu->cgram_address] = static_cast<uint16_t>(ppu->cgram_latch | (value << 8));
        ppu->cgram_address = static_cast<uint8_t>(ppu->cgram_address + 1);
        ppu->cgram_second_byte = 0;
      }
      break;
    case 0x23: case 0x24: case 0x25: r.wsel[reg - 0x23] = value; break;
    case 0x26: case 0x27: case 0x28: case 0x29: r.wh[reg - 0x26] = value; break;
    case 0x2A: r.wbglog = value; break;
    case 0x2B: r.wobjlog = value; break;
    case 0x2C: r.tm = value; break;
    case 0x2D: r.ts = value; break;
    case 0x2E: r.tmw = value; break;
    case 0x2F: r.tsw = value; break;
    case 0x30: r.cgwsel = value; break;
    case 0x31: r.cgadsub = value; break;
    case 0x32: {
      // The top three bits choose which channels take the low five bits; the others keep their
      // value. 0xE4 sets all three to 4, which makes 0x1084.
      uint16_t c = r.coldata;
      if (value & 0x80) c = static_cast<uint16_t>((c & ~(0x1F << 10)) | ((value & 0x1F) << 10));
      if (value & 0x40) c = static_cast<uint16_t>((c & ~(0x1F << 5)) | ((value & 0x1F) << 5));
      if (value & 0x20) c = static_cast<uint16_t>((c & ~0x1F) | (value & 0x1F));
      r.coldata = c;
      break;
    }
    case 0x33:
      r.setini = value;
      ++ppu->oam_generation;
      break;
    default: break;
  }
}

uint16_t ppu_vram_address(const Ppu* ppu) { return ppu->vram_address; }

// Stores a whole word at the plain address, without the remap, and steps whatever
// vram_increment_high says. The result can therefore differ from a pair of port writes while a
// remap mode is set. The read buffer is left as it was.
void ppu_vram_write_word_direct(Ppu* ppu, uint16_t value) {
  const uint16_t index = ppu->vram_address & 0x7FFF;
  ppu->mem.vram[index] = value;
  WsShadowOnVramWrite(index, value);
  ppu->vram_address = static_cast<uint16_t>(ppu->vram_address + ppu->vram_increment);
}

uint8_t ppu_read(Ppu* ppu, uint8_t reg) {
  switch (reg) {
    case 0x34: case 0x35: case 0x36: {
      // Signed 16-bit by signed 8-bit multiply, read back one byte at a time from the low end.
      // With m7[0] = 320 and a high byte of 0xFF (-1) in m7[1] the product is -320, read as 0xC0,
      // 0xFE, 0xFF.
      const int32_t product = static_cast<int32_t>(ppu->regs.m7[0]) * static_cast<int8_t>(ppu->regs.m7[1] >> 8);
      return static_cast<uint8_t>(static_cast<uint32_t>(product) >> (8 * (reg - 0x34)));
    }
    case 0x37:
      // Four units of timing.h make one dot. Without a running machine both counters latch as 0.
      ppu->h_counter_latch = g_vexa != nullptr ? static_cast<uint16_t>(g_vexa->timing.h / 4) : 0;
      ppu->v_counter_latch = g_vexa != nullptr ? g_vexa->timing.v : 0;
      // Makes the next read of either counter start with its low byte.
      ppu->h_counter_second = 0;
      ppu->v_counter_second = 0;
      ppu->counters_latched = 1;
      return 0;
    case 0x38: return oam_read(ppu);
    case 0x39: return vram_read_byte(ppu, false);
    case 0x3A: return vram_read_byte(ppu, true);
    case 0x3B: {
      const uint16_t c = ppu->mem.cgram[ppu->cgram_address];
      // Uses the same byte selector and address as the write port, so a single read between two
      // writes shifts the pair.
      if (ppu->cgram_second_byte == 0) {
        ppu->cgram_second_byte = 1;
        return static_cast<uint8_t>(c);
      }
      ppu->cgram_second_byte = 0;
      ppu->cgram_address = static_cast<uint8_t>(ppu->cgram_address + 1);
      // Colours have 15 bits, so the top bit reads as 0 even if one was stored.
      return static_cast<uint8_t>((c >> 8) & 0x7F);
    }
    case 0x3C:
    case 0x3D: {
      const uint16_t latch = reg == 0x3C ? ppu->h_counter_latch : ppu->v_counter_latch;
      uint8_t& second = reg == 0x3C ? ppu->h_counter_second : ppu->v_counter_second;
      // Reads alternate between the low byte and bit 8: a latch of 0x0104 gives 0x04, then 0x01.
      const uint8_t result = static_cast<uint8_t>(second ? (latch >> 8) & 1 : latch & 0xFF);
      second ^= 1;
      return result;
    }
    case 0x3E: return static_cast<uint8_t>((ppu->time_over << 7) | (ppu->range_over << 6) | 1);
    case 0x3F: {
      // Built before the flag is cleared, because the read itself acknowledges the latch and
      // rewinds both counter selectors.
      const uint8_t result = static_cast<uint8_t>((ppu->frame_field << 7) | (ppu->counters_latched << 6) | 3);
      ppu->counters_latched = 0;
      ppu->h_counter_second = 0;
      ppu->v_counter_second = 0;
      return result;
    }
    default: return 0;
  }
}

int ppu_checkOverscan(Ppu* ppu) {
  ppu->overscan = (ppu->regs.setini >> 2) & 1;
  return ppu->overscan;
}

void ppu_handleVblank(Ppu* ppu) {
  // The OAM address goes back to its register value just while forced blank (bit 7) is off;
  // otherwise the port keeps its position.
  if ((ppu->regs.inidisp & 0x80) == 0) {
    ppu->oam_address = ppu->regs.oamaddl;
    ppu->oam_high_table = ppu->regs.oamaddh & 1;
    ppu->oam_second_byte = 0;
  }
  ppu->interlace = ppu->regs.setini & 1;
}

// ---- Snapshots ----

void ppu_saveload(Ppu* ppu, SaveLoadStream* stream) {
  uint8_t header[8] = {'P', 'P', 'U', '0', 0x60, 0x04, 0x01, 0x00};
  saveload_transfer(stream, header, sizeof(header));
  // Both structs are moved as raw bytes, so their field order and sizes are the snapshot format;
  // changing them breaks existing snapshots.
  saveload_transfer(stream, &ppu->regs, sizeof(ppu->regs));
  saveload_transfer(stream, &ppu->mem, sizeof(ppu->mem));
  if (!saveload_saving(stream)) ppu->regs.wsel[3] = 0;  // never written by a port
}

namespace {

// Has to cover exactly the bytes that ppi0_fields moves, as the payload buffer has this size.
constexpr size_t kPpi0Payload = 38;

// Moves every internal latch between the record and the 38-byte payload.
template <bool kToBytes>
void ppi0_fields(Ppu* ppu, uint8_t* bytes) {
  size_t pos = 0;
  // One list of fields serves both directions, so saving and loading keep the same order. Each
  // field sits directly after the one before, with no padding, hence memcpy instead of a cast.
  auto field = [&](auto& value) {
    if constexpr (kToBytes) {
      memcpy(bytes + pos, &value, sizeof(value));
    } else {
      memcpy(&value, bytes + pos, sizeof(value));
    }
    pos += sizeof(value);
  };
  // The order and type widths below are the stored format; a new field needs a new payload size.
  field(ppu->vram_address);
  field(ppu->vram_increment_high);
  field(ppu->vram_remap_mode);
  field(ppu->vram_increment);
  field(ppu->vram_read_buffer);
  field(ppu->cgram_address);
  field(ppu->cgram_second_byte);
  field(ppu->cgram_latch);
  field(ppu->oam_address);
  field(ppu->oam_high_table);
  field(ppu->oam_second_byte);
  field(ppu->oam_latch);
  field(ppu->time_over);
  field(ppu->range_over);
  field(ppu->scroll_latch);
  field(ppu->hscroll_latch);
  field(ppu->mosaic_start_line);
  field(ppu->mode7_latch);
  field(ppu->mode7_origin_x);
  field(ppu->mode7_origin_y);
  field(ppu->frame_field);
  field(ppu->overscan);
  field(ppu->interlace);
  field(ppu->h_counter_latch);
  field(ppu->v_counter_latch);
  field(ppu->h_counter_second);
  field(ppu->v_counter_second);
  field(ppu->counters_latched);
}

// Loaded bytes can hold any value, but the ports toggle flags with ^= 1 and add them to indices. A
// loaded oam_high_table of 2 would toggle between 2 and 3 and never return to the low table.
inline void as_flag(uint8_t& v) { v = v != 0 ? 1 : 0; }

}  // namespace

void ppu_saveload_internal(Ppu* ppu, SaveLoadStream* stream) {
  uint8_t header[8] = {'P', 'P', 'I', '0', static_cast<uint8_t>(kPpi0Payload), 0, 0, 0};
  uint8_t payload[kPpi0Payload] = {};
  if (saveload_saving(stream)) {
    ppi0_fields<true>(ppu, payload);
    saveload_transfer(stream, header, sizeof(header));
    saveload_transfer(stream, payload, sizeof(payload));
    return;
  }
  saveload_transfer(stream, header, sizeof(header));
  // Read into a local buffer first, so the record is not touched until the whole block has
  // arrived.
  saveload_transfer(stream, payload, sizeof(payload));
  if (stream->error) return;  // a short block leaves the latches as they were
  ppi0_fields<false>(ppu, payload);
  as_flag(ppu->vram_increment_high);
  as_flag(ppu->cgram_second_byte);
  as_flag(ppu->oam_high_table);
  as_flag(ppu->oam_second_byte);
  as_flag(ppu->time_over);
  as_flag(ppu->range_over);
  as_flag(ppu->frame_field);
  as_flag(ppu->overscan);
  as_flag(ppu->interlace);
  as_flag(ppu->h_counter_second);
  as_flag(ppu->v_counter_second);
  as_flag(ppu->counters_latched);
  // The remap mode selects a row of the translation table.
  ppu->vram_remap_mode &= 3;
}

// Gives the internal latches defined values when a snapshot brought none. Some are derived from
// the registers and VRAM, so it has to run after those are loaded.
void ppu_reset_internal_after_legacy_load(Ppu* ppu) {
  ppu->vram_address = 0;
  ppu->vram_increment_high = 0;
  ppu->vram_remap_mode = 0;
  ppu->vram_increment = 1;
  // Matches the address of 0 set above, as a write to the address port would have fetched it.
  ppu->vram_read_buffer = ppu->mem.vram[0];
  ppu->cgram_address = 0;
  ppu->cgram_second_byte = 0;
  ppu->cgram_latch = 0;
  // The OAM position and, further down, overscan and interlace can be rebuilt from the restored
  // registers; the other latches start as after a reset.
  ppu->oam_address = ppu->regs.oamaddl;
  ppu->oam_high_table = ppu->regs.oamaddh & 1;
  ppu->oam_second_byte = 0;
  ppu->oam_latch = 0;
  ppu->time_over = 0;
  ppu->range_over = 0;
  ppu->scroll_latch = 0;
  ppu->hscroll_latch = 0;
  ppu->mosaic_start_line = 0;
  ppu->mode7_latch = 0;
  ppu->mode7_origin_x = 0;
  ppu->mode7_origin_y = 0;
  ppu->frame_field = 0;
  ppu->overscan = (ppu->regs.setini >> 2) & 1;
  ppu->interlace = ppu->regs.setini & 1;
  ppu->h_counter_latch = 0;
  ppu->v_counter_latch = 0;
  ppu->h_counter_second = 0;
  ppu->v_counter_second = 0;
  ppu->counters_latched = 0;
}
