// Fuzz target: loads a state from memory into a console over a synthetic
// image, checks that a refused load leaves the console untouched and an
// accepted one round-trips, then runs and draws a frame. The input format is
// described in testsupport/state_fuzz.h.
#include <cstdint>
#include <cstdlib>

#include "testsupport/state_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qel_test::state_fuzz_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!qel_test::state_fuzz_one(data, size)) abort();
  return 0;
}
