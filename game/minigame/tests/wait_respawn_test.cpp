// The follow-up actor's spawn and the minigame controller's wait and
// respawn phases: the follow-up goes to the middle of the view, 16 pixels
// above it; both phases end when the awaited actor is in state 4, the
// respawn phase meanwhile brings back its two kept actors of type $24 after
// the delay, with the appearance effect and its sound. Frames through the
// controller's body without an interpreted instruction of the listings,
// the stated effects worked out here, and deadline cuts.
#include "game/minigame/tests/phases_fixture.h"
#include "game/tests/real_spawns.h"
#include "testsupport/declared_changes.h"

namespace minigame_phases {
namespace {

constexpr uint16_t kAwaited = 0x06;
constexpr uint16_t kFirstLink = wram::Sprite_Var13E9, kSecondLink = wram::Sprite_Var145D;
constexpr uint16_t kFirstTemplate = wram::Sprite_Var1491, kSecondTemplate = wram::Sprite_Var14C5;
constexpr uint16_t kFirstCount = wram::Sprite_Var14F9, kSecondCount = wram::Sprite_Animation;
constexpr uint16_t kDelay = wram::Sprite_SurfaceGap;  // $1631

class WaitRespawnTest : public PhaseTest {
 protected:
  void SetUp() override {
    PhaseTest::SetUp();
    scene(kPhaseRespawn);
  }
  void scene(uint16_t phase, bool pattern = false) {
    base_world(m, pattern);
    m.set(wram::Camera_X, 0x0100);
    m.set(wram::Camera_Y, 0x0120);
    m.set(wram::Level_YBase, 0x0200);
    m.set_field(wram::Minigame_Phase, kCtl, phase);
    actor(m, kAwaited, 0x0040);
    m.set_field(wram::Sprite_State, kAwaited, 3);
    m.set_field(wram::Sprite_Var1375, kCtl, kAwaited);
    m.set_field(kFirstTemplate, kCtl, 0xA001);
    m.set_field(kSecondTemplate, kCtl, 0xA002);
  }
  void kept(uint16_t slot, uint16_t link) {
    actor(m, slot, kKeptType);
    m.set_field(link, kCtl, slot);
  }
  uint16_t f(uint16_t base, uint16_t slot = kCtl) const { return m.field(base, slot); }
  // A frame of the controller: the actor loop makes it the current actor.
  void frame() {
    m.set(wram::Sprite_CurrentSlot, kCtl);
    run_native(h, blank, m, kBody, {});
  }
  // The log of a respawn of a kept actor into `slot`, spawned by the link
  // routine at `link_routine` from `tmpl`.
  static std::vector<std::pair<uint16_t, uint16_t>> respawn_log(uint32_t link_routine, uint16_t slot) {
    return {{tag(link_routine), 0}, {tag(kSpawnLow), slot}, {tag(kSpawnHigh), 30}, {tag(kSound), 0x26}};
  }
  std::vector<std::pair<uint16_t, uint16_t>> log_without_link_a() const {
    std::vector<std::pair<uint16_t, uint16_t>> out = tags_and_a(m);
    for (auto& [t, a] : out) {
      if (t == tag(kLinkSecond) || t == tag(kLinkThird)) a = 0;  // A is not an input there
    }
    return out;
  }
};

// Done when: the follow-up spawn runs natively, placed from the camera.
TEST_F(WaitRespawnTest, FollowUpAtTheMiddleAboveTheView) {
  const MachineOutcome o = run_native(h, blank, m, kFollowUp, {}, kCallKindJsr);
  EXPECT_EQ(m.log(), (std::vector<LoggedCall>{call(kSpawnLow, 0x08, kCtl, kFollowTemplate)}));
  EXPECT_EQ(f(wram::Sprite_XPos, 0x08), 0x0180);
  EXPECT_EQ(f(wram::Sprite_YPos, 0x08), 0x00F0);
  EXPECT_EQ(m(wram::Sprite_NewSlot), 0x08);
  // Wrapping words, and no slot free: the carry set, nothing placed.
  m.set(wram::Camera_X, 0xFFC0);
  m.set(wram::Camera_Y, 0x0300);
  m.clear_log();
  run_native(h, blank, m, kFollowUp, {}, kCallKindJsr);
  EXPECT_EQ(f(wram::Sprite_XPos, 0x0A), 0x0040);
  EXPECT_EQ(f(wram::Sprite_YPos, 0x0A), 0xFF10);
  fill_slots(m, 2, 30);
  const MachineOutcome none = run_native(h, blank, m, kFollowUp, {}, kCallKindJsr);
  EXPECT_EQ(none.flag_c, 1);
  EXPECT_EQ(m(wram::Sprite_NewSlot), 0);
  EXPECT_EQ(o.s, 0x01FF);
}

// From the pattern, the follow-up spawn changes only the new actor (what
// the spawn gives it and its place) and DP $86; the wait phase's end adds
// the controller's state and its two links.
TEST_F(WaitRespawnTest, FollowUpAndWaitEndChangeNothingElse) {
  using qel_test::field_cells;
  constexpr uint16_t kNew = 0x08;
  const std::vector<qel_test::Cells> spawned = {field_cells(wram::Sprite_Type, kNew),
                                                field_cells(wram::Sprite_Var15C9, kNew),
                                                field_cells(wram::Sprite_XPos, kNew),
                                                field_cells(wram::Sprite_YPos, kNew), qel_test::dp_cells(0x86)};
  for (const bool wait : {false, true}) {
    SCOPED_TRACE(wait ? "wait phase" : "follow-up");
    scene(kPhaseWait, true);
    m.set_field(wram::Sprite_Type, kNew, 0);  // the first free low slot
    m.set_field(wram::Sprite_State, kAwaited, 4);
    m.set_field(wram::Sprite_State, kCtl, 0);
    const MachineOutcome o = wait ? run_frame(h, m, kWait, {.y = kCtl})  // "Y = the controller's slot offset"
                                  : run_frame(h, m, kFollowUp, {}, kCallKindJsr);
    EXPECT_EQ(f(wram::Sprite_XPos, kNew), 0x0180);
    EXPECT_EQ(f(wram::Sprite_YPos, kNew), 0x00F0);
    qel_test::DeclaredChanges d{.results = spawned};
    if (wait) {
      EXPECT_EQ(f(wram::Sprite_State), 1);
      EXPECT_EQ(f(wram::Sprite_Var1375), kNew);
      EXPECT_EQ(f(kFirstLink), 0);
      for (const uint16_t w : {wram::Sprite_State, wram::Sprite_Var1375, kFirstLink}) {
        d.results.push_back(field_cells(w, kCtl));
      }
    }
    qel_test::expect_declared_changes(h, o, d);
  }
}

// Done when: the wait phase runs natively: only state 4 ends it.
TEST_F(WaitRespawnTest, WaitPhaseEndsOnStateFour) {
  scene(kPhaseWait);
  m.set_field(kFirstLink, kCtl, 0x0C);
  m.set_field(kSecondLink, kCtl, 0x0E);
  for (const uint16_t state : {uint16_t{3}, uint16_t{5}, uint16_t{4}}) {
    SCOPED_TRACE(state);
    m.set_field(wram::Sprite_State, kAwaited, state);
    frame();
    if (state != 4) {
      EXPECT_TRUE(m.log().empty());
      EXPECT_EQ(f(wram::Sprite_State), 0);
      continue;
    }
    EXPECT_EQ(m.log(), (std::vector<LoggedCall>{call(kSpawnLow, 0x08, kCtl, kFollowTemplate)}));
    EXPECT_EQ(f(wram::Sprite_State), 1);
    EXPECT_EQ(f(wram::Sprite_Var1375), 0x08);
    EXPECT_EQ(f(kFirstLink), 0);
    EXPECT_EQ(f(kSecondLink), 0x0E);
    EXPECT_EQ(f(wram::Sprite_XPos, 0x08), 0x0180);
    EXPECT_EQ(f(wram::Sprite_YPos, 0x08), 0x00F0);
  }
}

// Done when: the respawn phase runs natively. With the delay 3 a missing
// first actor is respawned in the third frame that finds it missing; its
// return in between stops the count, which goes on from where it was.
TEST_F(WaitRespawnTest, RespawnAfterTheDelay) {
  kept(0x08, kFirstLink);
  kept(0x0A, kSecondLink);
  m.set_field(kDelay, kCtl, 3);
  frame();
  EXPECT_TRUE(m.log().empty());
  EXPECT_EQ(f(kFirstCount), 0);
  m.set_field(wram::Sprite_Type, 0x08, 0);  // gone
  frame();
  EXPECT_EQ(f(kFirstCount), 2);
  frame();
  EXPECT_EQ(f(kFirstCount), 1);
  m.set_field(wram::Sprite_Type, 0x08, kKeptType);  // back
  frame();
  EXPECT_EQ(f(kFirstCount), 1);
  m.set_field(wram::Sprite_Type, 0x08, 0x0031);  // another type in its slot: missing
  frame();
  EXPECT_EQ(f(kFirstCount), 0);
  // Respawned into the first free low slot, 0x0C, with the effect at the
  // new actor and the sound; DP $82 the controller again.
  EXPECT_EQ(log_without_link_a(), respawn_log(kLinkSecond, 0x0C));
  EXPECT_EQ(m.log()[2].x, 0x0C);
  EXPECT_EQ(m.log()[0].y, 0xA001);
  EXPECT_EQ(f(kFirstLink), 0x0C);
  EXPECT_EQ(f(wram::Sprite_Var1375, 0x0C), kCtl);
  EXPECT_EQ(f(wram::Sprite_XPos, 30), f(wram::Sprite_XPos, 0x0C));
  EXPECT_EQ(m(wram::Sprite_CurrentSlot), kCtl);
  EXPECT_EQ(f(kSecondCount), 0);
  EXPECT_EQ(f(wram::Sprite_State), 0);
}

// Delays 1 and 0, the second actor, and failed spawns.
TEST_F(WaitRespawnTest, DelayOneZeroAndFailures) {
  // Delay 1: the first frame that finds the second actor missing respawns it.
  kept(0x08, kFirstLink);
  m.set_field(kDelay, kCtl, 1);
  frame();
  EXPECT_EQ(log_without_link_a(), respawn_log(kLinkThird, 0x0A));
  EXPECT_EQ(m.log()[0].y, 0xA002);
  EXPECT_EQ(f(kSecondLink), 0x0A);
  EXPECT_EQ(f(kSecondCount), 0);
  // Delay 0: loaded with 0 and counted down to $FFFF.
  SetUp();
  kept(0x08, kFirstLink);
  m.set_field(kDelay, kCtl, 0);
  frame();
  EXPECT_TRUE(m.log().empty());
  EXPECT_EQ(f(kSecondCount), 0xFFFF);
  frame();
  EXPECT_EQ(f(kSecondCount), 0xFFFE);
  // No free low slot: the count-down is left at 1, retried every frame,
  // without effect or sound.
  SetUp();
  kept(0x08, kFirstLink);
  m.set_field(kDelay, kCtl, 2);
  m.set_field(kSecondCount, kCtl, 1);
  fill_slots(m, 2, 30);
  for (int n = 0; n < 2; ++n) {
    m.clear_log();
    frame();
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{tag(kLinkThird), tag(kSpawnLow)}));
    EXPECT_EQ(f(kSecondCount), 1);
    EXPECT_EQ(f(kSecondLink), 0);
  }
}

// A new first actor in the slot that $145D named clears that link, and the
// second actor counts as missing in the same frame.
TEST_F(WaitRespawnTest, NewFirstActorTakesTheSecondsSlot) {
  m.set_field(kSecondLink, kCtl, 0x08);  // its actor has gone; slot 8 is free
  m.set_field(kDelay, kCtl, 2);
  m.set_field(kFirstCount, kCtl, 1);
  frame();
  EXPECT_EQ(f(kFirstLink), 0x08);
  EXPECT_EQ(f(kSecondLink), 0);
  EXPECT_EQ(f(kSecondCount), 1);  // loaded with 2, counted once
  EXPECT_EQ(m.tags(), (std::vector<uint16_t>{tag(kLinkSecond), tag(kSpawnLow), tag(kSpawnHigh), tag(kSound)}));
}

// The end: the respawn steps of the frame run first; $13E9 is cleared,
// $145D kept, the follow-up actor watched in $1375.
TEST_F(WaitRespawnTest, RespawnPhaseEnds) {
  kept(0x0A, kSecondLink);
  m.set_field(kDelay, kCtl, 1);
  m.set_field(wram::Sprite_State, kAwaited, 4);
  frame();
  EXPECT_EQ(m.tags(), (std::vector<uint16_t>{tag(kLinkSecond), tag(kSpawnLow), tag(kSpawnHigh), tag(kSound),
                                             tag(kSpawnLow)}));
  EXPECT_EQ(m.log()[4], call(kSpawnLow, 0x0C, kCtl, kFollowTemplate));
  EXPECT_EQ(f(wram::Sprite_State), 1);
  EXPECT_EQ(f(wram::Sprite_Var1375), 0x0C);
  EXPECT_EQ(f(kFirstLink), 0);
  EXPECT_EQ(f(kSecondLink), 0x0A);
  EXPECT_EQ(f(wram::Sprite_Type, 0x08), kKeptType);  // the first kept actor stays in play
}

// The presence check alone: the zero flag, then the type.
TEST_F(WaitRespawnTest, KeptActorCheck) {
  actor(m, 0x08, kKeptType);
  actor(m, 0x0A, 0x0025);
  struct Case {
    uint16_t y;
    bool z;
    uint8_t carry;
  };
  for (const Case c : {Case{0, true, 1}, Case{0x08, false, 0}, Case{0x0A, false, 1}, Case{0x0C, false, 1},
                       Case{0x08, true, 1}}) {
    SCOPED_TRACE(c.y);
    const MachineOutcome o = run_native(h, blank, m, kKeptThere, {.y = c.y, .z = c.z, .c = !c.carry},
                                        kCallKindJsr);
    EXPECT_EQ(o.flag_c, c.carry);
  }
}

TEST_F(WaitRespawnTest, DeadlineCuts) {
  for (const uint16_t phase : {kPhaseWait, kPhaseRespawn}) {
    SCOPED_TRACE(phase);
    scene(phase);
    m.set_field(kDelay, kCtl, 1);
    m.set_field(wram::Sprite_State, kAwaited, 4);
    const std::vector<uint32_t> yields = cut_everywhere(h, m, kBody, {}, 2400, 80);
    ASSERT_FALSE(yields.empty());
    EXPECT_EQ(yields.front(), kBody);
  }
}


// The follow-up spawn with the real spawn entry, slot allocator, graphics
// block claim and template interpreter in place of the stub (in both
// images, so the follow-up itself still runs without an interpreted
// instruction). The actor takes the lowest free slot of 2-28 and the
// highest free graphics block of 4-14; whatever position its template
// stores is replaced by the middle of the view and 16 above its top edge,
// read through the data bank $B5 that the spawn leaves (the carry then
// means nothing). A free slot without a free block is no spawn: the carry
// set, DP $86 the slot as the spawn leaves it, the slot free and nothing
// placed.
TEST_F(WaitRespawnTest, FollowUpThroughTheRealSpawnEntries) {
  for (DiffHarness* x : {&h, &blank}) {
    qel_test::place_real_spawns(*x);
    qel_test::put_spawn_template(x->rom(), kFollowTemplate,
                                 {{wram::Sprite_Type, 0x0065}, {wram::Sprite_XPos, 0x1111}, {wram::Sprite_YPos, 0x2222}});
  }
  struct Case {
    const char* what;
    uint16_t camera_x, camera_y;
    bool slots_full, blocks_full;
    uint16_t x, y;
  };
  const Case cases[] = {
      {"placed from the camera", 0x0100, 0x0120, false, false, 0x0180, 0x00F0},
      {"wrapping words", 0xFFC0, 0x0300, false, false, 0x0040, 0xFF10},
      {"no low slot free", 0x0100, 0x0120, true, false, 0, 0},
      {"no graphics block free", 0x0100, 0x0120, false, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scene(kPhaseRespawn);
    m.set(wram::Camera_X, c.camera_x);
    m.set(wram::Camera_Y, c.camera_y);
    m.set_field(wram::Sprite_Type, 0x08, 0x0055);  // the lowest free low slot is 0x0A
    if (c.slots_full) fill_slots(m, 2, 30);
    for (uint16_t block = 8; block <= 28; block += 2) m.set(wram::Sprite_GfxSlots + block, c.blocks_full ? 0x0006 : 0);
    m.set(wram::Sprite_GfxSlots + 28, 0x0006);  // block 14 taken: 13 is claimed
    const MachineOutcome o = run_native(h, blank, m, kFollowUp, {.x = 0x4444, .y = 0x5555}, kCallKindJsr);
    EXPECT_TRUE(m.log().empty());
    const bool spawned = !c.slots_full && !c.blocks_full;
    EXPECT_EQ(m(wram::Sprite_NewSlot), c.slots_full ? 0 : 0x0A);
    if (!spawned) {
      EXPECT_EQ(o.flag_c, 1);
      EXPECT_EQ(f(wram::Sprite_Type, 0x0A), c.slots_full ? 0x0055 : 0);
      EXPECT_NE(f(wram::Sprite_XPos, 0x0A), 0x1111);
      continue;
    }
    EXPECT_EQ(f(wram::Sprite_Type, 0x0A), 0x0065);
    EXPECT_EQ(f(wram::Sprite_Source, 0x0A), 0x8000);
    EXPECT_EQ(m(wram::Sprite_GfxSlots + 26), 0x0A);
    EXPECT_EQ(f(wram::Sprite_XPos, 0x0A), c.x);
    EXPECT_EQ(f(wram::Sprite_YPos, 0x0A), c.y);
    EXPECT_EQ(o.db, 0xB5);
  }
}

}  // namespace
}  // namespace minigame_phases
