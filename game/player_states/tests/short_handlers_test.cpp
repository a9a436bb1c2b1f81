// The animation-only states and the three short input-and-physics states:
// the calls each makes in order with its input mode, a taken hit event
// ending the frame, the animation-only states taking no hit event and
// reading no input, and no state request in the mode-12 state. Every run
// is the body against the interpreter on the same image.
#include "game/player_states/player_states_short_handlers.bodies.h"
#include "game/player_states/player_states_short_handlers.image.h"
#include "game/player_states/tests/handler_frame_fixture.h"
#include "testsupport/body_checks.h"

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

}  // namespace
}  // namespace handler_frame_fixture
