// The barrel cannon's empty state (taking a character in), its firing state
// and the camera offset of a loaded cannon: each run interpreted and as
// bodies from the same machine, with the calls, their arguments and the
// words written checked against the stated steps; the callees of other
// listings are logging stand-ins. A character is taken in, held and fired
// through the type main frame after frame.
#include <vector>

#include "game/buddies_barrels_cannons/tests/cannon_firing_fixture.h"
#include "game/tests/dispatch_records.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace cannon_firing;
using V = std::vector<uint16_t>;

class CannonEntry : public CannonRig {};
class CannonFiring : public CannonRig {};

// Nobody enters: the cannon moves, shows its angle, asks the entry test with
// X on the cannon and makes its keep-alive check, which may free it.
TEST_F(CannonEntry, EmptyCannonWaitsAndMayLeave) {
  for (const uint16_t outside : {0, 1}) {
    SCOPED_TRACE(outside);
    m = Machine{};
    cannon(1, 0x0100);
    m.set(kOutside, outside);
    m.set(wram::Level_StatusFlags, 0x0001);
    state_frame(kEmpty);
    EXPECT_EQ(m.tags(), (V{kTagMotion, kTagPose, kTagEntryTest, kTagKeepAlive}));
    EXPECT_EQ(m.calls(kTagEntryTest).at(0).x, kCannon);
    EXPECT_EQ(m.cannon(wram::Sprite_State), 1);
    EXPECT_EQ(m.cannon(wram::Sprite_Type), outside ? 0 : 0x38);
    EXPECT_EQ(m(wram::Level_StatusFlags), 0x0001);  // only an entry copies flag bit 8
  }
  // From the pattern: a frame without an entry changes nothing.
  m = Machine{};
  m.fill_with_pattern();
  cannon(1, 0x0100);
  for (const uint32_t cell : {kEntryAnswer, kTurnAnswer, kOutside}) m.set(cell, 0);
  const MachineOutcome p = state_frame(kEmpty);
  EXPECT_EQ(m.tags(), (V{kTagMotion, kTagPose, kTagEntryTest, kTagKeepAlive}));
  qel_test::expect_declared_changes(h, p, {});
}

// A character enters: the sound $26, the spawn from $884B (also with no slot
// free), the release of what the character carries with DP $88 on it, the
// fire request dropped, bit 4 of $0579 following flag bit 8 (the other bits
// kept), the character taken over and the cannon paused for one frame with
// the camera offset set.
TEST_F(CannonEntry, EnteringCharacterIsTakenOver) {
  struct Case {
    uint16_t who, flags, status, angles, spawn_full;
  };
  for (const Case c : {Case{kLead, 0x4100, 0x0201, 0x3412, 0}, Case{kLead, 0x0000, 0x0211, 0xF000, 0},
                       Case{kSecond, 0x4104, 0x0000, 0x0000, 1}, Case{kLead, 0x0400, 0x0010, 0x8000, 0},
                       Case{kSecond, 0x0020, 0xFFFF, 0x7F80, 0}}) {
    SCOPED_TRACE(::testing::Message() << std::hex << "who " << c.who << " flags " << c.flags << " status "
                                      << c.status);
    m = Machine{};
    cannon(1, c.flags);
    m.set_cannon(wram::Sprite_Var14C5, c.angles);
    m.set_cannon(wram::Sprite_Var14F9, 0x0033);
    m.set(wram::Level_StatusFlags, c.status);
    m.set(kEntryAnswer, c.who);
    m.set(kSpawnFull, c.spawn_full);
    m.set_field(wram::Sprite_State, c.who, 0x0003);
    for (const uint16_t base : {wram::Sprite_Var11A1, wram::Sprite_HitEvent, wram::Sprite_XSpeed,
                                wram::Sprite_TargetXSpeed, wram::Sprite_YSpeed, wram::Sprite_ContactFlags}) {
      m.set_field(base, c.who, 0x1234);
    }
    state_frame(kEmpty);
    const std::vector<LoggedCall> log = m.log();
    EXPECT_EQ(m.tags(), (V{kTagMotion, kTagPose, kTagEntryTest, kTagSfx2, kTagSpawn, kTagRelease}));
    EXPECT_EQ(m.calls(kTagSfx2).at(0).a, 0x0026);
    EXPECT_EQ(m.calls(kTagSpawn).at(0).y, 0x884B);
    EXPECT_EQ(m(kSeen88), c.who);
    EXPECT_EQ(m.cannon(wram::Sprite_Var145D), c.flags & 0xBFFF);
    EXPECT_EQ(m(wram::Level_StatusFlags), (c.status & 0xFFEF) | ((c.flags & 0x0100) ? 0x0010 : 0));
    EXPECT_EQ(m.cannon(wram::Sprite_Var152D), c.who);
    EXPECT_EQ(m.field(wram::Sprite_State, c.who), 0x0029);
    for (const uint16_t base : {wram::Sprite_Var11A1, wram::Sprite_HitEvent, wram::Sprite_XSpeed,
                                wram::Sprite_TargetXSpeed, wram::Sprite_YSpeed, wram::Sprite_ContactFlags}) {
      EXPECT_EQ(m.field(base, c.who), 0) << std::hex << base;
    }
    EXPECT_EQ(m.cannon(wram::Sprite_State), 2);
    EXPECT_EQ(m.cannon(wram::Sprite_Var14F9), 1);
    EXPECT_EQ(m(wram::Camera_OffsetX), (c.flags & 0x0400) ? 0x0050 : camera_offset(c.angles >> 12));
    EXPECT_EQ(m.cannon(wram::Sprite_Type), 0x38);
  }
}

// The camera offset: $0050 for a swinging cannon, otherwise the table word
// of the angle word's top four bits, with X left at the table index.
TEST_F(CannonEntry, CameraOffsetFromTheAngleWord) {
  struct Case {
    uint16_t flags, angles;
  };
  for (const Case c : {Case{0x0000, 0x0000}, Case{0x0000, 0x1FFF}, Case{0x0000, 0xF0AA}, Case{0xFBFF, 0x8000},
                       Case{0x0400, 0x8000}, Case{0xFFFF, 0x3000}}) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.flags << " " << c.angles);
    m = Machine{};
    cannon(3, c.flags);
    m.set_cannon(wram::Sprite_Var14C5, c.angles);
    const MachineOutcome o = helper(kCameraOffset, {.x = kCannon, .call_kind = kCallKindJsr});
    if (c.flags & 0x0400) {
      EXPECT_EQ(m(wram::Camera_OffsetX), 0x0050);
      EXPECT_EQ(o.x, kCannon);
    } else {
      EXPECT_EQ(m(wram::Camera_OffsetX), camera_offset(c.angles >> 12));
      EXPECT_EQ(o.x, (c.angles >> 12) * 2);
    }
  }
}

// While the countdown does not go negative the loaded cannon moves and
// carries the character and nothing else: $14F9 = 1 waits, 0 fires.
TEST_F(CannonFiring, CountdownActsWhenItGoesNegative) {
  cannon(4, 0x0000);
  occupied();
  m.set_cannon(wram::Sprite_Var14F9, 1);
  state_frame(kFiring);
  EXPECT_EQ(m.tags(), (V{kTagMotion, kTagCarry}));
  EXPECT_EQ(m.cannon(wram::Sprite_State), 4);
  EXPECT_EQ(m.cannon(wram::Sprite_Var14F9), 0);
  EXPECT_EQ(m.field(wram::Sprite_XPos, kLead), 0x0300);  // carried to the cannon
  state_frame(kFiring);
  EXPECT_EQ(m.cannon(wram::Sprite_State), 5);
  EXPECT_EQ(m.cannon(wram::Sprite_Var14F9), 0x0020);
  // From the pattern: a counting frame changes the countdown and what the
  // carry step writes (the occupant on the cannon) only.
  m = Machine{};
  m.fill_with_pattern();
  for (const uint32_t cell : {kEntryAnswer, kTurnAnswer, kOutside}) m.set(cell, 0);
  cannon(4, 0x0000);
  occupied();
  m.set_cannon(wram::Sprite_Var14F9, 1);
  const MachineOutcome p = state_frame(kFiring);
  EXPECT_EQ(m.tags(), (V{kTagMotion, kTagCarry}));
  qel_test::expect_declared_changes(h, p, {.results = {qel_test::field_cells(wram::Sprite_Var14F9, kCannon),
                                                       qel_test::field_cells(wram::Sprite_XPos, kLead),
                                                       qel_test::field_cells(wram::Sprite_YPos, kLead)}});
}

// An ordinary shot: the controlled character's flags lose bits 0 and 1, the
// cannon goes to state 5 with $20, lets the camera go when flag bit 9 is
// set, and the occupant becomes touchable ($00C1) in state $28 with the two
// hand-over bytes; then the sound 4, the launch animation with the
// character as the current actor, the pose, the aim from the angle, the
// companion with Y on the character. DP $84 keeps the character's index.
TEST_F(CannonFiring, OrdinaryShotFiresTheOccupant) {
  struct Case {
    uint16_t who, flags, freeze, player;
  };
  for (const Case c : {Case{kLead, 0x0200, 0x0013, 0}, Case{kSecond, 0x0000, 0x0013, 2},
                       Case{kLead, 0x0201, 0x8002, 2}, Case{kSecond, 0x0020, 0x0001, 1}}) {
    SCOPED_TRACE(::testing::Message() << std::hex << "who " << c.who << " flags " << c.flags);
    m = Machine{};
    cannon(4, c.flags);
    occupied(c.who);
    m.set(wram::Game_CurrentPlayer, c.player);
    m.set(wram::Sprite_FreezeMode, c.freeze);
    m.set(wram::Player_CharFlags, 0xA5A7);
    m.set(wram::Player_CharFlags + 2, 0x5A5B);
    m.set(wram::Player_CharIndex, 0x1111);
    m.set_cannon(wram::Sprite_Var0FC1, 0x9A3C);
    m.set_cannon(wram::Sprite_Var1491, 0x4123);  // direction $40: straight right
    m.set_cannon(wram::Sprite_Var0FF5, 0x7720);  // power $20
    m.set_field(wram::Sprite_OamAttr, c.who, 0x7000);
    state_frame(kFiring);
    EXPECT_EQ(m.tags(), (V{kTagMotion, kTagCarry, kTagPlayerSlot, kTagSfx, kTagSetAnim, kTagPose, kTagSine,
                           kTagCosine, kTagCompanion}));
    const uint16_t p = (c.player == 1 || c.player == 2) ? c.player * 2 : 2;
    EXPECT_EQ(m(wram::Player_CharFlags), p == 2 ? 0xA5A4 : 0xA5A7);
    EXPECT_EQ(m(wram::Player_CharFlags + 2), p == 4 ? 0x5A58 : 0x5A5B);
    EXPECT_EQ(m.cannon(wram::Sprite_State), 5);
    EXPECT_EQ(m.cannon(wram::Sprite_Var14F9), 0x0020);
    EXPECT_EQ(m(wram::Sprite_FreezeMode), (c.flags & 0x0200) ? (c.freeze & 0xFFFE) : c.freeze);
    EXPECT_EQ(m.field(wram::Sprite_Var11A1, c.who), 0x00C1);
    EXPECT_EQ(m.field(wram::Sprite_State, c.who), 0x0028);
    EXPECT_EQ(m.field(wram::Sprite_Var1375, c.who), 0x009A);
    EXPECT_EQ(m.field(wram::Sprite_Var13E9, c.who), 0x003C);
    EXPECT_EQ(m.calls(kTagSfx).at(0).a, 0x0004);
    EXPECT_EQ(m.calls(kTagSetAnim).at(0).a, 0x0017);
    EXPECT_EQ(m(kSeen82), c.who);
    EXPECT_EQ(m(kSeen84), c.who - 2);
    EXPECT_EQ(m(wram::Sprite_CurrentSlot), kCannon);
    EXPECT_EQ(m(wram::Player_CharIndex), c.who - 2);
    EXPECT_EQ(m.cannon(wram::Sprite_Var152D), c.who);  // the shot does not clear it
    EXPECT_EQ(m.calls(kTagCompanion).at(0).y, c.who);
    // The aim: direction $40, sine $FF at power $20 -> ($FF x $20) >> 2.
    EXPECT_EQ(m.field(wram::Sprite_XSpeed, c.who), scaled(sine(0x40), 0x20));
    EXPECT_EQ(m.field(wram::Sprite_YSpeed, c.who), scaled(cosine(0x40), 0x20));
    EXPECT_EQ(m.field(wram::Sprite_XSpeed, c.who), (0xFF * 0x20) >> 2);
    EXPECT_EQ(m.field(wram::Sprite_OamAttr, c.who), 0x3000);  // flies right: faces right
    EXPECT_EQ(m.cannon(wram::Sprite_Var1491), 0x4123);         // no rounding without bits 2 and 5 both
    EXPECT_EQ(m.cannon(wram::Sprite_Type), 0x38);
  }
}

// An exit cannon: $0565 and the occupant's exit word from the destination,
// the progress bit unless the level word has bit 11 or there is no bit
// number, state $2A and class $0001, and the cannon's persistence mark.
TEST_F(CannonFiring, ExitCannonRecordsProgressAndEndsTheLevel) {
  struct Case {
    uint16_t who, destination, bit;
    bool records;
  };
  for (const Case c : {Case{kLead, 0x0304, 3, true}, Case{kSecond, 0xFF10, 7, true}, Case{kLead, 0x0305, 3, false},
                       Case{kLead, 0x0204, 0, false}}) {
    SCOPED_TRACE(::testing::Message() << std::hex << "destination " << c.destination << " bit " << c.bit);
    m = Machine{};
    cannon(4, 0x0080);
    occupied(c.who);
    m.set_cannon(wram::Sprite_Var1561, c.destination);
    m.set_cannon(wram::Sprite_Var12D9, c.bit);
    m.set_cannon(wram::Sprite_Var0FC1, 0x0102);
    m.set(wram::Player_ExitDestination, 0xEEEE);
    m.set(wram::Player_ExitDestination + 2, 0xEEEE);
    state_frame(kFiring);
    V want = {kTagMotion, kTagCarry, kTagPlayerSlot};
    if (c.records) want.push_back(kTagProgress);
    want.insert(want.end(), {kTagPersist, kTagSfx, kTagSetAnim, kTagPose, kTagSine, kTagCosine, kTagCompanion});
    EXPECT_EQ(m.tags(), want);
    if (c.records) {
      EXPECT_EQ(m.calls(kTagProgress).at(0).a, c.bit);
    }
    EXPECT_EQ(m(wram::Level_ReturnNumber), c.destination >> 8);
    EXPECT_EQ(m(wram::Player_ExitDestination + c.who - 2), c.destination & 0xFF);
    EXPECT_EQ(m(wram::Player_ExitDestination + (c.who ^ 6) - 2), 0xEEEE);
    EXPECT_EQ(m.field(wram::Sprite_State, c.who), 0x002A);
    EXPECT_EQ(m.field(wram::Sprite_Var11A1, c.who), 0x0001);
    EXPECT_EQ(m.field(wram::Sprite_Var1375, c.who), 0x0001);
    EXPECT_EQ(m.field(wram::Sprite_Var13E9, c.who), 0x0002);
    EXPECT_EQ(m.cannon(wram::Sprite_State), 5);
  }
}

// With flag bits 2 and 5 the shot rounds the angle to one of eight
// directions (addend $0AAA, the sum wrapping) before the pose and the aim.
TEST_F(CannonFiring, EightDirectionShotRoundsTheAngle) {
  struct Case {
    uint16_t angle, rounded;
  };
  for (const Case c : {Case{0x1556, 0x2000}, Case{0x3555, 0x2000}, Case{0x1555, 0x0000}, Case{0xF556, 0x0000},
                       Case{0xFFFF, 0x0000}, Case{0x7000, 0x6000}, Case{0xD556, 0xE000}}) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.angle);
    m = Machine{};
    cannon(4, 0x0024);
    occupied();
    m.set_cannon(wram::Sprite_Var1491, c.angle);
    m.set_cannon(wram::Sprite_Var0FF5, 0x0040);
    state_frame(kFiring);
    EXPECT_EQ(m.cannon(wram::Sprite_Var1491), c.rounded);
    const int dir = c.rounded >> 8;
    EXPECT_EQ(m.field(wram::Sprite_XSpeed, kLead), scaled(sine(dir), 0x40));
    EXPECT_EQ(m.field(wram::Sprite_YSpeed, kLead), scaled(cosine(dir), 0x40));
  }
}

// A cannon with flag bit 11 is freed on its firing frame, after the launch
// and the companion; its slot keeps its other words.
TEST_F(CannonFiring, DespawningCannonEndsOnItsFiringFrame) {
  cannon(4, 0x0800);
  occupied();
  state_frame(kFiring);
  const V tags = m.tags();
  ASSERT_FALSE(tags.empty());
  EXPECT_EQ(tags.back(), kTagDespawn);
  EXPECT_EQ(tags[tags.size() - 2], kTagCompanion);
  EXPECT_EQ(m.cannon(wram::Sprite_Type), 0);
  EXPECT_EQ(m.cannon(wram::Sprite_State), 5);
  EXPECT_EQ(m.field(wram::Sprite_State, kLead), 0x0028);
}

// The whole use through the type main: the lead character touches the
// empty cannon and is taken in; the pause and the turn (stand-ins) hand over
// to the firing state with the delay 2 (1 for an exit cannon); the cannon
// moves while it holds the character, which follows it; the character is
// fired on the third (second) frame of the firing state, and the cannon
// waits in state 5 or, with flag bit 11, is gone.
TEST_F(CannonFiring, CharacterIsTakenInHeldAndFired) {
  for (const uint16_t flags : {0x0000, 0x0080, 0x0800}) {
    SCOPED_TRACE(flags);
    m = Machine{};
    cannon(1, flags);
    m.set_cannon(wram::Sprite_Var1561, flags & 0x0080 ? 0x0106 : 0x0002);
    m.set_cannon(wram::Sprite_Var12D9, 2);
    m.set_cannon(wram::Sprite_Var1491, 0xC000);  // direction $C0: to the left
    m.set_cannon(wram::Sprite_Var0FF5, 0x0010);
    main_frame();
    EXPECT_EQ(m.cannon(wram::Sprite_State), 1);
    EXPECT_EQ(m.field(wram::Sprite_State, kLead), 0);
    m.set(kEntryAnswer, kLead);
    main_frame();
    m.set(kEntryAnswer, 0);
    EXPECT_EQ(m.cannon(wram::Sprite_State), 2);
    EXPECT_EQ(m.field(wram::Sprite_State, kLead), 0x0029);
    EXPECT_EQ(m.field(wram::Sprite_Var11A1, kLead), 0);
    main_frame();
    main_frame();
    ASSERT_EQ(m.cannon(wram::Sprite_State), 4);
    ASSERT_EQ(m.cannon(wram::Sprite_Var14F9), flags & 0x0080 ? 1 : 2);
    int fired = 0;
    for (int frame = 1; frame <= 5 && fired == 0; ++frame) {
      m.set_cannon(wram::Sprite_XPos, static_cast<uint16_t>(0x0300 + 8 * frame));
      main_frame();
      EXPECT_EQ(m.field(wram::Sprite_XPos, kLead), 0x0300 + 8 * frame);
      if (m.field(wram::Sprite_State, kLead) != 0x0029) fired = frame;
    }
    EXPECT_EQ(fired, flags & 0x0080 ? 2 : 3);
    EXPECT_EQ(m.field(wram::Sprite_State, kLead), flags & 0x0080 ? 0x002A : 0x0028);
    EXPECT_EQ(m.field(wram::Sprite_Var11A1, kLead), flags & 0x0080 ? 0x0001 : 0x00C1);
    EXPECT_EQ(m.field(wram::Sprite_XSpeed, kLead), scaled(sine(0xC0), 0x10));
    EXPECT_EQ(m.field(wram::Sprite_XSpeed, kLead), static_cast<uint16_t>(-((0xFF * 0x10) >> 2)));
    EXPECT_EQ(m.field(wram::Sprite_OamAttr, kLead) & 0x4000, 0x4000);
    EXPECT_EQ(m.cannon(wram::Sprite_State), 5);
    if (flags & 0x0080) {
      EXPECT_EQ(m(wram::Level_ReturnNumber), 0x0001);
      EXPECT_EQ(m(wram::Player_ExitDestination), 0x0006);
      EXPECT_EQ(m.calls(kTagProgress).size(), 1u);
      EXPECT_EQ(m.calls(kTagPersist).size(), 1u);
    }
    EXPECT_EQ(m.cannon(wram::Sprite_Type), flags & 0x0800 ? 0 : 0x38);
  }
}

// Frame deadlines anywhere in an entry and in a shot (exit cannon, eight
// directions, despawn) end as the uncut runs; the bodies yield at the
// entries.
TEST_F(CannonEntry, DeadlineCutsEndAsWholeRuns) {
  cannon(1, 0x0100);
  m.set(kEntryAnswer, kSecond);
  const std::vector<uint32_t> at = cut_state(kEmpty);
  EXPECT_TRUE(has(at, kEmpty));
  m = Machine{};
  cannon(3, 0x0000);
  m.set_cannon(wram::Sprite_Var14C5, 0x5000);
  EXPECT_TRUE(has(cut(kCameraOffset, kCannon, {.x = kCannon, .call_kind = kCallKindJsr}, 12), kCameraOffset));
}

TEST_F(CannonFiring, DeadlineCutsEndAsWholeRuns) {
  cannon(4, 0x0AA4);
  occupied(kSecond);
  m.set_cannon(wram::Sprite_Var1561, 0x0204);
  m.set_cannon(wram::Sprite_Var12D9, 5);
  m.set_cannon(wram::Sprite_Var1491, 0x9876);
  m.set_cannon(wram::Sprite_Var0FF5, 0x0033);
  m.set(wram::Buddy_Slot1 + 2, kBuddy);
  const std::vector<uint32_t> at = cut_state(kFiring, 50);
  EXPECT_TRUE(has(at, kFiring));
  EXPECT_TRUE(has(at, kLaunchAnim));
  EXPECT_TRUE(has(at, kAim));
}

// Every routine of the three listings has its record with one body, for
// 16-bit registers; with narrow widths the plain-named entry interprets.
TEST(CannonRecords, OneBodyEachAndNarrowWidthsInterpreted) {
  qel_test::reset_runtime();
  qel_test::expect_m0x0_records(kRoutines);
  qel_test::expect_dispatcher_interprets_narrow_widths(CODE_BFE3DA, kEmpty);
  qel_test::expect_dispatcher_interprets_narrow_widths(CODE_BFE541, kFiring);
}

}  // namespace
