// A machine whose stubs' log a fixture reads as rows of its own row type.
#pragma once

#include <cstdint>
#include <vector>

#include "testsupport/game_fixture.h"
#include "testsupport/log_rows.h"

namespace qel_test {

// `Row` as read_rows reads it (the tag, then the logged words).
template <class Row>
struct RowMachine : GameMachine {
  // The whole log, in order.
  std::vector<Row> log() const { return rows<Row>(); }
  // The calls with one tag, in order.
  std::vector<Row> calls(uint16_t tag) const { return with_tag(log(), tag); }
};

}  // namespace qel_test
