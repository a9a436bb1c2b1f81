// The minigame controller's set-ups from template words: each takes its
// first child from the template address in the controller's $1375, links it
// (the child's $1375 or $0DED holds the controller), chooses its game number
// with sub-state 0 and state 0, and puts the actor of template $9357 next to
// the player; the count-down set-up waits first, one spawns a second actor,
// one sets up a range and releases three palettes. Interpreted and as
// bodies alike, whole and cut by frame deadlines.
#include <gtest/gtest.h>

#include <vector>

#include "game/minigame/tests/minigame_play_fixture.h"
#include "testsupport/declared_changes.h"

namespace minigame_play_test {
namespace {

constexpr uint16_t kCtl = 0x0A;          // the controller's slot offset
constexpr uint16_t kFirstFree = 0x06;    // slots 2 and 4 are the players, 8 and $0A taken
constexpr uint16_t kSecondFree = 0x0C;
constexpr uint16_t kTemplate = 0xF3C1, kSecondTemplate = 0xF425, kPlayerSideTemplate = 0x9357;
constexpr uint16_t kPlayerX = 0x0300, kPlayerY = 0x0150;

class TemplateSetupsTest : public PlayTest {
 protected:
  void world() override {
    fresh_controller(kCtl);
    m.set_field(wram::Sprite_Type, 2, 1);
    m.set_field(wram::Sprite_Type, 4, 2);
    m.set_field(wram::Sprite_Type, 8, 0x33);
    m.set_field(wram::Sprite_XPos, 2, kPlayerX);
    m.set_field(wram::Sprite_YPos, 2, kPlayerY);
    m.set_field(wram::Sprite_XPos, 4, 0x0500);
    m.set_field(wram::Sprite_YPos, 4, 0x0160);
    m.set_field(wram::Sprite_State, kCtl, 7);
    m.set_field(wram::Minigame_Phase, kCtl, 0x55);
    m.set_field(wram::Minigame_Step, kCtl, 0x66);
    m.set_field(wram::Sprite_Var1375, kCtl, kTemplate);
    m.set_field(wram::Sprite_XPos, kCtl, 0x0200);
    m.set_field(wram::Sprite_GroundY, kCtl, 0x7777);
  }
  MachineOutcome frame(uint32_t entry) { return run_frame(h, m, entry, kCtl, 2 * 7); }
};

std::vector<uint16_t> spawned(uint16_t tag, uint16_t tmpl, uint16_t slot) { return {tag, tmpl, slot}; }
std::vector<uint16_t> cat(std::initializer_list<std::vector<uint16_t>> parts) {
  std::vector<uint16_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Every set-up that finishes in one frame: state 0, its game, sub-state 0,
// the child linked both ways, and the calls in the stated order.
TEST_F(TemplateSetupsTest, EachSetUpLinksItsChildAndChoosesItsGame) {
  struct Case {
    const char* name;
    uint32_t entry;
    uint16_t game;
    bool back_link_in_1375;  // else in the child's $0DED
    std::vector<uint16_t> log;
  };
  const std::vector<uint16_t> player_side = spawned(kTagSpawnNew, kPlayerSideTemplate, kSecondFree);
  const Case cases[] = {
      {"linked spawn", kSetup4, 4, true, cat({spawned(kTagSpawnNew, kTemplate, kFirstFree), player_side})},
      {"count-down at 0", kSetup5, 5, false, spawned(kTagSpawnLoaded, kTemplate, kFirstFree)},
      {"one child", kSetup6, 6, false, cat({spawned(kTagSpawnLoaded, kTemplate, kFirstFree), player_side})},
      {"second actor", kSetup7, 7, false,
       cat({spawned(kTagSpawnLoaded, kTemplate, kFirstFree), spawned(kTagSpawnNew, kSecondTemplate, kSecondFree),
            spawned(kTagSpawnNew, kPlayerSideTemplate, 0x0E)})},
      {"range", kSetup8, 8, false, cat({spawned(kTagSpawnLoaded, kTemplate, kFirstFree), player_side})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world();
    m.set_field(wram::Sprite_Var13E9, kCtl, c.entry == kSetup7 ? kSecondTemplate : 0x0040);
    frame(c.entry);
    EXPECT_EQ(m.log_words(), c.log);
    EXPECT_EQ(m.field(wram::Sprite_State, kCtl), 0);
    EXPECT_EQ(m.field(wram::Minigame_Phase, kCtl), c.game);
    EXPECT_EQ(m.field(wram::Minigame_Step, kCtl), 0);
    EXPECT_EQ(m.field(wram::Sprite_Var1375, kCtl), kFirstFree);
    EXPECT_EQ(m.field(c.back_link_in_1375 ? wram::Sprite_Var1375 : wram::Sprite_Var0DED, kFirstFree), kCtl);
    // The player-side actor stands 112 pixels right of the player.
    if (c.entry != kSetup5) {
      const uint16_t side = c.log[c.log.size() - 1];
      EXPECT_EQ(m.field(wram::Sprite_XPos, side), kPlayerX + 0x70);
      EXPECT_EQ(m.field(wram::Sprite_YPos, side), kPlayerY);
    }
    if (c.entry == kSetup7) {
      // The second actor is neither linked nor placed.
      EXPECT_EQ(m.field(wram::Sprite_Var0DED, kSecondFree), 0);
      EXPECT_EQ(m.field(wram::Sprite_XPos, kSecondFree), 0);
    }
    if (c.entry == kSetup8) {
      EXPECT_EQ(m.field(wram::Sprite_GroundY, kCtl), 0);
    } else {
      EXPECT_EQ(m.field(wram::Sprite_GroundY, kCtl), 0x7777);
    }
  }
}

// From the pattern, the linked spawn changes only its stated words: the
// controller's state, game, sub-state and link, the child (type and
// template from the spawn, its back link), the player-side actor (type,
// template, position) and DP $86.
TEST_F(TemplateSetupsTest, LinkedSpawnChangesNothingElse) {
  using qel_test::field_cells;
  from_pattern = true;
  world();
  from_pattern = false;
  m.set_field(wram::Sprite_Var13E9, kCtl, 0x0040);
  m.set_field(wram::Sprite_Type, kFirstFree, 0);  // the free slots the spawns take
  m.set_field(wram::Sprite_Type, kSecondFree, 0);
  m.set(wram::Level_StatusFlags, 0);  // bit 0 clear: the player-side actor is spawned
  m.set(wram::Game_CurrentPlayer, 1);
  const MachineOutcome o = frame(kSetup4);
  EXPECT_EQ(m.log_words(), cat({spawned(kTagSpawnNew, kTemplate, kFirstFree),
                                spawned(kTagSpawnNew, kPlayerSideTemplate, kSecondFree)}));
  qel_test::expect_declared_changes(
      h, o,
      {.results = {field_cells(wram::Sprite_State, kCtl), field_cells(wram::Minigame_Phase, kCtl),
                   field_cells(wram::Minigame_Step, kCtl), field_cells(wram::Sprite_Var1375, kCtl),
                   field_cells(wram::Sprite_Type, kFirstFree), field_cells(wram::Sprite_Var15C9, kFirstFree),
                   field_cells(wram::Sprite_Var1375, kFirstFree), field_cells(wram::Sprite_Type, kSecondFree),
                   field_cells(wram::Sprite_Var15C9, kSecondFree), field_cells(wram::Sprite_XPos, kSecondFree),
                   field_cells(wram::Sprite_YPos, kSecondFree), qel_test::dp_cells(0x86)}});
}

// The range: X -/+ the half-width, 16-bit and wrapping; three palettes
// released in the stated order, each only where it is loaded.
TEST_F(TemplateSetupsTest, RangeAndPaletteReleases) {
  struct Case {
    uint16_t x, half, left, right;
  };
  const Case cases[] = {{0x0200, 0x0040, 0x01C0, 0x0240}, {0x0010, 0x0040, 0xFFD0, 0x0050}, {0xFFF0, 0x0020, 0xFFD0, 0x0010}};
  for (const Case& c : cases) {
    world();
    m.set_field(wram::Sprite_XPos, kCtl, c.x);
    m.set_field(wram::Sprite_Var13E9, kCtl, c.half);
    // $8F80 in slots 1 and 3, $829E in slot 0, $8CCE nowhere.
    m.set(wram::Sprite_PaletteIds + 2, 0x8F80);
    m.set(wram::Sprite_PaletteIds + 6, 0x8F80);
    m.set(wram::Sprite_PaletteIds + 0, 0x829E);
    for (int s = 0; s < 8; ++s) m.set(wram::Sprite_PaletteCounts + 2 * s, 2);
    frame(kSetup8);
    EXPECT_EQ(m.field(wram::Sprite_XSub, kCtl), c.left);
    EXPECT_EQ(m.field(wram::Sprite_Var0FC1, kCtl), c.right);
    const std::vector<uint16_t> log = m.log_words();
    std::vector<uint16_t> released;
    for (size_t i = 0; i + 1 < log.size(); ++i) {
      if (log[i] == kTagPalette) released.push_back(log[i + 1]);
    }
    EXPECT_EQ(released, (std::vector<uint16_t>{0x0600, 0x0000}));
    EXPECT_EQ(m(wram::Sprite_PaletteCounts + 6), 1);
    EXPECT_EQ(m(wram::Sprite_PaletteCounts + 2), 2);
    EXPECT_EQ(m(wram::Sprite_PaletteCounts + 0), 1);
  }
}

// The palette release by id: the highest slot that holds it, nothing when
// none does; the count reaching 0 frees the slot.
TEST_F(TemplateSetupsTest, PaletteReleaseTakesTheHighestSlotHoldingTheId) {
  struct Case {
    std::vector<int> slots;  // slots holding the id
    int released;            // -1: none
  };
  const Case cases[] = {{{1, 3}, 3}, {{0}, 0}, {{7}, 7}, {{}, -1}, {{2, 5, 6}, 6}};
  for (const Case& c : cases) {
    world();
    for (int s : c.slots) m.set(wram::Sprite_PaletteIds + 2 * s, 0x8F80);
    for (int s = 0; s < 8; ++s) m.set(wram::Sprite_PaletteCounts + 2 * s, 1);
    prepare(h, m, kCtl, 0x8F80);
    const MachineOutcome o = qel_test::run_both(h, kPaletteRelease);
    m.ram = o.wram;
    if (c.released < 0) {
      EXPECT_TRUE(m.log_words().empty());
    } else {
      EXPECT_EQ(m.log_words(), (std::vector<uint16_t>{kTagPalette, static_cast<uint16_t>(c.released << 9)}));
      EXPECT_EQ(m(wram::Sprite_PaletteCounts + 2 * c.released), 0);
      EXPECT_EQ(m(wram::Sprite_PaletteIds + 2 * c.released), 0);
    }
    for (int s : c.slots) {
      if (s != c.released) {
        EXPECT_EQ(m(wram::Sprite_PaletteIds + 2 * s), 0x8F80);
      }
    }
  }
}

// The player-side spawn: left out while bit 0 of the flag word is set; the
// character under control is the one whose turn it is.
TEST_F(TemplateSetupsTest, PlayerSideSpawnFollowsTheCharacterUnderControl) {
  struct Case {
    uint16_t flags, current_player;
    bool spawns;
    uint16_t x, y;
  };
  const Case cases[] = {{0x0000, 0, true, kPlayerX + 0x70, kPlayerY},
                        {0x0001, 0, false, 0, 0},
                        {0x0003, 0, false, 0, 0},
                        {0x0002, 2, true, 0x0570, 0x0160},
                        {0x0000, 1, true, kPlayerX + 0x70, kPlayerY}};
  for (const Case& c : cases) {
    world();
    m.set(wram::Level_StatusFlags, c.flags);
    m.set(wram::Game_CurrentPlayer, c.current_player);
    prepare(h, m, kCtl);
    m.ram = qel_test::run_both(h, kPlayerSide).wram;
    if (!c.spawns) {
      EXPECT_TRUE(m.log_words().empty());
      continue;
    }
    EXPECT_EQ(m.log_words(), spawned(kTagSpawnNew, kPlayerSideTemplate, kFirstFree));
    EXPECT_EQ(m.field(wram::Sprite_XPos, kFirstFree), c.x);
    EXPECT_EQ(m.field(wram::Sprite_YPos, kFirstFree), c.y);
  }
}

// The count-down set-up: the player-side spawn in the run that finds 90,
// the child and game 5 in the run in which the count passes below 0.
TEST_F(TemplateSetupsTest, CountDownSpawnsOnTheStatedFrames) {
  struct Case {
    uint16_t count;
    int side_frame;  // 0: never
    int child_frame;
  };
  const Case cases[] = {{100, 11, 101}, {0, 0, 1}, {90, 1, 91}, {3, 0, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    world();
    m.set_field(wram::Sprite_AnimTimer, kCtl, c.count);
    int side = 0, child = 0;
    for (int f = 1; f <= c.child_frame; ++f) {
      m.clear_log();
      frame(kSetup5);
      const std::vector<uint16_t> log = m.log_words();
      for (size_t i = 0; i + 1 < log.size(); i += 3) {
        if (log[i + 1] == kPlayerSideTemplate) side = f;
        if (log[i + 1] == kTemplate) child = f;
      }
      if (f < c.child_frame) {
        EXPECT_EQ(m.field(wram::Sprite_State, kCtl), 7);
      }
    }
    EXPECT_EQ(side, c.side_frame);
    EXPECT_EQ(child, c.child_frame);
    EXPECT_EQ(m.field(wram::Sprite_State, kCtl), 0);
    EXPECT_EQ(m.field(wram::Minigame_Phase, kCtl), 5);
    EXPECT_EQ(m.field(wram::Sprite_AnimTimer, kCtl), 0xFFFF);
  }
}

// A failed linking spawn leaves the template address in $1375 and no back
// link; the set-up still chooses game 4.
TEST_F(TemplateSetupsTest, FailedLinkingSpawnKeepsTheTemplateWord) {
  for (uint16_t s = 2; s < 0x1E; s += 2) {
    if (m.field(wram::Sprite_Type, s) == 0) m.set_field(wram::Sprite_Type, s, 0x20);
  }
  frame(kSetup4);
  EXPECT_EQ(m.field(wram::Sprite_Var1375, kCtl), kTemplate);
  EXPECT_EQ(m.field(wram::Sprite_State, kCtl), 0);
  EXPECT_EQ(m.field(wram::Minigame_Phase, kCtl), 4);
  const std::vector<uint16_t> log = m.log_words();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(std::vector<uint16_t>(log.begin(), log.begin() + 3), spawned(kTagSpawnNew, kTemplate, 0));
}

// Frame deadlines anywhere end as the whole run; the bodies yield only at
// the entries and behind the given calls.
TEST_F(TemplateSetupsTest, DeadlineCutsYieldAtGivenAddresses) {
  const std::vector<uint32_t> given = {
      kSetup4,  0xB6C966, 0xB6C969, 0xB6C977, 0xB6C97A, kSetup5,  0xB6C983, 0xB6C986, 0xB6C990, 0xB6C993,
      kSetup6,  0xB6C9A9, 0xB6C9AC, 0xB6C9BD, 0xB6C9C0, kSetup7,  0xB6C9C5, 0xB6C9C8, 0xB6C9D0, 0xB6C9D4,
      0xB6C9E2, 0xB6C9E5, kSetup8,  0xB6C9FE, 0xB6CA02, 0xB6CA22, 0xB6CA25, 0xB6CA28, 0xB6CA2B, 0xB6CA2E,
      0xB6CA31, 0xB6CA34, kPaletteRelease, 0xB6CA44, 0xB6CA48, kPlayerSide, 0xB6CA54, 0xB6CA58, 0xB6CA5C};
  struct Case {
    uint32_t entry, must_yield_at;
  };
  const Case cases[] = {{kSetup4, 0xB6C969}, {kSetup5, 0xB6C986}, {kSetup6, 0xB6C9C0},
                        {kSetup7, 0xB6C9D4}, {kSetup8, 0xB6CA48}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.entry);
    world();
    m.set_field(wram::Sprite_AnimTimer, kCtl, 90);
    m.set_field(wram::Sprite_Var13E9, kCtl, c.entry == kSetup7 ? kSecondTemplate : 0x0040);
    m.set(wram::Sprite_PaletteIds + 4, 0x8F80);
    m.set(wram::Sprite_PaletteCounts + 4, 3);
    prepare(h, m, kCtl, 14);
    const std::vector<uint32_t> yields = cut_everywhere(h, c.entry, 9000, 120);
    expect_yields_at_given(yields, kSetup4, given, c.must_yield_at);
  }
}

}  // namespace
}  // namespace minigame_play_test
