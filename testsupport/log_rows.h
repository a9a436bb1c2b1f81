// Rows a game fixture reads: the stubs' log rows of one callee, and a
// routine list's plain-named dispatchers with their names, for the
// dispatcher checks.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/dispatch.h"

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

// A routine's plain-named dispatcher with its name and guest address, as
// rows from a listing's routine list:
//   #define QEL_ROUTINE QEL_TEST_DISPATCHER_ROW
//   const DispatcherRow kDispatchers[] = {
//   #include "game/<folder>/<family>.routines.inc"
//   };
struct DispatcherRow {
  const char* name;
  uint32_t address;
  RecompBody dispatcher;
};
#define QEL_TEST_DISPATCHER_ROW(name, address, m0x0, m0x1, m1x0, m1x1) ::qel_test::DispatcherRow{#name, address, name},

}  // namespace qel_test
