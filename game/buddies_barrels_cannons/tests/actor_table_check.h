// The check the buddy and keg tests make of a step that leaves the actors
// alone: the actor table and the per-character words (work RAM $0400 to
// $1FFF) as a test expects them, and no callee called.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ios>

#include "game/wram.h"

namespace bbc_checks {

template <class Machine>
void expect_table_as_and_no_calls(const Machine& got, const Machine& want) {
  for (uint32_t a = 0x0400; a < 0x2000; a += 2) ASSERT_EQ(got(a), want(a)) << std::hex << a;
  EXPECT_TRUE(got.log().empty());
}

// An event step that only takes the actor's event: its hit event cleared,
// nothing else changed, nothing called.
template <class Machine>
void expect_only_event_cleared(const Machine& before, const Machine& after, uint16_t slot) {
  Machine want = before;
  want.set_field(wram::Sprite_HitEvent, slot, 0);
  expect_table_as_and_no_calls(after, want);
}

}  // namespace bbc_checks
