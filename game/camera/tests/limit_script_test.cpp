// The camera-limit script: the start search, the per-frame step and the
// twelve command kinds, run interpreted and as bodies on synthetic scripts
// and held to a model written from the stated behaviour: zone matching, the
// transitions, the blend on the multiply/divide unit, zone switches, the
// clamp, and a walk through a ring of zones over many frames.
#include <set>

#include "game/camera/tests/camera_fixture.h"
#include "game/camera/tests/limit_script_model.h"

namespace {

using namespace camera_test;
using limit_model::State;
using limit_model::Zone;

constexpr uint32_t kStart = 0xB8A7E7;
constexpr uint32_t kStep = 0xB8A853;
const RunOptions kJsl{.call_kind = kCallKindJsl};

// Every step start and return known return point for these routines.
const std::set<uint32_t> kGiven = {
    0xB8A7E7, 0xB8A805, 0xB8A808, 0xB8A80F, 0xB8A815, 0xB8A822, 0xB8A831, 0xB8A836, 0xB8A83E, 0xB8A84D, 0xB8A852,
    0xB8A853, 0xB8A85F, 0xB8A862, 0xB8A899, 0xB8A89F, 0xB8A8A8, 0xB8A8AB, 0xB8A8AD, 0xB8A8B4, 0xB8A8BB, 0xB8A8BE,
    0xB8A8C5, 0xB8A8CC, 0xB8A8CF, 0xB8A8E8, 0xB8A8EB, 0xB8A8EE, 0xB8A8EF, 0xB8A8F2, 0xB8A8F5, 0xB8A8F7, 0xB8A8FA,
    0xB8A8FB, 0xB8A8FE, 0xB8A901, 0xB8A903, 0xB8A906, 0xB8A907, 0xB8A90A, 0xB8A90D, 0xB8A90E, 0xB8A911, 0xB8A914,
    0xB8A916, 0xB8A919, 0xB8A91A, 0xB8A91D, 0xB8A920, 0xB8A922, 0xB8A925, 0xB8A926, 0xB8A929, 0xB8A92C, 0xB8A92D,
    0xB8A930, 0xB8A933, 0xB8A935, 0xB8A938, 0xB8A939, 0xB8A93C, 0xB8A93F, 0xB8A941, 0xB8A944, 0xB8A945, 0xB8A948,
    0xB8A94B, 0xB8A94C, 0xB8A94F, 0xB8A952, 0xB8A954, 0xB8A957, 0xB8A958, 0xB8A95B, 0xB8A95E, 0xB8A960, 0xB8A963,
    0xB8A964, 0xB8A96B, 0xB8A971, 0xB8A975, 0xB8A97A, 0xB8A981, 0xB8A98A, 0xB8A98B, 0xB8A99B, 0xB8A99C, 0xB8A99D,
    0xB8A9A9, 0xB8A9AA, 0xB8A9C1, 0xB8A9C8, 0xB8A9CB, 0xB8A9D2, 0xB8A9DA, 0xB8A9E4, 0xB8A9E7, 0xB8A9F9, 0xB8A9FA,
    0xB8A9FB, 0xB8A9FC, 0xB8A9FD, 0xB8AA18, 0xB8AA1F, 0xB8AA22, 0xB8AA29, 0xB8AA34, 0xB8AA3E, 0xB8AA41, 0xB8AA53,
    0xB8AA68, 0xB8AA69, 0xB8AA81, 0xB8AA82, 0xB8AA86, 0xB8AA9F, 0xB8AAA0, 0xB8AAAA, 0xB8AAAE, 0xB8AAB1, 0xB8AABC,
    0xB8AABF, 0xB8AAC8, 0xB8AADA, 0xB8AADE, 0xB8AAE1, 0xB8AAEC, 0xB8AAEF, 0xB8AAF8, 0xB8AAF9, 0xB8AAFB, 0xB8AAFF,
    0xB8AB18, 0xB8AB19, 0xB8AB23, 0xB8AB27, 0xB8AB2A, 0xB8AB35, 0xB8AB38, 0xB8AB41, 0xB8AB53, 0xB8AB57, 0xB8AB5A,
    0xB8AB65, 0xB8AB68, 0xB8AB71, 0xB8AB72, 0xB8AB8B,
};

// A command byte: type and zone selector.
constexpr uint8_t cmd(int type, int selector) { return static_cast<uint8_t>(type << 4 | selector); }

class LimitScriptTest : public ListingTest {
 protected:
  void SetUp() override { load(qel_listing::camera_limit_script, kLimitScript, 0x80); }

  void place_script(const std::vector<Zone>& zones, uint16_t level_type = 3) {
    const std::vector<uint8_t> bytes = limit_model::build_script(zones);
    const uint32_t at = 0xB80000u | limit_model::Script::address(level_type);
    for (size_t i = 0; i < bytes.size(); ++i) {
      m.h.rom().put8(at + static_cast<uint32_t>(i), bytes[i]);
      m.plain.rom().put8(at + static_cast<uint32_t>(i), bytes[i]);
    }
  }

  limit_model::Script model() { return limit_model::Script(rom_of(m.h)); }

  void start(const State& s) {
    m.on_start([s](CpuState& cpu) {
      cpu.x = 0x4321;
      set16(wram::Level_Type, s.level_type);
      set16(wram::CamLimit_ZoneIndex, s.zone_index);
      set16(wram::Camera_TargetX, s.target_x);
      set16(wram::Camera_TargetYWhole, s.target_y);
      set16(wram::Camera_X, s.camera_x);
      set16(wram::Camera_Y, s.camera_y);
      set16(wram::CamLimit_Flags, static_cast<uint16_t>(s.flags | s.flag_zone << 8));
      // The bytes around the targets are neither read nor written.
      g_ram[0x1A5D] = 0x11;
      g_ram[0x1A60] = 0x22;
      g_ram[0x1A4F] = 0x33;
      g_ram[0x1A52] = 0x44;
    });
  }

  // One step, all three ways, against the model's step of the same state.
  // From the pattern: the targets' whole-pixel words ("written by the clamp
  // of the step"), CamLimit_ZoneIndex "at a zone switch", CamLimit_FlagZone
  // "($1E12, one byte ...) when a flag test passes", and the "Working words
  // on the direct page" DP $4C-$5F.
  MachineOutcome step(State& s, RunOptions options = kJsl) {
    start(s);
    options.patterned = true;
    const MachineOutcome o = run_all_ways(m, kStep, options);
    qel_test::expect_declared_changes(
        m.h, o,
        {.results = {qel_test::wram_cells(wram::Camera_TargetX), qel_test::wram_cells(wram::Camera_TargetYWhole),
                     qel_test::wram_cells(wram::CamLimit_ZoneIndex), qel_test::wram_cells(wram::CamLimit_FlagZone, 1)},
         .scratch = {qel_test::dp_cells(0x4C, 0x14)},
         // the blends' multiplier and divider: "store X as a word to $4202",
         // the dividend $4204-$4205 and the divisor $4206
         .io = {0x4202, 0x4203, 0x4204, 0x4205, 0x4206}});
    model().step(s);
    expect_state(o, s);
    return o;
  }

  static void expect_state(const MachineOutcome& o, const State& s) {
    EXPECT_EQ(w(o, wram::Camera_TargetX), s.target_x);
    EXPECT_EQ(w(o, wram::Camera_TargetYWhole), s.target_y);
    EXPECT_EQ(w(o, wram::CamLimit_ZoneIndex), s.zone_index);
    EXPECT_EQ(o.wram[wram::CamLimit_FlagZone], s.flag_zone);
    EXPECT_EQ(w(o, wram::CamLimit_Left), s.left);
    EXPECT_EQ(w(o, wram::CamLimit_Right), s.right);
    EXPECT_EQ(w(o, wram::CamLimit_Top), s.top);
    EXPECT_EQ(w(o, wram::CamLimit_Bottom), s.bottom);
    EXPECT_EQ(o.wram[0x1A5D], 0x11);
    EXPECT_EQ(o.wram[0x1A60], 0x22);
    EXPECT_EQ(o.wram[0x1A4F], 0x33);
    EXPECT_EQ(o.wram[0x1A52], 0x44);
    EXPECT_EQ(o.db, 0xB8);
    EXPECT_EQ(o.s, 0x01FF);
  }
};

// ---- a ring of thirteen zones, every command kind on the way ----------------------------------
//
// Columns of 512 pixels overlapping by 128, rows of 256 overlapping by 64;
// the zones of each leg differ on the other axis, so that every transition
// blends. Top row rightward (types 3, 4, 5), right column downward (9, 10,
// 11), bottom row leftward (0, 1, 2), left column upward (6, 7, 8) into the
// last zone. Each zone also holds commands that point back or far away with
// the other selector forms.
std::vector<Zone> ring() {
  const uint16_t col[4] = {0, 384, 768, 1152};
  const uint16_t row[4] = {0, 192, 384, 576};
  return {
      /* 0 */ {col[0], 128, 0, 64, {cmd(9, 7), cmd(3, 1)}},
      /* 1 */ {col[1], 128, 32, 48, {cmd(0, 0xF), cmd(4, 1), 0x01}},
      /* 2 */ {col[2], 128, 0, 48, {cmd(0, 0), 1, cmd(5, 0), 3}},
      /* 3 */ {col[3], 128, row[0], 64, {cmd(1, 0xF), 0x01, cmd(9, 1)}},
      /* 4 */ {1184, 104, row[1], 64, {cmd(6, 0xF), cmd(10, 1), 0x02}},
      /* 5 */ {1120, 128, row[2], 64, {cmd(7, 0xF), 0x02, cmd(11, 1)}},
      /* 6 */ {col[3], 128, row[3], 64, {cmd(6, 0xF), cmd(0, 1)}},
      /* 7 */ {col[2], 128, 608, 48, {cmd(3, 0xF), cmd(1, 1), 0x04}},
      /* 8 */ {col[1], 128, 560, 64, {cmd(4, 0xF), 0x04, cmd(2, 1)}},
      /* 9 */ {col[0], 128, row[3], 64, {cmd(5, 0xF), cmd(6, 1)}},
      /* 10 */ {32, 112, row[2], 64, {cmd(9, 0xF), cmd(7, 1), 0x08}},
      /* 11 */ {0, 112, row[1], 64, {cmd(10, 0xF), 0x08, cmd(8, 1)}},
      /* 12 */ {0, 128, row[0], 64, {cmd(11, 0xF), cmd(3, 8)}},
  };
}

// The target's path around the ring, 24 pixels a frame.
std::vector<std::pair<uint16_t, uint16_t>> ring_path() {
  std::vector<std::pair<uint16_t, uint16_t>> p;
  for (int x = 100; x <= 1500; x += 24) p.emplace_back(x, 100);
  for (int y = 100; y <= 740; y += 24) p.emplace_back(1500, y);
  for (int x = 1500; x >= 100; x -= 24) p.emplace_back(x, 740);
  for (int y = 740; y >= 60; y -= 24) p.emplace_back(100, y);
  return p;
}

// Where the ring's walk starts: the target in zone 0, no zone yet.
constexpr State kRingStart{.target_x = 100, .target_y = 100};

TEST_F(LimitScriptTest, ARingOfEveryCommandKindRunsToItsLastZone) {
  place_script(ring());
  State s = kRingStart;
  start(s);
  const MachineOutcome first = run_all_ways(m, kStart, kJsl);
  ASSERT_TRUE(model().start(s));
  EXPECT_EQ(w(first, wram::CamLimit_ZoneIndex), 0);

  std::set<int> applied;
  std::vector<uint16_t> zones_seen = {0};
  int frame = 0;
  for (const auto& [x, y] : ring_path()) {
    SCOPED_TRACE(testing::Message() << "frame " << frame << " target " << x << "," << y);
    s.target_x = x;
    s.target_y = y;
    // Event flags that come and go: the flag-gated commands fail on some
    // frames and pass on others.
    s.flags = frame % 7 < 3 ? 0 : 0x0F;
    step(s);
    if (s.applied_type >= 0) applied.insert(s.applied_type);
    if (s.zone_index != zones_seen.back()) zones_seen.push_back(s.zone_index);
    // The committed camera follows the clamped target.
    s.camera_x = s.target_x;
    s.camera_y = s.target_y;
    ++frame;
  }
  std::vector<uint16_t> in_order;
  for (uint16_t z = 0; z <= 24; z += 2) in_order.push_back(z);
  EXPECT_EQ(zones_seen, in_order);
  EXPECT_EQ(applied.size(), 12u);
}

// The step chooses each command's routine by its type alone: no table is
// read from the image. With the twelve words at $B8:A8D0-$A8E7 reversed (a
// body that read them would run type 11's routine for type 0, and so on)
// the bodies still walk the ring as the interpreter walks it on the
// listing's own image, and as the model says.
TEST_F(LimitScriptTest, EachTypeRunsItsOwnCommandWhateverTheImageHoldsAtTheTable) {
  place_script(ring());
  constexpr uint32_t kTable = 0xB8A8D0;
  for (uint32_t i = 0; i < 24; ++i) m.h.rom().put8(kTable + i, m.plain.rom().get8(kTable + (22 - (i & ~1u)) + (i & 1)));
  ASSERT_NE(m.h.rom().get8(kTable), m.plain.rom().get8(kTable));
  State s = kRingStart;
  start(s);
  ASSERT_TRUE(model().start(s));
  qel_test::run_both(m.plain, m.h, kStart, kJsl);
  std::set<int> applied;
  int frame = 0;
  for (const auto& [x, y] : ring_path()) {
    SCOPED_TRACE(testing::Message() << "frame " << frame << " target " << x << "," << y);
    s.target_x = x;
    s.target_y = y;
    s.flags = frame % 7 < 3 ? 0 : 0x0F;
    start(s);
    const MachineOutcome o = qel_test::run_both(m.plain, m.h, kStep, kJsl);
    model().step(s);
    expect_state(o, s);
    if (s.applied_type >= 0) applied.insert(s.applied_type);
    s.camera_x = s.target_x;
    s.camera_y = s.target_y;
    ++frame;
  }
  EXPECT_EQ(applied.size(), 12u);
  EXPECT_EQ(s.zone_index, 24);
}

TEST_F(LimitScriptTest, DeadlinesInTheRingYieldAtGivenStepsAndResume) {
  place_script(ring());
  // A blend through the divider (zone 1, target in the overlap with zone 2
  // while zone 0's left command blends), a flag test, and a zone switch.
  const State cases[] = {
      {.zone_index = 2, .target_x = 820, .target_y = 100, .flags = 1},
      {.zone_index = 10, .target_x = 1300, .target_y = 500, .camera_x = 1300, .flags = 0},
      {.zone_index = 16, .target_x = 400, .target_y = 740, .camera_y = 700, .flags = 0},
  };
  for (const State& c : cases) {
    SCOPED_TRACE(testing::Message() << "zone " << c.zone_index);
    start(c);
    const std::set<uint32_t> yields = cut_everywhere(m.h, kStep, kJsl, kGiven);
    expect_yields_at(yields, {kStep, 0xB8A862, 0xB8A899, 0xB8A89F, 0xB8A8AD, 0xB8A964});
  }
  start(State{.target_x = 900, .target_y = 300});
  expect_yields_at(cut_everywhere(m.h, kStart, kJsl, kGiven), {kStart, 0xB8A80F, 0xB8A815, 0xB8A822, 0xB8A852});
}

// ---- the start search ----------------------------------------------------------------------------

TEST_F(LimitScriptTest, StartSearchFindsTheFirstZoneWhoseWidenedRectangleHoldsTheProbe) {
  // Zone 0 is far away; zones 1 and 2 overlap (the first wins).
  place_script({{0x4000, 10, 0x4000, 10, {}},
                {0x0200, 0x40, 0x0100, 0x20, {}},
                {0x0200, 0x40, 0x0100, 0x20, {}},
                {0x0000, 0xFF, 0x0000, 0xFF, {}}});
  struct Case {
    const char* what;
    uint16_t tx, ty, zone;
  };
  // Probe X = tx + $80 matches above left ($200) up to left + $100 + $100;
  // probe Y = ty + $78 above top ($100) up to top + $80 + $E0.
  const Case cases[] = {
      {"probe X equal to left: no match", 0x0200 - 0x80, 0x0100, 6},
      {"probe X one above left", 0x0201 - 0x80, 0x0100, 2},
      {"probe X at left + 4w + 256", 0x0400 - 0x80, 0x0100, 2},
      {"probe X one past it", 0x0401 - 0x80, 0x0100, 6},
      {"probe Y equal to top: no match", 0x0300, 0x0100 - 0x78, 6},
      {"probe Y at top + 4h + 224", 0x0300, 0x0260 - 0x78, 2},
      {"probe Y one past it", 0x0300, 0x0261 - 0x78, 6},
      {"a target X of $FF90 wraps the probe to $0010", 0xFF90, 0x0100, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    State s{.zone_index = 0x1234, .target_x = c.tx, .target_y = c.ty};
    start(s);
    RunOptions options = kJsl;
    options.patterned = true;
    const MachineOutcome o = run_all_ways(m, kStart, options);
    // "writes CamLimit_ZoneIndex (the first matching zone's index) and DP $4C-$52"
    qel_test::expect_declared_changes(m.h, o, {.results = {qel_test::wram_cells(wram::CamLimit_ZoneIndex)},
                                               .scratch = {qel_test::dp_cells(0x4C, 8)}});
    ASSERT_TRUE(model().start(s));
    EXPECT_EQ(s.zone_index, c.zone);
    EXPECT_EQ(w(o, wram::CamLimit_ZoneIndex), c.zone);
    EXPECT_EQ(w(o, wram::Camera_TargetX), c.tx);  // the targets stay
    EXPECT_EQ(w(o, wram::Camera_TargetYWhole), c.ty);
    EXPECT_EQ(o.x, 0x4321);
    EXPECT_EQ(o.db, 0xB8);
  }
}

TEST_F(LimitScriptTest, TheLevelTypeChoosesTheScript) {
  // Type 3 reads $B8:AB8C; every other value, $0103 included, $B8:B35F.
  place_script({{0x0000, 0x40, 0x0000, 0x40, {}}, {0x0100, 0x40, 0x0100, 0x40, {}}}, 3);
  place_script({{0x0800, 0x40, 0x0800, 0x40, {}}, {0x0000, 0x40, 0x0000, 0x40, {}}}, 9);
  for (const uint16_t type : {3, 9, 0x0103, 0}) {
    SCOPED_TRACE(type);
    State s{.level_type = type, .zone_index = 2, .target_x = 0x0500, .target_y = 0x0000};
    step(s);
    EXPECT_EQ(s.left, type == 3 ? 0x0100 : 0x0000);
    State t{.level_type = type, .target_x = 0x0050, .target_y = 0x0050};
    start(t);
    const MachineOutcome o = run_all_ways(m, kStart, kJsl);
    EXPECT_EQ(w(o, wram::CamLimit_ZoneIndex), type == 3 ? 0 : 2);
  }
}

// ---- the clamp ------------------------------------------------------------------------------------

TEST_F(LimitScriptTest, ClampWithoutCommandsBringsTheTargetsIntoTheZone) {
  // Zone 1's first command offset equals zone 2's offset: no command runs.
  place_script({{0, 1, 0, 1, {}}, {0x0100, 0x40, 0x0080, 0x20, {}}, {0, 1, 0, 1, {}}});
  struct Case {
    const char* what;
    uint16_t tx, ty, x_after, y_after;
  };
  const Case cases[] = {
      {"inside", 0x0180, 0x00A0, 0x0180, 0x00A0},
      {"equal to left and top: rewritten with the same value", 0x0100, 0x0080, 0x0100, 0x0080},
      {"equal to right and bottom: left alone", 0x0200, 0x0100, 0x0200, 0x0100},
      {"below the lower limits", 0x0010, 0x0010, 0x0100, 0x0080},
      {"past the upper limits", 0x0300, 0x0300, 0x0200, 0x0100},
      {"bit 15 set: unsigned, so to the upper limits", 0xFFF0, 0x8000, 0x0200, 0x0100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    State s{.zone_index = 2, .target_x = c.tx, .target_y = c.ty};
    step(s);
    EXPECT_EQ(s.target_x, c.x_after);
    EXPECT_EQ(s.target_y, c.y_after);
    EXPECT_EQ(s.left, 0x0100);
    EXPECT_EQ(s.bottom, 0x0100);
  }
}

// ---- single commands --------------------------------------------------------------------------------

struct CommandCase {
  const char* what;
  std::vector<Zone> zones;
  State start;
  // Stated results: the zone after, the limits the clamp used.
  uint16_t zone_after, left, right, top, bottom;
};

TEST_F(LimitScriptTest, TransitionsBlendSwitchAndWidenAsStated) {
  // Zone 1 (the current one): X $0100-$0200, Y $0100-$0180.
  const Zone cur_right_to_2{0x0100, 0x40, 0x0100, 0x20, {cmd(3, 1)}};
  // Zone 2 beside it: X $0180-$0280, Y $0140-$0200.
  const std::vector<Zone> right_into_2{{0, 1, 0, 1, {}}, cur_right_to_2, {0x0180, 0x40, 0x0140, 0x30, {}}};
  const std::vector<CommandCase> cases = {
      {"right, distance 0: the other axis stays",
       right_into_2,
       {.zone_index = 2, .target_x = 0x0180, .target_y = 0x0120},
       2, 0x0100, 0x0280, 0x0100, 0x0180},
      // span = $0200 - $0180 = $80, d = $20: top += $20 x $40 / $80 = $10;
      // bottom: T.bottom $0200 - $0180 = $80: += $20.
      {"right, a quarter into the overlap: the stated example",
       right_into_2,
       {.zone_index = 2, .target_x = 0x01A0, .target_y = 0x0120},
       2, 0x0100, 0x0280, 0x0110, 0x01A0},
      {"right, T above: the limits move up by the quotient",
       {{0, 1, 0, 1, {}}, cur_right_to_2, {0x0180, 0x40, 0x00C0, 0x10, {}}},
       {.zone_index = 2, .target_x = 0x01A0, .target_y = 0x0120},
       2, 0x0100, 0x0280, 0x00F0, 0x0160},
      {"right, distance equal to the span: exactly T's values, no switch",
       right_into_2,
       {.zone_index = 2, .target_x = 0x0200, .target_y = 0x0150},
       2, 0x0100, 0x0280, 0x0140, 0x0200},
      {"right, one past the span: the zone switches",
       right_into_2,
       {.zone_index = 2, .target_x = 0x0201, .target_y = 0x0150},
       4, 0x0100, 0x0280, 0x0140, 0x0200},
      {"right, not reached: nothing applies",
       right_into_2,
       {.zone_index = 2, .target_x = 0x017F, .target_y = 0x0120},
       2, 0x0100, 0x0200, 0x0100, 0x0180},
      {"right with an empty overlap (span 0): switch at once, no division",
       {{0, 1, 0, 1, {}}, cur_right_to_2, {0x0200, 0x40, 0x0140, 0x30, {}}},
       {.zone_index = 2, .target_x = 0x0200, .target_y = 0x0150},
       4, 0x0100, 0x0300, 0x0140, 0x0200},
      {"left toward zone 0 (selector $F)",
       {{0x0080, 0x30, 0x00E0, 0x20, {}}, {0x0100, 0x40, 0x0100, 0x20, {cmd(0, 0xF)}}, {0, 1, 0, 1, {}}},
       {.zone_index = 2, .target_x = 0x0130, .target_y = 0x0120},
       2, 0x0080, 0x0200, 0x00F8, 0x0178},
      // up: T.bottom $0120 - TY $0110 = $10, span $0120 - $0100 = $20:
      // left += $10 x $40 / $20 = $20; right: T.right $0180 - $0200 < 0: -= $40.
      {"up blends the horizontal limits",
       {{0, 1, 0, 1, {}}, {0x0100, 0x40, 0x0100, 0x20, {cmd(6, 1)}}, {0x0140, 0x10, 0x00E0, 0x10, {}}},
       {.zone_index = 2, .target_x = 0x0150, .target_y = 0x0110},
       2, 0x0120, 0x01C0, 0x00E0, 0x0180},
      {"down, vertical span 0 with distance 0: divisor 0, each limit moves by one",
       {{0, 1, 0, 1, {}}, {0x0100, 0x40, 0x0100, 0x20, {cmd(9, 1)}}, {0x0140, 0x10, 0x0180, 0x10, {}}},
       {.zone_index = 2, .target_x = 0x0150, .target_y = 0x0180},
       2, 0x00FF, 0x0201, 0x0100, 0x01C0},
      {"down, vertical span 0 with distance 1: the zone switches",
       {{0, 1, 0, 1, {}}, {0x0100, 0x40, 0x0100, 0x20, {cmd(9, 1)}}, {0x0140, 0x10, 0x0180, 0x10, {}}},
       {.zone_index = 2, .target_x = 0x0150, .target_y = 0x0181},
       4, 0x0140, 0x0180, 0x0100, 0x01C0},
      // span $0300 - $0200 = $100: its low byte 0 divides by 0, q = $FFFF.
      {"down, a span of 256 divides by 0",
       {{0, 1, 0, 1, {}}, {0x0100, 0x40, 0x0100, 0x80, {cmd(9, 1)}}, {0x0140, 0x10, 0x0200, 0x10, {}}},
       {.zone_index = 2, .target_x = 0x0150, .target_y = 0x0210},
       2, 0x00FF, 0x0201, 0x0100, 0x0240},
      // span $0300 - $01E0 = $120 divides by $20: q = $20 x $40 / $20 = $40.
      {"down, a span of $0120 divides by $20",
       {{0, 1, 0, 1, {}}, {0x0100, 0x40, 0x0100, 0x80, {cmd(9, 1)}}, {0x0140, 0x10, 0x01E0, 0x10, {}}},
       {.zone_index = 2, .target_x = 0x0150, .target_y = 0x0200},
       2, 0x0140, 0x0180, 0x0100, 0x0220},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.what);
    place_script(c.zones);
    State s = c.start;
    step(s);
    EXPECT_EQ(s.zone_index, c.zone_after);
    EXPECT_EQ(s.left, c.left);
    EXPECT_EQ(s.right, c.right);
    EXPECT_EQ(s.top, c.top);
    EXPECT_EQ(s.bottom, c.bottom);
  }
}

TEST_F(LimitScriptTest, SelectorsNameZonesAheadBackAndByNumber) {
  // Eleven zones; the current one is zone 8. Each command is an unconditional
  // right transition that applies, so the zone it names becomes the new one.
  struct Case {
    uint8_t selector;
    uint8_t zone_byte;
    uint16_t zone_after;
  };
  const Case cases[] = {{0x1, 0, 18}, {0x2, 0, 20}, {0xF, 0, 14}, {0x8, 0, 0}, {0x9, 0, 2}, {0x0, 0x00, 0}, {0x0, 10, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "selector " << int(c.selector));
    // The others begin at zone 8's right edge: an empty overlap, a switch.
    std::vector<Zone> zones(11, Zone{0x0100, 0x10, 0x0000, 0x40, {}});
    zones[8] = Zone{0x0000, 0x40, 0x0000, 0x40, {cmd(3, c.selector)}};
    if (c.selector == 0) zones[8].commands.push_back(c.zone_byte);
    place_script(zones);
    State s{.zone_index = 16, .target_x = 0x0400, .target_y = 0x0080};
    const MachineOutcome o = step(s);
    EXPECT_EQ(s.zone_index, c.zone_after);
    EXPECT_EQ(w(o, wram::CamLimit_TargetZone), c.zone_after);
    EXPECT_EQ(w(o, wram::CamLimit_CmdPtr), w(o, wram::CamLimit_CmdEnd));
  }
}

TEST_F(LimitScriptTest, GatesConsumeTheirMaskAndTestTheCommittedView) {
  // Zone 3 (current): two right commands toward zone 4; the first is gated.
  const auto zones = [](std::vector<uint8_t> first) {
    std::vector<uint8_t> c = std::move(first);
    c.push_back(cmd(9, 1));  // down toward zone 4: applies when TY >= $0200
    return std::vector<Zone>{{0, 1, 0, 1, {}}, {0, 1, 0, 1, {}}, {0, 1, 0, 1, {}},
                             {0x0100, 0x40, 0x0100, 0x40, c}, {0x0180, 0x40, 0x0200, 0x40, {}}, {0, 1, 0, 1, {}}};
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> first;
    State start;
    int applied_type;
    uint8_t flag_zone;
  };
  const std::vector<Case> cases = {
      {"flag test fails: the mask is consumed, the next command runs", {cmd(4, 1), 0x10},
       {.zone_index = 6, .target_x = 0x0190, .target_y = 0x0210, .flags = 0x0F}, 9, 0x77},
      {"flag test passes: the zone number is written and the transition applies", {cmd(4, 1), 0x10},
       {.zone_index = 6, .target_x = 0x0190, .target_y = 0x0210, .flags = 0x10}, 4, 3},
      {"flag test passes but the transition does not apply: the zone number is written", {cmd(4, 1), 0x10},
       {.zone_index = 6, .target_x = 0x0170, .target_y = 0x01F0, .flags = 0x30}, -1, 3},
      {"vertical range: Camera_Y inside zone 4's rows", {cmd(5, 1)},
       {.zone_index = 6, .target_x = 0x0190, .target_y = 0x0150, .camera_y = 0x0200}, 5, 0x77},
      {"vertical range: Camera_Y above zone 4 fails though the target is inside", {cmd(5, 1)},
       {.zone_index = 6, .target_x = 0x0190, .target_y = 0x0210, .camera_y = 0x01FF}, 9, 0x77},
      {"horizontal range: Camera_X at zone 4's right edge", {cmd(11, 1)},
       {.zone_index = 6, .target_x = 0x0150, .target_y = 0x0210, .camera_x = 0x0280}, 11, 0x77},
      {"horizontal range: Camera_X one past it", {cmd(8, 1), cmd(11, 1)},
       {.zone_index = 6, .target_x = 0x0150, .target_y = 0x01F0, .camera_x = 0x0281}, -1, 0x77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    place_script(zones(c.first));
    State s = c.start;
    s.flag_zone = 0x77;
    step(s);
    EXPECT_EQ(s.applied_type, c.applied_type);
    EXPECT_EQ(s.flag_zone, c.flag_zone);
  }
}

// A type of 12 to 15 has no routine. The guest would call through the bytes
// after the twelve-entry table; the body ends the zone's commands there, so
// the frame clamps to the limits as they stand and the command is not run
// again in that frame. Only the body runs it.
TEST_F(LimitScriptTest, UnknownCommandTypesEndTheFramesCommands) {
  for (const int type : {12, 13, 14, 15}) {
    SCOPED_TRACE(type);
    // An unknown command, then a right transition that would apply.
    place_script({{0, 1, 0, 1, {}},
                  {0x0100, 0x40, 0x0100, 0x20, {cmd(type, 1), cmd(3, 1)}},
                  {0x0180, 0x40, 0x0100, 0x20, {}}});
    State s{.zone_index = 2, .target_x = 0x0240, .target_y = 0x0300};
    start(s);
    RunOptions body = kJsl;
    body.way = RunWay::Body;
    const MachineOutcome o = m.h.run(kStep, body);
    ASSERT_TRUE(o.finished);
    model().step(s);
    expect_state(o, s);
    EXPECT_EQ(s.applied_type, -1);
    EXPECT_EQ(w(o, wram::Camera_TargetX), 0x0200);  // clamped to the zone's own right
    EXPECT_EQ(w(o, wram::CamLimit_ZoneIndex), 2);
    EXPECT_EQ(w(o, wram::CamLimit_CmdPtr), 8 + 6 + 6);  // still at the unknown command
  }
}

}  // namespace
