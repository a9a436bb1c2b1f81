// What the game's tests ask of the kit for every case: the second run with
// the entry state varied (testsupport/varied_entry.h), failure messages that
// name work-RAM cells by the game's map (game/wram.h), and the game
// integration's process-wide state (the widescreen view and hooks, the margin
// proxies and the switches they keep as first read, the frame runner...) put
// back to its start after every test, so that a test that sets it leaves
// nothing to the tests after it in the same process. (Not in every
// qel_test::reset_runtime(): the harness's runs call that, after the test has
// set the view they run in.)

#include <cstdio>
#include <string>

#include "game/wram.h"
#include "host/qel1_game.h"
#include "testsupport/after_each_test.h"
#include "testsupport/varied_entry.h"
#include "testsupport/wram_names.h"

namespace {

struct Cell {
  const char* name;
  uint32_t address;
};
constexpr Cell kCells[] = {
#include "game/wram_names.inc"
};

std::string hex(uint32_t v, int digits) {
  char buf[16];
  snprintf(buf, sizeof buf, "$%0*X", digits, v);
  return buf;
}

// The names at a work-RAM offset, joined by "/".
std::string names_at(uint32_t offset) {
  std::string s;
  for (const Cell& c : kCells) {
    if ((c.address & 0x1FFFF) == offset) s += (s.empty() ? "" : "/") + std::string(c.name);
  }
  return s;
}

// A cell's name, the byte after a named word, or an actor's field.
std::string game_wram_name(uint32_t offset) {
  if (std::string n = names_at(offset); !n.empty()) return n;
  if (offset > 0) {
    if (std::string n = names_at(offset - 1); !n.empty()) return n + "+1";
  }
  for (const uint16_t base : wram::kSpriteSlotFieldBases) {
    if (offset >= base && offset < base + 0x34u) {
      const std::string n = names_at(base);
      return (n.empty() ? "field " + hex(base, 4) : n) + "[slot " + hex(offset - base, 2) + "]";
    }
  }
  return {};
}

const bool kSet = [] {
  qel_test::vary_entry_by_default() = true;
  qel_test::set_wram_namer(game_wram_name);
  qel_test::add_after_each_test(&qel1_host_reset_process_state_for_tests);
  return true;
}();

}  // namespace
