// The outside state requests: every request value against the contact word,
// the hold-keeping level flag and the status bit, for both characters; a
// request kept over several calls; the animation starts with the status
// step. Every run is the bodies against the same image interpreted; the
// effects are checked against a model written from the stated table.
#include <algorithm>

#include "game/player_main/player_main_hit_events.bodies.h"
#include "game/player_main/player_main_hit_events.image.h"
#include "game/player_main/tests/requests_fixture.h"
#include "game/tests/real_animation.h"
#include "testsupport/entry_states.h"

namespace {

using namespace requests_fixture;

constexpr uint16_t kTakeRequest = 0x876C, kStartHit = 0xFD24, kStatusStep = 0xFD2B, kStartLine = 0xFD3E;
constexpr uint16_t kDriver = 0x9000;
constexpr uint16_t kRecord = 0x1C00;  // the driver's record after each call

struct Situation {
  uint16_t request = 1, contact = 0x0001, level_flags = 0x0000, status = 0x0000, slot = 2;
  uint16_t ci() const { return static_cast<uint16_t>(slot - 2); }
};

void apply(const Situation& s) {
  set16(wram::Sprite_CurrentSlot, s.slot);
  set16(wram::Player_CharIndex, s.ci());
  set16(wram::Player_StateRequest, s.request);
  set16(wram::Level_Flags, s.level_flags);
  set16(wram::Level_StatusFlags, s.status);
  set16(wram::Screen_Brightness, 0x000F);
  for (const uint16_t slot : {2, 4}) {
    set16(at(wram::Sprite_State, slot), 0x0009);
    set16(at(wram::Sprite_Var11A1, slot), 0x00C1);
    set16(at(wram::Sprite_ContactFlags, slot), s.contact);
  }
}

// What a call leaves, from the stated table.
struct After {
  uint16_t request, state, klass, status, brightness;
  std::vector<Call> calls;
};

After model(const Situation& s) {
  After a{s.request, 0x0009, 0x00C1, s.status, 0x000F, {}};
  const bool ground = (s.contact & 0x0001) != 0;
  bool taken = false;
  uint16_t anim = 0x0063;
  switch (s.request) {
    case 1:
    case 3:
      taken = ground;
      a.state = s.request == 1 ? 0x0011 : 0x0055;
      break;
    case 2:
      taken = ground && !(s.contact & 0x1000);
      a.state = 0x0011;
      anim = 0x0064;
      break;
    case 4:
      a.state = 0x004E;
      a.brightness = 0x820F;
      return a;
    default:
      break;
  }
  if (!taken) {
    a.state = 0x0009;
    return a;
  }
  a.request = 0;
  a.klass = 0;
  if (s.status & 0x0001) a.status = static_cast<uint16_t>(s.status | 0x2000);
  a.calls.push_back({kSetAnimation, anim, s.slot, s.ci()});
  if (s.request != 2 && !(s.level_flags & 0x0020)) a.calls.push_back({kReleaseHeld, 0, s.slot, s.ci()});
  return a;
}

// The log with the A of the release call dropped: it takes no argument.
std::vector<Call> logged(const MachineOutcome& o) {
  std::vector<Call> log = calls(o);
  for (Call& c : log) {
    if (c.id == kReleaseHeld) c.a = 0;
  }
  return log;
}

class StateRequestsTest : public RequestsTest {
 protected:
  MachineOutcome take(const Situation& s) { return run_scene(bf(kTakeRequest), s); }
};

TEST_F(StateRequestsTest, EveryRequestAgainstContactFlagsAndStatus) {
  int n = 0;
  for (const uint16_t request : {0x0000, 0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0103, 0xFFFF}) {
    for (const uint16_t contact : {0x0000, 0x0001, 0x1001, 0x1000, 0x8003}) {
      for (const uint16_t level_flags : {0x0000, 0x0020}) {
        for (const uint16_t status : {0x0040, 0x0041}) {
          Situation s;
          s.request = request;
          s.contact = contact;
          s.level_flags = static_cast<uint16_t>(level_flags | 0x0404);
          s.status = status;
          s.slot = (n++ & 1) ? 4 : 2;
          SCOPED_TRACE(testing::Message() << "request " << hex4(request) << " contact " << hex4(contact)
                                          << " level flags " << hex4(s.level_flags) << " status " << hex4(status)
                                          << " slot " << s.slot);
          const MachineOutcome o = take(s);
          const After a = model(s);
          EXPECT_EQ(word(o, wram::Player_StateRequest), a.request);
          EXPECT_EQ(word(o, at(wram::Sprite_State, s.slot)), a.state);
          EXPECT_EQ(word(o, at(wram::Sprite_Var11A1, s.slot)), a.klass);
          EXPECT_EQ(word(o, wram::Level_StatusFlags), a.status);
          EXPECT_EQ(word(o, wram::Screen_Brightness), a.brightness);
          EXPECT_EQ(logged(o), a.calls);
          // Only the character being run changes.
          const uint16_t other = s.slot ^ 6;
          EXPECT_EQ(word(o, at(wram::Sprite_State, other)), 0x0009);
          EXPECT_EQ(word(o, at(wram::Sprite_Var11A1, other)), 0x00C1);
          // From the pattern: the request, the state and class of the slot
          // being run, `Game_StatusFlags` and `Screen_Brightness`.
          run_scene_declared(bf(kTakeRequest), s,
                             {.results = {qel_test::wram_cells(wram::Player_StateRequest),
                                          qel_test::field_cells(wram::Sprite_State, s.slot),
                                          qel_test::field_cells(wram::Sprite_Var11A1, s.slot),
                                          qel_test::wram_cells(wram::Level_StatusFlags),
                                          qel_test::wram_cells(wram::Screen_Brightness)}});
        }
      }
    }
  }
}

// A driver calls the request step three times: the lead character in the
// air, the lead after landing, then the second character on the ground,
// recording the two states and the request word after each call.
std::string driver() {
  std::string s = "org $BF:" + hex4(kDriver) + "\n";
  auto record = [](int call) {
    const std::string base = hex4(static_cast<uint16_t>(kRecord + call * 6));
    return "LDA $102B; STA $" + base + "; LDA $102D; STA $" + hex4(static_cast<uint16_t>(kRecord + call * 6 + 2)) +
           "; LDA $1E2B; STA $" + hex4(static_cast<uint16_t>(kRecord + call * 6 + 4)) + "\n";
  };
  s += "JSR $876C\n" + record(0);
  s += "LDA #$0001; STA $12A7; STZ $102B; STZ $051A\nJSR $876C\n" + record(1);
  s += "LDA #$0004; STA $82; LDA #$0002; STA $84; STZ $051A\nJSR $876C\n" + record(2);
  s += "RTS\n";
  return s;
}

TEST_F(StateRequestsTest, KeptRequestsAreTakenLaterAndRequestFourRepeats) {
  struct Case {
    uint16_t request;
    uint16_t rec[3][3];  // per call: lead state, second state, request word
    uint16_t brightness;
  };
  const Case cases[] = {
      // Not taken in the air; taken on landing; then gone for the second.
      {1, {{0x0009, 0x0009, 1}, {0x0011, 0x0009, 0}, {0x0011, 0x0009, 0}}, 0x0000},
      {3, {{0x0009, 0x0009, 3}, {0x0055, 0x0009, 0}, {0x0055, 0x0009, 0}}, 0x0000},
      {2, {{0x0009, 0x0009, 2}, {0x0011, 0x0009, 0}, {0x0011, 0x0009, 0}}, 0x0000},
      // Applied on every call, to whichever character calls, never cleared.
      {4, {{0x004E, 0x0009, 4}, {0x004E, 0x0009, 4}, {0x004E, 0x004E, 4}}, 0x820F},
  };
  extra = driver();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    Situation s;
    s.request = c.request;
    const MachineOutcome o = run(bf(kDriver), [s](CpuState&) {
      apply(s);
      set16(at(wram::Sprite_ContactFlags, 2), 0x0000);
      set16(at(wram::Sprite_ContactFlags, 4), 0x0001);
    });
    for (int call = 0; call < 3; ++call) {
      SCOPED_TRACE(call);
      for (int k = 0; k < 3; ++k) EXPECT_EQ(word(o, static_cast<uint16_t>(kRecord + call * 6 + k * 2)), c.rec[call][k]);
    }
    EXPECT_EQ(word(o, wram::Screen_Brightness), c.brightness);
    if (c.request != 4) {
      const uint16_t anim = c.request == 2 ? 0x0064 : 0x0063;
      std::vector<Call> want{{kSetAnimation, anim, 2, 0}};
      if (c.request != 2) want.push_back({kReleaseHeld, 0, 2, 0});
      EXPECT_EQ(logged(o), want);
    } else {
      EXPECT_TRUE(calls(o).empty());
    }
  }
}

// The two animation starts and the status step on their own, for both
// characters (the animation start adds $68 for the second: $CB and $CC).
TEST_F(StateRequestsTest, AnimationStartsAndStatusStep) {
  struct Case {
    uint16_t entry, anim;
  };
  const Case cases[] = {{kStartHit, 0x0063}, {kStartLine, 0x0064}, {kStatusStep, 0}};
  for (const Case& c : cases) {
    for (const uint16_t status : {0x0000, 0x0001, 0x8101, 0x4100}) {
      for (const uint16_t slot : {2, 4}) {
        SCOPED_TRACE(testing::Message() << hex4(c.entry) << " status " << hex4(status) << " slot " << slot);
        const uint16_t ci = static_cast<uint16_t>(slot - 2);
        const MachineOutcome o = run(bf(c.entry), [status, slot, ci](CpuState& st) {
          set16(wram::Sprite_CurrentSlot, slot);
          set16(wram::Player_CharIndex, ci);
          set16(wram::Level_StatusFlags, status);
          st.a = 0x7777;
        });
        EXPECT_EQ(word(o, wram::Level_StatusFlags), (status & 1) ? (status | 0x2000) : status);
        if (c.anim) {
          EXPECT_EQ(calls(o), (std::vector<Call>{{kSetAnimation, c.anim, slot, ci}}));
        } else {
          EXPECT_TRUE(calls(o).empty());
        }
      }
    }
  }
}

// Frame deadlines anywhere in the runs end as the uncut runs; the bodies
// yield at the request step's entry and at the entries of the animation
// starts and the status step they reach.
TEST_F(StateRequestsTest, SameWhenCutByDeadlines) {
  struct Case {
    uint16_t request, contact;
    std::vector<uint16_t> yields_at;
  };
  const Case cases[] = {
      {1, 0x0001, {kTakeRequest, kStartHit, kStatusStep}},
      {3, 0x0001, {kTakeRequest, kStartHit, kStatusStep}},
      {2, 0x0001, {kTakeRequest, kStartLine, kStatusStep}},
      {4, 0x0000, {kTakeRequest}},
      {1, 0x0000, {kTakeRequest}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    Situation s;
    s.request = c.request;
    s.contact = c.contact;
    s.status = 0x0001;
    const std::vector<uint32_t> yields = cuts(bf(kTakeRequest), [s](CpuState&) { apply(s); }, 2400, 16);
    for (const uint16_t y : c.yields_at) {
      EXPECT_NE(std::find(yields.begin(), yields.end(), bf(y)), yields.end()) << hex4(y);
    }
  }
  cuts(bf(kStartLine), [](CpuState&) {
    set16(wram::Sprite_CurrentSlot, 4);
    set16(wram::Player_CharIndex, 2);
    set16(wram::Level_StatusFlags, 0x0001);
  }, 1200, 16);
}

// With the real release of the held actor and the real animation request
// and engine in place of their stand-ins (no stub is left). A taken request
// 1 or 3 starts animation $63 on the slot in DP $82 in the character's
// numbering, keeps $63 as its requested number and lets go of the held
// actor (its event word $80) unless bit 5 of the level flags is set;
// request 2 starts $64 and keeps the held actor; status bit 13 follows bit 0.
const qel_test::RoutineRow kRealRequestRoutines[] = {
#include "game/player_main/player_main_hit_events.routine_rows.inc"
#include "game/player_main/player_main_state_requests.routine_rows.inc"
};

TEST(StateRequestsWithRealCalleesTest, TakenRequestsStartTheirAnimationAndReleaseTheHeldActor) {
  struct Case {
    const char* name;
    Situation s;
    uint16_t state, animation;
    bool released;
  };
  const Case cases[] = {
      {"request 1, lead", {.request = 1}, 0x11, 0x63, true},
      {"request 3, second character, status bit 0", {.request = 3, .status = 0x0001, .slot = 4}, 0x55, 0x63, true},
      {"request 1 with the hold kept", {.request = 1, .level_flags = 0x0020, .slot = 4}, 0x11, 0x63, false},
      {"request 2, second character", {.request = 2, .status = 0x0001, .slot = 4}, 0x11, 0x64, false},
  };
  constexpr uint16_t kHeld = 0x12;
  qel_test::each_case_and_entry_state(cases, [](const Case& c, const qel_test::EntryState& e) {
    qel_test::reset_runtime();
    qel_test::RealAnimationScene r({0x63, 0x64, 0xCB, 0xCC});
    r.place({&qel_listing::player_main_hit_events, &qel_listing::player_main_state_requests}, kRealRequestRoutines);
    const uint16_t ci = c.s.ci();
    const MachineOutcome o = r.run(0xBF0000u | kTakeRequest, qel_test::entered(e, [&c, ci](CpuState&) {
      apply(c.s);
      set16(static_cast<uint16_t>(wram::Player_HeldActorSlot + ci), kHeld);
      set16(static_cast<uint16_t>(wram::Sprite_HitEvent + kHeld), 0);
      set16(static_cast<uint16_t>(wram::Sprite_OamAttr + kHeld), 0x4000);
    }), {.call_kind = kCallKindJsr});
    const auto f = [&o](uint16_t base, uint16_t at) { return qel_test::word(o, static_cast<uint16_t>(base + at)); };
    EXPECT_EQ(qel_test::word(o, wram::Player_StateRequest), 0);
    EXPECT_EQ(f(wram::Sprite_State, c.s.slot), c.state);
    EXPECT_EQ(f(wram::Sprite_Var11A1, c.s.slot), 0);
    EXPECT_EQ(f(wram::Player_RequestedAnimation, ci), c.animation);
    EXPECT_EQ(qel_test::actor_animation(o, c.s.slot), qel_test::started_player_animation(c.animation, ci));
    EXPECT_EQ(qel_test::word(o, wram::Level_StatusFlags), c.s.status & 1 ? 0x2001 : c.s.status);
    EXPECT_EQ(f(wram::Player_HeldActorSlot, ci), c.released ? 0 : kHeld);
    EXPECT_EQ(f(wram::Sprite_HitEvent, kHeld), c.released ? 0x0080 : 0);
    // Flipped (bit 14): the release's speed is -$0100.
    EXPECT_EQ(f(wram::Sprite_XSpeed, kHeld), c.released ? 0xFF00 : 0);
  });
}

}  // namespace
