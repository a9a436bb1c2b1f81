// The rolling keg: its countdown, its bounces and walls by type, its hits,
// the landing of the active player on a steel keg, and its leaving the
// screen; each frame run interpreted and as bodies from the same machine,
// with the calls and the words written checked against the stated steps.
#include <vector>

#include "game/buddies_barrels_cannons/tests/keg_breaking_fixture.h"
#include "game/tests/dispatch_records.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace keg_breaking;
using V = std::vector<uint16_t>;

class KegRolling : public KegTest {};

// The plain frame of a rolling steel keg that touches nothing.
const V kQuiet = {kEvent, kMotion, kWall, kHit3, kNumberedBox, kOverlap, kWindowF435};

// $14C5 on entry -> after, and whether $11A1 becomes $0030 (from $0020).
TEST_F(KegRolling, CollisionClassCountdownRunsOutOnce) {
  struct Case {
    uint16_t count, after;
    bool stores;
  };
  for (const Case c : {Case{0x0001, 0x0000, true}, Case{0x0000, 0xFFFF, false}, Case{0x0010, 0x000F, false},
                       Case{0xFFFF, 0xFFFF, false}, Case{0x8000, 0x8000, false}}) {
    SCOPED_TRACE(::testing::Message() << "count " << std::hex << c.count);
    m = Machine{};
    keg(0x22, 2);
    m.set_keg(wram::Sprite_Var14C5, c.count);
    m.set_keg(wram::Sprite_Var11A1, 0x0020);
    run_entry(h, m, kRolling);
    EXPECT_EQ(m.keg(wram::Sprite_Var14C5), c.after);
    EXPECT_EQ(m.keg(wram::Sprite_Var11A1), c.stores ? 0x0030 : 0x0020);
    // The hit step's record follows the countdown's sign after the count.
    EXPECT_EQ(tags(m.log())[3], (c.after & 0x8000) ? kHit3 : kHitD);
  }
  m = Machine{};
  keg(0x22, 2);
  m.answer(kEvent, 1);
  EXPECT_EQ(run_tags(kRolling), (V{kEvent, kAnimKeep}));
}

// A fast landing bounces the steel keg on and breaks the barrel types; at a
// wall only the steel keg goes on. A break here is the one after a hit.
TEST_F(KegRolling, SteelKegBouncesAndTurnsWhereBarrelsBreak) {
  struct Case {
    uint16_t type;
    bool bounce, wall, breaks;
  };
  for (const Case c : {Case{0x22, true, false, false}, Case{0x22, false, true, false}, Case{0x22, true, true, false},
                       Case{0x24, true, false, true}, Case{0x26, true, false, true}, Case{0x27, true, false, true},
                       Case{0x24, false, true, true}, Case{0x26, false, true, true}, Case{0x27, false, true, true},
                       Case{0x25, true, false, false}, Case{0x25, false, true, true}}) {
    SCOPED_TRACE(::testing::Message() << "type " << std::hex << c.type << " bounce " << c.bounce << " wall " << c.wall);
    m = Machine{};
    keg(c.type, 2);
    m.answer(kMotion, c.bounce);
    m.answer(kWall, c.wall);
    const V got = run_tags(kRolling);
    if (c.breaks) {
      V want = {kEvent, kMotion};
      if (!c.bounce) want.push_back(kWall);
      want.push_back(kHitA);
      want.insert(want.end(), break_calls(c.type).begin(), break_calls(c.type).end());
      EXPECT_EQ(got, want);
      EXPECT_EQ(m.keg(wram::Sprite_Type), 0);
    } else if (c.type == 0x22) {
      EXPECT_EQ(got, kQuiet);
    } else {
      EXPECT_EQ(got, (V{kEvent, kMotion, kWall, kHit3, kNumberedBox, kOverlap, kWindowF435}));
    }
  }
}

// The hit test by bit 15 of $1271 (thrown by another actor: hurts the player)
// and the countdown's sign; after a hit the barrel types break without a
// further hit step, the steel keg rolls on. A keg that hurts the player is
// never landed on and leaves by the long-jumped window test.
TEST_F(KegRolling, KegHitsActorsOrHurtsThePlayer) {
  struct Case {
    uint16_t type, flags, count;
    bool hit;
    uint16_t test;
  };
  for (const Case c : {Case{0x22, 0x0000, 0x0005, false, kHitD}, Case{0x22, 0x0000, 0xFFFF, false, kHit3},
                       Case{0x22, 0x8000, 0x0005, false, kHurt}, Case{0x22, 0x0000, 0x0005, true, kHitD},
                       Case{0x22, 0x8000, 0xFFFF, true, kHurt}, Case{0x24, 0x0000, 0xFFFF, true, kHit3},
                       Case{0x26, 0x8000, 0xFFFF, true, kHurt}, Case{0x27, 0x0000, 0x0005, true, kHitD},
                       Case{0x25, 0x0000, 0x0005, true, kHitD}}) {
    SCOPED_TRACE(::testing::Message() << "type " << std::hex << c.type << " flags " << c.flags << " count " << c.count);
    m = Machine{};
    keg(c.type, 2);
    m.set_keg(wram::Sprite_Var1271, c.flags);
    m.set_keg(wram::Sprite_Var14C5, c.count);
    m.answer(kOverlap, kLead);
    m.set_field(wram::Sprite_YSpeed, kLead, 0xFF00);
    m.answer(c.test, c.hit);
    const V got = run_tags(kRolling);
    V want = {kEvent, kMotion, kWall, c.test};
    const bool barrel = c.type == 0x24 || c.type == 0x26 || c.type == 0x27;
    if (c.hit && barrel) {
      want.insert(want.end(), break_calls(c.type).begin(), break_calls(c.type).end());
    } else if (c.flags & 0x8000) {
      want.push_back(kWindowF415);
    } else {
      want.insert(want.end(), {kNumberedBox, kOverlap});
      // Only the steel keg offers the landing; the lead stands 0x20 higher.
      if (c.type == 0x22) want.insert(want.end(), {kRiderCopy, kSfx2});
      want.push_back(kWindowF435);
    }
    EXPECT_EQ(got, want);
  }
}

// The landing: the active player moving down, at least 4 pixels higher,
// riding no buddy, on a steel keg; put 8 pixels to the side the keg faces,
// event $0040, the keg in state 3 and the sound by the player's slot; the
// window test still runs.
TEST_F(KegRolling, PlayerLandsOnASteelKegAndRidesIt) {
  struct Case {
    uint16_t player, height, yspeed, buddy, attr;
    bool lands;
  };
  for (const Case c : {Case{kLead, 4, 0xFF00, 0, 0x3000, true}, Case{kLead, 3, 0xFF00, 0, 0x3000, false},
                       Case{kSecond, 0x40, 0x8000, 0, 0x7000, true}, Case{kLead, 0x40, 0x0000, 0, 0x3000, false},
                       Case{kLead, 0x40, 0xFF00, 0x0014, 0x3000, false},
                       Case{kSecond, 0x40, 0xFF00, 0x0014, 0x3000, false}, Case{kLead, 0xFFF0, 0xFF00, 0, 0x3000, false},
                       Case{kLead, 0x40, 0xFF00, 0, 0x4000, true},
                       // Every bit but 14 set: the keg faces right, the character goes to its left.
                       Case{kLead, 4, 0xFF00, 0, 0xBFFF, true}}) {
    SCOPED_TRACE(::testing::Message() << "player " << c.player << " height " << std::hex << c.height << " yspeed "
                                      << c.yspeed << " buddy " << c.buddy << " attr " << c.attr);
    const auto scene = [&] {
      keg(0x22, 2);
      m.set_keg(wram::Sprite_OamAttr, c.attr);
      m.answer(kOverlap, c.player);
      m.set_field(wram::Sprite_YPos, c.player, static_cast<uint16_t>(0x0060 + c.height));
      m.set_field(wram::Sprite_XPos, c.player, 0x0405);
      m.set_field(wram::Sprite_YSpeed, c.player, c.yspeed);
      m.set(wram::Buddy_Slot1 + c.player - 2, c.buddy);
      // The other character would land.
      m.set_field(wram::Sprite_YSpeed, kLead + kSecond - c.player, 0xFF00);
    };
    // From the pattern (the answers and the keg's $1271 the case's): only
    // what the landing writes changes, and the calls are the same.
    m = Machine{};
    from_pattern();
    scene();
    const MachineOutcome p = run_entry(h, m, kRolling);
    const V patterned_tags = tags(m.log());
    // The overlap test's answer: "dp $88 = the slot found by the overlap test".
    qel_test::DeclaredChanges landing{.results = {qel_test::dp_cells(0x88)}};
    if (c.lands) {
      // "The player's Sprite_HitEvent := $0040. The player's Sprite_XPos := ...;
      // the keg's Sprite_State := 3."
      landing.results.insert(landing.results.end(), {qel_test::field_cells(wram::Sprite_HitEvent, c.player),
                                                     qel_test::field_cells(wram::Sprite_XPos, c.player),
                                                     qel_test::field_cells(wram::Sprite_State, kKeg)});
    }
    qel_test::expect_declared_changes(h, p, landing);

    m = Machine{};
    scene();
    run_entry(h, m, kRolling);
    EXPECT_EQ(patterned_tags, tags(m.log()));
    const std::vector<Call> log = m.log();
    EXPECT_EQ(log[4].a, 0x0004);
    EXPECT_EQ(log[5].a, 0x0040);
    if (c.lands) {
      ASSERT_EQ(tags(log), (V{kEvent, kMotion, kWall, kHit3, kNumberedBox, kOverlap, kRiderCopy, kSfx2, kWindowF435}));
      EXPECT_EQ(log[6].y, c.player);
      EXPECT_EQ(log[7].a, c.player == kLead ? 0x003F : 0x003E);
      EXPECT_EQ(m.field(wram::Sprite_HitEvent, c.player), 0x0040);
      EXPECT_EQ(m.field(wram::Sprite_XPos, c.player), (c.attr & 0x4000) ? 0x0408 : 0x03F8);
      EXPECT_EQ(m.keg(wram::Sprite_State), 3);
    } else {
      EXPECT_EQ(tags(log), kQuiet);
      EXPECT_EQ(m.field(wram::Sprite_HitEvent, c.player), 0);
      EXPECT_EQ(m.field(wram::Sprite_XPos, c.player), 0x0405);
      EXPECT_EQ(m.keg(wram::Sprite_State), 2);
    }
  }
}

// Leaving the screen: a type-$26 barrel outside the camera window breaks
// with its debris and is marked as gone; inside it rolls on; every other type
// is left to the despawning window test.
TEST_F(KegRolling, Type26BarrelBreaksOffScreenWhereTheKegIsDespawned) {
  struct Case {
    uint16_t type, outside;
    V tail;
  };
  for (const Case& c : {Case{0x26, 1, V{kOutside, kHitA, kPersist, kRelease, kDespawn, kDebris, kSfx}},
                        Case{0x26, 0, V{kOutside}}, Case{0x22, 1, V{kWindowF435}}, Case{0x24, 1, V{kWindowF435}}}) {
    SCOPED_TRACE(::testing::Message() << "type " << std::hex << c.type << " outside " << c.outside);
    m = Machine{};
    keg(c.type, 2);
    m.answer(kOutside, c.outside);
    V want = {kEvent, kMotion, kWall, kHit3, kNumberedBox, kOverlap};
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(run_tags(kRolling), want);
  }
}

// The two helpers: the long jump to the window test, and the landing sound
// by the slot in Y.
TEST_F(KegRolling, HelpersJumpToTheWindowTestAndPickTheLandingSound) {
  keg(0x22, 2);
  EXPECT_EQ(run_tags(kWindowJump), (V{kWindowF415}));
  for (const uint16_t y : {kLead, kSecond, uint16_t{0x0006}}) {
    qel_test::run_from(h, m, kLandSound, [y](CpuState& c) { c.y = y; }, {.call_kind = kCallKindJsr});
    ASSERT_EQ(m.log().size(), 1u);
    EXPECT_EQ(m.log()[0].tag, kSfx2);
    EXPECT_EQ(m.log()[0].a, y == kLead ? 0x003F : 0x003E);
  }
}

// A thrown keg rolls frame by frame through the type main: it hits an enemy,
// turns at a wall, the lead lands on it and rides (state 3), leaves it, and
// the keg rolls on and leaves the screen; the same frames cut at the frame
// deadline end alike.
TEST_F(KegRolling, ThrownKegRollsHitsTurnsIsRiddenAndLeavesFrameByFrame) {
  keg(0x22, 2);
  m.set_keg(wram::Sprite_Var14C5, 0x0002);
  m.set_keg(wram::Sprite_Var11A1, 0x0020);
  struct Frame {
    uint16_t hit, wall, overlap, yspeed;
    uint16_t state_after;
  };
  const Frame frames[] = {{0, 0, 0, 0, 2}, {1, 0, 0, 0, 2},      {0, 1, 0, 0, 2}, {0, 0, kLead, 0xFF00, 3},
                          {0, 0, kLead, 0xFF00, 3}, {0, 0, kLead, 0x0000, 2}, {0, 0, 0, 0, 2}};
  int n = 0;
  for (const Frame& f : frames) {
    SCOPED_TRACE(::testing::Message() << "frame " << n);
    m.answer(kHitD, f.hit);
    m.answer(kHit3, f.hit);
    m.answer(kWall, f.wall);
    m.answer(kOverlap, f.overlap);
    m.set_field(wram::Sprite_YSpeed, kLead, f.yspeed);
    const Machine start = m;
    cut_entry(h, m, kTypeMain, kCallKindJsl, 12);
    m = start;
    run_entry(h, m, kTypeMain);
    EXPECT_EQ(m.keg(wram::Sprite_State), f.state_after);
    EXPECT_EQ(m.keg(wram::Sprite_Type), 0x22);
    ++n;
  }
  EXPECT_EQ(m.keg(wram::Sprite_Var11A1), 0x0030);
  EXPECT_EQ(m.keg(wram::Sprite_Var14C5), 0xFFFF);
  m.answer(kOutside, 1);
  EXPECT_TRUE(has(cut_entry(h, m, kRolling, kCallKindJsl, 12), kRolling));
}

TEST(KegRollingRoutines, EveryRoutineHasItsRecordWithItsM0X0Body) {
  qel_test::expect_m0x0_records(kRoutines);
}

}  // namespace
