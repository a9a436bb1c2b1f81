// The animation speed from movement: which rule the level type and the
// running or requested animation choose, and the value each rule stores,
// checked against a model written from the stated rules (magnitude v of
// the X speed, per-term logical shifts, wrapping sums, the floor by an
// unsigned compare or by the sign of value - floor) over a table of
// speeds, animations and level types, and the body against the interpreter
// on the same image, whole and cut by frame deadlines at each member.
#include "game/player_states/player_states_anim_speed.bodies.h"
#include "game/player_states/player_states_anim_speed.image.h"
#include "game/player_states/tests/handler_frame_fixture.h"

#include <optional>

#include "game/player_main/tests/physics_chain_fixture.h"
#include "testsupport/body_checks.h"

namespace handler_frame_fixture {
namespace {

// Shared by the fixture's SetUp and by the physics core test, which adds these rows to a harness
// of its own.
const qel_test::RoutineRow kSpeedRoutines[] = {
#include "game/player_states/player_states_anim_speed.routine_rows.inc"
};

constexpr uint32_t kAnimSpeed = 0xBFAA82;
// kAttached is a slot apart from the two character slots, 2 and 4, so a read of the wrong slot's
// word shows up. kBefore is stored as the animation speed before a run; finding it afterwards
// means that no rule matched.
constexpr uint16_t kAttached = 0x0012, kBefore = 0x0123;

// The tables fill this by position, so the field order must hold. The last two fields matter only
// to the vertical rule (requested $5C and $5D) and default to 0 elsewhere.
struct Case {
  uint16_t level_type, slot, running, requested, x_speed, y_speed = 0, attached_y = 0;
};

// The rules as stated; nullopt when none matches.
std::optional<uint16_t> model(const Case& c) {
  // The negation wraps in 16 bits: $FE00 gives $0200, while $8000 has no positive counterpart and
  // stays $8000, the largest v there is.
  const uint16_t v = (c.x_speed & 0x8000) ? static_cast<uint16_t>(-c.x_speed) : c.x_speed;
  // The sum arrives wider than 16 bits and is cut to a word before the compare, as a 16-bit sum
  // would wrap.
  auto unsigned_floor = [](unsigned value, uint16_t floor) {
    const uint16_t w = static_cast<uint16_t>(value);
    return w < floor ? floor : w;
  };
  // Differs from the unsigned floor once the value is $8000 or more above the floor: $A000 - $00A0
  // = $9F60 has bit 15 set, so the floor is returned although the value is larger. Below that
  // point both floors agree.
  auto sign_floor = [](unsigned value, uint16_t floor) {
    const uint16_t w = static_cast<uint16_t>(value);
    return (static_cast<uint16_t>(w - floor) & 0x8000) ? floor : w;
  };
  // The rules chosen by the requested animation alone. Both level-type branches fall back to them,
  // so a change here affects every level type.
  auto by_requested = [&]() -> std::optional<uint16_t> {
    switch (c.requested) {
      case 0x26: return sign_floor((v >> 1) + (v >> 2), 0x00C0);
      case 0x27: return sign_floor((v >> 1) + (v >> 2), 0x0100);
      case 0x56:
      // One of the two rules where the kind of floor decides the result: v = $8000 sums to $A000
      // and comes out as $00A0, not $A000.
      case 0x5A: return sign_floor(v + (v >> 2), 0x00A0);
      case 0x5C:
      case 0x5D: {
        // The difference wraps, and its bit 15 picks the weights: three quarters of d when clear,
        // three eighths of -d when set. So d = $0100 gives $0080 + $0040 = $00C0, but d = $FF00
        // gives $0040 + $0020 = $0060, which the floor lifts to $0070.
        const uint16_t d = static_cast<uint16_t>(c.y_speed - c.attached_y);
        if (!(d & 0x8000)) return sign_floor((d >> 1) + (d >> 2), 0x0070);
        const uint16_t m = static_cast<uint16_t>(-d);
        return sign_floor((m >> 2) + (m >> 3), 0x0070);
      }
      default: return std::nullopt;
    }
  };
  // On these level types the running animation is not looked at: running $6B with requested 3
  // takes the rule for 3.
  if (c.level_type == 4 || c.level_type == 9) {
    if (c.requested == 2) return unsigned_floor(v >> 2, 0x0100);
    if (c.requested == 3 || c.requested == 0x49) return sign_floor((v >> 1) + (v >> 2), 0x0100);
    return by_requested();
  }
  // On the other level types the running animation has the first say, and the requested one counts
  // only if the running number has no case here. Requested 2, 3 and $49 have no rule on that
  // second path: running $B1 with requested $49 gives nullopt here, but a value on type 4.
  switch (c.running) {
    case 0x6A: return unsigned_floor((v >> 2) + (v >> 3), 0x0100);
    case 0x6B: return sign_floor(v >> 1, 0x0100);
    case 0x02: return unsigned_floor((v >> 3) + (v >> 4) + (v >> 5), 0x0060);
    // The subtraction can pass below zero: v = $0057 gives $15 + $0A - $20 = $FFFF. The sign test
    // turns that into $0060; an unsigned floor would keep $FFFF.
    case 0x03: return sign_floor((v >> 2) + (v >> 3) - 0x20, 0x0060);
    case 0x49: return sign_floor((v >> 2) + (v >> 3), 0x0060);
    default: return by_requested();
  }
}

class AnimSpeedTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    use(kSpeedRoutines, {&qel_listing::player_states_anim_speed});
  }
  // Static, so that the entry lambdas need to capture only the case and not the fixture.
  static void prepare(const Case& c) {
    enter({.slot = c.slot});
    set16(wram::Level_Type, c.level_type);
    set16(wram::Player_AttachedSlot, kAttached);
    set_field(wram::Sprite_Animation, c.slot, c.running);
    // The requested word is indexed by character, not by slot: slot 2 has index 0 and slot 4 has
    // index 2.
    set16(static_cast<uint16_t>(wram::Player_RequestedAnimation + c.slot - 2), c.requested);
    set_field(wram::Sprite_XSpeed, c.slot, c.x_speed);
    set_field(wram::Sprite_YSpeed, c.slot, c.y_speed);
    // Written to the attached actor's slot, not the character's, so the vertical rule has to go
    // through Player_AttachedSlot to find it.
    set_field(wram::Sprite_Var14C5, kAttached, c.attached_y);
    set_field(wram::Sprite_AnimSpeed, c.slot, kBefore);
  }
  // Runs the routine twice from the same scene, once for the value and once against the declared
  // writes, and returns the speed left by the first run.
  uint16_t speed_after(const Case& c) {
    const MachineOutcome o = run(kAnimSpeed, [c](CpuState& st) {
      prepare(c);
      // A junk X: the routine has to fetch the slot itself, and the check below expects it to end
      // with the slot in X.
      st.x = 0x0777;
    }, kCallKindJsr);
    EXPECT_EQ(o.x, c.slot);
    // From the pattern: the slot's animation speed alone changes.
    run_declared(kAnimSpeed, [c](CpuState& st) {
      prepare(c);
      st.x = 0x0777;
    }, {.results = {qel_test::field_cells(wram::Sprite_AnimSpeed, c.slot)},
        .scratch = {qel_test::dp_cells(0x76, 4), qel_test::dp_cells(0x4C)}},  // "scratch words: dp $76, dp $78, dp $4C"
       kCallKindJsr);
    return at(o, wram::Sprite_AnimSpeed, c.slot);
  }
};

// The values the rules are stated to give, at rest and at v = $0200.
TEST_F(AnimSpeedTest, StatedValuesAtRestAndAtTwoPixels) {
  struct Row {
    uint16_t level_type, slot, running, requested, x_speed, expected;
  };
  // The expected values are literals, independent of the model. Running 2 at $0200 gives $0040 +
  // $0020 + $0010 = $0070; running 3 at $FE00 gives $0080 + $0040 - $0020 = $00A0. Rows that
  // expect kBefore have no matching rule, even at speed $0400.
  const Row rows[] = {
      {0, 2, 2, 2, 0, 0x0060},          {0, 2, 3, 3, 0, 0x0060},         {0, 2, 0x49, 0x49, 0, 0x0060},
      {0, 4, 0x6A, 2, 0, 0x0100},       {0, 4, 0x6B, 3, 0, 0x0100},      {0, 2, 0x26, 0x26, 0, 0x00C0},
      {7, 2, 0x56, 0x56, 0, 0x00A0},    {0, 4, 0xC2, 0x5A, 0, 0x00A0},   {0, 2, 0x27, 0x27, 0, 0x0100},
      {4, 2, 2, 2, 0, 0x0100},          {9, 4, 0x6B, 3, 0, 0x0100},      {4, 2, 0x49, 0x49, 0, 0x0100},
      {0, 2, 2, 2, 0x0200, 0x0070},     {0, 2, 3, 3, 0xFE00, 0x00A0},    {0, 2, 0x49, 0x49, 0x0200, 0x00C0},
      {0, 4, 0x6A, 2, 0x0200, 0x0100},  {0, 4, 0x6B, 3, 0xFE00, 0x0100},  {0, 2, 0x26, 0x26, 0x0200, 0x0180},
      {0, 2, 0x27, 0x27, 0xFE00, 0x0180}, {0, 2, 0x56, 0x56, 0x0200, 0x0280}, {3, 4, 0xC2, 0x5A, 0xFE00, 0x0280},
      {4, 2, 2, 2, 0x0200, 0x0100},     {9, 2, 3, 3, 0x0200, 0x0180},    {4, 4, 0xB1, 0x49, 0xFE00, 0x0180},
      {0, 2, 0x49, 0x49, 0x0007, 0x0060}, {4, 2, 0x26, 0x26, 0, 0x00C0},  {0, 2, 1, 1, 0x0400, kBefore},
      {0, 4, 0xB1, 0x49, 0x0400, kBefore}, {4, 2, 1, 1, 0x0400, kBefore}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << "type " << r.level_type << " slot " << r.slot << " running "
                                    << r.running << " requested " << r.requested << " v " << r.x_speed);
    EXPECT_EQ(speed_after({r.level_type, r.slot, r.running, r.requested, r.x_speed}), r.expected);
  }
}

// The vertical rule: only d = Y speed - the attached actor's word counts.
TEST_F(AnimSpeedTest, VerticalRuleUsesOnlyTheDifference) {
  struct Row {
    uint16_t y_speed, attached_y, x_speed, expected;
  };
  // The X speeds $7000 and $1234 must leave no trace. $8000 - $0001 = $7FFF is the largest
  // positive difference and gives $3FFF + $1FFF = $5FFE; a difference of $8000 negates to itself
  // and gives $2000 + $1000 = $3000.
  for (const Row r : {Row{0x0100, 0, 0x7000, 0x00C0}, Row{0xFF00, 0, 0, 0x0070}, Row{0x0300, 0x0200, 0x1234, 0x00C0},
                      Row{0x8000, 0x0001, 0, 0x5FFE}, Row{0x0000, 0x8000, 0, 0x3000}, Row{0x0050, 0, 0, 0x0070},
                      Row{0xF000, 0x7000, 0, 0x3000}, Row{0xFD00, 0x0000, 0, 0x0120}}) {
    SCOPED_TRACE(testing::Message() << std::hex << r.y_speed << " - " << r.attached_y);
    for (const uint16_t requested : {0x5C, 0x5D}) {
      // Running $30 has no rule of its own, so the requested animation decides.
      const Case c{0, 2, 0x30, requested, r.x_speed, r.y_speed, r.attached_y};
      const std::optional<uint16_t> m = model(c);
      ASSERT_TRUE(m.has_value());
      // Ties the model to the literal first, so that a mistake in the model is not taken for one
      // in the routine.
      EXPECT_EQ(*m, r.expected);
      EXPECT_EQ(speed_after(c), r.expected);
    }
  }
}

// Every rule over speeds of both signs, at the floors' edges and at the
// wrapping ends, against the model.
TEST_F(AnimSpeedTest, EveryRuleMatchesTheModelOverASpreadOfSpeeds) {
  struct Pick {
    uint16_t running, requested;
  };
  // Where the running number is $68 or more it is the second character's: $6A is 2 + $68 and $8E
  // is $26 + $68. The last two picks match no rule on level type 0 but do on 4 and 9.
  const Pick picks[] = {{2, 2},       {3, 3},       {0x49, 0x49}, {0x6A, 2},    {0x6B, 3},  {0x26, 0x26},
                        {0x8E, 0x26}, {0x27, 0x27}, {0x56, 0x56}, {0x5A, 0x5A}, {0xB1, 0x49}, {1, 3}};
  // $0057 and $0058 lie on both sides of the point where running 3's sum goes below zero, and
  // $FFA8 is -$0058. $7FFF, $8000 and $8001 push the sum for requested $56 and $5A past $8000.
  const uint16_t speeds[] = {0x0000, 0x0001, 0x0007, 0x0057, 0x0058, 0x0080, 0x00FF, 0x0300,
                             0x0400, 0x1000, 0x7FFF, 0x8000, 0x8001, 0xFFFF, 0xFFA8, 0xC000};
  for (const uint16_t level_type : {0, 4, 9}) {
    for (const Pick& p : picks) {
      for (const uint16_t v : speeds) {
        const Case c{level_type, static_cast<uint16_t>(p.running >= 0x68 ? 4 : 2), p.running, p.requested, v};
        SCOPED_TRACE(testing::Message() << std::hex << "type " << level_type << " running " << p.running
                                        << " requested " << p.requested << " speed " << v);
        // Without a matching rule the speed must still be the one prepare stored.
        EXPECT_EQ(speed_after(c), model(c).value_or(kBefore));
      }
    }
  }
}

TEST_F(AnimSpeedTest, DeadlineCutsEndAsTheWholeRun) {
  // The rows take different paths through the choice of rule, including the negative side of the
  // vertical rule and, last, the case where nothing matches.
  const Case cases[] = {{0, 2, 2, 2, 0x0300},    {0, 2, 3, 3, 0xFD00},    {0, 2, 0x49, 0x49, 0x0300},
                        {0, 4, 0x6A, 2, 0x0300}, {0, 4, 0x6B, 3, 0x0300}, {0, 2, 0x26, 0x26, 0x0300},
                        {0, 2, 0x27, 0x27, 0x0300}, {0, 2, 0x56, 0x56, 0x0300}, {0, 2, 0x30, 0x5D, 0, 0xFF00},
                        {4, 2, 2, 2, 0x0300},    {9, 2, 3, 3, 0x0300},    {0, 2, 1, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "type " << c.level_type << " requested " << c.requested);
    expect_cuts(kAnimSpeed, [c](CpuState&) { prepare(c); }, kCallKindJsr, {0, 1, 10, 20, 40, 60, 90, 120, 200});
  }
}

// Each member entered on its own (X = DP $82, Y = DP $84) runs its rule.
TEST_F(AnimSpeedTest, MembersEnteredDirectlyRunTheirRule) {
  struct Row {
    uint32_t entry;
    Case c;
  };
  // The selector a member does not need is mostly 0, so the model lands on that member's rule. The
  // speeds lift the results above the floors (v = $0800 gives $01C0 for running 2), so a member
  // that stored only its floor would fail.
  const Row rows[] = {{0xBFAA17, {4, 2, 0, 2, 0x0800}},   {0xBFAAB5, {0, 2, 0, 0x27, 0x0800}},
                      {0xBFAAE5, {0, 2, 0x49, 0, 0x0800}}, {0xBFAAE8, {0, 2, 0, 0x26, 0x0800}},
                      {0xBFAB04, {0, 2, 3, 0, 0x0800}},   {0xBFAB25, {0, 2, 2, 0, 0x0800}},
                      {0xBFAB49, {0, 2, 0x49, 0, 0x0800}}, {0xBFAB66, {0, 2, 0, 0x56, 0x0800}},
                      {0xBFAB82, {0, 2, 0, 0x5C, 0, 0x0400}}, {0xBFABAF, {0, 2, 0, 0x27, 0x0800}},
                      {0xBFABCB, {0, 4, 0x6B, 0, 0x0800}}, {0xBFABE3, {0, 4, 0x6A, 0, 0x0800}}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.entry);
    const MachineOutcome o = run(r.entry, [&r](CpuState& st) {
      prepare(r.c);
      // Entering a member directly skips the loading of X and Y at the main entry, so both are set
      // by hand here.
      st.x = r.c.slot;
      st.y = static_cast<uint16_t>(r.c.slot - 2);
    }, kCallKindJsr);
    // value() throws if a row matches no rule, so a wrong row cannot pass unnoticed.
    EXPECT_EQ(at(o, wram::Sprite_AnimSpeed, r.c.slot), model(r.c).value());
    expect_cuts(r.entry, [&r](CpuState& st) {
      prepare(r.c);
      st.x = r.c.slot;
      st.y = static_cast<uint16_t>(r.c.slot - 2);
    }, kCallKindJsr, {0, 1, 10, 20, 40});
  }
}

// Every frame the player physics core (its own listing and bodies) sets the
// speed through the bodies here before it steps the animation: the
// animation step's stub finds the value of the rule.
TEST(AnimSpeedInPhysicsCore, CoreSetsTheSpeedBeforeTheAnimationStep) {
  constexpr uint16_t kSeenAtAnimation = 0x1E96;
  // A lambda because the same image is needed twice: it is placed into h below and also handed to
  // run_against_code.
  auto place = [](DiffHarness& d) {
    d.place(qel_listing::player_main_physics_chain);
    d.place(qel_listing::player_main_fall_out);
    d.place(qel_listing::player_states_anim_speed);
    std::string s = physics_chain_fixture::logger();
    s += physics_chain_fixture::logging_stub(0xBFAF38, 0xAF38, false, physics_chain_fixture::kGravityReturn,
                                             physics_chain_fixture::kGravitySpoils);
    for (const uint16_t a : {0xA89A, 0xAF9B, 0xAFC9, 0xB075, 0xFB7F, 0xA44A})
      s += physics_chain_fixture::logging_stub(0xBF0000u | a, a, false);
    s += physics_chain_fixture::logging_stub(0xBFB159, 0xB159, true);
    s += physics_chain_fixture::logging_stub(0xBBA4D5, 0xA4D5, true, qel_test::kHitboxReturn,
                                             states_fixture::kHitboxSpoils);
    // The stub copies the slot's animation speed at the moment of the call, which the final state
    // alone could not show. PHA and PLA keep A intact around the copy.
    s += physics_chain_fixture::logging_stub(
        0xBE80E1, 0x80E1, true,
        "PHA; LDX $82; LDA $1139,X; STA $" + hex4(kSeenAtAnimation) + "; PLA\n" + qel_test::kAnimAdvanceReturn,
        states_fixture::kAnimStepSpoils);
    s += physics_chain_fixture::zones_stub() + physics_chain_fixture::take_life_stub();
    d.place(s);
  };
  struct Row {
    Case c;
    uint16_t expected;
  };
  // The last row has no rule, so the animation step must find the earlier speed untouched.
  const Row rows[] = {{{0, 2, 2, 2, 0x0200}, 0x0070},      {{0, 4, 0x6B, 3, 0xFE00}, 0x0100},
                      {{4, 2, 3, 3, 0x0200}, 0x0180},      {{0, 2, 0x30, 0x56, 0x0200}, 0x0280},
                      {{0, 4, 1, 1, 0x0200}, kBefore}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << "slot " << r.c.slot << " running " << r.c.running);
    qel_test::reset_runtime();
    DiffHarness h;
    qel_test::add_routines(h, physics_chain_fixture::kChainRoutines);
    qel_test::add_routines(h, kSpeedRoutines);
    place(h);
    const MachineOutcome o = boot_test::run_against_code(h, place, [&r](CpuState&) {
      // Sets up its own scene instead of calling prepare. The attached slot and the Y speeds are
      // left out because no row uses the vertical rule.
      enter({.slot = r.c.slot});
      set16(wram::Level_Type, r.c.level_type);
      set_field(wram::Sprite_Animation, r.c.slot, r.c.running);
      set16(static_cast<uint16_t>(wram::Player_RequestedAnimation + r.c.slot - 2), r.c.requested);
      set_field(wram::Sprite_XSpeed, r.c.slot, r.c.x_speed);
      set_field(wram::Sprite_AnimSpeed, r.c.slot, kBefore);
      set_field(wram::Sprite_YPos, r.c.slot, 0x0040);
      set16(wram::Level_YBase, 0x0200);
      // A marker that no row expects, so a run that never reaches the animation step fails.
      set16(kSeenAtAnimation, 0xEEEE);
    }, 0xBF858B, {.call_kind = kCallKindJsl});
    // The first check proves the order, the second that nothing later in the frame changes the
    // speed again.
    EXPECT_EQ(at(o, kSeenAtAnimation), r.expected);
    EXPECT_EQ(at(o, wram::Sprite_AnimSpeed, r.c.slot), r.expected);
  }
}

}  // namespace
}  // namespace handler_frame_fixture
