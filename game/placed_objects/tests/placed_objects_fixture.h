// Shared pieces of the placed-object scanner tests: the scanner's listings
// with their bodies, the actor allocators and graphics-block claims they call
// (their own listings and bodies), stubs for the spawn template runs of bank
// $B5, a synthetic placement list with its section table, and the runs that
// compare the bodies with the same image run wholly in the interpreter.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "game/actors/actors_gfx_blocks.image.h"
#include "game/actors/actors_slot_allocators.image.h"
#include "game/actors/actors_gfx_blocks.bodies.h"
#include "game/actors/actors_slot_allocators.bodies.h"
#include "game/placed_objects/placed_objects_groups.bodies.h"
#include "game/placed_objects/placed_objects_init.bodies.h"
#include "game/placed_objects/placed_objects_sections.bodies.h"
#include "game/placed_objects/placed_objects_spawn_handlers.bodies.h"
#include "game/placed_objects/placed_objects_triggers.bodies.h"
#include "game/placed_objects/placed_objects_walks.bodies.h"
#include "game/placed_objects/placed_objects_window.bodies.h"
#include "game/placed_objects/placed_objects_groups.image.h"
#include "game/placed_objects/placed_objects_init.image.h"
#include "game/placed_objects/placed_objects_sections.image.h"
#include "game/placed_objects/placed_objects_spawn_handlers.image.h"
#include "game/placed_objects/placed_objects_triggers.image.h"
#include "game/placed_objects/placed_objects_walks.image.h"
#include "game/placed_objects/placed_objects_window.image.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "game/placed_objects/tests/widescreen_state.h"
#include "runtime/cpu_state.h"
#include "testsupport/body_checks.h"
#include "testsupport/declared_changes.h"
#include "testsupport/diff_harness.h"
#include "testsupport/game_fixture.h"
#include "testsupport/test_env.h"
#include "testsupport/wram_pattern.h"

namespace po_test {

using namespace qel_test::fixture_names;
using qel_test::RoutineRow;

inline const RoutineRow kScannerRoutines[] = {
#include "game/placed_objects/placed_objects_groups.routine_rows.inc"
#include "game/placed_objects/placed_objects_init.routine_rows.inc"
#include "game/placed_objects/placed_objects_sections.routine_rows.inc"
#include "game/placed_objects/placed_objects_spawn_handlers.routine_rows.inc"
#include "game/placed_objects/placed_objects_triggers.routine_rows.inc"
#include "game/placed_objects/placed_objects_walks.routine_rows.inc"
#include "game/placed_objects/placed_objects_window.routine_rows.inc"
};
inline const RoutineRow kActorRoutines[] = {
#include "game/actors/actors_gfx_blocks.routine_rows.inc"
#include "game/actors/actors_slot_allocators.routine_rows.inc"
};

// ---- addresses -----------------------------------------------------------------

constexpr uint32_t kWindowLong = 0xBDF886, kWindow = 0xBDF88A, kStep = 0xBDF8A2, kInit = 0xBDFDBD;
constexpr uint32_t kScan = 0xBDFE39, kDispatch = 0xBDFE70, kEdgeWalk = 0xBDFE7F, kSections = 0xBDFEE6;
constexpr uint32_t kPointTest = 0xBDFF9B, kVerticalTest = 0xBDFFDF;

// Kind handlers by kind.
constexpr uint32_t kHandler[17] = {0xBDF8D2, 0xBDFA61, 0xBDFB0D, 0xBDF9E8, 0xBDFA14, 0xBDFB76,
                                   0xBDFA31, 0xBDF972, 0xBDFD00, 0xBDFE37, 0xBDFCCC, 0xBDF98D,
                                   0xBDF8D4, 0xBDF902, 0xBDF8D5, 0xBDF9A2, 0xBDFADB};

// The synthetic level: its number, the list and the section table in bank
// $BD, the spawn templates in bank $B5.
constexpr uint16_t kLevel = 7;
constexpr uint16_t kList = 0x9000;
constexpr uint16_t kSectionTable = 0xA000;
constexpr uint16_t kYBase = 0x0200;

// Template n: its type word ($40 + n) at $B5:9002 + 4n, the kind-11
// threshold word just before it.
constexpr uint16_t tmpl(int n) { return static_cast<uint16_t>(0x9002 + 4 * n); }
constexpr uint16_t kTemplateTypeBase = 0x40;
constexpr uint16_t kTriggerSpawnType = 0x0030;  // the actor of the $B5:8C1B template

struct Rec {
  uint16_t kind, x, y, param;
};
struct Boundary {
  uint8_t below_first, below_last;
  uint16_t x, y;
  uint8_t above_first, above_last;
};

// Test-only long entries of the near routines (the harness's caller sits at
// $FF00 of the routine's bank, where the section code lies): $BD:C000 + 4n
// is JSR target n; RTL.
inline const std::vector<uint32_t>& near_targets() {
  static const std::vector<uint32_t> t = [] {
    std::vector<uint32_t> v = {kWindow, kScan, kDispatch, kEdgeWalk, kSections, kPointTest, kVerticalTest};
    for (uint32_t h : kHandler) v.push_back(h);
    for (uint32_t r : {0xBDFC59u, 0xBDFC1Au, 0xBDF915u, 0xBDFA6Fu, 0xBDFB26u, 0xBDFDB3u, 0xBDFD31u, 0xBDFD38u,
                       0xBDFD46u, 0xBDFD50u, 0xBDFD63u, 0xBDFD76u, 0xBDFD7Du, 0xBDFD84u, 0xBDFD8Bu, 0xBDFD92u,
                       0xBDFD99u})
      v.push_back(r);
    return v;
  }();
  return t;
}
inline uint32_t via(uint32_t routine) {
  const auto& t = near_targets();
  for (size_t n = 0; n < t.size(); ++n) {
    if (t[n] == routine) return 0xBDC000u + 4u * static_cast<uint32_t>(n);
  }
  ADD_FAILURE() << "no long entry for " << std::hex << routine;
  return 0;
}

// Stubs of bank $B5, which run a template as the interpreter would and so
// leave X and Y spoiled, and A = 0 as a spawn returns it ("A = 0, D = 0"):
// the template run for the slot in DP $86 stores the template's type word
// as Sprite_Type and pose 7, leaves the data bank at $B5 and the carry
// clear; the spawn entry $B5:8000 takes a low slot through the allocator's
// long entry and gives it type $30 with the data bank $B5 ("after a
// successful spawn ... the data bank is $B5"), or, with no slot free,
// returns the allocator's carry with the caller's data bank.
inline std::vector<qel_test::Stub> template_stubs() {
  using qel_test::Stub;
  return {
      Stub{.at = 0xB58052,
           .work = " PEA $B5B5; PLB; PLB; LDX $86; LDA $0000,Y; STA $0D45,X; LDA #$0007; STA $0D11,X\n"
                   " LDA #$0000",
           .spoils = qel_test::kSpoilX | qel_test::kSpoilY | qel_test::kClearCarry},
      Stub{.at = 0xB58000,
           .work = " JSL $BD:F39E; BCS spawn_none\n LDX $86; LDA #$0030; STA $0D45,X\n"
                   " PEA $B5B5; PLB; PLB\n spawn_none: LDA #$0000",
           .spoils = qel_test::kSpoilX | qel_test::kSpoilY},
  };
}

// Test-only long entries of the near routines (near_targets).
inline std::string long_entries_source() {
  std::string s;
  const auto& t = near_targets();
  for (size_t n = 0; n < t.size(); ++n) {
    s += "org $BD:" + qel_test::hex_word(0xC000u + 4u * static_cast<uint32_t>(n)) + "\nJSR $" +
         qel_test::hex_word(t[n]) + "; RTL\n";
  }
  return s;
}

inline void place_code(DiffHarness& h) {
  for (const qel_test::ListingImage* l :
       {&qel_listing::placed_objects_window, &qel_listing::placed_objects_init, &qel_listing::placed_objects_walks,
        &qel_listing::placed_objects_sections, &qel_listing::placed_objects_spawn_handlers,
        &qel_listing::placed_objects_groups, &qel_listing::placed_objects_triggers,
        &qel_listing::actors_slot_allocators, &qel_listing::actors_gfx_blocks}) {
    h.place(*l);
  }
  qel_test::place_stubs(h, template_stubs());
  h.place(long_entries_source());
  h.set_caller_bank(0x80);
}

// ---- the synthetic level ----------------------------------------------------------

struct Level {
  std::vector<Rec> records;           // without the end record
  std::vector<Boundary> boundaries;   // without the terminator
  uint16_t terminator_y = 0xFFFF;     // the terminator's Y word (read by the start count)
  uint16_t threshold = 60;            // every template's kind-11 threshold

  void place(DiffHarness& h) const {
    qel_test::RomImage& rom = h.rom();
    rom.put16(0xBD8000u + 2u * kLevel, kList);
    uint32_t at = 0xBD0000u | kList;
    for (const Rec& r : records) {
      rom.put16(at, r.kind);
      rom.put16(at + 2, r.x);
      rom.put16(at + 4, r.y);
      rom.put16(at + 6, r.param);
      at += 8;
    }
    rom.put16(at, 0);
    rom.put16(at + 2, 0xEEEE);
    at = 0xBD0000u | kSectionTable;
    for (const Boundary& b : boundaries) {
      rom.put8(at, b.below_first);
      rom.put8(at + 1, b.below_last);
      rom.put16(at + 2, b.x);
      rom.put16(at + 4, b.y);
      rom.put8(at + 6, b.above_first);
      rom.put8(at + 7, b.above_last);
      at += 8;
    }
    rom.put16(at, 0);
    rom.put16(at + 4, terminator_y);
    for (int n = 0; n < 64; ++n) {
      rom.put16(0xB50000u | static_cast<uint16_t>(tmpl(n) - 2), threshold);
      rom.put16(0xB50000u | tmpl(n), static_cast<uint16_t>(kTemplateTypeBase + n));
    }
  }
};

// A record's address in bank $BD.
constexpr uint16_t rec_addr(int index) { return static_cast<uint16_t>(kList + 8 * index); }

// ---- work RAM --------------------------------------------------------------------

struct Ram {
  std::vector<uint8_t> b = std::vector<uint8_t>(kWramSize, 0);
  uint16_t w(uint16_t a) const { return qel_test::get(b, a); }
  void sw(uint16_t a, uint16_t v) { qel_test::put(b, a, v); }
};

// The case's work RAM over the pattern (see expect_declared_changes): the
// bytes of `r` in `fields`, what the text says the routine reads, and the
// pattern everywhere else.
inline Ram over_pattern(const Ram& r, const std::vector<qel_test::Cells>& fields) {
  Ram p;
  qel_test::fill_with_pattern(p.b.data(), p.b.size());
  for (const qel_test::Cells& c : fields) {
    for (uint32_t i = 0; i < c.size; ++i) p.b[(c.at + i) & 0x1FFFF] = r.b[(c.at + i) & 0x1FFFF];
  }
  return p;
}

// A level in play: the players in slots 2 and 4 (and their blocks), the
// level number and Y base, the camera.
inline Ram level_ram(uint16_t camera_x, uint16_t camera_y = 0x0000) {
  Ram r;
  r.sw(wram::Level_Number, kLevel);
  r.sw(wram::Level_YBase, kYBase);
  r.sw(wram::Camera_X, camera_x);
  r.sw(wram::Camera_Y, camera_y);
  r.sw(wram::Sprite_Type + 2, 1);
  r.sw(wram::Sprite_Type + 4, 2);
  r.sw(wram::Sprite_GfxSlots + 0, 2);
  r.sw(wram::Sprite_GfxSlots + 2, 4);
  r.sw(wram::Sprite_GfxSlots + 30, 2);
  return r;
}

// The window edges as the frame has them.
inline void set_window(Ram& r) {
  uint16_t left = static_cast<uint16_t>(r.w(wram::Camera_X) - 0x20);
  if (left >= 0xFC00) left = 0;
  r.sw(wram::Scanner_WindowLeft, left);
  r.sw(wram::Scanner_WindowRight, static_cast<uint16_t>(left + 0x140));
}

inline uint16_t w(const MachineOutcome& o, uint16_t a) { return qel_test::word(o, a); }
inline uint8_t link(const MachineOutcome& o, int index) { return o.wram[wram::Level_PlacementLink + index]; }

// Registers at the call besides the memory.
struct Regs {
  uint16_t a = 0, x = 0, y = 0;
  uint8_t db = 0xBD;
  uint8_t carry = 0;
};

// The registers a record's handler is entered with: Y at the record.
inline Regs at_record(int index) {
  Regs r;
  r.y = rec_addr(index);
  return r;
}

// Two machines on the same image: `h` knows the scanner's and the
// allocators' bodies, `plain` runs everything in the interpreter.
struct Machines {
  DiffHarness h, plain;
  explicit Machines(const Level& level) {
    qel_test::reset_runtime();
    for (DiffHarness* d : {&h, &plain}) {
      place_code(*d);
      level.place(*d);
    }
    qel_test::add_routines(h, kScannerRoutines);
    qel_test::add_routines(h, kActorRoutines);
  }
  void start(const Ram& ram, const Regs& regs = {}) {
    const auto registers = [regs](CpuState& c) {
      c.a = regs.a;
      c.x = regs.x;
      c.y = regs.y;
      c.db = regs.db;
      c.flag_c = regs.carry;
    };
    const qel_test::WramMachine from{ram.b};
    qel_test::start_from(h, from, registers);
    qel_test::start_from(plain, from, registers);
  }
};

inline RunOptions long_call(RunWay way = RunWay::Body) {
  RunOptions o;
  o.way = way;
  o.call_kind = kCallKindJsl;
  return o;
}

// The routine at `entry` (a long entry) through the bodies and wholly
// interpreted: both finish with the same machine; the bodies' outcome.
inline MachineOutcome run_both(Machines& m, uint32_t entry, const Ram& ram, const Regs& regs = {}) {
  m.start(ram, regs);
  return qel_test::run_both(m.plain, m.h, entry, long_call());
}

// Frame deadlines all through the run: the body yields where one falls and
// the interpreter finishes; the end state equals the uncut run.
inline void expect_cuts(Machines& m, uint32_t entry, const Ram& ram, const Regs& regs = {}) {
  m.start(ram, regs);
  qel_test::cut_all_through(m.h, entry, {.cuts = 110}, long_call());
}


}  // namespace po_test
