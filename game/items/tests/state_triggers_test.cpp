// The player-state triggers 0x11, 0x12 and 0x13: where each fires (the X
// line, the minecart search, the 16 x 16 box with the ground and ground
// class tests), what each writes (the player's or the minecart's state, the
// parameter in the character's word, DP $40, the progress mark) and the
// slot clear, and the camera-window release of type 0x11. Every run is the
// body against the interpreter on the same image; the effects are checked
// against the stated conditions worked out here.
#include "game/items/tests/tokens_fixture.h"
#include "testsupport/declared_changes.h"

namespace tokens_test {
namespace {

constexpr uint32_t kType11 = 0xBFD8EE, kType12 = 0xBFD91A, kType13 = 0xBFD970;
constexpr uint16_t kTrigger = 0x30, kParam = 0x0A5C;
constexpr uint16_t kCharWord = wram::Player_ExitDestination;

class StateTriggersTest : public TokensTest {
 protected:
  uint16_t player = 2;
  // `patterned`: work RAM starts from the pattern (the test cells and the
  // characters' parameter words at 0), so that a run shows every byte it
  // changes.
  void setup(uint16_t current_player, uint16_t type, bool patterned = false) {
    m = Machine{};
    if (patterned) {
      m.fill_with_pattern();
      for (const uint32_t cell : {kTouch, kNoSlot, kOutside, kFloorNow, kRandom}) m.set(cell, 0);
      m.set(kCharWord, 0);
      m.set(kCharWord + 2, 0);
    }
    m.set(0x056F, current_player);
    player = current_player == 2 ? 4 : 2;
    m.set_field(wram::Sprite_Type, kTrigger, type);
    m.set_field(wram::Sprite_XPos, kTrigger, 0x0800);
    m.set_field(wram::Sprite_YPos, kTrigger, 0x0140);
    m.set_field(wram::Sprite_Source, kTrigger, 0x0003);
    m.set_field(wram::Sprite_Var1375, kTrigger, kParam);
    m.set_field(wram::Sprite_State, player, 0x0002);
  }
  void frame(uint32_t entry) { run_frame(h, m, entry, kTrigger); }
  bool fired_on_player() const {
    return m.field(wram::Sprite_State, player) == 0x001B && m(kCharWord + player - 2) == kParam &&
           m.field(wram::Sprite_Type, kTrigger) == 0;
  }
  bool untouched() const {
    return m.field(wram::Sprite_State, player) == 0x0002 && m(kCharWord) == 0 && m(kCharWord + 2) == 0 &&
           m.field(wram::Sprite_Type, kTrigger) != 0;
  }
};

// Done when: trigger sprites force the player's state, a minecart's state or
// the next level when the player reaches them.
TEST_F(StateTriggersTest, TriggersForceThePlayersStateAMinecartsStateOrTheNextLevelWhenThePlayerReachesThem) {
  // Type 0x11: at or past the X line.
  for (const uint16_t current : {1, 2}) {
    // At or past is the sign of the 16-bit difference: $7FFF past fires,
    // $8000 past is negative and does not (an unsigned reading fires).
    for (const int dx : {-1, 0, 1, 0x200, 0x7FFF, 0x8000}) {
      SCOPED_TRACE(testing::Message() << "0x11 player " << current << " dx " << dx);
      setup(current, 0x0011, true);
      m.set_field(wram::Sprite_XPos, player, static_cast<uint16_t>(0x0800 + dx));
      // From the pattern only the player's state, the character's parameter
      // word and the trigger's type (the slot clear) may change.
      qel_test::expect_declared_changes(
          h, run_frame(h, m, kType11, kTrigger),
          {.results = {qel_test::field_cells(wram::Sprite_State, player),
                       qel_test::wram_cells(static_cast<uint16_t>(kCharWord + player - 2)),
                       qel_test::field_cells(wram::Sprite_Type, kTrigger)}});
      if (!(static_cast<uint16_t>(dx) & 0x8000)) {
        EXPECT_TRUE(fired_on_player());
        EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagClear}));
      } else {
        EXPECT_TRUE(untouched());
        EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagWindowTest}));
      }
    }
  }
  // Type 0x12: the next level always, the first minecart in mode 2 or 4.
  struct Cart {
    uint16_t slot, type, mode;
  };
  struct Case {
    const char* what;
    std::vector<Cart> carts;
    int changed;  // slot offset of the cart that gets state $0C, -1 none
  };
  const Case cases[] = {
      {"no cart", {}, -1},
      {"a cart in mode 3", {{0x10, 0x51, 3}}, -1},
      {"another type in mode 2", {{0x10, 0x50, 2}}, -1},
      {"a cart in mode 2", {{0x10, 0x51, 2}}, 0x10},
      {"two carts, modes 4 and 2", {{0x2C, 0x51, 2}, {0x0A, 0x51, 4}}, 0x0A},
      {"a cart in slot 2 (below the search)", {{0x04, 0x51, 2}}, -1},
      {"a cart in slot 25", {{0x32, 0x51, 4}}, 0x32},
      {"a cart in slot 26 (above the search)", {{0x34, 0x51, 4}}, -1},
  };
  for (const Case& k : cases) {
    for (const int dx : {-1, 0, 0x8000}) {
      SCOPED_TRACE(testing::Message() << "0x12 " << k.what << " dx " << dx);
      setup(1, 0x0012);
      m.set_field(wram::Sprite_XPos, player, static_cast<uint16_t>(0x0800 + dx));
      m.set(wram::Level_Previous, 0x0007);
      for (const Cart& c : k.carts) {
        m.set_field(wram::Sprite_Type, c.slot, c.type);
        m.set_field(wram::Sprite_Var1375, c.slot, c.mode);
        m.set_field(wram::Sprite_State, c.slot, 0x0001);
      }
      frame(kType12);
      const bool reached = !(static_cast<uint16_t>(dx) & 0x8000);
      EXPECT_EQ(m(wram::Level_Previous), reached ? kParam : 0x0007);
      for (const Cart& c : k.carts) {
        EXPECT_EQ(m.field(wram::Sprite_State, c.slot), reached && c.slot == k.changed ? 0x000C : 0x0001);
      }
      EXPECT_EQ(m.field(wram::Sprite_State, player), 0x0002) << "the player's state is left alone";
      if (reached && k.changed >= 0) {
        EXPECT_EQ(m(kCharWord + player - 2), kParam);
        // The progress mark gets A = 0; the slot clear takes no A and sees
        // what the mark left.
        EXPECT_EQ(m.log(), (std::vector<Call>{{kTagProgress, 0, kTrigger}, {kTagClear, qel_test::kSpoiledA, kTrigger}}));
        EXPECT_EQ(m.field(wram::Sprite_Type, kTrigger), 0);
      } else {
        EXPECT_TRUE(m.log().empty()) << "no window test";
        EXPECT_EQ(m.field(wram::Sprite_Type, kTrigger), 0x0012);
      }
    }
  }
  // Type 0x13: the box, the ground of two frames, the ground class.
  struct Box {
    int dx, dy;
    bool inside;
  };
  const Box boxes[] = {{0, 0, true},   {8, 0, true},   {-7, 0, true},  {-8, 0, false}, {9, 0, false},
                       {0, 8, true},   {0, -7, true},  {0, -8, false}, {0, 9, false},  {8, 8, true},
                       {-8, -8, false}};
  for (const Box& b : boxes) {
    SCOPED_TRACE(testing::Message() << "0x13 box " << b.dx << "," << b.dy);
    setup(1, 0x0013);
    m.set_field(wram::Sprite_XPos, player, static_cast<uint16_t>(0x0800 + b.dx));
    m.set_field(wram::Sprite_YPos, player, static_cast<uint16_t>(0x0140 + b.dy));
    m.set_field(wram::Sprite_ContactFlags, player, 0x0101);
    m.set_field(wram::Sprite_Var1209, player, 0x0003);
    m.set(0x0007, 0x0007);
    m.set(wram::Level_StepClassLimit, 0x0005);
    frame(kType13);
    EXPECT_EQ(fired_on_player(), b.inside);
    if (!b.inside) {
      EXPECT_TRUE(untouched());
    }
    EXPECT_EQ(m.tags(), b.inside ? std::vector<uint16_t>{kTagClear} : std::vector<uint16_t>{});
  }
}

// From the pattern, a reached 0x12 trigger with a cart in mode 2 changes
// only DP $40, the cart's state, the character's parameter word and the
// trigger's type (the slot clear); every other slot of the search is free.
TEST_F(StateTriggersTest, Type12ChangesOnlyTheLevelTheCartAndTheCharacterWord) {
  setup(1, 0x0012, true);
  for (uint16_t slot = 0x06; slot <= 0x32; slot += 2) {
    if (slot != kTrigger) m.set_field(wram::Sprite_Type, slot, 0);
  }
  m.set_field(wram::Sprite_XPos, player, 0x0800);
  m.set(wram::Level_Previous, 0x0007);
  m.set_field(wram::Sprite_Type, 0x10, 0x51);
  m.set_field(wram::Sprite_Var1375, 0x10, 2);
  m.set_field(wram::Sprite_State, 0x10, 0x0001);
  const MachineOutcome o = run_frame(h, m, kType12, kTrigger);
  EXPECT_EQ(m.field(wram::Sprite_State, 0x10), 0x000C);
  qel_test::expect_declared_changes(
      h, o,
      {.results = {qel_test::dp_cells(wram::Level_Previous), qel_test::field_cells(wram::Sprite_State, 0x10),
                   qel_test::wram_cells(static_cast<uint16_t>(kCharWord + player - 2)),
                   qel_test::field_cells(wram::Sprite_Type, kTrigger)}});
}

// From the pattern, a 0x13 trigger reached on the ground of two frames
// changes only the player's state, the character's word and its own type.
TEST_F(StateTriggersTest, Type13ChangesOnlyThePlayerTheCharacterWordAndItsType) {
  setup(1, 0x0013, true);
  m.set_field(wram::Sprite_XPos, player, 0x0800);
  m.set_field(wram::Sprite_YPos, player, 0x0140);
  m.set_field(wram::Sprite_ContactFlags, player, 0x0101);
  m.set_field(wram::Sprite_Var1209, player, 0x0003);
  m.set(0x0007, 0x0007);
  m.set(wram::Level_StepClassLimit, 0x0005);
  const MachineOutcome o = run_frame(h, m, kType13, kTrigger);
  EXPECT_TRUE(fired_on_player());
  qel_test::expect_declared_changes(
      h, o,
      {.results = {qel_test::field_cells(wram::Sprite_State, player),
                   qel_test::wram_cells(static_cast<uint16_t>(kCharWord + player - 2)),
                   qel_test::field_cells(wram::Sprite_Type, kTrigger)}});
}

TEST_F(StateTriggersTest, Type13WantsGroundOnTwoFramesAndAGroundClassOtherThanDpF3) {
  struct Row {
    uint16_t contact, ground, mask, cls;
    bool fires;
  };
  const Row rows[] = {
      {0x0001, 0x0003, 0x0007, 0x0005, false},  // the landing frame
      {0x0100, 0x0003, 0x0007, 0x0005, false},  // left the ground
      {0x0101, 0x0003, 0x0007, 0x0005, true},
      {0x1101, 0x0003, 0x0007, 0x0005, true},
      {0x0101, 0x0005, 0x0007, 0x0005, false},  // the class equals DP $F3
      {0x0101, 0x000D, 0x0007, 0x0005, false},  // masked by 7 it equals
      {0x0101, 0x000D, 0x000F, 0x0005, true},   // the mask is DP $07, whatever it holds
      {0x0101, 0x0003, 0x0000, 0x0000, false},  // mask 0, DP $F3 0
      {0x0101, 0x0003, 0x0000, 0x0001, true},   // mask 0, DP $F3 not 0
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.contact << " " << r.ground << " " << r.mask << " " << r.cls);
    setup(2, 0x0013);
    m.set_field(wram::Sprite_XPos, player, 0x0800);
    m.set_field(wram::Sprite_YPos, player, 0x0140);
    m.set_field(wram::Sprite_ContactFlags, player, r.contact);
    m.set_field(wram::Sprite_Var1209, player, r.ground);
    m.set(0x0007, r.mask);
    m.set(wram::Level_StepClassLimit, r.cls);
    frame(kType13);
    EXPECT_EQ(fired_on_player(), r.fires);
  }
}

TEST_F(StateTriggersTest, Type11OutsideTheWindowFreesItsPlacementTheOthersNever) {
  setup(1, 0x0011);
  m.set_field(wram::Sprite_XPos, player, 0x0100);
  m.set(kOutside, 1);
  frame(kType11);
  EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagWindowTest, kTagRelease}));
  EXPECT_EQ(m.field(wram::Sprite_Type, kTrigger), 0);
  EXPECT_EQ(m.field(wram::Sprite_State, player), 0x0002);
  for (const uint32_t entry : {kType12, kType13}) {
    setup(1, entry == kType12 ? 0x0012 : 0x0013);
    m.set_field(wram::Sprite_XPos, player, 0x0100);
    m.set(kOutside, 1);
    frame(entry);
    EXPECT_TRUE(m.log().empty());
    EXPECT_NE(m.field(wram::Sprite_Type, kTrigger), 0);
  }
}

TEST_F(StateTriggersTest, DeadlineCutsEndAsTheWholeRun) {
  setup(1, 0x0011);
  m.set_field(wram::Sprite_XPos, player, 0x0900);
  EXPECT_TRUE(has(cut_frame(h, m, kType11, kTrigger), 0xBFD8EE));
  setup(1, 0x0012);
  m.set_field(wram::Sprite_XPos, player, 0x0900);
  m.set_field(wram::Sprite_Type, 0x30 - 2, 0x0051);
  m.set_field(wram::Sprite_Var1375, 0x30 - 2, 4);
  EXPECT_TRUE(has(cut_frame(h, m, kType12, kTrigger), 0xBFD91A));
  setup(1, 0x0013);
  m.set_field(wram::Sprite_XPos, player, 0x0800);
  m.set_field(wram::Sprite_YPos, player, 0x0140);
  m.set_field(wram::Sprite_ContactFlags, player, 0x0101);
  m.set(wram::Level_StepClassLimit, 0x0001);
  EXPECT_TRUE(has(cut_frame(h, m, kType13, kTrigger), 0xBFD970));
}

// With the real slot of the character under control and the real progress
// mark in place of their stand-ins. The slot is 2 x Game_CurrentPlayer for
// players 1 and 2, else 2: a 0x11 trigger forces that slot's state and hands
// its parameter to $1705 + slot - 2. A 0x12 trigger that finds its minecart
// marks the level (DP $3E, through its progress index) cleared: bit 0, plus
// bit 7 when the second character is under control, and bit 4 of $057D when
// the level was not cleared before; level 97 ($61) marks level 64's entry.
class StateTriggersWithRealCalleesTest : public StateTriggersTest {
 protected:
  void SetUp() override {
    StateTriggersTest::SetUp();
    place_real_slot_and_mark(h);
  }
};

TEST_F(StateTriggersWithRealCalleesTest, Type11ForcesTheStateOfTheSlotOfTheCharacterUnderControl) {
  for (const uint16_t current : {0, 1, 2, 3}) {
    SCOPED_TRACE(testing::Message() << "Game_CurrentPlayer " << current);
    setup(current, 0x0011);
    const uint16_t slot = current == 2 ? 4 : 2;
    const uint16_t other = slot == 2 ? 4 : 2;
    m.set_field(wram::Sprite_State, other, 0x0002);
    m.set_field(wram::Sprite_XPos, slot, 0x0801);
    frame(kType11);
    EXPECT_EQ(m.field(wram::Sprite_State, slot), 0x001B);
    EXPECT_EQ(m.field(wram::Sprite_State, other), 0x0002);
    EXPECT_EQ(m(kCharWord + slot - 2), kParam);
    EXPECT_EQ(m(kCharWord + other - 2), 0);
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagClear}));
  }
}

TEST_F(StateTriggersWithRealCalleesTest, Type12MarksTheLevelClearedForTheCharacterUnderControl) {
  struct Row {
    const char* what;
    uint16_t current, level;
    uint8_t entry_before;  // the entry of the marked index
    uint16_t marked;       // the index whose entry is written
    uint8_t entry_after;
    uint16_t events_after;  // $057D from $0100
  };
  const Row rows[] = {
      {"lead, first clearing", 1, 0x23, 0x00, 0x33, 0x01, 0x0110},
      {"second character, first clearing", 2, 0x23, 0x04, 0x33, 0x85, 0x0110},
      {"second character, cleared before", 2, 0x23, 0x01, 0x33, 0x81, 0x0100},
      {"level 97 marks level 64's entry", 1, 0x61, 0x00, 0x50, 0x01, 0x0110},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    setup(r.current, 0x0012);
    const uint16_t slot = r.current == 2 ? 4 : 2;
    m.set_field(wram::Sprite_XPos, slot, 0x0800);
    m.set_field(wram::Sprite_Type, 0x10, 0x0051);
    m.set_field(wram::Sprite_Var1375, 0x10, 0x0002);
    m.set(wram::Level_Number, r.level);
    m.set(kEventFlags, 0x0100);
    m.set_byte(kProgressFlags + r.marked, r.entry_before);
    m.set_byte(kProgressFlags + r.marked + 1, 0x5A);
    frame(kType12);
    EXPECT_EQ(m.field(wram::Sprite_State, 0x10), 0x000C);
    EXPECT_EQ(m(kCharWord + slot - 2), kParam);
    EXPECT_EQ(m.byte(kProgressFlags + r.marked), r.entry_after);
    EXPECT_EQ(m.byte(kProgressFlags + r.marked + 1), 0x5A) << "the next entry keeps its byte";
    if (r.level == 0x61) {
      EXPECT_EQ(m.byte(kProgressFlags + 0x71), 0) << "level 97's own entry is not written";
    }
    EXPECT_EQ(m(kEventFlags), r.events_after);
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagClear}));
  }
}

}  // namespace
}  // namespace tokens_test
