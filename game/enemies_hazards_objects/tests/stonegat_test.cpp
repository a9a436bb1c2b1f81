// Stonegat: it runs under the movement routine its spawn gave it while the
// lights are off, halts in the frame in which it finds bit 9 of $0579 set,
// and while halted falls under movement routine $0070 without looking at
// the lights. Every run is the body against the interpreter on the same
// image; the effects are checked against the stated values and call order.
#include "game/enemies_hazards_objects/tests/stonegat_fixture.h"

namespace {

using namespace stonegat_fixture;

constexpr uint32_t kBody = 0xB6C233;
constexpr uint16_t kRunRoutine = 0x0013;

struct Frame {
  uint16_t state, var109d, mask;
};

// One frame of the Stonegat in `slot` with the flag word `flags`.
void stonegat_world(uint16_t slot, uint16_t flags, const Frame& f) {
  set16(wram::Level_StatusFlags, flags);
  set16(wram::Sprite_State + slot, f.state);
  set16(wram::Sprite_Var109D + slot, f.var109d);
  set16(wram::Sprite_Var11A1 + slot, f.mask);
  set16(wram::Sprite_Var152D + slot, kRunRoutine);
  set16(wram::Sprite_XSpeed + slot, 0x0180);
  set16(wram::Sprite_YSpeed + slot, 0x0040);
  set16(wram::Sprite_Animation + slot, 0x0185);
}

TEST_F(StonegatScriptTest, StonegatsRunWhileTheLightsAreOff) {
  for (const uint16_t flags : {0x0000, 0x0100, 0xFDFF}) {
    SCOPED_TRACE(hex_word(flags));
    const MachineOutcome o = run(kBody, true, [&] { stonegat_world(slot, flags, {0, 0x0077, 0x00FF}); });
    const std::vector<Call> log = calls(o);
    ASSERT_EQ(ids(log), (std::vector<uint16_t>{id(kMove), id(kAnimAdvance), id(kContact), id(kKeepAlive)}));
    EXPECT_EQ(log[0].a, kRunRoutine);
    EXPECT_EQ(log[0].slot, slot);
    EXPECT_EQ(field(o, wram::Sprite_State, slot), 0);
    EXPECT_EQ(field(o, wram::Sprite_Var109D, slot), 0x0077);
    EXPECT_EQ(field(o, wram::Sprite_Var11A1, slot), 0x00FF);
    EXPECT_EQ(field(o, wram::Sprite_Animation, slot), 0x0185);
    EXPECT_EQ(at(o, wram::Level_StatusFlags), flags);
  }
}

TEST_F(StonegatScriptTest, StonegatsHaltWhenTheLightsComeOn) {
  struct Case {
    uint16_t flags, mask;
  };
  for (const Case k : {Case{0x0200, 0x00FF}, Case{0xFFFF, 0xFFBF}, Case{0x0300, 0x0040}, Case{0x0200, 0x0000}}) {
    SCOPED_TRACE(hex_word(k.flags) + " " + hex_word(k.mask));
    const MachineOutcome o = run(kBody, true, [&] { stonegat_world(slot, k.flags, {0, 0x0077, k.mask}); });
    const std::vector<Call> log = calls(o);
    // It still moves in this frame, but neither animates nor touches.
    ASSERT_EQ(ids(log), (std::vector<uint16_t>{id(kMove), id(kAnimStart), id(kKeepAlive)}));
    EXPECT_EQ(log[0].a, kRunRoutine);
    EXPECT_EQ(log[0].state, 0);
    EXPECT_EQ(log[1].a, 0x0186);
    EXPECT_EQ(log[1].state, 1);
    EXPECT_EQ(field(o, wram::Sprite_State, slot), 1);
    EXPECT_EQ(field(o, wram::Sprite_Var109D, slot), 0);
    EXPECT_EQ(field(o, wram::Sprite_Var11A1, slot), k.mask & 0x0040);
    EXPECT_EQ(field(o, wram::Sprite_Animation, slot), 0x0186);
  }
}

TEST_F(StonegatScriptTest, HaltedStonegatsFallUnderRoutine0070WhateverTheLights) {
  for (const uint16_t flags : {0x0200, 0x0000}) {
    SCOPED_TRACE(hex_word(flags));
    const MachineOutcome o = run(kBody, true, [&] { stonegat_world(slot, flags, {1, 0x0077, 0x00FF}); });
    const std::vector<Call> log = calls(o);
    ASSERT_EQ(ids(log), (std::vector<uint16_t>{id(kMove), id(kAnimAdvance), id(kKeepAlive)}));
    EXPECT_EQ(log[0].a, 0x0070);
    EXPECT_EQ(log[0].xspeed, 0);
    EXPECT_EQ(log[0].yspeed, 0xFE00);
    EXPECT_EQ(field(o, wram::Sprite_State, slot), 1);
    EXPECT_EQ(field(o, wram::Sprite_Var109D, slot), 0x0077);
    EXPECT_EQ(field(o, wram::Sprite_Var11A1, slot), 0x00FF);
  }
}

// Frame after frame, with the lights off, off, on, on and off again: it
// runs twice, halts at the first lit frame and stays halted, its speeds
// set again before every halted movement step though the movement routine
// changed them.
TEST_F(StonegatScriptTest, StonegatsRunAndHaltWhenTheLightsComeOn) {
  Frame f{0, 0x0033, 0x00C1};
  const uint16_t lights[] = {0x0000, 0x0000, 0x0200, 0x0200, 0x0000};
  const uint16_t states[] = {0, 0, 1, 1, 1};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const MachineOutcome o = run(kBody, true, [&] { stonegat_world(slot, lights[i], f); });
    f = {field(o, wram::Sprite_State, slot), field(o, wram::Sprite_Var109D, slot), field(o, wram::Sprite_Var11A1, slot)};
    EXPECT_EQ(f.state, states[i]);
    const std::vector<Call> log = calls(o);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].a, i < 3 ? kRunRoutine : 0x0070);
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const Call& c) { return c.tag == id(kContact); }), i < 2 ? 1 : 0);
    if (i >= 3) {
      EXPECT_EQ(log[0].xspeed, 0);
      EXPECT_EQ(log[0].yspeed, 0xFE00);
    }
  }
  EXPECT_EQ(f.var109d, 0);
  EXPECT_EQ(f.mask, 0x0040);
}

TEST_F(StonegatScriptTest, StonegatCutsYieldOnlyAtItsBlockStartsAndEndAsTheWholeRun) {
  const std::vector<uint32_t> running = {0xB6C233, 0xB6C242, 0xB6C249, 0xB6C251, 0xB6C255, 0xB6C259, 0xB6C25D};
  const std::vector<uint32_t> halting = {0xB6C233, 0xB6C242, 0xB6C249, 0xB6C25E, 0xB6C279, 0xB6C27D};
  const std::vector<uint32_t> halted = {0xB6C233, 0xB6C27E, 0xB6C290, 0xB6C294, 0xB6C298};
  struct Case {
    uint16_t state, flags;
    const std::vector<uint32_t>* points;
  };
  for (const Case k : {Case{0, 0x0000, &running}, Case{0, 0x0200, &halting}, Case{1, 0x0000, &halted}}) {
    SCOPED_TRACE(hex_word(k.state) + " " + hex_word(k.flags));
    const std::vector<uint32_t> yields = cut_yields(kBody, true, [&] { stonegat_world(slot, k.flags, {k.state, 5, 0xFF}); });
    for (const uint32_t y : yields) {
      // Yields inside the stubs are the callees' own; the body's are its
      // block starts.
      if ((y >> 16) == 0xB6 && y < 0xB6FF00) {  // not the caller's return point
        EXPECT_NE(std::find(k.points->begin(), k.points->end(), y), k.points->end()) << hex_word(y);
      }
    }
    for (const uint32_t p : *k.points) EXPECT_NE(std::find(yields.begin(), yields.end(), p), yields.end()) << hex_word(p);
  }
}

}  // namespace
