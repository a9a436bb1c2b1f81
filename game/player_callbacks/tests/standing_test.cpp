// Callbacks that end an action: the standing choice with the partner mark,
// with the action word and the dash bit, with the event bits and the
// partner; the landing animation; the repeated Y-button action; and the
// hit-answer hook. Body against the interpreter with deadline cuts;
// effects against a model written from the stated steps.
#include "game/player_callbacks/player_callbacks_standing.bodies.h"
#include "game/player_callbacks/player_callbacks_standing.image.h"
#include "game/player_callbacks/tests/entry_fixture.h"

namespace {

using namespace entry_fixture;

// Checks seven callback entries by giving one Scene to two sides: the scene lambda writes it to
// work RAM for the real run, and model() works out the expected After from the same values. The
// test compares the words of the acting slot, its partner and both characters, then the ordered
// call log. The differences between the Scene's values and the After then become the list of words
// the callback may change. A new effect therefore has to be added to Scene, model(), the scene
// lambda and both groups of checks together.
const RoutineRow kRows[] = {
#include "game/player_callbacks/player_callbacks_standing.routine_rows.inc"
};

constexpr uint32_t kStandMark = 0xBE8CAA, kStandClear = 0xBE9202, kStandClearCopy = 0xBE9251,
                   kStandEvents = 0xBE8B0A, kLanding = 0xBE92B4, kRepeat = 0xBE9267, kHitAnswer = 0xBE8C82;

struct Scene {
  uint16_t slot = 2;
  // The defaults leave contact bit 0 set, so a landing case gets past the first test unless it
  // says otherwise, and event bit 0 clear, so the partner branch is opt-in.
  uint16_t state_flags = 0x0000, contact = 0x0001, events = 0xFFFE, hit_event = 0x0000;
  // Press equals dash by default, so a landing case with bit 6 clear is decided by pad bit 14
  // alone unless it changes one of them.
  uint16_t zone = 0, action = 0x0000, flags = 0x0081, press = 0x1230, dash = 0x1230, pad = 0x0000;
  uint16_t frame = 0x1240;
  // Byte offset into the per-character word arrays: slot 2 gives 0 and slot 4 gives 2.
  uint16_t ci() const { return static_cast<uint16_t>(slot - 2); }
  // Exchanges the two player slots: 2 ^ 6 = 4 and 4 ^ 6 = 2. It holds for those two slots only.
  uint16_t partner() const { return static_cast<uint16_t>(slot ^ 6); }
};

// The starting words are nonzero and the two states differ, so a store of 0 or 2, or one to the
// wrong slot, shows up in the comparison.
constexpr uint16_t kState = 0x0077, kPartnerState = 0x0066, kTarget = 0x0300, kXSpeed = 0x0280;

// Holds what the words should be after the callback. The first four start at the values the scene
// writes, while the rest have no default and must be copied from the Scene.
struct After {
  uint16_t state = kState, partner_state = kPartnerState, target = kTarget, x_speed = kXSpeed, events, hit_event,
           action, flags;
  std::vector<Call> calls;
};

After model(uint32_t entry, const Scene& s) {
  After a;
  a.events = s.events;
  a.hit_event = s.hit_event;
  a.action = s.action;
  a.flags = s.flags;
  // Logs the low 16 bits of the callee and the acting slot's state at that moment, so a state
  // change placed before or after a call alters the expected row.
  const auto call = [&](uint32_t callee, uint16_t acc) {
    a.calls.push_back({static_cast<uint16_t>(callee), acc, s.slot, 0, a.state});
  };
  // The call is logged with the old state $0077 and only then does the state become kStandState,
  // as the stub sets it during the call.
  const auto stand = [&] {
    call(kStandingChoice, 0);
    a.state = kStandState;
  };
  switch (entry) {
    case kStandMark:
      stand();
      // This must follow stand(), or the choice's own state would overwrite the 2.
      if (s.state_flags & 0x8000) a.state = 2;
      break;
    case kStandClear:
    case kStandClearCopy:
      stand();
      a.action = 0;
      // Drops bit 7 only: $FFFF becomes $FF7F and $00C0 becomes $0040.
      a.flags &= 0xFF7F;
      break;
    case kStandEvents:
      // Bit 0 gates both effects: $2001 ends as $0001 with the partner in state 2, while $FFFE
      // leaves both alone. The standing choice follows either way.
      if (s.events & 1) {
        a.partner_state = 2;
        a.events &= 0xDFFF;
      }
      stand();
      break;
    case kLanding: {
      if (!(s.contact & 1)) break;
      call(kZoneTest, 0);
      // The zone test has already been logged here, so a landing inside a zone still expects that
      // one call.
      if (s.zone & 1) break;
      // Action words 2 and 3 choose $1A whatever the flags say. Otherwise bit 6 must be clear, the
      // press frame must equal the dash frame and pad bit 14 must be set; a press of $1238 against
      // a dash of $1230 fails and gives $19.
      const bool big = s.action == 2 || s.action == 3 ||
                       (!(s.flags & 0x0040) && s.press == s.dash && (s.pad & 0x4000));
      if (big) {
        call(kSetAnimation, 0x1A);
      } else {
        // Only the $19 branch clears the target speed; $1A leaves it at $0300.
        a.target = 0;
        call(kSetAnimation, 0x19);
      }
      break;
    }
    case kRepeat: {
      // The 16-bit subtraction survives the counter's wrap: $0005 - $FFF8 = $000D, or 13 frames.
      const uint16_t since = static_cast<uint16_t>(s.frame - s.press);
      // Tests the sign of the difference, not an unsigned order. 19 - 20 = $FFFF passes and 20 -
      // 20 = 0 does not; a distance of $8000 gives $7FEC, which also does nothing.
      if (static_cast<uint16_t>(since - 0x14) & 0x8000) {
        call(kDashSetUp, 0);
        call(kDashStart, 0);
      }
      break;
    }
    case kHitAnswer:
      // The X speed is cleared before the event is looked at, so it stops even when there is no
      // event.
      a.x_speed = 0;
      if (s.hit_event) {
        a.hit_event = 0;
        call(kSetAnimation, 0x62);
      }
      break;
  }
  return a;
}

using Case = SceneCase<Scene>;

// Each row names only the fields that differ from the Scene defaults; the pairs on either side of
// a limit, such as 19 and 20 frames, pin the branch down.
const Case kCases[] = {
    {"standing choice", kStandMark, {}},
    {"standing choice as the partner: state 2 after it", kStandMark, {.slot = 4, .state_flags = 0x8000}},
    {"standing choice, action word and dash bit cleared", kStandClear, {.action = 0x0003, .flags = 0xFFFF}},
    {"the copy, second character", kStandClearCopy, {.slot = 4, .action = 0x0002, .flags = 0x00C0}},
    {"event bit 0 clear: only the standing choice", kStandEvents, {.events = 0xFFFE}},
    {"event bit 0 set: the partner in state 2, bit 13 cleared", kStandEvents, {.events = 0x2001}},
    {"event bit 0 set on slot 4: slot 2 in state 2", kStandEvents, {.slot = 4, .events = 0xFFFF}},
    {"landing in the air: nothing", kLanding, {.contact = 0xFFFE}},
    {"landing inside a zone: nothing after the test", kLanding, {.zone = 1}},
    {"landing in action word 3: $1A, target kept", kLanding, {.action = 0x0003}},
    {"landing in action word 2: $1A", kLanding, {.slot = 4, .action = 0x0002, .flags = 0x0040}},
    {"landing with bit 6 and Y newly pressed: $19", kLanding, {.flags = 0x0040, .pad = 0x4000}},
    {"landing, no new press, Y held: $1A", kLanding, {.flags = 0x0000, .pad = 0x4000}},
    {"landing, no new press, Y released: $19", kLanding, {.flags = 0x0000, .pad = 0xBFFF}},
    {"landing after a new press, Y held: $19", kLanding, {.flags = 0x0000, .press = 0x1238, .pad = 0x4000}},
    {"landing in action word 1: the other tests decide", kLanding, {.slot = 4, .action = 0x0001, .pad = 0x4000}},
    {"repeat 19 frames after the press", kRepeat, {.press = 0x1230, .frame = 0x1243}},
    {"repeat 20 frames after the press: nothing", kRepeat, {.press = 0x1230, .frame = 0x1244}},
    {"repeat across the counter's wrap", kRepeat, {.slot = 4, .press = 0xFFF8, .frame = 0x0005}},
    {"repeat with the press in the future by the sign", kRepeat, {.press = 0x9000, .frame = 0x1000}},
    {"hit answer with no event: only the X speed", kHitAnswer, {}},
    {"hit answer with an event: animation $62", kHitAnswer, {.slot = 4, .hit_event = 0x0008}},
};

TEST(StandingCallbacks, ChooseTheirAnimationsAsStated) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Scene& s = c.scene;
    // Used for both the compared run and the final declared check, so the two start from the same
    // words.
    const auto scene = [&] {
      set16(kZoneCarry, s.zone);
      set16(wram::FrameCounter, s.frame);
      set16(wram::Level_StatusFlags, s.events);
      set16(wram::Sprite_State + s.slot, kState);
      set16(wram::Sprite_State + s.partner(), kPartnerState);
      set16(wram::Sprite_TargetXSpeed + s.slot, kTarget);
      set16(wram::Sprite_XSpeed + s.slot, kXSpeed);
      set16(wram::Sprite_Var1271 + s.slot, s.state_flags);
      set16(wram::Sprite_ContactFlags + s.slot, s.contact);
      set16(wram::Sprite_HitEvent + s.slot, s.hit_event);
      set16(static_cast<uint16_t>(wram::Player_AttackWord + s.ci()), s.action);
      set16(static_cast<uint16_t>(wram::Player_CharFlags + s.ci()), s.flags);
      set16(static_cast<uint16_t>(wram::Player_YPressFrame + s.ci()), s.press);
      set16(static_cast<uint16_t>(wram::Player_DashStartFrame + s.ci()), s.dash);
      set16(static_cast<uint16_t>(wram::Player_HeldButtons + s.ci()), s.pad);
      // The other character's words, which no callback may touch.
      set16(static_cast<uint16_t>(wram::Player_AttackWord + (s.ci() ^ 2)), 0x0003);
      set16(static_cast<uint16_t>(wram::Player_CharFlags + (s.ci() ^ 2)), 0x00FF);
    };
    const MachineOutcome o = run_fresh_callback(qel_listing::player_callbacks_standing, kRows, c.entry, s.slot, scene);
    const After want = model(c.entry, s);
    EXPECT_EQ(at(o, wram::Sprite_State + s.slot), want.state);
    EXPECT_EQ(at(o, wram::Sprite_State + s.partner()), want.partner_state);
    EXPECT_EQ(at(o, wram::Sprite_TargetXSpeed + s.slot), want.target);
    EXPECT_EQ(at(o, wram::Sprite_XSpeed + s.slot), want.x_speed);
    EXPECT_EQ(at(o, wram::Sprite_HitEvent + s.slot), want.hit_event);
    EXPECT_EQ(at(o, wram::Level_StatusFlags), want.events);
    EXPECT_EQ(at(o, static_cast<uint16_t>(wram::Player_AttackWord + s.ci())), want.action);
    EXPECT_EQ(at(o, static_cast<uint16_t>(wram::Player_CharFlags + s.ci())), want.flags);
    EXPECT_EQ(at(o, static_cast<uint16_t>(wram::Player_AttackWord + (s.ci() ^ 2))), 0x0003);
    EXPECT_EQ(at(o, static_cast<uint16_t>(wram::Player_CharFlags + (s.ci() ^ 2))), 0x00FF);
    std::vector<Call> got = calls_without_y(o);
    // The model gives 0 as the accumulator of other callees, so their logged value is blanked; for
    // kSetAnimation it is the animation number and has to match.
    for (Call& g : got) {
      if (g.callee != static_cast<uint16_t>(kSetAnimation)) g.a = 0;
    }
    EXPECT_EQ(got, want.calls);
    // From the pattern only the words the case changes (the standing choice
    // stub's state among them) may change.
    std::vector<qel_test::Cells> results;
    // A word that ends at its starting value is not listed.
    const auto changes = [&](uint16_t address, uint16_t after, uint16_t before) {
      if (after != before) results.push_back(qel_test::wram_cells(address));
    };
    changes(static_cast<uint16_t>(wram::Sprite_State + s.slot), want.state, kState);
    changes(static_cast<uint16_t>(wram::Sprite_State + s.partner()), want.partner_state, kPartnerState);
    changes(static_cast<uint16_t>(wram::Sprite_TargetXSpeed + s.slot), want.target, kTarget);
    changes(static_cast<uint16_t>(wram::Sprite_XSpeed + s.slot), want.x_speed, kXSpeed);
    changes(static_cast<uint16_t>(wram::Sprite_HitEvent + s.slot), want.hit_event, s.hit_event);
    changes(wram::Level_StatusFlags, want.events, s.events);
    changes(static_cast<uint16_t>(wram::Player_AttackWord + s.ci()), want.action, s.action);
    changes(static_cast<uint16_t>(wram::Player_CharFlags + s.ci()), want.flags, s.flags);
    // The callees' own words: the zone test's "direct-page word $4C = the
    // list address", the dash set-up's "DP $76 holds S meanwhile".
    std::vector<qel_test::Cells> scratch;
    // Scratch follows the expected calls, so a landing in the air, which makes none, is allowed no
    // change at $4C.
    for (const Call& call : want.calls) {
      if (call.callee == static_cast<uint16_t>(kZoneTest)) scratch.push_back(qel_test::dp_cells(0x4C));
      if (call.callee == static_cast<uint16_t>(kDashSetUp)) scratch.push_back(qel_test::dp_cells(0x76));
    }
    expect_fresh_callback_declared(qel_listing::player_callbacks_standing, kRows, c.entry, s.slot, scene,
                                   {.results = results, .scratch = scratch});
  }
}

}  // namespace
