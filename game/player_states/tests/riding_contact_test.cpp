// The riding state with actor contact: its steps in order (second hit-event
// check, input mode $11, the rate-2 steps, the terrain-A core, the contact
// test, the state request); the contact test's box (record $0F) and mask
// ($22); which actor found switches the character to state $4C (none of the
// player slots, not the ridden buddy, not while animation $3D is
// requested); what the switch writes (the riding form of animation $3A, Y
// speed 0, the facing from the target speed's sign, 0 keeping it) and what
// it leaves (the X speeds). The riding press of the buttons (its own
// listing and body) reaches the same setter. Each run is the body against
// the interpreter on the same image; the effects are checked against the
// stated values.
#include "game/player_input/player_input_riding_press.bodies.h"
#include "game/player_input/player_input_riding_press.image.h"
#include "game/player_states/player_states_riding_contact.bodies.h"
#include "game/player_states/player_states_riding_contact.image.h"
#include "game/physics/physics_speed_ramps.bodies.h"
#include "game/physics/physics_speed_ramps.image.h"
#include "game/player_main/player_main_hit_events.bodies.h"
#include "game/player_main/player_main_hit_events.image.h"
#include "game/player_main/player_main_state_requests.bodies.h"
#include "game/player_main/player_main_state_requests.image.h"
#include "game/player_states/tests/contact_boxes.h"
#include "game/player_states/tests/ride_states_fixture.h"
#include "game/tests/real_animation.h"
#include "testsupport/body_checks.h"
#include "testsupport/entry_states.h"

namespace ride_states_fixture {
namespace {

const qel_test::RoutineRow kRoutines[] = {
#include "game/player_states/player_states_riding_contact.routine_rows.inc"
};
const qel_test::RoutineRow kPressRoutines[] = {
#include "game/player_input/player_input_riding_press.routine_rows.inc"
};

constexpr uint32_t kRiding = 0xBF9862, kContactTest = 0xBF988A, kSetter = 0xBF98AC, kRidingPress = 0xBFBC53;
constexpr uint16_t kBuddy = 0x0012, kXSpeed = 0x0234;

struct Start {
  uint16_t slot = 2, found = 0x0008, buddy = kBuddy, requested = 0x0026, target = 0x0180, attr = 0x3001;
  bool overlap = true, second_hit = false;
};

void prepare(CpuState& st, const Start& s) {
  clear_answers();
  select_player(s.slot);
  const uint16_t ci = static_cast<uint16_t>(s.slot - 2);
  set16(kSecondHitCarry, s.second_hit ? 1 : 0);
  set16(kScanCarry, s.overlap ? 1 : 0);
  set16(kScanSlot, s.found);
  set16(wram::Hitbox_ScanSlot, 0x5555);
  set_field(wram::Buddy_Slot1, ci, s.buddy);
  set_field(wram::Buddy_Slot1, ci ^ 2, 0x0008);
  set_field(wram::Player_RequestedAnimation, ci, s.requested);
  set_field(wram::Sprite_State, s.slot, 0x4B);
  set_field(wram::Sprite_YSpeed, s.slot, 0x0345);
  set_field(wram::Sprite_XSpeed, s.slot, kXSpeed);
  set_field(wram::Sprite_TargetXSpeed, s.slot, s.target);
  set_field(wram::Sprite_OamAttr, s.slot, s.attr);
  set_field(wram::Sprite_Var11D5, s.slot, 0x0007);
  dispatch_registers(st, s.slot, 0x4B);
}

// The switch as stated, checked on `o`.
void expect_switch(const MachineOutcome& o, const Start& s, bool switches) {
  EXPECT_EQ(at(o, wram::Sprite_State, s.slot), switches ? 0x4C : 0x4B);
  EXPECT_EQ(at(o, wram::Sprite_YSpeed, s.slot), switches ? 0 : 0x0345);
  const uint16_t facing = s.target == 0 || !switches ? (s.attr & 0x4000) : (s.target & 0x8000) >> 1;
  EXPECT_EQ(at(o, wram::Sprite_OamAttr, s.slot), (s.attr & 0xBFFF) | facing);
  EXPECT_EQ(at(o, wram::Sprite_XSpeed, s.slot), kXSpeed);
  EXPECT_EQ(at(o, wram::Sprite_TargetXSpeed, s.slot), s.target);
  const std::vector<Call> log = calls(o);
  EXPECT_EQ(count_of(log, kRideAnimation), switches ? 1u : 0u);
  for (const Call& c : log) {
    if (c.id == static_cast<uint16_t>(kRideAnimation)) {
      EXPECT_EQ(c.a, 0x3A);
      EXPECT_EQ(c.char_index, s.slot - 2);
    }
  }
}

class RidingContactTest : public RideTest {
 protected:
  void SetUp() override {
    RideTest::SetUp();
    use(kRoutines, {&qel_listing::player_states_riding_contact});
  }
};

TEST_F(RidingContactTest, RidingStateSwitchesToState4CNativelyOnTouchingAnActor) {
  struct Row {
    const char* what;
    Start s;
    bool switches;
  };
  const Row rows[] = {
      {"an actor touched, moving right", {}, true},
      {"nothing touched", {.overlap = false}, false},
      {"the lead character touched", {.found = 2}, false},
      {"the second character touched", {.found = 4}, false},
      {"the ridden buddy touched", {.found = kBuddy}, false},
      {"the partner's buddy is another actor", {.found = 0x0008, .buddy = 0}, true},
      {"slot 6 touched, moving left", {.found = 6, .target = 0xFE00, .attr = 0x3001}, true},
      {"moving right clears the left facing", {.found = 0x001C, .target = 0x0001, .attr = 0x7FFF}, true},
      {"target speed 0 keeps the facing", {.target = 0, .attr = 0x4321}, true},
      {"animation $3D requested", {.requested = 0x3D, .target = 0xFE00}, false},
      {"the second check taken", {.second_hit = true}, false},
  };
  for (const uint16_t slot : {2, 4}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(testing::Message() << r.what << " slot " << slot);
      Start s = r.s;
      s.slot = slot;
      const MachineOutcome o = run(kRiding, [s](CpuState& st) { prepare(st, s); });
      expect_switch(o, s, r.switches);
      const std::vector<Call> log = calls(o);
      if (s.second_hit) {
        EXPECT_EQ(ids(log), tags_of({kSecondHit}));
        EXPECT_EQ(at(o, wram::Sprite_Var11D5, slot), 7);
        continue;
      }
      std::vector<uint16_t> expected =
          tags_of({kSecondHit, kProcessInput, kRateStep, kVerticalStep, kCoreA, kNumberedHitbox, kOverlapScan});
      if (r.switches) expected.push_back(static_cast<uint16_t>(kRideAnimation));
      expected.push_back(static_cast<uint16_t>(kStateRequest));
      ASSERT_EQ(ids(log), expected);
      EXPECT_EQ(log[1].a, 0x11);
      EXPECT_EQ(log[3].a, 2);
      EXPECT_EQ(log[5].a, 0x0F);
      EXPECT_EQ(log[6].a, 0x22);
      for (const Call& c : log) EXPECT_EQ(c.slot, slot);
      EXPECT_EQ(at(o, wram::Sprite_Var11D5, slot), 2);
      // From the pattern: the state, the Y speed, the facing and the rate
      // alone.
      run_declared(kRiding, [s](CpuState& st) { prepare(st, s); },
                   {.results = with_stub_results(slot, {qel_test::field_cells(wram::Sprite_YSpeed, slot),
                                                        qel_test::field_cells(wram::Sprite_OamAttr, slot),
                                                        qel_test::field_cells(wram::Sprite_Var11D5, slot)})});
    }
  }
}

// The riding press of the buttons: a new B or Y press while riding runs the
// setter (its own body) with the ridden buddy's slot in A.
TEST_F(RidingContactTest, ButtonStepOfTheInputCallsTheStateSetter) {
  use(kPressRoutines);
  images.push_back(&qel_listing::player_input_riding_press);
  struct Row {
    uint16_t pressed, buddy, requested;
    bool switches;
  };
  const Row rows[] = {{0x8000, kBuddy, 0x26, true},  {0x4000, kBuddy, 0x26, true}, {0x8000, 0, 0x26, false},
                      {0x2000, kBuddy, 0x26, false}, {0xC000, kBuddy, 0x3D, false}};
  for (const uint16_t slot : {2, 4}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(testing::Message() << std::hex << "slot " << slot << " pressed " << r.pressed << " buddy "
                                      << r.buddy << " requested " << r.requested);
      const Start s{.slot = slot, .buddy = r.buddy, .requested = r.requested, .target = 0xFF00, .attr = 0x0010};
      const MachineOutcome o = run(kRidingPress, [s, r](CpuState& st) {
        prepare(st, s);
        set16(wram::Player_PadPressed, r.pressed);
      }, kCallKindJsr);
      expect_switch(o, s, r.switches);
      EXPECT_EQ(at(o, wram::Player_PadPressed), r.pressed & 0x3FFF);
    }
  }
}

// The setter alone keeps Y = DP $84 and, past its first test, X = DP $82.
TEST_F(RidingContactTest, SetterReturnsWithTheIndexesLoaded) {
  for (const uint16_t requested : {0x26, 0x3D}) {
    const Start s{.slot = 4, .requested = requested};
    const MachineOutcome o = run(kSetter, [s](CpuState& st) {
      prepare(st, s);
      st.x = 0x0777;
      st.a = 0x0012;
    }, kCallKindJsr);
    expect_switch(o, s, requested != 0x3D);
    EXPECT_EQ(o.x, requested == 0x3D ? 0x0777 : 4);
  }
}

TEST_F(RidingContactTest, DeadlineCutsAtTheGivenAddresses) {
  expect_yields_at(kRiding, [](CpuState& st) { prepare(st, {.target = 0xFE00}); }, {kRiding, kContactTest, kSetter});
  expect_yields_at(kRiding, [](CpuState& st) { prepare(st, {.slot = 4, .found = 4}); }, {kRiding, kContactTest});
  expect_yields_at(kSetter, [](CpuState& st) { prepare(st, {.requested = 0x3D}); }, {kSetter}, kCallKindJsr);
}

TEST_F(RidingContactTest, ListingKeepsToItsStretches) {
  qel_listing::player_states_riding_contact.each_byte(
      [](uint32_t a, uint8_t) { EXPECT_TRUE(a >= kRiding && a < 0xBF98DB) << std::hex << a; });
}

// The riding state with its callees real: the reduced hit-event check, the
// two speed ramps, the numbered box (record $0F, $18 to each side) and the
// pose-box scan, the riding animation start with the animation engine, and
// the state request (none posted). The input step (every button handler
// behind it) and the terrain-A core (a collision map and the chain's own
// callees) stay stubs that spoil A, X, Y and the carry. The riding form of
// animation $3A is $3A + the ridden buddy's type - 9: $3B for the type-$0A
// buddy, $3B + $68 on the second character.
const qel_test::RoutineRow kRealCalleeRoutines[] = {
#include "game/physics/physics_speed_ramps.routine_rows.inc"
#include "game/player_main/player_main_hit_events.routine_rows.inc"
#include "game/player_main/player_main_state_requests.routine_rows.inc"
};

TEST(RidingContactWithRealCalleesTest, TheFirstActorFoundSwitchesTheStateWithTheBuddysRidingAnimation) {
  static constexpr uint16_t kTouched = 0x0008, kHalf = 0x18, kRidingNumber = 0x3B;
  using contact_boxes::box_actor;
  using contact_boxes::kBoxX;
  struct Case {
    const char* name;
    uint16_t slot, target, requested;
    bool buddy_overlaps, switches;
  };
  const Case cases[] = {
      {"an actor touched, moving right", 2, 0x0180, 0x0026, false, true},
      {"the second character, moving left", 4, 0xFE00, 0x0026, false, true},
      {"the ridden buddy found first: no second search", 2, 0x0180, 0x0026, true, false},
      {"animation $3D requested", 4, 0xFE00, 0x003D, false, false},
  };
  qel_test::each_case_and_entry_state(cases, [&](const Case& c, const qel_test::EntryState& e) {
    qel_test::reset_runtime();
    qel_test::RealAnimationScene r({kRidingNumber, kRidingNumber + 0x68});
    r.place({&qel_listing::player_states_riding_contact}, kRoutines);
    r.place({&qel_listing::physics_speed_ramps, &qel_listing::player_main_hit_events,
             &qel_listing::player_main_state_requests},
            kRealCalleeRoutines);
    r.place({&qel_listing::sprites_hitboxes, &qel_listing::sprites_overlap}, qel_test::kBoxRoutines);
    for (qel_test::DiffHarness* d : {&r.m.h, &r.m.plain}) contact_boxes::place_box_data(*d, 0x0F, kHalf);
    r.place_stubs({
        qel_test::Stub{.at = kProcessInput, .near = true, .logs = {qel_test::kLogA}, .spoils = qel_test::kSpoilAll},
        qel_test::Stub{.at = kCoreA, .logs = {qel_test::log_field(wram::Sprite_XSpeed),
                                              qel_test::log_field(wram::Sprite_YSpeed)},
                       .spoils = qel_test::kSpoilAll,
                       .scratch = {std::begin(kTerrainAChainScratch), std::end(kTerrainAChainScratch)}},
    });
    const uint16_t ci = static_cast<uint16_t>(c.slot - 2), other = static_cast<uint16_t>(c.slot ^ 6);
    const MachineOutcome o = r.run(kRiding, qel_test::entered(e, [&c, ci, other](CpuState& st) {
      for (uint16_t s = 6; s < 0x74; s += 2) set_field(wram::Sprite_Type, s, 0);
      box_actor(c.slot, c.slot == 2 ? 1 : 2, kBoxX, 0x0001);
      box_actor(other, other == 2 ? 1 : 2, kBoxX + 0x40, 0x0002);
      box_actor(kTouched, 0x07, kBoxX - kHalf - 8, 0x0020);
      box_actor(kBuddy, 0x0A, c.buddy_overlaps ? kBoxX + kHalf : kBoxX + 0x40, 0x0002);
      select_player(c.slot);
      set16(0x1E2B, 0);
      set_field(wram::Buddy_Slot1, ci, kBuddy);
      set_field(wram::Buddy_Slot1, ci ^ 2, 0);
      set_field(wram::Player_RequestedAnimation, ci, c.requested);
      set_field(wram::Sprite_Animation, c.slot, 0);
      set_field(wram::Sprite_State, c.slot, 0x4B);
      set_field(wram::Sprite_HitEvent, c.slot, 0x0040);
      set_field(wram::Sprite_Var11D5, c.slot, 0x0007);
      set_field(wram::Sprite_XSpeed, c.slot, kXSpeed);
      set_field(wram::Sprite_TargetXSpeed, c.slot, c.target);
      set_field(wram::Sprite_Var123D, c.slot, 0x0040);
      set_field(wram::Sprite_YSpeed, c.slot, 0x0345);
      set_field(wram::Sprite_Var0F8D, c.slot, 0x0045);
      set_field(wram::Sprite_OamAttr, c.slot, 0x3001 | (c.target & 0x8000 ? 0 : 0x4000));
      dispatch_registers(st, c.slot, 0x4B);
      st.db = 0x80;
    }), {.call_kind = kCallKindJsl});
    const auto f = [&o](uint16_t base, uint16_t slot) { return at(o, base, slot); };
    // The event cleared, rate 2, the X speed a 32nd of the way to the
    // target plus the extra speed, the Y speed to $0F8D, before the core.
    const uint16_t x_speed = c.target == 0x0180 ? 0x0231 : 0x0215;
    EXPECT_EQ(f(wram::Sprite_HitEvent, c.slot), 0);
    EXPECT_EQ(f(wram::Sprite_Var11D5, c.slot), 2);
    EXPECT_EQ(f(wram::Sprite_XSpeed, c.slot), x_speed);
    const std::vector<qel_test::Call> log = qel_test::read_calls(o.wram);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].tag, static_cast<uint16_t>(kProcessInput));
    EXPECT_EQ(log[0].words, std::vector<uint16_t>{0x0011});
    EXPECT_EQ(log[1], (qel_test::Call{static_cast<uint16_t>(kCoreA), {x_speed, 0x032D}}));
    EXPECT_EQ(at(o, 0x00A6), kBoxX - kHalf) << "record $0F";
    EXPECT_EQ(f(wram::Sprite_HitEvent, kTouched), 0);
    EXPECT_EQ(f(wram::Sprite_TargetXSpeed, c.slot), c.target);
    if (!c.switches) {
      EXPECT_EQ(f(wram::Sprite_State, c.slot), 0x4B);
      EXPECT_EQ(f(wram::Sprite_YSpeed, c.slot), 0x032D);
      EXPECT_EQ(f(wram::Player_RequestedAnimation, ci), c.requested);
      EXPECT_EQ(f(wram::Sprite_Animation, c.slot), 0);
      return;
    }
    EXPECT_EQ(at(o, 0x0088), kTouched);
    EXPECT_EQ(f(wram::Sprite_State, c.slot), 0x4C);
    EXPECT_EQ(f(wram::Sprite_YSpeed, c.slot), 0);
    EXPECT_EQ(f(wram::Sprite_OamAttr, c.slot), 0x3001 | (c.target & 0x8000) >> 1) << "facing the target's way";
    EXPECT_EQ(f(wram::Player_RequestedAnimation, ci), kRidingNumber);
    EXPECT_EQ(qel_test::actor_animation(o, c.slot), qel_test::started_player_animation(kRidingNumber, ci));
  });
}

}  // namespace
}  // namespace ride_states_fixture
