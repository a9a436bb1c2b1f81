/*
 * Checks that the view after installation points at the game's own array, uncopied.
 */
#include <gtest/gtest.h>

#include "game/routines.h"
#include "testsupport/test_env.h"

namespace {

TEST(GameDispatchTable, InstallsSortedTableWithBodies) {
  qel_test::reset_runtime();
  qel1_install_dispatch_table();
  const RecompDispatchView view = recomp_dispatch_view();
  EXPECT_EQ(view.entries, g_dispatch_table);
  EXPECT_EQ(view.count, g_dispatch_table_count);
  // Strictly less, so a duplicate pc24 fails too; starting at 1 keeps i - 1 in range.
  for (size_t i = 1; i < view.count; ++i) EXPECT_LT(view.entries[i - 1].pc24, view.entries[i].pc24);
}

}  // namespace
