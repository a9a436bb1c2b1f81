// Look-ups in the dispatch table, the work-RAM guard and the hit and miss
// counters.
#include "runtime/dispatch.h"

#include <cstring>

#include "runtime/cpu_memory.h"
#include "runtime/interp_tier.h"

// Turns a 24-bit guest address and the live M/X flags into a recompiled body, and decides what
// happens when none can run. Transfers go through lookup, which binary-searches the installed
// view, refuses work-RAM bodies whose bytes changed, and then tries the mirror bank. The entry
// points differ in what they do around that result: the call kind they record, whether they push a
// return address, and whether a miss enters the interpreter, sets the stack pointer or just
// returns 0. The view, guards and counters are process-wide, and with an empty view every lookup
// misses.
uint32_t g_dispatch_generation = 1;

namespace {

RecompDispatchView s_view = {nullptr, 0};
// Must be sorted by pc24, because ram_guard_blocks binary-searches it. Only the pointer is kept,
// so the array has to outlive its use here.
const RamRoutineGuard* s_guards = nullptr;
size_t s_guard_count = 0;
uint64_t s_hits = 0;
uint64_t s_misses = 0;

struct Refusal {
  uint32_t pc24;
  uint64_t count;
};
Refusal s_refusals[32];
int s_refusals_used = 0;

// fmt has to agree with with_hashes: address, expected, got and count when true, address and count
// alone when false.
void report_refusal(uint32_t pc24, const char* fmt, uint32_t expected, uint32_t got, bool with_hashes) {
  int slot = -1;
  for (int i = 0; i < s_refusals_used; ++i) {
    if (s_refusals[i].pc24 == pc24) {
      slot = i;
      break;
    }
  }
  if (slot < 0) {
    if (s_refusals_used < 32) {
      slot = s_refusals_used++;
      s_refusals[slot] = Refusal{pc24, 0};
    } else {
      slot = 0;
    }
  }
  const uint64_t n = ++s_refusals[slot].count;
  // Prints only when the count is a power of two, so a routine refused over and over does not
  // flood the log: 4 & 3 is 0 and prints, 6 & 5 is 4 and returns.
  if ((n & (n - 1)) != 0) return;
  if (with_hashes) {
    fprintf(stderr, fmt, pc24, expected, got, static_cast<unsigned long long>(n));
  } else {
    fprintf(stderr, fmt, pc24, static_cast<unsigned long long>(n));
  }
  fflush(stderr);
}

// 1 refuses the body of a work-RAM routine whose bytes changed.
int ram_guard_blocks(CpuState* st, uint32_t pc24) {
  const uint8_t bank = static_cast<uint8_t>(pc24 >> 16);
  if (bank != 0x7E && bank != 0x7F) return 0;
  size_t lo = 0, hi = s_guard_count;
  const RamRoutineGuard* rec = nullptr;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (s_guards[mid].pc24 == pc24) {
      rec = &s_guards[mid];
      break;
    }
    if (s_guards[mid].pc24 < pc24) lo = mid + 1; else hi = mid;
  }
  if (rec == nullptr) {
    report_refusal(pc24,
                   "[ram-guard] $%06X has an AOT body but no guard record; refusing to bounce, running interpreter "
                   "floor [x%llu]\n",
                   0, 0, false);
    return 1;
  }
  // 32-bit FNV-1a, XOR before multiply. The hashes in the guard records must be made the same way,
  // or every guarded routine is refused.
  uint32_t hash = 0x811C9DC5u;
  for (uint32_t i = 0; i < rec->length; ++i) {
    // The cast keeps the read inside the bank: the byte after $7EFFFF is $7E0000.
    hash ^= cpu_read8(st, bank, static_cast<uint16_t>((pc24 & 0xFFFF) + i));
    hash *= 0x01000193u;
  }
  if (hash == rec->fnv) return 0;
  report_refusal(pc24,
                 "[ram-guard] $%06X live WRAM bytes no longer match the recompiled snapshot (expected FNV %08X, got "
                 "%08X); running interpreter floor [x%llu]\n",
                 rec->fnv, hash, true);
  return 1;
}

struct Found {
  RecompBody body;
  bool entry_at_address;  // a record at the looked-up address (usable or not)
  bool mirror_entry;      // a record at the mirror address
};

Found lookup(CpuState* st, uint32_t pc24) {
  pc24 &= 0xFFFFFF;
  const int index = recomp_body_index(st);
  Found f{nullptr, false, false};
  if (const RecompDispatchEntry* e = recomp_dispatch_search(pc24)) {
    f.entry_at_address = true;
    // A missing or refused body does not end the search, but entry_at_address stays set so that
    // callers can tell known code from an unknown address.
    if (e->body[index] && !ram_guard_blocks(st, pc24)) {
      f.body = e->body[index];
      return f;
    }
  }
  // Bit 22 clear selects banks $00-$3F and $80-$BF, where flipping bit 23 maps $008000 to $808000
  // and back. Banks $7E and $7F have bit 22 set, so a refused work-RAM body cannot return by this
  // path and no second guard check is needed.
  if ((pc24 & 0x400000) == 0) {
    if (const RecompDispatchEntry* e = recomp_dispatch_search(pc24 ^ 0x800000)) {
      f.mirror_entry = true;
      if (e->body[index]) f.body = e->body[index];
    }
  }
  return f;
}

}  // namespace

void recomp_dispatch_set_view(RecompDispatchView view) {
  s_view = view;
  ++g_dispatch_generation;
}

RecompDispatchView recomp_dispatch_view() { return s_view; }

void recomp_dispatch_set_guards(const RamRoutineGuard* guards, size_t count) {
  s_guards = guards;
  s_guard_count = count;
}

// Expects an address already cut to 24 bits. The range is half open, so an empty view returns null
// without touching entries.
const RecompDispatchEntry* recomp_dispatch_search(uint32_t pc24) {
  size_t lo = 0, hi = s_view.count;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    const uint32_t key = s_view.entries[mid].pc24;
    if (key == pc24) return &s_view.entries[mid];
    if (key < pc24) lo = mid + 1; else hi = mid;
  }
  return nullptr;
}

RecompBody recomp_dispatch_find_body(CpuState* st, uint32_t pc24) { return lookup(st, pc24).body; }

// A record without a body for the live M/X mode counts as absent. Probing here or through
// recomp_dispatch_find_body leaves the hit and miss totals alone.
bool cpu_dispatch_has_entry(CpuState* st, uint32_t pc24) { return lookup(st, pc24).body != nullptr; }

RecompBody cpu_dispatch_pc_from_body(CpuState* st, uint32_t target, uint16_t stack_value, uint32_t site,
                                     uint32_t* result) {
  target &= 0xFFFFFF;
  const Found f = lookup(st, target);
  if (f.body) {
    ++s_hits;
    st->call_kind = 0;
    st->pb = static_cast<uint8_t>(target >> 16);
    return f.body;
  }
  ++s_misses;
  // A record that has no runnable body still marks the target as code, so the interpreter runs it.
  if (f.entry_at_address || f.mirror_entry) {
    *result = interp_tier_dispatch_popped_return(st, target, site, stack_value);
    return nullptr;
  }
  // With no record at either address nothing runs: the stack pointer takes stack_value, the
  // program bank follows the target, and the result is 0.
  st->s = stack_value;
  st->pb = static_cast<uint8_t>(target >> 16);
  *result = 0;
  return nullptr;
}

uint32_t cpu_dispatch_pc_from(CpuState* st, uint32_t target, uint16_t stack_value, uint32_t site) {
  uint32_t r = 0;
  if (RecompBody body = cpu_dispatch_pc_from_body(st, target, stack_value, site, &r)) return body(st);
  return r;
}

uint32_t cpu_dispatch_pc(CpuState* st, uint32_t target, uint16_t stack_value) {
  return cpu_dispatch_pc_from(st, target, stack_value, 0xFFFFFF);
}

uint32_t cpu_dispatch_call_pc(CpuState* st, uint32_t target, uint32_t site) {
  // A JSR pushes the address of its own last byte, high byte first. With site $008123 and S =
  // $01FF, $81 goes to $01FF, $25 to $01FE, and S ends at $01FD. The push comes before the lookup,
  // so a body and the interpreter start from the same stack.
  const uint16_t ret = static_cast<uint16_t>(site + 2);
  cpu_write8(st, 0, st->s, static_cast<uint8_t>(ret >> 8));
  cpu_write8(st, 0, static_cast<uint16_t>(st->s - 1), static_cast<uint8_t>(ret));
  st->s = static_cast<uint16_t>(st->s - 2);
  const Found f = lookup(st, target);
  if (f.body) {
    ++s_hits;
    st->call_kind = 2;
    return f.body(st);
  }
  ++s_misses;
  return interp_tier_run_call(st, target & 0xFFFFFF, site);
}

uint32_t cpu_dispatch_call_pc_pushed(CpuState* st, uint32_t target, uint32_t return_site, uint8_t kind,
                                     uint32_t* exit_pc) {
  const Found f = lookup(st, target);
  if (f.body) {
    ++s_hits;
    st->call_kind = kind;
    return f.body(st);
  }
  ++s_misses;
  // The fallback reports the call instruction itself: the pushed return
  // address is the address of the call's last byte.
  const uint32_t call_site = (return_site & 0xFF0000) |
                             static_cast<uint16_t>(return_site - (kind == kCallKindJsl ? 3 : 2));
  // For a JSL that pushed $008126, call_site is $008123. Nothing is pushed here, since the frame
  // is already on the stack.
  return interp_tier_run_call_frame(st, target & 0xFFFFFF, call_site, kind, exit_pc);
}

// A miss is counted and returns 0 without entering the interpreter, so the caller cannot tell it
// from a body that returned 0.
uint32_t cpu_dispatch_pc_paired(CpuState* st, uint32_t target, uint8_t kind) {
  const Found f = lookup(st, target);
  if (f.body) {
    ++s_hits;
    st->call_kind = kind;
    return f.body(st);
  }
  ++s_misses;
  return 0;
}

// Goes by address alone, whatever the flags or guards say. A record at the address wins over its
// mirror even when its count is 0.
uint8_t cpu_dispatch_inline_arg_bytes(uint32_t pc24) {
  pc24 &= 0xFFFFFF;
  if (const RecompDispatchEntry* e = recomp_dispatch_search(pc24)) return e->inline_arg_bytes;
  if ((pc24 & 0x400000) == 0) {
    if (const RecompDispatchEntry* e = recomp_dispatch_search(pc24 ^ 0x800000)) return e->inline_arg_bytes;
  }
  return 0;
}

void cpu_dispatch_found_totals(uint64_t* hits, uint64_t* misses) {
  if (hits) *hits = s_hits;
  if (misses) *misses = s_misses;
}

int cpu_dispatch_log_count() { return 0; }
const void* cpu_dispatch_log_at(int) { return nullptr; }
void CpuDispatchLogDumpJson(FILE* f) {
  // The text ends in a comma, so the caller must write another member after it to keep the JSON
  // valid.
  fprintf(f, "  \"dispatch_log\": {\"disabled\":true,\"total\":0,\"shown\":0,\"events\":[]},\n");
}

void dispatch_reset_process_state_for_tests() {
  s_view = RecompDispatchView{nullptr, 0};
  // Moved on rather than set back to 1, so look-ups cached before the reset do not pass as
  // current.
  ++g_dispatch_generation;
  s_guards = nullptr;
  s_guard_count = 0;
  s_hits = 0;
  s_misses = 0;
  memset(s_refusals, 0, sizeof(s_refusals));
  s_refusals_used = 0;
}
