// A self-contained 65816 interpreter, one instruction per step.
//
// It knows nothing of the console: every memory access goes through the
// callbacks its owner installs. Two owners use it: the interpreter bridge,
// which runs main-CPU guest code that has no recompiled body, and the
// second-CPU coprocessor, which runs a complete second 65816 on it. The owner
// raises interrupts by setting `nmi_wanted` / `irq_wanted` and otherwise reads
// and writes the state's fields directly.
//
// Two behaviours exist for the game's main CPU only and are switched per
// state: the BRK hook (BRK does nothing but step over its opcode) and the
// PEA $C2AE quirk (that push also clears Y). `interp816_init` and
// `interp816_setup` switch both on; a second CPU switches them off with
// `interp816_set_game_quirks_enabled(state, false)`.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/saveload.h"

// Byte callbacks take 24-bit addresses (bank in bits 16-23).
using Interp816Read8 = uint8_t (*)(void* user, uint32_t address);
using Interp816Write8 = void (*)(void* user, uint32_t address, uint8_t value);
// Optional word callbacks: return true when they performed the access
// themselves; false makes the interpreter fall back to two byte accesses.
using Interp816Read16 = bool (*)(void* user, uint32_t low_address, uint32_t high_address, uint16_t* out);
using Interp816Write16 = bool (*)(void* user, uint32_t low_address, uint32_t high_address, uint16_t value,
                                  bool read_modify_write);

struct Interp816State {
  void* user;
  Interp816Read8 read8;
  Interp816Write8 write8;
  Interp816Read16 read16;
  Interp816Write16 write16;
  // Saved block: `a` through `brk_hook_enabled`, 28 bytes.
  uint16_t a, x, y, s, pc, d;
  uint8_t pb, db;
  uint8_t flag_c, flag_z, flag_v, flag_n, flag_i, flag_d, flag_x, flag_m, flag_e;  // each 0 or 1
  uint8_t irq_wanted, nmi_wanted, waiting, stopped, brk_hook_enabled;              // each 0 or 1
  uint8_t cycles_used;  // cycles of the last step
  // Owner settings, not saved.
  uint8_t pea_quirk_enabled;  // PEA $C2AE also clears Y
};

// The saved block is contiguous and keeps this field order.
constexpr size_t kInterp816SaveBlockSize = 28;
#define QEL_INTERP816_AT(field) (offsetof(Interp816State, field) - offsetof(Interp816State, a))
static_assert(offsetof(Interp816State, user) == 0);
static_assert(offsetof(Interp816State, a) == 5 * sizeof(void*));
static_assert(QEL_INTERP816_AT(x) == 2 && QEL_INTERP816_AT(y) == 4 && QEL_INTERP816_AT(s) == 6);
static_assert(QEL_INTERP816_AT(pc) == 8 && QEL_INTERP816_AT(d) == 10);
static_assert(QEL_INTERP816_AT(pb) == 12 && QEL_INTERP816_AT(db) == 13);
static_assert(QEL_INTERP816_AT(flag_c) == 14 && QEL_INTERP816_AT(flag_z) == 15 && QEL_INTERP816_AT(flag_v) == 16);
static_assert(QEL_INTERP816_AT(flag_n) == 17 && QEL_INTERP816_AT(flag_i) == 18 && QEL_INTERP816_AT(flag_d) == 19);
static_assert(QEL_INTERP816_AT(flag_x) == 20 && QEL_INTERP816_AT(flag_m) == 21 && QEL_INTERP816_AT(flag_e) == 22);
static_assert(QEL_INTERP816_AT(irq_wanted) == 23 && QEL_INTERP816_AT(nmi_wanted) == 24);
static_assert(QEL_INTERP816_AT(waiting) == 25 && QEL_INTERP816_AT(stopped) == 26);
static_assert(QEL_INTERP816_AT(brk_hook_enabled) + 1 == kInterp816SaveBlockSize);
static_assert(QEL_INTERP816_AT(cycles_used) == kInterp816SaveBlockSize);
#undef QEL_INTERP816_AT

// Process-wide: opcodes executed and their cycles, over all interpreters
// (interrupt entries are not counted), and the 24-bit address of the opcode
// the most recent step executed.
extern uint64_t g_interp816_insns_total;
extern uint64_t g_interp816_cycles_total;
extern uint32_t g_interp816_cur_pc;
inline uint64_t interp816_insns_total() { return g_interp816_insns_total; }
inline uint64_t interp816_cycles_total() { return g_interp816_cycles_total; }

// A new zeroed state on the heap with the byte callbacks set and the game
// quirks on; null when no memory is left. The word callbacks stay null.
Interp816State* interp816_init(void* user, Interp816Read8 read8, Interp816Write8 write8);
// The same for a state the owner embeds (for example on its stack).
void interp816_setup(Interp816State* state, void* user, Interp816Read8 read8, Interp816Write8 write8);
void interp816_free(Interp816State* state);

// Power-on: emulation mode, M = X = I = 1, S = $0100, PC from $00:FFFC/$00:FFFD.
void interp816_reset(Interp816State* state);

// Both ignore a null state.
void interp816_set_brk_hook_enabled(Interp816State* state, bool on);
void interp816_set_pea_quirk_enabled(Interp816State* state, bool on);
// Both game quirks at once (BRK hook and PEA $C2AE).
void interp816_set_game_quirks_enabled(Interp816State* state, bool on);

// The 28-byte register block in one transfer of the stream.
void interp816_saveload(Interp816State* state, SaveLoadStream* stream);

// Packed status N V M X D I Z C (bits 7..0).
uint8_t interp816_getFlags(const Interp816State* state);
// Unpacks P; in emulation mode forces M = X = 1 and the stack into page 1;
// with X = 1 the index registers' high bytes become 0.
void interp816_setFlags(Interp816State* state, uint8_t p);

// Pushes PB, PC and P and enters the native NMI ($00:FFEA) or IRQ ($00:FFEE)
// vector. Used by the step; exposed for owners that inject an interrupt.
void interp816_doInterrupt(Interp816State* state, bool nmi);

// One step: an interrupt entry or one instruction. Returns its cycles.
int interp816_runOpcode(Interp816State* state);

// An empty hook; nothing calls it.
int interp816_opcode_hook(Interp816State* state);

void interp816_reset_process_state_for_tests();
