// The breakable wall: the state dispatch, the intact and the hidden wall
// waiting for a hit, the hide state and the empty state. Each run goes
// through the bodies and the interpreter on the same image with the
// callees as logging stubs; the effects are checked against the stated
// values and call order; deadline cuts end as the whole run.
#include <set>

#include "game/enemies_hazards_objects/tests/wall_fixture.h"

namespace eho_wall_test {
namespace {

constexpr uint16_t kAttr = 0x3A40, kOamZ = 0x00D0, kPose = 0x0123, kShown = 0x0321, kMask = 0x0021;

struct Start {
  uint16_t state, hit = 0, spawn_fails = 0;
};

class BreakableWallTest : public WallTest {
 protected:
  void start(const Start& s) {
    h.on_start([s](CpuState& c) {
      set16(wram::Sprite_CurrentSlot, kWall);
      set_field(wram::Sprite_Type, kWall, 0x14);
      set_field(wram::Sprite_State, kWall, s.state);
      set_field(wram::Sprite_HitEvent, kWall, s.hit);
      set_field(wram::Sprite_Var11A1, kWall, kMask);
      set_field(wram::Sprite_CurrentOamZ, kWall, kOamZ);
      set_field(wram::Sprite_Pose, kWall, kPose);
      set_field(wram::Sprite_DisplayedPose, kWall, kShown);
      set_field(wram::Sprite_OamAttr, kWall, kAttr);
      set16(kSpawnFails, s.spawn_fails);
      c.a = c.x = 0x14 * 4;
    });
  }
  MachineOutcome frame(const Start& s) {
    start(s);
    return qel_test::run_both(h, kDispatch, from_actor_loop());
  }
  // The stated break effects after the wall's own releases.
  static std::vector<Call> break_effects() {
    std::vector<Call> out;
    for (const uint16_t t : {0x8985, 0x8B01, 0x8B17, 0x8B2D, 0x8B43}) out.push_back(call(kSpawn, 0, t));
    out.push_back(call(kShake, 0x0500));
    out.push_back(call(kGone));
    out.push_back(call(kSounds));
    return out;
  }
  // Compares only the ids and, where the text names one, the argument.
  static void expect_calls(const MachineOutcome& o, const std::vector<Call>& want) {
    const std::vector<Call> got = calls(o);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].id, want[i].id);
      if (want[i].id == static_cast<uint16_t>(kSpawn)) {
        EXPECT_EQ(got[i].y, want[i].y);
      }
      if (want[i].a) {
        EXPECT_EQ(got[i].a, want[i].a);
      }
    }
  }
};

TEST_F(BreakableWallTest, DrawnWallBreaksWhenAnotherActorHitsItWithDebrisShakeAndSounds) {
  for (const uint16_t hit : {0x0001, 0x0004, 0x0020, 0x8000}) {
    SCOPED_TRACE(hit);
    const MachineOutcome o = frame({.state = 0, .hit = hit});
    EXPECT_EQ(field(o, wram::Sprite_State, kWall), 7);
    EXPECT_EQ(field(o, wram::Sprite_HitEvent, kWall), 0);
    EXPECT_EQ(field(o, wram::Sprite_Var11A1, kWall), 0);
    EXPECT_EQ(field(o, wram::Sprite_CurrentOamZ, kWall), 0x00EC);
    EXPECT_EQ(field(o, wram::Sprite_Pose, kWall), 0);
    EXPECT_EQ(field(o, wram::Sprite_DisplayedPose, kWall), 0);
    EXPECT_EQ(field(o, wram::Sprite_Type, kWall), 0x14);  // the slot stays in use
    std::vector<Call> want = {call(kGiveGfx), call(kGivePalette, kAttr)};
    for (const Call& c : break_effects()) want.push_back(c);
    expect_calls(o, want);
  }
}

TEST_F(BreakableWallTest, HiddenWallBreaksWhenHitWithItsAnimationAndKeepsItsGraphics) {
  // State 6 waits hidden; state 5 hides first and takes a hit of the same frame.
  for (const uint16_t state : {6, 5}) {
    SCOPED_TRACE(state);
    const MachineOutcome o = frame({.state = state, .hit = 0x0020});
    EXPECT_EQ(field(o, wram::Sprite_State, kWall), 4);
    EXPECT_EQ(field(o, wram::Sprite_HitEvent, kWall), 0);
    EXPECT_EQ(field(o, wram::Sprite_Var11A1, kWall), 0);
    EXPECT_EQ(field(o, wram::Sprite_CurrentOamZ, kWall), 0x00C0);
    EXPECT_EQ(field(o, wram::Sprite_Pose, kWall), state == 5 ? 0 : kPose);
    EXPECT_EQ(field(o, wram::Sprite_DisplayedPose, kWall), state == 5 ? 0 : kShown);
    std::vector<Call> want = {call(kAnimStart, 0x0157)};
    for (const Call& c : break_effects()) want.push_back(c);
    expect_calls(o, want);
  }
}

TEST_F(BreakableWallTest, WallWithoutAHitOnlyStaysAliveAndHidingTakesOneFrame) {
  struct Row {
    uint16_t state, after, pose;
  } rows[] = {{0, 0, kPose}, {6, 6, kPose}, {5, 6, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.state);
    const MachineOutcome o = frame({.state = r.state});
    EXPECT_EQ(field(o, wram::Sprite_State, kWall), r.after);
    EXPECT_EQ(field(o, wram::Sprite_Pose, kWall), r.pose);
    EXPECT_EQ(field(o, wram::Sprite_Var11A1, kWall), kMask);
    EXPECT_EQ(field(o, wram::Sprite_CurrentOamZ, kWall), kOamZ);
    expect_calls(o, {call(kKeepAlive)});
  }
}

TEST_F(BreakableWallTest, HitInTheEmptyStateStaysPendingAndChangesNothing) {
  const MachineOutcome o = frame({.state = 1, .hit = 0x0001});
  EXPECT_EQ(field(o, wram::Sprite_State, kWall), 1);
  EXPECT_EQ(field(o, wram::Sprite_HitEvent, kWall), 1);
  EXPECT_EQ(field(o, wram::Sprite_Var11A1, kWall), kMask);
  EXPECT_EQ(field(o, wram::Sprite_Pose, kWall), kPose);
  EXPECT_TRUE(calls(o).empty());
}

TEST_F(BreakableWallTest, WallBreaksEvenWhenNoPieceCanSpawn) {
  for (const uint16_t state : {0, 6}) {
    SCOPED_TRACE(state);
    const MachineOutcome o = frame({.state = state, .hit = 0x0001, .spawn_fails = 1});
    EXPECT_EQ(field(o, wram::Sprite_State, kWall), state == 0 ? 7 : 4);
    const std::vector<Call> log = calls(o);
    ASSERT_EQ(log.size(), state == 0 ? 10u : 9u);
    const std::vector<Call> tail(log.end() - 3, log.end());
    EXPECT_EQ(tail[0].id, static_cast<uint16_t>(kShake));
    EXPECT_EQ(tail[0].a, 0x0500);
    EXPECT_EQ(tail[1].id, static_cast<uint16_t>(kGone));
    EXPECT_EQ(tail[2].id, static_cast<uint16_t>(kSounds));
  }
}

TEST_F(BreakableWallTest, UnknownStateWordRunsInTheInterpreter) {
  h.place("org $B6:C4DA\ndw $F000\norg $B6:F000\nLDA #$ABCD; STA $1EF0; RTL\n");
  const MachineOutcome o = frame({.state = 0, .hit = 1});
  EXPECT_EQ(word(o, 0x1EF0), 0xABCD);
  EXPECT_EQ(field(o, wram::Sprite_State, kWall), 0);
  EXPECT_TRUE(calls(o).empty());
}

// Cuts at every point of the break: each ends as the whole frame, and the
// body yields at the given block and return addresses.
TEST_F(BreakableWallTest, DeadlineCutsEndAsTheWholeBreak) {
  struct Row {
    uint16_t state;
    std::vector<uint32_t> given;
  } rows[] = {
      {0, {0xB6C4CF, 0xB6C4EC, 0xB6C4F8, 0xB6C516, 0xB6C51D, 0xB6C661, 0xB6C668, 0xB6C684, 0xB6C68B, 0xB6C693}},
      {5, {0xB6C62D, 0xB6C644, 0xB6C65D, 0xB6C660, 0xB6C66F, 0xB6C676, 0xB6C67D, 0xB6C68F}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.state);
    start({.state = r.state, .hit = 1});
    const std::vector<uint32_t> y = cut_every_8(h, kDispatch, from_actor_loop());
    for (const uint32_t a : r.given) EXPECT_TRUE(qel_test::has(y, a)) << std::hex << a;
  }
}

}  // namespace
}  // namespace eho_wall_test
