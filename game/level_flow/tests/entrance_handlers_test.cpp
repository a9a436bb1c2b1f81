// The entrance handlers, each reached through the dispatch as a level's
// table word names it: both characters' states, draw depths, poses,
// speeds, positions and animations, the ridden buddy and its state, the
// actor-update mode and the walk-in parameters they leave. Each run is the
// bodies against the interpreter on the same image, checked against the
// model of the stated steps over a grid of scenes and against the values
// the text lists for one scene.
#include "game/level_flow/tests/entrance_fixture.h"

namespace entrance_fixture {
namespace {

class EntranceHandlersTest : public EntranceTest {
 protected:
  MachineOutcome enter(const Scene& s, uint32_t handler) {
    stubs = callee_stubs() + table_entry(s.level, handler);
    return run(kDispatch, [s](CpuState&) { apply(s, 0x0006); });
  }
};

// Every handler through the bodies, for either character under control,
// with and without the partner, a ride carried in or not, and a level with
// and without an extra entrance actor: the machine the model of the stated
// steps gives.
TEST_F(EntranceHandlersTest, EveryKindOfLevelEntranceRunsNatively) {
  for (const uint32_t handler : kHandlers) {
    for (const uint16_t player : {1, 2}) {
      for (const bool present : {true, false}) {
        for (const bool carried : {false, true}) {
          for (const uint16_t level : {0x0020, 0x0038}) {
            SCOPED_TRACE(testing::Message() << std::hex << "handler " << handler << " player " << player
                                            << (present ? " present" : " absent") << (carried ? " carried ride" : "")
                                            << " level " << level);
            Scene s;
            s.player = player;
            s.present = present;
            s.level = level;
            s.spawns = {0x0010, 0x0012, 0x0014};
            if (carried) s.ride[player - 1] = 2;
            const MachineOutcome o = enter(s, handler);
            Model m(s);
            m.dispatch(handler);
            expect_model(o, m);
            // Whatever the entrance, DP $82/$84 end on the partner.
            EXPECT_EQ(at(o, wram::Sprite_CurrentSlot), (2 * player) ^ 6);
            EXPECT_EQ(at(o, wram::Player_CharIndex), ((2 * player) ^ 6) - 2);
            EXPECT_EQ(o.s, 0x01FF);
          }
        }
      }
    }
  }
}

// One scene (the lead character under control at X $0300, the partner
// present, no ride, no extra actor), every handler, the values the text
// states written out.
TEST_F(EntranceHandlersTest, EveryEntranceKindPlacesTheCharactersStatesAndAnimationsItStates) {
  constexpr uint16_t kStart = 0x0300;
  constexpr uint16_t kKeep = 0x0003;  // the state the spawn template left
  const struct Row {
    uint32_t handler;
    uint16_t active_state, partner_state, active_anim, partner_anim;
    uint16_t active_x, partner_x, x_speed, link, freeze;
    uint16_t buddy_type;  // 0: no buddy mounted
    uint16_t active_z;
  } rows[] = {
      // launched upward: state $47 after the variant-0 placement, the partner
      // placed in variant 0 (animation 1), then state $0C
      {kLaunch, 0x47, 0x0C, 9, 1, kStart, kStart, 0, 0x0772, 8, 0, 0xE4},
      {kFromRight, 0x46, 0x32, 2, 2, kStart + 80, kStart + 108, 0xFD00, kStart, 1, 0, 0xE4},
      {kFromLeft, 0x46, 0x32, 2, 2, kStart - 80, kStart - 108, 0x0300, kStart, 1, 0, 0xE4},
      {kRide9, 0x46, 0x32, 0x1E, 2, kStart - 80, kStart - 108, 0x0300, kStart, 1, 9, 0xDC},
      {kRide11, 0x46, 0x32, 0x20, 2, kStart + 80, kStart + 108, 0xFD00, kStart, 1, 11, 0xDC},
      {kRide10, 0x46, 0x32, 0x1F, 2, kStart - 80, kStart - 108, 0x0300, kStart, 1, 10, 0xDC},
      {kRide12, 0x30, 0x36, 0x21, 0x60, kStart, kStart, 0x0442, 0x0772, 0x40, 12, 0xDC},
      {kSlow2, 0x41, 0x32, 3, 3, kStart - 64, kStart - 92, 0x0100, 0x40, 1, 0, 0xE4},
      {kSlow1, 0x31, 0x32, 3, 3, kStart - 64, kStart - 92, 0x0100, 0x40, 1, 0, 0xE4},
      {kStand, kKeep, 0x02, 9, 1, kStart, kStart, 0x0442, 0x0772, 0x40, 0, 0xE4},
      {kSpecial, 0x2B, 0x36, 0x60, 0x60, kStart, kStart, 0x0442, 0x0772, 0x40, 0, 0xE4},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << "handler " << r.handler);
    Scene s;
    s.char_type[0] = 1;
    // The buddy's template gives it its own type (the riding animation
    // adds it).
    s.spawn_type = r.buddy_type != 0 ? r.buddy_type : 0x000A;
    const MachineOutcome o = enter(s, r.handler);
    EXPECT_EQ(at(o, wram::Sprite_State, 2), r.active_state);
    EXPECT_EQ(at(o, wram::Sprite_State, 4), r.partner_state);
    EXPECT_EQ(at(o, wram::Sprite_XPos, 2), r.active_x);
    EXPECT_EQ(at(o, wram::Sprite_XPos, 4), r.partner_x);
    EXPECT_EQ(at(o, wram::Sprite_XSpeed, 2), r.x_speed);
    EXPECT_EQ(at(o, wram::Sprite_Var1375, 2), r.link);
    EXPECT_EQ(at(o, wram::Sprite_FreezeMode), r.freeze);
    EXPECT_EQ(at(o, wram::Sprite_CurrentOamZ, 2), r.active_z);
    EXPECT_EQ(at(o, wram::Sprite_CurrentOamZ, 4), 0x00D8);
    // The animations started: the active character's, then the partner's
    // (the second character's numbers $68 on).
    std::vector<Event> want;
    if (r.buddy_type != 0) want.push_back({static_cast<uint16_t>(kSpawn), Model::template_of(r.buddy_type), 2, 0});
    want.push_back({static_cast<uint16_t>(kAnimStart), r.active_anim, 2, 0});
    if (r.partner_anim != 0) want.push_back({static_cast<uint16_t>(kAnimStart), static_cast<uint16_t>(r.partner_anim + 0x68), 4, 2});
    EXPECT_EQ(events(o), want);
    if (r.buddy_type != 0) {
      EXPECT_EQ(at(o, wram::LevelExit_Word0516), r.buddy_type);
      EXPECT_EQ(at(o, wram::Player_RiddenBuddySlot), 0x0010);
      EXPECT_EQ(at(o, wram::Sprite_State, 0x10), 0x0007);
      EXPECT_EQ(at(o, wram::Sprite_XPos, 0x10), kStart);  // where it was mounted
      EXPECT_EQ(at(o, wram::Sprite_Var1375, 0x10), 2);
    } else {
      EXPECT_EQ(at(o, wram::Player_RiddenBuddySlot), 0);
      EXPECT_EQ(at(o, wram::Sprite_State, 0x10), kKeep);
    }
    // The launch: no X speed, 12 pixels per frame up, poses 0.
    if (r.handler == kLaunch) {
      EXPECT_EQ(at(o, wram::Sprite_YSpeed, 2), 0x0C00);
      EXPECT_EQ(at(o, wram::Sprite_TargetXSpeed, 2), 0);
      EXPECT_EQ(at(o, wram::Sprite_Pose, 2), 0);
      EXPECT_EQ(at(o, wram::Sprite_Pose, 4), 0);
      EXPECT_EQ(at(o, wram::Sprite_DisplayedPose, 4), 0);
    }
    // The fast walk-ins leave their parameter pair in the slot-0 entries.
    const bool from_right = r.handler == kFromRight || r.handler == kRide11;
    const bool from_left = r.handler == kFromLeft || r.handler == kRide9 || r.handler == kRide10;
    if (from_right || from_left) {
      EXPECT_EQ(at(o, wram::Sprite_XPos), from_right ? 0xFFB0 : 0x0050);
      EXPECT_EQ(at(o, wram::Sprite_XSpeed), from_right ? 0xFD00 : 0x0300);
      EXPECT_EQ(at(o, wram::Sprite_XSpeed, 4), r.x_speed);
      EXPECT_EQ(at(o, wram::Sprite_YSpeed, 2), 0);
      EXPECT_EQ(at(o, wram::Sprite_YSpeed, 4), 0);
    } else {
      EXPECT_EQ(at(o, wram::Sprite_XPos), 0x7F00);
    }
    expect_entrance_changes(kDispatch, s, [s](CpuState&) { apply(s, 0x0006); });
  }
}

// The launch on a character riding a buddy: riding state $14 and the mount
// first, then state $47 over it and the buddy's poses 0.
TEST_F(EntranceHandlersTest, LaunchOverwritesTheRidingStateAndClearsTheBuddysPoses) {
  for (const uint16_t player : {1, 2}) {
    SCOPED_TRACE(testing::Message() << "player " << player);
    Scene s;
    s.player = player;
    s.ride[player - 1] = 2;
    s.spawn_type = 0x000B;
    const MachineOutcome o = enter(s, kLaunch);
    const uint16_t active = static_cast<uint16_t>(2 * player);
    EXPECT_EQ(at(o, wram::Sprite_State, active), 0x0047);
    EXPECT_EQ(at(o, wram::Sprite_Pose, 0x10), 0);
    EXPECT_EQ(at(o, wram::Sprite_DisplayedPose, 0x10), 0);
    EXPECT_EQ(at(o, wram::Sprite_State, 0x10), 0x0003);  // the launch gives the buddy no state
    EXPECT_EQ(at(o, wram::Sprite_CurrentOamZ, active), 0x00DC);
    EXPECT_EQ(events(o)[1].value, 0x1E + 2 + (player == 2 ? 0x68 : 0));
    expect_entrance_changes(kDispatch, s, [s](CpuState&) { apply(s, 0x0006); });
  }
}

// The two steps of the riding handlers: the set-up keeps the type, marks
// the ride and returns the character index; the buddy state pulls that
// index and gives the slot its ride word names state 7 (slot 0 when the
// spawn failed).
TEST_F(EntranceHandlersTest, RideSetUpAndBuddyState) {
  for (const uint16_t slot : {2, 4}) {
    SCOPED_TRACE(testing::Message() << "slot " << slot);
    const MachineOutcome o = run(kRideSetUp, [slot](CpuState& st) {
      apply(Scene{}, slot);
      st.a = 0x000B;
    });
    EXPECT_EQ(o.y, slot - 2);
    EXPECT_EQ(at(o, wram::LevelExit_Word0516), 0x000B);
    EXPECT_EQ(at(o, wram::Player_RiddenBuddySlot, static_cast<uint16_t>(slot - 2)), 1);
    EXPECT_EQ(at(o, wram::Player_RiddenBuddySlot, static_cast<uint16_t>(slot ^ 6) - 2), 0);
    expect_entrance_changes(kRideSetUp, Scene{}, [slot](CpuState& st) {
      apply(Scene{}, slot);
      st.a = 0x000B;
    });
  }
  // The buddy state after a riding entrance: on the buddy's slot, or on
  // slot 0 when no slot was free for the buddy.
  for (const uint16_t free_slot : {0x0010, 0x0000}) {
    for (const uint16_t player : {1, 2}) {
      SCOPED_TRACE(testing::Message() << "slot " << free_slot << " player " << player);
      Scene s;
      s.player = player;
      s.spawns = {free_slot};
      const uint16_t active = static_cast<uint16_t>(2 * player);
      const MachineOutcome o = run(kRide10, [s, active](CpuState&) { apply(s, active); });
      EXPECT_EQ(at(o, wram::Sprite_State, free_slot), 0x0007);
      EXPECT_EQ(at(o, wram::Sprite_State, active), 0x0046);
      EXPECT_EQ(at(o, wram::Player_RiddenBuddySlot, static_cast<uint16_t>(active - 2)), free_slot);
      EXPECT_EQ(o.s, 0x01FF);
      expect_entrance_changes(kRide10, s, [s, active](CpuState&) { apply(s, active); });
    }
  }
}

TEST_F(EntranceHandlersTest, DeadlineCutsEndAsTheWholeRun) {
  Scene riding;
  riding.ride[1] = 2;
  riding.player = 2;
  riding.level = 0x003B;
  for (const uint32_t handler : kHandlers) {
    SCOPED_TRACE(testing::Message() << std::hex << "handler " << handler);
    for (const Scene& s : {Scene{}, riding}) {
      stubs = callee_stubs() + table_entry(s.level, handler);
      expect_cuts(kDispatch, [s](CpuState&) { apply(s, 6); });
      expect_cuts(handler, [s](CpuState&) { apply(s, static_cast<uint16_t>(2 * s.player)); });
    }
  }
}

}  // namespace
}  // namespace entrance_fixture
