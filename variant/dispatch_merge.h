// How the variant program's dispatch table is made from the game's: every
// record of the game's table, the records whose address a variant routine
// shares routed to the variant's bodies, and the variant routines at
// addresses the game has no routine for added; sorted by address. Made at
// compile time (variant/dispatch_table.cpp), and on small tables in tests.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtime/dispatch.h"

namespace qel_variant {

// One routine of a routine list: its record, its name and which bodies it
// has (the mode flags, readable in constant expressions where the bodies'
// addresses are not).
struct ListedRecord {
  RecompDispatchEntry entry;
  std::string_view name;
  uint8_t modes;
};

template <size_t NG, size_t NV>
constexpr size_t added_count(const ListedRecord (&game)[NG], const ListedRecord (&variant)[NV], size_t ng, size_t nv) {
  size_t added = 0;
  for (size_t v = 0; v < nv; ++v) {
    bool found = false;
    for (size_t g = 0; g < ng; ++g) found = found || game[g].entry.pc24 == variant[v].entry.pc24;
    if (!found) ++added;
  }
  (void)NG;
  (void)NV;
  return added;
}

// The merged table: N = ng + added_count(...) records, then one empty record.
template <size_t N, size_t NG, size_t NV>
constexpr std::array<RecompDispatchEntry, N + 1> merge_tables(const ListedRecord (&game)[NG],
                                                              const ListedRecord (&variant)[NV], size_t ng, size_t nv) {
  std::array<RecompDispatchEntry, N + 1> t{};
  size_t n = 0;
  for (size_t g = 0; g < ng; ++g) {
    t[n] = game[g].entry;
    for (size_t v = 0; v < nv; ++v) {
      if (variant[v].entry.pc24 == game[g].entry.pc24) t[n] = variant[v].entry;
    }
    ++n;
  }
  for (size_t v = 0; v < nv; ++v) {
    bool found = false;
    for (size_t g = 0; g < ng; ++g) found = found || game[g].entry.pc24 == variant[v].entry.pc24;
    if (!found) t[n++] = variant[v].entry;
  }
  std::sort(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(n),
            [](const RecompDispatchEntry& a, const RecompDispatchEntry& b) { return a.pc24 < b.pc24; });
  t[N] = RecompDispatchEntry{0xFFFFFFFFu, {nullptr, nullptr, nullptr, nullptr}, 0};
  return t;
}

// The checks: the variant's routines have bodies, distinct addresses of 24
// bits, and a variant routine at an address of the game's carries the game
// routine's name (it takes the place of its namesake, never of another).
template <size_t NG, size_t NV>
constexpr bool variant_lists_agree(const ListedRecord (&game)[NG], const ListedRecord (&variant)[NV], size_t ng,
                                   size_t nv) {
  for (size_t v = 0; v < nv; ++v) {
    if (variant[v].modes == 0 || variant[v].entry.pc24 > 0xFFFFFF) return false;
    for (size_t w = v + 1; w < nv; ++w) {
      if (variant[w].entry.pc24 == variant[v].entry.pc24) return false;
    }
    for (size_t g = 0; g < ng; ++g) {
      if (game[g].entry.pc24 == variant[v].entry.pc24 && game[g].name != variant[v].name) return false;
    }
  }
  (void)NG;
  (void)NV;
  return true;
}

}  // namespace qel_variant
