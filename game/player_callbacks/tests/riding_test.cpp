// Riding callbacks: the buddy and rider animation calls with their
// numbers, the two riding states, the riding stop below |X speed| $30
// (unsigned, so $8000 never stops), the riding state and animation by the
// buddy's type, and the run check hook: the effect spawns at exactly $0380
// (type $09, templates by bit 2 of the frame counter) or $0400 (type $0A)
// on every fourth frame while the speed holds, then the turn when the
// target direction and the facing disagree. Bodies against the
// interpreter on the same image; the expected words and calls are worked
// out from the stated steps.
#include "game/player_callbacks/tests/player_motion_fixture.h"

namespace {

using namespace player_motion_fixture;

constexpr uint32_t kBuddy1B = 0xBEBAF9, kBuddy1C = 0xBEBB00, kBuddy1D = 0xBEBB07, kBuddy5B = 0xBEBC97,
                   kRider3F = 0xBEBB5F, kState30 = 0xBEBBF8, kState14 = 0xBEC199, kStop = 0xBEBE1E,
                   kRideState = 0xBEBE4F, kRunCheck = 0xBEBD93;
constexpr uint16_t kBuddySlot = 0x0010, kOldState = 0x0021, kOldScratch = 0xDEAD;

struct Scene {
  uint32_t entry;
  uint16_t slot = 2, type = 9, target = 0, xs = 0, oam = 0, frame = 0, state_flags = 0;
  uint16_t ci() const { return static_cast<uint16_t>(slot == 4 ? 2 : 0); }
};

struct After {
  uint16_t state = kOldState, scratch = kOldScratch, spawned = 0;
  std::vector<Call> calls;
};

uint16_t magnitude(uint16_t v) { return (v & 0x8000) ? static_cast<uint16_t>(-v) : v; }

After model(const Scene& s) {
  After a;
  const auto rider = [&](uint16_t n, uint16_t y) { a.calls.push_back(call(kRiderAnim, n, s.slot, y)); };
  const auto buddy = [&](uint16_t n) { a.calls.push_back(call(kBuddyAnim, n, s.slot, 0x9123)); };
  switch (s.entry) {
    case kBuddy1B: buddy(0x1B); break;
    case kBuddy1C: buddy(0x1C); break;
    case kBuddy1D: buddy(0x1D); break;
    case kBuddy5B: buddy(0x5B); break;
    case kRider3F: rider(0x3F, 0x9123); break;
    case kState30: a.state = 0x30; break;
    case kState14: a.state = 0x14; break;
    case kStop:
      if (!(s.state_flags & 0x8000) && magnitude(s.xs) < 0x30) rider(0x1E, 0x9123);
      break;
    case kRideState:
      a.state = s.type == 0x0C ? 0x30 : 0x14;
      rider(0x1E, kBuddySlot);
      break;
    case kRunCheck: {
      if (s.target == 0) break;
      uint16_t y = 0x9123;
      if (s.target == s.xs) {
        const uint16_t m = magnitude(s.target);
        a.scratch = m;
        y = kBuddySlot;
        const bool fourth = (s.frame & 3) == 0;
        uint16_t templ = 0, acc = 0;
        if (s.type == 0x09 && m == 0x0380 && fourth) {
          templ = (s.frame & 4) ? 0x8663 : 0x8677;
          acc = s.frame & 4;
        }
        if (s.type == 0x0A && m == 0x0400 && fourth) templ = 0x8663;
        if (templ) {
          a.calls.push_back(call(kSpawnUpper, acc, s.slot, templ));
          a.spawned = templ;
          y = qel_test::kSpoiledY;  // the spawn keeps no Y; the rider's request takes none
        }
      }
      if (((s.oam << 1) ^ s.target) & 0x8000) rider(0x2A, y);
      break;
    }
  }
  return a;
}

const Scene kScenes[] = {
    {kBuddy1B}, {kBuddy1C, 4}, {kBuddy1D}, {kBuddy5B, 4}, {kRider3F, 4, 0x0B}, {kState30, 4}, {kState14},
    // Riding stop.
    {.entry = kStop, .xs = 0x002F},
    {.entry = kStop, .xs = 0xFFD1},
    {.entry = kStop, .xs = 0x0030},
    {.entry = kStop, .xs = 0xFFD0},
    {.entry = kStop, .xs = 0x8000},
    {.entry = kStop, .slot = 4, .xs = 0x0000},
    {.entry = kStop, .xs = 0x0000, .state_flags = 0x8000},
    // Riding state and animation.
    {.entry = kRideState, .type = 0x0C},
    {.entry = kRideState, .slot = 4, .type = 0x09},
    {.entry = kRideState, .type = 0x0B},
    // Run check: no target.
    {.entry = kRunCheck, .target = 0, .xs = 0x0380, .oam = 0x4000},
    // Type $09 at -$0380 facing left: templates by bit 2 on every fourth frame.
    {.entry = kRunCheck, .target = 0xFC80, .xs = 0xFC80, .oam = 0x4000, .frame = 0x0004},
    {.entry = kRunCheck, .target = 0xFC80, .xs = 0xFC80, .oam = 0x4000, .frame = 0x0008},
    {.entry = kRunCheck, .slot = 4, .target = 0x0380, .xs = 0x0380, .frame = 0x0001},
    {.entry = kRunCheck, .target = 0x0380, .xs = 0x0380, .frame = 0x0006},
    {.entry = kRunCheck, .target = 0x0380, .xs = 0x0380, .frame = 0xFFFC},
    {.entry = kRunCheck, .target = 0x037F, .xs = 0x037F, .frame = 0x0000},
    {.entry = kRunCheck, .target = 0x0381, .xs = 0x0381, .frame = 0x0004},
    // Still accelerating: no spawn, no scratch.
    {.entry = kRunCheck, .target = 0x0380, .xs = 0x0300, .frame = 0x0004},
    // Type $0A at exactly $0400.
    {.entry = kRunCheck, .type = 0x0A, .target = 0x0400, .xs = 0x0400, .frame = 0x0004},
    {.entry = kRunCheck, .slot = 4, .type = 0x0A, .target = 0xFC00, .xs = 0xFC00, .oam = 0x4000, .frame = 0x0008},
    {.entry = kRunCheck, .type = 0x0A, .target = 0x0400, .xs = 0x0400, .frame = 0x0002},
    {.entry = kRunCheck, .type = 0x0A, .target = 0x0380, .xs = 0x0380, .frame = 0x0000},
    // Types $0B and $0C: no spawn, the turn test still runs.
    {.entry = kRunCheck, .type = 0x0B, .target = 0x0380, .xs = 0x0380, .oam = 0x4000, .frame = 0x0000},
    {.entry = kRunCheck, .type = 0x0C, .target = 0x0400, .xs = 0x0400, .oam = 0x0000, .frame = 0x0000},
    // The turn: against the facing, also while accelerating.
    {.entry = kRunCheck, .target = 0x0400, .xs = 0x0000, .oam = 0x4000},
    {.entry = kRunCheck, .target = 0xFC00, .xs = 0x0100, .oam = 0x0000},
    {.entry = kRunCheck, .slot = 4, .type = 0x0C, .target = 0xFC00, .xs = 0xFC00, .oam = 0xBFFF},
    {.entry = kRunCheck, .target = 0x0400, .xs = 0x0400, .oam = 0xBFFF, .frame = 0x0004},
    {.entry = kRunCheck, .type = 0x09, .target = 0x0380, .xs = 0x0380, .oam = 0x4000, .frame = 0x0000},
};

void apply(const Scene& s, CpuState& c) {
  set16(wram::Sprite_CurrentSlot, s.slot);
  set16(wram::Player_CharIndex, s.ci());
  set16(wram::FrameCounter, s.frame);
  set16(wram::Camera_Work, kOldScratch);
  set16(static_cast<uint16_t>(wram::Buddy_Slot1 + s.ci()), kBuddySlot);
  set16(static_cast<uint16_t>(wram::Buddy_Slot1 + (s.ci() ^ 2)), 0x0030);
  for (uint16_t slot = 2; slot <= 50; slot = static_cast<uint16_t>(slot + 2)) {
    // Upper slots from 30 free; the other character's buddy claims a type
    // the rider's own must not be mistaken for.
    set16(static_cast<uint16_t>(wram::Sprite_Type + slot), slot >= 30 && slot != 0x30 ? 0 : 0x0055);
    set16(static_cast<uint16_t>(wram::Sprite_State + slot), kOldState);
    set16(static_cast<uint16_t>(wram::Sprite_StateFlags + slot), 0);
  }
  set16(static_cast<uint16_t>(wram::Sprite_Type + kBuddySlot), s.type);
  set16(static_cast<uint16_t>(wram::Sprite_Type + 0x30), 0x000B);
  set16(static_cast<uint16_t>(wram::Sprite_TargetXSpeed + s.slot), s.target);
  set16(static_cast<uint16_t>(wram::Sprite_XSpeed + s.slot), s.xs);
  set16(static_cast<uint16_t>(wram::Sprite_OamAttr + s.slot), s.oam);
  set16(static_cast<uint16_t>(wram::Sprite_StateFlags + s.slot), s.state_flags);
  c.x = s.slot;
}

class RidingTest : public MotionTest {};

TEST_F(RidingTest, RidersAndBuddiesAnimateByTheStatedRules) {
  for (const Scene& s : kScenes) {
    SCOPED_TRACE(testing::Message() << std::hex << "entry $" << s.entry << " slot " << s.slot << " type $" << s.type
                                    << " target $" << s.target << " X speed $" << s.xs << " oam $" << s.oam
                                    << " frame $" << s.frame << " flags $" << s.state_flags);
    const MachineOutcome o = run(s.entry, [s](CpuState& c) { apply(s, c); });
    const After a = model(s);
    EXPECT_EQ(at(o, wram::Sprite_State, s.slot), a.state);
    EXPECT_EQ(at(o, wram::Camera_Work), a.scratch);
    // The turn request gets the slot from DP $82 even after a spawn.
    EXPECT_EQ(calls(o), a.calls);
    EXPECT_EQ(at(o, wram::Sprite_Type, 30), a.spawned);
    EXPECT_EQ(at(o, wram::Sprite_Type, 32), 0);
    EXPECT_EQ(at(o, wram::Sprite_XSpeed, s.slot), s.xs);
    EXPECT_EQ(at(o, wram::Sprite_TargetXSpeed, s.slot), s.target);
    // From the pattern only the state, the run check's speed word and the
    // spawn's results (the new actor's type, `Sprite_NewSlot`) change.
    std::vector<qel_test::Cells> results;
    if (a.state != kOldState) results.push_back(qel_test::field_cells(wram::Sprite_State, s.slot));
    if (a.scratch != kOldScratch) results.push_back(qel_test::wram_cells(wram::Camera_Work));
    if (a.spawned != 0) {
      results.push_back(qel_test::field_cells(wram::Sprite_Type, 30));
      results.push_back(qel_test::wram_cells(wram::Sprite_NewSlot));
    }
    expect_declared(s.entry, [s](CpuState& c) { apply(s, c); }, {.results = results});
  }
}

TEST_F(RidingTest, DeadlineCutsEndAsTheWholeRun) {
  for (const Scene& s : kScenes) {
    SCOPED_TRACE(testing::Message() << std::hex << "entry $" << s.entry);
    expect_cuts(s.entry, [s](CpuState& c) { apply(s, c); });
  }
  // The helpers on their own, entered by a near call with DP $76 set, and
  // the shared return and the second spawn that they branch to.
  for (const uint32_t helper : {0xBEBDE3u, 0xBEBE08u, 0xBEBDFFu, 0xBEBE00u}) {
    for (const uint16_t mag : {uint16_t{0x0380}, uint16_t{0x0400}}) {
      expect_cuts(helper, [mag](CpuState& c) {
        apply({.entry = kRunCheck, .frame = 0x0004}, c);
        set16(wram::Camera_Work, mag);
      }, kCallKindJsr);
    }
  }
}

}  // namespace
