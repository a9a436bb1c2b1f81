// The test base the ridden objects' fixtures share: a harness and a machine
// carried from call to call, and the image a fixture's SetUp places.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

#include "testsupport/diff_harness.h"
#include "testsupport/game_fixture.h"
#include "testsupport/listing_image.h"
#include "testsupport/test_env.h"

namespace ridden_objects_tests {

template <class Machine>
class RiddenRig : public ::testing::Test {
 protected:
  qel_test::DiffHarness h;
  Machine m;
  // On a fresh runtime: the listings with their routines' bodies, the stubs
  // and the ROM tables.
  template <size_t N>
  void place_image(std::initializer_list<const qel_test::ListingImage*> listings, const qel_test::RoutineRow (&rows)[N],
                   const std::vector<qel_test::Stub>& stubs, const std::string& tables) {
    qel_test::reset_runtime();
    qel_test::place_listings(h, listings, rows);
    qel_test::place_stubs(h, stubs);
    h.place(tables);
  }
};

}  // namespace ridden_objects_tests
