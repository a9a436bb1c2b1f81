// The common input steps: the empty step, the Y-button time stamps, and the
// minecart's entries (hit event to the rider, forced jump of the rider and
// its partner). Every run is the body against the interpreter; the stated
// effects are checked from the stated values.
#include "game/player_input/tests/jump_fixture.h"

namespace {

using namespace jump_buttons_test;

constexpr uint16_t kEmpty = 0xBA39, kYStamps = 0xBED1, kHitRider = 0xBAF8, kForcedJump = 0xBB05;
constexpr uint16_t kCart = 0x0010;  // slot of the calling minecart

using CommonStepsTest = JumpTest;

// The empty step returns at once: registers, flags and memory as they were.
TEST_F(CommonStepsTest, EmptyStepChangesNothing) {
  for (const uint16_t v : {0x0000, 0x8001, 0xFFFF}) {
    SCOPED_TRACE(testing::Message() << std::hex << v);
    const MachineOutcome o = run(bf(kEmpty), [v](CpuState& st) {
      st.a = v;
      st.x = static_cast<uint16_t>(v ^ 0x1234);
      st.y = static_cast<uint16_t>(v ^ 0x4321);
      st.flag_n = v >> 15;
      st.flag_v = (v >> 14) & 1;
      st.flag_z = (v >> 1) & 1;
      st.flag_c = v & 1;
      set16(wram::Player_PadPressed, v);
    });
    EXPECT_EQ(o.a, v);
    EXPECT_EQ(o.x, static_cast<uint16_t>(v ^ 0x1234));
    EXPECT_EQ(o.y, static_cast<uint16_t>(v ^ 0x4321));
    EXPECT_EQ(o.flag_n, v >> 15);
    EXPECT_EQ(o.flag_v, (v >> 14) & 1);
    EXPECT_EQ(o.flag_z, (v >> 1) & 1);
    EXPECT_EQ(o.flag_c, v & 1);
    EXPECT_EQ(word(o, wram::Player_PadPressed), v);
    EXPECT_TRUE(calls(o).empty());
  }
}

// The Y step: the held stamp on every run, the press stamp only on a new
// press of Y; X = the slot, Y = the character index on return.
TEST_F(CommonStepsTest, YStepStampsHeldAndPressedFrames) {
  struct Case {
    uint16_t slot, pressed, frame;
  };
  const Case cases[] = {{2, 0x4000, 0x0123}, {4, 0x4000, 0xFFFF}, {2, 0x0000, 0x0456},
                        {4, 0xBFFF, 0x0001}, {4, 0xFFFF, 0x8000}, {2, 0x4080, 0x0000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "slot " << c.slot << " pressed " << c.pressed);
    const uint16_t ci = static_cast<uint16_t>(c.slot - 2), other = static_cast<uint16_t>(ci ^ 2);
    const MachineOutcome o = run(bf(kYStamps), [&](CpuState& st) {
      set16(wram::Sprite_CurrentSlot, c.slot);
      set16(wram::Player_CharIndex, ci);
      set16(wram::Player_PadPressed, c.pressed);
      set16(wram::FrameCounter, c.frame);
      for (const uint16_t i : {0, 2}) {
        set16(static_cast<uint16_t>(wram::Player_YHeldFrame + i), 0x1111);
        set16(static_cast<uint16_t>(wram::Player_YPressFrame + i), 0x2222);
      }
      st.x = 0x5555;
      st.y = 0x5555;
    });
    const bool press = c.pressed & 0x4000;
    EXPECT_EQ(field(o, wram::Player_YHeldFrame, ci), c.frame);
    EXPECT_EQ(field(o, wram::Player_YPressFrame, ci), press ? c.frame : 0x2222);
    EXPECT_EQ(field(o, wram::Player_YHeldFrame, other), 0x1111);
    EXPECT_EQ(field(o, wram::Player_YPressFrame, other), 0x2222);
    EXPECT_EQ(o.x, c.slot);
    EXPECT_EQ(o.y, ci);
    run_declared(
        bf(kYStamps),
        [&](CpuState&) {
          set16(wram::Sprite_CurrentSlot, c.slot);
          set16(wram::Player_CharIndex, ci);
          set16(wram::Player_PadPressed, c.pressed);
          set16(wram::FrameCounter, c.frame);
        },
        {.results = {qel_test::wram_cells(wram::Player_YHeldFrame + ci), qel_test::wram_cells(wram::Player_YPressFrame + ci)}});
  }
}

// Hit event 1 to the linked rider, overwriting whatever event it had; the
// caller gets X = its slot, Y = the rider's slot, A = 1.
TEST_F(CommonStepsTest, HitEventOverwritesTheRidersEvent) {
  for (const uint16_t rider : {2, 4}) {
    for (const uint16_t before : {0x0000, 0x0008, 0xFFFE}) {
      SCOPED_TRACE(testing::Message() << std::hex << "rider " << rider << " event " << before);
      const uint16_t other = static_cast<uint16_t>(rider ^ 6);
      const MachineOutcome o = run(
          bf(kHitRider),
          [&](CpuState&) {
            set16(wram::Sprite_CurrentSlot, kCart);
            set16(wram::Sprite_Var1375 + kCart, rider);
            set16(wram::Sprite_HitEvent + rider, before);
            set16(wram::Sprite_HitEvent + other, 0x0040);
            set16(wram::Sprite_HitEvent + kCart, 0x0000);
          },
          kCallKindJsl);
      EXPECT_EQ(word(o, static_cast<uint16_t>(wram::Sprite_HitEvent + rider)), 1);
      EXPECT_EQ(word(o, static_cast<uint16_t>(wram::Sprite_HitEvent + other)), 0x0040);
      EXPECT_EQ(word(o, static_cast<uint16_t>(wram::Sprite_HitEvent + kCart)), 0);
      EXPECT_EQ(o.x, kCart);
      EXPECT_EQ(o.y, rider);
      EXPECT_EQ(o.a, 1);
    }
    // From the pattern: the rider's hit event alone.
    run_declared(
        bf(kHitRider),
        [rider](CpuState&) {
          set16(wram::Sprite_CurrentSlot, kCart);
          set16(wram::Sprite_Var1375 + kCart, rider);
        },
        {.results = {qel_test::field_cells(wram::Sprite_HitEvent, rider)}}, kCallKindJsl);
  }
}

// The forced jump: the rider gets the jump set-up (flag bits 0 and 1 set, 4
// and 7 cleared, gravity $FFB8 for either character), state $2F, $0800
// upward, animation $52 at double speed and a surface gap of 1; with the
// partner in play the partner falls into state 2 with animation 7 and the
// partner trail is reset and caught up. DP $82 names the cart again on
// return, DP $84 the last character acted on.
TEST_F(CommonStepsTest, ForcedJumpThrowsTheRiderAndThePartner) {
  for (const uint16_t rider : {2, 4}) {
    for (const bool partner : {false, true}) {
      SCOPED_TRACE(testing::Message() << "rider " << rider << " partner " << partner);
      const uint16_t ci = static_cast<uint16_t>(rider - 2), pslot = static_cast<uint16_t>(rider ^ 6),
                     pci = static_cast<uint16_t>(pslot - 2);
      const auto start = [&](CpuState& st) {
            set16(wram::Sprite_CurrentSlot, kCart);
            set16(wram::Player_CharIndex, 0x7777);
            set16(wram::Sprite_Var1375 + kCart, rider);
            set16(wram::Level_StatusFlags, partner ? 0x8201 : 0x8200);
            set16(wram::PartnerTrail_ReadIndex, 0x0011);
            set16(wram::PartnerTrail_WriteIndex, 0x0033);
            set16(wram::Sound_ContactCounter, 0x0005);
            for (const uint16_t s : {uint16_t{2}, uint16_t{4}}) {
              const uint16_t i = static_cast<uint16_t>(s - 2);
              set16(static_cast<uint16_t>(wram::Player_CharFlags + i), 0xFFFC);
              set16(static_cast<uint16_t>(wram::Player_JumpMarks + i), 0x8000);
              set16(static_cast<uint16_t>(wram::Player_Gravity + i), 0xFF90);
              set16(static_cast<uint16_t>(wram::Player_AttackWord + i), 0x0003);
              set16(wram::Sprite_Var11A1 + s, 0x0001);
              set16(wram::Sprite_State + s, 0x0011);
              set16(wram::Sprite_YSpeed + s, 0x0100);
              set16(wram::Sprite_AnimSpeed + s, 0x0100);
              set16(wram::Sprite_SurfaceGap + s, 0x0000);
              set16(wram::Sprite_Var13E9 + s, 0x0000);
            }
            st.x = 0x5555;
          };
      const MachineOutcome o = run(bf(kForcedJump), start, kCallKindJsl);
      // From the pattern: the rider's and partner's words below, the trail's
      // read index and `Player_CharIndex`.
      std::vector<qel_test::Cells> results = {qel_test::wram_cells(wram::PartnerTrail_ReadIndex),
                                              qel_test::wram_cells(wram::Player_CharIndex)};
      for (const uint16_t base : {wram::Player_CharFlags, wram::Player_JumpMarks, wram::Player_Gravity,
                                  wram::Player_AttackWord}) {
        results.push_back(qel_test::wram_cells(base + ci));
      }
      for (const uint16_t base : {wram::Sprite_Var13E9, wram::Sprite_Var11A1, wram::Sprite_State, wram::Sprite_YSpeed,
                                  wram::Sprite_AnimSpeed, wram::Sprite_SurfaceGap}) {
        results.push_back(qel_test::field_cells(base, rider));
      }
      results.push_back(qel_test::field_cells(wram::Sprite_State, pslot));
      results.push_back(qel_test::field_cells(wram::Sprite_SurfaceGap, pslot));
      // With the partner, the trail reset's scratch: "$4C, $4E ..., $50, $52
      // ..., $54, $56 ... and $76".
      std::vector<qel_test::Cells> scratch;
      if (partner) scratch = states_fixture::trail_reset_scratch();
      run_declared(bf(kForcedJump), start, {.results = results, .scratch = scratch}, kCallKindJsl);
      // The thrown rider.
      EXPECT_EQ(field(o, wram::Sprite_Var13E9, rider), kCart);
      EXPECT_EQ(field(o, wram::Player_CharFlags, ci), 0xFF6F);  // bits 0, 1 set; 4, 7 cleared
      EXPECT_EQ(field(o, wram::Player_JumpMarks, ci), 0x8001);
      EXPECT_EQ(field(o, wram::Player_Gravity, ci), 0xFFB8);
      EXPECT_EQ(field(o, wram::Player_AttackWord, ci), 0);
      EXPECT_EQ(field(o, wram::Sprite_Var11A1, rider), 0x00C1);
      EXPECT_EQ(field(o, wram::Sprite_State, rider), 0x002F);
      EXPECT_EQ(field(o, wram::Sprite_YSpeed, rider), 0x0800);
      EXPECT_EQ(field(o, wram::Sprite_AnimSpeed, rider), 0x0200);
      EXPECT_EQ(field(o, wram::Sprite_SurfaceGap, rider), 1);
      EXPECT_EQ(word(o, wram::Sound_ContactCounter), 5);  // not a jump-step start
      // The partner: only while in play; its jump words untouched.
      EXPECT_EQ(field(o, wram::Sprite_State, pslot), partner ? 2 : 0x0011);
      EXPECT_EQ(field(o, wram::Sprite_SurfaceGap, pslot), partner ? 1 : 0);
      EXPECT_EQ(field(o, wram::Player_CharFlags, pci), 0xFFFC);
      EXPECT_EQ(field(o, wram::Player_Gravity, pci), 0xFF90);
      EXPECT_EQ(field(o, wram::Sprite_YSpeed, pslot), 0x0100);
      EXPECT_EQ(field(o, wram::Sprite_AnimSpeed, pslot), 0x0100);
      EXPECT_EQ(field(o, wram::Sprite_Var13E9, pslot), 0);
      EXPECT_EQ(word(o, wram::PartnerTrail_ReadIndex), partner ? 0x0033 : 0x0011);
      std::vector<Call> want = {{0x80A4, 0x0052, rider, ci}};
      if (partner) {
        want.push_back({0x80A4, 0x0007, pslot, pci});
        // The trail reset takes no argument: A is what the animation start
        // (which does not keep it) left.
        want.push_back({0xB872, qel_test::kSpoiledA, pslot, pci});
      }
      EXPECT_EQ(calls(o), want);
      // What the caller gets back.
      EXPECT_EQ(word(o, wram::Sprite_CurrentSlot), kCart);
      EXPECT_EQ(o.x, kCart);
      EXPECT_EQ(word(o, wram::Player_CharIndex), partner ? pci : ci);
    }
  }
}

// Frame deadlines anywhere in the steps end as the whole run.
TEST_F(CommonStepsTest, SameWhenCutByDeadlines) {
  place_all(h);
  h.on_start([](CpuState&) {
    set16(wram::Sprite_CurrentSlot, kCart);
    set16(wram::Sprite_Var1375 + kCart, 4);
    set16(wram::Level_StatusFlags, 1);
    set16(wram::Player_PadPressed, 0x4000);
    set16(wram::FrameCounter, 0x0321);
  });
  qel_test::expect_same_when_cut(h, bf(kForcedJump), {0, 1, 20, 60, 150, 400, 900}, {.call_kind = kCallKindJsl});
  qel_test::expect_same_when_cut(h, bf(kHitRider), {0, 1, 10, 40}, {.call_kind = kCallKindJsl});
  qel_test::expect_same_when_cut(h, bf(kYStamps), {0, 1, 10, 40});
  qel_test::expect_same_when_cut(h, bf(kEmpty), {0, 1});
}

}  // namespace
