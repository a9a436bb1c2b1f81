// Replays inputs of the state-loading fuzz target through the same harness:
// the seed inputs and every input the fuzzer found that crashed or failed a
// check. Each must load or be refused cleanly, and the frame after it must run.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "testsupport/state_fuzz.h"

namespace {

struct FuzzCase {
  const char* name;
  std::vector<uint8_t> input;
};

// GoogleTest finds this overload by argument-dependent lookup, so a failing case is shown by its
// name instead of as a dump of the struct's bytes.
void PrintTo(const FuzzCase& c, std::ostream* os) { *os << c.name; }

// One edit record is four bytes, with the offset stored low byte first: patch(5, 7, 0x80) gives 05
// 07 00 80.
std::vector<uint8_t> patch(uint8_t region, uint16_t offset, uint8_t value) {
  return {region, static_cast<uint8_t>(offset), static_cast<uint8_t>(offset >> 8), value};
}

// The five-byte header holds 0, the version and the cut as three bytes, low byte first: 120000
// (0x01D4C0) becomes C0 D4 01. Bits of cut above the 24th are dropped. The records follow with no
// count, so their order and four-byte size matter.
std::vector<uint8_t> edits(uint8_t version, uint32_t cut, const std::vector<std::vector<uint8_t>>& patches) {
  std::vector<uint8_t> out = {0, version, static_cast<uint8_t>(cut), static_cast<uint8_t>(cut >> 8),
                              static_cast<uint8_t>(cut >> 16)};
  for (const auto& p : patches) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<FuzzCase> cases() {
  return {
      {"baseline", {0}},
      {"version 4", {0, 4}},
      {"version 5", {0, 5}},
      {"version 8", {0, 8}},
      {"version 10", {0, 10}},
      {"cut in the picture unit", edits(0, 120000, {})},
      {"ring counts", edits(0, 0, {patch(5, 0, 0xFF), patch(5, 7, 0x80)})},
      {"mode 7", edits(0, 0, {patch(8, 12, 0x07), patch(8, 20, 0xC0)})},
      {"raw header only", {1, 'S', 'L', 'T', 'R', 9, 0, 0, 0}},
  };
}

class StateFuzzRegression : public ::testing::TestWithParam<FuzzCase> {
 protected:
  void SetUp() override { qel_test::state_fuzz_init(); }
  void TearDown() override { qel_test::state_fuzz_shutdown(); }
};

TEST_P(StateFuzzRegression, LoadsOrIsRefusedCleanly) {
  const std::vector<uint8_t>& input = GetParam().input;
  EXPECT_TRUE(qel_test::state_fuzz_one(input.data(), input.size()));
}

INSTANTIATE_TEST_SUITE_P(Inputs, StateFuzzRegression, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<FuzzCase>& param_info) {
                           // GoogleTest needs test names that are unique and free of spaces, so
                           // "version 10" becomes "version10". Two cases whose names differ just
                           // in spaces or punctuation would collide here.
                           std::string name;
                           for (const char* c = param_info.param.name; *c != '\0'; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

}  // namespace
