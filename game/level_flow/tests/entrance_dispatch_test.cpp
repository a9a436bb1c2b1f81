// The entrance dispatch and the placement routines: the handler of the level
// entered on the character under control with the stated registers and data
// bank; each placement's states, draw depths, poses and animations by
// variant, presence bit and ride; the buddy mount's spawn, palettes,
// position and riding animation. Each run is the bodies against the
// interpreter on the same image; the effects are checked against the model
// of the stated steps and, for the values the text lists, against literals.
#include "game/level_flow/tests/entrance_fixture.h"

namespace entrance_fixture {
namespace {

class EntranceDispatchTest : public EntranceTest {
 protected:
  // The placement at `entry` of `variant` (in A) on `slot` in scene `s`,
  // checked against the model's `place`.
  MachineOutcome run_placement(uint32_t entry, void (Model::*place)(uint16_t), const Scene& s, uint16_t slot,
                               uint16_t variant) {
    const MachineOutcome o = run(entry, [s, slot, variant](CpuState& st) {
      apply(s, slot);
      st.a = variant;
    });
    Model m(s, slot);
    (m.*place)(variant);
    expect_model(o, m);
    expect_entrance_changes(entry, s, [s, slot, variant](CpuState& st) {
      apply(s, slot);
      st.a = variant;
    });
    return o;
  }
  MachineOutcome run_active(const Scene& s, uint16_t slot, uint16_t variant) {
    return run_placement(kActive, &Model::place_active, s, slot, variant);
  }
  // The special placement of the character under control on `slot` in
  // scene `s`, checked against the model.
  MachineOutcome run_special_active(const Scene& s, uint16_t slot) {
    const MachineOutcome o = run(kSpecialActive, [s, slot](CpuState&) { apply(s, slot); });
    Model m(s, slot);
    m.special_active();
    expect_model(o, m);
    expect_entrance_changes(kSpecialActive, s, [s, slot](CpuState&) { apply(s, slot); });
    return o;
  }
};

TEST_F(EntranceDispatchTest, DispatchEntersTheLevelsHandlerOnTheCharacterUnderControl) {
  const struct Row {
    uint16_t player, level;
    uint32_t handler;
    uint16_t slot;
  } rows[] = {
      {1, 0x0020, 0x809000, 2}, {2, 0x0020, 0x809000, 4}, {0, 0x0001, 0x80A000, 2},
      {3, 0x0033, 0x809000, 2}, {0x00FF, 0x0000, 0x80A000, 2}, {2, 0x00FF, 0x80A000, 4},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "player " << r.player << " level " << hex_word(r.level));
    stubs = callee_stubs() + logging_handler(0x809000) + logging_handler(0x80A000) + table_entry(r.level, r.handler);
    Scene s;
    s.player = r.player;
    s.level = r.level;
    const MachineOutcome o = run(kDispatch, [s](CpuState& st) {
      apply(s, 0x0006);
      st.db = 0x7E;  // the dispatch sets the data bank itself
    });
    const std::vector<Call> want = {{static_cast<uint16_t>(r.handler), 0x0080, static_cast<uint16_t>(2 * r.level), r.slot,
                                     r.slot, static_cast<uint16_t>(r.slot - 2)}};
    EXPECT_EQ(calls(o), want);
    EXPECT_EQ(at(o, kSeenBank), 0x0080);
    EXPECT_EQ(o.db, 0x80);
    EXPECT_EQ(at(o, wram::Anim_ScratchPtr), static_cast<uint16_t>(r.handler));
    EXPECT_EQ(at(o, static_cast<uint16_t>(wram::Anim_ScratchPtr + 2)), 0x0080);
    // The handler's return reached the dispatch's caller: nothing was
    // pushed for it.
    EXPECT_EQ(o.s, 0x01FF);
    // DP $82/$84 and the jump pointer "direct page $7A-$7D"; the handler
    // stand-in's note of the data bank.
    h.on_start([s](CpuState& st) {
      apply(s, 0x0006);
      st.db = 0x7E;
    });
    qel_test::expect_declared_changes(
        h, kDispatch,
        {.results = {qel_test::dp_cells(wram::Sprite_CurrentSlot), qel_test::dp_cells(wram::Player_CharIndex),
                     qel_test::dp_cells(0x7A, 4), qel_test::wram_cells(kSeenBank)}});
  }
}

// The character under control by variant: standing or asking for a ride.
TEST_F(EntranceDispatchTest, ActivePlacementGivesTheStatedStatesAndAnimations) {
  // Standing, from the table of the text: state (0 = unchanged), animation.
  const struct Stand {
    uint16_t variant, type, state, anim;
  } stands[] = {
      {0, 2, 0, 1}, {0, 1, 0, 9}, {0, 0x0040, 0, 9}, {1, 2, 0x31, 3}, {2, 1, 0x41, 3},
      {3, 2, 0x46, 2}, {4, 2, 0, 1}, {0xFFFF, 1, 0, 9},
  };
  for (const uint16_t slot : {2, 4}) {
    for (const Stand& r : stands) {
      SCOPED_TRACE(testing::Message() << "slot " << slot << " variant " << r.variant << " type " << r.type);
      Scene s;
      s.char_type[slot / 2 - 1] = r.type;
      const MachineOutcome o = run_active(s, slot, r.variant);
      EXPECT_EQ(at(o, wram::Sprite_State, slot), r.state != 0 ? r.state : 0x0003);
      EXPECT_EQ(at(o, wram::Sprite_CurrentOamZ, slot), 0x00E4);
      EXPECT_EQ(events(o), (std::vector<Event>{{static_cast<uint16_t>(kAnimStart),
                                                static_cast<uint16_t>(r.anim + (slot == 4 ? 0x68 : 0)), slot,
                                                static_cast<uint16_t>(slot - 2)}}));
      EXPECT_EQ(at(o, wram::Player_RequestedAnimation, static_cast<uint16_t>(slot - 2)), r.anim);
      EXPECT_EQ(at(o, 0x0076), r.variant);
      EXPECT_EQ(o.x, slot);
    }
  }
  // Riding (the marker of a continued ride, 2, or of a ride set-up, 1):
  // only variants 1 and 3 have riding states of their own.
  const struct Ride {
    uint16_t variant, marker, state;
  } rides[] = {{0, 2, 0x14}, {1, 1, 0x31}, {2, 2, 0x14}, {3, 1, 0x46}, {7, 0x8000, 0x14}};
  for (const uint16_t slot : {2, 4}) {
    for (const Ride& r : rides) {
      SCOPED_TRACE(testing::Message() << "riding, slot " << slot << " variant " << r.variant);
      Scene s;
      s.ride[slot / 2 - 1] = r.marker;
      const MachineOutcome o = run_active(s, slot, r.variant);
      EXPECT_EQ(at(o, wram::Sprite_State, slot), r.state);
      EXPECT_EQ(at(o, wram::Player_RiddenBuddySlot, static_cast<uint16_t>(slot - 2)), 0x0010);
      EXPECT_EQ(at(o, 0x0076), s.char_attr[slot / 2 - 1]);  // the rider's attribute before the mount
      EXPECT_EQ(o.x, slot);
    }
  }
}

TEST_F(EntranceDispatchTest, PartnerPlacementFollowsThePresenceBit) {
  for (const uint16_t slot : {2, 4}) {
    for (const bool present : {false, true}) {
      for (const uint16_t variant : {0, 1, 2, 3, 9}) {
        SCOPED_TRACE(testing::Message() << "slot " << slot << (present ? " present" : " absent") << " variant " << variant);
        Scene s;
        s.present = present;
        s.ride[slot / 2 - 1] = 2;  // the partner's routines do not look at a ride
        const MachineOutcome o = run_placement(kPartner, &Model::place_partner, s, slot, variant);
        // The stated outcomes, literally.
        const uint16_t state = !present ? 0x0C : (variant == 1 || variant == 3) ? 0x32 : 0x02;
        EXPECT_EQ(at(o, wram::Sprite_State, slot), state);
        EXPECT_EQ(at(o, wram::Sprite_CurrentOamZ, slot), 0x00D8);
        EXPECT_EQ(at(o, wram::Sprite_Pose, slot), present ? 0x0110 + slot : 0);
        EXPECT_EQ(at(o, wram::Sprite_Var11A1, slot), present ? 0x0330 + slot : 0);
        EXPECT_EQ(events(o).size(), present ? 1u : 0u);
        EXPECT_EQ(o.x, slot);
      }
    }
  }
}

TEST_F(EntranceDispatchTest, SpecialPlacementsOfBothCharacters) {
  for (const uint16_t slot : {2, 4}) {
    for (const uint16_t marker : {0, 2}) {
      SCOPED_TRACE(testing::Message() << "control, slot " << slot << " ride " << marker);
      Scene s;
      s.ride[slot / 2 - 1] = marker;
      const MachineOutcome o = run_special_active(s, slot);
      EXPECT_EQ(at(o, wram::Sprite_State, slot), marker != 0 ? 0x0030 : 0x002B);
      EXPECT_EQ(at(o, wram::Sprite_CurrentOamZ, slot), marker != 0 ? 0x00DC : 0x00E4);
    }
    for (const bool present : {false, true}) {
      for (const uint32_t entry : {kSpecialPartnerNear, kSpecialPartner}) {
        SCOPED_TRACE(testing::Message() << "partner, slot " << slot << (present ? " present" : " absent") << " entry "
                                        << std::hex << entry);
        Scene s;
        s.present = present;
        const MachineOutcome o =
            run(entry, [s, slot](CpuState&) { apply(s, slot); }, entry == kSpecialPartner ? kCallKindJsl : kCallKindJsr);
        Model m(s, slot);
        m.special_partner();
        expect_model(o, m);
        EXPECT_EQ(at(o, wram::Sprite_State, slot), present ? 0x0036 : 0x000C);
        EXPECT_EQ(at(o, wram::Sprite_CurrentOamZ, slot), 0x00D8);
        EXPECT_EQ(events(o).size(), present ? 1u : 0u);
        if (present) {
          EXPECT_EQ(events(o)[0].value, slot == 4 ? 0x60 + 0x68 : 0x60);
        }
        expect_entrance_changes(entry, s, [s, slot](CpuState&) { apply(s, slot); },
                                entry == kSpecialPartner ? kCallKindJsl : kCallKindJsr);
      }
    }
  }
}

// The mount: the template of the buddy type, the buddy on the rider, the
// palette bits exchanged, draw depths $DC/$E4, the buddy's rider, and the
// riding animation $1E + the buddy's type - 9 (then the second character's
// offset).
TEST_F(EntranceDispatchTest, BuddyMountSpawnsTheBuddyOfItsTypeAndExchangesPalettes) {
  const struct Row {
    uint16_t buddy_type, templ, spawned_type;
  } rows[] = {{9, 0x885F, 9}, {10, 0x888B, 10}, {11, 0x88B7, 11}, {12, 0x88E3, 12},
              {0, 0x885F, 9}, {13, 0x885F, 9},   {0xFFFF, 0x885F, 9}, {8, 0x885F, 12}};
  for (const uint16_t slot : {2, 4}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(testing::Message() << "slot " << slot << " buddy type " << r.buddy_type);
      Scene s;
      s.buddy_type = r.buddy_type;
      s.spawn_type = r.spawned_type;
      s.ride[slot / 2 - 1] = 2;
      s.spawns = {0x001C};
      const MachineOutcome o = run_active(s, slot, 3);
      const uint16_t ci = static_cast<uint16_t>(slot - 2), rider_attr = s.char_attr[slot / 2 - 1];
      const uint16_t anim = static_cast<uint16_t>(0x1E + r.spawned_type - 9);
      EXPECT_EQ(events(o), (std::vector<Event>{{static_cast<uint16_t>(kSpawn), r.templ, slot, ci},
                                               {static_cast<uint16_t>(kAnimStart),
                                                static_cast<uint16_t>(anim + (ci != 0 ? 0x68 : 0)), slot, ci}}));
      EXPECT_EQ(at(o, wram::Player_RiddenBuddySlot, ci), 0x001C);
      EXPECT_EQ(at(o, wram::Sprite_Var1375, 0x1C), slot);
      EXPECT_EQ(at(o, wram::Sprite_XPos, 0x1C), s.start_x);
      EXPECT_EQ(at(o, wram::Sprite_YPos, 0x1C), s.start_y);
      EXPECT_EQ(at(o, wram::Sprite_OamAttr, slot), (rider_attr & ~0x0E00) | (s.spawn_attr & 0x0E00));
      EXPECT_EQ(at(o, wram::Sprite_OamAttr, 0x1C), (s.spawn_attr & ~0x0E00) | (rider_attr & 0x0E00));
      EXPECT_EQ(at(o, wram::Sprite_CurrentOamZ, slot), 0x00DC);
      EXPECT_EQ(at(o, wram::Sprite_CurrentOamZ, 0x1C), 0x00E4);
      EXPECT_EQ(at(o, wram::Player_RequestedAnimation, ci), anim);
    }
  }
}

// No actor slot free: the ride word becomes 0 and the buddy's writes go to
// the slot-0 entries.
TEST_F(EntranceDispatchTest, MountWithNoFreeSlotWritesTheSlotZeroEntries) {
  for (const uint16_t slot : {2, 4}) {
    SCOPED_TRACE(testing::Message() << "slot " << slot);
    Scene s;
    s.ride[slot / 2 - 1] = 1;
    s.spawns = {0};
    const MachineOutcome o = run_special_active(s, slot);
    EXPECT_EQ(at(o, wram::Player_RiddenBuddySlot, static_cast<uint16_t>(slot - 2)), 0);
    EXPECT_EQ(at(o, wram::Sprite_Var1375), slot);
    EXPECT_EQ(at(o, wram::Sprite_XPos), s.start_x);
    EXPECT_EQ(at(o, wram::Sprite_CurrentOamZ), 0x00E4);
    EXPECT_EQ(at(o, wram::Sprite_State, slot), 0x0030);
  }
}

TEST_F(EntranceDispatchTest, TemplateChoiceReturnsTheTemplateInY) {
  for (const uint16_t type : {0, 8, 9, 10, 11, 12, 13, 0x8009}) {
    SCOPED_TRACE(testing::Message() << "type " << type);
    Scene s;
    s.buddy_type = type;
    const MachineOutcome o = run(kTemplate, [s](CpuState& st) {
      apply(s, 2);
      st.x = 0x1234;
    });
    EXPECT_EQ(o.y, Model::template_of(type));
    EXPECT_EQ(o.x, 0x1234);
    // A look-up: it changes nothing.
    qel_test::expect_declared_changes(h, kTemplate, {});
  }
}

// The level's handler (here a riding one and the special entrance) through
// the bodies: both characters' states, animations and the ridden buddy.
TEST_F(EntranceDispatchTest, EntranceDispatchAndPlacementRunNatively) {
  for (const uint32_t handler : {kRide9, kSpecial, kStand}) {
    for (const uint16_t player : {1, 2}) {
      SCOPED_TRACE(testing::Message() << std::hex << "handler " << handler << " player " << player);
      Scene s;
      s.player = player;
      s.ride[player - 1] = handler == kSpecial ? 2 : 0;
      stubs = callee_stubs() + table_entry(s.level, handler);
      const MachineOutcome o = run(kDispatch, [s](CpuState&) { apply(s, 0x0006); });
      Model m(s);
      m.dispatch(handler);
      expect_model(o, m);
      const uint16_t active = static_cast<uint16_t>(2 * player);
      EXPECT_EQ(at(o, wram::Player_RiddenBuddySlot, static_cast<uint16_t>(active - 2)), handler == kStand ? 0 : 0x0010);
      if (handler == kRide9) {
        EXPECT_EQ(at(o, wram::Sprite_State, 0x0010), 0x0007);
      }
      EXPECT_EQ(at(o, wram::Sprite_CurrentSlot), active ^ 6);
    }
  }
}

TEST_F(EntranceDispatchTest, DeadlineCutsEndAsTheWholeRun) {
  Scene riding;
  riding.ride[0] = 2;
  Scene absent;
  absent.present = false;
  for (const Scene& s : {Scene{}, riding, absent}) {
    expect_cuts(kActive, [s](CpuState& st) { apply(s, 2); st.a = 3; });
    expect_cuts(kPartner, [s](CpuState& st) { apply(s, 4); st.a = 1; });
    expect_cuts(kSpecialActive, [s](CpuState&) { apply(s, 2); });
    expect_cuts(kSpecialPartnerNear, [s](CpuState&) { apply(s, 4); });
    expect_cuts(kSpecialPartner, [s](CpuState&) { apply(s, 4); }, kCallKindJsl);
    expect_cuts(kTemplate, [s](CpuState&) { apply(s, 2); });
  }
  expect_cuts(kMount, [riding](CpuState& st) { apply(riding, 2); st.x = 2; st.y = 0; });
  stubs = callee_stubs() + table_entry(0x0020, kRide9);
  expect_cuts(kDispatch, [riding](CpuState&) { apply(riding, 6); });
}

}  // namespace
}  // namespace entrance_fixture
