// Boss group 7's steps that act on other actors: the spawn record and the
// spawn sequence with its children at offsets from the control actor, the
// vulnerable step that trades the held child for an effect on a hit, and
// the player walk. Every run is the body against the interpreter on the
// same image; the effects are checked against the stated values and order.
#include "game/actors/actors_palette_slots.bodies.h"
#include "game/actors/actors_palette_slots.image.h"
#include "game/actors/actors_release.bodies.h"
#include "game/actors/actors_release.image.h"
#include "game/boss/tests/boss7_test.h"
#include "game/camera/camera_player_slot.bodies.h"
#include "game/camera/camera_player_slot.image.h"
#include "game/enemies/enemies_contact.bodies.h"
#include "game/enemies/enemies_contact.image.h"
#include "game/tests/real_callees.h"
#include "game/tests/real_spawns.h"
#include "testsupport/real_callees.h"

namespace {

using namespace boss7_test;

constexpr uint16_t kPlayer = 0x0002;

TEST_F(Boss7Test, SpawnRecordLoadsItsSixWordsAndMovesTheStreamByTwelve) {
  h.place("org $C4:9000\ndw $0003, $0300, $2222, $0020, $0002, $0005\ndw $FFF0, $0010, $0020\n");
  const MachineOutcome o = run(kSpawnRecord, [this] {
    set16(wram::Sprite_Var145D + control, 0x9000);
    set16(wram::Sprite_Var1491 + control, 0x00C4);
    set16(wram::Sprite_Var14C5 + control, 0x9999);
    set16(wram::Sprite_Var1375 + slot, 0x0033);
  });
  EXPECT_EQ(field(o, wram::Sprite_Var14F9, control), 3);
  EXPECT_EQ(field(o, wram::Sprite_YSpeed, control), 0x0300);
  EXPECT_EQ(field(o, wram::Sprite_AnimTimer, control), 0x2222);
  EXPECT_EQ(field(o, wram::Sprite_Var0F8D, control), 0x0020);
  EXPECT_EQ(field(o, wram::Sprite_Var11D5, control), 2);
  EXPECT_EQ(field(o, wram::Sprite_SurfaceGap, control), 5);
  EXPECT_EQ(field(o, wram::Sprite_Var14C5, control), 0);
  EXPECT_EQ(field(o, wram::Sprite_Var145D, control), 0x900C);
  EXPECT_EQ(field(o, wram::Sprite_Var1375, slot), 0);
  EXPECT_EQ(field(o, wram::Sprite_Var152D, slot), 12);
  EXPECT_EQ(ids(o), (std::vector<uint16_t>{id(kTouch), id(kAnimStart), id(kAnimAdvance)}));
  EXPECT_EQ(calls(o)[1].a, 0x01AA);
  // From the pattern: only the control actor's six words, its cleared $14C5
  // and its stream address, the actor's cleared $1375, its step word and the
  // animation started; DP $4C and $4E hold the long pointer to the record.
  qel_test::DeclaredChanges d{.scratch = {qel_test::dp_cells(0x4C, 4)}};
  for (const uint16_t f : {wram::Sprite_Var14F9, wram::Sprite_YSpeed, wram::Sprite_AnimTimer, wram::Sprite_Var0F8D,
                           wram::Sprite_Var11D5, wram::Sprite_SurfaceGap, wram::Sprite_Var14C5,
                           wram::Sprite_Var145D}) {
    d.results.push_back(qel_test::field_cells(f, control));
  }
  for (const uint16_t f : {wram::Sprite_Var1375, wram::Sprite_Var152D, wram::Sprite_Animation}) {
    d.results.push_back(qel_test::field_cells(f, slot));
  }
  run_declared(kSpawnRecord,
               [this] {
                 set16(wram::Sprite_Var145D + control, 0x9000);
                 set16(wram::Sprite_Var1491 + control, 0x00C4);
                 set16(wram::Sprite_Var14C5 + control, 0x9999);
                 set16(wram::Sprite_Var1375 + slot, 0x0033);
               },
               d);
}

// The spawn sequence frame by frame (the work RAM carried over): children
// at the control actor's X of their frame plus their offset, one every
// (interval + 1) frames, the first on the first frame.
TEST_F(Boss7Test, SpawnSequenceReleasesEachChildAtItsOffsetFromTheControlsPositionThen) {
  struct Case {
    uint16_t count, interval;
  };
  for (const Case& k : {Case{3, 2}, Case{1, 4}}) {
    SCOPED_TRACE(::testing::Message() << "count " << k.count << " interval " << k.interval);
    h.place("org $C4:9000\ndw $FFF0, $0010, $0020\n");
    std::vector<uint8_t> ram;
    std::vector<int> released;  // the frames with a spawn
    std::vector<uint16_t> children;
    const uint16_t offsets[] = {0xFFF0, 0x0010, 0x0020};
    uint16_t expected_x[3] = {};
    int frame = 0;
    for (; frame < 20; ++frame) {
      const uint16_t control_x = static_cast<uint16_t>(0x0100 + 8 * frame);  // the control actor moves
      const MachineOutcome o = run(kSpawnSequence, [&] {
        if (frame == 0) {
          set16(wram::Sprite_Var14F9 + control, k.count);
          set16(wram::Sprite_Var11D5 + control, k.interval);
          set16(wram::Sprite_SurfaceGap + control, 0x0005);
          set16(wram::Sprite_YSpeed + control, 0x0300);
          set16(wram::Sprite_Var145D + control, 0x9000);
          set16(wram::Sprite_Var1491 + control, 0x00C4);
          set16(wram::Sprite_Var1375 + slot, 0);
        } else {
          std::copy(ram.begin(), ram.begin() + 0x1E00, g_ram);
          set16(kSpawnSlot, static_cast<uint16_t>(0x0016 + 2 * children.size()));
        }
        set16(kLogIndex, 0);
        set16(wram::Sprite_XPos + control, control_x);
      });
      ram = o.wram;
      for (const Call& c : calls(o)) {
        if (c.id != id(kSpawn)) continue;
        EXPECT_EQ(c.y, 0xFCE3);
        const uint16_t child = static_cast<uint16_t>(0x0016 + 2 * children.size());
        expected_x[children.size()] = static_cast<uint16_t>(control_x + offsets[children.size()]);
        children.push_back(child);
        released.push_back(frame);
      }
      if (field(o, wram::Sprite_Var152D, slot) != 12) break;
    }
    ASSERT_EQ(children.size(), k.count);
    for (size_t i = 0; i < children.size(); ++i) {
      EXPECT_EQ(released[i], static_cast<int>(i) * (k.interval + 1));
      EXPECT_EQ(qel_test::word({.wram = ram}, static_cast<uint16_t>(wram::Sprite_XPos + children[i])), expected_x[i]);
      EXPECT_EQ(qel_test::word({.wram = ram}, static_cast<uint16_t>(wram::Sprite_Var0DED + children[i])), control);
      EXPECT_EQ(qel_test::word({.wram = ram}, static_cast<uint16_t>(wram::Sprite_YSpeed + children[i])), 0x0300);
    }
    EXPECT_EQ(frame, (k.count - 1) * (k.interval + 1));  // advances in the frame of the last child
    const MachineOutcome end{.wram = ram};
    EXPECT_EQ(field(end, wram::Sprite_Var152D, slot), 13);
    EXPECT_EQ(field(end, wram::Sprite_Var11D5, control), 5);
    EXPECT_EQ(field(end, wram::Sprite_Var145D, control), 0x9000 + 2 * k.count);
    EXPECT_EQ(field(end, wram::Sprite_Var14F9, control), 0);
  }
}

// The words the spawn-sequence cases start from: the control actor's
// $14F9 = 2, sub-state 3, Y speed $0300 and X $0200, its spawn stream at
// $C4:9000, and no child linked to the running actor.
void spawn_sequence_words(uint16_t control, uint16_t slot) {
  set16(wram::Sprite_Var14F9 + control, 2);
  set16(wram::Sprite_Var11D5 + control, 3);
  set16(wram::Sprite_YSpeed + control, 0x0300);
  set16(wram::Sprite_XPos + control, 0x0200);
  set16(wram::Sprite_Var145D + control, 0x9000);
  set16(wram::Sprite_Var1491 + control, 0x00C4);
  set16(wram::Sprite_Var1375 + slot, 0);
}

TEST_F(Boss7Test, SpawnWithoutAFreeSlotWritesTheChildIntoEntryZeroAndCountsOn) {
  h.place("org $C4:9000\ndw $0010\n");
  const MachineOutcome o = run(kSpawnSequence, [this] {
    set16(kSpawnFails, 1);
    spawn_sequence_words(control, slot);
  });
  EXPECT_EQ(field(o, wram::Sprite_Var0DED, 0), control);
  EXPECT_EQ(field(o, wram::Sprite_XPos, 0), 0x0210);
  EXPECT_EQ(field(o, wram::Sprite_YSpeed, 0), 0x0300);
  EXPECT_EQ(field(o, wram::Sprite_Var14F9, control), 1);
  EXPECT_EQ(field(o, wram::Sprite_Var1375, slot), 3);
  EXPECT_EQ(field(o, wram::Sprite_Var152D, slot), 12);
}

TEST_F(Boss7Test, VulnerableStepTradesTheHeldChildForAnEffectOnAHitOnly) {
  constexpr uint16_t kHeld = 0x000C, kEffect = 0x0016;
  struct Case {
    uint16_t event;
    bool hit;
    bool effect_fails;
  };
  for (const Case& k : {Case{0x0000, false, false}, Case{0x0002, false, false}, Case{0x0001, true, false},
                        Case{0x0020, true, false}, Case{0x0001, true, true}}) {
    SCOPED_TRACE(::testing::Message() << "event " << hex4(k.event) << (k.effect_fails ? " no slot" : ""));
    const MachineOutcome o = run(kVulnerable, [&] {
      set16(wram::Sprite_HitEvent + slot, k.event);
      set16(wram::Sprite_Var11A1 + slot, 0x0005);
      set16(wram::Sprite_Var14F9 + slot, kHeld);
      set16(wram::Sprite_Type + kHeld, 0x0072);
      set16(wram::Sprite_Animation + control, 0x01B1);
      set16(kSpawnFails, k.effect_fails ? 1 : 0);
    });
    EXPECT_EQ(field(o, wram::Sprite_HitEvent, slot), 0);
    EXPECT_EQ(at(o, wram::Sprite_CurrentSlot), slot);
    const std::vector<Call> log = calls(o);
    if (!k.hit) {
      EXPECT_EQ(ids(o), (std::vector<uint16_t>{id(kContact), id(kHitTest), id(kAnimAdvance)}));
      EXPECT_EQ(field(o, wram::Sprite_Var152D, slot), 4);
      EXPECT_EQ(field(o, wram::Sprite_Var11A1, slot), 5);
      EXPECT_EQ(field(o, wram::Sprite_Type, kHeld), 0x0072);
      continue;
    }
    ASSERT_EQ(ids(o), (std::vector<uint16_t>{id(kContact), id(kHitTest), id(kAnimStart), id(kSfxAlt), id(kSpawn),
                                             id(kDespawn)}));
    EXPECT_EQ(log[2].a, 0x01B1);
    EXPECT_EQ(log[2].slot, slot);
    EXPECT_EQ(log[3].a & 0x00FF, 0);  // sound effect 0, the only sound
    EXPECT_EQ(log[4].y, 0xF6BD);
    EXPECT_EQ(log[4].slot, kHeld);
    EXPECT_EQ(log[5].slot, kHeld);
    EXPECT_EQ(field(o, wram::Sprite_Type, kHeld), 0);
    EXPECT_EQ(field(o, wram::Sprite_Type, kEffect), k.effect_fails ? 0 : 0x0071);
    EXPECT_EQ(field(o, wram::Sprite_Var152D, slot), 5);
    EXPECT_EQ(field(o, wram::Sprite_Var11A1, slot), 0);
  }
}

TEST_F(Boss7Test, PlayerWalkStepsThePlayerToItsMarkAndWaitsForTheRequestToBeTaken) {
  struct Case {
    uint16_t player_x, last, request, current_player;
    uint16_t x_after, request_after, step_after;
  };
  const Case cases[] = {
      {0x007D, 0x0000, 0x0000, 0, 0x0080, 3, 18},  // 125 -> 128, state 3 requested in the first frame
      {0x0082, 0x0000, 0x0000, 0, 0x007F, 3, 18},  // 130 -> 127
      {0x007F, 0x0000, 0x0000, 0, 0x007F, 3, 18},  // 127 stays
      {0x0010, 0x0070, 0x0003, 0, 0x0073, 3, 18},  // later frames go on from the last written X
      {0x0010, 0x007E, 0x0000, 0, 0x007E, 0, 2},   // the request taken: step 2
      {0x0010, 0x0090, 0x0001, 2, 0x008D, 1, 18},  // the second player's turn: slot 4
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << "x " << hex4(k.player_x) << " last " << hex4(k.last) << " request "
                                      << k.request);
    const uint16_t player = k.current_player == 2 ? 0x0004 : kPlayer;
    const MachineOutcome o = run(kPlayerWalk, [&] {
      set16(wram::Game_CurrentPlayer, k.current_player);
      set16(wram::Sprite_XPos + player, k.player_x);
      set16(wram::Sprite_OamAttr + player, 0x7200);
      set16(wram::Sprite_XSpeed + player, 0x0180);
      set16(wram::Sprite_TargetXSpeed + player, 0x0180);
      set16(wram::Sprite_Var145D + control, k.last);
      set16(wram::Player_StateRequest, k.request);
    });
    EXPECT_EQ(field(o, wram::Sprite_XPos, player), k.x_after);
    EXPECT_EQ(field(o, wram::Sprite_Var145D, control), k.x_after);
    EXPECT_EQ(field(o, wram::Sprite_OamAttr, player), 0x3200);
    EXPECT_EQ(field(o, wram::Sprite_XSpeed, player), 0);
    EXPECT_EQ(field(o, wram::Sprite_TargetXSpeed, player), 0);
    EXPECT_EQ(field(o, wram::Sprite_Var109D, player), 7);
    EXPECT_EQ(field(o, wram::Sprite_Var11A1, player), 7);
    EXPECT_EQ(at(o, wram::Player_StateRequest), k.request_after);
    EXPECT_EQ(field(o, wram::Sprite_Var152D, slot), k.step_after);
    EXPECT_EQ(ids(o), (std::vector<uint16_t>{id(kPlayerIndex), id(kAnimAdvance)}));
    EXPECT_EQ(calls(o)[1].slot, slot);
  }
}

TEST_F(Boss7Test, PlayerWalkWithStatusBit14OnlyMarksTheRunningActor) {
  const MachineOutcome o = run(kPlayerWalk, [this] {
    set16(wram::Level_StatusFlags, 0x4000);
    set16(wram::Sprite_XPos + kPlayer, 0x0010);
    set16(wram::Sprite_OamAttr + kPlayer, 0x7200);
    set16(wram::Sprite_Var145D + control, 0x0000);
    set16(wram::Player_StateRequest, 0x0000);
  });
  EXPECT_EQ(field(o, wram::Sprite_Var152D, slot), 2);
  EXPECT_EQ(field(o, wram::Sprite_Var109D, slot), 7);
  EXPECT_EQ(field(o, wram::Sprite_Var11A1, slot), 7);
  EXPECT_EQ(field(o, wram::Sprite_XPos, kPlayer), 0x0010);
  EXPECT_EQ(field(o, wram::Sprite_OamAttr, kPlayer), 0x7200);
  EXPECT_EQ(field(o, wram::Sprite_Var109D, kPlayer), 0);
  EXPECT_EQ(at(o, wram::Player_StateRequest), 0);
  EXPECT_EQ(ids(o), std::vector<uint16_t>{id(kAnimAdvance)});
}

TEST_F(Boss7Test, SpawningHitAndWalkStepsEndAsTheWholeRunWhenCut) {
  h.place("org $C4:9000\ndw $0002, $0300, $2222, $0020, $0002, $0005\ndw $FFF0, $0010\n");
  const auto world = [this] {
    set16(wram::Sprite_Var145D + control, 0x9000);
    set16(wram::Sprite_Var1491 + control, 0x00C4);
    set16(wram::Sprite_Var14F9 + control, 1);
    set16(wram::Sprite_HitEvent + slot, 1);
    set16(wram::Sprite_Var14F9 + slot, 0x000C);
    set16(wram::Sprite_Type + 0x000C, 0x0072);
    set16(wram::Sprite_XPos + kPlayer, 0x007D);
  };
  for (const uint32_t entry : {kSpawnRecord, kSpawnSequence, kVulnerable, kPlayerWalk}) {
    SCOPED_TRACE(hex4(entry));
    expect_cuts(entry, world);
  }
  expect_cuts(kPlayerWalk, [] { set16(wram::Level_StatusFlags, 0x4000); });
}

const qel_test::RoutineRow kGroup7Callees[] = {
#include "game/actors/actors_palette_slots.routine_rows.inc"
#include "game/actors/actors_release.routine_rows.inc"
#include "game/camera/camera_player_slot.routine_rows.inc"
};
const qel_test::RoutineRow kContactRoutines[] = {
#include "game/enemies/enemies_contact.routine_rows.inc"
};

// The vulnerable step, the spawn sequence and the player walk with their
// real callees over the stand-ins: the hit consume ($BF:C6C9), the
// animation start, the sound starts, the spawn entries (slot allocators,
// graphics block claim, template interpreter), Sprite_Despawn with the
// palette and block releases, and the player slot. Stubs stay where the set-
// up is not made here: the touch tests of the contact listing (the boxes),
// the defeat sound by type ($BF:FA85, which keeps X = DP $82), the
// animation step (the running actor has no script) and the sound command
// handshake (it waits on the sound processor; it logs the command word in
// A). A hit starts the control actor's animation on the running actor,
// trades the held child for an effect in the lowest free slot and frees
// the child's palette reference and block, with the running actor current
// again at the end; a child of the sequence goes where the spawn leaves DP
// $86 (a slot without a block stays free but gets the fields; no slot at all
// gives entry 0); the walk moves the player under control.
TEST_F(Boss7Test, VulnerableHitSpawnsAndWalkThroughTheRealCallees) {
  h.place(qel_listing::enemies_contact);
  const std::initializer_list<uint32_t> touch_tests = {0xBFC6EE, 0xBFC6F2, 0xBFC703, 0xBFC707, 0xBFC70F, 0xBFC713,
                                                 0xBFC745, 0xBFC756, 0xBFC75A, 0xBFC766, 0xBFC76A};
  qel_test::add_routines_except(h, kContactRoutines, touch_tests);
  qel_test::place_listings(h, {&qel_listing::sound_driver_sfx}, qel_test::kSoundStartRoutines);
  h.place(qel_listing::animation_engine);
  qel_test::add_routines_except(h, qel_test::kAnimationEngineRoutines, {kAnimAdvance});
  qel_test::place_real_spawns(h);
  for (const qel_test::ListingImage* l :
       {&qel_listing::actors_release, &qel_listing::actors_palette_slots, &qel_listing::camera_player_slot}) {
    h.place(*l);
  }
  qel_test::add_routines(h, kGroup7Callees);
  // The stand-ins again over the listings' bytes.
  h.place(far_stub(kAnimAdvance, 1, "LDX $82; PEA $BEBE; PLB; PLB"));
  h.place(far_stub(kTouch, 2, "LDX #$7777; CLC"));
  h.place(far_stub(kContact, 3, "LDX #$7777; CLC"));
  constexpr uint32_t kDefeatSound = 0xBFFA85, kCommand = 0x8AB1AA;
  h.place(far_stub(kDefeatSound, 11, "LDY #$6666"));
  h.place(far_stub(kCommand, 12, qel_test::kSoundCommandWork));
  constexpr uint16_t kEffectType = 0x0073, kChildType = 0x0074, kHeld = 0x000C, kHeldAttr = 0xC523;
  qel_test::put_spawn_template(h.rom(), 0xF6BD, {{wram::Sprite_Type, kEffectType}});
  qel_test::put_spawn_template(h.rom(), 0xFCE3, {{wram::Sprite_Type, kChildType}});
  h.rom().put16(0xBE8572 + 2 * 0x01B1, 0xF020);
  h.rom().put(0xBEF020, {0x03, 0xB1, 0x22});
  constexpr uint16_t kPaletteCount = wram::Sprite_PaletteCounts + 4, kHeldBlock = wram::Sprite_GfxSlots + 18;
  for (const uint16_t event : {0x0001, 0x0020, 0x0002}) {
    SCOPED_TRACE(::testing::Message() << "event " << hex4(event));
    const bool hit = event != 0x0002;
    const MachineOutcome o = run(kVulnerable, [&] {
      set16(wram::Sprite_Type + kPlayer, 0x0001);
      set16(wram::Sprite_Type + control, 0x0070);
      set16(wram::Sprite_HitEvent + slot, event);
      set16(wram::Sprite_Var11A1 + slot, 0x0005);
      set16(wram::Sprite_Var14F9 + slot, kHeld);
      set16(wram::Sprite_Type + kHeld, 0x0072);
      set16(wram::Sprite_OamAttr + kHeld, kHeldAttr);
      set16(wram::Sprite_Source + kHeld, 0x0042);
      set16(kPaletteCount, 2);
      set16(kHeldBlock, kHeld);
      set16(wram::Sprite_Animation + control, 0x01B1);
    });
    EXPECT_EQ(field(o, wram::Sprite_HitEvent, slot), 0);
    EXPECT_EQ(at(o, wram::Sprite_CurrentSlot), slot);
    if (!hit) {
      EXPECT_EQ(ids(o), (std::vector<uint16_t>{id(kContact), id(kAnimAdvance)}));
      EXPECT_EQ(field(o, wram::Sprite_Var152D, slot), 4);
      EXPECT_EQ(field(o, wram::Sprite_Type, kHeld), 0x0072);
      continue;
    }
    const std::vector<Call> log = calls(o);
    ASSERT_EQ(ids(o), (std::vector<uint16_t>{id(kContact), id(kDefeatSound), id(kCommand)}));
    EXPECT_EQ(log[1].slot, slot);
    EXPECT_EQ(log[2].a, 0x0400);  // effect 0 on the first alternate channel
    EXPECT_EQ(log[2].slot, slot);
    EXPECT_EQ(field(o, wram::Sprite_Animation, slot), 0x01B1);
    EXPECT_EQ(field(o, wram::Sprite_Pose, slot), 0x22B1);
    EXPECT_EQ(field(o, wram::Sprite_Animation, control), 0x01B1);
    EXPECT_EQ(field(o, wram::Sprite_Var152D, slot), 5);
    EXPECT_EQ(field(o, wram::Sprite_Var11A1, slot), 0);
    EXPECT_EQ(field(o, wram::Sprite_Type, slot), 0x0070);
    // The effect in the lowest free slot with the highest free block.
    EXPECT_EQ(field(o, wram::Sprite_Type, 0x0004), kEffectType);
    EXPECT_EQ(at(o, wram::Sprite_GfxSlots + 0x1C), 0x0004);
    EXPECT_EQ(at(o, wram::Sprite_NewSlot), 0x0004);
    // The held child released: type and source, one palette use, its block.
    EXPECT_EQ(field(o, wram::Sprite_Type, kHeld), 0);
    EXPECT_EQ(field(o, wram::Sprite_Source, kHeld), 0);
    EXPECT_EQ(at(o, kPaletteCount), 1);
    EXPECT_EQ(at(o, kHeldBlock), 0);
  }
  h.place("org $C4:9000\ndw $0010\n");
  struct Sequence {
    const char* what;
    bool no_block, no_slot;
    uint16_t target, type;
  };
  for (const Sequence& k : {Sequence{"a slot and a block", false, false, 0x0002, kChildType},
                            Sequence{"no block: the free slot, left free", true, false, 0x0002, 0},
                            Sequence{"no slot: entry 0", false, true, 0x0000, 0}}) {
    SCOPED_TRACE(k.what);
    const MachineOutcome o = run(kSpawnSequence, [&] {
      set16(wram::Sprite_Type + control, 0x0070);
      if (k.no_slot) {
        for (uint16_t s = 0x02; s <= 0x1C; s = static_cast<uint16_t>(s + 2)) {
          if (s != slot && s != control) set16(wram::Sprite_Type + s, 0x0055);
        }
      }
      if (k.no_block) {
        for (uint16_t b = 0x08; b <= 0x1C; b = static_cast<uint16_t>(b + 2)) set16(wram::Sprite_GfxSlots + b, 0x0066);
      }
      spawn_sequence_words(control, slot);
    });
    EXPECT_EQ(ids(o), (std::vector<uint16_t>{id(kTouch), id(kAnimAdvance)}));
    EXPECT_EQ(field(o, wram::Sprite_Var0DED, k.target), control);
    EXPECT_EQ(field(o, wram::Sprite_XPos, k.target), 0x0210);
    EXPECT_EQ(field(o, wram::Sprite_YSpeed, k.target), 0x0300);
    EXPECT_EQ(field(o, wram::Sprite_Type, k.target), k.type);
    if (!k.no_block && !k.no_slot) {
      EXPECT_EQ(at(o, wram::Sprite_GfxSlots + 0x1C), k.target);
    }
    EXPECT_EQ(field(o, wram::Sprite_Var14F9, control), 1);
    EXPECT_EQ(field(o, wram::Sprite_Var145D, control), 0x9002);
    EXPECT_EQ(field(o, wram::Sprite_Var1375, slot), 3);
    EXPECT_EQ(field(o, wram::Sprite_Var152D, slot), 12);
  }
  struct Walk {
    uint16_t current, player;
  };
  for (const Walk& k : {Walk{0, 0x0002}, Walk{2, 0x0004}, Walk{3, 0x0002}}) {
    SCOPED_TRACE(::testing::Message() << "current player " << k.current);
    const MachineOutcome o = run(kPlayerWalk, [&] {
      set16(wram::Game_CurrentPlayer, k.current);
      set16(wram::Sprite_XPos + 0x0002, 0x0070);
      set16(wram::Sprite_XPos + 0x0004, 0x0090);
    });
    const uint16_t other = k.player == 0x0002 ? 0x0004 : 0x0002;
    EXPECT_EQ(field(o, wram::Sprite_XPos, k.player), k.player == 0x0002 ? 0x0073 : 0x008D);
    EXPECT_EQ(field(o, wram::Sprite_XPos, other), other == 0x0002 ? 0x0070 : 0x0090);
    EXPECT_EQ(field(o, wram::Sprite_Var145D, control), field(o, wram::Sprite_XPos, k.player));
    EXPECT_EQ(at(o, wram::Player_StateRequest), 3);
    EXPECT_EQ(ids(o), std::vector<uint16_t>{id(kAnimAdvance)});
  }
}

}  // namespace
