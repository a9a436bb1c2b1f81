// The MiniVultra (type 0x4B) and the plain mover of type 0x49, run frame
// after frame through the type mains in a synthetic level against a
// scripted player: the flight script's commands, the vertical moves and
// their arrival rules, the waits with the diagonal height, the sway around
// home X, the facing, the defeat by a stomp and the release outside the
// window. Every frame runs through the bodies and the interpreter, which
// must agree; the fields are checked against a model of the flight worked
// out here from the behaviour's description.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <set>
#include <utility>
#include <vector>

#include "game/enemies/enemies_mini_vultra.bodies.h"
#include "game/enemies/enemies_mini_vultra.image.h"
#include "game/enemies/tests/vultra_weather_fixture.h"
#include "game/tests/dispatch_records.h"
#include "game/tests/speed_ramp.h"
#include "game/tests/velocity_add.h"

namespace mini_vultra_test {
namespace {

using vultra_weather::Call;
using vultra_weather::field;
using vultra_weather::Level;
using qel_test::MachineOutcome;
using qel_test::add_velocity;

const qel_test::RoutineRow kRows[] = {
#include "game/enemies/enemies_mini_vultra.routine_rows.inc"
};

constexpr uint32_t kMain = 0xBF83FF, kMain49 = 0xBF83FB;
constexpr uint16_t kScript = 0xC000;  // where the tests put a flight script in bank $B6

// The state numbers as the state table the tests place orders them: the
// code writes 1, 2, 3 and 5; state 3 (the animation command's) is the
// continue state here and the hover state is reached as state 4.
constexpr uint16_t kSpawnState = 0, kMoving = 1, kWaiting = 2, kContinue = 3, kHover = 4, kDefeated = 5;
// The command bytes as the command table the tests place orders them.
enum Cmd : uint8_t { kJump = 0, kAnim = 1, kMove = 2, kWait = 3, kSpeed = 4 };

// The flight as the behaviour is described, on one actor's fields.
struct Flyer {
  uint16_t xpos = 0x0300, xsub = 0, ypos = 0x0100, ysub = 0, xspeed = 0, target_x = 0, yspeed = 0, target_y = 0;
  uint16_t home = 0, base = 0, ref = 0, move_speed = 0, wait = 0, ptr = kScript, anim_speed = 0x0100;
  uint16_t state = kSpawnState, attr = 0x3000, mask = 1, anim = 0;
};

class Model {
 public:
  explicit Model(std::vector<uint8_t> script) : script_(std::move(script)) {}
  Flyer f;
  std::vector<Call> log;

  uint8_t byte(uint16_t address) const { return script_.at(address - kScript); }
  uint16_t word(uint16_t address) const { return static_cast<uint16_t>(byte(address) | byte(address + 1) << 8); }

  void run_script() {
    for (;;) {
      const uint8_t cmd = byte(f.ptr++);
      if (cmd == kJump) {
        f.ptr = word(f.ptr);
      } else if (cmd == kSpeed) {
        f.move_speed = word(f.ptr);
        f.ptr += 2;
      } else if (cmd == kMove) {
        f.ref = static_cast<uint16_t>(f.base + byte(f.ptr++));
        const uint16_t d = static_cast<uint16_t>(f.ref - f.ypos);
        const uint16_t v = (d & 0x8000) ? static_cast<uint16_t>(-f.move_speed) : f.move_speed;
        f.target_y = f.yspeed = v;
        f.anim_speed = 0x0200;
        f.state = kMoving;
        return;
      } else if (cmd == kWait) {
        f.wait = byte(f.ptr++);
        f.state = kWaiting;
        return;
      } else {
        f.state = kContinue;
        log.push_back({vultra_weather::kAnimStart, 0x00FF});
        f.anim = 0x00FF;
        f.anim_speed = 0x0100;
        return;
      }
    }
  }
  void face(uint16_t player_x) {
    const uint16_t d = static_cast<uint16_t>(player_x - f.xpos);
    f.attr = static_cast<uint16_t>((f.attr & ~0x4000) | ((d & 0x8000) ? 0x4000 : 0));
  }
  void diagonal() { f.ypos = static_cast<uint16_t>(f.ref + (f.home - f.xpos)); }
  void flight() {
    f.yspeed = qel_test::ramped(f.yspeed, f.target_y, 0);
    const uint16_t d = static_cast<uint16_t>(f.xpos - f.home);
    if (d != 0) f.target_x = (d & 0x8000) ? 0x0200 : 0xFE00;
    f.xspeed = qel_test::ramped(f.xspeed, f.target_x, 1);
    add_velocity(f.xpos, f.xsub, f.xspeed);
    add_velocity(f.ypos, f.ysub, f.yspeed);
    log.push_back({vultra_weather::kAnimAdvance, 0});
    log.push_back({vultra_weather::kKeepAlive, 0});
  }

  void frame(uint16_t hit_event, uint16_t player_x) {
    log.clear();
    if (f.state == kDefeated) {
      log.push_back({vultra_weather::kMovement, 0x0064});
      log.push_back({vultra_weather::kAnimAdvance, 0});
      log.push_back({vultra_weather::kWindowFree, 0});
      return;
    }
    log.push_back({vultra_weather::kHitConsume, 0});
    if (hit_event == 1 || hit_event == 0x20) {
      f.state = kDefeated;
      f.yspeed = 0x0500;
      f.mask = 0;
      log.push_back({vultra_weather::kAnimStart, 0x0100});
      f.anim = 0x0100;
      f.anim_speed = 0x0100;
      log.push_back({vultra_weather::kSound, 0x0066});
      return;
    }
    switch (f.state) {
      case kSpawnState:
        f.base = f.ref = f.ypos;
        f.home = f.xpos;
        f.target_x = 0;
        f.xspeed = 0x0040;
        run_script();
        return;
      case kMoving: {
        const uint16_t d = static_cast<uint16_t>(f.ref - f.ypos);
        const bool arrived = (f.target_y & 0x8000) ? !(d & 0x8000) : (d & 0x8000);
        if (arrived) {
          f.anim_speed = 0x0100;
          f.target_y = f.yspeed = 0;
          face(player_x);
          run_script();
        }
        break;
      }
      case kWaiting:
        diagonal();
        if (--f.wait & 0x8000) run_script();
        face(player_x);
        break;
      case kHover:
        diagonal();
        break;
      default:
        run_script();
        break;
    }
    flight();
  }

 private:
  std::vector<uint8_t> script_;
};

// The A values of the logged calls whose A is part of the behaviour (the hit test,
// the animation step and the keep-alive check take none).
std::vector<Call> meaningful(const std::vector<Call>& in) {
  return vultra_weather::without_a_of(in, {vultra_weather::kHitConsume, vultra_weather::kAnimAdvance,
                                           vultra_weather::kKeepAlive, vultra_weather::kWindowFree,
                                           vultra_weather::kVerticalFree});
}

class MiniVultraTest : public ::testing::Test {
 protected:
  Level level{qel_listing::enemies_mini_vultra, kRows};
  uint16_t player_x = 0x0200;
  uint16_t hit = 0;

  void SetUp() override {
    level.table(0xB693F7, {0x941F, 0x9443, 0x947D, 0x94D7, 0x94C0, 0x94E3});
    level.table(0xB69548, {0x9559, 0x955F, 0x9574, 0x95AA, 0x95BE});
    level.before_each([this] {
      Level::set_field(wram::Sprite_XPos, vultra_weather::kPlayer, player_x);
      Level::set_field(wram::Sprite_HitEvent, level.slot, hit);
    });
  }
  void script(const std::vector<uint8_t>& bytes) {
    level.bytes(0xB60000 | kScript, bytes);
    // Bank $B5 at the same place holds other bytes, so a read in another
    // data bank would show.
    level.bytes(0xB50000 | kScript, std::vector<uint8_t>(bytes.size(), kWait));
  }
  void start(const Flyer& f) {
    level.start([this, f] {
      const uint16_t s = level.slot;
      Level::set_field(wram::Sprite_Type, s, 0x004B);
      Level::set_field(wram::Sprite_XPos, s, f.xpos);
      Level::set_field(wram::Sprite_XSub, s, f.xsub);
      Level::set_field(wram::Sprite_YPos, s, f.ypos);
      Level::set_field(0x0E21, s, f.ysub);
      Level::set_field(wram::Sprite_XSpeed, s, f.xspeed);
      Level::set_field(wram::Sprite_TargetXSpeed, s, f.target_x);
      Level::set_field(wram::Sprite_YSpeed, s, f.yspeed);
      Level::set_field(wram::Sprite_Var0F8D, s, f.target_y);
      Level::set_field(wram::Sprite_Var145D, s, f.home);
      Level::set_field(wram::Sprite_Var1491, s, f.base);
      Level::set_field(wram::Sprite_Var14C5, s, f.ref);
      Level::set_field(wram::Sprite_Var14F9, s, f.move_speed);
      Level::set_field(wram::Sprite_Var152D, s, f.wait);
      Level::set_field(wram::Sprite_Var13E9, s, f.ptr);
      Level::set_field(wram::Sprite_AnimSpeed, s, f.anim_speed);
      Level::set_field(wram::Sprite_State, s, f.state);
      Level::set_field(wram::Sprite_OamAttr, s, f.attr);
      Level::set_field(wram::Sprite_Var11A1, s, f.mask);
    });
  }
  void expect_fields(const MachineOutcome& o, const Flyer& f) {
    const uint16_t s = level.slot;
    EXPECT_EQ(field(o, wram::Sprite_State, s), f.state);
    vultra_weather::expect_motion(o, s, {f.xpos, f.xsub, f.ypos, f.ysub, f.xspeed});
    EXPECT_EQ(field(o, wram::Sprite_TargetXSpeed, s), f.target_x);
    EXPECT_EQ(field(o, wram::Sprite_YSpeed, s), f.yspeed);
    EXPECT_EQ(field(o, wram::Sprite_Var0F8D, s), f.target_y);
    EXPECT_EQ(field(o, wram::Sprite_Var145D, s), f.home);
    EXPECT_EQ(field(o, wram::Sprite_Var1491, s), f.base);
    EXPECT_EQ(field(o, wram::Sprite_Var14C5, s), f.ref);
    EXPECT_EQ(field(o, wram::Sprite_Var14F9, s), f.move_speed);
    EXPECT_EQ(field(o, wram::Sprite_Var152D, s), f.wait);
    EXPECT_EQ(field(o, wram::Sprite_Var13E9, s), f.ptr);
    EXPECT_EQ(field(o, wram::Sprite_AnimSpeed, s), f.anim_speed);
    EXPECT_EQ(field(o, wram::Sprite_OamAttr, s), f.attr);
    EXPECT_EQ(field(o, wram::Sprite_Var11A1, s), f.mask);
    EXPECT_EQ(field(o, wram::Sprite_HitEvent, s), 0);
  }
};

// Up $30 at $0180, wait 4, down to the base at $0200, the animation
// command, then a jump back to the upward move: the script loops.
const std::vector<uint8_t> kLoop = {kSpeed, 0x80, 0x01, kMove, 0x30, kWait, 0x04, kSpeed, 0x00,
                                    0x02,   kMove, 0x00, kAnim, kJump, 0x03, 0xC0};

TEST(MiniVultraLayout, EveryRoutineHasItsBodyAndItsDispatchRecord) {
  qel_test::expect_m0x0_records(kRows);
  EXPECT_EQ(std::size(kRows), 20u);
}

// The small flying enemy follows its flight script and faces the player
// natively, and a stomp defeats it: frame after frame against the model,
// with a player that passes under it, a hit event the type ignores, then
// the stomp, the fall and the release.
TEST_F(MiniVultraTest, FollowsItsFlightScriptFacesThePlayerAndIsStompedNatively) {
  script(kLoop);
  Model model(kLoop);
  start(model.f);
  // The spawn frame from work RAM filled with the pattern: nothing changes
  // but the flyer's words, which the model follows on every frame.
  {
    std::vector<qel_test::Cells> flyer;
    for (const uint16_t base : {wram::Sprite_State, wram::Sprite_XPos, wram::Sprite_XSub, wram::Sprite_YPos,
                                uint16_t{0x0E21}, wram::Sprite_XSpeed, wram::Sprite_TargetXSpeed, wram::Sprite_YSpeed,
                                wram::Sprite_Var0F8D, wram::Sprite_Var145D, wram::Sprite_Var1491, wram::Sprite_Var14C5,
                                wram::Sprite_Var14F9, wram::Sprite_Var152D, wram::Sprite_Var13E9, wram::Sprite_AnimSpeed,
                                wram::Sprite_OamAttr, wram::Sprite_Var11A1, wram::Sprite_HitEvent}) {
      flyer.push_back(qel_test::field_cells(base, level.slot));
    }
    qel_test::expect_declared_changes(level.h, kMain, {.results = flyer}, {.call_kind = kCallKindJsl});
  }
  std::set<uint16_t> states_seen;
  bool freed = false;
  for (int frame = 0; frame < 130 && !freed; ++frame) {
    SCOPED_TRACE(testing::Message() << "frame " << frame);
    player_x = frame < 45 ? 0x0200 : 0x0400;  // left of it, then past it to the right
    hit = frame == 70 ? 0x0004 : frame == 110 ? 0x0001 : 0;
    if (frame == 118) level.cell(vultra_weather::kOutside, 1);
    const MachineOutcome o = level.frame(kMain);
    if (frame == 118) {
      EXPECT_EQ(field(o, wram::Sprite_Type, level.slot), 0) << "freed outside the camera window";
      freed = true;
      level.cell(vultra_weather::kOutside, 0);
    }
    model.frame(hit, player_x);
    states_seen.insert(model.f.state);
    expect_fields(o, model.f);
    EXPECT_EQ(meaningful(vultra_weather::calls(o)), model.log);
    if (frame == 0) {
      // The spawn frame: nothing moved, the script ran as far as the move.
      EXPECT_EQ(field(o, wram::Sprite_XPos, level.slot), 0x0300);
      EXPECT_EQ(field(o, wram::Sprite_Var14C5, level.slot), 0x0130);
      EXPECT_EQ(field(o, wram::Sprite_YSpeed, level.slot), 0x0180);
      EXPECT_EQ(o.db, 0xB6);
    }
    if (frame == 110) {
      EXPECT_EQ(field(o, wram::Sprite_State, level.slot), kDefeated);
      EXPECT_EQ(field(o, wram::Sprite_YSpeed, level.slot), 0x0500);
      EXPECT_EQ(field(o, wram::Sprite_Var11A1, level.slot), 0);
    }
  }
  EXPECT_TRUE(freed);
  EXPECT_EQ(states_seen, (std::set<uint16_t>{kMoving, kWaiting, kContinue, kDefeated}));
}

// The facing bit is bit 15 of player X minus own X: set when the player is
// to the left, cleared when equal or to the right; the other bits stay.
TEST_F(MiniVultraTest, FacesThePlayerByTheSignOfTheDifference) {
  script({kWait, 0x09});
  const struct {
    uint16_t player, attr, want;
  } cases[] = {
      {0x02FF, 0x3000, 0x7000}, {0x0300, 0x7001, 0x3001}, {0x0301, 0x4000, 0x0000},
      {0x8301, 0x3000, 0x7000},  // more than 32,767 away: the sign of the 16-bit difference
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "player $" << c.player);
    Flyer f;
    f.state = kWaiting;
    f.wait = 5;
    f.home = 0x0300;
    f.attr = c.attr;
    start(f);
    player_x = c.player;
    const MachineOutcome o = level.frame(kMain);
    EXPECT_EQ(field(o, wram::Sprite_OamAttr, level.slot), c.want);
  }
}

// Arrival of a vertical move: downward ($0F8D negative) at or below the
// target, any other only strictly above it; a zero speed arrives when the
// target lies below and never otherwise. On arrival the next command (a
// wait here) runs in the same frame.
TEST_F(MiniVultraTest, VerticalMoveArrivalRules) {
  script({kWait, 0x07});
  const struct {
    uint16_t target_y, ref, ypos;
    bool arrives;
  } cases[] = {
      {0xFE00, 0x0100, 0x0100, true},  {0xFE00, 0x0100, 0x00FF, true},  {0xFE00, 0x0100, 0x0101, false},
      {0x0200, 0x0100, 0x0100, false}, {0x0200, 0x0100, 0x0101, true},  {0x0200, 0x0100, 0x00FF, false},
      {0x0000, 0x0100, 0x0101, true},  {0x0000, 0x0100, 0x0100, false}, {0x0000, 0x0100, 0x00FF, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "$0F8D $" << c.target_y << " Y $" << c.ypos);
    Flyer f;
    f.state = kMoving;
    f.target_y = f.yspeed = c.target_y;
    f.ref = c.ref;
    f.ypos = c.ypos;
    f.home = f.xpos;
    f.anim_speed = 0x0200;
    start(f);
    const MachineOutcome o = level.frame(kMain);
    EXPECT_EQ(field(o, wram::Sprite_State, level.slot), c.arrives ? kWaiting : kMoving);
    EXPECT_EQ(field(o, wram::Sprite_Var152D, level.slot), c.arrives ? 7 : 0);
    EXPECT_EQ(field(o, wram::Sprite_AnimSpeed, level.slot), c.arrives ? 0x0100 : 0x0200);
    EXPECT_EQ(field(o, wram::Sprite_Var0F8D, level.slot), c.arrives ? 0 : c.target_y);
  }
}

// A wait of n resumes the script in the (n + 1)-th frame in the state: the
// animation command that follows then shows as state 3 and animation $00FF.
TEST_F(MiniVultraTest, WaitResumesTheScriptInFrameNPlusOne) {
  script({kAnim});
  for (const uint16_t n : {0, 1, 4, 20}) {
    SCOPED_TRACE(testing::Message() << "n " << n);
    Flyer f;
    f.state = kWaiting;
    f.wait = n;
    f.home = f.xpos;
    start(f);
    int resumed_in = 0;
    for (int frame = 1; frame <= n + 1 && !resumed_in; ++frame) {
      const MachineOutcome o = level.frame(kMain);
      if (field(o, wram::Sprite_State, level.slot) == kContinue) {
        resumed_in = frame;
        EXPECT_EQ(field(o, wram::Sprite_Animation, level.slot), 0x00FF);
        EXPECT_EQ(field(o, wram::Sprite_Var13E9, level.slot), kScript + 1);
      }
    }
    EXPECT_EQ(resumed_in, n + 1);
  }
}

// Sway target: right of home aim left, left of it aim right, at home keep
// the target; the move's target height is an unsigned offset above the
// base, the diagonal of the hover can still put the actor below it.
TEST_F(MiniVultraTest, SwayTargetAroundHomeAndTheDiagonalHeight) {
  const struct {
    int16_t offset;
    uint16_t want;
  } cases[] = {{1, 0xFE00}, {0x7FFF, 0xFE00}, {0, 0x1234}, {-1, 0x0200}, {-0x8000, 0x0200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset);
    Flyer f;
    f.state = kHover;
    f.home = 0x0300;
    f.xpos = static_cast<uint16_t>(0x0300 + c.offset);
    f.ref = 0x0100;
    f.target_x = f.xspeed = 0x1234;
    start(f);
    const MachineOutcome o = level.frame(kMain);
    EXPECT_EQ(field(o, wram::Sprite_TargetXSpeed, level.slot), c.want);
    // The hover's height: the reference height minus the sideways offset.
    EXPECT_EQ(field(o, wram::Sprite_YPos, level.slot), static_cast<uint16_t>(0x0100 - c.offset));
  }
  // Heights above the base: a move byte of $FF goes 255 up, never down.
  script({kSpeed, 0x00, 0x01, kMove, 0xFF});
  Flyer f;
  start(f);
  const MachineOutcome o = level.frame(kMain);
  EXPECT_EQ(field(o, wram::Sprite_Var14C5, level.slot), 0x0100 + 0xFF);
  EXPECT_EQ(field(o, wram::Sprite_Var0F8D, level.slot), 0x0100);
}

// The spawn frame runs the script once, the jump and set-speed commands on
// into the next; after any run the data bank is $B6, and the animation
// command keeps Y and the data bank across the animation start.
TEST_F(MiniVultraTest, SpawnFrameRunsTheScriptOnceInBankB6) {
  script({kJump, 0x05, 0xC0, kWait, 0x01, kSpeed, 0x40, 0x02, kJump, 0x0B, 0xC0, kAnim, kWait, 0x02});
  Flyer f;
  f.xspeed = 0x7777;
  f.target_x = 0x6666;
  start(f);
  const MachineOutcome o = level.frame(kMain);
  const uint16_t s = level.slot;
  EXPECT_EQ(field(o, wram::Sprite_State, s), kContinue);
  EXPECT_EQ(field(o, wram::Sprite_Var14F9, s), 0x0240);
  EXPECT_EQ(field(o, wram::Sprite_Var13E9, s), kScript + 12);
  EXPECT_EQ(field(o, wram::Sprite_Var145D, s), 0x0300);
  EXPECT_EQ(field(o, wram::Sprite_Var1491, s), 0x0100);
  EXPECT_EQ(field(o, wram::Sprite_Var14C5, s), 0x0100);
  EXPECT_EQ(field(o, wram::Sprite_XSpeed, s), 0x0040);
  EXPECT_EQ(field(o, wram::Sprite_TargetXSpeed, s), 0);
  EXPECT_EQ(field(o, wram::Sprite_XPos, s), 0x0300);
  EXPECT_EQ(field(o, wram::Sprite_YPos, s), 0x0100);
  EXPECT_EQ(o.db, 0xB6);
  EXPECT_EQ(vultra_weather::callees(o), (std::vector<uint16_t>{vultra_weather::kHitConsume, vultra_weather::kAnimStart}));
}

// Hits: 1 and $20 defeat (effect 102 from the defeat, the animation $0100);
// any other event is dropped by the hit test and the state runs on.
TEST_F(MiniVultraTest, DefeatOnlyByEventOneOrTwenty) {
  script({kWait, 0x05});
  const struct {
    uint16_t event;
    bool defeats;
  } cases[] = {{0x0001, true}, {0x0020, true}, {0x0004, false}, {0x0008, false}, {0x0040, false}};
  for (const uint16_t state : {kSpawnState, kMoving, kWaiting, kContinue, kHover}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << "state " << state << " event " << c.event);
      Flyer f;
      f.state = state;
      f.wait = 3;
      f.home = f.xpos;
      start(f);
      hit = c.event;
      const MachineOutcome o = level.frame(kMain);
      EXPECT_EQ(field(o, wram::Sprite_HitEvent, level.slot), 0);
      if (c.defeats) {
        EXPECT_EQ(field(o, wram::Sprite_State, level.slot), kDefeated);
        EXPECT_EQ(field(o, wram::Sprite_YSpeed, level.slot), 0x0500);
        EXPECT_EQ(field(o, wram::Sprite_Var11A1, level.slot), 0);
        EXPECT_EQ(vultra_weather::calls(o).back(), (Call{vultra_weather::kSound, 0x0066}));
        EXPECT_EQ(vultra_weather::calls(o)[1], (Call{vultra_weather::kAnimStart, 0x0100}));
      } else {
        EXPECT_NE(field(o, wram::Sprite_State, level.slot), kDefeated);
        EXPECT_FALSE(vultra_weather::called(o, vultra_weather::kSound));
      }
    }
  }
  hit = 0;
}

// Type 0x49 moves by its speeds (no gravity, no terrain, no hit test),
// animates and is freed outside the vertical window.
TEST_F(MiniVultraTest, TypeFortyNineMovesByItsSpeedsAndIsFreedOutsideTheVerticalWindow) {
  level.start([this] {
    const uint16_t s = level.slot;
    Level::set_field(wram::Sprite_Type, s, 0x0049);
    Level::set_field(wram::Sprite_XPos, s, 0x0100);
    Level::set_field(wram::Sprite_XSub, s, 0xC000);
    Level::set_field(wram::Sprite_YPos, s, 0x0080);
    Level::set_field(wram::Sprite_XSpeed, s, 0x0180);
    Level::set_field(wram::Sprite_YSpeed, s, 0xFF40);
    Level::set_field(wram::Sprite_HitEvent, s, 1);
  });
  hit = 1;
  uint16_t xpos = 0x0100, xsub = 0xC000, ypos = 0x0080, ysub = 0;
  for (int frame = 0; frame < 4; ++frame) {
    if (frame == 3) level.cell(vultra_weather::kOutside, 1);
    const MachineOutcome o = level.frame(kMain49);
    add_velocity(xpos, xsub, 0x0180);
    add_velocity(ypos, ysub, 0xFF40);
    EXPECT_EQ(field(o, wram::Sprite_XPos, level.slot), xpos);
    EXPECT_EQ(field(o, wram::Sprite_XSub, level.slot), xsub);
    EXPECT_EQ(field(o, wram::Sprite_YPos, level.slot), ypos);
    EXPECT_EQ(field(o, 0x0E21, level.slot), ysub);
    EXPECT_EQ(field(o, wram::Sprite_XSpeed, level.slot), 0x0180);
    EXPECT_EQ(field(o, wram::Sprite_YSpeed, level.slot), 0xFF40);
    EXPECT_EQ(field(o, wram::Sprite_HitEvent, level.slot), 1);
    EXPECT_EQ(vultra_weather::callees(o), (std::vector<uint16_t>{vultra_weather::kAnimAdvance, vultra_weather::kVerticalFree}));
    EXPECT_EQ(field(o, wram::Sprite_Type, level.slot), frame == 3 ? 0 : 0x0049);
  }
  level.cell(vultra_weather::kOutside, 0);
}

// Frame deadlines through the spawn frame, a move that arrives and runs the
// script, a wait, the continue state, the defeat and the defeated fall:
// the same end state, yields only at the routines' known entries.
struct CutCase {
  uint16_t state, hit, ptr, ypos;
  std::set<uint32_t> must;
};
const CutCase kCutCases[] = {
    {kSpawnState, 0, kScript, 0x0100, {0xB6941F, 0xB69534, 0xB6953C, 0xB695BE, 0xB69574}},
    {kMoving, 0, kScript + 5, 0x0140, {0xB69443, 0xB694F2, 0xB69534, 0xB695AA, 0xB69552, 0xB69403, 0xB6950D}},
    {kWaiting, 0, kScript + 5, 0x0100, {0xB6947D, 0xB69534, 0xB694F2, 0xB69403}},
    {kContinue, 0, kScript + 13, 0x0100, {0xB694D7, 0xB69534, 0xB69559, 0xB69574, 0xB69403}},
    {kHover, 0x20, kScript, 0x0100, {0xB694C0, 0xB694A1}},
    {kDefeated, 0, kScript, 0x0100, {0xB694E3}},
};

class MiniVultraCutTest : public MiniVultraTest {
 protected:
  void cut(const CutCase& c) {
    const std::set<uint32_t> entries = {0xB69385, 0xB69390, 0xB693EC, 0xB69403, 0xB6941F, 0xB69443, 0xB6947D,
                                        0xB694A1, 0xB694C0, 0xB694D7, 0xB694E3, 0xB694F2, 0xB6950D, 0xB69534,
                                        0xB6953C, 0xB69552, 0xB69559, 0xB6955F, 0xB69574, 0xB695AA, 0xB695BE};
    script(kLoop);
    SCOPED_TRACE(testing::Message() << "state " << c.state);
    Flyer f;
    f.state = c.state;
    f.ypos = c.ypos;
    f.ref = 0x0130;
    f.target_y = f.yspeed = 0x0180;
    f.home = 0x02F0;
    f.ptr = c.ptr;
    start(f);
    hit = c.hit;
    level.expect_cuts(kMain, 0xB69385, 0xB695CB, entries, c.must);
  }
};

TEST_F(MiniVultraCutTest, DeadlineCutsInTheSpawnFrameYieldAtTheKnownEntries) { cut(kCutCases[0]); }
TEST_F(MiniVultraCutTest, DeadlineCutsInAnArrivingMoveYieldAtTheKnownEntries) { cut(kCutCases[1]); }
TEST_F(MiniVultraCutTest, DeadlineCutsInAWaitYieldAtTheKnownEntries) { cut(kCutCases[2]); }
TEST_F(MiniVultraCutTest, DeadlineCutsInTheContinueStateYieldAtTheKnownEntries) { cut(kCutCases[3]); }
TEST_F(MiniVultraCutTest, DeadlineCutsInTheDefeatAndTheFallYieldAtTheKnownEntries) {
  cut(kCutCases[4]);
  cut(kCutCases[5]);
}

}  // namespace
}  // namespace mini_vultra_test
