// Return to standing through each entry: the Y-button choice between
// standing animations 1 and 2, the run latch dropped only on the way to
// animation 1, the stand step run on the character's slot (whatever X was
// on entry) before the animation request, and the event-gated entry that
// does nothing at all without event bit 0. Every run is the body against
// the interpreter on the same image; the expected words and calls are
// worked out from the stated steps.
#include "game/player_callbacks/tests/hooks_fixture.h"

namespace {

using namespace hooks_fixture;

constexpr uint32_t kChoice = 0xBE9C96, kStandOne = 0xBE9CA0, kStandTwo = 0xBE9CB8, kOnEvent = 0xBE9736;

struct Scene {
  uint32_t entry = kChoice;
  uint16_t slot = 2, flags = 0x0000, events = 0x0000, state_flags = 0x0000, x_on_entry = 0x001C;
  uint16_t ci() const { return static_cast<uint16_t>(slot - 2); }
};

void apply(const Scene& s, CpuState& st) {
  set16(wram::Sprite_CurrentSlot, s.slot);
  set16(wram::Player_CharIndex, s.ci());
  set16(wram::Player_FrameFlags, s.events);
  set16(static_cast<uint16_t>(wram::Player_CharFlags + s.ci()), s.flags);
  // The other character's flag word must stay as it is.
  set16(static_cast<uint16_t>(wram::Player_CharFlags + (s.ci() ^ 2)), 0xFFFF);
  for (const uint16_t slot : {uint16_t{2}, uint16_t{4}, s.x_on_entry}) {
    set16(static_cast<uint16_t>(wram::Sprite_StateFlags + slot), slot == s.slot ? s.state_flags : 0x0000);
    set16(static_cast<uint16_t>(wram::Sprite_State + slot), 0x0021);
    set16(static_cast<uint16_t>(wram::Sprite_Var11A1 + slot), 0x0003);
  }
  st.x = s.x_on_entry;
  st.y = 0x0010;
  st.a = 0x0010;
}

struct After {
  uint16_t flags, state = 0x0021, mask = 0x0003;
  std::vector<Call> calls;
};

After model(const Scene& s) {
  After a{s.flags};
  uint32_t at = s.entry;
  if (at == kOnEvent) {
    if (!(s.events & 1)) return a;
    a.flags &= 0xFFEF;
    at = kChoice;
  }
  if (at == kChoice) at = (a.flags & 0x0004) ? kStandTwo : kStandOne;
  if (at == kStandOne) a.flags &= 0xFDFF;
  a.calls.push_back({static_cast<uint16_t>(kStandStep), s.slot, s.slot, s.ci()});
  if (!(s.state_flags & 0x8000)) {
    a.state = 0;
    a.mask = 0x00C1;
  }
  a.calls.push_back({static_cast<uint16_t>(kSetAnimation), static_cast<uint16_t>(at == kStandOne ? 1 : 2), s.slot,
                     s.ci()});
  return a;
}

struct Case {
  const char* name;
  Scene scene;
};

const Case kCases[] = {
    {"Y held: animation 2, run latch kept", {.flags = 0x0204}},
    {"Y not held: animation 1, run latch dropped", {.flags = 0x0200}},
    {"second character, Y not held", {.slot = 4, .flags = 0x0281}},
    {"second character, Y held", {.slot = 4, .flags = 0xFFFF}},
    {"claimed frame: state and mask kept, animation still requested", {.flags = 0x0200, .state_flags = 0x8000}},
    {"animation 1 entered directly with Y held", {.entry = kStandOne, .flags = 0x0206}},
    {"animation 1 entered directly, claimed frame", {.entry = kStandOne, .slot = 4, .flags = 0x0200, .state_flags = 0xC000}},
    {"animation 2 entered directly keeps every flag", {.entry = kStandTwo, .flags = 0x0200}},
    {"animation 2 for the second character", {.entry = kStandTwo, .slot = 4, .flags = 0x0000}},
    {"no event: nothing, not even bit 4", {.entry = kOnEvent, .flags = 0x0014, .events = 0xFFFE}},
    {"event: bit 4 dropped, Y held gives animation 2", {.entry = kOnEvent, .flags = 0x0014, .events = 0x0001}},
    {"event: second character, Y not held", {.entry = kOnEvent, .slot = 4, .flags = 0x0210, .events = 0x8003}},
};

class ReturnToStandTest : public HooksTestWith<stand_stubs> {};

TEST_F(ReturnToStandTest, StandsWithTheChosenAnimation) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Scene s = c.scene;
    const MachineOutcome o = run(s.entry, [s](CpuState& st) { apply(s, st); });
    const After a = model(s);
    EXPECT_EQ(at(o, wram::Player_CharFlags, s.ci()), a.flags);
    EXPECT_EQ(at(o, wram::Player_CharFlags, static_cast<uint16_t>(s.ci() ^ 2)), 0xFFFF);
    EXPECT_EQ(at(o, wram::Sprite_State, s.slot), a.state);
    EXPECT_EQ(at(o, wram::Sprite_Var11A1, s.slot), a.mask);
    // The actor X pointed at on entry is not the one that stands.
    EXPECT_EQ(at(o, wram::Sprite_State, s.x_on_entry), 0x0021);
    EXPECT_EQ(calls(o), a.calls);
    // From the pattern only the character's flag word and what the stand
    // step's stub writes (the state and the contact mask) may change.
    std::vector<qel_test::Cells> results;
    if (a.flags != s.flags) results.push_back(qel_test::field_cells(wram::Player_CharFlags, s.ci()));
    if (a.state != 0x0021) results.push_back(qel_test::field_cells(wram::Sprite_State, s.slot));
    if (a.mask != 0x0003) results.push_back(qel_test::field_cells(wram::Sprite_Var11A1, s.slot));
    expect_declared(s.entry, [s](CpuState& st) { apply(s, st); }, {.results = results});
  }
}

TEST_F(ReturnToStandTest, DeadlineCutsEndAsTheWholeRun) {
  expect_cuts_for<Case>({kCases[0], kCases[1], kCases[7], kCases[9], kCases[11]});
}

}  // namespace

namespace {

using namespace hooks_fixture;

// Through the animation engine: a script's call entry reaches the routine
// with the entry context the call command sets up; when the character
// stands, the standing animation's first frame shows at once and nothing
// more of the old script runs; without the event the step goes on with
// the old script's next frame.
TEST(ReturnToStandFromScript, TheCallEndsTheStepWithTheStandingAnimation) {
  struct Row {
    const char* name;
    uint32_t target;
    uint16_t char_index, flags, events;
    uint16_t anim, requested, state;  // animation and pose afterwards ($0100 + number)
  };
  const Row rows[] = {
      {"lead character, Y not held", 0xBE9C96, 0, 0x0200, 0, 0x01, 1, 0},
      {"lead character, Y held", 0xBE9C96, 0, 0x0204, 0, 0x02, 2, 0},
      {"second character, Y not held", 0xBE9C96, 2, 0x0000, 0, 0x69, 1, 0},
      {"second character, animation 2 directly", 0xBE9CB8, 2, 0x0000, 0, 0x6A, 2, 0},
      {"event set", 0xBE9736, 0, 0x0014, 0x0001, 0x02, 2, 0},
      {"no event: the step goes on", 0xBE9736, 0, 0x0014, 0x0000, 0x05, 0x0077, 0x0021},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    qel_test::reset_runtime();
    EngineScene e(stand_step_stub());
    anim_test::Script old(0xF000);
    old.frame(2, 0x0105).op(anim_test::kCall).l(r.target).frame(9, 0x05FF).frame(9, 0x05FE);
    e.use(5, old);
    const uint16_t slot = static_cast<uint16_t>(r.char_index + 2);
    const MachineOutcome o = e.drive(5, 4, [&r, slot] {
      set16(wram::Sprite_CurrentSlot, slot);
      set16(wram::Player_CharIndex, r.char_index);
      set16(wram::Player_FrameFlags, r.events);
      set16(static_cast<uint16_t>(wram::Player_CharFlags + r.char_index), r.flags);
      set16(static_cast<uint16_t>(wram::Player_RequestedAnimation + r.char_index), 0x0077);
      set16(static_cast<uint16_t>(wram::Sprite_StateFlags + slot), 0);
      set16(static_cast<uint16_t>(wram::Sprite_State + slot), 0x0021);
    });
    const std::vector<uint16_t> poses = EngineScene::poses(o, 4);
    EXPECT_EQ(poses.front(), 0x0105);
    EXPECT_EQ(poses.back(), r.anim == 5 ? 0x05FF : 0x0100 + r.anim);
    EXPECT_EQ(at(o, wram::Sprite_Animation, slot), r.anim);
    EXPECT_EQ(at(o, wram::Player_RequestedAnimation, r.char_index), r.requested);
    EXPECT_EQ(at(o, wram::Sprite_State, slot), r.state);
    if (r.anim != 5) {
      for (const uint16_t p : poses) EXPECT_NE(p, 0x05FF) << "the old script went on";
    }
  }
}

}  // namespace
