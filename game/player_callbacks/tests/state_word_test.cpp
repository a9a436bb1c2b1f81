// Player state, character-word and freeze callbacks: each store in its
// stated order and place (the slot in X, the character's words by DP $84,
// the speeds after X is taken from DP $82), the calls with their arguments
// (the shake before the Y speed), the partner keeping its state, and the
// hit countdown raised by the sign of the difference. Bodies against the
// interpreter on the same image; the expected words are worked out from
// the stated effects.
#include "game/player_callbacks/tests/player_motion_fixture.h"

namespace {

using namespace player_motion_fixture;

constexpr uint32_t kBackToZero = 0xBEB224, kLaunch = 0xBEB6F8, kPush = 0xBEBC10, kHold = 0xBEBEEB,
                   kRelease = 0xBEBEE7, kStopInAir = 0xBEBA14, kAnimB = 0xBEB4EC, kWordFour = 0xBEB233,
                   kWordZero = 0xBEB23C, kCountdown = 0xBEBBFF;
constexpr uint16_t kOld = 0x0F0F;

struct Scene {
  uint32_t entry;
  uint16_t slot = 2, x_on_entry = 2, state_flags = 0, oam = 0, countdown = 0x0040, freeze = 0x8003;
  uint16_t ci() const { return static_cast<uint16_t>(slot == 4 ? 2 : 0); }
};

// The words each callback may touch, by slot and by character index.
struct Words {
  uint16_t state = kOld, speed = kOld, xs = kOld, ys = kOld, target = kOld, target_y = kOld;
  uint16_t flags = 0xFFFF, action = kOld, countdown = 0, freeze = 0;
  std::vector<Call> calls;
};

Words model(const Scene& s) {
  Words w;
  w.countdown = s.countdown;
  w.freeze = s.freeze;
  switch (s.entry) {
    case kBackToZero:
      w.speed = 0x0100;
      if (!(s.state_flags & 0x8000)) w.state = 0;
      break;
    case kLaunch:
      w.state = 7;
      w.target = 0;
      w.flags = 0xFFEF;
      w.calls.push_back(call(kShake, 0x0400, s.slot, s.ci()));
      w.ys = 0x0600;
      break;
    case kPush: {
      const uint16_t v = (s.oam & 0x4000) ? 0xFC00 : 0x0400;
      w.state = 0x4D;
      w.xs = w.target = v;
      w.calls.push_back(call(kSoundAlt2, 0x0057, s.slot, 0x9123));
      break;
    }
    case kHold:
      w.state = 0x16;
      w.freeze = 1;
      break;
    case kRelease:
      w.freeze = 0;
      break;
    case kStopInAir:
      w.ys = 0;
      w.target_y = 0;
      w.calls.push_back(call(kSetAnimation, 0x0060, s.slot, 0x9123));
      break;
    case kAnimB:
      w.calls.push_back(call(kSetAnimation, 0x000B, s.slot, 0x9123));
      break;
    case kWordFour:
      w.action = 4;
      break;
    case kWordZero:
      w.action = 0;
      break;
    case kCountdown:
      if (static_cast<int16_t>(s.countdown - 0x10) < 0) w.countdown = 0x10;
      break;
  }
  return w;
}

const Scene kScenes[] = {
    {kBackToZero},
    {kBackToZero, 4, 4, 0x8000},
    {kBackToZero, 4, 4, 0x7FFF},
    {kLaunch},
    {kLaunch, 4, 4},
    {.entry = kPush, .slot = 2, .x_on_entry = 2, .oam = 0x4000},
    {.entry = kPush, .slot = 4, .x_on_entry = 4, .oam = 0xBFFF},
    // The state goes to the slot in X, the speeds to the slot in DP $82.
    {.entry = kPush, .slot = 2, .x_on_entry = 6, .oam = 0x4000},
    {kHold},
    {kHold, 4, 4, 0, 0, 0x0040, 0x0000},
    {kRelease},
    {kRelease, 4, 4, 0, 0, 0x0040, 0x0001},
    {kStopInAir, 4, 4},
    {kAnimB, 2},
    {kWordFour, 2},
    {kWordFour, 4, 4},
    {kWordZero, 4, 4},
    {kCountdown, 2, 2, 0, 0, 0x0005},
    {kCountdown, 2, 2, 0, 0, 0x0010},
    {kCountdown, 4, 4, 0, 0, 0x0050},
    {kCountdown, 4, 4, 0, 0, 0xFFFF},
    {kCountdown, 2, 2, 0, 0, 0x000F},
    {kCountdown, 2, 2, 0, 0, 0x8010},
    {kCountdown, 2, 2, 0, 0, 0x800F},
    {kCountdown, 2, 2, 0, 0, 0x0000},
};

void apply(const Scene& s, CpuState& c) {
  set16(wram::Sprite_CurrentSlot, s.slot);
  set16(wram::Player_CharIndex, s.ci());
  set16(wram::Sprite_FreezeMode, s.freeze);
  for (const uint16_t slot : {uint16_t{2}, uint16_t{4}, uint16_t{6}}) {
    for (const uint16_t base : {wram::Sprite_State, wram::Sprite_AnimSpeed, wram::Sprite_XSpeed, wram::Sprite_YSpeed,
                                wram::Sprite_TargetXSpeed, wram::Sprite_TargetYSpeed}) {
      set16(static_cast<uint16_t>(base + slot), kOld);
    }
    set16(static_cast<uint16_t>(wram::Sprite_StateFlags + slot), slot == s.slot ? s.state_flags : 0);
    set16(static_cast<uint16_t>(wram::Sprite_OamAttr + slot), slot == s.slot ? s.oam : 0x4000);
  }
  for (const uint16_t ci : {uint16_t{0}, uint16_t{2}}) {
    set16(static_cast<uint16_t>(wram::Player_CharFlags + ci), 0xFFFF);
    set16(static_cast<uint16_t>(wram::Player_AttackWord + ci), kOld);
    set16(static_cast<uint16_t>(wram::PlayerChar_ImmunityTimer + ci), ci == s.ci() ? s.countdown : kOld);
  }
  c.x = s.x_on_entry;
}

class StateWordTest : public MotionTest {};

TEST_F(StateWordTest, StoreTheirWordsInOrder) {
  for (const Scene& s : kScenes) {
    SCOPED_TRACE(testing::Message() << std::hex << "entry $" << s.entry << " slot " << s.slot << " X " << s.x_on_entry
                                    << " flags $" << s.state_flags << " oam $" << s.oam << " countdown $"
                                    << s.countdown);
    const MachineOutcome o = run(s.entry, [s](CpuState& c) { apply(s, c); });
    const Words w = model(s);
    const uint16_t state_slot = s.x_on_entry;
    EXPECT_EQ(at(o, wram::Sprite_State, state_slot), w.state);
    if (state_slot != s.slot) {
      EXPECT_EQ(at(o, wram::Sprite_State, s.slot), kOld);
    }
    EXPECT_EQ(at(o, wram::Sprite_AnimSpeed, s.slot), w.speed);
    EXPECT_EQ(at(o, wram::Sprite_XSpeed, s.slot), w.xs);
    EXPECT_EQ(at(o, wram::Sprite_YSpeed, s.slot), w.ys);
    EXPECT_EQ(at(o, wram::Sprite_TargetXSpeed, s.slot), w.target);
    EXPECT_EQ(at(o, wram::Sprite_TargetYSpeed, s.slot), w.target_y);
    EXPECT_EQ(at(o, wram::Player_CharFlags, s.ci()), w.flags);
    EXPECT_EQ(at(o, wram::Player_AttackWord, s.ci()), w.action);
    EXPECT_EQ(at(o, wram::PlayerChar_ImmunityTimer, s.ci()), w.countdown);
    EXPECT_EQ(at(o, wram::Sprite_FreezeMode), w.freeze);
    EXPECT_EQ(calls(o), w.calls);
    // The other character's words stay as they were.
    const uint16_t other = static_cast<uint16_t>(s.ci() ^ 2);
    EXPECT_EQ(at(o, wram::Player_CharFlags, other), 0xFFFF);
    EXPECT_EQ(at(o, wram::Player_AttackWord, other), kOld);
    EXPECT_EQ(at(o, wram::PlayerChar_ImmunityTimer, other), kOld);
    // The action word setters return with X = the character index.
    if (s.entry == kWordFour || s.entry == kWordZero) {
      EXPECT_EQ(o.x, s.ci());
    }
    // From the pattern only the words the case's stated effects change may
    // change (the calls' own effects are their logs).
    std::vector<qel_test::Cells> results;
    const auto changes = [&](uint16_t base, uint16_t index, uint16_t after, uint16_t before) {
      if (after != before) results.push_back(qel_test::field_cells(base, index));
    };
    changes(wram::Sprite_State, state_slot, w.state, kOld);
    changes(wram::Sprite_AnimSpeed, s.slot, w.speed, kOld);
    changes(wram::Sprite_XSpeed, s.slot, w.xs, kOld);
    changes(wram::Sprite_YSpeed, s.slot, w.ys, kOld);
    changes(wram::Sprite_TargetXSpeed, s.slot, w.target, kOld);
    changes(wram::Sprite_TargetYSpeed, s.slot, w.target_y, kOld);
    changes(wram::Player_CharFlags, s.ci(), w.flags, 0xFFFF);
    changes(wram::Player_AttackWord, s.ci(), w.action, kOld);
    changes(wram::PlayerChar_ImmunityTimer, s.ci(), w.countdown, s.countdown);
    changes(wram::Sprite_FreezeMode, 0, w.freeze, s.freeze);
    expect_declared(s.entry, [s](CpuState& c) { apply(s, c); }, {.results = results});
  }
}

TEST_F(StateWordTest, DeadlineCutsEndAsTheWholeRun) {
  for (const Scene& s : {kScenes[0], kScenes[4], kScenes[7], kScenes[8], kScenes[10], kScenes[12], kScenes[13],
                         kScenes[15], kScenes[16], kScenes[17], kScenes[18]}) {
    SCOPED_TRACE(testing::Message() << std::hex << "entry $" << s.entry);
    expect_cuts(s.entry, [s](CpuState& c) { apply(s, c); });
  }
}

}  // namespace
