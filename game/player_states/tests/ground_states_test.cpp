// The ledge stop, the contact-change animation and the three ground states:
// the calls each state makes, in order, with its input mode; a taken hit
// event ending the frame; the speeds the physics chain finds (both
// horizontal speeds 0 at a ledge, the Y speed -1 in the held state
// whatever the input wrote); the ledge stop's carry; animation $18 on a
// change of the contact bits, once. Every run is the body against the
// interpreter on the same image, with the callees as stubs.
#include "game/player_input/player_input_y_dash.bodies.h"
#include "game/player_input/player_input_y_dash.image.h"
#include "game/player_states/player_states_ground_states.bodies.h"
#include "game/player_states/player_states_ground_states.image.h"
#include "game/player_states/tests/handler_frame_fixture.h"
#include "testsupport/body_checks.h"

namespace handler_frame_fixture {
namespace {

const qel_test::RoutineRow kGroundRoutines[] = {
#include "game/player_states/player_states_ground_states.routine_rows.inc"
};
const qel_test::RoutineRow kYDashRoutines[] = {
#include "game/player_input/player_input_y_dash.routine_rows.inc"
};

constexpr uint32_t kHeld = 0xBF9006, kLedgeStop = 0xBF902B, kWalk = 0xBF903B, kGround0 = 0xBF9172,
                   kContactAnim = 0xBFA0D5;

class GroundStatesTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    use(kGroundRoutines, {&qel_listing::player_states_ground_states});
  }
};

struct Start {
  Player p;
  uint16_t contact = 0, requested = 0, state = 0x12;
};

void prepare(CpuState& st, const Start& s) {
  enter(s.p);
  set_field(wram::Sprite_ContactFlags, s.p.slot, s.contact);
  set16(static_cast<uint16_t>(wram::Player_RequestedAnimation + s.p.slot - 2), s.requested);
  set_field(wram::Sprite_XSpeed, s.p.slot, 0x0240);
  set_field(wram::Sprite_TargetXSpeed, s.p.slot, 0x0300);
  set_field(wram::Sprite_YSpeed, s.p.slot, 0x0123);
  set_field(wram::Sprite_State, s.p.slot, s.state);
  handler_registers(st, s.p.slot, s.state);
}

// The calls of each state, with and without a hit event and a ledge ahead:
// a taken event ends the frame after the check; otherwise the stated steps
// in order. The input step's mode is its A.
TEST_F(GroundStatesTest, EachStateRunsItsStepsInOrder) {
  struct Row {
    uint32_t entry;
    uint16_t mode;
    std::vector<uint32_t> after_input;
  };
  const Row rows[] = {
      {kHeld, 6, {kLedgeProbe, kChainFromSpeed, kGroundSpeed, kPushOut}},
      {kWalk, 6, {kLedgeProbe, kChain, kGroundSpeed, kPushOut, kStateRequest}},
      {kGround0, 0, {kChain, kActorContact, kGroundSpeed, kPushOut, kStateRequest}},
  };
  for (const uint16_t slot : {2, 4}) {
    for (const Row& r : rows) {
      for (const bool hit : {false, true}) {
        for (const bool ledge : {false, true}) {
          SCOPED_TRACE(testing::Message() << std::hex << r.entry << " slot " << slot << " hit " << hit << " ledge "
                                          << ledge);
          const MachineOutcome o = run(r.entry, [=](CpuState& st) {
            prepare(st, {.p = {.slot = slot, .hit = hit, .ledge = ledge}});
          });
          std::vector<uint16_t> expected{static_cast<uint16_t>(kHitEvents)};
          if (!hit) {
            expected.push_back(static_cast<uint16_t>(kProcessInput));
            for (const uint32_t c : r.after_input) expected.push_back(static_cast<uint16_t>(c));
          }
          const std::vector<Call> log = calls(o);
          EXPECT_EQ(ids(log), expected);
          for (const Call& c : log) EXPECT_EQ(c.slot, slot);
          if (!hit) {
            EXPECT_EQ(log[1].a, r.mode);
            const bool stopped = ledge && r.entry != kGround0;
            EXPECT_EQ(at(o, kSeenXSpeed), stopped ? 0 : 0x0240);
            EXPECT_EQ(at(o, kSeenTargetSpeed), stopped ? 0 : 0x0300);
            EXPECT_EQ(at(o, kSeenYSpeed), r.entry == kHeld ? 0xFFFF : 0x0123);
          } else {
            EXPECT_EQ(at(o, wram::Sprite_XSpeed, slot), 0x0240);
            EXPECT_EQ(at(o, wram::Sprite_YSpeed, slot), 0x0123);
          }
          EXPECT_EQ(at(o, wram::Sprite_XSpeed, slot ^ 6), 0);
          // From the pattern: the ledge stop's two speeds and the held
          // state's Y speed (among the stubs' words) alone.
          run_declared(r.entry, [=](CpuState& st) { prepare(st, {.p = {.slot = slot, .hit = hit, .ledge = ledge}}); },
                       with_stub_results(slot, {}));
        }
      }
    }
  }
}

// Whatever the input step writes, a ledge ahead leaves both horizontal
// speeds 0 for the chain, and the held state's chain finds Y speed -1.
TEST_F(GroundStatesTest, SpeedsAtTheChainOverrideTheInputStep) {
  for (const uint32_t entry : {kHeld, kWalk}) {
    SCOPED_TRACE(testing::Message() << std::hex << entry);
    const MachineOutcome o = run(entry, [](CpuState& st) {
      prepare(st, {.p = {.slot = 4, .ledge = true, .input_speed = 0x0555}});
    });
    EXPECT_EQ(at(o, kSeenXSpeed), 0);
    EXPECT_EQ(at(o, kSeenTargetSpeed), 0);
    EXPECT_EQ(at(o, kSeenYSpeed), entry == kHeld ? 0xFFFF : 0x0555);
  }
}

// The ledge stop hands back the probe's carry: set exactly when it cleared
// both speeds of DP $82's slot, with X = that slot.
TEST_F(GroundStatesTest, LedgeStopReturnsTheProbeAnswer) {
  for (const uint16_t slot : {2, 4}) {
    for (const bool ledge : {false, true}) {
      SCOPED_TRACE(testing::Message() << "slot " << slot << " ledge " << ledge);
      const MachineOutcome o = run(kLedgeStop, [=](CpuState& st) {
        prepare(st, {.p = {.slot = slot, .ledge = ledge}});
      }, kCallKindJsr);
      EXPECT_EQ(o.flag_c, ledge ? 1 : 0);
      EXPECT_EQ(at(o, wram::Sprite_XSpeed, slot), ledge ? 0 : 0x0240);
      EXPECT_EQ(at(o, wram::Sprite_TargetXSpeed, slot), ledge ? 0 : 0x0300);
      EXPECT_EQ(at(o, wram::Sprite_YSpeed, slot), 0x0123);
      if (ledge) {
        EXPECT_EQ(o.x, slot);
      }
      EXPECT_EQ(ids(calls(o)), std::vector<uint16_t>{static_cast<uint16_t>(kLedgeProbe)});
    }
  }
}

// Animation $18 when bits 0 and 8 of the contact flags differ, unless it
// is already requested; the other bits play no part.
TEST_F(GroundStatesTest, ContactChangeStartsAnimation18Once) {
  struct Row {
    uint16_t contact, requested;
    bool starts;
  };
  const Row rows[] = {{0x0000, 0, false}, {0x0101, 0, false}, {0x0001, 0, true},  {0x0100, 0, true},
                      {0xFEFE, 5, false}, {0xFEFF, 5, true},  {0x0001, 0x18, false}, {0x1100, 0x17, true}};
  for (const uint16_t slot : {2, 4}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(testing::Message() << std::hex << "slot " << slot << " flags " << r.contact);
      const MachineOutcome o = run(kContactAnim, [=](CpuState& st) {
        prepare(st, {.p = {.slot = slot}, .contact = r.contact, .requested = r.requested});
      }, kCallKindJsr);
      const std::vector<Call> log = calls(o);
      if (r.starts) {
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].id, static_cast<uint16_t>(kSetAnimation));
        EXPECT_EQ(log[0].a, 0x18);
        EXPECT_EQ(log[0].char_index, slot - 2);
      } else {
        EXPECT_TRUE(log.empty());
      }
    }
  }
  // Inside a state: the step runs after the chain.
  const MachineOutcome o = run(kWalk, [](CpuState& st) { prepare(st, {.p = {.slot = 4}, .contact = 0x0001}); });
  EXPECT_EQ(ids(calls(o)), (std::vector<uint16_t>{static_cast<uint16_t>(kHitEvents),
                                                  static_cast<uint16_t>(kProcessInput),
                                                  static_cast<uint16_t>(kLedgeProbe), static_cast<uint16_t>(kChain),
                                                  static_cast<uint16_t>(kSetAnimation),
                                                  static_cast<uint16_t>(kGroundSpeed), static_cast<uint16_t>(kPushOut),
                                                  static_cast<uint16_t>(kStateRequest)}));
}

// The Y button's dash start (its own listing and bodies) ends with the
// ledge stop: at a ledge the dash speed it has just set is cleared again and
// its caller gets the probe's carry.
TEST_F(GroundStatesTest, DashStartEndsWithTheLedgeStop) {
  use(kYDashRoutines);
  images.push_back(&qel_listing::player_input_y_dash);
  for (const uint16_t slot : {2, 4}) {
    for (const bool ledge : {false, true}) {
      SCOPED_TRACE(testing::Message() << "slot " << slot << " ledge " << ledge);
      const uint16_t index = static_cast<uint16_t>(slot - 2);
      const MachineOutcome o = run(0xBFBDA9, [=](CpuState& st) {
        prepare(st, {.p = {.slot = slot, .ledge = ledge}});
        set16(static_cast<uint16_t>(0x16F1 + index), 0x0300);
        set_field(wram::Sprite_OamAttr, slot, 0x0000);
        st.x = slot;
        st.y = index;
      });
      EXPECT_EQ(o.flag_c, ledge ? 1 : 0);
      EXPECT_EQ(at(o, wram::Sprite_State, slot), 0x12);
      EXPECT_EQ(at(o, wram::Sprite_TargetXSpeed, slot), ledge ? 0 : 0x0300);
      EXPECT_EQ(at(o, wram::Sprite_XSpeed, slot), ledge ? 0 : 0x0240);
      EXPECT_EQ(ids(calls(o)), (std::vector<uint16_t>{static_cast<uint16_t>(kSetAnimation),
                                                      static_cast<uint16_t>(kLedgeProbe)}));
    }
  }
}

TEST_F(GroundStatesTest, DeadlineCutsEndAsTheWholeRun) {
  for (const uint32_t entry : {kHeld, kWalk, kGround0}) {
    for (const uint16_t slot : {2, 4}) {
      for (const bool hit : {false, true}) {
        SCOPED_TRACE(testing::Message() << std::hex << entry << " slot " << slot << " hit " << hit);
        expect_cuts(entry, [=](CpuState& st) {
          prepare(st, {.p = {.slot = slot, .hit = hit, .ledge = true}, .contact = 0x0100});
        });
      }
    }
  }
  for (const uint32_t entry : {kLedgeStop, kContactAnim}) {
    SCOPED_TRACE(testing::Message() << std::hex << entry);
    expect_cuts(entry, [](CpuState& st) { prepare(st, {.p = {.slot = 4, .ledge = true}, .contact = 0x0001}); },
                kCallKindJsr, {0, 1, 20, 60, 120});
  }
}

TEST_F(GroundStatesTest, ListingKeepsToItsStretches) {
  qel_listing::player_states_ground_states.each_byte([](uint32_t a, uint8_t) {
    EXPECT_TRUE((a >= kHeld && a < 0xBF905B) || (a >= kGround0 && a < 0xBF9192) ||
                (a >= kContactAnim && a < kHitEvents))
        << std::hex << a;
  });
}

}  // namespace
}  // namespace handler_frame_fixture
