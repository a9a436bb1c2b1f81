// The tyre callbacks: the bounce (type $1C refused; the box lifted by two
// pixels around the contact test; contact posts event $80 to the active
// character, clears its flag bit 8 and its $1701 word, throws it up at
// $0600, loads the tyre's count 8 and state 2; no contact, or a character
// in state $27, sets state 0; state 4 is never changed) and the three
// companions. Every run is the body against the interpreter on the same
// image; the effects are checked against a model written from the stated
// values.
#include "game/anim_callbacks/tests/enemy_motion_fixture.h"

namespace {

using namespace enemy_motion_fixture;

constexpr uint32_t kBounce = 0xBED1D2, kSetState2 = 0xBED049, kStart115 = 0xBED165, kRollOrRest = 0xBED1BC;
constexpr uint16_t kWord1701 = wram::PlayerChar_Var1701;

struct Scene {
  uint16_t type = 0x1B, state = 0, y = 0x0140, w1375 = 0x0033;
  bool hit = true;
  uint16_t player = 2, player_state = 0x0001;
};

// Both characters' words, so that a write to the wrong one shows.
constexpr uint16_t kFlags[2] = {0x0F13, 0x0113};
constexpr uint16_t k1701[2] = {0x1234, 0x4321};

void apply(const Scene& s) {
  Actor tyre;
  tyre.type = s.type;
  tyre.state = s.state;
  tyre.y = s.y;
  tyre.w1375 = s.w1375;
  put(tyre, kSlot);
  for (const uint16_t p : {uint16_t{2}, uint16_t{4}}) {
    Actor player;
    player.type = p / 2;
    player.state = s.player_state;
    player.yspeed = 0xFE00;
    put(player, p);
    set16(static_cast<uint16_t>(wram::Player_CharFlags + p - 2), kFlags[p / 2 - 1]);
    set16(static_cast<uint16_t>(kWord1701 + p - 2), k1701[p / 2 - 1]);
  }
  set16(kContactHit, s.hit ? 1 : 0);
  set16(kContactSlot, s.player);
}

using Case = NamedScene<Scene>;

const Case kCases[] = {
    {"contact by the lead character", {}},
    {"contact by the second character", {.player = 4}},
    {"contact in state 4 keeps the state", {.state = 4}},
    {"contact from state 7 sets state 2", {.state = 7}},
    {"no contact sets state 0", {.state = 2, .hit = false}},
    {"no contact keeps state 4", {.state = 4, .hit = false}},
    {"a character in state $27 counts as no contact", {.state = 2, .player_state = 0x27}},
    {"state $27 with the tyre in state 4", {.state = 4, .player_state = 0x27}},
    {"state $26 is contact", {.player_state = 0x26}},
    {"Y position wraps while lifted", {.y = 0xFFFF}},
    {"type $1C changes nothing", {.type = 0x1C, .state = 3}},
    {"type $1C without contact changes nothing", {.type = 0x1C, .state = 3, .hit = false}},
    {"contact in state 3 sets state 2", {.state = 3}},
    {"contact in state 5 sets state 2", {.state = 5}},
    {"no contact in state 3 sets state 0", {.state = 3, .hit = false}},
    {"no contact in state 5 sets state 0", {.state = 5, .hit = false}},
    {"state $28 is contact", {.player_state = 0x28}},
    {"a character state with a high byte, $0127, is contact", {.player_state = 0x0127}},
    {"type $1D bounces", {.type = 0x1D}},
    {"type $011C bounces", {.type = 0x011C}},
    {"state $0104 is not state 4", {.state = 0x0104}},
};

class BounceTest : public MotionTest, public ::testing::WithParamInterface<Case> {};

TEST_P(BounceTest, MatchesTheStatedEffects) {
  const Scene s = GetParam().scene;
  // All that may change: the tyre's state and count, the bounced
  // character's event, Y speed and the two per-character words, and DP $88,
  // where the contact test answers.
  const uint16_t p = s.player;
  const MachineOutcome o = run_checked(
      kBounce, [s] { apply(s); },
      {qel_test::field_cells(wram::Sprite_State, kSlot), qel_test::field_cells(wram::Sprite_Var1375, kSlot),
       qel_test::field_cells(wram::Sprite_HitEvent, p), qel_test::field_cells(wram::Sprite_YSpeed, p),
       qel_test::wram_cells(wram::Player_CharFlags + p - 2u), qel_test::wram_cells(kWord1701 + p - 2u),
       qel_test::dp_cells(0x88)});

  const Actor tyre = got(o, kSlot);
  std::vector<Call> want;
  uint16_t want_state = s.state, want_1375 = s.w1375;
  bool bounced = false;
  if (s.type != 0x1C) {
    want.push_back(to(kContactTest, static_cast<uint16_t>(s.y + 2)));
    bounced = s.hit && s.player_state != 0x27;
    if (bounced) {
      want_1375 = 8;
      if (s.state != 4) want_state = 2;
    } else if (s.state != 4) {
      want_state = 0;
    }
  }
  EXPECT_EQ(calls(o), want);
  if (!want.empty()) {
    EXPECT_EQ(logged_x(o, 0), kSlot) << "the contact test runs for the tyre";
  }
  EXPECT_EQ(tyre.state, want_state);
  EXPECT_EQ(tyre.w1375, want_1375);
  EXPECT_EQ(tyre.y, s.y) << "the lift is undone";
  for (const uint16_t character : {uint16_t{2}, uint16_t{4}}) {
    SCOPED_TRACE(character);
    const bool hit_here = bounced && character == s.player;
    const Actor player = got(o, character);
    EXPECT_EQ(player.event, hit_here ? 0x0080 : 0x0000);
    EXPECT_EQ(player.yspeed, hit_here ? 0x0600 : 0xFE00);
    EXPECT_EQ(word(o, static_cast<uint16_t>(wram::Player_CharFlags + character - 2)),
              hit_here ? (kFlags[character / 2 - 1] & 0xFEFF) : kFlags[character / 2 - 1]);
    EXPECT_EQ(word(o, static_cast<uint16_t>(kWord1701 + character - 2)), hit_here ? 0 : k1701[character / 2 - 1]);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BounceTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& p) { return "case" + std::to_string(p.index); });

// The companions: a state store and animation starts by the tyre's state.
TEST_F(MotionTest, TyreCompanionsSetTheStateAndStartTheirAnimations) {
  struct Row {
    uint32_t entry;
    uint16_t state, want_state;
    int anim;  // -1: none started
  };
  const Row rows[] = {
      {kSetState2, 0, 2, -1},        {kSetState2, 4, 2, -1},        {kStart115, 3, 3, 0x0115},
      {kRollOrRest, 4, 4, 0x0119},   {kRollOrRest, 0, 0, 0x0117},   {kRollOrRest, 5, 5, 0x0117},
      {kRollOrRest, 0x0104, 0x0104, 0x0117},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.entry << " state " << r.state);
    const MachineOutcome o = run_checked(
        r.entry,
        [&r] {
          Actor a;
          a.state = r.state;
          put(a, kSlot);
        },
        {qel_test::field_cells(wram::Sprite_State, kSlot)});
    EXPECT_EQ(got(o, kSlot).state, r.want_state);
    std::vector<Call> want;
    if (r.anim >= 0) want.push_back(anim(static_cast<uint16_t>(r.anim)));
    EXPECT_EQ(calls(o), want);
  }
}

TEST_F(MotionTest, TyreCallbacksGiveTheSameEndWhenCutByTheDeadline) {
  for (const uint32_t entry : {kSetState2, kStart115, kRollOrRest}) {
    SCOPED_TRACE(entry);
    expect_cuts(entry, [] {
      Actor a;
      a.state = 4;
      put(a, kSlot);
    });
  }
  for (const bool hit : {true, false}) {
    SCOPED_TRACE(hit);
    expect_cuts(kBounce, [hit] { apply({.hit = hit}); });
  }
}

// Through the engine's call-routine command: the state store lets the
// frame after the command show in the same animation call; the animation
// start ends the step with the new animation's first frame, and the old
// script's entries after the command never run.
TEST(TyreScripts, CallRoutineCommandsRunTheCallbacksInTheScript) {
  qel_test::reset_runtime();
  ScriptMachines m;
  anim_test::Script a(0xF100);
  a.op(anim_test::kCall).l(kSetState2).frame(4, 0x0044).op(anim_test::kCall).l(kRollOrRest).frame(4, 0x0045);
  anim_test::Script roll(0xF180);
  roll.frame(6, 0x0117);
  m.put(a);
  m.put(roll);
  m.animation(1, a.start());
  m.animation(0x0117, roll.start());
  const MachineOutcome o = m.drive(1, 4, [] {
    Actor tyre;
    tyre.type = 0x1D;
    tyre.state = 0;
    put(tyre, kSlot);
  });
  EXPECT_EQ(shown(o, 0).pose, 0x0044) << "the frame after the state store shows at once";
  EXPECT_EQ(shown(o, 3).pose, 0x0044);
  EXPECT_EQ(shown(o, 4), (Shown{0x0117, 0x0600, static_cast<uint16_t>(roll.start() + 3)}));
  const Actor tyre = got(o, kSlot);
  EXPECT_EQ(tyre.state, 2);
  EXPECT_EQ(tyre.anim, 0x0117);
}

}  // namespace
