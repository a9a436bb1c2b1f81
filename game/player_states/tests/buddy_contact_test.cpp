// The animal buddy contact step and the two riding states: the box and the
// mask by the buddy's type, which touched actor is hit (type $2C for a type
// $09 buddy, any for a type $0B buddy; never a player slot or the buddy
// itself), what a hit writes (event 1, the hitter's slot, twice the
// player's X speed as speed and target, sound $58, the effect spawn from
// template $884B, Y speed $0A00), the riding animation $3A started once,
// and the states' steps with the speed-step rate by the buddy's type.
// Every run is the body against the interpreter on the same image, with
// the callees (the numbered and pose hitboxes, the overlap scan, the sound
// and the spawn among them) as stubs.
#include "game/player_states/player_states_buddy_contact.bodies.h"
#include "game/player_states/player_states_buddy_contact.image.h"
#include "game/player_states/player_states_ground_states.bodies.h"
#include "game/player_states/player_states_ground_states.image.h"
#include "game/player_states/tests/handler_frame_fixture.h"
#include "testsupport/body_checks.h"

namespace handler_frame_fixture {
namespace {

const qel_test::RoutineRow kBuddyRoutines[] = {
#include "game/player_states/player_states_buddy_contact.routine_rows.inc"
};
const qel_test::RoutineRow kGroundRoutines[] = {
#include "game/player_states/player_states_ground_states.routine_rows.inc"
};

constexpr uint32_t kRideState = 0xBF905B, kContactStep = 0xBF90B3, kRide12State = 0xBF9151;
constexpr uint16_t kBuddySlot = 0x000C, kTouched = 0x0010;

class BuddyContactTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    use(kBuddyRoutines);
    use(kGroundRoutines, {&qel_listing::player_states_buddy_contact, &qel_listing::player_states_ground_states});
  }
};

struct Ride {
  uint16_t slot = 2, buddy_type = 0x09, scanned = kTouched, touched_type = 0x2C, requested = 0, x_speed = 0x0180;
  bool overlap = true, rides = true, hit = false;
};

void prepare(CpuState& st, const Ride& r) {
  enter({.slot = r.slot, .hit = r.hit});
  const uint16_t index = static_cast<uint16_t>(r.slot - 2);
  set16(static_cast<uint16_t>(wram::Player_RiddenBuddySlot + index), r.rides ? kBuddySlot : 0);
  set16(static_cast<uint16_t>(wram::Player_RiddenBuddySlot + (index ^ 2)), 0x0014);
  set16(static_cast<uint16_t>(wram::Player_RequestedAnimation + index), r.requested);
  set_field(wram::Sprite_Type, kBuddySlot, r.buddy_type);
  set_field(wram::Sprite_Type, kTouched, r.touched_type);
  set_field(wram::Sprite_Type, 0x0014, 0x2C);
  set_field(wram::Sprite_Type, 2, 1);
  set_field(wram::Sprite_Type, 4, 2);
  set_field(wram::Sprite_XSpeed, r.slot, r.x_speed);
  set_field(wram::Sprite_YSpeed, r.slot, 0x0100);
  set_field(wram::Sprite_Var123D, r.slot, 0x0222);
  for (const uint16_t s : {kTouched, kBuddySlot, uint16_t{2}, uint16_t{4}}) {
    set_field(wram::Sprite_HitEvent, s, 0);
    set_field(wram::Sprite_Var15C9, s, 0);
    if (s != r.slot) set_field(wram::Sprite_XSpeed, s, 0x0033);
  }
  set16(kScanCarry, r.overlap ? 1 : 0);
  set16(kScanSlot, r.scanned);
  set16(wram::Hitbox_ScanSlot, 0x5555);
  set16(0x00AC, 0x0150);
  set16(kSeenBottom, 0xEEEE);
  handler_registers(st, r.slot, 0x15);
}

// The step alone: by buddy type, scan answer and touched actor, whether the
// actor is hit, or animation $3A starts, or nothing happens; the box and
// mask the scan got.
TEST_F(BuddyContactTest, ContactStepHitsOnlyTheQualifyingActor) {
  enum What { kNothing, kHit, kAnim3A };
  struct Row {
    Ride r;
    What what;
    int mask;  // -1: no scan
  };
  const Row rows[] = {
      {{.buddy_type = 0x09}, kHit, 0x23},
      {{.buddy_type = 0x09, .touched_type = 0x2D}, kAnim3A, 0x23},
      {{.buddy_type = 0x09, .touched_type = 0x2D, .requested = 0x3A}, kNothing, 0x23},
      {{.buddy_type = 0x09, .overlap = false}, kNothing, 0x23},
      {{.buddy_type = 0x09, .scanned = 4}, kNothing, 0x23},
      {{.buddy_type = 0x09, .scanned = 2}, kNothing, 0x23},
      {{.buddy_type = 0x09, .scanned = kBuddySlot}, kNothing, 0x23},
      {{.slot = 4, .buddy_type = 0x09, .x_speed = 0xFE80}, kHit, 0x23},
      {{.buddy_type = 0x0B, .touched_type = 0x45}, kHit, 0x22},
      {{.slot = 4, .buddy_type = 0x0B, .touched_type = 0x00, .x_speed = 0x8001}, kHit, 0x22},
      {{.buddy_type = 0x0B, .scanned = kBuddySlot}, kNothing, 0x22},
      {{.buddy_type = 0x0B, .scanned = 4}, kNothing, 0x22},
      {{.buddy_type = 0x0B, .overlap = false}, kNothing, 0x22},
      {{.buddy_type = 0x0A}, kNothing, -1},
      {{.rides = false}, kNothing, -1},
  };
  for (const Row& row : rows) {
    const Ride& r = row.r;
    SCOPED_TRACE(testing::Message() << std::hex << "slot " << r.slot << " buddy " << r.buddy_type << " scanned "
                                    << r.scanned << " type " << r.touched_type << " overlap " << r.overlap);
    const MachineOutcome o = run(kContactStep, [&r](CpuState& st) { prepare(st, r); }, kCallKindJsr);
    std::vector<uint16_t> expected;
    if (row.mask >= 0) {
      expected.push_back(static_cast<uint16_t>(r.buddy_type == 0x09 ? kNumberedHitbox : kPoseHitbox));
      expected.push_back(static_cast<uint16_t>(kOverlapScan));
    }
    if (row.what == kHit) {
      expected.push_back(static_cast<uint16_t>(kSound));
      expected.push_back(static_cast<uint16_t>(kSpawn));
    }
    if (row.what == kAnim3A) expected.push_back(static_cast<uint16_t>(kRideAnimation));
    const std::vector<Call> log = calls(o);
    EXPECT_EQ(ids(log), expected);
    if (row.mask >= 0) {
      if (r.buddy_type == 0x09) {
        EXPECT_EQ(log[0].a, 5);
      }
      EXPECT_EQ(log[1].a, row.mask);
      // The type-$0B box reaches 16 pixels below the pose box ($0140).
      EXPECT_EQ(at(o, kSeenBottom), r.buddy_type == 0x0B ? 0x0130 : 0x0150);
    }
    const uint16_t twice = static_cast<uint16_t>(r.x_speed << 1);
    if (row.what == kHit) {
      EXPECT_EQ(log[2].a, 0x58);
      EXPECT_EQ(at(o, wram::Sprite_HitEvent, kTouched), 1);
      EXPECT_EQ(at(o, wram::Sprite_Var15C9, kTouched), r.slot);
      EXPECT_EQ(at(o, wram::Sprite_XSpeed, kTouched), twice);
      EXPECT_EQ(at(o, wram::Sprite_TargetXSpeed, kTouched), twice);
      EXPECT_EQ(at(o, wram::Sprite_YSpeed, r.slot), 0x0A00);
    } else {
      EXPECT_EQ(at(o, wram::Sprite_HitEvent, kTouched), 0);
      EXPECT_EQ(at(o, wram::Sprite_XSpeed, kTouched), 0x0033);
      EXPECT_EQ(at(o, wram::Sprite_YSpeed, r.slot), 0x0100);
    }
    if (row.what == kAnim3A) {
      EXPECT_EQ(log.back().a, 0x3A);
    }
    EXPECT_EQ(at(o, wram::Sprite_XSpeed, r.slot), r.x_speed);
    for (const uint16_t s : {kBuddySlot, uint16_t{2}, uint16_t{4}}) EXPECT_EQ(at(o, wram::Sprite_HitEvent, s), 0);
    // From the pattern: the touched actor's event, its source and speeds,
    // the rider's Y speed, the box's bottom edge, and the stubs' words.
    run_declared(kContactStep, [&r](CpuState& st) { prepare(st, r); },
                 with_stub_results(r.slot, {qel_test::field_cells(wram::Sprite_HitEvent, r.scanned),
                                            qel_test::field_cells(wram::Sprite_Var15C9, r.scanned),
                                            qel_test::field_cells(wram::Sprite_XSpeed, r.scanned),
                                            qel_test::field_cells(wram::Sprite_TargetXSpeed, r.scanned)}),
                 kCallKindJsr);
  }
}

// The spawn gets template $884B in Y: the stub records it.
TEST_F(BuddyContactTest, EffectSpawnGetsItsTemplate) {
  const MachineOutcome o = run(kContactStep, [](CpuState& st) { prepare(st, {}); }, kCallKindJsr);
  EXPECT_EQ(at(o, kSeenTemplate), 0x884B);
}

// The states: the calls in order, the speed-step rate by buddy type and
// the rider's slot in Y (DP $84, the character index, differs), the extra
// speed cleared before the mode-12 state's chain, and a taken hit
// event ending the frame.
TEST_F(BuddyContactTest, RidingStatesRunTheirSteps) {
  const auto id = [](uint32_t a) { return static_cast<uint16_t>(a); };
  struct Row {
    uint16_t buddy_type;
    bool rides;
    uint16_t rate;
  };
  for (const uint16_t slot : {2, 4}) {
    for (const Row r : {Row{0x0A, true, 6}, Row{0x0B, true, 0}, Row{0x09, true, 2}, Row{0x0A, false, 2}}) {
      SCOPED_TRACE(testing::Message() << "slot " << slot << " buddy " << r.buddy_type << " rides " << r.rides);
      const Ride ride{.slot = slot, .buddy_type = r.buddy_type, .overlap = false, .rides = r.rides};
      const MachineOutcome o = run(kRideState, [&ride](CpuState& st) { prepare(st, ride); });
      std::vector<uint16_t> expected{id(kHitEvents), id(kProcessInput), id(kGravity), id(kSpeedStep), id(kPhysicsCore)};
      if (r.rides && r.buddy_type != 0x0A) {
        expected.push_back(id(r.buddy_type == 0x09 ? kNumberedHitbox : kPoseHitbox));
        expected.push_back(id(kOverlapScan));
      }
      for (const uint32_t c : {kGroundSpeed, kStateRequest}) expected.push_back(id(c));
      const std::vector<Call> log = calls(o);
      EXPECT_EQ(ids(log), expected);
      EXPECT_EQ(log[1].a, 0);
      EXPECT_EQ(log[3].a, r.rate);
      EXPECT_EQ(log[3].slot, slot);  // the speed step's Y: the rider, not its character index
      EXPECT_EQ(at(o, kSeenExtraSpeed), 0x0222);

      const MachineOutcome o12 = run(kRide12State, [&ride](CpuState& st) { prepare(st, ride); });
      std::vector<uint16_t> expected12{id(kHitEvents), id(kProcessInput), id(kChain)};
      if (r.rides && r.buddy_type != 0x0A) {
        expected12.push_back(id(r.buddy_type == 0x09 ? kNumberedHitbox : kPoseHitbox));
        expected12.push_back(id(kOverlapScan));
      }
      expected12.push_back(id(kStateRequest));
      const std::vector<Call> log12 = calls(o12);
      EXPECT_EQ(ids(log12), expected12);
      EXPECT_EQ(log12[1].a, 12);
      EXPECT_EQ(at(o12, kSeenExtraSpeed), 0);
      for (const uint32_t entry : {kRideState, kRide12State}) {
        run_declared(entry, [&ride](CpuState& st) { prepare(st, ride); },
                     with_stub_results(slot, {qel_test::field_cells(wram::Sprite_Var123D, slot)}));
      }
    }
    for (const uint32_t entry : {kRideState, kRide12State}) {
      const MachineOutcome o = run(entry, [slot](CpuState& st) { prepare(st, {.slot = slot, .hit = true}); });
      EXPECT_EQ(ids(calls(o)), std::vector<uint16_t>{id(kHitEvents)});
      EXPECT_EQ(at(o, wram::Sprite_Var123D, slot), 0x0222);
    }
  }
}

// A hit inside the riding state: the player leaves the frame thrown up.
TEST_F(BuddyContactTest, HitInsideTheStateThrowsThePlayerUp) {
  const MachineOutcome o = run(kRideState, [](CpuState& st) { prepare(st, {.slot = 4, .buddy_type = 0x0B}); });
  EXPECT_EQ(at(o, wram::Sprite_YSpeed, 4), 0x0A00);
  EXPECT_EQ(at(o, wram::Sprite_XSpeed, kTouched), 0x0300);
  EXPECT_EQ(at(o, wram::Sprite_HitEvent, kTouched), 1);
}

TEST_F(BuddyContactTest, DeadlineCutsEndAsTheWholeRun) {
  const Ride rides[] = {{}, {.slot = 4, .buddy_type = 0x0B, .touched_type = 3}, {.touched_type = 0x2D},
                        {.buddy_type = 0x0A}, {.hit = true}};
  for (const Ride& r : rides) {
    SCOPED_TRACE(testing::Message() << std::hex << "buddy " << r.buddy_type << " hit " << r.hit);
    for (const uint32_t entry : {kRideState, kRide12State}) {
      expect_cuts(entry, [&r](CpuState& st) { prepare(st, r); }, kCallKindJsl,
                  {0, 1, 20, 60, 120, 200, 320, 500, 800, 1200});
    }
    expect_cuts(kContactStep, [&r](CpuState& st) { prepare(st, r); }, kCallKindJsr, {0, 1, 20, 60, 120, 200, 320});
  }
}

TEST_F(BuddyContactTest, ListingKeepsToItsStretch) {
  expect_within(qel_listing::player_states_buddy_contact, kRideState, 0xBF916C);
}

}  // namespace
}  // namespace handler_frame_fixture
