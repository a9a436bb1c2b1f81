// The breakable wall's passage: the waiting states take the player in when
// the player's state, direction and the opening's box allow it; the watch
// state holds the camera and starts the fade 4 pixels past the wall; the
// dark screen leaves the destination and takes the level exit. Each run
// goes through the bodies and the interpreter on the same image with the
// callees as logging stubs; the effects are checked against the stated
// values, and deadline cuts end as the whole run.
#include <set>

#include "game/enemies_hazards_objects/tests/wall_fixture.h"

namespace eho_wall_test {
namespace {

constexpr uint16_t kWallX = 0x0400, kWallY = 0x0180, kPlayerY = 0x0111;

struct Scene {
  uint16_t wall_state = 7, dir = 0, height = 0, level = 2, ret = 0x0033, progress = 0;
  uint16_t player = 2;  // the active player's slot
  uint16_t player_state = 0x05, contact = 1;
  int16_t speed = 0, player_dx = -8;  // player X - wall X
  uint16_t overlap = 1, outside = 0, brightness = 0x000F;
};

class WallPassageTest : public WallTest {
 protected:
  void SetUp() override {
    WallTest::SetUp();
    place_destinations();
  }
  void start(const Scene& s) {
    h.on_start([s](CpuState& c) {
      set16(wram::Sprite_CurrentSlot, kWall);
      set16(wram::Game_CurrentPlayer, s.player == 4 ? 2 : 0);
      set_field(wram::Sprite_Type, kWall, 0x14);
      set_field(wram::Sprite_State, kWall, s.wall_state);
      set_field(wram::Sprite_XPos, kWall, kWallX);
      set_field(wram::Sprite_YPos, kWall, kWallY);
      set_field(wram::Sprite_Var145D, kWall, s.dir);
      set_field(wram::Sprite_Var1491, kWall, s.height);
      set_field(wram::Sprite_Var1375, kWall, s.level);
      set_field(wram::Sprite_Var13E9, kWall, s.ret);
      set_field(wram::Sprite_Var12D9, kWall, s.progress);
      set_field(wram::Sprite_State, s.player, s.player_state);
      set_field(wram::Sprite_ContactFlags, s.player, s.contact);
      set_field(wram::Sprite_XSpeed, s.player, static_cast<uint16_t>(s.speed));
      set_field(wram::Sprite_XPos, s.player, static_cast<uint16_t>(kWallX + s.player_dx));
      set_field(wram::Sprite_YPos, s.player, kPlayerY);
      set_field(wram::Sprite_Var145D, s.player, 0x5555);
      set16(kOverlapFound, s.overlap);
      set16(kOverlapSlot, s.player);
      set16(kIsOutside, s.outside);
      set16(wram::Screen_Brightness, s.brightness);
      set16(wram::Sprite_FreezeMode, 0);
      set16(kReturnLevel, 0);
      set16(kCharDestination, 0);
      set16(kCharDestination + 2, 0);
      c.a = c.x = 0x14 * 4;
    });
  }
  MachineOutcome frame(const Scene& s) {
    start(s);
    return qel_test::run_both(h, kDispatch, from_actor_loop());
  }
  // The frame once more from work RAM filled with the pattern: nothing
  // changes but `changes`.
  void expect_only(const Scene& s, std::vector<qel_test::Cells> changes) {
    start(s);
    qel_test::expect_declared_changes(h, kDispatch, {.results = std::move(changes)}, from_actor_loop());
  }
  static std::vector<uint16_t> ids(const MachineOutcome& o) {
    std::vector<uint16_t> out;
    for (const Call& c : calls(o)) out.push_back(c.id);
    return out;
  }
};

// The stated entry rules for states 4, 7 and 8, over player states, contact,
// speeds, both passage directions, overlap and the camera window.
TEST_F(WallPassageTest, PlayerWalksIntoTheOpeningOnlyWhenStateDirectionAndBoxAllowIt) {
  for (const uint16_t wall_state : {4, 7, 8}) {
    for (const uint16_t player_state : {0x28, 0x11, 0x03, 0x05}) {
      for (const uint16_t contact : {0x0000, 0x0001, 0xFFFE}) {
        for (const int16_t speed : {0, 1, -1, 0x0300, -0x0300}) {
          for (const uint16_t dir : {0x0000, 0x0001, 0x0003}) {
            for (const uint16_t overlap : {0, 1}) {
              Scene s{.wall_state = wall_state, .dir = dir, .height = 0x0010, .player_state = player_state,
                      .contact = contact, .speed = speed, .overlap = overlap, .outside = overlap};
              SCOPED_TRACE(testing::Message() << std::hex << "wall " << wall_state << " player " << player_state
                                              << " contact " << contact << " speed " << speed << " dir " << dir
                                              << " overlap " << overlap);
              const MachineOutcome o = frame(s);
              const bool against = (dir & 1) ? speed > 0 : speed < 0;
              const bool state_ok =
                  player_state == 0x28 || (player_state != 0x11 && player_state != 0x03 && (contact & 1));
              const bool tested = !against && state_ok;
              const bool enters = tested && overlap;
              std::vector<uint16_t> want;
              if (tested) {
                want = {static_cast<uint16_t>(kBoxFromRecord), static_cast<uint16_t>(kOverlap)};
              }
              if (enters && wall_state == 8) want.push_back(static_cast<uint16_t>(kGone));
              if (!enters && wall_state == 4) want.push_back(static_cast<uint16_t>(kKeepAlive));
              if (!enters && wall_state != 4) {
                want.push_back(static_cast<uint16_t>(kOutside));
                if (s.outside) want.push_back(static_cast<uint16_t>(kFreePlaced));
              }
              ASSERT_EQ(ids(o), want);
              if (tested) {
                EXPECT_EQ(calls(o)[0].a, 7);
                EXPECT_EQ(calls(o)[1].a, wall_state == 4 ? 0x0003 : 0x0043);
              }
              EXPECT_EQ(field(o, wram::Sprite_State, kWall), enters ? 2 : wall_state);
              EXPECT_EQ(field(o, wram::Sprite_State, 2), enters ? 0x1F : player_state);
              EXPECT_EQ(field(o, wram::Sprite_Var145D, 2), enters ? dir : 0x5555);
              EXPECT_EQ(field(o, wram::Sprite_YPos, 2), enters ? kWallY - 1 + 0x10 : kPlayerY);
            }
          }
        }
      }
    }
  }
}

// The player's height and the progress bit on entry.
TEST_F(WallPassageTest, EnteringSetsThePlayersHeightAndTheProgressBitTheWallNames) {
  struct Row {
    uint16_t height, level, progress, player;
    bool progress_call;
  } rows[] = {
      {0x0000, 2, 3, 2, true},    // one pixel below the wall's Y
      {0xFFF0, 4, 1, 4, true},    // wraps upward; the second player
      {0x0040, 3, 3, 2, false},   // the destination's word has bit $0800
      {0x0000, 2, 0, 2, false},   // no progress bit named
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.height);
    const Scene s{.wall_state = 7, .height = r.height, .level = r.level, .progress = r.progress, .player = r.player};
    // From the pattern nothing changes but the wall's state, the player's
    // state, direction word and height, and DP $88, where the overlap
    // stand-in answers with the player's slot.
    expect_only(s, {qel_test::field_cells(wram::Sprite_State, kWall), qel_test::field_cells(wram::Sprite_State, r.player),
                    qel_test::field_cells(wram::Sprite_Var145D, r.player),
                    qel_test::field_cells(wram::Sprite_YPos, r.player), qel_test::dp_cells(0x88)});
    const MachineOutcome o = frame(s);
    EXPECT_EQ(field(o, wram::Sprite_YPos, r.player), static_cast<uint16_t>(kWallY - 1 + r.height));
    EXPECT_EQ(field(o, wram::Sprite_State, r.player), 0x1F);
    const std::vector<Call> log = calls(o);
    ASSERT_EQ(log.size(), r.progress_call ? 3u : 2u);
    if (r.progress_call) {
      EXPECT_EQ(log[2].id, static_cast<uint16_t>(kProgressBit));
      EXPECT_EQ(log[2].a, r.progress);
    }
  }
}

// State 2 over distances past the wall in both directions.
TEST_F(WallPassageTest, PassageHoldsTheCameraAndFadesTheScreenFourPixelsPastTheWall) {
  for (const uint16_t dir : {0, 1}) {
    for (const int16_t past : {-100, -1, 0, 3, 4, 5, 200}) {
      SCOPED_TRACE(testing::Message() << "dir " << dir << " past " << past);
      const int16_t dx = (dir & 1) ? static_cast<int16_t>(-past) : past;
      const Scene s{.wall_state = 2, .dir = dir, .player_state = 0x1F, .player_dx = dx};
      // From the pattern nothing changes but the take-over's four words.
      expect_only(s, {qel_test::wram_cells(wram::Sprite_FreezeMode), qel_test::field_cells(wram::Sprite_State, 2),
                      qel_test::wram_cells(wram::Screen_Brightness), qel_test::field_cells(wram::Sprite_State, kWall)});
      const MachineOutcome o = frame(s);
      const bool go = past >= 4;
      EXPECT_EQ(field(o, wram::Sprite_State, kWall), go ? 3 : 2);
      EXPECT_EQ(field(o, wram::Sprite_State, 2), go ? 0x24 : 0x1F);
      EXPECT_EQ(word(o, wram::Sprite_FreezeMode), go ? 1 : 0);
      EXPECT_EQ(word(o, wram::Screen_Brightness), go ? 0x820F : 0x000F);
      EXPECT_TRUE(calls(o).empty());
    }
  }
}

// State 3: nothing until brightness 0, then the destination and the exit.
TEST_F(WallPassageTest, DarkScreenTakesTheLevelExitTheWallNames) {
  struct Row {
    uint16_t brightness, player;
    bool exits;
  } rows[] = {{0x820F, 2, false}, {0x8201, 4, false}, {0x0000, 2, true}, {0x00F0, 4, true}, {0x8200, 2, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.brightness);
    const Scene s{.wall_state = 3, .level = 0x0021, .ret = 0x0044, .player = r.player, .brightness = r.brightness};
    // From the pattern nothing changes but the active character's
    // destination word and $0565.
    expect_only(s, {qel_test::wram_cells(static_cast<uint16_t>(kCharDestination + r.player - 2)),
                    qel_test::wram_cells(kReturnLevel)});
    const MachineOutcome o = frame(s);
    EXPECT_EQ(field(o, wram::Sprite_State, kWall), 3);
    EXPECT_EQ(word(o, static_cast<uint16_t>(kCharDestination + r.player - 2)), r.exits ? 0x0021 : 0);
    EXPECT_EQ(word(o, static_cast<uint16_t>(kCharDestination + 4 - r.player)), 0);
    EXPECT_EQ(word(o, kReturnLevel), r.exits ? 0x0044 : 0);
    EXPECT_EQ(ids(o), r.exits ? std::vector<uint16_t>{static_cast<uint16_t>(kLevelExit)} : std::vector<uint16_t>{});
  }
}

// The player walks through the opening frame by frame: the fade the exit
// waits for is applied by the test as the palette driver would (one step
// every 2 frames).
TEST_F(WallPassageTest, PlayerWalksThroughTheOpeningWhichFadesAndTakesTheLevelExit) {
  Scene s{.wall_state = 7, .dir = 1, .level = 5, .ret = 0x0007, .player_state = 0x05, .speed = -0x0100,
          .player_dx = 6, .overlap = 1};
  int frames = 0, fade_frames = 0;
  bool exited = false;
  while (!exited && frames < 80) {
    SCOPED_TRACE(frames);
    const MachineOutcome o = frame(s);
    s.wall_state = field(o, wram::Sprite_State, kWall);
    s.player_state = field(o, wram::Sprite_State, 2);
    if (word(o, wram::Screen_Brightness) == 0x820F && s.brightness == 0x000F) s.brightness = 0x820F;
    exited = !ids(o).empty() && ids(o).back() == static_cast<uint16_t>(kLevelExit);
    if (exited) {
      EXPECT_EQ(word(o, kCharDestination), 5);
      EXPECT_EQ(word(o, kReturnLevel), 7);
    }
    --s.player_dx;  // one pixel a frame toward smaller X
    if (s.brightness & 0x8000) {
      if (++fade_frames % 2 == 0) --s.brightness;
      if ((s.brightness & 0x000F) == 0) s.brightness = 0;
    }
    ++frames;
  }
  EXPECT_TRUE(exited);
  EXPECT_EQ(s.wall_state, 3);
  EXPECT_EQ(s.player_state, 0x24);
}

TEST_F(WallPassageTest, DeadlineCutsEndAsTheWholeFrame) {
  struct Row {
    Scene s;
    std::vector<uint32_t> given;
  } rows[] = {
      {{.wall_state = 4, .progress = 1}, {0xB6C599, 0xB6C59D, 0xB6C5A5, 0xB6C5C6, 0xB6C5CD, 0xB6C613}},
      {{.wall_state = 8, .progress = 1}, {0xB6C694, 0xB6C698, 0xB6C6B8, 0xB6C6C3, 0xB6C6CA, 0xB6C6E5}},
      {{.wall_state = 7, .overlap = 0, .outside = 1}, {0xB6C6CC, 0xB6C6D0, 0xB6C6D6}},
      {{.wall_state = 2, .player_dx = 8}, {0xB6C522, 0xB6C526, 0xB6C52E, 0xB6C537, 0xB6C54C}},
      {{.wall_state = 2, .dir = 1, .player_dx = -8}, {0xB6C53D, 0xB6C546}},
      {{.wall_state = 3, .brightness = 0}, {0xB6C562, 0xB6C56B, 0xB6C573, 0xB6C577, 0xB6C56E, 0xB6C572}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.s.wall_state);
    start(r.s);
    const std::vector<uint32_t> y = cut_every_8(h, kDispatch, from_actor_loop());
    for (const uint32_t a : r.given) EXPECT_TRUE(qel_test::has(y, a)) << std::hex << a;
  }
}

TEST_F(WallPassageTest, DirectionTestRunsAsTheInterpreter) {
  for (const uint16_t dir : {0, 1}) {
    for (const int16_t speed : {0, 1, -1}) {
      h.on_start([dir, speed](CpuState& c) {
        set16(wram::Sprite_CurrentSlot, kWall);
        set_field(wram::Sprite_Var145D, kWall, dir);
        set_field(wram::Sprite_XSpeed, 2, static_cast<uint16_t>(speed));
        c.x = 2;
      });
      const MachineOutcome o = qel_test::run_both(h, kDirectionTest);
      EXPECT_EQ(o.flag_c, (dir ? speed > 0 : speed < 0) ? 1 : 0);
      EXPECT_EQ(o.y, kWall);
    }
  }
}

}  // namespace
}  // namespace eho_wall_test
