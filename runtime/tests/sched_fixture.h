// Shared set-up of the scheduler, fallback and dispatch tests: guest code in a
// synthetic image booted through the differential harness, a tier-2 journal
// in a scratch directory, and bodies that only record that they ran.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/body_kit.h"
#include "runtime/interp816.h"
#include "runtime/interp_bridge.h"
#include "runtime/interp_tier.h"
#include "testsupport/diff_harness.h"
#include "testsupport/json_lite.h"
#include "testsupport/test_env.h"

namespace qel_test {

class SchedTest : public ::testing::Test {
 protected:
  DiffHarness h;
  TempDir tmp;

  void SetUp() override { reset_runtime(); }

  // Boots the image with the harness's table; the journal goes to the scratch
  // directory. Registers: native, m = x = 0, S = $01FF, DB = $80.
  void boot(uint32_t entry = 0x809000) {
    h.boot(entry, kCallKindJsr);
    setenv("VEXARECOMP_TIER2_JOURNAL", journal_path().c_str(), 1);
  }
  std::string journal_path() const { return tmp.file("journal.jsonl"); }

  // The journal's lines, each parsed (a malformed line fails the test).
  std::vector<JsonValue> journal() const {
    std::vector<JsonValue> lines;
    std::istringstream in(read_text(journal_path()));
    std::string line;
    while (std::getline(in, line)) {
      JsonValue v;
      std::string error;
      EXPECT_TRUE(parse_json(line, &v, &error)) << error << " in " << line;
      lines.push_back(v);
    }
    return lines;
  }
  static std::string text(const JsonValue& v, const char* key) {
    const JsonValue* m = v.get(key);
    return m != nullptr ? m->string : std::string("(missing)");
  }
  static double number(const JsonValue& v, const char* key) {
    const JsonValue* m = v.get(key);
    return m != nullptr ? m->number : -1;
  }

  // Pushes a return address as a JSR/JSL would have (S ends below it).
  static void push_return(uint32_t address, uint8_t kind) {
    const uint16_t ret = static_cast<uint16_t>(address);
    if (kind == kCallKindJsl) g_ram[g_cpu.s--] = static_cast<uint8_t>(address >> 16);
    g_ram[g_cpu.s--] = static_cast<uint8_t>(ret >> 8);
    g_ram[g_cpu.s--] = static_cast<uint8_t>(ret);
  }
};

}  // namespace qel_test
