#include "testsupport/lockstep/lockstep.h"

#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <thread>

#include "audio/apu.h"
#include "host/qel1_game.h"
#include "host/tassa.h"
#include "ppu/ppu.h"
#include "ppu/ws_shadow.h"
#include "runtime/cpu_memory.h"
#include "runtime/cpu_state.h"
#include "runtime/dispatch.h"
#include "runtime/dma.h"
#include "runtime/interp_bridge.h"
#include "runtime/rtl.h"
#include "runtime/savestate.h"
#include "runtime/vexa.h"
#include "testsupport/bound_sites.h"
#include "testsupport/integration_env.h"
#include "testsupport/lockstep/entry_log.h"
#include "testsupport/lockstep/program_bound_sites.h"
#include "testsupport/reset_hooks.h"
#include "testsupport/test_env.h"

namespace qel_lockstep {

namespace {

qel_test::ResetHookRegistrar s_ppu_reset(&ppu_reset_process_state_for_tests);
qel_test::ResetHookRegistrar s_shadow_reset(&ws_shadow_reset_process_state_for_tests);
qel_test::ResetHookRegistrar s_host_reset(&qel1_host_reset_process_state_for_tests);

constexpr size_t kLatchFirst = offsetof(Ppu, vram_address);
constexpr size_t kLatchBytes = offsetof(Ppu, extra_total) - kLatchFirst;
constexpr uint32_t kQuit = 0xFFFFFFFFu;
// Commands besides a frame's pads: save the whole state into the shared
// buffer, load it from there (to set console B where A is).
constexpr int kFrameTimeoutMs = 120000;
constexpr size_t kNewRecordsMax = 512;

struct CpuShot {
  uint16_t a, x, y, s, d;
  uint8_t db, pb;
  uint8_t n, v, m, x_flag, d_flag, i, z, c, e;
  uint32_t resume_pc;
  uint64_t master_clock;
  uint64_t cycles;
};

// One console's state at the end of a frame, in memory both processes share.
struct Shot {
  uint32_t frame;
  uint8_t busy;  // the guest was still at work when the frame's budget ran out
  uint8_t wram[kWramSize];
  PpuMemories memories;
  PpuRegisters registers;
  uint8_t latches[kLatchBytes];
  DmaChannel dma[8];
  VexaTiming timing;
  uint32_t wram_port;
  uint8_t apu_in[4];
  uint8_t apu_out[4];
  CpuShot cpu;
  // Console A's entry log.
  uint64_t entries;
  uint32_t distinct;
  uint32_t ring_count;
  EntryNote ring[kEntryRingSize];
  uint32_t new_count;
  uint16_t new_records[kNewRecordsMax];
  uint8_t entered[kMaxWrappedRecords];
};

// Pads accumulate in a word; each frame's pads go down one pipe, the
// acknowledgement comes back up the other.
struct Console {
  pid_t pid = -1;
  int command = -1;  // parent writes
  int reply = -1;    // parent reads
  Shot* shot = nullptr;
  const char* name = "";
};

bool write_all(int fd, const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool read_all(int fd, void* data, size_t size) {
  uint8_t* p = static_cast<uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void take_shot(Shot* shot, uint32_t frame, uint8_t* seen) {
  shot->frame = frame;
  // At rest: the frame ended at a wait for the interrupt (the guest resumes
  // right after a WAI). Anything else stopped mid-work, at the deadline or
  // in a loop the scheduler saw spinning.
  const uint32_t resume = Qel1ResumePc();
  CpuState probe = g_cpu;
  shot->busy = cpu_read8(&probe, static_cast<uint8_t>(resume >> 16), static_cast<uint16_t>(resume - 1)) == 0xCB ? 0 : 1;
  std::memcpy(shot->wram, g_ram, kWramSize);
  const Ppu* ppu = g_ppu;
  std::memcpy(&shot->registers, &ppu->regs, sizeof shot->registers);
  std::memcpy(shot->latches, reinterpret_cast<const uint8_t*>(ppu) + kLatchFirst, kLatchBytes);
  std::memcpy(&shot->memories, &ppu->mem, sizeof shot->memories);
  std::memcpy(shot->dma, g_dma->channel, sizeof shot->dma);
  shot->timing = g_vexa->timing;
  shot->timing.apu_catchup_cycles = 0;
  shot->wram_port = g_vexa->wram_port_address;
  for (int i = 0; i < 4; ++i) {
    shot->apu_in[i] = g_vexa->apu->input_ports[i];
    shot->apu_out[i] = apu_output_port(g_vexa->apu, i);
  }
  const CpuState& c = g_cpu;
  shot->cpu = CpuShot{c.a,      c.x,      c.y, c.s, c.d, c.db, c.pb, c.flag_n, c.flag_v, c.flag_m, c.flag_x,
                      c.flag_d, c.flag_i, c.flag_z, c.flag_c, c.flag_e, Qel1ResumePc(), c.master_clock, c.cycles};
  shot->entries = logged_entries();
  shot->distinct = static_cast<uint32_t>(logged_distinct_records());
  shot->ring_count = static_cast<uint32_t>(logged_ring(shot->ring));
  shot->new_count = 0;
  for (size_t r = 0; r < kMaxWrappedRecords; ++r) {
    const uint8_t now = logged_record_entered(r) ? 1 : 0;
    if (now && !seen[r] && shot->new_count < kNewRecordsMax) shot->new_records[shot->new_count++] = static_cast<uint16_t>(r);
    seen[r] = now;
    shot->entered[r] = now;
  }
}

// A debugging aid: with QEL1_LOCKSTEP_WATCH=first:last (16-bit hex
// addresses), each console logs every write to that range, with its frame,
// the routine and the registers, to lockstep_<road>_<A|B>.log in the
// working directory (or QEL1_LOCKSTEP_WATCH_DIR).
void watch_writes(const Road& road, bool native) {
  const char* range = getenv("QEL1_LOCKSTEP_WATCH");
  if (range == nullptr || range[0] == '\0') return;
  const char* dir = getenv("QEL1_LOCKSTEP_WATCH_DIR");
  const std::string spec = std::string(range) + ":" + (dir != nullptr && dir[0] ? dir : ".") + "/lockstep_" +
                           road.name + (native ? "_A" : "_B") + ".log";
  setenv("VEXARECOMP_WLOG_ADDR", spec.c_str(), 1);
  setenv("VEXARECOMP_WLOG_STATE", "1", 1);
}

// One console's entries of one frame, for tracing a difference to its first
// routine: A notes every body entry of the traced routines, B (which has no
// bodies) the moments the interpreter reaches their addresses.
constexpr size_t kTraceMax = 1u << 16;
constexpr size_t kTraceHooks = 160;
struct Trace {
  uint32_t first;  // the console's frames to trace: first to frame
  uint32_t frame;
  uint32_t count;
  uint32_t hook_count;
  uint32_t hooks[kTraceHooks];  // 23-bit addresses, sorted
  uint32_t watched;             // watched entries noted so far
  uint32_t keep_at;             // the watched entry whose work RAM is kept (UINT32_MAX: none)
  uint8_t kept;
  uint8_t wram[kWramSize];
  EntryState entries[kTraceMax];
};

Trace* s_trace = nullptr;


bool traced(uint32_t pc24) {
  const uint32_t key = pc24 & 0x7FFFFF;
  return std::binary_search(s_trace->hooks, s_trace->hooks + s_trace->hook_count, key);
}

void note_trace(const EntryState& e) {
  if (e.e != 0xFF) {
    if (s_trace->watched == s_trace->keep_at) {
      std::memcpy(s_trace->wram, g_ram, kWramSize);
      s_trace->kept = 1;
    }
    ++s_trace->watched;
  }
  if (s_trace->count < kTraceMax) s_trace->entries[s_trace->count++] = e;
}

// A notes every entry; those of routines B does not watch are marked (E =
// $FF) and only named in the report.
void trace_native_entry(const EntryState& e) {
  EntryState noted = e;
  if (!traced(e.pc24)) noted.e = 0xFF;
  note_trace(noted);
}

uint32_t trace_interpreted_entry(CpuState* st, uint32_t pc24) {
  note_trace(entry_state(st, pc24));
  // A routine's entry may be a bounded transfer too.
  return qel_test::bound_site_hook(st, pc24);
}

void start_trace(bool native) {
  s_trace->count = 0;
  s_trace->watched = 0;
  if (native) {
    set_entry_sink(trace_native_entry);
  } else {
    for (uint32_t i = 0; i < s_trace->hook_count; ++i)
      interp_bridge_set_pre_opcode_hook(s_trace->hooks[i], trace_interpreted_entry);
  }
}

// A debugging aid: with QEL1_LOCKSTEP_PROBE set, console A prints one line
// per frame (rest or at work, where it resumes, the game mode's vector, the
// sequencer's step, the level) and the routines it entered for the first time.
void print_probe(const Shot& shot, RecompDispatchView table, uint32_t pads, bool native) {
  auto w = [&](uint32_t a) { return static_cast<unsigned>(shot.wram[a] | shot.wram[a + 1] << 8); };
  static uint64_t last_cycles = 0;
  std::fprintf(stderr, "[probe] %s frame %u used %llu CPU cycles\n", native ? "A" : "B", shot.frame,
               static_cast<unsigned long long>(shot.cpu.cycles - last_cycles));
  last_cycles = shot.cpu.cycles;
  std::fprintf(stderr,
               "[probe] %s frame %u %s resume=$%06X S=$%04X D=$%04X nmi=$%04X step=$%04X level=$%04X type=$%04X pads=$%06X "
               "new=%u\n",
               native ? "A" : "B", shot.frame, shot.busy ? "work" : "rest", shot.cpu.resume_pc, shot.cpu.s, shot.cpu.d, w(0x1C), w(0x508),
               w(0x3E), w(0x32), pads, shot.new_count);
  std::fprintf(stderr, "[probe]   lead: type=$%04X state=$%04X x=$%04X y=$%04X  camera x=$%04X y=$%04X freeze=$%04X\n",
               w(0x0D47), w(0x102B), w(0x0B1B), w(0x0BC3), w(0x088B), w(0x0895), w(0x1929));
  for (uint32_t i = 0; i < shot.new_count; ++i)
    std::fprintf(stderr, "[probe]   %s\n", describe_record(table, shot.new_records[i]).c_str());
}

[[noreturn]] void console_main(const Road& road, bool native, int command, int reply, Shot* shot) {
  qel_test::reset_runtime();
  qel_test::clear_integration_environment();
  watch_writes(road, native);
  RtlRegisterGame(Qel1GameInfo());
  recomp_dispatch_set_view({nullptr, 0});
  if (VexaInit(road.image->data(), static_cast<uint32_t>(road.image->size())) == nullptr) {
    std::fprintf(stderr, "[lockstep] the console refused the image\n");
    _exit(2);
  }
  // The initialise slot installed the program's table.
  const RecompDispatchView table = recomp_dispatch_view();
  if (native) {
    if (!install_logged_table(table)) {
      std::fprintf(stderr, "[lockstep] the dispatch table has more than %zu records\n", kMaxWrappedRecords);
      _exit(2);
    }
  } else {
    recomp_dispatch_set_view({nullptr, 0});
  }
  follow_program_bound_sites();
  if (road.prepare) road.prepare();
  static uint8_t seen[kMaxWrappedRecords];
  const char* probe_env = getenv("QEL1_LOCKSTEP_PROBE");
  const bool probe = probe_env != nullptr && probe_env[0] != '\0' && (native || probe_env[0] == 'B');
  for (uint32_t frame = 0;; ++frame) {
    uint32_t pads = 0;
    if (!read_all(command, &pads, sizeof pads) || pads == kQuit) break;
    if (s_trace != nullptr && frame == s_trace->first) start_trace(native);
    RtlRunFrame(pads);
    if (s_trace != nullptr && frame == s_trace->frame) set_entry_sink(nullptr);
    if (native && road.after_native_frame) road.after_native_frame(frame);
    take_shot(shot, frame, seen);
    if (probe) print_probe(*shot, table, pads, native);
    const uint8_t done = 1;
    if (!write_all(reply, &done, 1)) break;
  }
  std::fflush(stderr);
  _exit(0);
}

bool start_console(Console& c, const Road& road, bool native, Shot* shot, const char* name, Trace* trace) {
  int to_child[2], to_parent[2];
  if (pipe(to_child) != 0) return false;
  if (pipe(to_parent) != 0) {
    close(to_child[0]);
    close(to_child[1]);
    return false;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    close(to_child[1]);
    close(to_parent[0]);
    s_trace = trace;
    console_main(road, native, to_child[0], to_parent[1], shot);
  }
  close(to_child[0]);
  close(to_parent[1]);
  c.pid = pid;
  c.command = to_child[1];
  c.reply = to_parent[0];
  c.shot = shot;
  c.name = name;
  return true;
}

// Waits for a console's acknowledgement of a frame; false when it died or
// took too long.
bool await_frame(Console& c, std::string* why) {
  pollfd p{c.reply, POLLIN, 0};
  int r;
  do {
    r = poll(&p, 1, kFrameTimeoutMs);
  } while (r < 0 && errno == EINTR);
  if (r == 0) {
    *why = std::string("console ") + c.name + " did not finish the frame within " +
           std::to_string(kFrameTimeoutMs / 1000) + " s";
    return false;
  }
  uint8_t done = 0;
  const bool got = read_all(c.reply, &done, 1);
  if (got && done == 0) {
    *why = std::string("console ") + c.name + " could not save or load its state";
    return false;
  }
  if (!got) {
    int status = 0;
    waitpid(c.pid, &status, 0);
    c.pid = -1;
    char text[96];
    if (WIFSIGNALED(status)) {
      std::snprintf(text, sizeof text, "console %s died of signal %d", c.name, WTERMSIG(status));
    } else {
      std::snprintf(text, sizeof text, "console %s exited with status %d", c.name, WEXITSTATUS(status));
    }
    *why = text;
    return false;
  }
  return true;
}

void stop_console(Console& c) {
  if (c.command >= 0) {
    const uint32_t quit = kQuit;
    write_all(c.command, &quit, sizeof quit);
    close(c.command);
    c.command = -1;
  }
  if (c.pid > 0) {
    pollfd p{c.reply, POLLIN, 0};
    if (poll(&p, 1, 10000) == 0) kill(c.pid, SIGKILL);
    int status = 0;
    waitpid(c.pid, &status, 0);
    c.pid = -1;
  }
  if (c.reply >= 0) {
    close(c.reply);
    c.reply = -1;
  }
}

// One step of a run: a frame for the consoles that run it (bit 0 A, bit 1
// B) with its pads. A run keeps its steps so that it can be replayed exactly.
struct Step {
  uint32_t pads;
  uint8_t ran;
};

// The two consoles of a run with the memory they share with the parent.
class Session {
 public:
  ~Session() { stop(); }

  bool start(const Road& road, Trace* traces = nullptr) {
    const size_t bytes = 2 * sizeof(Shot);
    shared_ = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared_ == MAP_FAILED) {
      shared_ = nullptr;
      return false;
    }
    shots = static_cast<Shot*>(shared_);
    return start_console(c[0], road, true, &shots[0], "A", traces != nullptr ? &traces[0] : nullptr) &&
           start_console(c[1], road, false, &shots[1], "B", traces != nullptr ? &traces[1] : nullptr);
  }

  bool run(const Step& step, std::string* why) {
    for (int i = 0; i < 2; ++i)
      if ((step.ran >> i & 1) != 0 && !write_all(c[i].command, &step.pads, sizeof step.pads)) {
        *why = std::string("console ") + c[i].name + " stopped taking frames";
        return false;
      }
    for (int i = 0; i < 2; ++i)
      if ((step.ran >> i & 1) != 0 && !await_frame(c[i], why)) return false;
    return true;
  }

  void stop() {
    stop_console(c[0]);
    stop_console(c[1]);
    if (shared_ != nullptr) munmap(shared_, 2 * sizeof(Shot));
    shared_ = nullptr;
  }

  Console c[2];
  Shot* shots = nullptr;

 private:
  void* shared_ = nullptr;
};

// ---- comparison ------------------------------------------------------------------

std::string hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "$%0*X", digits, value);
  return text;
}

std::string wram_address(size_t offset) {
  char text[16];
  std::snprintf(text, sizeof text, "$%02X:%04X", static_cast<unsigned>(0x7E + (offset >> 16)),
                static_cast<unsigned>(offset & 0xFFFF));
  return text;
}

struct Field {
  size_t offset;
  size_t size;
  const char* name;
};

#define QEL_FIELD(type, member, label) Field{offsetof(type, member), sizeof(type::member), label}

const Field kRegisterFields[] = {
    QEL_FIELD(PpuRegisters, inidisp, "INIDISP $2100"), QEL_FIELD(PpuRegisters, obsel, "OBSEL $2101"),
    QEL_FIELD(PpuRegisters, oamaddl, "OAMADDL $2102"), QEL_FIELD(PpuRegisters, oamaddh, "OAMADDH $2103"),
    QEL_FIELD(PpuRegisters, bgmode, "BGMODE $2105"),   QEL_FIELD(PpuRegisters, mosaic, "MOSAIC $2106"),
    QEL_FIELD(PpuRegisters, bgsc, "BGnSC $2107-$210A"), QEL_FIELD(PpuRegisters, bgnba, "BGnNBA $210B-$210C"),
    QEL_FIELD(PpuRegisters, m7sel, "M7SEL $211A"),     QEL_FIELD(PpuRegisters, setini, "SETINI $2133"),
    QEL_FIELD(PpuRegisters, hofs, "BGnHOFS"),           QEL_FIELD(PpuRegisters, vofs, "BGnVOFS"),
    QEL_FIELD(PpuRegisters, m7, "M7A-M7D"),             QEL_FIELD(PpuRegisters, m7x, "M7X"),
    QEL_FIELD(PpuRegisters, m7y, "M7Y"),                QEL_FIELD(PpuRegisters, m7hofs, "M7HOFS"),
    QEL_FIELD(PpuRegisters, m7vofs, "M7VOFS"),          QEL_FIELD(PpuRegisters, coldata, "COLDATA $2132"),
    QEL_FIELD(PpuRegisters, wsel, "WnSEL"),             QEL_FIELD(PpuRegisters, wh, "WH0-WH3"),
    QEL_FIELD(PpuRegisters, wbglog, "WBGLOG $212A"),   QEL_FIELD(PpuRegisters, wobjlog, "WOBJLOG $212B"),
    QEL_FIELD(PpuRegisters, tm, "TM $212C"),           QEL_FIELD(PpuRegisters, ts, "TS $212D"),
    QEL_FIELD(PpuRegisters, tmw, "TMW $212E"),         QEL_FIELD(PpuRegisters, tsw, "TSW $212F"),
    QEL_FIELD(PpuRegisters, cgadsub, "CGADSUB $2131"), QEL_FIELD(PpuRegisters, cgwsel, "CGWSEL $2130"),
};

#define QEL_LATCH(member) Field{offsetof(Ppu, member) - kLatchFirst, sizeof(Ppu::member), #member}
const Field kLatchFields[] = {
    QEL_LATCH(vram_address),    QEL_LATCH(vram_increment_high), QEL_LATCH(vram_remap_mode),
    QEL_LATCH(vram_increment),  QEL_LATCH(vram_read_buffer),    QEL_LATCH(cgram_address),
    QEL_LATCH(cgram_second_byte), QEL_LATCH(cgram_latch),       QEL_LATCH(oam_address),
    QEL_LATCH(oam_high_table),  QEL_LATCH(oam_second_byte),     QEL_LATCH(oam_latch),
    QEL_LATCH(time_over),       QEL_LATCH(range_over),          QEL_LATCH(scroll_latch),
    QEL_LATCH(hscroll_latch),   QEL_LATCH(mosaic_start_line),   QEL_LATCH(mode7_latch),
    QEL_LATCH(mode7_origin_x),  QEL_LATCH(mode7_origin_y),      QEL_LATCH(frame_field),
    QEL_LATCH(overscan),        QEL_LATCH(interlace),
    // Not the beam's counters latched by a read of $2137: bodies charge the
    // master clock per run and the interpreter per access, so the beam is
    // elsewhere when the two read it.
};

const Field kDmaFields[] = {
    QEL_FIELD(DmaChannel, b_address, "B address $43x1"), QEL_FIELD(DmaChannel, a_address, "A address $43x2"),
    QEL_FIELD(DmaChannel, a_bank, "A bank $43x4"),       QEL_FIELD(DmaChannel, size, "size $43x5"),
    QEL_FIELD(DmaChannel, indirect_bank, "indirect bank $43x7"),
    QEL_FIELD(DmaChannel, table_address, "table $43x8"), QEL_FIELD(DmaChannel, line_counter, "line counter $43xA"),
    QEL_FIELD(DmaChannel, spare, "spare $43xB"),         QEL_FIELD(DmaChannel, dma_active, "dma_active"),
    QEL_FIELD(DmaChannel, hdma_enabled, "hdma_enabled"), QEL_FIELD(DmaChannel, mode, "mode"),
    QEL_FIELD(DmaChannel, fixed, "fixed"),               QEL_FIELD(DmaChannel, decrement, "decrement"),
    QEL_FIELD(DmaChannel, indirect, "indirect"),         QEL_FIELD(DmaChannel, from_b, "from_b"),
    QEL_FIELD(DmaChannel, bit5, "bit5"),                 QEL_FIELD(DmaChannel, hdma_state, "hdma_state"),
    QEL_FIELD(DmaChannel, step_index, "step_index"),
};

const Field kTimingFields[] = {
    QEL_FIELD(VexaTiming, h, "beam h"),         QEL_FIELD(VexaTiming, v, "beam v"),
    QEL_FIELD(VexaTiming, hirq_enable, "H-IRQ enable"), QEL_FIELD(VexaTiming, virq_enable, "V-IRQ enable"),
    QEL_FIELD(VexaTiming, nmi_enable, "NMI enable"),    QEL_FIELD(VexaTiming, htimer, "HTIME $4207"),
    QEL_FIELD(VexaTiming, vtimer, "VTIME $4209"),       QEL_FIELD(VexaTiming, nmi_flag, "NMI flag $4210"),
    QEL_FIELD(VexaTiming, irq_flag, "IRQ flag $4211"),  QEL_FIELD(VexaTiming, in_vblank, "in vblank"),
    QEL_FIELD(VexaTiming, autojoy_enable, "auto-joypad enable"), QEL_FIELD(VexaTiming, autojoy_busy, "auto-joypad busy"),
    QEL_FIELD(VexaTiming, latch_4201, "$4201"),         QEL_FIELD(VexaTiming, multiplicand, "multiplicand $4202"),
    QEL_FIELD(VexaTiming, mul_result, "product $4216"), QEL_FIELD(VexaTiming, dividend, "dividend $4204"),
    QEL_FIELD(VexaTiming, quotient, "quotient $4214"),
};

const Field kCpuFields[] = {
    QEL_FIELD(CpuShot, a, "A"),   QEL_FIELD(CpuShot, x, "X"),   QEL_FIELD(CpuShot, y, "Y"),
    QEL_FIELD(CpuShot, s, "S"),   QEL_FIELD(CpuShot, d, "D"),   QEL_FIELD(CpuShot, db, "DB"),
    QEL_FIELD(CpuShot, pb, "PB"), QEL_FIELD(CpuShot, n, "N"),   QEL_FIELD(CpuShot, v, "V"),
    QEL_FIELD(CpuShot, m, "m"),   QEL_FIELD(CpuShot, x_flag, "x"), QEL_FIELD(CpuShot, d_flag, "D flag"),
    QEL_FIELD(CpuShot, i, "I"),   QEL_FIELD(CpuShot, z, "Z"),   QEL_FIELD(CpuShot, c, "C"),
    QEL_FIELD(CpuShot, e, "E"),   QEL_FIELD(CpuShot, resume_pc, "resume PC"),
};

uint32_t field_value(const uint8_t* base, const Field& f) {
  uint32_t v = 0;
  const size_t n = f.size > 4 ? 1 : f.size;
  for (size_t i = 0; i < n; ++i) v |= static_cast<uint32_t>(base[f.offset + i]) << (8 * i);
  return v;
}

// Compares records field by field; each differing field is one difference.
void compare_fields(const char* region, const std::string& prefix, const uint8_t* a, const uint8_t* b,
                    const Field* fields, size_t count, uint32_t frame, std::vector<Difference>& out) {
  for (size_t k = 0; k < count; ++k) {
    const Field& f = fields[k];
    if (std::memcmp(a + f.offset, b + f.offset, f.size) == 0) continue;
    if (f.size > 4) {
      // An array field: name its first differing element.
      for (size_t i = 0; i < f.size; ++i) {
        if (a[f.offset + i] == b[f.offset + i]) continue;
        out.push_back({frame, region, prefix + f.name + " byte " + std::to_string(i), hex(a[f.offset + i], 2),
                       hex(b[f.offset + i], 2)});
        break;
      }
      continue;
    }
    out.push_back({frame, region, prefix + f.name, hex(field_value(a, f), static_cast<int>(f.size * 2)),
                   hex(field_value(b, f), static_cast<int>(f.size * 2))});
  }
}

// A memory region: the first differing unit with both values and how many differ.
template <typename T>
void compare_memory(const char* region, const T* a, const T* b, size_t count, uint32_t frame,
                    std::string (*name)(size_t), std::vector<Difference>& out) {
  if (std::memcmp(a, b, count * sizeof(T)) == 0) return;
  size_t first = count, last = 0, differing = 0;
  for (size_t i = 0; i < count; ++i) {
    if (a[i] == b[i]) continue;
    if (first == count) first = i;
    last = i;
    ++differing;
  }
  Difference d{frame, region, name(first), hex(a[first], sizeof(T) * 2), hex(b[first], sizeof(T) * 2)};
  d.where += " (" + std::to_string(differing) + " differ, last " + name(last) + ")";
  // The next few, so that a pattern (a field of several slots, a moved
  // block) shows at once.
  int shown = 0;
  for (size_t i = first + 1; i <= last && shown < 7; ++i) {
    if (a[i] == b[i]) continue;
    d.where += (shown == 0 ? "; then " : ", ") + name(i) + " A=" + hex(a[i], sizeof(T) * 2) + " B=" + hex(b[i], sizeof(T) * 2);
    ++shown;
  }
  out.push_back(d);
}

std::string wram_name(size_t i) { return wram_address(i); }
std::string vram_name(size_t i) { return "word " + hex(static_cast<uint32_t>(i), 4); }
std::string cgram_name(size_t i) { return "colour " + hex(static_cast<uint32_t>(i), 2); }
std::string oam_name(size_t i) { return "sprite " + std::to_string(i / 2) + (i % 2 ? " word 1" : " word 0"); }
std::string oam_high_name(size_t i) { return "high table byte " + std::to_string(i); }
std::string port_name(size_t i) { return "port " + std::to_string(i); }

std::vector<Difference> compare(const Shot& a, const Shot& b) {
  std::vector<Difference> out;
  const uint32_t f = a.frame;
  compare_fields("CPU", "", reinterpret_cast<const uint8_t*>(&a.cpu), reinterpret_cast<const uint8_t*>(&b.cpu),
                 kCpuFields, std::size(kCpuFields), f, out);
  compare_memory("WRAM", a.wram, b.wram, kWramSize, f, wram_name, out);
  compare_memory("VRAM", a.memories.vram, b.memories.vram, 0x8000, f, vram_name, out);
  compare_memory("CGRAM", a.memories.cgram, b.memories.cgram, 256, f, cgram_name, out);
  compare_memory("OAM", a.memories.oam, b.memories.oam, 256, f, oam_name, out);
  compare_memory("OAM", a.memories.oam_high, b.memories.oam_high, 32, f, oam_high_name, out);
  compare_fields("PPU", "", reinterpret_cast<const uint8_t*>(&a.registers),
                 reinterpret_cast<const uint8_t*>(&b.registers), kRegisterFields, std::size(kRegisterFields), f, out);
  compare_fields("PPU", "", a.latches, b.latches, kLatchFields, std::size(kLatchFields), f, out);
  for (int ch = 0; ch < 8; ++ch) {
    compare_fields("DMA", "channel " + std::to_string(ch) + " ", reinterpret_cast<const uint8_t*>(&a.dma[ch]),
                   reinterpret_cast<const uint8_t*>(&b.dma[ch]), kDmaFields, std::size(kDmaFields), f, out);
  }
  compare_fields("console", "", reinterpret_cast<const uint8_t*>(&a.timing),
                 reinterpret_cast<const uint8_t*>(&b.timing), kTimingFields, std::size(kTimingFields), f, out);
  if (a.wram_port != b.wram_port) out.push_back({f, "console", "WRAM port $2181", hex(a.wram_port, 5), hex(b.wram_port, 5)});
  compare_memory("audio in", a.apu_in, b.apu_in, 4, f, port_name, out);
  compare_memory("audio out", a.apu_out, b.apu_out, 4, f, port_name, out);
  return out;
}

std::string cpu_line(const CpuShot& c) {
  char text[200];
  std::snprintf(text, sizeof text,
                "A=$%04X X=$%04X Y=$%04X S=$%04X D=$%04X DB=$%02X PB=$%02X %c%c%c%c%c%c%c%c E=%u resume=$%06X "
                "cycles=%llu",
                c.a, c.x, c.y, c.s, c.d, c.db, c.pb, c.n ? 'N' : 'n', c.v ? 'V' : 'v', c.m ? 'M' : 'm',
                c.x_flag ? 'X' : 'x', c.d_flag ? 'D' : 'd', c.i ? 'I' : 'i', c.z ? 'Z' : 'z', c.c ? 'C' : 'c', c.e,
                c.resume_pc, static_cast<unsigned long long>(c.cycles));
  return text;
}

std::string describe(RecompDispatchView table, const Shot& a, const Shot& b, const std::vector<Difference>& diffs,
                     const std::string& road) {
  std::string r = "lock-step " + road + ": difference at frame " + std::to_string(a.frame) + " of A, " +
                  std::to_string(b.frame) + " of B (A runs the bodies, B interprets)\n";
  for (const Difference& d : diffs) r += "  " + d.region + " " + d.where + ": A=" + d.a_value + " B=" + d.b_value + "\n";
  r += "  CPU A: " + cpu_line(a.cpu) + "\n  CPU B: " + cpu_line(b.cpu) + "\n";
  if (a.new_count > 0) {
    r += "  entered natively for the first time in this frame (" + std::to_string(a.new_count) + "):\n";
    for (uint32_t i = 0; i < a.new_count; ++i) r += "    " + describe_record(table, a.new_records[i]) + "\n";
  }
  r += "  last " + std::to_string(a.ring_count) + " routines entered natively, oldest first:\n";
  for (uint32_t i = 0; i < a.ring_count; ++i) r += "    " + describe_note(table, a.ring[i]) + "\n";
  return r;
}

// The program's table as the consoles install it, for naming records.
RecompDispatchView program_table() {
  const RecompDispatchView saved = recomp_dispatch_view();
  Qel1TassaInstallGameCode();
  const RecompDispatchView table = recomp_dispatch_view();
  recomp_dispatch_set_view(saved);
  return table;
}

std::string pc_text(uint32_t pc23) {
  const uint32_t pc = (pc23 & 0x400000) != 0 ? pc23 : pc23 | 0x800000;
  const char* name = routine_name(pc);
  if (name[0] == '\0') name = routine_name(pc & 0x7FFFFF);
  char text[96];
  std::snprintf(text, sizeof text, "%s $%02X:%04X", name[0] ? name : "(unnamed)", pc >> 16, pc & 0xFFFF);
  return text;
}

std::string entry_text(const EntryState& e) {
  char text[160];
  std::snprintf(text, sizeof text, "A=$%04X X=$%04X Y=$%04X S=$%04X D=$%04X DB=$%02X P=$%02X E=%u WRAM hash %016llX", e.a,
                e.x, e.y, e.s, e.d, e.db, e.p, e.e, static_cast<unsigned long long>(e.wram_hash));
  return text;
}

bool same_entry(const EntryState& a, const EntryState& b, bool with_flags = true) {
  return (a.pc24 & 0x7FFFFF) == (b.pc24 & 0x7FFFFF) && a.a == b.a && a.x == b.x && a.y == b.y && a.s == b.s &&
         a.d == b.d && a.db == b.db && (!with_flags || a.p == b.p) && a.e == b.e && a.wram_hash == b.wram_hash;
}

// Runs both consoles again with the same pads up to the frame of the
// difference and traces that frame at the entries of the routines A ran
// last: the first entry where the two disagree follows the code that made
// the difference.
// The 23-bit address of a body's routine from its name ("CODE_BF8087_M0X0").
uint32_t body_address(const char* body) {
  std::string name(body);
  if (name.size() > 5 && name[name.size() - 5] == '_') name.resize(name.size() - 5);
  for (const auto& [pc, n] : named_routines())
    if (name == n) return pc & 0x7FFFFF;
  return 0;
}

struct TraceFinding;

struct TraceFinding {
  std::string text;
  std::vector<uint32_t> involved;  // routines at and around the first disagreement (23-bit addresses)
};

TraceFinding trace_difference(const Road& road, const Shot shots[2], const std::vector<Step>& steps,
                              const uint32_t first[2]) {
  TraceFinding finding;
  void* shared = mmap(nullptr, 2 * sizeof(Trace), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return finding;
  Trace* traces = static_cast<Trace*>(shared);
  std::vector<uint32_t> hooks;
  for (uint32_t i = 0; i < shots[0].ring_count; ++i) hooks.push_back(shots[0].ring[i].record);
  for (uint32_t i = 0; i < shots[0].new_count; ++i) hooks.push_back(shots[0].new_records[i]);
  const RecompDispatchView table = program_table();
  std::vector<uint32_t> addresses;
  for (uint32_t r : hooks)
    if (r < table.count) addresses.push_back(table.entries[r].pc24 & 0x7FFFFF);
  std::sort(addresses.begin(), addresses.end());
  addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
  if (addresses.size() > kTraceHooks) addresses.resize(kTraceHooks);
  // One replay of both consoles up to the difference; keep_at names the
  // watched entry whose work RAM each console keeps.
  auto replay_run = [&](uint32_t keep_at) {
    for (int i = 0; i < 2; ++i) {
      traces[i].first = first[i];
      traces[i].frame = shots[i].frame;
      traces[i].count = 0;
      traces[i].watched = 0;
      traces[i].keep_at = keep_at;
      traces[i].kept = 0;
      traces[i].hook_count = static_cast<uint32_t>(addresses.size());
      std::copy(addresses.begin(), addresses.end(), traces[i].hooks);
    }
    Session replay;
    bool ok = replay.start(road, traces);
    std::string why;
    for (size_t k = 0; k < steps.size() && ok; ++k) ok = replay.run(steps[k], &why);
    replay.stop();
    return ok;
  };
  const bool ok = replay_run(UINT32_MAX);
  std::string& r = finding.text;
  // A debugging aid: QEL1_LOCKSTEP_TRACE_DUMP=dir writes both traces there.
  const char* dump = getenv("QEL1_LOCKSTEP_TRACE_DUMP");
  for (int i = 0; ok && dump != nullptr && dump[0] != '\0' && i < 2; ++i) {
    FILE* f = std::fopen((std::string(dump) + "/trace_" + road.name + (i == 0 ? "_A" : "_B") + ".txt").c_str(), "w");
    if (f == nullptr) continue;
    for (uint32_t e = 0; e < traces[i].count; ++e) {
      const EntryState& st = traces[i].entries[e];
      std::fprintf(f, "%s%s %s\n", st.e == 0xFF ? "  " : "", pc_text(st.pc24).c_str(), entry_text(st).c_str());
    }
    std::fclose(f);
  }
  if (ok) {
    // A's watched entries in order, and what A entered between them.
    Trace& a = traces[0];
    const Trace& b = traces[1];
    std::vector<std::vector<uint32_t>> between(1);
    uint32_t watched = 0;
    for (uint32_t i = 0; i < a.count; ++i) {
      if (a.entries[i].e == 0xFF) {
        if (between.back().size() < 24) between.back().push_back(a.entries[i].pc24);
        continue;
      }
      a.entries[watched++] = a.entries[i];
      between.emplace_back();
    }
    a.count = watched;
    r = "  traced again from the last agreement at the entries of " + std::to_string(addresses.size()) + " routines: " +
        std::to_string(a.count) + " entries in A, " + std::to_string(b.count) + " in B\n";
    const uint32_t n = std::min(a.count, b.count);
    uint32_t k = 0;
    while (k < n && same_entry(a.entries[k], b.entries[k])) ++k;
    // Flags alone may differ where the code read a timing register (the
    // beam's flags in $4212): the first difference of anything else too.
    uint32_t j = k;
    while (j < n && same_entry(a.entries[j], b.entries[j], false)) ++j;
    if (j > k && j < n) {
      r += "  (only the flags differ from #" + std::to_string(k) + " on; registers or work RAM from #" +
           std::to_string(j) + ", shown below)\n";
      k = j;
    }
    if (k == n && a.count == b.count) {
      r += "  every traced entry agrees: the difference arose after the last one\n";
    } else {
      const uint32_t from = k > 6 ? k - 6 : 0;
      for (uint32_t i = from; i < k; ++i) r += "    same    " + pc_text(a.entries[i].pc24) + "\n";
      if (k < n) {
        r += "    first disagreeing entry #" + std::to_string(k) + ":\n      A " + pc_text(a.entries[k].pc24) + " " +
             entry_text(a.entries[k]) + "\n      B " + pc_text(b.entries[k].pc24) + " " + entry_text(b.entries[k]) +
             "\n";
      } else {
        r += "    one console entered more traced routines after #" + std::to_string(k) + "\n";
      }
      if (k < n) {
        finding.involved.push_back(a.entries[k].pc24 & 0x7FFFFF);
        finding.involved.push_back(b.entries[k].pc24 & 0x7FFFFF);
      }
      if (k > 0) {
        finding.involved.push_back(a.entries[k - 1].pc24 & 0x7FFFFF);
        for (uint32_t pc : between[k]) finding.involved.push_back(pc & 0x7FFFFF);
        for (const EntryState* e : {&a.entries[k - 1], &a.entries[k]})
          for (const char* c : e->callers)
            if (c != nullptr) finding.involved.push_back(body_address(c));
        r += "  the code that ran between the entry of " + pc_text(a.entries[k - 1].pc24) +
             " and the disagreement made it; A's bodies in progress there:";
        for (const char* c : a.entries[k - 1].callers) r += c != nullptr ? std::string(" ") + c : "";
        r += "; at the disagreement:";
        for (const char* c : a.entries[k].callers) r += c != nullptr ? std::string(" ") + c : "";
        r += "\n  A entered in between:";
        for (uint32_t pc : between[k]) r += " " + pc_text(pc);
        r += "\n";
      }
      // Once more, keeping both consoles' work RAM at that entry.
      if (k < n && a.entries[k].wram_hash != b.entries[k].wram_hash && replay_run(k) && traces[0].kept &&
          traces[1].kept) {
        std::vector<Difference> at;
        compare_memory("WRAM", traces[0].wram, traces[1].wram, kWramSize, 0, wram_name, at);
        for (const Difference& d : at) r += "  work RAM there: " + d.where + ": A=" + d.a_value + " B=" + d.b_value + "\n";
      }
    }
  }
  munmap(shared, 2 * sizeof(Trace));
  return finding;
}

// A byte of the free stack that the two consoles left apart at a catch-up
// (below both stack pointers), with the value each holds.
struct StaleByte {
  uint32_t address;
  uint8_t a, b;
};

// Gives console B's shot console A's value at each stale byte that both
// still hold unchanged; a byte either console has written since is
// compared again from then on.
void mask_stale_stack(std::vector<StaleByte>& stale, Shot* shots) {
  std::erase_if(stale, [shots](const StaleByte& s) {
    return shots[0].wram[s.address] != s.a || shots[1].wram[s.address] != s.b;
  });
  for (const StaleByte& s : stale) shots[1].wram[s.address] = shots[0].wram[s.address];
}

}  // namespace

Outcome run_lockstep(const Road& road) {
  Outcome out;
  const RecompDispatchView table = program_table();
  out.records = table.count;
  Session session;
  if (!session.start(road)) {
    out.failure = "cannot start the consoles";
    out.report = "lock-step " + road.name + ": " + out.failure + "\n";
    return out;
  }
  Shot* shots = session.shots;
  // Bodies charge the master clock per run and the interpreter per access,
  // so work that spans frames (the boot, a level load) may end a frame
  // earlier in one console than in the other. The frames are therefore
  // aligned where both consoles are at rest: a console that has settled
  // while the other is still at work waits (runs no frame) until the other
  // settles too, and the two are compared whenever both have settled. The
  // pads of a frame depend on the number of such alignments, so that both
  // consoles see the same input at the same point of the game.
  std::vector<uint8_t> last_wram(kWramSize, 0);
  uint32_t busy_run = 0;
  // Console A at the end of its first frame at work since the last
  // comparison: where work that never settles began.
  struct WorkStart {
    uint32_t frame = 0;
    CpuShot cpu{};
    uint32_t ring_count = 0;
    EntryNote ring[kEntryRingSize]{};
  } went_to_work;
  bool wait[2] = {false, false};
  bool busy[2] = {false, false};
  std::vector<Step> steps;
  uint32_t settled_from[2] = {0, 0};  // each console's first frame after the last comparison
  std::vector<StaleByte> stale_stack;
  while (out.frames < road.frames) {
    Step step{road.pads ? road.pads(out.compared, last_wram.data()) : 0, 0};
    for (int i = 0; i < 2; ++i)
      if (!wait[i]) step.ran = static_cast<uint8_t>(step.ran | 1 << i);
    std::string why;
    if (!session.run(step, &why)) {
      out.failure = why + " at frame " + std::to_string(out.frames);
      break;
    }
    steps.push_back(step);
    if (!wait[0]) ++out.frames;
    for (int i = 0; i < 2; ++i)
      if (!wait[i]) busy[i] = shots[i].busy != 0;
    out.routines_entered = shots[0].distinct;
    out.native_entries = shots[0].entries;
    std::vector<Difference> diffs;
    if (busy[0] || busy[1]) {
      // Mid-work: the two stopped at different instructions of the same
      // work; a console that has settled waits for the other.
      wait[0] = !busy[0];
      wait[1] = !busy[1];
      ++busy_run;
      // The way into the work: A's state at the end of its first frame of it.
      if (busy_run == 1) {
        went_to_work.frame = shots[0].frame;
        went_to_work.cpu = shots[0].cpu;
        went_to_work.ring_count = shots[0].ring_count;
        std::copy(shots[0].ring, shots[0].ring + shots[0].ring_count, went_to_work.ring);
      }
      if (busy_run <= kUncomparedLimit) continue;
      if (wait[0] || wait[1]) {
        // One console settled long ago while the other is still at work on
        // the same frames: the two took different ways.
        const int settled = wait[0] ? 0 : 1;
        diffs.push_back({shots[settled].frame, "settling",
                         std::string("console ") + (settled == 0 ? "A" : "B") + " at rest, the other still at work",
                         settled == 0 ? "at rest" : "at work", settled == 0 ? "at work" : "at rest"});
      } else {
        // Both went into work that never settles: nothing is compared.
        out.failure = "stretch " + road.name + " compared " + std::to_string(out.compared) + " of its first " +
                      std::to_string(out.frames) + " frames: both consoles were still at work " +
                      std::to_string(busy_run) + " frames in a row (at most " + std::to_string(kUncomparedLimit) +
                      " may pass without a comparison)";
        break;
      }
    } else {
      const bool after_work = busy_run > 0;
      wait[0] = wait[1] = false;
      busy_run = 0;
      ++out.compared;
      mask_stale_stack(stale_stack, shots);
      diffs = compare(shots[0], shots[1]);
      // Work that ends in a mode install may finish in the native console
      // just after the frame's deadline has passed the NMI enable and just
      // before the wait: its next frame then runs the new mode's first
      // frame while the interpreting console only finishes the install.
      // The interpreting console runs that frame too (with the same pads),
      // alone, and the two are compared again.
      if (!diffs.empty() && after_work) {
        const Step catch_up{steps.back().pads, 1 << 1};
        if (!session.run(catch_up, &why)) {
          out.failure = why + " at frame " + std::to_string(out.frames);
          break;
        }
        steps.push_back(catch_up);
        // The native console's interrupt came at another instruction of
        // the install, and the new mode reset the stack: the free stack
        // below both stack pointers holds the interrupted addresses. Those
        // bytes are not compared while each console keeps them as they are.
        std::vector<StaleByte> stale;
        const uint32_t free_top = std::min<uint32_t>(shots[0].cpu.s, shots[1].cpu.s);
        for (uint32_t a = 0x0100; a <= free_top && a < 0x0200; ++a)
          if (shots[0].wram[a] != shots[1].wram[a]) stale.push_back({a, shots[0].wram[a], shots[1].wram[a]});
        mask_stale_stack(stale, shots);
        if (compare(shots[0], shots[1]).empty()) {
          diffs.clear();
          stale_stack = std::move(stale);
        }
      }
    }
    if (!diffs.empty()) {
      const TraceFinding finding = trace_difference(road, shots, steps, settled_from);
      out.report = describe(table, shots[0], shots[1], diffs, road.name) + finding.text;
      out.differences = std::move(diffs);
      break;
    }
    for (int i = 0; i < 2; ++i) settled_from[i] = shots[i].frame + 1;
    std::memcpy(last_wram.data(), shots[0].wram, kWramSize);
  }
  if (out.failure.empty() && out.differences.empty() && out.compared == 0) {
    out.failure = "stretch " + road.name + " compared none of its " + std::to_string(out.frames) +
                  " frames: the consoles never came to rest";
  }
  if (!out.failure.empty()) {
    out.report = "lock-step " + road.name + ": " + out.failure + "\n  CPU A: " + cpu_line(shots[0].cpu) +
                 "\n  CPU B: " + cpu_line(shots[1].cpu) + "\n";
    if (busy_run > 0) {
      const WorkStart& w = went_to_work;
      out.report += "  A at the end of frame " + std::to_string(w.frame) + ", its first at work since the last comparison: " +
                    cpu_line(w.cpu) + "\n  last " + std::to_string(w.ring_count) +
                    " routines it entered natively, oldest first:\n";
      for (uint32_t i = 0; i < w.ring_count; ++i) out.report += "    " + describe_note(table, w.ring[i]) + "\n";
    }
  }
  out.entered.assign(shots[0].entered, shots[0].entered + table.count);
  for (size_t i = 0; i < table.count; ++i) out.record_addresses.push_back(table.entries[i].pc24);
  out.completed = out.failure.empty() && out.differences.empty() && out.frames == road.frames;
  session.stop();
  return out;
}

std::vector<Outcome> run_lockstep_all(const std::vector<Road>& roads) {
  constexpr size_t kReportMax = 1u << 16;
  struct Result {
    uint8_t done, completed;
    uint32_t frames, compared, differences;
    uint64_t native_entries;
    size_t records, routines;
    uint8_t entered[kMaxWrappedRecords];
    char report[kReportMax];
    char failure[1024];
  };
  const size_t bytes = roads.size() * sizeof(Result);
  void* shared = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  std::vector<Outcome> outcomes(roads.size());
  if (shared == MAP_FAILED) {
    for (Outcome& o : outcomes) o.failure = "no shared memory for the roads";
    return outcomes;
  }
  Result* results = static_cast<Result*>(shared);
  // As many roads at once as there are pairs of cores (a road's two
  // consoles run their frames side by side); each road that ends makes room
  // for the next.
  const size_t at_once = std::max<size_t>(1, std::thread::hardware_concurrency() / 2);
  std::vector<pid_t> pids;
  size_t running = 0;
  for (size_t i = 0; i < roads.size(); ++i) {
    while (running >= at_once) {
      int status = 0;
      const pid_t ended = waitpid(-1, &status, 0);
      if (ended < 0 && errno != EINTR) break;
      const auto it = std::find(pids.begin(), pids.end(), ended);
      if (it != pids.end()) {
        *it = -1;
        --running;
      }
    }
    std::memset(&results[i], 0, sizeof(Result));
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
      const Outcome o = run_lockstep(roads[i]);
      Result& r = results[i];
      r.completed = o.completed ? 1 : 0;
      r.frames = o.frames;
      r.compared = o.compared;
      r.differences = static_cast<uint32_t>(o.differences.size());
      r.native_entries = o.native_entries;
      r.records = o.records;
      r.routines = o.routines_entered;
      std::copy(o.entered.begin(), o.entered.begin() + std::min(o.entered.size(), kMaxWrappedRecords), r.entered);
      std::snprintf(r.report, sizeof r.report, "%s", o.report.c_str());
      std::snprintf(r.failure, sizeof r.failure, "%s", o.failure.c_str());
      r.done = 1;
      std::fflush(stdout);
      std::fflush(stderr);
      _exit(0);
    }
    pids.push_back(pid);
    if (pid > 0) ++running;
  }
  for (const pid_t pid : pids) {
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
  }
  const RecompDispatchView table = program_table();
  for (size_t i = 0; i < roads.size(); ++i) {
    const Result& r = results[i];
    Outcome& o = outcomes[i];
    if (!r.done) {
      o.failure = "the run of road " + roads[i].name + " ended without a result";
      o.report = o.failure + "\n";
      continue;
    }
    o.completed = r.completed != 0;
    o.frames = r.frames;
    o.compared = r.compared;
    o.native_entries = r.native_entries;
    o.records = r.records;
    o.routines_entered = r.routines;
    o.entered.assign(r.entered, r.entered + table.count);
    for (size_t k = 0; k < table.count; ++k) o.record_addresses.push_back(table.entries[k].pc24);
    o.report = r.report;
    o.failure = r.failure;
    for (uint32_t d = 0; d < r.differences; ++d) o.differences.push_back({0, "report", "", "", ""});
  }
  munmap(shared, bytes);
  return outcomes;
}

Outcome combined(const std::vector<Outcome>& outcomes) {
  Outcome all;
  all.completed = !outcomes.empty();
  for (const Outcome& o : outcomes) {
    all.completed = all.completed && o.completed;
    all.frames += o.frames;
    all.compared += o.compared;
    all.native_entries += o.native_entries;
    all.records = std::max(all.records, o.records);
    if (all.entered.size() < o.entered.size()) all.entered.resize(o.entered.size(), 0);
    for (size_t k = 0; k < o.entered.size(); ++k) all.entered[k] = static_cast<uint8_t>(all.entered[k] | o.entered[k]);
    if (all.record_addresses.size() < o.record_addresses.size()) all.record_addresses = o.record_addresses;
    all.differences.insert(all.differences.end(), o.differences.begin(), o.differences.end());
    if (!o.report.empty()) all.report += o.report;
  }
  all.routines_entered = static_cast<size_t>(std::count(all.entered.begin(), all.entered.end(), 1));
  return all;
}

std::vector<uint8_t> state_after(const Road& road, uint32_t frames) {
  constexpr size_t kCapacity = kStateFileLimit;
  void* shared = mmap(nullptr, kCapacity + sizeof(size_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return {};
  size_t* size = static_cast<size_t*>(shared);
  uint8_t* bytes = reinterpret_cast<uint8_t*>(size + 1);
  *size = 0;
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    qel_test::reset_runtime();
    qel_test::clear_integration_environment();
    RtlRegisterGame(Qel1GameInfo());
    recomp_dispatch_set_view({nullptr, 0});
    if (VexaInit(road.image->data(), static_cast<uint32_t>(road.image->size())) == nullptr) _exit(2);
    follow_program_bound_sites();
    if (road.prepare) road.prepare();
    std::vector<uint8_t> wram(kWramSize, 0);
    for (uint32_t frame = 0; frame < frames; ++frame) {
      std::memcpy(wram.data(), g_ram, kWramSize);
      RtlRunFrame(road.pads ? road.pads(frame, wram.data()) : 0);
    }
    *size = RtlSaveSnapshotToMemory(bytes, kCapacity);
    _exit(*size != 0 ? 0 : 3);
  }
  std::vector<uint8_t> out;
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0)
    out.assign(bytes, bytes + *size);
  munmap(shared, kCapacity + sizeof(size_t));
  return out;
}

bool load_start_state(const std::vector<uint8_t>& state) {
  return !state.empty() && RtlLoadSnapshotFromMemory(state.data(), state.size()) != 0;
}

std::string summary_line(const Outcome& o) {
  return "lock-step: " + std::to_string(o.frames) + " frames, " + std::to_string(o.routines_entered) +
         " routines entered natively of " + std::to_string(o.records) + ", " + std::to_string(o.differences.size()) +
         " differences";
}

}  // namespace qel_lockstep
