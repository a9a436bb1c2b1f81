// The two map characters and their common step against the interpreter on
// their listing, and their stated effects checked against a model of the
// stated steps: the press buffer, the gate, the direction order, the open
// path test, the long paths and waypoints, the targets across screens, the
// side offset, the speeds and facing, animation $46, the second character's
// delayed start, and the screen change when the lead's X leaves 0-255.
#include "game/world_map/tests/map_frame_fixture.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace map_frame_fixture;

// Each test sets work RAM through a start callback, enters one routine ($80:D199 for the lead,
// $80:D3A0 for the second character, $80:D418 for their common step) and hands it to both_ways,
// which compares the bodies with the interpreter. The outcome is then checked against numbers
// worked out here, by lead_move for the lead's walks and by table rows elsewhere. Both sides read
// the same kLocations: SetUp writes it into the image and table() looks it up for the model. The
// callees are stubs that log their address, so the order of calls is checked too.
constexpr uint16_t kMapScreen = 1;
// The facing bit $4000 is clear here, so a leftward move must set it, giving $7A00, while a
// refused or rightward move leaves $3A00.
constexpr uint16_t kAttrBefore = 0x3A00;

// The synthetic map: location $10 on screen 1 with a neighbour on each side
// (Down not open), the long-path pairs and two waypoints.
const std::vector<Location> kLocations = {
    {0x10, 1, 0x60, 0x40, 0x11, 0x12, 0x13, 0x14},
    {0x11, 1, 0xA0, 0x50, 0x00, 0x10, 0x10, 0x00},
    {0x12, 0, 0xE0, 0x40},
    {0x13, 2, 0x20, 0x30},
    {0x14, 1, 0x60, 0x80},
    {0xEE, 1, 0x30, 0x20, 0xEA},
    {0xEA, 1, 0x90, 0x70, 0xEE},
    {0x70, 1, 0x50, 0x30, 0x10},
    {0x71, 1, 0x70, 0x50},
    {0x72, 1, 0x58, 0x68},
    {0x73, 2, 0x08, 0x18},
    {0x16, 1, 0x40, 0x60, 0x0C},
    {0x0C, 1, 0x80, 0x90, 0x16},
    {0xBF, 1, 0xC0, 0x20, 0xF4},
    {0xF4, 2, 0x10, 0x28, 0xBF},
};

// Field 0 is the screen, 1 the X and 2 the Y. An unlisted location reads as 0 in every field, so a
// mistyped number gives a wrong expectation instead of an error.
uint8_t table(uint8_t location, int field) {
  for (const Location& l : kLocations) {
    if (l.number == location) {
      const uint8_t values[] = {l.screen, l.x, l.y};
      return values[field];
    }
  }
  return 0;
}

// The lead's words after a move to `location`, from the stated steps.
struct LeadMove {
  // The words are kept as 16-bit values because targets to the left of the screen wrap: an X of
  // -32 is held as $FFE0.
  uint16_t tx, ty, xs, ys, attr;
};
LeadMove lead_move(uint8_t location, uint16_t x, uint16_t y, bool second, bool anim46) {
  // Targets are measured from the current screen's left edge, so a location on a higher screen
  // lies $100 further right and one on a lower screen $100 further left. From screen 1, $13 at X
  // $20 on screen 2 becomes $0120, and $12 at X $E0 on screen 0 becomes $FFE0.
  uint16_t tx = table(location, 1);
  const uint8_t screen = table(location, 0);
  if (screen > kMapScreen) tx = static_cast<uint16_t>(tx + 0x100);
  if (screen < kMapScreen) tx = static_cast<uint16_t>(tx - 0x100);
  const uint16_t ty = static_cast<uint16_t>(0x100 + table(location, 2));
  // With a second character the lead aims off the location's centre, on the side that lies further
  // along its walk. From X $60, going right to $A0 gives $B0, and going left to $FFE0 gives $FFD8.
  // The sign is taken from the 16-bit difference before the offset is added.
  if (second) tx = static_cast<uint16_t>(tx + (static_cast<int16_t>(tx - x) < 0 ? -8 : 16));
  // The step adds speed * 32 to a 16.16 position, so distance * 32 covers 1/64 of the way in each
  // frame. From $60 to $A0 the speed is $0800, exactly one pixel a frame for 64 frames.
  uint16_t xs = static_cast<uint16_t>((tx - x) * 32);
  uint16_t ys = static_cast<uint16_t>((ty - y) * 32);
  // Facing comes from the sign of the speed after the side offset. It has to be settled before the
  // animation $46 branch, which flips the bit again and doubles both speeds, so that a rightward
  // walk then ends with $7A00.
  uint16_t attr = static_cast<uint16_t>((kAttrBefore & ~0x4000) | ((xs & 0x8000) ? 0x4000 : 0));
  if (anim46) {
    attr ^= 0x4000;
    xs = static_cast<uint16_t>(xs * 2);
    ys = static_cast<uint16_t>(ys * 2);
  }
  return {tx, ty, xs, ys, attr};
}

// What a character's frame may change: its slot's position, sub-position,
// speed, target and attribute words (`slot` 0 or 2), the lead's follow
// delay, Level_Number and Map_Destination, DP $4C ("scratch for the chosen
// destination"; the Y helper's Y before the move) and the helpers' DP $6C,
// and the stand-ins' call log.
qel_test::DeclaredChanges character_changes(uint16_t slot) {
  using qel_test::wram_cells;
  // Results and scratch are declared apart: $4C and $6C are working cells of the helpers, not
  // outcomes of the frame. The log cells are listed because the stubs write them during the run.
  qel_test::DeclaredChanges d{.results = {wram_cells(kFollowDelay), wram_cells(kLocation), wram_cells(kDestination),
                                          wram_cells(kLogIndex), wram_cells(kLog, 8)},
                              .scratch = {qel_test::dp_cells(0x4C), qel_test::dp_cells(0x6C)}};
  // The slot words of the two characters are interleaved, so adding the slot offset 2 to a field's
  // address selects the second character's word.
  for (const uint16_t field : {kX, kXSub, kY, kYSub, kXSpeed, kYSpeed, kTargetX, kTargetY, kAttr})
    d.results.push_back(wram_cells(static_cast<uint16_t>(field + slot)));
  return d;
}

// The waypoint table has four records of four bytes from $80:D189, one for each of $70-$73, and
// ends right where the lead's routine starts at $80:D199. The animation stub spoils A, Y and the
// carry, so the tests' checks on Y show that the routine restores the slot offset itself.
class MapCharactersTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    h.place(qel_listing::world_map_map_characters);
    h.place(recorder_source());
    h.place(movement_helpers());
    h.place(anim_step_stub());
    h.place(note_stub(0x80E1F8));  // the world-map entry: noted; it returns to the test's caller
    h.place(location_tables(kLocations));
    // Waypoint records {A, next toward A, B, next toward B} of $70-$73.
    h.place(org(kWaypointTable) + "db $EA, $71, $EE, $EE,  $EA, $EA, $EE, $70,  $0C, $0C, $16, $16,  $BF, $BF, $F4, $F4\n");
    qel_test::add_routines(h, kCharacterRoutines);
  }
};

struct LeadStart {
  // The defaults describe a lead standing on location $10 (X $60, Y $100 + $40), not walking, at
  // full brightness and with no input, so a case names only what differs. Designated initializers
  // must follow this declaration order.
  uint16_t location = 0x10, destination = 0x00, held = 0, pressed = 0, buffer = 0, count = 0;
  uint16_t brightness = 0x000F, x = 0x0060, y = 0x0140, xspeed = 0, second = 0, anim = 0;
};

void prepare_lead(const LeadStart& s) {
  set_wram16(kScreen, kMapScreen);
  set_wram16(kLocation, s.location);
  set_wram16(kDestination, s.destination);
  set_wram16(kHeld, s.held);
  set_wram16(kNew, s.pressed);
  set_wram16(kPressBuffer, s.buffer);
  set_wram16(kPressCount, s.count);
  set_wram16(kBrightness, s.brightness);
  set_wram16(kX, s.x);
  set_wram16(kY, s.y);
  set_wram16(kXSpeed, s.xspeed);
  set_wram16(kYSpeed, 0);
  // The target starts equal to the position, so a refused move can be recognised by unchanged
  // targets. It also means that a lead given a speed here is stopped by the X helper in the same
  // frame.
  set_wram16(kTargetX, s.x);
  set_wram16(kTargetY, s.y);
  set_wram16(kAttr, kAttrBefore);
  set_wram16(kType + 2, s.second);
  set_wram16(kAnimRequest, s.anim);
  set_wram16(kCurrentSlot, 0);
  // Location $10 has $14 as its Down neighbour, but $14 is left out of this record: the neighbour
  // table alone must not permit the move.
  open_paths(0x10, {0x11, 0x12, 0x13});
  open_paths(0x11, {0x10});
  open_paths(0x70, {0x10});
  // The long-path pairs are open both ways (the neighbour in the last byte).
  open_paths(0xEE, {0x01, 0x02, 0x03, 0xEA});
  // Unlike $EE, whose neighbour sits in the fourth byte behind three others, these records hold it
  // in the first, so both ends of the four-byte search are used.
  open_paths(0xEA, {0xEE});
  open_paths(0x16, {0x0C});
  open_paths(0x0C, {0x16});
  open_paths(0xBF, {0xF4});
  open_paths(0xF4, {0xBF});
}

TEST_F(MapCharactersTest, LeadMovesAlongOpenPathsOnly) {
  struct Case {
    const char* name;
    LeadStart start;
    uint8_t to;  // 0 = refused
    uint16_t destination_after;
  };
  // Starting a long path goes to its first waypoint and stores the far end as the destination:
  // from $EE, Right leads to $70 with destination $EA. At $70 that destination then picks $71
  // without input. A destination that the record does not name falls back to the pad. At $11,
  // Right plus Up is refused although Up alone is open, because Right is chosen first and has no
  // neighbour.
  const Case cases[] = {
      {"held Right", {.held = 0x0100}, 0x11, 0x00},
      {"held Left, previous screen", {.held = 0x0200}, 0x12, 0x00},
      {"held Up, next screen", {.held = 0x0800}, 0x13, 0x00},
      {"Down is not open", {.held = 0x0400}, 0, 0x00},
      {"Right before Up", {.held = 0x0900}, 0x11, 0x00},
      {"Right tried alone", {.location = 0x11, .held = 0x0900}, 0, 0x00},
      {"Up from $11", {.location = 0x11, .held = 0x0800}, 0x10, 0x00},
      {"newly pressed Left", {.pressed = 0x0200}, 0x12, 0x00},
      {"buffered Up", {.buffer = 0x0800, .count = 5}, 0x13, 0x00},
      {"buffer running out", {.buffer = 0x0800, .count = 1}, 0, 0x00},
      {"no direction", {.pressed = 0x8000}, 0, 0x00},
      {"with the second character, right", {.held = 0x0100, .second = 0x12}, 0x11, 0x00},
      {"with the second character, left", {.held = 0x0200, .second = 0x12}, 0x12, 0x00},
      {"animation $46", {.held = 0x0100, .anim = 0x46}, 0x11, 0x00},
      {"animation $46 leftward", {.held = 0x0200, .second = 0x12, .anim = 0x46}, 0x12, 0x00},
      {"fading", {.held = 0x0100, .brightness = 0x820F}, 0, 0x00},
      {"not full brightness", {.held = 0x0100, .brightness = 0x000E}, 0, 0x00},
      {"waypoint toward A", {.location = 0x70, .destination = 0xEA}, 0x71, 0xEA},
      {"waypoint toward B", {.location = 0x70, .destination = 0xEE}, 0xEE, 0xEE},
      {"waypoint naming neither", {.location = 0x70, .destination = 0x33, .held = 0x0100}, 0x10, 0x33},
      {"waypoint naming neither, no input", {.location = 0x70, .destination = 0x33}, 0, 0x33},
      {"second record", {.location = 0x72, .destination = 0x16}, 0x16, 0x16},
      {"long path $EE to $EA", {.location = 0xEE, .held = 0x0100}, 0x70, 0xEA},
      {"long path $EA to $EE", {.location = 0xEA, .held = 0x0100}, 0x71, 0xEE},
      {"long path $16 to $0C", {.location = 0x16, .held = 0x0100}, 0x72, 0x0C},
      {"long path $0C to $16", {.location = 0x0C, .held = 0x0100}, 0x72, 0x16},
      {"long path $BF to $F4", {.location = 0xBF, .held = 0x0100}, 0x73, 0xF4},
      {"long path $F4 to $BF", {.location = 0xF4, .held = 0x0100}, 0x73, 0xBF},
  };
  qel_test::each_case_and_entry_state(cases, [&](const Case& c, const qel_test::EntryState& e) {
    const LeadStart s = c.start;
    h.on_start(qel_test::entered(e, [s](CpuState& cpu) {
      prepare_lead(s);
      cpu.db = kFrameDataBank;
    }));
    const MachineOutcome o = both_ways(h, 0x80D199);
    // Exactly one animation step is expected, for refused moves as well: the common step runs
    // whether or not a walk begins.
    EXPECT_EQ(logged_calls(o), (std::vector<uint16_t>{0xEF9A}));
    EXPECT_EQ(o.y, 0);
    EXPECT_EQ(word(o, kDestination), c.destination_after);
    // The comparison is by address, so the case must receive the table's own element by reference.
    // The declared changes are checked for the first entry state only.
    if (&e == &qel_test::kEntryStates[0]) {
      // From the pattern; the press buffer and its countdown too.
      qel_test::DeclaredChanges d = character_changes(0);
      d.results.push_back(qel_test::wram_cells(kPressBuffer));
      d.results.push_back(qel_test::wram_cells(kPressCount));
      qel_test::expect_declared_changes(h, 0x80D199, d);
    }
    // A refusal must leave location, targets, speeds, facing and follow delay as they were. Only
    // the press buffer and its countdown may have moved on.
    if (c.to == 0) {
      EXPECT_EQ(word(o, kLocation), s.location);
      EXPECT_EQ(word(o, kTargetX), s.x);
      EXPECT_EQ(word(o, kTargetY), s.y);
      EXPECT_EQ(word(o, kXSpeed), 0);
      EXPECT_EQ(word(o, kYSpeed), 0);
      EXPECT_EQ(word(o, kAttr), kAttrBefore);
      EXPECT_EQ(word(o, kFollowDelay), 0);
      return;
    }
    const LeadMove m = lead_move(c.to, s.x, s.y, s.second != 0, s.anim == 0x46);
    EXPECT_EQ(word(o, kLocation), c.to);
    EXPECT_EQ(word(o, kTargetX), m.tx);
    EXPECT_EQ(word(o, kTargetY), m.ty);
    EXPECT_EQ(word(o, kAttr), m.attr);
    // The delay is set to 12 on every accepted move, including the cases that have no second
    // character.
    EXPECT_EQ(word(o, kFollowDelay), 12);
    // The speeds were set, then the common step moved the lead once by them.
    const int32_t x_after = static_cast<int32_t>(s.x << 16) + static_cast<int16_t>(m.xs) * 32;
    // Only the whole-pixel half is compared. Going right to $11 without offset, speed $0800 * 32
    // is $10000, so X goes from $60 to $61; a leftward speed is sign-extended first and borrows
    // from the pixel half.
    EXPECT_EQ(word(o, kX), static_cast<uint16_t>(x_after >> 16));
  });
}

TEST_F(MapCharactersTest, PressBufferKeepsAPressThirtyOneFrames) {
  struct Case {
    uint16_t pressed, buffer, count, buffer_after, count_after;
  };
  // A new press replaces the buffer and sets the count to 31. Otherwise a running count drops by
  // one and clears the buffer on reaching 0, while a count already at 0 leaves the buffer word
  // alone.
  const Case cases[] = {
      {0x8000, 0x0100, 3, 0x8000, 31}, {0x0000, 0x0100, 3, 0x0100, 2},
      {0x0000, 0x0100, 1, 0x0000, 0},  {0x0000, 0x0100, 0, 0x0100, 0},
  };
  for (const qel_test::EntryState& e : qel_test::kEntryStates) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.count << ", " << e.name);
      // The non-zero speed keeps the lead walking on entry, so no buffered direction is acted on
      // and the rows show the buffer's bookkeeping alone.
      const LeadStart s{.pressed = c.pressed, .buffer = c.buffer, .count = c.count, .xspeed = 0x0100};
      h.on_start(qel_test::entered(e, [s](CpuState& cpu) {
        prepare_lead(s);
        cpu.db = kFrameDataBank;
      }));
      const MachineOutcome o = both_ways(h, 0x80D199);
      EXPECT_EQ(word(o, kPressBuffer), c.buffer_after);
      EXPECT_EQ(word(o, kPressCount), c.count_after);
    }
  }
  // A press is carried out when the walk ends within its 31 frames: frame by
  // frame from a press while walking, the move happens exactly when the walk
  // ends at frame 30 and not at frame 31.
  for (int end : {30, 31}) {
    SCOPED_TRACE(end);
    LeadStart s{.pressed = 0x0100, .xspeed = 0x0040};
    bool moved = false;
    std::vector<uint8_t> wram;
    for (int frame = 0; frame <= end && !moved; ++frame) {
      h.on_start([&, frame](CpuState& cpu) {
        cpu.db = kFrameDataBank;
        if (frame == 0) {
          prepare_lead(s);
        } else {
          // Each later frame resumes from the previous outcome's work RAM, so the count carries
          // over. The new-press word must be cleared, or the buffer would be refilled every frame.
          std::copy(wram.begin(), wram.end(), g_ram);
          set_wram16(kNew, 0);
          // The speed is written again each frame because the common step may have zeroed it, and
          // the distant target keeps the walk from ending early. At $0040 the lead gains less than
          // one pixel over the whole run, so it stays clear of the screen edge.
          set_wram16(kXSpeed, frame == end ? 0 : 0x0040);
          set_wram16(kTargetX, 0x0200);
        }
      });
      const MachineOutcome o = both_ways(h, 0x80D199);
      wram = o.wram;
      moved = word(o, kLocation) == 0x11;
    }
    EXPECT_EQ(moved, end == 30);
  }
}

TEST_F(MapCharactersTest, SecondCharacterStartsWhenTheDelayRunsOut) {
  struct Case {
    const char* name;
    uint16_t location, delay, lead_target_x;
    bool starts;
    uint16_t target_x;
  };
  // Only the step from 1 to 0 starts the walk. Location $11 has X $A0: a lead target of $B0 (+16)
  // gives the follower $98 (-8), and $98 gives $B0, so they stand on opposite sides. The
  // previous-screen row instead expects the lead's own $FFD8.
  const Case cases[] = {
      {"still waiting", 0x11, 5, 0x00B0, false, 0},
      {"not waiting", 0x11, 0, 0x00B0, false, 0},
      {"lead walked right", 0x11, 1, 0x00B0, true, 0x0098},
      {"lead walked left", 0x11, 1, 0x0098, true, 0x00B0},
      {"previous screen", 0x12, 1, 0xFFD8, true, 0xFFD8},
      {"next screen", 0x13, 1, 0x0130, true, 0x0118},
  };
  qel_test::each_case_and_entry_state(cases, [&](const Case& c, const qel_test::EntryState& e) {
    h.on_start(qel_test::entered(e, [c](CpuState& cpu) {
      cpu.db = kFrameDataBank;
      set_wram16(kScreen, kMapScreen);
      set_wram16(kLocation, c.location);
      set_wram16(kFollowDelay, c.delay);
      set_wram16(kTargetX, c.lead_target_x);
      set_wram16(kTargetY, 0x0155);
      set_wram16(kX, 0x0080);  // the lead stays clear of the screen edges
      set_wram16(kX + 2, 0x0050);
      set_wram16(kY + 2, 0x0140);
      // The facing bit starts set, so a rightward start must clear it. Toward $98 from $50 the
      // speed is $0900 and $3A00 is expected; toward $FFD8 it is negative and $7A00 stays.
      set_wram16(kAttr + 2, 0x7A00);
      set_wram16(kAnimRequest, 0x46);  // changes nothing for the second character
      set_wram16(kCurrentSlot, 2);
    }));
    const MachineOutcome o = both_ways(h, 0x80D3A0);
    EXPECT_EQ(o.y, 2);
    if (&e == &qel_test::kEntryStates[0]) qel_test::expect_declared_changes(h, 0x80D3A0, character_changes(2));
    // A delay of 0 must stay 0 and not wrap to $FFFF, which would start the follower again much
    // later.
    EXPECT_EQ(word(o, kFollowDelay), c.delay == 0 ? 0 : c.delay - 1);
    if (!c.starts) {
      EXPECT_EQ(word(o, kXSpeed + 2), 0);
      EXPECT_EQ(word(o, kYSpeed + 2), 0);
      return;
    }
    const uint16_t xs = static_cast<uint16_t>((c.target_x - 0x0050) * 32);
    EXPECT_EQ(word(o, kTargetX + 2), c.target_x);
    EXPECT_EQ(word(o, kTargetY + 2), 0x0155);
    EXPECT_EQ(word(o, kYSpeed + 2), static_cast<uint16_t>((0x0155 - 0x0140) * 32));
    EXPECT_EQ(word(o, kAttr + 2), (xs & 0x8000) ? 0x7A00 : 0x3A00);
  });
}

TEST_F(MapCharactersTest, ScreenChangeWhenTheLeadLeavesTheScreen) {
  struct Case {
    const char* name;
    uint16_t slot, x, xsub, xspeed, target;
    bool change;
  };
  // The sub-position decides the edge rows: speed $0400 adds half a pixel, so $FF with fraction
  // $F000 carries into $0100, and $FC00 takes $0000 down to $FFFF. In the last row the second
  // character stands still at $40, yet the lead's X of $0100 still triggers the change.
  const Case cases[] = {
      {"over the right edge", 0, 0x00FF, 0xF000, 0x0400, 0x0120, true},
      {"over the left edge", 0, 0x0000, 0x0000, 0xFC00, 0xFFE0, true},
      {"inside", 0, 0x0080, 0x0000, 0x0400, 0x00A0, false},
      {"at 255", 0, 0x00FE, 0x0000, 0x0400, 0x0120, false},
      {"second character's frame sees the lead", 2, 0x0100, 0x0000, 0x0000, 0x0100, true},
  };
  qel_test::each_case_and_entry_state(cases, [&](const Case& c, const qel_test::EntryState& e) {
    h.on_start(qel_test::entered(e, [c](CpuState& cpu) {
      cpu.db = kFrameDataBank;
      set_wram16(kCurrentSlot, c.slot);
      set_wram16(kLocation, 0x13);
      set_wram16(kDestination, 0x77);
      set_wram16(kFlags, 0x0013);
      set_wram16(kX, c.x);
      set_wram16(kXSub, c.xsub);
      set_wram16(kXSpeed, c.xspeed);
      set_wram16(kTargetX, c.target);
      set_wram16(kX + 2, 0x0040);
      set_wram16(kTargetX + 2, 0x0040);
      // Non-zero filler makes the clearing of the new-path words visible. The checks mask the same
      // addresses to 17 bits because the outcome's work RAM is indexed from 0.
      for (uint32_t a : {kNewFrom, kNewFrom + 2, kOpenPaths, kOpenPaths + 2}) set_wram16(a, 0x1234);
    }));
    if (&e == &qel_test::kEntryStates[0]) {
      // From the pattern; a screen change also sets Map_Flags and clears
      // the four words of Map_NewPaths.
      qel_test::DeclaredChanges d = character_changes(c.slot);
      for (const qel_test::Cells& lead : character_changes(0).results) d.results.push_back(lead);
      d.results.push_back(qel_test::wram_cells(kFlags));
      d.results.push_back(qel_test::wram_cells(kNewFrom, 8));
      qel_test::expect_declared_changes(h, 0x80D418, d);
    }
    const MachineOutcome o = both_ways(h, 0x80D418);
    if (c.change) {
      // The order matters: the animation step is logged before the world-map entry. Y is checked
      // only when there is no change, since the entry's stub spoils it.
      EXPECT_EQ(logged_calls(o), (std::vector<uint16_t>{0xEF9A, 0xE1F8}));
      EXPECT_EQ(word(o, kDestination), 0x13);
      EXPECT_EQ(word(o, kFlags), 0x0007);
      for (uint32_t a : {kNewFrom, kNewFrom + 2, kOpenPaths, kOpenPaths + 2}) EXPECT_EQ(word(o, a & 0x1FFFF), 0);
    } else {
      EXPECT_EQ(logged_calls(o), (std::vector<uint16_t>{0xEF9A}));
      EXPECT_EQ(word(o, kDestination), 0x77);
      EXPECT_EQ(word(o, kFlags), 0x0013);
      EXPECT_EQ(o.y, c.slot);
    }
  });
}

TEST_F(MapCharactersTest, SameEndWhenCutByTheFrameDeadline) {
  const LeadStart s{.held = 0x0200, .second = 0x12};
  h.on_start([s](CpuState& cpu) {
    prepare_lead(s);
    cpu.db = kFrameDataBank;
    // A delay of 1 gives the second character's routine a walk to start, so its cut runs cover the
    // longer path and not just the countdown.
    set_wram16(kFollowDelay, 1);
  });
  for (uint32_t entry : {0x80D199u, 0x80D3A0u, 0x80D418u}) {
    SCOPED_TRACE(entry);
    const std::vector<uint32_t> yields =
        qel_test::expect_same_when_cut(h, entry, {0, 40 * 8, 150 * 8, 400 * 8});
    // The first recorded yield must be the routine's own entry address.
    EXPECT_EQ(yields.front(), entry);
  }
}

}  // namespace
