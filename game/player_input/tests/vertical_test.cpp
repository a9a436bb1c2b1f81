// The vertical handlers and steps and the walking speed choice. The handlers
// run through synthetic input-mode rows that lead each mode to a different
// step; the target speeds, the ground Down step's conditions and the speed
// choice are checked against models written from the stated values. Every
// run is the body against the interpreter.
#include "game/player_input/player_input_vertical.bodies.h"
#include "game/player_input/player_input_vertical.image.h"
#include "game/player_input/tests/player_input_fixture.h"
#include "game/player_states/player_states_anim_guard.bodies.h"
#include "game/player_states/player_states_anim_guard.image.h"
#include "game/tests/real_animation.h"
#include "testsupport/entry_states.h"

namespace {

using namespace player_input_test;

constexpr uint16_t kUpHandler = 0xB38A, kDownHandler = 0xB3FE, kNeitherHandler = 0xC1A1;
constexpr uint16_t kUpFixed = 0xB3A0, kUpPlain = 0xB3BB, kUpAttached = 0xB3C4, kUpNothing = 0xB3E5;
constexpr uint16_t kDownFixed = 0xB413, kDownPlain = 0xB42E, kDownAttached = 0xB437, kDownGround = 0xB456;
constexpr uint16_t kNeitherStep = 0xC1B3, kEmpty = 0xBA39, kAnimRequest = 0xA9B3;
constexpr uint32_t kSpeedChoice = 0xBFB4E3;
constexpr uint16_t kAnimSeen = 0x1F60;  // the animation stub keeps the A it was called with here
constexpr uint16_t kAttached = 0x0010;  // slot of the attached actor
constexpr uint16_t kUnchanged = 0x1234;

uint32_t bf(uint16_t a) { return 0xBF0000u | a; }

struct Pose {
  uint16_t slot = 2, char_index = 0, level_flags = 0, pad_held = 0, debug = 0, attached_word = 0;
  uint16_t contact = 0, frame_flags = 0, y_speed = 0x0100, held_actor = 0, riding = 0, phase = 0, anim = 0;
};

void apply(const Pose& p) {
  set16(wram::Sprite_CurrentSlot, p.slot);
  set16(wram::Player_CharIndex, p.char_index);
  set16(wram::Level_Flags, p.level_flags);
  set16(wram::Player_PadHeld, p.pad_held);
  set16(wram::Debug_Mode, p.debug);
  set16(wram::Player_AttachedSlot, kAttached);
  set16(wram::Sprite_Var14C5 + kAttached, p.attached_word);
  set16(wram::Sprite_TargetYSpeed + p.slot, kUnchanged);
  set16(wram::Sprite_YSpeed + p.slot, p.y_speed);
  set16(wram::Sprite_ContactFlags + p.slot, p.contact);
  set16(wram::Player_FrameFlags, p.frame_flags);
  set16(wram::Sprite_State + p.slot, 0x0011);
  set16(static_cast<uint16_t>(wram::Player_HeldActorSlot + p.char_index), p.held_actor);
  set16(static_cast<uint16_t>(wram::Player_RiddenBuddySlot + p.char_index), p.riding);
  set16(static_cast<uint16_t>(wram::Player_AttackWord + p.char_index), p.phase);
  set16(static_cast<uint16_t>(wram::Player_RequestedAnimation + p.char_index), p.anim);
}

// The target Y speed a vertical step leaves, from the stated values.
uint16_t target_after(uint16_t step, const Pose& p) {
  const bool raised = p.level_flags & 0x0400, y = p.pad_held & 0x4000;
  const int16_t t = static_cast<int16_t>(p.attached_word);
  switch (step) {
    case kUpFixed: return raised ? 0x0400 : 0x0300;
    case kUpPlain: return 0x0200;
    case kUpAttached: return t > 0 ? kUnchanged : y ? 0x0280 : 0x0180;
    case kDownFixed: return raised ? 0xFC00 : 0xFD00;
    case kDownPlain: return 0xFE00;
    case kDownAttached: return t < 0 ? kUnchanged : y ? 0xFC80 : 0xFD80;
    case kNeitherStep: return 0x0000;
    default: return kUnchanged;  // nothing, empty step, ground step not taken
  }
}

class VerticalTest : public PlayerInputTest {
 protected:
  void SetUp() override {
    PlayerInputTest::SetUp();
    stubs = recording_stub(kEmpty, kEmpty) + recording_stub(kAnimRequest, kAnimRequest, "", "STA $" + hex4(kAnimSeen));
  }
};

// Each handler follows its row by the input mode to its step; debug mode
// sets the Y speed first ($0200, $FE00, 0).
TEST_F(VerticalTest, HandlersJumpThroughTheirRowsByMode) {
  struct Handler {
    uint16_t entry, row, debug_speed;
    std::vector<uint16_t> steps;
  };
  const Handler handlers[] = {
      {kUpHandler, 0xC211, 0x0200, {kUpFixed, kUpPlain, kUpAttached, kUpNothing, kEmpty}},
      {kDownHandler, 0xC237, 0xFE00, {kDownFixed, kDownPlain, kDownAttached, kDownGround, kEmpty}},
      {kNeitherHandler, 0xC31B, 0x0000, {kNeitherStep, kEmpty}},
  };
  for (const Handler& hd : handlers) {
    stubs += mode_row(hd.row, hd.steps);
  }
  for (const Handler& hd : handlers) {
    for (uint16_t mode = 0; mode < 19; ++mode) {
      const uint16_t step = hd.steps[mode % hd.steps.size()];
      Pose p;
      p.debug = mode & 1;
      p.level_flags = mode & 2 ? 0x0400 : 0xFBFF;
      p.pad_held = mode & 4 ? 0x4000 : 0xBFFF;
      p.attached_word = mode & 8 ? 0x0001 : 0xFFFF;
      SCOPED_TRACE(testing::Message() << std::hex << "handler " << hd.entry << " mode " << mode);
      const MachineOutcome o = run_scene(hd.entry, p, mode);
      EXPECT_EQ(field(o, wram::Sprite_TargetYSpeed, p.slot), target_after(step, p));
      EXPECT_EQ(field(o, wram::Sprite_YSpeed, p.slot), p.debug ? hd.debug_speed : p.y_speed);
      EXPECT_EQ(call_log(o), step == kEmpty ? std::vector<uint16_t>{kEmpty} : std::vector<uint16_t>{});
      // From the pattern: the target Y speed and the debug-mode Y speed.
      run_scene_declared(hd.entry, p,
                         {.results = {qel_test::field_cells(wram::Sprite_TargetYSpeed, p.slot),
                                      qel_test::field_cells(wram::Sprite_YSpeed, p.slot)}},
                         mode);
    }
  }
}

// The attached steps: held back by the sign of the attached actor's word,
// faster with Y held; not mirror images.
TEST_F(VerticalTest, AttachedStepsFollowTheAttachedWordAndY) {
  for (const uint16_t t : {0x0000, 0x0001, 0xFFFF, 0x7FFF, 0x8000}) {
    for (const uint16_t held : {0x0000, 0x4000, 0xBFFF}) {
      for (const uint16_t step : {kUpAttached, kDownAttached}) {
        Pose p;
        p.attached_word = t;
        p.pad_held = held;
        SCOPED_TRACE(testing::Message() << std::hex << step << " t " << t << " held " << held);
        const MachineOutcome o = run_scene(step, p, 0);
        EXPECT_EQ(field(o, wram::Sprite_TargetYSpeed, p.slot), target_after(step, p));
      }
    }
  }
}

// The ground Down step: state $22, phase 0 and animation $54 when every
// condition holds; each broken condition leaves everything as it was.
TEST_F(VerticalTest, GroundDownStepNeedsEveryCondition) {
  Pose good;
  good.slot = 4;
  good.char_index = 2;
  good.contact = 0x0101;
  good.frame_flags = 0xFFFE;
  good.y_speed = 0xFF00;
  good.phase = 3;
  good.anim = 0x0012;
  struct Break {
    const char* what;
    std::function<void(Pose&)> change;
  };
  const Break breaks[] = {
      {"none", [](Pose&) {}},
      {"anim $67", [](Pose& p) { p.anim = 0x0067; }},
      {"anim $17", [](Pose& p) { p.anim = 0x0017; }},
      {"anim $16", [](Pose& p) { p.anim = 0x0016; }},
      {"contact bit 8 clear", [](Pose& p) { p.contact = 0x0001; }},
      {"contact bit 0 clear", [](Pose& p) { p.contact = 0xFEFE | 0x0100; }},
      {"frame flags bit 0", [](Pose& p) { p.frame_flags = 0x0001; }},
      {"y speed 0", [](Pose& p) { p.y_speed = 0x0000; }},
      {"y speed up", [](Pose& p) { p.y_speed = 0x0001; }},
      {"holding", [](Pose& p) { p.held_actor = 8; }},
      {"riding", [](Pose& p) { p.riding = 12; }},
      {"phase 4", [](Pose& p) { p.phase = 4; }},
      {"anim $58", [](Pose& p) { p.anim = 0x0058; }},
      {"anim $57", [](Pose& p) { p.anim = 0x0057; }},
      {"anim $56", [](Pose& p) { p.anim = 0x0056; }},
      {"anim $54", [](Pose& p) { p.anim = 0x0054; }},
      {"all contact bits", [](Pose& p) { p.contact = 0xFFFF; }},
      {"y speed $8000", [](Pose& p) { p.y_speed = 0x8000; }},
      {"anim $0167: not $67", [](Pose& p) { p.anim = 0x0167; }},
  };
  for (const Break& b : breaks) {
    SCOPED_TRACE(b.what);
    Pose p = good;
    b.change(p);
    const bool acts = std::string(b.what) == "none" || std::string(b.what) == "all contact bits" ||
                      std::string(b.what) == "y speed $8000" || std::string(b.what) == "anim $0167: not $67";
    const MachineOutcome o = run_scene(kDownGround, p, 0);
    EXPECT_EQ(field(o, wram::Sprite_State, p.slot), acts ? 0x0022 : 0x0011);
    EXPECT_EQ(field(o, wram::Player_AttackWord, p.char_index), acts ? 0 : p.phase);
    EXPECT_EQ(call_log(o), acts ? std::vector<uint16_t>{kAnimRequest} : std::vector<uint16_t>{});
    if (acts) { EXPECT_EQ(word(o, kAnimSeen), 0x0054); }
    EXPECT_EQ(field(o, wram::Sprite_TargetYSpeed, p.slot), kUnchanged);
    // From the pattern: the state, the action phase and what the animation
    // stub saw.
    run_scene_declared(kDownGround, p,
                       {.results = {qel_test::field_cells(wram::Sprite_State, p.slot),
                                    qel_test::wram_cells(wram::Player_AttackWord + p.char_index),
                                    qel_test::wram_cells(kAnimSeen)}},
                       0);
  }
}

// The walking speed choice against the stated tables, the form, the running
// bit, the stamps, DP $4C and X on return.
TEST_F(VerticalTest, SpeedChoiceFollowsTheTables) {
  constexpr uint16_t kBuddy = 0x0020;
  struct Mount {
    uint16_t type;  // 0: on foot
    uint16_t state;
    uint16_t run, walk;
  };
  const Mount mounts[] = {{0, 0x0003, 0x0300, 0x0200}, {0, 0x0027, 0x0180, 0x0180}, {0x0A, 0x0003, 0x0400, 0x0300},
                          {0x0B, 0x0027, 0x0300, 0x0200}, {0x05, 0x0027, 0x0380, 0x0200}};
  for (const Mount& m : mounts) {
    for (const uint16_t slot : {2, 4}) {
      for (int form = 0; form < 3; ++form) {  // 0 walking, 1 Y held, 2 action flags bit 9
        // Only bit $0400 of the level's flags counts: other bits set with it
        // clear leave the increase, and with it set they change nothing.
        for (const uint16_t lf : {0x0000, 0x0400, 0xFBFF, 0xFFFF}) {
          SCOPED_TRACE(testing::Message() << std::hex << "type " << m.type << " state " << m.state << " slot " << slot
                                          << " form " << form << " flags " << lf);
          const uint16_t ci = static_cast<uint16_t>(slot - 2);
          const uint16_t flags_in = form == 2 ? 0x0200 : 0x0000;
          const auto start = [&](CpuState& st) {
            set16(wram::Sprite_CurrentSlot, slot);
            set16(wram::Player_CharIndex, ci);
            set16(wram::Player_PadHeld, form == 1 ? 0x4000 : 0xBFFF);
            set16(static_cast<uint16_t>(wram::Player_CharFlags + ci), static_cast<uint16_t>(flags_in | (form ? 0 : 4)));
            set16(static_cast<uint16_t>(wram::Player_RiddenBuddySlot + ci), m.type ? kBuddy : 0);
            set16(wram::Sprite_Type + kBuddy, m.type);
            set16(wram::Sprite_State + slot, m.state);
            set16(wram::Level_Flags, lf);
            set16(static_cast<uint16_t>(wram::Player_RunStamp + ci), 0x1111);
            set16(static_cast<uint16_t>(wram::Player_PrevRunStamp + ci), 0x2222);
            set16(wram::FrameCounter, 0x3333);
            st.x = 0x5555;
            st.y = 0x5555;
          };
          const MachineOutcome o = run(kSpeedChoice, start);
          // From the pattern: "DP $4C", the running bit and the two stamps.
          run_declared(kSpeedChoice, start,
                       {.results = {qel_test::dp_cells(0x4C), qel_test::wram_cells(wram::Player_CharFlags + ci),
                                    qel_test::wram_cells(wram::Player_RunStamp + ci),
                                    qel_test::wram_cells(wram::Player_PrevRunStamp + ci)}});
          const bool running = form != 0;
          const uint16_t base = running ? m.run : m.walk;
          const uint16_t speed = (slot == 4 && !(lf & 0x0400)) ? static_cast<uint16_t>(base + (base >> 3)) : base;
          EXPECT_EQ(o.a, speed);
          EXPECT_EQ(o.x, slot);
          EXPECT_EQ(o.y, ci);
          EXPECT_EQ(word(o, 0x004C), base);
          EXPECT_EQ(field(o, wram::Player_CharFlags, ci), running ? (flags_in | 4) : flags_in);
          EXPECT_EQ(field(o, wram::Player_RunStamp, ci), running ? 0x3333 : 0x1111);
          EXPECT_EQ(field(o, wram::Player_PrevRunStamp, ci), running ? 0x1111 : 0x2222);
        }
      }
    }
  }
  // The stated increases for slot 4.
  for (const auto& [in, out] : {std::pair{0x0200, 0x0240}, {0x0300, 0x0360}, {0x0180, 0x01B0}, {0x0380, 0x03F0},
                                {0x0400, 0x0480}}) {
    EXPECT_EQ(in + (in >> 3), out);
  }
}

// Frame deadlines anywhere in a handler and its step end as the whole run.
TEST_F(VerticalTest, SameWhenCutByDeadlines) {
  stubs += mode_row(0xC237, {kDownGround});
  place_all(h);
  h.on_start([](CpuState&) {
    Pose p;
    p.debug = 1;
    p.contact = 0x0101;
    p.y_speed = 0xFF00;
    apply(p);
    set16(wram::Player_InputMode, 3);
  });
  qel_test::expect_same_when_cut(h, bf(kDownHandler), {0, 1, 30, 100, 300, 800});
}

// The ground step of the down press with the real animation guard, request
// and engine in place of the guard's stand-in: a character on the ground,
// moving down, holding nothing and riding nothing, goes into state $22 with
// action phase 0 and animation $54 started on its slot in its own
// numbering; a character whose requested animation is already $54 (or one
// of the other stated numbers) is left as it was.
const qel_test::RoutineRow kRealGuardRoutines[] = {
#include "game/player_input/player_input_vertical.routine_rows.inc"
#include "game/player_states/player_states_anim_guard.routine_rows.inc"
};

TEST(VerticalGroundStepWithRealAnimationTest, DownOnTheGroundStartsAnimation54) {
  struct Case {
    const char* name;
    uint16_t char_index, requested;
    bool taken;
  };
  const Case cases[] = {
      {"lead", 0, 0x0001, true},
      {"second character", 2, 0x0030, true},
      {"already $54", 2, 0x0054, false},
      {"requested $17", 0, 0x0017, false},
  };
  qel_test::each_case_and_entry_state(cases, [](const Case& c, const qel_test::EntryState& e) {
    qel_test::reset_runtime();
    qel_test::RealAnimationScene r({0x54, 0xBC});
    r.place({&qel_listing::player_input_vertical, &qel_listing::player_states_anim_guard}, kRealGuardRoutines);
    const uint16_t slot = static_cast<uint16_t>(c.char_index + 2);
    const MachineOutcome o = r.run(0xBFB456, qel_test::entered(e, [&c, slot](CpuState&) {
      set16(wram::Sprite_CurrentSlot, slot);
      set16(wram::Player_CharIndex, c.char_index);
      set16(static_cast<uint16_t>(wram::Player_RequestedAnimation + c.char_index), c.requested);
      set16(static_cast<uint16_t>(wram::Sprite_ContactFlags + slot), 0x0101);
      set16(static_cast<uint16_t>(wram::Sprite_YSpeed + slot), 0xFF00);
      set16(static_cast<uint16_t>(wram::Sprite_State + slot), 0x0001);
      set16(static_cast<uint16_t>(0x16E5 + c.char_index), 0x0003);
      set16(static_cast<uint16_t>(wram::Sprite_Animation + slot), 0x0033);
      set16(static_cast<uint16_t>(wram::Sprite_Pose + slot), 0x0133);
    }), {.call_kind = kCallKindJsr});
    const auto f = [&o](uint16_t base, uint16_t at) { return qel_test::word(o, static_cast<uint16_t>(base + at)); };
    EXPECT_EQ(f(wram::Sprite_State, slot), c.taken ? 0x0022 : 0x0001);
    EXPECT_EQ(f(0x16E5, c.char_index), c.taken ? 0 : 3);
    EXPECT_EQ(f(wram::Player_RequestedAnimation, c.char_index), c.taken ? 0x0054 : c.requested);
    const qel_test::ActorAnimation kept{0x0033, 0x0133};
    EXPECT_EQ(qel_test::actor_animation(o, slot),
              c.taken ? qel_test::started_player_animation(0x54, c.char_index) : kept);
  });
}

}  // namespace
