/*
 * Compares work RAM at a run's entry and end byte by byte and lists the changes and register
 * writes that the declaration does not cover. An empty text means that all was declared, and both
 * forms of expect_declared_changes check for it, one running the routine first, the other taking a
 * finished outcome. A byte rewritten with its old value does not show.
 */
#include "testsupport/declared_changes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

#include "testsupport/body_checks.h"
#include "testsupport/wram_names.h"
#include "testsupport/wram_pattern.h"

namespace qel_test {

namespace {

std::string hex(uint32_t v, int digits) {
  char buf[16];
  snprintf(buf, sizeof buf, "$%0*X", digits, v);
  return buf;
}

// The mask takes full addresses as well as offsets: $7F:8000 becomes $18000. The end is exclusive.
bool in(const std::vector<Cells>& cells, uint32_t offset) {
  return std::any_of(cells.begin(), cells.end(),
                     [offset](const Cells& c) { return offset >= (c.at & 0x1FFFF) && offset < (c.at & 0x1FFFF) + c.size; });
}

// Whether the run started from the pattern (the case's own fields aside).
bool started_from_pattern(const std::vector<uint8_t>& ram) {
  size_t same = 0;
  for (uint32_t i = 0; i < ram.size(); ++i) same += ram[i] == pattern_byte(i);
  // More than half must match: of 131072 bytes, 65536 matches are not enough.
  return same * 2 > ram.size();
}

}  // namespace

std::string undeclared_changes(const DiffHarness& h, const MachineOutcome& o, const DeclaredChanges& d) {
  std::ostringstream out;
  const std::vector<uint8_t>& before = o.entry.wram;
  // The loops below index both images with one offset, so their sizes must agree.
  if (before.size() != o.wram.size()) return "the run has no entry snapshot\n";
  if (!started_from_pattern(before)) out << "the run did not start from the pattern\n";

  // What is always allowed.
  std::vector<Cells> allowed = d.results;
  allowed.insert(allowed.end(), d.scratch.begin(), d.scratch.end());
  const uint32_t s = o.entry.s;
  // Clamped so the range cannot start below offset 0. With S = $01FF and a depth of $40 it covers
  // $01C0 to $01FF.
  const uint32_t depth = std::min(d.stack_depth, s + 1);
  allowed.push_back({s + 1 - depth, depth});
  const uint32_t count_at = d.log_count & 0x1FFFF;
  allowed.push_back({count_at, 2});
  // The size is the count the run left, so bytes past the log's filled part still get reported.
  allowed.push_back({d.log_base & 0x1FFFF, get(o.wram, count_at)});
  // Relative to the direct page register at entry, wrapping within the first 64K.
  for (const uint8_t offset : h.stub_scratch()) allowed.push_back({static_cast<uint32_t>(o.entry.d + offset) & 0xFFFF, 2});

  size_t count = 0;
  std::ostringstream cells;
  for (uint32_t i = 0; i < o.wram.size(); ++i) {
    if (before[i] == o.wram[i] || in(allowed, i)) continue;
    // Every change is counted, but only the first 16 are spelled out.
    if (count++ < 16) {
      cells << "  " << wram_label(i) << ": " << hex(before[i], 2) << " -> " << hex(o.wram[i], 2) << "\n";
    }
  }
  if (count != 0) {
    out << count << " bytes of work RAM changed that are neither a result nor scratch:\n"
        << cells.str() << (count > 16 ? "  ...\n" : "");
  }

  // Registers written, in address order: how often and the last value.
  std::map<uint16_t, std::pair<size_t, uint8_t>> written;
  for (const auto* log : {&o.bbus_writes, &o.io_writes}) {
    for (const RegisterWrite& w : *log) {
      if (std::find(d.io.begin(), d.io.end(), w.address) != d.io.end()) continue;
      auto& [times, last] = written[w.address];
      ++times;
      last = w.value;
    }
  }
  for (const auto& [address, what] : written) {
    out << "register " << hex(address, 4) << " written " << what.first << (what.first == 1 ? " time" : " times")
        << " (last " << hex(what.second, 2) << "), not declared\n";
  }
  return out.str();
}

MachineOutcome expect_declared_changes(DiffHarness& h, uint32_t entry, const DeclaredChanges& d, RunOptions options) {
  // Forced on, because a run that did not start from the pattern is itself reported.
  options.patterned = true;
  const MachineOutcome o = run_both(h, entry, options);
  EXPECT_EQ(undeclared_changes(h, o, d), "");
  return o;
}

void expect_declared_changes(const DiffHarness& h, const MachineOutcome& o, const DeclaredChanges& d) {
  EXPECT_EQ(undeclared_changes(h, o, d), "");
}

}  // namespace qel_test
