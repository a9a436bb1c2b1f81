// The level-number substitution: level $47 becomes $4C when bit 0 of the
// progress word at $05EB is set; every other number, and $47 without the
// bit, stays. X and Y are kept.
#include "game/level_load/tests/helpers_fixture.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace helpers_test;

constexpr uint32_t kSubstitute = 0xB98766;

TEST(LevelSubstitution, Level47BecomesLevel4CWhenTheBitIsSet) {
  qel_test::reset_runtime();
  DiffHarness h;
  place_helpers(h);
  struct Case {
    uint16_t level, progress, after;
  };
  const std::vector<Case> cases = {
      {0x47, 0x0001, 0x4C}, {0x47, 0xFFFF, 0x4C}, {0x47, 0x0000, 0x47}, {0x47, 0xFFFE, 0x47},
      {0x46, 0x0001, 0x46}, {0x4C, 0x0001, 0x4C}, {0x147, 0x0001, 0x147}, {0x00, 0x0001, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.level << " " << c.progress);
    h.on_start([&c](CpuState& cpu) {
      qel_test::set_wram16(0x7E003E, c.level);
      qel_test::set_wram16(0x7E05EB, c.progress);
      cpu.x = 0x1111;
      cpu.y = 0x2222;
      cpu.db = 0x80;
    });
    const MachineOutcome o = run_both(h, kSubstitute, {.call_kind = kCallKindJsl});
    EXPECT_EQ(word(o, 0x3E), c.after);
    EXPECT_EQ(word(o, 0x05EB), c.progress);
    EXPECT_EQ(o.x, 0x1111);
    EXPECT_EQ(o.y, 0x2222);
    EXPECT_EQ(o.s, 0x01FF);
    qel_test::expect_declared_changes(h, kSubstitute, {.results = {qel_test::dp_cells(0x3E)}},
                                      {.call_kind = kCallKindJsl});
  }
  const std::vector<uint32_t> yields = expect_same_when_cut(h, kSubstitute, {0, 20, 40}, {.call_kind = kCallKindJsl});
  EXPECT_EQ(yields.front(), kSubstitute);
}

}  // namespace
