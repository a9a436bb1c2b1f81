// The game's dispatch table, made at compile time from every subsystem's
// routine list: sorted by address and checked for order, uniqueness and at
// least one body per record. Also the plain-named dispatcher of each routine.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "game/bodies.h"
#include "game/plain_dispatch.h"
#include "game/routines.h"

namespace {

#define QEL_ROUTINE(name, address, m0x0, m0x1, m1x0, m1x1) \
  RecompDispatchEntry{address, {QEL_BODY(name, M0X0, m0x0), QEL_BODY(name, M0X1, m0x1), QEL_BODY(name, M1X0, m1x0), QEL_BODY(name, M1X1, m1x1)}, 0},
constexpr RecompDispatchEntry kUnsorted[] = {
#include "game/all_routines.inc"
    RecompDispatchEntry{0xFFFFFFFFu, {nullptr, nullptr, nullptr, nullptr}, 0},  // keeps the array non-empty
};
#undef QEL_ROUTINE

constexpr size_t kCount = std::size(kUnsorted) - 1;

constexpr std::array<RecompDispatchEntry, kCount + 1> sorted_table() {
  std::array<RecompDispatchEntry, kCount + 1> t{};
  for (size_t i = 0; i < kCount + 1; ++i) t[i] = kUnsorted[i];
  std::sort(t.begin(), t.begin() + kCount, [](const RecompDispatchEntry& a, const RecompDispatchEntry& b) {
    return a.pc24 < b.pc24;
  });
  return t;
}

constexpr std::array<RecompDispatchEntry, kCount + 1> kSorted = sorted_table();

// The checks read the lists' own mode flags: whether a function's address is
// null is not a constant expression in every build (sanitizers, interposable
// symbols), the flags always are.
struct ListedRoutine {
  uint32_t pc24;
  uint8_t modes;
};
#define QEL_ROUTINE(name, address, m0x0, m0x1, m1x0, m1x1) \
  ListedRoutine{address, static_cast<uint8_t>((m0x0) | (m0x1) << 1 | (m1x0) << 2 | (m1x1) << 3)},
constexpr ListedRoutine kListed[] = {
#include "game/all_routines.inc"
    ListedRoutine{0xFFFFFFFFu, 0},
};
#undef QEL_ROUTINE

constexpr bool table_is_valid() {
  std::array<ListedRoutine, kCount + 1> t{};
  for (size_t i = 0; i < kCount + 1; ++i) t[i] = kListed[i];
  std::sort(t.begin(), t.begin() + kCount, [](const ListedRoutine& a, const ListedRoutine& b) { return a.pc24 < b.pc24; });
  for (size_t i = 0; i < kCount; ++i) {
    if (t[i].pc24 > 0xFFFFFF) return false;
    if (i > 0 && t[i - 1].pc24 >= t[i].pc24) return false;  // sorted, no duplicates
    if (t[i].modes == 0) return false;
  }
  return true;
}
static_assert(table_is_valid(), "routine lists: duplicate address, address above 24 bits, or a routine without bodies");

}  // namespace

const RecompDispatchEntry* const g_dispatch_table = kSorted.data();
const size_t g_dispatch_table_count = kCount;

void qel1_install_dispatch_table() { recomp_dispatch_set_view({kSorted.data(), kCount}); }

void qel_plain_dispatch_leaked(uint32_t result, const char* name) {
  fprintf(stderr, "[recomp] non-local-return SKIP_%d leaked past void alias %s\n", static_cast<int>(result), name);
  abort();
}

#define QEL_ROUTINE QEL_PLAIN_DISPATCHER
#include "game/all_routines.inc"
#undef QEL_ROUTINE
