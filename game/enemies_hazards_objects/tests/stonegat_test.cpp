// Stonegat: it runs under the movement routine its spawn gave it while the
// lights are off, halts in the frame in which it finds bit 9 of $0579 set,
// and while halted falls under movement routine $0070 without looking at
// the lights. Every run is the body against the interpreter on the same
// image; the effects are checked against the stated values and call order.
#include "game/actors/actors_keep_alive.bodies.h"
#include "game/actors/actors_keep_alive.image.h"
#include "game/actors/actors_offscreen_despawn.bodies.h"
#include "game/actors/actors_offscreen_despawn.image.h"
#include "game/actors/actors_palette_slots.bodies.h"
#include "game/actors/actors_palette_slots.image.h"
#include "game/actors/actors_release.bodies.h"
#include "game/actors/actors_release.image.h"
#include "game/enemies/enemies_contact.bodies.h"
#include "game/enemies/enemies_contact.image.h"
#include "game/enemies_hazards_objects/tests/stonegat_fixture.h"
#include "game/tests/real_callees.h"
#include "game/tests/real_script_poses.h"
#include "game/tests/real_spawns.h"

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
    // Nothing changes but the speeds the movement stand-in scrambles.
    const MachineOutcome o = run_checked(kBody, true, [&] { stonegat_world(slot, flags, {0, 0x0077, 0x00FF}); },
                                         {word_of(wram::Sprite_XSpeed, slot), word_of(wram::Sprite_YSpeed, slot)});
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
    // The halt's three words, the animation the start stand-in stores and
    // the speeds the movement stand-in scrambles.
    const MachineOutcome o = run_checked(
        kBody, true, [&] { stonegat_world(slot, k.flags, {0, 0x0077, k.mask}); },
        {word_of(wram::Sprite_State, slot), word_of(wram::Sprite_Var109D, slot), word_of(wram::Sprite_Var11A1, slot),
         word_of(wram::Sprite_Animation, slot), word_of(wram::Sprite_XSpeed, slot), word_of(wram::Sprite_YSpeed, slot)});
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

const qel_test::RoutineRow kRealCalleeRows[] = {
#include "game/actors/actors_keep_alive.routine_rows.inc"
#include "game/actors/actors_offscreen_despawn.routine_rows.inc"
#include "game/actors/actors_palette_slots.routine_rows.inc"
#include "game/actors/actors_release.routine_rows.inc"
#include "game/enemies/enemies_contact.routine_rows.inc"
};

// The Stonegat with its real callees (only the movement routines stay
// stubs: their table is another family's data): the animation engine
// shows a narrow and a wide pose in turn, and the real contact test with
// the stomp rule builds the box from the pose just shown, so the grounded
// player on the wide box's right edge is hurt in the wide frames only (the
// contact effect from the template $B5:884B through the real spawn); the
// lights halt it through the real animation start of $0186; halted it
// falls, its animation stepping; the real keep-alive check keeps it while
// Camera_X - 128 < X and then hands it to the real off-screen despawn,
// which keeps it while its placement record ($BD:9000 + 8 x 3) lies in the
// scanner window and then clears the record's link byte and frees it
// (type, source, palette reference, graphics block).
TEST_F(StonegatScriptTest, RunsHaltsAndGoesThroughTheRealCallees) {
  qel_test::place_listings(h,
                           {&qel_listing::actors_keep_alive, &qel_listing::actors_offscreen_despawn,
                            &qel_listing::actors_palette_slots, &qel_listing::actors_release,
                            &qel_listing::enemies_contact},
                           kRealCalleeRows);
  qel_test::place_real_script_engine(h);
  qel_test::place_touch_boxes(h);
  qel_test::place_real_spawns(h);
  constexpr uint16_t kEffectType = 0x00E5, kEffectSlot = 0x001E, kPlayer = 0x0002, kRecord = 3;
  qel_test::put_spawn_template(h.rom(), 0x884B, {{wram::Sprite_Type, kEffectType}});
  constexpr uint16_t kNarrow = qel_test::kNarrowPose, kWide = qel_test::kWidePose, kHaltPose = 0x004C;
  anim_test::Script run_anim(0xF800), halt_anim(0xF880);
  for (int i = 0; i < 8; ++i) run_anim.frame(1, i % 2 ? kWide : kNarrow);
  halt_anim.frame(0x7F, kHaltPose);
  qel_test::put_animation_script(h, run_anim);
  qel_test::put_animation_script(h, halt_anim, 0x0186);
  // The placement list of level 0 at $BD:9000; record 3 an ordinary one at X $0180.
  h.place(qel_test::words_source(0xBD8000, {0x9000}));
  h.place(qel_test::words_source(0xBD9000 + 8 * kRecord, {0x0001, 0x0180, 0x0180, 0x0000}));

  qel_test::GameMachine m;
  m.set_field(wram::Sprite_Type, kPlayer, 0x0001);
  m.set_field(wram::Sprite_Type, slot, 0x0068);
  m.set_field(wram::Sprite_State, slot, 0);
  m.set_field(wram::Sprite_Var152D, slot, kRunRoutine);
  m.set_field(wram::Sprite_Var11A1, slot, 0x00C1);
  m.set_field(wram::Sprite_Var109D, slot, 0x0033);
  m.set_field(wram::Sprite_XPos, slot, 0x0180);
  m.set_field(wram::Sprite_YPos, slot, 0x0180);
  m.set_field(wram::Sprite_AnimSpeed, slot, 0x0100);
  m.set_field(wram::Sprite_AnimScript, slot, run_anim.start());
  m.set_field(wram::Sprite_OamAttr, slot, 0x0A44);  // palette 5, graphics block 2
  m.set_field(wram::Sprite_Source, slot, kRecord);
  m.set(static_cast<uint16_t>(wram::Sprite_GfxSlots + 4), slot);
  m.set(wram::Sprite_PaletteIds + 10, 0x9400);
  m.set(wram::Sprite_PaletteCounts + 10, 2);
  m.set(0x192B + kRecord, 0x5555);  // the record's link byte and the next record's
  m.set_field(wram::Sprite_XPos, kPlayer, qel_test::wide_edge_player_x(0x0180));
  m.set_field(wram::Sprite_YPos, kPlayer, qel_test::wide_edge_player_y(0x0180));
  m.set_field(wram::Sprite_Pose, kPlayer, qel_test::kTouchPlayerPose);
  m.set_field(wram::Sprite_Var11A1, kPlayer, 0x0001);
  m.set_field(wram::Sprite_ContactFlags, kPlayer, 0x0101);  // grounded
  m.set(wram::Camera_X, 0x0100);
  m.set(wram::Level_YBase, 0x0200);
  m.set(wram::Scanner_WindowLeft, 0x0100);
  m.set(wram::Scanner_WindowRight, 0x0300);
  const uint16_t s = slot;
  const auto body = [s](CpuState& c) {
    c.a = c.x = 0x68 * 4;
    c.y = 0x5A5A;
    c.db = 0xB5;
    c.flag_c = c.flag_v = 1;
    set16(wram::Sprite_CurrentSlot, s);
  };
  const auto frame = [&] {
    m.set_field(wram::Sprite_HitEvent, kPlayer, 0);
    m.set_field(wram::Sprite_Type, kEffectSlot, 0);
    m.set(static_cast<uint16_t>(wram::Sprite_GfxSlots + 28), 0);
    const MachineOutcome o = qel_test::run_from(h, m, kBody, body, {.call_kind = kCallKindJsl});
    return calls(o);
  };
  for (int f = 0; f < 4; ++f) {
    SCOPED_TRACE(f);
    const std::vector<Call> log = frame();
    const bool wide = f % 2 == 1;
    EXPECT_EQ(ids(log), std::vector<uint16_t>{id(kMove)});
    EXPECT_EQ(log.at(0).a, kRunRoutine);
    EXPECT_EQ(m.field(wram::Sprite_Pose, slot), wide ? kWide : kNarrow);
    EXPECT_EQ(m.field(wram::Sprite_HitEvent, kPlayer), wide ? 1 : 0);
    EXPECT_EQ(m.field(wram::Sprite_Type, kEffectSlot), wide ? kEffectType : 0);
    EXPECT_EQ(m.field(wram::Sprite_State, slot), 0);
  }
  // The lights: the halt, no step and no touch in that frame.
  m.set(wram::Level_StatusFlags, 0x0200);
  std::vector<Call> log = frame();
  EXPECT_EQ(ids(log), std::vector<uint16_t>{id(kMove)});
  EXPECT_EQ(m.field(wram::Sprite_State, slot), 1);
  EXPECT_EQ(m.field(wram::Sprite_Animation, slot), 0x0186);
  EXPECT_EQ(m.field(wram::Sprite_Pose, slot), kHaltPose);
  EXPECT_EQ(m.field(wram::Sprite_AnimTimer, slot), 0x7F00);
  EXPECT_EQ(m.field(wram::Sprite_Var11A1, slot), 0x0040);
  EXPECT_EQ(m.field(wram::Sprite_Var109D, slot), 0);
  EXPECT_EQ(m.field(wram::Sprite_HitEvent, kPlayer), 0);
  // Halted: the fall's speeds at the movement call; inside the window at
  // Camera_X $01FF, outside at $0200 but kept while its record lies in the
  // scanner window, freed once the window's left edge reaches the record.
  struct Step {
    uint16_t camera, scan_left;
    bool freed;
  };
  uint16_t timer = 0x7F00;
  for (const Step k : {Step{0x01FF, 0x0100, false}, Step{0x0200, 0x017F, false}, Step{0x0200, 0x0180, true}}) {
    SCOPED_TRACE(hex_word(k.camera) + " " + hex_word(k.scan_left));
    m.set(wram::Camera_X, k.camera);
    m.set(wram::Scanner_WindowLeft, k.scan_left);
    log = frame();
    timer = static_cast<uint16_t>(timer - 0x0100);
    ASSERT_EQ(ids(log), std::vector<uint16_t>{id(kMove)});
    EXPECT_EQ(log[0].a, 0x0070);
    EXPECT_EQ(log[0].xspeed, 0);
    EXPECT_EQ(log[0].yspeed, 0xFE00);
    EXPECT_EQ(m.field(wram::Sprite_AnimTimer, slot), timer);
    EXPECT_EQ(m.field(wram::Sprite_Type, slot), k.freed ? 0 : 0x0068);
    EXPECT_EQ(m.field(wram::Sprite_Source, slot), k.freed ? 0 : kRecord);
    EXPECT_EQ(m(0x192B + kRecord), k.freed ? 0x5500 : 0x5555);
    EXPECT_EQ(m(wram::Sprite_PaletteCounts + 10), k.freed ? 1 : 2);
    EXPECT_EQ(m(static_cast<uint16_t>(wram::Sprite_GfxSlots + 4)), k.freed ? 0 : s);
  }
}

}  // namespace
