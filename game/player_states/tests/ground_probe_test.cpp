// The ground-probe, hidden and terrain-A input states: the calls of each
// frame in order with their input modes, a taken hit event ending the
// frame; animation $59 only in state $27 with the probe answering no and
// $59 not yet requested; the hidden state's fields (its own and the ridden
// buddy's poses, the contact state, the flags) written before the buttons
// are read, every frame whatever they were. Each frame runs the body
// against the interpreter on the same image; the effects are checked
// against the stated values.
#include "game/player_states/player_states_ground_probe.bodies.h"
#include "game/player_states/player_states_ground_probe.image.h"
#include "game/player_main/tests/embedded_push_fixture.h"
#include "game/player_states/tests/ride_states_fixture.h"
#include "testsupport/body_checks.h"
#include "testsupport/entry_states.h"

namespace ride_states_fixture {
namespace {

const qel_test::RoutineRow kRoutines[] = {
#include "game/player_states/player_states_ground_probe.routine_rows.inc"
};

constexpr uint32_t kGroundProbe = 0xBF9606, kHidden = 0xBF96D3, kTerrainInput = 0xBF9763;
constexpr uint16_t kBuddy = 0x0014;

struct Start {
  uint16_t slot = 2, state = 0x27, requested = 0x0003, buddy = 0;
  bool hit = false, second_hit = false, probe = false;
};

void prepare(CpuState& st, const Start& s) {
  clear_answers();
  select_player(s.slot);
  const uint16_t ci = static_cast<uint16_t>(s.slot - 2);
  set16(kHitCarry, s.hit ? 1 : 0);
  set16(kSecondHitCarry, s.second_hit ? 1 : 0);
  set16(kProbeCarry, s.probe ? 1 : 0);
  for (const uint16_t c : {kSeenPose, kSeenContact}) set16(c, 0xEEEE);
  set_field(wram::Sprite_State, s.slot, s.state);
  set_field(wram::Player_RequestedAnimation, ci, s.requested);
  set_field(wram::Buddy_Slot1, ci, s.buddy);
  set_field(wram::Sprite_Pose, s.slot, 0x0044);
  set_field(wram::Sprite_DisplayedPose, s.slot, 0x0046);
  set_field(wram::Sprite_Var11A1, s.slot, 0x00C1);
  set_field(wram::Sprite_ContactFlags, s.slot, 0x1101);
  set_field(wram::Sprite_SurfaceGap, s.slot, 0x0007);
  set_field(wram::Sprite_XPos, s.slot, 0x0345);
  set_field(wram::Sprite_YPos, s.slot, 0x0123);
  set_field(wram::Player_AttackWord, ci, 0x0002);
  set_field(wram::Player_CharFlags, ci, 0x0185);
  set16(wram::Level_StatusFlags, 0x0101);
  for (const uint16_t b : {kBuddy, uint16_t(0)}) {
    set_field(wram::Sprite_Pose, b, 0x0090);
    set_field(wram::Sprite_DisplayedPose, b, 0x0092);
    set_field(wram::Sprite_AnimSpeed, b, 0x0100);
  }
  dispatch_registers(st, s.slot, s.state);
}

class GroundProbeTest : public RideTest {
 protected:
  void SetUp() override {
    RideTest::SetUp();
    use(kRoutines, {&qel_listing::player_states_ground_probe});
  }
};

// The ground-probe and terrain-A input states natively: the calls in order
// by hit event, probe answer, state and requested animation.
TEST_F(GroundProbeTest, GroundProbeAndTerrainAInputStatesRunNatively) {
  struct Row {
    const char* what;
    uint32_t entry;
    Start s;
    std::vector<uint16_t> calls;
    int mode;  // the input step's A (-1: no input)
  };
  const std::vector<uint16_t> probed = tags_of({kHitEvents, kProcessInput, kChain, kProbe});
  std::vector<uint16_t> animated = probed;
  animated.push_back(static_cast<uint16_t>(kSetAnimation));
  const Row rows[] = {
      {"probe state: hit event taken", kGroundProbe, {.hit = true}, tags_of({kHitEvents}), -1},
      {"probe state: the probe answers yes", kGroundProbe, {.probe = true}, probed, 11},
      {"probe state $27: animation $59", kGroundProbe, {}, animated, 11},
      {"probe state $27: $59 already requested", kGroundProbe, {.requested = 0x59}, probed, 11},
      {"probe state $10: no animation of its own", kGroundProbe, {.state = 0x10}, probed, 11},
      {"probe state $26: no animation of its own", kGroundProbe, {.state = 0x26, .requested = 0}, probed, 11},
      {"terrain-A input: second check taken", kTerrainInput, {.second_hit = true}, tags_of({kSecondHit}), -1},
      {"terrain-A input: the first check plays no part", kTerrainInput, {.hit = true},
       tags_of({kSecondHit, kProcessInput, kChainA, kStateRequest}), 15},
      {"terrain-A input", kTerrainInput, {}, tags_of({kSecondHit, kProcessInput, kChainA, kStateRequest}), 15},
  };
  for (const uint16_t slot : {2, 4}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(testing::Message() << r.what << " slot " << slot);
      Start s = r.s;
      s.slot = slot;
      const MachineOutcome o = run(r.entry, [s](CpuState& st) { prepare(st, s); });
      const std::vector<Call> log = calls(o);
      EXPECT_EQ(ids(log), r.calls);
      for (const Call& c : log) {
        EXPECT_EQ(c.slot, slot);
        EXPECT_EQ(c.char_index, slot - 2);
        if (c.id == static_cast<uint16_t>(kProcessInput)) {
          EXPECT_EQ(c.a, r.mode);
        }
        if (c.id == static_cast<uint16_t>(kSetAnimation)) {
          EXPECT_EQ(c.a, 0x59);
        }
      }
      const bool animates = count_of(log, kSetAnimation) != 0;
      EXPECT_EQ(at(o, wram::Player_RequestedAnimation, slot - 2), animates ? 0x59 : s.requested);
      EXPECT_EQ(at(o, wram::Sprite_State, slot), s.state);
      // From the pattern: the stubs' words alone.
      run_declared(r.entry, [s](CpuState& st) { prepare(st, s); }, {.results = with_stub_results(slot, {})});
    }
  }
}

// Two frames in state $27: the first starts $59, the next leaves it alone.
TEST_F(GroundProbeTest, Animation59StartsOnceInState27) {
  uint16_t requested = 0x0021;
  for (int frame = 0; frame < 2; ++frame) {
    SCOPED_TRACE(frame);
    const MachineOutcome o =
        run(kGroundProbe, [requested](CpuState& st) { prepare(st, {.slot = 4, .requested = requested}); });
    EXPECT_EQ(count_of(calls(o), kSetAnimation), frame == 0 ? 1u : 0u);
    requested = at(o, wram::Player_RequestedAnimation, 2);
    EXPECT_EQ(requested, 0x59);
  }
}

// The hidden state natively: the character hidden (and its ridden buddy,
// with its animation stopped), the contact state cleared, the flags marked,
// all before the buttons are read; then the box from record 12.
TEST_F(GroundProbeTest, HiddenStateRunsNatively) {
  for (const uint16_t slot : {2, 4}) {
    for (const uint16_t buddy : {uint16_t(0), kBuddy}) {
      SCOPED_TRACE(testing::Message() << "slot " << slot << " buddy " << buddy);
      const uint16_t ci = static_cast<uint16_t>(slot - 2);
      const MachineOutcome o = run(kHidden, [slot, buddy](CpuState& st) {
        prepare(st, {.slot = slot, .buddy = buddy, .hit = true, .second_hit = true});
      });
      const std::vector<Call> log = calls(o);
      ASSERT_EQ(ids(log), tags_of({kProcessInput, kNumberedHitbox, kHitboxWords}));
      EXPECT_EQ(log[0].a, 13);
      EXPECT_EQ(log[1].a, 12);
      EXPECT_EQ(log[1].slot, slot);
      EXPECT_EQ(at(o, kSeenPose), 0);
      EXPECT_EQ(at(o, kSeenContact), 0);
      EXPECT_EQ(at(o, wram::Sprite_Pose, slot), 0);
      EXPECT_EQ(at(o, wram::Sprite_DisplayedPose, slot), 0);
      EXPECT_EQ(at(o, wram::Sprite_Var11A1, slot), 0);
      EXPECT_EQ(at(o, wram::Sprite_ContactFlags, slot), 0);
      EXPECT_EQ(at(o, wram::Sprite_SurfaceGap, slot), 1);
      EXPECT_EQ(at(o, wram::Player_AttackWord, ci), 0);
      EXPECT_EQ(at(o, wram::Player_CharFlags, ci), (0x0185 | 0x0200) & ~0x0080);
      EXPECT_EQ(at(o, wram::Level_StatusFlags), 0x0109);
      // Nothing moves.
      EXPECT_EQ(at(o, wram::Sprite_XPos, slot), 0x0345);
      EXPECT_EQ(at(o, wram::Sprite_YPos, slot), 0x0123);
      const bool rides = buddy != 0;
      EXPECT_EQ(at(o, wram::Sprite_Pose, kBuddy), rides ? 0 : 0x0090);
      EXPECT_EQ(at(o, wram::Sprite_DisplayedPose, kBuddy), rides ? 0 : 0x0092);
      EXPECT_EQ(at(o, wram::Sprite_AnimSpeed, kBuddy), rides ? 0 : 0x0100);
      // Slot 0 (no buddy) is never written; the partner is left alone.
      EXPECT_EQ(at(o, wram::Sprite_Pose, 0), 0x0090);
      EXPECT_EQ(at(o, wram::Sprite_AnimSpeed, 0), 0x0100);
      // From the pattern: the character's frames, class, contact, gap,
      // attack word and flags, the flag word and a ridden buddy's frames and
      // speed alone.
      std::vector<qel_test::Cells> changed = {qel_test::wram_cells(wram::Player_AttackWord + ci),
                                              qel_test::wram_cells(wram::Player_CharFlags + ci),
                                              qel_test::wram_cells(wram::Level_StatusFlags)};
      for (const uint16_t base : {wram::Sprite_Pose, wram::Sprite_DisplayedPose, wram::Sprite_Var11A1,
                                  wram::Sprite_ContactFlags, wram::Sprite_SurfaceGap}) {
        changed.push_back(qel_test::field_cells(base, slot));
      }
      if (rides) {
        for (const uint16_t base : {wram::Sprite_Pose, wram::Sprite_DisplayedPose, wram::Sprite_AnimSpeed}) {
          changed.push_back(qel_test::field_cells(base, kBuddy));
        }
      }
      run_declared(kHidden, [slot, buddy](CpuState& st) {
        prepare(st, {.slot = slot, .buddy = buddy, .hit = true, .second_hit = true});
      }, {.results = with_stub_results(slot, changed)});
    }
  }
}

// Cuts anywhere end as the whole run; the probe state yields at its two
// returns, the others at their entries.
TEST_F(GroundProbeTest, DeadlineCutsAtTheGivenAddresses) {
  expect_yields_at(kGroundProbe, [](CpuState& st) { prepare(st, {.hit = true}); }, {kGroundProbe, 0xBF9636});
  expect_yields_at(kGroundProbe, [](CpuState& st) { prepare(st, {.probe = true}); }, {kGroundProbe, 0xBF9635});
  expect_yields_at(kGroundProbe, [](CpuState& st) { prepare(st, {.slot = 4}); }, {kGroundProbe, 0xBF9635});
  expect_yields_at(kGroundProbe, [](CpuState& st) { prepare(st, {.state = 0x11}); }, {kGroundProbe, 0xBF9635});
  expect_yields_at(kHidden, [](CpuState& st) { prepare(st, {.slot = 4, .buddy = kBuddy}); }, {kHidden});
  expect_yields_at(kTerrainInput, [](CpuState& st) { prepare(st, {}); }, {kTerrainInput});
  expect_yields_at(kTerrainInput, [](CpuState& st) { prepare(st, {.second_hit = true}); }, {kTerrainInput});
}

TEST_F(GroundProbeTest, ListingKeepsToItsStretches) {
  qel_listing::player_states_ground_probe.each_byte([](uint32_t a, uint8_t) {
    EXPECT_TRUE((a >= kGroundProbe && a < 0xBF9637) || (a >= kHidden && a < 0xBF9729) ||
                (a >= kTerrainInput && a < 0xBF9776))
        << std::hex << a;
  });
}

// The ground-probe state with the real embedded test (the real terrain
// probe and slope shapes over a level whose column 8 reaches higher) and
// the real animation start and engine; the hit events (no event: the carry
// clear), the input step and the physics chain stay logging stubs, since
// they need a whole character state, and spoil A, X and Y. The test leaves
// the data bank at $81 and Y spoiled: state $27 still starts animation $59
// in the character's own numbering when the character is not embedded.
const qel_test::RoutineRow kRealProbeRoutines[] = {
#include "game/player_main/player_main_embedded.routine_rows.inc"
#include "game/player_states/player_states_ground_probe.routine_rows.inc"
};

TEST(GroundProbeWithRealProbeTest, NotEmbeddedInState27StartsAnimation59) {
  struct Case {
    const char* name;
    uint16_t char_index, y, column8, state, requested;
    bool animates;
  };
  const Case cases[] = {
      {"31 below the surface", 0, 0x00A0, 1, 0x27, 0x0003, true},
      {"second character, 31 below the surface", 2, 0x00A0, 1, 0x27, 0x0003, true},
      {"embedded", 2, 0x0090, 1, 0x27, 0x0003, false},
      {"32 up but the terrain has bit 6", 0, 0x0090, 2, 0x27, 0x0003, true},
      {"not embedded, $59 already requested", 0, 0x00A0, 1, 0x27, 0x0059, false},
      {"not embedded, state $26", 2, 0x00A0, 1, 0x26, 0x0003, false},
  };
  qel_test::each_case_and_entry_state(cases, [](const Case& c, const qel_test::EntryState& e) {
    qel_test::reset_runtime();
    const terrain_probe_test::Level map = embedded_push_fixture::column8_level(c.column8);
    qel_test::RealAnimationScene r({0x59, 0xC1});
    r.place({&qel_listing::player_states_ground_probe, &qel_listing::player_main_embedded}, kRealProbeRoutines);
    embedded_push_fixture::place_real_probe(r);
    using qel_test::Stub;
    const std::vector<qel_test::Logged> logs = {qel_test::kLogA, qel_test::log_dp(0x82)};
    r.place_stubs({Stub{.at = kHitEvents, .near = true, .logs = logs,
                        .spoils = qel_test::kSpoilAXY | qel_test::kClearCarry},
                   Stub{.at = kProcessInput, .near = true, .logs = logs, .spoils = qel_test::kSpoilAll},
                   states_fixture::chain_stub_at(kChain, logs)});
    embedded_push_fixture::Scene s;
    s.slot = static_cast<uint16_t>(c.char_index + 2);
    s.char_index = c.char_index;
    s.x = 0x0110;
    s.y = c.y;
    s.state = c.state;
    s.requested_anim = c.requested;
    const MachineOutcome o = r.run(kGroundProbe, qel_test::entered(e, [&map, s](CpuState& st) {
      s.apply();
      map.install();
      dispatch_registers(st, s.slot, s.state);
    }), {.call_kind = kCallKindJsl});
    struct Logged {
      uint16_t tag, a, slot;
    };
    const std::vector<Logged> log = qel_test::read_rows<Logged>(o.wram);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].tag, static_cast<uint16_t>(kHitEvents));
    EXPECT_EQ(log[1].tag, static_cast<uint16_t>(kProcessInput));
    EXPECT_EQ(log[1].a, 11);
    EXPECT_EQ(log[2].tag, static_cast<uint16_t>(kChain));
    for (const Logged& l : log) EXPECT_EQ(l.slot, s.slot);
    EXPECT_EQ(at(o, wram::Sprite_State, s.slot), c.state);
    EXPECT_EQ(at(o, wram::Sprite_YPos, s.slot), c.y) << "the test puts the Y back";
    if (c.animates) {
      EXPECT_EQ(qel_test::actor_animation(o, s.slot), qel_test::started_player_animation(0x59, c.char_index));
      EXPECT_EQ(at(o, wram::Player_RequestedAnimation, c.char_index), 0x59);
    } else {
      EXPECT_EQ(at(o, wram::Sprite_Animation, s.slot), 0);
      EXPECT_EQ(at(o, wram::Player_RequestedAnimation, c.char_index), c.requested);
    }
  });
}

}  // namespace
}  // namespace ride_states_fixture
