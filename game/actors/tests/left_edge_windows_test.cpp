// Left-edge camera-window tests against the windows the original game defines:
// left edge and wrap near column 0, the level-height test of the first, the
// 128-pixel upper margin of the second; through the bodies and in the
// interpreter, and cut by deadlines.
#include "game/actors/actors_left_edge_windows.bodies.h"
#include "game/actors/actors_left_edge_windows.image.h"
#include "game/actors/tests/actors_fixture.h"

namespace {

using namespace actors_test;

const qel_test::RoutineRow kLeftEdgeRoutines[] = {
#include "game/actors/actors_left_edge_windows.routine_rows.inc"
};

constexpr uint16_t kSlot = 22, kYBase = 0x0200;
constexpr uint32_t kLevelHeight = 0xBDF6FF, kUpperMargin = 0xBDF751;

using Pos = WindowPos;

// Downward Y against the top of the view: rows above the view are negative.
int row(const Pos& p) { return window_row(p, kYBase); }

bool left_behind(const Pos& p) {
  const uint16_t left = static_cast<uint16_t>(p.camera_x - 32);
  return left >= 0xFC00 ? p.x > left : p.x <= left;
}
bool right_of(const Pos& p) { return p.x > static_cast<uint16_t>(p.camera_x - 32 + 320); }

bool outside(uint32_t entry, const Pos& p) {
  if (left_behind(p)) return true;
  const int r = row(p);
  if (entry == kUpperMargin) return r <= -128 || r > 256;
  const bool height_outside = (p.y & 0x8000) != 0 || p.y >= 0x0200;
  if (right_of(p) || r <= -32) return height_outside;  // spared unless outside the level's height
  return r > 256;
}

// What dp $76 ends with: T once the tests reach it (the first routine keeps
// it only when it goes on to the view's rows), else what it held.
constexpr uint16_t kOld76 = 0x7676;
uint16_t reference_after(uint32_t entry, const Pos& p) {
  if (left_behind(p)) return kOld76;
  const uint16_t t = static_cast<uint16_t>(kYBase + (entry == kUpperMargin ? 0x80 : 0x20) - p.y);
  if (entry == kUpperMargin) return t;
  return right_of(p) || (t & 0x8000) ? kOld76 : t;
}

std::vector<Pos> positions() {
  std::vector<Pos> out;
  for (const uint16_t cam : {0, 16, 0x0400}) {
    for (const int dx : {-33, -32, -31, 200, 288, 289, 500}) {
      for (const int r : {-129, -128, -127, -100, -40, -32, -31, 100, 256, 257, 400}) {
        for (const uint16_t cy : {0x0000, 0x0080}) {
          const uint16_t x = static_cast<uint16_t>(cam + dx);
          const uint16_t y = static_cast<uint16_t>(kYBase - r - cy);
          out.push_back({cam, cy, x, y});
        }
      }
    }
  }
  // Far right at heights inside and outside the level, and negative Y.
  for (const uint16_t y : {0x0000, 0x0100, 0x01FF, 0x0200, 0x0300, 0xFFF0}) out.push_back({0x0400, 0x0080, 0x0900, y});
  for (const uint16_t x : {0xFFE0, 0xFFE1, 0xFFF0}) out.push_back({0, 0x0080, x, 0x0100});
  // A left edge of exactly $FC00 takes the wrap rule, $FBFF the ordinary one.
  for (const uint16_t cam : {0xFC20, 0xFC1F}) {
    for (const uint16_t x : {0x0000, 0x0100, 0xFBFF, 0xFC00, 0xFC01}) out.push_back({cam, 0x0080, x, 0x0100});
  }
  return out;
}

class LeftEdgeWindowTest : public ActorRoutineTest, public ::testing::WithParamInterface<uint32_t> {
 protected:
  void SetUp() override {
    ActorRoutineTest::SetUp();
    qel_test::place_listings(h, {&qel_listing::actors_left_edge_windows}, kLeftEdgeRoutines);
  }
  // Every other run enters with the carry and overflow set: the tests set
  // up their own borrows and carries.
  void start(const Pos& p) {
    const uint8_t flags = entry_flags_ ^= 1;
    h.on_start([p, flags](CpuState& c) {
      c.flag_c = flags;
      c.flag_v = flags;
      set16(0x0076, kOld76);
      put_window_pos(c, kSlot, kYBase, p);
    });
  }
  uint8_t entry_flags_ = 0;
};

TEST_P(LeftEdgeWindowTest, AnswersAsTheStatedWindow) {
  for (const Pos& p : positions()) {
    SCOPED_TRACE(testing::Message() << std::hex << "cam " << p.camera_x << "," << p.camera_y << " x " << p.x << " y "
                                    << p.y << std::dec << " row " << row(p));
    start(p);
    const MachineOutcome o = qel_test::run_both(h, GetParam(), {.patterned = true});
    // The answer in the carry and the vertical reference in dp $76 only.
    qel_test::expect_declared_changes(h, o, {.scratch = {qel_test::dp_cells(0x76)}});
    EXPECT_EQ(o.flag_c, outside(GetParam(), p) ? 1 : 0);
    EXPECT_EQ(o.x, kSlot);
    EXPECT_EQ(word(o, 0x0076), reference_after(GetParam(), p));
  }
}

TEST_P(LeftEdgeWindowTest, DeadlinesEndAsTheWholeRun) {
  for (const Pos& p : {Pos{0x0400, 0x0080, 0x0900, 0x0300}, Pos{0x0400, 0x0080, 0x0480, 0x0100}}) {
    start(p);
    EXPECT_EQ(expect_same_when_cut(h, GetParam(), {0, 20, 60, 120, 240})[0], GetParam());
  }
}

INSTANTIATE_TEST_SUITE_P(Both, LeftEdgeWindowTest, ::testing::Values(kLevelHeight, kUpperMargin),
                         [](const ::testing::TestParamInfo<uint32_t>& i) {
                           return std::string(i.param == kLevelHeight ? "LevelHeight" : "UpperMargin");
                         });

}  // namespace
