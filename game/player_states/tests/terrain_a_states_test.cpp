// The four states on the terrain-A chain and their contact step: the calls
// of each frame in order with their values, the own gravity step of the
// second against the stated rule, the contact step's answers to the
// overlap scan; each run the body against the interpreter on the same
// image with the callees as logging stubs.
#include "game/player_states/player_states_terrain_a_states.bodies.h"
#include "game/player_states/player_states_terrain_a_states.image.h"
#include "game/player_states/tests/bound_states_fixture.h"
#include "testsupport/body_checks.h"

namespace bound_states_fixture {
namespace {

const qel_test::RoutineRow kRoutines[] = {
#include "game/player_states/player_states_terrain_a_states.routine_rows.inc"
};

constexpr uint32_t kFromVertical = 0xBF9E00, kOwnGravity = 0xBF9E09, kEased = 0xBF9E2B, kEasedContact = 0xBF9E47,
                   kContact = 0xBF9E66;
constexpr uint16_t kState = 0x4A, kXSpeed = 0x0150, kYSpeed = 0x0230, kFlags = 0x4000, kRate = 0x0007,
                   kOtherEvent = 0x0008, kOtherSpeed = 0x0999;
constexpr uint16_t kOther = 0x000C, kBuddy = 0x0010;

struct Frame {
  bool hit = false, overlap = false, spawn_fails = false;
  uint16_t found = kOther, buddy = 0, x_speed = kXSpeed, y_speed = kYSpeed;
};

class TerrainAStatesTest : public BoundTest {
 protected:
  void SetUp() override {
    BoundTest::SetUp();
    use(kRoutines, {&qel_listing::player_states_terrain_a_states});
  }

  static void frame(CpuState& st, uint16_t slot, const Frame& f) {
    start_frame(slot);
    set16(kHitCarry2, f.hit ? 1 : 0);
    set16(kScanCarry, f.overlap ? 1 : 0);
    set16(kScanSlot, f.overlap ? f.found : 0);
    set16(kSpawnCarry, f.spawn_fails ? 1 : 0);
    set_field(wram::Sprite_State, slot, kState);
    set_field(wram::Sprite_XSpeed, slot, f.x_speed);
    set_field(wram::Sprite_YSpeed, slot, f.y_speed);
    set_field(wram::Sprite_Var11D5, slot, kRate);
    set_field(wram::Buddy_Slot1, static_cast<uint16_t>(slot - 2), f.buddy);
    for (const uint16_t s : {static_cast<uint16_t>(2), static_cast<uint16_t>(4), kOther, kBuddy}) {
      if (s == slot) continue;
      set_field(wram::Sprite_HitEvent, s, kOtherEvent);
      set_field(wram::Sprite_XSpeed, s, kOtherSpeed);
      set_field(wram::Sprite_TargetXSpeed, s, kOtherSpeed);
    }
    set16(wram::Level_StatusFlags, kFlags);
    dispatch_registers(st, slot, kState);
  }
};

// The frame of each state: the calls in order; the rate 2 in place before
// the horizontal step of the eased states; a taken hit event ends the
// frame with no physics and no contact step.
TEST_F(TerrainAStatesTest, TerrainAChainHandlersRunTheirStatedSteps) {
  struct Row {
    const char* what;
    uint32_t entry;
    Frame f;
    std::vector<uint16_t> calls;
    uint16_t rate, flags;
  };
  const std::vector<uint16_t> eased = id_list({kHitEvents2, kSpeedStepRate, kYSpeedStep, kCoreA});
  std::vector<uint16_t> with_contact = eased;
  for (const uint32_t a : {kNumberedBox, kScan}) with_contact.push_back(static_cast<uint16_t>(a));
  const Row rows[] = {
      {"from the vertical step", kFromVertical, {}, id_list({kHitEvents2, kChainA}), kRate, kFlags},
      {"from the vertical step, hit", kFromVertical, {.hit = true}, id_list({kHitEvents2}), kRate, kFlags},
      {"own gravity", kOwnGravity, {}, id_list({kChainARate}), kRate, kFlags | 2},
      {"own gravity, hit event posted", kOwnGravity, {.hit = true}, id_list({kChainARate}), kRate, kFlags | 2},
      {"eased", kEased, {}, eased, 2, kFlags},
      {"eased, hit", kEased, {.hit = true}, id_list({kHitEvents2}), kRate, kFlags},
      {"eased with contact, none", kEasedContact, {}, with_contact, 2, kFlags},
      {"eased with contact, hit", kEasedContact, {.hit = true, .overlap = true}, id_list({kHitEvents2}), kRate, kFlags},
  };
  expect_frames_for_both_characters(rows, frame, [&](const Row& r, uint16_t slot, const MachineOutcome& o,
                                                      const std::vector<Call>& log) {
    EXPECT_EQ(at(o, wram::Sprite_Var11D5, slot), r.rate);
    EXPECT_EQ(at(o, wram::Level_StatusFlags), r.flags);
    if (r.calls == eased || r.calls == with_contact) {
      EXPECT_EQ(at(o, kSeenRate), 2);
      EXPECT_EQ(log[2].a, 2);
    }
    if (r.calls == with_contact) {
      EXPECT_EQ(log[4].a, 0x0010);
      EXPECT_EQ(log[5].a, 0x0022);
    }
    if (r.entry != kOwnGravity) {
      EXPECT_EQ(at(o, wram::Sprite_YSpeed, slot), kYSpeed);
    }
  });
}

// The own gravity step: minus $70, a negative sum below $FA00 held there.
TEST_F(TerrainAStatesTest, OwnGravityFollowsTheStatedLimit) {
  struct Row {
    uint16_t before, after;
  };
  const Row rows[] = {{0x0000, 0xFF90}, {0x0100, 0x0090}, {0xFA70, 0xFA00}, {0xFA10, 0xFA00}, {0xFA71, 0xFA01},
                      {0xFA6F, 0xFA00}, {0x8000, 0x7F90}, {0x806F, 0x7FFF}, {0x8070, 0xFA00}, {0x0070, 0x0000}, {0x7FFF, 0x7F8F}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "Y speed " << hex4(r.before));
    const uint16_t sum = static_cast<uint16_t>(r.before + 0xFF90);
    EXPECT_EQ((sum & 0x8000) && sum < 0xFA00 ? 0xFA00 : sum, r.after);
    const MachineOutcome o = run(kOwnGravity, [&r](CpuState& st) { frame(st, 4, {.y_speed = r.before}); });
    EXPECT_EQ(at(o, wram::Sprite_YSpeed, 4), r.after);
  }
}

// The contact step: nothing without an overlap, for a player slot or the
// own ridden buddy found first; otherwise the stated contact, also when
// the spawn finds no slot.
TEST_F(TerrainAStatesTest, ContactStepTouchesOnlyOtherActors) {
  struct Row {
    const char* what;
    Frame f;
    bool touched;
  };
  const Row rows[] = {
      {"no overlap", {.overlap = false}, false},
      {"slot 2 found", {.overlap = true, .found = 2}, false},
      {"slot 4 found", {.overlap = true, .found = 4}, false},
      {"own buddy found", {.overlap = true, .found = kBuddy, .buddy = kBuddy}, false},
      {"another actor, riding another buddy", {.overlap = true, .found = kOther, .buddy = kBuddy}, true},
      {"another actor", {.overlap = true, .found = kOther}, true},
      {"a buddy ridden by nobody", {.overlap = true, .found = kBuddy}, true},
      {"another actor, spawn fails", {.overlap = true, .spawn_fails = true}, true},
      {"another actor, fast to the left", {.overlap = true, .x_speed = 0xC123}, true},
      {"another actor, bit 15 dropped", {.overlap = true, .x_speed = 0x4321}, true},
  };
  for (const uint16_t slot : {2, 4}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(testing::Message() << r.what << " slot " << slot);
      const MachineOutcome o = run(kContact, [slot, &r](CpuState& st) {
        frame(st, slot, r.f);
        st.x = 0x1111;
        st.y = 0x2222;
      }, kCallKindJsr);
      const std::vector<Call> log = calls(o);
      const uint16_t found = r.f.found;
      if (!r.touched) {
        EXPECT_EQ(ids(log), id_list({kNumberedBox, kScan}));
        EXPECT_EQ(at(o, wram::Sprite_YSpeed, slot), kYSpeed);
        if (found != slot) {
          EXPECT_EQ(at(o, wram::Sprite_HitEvent, found), kOtherEvent);
          EXPECT_EQ(at(o, wram::Sprite_XSpeed, found), kOtherSpeed);
        }
        continue;
      }
      ASSERT_EQ(ids(log), id_list({kNumberedBox, kScan, kSpawn, kSound}));
      EXPECT_EQ(log[3].a, 0x005F);
      EXPECT_EQ(at(o, kSeenTemplate), 0x884B);
      EXPECT_EQ(at(o, wram::Sprite_YSpeed, slot), 0);
      EXPECT_EQ(at(o, wram::Sprite_XSpeed, slot), r.f.x_speed);
      EXPECT_EQ(at(o, wram::Sprite_HitEvent, found), 1);
      const uint16_t doubled = static_cast<uint16_t>(r.f.x_speed << 1);
      EXPECT_EQ(at(o, wram::Sprite_XSpeed, found), doubled);
      EXPECT_EQ(at(o, wram::Sprite_TargetXSpeed, found), doubled);
      // Nothing else touched.
      EXPECT_EQ(at(o, wram::Sprite_HitEvent, slot ^ 6), kOtherEvent);
    }
  }
}

TEST_F(TerrainAStatesTest, DeadlineCutsEndAsTheWholeRun) {
  struct Row {
    uint32_t entry;
    Frame f;
  };
  const Row rows[] = {{kFromVertical, {}},
                      {kFromVertical, {.hit = true}},
                      {kOwnGravity, {.y_speed = 0xFA10}},
                      {kEased, {}},
                      {kEasedContact, {.overlap = true}},
                      {kEasedContact, {.overlap = true, .found = 4}},
                      {kEasedContact, {.hit = true}}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.entry);
    expect_cuts(r.entry, [&r](CpuState& st) { frame(st, 2, r.f); });
  }
  expect_cuts(kContact, [](CpuState& st) { frame(st, 4, {.overlap = true}); }, kCallKindJsr);
}

// Cut anywhere along the frame with a contact, the body yields at the
// contact step's entry too.
TEST_F(TerrainAStatesTest, DeadlinesAtTheContactStepsEntryYieldThere) {
  const std::set<uint32_t> places =
      yields_when_cut_densely(kEasedContact, [](CpuState& st) { frame(st, 4, {.overlap = true}); }, kCallKindJsl, 900);
  EXPECT_TRUE(places.count(kEasedContact));
  EXPECT_TRUE(places.count(kContact));
}

TEST_F(TerrainAStatesTest, ListingKeepsBeforeTheNextState) {
  states_fixture::expect_within(qel_listing::player_states_terrain_a_states, kFromVertical, 0xBF9EAB);
}

}  // namespace
}  // namespace bound_states_fixture
