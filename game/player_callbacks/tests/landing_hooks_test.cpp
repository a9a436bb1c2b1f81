// The landing, ledge and speed hooks: the landing wait by level type and
// contact bits (through the return to standing, whose body runs too), the
// type-3 landing state on foot and riding, the partner branch (replayed
// animation $17, the level-type-and-script sum $3F, the trail mark), the
// ledge end and the speed reset. Every run is the body against the
// interpreter on the same image; the expected words and calls are worked
// out from the stated steps.
#include "game/player_callbacks/tests/hooks_fixture.h"
#include "game/tests/callee_stubs.h"

namespace {

using namespace hooks_fixture;

constexpr uint32_t kLandingWait = 0xBE962C, kTypeThreeLanding = 0xBE968E, kLedgeEnd = 0xBE9A6D, kNormalSpeed = 0xBE9BF2;
constexpr uint32_t kTrailReset = 0xBCB872, kAnimOne = 0xBEA8C7, kLedgeTest = 0xBFAC00, kMoveChoice = 0xBEA592,
                   kRidingLanding = 0xBEBE4F;
constexpr uint16_t kLedgeCarry = 0x1E80;
constexpr uint16_t kReplayAnim = wram::Player_FollowAnim;

std::string landing_stubs() {
  return stand_stubs() +
         // The trail reset leaves "X = $20 and Y = the leader's slot offset;
         // A is not defined", its direct-page scratch spoiled.
         qel_test::stub_source_apart({.at = kTrailReset,
                                      .logs = {qel_test::kLogA, qel_test::log_dp(0x82), qel_test::log_dp(0x84)},
                                      .work = qel_test::kTrailResetReturn,
                                      .spoils = qel_test::kSpoilA | qel_test::kSetCarry,
                                      .scratch = qel_test::kTrailResetScratch}) +
         logging_stub(kAnimOne, true) +
         // The ledge test: "X := dp $82", the answer in the carry, "A and
         // direct-page word $76 are changed" (Y is kept).
         qel_test::stub_source_apart({.at = kLedgeTest,
                                      .logs = {qel_test::kLogA, qel_test::log_dp(0x82), qel_test::log_dp(0x84)},
                                      .work = "LDX $82; " + carry_from(kLedgeCarry),
                                      .spoils = qel_test::kSpoilA,
                                      .scratch = {0x76}}) +
         logging_stub(kMoveChoice, true) +
         logging_stub(kRidingLanding, true);
}

struct Scene {
  uint32_t entry = kLandingWait;
  uint16_t slot = 2, state_flags = 0x0000, level_type = 0, contact = 0x0000, flags = 0x0000, riding = 0;
  uint16_t replay = 0x0001, script = 0x0000, marks = 0x0000;
  bool at_edge = false;
  uint16_t ci() const { return static_cast<uint16_t>(slot - 2); }
};

void apply(const Scene& s, CpuState& st) {
  const uint16_t ci = s.ci();
  set16(wram::Sprite_CurrentSlot, s.slot);
  set16(wram::Player_CharIndex, ci);
  set16(wram::Level_Type, s.level_type);
  set16(kReplayAnim, s.replay);
  set16(wram::CamLimit_ZoneIndex, s.script);
  set16(static_cast<uint16_t>(wram::Player_JumpMarks + ci), s.marks);
  set16(static_cast<uint16_t>(wram::Player_CharFlags + ci), s.flags);
  set16(static_cast<uint16_t>(wram::Player_RiddenBuddySlot + ci), s.riding);
  set16(wram::Sprite_StateFlags + s.slot, s.state_flags);
  set16(wram::Sprite_ContactFlags + s.slot, s.contact);
  set16(wram::Sprite_State + s.slot, 0x0009);
  set16(wram::Sprite_Var11A1 + s.slot, 0x0003);
  set16(wram::Sprite_AnimSpeed + s.slot, 0x0180);
  set16(kLedgeCarry, s.at_edge ? 1 : 0);
  st.x = s.slot;  // a hook is entered with the slot in X
  st.a = 0x3333;
  st.y = 0x4444;
}

struct After {
  uint16_t state = 0x0009, mask = 0x0003, flags, speed = 0x0180;
  std::vector<Call> calls;
};

After model(const Scene& s) {
  After a;
  a.flags = s.flags;
  const auto call = [&](uint32_t id, uint16_t acc) {
    a.calls.push_back({static_cast<uint16_t>(id), acc, s.slot, s.ci()});
  };
  const auto stand = [&] {
    const bool y_held = (s.flags & 0x0004) != 0;
    if (!y_held) a.flags &= 0xFDFF;
    call(kStandStep, s.slot);
    if (!(s.state_flags & 0x8000)) {
      a.state = 0;
      a.mask = 0x00C1;
    }
    call(kSetAnimation, y_held ? 2 : 1);
  };
  const auto type_three_landing = [&] {
    a.mask = 0x00C1;
    if (s.riding) {
      call(kRidingLanding, 0);
      return;
    }
    a.state = 0x2B;
    call(kSetAnimation, 0x60);
  };
  if (s.entry == kNormalSpeed) {
    a.speed = 0x0100;
    return a;
  }
  if (s.entry == kTypeThreeLanding) {
    type_three_landing();
    return a;
  }
  if (s.entry == kLedgeEnd) {
    if (s.state_flags & 0x8000) {
      call(kMoveChoice, 0);
      return a;
    }
    call(kLedgeTest, 0);
    if (!s.at_edge) call(kSetAnimation, 1);
    return a;
  }
  if (!(s.state_flags & 0x8000)) {
    if (s.level_type == 3) {
      if (s.contact & 3) type_three_landing();
    } else if (s.contact & 1) {
      stand();
    }
    return a;
  }
  if (s.replay == 0x17) return a;
  // The stated sum: type - 3, plus the script index, plus 1 for types from 3.
  const uint16_t t =
      static_cast<uint16_t>(s.level_type - 3 + s.script + (s.level_type >= 3 ? 1 : 0));
  if (t == 0x3F) {
    a.state = 0x36;
    call(kSetAnimation, 0x60);
  } else if (s.marks & 0x0100) {
    call(kTrailReset, 0);
    call(kAnimOne, 0);
  }
  return a;
}

struct Case {
  const char* name;
  Scene scene;
};

const Case kCases[] = {
    {"type 0, wall contact only: nothing", {.contact = 0x0002}},
    {"type 0, floor contact: stands with animation 1", {.contact = 0x0001, .flags = 0x0200}},
    {"type 0, floor contact, Y held: animation 2", {.slot = 4, .contact = 0x0011, .flags = 0x0204}},
    {"type 1, old contact bits only: nothing", {.level_type = 1, .contact = 0x00F0}},
    {"type 3, wall contact: landing state on foot", {.level_type = 3, .contact = 0x0002}},
    {"type 3, floor contact while riding", {.level_type = 3, .contact = 0x0001, .riding = 0x0018}},
    {"type 3, second character riding", {.slot = 4, .level_type = 3, .contact = 0x0003, .riding = 0x0016}},
    {"type 3, no contact: nothing", {.level_type = 3, .contact = 0x0004}},
    {"partner, replayed animation $17: nothing", {.state_flags = 0x8000, .level_type = 3, .contact = 0x0003,
                                                   .replay = 0x0017, .script = 0x003E, .marks = 0x0100}},
    {"partner, type 3 and script $3E", {.state_flags = 0x8000, .level_type = 3, .script = 0x003E}},
    {"partner, type 0 and script $42", {.slot = 4, .state_flags = 0x8000, .level_type = 0, .script = 0x0042}},
    {"partner, type 0 and script $3E: nothing", {.state_flags = 0x8000, .level_type = 0, .script = 0x003E}},
    {"partner, type 0 and script $3E with the trail mark",
     {.state_flags = 0x8000, .level_type = 0, .script = 0x003E, .marks = 0x0100}},
    {"partner, type 2 and script $40", {.state_flags = 0x8000, .level_type = 2, .script = 0x0040, .marks = 0x0100}},
    {"partner, type 7 and script $3A", {.state_flags = 0x8000, .level_type = 7, .script = 0x003A}},
    {"partner, other bits of the marks", {.state_flags = 0x8000, .level_type = 1, .marks = 0xFEFF}},
    {"partner, type 0, floor contact ignored", {.state_flags = 0x8000, .contact = 0x0001}},
    {"type-3 landing entered directly on foot", {.entry = kTypeThreeLanding, .slot = 4}},
    {"type-3 landing entered directly riding", {.entry = kTypeThreeLanding, .riding = 0x001A}},
    {"ledge: still at the edge", {.entry = kLedgeEnd, .at_edge = true}},
    {"ledge: the edge is left", {.entry = kLedgeEnd}},
    {"ledge: the second character leaves the edge", {.entry = kLedgeEnd, .slot = 4}},
    {"ledge: as the partner, the move choice", {.entry = kLedgeEnd, .state_flags = 0x8000}},
    {"normal animation speed", {.entry = kNormalSpeed}},
    {"normal animation speed, second character", {.entry = kNormalSpeed, .slot = 4}},
};

class LandingHooksTest : public HooksTestWith<landing_stubs> {};

TEST_F(LandingHooksTest, HooksActAsStated) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Scene s = c.scene;
    const MachineOutcome o = run(s.entry, [s](CpuState& st) { apply(s, st); });
    const After a = model(s);
    EXPECT_EQ(at(o, wram::Sprite_State, s.slot), a.state);
    EXPECT_EQ(at(o, wram::Sprite_Var11A1, s.slot), a.mask);
    EXPECT_EQ(at(o, wram::Player_CharFlags, s.ci()), a.flags);
    EXPECT_EQ(at(o, wram::Sprite_AnimSpeed, s.slot), a.speed);
    // Only the numbers handed to the animation start and the stand step's
    // slot are stated; the other services take nothing in A.
    std::vector<Call> got = calls(o);
    for (Call& call : got) {
      if (call.id != static_cast<uint16_t>(kSetAnimation) && call.id != static_cast<uint16_t>(kStandStep)) call.a = 0;
    }
    EXPECT_EQ(got, a.calls);
    // From the pattern only the words the stated steps (and the stand
    // step's stub) change may change.
    const After before = After{.flags = s.flags};
    std::vector<qel_test::Cells> results;
    const auto changes = [&](uint16_t base, uint16_t index, uint16_t after, uint16_t old) {
      if (after != old) results.push_back(qel_test::field_cells(base, index));
    };
    changes(wram::Sprite_State, s.slot, a.state, before.state);
    changes(wram::Sprite_Var11A1, s.slot, a.mask, before.mask);
    changes(wram::Player_CharFlags, s.ci(), a.flags, before.flags);
    changes(wram::Sprite_AnimSpeed, s.slot, a.speed, before.speed);
    // The ledge test's own word: "A and direct-page word $76 are changed".
    std::vector<qel_test::Cells> scratch;
    if (s.entry == kLedgeEnd && !(s.state_flags & 0x8000)) scratch.push_back(qel_test::dp_cells(0x76));
    // The trail reset's: "$4C, $4E ..., $50, $52 ..., $54, $56 ... and $76".
    for (const Call& call : a.calls) {
      if (call.id != static_cast<uint16_t>(kTrailReset)) continue;
      for (const uint8_t dp : qel_test::kTrailResetScratch) scratch.push_back(qel_test::dp_cells(dp));
    }
    expect_declared(s.entry, [s](CpuState& st) { apply(s, st); }, {.results = results, .scratch = scratch});
  }
}

TEST_F(LandingHooksTest, DeadlineCutsEndAsTheWholeRun) {
  expect_cuts_for<Case>({kCases[1], kCases[4], kCases[5], kCases[9], kCases[12], kCases[20], kCases[22], kCases[23]});
}

}  // namespace

namespace {

using namespace hooks_fixture;

// Installed by a script's set-hook command and jumped to by the engine at
// the end of each step: the landing wait keeps the animation until floor
// contact, then the character stands with animation 1; the speed hook
// brings the speed back to normal after the script changed it.
TEST(LandingHooksFromScript, TheEngineRunsTheInstalledHooks) {
  struct Row {
    const char* name;
    uint32_t hook;
    uint16_t contact;
    uint16_t anim, pose, speed;
  };
  const Row rows[] = {
      {"landing wait, in the air", 0xBE962C, 0x0000, 0x07, 0x0701, 0x0180},
      {"landing wait, on the floor", 0xBE962C, 0x0001, 0x01, 0x0101, 0x0100},
      {"normal speed", 0xBE9BF2, 0x0001, 0x07, 0x0701, 0x0100},
  };
  // A script routine of the test that slows the animation down.
  constexpr uint32_t kSlowDown = 0xC13000;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    qel_test::reset_runtime();
    EngineScene e(stand_step_stub() + "org $C1:3000\nLDA #$0180; STA $1139,X; RTL\n");
    anim_test::Script hooked(0xF000);
    hooked.op(anim_test::kSetHook).l(r.hook).op(anim_test::kCall).l(kSlowDown).frame(0x40, 0x0701);
    e.use(7, hooked);
    const MachineOutcome o = e.drive(7, 3, [&r] {
      set16(wram::Sprite_CurrentSlot, 2);
      set16(wram::Player_CharIndex, 0);
      set16(wram::Level_Type, 0);
      set16(wram::Player_CharFlags, 0x0000);
      set16(wram::Sprite_StateFlags + 2, 0);
      set16(wram::Sprite_ContactFlags + 2, r.contact);
    });
    EXPECT_EQ(EngineScene::poses(o, 3).back(), r.pose);
    EXPECT_EQ(at(o, wram::Sprite_Animation, 2), r.anim);
    EXPECT_EQ(at(o, wram::Sprite_AnimSpeed, 2), r.speed);
  }
}

}  // namespace
