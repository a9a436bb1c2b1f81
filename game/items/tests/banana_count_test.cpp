// The add-a-banana step: A bananas added to Player_BananaCount, the count
// kept at or below 999, A = the stored count and the carry set when the sum
// reached 999; the far entry gives the same to callers of other banks.
#include "game/items/tests/collectibles_fixture.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace collectibles_test;

constexpr uint32_t kNear = 0xBFD8DE, kFar = 0xBFD8DA;

struct AddCase {
  uint16_t count, add;
};
const AddCase kAddCases[] = {
    {500, 1}, {998, 1}, {999, 1}, {995, 10}, {0, 0}, {400, 0}, {999, 0}, {1200, 0}, {0xFFFF, 2}, {0, 999},
};

class BananaCountTest : public CollectiblesTest {};

// Every pay-out, by either entry: the count grows by A, never beyond 999.
TEST_F(BananaCountTest, BananaPayOutAddsToTheCountCappedAt999) {
  for (const AddCase& c : kAddCases) {
    for (const uint32_t entry : {kNear, kFar}) {
      SCOPED_TRACE(testing::Message() << c.count << " + " << c.add << " at " << std::hex << entry);
      start([c](CpuState& cpu) {
        set16(wram::Player_BananaCount, c.count);
        cpu.a = c.add;
        cpu.x = 0x1234;
        cpu.y = 0x5678;
      });
      const MachineOutcome o = both(entry, entry == kNear ? kCallKindJsr : kCallKindJsl);
      const uint32_t sum = (uint32_t{c.count} + c.add) & 0xFFFF;
      const uint16_t expected = sum >= 999 ? 999 : static_cast<uint16_t>(sum);
      EXPECT_EQ(word(o, wram::Player_BananaCount), expected);
      EXPECT_EQ(o.a, expected);
      EXPECT_EQ(o.flag_c, sum >= 999 ? 1 : 0);
      EXPECT_EQ(o.x, 0x1234);
      EXPECT_EQ(o.y, 0x5678);
      // From the pattern only `Player_BananaCount` changes.
      qel_test::expect_declared_changes(h, entry, {.results = {qel_test::wram_cells(wram::Player_BananaCount)}},
                                        {.call_kind = entry == kNear ? kCallKindJsr : kCallKindJsl});
    }
  }
}

TEST_F(BananaCountTest, DeadlinesEndAsTheWholeRun) {
  start([](CpuState& cpu) {
    set16(wram::Player_BananaCount, 998);
    cpu.a = 5;
  });
  const std::vector<uint32_t> yields = cut_all_through(kFar, kCallKindJsl, 4);
  EXPECT_TRUE(has(yields, kFar));
  EXPECT_TRUE(has(yields, kNear));
}

}  // namespace
