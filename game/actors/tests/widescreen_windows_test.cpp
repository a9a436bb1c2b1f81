// The camera-window tests with the widescreen hooks on (16:9: 43 more
// pixels each side, so the window is Camera_X - 75 < X <= Camera_X + 331):
// the plain window of the keep-alive checks and the two left-edge tests
// against the windows the original game defines with the hooks' margins. The
// vertical bounds are never widened. The interpreter knows no hooks, so the
// bodies are checked against the stated windows alone.
#include "game/actors/actors_keep_alive.bodies.h"
#include "game/actors/actors_keep_alive.image.h"
#include "game/actors/actors_left_edge_windows.bodies.h"
#include "game/actors/actors_left_edge_windows.image.h"
#include "game/actors/tests/actors_fixture.h"
#include "game/placed_objects/tests/placed_objects_fixture.h"

namespace {

using namespace actors_test;

const qel_test::RoutineRow kWindowRoutines[] = {
#include "game/actors/actors_keep_alive.routine_rows.inc"
#include "game/actors/actors_left_edge_windows.routine_rows.inc"
};

// Each entry answers the same horizontal question but treats the right edge and the rows
// differently; the model below branches on these addresses.
constexpr uint32_t kCamera = 0xBDF78C, kLevelHeight = 0xBDF6FF, kUpperMargin = 0xBDF751;
constexpr uint16_t kSlot = 20, kYBase = 0x0200;
// Without the 43 extra pixels the window is camera - 32 < X <= camera + 288. The span counts from
// the widened left edge, so it grows by both sides: 406 - 75 = 331.
constexpr int kMargin = 32 + 43, kSpan = 320 + 2 * 43;

using Pos = WindowPos;
int row(const Pos& p) { return window_row(p, kYBase); }

// The expected carry, in the 16-bit unsigned arithmetic of the routines.
bool outside(uint32_t entry, const Pos& p) {
  const uint16_t left = static_cast<uint16_t>(p.camera_x - kMargin);
  // A camera below 75 wraps the left edge: camera 0 gives $FFB5, and only X from $FFB6 to $FFFF
  // then counts as behind. X = $FFB4 is not behind, but it fails the right-edge test.
  const bool left_behind = left >= 0xFC00 ? p.x > left : p.x <= left;
  // The cast wraps the sum back, so a wrapped left edge still gives a right edge of camera + 331.
  const bool right_of = p.x > static_cast<uint16_t>(left + kSpan);
  const int r = row(p);
  if (left_behind) return true;
  if (entry == kCamera) return right_of || r <= -32 || r > 256;
  // The right edge plays no part for this entry.
  if (entry == kUpperMargin) return r <= -128 || r > 256;
  const bool height_outside = (p.y & 0x8000) != 0 || p.y >= 0x0200;
  // Past the right edge or at row -32 and below, the height alone decides: Y = $01FF is still
  // inside, $0200 is not.
  if (right_of || r <= -32) return height_outside;
  return r > 256;
}

std::vector<Pos> positions() {
  std::vector<Pos> out;
  // $004B puts the left edge at exactly 0 and $004C at 1; $0030 and 0 wrap it.
  for (const uint16_t cam : {0x0400, 0x0030, 0x004B, 0x004C, 0x0000}) {
    // Both sides of the widened edges, and of the unwidened ones at -32 and 288, which must now be
    // well inside.
    for (const int dx : {-76, -75, -74, -33, -32, 0, 288, 289, 330, 331, 332, 500}) {
      for (const int r : {-129, -100, -32, -31, 100, 256, 257}) {
        const uint16_t x = static_cast<uint16_t>(cam + dx);
        out.push_back({cam, 0x0080, x, static_cast<uint16_t>(kYBase - r - 0x0080)});
      }
    }
  }
  // X is far past the right edge ($054B), so these heights reach the level-height rule on both
  // sides of $0200.
  for (const uint16_t y : {0x0000, 0x0100, 0x01FF, 0x0200, 0xFFF0}) out.push_back({0x0400, 0x0080, 0x0900, y});
  return out;
}

class WidescreenWindowTest : public ActorRoutineTest, public ::testing::WithParamInterface<uint32_t> {
 protected:
  void SetUp() override {
    ActorRoutineTest::SetUp();
    qel_test::place_listings(h, {&qel_listing::actors_keep_alive, &qel_listing::actors_left_edge_windows},
                             kWindowRoutines);
  }
};

TEST_P(WidescreenWindowTest, WindowIsWidenedByTheHooks) {
  po_test::Widescreen ws(kQel1Aspect16x9);
  for (const Pos& p : positions()) {
    SCOPED_TRACE(testing::Message() << std::hex << "cam " << p.camera_x << " x " << p.x << " y " << p.y << std::dec
                                    << " row " << row(p));
    h.on_start([p](CpuState& c) {
      put_window_pos(c, kSlot, kYBase, p);
    });
    const MachineOutcome o = h.run(GetParam());
    ASSERT_TRUE(o.finished);
    // Carry set means outside.
    EXPECT_EQ(o.flag_c, outside(GetParam(), p) ? 1 : 0);
    EXPECT_EQ(o.x, kSlot);
  }
}

INSTANTIATE_TEST_SUITE_P(Each, WidescreenWindowTest, ::testing::Values(kCamera, kLevelHeight, kUpperMargin),
                         [](const ::testing::TestParamInfo<uint32_t>& i) {
                           // An entry added to the values needs its own name here and its own
                           // branch in the model, or it falls into the last case of each.
                           return std::string(i.param == kCamera         ? "CameraWindow"
                                              : i.param == kLevelHeight ? "LevelHeight"
                                                                        : "UpperMargin");
                         });

}  // namespace
