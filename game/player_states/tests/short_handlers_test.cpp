// The animation-only states and the three short input-and-physics states:
// the calls each makes in order with its input mode, a taken hit event
// ending the frame, the animation-only states taking no hit event and
// reading no input, and no state request in the mode-12 state. Every run
// is the body against the interpreter on the same image.
#include "game/player_states/player_states_short_handlers.bodies.h"
#include "game/player_states/player_states_short_handlers.image.h"
#include "game/player_states/tests/frame_services.h"
#include "game/player_states/tests/handler_frame_fixture.h"
#include "testsupport/body_checks.h"
#include "testsupport/entry_states.h"

namespace handler_frame_fixture {
namespace {

const qel_test::RoutineRow kShortRoutines[] = {
#include "game/player_states/player_states_short_handlers.routine_rows.inc"
};

constexpr uint32_t kAnimOnlyA = 0xBF9001, kAnimOnlyB = 0xBF916D, kMode2 = 0xBF9192, kMode7 = 0xBF91A6,
                   kMode12 = 0xBF91BA;

class ShortHandlersTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    use(kShortRoutines, {&qel_listing::player_states_short_handlers});
  }
};

void prepare(CpuState& st, const Player& p, uint16_t hit_event = 0) {
  enter(p);
  set_field(wram::Sprite_State, p.slot, 0x16);
  set_field(wram::Sprite_HitEvent, p.slot, hit_event);
  set16(0x1E2B, 0x0005);  // a state request waiting
  handler_registers(st, p.slot, 0x16);
}

TEST_F(ShortHandlersTest, EachStateRunsItsStepsInOrder) {
  struct Row {
    uint32_t entry;
    int mode;  // -1: no hit check and no input
    std::vector<uint32_t> steps;
  };
  const Row rows[] = {
      {kAnimOnlyA, -1, {kAnimAdvance}},
      {kAnimOnlyB, -1, {kAnimAdvance}},
      {kMode2, 2, {kChain, kStateRequest}},
      {kMode7, 7, {kChain, kStateRequest}},
      {kMode12, 12, {kRideFallCheck, kChain, kActorContact}},
  };
  for (const uint16_t slot : {2, 4}) {
    for (const Row& r : rows) {
      for (const bool hit : {false, true}) {
        SCOPED_TRACE(testing::Message() << std::hex << r.entry << " slot " << slot << " hit " << hit);
        const MachineOutcome o = run(r.entry, [=](CpuState& st) { prepare(st, {.slot = slot, .hit = hit}, 0x0040); });
        std::vector<uint16_t> expected;
        if (r.mode >= 0) expected.push_back(static_cast<uint16_t>(kHitEvents));
        if (r.mode < 0 || !hit) {
          if (r.mode >= 0) expected.push_back(static_cast<uint16_t>(kProcessInput));
          for (const uint32_t c : r.steps) expected.push_back(static_cast<uint16_t>(c));
        }
        const std::vector<Call> log = calls(o);
        EXPECT_EQ(ids(log), expected);
        for (const Call& c : log) EXPECT_EQ(c.slot, slot);
        if (r.mode >= 0 && !hit) {
          EXPECT_EQ(log[1].a, r.mode);
        }
        // The handlers themselves write neither the state, nor the event,
        // nor the request.
        EXPECT_EQ(at(o, wram::Sprite_State, slot), 0x16);
        EXPECT_EQ(at(o, wram::Sprite_HitEvent, slot), 0x0040);
        EXPECT_EQ(at(o, 0x1E2B), 0x0005);
        // From the pattern: the stubs' words alone.
        run_declared(r.entry, [=](CpuState& st) { prepare(st, {.slot = slot, .hit = hit}, 0x0040); },
                     with_stub_results(slot, {}));
      }
    }
  }
}

TEST_F(ShortHandlersTest, DeadlineCutsEndAsTheWholeRun) {
  for (const uint32_t entry : {kAnimOnlyA, kAnimOnlyB, kMode2, kMode7, kMode12}) {
    for (const bool hit : {false, true}) {
      SCOPED_TRACE(testing::Message() << std::hex << entry << " hit " << hit);
      expect_cuts(entry, [=](CpuState& st) { prepare(st, {.slot = 4, .hit = hit}); });
    }
  }
}

TEST_F(ShortHandlersTest, ListingKeepsToItsStretches) {
  qel_listing::player_states_short_handlers.each_byte([](uint32_t a, uint8_t) {
    EXPECT_TRUE((a >= kAnimOnlyA && a < 0xBF9006) || (a >= kAnimOnlyB && a < 0xBF9172) ||
                (a >= kMode2 && a < 0xBF91D1))
        << std::hex << a;
  });
}

// The short states with their callees real (frame_services.h): the hit
// events, the state request of modes 2 and 7 (request 1 or 2 taken only on
// the ground: state $11, class 0, animation $63 or $64, status bit 13 with
// bit 0; the held actor, none here, released for request 1), the in-air
// class switch and the actor contact of mode 12, which takes no request;
// the animation-only states through the real advance. The chain's stub logs
// the class it finds.
TEST(ShortHandlersWithRealCalleesTest, EachStateRunsTheRealServicesOfItsFrame) {
  struct Case {
    const char* name;
    uint32_t entry;
    frame_services::FrameCharacter fc;
  };
  const Case cases[] = {
      {"mode 2 on the ground, request 2", kMode2, {.request = 2, .ground = true}},
      {"mode 7 in the air, request 1 stays posted", kMode7, {.slot = 4, .request = 1}},
      {"mode 7 on the ground, request 1", kMode7, {.slot = 4, .request = 1, .ground = true}},
      {"mode 12 in the air", kMode12, {.request = 2}},
      {"mode 12 on the ground takes no request", kMode12, {.slot = 4, .request = 2, .ground = true}},
      {"mode 2, event $40", kMode2, {.event = 0x8040, .request = 2, .ground = true}},
      {"mode 12, event $40", kMode12, {.slot = 4, .event = 0x0040}},
      {"animation only", kAnimOnlyA, {}},
      {"animation only, the second state", kAnimOnlyB, {.slot = 4, .event = 0x0040, .request = 2}},
  };
  constexpr uint32_t kScript = 0xBEF800;  // the script of the scene's first number
  qel_test::each_case_and_entry_state(cases, [](const Case& c, const qel_test::EntryState& e) {
    qel_test::reset_runtime();
    qel_test::RealAnimationScene r({0x16, 0x16 + 0x68, 0x4E, 0x4E + 0x68, 0x63, 0x63 + 0x68, 0x64, 0x64 + 0x68});
    r.place({&qel_listing::player_states_short_handlers}, kShortRoutines);
    frame_services::place_services(r, {qel_test::log_field(wram::Sprite_Var11A1)});
    const uint16_t slot = c.fc.slot, ci = static_cast<uint16_t>(slot - 2);
    const MachineOutcome o = r.run(c.entry, qel_test::entered(e, [&c, slot](CpuState& st) {
      frame_services::enter_frame(c.fc);
      set16(wram::Level_StatusFlags, 0x0001);
      set16(wram::Level_Flags, 0x0000);
      set_field(wram::Sprite_State, slot, 0x16);
      set_field(wram::Sprite_AnimTimer, slot, 0x0080);
      set_field(wram::Sprite_AnimSpeed, slot, 0x0100);
      set_field(wram::Sprite_AnimScript, slot, static_cast<uint16_t>(kScript));
      set_field(0x130D, slot, 0);
      handler_registers(st, slot, 0x16);
      st.db = 0x80;
    }), {.call_kind = kCallKindJsl});
    const auto f = [&o](uint16_t base, uint16_t at_slot) { return at(o, base, at_slot); };
    const std::vector<qel_test::Call> log = qel_test::read_calls(o.wram);
    if (c.entry == kAnimOnlyA || c.entry == kAnimOnlyB) {
      // One advance: $80 - $100 passes the frame's end, so the script's
      // first frame is read; nothing else is looked at.
      qel_test::AnimModel m{.timer = 0x0080, .speed = 0x0100, .next = static_cast<uint16_t>(kScript)};
      m.advance(kScript, {{0x7F, qel_test::real_animation_pose(0x16)}});
      EXPECT_TRUE(log.empty());
      EXPECT_EQ(f(wram::Sprite_AnimTimer, slot), m.timer);
      EXPECT_EQ(f(wram::Sprite_AnimScript, slot), m.next);
      EXPECT_EQ(f(wram::Sprite_Pose, slot), m.pose);
      EXPECT_EQ(f(wram::Sprite_HitEvent, slot), c.fc.event);
      EXPECT_EQ(f(wram::Sprite_State, slot), 0x16);
      EXPECT_EQ(at(o, 0x1E2B), c.fc.request);
      return;
    }
    if (c.fc.event != 0) {
      frame_services::expect_event_40_taken(o, c.fc);
      EXPECT_EQ(at(o, 0x1E2B), c.fc.request);
      return;
    }
    const uint16_t mode = c.entry == kMode2 ? 2 : c.entry == kMode7 ? 7 : 12;
    const bool mode12 = mode == 12;
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], (qel_test::Call{static_cast<uint16_t>(kProcessInput), {mode}}));
    EXPECT_EQ(log[1], (qel_test::Call{static_cast<uint16_t>(kChain),
                                      {static_cast<uint16_t>(mode12 && !c.fc.ground ? 0x00C1 : 0x0001)}}));
    if (mode12) {
      if (c.fc.ground) {
        EXPECT_EQ(at(o, 0x1271), 1) << "the approach flag, then no box on the ground";
        EXPECT_EQ(at(o, 0x00B6), 0);
      } else {
        frame_services::expect_air_services(o, c.fc, 0x16);
      }
      EXPECT_EQ(f(wram::Sprite_State, slot), 0x16);
      EXPECT_EQ(at(o, 0x1E2B), c.fc.request);
      return;
    }
    EXPECT_EQ(at(o, 0x1271), 0) << "no contact step";
    if (!c.fc.ground) {
      EXPECT_EQ(f(wram::Sprite_State, slot), 0x16);
      EXPECT_EQ(at(o, 0x1E2B), c.fc.request);
      EXPECT_EQ(f(wram::Sprite_Animation, slot), 0);
      return;
    }
    EXPECT_EQ(f(wram::Sprite_State, slot), 0x11);
    EXPECT_EQ(f(wram::Sprite_Var11A1, slot), 0);
    EXPECT_EQ(at(o, 0x1E2B), 0);
    EXPECT_EQ(at(o, wram::Level_StatusFlags), 0x2001);
    EXPECT_EQ(qel_test::actor_animation(o, slot),
              qel_test::started_player_animation(c.fc.request == 1 ? 0x63 : 0x64, ci));
  });
}

}  // namespace
}  // namespace handler_frame_fixture
