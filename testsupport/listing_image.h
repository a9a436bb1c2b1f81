// The bytes of a guest listing, as the body generator assembled them, for
// tests that place the same code in a synthetic image (or a flat bus) that
// the bodies were generated from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>

namespace qel_test {

struct ListingChunk {
  uint32_t address;  // 24-bit guest address of the first byte
  const uint8_t* bytes;
  size_t size;
};

struct ListingLabel {
  const char* name;
  uint32_t address;
};

// A named list of computed-transfer targets (`.targets NAME ...`).
struct ListingTargets {
  const char* name;
  const uint32_t* addresses;
  size_t count;
};

struct ListingImage {
  const char* path;
  const ListingChunk* chunks;
  size_t chunk_count;
  const ListingLabel* labels;  // the listing's labels and its routines' entries
  size_t label_count;
  const ListingTargets* target_lists = nullptr;
  size_t target_list_count = 0;

  // A target list by its name; throws std::out_of_range naming it.
  const ListingTargets& targets(const char* name) const {
    for (size_t i = 0; i < target_list_count; ++i) {
      if (std::strcmp(target_lists[i].name, name) == 0) return target_lists[i];
    }
    throw std::out_of_range(std::string("no target list `") + name + "` in " + path);
  }

  // The address of a label or routine; throws std::out_of_range naming it.
  uint32_t label(const char* name) const {
    for (size_t i = 0; i < label_count; ++i) {
      if (std::strcmp(labels[i].name, name) == 0) return labels[i].address;
    }
    throw std::out_of_range(std::string("no label `") + name + "` in " + path);
  }
  template <class Put>
  void each_byte(Put put) const {
    for (size_t c = 0; c < chunk_count; ++c) {
      for (size_t i = 0; i < chunks[c].size; ++i) put(chunks[c].address + static_cast<uint32_t>(i), chunks[c].bytes[i]);
    }
  }
};

}  // namespace qel_test
