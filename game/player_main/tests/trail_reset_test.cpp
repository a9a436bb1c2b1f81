// The partner trail's reset and re-seed: sixteen entries from the follower
// toward the leader's newest recorded position with the animation value by
// the follower's state (or 2), read index 0 and write index $20, the rest of
// the block untouched; the re-seed keeps the newest entry as entry 16. Every
// run is the bodies against the interpreter on the same image, and the
// watched words against the model of the stated steps; the stated edge
// values are also checked as literals.
#include <set>

#include "game/player_main/tests/trail_fixture.h"

namespace {

using namespace trail_fixture;

struct ResetCase {
  const char* name;
  uint32_t entry;
  uint16_t player;  // Game_CurrentPlayer: 0 or 1 -> leader slot 2, 2 -> leader slot 4
  uint16_t fx, fy, lx, ly, follower_state;
};

const std::vector<ResetCase>& reset_cases() {
  static const std::vector<ResetCase> table = {
      {"d = 160 to the right", kReset, 0, 100, 200, 260, 200, 1},
      {"d = -1 on both axes", kReset, 0, 500, 300, 499, 299, 1},
      {"d = 0: every entry on the follower", kReset, 2, 0x0400, 0x0120, 0x0400, 0x0120, 1},
      {"second character leads, follower in state $29", kReset, 2, 0x0800, 0x0100, 0x0700, 0x0180, 0x29},
      {"follower in state $27", kReset, 1, 0x0300, 0x0090, 0x0345, 0x0011, 0x27},
      {"follower in state $28", kReset, 0, 0x0300, 0x0090, 0x0200, 0x0091, 0x28},
      {"value 2 whatever the state ($29)", kResetTwo, 0, 40, 60, 90, 10, 0x29},
      {"value 2, second character leads", kResetTwo, 2, 1000, 100, 1017, 133, 0x27},
      {"distance past 2,184 pixels wraps in the sums", kReset, 0, 0x0010, 0x0020, 0x1010, 0xF000, 1},
      {"negative distance past the wrap", kReset, 0, 0x7000, 0x0100, 0x0100, 0x0100, 1},
      {"unknown player number counts as 1", kResetTwo, 7, 10, 10, 20, 20, 1},
  };
  return table;
}

Scene reset_scene(const ResetCase& c) {
  Scene s;
  const uint16_t leader = (c.player == 2) ? 4 : 2, follower = u16(leader ^ 6);
  s.set(wram::Game_CurrentPlayer, c.player);
  s.set(u16(kXPos + follower), c.fx).set(u16(kYPos + follower), c.fy);
  s.set(u16(kNewestX + leader), c.lx).set(u16(kNewestY + leader), c.ly);
  s.set(u16(kState + follower), c.follower_state);
  return s;
}

// The animation value each entry carries, from the stated rule.
uint16_t stated_value(const ResetCase& c) {
  if (c.entry == kResetTwo) return 2;
  return c.follower_state == 0x29 ? 0 : c.follower_state == 0x27 ? 0x5A : 3;
}

TEST_F(PartnerTrailTest, ResetFillsSixteenEntriesTowardTheLeader) {
  for (const ResetCase& c : reset_cases()) {
    SCOPED_TRACE(c.name);
    const Scene s = reset_scene(c);
    const MachineOutcome o = run(c.entry, s, kCallKindJsl, [](CpuState& st) {
      st.x = 0x5555;
      st.y = 0x5555;
    });
    Ram m = s.ram();
    reset_with(m, stated_value(c));
    expect_model(o, m);
    const uint16_t leader = (c.player == 2) ? 4 : 2;
    EXPECT_EQ(o.x, 0x20);
    EXPECT_EQ(o.y, leader);
    EXPECT_EQ(qel_test::word(o, kRead), 0);
    EXPECT_EQ(qel_test::word(o, kWrite), 0x20);
    for (uint16_t i = 0; i < 0x20; i = u16(i + 2)) {
      EXPECT_EQ(qel_test::word(o, u16(kRingFlags + i)), 0);
      EXPECT_EQ(qel_test::word(o, u16(kRingAnim + i)), stated_value(c));
    }
    // Words of the block that a reset leaves alone.
    for (const uint16_t a : {kStepTimer, kFollowFlags, wram::PartnerTrail_LeaderTargetXSpeed,
                             wram::PartnerTrail_LeaderXSpeed, wram::PartnerTrail_LeaderSurfaceGap,
                             wram::PartnerTrail_LeaderAnim, kFollowAnim, wram::Player_ActiveSlot, kMark}) {
      EXPECT_EQ(qel_test::word(o, a), s.ram()(a)) << hex4(a);
    }
    for (uint16_t i = 0x20; i < 0x40; i = u16(i + 2)) {
      EXPECT_EQ(qel_test::word(o, u16(kRingX + i)), s.ram()(u16(kRingX + i)));
    }
  }
}

// The stated edge values, independent of any sum.
TEST_F(PartnerTrailTest, ResetEntriesAtTheStatedPoints) {
  struct Row {
    const char* name;
    uint16_t fx, lx;
    std::vector<uint16_t> xs;  // entries 0 to 15
  };
  std::vector<uint16_t> ten, minus_one(16, 499), same(16, 0x0400);
  for (int k = 0; k < 16; ++k) ten.push_back(u16(100 + 10 * k));
  minus_one[0] = 500;
  for (const Row& r : {Row{"160 pixels: 100, 110, ... 250", 100, 260, ten}, Row{"d = -1: floor", 500, 499, minus_one},
                       Row{"d = 0", 0x0400, 0x0400, same}}) {
    SCOPED_TRACE(r.name);
    ResetCase c{r.name, kReset, 0, r.fx, 0x0050, r.lx, 0x0050, 1};
    const MachineOutcome o = run(kReset, reset_scene(c), kCallKindJsl);
    for (uint16_t k = 0; k < 16; ++k) {
      EXPECT_EQ(qel_test::word(o, u16(kRingX + 2 * k)), r.xs[k]) << "entry " << k;
      EXPECT_EQ(qel_test::word(o, u16(kRingY + 2 * k)), 0x0050) << "entry " << k;
    }
  }
}

TEST_F(PartnerTrailTest, ReSeedKeepsTheNewestEntryAfterTheSixteen) {
  struct Row {
    uint16_t write, follower_state;
  };
  for (const Row r : {Row{0x0000, 1}, Row{0x0010, 0x27}, Row{0x0006, 0x29}, Row{0x003E, 1}, Row{0x002A, 0x27},
                      Row{0x0022, 1}}) {
    SCOPED_TRACE(testing::Message() << "write index " << r.write);
    ResetCase c{"", kReSeed, 0, 0x0200, 0x0080, 0x0260, 0x0070, r.follower_state};
    Scene s = reset_scene(c);
    s.set(kWrite, r.write).set(kRead, 0x0014);
    const uint16_t saved = u16((r.write - 2) & 0x3F);
    s.set(u16(kRingX + saved), 0x0ABC).set(u16(kRingY + saved), 0x0DEF);
    s.set(u16(kRingFlags + saved), 0x0305).set(u16(kRingAnim + saved), 0x0044);
    const MachineOutcome o = run_as_model(kReSeed, s, reseed, kCallKindJsl);
    // The stated result: entry 16 is the former newest entry, write index $22.
    EXPECT_EQ(qel_test::word(o, u16(kRingX + 0x20)), 0x0ABC);
    EXPECT_EQ(qel_test::word(o, u16(kRingY + 0x20)), 0x0DEF);
    EXPECT_EQ(qel_test::word(o, u16(kRingFlags + 0x20)), 0x0305);
    EXPECT_EQ(qel_test::word(o, u16(kRingAnim + 0x20)), 0x0044);
    EXPECT_EQ(qel_test::word(o, kWrite), 0x22);
    EXPECT_EQ(qel_test::word(o, kRead), 0);
    EXPECT_EQ(o.s, 0x01FF);
  }
}

// Frame deadlines anywhere in a reset or a re-seed end as the whole run; the
// bodies yield only at the given entries.
TEST_F(PartnerTrailTest, ResetDeadlineCutsYieldAtTheEntries) {
  const std::set<uint32_t> entries = {kReSeed, kResetTwo, kReset, kResetBody};
  for (const uint32_t entry : {kReset, kResetTwo, kReSeed}) {
    SCOPED_TRACE(hex4(entry));
    ResetCase c{"", entry, 0, 0x0200, 0x0080, 0x0100, 0x0090, 0x27};
    Scene s = reset_scene(c);
    s.set(kWrite, 0x0008);
    place_all(h, "");
    h.on_start([s](CpuState&) { s.apply(); });
    qel_test::RunOptions options;
    options.call_kind = kCallKindJsl;
    const std::vector<uint32_t> yields =
        qel_test::expect_same_when_cut(h, entry, {0, 1, 30, 90, 200, 400, 800, 1600}, options);
    ASSERT_FALSE(yields.empty());
    EXPECT_EQ(yields.front() & 0xFFFFFF, entry);
    for (const uint32_t y : yields) {
      // 0: no yield; $xx:FFxx: the deadline fell after the return, in the caller.
      if (y != 0 && (y & 0xFF00) != 0xFF00) {
        EXPECT_TRUE(entries.count(y & 0xFFFFFF)) << hex4(y);
      }
    }
  }
}

// With the real slot of the character under control: the reset and the
// re-seed draw the trail from the follower (the real leader's slot XOR 6)
// toward the leader's newest position, whatever X and Y the call came with,
// with the Y the routine returns (player 3 and $7FFF count as one player).
TEST_F(PartnerTrailWithRealSlotTest, ResetFollowsTheRealLeadersSlot) {
  std::vector<ResetCase> cases = reset_cases();
  cases.push_back({"player number 3 counts as one player", kReset, 3, 0x0300, 0x0090, 0x0345, 0x0011, 1});
  cases.push_back({"player number $7FFF counts as one player", kResetTwo, 0x7FFF, 40, 60, 90, 10, 0x29});
  for (const ResetCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Scene s = reset_scene(c);
    const MachineOutcome o = run_real(c.entry, s, kCallKindJsl, [](CpuState& st) {
      st.x = 0x8181;
      st.y = 0x8181;
      st.flag_c = 1;
    });
    Ram m = s.ram();
    reset_with(m, stated_value(c));
    expect_model(o, m);
    EXPECT_EQ(o.y, (c.player == 1 || c.player == 2) ? 2 * c.player : 2);
    EXPECT_EQ(qel_test::word(o, kWrite), 0x20);
  }
  ResetCase c{"re-seed", kReSeed, 2, 0x0200, 0x0080, 0x0260, 0x0070, 0x27};
  Scene s = reset_scene(c);
  s.set(kWrite, 0x0010);
  run_real_as_model(kReSeed, s, reseed, kCallKindJsl);
}

}  // namespace
