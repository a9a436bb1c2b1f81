/*
 * Reads a saved console state from a directory of JSON texts and raw memory images and puts it
 * into the running console. Qel1ImportQuorraState drives the work in two stages: read_files and
 * the three check functions gather and validate the input in one Bundle, then the apply functions
 * copy it into the global CPU record, WRAM and the devices. A refusal during reading or checking
 * leaves the console as it was. The one later refusal, a resume address without a dispatch entry,
 * first puts back WRAM and the CPU record. The order of the apply steps matters, because the
 * register file and the clocks are taken from g_cpu after it has been filled.
 */
#include "host/quorra_import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "audio/apu.h"
#include "audio/dsp.h"
#include "audio/spc.h"
#include "host/frame_composer.h"
#include "host/message_text.h"
#include "host/qel1_game.h"
#include "host/video_host_state.h"
#include "ppu/ppu.h"
#include "runtime/cpu_memory.h"
#include "runtime/dispatch.h"
#include "runtime/dma.h"
#include "runtime/interp_bridge.h"
#include "runtime/rtl.h"
#include "runtime/vexa.h"

namespace {

constexpr const char* kIncomplete = "bundle is incomplete or has the wrong format";
constexpr const char* kExecutionValues = "state contains invalid execution values";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Opens "<bundle>/<name>" as a regular file (never waiting on a pipe or a
// device), or returns -1.
int open_bundle_file(const char* bundle, const char* name) {
  if (bundle == nullptr || name == nullptr) return -1;
  char path[kQel1BundlePathCapacity];
  const int length = snprintf(path, sizeof(path), "%s/%s", bundle, name);
  // A truncated path could name a different existing file, so a result that does not fit the
  // buffer is refused.
  if (length < 0 || static_cast<size_t>(length) >= sizeof(path)) return -1;
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads up to size bytes; returns the count, or -1 on an error.
ssize_t read_up_to(int fd, uint8_t* buffer, size_t size) {
  // A read may deliver fewer bytes than asked for, so the loop goes on until the buffer is full or
  // the file ends. A signal that interrupts the call is retried, while another error discards the
  // count gathered so far.
  size_t done = 0;
  while (done < size) {
    const ssize_t n = read(fd, buffer + done, size - done);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// The text after the colon of "\"<key>\"" followed by a colon (blanks
// allowed around it), with the blanks after the colon skipped, when the key
// occurs exactly once as a key; null when it is absent or occurs again.
const char* value_of(const char* text, const char* key) {
  if (text == nullptr || key == nullptr) return nullptr;
  // The quoted key must fit with its terminator, so a key may have up to 93 characters. Quoting it
  // keeps regA from matching inside a longer key.
  char pattern[96];
  const int length = snprintf(pattern, sizeof(pattern), "\"%s\"", key);
  if (length < 0 || static_cast<size_t>(length) >= sizeof(pattern)) return nullptr;
  const char* found = nullptr;
  // The search is plain text matching over the whole document and does not follow nesting, so the
  // same key in two objects counts as ambiguous.
  for (const char* at = strstr(text, pattern); at != nullptr; at = strstr(at + 1, pattern)) {
    const char* p = at + length;
    while (is_blank(*p)) ++p;
    // The same quoted text used as a string value has no colon after it and does not count as an
    // occurrence of the key.
    if (*p != ':') continue;
    if (found != nullptr) return nullptr;  // ambiguous
    ++p;
    while (is_blank(*p)) ++p;
    found = p;
  }
  return found;
}

// After a value: blanks, then one of the characters in ends.
bool value_ends(const char* p, const char* ends) {
  while (is_blank(*p)) ++p;
  // strchr also finds the terminating zero of ends, so without the first test the end of the text
  // would pass as a valid delimiter.
  return *p != '\0' && strchr(ends, *p) != nullptr;
}

// Decimal digits into a value no larger than limit; false without digits or
// when the value exceeds the limit. *end is set after the digits.
bool parse_digits(const char* p, uint64_t limit, uint64_t* out, const char** end) {
  uint64_t value = 0;
  const char* start = p;
  while (*p >= '0' && *p <= '9') {
    const uint64_t digit = static_cast<uint64_t>(*p - '0');
    // Tests before multiplying, so the value cannot wrap. With limit 255 and value 25, digit 5
    // gives 250 / 10 = 25 and is accepted as 255, while digit 6 gives 249 / 10 = 24 and is
    // refused.
    if (value > (limit - digit) / 10) return false;
    value = value * 10 + digit;
    ++p;
  }
  *end = p;
  *out = value;
  return p != start;
}

// ---- Checked reading of the whole bundle ----

struct IntField {
  // One row of a read table: the JSON key, the inclusive bounds, and where the number goes. The
  // target is 64 bits wide so that an out-of-range number is kept intact until in_range has seen
  // it; narrowing to the register width happens afterwards.
  const char* key;
  int64_t minimum;
  int64_t maximum;
  int64_t* value;
};

// Stops at the first field that fails, with the message already written by Qel1ExternalGetI64.
// Earlier targets are filled by then, which does no harm because they are locals or Bundle members
// and not console state.
bool read_ints(const char* text, const IntField* fields, size_t count, char* message, size_t size) {
  for (size_t i = 0; i < count; ++i) {
    if (!Qel1ExternalGetI64(text, fields[i].key, fields[i].value, message, size)) return false;
  }
  return true;
}

// Looks at the stored values, not at the text, so read_ints must have succeeded on the same table
// first.
bool in_range(const IntField* fields, size_t count, char* message, size_t size) {
  for (size_t i = 0; i < count; ++i) {
    if (*fields[i].value < fields[i].minimum || *fields[i].value > fields[i].maximum) {
      Qel1WriteMessage(message, size, "JSON integer out of range: %s", fields[i].key);
      return false;
    }
  }
  return true;
}

// Reads the fields and checks their ranges.
bool read_checked_ints(const char* text, const IntField* fields, size_t count, char* message, size_t size) {
  return read_ints(text, fields, count, message, size) && in_range(fields, count, message, size);
}

// Owns the texts and buffers on the heap and frees them in its destructor, so each early return of
// the import releases whatever was obtained; pointers still null are fine for free. It is handed
// on by pointer or reference, since a copy would own the same memory. The apu and ppu_state
// members borrow pointers into these buffers and are valid only as long as the Bundle lives.
struct Bundle {
  char* manifest = nullptr;
  char* master = nullptr;
  char* cpu = nullptr;
  char* spc = nullptr;
  char* ppu = nullptr;
  char* dsp = nullptr;
  uint8_t* wram = nullptr;
  uint8_t* spc_ram = nullptr;
  uint8_t* vram = nullptr;
  uint8_t* io = nullptr;
  uint8_t* previous_wram = nullptr;
  uint8_t cgram[kQel1BundleCgramImageSize];
  uint8_t oam[kQel1BundleOamImageSize];

  // Checked values of master.json and cpu65816.json.
  int64_t frame = 0;
  int64_t a = 0, x = 0, y = 0, s = 0, d = 0, db = 0, pb = 0, pc = 0, total_cycles = 0;
  uint8_t p = 0;
  uint8_t e = 0;
  int64_t wram_address = 0;
  uint8_t hdma_do_transfer = 0, hdma_terminated = 0;
  Qel1ExternalApuState apu{};
  Qel1ExternalPpuState ppu_state{};

  ~Bundle() {
    for (char* text : {manifest, master, cpu, spc, ppu, dsp}) free(text);
    for (uint8_t* buffer : {wram, spc_ram, vram, io, previous_wram}) free(buffer);
  }
  // The last value of bus register address ($2000-$5FFF).
  uint8_t reg(uint16_t address) const { return io[address - 0x2000]; }
};

// The text buffers are allocated here and stored in the Bundle one by one, so a failure halfway
// still leaves them to its destructor. The large image buffers must have been allocated by the
// caller, as their addresses are copied into the table below.
bool read_files(const char* path, Bundle* b, char* message, size_t size) {
  const struct {
    char** text;
    const char* name;
    size_t limit;
  } texts[] = {
      {&b->manifest, "manifest.json", kQel1BundleTextLimit}, {&b->master, "master.json", kQel1BundleTextLimit},
      {&b->cpu, "cpu65816.json", kQel1BundleTextLimit},      {&b->spc, "spc700.json", kQel1BundleTextLimit},
      {&b->ppu, "ppu.json", kQel1BundleTextLimit},           {&b->dsp, "dsp.json", kQel1BundleDspTextLimit},
  };
  for (const auto& t : texts) {
    *t.text = Qel1ReadExternalText(path, t.name, t.limit);
    if (*t.text == nullptr) {
      Qel1WriteMessage(message, size, "%s", kIncomplete);
      return false;
    }
  }
  // The manifest decides whether the other files can be understood, so it is checked before the
  // images are read.
  if (!Qel1QuorraManifestAccepted(b->manifest)) {
    Qel1WriteMessage(message, size, "%s", kIncomplete);
    return false;
  }
  const struct {
    uint8_t* buffer;
    const char* name;
    size_t size;
  } images[] = {
      {b->wram, "wram.bin", kWramSize},
      {b->spc_ram, "spc-ram.bin", 0x10000},
      {b->vram, "vram.bin", 0x10000},
      {b->io, "io-registers.bin", kQel1BundleIoImageSize},
      {b->cgram, "cgram.bin", kQel1BundleCgramImageSize},
      {b->oam, "oam.bin", kQel1BundleOamImageSize},
  };
  for (const auto& image : images) {
    if (!Qel1ReadExternalFile(path, image.name, image.buffer, image.size)) {
      Qel1WriteMessage(message, size, "%s", kIncomplete);
      return false;
    }
  }
  return true;
}

bool check_cpu(Bundle* b, char* message, size_t size) {
  IntField master[] = {{"_curFrameNo", 0, UINT32_MAX, &b->frame}};
  // The bank check further down picks regDB and regPB by their positions 5 and 6 in this table, so
  // a row added or moved before them must be matched there.
  IntField cpu[] = {
      {"regA", 0, 0xFFFF, &b->a},     {"regX", 0, 0xFFFF, &b->x},   {"regY", 0, 0xFFFF, &b->y},
      {"regS", 0, 0xFFFF, &b->s},     {"regD", 0, 0xFFFF, &b->d},   {"regDB", 0, 0xFF0000, &b->db},
      {"regPB", 0, 0xFF0000, &b->pb}, {"regPC", 0, 0xFFFF, &b->pc}, {"totalCycles", 0, INT64_MAX, &b->total_cycles},
  };
  constexpr size_t kCpuFields = sizeof(cpu) / sizeof(cpu[0]);
  if (!read_ints(b->master, master, 1, message, size) || !read_ints(b->cpu, cpu, kCpuFields, message, size)) {
    return false;
  }
  // Frame counter, program counter and clock: the values the frame runner
  // resumes from.
  if (b->frame < 0 || b->frame > UINT32_MAX || b->pc < 0 || b->pc > 0xFFFF || b->total_cycles < 0) {
    Qel1WriteMessage(message, size, "%s", kExecutionValues);
    return false;
  }
  // A bad program counter or clock has already been reported with its own message, so this pass
  // reports the remaining registers by key. The frame number is not in this table; the test above
  // is its range check.
  if (!in_range(cpu, kCpuFields, message, size)) return false;
  // The banks are stored shifted left by 16 bits: anything below is not a bank.
  for (const IntField& bank : {cpu[5], cpu[6]}) {
    // Bank $7E arrives as 0x7E0000 and passes, while 0x7E0001 has low bits set and is refused.
    if ((*bank.value & 0xFFFF) != 0) {
      Qel1WriteMessage(message, size, "JSON integer out of range: %s", bank.key);
      return false;
    }
  }
  int ok = 0;
  b->p = Qel1ExternalCpuFlags(b->cpu, &ok);
  bool e = false;
  // A failed flag read also returns 0, which is a valid P value, so ok has to be tested. The
  // emulation flag is read separately because it is not a bit of P.
  if (!ok || !Qel1JsonBool(b->cpu, "flagE", &e)) {
    Qel1WriteMessage(message, size, "%s", "state contains invalid CPU flags");
    return false;
  }
  b->e = e ? 1 : 0;
  return true;
}

// Collects the sound state from three texts: processor registers and timers from the SPC text, the
// communication ports from the CPU text, and the DSP registers from their own array.
bool check_apu(Bundle* b, char* message, size_t size) {
  Qel1ExternalApuState& apu = b->apu;
  int64_t regs[5], dsp_register = 0, control = 0, total = 0, timers[9];
  IntField spc[] = {
      {"regA", 0, 0xFF, &regs[0]},         {"regX", 0, 0xFF, &regs[1]},
      {"regY", 0, 0xFF, &regs[2]},         {"regS", 0, 0xFF, &regs[3]},
      {"regPC", 0, 0xFFFF, &regs[4]},      {"dspRegister", 0, 0xFF, &dsp_register},
      {"spc700TotalCycleCounter", 0, INT64_MAX, &total}, {"controlPort", 0, 0xFF, &control},
      {"timer0target", 0, 0xFF, &timers[0]}, {"timer0stage2", 0, 0xFF, &timers[1]},
      {"timer0stage3", 0, 0xFF, &timers[2]}, {"timer1target", 0, 0xFF, &timers[3]},
      {"timer1stage2", 0, 0xFF, &timers[4]}, {"timer1stage3", 0, 0xFF, &timers[5]},
      {"timer2target", 0, 0xFF, &timers[6]}, {"timer2stage2", 0, 0xFF, &timers[7]},
      {"timer2stage3", 0, 0xFF, &timers[8]},
  };
  if (!read_checked_ints(b->spc, spc, sizeof(spc) / sizeof(spc[0]), message, size)) return false;
  // Borrowed from the Bundle, not copied; Qel1ApplyExternalApu makes the copy.
  apu.ram = b->spc_ram;
  apu.a = static_cast<uint8_t>(regs[0]);
  apu.x = static_cast<uint8_t>(regs[1]);
  apu.y = static_cast<uint8_t>(regs[2]);
  apu.sp = static_cast<uint8_t>(regs[3]);
  apu.pc = static_cast<uint16_t>(regs[4]);
  apu.dsp_address = static_cast<uint8_t>(dsp_register);
  apu.control = static_cast<uint8_t>(control);
  apu.total_cycles = static_cast<uint64_t>(total);
  for (int n = 0; n < 3; ++n) {
    // The table stores three values per timer in a row: target, stage 2, stage 3. The stage 3
    // value of timer 1 is therefore at index 1 * 3 + 2 = 5.
    apu.timer_target[n] = static_cast<uint8_t>(timers[n * 3]);
    apu.timer_stage2[n] = static_cast<uint8_t>(timers[n * 3 + 1]);
    apu.timer_stage3[n] = static_cast<uint8_t>(timers[n * 3 + 2]);
  }

  const struct {
    const char* key;
    uint8_t* flag;
  } flags[] = {{"flagC", &apu.flag_c}, {"flagZ", &apu.flag_z}, {"flagI", &apu.flag_i}, {"flagH", &apu.flag_h},
               {"flagB", &apu.flag_b}, {"flagP", &apu.flag_p}, {"flagV", &apu.flag_v}, {"flagN", &apu.flag_n}};
  for (const auto& f : flags) {
    bool value = false;
    if (!Qel1JsonBool(b->spc, f.key, &value)) {
      Qel1WriteMessage(message, size, "%s", "missing SPC flag");
      return false;
    }
    *f.flag = value ? 1 : 0;
  }

  int64_t ports[8];
  IntField port_fields[] = {
      {"spcPort2140", 0, 0xFF, &ports[0]}, {"spcPortf4", 0, 0xFF, &ports[4]}, {"spcPort2141", 0, 0xFF, &ports[1]},
      {"spcPortf5", 0, 0xFF, &ports[5]},   {"spcPort2142", 0, 0xFF, &ports[2]}, {"spcPortf6", 0, 0xFF, &ports[6]},
      {"spcPort2143", 0, 0xFF, &ports[3]}, {"spcPortf7", 0, 0xFF, &ports[7]},
  };
  if (!read_checked_ints(b->cpu, port_fields, 8, message, size)) return false;
  for (int i = 0; i < 4; ++i) {
    // Entries 0 to 3 hold the bytes from the main CPU to the sound processor and 4 to 7 those of
    // the other direction; the table above lists them interleaved but assigns the indices
    // accordingly.
    apu.cpu_to_spc[i] = static_cast<uint8_t>(ports[i]);
    apu.spc_to_cpu[i] = static_cast<uint8_t>(ports[4 + i]);
  }
  if (!Qel1JsonByteArray(b->dsp, apu.dsp)) {
    Qel1WriteMessage(message, size, "%s", "invalid DSP register array");
    return false;
  }
  return true;
}

bool check_ppu(Bundle* b, char* message, size_t size) {
  int64_t dma_active = 0;
  if (!Qel1ExternalGetI64(b->ppu, "_dmaActive", &dma_active, message, size)) return false;
  // The import restores channel registers and HDMA flags but has no place for the progress of a
  // running general transfer, so such a state is refused.
  if (dma_active != 0) {
    Qel1WriteMessage(message, size, "%s", "active general DMA is not importable safely");
    return false;
  }
  Qel1ExternalPpuState& ppu = b->ppu_state;
  int64_t scroll[8], m7[6], fixed = 0, latch = 0, h = 0, v = 0, bgofs = 0, bghofs = 0;
  int64_t do_transfer = 0, terminated = 0;
  IntField fields[] = {
      {"_scroll1X", 0, 0xFFFF, &scroll[0]},    {"_scroll1Y", 0, 0xFFFF, &scroll[1]},
      {"_scroll2X", 0, 0xFFFF, &scroll[2]},    {"_scroll2Y", 0, 0xFFFF, &scroll[3]},
      {"_scroll3X", 0, 0xFFFF, &scroll[4]},    {"_scroll3Y", 0, 0xFFFF, &scroll[5]},
      {"_scroll4X", 0, 0xFFFF, &scroll[6]},    {"_scroll4Y", 0, 0xFFFF, &scroll[7]},
      {"_m7A", INT16_MIN, 0xFFFF, &m7[0]},     {"_m7B", INT16_MIN, 0xFFFF, &m7[1]},
      {"_m7C", INT16_MIN, 0xFFFF, &m7[2]},     {"_m7D", INT16_MIN, 0xFFFF, &m7[3]},
      {"_m7X", INT16_MIN, 0xFFFF, &m7[4]},     {"_m7Y", INT16_MIN, 0xFFFF, &m7[5]},
      {"_fixedColor", 0, 0xFFFF, &fixed},      {"_vramReadLatch", 0, 0xFFFF, &latch},
      {"_ophct", 0, 0xFFFF, &h},               {"_opvct", 0, 0xFFFF, &v},
      {"_bgofs_latch", 0, 0xFF, &bgofs},       {"_bghofs_latch", 0, 0xFF, &bghofs},
      {"_doTransferHDMA", 0, 0xFF, &do_transfer}, {"_terminatedHDMA", 0, 0xFF, &terminated},
      {"_wramAddress", 0, 0x1FFFF, &b->wram_address},
  };
  if (!read_checked_ints(b->ppu, fields, sizeof(fields) / sizeof(fields[0]), message, size)) return false;
  ppu.io = b->io;
  ppu.vram = b->vram;
  ppu.cgram = b->cgram;
  ppu.oam = b->oam;
  for (int i = 0; i < 4; ++i) {
    // Scroll offsets have 10 bits, so higher bits are dropped: 0x0405 becomes 0x0005.
    ppu.scroll_x[i] = static_cast<uint16_t>(scroll[i * 2] & 0x3FF);
    ppu.scroll_y[i] = static_cast<uint16_t>(scroll[i * 2 + 1] & 0x3FF);
    // The matrix values may be written signed or unsigned, which is why their range runs from
    // INT16_MIN to 0xFFFF. Both -1 and 65535 become 0xFFFF here and end as -1.
    ppu.m7[i] = static_cast<int16_t>(static_cast<uint16_t>(m7[i]));
  }
  // The centre coordinates keep 13 bits in two's complement, so -8 is stored as 0x1FF8.
  ppu.m7_x = static_cast<uint16_t>(m7[4] & 0x1FFF);
  ppu.m7_y = static_cast<uint16_t>(m7[5] & 0x1FFF);
  ppu.fixed_color = static_cast<uint16_t>(fixed & 0x7FFF);
  ppu.vram_read_latch = static_cast<uint16_t>(latch);
  ppu.h_counter = static_cast<uint16_t>(h);
  ppu.v_counter = static_cast<uint16_t>(v);
  ppu.bgofs_latch = static_cast<uint8_t>(bgofs);
  ppu.bghofs_latch = static_cast<uint8_t>(bghofs);
  // Uses the frame number that check_cpu stored, so check_cpu has to run first. Frame 10 gives 1,
  // frame 11 gives 0.
  ppu.even_frame = b->frame % 2 == 0 ? 1 : 0;
  b->hdma_do_transfer = static_cast<uint8_t>(do_transfer);
  b->hdma_terminated = static_cast<uint8_t>(terminated);
  return true;
}

// The CPU record as the bundle gives it.
void apply_cpu_state(const Bundle& b) {
  // Clears the record from d to its end, so that nothing of the previous guest survives in a
  // member not set below. Members declared before d keep their value unless assigned here. The ram
  // pointer is set again further down for the same reason.
  memset(reinterpret_cast<uint8_t*>(&g_cpu) + offsetof(CpuState, d), 0, sizeof(CpuState) - offsetof(CpuState, d));
  g_cpu.a = static_cast<uint16_t>(b.a);
  g_cpu.x = static_cast<uint16_t>(b.x);
  g_cpu.y = static_cast<uint16_t>(b.y);
  g_cpu.s = static_cast<uint16_t>(b.s);
  g_cpu.d = static_cast<uint16_t>(b.d);
  g_cpu.db = static_cast<uint8_t>(b.db >> 16);
  g_cpu.pb = static_cast<uint8_t>(b.pb >> 16);
  g_cpu.p = b.p;
  cpu_p_to_mirrors(&g_cpu);
  g_cpu.flag_e = b.e;
  g_cpu.ram = g_ram;
  const uint64_t total = static_cast<uint64_t>(b.total_cycles);
  // The three counters start from the one imported clock, with cycles taking a sixth of it rounded
  // down: a total of 1000 gives 166.
  g_cpu.cycles = total / 6;
  g_cpu.master_clock = total;
  g_cpu.insn_start_clock = total;
}

// Copies from g_cpu, including the separate flags that cpu_p_to_mirrors unpacked, so
// apply_cpu_state must have run. The program counter and the emulation flag come directly from the
// Bundle.
void apply_register_file(const Bundle& b, CpuRegisterFile* regs) {
  regs->a = g_cpu.a;
  regs->x = g_cpu.x;
  regs->y = g_cpu.y;
  regs->s = g_cpu.s;
  regs->pc = static_cast<uint16_t>(b.pc);
  regs->d = g_cpu.d;
  regs->pb = g_cpu.pb;
  regs->db = g_cpu.db;
  regs->c = g_cpu.flag_c;
  regs->z = g_cpu.flag_z;
  regs->v = g_cpu.flag_v;
  regs->n = g_cpu.flag_n;
  regs->i = g_cpu.flag_i;
  regs->d_flag = g_cpu.flag_d;
  regs->xf = g_cpu.flag_x;
  regs->mf = g_cpu.flag_m;
  regs->e = b.e;
}

void apply_dma(const Bundle& b, Dma* dma) {
  dma_reset(dma);
  for (uint16_t c = 0; c < 8; ++c) {
    // Each channel has 16 registers, so channel 3 register 5 is read from $4335 and written to DMA
    // address 0x35.
    for (uint16_t r = 0; r < 16; ++r) dma_write(dma, static_cast<uint16_t>(c * 16 + r), b.reg(0x4300 + c * 16 + r));
  }
  const uint8_t hdmaen = b.reg(0x420C);
  // The enable bits come from the register image, while the two per-channel progress flags come
  // from the PPU text, one bit per channel in each mask.
  for (int c = 0; c < 8; ++c) {
    dma->channel[c].hdma_enabled = (hdmaen >> c) & 1;
    dma->channel[c].hdma_state[0] = (b.hdma_do_transfer >> c) & 1;  // do-transfer
    dma->channel[c].hdma_state[1] = (b.hdma_terminated >> c) & 1;   // terminated
  }
  g_vexarecomp_last_hdmaen = hdmaen;
  g_memsel = b.reg(0x420D) & 1;
}

void apply_console(const Bundle& b, VexaSystem* vexa) {
  VexaTiming& t = vexa->timing;
  t.h = 0;
  t.v = 0;
  const uint8_t nmitimen = b.reg(0x4200);
  // A value of 0x81 turns on the NMI and automatic joypad reading and leaves both timer interrupts
  // off.
  t.nmi_enable = (nmitimen >> 7) & 1;
  t.virq_enable = (nmitimen >> 5) & 1;
  t.hirq_enable = (nmitimen >> 4) & 1;
  t.autojoy_enable = nmitimen & 1;
  // The timers have 9 bits, split over two registers: low byte 0x50 with high bit 1 gives 0x150.
  t.htimer = static_cast<uint16_t>(b.reg(0x4207) + 256 * (b.reg(0x4208) & 1));
  t.vtimer = static_cast<uint16_t>(b.reg(0x4209) + 256 * (b.reg(0x420A) & 1));
  vexa->wram_port_address = static_cast<uint32_t>(b.wram_address) & 0x1FFFF;
  // The console is left in vertical blank with no interrupt pending. If the NMI is enabled, the
  // frame runner raises it at the start of the next frame and pushes the resume address as the
  // return address.
  t.in_vblank = 1;
  t.nmi_flag = 0;
  t.irq_flag = 0;
}

// Drops the top bank bit, so $80:9EC4 becomes 0x009EC4, the same low-bank form as the reset and
// NMI entries. The program bank in g_cpu keeps its full value.
uint32_t resume_address(const Bundle& b) { return static_cast<uint32_t>((b.pb & 0x7F0000) | b.pc); }

}  // namespace

char* Qel1ReadExternalText(const char* bundle, const char* name, size_t limit) {
  const int fd = open_bundle_file(bundle, name);
  if (fd < 0) return nullptr;
  // Room for limit bytes, the extra byte that reveals a longer file, and the terminator. The
  // caller owns the returned text and releases it with free.
  auto* text = static_cast<char*>(malloc(limit + 2));
  if (text == nullptr) {
    close(fd);
    return nullptr;
  }
  // One byte more than the limit tells a file that is too long.
  const ssize_t n = read_up_to(fd, reinterpret_cast<uint8_t*>(text), limit + 1);
  close(fd);
  // A zero byte inside the file would end the string functions early and hide the rest of the
  // text, so it is refused like a read error or an overlong file.
  if (n < 0 || static_cast<size_t>(n) > limit || memchr(text, '\0', static_cast<size_t>(n)) != nullptr) {
    free(text);
    return nullptr;
  }
  text[n] = '\0';
  return text;
}

bool Qel1ReadExternalFile(const char* bundle, const char* name, uint8_t* buffer, size_t size) {
  if (buffer == nullptr) return false;
  const int fd = open_bundle_file(bundle, name);
  if (fd < 0) return false;
  uint8_t extra = 0;
  // The second read must find the end of the file, so a longer file fails just as a shorter one
  // does. On failure the buffer may already be partly overwritten.
  const bool exact = read_up_to(fd, buffer, size) == static_cast<ssize_t>(size) && read_up_to(fd, &extra, 1) == 0;
  close(fd);
  return exact;
}

// Writes out only on success. A number must be followed by a comma or closing brace, so 12.5 and
// 1e3 are refused and not cut down to 12 and 1.
bool Qel1ExternalGetI64(const char* text, const char* key, int64_t* out, char* message, size_t message_size) {
  const char* p = value_of(text, key);
  bool ok = p != nullptr;
  bool too_long = false;
  if (ok) {
    const bool negative = *p == '-';
    if (negative) ++p;
    uint64_t magnitude = 0;
    const char* end = p;
    // The negative range reaches one further than the positive one, so the magnitude of INT64_MIN
    // has to be allowed after a minus sign.
    const uint64_t limit = negative ? static_cast<uint64_t>(INT64_MAX) + 1 : static_cast<uint64_t>(INT64_MAX);
    ok = parse_digits(p, limit, &magnitude, &end);
    if (!ok) {
      // Digits that do not fit are a number too large, not a missing one.
      const char* q = p;
      while (*q >= '0' && *q <= '9') ++q;
      too_long = q != p && value_ends(q, ",}");
    }
    ok = ok && value_ends(end, ",}");
    // Negating in unsigned arithmetic avoids the signed overflow that the magnitude of INT64_MIN
    // would cause.
    if (ok && out != nullptr) {
      *out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    }
  }
  if (too_long) {
    Qel1WriteMessage(message, message_size, "JSON integer out of range: %s", key);
  } else if (!ok) {
    Qel1WriteMessage(message, message_size, "missing or ambiguous JSON integer: %s", key);
  }
  return ok;
}

bool Qel1JsonBool(const char* text, const char* key, bool* out) {
  const char* p = value_of(text, key);
  if (p == nullptr) return false;
  bool value;
  size_t length;
  if (strncmp(p, "true", 4) == 0) {
    value = true;
    length = 4;
  } else if (strncmp(p, "false", 5) == 0) {
    value = false;
    length = 5;
  } else {
    return false;
  }
  // Without this test a word that merely begins with true or false would be accepted.
  if (!value_ends(p + length, ",}")) return false;
  if (out != nullptr) *out = value;
  return true;
}

// Accepts exactly 128 numbers from 0 to 255. They are gathered in a local array first, so out
// stays unchanged when a later element is bad.
bool Qel1JsonByteArray(const char* text, uint8_t out[128]) {
  const char* p = value_of(text, "dspValues");
  if (p == nullptr || *p != '[' || out == nullptr) return false;
  ++p;
  uint8_t values[128];
  for (int i = 0; i < 128; ++i) {
    while (is_blank(*p)) ++p;
    uint64_t value = 0;
    if (!parse_digits(p, 255, &value, &p)) return false;
    values[i] = static_cast<uint8_t>(value);
    while (is_blank(*p)) ++p;
    // A comma must follow each of the first 127 numbers and the closing bracket the last, so 127
    // or 129 entries both fail.
    if (*p != (i < 127 ? ',' : ']')) return false;
    ++p;
  }
  memcpy(out, values, sizeof(values));
  return true;
}

bool Qel1QuorraManifestAccepted(const char* text) {
  const char* format = value_of(text, "format");
  const size_t length = strlen(kQel1QuorraFormatName);
  // The order of the tests matters: the characters after the name are looked at only once the name
  // has matched, which proves the text reaches that far. The closing quote test refuses a longer
  // name with the same beginning.
  if (format == nullptr || *format != '"' || strncmp(format + 1, kQel1QuorraFormatName, length) != 0 ||
      format[1 + length] != '"' || !value_ends(format + 2 + length, ",}")) {
    return false;
  }
  int64_t version = 0;
  return Qel1ExternalGetI64(text, "version", &version, nullptr, 0) && version == kQel1QuorraVersionNumber;
}

uint8_t Qel1ExternalCpuFlags(const char* text, int* ok) {
  // The position of a key is its bit number in P, so this order must stay. With just flagZ and
  // flagM true the result is 0x22.
  static const char* const kKeys[8] = {"flagC", "flagZ", "flagI", "flagD", "flagX", "flagM", "flagV", "flagN"};
  uint8_t p = 0;
  for (int bit = 0; bit < 8; ++bit) {
    bool value = false;
    if (!Qel1JsonBool(text, kKeys[bit], &value)) {
      if (ok != nullptr) *ok = 0;
      return 0;
    }
    if (value) p = static_cast<uint8_t>(p | 1u << bit);
  }
  if (ok != nullptr) *ok = 1;
  return p;
}

void Qel1ApplyExternalApu(Apu* apu, const Qel1ExternalApuState& state, uint64_t guest_cycle) {
  memcpy(apu->ram, state.ram, sizeof(apu->ram));
  Spc* spc = apu->spc;
  spc->a = state.a;
  spc->x = state.x;
  spc->y = state.y;
  spc->sp = state.sp;
  spc->pc = state.pc;
  apu->dsp_address = state.dsp_address;
  // The control byte serves twice: bit 7 maps the boot ROM and bits 0 to 2 enable the timers. A
  // value of 0x81 maps the ROM and runs timer 0 alone.
  apu->ipl_mapped = (state.control >> 7) & 1;
  for (int n = 0; n < 3; ++n) {
    ApuTimer& timer = apu->timers[n];
    timer.target = state.timer_target[n];
    timer.divider = state.timer_stage2[n];
    timer.counter = state.timer_stage3[n] & 15;
    timer.enabled = (state.control >> n) & 1;
    // Recovers how far each prescaler is from its next tick, counting down over 128 cycles for
    // timers 0 and 1 and over 16 for timer 2. A total of 130 gives 125 for the first two and 13
    // for the third.
    timer.countdown = static_cast<uint8_t>(~state.total_cycles & (n < 2 ? 127 : 15));
  }
  spc->c = state.flag_c;
  spc->z = state.flag_z;
  spc->i = state.flag_i;
  spc->h = state.flag_h;
  spc->b = state.flag_b;
  spc->p = state.flag_p;
  spc->v = state.flag_v;
  spc->n = state.flag_n;
  spc->stopped = 0;
  apu->opcode_cycles_left = 0;
  apu->clock = static_cast<uint32_t>(state.total_cycles);
  apu->timeline_clock = state.total_cycles;
  apu_clearPortQueue(apu, guest_cycle);
  for (int i = 0; i < 4; ++i) {
    // The port bytes are set directly, not queued, so both processors find the imported values at
    // once.
    apu->input_ports[i] = state.cpu_to_spc[i];
    apu->output_ports[i] = state.spc_to_cpu[i];
  }
  // The reset has to come before the register writes, or it would undo them.
  dsp_reset(apu->dsp);
  for (int r = 0; r < 128; ++r) dsp_write(apu->dsp, static_cast<uint8_t>(r), state.dsp[r]);
}

void Qel1ApplyExternalPpu(Ppu* ppu, const Qel1ExternalPpuState& state) {
  ppu_reset(ppu);
  auto reg = [&](uint16_t address) { return state.io[address - 0x2000]; };
  PpuRegisters& r = ppu->regs;
  r.inidisp = reg(0x2100);
  r.obsel = reg(0x2101);
  r.oamaddl = reg(0x2102);
  r.oamaddh = reg(0x2103);
  r.bgmode = reg(0x2105);
  r.mosaic = reg(0x2106);
  for (int i = 0; i < 4; ++i) r.bgsc[i] = reg(static_cast<uint16_t>(0x2107 + i));
  r.bgnba[0] = reg(0x210B);
  r.bgnba[1] = reg(0x210C);
  r.m7sel = reg(0x211A);
  r.setini = reg(0x2133);
  for (int i = 0; i < 3; ++i) r.wsel[i] = reg(static_cast<uint16_t>(0x2123 + i));
  for (int i = 0; i < 4; ++i) r.wh[i] = reg(static_cast<uint16_t>(0x2126 + i));
  r.wbglog = reg(0x212A);
  r.wobjlog = reg(0x212B);
  r.tm = reg(0x212C);
  r.ts = reg(0x212D);
  r.tmw = reg(0x212E);
  r.tsw = reg(0x212F);
  r.cgwsel = reg(0x2130);
  r.cgadsub = reg(0x2131);
  for (int i = 0; i < 4; ++i) {
    // The register image has one byte per address, which cannot hold registers written in two
    // halves. Scroll, matrix and colour values therefore come from the checked PPU values.
    r.hofs[i] = state.scroll_x[i];
    r.vofs[i] = state.scroll_y[i];
    r.m7[i] = state.m7[i];
  }
  r.m7x = state.m7_x;
  r.m7y = state.m7_y;
  r.coldata = state.fixed_color;
  ppu->vram_read_buffer = state.vram_read_latch;
  ppu->h_counter_latch = state.h_counter;
  ppu->v_counter_latch = state.v_counter;
  ppu->scroll_latch = state.bgofs_latch;
  ppu->hscroll_latch = state.bghofs_latch;

  ppu->vram_address = static_cast<uint16_t>(reg(0x2116) | reg(0x2117) << 8);
  const uint8_t vmain = reg(0x2115);
  static constexpr uint8_t kIncrements[4] = {1, 32, 128, 128};
  ppu->vram_increment_high = vmain >> 7;
  ppu->vram_remap_mode = (vmain >> 2) & 3;
  // Modes 2 and 3 share the same step. For example, 0x81 selects a step of 32 words, no address
  // remapping, and the increment after the high byte.
  ppu->vram_increment = kIncrements[vmain & 3];
  ppu->cgram_address = reg(0x2121);
  // The imported state restarts byte pairs: the next CGRAM or OAM data write counts as the first
  // of its pair.
  ppu->cgram_second_byte = 0;
  ppu->oam_address = reg(0x2102);
  ppu->oam_high_table = reg(0x2103) & 1;
  ppu->oam_second_byte = 0;
  ppu->frame_field = state.even_frame;
  ppu->overscan = (r.setini >> 2) & 1;
  ppu->interlace = r.setini & 1;

  auto word = [](const uint8_t* bytes, size_t index) {
    return static_cast<uint16_t>(bytes[index * 2] | bytes[index * 2 + 1] << 8);
  };
  for (size_t i = 0; i < 256; ++i) ppu->mem.cgram[i] = word(state.cgram, i);
  for (size_t i = 0; i < 256; ++i) ppu->mem.oam[i] = word(state.oam, i);
  // The first 512 bytes of the OAM image are the 256 words read above; the high table follows
  // them.
  memcpy(ppu->mem.oam_high, state.oam + 512, sizeof(ppu->mem.oam_high));
  for (size_t i = 0; i < 0x8000; ++i) ppu->mem.vram[i] = word(state.vram, i);
}

bool Qel1ImportQuorraState(const char* path, char* message, size_t message_size) {
  if (message != nullptr && message_size != 0) message[0] = '\0';
  VexaSystem* vexa = g_vexa;
  // Each device is tested up front, because the apply steps use these pointers without a further
  // test and cannot report a failure.
  if (vexa == nullptr || vexa->cpu == nullptr || vexa->apu == nullptr || vexa->apu->spc == nullptr ||
      vexa->apu->dsp == nullptr || vexa->ppu == nullptr || vexa->dma == nullptr) {
    Qel1WriteMessage(message, message_size, "%s", "the console is not ready for a state import");
    return false;
  }
  Bundle b;
  b.wram = static_cast<uint8_t*>(malloc(kWramSize));
  b.spc_ram = static_cast<uint8_t*>(malloc(0x10000));
  b.vram = static_cast<uint8_t*>(malloc(0x10000));
  b.io = static_cast<uint8_t*>(malloc(kQel1BundleIoImageSize));
  b.previous_wram = static_cast<uint8_t*>(malloc(kWramSize));
  if (b.wram == nullptr || b.spc_ram == nullptr || b.vram == nullptr || b.io == nullptr ||
      b.previous_wram == nullptr) {
    Qel1WriteMessage(message, message_size, "%s", "out of memory importing state");
    return false;
  }
  // Everything is read and checked before the console changes.
  if (!read_files(path, &b, message, message_size) || !check_cpu(&b, message, message_size) ||
      !check_apu(&b, message, message_size) || !check_ppu(&b, message, message_size)) {
    return false;
  }

  // The dispatch look-up sees the imported flags and, for a routine in work
  // RAM, the imported bytes; the old WRAM and CPU record come back when the
  // address has no body.
  const CpuState previous_cpu = g_cpu;
  // The backup buffer was allocated with the others before any change, so running out of memory
  // cannot strike between replacing WRAM and restoring it.
  memcpy(b.previous_wram, g_ram, kWramSize);
  memcpy(g_ram, b.wram, kWramSize);
  apply_cpu_state(b);
  const uint32_t resume = resume_address(b);
  if (!cpu_dispatch_has_entry(&g_cpu, resume)) {
    memcpy(g_ram, b.previous_wram, kWramSize);
    g_cpu = previous_cpu;
    Qel1WriteMessage(message, message_size, "%s", "saved CPU PC is absent from the recomp dispatch table");
    return false;
  }

  // No step from here on can refuse the import, so the devices are changed only once the resume
  // address is known to have a body.
  apply_register_file(b, vexa->cpu);
  // The imported frame is the next to run: its first guest audio cycle is
  // where the imported processor stands.
  Qel1ApplyExternalApu(vexa->apu, b.apu, static_cast<uint64_t>(b.frame) * kApuCyclesPerFrame);
  Qel1ApplyExternalPpu(vexa->ppu, b.ppu_state);
  apply_dma(b, vexa->dma);
  apply_console(b, vexa);

  const uint64_t master = g_cpu.master_clock;
  Qel1FrameRunnerState runner;
  // With 0 here the next frame would initialise the CPU record again and lose the imported
  // registers.
  runner.started = 1;
  // The imported clock is at most INT64_MAX, so adding a frame does not wrap. The deadline lies
  // above the clock, and Qel1SettleFrameDeadline will leave it as it is.
  runner.deadline = master + kMasterCyclesPerFrame;
  runner.resume_pc = resume;
  // The front-end takes 0 as a stopped guest, so a non-zero result is stored although no frame has
  // run yet.
  runner.last_result = 1;
  Qel1SetFrameRunnerState(runner);
  vexa_frame_counter = static_cast<uint32_t>(b.frame);
  // The sound and beam sync marks move to the imported clock together; marks from the previous
  // guest would make the next catch-up span the gap between two unrelated clocks.
  g_apu_last_sync_master = master;
  vexa->beam_sync_clock = master;
  interp_bridge_set_master_deadline(0);

  // The widescreen shadow and the placed-actor phases describe the guest that was just replaced,
  // so both are reset once the new state is in place.
  Qel1ResetWidescreenShadow();
  Qel1VideoResetPlacedActorPhases();
  return true;
}
