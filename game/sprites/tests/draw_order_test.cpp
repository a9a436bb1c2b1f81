// Draw-order sort: the body against the interpreter on the listing's bytes,
// and the list after each call against a model of the two stated passes,
// for the stated cases (written out), random key sets over several frames,
// and the permutation kept.
#include <algorithm>
#include <array>
#include <random>

#include "game/sprites/sprites_draw_order.bodies.h"
#include "game/bodies.h"
#include "game/sprites/sprites_draw_order.image.h"
#include "game/tests/dispatch_records.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "testsupport/body_checks.h"
#include "testsupport/declared_changes.h"
#include "testsupport/plain_image_run.h"
#include "testsupport/test_env.h"
#include "testsupport/cut_every.h"

namespace sprites_sort_test {

using namespace qel_test::fixture_names;

const qel_test::RoutineRow kSortRoutines[] = {
#include "game/sprites/sprites_draw_order.routine_rows.inc"
};

constexpr uint32_t kSort = 0xB88344;
using List = std::array<uint16_t, 26>;  // slot offsets, position 0 first
using Keys = std::array<uint16_t, 26>;  // key of each slot (by slot number)

// One call as stated; returns the key read last (DP $6C).
uint16_t model_sort(List& list, const Keys& key) {
  const auto k = [&](uint16_t s) { return key[s / 2]; };
  uint16_t v = k(list[0]);
  for (int p = 0; p <= 24; ++p) {
    const uint16_t s = list[p + 1], kk = k(s);
    if (kk > v) {
      list[p + 1] = list[p];
      list[p] = s;
    }
    v = kk;
  }
  for (int p = 24; p >= 0; --p) {
    const uint16_t s = list[p], kk = k(s);
    if (kk < v) {
      list[p] = list[p + 1];
      list[p + 1] = s;
    }
    v = kk;
  }
  return v;
}

List identity() {
  List l{};
  for (int i = 0; i < 26; ++i) l[i] = static_cast<uint16_t>(2 * i);
  return l;
}

// Keys by position of the identity list.
std::array<uint16_t, 26> keys_at(const List& list, const Keys& key) {
  std::array<uint16_t, 26> r{};
  for (int i = 0; i < 26; ++i) r[i] = key[list[i] / 2];
  return r;
}

class SortTest : public ::testing::Test {
 protected:
  DiffHarness h;
  uint16_t last_key = 0;  // DP $6C after the last call
  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::add_routines(h, kSortRoutines);
    h.place(qel_listing::sprites_draw_order);
  }
  static void load(const List& list, const Keys& key) {
    for (int i = 0; i < 26; ++i) {
      qel_test::set_wram16(0x7E0000u + wram::Sprite_DrawOrder + 2 * i, list[i]);
      qel_test::set_wram16(0x7E0000u + wram::Sprite_OamZ + 2 * i, key[i]);
    }
  }
  // One call through the body against the interpreter; the list after it.
  List call(const List& list, const Keys& key) {
    const MachineOutcome o = qel_test::run_against_plain_image(
        h, [](DiffHarness& r) { r.place(qel_listing::sprites_draw_order); },
        [&](CpuState& c) {
          load(list, key);
          c.db = 0x7E;
        },
        kSort, {.call_kind = kCallKindJsl, .patterned = true});
    // "Returns with ... dp $6C = the key of the entry read last"; the list is
    // the routine's result.
    qel_test::expect_declared_changes(
        h, o, {.results = {qel_test::wram_cells(wram::Sprite_DrawOrder, 52), qel_test::dp_cells(0x6C)}});
    List out{};
    for (int i = 0; i < 26; ++i) out[i] = word(o, wram::Sprite_DrawOrder + 2 * i);
    EXPECT_EQ(o.x, 0x0AAF);
    last_key = word(o, wram::Scratch6C);
    for (int i = 0; i < 26; ++i) EXPECT_EQ(word(o, wram::Sprite_OamZ + 2 * i), key[i]);
    return out;
  }
};

// Keys given by position of the identity list, and the keys by position
// expected after n calls.
struct StatedCase {
  const char* what;
  std::vector<uint16_t> keys;  // positions 0.. (the rest 0)
  int calls;
  std::vector<uint16_t> after;  // keys at positions 0.. after the calls
};

TEST_F(SortTest, StatedCasesSettleAsStated) {
  std::vector<uint16_t> falling(26), rising(26);
  for (int i = 0; i < 26; ++i) {
    falling[i] = static_cast<uint16_t>(100 - i);
    rising[i] = static_cast<uint16_t>(i + 1);
  }
  std::vector<uint16_t> max_last(26, 5);
  max_last[25] = 9;
  std::vector<uint16_t> max_at_23(26, 5), max_first(26, 5);
  max_at_23[23] = 9;
  max_first[0] = 9;
  const StatedCase cases[] = {
      {"never increasing", falling, 1, falling},
      {"all equal", std::vector<uint16_t>(26, 7), 1, std::vector<uint16_t>(26, 7)},
      {"largest last, one call", max_last, 1, max_at_23},
      {"largest last, 13 calls", max_last, 13, max_first},
      {"1 2 3 4, one call", {1, 2, 3, 4}, 1, {4, 2, 3, 1, 0, 0}},
      {"1 2 3 4, two calls", {1, 2, 3, 4}, 2, {4, 3, 2, 1, 0, 0}},
      {"3 1 2", {3, 1, 2}, 1, {3, 2, 1}},
      {"rising, 13 calls", rising, 13, std::vector<uint16_t>(falling.size())},
  };
  for (const StatedCase& c : cases) {
    SCOPED_TRACE(c.what);
    Keys key{};
    for (size_t i = 0; i < c.keys.size(); ++i) key[i] = c.keys[i];
    List list = identity();
    List modelled = identity();
    for (int n = 0; n < c.calls; ++n) {
      list = call(list, key);
      EXPECT_EQ(last_key, model_sort(modelled, key));
      EXPECT_EQ(list, modelled) << "call " << n;
    }
    const auto got = keys_at(list, key);
    if (std::string(c.what).rfind("rising", 0) == 0) {
      for (int i = 0; i < 26; ++i) EXPECT_EQ(got[i], 26 - i);
      // and not yet after 12
      List twelve = identity();
      for (int n = 0; n < 12; ++n) model_sort(twelve, key);
      const auto k12 = keys_at(twelve, key);
      EXPECT_FALSE(std::is_sorted(k12.rbegin(), k12.rend()));
      continue;
    }
    for (size_t i = 0; i < c.after.size(); ++i) EXPECT_EQ(got[i], c.after[i]) << "position " << i;
    if (c.after.size() < 26) {
      for (size_t i = c.after.size(); i < 26; ++i) EXPECT_EQ(got[i], 0) << "position " << i;
    }
  }
}

// Random keys (with ties and the unsigned extremes) on a shuffled list,
// over several frames: the body follows the model, the list stays a
// permutation, and a settled list stops changing.
TEST_F(SortTest, RandomKeysFollowThePassesFrameByFrame) {
  std::mt19937 rng(44);
  for (int round = 0; round < 6; ++round) {
    Keys key{};
    for (uint16_t& k : key) {
      const uint32_t r = rng();
      k = (r & 3) == 0 ? static_cast<uint16_t>(r >> 16 & 0x8001 ? 0xFFFF : 0x0000) : static_cast<uint16_t>(r >> 8 & 0x0F0F);
    }
    List list = identity();
    std::shuffle(list.begin(), list.end(), rng);
    List modelled = list;
    for (int n = 0; n < 4; ++n) {
      list = call(list, key);
      EXPECT_EQ(last_key, model_sort(modelled, key));
      ASSERT_EQ(list, modelled);
      List sorted = list;
      std::sort(sorted.begin(), sorted.end());
      ASSERT_EQ(sorted, identity());
    }
  }
}

TEST_F(SortTest, FrameDeadlinesEndAsTheWholeRun) {
  Keys key{};
  for (int i = 0; i < 26; ++i) key[i] = static_cast<uint16_t>((i * 7919) & 0x3F);
  h.on_start([&](CpuState& c) {
    load(identity(), key);
    c.db = 0x7E;
  });
  std::vector<uint64_t> offsets = qel_test::offsets_every(373, 12000, 1);
  qel_test::RunOptions o;
  o.call_kind = kCallKindJsl;
  const std::vector<uint32_t> yields = qel_test::expect_same_when_cut(h, kSort, offsets, o);
  EXPECT_NE(std::count(yields.begin(), yields.end(), 0u), static_cast<long>(yields.size()));
}

TEST(SortDispatchRecords, EveryRoutineHasItsRecordWithItsM0X0Body) { qel_test::expect_m0x0_records(kSortRoutines); }

}  // namespace sprites_sort_test
