// The list of routines with reconstructed layouts names routines that exist.
#include <gtest/gtest.h>

#include "game/routines.h"
#include "game/unpinned_seq.h"

namespace {

TEST(UnpinnedRoutines, EveryListedRoutineHasABody) {
  for (const UnpinnedRoutine& r : kUnpinnedSeq) {
    bool found = false;
    for (size_t i = 0; i < g_dispatch_table_count; ++i) found = found || g_dispatch_table[i].pc24 == r.address;
    EXPECT_TRUE(found) << r.name;
  }
}

}  // namespace
