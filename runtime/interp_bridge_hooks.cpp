// What the bridge's run loop consults besides interpreting: the pre-opcode
// hooks through which the game patches single guest instructions, the
// settings that keep chosen routines in the interpreter, the wait-loop
// patterns of the wait-loop modes and the diagnostic switches.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/cpu_memory.h"
#include "runtime/env_switch.h"
#include "runtime/interp816.h"
#include "runtime/interp_bridge.h"
#include "runtime/interp_bridge_internal.h"

namespace {

// ---- diagnostics ------------------------------------------------------------------

bool s_diag_read = false;
// Filled by the first call of bridge_diag; read it through that function.
BridgeDiag s_diag;

// Any text that is not empty counts as set, so a value of "0" switches a diagnostic on too.
bool env_set(const char* name) {
  const char* v = getenv(name);
  return v != nullptr && v[0] != '\0';
}

// ---- pre-opcode hooks ------------------------------------------------------------

constexpr int kHookMax = 192;
// `pc23` is the address without bit 23, which makes a bank and its mirror $80 higher share one
// entry.
struct HookEntry {
  uint32_t pc23;
  InterpPreOpcodeHook hook;
};
// The first s_hook_count entries are in use, in order of registration and with no address twice.
HookEntry s_hooks[kHookMax];
int s_hook_count = 0;
bool s_hook_full_reported = false;
// Handshake between a running hook and bridge_run_pre_opcode_hooks: the hook sets the pair through
// interp_bridge_pre_opcode_redirect, and the runner consumes it after the hook returns.
bool s_redirect_pending = false;
uint32_t s_redirect_pc = 0;

// ---- bounce controls ----------------------------------------------------------------

constexpr int kExclusionMax = 16;
uint32_t s_exclusions[kExclusionMax];
int s_exclusion_count = 0;

bool s_bounce_read = false;
bool s_bounce_on = true;
bool s_single_target_read = false;
// All ones means no target; a configured one is cut to 24 bits and can never equal it.
uint32_t s_single_target = 0xFFFFFFFFu;

bool s_file_targets_loaded = false;
// Heap block owned by this file, kept sorted because rtl_aot_node_denied searches it by bisection.
uint32_t* s_file_targets = nullptr;
size_t s_file_target_count = 0;

// ---- wait-loop patterns -----------------------------------------------------------

constexpr uint16_t kWaitPatternAddresses[] = {0xE02C, 0xE06B, 0xE50D, 0xE526, 0xE609};
int s_yield_diag_lines = 0;

// Goes straight to the guest accessor instead of bridge_bus_read, so looking at code bytes charges
// no bus time and does not count as a tracked read.
inline uint8_t peek(CpuState* st, uint32_t address) {
  return cpu_read8(st, static_cast<uint8_t>(address >> 16), static_cast<uint16_t>(address));
}

}  // namespace

const BridgeDiag& bridge_diag() {
  // The environment is read once; changes made later go unseen until the test reset.
  if (!s_diag_read) {
    s_diag_read = true;
    s_diag = BridgeDiag{};
    s_diag.watch_frame = -1;
    unsigned long lo = 0, hi = 0;
    const char* watch = getenv("VEXARECOMP_IBRWATCH");
    // Both bounds are required, in hexadecimal, as in 7E0000-7E00FF; with one alone the watch
    // stays off.
    if (watch != nullptr && sscanf(watch, "%lx-%lx", &lo, &hi) == 2) {
      s_diag.watch = true;
      s_diag.watch_lo = static_cast<uint32_t>(lo);
      s_diag.watch_hi = static_cast<uint32_t>(hi);
    }
    const char* frame = getenv("VEXARECOMP_IBRWATCH_FRAME");
    if (frame != nullptr && frame[0] != '\0') {
      const long long f = strtoll(frame, nullptr, 0);
      // Every negative number becomes -1, the value that also stands for no frame given.
      s_diag.watch_frame = f < 0 ? -1 : f;
    }
    s_diag.trace = env_set("VEXARECOMP_INTERP_TRACE");
    s_diag.dtrace = env_set("VEXARECOMP_INTERP_DTRACE");
    s_diag.xce = env_set("VEXARECOMP_XCE_TRACE");
    s_diag.yield_diag = env_set("VEXARECOMP_YIELD_DIAG");
    s_diag.yield_stack = env_set("VEXARECOMP_YIELD_STACK_DIAG");
    s_diag.wlog_state = vexa_env_on("VEXARECOMP_WLOG_STATE");
    s_diag.apu_port = env_set("VEXARECOMP_APU_PORT_DIAG");
  }
  return s_diag;
}

// ---- pre-opcode hooks ------------------------------------------------------------------

void interp_bridge_set_pre_opcode_hook(uint32_t pc24, InterpPreOpcodeHook hook) {
  // The address is ignored here: a null hook removes all entries, not just the one at pc24.
  if (hook == nullptr) {
    s_hook_count = 0;
    return;
  }
  const uint32_t pc23 = pc24 & 0x7FFFFF;
  // Looking for an existing entry before testing for room lets a hook be replaced even when the
  // table is full.
  for (int i = 0; i < s_hook_count; ++i) {
    if (s_hooks[i].pc23 == pc23) {
      s_hooks[i].hook = hook;
      return;
    }
  }
  if (s_hook_count >= kHookMax) {
    if (!s_hook_full_reported) {
      s_hook_full_reported = true;
      fprintf(stderr, "[interp_bridge] pre-opcode hook table full (%d); pc=$%06X ignored\n", kHookMax,
              pc24 & 0xFFFFFF);
    }
    return;
  }
  s_hooks[s_hook_count++] = HookEntry{pc23, hook};
}

uint32_t interp_bridge_pre_opcode_redirect(uint32_t pc24) {
  // Only records the wish. The runner clears the flag before it calls each hook, so a call made
  // outside a hook has no effect, and the last of several calls within one hook wins.
  s_redirect_pending = true;
  s_redirect_pc = pc24 & 0xFFFFFF;
  return s_redirect_pc;
}

bool bridge_hooks_any() { return s_hook_count > 0; }

void bridge_run_pre_opcode_hooks(Interp816State* is, CpuState* st) {
  for (int i = 0; i < s_hook_count; ++i) {
    // Computed anew for each entry because a redirect moves the program counter during the scan.
    // After a redirect the scan goes on with the next entry, so a hook at the new address fires in
    // this pass only if it was registered later. That also bounds a chain of redirects by the
    // table length.
    const uint32_t pc24 = static_cast<uint32_t>(is->pb) << 16 | is->pc;
    if (s_hooks[i].pc23 != (pc24 & 0x7FFFFF)) continue;
    // The hook works on the CpuState, so the registers travel there before the call and back after
    // it; what the hook changed is then live in the interpreter.
    sync_interp_to_cpu(is, st);
    s_redirect_pending = false;
    s_hooks[i].hook(st, pc24);
    sync_cpu_to_interp(st, is);
    if (!s_redirect_pending) break;
    // Must follow the copy back, which would otherwise overwrite the new bank with the one in the
    // CpuState.
    is->pb = static_cast<uint8_t>(s_redirect_pc >> 16);
    is->pc = static_cast<uint16_t>(s_redirect_pc);
    s_redirect_pending = false;
  }
}

// ---- bounce controls ----------------------------------------------------------------------

void interp_bridge_set_lle_bounce_exclusions(const uint32_t* addresses, int count) {
  if (count < 0 || addresses == nullptr) count = 0;
  if (count > kExclusionMax) count = kExclusionMax;
  // Copies the addresses, so the caller's array need not outlive the call. The list replaces the
  // previous one, and a null or negative request empties it.
  for (int i = 0; i < count; ++i) s_exclusions[i] = addresses[i] & 0xFFFFFF;
  s_exclusion_count = count;
}

int interp_file_target_cmp(const void* a, const void* b) {
  const uint32_t x = *static_cast<const uint32_t*>(a);
  const uint32_t y = *static_cast<const uint32_t*>(b);
  // Compares instead of subtracting, as an unsigned difference need not fit the signed result.
  return x < y ? -1 : (x > y ? 1 : 0);
}

void ensure_interp_file_targets_loaded() {
  if (s_file_targets_loaded) return;
  // Set before the file is opened, so a missing or unreadable file is not tried again on later
  // calls.
  s_file_targets_loaded = true;
  const char* path = getenv("VEXARECOMP_LLE_INTERP_TARGET_FILE");
  if (path == nullptr || path[0] == '\0') return;
  FILE* f = fopen(path, "r");
  if (f == nullptr) return;
  size_t capacity = 0;
  size_t count = 0;
  uint32_t* list = nullptr;
  char line[64];
  while (fgets(line, sizeof(line), f) != nullptr) {
    // A line longer than the buffer continues in the next read; its rest
    // must not count as a line of its own.
    const bool complete = strchr(line, '\n') != nullptr || feof(f);
    const char* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    char* end = nullptr;
    // One hexadecimal address at the start of each line, with or without 0x; text after it is
    // ignored, so "809EC4 name" yields $809EC4.
    const unsigned long long value = strtoull(p, &end, 16);
    if (!complete) {
      int c;
      while ((c = fgetc(f)) != EOF && c != '\n') {
      }
    }
    // No digits were found, as on a blank line or one starting with #. This test comes after the
    // rest of a long line has been consumed, or that rest would be parsed next.
    if (end == p) continue;
    if (count == capacity) {
      // Room grows 256, 512, 1024 and so on. If realloc fails, the old block remains valid and
      // `list` still points to it.
      const size_t grown = capacity == 0 ? 256 : capacity * 2;
      auto* bigger = static_cast<uint32_t*>(realloc(list, grown * sizeof(uint32_t)));
      if (bigger == nullptr) break;  // keep what was read so far
      list = bigger;
      capacity = grown;
    }
    list[count++] = static_cast<uint32_t>(value) & 0xFFFFFF;
  }
  fclose(f);
  if (count == 0) {
    free(list);
    return;
  }
  qsort(list, count, sizeof(uint32_t), interp_file_target_cmp);
  s_file_targets = list;
  s_file_target_count = count;
}

bool rtl_aot_node_denied(uint32_t pc24) {
  ensure_interp_file_targets_loaded();
  if (s_file_target_count == 0) return false;
  // The file's entries are matched in all 24 bits, bank bit 23 included.
  const uint32_t key = pc24 & 0xFFFFFF;
  return bsearch(&key, s_file_targets, s_file_target_count, sizeof(uint32_t), interp_file_target_cmp) != nullptr;
}

bool bridge_target_interpreted(uint32_t target, int32_t mode) {
  // The global switch concerns scheduler and wait-loop runs; a run in return mode bounces
  // regardless of it.
  if (mode != kInterpModeReturn) {
    if (!s_bounce_read) {
      s_bounce_read = true;
      const char* v = getenv("VEXARECOMP_LLE_BOUNCE");
      // Only a value that begins with 0 turns bouncing off; unset or empty leaves it on.
      s_bounce_on = v == nullptr || v[0] != '0';
    }
    if (!s_bounce_on) return true;
  }
  if (!s_single_target_read) {
    s_single_target_read = true;
    const char* v = getenv("VEXARECOMP_LLE_INTERP_TARGET");
    if (v != nullptr && v[0] != '\0') s_single_target = static_cast<uint32_t>(strtoul(v, nullptr, 16)) & 0xFFFFFF;
    ensure_interp_file_targets_loaded();
  }
  // The single target and the exclusions match in 23 bits, so naming $80:9EC4 also covers
  // $00:9EC4.
  const uint32_t t23 = target & 0x7FFFFF;
  if (s_single_target != 0xFFFFFFFFu && (s_single_target & 0x7FFFFF) == t23) return true;
  for (int i = 0; i < s_exclusion_count; ++i) {
    if ((s_exclusions[i] & 0x7FFFFF) == t23) return true;
  }
  return rtl_aot_node_denied(target);
}

// ---- wait-loop patterns -------------------------------------------------------------------

int bridge_wait_loop_check(Interp816State* is, CpuState* st, uint32_t pc, int32_t mode, uint32_t flag_address,
                           uint8_t flag_want, uint64_t idle_steps, uint32_t* resume_pc) {
  // Recognises a polling loop from the code bytes around `pc`, so that waiting need not be
  // interpreted turn by turn. Unless a case says otherwise, the run resumes at `pc` itself.
  const uint8_t op = peek(st, pc);
  const uint16_t low = static_cast<uint16_t>(pc);
  const uint32_t bank = pc & 0xFF0000;
  // The offset is added in 16 bits, so a pattern that starts at $FFFF continues at $0000 of the
  // same bank, as instruction fetches do.
  auto at = [&](uint32_t off) { return peek(st, bank | static_cast<uint16_t>(low + off)); };
  auto operand16 = [&]() { return static_cast<uint16_t>(at(1) | at(2) << 8); };
  *resume_pc = pc;

  // 1. BIT/LDA abs; BPL/BMI back to itself, at the known polling addresses.
  bool known_site = false;
  for (uint16_t a : kWaitPatternAddresses) known_site = known_site || a == low;
  // Opcodes $2C and $AD are BIT and LDA absolute, $10 and $30 are BPL and BMI. The displacement
  // $FB is -5: three bytes of load plus two of branch, back to the load.
  if (known_site && (op == 0x2C || op == 0xAD) && (at(3) == 0x10 || at(3) == 0x30) && at(4) == 0xFB) {
    const uint16_t v = cpu_read16(st, is->db, operand16());
    const bool minus = (v & 0x8000) != 0;
    if ((at(3) == 0x30 && minus) || (at(3) == 0x10 && !minus)) return kWaitStop;
  }
  // 2. CMP abs; BEQ back to itself.
  if (op == 0xCD && at(3) == 0xF0 && at(4) == 0xFB) {
    const uint16_t addr = operand16();
    // Follows the accumulator width: with flag_m set and A = $1234, just $34 is compared with one
    // byte of memory. Equality means BEQ would branch back once more.
    const bool equal = is->flag_m ? (is->a & 0xFF) == cpu_read8(st, is->db, addr)
                                  : is->a == cpu_read16(st, is->db, addr);
    if (equal) return kWaitStop;
  }
  // 3. A wait for joypad input: LDA $4218; BNE +5; LDA $4219; BEQ back.
  if (op == 0xF0 && is->flag_z) {
    const int8_t offset = static_cast<int8_t>(at(1));
    static constexpr uint8_t kJoypadWait[8] = {0xAD, 0x18, 0x42, 0xD0, 0x05, 0xAD, 0x19, 0x42};
    bool match = offset < 0;
    // Here `pc` is at the closing BEQ, so the eight bytes of the pattern lie before it.
    for (int i = 0; match && i < 8; ++i) match = peek(st, bank | static_cast<uint16_t>(low - 8 + i)) == kJoypadWait[i];
    // Resumes at the branch target instead of the BEQ, so that the joypad registers are read
    // afresh. For a BEQ at $00:8008 with displacement $F6 (-10), that is $8008 + 2 - 10 = $8000,
    // the first LDA.
    if (match) {
      *resume_pc = (pc + 2 + static_cast<uint32_t>(static_cast<int32_t>(offset))) & 0xFFFFFF;
      return kWaitStop;
    }
  }
  // 4. The loop named by the mode: LDA flag; BNE back.
  if ((pc & 0x7FFFFF) == (static_cast<uint32_t>(mode) & 0x7FFFFF)) {
    const uint8_t flag = peek(st, flag_address);
    const bool pattern = op == 0xAD && at(1) == static_cast<uint8_t>(flag_address) &&
                         at(2) == static_cast<uint8_t>(flag_address >> 8) && (flag_address >> 16) == 0 &&
                         at(3) == 0xD0;
    const bool complete = pattern && at(4) == 0xFB;
    // Needs no matching code bytes: at the named address, the wanted flag value alone stops the
    // run.
    if (flag == flag_want) return kWaitStop;
    if (complete) {
      // An 8-bit accumulator makes the LDA fetch just the flag byte, and its absolute operand now
      // refers to the program bank. Both changes stay in the interpreter's registers after the
      // return.
      is->flag_m = 1;
      is->db = is->pb;
    }
    if (bridge_diag().yield_diag && idle_steps >= 17 && s_yield_diag_lines < 64) {
      ++s_yield_diag_lines;
      fprintf(stderr, "[yield_diag] pc=$%06X flag=$%02X want=$%02X m=%u x=%u db=$%02X sp=$%04X a=$%04X z=%u\n", pc,
              flag, flag_want, is->flag_m, is->flag_x, is->db, is->s, is->a, is->flag_z);
    }
    // The loop is allowed to turn until 17 idle steps have gone by; a loop that matches only in
    // part never ends this way.
    if (complete && idle_steps >= 17) return kWaitEndKeepResume;
  }
  return kWaitGoOn;
}

void bridge_hooks_reset_for_tests() {
  s_diag_read = false;
  s_diag = BridgeDiag{};
  // Zero counts are enough to retire the hooks and exclusions, as entries beyond the count are not
  // read.
  s_hook_count = 0;
  s_hook_full_reported = false;
  s_redirect_pending = false;
  s_redirect_pc = 0;
  s_exclusion_count = 0;
  s_bounce_read = false;
  s_bounce_on = true;
  s_single_target_read = false;
  s_single_target = 0xFFFFFFFFu;
  // Freed before the pointer is cleared; with the loaded flag down, the next query reads the file
  // again.
  free(s_file_targets);
  s_file_targets = nullptr;
  s_file_target_count = 0;
  s_file_targets_loaded = false;
  s_yield_diag_lines = 0;
}
