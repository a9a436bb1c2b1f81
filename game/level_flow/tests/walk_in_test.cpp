// The walk-in steps: the fast walk-in from either side with the handed
// offset and speed, the slow walk-in with the count by level, the priority
// bits of both characters and the ridden buddy, the camera held, and the
// extra entrance actor of two levels. Each run is the bodies against the
// interpreter on the same image; positions are checked against the stated
// table of placements, written out, and the whole machine against the model
// of the stated steps.
#include "game/level_flow/tests/entrance_fixture.h"

namespace entrance_fixture {
namespace {

class WalkInTest : public EntranceTest {};

TEST_F(WalkInTest, WalkInCountFollowsLevelTypeThenLevelNumber) {
  const struct Row {
    uint16_t type, level, count;
  } rows[] = {
      {4, 0x33, 0x30}, {4, 0x16, 0x30}, {8, 0x6C, 0x70}, {8, 0x01, 0x70}, {1, 0x33, 0x50}, {3, 0x33, 0x50},
      {1, 0x16, 0x40}, {2, 0x0C, 0x40}, {0, 0x33, 0x40}, {0, 0x16, 0x80}, {0, 0x6C, 0x90}, {0, 0x0C, 0x60},
      {0, 0x17, 0x60}, {0, 0x18, 0x40}, {0xFFFF, 0x33, 0x50}, {0, 0x0116, 0x40},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "type " << r.type << " level " << std::hex << r.level);
    Scene s;
    s.level_type = r.type;
    s.level = r.level;
    const MachineOutcome o = run(kCount, [s](CpuState& st) {
      apply(s, 2);
      st.x = 0x1357;
      st.y = 0x2468;
    });
    EXPECT_EQ(o.a, r.count);
    EXPECT_EQ(o.x, 0x1357);
    EXPECT_EQ(o.y, 0x2468);
    // The count comes back in A: nothing in work RAM changes.
    qel_test::expect_declared_changes(h, kCount, {});
  }
}

TEST_F(WalkInTest, ExtraEntranceActorOfLevels38And3BOnly) {
  const struct Row {
    uint16_t level, templ;  // 0: nothing spawned
  } rows[] = {{0x38, 0x8DF9}, {0x3B, 0x8E21}, {0x37, 0}, {0x39, 0}, {0x3A, 0}, {0x3C, 0}, {0x0138, 0}, {0, 0}};
  for (const Row& r : rows) {
    for (const uint16_t free_slot : {0x0010, 0x0000}) {
      SCOPED_TRACE(testing::Message() << std::hex << "level " << r.level << " slot " << free_slot);
      Scene s;
      s.level = r.level;
      s.spawns = {free_slot};
      const MachineOutcome o = run(kExtraActor, [s](CpuState&) { apply(s, 4); });
      std::vector<Event> want;
      if (r.templ != 0) want.push_back({static_cast<uint16_t>(kSpawn), r.templ, 4, 2});
      EXPECT_EQ(events(o), want);
      EXPECT_EQ(at(o, wram::Sprite_NewSlot), r.templ != 0 ? free_slot : 0x0BAD);
      expect_entrance_changes(kExtraActor, s, [s](CpuState&) { apply(s, 4); });
    }
  }
}

// Both walk-ins from the handlers that lead into them, for either character
// under control, start points near the wrap-around, a partner that stood
// elsewhere, a ride carried in, and the two levels with an extra actor.
TEST_F(WalkInTest, WalkInEntrancesAndExtraEntranceActorsOfTwoLevelsRunNatively) {
  const struct Way {
    uint32_t handler;
    int active_dx, partner_dx;
    uint16_t speed;
  } ways[] = {{kFromRight, 80, 108, 0xFD00}, {kFromLeft, -80, -108, 0x0300}, {kSlow1, -64, -92, 0x0100},
              {kSlow2, -64, -92, 0x0100}};
  const struct Start {
    uint16_t x, shift_4, level, ride;
  } starts[] = {{0x0300, 0, 0x0038, 0}, {0x006B, 0, 0x003B, 0}, {0x005B, 0x0100, 0x0016, 2},
                {0x0000, 0x8000, 0x0020, 0}, {0xFFF0, 0x0020, 0x0038, 2}};
  for (const Way& w : ways) {
    for (const Start& st : starts) {
      for (const uint16_t player : {1, 2}) {
        SCOPED_TRACE(testing::Message() << std::hex << "handler " << w.handler << " start " << st.x << " level "
                                        << st.level << " player " << player);
        Scene s;
        s.player = player;
        s.start_x = st.x;
        s.shift_4 = st.shift_4;
        s.level = st.level;
        s.ride[player - 1] = st.ride;
        stubs = callee_stubs() + table_entry(s.level, w.handler);
        const MachineOutcome o = run(kDispatch, [s](CpuState&) { apply(s, 6); });
        Model m(s);
        m.dispatch(w.handler);
        expect_model(o, m);
        // The stated placements, from the active character's X on entry.
        const uint16_t a = static_cast<uint16_t>(2 * player), p = a ^ 6;
        const uint16_t start = static_cast<uint16_t>(st.x + (a == 4 ? st.shift_4 : 0));
        EXPECT_EQ(at(o, wram::Sprite_XPos, a), static_cast<uint16_t>(start + w.active_dx));
        EXPECT_EQ(at(o, wram::Sprite_XPos, p), static_cast<uint16_t>(start + w.partner_dx));
        EXPECT_EQ(at(o, wram::Sprite_XSpeed, a), w.speed);
        EXPECT_EQ(at(o, wram::Sprite_XSpeed, p), w.speed);
        const bool slow = w.handler == kSlow1 || w.handler == kSlow2;
        EXPECT_EQ(at(o, wram::Sprite_Var1375, a), slow ? (st.level == 0x16 ? 0x80 : 0x40) : start);
        EXPECT_EQ(at(o, wram::Sprite_Var1375, p), 0x0770 + p);
        EXPECT_EQ(at(o, wram::Sprite_FreezeMode), 1);
        EXPECT_EQ((at(o, wram::Sprite_OamAttr, a) >> 12) & 3, 2);
        EXPECT_EQ((at(o, wram::Sprite_OamAttr, p) >> 12) & 3, 2);
        // The extra actor takes the slot after the buddy's.
        const uint16_t extra_slot = st.ride != 0 ? 0x0012 : 0x0010;
        const std::vector<Event> log = events(o);
        const bool extra = st.level == 0x38 || st.level == 0x3B;
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back().id, extra ? static_cast<uint16_t>(kSpawn) : static_cast<uint16_t>(kAnimStart));
        if (extra) {
          EXPECT_EQ(log.back().value, st.level == 0x38 ? 0x8DF9 : 0x8E21);
          EXPECT_EQ(at(o, wram::Sprite_NewSlot), extra_slot);
        }
        if (st.ride != 0) {
          // The buddy stays where it was mounted; only its priority changes.
          EXPECT_EQ(at(o, wram::Sprite_XPos, 0x10), start);
          EXPECT_EQ((at(o, wram::Sprite_OamAttr, 0x10) >> 12) & 3, 2);
        }
        expect_entrance_changes(kDispatch, s, [s](CpuState&) { apply(s, 6); });
      }
    }
  }
}

// The fast walk-in entered with a pair of its own: the partner goes behind
// by the sign of the speed alone, and a zero offset leaves the active
// character on the start point.
TEST_F(WalkInTest, FastWalkInTakesWhateverPairItIsHanded) {
  const struct Row {
    uint16_t offset, speed;
  } rows[] = {{0x0000, 0x8000}, {0x0000, 0x7FFF}, {0x0010, 0x0000}, {0xFFFF, 0xFFFF}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << "offset " << r.offset << " speed " << r.speed);
    Scene s;
    s.present = false;
    const MachineOutcome o = run(kFastWalkIn, [s, r](CpuState&) {
      apply(s, 2);
      set_field(wram::Sprite_XPos, 0, r.offset);
      set_field(wram::Sprite_XSpeed, 0, r.speed);
    });
    const uint16_t active = static_cast<uint16_t>(s.start_x - r.offset);
    EXPECT_EQ(at(o, wram::Sprite_XPos, 2), active);
    EXPECT_EQ(at(o, wram::Sprite_XPos, 4), static_cast<uint16_t>((r.speed & 0x8000) ? active + 28 : active - 28));
    EXPECT_EQ(at(o, wram::Sprite_State, 4), 0x000C);
    EXPECT_EQ(at(o, wram::Sprite_XPos), r.offset);
    EXPECT_EQ(at(o, wram::Sprite_XSpeed), r.speed);
    expect_entrance_changes(kFastWalkIn, s, [s, r](CpuState&) {
      apply(s, 2);
      set_field(wram::Sprite_XPos, 0, r.offset);
      set_field(wram::Sprite_XSpeed, 0, r.speed);
    });
  }
}

TEST_F(WalkInTest, DeadlineCutsEndAsTheWholeRun) {
  Scene riding;
  riding.ride[0] = 2;
  riding.level = 0x0038;
  Scene second;
  second.player = 2;
  second.level = 0x003B;
  for (const Scene& s : {Scene{}, riding, second}) {
    const uint16_t a = static_cast<uint16_t>(2 * s.player);
    expect_cuts(kFastWalkIn, [s, a](CpuState&) {
      apply(s, a);
      set_field(wram::Sprite_XPos, 0, 0xFFB0);
      set_field(wram::Sprite_XSpeed, 0, 0xFD00);
    });
    expect_cuts(kSlowWalkIn, [s, a](CpuState&) { apply(s, a); });
    expect_cuts(kCount, [s, a](CpuState&) { apply(s, a); });
    expect_cuts(kExtraActor, [s, a](CpuState&) { apply(s, a); });
  }
}

}  // namespace
}  // namespace entrance_fixture
