// The steel keg's carrying and event steps and the partner release, each
// entered by JSR as the keg's states enter them, interpreted and as
// bodies from the same machine, against the effects worked out here: the
// follow step (offset counted in the keg's facing before the holder's flip
// bits are copied), the loose and held event steps by event, type and
// holder, the put-down's surface test, the release of the other character
// with its approach fields, and frame deadlines through all of them.
#include <gtest/gtest.h>

#include "game/buddies_barrels_cannons/tests/actor_table_check.h"
#include "game/buddies_barrels_cannons/tests/keg_carry_fixture.h"
#include "game/tests/real_animation_starts.h"
#include "game/tests/real_callees.h"
#include "game/tests/real_terrain.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace keg_carry;

class KegCarryTest : public KegTest {
 protected:
  uint16_t f(uint16_t base, uint16_t slot = kKeg) const { return m.field(base, slot); }
  void expect_only_event_cleared(const Machine& before) const { bbc_checks::expect_only_event_cleared(before, m, kKeg); }
};

// The keg sits at its holder plus the offsets, on the side of its own
// facing; the holder's flip bits arrive after the placement.
TEST_F(KegCarryTest, FollowStepPlacesTheKegByItsOwnFacingAndCopiesTheHoldersFlipBits) {
  struct Case {
    uint16_t holder, keg_attr, holder_attr, off_x, off_y;
  };
  const Case cases[] = {
      {kLead, 0x3A05, 0x3400, 0x0008, 0x0010}, {kLead, 0x7A05, 0x3400, 0x0008, 0x0010},
      {kLead, 0x3A05, 0xC000, 0x0008, 0xFFF0}, {kCarrier, 0xFFFF, 0x0000, 0xFFF8, 0x0000},
      {kSecond, 0x4000, 0x4000, 0x0400, 0x0000},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "holder " << k.holder << " keg attr " << k.keg_attr);
    m = Machine{};
    held(1, k.holder, k.off_x, k.off_y);
    m.set_field(wram::Sprite_OamAttr, kKeg, k.keg_attr);
    m.set_field(wram::Sprite_OamAttr, k.holder, k.holder_attr);
    const uint16_t hx = f(wram::Sprite_XPos, k.holder), hy = f(wram::Sprite_YPos, k.holder);
    const MachineOutcome o = call(kFollow);
    const bool left = (k.keg_attr & 0x4000) != 0;
    EXPECT_EQ(f(wram::Sprite_XPos), static_cast<uint16_t>(left ? hx - k.off_x : hx + k.off_x));
    EXPECT_EQ(f(wram::Sprite_YPos), static_cast<uint16_t>(hy + k.off_y));
    EXPECT_EQ(f(wram::Sprite_OamAttr), static_cast<uint16_t>((k.holder_attr & 0xC000) | (k.keg_attr & 0x3FFF)));
    EXPECT_EQ(f(wram::Sprite_OamAttr, k.holder), k.holder_attr);
    EXPECT_EQ(o.a, k.holder);
    EXPECT_EQ(o.y, k.holder);
    EXPECT_EQ(o.x, kKeg);
    // From the pattern: the keg's position and attribute word alone.
    m = Machine{};
    m.fill_with_pattern();
    held(1, k.holder, k.off_x, k.off_y);
    m.set_field(wram::Sprite_OamAttr, kKeg, k.keg_attr);
    m.set_field(wram::Sprite_OamAttr, k.holder, k.holder_attr);
    m.set_field(wram::Sprite_XPos, k.holder, hx);
    m.set_field(wram::Sprite_YPos, k.holder, hy);
    qel_test::expect_declared_changes(h, call(kFollow),
                                      {.results = {qel_test::field_cells(wram::Sprite_XPos, kKeg),
                                                   qel_test::field_cells(wram::Sprite_YPos, kKeg),
                                                   qel_test::field_cells(wram::Sprite_OamAttr, kKeg)}});
    EXPECT_EQ(f(wram::Sprite_YPos), static_cast<uint16_t>(hy + k.off_y));
  }
}

// The loose keg's events: $10 picks up every type in every state; a thrown
// type-$26 barrel ignores the rest; any other event knocks the keg loose.
TEST_F(KegCarryTest, LooseEventStepPicksUpIgnoresOnAThrownBarrelAndKnocksLoose) {
  enum Outcome { kNone, kPicked, kIgnored, kLoose };
  struct Case {
    uint16_t type, state, event;
    Outcome out;
  };
  const Case cases[] = {
      {0x22, 0, 0x0000, kNone},    {0x22, 0, 0x0010, kPicked},  {0x24, 3, 0x0010, kPicked},
      {0x26, 2, 0x0010, kPicked},  {0x27, 4, 0x0010, kPicked},  {0x26, 2, 0x0008, kIgnored},
      {0x26, 2, 0x8000, kIgnored}, {0x26, 3, 0x0008, kLoose},   {0x22, 2, 0x0008, kLoose},
      {0x27, 2, 0x0020, kLoose},   {0x22, 5, 0x0001, kLoose},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "type " << k.type << " state " << k.state << " event " << k.event);
    m = Machine{};
    keg(k.state, k.type);
    m.set_field(wram::Sprite_HitEvent, kKeg, k.event);
    const Machine before = m;
    const MachineOutcome o = call(kLooseEvents);
    EXPECT_EQ(o.flag_c, (k.out == kPicked || k.out == kLoose) ? 1 : 0);
    EXPECT_EQ(f(wram::Sprite_HitEvent), 0);
    if (k.out == kNone || k.out == kIgnored) {
      expect_only_event_cleared(before);
      continue;
    }
    const std::vector<Call> want_log = {
        {kTagBarrelAnim, static_cast<uint16_t>(k.out == kPicked ? 0x00D7 : 0x00DD), kKeg}};
    EXPECT_EQ(m.log(), want_log);
    EXPECT_EQ(f(wram::Sprite_Animation), (k.out == kPicked ? 0x00D7 : 0x00DD) + k.type - 0x22);
    if (k.out == kPicked) {
      EXPECT_EQ(f(wram::Sprite_State), 1);
      EXPECT_EQ(f(wram::Sprite_Var11A1), 0x0050 & 0xFFAF);
      EXPECT_EQ(f(wram::Sprite_Var1491), 0xFFFF);
      EXPECT_EQ(f(wram::Sprite_YSpeed), 0);
      EXPECT_EQ(f(wram::Sprite_Var14C5), 0x0077);
      EXPECT_EQ(f(wram::Sprite_XSpeed), 0x0200);
    } else {
      EXPECT_EQ(f(wram::Sprite_State), 7);
      EXPECT_EQ(f(wram::Sprite_Var11A1), 0);
      EXPECT_EQ(f(wram::Sprite_Var14C5), 0);
      EXPECT_EQ(f(wram::Sprite_Var1491), 0x1234);
      EXPECT_EQ(f(wram::Sprite_YSpeed), 0x0300);
    }
  }
}

// Put down: the offset position unless the probe finds no surface or one
// above the keg, then the holder's own position; the keg rests facing
// right at its depth with no speed, open to a new pick-up.
TEST_F(KegCarryTest, PutDownKeepsTheOffsetPositionOnlyOverASurfaceAtOrBelowTheKeg) {
  struct Case {
    uint16_t type, surface, holder_attr;
    bool at_holder;
  };
  // The offset position is $0308, $0090 (holder $0300, $0080; offsets 8, $10).
  const Case cases[] = {
      {0x22, 0x8000, 0x3400, true},  {0x22, 0xFFFF, 0x3400, true},  {0x22, 0x0091, 0x3400, true},
      {0x22, 0x7FF0, 0x3400, true},  {0x22, 0x0090, 0x3400, false}, {0x22, 0x0040, 0x3400, false},
      {0x22, 0x0000, 0x7400, false}, {0x26, 0x0090, 0x3400, false}, {0x27, 0x0091, 0x7400, true},
      {0x24, 0x0010, 0x0000, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "type " << k.type << " surface " << k.surface);
    m = Machine{};
    held(1, kLead, 0x0008, 0x0010, k.type);
    m.set_field(wram::Sprite_OamAttr, kLead, k.holder_attr);
    m.set_field(wram::Sprite_HitEvent, kKeg, 0x0010);
    m.set(kSurface, k.surface);
    const MachineOutcome o = call(kHeldEvents);
    EXPECT_EQ(o.flag_c, 1);
    EXPECT_EQ(f(wram::Sprite_HitEvent), 0);
    EXPECT_EQ(f(wram::Sprite_XPos), k.at_holder ? 0x0300 : 0x0308);
    EXPECT_EQ(f(wram::Sprite_YPos), k.at_holder ? 0x0080 : 0x0090);
    EXPECT_EQ(f(wram::Sprite_Var13E9), k.at_holder ? 0 : 0x0008);
    EXPECT_EQ(f(wram::Sprite_Var145D), k.at_holder ? 0 : 0x0010);
    EXPECT_EQ(f(wram::Sprite_ContactFlags), 0x0101);
    EXPECT_EQ(f(wram::Sprite_State), k.type == 0x27 ? 4 : 0);
    EXPECT_EQ(f(wram::Sprite_Var1491), k.type == 0x27 ? 0x0050 : 0x1234);
    EXPECT_EQ(f(wram::Sprite_XSpeed), 0);
    EXPECT_EQ(f(wram::Sprite_TargetXSpeed), 0);
    EXPECT_EQ(f(wram::Sprite_YSpeed), 0);
    EXPECT_EQ(f(wram::Sprite_CurrentOamZ), k.type == 0x26 ? 0x00C9 : 0x00C8);
    EXPECT_EQ(f(wram::Sprite_Var11A1), 0x0010);
    // The holder's flips arrive by the follow step; the put-down clears bit 14.
    EXPECT_EQ(f(wram::Sprite_OamAttr), ((k.holder_attr & 0xC000) | 0x3A05) & 0xBFFF);
    EXPECT_EQ(f(wram::Sprite_Animation), 0x00D1 + k.type - 0x22);
    const std::vector<uint16_t> tags = {kTagSurface, kTagBarrelAnim};
    EXPECT_EQ(m.tags(), tags);
    EXPECT_EQ(m.log()[0].value, kKeg);  // the probe's X: the keg
    EXPECT_EQ(m.log()[0].extra, kKeg);
  }
}

// Thrown, event 4 and knocked loose, by holder and type; no event leaves
// everything alone.
TEST_F(KegCarryTest, HeldEventStepThrowsByHolderSendsEventFourToStateSixAndKnocksLoose) {
  struct Case {
    uint16_t type, holder, event;
  };
  const Case cases[] = {
      {0x22, kLead, 0x0008},    {0x22, kSecond, 0x0008}, {0x22, 0x0006, 0x0008}, {0x24, kCarrier, 0x0008},
      {0x26, kLead, 0x0008},    {0x26, kCarrier, 0x0008}, {0x22, kLead, 0x0004},  {0x27, kCarrier, 0x0004},
      {0x22, kLead, 0x0080},    {0x26, kCarrier, 0x0020}, {0x22, kLead, 0x0001},  {0x22, kLead, 0x0000},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "type " << k.type << " holder " << k.holder << " event " << k.event);
    m = Machine{};
    held(1, k.holder, 0x0008, 0x0010, k.type);
    m.set(wram::Level_StatusFlags, 0x0041);
    m.set_field(wram::Sprite_HitEvent, kKeg, k.event);
    const Machine before = m;
    const MachineOutcome o = call(kHeldEvents);
    EXPECT_EQ(f(wram::Sprite_HitEvent), 0);
    if (k.event == 0) {
      EXPECT_EQ(o.flag_c, 0);
      expect_only_event_cleared(before);
      continue;
    }
    EXPECT_EQ(o.flag_c, 1);
    const bool player = k.holder == kLead || k.holder == kSecond;
    const uint16_t hx = before.field(wram::Sprite_XPos, k.holder), hy = before.field(wram::Sprite_YPos, k.holder);
    // Speeds are never touched here.
    EXPECT_EQ(f(wram::Sprite_XSpeed), 0x0200);
    EXPECT_EQ(f(wram::Sprite_TargetXSpeed), 0x0180);
    EXPECT_EQ(f(wram::Sprite_YSpeed), 0x0300);
    EXPECT_EQ(m(wram::Level_StatusFlags), (k.event == 0x0008 && k.type == 0x26) ? 0x0441 : 0x0041);
    if (k.event == 0x0008) {
      EXPECT_EQ(f(wram::Sprite_State), 2);
      EXPECT_EQ(f(wram::Sprite_Var11A1), 0x0020);
      EXPECT_EQ(f(wram::Sprite_Var14C5), player ? 0x0010 : 0);
      EXPECT_EQ(f(wram::Sprite_Var13E9), player ? 0 : 0x0008);
      EXPECT_EQ(f(wram::Sprite_XPos), player ? hx : 0x0310);
      EXPECT_EQ(f(wram::Sprite_YPos), player ? static_cast<uint16_t>(hy + 0x10) : 0x0090);
      EXPECT_EQ(f(wram::Sprite_Var1271), player ? 0x0011 : 0x8011);
      EXPECT_EQ(f(wram::Sprite_Animation), 0x00DD + k.type - 0x22);
    } else if (k.event == 0x0004) {
      EXPECT_EQ(f(wram::Sprite_State), 6);
      EXPECT_EQ(f(wram::Sprite_Var11A1), 0);
      EXPECT_EQ(f(wram::Sprite_XPos), static_cast<uint16_t>(hx + 8));
      EXPECT_EQ(f(wram::Sprite_YPos), static_cast<uint16_t>(hy + 0x10));
      EXPECT_TRUE(m.log().empty());
    } else {
      EXPECT_EQ(f(wram::Sprite_State), 7);
      EXPECT_EQ(f(wram::Sprite_Var11A1), 0);
      EXPECT_EQ(f(wram::Sprite_Var14C5), 0);
      EXPECT_EQ(f(wram::Sprite_Var1271), 0x8011);
      EXPECT_EQ(f(wram::Sprite_XPos), 0x0310);
      EXPECT_EQ(f(wram::Sprite_Animation), 0x00DD + k.type - 0x22);
    }
  }
}

// The release of the character not under control when a type-$26 barrel
// breaks, and the two cases in which it only clears bit 10.
TEST_F(KegCarryTest, BrokenTypeTwentySixBarrelReleasesTheOtherCharacterOnce) {
  struct Case {
    uint16_t current, status;
    int16_t released;  // -1: nobody
    uint16_t sound;
  };
  const Case cases[] = {
      {0, 0x0400, -1, 0}, {0, 0x0000, -1, 0}, {1, 0x0401, -1, 0}, {2, 0x0001, -1, 0},
      {1, 0x0400, kSecond, 0x3E}, {2, 0x0000, kLead, 0x3F}, {1, 0x8002, kSecond, 0x3E},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "player " << k.current << " status " << k.status);
    m = Machine{};
    keg(5, 0x0026);
    m.set(wram::Game_CurrentPlayer, k.current);
    m.set(wram::Level_StatusFlags, k.status);
    m.set(wram::Player_CharIndex, 0x0000);
    m.set(wram::Sprite_NewSlot, 0x0016);
    for (const uint16_t s : {kLead, kSecond}) {
      m.set_field(wram::Sprite_XSpeed, s, 0x0111);
      m.set_field(wram::Sprite_YSpeed, s, 0x0222);
      m.set_field(wram::Sprite_ContactFlags, s, 0x0101);
      m.set_field(wram::Sprite_Var0F8D, s, 0x0333);
      m.set_field(wram::Sprite_State, s, 0x0004);
    }
    m.set(wram::Player_JumpMarks, 0x0001);
    m.set(wram::Player_JumpMarks + 2, 0x0001);
    const Machine before = m;
    call(kRelease);
    EXPECT_EQ(m(wram::Level_StatusFlags), (k.status & 0xFBFF) | (k.released >= 0 ? 1 : 0));
    EXPECT_EQ(m(wram::Sprite_CurrentSlot), kKeg);
    if (k.released < 0) {
      Machine want = before;
      want.set(wram::Level_StatusFlags, k.status & 0xFBFF);
      bbc_checks::expect_table_as_and_no_calls(m, want);
      for (const uint32_t a : {0x0084u, 0x0086u}) EXPECT_EQ(m(a), want(a)) << std::hex << a;
      continue;
    }
    const uint16_t r = static_cast<uint16_t>(k.released), c = static_cast<uint16_t>(r ^ 6), ci = static_cast<uint16_t>(r - 2);
    const uint16_t cx = before.field(wram::Sprite_XPos, c), cy = before.field(wram::Sprite_YPos, c);
    EXPECT_EQ(f(wram::Sprite_XPos, r), 0x0310);
    EXPECT_EQ(f(wram::Sprite_YPos, r), 0x0090);
    EXPECT_EQ(f(wram::Sprite_Var11A1, r), 0x00C1);
    EXPECT_EQ(f(wram::Sprite_State, r), 0x0023);
    EXPECT_EQ(f(wram::Sprite_ContactFlags, r), 0);
    EXPECT_EQ(m(wram::Player_SwapTargetX + ci), 0x0310);
    EXPECT_EQ(m(wram::Player_SwapTargetY + ci), 0x0090);
    EXPECT_EQ(m(wram::Player_JumpMarks + ci), 0);
    EXPECT_EQ(m(wram::Player_JumpMarks + (ci ^ 2)), 1);
    EXPECT_EQ(f(wram::Sprite_XSpeed, r), 0);
    EXPECT_EQ(f(wram::Sprite_YSpeed, r), 0);
    EXPECT_EQ(f(wram::Sprite_Var1375, r), 0x0020);
    EXPECT_EQ(f(wram::Sprite_TargetXSpeed, r), static_cast<uint16_t>(cx - 0x0310));
    EXPECT_EQ(f(wram::Sprite_Var0F8D, r), static_cast<uint16_t>(cy - 0x0090));
    EXPECT_EQ(f(wram::Sprite_Var145D, r), 0x0600);
    EXPECT_EQ(f(wram::Sprite_Var13E9, r), 0x0600);
    EXPECT_EQ(f(wram::Sprite_Var1491, r), cx);
    EXPECT_EQ(f(wram::Sprite_Var14C5, r), cy);
    // The character under control is left alone.
    EXPECT_EQ(f(wram::Sprite_State, c), 0x0004);
    EXPECT_EQ(f(wram::Sprite_ContactFlags, c), 0x0101);
    // Animation $17 on the released character ($7F for the second).
    EXPECT_EQ(m(wram::Player_RequestedAnimation + ci), 0x0017);
    EXPECT_EQ(f(wram::Sprite_Animation, r), ci ? 0x007F : 0x0017);
    EXPECT_EQ(m(wram::Sprite_FreezeMode), 0x0009);
    EXPECT_EQ(m(wram::Player_CharIndex), ci);
    EXPECT_EQ(m(wram::Sprite_NewSlot), c);  // the approach set-up's last word there
    // The sound follows the slot that Player_GetIndexOffset_Far answers.
    const std::vector<Call> want = {{kTagSetAnim, 0x0017, r}, {kTagSoundB, k.sound, kKeg}};
    EXPECT_EQ(m.log(), want);
  }
}

// The approach set-up on its own: the character in DP $82, its index in
// DP $84, whatever the other words hold.
TEST_F(KegCarryTest, ApproachSetUpWritesTheReleasedCharactersFieldsFromBothPositions) {
  m = Machine{};
  keg(0);
  m.set(wram::Player_CharIndex, 0x0000);
  m.set_field(wram::Sprite_XPos, kLead, 0x0010);
  m.set_field(wram::Sprite_YPos, kLead, 0x00F0);
  call(kApproach, kLead);
  EXPECT_EQ(m(wram::Sprite_NewSlot), kSecond);
  EXPECT_EQ(m(wram::Player_SwapTargetX), 0x0010);
  EXPECT_EQ(m(wram::Player_SwapTargetY), 0x00F0);
  EXPECT_EQ(f(wram::Sprite_TargetXSpeed, kLead), 0x00F0);  // $0100 - $0010
  EXPECT_EQ(f(wram::Sprite_Var0F8D, kLead), 0xFF70);        // $0060 - $00F0, wrapping
  EXPECT_EQ(f(wram::Sprite_Var1491, kLead), 0x0100);
  EXPECT_EQ(f(wram::Sprite_Var14C5, kLead), 0x0060);
  EXPECT_EQ(f(wram::Sprite_Var1375, kLead), 0x0020);
}

// Done when: a keg follows its carrier, reacts to being picked up, put
// down, thrown or knocked loose, and a broken type-$26 barrel releases the
// other character. The steps run in the order the keg's states call them,
// one machine from step to step.
TEST_F(KegCarryTest, KegFollowsItsCarrierReactsToPickUpPutDownThrowAndKnockLooseAndABarrelReleasesThePartner) {
  keg(0);
  m.set(kSurface, 0x0020);
  // Resting: picked up by the lead character.
  m.set_field(wram::Sprite_HitEvent, kKeg, 0x0010);
  EXPECT_EQ(call(kLooseEvents).flag_c, 1);
  EXPECT_EQ(f(wram::Sprite_State), 1);
  // The pick-up names the holder and the offsets; the keg follows.
  m.set_field(wram::Sprite_Var1375, kKeg, kLead);
  m.set_field(wram::Sprite_Var13E9, kKeg, 0x000C);
  m.set_field(wram::Sprite_Var145D, kKeg, 0x0014);
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    m.set_field(wram::Sprite_XPos, kLead, static_cast<uint16_t>(0x0300 - 4 * frame));
    if (frame == 1) m.set_field(wram::Sprite_OamAttr, kLead, 0x7400);  // turns left
    EXPECT_EQ(call(kHeldEvents).flag_c, 0);
    call(kFollow);
    // The turn reaches the offset one frame after the flip bits.
    const uint16_t x = static_cast<uint16_t>(frame < 2 ? 0x0300 - 4 * frame + 12 : 0x0300 - 4 * frame - 12);
    EXPECT_EQ(f(wram::Sprite_XPos), x);
    EXPECT_EQ(f(wram::Sprite_YPos), 0x0094);
  }
  // Put down over the ground: where it hangs, facing right.
  m.set_field(wram::Sprite_HitEvent, kKeg, 0x0010);
  EXPECT_EQ(call(kHeldEvents).flag_c, 1);
  EXPECT_EQ(f(wram::Sprite_State), 0);
  EXPECT_EQ(f(wram::Sprite_XPos), 0x02EC);
  EXPECT_EQ(f(wram::Sprite_OamAttr) & 0x4000, 0);
  // Picked up again and thrown by the lead character.
  m.set_field(wram::Sprite_HitEvent, kKeg, 0x0010);
  EXPECT_EQ(call(kLooseEvents).flag_c, 1);
  m.set_field(wram::Sprite_HitEvent, kKeg, 0x0008);
  EXPECT_EQ(call(kHeldEvents).flag_c, 1);
  EXPECT_EQ(f(wram::Sprite_State), 2);
  EXPECT_EQ(f(wram::Sprite_XPos), 0x02F8);
  EXPECT_EQ(f(wram::Sprite_Var14C5), 0x0010);
  // Rolling, it is knocked loose.
  m.set_field(wram::Sprite_HitEvent, kKeg, 0x0080);
  EXPECT_EQ(call(kLooseEvents).flag_c, 1);
  EXPECT_EQ(f(wram::Sprite_State), 7);
  // A type-$26 barrel thrown and broken: the second character is released
  // at its place, once.
  m.set_field(wram::Sprite_Type, kKeg, 0x0026);
  m.set_field(wram::Sprite_State, kKeg, 1);
  m.set_field(wram::Sprite_HitEvent, kKeg, 0x0008);
  call(kHeldEvents);
  EXPECT_EQ(m(wram::Level_StatusFlags), 0x0400);
  m.set_field(wram::Sprite_HitEvent, kKeg, 0x0020);
  EXPECT_EQ(call(kLooseEvents).flag_c, 0);  // the thrown barrel rolls on
  call(kRelease);
  EXPECT_EQ(m(wram::Level_StatusFlags), 0x0001);
  EXPECT_EQ(f(wram::Sprite_State, kSecond), 0x0023);
  EXPECT_EQ(f(wram::Sprite_XPos, kSecond), f(wram::Sprite_XPos));
  m.set_field(wram::Sprite_State, kSecond, 0);
  m.set(wram::Level_StatusFlags, 0x0401);
  call(kRelease);
  EXPECT_EQ(m(wram::Level_StatusFlags), 0x0001);
  EXPECT_EQ(f(wram::Sprite_State, kSecond), 0);
}

// Frame deadlines through every routine end as the whole run; the bodies
// yield at the entries, also at those of the routines they call.
TEST_F(KegCarryTest, CarryAndEventStepsCutAtTheFrameDeadlineEndAsTheWholeRun) {
  struct Case {
    uint32_t entry;
    uint16_t slot, type, event, surface;
    std::vector<uint32_t> yields;
  };
  const Case cases[] = {
      {kFollow, kKeg, 0x22, 0, 0, {kFollow}},
      {kLooseEvents, kKeg, 0x22, 0x0010, 0, {kLooseEvents}},
      {kLooseEvents, kKeg, 0x26, 0x0020, 0, {kLooseEvents}},
      {kHeldEvents, kKeg, 0x26, 0x0010, 0x8000, {kHeldEvents, kFollow}},
      {kHeldEvents, kKeg, 0x22, 0x0008, 0, {kHeldEvents, kFollow}},
      {kHeldEvents, kKeg, 0x22, 0x0004, 0, {kHeldEvents}},
      {kRelease, kKeg, 0x26, 0, 0, {kRelease, kApproach}},
      {kApproach, kSecond, 0x26, 0, 0, {kApproach}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << k.entry << " event " << k.event);
    m = Machine{};
    held(1, kLead, 0x0008, 0x0010, k.type);
    m.set(wram::Player_CharIndex, k.slot == kSecond ? 2 : 0);
    m.set_field(wram::Sprite_HitEvent, kKeg, k.event);
    m.set(kSurface, k.surface);
    const std::vector<uint32_t> yields = cut_entry(h, m, k.entry, k.slot);
    for (const uint32_t y : k.yields) EXPECT_TRUE(has(yields, y)) << std::hex << y;
  }
}

// The event steps and the partner release with the real animation starts
// ($BE:8044 by the barrel type, Player_SetAnimation $BE:80A4) and the
// engine, and the real sound start $BF:FB2B with only the port handshake
// stubbed (it waits on the sound processor). The put-down's surface probe
// runs in the next test. The starts leave the
// data bank at $BE with the script's first frame shown and DP $7A on the
// base number; the release's approach fields and sound come after its
// animation start, from slots the start does not keep in X and Y.
TEST_F(KegCarryTest, EventsAndReleaseThroughTheRealAnimationStartsAndSound) {
  qel_test::place_real_animation_starts(h);
  qel_test::place_real_sound_starts(h, {qel_test::kLogX, qel_test::log_dp(0x82)});
  struct Event {
    const char* what;
    uint32_t entry;
    uint16_t type, state, event, base, state_after;
  };
  const Event events[] = {
      {"loose keg picked up", kLooseEvents, 0x0022, 0, 0x0010, 0x00D7, 1},
      {"loose barrel knocked", kLooseEvents, 0x0026, 3, 0x0008, 0x00DD, 7},
      {"held barrel thrown by the lead", kHeldEvents, 0x0027, 1, 0x0008, 0x00DD, 2},
  };
  uint16_t at = 0xF800;
  for (const Event& k : events) {
    SCOPED_TRACE(k.what);
    const uint16_t n = static_cast<uint16_t>(k.base + k.type - 0x22);
    qel_test::put_animation_script(h, n, at, {{6, static_cast<uint16_t>(0x0500 | n)}});
    at = static_cast<uint16_t>(at + 0x10);
    m = Machine{};
    held(k.state, kLead, 0x0008, 0x0010, k.type);
    m.set_field(wram::Sprite_HitEvent, kKeg, k.event);
    m.set_field(wram::Sprite_AnimSpeed, kKeg, 0x0040);
    const MachineOutcome o = call(k.entry);
    EXPECT_EQ(o.flag_c, 1);
    EXPECT_EQ(o.db, 0xBE);
    EXPECT_EQ(f(wram::Sprite_State), k.state_after);
    EXPECT_EQ(f(wram::Sprite_Animation), n);
    EXPECT_EQ(f(wram::Sprite_Pose), 0x0500 | n);
    EXPECT_EQ(f(wram::Sprite_AnimTimer), 0x0600);
    EXPECT_EQ(f(wram::Sprite_AnimSpeed), 0x0100);
    EXPECT_EQ(m(0x007A), k.base);
    EXPECT_TRUE(m.log().empty());
    if (k.entry == kHeldEvents) {
      EXPECT_EQ(f(wram::Sprite_XPos), 0x0300) << "on the lead: the offset cleared";
      EXPECT_EQ(f(wram::Sprite_Var14C5), 0x0010);
    }
  }
  qel_test::put_animation_script(h, 0x0017, 0xF880, {{2, 0x0617}});
  qel_test::put_animation_script(h, 0x007F, 0xF890, {{2, 0x067F}});
  struct Release {
    uint16_t current, level_type, released, command;
  };
  const Release releases[] = {{1, 0x0000, kSecond, 0x063E}, {2, 0x0005, kLead, 0x053F}};
  for (const Release& k : releases) {
    SCOPED_TRACE(::testing::Message() << "player " << k.current << " level type " << k.level_type);
    m = Machine{};
    keg(5, 0x0026);
    m.set(wram::Game_CurrentPlayer, k.current);
    m.set(0x0032, k.level_type);
    m.set(wram::Level_StatusFlags, 0x0400);
    const uint16_t r = k.released, c = static_cast<uint16_t>(r ^ 6), ci = static_cast<uint16_t>(r - 2);
    const uint16_t cx = f(wram::Sprite_XPos, c);
    call(kRelease);
    EXPECT_EQ(m(wram::Level_StatusFlags), 0x0001);
    EXPECT_EQ(m(wram::Player_RequestedAnimation + ci), 0x0017);
    EXPECT_EQ(f(wram::Sprite_Animation, r), ci ? 0x007F : 0x0017);
    EXPECT_EQ(f(wram::Sprite_Pose, r), ci ? 0x067F : 0x0617);
    EXPECT_EQ(f(wram::Sprite_State, r), 0x0023);
    EXPECT_EQ(f(wram::Sprite_XPos, r), 0x0310);
    EXPECT_EQ(f(wram::Sprite_TargetXSpeed, r), static_cast<uint16_t>(cx - 0x0310));
    EXPECT_EQ(f(wram::Sprite_Var1491, r), cx);
    EXPECT_EQ(f(wram::Sprite_Var1375, r), 0x0020);
    EXPECT_EQ(m(wram::Player_CharIndex), ci);
    EXPECT_EQ(m(wram::Sprite_CurrentSlot), kKeg);
    EXPECT_EQ(m(wram::Sprite_FreezeMode), 0x0009);
    EXPECT_EQ(m(0x00F5), k.command & 0xFF) << "the effect kept";
    // The command: the channel by the level type, the effect by the slot of
    // the character under control.
    EXPECT_EQ(m.log(), (std::vector<Call>{{qel_test::kTagSoundCommand, k.command, kKeg}}));
  }
}

// The put-down with the real surface probe $81:8000 (the column scan and
// the slope shapes) and the real animation start over the stubs, on a
// column map: the keg's offset position ($0308, $0090 or $008F) lies in the
// cell of rows $80-$9F, which has the test's shape. The probe answers that
// cell's bottom row ORed with the shape's height at the keg's x offset (8),
// or $FFC0 when that cell and the two below it have none; it leaves the
// data bank at $81 and X on the slot. At or below the keg the offset position is kept, above it or with
// none the keg goes to its holder's own position.
TEST_F(KegCarryTest, PutDownThroughTheRealSurfaceProbe) {
  qel_test::place_real_terrain_probe(h);
  qel_test::place_real_animation_starts(h);
  qel_test::put_animation_script(h, 0x00D1, 0xF800, {{2, 0x08D1}});
  struct Case {
    const char* what;
    qel_test::TerrainShape shape;
    uint16_t off_y;
    bool at_holder;
  };
  const Case cases[] = {
      {"surface $8F below the keg", qel_test::kShape15, 0x0010, false},
      {"surface $90 on the keg", qel_test::kShape4xLess16, 0x0010, false},
      {"surface $90 one above the keg", qel_test::kShape4xLess16, 0x000F, true},
      {"surface $9B above the keg", qel_test::kShape27, 0x0010, true},
      {"no surface", qel_test::kShapeNone, 0x0010, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    m = Machine{};
    held(1, kLead, 0x0008, k.off_y);
    m.set_field(wram::Sprite_HitEvent, kKeg, 0x0010);
    qel_test::put_column_map(m);
    qel_test::put_terrain_cell(m, 0x0308, 0x0080, k.shape);
    const MachineOutcome o = call(kHeldEvents);
    EXPECT_EQ(o.flag_c, 1);
    EXPECT_EQ(f(wram::Sprite_XPos), k.at_holder ? 0x0300 : 0x0308);
    EXPECT_EQ(f(wram::Sprite_YPos), k.at_holder ? 0x0080 : 0x0080 + k.off_y);
    EXPECT_EQ(f(wram::Sprite_Var13E9), k.at_holder ? 0 : 0x0008);
    EXPECT_EQ(f(wram::Sprite_State), 0);
    EXPECT_EQ(f(wram::Sprite_Var11A1), 0x0010);
    EXPECT_EQ(f(wram::Sprite_Animation), 0x00D1);
    EXPECT_EQ(f(wram::Sprite_Pose), 0x08D1);
    EXPECT_EQ(m(0x08AB), kKeg) << "the probe's actor slot";
    EXPECT_TRUE(m.log().empty());
  }
}

}  // namespace
