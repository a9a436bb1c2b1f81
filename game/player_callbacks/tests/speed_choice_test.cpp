// Animation choice by speed and direction: $48 when the X speed has nearly
// died away (its magnitude compared unsigned), $5C/$5D/$5E by the sign of
// one direction word without restarting $5C or $5D, and the hook's $5F
// when the other word agrees with the facing. Body against the interpreter
// with deadline cuts; requests against a model written from the described steps.
#include "game/player_callbacks/player_callbacks_speed_choice.bodies.h"
#include "game/player_callbacks/player_callbacks_speed_choice.image.h"
#include "game/player_callbacks/tests/entry_fixture.h"

namespace {

using namespace entry_fixture;

const RoutineRow kRows[] = {
#include "game/player_callbacks/player_callbacks_speed_choice.routine_rows.inc"
};

// Full 24-bit entry addresses in bank $BE. model() switches on them, so a further entry needs its
// own case there, or its rows would expect no request.
constexpr uint32_t kSlowDown = 0xBE91DA, kByDirection = 0xBE8D40, kDirectionHook = 0xBE8DA9;

// A row names only the words it changes. The default request $0001 is neither $5C nor $5D, so the
// checks against a restart stay out of play unless a row sets `requested`.
struct Scene {
  uint16_t slot = 2;
  uint16_t state_flags = 0x0000, x_speed = 0x0000, oam = 0x0000, dir = 0x0000, drift = 0x0000, requested = 0x0001;
};

// Bit 15 decides the sign, as in a 16-bit signed word: $7FFF gives 1, $8000 gives -1.
int16_t sign(uint16_t v) { return v == 0 ? 0 : (v & 0x8000) ? -1 : 1; }

// The animation requested, or -1.
int model(uint32_t entry, const Scene& s) {
  const bool partner = s.state_flags & 0x8000;
  switch (entry) {
    case kSlowDown: {
      if (partner) return -1;
      // Worked out in int, so $FFD1 becomes $2F and requests $48, while $FFD0 becomes $30 and does
      // not. $8000 stays $8000, a large unsigned magnitude; a signed compare would take it for a
      // negative number below $30.
      const int magnitude = (s.x_speed & 0x8000) ? 0x10000 - s.x_speed : s.x_speed;
      return (magnitude & 0xFFFF) < 0x30 ? 0x48 : -1;
    }
    case kByDirection:
      if (partner) return -1;
      // Unlike the two signs below, zero does not look at the requested animation, so $5E is
      // requested again even while it is the current request.
      if (sign(s.dir) == 0) return 0x5E;
      if (sign(s.dir) > 0) return s.requested == 0x5C ? -1 : 0x5C;
      return s.requested == 0x5D ? -1 : 0x5D;
    case kDirectionHook: {
      const bool left = s.oam & 0x4000;
      // Drift 0 has to be ruled out first: it is not negative, so with the facing bit clear it
      // would count as agreeing and give $5F. Drift $FF00 with $4000 set is negative and left, so
      // it agrees.
      if (s.drift != 0 && (sign(s.drift) < 0) == left) return 0x5F;
      if (sign(s.dir) == 0) return -1;
      // No check of `requested` here: the hook asks for $5D or $5C even when that one is already
      // requested.
      return sign(s.dir) < 0 ? 0x5D : 0x5C;
    }
  }
  return -1;
}

using Case = SceneCase<Scene>;

// Thresholds are tried on both sides, such as $002F with $0030 and $FFD1 with $FFD0. The result in
// a name is only a label; the expected request comes from model().
const Case kCases[] = {
    {"speed $002F: $48", kSlowDown, {.x_speed = 0x002F}},
    {"speed $FFD1: $48", kSlowDown, {.slot = 4, .x_speed = 0xFFD1}},
    {"speed 0: $48", kSlowDown, {.x_speed = 0x0000}},
    {"speed $0030: nothing", kSlowDown, {.x_speed = 0x0030}},
    {"speed $FFD0: nothing", kSlowDown, {.x_speed = 0xFFD0}},
    {"speed $8000: nothing", kSlowDown, {.x_speed = 0x8000}},
    {"speed $0010 as the partner: nothing", kSlowDown, {.state_flags = 0x8000, .x_speed = 0x0010}},
    {"direction 0: $5E", kByDirection, {.dir = 0x0000, .requested = 0x5E}},
    {"direction positive: $5C", kByDirection, {.dir = 0x0100}},
    {"direction positive while $5C runs: nothing", kByDirection, {.slot = 4, .dir = 0x7FFF, .requested = 0x5C}},
    {"direction positive while $5D runs: $5C", kByDirection, {.dir = 0x0001, .requested = 0x5D}},
    {"direction negative: $5D", kByDirection, {.slot = 4, .dir = 0x8000}},
    {"direction negative while $5D runs: nothing", kByDirection, {.dir = 0xFF00, .requested = 0x5D}},
    {"direction negative as the partner: nothing", kByDirection, {.state_flags = 0x8000, .dir = 0xFF00}},
    {"hook: drift $FF00 facing left: $5F", kDirectionHook, {.oam = 0x4000, .drift = 0xFF00}},
    {"hook: drift $0100 facing right: $5F", kDirectionHook, {.slot = 4, .oam = 0x0000, .dir = 0xFF00, .drift = 0x0100}},
    {"hook: drift $0100 facing left, direction 0: nothing", kDirectionHook, {.oam = 0x4000, .drift = 0x0100}},
    {"hook: drift 0, direction negative: $5D", kDirectionHook, {.dir = 0xFF00, .requested = 0x5D}},
    {"hook: drift against the facing, direction positive: $5C", kDirectionHook,
     {.oam = 0x0000, .dir = 0x0002, .drift = 0xFFFF, .requested = 0x5C}},
    {"hook ignores the partner mark", kDirectionHook, {.state_flags = 0x8000, .oam = 0xC000, .drift = 0x8000}},
};

TEST(AnimationChoiceCallbacks, RequestByTheSpeedAndDirectionWords) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Scene& s = c.scene;
    // Byte offset into the per-character words: slot 2 gives 0, slot 4 gives 2, and `ci ^ 2` is
    // the other character.
    const uint16_t ci = static_cast<uint16_t>(s.slot - 2);
    const auto scene = [&] {
      // A marker value that must come back in the last field of the logged request.
      set16(wram::Sprite_State + s.slot, 0x0077);
      set16(wram::Sprite_Var1271 + s.slot, s.state_flags);
      set16(wram::Sprite_XSpeed + s.slot, s.x_speed);
      set16(wram::Sprite_OamAttr + s.slot, s.oam);
      set16(wram::Sprite_Var0F8D + s.slot, s.dir);
      set16(wram::Sprite_Var13E9 + s.slot, s.drift);
      set16(static_cast<uint16_t>(wram::Player_RequestedAnimation + ci), s.requested);
      // The other character's request never counts.
      set16(static_cast<uint16_t>(wram::Player_RequestedAnimation + (ci ^ 2)), 0x005C);
    };
    const MachineOutcome o = run_fresh_callback(qel_listing::player_callbacks_speed_choice, kRows, c.entry, s.slot, scene);
    std::vector<Call> want;
    const int anim = model(c.entry, s);
    // With -1 the list stays empty, so the comparison also fails on an unexpected call.
    if (anim >= 0) want.push_back({static_cast<uint16_t>(kSetAnimation), static_cast<uint16_t>(anim), s.slot, 0, 0x0077});
    EXPECT_EQ(calls_without_y(o), want);
    EXPECT_EQ(at(o, wram::Sprite_XSpeed + s.slot), s.x_speed);
    // From the pattern nothing changes: the choices act only through the
    // animation request.
    expect_fresh_callback_declared(qel_listing::player_callbacks_speed_choice, kRows, c.entry, s.slot, scene, {});
  }
}

// Two calls in a row with the direction word 0, the requested animation
// set to $5E between them.
constexpr const char* kTwiceInARow = R"(org $BE:F000
  JSL $BE:8D40; LDA #$005E; STA $16AD; LDX $82; JSL $BE:8D40; RTL)";

// Both machines need this same caller and start state, or their outcomes could not be compared.
void twice_in_a_row(DiffHarness& h) {
  h.place(kTwiceInARow);
  h.set_caller_bank(0xBE);
  h.on_start([](CpuState& c) {
    qel_test::clear_live_log();
    set16(wram::Sprite_CurrentSlot, 2);
    set16(wram::Player_CharIndex, 0);
    set16(wram::Sprite_State + 2, 0x0077);
    set16(wram::Sprite_Var0F8D + 2, 0);
    // The caller's STA $16AD is an absolute store and goes through the data bank; bank $BE mirrors
    // low work RAM there.
    c.db = 0xBE;
    // Serves the first call only; the caller reloads X from DP $82 before the second.
    c.x = 2;
  });
}

TEST(AnimationChoiceCallbacks, DirectionZeroRequestsItsAnimationOnEveryCall) {
  qel_test::reset_runtime();
  DiffHarness h, plain;
  make_machine(h, qel_listing::player_callbacks_speed_choice, kRows);
  plain.place(qel_listing::player_callbacks_speed_choice);
  plain.place(stub_source());
  twice_in_a_row(h);
  twice_in_a_row(plain);
  // The start address must match the org line of kTwiceInARow.
  const MachineOutcome native = qel_test::run_both(plain, h, 0xBEF000, long_call());
  // Two equal requests: a check against restarting $5E would leave only the first.
  const std::vector<Call> want(2, Call{static_cast<uint16_t>(kSetAnimation), 0x5E, 2, 0, 0x0077});
  EXPECT_EQ(calls_without_y(native), want);
}

}  // namespace
