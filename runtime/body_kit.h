// The kit every recompiled body is written with.
//
// A body is one function per routine and flag mode. It declares itself with
// BODY(), then reads as the routine's guest instructions, one kit call per
// instruction, cut into runs by RUN() (the deadline test and the run's clocks):
//
//   uint32_t CODE_80BB9D_M0X0(CpuState* st) {
//     BODY("CODE_80BB9D_M0X0", 0x80BB9D);
//     RUN(0x80BB9D, 14);
//     b.lda_imm(0x000F);  b.sta(b.abs(0x051A));
//     b.lda_imm(0x0000);  b.ldx_imm(0x01FE);
//   loop:
//     LOOP_HEAD();
//     RUN(0x80BBA9, 12);
//     b.sta(b.lngx(0x7F0000));  b.dex();  b.dex();
//     if (b.pl()) { b.branch_taken(); goto loop; }
//     ...
//     return b.rts(0x80BBC9);
//   }
//
// Rules a body keeps:
// - It touches only the CpuState it is given, and guest memory only through
//   the kit (which uses cpu_read8/16 and cpu_write8/16).
// - It owns nothing that needs a destructor: the watchdog may leave the frame
//   by a non-local jump through any body.
// - Every exit pops its recomp stack level exactly once (the kit's exits do;
//   a transfer to another body that goes on in its place leaves the pop to
//   the chain's driver, after the chain ends).
// - A transfer that does not come back (TAIL, JUMP_COMPUTED, a return to a
//   pushed address with a body) leaves no host frame behind: a guest loop
//   through bodies runs in a host stack of fixed depth.
// - Callees are reached by guest address through the dispatch look-up.
#pragma once

#include <concepts>
#include <cstdint>

#include "runtime/alu816.h"
#include "runtime/cpu_memory.h"
#include "runtime/cpu_state.h"
#include "runtime/dispatch.h"
#include "runtime/interp_bridge.h"
#include "runtime/p_flags.h"
#include "runtime/recomp_stack.h"
#include "runtime/watchdog.h"

namespace kit {

// An effective address of 24 bits: 16-bit offset and bank (in this order,
// so that the pair is the 24-bit address in one register). The high byte of
// a word at $FFFF lies at $0000 of the next bank, as the interpreter reads it.
struct Ea {
  uint16_t addr;
  uint8_t bank;
};

// A direct-page or stack address: always in bank 0, where a word at $FFFF
// takes its high byte from $0000 of bank 0. The addressing form makes the
// choice, so reads and writes through it test nothing at run time.
struct Bank0Ea {
  static constexpr uint8_t bank = 0;
  uint16_t addr;
};

// What the kit's memory operands take.
template <typename A>
concept Address = std::same_as<A, Ea> || std::same_as<A, Bank0Ea>;

inline Ea far(uint32_t a24) { return {static_cast<uint16_t>(a24), static_cast<uint8_t>(a24 >> 16)}; }

// Cached dispatch look-up of one call site.
// The target is part of the key: a helper shared by several bodies may reach
// different targets from one source line.
struct SiteCache {
  uint32_t generation = ~0u;
  uint32_t target = ~0u;
  const RecompDispatchEntry* entry = nullptr;
  const RecompDispatchEntry* mirror = nullptr;
};

// Calls the body of a 24-bit target for the live flags, or hands the call
// to the interpreter. The return address is already pushed.
uint32_t call_target(CpuState* st, uint32_t target, uint32_t site, uint8_t kind, SiteCache* cache);

// Transfers that do not come back (a jump, a computed jump, a fall-through,
// a return to a pushed address) do not call the next body from the one that
// transfers, which would leave a host frame per transfer for as long as a
// guest loop runs through bodies. The first body of such a chain drives it:
// it calls the next body with `armed` set; a body entered so (a driven one)
// hands its own successor back as kTailTransfer with `next` and `levels`,
// and the driver runs that one in its place. The recomp levels of the bodies
// that transferred are popped when the chain ends, as each would have popped
// its own after its successor returned.
constexpr uint32_t kTailTransfer = 0x80000000u;
struct TailChain {
  bool armed;          // the body entered next is driven
  RecompBody next;     // a driven body's successor
  uint32_t levels;     // the recomp levels it leaves to the driver (its own, or none)
};
extern TailChain g_tail_chain;

// Runs `next` and the bodies it transfers to, then pops `levels` levels
// (and those the chain's bodies left). Returns the last body's result.
uint32_t run_tail_chain(CpuState* st, RecompBody next, uint32_t levels);

class Body {
 public:
  CpuState* const st;
  const char* const name;
  const uint32_t self;  // the routine's own 24-bit address
  uint16_t s0 = 0;      // S the routine was entered with
  uint8_t k0 = 0;       // call kind it was entered with
  uint32_t e0 = 0;      // return target its caller pushed (kinds 2 and 3)
  uint8_t rate = 8;     // master cycles per CPU cycle of the current run
  bool driven = false;  // entered by the driver of a tail chain (see TailChain)

  Body(CpuState* state, const char* body_name, uint32_t address) : st(state), name(body_name), self(address) {}

  // ---- protocol ----------------------------------------------------------

  // Prologue: records the level, tests the deadline, takes the entry record.
  // Returns non-zero when the body must return that value at once.
  uint32_t enter() {
    if (g_tail_chain.armed) {
      g_tail_chain.armed = false;
      driven = true;
    }
    g_last_recomp_func = name;
    RecompStackPush(name);
    cpu_dbg_funcname(name);
    if (interp_bridge_lle_master_deadline_reached(st)) {
      RecompStackPop();
      return interp_bridge_lle_yield_unwind(st, self);
    }
    take_entry();
    return 0;
  }

  // Prologue of a local subroutine's body, which a body of its listing
  // enters directly (it has no dispatch record): as enter(), but without the
  // deadline test, since its entry is no known address the interpreter could
  // resume at. Its runs test the deadline where their addresses are known.
  void enter_local() {
    g_last_recomp_func = name;
    RecompStackPush(name);
    cpu_dbg_funcname(name);
    take_entry();
  }

  // The entry record: S, the call kind and the return target the caller
  // pushed (kinds 2 and 3), or those a tail transfer into this body passed on.
  void take_entry() {
    s0 = st->s;
    k0 = st->call_kind;
    uint16_t inherited_s;
    uint8_t inherited_kind;
    if (cpu_take_tailcall_return_context(&inherited_s, &inherited_kind)) {
      s0 = inherited_s;
      k0 = inherited_kind;
      st->call_kind = k0;
      recomp_stack_mark_tail();
    }
    if (k0 == kCallKindJsr || k0 == kCallKindJsl) {
      const uint8_t lo = cpu_read8(st, 0, static_cast<uint16_t>(s0 + 1));
      const uint8_t hi = cpu_read8(st, 0, static_cast<uint16_t>(s0 + 2));
      const uint32_t bank = k0 == kCallKindJsl ? cpu_read8(st, 0, static_cast<uint16_t>(s0 + 3)) : st->pb;
      e0 = bank << 16 | ((static_cast<uint32_t>(hi << 8 | lo) + 1) & 0xFFFF);
    }
    recomp_stack_set_entry_s(s0);
    WatchdogCheck();
  }

  // Start of a run of guest instructions at `addr`: the deadline test, then
  // the run's CPU cycles and their master-clock cost.
  uint32_t run(uint32_t addr, uint32_t cycles) {
    if (interp_bridge_lle_master_deadline_reached(st)) {
      RecompStackPop();
      return interp_bridge_lle_yield_unwind(st, addr);
    }
    charge(addr, cycles);
    return 0;
  }

  // A run's CPU cycles and master-clock cost without the deadline test: for
  // a run whose start address was derived rather than known, so that the
  // body never yields to an address that might not begin an instruction.
  void charge(uint32_t addr, uint32_t cycles) {
    rate = ((addr >> 16) >= 0x80 && (g_memsel & 1)) ? 6 : 8;
    st->insn_start_clock = st->master_clock;
    st->cycles += cycles;
    st->master_clock += static_cast<uint64_t>(cycles) * rate;
  }

  // Cycles that depend on run-time values: a taken branch, a direct-page
  // access with the direct page's low byte not zero.
  void extra_cycles(uint32_t n) {
    st->cycles += n;
    st->master_clock += static_cast<uint64_t>(n) * rate;
  }
  void branch_taken() { extra_cycles(1); }

  // Leaves the body with a result (pops the level).
  uint32_t leave(uint32_t result) { return RecompStackPop(result); }
  // A callee asked to unwind `result` levels: this level returns one less.
  uint32_t unwind(uint32_t result) { return RecompStackPop(result - 1); }

  // ---- effective addresses -------------------------------------------------
  //
  // Those made of registers alone are always inlined: in a long body the
  // compiler's size budget would otherwise leave them as calls, each costing
  // more than the address it computes.

  [[gnu::always_inline]] Bank0Ea dp(uint8_t off) {
    dp_penalty();
    return {static_cast<uint16_t>(st->d + off)};
  }
  [[gnu::always_inline]] Bank0Ea dpx(uint8_t off) {
    dp_penalty();
    return {static_cast<uint16_t>(st->d + off + st->x)};
  }
  [[gnu::always_inline]] Bank0Ea dpy(uint8_t off) {
    dp_penalty();
    return {static_cast<uint16_t>(st->d + off + st->y)};
  }
  [[gnu::always_inline]] Ea abs(uint16_t a) const { return {a, st->db}; }
  [[gnu::always_inline]] Ea absx(uint16_t a) const { return far(((static_cast<uint32_t>(st->db) << 16) | a) + st->x); }
  [[gnu::always_inline]] Ea absy(uint16_t a) const { return far(((static_cast<uint32_t>(st->db) << 16) | a) + st->y); }
  [[gnu::always_inline]] Ea lng(uint32_t a24) const { return far(a24); }
  [[gnu::always_inline]] Ea lngx(uint32_t a24) const { return far(a24 + st->x); }
  [[gnu::always_inline]] Bank0Ea sr(uint8_t off) const { return {static_cast<uint16_t>(st->s + off)}; }
  // (dp)
  Ea ind(uint8_t off) {
    dp_penalty();
    return {ptr16(static_cast<uint16_t>(st->d + off)), st->db};
  }
  // (dp,X)
  Ea indx(uint8_t off) {
    dp_penalty();
    return {ptr16(static_cast<uint16_t>(st->d + off + st->x)), st->db};
  }
  // (dp),Y
  Ea indy(uint8_t off) {
    dp_penalty();
    return far(((static_cast<uint32_t>(st->db) << 16) | ptr16(static_cast<uint16_t>(st->d + off))) + st->y);
  }
  // [dp]
  Ea indl(uint8_t off) {
    dp_penalty();
    return far(ptr24(static_cast<uint16_t>(st->d + off)));
  }
  // [dp],Y
  Ea indly(uint8_t off) {
    dp_penalty();
    return far(ptr24(static_cast<uint16_t>(st->d + off)) + st->y);
  }
  // Indexed stores and read-modify-writes: with 8-bit index registers the
  // interpreter (like the console) pays one more cycle when the index carries
  // into the next page; with 16-bit ones that cycle is always paid and the
  // run's count holds it.
  [[gnu::always_inline]] Ea absx_w(uint16_t a) { return indexed_write(static_cast<uint32_t>(st->db) << 16 | a, st->x); }
  [[gnu::always_inline]] Ea absy_w(uint16_t a) { return indexed_write(static_cast<uint32_t>(st->db) << 16 | a, st->y); }
  Ea indy_w(uint8_t off) {
    dp_penalty();
    return indexed_write(static_cast<uint32_t>(st->db) << 16 | ptr16(static_cast<uint16_t>(st->d + off)), st->y);
  }
  // Indexed loads charged the page-crossing cycle of the data sheet (the
  // interpreter charges loads none): where a routine's documented cycle
  // counts include it.
  [[gnu::always_inline]] Ea absx_pc(uint16_t a) {
    return indexed_read_crossing(static_cast<uint32_t>(st->db) << 16 | a, st->x);
  }
  [[gnu::always_inline]] Ea absy_pc(uint16_t a) {
    return indexed_read_crossing(static_cast<uint32_t>(st->db) << 16 | a, st->y);
  }
  Ea indy_pc(uint8_t off) {
    dp_penalty();
    return indexed_read_crossing(static_cast<uint32_t>(st->db) << 16 | ptr16(static_cast<uint16_t>(st->d + off)),
                                 st->y);
  }
  // (sr,S),Y
  Ea sry(uint8_t off) {
    return far(((static_cast<uint32_t>(st->db) << 16) | ptr16(static_cast<uint16_t>(st->s + off))) + st->y);
  }

  // ---- widths and flags ----------------------------------------------------

  bool m16() const { return st->flag_m == 0; }
  bool x16() const { return st->flag_x == 0; }

  void set_nz(uint32_t v, bool wide) {
    const alu816::Logic r = alu816::nz(v, wide);
    st->flag_n = r.n;
    st->flag_z = r.z;
  }

  bool eq() const { return st->flag_z != 0; }  // BEQ
  bool ne() const { return st->flag_z == 0; }  // BNE
  bool cs() const { return st->flag_c != 0; }  // BCS
  bool cc() const { return st->flag_c == 0; }  // BCC
  bool mi() const { return st->flag_n != 0; }  // BMI
  bool pl() const { return st->flag_n == 0; }  // BPL
  bool vs() const { return st->flag_v != 0; }  // BVS
  bool vc() const { return st->flag_v == 0; }  // BVC

  void clc() { st->flag_c = 0; }
  void sec() { st->flag_c = 1; }
  void cli() { st->flag_i = 0; }
  void sei() { st->flag_i = 1; }
  void cld() { st->flag_d = 0; }
  void sed() { st->flag_d = 1; }
  void clv() { st->flag_v = 0; }

  // REP and SEP change only the flag bytes they name (the packed p is made
  // where it is read, by cpu_mirrors_to_p); inlined, a constant mask leaves
  // a store or two and the width rules.
  [[gnu::always_inline]] void rep(uint8_t bits) { set_flags(bits, 0); }
  [[gnu::always_inline]] void sep(uint8_t bits) { set_flags(bits, 1); }
  void xce() {
    const uint8_t c = st->flag_c;
    st->flag_c = st->flag_e ? 1 : 0;
    st->flag_e = c ? 1 : 0;
    cpu_mirrors_to_p(st);
    apply_p();
  }

  // ---- memory --------------------------------------------------------------
  //
  // A word's high byte is at the next address: for a 24-bit address at the
  // end of a bank that is $0000 of the next bank, for a direct-page or stack
  // address $0000 of bank 0.

  uint8_t rd8(Address auto e) { return cpu_read8(st, e.bank, e.addr); }
  uint16_t rd16(Bank0Ea e) { return cpu_read16(st, 0, e.addr); }
  uint16_t rd16(Ea e) { return cpu_read16_long(st, e.bank, e.addr); }
  void wr8(Address auto e, uint8_t v) { cpu_write8(st, e.bank, e.addr, v); }
  void wr16(Bank0Ea e, uint16_t v) { cpu_write16(st, 0, e.addr, v); }
  void wr16(Ea e, uint16_t v) { cpu_write16_long(st, e.bank, e.addr, v); }
  uint16_t rdm(Address auto e) { return m16() ? rd16(e) : rd8(e); }
  uint16_t rdx(Address auto e) { return x16() ? rd16(e) : rd8(e); }
  void wrm(Address auto e, uint16_t v) {
    if (m16()) wr16(e, v); else wr8(e, static_cast<uint8_t>(v));
  }
  void wrx(Address auto e, uint16_t v) {
    if (x16()) wr16(e, v); else wr8(e, static_cast<uint8_t>(v));
  }

  // ---- loads, stores, transfers -------------------------------------------

  void lda_imm(uint16_t v) { set_a(v); }
  void lda(Address auto e) { set_a(rdm(e)); }
  void ldx_imm(uint16_t v) { set_x(v); }
  void ldx(Address auto e) { set_x(rdx(e)); }
  void ldy_imm(uint16_t v) { set_y(v); }
  void ldy(Address auto e) { set_y(rdx(e)); }
  void sta(Address auto e) { wrm(e, st->a); }
  void stx(Address auto e) { wrx(e, st->x); }
  void sty(Address auto e) { wrx(e, st->y); }
  void stz(Address auto e) { wrm(e, 0); }

  void tax() { set_x(st->a); }
  void tay() { set_y(st->a); }
  void txa() { set_a(st->x); }
  void tya() { set_a(st->y); }
  void txy() { set_y(st->x); }
  void tyx() { set_x(st->y); }
  void tsx() { set_x(st->s); }
  void txs() { st->s = st->x; }
  void tcs() { st->s = st->a; }
  void tsc() {
    st->a = st->s;
    set_nz(st->a, true);
  }
  void tcd() {
    st->d = st->a;
    set_nz(st->d, true);
  }
  void tdc() {
    st->a = st->d;
    set_nz(st->a, true);
  }
  void xba() {
    st->a = static_cast<uint16_t>(st->a << 8 | st->a >> 8);
    set_nz(st->a, false);
  }

  // ---- arithmetic and logic ------------------------------------------------

  void adc_imm(uint16_t v) { adc_value(v); }
  void adc(Address auto e) { adc_value(rdm(e)); }
  void sbc_imm(uint16_t v) { sbc_value(v); }
  void sbc(Address auto e) { sbc_value(rdm(e)); }
  void cmp_imm(uint16_t v) { compare(st->a, v, m16()); }
  void cmp(Address auto e) { compare(st->a, rdm(e), m16()); }
  void cpx_imm(uint16_t v) { compare(st->x, v, x16()); }
  void cpx(Address auto e) { compare(st->x, rdx(e), x16()); }
  void cpy_imm(uint16_t v) { compare(st->y, v, x16()); }
  void cpy(Address auto e) { compare(st->y, rdx(e), x16()); }
  void and_imm(uint16_t v) { logic(alu816::and_(st->a, v, m16())); }
  void and_(Address auto e) { logic(alu816::and_(st->a, rdm(e), m16())); }
  void ora_imm(uint16_t v) { logic(alu816::ora(st->a, v, m16())); }
  void ora(Address auto e) { logic(alu816::ora(st->a, rdm(e), m16())); }
  void eor_imm(uint16_t v) { logic(alu816::eor(st->a, v, m16())); }
  void eor(Address auto e) { logic(alu816::eor(st->a, rdm(e), m16())); }
  void bit_imm(uint16_t v) { st->flag_z = alu816::bit(st->a, v, m16()).z; }
  void bit(Address auto e) {
    const alu816::Bit r = alu816::bit(st->a, rdm(e), m16());
    st->flag_n = r.n;
    st->flag_v = r.v;
    st->flag_z = r.z;
  }

  void asl_a() { set_a_shift(alu816::asl(st->a, m16())); }
  void lsr_a() { set_a_shift(alu816::lsr(st->a, m16())); }
  void rol_a() { set_a_shift(alu816::rol(st->a, st->flag_c, m16())); }
  void ror_a() { set_a_shift(alu816::ror(st->a, st->flag_c, m16())); }
  void asl(Address auto e) { wrm(e, shift_flags(alu816::asl(rdm(e), m16()))); }
  void lsr(Address auto e) { wrm(e, shift_flags(alu816::lsr(rdm(e), m16()))); }
  void rol(Address auto e) { wrm(e, shift_flags(alu816::rol(rdm(e), st->flag_c, m16()))); }
  void ror(Address auto e) { wrm(e, shift_flags(alu816::ror(rdm(e), st->flag_c, m16()))); }

  void inc_a() { set_a(static_cast<uint16_t>(st->a + 1)); }
  void dec_a() { set_a(static_cast<uint16_t>(st->a - 1)); }
  void inx() { set_x(static_cast<uint16_t>(st->x + 1)); }
  void iny() { set_y(static_cast<uint16_t>(st->y + 1)); }
  void dex() { set_x(static_cast<uint16_t>(st->x - 1)); }
  void dey() { set_y(static_cast<uint16_t>(st->y - 1)); }
  void inc(Address auto e) {
    const alu816::Logic r = alu816::inc(rdm(e), m16());
    set_nz(r.value, m16());
    wrm(e, r.value);
  }
  void dec(Address auto e) {
    const alu816::Logic r = alu816::dec(rdm(e), m16());
    set_nz(r.value, m16());
    wrm(e, r.value);
  }
  void tsb(Address auto e) {
    const alu816::TestBits r = alu816::tsb(st->a, rdm(e), m16());
    st->flag_z = r.z;
    wrm(e, r.value);
  }
  void trb(Address auto e) {
    const alu816::TestBits r = alu816::trb(st->a, rdm(e), m16());
    st->flag_z = r.z;
    wrm(e, r.value);
  }

  // ---- stack ---------------------------------------------------------------

  void push8(uint8_t v) {
    cpu_write8(st, 0, st->s, v);
    st->s = st->flag_e ? static_cast<uint16_t>(0x0100 | ((st->s - 1) & 0xFF)) : static_cast<uint16_t>(st->s - 1);
  }
  void push16(uint16_t v) {
    push8(static_cast<uint8_t>(v >> 8));
    push8(static_cast<uint8_t>(v));
  }
  uint8_t pull8() {
    st->s = st->flag_e ? static_cast<uint16_t>(0x0100 | ((st->s + 1) & 0xFF)) : static_cast<uint16_t>(st->s + 1);
    return cpu_read8(st, 0, st->s);
  }
  uint16_t pull16() {
    const uint8_t lo = pull8();
    return static_cast<uint16_t>(pull8() << 8 | lo);
  }

  void pha() {
    if (m16()) push16(st->a); else push8(static_cast<uint8_t>(st->a));
  }
  void phx() {
    if (x16()) push16(st->x); else push8(static_cast<uint8_t>(st->x));
  }
  void phy() {
    if (x16()) push16(st->y); else push8(static_cast<uint8_t>(st->y));
  }
  void pla() { set_a(m16() ? pull16() : pull8()); }
  void plx() { set_x(x16() ? pull16() : pull8()); }
  void ply() { set_y(x16() ? pull16() : pull8()); }
  void phb() { push8(st->db); }
  void plb() {
    st->db = pull8();
    set_nz(st->db, false);
  }
  void phk() { push8(st->pb); }
  void phd() { push16(st->d); }
  void pld() {
    st->d = pull16();
    set_nz(st->d, true);
  }
  void php() {
    cpu_mirrors_to_p(st);
    push8(st->p);
  }
  void plp() {
    st->p = pull8();
    apply_p();
  }
  void pea(uint16_t v) { push16(v); }
  void pei(uint8_t off) {
    dp_penalty();
    push16(ptr16(static_cast<uint16_t>(st->d + off)));
  }
  void per(uint16_t target) { push16(target); }

  // One repetition of MVN/MVP: moves a byte and returns true while more follow.
  bool mvn_step(uint8_t dst_bank, uint8_t src_bank) { return block_move_step(dst_bank, src_bank, 1); }
  bool mvp_step(uint8_t dst_bank, uint8_t src_bank) { return block_move_step(dst_bank, src_bank, -1); }

  // ---- transfers of control ------------------------------------------------

  // JSR abs at `site` (24-bit) to pb:target. Returns the callee's result.
  uint32_t jsr(uint32_t site, uint16_t target, SiteCache* cache) {
    const uint16_t ret = static_cast<uint16_t>(site + 2);
    push16(ret);
    st->call_kind = kCallKindJsr;
    const uint32_t r = call_target(st, (static_cast<uint32_t>(st->pb) << 16) | target, site, kCallKindJsr, cache);
    return WatchdogCheck(r);
  }
  // JSL long at `site` to a 24-bit target.
  uint32_t jsl(uint32_t site, uint32_t target, SiteCache* cache) {
    push8(st->pb);
    push16(static_cast<uint16_t>(site + 3));
    const uint8_t saved_pb = st->pb;
    st->pb = static_cast<uint8_t>(target >> 16);
    st->call_kind = kCallKindJsl;
    const uint32_t r = call_target(st, target, site, kCallKindJsl, cache);
    st->pb = saved_pb;
    return WatchdogCheck(r);
  }
  // JSR abs and JSL to a local subroutine of the listing: `local` is its
  // body for the widths of the call, entered directly (there is no dispatch
  // record to find). The return address is pushed as the instruction pushes
  // it; the callee's RTS or RTL pulls it as any body's does.
  uint32_t jsr_local(uint32_t site, RecompBody local) {
    push16(static_cast<uint16_t>(site + 2));
    st->call_kind = kCallKindJsr;
    return WatchdogCheck(local(st));
  }
  uint32_t jsl_local(uint32_t site, uint32_t target, RecompBody local) {
    push8(st->pb);
    push16(static_cast<uint16_t>(site + 3));
    const uint8_t saved_pb = st->pb;
    st->pb = static_cast<uint8_t>(target >> 16);
    st->call_kind = kCallKindJsl;
    const uint32_t r = local(st);
    st->pb = saved_pb;
    return WatchdogCheck(r);
  }
  // JSR (abs,X) through the generic table call: the 16-bit target is read in
  // the program bank and cpu_dispatch_call_pc pushes the return address.
  uint32_t jsr_indexed(uint32_t site, uint16_t table) {
    const uint32_t r = cpu_dispatch_call_pc(st, table_target(table), site);
    return WatchdogCheck(r);
  }
  // JSR (abs,X) whose targets were known when the code was made: a known
  // target with a body for the live flags is called directly, anything else
  // goes to the interpreter with the return address already pushed.
  uint32_t jsr_computed(uint32_t site, uint32_t target, const uint32_t* known, int known_count);
  // JML [abs] after the code pushed a three-byte return frame itself: a long
  // call through the pointer (a known target's body directly, anything else
  // interpreted until its RTL), after which the code goes on where the frame
  // returns.
  uint32_t call_pushed_long(uint32_t site, uint32_t target, const uint32_t* known, int known_count);

  // Targets of the computed jumps and calls, read as the instructions read them.
  // JMP (abs,X) / JSR (abs,X): a word in the program bank, at table + X.
  uint32_t table_target(uint16_t table) {
    return (static_cast<uint32_t>(st->pb) << 16) | cpu_read16(st, st->pb, static_cast<uint16_t>(table + st->x));
  }
  // JMP (abs): a word in bank 0; the target stays in the program bank.
  uint32_t indirect_target(uint16_t pointer) {
    return (static_cast<uint32_t>(st->pb) << 16) | ptr16(pointer);
  }
  // JML [abs]: a 24-bit address in bank 0.
  uint32_t indirect_long_target(uint16_t pointer) { return ptr24(pointer); }

  // JMP/JML to another routine, or falling into one: the callee returns to
  // this routine's caller.
  uint32_t tail(uint32_t target, SiteCache* cache);
  // Leaves this body for `next`, which goes on in its place: a driven body
  // hands it to its driver, any other drives the chain itself. `levels` is
  // this body's own level (1) or none when it popped it already.
  uint32_t transfer_to(RecompBody next, uint32_t levels) {
    if (driven) {
      g_tail_chain.next = next;
      g_tail_chain.levels = levels;
      return kTailTransfer;
    }
    return run_tail_chain(st, next, levels);
  }
  // JMP (abs,X) and friends: `known` lists the targets seen when the code was
  // made; anything else goes to the interpreter.
  uint32_t computed_jump(uint32_t site, uint32_t target, const uint32_t* known, int known_count);

  uint32_t rts(uint32_t pc) { return return_from(kCallKindJsr, pc); }
  uint32_t rtl(uint32_t pc) { return return_from(kCallKindJsl, pc); }
  // RTI of an interrupt handler: P comes from the stack (m and x included),
  // the return address is dropped (with the program bank in native mode) and
  // the body returns to whoever entered the handler.
  uint32_t rti() {
    st->p = pull8();
    apply_p();
    pull16();
    if (!st->flag_e) pull8();
    return leave(0);
  }

 private:
  [[gnu::always_inline]] void dp_penalty() {
    if (st->d & 0xFF) extra_cycles(1);
  }
  [[gnu::always_inline]] Ea indexed_write(uint32_t base, uint16_t index) {
    const uint32_t a = base + index;
    if (st->flag_x && ((base ^ a) & 0xFF00) != 0) extra_cycles(1);
    return far(a);
  }
  [[gnu::always_inline]] Ea indexed_read_crossing(uint32_t base, uint16_t index) {
    const uint32_t a = base + index;
    if (((base ^ a) & 0xFF00) != 0) extra_cycles(1);
    return far(a);
  }
  uint16_t ptr16(uint16_t at) {
    if (at != 0xFFFF) return cpu_read16(st, 0, at);
    return static_cast<uint16_t>(cpu_read8(st, 0, 0xFFFF) | cpu_read8(st, 0, 0x0000) << 8);
  }
  uint32_t ptr24(uint16_t at) {
    const uint32_t lo = ptr16(at);
    return lo | static_cast<uint32_t>(cpu_read8(st, 0, static_cast<uint16_t>(at + 2))) << 16;
  }

  [[gnu::always_inline]] void set_flags(uint8_t bits, uint8_t v) {
    if (bits & 0x80) st->flag_n = v;
    if (bits & 0x40) st->flag_v = v;
    if (bits & 0x20) st->flag_m = v;
    if (bits & 0x10) st->flag_x = v;
    if (bits & 0x08) st->flag_d = v;
    if (bits & 0x04) st->flag_i = v;
    if (bits & 0x02) st->flag_z = v;
    if (bits & 0x01) st->flag_c = v;
    apply_mode_widths(st);
  }
  void apply_p() {
    cpu_p_to_mirrors(st);
    apply_mode_widths(st);
  }

  void set_a(uint16_t v) {
    if (m16()) {
      st->a = v;
      set_nz(v, true);
    } else {
      st->a = static_cast<uint16_t>((st->a & 0xFF00) | (v & 0xFF));
      set_nz(v, false);
    }
  }
  void set_x(uint16_t v) {
    st->x = x16() ? v : static_cast<uint16_t>(v & 0xFF);
    set_nz(st->x, x16());
  }
  void set_y(uint16_t v) {
    st->y = x16() ? v : static_cast<uint16_t>(v & 0xFF);
    set_nz(st->y, x16());
  }
  void logic(alu816::Logic r) { set_a_raw(r.value, r.n, r.z); }
  void set_a_raw(uint16_t v, bool n, bool z) {
    st->a = m16() ? v : static_cast<uint16_t>((st->a & 0xFF00) | (v & 0xFF));
    st->flag_n = n;
    st->flag_z = z;
  }
  void adc_value(uint16_t v) {
    const alu816::Arith r = alu816::adc(st->a, v, st->flag_c, st->flag_d, m16());
    set_a_raw(r.value, r.n, r.z);
    st->flag_v = r.v;
    st->flag_c = r.c;
  }
  void sbc_value(uint16_t v) {
    const alu816::Arith r = alu816::sbc(st->a, v, st->flag_c, st->flag_d, m16());
    set_a_raw(r.value, r.n, r.z);
    st->flag_v = r.v;
    st->flag_c = r.c;
  }
  void compare(uint16_t reg, uint16_t v, bool wide) {
    const alu816::Compare r = alu816::cmp(reg, v, wide);
    st->flag_n = r.n;
    st->flag_z = r.z;
    st->flag_c = r.c;
  }
  uint16_t shift_flags(alu816::Shift r) {
    st->flag_n = r.n;
    st->flag_z = r.z;
    st->flag_c = r.c;
    return r.value;
  }
  void set_a_shift(alu816::Shift r) { set_a_raw(shift_flags(r), r.n, r.z); }

  bool block_move_step(uint8_t dst_bank, uint8_t src_bank, int dir) {
    st->db = dst_bank;
    const uint8_t v = cpu_read8(st, src_bank, st->x);
    cpu_write8(st, dst_bank, st->y, v);
    const bool more = st->a != 0;
    st->a = static_cast<uint16_t>(st->a - 1);
    if (x16()) {
      st->x = static_cast<uint16_t>(st->x + dir);
      st->y = static_cast<uint16_t>(st->y + dir);
    } else {
      st->x = static_cast<uint8_t>(st->x + dir);
      st->y = static_cast<uint8_t>(st->y + dir);
    }
    return more;
  }

  uint32_t return_from(uint8_t kind, uint32_t pc);
};

}  // namespace kit

// Declares the body: `b` is the kit for the rest of the function.
#define BODY(name_literal, address)                    \
  ::kit::Body b(st, name_literal, address);            \
  if (const uint32_t body_r_ = b.enter()) return body_r_

// Declares the body of a local subroutine (entered directly by a call of
// its listing, never through the dispatch table): no deadline test at entry.
#define LOCAL_BODY(name_literal, address)         \
  ::kit::Body b(st, name_literal, address);       \
  b.enter_local()

// Starts a run of guest instructions at a 24-bit address with its cycle count.
#define RUN(address, cycles) \
  if (const uint32_t body_r_ = b.run(address, cycles)) return body_r_

// A run whose start address is not known for certain: its cycles are
// charged as RUN charges them, but the body does not yield there.
#define RUN_UNPINNED(address, cycles) b.charge(address, cycles)

// A call whose non-zero result unwinds this level.
#define CALL_JSR(site, target)                                                   \
  do {                                                                           \
    static ::kit::SiteCache site_cache_;                                         \
    if (const uint32_t body_r_ = b.jsr(site, target, &site_cache_)) return b.unwind(body_r_); \
  } while (0)
#define CALL_JSL(site, target)                                                   \
  do {                                                                           \
    static ::kit::SiteCache site_cache_;                                         \
    if (const uint32_t body_r_ = b.jsl(site, target, &site_cache_)) return b.unwind(body_r_); \
  } while (0)
// A call of a local subroutine, b.jsr_local(...) or b.jsl_local(...), whose
// non-zero result unwinds this level.
#define CALL_LOCAL(call)                                                          \
  do {                                                                           \
    if (const uint32_t body_r_ = (call)) return b.unwind(body_r_);               \
  } while (0)
#define CALL_JSR_INDEXED(site, table)                                            \
  do {                                                                           \
    if (const uint32_t body_r_ = b.jsr_indexed(site, table)) return b.unwind(body_r_); \
  } while (0)

#define QEL_KNOWN_COUNT(array) static_cast<int>(sizeof(array) / sizeof((array)[0]))

// JSR (abs,X) with the targets known when the code was made, for example
//   CALL_JSR_COMPUTED(0x809719, b.table_target(0xC5BD), 0x80905C, 0x8090C3);
#define CALL_JSR_COMPUTED(site, target, ...)                                                           \
  do {                                                                                                \
    static const uint32_t known_targets_[] = {__VA_ARGS__};                                           \
    if (const uint32_t body_r_ = b.jsr_computed(site, target, known_targets_, QEL_KNOWN_COUNT(known_targets_))) \
      return b.unwind(body_r_);                                                                       \
  } while (0)

// JML [abs] as a long call whose return frame the code pushed, for example
//   CALL_PUSHED_LONG(0xBE8179, b.indirect_long_target(0x007A), 0xBE8513);
// (a single 0 stands for no known target).
#define CALL_PUSHED_LONG(site, target, ...)                                                             \
  do {                                                                                                  \
    static const uint32_t known_targets_[] = {__VA_ARGS__};                                             \
    if (const uint32_t body_r_ = b.call_pushed_long(site, target, known_targets_, QEL_KNOWN_COUNT(known_targets_))) \
      return b.unwind(body_r_);                                                                         \
  } while (0)

// Ends the body with a jump through a table or pointer to one of the known
// targets (anything else is interpreted), for example
//   JUMP_COMPUTED(0x80971D, b.table_target(0xC5BF), 0x809A11, 0x809B27);
#define JUMP_COMPUTED(site, target, ...)                                                   \
  do {                                                                                    \
    static const uint32_t known_targets_[] = {__VA_ARGS__};                               \
    return b.computed_jump(site, target, known_targets_, QEL_KNOWN_COUNT(known_targets_)); \
  } while (0)

// Ends the body by transferring to another routine.
#define TAIL(target)                         \
  do {                                       \
    static ::kit::SiteCache site_cache_;     \
    return b.tail(target, &site_cache_);     \
  } while (0)

// WAI at `pc`: under the scheduler the body yields and resumes at `next`;
// outside it the code goes on.
#define WAI(next)                                                                     \
  if (interp_bridge_in_lle_scheduler()) return b.leave(interp_bridge_lle_yield_unwind(st, next))

// The head of a loop: the watchdog sees every pass.
#define LOOP_HEAD() WatchdogCheck()
