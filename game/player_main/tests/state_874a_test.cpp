// The first player state's chain with every callee a stub, some of which
// change the character's state: a change made by one step stops none of the
// later steps of the frame, and the outside requests, which run last, have
// the final word. Every run is the body against the interpreter on the
// same image.
#include "game/player_main/player_main_shared_states.bodies.h"
#include "game/player_main/player_main_shared_states.image.h"
#include "game/player_main/tests/states_fixture.h"

namespace states_fixture {
namespace {

const qel_test::RoutineRow kSharedRoutines[] = {
#include "game/player_main/player_main_shared_states.routine_rows.inc"
};

constexpr uint32_t kFirstState = 0xBF874A;
constexpr uint32_t kHitEvents = 0xBFA0F7, kProcessInput = 0xBFB27C, kClassSwitch = 0xBF8948, kPhysics = 0xBF8584,
                   kContact = 0xBFA712, kGroundPush = 0xBFA555, kEmbedded = 0xBFA4B7, kStateRequests = 0xBF876C;

// The carries the hit-event and input stubs return, and the states that the
// contact, ground-push, embedded and request stubs write (0: none).
constexpr uint16_t kHitCarry = 0x1E80, kInputCarry = 0x1E82, kContactState = 0x1E84, kPushState = 0x1E86,
                   kEmbeddedState = 0x1E88, kRequestState = 0x1E8A;

class FirstStateTest : public StatesTest {
 protected:
  void SetUp() override {
    StatesTest::SetUp();
    use_only(kSharedRoutines, std::size(kSharedRoutines), {kFirstState});
    images = {&qel_listing::player_main_shared_states};
    stubs = stub(kHitEvents, false, carry_from(kHitCarry)) + stub(kProcessInput, false, carry_from(kInputCarry)) +
            stub(kClassSwitch, false) + chain_stub(kPhysics) + stub(kContact, false, state_from(kContactState)) +
            stub(kGroundPush, false, state_from(kPushState)) + stub(kEmbedded, false, state_from(kEmbeddedState)) +
            stub_spoiling(kStateRequests, false, state_from(kRequestState), qel_test::kSpoilAll);
    stub_scratch = chain_scratch();
  }
};

TEST_F(FirstStateTest, LaterStepsRunAfterAStateChangeAndTheRequestsWriteLast) {
  struct Row {
    const char* name;
    uint16_t hit, input, contact, push, embedded, request;
  };
  const Row rows[] = {
      {"no step changes the state", 0, 0, 0, 0, 0, 0},
      {"contact throws the character back", 0, 0, 0x0F, 0, 0, 0},
      {"contact, then the ground push changes it again", 0, 0, 0x0F, 0x01, 0, 0},
      {"the embedded check after contact", 0, 0, 0x0F, 0, 0x27, 0},
      {"a request overwrites every earlier change", 0, 0, 0x0F, 0x01, 0x27, 0x25},
      {"a request alone", 0, 0, 0, 0, 0, 0x3A},
      {"a hit event: nothing after it runs", 1, 0, 0x0F, 0x01, 0x27, 0x25},
      {"the input ends the frame", 0, 1, 0x0F, 0x01, 0x27, 0x25},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const MachineOutcome o = run(kFirstState, [r](CpuState& st) {
      set16(wram::Sprite_CurrentSlot, 4);
      set16(wram::Player_CharIndex, 2);
      set_field(wram::Sprite_State, 4, 0x0015);
      set16(kHitCarry, r.hit);
      set16(kInputCarry, r.input);
      set16(kContactState, r.contact);
      set16(kPushState, r.push);
      set16(kEmbeddedState, r.embedded);
      set16(kRequestState, r.request);
      enter_as_dispatched(st, 4);
    });
    std::vector<uint16_t> want = {static_cast<uint16_t>(kHitEvents)};
    uint16_t state = 0x0015;
    if (!r.hit) want.push_back(static_cast<uint16_t>(kProcessInput));
    if (!r.hit && !r.input) {
      for (const uint32_t id : {kClassSwitch, kPhysics, kContact, kGroundPush, kEmbedded, kStateRequests}) {
        want.push_back(static_cast<uint16_t>(id));
      }
      for (const uint16_t written : {r.contact, r.push, r.embedded, r.request}) {
        if (written != 0) state = written;
      }
    }
    const std::vector<Call> log = calls(o);
    EXPECT_EQ(ids(log), want);
    for (const Call& c : log) {
      EXPECT_EQ(c.slot, 4);
      EXPECT_EQ(c.char_index, 2);
    }
    if (log.size() > 1) {
      EXPECT_EQ(log[1].a, 0x0000);  // input mode 0
    }
    EXPECT_EQ(at(o, wram::Sprite_State, 4), state);
  }
}

}  // namespace
}  // namespace states_fixture
