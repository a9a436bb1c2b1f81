// What fixtures check of the places where cut runs yielded (the distinct
// addresses cut_all_through returns).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

namespace qel_test {

// The yields inside [lo, hi) fall only on `given`, and each of `must` is
// among them; yields outside the range (in callees, stubs) are not looked at.
inline void expect_yields_within(const std::vector<uint32_t>& yields, uint32_t lo, uint32_t hi,
                                 const std::set<uint32_t>& given, const std::set<uint32_t>& must) {
  std::set<uint32_t> seen;
  for (const uint32_t y : yields) {
    const uint32_t a = y & 0xFFFFFF;
    if (a < lo || a >= hi) continue;
    EXPECT_TRUE(given.count(a)) << std::hex << "yield at $" << a;
    seen.insert(a);
  }
  for (const uint32_t a : must) EXPECT_TRUE(seen.count(a)) << std::hex << "no yield at $" << a;
}

// Each of `points` is among the yields (bank and address; the yields' top
// byte is not looked at).
inline void expect_yields_at(const std::vector<uint32_t>& yields, const std::vector<uint32_t>& points) {
  std::set<uint32_t> seen;
  for (const uint32_t y : yields) seen.insert(y & 0xFFFFFF);
  for (const uint32_t p : points) EXPECT_TRUE(seen.count(p & 0xFFFFFF)) << std::hex << "no yield at $" << p;
}

}  // namespace qel_test
