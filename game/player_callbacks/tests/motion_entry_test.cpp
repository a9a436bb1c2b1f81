// The take-off, conditional, spawn, state word, actor motion and riding
// callbacks entered from the animation stepper: a script's call entry (or
// its per-frame hook) reaches the callback with the entry context the call
// command sets up; a callback that starts an animation on the running
// actor ends the step with the new animation's first frame, one that does
// not lets the old script go on in the same frame with X restored. Every
// run goes through the engine's bodies and the callbacks' bodies and is
// compared with the same image run wholly by the interpreter.
#include <functional>

#include "game/animation/tests/animation_fixture.h"
#include "game/player_callbacks/tests/player_motion_fixture.h"
#include "game/player_callbacks/tests/stepper_entry_fixture.h"
#include "game/tests/fixture_names.h"

namespace {

using player_motion_fixture::kMotionListings;
using player_motion_fixture::kMotionRoutines;
using namespace qel_test::fixture_names;

// Both characters' cases use this one buddy slot. It is even and lies between 6 and 50, so the
// loop in the test that fills actor types has to step around it.
constexpr uint16_t kBuddy = 0x0010;

// One run of the stepper: the start state, the way into the callback and what must show
// afterwards. A pose word holds the animation number in its high byte and the frame in its low
// byte, so $0502 is the second frame of animation 5 and $6001 the first frame of animation $60.
struct StepCase {
  const char* name;
  // Actor slot of the character under test, 2 or 4. The per-character words are indexed by slot -
  // 2, which gives byte offset 0 or 2.
  uint16_t slot;
  uint32_t callback;
  // True enters the callback as the per-frame hook, false from a call entry in the script. A hook
  // already runs during the start, so a hook that starts an animation shows it in the first pose
  // column too, as with $5501 twice; the call rows all begin with $0501.
  bool as_hook;
  // Start values for the buddy's type, the X speeds, the OAM attribute word and the held buttons.
  // One target value goes into both the current and the target X speed. OAM bit $4000 is the
  // facing: with it set, a target of +$0400 disagrees and the run check starts $2C; with it clear
  // the two agree and animation 5 goes on.
  uint16_t buddy_type, target, oam, pad;
  // Poses after the start and the first advance; the animation at the end.
  uint16_t pose_after_start, pose_after_advance, animation;
  // Further expectations on the native outcome, read after the poses have been compared. Null
  // where the poses and the animation number already say enough.
  std::function<void(const MachineOutcome&)> check;
  // Runs last in the preparation, so it can override what the common start wrote.
  std::function<void()> scene = nullptr;  // more of the start, after the common one
};

uint16_t field(const MachineOutcome& o, uint16_t base, uint16_t slot) { return anim_test::field(o, base, slot); }
uint16_t read_word(const MachineOutcome& o, uint16_t address) { return anim_test::w(o, address); }
// Low word of the first logged callee's address, for example $9CB8 for $BE9CB8. An empty log gives
// 0, so a missing call shows up as a failed comparison instead of a read past the end of the
// vector.
uint16_t first_call(const MachineOutcome& o) {
  const std::vector<player_motion_fixture::Call> log = player_motion_fixture::calls(o);
  return log.empty() ? 0 : log[0].id;
}

// Pose columns $0501, $0502 with animation $05 mean the callback let the old script go on; $0501,
// $BF01 with $BF mean its new animation ended the step. Character animations requested for slot 4
// are started $68 higher while the request word keeps the plain number: $57 + $68 = $BF, $01 + $68
// = $69, $0B + $68 = $73. The plain start of $F6 gets no such offset.
const StepCase kStepCases[] = {
    {"a take-off speed with the signal goes on", 2, 0xBEA7C1, false, 9, 0, 0, 0, 0x0501, 0x0502, 0x05,
     [](const MachineOutcome& o) {
       EXPECT_EQ(field(o, wram::Sprite_YSpeed, 2), 0x085A);
       EXPECT_EQ(anim_test::w(o, wram::Level_StatusFlags), 0x1000);
     }},
    {"the launch of both characters goes on with X restored", 2, 0xBEA788, false, 9, 0, 0, 0, 0x0501, 0x0502, 0x05,
     [](const MachineOutcome& o) {
       EXPECT_EQ(field(o, wram::Sprite_YSpeed, 2), 0x0A00);
       // The callback ran for slot 2 only, yet slot 4 must be launched at the same speed. It
       // therefore has to work on another slot than the stepper's, which is why the restored X
       // matters in this row.
       EXPECT_EQ(field(o, wram::Sprite_YSpeed, 4), 0x0A00);
       // The two states differ: the character that ran the callback gets 3 and the other one 4.
       EXPECT_EQ(field(o, wram::Sprite_State, 2), 3);
       EXPECT_EQ(field(o, wram::Sprite_State, 4), 4);
     }},
    {"the touch-down sound of slot 2 goes on", 2, 0xBEA737, false, 9, 0, 0, 0, 0x0501, 0x0502, 0x05,
     [](const MachineOutcome& o) {
       EXPECT_EQ(anim_test::w(o, anim_test::kSoundCount), 2);
       EXPECT_EQ(anim_test::w(o, anim_test::kSoundLog), 0x0264);
     }},
    {"the second character's request records $57 and starts $BF", 4, 0xBEACE5, false, 9, 0, 0, 0, 0x0501, 0xBF01,
     0xBF,
     [](const MachineOutcome& o) { EXPECT_EQ(anim_test::w(o, wram::Player_RequestedAnimation + 2), 0x57); }},
    {"the Down hook requests $55 at the start", 2, 0xBEABCE, true, 9, 0, 0, 0x0000, 0x5501, 0x5501, 0x55, nullptr},
    {"the Down hook with Down pressed leaves the animation", 2, 0xBEABCE, true, 9, 0, 0, 0x0400, 0x0501, 0x0502,
     0x05, nullptr},
    {"two spawns go on", 2, 0xBEAEEF, false, 9, 0, 0, 0, 0x0501, 0x0502, 0x05,
     [](const MachineOutcome& o) {
       // The spawn stub takes the first slot from 30 upwards whose type is 0 and stores the
       // template address there as the type. The first spawn fills slot 30, so the second finds it
       // taken and lands in 32; the two checks thus also fix the order of the spawns.
       EXPECT_EQ(field(o, wram::Sprite_Type, 30), 0x868B);
       EXPECT_EQ(field(o, wram::Sprite_Type, 32), 0x869F);
     }},
    {"the stop in the air ends the step with $60", 2, 0xBEBA14, false, 9, 0, 0, 0, 0x0501, 0x6001, 0x60,
     [](const MachineOutcome& o) { EXPECT_EQ(field(o, wram::Sprite_YSpeed, 2), 0); }},
    {"the camera hold goes on", 4, 0xBEBEEB, false, 9, 0, 0, 0, 0x0501, 0x0502, 0x05,
     [](const MachineOutcome& o) {
       EXPECT_EQ(field(o, wram::Sprite_State, 4), 0x16);
       EXPECT_EQ(anim_test::w(o, wram::Sprite_FreezeMode), 1);
     }},
    {"the plain start of $F6 ends the step, also for the second character", 4, 0xBEB978, false, 9, 0, 0, 0, 0x0501,
     0xF601, 0xF6, nullptr},
    {"the sound inside the camera window goes on", 2, 0xBEB911, false, 9, 0, 0, 0, 0x0501, 0x0502, 0x05,
     [](const MachineOutcome& o) { EXPECT_EQ(anim_test::w(o, anim_test::kSoundLog), 0x0310); }},
    {"the rider's animation by the buddy's type ends the step", 2, 0xBEBB5F, false, 0x0A, 0, 0, 0, 0x0501, 0x4001,
     0x40, nullptr},
    {"the buddy's animation leaves the rider's step going", 2, 0xBEBC97, false, 9, 0, 0, 0, 0x0501, 0x0502, 0x05,
     [](const MachineOutcome& o) { EXPECT_EQ(field(o, wram::Sprite_Animation, kBuddy), 0x5B); }},
    {"the riding state by type $0C ends the step with $21", 2, 0xBEBE4F, false, 0x0C, 0, 0, 0, 0x0501, 0x2101, 0x21,
     [](const MachineOutcome& o) { EXPECT_EQ(field(o, wram::Sprite_State, 2), 0x30); }},
    {"the run check turns a rider facing away from its target", 2, 0xBEBD93, true, 0x0B, 0x0400, 0x4000, 0, 0x2C01,
     0x2C01, 0x2C, nullptr},
    {"the run check with facing and target agreeing goes on", 2, 0xBEBD93, true, 0x0B, 0x0400, 0x0000, 0, 0x0501,
     0x0502, 0x05, nullptr},
    // The other callbacks of these families, each once from a script.
    {"the take-off to the right goes on", 4, 0xBEA68E, false, 9, 0, 0x4000, 0, 0x0501, 0x0502, 0x05,
     [](const MachineOutcome& o) {
       EXPECT_EQ(field(o, wram::Sprite_YSpeed, 4), 0x0700);
       // The target is positive although the row starts with facing bit $4000 set, so this
       // take-off must not take its direction from the facing.
       EXPECT_EQ(field(o, wram::Sprite_TargetXSpeed, 4), 0x0400);
       EXPECT_EQ(read_word(o, wram::Level_StatusFlags), 0x1000);
     }},
    {"the plain take-off goes on", 2, 0xBEA7D6, false, 9, 0, 0, 0, 0x0501, 0x0502, 0x05,
     [](const MachineOutcome& o) {
       EXPECT_EQ(field(o, wram::Sprite_YSpeed, 2), 0x0700);
       EXPECT_EQ(read_word(o, wram::Level_StatusFlags), 0x1000);
     }},
    {"the take-off with sound $5F goes on", 2, 0xBEA7EB, false, 9, 0, 0, 0, 0x0501, 0x0502, 0x05,
     [](const MachineOutcome& o) {
       EXPECT_EQ(field(o, wram::Sprite_YSpeed, 2), 0x0700);
       // The low byte of the logged word is the sound number, here $5F.
       EXPECT_EQ(read_word(o, anim_test::kSoundLog), 0x035F);
     }},
    {"its twin goes on", 4, 0xBEA7F9, false, 9, 0, 0, 0, 0x0501, 0x0502, 0x05,
     [](const MachineOutcome& o) {
       EXPECT_EQ(field(o, wram::Sprite_YSpeed, 4), 0x0700);
       EXPECT_EQ(read_word(o, anim_test::kSoundLog), 0x035F);
     }},
    {"the high take-off with sound $5F goes on", 2, 0xBEA807, false, 9, 0, 0, 0, 0x0501, 0x0502, 0x05,
     [](const MachineOutcome& o) {
       EXPECT_EQ(field(o, wram::Sprite_YSpeed, 2), 0x0800);
       EXPECT_EQ(read_word(o, anim_test::kSoundLog), 0x035F);
     }},
    {"the hop of $0400 goes on", 2, 0xBEAEE8, false, 9, 0, 0, 0, 0x0501, 0x0502, 0x05,
     [](const MachineOutcome& o) { EXPECT_EQ(field(o, wram::Sprite_YSpeed, 2), 0x0400); }},
    {"the hop of $0200 alone goes on", 4, 0xBEAEE1, false, 9, 0x0123, 0, 0, 0x0501, 0x0502, 0x05,
     [](const MachineOutcome& o) {
       EXPECT_EQ(field(o, wram::Sprite_YSpeed, 4), 0x0200);
       // $0123 came in through the target column and must come out unchanged: this hop sets the
       // vertical speed alone.
       EXPECT_EQ(field(o, wram::Sprite_XSpeed, 4), 0x0123);
     }},
    {"the hop forward to the left goes on", 2, 0xBEAECF, false, 9, 0, 0x4000, 0, 0x0501, 0x0502, 0x05,
     [](const MachineOutcome& o) {
       // $FD00 is -$0300 in 16-bit two's complement. Facing left negates the horizontal speed, and
       // the current and the target speed get the same value; the vertical speed keeps its sign.
       EXPECT_EQ(field(o, wram::Sprite_XSpeed, 2), 0xFD00);
       EXPECT_EQ(field(o, wram::Sprite_TargetXSpeed, 2), 0xFD00);
       EXPECT_EQ(field(o, wram::Sprite_YSpeed, 2), 0x0200);
     }},
    {"the end of an action goes on", 2, 0xBEA715, false, 9, 0, 0, 0, 0x0501, 0x0502, 0x05,
     [](const MachineOutcome& o) { EXPECT_EQ(field(o, wram::Sprite_State, 2), 0); },
     [] { anim_test::set_field(wram::Sprite_State, 2, 0x0012); }},
    {"the run-bit stand goes on into its service", 4, 0xBEA724, false, 9, 0, 0, 0, 0x0501, 0x0502, 0x05,
     [](const MachineOutcome& o) { EXPECT_EQ(first_call(o), 0x9CB8); },
     [] { anim_test::set16(wram::Player_CharFlags + 2, 0x0004); }},
    {"the standing choice goes on into its service", 2, 0xBEA778, false, 9, 0, 0, 0, 0x0501, 0x0502, 0x05,
     [](const MachineOutcome& o) { EXPECT_EQ(first_call(o), 0x9C96); }},
    {"the partner's stand ends the step", 2, 0xBEA778, false, 9, 0, 0, 0, 0x0501, 0x0101, 0x01, nullptr,
     [] { anim_test::set_field(wram::Sprite_StateFlags, 2, 0x8000); }},
    {"the climb animation ends the step", 2, 0xBEA765, false, 9, 0, 0, 0, 0x0501, 0x1501, 0x15, nullptr,
     [] {
       // This row and the next bracket the boundary: with the limit word at 6 in both, $000E
       // starts animation $15 and $000D leaves animation 5 running.
       anim_test::set_field(wram::Sprite_Var1209, 2, 0x000E);
       anim_test::set16(wram::Level_StepClassLimit, 6);
     }},
    {"below the climb limit goes on", 2, 0xBEA765, false, 9, 0, 0, 0, 0x0501, 0x0502, 0x05, nullptr,
     [] {
       anim_test::set_field(wram::Sprite_Var1209, 2, 0x000D);
       anim_test::set16(wram::Level_StepClassLimit, 6);
     }},
    {"the stand request of the second character ends the step", 4, 0xBEA8C7, false, 9, 0, 0, 0, 0x0501, 0x6901,
     0x69, [](const MachineOutcome& o) { EXPECT_EQ(read_word(o, wram::Player_RequestedAnimation + 2), 0x01); }},
    {"the spawn with graphics goes on", 2, 0xBEA9DD, false, 9, 0, 0, 0, 0x0501, 0x0502, 0x05,
     [](const MachineOutcome& o) { EXPECT_EQ(field(o, wram::Sprite_Type, 30), 0x85D1); }},
    {"the spawn in the lower range goes on", 4, 0xBEAE9D, false, 9, 0, 0, 0, 0x0501, 0x0502, 0x05,
     [](const MachineOutcome& o) { EXPECT_EQ(field(o, wram::Sprite_Type, 0x1A), 0x85ED); },
     [] {
       // The lower-range spawn stub searches slots 2 to 28. The common start fills 6 to 28, apart
       // from the buddy's slot, which has its own type, but leaves the types of 2 and 4 alone.
       // Marking those two as taken and clearing $1A leaves $1A as the one free slot, so the check
       // can name it.
       for (const uint16_t s : {2, 4}) anim_test::set_field(wram::Sprite_Type, s, 0x0001);
       anim_test::set_field(wram::Sprite_Type, 0x1A, 0);
     }},
    {"the flash goes on", 2, 0xBEA8C0, false, 9, 0, 0, 0, 0x0501, 0x0502, 0x05,
     [](const MachineOutcome& o) { EXPECT_EQ(read_word(o, wram::Level_FlashCountdown), 3); }},
    {"the partner's end of an action keeps its state", 4, 0xBEB224, false, 9, 0, 0, 0, 0x0501, 0x0502, 0x05,
     [](const MachineOutcome& o) { EXPECT_EQ(field(o, wram::Sprite_State, 4), 0x0012); },
     [] {
       anim_test::set_field(wram::Sprite_State, 4, 0x0012);
       // Bit 15 of the state flags is what must hold the state: $0012 goes in and $0012 has to
       // come out.
       anim_test::set_field(wram::Sprite_StateFlags, 4, 0x8000);
     }},
    {"the bounce with a shake goes on", 4, 0xBEB6F8, false, 9, 0x0200, 0, 0, 0x0501, 0x0502, 0x05,
     [](const MachineOutcome& o) {
       EXPECT_EQ(field(o, wram::Sprite_State, 4), 7);
       // Both X speeds start at $0200. Only the target is cleared, so the actor still has its
       // current speed when the callback returns.
       EXPECT_EQ(field(o, wram::Sprite_TargetXSpeed, 4), 0);
       EXPECT_EQ(field(o, wram::Sprite_XSpeed, 4), 0x0200);
       EXPECT_EQ(field(o, wram::Sprite_YSpeed, 4), 0x0600);
       // Starting from $0013, bit 4 is dropped and bits 0 and 1 stay: $0013 & $FFEF = $0003.
       EXPECT_EQ(read_word(o, wram::Player_CharFlags + 2), 0x0003);
       EXPECT_EQ(first_call(o), 0x96FE);
     },
     [] { anim_test::set16(wram::Player_CharFlags + 2, 0x0013); }},
    {"the push forward to the left goes on", 2, 0xBEBC10, false, 9, 0, 0x4000, 0, 0x0501, 0x0502, 0x05,
     [](const MachineOutcome& o) {
       EXPECT_EQ(field(o, wram::Sprite_State, 2), 0x4D);
       // $FC00 is -$0400: the push follows the facing, which the row sets to the left.
       EXPECT_EQ(field(o, wram::Sprite_XSpeed, 2), 0xFC00);
       EXPECT_EQ(field(o, wram::Sprite_TargetXSpeed, 2), 0xFC00);
       EXPECT_EQ(read_word(o, anim_test::kSoundLog), 0x0357);
     }},
    {"the end of the freeze goes on", 2, 0xBEBEE7, false, 9, 0, 0, 0, 0x0501, 0x0502, 0x05,
     [](const MachineOutcome& o) { EXPECT_EQ(read_word(o, wram::Sprite_FreezeMode), 0); },
     [] { anim_test::set16(wram::Sprite_FreezeMode, 0xFFFE); }},
    {"animation $0B of the second character ends the step", 4, 0xBEB4EC, false, 9, 0, 0, 0, 0x0501, 0x7301, 0x73,
     [](const MachineOutcome& o) { EXPECT_EQ(read_word(o, wram::Player_RequestedAnimation + 2), 0x0B); }},
    {"the action word 4 goes on with X restored", 4, 0xBEB233, false, 9, 0, 0, 0, 0x0501, 0x0502, 0x05,
     [](const MachineOutcome& o) { EXPECT_EQ(read_word(o, wram::Player_AttackWord + 2), 4); }},
    {"the action word cleared goes on", 2, 0xBEB23C, false, 9, 0, 0, 0, 0x0501, 0x0502, 0x05,
     [](const MachineOutcome& o) { EXPECT_EQ(read_word(o, wram::Player_AttackWord), 0); },
     [] { anim_test::set16(wram::Player_AttackWord, 7); }},
    {"the countdown raised goes on", 2, 0xBEBBFF, false, 9, 0, 0, 0, 0x0501, 0x0502, 0x05,
     [](const MachineOutcome& o) { EXPECT_EQ(read_word(o, wram::PlayerChar_ImmunityTimer), 0x0010); },
     [] { anim_test::set16(wram::PlayerChar_ImmunityTimer, 5); }},
    {"the target by the facing goes on", 2, 0xBEB95F, false, 9, 0, 0x4000, 0, 0x0501, 0x0502, 0x05,
     [](const MachineOutcome& o) { EXPECT_EQ(field(o, wram::Sprite_TargetXSpeed, 2), 0xFC00); }},
    {"its twin goes on too", 4, 0xBEC346, false, 9, 0, 0, 0, 0x0501, 0x0502, 0x05,
     [](const MachineOutcome& o) { EXPECT_EQ(field(o, wram::Sprite_TargetXSpeed, 4), 0x0400); }},
    {"the downward kick goes on", 2, 0xBEB719, false, 9, 0, 0, 0, 0x0501, 0x0502, 0x05,
     [](const MachineOutcome& o) { EXPECT_EQ(field(o, wram::Sprite_YSpeed, 2), 0xFA00); }},
    {"the kick on the ground goes on", 4, 0xBEBC61, false, 9, 0, 0, 0, 0x0501, 0x0502, 0x05,
     [](const MachineOutcome& o) { EXPECT_EQ(field(o, wram::Sprite_YSpeed, 4), 0x0400); }},
    {"the plain start of $3E ends the step", 2, 0xBEBBDB, false, 9, 0, 0, 0, 0x0501, 0x3E01, 0x3E, nullptr},
    {"the sound and the spawn go on", 2, 0xBEB480, false, 9, 0, 0, 0, 0x0501, 0x0502, 0x05,
     [](const MachineOutcome& o) {
       EXPECT_EQ(read_word(o, anim_test::kSoundLog), 0x0203);
       EXPECT_EQ(field(o, wram::Sprite_Type, 0x1A), 0x8611);
     },
     [] {
       // Slot $1A is again made the only free one of the lower range, as the spawn check above
       // expects it there.
       for (const uint16_t s : {2, 4}) anim_test::set_field(wram::Sprite_Type, s, 0x0001);
       anim_test::set_field(wram::Sprite_Type, 0x1A, 0);
     }},
    {"the shake and two spawns go on", 4, 0xBEC183, false, 9, 0, 0, 0, 0x0501, 0x0502, 0x05,
     [](const MachineOutcome& o) {
       // The spawn stubs write to the same log, so finding the shake's address first also proves
       // that the shake comes before both spawns.
       EXPECT_EQ(first_call(o), 0x96FE);
       EXPECT_EQ(field(o, wram::Sprite_Type, 30), 0x86B3);
       EXPECT_EQ(field(o, wram::Sprite_Type, 32), 0x86CB);
     }},
    {"an empty callback goes on", 2, 0xBEBEF8, false, 9, 0, 0, 0, 0x0501, 0x0502, 0x05, nullptr},
    {"the second empty callback goes on", 4, 0xBEBEF9, false, 9, 0, 0, 0, 0x0501, 0x0502, 0x05, nullptr},
    {"the third empty callback goes on", 2, 0xBEC198, false, 9, 0, 0, 0, 0x0501, 0x0502, 0x05, nullptr},
    {"the buddy's animation $1B leaves the rider's step going", 2, 0xBEBAF9, false, 9, 0, 0, 0, 0x0501, 0x0502, 0x05,
     [](const MachineOutcome& o) { EXPECT_EQ(field(o, wram::Sprite_Animation, kBuddy), 0x1B); }},
    {"the second rider's buddy takes $1C + $68", 4, 0xBEBB00, false, 9, 0, 0, 0, 0x0501, 0x0502, 0x05,
     [](const MachineOutcome& o) { EXPECT_EQ(field(o, wram::Sprite_Animation, kBuddy), 0x1C + 0x68); }},
    {"the buddy's animation $1D leaves the rider's step going", 2, 0xBEBB07, false, 9, 0, 0, 0, 0x0501, 0x0502, 0x05,
     [](const MachineOutcome& o) { EXPECT_EQ(field(o, wram::Sprite_Animation, kBuddy), 0x1D); }},
    {"riding state $30 goes on", 2, 0xBEBBF8, false, 9, 0, 0, 0, 0x0501, 0x0502, 0x05,
     [](const MachineOutcome& o) { EXPECT_EQ(field(o, wram::Sprite_State, 2), 0x30); }},
    {"riding state $14 goes on", 4, 0xBEC199, false, 9, 0, 0, 0, 0x0501, 0x0502, 0x05,
     [](const MachineOutcome& o) { EXPECT_EQ(field(o, wram::Sprite_State, 4), 0x14); }},
    {"the riding stop on a type-$0A buddy ends the step with $1F", 2, 0xBEBE1E, false, 0x0A, 0, 0, 0, 0x0501, 0x1F01,
     0x1F, nullptr},
    {"the riding stop at speed $30 goes on", 2, 0xBEBE1E, false, 0x0A, 0x0030, 0, 0, 0x0501, 0x0502, 0x05, nullptr},
};

void place_scripts(anim_test::Machines& m, const StepCase& c) {
  // The numbers are the animations that the callbacks in the table start, on the character or on
  // the buddy, with the $68 already added for the second character: $84 is $1C + $68. A new row
  // that starts another animation needs its number in this list as well.
  stepper_entry::place_scripts(m, c.callback, c.as_hook,
                               {0x60, 0xBF, 0x55, 0xF6, 0x40, 0x5B, 0x21, 0x2C, 0x01, 0x69, 0x15, 0x73, 0x3E, 0x1B,
                                0x84, 0x1D, 0x1F});
}

void place_callbacks(DiffHarness& h) {
  for (const qel_test::ListingImage* l : kMotionListings) h.place(*l);
  // False leaves the animation starts and the sound entries unstubbed, so a request reaches the
  // engine and can change the pose. With the logging stubs in their place, a requested animation
  // would only be noted in the log and no row could end its step.
  qel_test::place_stubs(h, player_motion_fixture::callee_stubs(false));
}

TEST(MotionCallbackEntry, StepperEntersCallbacksNativelyAndEndsOrGoesOnByTheScriptPosition) {
  for (const StepCase& c : kStepCases) {
    SCOPED_TRACE(c.name);
    // Takes no values from the CPU state: this start is made of work RAM alone. Capturing the row
    // by reference is sound because the table outlives the runs.
    const auto prepare = [&c](CpuState&) {
      // The log has to be empty before the run, since first_call reads its first entry.
      qel_test::clear_live_log();
      const uint16_t ci = static_cast<uint16_t>(c.slot - 2);
      anim_test::set16(wram::Sprite_CurrentSlot, c.slot);
      anim_test::set16(wram::Player_CharIndex, ci);
      anim_test::set16(wram::Game_CurrentPlayer, 1);
      // Only the running character's buddy word is set; the other character's is not touched here.
      anim_test::set16(static_cast<uint16_t>(wram::Buddy_Slot1 + ci), kBuddy);
      anim_test::set_field(wram::Sprite_Type, kBuddy, c.buddy_type);
      anim_test::set16(static_cast<uint16_t>(wram::Player_HeldButtons + ci), c.pad);
      anim_test::set_field(wram::Sprite_OamAttr, c.slot, c.oam);
      anim_test::set_field(wram::Sprite_TargetXSpeed, c.slot, c.target);
      anim_test::set_field(wram::Sprite_XSpeed, c.slot, c.target);
      anim_test::set_field(wram::Sprite_ContactFlags, c.slot, 0x0001);
      // The window stub shifts bit 0 of this word into the carry, so 0 hands back carry clear. The
      // row for the sound inside the camera window relies on that to get its sound.
      anim_test::set16(player_motion_fixture::kWindowCarry, 0);
      // Animation 5 is the old script in every row; two frames match the two pose columns, the
      // start and one advance.
      anim_test::set16(anim_test::kDriverAnim, 5);
      anim_test::set16(anim_test::kDriverFrames, 2);
      // Types below 30 become nonzero and so count as taken, while 30 to 50 become 0 and are free
      // for the upper-range spawns. The buddy's slot is skipped because overwriting its type would
      // undo the row's buddy_type, on which the riding callbacks choose.
      for (uint16_t s = 6; s <= 50; s = static_cast<uint16_t>(s + 2)) {
        if (s != kBuddy) anim_test::set_field(wram::Sprite_Type, s, s < 30 ? 0x0055 : 0);
      }
      // Has to follow the loop: two scenes free slot $1A, which the loop has just filled.
      if (c.scene) c.scene();
    };
    MachineOutcome native;
    // A fatal failure inside the helper returns only from the helper. The macro ends the test here
    // as well, so the checks below don't read an outcome that was never completed; the remaining
    // rows are then not run.
    ASSERT_NO_FATAL_FAILURE(stepper_entry::run_driver_three_ways(
        [&c](anim_test::Machines& m) { place_scripts(m, c); }, place_callbacks, kMotionRoutines, prepare, native));
    stepper_entry::expect_poses(native, c.slot, c.pose_after_start, c.pose_after_advance, c.animation);
    // Calling an empty std::function throws, so rows with a null check must be skipped.
    if (c.check) c.check(native);
  }
}

}  // namespace
