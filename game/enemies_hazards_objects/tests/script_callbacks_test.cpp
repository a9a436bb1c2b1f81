// Animation-script callbacks: the patrol turn at home - high extent + $40
// (flipped) and home + low extent - $40 (not flipped), the throw of a child
// from template $F483 toward the thrower's facing, and the start of a move
// with the linked actor's speed added and an unsigned cap at $0800. Every
// run is the body against the interpreter on the same image; the expected
// values are computed here from the stated rules.
#include "game/enemies_hazards_objects/tests/stonegat_fixture.h"

namespace {

using namespace stonegat_fixture;

constexpr uint32_t kPatrol = 0xB6DA53, kThrow = 0xB6DA8D, kStartMove = 0xB6DAC8;
constexpr uint16_t kFlip = 0x4000;

TEST_F(StonegatScriptTest, AnimationScriptsTurnActorsAtTheirPatrolLimits) {
  struct Case {
    uint16_t home, extents, x;
    bool flipped;
  };
  const Case cases[] = {
      // Home $0200, low extent $60, high $30: limits $0220 and $0210.
      {0x0200, 0x3060, 0x0220, false}, {0x0200, 0x3060, 0x0221, false}, {0x0200, 0x3060, 0x0100, false},
      {0x0200, 0x3060, 0x0211, true},  {0x0200, 0x3060, 0x0210, true},  {0x0200, 0x3060, 0x0300, true},
      // Extents below $40 put the limit beyond the home X: turn at home.
      {0x0200, 0x3020, 0x0200, false}, {0x0200, 0x1060, 0x0200, true},
      // Flipped, home $0020, high $80: the limit wraps to $FFE0.
      {0x0020, 0x8000, 0x0020, true},  {0x0020, 0x8000, 0x0800, true},  {0x0020, 0x8000, 0xFFE1, true},
      // Not flipped, home $FFF0, low $80: the limit wraps to $0030.
      {0xFFF0, 0x0080, 0x0031, false}, {0xFFF0, 0x0080, 0x0030, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(hex_word(k.home) + " " + hex_word(k.extents) + " " + hex_word(k.x) + (k.flipped ? " flipped" : ""));
    const uint16_t attr = static_cast<uint16_t>(0x3123 | (k.flipped ? kFlip : 0));
    // Nothing changes but the facing.
    const MachineOutcome o = run_checked(
        kPatrol, false,
        [&] {
          set16(wram::Sprite_Var1375 + slot, k.home);
          set16(wram::Sprite_Var13E9 + slot, k.extents);
          set16(wram::Sprite_XPos + slot, k.x);
          set16(wram::Sprite_OamAttr + slot, attr);
          set16(wram::Sprite_Var13E9 + slot + 2, 0xEEEE);  // the next slot's word
        },
        {word_of(wram::Sprite_OamAttr, slot)});
    bool turns;
    if (k.flipped) {
      const uint16_t limit = static_cast<uint16_t>(k.home - (k.extents >> 8) + 0x40);
      turns = limit >= k.x;
    } else {
      const uint16_t limit = static_cast<uint16_t>(k.home + (k.extents & 0xFF) - 0x40);
      turns = limit < k.x;
    }
    EXPECT_EQ(field(o, wram::Sprite_OamAttr, slot), turns ? (attr ^ kFlip) : attr);
    EXPECT_EQ(field(o, wram::Sprite_XPos, slot), k.x);
    EXPECT_TRUE(calls(o).empty());
  }
}

TEST_F(StonegatScriptTest, AnimationScriptsThrowChildActors) {
  const uint16_t child = 0x0014, link = 0x0010;
  for (const bool flipped : {false, true}) {
    SCOPED_TRACE(flipped);
    // The child's words the throw names and the dressing stand-in writes,
    // the thrower's two speeds and height, DP $86 and the dressing's note.
    std::vector<qel_test::Cells> changes = {qel_test::dp_cells(0x86), qel_test::wram_cells(kDressIndex),
                                            word_of(wram::Sprite_XSpeed, slot), word_of(wram::Sprite_TargetXSpeed, slot),
                                            word_of(wram::Sprite_YPos, slot)};
    for (const uint16_t base : {wram::Sprite_Var14C5, wram::Sprite_Pose, wram::Sprite_YPos, wram::Sprite_Var14F9,
                                wram::Sprite_XSpeed, wram::Sprite_YSpeed, wram::Sprite_XPos}) {
      changes.push_back(word_of(base, child));
    }
    const MachineOutcome o = run_checked(
        kThrow, false,
        [&] {
          set16(kSpawnFails, 0);
          set16(kSpawnSlot, child);
          set16(wram::Sprite_OamAttr + slot, static_cast<uint16_t>(0x2001 | (flipped ? kFlip : 0)));
          set16(wram::Sprite_YPos + slot, 0x0345);
          set16(wram::Sprite_Var14F9 + slot, link);
          set16(wram::Sprite_XSpeed + slot, 0x0280);
          set16(wram::Sprite_TargetXSpeed + slot, 0x0300);
          set16(wram::Sprite_XSpeed + child, 0x1111);
          set16(wram::Sprite_YSpeed + child, 0x2222);
        },
        changes);
    const std::vector<Call> log = calls(o);
    ASSERT_EQ(ids(log), (std::vector<uint16_t>{id(kSpawn), id(kDress)}));
    EXPECT_EQ(log[0].y, 0xF483);
    EXPECT_EQ(log[1].a, 0x000F);
    EXPECT_EQ(log[1].x, child);
    EXPECT_EQ(at(o, kDressIndex), 0x000F);
    EXPECT_EQ(field(o, wram::Sprite_Var14C5, child), 0x000F);
    EXPECT_EQ(field(o, wram::Sprite_Pose, child), kDressedPose);
    // The thrower's height replaces the one the dressing gave.
    EXPECT_EQ(field(o, wram::Sprite_YPos, child), 0x0345);
    EXPECT_EQ(field(o, wram::Sprite_Var14F9, child), link);
    EXPECT_EQ(field(o, wram::Sprite_XSpeed, child), flipped ? 0xFD00 : 0x0300);
    EXPECT_EQ(field(o, wram::Sprite_YSpeed, child), 0x0600);
    EXPECT_EQ(field(o, wram::Sprite_XSpeed, slot), 0);
    EXPECT_EQ(field(o, wram::Sprite_TargetXSpeed, slot), 0);
    EXPECT_EQ(field(o, wram::Sprite_YPos, slot), 0x0345);
  }
}

TEST_F(StonegatScriptTest, ThrowWithNoFreeSlotLeavesTheThrowerMoving) {
  const MachineOutcome o = run(kThrow, false, [&] {
    set16(kSpawnFails, 1);
    set16(wram::Sprite_XSpeed + slot, 0x0280);
    set16(wram::Sprite_TargetXSpeed + slot, 0x0300);
    set16(wram::Sprite_Var14C5, 0x5555);
  });
  EXPECT_EQ(ids(calls(o)), (std::vector<uint16_t>{id(kSpawn)}));
  EXPECT_EQ(field(o, wram::Sprite_XSpeed, slot), 0x0280);
  EXPECT_EQ(field(o, wram::Sprite_TargetXSpeed, slot), 0x0300);
  EXPECT_EQ(at(o, wram::Sprite_Var14C5), 0x5555);
}

TEST_F(StonegatScriptTest, AnimationScriptsStartActorsMovingWithTheLinkedSpeed) {
  const uint16_t link = 0x0010;
  struct Case {
    uint16_t magnitude, linked;
  };
  const Case cases[] = {{0xFF00, 0x0000}, {0x0100, 0xFE00}, {0x0700, 0x0200}, {0x0300, 0x0100},
                        {0x8000, 0x0000}, {0x07FF, 0x0000}, {0x0000, 0x0800}};
  for (const Case& k : cases) {
    for (const bool flipped : {false, true}) {
      SCOPED_TRACE(hex_word(k.magnitude) + " " + hex_word(k.linked) + (flipped ? " flipped" : ""));
      const MachineOutcome o = run_checked(
          kStartMove, false,
          [&] {
            set16(wram::Sprite_Var145D + slot, k.magnitude);
            set16(wram::Sprite_Var14F9 + slot, link);
            set16(wram::Sprite_XSpeed + link, k.linked);
            set16(wram::Sprite_OamAttr + slot, flipped ? kFlip : 0);
            set16(wram::Sprite_State + slot, 4);
          },
          {word_of(wram::Sprite_Var145D, slot), word_of(wram::Sprite_TargetXSpeed, slot),
           word_of(wram::Sprite_State, slot), word_of(wram::Sprite_Animation, slot)});
      const uint16_t size = (k.magnitude & 0x8000) ? static_cast<uint16_t>(0 - k.magnitude) : k.magnitude;
      uint16_t sum = static_cast<uint16_t>(size + k.linked);
      if (sum >= 0x0800) sum = 0x0800;
      EXPECT_EQ(field(o, wram::Sprite_Var145D, slot), sum);
      EXPECT_EQ(field(o, wram::Sprite_TargetXSpeed, slot), flipped ? static_cast<uint16_t>(0 - sum) : sum);
      EXPECT_EQ(field(o, wram::Sprite_State, slot), 1);
      const std::vector<Call> log = calls(o);
      ASSERT_EQ(ids(log), (std::vector<uint16_t>{id(kAnimStart)}));
      EXPECT_EQ(log[0].a, 0x0109);
      EXPECT_EQ(log[0].state, 4);  // the state is written after the start
      EXPECT_EQ(field(o, wram::Sprite_Animation, slot), 0x0109);
    }
  }
}

TEST_F(StonegatScriptTest, ScriptCallbackCutsYieldOnlyAtTheirBlockStartsAndEndAsTheWholeRun) {
  struct Case {
    uint32_t entry;
    std::function<void()> world;
    std::vector<uint32_t> points;
  };
  const uint16_t s = slot;
  // A patrol from X $0200 with the range word $3060, at `x`, facing by `attr`.
  const auto patrol = [s](uint16_t x, uint16_t attr) {
    return [s, x, attr] {
      set16(wram::Sprite_Var1375 + s, 0x0200);
      set16(wram::Sprite_Var13E9 + s, 0x3060);
      set16(wram::Sprite_XPos + s, x);
      if (attr != 0) set16(wram::Sprite_OamAttr + s, attr);
    };
  };
  const std::vector<Case> cases = {
      {kPatrol, patrol(0x0210, kFlip), {0xB6DA53, 0xB6DA58, 0xB6DA83, 0xB6DA8C}},
      {kPatrol, patrol(0x0300, kFlip), {0xB6DA53, 0xB6DA58, 0xB6DA6E, 0xB6DA8C}},
      {kPatrol, patrol(0x0100, 0), {0xB6DA53, 0xB6DA70, 0xB6DA8C}},
      {kThrow,
       [s] {
         set16(kSpawnSlot, 0x0014);
         set16(wram::Sprite_OamAttr + s, kFlip);
       },
       {0xB6DA8D, 0xB6DA94, 0xB6DA9F, 0xB6DABB, 0xB6DABE}},
      {kThrow, [] { set16(kSpawnSlot, 0x0014); }, {0xB6DA8D, 0xB6DA94, 0xB6DA9F, 0xB6DABE}},
      {kStartMove,
       [s] {
         set16(wram::Sprite_Var145D + s, 0xFA00);
         set16(wram::Sprite_Var14F9 + s, 0x0010);
         set16(wram::Sprite_XSpeed + 0x0010, 0x0400);
         set16(wram::Sprite_OamAttr + s, kFlip);
       },
       {0xB6DAC8, 0xB6DACF, 0xB6DADA, 0xB6DADE, 0xB6DAEA, 0xB6DAED, 0xB6DAF0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(hex_word(k.entry));
    const std::vector<uint32_t> yields = cut_yields(k.entry, false, k.world);
    for (const uint32_t y : yields) {
      if ((y >> 16) == 0xB6 && (y < 0xB6D466 || y >= 0xB6D500) && y < 0xB6FF00) {  // not the stub, nor the caller
        EXPECT_NE(std::find(k.points.begin(), k.points.end(), y), k.points.end()) << hex_word(y);
      }
    }
    for (const uint32_t p : k.points) EXPECT_NE(std::find(yields.begin(), yields.end(), p), yields.end()) << hex_word(p);
  }
}

}  // namespace
