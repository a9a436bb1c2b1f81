// The target-point homing states: straight-line homing (speeds by the
// stated rule, no gravity or terrain) on the trail point at the read index
// with state 2 in the frame the move reaches it, and on the own target point
// with the exchange of control on arrival (speeds below $20 outside level
// type 3; the partner's requested animation $0F and zero speeds in level
// type 3), including the play-mode-1 state. Every run is the body against
// the interpreter on the same image; the effects are checked against a
// model written from the stated steps.
#include <algorithm>

#include "game/player_main/tests/follow_fixture.h"
#include "game/tests/velocity_add.h"

namespace {

using namespace follow_fixture;

// Runs the two homing handlers on work RAM filled from a small scene description and compares what
// they leave behind with a prediction computed from that same description. A `Scene` goes through
// `apply` into memory and, separately, into `trail_model` or `target_model`, which return an
// `After` for `expect_outcome`. Both models start from `step`, the shared speed and move part, and
// then choose between waiting and arriving. A new scene field therefore has to reach both `apply`
// and the models, and a new effect needs a field in `After` and a check in `expect_outcome`.
constexpr uint32_t kTrailHoming = 0xBF8CEF, kTargetHoming = 0xBF8DEA;

// The homing speed of one axis from the stated rule.
uint16_t homing_speed(uint16_t d) {
  // Zero needs its own exit: the floor of $0300 below would otherwise apply to any axis not caught
  // by the short-distance case, and arrival at the own target point depends on speeds of exactly
  // 0.
  if (d == 0) return 0;
  const uint16_t m = negative(d) ? u16(-d) : d;
  // $0100 is one pixel a frame. Distances 1 to 3 give exactly that many pixels, so the move lands
  // on the point without overshoot. From 4 on it is a sixteenth of the distance, but at least 3
  // pixels: 47 gives $02F0, raised to $0300; 48 gives $0300 by itself; 100 gives $0640.
  const uint16_t v = m < 4 ? u16(m << 8) : std::max<uint16_t>(u16(m << 4), 0x0300);
  // The sign goes back on last, so both directions share one rule: a distance of -3 ($FFFD) has
  // magnitude 3 and yields $FD00.
  return negative(d) ? u16(-v) : v;
}

// The inputs of one frame. The defaults stand exactly on the target, so a case with no changes is
// an arrival, and each table row only states how it differs. `slot` must be 2 or 4: `ci()` then
// gives 0 or 2, and `other()` swaps 2 and 4.
struct Scene {
  uint16_t slot = 2;
  uint16_t x = 0x0400, y = 0x0200, sub = 0x1000, sub_y = 0x1000;
  uint16_t target_x = 0x0400, target_y = 0x0200;  // the trail point or the own target point
  uint16_t level_type = 1, play_mode = 0, current_player = 1, partner_anim = 0x0003;
  uint16_t saved_x_speed = 0x0280, pose = 0x0123;
  uint16_t ci() const { return u16(slot - 2); }
  uint16_t other() const { return u16(slot ^ 6); }
};

// Nonzero, so a read from the start of the trail instead of at the index would miss the point
// stored by `apply`.
constexpr uint16_t kReadIndex = 0x000C;
constexpr uint16_t kCounterWord = wram::Sprite_Var1375;

// The freeze mode before: bits in both bytes that the stores of 0 and 3
// must replace.
constexpr uint16_t kFreezeBefore = 0xFF05;

// Seeds every word the models predict, mostly with values that differ from the results, so that
// both a missing store and an unwanted one show up in the comparison.
void apply(const Scene& s) {
  set16(wram::Sprite_CurrentSlot, s.slot);
  set16(wram::Player_CharIndex, s.ci());
  set16(wram::Level_Type, s.level_type);
  set16(wram::Game_PlayMode, s.play_mode);
  set16(wram::Game_CurrentPlayer, s.current_player);
  set16(wram::Level_StatusFlags, 0x0F0F);
  set16(wram::Sprite_FreezeMode, kFreezeBefore);
  set16(wram::Player_AttachedSlot, 0x0010);
  set16(wram::Player_AttackWord, 0x0002);
  set16(u16(wram::Player_AttackWord + 2), 0x0002);
  set16(kTrailReadIndex, kReadIndex);
  // The trail point and the own target point receive the same coordinates, which lets one `Scene`
  // serve either handler.
  set16(u16(kTrailX + kReadIndex), s.target_x);
  set16(u16(kTrailY + kReadIndex), s.target_y);
  set16(u16(wram::Player_SwapTargetX + s.ci()), s.target_x);
  set16(u16(wram::Player_SwapTargetY + s.ci()), s.target_y);
  set16(u16(wram::PlayerChar_SavedXSpeed + s.ci()), s.saved_x_speed);
  set16(u16(wram::Player_CharFlags + s.ci()), 0x000F);
  // `ci() ^ 2` selects the other character's word: 0 becomes 2 and 2 becomes 0.
  set16(u16(wram::Player_RequestedAnimation + (s.ci() ^ 2)), s.partner_anim);
  set16(u16(wram::Sprite_XPos + s.slot), s.x);
  set16(u16(wram::Sprite_YPos + s.slot), s.y);
  set16(u16(wram::Sprite_XSub + s.slot), s.sub);
  set16(u16(wram::Sprite_YSub + s.slot), s.sub_y);
  set16(u16(wram::Sprite_State + s.slot), 0x0021);
  set16(u16(wram::Sprite_Var1271 + s.slot), 0x0001);
  set16(u16(wram::Sprite_Var11A1 + s.slot), 0x0041);
  set16(u16(wram::Sprite_Pose + s.slot), s.pose);
  set16(u16(kCounterWord + s.slot), 0x5555);
  set16(u16(wram::Sprite_Var14C5 + s.slot), 0x5555);
  set16(u16(wram::Sprite_CurrentOamZ + s.slot), 0x0030);
  set16(u16(wram::Sprite_CurrentOamZ + s.other()), 0x00D0);
}

// The expected state after a frame. The initial values repeat what `apply` stored, so a model only
// assigns what changes; positions, speeds and the current player have no initial value and are
// filled by `step`.
struct After {
  uint32_t x, y;  // 16.16
  uint16_t x_speed, y_speed, state = 0x0021, flags = 0x000F, klass = 0x0041, status = 0x0F0F;
  uint16_t current_player, freeze = kFreezeBefore, attached = 0x0010, attack = 0x0002, counter = 0x5555;
  uint16_t word14c5 = 0x5555;
  uint16_t depth = 0x0030, other_depth = 0x00D0;
  std::vector<Call> calls;
};

// The part common to both handlers. Speeds come from the distance before the move, so they can be
// nonzero even when the move itself ends on the target. The call list is in execution order,
// because it is compared as a sequence.
After step(const Scene& s, std::vector<Call>& calls) {
  After a;
  const auto call = [&](uint32_t id, uint16_t acc) { calls.push_back({u16(id), acc, s.slot, s.ci()}); };
  a.current_player = s.current_player;
  a.x_speed = homing_speed(u16(s.target_x - s.x));
  a.y_speed = homing_speed(u16(s.target_y - s.y));
  // The whole pixel sits in the high word and the fraction in the low word, so carries and borrows
  // out of the fraction move the pixel.
  a.x = qel_test::moved(uint32_t(s.x) << 16 | s.sub, a.x_speed);
  a.y = qel_test::moved(uint32_t(s.y) << 16 | s.sub_y, a.y_speed);
  call(kHomingSpeed, 0);
  call(kMoveX, 0);
  call(kMoveY, 0);
  return a;
}

After trail_model(const Scene& s) {
  std::vector<Call> calls;
  After a = step(s, calls);
  // Only whole pixels are compared; the fraction $1000 from the scene does not prevent arrival.
  // Both axes must match, so X on the point with Y still 2 pixels off keeps homing.
  if (u16(a.x >> 16) == s.target_x && u16(a.y >> 16) == s.target_y) {
    a.flags = 0x0007;
    a.state = 2;
  } else {
    calls.push_back({u16(kAnimAdvance), 0, s.slot, s.ci()});
  }
  a.calls = calls;
  return a;
}

After target_model(const Scene& s) {
  std::vector<Call> calls;
  After a = step(s, calls);
  const auto call = [&](uint32_t id, uint16_t acc) { calls.push_back({u16(id), acc, s.slot, s.ci()}); };
  const auto magnitude = [](uint16_t v) { return negative(v) ? u16(-v) : v; };
  // The steps shared by both kinds of arrival. The caller passes the state and the Y speed, while
  // the X speed is restored from the character's saved word, replacing the homing speed of 0.
  const auto exchange = [&](uint16_t state, uint16_t y_speed) {
    a.status = 0x0F0E;
    a.state = state;
    std::swap(a.depth, a.other_depth);
    // XOR with 3 turns 1 into 2 and 2 into 1. The test for 0 is needed because 0 would otherwise
    // become 3.
    if (a.current_player) a.current_player ^= 3;
    a.freeze = 0;
    a.flags = 0x0007;
    a.x_speed = s.saved_x_speed;
    a.y_speed = y_speed;
  };
  // Has to run after `exchange`, since it overrides the state and the freeze mode that `exchange`
  // has just set.
  const auto play_mode_1 = [&](uint16_t state) {
    if (s.play_mode != 1) return;
    a.state = state;
    a.counter = s.pose;
    a.word14c5 = 0;
    a.freeze = 3;
  };
  if (s.level_type != 3) {
    // ORing the magnitudes tests both axes at once: a bit at $20 or above in either one means
    // waiting. As `homing_speed` yields 0 or at least $0100, this passes only if the frame began
    // on the target. From 2 pixels away the speed is $0200, so the sprite gets there but waits one
    // more frame.
    if ((magnitude(a.x_speed) | magnitude(a.y_speed)) & 0xFFE0) {
      call(kAnimAdvance, 0);
      call(kTimers, 0);
      a.klass = 0;
    } else {
      a.attack = 0;
      a.klass = 0x00C0;
      // Arrival here places the sprite on the target with the fraction set to half a pixel. The
      // level type 3 arrival below leaves the position as the move left it, fraction $1000
      // included.
      a.x = uint32_t(s.target_x) << 16 | 0x8000;
      a.y = uint32_t(s.target_y) << 16 | 0x8000;
      call(kSetAnimation, 5);
      exchange(1, 0x0A00);
      a.attached = 0;
      call(kPalettes, 0);
      play_mode_1(0x53);
    }
  } else if (s.partner_anim != 0x0F || a.x_speed || a.y_speed) {
    // Unlike the waiting path above, this one keeps the collision class.
    call(kAnimAdvance, 0);
    call(kTimers, 0);
  } else {
    call(kSetAnimation, 0x60);
    // Attack words, attached slot and collision class stay as seeded in this branch; only the
    // steps in `exchange` and the play mode 1 overrides apply.
    exchange(0x2B, 0x0080);
    call(kPalettes, 0);
    play_mode_1(0x56);
  }
  a.calls = calls;
  return a;
}

void expect_outcome(const MachineOutcome& o, const Scene& s, const After& a) {
  EXPECT_EQ(at(o, wram::Sprite_XPos, s.slot), u16(a.x >> 16));
  EXPECT_EQ(at(o, wram::Sprite_XSub, s.slot), u16(a.x));
  EXPECT_EQ(at(o, wram::Sprite_YPos, s.slot), u16(a.y >> 16));
  EXPECT_EQ(at(o, wram::Sprite_YSub, s.slot), u16(a.y));
  EXPECT_EQ(at(o, wram::Sprite_XSpeed, s.slot), a.x_speed);
  EXPECT_EQ(at(o, wram::Sprite_YSpeed, s.slot), a.y_speed);
  EXPECT_EQ(at(o, wram::Sprite_State, s.slot), a.state);
  EXPECT_EQ(at(o, wram::Player_CharFlags, s.ci()), a.flags);
  EXPECT_EQ(at(o, wram::Sprite_Var11A1, s.slot), a.klass);
  EXPECT_EQ(at(o, wram::Level_StatusFlags), a.status);
  EXPECT_EQ(at(o, wram::Game_CurrentPlayer), a.current_player);
  EXPECT_EQ(at(o, wram::Sprite_FreezeMode), a.freeze);
  EXPECT_EQ(at(o, wram::Player_AttachedSlot), a.attached);
  EXPECT_EQ(at(o, wram::Player_AttackWord), a.attack);
  EXPECT_EQ(at(o, wram::Player_AttackWord, 2), a.attack);
  EXPECT_EQ(at(o, kCounterWord, s.slot), a.counter);
  EXPECT_EQ(at(o, wram::Sprite_Var14C5, s.slot), a.word14c5);
  EXPECT_EQ(at(o, wram::Sprite_CurrentOamZ, s.slot), a.depth);
  EXPECT_EQ(at(o, wram::Sprite_CurrentOamZ, s.other()), a.other_depth);
  // The handlers read the trail through this index but must not advance it.
  EXPECT_EQ(at(o, kTrailReadIndex), kReadIndex);
  EXPECT_EQ(stated_calls(o), a.calls);
}

// What the homing handlers may write: the moves' positions and the homing
// speeds; the state, state flags, collision class and the slot words $1375
// and $14C5; both slots' depths; the character's flags and target point;
// the words $16E5/$16E7, `Game_StatusFlags`, `Game_CurrentPlayer`,
// `Sprite_FreezeMode` and $1B01.
qel_test::DeclaredChanges homing_changes(const Scene& s) {
  using qel_test::field_cells;
  using qel_test::wram_cells;
  // Both depth slots are listed by number because the exchange writes the two of them whichever
  // slot is active. The length 4 on the attack word covers the pair of adjacent words.
  return with_stub_results(
      s.slot, {field_cells(wram::Sprite_State, s.slot), field_cells(wram::Sprite_Var1271, s.slot),
               field_cells(wram::Sprite_Var11A1, s.slot), field_cells(kCounterWord, s.slot),
               field_cells(wram::Sprite_Var14C5, s.slot), field_cells(wram::Sprite_CurrentOamZ, 2),
               field_cells(wram::Sprite_CurrentOamZ, 4), wram_cells(wram::Player_CharFlags + s.ci()),
               wram_cells(wram::Player_SwapTargetX + s.ci()), wram_cells(wram::Player_SwapTargetY + s.ci()),
               wram_cells(wram::Player_AttackWord, 4), wram_cells(wram::Level_StatusFlags),
               wram_cells(wram::Game_CurrentPlayer), wram_cells(wram::Sprite_FreezeMode),
               wram_cells(wram::Player_AttachedSlot)});
}

using Case = contact_fixture::SceneCase<Scene>;

// Each scene is captured by value, so the setup lambda owns its data whenever the fixture runs it.
class HomingTest : public FollowTest {
 protected:
  MachineOutcome frame(uint32_t handler, const Scene& s) {
    return run(handler, [s](CpuState& st) {
      apply(s);
      states_fixture::enter_as_dispatched(st, s.slot);
    });
  }
  // The same frame from the pattern.
  void declared_frame(uint32_t handler, const Scene& s) {
    run_declared(handler, [s](CpuState& st) {
      apply(s);
      states_fixture::enter_as_dispatched(st, s.slot);
    }, homing_changes(s));
  }
};

TEST_F(HomingTest, TrailPointFrame) {
  const std::vector<Case> table = {
      {"on the point: arrives at once", [](Scene&) {}},
      {"1 and 3 pixels: one move reaches it", [](Scene& s) {
         s.target_x = u16(s.x + 1);
         s.target_y = u16(s.y - 3);
       }},
      {"4 pixels: 3 a frame", [](Scene& s) { s.target_x = u16(s.x - 4); }},
      {"47 pixels: 3 a frame", [](Scene& s) { s.target_y = u16(s.y + 47); }},
      {"48 pixels: distance x 16", [](Scene& s) {
         s.slot = 4;
         s.target_x = u16(s.x + 48);
         s.target_y = u16(s.y - 100);
       }},
      {"X reached, Y not", [](Scene& s) {
         s.target_x = u16(s.x + 2);
         s.target_y = u16(s.y + 5);
       }},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    Scene s;
    c.change(s);
    const MachineOutcome o = frame(kTrailHoming, s);
    expect_outcome(o, s, trail_model(s));
    // `apply` seeds $0001 here, so the expected value shows bit 15 set and the low bit kept. The
    // check sits outside `expect_outcome` because it is made for the trail handler only.
    EXPECT_EQ(at(o, wram::Sprite_Var1271, s.slot), 0x8001);
    EXPECT_EQ(at(o, wram::Player_SwapTargetX, s.ci()), s.target_x);
    EXPECT_EQ(at(o, wram::Player_SwapTargetY, s.ci()), s.target_y);
    declared_frame(kTrailHoming, s);
  }
}

TEST_F(HomingTest, OwnTargetFrameAndTheExchange) {
  const std::vector<Case> table = {
      {"on target: exchange, state 1, player 1 becomes 2", [](Scene&) {}},
      {"on target, player 2 becomes 1, second character", [](Scene& s) {
         s.slot = 4;
         s.current_player = 2;
       }},
      {"on target, one-player game keeps 0", [](Scene& s) { s.current_player = 0; }},
      {"on target in play mode 1: state $53 and frozen", [](Scene& s) { s.play_mode = 1; }},
      {"on target in play mode 2: state 1", [](Scene& s) { s.play_mode = 2; }},
      {"partner's animation does not hold it outside level type 3", [](Scene& s) { s.partner_anim = 0x0C; }},
      {"2 pixels away: moves there, not yet arrived", [](Scene& s) { s.target_x = u16(s.x - 2); }},
      {"100 pixels away: waiting path clears the class", [](Scene& s) {
         s.slot = 4;
         s.target_y = u16(s.y + 100);
       }},
      {"level type 3, partner at $0F, on target: state $2B", [](Scene& s) {
         s.level_type = 3;
         s.partner_anim = 0x0F;
       }},
      {"level type 3 in play mode 1: state $56", [](Scene& s) {
         s.level_type = 3;
         s.partner_anim = 0x0F;
         s.play_mode = 1;
         s.slot = 4;
         s.current_player = 2;
       }},
      {"level type 3, partner not at $0F: waits, class kept", [](Scene& s) {
         s.level_type = 3;
         s.partner_anim = 0x0E;
       }},
      {"level type 3, partner at $0F, 1 pixel away: waits", [](Scene& s) {
         s.level_type = 3;
         s.partner_anim = 0x0F;
         s.target_y = u16(s.y + 1);
       }},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    Scene s;
    c.change(s);
    expect_outcome(frame(kTargetHoming, s), s, target_model(s));
    declared_frame(kTargetHoming, s);
  }
}

// Frames in a row through a driver: from a distance, each handler homes in
// straight; the trail handler arrives in the frame its move reaches the
// point, the target handler one frame later, when its speeds come out 0,
// and hands control over.
TEST_F(HomingTest, HomesInAndArrives) {
  struct Row {
    uint32_t handler;
    int dx, dy;
    uint16_t arrival_state;
  };
  for (const Row r : {Row{kTrailHoming, 60, -20, 2}, Row{kTrailHoming, -7, 130, 2}, Row{kTargetHoming, 60, -20, 1},
                      Row{kTargetHoming, -300, 5, 1}}) {
    SCOPED_TRACE(testing::Message() << std::hex << r.handler << std::dec << " " << r.dx << " " << r.dy);
    // The frame repeats while the word at $1029,Y is still $21, the state seeded by `apply`; the
    // limit of $80 on X ends a run that never arrives.
    stubs = callee_stubs() +
            frames_driver(r.handler, "$0BC1", "CPX #$0080; BEQ out; LDA $1029,Y; CMP #$0021; BEQ frame\nout: RTL\n");
    Scene s;
    s.target_x = u16(s.x + r.dx);
    s.target_y = u16(s.y + r.dy);
    const MachineOutcome o = run(kFramesDriver, [s](CpuState&) { apply(s); });
    // `m` carries position and fraction from frame to frame, while the target stays fixed. Keeping
    // the fraction matters: at 60 pixels the speed is $03C0, so 3.75 pixels are added and later
    // frames depend on the remainder.
    Scene m = s;
    int frame = 0;
    for (;; ++frame) {
      SCOPED_TRACE(frame);
      const After a = r.handler == kTrailHoming ? trail_model(m) : target_model(m);
      m.x = u16(a.x >> 16);
      m.y = u16(a.y >> 16);
      m.sub = u16(a.x);
      m.sub_y = u16(a.y);
      EXPECT_EQ(word(o, 0x10000u + 2 * frame), m.x);
      EXPECT_EQ(word(o, 0x10100u + 2 * frame), m.y);
      // The second condition stops the model if it never arrives; the check after the loop then
      // fails instead of the test hanging.
      if (a.state != 0x21 || frame > 60) break;
    }
    EXPECT_LT(frame, 60);
    // Two bytes per frame run: `frame` counts from 0, hence the added 1. This also catches a
    // handler that arrives earlier or later than the model.
    EXPECT_EQ(word(o, 0x1E80), 2 * (frame + 1));
    EXPECT_EQ(at(o, wram::Sprite_State, 2), r.arrival_state);
    EXPECT_EQ(at(o, wram::Sprite_XPos, 2), s.target_x);
    EXPECT_EQ(at(o, wram::Sprite_YPos, 2), s.target_y);
  }
}

TEST_F(HomingTest, DeadlineCutsEndAsTheWholeRun) {
  Scene away;
  away.target_x = u16(away.x + 50);
  Scene on;
  on.play_mode = 1;
  Scene level3;
  level3.level_type = 3;
  level3.partner_anim = 0x0F;
  level3.play_mode = 1;
  const auto start = [](const Scene& s) {
    return [s](CpuState& st) {
      apply(s);
      states_fixture::enter_as_dispatched(st, s.slot);
    };
  };
  // The scenes cover the different paths: `away` waits in both handlers, `on` arrives in both and
  // adds the play mode 1 steps for the target handler, and `level3` takes the level type 3
  // exchange with the same additions.
  expect_cuts(kTrailHoming, start(away));
  expect_cuts(kTrailHoming, start(on));
  expect_cuts(kTargetHoming, start(away));
  expect_cuts(kTargetHoming, start(on));
  expect_cuts(kTargetHoming, start(level3));
}

}  // namespace
