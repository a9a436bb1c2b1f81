// The keg's break routines and its riding, fuse, touch, carried, falling and
// held states: each run interpreted and as bodies from the same machine, and
// the calls, their arguments and the words written checked against the
// stated steps with the callees as logging stubs.
#include <vector>

#include "game/buddies_barrels_cannons/tests/keg_breaking_fixture.h"
#include "game/tests/dispatch_records.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace keg_breaking;
using V = std::vector<uint16_t>;

class KegBreaking : public KegTest {};

// A barrel breaks into debris with sound $14 (type $26 also marked as gone
// and releasing the other character, before the slot is freed); a type-$27
// barrel explodes instead, without the sound, also with no slot free for the
// spawns. The break after a hit first hits once more with record $000A.
TEST_F(KegBreaking, BarrelsBreakAndExplodeByType) {
  struct Case {
    uint32_t entry;
    uint16_t type;
    bool slots_full;
  };
  for (const Case c : {Case{kBreak, 0x22, false}, Case{kBreak, 0x24, false}, Case{kBreak, 0x26, false},
                       Case{kBreak, 0x27, false}, Case{kBreak, 0x27, true}, Case{kHitBreak, 0x24, false},
                       Case{kHitBreak, 0x26, false}, Case{kHitBreak, 0x27, false}, Case{kExplode, 0x22, true}}) {
    SCOPED_TRACE(::testing::Message() << "entry " << std::hex << c.entry << " type " << c.type);
    m = Machine{};
    keg(c.type, 2);
    m.answer(kSpawn, c.slots_full);
    run_entry(h, m, c.entry);
    const std::vector<Call> log = m.log();
    V want = c.entry == kExplode ? kExplodeCalls : break_calls(c.type);
    if (c.entry == kHitBreak) want.insert(want.begin(), kHitA);
    EXPECT_EQ(tags(log), want);
    EXPECT_EQ(m.keg(wram::Sprite_Type), 0);
    EXPECT_EQ(m.keg(wram::Sprite_XPos), 0x0400);  // the freed slot keeps its position
    for (const Call& k : log) {
      if (k.tag == kHitA) {
        EXPECT_EQ(k.a, 0x000A);
      }
      if (k.tag == kSfx) {
        EXPECT_EQ(k.a, 0x0014);
      }
      if (k.tag == kShake) {
        EXPECT_EQ(k.a, 0x0500);
      }
    }
    if (want.back() == kSpawn) {
      EXPECT_EQ(log[log.size() - 2].y, 0x8BF3);
      EXPECT_EQ(log.back().y, 0x8BCB);
    }
    // From the pattern: the break itself writes nothing; all that changes
    // is what its callees do, here the despawn's freed type.
    m = Machine{};
    from_pattern();
    keg(c.type, 2);
    m.answer(kSpawn, c.slots_full);
    const MachineOutcome p = run_entry(h, m, c.entry);
    EXPECT_EQ(tags(m.log()), want);
    qel_test::expect_declared_changes(h, p, {.results = {qel_test::field_cells(wram::Sprite_Type, kKeg)}});
  }
}

// The fuse: the count on entry, the speed on entry -> the count and speed
// after; a count of 0 explodes in that frame.
TEST_F(KegBreaking, FuseCountsDownShakesAndExplodes) {
  struct Case {
    uint16_t count, speed, count_after, speed_after;
  };
  for (const Case c : {Case{0x0031, 0x1234, 0x0030, 0x0300}, Case{0x0030, 0x0300, 0x002F, 0xFD00},
                       Case{0x002F, 0xFD00, 0x002E, 0x0300}, Case{0x0001, 0x0300, 0x0000, 0xFD00},
                       Case{0x0050, 0x1234, 0x004F, 0x1234}, Case{0x0032, 0x0000, 0x0031, 0x0000}}) {
    SCOPED_TRACE(::testing::Message() << "count " << std::hex << c.count);
    m = Machine{};
    keg(0x27, 5);
    m.set_keg(wram::Sprite_Var1491, c.count);
    m.set_keg(wram::Sprite_XSpeed, c.speed);
    EXPECT_EQ(run_tags(kFuse), (V{kEvent, kAgeMove}));
    EXPECT_EQ(m.keg(wram::Sprite_Var1491), c.count_after);
    EXPECT_EQ(m.keg(wram::Sprite_XSpeed), c.speed_after);
    EXPECT_EQ(m.keg(wram::Sprite_Type), 0x27);
  }
  m = Machine{};
  keg(0x27, 5);
  m.set_keg(wram::Sprite_Var1491, 0);
  EXPECT_EQ(run_tags(kFuse), (V{kEvent, kDespawn, kShake, kDebrisTwo, kSpawn, kSpawn}));
  // A hit event that changes the state ends the frame in the animation step.
  m = Machine{};
  keg(0x27, 5);
  m.set_keg(wram::Sprite_Var1491, 0);
  m.answer(kEvent, 1);
  EXPECT_EQ(run_tags(kFuse), (V{kEvent, kAnimKeep}));
  EXPECT_EQ(m.keg(wram::Sprite_Var1491), 0);
}

// From the put-down count $0050 the frame that stores $0030 is the 32nd; the
// barrel explodes 49 frames later, through the type main, the speed
// alternating between $0300 and -$0300 in between.
TEST_F(KegBreaking, FuseExplodes49FramesAfterTheShakeBegins) {
  keg(0x27, 5);
  m.set_keg(wram::Sprite_Var1491, 0x0050);
  int shake_frame = 0, boom_frame = 0;
  for (int frame = 1; frame <= 100 && boom_frame == 0; ++frame) {
    run_entry(h, m, kTypeMain);
    if (m.keg(wram::Sprite_Type) == 0) {
      boom_frame = frame;
    } else if (m.keg(wram::Sprite_Var1491) == 0x30) {
      shake_frame = frame;
    } else if (shake_frame != 0) {
      EXPECT_EQ(m.keg(wram::Sprite_XSpeed), (frame - shake_frame) % 2 ? 0xFD00 : 0x0300) << frame;
    }
  }
  EXPECT_EQ(shake_frame, 32);
  EXPECT_EQ(boom_frame, shake_frame + 49);
}

// A character stands on the keg while it overlaps (record 4, class $0040),
// rides no buddy and moves down; otherwise the keg goes back to rolling.
// The ridden keg moves, turns and hits in either case.
TEST_F(KegBreaking, KegCarriesAStandingCharacterUntilItLeaves) {
  struct Case {
    uint16_t player, overlap, buddy, yspeed;
    bool rides;
  };
  for (const Case c : {Case{kLead, 1, 0, 0xFF00, true}, Case{kSecond, 1, 0, 0x8000, true},
                       Case{kLead, 0, 0, 0xFF00, false}, Case{kLead, 1, 0x0016, 0xFF00, false},
                       Case{kSecond, 1, 0x0016, 0xFF00, false}, Case{kLead, 1, 0, 0x0000, false},
                       Case{kLead, 1, 0, 0x0100, false}}) {
    SCOPED_TRACE(::testing::Message() << "player " << c.player << " overlap " << c.overlap << " buddy "
                                      << c.buddy << " yspeed " << std::hex << c.yspeed);
    m = Machine{};
    keg(0x22, 3);
    m.answer(kOverlap, c.overlap ? c.player : 0);
    m.set(wram::Buddy_Slot1 + c.player - 2, c.buddy);
    m.set_field(wram::Sprite_YSpeed, c.player, c.yspeed);
    // The other character's buddy word and speed would let it ride.
    m.set_field(wram::Sprite_YSpeed, kLead + kSecond - c.player, 0xFF00);
    run_entry(h, m, kRiding);
    const std::vector<Call> log = m.log();
    V want = {kEvent, kNumberedBox, kOverlap};
    if (c.rides) want.push_back(kRiderCopy);
    want.insert(want.end(), {kFullMotion, kWall, kHit3});
    EXPECT_EQ(tags(log), want);
    EXPECT_EQ(log[1].a, 0x0004);
    EXPECT_EQ(log[2].a, 0x0040);
    if (c.rides) {
      EXPECT_EQ(log[3].y, c.player);
    }
    EXPECT_EQ(m.keg(wram::Sprite_State), c.rides ? 3 : 2);
  }
  m = Machine{};
  keg(0x22, 3);
  m.answer(kEvent, 1);
  EXPECT_EQ(run_tags(kRiding), (V{kEvent, kAnimKeep}));
  EXPECT_EQ(m.keg(wram::Sprite_State), 3);
}

// A still barrel breaks (with the extra hit) on the player's touch of its
// pose box with class bit 0, else only animates.
TEST_F(KegBreaking, StillBarrelBreaksOnThePlayersTouch) {
  keg(0x24, 6);
  EXPECT_EQ(run_tags(kTouch), (V{kPoseBox, kOverlap, kAnimKeep}));
  EXPECT_EQ(m.log()[1].a, 0x0001);
  m.answer(kOverlap, kLead);
  EXPECT_EQ(run_tags(kTouch), (V{kPoseBox, kOverlap, kHitA, kDespawn, kDebris, kSfx}));
  EXPECT_EQ(m.keg(wram::Sprite_Type), 0);
}

// Carried by a character, hitting with record $000D: a steel keg that hits is
// knocked out of the hands; another barrel clears its carrier's word and
// breaks.
TEST_F(KegBreaking, CarriedBarrelBreaksOnAHitAndCarriedKegIsKnockedLoose) {
  struct Case {
    uint16_t type, carrier, event, hit;
    V want;
  };
  const V brk = {kCarryEvent, kPlace, kHitD, kDespawn, kDebris, kSfx};
  for (const Case& c : {Case{0x22, kLead, 1, 0, V{kCarryEvent, kAnim}},
                        Case{0x24, kLead, 0, 0, V{kCarryEvent, kPlace, kHitD, kAnim}},
                        Case{0x22, kLead, 0, 1, V{kCarryEvent, kPlace, kHitD, kKnockOut}},
                        Case{0x24, kLead, 0, 1, brk}, Case{0x24, kSecond, 0, 1, brk}}) {
    SCOPED_TRACE(::testing::Message() << "type " << std::hex << c.type << " carrier " << c.carrier);
    m = Machine{};
    keg(c.type, 7);
    m.set_keg(wram::Sprite_Var1375, c.carrier);
    m.set(wram::Player_HeldActorSlot, kKeg);
    m.set(wram::Player_HeldActorSlot + 2, kKeg);
    m.answer(kCarryEvent, c.event);
    m.answer(kHitD, c.hit);
    EXPECT_EQ(run_tags(kCarried), c.want);
    const bool broke = c.want == brk;
    EXPECT_EQ(m(wram::Player_HeldActorSlot), broke && c.carrier == kLead ? 0 : kKeg);
    EXPECT_EQ(m(wram::Player_HeldActorSlot + 2), broke && c.carrier == kSecond ? 0 : kKeg);
  }
}

// Falling free: gravity, speed step, velocity, animation, window despawn; no
// terrain test.
TEST_F(KegBreaking, FallingKegPassesThroughTheTerrain) {
  keg(0x22, 8);
  EXPECT_EQ(run_tags(kFalling), (V{kGravity, kSpeedStep, kVelocity, kAnimAdvance, kWindowF421}));
}

// Held by a type-$50 actor that points back at the keg: placed, and hurting
// the player on a touch with class bit 0. A holder of another type or one
// holding something else leaves the keg to vanish silently.
TEST_F(KegBreaking, KegHeldByAnotherActorHurtsThePlayerOrVanishes) {
  struct Case {
    uint16_t holder_type, holder_link, event, overlap;
    V want;
  };
  const V gone = {kCarryEvent, kDespawn};
  for (const Case& c : {Case{0x50, kKeg, 0, 0, V{kCarryEvent, kPlace, kPoseBox, kOverlap}},
                        Case{0x50, kKeg, 0, kLead, V{kCarryEvent, kPlace, kPoseBox, kOverlap, kContact}},
                        Case{0x51, kKeg, 0, kLead, gone}, Case{0x50, 0x0E, 0, kLead, gone},
                        Case{0x50, kKeg, 1, kLead, V{kCarryEvent, kAnim}}}) {
    SCOPED_TRACE(::testing::Message() << "holder " << std::hex << c.holder_type << " link " << c.holder_link);
    m = Machine{};
    keg(0x22, 9);
    m.set_keg(wram::Sprite_Var1375, kHolder);
    m.set_field(wram::Sprite_Type, kHolder, c.holder_type);
    m.set_field(wram::Sprite_Var1375, kHolder, c.holder_link);
    m.answer(kCarryEvent, c.event);
    m.answer(kOverlap, c.overlap);
    EXPECT_EQ(run_tags(kHeld), c.want);
    if (c.want.size() >= 4) {
      EXPECT_EQ(m.log()[3].a, 0x0001);
    }
    EXPECT_EQ(m.keg(wram::Sprite_Type), c.want == gone ? 0 : 0x22);
  }
}

// Each state reached through the type main's table by its number, and
// deadline cuts at the entries the text gives (yield, then the same end
// state).
TEST_F(KegBreaking, StatesDispatchThroughTheTypeMainAndSurviveDeadlineCuts) {
  struct Case {
    uint16_t state, type;
    uint32_t entry;
  };
  for (const Case c : {Case{3, 0x22, kRiding}, Case{5, 0x27, kFuse}, Case{6, 0x26, kTouch}, Case{7, 0x24, kCarried},
                       Case{8, 0x22, kFalling}, Case{9, 0x22, kHeld}}) {
    SCOPED_TRACE(::testing::Message() << "state " << c.state);
    m = Machine{};
    keg(c.type, c.state);
    m.answer(kOverlap, kLead);
    m.answer(kHitD, 1);
    m.set_keg(wram::Sprite_Var1375, kHolder);
    m.set_field(wram::Sprite_Type, kHolder, 0x50);
    m.set_field(wram::Sprite_Var1375, kHolder, kKeg);
    m.set_keg(wram::Sprite_Var1491, 0x0031);
    m.set_field(wram::Sprite_YSpeed, kLead, 0xFF00);
    const Machine start = m;
    run_entry(h, m, c.entry);
    const std::vector<Call> direct = m.log();
    m = start;
    run_entry(h, m, kTypeMain);
    EXPECT_EQ(m.log(), direct);
    m = start;
    cut_entry(h, m, kTypeMain, kCallKindJsl, 10);
    m = start;
    EXPECT_TRUE(has(cut_entry(h, m, c.entry, kCallKindJsl, 10), c.entry));
  }
  m = Machine{};
  keg(0x26, 2);
  EXPECT_TRUE(has(cut_entry(h, m, kBreak, kCallKindJsl, 10), kBreak));
  m = Machine{};
  keg(0x27, 2);
  EXPECT_TRUE(has(cut_entry(h, m, kHitBreak, kCallKindJsl, 10), kHitBreak));
}

TEST(KegBreakingRoutines, EveryRoutineHasItsRecordWithItsM0X0Body) {
  qel_test::expect_m0x0_records(kRoutines);
}

}  // namespace
