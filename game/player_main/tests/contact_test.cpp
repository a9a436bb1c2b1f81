// Contact of a player character with the other actors: the approach and
// height gates, the frame's off switches, the stomp (bounce speeds by slot,
// event 1, immunity, flags, freeze, reward, effect) and the rebound (speeds
// by facing and heading, state $0F, class 0, event 4 for actors of class
// bit 2), and the throw of the held actor that every accepted contact
// makes first. Every run is the body against the interpreter on the same
// image; the effects are checked against a model written from the stated
// values.
#include "game/animation/animation_start_variants.bodies.h"
#include "game/animation/animation_start_variants.image.h"
#include "game/player_main/tests/contact_fixture.h"
#include "game/sound_driver/tests/sound_fixture.h"
#include "game/tests/real_animation.h"
#include "game/tests/real_callees.h"
#include "game/tests/real_spawns.h"

namespace {

using namespace contact_fixture;

constexpr uint32_t kContact = 0xBFA712, kThrow = 0xBFA86A;
constexpr uint16_t kOther = 0x0010, kHeld = 0x0018;
// The immunity timer (+ character index).
constexpr uint16_t kImmunityTimer = wram::PlayerChar_ImmunityTimer;

struct Scene {
  uint16_t slot = 2;
  uint16_t requested_anim = 0x0003, y_speed = 0xFC00, state_flags = 0x0000, contact = 0x0000, state = 0x0001;
  uint16_t x_speed = 0x0180, oam = 0x4000, immunity = 0x0000, flags = 0x0010;
  bool hit = true;
  uint16_t found = kOther, cand_top = 0x0100, bottom = 0x00F0;  // top - bottom = $10
  uint16_t throws_back = 0x0000, type = 0x0020, klass = 0x0003, other_x_speed = 0x0000;
  uint16_t held = 0, held_oam = 0x0000;
  uint16_t ci() const { return static_cast<uint16_t>(slot - 2); }
};

// The freeze mode, and the found actor's hit event and its source, before
// the test: bits in both bytes that the stores must replace.
constexpr uint16_t kFreezeBefore = 0x0101, kEventBefore = 0x0100, kSourceBefore = 0x0100;

void apply(const Scene& s) {
  const uint16_t ci = s.ci();
  set16(wram::Sprite_CurrentSlot, s.slot);
  set16(wram::Player_CharIndex, ci);
  set16(wram::Sprite_Var1271, 0x5555);  // the approach flag; cleared on entry
  set16(wram::Sprite_FreezeMode, kFreezeBefore);
  set16(static_cast<uint16_t>(wram::Player_RequestedAnimation + ci), s.requested_anim);
  set16(static_cast<uint16_t>(wram::Player_CharFlags + ci), s.flags);
  set16(static_cast<uint16_t>(kImmunityTimer + ci), s.immunity);
  set16(static_cast<uint16_t>(wram::Player_HeldActorSlot + ci), s.held);
  set16(wram::Sprite_YSpeed + s.slot, s.y_speed);
  set16(wram::Sprite_XSpeed + s.slot, s.x_speed);
  set16(wram::Sprite_TargetXSpeed + s.slot, 0x0123);
  set16(wram::Sprite_OamAttr + s.slot, s.oam);
  set16(wram::Sprite_Var1271 + s.slot, s.state_flags);
  set16(wram::Sprite_ContactFlags + s.slot, s.contact);
  set16(wram::Sprite_State + s.slot, s.state);
  set16(wram::Sprite_Var11A1 + s.slot, 0x0001);
  set16(wram::Sprite_Var109D + s.found, s.throws_back);
  set16(wram::Sprite_Type + s.found, s.type);
  set16(wram::Sprite_Var11A1 + s.found, s.klass);
  set16(wram::Sprite_XSpeed + s.found, s.other_x_speed);
  set16(wram::Sprite_HitEvent + s.found, kEventBefore);
  set16(wram::Sprite_Var15C9 + s.found, kSourceBefore);
  set16(wram::Sprite_OamAttr + kHeld, s.held_oam);
  for (const uint16_t base : {wram::Sprite_HitEvent, wram::Sprite_XSpeed, wram::Sprite_TargetXSpeed, wram::Sprite_YSpeed}) {
    set16(base + kHeld, 0x0077);
  }
  set16(kScanHit, s.hit ? 1 : 0);
  set16(kScanSlot, s.found);
  set16(kScanTop, s.cand_top);
  set16(kBoxBottom, s.bottom);
}

bool negative(uint16_t v) { return (v & 0x8000) != 0; }

// What the contact test leaves, from the stated steps.
struct After {
  uint16_t approach = 0, y_speed, x_speed, target_x, klass = 0x0001, state, immunity, flags, freeze = kFreezeBefore;
  uint16_t event = kEventBefore, source = kSourceBefore, held;
  uint16_t held_event = 0x0077, held_x = 0x0077, held_target = 0x0077, held_y = 0x0077;
  std::vector<Call> calls;
};

After model(const Scene& s) {
  const uint16_t ci = s.ci();
  After a;
  a.y_speed = s.y_speed;
  a.x_speed = s.x_speed;
  a.target_x = 0x0123;
  a.state = s.state;
  a.immunity = s.immunity;
  a.flags = s.flags;
  a.held = s.held;
  const auto call = [&](uint32_t id, uint16_t acc) { a.calls.push_back({static_cast<uint16_t>(id), acc, s.slot, ci}); };
  if (s.requested_anim != 0x17) {
    a.approach = 1;
    if (!negative(s.y_speed) && !negative(static_cast<uint16_t>(s.y_speed - 0x0140))) return a;
  }
  if (negative(s.state_flags) || (s.contact & 1)) return a;
  call(kNumberedHitbox, s.slot == 4 ? 0x12 : 0x09);
  call(kOverlapScan, s.state == 0x28 ? 0x0103 : 0x0003);
  if (!s.hit || negative(static_cast<uint16_t>(s.found - 6))) return a;
  if (a.approach && !negative(static_cast<uint16_t>(s.cand_top - s.bottom - 0x30))) return a;
  if (s.held) {
    a.held = 0;
    a.held_event = 8;
    a.held_x = a.held_target = (s.held_oam & 0x4000) ? 0xFB00 : 0x0500;
    a.held_y = 0xFF00;
  }
  const bool stomp = !(s.throws_back & 1) || (s.slot == 2 && (s.type == 0x06 || s.type == 0x2F || s.type == 0x46));
  if (stomp) {
    a.y_speed = s.slot == 2 ? 0x0720 : 0x0880;
    a.event = 1;
    a.source = s.slot;
    if (negative(static_cast<uint16_t>(s.immunity - 4))) a.immunity = 4;
    a.flags |= 0x0003;
    a.freeze = 0xFFFE;
    call(kSetAnimation, 0x17);
    call(kChainReward, 0);
    call(kSpawnEffect, 0x884B);
    return a;
  }
  a.y_speed = 0x0300;
  uint16_t speed = negative(static_cast<uint16_t>(s.x_speed ^ s.other_x_speed)) ? 0x0280 : 0x0200;
  if (!(s.oam & 0x4000)) speed = static_cast<uint16_t>(-speed);
  a.x_speed = a.target_x = speed;
  a.klass = 0;
  a.state = 0x0F;
  if (s.klass & 0x0004) {
    a.event = 4;
    a.source = s.slot;
    call(kChainReward, 0);
    if (negative(static_cast<uint16_t>(s.immunity - 0x10))) a.immunity = 0x10;
    call(kSpawnEffect, 0x884B);
  }
  call(kSetAnimation, 0x08);
  return a;
}

// The fields the model states, for both characters' and both actors' slots.
void expect_model_fields(const MachineOutcome& o, const Scene& s, const After& a) {
  const uint16_t ci = s.ci();
  EXPECT_EQ(at(o, wram::Sprite_Var1271), a.approach);
  EXPECT_EQ(at(o, wram::Sprite_YSpeed, s.slot), a.y_speed);
  EXPECT_EQ(at(o, wram::Sprite_XSpeed, s.slot), a.x_speed);
  EXPECT_EQ(at(o, wram::Sprite_TargetXSpeed, s.slot), a.target_x);
  EXPECT_EQ(at(o, wram::Sprite_Var11A1, s.slot), a.klass);
  EXPECT_EQ(at(o, wram::Sprite_State, s.slot), a.state);
  EXPECT_EQ(at(o, kImmunityTimer, ci), a.immunity);
  EXPECT_EQ(at(o, wram::Player_CharFlags, ci), a.flags);
  EXPECT_EQ(at(o, wram::Sprite_FreezeMode), a.freeze);
  EXPECT_EQ(at(o, wram::Sprite_HitEvent, s.found), a.event);
  EXPECT_EQ(at(o, wram::Sprite_Var15C9, s.found), a.source);
  EXPECT_EQ(at(o, wram::Player_HeldActorSlot, ci), a.held);
  EXPECT_EQ(at(o, wram::Sprite_HitEvent, kHeld), a.held_event);
  EXPECT_EQ(at(o, wram::Sprite_XSpeed, kHeld), a.held_x);
  EXPECT_EQ(at(o, wram::Sprite_TargetXSpeed, kHeld), a.held_target);
  EXPECT_EQ(at(o, wram::Sprite_YSpeed, kHeld), a.held_y);
}

// What the contact test may write (its "Written" list): the approach flag
// $1271; the character's speeds, collision class, state, immunity timer and
// flags; the other actor's hit event and its source; `Sprite_FreezeMode`;
// through the throw the held slot word and the held actor's event and
// speeds; and the box bottom, scan slot and candidate top the stubs hand
// back.
qel_test::DeclaredChanges contact_changes(const Scene& s) {
  using qel_test::field_cells;
  using qel_test::wram_cells;
  std::vector<qel_test::Cells> results = {
      wram_cells(wram::Sprite_Var1271), wram_cells(wram::Sprite_FreezeMode), wram_cells(kImmunityTimer + s.ci()),
      wram_cells(wram::Player_CharFlags + s.ci()), wram_cells(wram::Player_HeldActorSlot + s.ci()),
      field_cells(wram::Sprite_HitEvent, s.found), field_cells(wram::Sprite_Var15C9, s.found),
      qel_test::dp_cells(0x88), qel_test::dp_cells(0xAC), qel_test::dp_cells(0xB0)};
  for (const uint16_t base : {wram::Sprite_YSpeed, wram::Sprite_XSpeed, wram::Sprite_TargetXSpeed, wram::Sprite_Var11A1,
                              wram::Sprite_State}) {
    results.push_back(field_cells(base, s.slot));
  }
  for (const uint16_t base : {wram::Sprite_HitEvent, wram::Sprite_XSpeed, wram::Sprite_TargetXSpeed, wram::Sprite_YSpeed}) {
    results.push_back(field_cells(base, kHeld));
  }
  return {.results = results};
}

using Case = contact_fixture::SceneCase<Scene>;

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"stomp by the lead character", [](Scene&) {}},
      {"stomp by the second character", [](Scene& s) { s.slot = 4; }},
      {"stomp animation running: no speed or height gate", [](Scene& s) {
         s.requested_anim = 0x17;
         s.y_speed = 0x0400;
         s.cand_top = 0x0200;
       }},
      {"rising at $013F goes on", [](Scene& s) { s.y_speed = 0x013F; }},
      {"rising at $0140 makes no contact", [](Scene& s) { s.y_speed = 0x0140; }},
      {"rising at $7FFF makes no contact", [](Scene& s) { s.y_speed = 0x7FFF; }},
      {"rising at $0141 makes no contact", [](Scene& s) { s.y_speed = 0x0141; }},
      // A speed with bit 15 set is a fall, however large as an unsigned word.
      {"falling at $8140 goes on", [](Scene& s) { s.y_speed = 0x8140; }},
      {"falling at $FFFF goes on", [](Scene& s) { s.y_speed = 0xFFFF; }},
      {"flag bit 15 turns the test off", [](Scene& s) { s.state_flags = 0x8000; }},
      {"ground contact turns the test off", [](Scene& s) { s.contact = 0x0003; }},
      {"no overlap", [](Scene& s) { s.hit = false; }},
      {"the other player is found: nothing thrown", [](Scene& s) {
         s.found = 4;
         s.held = kHeld;
       }},
      {"slot offset 6 is an actor", [](Scene& s) { s.found = 6; }},
      {"height 47 makes contact", [](Scene& s) { s.cand_top = s.bottom + 47; }},
      {"height 48 makes none", [](Scene& s) { s.cand_top = s.bottom + 48; }},
      {"height 49 makes none", [](Scene& s) { s.cand_top = s.bottom + 49; }},
      // The sign of the 16-bit difference decides, not a signed comparison
      // of the two edges: top $7FFF less bottom $FFC0 less $30 is $800F,
      // negative, so contact (a true signed compare, 32767 - -64 > 48,
      // would make none).
      {"edges whose difference wraps make contact", [](Scene& s) {
         s.cand_top = 0x7FFF;
         s.bottom = 0xFFC0;
       }},
      // The approach gate is skipped while the stomp animation runs.
      {"stomp animation running: height 48 still makes contact", [](Scene& s) {
         s.requested_anim = 0x17;
         s.cand_top = s.bottom + 48;
       }},
      {"bottom above the top makes contact", [](Scene& s) { s.cand_top = s.bottom - 0x0200; }},
      {"state $28 widens the mask", [](Scene& s) { s.state = 0x28; }},
      {"immunity 3 becomes 4", [](Scene& s) { s.immunity = 3; }},
      {"immunity 5 stays", [](Scene& s) { s.immunity = 5; }},
      {"negative immunity becomes 4", [](Scene& s) { s.immunity = 0xFFFF; }},
      {"immunity 4 stays", [](Scene& s) { s.immunity = 4; }},
      {"immunity $8003 is negative and becomes 4", [](Scene& s) { s.immunity = 0x8003; }},
      {"slot offset 5 counts as a player character", [](Scene& s) { s.found = 5; }},
      {"stomp throws the held actor to the left", [](Scene& s) {
         s.held = kHeld;
         s.held_oam = 0x4000;
       }},
      {"stomp throws the held actor to the right", [](Scene& s) { s.held = kHeld; }},
      {"thrower of type 6 is stomped by the lead", [](Scene& s) {
         s.throws_back = 1;
         s.type = 0x06;
       }},
      {"thrower of type $2F is stomped by the lead", [](Scene& s) {
         s.throws_back = 0x0003;
         s.type = 0x2F;
       }},
      {"thrower of type $46 is stomped by the lead", [](Scene& s) {
         s.throws_back = 1;
         s.type = 0x46;
       }},
      {"thrower of type 6 throws the second character back", [](Scene& s) {
         s.slot = 4;
         s.throws_back = 1;
         s.type = 0x06;
       }},
      {"rebound, both still, facing left", [](Scene& s) {
         s.throws_back = 1;
         s.x_speed = 0;
         s.oam = 0x0000;
       }},
      {"rebound head on, facing right", [](Scene& s) {
         s.throws_back = 1;
         s.x_speed = 0x0200;
         s.other_x_speed = 0xFF00;
       }},
      {"rebound head on, facing left", [](Scene& s) {
         s.throws_back = 1;
         s.x_speed = 0xFE00;
         s.other_x_speed = 0x0100;
         s.oam = 0x0E00;
       }},
      {"rebound off a class-4 actor raises immunity 15", [](Scene& s) {
         s.throws_back = 1;
         s.klass = 0x0004;
         s.immunity = 0x000F;
       }},
      {"rebound off a class-4 actor keeps immunity $20", [](Scene& s) {
         s.slot = 4;
         s.throws_back = 1;
         s.klass = 0x0005;
         s.immunity = 0x0020;
         s.held = kHeld;
       }},
      {"rebound off a class-4 actor keeps immunity $10", [](Scene& s) {
         s.throws_back = 1;
         s.klass = 0x0004;
         s.immunity = 0x0010;
       }},
      {"rebound off a class-4 actor raises immunity $8010", [](Scene& s) {
         s.throws_back = 1;
         s.klass = 0x0004;
         s.immunity = 0x8010;
       }},
      {"rebound without class bit 2 keeps immunity 3", [](Scene& s) {
         s.throws_back = 1;
         s.type = 0x2F;
         s.slot = 4;
         s.immunity = 3;
       }},
  };
  return table;
}

class ContactOutcomeTest : public ContactTest {};

TEST_F(ContactOutcomeTest, StompAndReboundFollowTheStatedSteps) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Scene s;
    c.change(s);
    const MachineOutcome o = run(kContact, [s](CpuState& st) {
      apply(s);
      st.a = 0x7777;
      st.x = 0x6666;
      st.y = 0x6666;
      st.flag_c = 1;  // a carry and overflow the steps must not rely on
      st.flag_v = 1;
    });
    const After a = model(s);
    expect_model_fields(o, s, a);
    // The chain reward's A is not stated: only its place in the order counts.
    std::vector<Call> got = calls(o);
    for (Call& call : got) {
      if (call.id == static_cast<uint16_t>(kChainReward)) call.a = 0;
    }
    EXPECT_EQ(got, a.calls);
    run_declared(kContact, [s](CpuState&) { apply(s); }, contact_changes(s));
  }
}

// The stomp rumble of the desktop front-end recognises a stomp by these two
// speeds alone, so they are fixed per slot whatever the actor stomped on.
TEST_F(ContactOutcomeTest, StompSpeedsAreFixedPerSlot) {
  for (const uint16_t slot : {2, 4}) {
    for (const uint16_t y_speed : {0xFFFF, 0xF800, 0x0000, 0x013F}) {
      SCOPED_TRACE(testing::Message() << "slot " << slot << " Y speed " << y_speed);
      Scene s;
      s.slot = slot;
      s.y_speed = y_speed;
      const MachineOutcome o = run(kContact, [s](CpuState&) { apply(s); });
      EXPECT_EQ(at(o, wram::Sprite_YSpeed, slot), slot == 2 ? 0x0720 : 0x0880);
      EXPECT_EQ(at(o, wram::Sprite_State, slot), 0x0001);
    }
  }
}

// The throw alone: nothing held changes nothing; a held actor is let go
// with event 8 and its speeds; carry clear and X the held slot on return.
TEST_F(ContactOutcomeTest, ThrowOfTheHeldActor) {
  struct Row {
    uint16_t char_index, held, held_oam;
  };
  for (const Row r : {Row{0, 0, 0}, Row{2, 0, 0x4000}, Row{0, kHeld, 0x4000}, Row{2, kHeld, 0x0000}, Row{2, 0x1A, 0xC000}}) {
    SCOPED_TRACE(testing::Message() << "index " << r.char_index << " held " << r.held << " oam " << r.held_oam);
    Scene s;
    s.slot = static_cast<uint16_t>(r.char_index + 2);
    const MachineOutcome o = run(kThrow, [s, r](CpuState& st) {
      apply(s);
      set16(static_cast<uint16_t>(wram::Player_HeldActorSlot + r.char_index), r.held);
      for (const uint16_t base : {wram::Sprite_HitEvent, wram::Sprite_XSpeed, wram::Sprite_TargetXSpeed, wram::Sprite_YSpeed}) {
        set16(static_cast<uint16_t>(base + 0x1A), 0x0077);
      }
      if (r.held) set16(static_cast<uint16_t>(wram::Sprite_OamAttr + r.held), r.held_oam);
      st.x = 0x6666;
      st.flag_c = 1;
    });
    EXPECT_EQ(o.flag_c, 0);
    EXPECT_EQ(at(o, wram::Player_HeldActorSlot, r.char_index), 0);
    EXPECT_TRUE(calls(o).empty());
    if (!r.held) {
      EXPECT_EQ(o.x, 0x6666);
      EXPECT_EQ(at(o, wram::Sprite_HitEvent, kHeld), 0x0077);
      continue;
    }
    EXPECT_EQ(o.x, r.held);
    EXPECT_EQ(at(o, wram::Sprite_HitEvent, r.held), 8);
    const uint16_t speed = (r.held_oam & 0x4000) ? 0xFB00 : 0x0500;
    EXPECT_EQ(at(o, wram::Sprite_XSpeed, r.held), speed);
    EXPECT_EQ(at(o, wram::Sprite_TargetXSpeed, r.held), speed);
    EXPECT_EQ(at(o, wram::Sprite_YSpeed, r.held), 0xFF00);
  }
}

// A frame deadline anywhere in a stomp with a throw, a rebound with the
// event, or an early return ends as the whole interpreted run.
TEST_F(ContactOutcomeTest, DeadlineCutsEndAsTheWholeRun) {
  for (const char* name : {"stomp throws the held actor to the left", "rebound off a class-4 actor keeps immunity $20",
                           "height 48 makes none", "rising at $0140 makes no contact"}) {
    SCOPED_TRACE(name);
    const Scene s = scene_named(cases(), name);
    expect_cuts(kContact, [s](CpuState&) { apply(s); });
  }
  Scene held;
  held.held = kHeld;
  expect_cuts(kThrow, [held](CpuState&) { apply(held); });
}

// With every callee real: the numbered box and the box core, the overlap
// scan over the pose boxes, the animation start and engine, the chain
// reward through the sound-effect start and the command handshake against
// the scripted sound processor, and the effect spawn with its slot and
// graphics block. The character's box (records 9 and $12: 64 high from its
// Y down) and the candidate's (pose 8: 16 wide, 16 high from its Y down)
// decide the scan and the height gate; the outcome is the stub-based
// model's, with the animation started in the character's own numbering,
// effect 8 sent on the level type's channel and the effect actor in the
// first free slot of its range.
const qel_test::RoutineRow kRealContactRoutines[] = {
#include "game/animation/animation_engine.routine_rows.inc"
#include "game/animation/animation_start_variants.routine_rows.inc"
#include "game/player_main/player_main_contact.routine_rows.inc"
};

class ContactWithRealCalleesTest : public ::testing::Test {
 protected:
  DiffHarness h;
  static constexpr uint16_t kX = 0x0200, kY = 0x0100, kBottom = kY - 0x40, kEffectType = 0x0078, kEffect = 0x001E;

  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::place_listings(h, {&qel_listing::player_main_contact, &qel_listing::animation_engine,
                                 &qel_listing::animation_start_variants},
                             kRealContactRoutines);
    qel_test::place_real_box_routines(h);
    qel_test::place_pose_boxes(h, {8}, {0xFFF8, 0x0000, 0x0010, 0x0010});
    for (const uint16_t record : {0x09, 0x12}) {
      h.place(qel_test::words_source(0xBBA428 + 8 * record, {0xFFF8, 0x0000, 0x0010, 0x0040}));
    }
    qel_test::place_real_spawns(h);
    qel_test::put_spawn_template(h.rom(), 0x884B, {{wram::Sprite_Type, kEffectType}});
    sound_test::place(h, {&qel_listing::sound_driver_actor_sounds, &qel_listing::sound_driver_sfx,
                          &qel_listing::sound_driver_command});
    sound_test::add_sound_routines(h);
    // Animations $17 and 8 of both characters: one frame each, the pose
    // naming the number.
    uint16_t at_script = 0xF800;
    for (const uint16_t n : {0x17, 0x7F, 0x08, 0x70}) {
      h.rom().put16(0xBE8572 + 2 * n, at_script);
      h.place(qel_test::frame_script_source(0xBE0000u + at_script, {{0x7F, qel_test::real_animation_pose(n)}}));
      at_script = static_cast<uint16_t>(at_script + 0x10);
    }
  }
};

TEST_F(ContactWithRealCalleesTest, StompAndReboundWithTheRealBoxesSoundAndSpawn) {
  struct Row {
    const char* scene;
    uint16_t level_type;
  };
  const Row rows[] = {
      {"stomp by the lead character", 0},
      {"stomp by the second character", 5},
      {"height 47 makes contact", 0},
      {"height 48 makes none", 0},
      // (Class bit 2 alone is never found by the scan's mask 3: bit 0 too.)
      {"rebound off a class-4 actor keeps immunity $20", 5},
      {"rebound head on, facing left", 0},
      {"stomp throws the held actor to the left", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.scene);
    Scene s = scene_named(cases(), r.scene);
    s.bottom = kBottom;
    if (s.cand_top == Scene{}.cand_top) s.cand_top = kBottom + 0x20;
    else s.cand_top = static_cast<uint16_t>(kBottom + (s.cand_top - Scene{}.bottom));
    h.on_start([s, r](CpuState& st) {
      sound_test::PortResponder::install(0x29, 0xBB);
      g_ram[wram::Sound_CommandToken] = 0x29;
      qel_test::free_actor_slots();
      apply(s);
      set16(wram::Sprite_Type + s.slot, 1);
      set16(wram::Sprite_XPos + s.slot, kX);
      set16(wram::Sprite_YPos + s.slot, kY);
      set16(wram::Sprite_Type + s.found, s.type);
      set16(wram::Sprite_XPos + s.found, kX + 4);
      set16(wram::Sprite_YPos + s.found, s.cand_top);
      set16(wram::Sprite_Pose + s.found, 8);
      set16(wram::Sprite_OamAttr + s.found, 0x0000);
      set16(wram::Level_Type, r.level_type);
      set16(0x1E17, 0x0000);
      st.a = 0x7777;
      st.x = st.y = 0x6666;
      st.flag_c = 1;
    });
    const MachineOutcome o = sound_test::run_both_with_ports(h, kContact, {.call_kind = kCallKindJsr});
    const After a = model(s);
    const uint16_t ci = s.ci();
    expect_model_fields(o, s, a);
    const auto called = [&a](uint32_t id) {
      return std::any_of(a.calls.begin(), a.calls.end(), [id](const Call& c) { return c.id == static_cast<uint16_t>(id); });
    };
    const bool rewarded = called(kChainReward), spawned = called(kSpawnEffect);
    uint16_t anim = 0;
    for (const Call& c : a.calls) {
      if (c.id == static_cast<uint16_t>(kSetAnimation)) anim = c.a;
    }
    if (anim != 0) {
      EXPECT_EQ(qel_test::actor_animation(o, s.slot), qel_test::started_player_animation(anim, ci));
    } else {
      EXPECT_EQ(at(o, wram::Sprite_Animation, s.slot), 0);
    }
    EXPECT_EQ(at(o, 0x1E17), rewarded ? 1 : 0) << "the chain count";
    const std::vector<sound_test::PortResponder::Transfer> t = sound_test::PortResponder::transfers();
    ASSERT_EQ(t.size(), rewarded ? 1u : 0u);
    if (rewarded) {
      EXPECT_EQ(t[0].data, 0x08);
      EXPECT_EQ(t[0].address, qel_test::sound_channel(0xBFFB27, r.level_type));
    }
    EXPECT_EQ(at(o, wram::Sprite_Type, kEffect), spawned ? kEffectType : 0);
  }
}

}  // namespace
