// Shared pieces of the tests of the routines the mod changed: one program's
// routine on a fresh synthetic image (its listing's bytes, stubs, the
// bodies of the routines under test), run through the bodies and in the
// interpreter (the same machine), optionally cut by frame deadlines; and
// the check that the variant program's run differs from the main
// program's in exactly the stated words.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/listing_image.h"
#include "testsupport/test_env.h"

namespace mod_test {

using qel_test::DiffHarness;
using qel_test::MachineOutcome;
using qel_test::RoutineRow;
using qel_test::RunOptions;
using qel_test::RunWay;
using qel_test::word;

// The rows of a routine list whose address is one of `addresses` (the
// other routines of a family stay out: their addresses hold stubs).
template <size_t N>
std::vector<RoutineRow> rows_of(const RoutineRow (&rows)[N], std::initializer_list<uint32_t> addresses) {
  std::vector<RoutineRow> out;
  for (const RoutineRow& r : rows) {
    for (uint32_t a : addresses) {
      if (r.address == a) out.push_back(r);
    }
  }
  return out;
}

// One program's code: a listing, the bodies that run it, bytes written
// over it (the other program's instruction where only one listing exists),
// and a listing placed first under it (the game's code that the mod image
// keeps around the variant's routines).
struct Program {
  const char* name;
  const qel_test::ListingImage* listing;
  std::vector<RoutineRow> rows;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> bytes = {};
  const qel_test::ListingImage* base = nullptr;
};

// What a run starts from: stubs and data (assembler text placed after the
// listing), the start state, the run's options.
struct RunSetup {
  std::string stubs;
  std::function<void(CpuState&)> start = [](CpuState&) {};
  RunOptions options = {};
};

inline void build(DiffHarness& h, const Program& p, const RunSetup& s, bool bodies) {
  if (p.base) h.place(*p.base);
  h.place(*p.listing);
  if (!s.stubs.empty()) h.place(s.stubs);
  for (const auto& [address, bytes] : p.bytes) h.rom().put(address, bytes);
  if (bodies) {
    for (const RoutineRow& r : p.rows) h.add_routine(r.address, r.bodies[0], r.bodies[1], r.bodies[2], r.bodies[3]);
  }
  h.on_start(s.start);
}

// The program's routine at `entry`: interpreted and through its bodies,
// the same machine both ways (and the same when a frame deadline cuts it
// at any of `cuts` master cycles after the entry). Returns the outcome.
inline MachineOutcome run_program(const Program& p, uint32_t entry, const RunSetup& s,
                                  const std::vector<uint64_t>& cuts = {}) {
  SCOPED_TRACE(p.name);
  DiffHarness h;
  build(h, p, s, true);
  MachineOutcome o = qel_test::run_both(h, entry, s.options);
  if (!cuts.empty()) qel_test::expect_same_when_cut(h, entry, cuts, s.options);
  return o;
}

// The program's routine in the interpreter alone (a program that has no
// bodies of the routine).
inline MachineOutcome interpret_program(const Program& p, uint32_t entry, const RunSetup& s) {
  SCOPED_TRACE(p.name);
  DiffHarness h;
  build(h, p, s, false);
  RunOptions options = s.options;
  options.way = RunWay::Interpreted;
  MachineOutcome o = h.run(entry, options);
  EXPECT_TRUE(o.finished);
  return o;
}

// The tests' fixture: a fresh runtime for each test.
class ModChangeTest : public ::testing::Test {
 protected:
  void SetUp() override { qel_test::reset_runtime(); }
};

// Every `step` master cycles from 0 to `last`.
inline std::vector<uint64_t> cuts_every(uint64_t step, uint64_t last) {
  std::vector<uint64_t> cuts;
  for (uint64_t at = 0; at <= last; at += step) cuts.push_back(at);
  return cuts;
}

// A low work-RAM word (offset in bank $7E, or $1xxxx for bank $7F).
inline void put(uint32_t offset, uint16_t value) { qel_test::set_wram16(0x7E0000 + offset, value); }

// Takes the other outcome's bytes below its stack pointer (the dead stack:
// return addresses of calls one program makes and the other does not).
inline void same_dead_stack(MachineOutcome& main, const MachineOutcome& variant) {
  for (uint32_t a = 0x0100; a <= variant.s; ++a) main.wram[a] = variant.wram[a];
}

// A word that differs: its value after the main program's run and after
// the variant's.
struct Word {
  uint32_t offset;
  uint16_t main, variant;
};

// The two outcomes differ in exactly the listed words (each with its
// stated value in each program); everything else (registers, flags, the
// rest of memory, cycles) is the same, unless `also` brings the other
// differences over first (registers or cycles the text states apart).
inline void expect_differ_exactly(MachineOutcome main, const MachineOutcome& variant, std::initializer_list<Word> words,
                                  const std::function<void(MachineOutcome&)>& also = {}) {
  for (const Word& w : words) {
    EXPECT_EQ(word(main, w.offset), w.main) << std::hex << "main program at $" << w.offset;
    EXPECT_EQ(word(variant, w.offset), w.variant) << std::hex << "variant at $" << w.offset;
    main.wram[w.offset] = variant.wram[w.offset];
    main.wram[w.offset + 1] = variant.wram[w.offset + 1];
  }
  if (also) also(main);
  EXPECT_EQ(qel_test::outcome_diff(main, variant), "");
}

// A record of the mod's patch as the variant's data model states it: the
// image offset it rewrites, the player's image's bytes there (the main
// program's instruction) and the mod's.
struct Rewritten {
  uint32_t image_offset;
  std::vector<uint8_t> game, mod;
};

// The guest address of a byte of the 4 MiB image by the HiROM mapping: image
// offset $BBhhll (hhll from $8000) is the byte at $(80 + BB):hhll.
inline uint32_t hirom_address(uint32_t image_offset) {
  EXPECT_LT(image_offset, 0x400000u);
  EXPECT_GE(image_offset & 0xFFFFu, 0x8000u);
  return 0x800000u | image_offset;
}

// Within [from, to) the variant listing holds the game listing's bytes at
// the same addresses, except the rewritten ones, which hold the mod's (and
// the game listing the player's image's bytes there). The variant leaves
// out nothing of the game's code but the stretches in `left_out` (code the
// patch makes unreachable), and places nothing the game listing does not.
struct Stretch {
  uint32_t from, to;  // [from, to)
};
inline void expect_game_code_with(const qel_test::ListingImage& variant, const qel_test::ListingImage& game,
                                  uint32_t from, uint32_t to, const std::vector<Rewritten>& rewritten,
                                  const std::vector<Stretch>& left_out = {}) {
  std::map<uint32_t, uint8_t> g, v, expected;
  game.each_byte([&](uint32_t a, uint8_t b) {
    if (a >= from && a < to) g[a] = b;
  });
  variant.each_byte([&](uint32_t a, uint8_t b) {
    if (a >= from && a < to) v[a] = b;
  });
  expected = g;
  for (const Rewritten& r : rewritten) {
    const uint32_t address = hirom_address(r.image_offset);
    for (size_t i = 0; i < r.game.size(); ++i) {
      const uint32_t a = address + static_cast<uint32_t>(i);
      const auto at = g.find(a);
      if (at == g.end()) {
        ADD_FAILURE() << std::hex << "the game listing has no byte at $" << a;
      } else {
        EXPECT_EQ(at->second, r.game[i]) << std::hex << "game at $" << a;
      }
      expected[a] = r.mod[i];
    }
  }
  for (const Stretch& l : left_out) {
    for (uint32_t a = l.from; a < l.to; ++a) expected.erase(a);
  }
  EXPECT_FALSE(g.empty());
  EXPECT_EQ(v, expected) << std::hex << "$" << from << "-$" << to;
}

// The listing holds `bytes` from `address` on (an instruction the text
// states at that address).
inline void expect_bytes_at(const qel_test::ListingImage& listing, uint32_t address,
                            const std::vector<uint8_t>& bytes) {
  std::map<uint32_t, uint8_t> held;
  listing.each_byte([&](uint32_t a, uint8_t b) {
    if (a >= address && a < address + bytes.size()) held[a] = b;
  });
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint32_t a = address + static_cast<uint32_t>(i);
    const auto at = held.find(a);
    if (at == held.end()) {
      ADD_FAILURE() << listing.path << std::hex << ": no byte at $" << a;
    } else {
      EXPECT_EQ(at->second, bytes[i]) << listing.path << std::hex << " at $" << a;
    }
  }
}

// Instructions the text states at addresses of the game's listings.
struct Stated {
  const qel_test::ListingImage& game;
  uint32_t address;
  std::vector<uint8_t> bytes;
};
inline void expect_stated(std::initializer_list<Stated> stated) {
  for (const Stated& s : stated) expect_bytes_at(s.game, s.address, s.bytes);
}

}  // namespace mod_test
