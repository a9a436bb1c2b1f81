// The start wrappers: the player numbering (second character + $68), the
// riding variants by buddy type, the ridden buddy's own animation, the new
// actor's start, the per-type variants and the advance that keeps the state.
#include "game/animation/tests/animation_fixture.h"

namespace {

using namespace anim_test;

// Each role gets its own slot, so a start or write that lands on the wrong actor shows up as a
// change in a slot the case did not name.
constexpr uint16_t kLead = 2, kSecond = 4, kBuddy = 8, kBuddy2 = 10, kNew = 14, kOther = 20;

// Every animation number has the same two-frame script at $9300; numbers
// $40 and $41 (the state-writing call) and $42 have their own.
void place_scripts(Machines& m) {
  // A frame takes three bytes, so once the first one is shown the script position is $9303. The
  // jump at $9306 loops the script and it never runs out.
  Script common(0x9300);
  common.frame(2, 0x0E01).frame(2, 0x0E02).op(kJump).w(0x9300);
  m.put(common);
  // Numbers past $68 need a script too, because the second character's requests land there: 5
  // becomes $6D and 7 becomes $6F.
  for (uint16_t n = 0; n < 0x100; ++n) m.animation(n, 0x9300);
  // The call sits at $9343, right after the first frame. The pose $0E12 can therefore appear only
  // when the step has gone through the call.
  Script state(0x9340);
  state.frame(1, 0x0E11).op(kCall).l(kSetState77).frame(1, 0x0E12).op(kJump).w(0x9340);
  m.put(state);
  // This has to follow the loop above, which gives $40 the common script as well.
  m.animation(0x40, 0x9340);
}

// One row of the table: how to set up the machine, what A holds on entry, and two separate checks
// of the result. `check` looks at chosen values, while `changes` bounds everything the routine may
// write, so a stray write fails even when `check` does not look at it.
struct Case {
  const char* what;
  uint32_t entry;
  std::function<void()> prepare;                   // WRAM besides the common state
  uint16_t a;                                      // A on entry
  std::function<void(const MachineOutcome&)> check;
  std::vector<Cells> changes;  // all that the case may change (a run from the pattern)
};

// The base state for every case. The number $00EE and the timer $0155 are values that no start in
// the table produces, which lets the checks tell an actor left alone from a restarted one.
void common_state() {
  set16(wram::Sprite_CurrentSlot, kLead);
  set16(wram::Sprite_NewSlot, kNew);
  set16(wram::Player_CharIndex, 0);
  set16(wram::Buddy_Slot1, kBuddy);
  set16(wram::Buddy_Slot2, kBuddy2);
  set_field(wram::Sprite_Type, kBuddy, 12);
  set_field(wram::Sprite_Type, kBuddy2, 9);
  // All six slots get the same words, including the one that no case starts.
  for (const uint16_t slot : {kLead, kSecond, kBuddy, kBuddy2, kNew, kOther}) {
    set_field(wram::Sprite_Var130D, slot, 0);  // no hook
    set_field(wram::Sprite_Animation, slot, 0x00EE);
    set_field(wram::Sprite_AnimSpeed, slot, 0x0100);
    // With the speed at $0100, one advance takes this to $0055 without using up the frame, so no
    // script command is read.
    set_field(wram::Sprite_AnimTimer, slot, 0x0155);
    set_field(wram::Sprite_AnimScript, slot, 0x9303);
    set_field(wram::Sprite_Pose, slot, 0x0E01);
  }
}

// The actor's animation was started: number, first frame, timer, speed.
void expect_started(const MachineOutcome& o, uint16_t slot, uint16_t number) {
  EXPECT_EQ(field(o, wram::Sprite_Animation, slot), number);
  EXPECT_EQ(field(o, wram::Sprite_Pose, slot), 0x0E01);
  EXPECT_EQ(field(o, wram::Sprite_AnimScript, slot), 0x9303);
  // The first frame's duration of 2 stands in the high byte, giving $0200. A timer that had merely
  // gone on from $0155 would not match.
  EXPECT_EQ(field(o, wram::Sprite_AnimTimer, slot), 0x0200);
  EXPECT_EQ(field(o, wram::Sprite_AnimSpeed, slot), 0x0100);
}
// What a case may change: `Player_RequestedAnimation` of a character, the
// started actor's words, the scratch word DP $7A of the wrappers that name
// it, and the call entry's DP $7A-$7D and $8A for the state-keeping advance.
Cells requested(uint16_t char_index) { return qel_test::wram_cells(wram::Player_RequestedAnimation + char_index); }
const Cells kScratch7A = qel_test::dp_cells(0x7A);

// A start replaces both of these words, so the two are enough to show that none took place. The
// actor's other words are covered by the case's list of changes.
void expect_untouched(const MachineOutcome& o, uint16_t slot) {
  EXPECT_EQ(field(o, wram::Sprite_Animation, slot), 0x00EE);
  EXPECT_EQ(field(o, wram::Sprite_AnimTimer, slot), 0x0155);
}

TEST(StartVariants, StartTheAnimationTheNumberingAsks) {
  const Case cases[] = {
      {"set animation, lead character", kSetAnimation, [] {}, 5,
       [](const MachineOutcome& o) {
         EXPECT_EQ(w(o, wram::Player_RequestedAnimation), 5);
         expect_started(o, kLead, 5);
       },
       joined({requested(0)}, started_words(kLead))},
      {"set animation, second character: + $68, the number kept as given", kSetAnimation,
       [] {
         // The character index picks the offset and the request word, while the current slot picks
         // the actor. Both must be switched to act as the second character.
         set16(wram::Player_CharIndex, 2);
         set16(wram::Sprite_CurrentSlot, kSecond);
       },
       5,
       [](const MachineOutcome& o) {
         // The index is a byte offset to the character's own word, so 2 means the next word, and
         // the lead's word must stay 0.
         EXPECT_EQ(w(o, wram::Player_RequestedAnimation + 2), 5);
         EXPECT_EQ(w(o, wram::Player_RequestedAnimation), 0);
         expect_started(o, kSecond, 0x6D);
       },
       joined({requested(2)}, started_words(kSecond))},
      {"riding base 30, lead on a buddy of type 12", kRiding, [] {}, 30,
       [](const MachineOutcome& o) {
         // Buddy type 12 moves the base 30 on by three, and the request word takes the resulting
         // 33, not the base passed in A.
         EXPECT_EQ(w(o, wram::Player_RequestedAnimation), 33);
         expect_started(o, kLead, 33);
         expect_untouched(o, kBuddy);
       },
       joined({requested(0), kScratch7A}, started_words(kLead))},
      {"riding base 30, second character on a buddy of type 12", kRiding,
       [] {
         set16(wram::Player_CharIndex, 2);
         set16(wram::Sprite_CurrentSlot, kSecond);
         // The common state gives the second buddy type 9. Type 12 brings the number to 33 here
         // too, and adding $68 then makes it $89.
         set_field(wram::Sprite_Type, kBuddy2, 12);
       },
       30,
       [](const MachineOutcome& o) {
         EXPECT_EQ(w(o, wram::Player_RequestedAnimation + 2), 33);
         expect_started(o, kSecond, 0x89);
       },
       joined({requested(2), kScratch7A}, started_words(kSecond))},
      {"buddy animation: another number restarts the buddy, the rider stays current", kBuddyAnim, [] {}, 7,
       [](const MachineOutcome& o) {
         // The buddy holds $00EE beforehand, so 7 counts as a new number and its script starts
         // from the top.
         expect_started(o, kBuddy, 7);
         expect_untouched(o, kLead);
         // The started actor is not the current one, so the current slot must be the rider's again
         // on return.
         EXPECT_EQ(w(o, wram::Sprite_CurrentSlot), kLead);
         EXPECT_EQ(w(o, wram::Player_RequestedAnimation), 0);
       },
       joined({kScratch7A}, started_words(kBuddy))},
      {"buddy animation, second character: + $68", kBuddyAnim, [] { set16(wram::Player_CharIndex, 2); }, 7,
       [](const MachineOutcome& o) { expect_started(o, kBuddy2, 0x6F); },
       joined({kScratch7A}, started_words(kBuddy2))},
      {"buddy animation: the same number at $0100 changes nothing", kBuddyAnim,
       [] { set_field(wram::Sprite_Animation, kBuddy, 7); }, 7,
       [](const MachineOutcome& o) {
         // A restart would have put $0200 here. The kept $0155 shows that the running animation
         // was not disturbed.
         EXPECT_EQ(field(o, wram::Sprite_AnimTimer, kBuddy), 0x0155);
         EXPECT_EQ(field(o, wram::Sprite_AnimSpeed, kBuddy), 0x0100);
         EXPECT_EQ(o.y, kBuddy);
       },
       {kScratch7A}},
      {"buddy animation, second character: the number after + $68 is the one it plays, nothing changes", kBuddyAnim,
       [] {
         set16(wram::Player_CharIndex, 2);
         // The buddy already holds 7 + $68 = $6F. Comparing the plain 7 with it would find a
         // difference and restart the animation on every call.
         set_field(wram::Sprite_Animation, kBuddy2, 0x6F);
       },
       7,
       [](const MachineOutcome& o) {
         EXPECT_EQ(field(o, wram::Sprite_AnimTimer, kBuddy2), 0x0155);
         EXPECT_EQ(field(o, wram::Sprite_AnimSpeed, kBuddy2), 0x0100);
         EXPECT_EQ(o.y, kBuddy2);
       },
       {kScratch7A}},
      {"buddy animation: the same number at speed 0 only sets the speed", kBuddyAnim,
       [] {
         set_field(wram::Sprite_Animation, kBuddy, 7);
         // A stopped animation with the right number must run again from where it stood, so only
         // the speed may change, not the timer or the script position.
         set_field(wram::Sprite_AnimSpeed, kBuddy, 0);
       },
       7,
       [](const MachineOutcome& o) {
         EXPECT_EQ(field(o, wram::Sprite_AnimSpeed, kBuddy), 0x0100);
         EXPECT_EQ(field(o, wram::Sprite_AnimTimer, kBuddy), 0x0155);
         EXPECT_EQ(field(o, wram::Sprite_AnimScript, kBuddy), 0x9303);
       },
       {kScratch7A, qel_test::field_cells(wram::Sprite_AnimSpeed, kBuddy)}},
      {"new actor: started, DP $82 and DP $86 as they were", kNewActorAnim, [] {}, 0x0B,
       [](const MachineOutcome& o) {
         expect_started(o, kNew, 0x0B);
         expect_untouched(o, kLead);
         EXPECT_EQ(w(o, wram::Sprite_CurrentSlot), kLead);
         EXPECT_EQ(w(o, wram::Sprite_NewSlot), kNew);
         // A comes back holding the current slot, not the new actor's slot or the animation
         // number.
         EXPECT_EQ(o.a, kLead);
       },
       started_words(kNew)},
      {"by type - 9: type 9 gets the base", kByType9, [] { set_field(wram::Sprite_Type, kLead, 9); }, 0x20,
       [](const MachineOutcome& o) { expect_started(o, kLead, 0x20); },
       started_words(kLead)},
      {"by type - 9: type $0A the next number", kByType9, [] { set_field(wram::Sprite_Type, kLead, 0x0A); }, 0x20,
       [](const MachineOutcome& o) { expect_started(o, kLead, 0x21); },
       started_words(kLead)},
      {"by type - $22: the steel keg gets the base", kByType22, [] { set_field(wram::Sprite_Type, kLead, 0x22); },
       0x30, [](const MachineOutcome& o) { expect_started(o, kLead, 0x30); },
       joined({kScratch7A}, started_words(kLead))},
      {"by type - $22: type $25", kByType22, [] { set_field(wram::Sprite_Type, kLead, 0x25); }, 0x30,
       [](const MachineOutcome& o) { expect_started(o, kLead, 0x33); },
       joined({kScratch7A}, started_words(kLead))},
      {"advance keeping the state: a called routine's state change is undone", kKeepState,
       [] {
         set_field(wram::Sprite_Animation, kLead, 0x40);
         // The position is that of the call command, as if the first frame had just been shown.
         set_field(wram::Sprite_AnimScript, kLead, 0x9343);
         // One advance at speed $0100 uses this up exactly, which makes the step read on from the
         // call.
         set_field(wram::Sprite_AnimTimer, kLead, 0x0100);
         set_field(wram::Sprite_State, kLead, 0x0012);
       },
       0,
       [](const MachineOutcome& o) {
         // The called routine writes the state during the step, so this value holds only if the
         // old state is put back after the advance.
         EXPECT_EQ(field(o, wram::Sprite_State, kLead), 0x0012);
         EXPECT_EQ(field(o, wram::Sprite_Pose, kLead), 0x0E12);  // the step went on past the call
         EXPECT_EQ(o.a, 0x0012);
       },
       joined(shown_words(kLead), {qel_test::dp_cells(0x7A, 4), qel_test::dp_cells(0x8A)})},
      {"advance keeping the state: no change writes the same value", kKeepState,
       [] { set_field(wram::Sprite_State, kLead, 0x0034); }, 0,
       [](const MachineOutcome& o) {
         EXPECT_EQ(field(o, wram::Sprite_State, kLead), 0x0034);
         // $0155 less the speed $0100. The frame is still running, so the timer is the only word
         // that changes.
         EXPECT_EQ(field(o, wram::Sprite_AnimTimer, kLead), 0x0055);
       },
       {qel_test::field_cells(wram::Sprite_AnimTimer, kLead)}},
  };
  // Each case gets a reset runtime and a new machine, so nothing carries over from the row before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qel_test::reset_runtime();
    Machines m;
    place_scripts(m);
    const Case* cp = &c;
    m.on_start([cp](CpuState& cpu) {
      common_state();
      // The case's own setup comes after the common state because it overrides some of those
      // words, such as the character index or a buddy's type.
      cp->prepare();
      cpu.a = cp->a;
    });
    c.check(run_all_ways(m, c.entry));
    // The start hook set above serves this check too, so a case's `prepare` should write fixed
    // values and not depend on an earlier run.
    qel_test::expect_declared_changes(m.h, c.entry, {.results = c.changes}, long_call());
    cut_everywhere(m.h, c.entry);
  }
}

}  // namespace
