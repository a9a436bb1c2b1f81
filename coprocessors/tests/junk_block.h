// A save block of random bytes loaded into a chip, as a damaged or foreign
// state file would hand it over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "runtime/saveload.h"

namespace coprocessor_test {

template <typename Chip>
void load_junk_block(Chip* chip, size_t size, void (*saveload)(Chip*, SaveLoadStream*), std::mt19937& rng) {
  std::vector<uint8_t> junk(size);
  for (uint8_t& b : junk) b = static_cast<uint8_t>(rng());
  SaveLoadStream load = saveload_memory_stream(junk.data(), junk.size(), false);
  saveload(chip, &load);
}

}  // namespace coprocessor_test
