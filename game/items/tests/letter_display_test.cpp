// The collected-letter display sprite (type 0x41): the pickup flight into
// its HUD place (recording the letter; the fourth gives a life), the slide
// in and out with the HUD letter timer, and after the fourth letter the
// blink and the flights one after another into the lives counter.
#include "game/actors/actors_palette_slots.bodies.h"
#include "game/actors/actors_palette_slots.image.h"
#include "game/actors/actors_release.bodies.h"
#include "game/actors/actors_release.image.h"
#include "game/items/tests/collectibles_fixture.h"
#include "game/lives_and_assorted/lives_and_assorted_lives.bodies.h"
#include "game/lives_and_assorted/lives_and_assorted_lives.image.h"
#include "game/sound_driver/sound_driver_sfx.bodies.h"
#include "game/sound_driver/sound_driver_sfx.image.h"
#include "game/tests/sound_command.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace collectibles_test;

constexpr uint32_t kMain = 0xBFD493, kFlight = 0xBFD5FB;
constexpr uint16_t kSprite = 0x34, kCounter = 0x10;

// The state table at $BF:D49D, in the order the handlers' state writes
// require.
enum : uint16_t {
  kPickup = 0, kWaiting, kSlideInStart, kSlideOut, kSlideIn, kFlying, kBlink, kDelay, kToCounter
};
const std::vector<uint16_t> kTable = {0xD4AF, 0xD4D4, 0xD4F5, 0xD50E, 0xD526, 0xD551, 0xD57B, 0xD5C6, 0xD5D3};

// One axis of the flight as stated: one eighth of the distance, at least
// half a pixel, landing on the target within one pixel.
struct AxisStep {
  uint16_t step;
  bool arrived;
};
AxisStep axis(uint16_t target, uint16_t position) {
  const uint16_t d = static_cast<uint16_t>(target - position);
  if (d == 0) return {0, true};
  if (target >= position) {
    if (d < 0x0100) return {d, true};
    return {std::max<uint16_t>(d >> 3, 0x0080), false};
  }
  if (d >= 0xFF00) return {d, true};
  const uint32_t wide = 0x10000u | d;  // the 17-bit negative distance
  const uint16_t eighth = static_cast<uint16_t>((wide >> 3) | 0xE000);
  return {eighth >= 0xFF80 ? uint16_t{0xFF80} : eighth, false};
}
struct Pos {
  uint16_t x, y;
};
// One flight step toward the place `target` (column low byte, row high
// byte); true when both axes arrived.
int arrivals(Pos& p, uint16_t target) {
  const AxisStep ax = axis(static_cast<uint16_t>((target & 0xFF) << 8), p.x);
  p.x = static_cast<uint16_t>(p.x + ax.step);
  const AxisStep ay = axis(static_cast<uint16_t>(target & 0xFF00), p.y);
  p.y = static_cast<uint16_t>(p.y + ay.step);
  return int{ax.arrived} + int{ay.arrived};
}
bool fly(Pos& p, uint16_t target) { return arrivals(p, target) == 2; }

class LetterDisplayTest : public CollectiblesTest {
 protected:
  void SetUp() override {
    CollectiblesTest::SetUp();
    place(qel_test::words_source(0xBFD49D, kTable));
  }
  struct Sprite {
    uint16_t slot, state, x, y, target, bit, attr;
  };
  // A display sprite (type $41) in its slot.
  static void put_sprite(const Sprite& s) {
    set_field(wram::Sprite_Type, s.slot, 0x41);
    set_field(wram::Sprite_State, s.slot, s.state);
    set_field(wram::Sprite_XPos, s.slot, s.x);
    set_field(wram::Sprite_YPos, s.slot, s.y);
    set_field(wram::Sprite_Var1375, s.slot, s.target);
    set_field(wram::Sprite_Var13E9, s.slot, s.bit);
    set_field(wram::Sprite_OamAttr, s.slot, s.attr);
  }
  void sprites(const std::vector<Sprite>& list, uint16_t collected, uint16_t timer, uint16_t counter_slot = kCounter,
               std::function<void()> more = {}) {
    start([=](CpuState&) {
      for (const Sprite& s : list) put_sprite(s);
      set16(wram::Sprite_CurrentSlot, list.front().slot);
      set16(wram::Level_CollectedLetters, collected);
      set16(wram::HUD_LetterTimer, timer);
      set16(wram::HUD_LivesCounterSlot, counter_slot);
      set_field(wram::Sprite_Var145D, kCounter, 0x5555);
      if (more) more();
    });
  }
};

// From column $10 to $90 on row $50 to row $10: each frame one eighth of
// the remaining distance ($1000, $0E00, $0C40 ... on X), the row cleared of
// the template's high-byte word on the first frame; on arrival the letter's
// bit is recorded and the sprite waits in the HUD.
TEST_F(LetterDisplayTest, CollectedLettersFlyIntoTheHud) {
  const uint16_t target = 0x1090;
  Pos p{0x1000, 0x5000};  // row $50 as the template leaves it: low byte 0
  int arrival = 0;
  std::vector<Pos> path;
  for (int f = 1; f < 64 && !arrival; ++f) {
    if (fly(p, target)) arrival = f;
    path.push_back(p);
  }
  ASSERT_GT(arrival, 3);
  EXPECT_EQ(path[0].x, 0x2000);
  EXPECT_EQ(path[1].x, 0x2E00);
  EXPECT_EQ(path[2].x, 0x3A40);
  for (const int n : {1, 2, arrival - 1, arrival}) {
    SCOPED_TRACE(n);
    sprites({{kSprite, kPickup, 0x1000, 0x5000, target, 0x0004, 0x002C}}, 0x0301, 0x0078);
    const MachineOutcome o = frames(kMain, static_cast<uint16_t>(n), kSprite);
    EXPECT_EQ(field(o, wram::Sprite_XPos, kSprite), path[n - 1].x);
    EXPECT_EQ(field(o, wram::Sprite_YPos, kSprite), path[n - 1].y);
    EXPECT_EQ(field(o, wram::Sprite_State, kSprite), n == arrival ? kWaiting : kFlying);
    EXPECT_EQ(word(o, wram::Level_CollectedLetters), n == arrival ? 0x0305 : 0x0301);
    EXPECT_TRUE(logged(o).empty());
  }
  // The pickup frame from the pattern: only the sprite's place and state
  // change (the letter is recorded on arrival, not here).
  sprites({{kSprite, kPickup, 0x1000, 0x5000, target, 0x0004, 0x002C}}, 0x0301, 0x0078);
  qel_test::expect_declared_changes(h, kMain,
                                    {.results = {qel_test::field_cells(wram::Sprite_XPos, kSprite),
                                                 qel_test::field_cells(wram::Sprite_YPos, kSprite),
                                                 qel_test::field_cells(wram::Sprite_State, kSprite)}},
                                    {.call_kind = kCallKindJsl});
}

// The pickup row: the template's swapped 16-bit row clamped to 0..$F0 on the
// first frame, followed at once by the first flight step.
TEST_F(LetterDisplayTest, PickupRowIsClampedBeforeTheFirstStep) {
  struct RowCase {
    uint16_t stored, clamped;
  };
  for (const RowCase& c : {RowCase{0xE0FF, 0x0000}, RowCase{0xF500, 0xF000}, RowCase{0x3001, 0xF000},
                           RowCase{0xEF00, 0xEF00}, RowCase{0x4000, 0x4000}}) {
    SCOPED_TRACE(c.stored);
    sprites({{kSprite, kPickup, 0x3000, c.stored, 0x1090, 0x0001, 0x002E}}, 0, 0x0078);
    Pos p{0x3000, c.clamped};
    fly(p, 0x1090);
    const MachineOutcome o = both(kMain);
    EXPECT_EQ(field(o, wram::Sprite_YPos, kSprite), p.y);
    EXPECT_EQ(field(o, wram::Sprite_XPos, kSprite), p.x);
    EXPECT_EQ(field(o, wram::Sprite_State, kSprite), kFlying);
  }
}

// Axis edges: one pixel past counts as arrived, one pixel short does not
// (it moves half a pixel).
TEST_F(LetterDisplayTest, FlightStepLandsWithinOnePixel) {
  struct EdgeCase {
    uint16_t x, y;
    bool arrived;
  };
  for (const EdgeCase& c : {EdgeCase{0x9100, 0x1000, true}, EdgeCase{0x8F00, 0x1000, false},
                            EdgeCase{0x9000, 0x0F01, true}, EdgeCase{0x9000, 0x1000, true},
                            EdgeCase{0x9000, 0x8000, false}, EdgeCase{0x9000, 0x1080, true}}) {
    SCOPED_TRACE(testing::Message() << std::hex << c.x << " " << c.y);
    Pos p{c.x, c.y};
    const int n = arrivals(p, 0x1090);
    ASSERT_EQ(n == 2, c.arrived);
    h.on_start([c](CpuState&) {
      set16(wram::Sprite_CurrentSlot, kSprite);
      set_field(wram::Sprite_XPos, kSprite, c.x);
      set_field(wram::Sprite_YPos, kSprite, c.y);
      set_field(wram::Sprite_Var1375, kSprite, 0x1090);
    });
    const MachineOutcome o = both(kFlight, kCallKindJsr);
    EXPECT_EQ(field(o, wram::Sprite_XPos, kSprite), p.x);
    EXPECT_EQ(field(o, wram::Sprite_YPos, kSprite), p.y);
    EXPECT_EQ(o.flag_n, c.arrived ? 1 : 0);
    EXPECT_EQ(o.y, static_cast<uint16_t>(1 - n));
    EXPECT_EQ(o.x, kSprite);
  }
}

// The fourth letter: only the low byte becomes $90, and a life.
TEST_F(LetterDisplayTest, FourthLetterArrivingGivesALife) {
  sprites({{kSprite, kFlying, 0x9000, 0x1000, 0x1090, 0x0008, 0x0028}}, 0x0307, 0x0078);
  const MachineOutcome o = both(kMain);
  EXPECT_EQ(word(o, wram::Level_CollectedLetters), 0x0390);
  EXPECT_EQ(logged(o), (std::vector<uint16_t>{kLife}));
  sprites({{kSprite, kFlying, 0x9000, 0x1000, 0x1090, 0x0008, 0x0028}}, 0x0303, 0x0078);
  EXPECT_TRUE(logged(both(kMain)).empty());
}

// A display sprite: parked at row $F0 under its column, slides down 4 rows
// a frame through the wrap, passes its row by one step and snaps back to it
// (the whole target word), waits while the timer runs, then slides up and
// is freed 15 rows above the top edge.
TEST_F(LetterDisplayTest, LettersSlideInAndOutWithTheHudLetterTimer) {
  const uint16_t target = 0x1040;
  const uint16_t rows[] = {0xF000, 0xF400, 0xF800, 0xFC00, 0x0000, 0x0400, 0x0800, 0x0C00, 0x1000, 0x1400};
  for (uint16_t n = 1; n <= 10; ++n) {
    SCOPED_TRACE(n);
    sprites({{kSprite, kSlideInStart, 0x7777, 0x7777, target, 0x0002, 0x002A}}, 0x0202, 0x0060);
    const MachineOutcome o = frames(kMain, n, kSprite);
    EXPECT_EQ(field(o, wram::Sprite_YPos, kSprite), rows[n - 1]);
    EXPECT_EQ(field(o, wram::Sprite_XPos, kSprite), 0x4000);
    EXPECT_EQ(field(o, wram::Sprite_State, kSprite), kSlideIn);
  }
  sprites({{kSprite, kSlideInStart, 0x7777, 0x7777, target, 0x0002, 0x002A}}, 0x0202, 0x0060);
  MachineOutcome o = frames(kMain, 11, kSprite);
  EXPECT_EQ(field(o, wram::Sprite_YPos, kSprite), target);
  EXPECT_EQ(field(o, wram::Sprite_State, kSprite), kWaiting);
  o = frames(kMain, 30, kSprite);  // the timer still runs: it waits
  EXPECT_EQ(field(o, wram::Sprite_State, kSprite), kWaiting);

  // Timer 0: up 4 rows a frame; freed once negative and below $F200.
  int freed_after = 0;
  for (uint16_t y = target, f = 1;; ++f) {
    y = static_cast<uint16_t>(y - 0x0400);
    if ((y & 0x8000) && y < 0xF200) {
      freed_after = f;
      break;
    }
  }
  for (const int n : {freed_after, freed_after + 1}) {
    SCOPED_TRACE(n);
    sprites({{kSprite, kWaiting, 0x4000, target, target, 0x0002, 0x002A}}, 0x0202, 0);
    o = frames(kMain, static_cast<uint16_t>(n), kSprite);
    EXPECT_EQ(field(o, wram::Sprite_Type, kSprite), n == freed_after + 1 ? 0 : 0x41);
    EXPECT_EQ(field(o, wram::Sprite_State, kSprite), kSlideOut);
  }
}

// One frame of the slide out: up 4 rows (the whole word), then freed only
// when the row is negative (bit 15) and below $F200 as an unsigned word: on
// the edge, on each side of it, and where a signed or a bit-15-blind reading
// answers otherwise.
TEST_F(LetterDisplayTest, SlideOutFreesOnlyNegativeRowsBelowF200) {
  const struct {
    uint16_t y, after;
    bool freed;
  } cases[] = {
      {0x1040, 0x0C40, false},  // a plain step
      {0xF600, 0xF200, false},  // on the edge: not below it
      {0xF601, 0xF201, false},
      {0xF5FF, 0xF1FF, true},   // just below
      {0x0300, 0xFF00, false},  // negative, above the edge
      {0x0400, 0x0000, false},  // below $F200 but not negative
      {0x7C00, 0x7800, false},  // below $F200 but not negative
      {0x8400, 0x8000, true},   // the lowest negative row
      {0xC400, 0xC000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.y);
    sprites({{kSprite, kSlideOut, 0x4000, c.y, 0x1040, 0x0002, 0x002A}}, 0x0202, 0);
    const MachineOutcome o = frames(kMain, 1, kSprite);
    EXPECT_EQ(field(o, wram::Sprite_YPos, kSprite), c.after);
    EXPECT_EQ(field(o, wram::Sprite_Type, kSprite), c.freed ? 0 : 0x41);
  }
}

// All four collected: every waiting letter blinks 64 frames (hidden 8,
// shown 8, starting hidden), is sent off toward the lives counter with a
// delay by its tile, plays its sound and flies there; the first sets the
// counter's frame timer to 120, the last ($2E) clears bit $0080 and the
// timer and plays sound $2F. The letters leave in tile order.
TEST_F(LetterDisplayTest, FourthLetterSendsTheLettersIntoTheLivesCounter) {
  const std::vector<Sprite> four{{0x34, kWaiting, 0x3000, 0x0800, 0x0830, 0x0008, 0x3028},
                                 {0x36, kWaiting, 0x4000, 0x0800, 0x0840, 0x0004, 0x302A},
                                 {0x38, kWaiting, 0x5000, 0x0800, 0x0850, 0x0002, 0x302C},
                                 {0x3A, kWaiting, 0x6000, 0x0800, 0x0860, 0x0001, 0x302E}};
  const std::vector<uint16_t> slots{0x34, 0x36, 0x38, 0x3A};
  // Blink frames: frame 1 starts the blink (countdown $40), frame k >= 2
  // leaves $41 - k.
  for (const uint16_t n : {uint16_t{2}, uint16_t{9}, uint16_t{10}, uint16_t{17}, uint16_t{65}}) {
    SCOPED_TRACE(n);
    sprites(four, 0x0F90, 0x0050);
    const MachineOutcome o = frames(kMain, n, slots);
    const uint16_t countdown = static_cast<uint16_t>(0x41 - n);
    for (const Sprite& s : four) {
      EXPECT_EQ(field(o, wram::Sprite_State, s.slot), kBlink);
      EXPECT_EQ(field(o, wram::Sprite_Var13E9, s.slot), countdown);
      EXPECT_EQ(field(o, wram::Sprite_YPos, s.slot), (countdown & 8) ? 0xF000 : s.target);
    }
  }
  // Frame 66: the send-off.
  sprites(four, 0x0F90, 0x0050);
  MachineOutcome o = frames(kMain, 66, slots);
  for (uint16_t i = 0; i < 4; ++i) {
    EXPECT_EQ(field(o, wram::Sprite_State, four[i].slot), kDelay);
    EXPECT_EQ(field(o, wram::Sprite_Var1375, four[i].slot), 0x0CC0);
    EXPECT_EQ(field(o, wram::Sprite_Var13E9, four[i].slot), 24 * i);
  }
  EXPECT_EQ(field(o, wram::Sprite_Var145D, kCounter), 0x0078);
  EXPECT_TRUE(logged(o).empty());

  // The sounds come 1, 25, 49 and 73 frames after the send-off, in that
  // order; then each letter flies until it arrives and is freed.
  int last_arrival = 0;
  for (uint16_t i = 0; i < 4; ++i) {
    Pos p{four[i].x, four[i].target};
    int f = 66 + 1 + 24 * i;
    while (!fly(p, 0x0CC0)) ++f;
    last_arrival = std::max(last_arrival, f + 1);
  }
  sprites(four, 0x0F90, 0x0050);
  o = frames(kMain, 66 + 73, slots);
  EXPECT_EQ(logged(o).size() >= 8, true);
  const std::vector<uint16_t> log = logged(o);
  std::vector<uint16_t> sounds;
  for (size_t i = 0; i + 1 < log.size(); ++i) {
    if (log[i] == kSfxCh7) sounds.push_back(log[i + 1]);
  }
  EXPECT_EQ(sounds, (std::vector<uint16_t>{0x4F, 0x50, 0x51, 0x52}));
  EXPECT_EQ(field(o, wram::Sprite_State, 0x3A), kToCounter);

  sprites(four, 0x0F90, 0x0050);
  o = frames(kMain, static_cast<uint16_t>(last_arrival), slots);
  for (const uint16_t s : slots) EXPECT_EQ(field(o, wram::Sprite_Type, s), 0);
  EXPECT_EQ(word(o, wram::Level_CollectedLetters), 0x0F10);
  EXPECT_EQ(field(o, wram::Sprite_Var145D, kCounter), 0);
  const std::vector<uint16_t> all = logged(o);
  EXPECT_EQ(count_of(all, kFreeLight), 4u);
  ASSERT_GE(all.size(), 3u);
  const std::vector<uint16_t> end(all.end() - 3, all.end());
  EXPECT_EQ(end, (std::vector<uint16_t>{kSfxAlt2, 0x2F, kFreeLight}));
  sprites(four, 0x0F90, 0x0050);
  o = frames(kMain, static_cast<uint16_t>(last_arrival - 1), slots);
  EXPECT_EQ(field(o, wram::Sprite_Type, 0x3A), 0x41);
  EXPECT_EQ(word(o, wram::Level_CollectedLetters), 0x0F90);
}

// The pending-life marker in HUD_LivesCounterSlot names no display: the
// send-off of the first letter and the arrival of the last write nothing
// into the actor table (the word at $145C is a light slot's field).
TEST_F(LetterDisplayTest, PendingLifeMarkerGetsNoFrameTimerWrite) {
  for (const bool arrival : {false, true}) {
    SCOPED_TRACE(arrival);
    const Sprite s = arrival ? Sprite{kSprite, kToCounter, 0xC000, 0x0C00, 0x0CC0, 0, 0x002E}
                             : Sprite{kSprite, kBlink, 0x3000, 0x0800, 0x0830, 0x0000, 0x0028};
    sprites({s}, 0x0F90, 0, 0xFFFF);
    h.on_start([s](CpuState&) {
      put_sprite(s);
      set16(wram::Sprite_CurrentSlot, s.slot);
      set16(wram::Level_CollectedLetters, 0x0F90);
      set16(wram::HUD_LivesCounterSlot, 0xFFFF);
      set16(0x145C, 0xA5A5);
    });
    const MachineOutcome o = both(kMain);
    EXPECT_EQ(word(o, 0x145C), 0xA5A5);
    EXPECT_EQ(o.wram[0x1145C], 0);
    EXPECT_EQ(o.wram[0x1145D], 0);
    EXPECT_EQ(field(o, wram::Sprite_State, kSprite), arrival ? kToCounter : kDelay);
    if (arrival) {
      EXPECT_EQ(word(o, wram::Level_CollectedLetters), 0x0F10);
    }
  }
}

TEST_F(LetterDisplayTest, DeadlinesEndAsTheWholeRun) {
  const struct {
    uint16_t state, x, y, target, collected, timer, attr, countdown;
    uint32_t handler;
  } cases[] = {
      {kPickup, 0x1000, 0x5000, 0x1090, 0x0307, 0x78, 0x2E, 0x0008, 0xBFD4AF},
      {kWaiting, 0x4000, 0x1040, 0x1040, 0x0010, 0x78, 0x2A, 0x0002, 0xBFD4D4},
      {kWaiting, 0x4000, 0x1040, 0x1040, 0x0000, 0x00, 0x2A, 0x0002, 0xBFD4D4},
      {kSlideInStart, 0, 0, 0x1040, 0, 0x78, 0x2A, 0x0002, 0xBFD4F5},
      {kSlideOut, 0x4000, 0xF200, 0x1040, 0, 0, 0x2A, 0x0002, 0xBFD50E},
      {kSlideIn, 0x4000, 0x1400, 0x1040, 0, 0x78, 0x2A, 0x0002, 0xBFD526},
      {kFlying, 0x9000, 0x1000, 0x1090, 0x0307, 0x78, 0x28, 0x0008, 0xBFD551},
      {kBlink, 0x3000, 0x0800, 0x0830, 0x0F90, 0, 0x28, 0x0000, 0xBFD57B},
      {kBlink, 0x3000, 0x0800, 0x0830, 0x0F90, 0, 0x28, 0x0009, 0xBFD57B},
      {kDelay, 0x3000, 0x0800, 0x0CC0, 0x0F90, 0, 0x2C, 0x0000, 0xBFD5C6},
      {kToCounter, 0xC000, 0x0C00, 0x0CC0, 0x0F90, 0, 0x2E, 0x0000, 0xBFD5D3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.handler);
    sprites({{kSprite, c.state, c.x, c.y, c.target, c.countdown, c.attr}}, c.collected, c.timer);
    const std::vector<uint32_t> yields = cut_all_through(kMain);
    EXPECT_TRUE(has(yields, kMain));
    EXPECT_TRUE(has(yields, c.handler));
  }
}

// ---- with the real callees ------------------------------------------------------

// The real life service, light release (with its palette release) and
// sound starts in place of their stand-ins. The sound processor's command
// port stays a stand-in that logs the command word in X: the test has no
// sound processor to answer its handshake.
const qel_test::RoutineRow kRealCalleeRoutines[] = {
#include "game/actors/actors_palette_slots.routine_rows.inc"
#include "game/actors/actors_release.routine_rows.inc"
#include "game/lives_and_assorted/lives_and_assorted_lives.routine_rows.inc"
#include "game/sound_driver/sound_driver_sfx.routine_rows.inc"
};
constexpr uint16_t kSoundCommand = qel_test::kTagSoundCommand;

class LetterDisplayRealCalleesTest : public LetterDisplayTest {
 protected:
  void SetUp() override {
    LetterDisplayTest::SetUp();
    for (DiffHarness* x : {&h, &plain}) {
      for (const qel_test::ListingImage* l : {&qel_listing::actors_palette_slots, &qel_listing::actors_release,
                                              &qel_listing::lives_and_assorted_lives, &qel_listing::sound_driver_sfx}) {
        x->place(*l);
      }
      qel_test::place_stubs(*x, {qel_test::sound_command_stub({qel_test::kLogX})});
    }
    qel_test::add_routines(h, kRealCalleeRoutines);
  }
  // One frame of the sprite `s`, with the level type, three lives shown by
  // the counter in kCounter with two gains pending, and the palette slot 2
  // (attribute bits 11-9) held twice.
  MachineOutcome frame_of(const Sprite& s, uint16_t collected, uint16_t level_type = 0) {
    sprites({s}, collected, 0x0078, kCounter, [level_type] {
      set16(wram::Level_Type, level_type);
      set16(wram::Player_LivesCount, 3);
      set16(wram::HUD_LivesShown, 3);
      set_field(wram::Sprite_Var1375, kCounter, 2);
      set16(wram::Sprite_PaletteIds + 4, 0xC123);
      set16(wram::Sprite_PaletteCounts + 4, 2);
    });
    return both(kMain);
  }
};

// The fourth letter's arrival: the life goes to the counter that exists
// (the count up by one, its pending gains up by one, the number shown
// left to it), not through the letter's own fields.
TEST_F(LetterDisplayRealCalleesTest, FourthLetterGivesTheCounterItsLife) {
  const MachineOutcome o = frame_of({kSprite, kFlying, 0x9000, 0x1000, 0x1090, 0x0008, 0x3428}, 0x0307);
  EXPECT_EQ(word(o, wram::Level_CollectedLetters), 0x0390);
  EXPECT_EQ(word(o, wram::Player_LivesCount), 4);
  EXPECT_EQ(field(o, wram::Sprite_Var1375, kCounter), 3);
  EXPECT_EQ(word(o, wram::HUD_LivesShown), 3);
  EXPECT_EQ(field(o, wram::Sprite_Var1375, kSprite), 0x1090);
  EXPECT_EQ(field(o, wram::Sprite_State, kSprite), kWaiting);
  EXPECT_TRUE(logged(o).empty());
}

// The letter's sound after its delay through the real channel-7 start, the
// last letter's sound $2F through the second alternate start (channel 5 for
// level type 5, else 6; the whole word compared), and its release with one
// reference of its palette let go.
TEST_F(LetterDisplayRealCalleesTest, LetterSoundsGoOutOnTheirChannelsAndTheLastLetterIsReleased) {
  MachineOutcome o = frame_of({kSprite, kDelay, 0x4000, 0x0800, 0x0CC0, 0x0000, 0x342C}, 0x0F90);
  EXPECT_EQ(field(o, wram::Sprite_State, kSprite), kToCounter);
  EXPECT_EQ(logged(o), (std::vector<uint16_t>{kSoundCommand, 0x0751})) << "(tile $2C - $28) / 2 + $4F on channel 7";
  const struct {
    uint16_t level_type, command;
  } cases[] = {{0x0005, 0x052F}, {0x0004, 0x062F}, {0x0006, 0x062F}, {0x0105, 0x062F}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.level_type);
    o = frame_of({kSprite, kToCounter, 0xC000, 0x0C00, 0x0CC0, 0x0000, 0x342E}, 0x0F90, c.level_type);
    EXPECT_EQ(logged(o), (std::vector<uint16_t>{kSoundCommand, c.command}));
    EXPECT_EQ(word(o, wram::Level_CollectedLetters), 0x0F10);
    EXPECT_EQ(field(o, wram::Sprite_Var145D, kCounter), 0);
    EXPECT_EQ(field(o, wram::Sprite_Type, kSprite), 0);
    EXPECT_EQ(word(o, wram::Sprite_PaletteCounts + 4), 1);
    EXPECT_EQ(word(o, wram::Sprite_PaletteIds + 4), 0xC123);
    EXPECT_EQ(word(o, wram::Level_Type), c.level_type);
  }
}

}  // namespace
