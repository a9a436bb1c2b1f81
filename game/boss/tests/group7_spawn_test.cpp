// Boss group 7's steps that act on other actors: the spawn record and the
// spawn sequence with its children at offsets from the control actor, the
// vulnerable step that trades the held child for an effect on a hit, and
// the player walk. Every run is the body against the interpreter on the
// same image; the effects are checked against the stated values and order.
#include "game/boss/tests/boss7_test.h"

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

TEST_F(Boss7Test, SpawnWithoutAFreeSlotWritesTheChildIntoEntryZeroAndCountsOn) {
  h.place("org $C4:9000\ndw $0010\n");
  const MachineOutcome o = run(kSpawnSequence, [this] {
    set16(kSpawnFails, 1);
    set16(wram::Sprite_Var14F9 + control, 2);
    set16(wram::Sprite_Var11D5 + control, 3);
    set16(wram::Sprite_YSpeed + control, 0x0300);
    set16(wram::Sprite_XPos + control, 0x0200);
    set16(wram::Sprite_Var145D + control, 0x9000);
    set16(wram::Sprite_Var1491 + control, 0x00C4);
    set16(wram::Sprite_Var1375 + slot, 0);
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

}  // namespace
