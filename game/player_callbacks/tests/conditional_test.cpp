// Conditional callbacks of the player characters: the end of an action
// (normal speed; state 0 unless the partner runs), the two ways into the
// standing choice, the touch-down sound by the contact bits and the slot,
// the animation by the ground value against the level's limit, the fixed
// requests, and the hook that requests $55 unless Down was pressed on this
// frame. Bodies against the interpreter on the same image; the expected
// words and calls are worked out from the stated conditions.
#include "game/player_callbacks/tests/player_motion_fixture.h"

namespace {

using namespace player_motion_fixture;

constexpr uint32_t kEndAction = 0xBEA715, kYStand = 0xBEA724, kContactSound = 0xBEA737, kClimb = 0xBEA765,
                   kPartnerStand = 0xBEA778, kAnimOne = 0xBEA8C7, kAnim57 = 0xBEACE5, kDownHook = 0xBEABCE;
constexpr uint16_t kOldState = 0x0021, kOldSpeed = 0x0080;

struct Scene {
  uint32_t entry;
  uint16_t slot = 2, state_flags = 0, flags = 0, pad = 0, contact = 0, ground = 0, limit = 6;
  uint16_t ci() const { return static_cast<uint16_t>(slot == 4 ? 2 : 0); }
};

struct After {
  uint16_t state = kOldState, speed = kOldSpeed;
  std::vector<Call> calls;
};

After model(const Scene& s) {
  After a;
  const bool partner = (s.state_flags & 0x8000) != 0;
  const auto request = [&](uint16_t n) { a.calls.push_back(call(kSetAnimation, n, s.slot, 0x9123)); };
  switch (s.entry) {
    case kEndAction:
      a.speed = 0x0100;
      if (!partner) a.state = 0;
      break;
    case kYStand:
      if (!partner && (s.flags & 0x0004)) a.calls.push_back(call(kStandTwo, 0x0004, s.slot, s.ci()));
      break;
    case kPartnerStand:
      if (partner) {
        request(1);
      } else {
        a.calls.push_back(call(kStandChoice, s.state_flags, s.slot, 0x9123));
      }
      break;
    case kContactSound:
      if ((s.contact & 0x1011) == 0x0001) a.calls.push_back(call(kSound, s.slot == 2 ? 0x64 : 0x33, s.slot, 0x9123));
      break;
    case kClimb:
      if (static_cast<int16_t>((s.ground & 7) - s.limit) >= 0) request(0x15);
      break;
    case kAnimOne:
      request(1);
      break;
    case kAnim57:
      request(0x57);
      break;
    case kDownHook:
      if (!(s.pad & 0x0400)) a.calls.push_back(call(kSetAnimation, 0x55, s.slot, s.ci()));
      break;
  }
  return a;
}

const Scene kScenes[] = {
    {kEndAction},
    {kEndAction, 4, 0x8000},
    {kEndAction, 2, 0x7FFF},
    {kYStand, 2, 0x0000, 0x0004},
    {kYStand, 4, 0x0000, 0x0004},
    {kYStand, 2, 0x0000, 0x0003},
    {kYStand, 2, 0x8000, 0x0004},
    {kPartnerStand, 2, 0x8000, 0xFFFF},
    {kPartnerStand, 4, 0x8000},
    {kPartnerStand, 2, 0x0000, 0x0004},
    {kPartnerStand, 4, 0x4001},
    {kContactSound, 2, 0, 0, 0, 0x0001},
    {kContactSound, 2, 0, 0, 0, 0x0003},
    {kContactSound, 4, 0, 0, 0, 0x0101},
    {kContactSound, 6, 0, 0, 0, 0xEEEF},
    {kContactSound, 2, 0, 0, 0, 0x0000},
    {kContactSound, 2, 0, 0, 0, 0x0011},
    {kContactSound, 4, 0, 0, 0, 0x1001},
    {kContactSound, 2, 0, 0, 0, 0x0010},
    {kClimb, 2, 0, 0, 0, 0, 0x0005, 6},
    {kClimb, 2, 0, 0, 0, 0, 0x000D, 6},
    {kClimb, 2, 0, 0, 0, 0, 0x0006, 6},
    {kClimb, 4, 0, 0, 0, 0, 0x0007, 6},
    {kClimb, 2, 0, 0, 0, 0, 0x000E, 6},
    {kClimb, 2, 0, 0, 0, 0, 0x0005, 5},
    {kClimb, 2, 0, 0, 0, 0, 0xFFF8, 5},
    {kAnimOne, 4},
    {kAnim57, 2},
    {kDownHook, 2, 0, 0, 0x0400},
    {kDownHook, 4, 0, 0, 0xFFFF},
    {kDownHook, 2, 0, 0, 0xFBFF},
    {kDownHook, 4, 0, 0, 0x0000},
};

void apply(const Scene& s, CpuState& c) {
  set16(wram::Sprite_CurrentSlot, s.slot);
  set16(wram::Player_CharIndex, s.ci());
  set16(wram::Level_StepClassLimit, s.limit);
  set16(static_cast<uint16_t>(wram::Player_CharFlags + s.ci()), s.flags);
  set16(static_cast<uint16_t>(wram::Player_HeldButtons + s.ci()), s.pad);
  // The other character's words say the opposite.
  set16(static_cast<uint16_t>(wram::Player_CharFlags + (s.ci() ^ 2)), static_cast<uint16_t>(~s.flags));
  set16(static_cast<uint16_t>(wram::Player_HeldButtons + (s.ci() ^ 2)), static_cast<uint16_t>(~s.pad));
  set16(static_cast<uint16_t>(wram::Sprite_State + s.slot), kOldState);
  set16(static_cast<uint16_t>(wram::Sprite_AnimSpeed + s.slot), kOldSpeed);
  set16(static_cast<uint16_t>(wram::Sprite_StateFlags + s.slot), s.state_flags);
  set16(static_cast<uint16_t>(wram::Sprite_ContactFlags + s.slot), s.contact);
  set16(static_cast<uint16_t>(wram::Sprite_SlopeFlags + s.slot), s.ground);
  c.x = s.slot;
}

class ConditionalTest : public MotionTest {};

TEST_F(ConditionalTest, ActOnlyUnderTheirConditions) {
  for (const Scene& s : kScenes) {
    SCOPED_TRACE(testing::Message() << std::hex << "entry $" << s.entry << " slot " << s.slot << " flags $"
                                    << s.state_flags << " $" << s.flags << " pad $" << s.pad << " contact $"
                                    << s.contact << " ground $" << s.ground << " limit " << s.limit);
    const MachineOutcome o = run(s.entry, [s](CpuState& c) { apply(s, c); });
    const After a = model(s);
    EXPECT_EQ(at(o, wram::Sprite_State, s.slot), a.state);
    EXPECT_EQ(at(o, wram::Sprite_AnimSpeed, s.slot), a.speed);
    EXPECT_EQ(at(o, wram::Player_CharFlags, s.ci()), s.flags);
    EXPECT_EQ(calls(o), a.calls);
    // From the pattern only the end of an action writes: "normal speed;
    // state 0 unless the partner runs". The others act through their calls.
    std::vector<qel_test::Cells> results;
    if (s.entry == kEndAction) {
      results = {qel_test::field_cells(wram::Sprite_AnimSpeed, s.slot), qel_test::field_cells(wram::Sprite_State, s.slot)};
    }
    expect_declared(s.entry, [s](CpuState& c) { apply(s, c); }, {.results = results});
  }
}

TEST_F(ConditionalTest, DeadlineCutsEndAsTheWholeRun) {
  for (const Scene& s : {kScenes[0], kScenes[3], kScenes[7], kScenes[9], kScenes[11], kScenes[13], kScenes[15],
                         kScenes[21], kScenes[26], kScenes[27], kScenes[28], kScenes[31]}) {
    SCOPED_TRACE(testing::Message() << std::hex << "entry $" << s.entry);
    expect_cuts(s.entry, [s](CpuState& c) { apply(s, c); });
  }
}

}  // namespace
