/*
 * Boots a console for each run, lets the scheduler take a small caller through the routine under
 * test, and copies the machine's end state into an outcome that can be compared with another. A
 * run goes through boot, then one scheduler run per frame until the caller's WAI or the stop
 * address, then capture; outcome_diff turns two such results into text. The machine and the write
 * logs are globals, so one run is live at a time, and each boot discards what the last one left.
 * Whatever a test needs from a run must therefore come from the returned outcome.
 */
#include "testsupport/diff_harness.h"

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "ppu/ppu.h"
#include "runtime/cpu_memory.h"
#include "runtime/dma.h"
#include "runtime/interp816.h"
#include "runtime/interp_bridge.h"
#include "runtime/interp_tier.h"
#include "runtime/rtl.h"
#include "runtime/vexa.h"
#include "testsupport/test_env.h"

namespace qel_test {

namespace {

constexpr uint16_t kCallerOffset = 0xFF00;

// Every run boots a console, which allocates and frees the cartridge's
// image (megabytes) and its other memory. The C library would hand that
// memory back to the system at each free and fault it in anew at the next
// boot, which cost a frame-by-frame test most of its time; it keeps it here.
// (The sanitizers' allocator ignores these settings.)
const bool s_heap_kept = [] {
  // Blocks below 32 MiB now come from the heap instead of a mapping of their own, and up to 256
  // MiB of free heap top stays with the process. Both are needed: the first keeps a console's
  // image on the heap, the second keeps the heap from shrinking once it is freed.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  return true;
}();

// The observers are plain functions with no context argument, so their logs live at file scope.
// boot empties them and capture copies them out.
std::vector<RegisterWrite> s_bbus_log;
void record_bbus(uint16_t address, uint8_t value) { s_bbus_log.push_back(RegisterWrite{address, value}); }
std::vector<RegisterWrite> s_io_log;
void record_io(uint16_t address, uint8_t value) { s_io_log.push_back(RegisterWrite{address, value}); }

// Only the first arrival counts: a routine that loops back to its own entry, or is called again,
// would otherwise overwrite the clock.
bool s_entry_seen = false;
uint64_t s_entry_clock = 0;
uint32_t note_entry_clock(CpuState* st, uint32_t) {
  if (!s_entry_seen) {
    s_entry_seen = true;
    s_entry_clock = st->master_clock;
  }
  return 0;
}

// The caller: JSR/JSL to the routine, then WAI (the end of the run).
std::vector<uint8_t> caller_code(uint32_t entry, uint8_t call_kind) {
  // Operands are little-endian: JSL to $80:9000 gives 22 00 90 80 CB DB, JSR gives 20 00 90 CB DB.
  // The JSR form drops the bank, so caller and routine must share one. The last byte is STP, which
  // halts the CPU should it ever run past the WAI.
  if (call_kind == kCallKindJsl) {
    return {0x22, static_cast<uint8_t>(entry), static_cast<uint8_t>(entry >> 8), static_cast<uint8_t>(entry >> 16),
            0xCB, 0xDB};
  }
  return {0x20, static_cast<uint8_t>(entry), static_cast<uint8_t>(entry >> 8), 0xCB, 0xDB};
}

// The snapshot is taken inside the hook, at the first arrival, so whatever the scheduler still
// executes before it returns does not reach the outcome.
bool s_stop_seen = false;
MachineOutcome s_stop_outcome;
MachineOutcome capture();
uint32_t note_stop(CpuState*, uint32_t) {
  if (!s_stop_seen) {
    s_stop_seen = true;
    s_stop_outcome = capture();
  }
  return 0;
}

MachineOutcome capture() {
  MachineOutcome o;
  const CpuState& c = g_cpu;
  o.a = c.a;
  o.x = c.x;
  o.y = c.y;
  o.s = c.s;
  o.d = c.d;
  o.db = c.db;
  o.pb = c.pb;
  o.flag_n = c.flag_n ? 1 : 0;
  o.flag_v = c.flag_v ? 1 : 0;
  o.flag_m = c.flag_m ? 1 : 0;
  o.flag_x = c.flag_x ? 1 : 0;
  o.flag_d = c.flag_d ? 1 : 0;
  o.flag_i = c.flag_i ? 1 : 0;
  o.flag_z = c.flag_z ? 1 : 0;
  o.flag_c = c.flag_c ? 1 : 0;
  o.flag_e = c.flag_e ? 1 : 0;
  o.cycles = c.cycles;
  o.master_clock = c.master_clock;
  o.wram.assign(g_ram, g_ram + kWramSize);
  // Without a console or picture unit these vectors stay empty, which diff_memory reports as a
  // size difference against a full outcome.
  if (g_vexa != nullptr && g_vexa->ppu != nullptr) {
    const PpuMemories& m = g_vexa->ppu->mem;
    o.vram.assign(m.vram, m.vram + 0x8000);
    o.cgram.assign(m.cgram, m.cgram + 256);
    o.oam.assign(m.oam, m.oam + 256);
    // The high table's 32 bytes are joined low byte first, $34 then $12 giving $1234, so oam ends
    // up with 256 + 16 = 272 words.
    for (int i = 0; i < 32; i += 2) o.oam.push_back(static_cast<uint16_t>(m.oam_high[i] | m.oam_high[i + 1] << 8));
  }
  o.bbus_writes = s_bbus_log;
  o.io_writes = s_io_log;
  if (g_vexa != nullptr && g_vexa->dma != nullptr) {
    for (uint16_t ch = 0; ch < 8; ++ch) {
      // Channel 3, register 5 reads $4335. Twelve registers for each of eight channels make 96
      // bytes, so index / 12 is the channel and index % 12 the register.
      for (uint16_t reg = 0; reg < 0x0C; ++reg) o.dma_registers.push_back(dma_read(g_vexa->dma, 0x4300 | ch << 4 | reg));
    }
  }
  if (g_vexa != nullptr) {
    // The vector holds bytes, so each 16-bit value is split into low and high byte. The position
    // in this list is the index a difference report prints, not a register address.
    const VexaTiming& t = g_vexa->timing;
    o.cpu_registers = {t.hirq_enable,
                       t.virq_enable,
                       t.nmi_enable,
                       static_cast<uint8_t>(t.htimer),
                       static_cast<uint8_t>(t.htimer >> 8),
                       static_cast<uint8_t>(t.vtimer),
                       static_cast<uint8_t>(t.vtimer >> 8),
                       t.autojoy_enable,
                       t.latch_4201,
                       t.multiplicand,
                       static_cast<uint8_t>(t.mul_result),
                       static_cast<uint8_t>(t.mul_result >> 8),
                       static_cast<uint8_t>(t.dividend),
                       static_cast<uint8_t>(t.dividend >> 8),
                       static_cast<uint8_t>(t.quotient),
                       static_cast<uint8_t>(t.quotient >> 8)};
  }
  o.memsel = g_memsel;
  cpu_dispatch_found_totals(&o.dispatch_hits, &o.dispatch_misses);
  o.tier_hits = interp_tier_hit_count();
  o.interpreted_instructions = g_interp816_insns_total;
  return o;
}

std::string hex(uint64_t v, int digits) {
  char buf[32];
  snprintf(buf, sizeof(buf), "$%0*llX", digits, static_cast<unsigned long long>(v));
  return buf;
}

// Reports the number of differing elements and the first of them, not each one. The index counts
// elements, so for VRAM, CGRAM and OAM it is a word index, while for WRAM it is a byte offset.
// Values print at the element's width: two digits for bytes, four for words.
template <class T>
void diff_memory(std::ostringstream& out, const char* name, const std::vector<T>& e, const std::vector<T>& a) {
  if (e.size() != a.size()) {
    out << name << ": size " << e.size() << " vs " << a.size() << "\n";
    return;
  }
  size_t count = 0, first = 0;
  for (size_t i = 0; i < e.size(); ++i) {
    if (e[i] == a[i]) continue;
    if (count++ == 0) first = i;
  }
  if (count == 0) return;
  out << name << ": " << count << " differ, first at " << hex(first, 5) << ": " << hex(e[first], sizeof(T) * 2)
      << " vs " << hex(a[first], sizeof(T) * 2) << "\n";
}

}  // namespace

MachineOutcome capture_machine() { return capture(); }

// The fields that tell how a run went (frames, yields, stop_pc, finished, the dispatch and
// interpreter counts) are not compared, since the two ways may differ there. Two runs that both
// ran out of frames can thus agree, so a test has to check finished itself.
std::string outcome_diff(const MachineOutcome& e, const MachineOutcome& a, bool compare_master_clock) {
  std::ostringstream out;
  auto field = [&](const char* name, uint64_t x, uint64_t y, int digits) {
    if (x != y) out << name << ": " << hex(x, digits) << " vs " << hex(y, digits) << "\n";
  };
  field("A", e.a, a.a, 4);
  field("X", e.x, a.x, 4);
  field("Y", e.y, a.y, 4);
  field("S", e.s, a.s, 4);
  field("D", e.d, a.d, 4);
  field("DB", e.db, a.db, 2);
  field("PB", e.pb, a.pb, 2);
  field("N", e.flag_n, a.flag_n, 1);
  field("V", e.flag_v, a.flag_v, 1);
  field("M", e.flag_m, a.flag_m, 1);
  field("Xf", e.flag_x, a.flag_x, 1);
  field("Dec", e.flag_d, a.flag_d, 1);
  field("I", e.flag_i, a.flag_i, 1);
  field("Z", e.flag_z, a.flag_z, 1);
  field("C", e.flag_c, a.flag_c, 1);
  field("E", e.flag_e, a.flag_e, 1);
  if (e.cycles != a.cycles) out << "cycles: " << e.cycles << " vs " << a.cycles << "\n";
  if (compare_master_clock && e.master_clock != a.master_clock) {
    out << "master clock: " << e.master_clock << " vs " << a.master_clock << "\n";
  }
  if (e.memsel != a.memsel) out << "memsel: " << int(e.memsel) << " vs " << int(a.memsel) << "\n";
  diff_memory(out, "WRAM", e.wram, a.wram);
  diff_memory(out, "VRAM", e.vram, a.vram);
  diff_memory(out, "CGRAM", e.cgram, a.cgram);
  diff_memory(out, "OAM", e.oam, a.oam);
  diff_memory(out, "DMA registers", e.dma_registers, a.dma_registers);
  diff_memory(out, "CPU registers", e.cpu_registers, a.cpu_registers);
  if (e.bbus_writes != a.bbus_writes) {
    // Finds the first unequal entry of the common part. When one log is merely the start of the
    // other, i reaches n and no values are printed: 5 against 3 writes with the first three equal
    // reports a difference at #3, counted from 0.
    const size_t n = std::min(e.bbus_writes.size(), a.bbus_writes.size());
    size_t i = 0;
    while (i < n && e.bbus_writes[i] == a.bbus_writes[i]) ++i;
    out << "B-bus writes: " << e.bbus_writes.size() << " vs " << a.bbus_writes.size() << ", first difference at #" << i;
    if (i < n) {
      out << ": " << hex(e.bbus_writes[i].address, 4) << "=" << hex(e.bbus_writes[i].value, 2) << " vs "
          << hex(a.bbus_writes[i].address, 4) << "=" << hex(a.bbus_writes[i].value, 2);
    }
    out << "\n";
  }
  if (e.io_writes != a.io_writes) {
    const size_t n = std::min(e.io_writes.size(), a.io_writes.size());
    size_t i = 0;
    while (i < n && e.io_writes[i] == a.io_writes[i]) ++i;
    out << "CPU register writes: " << e.io_writes.size() << " vs " << a.io_writes.size() << ", first difference at #"
        << i;
    if (i < n) {
      out << ": " << hex(e.io_writes[i].address, 4) << "=" << hex(e.io_writes[i].value, 2) << " vs "
          << hex(a.io_writes[i].address, 4) << "=" << hex(a.io_writes[i].value, 2);
    }
    out << "\n";
  }
  return out.str();
}

// The mask treats bank $01 and its mirror $81 as one: a routine at $81:8000 gets $82, one at
// $80:9000 gets $81.
uint8_t varied_data_bank(uint32_t entry) { return ((entry >> 16) & 0x7F) == 0x01 ? 0x82 : 0x81; }

void DiffHarness::note_stub_scratch(uint8_t offset) {
  if (std::find(stub_scratch_.begin(), stub_scratch_.end(), offset) == stub_scratch_.end()) {
    stub_scratch_.push_back(offset);
  }
}

DiffHarness::DiffHarness(RomMap map) : rom_(4u << 20, map) {}

void DiffHarness::place(const ListingImage& listing) {
  listing.each_byte([this](uint32_t address, uint8_t value) { rom_.put8(address, value); });
}

AsmResult DiffHarness::place(const std::string& source, const AsmSymbols& symbols) {
  AsmResult code = assemble(source, kAsmNoOrigin, symbols);
  code.place(rom_);
  return code;
}

// Adding an address a second time replaces its bodies, so the table holds one entry per address,
// in ascending order. boot passes the table's pointer and size to the runtime, so routines are to
// be added before the boot that should see them.
void DiffHarness::add_routine(uint32_t pc24, RecompBody m0x0, RecompBody m0x1, RecompBody m1x0, RecompBody m1x1) {
  pc24 &= 0xFFFFFF;
  table_.erase(std::remove_if(table_.begin(), table_.end(), [&](const RecompDispatchEntry& e) { return e.pc24 == pc24; }),
               table_.end());
  table_.push_back(RecompDispatchEntry{pc24, {m0x0, m0x1, m1x0, m1x1}, 0});
  std::sort(table_.begin(), table_.end(),
            [](const RecompDispatchEntry& x, const RecompDispatchEntry& y) { return x.pc24 < y.pc24; });
}

// A negative caller_bank_ means none was chosen: entry $80:9000 then gives $80:FF00.
uint32_t DiffHarness::caller_address(uint32_t entry) const {
  const uint32_t bank = caller_bank_ >= 0 ? static_cast<uint32_t>(caller_bank_) : (entry >> 16) & 0xFF;
  return bank << 16 | kCallerOffset;
}

void DiffHarness::boot(uint32_t entry, uint8_t call_kind, unsigned vary, bool patterned) {
  vexa_free(g_vexa);
  g_vexa = nullptr;
  reset_runtime();
  // The call goes into the harness's own image for the load and its bytes
  // come back afterwards: no copy of the whole image per run (runs boot
  // thousands of times in a test, and a 4 MiB copy each time is most of its
  // time, the more so under the sanitizers).
  const uint32_t caller = caller_address(entry);
  const std::vector<uint8_t> call = caller_code(entry, call_kind);
  std::vector<uint8_t> kept(call.size());
  // The bytes under the call are saved first, because a listing may have placed code or data at
  // the same spot.
  for (size_t i = 0; i < call.size(); ++i) kept[i] = rom_.get8(caller + static_cast<uint32_t>(i));
  rom_.put(caller, call);
  VexaInit(rom_.raw().data(), rom_.size());
  rom_.put(caller, kept);
  recomp_dispatch_set_view({table_.data(), table_.size()});
  native_cpu();
  g_cpu.db = 0x80;
  // Cleared after the load, so that the logs begin with the run itself and hold nothing from the
  // previous one.
  s_bbus_log.clear();
  s_io_log.clear();
  vexa_set_bbus_write_observer(record_bbus);
  vexa_set_cpu_register_write_observer(record_io);
  if (vary & kVaryCarry) g_cpu.flag_c = 1;
  if (vary & kVaryOverflow) g_cpu.flag_v = 1;
  if (vary & kVaryA) g_cpu.a = kVariedA;
  if (vary & kVaryX) g_cpu.x = kVariedX;
  if (vary & kVaryY) g_cpu.y = kVariedY;
  if (vary & kVaryDataBank) g_cpu.db = varied_data_bank(entry);
  // The fill covers the whole of work RAM, so it has to precede prepare_, or it would wipe the
  // fields the case sets.
  if (patterned) fill_with_pattern(g_ram, kWramSize);
  if (prepare_) prepare_(g_cpu);
  // Taken after prepare_ and before any guest code, as the run overwrites both the registers and
  // work RAM.
  entry_.a = g_cpu.a;
  entry_.x = g_cpu.x;
  entry_.y = g_cpu.y;
  entry_.s = g_cpu.s;
  entry_.d = g_cpu.d;
  entry_.db = g_cpu.db;
  entry_.flag_c = g_cpu.flag_c ? 1 : 0;
  entry_.flag_v = g_cpu.flag_v ? 1 : 0;
  entry_.wram.assign(g_ram, g_ram + kWramSize);
}

MachineOutcome DiffHarness::run(uint32_t entry, const RunOptions& options) {
  entry &= 0xFFFFFF;
  // Bits named in entry_inputs win over vary: kVaryEntry with entry_inputs = kVaryX varies
  // everything except X.
  boot(entry, options.call_kind, options.vary & ~options.entry_inputs, options.patterned);
  if (options.way == RunWay::Interpreted) interp_bridge_set_lle_bounce_exclusions(&entry, 1);
  // Reset even when no stop address is set, because the choice of outcome after the loop reads
  // this flag in every run.
  s_stop_seen = false;
  if (options.stop_at != 0) interp_bridge_set_pre_opcode_hook(options.stop_at, note_stop);

  const uint32_t caller = caller_address(entry);
  // The address just after the WAI: a JSL takes four bytes and the WAI one, so a caller at
  // $80:FF00 is done at $80:FF05, or at $80:FF04 with the shorter JSR.
  const uint32_t done = caller + (options.call_kind == kCallKindJsl ? 5 : 4);
  MachineOutcome o;
  uint32_t pc = caller;
  uint64_t deadline = options.deadline;
  bool finished = false;
  int frames = 0;
  std::vector<uint32_t> yields;
  while (frames < options.max_frames) {
    ++frames;
    interp_bridge_set_master_deadline(deadline);
    interp_bridge_run_until_quiescent(&g_cpu, pc);
    interp_bridge_set_master_deadline(0);
    const bool took_wai = interp_bridge_lle_took_wai() != 0;
    pc = interp_bridge_lle_resume_pc();
    // With a stop address only the hook's flag ends the run. Otherwise both conditions are needed:
    // a WAI inside the routine also ends a scheduler run, but at another address, and the next
    // frame resumes from there.
    if (options.stop_at != 0 ? s_stop_seen : (took_wai && pc == done)) {
      finished = true;
      break;
    }
    if (!took_wai) yields.push_back(pc);
    if (deadline != 0) {
      // As the frame function does: time that the frame did not use passes anyway.
      if (g_cpu.master_clock < deadline) g_cpu.master_clock = deadline;
      // A deadline of 0 never gets here and stays 0, so such a run has no deadline in any frame.
      deadline += kMasterCyclesPerFrame;
    }
  }
  // The hook is global to the runtime and would otherwise still fire in the next run.
  if (options.stop_at != 0) interp_bridge_set_pre_opcode_hook(0, nullptr);
  // When max_frames runs out, the machine is captured as it stands, with finished false and
  // stop_pc telling where it was.
  o = s_stop_seen ? s_stop_outcome : capture();
  o.frames = frames;
  o.yields = yields;
  o.stop_pc = pc;
  o.finished = finished;
  o.entry = entry_;
  return o;
}

uint64_t DiffHarness::entry_clock(uint32_t entry, uint8_t call_kind) {
  entry &= 0xFFFFFF;
  boot(entry, call_kind);
  // The routine is kept in the interpreter so that its first opcode passes the hook, which a jump
  // straight into a body would not do. One scheduler run without a deadline is enough to reach the
  // entry; the result is 0 if the hook never fires.
  interp_bridge_set_lle_bounce_exclusions(&entry, 1);
  s_entry_seen = false;
  s_entry_clock = 0;
  interp_bridge_set_pre_opcode_hook(entry, note_entry_clock);
  interp_bridge_run_until_quiescent(&g_cpu, caller_address(entry));
  interp_bridge_set_pre_opcode_hook(0, nullptr);
  return s_entry_clock;
}

}  // namespace qel_test
