// The point-list path follower: each call run interpreted and as bodies from
// the same machine, which must agree, and checked against a model of the
// stated steps (arrival test, entry kinds, targets, the hardware ratio with
// its shift count) written here apart from the listing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "game/lives_and_assorted/lives_and_assorted_path_follower.bodies.h"
#include "game/lives_and_assorted/lives_and_assorted_path_follower.image.h"
#include "game/tests/listed_routines.h"
#include "game/wram.h"
#include "runtime/cpu_state.h"
#include "testsupport/declared_changes.h"
#include "testsupport/game_fixture.h"
#include "testsupport/test_env.h"

namespace {

using qel_test::DiffHarness;

const qel_test::RoutineRow kRoutines[] = {
#include "game/lives_and_assorted/lives_and_assorted_path_follower.routine_rows.inc"
};

constexpr uint32_t kFollow = 0xB6AAB7, kRatio = 0xB6ABB1;
constexpr uint16_t kSlot = 0x14;
constexpr uint16_t kList = 0x9000;  // the point list's offset in bank $B6

// The model: the stated minor-axis speed.
uint16_t model_ratio(uint16_t speed_word, uint16_t minor, uint16_t major) {
  int k = 4;
  while (minor > 0xFF) {
    minor >>= 1;
    ++k;
  }
  const uint16_t product = static_cast<uint16_t>((minor & 0xFF) * (((speed_word & 0x7FFF) >> 4) & 0xFF));
  if (major == 0) return 0;
  while (major > 0xFF) {
    major >>= 1;
    --k;
  }
  const uint16_t q = static_cast<uint16_t>(product / (major & 0xFF));
  if (k == 0) return q;
  if (k > 0) return static_cast<uint16_t>(q << (k + 1));
  return static_cast<uint16_t>(q >> 1);
}

struct Actor {
  uint16_t pointer, speed, x_target, y_target, x, y, x_speed, y_speed;
};

// The model of one call; `list` holds the words of bank $B6 from kList on.
void model_follow(Actor& a, const std::vector<uint16_t>& list) {
  if (a.pointer == 0) return;
  const auto on_the_way = [](uint16_t target, uint16_t position, uint16_t speed) {
    const bool c = target > position;
    return c != ((speed & 0x8000) != 0);
  };
  if (a.speed != 0) {
    if (a.x_target != 0) {
      if (a.x != a.x_target && on_the_way(a.x_target, a.x, a.x_speed)) return;
    } else if (a.y_target == 0) {
      return;
    } else if (a.y != a.y_target && on_the_way(a.y_target, a.y, a.y_speed)) {
      return;
    }
  }
  for (;;) {
    const size_t at = (a.pointer - kList) / 2;
    a.pointer = static_cast<uint16_t>(a.pointer + 4);
    const uint16_t first = list.at(at), second = list.at(at + 1);
    if (first == 0xFFFF) {
      a.pointer = a.x_speed = a.y_speed = 0;
      return;
    }
    if (first == 0xFFFE) {
      a.speed = second;
      continue;
    }
    if (first == 0xFFFD) {
      a.pointer = second;
      continue;
    }
    const bool relative = (a.speed & 0x8000) != 0;
    a.x_target = relative ? static_cast<uint16_t>(a.x + first) : first;
    a.y_target = relative ? static_cast<uint16_t>(a.y + second) : second;
    const auto dx = static_cast<int16_t>(a.x_target - a.x), dy = static_cast<int16_t>(a.y_target - a.y);
    const auto ax = static_cast<uint16_t>(dx < 0 ? -dx : dx), ay = static_cast<uint16_t>(dy < 0 ? -dy : dy);
    const uint16_t s = a.speed & 0x7FFF;
    const auto sign = [](uint16_t v, int16_t d) { return d < 0 ? static_cast<uint16_t>(-v) : v; };
    if (ax >= ay) {
      a.y_target = 0;
      a.x_speed = sign(s, dx);
      a.y_speed = sign(model_ratio(a.speed, ay, ax), dy);
    } else {
      a.x_target = 0;
      a.y_speed = sign(s, dy);
      a.x_speed = sign(model_ratio(a.speed, ax, ay), dx);
    }
    return;
  }
}

class PathFollower : public ::testing::Test {
 protected:
  DiffHarness h;
  qel_test::GameMachine m;
  qel_test::MachineOutcome last;

  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::place_listings(h, {&qel_listing::lives_and_assorted_path_follower}, kRoutines);
  }
  void list(const std::vector<uint16_t>& words) { h.place(qel_test::words_source(0xB60000u | kList, words)); }

  void put(const Actor& a) {
    m.set_field(wram::Sprite_Var1375, kSlot, a.pointer);
    m.set_field(wram::Sprite_Var13E9, kSlot, a.speed);
    m.set_field(wram::Sprite_Var145D, kSlot, a.x_target);
    m.set_field(wram::Sprite_Var1491, kSlot, a.y_target);
    m.set_field(wram::Sprite_XPos, kSlot, a.x);
    m.set_field(wram::Sprite_YPos, kSlot, a.y);
    m.set_field(wram::Sprite_XSpeed, kSlot, a.x_speed);
    m.set_field(wram::Sprite_YSpeed, kSlot, a.y_speed);
  }
  Actor get() const {
    return {m.field(wram::Sprite_Var1375, kSlot), m.field(wram::Sprite_Var13E9, kSlot),
            m.field(wram::Sprite_Var145D, kSlot), m.field(wram::Sprite_Var1491, kSlot),
            m.field(wram::Sprite_XPos, kSlot),    m.field(wram::Sprite_YPos, kSlot),
            m.field(wram::Sprite_XSpeed, kSlot),  m.field(wram::Sprite_YSpeed, kSlot)};
  }
  void prepare(uint16_t a = 0, uint16_t y = 0, uint16_t x = kSlot) {
    qel_test::start_from(h, m, [a, x, y](CpuState& c) {
      c.a = a;
      c.x = x;
      c.y = y;
      c.db = 0x80;
    });
  }
  // One call of the follower, both ways; the machine takes the result.
  void follow() {
    prepare();
    last = qel_test::run_both(h, kFollow, {.call_kind = kCallKindJsl});
    m.ram = last.wram;
  }
  // The owner's move: whole pixels of the 8.8 speeds.
  void move() {
    Actor a = get();
    a.x = static_cast<uint16_t>(a.x + (static_cast<int16_t>(a.x_speed) >> 8));
    a.y = static_cast<uint16_t>(a.y + (static_cast<int16_t>(a.y_speed) >> 8));
    put(a);
  }
  void expect_actor(const Actor& want) {
    const Actor got = get();
    EXPECT_EQ(got.pointer, want.pointer);
    EXPECT_EQ(got.speed, want.speed);
    EXPECT_EQ(got.x_target, want.x_target);
    EXPECT_EQ(got.y_target, want.y_target);
    EXPECT_EQ(got.x_speed, want.x_speed);
    EXPECT_EQ(got.y_speed, want.y_speed);
  }
};

// The stated examples and the shift count's three cases: k above 0 shifts
// left k + 1 places, k = 0 keeps the quotient, k below 0 halves it once
// whatever its size; a speed of $1000 or more enters the multiplier as its
// wrapped byte; a major distance of 0 gives 0.
TEST_F(PathFollower, MinorAxisSpeedByTheHardwareRatio) {
  struct Case {
    uint16_t speed, minor, major, result;
  };
  const Case stated[] = {{0x0200, 40, 100, 0x0180}, {0x0200, 100, 100, 0x0400}, {0x0200, 0, 100, 0},
                         {0x0180, 300, 600, 0x0180}};
  std::vector<Case> cases(std::begin(stated), std::end(stated));
  for (const Case c : {Case{0x0200, 0x50, 0x0F00, 0}, Case{0x0200, 0x50, 0x1000, 0}, Case{0x0400, 0x10, 0x7000, 0},
                       Case{0x1200, 40, 100, 0}, Case{0x8200, 40, 100, 0}, Case{0x0200, 40, 0, 0},
                       Case{0x7FFF, 0xFFFF, 0x00FF, 0}}) {
    cases.push_back({c.speed, c.minor, c.major, model_ratio(c.speed, c.minor, c.major)});
  }
  // The model agrees with the stated examples, so it is the oracle for the rest.
  for (const Case& c : stated) EXPECT_EQ(model_ratio(c.speed, c.minor, c.major), c.result);
  EXPECT_EQ(model_ratio(0x0200, 0x50, 0x0F00), (0x50 * 0x20) / 0xF0);        // k = 0
  EXPECT_EQ(model_ratio(0x0200, 0x50, 0x1000), ((0x50 * 0x20) / 0x80) >> 1);  // k = -1
  EXPECT_EQ(model_ratio(0x1200, 40, 100), model_ratio(0x0200, 40, 100));      // $120 wraps to $20
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "speed " << c.speed << " minor " << c.minor << " major "
                                      << c.major);
    m = qel_test::GameMachine{};
    m.set_field(wram::Sprite_Var13E9, kSlot, c.speed);
    prepare(c.minor, c.major);
    const qel_test::MachineOutcome o = qel_test::run_both(h, kRatio);
    EXPECT_EQ(o.a, c.result);
    EXPECT_EQ(o.x, kSlot);
  }
}

// The stated worked example: the speed entry and the point in the first
// call (X-major, Y target cleared, speeds $0200 and $0100); 63 moves on the
// way; the 64th finds X $0100 reached and reads the end entry.
TEST_F(PathFollower, WorkedExampleRidesOneLegAndStopsAtTheEnd) {
  list({0xFFFE, 0x0200, 0x0100, 0x00A0, 0xFFFF, 0x0000});
  put({kList, 0, 0, 0, 0x0080, 0x0080, 0, 0});
  follow();
  expect_actor({kList + 8, 0x0200, 0x0100, 0, 0x0080, 0x0080, 0x0200, 0x0100});
  EXPECT_EQ(qel_test::word(last, 0x4C), 0x0080);
  EXPECT_EQ(qel_test::word(last, 0x4E), 0x0020);
  EXPECT_EQ(qel_test::word(last, 0x50), 0x0080);
  EXPECT_EQ(qel_test::word(last, 0x52), 0x0020);
  EXPECT_EQ(last.db, 0xB6);
  {
    // From the pattern: only the actor's route words and speeds, the
    // distances in DP $4C-$52, and the hardware ratio's registers.
    const std::vector<uint8_t> carried = m.ram;
    m = qel_test::GameMachine{};
    m.fill_with_pattern();
    put({kList, 0, 0, 0, 0x0080, 0x0080, 0, 0});
    prepare();
    qel_test::DeclaredChanges d{.scratch = {qel_test::dp_cells(0x4C, 8)}, .io = {0x4202, 0x4203, 0x4204, 0x4205, 0x4206}};
    for (const uint16_t f : {wram::Sprite_Var1375, wram::Sprite_Var13E9, wram::Sprite_Var145D, wram::Sprite_Var1491,
                             wram::Sprite_XSpeed, wram::Sprite_YSpeed}) {
      d.results.push_back(qel_test::field_cells(f, kSlot));
    }
    qel_test::expect_declared_changes(h, qel_test::run_both(h, kFollow, {.call_kind = kCallKindJsl}), d);
    m.ram = carried;
  }
  for (int i = 1; i < 64; ++i) {
    move();
    follow();
    ASSERT_EQ(get().pointer, kList + 8) << "move " << i;
    EXPECT_EQ(last.db, 0x80);  // no entry read: the data bank is left alone
  }
  move();
  EXPECT_EQ(get().x, 0x0100);
  EXPECT_EQ(get().y, 0x00C0);
  follow();
  expect_actor({0, 0x0200, 0x0100, 0, 0x0100, 0x00C0, 0, 0});
}

// Entry kinds and the stated edge cases, each one call from a given actor,
// against the model.
TEST_F(PathFollower, EntriesAndEdgeCasesFollowTheModel) {
  struct Case {
    const char* what;
    std::vector<uint16_t> list;
    Actor actor;
  };
  const uint16_t j = kList + 12;  // the entry a jump at kList goes to
  const Case cases[] = {
      {"jump then speed then point", {0xFFFD, j, 0x1111, 0x2222, 0x3333, 0x4444, 0xFFFE, 0x0180, 0x0040, 0x0100},
       {kList, 0, 0, 0, 0x0080, 0x0080, 0, 0}},
      {"relative points by bit 15", {0xFFFE, 0x8300, 0xFFE0, 0x0040, 0xFFFF, 0}, {kList, 0, 0, 0, 0x0200, 0x0050, 0, 0}},
      {"point at the position: +S, 0", {0xFFFE, 0x0200, 0x0123, 0x0456, 0xFFFF, 0}, {kList, 0, 0, 0, 0x0123, 0x0456, 0, 0}},
      {"speed word 0 reads at once; the point gets speeds 0", {0x0300, 0x0100, 0xFFFF, 0},
       {kList, 0, 0, 0, 0x0080, 0x0080, 0x0500, 0x0500}},
      {"end entry", {0xFFFF, 0x7777}, {kList, 0x0200, 0x0070, 0, 0x0080, 0x0080, 0x0200, 0x0100}},
      {"no path", {0x0300, 0x0100}, {0, 0x0200, 0x0090, 0, 0x0080, 0x0080, 0x0200, 0x0100}},
      {"on the way on X", {0x0300, 0x0100}, {kList, 0x0200, 0x0090, 0, 0x0080, 0x0080, 0x0200, 0}},
      {"passed on X (speed right, target left)", {0x0300, 0x0100}, {kList, 0x0200, 0x0070, 0, 0x0080, 0x0080, 0x0200, 0}},
      {"on the way left on X", {0x0300, 0x0100}, {kList, 0x0200, 0x0070, 0, 0x0080, 0x0080, 0xFE00, 0}},
      {"on the way on Y", {0x0300, 0x0100}, {kList, 0x0200, 0, 0x0090, 0x0080, 0x0080, 0, 0x0200}},
      {"reached on Y", {0x0300, 0x0100}, {kList, 0x0200, 0, 0x0080, 0x0080, 0x0080, 0, 0x0200}},
      {"both targets 0: never advances", {0x0300, 0x0100}, {kList, 0x0200, 0, 0, 0x0080, 0x0080, 0x0200, 0}},
      {"speed 0 on the axis, target above: on the way", {0x0300, 0x0100}, {kList, 0x0200, 0x0090, 0, 0x0080, 0, 0, 0}},
      {"speed 0 on the axis, target below: passed", {0x0300, 0x0100}, {kList, 0x0200, 0x0070, 0, 0x0080, 0, 0, 0}},
      {"unsigned compare: target $8000 above $7FFF", {0x0300, 0x0100}, {kList, 0x0200, 0x8000, 0, 0x7FFF, 0, 0x0100, 0}},
      // Legs read when the X target is reached: a negative distance on the
      // minor axis loses to the major axis by its size, not by its word.
      {"Y-major leg upward and left", {0x0070, 0x0010}, {kList, 0x0200, 0x0080, 0, 0x0080, 0x0200, 0, 0}},
      {"X-major leg right and up a little", {0x0300, 0x0070}, {kList, 0x0200, 0x0080, 0, 0x0080, 0x0080, 0, 0}},
      {"X-major leg left and up a little", {0x0010, 0x0070}, {kList, 0x0200, 0x0200, 0, 0x0200, 0x0080, 0, 0}},
      {"wrapped speed byte for $1000 and more", {0x0100, 0x00A0}, {kList, 0x1200, 0, 0, 0x0080, 0x0080, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m = qel_test::GameMachine{};
    list(c.list);
    put(c.actor);
    follow();
    Actor want = c.actor;
    model_follow(want, c.list);
    expect_actor(want);
    EXPECT_EQ(get().x, c.actor.x);
    EXPECT_EQ(get().y, c.actor.y);
  }
}

// Relative points carry the last frame's overshoot into the next target;
// absolute ones do not.
TEST_F(PathFollower, RelativeLegsCarryTheOvershootAbsoluteOnesDoNot) {
  for (const bool relative : {true, false}) {
    SCOPED_TRACE(relative ? "relative" : "absolute");
    m = qel_test::GameMachine{};
    // Legs of 5 pixels at 2 a frame: the third move passes the target by 1.
    if (relative) {
      list({0xFFFE, 0x8200, 0x0005, 0x0000, 0x0005, 0x0000, 0xFFFF, 0});
    } else {
      list({0xFFFE, 0x0200, 0x0085, 0x0000, 0x008A, 0x0000, 0xFFFF, 0});
    }
    put({kList, 0, 0, 0, 0x0080, 0x0000, 0, 0});
    follow();
    for (int i = 0; i < 3; ++i) {
      move();
      follow();
    }
    EXPECT_EQ(get().x, 0x0086);
    EXPECT_EQ(get().x_target, relative ? 0x008B : 0x008A);
  }
}

// A call that reads a jump, a speed and a Y-major point (with the ratio)
// ends the same when cut at the frame deadline anywhere in it.
TEST_F(PathFollower, CutAtTheFrameDeadlineEndsAsTheWholeCall) {
  list({0xFFFD, kList + 8, 0x0000, 0x0000, 0xFFFE, 0x0300, 0x0090, 0x0400});
  put({kList, 0x0100, 0x0070, 0, 0x0080, 0x0080, 0x0100, 0});
  prepare();
  const std::vector<uint32_t> yields = qel_test::cut_all_through(h, kFollow, {.cuts = 24}, {.call_kind = kCallKindJsl});
  EXPECT_TRUE(qel_test::has(yields, kRatio));
}

#define QEL_ROUTINE QEL_TEST_LISTED_ROUTINE
const qel_test::ListedRoutine kListed[] = {
#include "game/lives_and_assorted/lives_and_assorted_path_follower.routines.inc"
};
#undef QEL_ROUTINE

TEST(PathFollowerRoutines, EveryRoutineHasItsRecordAndItsDispatcher) {
  qel_test::expect_m0x0_records(kRoutines);
  qel_test::expect_plain_dispatchers(kListed);
}

}  // namespace
