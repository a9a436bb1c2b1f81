// The holder's side of a held actor: throw (event 8 and throw speeds by the
// held actor's own facing), release (event $10, speeds kept), hold notice
// (event 4, link kept) and the two carrying hooks (walk, turn, or back to
// the standing choice). Body against the interpreter with deadline cuts;
// effects against a model written from the stated steps.
#include "game/player_callbacks/player_callbacks_held_actor.bodies.h"
#include "game/player_callbacks/player_callbacks_held_actor.image.h"
#include "game/player_callbacks/tests/entry_fixture.h"

namespace {

using namespace entry_fixture;

// The same table goes to both runs of each case in the test below, so the outcome check and the
// declared-changes check cover the same routines.
const RoutineRow kRows[] = {
#include "game/player_callbacks/player_callbacks_held_actor.routine_rows.inc"
};

// These full 24-bit addresses serve as the entry to run and as the switch labels in the model.
constexpr uint32_t kThrow = 0xBE8EA7, kRelease = 0xBE8EE8, kNotice = 0xBE8E98, kCarryWalk = 0xBE9130,
                   kCarryTurn = 0xBE91B3;
// This lies apart from the holder slots 2 and 4 that the cases use, so holder and held actor never
// share a field word.
constexpr uint16_t kHeldSlot = 0x0010;

// One case's starting words. The defaults describe the first character holding the actor in
// kHeldSlot, facing bits clear, with no target speed; a held value of 0 means an empty link.
struct Scene {
  uint16_t slot = 2;
  uint16_t held = kHeldSlot;
  uint16_t held_oam = 0x0000, holder_oam = 0x0000, holder_target = 0x0000, holder_flags = 0x0000;
  // Byte index into the per-character words: slot 2 gives 0 and slot 4 gives 2. Because of that,
  // ci() ^ 2 is the other character's index, which holds for these two slots only.
  uint16_t ci() const { return static_cast<uint16_t>(slot - 2); }
};

// Initialised by position, so the throw branch of the model and the read-back in the test must
// both keep this field order.
struct Actor {
  uint16_t state, event, x_speed, target, y_speed, contact;
  bool operator==(const Actor&) const = default;
};
// Six distinct values, none of which a modelled step writes, so each expected write shows up as a
// change and a mixed-up field fails the comparison.
constexpr Actor kHeldBefore{0x0066, 0x0077, 0x0111, 0x0222, 0x0333, 0x0444};

// The defaults repeat what the scene writes before the run (state $0077, action word 5), so a
// branch of the model sets only what its routine changes. Altering one side means altering the
// other.
struct After {
  uint16_t holder_state = 0x0077, holder_target, held_link, action = 0x0005;
  Actor held = kHeldBefore;
  std::vector<Call> calls;
};

After model(uint32_t entry, const Scene& s) {
  After a;
  a.holder_target = s.holder_target;
  a.held_link = s.held;
  const auto request = [&](uint16_t anim) {
    a.calls.push_back({static_cast<uint16_t>(kSetAnimation), anim, s.slot, 0, a.holder_state});
  };
  // The call is logged before the state changes, so its entry still carries $0077; the new state
  // is the effect of the called routine's stub.
  const auto stand = [&] {
    a.calls.push_back({static_cast<uint16_t>(kStandingChoice), 0, s.slot, 0, a.holder_state});
    a.holder_state = kStandState;
  };
  // Bit 14 of the held actor's own attribute word decides the direction; the holder's word is not
  // consulted for a throw.
  const bool left = s.held_oam & 0x4000;
  switch (entry) {
    case kThrow:
      a.holder_state = 0;
      // The leftward speeds are the two's complement negatives of the rightward ones: $F000 is
      // -$1000 and $FC80 is -$0380. The vertical speed $FF00 is -$0100 both ways, the contact word
      // is cleared and the state is kept.
      if (s.held) a.held = {kHeldBefore.state, 8, static_cast<uint16_t>(left ? 0xF000 : 0x1000),
                            static_cast<uint16_t>(left ? 0xFC80 : 0x0380), 0xFF00, 0};
      // The link and the action word are cleared even with nothing held; only the writes to the
      // held actor depend on the link.
      a.held_link = 0;
      a.action = 0;
      break;
    case kRelease:
      a.holder_state = 0;
      if (s.held) a.held.event = 0x10;
      a.held_link = 0;
      a.action = 0;
      break;
    case kNotice:
      if (s.held) a.held.event = 4;
      break;
    case kCarryWalk:
      // This test comes before the look at the link: with bit 15 set and nothing held, the hook
      // makes no call and leaves the state alone.
      if (s.holder_flags & 0x8000) break;
      if (!s.held) {
        // Only the walk hook clears the action word here; the turn hook with nothing held goes to
        // the standing choice and leaves it at 5.
        a.action = 0;
        stand();
      } else if (s.holder_target) {
        request(0x49);
      }
      break;
    case kCarryTurn:
      if (s.holder_flags & 0x8000) break;
      if (!s.held) {
        stand();
      } else if (s.holder_target && ((s.holder_oam << 1) ^ s.holder_target) & 0x8000) {
        // Shifting the attribute word left moves its facing bit 14 to bit 15, over the sign of the
        // target speed. Attributes $4000 with target $0200 give $8000 ^ $0200 = $8200, bit 15 set,
        // so a turn is requested; attributes 0 with $0200 leave it clear. The separate test for
        // zero matters because $4000 with target 0 would also give $8000.
        request(0x4C);
      }
      break;
  }
  return a;
}

using Case = SceneCase<Scene>;

// Fields a case doesn't name keep the Scene defaults. Both partner cases leave the link empty, so
// they would fail if the flag were tested after the link.
const Case kCases[] = {
    {"throw, held actor facing right", kThrow, {}},
    {"throw, held actor facing left", kThrow, {.held_oam = 0x4000}},
    {"throw: the holder's facing plays no part", kThrow, {.slot = 4, .held_oam = 0x0000, .holder_oam = 0x4000}},
    {"throw with nothing held", kThrow, {.held = 0}},
    {"release", kRelease, {.held_oam = 0x4000}},
    {"release by the second character", kRelease, {.slot = 4}},
    {"release with nothing held", kRelease, {.held = 0}},
    {"hold notice", kNotice, {}},
    {"hold notice with nothing held", kNotice, {.slot = 4, .held = 0}},
    {"carrying walk with a target speed", kCarryWalk, {.holder_target = 0xFE00}},
    {"carrying walk standing still", kCarryWalk, {.holder_target = 0}},
    {"carrying walk with nothing held: the standing choice", kCarryWalk, {.slot = 4, .held = 0}},
    {"carrying walk as the partner", kCarryWalk, {.held = 0, .holder_target = 0x0200, .holder_flags = 0x8000}},
    {"carrying turn against the facing", kCarryTurn, {.holder_oam = 0x0000, .holder_target = 0xFE00}},
    {"carrying turn against the facing, left", kCarryTurn, {.slot = 4, .holder_oam = 0x4000, .holder_target = 0x0200}},
    {"carrying turn along the facing", kCarryTurn, {.holder_oam = 0x0000, .holder_target = 0x0200}},
    {"carrying turn standing still", kCarryTurn, {.holder_oam = 0x4000, .holder_target = 0}},
    {"carrying turn with nothing held: the standing choice", kCarryTurn, {.held = 0}},
    {"carrying turn as the partner", kCarryTurn, {.held = 0, .holder_target = 0xFE00, .holder_flags = 0x8000}},
};

TEST(HeldActorCallbacks, ThrowReleaseNoticeAndCarryingAsStated) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Scene& s = c.scene;
    // Used for both runs of a case, so it must set every word that the checks below rely on.
    const auto scene = [&] {
      // The other character holds nothing of its own.
      set16(static_cast<uint16_t>(wram::Player_HeldActorSlot + (s.ci() ^ 2)), 0x0014);
      // Differs from this character's 5, as $0014 differs from its link, so a write through the
      // wrong character index is noticed.
      set16(static_cast<uint16_t>(wram::Player_AttackWord + (s.ci() ^ 2)), 0x0009);
      set16(static_cast<uint16_t>(wram::Player_HeldActorSlot + s.ci()), s.held);
      set16(static_cast<uint16_t>(wram::Player_AttackWord + s.ci()), 0x0005);
      set16(wram::Sprite_State + s.slot, 0x0077);
      set16(wram::Sprite_OamAttr + s.slot, s.holder_oam);
      set16(wram::Sprite_TargetXSpeed + s.slot, s.holder_target);
      set16(wram::Sprite_Var1271 + s.slot, s.holder_flags);
      // Filled in even when the link is 0, which lets the nothing-held cases prove that this actor
      // stays untouched.
      set16(wram::Sprite_State + kHeldSlot, kHeldBefore.state);
      set16(wram::Sprite_HitEvent + kHeldSlot, kHeldBefore.event);
      set16(wram::Sprite_XSpeed + kHeldSlot, kHeldBefore.x_speed);
      set16(wram::Sprite_TargetXSpeed + kHeldSlot, kHeldBefore.target);
      set16(wram::Sprite_YSpeed + kHeldSlot, kHeldBefore.y_speed);
      set16(wram::Sprite_ContactFlags + kHeldSlot, kHeldBefore.contact);
      set16(wram::Sprite_OamAttr + kHeldSlot, s.held_oam);
    };
    const MachineOutcome o = run_fresh_callback(qel_listing::player_callbacks_held_actor, kRows, c.entry, s.slot, scene);
    const After want = model(c.entry, s);
    EXPECT_EQ(at(o, wram::Sprite_State + s.slot), want.holder_state);
    EXPECT_EQ(at(o, wram::Sprite_TargetXSpeed + s.slot), want.holder_target);
    EXPECT_EQ(at(o, static_cast<uint16_t>(wram::Player_HeldActorSlot + s.ci())), want.held_link);
    EXPECT_EQ(at(o, static_cast<uint16_t>(wram::Player_AttackWord + s.ci())), want.action);
    EXPECT_EQ(at(o, static_cast<uint16_t>(wram::Player_HeldActorSlot + (s.ci() ^ 2))), 0x0014);
    EXPECT_EQ(at(o, static_cast<uint16_t>(wram::Player_AttackWord + (s.ci() ^ 2))), 0x0009);
    const Actor held{at(o, wram::Sprite_State + kHeldSlot),       at(o, wram::Sprite_HitEvent + kHeldSlot),
                     at(o, wram::Sprite_XSpeed + kHeldSlot),      at(o, wram::Sprite_TargetXSpeed + kHeldSlot),
                     at(o, wram::Sprite_YSpeed + kHeldSlot),      at(o, wram::Sprite_ContactFlags + kHeldSlot)};
    EXPECT_TRUE(held == want.held);
    std::vector<Call> got = calls_without_y(o);
    // The standing choice's A is not part of the expectation, so it is zeroed to match the model;
    // for an animation request A is the number and stays compared.
    for (Call& g : got) {
      if (g.callee == static_cast<uint16_t>(kStandingChoice)) g.a = 0;
    }
    EXPECT_EQ(got, want.calls);
    if (c.entry == kNotice && s.held) {
      EXPECT_EQ(o.x, kHeldSlot) << "X is left on the held actor";
    }
    // From the pattern only the words the case changes (the standing
    // choice stub's state among them) may change.
    std::vector<qel_test::Cells> results;
    // Words whose expected value equals the starting one are left out. A release with nothing held
    // thus declares just the holder's state and action word, since its link goes from 0 to 0.
    const auto changes = [&](uint16_t address, uint16_t after, uint16_t before) {
      if (after != before) results.push_back(qel_test::wram_cells(address));
    };
    changes(static_cast<uint16_t>(wram::Sprite_State + s.slot), want.holder_state, 0x0077);
    changes(static_cast<uint16_t>(wram::Sprite_TargetXSpeed + s.slot), want.holder_target, s.holder_target);
    changes(static_cast<uint16_t>(wram::Player_HeldActorSlot + s.ci()), want.held_link, s.held);
    changes(static_cast<uint16_t>(wram::Player_AttackWord + s.ci()), want.action, 0x0005);
    changes(static_cast<uint16_t>(wram::Sprite_State + kHeldSlot), want.held.state, kHeldBefore.state);
    changes(static_cast<uint16_t>(wram::Sprite_HitEvent + kHeldSlot), want.held.event, kHeldBefore.event);
    changes(static_cast<uint16_t>(wram::Sprite_XSpeed + kHeldSlot), want.held.x_speed, kHeldBefore.x_speed);
    changes(static_cast<uint16_t>(wram::Sprite_TargetXSpeed + kHeldSlot), want.held.target, kHeldBefore.target);
    changes(static_cast<uint16_t>(wram::Sprite_YSpeed + kHeldSlot), want.held.y_speed, kHeldBefore.y_speed);
    changes(static_cast<uint16_t>(wram::Sprite_ContactFlags + kHeldSlot), want.held.contact, kHeldBefore.contact);
    // A second run of the same scene, which catches writes to words that the comparisons above
    // never read.
    expect_fresh_callback_declared(qel_listing::player_callbacks_held_actor, kRows, c.entry, s.slot, scene,
                                   {.results = results});
  }
}

}  // namespace
