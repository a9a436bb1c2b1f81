// The giant banana: the state request on its first frame, the wait for the
// active character's requested animation $63, the progress mark, the end of
// the freeze and the place beside the player, the fall with gravity $A0
// held at -$800, and the bounces from the speed and shake tables until a
// speed 0 lets it rest. Every frame runs through the bodies and the
// interpreter on the same machine, which must agree; the effects are
// checked against values worked out here from the stated steps.
#include "game/items/tests/tokens_fixture.h"
#include "testsupport/declared_changes.h"

namespace tokens_test {
namespace {

constexpr uint32_t kBody = 0xB6FBA6, kGravity = 0xB6FBF3;
constexpr uint16_t kBanana = 0x0C;

class GiantBananaTest : public TokensTest {
 protected:
  void SetUp() override {
    TokensTest::SetUp();
    table(0xB6FBB0, {0xFBB8, 0xFBC7, 0xFBE7, 0xFBF2});
    m.set_field(wram::Sprite_Type, kBanana, 0x0074);
    m.set_field(wram::Sprite_XPos, kBanana, 0x0111);
    m.set_field(wram::Sprite_YPos, kBanana, 0x0180);
    m.set(wram::Camera_X, 0x0400);
    m.set(wram::Sprite_FreezeMode, 0x0011);
  }
  void bounces(const std::vector<uint16_t>& speeds, const std::vector<uint16_t>& shakes) {
    table(0xB6FC62, speeds);
    table(0xB6FC6C, shakes);
  }
  MachineOutcome frame() { return run_frame(h, m, kBody, kBanana); }
  qel_test::Cells banana(uint16_t base) const { return qel_test::field_cells(base, kBanana); }
  uint16_t state() const { return m.field(wram::Sprite_State, kBanana); }
};

// Done when: the giant banana requests the player's state change, records
// the level's progress once the player plays the requested animation, and
// falls and bounces beside the player.
TEST_F(GiantBananaTest, GiantBananaRequestsTheStateRecordsProgressOnTheAnimationAndFallsAndBouncesBesideThePlayer) {
  struct Case {
    const char* what;
    uint16_t current_player, player_x, banana_x;
  };
  const Case cases[] = {
      {"first player in the left half", 1, 0x0450, 0x0488},
      {"second player at screen X 128", 2, 0x0480, 0x0460},
      {"first player at screen X 127", 0, 0x047F, 0x04B7},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // From the pattern, each frame changes only what its handler names.
    start_patterned();
    bounces({0x0400, 0x0200, 0x0000}, {0xFFF0, 0x0008, 0x7777});
    const uint16_t player = k.current_player == 2 ? 4 : 2, index = static_cast<uint16_t>(player - 2);
    m.set(0x056F, k.current_player);
    m.set_field(wram::Sprite_XPos, player, k.player_x);
    m.set_field(wram::Sprite_Var1375, kBanana, 0x5555);
    m.set_field(wram::Sprite_State, kBanana, 0);
    m.set_field(wram::Sprite_ContactFlags, kBanana, 0);
    m.set_field(wram::Sprite_YSpeed, kBanana, 0);  // the fall starts from rest
    // Request: "the next state", "the bounce offset 0", "request 1".
    qel_test::expect_declared_changes(
        h, frame(), {.results = {banana(wram::Sprite_State), banana(wram::Sprite_Var1375),
                                 qel_test::wram_cells(wram::Player_StateRequest)}});
    EXPECT_EQ(state(), 1);
    EXPECT_EQ(m(wram::Player_StateRequest), 1);
    EXPECT_EQ(m.field(wram::Sprite_Var1375, kBanana), 0);
    EXPECT_TRUE(m.log().empty());
    // Waiting: another animation, or the other character's, does nothing;
    // the whole word is compared, so $0163 is not $63.
    m.set(wram::Player_RequestedAnimation + (index ^ 2), 0x0063);
    for (const uint16_t requested : {0x0062, 0x0163, 0x0064}) {
      SCOPED_TRACE(testing::Message() << std::hex << "requested animation $" << requested);
      m.set(wram::Player_RequestedAnimation + index, requested);
      qel_test::expect_declared_changes(h, frame(), {});
      EXPECT_EQ(state(), 1);
      EXPECT_TRUE(m.log().empty());
      EXPECT_EQ(m(wram::Sprite_FreezeMode), 0x0011);
      EXPECT_EQ(m(wram::Player_StateRequest), 1) << "the request stays until the player takes it";
    }
    m.set(wram::Player_RequestedAnimation + index, 0x0063);
    // The next state, the freeze lifted, the place beside the player.
    qel_test::expect_declared_changes(h, frame(),
                                      {.results = {banana(wram::Sprite_State), banana(wram::Sprite_XPos),
                                                   qel_test::wram_cells(wram::Sprite_FreezeMode)}});
    EXPECT_EQ(state(), 2);
    EXPECT_EQ(m.log(), (std::vector<Call>{{kTagProgress, 0x0000, kBanana}}));
    EXPECT_EQ(m(wram::Sprite_FreezeMode), 0);
    EXPECT_EQ(m.field(wram::Sprite_XPos, kBanana), k.banana_x);
    EXPECT_EQ(m.field(wram::Sprite_YPos, kBanana), 0x0180);
    // The fall: gravity each frame, a bounce with its shake on each landing
    // frame, rest at the speed 0.
    const uint16_t speeds[] = {0x0400, 0x0200, 0x0000}, shakes[] = {0xFFF0, 0x0008};
    uint16_t speed = 0;
    size_t next = 0;
    bool resting = false, on_floor = false;
    int frames = 0, landings = 0;
    while (!resting && frames < 100) {
      speed = static_cast<uint16_t>(speed - 0xA0);
      if ((speed & 0x8000) && speed < 0xF800) speed = 0xF800;
      // Floor under it from the tenth frame on, but not on every fourth: a
      // landing frame is the first of each run.
      const bool floor = frames >= 10 && frames % 4 != 3;
      const bool landing = floor && !on_floor;
      on_floor = floor;
      std::vector<Call> expected{{kTagTerrain, speed, kBanana}};
      if (landing) {
        ++landings;
        if (speeds[next] == 0) {
          resting = true;
        } else {
          speed = speeds[next];
          expected.push_back({kTagShake, shakes[next], kBanana});
          ++next;
        }
      }
      m.set(kFloorNow, floor);
      // Gravity, the contact flags of the terrain step, and on a landing the
      // next speed and offset, or the rest state.
      qel_test::expect_declared_changes(
          h, frame(), {.results = {banana(wram::Sprite_YSpeed), banana(wram::Sprite_ContactFlags),
                                   banana(wram::Sprite_Var1375), banana(wram::Sprite_State)}});
      ++frames;
      EXPECT_EQ(m.log(), expected) << "frame " << frames;
      EXPECT_EQ(m.field(wram::Sprite_YSpeed, kBanana), speed) << "frame " << frames;
      EXPECT_EQ(state(), resting ? 3 : 2);
      EXPECT_EQ(m.field(wram::Sprite_XPos, kBanana), k.banana_x);
    }
    EXPECT_TRUE(resting);
    EXPECT_EQ(landings, 3);
    EXPECT_EQ(m.field(wram::Sprite_Var1375, kBanana), 4);
    // Resting: nothing at all.
    m.clear_log();
    const std::vector<uint8_t> before = m.ram;
    frame();
    EXPECT_TRUE(same_but_stack(m.ram, before)) << "the rest state changes nothing";
  }
}

// The side is chosen by the sign of the player's screen X minus 128, not by
// an unsigned or a signed comparison of the screen X with 128: a player
// left of the camera (screen X negative) is in the left half, and the
// difference wraps at screen X $8080.
TEST_F(GiantBananaTest, PlacementSideFollowsTheSignOfScreenXMinus128) {
  struct Row {
    const char* what;
    uint16_t screen_x, banana_offset;
  };
  const Row rows[] = {
      {"left of the camera", 0xFFF0, 0x0038},
      {"difference $8000", 0x8080, 0x0038},
      {"difference $7FFF", 0x807F, static_cast<uint16_t>(-0x20)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const uint16_t player_x = static_cast<uint16_t>(0x0400 + r.screen_x);
    m.set(0x056F, 1);
    m.set_field(wram::Sprite_XPos, 2, player_x);
    m.set_field(wram::Sprite_State, kBanana, 1);
    m.set(wram::Player_RequestedAnimation, 0x0063);
    frame();
    EXPECT_EQ(state(), 2);
    EXPECT_EQ(m.field(wram::Sprite_XPos, kBanana), static_cast<uint16_t>(player_x + r.banana_offset));
  }
}

TEST_F(GiantBananaTest, FirstWordZeroLandsOnceWithoutBounceOrShake) {
  bounces({0x0000}, {0x1234});
  m.set_field(wram::Sprite_State, kBanana, 2);
  m.set_field(wram::Sprite_YSpeed, kBanana, 0xF900);
  m.set(kFloorNow, 1);
  frame();
  EXPECT_EQ(state(), 3);
  EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagTerrain}));
  EXPECT_EQ(m.field(wram::Sprite_YSpeed, kBanana), 0xF860) << "the speed the fall left stays";
}

TEST_F(GiantBananaTest, GravityAddsMinusA0AndHoldsTheFallAtMinus800) {
  struct Row {
    uint16_t before, after;
  };
  const Row rows[] = {{0x0000, 0xFF60}, {0x0400, 0x0360}, {0xF8A0, 0xF800}, {0xF850, 0xF800}, {0xF800, 0xF800},
                      {0x8000, 0x7F60}, {0x0050, 0xFFB0}};
  for (const Row& r : rows) {
    m.fill_with_pattern();
    m.set_field(wram::Sprite_YSpeed, kBanana, r.before);
    prepare(h, m, kBanana);
    const MachineOutcome o = qel_test::run_both(h, kGravity);
    EXPECT_EQ(qel_test::word(o, wram::Sprite_YSpeed + kBanana), r.after) << std::hex << r.before;
    EXPECT_EQ(o.x, kBanana);
    // From the pattern only the slot's `Sprite_YSpeed` changes.
    qel_test::expect_declared_changes(h, o, {.results = {qel_test::field_cells(wram::Sprite_YSpeed, kBanana)}});
  }
}

TEST_F(GiantBananaTest, DeadlineCutsEndAsTheWholeRun) {
  bounces({0x0300, 0x0000}, {0x0010, 0x0000});
  EXPECT_TRUE(has(cut_frame(h, m, kBody, kBanana), 0xB6FBB8));
  m.set_field(wram::Sprite_State, kBanana, 1);
  m.set(wram::Player_RequestedAnimation, 0x0063);
  m.set_field(wram::Sprite_XPos, 2, 0x0450);
  EXPECT_TRUE(has(cut_frame(h, m, kBody, kBanana), 0xB6FBC7));
  m.set_field(wram::Sprite_State, kBanana, 2);
  m.set(kFloorNow, 1);
  EXPECT_TRUE(has(cut_frame(h, m, kBody, kBanana), 0xB6FBE7));
}

// With the real slot of the character under control and the real progress
// mark: the character under control (slot 2 x Game_CurrentPlayer for 1 and
// 2, else 2) playing animation $63 ends the wait; the level (DP $3E, by its
// progress index) is marked cleared, with bit 7 for the second character and
// bit 4 of $057D on the first clearing (Game_CurrentPlayer is 1 or 2
// whenever a level can be cleared); level 97 marks level 64's entry; the
// banana is placed beside that character ($20 left of it at screen X 128
// on, else $38 right of it).
TEST_F(GiantBananaTest, WaitEndsOnTheAnimationOfTheCharacterUnderControlAndMarksTheLevelCleared) {
  struct Row {
    const char* what;
    uint16_t current, level;
    uint8_t entry_before;
    uint16_t marked;
    uint8_t entry_after;
    uint16_t events_after;  // $057D from $0100
    uint16_t banana_x;
  };
  const Row rows[] = {
      {"lead, first clearing", 1, 0x23, 0x00, 0x33, 0x01, 0x0110, 0x04B7},
      {"second character, cleared before", 2, 0x23, 0x01, 0x33, 0x81, 0x0100, 0x0460},
      {"lead, level 97", 1, 0x61, 0x00, 0x50, 0x01, 0x0110, 0x04B7},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    m = Machine{};
    SetUp();
    place_real_slot_and_mark(h);
    const uint16_t slot = r.current == 2 ? 4 : 2;
    m.set(0x056F, r.current);
    m.set_field(wram::Sprite_XPos, slot, r.current == 2 ? 0x0480 : 0x0480 - 1);
    m.set_field(wram::Sprite_XPos, slot ^ 6, 0x0200);
    m.set_field(wram::Sprite_State, kBanana, 1);
    m.set(wram::Player_RequestedAnimation + (slot - 2), 0x0063);
    m.set(wram::Level_Number, r.level);
    m.set(kEventFlags, 0x0100);
    m.set_byte(kProgressFlags + r.marked, r.entry_before);
    m.set_byte(kProgressFlags + r.marked + 1, 0x5A);
    frame();
    EXPECT_EQ(state(), 2);
    EXPECT_EQ(m.byte(kProgressFlags + r.marked), r.entry_after);
    EXPECT_EQ(m.byte(kProgressFlags + r.marked + 1), 0x5A) << "the next entry keeps its byte";
    EXPECT_EQ(m(kEventFlags), r.events_after);
    EXPECT_EQ(m(wram::Sprite_FreezeMode), 0);
    EXPECT_EQ(m.field(wram::Sprite_XPos, kBanana), r.banana_x);
    EXPECT_TRUE(m.log().empty());
  }
}

}  // namespace
}  // namespace tokens_test
