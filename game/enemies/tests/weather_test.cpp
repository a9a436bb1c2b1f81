// Lightning and snow run frame after frame through their type mains in a
// synthetic level: the bolt that waits, parks, strikes on the request bit
// of the screen-effect word and despawns; the snowflake spawner with its
// delay, its release every 64 frames and its end; the snowflake that sways
// on the sine, drifts, cycles its tile bits and wraps or is freed at the
// window that follows the camera. Every frame runs through the bodies and
// the interpreter, which must agree; the fields are checked against values
// worked out here from the description, with the game's random generator
// and the test image's sine table replayed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <set>
#include <vector>

#include "game/enemies/enemies_weather.bodies.h"
#include "game/enemies/enemies_weather.image.h"
#include "game/enemies/tests/vultra_weather_fixture.h"
#include "game/tests/dispatch_records.h"
#include "game/tests/velocity_add.h"

namespace weather_test {
namespace {

using vultra_weather::Call;
using vultra_weather::field;
using vultra_weather::Level;
using vultra_weather::Random;
using qel_test::MachineOutcome;
using qel_test::add_velocity;

const qel_test::RoutineRow kRows[] = {
#include "game/enemies/enemies_weather.routine_rows.inc"
};

constexpr uint32_t kBoltMain = 0xBF840B, kSpawnerMain = 0xBF840F, kFlakeMain = 0xBF8413;
// Level_YBase: $0200 in most levels, $7000 in two level themes.
uint16_t y_base = 0x0200;

uint16_t dp16(const MachineOutcome& o, uint16_t a) { return vultra_weather::word_at(o, a); }

// Words of an actor, and what the random step changes: its state words DP
// $34 and $36 (results) and DP $4C and $4E ("overwritten").
std::vector<qel_test::Cells> words_of(uint16_t slot, std::initializer_list<uint16_t> bases) {
  std::vector<qel_test::Cells> out;
  for (const uint16_t base : bases) out.push_back(qel_test::field_cells(base, slot));
  return out;
}
const std::vector<qel_test::Cells> kRandomState = {qel_test::dp_cells(0x34), qel_test::dp_cells(0x36)};
const std::vector<qel_test::Cells> kRandomScratch = {qel_test::dp_cells(0x4C, 4)};

class WeatherTest : public ::testing::Test {
 protected:
  Level level{qel_listing::enemies_weather, kRows};
  uint16_t state_word = 0, request = 0, frame_counter = 0, camera_x = 0x0400, camera_y = 0x0080;

  void SetUp() override {
    y_base = 0x0200;
    level.before_each([this] {
      Level::set16(wram::Screen_EffectState, state_word);
      Level::set16(wram::Screen_EffectRequested, request);
      Level::set16(wram::FrameCounter, frame_counter);
      Level::set16(wram::Camera_X, camera_x);
      Level::set16(wram::Camera_Y, camera_y);
      Level::set16(wram::Level_YBase, y_base);
    });
  }
  MachineOutcome run(uint32_t main) {
    const MachineOutcome o = level.frame(main);
    request = dp16(o, wram::Screen_EffectRequested);
    return o;
  }
};

TEST(WeatherLayout, EveryRoutineHasItsBodyAndItsDispatchRecord) {
  qel_test::expect_m0x0_records(kRows);
  EXPECT_EQ(std::size(kRows), 4u);
}

// The bolt as described: parked or despawned while waiting, a new
// strike on every request.
struct Bolt {
  uint16_t state = 0, band = 0x0010, x = 0x0123, y = 0x0456, attr = 0x3A05, dp4c = 0;
  bool despawned = false;
  std::vector<Call> log;
  void frame(uint16_t state_word, uint16_t& request, uint16_t cam_x, uint16_t cam_y, Random& rnd) {
    log.clear();
    const bool strike_requested = request & 0x0200;
    if (state != 0 && !strike_requested) {
      log.push_back({vultra_weather::kAnimAdvance, 0});
      return;
    }
    if (state == 0) {
      if (((request | state_word) & 0x0004) == 0) {
        despawned = true;
        log.push_back({vultra_weather::kDespawn, 0});
        return;
      }
      if (!strike_requested) {
        y = 0x0240;
        return;
      }
    }
    request ^= 0x0200;
    const uint16_t r1 = rnd.next();
    y = static_cast<uint16_t>((r1 & 0x000F) + y_base - cam_y - 19);
    const uint16_t r2 = rnd.next();
    dp4c = r2;
    band ^= 0x0080;
    x = static_cast<uint16_t>((r2 & 0x007F) + band + cam_x);
    attr = static_cast<uint16_t>((attr & ~0x4000) | ((r2 & 0x0080) ? 0x4000 : 0));
    ++state;
    log.push_back({vultra_weather::kAnimStart, 0x015F});
  }
};

class BoltTest : public WeatherTest {
 protected:
  static constexpr uint16_t kSlot = 0x0C;
  Bolt bolt;
  Random rnd;
  void start() {
    const Bolt b = bolt;
    level.slot = kSlot;
    level.start([b] {
      Level::set_field(wram::Sprite_Type, kSlot, 0x004E);
      Level::set_field(wram::Sprite_State, kSlot, b.state);
      Level::set_field(wram::Sprite_Var13E9, kSlot, b.band);
      Level::set_field(wram::Sprite_XPos, kSlot, b.x);
      Level::set_field(wram::Sprite_YPos, kSlot, b.y);
      Level::set_field(wram::Sprite_OamAttr, kSlot, b.attr);
    });
  }
  MachineOutcome frame() {
    const MachineOutcome o = run(kBoltMain);
    uint16_t req = request_before_;
    bolt.frame(state_word, req, camera_x, camera_y, rnd);
    EXPECT_EQ(request, req);
    EXPECT_EQ(field(o, wram::Sprite_State, kSlot), bolt.state);
    EXPECT_EQ(field(o, wram::Sprite_Var13E9, kSlot), bolt.band);
    EXPECT_EQ(field(o, wram::Sprite_XPos, kSlot), bolt.x);
    EXPECT_EQ(field(o, wram::Sprite_YPos, kSlot), bolt.y);
    EXPECT_EQ(field(o, wram::Sprite_OamAttr, kSlot), bolt.attr);
    EXPECT_EQ(field(o, wram::Sprite_Type, kSlot), bolt.despawned ? 0 : 0x004E);
    if (bolt.log.size() == 1 && bolt.log[0].callee == vultra_weather::kAnimStart) {
      EXPECT_EQ(dp16(o, 0x004C), bolt.dp4c);
    }
    std::vector<Call> got = vultra_weather::calls(o);
    for (Call& c : got) {
      if (c.callee != vultra_weather::kAnimStart) c.a = 0;
    }
    EXPECT_EQ(got, bolt.log);
    return o;
  }
  // The request word as it was when the frame began.
  void set_request(uint16_t v) { request = request_before_ = v; }
  void next_frame_request() { request_before_ = request; }
  uint16_t request_before_ = 0;
};

// The lightning bolt strikes on the flash sequencer's request natively:
// it waits parked at Y $0240 while bit 2 is set, strikes when bit 9 comes
// (the bit cleared, a random place near the top of the view in the band
// that alternates, a random facing, animation $015F), animates between
// strikes, restarts the strike on each further request, and is despawned
// once it waits with bit 2 clear in both words.
TEST_F(BoltTest, StrikesOnTheFlashSequencersRequestNatively) {
  start();
  state_word = 0x0004;
  const struct {
    uint16_t state_word, request;  // at the frame's start; 0xFFFF: as the last frame left it
  } frames[] = {{0x0004, 0x0004}, {0x0004, 0x0004}, {0x0004, 0x0204}, {0x0004, 0xFFFF}, {0x0000, 0x0000},
                {0x0005, 0x0205}, {0x0000, 0x0200}, {0x0000, 0x0000}, {0x0007, 0x0207}};
  std::vector<uint16_t> bands;
  for (size_t f = 0; f < std::size(frames); ++f) {
    SCOPED_TRACE(testing::Message() << "frame " << f);
    state_word = frames[f].state_word;
    if (frames[f].request != 0xFFFF) {
      set_request(frames[f].request);
    } else {
      next_frame_request();
    }
    frame();
    bands.push_back(bolt.band);
  }
  EXPECT_EQ(bolt.state, 4);
  EXPECT_EQ(bands[2], 0x0090);
  EXPECT_EQ(bands[5], 0x0010);  // two strikes in a row: back to the first band
  EXPECT_FALSE(bolt.despawned);
}

// The waiting bolt by the two words: parked while bit 2 is set in either,
// despawned when it is clear in both (a strike request does not save it),
// a strike at once with bit 9; a striking bolt only animates without one.
TEST_F(BoltTest, WaitingAndStrikingByTheScreenEffectWords) {
  const struct {
    uint16_t state, state_word, request;
  } cases[] = {{0, 0x0004, 0x0000}, {0, 0x0000, 0x0004}, {0, 0x0000, 0x0000}, {0, 0x0000, 0x0204},
               {0, 0x0000, 0x0200}, {0, 0x0004, 0x0200}, {3, 0x0000, 0x0000}, {3, 0x0000, 0x0200},
               {0, 0x0003, 0x0003}, {0xFFFF, 0x0004, 0x0204}};
  for (const uint16_t base : {0x0200, 0x7000}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << std::hex << "state " << c.state << " $1DF1 $" << c.state_word << " $1DF3 $"
                                      << c.request << " base $" << base);
      y_base = base;
      bolt = Bolt{};
      bolt.state = c.state;
      rnd = Random{};
      start();
      state_word = c.state_word;
      set_request(c.request);
      // From the pattern: nothing changes but the bolt's words, the request
      // word, the random step's words and what the animation start stand-in
      // writes.
      std::vector<qel_test::Cells> changes =
          words_of(kSlot, {wram::Sprite_State, wram::Sprite_Var13E9, wram::Sprite_XPos, wram::Sprite_YPos,
                           wram::Sprite_OamAttr, wram::Sprite_Type, wram::Sprite_Animation, wram::Sprite_AnimSpeed});
      changes.push_back(qel_test::wram_cells(wram::Screen_EffectRequested));
      changes.insert(changes.end(), kRandomState.begin(), kRandomState.end());
      qel_test::expect_declared_changes(level.h, kBoltMain, {.results = changes, .scratch = kRandomScratch},
                                        {.call_kind = kCallKindJsl});
      frame();
    }
  }
}

// The snowflake spawner as described.
struct Spawner {
  uint16_t delay = 0, count = 0;
  bool cleared = false;
  std::vector<Call> log;
};
struct Flake {
  uint16_t slot = 0, link = 0, pose = 0, x = 0, y = 0, xspeed = 0, yspeed = 0;
};

class SnowTest : public WeatherTest {
 protected:
  Random rnd;
};

// The spawner waits its delay, releases one flake on each frame whose
// counter is a multiple of 64 while its count lasts (the last flake with
// link 0, pose $0048 and 2 pixels more fall speed), loses a flake when no
// high slot is free, and clears its slot after the last.
TEST_F(SnowTest, SpawnerReleasesEverySixtyFourFramesThenClearsItself) {
  constexpr uint16_t kSpawner = 0x0E;
  level.slot = kSpawner;
  level.start([] {
    Level::set_field(wram::Sprite_Type, kSpawner, 0x0036);
    Level::set_field(wram::Sprite_Var13E9, kSpawner, 2);
    Level::set_field(wram::Sprite_Var1375, kSpawner, 3);
    Level::set_field(wram::Sprite_Type, 0x1E, 0x0011);  // the first high slot is taken
  });
  Spawner sp{2, 3};
  std::vector<Flake> flakes;
  const struct {
    uint16_t counter;
    bool no_slot;
  } frames[] = {{0x7F, false}, {0x80, false}, {0x80, false}, {0x81, false}, {0xBF, false},
                {0xC0, true},  {0x100, false}, {0x13F, false}, {0x140, false}};
  for (size_t f = 0; f < std::size(frames); ++f) {
    SCOPED_TRACE(testing::Message() << "frame " << f);
    frame_counter = frames[f].counter;
    level.cell(vultra_weather::kNoSlot, frames[f].no_slot ? 1 : 0);
    const MachineOutcome o = run(kSpawnerMain);
    // The described steps.
    sp.log.clear();
    if (sp.delay != 0) {
      --sp.delay;
    } else if ((frame_counter & 0x3F) == 0 && !sp.cleared) {
      --sp.count;
      if (sp.count & 0x8000) {
        sp.cleared = true;
        sp.log.push_back({vultra_weather::kClearSlot, 0});
      } else {
        sp.log.push_back({vultra_weather::kSpawnPlain, 0x8CAB});
        if (!frames[f].no_slot) {
          Flake fl;
          fl.slot = static_cast<uint16_t>(0x20 + 2 * flakes.size());
          fl.link = sp.count;
          fl.pose = sp.count == 0 ? 0x0048 : 0;
          fl.y = static_cast<uint16_t>(y_base - camera_y);
          fl.x = static_cast<uint16_t>((rnd.next() & 0x00FF) + camera_x);
          fl.xspeed = static_cast<uint16_t>((rnd.next() & 0x01FF) - 0x0400);
          fl.yspeed = static_cast<uint16_t>(16 * fl.slot - 0x0580 + (sp.count == 0 ? 0xFE00 : 0));
          flakes.push_back(fl);
        }
      }
    }
    std::vector<Call> got = vultra_weather::calls(o);
    for (Call& c : got) {
      if (c.callee == vultra_weather::kClearSlot) c.a = 0;
    }
    EXPECT_EQ(got, sp.log);
    EXPECT_EQ(field(o, wram::Sprite_Var13E9, kSpawner), sp.delay);
    EXPECT_EQ(field(o, wram::Sprite_Var1375, kSpawner), sp.count);
    EXPECT_EQ(field(o, wram::Sprite_Type, kSpawner), sp.cleared ? 0 : 0x0036);
    for (const Flake& fl : flakes) {
      SCOPED_TRACE(testing::Message() << "flake in slot offset " << fl.slot);
      EXPECT_EQ(field(o, wram::Sprite_Type, fl.slot), vultra_weather::kSpawnedType);
      EXPECT_EQ(field(o, wram::Sprite_Var1375, fl.slot), fl.link);
      EXPECT_EQ(field(o, wram::Sprite_Pose, fl.slot), fl.pose);
      EXPECT_EQ(field(o, wram::Sprite_XPos, fl.slot), fl.x);
      EXPECT_EQ(field(o, wram::Sprite_YPos, fl.slot), fl.y);
      EXPECT_EQ(field(o, wram::Sprite_XSpeed, fl.slot), fl.xspeed);
      EXPECT_EQ(field(o, wram::Sprite_YSpeed, fl.slot), fl.yspeed);
    }
  }
  EXPECT_TRUE(sp.cleared);
  EXPECT_EQ(flakes.size(), 2u);
  EXPECT_EQ(flakes.back().link, 0);
}

// A spawner with a count of 0 clears its own slot on its first release
// frame without a flake.
TEST_F(SnowTest, SpawnerWithCountZeroClearsItselfAtOnce) {
  level.slot = 0x0E;
  level.start([] {
    Level::set_field(wram::Sprite_Type, 0x0E, 0x0036);
    Level::set_field(wram::Sprite_Var13E9, 0x0E, 0);  // no delay left
    Level::set_field(wram::Sprite_Var1375, 0x0E, 0);
  });
  frame_counter = 0x0040;
  // From the pattern: nothing changes but the count and the type the slot
  // clear stand-in clears.
  qel_test::expect_declared_changes(level.h, kSpawnerMain,
                                    {.results = words_of(0x0E, {wram::Sprite_Var1375, wram::Sprite_Type})},
                                    {.call_kind = kCallKindJsl});
  const MachineOutcome o = run(kSpawnerMain);
  EXPECT_EQ(vultra_weather::callees(o), (std::vector<uint16_t>{vultra_weather::kClearSlot}));
  EXPECT_EQ(field(o, wram::Sprite_Var1375, 0x0E), 0xFFFF);
  EXPECT_EQ(field(o, wram::Sprite_Type, 0x0E), 0);
}

// One snowflake as described.
struct Snowflake {
  uint16_t slot = 0x20, link = 2, x = 0x0480, xsub = 0x4000, y = 0x0150, ysub = 0, xspeed = 0xFD80, yspeed = 0xFD40;
  uint16_t attr = 0x3201;
  bool freed = false;
  std::vector<Call> log;
  void frame(uint16_t counter, uint16_t request, uint16_t cam_x, uint16_t cam_y, Random& rnd) {
    log.clear();
    add_velocity(x, xsub, vultra_weather::test_sine((counter * 8 + slot) & 0xFF));
    add_velocity(x, xsub, xspeed);
    add_velocity(y, ysub, yspeed);
    if (link != 0) {
      uint16_t k = static_cast<uint16_t>((link & 3) * 4);
      if (k >= 8) k *= 2;
      attr = static_cast<uint16_t>((attr & ~0x1F) | ((attr + 1) & 3) | k);
    } else {
      attr = static_cast<uint16_t>((attr & ~0x0006) | ((attr + 2) & 6) | 8);
    }
    const bool wraps = (request & 7) == 5;
    const uint16_t left = static_cast<uint16_t>(cam_x - 0x20);
    if (!(static_cast<uint16_t>(left - x) & 0x8000)) {
      if (!wraps) return leave();
      x = static_cast<uint16_t>(x + 0x140);
    } else if (static_cast<uint16_t>(left + 0x140 - x) & 0x8000) {
      if (!wraps) return leave();
      x = static_cast<uint16_t>(x - 0x140);
    }
    const uint16_t below = static_cast<uint16_t>(y_base + 0x20 - y);
    if (!(static_cast<uint16_t>(cam_y + 0x120 - below) & 0x8000)) return;
    if (!wraps) return leave();
    y = static_cast<uint16_t>(y + 0x120);
    x = static_cast<uint16_t>((rnd.next() & 0xFF) + cam_x);
    xspeed = static_cast<uint16_t>((rnd.next() & 0x1FF) - 0x500);
    if (link == 0) {
      xspeed = static_cast<uint16_t>(xspeed + 0xFE00);
      yspeed = 0xFB00;
      y = static_cast<uint16_t>(y + 0x100);
    }
  }
  void leave() {
    freed = true;
    log.push_back({vultra_weather::kFreeShared, 0});
  }
};

class FlakeTest : public SnowTest {
 protected:
  Snowflake flake;
  void start() {
    const Snowflake s = flake;
    level.slot = s.slot;
    level.start([s] {
      Level::set_field(wram::Sprite_Type, s.slot, 0x003E);
      Level::set_field(wram::Sprite_Var1375, s.slot, s.link);
      Level::set_field(wram::Sprite_XPos, s.slot, s.x);
      Level::set_field(wram::Sprite_XSub, s.slot, s.xsub);
      Level::set_field(wram::Sprite_YPos, s.slot, s.y);
      Level::set_field(0x0E21, s.slot, s.ysub);
      Level::set_field(wram::Sprite_XSpeed, s.slot, s.xspeed);
      Level::set_field(wram::Sprite_YSpeed, s.slot, s.yspeed);
      Level::set_field(wram::Sprite_OamAttr, s.slot, s.attr);
    });
  }
  MachineOutcome frame() {
    const MachineOutcome o = run(kFlakeMain);
    flake.frame(frame_counter, request, camera_x, camera_y, rnd);
    const uint16_t s = flake.slot;
    vultra_weather::expect_motion(o, s, {flake.x, flake.xsub, flake.y, flake.ysub, flake.xspeed});
    EXPECT_EQ(field(o, wram::Sprite_YSpeed, s), flake.yspeed);
    EXPECT_EQ(field(o, wram::Sprite_OamAttr, s), flake.attr);
    EXPECT_EQ(field(o, wram::Sprite_Type, s), flake.freed ? 0 : 0x003E);
    std::vector<Call> got = vultra_weather::calls(o);
    for (Call& c : got) c.a = 0;
    EXPECT_EQ(got, flake.log);
    return o;
  }
};

// The snowflakes fall, sway and wrap natively: a flake under a camera that
// scrolls right and down, with the request word at 5 (and 5 with the strike
// bit), wraps at the left edge and at the bottom; the last flake of a
// spawner restarts higher and faster; with another request value a flake
// that leaves the window is freed.
TEST_F(FlakeTest, FallSwayAndWrapNatively) {
  for (const uint16_t link : {2, 0}) {
    SCOPED_TRACE(testing::Message() << "link " << link);
    flake = Snowflake{};
    flake.link = link;
    rnd = Random{};
    start();
    int wraps = 0;
    for (int f = 0; f < 240 && !flake.freed; ++f) {
      SCOPED_TRACE(testing::Message() << "frame " << f);
      frame_counter = static_cast<uint16_t>(0x0FF0 + f);
      camera_x = static_cast<uint16_t>(0x0400 + f);
      camera_y = static_cast<uint16_t>(0x0080 - std::min(f, 100) / 2);
      request = f < 40 ? 0x0005 : f < 80 ? 0x0205 : 0x0004;
      const uint16_t y_before = flake.y, x_before = flake.x;
      frame();
      wraps += (flake.y > y_before + 0x100) || (flake.x > x_before + 0x100);
    }
    EXPECT_GT(wraps, 0);
    EXPECT_TRUE(flake.freed);
  }
}

// The window edges: exactly Camera_X - 32 is off the left side, exactly
// Camera_X + 288 is inside; exactly 256 lines below the top of the view is
// inside, one more wraps (request 5) or frees.
TEST_F(FlakeTest, WindowEdgesAndTheRequestValue) {
  const struct {
    int16_t dx;            // X after the frame's moves, from Camera_X
    int16_t below;         // lines below the top of the view
    uint16_t request;
    bool freed, wrapped_x, wrapped_y;
  } cases[] = {
      {-32, 0, 0x0000, true, false, false},   {-31, 0, 0x0000, false, false, false},
      {-32, 0, 0x0005, false, true, false},   {288, 0, 0x0000, false, false, false},
      {289, 0, 0x0003, true, false, false},   {289, 0, 0x000D, false, true, false},
      {0, 256, 0x0000, false, false, false},  {0, 257, 0x0006, true, false, false},
      {0, 257, 0x0205, false, false, true},   {-40, 300, 0x0005, false, true, true},
  };
  for (const uint16_t base : {0x0200, 0x7000}) {
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "dx " << c.dx << " below " << c.below << " request " << c.request << " base "
                                    << base);
    y_base = base;
    flake = Snowflake{};
    flake.xspeed = flake.yspeed = 0;
    flake.xsub = 0;
    frame_counter = 0x0123;
    const uint16_t s = vultra_weather::test_sine((frame_counter * 8 + flake.slot) & 0xFF);
    const int sway = static_cast<int16_t>(s) >> 8;  // whole pixels the sway adds from fraction 0
    flake.x = static_cast<uint16_t>(camera_x + c.dx - sway);
    flake.y = static_cast<uint16_t>(y_base - camera_y - c.below);
    rnd = Random{};
    start();
    request = c.request;
    const uint16_t x0 = flake.x, y0 = flake.y;
    // From the pattern: nothing changes but the flake's words, the random
    // step's words, the velocity add's speed words (DP $21 and $25) and DP
    // $76 ("scratch of the snowflake").
    std::vector<qel_test::Cells> changes =
        words_of(flake.slot, {wram::Sprite_XPos, wram::Sprite_XSub, wram::Sprite_YPos, uint16_t{0x0E21},
                              wram::Sprite_XSpeed, wram::Sprite_YSpeed, wram::Sprite_OamAttr, wram::Sprite_Type});
    changes.insert(changes.end(), kRandomState.begin(), kRandomState.end());
    std::vector<qel_test::Cells> scratch = kRandomScratch;
    scratch.push_back(qel_test::dp_cells(0x21));
    scratch.push_back(qel_test::dp_cells(0x25));
    scratch.push_back(qel_test::dp_cells(0x76));
    qel_test::expect_declared_changes(level.h, kFlakeMain, {.results = changes, .scratch = scratch},
                                      {.call_kind = kCallKindJsl});
    frame();
    EXPECT_EQ(flake.freed, c.freed);
    EXPECT_EQ(!c.freed && flake.y != y0, c.wrapped_y);
    if (!c.freed && !c.wrapped_y) {
      EXPECT_EQ(flake.x != static_cast<uint16_t>(x0 + sway), c.wrapped_x);
    }
  }
  }
}

// Tile cycling takes no carry out of its fields: with a link, bits 0-1
// step and bits 2-4 are k alone; for the last flake bits 1-2 step, bit 3
// is set, bit 0 and bits 4-15 stay.
TEST_F(FlakeTest, TileCyclingStaysInItsFields) {
  const struct {
    uint16_t link, attr, want;
  } cases[] = {
      {1, 0x3203, 0x3204}, {2, 0x321F, 0x3210}, {3, 0xFFFF, 0xFFF8}, {4, 0x0002, 0x0003},
      {0, 0x300E, 0x3008}, {0, 0x3001, 0x300B}, {0, 0xFFFF, 0xFFF9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "link " << c.link << " attr $" << c.attr);
    flake = Snowflake{};
    flake.link = c.link;
    flake.attr = c.attr;
    rnd = Random{};
    start();
    request = 0;
    const MachineOutcome o = frame();
    EXPECT_EQ(field(o, wram::Sprite_OamAttr, flake.slot), c.want);
  }
}

// Frame deadlines through a strike, a park, a release and a flake that
// wraps at the bottom: the same end state, yields only at the routines'
// known entries.
const std::set<uint32_t> kWeatherEntries = {0xB69905, 0xB6998A, 0xB69A04, 0xB69B10};

TEST_F(WeatherTest, DeadlineCutsInTheBoltYieldAtTheKnownEntries) {
  level.slot = 0x0C;
  level.start([] {
    Level::set_field(wram::Sprite_Type, 0x0C, 0x004E);
    Level::set_field(wram::Sprite_Var13E9, 0x0C, 0x0020);
  });
  state_word = 4;
  request = 0x0204;
  level.expect_cuts(kBoltMain, 0xB69905, 0xB69B3E, kWeatherEntries, {0xB69905});
  request = 0x0004;
  level.expect_cuts(kBoltMain, 0xB69905, 0xB69B3E, kWeatherEntries, {0xB69905});
}

TEST_F(WeatherTest, DeadlineCutsInTheSpawnerAndTheSnowflakeYieldAtTheKnownEntries) {
  level.slot = 0x0E;
  level.start([] {
    Level::set_field(wram::Sprite_Type, 0x0E, 0x0036);
    Level::set_field(wram::Sprite_Var1375, 0x0E, 2);
  });
  frame_counter = 0x0200;
  level.expect_cuts(kSpawnerMain, 0xB69905, 0xB69B3E, kWeatherEntries, {0xB6998A});
  level.slot = 0x20;
  level.start([this] {
    Level::set_field(wram::Sprite_Type, 0x20, 0x003E);
    Level::set_field(wram::Sprite_Var1375, 0x20, 0);
    Level::set_field(wram::Sprite_XPos, 0x20, camera_x);
    Level::set_field(wram::Sprite_YPos, 0x20, static_cast<uint16_t>(y_base - camera_y - 0x0140));
  });
  request = 5;
  level.expect_cuts(kFlakeMain, 0xB69905, 0xB69B3E, kWeatherEntries, {0xB69A04, 0xB69B10});
}

}  // namespace
}  // namespace weather_test
