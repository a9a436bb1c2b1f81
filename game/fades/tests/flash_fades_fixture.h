// Shared helpers of the tests of the fade colour tables, the target loads, the
// ROM-sourced set-ups, the flash sequencer and the packing steps: the code of
// those listings with their bodies, stubs for the callees outside them, a
// synthetic image of the ROM colour tables and schedules, and a reference of
// the colour record arithmetic written from the stated formulas (not from
// the listings).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "game/fades/fades_fade_packing.bodies.h"
#include "game/fades/fades_fade_tables.bodies.h"
#include "game/fades/fades_fade_targets.bodies.h"
#include "game/fades/fades_flash_sequencer.bodies.h"
#include "game/fades/fades_rom_setups.bodies.h"
#include "game/fades/fades_fade_packing.image.h"
#include "game/fades/fades_fade_tables.image.h"
#include "game/fades/fades_fade_targets.image.h"
#include "game/fades/fades_flash_sequencer.image.h"
#include "game/fades/fades_rom_setups.image.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "runtime/body_kit.h"
#include "runtime/rtl.h"
#include "testsupport/entry_states.h"
#include "testsupport/game_fixture.h"
#include "testsupport/test_env.h"

namespace flash_fades_test {

using namespace qel_test::fixture_names;
using qel_test::call_native;

inline const qel_test::RoutineRow kFadeRoutines[] = {
#include "game/fades/fades_fade_packing.routine_rows.inc"
#include "game/fades/fades_fade_tables.routine_rows.inc"
#include "game/fades/fades_fade_targets.routine_rows.inc"
#include "game/fades/fades_flash_sequencer.routine_rows.inc"
#include "game/fades/fades_rom_setups.routine_rows.inc"
};

// ---- colour records, from the stated layout ------------------------------------

constexpr int kRecords = 372;

struct Rec {
  uint16_t w[3];
  bool operator==(const Rec&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Rec& r) {
  return os << std::hex << "{" << r.w[0] << " " << r.w[1] << " " << r.w[2] << "}";
}

inline uint16_t rgb(unsigned r, unsigned g, unsigned b) { return static_cast<uint16_t>(r | g << 5 | b << 10); }
inline unsigned red(uint16_t c) { return c & 31; }
inline unsigned green(uint16_t c) { return c >> 5 & 31; }
inline unsigned blue(uint16_t c) { return c >> 10 & 31; }

// A 15-bit colour as a record: red x 256, green x 32, blue x 1024.
inline Rec load(uint16_t c) {
  return {{static_cast<uint16_t>(red(c) * 256), static_cast<uint16_t>(green(c) * 32), static_cast<uint16_t>(blue(c) * 1024)}};
}
inline Rec grey(unsigned g) { return {{static_cast<uint16_t>(g * 0x100), static_cast<uint16_t>(g * 0x20), static_cast<uint16_t>(g * 0x400)}}; }
// The colour a record shows: each component's 5-bit field, the fraction and
// anything above the field dropped.
inline uint16_t shown(const Rec& r) {
  return rgb(r.w[0] >> 8 & 31, r.w[1] >> 5 & 31, r.w[2] >> 10 & 31);
}
// One thirty-second of the distance, truncated toward zero.
inline uint16_t delta_of(uint16_t current, uint16_t target) {
  const int d = static_cast<int16_t>(static_cast<uint16_t>(target - current));
  return static_cast<uint16_t>(d / 32);
}

// ---- memory ------------------------------------------------------------------------

inline uint16_t w7f(const MachineOutcome& o, uint32_t address) {
  const uint32_t at = address - 0x7E0000;
  return static_cast<uint16_t>(o.wram[at] | o.wram[at + 1] << 8);
}
inline Rec rec_at(const MachineOutcome& o, uint32_t table, int n) {
  Rec r;
  for (int k = 0; k < 3; ++k) r.w[k] = w7f(o, table + 6u * n + 2u * k);
  return r;
}
inline Rec current(const MachineOutcome& o, int n) { return rec_at(o, wram::Fade_CurrentColours, n); }
inline Rec delta(const MachineOutcome& o, int n) { return rec_at(o, wram::Fade_DeltaColours, n); }
inline Rec target(const MachineOutcome& o, int n) { return rec_at(o, wram::Fade_TargetColours, n); }

inline void set_rec(uint32_t table, int n, const Rec& r) {
  for (int k = 0; k < 3; ++k) qel_test::set_wram16(table + 6u * n + 2u * k, r.w[k]);
}
inline Rec live_rec(uint32_t table, int n) {
  Rec r;
  for (int k = 0; k < 3; ++k) r.w[k] = qel_test::wram16(table + 6u * n + 2u * k);
  return r;
}
inline void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }

// The current and the target colours of every record.
struct Tables {
  std::vector<Rec> cur = std::vector<Rec>(kRecords), tgt = std::vector<Rec>(kRecords);
};
// A delta no routine writes: a record whose delta is not recomputed keeps it.
constexpr Rec kDeltaMarker{{0xD1D1, 0xD2D2, 0xD3D3}};
// `t` in the work RAM tables of current and target colours; with
// `marked_deltas`, every record's delta the marker.
inline void put_tables(const Tables& t, bool marked_deltas = true) {
  for (int n = 0; n < kRecords; ++n) {
    set_rec(wram::Fade_CurrentColours, n, t.cur[n]);
    set_rec(wram::Fade_TargetColours, n, t.tgt[n]);
    if (marked_deltas) set_rec(wram::Fade_DeltaColours, n, kDeltaMarker);
  }
}
inline uint16_t live16(uint16_t address) { return qel_test::wram16(0x7E0000u + address); }

// A small deterministic generator for table contents.
struct Lcg {
  uint32_t s;
  uint16_t next() {
    s = s * 1103515245u + 12345u;
    return static_cast<uint16_t>(s >> 8);
  }
  uint16_t colour() { return next() & 0x7FFF; }
};

// ---- the stubs and their log ----------------------------------------------------------

// The sprite palette hold logs its tag ($B0E8) and the frame counter and the
// flash fade target $1DFD it is called with, the release its tag ($B0D0)
// and the flash fade position it is called at, the two sound calls their
// tags ($FAF6 / $FB27) and A. The palette hold and release keep no
// register the text names: they leave A, X, Y and the carry spoiled. The
// sound starts save and restore "X and the processor flags ... around the
// send" and return no result: they leave A and Y spoiled.
inline std::vector<qel_test::Stub> stubs() {
  using qel_test::Stub;
  const unsigned all = qel_test::kSpoilAll;
  const unsigned sound = qel_test::kSpoilA | qel_test::kSpoilY;
  return {
      Stub{.at = 0xB6B0E8,
           .logs = {qel_test::log_word(0x7E0000u + wram::FrameCounter),
                    qel_test::log_word(0x7E0000u + wram::Screen_EffectParamFD)},
           .spoils = all},
      Stub{.at = 0xB6B0D0, .logs = {qel_test::log_word(0x7E0000u + wram::Fade_FlashPosition)}, .spoils = all},
      Stub{.at = 0xBFFAF6, .logs = {qel_test::kLogA}, .spoils = sound},
      Stub{.at = 0xBFFB27, .logs = {qel_test::kLogA}, .spoils = sound},
  };
}

// The stubs' log: each call's tag, then the words it logged.
inline std::vector<uint16_t> logged(const MachineOutcome& o) { return qel_test::read_log_words(o.wram); }
inline std::vector<uint16_t> live_log() { return qel_test::read_live_log_words(); }

// ---- the synthetic ROM tables --------------------------------------------------------

// Colours of the ROM tables: the stated corner colours first, then a mix.
struct RomColours {
  std::array<uint16_t, 128> fade{};     // $B9:9B1C
  std::array<uint16_t, 4> four{};       // $B9:9B14
  std::array<uint16_t, 112> base{};     // $B9:A1FC (word 0 unused by the flash, loaded by the set-ups)
  std::array<uint16_t, 102> line2{};    // colour words of $B9:96E6
  std::array<uint16_t, 30> line1{};     // colour words of $B9:98EA
  std::array<uint16_t, 71> alt_a{};     // $B9:9658
  std::array<uint16_t, 71> alt_b{};     // $B9:95CA
  std::array<uint16_t, 71> restore{};   // $B9:9758
  std::array<uint8_t, 321> flash_hdma{};  // $B9:946A
};

inline RomColours make_colours(uint32_t seed = 7) {
  Lcg g{seed};
  RomColours c;
  const uint16_t corners[] = {0x0000, 0x7FFF, rgb(31, 0, 0), rgb(0, 31, 0), rgb(0, 0, 31), rgb(3, 17, 26),
                              rgb(1, 1, 1), rgb(16, 25, 30)};
  auto fill = [&](auto& a) {
    for (size_t i = 0; i < a.size(); ++i) a[i] = i < std::size(corners) ? corners[i] : g.colour();
  };
  fill(c.fade);
  fill(c.four);
  fill(c.base);
  fill(c.line2);
  fill(c.line1);
  fill(c.alt_a);
  fill(c.alt_b);
  fill(c.restore);
  for (auto& b : c.flash_hdma) b = static_cast<uint8_t>(g.next());
  return c;
}

// The tables at their guest addresses; the per-line tables' entries get
// line-count and address bytes of their own around the colour words.
inline void place_colours(DiffHarness& h, RomColours& c) {
  auto& rom = h.rom();
  for (size_t i = 0; i < c.fade.size(); ++i) rom.put16(0xB99B1C + 2 * i, c.fade[i]);
  for (size_t i = 0; i < c.four.size(); ++i) rom.put16(0xB99B14 + 2 * i, c.four[i]);
  for (size_t i = 0; i < c.base.size(); ++i) rom.put16(0xB9A1FC + 2 * i, c.base[i]);
  // The restore colours lie inside the channel-2 table's ROM image (as in
  // the game's layout): placed first, and read back after the table.
  for (size_t i = 0; i < c.restore.size(); ++i) rom.put16(0xB99758 + 2 * i, c.restore[i]);
  for (size_t i = 0; i < c.line2.size(); ++i) {
    rom.put8(0xB996E6 + 5 * i, static_cast<uint8_t>(0x81 + i));
    rom.put16(0xB996E7 + 5 * i, 0xE1E1);
    rom.put16(0xB996E9 + 5 * i, c.line2[i]);
  }
  for (size_t i = 0; i < c.line1.size(); ++i) {
    rom.put8(0xB998EA + 5 * i, static_cast<uint8_t>(0x01 + i));
    rom.put16(0xB998EB + 5 * i, 0xD2D2);
    rom.put16(0xB998ED + 5 * i, c.line1[i]);
  }
  for (size_t i = 0; i < c.alt_a.size(); ++i) rom.put16(0xB99658 + 2 * i, c.alt_a[i]);
  for (size_t i = 0; i < c.alt_b.size(); ++i) rom.put16(0xB995CA + 2 * i, c.alt_b[i]);
  for (size_t i = 0; i < c.restore.size(); ++i) {
    c.restore[i] = static_cast<uint16_t>(rom.get8(0xB99758 + 2 * i) | rom.get8(0xB99759 + 2 * i) << 8);
  }
  for (size_t i = 0; i < c.flash_hdma.size(); ++i) rom.put8(0xB9946A + i, c.flash_hdma[i]);
}

// Everything the fade code needs: the listings, the stubs, the colours.
inline void place_fade_code(DiffHarness& h, RomColours& c) {
  for (const qel_test::ListingImage* l :
       {&qel_listing::fades_fade_packing, &qel_listing::fades_fade_tables, &qel_listing::fades_fade_targets,
        &qel_listing::fades_flash_sequencer, &qel_listing::fades_rom_setups}) {
    h.place(*l);
  }
  qel_test::place_stubs(h, stubs());
  place_colours(h, c);
}

inline void add_fade_routines(DiffHarness& h) { qel_test::add_routines(h, kFadeRoutines); }

class FadeRoutineTest : public ::testing::Test {
 protected:
  DiffHarness h;
  RomColours colours = make_colours();
  void SetUp() override {
    qel_test::reset_runtime();
    place_fade_code(h, colours);
    add_fade_routines(h);
  }
};

// A long call from another bank, as the set-ups and the level code make.
inline RunOptions jsl() { return {.call_kind = kCallKindJsl}; }

// What a pre-run (entries $80:AF2F and $80:AF53) starts from: effect 1
// requested and under way, a fade $20 units long with the position at its
// start, the frame counter mid-count, a level of type 0, the data bank $7E.
inline void pre_run_start(CpuState& c) {
  set16(wram::FrameCounter, 0x1234);
  set16(wram::Screen_EffectState, 0x0001);
  set16(wram::Screen_EffectRequested, 0x0001);
  set16(wram::Screen_EffectParamFD, 0x0020);
  set16(wram::Fade_FlashPosition, 0x0020);
  set16(wram::Level_Type, 0);
  c.db = 0x7E;
}

}  // namespace flash_fades_test
