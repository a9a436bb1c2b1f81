// The four states on the terrain-A chain and their contact step: the calls
// of each frame in order with their values, the own gravity step of the
// second against the stated rule, the contact step's answers to the
// overlap scan; each run the body against the interpreter on the same
// image with the callees as logging stubs.
#include "game/player_states/player_states_terrain_a_states.bodies.h"
#include "game/player_states/player_states_terrain_a_states.image.h"
#include "game/physics/physics_speed_ramps.bodies.h"
#include "game/physics/physics_speed_ramps.image.h"
#include "game/player_main/player_main_hit_events.bodies.h"
#include "game/player_main/player_main_hit_events.image.h"
#include "game/player_states/tests/bound_states_fixture.h"
#include "game/player_states/tests/contact_boxes.h"
#include "game/tests/real_callees.h"
#include "game/tests/real_spawns.h"
#include "testsupport/body_checks.h"
#include "testsupport/entry_states.h"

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
  const std::vector<uint16_t> eased = tags_of({kHitEvents2, kSpeedStepRate, kYSpeedStep, kCoreA});
  std::vector<uint16_t> with_contact = eased;
  for (const uint32_t a : {kNumberedBox, kScan}) with_contact.push_back(static_cast<uint16_t>(a));
  const Row rows[] = {
      {"from the vertical step", kFromVertical, {}, tags_of({kHitEvents2, kChainA}), kRate, kFlags},
      {"from the vertical step, hit", kFromVertical, {.hit = true}, tags_of({kHitEvents2}), kRate, kFlags},
      {"own gravity", kOwnGravity, {}, tags_of({kChainARate}), kRate, kFlags | 2},
      {"own gravity, hit event posted", kOwnGravity, {.hit = true}, tags_of({kChainARate}), kRate, kFlags | 2},
      {"eased", kEased, {}, eased, 2, kFlags},
      {"eased, hit", kEased, {.hit = true}, tags_of({kHitEvents2}), kRate, kFlags},
      {"eased with contact, none", kEasedContact, {}, with_contact, 2, kFlags},
      {"eased with contact, hit", kEasedContact, {.hit = true, .overlap = true}, tags_of({kHitEvents2}), kRate, kFlags},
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
  }, [](const Row&, uint16_t slot) {
    // From the pattern: the rate, the flag word and the Y speed.
    return qel_test::DeclaredChanges{
        .results = with_stub_results(slot, {qel_test::field_cells(wram::Sprite_Var11D5, slot),
                                            qel_test::wram_cells(wram::Level_StatusFlags)})};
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
        EXPECT_EQ(ids(log), tags_of({kNumberedBox, kScan}));
        EXPECT_EQ(at(o, wram::Sprite_YSpeed, slot), kYSpeed);
        if (found != slot) {
          EXPECT_EQ(at(o, wram::Sprite_HitEvent, found), kOtherEvent);
          EXPECT_EQ(at(o, wram::Sprite_XSpeed, found), kOtherSpeed);
        }
        continue;
      }
      ASSERT_EQ(ids(log), tags_of({kNumberedBox, kScan, kSpawn, kSound}));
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

// The eased state with contact with its callees real: the reduced hit-event
// check, the two speed ramps, the numbered box and the pose-box scan, the
// spawn in the high slot range with its template, and the sound start (its
// command handshake a stub that logs A, X and Y). The terrain-A core stays a
// stub that logs the slot's two speeds and rate: it needs a collision map
// and the chain's own callees, and the contact step does not read what it
// leaves.
//
// The character's numbered record 16 reaches $20 to each side (the boxes
// of contact_boxes.h). The scan goes from slot 28 down and reports the
// first actor whose class shares a bit with $22 and whose box overlaps: the
// highest, which is the only one looked at.
const qel_test::RoutineRow kRealHitRoutines[] = {
#include "game/player_main/player_main_hit_events.routine_rows.inc"
};
const qel_test::RoutineRow kRealRampRoutines[] = {
#include "game/physics/physics_speed_ramps.routine_rows.inc"
};

class TerrainAContactWithRealCalleesTest : public ::testing::Test {
 protected:
  static constexpr uint16_t kTouched = 0x000C, kLower = 0x0008, kRidden = 0x0010, kMaskless = 0x0012,
                            kFar = 0x0014, kTemplateType = 0x0078, kX = contact_boxes::kBoxX;
  qel_test::DiffHarness h;

  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::place_listings(h, {&qel_listing::player_states_terrain_a_states}, kRoutines);
    qel_test::place_listings(h, {&qel_listing::player_main_hit_events}, kRealHitRoutines);
    qel_test::place_listings(h, {&qel_listing::physics_speed_ramps}, kRealRampRoutines);
    qel_test::place_real_box_routines(h);
    qel_test::place_real_spawns(h);
    qel_test::place_real_sound_starts(h);
    qel_test::place_stubs(h, {qel_test::Stub{.at = kCoreA,
                                             .logs = {qel_test::log_field(wram::Sprite_XSpeed),
                                                      qel_test::log_field(wram::Sprite_YSpeed),
                                                      qel_test::log_field(wram::Sprite_Var11D5)},
                                             .spoils = qel_test::kSpoilAll,
                                             .scratch = {std::begin(kTerrainAChainScratch),
                                                         std::end(kTerrainAChainScratch)}}});
    contact_boxes::place_box_data(h, 0x10, 0x20);
    qel_test::put_spawn_template(h.rom(), 0x884B, {{wram::Sprite_Type, kTemplateType}});
  }

  struct Scene {
    uint16_t slot = 2, buddy = 0, other_buddy = 0, level_type = 0;
    bool touched = true, lower = true, ridden = false, high_slots_full = false;
  };
  static void actor(uint16_t slot, uint16_t type, uint16_t x, uint16_t cls) {
    contact_boxes::box_actor(slot, type, x, cls, kOtherSpeed);
  }
  MachineOutcome run(const Scene& sc, const qel_test::EntryState& e) {
    h.on_start(qel_test::entered(e, [sc](CpuState& st) {
      qel_test::free_actor_slots();
      const uint16_t other = static_cast<uint16_t>(sc.slot ^ 6);
      actor(sc.slot, sc.slot == 2 ? 1 : 2, kX, 0x0001);
      actor(other, other == 2 ? 1 : 2, kX, 0x0002);
      if (sc.touched) actor(kTouched, 0x07, kX - 0x28, 0x0020);
      if (sc.lower) actor(kLower, 0x07, kX, 0x0002);
      if (sc.ridden) actor(kRidden, 0x09, kX + 0x10, 0x0002);
      actor(kMaskless, 0x07, kX, 0x0001);
      actor(kFar, 0x07, kX + 0x40, 0x0022);
      if (sc.high_slots_full) {
        for (uint16_t s = 30; s <= 50; s += 2) set_field(wram::Sprite_Type, s, 0x0077);
      }
      select_player(sc.slot);
      set16(wram::Level_Type, sc.level_type);
      set_field(wram::Buddy_Slot1, static_cast<uint16_t>(sc.slot - 2), sc.buddy);
      set_field(wram::Buddy_Slot1, static_cast<uint16_t>(other - 2), sc.other_buddy);
      set_field(wram::Sprite_State, sc.slot, kState);
      set_field(wram::Sprite_HitEvent, sc.slot, 0x8008);
      set_field(wram::Sprite_Var11D5, sc.slot, kRate);
      set_field(wram::Sprite_XSpeed, sc.slot, 0x0150);
      set_field(wram::Sprite_TargetXSpeed, sc.slot, 0x0350);
      set_field(wram::Sprite_Var123D, sc.slot, 0x0020);
      set_field(wram::Sprite_YSpeed, sc.slot, 0x0230);
      set_field(wram::Sprite_Var0F8D, sc.slot, 0x0030);
      dispatch_registers(st, sc.slot, kState);
      st.db = 0x80;
    }));
    return qel_test::run_both(h, kEasedContact, {.call_kind = kCallKindJsl});
  }
};

TEST_F(TerrainAContactWithRealCalleesTest, TheFirstActorTheScanReportsIsTouchedAfterTheRampsOfTheFrame) {
  struct Case {
    const char* name;
    Scene sc;
    int touched;  // the slot touched, -1 none
  };
  const Case cases[] = {
      {"the highest of three overlapping", {}, kTouched},
      {"the second character, Level_Type 5", {.slot = 4, .level_type = 5}, kTouched},
      {"a buddy ridden by nobody", {.ridden = true}, kRidden},
      {"the own ridden buddy first: no second search", {.buddy = kRidden, .ridden = true}, -1},
      {"the lead's buddy word is not the second's", {.slot = 4, .other_buddy = kRidden, .ridden = true}, kRidden},
      {"only the other character overlaps", {.touched = false, .lower = false}, -1},
      {"the second character sees only the lead", {.slot = 4, .touched = false, .lower = false}, -1},
      {"no free slot for the effect", {.high_slots_full = true}, kTouched},
  };
  qel_test::each_case_and_entry_state(cases, [this](const Case& c, const qel_test::EntryState& e) {
    const uint16_t slot = c.sc.slot;
    const MachineOutcome o = run(c.sc, e);
    const std::vector<qel_test::Call> log = qel_test::read_calls(o.wram);
    // The event other than 1 and $20 cleared; rate 2; the X speed a 32nd of
    // the way to its target plus the extra speed ($0220 / 32), the Y speed
    // a 32nd of the way to $0F8D, both before the chain.
    EXPECT_EQ(at(o, wram::Sprite_HitEvent, slot), 0);
    EXPECT_EQ(at(o, wram::Sprite_Var11D5, slot), 2);
    EXPECT_EQ(at(o, wram::Sprite_XSpeed, slot), 0x0161);
    ASSERT_GE(log.size(), 1u);
    EXPECT_EQ(log[0], (qel_test::Call{static_cast<uint16_t>(kCoreA), {0x0161, 0x0220, 0x0002}}));
    EXPECT_EQ(at(o, 0x00B6), slot) << "the box's owner";
    EXPECT_EQ(at(o, 0x00A6), kX - 0x20);
    EXPECT_EQ(at(o, 0x00AA), kX + 0x20);
    for (const uint16_t s : {kLower, kMaskless, kFar, static_cast<uint16_t>(slot ^ 6)}) {
      EXPECT_EQ(at(o, wram::Sprite_HitEvent, s), 0) << s;
    }
    if (c.touched < 0) {
      EXPECT_EQ(log.size(), 1u);
      EXPECT_EQ(at(o, wram::Sprite_YSpeed, slot), 0x0220);
      for (const uint16_t s : {kTouched, kRidden}) EXPECT_EQ(at(o, wram::Sprite_HitEvent, s), 0) << s;
      EXPECT_EQ(at(o, wram::Sprite_Type, 30), 0) << "no effect";
      return;
    }
    const uint16_t touched = static_cast<uint16_t>(c.touched);
    EXPECT_EQ(at(o, 0x0088), touched);
    EXPECT_EQ(at(o, wram::Sprite_YSpeed, slot), 0);
    EXPECT_EQ(at(o, wram::Sprite_HitEvent, touched), 1);
    EXPECT_EQ(at(o, wram::Sprite_XSpeed, touched), 0x02C2);
    EXPECT_EQ(at(o, wram::Sprite_TargetXSpeed, touched), 0x02C2);
    EXPECT_EQ(at(o, wram::Sprite_HitEvent, static_cast<uint16_t>(touched == kTouched ? kRidden : kTouched)), 0);
    // Sound effect $5F on its channel: 5, or 4 for Level_Type 5.
    ASSERT_EQ(log.size(), 2u);
    const uint16_t channel = qel_test::sound_channel(kSound, c.sc.level_type);
    EXPECT_EQ(log[1].tag, qel_test::kTagSoundCommand);
    EXPECT_EQ(log[1].words.at(1), static_cast<uint16_t>(channel << 8 | 0x5F));
    if (c.sc.high_slots_full) {
      for (uint16_t s = 30; s <= 50; s += 2) EXPECT_EQ(at(o, wram::Sprite_Type, s), 0x0077) << s;
    } else {
      // The effect in the lowest free slot of the high range, the highest
      // free graphics block its own.
      EXPECT_EQ(at(o, wram::Sprite_Type, 30), kTemplateType);
      EXPECT_EQ(at(o, wram::Sprite_Source, 30), 0x8000);
      EXPECT_EQ(at(o, wram::Sprite_GfxSlots, 0x1C), 30);
      EXPECT_EQ(at(o, wram::Sprite_Type, 32), 0);
    }
  });
}

}  // namespace
}  // namespace bound_states_fixture
