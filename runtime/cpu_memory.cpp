// Guest memory access and register routing. WRAM and its low mirror are
// tested first and need no look-up; registers, cartridge windows, save RAM
// and ROM follow out of line.
#include "runtime/cpu_memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/apu.h"
#include "audio/msu1.h"
#include "coprocessors/coprocessors.h"
#include "ppu/ppu.h"
#include "runtime/cart.h"
#include "runtime/dma.h"
#include "runtime/env_switch.h"
#include "runtime/file_output.h"
#include "runtime/interp_bridge.h"
#include "runtime/recomp_stack.h"
#include "runtime/rtl.h"
#include "runtime/vexa.h"

// Carries out the emulated CPU's byte and word accesses by finding which device owns a bank and
// address. The cpu_read and cpu_write functions record the bus address, keep the open-bus byte
// current and serve work RAM themselves; other addresses go to the slow functions, which try
// registers, cartridge windows, save RAM and, for reads, ROM, in that order. A word whose halves
// belong to different owners is split, and the second half re-enters through the byte functions.
// Register accesses go on to the picture, audio, DMA, MSU1 or coprocessor code, using the global
// g_vexa and g_cpu. Two optional write logs, set up from environment variables on first use,
// observe the writes.
uint8_t g_memsel = 0;
// The whole byte last written to $420C, recorded by WriteReg before the write is passed on.
uint8_t g_vexarecomp_last_hdmaen = 0;
// Gates wlog_line so that a write outside a logged scope costs one test. wlog_scope_enter sets it
// and wlog_scope_exit clears it.
bool g_wlog_active = false;

namespace {

// The address log's configuration: read on the first write.
enum : uint8_t { kAddrLogUnread = 0, kAddrLogOff = 1, kAddrLogOn = 2 };
struct AddrLog {
  uint8_t state = kAddrLogUnread;
  FILE* file = nullptr;
  unsigned first = 0;
  unsigned last = 0;
  // Upper limit on lines written; once it is reached, further matching writes are skipped without
  // closing the file.
  uint64_t cap = 2000000;
  uint64_t lines = 0;
  bool with_state = false;
};
AddrLog s_addr_log;

// State of the per-scope log. The registers and name are captured on entry but printed only at the
// scope's first write, so a scope that writes nothing leaves no output and does not use up one of
// max_scopes.
struct ScopeLog {
  bool configured = false;
  FILE* file = nullptr;
  int max_scopes = 3;
  int logged = 0;
  bool scope_open = false;
  bool header_written = false;
  uint16_t a = 0, x = 0, y = 0;
  uint8_t m = 0, xf = 0, db = 0, pb = 0;
  char name[80] = {};
};
ScopeLog s_scope_log;

StageWindowStoreHook s_stage_hook = nullptr;
bool s_offrails_reported = false;
// RomPtr returns this when there is no image at all, so its callers still get a readable pointer.
// rom_next_byte recognises it by address, not by content.
const uint8_t kNoRom[2] = {0, 0};

// Bit 6 clear means banks $00-$3F and $80-$BF, the ones that show the work RAM mirror, the
// registers and the $6000 window. For example $80 & $40 is 0, while $C0 & $40 is not.
inline bool low_bank(uint8_t bank) { return (bank & 0x40) == 0; }
inline bool in_6000_window(uint16_t address) { return address >= 0x6000 && address < 0x8000; }
inline bool is_register(uint8_t bank, uint16_t address) { return low_bank(bank) && address >= 0x2000 && address < 0x6000; }
inline bool kelvo_register(uint16_t address) {
  return (address >= 0x2200 && address < 0x2400) || (address >= 0x3000 && address < 0x3800);
}
inline bool rastor_register(uint16_t address) { return address >= 0x3000 && address < 0x3300; }

inline Cart* current_cart() { return g_vexa != nullptr ? g_vexa->cart : nullptr; }

// Tells the cartridge which address is on the bus. It has to run before the access itself, because
// a cartridge handler called by that access may consult last_bus.
inline void note_bus(uint8_t bank, uint16_t address) {
  if (VexaSystem* v = g_vexa) {
    if (Cart* c = v->cart) cart_note_cpu_bus(c, bank, address);
  }
}

// Charges a flat 256 per access, not per byte: the slow word functions call this once for both
// halves. Accesses to the audio ports also advance the audio pacing estimate.
inline void count_register_access(uint16_t address) {
  g_main_cpu_cycles_estimate += 256;
  if (address >= 0x2140 && address < 0x2180) g_apu_pace_cycles_estimate += 256;
}

// The cartridge answers these itself: everything on Kelvo and Rastor boards,
// the $6000-$7FFF register windows of Quadrix and Numra boards.
bool cart_window(const Cart* cart, uint8_t bank, uint16_t address) {
  switch (cart->type) {
    case kCartKelvo:
    case kCartRastor: return true;
    case kCartQuadrix: return low_bank(bank) && in_6000_window(address);
    // Mask $60 picks banks $00-$1F and $80-$9F. The neighbouring banks $20-$3F and $A0-$BF show
    // save RAM at the same addresses, which cpu_sram_offset handles.
    case kCartNumraLo:
    case kCartNumraHi: return (bank & 0x60) == 0 && in_6000_window(address);
    default: return false;
  }
}

// Whether the second byte of a word that starts in a cartridge window is the
// cartridge's too (Kelvo and Rastor boards own every such address).
bool cart_window_holds_next(const Cart* cart, uint8_t bank, uint16_t next) {
  return cart->type == kCartKelvo || cart->type == kCartRastor || cart_window(cart, bank, next);
}

// Reports a store to the watched work RAM range together with the interpreter's current program
// counter. Callers store first, so the hook can already read the new value.
inline void stage_window_store(uint16_t address) {
  if (s_stage_hook != nullptr) s_stage_hook(address, g_interp816_cur_pc);
}

void wlog_line(uint8_t bank, uint16_t address, uint16_t value, int width) {
  ScopeLog& w = s_scope_log;
  if (w.file == nullptr) return;
  if (!w.header_written) {
    w.header_written = true;
    fprintf(w.file, "# CALL %d %s A=%04X X=%04X Y=%04X M=%d Xf=%d DB=%02X PB=%02X\n", w.logged, w.name, w.a, w.x, w.y, w.m,
            w.xf, w.db, w.pb);
  }
  fprintf(w.file, "%02X:%04X=%0*X w%d\n", bank, address, width * 2, value, width);
}

inline void log_write(uint8_t bank, uint16_t address, uint16_t value, int width) {
  if (g_wlog_active) wlog_line(bank, address, value, width);
  // The unread state passes this test on purpose: the first write has to reach wlog_addr_note,
  // which reads the configuration and then settles on on or off.
  if (s_addr_log.state != kAddrLogOff) wlog_addr_note(bank, address, value, width);
}

// The byte after `p` in the ROM image, wrapping at its end (the image is
// mirrored to a power of two, so the wrap is the next mirror's first byte).
uint8_t rom_next_byte(const uint8_t* p, uint8_t bank, uint16_t address) {
  const Cart* cart = current_cart();
  if (cart != nullptr && cart->rom != nullptr && p >= cart->rom && p < cart->rom + cart->rom_size) {
    const size_t offset = static_cast<size_t>(p - cart->rom);
    // The mask works as a wrap only because rom_size is a power of two: with $80000 bytes, offset
    // $7FFFF gives $80000 & $7FFFF = 0.
    return cart->rom[(offset + 1) & (cart->rom_size - 1)];
  }
  if (p == kNoRom) return 0;
  // The pointer lies outside the ROM image, as with Quadrix RAM, so the next byte is fetched over
  // the bus, wrapping inside the bank.
  return cpu_read8(&g_cpu, bank, static_cast<uint16_t>(address + 1));
}

__attribute__((noinline)) uint8_t read8_slow(CpuState* st, uint8_t bank, uint16_t address) {
  if (is_register(bank, address)) {
    count_register_access(address);
    return ReadRegOpenBus(address, st->open_bus);
  }
  // The cart pointer may be null here, yet cart->ram below needs no test of its own:
  // cpu_sram_offset returns -1 without a cartridge or save RAM.
  Cart* cart = current_cart();
  if (cart != nullptr && cart_window(cart, bank, address)) return cart_read(cart, bank, address);
  const int32_t offset = cpu_sram_offset(bank, address);
  if (offset >= 0) return cart->ram[offset];
  return *RomPtr(static_cast<uint32_t>(bank) << 16 | address);
}

// Reads the low byte first and settles the owner of the high byte separately, since the two
// addresses can fall on either side of a region border. The high byte is left as the open-bus
// value because it was the last one transferred.
__attribute__((noinline)) uint16_t read16_slow(CpuState* st, uint8_t bank, uint16_t address) {
  const uint16_t next = static_cast<uint16_t>(address + 1);
  uint8_t lo;
  uint8_t hi;
  // The last byte of the work RAM mirror is followed by register $2000. The low byte must become
  // the open-bus value before the second read, because that is what an unanswered register
  // returns.
  if (low_bank(bank) && address == 0x1FFF) {
    lo = g_ram[0x1FFF];
    st->open_bus = lo;
    hi = cpu_read8(st, bank, 0x2000);
  } else if (is_register(bank, address)) {
    count_register_access(address);
    // An audio port pair is fetched in one call, under one lock, so that both halves come from the
    // same moment of the audio processor.
    if (address >= 0x2140 && address < 0x2180) {
      const uint16_t word = ReadRegWord(address);
      lo = static_cast<uint8_t>(word);
      hi = static_cast<uint8_t>(word >> 8);
    } else {
      lo = ReadRegOpenBus(address, st->open_bus);
      hi = ReadRegOpenBus(next, lo);
    }
  } else {
    Cart* cart = current_cart();
    int32_t offset;
    if (cart != nullptr && cart_window(cart, bank, address)) {
      lo = cart_read(cart, bank, address);
      // On a Numra board a word at $7FFF starts in the register window and ends at $8000, outside
      // it, so the high byte goes back through the general path.
      if (cart_window_holds_next(cart, bank, next)) {
        hi = cart_read(cart, bank, next);
      } else {
        hi = cpu_read8(st, bank, next);
      }
    } else if ((offset = cpu_sram_offset(bank, address)) >= 0) {
      lo = cart->ram[offset];
      const int32_t offset_hi = cpu_sram_offset(bank, next);
      hi = offset_hi >= 0 ? cart->ram[offset_hi] : cpu_read8(st, bank, next);
    } else {
      const uint8_t* p = RomPtr(static_cast<uint32_t>(bank) << 16 | address);
      lo = p[0];
      hi = rom_next_byte(p, bank, address);
    }
  }
  st->open_bus = hi;
  return static_cast<uint16_t>(lo | hi << 8);
}

// Writes that match no register, cartridge window or save RAM, such as those to ROM, are dropped
// without any signal.
__attribute__((noinline)) void write8_slow(uint8_t bank, uint16_t address, uint8_t value) {
  if (is_register(bank, address)) {
    count_register_access(address);
    WriteReg(address, value);
    return;
  }
  Cart* cart = current_cart();
  if (cart != nullptr && cart_window(cart, bank, address)) {
    cart_write(cart, bank, address, value);
    return;
  }
  const int32_t offset = cpu_sram_offset(bank, address);
  if (offset >= 0) cart->ram[offset] = value;
}

// Stores the low byte before the high one outside the registers, whose order WriteRegWord decides.
// If the first byte has no owner, the whole word is dropped and the second address is not
// examined.
__attribute__((noinline)) void write16_slow(CpuState* st, uint8_t bank, uint16_t address, uint16_t value) {
  const uint16_t next = static_cast<uint16_t>(address + 1);
  const uint8_t lo = static_cast<uint8_t>(value);
  const uint8_t hi = static_cast<uint8_t>(value >> 8);
  if (is_register(bank, address)) {
    count_register_access(address);
    WriteRegWord(address, value);
    return;
  }
  Cart* cart = current_cart();
  if (cart != nullptr && cart_window(cart, bank, address)) {
    cart_write(cart, bank, address, lo);
    // When the window ends between the two bytes, the second is sent as a separate byte write,
    // which notes its own bus address and is logged on its own.
    if (cart_window_holds_next(cart, bank, next)) {
      cart_write(cart, bank, next, hi);
    } else {
      cpu_write8(st, bank, next, hi);
    }
    return;
  }
  const int32_t offset = cpu_sram_offset(bank, address);
  if (offset < 0) return;
  cart->ram[offset] = lo;
  const int32_t offset_hi = cpu_sram_offset(bank, next);
  if (offset_hi >= 0) {
    cart->ram[offset_hi] = hi;
  } else {
    cpu_write8(st, bank, next, hi);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The access functions

uint8_t cpu_read8(CpuState* st, uint8_t bank, uint16_t address) {
  note_bus(bank, address);
  uint8_t value;
  if (bank == 0x7F) {
    value = g_ram[0x10000 + address];
  } else if (bank == 0x7E || (low_bank(bank) && address < 0x2000)) {
    // Banks $7E and the low mirror share this line because the mirror shows the first $2000 bytes
    // of work RAM: $00:0010 and $7E:0010 are the same byte.
    value = g_ram[address];
  } else {
    value = read8_slow(st, bank, address);
  }
  // Updated only after the read, since read8_slow passes the previous value to registers that do
  // not answer.
  st->open_bus = value;
  return value;
}

namespace {

// A word inside one bank: the byte after $FFFF is $0000 of the same bank.
[[gnu::always_inline]] inline uint16_t read16_in_bank(CpuState* st, uint8_t bank, uint16_t address) {
  note_bus(bank, address);
  uint16_t value;
  if (bank == 0x7E || bank == 0x7F) {
    const uint8_t* base = g_ram + (bank == 0x7F ? 0x10000 : 0);
    // The cast back to 16 bits keeps the word in its bank: at $7E:FFFF the high byte comes from
    // $7E:0000, unlike in cpu_read16_long.
    value = static_cast<uint16_t>(base[address] | base[static_cast<uint16_t>(address + 1)] << 8);
  } else if (low_bank(bank) && address < 0x1FFF) {
    value = static_cast<uint16_t>(g_ram[address] | g_ram[address + 1] << 8);
  } else {
    return read16_slow(st, bank, address);
  }
  st->open_bus = static_cast<uint8_t>(value >> 8);
  return value;
}

}  // namespace

uint16_t cpu_read16(CpuState* st, uint8_t bank, uint16_t address) { return read16_in_bank(st, bank, address); }

namespace {

// A word at $FFFF of a bank and $0000 of the next, a byte at a time: out of
// line, so that the common word needs no stack frame.
__attribute__((noinline, cold)) uint16_t read16_across_banks(CpuState* st, uint8_t bank) {
  // A statement of its own fixes the order of the two reads; inside one expression C++ could
  // evaluate either first, and register reads and the open-bus value depend on order.
  const uint8_t lo = cpu_read8(st, bank, 0xFFFF);
  // The cast wraps the bank, so a word at $FF:FFFF takes its high byte from $00:0000.
  return static_cast<uint16_t>(lo | cpu_read8(st, static_cast<uint8_t>(bank + 1), 0x0000) << 8);
}

__attribute__((noinline, cold)) void write16_across_banks(CpuState* st, uint8_t bank, uint16_t value) {
  cpu_write8(st, bank, 0xFFFF, static_cast<uint8_t>(value));
  cpu_write8(st, static_cast<uint8_t>(bank + 1), 0x0000, static_cast<uint8_t>(value >> 8));
}

}  // namespace

// Treats the address as 24 bits wide, so a carry out of the low 16 bits moves into the next bank.
// cpu_read16 wraps inside the bank instead, and the two differ only at $FFFF.
uint16_t cpu_read16_long(CpuState* st, uint8_t bank, uint16_t address) {
  if (bank == 0x7E) {  // $7E:FFFF and $7F:0000 are neighbours in work RAM
    note_bus(bank, address);
    // The unsigned addition is not cut to 16 bits, so $FFFF + 1 indexes $10000, which is where
    // bank $7F starts in g_ram.
    const uint16_t value = static_cast<uint16_t>(g_ram[address] | g_ram[address + 1u] << 8);
    st->open_bus = static_cast<uint8_t>(value >> 8);
    return value;
  }
  if (address == 0xFFFF) [[unlikely]] return read16_across_banks(st, bank);
  return read16_in_bank(st, bank, address);
}

void cpu_write8(CpuState* st, uint8_t bank, uint16_t address, uint8_t value) {
  note_bus(bank, address);
  st->open_bus = value;
  log_write(bank, address, value, 1);
  if (bank == 0x7F) {
    g_ram[0x10000 + address] = value;
  } else if (bank == 0x7E || (low_bank(bank) && address < 0x2000)) {
    g_ram[address] = value;
    // One unsigned comparison covers $1E72-$1E79: smaller addresses wrap to huge values and fail.
    // Bank $7F never gets here, as its bytes are other memory.
    if (address - 0x1E72u < 8u) stage_window_store(address);
  } else {
    write8_slow(bank, address, value);
  }
}

namespace {

[[gnu::always_inline]] inline void write16_in_bank(CpuState* st, uint8_t bank, uint16_t address, uint16_t value) {
  note_bus(bank, address);
  st->open_bus = static_cast<uint8_t>(value >> 8);
  log_write(bank, address, value, 2);
  const bool wram_bank = bank == 0x7E || bank == 0x7F;
  if (wram_bank || (low_bank(bank) && address < 0x2000)) {
    // Contiguous storage ends at a different place in each case: $FFFF in a work RAM bank, $1FFF
    // in the mirror. There the word is split, and the high byte lands at $0000 of the same bank or
    // in register $2000.
    if (address == (wram_bank ? 0xFFFF : 0x1FFF)) {
      cpu_write8(st, bank, address, static_cast<uint8_t>(value));
      cpu_write8(st, bank, static_cast<uint16_t>(address + 1), static_cast<uint8_t>(value >> 8));
      return;
    }
    uint8_t* p = g_ram + (bank == 0x7F ? 0x10000 : 0) + address;
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    // The range starts one below that of the byte store because a word at $1E71 also changes
    // $1E72. The hook is called once per word, with the address of its first byte, except that
    // $1E74 and $1E78 are reported as $1E75 and $1E79.
    if (bank != 0x7F && address - 0x1E71u < 9u) {
      stage_window_store(address == 0x1E74 || address == 0x1E78 ? static_cast<uint16_t>(address + 1) : address);
    }
    return;
  }
  write16_slow(st, bank, address, value);
}

}  // namespace

void cpu_write16(CpuState* st, uint8_t bank, uint16_t address, uint16_t value) {
  write16_in_bank(st, bank, address, value);
}

void cpu_write16_long(CpuState* st, uint8_t bank, uint16_t address, uint16_t value) {
  if (address == 0xFFFF) [[unlikely]] return write16_across_banks(st, bank, value);
  write16_in_bank(st, bank, address, value);
}

// Maps a bus address to an index into the save RAM, or returns -1 where the board shows none. The
// mask makes a small RAM repeat across its window and relies on ram_size being a power of two.
int32_t cpu_sram_offset(uint8_t bank, uint16_t address) {
  const Cart* cart = current_cart();
  if (cart == nullptr || cart->ram == nullptr || cart->ram_size == 0) return -1;
  const uint32_t mask = cart->ram_size - 1;
  switch (cart->type) {
    case kCartLoRom: {
      const bool bank_ok = (bank >= 0x70 && bank <= 0x7D) || (bank >= 0xF0 && bank <= 0xFD);
      if (!bank_ok || address >= 0x8000) return -1;
      // Each bank contributes 32 KiB: $71:1234 gives $8000 | $1234 = $9234, which an 8 KiB RAM
      // folds to $1234.
      return static_cast<int32_t>(((static_cast<uint32_t>(bank & 0xF) << 15) | address) & mask);
    }
    case kCartNumraLo:
    case kCartNumraHi:
      if ((bank & 0x60) != 0x20 || !in_6000_window(address)) return -1;
      // The bank is ignored, so every bank in the range shows the same 8 KiB at most.
      return static_cast<int32_t>(address & mask & 0x1FFF);
    case kCartHiRom:
      if (!low_bank(bank) || !in_6000_window(address)) return -1;
      // Each bank contributes 8 KiB: $21:6010 gives $42000 | $0010 = $42010, which an 8 KiB RAM
      // folds to $0010. Bank $A1 gives the same result, as only six bank bits count.
      return static_cast<int32_t>(((static_cast<uint32_t>(bank & 0x3F) << 13) | (address & 0x1FFF)) & mask);
    default:
      return -1;
  }
}

// ---------------------------------------------------------------------------
// Registers

uint8_t ReadRegOpenBus(uint16_t address, uint8_t open_bus) {
  // Register reads can have side effects, so a speculative run is rejected before any device is
  // touched, and the caller gets the open-bus byte.
  if (RtlSpeculativeExecutionActive()) {
    RtlSpeculativeExecutionReject(kSpecRegisterRead);
    return open_bus;
  }
  VexaSystem* v = g_vexa;
  Cart* cart = v != nullptr ? v->cart : nullptr;
  if (cart != nullptr && cart->type == kCartKelvo && cart->kelvo != nullptr && kelvo_register(address)) {
    // The coprocessor is brought up to the CPU's master clock first; otherwise the CPU would see
    // its registers as they were at an earlier time.
    cart_sync_coprocessors(cart, g_cpu.master_clock);
    return kelvo_cpu_read(cart->kelvo, 0, address, open_bus);
  }
  if (address >= 0x2000 && address <= 0x2007) return msu1_enabled() ? msu1_read(address) : open_bus;
  if (v == nullptr) return open_bus;
  // Must come before the general $2100-$213F case, which would read the picture unit without first
  // bringing the system up to the CPU's clock.
  if (address == 0x2137) {
    vexa_sync_master_clock(v, g_cpu.master_clock);
    return v->ppu != nullptr ? ppu_read(v->ppu, 0x37) : open_bus;
  }
  if (cart != nullptr && cart->type == kCartRastor && rastor_register(address)) {
    cart_sync_coprocessors(cart, g_cpu.master_clock);
    return cart_read(cart, 0, address);
  }
  if (address >= 0x2140 && address < 0x2180) return vexa_read(v, address);
  if (address >= 0x2100 && address < 0x2140) return v->ppu != nullptr ? ppu_read(v->ppu, address & 0xFF) : open_bus;
  if (address == 0x2180) return vexa_readBBus(v, 0x80);
  if (address == 0x4016 || address == 0x4017) return vexa_readReg(v, address);
  if (address >= 0x4200 && address < 0x4220) return recomp_read_internal_reg(address);
  if (address >= 0x4300 && address < 0x4380) return dma_read(v->dma, address);
  return open_bus;
}

// Reads with the global CPU's open-bus byte but does not update it; ReadRegWord, in contrast,
// stores each half there.
uint8_t ReadReg(uint16_t address) { return ReadRegOpenBus(address, g_cpu.open_bus); }

uint16_t ReadRegWord(uint16_t address) {
  if (RtlSpeculativeExecutionActive()) {
    RtlSpeculativeExecutionReject(kSpecRegisterRead);
    // Repeats the open-bus byte in both halves, so $5A becomes $5A5A.
    return static_cast<uint16_t>(g_cpu.open_bus * 0x0101);
  }
  if (address >= 0x2140 && address < 0x2180 && g_vexa != nullptr) {
    // The lock is held over the catch-up and both port reads, so the audio side cannot change one
    // half in between. Ports repeat every four addresses: a word at $2143 takes port 3, then port
    // 0.
    RtlApuLock();
    rtl_sync_apu_to_cpu_locked(address);
    const uint8_t lo = apu_output_port(g_vexa->apu, address & 3);
    const uint8_t hi = apu_output_port(g_vexa->apu, (address + 1) & 3);
    RtlApuUnlock();
    g_cpu.open_bus = hi;
    return static_cast<uint16_t>(lo | hi << 8);
  }
  const uint8_t lo = ReadRegOpenBus(address, g_cpu.open_bus);
  g_cpu.open_bus = lo;
  const uint8_t hi = ReadRegOpenBus(static_cast<uint16_t>(address + 1), lo);
  g_cpu.open_bus = hi;
  return static_cast<uint16_t>(lo | hi << 8);
}

namespace {
VexaCpuRegisterWriteObserver s_cpu_register_observer = nullptr;
}  // namespace

void vexa_set_cpu_register_write_observer(VexaCpuRegisterWriteObserver observer) { s_cpu_register_observer = observer; }

// Tries the owners from the most specific to the most general and returns at the first match.
// Addresses that nobody claims are ignored.
void WriteReg(uint16_t address, uint8_t value) {
  if (RtlSpeculativeExecutionActive()) {
    RtlSpeculativeExecutionReject(kSpecRegisterWrite);
    return;
  }
  VexaSystem* v = g_vexa;
  Cart* cart = v != nullptr ? v->cart : nullptr;
  if (cart != nullptr && cart->type == kCartKelvo && cart->kelvo != nullptr && kelvo_register(address)) {
    cart_sync_coprocessors(cart, g_cpu.master_clock);
    cart_write(cart, 0, address, value);
    return;
  }
  if (address >= 0x2000 && address <= 0x2007) {
    if (msu1_enabled()) msu1_write(address, value);
    return;
  }
  if (cart != nullptr && cart->type == kCartRastor && rastor_register(address)) {
    cart_sync_coprocessors(cart, g_cpu.master_clock);
    cart_write(cart, 0, address, value);
    return;
  }
  // $2100-$213F picture unit, $2140-$217F audio ports, $2180-$2183 WRAM port.
  if (address >= 0x2100 && address <= 0x2183) {
    vexa_writeBBus(v, static_cast<uint8_t>(address), value);
    return;
  }
  // The observer runs before the write takes effect and sees just these ranges; addresses claimed
  // by the branches above have already returned.
  if (s_cpu_register_observer != nullptr &&
      (address == 0x4016 || (address >= 0x4200 && address < 0x4220) || (address >= 0x4300 && address < 0x4380))) {
    s_cpu_register_observer(address, value);
  }
  if (address == 0x4016) {
    joypad_write_strobe(v, value);
    return;
  }
  if (address >= 0x4200 && address < 0x4220) {
    // Only bit 0 of $420D is kept, so writing $03 stores 1.
    if (address == 0x420D) g_memsel = value & 1;
    if (address == 0x420C) g_vexarecomp_last_hdmaen = value;
    recomp_write_internal_reg(address, value);
    return;
  }
  if (address >= 0x4300 && address < 0x4380 && v != nullptr) dma_write(v->dma, address, value);
}

void WriteRegWord(uint16_t address, uint16_t value) {
  const uint8_t lo = static_cast<uint8_t>(value);
  const uint8_t hi = static_cast<uint8_t>(value >> 8);
  const uint16_t next = static_cast<uint16_t>(address + 1);
  if (address == 0x2118) {
    // The whole word at once: no address remapping, no high-byte increment.
    if (g_vexa != nullptr && g_vexa->ppu != nullptr) ppu_vram_write_word_direct(g_vexa->ppu, value);
    return;
  }
  if (address >= 0x2140 && address < 0x2180) {
    // The audio processor sees the lower port written last.
    WriteReg(next, hi);
    WriteReg(address, lo);
    return;
  }
  WriteReg(address, lo);
  WriteReg(next, hi);
}

// Reads as 0 when there is no system, whereas ReadRegOpenBus returns the open-bus byte in that
// case.
uint8_t recomp_read_internal_reg(uint16_t address) { return g_vexa != nullptr ? vexa_readReg(g_vexa, address) : 0; }

void recomp_write_internal_reg(uint16_t address, uint8_t value) {
  if (g_vexa != nullptr) vexa_writeReg(g_vexa, address, value);
}

// ---------------------------------------------------------------------------
// ROM pointers

const uint8_t* RomPtr(uint32_t address) {
  const uint8_t bank = static_cast<uint8_t>(address >> 16);
  const uint16_t a = static_cast<uint16_t>(address);
  Cart* cart = current_cart();
  if (cart != nullptr) {
    if (cart->type == kCartQuadrix && low_bank(bank) && in_6000_window(a)) {
      // A null result is not an error here; the lookup falls through to the cartridge's ROM
      // mapping.
      if (const uint8_t* p = quadrix_ram_ptr(cart->quadrix, address & 0xFFFFFF)) return p;
    }
    if (const uint8_t* p = cart_getRomPtr(cart, bank, a)) return p;
  }
  if (!s_offrails_reported) {
    // Set before the variable is examined, so the environment is consulted and the message printed
    // at most once until the test reset, while g_fail is raised on every failure.
    s_offrails_reported = true;
    const char* env = getenv("VEXARECOMP_OFFRAILS_STDERR");
    if (env != nullptr && env[0] != '\0' && env[0] != '0') {
      fprintf(stderr, "[off-rails-romptr] addr=$%06X PB=$%02X DB=$%02X S=$%04X func=%s\n", address & 0xFFFFFF, g_cpu.pb,
              g_cpu.db, g_cpu.s, g_last_recomp_func != nullptr ? g_last_recomp_func : "<none>");
    }
  }
  g_fail = 1;
  return cart != nullptr && cart->rom != nullptr ? cart->rom : kNoRom;
}

const uint8_t* VexaRomPtr(uint32_t address) { return RomPtr(address); }

// Adds the offset across bank borders and wraps at 24 bits: $7EFFF0 + $20 is $7F0010, that is
// g_ram + $10010. Only the address asked for is resolved; reading on from the pointer follows host
// memory, not the guest's memory map.
const uint8_t* IndirPtr_Slow(uint32_t address, uint32_t offset) {
  const uint32_t a = (address + offset) & 0xFFFFFF;
  const uint8_t bank = static_cast<uint8_t>(a >> 16);
  const uint16_t lo = static_cast<uint16_t>(a);
  if (bank == 0x7E || bank == 0x7F) return g_ram + (a - 0x7E0000);
  if (low_bank(bank) && lo < 0x2000) return g_ram + lo;
  return RomPtr(a);
}

// Takes a 16-bit pointer from work RAM, wrapping at its 128 KiB, and completes it with the data
// bank, or bank 0 without a CPU.
const uint8_t* IndirPtrDB(uint32_t wram_offset, uint32_t offset) {
  const uint32_t ptr = g_ram[wram_offset & 0x1FFFF] | g_ram[(wram_offset + 1) & 0x1FFFF] << 8;
  const uint32_t db = g_vexa_cpu != nullptr ? g_vexa_cpu->db : 0;
  return IndirPtr_Slow(db << 16 | ptr, offset);
}

void cpu_set_stage_window_store_hook(StageWindowStoreHook hook) { s_stage_hook = hook; }

// ---------------------------------------------------------------------------
// Write log

void wlog_scope_enter(const char* name) {
  ScopeLog& w = s_scope_log;
  if (!w.configured) {
    // Marked before the variables are read, so a missing or unopenable file is not tried again on
    // each scope.
    w.configured = true;
    const char* path = getenv("VEXARECOMP_WLOG");
    if (path != nullptr && path[0] != '\0') {
      w.file = FileOutputOpenSwitchStream(path, FileOutputStart::kEmpty, "[wlog]", "VEXARECOMP_WLOG");
    }
    const char* max = getenv("VEXARECOMP_WLOG_MAXCALLS");
    if (max != nullptr && max[0] != '\0') w.max_scopes = atoi(max);
  }
  if (w.file == nullptr) return;
  if (w.logged >= w.max_scopes) {
    g_wlog_active = false;
    return;
  }
  // The entry registers are saved now because the header is printed at the first write, when the
  // CPU may already have changed them.
  w.a = g_cpu.a;
  w.x = g_cpu.x;
  w.y = g_cpu.y;
  w.m = g_cpu.flag_m;
  w.xf = g_cpu.flag_x;
  w.db = g_cpu.db;
  w.pb = g_cpu.pb;
  snprintf(w.name, sizeof(w.name), "%s", name != nullptr ? name : "");
  w.scope_open = true;
  w.header_written = false;
  g_wlog_active = true;
}

void wlog_scope_exit() {
  ScopeLog& w = s_scope_log;
  if (!w.scope_open) return;
  w.scope_open = false;
  g_wlog_active = false;
  // A scope without a header wrote nothing, so it gets no exit line and is not counted toward the
  // limit.
  if (!w.header_written || w.file == nullptr) return;
  fprintf(w.file, "# EXIT %d A=%04X X=%04X Y=%04X M=%d Xf=%d DB=%02X\n", w.logged, g_cpu.a, g_cpu.x, g_cpu.y, g_cpu.flag_m,
          g_cpu.flag_x, g_cpu.db);
  ++w.logged;
  fflush(w.file);
}

void wlog_addr_note(uint8_t bank, uint16_t address, uint16_t value, int width) {
  AddrLog& log = s_addr_log;
  if (log.state == kAddrLogUnread) {
    // Off is the default before parsing, so a malformed range or a file that cannot be opened
    // disables the log for good.
    log.state = kAddrLogOff;
    const char* range = getenv("VEXARECOMP_WLOG_ADDR");
    char path[512];
    // The form is first:last:path with hexadecimal addresses, for example 1E72:1E79:out.txt. The
    // path takes the rest of the line, so it may itself contain colons.
    if (range != nullptr && sscanf(range, "%x:%x:%511[^\n]", &log.first, &log.last, path) == 3) {
      log.file = FileOutputOpenSwitchStream(path, FileOutputStart::kEmpty, "[wlog]", "VEXARECOMP_WLOG_ADDR");
      if (log.file != nullptr) {
        // Without buffering, lines already written survive if the process ends abruptly.
        setvbuf(log.file, nullptr, _IONBF, 0);
        log.state = kAddrLogOn;
      }
    }
    const char* cap = getenv("VEXARECOMP_WLOG_ADDR_CAP");
    if (cap != nullptr && cap[0] != '\0') log.cap = strtoull(cap, nullptr, 0);
    log.with_state = vexa_env_on("VEXARECOMP_WLOG_STATE");
  }
  // Both ends of the range are included and the bank is not compared, so the same address matches
  // in every bank. A word is tested by its first address only.
  if (log.state != kAddrLogOn || address < log.first || address > log.last || log.lines >= log.cap) return;
  ++log.lines;
  const unsigned mask = width == 1 ? 0xFFu : 0xFFFFu;
  fprintf(log.file, "f%-6d %02X:%04X=%0*X w%d %s", static_cast<int>(vexa_frame_counter), bank, address, width * 2,
          value & mask, width, g_last_recomp_func != nullptr ? g_last_recomp_func : "?");
  if (log.with_state) {
    // Read the direct page through a copy so that the log leaves no trace on the bus.
    CpuState probe = g_cpu;
    const uint16_t d = g_cpu.d;
    auto b8 = [&](unsigned off) { return cpu_read8(&probe, 0, static_cast<uint16_t>(d + off)); };
    auto w16 = [&](unsigned off) { return cpu_read16(&probe, 0, static_cast<uint16_t>(d + off)); };
    // The p34 field is a 24-bit value: the byte at $36 is printed in front of the word at $34.
    fprintf(log.file,
            " A=%04X X=%04X Y=%04X S=%04X D=%04X DB=%02X M=%u Xf=%u IPC=%06X p34=%02X%04X p38=%04X p3C=%04X p3E=%04X "
            "p42=%02X p46=%02X p4A=%02X p4E=%02X p52=%02X p53=%02X p54=%04X p56=%02X p57=%02X",
            g_cpu.a, g_cpu.x, g_cpu.y, g_cpu.s, g_cpu.d, g_cpu.db, g_cpu.flag_m, g_cpu.flag_x,
            g_interp_wlog_pc24 & 0xFFFFFF, b8(0x36), w16(0x34), w16(0x38), w16(0x3C), w16(0x3E), b8(0x42), b8(0x46),
            b8(0x4A), b8(0x4E), b8(0x52), b8(0x53), w16(0x54), b8(0x56), b8(0x57));
  }
  fputc('\n', log.file);
}

// Closes the log files before their state is overwritten, as the handles would otherwise be lost.
// Both logs return to their unconfigured state, so the next use reads the environment again.
void cpu_memory_reset_process_state_for_tests() {
  if (s_addr_log.file != nullptr) fclose(s_addr_log.file);
  if (s_scope_log.file != nullptr) fclose(s_scope_log.file);
  s_addr_log = AddrLog{};
  s_scope_log = ScopeLog{};
  s_stage_hook = nullptr;
  s_offrails_reported = false;
  g_wlog_active = false;
  g_memsel = 0;
  g_vexarecomp_last_hdmaen = 0;
}
