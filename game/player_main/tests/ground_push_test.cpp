// The ground push: the bias each kind of ground, level and speed gives
// (the outcome table of the check, its strong rule for levels of types 4
// and 9, the word table for their other classes and the lone -X rule), and
// the player form that puts a pushed character back into state 0 with
// animation $15. Bodies against the interpreter on a table of cases with
// the stated results, the whole space of the check's inputs through the
// body against a model written from the stated rules, and frame deadlines.
#include <algorithm>

#include "game/player_main/tests/embedded_push_fixture.h"
#include "game/tests/real_animation.h"
#include "testsupport/entry_states.h"
#include "testsupport/cut_every.h"

namespace {

using namespace embedded_push_fixture;

constexpr uint32_t kPlayerForm = 0xBFA555, kCheck = 0xBFA575, kStrong = 0xBFA60C, kBackRule = 0xBFA667;
constexpr uint16_t kPlus = 0x0080;  // ground flag bit 7: the push goes toward +X

struct Push {
  uint16_t bias;
  bool carry;
  bool operator==(const Push&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Push& p) { return os << "{bias=" << hex4(p.bias) << " C=" << p.carry << "}"; }

// The stated rules: standing test, the class limit outside level types 4
// and 9, the fixed pairs $0180/$FE80 and $0500/$FB00 only while both speeds
// go with the push (0 counts for both sides, $8000 for neither), and the
// table word (negated for -X) for the other classes of levels 4 and 9.
Push model(const Scene& s) {
  if ((s.contacts & 0x1001) != 0x0001) return {0, false};
  const uint16_t cls = s.ground & 7;
  const bool plus = (s.ground & 0x80) != 0;
  const auto sign_clear = [](uint16_t v) { return (v & 0x8000) == 0; };
  const auto fixed = [&](uint16_t toward_plus, uint16_t toward_minus) -> Push {
    if (plus && sign_clear(s.target) && sign_clear(s.xspeed)) return {toward_plus, true};
    if (!plus && !sign_clear(static_cast<uint16_t>(s.target - 1)) && !sign_clear(static_cast<uint16_t>(s.xspeed - 1))) {
      return {toward_minus, true};
    }
    return {s.bias, false};
  };
  if (s.level_type == 4 || s.level_type == 9) {
    if (cls == s.limit) return fixed(0x0500, 0xFB00);
    const uint16_t w = cls < 7 ? kTable[cls] : class7_word();
    return {plus ? w : static_cast<uint16_t>(-w), false};
  }
  if (cls < s.limit) return {0, false};
  return fixed(0x0180, 0xFE80);
}

class GroundPushTest : public TerrainTest {};

// The outcome table with its edge cases, each with the bias and carry the
// rules state, and nothing else of the actor changed.
TEST_F(GroundPushTest, CheckGivesTheStatedBiasAndCarry) {
  struct Case {
    const char* what;
    uint16_t contacts, level_type, limit, ground, target, xspeed;
    Push want;
  };
  const Case cases[] = {
      {"in the air", 0x0000, 0, 6, kPlus | 7, 0, 0, {0x0000, false}},
      {"bit 12 with bit 0", 0x1001, 0, 6, kPlus | 7, 0, 0, {0x0000, false}},
      {"class below the limit", 0x0001, 0, 6, kPlus | 5, 0, 0, {0x0000, false}},
      {"class at the limit, +X, still", 0x0001, 0, 6, kPlus | 6, 0, 0, {0x0180, true}},
      {"class at the limit 5, -X, still", 0x0001, 8, 5, 5, 0, 0, {0xFE80, true}},
      {"class 7, +X, moving with it", 0x0003, 0, 6, kPlus | 7, 0x0200, 0x0100, {0x0180, true}},
      {"+X, target against it", 0x0001, 0, 6, kPlus | 7, 0xFF00, 0x0100, {0x1111, false}},
      {"+X, speed against it", 0x0001, 0, 6, kPlus | 7, 0x0100, 0x8000, {0x1111, false}},
      {"-X, moving with it", 0x0001, 0, 6, 6, 0xFE00, 0xFF80, {0xFE80, true}},
      {"-X, target pressing against it, speed 0", 0x0001, 0, 6, 6, 0x0180, 0x0000, {0x1111, false}},
      {"-X, speed $8000", 0x0001, 0, 6, 6, 0xFF00, 0x8000, {0x1111, false}},
      {"other ground bits ignored", 0x0001, 0, 6, 0xFF76, 0, 0, {0xFE80, true}},
      {"type 4, class at the limit, +X", 0x0001, 4, 6, kPlus | 6, 0, 0x0300, {0x0500, true}},
      {"type 9, class at the limit, -X", 0x0001, 9, 6, 6, 0x0000, 0xFA00, {0xFB00, true}},
      {"type 9, at the limit, against", 0x0001, 9, 6, 6, 0x0001, 0xFA00, {0x1111, false}},
      {"type 4, class 0, -X", 0x0001, 4, 6, 0, 0x0100, 0x0100, {static_cast<uint16_t>(-kTable[0]), false}},
      {"type 4, class 0, +X", 0x0001, 4, 6, kPlus, 0x8000, 0x8000, {kTable[0], false}},
      {"type 9, class 5 below the limit, +X", 0x0001, 9, 6, kPlus | 5, 0, 0, {kTable[5], false}},
      {"type 4, class 7: the word after the table", 0x0001, 4, 6, 7, 0, 0, {static_cast<uint16_t>(-class7_word()), false}},
      {"type 4, in the air", 0x0000, 4, 6, kPlus | 3, 0, 0, {0x0000, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    s.contacts = c.contacts;
    s.level_type = c.level_type;
    s.limit = c.limit;
    s.ground = c.ground;
    s.target = c.target;
    s.xspeed = c.xspeed;
    const MachineOutcome o = both(kCheck, s);
    EXPECT_EQ((Push{field(o, s, wram::Sprite_Var123D), o.flag_c != 0}), c.want);
    EXPECT_EQ(model(s), c.want);
    EXPECT_EQ(o.x, s.slot);
    EXPECT_EQ(field(o, s, wram::Sprite_XSpeed), s.xspeed);
    EXPECT_EQ(field(o, s, wram::Sprite_TargetXSpeed), s.target);
    EXPECT_EQ(field(o, s, wram::Sprite_Var1209), s.ground);
    EXPECT_EQ(field(o, s, wram::Sprite_State), s.state);
    // From the pattern: the bias alone.
    declared(kCheck, s, {.results = {qel_test::field_cells(wram::Sprite_Var123D, s.slot)}});
  }
}

// Every contact kind, level kind, class, side and sign of both speeds
// through the check's body, against the model of the stated rules.
TEST_F(GroundPushTest, CheckBodyFollowsTheRulesOverEveryInput) {
  h.boot(kCheck, kCallKindJsr);
  const uint16_t speeds[] = {0x0000, 0x0001, 0x0180, 0x7FFF, 0x8000, 0xFF00, 0xFFFF};
  for (const uint16_t contacts : {0x0000, 0x0001, 0x1001, 0x0005})
    for (const uint16_t type : {0, 4, 8, 9, 10})
      for (const uint16_t limit : {5, 6})
        for (uint16_t cls = 0; cls < 8; ++cls)
          for (const uint16_t side : {0x0000, 0x0080})
            for (const uint16_t target : speeds)
              for (const uint16_t xspeed : speeds) {
                Scene s;
                s.contacts = contacts;
                s.level_type = type;
                s.limit = limit;
                s.ground = static_cast<uint16_t>(cls | side | 0x0100);
                s.target = target;
                s.xspeed = xspeed;
                s.bias = 0x2468;
                s.apply();
                g_cpu.x = 0x0030;
                ASSERT_EQ(qel_test::call_native(CODE_BFA575_M0X0, kCheck), 0u);
                const Push got{qel_test::wram16(0x7E0000u + wram::Sprite_Var123D + s.slot), g_cpu.flag_c != 0};
                ASSERT_EQ(got, model(s)) << "contacts " << hex4(contacts) << " type " << type << " limit " << limit
                                         << " class " << cls << " side " << hex4(side) << " target " << hex4(target)
                                         << " speed " << hex4(xspeed);
                ASSERT_EQ(g_cpu.x, s.slot);
              }
}

// The strong rule entered on its own (X = the slot) and the lone -X rule,
// which the side bit does not change.
TEST_F(GroundPushTest, StrongAndBackwardRulesEnteredDirectly) {
  struct Case {
    const char* what;
    uint32_t entry;
    uint16_t ground, target, xspeed;
    Push want;
  };
  const Case cases[] = {
      {"strong, +X, still", kStrong, kPlus, 0, 0, {0x0500, true}},
      {"strong, +X, against", kStrong, kPlus, 0, 0xFFFF, {0x1111, false}},
      {"strong, -X, still", kStrong, 0, 0, 0, {0xFB00, true}},
      {"strong, -X, against", kStrong, 0, 0x0001, 0, {0x1111, false}},
      {"back, side -X, still", kBackRule, 0, 0, 0, {0xFD00, true}},
      {"back, side +X, still", kBackRule, kPlus, 0, 0, {0xFD00, true}},
      {"back, side +X, moving -X", kBackRule, kPlus | 7, 0xFE00, 0xFF00, {0xFD00, true}},
      {"back, moving +X", kBackRule, kPlus, 0x0100, 0x0000, {0x1111, false}},
      {"back, speed $8000", kBackRule, 0, 0x0000, 0x8000, {0x1111, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    s.slot = 6;
    s.contacts = 0x0000;  // not looked at
    s.ground = c.ground;
    s.target = c.target;
    s.xspeed = c.xspeed;
    const MachineOutcome o = both(c.entry, s, true);
    EXPECT_EQ((Push{field(o, s, wram::Sprite_Var123D), o.flag_c != 0}), c.want);
    EXPECT_EQ(o.x, s.slot);
  }
}

// The player form: a push sets state 0 and starts animation $15 for the
// slot in DP $82, unless the requested animation is $18 or the character
// holds an actor (the bias is written all the same); no push changes
// nothing but the bias.
TEST_F(GroundPushTest, PlayerFormReturnsPushedCharacterToState0) {
  struct Case {
    const char* what;
    uint16_t char_index, ground, xspeed, requested, held;
    uint16_t want_bias;
    bool returns;
  };
  const Case cases[] = {
      {"pushed", 0, kPlus | 6, 0x0000, 0x0001, 0, 0x0180, true},
      {"second character pushed", 2, 6, 0xFF00, 0x0001, 0, 0xFE80, true},
      {"requested animation $18", 0, kPlus | 6, 0x0000, 0x0018, 0, 0x0180, false},
      {"holding an actor", 2, kPlus | 7, 0x0000, 0x0001, 0x0016, 0x0180, false},
      {"working against the push", 0, kPlus | 6, 0xFF00, 0x0001, 0, 0x1111, false},
      {"ground below the limit", 0, kPlus | 2, 0x0000, 0x0001, 0, 0x0000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    s.char_index = c.char_index;
    s.ground = c.ground;
    s.target = 0x0000;
    s.xspeed = c.xspeed;
    s.requested_anim = c.requested;
    s.held = c.held;
    const MachineOutcome o = both(kPlayerForm, s);
    EXPECT_EQ(field(o, s, wram::Sprite_Var123D), c.want_bias);
    EXPECT_EQ(field(o, s, wram::Sprite_State), c.returns ? 0 : s.state);
    const std::vector<AnimCall> want = c.returns ? std::vector<AnimCall>{{0x0015, s.slot}} : std::vector<AnimCall>{};
    EXPECT_EQ(anim_calls(o), want);
    EXPECT_EQ(field(o, s, wram::Sprite_XPos), s.x);
    // From the pattern: the bias and the state.
    declared(kPlayerForm, s, {.results = {qel_test::field_cells(wram::Sprite_Var123D, s.slot),
                                          qel_test::field_cells(wram::Sprite_State, s.slot)}});
  }
}

// A still actor on pushing ground, frame after frame: the bias toward the
// ground's side appears on the frame it stands still and persists while it
// works against the push; leaving the ground clears it.
TEST_F(GroundPushTest, BiasPersistsAcrossFramesUntilTheActorLeavesTheGround) {
  h.boot(kCheck, kCallKindJsr);
  Scene s;
  s.ground = 6;  // toward -X
  s.bias = 0;
  struct Frame {
    uint16_t contacts, target, xspeed, want;
  };
  const Frame frames[] = {
      {0x0001, 0x0000, 0x0000, 0xFE80},  // stands still: pushed
      {0x0001, 0x0180, 0xFF00, 0xFE80},  // presses against it: kept
      {0x0001, 0x0180, 0x0040, 0xFE80},  // wins against it: kept
      {0x0000, 0x0180, 0x0040, 0x0000},  // jumps: cleared
  };
  for (const Frame& f : frames) {
    s.contacts = f.contacts;
    s.target = f.target;
    s.xspeed = f.xspeed;
    s.apply();
    ASSERT_EQ(qel_test::call_native(CODE_BFA575_M0X0, kCheck), 0u);
    s.bias = qel_test::wram16(0x7E0000u + wram::Sprite_Var123D + s.slot);
    EXPECT_EQ(s.bias, f.want);
  }
}

// Frame deadlines anywhere in each routine end as the whole run; the
// player form can yield at its own entry and at the check's.
TEST_F(GroundPushTest, DeadlinesEndAsTheWholeRun) {
  Scene s;
  s.level_type = 4;
  s.ground = kPlus | 6;
  s.target = 0;
  s.xspeed = 0;
  std::vector<uint64_t> offsets = qel_test::offsets_every(23, 1200);
  use(s, true);
  for (const uint32_t entry : {kPlayerForm, kCheck, kStrong, kBackRule}) {
    SCOPED_TRACE(testing::Message() << std::hex << entry);
    const std::vector<uint32_t> yields = qel_test::expect_same_when_cut(h, entry, offsets);
    EXPECT_EQ(yields.front(), entry);
  }
  const std::vector<uint32_t> yields = qel_test::expect_same_when_cut(h, kPlayerForm, offsets);
  EXPECT_NE(std::find(yields.begin(), yields.end(), kCheck), yields.end());
  EXPECT_NE(std::find(yields.begin(), yields.end(), kStrong), yields.end());
}

// With the real animation request and engine in place of the stand-in: a
// pushed character's requested animation becomes $15 and the engine starts
// it on the slot in DP $82, in the second character's numbering ($15 +
// $68) for character 2; a character the form leaves alone keeps the
// animation it plays. Under both entry states.
TEST(GroundPushWithRealAnimationTest, PushedCharacterStartsAnimation15) {
  struct Case {
    const char* name;
    uint16_t char_index, requested;
    bool returns;
  };
  const Case cases[] = {
      {"lead character pushed", 0, 0x0001, true},
      {"second character pushed", 2, 0x0001, true},
      {"requested animation $18 stays", 2, 0x0018, false},
  };
  qel_test::each_case_and_entry_state(cases, [](const Case& c, const qel_test::EntryState& e) {
    qel_test::reset_runtime();
    qel_test::RealAnimationScene r({0x15, 0x7D});
    r.place({&qel_listing::player_main_embedded, &qel_listing::player_main_ground_push}, kTerrainRoutines);
    r.place_source(qel_test::words_source(0xBFA5FE, {kTable.begin(), kTable.end()}));
    Scene s;
    s.char_index = c.char_index;
    s.ground = kPlus | 6;
    s.target = 0x0000;
    s.xspeed = 0x0000;
    s.requested_anim = c.requested;
    const MachineOutcome o = r.run(kPlayerForm, qel_test::entered(e, [s](CpuState&) {
      s.apply();
      set16(static_cast<uint16_t>(wram::Sprite_Animation + s.slot), 0x0033);
      set16(static_cast<uint16_t>(wram::Sprite_Pose + s.slot), 0x0133);
    }));
    EXPECT_EQ(field(o, s, wram::Sprite_Var123D), 0x0180);
    EXPECT_EQ(field(o, s, wram::Sprite_State), c.returns ? 0 : s.state);
    EXPECT_EQ(word(o, static_cast<uint16_t>(wram::Player_RequestedAnimation + c.char_index)),
              c.returns ? 0x0015 : c.requested);
    const qel_test::ActorAnimation kept{0x0033, 0x0133};
    EXPECT_EQ(qel_test::actor_animation(o, s.slot),
              c.returns ? qel_test::started_player_animation(0x15, c.char_index) : kept);
  });
}

}  // namespace
