// The 65816 register and clock record shared by every recompiled body and the
// interpreter bridge, and the console's work RAM.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/p_flags.h"

struct CpuState {
  uint16_t a, x, y, s, d;
  uint8_t db, pb;
  uint8_t call_kind;  // 2 JSR, 3 JSL, anything else a computed transfer, interrupt or tail jump
  uint8_t p;          // packed status; valid only after cpu_mirrors_to_p
  uint8_t flag_m, flag_x, flag_e;
  uint8_t flag_n, flag_v, flag_z, flag_c, flag_i, flag_d;
  uint8_t open_bus;
  uint8_t* ram;
  uint64_t cycles;
  uint64_t master_clock;
  uint64_t insn_start_clock;
};

// Save states store this record byte for byte, so its layout is fixed.
static_assert(offsetof(CpuState, a) == 0);
static_assert(offsetof(CpuState, s) == 6);
static_assert(offsetof(CpuState, d) == 8);
static_assert(offsetof(CpuState, db) == 10);
static_assert(offsetof(CpuState, pb) == 11);
static_assert(offsetof(CpuState, call_kind) == 12);
static_assert(offsetof(CpuState, p) == 13);
static_assert(offsetof(CpuState, flag_m) == 14);
static_assert(offsetof(CpuState, flag_e) == 16);
static_assert(offsetof(CpuState, flag_n) == 17);
static_assert(offsetof(CpuState, flag_d) == 22);
static_assert(offsetof(CpuState, open_bus) == 23);
static_assert(offsetof(CpuState, ram) == 24);
static_assert(offsetof(CpuState, cycles) == 32);
static_assert(offsetof(CpuState, master_clock) == 40);
static_assert(offsetof(CpuState, insn_start_clock) == 48);
static_assert(sizeof(CpuState) == 56);

// Call kinds recorded by calls and by the recomp call stack.
enum : uint8_t { kCallKindOther = 0, kCallKindJsr = 2, kCallKindJsl = 3 };

constexpr size_t kWramSize = 0x20000;

extern CpuState g_cpu;
extern uint8_t g_ram[kWramSize];

void cpu_state_init(CpuState* st, uint8_t* ram);

// Packs the flag bytes into p as N V m x D I Z C (a non-zero byte counts as set).
inline void cpu_mirrors_to_p(CpuState* st) {
  st->p = static_cast<uint8_t>((st->flag_n ? 0x80 : 0) | (st->flag_v ? 0x40 : 0) | (st->flag_m ? 0x20 : 0) |
                               (st->flag_x ? 0x10 : 0) | (st->flag_d ? 0x08 : 0) | (st->flag_i ? 0x04 : 0) |
                               (st->flag_z ? 0x02 : 0) | (st->flag_c ? 0x01 : 0));
}

// Unpacks p into the flag bytes, each 0 or 1. The emulation flag is not part of p.
inline void cpu_p_to_mirrors(CpuState* st) { p_to_flag_bytes(st, st->p); }
