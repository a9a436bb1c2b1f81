// Checks that routines are in the game's generated dispatch table: each at
// its guest address with the one body the game's routines are written for
// (16-bit accumulator and index).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "game/routines.h"
#include "testsupport/body_checks.h"

namespace qel_test {

// The record at a guest address in the game's table, or null.
inline const RecompDispatchEntry* game_dispatch_record(uint32_t address) {
  for (size_t i = 0; i < g_dispatch_table_count; ++i) {
    if (g_dispatch_table[i].pc24 == address) return &g_dispatch_table[i];
  }
  return nullptr;
}

// Every row has its record, holding the row's M0X0 body and no other.
template <size_t N>
void expect_m0x0_records(const RoutineRow (&rows)[N]) {
  for (const RoutineRow& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << "$" << r.address);
    const RecompDispatchEntry* e = game_dispatch_record(r.address);
    ASSERT_NE(e, nullptr);
    EXPECT_NE(r.bodies[0], nullptr);
    EXPECT_EQ(e->body[0], r.bodies[0]);
    for (int mode = 1; mode < 4; ++mode) EXPECT_EQ(e->body[mode], nullptr);
  }
}

}  // namespace qel_test
