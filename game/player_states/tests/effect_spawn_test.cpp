// The effect-spawning states: the first state's two count-downs (no input
// while the delay is 0 or positive, a spawn frame without speed steps while
// the phase is), the effect spawned from template $86E3 on odd frames only,
// the level type 3 choices (second hit-event check, light gravity with the
// rate-2 step, terrain-A core), the buddy's contact step in place of the
// player's own, the trail's read index and flags; the second state's spawns
// and its switch to state $49 with the fade-out once above the view; the
// camera offset 0 after the core; a failed spawn changing nothing; nothing
// written after a taken hit event.
// Each frame runs the body against the interpreter on the same image; the
// expected calls and values come from a model of the stated steps.
#include "game/player_states/player_states_effect_spawn.bodies.h"
#include "game/player_states/player_states_effect_spawn.image.h"
#include "game/physics/physics_player_gravity.bodies.h"
#include "game/physics/physics_player_gravity.image.h"
#include "game/physics/physics_speed_ramps.bodies.h"
#include "game/physics/physics_speed_ramps.image.h"
#include "game/player_states/tests/ride_states_fixture.h"
#include "game/tests/real_spawns.h"
#include "testsupport/body_checks.h"
#include "testsupport/entry_states.h"
#include "testsupport/log_rows.h"

namespace ride_states_fixture {
namespace {

const qel_test::RoutineRow kRoutines[] = {
#include "game/player_states/player_states_effect_spawn.routine_rows.inc"
};

constexpr uint32_t kLoneReturn = 0xBF9637, kTwoPhases = 0xBF9638, kRise = 0xBF9729;
constexpr uint16_t kBuddy = 0x0016, kYSpeed = 0x0480, kTrailWrite = 0x0020;

bool negative(uint16_t v) { return (v & 0x8000) != 0; }
uint16_t u16(int v) { return static_cast<uint16_t>(v); }

struct Start {
  uint16_t slot = 2, level_type = 1, delay = 0xFFFF, phase = 0xFFFF, frame = 1, buddy = 0;
  bool hit = false, second_hit = false, no_free_slot = false;
  uint16_t trail_write = kTrailWrite;
  uint16_t y = 0x0100, camera_y = 0x0050;  // the second state's row: base - y - camera_y
  uint16_t base = 0x0200;                   // Level_YBase
};

void prepare(CpuState& st, const Start& s) {
  clear_answers();
  select_player(s.slot);
  const uint16_t ci = static_cast<uint16_t>(s.slot - 2);
  set16(kHitCarry, s.hit ? 1 : 0);
  set16(kSecondHitCarry, s.second_hit ? 1 : 0);
  set16(kSeenTemplate, 0xEEEE);
  set16(kSpawnCarry, s.no_free_slot ? 1 : 0);
  set16(wram::Level_Type, s.level_type);
  set16(wram::FrameCounter, s.frame);
  set16(wram::Level_YBase, s.base);
  set16(wram::Camera_Y, s.camera_y);
  set16(wram::PartnerTrail_ReadIndex, 0x0006);
  set16(wram::PartnerTrail_WriteIndex, s.trail_write);
  set16(wram::Level_StatusFlags, 0x0401);
  set16(wram::Camera_OffsetX, 0x0055);
  set16(wram::Screen_Brightness, 0x000F);
  set_field(wram::Buddy_Slot1, ci, s.buddy);
  set_field(wram::Sprite_State, s.slot, 0x29);
  set_field(wram::Sprite_Var13E9, s.slot, s.delay);
  set_field(wram::Sprite_Var1375, s.slot, s.phase);
  set_field(wram::Sprite_Var11D5, s.slot, 0x0005);
  set_field(wram::Sprite_YSpeed, s.slot, kYSpeed);
  set_field(wram::Sprite_YPos, s.slot, s.y);
  dispatch_registers(st, s.slot, 0x29);
}

// The first state's calls from the stated steps.
std::vector<uint16_t> two_phase_calls(const Start& s) {
  const bool t3 = s.level_type == 3;
  std::vector<uint16_t> v = tags_of({t3 ? kSecondHit : kHitEvents});
  if (t3 ? s.second_hit : s.hit) return v;
  if (negative(s.delay)) v.push_back(static_cast<uint16_t>(kProcessInput));
  if (!negative(s.phase)) {
    if (s.frame & 1) v.push_back(static_cast<uint16_t>(kSpawn));
  } else {
    v.push_back(static_cast<uint16_t>(t3 ? kLightGravity : kGravity));
    v.push_back(static_cast<uint16_t>(t3 ? kRateStep : kTargetStep));
  }
  for (const uint32_t c : {t3 ? kCoreA : kCoreB, s.buddy ? kBuddyContact : kActorContact, kStateRequest}) {
    v.push_back(static_cast<uint16_t>(c));
  }
  return v;
}

class EffectSpawnTest : public RideTest {
 protected:
  void SetUp() override {
    RideTest::SetUp();
    use(kRoutines, {&qel_listing::player_states_effect_spawn});
  }
};

// The first state natively, frame by frame for a table of starts: the calls
// in order, the count-downs, the rate, the trail index, flags and camera
// offset; a taken hit event writes nothing.
TEST_F(EffectSpawnTest, TwoPhaseStateSpawnsOnOddFramesNatively) {
  const Start rows[] = {
      {.delay = 2, .phase = 0, .frame = 1},
      {.delay = 0xFFFF, .phase = 0x8000, .frame = 2, .buddy = kBuddy},
      {.level_type = 3, .delay = 0x8000, .phase = 5, .frame = 3, .buddy = kBuddy},
      {.level_type = 3, .delay = 0, .phase = 0xFFFF, .frame = 7, .trail_write = 0},
      {.level_type = 7, .delay = 0x7FFF, .phase = 0x7FFF, .frame = 0x0100},
      {.level_type = 3, .delay = 0, .phase = 0, .frame = 0x00FF},
      {.hit = true},
      {.level_type = 3, .second_hit = true},
      {.level_type = 3, .hit = true, .trail_write = 2},
      {.level_type = 9, .delay = 3, .second_hit = true},
      {.level_type = 3, .phase = 1, .frame = 9, .no_free_slot = true},
      {.phase = 1, .frame = 9, .buddy = kBuddy, .no_free_slot = true},
  };
  for (const uint16_t slot : {2, 4}) {
    for (Start s : rows) {
      s.slot = slot;
      SCOPED_TRACE(testing::Message() << std::hex << "slot " << slot << " type " << s.level_type << " delay "
                                      << s.delay << " phase " << s.phase << " frame " << s.frame << " buddy "
                                      << s.buddy << " hit " << s.hit << s.second_hit << " full " << s.no_free_slot);
      const MachineOutcome o = run(kTwoPhases, [s](CpuState& st) { prepare(st, s); });
      const std::vector<Call> log = calls(o);
      const std::vector<uint16_t> expected = two_phase_calls(s);
      EXPECT_EQ(ids(log), expected);
      for (const Call& c : log) {
        EXPECT_EQ(c.slot, slot);
        EXPECT_EQ(c.char_index, slot - 2);
        if (c.id == static_cast<uint16_t>(kProcessInput)) {
          EXPECT_EQ(c.a, 14);
        }
        if (c.id == static_cast<uint16_t>(kTargetStep)) {
          EXPECT_EQ(c.a, 2);
        }
      }
      const bool taken = expected.size() == 1;
      const bool spawns = count_of(log, kSpawn) != 0;
      const bool moving = negative(s.phase);
      EXPECT_EQ(at(o, kSeenTemplate), spawns ? 0x86E3 : 0xEEEE);
      EXPECT_EQ(at(o, wram::Sprite_Var13E9, slot), taken || negative(s.delay) ? s.delay : u16(s.delay - 1));
      EXPECT_EQ(at(o, wram::Sprite_Var1375, slot), taken || moving ? s.phase : u16(s.phase - 1));
      EXPECT_EQ(at(o, wram::Sprite_Var11D5, slot), !taken && moving && s.level_type == 3 ? 2 : 5);
      EXPECT_EQ(at(o, wram::PartnerTrail_ReadIndex), taken ? 6 : u16((s.trail_write - 2) & 0x3F));
      EXPECT_EQ(at(o, wram::Level_StatusFlags), taken ? 0x0401 : 0x0489);
      EXPECT_EQ(at(o, wram::Camera_OffsetX), taken ? 0x0055 : 0);
      // The handler itself never touches the Y speed; the core found it as
      // it was (the gravity stubs leave it).
      EXPECT_EQ(at(o, wram::Sprite_YSpeed, slot), kYSpeed);
      if (!taken) {
        EXPECT_EQ(at(o, kSeenYSpeed), kYSpeed);
      }
      // From the pattern: the two count-downs, the rate, the trail's read
      // index, the flag word and the camera offset alone.
      run_declared(kTwoPhases, [s](CpuState& st) { prepare(st, s); },
                   {.results = with_stub_results(slot, {qel_test::field_cells(wram::Sprite_Var13E9, slot),
                                                        qel_test::field_cells(wram::Sprite_Var1375, slot),
                                                        qel_test::field_cells(wram::Sprite_Var11D5, slot),
                                                        qel_test::wram_cells(wram::PartnerTrail_ReadIndex),
                                                        qel_test::wram_cells(wram::Level_StatusFlags)})});
    }
  }
}

// Frame after frame: a count-down from n gives n + 1 frames of its phase,
// the input delay and the spawn phase independently; spawns only on odd
// frames of the spawn phase.
TEST_F(EffectSpawnTest, CountDownsGiveTheirFramesThenInputAndMovement) {
  Start s{.slot = 4, .delay = 2, .phase = 0x0003, .frame = 0x0010, .buddy = kBuddy};
  const std::vector<bool> input = {false, false, false, true, true, true};
  const std::vector<bool> spawn = {false, true, false, true, false, false};
  const std::vector<bool> move = {false, false, false, false, true, true};
  for (size_t f = 0; f < input.size(); ++f) {
    SCOPED_TRACE(testing::Message() << "frame " << f);
    const MachineOutcome o = run(kTwoPhases, [s](CpuState& st) { prepare(st, s); });
    const std::vector<Call> log = calls(o);
    EXPECT_EQ(count_of(log, kProcessInput), input[f] ? 1u : 0u);
    EXPECT_EQ(count_of(log, kSpawn), spawn[f] ? 1u : 0u);
    EXPECT_EQ(count_of(log, kGravity), move[f] ? 1u : 0u);
    EXPECT_EQ(count_of(log, kBuddyContact), 1u);
    s.delay = at(o, wram::Sprite_Var13E9, 4);
    s.phase = at(o, wram::Sprite_Var1375, 4);
    ++s.frame;
  }
  EXPECT_EQ(s.delay, 0xFFFF);
  EXPECT_EQ(s.phase, 0xFFFF);
}

// The second state natively: spawns on odd frames, the core with the
// speeds as they are, and state $49 with $820F one row above the view.
TEST_F(EffectSpawnTest, RiseStateSpawnsNativelyAndLeavesAboveTheView) {
  struct Row {
    const char* what;
    Start s;
    bool leaves;
  };
  // The row is the level base - Y - camera Y.
  const Row rows[] = {
      {"on the top row, odd frame", {.frame = 5, .y = 0x0150, .camera_y = 0x00B0}, false},
      {"one row above, even frame", {.frame = 6, .y = 0x0151, .camera_y = 0x00B0}, true},
      {"on the top row of another level base", {.frame = 6, .y = 0x0350, .camera_y = 0x00B0, .base = 0x0400}, false},
      {"one row above on another level base", {.frame = 5, .y = 0x0351, .camera_y = 0x00B0, .base = 0x0400}, true},
      {"far below", {.frame = 1, .y = 0x0010, .camera_y = 0x0000}, false},
      {"far above", {.frame = 0, .y = 0x0300, .camera_y = 0x0000}, true},
      {"above, hit event taken", {.hit = true, .y = 0x0300}, false},
      {"above, no free slot for the effect", {.frame = 1, .no_free_slot = true, .y = 0x0300}, true},
  };
  for (const uint16_t slot : {2, 4}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(testing::Message() << r.what << " slot " << slot);
      Start s = r.s;
      s.slot = slot;
      const MachineOutcome o = run(kRise, [s](CpuState& st) { prepare(st, s); });
      std::vector<uint16_t> expected = tags_of({kHitEvents});
      if (!s.hit) {
        if (s.frame & 1) expected.push_back(static_cast<uint16_t>(kSpawn));
        expected.push_back(static_cast<uint16_t>(kCoreB));
      }
      EXPECT_EQ(ids(calls(o)), expected);
      EXPECT_EQ(at(o, kSeenTemplate), !s.hit && (s.frame & 1) ? 0x86E3 : 0xEEEE);
      EXPECT_EQ(at(o, wram::Sprite_State, slot), r.leaves ? 0x49 : 0x29);
      EXPECT_EQ(at(o, wram::Screen_Brightness), r.leaves ? 0x820F : 0x000F);
      EXPECT_EQ(at(o, wram::Sprite_State, slot ^ 6), 0);
      EXPECT_EQ(at(o, wram::Level_StatusFlags), s.hit ? 0x0401 : 0x0409);
      EXPECT_EQ(at(o, wram::Camera_OffsetX), s.hit ? 0x0055 : 0);
      EXPECT_EQ(at(o, wram::Sprite_YSpeed, slot), kYSpeed);
      // From the pattern: the state, the brightness, the flag word and the
      // camera offset alone.
      run_declared(kRise, [s](CpuState& st) { prepare(st, s); },
                   {.results = with_stub_results(slot, {qel_test::wram_cells(wram::Screen_Brightness),
                                                        qel_test::wram_cells(wram::Level_StatusFlags)})});
    }
  }
}

// The lone return leaves the machine as it found it but for the return.
TEST_F(EffectSpawnTest, LoneReturnOnlyReturns) {
  const MachineOutcome o = run(kLoneReturn, [](CpuState& st) { prepare(st, {.slot = 4}); });
  EXPECT_TRUE(calls(o).empty());
  EXPECT_EQ(o.a, 0x0052);
  EXPECT_EQ(o.y, 4);
}

// Cuts anywhere end as the whole run; the first state yields at its two
// returns and the lone return, whichever way it ends.
TEST_F(EffectSpawnTest, DeadlineCutsAtTheGivenAddresses) {
  expect_yields_at(kTwoPhases, [](CpuState& st) { prepare(st, {.hit = true}); }, {kTwoPhases, kLoneReturn});
  expect_yields_at(kTwoPhases, [](CpuState& st) { prepare(st, {.level_type = 3, .second_hit = true}); },
                   {kTwoPhases, kLoneReturn});
  expect_yields_at(kTwoPhases, [](CpuState& st) { prepare(st, {.phase = 2, .buddy = kBuddy}); },
                   {kTwoPhases, 0xBF96CB});
  expect_yields_at(kTwoPhases, [](CpuState& st) { prepare(st, {.slot = 4, .level_type = 3, .delay = 4}); },
                   {kTwoPhases, 0xBF96D2});
  expect_yields_at(kRise, [](CpuState& st) { prepare(st, {.frame = 3, .y = 0x0300}); }, {kRise});
  expect_yields_at(kLoneReturn, [](CpuState& st) { prepare(st, {}); }, {kLoneReturn});
}

TEST_F(EffectSpawnTest, ListingKeepsToItsStretches) {
  qel_listing::player_states_effect_spawn.each_byte([](uint32_t a, uint8_t) {
    EXPECT_TRUE((a >= kLoneReturn && a < 0xBF96D3) || (a >= kRise && a < 0xBF9763)) << std::hex << a;
  });
}

// The two-phase state with the real gravity and slow fall, the real speed
// ramps and the real spawn in the high slot range (template $B5:86E3 a
// field store of the type); the hit-event checks (none: the carry clear),
// the input step, the physics cores, the contact steps and the state
// request stay logging stubs, since they need a whole character state. In
// the moving phase the Y speed gets the character's gravity (its own word
// while bit 1 of its flags is set) or, on level type 3, the slow fall's
// -12, and the X speed a 32nd of the way to its target (level type 3: to
// the target plus the extra speed, with the rate 2 the state stores first);
// in the spawning phase an odd frame spawns into the lowest free slot of
// the high range and leaves the data bank at $B5, and the frame goes on
// to the core and the contact step also when no slot was free.
const qel_test::RoutineRow kRealMoveRoutines[] = {
#include "game/physics/physics_player_gravity.routine_rows.inc"
#include "game/physics/physics_speed_ramps.routine_rows.inc"
#include "game/player_states/player_states_effect_spawn.routine_rows.inc"
};

TEST(EffectSpawnWithRealCalleesTest, MovingPhaseFallsAndRampsSpawningPhaseSpawns) {
  struct Case {
    const char* name;
    Start s;
    uint16_t char_flags;
    bool full;
    uint16_t yspeed, xspeed;
  };
  constexpr uint16_t kEffect = 0x0066, kFirstHigh = 0x001E;
  const Case cases[] = {
      {"moving, standard gravity", {.slot = 2, .delay = 0xFFFF, .phase = 0xFFFF}, 0x0000, false, 0x0410, 0x0110},
      {"moving, the character's own gravity", {.slot = 4, .delay = 3, .phase = 0x8000, .buddy = kBuddy}, 0x0002,
       false, 0x0440, 0x0110},
      {"moving on level type 3: slow fall, own rate 2", {.slot = 4, .level_type = 3, .phase = 0xFFFF}, 0x0002, false,
       0x0474, 0x0112},
      {"spawning on an odd frame", {.slot = 2, .phase = 0x0004, .frame = 3}, 0x0000, false, kYSpeed, 0x0100},
      {"spawning, the high range full", {.slot = 4, .level_type = 3, .phase = 0, .frame = 5, .buddy = kBuddy}, 0x0000,
       true, kYSpeed, 0x0100},
      {"spawning phase, even frame", {.slot = 2, .phase = 0x0004, .frame = 4}, 0x0000, false, kYSpeed, 0x0100},
  };
  qel_test::each_case_and_entry_state(cases, [&](const Case& c, const qel_test::EntryState& e) {
    qel_test::reset_runtime();
    DiffHarness h;
    qel_test::place_listings(
        h, {&qel_listing::player_states_effect_spawn, &qel_listing::physics_player_gravity, &qel_listing::physics_speed_ramps},
        kRealMoveRoutines);
    qel_test::place_real_spawns(h);
    qel_test::put_spawn_template(h.rom(), 0x86E3, {{wram::Sprite_Type, kEffect}});
    using qel_test::Stub;
    const std::vector<qel_test::Logged> logs = {qel_test::kLogA, qel_test::log_dp(0x82)};
    const unsigned no_event = qel_test::kSpoilAXY | qel_test::kClearCarry, all = qel_test::kSpoilAll;
    qel_test::place_stubs(h, {Stub{.at = kHitEvents, .near = true, .logs = logs, .spoils = no_event},
                              Stub{.at = kSecondHit, .near = true, .logs = logs, .spoils = no_event},
                              Stub{.at = kProcessInput, .near = true, .logs = logs, .spoils = all},
                              Stub{.at = kCoreA,
                                   .logs = logs,
                                   .spoils = all,
                                   .scratch = {std::begin(kTerrainAChainScratch), std::end(kTerrainAChainScratch)}},
                              states_fixture::chain_stub_at(kCoreB, logs),
                              Stub{.at = kBuddyContact, .near = true, .logs = logs, .spoils = all},
                              Stub{.at = kActorContact, .near = true, .logs = logs, .spoils = all},
                              Stub{.at = kStateRequest, .near = true, .logs = logs, .spoils = all}});
    const Start s = c.s;
    const uint16_t ci = static_cast<uint16_t>(s.slot - 2);
    h.on_start(qel_test::entered(e, [&c, s, ci](CpuState& st) {
      qel_test::free_actor_slots();
      prepare(st, s);
      for (uint16_t slot = kFirstHigh; c.full && slot <= 0x32; slot += 2) set_field(wram::Sprite_Type, slot, 1);
      set_field(wram::Sprite_Type, s.slot, 1);
      set_field(wram::Sprite_XSpeed, s.slot, 0x0100);
      set_field(wram::Sprite_TargetXSpeed, s.slot, 0x0300);
      set_field(wram::Sprite_Var123D, s.slot, 0x0040);
      set_field(wram::Player_CharFlags, ci, c.char_flags);
      set_field(wram::Player_Gravity, ci, 0xFFC0);
      set16(wram::Debug_Mode, 0);
    }));
    const MachineOutcome o = qel_test::run_both(h, kTwoPhases, {.call_kind = kCallKindJsl});
    const bool t3 = s.level_type == 3, moving = negative(s.phase), spawns = !moving && (s.frame & 1) && !c.full;
    EXPECT_EQ(at(o, wram::Sprite_YSpeed, s.slot), c.yspeed);
    EXPECT_EQ(at(o, wram::Sprite_XSpeed, s.slot), c.xspeed);
    EXPECT_EQ(at(o, wram::Sprite_Var11D5, s.slot), moving && t3 ? 2 : 5);
    EXPECT_EQ(at(o, wram::Sprite_Var1375, s.slot), moving ? s.phase : u16(s.phase - 1));
    EXPECT_EQ(at(o, wram::Sprite_Type, kFirstHigh), spawns ? kEffect : c.full ? 1 : 0);
    EXPECT_EQ(at(o, wram::Sprite_Type, kFirstHigh + 2), c.full ? 1 : 0);
    if (spawns) {
      EXPECT_EQ(at(o, wram::Sprite_Source, kFirstHigh), 0x8000);
    }
    EXPECT_EQ(at(o, wram::Camera_OffsetX), 0);
    EXPECT_EQ(at(o, wram::Level_StatusFlags), 0x0489);
    struct Logged {
      uint16_t tag, a, slot;
    };
    std::vector<uint16_t> want = tags_of({t3 ? kSecondHit : kHitEvents});
    if (negative(s.delay)) want.push_back(static_cast<uint16_t>(kProcessInput));
    for (const uint32_t callee : {t3 ? kCoreA : kCoreB, s.buddy ? kBuddyContact : kActorContact, kStateRequest}) {
      want.push_back(static_cast<uint16_t>(callee));
    }
    const std::vector<Logged> log = qel_test::read_rows<Logged>(o.wram);
    for (const Logged& l : log) EXPECT_EQ(l.slot, s.slot);
    EXPECT_EQ(qel_test::tags(log), want);
  });
}

}  // namespace
}  // namespace ride_states_fixture
