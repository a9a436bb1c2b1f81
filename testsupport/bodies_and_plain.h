// Two harnesses over one image: one with the routines' bodies, the other
// without any, where the interpreter runs every instruction of the listings.
// A fixture places its code in both and compares a run through the bodies
// with the wholly interpreted run.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "runtime/cpu_state.h"
#include "testsupport/diff_harness.h"
#include "testsupport/game_fixture.h"
#include "testsupport/listing_image.h"

namespace qel_test {

struct BodiesAndPlain {
  DiffHarness h;      // with the bodies
  DiffHarness plain;  // the same image, every instruction interpreted

  void place_both(const ListingImage& l) {
    h.place(l);
    plain.place(l);
  }
  void place_both(const std::string& source) {
    h.place(source);
    plain.place(source);
  }
  void place_stubs_both(const std::vector<Stub>& stubs) {
    place_stubs(h, stubs);
    place_stubs(plain, stubs);
  }
  // Every following run of either harness starts with `prepare`.
  void start_both(const std::function<void(CpuState&)>& prepare) {
    h.on_start(prepare);
    plain.on_start(prepare);
  }
};

}  // namespace qel_test
