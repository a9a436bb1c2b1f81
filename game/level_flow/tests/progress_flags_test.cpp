// The level progress records: the progress bits, restart levels, clearing
// characters, map links and new links after each routine, as bodies against
// the interpreter on the same bytes (whole and cut by frame deadlines), and
// against a model of the records written here from their stated rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <random>

#include "game/camera/camera_player_slot.bodies.h"
#include "game/camera/camera_player_slot.image.h"
#include "game/level_flow/tests/progress_fixture.h"

namespace progress_fixture {
namespace {

constexpr uint32_t kSetBit = 0xBCB912, kRestartStore = 0xBCB952, kExitBookkeeping = 0xBCB963,
                   kClearCharFar = 0xBCB999, kConnectFar = 0xBCB9C2, kIndexFar = 0xBCBAAD;
constexpr uint16_t kEvents = wram::Map_Flags, kPlayer = wram::Game_CurrentPlayer, kLevel = wram::Level_Number,
                   kDestination = wram::Level_Previous, kCheckpoint = wram::Level_CheckpointLevel;

// Level 97 and 64 have different indices; levels $30 and $31 share $30;
// level $F0 has index 255.
const std::vector<std::pair<uint8_t, uint8_t>> kShared = {{97, 0x50}, {64, 0x40}, {0x31, 0x30}, {0xF0, 0xFF}};

// Bank $7E as the routines leave it, from the stated rules.
struct Model {
  std::vector<uint8_t> m = std::vector<uint8_t>(0x10000);
  uint16_t w(uint32_t a) const { return static_cast<uint16_t>(m[a] | m[a + 1] << 8); }
  void put(uint32_t a, uint16_t v) {
    m[a] = static_cast<uint8_t>(v);
    m[a + 1] = static_cast<uint8_t>(v >> 8);
  }
  static uint8_t index(uint16_t level) {
    for (const auto& [l, i] : kShared)
      if (l == (level & 0xFF)) return i;
    return static_cast<uint8_t>(level);
  }
  void set_bit(uint16_t n) {
    const uint16_t level = w(kLevel);
    uint16_t value;
    if (n == 0) {
      if (!(m[kFlags + index(level)] & 1)) put(kEvents, w(kEvents) | 0x0010);
      value = w(kPlayer) == 2 ? 0x0081 : 0x0001;
    } else {
      value = n < 16 ? static_cast<uint16_t>(1u << n) : 0;
    }
    const uint8_t j = index(level == 97 ? 64 : level);
    put(kFlags + j, w(kFlags + j) | value);
  }
  void clear_character() {
    const uint16_t p = w(kPlayer);
    const uint8_t who = (p == 1 || p == 2) ? static_cast<uint8_t>(p) : 1;
    const uint8_t i = index(w(kLevel));
    if (m[kClearChar + i] == 0) m[kClearChar + i] = who;
  }
  bool add(uint8_t p, uint8_t q) {
    for (uint32_t s = 0; s < 4; ++s) {
      uint8_t& slot = m[kLinks + 4u * p + s];
      if (slot == 0) {
        slot = q;
        return true;
      }
      if (slot == q) return false;
    }
    return false;
  }
  void connect(uint16_t a, uint16_t b) {
    const uint8_t q = index(a), p = index(b);
    if (!add(p, q)) return;
    add(q, p);
    for (uint32_t k = 0; k < 4; ++k) {
      if (m[kNewLinks + k] == 0) {
        m[kNewLinks + k] = p;
        m[kNewLinks + 4 + k] = q;
        return;
      }
    }
  }
  void exit(const std::vector<uint8_t>& link_table) {
    const uint8_t i = index(w(kLevel));
    m[kRestart + i] = i;
    for (uint32_t k = 0; k < 8; ++k) m[kNewLinks + k] = 0;
    clear_character();
    connect(w(kDestination), w(kLevel));
    put(kLevel, index(w(kLevel)));
    for (size_t r = 0; r + 2 < link_table.size() && link_table[r] != 0; r += 3)
      if (link_table[r] == w(kLevel)) connect(link_table[r + 2], link_table[r + 1]);
  }
};

// The ranges the records live in, compared with the model.
void expect_records(const MachineOutcome& o, const Model& e) {
  for (uint32_t a : {uint32_t{kEvents}, uint32_t{kLevel}, uint32_t{kPlayer}, uint32_t{kDestination}})
    EXPECT_EQ(word(o, a), e.w(a)) << std::hex << a;
  auto range = [&](const char* what, uint32_t from, uint32_t to) {
    for (uint32_t a = from; a < to; ++a) {
      if (o.wram[a] != e.m[a]) {
        ADD_FAILURE() << what << " byte $" << std::hex << a << ": " << int(o.wram[a]) << " expected " << int(e.m[a]);
        return;
      }
    }
  };
  range("progress flags", kFlags, kFlags + 258);
  range("restart levels", kRestart, kRestart + 256);
  range("clearing characters", kClearChar, kClearChar + 256);
  range("new links and map links", kNewLinks, 0x10000);
}

class ProgressFlagsTest : public ::testing::Test {
 protected:
  DiffHarness h;
  std::vector<uint8_t> link_table;
  void SetUp() override {
    qel_test::reset_runtime();
    h.place(qel_listing::level_flow_progress_flags);
    qel_test::place_stubs(h, {controlled_stub()});
    qel_test::add_routines(h, kProgressRoutines);
    place_index_table(h, kShared);
    // index $22 links $23 with $24 and $25 with $26; index $30 links $40 with $41
    link_table = {0x22, 0x24, 0x23, 0x30, 0x41, 0x40, 0x22, 0x26, 0x25, 0x00, 0x27, 0x28};
    h.rom().put(kLinkTable, link_table);
  }
  // Runs `entry` (long call) from `start` both ways and cut; returns the
  // body's outcome. A, X and Y are set where a case gives them (what the
  // routine takes, or a stray value), else the varied run varies them.
  MachineOutcome run(uint32_t entry, std::optional<uint16_t> a, const Model& start, bool cuts = false,
                     std::optional<uint16_t> x = std::nullopt, std::optional<uint16_t> y = std::nullopt) {
    h.on_start([&start, a, x, y](CpuState& c) {
      if (a) c.a = *a;
      if (x) c.x = *x;
      if (y) c.y = *y;
      std::memcpy(g_ram + 0x0583, start.m.data() + 0x0583, 258);
      std::memcpy(g_ram + 0xF9FC, start.m.data() + 0xF9FC, 0x10000 - 0xF9FC);
      for (uint32_t w : {uint32_t{kEvents}, uint32_t{kLevel}, uint32_t{kPlayer}, uint32_t{kDestination},
                         uint32_t{kCheckpoint}})
        set16(w, start.w(w));
    });
    const MachineOutcome o = run_long_call(h, entry, cuts);
    // From the pattern: only the family's records, the event bits and the
    // level word, DP $4C ("scratch of CODE_BCB99D") and DP $76/$78 ("scratch
    // of CODE_BCB9C6 and its helpers").
    qel_test::expect_declared_changes(
        h, entry,
        {.results = {qel_test::wram_cells(kFlags, 258), qel_test::wram_cells(kEvents), qel_test::dp_cells(kLevel),
                     qel_test::wram_cells(kRestart, 0x10000 - kRestart)},
         .scratch = {qel_test::dp_cells(0x4C), qel_test::dp_cells(0x76), qel_test::dp_cells(0x78)}},
        {.call_kind = kCallKindJsl});
    return o;
  }
};

// A start state with some history: random marks, a few links.
Model history(uint16_t level, uint16_t player, unsigned seed) {
  Model s;
  std::mt19937 gen(seed);
  for (uint32_t i = 0; i < 258; ++i) s.m[kFlags + i] = static_cast<uint8_t>(gen()) & 0x7E;
  for (uint32_t i = 0; i < 256; ++i) s.m[kRestart + i] = static_cast<uint8_t>(i);
  s.put(kLevel, level);
  s.put(kPlayer, player);
  s.put(kEvents, 0x0201);
  return s;
}

TEST_F(ProgressFlagsTest, ClearedLevelsAndMarksAreRecordedNatively) {
  struct Case {
    const char* name;
    uint16_t level, player, n;
    bool already_cleared;
  };
  const Case cases[] = {
      {"first clearing by the lead: bit 0 and event bit 4", 0x20, 1, 0, false},
      {"second clearing: no event bit", 0x20, 1, 0, true},
      {"first clearing by the second character: bits 0 and 7", 0x21, 2, 0, false},
      {"level 97: tested on its own index, written into level 64's", 97, 2, 0, false},
      {"level 97 already cleared on its own index", 97, 1, 0, true},
      {"shared index", 0x31, 1, 0, false},
      {"mark 3", 0x20, 1, 3, false},
      {"mark 6 in level 97 goes to level 64's entry", 97, 1, 6, false},
      {"mark 9: bit 1 of the next index", 0x20, 1, 9, false},
      {"mark 15 at index 255: just past the array", 0xF0, 1, 15, false},
      {"mark 16 sets nothing", 0x20, 1, 16, false},
      {"mark $0123 sets nothing", 0x20, 1, 0x0123, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Model start = history(c.level, c.player, c.n + 7u * c.level);
    if (c.already_cleared) start.m[kFlags + Model::index(c.level)] |= 1;
    Model expected = start;
    expected.set_bit(c.n);
    const MachineOutcome o = run(kSetBit, c.n, start);
    expect_records(o, expected);
    // spelled out: the stated bits of the entry written
    const uint8_t j = Model::index(c.level == 97 ? 64 : c.level);
    if (c.n == 0) {
      EXPECT_EQ(o.wram[kFlags + j] & 0x81, c.player == 2 ? 0x81 : 0x01);
      EXPECT_EQ((word(o, kEvents) & 0x0010) != 0, !c.already_cleared);
    } else if (c.n < 8) {
      EXPECT_NE(o.wram[kFlags + j] & (1u << c.n), 0u);
    } else if (c.n < 16) {
      EXPECT_NE(o.wram[kFlags + j + 1] & (1u << (c.n - 8)), 0u);
    }
  }
}

TEST_F(ProgressFlagsTest, RestartPointsAreRecordedNatively) {
  Model start = history(0x31, 1, 3);
  start.put(kCheckpoint, 0x1234);
  Model expected = start;
  expected.m[kRestart + 0x30] = 0x34;  // low byte of DP $2E, at the level's index; the next entry stays
  expect_records(run(kRestartStore, std::nullopt, start), expected);
}

TEST_F(ProgressFlagsTest, WorldMapLinksAreRecordedNatively) {
  struct Case {
    const char* name;
    uint16_t a, b;
    std::function<void(Model&)> prepare;
  };
  auto fill = [](Model& s, uint8_t i, std::vector<uint8_t> slots) {
    for (size_t k = 0; k < slots.size(); ++k) s.m[kLinks + 4u * i + k] = slots[k];
  };
  const Case cases[] = {
      {"a new connection both ways, listed", 0x12, 0x34, [](Model&) {}},
      {"already connected: nothing changes", 0x12, 0x34,
       [&](Model& s) {
         fill(s, 0x34, {0x12});
         fill(s, 0x12, {0x34});
       }},
      {"b's record full: nothing changes", 0x12, 0x34, [&](Model& s) { fill(s, 0x34, {1, 2, 3, 4}); }},
      {"only a's record full: a enters b's, the pair is listed", 0x12, 0x34,
       [&](Model& s) { fill(s, 0x12, {5, 6, 7, 8}); }},
      {"the first free slot after two", 0x12, 0x34, [&](Model& s) { fill(s, 0x34, {9, 10}); }},
      {"the new list full: the link still made, not listed", 0x12, 0x34,
       [&](Model& s) {
         for (uint32_t k = 0; k < 4; ++k) s.m[kNewLinks + k] = static_cast<uint8_t>(0x60 + k);
       }},
      {"levels sharing an index connect through it", 0x31, 64, [](Model&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Model start = history(0x20, 1, 11);
    c.prepare(start);
    Model expected = start;
    expected.connect(c.a, c.b);
    expect_records(run(kConnectFar, std::nullopt, start, false, c.a, c.b), expected);
  }
}

TEST_F(ProgressFlagsTest, LevelExitBookkeepingRecordsAndEndsTheSameWhenCut) {
  struct Case {
    const char* name;
    uint16_t level, destination, player;
    uint8_t clear_char_before;
  };
  const Case cases[] = {
      {"index $22: the exit link and both link-table records", 0x22, 0x10, 1, 0},
      {"a shared index $30 with its record, second character", 0x31, 0x11, 2, 0},
      {"the first clearing character stays", 0x22, 0x10, 2, 1},
      {"no link-table record, player word 0", 0x05, 0x06, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Model start = history(c.level, c.player, 21);
    start.put(kDestination, c.destination);
    start.m[kRestart + Model::index(c.level)] = 0x77;  // a checkpoint's level
    start.m[kClearChar + Model::index(c.level)] = c.clear_char_before;
    for (uint32_t k = 0; k < 8; ++k) start.m[kNewLinks + k] = static_cast<uint8_t>(0x70 + k);  // old pairs
    Model expected = start;
    expected.exit(link_table);
    const MachineOutcome o = run(kExitBookkeeping, std::nullopt, start, true);
    expect_records(o, expected);
    // spelled out
    const uint8_t i = Model::index(c.level);
    EXPECT_EQ(word(o, kLevel), i);
    EXPECT_EQ(o.wram[kRestart + i], i);
    EXPECT_EQ(o.wram[kClearChar + i], c.clear_char_before ? c.clear_char_before : (c.player == 2 ? 2 : 1));
    EXPECT_EQ(o.wram[kNewLinks], i);  // the exit's pair is listed first
    EXPECT_EQ(o.wram[kNewLinks + 4], Model::index(c.destination));
  }
}

TEST_F(ProgressFlagsTest, IndexLookUpAndClearingCharacterEndTheSameWhenCut) {
  qel_test::RunOptions jsl;
  jsl.call_kind = kCallKindJsl;
  h.on_start([](CpuState& c) { c.a = 0x0031; });
  const MachineOutcome o = qel_test::run_both(h, kIndexFar, jsl);
  EXPECT_EQ(o.a, 0x30);
  EXPECT_EQ(o.x, 0x31);
  Model start = history(0x40, 2, 5);
  Model expected = start;
  expected.clear_character();
  expect_records(run(kClearCharFar, std::nullopt, start, true), expected);
  expect_records(run(kSetBit, 0, start, true), [&] {
    Model e = start;
    e.set_bit(0);
    return e;
  }());
}

// The clearing character with the slot look-up of the character under
// control running as it is, in place of its stand-in: the character is the
// slot offset it answers in Y, halved, which is 2 x Game_CurrentPlayer for
// the players 1 and 2 and for the values whose difference from 3 is
// negative ($8003 on), else slot 2; A comes back changed, and the routine
// reloads the level itself. Level $31 shares index $30.
const qel_test::RoutineRow kPlayerSlotRows[] = {
#include "game/camera/camera_player_slot.routine_rows.inc"
};

class ProgressFlagsRealSlotTest : public ProgressFlagsTest {
 protected:
  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::place_listings(h, {&qel_listing::level_flow_progress_flags}, kProgressRoutines);
    qel_test::place_listings(h, {&qel_listing::camera_player_slot}, kPlayerSlotRows);
    place_index_table(h, kShared);
  }
};

TEST_F(ProgressFlagsRealSlotTest, ClearingCharacterIsTheControlledSlotHalved) {
  struct Case {
    uint16_t player;
    uint8_t character;
  };
  const Case cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 1}, {0x8002, 1}, {0x8003, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "player " << c.player);
    Model start = history(0x31, c.player, 11);
    start.m[kClearChar + 0x30] = 0;
    start.m[kClearChar + 0x31] = 0x5C;
    Model expected = start;
    expected.m[kClearChar + 0x30] = c.character;
    const MachineOutcome o = run(kClearCharFar, 0x0031, start, false, 0x8181, 0x8181);
    expect_records(o, expected);
    EXPECT_EQ(o.wram[kClearChar + 0x31], 0x5C);  // the neighbouring entry keeps its byte
  }
  // An entry already set keeps its character.
  Model start = history(0x31, 2, 12);
  start.m[kClearChar + 0x30] = 7;
  expect_records(run(kClearCharFar, std::nullopt, start), start);
}

}  // namespace
}  // namespace progress_fixture
