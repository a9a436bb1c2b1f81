// The checks of the HD pack list fuzz target, shared with the test that
// replays its corpus. The first input byte chooses the reader (preload list,
// centre index, silhouette index); the rest is the file. Returns false when an
// accepted list breaks its rules: exactly well-formed keys, 1..65536 of them,
// in strictly ascending order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host/hd_pack.h"
#include "host/hd_scene_model.h"

inline bool hd_pack_index_fuzz_one(const uint8_t* data, size_t size) {
  if (size == 0) return true;
  const char* text = reinterpret_cast<const char*>(data + 1);
  const size_t length = size - 1;
  if (data[0] % 3 == 0) {
    std::vector<qel1hd::HdKeyText> keys;
    if (!qel1hd::HdParsePreloadList(text, length, &keys, nullptr)) return true;
    if (keys.empty() || keys.size() > qel1hd::kPackListMax) return false;
    for (size_t i = 0; i < keys.size(); ++i) {
      if (!qel1hd::HdIsKey(keys[i].text, strlen(keys[i].text))) return false;
      if (i > 0 && strcmp(keys[i - 1].text, keys[i].text) >= 0) return false;
    }
    return true;
  }
  std::vector<qel1hd::HdAliasText> entries;
  if (!qel1hd::HdParseAliasIndex(text, length, data[0] % 3 == 1 ? "ZTHCv001" : "ZTHOs001", &entries, nullptr)) {
    return true;
  }
  if (entries.empty() || entries.size() > qel1hd::kPackListMax) return false;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!qel1hd::HdIsKey(entries[i].alias, strlen(entries[i].alias))) return false;
    if (!qel1hd::HdIsKey(entries[i].key, strlen(entries[i].key))) return false;
    if (i > 0 && strcmp(entries[i - 1].alias, entries[i].alias) >= 0) return false;
  }
  return true;
}
