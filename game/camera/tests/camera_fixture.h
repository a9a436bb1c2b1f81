// Shared helpers of the camera tests: the routines' code and bodies from their
// listings, a synthetic level (the ramp table, the region lists and the
// region shift table in the image), WRAM helpers, the comparison with the
// reference model, and deadline sweeps.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "game/camera/camera_horizontal_target.bodies.h"
#include "game/camera/camera_limit_script.bodies.h"
#include "game/camera/camera_normal_camera.bodies.h"
#include "game/camera/camera_parallax.bodies.h"
#include "game/camera/camera_player_slot.bodies.h"
#include "game/camera/camera_regions.bodies.h"
#include "game/camera/camera_setters.bodies.h"
#include "game/camera/camera_vertical_follow.bodies.h"
#include "game/camera/camera_vertical_target.bodies.h"
#include "game/camera/camera_window_shapes.bodies.h"
#include "game/camera/camera_horizontal_target.image.h"
#include "game/camera/camera_limit_script.image.h"
#include "game/camera/camera_normal_camera.image.h"
#include "game/camera/camera_parallax.image.h"
#include "game/camera/camera_player_slot.image.h"
#include "game/camera/camera_regions.image.h"
#include "game/camera/camera_setters.image.h"
#include "game/camera/camera_vertical_follow.image.h"
#include "game/camera/camera_vertical_target.image.h"
#include "game/camera/camera_window_shapes.image.h"
#include "game/camera/tests/camera_model.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "testsupport/body_checks.h"
#include "testsupport/declared_changes.h"
#include "testsupport/diff_harness.h"
#include "testsupport/game_fixture.h"
#include "testsupport/test_env.h"

namespace camera_test {

using namespace qel_test::fixture_names;
using qel_test::RoutineRow;

// The routine lists of the families, as the generator wrote them.
inline const RoutineRow kPlayerSlot[] = {
#include "game/camera/camera_player_slot.routine_rows.inc"
};
inline const RoutineRow kNormalCamera[] = {
#include "game/camera/camera_normal_camera.routine_rows.inc"
};
inline const RoutineRow kHorizontalTarget[] = {
#include "game/camera/camera_horizontal_target.routine_rows.inc"
};
inline const RoutineRow kRegions[] = {
#include "game/camera/camera_regions.routine_rows.inc"
};
inline const RoutineRow kVerticalFollow[] = {
#include "game/camera/camera_vertical_follow.routine_rows.inc"
};
inline const RoutineRow kVerticalTarget[] = {
#include "game/camera/camera_vertical_target.routine_rows.inc"
};
inline const RoutineRow kSetters[] = {
#include "game/camera/camera_setters.routine_rows.inc"
};
// Routines that the frame's camera does not call.
inline const RoutineRow kLimitScript[] = {
#include "game/camera/camera_limit_script.routine_rows.inc"
};
inline const RoutineRow kParallax[] = {
#include "game/camera/camera_parallax.routine_rows.inc"
};
inline const RoutineRow kWindowShapes[] = {
#include "game/camera/camera_window_shapes.routine_rows.inc"
};

// The bodies of the routines of several lists.
template <class... Lists>
void add_routine_lists(DiffHarness& h, const Lists&... lists) {
  (qel_test::add_routines(h, lists), ...);
}

// Every camera routine's bodies.
inline void add_all_routines(DiffHarness& h) {
  add_routine_lists(h, kPlayerSlot, kNormalCamera, kHorizontalTarget, kRegions, kVerticalFollow, kVerticalTarget,
                    kSetters);
}

// The code of every camera listing: the bytes the bodies were made from.
inline void place_listings(DiffHarness& h) {
  for (const qel_test::ListingImage* l :
       {&qel_listing::camera_player_slot, &qel_listing::camera_normal_camera, &qel_listing::camera_horizontal_target,
        &qel_listing::camera_regions, &qel_listing::camera_vertical_follow, &qel_listing::camera_vertical_target,
        &qel_listing::camera_setters}) {
    h.place(*l);
  }
}

// A routine's test machines: `h` lists the camera's bodies and `plain`
// none, so that everything runs in the interpreter there; both get the same
// code, tables and start state.
struct Machines {
  DiffHarness h, plain;
  void place(const qel_test::ListingImage& listing) {
    h.place(listing);
    plain.place(listing);
  }
  void place(const std::string& source) {
    h.place(source);
    plain.place(source);
  }
  void put16(uint32_t address, uint16_t value) {
    h.rom().put16(address, value);
    plain.rom().put16(address, value);
  }
  // Every other start enters with the carry and overflow set (a start that
  // sets them itself wins): the routines set up their own borrows and carries.
  void on_start(const std::function<void(CpuState&)>& prepare) {
    const uint8_t flags = entry_flags ^= 1;
    const auto start = [prepare, flags](CpuState& c) {
      c.flag_c = flags;
      c.flag_v = flags;
      prepare(c);
    };
    h.on_start(start);
    plain.on_start(start);
  }
  void set_caller_bank(uint8_t bank) {
    h.set_caller_bank(bank);
    plain.set_caller_bank(bank);
  }
  uint8_t entry_flags = 0;
};

// A test of one camera listing: a fresh runtime, the listing's code in both
// machines and its bodies in `m.h`; a `caller_bank` other than -1 is the
// bank of the code that calls it.
class ListingTest : public ::testing::Test {
 protected:
  Machines m;
  template <size_t N>
  void load(const qel_test::ListingImage& listing, const RoutineRow (&rows)[N], int caller_bank = -1) {
    qel_test::reset_runtime();
    m.place(listing);
    qel_test::add_routines(m.h, rows);
    if (caller_bank >= 0) m.set_caller_bank(static_cast<uint8_t>(caller_bank));
  }
};

// The routine at `entry` run three ways from the same start: everything
// interpreted, the routine interpreted with its callees as bodies, and all
// of it as bodies. The three must leave the same machine, and the last must
// have run compiled code. Returns the last.
inline MachineOutcome run_all_ways(Machines& m, uint32_t entry, RunOptions options = {}) {
  const MachineOutcome bodies = qel_test::run_both(m.plain, m.h, entry, options);
  options.way = RunWay::Interpreted;
  EXPECT_EQ(qel_test::outcome_diff(m.h.run(entry, options), bodies), "");
  return bodies;
}

// ---- WRAM ----------------------------------------------------------------------

inline void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }
inline void set32(uint16_t address, uint32_t value) {
  set16(address, static_cast<uint16_t>(value));
  set16(static_cast<uint16_t>(address + 2), static_cast<uint16_t>(value >> 16));
}
inline uint16_t w(const MachineOutcome& o, uint16_t address) { return qel_test::word(o, address); }
inline uint32_t d(const MachineOutcome& o, uint16_t address) {
  return w(o, address) | static_cast<uint32_t>(w(o, static_cast<uint16_t>(address + 2))) << 16;
}
// A 24.8 value from whole pixels and a fraction byte.
constexpr uint32_t fixed(int32_t pixels, uint8_t fraction = 0) {
  return static_cast<uint32_t>(pixels) << 8 | fraction;
}

// ---- a synthetic level -----------------------------------------------------------

struct Region {
  uint16_t start, min, max, flags;
};

// The image's camera tables for one level: the speed-ramp table of bank $80,
// the level's entry in the region list pointers, its list (the limits before
// record 0, the records, the end mark) and the region shift table.
struct Level {
  uint16_t number = 3;
  uint16_t list = 0x9000;  // bank-$BC address of record 0
  uint16_t min_x = 0x0000, max_x = 0x0600;
  std::vector<Region> regions = {{0x0000, 0x0000, 0x0200, 0}};
  uint16_t shift_table[4] = {4, 5, 2, 3};  // entry 0: $1B1D, $1B1F; entry 1
  std::vector<std::pair<uint16_t, uint16_t>> ramp = default_ramp();

  static std::vector<std::pair<uint16_t, uint16_t>> default_ramp() {
    std::vector<std::pair<uint16_t, uint16_t>> r;
    // Entry 0 is never read: a value that shows up if it were.
    r.emplace_back(0x00EE, 0x00EE);
    // Faster as the ramp climbs: accelerations 3, 2, 1, steps 5, 4, 3, 2.
    for (int n = 1; n < 16; ++n) {
      r.emplace_back(static_cast<uint16_t>(n < 6 ? 3 : n < 11 ? 2 : 1),
                     static_cast<uint16_t>(n < 4 ? 5 : n < 8 ? 4 : n < 12 ? 3 : 2));
    }
    return r;
  }

  void place(Machines& m) const {
    place(m.h);
    place(m.plain);
  }
  void place(DiffHarness& h) const {
    qel_test::RomImage& rom = h.rom();
    for (size_t n = 0; n < ramp.size(); ++n) {
      rom.put16(0x809C4Fu + 4u * static_cast<uint32_t>(n), ramp[n].first);
      rom.put16(0x809C51u + 4u * static_cast<uint32_t>(n), ramp[n].second);
    }
    rom.put16(0xBC8000u + 2u * number, list);
    rom.put16(0xBC0000u | static_cast<uint16_t>(list - 4), min_x);
    rom.put16(0xBC0000u | static_cast<uint16_t>(list - 2), max_x);
    uint32_t at = 0xBC0000u | list;
    for (const Region& r : regions) {
      rom.put16(at, r.start);
      rom.put16(at + 2, r.min);
      rom.put16(at + 4, r.max);
      rom.put16(at + 6, r.flags);
      at += 8;
    }
    rom.put16(at, 0xFFFF);
    for (int i = 0; i < 4; ++i) rom.put16(0xBCB0B1u + 2u * static_cast<uint32_t>(i), shift_table[i]);
  }
};

// ---- the reference model -----------------------------------------------------------

inline camera_model::Rom rom_of(DiffHarness& h) {
  qel_test::RomImage* rom = &h.rom();
  return [rom](uint32_t address) { return rom->get8(address); };
}

// WRAM as the harness's start state leaves it before a run.
inline std::vector<uint8_t> start_wram(DiffHarness& h, uint32_t entry, uint8_t call_kind = kCallKindJsr,
                                       bool patterned = false) {
  h.boot(entry, call_kind, qel_test::kVaryNothing, patterned);
  return std::vector<uint8_t>(g_ram, g_ram + kWramSize);
}

// Work RAM of a run against the model's, outside the stack page.
inline std::string wram_differences(const std::vector<uint8_t>& model, const MachineOutcome& o) {
  std::ostringstream out;
  int shown = 0;
  for (size_t a = 0; a < model.size() && a < o.wram.size(); ++a) {
    if (a >= 0x0100 && a < 0x0200) continue;
    if (model[a] == o.wram[a]) continue;
    if (shown++ < 8) out << std::hex << "$" << a << ": model $" << int(model[a]) << ", run $" << int(o.wram[a]) << "\n";
  }
  return out.str();
}

// Runs `entry` all three ways from the machines' start state; the work RAM
// left must be what `model` makes of the start state's. Returns the bodies'
// outcome. The runs start from work RAM holding the pattern (see
// expect_declared_changes) unless `options.patterned` is turned off by
// `from_zeros`: the model names every byte the routine may change.
template <class Model>
MachineOutcome run_against_model(Machines& m, uint32_t entry, Model model, RunOptions options = {},
                                 bool from_zeros = false) {
  options.patterned = !from_zeros;
  std::vector<uint8_t> ram = start_wram(m.h, entry, options.call_kind, options.patterned);
  camera_model::Ram r{ram};
  model(r);
  const MachineOutcome o = run_all_ways(m, entry, options);
  EXPECT_EQ(wram_differences(ram, o), "");
  return o;
}

// ---- deadlines -----------------------------------------------------------------------

// Every address the original camera code has for a step start or a return: the
// only places a body may yield.
inline const std::set<uint32_t>& given_addresses() {
  static const std::set<uint32_t> s = {
      // the slot of the character under control
      0x809B9C, 0x809B9F, 0x809BA0, 0x809BA8, 0x809BAD, 0x809BAF,
      // the shake
      0x809BB0, 0x809BB7, 0x809BB8, 0x809BC0, 0x809BC4, 0x809BD5, 0x809BD6, 0x809BDC, 0x809BE7, 0x809BE8, 0x809BEB,
      // the frame's camera
      0x809BEC, 0x809BEF, 0x809BF4, 0x809BF9, 0x809BFC, 0x809C01, 0x809C07, 0x809C0F, 0x809C1D, 0x809C21, 0x809C34,
      0x809C43, 0x809C47, 0x809C4B, 0x809C4E,
      // the clamp
      0x809C8F, 0x809C97, 0x809C9F, 0x809CA7, 0x809CAD, 0x809CB2, 0x809CBA, 0x809CC1, 0x809CC9, 0x809CCF,
      // the horizontal target
      0x809CD0, 0x809D1B, 0x809D1C, 0x809D69, 0x809D7B, 0x809D84, 0x809D9B, 0x809DAD, 0x809DB3, 0x809DBF, 0x809DC1,
      0x809DD2, 0x809DD5, 0x809DDB, 0x809DE4, 0x809DE6, 0x809E10,
      // the vertical target and the bridge
      0x809F9A, 0x809FAE, 0x809FB3, 0x809FC5, 0x809FD2, 0x809FD9, 0x809FE0, 0x809FE5, 0x809FE8, 0x809FEC, 0x80A05B,
      0x80A144, 0x80A14A,
      // the vertical follow
      0x80A004, 0x80A007, 0x80A00A, 0x80A015, 0x80A026, 0x80A033, 0x80A039, 0x80A03C, 0x80A03F, 0x80A048, 0x80A04D,
      0x80A056, 0x80A05E, 0x80A066, 0x80A072, 0x80A077, 0x80A081, 0x80A084, 0x80A087, 0x80A08A, 0x80A093, 0x80A098,
      0x80A09B, 0x80A0A4, 0x80A0A6, 0x80A0AE, 0x80A0AF, 0x80A0C0, 0x80A0C5, 0x80A0CC, 0x80A0D1, 0x80A0D6, 0x80A0F3,
      0x80A111, 0x80A117, 0x80A118, 0x80A129, 0x80A12A, 0x80A143,
      // the regions
      0xBCB040, 0xBCB041, 0xBCB051, 0xBCB052, 0xBCB068, 0xBCB069, 0xBCB073, 0xBCB078, 0xBCB07B, 0xBCB082, 0xBCB084,
      0xBCB08B, 0xBCB08D, 0xBCB0A4, 0xBCB0A5, 0xBCB0AC, 0xBCB0AE, 0xBCB0B0, 0xBCB0B9, 0xBCB0C3, 0xBCB0D2, 0xBCB0DA,
      0xBCB0E3, 0xBCB0E4, 0xBCB0EF, 0xBCB0F7, 0xBCB0F8, 0xBCB101,
      // the setters
      0xBCAF39, 0xBCAF42, 0xBCAF4B, 0xBCAF4C, 0xBCAF4F, 0xBCAF50, 0xBCAF60, 0xBCAF61, 0xBCAF6D, 0xBCAF76, 0xBCAF77,
      0xBCAF7A, 0xBCAF7B, 0xBCAF8B,
  };
  return s;
}

// Deadlines spread over a routine's whole run (at most `cuts`, every two CPU
// cycles where the run is short): each cut must end as the uncut
// interpreted run, and every yield must stand at one of `given`. Returns
// where the cuts yielded.
// The first `dense` CPU cycles are cut every two cycles.
inline std::set<uint32_t> cut_across(DiffHarness& h, uint32_t entry, const std::set<uint32_t>& given,
                                     RunOptions options = {}, size_t cuts = 240, uint64_t dense = 0) {
  options.way = RunWay::Interpreted;
  const MachineOutcome whole = h.run(entry, options);
  const uint64_t start = h.entry_clock(entry, options.call_kind);
  const uint64_t two_cycles = whole.memsel ? 12 : 16;
  const uint64_t span = whole.master_clock - start;
  uint64_t step = two_cycles;
  while (span / step > cuts) step += two_cycles;
  std::vector<uint64_t> offsets;
  for (uint64_t at = 0; at < dense * two_cycles / 2 && at <= span; at += two_cycles) offsets.push_back(at);
  for (uint64_t at = offsets.empty() ? 0 : offsets.back() + step; at <= span; at += step) offsets.push_back(at);
  const std::vector<uint32_t> yields = qel_test::expect_same_when_cut(h, entry, offsets, options);
  std::set<uint32_t> out;
  for (const uint32_t y : yields) {
    if (y == 0 || (y & 0xFF00) == 0xFF00) continue;  // none, or in the caller after the return
    out.insert(y & 0xFFFFFF);
    EXPECT_TRUE(given.count(y & 0xFFFFFF)) << std::hex << "yield at $" << y;
  }
  return out;
}

// Deadlines every two CPU cycles of a run (no instruction is shorter, so
// every run start is reached), from the routine's entry to its end: each cut
// must end as the uncut interpreted run does, and every yield must stand at
// a known guest address (`given`, or the set above). Returns where the
// cuts yielded.
inline std::set<uint32_t> cut_everywhere(DiffHarness& h, uint32_t entry, RunOptions options = {},
                                         const std::set<uint32_t>& given = given_addresses()) {
  return cut_across(h, entry, given, options, std::numeric_limits<size_t>::max());
}

// The addresses a sweep must have yielded at (the steps its path runs).
inline void expect_yields_at(const std::set<uint32_t>& yields, const std::vector<uint32_t>& steps) {
  for (const uint32_t s : steps) EXPECT_TRUE(yields.count(s)) << std::hex << "no yield at $" << s;
}

}  // namespace camera_test
