// The placed-object window and the per-frame step: the edges for camera
// positions around the clamp, the widened window of the hooks, and the
// countdown that the step lowers.
#include "game/placed_objects/tests/placed_objects_fixture.h"

namespace {

using namespace po_test;

// Tests the edge words that the placed-object code stores for a camera position, both through the
// window routine and through the step that also lowers the countdown. Each test shares the
// one-entry level, builds its machines from it once, and makes fresh RAM for each case.
class ScannerWindow : public testing::Test {
 protected:
  void SetUp() override { qel_test::reset_runtime(); }
  Level level{{{1, 0x0400, 0x0100, tmpl(0)}}, {}};
};

struct WindowCase {
  const char* name;
  uint16_t camera_x, left, right;
};

TEST_F(ScannerWindow, EdgesFollowTheCameraAndClampBelowZero) {
  // The left edge is the camera less 32 in 16 bits, and a result of $FC00 or more becomes 0.
  // Camera 31 gives $FFFF, so 0; camera $FC1F gives $FBFF, which stays. The right edge is the
  // final left edge plus $140.
  const WindowCase cases[] = {
      {"camera at 0", 0x0000, 0x0000, 0x0140},
      {"one pixel short of the margin", 31, 0x0000, 0x0140},
      {"exactly the margin", 32, 0x0000, 0x0140},
      {"one past the margin", 33, 0x0001, 0x0141},
      {"camera $100", 0x0100, 0x00E0, 0x0220},
      {"left edge just below $FC00 is kept", 0xFC1F, 0xFBFF, 0xFD3F},
      {"left edge $FC00 is clamped", 0xFC20, 0x0000, 0x0140},
  };
  Machines m(level);
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    Ram r = level_ram(c.camera_x);
    for (uint32_t entry : {kWindowLong, via(kWindow)}) {
      const MachineOutcome o = run_both(m, entry, r, {0x1234, 0x5678, 0x9ABC});
      // From the pattern with the camera set: the two edges only.
      const MachineOutcome p =
          run_both(m, entry, over_pattern(r, {qel_test::wram_cells(wram::Camera_X)}), {0x1234, 0x5678, 0x9ABC});
      qel_test::expect_declared_changes(m.h, p, {.results = {qel_test::wram_cells(wram::Scanner_WindowLeft),
                                                             qel_test::wram_cells(wram::Scanner_WindowRight)}});
      EXPECT_EQ(w(p, wram::Scanner_WindowLeft), c.left);
      EXPECT_EQ(w(o, wram::Scanner_WindowLeft), c.left);
      EXPECT_EQ(w(o, wram::Scanner_WindowRight), c.right);
      EXPECT_EQ(o.a, c.right);
      EXPECT_EQ(o.x, 0x5678);
      EXPECT_EQ(o.y, 0x9ABC);
      // With the clamp the left edge is at most $FBFF, so the sum ends at $FD3F or lower and
      // cannot carry.
      EXPECT_EQ(o.flag_c, 0);  // the carry of the span addition
    }
  }
}

TEST_F(ScannerWindow, WidescreenHooksWidenBothEdges) {
  struct Wide {
    const char* name;
    int aspect;
    int32_t bias;
    uint16_t camera_x, left, right;
  };
  // At 16:9 the span is 406 and the margin 75 less the bias: $100 - 75 = $B5, and $B5 + 406 =
  // $24B. Camera 40 would give -35, so the left edge is 0 and the right edge counts from there.
  const Wide cases[] = {
      {"16:9, bias 0", kQel1Aspect16x9, 0, 0x0100, 0x00B5, 0x024B},
      {"16:9, bias 10", kQel1Aspect16x9, 10, 0x0100, 0x0100 - 65, 0x0100 - 65 + 406},
      {"16:9 near the level start: clamped", kQel1Aspect16x9, 0, 40, 0x0000, 406},
  };
  Machines m(level);
  for (const Wide& c : cases) {
    SCOPED_TRACE(c.name);
    Widescreen ws(c.aspect, c.bias);
    m.start(level_ram(c.camera_x));
    const MachineOutcome o = m.h.run(kWindowLong, long_call());
    ASSERT_TRUE(o.finished);
    EXPECT_EQ(w(o, wram::Scanner_WindowLeft), c.left);
    EXPECT_EQ(w(o, wram::Scanner_WindowRight), c.right);
  }
}

TEST_F(ScannerWindow, StepLowersTheCountdownToZeroAndComputesTheWindow) {
  // Pairs of start and expected count: 0 stays 0 instead of wrapping to $FFFF, and $0100 shows the
  // borrow into the high byte.
  const uint16_t counts[][2] = {{0, 0}, {1, 0}, {2, 1}, {0x0100, 0x00FF}};
  Machines m(level);
  for (const auto& c : counts) {
    SCOPED_TRACE(c[0]);
    Ram r = level_ram(0x0100);
    r.sw(wram::Scanner_Countdown, c[0]);
    const MachineOutcome o = run_both(m, kStep, r);
    EXPECT_EQ(w(o, wram::Scanner_Countdown), c[1]);
    EXPECT_EQ(w(o, wram::Scanner_WindowLeft), 0x00E0);
    EXPECT_EQ(w(o, wram::Scanner_WindowRight), 0x0220);
    EXPECT_EQ(o.db, 0xBD);  // the scan it goes on in sets its bank
  }
}

TEST_F(ScannerWindow, FrameDeadlinesAnywhereEndAsTheWholeRun) {
  Machines m(level);
  Ram r = level_ram(0x0300);
  // A count above 0 is needed here: at 0 a second lowering after a cut would leave no trace.
  r.sw(wram::Scanner_Countdown, 5);
  expect_cuts(m, kWindowLong, r);
  expect_cuts(m, kStep, r);
}

}  // namespace
