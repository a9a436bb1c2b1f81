// Take-off callbacks: the Y speed each gives, the X speeds by the facing,
// the one-frame take-off signal (bit 12 of the event word) raised only when
// the frame does not run the actor as the partner, sound effect $5F, and
// the launch of both player characters with their states by the character
// under control. Bodies against the interpreter on the same image; the
// expected words and calls are worked out from the stated effects.
#include "game/player_callbacks/tests/player_motion_fixture.h"

namespace {

using namespace player_motion_fixture;

constexpr uint16_t kOldSpeed = 0x1234, kOldTarget = 0x5678, kOldY = 0x0111;

struct Effect {
  uint32_t entry;
  uint16_t y;          // the Y speed given
  int x_speed;         // the X speed and target speed by the facing (right), or -1
  bool target_0400;    // the target X speed set to $0400 whatever the facing
  bool signal, sound;  // the take-off signal; sound effect $5F
};

const Effect kEffects[] = {
    {0xBEA68E, 0x0700, -1, true, true, false},      {0xBEA7C1, 0x085A, -1, false, true, false},
    {0xBEA7D6, 0x0700, -1, false, true, false},     {0xBEA7EB, 0x0700, -1, false, false, true},
    {0xBEA7F9, 0x0700, -1, false, false, true},     {0xBEA807, 0x0800, -1, false, false, true},
    {0xBEAEE8, 0x0400, -1, false, false, false},    {0xBEAEE1, 0x0200, -1, false, false, false},
    {0xBEAECF, 0x0200, 0x0300, false, false, false},
};

struct Scene {
  uint16_t slot, oam, state_flags, events;
};

const Scene kScenes[] = {
    {2, 0x0000, 0x0000, 0x0001},  // facing right, the leader's frame
    {4, 0x4000, 0x0000, 0x0001},  // facing left
    {2, 0xBFFF, 0x8000, 0x0001},  // the partner's frame, every other attribute bit set
    {6, 0x7FFF, 0x7FFF, 0xEFFE},  // any actor; the signal bit alone is clear
    {2, 0x4000, 0x8000, 0x1000},  // the signal already raised
};

void apply(const Scene& s, CpuState& c) {
  for (const uint16_t slot : {uint16_t{2}, uint16_t{4}, uint16_t{6}}) {
    set16(static_cast<uint16_t>(wram::Sprite_YSpeed + slot), kOldY);
    set16(static_cast<uint16_t>(wram::Sprite_XSpeed + slot), kOldSpeed);
    set16(static_cast<uint16_t>(wram::Sprite_TargetXSpeed + slot), kOldTarget);
    set16(static_cast<uint16_t>(wram::Sprite_OamAttr + slot), slot == s.slot ? s.oam : 0x4000);
    set16(static_cast<uint16_t>(wram::Sprite_StateFlags + slot), slot == s.slot ? s.state_flags : 0x0000);
  }
  set16(wram::Sprite_CurrentSlot, s.slot);
  set16(wram::Level_StatusFlags, s.events);
  c.x = s.slot;
}

class TakeoffSpeedTest : public MotionTest {};

TEST_F(TakeoffSpeedTest, GiveTheirSpeedsSignalAndSound) {
  for (const Effect& e : kEffects) {
    for (const Scene& s : kScenes) {
      SCOPED_TRACE(testing::Message() << std::hex << "entry $" << e.entry << " slot " << s.slot << " oam $" << s.oam
                                      << " flags $" << s.state_flags);
      const MachineOutcome o = run(e.entry, [s](CpuState& c) { apply(s, c); });
      const bool left = (s.oam & 0x4000) != 0;
      uint16_t xs = kOldSpeed, target = kOldTarget;
      if (e.x_speed >= 0) xs = target = static_cast<uint16_t>(left ? -e.x_speed : e.x_speed);
      if (e.target_0400) target = 0x0400;
      EXPECT_EQ(at(o, wram::Sprite_YSpeed, s.slot), e.y);
      EXPECT_EQ(at(o, wram::Sprite_XSpeed, s.slot), xs);
      EXPECT_EQ(at(o, wram::Sprite_TargetXSpeed, s.slot), target);
      const bool raise = e.signal && !(s.state_flags & 0x8000);
      EXPECT_EQ(at(o, wram::Level_StatusFlags), raise ? (s.events | 0x1000) : s.events);
      std::vector<Call> want;
      if (e.sound) want.push_back(call(kSoundAlt2, 0x005F, s.slot, 0x9123));
      EXPECT_EQ(calls(o), want);
      // No other actor moves.
      for (const uint16_t other : {uint16_t{2}, uint16_t{4}, uint16_t{6}}) {
        if (other == s.slot) continue;
        EXPECT_EQ(at(o, wram::Sprite_YSpeed, other), kOldY);
        EXPECT_EQ(at(o, wram::Sprite_TargetXSpeed, other), kOldTarget);
      }
      EXPECT_EQ(o.x, s.slot);
    }
  }
}

TEST_F(TakeoffSpeedTest, LaunchesBothCharactersWithStatesByTheOneUnderControl) {
  struct Row {
    uint16_t running, current, state2, state4;
  };
  const Row rows[] = {
      {6, 1, 3, 4}, {6, 2, 4, 3}, {6, 0, 4, 3}, {2, 1, 3, 4}, {4, 2, 4, 3}, {8, 0x0101, 4, 3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "running slot " << r.running << " current " << r.current);
    const auto start = [r](CpuState& c) {
      for (const uint16_t slot : {uint16_t{2}, uint16_t{4}, r.running}) {
        set16(static_cast<uint16_t>(wram::Sprite_YSpeed + slot), kOldY);
        set16(static_cast<uint16_t>(wram::Sprite_XSpeed + slot), kOldSpeed);
        set16(static_cast<uint16_t>(wram::Sprite_State + slot), 0x0077);
      }
      set16(wram::Game_CurrentPlayer, r.current);
      c.x = r.running;
    };
    const MachineOutcome o = run(0xBEA788, start);
    EXPECT_EQ(at(o, wram::Sprite_YSpeed, 2), 0x0A00);
    EXPECT_EQ(at(o, wram::Sprite_YSpeed, 4), 0x0A00);
    EXPECT_EQ(at(o, wram::Sprite_State, 2), r.state2);
    EXPECT_EQ(at(o, wram::Sprite_State, 4), r.state4);
    if (r.running != 2 && r.running != 4) {
      EXPECT_EQ(at(o, wram::Sprite_YSpeed, r.running), kOldY);
      EXPECT_EQ(at(o, wram::Sprite_State, r.running), 0x0077);
    }
    EXPECT_EQ(at(o, wram::Sprite_XSpeed, 2), kOldSpeed);
    EXPECT_EQ(at(o, wram::Sprite_XSpeed, 4), kOldSpeed);
    // The palettes are set up first, before any state is written.
    EXPECT_EQ(calls(o), std::vector<Call>{call(kPalettes, 0x9123, r.running, 0x9123)});
    EXPECT_EQ(o.x, 2);
    EXPECT_EQ(o.y, 4);
    if (r.current == 1) expect_cuts(0xBEA788, start);
  }
}

TEST_F(TakeoffSpeedTest, DeadlineCutsEndAsTheWholeRun) {
  for (const Effect& e : kEffects) {
    SCOPED_TRACE(testing::Message() << std::hex << "entry $" << e.entry);
    expect_cuts(e.entry, [](CpuState& c) { apply(kScenes[1], c); });
  }
  expect_cuts(0xBEA795, [](CpuState& c) {
    set16(wram::Game_CurrentPlayer, 2);
    c.x = 6;
  }, kCallKindJsr);
}

}  // namespace
