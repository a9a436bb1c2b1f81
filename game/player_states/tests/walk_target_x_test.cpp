// The walk to a target X: each frame both characters face the current
// character's X speed, the character moves, its animation speed and
// animation step, and once its X position has passed the target the
// arrival step: priorities for both characters and the ridden buddy by
// level type, state $14 riding or 0 on foot, the freeze ended, the downward
// speed before the terrain step, and a partner in state $32 released.
// Every run is the body against the interpreter on the same image; the
// effects are worked out here from the stated rules.
#include "game/player_states/player_states_walk_target_x.bodies.h"
#include "game/player_states/player_states_walk_target_x.image.h"
#include "game/player_states/tests/exits_waits_fixture.h"
#include "testsupport/body_checks.h"

namespace exits_waits_fixture {
namespace {

const qel_test::RoutineRow kRoutines[] = {
#include "game/player_states/player_states_walk_target_x.routine_rows.inc"
};

constexpr uint32_t kWalk = 0xBF9CDA, kArrive = 0xBF9D30;
constexpr uint16_t kWalkState = 0x0046, kPartnerState = 0x0031, kBuddy = 0x0010;

class WalkTargetXTest : public ExitsWaitsTest {
 protected:
  void SetUp() override {
    ExitsWaitsTest::SetUp();
    use(kRoutines);
    listings({&qel_listing::player_states_walk_target_x});
  }
};

// Arrived: the position is below $FC00 and has passed the target the way
// the speed points (signed difference; a zero speed counts as right).
bool passed(int16_t speed, uint16_t x, uint16_t target) {
  if (x >= 0xFC00) return false;
  const auto diff = static_cast<int16_t>(x - target);
  return speed < 0 ? diff < 0 : diff >= 0;
}

void walker(CpuState& st, uint16_t slot, int16_t speed, uint16_t x, uint16_t target) {
  enter_handler(st, slot, kWalkState);
  set_field(wram::Sprite_XSpeed, slot, static_cast<uint16_t>(speed));
  set_field(wram::Sprite_XPos, slot, x);
  set_field(wram::Sprite_Var1375, slot, target);
  set_field(wram::Sprite_OamAttr, slot, 0x8123);
  set_field(wram::Sprite_OamAttr, slot ^ 6, 0x4A5A);
  set_field(wram::Sprite_State, slot ^ 6, kPartnerState);
  set16(wram::Sprite_FreezeMode, 3);
}

TEST_F(WalkTargetXTest, EachFrameFacesTheSpeedMovesAndArrivesOncePastTheTarget) {
  struct Row {
    const char* what;
    int16_t speed;
    uint16_t x, target;  // x before the move
  };
  const Row rows[] = {
      {"standing at the target", 0, 0x0100, 0x0100},
      {"standing short of it", 0, 0x00FF, 0x0100},
      {"right onto it", 0x0200, 0x00FE, 0x0100},
      {"right, one short", 0x0200, 0x00FD, 0x0100},
      {"left, one past", -0x0200, 0x0101, 0x0100},
      {"left onto it", -0x0200, 0x0102, 0x0100},
      {"left, below on the first frame", -0x0100, 0x0050, 0x0100},
      {"right, signed: $9000 is short of $0010", 0x0100, 0x8FFF, 0x0010},
      {"right, at $FC00", 0x0100, 0xFBFF, 0xFB00},
      {"right, just below $FC00", 0x0100, 0xFBFE, 0xFB00},
      {"left, at $FC00", -0x0100, 0xFC01, 0xFF00},
      {"left, just below $FC00", -0x0100, 0xFC00, 0xFF00},
      {"speed below a pixel, left", -0x0001, 0x0100, 0x0101},
  };
  for (const uint16_t slot : {2, 4}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(testing::Message() << r.what << " slot " << slot);
      const MachineOutcome o = run(kWalk, [slot, &r](CpuState& st) { walker(st, slot, r.speed, r.x, r.target); });
      const auto moved = static_cast<uint16_t>(r.x + (r.speed >> 8));
      EXPECT_EQ(at(o, wram::Sprite_XPos, slot), moved);
      const bool arrives = passed(r.speed, moved, r.target);
      const uint16_t left = r.speed < 0 ? 0x4000 : 0;
      const uint16_t mask = arrives ? 0x3000 : 0;
      EXPECT_EQ(at(o, wram::Sprite_OamAttr, slot), (0x8123 | left | mask));
      EXPECT_EQ(at(o, wram::Sprite_OamAttr, slot ^ 6), ((0x0A5A | left | mask)));
      std::vector<uint16_t> expected = {static_cast<uint16_t>(kMove), static_cast<uint16_t>(kAnimSpeed),
                                        static_cast<uint16_t>(kAnimAdvance)};
      if (arrives) expected.push_back(static_cast<uint16_t>(kTerrain));
      const std::vector<Call> log = calls(o);
      EXPECT_EQ(ids(log), expected);
      for (const Call& c : log) EXPECT_EQ(c.slot, slot);
      EXPECT_EQ(at(o, wram::Sprite_State, slot), arrives ? 0 : kWalkState);
      EXPECT_EQ(at(o, wram::Sprite_FreezeMode), arrives ? 0 : 3);
      EXPECT_EQ(at(o, wram::Sprite_State, slot ^ 6), kPartnerState);
      // From the pattern: the position, both attribute words, the state and
      // the freeze; on arrival also the priority mask "in the word $0C69",
      // the surface gap and the downward speed alone.
      std::vector<qel_test::Cells> changed = {qel_test::field_cells(wram::Sprite_XPos, slot),
                                              qel_test::field_cells(wram::Sprite_OamAttr, slot),
                                              qel_test::field_cells(wram::Sprite_OamAttr, slot ^ 6),
                                              qel_test::field_cells(wram::Sprite_State, slot),
                                              qel_test::wram_cells(wram::Sprite_FreezeMode)};
      if (arrives) {
        changed.push_back(qel_test::wram_cells(wram::Sprite_OamAttr));
        changed.push_back(qel_test::field_cells(wram::Sprite_SurfaceGap, slot));
        changed.push_back(qel_test::field_cells(wram::Sprite_YSpeed, slot));
      }
      run_declared(kWalk, [slot, &r](CpuState& st) {
        walker(st, slot, r.speed, r.x, r.target);
        // What the arrival reads, as the plain run has it: level type 0, on foot.
        set16(wram::Level_Type, 0);
        set_field(wram::Player_RiddenBuddySlot, static_cast<uint16_t>(slot - 2), 0);
      }, {.results = with_stub_cells(changed)});
    }
  }
}

// The arrival step on its own, entered by JSR with X = DP $82 = the slot.
TEST_F(WalkTargetXTest, ArrivalRaisesPrioritiesSetsTheNextStateAndReleasesAPartnerInState32) {
  struct Row {
    const char* what;
    uint16_t level_type, own_attr, buddy, partner_state, partner_attr;
  };
  const Row rows[] = {
      {"on foot, partner busy", 0, 0x0123, 0, 0x0031, 0x4000},
      {"riding, partner busy", 0, 0x4000, kBuddy, 0x0031, 0x1001},
      {"type 7: priority 2", 7, 0x0000, kBuddy, 0x0031, 0x0000},
      {"type 12: priority 2", 12, 0x0000, 0, 0x0032, 0x0000},
      {"type 7: priority 3 stays", 7, 0x3000, kBuddy, 0x0032, 0x1000},
      {"type 3: partner released to $36", 3, 0x1000, 0, 0x0032, 0x4000},
      {"partner in $32 released to 2", 0, 0x2000, kBuddy, 0x0032, 0xC000},
      {"type $0107 is not type 7", 0x0107, 0x0000, 0, 0x0031, 0x0000},
  };
  for (const uint16_t slot : {2, 4}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(testing::Message() << r.what << " slot " << slot);
      const uint16_t partner = slot ^ 6, ci = static_cast<uint16_t>(slot - 2);
      const MachineOutcome o = run(kArrive, [&r, slot, partner, ci](CpuState& st) {
        select_player(slot);
        set16(wram::Level_Type, r.level_type);
        set16(wram::Sprite_FreezeMode, 0x0011);
        set_field(wram::Sprite_State, slot, kWalkState);
        set_field(wram::Sprite_OamAttr, slot, r.own_attr);
        set_field(wram::Sprite_SurfaceGap, slot, 0x0009);
        set_field(wram::Sprite_YSpeed, slot, 0x0123);
        set_field(wram::Player_RiddenBuddySlot, ci, r.buddy);
        set_field(wram::Player_RiddenBuddySlot, static_cast<uint16_t>(ci ^ 2), 0x0012);
        set_field(wram::Sprite_OamAttr, kBuddy, 0x0005);
        set_field(wram::Sprite_OamAttr, 0x0012, 0x0005);
        set_field(wram::Sprite_State, partner, r.partner_state);
        set_field(wram::Sprite_OamAttr, partner, r.partner_attr);
        set_field(wram::Sprite_SurfaceGap, partner, 0x0007);
        set_field(wram::Sprite_YSpeed, partner, 0x0456);
        set16(kSeenYSpeed, 0xEEEE);
        set16(kSeenState, 0xEEEE);
        st.x = slot;
      }, kCallKindJsr);
      const uint16_t mask = (r.level_type == 7 || r.level_type == 12) ? 0x2000 : 0x3000;
      EXPECT_EQ(at(o, wram::Sprite_OamAttr), mask);  // kept in the word of slot 0
      EXPECT_EQ(at(o, wram::Sprite_OamAttr, slot), r.own_attr | mask);
      EXPECT_EQ(at(o, wram::Sprite_OamAttr, partner), r.partner_attr | mask);
      EXPECT_EQ(at(o, wram::Sprite_OamAttr, kBuddy), r.buddy ? (0x0005 | mask) : 0x0005);
      EXPECT_EQ(at(o, wram::Sprite_OamAttr, 0x0012), 0x0005);  // the other character's buddy
      const uint16_t next = r.buddy ? 0x14 : 0;
      EXPECT_EQ(at(o, wram::Sprite_State, slot), next);
      EXPECT_EQ(at(o, wram::Sprite_FreezeMode), 0);
      EXPECT_EQ(at(o, wram::Sprite_SurfaceGap, slot), 0);
      EXPECT_EQ(at(o, wram::Sprite_YSpeed, slot), 0xFE0C);
      // The terrain step found the downward speed and the new state.
      EXPECT_EQ(at(o, kSeenYSpeed), 0xFE0C);
      EXPECT_EQ(at(o, kSeenState), next);
      const bool released = r.partner_state == 0x32;
      std::vector<uint16_t> expected = {static_cast<uint16_t>(kTerrain)};
      if (released) expected.push_back(static_cast<uint16_t>(kTrailRefill));
      const std::vector<Call> log = calls(o);
      EXPECT_EQ(ids(log), expected);
      for (const Call& c : log) EXPECT_EQ(c.slot, slot);
      EXPECT_EQ(at(o, wram::Sprite_State, partner), released ? (r.level_type == 3 ? 0x36 : 2) : r.partner_state);
      EXPECT_EQ(at(o, wram::Sprite_SurfaceGap, partner), released ? 0 : 7);
      EXPECT_EQ(at(o, wram::Sprite_YSpeed, partner), released ? 0xFE0C : 0x0456);
      EXPECT_EQ(at(o, wram::Sprite_CurrentSlot), slot);
    }
  }
}

// Frame after frame the character walks on until it has passed the target;
// in that frame it takes state $14 riding, 0 on foot, and a partner waiting
// in state $32 comes along.
TEST_F(WalkTargetXTest, ACharacterWalksToAGivenXAndArrivesInItsNextState) {
  stubs += frames_while_in_state(kWalk, kWalkState, 0x40);
  struct Row {
    int16_t speed;
    uint16_t x, target, buddy;
  };
  for (const Row& r : {Row{0x0300, 0x0100, 0x0120, 0}, Row{-0x0200, 0x0200, 0x01F0, kBuddy},
                       Row{0x0100, 0x0010, 0x0011, kBuddy}, Row{0x0480, 0x0000, 0x0100, 0}}) {
    SCOPED_TRACE(testing::Message() << "speed " << r.speed << " from " << r.x << " to " << r.target);
    const MachineOutcome o = run(0xC02000, [&r](CpuState& st) {
      walker(st, 4, r.speed, r.x, r.target);
      set16(wram::Player_RiddenBuddySlot + 2, r.buddy);
      set_field(wram::Sprite_State, 2, 0x32);
    });
    uint16_t x = r.x, frames = 0;
    do {
      x = static_cast<uint16_t>(x + (r.speed >> 8));
      ++frames;
    } while (!passed(r.speed, x, r.target));
    EXPECT_EQ(at(o, kFrame), frames);
    EXPECT_EQ(at(o, wram::Sprite_XPos, 4), x);
    EXPECT_EQ(at(o, wram::Sprite_State, 4), r.buddy ? 0x14 : 0);
    EXPECT_EQ(at(o, wram::Sprite_State, 2), 2);
    EXPECT_EQ(at(o, wram::Sprite_YSpeed, 2), 0xFE0C);
  }
}

TEST_F(WalkTargetXTest, DeadlineCutsEndAsTheWholeRun) {
  struct Row {
    uint32_t entry;
    int16_t speed;
    uint16_t x, buddy, partner_state;
  };
  const Row rows[] = {{kWalk, 0x0200, 0x0050, 0, 0x31},   {kWalk, 0x0200, 0x0150, kBuddy, 0x32},
                      {kWalk, -0x0200, 0x0050, 0, 0x32},  {kArrive, 0, 0x0150, 0, 0x32},
                      {kArrive, 0, 0x0150, kBuddy, 0x31}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.entry << " x " << r.x);
    expect_cuts(r.entry, [&r](CpuState& st) {
      walker(st, 4, r.speed, r.x, 0x0100);
      set16(wram::Player_RiddenBuddySlot + 2, r.buddy);
      set_field(wram::Sprite_State, 2, r.partner_state);
      if (r.entry == kArrive) st.x = 4;
    }, r.entry == kArrive ? kCallKindJsr : kCallKindJsl);
  }
}

TEST_F(WalkTargetXTest, ListingKeepsToItsStretch) {
  states_fixture::expect_within(qel_listing::player_states_walk_target_x, kWalk, 0xBF9DB0);
}

}  // namespace
}  // namespace exits_waits_fixture
