// The interpreter's memory callbacks for the main CPU: the same guest
// accessors as the recompiled bodies, timed per access by the console's
// memory-speed regions, with the write and hardware-read tracking that tells
// an idle loop from one that waits on hardware, and the audio flush that keeps
// the audio processor caught up before the guest touches its ports.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/cart.h"
#include "runtime/cpu_memory.h"
#include "runtime/interp816.h"
#include "runtime/interp_bridge.h"
#include "runtime/interp_bridge_internal.h"
#include "runtime/rtl.h"
#include "runtime/vexa.h"

// Bus callbacks are the place where these five counters grow or are spent. The timing record grows
// just while its switch is on, whereas the write, read and change counters run freely, so a caller
// learns something from them by comparing two samples. Audio debt rises in bridge_add_audio_debt
// and is cleared by bridge_apu_flush.
BridgeBusTiming g_bridge_bus_timing = {0, 0, 0};
// A word write served by bridge_bus_write_word adds one, just as a byte write does, so this tells
// whether writes happened and not how many bytes they covered.
uint64_t g_interp_bridge_write_epoch = 0;
uint64_t g_bridge_io_read_count = 0;
// Grows on a cache miss as well: the first read of an address counts as a change.
uint64_t g_bridge_read_change_count = 0;
uint64_t g_bridge_audio_debt = 0;

namespace {

// Doubles as the default of the bounce threshold below.
constexpr uint64_t kAudioFlushDebt = 4096;
constexpr int kPortDiagLimit = 256;

// One slot of a direct-mapped cache; `valid` tells a remembered zero from a slot that was never
// filled.
struct ReadCacheSlot {
  uint32_t address;
  uint8_t value;
  uint8_t valid;
};
ReadCacheSlot s_read_cache[64];

bool s_threshold_read = false;
uint64_t s_threshold = kAudioFlushDebt;

int s_port_write_diag = 0;
int s_port_writew_diag = 0;
int s_port_read_diag = 0;
uint16_t s_port_read_last = 0;
bool s_port_read_any = false;

// Bit 22 is clear in banks $00-$3F and $80-$BF, the ones that show the register page; $40-$7F and
// $C0-$FF have it set.
inline bool io_bank(uint32_t address) { return (address & 0x400000) == 0; }

// Hardware registers whose reads the scheduler watches.
inline bool tracked_register(uint32_t address) {
  if (!io_bank(address)) return false;
  const uint16_t a = static_cast<uint16_t>(address);
  // The first range contains the audio ports, so polling them counts as a tracked read too.
  return (a >= 0x2134 && a <= 0x217F) || (a >= 0x3000 && a <= 0x32FF) || a == 0x4016 || a == 0x4017 ||
         a == 0x4212;
}

inline bool audio_port(uint32_t address) {
  const uint16_t a = static_cast<uint16_t>(address);
  return io_bank(address) && a >= 0x2140 && a <= 0x217F;
}

inline CpuState* cpu_of(void* state) { return static_cast<CpuState*>(state); }

// Remembers the last value read at a tracked address; counts a change.
void note_tracked_value(uint32_t address, uint8_t value) {
  address &= 0xFFFFFF;
  // Folds the three address bytes into 6 bits: $00:4212 gives $12 ^ $42 ^ $00 = $50, slot 16.
  // Addresses can share a slot, such as $2134 and $2174. Reading those two in turn evicts one with
  // the other and counts a change each time, even if neither value moved.
  ReadCacheSlot& slot = s_read_cache[(address ^ (address >> 8) ^ (address >> 16)) & 63];
  if (slot.valid && slot.address == address && slot.value == value) return;
  slot = ReadCacheSlot{address, value, 1};
  ++g_bridge_read_change_count;
}

inline void charge(uint32_t accesses, uint64_t cycles) {
  if (!g_bridge_bus_timing.on) return;
  g_bridge_bus_timing.accesses += accesses;
  g_bridge_bus_timing.master_cycles += cycles;
}

// Word accesses the callbacks serve themselves: the hardware-register page only.
inline bool register_word(uint32_t low, uint32_t high) {
  // The upper limit $5FFE keeps the high byte at or below $5FFF, and the test on `high` rejects
  // pairs that are not adjacent.
  const uint16_t a = static_cast<uint16_t>(low);
  return high == ((low + 1) & 0xFFFFFF) && io_bank(low) && a >= 0x2000 && a <= 0x5FFE;
}

// Valid only after register_word has accepted the pair: the low byte's cost is reduced to the two
// speeds found in $2000-$5FFE. The high byte is looked up by itself because a word can straddle a
// boundary: at $41FF it costs 12 + 6 = 18.
inline uint64_t word_cycles(uint32_t low, uint32_t high) {
  const uint16_t a = static_cast<uint16_t>(low);
  return (a >= 0x4000 && a <= 0x41FF ? 12u : 6u) + bridge_bus_region_cycles(high);
}

}  // namespace

uint32_t bridge_bus_region_cycles(uint32_t address) {
  const uint8_t bank = static_cast<uint8_t>(address >> 16);
  const uint16_t a = static_cast<uint16_t>(address);
  // Bit 0 of g_memsel selects the speed of the upper banks: with it set, $80:8000 costs 6 cycles
  // while $00:8000 still costs 8.
  const uint32_t fast = (g_memsel & 1) ? 6 : 8;
  // Whole banks are settled first, so the offset tests further down apply to $00-$3F and $80-$BF
  // alone.
  if (bank >= 0x40 && bank <= 0x7F) return 8;
  if (bank >= 0xC0) return fast;
  if (a >= 0x8000) return bank >= 0x80 ? fast : 8;
  if (a < 0x2000) return 8;
  if (a < 0x4000) return 6;
  if (a < 0x4200) return 12;
  if (a < 0x6000) return 6;
  return 8;
}

uint8_t bridge_bus_read(void* state, uint32_t address) {
  CpuState* st = cpu_of(state);
  charge(1, bridge_bus_region_cycles(address));
  const bool tracked = tracked_register(address);
  if (tracked) ++g_bridge_io_read_count;
  // Must come before the read, or the guest would see a port value from before the cycles still
  // owed were run.
  if (audio_port(address)) bridge_apu_flush(st);
  const uint8_t value = cpu_read8(st, static_cast<uint8_t>(address >> 16), static_cast<uint16_t>(address));
  if (tracked) note_tracked_value(address, value);
  return value;
}

namespace {

// A write to an audio port: shown while the port trace is on (a limited
// number of each kind, counted in `shown`), after the audio unit is brought
// up to date so that it sees the value at the right time.
void before_port_write(CpuState* st, const char* kind, int* shown, uint32_t address, unsigned value, int digits) {
  if (bridge_diag().apu_port && *shown < kPortDiagLimit) {
    ++*shown;
    // The mask strips the bank, so $80:2140 is printed as $2140; the port offsets themselves pass
    // through it unchanged.
    fprintf(stderr, "[apu_port] %s $%04X=%0*X master=%llu\n", kind, static_cast<unsigned>(address & 0x217F), digits,
            value, static_cast<unsigned long long>(st->master_clock));
  }
  // Runs whether or not the trace is on.
  bridge_apu_flush(st);
}

}  // namespace

void bridge_bus_write(void* state, uint32_t address, uint8_t value) {
  CpuState* st = cpu_of(state);
  charge(1, bridge_bus_region_cycles(address));
  ++g_interp_bridge_write_epoch;
  if (audio_port(address)) before_port_write(st, "write", &s_port_write_diag, address, value, 2);
  cpu_write8(st, static_cast<uint8_t>(address >> 16), static_cast<uint16_t>(address), value);
}

bool bridge_bus_read_word(void* state, uint32_t low, uint32_t high, uint16_t* out) {
  // A refusal comes before anything is charged, counted or stored in `out`, so a caller that then
  // reads two single bytes is not billed twice.
  if (!register_word(low, high)) return false;
  CpuState* st = cpu_of(state);
  charge(2, word_cycles(low, high));
  const bool low_tracked = tracked_register(low);
  const bool high_tracked = tracked_register(high);
  if (low_tracked || high_tracked) ++g_bridge_io_read_count;
  if (audio_port(low)) bridge_apu_flush(st);
  const uint16_t word = cpu_read16(st, static_cast<uint8_t>(low >> 16), static_cast<uint16_t>(low));
  *out = word;
  // Prints just when the word differs from the one printed last, so a guest polling an unchanged
  // port does not use up the line limit.
  if (bridge_diag().apu_port && static_cast<uint16_t>(low) == 0x2140 && (!s_port_read_any || word != s_port_read_last) &&
      s_port_read_diag < kPortDiagLimit) {
    ++s_port_read_diag;
    s_port_read_any = true;
    s_port_read_last = word;
    fprintf(stderr, "[apu_port] read $2140=%04X pc-master=%llu pending=%llu\n", word,
            static_cast<unsigned long long>(st->master_clock), static_cast<unsigned long long>(g_bridge_audio_debt));
  }
  // Both halves are remembered even if one alone is tracked, low byte at the low address. A word
  // read therefore adds one to the read count but up to two to the change count.
  if (low_tracked || high_tracked) {
    note_tracked_value(low, static_cast<uint8_t>(word));
    note_tracked_value(high, static_cast<uint8_t>(word >> 8));
  }
  return true;
}

bool bridge_bus_write_word(void* state, uint32_t low, uint32_t high, uint16_t value, bool read_modify_write) {
  // Read-modify-write words are turned down as well, again before any counter moves.
  if (read_modify_write || !register_word(low, high)) return false;
  CpuState* st = cpu_of(state);
  charge(2, word_cycles(low, high));
  ++g_interp_bridge_write_epoch;
  if (audio_port(low)) before_port_write(st, "writew", &s_port_writew_diag, low, value, 4);
  cpu_write16(st, static_cast<uint8_t>(low >> 16), static_cast<uint16_t>(low), value);
  return true;
}

void bridge_apu_flush(CpuState* st) {
  // During speculative execution the debt is left standing, to be paid by a later flush.
  if (RtlSpeculativeExecutionActive() || g_bridge_audio_debt == 0) return;
  VexaSystem* v = g_vexa;
  const Cart* cart = v != nullptr ? v->cart : nullptr;
  // A second 65816 on the cartridge keeps the audio processor on the frame
  // timeline itself: the debt is dropped.
  if (cart != nullptr && cart->type == kCartKelvo && cart->kelvo != nullptr && rtl_apu_frame_timeline_active()) {
    // The sync mark still moves to the present, although no audio cycles are run here.
    g_bridge_audio_debt = 0;
    g_apu_last_sync_master = st->master_clock;
    return;
  }
  RtlApuLock();
  g_apu_last_sync_master = st->master_clock;
  if (v != nullptr && v->apu != nullptr) {
    // Scales by the ratio of the two frame lengths: a debt of half a frame of master cycles adds
    // half of kApuCyclesPerFrame. The sum is a double, so fractions of a cycle carry over to later
    // catch-ups. It has to be added before vexa_catchupApu, and inside the lock.
    v->timing.apu_catchup_cycles +=
        static_cast<double>(g_bridge_audio_debt) * static_cast<double>(kApuCyclesPerFrame) /
        static_cast<double>(kMasterCyclesPerFrame);
    vexa_catchupApu(v);
  }
  RtlApuUnlock();
  // Cleared even when there is no console or audio unit, so the debt cannot pile up without one.
  g_bridge_audio_debt = 0;
}

void bridge_add_audio_debt(CpuState* st, uint64_t master_cycles) {
  // Cycles of speculative execution are dropped, not postponed.
  if (RtlSpeculativeExecutionActive()) return;
  g_bridge_audio_debt += master_cycles;
  // A debt of 4,095 stays owed; one more cycle flushes it.
  if (g_bridge_audio_debt >= kAudioFlushDebt) bridge_apu_flush(st);
}

uint64_t bridge_bounce_flush_threshold() {
  if (!s_threshold_read) {
    s_threshold_read = true;
    const char* v = getenv("VEXARECOMP_LLE_APU_FLUSH_THRESH");
    if (v != nullptr && v[0] != '\0') {
      const long long n = strtoll(v, nullptr, 0);
      // Base 0 accepts hexadecimal, so 0x1000 means 4,096. Negative numbers and text that is not a
      // number give 0; an unset or empty variable keeps the default.
      s_threshold = n < 0 ? 0 : static_cast<uint64_t>(n);
    }
  }
  return s_threshold;
}

// Leaves out the program counter, so a caller that needs it must take it from the interpreter
// state.
void sync_interp_to_cpu(const Interp816State* is, CpuState* st) {
  st->a = is->a;
  st->x = is->x;
  st->y = is->y;
  st->s = is->s;
  st->d = is->d;
  st->db = is->db;
  st->pb = is->pb;
  st->flag_c = is->flag_c;
  st->flag_z = is->flag_z;
  st->flag_v = is->flag_v;
  st->flag_n = is->flag_n;
  st->flag_i = is->flag_i;
  st->flag_d = is->flag_d;
  st->flag_x = is->flag_x;
  st->flag_m = is->flag_m;
  st->flag_e = is->flag_e;
  // Has to stay last, since it packs the flags copied above into p.
  cpu_mirrors_to_p(st);
}

// Takes the flags from the separate fields and does not look at p. As in the other direction, the
// program counter is not copied.
void sync_cpu_to_interp(const CpuState* st, Interp816State* is) {
  is->a = st->a;
  is->x = st->x;
  is->y = st->y;
  is->s = st->s;
  is->d = st->d;
  is->db = st->db;
  is->pb = st->pb;
  is->flag_c = st->flag_c ? 1 : 0;
  is->flag_z = st->flag_z ? 1 : 0;
  is->flag_v = st->flag_v ? 1 : 0;
  is->flag_n = st->flag_n ? 1 : 0;
  is->flag_i = st->flag_i ? 1 : 0;
  is->flag_d = st->flag_d ? 1 : 0;
  is->flag_x = st->flag_x ? 1 : 0;
  is->flag_m = st->flag_m ? 1 : 0;
  is->flag_e = st->flag_e ? 1 : 0;
}

void bridge_bus_reset_for_tests() {
  g_bridge_bus_timing = BridgeBusTiming{0, 0, 0};
  g_interp_bridge_write_epoch = 0;
  g_bridge_io_read_count = 0;
  g_bridge_read_change_count = 0;
  g_bridge_audio_debt = 0;
  memset(s_read_cache, 0, sizeof(s_read_cache));
  // Makes the next call read the environment again, so a test can change the variable.
  s_threshold_read = false;
  s_threshold = kAudioFlushDebt;
  s_port_write_diag = s_port_writew_diag = s_port_read_diag = 0;
  s_port_read_last = 0;
  s_port_read_any = false;
}
