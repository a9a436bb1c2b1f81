// The follow state's playback step: the follower onto the entry at the read
// index, the ground probe, and the read index moved on one entry at every
// call off the surface, and on the surface by the distance latch (bit 3) or
// the forced advance (bit 5), never onto the write index. Bodies against
// the interpreter, the watched words against the model of the stated steps,
// and the stated outcomes as literals.
#include <functional>

#include "game/player_main/tests/trail_fixture.h"

namespace {

using namespace trail_fixture;
using qel_test::word;

// The follower as the playback step finds it: flipped, its read entry with
// flags $0104 and animation $21, the step timer and the probe's gap.
struct Step : TrailFollower {
  uint16_t gap = 0, timer = 0x0001;
  Step() {
    oam = 0x4000;
    entry_flags = 0x0104;
    entry_anim = 0x0021;
  }
  Scene scene() const {
    Scene s = TrailFollower::scene();
    s.set(kStepTimer, timer).set(kProbeGap, gap);
    return s;
  }
};

enum Advance { kStays, kInAir, kOnSurface };

struct StepCase {
  const char* name;
  std::function<void(Step&)> change;
  Advance advance;
  uint16_t flags_after;  // the follower flags with the turn request masked out
};

const std::vector<StepCase>& step_cases() {
  static const std::vector<StepCase> table = {
      {"in the air: one entry on, bit 1", [](Step& s) { s.gap = 0x0005; }, kInAir, 0x0002},
      {"in the air below the surface", [](Step& s) { s.gap = 0xFFF0; s.flags = 0x0008; }, kInAir, 0x000A},
      {"in the air, caught up", [](Step& s) { s.gap = 1; s.read = 0x0E; s.entry_x = 0x0180; }, kStays, 0x0000},
      {"in the air, read index $3E wraps to 0", [](Step& s) { s.gap = 2; s.read = 0x3E; s.write = 0x20; }, kInAir, 0x0002},
      {"in the air, bits 3 and 5 untouched", [](Step& s) { s.gap = 2; s.flags = 0x0028; }, kInAir, 0x002A},
      {"surface, 27 behind, latched: latch cleared", [](Step& s) { s.newest_x = u16(s.entry_x + 27); s.flags = 0x0008; }, kStays, 0x0000},
      {"surface, 28 behind, unlatched: latch set", [](Step& s) { s.newest_x = u16(s.entry_x + 28); }, kStays, 0x0008},
      {"surface, 28 behind, latched: advance", [](Step& s) { s.newest_x = u16(s.entry_x + 28); s.flags = 0x0008; }, kOnSurface, 0x000C},
      {"surface, 28 ahead, latched: advance", [](Step& s) { s.newest_x = u16(s.entry_x - 28); s.flags = 0x0009; }, kOnSurface, 0x000D},
      {"surface, 27 ahead, unlatched: stays", [](Step& s) { s.newest_x = u16(s.entry_x - 27); }, kStays, 0x0000},
      {"surface, $8000 away, latched: advance", [](Step& s) { s.newest_x = u16(s.entry_x + 0x8000); s.flags = 0x0008; }, kOnSurface, 0x000C},
      {"surface, on the newest X: no turn test", [](Step& s) { s.newest_x = s.entry_x; s.flags = 0x0008; s.partner_x = 0; }, kStays, 0x0000},
      {"surface, forced: bit 5 consumed, advance", [](Step& s) { s.newest_x = s.entry_x; s.flags = 0x0020; }, kOnSurface, 0x0004},
      {"surface, forced while latched and close", [](Step& s) { s.newest_x = u16(s.entry_x + 3); s.flags = 0x0028; }, kOnSurface, 0x000C},
      {"surface, forced but caught up", [](Step& s) { s.read = 0x0E; s.entry_x = 0x0180; s.flags = 0x0020; }, kStays, 0x0000},
      {"surface, latched, caught up: latch cleared", [](Step& s) { s.read = 0x0E; s.newest_x = 0x0180; s.entry_x = 0x0180; s.partner_x = 0; s.flags = 0x0008; }, kStays, 0x0000},
      {"surface, caught up with an unmasked read index", [](Step& s) { s.read = 0x4E; s.entry_x = 0x0180; s.flags = 0x0001; }, kStays, 0x0001},
      {"surface, read index $3E latched: wraps to 0", [](Step& s) { s.read = 0x3E; s.write = 0x08; s.newest_x = u16(s.entry_x + 40); s.flags = 0x0008; }, kOnSurface, 0x000C},
      {"lead character follows", [](Step& s) { s.slot = 2; s.gap = 7; s.oam = 0; }, kInAir, 0x0002},
  };
  return table;
}

TEST_F(PartnerTrailTest, PlaybackStepMovesTheFollowerAlongTheTrail) {
  for (const StepCase& c : step_cases()) {
    SCOPED_TRACE(c.name);
    Step p;
    c.change(p);
    const Scene s = p.scene();
    const MachineOutcome o = run_as_model(kPlayback, s, playback);
    // Stated results, as literals.
    expect_follower_placed(o, p.slot, p.entry_x, p.entry_y, p.x, p.y, 0x0021, 0x0104);
    EXPECT_EQ(word(o, u16(kGap + p.slot)), p.gap);
    EXPECT_EQ(word(o, kProbeCount), 1);
    EXPECT_EQ(o.x, p.slot);
    const uint16_t next = u16((p.read + 2) & 0x3F);
    EXPECT_EQ(word(o, kRead), c.advance == kStays ? p.read : next);
    EXPECT_EQ(word(o, kStepTimer), c.advance == kOnSurface ? 3 : p.timer);
    EXPECT_EQ(word(o, kFollowFlags) & ~0x0010, c.flags_after);
    EXPECT_NE(word(o, kRead), p.write);
  }
}

// Caught up (the read index one entry before the write index, masked or
// not): the follower stands on the newest entry, so the distance is 0; on
// the surface bit 5 is still consumed, or else the latch cleared, while the
// index, bits 1 and 2 and the step timer stay.
TEST_F(PartnerTrailTest, PlaybackAtTheWriteIndexStillHandlesTheBits) {
  struct Row {
    uint16_t read, flags, gap;
  };
  for (const Row r : {Row{0x0E, 0x0008, 0}, Row{0x0E, 0x0020, 0}, Row{0x4E, 0x0028, 0}, Row{0x0E, 0x0003, 0},
                      Row{0x0E, 0x0028, 9}}) {
    SCOPED_TRACE(testing::Message() << "read " << r.read << " flags " << r.flags << " gap " << r.gap);
    Step p;
    p.read = r.read;
    p.write = 0x10;
    p.entry_x = p.newest_x;
    p.flags = r.flags;
    p.gap = r.gap;
    const Scene s = p.scene();
    const MachineOutcome o = run_as_model(kPlayback, s, playback);
    EXPECT_EQ(word(o, kRead), r.read);
    EXPECT_EQ(word(o, kStepTimer), p.timer);
    // On the surface a forced step consumes bit 5 and leaves the latch; an
    // unforced one clears the latch (the distance is below 28).
    const uint16_t surface = (r.flags & 0x0020) ? (r.flags & ~0x0020) : (r.flags & ~0x0008);
    EXPECT_EQ(word(o, kFollowFlags), r.gap ? r.flags : surface);
  }
}

// Two calls in one frame can move the read index by two entries.
TEST_F(PartnerTrailTest, TwoPlaybackCallsAdvanceTwoEntries) {
  const std::string twice = R"(
org $BF:F000
JSR $C42D; JSR $C42D; RTS
)";
  Step p;
  p.gap = 4;
  const Scene s = p.scene();
  const MachineOutcome o = run(0xBFF000, s, kCallKindJsr, {}, twice);
  Ram m = s.ram();
  playback(m);
  playback(m);
  expect_model(o, m);
  EXPECT_EQ(word(o, kRead), p.read + 4);
  EXPECT_EQ(word(o, kProbeCount), 2);
}

TEST_F(PartnerTrailTest, PlaybackDeadlineCutsEndAsTheWholeRun) {
  Step air;
  air.gap = 3;
  air.partner_x = 0;
  expect_cuts(kPlayback, air.scene(), kCallKindJsr, {0, 1, 50, 150, 300, 600});
  Step latched;
  latched.newest_x = u16(latched.entry_x - 40);
  latched.flags = 0x0008;
  expect_cuts(kPlayback, latched.scene(), kCallKindJsr, {0, 1, 50, 150, 300, 600});
}

}  // namespace
