// Life lost, game over, the two-player bookkeeping and the way back: the
// chain runs as bodies (with the progress index, the block exchange, the
// map-progress rebuild and the banana digits as bodies too) against the
// interpreter on the same bytes, whole and cut by frame deadlines, and ends
// in the screen loader, with the level words, turn, event bits and progress
// blocks that the stated steps give for each play mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "game/level_flow/tests/progress_fixture.h"

namespace progress_fixture {
namespace {

constexpr uint32_t kLifeLost = 0x808131, kTwoPlayer = 0x808159, kWayBack = 0x80817B;
constexpr uint16_t kLives = wram::Player_LivesCount, kEvents = wram::Map_Flags, kPlayer = wram::Game_CurrentPlayer,
                   kLevel = wram::Level_Number, kDestination = wram::Level_Previous, kMode = wram::PlayMode,
                   kSelector = wram::PlayerSelector;
constexpr uint32_t kBuf[2] = {kBuffer0 - 0x7E0000u, kBuffer1 - 0x7E0000u};
constexpr uint32_t kLivesInBlock = 12 + (wram::Player_LivesCount - 0x056F);

using Bytes = std::vector<uint8_t>;
Bytes buffer(const MachineOutcome& o, int s) {
  return Bytes(o.wram.begin() + kBuf[s], o.wram.begin() + kBuf[s] + kBlockSize);
}

// Level $69 shares index $68; $2A shares $22.
uint16_t index_of(uint16_t level) { return level == 0x69 ? 0x68 : level == 0x2A ? 0x22 : level; }

struct Game {
  uint16_t mode, lives, player, level, destination, events = 0x0201;
  uint16_t selector = 0, other_lives = 3;
};

enum Loader : uint16_t { kToGameOver = 0xDE7B, kToMap = 0xE165, kToMapEntry = 0xE1F8 };

// What the chain leaves, from its stated steps.
struct Expected {
  uint16_t loader, level, destination, player, events;
  bool exchanged = false;
};
uint16_t way_back(uint16_t& destination, uint16_t level) {
  if (destination == 0) destination = level;
  if (destination == 0xEB) {
    destination = 0xEC;
    return kToMap;
  }
  for (uint16_t d : {0xE6, 0xE7, 0xE8, 0xE9, 0xEC, 0xED, 0x68})
    if (destination == d) return kToMap;
  return kToMapEntry;
}
Expected after_life_lost(const Game& g) {
  Expected e{0, g.level, g.destination, g.player, g.events};
  if (g.lives & 0x8000) {
    e.loader = kToGameOver;
    e.level = 0;
    return e;
  }
  e.level = index_of(g.level);
  if (g.mode == 1 && g.player != 0) e.player = g.player ^ 3;
  e.events |= 0x0008;
  if (g.mode == 2) {
    e.exchanged = true;
    if (!(g.other_lives & 0x8000)) e.events |= 0x0040;
  }
  e.loader = way_back(e.destination, e.level);
  return e;
}

// The screen loaders reached (the map-progress reset of the exchanges left out).
std::vector<uint16_t> loaders(const MachineOutcome& o) {
  std::vector<uint16_t> v = call_ids(o);
  v.erase(std::remove(v.begin(), v.end(), static_cast<uint16_t>(kMapReset)), v.end());
  return v;
}

class LifeLostTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    h.place(qel_listing::level_flow_life_lost);
    h.place(qel_listing::level_flow_progress_flags);
    h.place(qel_listing::level_flow_progress_swap);
    h.place(qel_listing::level_load_progress);
    h.place(qel_listing::level_load_gameplay_helpers);
    qel_test::place_stubs(h, {map_reset_stub(), loader_stub(kGameOverLoader), loader_stub(kMapLoader), loader_stub(kMapEntry)});
    qel_test::add_routines(h, kLifeLostRoutines);
    qel_test::add_routines(h, kProgressRoutines);
    qel_test::add_routines(h, kSwapRoutines);
    qel_test::add_routines(h, kRebuildRoutines);
    qel_test::add_routines(h, kHelperRoutines);
    place_index_table(h, {{0x69, 0x68}, {0x2A, 0x22}});
    h.rom().put8(kRebuildTable, 0x00);
    h.set_caller_bank(0xBF);
  }

  // The live progress and, for play mode 2, the other player's block; the
  // live player's own buffer holds junk.
  void prepare(const Game& g, Bytes* live_out = nullptr, Bytes* other_out = nullptr) {
    std::mt19937 gen(g.mode * 31u + g.lives + g.player);
    Bytes live(kBlockSize);
    for (uint8_t& v : live) v = static_cast<uint8_t>(gen());
    auto put = [&](Bytes& b, uint32_t at, uint16_t v) {
      b[at] = static_cast<uint8_t>(v);
      b[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    put(live, kLevel - 0x3E, g.level);
    put(live, kDestination - 0x3E, g.destination);
    put(live, kMode - 0x3E, g.mode);
    put(live, kSelector - 0x3E, g.selector);
    put(live, 12 + kPlayer - 0x056F, g.player);
    put(live, kLivesInBlock, g.lives);
    put(live, 12 + kEvents - 0x056F, g.events);
    Bytes other = live;
    for (size_t i = 12; i < other.size(); ++i) other[i] ^= 0x5C;
    put(other, kSelector - 0x3E, g.selector ^ 1);
    put(other, kLivesInBlock, g.other_lives);
    if (live_out) *live_out = live;
    if (other_out) *other_out = other;
    h.on_start([live, other, s = g.selector](CpuState&) {
      std::memcpy(g_ram + 0x3E, live.data(), 12);
      std::memcpy(g_ram + 0x056F, live.data() + 12, 280);
      std::memcpy(g_ram + 0xF9FC, live.data() + 292, 256);
      std::memset(g_ram + kBuf[s], 0xC3, kBlockSize);
      std::memcpy(g_ram + kBuf[s ^ 1], other.data(), kBlockSize);
    });
  }
  MachineOutcome run(uint32_t entry, bool cuts) {
    return run_long_call(h, entry, cuts);
  }
  // The life lost in `g` (cut by frame deadlines when `cuts`), its effects
  // those of the model; returns the outcome for what a case adds.
  MachineOutcome expect_life_lost(const Game& g, bool cuts);
};

void expect_game(const MachineOutcome& o, const Game& g, const Expected& e, const Bytes& live, const Bytes& other) {
  EXPECT_EQ(loaders(o), std::vector<uint16_t>{e.loader});
  EXPECT_EQ(word(o, kLevel), e.level);
  EXPECT_EQ(word(o, kDestination), e.destination);
  EXPECT_EQ(word(o, kPlayer), e.player);
  EXPECT_EQ(word(o, kEvents), e.events);
  EXPECT_EQ(word(o, kLives), g.lives);
  EXPECT_EQ(word(o, kSelector), g.selector) << "the current player's block is live";
  EXPECT_EQ(o.s, 0x01FF) << "only the caller's return address was on the stack";
  if (e.exchanged) {
    // the current player's block as it was at the first exchange, the other's as stored
    Bytes stored = live;
    stored[kLevel - 0x3E] = static_cast<uint8_t>(e.level), stored[kLevel - 0x3E + 1] = 0;
    const uint32_t ev = 12 + kEvents - 0x056F;
    stored[ev] = static_cast<uint8_t>(g.events | 0x0008), stored[ev + 1] = static_cast<uint8_t>(g.events >> 8);
    EXPECT_EQ(buffer(o, g.selector), stored);
    EXPECT_EQ(buffer(o, g.selector ^ 1), other);
  } else {
    EXPECT_EQ(buffer(o, g.selector ^ 1), other) << "the blocks are untouched";
    EXPECT_EQ(buffer(o, g.selector), Bytes(kBlockSize, 0xC3));
  }
}

MachineOutcome LifeLostTest::expect_life_lost(const Game& g, bool cuts) {
  Bytes live, other;
  prepare(g, &live, &other);
  const MachineOutcome o = run(kLifeLost, cuts);
  expect_game(o, g, after_life_lost(g), live, other);
  return o;
}

struct LifeCase {
  const char* name;
  Game g;
};

TEST_F(LifeLostTest, LosingALifeTurnChangeGameOverAndWayBackRunNatively) {
  const LifeCase cases[] = {
      {"one player, 0 lives left: the way back", {0, 0x0000, 1, 0x2A, 0x0000}},
      {"one player, none left: game over", {0, 0xFFFF, 1, 0x2A, 0x0000}},
      {"turns: from player 2 back to 1", {1, 0x0002, 2, 0x2A, 0x00EB}},
      {"turns: player word 0 keeps its turn", {1, 0x0001, 0, 0x22, 0x0000}},
      {"blocks: the other player's lives negative: no bit 6", {2, 0x0000, 1, 0x69, 0x0000, 0x0201, 1, 0xFFFF}},
      {"blocks: the other player with 0 lives: bit 6", {2, 0x0004, 2, 0x22, 0x00E8, 0x0201, 1, 0x0000}},
      {"blocks: flags with bit 0 clear gain bit 6 alone", {2, 0x0004, 2, 0x22, 0x00E8, 0x0200, 1, 0x0000}},
  };
  int n = 0;
  for (const LifeCase& c : cases) {
    SCOPED_TRACE(c.name);
    expect_life_lost(c.g, n++ % 2 == 0);
    // Without the blocks of play mode 2: the level and destination words,
    // the turn and the event bits, nothing else.
    if (c.g.mode != 2) {
      qel_test::expect_declared_changes(h, kLifeLost,
                                        {.results = {qel_test::dp_cells(kLevel), qel_test::dp_cells(kDestination),
                                                     qel_test::wram_cells(kPlayer), qel_test::wram_cells(kEvents)}},
                                        {.call_kind = kCallKindJsl});
    }
  }
}

// One life before the death leaves a count of 0 (the way back), none leaves
// $FFFF (game over), in the turn-taking mode and the mode with a block each.
TEST_F(LifeLostTest, LifeLostWithOneAndWithZeroLivesInBothTwoPlayerModes) {
  const LifeCase cases[] = {
      {"turns, 1 life: the turn passes to player 2, the way back", {1, 0x0000, 1, 0x22, 0x0031}},
      {"turns, 1 life of player 2: the turn passes to player 1", {1, 0x0000, 2, 0x22, 0x00E6}},
      {"turns, 0 lives: game over, the turn stays", {1, 0xFFFF, 1, 0x22, 0x0031}},
      {"blocks, 1 life, the other player has lives: bit 6, the way back", {2, 0x0000, 1, 0x22, 0x0031, 0x0201, 0, 3}},
      {"blocks, 1 life of player 2 on selector 1", {2, 0x0000, 2, 0x69, 0x0000, 0x0201, 1, 1}},
      {"blocks, 0 lives: game over, the blocks untouched", {2, 0xFFFF, 1, 0x22, 0x0031, 0x0201, 0, 3}},
  };
  int n = 0;
  for (const LifeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const MachineOutcome o = expect_life_lost(c.g, n++ % 2 == 1);
    // spelled out for these cases
    if (c.g.lives == 0xFFFF) {
      EXPECT_EQ(word(o, kLevel), 0);
      EXPECT_EQ(loaders(o), std::vector<uint16_t>{kToGameOver});
      EXPECT_EQ(word(o, kPlayer), c.g.player);
      EXPECT_EQ(word(o, kEvents), c.g.events);
    } else {
      EXPECT_EQ(word(o, kPlayer), c.g.mode == 1 ? 3 - c.g.player : c.g.player);
      EXPECT_EQ(word(o, kEvents), c.g.events | 0x0008 | (c.g.mode == 2 ? 0x0040 : 0));
    }
  }
}

TEST_F(LifeLostTest, WayBackChoosesTheWorldMapEntry) {
  struct Case {
    uint16_t level, destination;
  };
  const Case cases[] = {{0x68, 0x0000}, {0x22, 0x00EB}, {0x22, 0x00E6}, {0x22, 0x00E7}, {0x22, 0x00E8},
                        {0x22, 0x00E9}, {0x22, 0x00EC}, {0x22, 0x00ED}, {0x22, 0x0068}, {0x22, 0x0000},
                        {0x30, 0x0031}, {0xEB, 0x0000}, {0x22, 0x0168}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " destination " << c.destination);
    const Game g{0, 3, 1, c.level, c.destination};
    Bytes live, other;
    prepare(g, &live, &other);
    const MachineOutcome o = run(kWayBack, c.destination == 0x00EB);
    Expected e{0, c.level, c.destination, 1, g.events};
    e.loader = way_back(e.destination, c.level);
    expect_game(o, g, e, live, other);
    // The destination alone.
    qel_test::expect_declared_changes(h, kWayBack, {.results = {qel_test::dp_cells(kDestination)}},
                                      {.call_kind = kCallKindJsl});
  }
}

// A level exit enters at the two-player bookkeeping: no bit 3, and in play
// modes 0 and 1 the event bits are not touched.
TEST_F(LifeLostTest, LevelExitContinuationRunsOnlyTheBookkeepingAndTheWayBack) {
  const Game games[] = {{0, 3, 1, 0x22, 0x0031}, {1, 3, 2, 0x22, 0x00E9}, {2, 3, 1, 0x22, 0x0031, 0x0201, 0, 2},
                        {2, 3, 1, 0x22, 0x0031, 0x0201, 1, 0x8000}, {2, 3, 1, 0x22, 0x0031, 0x0000, 0, 2}};
  for (const Game& g : games) {
    SCOPED_TRACE(testing::Message() << "play mode " << g.mode);
    Bytes live, other;
    prepare(g, &live, &other);
    const MachineOutcome o = run(kTwoPlayer, g.mode == 2);
    Expected e{0, g.level, g.destination, g.player, g.events};
    if (g.mode == 2) {
      e.exchanged = true;
      if (!(g.other_lives & 0x8000)) e.events |= 0x0040;
    }
    e.loader = way_back(e.destination, e.level);
    // the block stored at the first exchange has no bit 3 here
    EXPECT_EQ(loaders(o), std::vector<uint16_t>{e.loader});
    EXPECT_EQ(word(o, kEvents), e.events);
    EXPECT_EQ(word(o, kLevel), g.level);
    EXPECT_EQ(word(o, kSelector), g.selector);
    if (g.mode == 2) EXPECT_EQ(buffer(o, g.selector), live);
    else EXPECT_EQ(buffer(o, g.selector ^ 1), other);
  }
}

}  // namespace
}  // namespace progress_fixture
