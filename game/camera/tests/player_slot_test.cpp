// The slot offset of the character under control: Y and A for every kind of
// Game_CurrentPlayer, the flags callers may test, the registers that stay,
// the near entry from bank $80 and the far entry from any bank.
#include "game/camera/tests/camera_fixture.h"

namespace {

using namespace camera_test;

constexpr uint32_t kNear = 0x809BA0;
constexpr uint32_t kFar = 0x809B9C;

class PlayerSlotTest : public ListingTest {
 protected:
  void SetUp() override { load(qel_listing::camera_player_slot, kPlayerSlot); }
  // Entry state: the player, X and D and the data bank to keep, C and V set
  // so that "as on entry" shows.
  void start(uint16_t player, uint8_t data_bank = 0x80) {
    m.on_start([player, data_bank](CpuState& c) {
      set16(wram::Game_CurrentPlayer, player);
      c.x = 0x1357;
      c.a = 0xAAAA;
      c.y = 0x5555;
      c.db = data_bank;
      c.flag_c = 1;
      c.flag_v = 1;
    });
  }
};

struct Case {
  uint16_t player, y, a;
  int n, z, c;  // -1: not stated
};
const Case kCases[] = {
    {0x0000, 0x0002, 0x0000, 0, 1, 1},   // one-player game: Y = 2, A = 0, C as on entry
    {0x0001, 0x0002, 0x0002, 0, 0, 0},   // player 1 of two
    {0x0002, 0x0004, 0x0004, 0, 0, 0},   // player 2 of two
    {0x0003, 0x0002, 0x0003, 0, 1, 1},   // 3 - 3 = 0: not negative
    {0x7FFF, 0x0002, 0x7FFF, 0, 0, 1},
    {0x8002, 0x0002, 0x8002, 0, 0, 1},   // $8002 - 3 = $7FFF has bit 15 clear
    {0x8003, 0x0006, 0x0006, -1, -1, 1},  // $8000: doubled, the carry takes bit 15
    {0xFFFF, 0xFFFE, 0xFFFE, 1, 0, 1},
};

TEST_F(PlayerSlotTest, SlotAccumulatorAndFlagsForEveryKindOfPlayer) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << std::hex << "player $" << c.player);
    start(c.player);
    // Registers only: nothing in memory changes.
    const MachineOutcome o = run_all_ways(m, kNear, {.patterned = true});
    qel_test::expect_declared_changes(m.h, o, {});
    EXPECT_EQ(o.y, c.y);
    EXPECT_EQ(o.a, c.a);
    if (c.n >= 0) {
      EXPECT_EQ(o.flag_n, c.n);
    }
    if (c.z >= 0) {
      EXPECT_EQ(o.flag_z, c.z);
    }
    if (c.c >= 0) {
      EXPECT_EQ(o.flag_c, c.c);
    }
    EXPECT_EQ(o.flag_v, 1);
    EXPECT_EQ(o.x, 0x1357);
    EXPECT_EQ(o.d, 0x0000);
    EXPECT_EQ(o.db, 0x80);
    EXPECT_EQ(o.s, 0x01FF);
  }
}

// Callers in every bank: the long entry, called from code of other banks and
// with any data bank that reaches WRAM, returns exactly what the near entry
// returns, and runs as bodies (the interpreter only runs the caller).
TEST_F(PlayerSlotTest, TheFarEntryReturnsWhatTheNearEntryReturnsFromAnyBank) {
  for (const uint16_t player : {0x0000, 0x0002, 0x0003, 0xFFFF}) {
    start(player);
    m.set_caller_bank(0x80);
    const MachineOutcome near = m.h.run(kNear);
    for (const uint8_t bank : {0x80, 0x81, 0xB5, 0xBC, 0xBF}) {
      for (const uint8_t data_bank : {0x80, 0x7E, 0x00, 0xB5}) {
        SCOPED_TRACE(testing::Message() << std::hex << "player $" << player << " from bank $" << int(bank)
                                        << " with data bank $" << int(data_bank));
        start(player, data_bank);
        m.set_caller_bank(bank);
        const MachineOutcome far = run_all_ways(m, kFar, {.call_kind = kCallKindJsl});
        EXPECT_EQ(far.a, near.a);
        EXPECT_EQ(far.x, near.x);
        EXPECT_EQ(far.y, near.y);
        EXPECT_EQ(far.flag_n, near.flag_n);
        EXPECT_EQ(far.flag_z, near.flag_z);
        EXPECT_EQ(far.flag_c, near.flag_c);
        EXPECT_EQ(far.flag_v, near.flag_v);
        EXPECT_EQ(far.db, data_bank);
        EXPECT_EQ(far.pb, bank);
        EXPECT_EQ(far.s, 0x01FF);
        EXPECT_LE(far.interpreted_instructions, 3u);  // the caller's JSL and WAI
      }
    }
  }
}

TEST_F(PlayerSlotTest, DeadlinesYieldAtTheStepsAndResume) {
  start(0x0002);
  expect_yields_at(cut_everywhere(m.h, kNear), {kNear, 0x809BA8, 0x809BAD});
  start(0x0000);
  expect_yields_at(cut_everywhere(m.h, kNear), {kNear, 0x809BAF});
  start(0x0001);
  m.set_caller_bank(0xB5);
  expect_yields_at(cut_everywhere(m.h, kFar, {.call_kind = kCallKindJsl}), {kFar, kNear, 0x809B9F});
}

}  // namespace
