// The steel keg's resting and carried states and the tails every keg state
// ends with: through the type main and the state table, the keg (and the
// barrel types $24, $26, $27 that share its states) arms and rests, takes
// hit events, follows its holder and hits with record 3; a hit sends a
// steel keg hopping out of the hands and breaks any other type; the loose
// keg's physics run as a long subroutine and as a chain ending in the
// animation step and the window test. Bodies against the interpreter,
// whole and cut by frame deadlines, and the stated effects worked out here.
#include "game/buddies_barrels_cannons/tests/keg_states_fixture.h"
#include "game/tests/listed_routines.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace keg_states;

constexpr uint16_t kKeg = 0x0E, kEnemy = 0x08;
constexpr uint16_t kKegTypes[4] = {0x0022, 0x0024, 0x0026, 0x0027};

const std::vector<uint16_t> kPhysics = {kTagGravity, kTagSpeedStep, kTagCycle, kTagTerrainB, kTagSpeedCheck, kTagAnim};

std::vector<uint16_t> join(std::vector<uint16_t> a, const std::vector<uint16_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class KegStatesTest : public BarrelKegTest {
 protected:
  // A keg of `type` in `state` at rest on the ground, the lead character
  // near it, the second character far off.
  void keg(uint16_t type, uint16_t state) {
    actor(kLead, 1, 0x0400);
    actor(kSecond, 2, 0x0100);
    actor(kKeg, type, 0x0300);
    set(wram::Sprite_State, kKeg, state);
    set(wram::Sprite_XSpeed, kKeg, 0x0200);
    set(wram::Sprite_TargetXSpeed, kKeg, 0x0180);
    set(wram::Sprite_YSpeed, kKeg, 0x0000);
    set(wram::Sprite_Var11A1, kKeg, 0x0008);
  }
  // The keg carried (state 1) by `holder`, whose held word names it; the
  // other character's word holds something else.
  void carried(uint16_t type, uint16_t holder) {
    keg(type, 1);
    set(wram::Sprite_Var1375, kKeg, holder);
    const uint16_t other = holder == kLead ? kSecond : kLead;
    m.set(wram::Player_HeldActorSlot + holder - 2, kKeg);
    m.set(wram::Player_HeldActorSlot + other - 2, 0x0033);
  }
  MachineOutcome frame() { return run_entry(h, m, kKegMain, kKeg, kCallKindJsl); }
};

// Done when: the keg and the barrel types that share its states dispatch
// natively, rest and are carried.
TEST_F(KegStatesTest, KegAndSharedBarrelTypesDispatchNativelyRestAndAreCarried) {
  struct Case {
    const char* what;
    uint16_t state, event, bit15;
    std::vector<uint16_t> calls;
    uint16_t state_after;
  };
  const std::vector<uint16_t> carry = {kTagHeldEvents, kTagFollow, kTagBox, kTagScan, kTagAnim};
  const Case cases[] = {
      {"armed to rest", 0, 0, 0, join({kTagLooseEvents}, join(kPhysics, {kTagWindow})), 0},
      {"resting", 9, 0, 0, join({kTagLooseEvents}, join(kPhysics, {kTagWindow})), 9},
      {"picked up while resting", 9, 0x0010, 0, {kTagLooseEvents, kTagAnim, kTagWindow}, 1},
      {"picked up, kept outside the window", 0, 0x0010, 0x8000, {kTagLooseEvents, kTagAnim}, 1},
      {"carried", 1, 0, 0, carry, 1},
      {"carried, an event taken", 1, 0x0008, 0, {kTagHeldEvents, kTagAnim}, 0},
  };
  for (const uint16_t type : kKegTypes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << " type $" << hex4(type));
      m = Machine{};
      if (c.state == 1) {
        carried(type, kSecond);
        // The holder overlaps the keg: a player character is never hit.
        set(wram::Sprite_Var11A1, kSecond, 0x0021);
      } else {
        keg(type, c.state);
      }
      set(wram::Sprite_HitEvent, kKeg, c.event);
      set(wram::Sprite_Var1271, kKeg, c.bit15);
      set(wram::Sprite_Var11A1, 0, 0x5555);  // X = the state x 2 at entry: slot 0 for state 0
      const Machine before = m;
      frame();
      const std::vector<Call> log = m.log();
      EXPECT_EQ(tags(log), c.calls);
      EXPECT_EQ(f(wram::Sprite_State, kKeg), c.state_after);
      EXPECT_EQ(f(wram::Sprite_Var11A1, 0), 0x5555);
      EXPECT_EQ(f(wram::Sprite_Type, kKeg), type);
      const bool physics = c.calls.size() > 4 && c.calls[1] == kTagGravity;
      // Arming: pick-up-able, no target speed; a resting keg keeps both.
      EXPECT_EQ(f(wram::Sprite_Var11A1, kKeg), c.state == 0 ? 0x0010 : before.field(wram::Sprite_Var11A1, kKeg));
      EXPECT_EQ(f(wram::Sprite_TargetXSpeed, kKeg), c.state == 0 ? 0 : 0x0180);
      // The loose keg's physics: gravity and two pixels to the right a frame.
      EXPECT_EQ(f(wram::Sprite_YSpeed, kKeg), physics ? 0xFF90 : 0);
      if (physics) {
        EXPECT_EQ(f(wram::Sprite_XPos, kKeg), 0x0302);
      }
      if (c.state == 1 && c.event == 0) {
        EXPECT_EQ(log[2].a, 0x0003);
        EXPECT_EQ(log[3].a, type == 0x0027 ? 0x0221 : 0x0021);
        EXPECT_EQ(f(wram::Sprite_XPos, kKeg), f(wram::Sprite_XPos, kSecond));
        EXPECT_EQ(f(wram::Sprite_YPos, kKeg), 0x0090);
        EXPECT_EQ(m(wram::Player_HeldActorSlot + 2), kKeg);
      }
      if (c.state == 1 && c.event != 0) {
        EXPECT_EQ(f(wram::Sprite_XPos, kKeg), 0x0300);  // not followed
      }
    }
  }
  // From the pattern: a resting keg's frame changes only what its physics
  // callees write (the stubs' gravity, and the terrain step's whole pixels
  // of both speeds added to the position), inside the window.
  m = Machine{};
  m.fill_with_pattern();
  m.set(kOutside, 0);
  keg(0x0022, 9);
  set(wram::Sprite_HitEvent, kKeg, 0);
  set(wram::Sprite_Var1271, kKeg, 0);
  const MachineOutcome p = frame();
  EXPECT_EQ(tags(m.log()), join({kTagLooseEvents}, join(kPhysics, {kTagWindow})));
  qel_test::expect_declared_changes(h, p, {.results = {qel_test::field_cells(wram::Sprite_YSpeed, kKeg),
                                                       qel_test::field_cells(wram::Sprite_XPos, kKeg),
                                                       qel_test::field_cells(wram::Sprite_YPos, kKeg)}});
}

// Done when: a carried keg that hits an actor hops out of the hands or
// breaks. The carrier's word is found through the holder's slot - 2.
TEST_F(KegStatesTest, CarriedKegThatHitsAnActorHopsOutOfTheHandsOrBreaks) {
  struct Case {
    uint16_t type, holder;
  };
  const Case cases[] = {{0x0022, kSecond}, {0x0022, kLead}, {0x0024, kLead}, {0x0026, kSecond}, {0x0027, kLead}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type $" << hex4(c.type) << " holder " << c.holder);
    m = Machine{};
    carried(c.type, c.holder);
    set(wram::Sprite_YSpeed, kKeg, 0x0100);
    actor(kEnemy, 0x0040, f(wram::Sprite_XPos, c.holder) + 4, 0x0001);
    const Machine before = m;
    frame();
    const bool steel = c.type == 0x0022;
    EXPECT_EQ(tags(m.log()), join({kTagHeldEvents, kTagFollow, kTagBox, kTagScan, kTagSpawn},
                                  steel ? std::vector<uint16_t>{} : std::vector<uint16_t>{kTagBreak}));
    EXPECT_EQ(f(wram::Sprite_HitEvent, kEnemy), 0x0020);
    EXPECT_EQ(f(wram::Sprite_Var15C9, kEnemy), kKeg);
    EXPECT_EQ(f(wram::Sprite_XSpeed, kEnemy), 0xFC00);  // the keg moves right
    // The carrier lets go either way; the other character's word stays.
    const uint16_t other = c.holder == kLead ? kSecond : kLead;
    EXPECT_EQ(m(wram::Player_HeldActorSlot + c.holder - 2), 0);
    EXPECT_EQ(m(wram::Player_HeldActorSlot + other - 2), 0x0033);
    // A steel keg hops straight up, out of every scan, state 7; any other
    // barrel is left to its break.
    EXPECT_EQ(f(wram::Sprite_State, kKeg), steel ? 7 : 1);
    EXPECT_EQ(f(wram::Sprite_YSpeed, kKeg), steel ? 0x0500 : 0x0100);
    EXPECT_EQ(f(wram::Sprite_XSpeed, kKeg), steel ? 0 : 0x0200);
    EXPECT_EQ(f(wram::Sprite_TargetXSpeed, kKeg), steel ? 0 : 0x0180);
    EXPECT_EQ(f(wram::Sprite_Var11A1, kKeg), steel ? 0 : 0x0008);
    EXPECT_EQ(f(wram::Sprite_Var1375, kKeg), c.holder);
    EXPECT_EQ(f(wram::Sprite_OamAttr, kKeg), before.field(wram::Sprite_OamAttr, kKeg));
  }
}

// Done when: a loose keg falls and collides with the terrain. The tails by
// entry: the long subroutine and the chain run the same physics in the same
// order, the chain (and its later entries) adds the window test, which bit
// 15 of $1271 skips; outside the window the test frees the keg.
TEST_F(KegStatesTest, LooseKegPhysicsAndTheTailsEndEachFrameAsStated) {
  struct Case {
    const char* what;
    uint32_t entry;
    uint16_t bit15, outside;
    std::vector<uint16_t> calls;
    bool freed;
  };
  const Case cases[] = {
      {"physics as a subroutine", kPhysicsSub, 0, 1, kPhysics, false},
      {"physics as the chain", kPhysicsChain, 0, 0, join(kPhysics, {kTagWindow}), false},
      {"physics as the chain, outside", kPhysicsChain, 0, 1, join(kPhysics, {kTagWindow}), true},
      {"physics as the chain, outside but kept", kPhysicsChain, 0x8000, 1, kPhysics, false},
      {"contact and on", kContactChain, 0, 0, {kTagCycle, kTagTerrainB, kTagSpeedCheck, kTagAnim, kTagWindow}, false},
      {"animation and window", kAnimAndWindow, 0, 1, {kTagAnim, kTagWindow}, true},
      {"animation, kept", kAnimAndWindow, 0xC000, 1, {kTagAnim}, false},
      {"animation only", kAnimOnly, 0, 1, {kTagAnim}, false},
      {"branch to the animation", kToAnim, 0, 1, {kTagAnim}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m = Machine{};
    keg(0x0022, 7);
    set(wram::Sprite_YSpeed, kKeg, 0xF820);
    set(wram::Sprite_Var1271, kKeg, c.bit15);
    m.set(kOutside, c.outside);
    run_entry(h, m, c.entry, kKeg, kCallKindJsl);
    EXPECT_EQ(tags(m.log()), c.calls);
    EXPECT_EQ(f(wram::Sprite_Type, kKeg), c.freed ? 0 : 0x0022);
    const bool fell = c.calls.front() == kTagGravity, moved = fell || c.calls.front() == kTagCycle;
    // Gravity stops at -$0800; the terrain step moves by whole pixels.
    EXPECT_EQ(f(wram::Sprite_YSpeed, kKeg), fell ? 0xF800 : 0xF820);
    EXPECT_EQ(f(wram::Sprite_YPos, kKeg), moved ? 0x0080 - 8 : 0x0080);
    EXPECT_EQ(f(wram::Sprite_XPos, kKeg), moved ? 0x0302 : 0x0300);
    EXPECT_EQ(f(wram::Sprite_State, kKeg), 7);
  }
}

// Frame deadlines anywhere in a keg's frame end as the whole frame; the
// body yields at the entries and the given run starts it passes.
TEST_F(KegStatesTest, KegFramesEndTheSameWhenCutAtTheFrameDeadline) {
  keg(0x0022, 0);
  std::vector<uint32_t> at = cut_entry(h, m, kKegMain, kKeg, kCallKindJsl);
  for (const uint32_t a : {kKegMain, kArm, kPhysicsChain, kContactChain, kAnimAndWindow}) {
    EXPECT_TRUE(has(at, a)) << std::hex << a;
  }
  for (const uint16_t type : {0x0022, 0x0024}) {
    SCOPED_TRACE(type);
    m = Machine{};
    carried(type, kSecond);
    actor(kEnemy, 0x0040, f(wram::Sprite_XPos, kSecond), 0x0001);
    at = cut_entry(h, m, kKegMain, kKeg, kCallKindJsl);
    EXPECT_TRUE(has(at, kCarried));
    EXPECT_TRUE(has(at, kHitRecord3));
    EXPECT_TRUE(has(at, type == 0x0022 ? kHop : kLetGoAndBreak));
  }
  m = Machine{};
  carried(0x0026, kLead);
  at = cut_entry(h, m, kKegMain, kKeg, kCallKindJsl);
  EXPECT_TRUE(has(at, kToAnim));
  m = Machine{};
  keg(0x0022, 7);
  at = cut_entry(h, m, kPhysicsSub, kKeg, kCallKindJsl);
  EXPECT_TRUE(has(at, kPhysicsSub));
}

// Every routine of the barrel steps and the keg's states and tails has its
// record with its one body; its plain-named entry hands narrow widths to
// the interpreter and ends the process on a leaked yield.
#define QEL_ROUTINE QEL_TEST_LISTED_ROUTINE
const qel_test::ListedRoutine kListed[] = {
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_barrel_break_hit.routines.inc"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_keg_states.routines.inc"
};
#undef QEL_ROUTINE

TEST(BarrelKegRoutines, EveryRoutineHasItsRecordAndItsDispatcher) { qel_test::expect_records_and_dispatchers(kListed); }

}  // namespace
