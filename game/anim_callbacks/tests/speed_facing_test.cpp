// The speed, facing, animation-switch and sound callbacks: each entered as
// the script engine enters it, through its body and the interpreter from the
// same start, with the stated speeds, facing bits, states, animation starts,
// sounds and the rider hand-over checked directly; deadline cuts anywhere.
#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

#include "game/anim_callbacks/tests/conventions_fixture.h"
#include "game/tests/dispatch_records.h"

namespace {

using namespace conventions_fixture;

using Words = std::vector<std::pair<uint16_t, uint16_t>>;
using qel_test::Cells;
// Per-actor fields are arrays indexed by the slot value itself, so the word for kActor sits at
// base + kActor with no scaling.
constexpr uint16_t at(uint16_t base) { return static_cast<uint16_t>(base + kActor); }

// The two values differ only in bit 14 ($4000), the facing: clear is right, set is left. Bit 15 is
// the vertical flip, so $8E21 still faces right and $CE21 faces left.
constexpr uint16_t kAttrRight = 0x0E21, kAttrLeft = 0x4E21;
constexpr uint16_t kList = 0x9000;  // a bank-$B6 list of counts

// The words every case starts from, and which must stay unless the case
// says otherwise.
Words start_words() {
  // The state, the target speed and Sprite_Var1491 start nonzero, so a stray clear shows in the
  // comparison. The defaults also put the actor inside the camera window (kOutside 0) with the
  // lead character in control (kControlled 2).
  return {{at(wram::Sprite_OamAttr), kAttrRight}, {at(wram::Sprite_TargetXSpeed), 0x1111},
          {at(wram::Sprite_State), 0x0005},       {at(wram::Sprite_ContactFlags), 0},
          {at(wram::Sprite_Var1491), 0x2222},     {at(wram::Sprite_Var145D), 0},
          {at(wram::Sprite_Var13E9), kList},      {wram::Level_StatusFlags, 0},
          {kOutside, 0},                          {kControlled, 2}};
}

// A row is a difference from start_words(): before is laid over it for the run, and after over
// both for the expected end. A word that neither names must end with its start value.
struct Case {
  const char* what;
  uint32_t routine;
  Words before;                  // over the start words
  uint16_t animation;            // the animation started, 0 = none
  Words after;                   // words that change
  std::vector<uint16_t> sounds;  // $100/$200/$300 | effect
  bool rider = false;            // handed over to the rider's routine
  // The X register at entry. The reset row passes $0040 while its results are still expected at
  // kActor, which holds only if the routine takes the slot from DP $82 and not from X.
  uint16_t entry_x = kActor;
};

std::vector<Case> cases() {
  const uint16_t oam = at(wram::Sprite_OamAttr), target = at(wram::Sprite_TargetXSpeed),
                 state = at(wram::Sprite_State), count = at(wram::Sprite_Var145D), list = at(wram::Sprite_Var13E9);
  // Facing rows: $8E21 with target $FF00 (negative) ends as $CE21, bit 14 set and bit 15 kept;
  // target 0 has no direction and changes nothing. List rows: count 3 becomes 2 with no start;
  // count 1 runs out, so the count is reloaded with $0033 from the list, the pointer moves from
  // $9000 to $9002 and the animation starts; count 0 stays 0 and does not wrap to $FFFF.
  return {
      {"speed $0400 facing right", kSpeed400, {}, 0, {{target, 0x0400}}, {}},
      {"speed facing left is $FC00", kSpeed400, {{oam, kAttrLeft}}, 0, {{target, 0xFC00}}, {}},
      {"speed: the vertical flip is not the facing", kSpeed400, {{oam, 0x8E21}}, 0, {{target, 0x0400}}, {}},
      {"contact bit 0 hands over to the rider", kRiderOnContact, {{at(wram::Sprite_ContactFlags), 0x0001}}, 0, {}, {},
       true},
      {"contact bit 12 hands over to the rider", kRiderOnContact, {{at(wram::Sprite_ContactFlags), 0x1000}}, 0, {},
       {}, true},
      {"other contact bits return", kRiderOnContact, {{at(wram::Sprite_ContactFlags), 0xEFFE}}, 0, {}, {}},
      {"list count 3 counts down", kListSwitch18D, {{count, 3}}, 0, {{count, 2}}, {}},
      {"list count 1 reloads and starts $018D", kListSwitch18D, {{count, 1}}, 0x018D,
       {{count, 0x0033}, {list, kList + 2}}, {}},
      {"list count 0 only returns", kListSwitch18D, {{count, 0}}, 0, {}, {}},
      {"list count 1 reloads and starts $018C", kListSwitch18C, {{count, 1}}, 0x018C,
       {{count, 0x0033}, {list, kList + 2}}, {}},
      {"second list switch counts down", kListSwitch18C, {{count, 2}}, 0, {{count, 1}}, {}},
      {"facing: target 0 leaves a left facing", kFaceTargetSpeed, {{oam, kAttrLeft}, {target, 0}}, 0, {}, {}},
      {"facing: leftward target turns left", kFaceTargetSpeed, {{oam, 0x8E21}, {target, 0xFF00}}, 0,
       {{oam, 0xCE21}}, {}},
      {"facing: rightward target turns right", kFaceTargetSpeed, {{oam, 0xCE21}, {target, 0x0100}}, 0,
       {{oam, 0x8E21}}, {}},
      {"facing: already matching", kFaceTargetSpeed, {{oam, kAttrLeft}, {target, 0x8000}}, 0, {}, {}},
      {"start $00E9", kStartE9, {}, 0x00E9, {}, {}},
      {"resume walk with a negative speed word", kResumeWalk, {{at(wram::Sprite_Var1491), 0xFD00}}, 0x00ED,
       {{state, 0}, {target, 0xFD00}}, {}},
      {"start $00ED", kStartED, {}, 0x00ED, {}, {}},
      {"reset: X from DP $82", kResetFB, {}, 0x00FB, {{state, 0}}, {}, false, 0x0040},
      {"sound 6 inside the window", kSound6, {}, 0, {}, {0x0206}},
      {"no sound outside the window", kSound6, {{kOutside, 1}}, 0, {}, {}},
      {"start $0109", kStart109, {}, 0x0109, {}, {}},
      {"turn check: target 0", kTurnCheck, {{oam, kAttrLeft}, {target, 0}}, 0, {}, {}},
      {"turn check: $8000 facing left agrees", kTurnCheck, {{oam, kAttrLeft}, {target, 0x8000}}, 0, {}, {}},
      {"turn check: $0001 facing left turns", kTurnCheck, {{oam, kAttrLeft}, {target, 0x0001}}, 0x0120, {}, {}},
      {"turn check: $FF00 facing right turns", kTurnCheck, {{target, 0xFF00}}, 0x0120, {}, {}},
      {"turn check: $0100 facing right agrees", kTurnCheck, {{target, 0x0100}}, 0, {}, {}},
      {"turn end from the right", kTurnEnd, {}, 0x011F, {{oam, kAttrLeft}}, {}},
      {"turn end from the left", kTurnEnd, {{oam, 0xCE21}}, 0x011F, {{oam, 0x8E21}}, {}},
      {"lead character's sound", kCharSound, {}, 0, {}, {0x035D}},
      {"second character's sound", kCharSound, {{kControlled, 4}}, 0, {}, {0x035E}},
      {"other status bits do not matter", kCharSound, {{wram::Level_StatusFlags, 0xFFFE}}, 0, {}, {0x035D}},
      {"no sound after the level exit", kCharSound, {{wram::Level_StatusFlags, 0x0001}}, 0, {}, {}},
  };
}

TEST(SpeedFacingCallbacks, DoWhatTheyAreToldAndNothingElse) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    qel_test::reset_runtime();
    CallbackMachines m;
    // The list's first entry; the two reload rows expect this same $0033 as their new count.
    m.put16(0xB60000u + kList, 0x0033);
    m.on_start([&c](CpuState& cpu) {
      actor_at_rest();
      // Order matters: the row's words go over the start words, and X is set after script_entry so
      // that the row's value is the one the routine gets.
      for (const auto& [a, v] : start_words()) set16(a, v);
      for (const auto& [a, v] : c.before) set16(a, v);
      script_entry(cpu);
      cpu.x = c.entry_x;
    });
    const MachineOutcome o = anim_test::run_all_ways(m, c.routine);

    std::map<uint16_t, uint16_t> expected;
    for (const auto& [a, v] : start_words()) expected[a] = v;
    for (const auto& [a, v] : c.before) expected[a] = v;
    for (const auto& [a, v] : c.after) expected[a] = v;
    for (const auto& [a, v] : expected) EXPECT_EQ(w(o, a), v) << std::hex << "word $" << a;

    if (c.animation != 0) {
      EXPECT_EQ(field(o, wram::Sprite_Animation, kActor), c.animation);
      EXPECT_EQ(field(o, wram::Sprite_Pose, kActor), pose_of(c.animation));
      EXPECT_EQ(field(o, wram::Sprite_AnimTimer, kActor), 0x0400);
      EXPECT_EQ(field(o, wram::Sprite_AnimSpeed, kActor), 0x0100);
    } else {
      // No start means that the resting actor's sentinels survive: the old animation, its pose,
      // the script position and a timer of 0.
      EXPECT_EQ(field(o, wram::Sprite_Animation, kActor), kSentinelAnimation);
      EXPECT_EQ(field(o, wram::Sprite_Pose, kActor), kSentinelPose);
      EXPECT_EQ(field(o, wram::Sprite_AnimScript, kActor), kScriptPos);
      EXPECT_EQ(field(o, wram::Sprite_AnimTimer, kActor), 0);
    }
    EXPECT_EQ(sounds(o), c.sounds);
    if (c.rider) {
      EXPECT_EQ(w(o, kRiderLog), kActor);
      // The log's second word is the stack pointer at the rider's entry. A long return address
      // takes 3 bytes, so the final S is 3 higher only if the callback jumped there; a nested long
      // call would have left 3 more bytes on the stack.
      EXPECT_EQ(w(o, kRiderLog + 2) + 3, o.s);  // the caller's return address was on top
    } else {
      // Zero means the rider's routine was not entered, since an entry would log its stack pointer
      // here.
      EXPECT_EQ(w(o, kRiderLog + 2), 0);
    }
    // From the pattern nothing else changes: the case's words, the started
    // animation's engine words, the sounds and the rider's log.
    std::vector<Cells> changes = anim_test::sound_log(c.sounds.size());
    for (const auto& [a, v] : c.after) changes.push_back(qel_test::wram_cells(a));
    if (c.animation != 0) changes = anim_test::joined(changes, anim_test::started_words(kActor));
    if (c.rider) changes.push_back(qel_test::wram_cells(kRiderLog, 4));
    // The value checks above see only the listed words; this one also catches a write to some
    // other word.
    qel_test::expect_declared_changes(m.h, c.routine, {.results = changes}, anim_test::long_call());
    expect_cuts_end_alike(m.h, c.routine);
  }
}

TEST(SpeedFacingCallbacks, EveryRoutineHasItsRecordWithItsM0X0Body) {
  qel_test::expect_m0x0_records(kSpeedFacingRoutines);
}

}  // namespace
