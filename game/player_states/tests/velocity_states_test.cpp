// The velocity-only states, the return to normal play and the coupling to
// the partner: the move and the animation step each frame; the release at
// the column in slot word $1375 (never left of the camera); the return's
// priority word ($3000, $2000 in level type 7) OR-ed into the character,
// its ridden buddy and its partner and kept in the unused word $0C69, state
// 0 falling at $FE0C, the freeze mode cleared, the terrain collision, and a
// partner in state $32 released too (state 2, $36 in level type 3, through
// the shared setter's own body) with the trail laid out anew; the coupling's
// copied facing while the partner is in state $26 and its state 2 with
// animation 7 otherwise, working on the slot in Y. Each run is the body
// against the interpreter on the same image; the effects are checked
// against the stated values.
#include "game/player_states/player_states_helpers.bodies.h"
#include "game/player_states/player_states_helpers.image.h"
#include "game/player_states/player_states_velocity_states.bodies.h"
#include "game/player_states/player_states_velocity_states.image.h"
#include "game/player_states/tests/ride_states_fixture.h"
#include "testsupport/body_checks.h"

namespace ride_states_fixture {
namespace {

const qel_test::RoutineRow kRoutines[] = {
#include "game/player_states/player_states_velocity_states.routine_rows.inc"
};
const qel_test::RoutineRow kHelperRoutines[] = {
#include "game/player_states/player_states_helpers.routine_rows.inc"
};

constexpr uint32_t kToColumn = 0xBF98DB, kNormalPlay = 0xBF98F7, kMoving = 0xBF996B, kCoupled = 0xBF9973,
                   kStateTwo = 0xBFA02C;
constexpr uint16_t kBuddy = 0x0018, kOwnAttr = 0x4105, kPartnerAttr = 0x0802, kBuddyAttr = 0x1040;
constexpr uint16_t kPartnerSpeed = 0x0321, kPartnerGap = 0x0009;

struct Start {
  uint16_t slot = 2, level_type = 1, buddy = 0, partner_state = 0x12;
  uint16_t x = 0x0300, camera_x = 0x0280, column = 0x0040;
  uint16_t partner_attr = kPartnerAttr;
};

void prepare(CpuState& st, const Start& s) {
  clear_answers();
  select_player(s.slot);
  const uint16_t ci = static_cast<uint16_t>(s.slot - 2);
  const uint16_t partner = static_cast<uint16_t>(s.slot ^ 6);
  set16(wram::Level_Type, s.level_type);
  set16(wram::Camera_X, s.camera_x);
  set16(wram::Sprite_FreezeMode, 0x0011);
  set16(wram::Sprite_OamAttr, 0x5555);
  set_field(wram::Buddy_Slot1, ci, s.buddy);
  set_field(wram::Buddy_Slot1, ci ^ 2, 0x001A);
  set_field(wram::Sprite_XPos, s.slot, s.x);
  set_field(wram::Sprite_Var1375, s.slot, s.column);
  set_field(wram::Sprite_State, s.slot, 0x31);
  set_field(wram::Sprite_OamAttr, s.slot, kOwnAttr);
  set_field(wram::Sprite_SurfaceGap, s.slot, 0x0004);
  set_field(wram::Sprite_YSpeed, s.slot, 0x0100);
  set_field(wram::Sprite_Var1271, s.slot, 0x0001);
  set_field(wram::Sprite_State, partner, s.partner_state);
  set_field(wram::Sprite_OamAttr, partner, s.partner_attr);
  set_field(wram::Sprite_SurfaceGap, partner, kPartnerGap);
  set_field(wram::Sprite_YSpeed, partner, kPartnerSpeed);
  for (const uint16_t b : {kBuddy, uint16_t(0x001A)}) set_field(wram::Sprite_OamAttr, b, kBuddyAttr);
  dispatch_registers(st, s.slot, 0x31);
}

class VelocityStatesTest : public RideTest {
 protected:
  void SetUp() override {
    RideTest::SetUp();
    use(kRoutines);
    use_only(kHelperRoutines, std::size(kHelperRoutines), {kStateTwo});
    images = {&qel_listing::player_states_velocity_states, &qel_listing::player_states_helpers};
  }

  // The return to normal play from the stated steps, checked on `o`.
  static void expect_normal_play(const MachineOutcome& o, const Start& s) {
    const uint16_t partner = static_cast<uint16_t>(s.slot ^ 6);
    const uint16_t priority = s.level_type == 7 ? 0x2000 : 0x3000;
    EXPECT_EQ(at(o, wram::Sprite_OamAttr), priority);
    EXPECT_EQ(at(o, wram::Sprite_FreezeMode), 0);
    EXPECT_EQ(at(o, wram::Sprite_State, s.slot), 0);
    EXPECT_EQ(at(o, wram::Sprite_OamAttr, s.slot), kOwnAttr | priority);
    EXPECT_EQ(at(o, wram::Sprite_SurfaceGap, s.slot), 0);
    EXPECT_EQ(at(o, wram::Sprite_YSpeed, s.slot), 0xFE0C);
    EXPECT_EQ(at(o, wram::Sprite_OamAttr, partner), s.partner_attr | priority);
    EXPECT_EQ(at(o, wram::Sprite_OamAttr, kBuddy), s.buddy ? kBuddyAttr | priority : kBuddyAttr);
    // The partner's buddy is not the character's.
    EXPECT_EQ(at(o, wram::Sprite_OamAttr, 0x001A), kBuddyAttr);
    const bool released = s.partner_state == 0x32;
    EXPECT_EQ(at(o, wram::Sprite_State, partner), released ? (s.level_type == 3 ? 0x36 : 2) : s.partner_state);
    EXPECT_EQ(at(o, wram::Sprite_SurfaceGap, partner), released ? 0 : kPartnerGap);
    EXPECT_EQ(at(o, wram::Sprite_YSpeed, partner), released ? 0xFE0C : kPartnerSpeed);
    EXPECT_EQ(at(o, wram::Sprite_CurrentSlot), s.slot);
    std::vector<uint16_t> tail = tags_of({kTerrainB});
    if (released) tail.push_back(static_cast<uint16_t>(kTrailReset));
    std::vector<Call> log = calls(o);
    while (!log.empty() && log.front().id != static_cast<uint16_t>(kTerrainB)) log.erase(log.begin());
    EXPECT_EQ(ids(log), tail);
    for (const Call& c : log) EXPECT_EQ(c.slot, s.slot);
  }
};

// Both velocity-only states natively: move and animation step; the first
// releases the character (and a partner in state $32) at its column.
TEST_F(VelocityStatesTest, VelocityOnlyStatesAndTheReturnOfBothCharactersRunNatively) {
  struct Row {
    const char* what;
    Start s;
    bool released;
  };
  const Row rows[] = {
      {"left of the column", {.x = 0x02BF}, false},
      {"at the column", {.partner_state = 0x32, .x = 0x02C0}, true},
      {"beyond the column, level type 7", {.level_type = 7, .x = 0x0400}, true},
      {"column 0, at the camera's edge, riding", {.buddy = kBuddy, .x = 0x0280, .column = 0}, true},
      {"column 0, one pixel left of the camera", {.x = 0x027F, .column = 0}, false},
      {"far left of the camera with a negative column", {.x = 0x0100, .column = 0xFF00}, false},
      {"negative column, right of the camera", {.x = 0x0290, .column = 0xFF00}, true},
      {"column beyond the sign: never", {.x = 0x0290, .column = 0x8010}, false},
      {"level type 3, partner in $32, riding",
       {.level_type = 3, .buddy = kBuddy, .partner_state = 0x32, .x = 0x0300}, true},
      {"partner in $26 stays", {.partner_state = 0x26, .x = 0x0300, .partner_attr = 0x7FFF}, true},
  };
  for (const uint16_t slot : {2, 4}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(testing::Message() << r.what << " slot " << slot);
      Start s = r.s;
      s.slot = slot;
      const MachineOutcome o = run(kToColumn, [s](CpuState& st) { prepare(st, s); });
      const std::vector<Call> log = calls(o);
      ASSERT_GE(log.size(), 2u);
      EXPECT_EQ(ids({log[0], log[1]}), tags_of({kMove, kAnimAdvance}));
      if (r.released) {
        expect_normal_play(o, s);
      } else {
        EXPECT_EQ(log.size(), 2u);
        EXPECT_EQ(at(o, wram::Sprite_State, slot), 0x31);
        EXPECT_EQ(at(o, wram::Sprite_OamAttr, slot), kOwnAttr);
        EXPECT_EQ(at(o, wram::Sprite_FreezeMode), 0x0011);
        EXPECT_EQ(at(o, wram::Sprite_OamAttr), 0x5555);
      }
      // From the pattern: the priority word, the freeze, and the state,
      // attribute word, surface gap and Y speed of both characters and the
      // attribute word of the ridden buddy alone.
      std::vector<qel_test::Cells> changed = {qel_test::wram_cells(wram::Sprite_OamAttr),
                                              qel_test::wram_cells(wram::Sprite_FreezeMode),
                                              qel_test::field_cells(wram::Sprite_OamAttr, kBuddy)};
      for (const uint16_t base : {wram::Sprite_State, wram::Sprite_OamAttr, wram::Sprite_SurfaceGap,
                                  wram::Sprite_YSpeed}) {
        changed.push_back(qel_test::field_cells(base, slot));
        changed.push_back(qel_test::field_cells(base, slot ^ 6));
      }
      run_declared(kToColumn, [s](CpuState& st) { prepare(st, s); }, {.results = with_stub_results(slot, changed)});
    }
    SCOPED_TRACE("the state without an exit");
    const MachineOutcome o = run(kMoving, [slot](CpuState& st) { prepare(st, {.slot = slot, .partner_state = 0x32}); });
    EXPECT_EQ(ids(calls(o)), tags_of({kMove, kAnimAdvance}));
    EXPECT_EQ(at(o, wram::Sprite_State, slot), 0x31);
    EXPECT_EQ(at(o, wram::Sprite_State, slot ^ 6), 0x32);
  }
}

// The return called as its other caller calls it (X = the slot): the
// partner's slot in X on return when the partner stays.
TEST_F(VelocityStatesTest, ReturnToNormalPlayLeavesThePartnersSlotInX) {
  for (const uint16_t slot : {2, 4}) {
    for (const uint16_t type : {1, 7}) {
      for (const uint16_t buddy : {uint16_t(0), kBuddy}) {
        SCOPED_TRACE(testing::Message() << "slot " << slot << " type " << type << " buddy " << buddy);
        const Start s{.slot = slot, .level_type = type, .buddy = buddy, .partner_state = 0x2A};
        const MachineOutcome o = run(kNormalPlay, [s](CpuState& st) {
          prepare(st, s);
          st.x = s.slot;
        }, kCallKindJsr);
        expect_normal_play(o, s);
        EXPECT_EQ(o.x, slot ^ 6);
      }
    }
  }
}

// The coupling natively, on the slot in Y (DP $82 names the other slot
// here): the partner's facing copied while it is in state $26, else state
// 2 with animation 7 and the trail laid out anew.
TEST_F(VelocityStatesTest, CouplingCopiesThePartnersFacingOrEnds) {
  struct Row {
    uint16_t partner_state, own_attr, partner_attr, after_attr;
  };
  const Row rows[] = {{0x26, 0x3005, 0x4000, 0x7005}, {0x26, 0x7005, 0xBFFF, 0x3005},
                      {0x26, 0x4000, 0x4000, 0x4000}, {0x27, 0x3005, 0x4000, 0x3005},
                      {0x00, 0x4001, 0x0000, 0x4001}};
  for (const uint16_t slot : {2, 4}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(testing::Message() << std::hex << "slot " << slot << " partner " << r.partner_state << " attr "
                                      << r.own_attr << "/" << r.partner_attr);
      const MachineOutcome o = run(kCoupled, [slot, r](CpuState& st) {
        prepare(st, {.slot = slot, .partner_state = r.partner_state, .partner_attr = r.partner_attr});
        set_field(wram::Sprite_OamAttr, slot, r.own_attr);
        set16(wram::Sprite_CurrentSlot, static_cast<uint16_t>(slot ^ 6));
      });
      const bool coupled = r.partner_state == 0x26;
      EXPECT_EQ(at(o, wram::Sprite_Var1271, slot), 0x8001);
      EXPECT_EQ(at(o, wram::Sprite_OamAttr, slot), r.after_attr);
      EXPECT_EQ(at(o, wram::Sprite_State, slot), coupled ? 0x31 : 2);
      EXPECT_EQ(at(o, wram::Sprite_State, slot ^ 6), r.partner_state);
      EXPECT_EQ(at(o, wram::Sprite_OamAttr, slot ^ 6), r.partner_attr);
      const std::vector<Call> log = calls(o);
      if (coupled) {
        EXPECT_TRUE(log.empty());
      } else {
        ASSERT_EQ(ids(log), tags_of({kSetAnimation, kTrailReset}));
        EXPECT_EQ(log[0].a, 7);
        EXPECT_EQ(log[0].char_index, slot - 2);
      }
    }
  }
}

TEST_F(VelocityStatesTest, DeadlineCutsAtTheGivenAddresses) {
  expect_yields_at(kToColumn, [](CpuState& st) { prepare(st, {.buddy = kBuddy, .partner_state = 0x32}); },
                   {kToColumn, kNormalPlay});
  expect_yields_at(kToColumn, [](CpuState& st) { prepare(st, {.slot = 4, .x = 0x0100}); }, {kToColumn});
  expect_yields_at(kNormalPlay, [](CpuState& st) {
    prepare(st, {.slot = 4, .level_type = 3, .partner_state = 0x32});
    st.x = 4;
  }, {kNormalPlay, kStateTwo}, kCallKindJsr);
  expect_yields_at(kMoving, [](CpuState& st) { prepare(st, {}); }, {kMoving});
  expect_yields_at(kCoupled, [](CpuState& st) { prepare(st, {.partner_state = 0x26}); }, {kCoupled});
  expect_yields_at(kCoupled, [](CpuState& st) { prepare(st, {.slot = 4}); }, {kCoupled});
}

TEST_F(VelocityStatesTest, ListingKeepsToItsStretches) {
  qel_listing::player_states_velocity_states.each_byte(
      [](uint32_t a, uint8_t) { EXPECT_TRUE(a >= kToColumn && a < 0xBF99AC) << std::hex << a; });
}

}  // namespace
}  // namespace ride_states_fixture
