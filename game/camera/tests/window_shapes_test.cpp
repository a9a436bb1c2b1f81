// The window shape table: the per-line window edges of an actor's wedge,
// compared byte for byte with a table computed here from the stated format
// (apex line and position, the two passes and their fills, the mirrored
// wedge) at several actor and camera positions; the stated examples; the
// empty caster; and deadline cuts.
#include "game/camera/tests/camera_fixture.h"

namespace {

using namespace camera_test;

constexpr uint32_t kLong = 0x819370;
constexpr uint32_t kShort = 0x819374;
const RunOptions kJsl{.call_kind = kCallKindJsl};

// Window_ShapeTable in work RAM, its terminator included.
constexpr uint32_t kTable = 0x11C28, kTableEnd = 0x11EC9;

const std::set<uint32_t> kGiven = {0x819370, 0x819373, 0x819374, 0x81937B, 0x81937C, 0x8193B7, 0x8193CF, 0x8193DF,
                                   0x8193E2, 0x8193E7, 0x8193EA, 0x819405, 0x81940C, 0x81941A, 0x81941C, 0x819423,
                                   0x819432, 0x819434, 0x819437, 0x819440, 0x819446, 0x81944D, 0x81945E, 0x81945F,
                                   0x819466, 0x819478, 0x819479, 0x81947C, 0x819488};

// The wedge of pose 8: its graphics entry says tile list $C5:9006 (the bank
// word $0145 masked to $45 and raised to $C5), the record before it.
constexpr uint16_t kPose = 8;
constexpr uint32_t kWedge = 0xC59000;

struct Wedge {
  uint16_t up, down;
  uint8_t dy, dx;
};
struct Actor {
  uint16_t slot, x, y, attr;
  uint16_t camera_x, camera_y;
};

uint8_t setup_byte(uint32_t offset) { return static_cast<uint8_t>(offset * 11 + 3); }
uint16_t swap(uint16_t v) { return static_cast<uint16_t>(v << 8 | v >> 8); }
uint16_t neg(uint16_t v) { return static_cast<uint16_t>(0u - v); }

// The table as the stated format makes it from the set-up pattern.
std::vector<uint8_t> expected_table(const Wedge& wedge, const Actor& a) {
  std::vector<uint8_t> t(kTableEnd - kTable);
  for (uint32_t i = 0; i < t.size(); ++i) t[i] = setup_byte(kTable + i);
  if (a.slot == 0) return t;
  auto put = [&](int line, uint16_t v) {
    t[3u * static_cast<uint32_t>(line) + 1] = static_cast<uint8_t>(v);
    t[3u * static_cast<uint32_t>(line) + 2] = static_cast<uint8_t>(v >> 8);
  };
  const bool flipped = (a.attr & 0x4000) != 0;
  const uint16_t up = flipped ? neg(wedge.up) : wedge.up;
  const uint16_t down = flipped ? neg(wedge.down) : wedge.down;
  const uint16_t dx = flipped ? neg(wedge.dx) : wedge.dx;
  uint16_t apex = static_cast<uint16_t>(wedge.dy - a.y - a.camera_y + 0x100);
  if (apex & 0x8000) apex = 0;
  if (apex >= 0xDF) apex = 0xDF;
  const uint16_t a0 = swap(static_cast<uint16_t>(dx + a.x - a.camera_x));
  // One pass: the step is added before each line; the edge leaving 0-255
  // empties the rest of the side.
  auto pass = [&](uint16_t step, int dir) {
    uint32_t acc = a0;
    int line = apex;
    const bool negative = (step & 0x8000) != 0;
    auto more = [&] { return dir < 0 ? line >= 0 : line < 223; };
    do {
      const uint32_t sum = acc + step;
      const bool carry = sum > 0xFFFF;
      if (negative != carry) {
        do {
          put(line, 0xFEFF);
          line += dir;
        } while (more());
        return;
      }
      acc = sum & 0xFFFF;
      put(line, negative ? static_cast<uint16_t>(acc & 0xFF00) : static_cast<uint16_t>(swap(static_cast<uint16_t>(acc)) | 0xFF00));
      line += dir;
    } while (more());
  };
  pass(up, -1);
  pass(down, +1);
  return t;
}

class WindowShapesTest : public ListingTest {
 protected:
  void SetUp() override {
    load(qel_listing::camera_window_shapes, kWindowShapes);
    m.put16(0xBBCC9C + kPose, 0x9006);
    m.put16(0xBBCC9E + kPose, 0x0145);
  }
  void start(const Wedge& wedge, const Actor& a) {
    m.put16(kWedge, wedge.up);
    m.put16(kWedge + 2, wedge.down);
    m.put16(kWedge + 4, static_cast<uint16_t>(wedge.dy | wedge.dx << 8));
    m.on_start([a](CpuState& cpu) {
      cpu.db = 0x80;
      for (uint32_t i = kTable; i < kTableEnd; ++i) g_ram[i] = setup_byte(i);
      set16(wram::Window_CasterSlot, a.slot);
      const uint16_t slot = a.slot ? a.slot : 4;
      set16(static_cast<uint16_t>(wram::Sprite_Pose + slot), kPose);
      set16(static_cast<uint16_t>(wram::Sprite_OamAttr + slot), a.attr);
      set16(static_cast<uint16_t>(wram::Sprite_XPos + slot), a.x);
      set16(static_cast<uint16_t>(wram::Sprite_YPos + slot), a.y);
      set16(wram::Camera_X, a.camera_x);
      set16(wram::Camera_Y, a.camera_y);
    });
  }
  MachineOutcome run_and_compare(const Wedge& wedge, const Actor& a, uint32_t entry = kLong) {
    start(wedge, a);
    RunOptions options = entry == kLong ? kJsl : RunOptions{};
    options.patterned = true;
    const MachineOutcome o = run_all_ways(m, entry, options);
    // The table (compared below with the stated format, byte for byte) and
    // the "Direct-page words used as scratch: DP $4C ..., DP $4E and DP $50
    // ..., DP $52 and DP $54"; with DP $DD = 0 "nothing else changed".
    qel_test::DeclaredChanges d;
    if (a.slot != 0) d = {.results = {qel_test::wram_cells(kTable, kTableEnd - kTable)}, .scratch = {qel_test::dp_cells(0x4C, 10)}};
    qel_test::expect_declared_changes(m.h, o, d);
    const std::vector<uint8_t> e = expected_table(wedge, a);
    int shown = 0;
    for (uint32_t i = 0; i < e.size(); ++i) {
      if (o.wram[kTable + i] != e[i] && shown++ < 8) {
        ADD_FAILURE() << std::hex << "$7F:" << ((kTable + i) & 0xFFFF) << " (line " << std::dec << i / 3
                      << std::hex << "): expected $" << int(e[i]) << ", got $" << int(o.wram[kTable + i]);
      }
    }
    EXPECT_EQ(o.s, 0x01FF);
    if (a.slot != 0) {
      EXPECT_EQ(o.y, a.slot);
      EXPECT_GE(o.x, 0x029D);
      EXPECT_EQ(o.db, 0x00);
    }
    return o;
  }
};

TEST_F(WindowShapesTest, TableMatchesTheStatedFormat) {
  struct Case {
    Wedge wedge;
    Actor actor;
  };
  const Case cases[] = {
      {{0xFF00, 0x0100, 0x40, 0x00}, {6, 0x0180, 0x0100, 0x0000, 0x0100, 0x0000}},
      {{0xFF00, 0x0100, 0x40, 0x00}, {6, 0x0180, 0x0100, 0x4000, 0x0100, 0x0000}},
      {{0x0080, 0xFFC0, 0x10, 0x20}, {8, 0x0240, 0x0080, 0x0000, 0x0180, 0x0010}},
      {{0x0080, 0xFFC0, 0x10, 0x20}, {8, 0x0240, 0x0080, 0x4321, 0x0180, 0x0010}},
      {{0xFE40, 0x0233, 0x05, 0x7F}, {2, 0x0010, 0x0300, 0x0000, 0x0000, 0x0000}},  // apex above: L = 0
      {{0x0010, 0xFFF0, 0xFF, 0x10}, {2, 0x0100, 0x0000, 0x0000, 0x0100, 0x0000}},  // apex below: L = 223
      {{0x0000, 0x0000, 0x80, 0x00}, {4, 0x0050, 0x0040, 0x0000, 0x0060, 0x0000}},  // screen x -16
      {{0xF000, 0xE000, 0x70, 0x08}, {4, 0x0008, 0x0010, 0x0000, 0x0000, 0x0030}},  // the downward step fails at once
      {{0x0100, 0x0100, 0x70, 0x00}, {4, 0x00FF, 0x0010, 0x0000, 0x0000, 0x0030}},  // both fail at once
      {{0xFFFF, 0x0001, 0x60, 0xF0}, {10, 0x1234, 0x0567, 0x0000, 0x1200, 0x04F0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "steps $" << c.wedge.up << " $" << c.wedge.down << " actor $"
                                    << c.actor.x << ",$" << c.actor.y << " attr $" << c.actor.attr);
    run_and_compare(c.wedge, c.actor);
  }
}

TEST_F(WindowShapesTest, StatedExample) {
  const Wedge wedge{0xFF00, 0x0100, 0x40, 0x00};
  const MachineOutcome o = run_and_compare(wedge, {6, 0x0180, 0x0100, 0x0000, 0x0100, 0x0000});
  auto line = [&](int n) { return qel_test::word(o, kTable + 1 + 3u * static_cast<uint32_t>(n)); };
  EXPECT_EQ(line(63), 0x7E00);
  EXPECT_EQ(line(0), 0x3F00);
  EXPECT_EQ(line(64), 0xFF81);
  EXPECT_EQ(line(190), 0xFFFF);
  for (int n = 191; n <= 222; ++n) EXPECT_EQ(line(n), 0xFEFF) << n;
  EXPECT_EQ(line(223), setup_byte(kTable + 1 + 3 * 223) | setup_byte(kTable + 2 + 3 * 223) << 8);
  // Flipped: the upward side runs from the edge to 255, the downward from 0.
  const MachineOutcome f = run_and_compare(wedge, {6, 0x0180, 0x0100, 0x4000, 0x0100, 0x0000});
  EXPECT_EQ(qel_test::word(f, kTable + 1 + 3u * 63), 0xFF82);
  EXPECT_EQ(qel_test::word(f, kTable + 1 + 3u * 0), 0xFFC1);
  EXPECT_EQ(qel_test::word(f, kTable + 1 + 3u * 64), 0x7F00);
  EXPECT_EQ(qel_test::word(f, kTable + 1 + 3u * 190), 0x0100);
  EXPECT_EQ(qel_test::word(f, kTable + 1 + 3u * 191), 0x0000);
  EXPECT_EQ(qel_test::word(f, kTable + 1 + 3u * 192), 0xFEFF);
}

TEST_F(WindowShapesTest, NoCasterWritesNothing) {
  for (const uint32_t entry : {kLong, kShort}) {
    const MachineOutcome o = run_and_compare({0xFF00, 0x0100, 0x40, 0}, {0, 0x0180, 0x0100, 0, 0x0100, 0}, entry);
    EXPECT_EQ(o.x, 0x0002);
    EXPECT_EQ(o.y, 0x0000);
    EXPECT_EQ(o.db, 0x80);
  }
}

TEST_F(WindowShapesTest, DeadlinesYieldAtGivenStepsAndResume) {
  // The flipped wedge: every step of the routine but the no-caster return.
  start({0xFF00, 0x0100, 0x40, 0x00}, {6, 0x0180, 0x0100, 0x4000, 0x0100, 0x0000});
  expect_yields_at(cut_everywhere(m.h, kLong, kJsl, kGiven),
                   {kLong, kShort, 0x81937C, 0x8193B7, 0x8193CF, 0x8193E2, 0x8193EA, 0x81941C, 0x819423, 0x819440,
                    0x819446, 0x81944D, 0x819479, 0x81947C});
}

}  // namespace
