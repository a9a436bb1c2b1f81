// The countdown back to the saved positions: the frames of the countdown
// (the move by the speeds alone and the animation step), and the restoring
// frame: both characters on their saved positions with their speeds
// stopped, the own state $2B and collision class $C1, the partner's state
// set through the state-2 setter, the base draw depths exchanged, the
// freeze mode and the own flag bit 3 cleared, animation $60 started for
// both and a new partner trail. Each run is the body against the
// interpreter on the same image, the effects checked against the stated
// values.
#include "game/player_states/player_states_saved_positions.bodies.h"
#include "game/player_states/player_states_saved_positions.image.h"
#include "game/player_states/tests/bound_states_fixture.h"
#include "game/camera/camera_player_slot.bodies.h"
#include "game/camera/camera_player_slot.image.h"
#include "game/physics/physics_velocity.bodies.h"
#include "game/physics/physics_velocity.image.h"
#include "game/physics/tests/physics_fixture.h"
#include "game/player_main/player_main_trail_reset.bodies.h"
#include "game/player_main/player_main_trail_reset.image.h"
#include "game/player_states/player_states_helpers.bodies.h"
#include "game/player_states/player_states_helpers.image.h"
#include "game/tests/real_animation.h"
#include "testsupport/body_checks.h"
#include "testsupport/entry_states.h"

namespace bound_states_fixture {
namespace {

const qel_test::RoutineRow kRoutines[] = {
#include "game/player_states/player_states_saved_positions.routine_rows.inc"
};

constexpr uint32_t kCountdown = 0xBF9A9A, kBoth = 0xBF9AF3, kStopOne = 0xBF9AFC, kToSaved = 0xBF9B1A;
constexpr uint16_t kState = 0x3A, kPartnerState = 0x11, kFlags = 0x00FF, kPartnerFlags = 0x00FF, kClass = 0x0003;
constexpr uint16_t kSub = 0x5A5A;

// Per slot: position, speeds, saved position, base draw depth.
struct Slot {
  uint16_t x, y, xs, ys, saved_x, saved_y, depth;
};
const Slot kSlot2{0x0300, 0x0080, 0x0180, 0xFF00, 0x0120, 0x0040, 0x0030};
const Slot kSlot4{0x0340, 0x00A0, 0xFE80, 0x0200, 0x0160, 0x0050, 0x0050};

const Slot& slot_data(uint16_t slot) { return slot == 2 ? kSlot2 : kSlot4; }

class SavedPositionsTest : public BoundTest {
 protected:
  void SetUp() override {
    BoundTest::SetUp();
    use(kRoutines, {&qel_listing::player_states_saved_positions});
  }

  static void frame(CpuState& st, uint16_t slot, uint16_t counter) {
    start_frame(slot);
    for (const uint16_t s : {2, 4}) {
      const Slot& d = slot_data(s);
      const uint16_t ci = static_cast<uint16_t>(s - 2);
      set_field(wram::Sprite_XPos, s, d.x);
      set_field(wram::Sprite_YPos, s, d.y);
      set_field(wram::Sprite_XSub, s, kSub);
      set_field(wram::Sprite_YSub, s, kSub);
      set_field(wram::Sprite_XSpeed, s, d.xs);
      set_field(wram::Sprite_YSpeed, s, d.ys);
      set_field(wram::Player_SwapTargetX, ci, d.saved_x);
      set_field(wram::Player_SwapTargetY, ci, d.saved_y);
      set_field(wram::Sprite_CurrentOamZ, s, d.depth);
      set_field(wram::Sprite_Var11A1, s, kClass);
      set_field(wram::Player_CharFlags, ci, kFlags);
      set_field(wram::Player_RequestedAnimation, ci, 0x0001);
    }
    set_field(wram::Sprite_State, slot, kState);
    set_field(wram::Sprite_State, slot ^ 6, kPartnerState);
    set_field(wram::Sprite_Var1375, slot, counter);
    set16(wram::Sprite_FreezeMode, 0x0011);
    dispatch_registers(st, slot, kState);
  }
};

// While the countdown runs (the value after the decrement not negative)
// only the move and the animation step happen.
TEST_F(SavedPositionsTest, CountdownFramesOnlyMoveAndAnimate) {
  for (const uint16_t slot : {2, 4}) {
    for (const uint16_t counter : {1, 5, 0x8000}) {
      SCOPED_TRACE(testing::Message() << "slot " << slot << " counter " << hex4(counter));
      const MachineOutcome o = run(kCountdown, [slot, counter](CpuState& st) { frame(st, slot, counter); });
      EXPECT_EQ(ids(calls(o)), tags_of({kVelocity, kAnimAdvance}));
      EXPECT_EQ(at(o, wram::Sprite_Var1375, slot), static_cast<uint16_t>(counter - 1));
      const Slot& d = slot_data(slot);
      EXPECT_EQ(at(o, wram::Sprite_XPos, slot), static_cast<uint16_t>(d.x + static_cast<int8_t>(d.xs >> 8)));
      EXPECT_EQ(at(o, wram::Sprite_State, slot), kState);
      EXPECT_EQ(at(o, wram::Sprite_State, slot ^ 6), kPartnerState);
      EXPECT_EQ(at(o, wram::Sprite_FreezeMode), 0x0011);
      EXPECT_EQ(at(o, wram::Sprite_CurrentOamZ, slot), d.depth);
    }
  }
}

// The restoring frame, for either character running it, with the counter
// at 0 or already negative.
TEST_F(SavedPositionsTest, CountdownEndPutsBothCharactersBackAndRestartsThem) {
  for (const uint16_t slot : {2, 4}) {
    for (const uint16_t counter : {0x0000, 0xFFFF, 0x8001}) {
      SCOPED_TRACE(testing::Message() << "slot " << slot << " counter " << hex4(counter));
      const MachineOutcome o = run(kCountdown, [slot, counter](CpuState& st) { frame(st, slot, counter); });
      const uint16_t other = slot ^ 6;
      const std::vector<Call> log = calls(o);
      // The state-2 setter for the partner, animation $60 for slot 2 then
      // slot 4 each as the current character, then the trail with DP $82
      // and $84 back on the running character.
      ASSERT_EQ(ids(log), tags_of({kStateTwo, kSetAnimation, kSetAnimation, kNewTrail}));
      EXPECT_EQ(at(o, kSeenStateTwoX), other);
      EXPECT_EQ(log[0].slot, slot);
      EXPECT_EQ((std::vector<uint16_t>{log[1].a, log[1].slot, log[1].char_index}), (std::vector<uint16_t>{0x60, 2, 0}));
      EXPECT_EQ((std::vector<uint16_t>{log[2].a, log[2].slot, log[2].char_index}), (std::vector<uint16_t>{0x60, 4, 2}));
      EXPECT_EQ(log[3].slot, slot);
      EXPECT_EQ(log[3].char_index, slot - 2);
      EXPECT_EQ(at(o, wram::Sprite_CurrentSlot), slot);
      EXPECT_EQ(at(o, wram::Player_CharIndex), slot - 2);
      EXPECT_EQ(at(o, wram::Sprite_Var1375, slot), static_cast<uint16_t>(counter - 1));
      for (const uint16_t s : {2, 4}) {
        SCOPED_TRACE(testing::Message() << "slot " << s);
        const Slot& d = slot_data(s);
        const uint16_t ci = static_cast<uint16_t>(s - 2);
        EXPECT_EQ(at(o, wram::Sprite_XPos, s), d.saved_x);
        EXPECT_EQ(at(o, wram::Sprite_YPos, s), d.saved_y);
        EXPECT_EQ(at(o, wram::Sprite_XSub, s), kSub);
        EXPECT_EQ(at(o, wram::Sprite_YSub, s), kSub);
        EXPECT_EQ(at(o, wram::Sprite_XSpeed, s), 0);
        EXPECT_EQ(at(o, wram::Sprite_YSpeed, s), 0);
        EXPECT_EQ(at(o, wram::Player_RequestedAnimation, ci), 0x60);
        EXPECT_EQ(at(o, wram::Sprite_CurrentOamZ, s), slot_data(s ^ 6).depth);
      }
      EXPECT_EQ(at(o, wram::Sprite_State, slot), 0x2B);
      EXPECT_EQ(at(o, wram::Sprite_Var11A1, slot), 0x00C1);
      EXPECT_EQ(at(o, wram::Sprite_Var11A1, other), kClass);
      EXPECT_EQ(at(o, wram::Sprite_FreezeMode), 0);
      EXPECT_EQ(at(o, wram::Player_CharFlags, slot - 2), kFlags & ~0x0008);
      EXPECT_EQ(at(o, wram::Player_CharFlags, other - 2), kPartnerFlags);
      // From the pattern: both characters' positions, speeds, requested
      // animations, draw depths and the setter's state, the running one's
      // count, state, class word and flags, the freeze alone.
      std::vector<qel_test::Cells> changed = {qel_test::field_cells(wram::Sprite_Var1375, slot),
                                              qel_test::field_cells(wram::Sprite_Var11A1, slot),
                                              qel_test::wram_cells(wram::Sprite_FreezeMode),
                                              qel_test::wram_cells(wram::Player_CharFlags + slot - 2)};
      for (const uint16_t s : {2, 4}) {
        for (const uint16_t base : {wram::Sprite_XPos, wram::Sprite_YPos, wram::Sprite_XSpeed, wram::Sprite_YSpeed,
                                    wram::Sprite_CurrentOamZ, wram::Sprite_State, wram::Sprite_Pose}) {
          changed.push_back(qel_test::field_cells(base, s));
        }
        changed.push_back(qel_test::wram_cells(wram::Player_RequestedAnimation + s - 2));
      }
      run_declared(kCountdown, [slot, counter](CpuState& st) { frame(st, slot, counter); },
                   {.results = with_stub_results(slot, changed),
                    .scratch = {qel_test::dp_cells(0x76, 4)}});  // "dp $76 and dp $78 as scratch words of the handler"

    }
  }
}

// Frame by frame from a countdown of 3: three frames move, the fourth
// restores; a second restore right after exchanges the draw depths back.
TEST_F(SavedPositionsTest, AfterTheCountdownBothStandOnTheirSavedPositions) {
  constexpr uint16_t kFrames = 0x1C80, kRestoreFrame = 0x1C82;
  stubs += "org $C0:2000\n"
           "frame: STZ $" + hex4(states_fixture::kLogIndex) + "; INC $" + hex4(kFrames) + "\n"
           "  JSL $BF:9A9A\n"
           "  LDX $82; LDA $1029,X; CMP #$002B; BNE next\n"
           "  LDA $" + hex4(kRestoreFrame) + "; BNE twice; LDA $" + hex4(kFrames) + "; STA $" + hex4(kRestoreFrame) + "\n"
           "  BRA frame\n"
           "next: LDA $" + hex4(kFrames) + "; CMP #$0010; BNE frame\n"
           "twice: RTL\n";
  const MachineOutcome o = run(0xC02000, [](CpuState& st) { frame(st, 2, 3); });
  EXPECT_EQ(at(o, kRestoreFrame), 4);
  EXPECT_EQ(at(o, kFrames), 5);
  for (const uint16_t s : {2, 4}) {
    EXPECT_EQ(at(o, wram::Sprite_XPos, s), slot_data(s).saved_x);
    EXPECT_EQ(at(o, wram::Sprite_YPos, s), slot_data(s).saved_y);
    EXPECT_EQ(at(o, wram::Sprite_CurrentOamZ, s), slot_data(s).depth);
  }
}

// The helpers on their own: the saved position for the slot in X (Y = X -
// 2, A = the Y position written, X kept); one character stopped and
// started with DP $82/$84 restored; both characters.
TEST_F(SavedPositionsTest, HelpersLeaveTheStatedRegisters) {
  const MachineOutcome one = run(kToSaved, [](CpuState& st) {
    frame(st, 2, 5);
    st.x = 4;
  }, kCallKindJsr);
  EXPECT_EQ(one.x, 4);
  EXPECT_EQ(one.y, 2);
  EXPECT_EQ(one.a, kSlot4.saved_y);
  EXPECT_EQ(at(one, wram::Sprite_XPos, 4), kSlot4.saved_x);
  EXPECT_EQ(at(one, wram::Sprite_XPos, 2), kSlot2.x);
  EXPECT_TRUE(calls(one).empty());

  for (const uint32_t entry : {kStopOne, kBoth}) {
    SCOPED_TRACE(testing::Message() << std::hex << entry);
    const MachineOutcome o = run(entry, [](CpuState& st) {
      frame(st, 2, 5);
      set16(wram::Sprite_CurrentSlot, 0x0030);
      set16(wram::Player_CharIndex, 0x0777);
      st.x = 4;
    }, kCallKindJsr);
    const std::vector<Call> log = calls(o);
    const std::vector<uint16_t> slots = entry == kBoth ? std::vector<uint16_t>{2, 4} : std::vector<uint16_t>{4};
    ASSERT_EQ(log.size(), slots.size());
    for (size_t i = 0; i < slots.size(); ++i) {
      EXPECT_EQ(log[i].id, static_cast<uint16_t>(kSetAnimation));
      EXPECT_EQ(log[i].a, 0x60);
      EXPECT_EQ(log[i].slot, slots[i]);
      EXPECT_EQ(log[i].char_index, slots[i] - 2);
      EXPECT_EQ(at(o, wram::Sprite_XSpeed, slots[i]), 0);
      EXPECT_EQ(at(o, wram::Sprite_YSpeed, slots[i]), slot_data(slots[i]).ys);
    }
    if (entry == kStopOne) {
      EXPECT_EQ(at(o, wram::Sprite_XSpeed, 2), kSlot2.xs);
    }
    EXPECT_EQ(at(o, wram::Sprite_CurrentSlot), 0x0030);
    EXPECT_EQ(at(o, wram::Player_CharIndex), 0x0777);
  }
}

TEST_F(SavedPositionsTest, DeadlineCutsEndAsTheWholeRun) {
  for (const uint16_t counter : {3, 0}) {
    SCOPED_TRACE(testing::Message() << "counter " << counter);
    expect_cuts(kCountdown, [counter](CpuState& st) { frame(st, 4, counter); }, kCallKindJsl,
                {0, 1, 20, 60, 120, 200, 320, 500, 800, 1200, 1600});
  }
  for (const uint32_t entry : {kBoth, kStopOne, kToSaved}) {
    SCOPED_TRACE(testing::Message() << std::hex << entry);
    expect_cuts(entry, [](CpuState& st) {
      frame(st, 2, 0);
      st.x = 4;
    }, kCallKindJsr);
  }
}

// Cut anywhere along the restoring frame, the bodies yield at the entries
// of the three helpers too.
TEST_F(SavedPositionsTest, DeadlinesAtTheHelpersEntriesYieldThere) {
  const std::set<uint32_t> places =
      yields_when_cut_densely(kCountdown, [](CpuState& st) { frame(st, 2, 0); }, kCallKindJsl, 9600, 16);  // past the longer stubs
  for (const uint32_t entry : {kCountdown, kToSaved, kBoth, kStopOne}) {
    EXPECT_TRUE(places.count(entry)) << std::hex << entry;
  }
}

TEST_F(SavedPositionsTest, ListingFillsItsStretch) {
  states_fixture::expect_within(qel_listing::player_states_saved_positions, kCountdown, 0xBF9B30);
}

// The countdown with the real move by the speeds, animation step, state
// setter, partner trail reset (with the real slot of the character under
// control) and animation request and engine in place of their stand-ins
// (no stub is left). While the count stays non-negative the character
// moves by its speeds and its animation steps. When it passes 0 both
// characters stand on their saved positions, stopped, each with animation
// $60 in its own numbering; the own one in state $2B with collision class
// $C1 and flag bit 3 cleared, the partner in state 2 ($36 in level type 3);
// their draw depths exchanged, the freeze cleared, DP $82/$84 back, and
// the trail laid out anew from the restored positions.
const qel_test::RoutineRow kRealRestoreRoutines[] = {
#include "game/camera/camera_player_slot.routine_rows.inc"
#include "game/physics/physics_velocity.routine_rows.inc"
#include "game/player_main/player_main_trail_reset.routine_rows.inc"
#include "game/player_states/player_states_helpers.routine_rows.inc"
#include "game/player_states/player_states_saved_positions.routine_rows.inc"
};

TEST(SavedPositionsWithRealCalleesTest, CountdownMovesThenRestoresBothCharacters) {
  struct Case {
    const char* name;
    uint16_t slot, count, level_type;
  };
  const Case cases[] = {
      {"count 1: moves", 2, 0x0001, 0},
      {"count 0: the lead restores both", 2, 0x0000, 0},
      {"count 0: the second character, level type 3", 4, 0x0000, 3},
  };
  qel_test::each_case_and_entry_state(cases, [](const Case& c, const qel_test::EntryState& e) {
    qel_test::reset_runtime();
    qel_test::RealAnimationScene r({0x60, 0xC8});
    r.place({&qel_listing::camera_player_slot, &qel_listing::physics_velocity,
             &qel_listing::player_main_trail_reset, &qel_listing::player_states_helpers,
             &qel_listing::player_states_saved_positions},
            kRealRestoreRoutines);
    const uint16_t partner = static_cast<uint16_t>(c.slot ^ 6), ci = static_cast<uint16_t>(c.slot - 2);
    const MachineOutcome o = r.run(kCountdown, qel_test::entered(e, [&c, partner, ci](CpuState&) {
      set16(wram::Sprite_CurrentSlot, c.slot);
      set16(wram::Player_CharIndex, ci);
      set16(wram::Game_CurrentPlayer, static_cast<uint16_t>(ci / 2 + 1));
      set16(wram::Level_Type, c.level_type);
      set16(wram::Sprite_FreezeMode, 0x0003);
      physics_test::set_reset_addends();
      set16(static_cast<uint16_t>(wram::Player_CharFlags + ci), kFlags);
      set16(static_cast<uint16_t>(wram::Player_CharFlags + (ci ^ 2)), kPartnerFlags);
      for (const uint16_t s : {c.slot, partner}) {
        const uint16_t k = static_cast<uint16_t>(s - 2);
        set16(static_cast<uint16_t>(0x16B9 + k), static_cast<uint16_t>(0x0300 + 0x40 * k));
        set16(static_cast<uint16_t>(0x16BD + k), static_cast<uint16_t>(0x0100 + 0x10 * k));
        set_field(wram::Sprite_XPos, s, 0x0500);
        set_field(wram::Sprite_YPos, s, 0x0200);
        set_field(wram::Sprite_XSpeed, s, 0x0300);
        set_field(wram::Sprite_YSpeed, s, 0xFF00);
        set_field(wram::Sprite_AnimTimer, s, 0x7F00);
        set_field(wram::Sprite_AnimSpeed, s, 0x0100);
        set_field(0x0B8D, s, static_cast<uint16_t>(0x00D0 + s));
      }
      set_field(wram::Sprite_Var1375, c.slot, c.count);
      set_field(wram::Sprite_State, c.slot, kState);
      set_field(wram::Sprite_State, partner, kPartnerState);
    }), {.call_kind = kCallKindJsl});
    const auto f = [&o](uint16_t base, uint16_t at) { return qel_test::word(o, static_cast<uint16_t>(base + at)); };
    if (c.count != 0) {
      EXPECT_EQ(f(wram::Sprite_XPos, c.slot), 0x0503);
      EXPECT_EQ(f(wram::Sprite_YPos, c.slot), 0x01FF);
      EXPECT_EQ(f(wram::Sprite_AnimTimer, c.slot), 0x7E00);
      EXPECT_EQ(f(wram::Sprite_State, c.slot), kState);
      EXPECT_EQ(qel_test::word(o, wram::Sprite_FreezeMode), 3);
      return;
    }
    for (const uint16_t s : {c.slot, partner}) {
      SCOPED_TRACE(s);
      const uint16_t k = static_cast<uint16_t>(s - 2);
      EXPECT_EQ(f(wram::Sprite_XPos, s), 0x0300 + 0x40 * k);
      EXPECT_EQ(f(wram::Sprite_YPos, s), 0x0100 + 0x10 * k);
      EXPECT_EQ(f(wram::Sprite_XSpeed, s), 0);
      EXPECT_EQ(f(wram::Sprite_YSpeed, s), 0);
      EXPECT_EQ(qel_test::actor_animation(o, s), qel_test::started_player_animation(0x60, k));
      EXPECT_EQ(f(0x0B8D, s), 0x00D0 + (s ^ 6)) << "the depths exchanged";
    }
    EXPECT_EQ(f(wram::Sprite_State, c.slot), 0x002B);
    EXPECT_EQ(f(wram::Sprite_Var11A1, c.slot), 0x00C1);
    EXPECT_EQ(f(wram::Sprite_State, partner), c.level_type == 3 ? 0x0036 : 0x0002);
    EXPECT_EQ(f(wram::Player_CharFlags, ci), kFlags & 0xFFF7);
    EXPECT_EQ(qel_test::word(o, wram::Sprite_FreezeMode), 0);
    EXPECT_EQ(qel_test::word(o, wram::Sprite_CurrentSlot), c.slot);
    EXPECT_EQ(qel_test::word(o, wram::Player_CharIndex), ci);
    EXPECT_EQ(qel_test::word(o, wram::PartnerTrail_ReadIndex), 0);
    EXPECT_EQ(qel_test::word(o, wram::PartnerTrail_WriteIndex), 0x0020);
    // The trail's first entry is the follower's restored position: the
    // trail is laid out after the restore.
    EXPECT_EQ(qel_test::word(o, wram::PartnerTrail_X), 0x0300 + 0x40 * (ci ^ 2));
    EXPECT_EQ(qel_test::word(o, wram::PartnerTrail_Y), 0x0100 + 0x10 * (ci ^ 2));
  });
}

}  // namespace
}  // namespace bound_states_fixture
