// The console record: creation and reset, beam timing with H/V IRQ and the
// auto-joypad window, the internal registers $4200-$421F, the general bus
// and the B-bus, the WRAM data port, the joypads and the audio catch-up.
#include "runtime/vexa.h"

#include <cstdlib>
#include <cstring>

#include "audio/apu.h"
#include "audio/audio_hooks.h"
#include "ppu/ppu.h"
#include "runtime/cart.h"
#include "runtime/cpu_memory.h"
#include "runtime/dma.h"
#include "runtime/interp_bridge.h"
#include "runtime/rtl.h"
#include "runtime/saveload.h"
#include "runtime/util.h"

namespace {

// WRAM is 128 KiB, so a port address has 17 bits; the mask makes the byte after 0x1FFFF the one at
// 0.
constexpr uint32_t kWramPortMask = 0x1FFFF;
// Three whole lines and 132 cycles: 3 * 1364 + 132 = 4224.
constexpr uint16_t kAutoJoyBusyCycles = 4224;
constexpr uint16_t kAutoJoyLine = 225;
constexpr double kCatchupMaxCycles = 10000.0;

// These belong to the process, not to one console: every VexaSystem adds to the same counters and
// reports to the same observer.
uint64_t s_catchup_calls = 0;
uint64_t s_catchup_cycles = 0;
VexaBBusWriteObserver s_bbus_observer = nullptr;

}  // namespace

void vexa_set_bbus_write_observer(VexaBBusWriteObserver observer) { s_bbus_observer = observer; }

void vexa_reset_process_state_for_tests() {
  s_catchup_calls = 0;
  s_catchup_cycles = 0;
  s_bbus_observer = nullptr;
  vexa_set_cpu_register_write_observer(nullptr);
}

VexaSystem* vexa_init(uint8_t* wram) {
  // Zeroed memory also gives pad and beam_sync_clock, which vexa_reset leaves alone, their
  // starting value of 0.
  VexaSystem* v = static_cast<VexaSystem*>(calloc(1, sizeof(VexaSystem)));
  if (v == nullptr) return nullptr;
  // The buffer stays the caller's: vexa_free does not release it. It must hold kWramSize bytes,
  // because a hard reset clears that many.
  v->ram = wram;
  v->cpu = cpu_init();
  v->apu = apu_init();
  v->dma = dma_init(v);
  v->ppu = ppu_init();
  v->cart = cart_init(v);
  if (v->cpu == nullptr || v->apu == nullptr || v->dma == nullptr || v->ppu == nullptr || v->cart == nullptr) {
    vexa_free(v);
    return nullptr;
  }
  return v;
}

void vexa_free(VexaSystem* v) {
  if (v == nullptr) return;
  cpu_free(v->cpu);
  if (v->apu) apu_free(v->apu);
  dma_free(v->dma);
  if (v->ppu) ppu_free(v->ppu);
  cart_free(v->cart);
  free(v);
}

// Only a hard reset clears WRAM. The pads and beam_sync_clock survive both kinds, so the next
// vexa_sync_master_clock measures from the old sync point, or adopts the new time if the clock has
// restarted lower.
void vexa_reset(VexaSystem* v, bool hard) {
  cart_reset(v->cart);
  cpu_reset(v->cpu);
  interp_bridge_clear_cpu_stopped();  // a reset ends an STP of the main CPU
  apu_reset(v->apu);
  dma_reset(v->dma);
  ppu_reset(v->ppu);
  if (hard) memset(v->ram, 0, kWramSize);
  v->wram_port_address = 0;
  VexaTiming& t = v->timing;
  t.h = 0;
  t.v = 0;
  t.apu_catchup_cycles = 0;
  t.hirq_enable = 0;
  t.virq_enable = 0;
  t.nmi_enable = 0;
  // 511 lies beyond the last usable H value (340) and the last line (261), so enabling an IRQ
  // before setting its timer raises nothing.
  t.htimer = 0x01FF;
  t.vtimer = 0x01FF;
  t.nmi_flag = 0;
  t.irq_flag = 0;
  t.in_vblank = 0;
  t.autojoy_enable = 0;
  t.autojoy_busy = 0;
  t.latch_4201 = 0;
  v->joy_strobe = 0;
  v->joy_read_count[0] = v->joy_read_count[1] = 0;
  v->joy_latch[0] = v->joy_latch[1] = 0;
  // The arithmetic results start as if 0xFF * 0xFF (0xFE01) and 0xFFFF / 0xFF (0x0101) had just
  // been worked out.
  t.multiplicand = 0xFF;
  t.mul_result = 0xFE01;
  t.dividend = 0xFFFF;
  t.quotient = 0x0101;
}

// ---------------------------------------------------------------------------
// Saved blocks

void vexa_timing_saveload(VexaSystem* v, SaveLoadStream* stream) {
  VexaTiming& t = v->timing;
  if (vexa_saveload_version() >= 6) {
    saveload_transfer(stream, &t, sizeof(t));
  } else {
    // The older form: H and V, 12 reserved bytes, then bytes 8-39 of the block.
    uint8_t reserved[12] = {};
    saveload_transfer(stream, &t.h, 2);
    saveload_transfer(stream, &t.v, 2);
    saveload_transfer(stream, reserved, sizeof(reserved));
    // The 8 bytes skipped are h, v and reserved4, so the copy starts at apu_catchup_cycles. The
    // form adds up to 2 + 2 + 12 + 32 = 48 bytes; moving a field in VexaTiming would break it.
    saveload_transfer(stream, reinterpret_cast<uint8_t*>(&t) + 8, sizeof(t) - 8);
  }
  if (!saveload_saving(stream)) {
    // An out-of-range position lands on the last cycle or line: a loaded h of 5000 becomes 1363.
    if (t.h >= kVexaMasterPerLine) t.h = kVexaMasterPerLine - 1;
    if (t.v >= kVexaLinesPerFrame) t.v = kVexaLinesPerFrame - 1;
  }
}

void vexa_wram_port_saveload(VexaSystem* v, SaveLoadStream* stream) {
  saveload_transfer(stream, &v->wram_port_address, sizeof(v->wram_port_address));
  if (!saveload_saving(stream)) v->wram_port_address &= kWramPortMask;
}

void vexa_joypad_saveload(VexaSystem* v, SaveLoadStream* stream) {
  if (vexa_saveload_version() < 7) {
    // Older versions hold no bytes for this state, so nothing is transferred either way. A load
    // clears the fields instead of keeping those of the console that was running.
    if (!saveload_saving(stream)) {
      v->joy_strobe = 0;
      v->joy_read_count[0] = v->joy_read_count[1] = 0;
      v->joy_latch[0] = v->joy_latch[1] = 0;
    }
    return;
  }
  saveload_transfer(stream, &v->joy_strobe, 1);
  saveload_transfer(stream, &v->joy_read_count[0], 1);
  saveload_transfer(stream, &v->joy_read_count[1], 1);
  saveload_transfer(stream, &v->joy_latch[0], 2);
  saveload_transfer(stream, &v->joy_latch[1], 2);
  // The read counts need no such mask, since joypad_read_serial treats every count from 16 up as
  // used up.
  if (!saveload_saving(stream)) v->joy_strobe &= 1;
}

// ---------------------------------------------------------------------------
// Beam timing

void vexa_advance_beam(VexaSystem* v, uint64_t n, bool with_irq) {
  VexaTiming& t = v->timing;
  // The beam repeats every frame and everything it leaves behind either
  // repeats with it or is a sticky flag, so whole frames beyond the first add
  // nothing: a huge gap (a corrupt or foreign state) costs at most two frames.
  constexpr uint64_t kFrame = static_cast<uint64_t>(kVexaMasterPerLine) * kVexaLinesPerFrame;
  // One frame is 357,368 cycles, so n = 1,000,000 becomes 357,368 + 285,264 = 642,632. The whole
  // frame is kept so that each line is still passed once and can set its flags.
  if (n > 2 * kFrame) n = kFrame + n % kFrame;
  while (n > 0) {
    // A step never crosses the end of a line, so every line begins with a step at h = 0, which the
    // tests below rely on. An h already out of range gives a step of 1, which wraps it.
    const uint32_t left = t.h < kVexaMasterPerLine ? kVexaMasterPerLine - t.h : 1;
    const uint32_t step = n < left ? static_cast<uint32_t>(n) : left;
    if (t.autojoy_enable && t.h == 0 && t.v == kAutoJoyLine) {
      t.autojoy_busy = step >= kAutoJoyBusyCycles ? 0 : static_cast<uint16_t>(kAutoJoyBusyCycles - step);
      // The automatic read clocks all 16 bits out of both serial ports, as a
      // standard pad does: a later serial read answers 1 until the next strobe.
      v->joy_latch[0] = v->pad[0];
      v->joy_latch[1] = v->pad[1];
      v->joy_read_count[0] = v->joy_read_count[1] = 16;
    } else if (t.autojoy_busy != 0) {
      t.autojoy_busy = t.autojoy_busy > step ? static_cast<uint16_t>(t.autojoy_busy - step) : 0;
    }
    if (with_irq) {
      if (t.hirq_enable) {
        // H value 340 is cycle 1360, still inside the line; 341 would be 1364, past its end. With
        // V enabled too, the IRQ comes only on the matching line.
        if (t.htimer <= 340 && (!t.virq_enable || t.v == t.vtimer)) {
          const uint32_t at = static_cast<uint32_t>(t.htimer) * 4;
          // The start of the step counts and its end does not, so consecutive steps neither miss
          // the point nor hit it twice. For htimer 100 (cycle 400), a step over 0-399 leaves the
          // flag alone and the one starting at 400 sets it.
          if (at >= t.h && at < t.h + step) t.irq_flag = 1;
        }
      } else if (t.virq_enable && t.h == 0 && t.v == t.vtimer && step > 0) {
        t.irq_flag = 1;
      }
    }
    t.h = static_cast<uint16_t>(t.h + step);
    if (t.h >= kVexaMasterPerLine) {
      t.h = 0;
      t.v = static_cast<uint16_t>(t.v + 1 >= kVexaLinesPerFrame ? 0 : t.v + 1);
    }
    n -= step;
  }
  t.in_vblank = t.v > 224;
}

void vexa_sync_master_clock(VexaSystem* v, uint64_t time) {
  // A clock that has gone back, for instance after a restart, gives no usable difference: its time
  // is adopted and the beam stays where it is.
  if (time < v->beam_sync_clock) {
    v->beam_sync_clock = time;
    return;
  }
  uint64_t delta = time - v->beam_sync_clock;
  constexpr uint64_t kFrame = static_cast<uint64_t>(kVexaMasterPerLine) * kVexaLinesPerFrame;
  if (delta > 2 * kFrame) delta = kFrame + delta % kFrame;  // whole frames repeat (see vexa_advance_beam)
  while (delta > 0) {
    const uint64_t chunk = delta > 0xFFFFFFFFull ? 0xFFFFFFFFull : delta;
    vexa_advance_beam(v, chunk, true);
    delta -= chunk;
  }
  v->beam_sync_clock = time;
}

// beam_sync_clock does not move, so a later vexa_sync_master_clock still adds its own full
// difference on top of these cycles.
void vexa_advance_master_cycles(VexaSystem* v, uint64_t master_cycles) { vexa_advance_beam(v, master_cycles, true); }

// ---------------------------------------------------------------------------
// Audio catch-up

void vexa_catchupApu(VexaSystem* v) {
  double owed = v->timing.apu_catchup_cycles;
  // Cycles above the cap are dropped, not postponed: 12000.5 owed runs 10000 and leaves 0. Below
  // it the fraction is carried over: 25.75 runs 25 and leaves 0.75.
  if (owed > kCatchupMaxCycles) owed = kCatchupMaxCycles;
  const uint64_t whole = owed > 0 ? static_cast<uint64_t>(owed) : 0;
  audio_trace_set_producer(1);
  apu_run_clocks(v->apu, whole);
  audio_trace_set_producer(0);
  const double rest = owed - static_cast<double>(whole);
  // A negative or NaN balance fails this test and the one for whole, so it runs nothing and is put
  // back to 0.
  v->timing.apu_catchup_cycles = rest > 0 ? rest : 0;
  ++s_catchup_calls;
  s_catchup_cycles += whole;
}

void vexa_catchup_stats(uint64_t* calls, uint64_t* cycles) {
  if (calls) *calls = s_catchup_calls;
  if (cycles) *cycles = s_catchup_cycles;
}

// ---------------------------------------------------------------------------
// Joypads

void joypad_write_strobe(VexaSystem* v, uint8_t value) {
  if (v == nullptr) return;
  // Writing 1 latches the pads, and so does the write of 0 that ends the strobe, so serial reads
  // deliver the buttons as they were at its end. A 0 written while the strobe is already low
  // leaves a read in progress untouched.
  if ((value & 1) || v->joy_strobe) {
    v->joy_latch[0] = v->pad[0];
    v->joy_latch[1] = v->pad[1];
    v->joy_read_count[0] = v->joy_read_count[1] = 0;
  }
  v->joy_strobe = value & 1;
}

uint8_t joypad_read_serial(VexaSystem* v, int port) {
  if (v == nullptr || port < 0 || port >= 2) return 1;
  // While the strobe is high, each read gives the current state of the first button and the count
  // does not advance.
  if (v->joy_strobe) return v->pad[port] & 1;
  uint8_t& count = v->joy_read_count[port];
  if (count >= 16) return 1;
  // Bits leave lowest first: a latch of 0x0001 reads 1, then fifteen zeros, and from the
  // seventeenth read on the count gives 1.
  return (v->joy_latch[port] >> count++) & 1;
}

uint16_t joypad_auto_read_word(uint16_t pad) {
  uint32_t w = pad;
  uint32_t r = 0;
  // Reversing 32 bits and keeping the upper half moves bit i to bit 15 - i: 0x0001 becomes 0x8000
  // and 0x0800 becomes 0x0010. A 12-bit pad therefore leaves the low four bits 0.
  for (int i = 0; i < 32; ++i) r |= ((w >> i) & 1u) << (31 - i);
  return static_cast<uint16_t>(r >> 16);
}

uint8_t joypad_auto_read_reg(uint16_t pad, uint16_t reg) {
  const uint16_t w = joypad_auto_read_word(pad);
  // Even registers give the low byte and odd ones the high byte: pad 0x0001 reads 0x00 at $4218
  // and 0x80 at $4219.
  return static_cast<uint8_t>((reg & 1) ? w >> 8 : w);
}

uint16_t SwapInputBits(uint16_t pad) { return joypad_auto_read_word(pad); }

// ---------------------------------------------------------------------------
// Internal registers

uint8_t vexa_readReg(VexaSystem* v, uint16_t address) {
  VexaTiming& t = v->timing;
  switch (address) {
    case 0x4016: return joypad_read_serial(v, 0);
    case 0x4017: return joypad_read_serial(v, 1);
    case 0x4210: {
      const uint8_t r = t.nmi_flag ? 0x82 : 0x02;
      // Reading acknowledges: a second read shows bit 7 clear until the flag is raised again.
      // $4211 treats irq_flag the same way.
      t.nmi_flag = 0;
      return r;
    }
    case 0x4211: {
      const uint8_t r = t.irq_flag ? 0x80 : 0x00;
      t.irq_flag = 0;
      return r;
    }
    case 0x4212:
      // Polling loops see time pass unless the interpreter keeps the beam in step.
      if (!g_interp_apu_driving) vexa_advance_beam(v, 64, false);
      // The flags are read after the beam has moved, so 22 polls of 64 cycles carry a waiting loop
      // past a whole line. That advance is made without IRQs, so polling cannot raise irq_flag.
      return static_cast<uint8_t>((t.in_vblank ? 0x80 : 0) | (t.h >= 1024 ? 0x40 : 0) | (t.autojoy_busy ? 0x01 : 0));
    case 0x4213: return t.latch_4201 ? 0x80 : 0x00;
    case 0x4214: return static_cast<uint8_t>(t.quotient);
    case 0x4215: return static_cast<uint8_t>(t.quotient >> 8);
    case 0x4216: return static_cast<uint8_t>(t.mul_result);
    case 0x4217: return static_cast<uint8_t>(t.mul_result >> 8);
    case 0x4218:
    // The word is built from the current pad at each read, not from joy_latch, and does not depend
    // on autojoy_enable.
    case 0x4219: return joypad_auto_read_reg(v->pad[0], address);
    case 0x421A:
    case 0x421B: return joypad_auto_read_reg(v->pad[1], address);
    default: return 0;
  }
}

void vexa_writeReg(VexaSystem* v, uint16_t address, uint8_t value) {
  VexaTiming& t = v->timing;
  switch (address) {
    case 0x4016: joypad_write_strobe(v, value); break;
    case 0x4200:
      t.autojoy_enable = value & 1;
      if (!t.autojoy_enable) t.autojoy_busy = 0;
      t.hirq_enable = (value >> 4) & 1;
      t.virq_enable = (value >> 5) & 1;
      t.nmi_enable = (value >> 7) & 1;
      // Turning off both timer IRQs also drops one that is pending.
      if ((value & 0x30) == 0) t.irq_flag = 0;
      break;
    case 0x4201: {
      const uint8_t bit7 = (value >> 7) & 1;
      // Only a change of bit 7 from 1 to 0 triggers this. The value is discarded; the read is made
      // for its effect in the PPU.
      if (t.latch_4201 && !bit7 && v->ppu) ppu_read(v->ppu, 0x37);
      t.latch_4201 = bit7;
      break;
    }
    case 0x4202: t.multiplicand = value; break;
    // The result is ready at once, so $4202 must be written first. The largest product, 255 * 255
    // = 65025, fits in 16 bits.
    case 0x4203: t.mul_result = static_cast<uint16_t>(value * t.multiplicand); break;
    case 0x4204: t.dividend = static_cast<uint16_t>((t.dividend & 0xFF00) | value); break;
    case 0x4205: t.dividend = static_cast<uint16_t>((t.dividend & 0x00FF) | value << 8); break;
    case 0x4206:
      if (value != 0) {
        // 1000 / 7 stores quotient 142 and remainder 6. The remainder replaces any earlier
        // product, as both share mul_result.
        t.quotient = static_cast<uint16_t>(t.dividend / value);
        t.mul_result = static_cast<uint16_t>(t.dividend % value);
      } else {
        // A zero divisor has its own fixed result, since dividing by zero is undefined in C++.
        t.quotient = 0xFFFF;
        t.mul_result = t.dividend;
      }
      break;
    // Each half keeps the other: after a reset (0x1FF), writing 0x54 here gives 0x154, which is
    // 340.
    case 0x4207: t.htimer = static_cast<uint16_t>((t.htimer & 0x100) | value); break;
    case 0x4208: t.htimer = static_cast<uint16_t>((t.htimer & 0xFF) | (value & 1) << 8); break;
    case 0x4209: t.vtimer = static_cast<uint16_t>((t.vtimer & 0x100) | value); break;
    case 0x420A: t.vtimer = static_cast<uint16_t>((t.vtimer & 0xFF) | (value & 1) << 8); break;
    case 0x420B:
      for (int i = 0; i < 8; ++i) {
        // Recorded before the start, while the channels still hold what the program set up.
        if (value & (1u << i)) ppudma_record_dma(i, v->dma->channel[i].from_b, v->dma->channel[i].a_bank);
      }
      dma_startDma(v->dma, value, false);
      // The whole transfer finishes inside this register write. The HDMA case below only starts
      // its channels and returns.
      while (dma_cycle(v->dma)) {
      }
      break;
    case 0x420C:
      g_vexarecomp_last_hdmaen = value;
      dma_startDma(v->dma, value, true);
      break;
    default: break;
  }
}

// ---------------------------------------------------------------------------
// B-bus and general bus

uint8_t vexa_readBBus(VexaSystem* v, uint8_t reg) {
  if (reg < 0x40) return v->ppu ? ppu_read(v->ppu, reg) : 0;
  if (reg < 0x80) {
    RtlApuLock();
    // The audio side is brought up to the CPU's time before the port is read, and the lock covers
    // both so that nothing runs in between. The four ports repeat through the range: register 0x45
    // is port 1.
    rtl_sync_apu_to_cpu_locked(static_cast<uint16_t>(0x2100 | reg));
    const uint8_t value = apu_output_port(v->apu, reg & 3);
    audio_trace_on_cpu_port_read(reg & 3, value);
    RtlApuUnlock();
    return value;
  }
  if (reg == 0x80) {
    const uint8_t value = v->ram[v->wram_port_address & kWramPortMask];
    // Each access moves the port on by one byte, so a run of reads or writes walks through WRAM.
    v->wram_port_address = (v->wram_port_address + 1) & kWramPortMask;
    return value;
  }
  return 0;
}

void vexa_writeBBus(VexaSystem* v, uint8_t reg, uint8_t value) {
  // This comes before the null checks, so the observer also sees writes that no device takes.
  if (s_bbus_observer != nullptr) s_bbus_observer(static_cast<uint16_t>(0x2100 | reg), value);
  if (reg < 0x40) {
    if (v != nullptr && v->ppu != nullptr) ppu_write(v->ppu, reg, value);
    return;
  }
  if (reg < 0x80) {
    RtlApuWrite(static_cast<uint16_t>(0x2100 | reg), value);
    return;
  }
  if (v == nullptr) return;
  switch (reg) {
    case 0x80:
      v->ram[v->wram_port_address & kWramPortMask] = value;
      v->wram_port_address = (v->wram_port_address + 1) & kWramPortMask;
      break;
    // The three registers each replace one part of the address: 0x34, 0x12 and 0x01 give 0x11234,
    // which is $7F:1234.
    case 0x81: v->wram_port_address = (v->wram_port_address & 0x1FF00) | value; break;
    case 0x82: v->wram_port_address = (v->wram_port_address & 0x100FF) | static_cast<uint32_t>(value) << 8; break;
    case 0x83: v->wram_port_address = (v->wram_port_address & 0x0FFFF) | static_cast<uint32_t>(value & 1) << 16; break;
    default: break;
  }
}

uint8_t vexa_read(VexaSystem* v, uint32_t address) {
  const uint8_t bank = static_cast<uint8_t>(address >> 16);
  const uint16_t a = static_cast<uint16_t>(address);
  // The low 17 bits select the byte: $7E:0000 is offset 0 and $7F:0000 is offset 0x10000.
  if (bank == 0x7E || bank == 0x7F) return v->ram[address & 0x1FFFF];
  // Bit 6 is clear in banks $00-$3F and $80-$BF, which show the first 8 KiB of WRAM and the
  // registers; what matches nothing here falls through to the cart.
  if ((bank & 0x40) == 0) {
    if (a < 0x2000) return v->ram[a];
    if (a >= 0x2100 && a < 0x2200) return vexa_readBBus(v, static_cast<uint8_t>(a));
    if (a == 0x4016 || a == 0x4017 || (a >= 0x4200 && a < 0x4220)) return vexa_readReg(v, a);
    if (a >= 0x4300 && a < 0x4380) return dma_read(v->dma, a);
  }
  return cart_read(v->cart, bank, a);
}

void vexa_write(VexaSystem* v, uint32_t address, uint8_t value) {
  const uint8_t bank = static_cast<uint8_t>(address >> 16);
  const uint16_t a = static_cast<uint16_t>(address);
  if (bank == 0x7E || bank == 0x7F) {
    v->ram[address & 0x1FFFF] = value;
  } else if ((bank & 0x40) == 0) {
    if (a < 0x2000) {
      v->ram[a] = value;
    } else if (a >= 0x2100 && a < 0x2200) {
      vexa_writeBBus(v, static_cast<uint8_t>(a), value);
    } else if (a >= 0x4200 && a < 0x4220) {
      vexa_writeReg(v, a, value);
    } else if (a == 0x4016) {
      joypad_write_strobe(v, value);
    } else if (a >= 0x4300 && a < 0x4380) {
      dma_write(v->dma, a, value);
    }
  }
  // Unlike a read, every write also goes to the cart, even when WRAM or a register has already
  // taken it.
  cart_write(v->cart, bank, a, value);
}
