// Rows a game fixture reads: the stubs' log rows of one callee.
#pragma once

#include <cstdint>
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

}  // namespace qel_test
