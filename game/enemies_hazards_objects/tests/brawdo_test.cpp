// Blue and grey Brawdos (types 0x46 and 0x78) through their type mains in a
// synthetic level, frame by frame, the bodies against the interpreter
// every frame: walking, the hit reaction's judgement of each event and
// source (knock-out or recoil, the facing, the saved speed), the knocked-out
// and recoiling states, leaving the screen, and frame deadlines at the given
// addresses. Expectations are worked out from the stated rules.
#include "game/enemies_hazards_objects/enemies_hazards_objects_brawdo.bodies.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_brawdo.image.h"
#include "game/enemies/enemies_contact.bodies.h"
#include "game/enemies/enemies_contact.image.h"
#include "game/enemies_hazards_objects/tests/nibbot_fixture.h"
#include "game/tests/real_callees.h"

namespace {

using namespace nibbot_test;

const RoutineRow kBrawdoRows[] = {
#include "game/enemies_hazards_objects/enemies_hazards_objects_brawdo.routine_rows.inc"
};

#define QEL_ROUTINE QEL_TEST_LISTED_ROUTINE
const qel_test::ListedRoutine kListed[] = {
#include "game/enemies_hazards_objects/enemies_hazards_objects_brawdo.routines.inc"
};
#undef QEL_ROUTINE

constexpr uint32_t kBlueMain = 0xBF83F3, kGreyMain = 0xBF835B;
constexpr uint16_t kRoute = 0x0021;          // the walking routine of its spawn data
constexpr uint16_t kTargetSpeed = 0x0180;    // Sprite_TargetXSpeed before a hit
constexpr uint16_t kFlip = 0x4000;           // facing bit of Sprite_OamAttr
constexpr uint16_t kKnockAnim = 0x0150, kKnockSound = 0x0053, kRecoilSound = 0x0063;

// Every address the text gives for these routines.
const std::set<uint32_t> kGiven = {
    0xB685C0, 0xB685C8, 0xB685D1, 0xB685D4, 0xB685D8, 0xB685DC, 0xB685DF, 0xB685E1, 0xB685E5, 0xB685E9, 0xB685EA,
    0xB685ED, 0xB685F1, 0xB685F5, 0xB685F9, 0xB685FA, 0xB685FD, 0xB685FF, 0xB68602, 0xB68606, 0xB6860A, 0xB6860E,
    0xB68612, 0xB68613, 0xB6861A, 0xB6861B, 0xB6861C, 0xB68621, 0xB68624, 0xB6862C, 0xB68639, 0xB68641, 0xB6864A,
    0xB6864F, 0xB68656, 0xB6865F, 0xB68661, 0xB68669, 0xB6868A, 0xB68693, 0xB68696, 0xB6869A, 0xB6869D, 0xB686A1,
    0xB686A2, 0xB686A3, 0xB686C0, 0xB686C4, 0xB686C7, 0xB686CB, 0xB686CC};

// Slots: the two player characters, animal buddies, Brawdos.
constexpr uint16_t kFirst = 2, kSecond = 4, kBuddy = 6, kBrawdo = 10, kBrawdo2 = 12, kBrawdo3 = 14;

class Brawdo : public ::testing::Test {
 protected:
  Level lv;

  void SetUp() override {
    lv.add(qel_listing::enemies_hazards_objects_brawdo, kBrawdoRows);
    // The state table behind the body's jump.
    lv.put16(0xB685CB, 0x85D1);
    lv.put16(0xB685CD, 0x85EA);
    lv.put16(0xB685CF, 0x85FA);
    lv.m.set_field(wram::Sprite_Type, kFirst, 0x01);
    lv.m.set_field(wram::Sprite_Type, kSecond, 0x01);
    lv.m.set_field(wram::Sprite_Animation, kFirst, 0x0010);
  }

  void place(uint16_t slot, uint16_t type, uint16_t state = 0, uint16_t facing = 0) {
    WramMachine& m = lv.m;
    m.set_field(wram::Sprite_Type, slot, type);
    m.set_field(wram::Sprite_State, slot, state);
    m.set_field(wram::Sprite_Var152D, slot, kRoute);
    m.set_field(wram::Sprite_TargetXSpeed, slot, kTargetSpeed);
    m.set_field(wram::Sprite_XSpeed, slot, 0x0170);
    m.set_field(wram::Sprite_YSpeed, slot, 0x0000);
    m.set_field(wram::Sprite_Var1491, slot, 0x0BAD);
    m.set_field(wram::Sprite_OamAttr, slot, static_cast<uint16_t>(0x3020 | facing));
    m.set_field(wram::Sprite_Var11A1, slot, 0x0045);
    m.set_field(wram::Sprite_CurrentOamZ, slot, 0x00D0);
    m.set_field(wram::Sprite_Animation, slot, kWalkAnim);
    m.set_field(wram::Sprite_XPos, slot, 0x0100);
  }
  void hit(uint16_t slot, uint16_t event, uint16_t source) {
    lv.m.set_field(wram::Sprite_HitEvent, slot, event);
    lv.m.set_field(wram::Sprite_Var15C9, slot, source);
  }
  uint16_t f(uint16_t base, uint16_t slot) const { return lv.m.field(base, slot); }
};

TEST(BrawdoRecords, EveryBrawdoRoutineHasItsRecordWithOnlyItsWideBody) { qel_test::expect_m0x0_records(kBrawdoRows); }

TEST(BrawdoRecords, DispatchersHandNarrowWidthsToTheInterpreterAndEndOnALeak) {
  expect_plain_dispatchers(kListed);
}

// Without a hit event each state runs its stated steps; the knocked-out
// state leaves a pending event unread.
TEST_F(Brawdo, WithoutAHitEachStateRunsItsSteps) {
  struct Case {
    uint16_t state, event;
    std::vector<Call> calls;
  };
  const Case cases[] = {
      {0, 0, {{kMovement, kRoute, kBrawdo}, {kAnimAdvance, 0, kBrawdo}, {kContact, 0, kBrawdo}, {kKeepAlive, 0, kBrawdo}}},
      {2, 0, {{kMovement, 0x0065, kBrawdo}, {kAnimAdvance, 0, kBrawdo}, {kContact, 0, kBrawdo}, {kKeepAlive, 0, kBrawdo}}},
      {1, 0x0020, {{kMovement, 0x0064, kBrawdo}, {kAnimAdvance, 0, kBrawdo}, {kDespawnOutside, 0, kBrawdo}}},
  };
  for (const uint32_t main : {kBlueMain, kGreyMain}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(testing::Message() << hex_word(main) << " state " << k.state);
      lv.patterned();
      lv.m.set_field(wram::Sprite_Type, kFirst, 0x01);
      lv.m.set_field(wram::Sprite_Type, kSecond, 0x01);
      place(kBrawdo, main == kBlueMain ? 0x46 : 0x78, k.state);
      hit(kBrawdo, k.event, 4);
      // From the pattern nothing changes but what the movement and
      // animation stand-ins write.
      qel_test::expect_declared_changes(lv.h, lv.frame(main, kBrawdo), {.results = stand_in_effects(kBrawdo)});
      std::vector<Call> got = calls(lv.m);
      for (Call& c : got) {
        if (c.callee != kMovement) c.a = 0;  // only the movement routine's A is an argument
      }
      EXPECT_EQ(got, k.calls);
      EXPECT_EQ(f(wram::Sprite_State, kBrawdo), k.state);
      EXPECT_EQ(f(wram::Sprite_HitEvent, kBrawdo), k.event);
      EXPECT_EQ(f(wram::Sprite_Var15C9, kBrawdo), 4);
      EXPECT_EQ(f(wram::Sprite_TargetXSpeed, kBrawdo), kTargetSpeed);
      EXPECT_EQ(f(wram::Sprite_XPos, kBrawdo), 0x0101);  // the movement stub's step
    }
  }
}

// Who knocks it out and who only makes it recoil, from the walking state:
// each case sets the event, its source, the ridden-buddy words and the
// second character's animation; the result is worked out from the rules.
TEST_F(Brawdo, HitReactionJudgesEachEventBySource) {
  struct Case {
    const char* what;
    uint16_t event, source;
    uint16_t rides1, rides2;  // $0512 / $0514: buddy slot ridden by the character in slot 2 / 4
    uint16_t buddy_type;
    uint16_t anim2;  // Sprite_Animation of slot 2
    bool knock_out;
  };
  const Case cases[] = {
      {"barrel from a player", 0x0020, kFirst, 0, 0, 0, 0x0010, true},
      {"barrel from an actor", 0x0020, 0x001C, 0, 0, 0, 0x0010, true},
      {"first character", 0x0001, kFirst, 0, 0, 0, 0x0010, true},
      {"first character in $0067", 0x0001, kFirst, 0, 0, 0, 0x0067, false},
      {"second character on foot", 0x0001, kSecond, 0, 0, 0, 0x0010, false},
      {"second character on buddy 9", 0x0001, kSecond, 0, kBuddy, 0x0009, 0x0010, true},
      {"first character in $0067 on buddy B", 0x0001, kFirst, kBuddy, 0, 0x000B, 0x0067, true},
      {"second character on buddy 5", 0x0001, kSecond, 0, kBuddy, 0x0005, 0x0010, false},
      {"first character on buddy 5", 0x0003, kFirst, kBuddy, 0, 0x0005, 0x0010, true},
      {"event 4 from a character on buddy 9", 0x0004, kFirst, kBuddy, 0, 0x0009, 0x0010, false},
      {"event from an actor", 0x0001, 0x0008, 0, 0, 0, 0x0010, false},
      {"event from slot 6", 0x0002, 0x0006, kBuddy, kBuddy, 0x0009, 0x0010, false},
  };
  for (const uint32_t main : {kBlueMain, kGreyMain}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(testing::Message() << hex_word(main) << " " << k.what);
      place(kBrawdo, main == kBlueMain ? 0x46 : 0x78);
      hit(kBrawdo, k.event, k.source);
      lv.m.set(wram::Buddy_Slot1, k.rides1);
      lv.m.set(wram::Buddy_Slot2, k.rides2);
      lv.m.set_field(wram::Sprite_Type, kBuddy, k.buddy_type);
      lv.m.set_field(wram::Sprite_Animation, kFirst, k.anim2);
      lv.frame(main, kBrawdo);
      const std::vector<Call> got = calls(lv.m);
      ASSERT_EQ(got.size(), 4u);
      EXPECT_EQ(got[0], (Call{kMovement, kRoute, kBrawdo}));
      EXPECT_EQ(got[1].callee, kAnimAdvance);
      EXPECT_EQ(got[2], (Call{kAnimStart, k.knock_out ? kKnockAnim : kRecoilAnim, kBrawdo}));
      EXPECT_EQ(got[3], (Call{kSound, k.knock_out ? kKnockSound : kRecoilSound, kBrawdo}));
      EXPECT_EQ(f(wram::Sprite_HitEvent, kBrawdo), 0);
      // The source stays on the $0020 and $0004 paths, else it is cleared.
      const bool keeps = k.event == 0x0020 || k.event == 0x0004;
      EXPECT_EQ(f(wram::Sprite_Var15C9, kBrawdo), keeps ? k.source : 0);
      if (k.knock_out) {
        EXPECT_EQ(f(wram::Sprite_State, kBrawdo), 1);
        EXPECT_EQ(f(wram::Sprite_Var11A1, kBrawdo), 0);
        EXPECT_EQ(f(wram::Sprite_YSpeed, kBrawdo), 0x0600);
        EXPECT_EQ(f(wram::Sprite_CurrentOamZ, kBrawdo), 0x00F4);
        EXPECT_EQ(f(wram::Sprite_TargetXSpeed, kBrawdo), kTargetSpeed);
        EXPECT_EQ(f(wram::Sprite_Var1491, kBrawdo), 0x0BAD);
      } else {
        EXPECT_EQ(f(wram::Sprite_State, kBrawdo), 2);
        EXPECT_EQ(f(wram::Sprite_Var1491, kBrawdo), kTargetSpeed);
        EXPECT_EQ(f(wram::Sprite_TargetXSpeed, kBrawdo), 0);
        EXPECT_EQ(f(wram::Sprite_XSpeed, kBrawdo), 0);
        EXPECT_EQ(f(wram::Sprite_Var11A1, kBrawdo), 0x0045);
        EXPECT_EQ(f(wram::Sprite_CurrentOamZ, kBrawdo), 0x00D0);
      }
    }
  }
}

// The facing after a recoil is the opposite of the word it is compared
// with: the real source's attribute on event $0004, slot offset 0's on
// every other recoil (the source was cleared first).
TEST_F(Brawdo, RecoilTurnsAwayFromTheComparedFacing) {
  struct Case {
    uint16_t event, own, source_attr, slot0_attr;
  };
  const Case cases[] = {
      {0x0004, 0, kFlip, 0},      {0x0004, kFlip, kFlip, 0}, {0x0004, 0, 0, kFlip}, {0x0004, kFlip, 0, kFlip},
      {0x0001, 0, kFlip, 0},      {0x0001, kFlip, kFlip, 0}, {0x0001, 0, 0, kFlip}, {0x0001, kFlip, 0, kFlip},
      {0x0002, kFlip, kFlip, 0x7FFF},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << hex_word(k.event) << " own " << hex_word(k.own) << " source " << hex_word(k.source_attr)
                                    << " slot0 " << hex_word(k.slot0_attr));
    place(kBrawdo, 0x46, 0, k.own);
    hit(kBrawdo, k.event, kSecond);
    lv.m.set(wram::Buddy_Slot2, 0);
    lv.m.set_field(wram::Sprite_OamAttr, kSecond, static_cast<uint16_t>(0x0123 | k.source_attr));
    lv.m.set_field(wram::Sprite_OamAttr, 0, static_cast<uint16_t>(0x0200 | k.slot0_attr));
    lv.frame(kBlueMain, kBrawdo);
    const uint16_t compared = k.event == 0x0004 ? k.source_attr : (k.slot0_attr & kFlip);
    EXPECT_EQ(f(wram::Sprite_OamAttr, kBrawdo), static_cast<uint16_t>(0x3020 | (compared ^ kFlip)));
    EXPECT_EQ(f(wram::Sprite_State, kBrawdo), 2);
  }
}

// A hit while recoiling: no new save, no state or facing change, the
// recoil animation and sound start again and the handler ends the frame
// at once; a barrel still knocks it out.
TEST_F(Brawdo, HitWhileRecoilingRestartsOnlyTheRecoilAnimation) {
  for (const uint16_t event : {0x0004, 0x0001}) {
    SCOPED_TRACE(hex_word(event));
    place(kBrawdo, 0x78, 2, kFlip);
    lv.m.set_field(wram::Sprite_Animation, kBrawdo, kRecoilAnim);
    lv.m.set_field(wram::Sprite_TargetXSpeed, kBrawdo, 0x0000);
    lv.m.set_field(wram::Sprite_XSpeed, kBrawdo, 0x0011);
    hit(kBrawdo, event, kSecond);
    lv.m.set_field(wram::Sprite_OamAttr, kSecond, kFlip);
    lv.frame(kGreyMain, kBrawdo);
    EXPECT_EQ(calls(lv.m), (std::vector<Call>{{kAnimStart, kRecoilAnim, kBrawdo}, {kSound, kRecoilSound, kBrawdo}}));
    EXPECT_EQ(f(wram::Sprite_State, kBrawdo), 2);
    EXPECT_EQ(f(wram::Sprite_Var1491, kBrawdo), 0x0BAD);
    EXPECT_EQ(f(wram::Sprite_TargetXSpeed, kBrawdo), 0);
    EXPECT_EQ(f(wram::Sprite_XSpeed, kBrawdo), 0x0011);
    EXPECT_EQ(f(wram::Sprite_OamAttr, kBrawdo), 0x3020 | kFlip);
    EXPECT_EQ(f(wram::Sprite_XPos, kBrawdo), 0x0100);  // no movement this frame
  }
  place(kBrawdo, 0x78, 2);
  hit(kBrawdo, 0x0020, 0x0030);
  lv.frame(kGreyMain, kBrawdo);
  EXPECT_EQ(callees(lv.m), (std::vector<uint16_t>{kAnimStart, kSound}));
  EXPECT_EQ(f(wram::Sprite_State, kBrawdo), 1);
  EXPECT_EQ(f(wram::Sprite_Var15C9, kBrawdo), 0x0030);
}

// A source of 0 on an event other than $0004 takes the player path: its
// ridden-buddy word is read at $0512 + $FFFE, which lands at offset $0510
// of the bank above the data bank (here $81, mirroring work RAM $0510).
TEST_F(Brawdo, SourceZeroReadsTheBuddyWordBelowTheFirstCharacters) {
  struct Case {
    uint16_t word0510, buddy_type;
    bool knock_out;
  };
  for (const Case k : {Case{kBuddy, 0x0009, true}, Case{kBuddy, 0x0007, false}, Case{0, 0x0009, false}}) {
    SCOPED_TRACE(hex_word(k.word0510) + " " + hex_word(k.buddy_type));
    place(kBrawdo, 0x46);
    hit(kBrawdo, 0x0001, 0);
    lv.m.set(0x0510, k.word0510);
    lv.m.set(wram::Buddy_Slot1, 0);
    lv.m.set_field(wram::Sprite_Type, kBuddy, k.buddy_type);
    lv.frame(kBlueMain, kBrawdo);
    EXPECT_EQ(f(wram::Sprite_State, kBrawdo), k.knock_out ? 1 : 2);
  }
}

// Blue and grey Brawdos in one frame after another, run as the actor loop
// runs them, through the type dispatch and their type mains into the shared
// behaviour frame of the bodies, all native: they walk, one recoils from a player's hit and walks on when
// the recoil script ends, and they are knocked out by a barrel, by the
// second character and by a ridden animal buddy, and leave the screen.
TEST_F(Brawdo, BlueAndGreyBrawdosRunNativelyThroughTheBehaviourFrame) {
  place(kBrawdo, 0x46);
  place(kBrawdo2, 0x78, 0, kFlip);
  place(kBrawdo3, 0x46);
  lv.m.set_field(wram::Sprite_XPos, kBrawdo2, 0x0180);
  lv.m.set_field(wram::Sprite_XPos, kBrawdo3, 0x0200);
  lv.m.set(kRecoilSteps, 2);
  const std::vector<Level::Actor> actors = {
      {kBrawdo, kBlueMain, 0x46}, {kBrawdo2, kGreyMain, 0x78}, {kBrawdo3, kBlueMain, 0x46}};
  const auto frame = [&] {
    const MachineOutcome o = lv.frame_of(actors);
    EXPECT_EQ(o.s, 0x01FF);
    EXPECT_GT(o.dispatch_hits, 0u);
  };
  const auto walks = [&](uint16_t slot, uint16_t x) {
    EXPECT_EQ(f(wram::Sprite_State, slot), 0);
    EXPECT_EQ(f(wram::Sprite_XPos, slot), x);
  };

  // Two walking frames.
  frame();
  frame();
  walks(kBrawdo, 0x0102);
  walks(kBrawdo2, 0x0182);
  walks(kBrawdo3, 0x0202);
  const std::vector<uint16_t> walked = callees(lv.m);
  EXPECT_EQ(std::count(walked.begin(), walked.end(), kContact), 3);

  // The first character's hit with event $0004 makes the grey one recoil
  // and turn away from it; the recoil lasts until its script's second step.
  hit(kBrawdo2, 0x0004, kFirst);
  lv.m.set_field(wram::Sprite_OamAttr, kFirst, kFlip);
  frame();
  EXPECT_EQ(f(wram::Sprite_State, kBrawdo2), 2);
  EXPECT_EQ(f(wram::Sprite_OamAttr, kBrawdo2), 0x3020);
  EXPECT_EQ(f(wram::Sprite_Var1491, kBrawdo2), kTargetSpeed);
  EXPECT_EQ(f(wram::Sprite_TargetXSpeed, kBrawdo2), 0);
  frame();
  EXPECT_EQ(f(wram::Sprite_State, kBrawdo2), 2);
  EXPECT_EQ(calls(lv.m)[4], (Call{kMovement, 0x0065, kBrawdo2}));
  frame();
  EXPECT_EQ(f(wram::Sprite_State, kBrawdo2), 0);  // the script ended the recoil
  EXPECT_EQ(f(wram::Sprite_TargetXSpeed, kBrawdo2), kTargetSpeed);
  EXPECT_EQ(f(wram::Sprite_Animation, kBrawdo2), kWalkAnim);

  // A barrel knocks the first out, the second character the grey one, and
  // the third falls to the first character riding a buddy of type $000B.
  hit(kBrawdo, 0x0020, 0x0016);
  hit(kBrawdo2, 0x0001, kFirst);
  hit(kBrawdo3, 0x0001, kSecond);
  lv.m.set(wram::Buddy_Slot2, kBuddy);
  lv.m.set_field(wram::Sprite_Type, kBuddy, 0x000B);
  lv.m.set_field(wram::Sprite_Animation, kFirst, 0x0012);
  frame();
  for (const uint16_t s : {kBrawdo, kBrawdo2, kBrawdo3}) {
    SCOPED_TRACE(s);
    EXPECT_EQ(f(wram::Sprite_State, s), 1);
    EXPECT_EQ(f(wram::Sprite_Animation, s), kKnockAnim);
    EXPECT_EQ(f(wram::Sprite_YSpeed, s), 0x0600);
    EXPECT_EQ(f(wram::Sprite_Var11A1, s), 0);
  }
  std::vector<uint16_t> sounds;
  for (const Call& c : calls(lv.m)) {
    if (c.callee == kSound) sounds.push_back(c.a);
  }
  EXPECT_EQ(sounds, (std::vector<uint16_t>{kKnockSound, kKnockSound, kKnockSound}));

  // Knocked out they leave the screen: the camera-window despawn frees
  // each one that is past the window's edge; the others still fall.
  lv.m.set(kWindowEdge, 0x0185);
  frame();
  EXPECT_EQ(f(wram::Sprite_Type, kBrawdo), 0x46);
  EXPECT_EQ(f(wram::Sprite_Type, kBrawdo2), 0);
  EXPECT_EQ(f(wram::Sprite_Type, kBrawdo3), 0);
  EXPECT_EQ(f(wram::Sprite_State, kBrawdo), 1);
}

// A walking Brawdo that walks past the window's edge is freed by its
// keep-alive check in the frame in which it crosses it.
TEST_F(Brawdo, WalkingBrawdosLeaveTheScreenThroughTheKeepAliveCheck) {
  place(kBrawdo, 0x78);
  lv.m.set(kWindowEdge, 0x0103);
  const std::vector<uint16_t> types = {0x78, 0x78, 0};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    lv.frame(kGreyMain, kBrawdo);
    EXPECT_EQ(f(wram::Sprite_Type, kBrawdo), types[i]);
    EXPECT_EQ(callees(lv.m).back(), kKeepAlive);
  }
}

TEST_F(Brawdo, BrawdoCutsYieldOnlyAtGivenAddressesAndEndAsTheWholeFrame) {
  struct Case {
    const char* what;
    uint16_t state, event, source;
    std::set<uint32_t> must;
  };
  const Case cases[] = {
      {"walking", 0, 0, 0, {0xB685C0, 0xB685D1, 0xB685D8, 0xB685DC, 0xB68613, 0xB6861A, 0xB685DF, 0xB685E1, 0xB685E5, 0xB685E9}},
      {"barrel", 0, 0x0020, 8, {0xB6861C, 0xB68621, 0xB686A3, 0xB686C4, 0xB686CB}},
      {"second character", 0, 0x0001, 2, {0xB68624, 0xB6862C, 0xB68639, 0xB6864F, 0xB68656, 0xB6865F, 0xB686A3}},
      {"recoil", 0, 0x0001, 4, {0xB68624, 0xB6862C, 0xB68639, 0xB6864F, 0xB68661, 0xB68669, 0xB68693, 0xB6869A, 0xB686A1}},
      {"event 4", 2, 0x0004, 4, {0xB685FA, 0xB68613, 0xB6861C, 0xB68624, 0xB68661, 0xB68693, 0xB685FD, 0xB685E9}},
      {"recoiling", 2, 0, 0, {0xB685FA, 0xB685FD, 0xB685FF, 0xB68606, 0xB6860A, 0xB6860E, 0xB68612}},
      {"knocked out", 1, 0, 0, {0xB685EA, 0xB685F1, 0xB685F5, 0xB685F9}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    place(kBrawdo, 0x46, k.state);
    hit(kBrawdo, k.event, k.source);
    lv.m.set(wram::Buddy_Slot2, 0);
    lv.expect_cuts(kBlueMain, kBrawdo, 0xB685C0, 0xB686CD, kGiven, k.must);
  }
}

const RoutineRow kContactRows[] = {
#include "game/enemies/enemies_contact.routine_rows.inc"
};

// A Brawdo's frames with the real animation engine, the real sound-effect
// start and the real stomp-aware touch over the stand-ins. Stubs stay for
// the movement routine (the movement dispatch is not set up), the keep-alive
// and window checks (no camera window), the touch's box, overlap test and
// effect spawn (as the Nibbot's test has them), and the sound command's
// handshake, which waits on the sound processor and logs the command word
// (channel x 256 OR the effect). The engine starts and steps scripts laid
// out here: the walk ($014E) two frames of 2, the knock-out ($0150) one of
// 5, the recoil ($0151) two of 4. The starts and the advance leave the
// data bank at $BE, which the hit reaction and the touch run with.
class BrawdoRealCallees : public Brawdo {
 protected:
  static constexpr uint16_t kOverlapCell = 0x1F88;
  static constexpr uint16_t kCommand = qel_test::kTagSoundCommand, kHitbox = 0xA4D5, kOverlap = 0xA574,
                            kEffectSpawn = 0x802F;
  // The engine's words of an actor: time account, 8.8 speed, next entry.
  static constexpr uint16_t kAnimTimer = 0x1105, kAnimSpeed = 0x1139, kAnimNext = 0x116D;
  static constexpr uint32_t kWalkScript = 0xBEF100, kKnockScript = 0xBEF110, kRecoilScript = 0xBEF120;
  const std::vector<qel_test::AnimFrame> walk = {{2, 0x1401}, {2, 0x1402}};

  void SetUp() override {
    Brawdo::SetUp();
    lv.add(qel_listing::animation_engine, qel_test::kAnimationEngineRoutines);
    lv.add(qel_listing::sound_driver_sfx, qel_test::kSoundStartRoutines);
    lv.add(qel_listing::enemies_contact, kContactRows);
    std::vector<qel_test::Stub> stubs = touch_callee_stubs(kOverlapCell);
    stubs.push_back(qel_test::sound_command_stub({qel_test::kLogX, qel_test::log_dp(0x82)}));
    lv.place_stubs_both(stubs);
    lv.place_both(qel_test::frame_script_source(kWalkScript, walk) +
                  qel_test::frame_script_source(kKnockScript, {{5, 0x1500}}) +
                  qel_test::frame_script_source(kRecoilScript, {{4, 0x1510}, {4, 0x1511}}));
    lv.put16(0xBE8572 + 2 * kWalkAnim, static_cast<uint16_t>(kWalkScript));
    lv.put16(0xBE8572 + 2 * kKnockAnim, static_cast<uint16_t>(kKnockScript));
    lv.put16(0xBE8572 + 2 * kRecoilAnim, static_cast<uint16_t>(kRecoilScript));
  }
};

TEST_F(BrawdoRealCallees, HitReactionAndTouchThroughTheRealAnimationSoundAndStompRule) {
  struct Case {
    const char* what;
    uint32_t main;
    uint16_t state, event, source, level_type, overlap;
    uint16_t want_state, want_anim, want_pose, want_timer, sound;  // sound 0: none
    bool touch, hurt;
  };
  const Case cases[] = {
      {"walking into a grounded player", kBlueMain, 0, 0, 0, 0, 1, 0, kWalkAnim, 0x1402, 0x0180, 0, true, true},
      {"walking past the player", kGreyMain, 0, 0, 0, 0, 0, 0, kWalkAnim, 0x1402, 0x0180, 0, true, false},
      {"the second character on foot", kBlueMain, 0, 0x0001, kSecond, 0, 1, 2, kRecoilAnim, 0x1510, 0x0400, 0x63,
       false, false},
      {"a barrel, level type 5", kGreyMain, 0, 0x0020, 0x0016, 5, 1, 1, kKnockAnim, 0x1500, 0x0500, 0x53, false,
       false},
      {"hit again while recoiling", kBlueMain, 2, 0x0004, kFirst, 0, 1, 2, kRecoilAnim, 0x1510, 0x0400, 0x63, false,
       false},
      {"recoiling into a grounded player", kGreyMain, 2, 0, 0, 0, 1, 2, kWalkAnim, 0x1402, 0x0180, 0, true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    lv.m = WramMachine{};
    lv.m.set_field(wram::Sprite_Type, kFirst, 0x01);
    lv.m.set_field(wram::Sprite_Type, kSecond, 0x01);
    lv.m.set_field(wram::Sprite_Animation, kFirst, 0x0010);
    place(kBrawdo, k.main == kBlueMain ? 0x46 : 0x78, k.state);
    hit(kBrawdo, k.event, k.source);
    WramMachine& m = lv.m;
    m.set(wram::Buddy_Slot2, 0);
    m.set(wram::Level_Type, k.level_type);
    // Half way through the walk's first frame: the advance shows the second.
    m.set_field(kAnimNext, kBrawdo, static_cast<uint16_t>(kWalkScript + 3));
    m.set_field(kAnimTimer, kBrawdo, 0x0080);
    m.set_field(kAnimSpeed, kBrawdo, 0x0100);
    m.set_field(wram::Sprite_Pose, kBrawdo, 0x1401);
    // A grounded player in slot 2 under the Brawdo's top.
    m.set(kOverlapCell, k.overlap);
    m.set(0x1699, 0);
    m.set(0x16AD, 0);
    m.set_field(wram::Sprite_ContactFlags, kFirst, 0x0101);
    m.set(0x00A8, 0x0100);
    m.set(0x00B4, 0x0100);
    lv.frame(k.main, kBrawdo);
    EXPECT_EQ(f(wram::Sprite_State, kBrawdo), k.want_state);
    EXPECT_EQ(f(wram::Sprite_Animation, kBrawdo), k.want_anim);
    EXPECT_EQ(f(wram::Sprite_Pose, kBrawdo), k.want_pose);
    EXPECT_EQ(f(kAnimTimer, kBrawdo), k.want_timer);
    EXPECT_EQ(f(kAnimSpeed, kBrawdo), 0x0100);
    std::vector<Call> want;
    if (k.state == 0 || k.event == 0) want.push_back({kMovement, k.state == 0 ? kRoute : uint16_t{0x0065}, kBrawdo});
    if (k.sound) {
      const uint16_t channel = qel_test::sound_channel(0xBFFB09, k.level_type);
      want.push_back({kCommand, static_cast<uint16_t>(channel << 8 | k.sound), kBrawdo});
    }
    if (k.touch) {
      want.push_back({kHitbox, 0, kBrawdo});
      want.push_back({kOverlap, 0, kBrawdo});
      if (k.hurt) want.push_back({kEffectSpawn, 0, kBrawdo});
      want.push_back({kKeepAlive, 0, kBrawdo});
    }
    std::vector<Call> got = calls(m);
    for (Call& c : got) {
      if (c.callee != kMovement && c.callee != kCommand) c.a = 0;  // only these A/X are arguments
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(m.field(wram::Sprite_HitEvent, kFirst), k.hurt ? 1 : 0);
    EXPECT_EQ(f(wram::Sprite_HitEvent, kBrawdo), 0);
    if (k.want_state == 1) {
      EXPECT_EQ(f(wram::Sprite_YSpeed, kBrawdo), 0x0600);
      EXPECT_EQ(f(wram::Sprite_CurrentOamZ, kBrawdo), 0x00F4);
    }
  }
}

}  // namespace
