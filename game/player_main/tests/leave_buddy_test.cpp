// Leaving the ridden buddy (with the send-off of the buddy) and the state
// switch by what the character carries. Every run is the bodies against the
// same image interpreted; the effects are checked against values written
// down from the stated outcomes, not from the listing.
#include <algorithm>

#include "game/player_main/tests/requests_fixture.h"

namespace {

using namespace requests_fixture;

constexpr uint16_t kLeave = 0xA2A0, kSendOff = 0xA321, kCarriedState = 0xA13B;
constexpr uint16_t kOtherBuddyMark = 0x0BAD;  // the other character's ridden-buddy word, never touched

struct Rider {
  uint16_t slot = 2;
  uint16_t buddy = 0x0020;  // 0: rides nothing
  uint16_t buddy_type = 0x000B;
  uint16_t rider_attr = 0x7735;  // palette 3, flipped
  uint16_t buddy_attr = 0x0AC8;  // palette 5, not flipped
  uint16_t y_speed = 0xFC40, x_speed = 0x0280, x_pos = 0x0345, y_pos = 0x0123;
  uint16_t ci() const { return static_cast<uint16_t>(slot - 2); }
};

// The freeze mode before: bits the store of $FFF1 must clear as well as set.
constexpr uint16_t kFreezeBefore = 0x0006;

void apply(const Rider& r) {
  const uint16_t ci = r.ci();
  set16(wram::Sprite_CurrentSlot, r.slot);
  set16(wram::Player_CharIndex, ci);
  set16(0x0076, 0x1111);
  set16(at(wram::Buddy_Slot1, ci), r.buddy);
  set16(at(wram::Buddy_Slot1, ci ^ 2), kOtherBuddyMark);
  set16(wram::LevelExit_Word0516, 0x0101);
  set16(wram::LevelExit_Word0518, 0x0202);
  set16(wram::Sprite_FreezeMode, kFreezeBefore);
  set16(at(wram::Sprite_State, r.slot), 0x0007);
  set16(at(wram::Sprite_YSpeed, r.slot), r.y_speed);
  set16(at(wram::Sprite_XSpeed, r.slot), r.x_speed);
  set16(at(wram::Sprite_TargetXSpeed, r.slot), r.x_speed);
  set16(at(wram::Sprite_XPos, r.slot), r.x_pos);
  set16(at(wram::Sprite_YPos, r.slot), r.y_pos);
  set16(at(wram::Sprite_OamAttr, r.slot), r.rider_attr);
  set16(at(wram::Sprite_CurrentOamZ, r.slot), 0x00D0);
  set16(at(wram::Sprite_Var0F8D, r.slot), 0x0033);
  if (r.buddy) {
    set16(at(wram::Sprite_Type, r.buddy), r.buddy_type);
    set16(at(wram::Sprite_HitEvent, r.buddy), 0x0000);
    set16(at(wram::Sprite_OamAttr, r.buddy), r.buddy_attr);
    set16(at(wram::Sprite_XSpeed, r.buddy), 0x0111);
    set16(at(wram::Sprite_TargetXSpeed, r.buddy), 0x0222);
    set16(at(wram::Sprite_YSpeed, r.buddy), 0x0333);
    set16(at(wram::Sprite_XPos, r.buddy), 0x0444);
    set16(at(wram::Sprite_YPos, r.buddy), 0x0555);
    set16(at(wram::Sprite_CurrentOamZ, r.buddy), 0x00D8);
  }
}

uint16_t palette(uint16_t attr) { return static_cast<uint16_t>((attr >> 9) & 7); }

// Calls compared by id and the character they were made for; the A is
// compared only where the routine passes an argument.
void expect_calls(const MachineOutcome& o, const std::vector<Call>& want, const std::vector<bool>& has_arg) {
  const std::vector<Call> got = calls(o);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "call " << i << " " << got[i]);
    EXPECT_EQ(got[i].id, want[i].id);
    EXPECT_EQ(got[i].slot, want[i].slot);
    EXPECT_EQ(got[i].char_index, want[i].char_index);
    if (has_arg[i]) {
      EXPECT_EQ(got[i].a, want[i].a);
    }
  }
}

// What the leave may write: the ridden-buddy word, $0516, $0518 and
// `Sprite_FreezeMode`; the rider's Y speed, state, slot word $0F8D,
// attribute word and depth; the buddy's event, speeds, position, attribute
// word and depth; "Direct page $76: scratch word of `CODE_BFA321`".
qel_test::DeclaredChanges leave_changes(const Rider& r) {
  using qel_test::field_cells;
  std::vector<qel_test::Cells> results = {
      qel_test::wram_cells(at(wram::Buddy_Slot1, r.ci())), qel_test::wram_cells(wram::LevelExit_Word0516),
      qel_test::wram_cells(wram::LevelExit_Word0518), qel_test::wram_cells(wram::Sprite_FreezeMode)};
  for (const uint16_t base : {wram::Sprite_YSpeed, wram::Sprite_State, wram::Sprite_Var0F8D, wram::Sprite_OamAttr,
                              wram::Sprite_CurrentOamZ}) {
    results.push_back(field_cells(base, r.slot));
  }
  for (const uint16_t base : {wram::Sprite_HitEvent, wram::Sprite_XSpeed, wram::Sprite_TargetXSpeed, wram::Sprite_YSpeed,
                              wram::Sprite_XPos, wram::Sprite_YPos, wram::Sprite_OamAttr, wram::Sprite_CurrentOamZ}) {
    results.push_back(field_cells(base, r.buddy));
  }
  return {.results = results, .scratch = {qel_test::dp_cells(0x76)}};
}

class LeaveBuddyTest : public RequestsTest {
 protected:
  MachineOutcome leave(const Rider& r) { return run_scene(bf(kLeave), r, true); }
};

// The send-off as stated: palettes exchanged with every other bit kept, the
// buddy launched away by its own flip bit, put where the rider is with the
// rider's Y speed from before, the two draw depths.
void expect_sent_off(const MachineOutcome& o, const Rider& r) {
  const uint16_t rider_attr = word(o, at(wram::Sprite_OamAttr, r.slot));
  const uint16_t buddy_attr = word(o, at(wram::Sprite_OamAttr, r.buddy));
  EXPECT_EQ(palette(rider_attr), palette(r.buddy_attr));
  EXPECT_EQ(palette(buddy_attr), palette(r.rider_attr));
  EXPECT_EQ(rider_attr & ~0x0E00, r.rider_attr & ~0x0E00);
  EXPECT_EQ(buddy_attr & ~0x0E00, r.buddy_attr & ~0x0E00);
  const uint16_t launch = (r.buddy_attr & 0x4000) ? 0xFA00 : 0x0600;
  EXPECT_EQ(word(o, at(wram::Sprite_XSpeed, r.buddy)), launch);
  EXPECT_EQ(word(o, at(wram::Sprite_TargetXSpeed, r.buddy)), launch);
  EXPECT_EQ(word(o, at(wram::Sprite_YSpeed, r.buddy)), r.y_speed);
  EXPECT_EQ(word(o, at(wram::Sprite_XPos, r.buddy)), r.x_pos);
  EXPECT_EQ(word(o, at(wram::Sprite_YPos, r.buddy)), r.y_pos);
  EXPECT_EQ(word(o, at(wram::Sprite_CurrentOamZ, r.slot)), 0x00E4);
  EXPECT_EQ(word(o, at(wram::Sprite_CurrentOamZ, r.buddy)), 0x00EC);
  EXPECT_EQ(word(o, 0x0076), r.rider_attr);
  // The rider keeps its position and X speeds.
  EXPECT_EQ(word(o, at(wram::Sprite_XPos, r.slot)), r.x_pos);
  EXPECT_EQ(word(o, at(wram::Sprite_YPos, r.slot)), r.y_pos);
  EXPECT_EQ(word(o, at(wram::Sprite_XSpeed, r.slot)), r.x_speed);
  EXPECT_EQ(word(o, at(wram::Sprite_TargetXSpeed, r.slot)), r.x_speed);
}

TEST_F(LeaveBuddyTest, LeavesTheBuddyByItsTypeForEitherCharacter) {
  struct Case {
    const char* name;
    Rider r;
  };
  std::vector<Case> cases;
  cases.push_back({"lead, other type, buddy not flipped", Rider{}});
  {
    Rider r;
    r.buddy_attr = 0x4AC8;  // flipped: launched to the left
    r.rider_attr = 0x3735;  // rider not flipped
    cases.push_back({"lead, other type, buddy flipped", r});
  }
  {
    Rider r;
    r.slot = 4;
    r.buddy = 0x0024;
    r.buddy_type = 0x000C;
    cases.push_back({"second, type 12", r});
  }
  {
    Rider r;
    r.buddy_type = 0x000C;
    r.buddy_attr = 0x4EC8;  // palette 7, flipped
    r.rider_attr = 0x0135;  // palette 0
    r.y_speed = 0x0100;
    cases.push_back({"lead, type 12, buddy flipped", r});
  }
  {
    Rider r;
    r.slot = 4;
    r.buddy = 0x0030;
    r.buddy_type = 0x010C;  // the whole word is compared
    cases.push_back({"second, type $010C is not 12", r});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Rider& r = c.r;
    const MachineOutcome o = leave(r);
    const uint16_t ci = r.ci();
    const bool type12 = r.buddy_type == 12;
    EXPECT_EQ(o.flag_c, 1);
    EXPECT_EQ(word(o, at(wram::Buddy_Slot1, ci)), 0x0000);
    EXPECT_EQ(word(o, at(wram::Buddy_Slot1, ci ^ 2)), kOtherBuddyMark);
    EXPECT_EQ(word(o, wram::LevelExit_Word0516), 0x0000);
    EXPECT_EQ(word(o, wram::LevelExit_Word0518), 0x0000);
    EXPECT_EQ(word(o, wram::Sprite_FreezeMode), 0xFFF1);
    EXPECT_EQ(word(o, at(wram::Sprite_HitEvent, r.buddy)), 0x0010);
    EXPECT_EQ(word(o, at(wram::Sprite_State, r.slot)), type12 ? 0x004A : 0x000D);
    EXPECT_EQ(word(o, at(wram::Sprite_YSpeed, r.slot)), type12 ? 0x0200 : 0x0600);
    EXPECT_EQ(word(o, at(wram::Sprite_Var0F8D, r.slot)), type12 ? 0x0000 : 0x0033);
    expect_sent_off(o, r);
    if (type12) {
      expect_calls(o, {{kSetAnimation, 0x0066, r.slot, ci}, {kImmunityStart, 0, r.slot, ci}, {kSound, 0x0058, r.slot, ci}},
                   {true, false, true});
    } else {
      expect_calls(o, {{kSetAnimation, 0x0008, r.slot, ci}, {kImmunityStart, 0, r.slot, ci}}, {true, false});
    }
    run_scene_declared(bf(kLeave), r, leave_changes(r), true);
  }
}

TEST_F(LeaveBuddyTest, RidingNothingChangesNothing) {
  for (const uint16_t slot : {2, 4}) {
    SCOPED_TRACE(slot);
    Rider r;
    r.slot = slot;
    r.buddy = 0;
    const MachineOutcome o = leave(r);
    const uint16_t ci = r.ci();
    EXPECT_EQ(o.flag_c, 0);
    EXPECT_TRUE(calls(o).empty());
    EXPECT_EQ(word(o, at(wram::Buddy_Slot1, ci)), 0x0000);
    EXPECT_EQ(word(o, at(wram::Buddy_Slot1, ci ^ 2)), kOtherBuddyMark);
    EXPECT_EQ(word(o, wram::LevelExit_Word0516), 0x0101);
    EXPECT_EQ(word(o, wram::LevelExit_Word0518), 0x0202);
    EXPECT_EQ(word(o, wram::Sprite_FreezeMode), kFreezeBefore);
    EXPECT_EQ(word(o, 0x0076), 0x1111);
    EXPECT_EQ(word(o, at(wram::Sprite_State, r.slot)), 0x0007);
    EXPECT_EQ(word(o, at(wram::Sprite_YSpeed, r.slot)), r.y_speed);
    EXPECT_EQ(word(o, at(wram::Sprite_OamAttr, r.slot)), r.rider_attr);
    EXPECT_EQ(word(o, at(wram::Sprite_CurrentOamZ, r.slot)), 0x00D0);
  }
}

// The send-off alone, entered with X = the buddy: X comes back unchanged and
// Y holds the rider's slot.
TEST_F(LeaveBuddyTest, SendOffAloneExchangesPalettesAndLaunches) {
  for (const uint16_t flip : {0x0000, 0x4000}) {
    SCOPED_TRACE(flip);
    Rider r;
    r.slot = 4;
    r.buddy = 0x0028;
    r.buddy_attr = static_cast<uint16_t>(0x0AC8 | flip);
    const MachineOutcome o = run(bf(kSendOff), [r](CpuState& st) {
      apply(r);
      st.x = r.buddy;
      st.y = 0x6666;
    });
    expect_sent_off(o, r);
    EXPECT_EQ(o.x, r.buddy);
    EXPECT_EQ(o.y, r.slot);
    EXPECT_TRUE(calls(o).empty());
    EXPECT_EQ(word(o, at(wram::Sprite_HitEvent, r.buddy)), 0x0000);
    EXPECT_EQ(word(o, at(wram::Sprite_YSpeed, r.slot)), r.y_speed);
  }
}

// ---- the state switch by what is carried ----

struct Carrier {
  const char* name;
  uint16_t slot, entry_x, buddy, held;
  uint16_t state_slot, state, call_id, anim;
};

TEST_F(LeaveBuddyTest, CarriedStateSwitch) {
  const Carrier cases[] = {
      {"riding and holding: riding wins", 2, 2, 0x0020, 0x0030, 2, 0x0015, kRidingAnimation, 0x0036},
      {"second riding", 4, 4, 0x0024, 0, 4, 0x0015, kRidingAnimation, 0x0036},
      {"riding, another X on entry", 2, 6, 0x0020, 0, 2, 0x0015, kRidingAnimation, 0x0036},
      {"holding", 2, 2, 0, 0x0030, 2, 0x001A, kSetAnimation, 0x0053},
      {"second holding, another X on entry", 4, 6, 0, 0x0030, 4, 0x001A, kSetAnimation, 0x0053},
      // The animation start adds $68 for the second character ($BA).
      {"second carrying nothing", 4, 4, 0, 0, 4, 0x0001, kSetAnimation, 0x0052},
      // Carrying nothing, the state goes through the X given on entry.
      {"nothing, another X on entry", 2, 6, 0, 0, 6, 0x0001, kSetAnimation, 0x0052},
  };
  for (const Carrier& c : cases) {
    SCOPED_TRACE(c.name);
    const uint16_t ci = static_cast<uint16_t>(c.slot - 2);
    const MachineOutcome o = run(bf(kCarriedState), [c, ci](CpuState& st) {
      set16(wram::Sprite_CurrentSlot, c.slot);
      set16(wram::Player_CharIndex, ci);
      set16(at(wram::Buddy_Slot1, ci), c.buddy);
      set16(at(wram::Player_HeldActorSlot, ci), c.held);
      set16(at(wram::Player_AttackWord, ci), 0x0003);
      set16(at(wram::Player_AttackWord, ci ^ 2), 0x0005);
      for (const uint16_t s : {2, 4, 6}) set16(at(wram::Sprite_State, s), 0x0009);
      set16(at(wram::Sprite_YSpeed, c.slot), 0x0456);
      st.x = c.entry_x;
      st.a = 0x7777;
      st.y = 0x6666;
      st.flag_c = 0;
    });
    EXPECT_EQ(o.flag_c, 1);
    EXPECT_EQ(word(o, at(wram::Player_AttackWord, ci)), 0x0000);
    EXPECT_EQ(word(o, at(wram::Player_AttackWord, ci ^ 2)), 0x0005);
    for (const uint16_t s : {2, 4, 6}) {
      EXPECT_EQ(word(o, at(wram::Sprite_State, s)), s == c.state_slot ? c.state : 0x0009) << "slot " << s;
    }
    EXPECT_EQ(word(o, at(wram::Sprite_YSpeed, c.slot)), 0x0456);
    EXPECT_EQ(word(o, at(wram::Buddy_Slot1, ci)), c.buddy);
    EXPECT_EQ(word(o, at(wram::Player_HeldActorSlot, ci)), c.held);
    EXPECT_EQ(calls(o), (std::vector<Call>{{c.call_id, c.anim, c.slot, ci}}));
    // From the pattern: the word $16E5 of the character and the state.
    place_all(h);
    const MachineOutcome p = boot_test::run_against_code(
        h, [this](DiffHarness& d) { place_all(d); },
        states_fixture::with_empty_log([c, ci](CpuState& st) {
          set16(wram::Sprite_CurrentSlot, c.slot);
          set16(wram::Player_CharIndex, ci);
          set16(at(wram::Buddy_Slot1, ci), c.buddy);
          set16(at(wram::Player_HeldActorSlot, ci), c.held);
          st.x = c.entry_x;  // "X = the character's slot offset"
        }),
        bf(kCarriedState), {.patterned = true});
    EXPECT_EQ(qel_test::undeclared_changes(h, p, states_fixture::with_log_places(
                                                     {.results = {qel_test::wram_cells(at(wram::Player_AttackWord, ci)),
                                                                  qel_test::field_cells(wram::Sprite_State, c.state_slot)}})),
              "");
  }
}

// Frame deadlines anywhere in the runs end as the uncut runs; the bodies
// yield at the leave's entry and at the send-off's entry it calls.
TEST_F(LeaveBuddyTest, SameWhenCutByDeadlines) {
  for (const uint16_t type : {0x000B, 0x000C}) {
    SCOPED_TRACE(type);
    Rider r;
    r.buddy_type = type;
    const std::vector<uint32_t> yields = cuts(bf(kLeave), [r](CpuState&) { apply(r); }, 3200, 16);
    EXPECT_NE(std::find(yields.begin(), yields.end(), bf(kLeave)), yields.end());
    EXPECT_NE(std::find(yields.begin(), yields.end(), bf(kSendOff)), yields.end());
  }
  Rider r;
  cuts(bf(kSendOff), [r](CpuState& st) {
    apply(r);
    st.x = r.buddy;
  }, 1200, 16);
  cuts(bf(kCarriedState), [](CpuState& st) {
    set16(wram::Sprite_CurrentSlot, 2);
    set16(wram::Player_CharIndex, 0);
    set16(wram::Buddy_Slot1, 0x0020);
    st.x = 2;
  }, 1200, 16);
}

}  // namespace
