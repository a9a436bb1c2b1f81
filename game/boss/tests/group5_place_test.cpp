// The hovering boss (group 5): the entry's dispatch and the two placements.
// Every frame runs through the bodies and the interpreter on the same
// machine, which must agree; the placed fields are checked against values
// worked out here from the anchor, the spot table the test places and the
// stated generator.
#include <gtest/gtest.h>

#include <array>

#include "game/boss/tests/group5_fixture.h"
#include "game/tests/listed_routines.h"

namespace {

using namespace hover_test;

constexpr uint16_t kBoss5 = 0x0C, kAnchor = 0x10;
constexpr uint16_t kSub = wram::Sprite_Var152D;

class Group5PlaceTest : public HoverTest {
 protected:
  // `patterned`: work RAM filled with the pattern before the fields are set.
  void world(uint16_t sub, uint16_t attr, uint16_t s0, uint16_t s1, bool patterned = false) {
    m = Machine{};
    if (patterned) m.fill_with_pattern();
    m.set_field(wram::Sprite_Type, kBoss5, 0x0070);
    m.set_field(wram::Sprite_State, kBoss5, 11);
    m.set_field(kSub, kBoss5, sub);
    m.set_field(wram::Sprite_Var0DED, kBoss5, kAnchor);
    m.set_field(wram::Sprite_OamAttr, kBoss5, attr);
    m.set_field(wram::Sprite_XPos, kBoss5, 0x0123);
    m.set_field(wram::Sprite_YPos, kBoss5, 0x0045);
    m.set_field(wram::Sprite_Type, kAnchor, 0x0070);
    m.set_field(wram::Sprite_XPos, kAnchor, 0x0400);
    m.set_field(wram::Sprite_YPos, kAnchor, 0x0100);
    m.set_field(wram::Sprite_XSpeed, kAnchor, 0x0100);
    m.set_field(wram::Sprite_XSub, kAnchor, 0x8003);  // the shot word handed out: a request and 3 shots
    m.set_field(wram::Sprite_Var1341, kAnchor, 0x0050);
    m.set_field(wram::Sprite_AnimSpeed, kAnchor, 0x0120);
    m.set(wram::Boot_Word34, s0);
    m.set(wram::Boot_Word36, s1);
  }
  // The placement's fields as stated, for the spot at `offset`.
  void expect_placed(uint16_t offset, uint16_t attr_before, uint16_t speed) {
    const Spot& p = kSpots[offset / 8];
    const uint16_t turn = static_cast<uint16_t>(0x0400 + p.turn_dx);
    EXPECT_EQ(m.field(wram::Sprite_Var14F9, kBoss5), offset);
    EXPECT_EQ(m.field(wram::Sprite_Var0FC1, kBoss5), turn);
    EXPECT_EQ(m.field(wram::Sprite_Var1491, kBoss5), turn);
    EXPECT_EQ(m.field(wram::Sprite_XPos, kBoss5), static_cast<uint16_t>(turn + p.start_dx));
    EXPECT_EQ(m.field(wram::Sprite_Var14C5, kBoss5), static_cast<uint16_t>(turn + p.start_dx));
    EXPECT_EQ(m.field(wram::Sprite_YPos, kBoss5), static_cast<uint16_t>(0x0100 + p.dy));
    EXPECT_EQ(m.field(wram::Sprite_Var0FF5, kBoss5), static_cast<uint16_t>(0x0100 + p.dy));
    const uint16_t attr = static_cast<uint16_t>((attr_before & 0xBFFF) | p.attr);
    EXPECT_EQ(m.field(wram::Sprite_OamAttr, kBoss5), attr);
    const bool ahead = attr & 0x4000;
    EXPECT_EQ(m.field(wram::Sprite_TargetXSpeed, kBoss5), ahead ? 0x0040 : 0xFFC0);
    EXPECT_EQ(m.field(wram::Sprite_XSpeed, kBoss5), speed);
    EXPECT_EQ(m.field(wram::Sprite_Var11A1, kBoss5), 7);
    EXPECT_EQ(m.field(wram::Sprite_Var109D, kBoss5), 7);
    EXPECT_EQ(m.field(wram::Sprite_Var1375, kBoss5), 0x8003);
    EXPECT_EQ(m.field(wram::Sprite_Var13E9, kBoss5), 0x0050);
    EXPECT_EQ(m.field(wram::Sprite_AnimSpeed, kBoss5), 0x0120);
  }
};

// Done when: group 5 dispatches natively and places its actor at one of the
// spots of the ROM table with the seeded random generator.
TEST_F(Group5PlaceTest, Group5DispatchesNativelyAndPlacesAtASpotWithTheSeededGenerator) {
  std::vector<std::array<uint16_t, 2>> seeds = {{0x1234, 0x5678}, {0x05BB, 0x0D11}, {0xFFFF, 0x0001}, {0x8000, 0x8000}};
  // And a seed for each spot.
  for (uint16_t want = 0; want < 0x20; want += 8) {
    for (uint16_t t = 1;; t = static_cast<uint16_t>(t * 3 + 7)) {
      Generator g{t, 0x2468};
      if ((g.step() & 0x18) == want) {
        seeds.push_back({t, 0x2468});
        break;
      }
    }
  }
  bool seen[4] = {};
  for (const auto& seed : seeds) {
    for (const uint16_t attr_before : {0x8123, 0x4E00}) {
      SCOPED_TRACE(::testing::Message() << std::hex << "seed " << seed[0] << "/" << seed[1] << " attr " << attr_before);
      // The random placement (sub-state 1): the spot from the generator's
      // next value, the anchor's speed with the facing's sign; one step on.
      world(1, attr_before, seed[0], seed[1]);
      Generator g{seed[0], seed[1]};
      const uint16_t offset = g.step() & 0x0018;
      seen[offset / 8] = true;
      run_frame(h, m, kEntry5, kBoss5);
      const bool ahead = kSpots[offset / 8].attr & 0x4000;
      expect_placed(offset, attr_before, ahead ? 0x0100 : 0xFF00);
      EXPECT_EQ(m.field(kSub, kBoss5), 2);
      EXPECT_EQ(m(wram::Boot_Word34), g.s0);
      EXPECT_EQ(m(wram::Boot_Word36), g.s1);
      EXPECT_TRUE(m.log().empty());  // no animation step, no sound
      // From the pattern: the placed fields, the step, the generator's
      // words and its scratch ("DP $4C and DP $4E are left holding those
      // scratch values"), nothing else.
      world(1, attr_before, seed[0], seed[1], true);
      qel_test::DeclaredChanges d{.results = {qel_test::dp_cells(0x34, 4)}, .scratch = {qel_test::dp_cells(0x4C, 4)}};
      for (const uint16_t f : {wram::Sprite_XPos, wram::Sprite_YPos, wram::Sprite_Var14F9, wram::Sprite_Var0FC1,
                               wram::Sprite_Var1491, wram::Sprite_Var14C5, wram::Sprite_Var0FF5, wram::Sprite_OamAttr,
                               wram::Sprite_XSpeed, wram::Sprite_TargetXSpeed, wram::Sprite_Var11A1,
                               wram::Sprite_Var109D, wram::Sprite_Var1375, wram::Sprite_Var13E9,
                               wram::Sprite_AnimSpeed, kSub}) {
        d.results.push_back(qel_test::field_cells(f, kBoss5));
      }
      qel_test::expect_declared_changes(h, run_frame(h, m, kEntry5, kBoss5), d);

      // The seeded placement (sub-state 0): always the first spot, the
      // generator left at $0B27/$05BB, the speed twice the cruise target,
      // two steps on.
      world(0, attr_before, seed[0], seed[1]);
      run_frame(h, m, kEntry5, kBoss5);
      expect_placed(0, attr_before, 0x0080);
      EXPECT_EQ(m.field(kSub, kBoss5), 2);
      EXPECT_EQ(m(wram::Boot_Word34), 0x0B27);
      EXPECT_EQ(m(wram::Boot_Word36), 0x05BB);
      EXPECT_TRUE(m.log().empty());
    }
  }
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(seen[i]) << "spot " << i;
}

// Facing toward smaller X: the negated anchor speed and the target -64; the
// seeded placement then gives -128. Bits of word +6 other than 14 stay set
// across placements; bit 14 is replaced every time.
TEST_F(Group5PlaceTest, FacingSignsTheSpeedAndTheAttributeWordIsOredWhole) {
  h.place("org $B6:E382\n dw $0060, $0020, $FF80, $0A00\n");  // the first spot facing toward smaller X
  world(0, 0x4123, 0x1111, 0x2222);
  run_frame(h, m, kEntry5, kBoss5);
  EXPECT_EQ(m.field(wram::Sprite_OamAttr, kBoss5), 0x0B23);
  EXPECT_EQ(m.field(wram::Sprite_TargetXSpeed, kBoss5), 0xFFC0);
  EXPECT_EQ(m.field(wram::Sprite_XSpeed, kBoss5), 0xFF80);
  // The random placement on to spot 2 ($6200: facing right, priority, a
  // palette bit): the $0A00 bits stay, bit 14 is set.
  uint16_t s0 = 0, s1 = 0;
  for (uint16_t t = 1;; ++t) {
    Generator g{t, 0x0777};
    if ((g.step() & 0x18) == 0x10) {
      s0 = t;
      s1 = 0x0777;
      break;
    }
  }
  m.set(wram::Boot_Word34, s0);
  m.set(wram::Boot_Word36, s1);
  m.set_field(kSub, kBoss5, 1);
  run_frame(h, m, kEntry5, kBoss5);
  EXPECT_EQ(m.field(wram::Sprite_OamAttr, kBoss5), 0x6B23);
  EXPECT_EQ(m.field(wram::Sprite_XSpeed, kBoss5), 0x0100);
  EXPECT_EQ(m.field(wram::Sprite_TargetXSpeed, kBoss5), 0x0040);
}

// A sub-state word that names no handler of the table runs through the
// runtime's dispatch, entered with Y = the slot and A = X = sub-state x 2.
TEST_F(Group5PlaceTest, UnknownSubStateWordRunsThroughTheDispatch) {
  h.place("org $B6:E2CD\n dw $F700\norg $B6:F700\n STA $1E00; STX $1E02; STY $1E04; RTL\n");
  world(2, 0x4000, 1, 2);
  run_frame(h, m, kEntry5, kBoss5);
  EXPECT_EQ(m(0x1E00), 4);
  EXPECT_EQ(m(0x1E02), 4);
  EXPECT_EQ(m(0x1E04), kBoss5);
}

// Frame deadlines all through both placements end as the whole frame; the
// body yields at the entry and the handlers' first addresses.
TEST_F(Group5PlaceTest, DeadlineCutsEndAsTheWholeFrame) {
  for (const uint16_t sub : {0, 1}) {
    SCOPED_TRACE(sub);
    world(sub, 0x8123, 0x1234, 0x5678);
    const std::vector<uint32_t> yields = cut_frame(h, m, kEntry5, kBoss5);
    EXPECT_TRUE(has(yields, kEntry5));
    EXPECT_TRUE(has(yields, kPlace));
    if (sub == 0) {
      EXPECT_TRUE(has(yields, kSeeded));
    }
  }
}

// Every routine of the group has its record with its M0X0 body in the
// game's table; its plain-named dispatcher hands narrow widths wholly to
// the interpreter, and a yield leaking to it ends the process naming it.
#define QEL_ROUTINE QEL_TEST_LISTED_ROUTINE
const qel_test::ListedRoutine kListed[] = {
#include "game/boss/boss_group5_fight.routines.inc"
#include "game/boss/boss_group5_place.routines.inc"
};
#undef QEL_ROUTINE

TEST(Group5Routines, EveryRoutineHasItsRecordAndDispatcher) {
  qel_test::expect_records_and_narrow_dispatchers(kListed, 0xC3);
}

TEST(Group5RoutinesDeathTest, LeakedYieldEndsTheProcessNamingTheRoutine) {
  qel_test::expect_leaked_yield_ends_the_process(CODE_B6E2C1, 0xB6E2C1, "CODE_B6E2C1");
}

}  // namespace
