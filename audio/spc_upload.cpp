/*
 * Copies a sound program from the ROM image straight into audio RAM and puts the audio processor
 * where a finished upload would leave it. The three Rtl entry points differ only in the two flags
 * they pass to upload(), which finds the stream, drains the queued port events, copies the blocks,
 * then ends in one of three ways: boot ROM mapped, live handshake, or plain port clearing. All
 * work on the audio processor happens between RtlApuLock and RtlApuUnlock, and each exit after the
 * lock has to unlock. The main CPU's registers change only after success.
 */
#include "audio/spc_upload.h"

#include <cstdio>
#include <cstring>

#include "audio/apu.h"
#include "audio/audio_trace.h"
#include "audio/spc.h"
#include "runtime/cart.h"
#include "runtime/cpu_memory.h"
#include "runtime/rtl.h"
#include "runtime/vexa.h"

namespace {

void set_port(Apu* apu, int port, uint8_t value) {
  apu->input_ports[port] = value;
  audio_trace_on_cpu_port_write(static_cast<uint8_t>(port), value);
}

// Writes the arrays directly instead of through set_port, so the clearing leaves no port writes in
// the audio trace.
void clear_ports(Apu* apu) {
  memset(apu->input_ports, 0, 4);
  memset(apu->output_ports, 0, 4);
}

// The upload stream inside the ROM image: its first byte and the bytes left up
// to the end of the image. Null when the pointer names no ROM byte.
struct RomStream {
  const uint8_t* bytes;
  size_t size;
};

RomStream locate_stream(uint32_t address) {
  const Cart* cart = g_vexa->cart;
  const uint8_t fail_before = g_fail;
  // g_fail is zeroed so that a failure raised by this one lookup can be told from an older one;
  // the older value is merged back afterwards, so neither is lost.
  g_fail = 0;
  const uint8_t* p = RomPtr(address);
  const bool unmapped = g_fail != 0;
  g_fail = static_cast<uint8_t>(fail_before | g_fail);
  if (p == nullptr || unmapped || cart == nullptr || cart->rom == nullptr) return {nullptr, 0};
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  const uintptr_t first = reinterpret_cast<uintptr_t>(cart->rom);
  if (at < first || at >= first + cart->rom_size) return {nullptr, 0};
  // The size runs to the end of the image: a stream starting 16 bytes before the end gets size 16.
  return {p, static_cast<size_t>(first + cart->rom_size - at)};
}

int upload(CpuState* cpu, bool patch_registers, bool live) {
  if (cpu == nullptr || g_vexa == nullptr || g_vexa->apu == nullptr || g_vexa->cart == nullptr) return 0;
  Apu* apu = g_vexa->apu;
  const uint8_t* wram = cpu->ram != nullptr ? cpu->ram : g_ram;
  const uint16_t d = cpu->d;
  // Low byte first: bytes 00 80 0E give $0E8000. The casts wrap the offset at 64 KB, so with d =
  // $FFFF the other two bytes come from $0000 and $0001.
  const uint32_t address = static_cast<uint32_t>(wram[d] | wram[static_cast<uint16_t>(d + 1)] << 8 |
                                                 wram[static_cast<uint16_t>(d + 2)] << 16);
  const RomStream stream = locate_stream(address);
  auto bad_stream = [address]() {
    fprintf(stderr, "[apu] bad SPC upload stream at %02X:%04X\n", address >> 16, address & 0xFFFF);
    return 0;
  };
  if (stream.bytes == nullptr) return bad_stream();

  RtlApuLock();
  const bool ipl_mapped = apu->ipl_mapped != 0;
  // Must come before apu_clearPortQueue below, which would otherwise discard port writes that the
  // running program has not yet received.
  if (!apu_runUntilPortQueueEmpty(apu, kSpcUploadDrainClocks)) {
    fprintf(stderr, "[apu] queued port events did not reach upload boundary\n");
    return RtlApuUnlock(0);
  }
  const uint8_t port1 = apu->input_ports[1];
  // With the boot ROM mapped even a live upload skips this wait, and later takes the ipl_mapped
  // branch without the end handshake.
  if (live && !ipl_mapped && !apu_waitForTransferReady(apu, 1, port1, kSpcUploadHandshakeClocks)) {
    fprintf(stderr,
            "[apu] SPC transfer-ready timeout pc=%04x stopped=%d in=%02x%02x out=%02x%02x edge=%02x%02x "
            "buf=%02x%02x\n",
            apu->spc->pc, apu->spc->stopped, apu->input_ports[0], apu->input_ports[1], apu->output_ports[0],
            apu->output_ports[1], apu->ram[0], apu->ram[1], apu->ram[4], apu->ram[5]);
    return RtlApuUnlock(0);
  }
  // The cleared timeline starts at the upload's own guest cycle, so that the
  // frame it falls in runs all its audio clocks.
  apu_clearPortQueue(apu, rtl_frame_timeline_audio_cycle(cpu->master_clock));

  // Every block must lie inside the image; a stream that runs past its end or
  // never ends is refused (blocks already copied stay in audio RAM).
  size_t pos = 0;
  uint32_t blocks = 0;
  uint16_t start = 0;
  for (;;) {
    // pos never exceeds stream.size, because each advance is checked first; the unsigned
    // subtraction therefore cannot wrap.
    if (stream.size - pos < 4) {
      RtlApuUnlock();
      return bad_stream();
    }
    const uint8_t* b = stream.bytes + pos;
    const uint16_t length = static_cast<uint16_t>(b[0] | b[1] << 8);
    const uint16_t destination = static_cast<uint16_t>(b[2] | b[3] << 8);
    pos += 4;
    if (length == 0) {
      start = destination;
      break;
    }
    if (stream.size - pos < length) {
      RtlApuUnlock();
      return bad_stream();
    }
    // The destination wraps within the 64 KB of audio RAM: 4 bytes sent to $FFFE land at $FFFE,
    // $FFFF, $0000 and $0001.
    for (uint32_t i = 0; i < length; ++i) apu->ram[static_cast<uint16_t>(destination + i)] = stream.bytes[pos + i];
    pos += length;
    // Tested after the copy, so a 513th data block is already in audio RAM when the stream is
    // refused.
    if (++blocks > kSpcUploadMaxBlocks) {
      RtlApuUnlock();
      return bad_stream();
    }
  }

  if (ipl_mapped) {
    // The state in which the boot ROM jumps into an uploaded program.
    audio_trace_on_spc_port_read(1, port1);
    clear_ports(apu);
    apu->ipl_mapped = 0;
    g_vexa->timing.apu_catchup_cycles = 0;
    apu->opcode_cycles_left = 0;
    // With start 0 the registers and pc stay as they were.
    if (start != 0) {
      Spc* spc = apu->spc;
      spc->a = spc->x = spc->y = 0;
      if (spc->sp == 0) spc->sp = 0xEF;
      spc->pc = start;
    }
  } else if (live) {
    if (!apu_finishHleTransfer(apu, start, kSpcUploadHandshakeClocks)) {
      fprintf(stderr, "[apu] SPC transfer terminator timed out\n");
      return RtlApuUnlock(0);
    }
  } else {
    clear_ports(apu);
  }
  // The upload's port traffic owes no catch-up credit.
  g_apu_last_sync_cycles = g_apu_pace_cycles_estimate;
  g_apu_last_sync_master = cpu->master_clock;
  RtlApuUnlock();

  if (patch_registers) {
    cpu->a &= 0xFF00;
    cpu->x = cpu->y = 0;
    cpu->flag_z = 1;
    cpu->flag_n = 0;
    // The status byte must agree with the separate flags: bit 1 is Z, bit 7 is N, so $B1 becomes
    // $33.
    cpu->p = static_cast<uint8_t>((cpu->p | 0x02) & ~0x80);
  }
  return 1;
}

}  // namespace

bool apu_waitForTransferReady(Apu* apu, int port, uint8_t value, uint32_t max_clocks) {
  const int p = port & 3;
  for (uint32_t clocks = 0;; ++clocks) {
    // Tested before the clock limit, so a signature that appears on the last permitted clock still
    // counts, and max_clocks = 0 tests once without running.
    if (apu->output_ports[0] == 0xAA && apu->output_ports[1] == 0xBB) return true;
    if (clocks >= max_clocks) return false;
    if (apu->input_ports[p] != value) set_port(apu, p, value);
    apu_cycle(apu);
  }
}

bool apu_finishHleTransfer(Apu* apu, uint16_t start, uint32_t max_clocks) {
  set_port(apu, 2, static_cast<uint8_t>(start));
  set_port(apu, 3, static_cast<uint8_t>(start >> 8));
  set_port(apu, 1, 0);
  // No clock runs between these four writes, so the loader finds the address and port 1 in place
  // when it sees $CC. A start of $0400 puts $00 on port 2 and $04 on port 3.
  set_port(apu, 0, 0xCC);
  for (uint32_t clocks = 0; apu->output_ports[0] != 0xCC; ++clocks) {
    if (clocks >= max_clocks) return false;
    apu_cycle(apu);
  }
  memset(apu->input_ports, 0, 4);
  return true;
}

int RtlUploadSpcImageFromDp(CpuState* cpu) { return upload(cpu, false, false); }
int RtlUploadSpcImageFromDpLive(CpuState* cpu) { return upload(cpu, false, true); }
int RtlHandleSpcUpload(CpuState* cpu) { return upload(cpu, true, false); }
