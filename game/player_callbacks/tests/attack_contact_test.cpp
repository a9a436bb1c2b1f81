// The attack's contact hook: no touch, a touch of a player character, a
// defeat (event 1, action word 2, effect, freeze, chain step) and a
// throw-back (speeds by facing and heading, state $0F, mask 0, event 4 only
// for actors with mask bit 2, the countdown raised to $10 by the sign of the
// difference, the attack flag dropped, animation 8), also when the spawn
// finds no slot. Every run is the body against the interpreter on the same
// image; the expected words and calls are worked out from the stated steps.
#include "game/animation/animation_start_variants.bodies.h"
#include "game/animation/animation_start_variants.image.h"
#include "game/player_callbacks/tests/hooks_fixture.h"
#include "game/player_states/tests/contact_boxes.h"
#include "game/sound_driver/sound_driver_actor_sounds.bodies.h"
#include "game/sound_driver/sound_driver_actor_sounds.image.h"
#include "game/tests/real_animation.h"
#include "game/tests/real_callees.h"
#include "game/tests/real_spawns.h"
#include "testsupport/entry_states.h"

namespace {

using namespace hooks_fixture;

constexpr uint32_t kHook = 0xBE94A7;
constexpr uint32_t kHitbox = 0xBBA4D5, kScan = 0xBBA58D, kSpawn = 0xB5802F, kChain = 0xBFFA68;
// What the programmable stubs hand back: the scan's carry (bit 0) and slot,
// the spawn's carry.
constexpr uint16_t kScanHit = 0x1E80, kScanSlot = 0x1E82, kSpawnFails = 0x1E84;

// The spawn logs its template (Y) and leaves X and Y changed, as a spawn of
// a new actor does.
std::string attack_stubs() {
  return qel_test::logger_source() + logging_stub(kHitbox, true) +
         logging_stub(kScan, true, "LDA $" + hex4(kScanSlot) + "; STA $88; " + carry_from(kScanHit), qel_test::kSpoilAXY) +
         logging_stub(kSpawn, true, "LDX #$0040; LDY #$0040; " + carry_from(kSpawnFails), qel_test::kSpoilA,
                      qel_test::kLogY) +
         logging_stub(kChain, true) +
         logging_stub(kSetAnimation, true, animation_request_stub::kLeaves, animation_request_stub::kSpoils);
}

struct Scene {
  uint16_t slot = 2;
  bool hit = true;
  uint16_t found = 0x0010;
  uint16_t resists = 0x0000, mask = 0x0002;  // the touched actor's $109D and contact mask
  uint16_t x_speed = 0x0300, other_x_speed = 0x0100, oam = 0x0000;
  uint16_t countdown = 0x0005, flags = 0x0085;
  bool spawn_fails = false;
  uint16_t ci() const { return static_cast<uint16_t>(slot - 2); }
};

constexpr uint16_t kUntouched = 0x5A5A;

void apply(const Scene& s, CpuState& st) {
  const uint16_t ci = s.ci();
  set16(wram::Sprite_CurrentSlot, s.slot);
  set16(wram::Player_CharIndex, ci);
  set16(wram::Sprite_FreezeMode, 0x0000);
  set16(static_cast<uint16_t>(wram::Player_AttackWord + ci), 0x0001);
  set16(static_cast<uint16_t>(wram::PlayerChar_ImmunityTimer + ci), s.countdown);
  set16(static_cast<uint16_t>(wram::Player_CharFlags + ci), s.flags);
  set16(wram::Sprite_XSpeed + s.slot, s.x_speed);
  set16(wram::Sprite_TargetXSpeed + s.slot, kUntouched);
  set16(wram::Sprite_YSpeed + s.slot, 0xFD00);
  set16(wram::Sprite_OamAttr + s.slot, s.oam);
  set16(wram::Sprite_Var11A1 + s.slot, 0x00C1);
  set16(wram::Sprite_State + s.slot, 0x0011);
  set16(wram::Sprite_Var109D + s.found, s.resists);
  set16(wram::Sprite_Var11A1 + s.found, s.mask);
  set16(wram::Sprite_XSpeed + s.found, s.other_x_speed);
  set16(wram::Sprite_HitEvent + s.found, kUntouched);
  set16(wram::Sprite_Var15C9 + s.found, kUntouched);
  set16(kScanHit, s.hit ? 1 : 0);
  set16(kScanSlot, s.found);
  set16(kSpawnFails, s.spawn_fails ? 1 : 0);
  st.x = s.slot;
  st.a = 0x1111;
  st.y = 0x2222;
}

bool negative(uint16_t v) { return (v & 0x8000) != 0; }

struct After {
  uint16_t attack = 1, countdown, flags, freeze = 0;
  uint16_t x_speed, target = kUntouched, y_speed = 0xFD00, mask = 0x00C1, state = 0x0011;
  uint16_t event = kUntouched, source = kUntouched;
  std::vector<Call> calls;
};

After model(const Scene& s) {
  After a;
  a.countdown = s.countdown;
  a.flags = s.flags;
  a.x_speed = s.x_speed;
  const auto call = [&](uint32_t id, uint16_t acc) {
    a.calls.push_back({static_cast<uint16_t>(id), acc, s.slot, s.ci()});
  };
  call(kHitbox, 0);
  call(kScan, 0x0002);
  if (!s.hit || negative(static_cast<uint16_t>(s.found - 6))) return a;
  if (!(s.resists & 0x0002)) {
    a.event = 1;
    a.attack = 2;
    call(kSpawn, 0x884B);
    a.freeze = 0xFFFE;
    call(kChain, 0);
    return a;
  }
  a.y_speed = 0x0300;
  uint16_t speed = negative(static_cast<uint16_t>(s.x_speed ^ s.other_x_speed)) ? 0x0280 : 0x0200;
  if (!(s.oam & 0x4000)) speed = static_cast<uint16_t>(-speed);
  a.x_speed = a.target = speed;
  a.mask = 0;
  a.state = 0x000F;
  call(kSpawn, 0x884B);
  if (s.mask & 0x0004) {
    a.event = 4;
    a.source = s.slot;
  }
  a.attack = 0;
  if (negative(static_cast<uint16_t>(s.countdown - 0x10))) a.countdown = 0x10;
  a.flags &= 0xFF7F;
  call(kSetAnimation, 0x0008);
  return a;
}

struct Case {
  const char* name;
  std::function<void(Scene&)> change;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"no touch", [](Scene& s) { s.hit = false; }},
      {"the other player character in slot 4", [](Scene& s) { s.found = 4; }},
      {"the other player character in slot 2", [](Scene& s) {
         s.slot = 4;
         s.found = 2;
       }},
      {"defeat of the actor in slot 6", [](Scene& s) { s.found = 6; }},
      {"defeat by the second character", [](Scene& s) { s.slot = 4; }},
      {"defeat when the spawn finds no slot", [](Scene& s) { s.spawn_fails = true; }},
      {"defeat: only bit 1 of $109D resists", [](Scene& s) { s.resists = 0xFFFD; }},
      {"throw-back facing right, both moving right", [](Scene& s) { s.resists = 0x0002; }},
      {"throw-back facing left, head on", [](Scene& s) {
         s.resists = 0x0002;
         s.oam = 0x4000;
         s.x_speed = 0xFD00;
         s.other_x_speed = 0x0100;
       }},
      {"throw-back standing still against an actor moving left", [](Scene& s) {
         s.resists = 0x0002;
         s.x_speed = 0x0000;
         s.other_x_speed = 0xFF00;
       }},
      {"throw-back facing left and flipped, same heading", [](Scene& s) {
         s.resists = 0x0003;
         s.oam = 0xC000;
         s.x_speed = 0xFF00;
         s.other_x_speed = 0xFE00;
       }},
      {"throw-back off an actor with mask bit 2", [](Scene& s) {
         s.resists = 0x0002;
         s.mask = 0x0006;
       }},
      {"throw-back of the second character, mask bit 2, countdown $30", [](Scene& s) {
         s.slot = 4;
         s.resists = 0x0002;
         s.mask = 0x0004;
         s.countdown = 0x0030;
       }},
      {"throw-back with the countdown at $10 keeps it", [](Scene& s) {
         s.resists = 0x0002;
         s.countdown = 0x0010;
       }},
      {"throw-back with a negative countdown raises it", [](Scene& s) {
         s.resists = 0x0002;
         s.countdown = 0xFFF0;
       }},
      {"throw-back: $8005 less $10 is positive, so it stays", [](Scene& s) {
         s.resists = 0x0002;
         s.countdown = 0x8005;
       }},
      {"throw-back when the spawn finds no slot", [](Scene& s) {
         s.resists = 0x0002;
         s.mask = 0x0004;
         s.spawn_fails = true;
       }},
  };
  return table;
}

// The words the hook writes, against the model.
void expect_stated_words(const MachineOutcome& o, const Scene& s, const After& a) {
  const uint16_t ci = s.ci();
  EXPECT_EQ(at(o, wram::Player_AttackWord, ci), a.attack);
  EXPECT_EQ(at(o, wram::PlayerChar_ImmunityTimer, ci), a.countdown);
  EXPECT_EQ(at(o, wram::Player_CharFlags, ci), a.flags);
  EXPECT_EQ(at(o, wram::Sprite_FreezeMode), a.freeze);
  EXPECT_EQ(at(o, wram::Sprite_XSpeed, s.slot), a.x_speed);
  EXPECT_EQ(at(o, wram::Sprite_TargetXSpeed, s.slot), a.target);
  EXPECT_EQ(at(o, wram::Sprite_YSpeed, s.slot), a.y_speed);
  EXPECT_EQ(at(o, wram::Sprite_Var11A1, s.slot), a.mask);
  EXPECT_EQ(at(o, wram::Sprite_State, s.slot), a.state);
  EXPECT_EQ(at(o, wram::Sprite_HitEvent, s.found), a.event);
  EXPECT_EQ(at(o, wram::Sprite_Var15C9, s.found), a.source);
}

class AttackHookTest : public HooksTestWith<attack_stubs> {};

TEST_F(AttackHookTest, DefeatsOrThrowsBackAsStated) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Scene s;
    c.change(s);
    const MachineOutcome o = run(kHook, [s](CpuState& st) { apply(s, st); });
    const After a = model(s);
    expect_stated_words(o, s, a);
    // The hitbox and the chain step take nothing in A: only their place in
    // the order counts.
    std::vector<Call> got = calls(o);
    for (Call& call : got) {
      if (call.id == static_cast<uint16_t>(kHitbox) || call.id == static_cast<uint16_t>(kChain)) call.a = 0;
    }
    EXPECT_EQ(got, a.calls);
    // From the pattern only the stated words that the case changes may
    // change, and the scan's result, the found slot in DP $88.
    const After before = [&s] {
      After b;
      b.countdown = s.countdown;
      b.flags = s.flags;
      b.x_speed = s.x_speed;
      return b;
    }();
    std::vector<qel_test::Cells> results = {qel_test::dp_cells(0x88)};
    const auto changes = [&](uint16_t base, uint16_t index, uint16_t after, uint16_t old) {
      if (after != old) results.push_back(qel_test::field_cells(base, index));
    };
    changes(wram::Player_AttackWord, s.ci(), a.attack, before.attack);
    changes(wram::PlayerChar_ImmunityTimer, s.ci(), a.countdown, before.countdown);
    changes(wram::Player_CharFlags, s.ci(), a.flags, before.flags);
    changes(wram::Sprite_FreezeMode, 0, a.freeze, before.freeze);
    changes(wram::Sprite_XSpeed, s.slot, a.x_speed, before.x_speed);
    changes(wram::Sprite_TargetXSpeed, s.slot, a.target, before.target);
    changes(wram::Sprite_YSpeed, s.slot, a.y_speed, before.y_speed);
    changes(wram::Sprite_Var11A1, s.slot, a.mask, before.mask);
    changes(wram::Sprite_State, s.slot, a.state, before.state);
    changes(wram::Sprite_HitEvent, s.found, a.event, before.event);
    changes(wram::Sprite_Var15C9, s.found, a.source, before.source);
    expect_declared(kHook, [s](CpuState& st) { apply(s, st); }, {.results = results});
  }
}

TEST_F(AttackHookTest, DeadlineCutsEndAsTheWholeRun) {
  for (const char* name : {"no touch", "defeat of the actor in slot 6", "throw-back off an actor with mask bit 2",
                           "throw-back with a negative countdown raises it"}) {
    SCOPED_TRACE(name);
    Scene s;
    for (const Case& c : cases()) {
      if (std::string(c.name) == name) c.change(s);
    }
    expect_cuts(kHook, [s](CpuState& st) { apply(s, st); });
  }
}

// The hook with its callees real: the pose box of the character and the
// pose-box scan (contact_boxes.h: the touched actor in slot $10 overlaps
// the character's box through its halved pose; slot 8 and the other
// character overlap too but lie lower in the scan), the effect spawn in the
// high slot range (template $884B, a field store of its type), the defeat
// chain step (counter below 7: counted, sound effect 8 on the second
// alternate channel, 6 or 5 for Level_Type 5, through the sound start with
// the command handshake a stub; at 7 the extra life, a stub since it runs
// on into the life display, and nothing counted) and the player animation
// start with the engine. The words the hook writes are those of the stated
// model above; the callees' own effects are read back besides.
const qel_test::RoutineRow kRealCalleeRoutines[] = {
#include "game/animation/animation_start_variants.routine_rows.inc"
#include "game/player_callbacks/player_callbacks_attack_contact.routine_rows.inc"
#include "game/sound_driver/sound_driver_actor_sounds.routine_rows.inc"
};

TEST(AttackHookWithRealCalleesTest, TheScanFindsTheTouchedActorAndTheDefeatOrThrowBackRunsThroughTheRealCallees) {
  constexpr uint16_t kEffectType = 0x0078, kExtraLife = 0xA84B;
  struct Row {
    const char* name;
    Scene s;
    uint16_t counter, level_type;
    bool found = true;
  };
  const Row rows[] = {
      {"defeat", {}, 3, 0},
      {"defeat by the second character, Level_Type 5", {.slot = 4}, 6, 5},
      {"defeat with the counter at 7: the extra life", {}, 7, 0},
      {"defeat when the spawn finds no slot", {.spawn_fails = true}, 0, 0},
      {"throw-back facing left, head on, mask bit 2",
       {.resists = 0x0002, .mask = 0x0006, .x_speed = 0xFD00, .oam = 0x4000}, 3, 0},
      {"throw-back of the second character", {.slot = 4, .resists = 0x0003, .countdown = 0xFFF0}, 3, 0},
      {"only the other character overlaps", {.found = 0}, 3, 0, false},
  };
  qel_test::each_case_and_entry_state(rows, [&](const Row& r, const qel_test::EntryState& e) {
    qel_test::reset_runtime();
    DiffHarness h;
    qel_test::place_listings(h,
                             {&qel_listing::animation_start_variants, &qel_listing::player_callbacks_attack_contact,
                              &qel_listing::sound_driver_actor_sounds},
                             kRealCalleeRoutines);
    qel_test::place_real_animation_engine(h);
    qel_test::place_real_box_routines(h);
    contact_boxes::place_pose_box_table(h);
    qel_test::place_real_spawns(h);
    qel_test::put_spawn_template(h.rom(), 0x884B, {{wram::Sprite_Type, kEffectType}});
    qel_test::place_real_sound_starts(h);
    qel_test::place_stubs(h, {qel_test::Stub{.at = 0xB6A84B, .spoils = qel_test::kSpoilAll}});
    // Animation 8 (the second character's $70): one frame of 3, pose $0123.
    for (const uint16_t n : {0x08, 0x70}) h.rom().put16(0xBE8572 + 2 * n, 0xF020);
    h.rom().put(0xBEF020, {0x03, 0x23, 0x01});
    Scene s = r.s;
    if (!r.found) s.found = 0x0012;  // above the scan's actors, but far off
    h.on_start(qel_test::entered(e, [&r, s](CpuState& st) {
      using contact_boxes::box_actor;
      using contact_boxes::kBoxX;
      qel_test::free_actor_slots();
      const uint16_t other = static_cast<uint16_t>(s.slot ^ 6);
      box_actor(s.slot, s.slot == 2 ? 1 : 2, kBoxX, 0x0001);
      box_actor(other, other == 2 ? 1 : 2, kBoxX, 0x0002);
      box_actor(0x0008, 0x07, r.found ? kBoxX : kBoxX + 0x40, 0x0002);
      box_actor(s.found, 0x07, r.found ? kBoxX - 8 : kBoxX + 0x40, 0x0002);
      if (s.spawn_fails) {
        for (uint16_t slot = 30; slot <= 50; slot += 2) set16(wram::Sprite_Type + slot, 0x0077);
      }
      apply(s, st);
      set16(wram::Sound_ContactCounter, r.counter);
      set16(wram::Level_Type, r.level_type);
      set16(static_cast<uint16_t>(wram::Player_RequestedAnimation + s.ci()), 0x0030);
      st.db = 0xBE;
    }));
    const MachineOutcome o = qel_test::run_both(h, kHook, {.call_kind = kCallKindJsl});
    if (!r.found) s.hit = false;
    const After a = model(s);
    const uint16_t ci = s.ci();
    EXPECT_EQ(at(o, 0x00B6), s.slot) << "the box's owner";
    EXPECT_EQ(at(o, 0x00A6), contact_boxes::kBoxX - (s.oam & 0x4000 ? 0x10 : 0)) << "the pose box, mirrored facing left";
    expect_stated_words(o, s, a);
    EXPECT_EQ(at(o, wram::Sprite_HitEvent, 0x0008), 0);
    EXPECT_EQ(at(o, wram::Sprite_HitEvent, static_cast<uint16_t>(s.slot ^ 6)), 0);
    const std::vector<qel_test::Call> log = qel_test::read_calls(o.wram);
    if (!r.found) {
      EXPECT_TRUE(log.empty());
      EXPECT_EQ(at(o, wram::Sprite_Type, 30), 0);
      return;
    }
    EXPECT_EQ(at(o, wram::Sprite_Type, 30), s.spawn_fails ? 0x0077 : kEffectType);
    const bool defeat = (s.resists & 0x0002) == 0;
    if (!defeat) {
      EXPECT_TRUE(log.empty());
      EXPECT_EQ(at(o, wram::Sound_ContactCounter), r.counter);
      EXPECT_EQ(at(o, wram::Player_RequestedAnimation, ci), 0x0008);
      EXPECT_EQ(qel_test::actor_animation(o, s.slot), (qel_test::ActorAnimation{static_cast<uint16_t>(ci == 0 ? 0x08 : 0x70), 0x0123}));
      return;
    }
    EXPECT_EQ(at(o, wram::Player_RequestedAnimation, ci), 0x0030) << "no animation on a defeat";
    ASSERT_EQ(log.size(), 1u);
    if (r.counter >= 7) {
      EXPECT_EQ(log[0].tag, kExtraLife);
      EXPECT_EQ(at(o, wram::Sound_ContactCounter), 7);
      return;
    }
    EXPECT_EQ(at(o, wram::Sound_ContactCounter), r.counter + 1);
    EXPECT_EQ(log[0].tag, qel_test::kTagSoundCommand);
    EXPECT_EQ(log[0].words.at(1),
              static_cast<uint16_t>(qel_test::sound_channel(0xBFFB27, r.level_type) << 8 | 0x0008));
  });
}

}  // namespace
