// The partner-bound states: the mirror of a partner in state $25 (its
// position, facing and matching frame, or its animation $5C/$5D), the
// stand-in for a partner in state $29, and the trail follower; each frame
// the body against the interpreter on the same image with the callees as
// logging stubs, and the effects against values computed here from the
// stated rules.
#include <optional>

#include "game/player_states/player_states_partner_bound.bodies.h"
#include "game/player_states/player_states_partner_bound.image.h"
#include "game/camera/camera_player_slot.bodies.h"
#include "game/camera/camera_player_slot.image.h"
#include "game/player_main/player_main_trail_record.bodies.h"
#include "game/player_main/player_main_trail_record.image.h"
#include "game/player_main/player_main_trail_reset.bodies.h"
#include "game/player_main/player_main_trail_reset.image.h"
#include "game/player_main/player_main_trail_turn.bodies.h"
#include "game/player_main/player_main_trail_turn.image.h"
#include "game/player_states/player_states_anim_guard.bodies.h"
#include "game/player_states/player_states_anim_guard.image.h"
#include "game/player_states/tests/bound_states_fixture.h"
#include "game/tests/real_animation.h"
#include "testsupport/body_checks.h"
#include "testsupport/entry_states.h"

namespace bound_states_fixture {
namespace {

const qel_test::RoutineRow kRoutines[] = {
#include "game/player_states/player_states_partner_bound.routine_rows.inc"
};

constexpr uint32_t kMirror = 0xBF99AC, kStandIn = 0xBF9A3C, kFollow = 0xBF9A7D;
constexpr uint16_t kOwnState = 0x34, kOwnX = 0x0400, kOwnY = 0x0120, kOwnAttr = 0x3A21, kOwnPose = 0x0555,
                   kShownPose = 0x0556, kOwnAnim = 0x0033, kFrameWord = 0x0F0F;
constexpr uint16_t kPartnerX = 0x0433, kPartnerY = 0x0177;

// The $1271 word each character starts with: bit 15 clear, low bits set
// in one and clear in the other, so that setting any other bit shows.
uint16_t own_flags(uint16_t slot) { return slot == 2 ? 0x0123 : 0x7EDC; }
uint16_t flagged(uint16_t slot) { return static_cast<uint16_t>(own_flags(slot) | 0x8000); }

// The stated frame ranges: 24 ids from $0714 (slot offset 2) and from
// $0DC0 (slot offset 4); a partner frame of the other range maps to the
// same place of the own range.
std::optional<uint16_t> matching_frame(uint16_t own_slot, uint16_t partner_pose) {
  const int own_base = own_slot == 2 ? 0x0714 : 0x0DC0;
  const int other_base = own_slot == 2 ? 0x0DC0 : 0x0714;
  const int n = partner_pose - other_base;
  if (n < 0 || n >= 0x18) return std::nullopt;
  return static_cast<uint16_t>(own_base + n);
}

struct Partner {
  uint16_t state = 0x25, pose = 0, anim = 0, attr = 0x4000;
};

class PartnerBoundTest : public BoundTest {
 protected:
  void SetUp() override {
    BoundTest::SetUp();
    use(kRoutines, {&qel_listing::player_states_partner_bound});
  }

  static void frame(CpuState& st, uint16_t slot, const Partner& p) {
    start_frame(slot);
    const uint16_t other = slot ^ 6;
    set_field(wram::Sprite_State, slot, kOwnState);
    set_field(wram::Sprite_XPos, slot, kOwnX);
    set_field(wram::Sprite_YPos, slot, kOwnY);
    set_field(wram::Sprite_OamAttr, slot, kOwnAttr);
    set_field(wram::Sprite_Pose, slot, kOwnPose);
    set_field(wram::Sprite_DisplayedPose, slot, kShownPose);
    set_field(wram::Sprite_Var1271, slot, own_flags(slot));
    set_field(wram::Player_RequestedAnimation, static_cast<uint16_t>(slot - 2), kOwnAnim);
    set_field(wram::Sprite_State, other, p.state);
    set_field(wram::Sprite_XPos, other, kPartnerX);
    set_field(wram::Sprite_YPos, other, kPartnerY);
    set_field(wram::Sprite_OamAttr, other, p.attr);
    set_field(wram::Sprite_Pose, other, p.pose);
    set_field(wram::Player_RequestedAnimation, static_cast<uint16_t>(other - 2), p.anim);
    set16(wram::Player_SelectLatchWord, kFrameWord);
    set_field(wram::Sprite_Pose, 0x20, 0x7777);
    set_field(wram::Sprite_DisplayedPose, 0x20, 0x7777);
    dispatch_registers(st, slot, kOwnState);
  }
};

// The mirror for the stated cases, both characters: a matching frame is
// taken without an animation step; otherwise $5C or $5D goes to the guard
// and the animation steps, any other requested animation leaves the frame
// and the animation as they are. With the partner in another state: state
// 2, animation 7, a new trail, nothing copied.
TEST_F(PartnerBoundTest, MirrorFollowsThePartnerInState25) {
  struct Row {
    const char* what;
    uint16_t slot;
    Partner p;
  };
  const Row rows[] = {
      {"slot 2, partner frame $0DC5", 2, {.pose = 0x0DC5, .anim = 0x5C}},
      {"slot 2, first of the range", 2, {.pose = 0x0DC0}},
      {"slot 2, last of the range", 2, {.pose = 0x0DD7, .attr = 0x0000}},
      {"slot 2, one past the range, $5C", 2, {.pose = 0x0DD8, .anim = 0x5C}},
      {"slot 4, first of the range", 4, {.pose = 0x0714}},
      {"slot 4, last of the range", 4, {.pose = 0x072B}},
      {"slot 4, one past the range, $5D", 4, {.pose = 0x072C, .anim = 0x5D}},
      {"slot 4, below the base, $5C", 4, {.pose = 0x0713, .anim = 0x5C}},
      {"slot 4, $8000 above the base, $5D", 4, {.pose = 0x8714, .anim = 0x5D}},
      {"slot 2, own range, $5C", 2, {.pose = 0x0714, .anim = 0x5C}},
      {"slot 2, below the base, $5D", 2, {.pose = 0x0DBF, .anim = 0x5D}},
      {"slot 2, $8000 above the base, $5C", 2, {.pose = 0x8DC0, .anim = 0x5C}},
      {"slot 4, outside, other animation", 4, {.pose = 0x0000, .anim = 0x5E}},
      {"slot 2, outside, animation 0", 2, {.pose = 0x1000, .attr = 0x0000}},
      {"slot 2, partner in state 2", 2, {.state = 0x02, .pose = 0x0DC5}},
      {"slot 4, partner in state $26", 4, {.state = 0x26, .pose = 0x0714, .anim = 0x5C}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const MachineOutcome o = run(kMirror, [&r](CpuState& st) { frame(st, r.slot, r.p); });
    const std::vector<Call> log = calls(o);
    const uint16_t s = r.slot;
    EXPECT_EQ(at(o, wram::Sprite_Var1271, s), flagged(s));
    EXPECT_EQ(at(o, wram::Sprite_State, s ^ 6), r.p.state);
    if (r.p.state != 0x25) {
      ASSERT_EQ(ids(log), tags_of({kSetAnimation, kNewTrail}));
      EXPECT_EQ(log[0].a, 0x0007);
      EXPECT_EQ(at(o, wram::Sprite_State, s), 2);
      EXPECT_EQ(at(o, wram::Sprite_XPos, s), kOwnX);
      EXPECT_EQ(at(o, wram::Sprite_YPos, s), kOwnY);
      EXPECT_EQ(at(o, wram::Sprite_OamAttr, s), kOwnAttr);
      continue;
    }
    EXPECT_EQ(at(o, wram::Sprite_State, s), kOwnState);
    EXPECT_EQ(at(o, wram::Sprite_XPos, s), kPartnerX);
    EXPECT_EQ(at(o, wram::Sprite_YPos, s), kPartnerY);
    EXPECT_EQ(at(o, wram::Sprite_OamAttr, s), (kOwnAttr & ~0x4000) | (r.p.attr & 0x4000));
    const std::optional<uint16_t> match = matching_frame(s, r.p.pose);
    if (match) {
      EXPECT_TRUE(log.empty());
      EXPECT_EQ(at(o, wram::Sprite_Pose, s), *match);
    } else if (r.p.anim == 0x5C || r.p.anim == 0x5D) {
      ASSERT_EQ(ids(log), tags_of({kGuard, kAnimAdvance}));
      EXPECT_EQ(log[0].a, r.p.anim);
      EXPECT_EQ(log[0].char_index, s - 2);
      EXPECT_EQ(at(o, wram::Sprite_Pose, s), kOwnPose);
    } else {
      EXPECT_TRUE(log.empty());
      EXPECT_EQ(at(o, wram::Sprite_Pose, s), kOwnPose);
      EXPECT_EQ(at(o, wram::Player_RequestedAnimation, s - 2), kOwnAnim);
    }
    // From the pattern: the own flags, state, position, attribute word and
    // frame alone.
    std::vector<qel_test::Cells> changed;
    for (const uint16_t base : {wram::Sprite_Var1271, wram::Sprite_OamAttr}) {
      changed.push_back(qel_test::field_cells(base, s));
    }
    run_declared(kMirror, [&r](CpuState& st) { frame(st, r.slot, r.p); }, {.results = with_stub_results(s, changed)});
  }
}

// The stand-in: with the partner in state $29 only the frame is cleared;
// otherwise the partner's position, state 2, animation $17, a new trail,
// and both frame words 0 although the animation start left a frame.
TEST_F(PartnerBoundTest, StandInReplacesThePartnerOutsideState29) {
  for (const uint16_t slot : {2, 4}) {
    for (const uint16_t partner_state : {0x29, 0x25, 0x00, 0x129}) {
      SCOPED_TRACE(testing::Message() << "slot " << slot << " partner state " << partner_state);
      const MachineOutcome o =
          run(kStandIn, [slot, partner_state](CpuState& st) { frame(st, slot, {.state = partner_state}); });
      // From the pattern: the own flags, state, position and shown frame
      // alone.
      run_declared(kStandIn, [slot, partner_state](CpuState& st) { frame(st, slot, {.state = partner_state}); },
                   {.results = with_stub_results(slot, {qel_test::field_cells(wram::Sprite_Var1271, slot),
                                                        qel_test::field_cells(wram::Sprite_DisplayedPose, slot)})});
      const std::vector<Call> log = calls(o);
      EXPECT_EQ(at(o, wram::Sprite_Var1271, slot), flagged(slot));
      EXPECT_EQ(at(o, wram::Sprite_Pose, slot), 0);
      EXPECT_EQ(at(o, wram::Sprite_OamAttr, slot), kOwnAttr);
      EXPECT_EQ(at(o, wram::Sprite_State, slot ^ 6), partner_state);
      if (partner_state == 0x29) {
        EXPECT_TRUE(log.empty());
        EXPECT_EQ(at(o, wram::Sprite_State, slot), kOwnState);
        EXPECT_EQ(at(o, wram::Sprite_XPos, slot), kOwnX);
        EXPECT_EQ(at(o, wram::Sprite_YPos, slot), kOwnY);
        EXPECT_EQ(at(o, wram::Sprite_DisplayedPose, slot), kShownPose);
        continue;
      }
      ASSERT_EQ(ids(log), tags_of({kSetAnimation, kNewTrail}));
      EXPECT_EQ(log[0].a, 0x0017);
      EXPECT_EQ(at(o, wram::Player_RequestedAnimation, slot - 2), 0x0017);
      EXPECT_EQ(at(o, wram::Sprite_State, slot), 2);
      EXPECT_EQ(at(o, wram::Sprite_XPos, slot), kPartnerX);
      EXPECT_EQ(at(o, wram::Sprite_YPos, slot), kPartnerY);
      EXPECT_EQ(at(o, wram::Sprite_DisplayedPose, slot), 0);
      // The trail stub leaves X = $0020: nothing landed there.
      EXPECT_EQ(at(o, wram::Sprite_Pose, 0x20), 0x7777);
      EXPECT_EQ(at(o, wram::Sprite_DisplayedPose, 0x20), 0x7777);
    }
  }
}

// The follower: the trail step, the turn, the animation step, in that
// order; bits 0 and 1 of $1917 cleared after them, its other bits as the
// callees left them (the stubs set bits 4 and 6).
TEST_F(PartnerBoundTest, FollowerFollowsTheTrailAndClearsTheFrameBits) {
  for (const uint16_t slot : {2, 4}) {
    for (const uint16_t word : {kFrameWord, uint16_t{0x0000}, uint16_t{0xFFFF}}) {
      SCOPED_TRACE(testing::Message() << "slot " << slot << " $1917 " << hex4(word));
      const MachineOutcome o = run(kFollow, [slot, word](CpuState& st) {
        frame(st, slot, {});
        set16(wram::Player_SelectLatchWord, word);
      });
      const std::vector<Call> log = calls(o);
      ASSERT_EQ(ids(log), tags_of({kTrailStep, kTurn, kAnimAdvance}));
      for (const Call& c : log) {
        EXPECT_EQ(c.slot, slot);
        EXPECT_EQ(c.char_index, slot - 2);
      }
      EXPECT_EQ(at(o, wram::Player_SelectLatchWord), (word | 0x0050) & 0xFFFC);
      EXPECT_EQ(at(o, wram::Sprite_Var1271, slot), flagged(slot));
      EXPECT_EQ(at(o, wram::Sprite_State, slot), kOwnState);
      // From the pattern: the frame bits of $1917 and the own flags alone.
      run_declared(kFollow, [slot, word](CpuState& st) {
        frame(st, slot, {});
        set16(wram::Player_SelectLatchWord, word);
      }, {.results = with_stub_results(slot, {qel_test::field_cells(wram::Sprite_Var1271, slot)})});
    }
  }
}

TEST_F(PartnerBoundTest, DeadlineCutsEndAsTheWholeRun) {
  struct Row {
    uint32_t entry;
    Partner p;
  };
  const Row rows[] = {{kMirror, {.pose = 0x0714}},
                      {kMirror, {.pose = 0x0000, .anim = 0x5D}},
                      {kMirror, {.state = 0x02}},
                      {kStandIn, {.state = 0x29}},
                      {kStandIn, {.state = 0x02}},
                      {kFollow, {}}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.entry << " partner state " << r.p.state);
    expect_cuts(r.entry, [&r](CpuState& st) { frame(st, 4, r.p); });
  }
}

TEST_F(PartnerBoundTest, ListingKeepsBetweenItsNeighbours) {
  states_fixture::expect_within(qel_listing::player_states_partner_bound, kMirror, 0xBF9A99);
}

// The mirror and the stand-in with their callees real: the animation guard,
// the animation start and step of the engine, the partner trail reset with
// the real slot of the character under control (the partner leads here:
// the trail runs from the character, the follower, toward the partner's
// newest recorded position, $0100 to the right; its animation value is 3
// by the follower's state 2, 0 had the reset come before the state store
// from state $29).
const qel_test::RoutineRow kRealCalleeRoutines[] = {
#include "game/camera/camera_player_slot.routine_rows.inc"
#include "game/player_main/player_main_trail_reset.routine_rows.inc"
#include "game/player_states/player_states_anim_guard.routine_rows.inc"
};

class PartnerBoundWithRealCalleesTest : public PartnerBoundTest {};

TEST_F(PartnerBoundWithRealCalleesTest, MirrorAndStandInStartTheirAnimationsAndLayTheTrailFromTheirNewPlace) {
  struct Case {
    const char* name;
    uint32_t entry;
    uint16_t slot;
    Partner p;
    uint16_t own_anim;
  };
  const Case cases[] = {
      {"mirror, partner's $5C started", kMirror, 2, {.pose = 0x0DD8, .anim = 0x5C}, kOwnAnim},
      {"mirror, $5D already requested: stepped only", kMirror, 4, {.pose = 0x072C, .anim = 0x5D}, 0x5D},
      {"mirror, a matching frame", kMirror, 4, {.pose = 0x0714, .anim = 0x5C}, kOwnAnim},
      {"mirror, the partner in state 2", kMirror, 4, {.state = 0x02}, kOwnAnim},
      {"stand-in, the partner in state $29", kStandIn, 2, {.state = 0x29}, kOwnAnim},
      {"stand-in", kStandIn, 2, {.state = 0x25}, kOwnAnim},
      {"stand-in, the second character", kStandIn, 4, {.state = 0x00}, kOwnAnim},
  };
  qel_test::each_case_and_entry_state(cases, [](const Case& c, const qel_test::EntryState& e) {
    qel_test::reset_runtime();
    qel_test::RealAnimationScene r({0x07, 0x07 + 0x68, 0x17, 0x17 + 0x68, 0x5C, 0x5C + 0x68, 0x5D, 0x5D + 0x68});
    r.place({&qel_listing::player_states_partner_bound}, kRoutines);
    r.place({&qel_listing::camera_player_slot, &qel_listing::player_main_trail_reset,
             &qel_listing::player_states_anim_guard},
            kRealCalleeRoutines);
    const uint16_t slot = c.slot, ci = static_cast<uint16_t>(slot - 2), other = static_cast<uint16_t>(slot ^ 6);
    const uint16_t own_number = c.own_anim == kOwnAnim ? kOwnAnim : static_cast<uint16_t>(c.own_anim + (ci != 0 ? 0x68 : 0));
    const MachineOutcome o = r.run(c.entry, qel_test::entered(e, [&c, slot, other, own_number](CpuState& st) {
      frame(st, slot, c.p);
      set_field(wram::Player_RequestedAnimation, static_cast<uint16_t>(slot - 2), c.own_anim);
      set_field(wram::Sprite_State, slot, 0x29);
      set_field(wram::Sprite_Animation, slot, own_number);
      set_field(wram::Sprite_AnimTimer, slot, 0x0300);
      set_field(wram::Sprite_AnimSpeed, slot, 0x0100);
      set_field(0x130D, slot, 0);
      set16(wram::Game_CurrentPlayer, slot == 2 ? 2 : 1);
      set16(wram::PartnerTrail_ReadIndex, 0x0014);
      set16(wram::PartnerTrail_WriteIndex, 0x0016);
      set_field(wram::Sprite_Var0FC1, other, kPartnerX + 0x0100);
      set_field(0x0FF5, other, kPartnerY);
      st.y = slot;
      st.db = 0x80;
    }), {.call_kind = kCallKindJsl});
    const auto f = [&o](uint16_t base, uint16_t at_slot) { return at(o, base, at_slot); };
    EXPECT_EQ(f(wram::Sprite_Var1271, slot), flagged(slot));
    EXPECT_EQ(f(wram::Sprite_State, other), c.p.state);
    const bool resets = c.p.state != (c.entry == kMirror ? 0x25 : 0x29);
    if (resets) {
      const uint16_t number = c.entry == kMirror ? 0x07 : 0x17;
      const uint16_t from = c.entry == kMirror ? kOwnX : kPartnerX;
      EXPECT_EQ(f(wram::Sprite_State, slot), 2);
      EXPECT_EQ(f(wram::Player_RequestedAnimation, ci), number);
      EXPECT_EQ(f(wram::Sprite_Animation, slot), qel_test::started_player_animation(number, ci).animation);
      EXPECT_EQ(f(wram::Sprite_XPos, slot), from);
      EXPECT_EQ(at(o, wram::PartnerTrail_ReadIndex), 0);
      EXPECT_EQ(at(o, wram::PartnerTrail_WriteIndex), 0x0020);
      EXPECT_EQ(at(o, 0x1815), from) << "the trail starts at the character";
      EXPECT_EQ(at(o, 0x1815 + 0x1E), from + ((kPartnerX + 0x0100 - from) * 15 >> 4));
      EXPECT_EQ(at(o, 0x18D5), 3);
      EXPECT_EQ(at(o, 0x18D5 + 0x1E), 3);
      if (c.entry == kStandIn) {
        EXPECT_EQ(f(wram::Sprite_Pose, slot), 0) << "cleared after the start showed its frame";
        EXPECT_EQ(f(wram::Sprite_DisplayedPose, slot), 0);
      } else {
        EXPECT_EQ(qel_test::actor_animation(o, slot), qel_test::started_player_animation(number, ci));
      }
      return;
    }
    EXPECT_EQ(f(wram::Sprite_State, slot), 0x29);
    EXPECT_EQ(at(o, wram::PartnerTrail_WriteIndex), 0x0016);
    if (c.entry == kStandIn) {
      EXPECT_EQ(f(wram::Sprite_Pose, slot), 0);
      EXPECT_EQ(f(wram::Sprite_DisplayedPose, slot), kShownPose);
      EXPECT_EQ(f(wram::Sprite_Animation, slot), own_number);
      return;
    }
    EXPECT_EQ(f(wram::Sprite_XPos, slot), kPartnerX);
    const std::optional<uint16_t> match = matching_frame(slot, c.p.pose);
    if (match) {
      EXPECT_EQ(f(wram::Sprite_Pose, slot), *match);
      EXPECT_EQ(f(wram::Sprite_AnimTimer, slot), 0x0300) << "no step";
    } else if (c.own_anim == c.p.anim) {
      EXPECT_EQ(f(wram::Sprite_Animation, slot), own_number) << "the guard starts nothing";
      EXPECT_EQ(f(wram::Sprite_AnimTimer, slot), 0x0200);
    } else {
      // Started (its one frame of $7F units shown), then stepped once.
      EXPECT_EQ(f(wram::Player_RequestedAnimation, ci), c.p.anim);
      EXPECT_EQ(qel_test::actor_animation(o, slot), qel_test::started_player_animation(c.p.anim, ci));
      EXPECT_EQ(f(wram::Sprite_AnimTimer, slot), 0x7E00);
    }
  });
}

// The trail follower with its callees real: the trail step (the entry at
// the read index taken: position, animation value into $1921, flag word
// into the character's $16CD word, the old position kept in $0FC1/$0FF5;
// the turn test when the newest entry lies elsewhere in X), the pending
// turn (a flip in level type 3 or for animation 7, else animation 6
// through the guard) and the animation step, then bits 0 and 1 of $1917
// cleared.
const qel_test::RoutineRow kRealFollowRoutines[] = {
#include "game/player_main/player_main_trail_record.routine_rows.inc"
#include "game/player_main/player_main_trail_turn.routine_rows.inc"
#include "game/player_states/player_states_anim_guard.routine_rows.inc"
};

TEST_F(PartnerBoundWithRealCalleesTest, FollowerTakesItsTrailEntryAndTurnsTowardThePartner) {
  static constexpr uint16_t kEntryX = 0x0480, kEntryY = 0x0140, kValue = 0x0031, kFlagWord = 0x0204;
  struct Case {
    const char* name;
    uint16_t slot, newest_x, partner_x, level_type, requested, latch;
    bool turns, flips;
  };
  const Case cases[] = {
      {"the newest entry at the same X: no test", 2, kEntryX, 0x0300, 0, 0x26, 0x0003, false, false},
      {"the partner on the side faced", 4, 0x0490, 0x0500, 0, 0x26, 0x0000, false, false},
      {"the partner behind: animation 6", 2, 0x0490, 0x0300, 0, 0x26, 0x0001, true, false},
      {"the partner behind in level type 3: a flip", 4, 0x0470, 0x0300, 3, 0x26, 0x0000, true, true},
      {"a turn already pending, animation 7: a flip", 2, kEntryX, 0x0500, 0, 0x07, 0x0012, true, true},
  };
  qel_test::each_case_and_entry_state(cases, [](const Case& c, const qel_test::EntryState& e) {
    qel_test::reset_runtime();
    qel_test::RealAnimationScene r({0x06, 0x06 + 0x68});
    r.place({&qel_listing::player_states_partner_bound}, kRoutines);
    r.place({&qel_listing::player_main_trail_record, &qel_listing::player_main_trail_turn,
             &qel_listing::player_states_anim_guard},
            kRealFollowRoutines);
    const uint16_t slot = c.slot, ci = static_cast<uint16_t>(slot - 2), other = static_cast<uint16_t>(slot ^ 6);
    const MachineOutcome o = r.run(kFollow, qel_test::entered(e, [&c, slot, ci, other](CpuState& st) {
      frame(st, slot, {});
      set16(wram::Level_Type, c.level_type);
      set_field(wram::Player_RequestedAnimation, ci, c.requested);
      set_field(wram::Sprite_OamAttr, slot, 0x3000);
      set_field(wram::Sprite_XPos, other, c.partner_x);
      set_field(wram::Sprite_Animation, slot, 0x0033);
      set_field(wram::Sprite_AnimTimer, slot, 0x0300);
      set_field(wram::Sprite_AnimSpeed, slot, 0x0100);
      set_field(0x130D, slot, 0);
      set16(wram::Player_SelectLatchWord, c.latch);
      set16(wram::PartnerTrail_ReadIndex, 0x0044);  // entry 4: only bits 0-5 count
      set16(wram::PartnerTrail_WriteIndex, 0x000A);
      set16(0x1815 + 0x04, kEntryX);
      set16(0x1855 + 0x04, kEntryY);
      set16(0x18D5 + 0x04, kValue);
      set16(0x1895 + 0x04, kFlagWord);
      set16(0x1815 + 0x08, c.newest_x);
      set_field(wram::Player_JumpMarks, ci, 0);
      st.y = slot;
      st.db = 0x80;
    }), {.call_kind = kCallKindJsl});
    const auto f = [&o](uint16_t base, uint16_t at_slot) { return at(o, base, at_slot); };
    EXPECT_EQ(f(wram::Sprite_Var1271, slot), flagged(slot));
    EXPECT_EQ(f(wram::Sprite_XPos, slot), kEntryX);
    EXPECT_EQ(f(wram::Sprite_YPos, slot), kEntryY);
    EXPECT_EQ(f(wram::Sprite_Var0FC1, slot), kOwnX);
    EXPECT_EQ(f(0x0FF5, slot), kOwnY);
    EXPECT_EQ(at(o, wram::Player_FollowAnim), kValue);
    EXPECT_EQ(f(wram::Player_JumpMarks, ci), kFlagWord);
    EXPECT_EQ(at(o, wram::PartnerTrail_ReadIndex), 0x0044) << "the read index stays";
    EXPECT_EQ(at(o, wram::Player_SelectLatchWord), 0x0000) << "the request consumed, bits 0 and 1 cleared";
    EXPECT_EQ(f(wram::Sprite_OamAttr, slot), c.flips ? 0x7000 : 0x3000);
    if (c.turns && !c.flips) {
      EXPECT_EQ(f(wram::Player_RequestedAnimation, ci), 0x06);
      EXPECT_EQ(qel_test::actor_animation(o, slot), qel_test::started_player_animation(0x06, ci));
      EXPECT_EQ(f(wram::Sprite_AnimTimer, slot), 0x7E00) << "started, then stepped";
    } else {
      EXPECT_EQ(f(wram::Player_RequestedAnimation, ci), c.requested);
      EXPECT_EQ(f(wram::Sprite_Animation, slot), 0x0033);
      EXPECT_EQ(f(wram::Sprite_AnimTimer, slot), 0x0200);
    }
  });
}

}  // namespace
}  // namespace bound_states_fixture
