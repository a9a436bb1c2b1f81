// The steel keg's motion and contact helpers, entered by JSR as the keg's
// states enter them, interpreted and as bodies from the same machine,
// against the effects worked out here: the two edge tests on the contact
// flags, the landing bounce after both motion steps (the threshold, half
// the fall speed, the sound of the steel keg only), the stood-on keg's
// gravity and its calls in order, the wall turn, the rider step, the touch
// on the player, the landing test as the thrown nut's landing uses it, and
// frame deadlines through all of them.
#include <gtest/gtest.h>

#include "game/buddies_barrels_cannons/tests/keg_carry_fixture.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace keg_carry;

class KegContactsTest : public KegTest {
 protected:
  uint16_t f(uint16_t base, uint16_t slot = kKeg) const { return m.field(base, slot); }
  static uint16_t aged(uint16_t flags) {
    return static_cast<uint16_t>(((flags & 0x00FF) << 8) | ((flags & 0x00F0) >> 4));
  }
};

// The two edge tests: only the first cycle of a contact answers yes.
TEST_F(KegContactsTest, EdgeTestsAnswerOnlyTheFirstCycleOfAFloorOrWallContact) {
  const uint16_t flags[] = {0x0000, 0x0001, 0x0101, 0x0100, 0x0002, 0x0202, 0x0200, 0x0003,
                            0x0103, 0x0203, 0xFEFF, 0x1011, 0x00F1, 0xF0F2};
  for (const uint16_t fl : flags) {
    SCOPED_TRACE(::testing::Message() << std::hex << "flags " << fl);
    m = Machine{};
    keg(3);
    m.set_field(wram::Sprite_ContactFlags, kKeg, fl);
    MachineOutcome o = call(kNewFloor, kKeg);
    EXPECT_EQ(o.flag_c, (fl & 1) && !(fl & 0x100) ? 1 : 0);
    EXPECT_EQ(o.a, fl & 0x0101);
    EXPECT_EQ(o.x, kKeg);
    o = call(kNewWall, kKeg);
    EXPECT_EQ(o.flag_c, (fl & 2) && !(fl & 0x200) ? 1 : 0);
    EXPECT_EQ(o.x, kKeg);
    EXPECT_EQ(f(wram::Sprite_ContactFlags), fl);
    // From the pattern: the tests change nothing.
    for (const uint32_t entry : {kNewFloor, kNewWall}) {
      m = Machine{};
      m.fill_with_pattern();
      keg(3);
      m.set_field(wram::Sprite_ContactFlags, kKeg, fl);
      qel_test::expect_declared_changes(h, call(entry, kKeg), {});
    }
  }
}

// The rolling keg's motion step: a new floor contact after a fall of
// $0100 or faster bounces at half that speed; the steel keg alone sounds.
TEST_F(KegContactsTest, RollingStepBouncesAtHalfTheFallSpeedFromTheThresholdOn) {
  struct Case {
    uint16_t type, speed, flags;
    bool floor;
  };
  const Case cases[] = {
      {0x22, 0xFF01, 0x0000, true},  // -$00FF after gravity is -$016F but the saved speed counts
      {0x22, 0xFF00, 0x0000, true},  {0x22, 0xF800, 0x0000, true}, {0x22, 0xF000, 0x0000, true},
      {0x22, 0x0100, 0x0000, true},  {0x22, 0xF800, 0x0001, true}, {0x22, 0xF800, 0x0000, false},
      {0x24, 0xF800, 0x0000, true},  {0x26, 0xFE00, 0x0000, true}, {0x27, 0xFF00, 0x0000, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "type " << k.type << " speed " << k.speed << " flags " << k.flags);
    m = Machine{};
    keg(3, k.type);
    m.set_field(wram::Sprite_YSpeed, kKeg, k.speed);
    m.set_field(wram::Sprite_ContactFlags, kKeg, k.flags);
    m.set(kFloor, k.floor ? 1 : 0);
    const MachineOutcome o = call(kRollStep);
    // The motion stub ages the flags and lands the keg (speed 0) on a floor.
    const uint16_t flags = static_cast<uint16_t>(aged(k.flags) | (k.floor ? 1 : 0));
    EXPECT_EQ(f(wram::Sprite_ContactFlags), flags);
    const bool landed = (flags & 0x0101) == 0x0001;
    const int32_t fall = -static_cast<int16_t>(k.speed);
    const bool bounce = landed && fall >= 0x0100;
    EXPECT_EQ(o.flag_c, bounce ? 1 : 0);
    EXPECT_EQ(m(0x0076), k.speed);
    uint16_t after = static_cast<uint16_t>(k.speed + 0xFF90);
    if ((after & 0x8000) && after < 0xF800) after = 0xF800;
    if (k.floor) after = 0;
    EXPECT_EQ(f(wram::Sprite_YSpeed), bounce ? static_cast<uint16_t>(fall >> 1) : after);
    std::vector<Call> want = {{kTagLooseMotion, 0, kKeg}};
    if (bounce && k.type == 0x22) want.push_back({kTagSound, 0x0002, kKeg});
    std::vector<Call> got = m.log();
    if (!got.empty()) got[0].value = 0;
    EXPECT_EQ(got, want);
    // From the pattern: the motion's speed and flags, and dp $76, which
    // "holds the saved Sprite_YSpeed between the motion step and the bounce
    // decision; it is scratch".
    m = Machine{};
    m.fill_with_pattern();
    keg(3, k.type);
    m.set_field(wram::Sprite_YSpeed, kKeg, k.speed);
    m.set_field(wram::Sprite_ContactFlags, kKeg, k.flags);
    m.set(kFloor, k.floor ? 1 : 0);
    m.set(kWall, 0);
    qel_test::expect_declared_changes(h, call(kRollStep),
                                      {.results = {qel_test::field_cells(wram::Sprite_YSpeed, kKeg),
                                                   qel_test::field_cells(wram::Sprite_ContactFlags, kKeg)},
                                       .scratch = {qel_test::dp_cells(0x76)}});
  }
}

// The stood-on keg's motion step: the fall from rest off an edge, gravity
// $50 held at -$0800, the calls in order, the bounce on the saved speed.
TEST_F(KegContactsTest, StoodOnStepAppliesItsGravityCallsInOrderAndBouncesOnTheSavedSpeed) {
  struct Case {
    uint16_t speed, flags;
    bool floor;
    uint16_t speed_after;
    bool bounce;
  };
  const Case cases[] = {
      {0xF7E0, 0x0000, false, 0xF800, false}, {0x0060, 0x0000, false, 0x0010, false},
      {0x0020, 0x0000, false, 0xFFD0, false}, {0xF850, 0x0000, false, 0xF800, false},
      {0xF851, 0x0000, false, 0xF801, false}, {0x0300, 0x0101, false, 0x02B0, false},
      {0xF800, 0x0000, true, 0x0400, true},   {0xFF01, 0x0000, true, 0x0000, false},
      {0xFF00, 0x0000, true, 0x0080, true},   {0xF800, 0x0101, true, 0x0000, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "speed " << k.speed << " flags " << k.flags);
    m = Machine{};
    keg(8);
    m.set_field(wram::Sprite_YSpeed, kKeg, k.speed);
    m.set_field(wram::Sprite_ContactFlags, kKeg, k.flags);
    m.set(kFloor, k.floor ? 1 : 0);
    const MachineOutcome o = call(kStoodStep);
    EXPECT_EQ(o.flag_c, k.bounce ? 1 : 0);
    EXPECT_EQ(f(wram::Sprite_YSpeed), k.speed_after);
    const std::vector<uint16_t> tags = k.bounce ? std::vector<uint16_t>{kTagRamp, kTagCycle, kTagTerrainB, kTagSlope,
                                                                         kTagAnim, kTagSound}
                                                : std::vector<uint16_t>{kTagRamp, kTagCycle, kTagTerrainB, kTagSlope,
                                                                         kTagAnim};
    EXPECT_EQ(m.tags(), tags);
    ASSERT_FALSE(m.log().empty());
    EXPECT_EQ(m.log()[0].value, 2);
    EXPECT_EQ(m(kRampSlot), kKeg);
  }
  // Rolled off an edge: floor a cycle ago, none now; the speed restarts
  // from 0 whatever it was.
  for (const uint16_t speed : {0x0000, 0x0400, 0xF900}) {
    SCOPED_TRACE(::testing::Message() << std::hex << "off the edge at " << speed);
    m = Machine{};
    keg(8);
    m.set_field(wram::Sprite_YSpeed, kKeg, speed);
    m.set_field(wram::Sprite_ContactFlags, kKeg, 0x0100);
    EXPECT_EQ(call(kStoodStep).flag_c, 0);
    EXPECT_EQ(f(wram::Sprite_YSpeed), 0xFFB0);
  }
}

// The turn at a wall, once per contact; the steel keg alone sounds.
TEST_F(KegContactsTest, WallTurnReversesTheKegOncePerContactAtTheRollingSpeed) {
  struct Case {
    uint16_t type, attr, flags;
  };
  const Case cases[] = {
      {0x22, 0x3A05, 0x0002}, {0x22, 0x7A05, 0x0002}, {0x22, 0x3A05, 0x0202}, {0x22, 0x3A05, 0x0200},
      {0x24, 0x7A05, 0x0003}, {0x26, 0xFFFF, 0x0102}, {0x27, 0x0000, 0x0000},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "type " << k.type << " attr " << k.attr << " flags " << k.flags);
    m = Machine{};
    keg(3, k.type);
    m.set_field(wram::Sprite_OamAttr, kKeg, k.attr);
    m.set_field(wram::Sprite_ContactFlags, kKeg, k.flags);
    const MachineOutcome o = call(kWallTurn);
    const bool turn = (k.flags & 0x0202) == 0x0002;
    EXPECT_EQ(o.flag_c, turn ? 1 : 0);
    const uint16_t attr = turn ? static_cast<uint16_t>(k.attr ^ 0x4000) : k.attr;
    EXPECT_EQ(f(wram::Sprite_OamAttr), attr);
    const uint16_t speed = turn ? ((attr & 0x4000) ? 0xFC80 : 0x0380) : 0x0200;
    EXPECT_EQ(f(wram::Sprite_XSpeed), speed);
    EXPECT_EQ(f(wram::Sprite_TargetXSpeed), turn ? speed : 0x0180);
    const std::vector<Call> want = turn && k.type == 0x22 ? std::vector<Call>{{kTagSound, 2, kKeg}} : std::vector<Call>{};
    EXPECT_EQ(m.log(), want);
  }
}

// Done when: kegs bounce on landing, turn at walls, carry a rider along and
// hurt the player; the landing test serves the item and nut routines of
// other subsystems. A steel keg thrown at a wall at a table of speeds:
// frame by frame the turn comes once, in the first frame of the contact,
// and the landing bounces by the text.
TEST_F(KegContactsTest, KegsBounceOnLandingTurnAtWallsCarryARiderAndHurtThePlayer) {
  {
    SCOPED_TRACE("a keg thrown at a wall at a table of speeds");
    for (const uint16_t speed : {0x0100, 0x0380, 0x0600, 0xFA00}) {
      SCOPED_TRACE(::testing::Message() << std::hex << "speed " << speed);
      m = Machine{};
      keg(3);
      m.set_field(wram::Sprite_OamAttr, kKeg, (speed & 0x8000) ? 0x7A05 : 0x3A05);
      m.set_field(wram::Sprite_XSpeed, kKeg, speed);
      m.set_field(wram::Sprite_TargetXSpeed, kKeg, speed);
      m.set_field(wram::Sprite_YSpeed, kKeg, 0xF900);
      m.set_field(wram::Sprite_ContactFlags, kKeg, 0x0000);
      m.set(kWall, 1);
      m.set(kFloor, 1);
      int turns = 0;
      for (int frame = 0; frame < 4; ++frame) {
        SCOPED_TRACE(frame);
        const MachineOutcome bounce = call(kRollStep);
        // The first frame lands after a fall of $0700: up at $0380.
        EXPECT_EQ(bounce.flag_c, frame == 0 ? 1 : 0);
        if (frame == 0) {
          EXPECT_EQ(f(wram::Sprite_YSpeed), 0x0380);
        }
        if (call(kWallTurn).flag_c) ++turns;
        // The wall zeroed the speeds; the turn set the rolling speed away.
        EXPECT_EQ(f(wram::Sprite_XSpeed), frame == 0 ? ((speed & 0x8000) ? 0x0380 : 0xFC80) : 0);
        m.set_field(wram::Sprite_YSpeed, kKeg, 0xF900);
      }
      EXPECT_EQ(turns, 1);
      EXPECT_EQ(f(wram::Sprite_OamAttr) & 0x4000, (speed & 0x8000) ? 0 : 0x4000);
    }
  }
  {
    SCOPED_TRACE("a rider is carried along");
    m = Machine{};
    keg(3);
    m.set_field(wram::Sprite_OamAttr, kKeg, 0x7A05);
    m.set_field(wram::Sprite_XSpeed, kKeg, 0xFC80);
    m.set_field(wram::Sprite_TargetXSpeed, kKeg, 0xFC80);
    m.set_field(wram::Sprite_ContactFlags, kKeg, 0x0101);
    call(kRiderStep, kKeg, kLead);
    EXPECT_EQ(f(wram::Sprite_OamAttr, kLead), 0x7400);
    EXPECT_EQ(f(wram::Sprite_YPos, kLead), 0x00A0);
    EXPECT_EQ(f(wram::Sprite_XPos, kLead), 0x0300);
    EXPECT_EQ(f(wram::Sprite_XSpeed, kLead), 0xFC80);
    EXPECT_EQ(f(wram::Sprite_TargetXSpeed, kLead), 0xFC80);
    EXPECT_EQ(f(wram::Sprite_ContactFlags, kLead), 0x0101);
  }
  {
    SCOPED_TRACE("the player is hurt");
    m = Machine{};
    keg(3);
    m.set_field(wram::Sprite_XPos, kLead, 0x0310);
    const MachineOutcome o = call(kTouch);
    EXPECT_EQ(o.flag_c, 1);
    EXPECT_EQ(f(wram::Sprite_HitEvent, kLead), 0x0020);
    EXPECT_EQ(m(kTemplate), 0x884B);
  }
  {
    SCOPED_TRACE("the thrown nut's landing starts with the landing test");
    // A caller of another family, interpreted, calling the landing test by
    // JSR: a new floor contact sends the nut up at $0500 with sound 8.
    h.place(R"(
      org $BF:DA6F
      JSR $D357; BCC nut_done
      LDA #$0500; STA $0EF1,X
      LDA #$0008; JSR $FB0D
      SEC
nut_done: RTS
    )");
    for (const uint16_t fl : {0x0001, 0x0101, 0x0000, 0x0100}) {
      SCOPED_TRACE(::testing::Message() << std::hex << "flags " << fl);
      m = Machine{};
      keg(0, 0x0010);
      m.set_field(wram::Sprite_YSpeed, kKeg, 0xFF80);
      m.set_field(wram::Sprite_ContactFlags, kKeg, fl);
      // The caller runs interpreted both ways; the landing test is the body.
      m.clear_log();
      qel_test::start_from(h, m, entry_state(0xBFDA6F, kKeg));
      const MachineOutcome o = qel_test::run_both(h, 0xBFDA6F, {.call_kind = kCallKindJsr}, false);
      m.ram = o.wram;
      const bool landed = fl == 0x0001;
      EXPECT_EQ(o.flag_c, landed ? 1 : 0);
      EXPECT_EQ(f(wram::Sprite_YSpeed), landed ? 0x0500 : 0xFF80);
      EXPECT_EQ(m.log().size(), landed ? 1u : 0u);
    }
  }
}

// The touch: record 3, mask $0021, event $0020 for the player under control
// also when no effect slot is free; a miss changes nothing.
TEST_F(KegContactsTest, TouchGivesThePlayerUnderControlEventTwentyEvenWithoutAnEffectSlot) {
  struct Case {
    uint16_t current, lead_class, lead_x, no_slot;
    bool hit;
    uint16_t victim;
  };
  const Case cases[] = {
      {1, 0x0001, 0x0310, 0, true, kLead},   {1, 0x0020, 0x0318, 1, true, kLead},
      {1, 0x0001, 0x0319, 0, false, kLead},  {1, 0x00DE, 0x0310, 0, false, kLead},
      {2, 0x0001, 0x0310, 0, false, kSecond}, {2, 0x0001, 0x0310, 0, true, kSecond},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "player " << k.current << " class " << k.lead_class << " x " << k.lead_x);
    m = Machine{};
    keg(3);
    m.set(wram::Game_CurrentPlayer, k.current);
    m.set_field(wram::Sprite_Var11A1, kLead, k.lead_class);
    m.set_field(wram::Sprite_XPos, kLead, k.lead_x);
    if (k.hit && k.victim == kSecond) {
      m.set_field(wram::Sprite_Var11A1, kSecond, 0x0021);
      m.set_field(wram::Sprite_XPos, kSecond, 0x030A);
    }
    m.set(kNoSlot, k.no_slot);
    const MachineOutcome o = call(kTouch);
    EXPECT_EQ(o.flag_c, k.hit ? 1 : 0);
    EXPECT_EQ(f(wram::Sprite_HitEvent, k.victim), k.hit ? 0x0020 : 0);
    EXPECT_EQ(f(wram::Sprite_HitEvent, k.victim ^ 6), 0);
    std::vector<Call> want = {{kTagBoxRecord, 3, kKeg}, {kTagOverlap, 0x0021, kKeg}};
    if (k.hit) want.push_back({kTagEffect, 0x0020, kKeg});
    EXPECT_EQ(m.log(), want);
  }
}

// Frame deadlines through every helper end as the whole run; the bodies
// yield at the entries, also at those of the helpers they call.
TEST_F(KegContactsTest, ContactHelpersCutAtTheFrameDeadlineEndAsTheWholeRun) {
  struct Case {
    uint32_t entry;
    uint16_t speed, flags, y;
    std::vector<uint32_t> yields;
  };
  const Case cases[] = {
      {kRiderStep, 0, 0, kLead, {kRiderStep}},
      {kWallTurn, 0, 0x0002, 0, {kWallTurn, kNewWall, kKegSound}},
      {kRollStep, 0xF800, 0, 0, {kRollStep, kNewFloor, kKegSound}},
      {kRollStep, 0xFF80, 0, 0, {kRollStep, kNewFloor, kNoBounce}},
      {kStoodStep, 0xF800, 0x0100, 0, {kStoodStep, kNewFloor}},
      {kStoodStep, 0xFF80, 0, 0, {kStoodStep, kNewFloor, kNoBounce}},
      {kTouch, 0, 0, 0, {kTouch}},
      {kNewWall, 0, 0x0002, 0, {kNewWall}},
      {kNewFloor, 0, 0x0001, 0, {kNewFloor}},
      {kKegSound, 0, 0, 0, {kKegSound}},
      {kNoBounce, 0, 0, 0, {kNoBounce}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << k.entry << " speed " << k.speed);
    m = Machine{};
    keg(3);
    m.set_field(wram::Sprite_YSpeed, kKeg, k.speed);
    m.set_field(wram::Sprite_ContactFlags, kKeg, k.flags);
    m.set(kFloor, 1);
    m.set(kWall, k.entry == kWallTurn ? 1 : 0);
    const std::vector<uint32_t> yields =
        cut_entry(h, m, k.entry, kKeg, k.y != 0 ? std::optional<uint16_t>(k.y) : std::nullopt);
    for (const uint32_t y : k.yields) EXPECT_TRUE(has(yields, y)) << std::hex << y;
  }
}

}  // namespace
