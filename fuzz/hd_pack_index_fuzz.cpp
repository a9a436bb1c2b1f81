// Fuzz target for the HD pack's text list readers (preload list, centre and
// silhouette indexes); the checks are in hd_pack_index_harness.h.
#include <cstdlib>

#include "fuzz/hd_pack_index_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!hd_pack_index_fuzz_one(data, size)) abort();
  return 0;
}
