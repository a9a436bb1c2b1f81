// Callbacks any actor's scripts may name: the target X speed by the facing
// (the X speed untouched), the downward kick, the upward kick only on
// ground contact, the plain animation starts, the sound only inside the
// camera window, sound then spawn, shake then two spawns whatever the
// first gave, and the three that do nothing. Bodies against the
// interpreter on the same image; the expected words and calls are worked
// out from the stated effects.
#include "game/player_callbacks/tests/player_motion_fixture.h"

namespace {

using namespace player_motion_fixture;

constexpr uint32_t kFacingA = 0xBEB95F, kFacingB = 0xBEC346, kKickDown = 0xBEB719, kKickUp = 0xBEBC61,
                   kAnimF6 = 0xBEB978, kAnim3E = 0xBEBBDB, kWindowSound = 0xBEB911, kSoundSpawn = 0xBEB480,
                   kShakeSpawns = 0xBEC183, kEmptyA = 0xBEBEF8, kEmptyB = 0xBEBEF9, kEmptyC = 0xBEC198;
constexpr uint16_t kOld = 0x0F0F, kBusy = 0x0055;

struct Scene {
  uint32_t entry;
  uint16_t slot = 8, oam = 0, contact = 0, outside = 0;
  bool upper_full = false, lower_full = false;
};

struct After {
  uint16_t target = kOld, ys = kOld;
  std::vector<Call> calls;
  std::vector<std::pair<uint16_t, uint16_t>> created;  // slot, template
};

After model(const Scene& s) {
  After a;
  switch (s.entry) {
    case kFacingA:
    case kFacingB:
      a.target = (s.oam & 0x4000) ? 0xFC00 : 0x0400;
      break;
    case kKickDown:
      a.ys = 0xFA00;
      break;
    case kKickUp:
      if (s.contact & 1) a.ys = 0x0400;
      break;
    case kAnimF6:
      a.calls.push_back(call(kAnimStart, 0x00F6, s.slot, 0x9123));
      break;
    case kAnim3E:
      a.calls.push_back(call(kAnimStart, 0x003E, s.slot, 0x9123));
      break;
    case kWindowSound:
      a.calls.push_back(call(kWindowTest, 0x9123, s.slot, 0x9123));
      // The window test "returns with X = dp $82; A and dp $76 are
      // changed" (Y kept); the sound takes only A.
      if (!(s.outside & 1)) a.calls.push_back(call(kSoundAlt2, 0x0010, s.slot, 0x9123));
      break;
    case kSoundSpawn:
      a.calls.push_back(call(kSound, 0x0003, s.slot, 0x9123));
      // The sound entry keeps X and Y but not A; the spawn takes only Y.
      a.calls.push_back(call(kSpawnLowerGfx, qel_test::kSpoiledA, s.slot, 0x8611));
      if (!s.lower_full) a.created.push_back({2, 0x8611});
      break;
    case kShakeSpawns:
      a.calls.push_back(call(kShake, 0x0200, s.slot, 0x9123));
      // The shake keeps X and Y but not A; the spawn takes only Y.
      a.calls.push_back(call(kSpawnUpper, qel_test::kSpoiledA, s.slot, 0x86B3));
      a.calls.push_back(call(kSpawnUpper, 0x0000, 0, 0x86CB));
      if (!s.upper_full) {
        a.created.push_back({30, 0x86B3});
        a.created.push_back({32, 0x86CB});
      }
      break;
  }
  return a;
}

const Scene kScenes[] = {
    {kFacingA, 8, 0x4000},       {kFacingA, 2, 0xBFFF},        {kFacingA, 8, 0x0000},
    {kFacingB, 4, 0x4000},       {kFacingB, 8, 0x3FFF},        {kKickDown, 8},
    {kKickUp, 8, 0, 0x0001},     {kKickUp, 2, 0, 0xFFFF},      {kKickUp, 8, 0, 0xFFFE},
    {kKickUp, 8, 0, 0x0000},     {kAnimF6, 8},                 {kAnim3E, 2},
    {kWindowSound, 8, 0, 0, 0},  {kWindowSound, 8, 0, 0, 1},   {kSoundSpawn, 8},
    {kSoundSpawn, 8, 0, 0, 0, false, true},                    {kShakeSpawns, 8},
    {kShakeSpawns, 8, 0, 0, 0, true, false},                   {kEmptyA, 8},
    {kEmptyB, 2},                {kEmptyC, 4},
};

void apply(const Scene& s, CpuState& c) {
  set16(wram::Sprite_CurrentSlot, s.slot);
  set16(kWindowCarry, s.outside);
  for (uint16_t slot = 2; slot <= 50; slot = static_cast<uint16_t>(slot + 2)) {
    set16(static_cast<uint16_t>(wram::Sprite_TargetXSpeed + slot), kOld);
    set16(static_cast<uint16_t>(wram::Sprite_XSpeed + slot), kOld);
    set16(static_cast<uint16_t>(wram::Sprite_YSpeed + slot), kOld);
    set16(static_cast<uint16_t>(wram::Sprite_OamAttr + slot), slot == s.slot ? s.oam : 0x4000);
    set16(static_cast<uint16_t>(wram::Sprite_ContactFlags + slot), slot == s.slot ? s.contact : 0x0001);
    const bool full = slot < 30 ? s.lower_full : s.upper_full;
    set16(static_cast<uint16_t>(wram::Sprite_Type + slot), (full || slot == s.slot) ? kBusy : 0);
  }
  c.x = s.slot;
}

class ActorMotionTest : public MotionTest {};

TEST_F(ActorMotionTest, WorkOnTheRunningActorAndGlobalEffectsOnly) {
  for (const Scene& s : kScenes) {
    SCOPED_TRACE(testing::Message() << std::hex << "entry $" << s.entry << " slot " << s.slot << " oam $" << s.oam
                                    << " contact $" << s.contact << " outside " << s.outside);
    const auto start = [s](CpuState& c) { apply(s, c); };
    const MachineOutcome o = run(s.entry, start);
    const After a = model(s);
    // Every word the callback is not stated to write stays as it was.
    EXPECT_EQ(at(o, wram::Sprite_TargetXSpeed, s.slot), a.target);
    EXPECT_EQ(at(o, wram::Sprite_YSpeed, s.slot), a.ys);
    EXPECT_EQ(at(o, wram::Sprite_XSpeed, s.slot), kOld);
    std::vector<Call> got = calls(o);
    std::vector<Call> want = a.calls;
    if (s.entry == kShakeSpawns && got.size() == 3) {
      // After a spawn, A and X are what the spawn entry left.
      got[2].a = got[2].x = 0;
    }
    EXPECT_EQ(got, want);
    for (uint16_t slot = 2; slot <= 50; slot = static_cast<uint16_t>(slot + 2)) {
      const bool full = slot < 30 ? s.lower_full : s.upper_full;
      uint16_t expect = (full || slot == s.slot) ? kBusy : 0;
      for (const auto& [at_slot, templ] : a.created) {
        if (at_slot == slot) expect = templ;
      }
      EXPECT_EQ(at(o, wram::Sprite_Type, slot), expect) << "slot " << slot;
      if (slot != s.slot) {
        EXPECT_EQ(at(o, wram::Sprite_TargetXSpeed, slot), kOld);
        EXPECT_EQ(at(o, wram::Sprite_YSpeed, slot), kOld);
      }
    }
    // From the pattern only the stated word of the running actor and the
    // spawns' results (the new actors' types, `Sprite_NewSlot`) change.
    std::vector<qel_test::Cells> results;
    if (a.target != kOld) results.push_back(qel_test::field_cells(wram::Sprite_TargetXSpeed, s.slot));
    if (a.ys != kOld) results.push_back(qel_test::field_cells(wram::Sprite_YSpeed, s.slot));
    if (s.entry == kSoundSpawn || s.entry == kShakeSpawns) results.push_back(qel_test::wram_cells(wram::Sprite_NewSlot));
    for (const auto& [at_slot, templ] : a.created) results.push_back(qel_test::field_cells(wram::Sprite_Type, at_slot));
    expect_declared(s.entry, start, {.results = results});
  }
}

TEST_F(ActorMotionTest, EmptyCallbacksLeaveEverythingAsItWas) {
  for (const uint32_t entry : {kEmptyA, kEmptyB, kEmptyC}) {
    SCOPED_TRACE(entry);
    const auto start = [](CpuState& c) {
      apply({kEmptyA, 6, 0x4000, 0x0001}, c);
      c.a = 0x1357;
      c.y = 0x2468;
    };
    const MachineOutcome o = run(entry, start);
    EXPECT_EQ(o.a, 0x1357);
    EXPECT_EQ(o.x, 6);
    EXPECT_EQ(o.y, 0x2468);
    EXPECT_TRUE(calls(o).empty());
  }
}

TEST_F(ActorMotionTest, DeadlineCutsEndAsTheWholeRun) {
  for (const Scene& s : kScenes) {
    SCOPED_TRACE(testing::Message() << std::hex << "entry $" << s.entry);
    expect_cuts(s.entry, [s](CpuState& c) { apply(s, c); });
  }
}

}  // namespace
