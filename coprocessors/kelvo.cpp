// The Kelvo: record and lifecycle, the main CPU's side (register window, ROM
// mapping, direct pointers, the IRQ line), the Kelvo CPU's bus and run loop,
// the H/V timer, the arithmetic unit, the bit reader, DMA, both kinds of
// character conversion and the save-state block.
#include "coprocessors/kelvo.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "runtime/saveload.h"

static_assert(std::endian::native == std::endian::little, "the save-state blocks are stored in host order");

namespace {

constexpr uint32_t kMask24 = 0xFFFFFF;
constexpr uint64_t kMask40 = 0xFFFFFFFFFFull;
// Works as a wrap only while the internal RAM size is a power of two; $3000 and $0000 then both
// land on byte 0.
constexpr uint32_t kIramMask = kKelvoInternalRamSize - 1;
// One line is 1,364 master cycles and a frame 262 lines; the linear timer
// counts 2,048 cycles per "line" and 512 of them.
constexpr uint32_t kLineCycles = 1364, kFrameLines = 262;
// The largest values the two counters can take in either timer mode, so loaded counters are
// reduced by these.
constexpr uint32_t kLinearCycles = 2048, kLinearLines = 512;
// Cycles the CPU charges for taking an interrupt.
constexpr int kInterruptEntryCycles = 7;

inline bool low_bank(uint8_t bank) { return (bank & 0x40) == 0; }  // $00-$3F, $80-$BF
inline bool in_register_window(uint16_t a) { return a >= 0x2200 && a < 0x2400; }
inline bool in_iram_window(uint16_t a) { return a >= 0x3000 && a < 0x3800; }
inline bool in_sram_window(uint16_t a) { return a >= 0x6000 && a < 0x8000; }
inline uint8_t bit(uint8_t v, unsigned n) { return static_cast<uint8_t>((v >> n) & 1); }

// Mirrors an offset into a memory: a mask for a power-of-two size, a division otherwise, so offset
// 0x1C0000 in a memory of 0x180000 bytes gives 0x40000. A size of 0 would return the offset
// unchanged, so callers that index with the result check the size first.
inline uint32_t reduce(uint32_t offset, uint32_t size) {
  return (size & (size - 1)) == 0 ? offset & (size - 1) : offset % size;
}

inline void set_low(uint16_t* field, uint8_t v) { *field = static_cast<uint16_t>((*field & 0xFF00) | v); }
inline void set_high(uint16_t* field, uint8_t v) { *field = static_cast<uint16_t>((*field & 0x00FF) | v << 8); }
// Replaces one byte of a 24-bit register and keeps the other two: index 1 with 0x12 turns 0xAABBCC
// into 0xAA12CC. The index must be 0 to 2.
inline void set_byte24(uint32_t* field, unsigned index, uint8_t v) {
  const unsigned shift = 8 * index;
  *field = ((*field & ~(0xFFu << shift)) | static_cast<uint32_t>(v) << shift) & kMask24;
}
// Vectors are stored low byte first, so an even address gives the low half and an odd one the high
// half.
inline uint8_t vector_byte(uint16_t vector, uint16_t address) {
  return static_cast<uint8_t>((address & 1) ? vector >> 8 : vector);
}

// Banks $00-$3F and $80-$BF at $8000 and up, and banks $C0-$FF.
inline bool in_rom_area(uint32_t address) {
  const uint8_t bank = static_cast<uint8_t>(address >> 16);
  return (low_bank(bank) && (address & 0x8000) != 0) || bank >= 0xC0;
}

// ROM offset of a mapped address (before the reduction to the ROM size);
// false where the mapping has no ROM.
bool rom_offset(const KelvoRegisters& r, uint8_t bank, uint16_t address, uint32_t* out) {
  if (low_bank(bank) && address >= 0x8000) {
    // Four regions of 32 banks each: $00-$1F is 0, $20-$3F is 1, $80-$9F is 2 and $A0-$BF is 3.
    // With its map bit clear a region ignores its bank register and uses the linear offset; bank
    // $20 at $8000 is then 0x100000, but with the bit set and bank register 5 it is 0x500000.
    const unsigned region = ((bank >> 5) & 1) | (bank >= 0x80 ? 2 : 0);
    const uint32_t linear = (bank >= 0x80 ? 0x200000u : 0u) + (bank & 0x3Fu) * 0x8000u + (address & 0x7FFFu);
    *out = r.rom_map_bit[region] ? r.rom_bank[region] * 0x100000u + (linear & 0xFFFFF) : linear;
    return true;
  }
  if (bank >= 0xC0) {
    // Each sixteen banks form a region here, and the bank register applies whatever the map bit
    // says. Bank $D2 at $1234 with register 1 holding 4 gives 0x400000 + 0x21234 = 0x421234.
    const unsigned region = (bank >> 4) & 3;
    *out = r.rom_bank[region] * 0x100000u + ((static_cast<uint32_t>(bank - 0xC0) << 16 | address) & 0xFFFFF);
    return true;
  }
  return false;
}

uint8_t rom_byte(const KelvoState* s, uint8_t bank, uint16_t address, uint8_t open_bus) {
  uint32_t offset;
  // The size test has to come before the reduction, and offset is only set when rom_offset returns
  // true.
  if (s->rom == nullptr || s->rom_size == 0 || !rom_offset(s->regs, bank, address, &offset)) return open_bus;
  return s->rom[reduce(offset, s->rom_size)];
}

// ---- cartridge RAM ---------------------------------------------------------------------

inline bool has_sram(const KelvoState* s) { return s->sram != nullptr && s->sram_size != 0; }

uint8_t sram_get(const KelvoState* s, uint32_t offset, uint8_t open_bus) {
  return has_sram(s) ? s->sram[reduce(offset, s->sram_size)] : open_bus;
}

// Any write enable, or an offset above the protected start of its 256 KiB.
bool sram_writable(const KelvoState* s, uint32_t offset) {
  const KelvoRegisters& r = s->regs;
  // The protected start is 256 << code bytes of each 256 KiB. Code 3 protects 2,048 bytes, so
  // offset 0x40800 is writable while 0x407FF is not; from code 10 up the whole 256 KiB is covered.
  // One enable, whichever CPU set it, opens the RAM to both.
  return r.main_sram_write_enable || r.kelvo_sram_write_enable || offset % 262144u >= (256u << (r.protect_code & 15));
}

void sram_put(KelvoState* s, uint32_t offset, uint8_t v) {
  if (!has_sram(s)) return;
  // The offset is reduced before the protection test, so a mirror of a protected byte is protected
  // as well.
  const uint32_t o = reduce(offset, s->sram_size);
  if (sram_writable(s, o)) s->sram[o] = v;
}

// The pixel view: 2 or 4 bits of a cartridge RAM byte per pixel offset.
uint8_t pixel_get(const KelvoState* s, uint32_t q) {
  // The lowest pixel sits in the lowest bits. Pixel 5 is bits 2-3 of byte 1 at 2 bits per pixel,
  // and bits 4-7 of byte 2 at 4 bits.
  if (s->regs.bitmap_2bpp) return static_cast<uint8_t>((sram_get(s, q >> 2, s->open_bus) >> ((q & 3) * 2)) & 3);
  return static_cast<uint8_t>((sram_get(s, q >> 1, s->open_bus) >> ((q & 1) * 4)) & 15);
}

void pixel_put(KelvoState* s, uint32_t q, uint8_t v) {
  if (!has_sram(s)) return;
  const bool two = s->regs.bitmap_2bpp != 0;
  // The pixel offset becomes a byte offset first; protection then applies to that byte, just as
  // for a byte write.
  const uint32_t o = reduce(two ? q >> 2 : q >> 1, s->sram_size);
  if (!sram_writable(s, o)) return;
  const unsigned shift = two ? (q & 3) * 2 : (q & 1) * 4;
  const unsigned mask = (two ? 3u : 15u) << shift;
  // Read, change and write back, so the neighbouring pixels in the byte survive; the mask also
  // drops bits of v beyond the pixel's width.
  s->sram[o] = static_cast<uint8_t>((s->sram[o] & ~mask) | ((static_cast<unsigned>(v) << shift) & mask));
}

// ---- character conversion ----------------------------------------------------------------

// The colour depth code, 0 (8 bits per pixel) to 2 (2 bits).
inline unsigned depth_code(const KelvoRegisters& r) { return std::min<unsigned>(r.depth_code, 2); }

// One row of 8 packed pixels of `depth` bits (pixel x in bits x × depth and
// up) stored as `depth` planar bytes at base (+1 for odd planes, +16 per pair).
void store_planes(KelvoState* s, uint32_t base, uint64_t packed, unsigned depth) {
  // Gathers bit p of all eight pixels into one byte per plane, pixel 0 ending up in bit 7. Planes
  // 0 to 7 go to offsets 0, 1, 16, 17, 32, 33, 48 and 49 from base, wrapped within internal RAM.
  const uint64_t pixel_mask = (uint64_t{1} << depth) - 1;
  for (unsigned p = 0; p < depth; ++p) {
    uint8_t plane = 0;
    for (unsigned x = 0; x < 8; ++x) {
      const uint64_t pixel = (packed >> (x * depth)) & pixel_mask;
      plane = static_cast<uint8_t>(plane | ((pixel >> p) & 1) << (7 - x));
    }
    s->iram[(base + (p & 1) + (p >> 1) * 16) & kIramMask] = plane;
  }
}

// A main-CPU read of cartridge RAM offset w while conversion type 1 runs:
// the first byte of a character converts it into internal RAM at the
// destination, every byte comes from there.
uint8_t cc1_read(KelvoState* s, uint32_t w, uint8_t open_bus) {
  // Every character is converted into the same place in internal RAM, over the one before. A
  // reader therefore has to start each character at its first byte and finish it before starting
  // another; bytes read without that first one come from whatever was converted last.
  const KelvoRegisters& r = s->regs;
  const unsigned c = depth_code(r);
  const uint32_t char_size = 64u >> c;
  const uint32_t dest = r.dma_dest_address;
  const uint32_t y = w & (char_size - 1);
  if (y != 0) return s->iram[(dest + y) & kIramMask];
  const uint32_t row_bytes = 8u >> c;
  // The line code gives the bitmap's width as 1 << k characters, and the pitch is the bytes in one
  // line of it: code 5 at 2 bits per pixel is 256 pixels, or 64 bytes.
  const unsigned k = std::min<unsigned>(r.cc_line_code, 5);
  const uint32_t pitch = (8u << k) >> c;
  // The source may carry address bits above the RAM's size, which makes this subtraction wrap
  // below zero. Reducing it recovers the distance for a power-of-two size: w 0x1040, source
  // 0x401000 and 256 KiB of RAM give 0x40.
  uint32_t distance = w - r.dma_source_address;
  if (s->sram_size != 0) distance = reduce(distance, s->sram_size);
  const uint32_t index = distance >> (6 - c);
  // Turns the character number into the bitmap address of its top left pixel. At 2 bits per pixel
  // and line code 5, distance 528 is character 33, thus column 1 of row 1: source + 1 × 2 + 1 × 8
  // × 64 = source + 514.
  const uint32_t first = r.dma_source_address + (index & ((1u << k) - 1)) * row_bytes + (index >> k) * 8 * pitch;
  for (uint32_t row = 0; row < 8; ++row) {
    uint64_t packed = 0;
    for (uint32_t j = 0; j < row_bytes; ++j) {
      // Bytes are packed low first, so the leftmost pixel lies in the lowest bits, as store_planes
      // expects.
      packed |= static_cast<uint64_t>(sram_get(s, first + row * pitch + j, open_bus)) << (8 * j);
    }
    store_planes(s, dest + 2 * row, packed, 8u >> c);
  }
  return s->iram[dest & kIramMask];
}

// ---- arithmetic and bit reader ----------------------------------------------------------

void arithmetic(KelvoRegisters& r) {
  // Runs when the high byte of operand B is written. Accumulation is tested before division, so it
  // wins when both mode bits are set.
  const int64_t product = static_cast<int64_t>(r.operand_a) * r.operand_b;
  if (r.mac_mode) {
    // The product is signed, and the sum counts as overflowed when it leaves 0 to 2^40 - 1 on
    // either side: result 0 plus product -1 gives 0xFFFFFFFFFF with overflow 1. The flag is set
    // afresh by each accumulation, and operand A stays for the next one.
    const uint64_t sum = r.result + static_cast<uint64_t>(product);
    r.overflow = (sum >> 40) != 0 ? 1 : 0;
    r.result = sum & kMask40;
    r.operand_b = 0;
  } else if (r.divide_mode) {
    // A signed dividend over an unsigned divisor, with a remainder that is never negative. For -7
    // / 2, C++ gives remainder -1, which is raised to 1, and the quotient becomes (-7 - 1) / 2 =
    // -4; the result holds 0xFFFC low and 1 in the 16 bits above. A divisor of 0 gives 0 for both.
    const int32_t a = r.operand_a;
    const int32_t b = static_cast<uint16_t>(r.operand_b);
    if (b == 0) {
      r.result = 0;
    } else {
      int32_t remainder = a % b;
      if (remainder < 0) remainder += b;
      const int32_t quotient = (a - remainder) / b;
      r.result = static_cast<uint16_t>(quotient) | static_cast<uint64_t>(remainder) << 16;
    }
    r.operand_a = 0;
    r.operand_b = 0;
  } else {
    // Kept as 32 bits without sign extension, so the fifth result byte at $230A reads 0 after a
    // multiplication.
    r.result = static_cast<uint32_t>(static_cast<int32_t>(product));
    r.operand_b = 0;
  }
}

void vl_advance(KelvoRegisters& r) {
  // Moves the position on by vl_length bits. From bit 5 with length 12 the sum is 17, so the
  // address grows by 2 bytes and the bit becomes 1.
  const uint32_t sum = (r.vl_bit & 7u) + r.vl_length;
  r.vl_address = (r.vl_address + sum / 8) & kMask24;
  r.vl_bit = static_cast<uint8_t>(sum & 7);
}

uint32_t vl_bits(const KelvoState* s) {
  // Sixteen bits starting at up to bit 7 of a byte span 23 bits, hence three bytes. The caller
  // takes the low 16 bits of what is returned, and the position does not move here.
  const uint32_t a = s->regs.vl_address;
  uint32_t n = 0;
  for (uint32_t i = 0; i < 3; ++i) n |= static_cast<uint32_t>(kelvo_variable_read(s, (a + i) & kMask24)) << (8 * i);
  return n >> (s->regs.vl_bit & 7);
}

// ---- registers ------------------------------------------------------------------------------

uint8_t main_status(const KelvoRegisters& r) {
  // The shifts rely on each flag being exactly 0 or 1, which bit() and sanitize_loaded ensure. A 2
  // in the top flag would be shifted out of the byte and read as clear.
  return static_cast<uint8_t>(r.irq_to_main_flag << 7 | r.main_irq_substitute << 6 | r.cc_irq_flag << 5 |
                              r.main_nmi_substitute << 4 | (r.message_out & 15));
}

uint8_t kelvo_status(const KelvoRegisters& r) {
  return static_cast<uint8_t>(r.irq_from_main_flag << 7 | r.timer_flag << 6 | r.dma_end_flag << 5 | r.nmi_flag << 4 |
                              (r.message_in & 15));
}

// Releasing the CPU from reset starts it at the Kelvo reset vector in bank 0.
void release_cpu(KelvoState* s) {
  // The interpreter's reset comes first so that the chip's own vector and banks have the last
  // word. Clearing the write enable means the started program has to write $222A before its stores
  // to internal RAM take effect.
  Interp816State* cpu = s->cpu;
  interp816_reset(cpu);
  interp816_set_game_quirks_enabled(cpu, false);
  cpu->pc = s->regs.reset_vector;
  cpu->pb = 0;
  cpu->db = 0;
  cpu->waiting = 0;
  cpu->stopped = 0;
  s->regs.kelvo_iram_write_enable = 0;
}

// The NMI is taken once per raise of its flag while it is enabled (the CPU's
// request stays until it is taken or the line falls).
void raise_nmi(KelvoState* s) {
  // Called both when the flag is raised and when the enable goes from 0 to 1, so a flag raised
  // while disabled is delivered on enabling.
  if (s->regs.nmi_enable && s->regs.nmi_flag) s->cpu->nmi_wanted = 1;
}

void main_register_write(KelvoState* s, uint16_t a, uint8_t v) {
  KelvoRegisters& r = s->regs;
  switch (a) {
    case 0x2200:
      // Tests the old reset_held, so it must come before that field is rewritten: only a change
      // from held to released starts the CPU, and writing 0 again does not restart it. The reset
      // vector has to be in place by then.
      if (!(v & 0x20) && r.reset_held) release_cpu(s);
      r.message_in = v & 15;
      r.nmi_request = bit(v, 4);
      r.reset_held = bit(v, 5);
      r.wait = bit(v, 6);
      r.irq_request = bit(v, 7);
      // A write can raise these two flags but not lower them; the Kelvo CPU clears them through
      // $220B. Writing bit 4 again asks for another NMI even while the flag is still set.
      if (v & 0x80) r.irq_from_main_flag = 1;
      if (v & 0x10) {
        r.nmi_flag = 1;
        raise_nmi(s);
      }
      break;
    case 0x2201:
      r.main_irq_enable = bit(v, 7);
      r.cc_irq_enable = bit(v, 5);
      break;
    case 0x2202:
      // Writing a 1 acknowledges the flag, and a 0 leaves it as it was.
      if (v & 0x80) r.irq_to_main_flag = 0;
      if (v & 0x20) r.cc_irq_flag = 0;
      break;
    case 0x2203: set_low(&r.reset_vector, v); break;
    case 0x2204: set_high(&r.reset_vector, v); break;
    case 0x2205: set_low(&r.nmi_vector, v); break;
    case 0x2206: set_high(&r.nmi_vector, v); break;
    case 0x2207: set_low(&r.irq_vector, v); break;
    case 0x2208: set_high(&r.irq_vector, v); break;
    case 0x2220:
    case 0x2221:
    case 0x2222:
    case 0x2223:
      r.rom_bank[a - 0x2220] = v & 7;
      r.rom_map_bit[a - 0x2220] = bit(v, 7);
      break;
    case 0x2224: r.main_sram_bank = v & 0x1F; break;
    case 0x2226: r.main_sram_write_enable = bit(v, 7); break;
    case 0x2228: r.protect_code = v & 15; break;
    case 0x2229: r.main_iram_write_enable = v; break;
    default:
      // These registers take writes from either CPU, through the same function.
      if (a >= 0x2231 && a <= 0x2237) kelvo_io_write_shared(s, a, v);
      break;
  }
}

void kelvo_register_write(KelvoState* s, uint16_t a, uint8_t v) {
  KelvoRegisters& r = s->regs;
  switch (a) {
    case 0x2209:
      r.message_out = v & 15;
      r.main_nmi_substitute = bit(v, 4);
      r.main_irq_substitute = bit(v, 6);
      r.main_irq_request = bit(v, 7);
      // Raised here and lowered only by the main CPU's write to $2202; writing 0 leaves a pending
      // interrupt standing.
      if (v & 0x80) r.irq_to_main_flag = 1;
      break;
    case 0x220A:
      r.irq_from_main_enable = bit(v, 7);
      r.timer_irq_enable = bit(v, 6);
      r.dma_irq_enable = bit(v, 5);
      // Only the change from off to on may request an NMI for a flag already up; rewriting the
      // register with the bit still set does not repeat it. The enable is stored before the call
      // because raise_nmi tests it.
      if (!r.nmi_enable && (v & 0x10)) {
        r.nmi_enable = 1;
        raise_nmi(s);
      }
      r.nmi_enable = bit(v, 4);
      break;
    case 0x220B:
      if (v & 0x10) r.nmi_flag = 0;
      if (v & 0x20) r.dma_end_flag = 0;
      if (v & 0x40) r.timer_flag = 0;
      if (v & 0x80) r.irq_from_main_flag = 0;
      break;
    case 0x220C: set_low(&r.main_nmi_vector, v); break;
    case 0x220D: set_high(&r.main_nmi_vector, v); break;
    case 0x220E: set_low(&r.main_irq_vector, v); break;
    case 0x220F: set_high(&r.main_irq_vector, v); break;
    case 0x2210:
      r.h_match_enable = bit(v, 0);
      r.v_match_enable = bit(v, 1);
      r.timer_linear = bit(v, 7);
      break;
    case 0x2211:
      // Any value written restarts both counters; v is not used.
      s->h_counter = 0;
      s->v_counter = 0;
      break;
    case 0x2212: set_low(&r.h_match, v); break;
    case 0x2213: set_high(&r.h_match, v); break;
    case 0x2214: set_low(&r.v_match, v); break;
    case 0x2215: set_high(&r.v_match, v); break;
    case 0x2225:
      r.kelvo_sram_bank = v & 0x7F;
      r.bitmap_view = bit(v, 7);
      break;
    case 0x2227: r.kelvo_sram_write_enable = bit(v, 7); break;
    case 0x222A: r.kelvo_iram_write_enable = v; break;
    case 0x2230:
      r.dma_source = v & 3;
      r.dma_dest_sram = bit(v, 2);
      r.cc_type1 = bit(v, 4);
      r.cc_mode = bit(v, 5);
      r.dma_kept = bit(v, 6);
      r.dma_enable = bit(v, 7);
      // Turning DMA off returns conversion type 2 to row 0, so the next one starts on a fresh pair
      // of characters.
      if (!(v & 0x80)) s->cc_line = 0;
      break;
    case 0x2238: set_low(&r.dma_count, v); break;
    case 0x2239: set_high(&r.dma_count, v); break;
    case 0x223F: r.bitmap_2bpp = bit(v, 7); break;
    case 0x2250:
      r.divide_mode = bit(v, 0);
      r.mac_mode = bit(v, 1);
      // Choosing accumulation clears the sum, so writing this register again starts a new series.
      if (v & 2) r.result = 0;
      break;
    case 0x2251: r.operand_a = static_cast<int16_t>((r.operand_a & 0xFF00) | v); break;
    case 0x2252: r.operand_a = static_cast<int16_t>((r.operand_a & 0x00FF) | v << 8); break;
    case 0x2253: r.operand_b = static_cast<int16_t>((r.operand_b & 0xFF00) | v); break;
    case 0x2254:
      // Writing the high byte of B starts the calculation, so operand A and the low byte of B have
      // to be written before it.
      r.operand_b = static_cast<int16_t>((r.operand_b & 0x00FF) | v << 8);
      arithmetic(r);
      break;
    case 0x2258:
      // A length code of 0 means 16 bits.
      r.vl_length = (v & 15) != 0 ? v & 15 : 16;
      r.vl_auto = bit(v, 7);
      // In fixed mode this write is what skips the bits already read; in automatic mode the read
      // of $230D does so instead.
      if (!(v & 0x80)) vl_advance(r);
      break;
    case 0x2259: set_byte24(&r.vl_address, 0, v); break;
    case 0x225A: set_byte24(&r.vl_address, 1, v); break;
    case 0x225B:
      set_byte24(&r.vl_address, 2, v);
      // The high byte completes the address and restarts at its bit 0, so it should be written
      // last.
      r.vl_bit = 0;
      break;
    default:
      if (a >= 0x2231 && a <= 0x2237) {
        kelvo_io_write_shared(s, a, v);
      } else if (a >= 0x2240 && a <= 0x224F) {
        r.bitmap_line[a - 0x2240] = v;
        // The buffer holds two rows of eight pixels. Writing the last byte of either half converts
        // that row at once, so the other seven pixels must already be there.
        if ((a == 0x2247 || a == 0x224F) && r.dma_enable && r.cc_mode && !r.cc_type1) kelvo_dma_cc2_line(s);
      }
      break;
  }
}

uint8_t kelvo_register_read(KelvoState* s, uint16_t a) {
  KelvoRegisters& r = s->regs;
  switch (a) {
    case 0x2301: return kelvo_status(r);
    case 0x2302:
      // Latches both counters together, so the bytes read later from $2303-$2305 belong to the
      // same moment. H is counted in master cycles and shown in units of four: 1,363 reads as 340.
      r.latched_h = static_cast<uint16_t>(s->h_counter / 4);
      r.latched_v = s->v_counter;
      return static_cast<uint8_t>(r.latched_h);
    case 0x2303: return static_cast<uint8_t>(r.latched_h >> 8);
    case 0x2304: return static_cast<uint8_t>(r.latched_v);
    case 0x2305: return static_cast<uint8_t>(r.latched_v >> 8);
    case 0x2306:
    case 0x2307:
    case 0x2308:
    case 0x2309:
    // Picks one byte of the 40-bit result, from bits 0-7 at $2306 to bits 32-39 at $230A.
    case 0x230A: return static_cast<uint8_t>(r.result >> (8 * (a - 0x2306)));
    case 0x230B: return static_cast<uint8_t>(r.overflow << 7);
    case 0x230C: return static_cast<uint8_t>(vl_bits(s));
    case 0x230D: {
      // The value is taken before the position moves. Reading the low byte at $230C does not
      // advance, so it goes first.
      const uint8_t v = static_cast<uint8_t>(vl_bits(s) >> 8);
      if (r.vl_auto) vl_advance(r);
      return v;
    }
    default: return 0xFF;
  }
}

// ---- lifecycle ---------------------------------------------------------------------------

uint8_t bus_read_callback(void* user, uint32_t address) { return kelvo_bus_read(static_cast<KelvoState*>(user), address); }
void bus_write_callback(void* user, uint32_t address, uint8_t value) {
  kelvo_bus_write(static_cast<KelvoState*>(user), address, value);
}

inline uint8_t as_bit(uint8_t v) { return v ? 1 : 0; }

// Keeps loaded values within the widths the chip has.
void sanitize_loaded(KelvoState* s) {
  KelvoRegisters& r = s->regs;
  // A loaded block can hold any byte here, while the code shifts these fields into status bytes
  // and expects 0 or 1.
  for (uint8_t* f : {&r.irq_request, &r.wait, &r.reset_held, &r.nmi_request, &r.main_irq_enable, &r.cc_irq_enable,
                     &r.main_irq_request, &r.main_irq_substitute, &r.main_nmi_substitute, &r.irq_from_main_enable,
                     &r.timer_irq_enable, &r.dma_irq_enable, &r.nmi_enable, &r.timer_linear, &r.v_match_enable,
                     &r.h_match_enable, &r.bitmap_view, &r.main_sram_write_enable, &r.kelvo_sram_write_enable,
                     &r.dma_enable, &r.dma_kept, &r.cc_mode, &r.cc_type1, &r.dma_dest_sram, &r.cc_end, &r.bitmap_2bpp,
                     &r.mac_mode, &r.divide_mode, &r.overflow, &r.vl_auto, &r.irq_to_main_flag, &r.cc_irq_flag,
                     &r.irq_from_main_flag, &r.timer_flag, &r.dma_end_flag, &r.nmi_flag}) {
    *f = as_bit(*f);
  }
  for (uint8_t& b : r.rom_map_bit) b = as_bit(b);
  for (uint8_t& b : r.rom_bank) b &= 7;
  r.message_in &= 15;
  r.message_out &= 15;
  r.main_sram_bank &= 0x1F;
  r.kelvo_sram_bank &= 0x7F;
  r.protect_code &= 15;
  r.dma_source &= 3;
  r.cc_line_code = std::min<uint8_t>(r.cc_line_code, 5);
  r.depth_code = std::min<uint8_t>(r.depth_code, 2);
  r.dma_source_address &= kMask24;
  r.dma_dest_address &= kMask24;
  r.result &= kMask40;
  r.vl_length &= 31;
  // Lengths run from 1 to 16; a 0 would keep the bit reader from ever advancing.
  if (r.vl_length == 0 || r.vl_length > 16) r.vl_length = 16;
  r.vl_bit &= 7;
  r.vl_address &= kMask24;
  r.spare0 = r.spare1 = r.spare2 = r.spare3 = 0;
  memset(r.spare4, 0, sizeof(r.spare4));
  memset(r.spare5, 0, sizeof(r.spare5));
  // Reduced by the linear limits, the larger of the two modes. A counter that is then still past
  // the end of a normal line or frame wraps at its next step in kelvo_timer_advance.
  s->h_counter %= kLinearCycles;
  s->v_counter = static_cast<uint16_t>(s->v_counter % kLinearLines);
  s->cc_line &= 15;
  s->cc1_active = as_bit(s->cc1_active);
  // Only 0 (none), 1 (NMI) and 2 (IRQ) have a meaning.
  if (s->in_service > 2) s->in_service = 0;
  s->main_bus_address &= kMask24;
  Interp816State* cpu = s->cpu;
  for (uint8_t* f : {&cpu->flag_c, &cpu->flag_z, &cpu->flag_v, &cpu->flag_n, &cpu->flag_i, &cpu->flag_d, &cpu->flag_x,
                     &cpu->flag_m, &cpu->flag_e, &cpu->irq_wanted, &cpu->nmi_wanted, &cpu->waiting, &cpu->stopped}) {
    *f = as_bit(*f);
  }
  interp816_setFlags(cpu, interp816_getFlags(cpu));  // emulation mode: 8-bit registers, stack in page 1
  interp816_set_game_quirks_enabled(cpu, false);
}

// Advances the clock and the timer by whole 2-cycle passes up to target.
void pass_time(KelvoState* s, uint64_t target) {
  // Rounds the gap up to an even number: 5 cycles become 6 and 4 stay 4. The clock may end one
  // past the target, which the next sync accounts for. The target must not lie behind the clock.
  const uint64_t n = (target - s->clock + 1) & ~uint64_t{1};
  s->clock += n;
  kelvo_timer_advance(s, n);
}

}  // namespace

// ---- creation, reset, save states ----------------------------------------------------------

KelvoState* kelvo_create(uint8_t* rom, uint32_t rom_size, uint8_t* ram, uint32_t ram_size) {
  // Zeroed memory matters because kelvo_reset does not touch every field; sync_guard, for one, has
  // to start at 0.
  KelvoState* s = static_cast<KelvoState*>(calloc(1, sizeof(KelvoState)));
  if (s == nullptr) return nullptr;
  s->cpu = interp816_init(s, bus_read_callback, bus_write_callback);
  if (s->cpu == nullptr) {
    free(s);
    return nullptr;
  }
  interp816_set_game_quirks_enabled(s->cpu, false);
  // The ROM and cartridge RAM are borrowed: they must outlive the state, and kelvo_destroy does
  // not free them. A null pointer forces its size to 0.
  s->rom = rom;
  s->rom_size = rom != nullptr ? rom_size : 0;
  s->sram = ram;
  s->sram_size = ram != nullptr ? ram_size : 0;
  kelvo_reset(s);
  return s;
}

void kelvo_destroy(KelvoState* state) {
  if (state == nullptr) return;
  // The interpreter is freed first because the pointer to it lives in the state. The memories
  // passed at creation are left alone.
  interp816_free(state->cpu);
  free(state);
}

void kelvo_reset(KelvoState* state) {
  KelvoState* s = state;
  if (s == nullptr) return;
  memset(&s->regs, 0, sizeof(s->regs));
  memset(s->iram, 0, sizeof(s->iram));
  interp816_reset(s->cpu);
  interp816_set_game_quirks_enabled(s->cpu, false);
  KelvoRegisters& r = s->regs;
  // The Kelvo CPU stays held until the main CPU clears bit 5 of $2200. Cartridge RAM keeps its
  // contents over a reset, unlike internal RAM.
  r.reset_held = 1;
  for (uint8_t i = 0; i < 4; ++i) {
    // Regions 0 to 3 start on the first four megabytes in order, which matches the linear mapping.
    r.rom_bank[i] = i;
    r.rom_map_bit[i] = 0;
  }
  // Covers all of cartridge RAM until a write enable is set or a lower code is written.
  r.protect_code = 15;
  r.vl_length = 16;
  s->clock = 0;
  s->h_counter = 0;
  s->v_counter = 0;
  s->cc_line = 0;
  s->cc1_active = 0;
  s->steps = 0;
  s->open_bus = 0xFF;
  s->in_service = 0;
  s->extra_cycles = 0;
  s->main_bus_address = 0;
  s->anchor_pending = 1;
}

void kelvo_saveload(KelvoState* state, SaveLoadStream* stream) {
  KelvoState* s = state;
  if (s == nullptr || stream == nullptr) return;
  // The order and sizes of these transfers are the save format, the register record's layout
  // included. Cartridge RAM and its size are not part of the block.
  interp816_saveload(s->cpu, stream);
  saveload_transfer(stream, &s->regs, sizeof(s->regs));
  saveload_transfer(stream, s->iram, sizeof(s->iram));
  saveload_transfer(stream, &s->clock, sizeof(s->clock));
  saveload_transfer(stream, &s->steps, sizeof(s->steps));
  saveload_transfer(stream, &s->h_counter, sizeof(s->h_counter));
  saveload_transfer(stream, &s->v_counter, sizeof(s->v_counter));
  saveload_transfer(stream, &s->cc_line, sizeof(s->cc_line));
  saveload_transfer(stream, &s->cc1_active, sizeof(s->cc1_active));
  saveload_transfer(stream, &s->open_bus, sizeof(s->open_bus));
  saveload_transfer(stream, &s->in_service, sizeof(s->in_service));
  saveload_transfer(stream, &s->extra_cycles, sizeof(s->extra_cycles));
  saveload_transfer(stream, &s->main_bus_address, sizeof(s->main_bus_address));
  if (!saveload_saving(stream)) {
    // Only loaded values need checking. The clock is anchored anew because the console's master
    // time may not match the loaded one.
    sanitize_loaded(s);
    s->anchor_pending = 1;
  }
}
// Adds up the transfers above by hand, so a field that changes size stops the build; a new
// transfer has to be added here too.
static_assert(kInterp816SaveBlockSize + sizeof(KelvoRegisters) + kKelvoInternalRamSize + 8 + 8 + 4 + 2 + 1 + 1 + 1 +
                  1 + 4 + 4 ==
              kKelvoSaveBlockSize);

// ---- main CPU ------------------------------------------------------------------------------

void kelvo_set_cpu_bus_address(KelvoState* state, uint32_t address) {
  if (state != nullptr) state->main_bus_address = address & kMask24;
}

uint8_t kelvo_rom_cpu_read(const KelvoState* state, uint8_t bank, uint16_t address, uint8_t open_bus) {
  const KelvoRegisters& r = state->regs;
  // While substitution is on, the native NMI and IRQ vectors come from registers instead of ROM.
  // The state must not be null here, unlike in the entry points that test it.
  if (bank == 0x00 || bank == 0x80) {
    if ((address == 0xFFEA || address == 0xFFEB) && r.main_nmi_substitute) return vector_byte(r.main_nmi_vector, address);
    if ((address == 0xFFEE || address == 0xFFEF) && r.main_irq_substitute) return vector_byte(r.main_irq_vector, address);
  }
  return rom_byte(state, bank, address, open_bus);
}

uint8_t kelvo_cpu_read(KelvoState* state, uint8_t bank, uint16_t address, uint8_t open_bus) {
  KelvoState* s = state;
  if (s == nullptr) return open_bus;
  s->open_bus = open_bus;
  uint8_t v;
  const bool low = low_bank(bank);
  if (low && in_register_window(address)) {
    // Of the register window the main CPU can read only its status at $2300.
    v = address == 0x2300 ? main_status(s->regs) : open_bus;
  } else if (low && in_iram_window(address)) {
    v = s->iram[address & kIramMask];
  } else if ((low && in_sram_window(address)) || (bank >= 0x40 && bank <= 0x4F)) {
    // The window shows one 8 KiB bank: bank 5 at $6123 is offset 0xA123. Banks $40-$4F address the
    // first megabyte directly.
    const uint32_t w = low ? s->regs.main_sram_bank * 8192u + (address & 0x1FFFu)
                           : static_cast<uint32_t>(bank & 0x0F) << 16 | address;
    // Once type 1 conversion is active, every cartridge RAM read by the main CPU returns converted
    // data, until bit 7 is written to $2231.
    v = s->cc1_active ? cc1_read(s, w, open_bus) : sram_get(s, w, open_bus);
  } else {
    v = kelvo_rom_cpu_read(s, bank, address, open_bus);
  }
  s->open_bus = v;
  return v;
}

void kelvo_cpu_write(KelvoState* state, uint8_t bank, uint16_t address, uint8_t value) {
  KelvoState* s = state;
  if (s == nullptr) return;
  s->open_bus = value;
  const bool low = low_bank(bank);
  if (low && in_register_window(address)) {
    main_register_write(s, address, value);
  } else if (low && in_iram_window(address)) {
    // One enable bit guards each 256-byte page: $3300 is page 3 and needs bit 3. Refused writes
    // are dropped.
    if (bit(s->regs.main_iram_write_enable, (address >> 8) & 7)) s->iram[address & kIramMask] = value;
  } else if (low && in_sram_window(address)) {
    sram_put(s, s->regs.main_sram_bank * 8192u + (address & 0x1FFFu), value);
  } else if (bank >= 0x40 && bank <= 0x4F) {
    sram_put(s, static_cast<uint32_t>(bank & 0x0F) << 16 | address, value);
  }
}

uint8_t* kelvo_cpu_memory_ptr(KelvoState* state, uint8_t bank, uint16_t address) {
  KelvoState* s = state;
  if (s == nullptr) return nullptr;
  // The pointer shows the stored bytes. Write enables, the protected start and a running type 1
  // conversion take effect in kelvo_cpu_read and kelvo_cpu_write, not through it.
  const bool low = low_bank(bank);
  if (low && in_iram_window(address)) return &s->iram[address & kIramMask];
  if ((low && in_sram_window(address)) || (bank >= 0x40 && bank <= 0x4F)) {
    if (!has_sram(s)) return nullptr;
    const uint32_t w = low ? s->regs.main_sram_bank * 8192u + (address & 0x1FFFu)
                           : static_cast<uint32_t>(bank & 0x0F) << 16 | address;
    return &s->sram[reduce(w, s->sram_size)];
  }
  const KelvoRegisters& r = s->regs;
  if (bank == 0x00 || bank == 0x80) {
    // A substituted vector has no bytes in ROM to point at, so the caller has to read it through
    // kelvo_cpu_read.
    if ((address == 0xFFEA || address == 0xFFEB) && r.main_nmi_substitute) return nullptr;
    if ((address == 0xFFEE || address == 0xFFEF) && r.main_irq_substitute) return nullptr;
  }
  uint32_t offset;
  if (s->rom == nullptr || s->rom_size == 0 || !rom_offset(r, bank, address, &offset)) return nullptr;
  return &s->rom[reduce(offset, s->rom_size)];
}

bool kelvo_cpu_irq_pending(KelvoState* state) {
  if (state == nullptr) return false;
  const KelvoRegisters& r = state->regs;
  // A level rather than an event: it stays true until the main CPU clears the flag through $2202
  // or turns its enable off.
  return (r.main_irq_enable && r.irq_to_main_flag) || (r.cc_irq_enable && r.cc_irq_flag);
}

// ---- the Kelvo CPU's bus -----------------------------------------------------------------

uint8_t kelvo_bus_read(KelvoState* state, uint32_t address) {
  KelvoState* s = state;
  const uint8_t bank = static_cast<uint8_t>(address >> 16);
  const uint16_t a = static_cast<uint16_t>(address);
  const bool low = low_bank(bank);
  uint8_t v;
  // Setting bit 4 folds the native vectors onto the emulation-mode ones, and the mask ignores bits
  // 0 and 2: $FFEE becomes $FFFE, then $FFFA. $FFEC gives $FFF8 and does not match. The interrupt
  // being taken, not the address, chooses the vector.
  if (bank == 0x00 && s->in_service != 0 && ((a | 0x10) & 0xFFFA) == 0xFFFA) {
    // $FFEA/B, $FFEE/F, $FFFA/B, $FFFE/F while an interrupt is taken.
    v = vector_byte(s->in_service == 1 ? s->regs.nmi_vector : s->regs.irq_vector, a);
  } else if (low && in_register_window(a)) {
    v = kelvo_register_read(s, a);
  } else if (low && (a < 0x0800 || in_iram_window(a))) {
    v = s->iram[a & kIramMask];
  } else if (low && in_sram_window(a)) {
    // Cartridge RAM costs one more CPU cycle per access; kelvo_sync adds the total to the
    // instruction's cost.
    ++s->extra_cycles;
    const uint32_t offset = s->regs.kelvo_sram_bank * 8192u + (a & 0x1FFFu);
    // In the bitmap view the offset counts pixels, not bytes, so the same window covers a half or
    // a quarter as much RAM.
    v = s->regs.bitmap_view ? pixel_get(s, offset) : sram_get(s, offset, s->open_bus);
  } else if (bank >= 0x40 && bank <= 0x5F) {
    ++s->extra_cycles;
    v = sram_get(s, static_cast<uint32_t>(bank - 0x40) << 16 | a, s->open_bus);
  } else if (bank >= 0x60 && bank <= 0x6F) {
    ++s->extra_cycles;
    v = pixel_get(s, static_cast<uint32_t>(bank - 0x60) << 16 | a);
  } else {
    v = kelvo_rom_cpu_read(s, bank, a, s->open_bus);
    // The access waits a cycle while the main CPU's last noted address is in ROM, so
    // kelvo_set_cpu_bus_address has to be up to date before a sync.
    if (in_rom_area(s->main_bus_address)) ++s->extra_cycles;
  }
  s->open_bus = v;
  return v;
}

void kelvo_bus_write(KelvoState* state, uint32_t address, uint8_t value) {
  KelvoState* s = state;
  const uint8_t bank = static_cast<uint8_t>(address >> 16);
  const uint16_t a = static_cast<uint16_t>(address);
  const bool low = low_bank(bank);
  s->open_bus = value;
  if (low && in_register_window(a)) {
    kelvo_register_write(s, a, value);
  } else if (low && (a < 0x0800 || in_iram_window(a))) {
    if (bit(s->regs.kelvo_iram_write_enable, (a >> 8) & 7)) s->iram[a & kIramMask] = value;
  } else if (low && in_sram_window(a)) {
    ++s->extra_cycles;
    const uint32_t offset = s->regs.kelvo_sram_bank * 8192u + (a & 0x1FFFu);
    if (s->regs.bitmap_view) {
      pixel_put(s, offset, value);
    } else {
      sram_put(s, offset, value);
    }
  } else if (bank >= 0x40 && bank <= 0x5F) {
    ++s->extra_cycles;
    sram_put(s, static_cast<uint32_t>(bank - 0x40) << 16 | a, value);
  } else if (bank >= 0x60 && bank <= 0x6F) {
    ++s->extra_cycles;
    pixel_put(s, static_cast<uint32_t>(bank - 0x60) << 16 | a, value);
  } else if (in_rom_area(address) && in_rom_area(s->main_bus_address)) {
    ++s->extra_cycles;
  }
}

uint8_t kelvo_variable_read(const KelvoState* state, uint32_t address) {
  const KelvoState* s = state;
  const uint8_t bank = static_cast<uint8_t>(address >> 16);
  const uint16_t a = static_cast<uint16_t>(address);
  const bool low = low_bank(bank);
  // Reads for the bit reader leave the open bus value and the cycle count alone. They take the
  // stored ROM bytes, without substituted vectors, and the $6000 window follows main_sram_bank.
  if (in_rom_area(address)) return rom_byte(s, bank, a, s->open_bus);
  if (low && in_sram_window(a)) return sram_get(s, s->regs.main_sram_bank * 8192u + (a & 0x1FFFu), s->open_bus);
  if (bank >= 0x40 && bank <= 0x4F) return sram_get(s, static_cast<uint32_t>(bank - 0x40) << 16 | a, s->open_bus);
  if (low && (a < 0x0800 || in_iram_window(a))) return s->iram[a & kIramMask];
  return 0xFF;
}

// ---- shared registers, DMA and conversion type 2 -------------------------------------------

void kelvo_io_write_shared(KelvoState* state, uint16_t address, uint8_t value) {
  KelvoState* s = state;
  if (s == nullptr) return;
  KelvoRegisters& r = s->regs;
  switch (address) {
    case 0x2231:
      // Depth code 3 acts as 2, and line codes 6 and 7 act as 5.
      r.depth_code = (value & 3) == 3 ? 2 : value & 3;
      r.cc_line_code = std::min<uint8_t>((value >> 2) & 7, 5);
      r.cc_end = bit(value, 7);
      if (value & 0x80) s->cc1_active = 0;
      break;
    case 0x2232:
    case 0x2233:
    case 0x2234: set_byte24(&r.dma_source_address, address - 0x2232, value); break;
    case 0x2235: set_byte24(&r.dma_dest_address, 0, value); break;
    case 0x2236:
      set_byte24(&r.dma_dest_address, 1, value);
      // This byte completes an internal RAM destination and starts the transfer, so the source,
      // the count and $2235 must be written first. A cartridge RAM destination waits for $2237.
      if (!r.dma_enable) break;
      if (r.cc_mode) {
        if (r.cc_type1) {
          s->cc1_active = 1;
          // The interrupt is raised at once because type 1 converts nothing in advance: cc1_read
          // does the work as the main CPU reads.
          r.cc_irq_flag = 1;
        }
      } else if (!r.dma_dest_sram) {
        kelvo_dma_normal(s);
      }
      break;
    case 0x2237:
      set_byte24(&r.dma_dest_address, 2, value);
      if (r.dma_enable && !r.cc_mode && r.dma_dest_sram) kelvo_dma_normal(s);
      break;
    default: break;
  }
}

void kelvo_dma_normal(KelvoState* state) {
  KelvoState* s = state;
  if (s == nullptr) return;
  KelvoRegisters& r = s->regs;
  // A count of 0 means 65,536 bytes. Since the count is 0 again after a copy, starting another
  // without writing it moves that many.
  const uint32_t count = r.dma_count != 0 ? r.dma_count : 65536u;
  // Extra CPU cycles per byte. When the Kelvo CPU starts a copy of 256 bytes from ROM to internal
  // RAM, its instruction takes 256 cycles more, or 512 master cycles.
  const uint32_t cost = (r.dma_source == 0 && !r.dma_dest_sram) ? 1 : 2;
  uint32_t source = r.dma_source_address & kMask24;
  uint32_t dest = r.dma_dest_address & kMask24;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t v;
    switch (r.dma_source) {
      case 0: v = kelvo_rom_cpu_read(s, static_cast<uint8_t>(source >> 16), static_cast<uint16_t>(source), s->open_bus); break;
      case 1: v = sram_get(s, source, s->open_bus); break;
      case 2: v = s->iram[source & kIramMask]; break;
      default: v = s->open_bus; break;
    }
    if (r.dma_dest_sram) {
      // Cartridge RAM keeps its protection during DMA, while the page enables of internal RAM are
      // not consulted.
      sram_put(s, dest, v);
    } else {
      s->iram[dest & kIramMask] = v;
    }
    source = (source + 1) & kMask24;
    dest = (dest + 1) & kMask24;
  }
  // The addresses are left one past the last byte copied, so a following copy can carry on from
  // there.
  r.dma_source_address = source;
  r.dma_dest_address = dest;
  s->extra_cycles += count * cost;
  r.dma_count = 0;
  r.dma_end_flag = 1;
}

void kelvo_dma_cc2_line(KelvoState* state) {
  KelvoState* s = state;
  if (s == nullptr) return;
  const KelvoRegisters& r = s->regs;
  const unsigned n = s->cc_line & 15;
  const unsigned c = depth_code(r);
  const unsigned depth = 8u >> c;
  const uint32_t char_size = 64u >> c;
  // Even rows come from the first half of the buffer and odd rows from the second, so a program
  // fills the halves in turn.
  const uint8_t* pixels = &r.bitmap_line[(n & 1) ? 8 : 0];
  uint64_t packed = 0;
  for (unsigned x = 0; x < 8; ++x) {
    packed |= static_cast<uint64_t>(pixels[x] & ((1u << depth) - 1)) << (x * depth);
  }
  // The destination is aligned to a pair of characters; rows 0-7 go to the first and 8-15 to the
  // second. At 4 bits per pixel, destination 0x3045 and row 10 give 0x3040 + 32 + 4 = 0x3064.
  const uint32_t base = (r.dma_dest_address & ~(2 * char_size - 1)) + ((n & 8) ? char_size : 0) + (n & 7) * 2;
  store_planes(s, base, packed, depth);
  // After row 15 the count returns to 0, so the next pair overwrites this one unless the
  // destination is changed.
  s->cc_line = static_cast<uint8_t>((n + 1) & 15);
}

// ---- timer and run loop ---------------------------------------------------------------------

void kelvo_timer_advance(KelvoState* state, uint64_t master_cycles) {
  KelvoState* s = state;
  if (s == nullptr) return;
  KelvoRegisters& r = s->regs;
  const uint32_t period = r.timer_linear ? kLinearCycles : kLineCycles;
  const uint32_t lines = r.timer_linear ? kLinearLines : kFrameLines;
  // The match register counts units of four master cycles. A target at or past the line's length
  // is not reached, and no flag is raised.
  const uint64_t h_target = static_cast<uint64_t>(r.h_match) * 4;
  const bool h_match = r.h_match_enable != 0;
  const bool v_match = r.v_match_enable != 0;
  uint64_t n = master_cycles;
  uint64_t h = s->h_counter;
  uint32_t v = s->v_counter;
  // Each counter wraps on the cycle that would take it to (or past) its end.
  while (n > 0) {
    // Cycles that count H up without wrapping, then the wrap.
    const uint64_t plain = std::min<uint64_t>(n, h + 1 >= period ? 0 : period - 1 - h);
    // The range leaves out h itself, so a match already reported by the previous call is not
    // raised again after being cleared. With both matches on, the line must agree too.
    if (h_match && h_target > h && h_target <= h + plain && (!v_match || v == r.v_match)) r.timer_flag = 1;
    h += plain;
    n -= plain;
    if (n == 0) break;
    // With a 1,364-cycle line, 10 cycles from H 1,360 count 3 up to 1,363, 1 to wrap to 0, and
    // then 6 more in the next round. Whole lines are crossed this way, so long gaps do not cost a
    // step per cycle.
    h = 0;
    v = v + 1 >= lines ? 0 : v + 1;
    --n;
    if (h_match) {
      // Target 0 is only reached by the wrap, which the range test above cannot see.
      if (h_target == 0 && (!v_match || v == r.v_match)) r.timer_flag = 1;
    } else if (v_match && v == r.v_match) {
      r.timer_flag = 1;
    }
  }
  s->h_counter = static_cast<uint32_t>(h);
  s->v_counter = static_cast<uint16_t>(v);
}

void kelvo_sync(KelvoState* state, uint64_t target) {
  KelvoState* s = state;
  // The guard makes a sync called from inside a running sync return without doing anything.
  if (s == nullptr || s->sync_guard) return;
  if (s->anchor_pending) {
    // After a create, a reset or a load the clock may be far from the
    // master time (a session's worth of cycles, or a state from elsewhere):
    // a gap wider than one frame is not replayed, the clock takes the time.
    s->anchor_pending = 0;
    const uint64_t gap = target > s->clock ? target - s->clock : s->clock - target;
    if (gap > kKelvoMaxCatchUp) s->clock = target;
  }
  // The last instruction may have run past the previous target; nothing runs until master time has
  // caught up.
  if (target <= s->clock) return;
  s->sync_guard = 1;
  Interp816State* cpu = s->cpu;
  KelvoRegisters& r = s->regs;
  // Every pass moves the clock on by at least two cycles, so the loop ends.
  while (s->clock < target) {
    if (r.reset_held || r.wait) {
      // Only the main CPU can release it, and it does not run during a sync.
      pass_time(s, target);
      break;
    }
    s->in_service = 0;
    // Withdraws a request whose flag was cleared or whose enable was turned off before the CPU
    // took it.
    if (cpu->nmi_wanted && !(r.nmi_enable && r.nmi_flag)) cpu->nmi_wanted = 0;
    const bool irq = (r.timer_irq_enable && r.timer_flag) || (r.dma_irq_enable && r.dma_end_flag) ||
                     (r.irq_from_main_enable && r.irq_from_main_flag);
    // Worked out anew before each instruction, so the request falls as soon as the program clears
    // the flag or its enable.
    cpu->irq_wanted = irq ? 1 : 0;
    // Set before the instruction runs, because the interpreter fetches the vector through
    // kelvo_bus_read during it. NMI goes before IRQ.
    if (cpu->nmi_wanted) {
      s->in_service = 1;
    } else if (irq) {
      s->in_service = 2;
    }
    // Has to be decided before the opcode runs, since taking the interrupt changes the CPU state
    // it is read from.
    const bool entry = !cpu->stopped && (cpu->nmi_wanted || (cpu->irq_wanted && !cpu->flag_i));
    s->extra_cycles = 0;
    int cycles = interp816_runOpcode(cpu);
    if (entry) cycles = kInterruptEntryCycles;
    // CPU cycles are two master cycles each: 4 cycles and 1 extra cost (4 + 1) × 2 = 10. The
    // minimum of 1 keeps the clock moving even if the interpreter reports 0.
    const uint64_t cost = (static_cast<uint64_t>(std::max(cycles, 1)) + s->extra_cycles) * 2;
    s->clock += cost;
    // The timer moves after the instruction, so a flag it raises is seen at the top of the next
    // pass.
    kelvo_timer_advance(s, cost);
    ++s->steps;
    s->in_service = 0;
  }
  s->sync_guard = 0;
}

uint64_t kelvo_instructions_executed(const KelvoState* state) { return state != nullptr ? state->steps : 0; }
uint64_t kelvo_master_clock(const KelvoState* state) { return state != nullptr ? state->clock : 0; }
