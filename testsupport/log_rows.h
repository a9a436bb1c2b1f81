// Rows a game fixture reads: the stubs' log rows of one callee.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace qel_test {

// The rows of a log (read_rows) whose tag is `tag`, in order.
template <class Row>
std::vector<Row> with_tag(const std::vector<Row>& rows, uint16_t tag) {
  std::vector<Row> out;
  for (const Row& r : rows) {
    if (r.tag == tag) out.push_back(r);
  }
  return out;
}

// The tags of a log's rows (read_rows), in order.
template <class Row>
std::vector<uint16_t> tags(const std::vector<Row>& rows) {
  std::vector<uint16_t> out;
  for (const Row& r : rows) out.push_back(r.tag);
  return out;
}

// The tags stubs at these callees' addresses log by default (each address's
// low word), in order: what a log's tags() is compared with.
inline std::vector<uint16_t> tags_of(std::initializer_list<uint32_t> callees) {
  std::vector<uint16_t> out;
  for (const uint32_t c : callees) out.push_back(static_cast<uint16_t>(c));
  return out;
}

}  // namespace qel_test
