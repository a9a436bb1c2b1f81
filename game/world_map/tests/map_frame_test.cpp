// The world-map frame against the interpreter on its listing, with every
// callee of other families a logging stub, and its stated effects: the call
// order, the vertical-blank writes, the animated-tile frame, the song
// restart, the counter, the input gate with the automatic walk and the
// shortened opening, the fade-out request and the location entry.
#include "game/world_map/tests/deadline_points.h"
#include "game/world_map/tests/map_frame_fixture.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace map_frame_fixture;

// The fade step keeps the brightness word it finds at $1E98 (it steps the
// fade by the request there, so an entry request made before it would be
// stepped in the same frame).
constexpr uint16_t kFadeSeen = 0x1E98;
std::string fade_step_stub() {
  return org(0x80AF77) + "LDA $051A; STA $1E98; LDA #$AF77; JMP $F000\n";
}

struct FrameStart {
  uint16_t counter = 0x0200, flags = 0, brightness = 0x000F, held = 0, pressed = 0;
  uint16_t location = 0x0005, destination = 0, moving = 0;
};

// What every frame may change: the counter, the pads' words (the pad read's
// copies, cleared by the gate), the stand-ins' notes and call log; and the
// registers of the vertical-blank steps: "OAM address ($2102 and $2103) := 0
// by one 16-bit store; a 16-bit store of $0001 to $420B ... writes 0 to
// $420C", the VRAM address, the BG1 scrolls and $2100.
qel_test::DeclaredChanges frame_changes() {
  using qel_test::wram_cells;
  return {.results = {wram_cells(kCounter), wram_cells(kHeld), wram_cells(kNew), wram_cells(kUploadArgs, 8),
                      wram_cells(kFadeSeen), wram_cells(kLogIndex), wram_cells(kLog, 0x40)},
          .io = {0x2102, 0x2103, 0x420B, 0x420C, 0x2116, 0x2117, 0x210D, 0x210E, 0x2100}};
}

class MapFrameTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    h.place(qel_listing::world_map_map_frame);
    h.place(frame_callees());
    h.place(fade_step_stub());
    h.place(note_stub(0x80CF2D));
    h.place(note_stub(0x80C96F));
    h.place(note_stub(0xBCF12C));
    h.place(exit_stub(0x80E1F8));
    // Location 5 and its neighbours: Right 6, Left 7, Up 8, Down 9.
    h.place(location_tables({{0x05, 1, 0x40, 0x40, 0x06, 0x07, 0x08, 0x09}}));
    qel_test::add_routines(h, kFrameRoutines);
  }
  void start(const FrameStart& f) {
    h.on_start([f](CpuState& cpu) {
      cpu.db = kFrameDataBank;
      set_wram16(kCounter, f.counter);
      set_wram16(kFlags, f.flags);
      set_wram16(kBrightness, f.brightness);
      set_wram16(kPadHeld, f.held);
      set_wram16(kPadNew, f.pressed);
      set_wram16(kLocation, f.location);
      set_wram16(kDestination, f.destination);
      set_wram16(kXSpeed, 0);
      set_wram16(kXSpeed + 2, f.moving);
      set_wram16(kYSpeed, 0);
      set_wram16(kYSpeed + 2, 0);
      for (uint32_t a : {kNewFrom, kNewFrom + 2, kOpenPaths, kOpenPaths + 2}) set_wram16(a, 0x5A5A);
    });
  }
  MachineOutcome frame(const FrameStart& f) {
    start(f);
    return both_ways(h, 0x80E6B1);
  }
};

TEST_F(MapFrameTest, AFreePlayFrameTransfersReadsStepsAndDrawsInOrder) {
  const MachineOutcome o = frame({});
  EXPECT_EQ(logged_calls(o), (std::vector<uint16_t>{0x8CB0, 0x99AD, 0xFA29, 0xC157, 0xAF77, 0xCF2D, 0xC96F, 0xF12C,
                                                    0x9F08, 0xCC94}));
  const std::vector<qel_test::RegisterWrite> writes = {{0x2102, 0x00}, {0x2103, 0x00}, {0x2116, 0x00}, {0x2117, 0x04},
                                                       {0x210D, 0x00}, {0x210D, 0x00}, {0x210E, 0xFF}, {0x210E, 0x00},
                                                       {0x2100, 0x0F}};
  EXPECT_EQ(o.bbus_writes, writes);
  EXPECT_EQ(word(o, kCounter), 0x0201);
  EXPECT_EQ(o.s, 0x01FF);  // the frame began on a fresh stack and every call came back
  EXPECT_EQ(word(o, kUploadArgs + 2), 0x00C2);
  EXPECT_EQ(word(o, kUploadArgs + 4), 0x0380);
  qel_test::expect_declared_changes(h, 0x80E6B1, frame_changes());
}

TEST_F(MapFrameTest, AnimatedTilesRunForwardAndBackEightFramesEach) {
  // The counter before the frame; the frame uses it after its increment.
  for (unsigned before = 0; before < 0x100; before += 3) {
    SCOPED_TRACE(before);
    start({.counter = static_cast<uint16_t>(before)});
    const MachineOutcome o = h.run(0x80E6B1);
    ASSERT_TRUE(o.finished);
    // The transfer comes before the counter moves: it sees the old counter.
    const unsigned k_old = (before >> 3) & 15;
    const unsigned n_old = k_old < 8 ? k_old : 15 - k_old;
    EXPECT_EQ(word(o, kUploadArgs), n_old * 0x0380);
  }
}

TEST_F(MapFrameTest, CounterWrapsToThreeHundred) {
  for (auto [before, after] : std::vector<std::pair<uint16_t, uint16_t>>{{0xFFFF, 0x0300}, {0x1234, 0x1235}}) {
    const MachineOutcome o = frame({.counter = before});
    EXPECT_EQ(word(o, kCounter), after);
  }
}

TEST_F(MapFrameTest, SongRestartSkipsTheRestAndReinstallsTheFrame) {
  const MachineOutcome o = frame({.counter = 0x0400, .flags = 0x00A2, .pressed = 0x8000});
  EXPECT_EQ(logged_calls(o), (std::vector<uint16_t>{0x8CB0, 0x99AD, 0xFA29, 0x9049, 0xCC94, 0xC1C9}));
  EXPECT_EQ(word(o, kFlags), 0x0022);
  EXPECT_EQ(word(o, kSongArg), 0x000C);
  EXPECT_EQ(word(o, 0x001C), 0xE6B1);
  EXPECT_EQ(word(o, kCounter), 0x0400);
  EXPECT_EQ(o.cpu_registers[2], 0);  // $4200 = $01: NMI off, automatic pad read on
  EXPECT_EQ(o.cpu_registers[7], 1);
  const std::vector<uint8_t> to_2103 = qel_test::writes_to(o, 0x2103);
  EXPECT_EQ(to_2103, (std::vector<uint8_t>{0x00, 0x80}));
  EXPECT_EQ(qel_test::writes_to(o, 0x2133), (std::vector<uint8_t>{0x00}));
  // From the pattern: the flags, the install's DP $1C, the song's number;
  // $4200, $2133, $2103 and $420D written.
  qel_test::DeclaredChanges d = frame_changes();
  d.results.insert(d.results.end(), {qel_test::wram_cells(kFlags), qel_test::wram_cells(0x001C),
                                     qel_test::wram_cells(kSongArg)});
  d.io.insert(d.io.end(), {0x4200, 0x2133, 0x420D});
  qel_test::expect_declared_changes(h, 0x80E6B1, d);
}

TEST_F(MapFrameTest, InputGateAutomaticWalkAndShortenedOpening) {
  struct Case {
    const char* what;
    FrameStart start;
    uint16_t counter, held, pressed;
  };
  const Case cases[] = {
      {"opening clears the pads", {.counter = 0x0050, .held = 0x0100, .pressed = 0x8100}, 0x0051, 0, 0},
      {"free play keeps them", {.counter = 0x00C0, .held = 0x0100, .pressed = 0x8100}, 0x00C1, 0x0100, 0x8100},
      {"unattended clears them", {.counter = 0x0300, .flags = 0x0040, .held = 1, .pressed = 2}, 0x0301, 0, 0},
      {"automatic walk Up", {.counter = 0x00BF, .held = 0x0010, .pressed = 0x0020, .destination = 0x08}, 0x00C0,
       0x0010, 0x0800},
      {"automatic walk Right first", {.counter = 0x00BF, .destination = 0x06}, 0x00C0, 0, 0x0100},
      {"automatic walk Left", {.counter = 0x00BF, .destination = 0x07}, 0x00C0, 0, 0x0200},
      {"automatic walk Down", {.counter = 0x00BF, .destination = 0x09}, 0x00C0, 0, 0x0400},
      {"no neighbour is the destination", {.counter = 0x00BF, .pressed = 0x0020, .destination = 0x33}, 0x00C0, 0,
       0x0020},
      {"location 0 presses nothing", {.counter = 0x00BF, .pressed = 0x0020, .location = 0x0100, .destination = 0},
       0x00C0, 0, 0x0020},
      {"unattended automatic walk", {.counter = 0x00BF, .flags = 0x0040, .held = 0x0100, .destination = 0x09},
       0x00C0, 0, 0x0400},
      {"shortened at $3C", {.counter = 0x003B, .flags = 0x0010, .pressed = 0x0040}, 0x00A0, 0, 0},
      {"shortened at $9D", {.counter = 0x009C, .flags = 0x0010, .pressed = 0x1000}, 0x00A0, 0, 0},
      {"not at $3B", {.counter = 0x003A, .flags = 0x0010, .pressed = 0x8000}, 0x003B, 0, 0},
      {"not at $9E", {.counter = 0x009D, .flags = 0x0010, .pressed = 0x8000}, 0x009E, 0, 0},
      {"not by L", {.counter = 0x0050, .flags = 0x0010, .pressed = 0x0020}, 0x0051, 0, 0},
      {"not without a first completion", {.counter = 0x0050, .pressed = 0x8000}, 0x0051, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const MachineOutcome o = frame(c.start);
    EXPECT_EQ(word(o, kCounter), c.counter);
    EXPECT_EQ(word(o, kHeld), c.held);
    EXPECT_EQ(word(o, kNew), c.pressed);
  }
}

TEST_F(MapFrameTest, FadeOutStartsOnlyStandingAtFullBrightness) {
  struct Case {
    const char* name;
    FrameStart start;
    uint16_t brightness_word, fade_counter;
  };
  const Case cases[] = {
      {"entry button", {.counter = 0x0300, .pressed = 0x0080}, 0x820F, 0x0000},
      {"Select does nothing", {.counter = 0x0300, .pressed = 0x2000}, 0x000F, 0x0077},
      {"nor do L, R and the four bits below them", {.counter = 0x0300, .pressed = 0x003F}, 0x000F, 0x0077},
      {"a character moving", {.counter = 0x0300, .pressed = 0x0080, .moving = 0x0040}, 0x000F, 0x0077},
      {"not at full brightness", {.counter = 0x0300, .brightness = 0x000E, .pressed = 0x8000}, 0x000E, 0x0077},
      {"unattended after a completion at $0150", {.counter = 0x014F, .flags = 0x0050}, 0x820F, 0x0000},
      {"unattended at $0180", {.counter = 0x017F, .flags = 0x0040}, 0x820F, 0x0000},
      {"unattended not at $0150 without a completion", {.counter = 0x014F, .flags = 0x0040}, 0x000F, 0x0077},
      {"only bit 4 chooses $0150", {.counter = 0x014F, .flags = 0x0041}, 0x000F, 0x0077},
  };
  qel_test::each_case_and_entry_state(cases, [&](const Case& c, const qel_test::EntryState& e) {
    const FrameStart f = c.start;
    h.on_start(qel_test::entered(e, [f](CpuState& cpu) {
      cpu.db = kFrameDataBank;
      set_wram16(kCounter, f.counter);
      set_wram16(kFlags, f.flags);
      set_wram16(kBrightness, f.brightness);
      set_wram8(0x051C, 0x77);
      set_wram16(kPadNew, f.pressed);
      set_wram16(kLocation, f.location);
      set_wram16(kXSpeed + 2, f.moving);
    }));
    const MachineOutcome o = both_ways(h, 0x80E6B1);
    EXPECT_EQ(word(o, kBrightness), c.brightness_word);
    EXPECT_EQ(byte(o, 0x051C), c.fade_counter);
    EXPECT_EQ(word(o, kFadeSeen), f.brightness);  // the fade step comes before the request
    EXPECT_EQ(logged_calls(o).back(), 0xCC94);  // the frame went on to draw
  });
}

TEST_F(MapFrameTest, LocationEntryLeadsWhereTheLocationSays) {
  struct Case {
    uint16_t location;
    uint16_t exit, location_after, destination_after, flags_after;
  };
  // Flags before: bits 0, 1, 2 and 4 (bit 0, which the entry does not test, stays).
  const Case cases[] = {
      {0xE6, 0xE1F8, 0x30, 0x30, 0x0007}, {0xE7, 0xE1F8, 0x40, 0x40, 0x0007}, {0xE8, 0xE1F8, 0x24, 0x24, 0x0007},
      {0xE9, 0xE1F8, 0xA5, 0xA5, 0x0007}, {0xEC, 0xE1F8, 0x16, 0x16, 0x0007}, {0xED, 0xE1F8, 0xD9, 0xD9, 0x0007},
      {0xEA, 0x806F, 0x01, 0x00, 0x0005}, {0xEB, 0x806F, 0xEB, 0x00, 0x0005}, {0x05, 0x806F, 0x05, 0x00, 0x0005},
      {0xEE, 0xEAA6, 0xEE, 0x00, 0x0005}, {0xF3, 0xEAA6, 0xF3, 0x00, 0x0005}, {0xF4, 0xF423, 0xF4, 0x00, 0x0005},
      {0xF9, 0xF423, 0xF9, 0x00, 0x0005}, {0xFA, 0xEFDC, 0xFA, 0x00, 0x0005}, {0xFF, 0xEFDC, 0xFF, 0x00, 0x0005},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    const MachineOutcome o = frame({.counter = 0x0300, .flags = 0x0017, .brightness = 0, .location = c.location,
                                    .destination = 0x0077});
    EXPECT_EQ(logged_calls(o), (std::vector<uint16_t>{0x8CB0, 0x99AD, 0xFA29, 0xC157, 0xAF77, 0x9B8C, c.exit}));
    EXPECT_EQ(word(o, kLocation), c.location_after);
    EXPECT_EQ(word(o, kDestination), c.destination_after);
    EXPECT_EQ(word(o, kFlags), c.flags_after);
    EXPECT_EQ(word(o, 0x0563), c.location);
    for (uint32_t a : {kNewFrom, kNewFrom + 2, kOpenPaths, kOpenPaths + 2}) EXPECT_EQ(word(o, a & 0x1FFFF), 0);
    // From the pattern: the location pair, the flags, the location entered
    // and the four words of the new-path pairs.
    qel_test::DeclaredChanges d = frame_changes();
    d.results.insert(d.results.end(), {qel_test::wram_cells(kLocation), qel_test::wram_cells(kDestination),
                                       qel_test::wram_cells(kFlags), qel_test::wram_cells(0x0563),
                                       qel_test::wram_cells(kNewFrom, 8)});
    qel_test::expect_declared_changes(h, 0x80E6B1, d);
  }
}

TEST_F(MapFrameTest, UnattendedVisitEndsWithTheBlocksSwappedAndTheWayBack) {
  const MachineOutcome o = frame({.counter = 0x0300, .flags = 0x0052, .brightness = 0, .location = 0xE6});
  EXPECT_EQ(logged_calls(o),
            (std::vector<uint16_t>{0x8CB0, 0x99AD, 0xFA29, 0xC157, 0xAF77, 0x9B8C, 0xC955, 0x9256, 0x817B}));
  EXPECT_EQ(word(o, kFlags), 0x0002);  // bit 1 kept, bits 4 and 6 cleared
  EXPECT_EQ(word(o, kLocation), 0xE6);
  EXPECT_EQ(word(o, kDestination), 0);
}

TEST_F(MapFrameTest, FadeOutIsWatchedUntilItEnds) {
  // A fade-out in progress ($82nn) neither requests again nor leaves.
  const MachineOutcome o = frame({.counter = 0x0300, .brightness = 0x8200, .pressed = 0x8000});
  EXPECT_EQ(logged_calls(o).back(), 0xCC94);
  EXPECT_EQ(word(o, kBrightness), 0x8200);
}

TEST_F(MapFrameTest, SameEndWhenCutByTheFrameDeadline) {
  for (const FrameStart& f : {FrameStart{}, FrameStart{.counter = 0x00BF, .destination = 0x08},
                              FrameStart{.counter = 0x0300, .brightness = 0, .location = 0xE8},
                              FrameStart{.counter = 0x0400, .flags = 0x0080}}) {
    start(f);
    const std::vector<uint32_t> yields = qel_test::expect_same_when_cut(
        h, 0x80E6B1, {0, 20 * 8, 120 * 8, 400 * 8, 800 * 8, 2000 * 8});
    EXPECT_EQ(yields.front(), 0x80E6B1);  // the entry is a deadline point
  }
}

// The fade step's call stands at $80:E7E9, where the image has it: a
// deadline that passes in the input gate or the automatic walk makes the
// body yield there.
TEST_F(MapFrameTest, ADeadlineBeforeTheFadeStepYieldsAtItsCall) {
  for (const FrameStart& f : {FrameStart{}, FrameStart{.counter = 0x00BF, .destination = 0x09}}) {
    start(f);
    EXPECT_EQ(world_map_test::yield_just_before(h, 0x80E6B1, 0x80E7E9, 8), 0x80E7E9u);
  }
}

TEST_F(MapFrameTest, WaitYieldsUnderTheSchedulerAndReturnsOutsideIt) {
  // Reached on its own, the wait ends the frame; the run goes on after it.
  const MachineOutcome interpreted = h.run(0x80E90D, {.way = RunWay::Interpreted});
  const MachineOutcome compiled = h.run(0x80E90D);
  EXPECT_TRUE(interpreted.finished);
  EXPECT_TRUE(compiled.finished);
  EXPECT_EQ(qel_test::outcome_diff(interpreted, compiled), "");
  qel_test::reset_runtime();
  EXPECT_EQ(qel_test::call_native(CODE_80E90D_M0X0, 0x80E90D), 0u);
}

}  // namespace
