// Boss group 7's sequencing steps: the field script that writes the
// control actor's fields frame by frame and names the running actor's
// step, the fixed and camera waits, the control's countdowns, the pending
// animation, the published value and the camera lock. Every run is the
// body against the interpreter on the same image; the effects are checked
// against the stated values and order.
#include "game/boss/tests/boss7_test.h"

namespace {

using namespace boss7_test;

constexpr uint16_t kLinkBias = 0x14BB;

// The script position word of a frame at `address` (16 bits: it wraps).
uint16_t position(uint32_t address) { return static_cast<uint16_t>(address + kLinkBias); }

// A script frame at `address`: the pairs, the zero word, the link.
std::string script_frame(uint32_t address, const std::vector<std::pair<uint16_t, uint16_t>>& pairs, uint16_t link) {
  std::string s = "org " + hex6(address) + "\n";
  for (const auto& [f, v] : pairs) s += "dw $" + hex4(f) + ", $" + hex4(v) + "\n";
  return s + "dw $0000, $" + hex4(link) + "\n";
}

TEST_F(Boss7Test, FieldScriptRunsAFrameOnceItsCountdownRunsOutAndNamesTheStep) {
  const uint16_t next = position(0xB6F480);
  h.place(script_frame(kData, {{0x1341, 0x0005}, {0x130D, 0x0009}, {0x0E89, 0x1234}, {0x1375, 0x0077}}, next));
  struct Case {
    uint16_t countdown;
    bool runs;
  };
  for (const Case& k : {Case{2, false}, Case{0x8000, false}, Case{1, true}, Case{0, true}, Case{0xFFFF, true}}) {
    SCOPED_TRACE(::testing::Message() << "countdown " << hex4(k.countdown));
    const MachineOutcome o = run(kFieldScript, [&] {
      set16(wram::Sprite_Var1341 + control, k.countdown);
      set16(wram::Sprite_AnimScript + control, position(kData));
      set16(wram::Sprite_Var130D + control, 0x000C);
      set16(wram::Sprite_XSpeed + control, 0x0000);
      set16(wram::Sprite_Var1375 + slot, 0x0011);
    });
    EXPECT_TRUE(calls(o).empty());
    if (!k.runs) {
      EXPECT_EQ(field(o, wram::Sprite_Var1341, control), static_cast<uint16_t>(k.countdown - 1));
      EXPECT_EQ(field(o, wram::Sprite_AnimScript, control), position(kData));
      EXPECT_EQ(field(o, wram::Sprite_Var152D, slot), 0x000C);  // follows $130D without a frame
      continue;
    }
    EXPECT_EQ(field(o, wram::Sprite_Var1341, control), 0x0005);
    EXPECT_EQ(field(o, wram::Sprite_Var130D, control), 0x0009);
    EXPECT_EQ(field(o, wram::Sprite_XSpeed, control), 0x1234);
    EXPECT_EQ(field(o, wram::Sprite_Var1375, control), 0x0077);
    EXPECT_EQ(field(o, wram::Sprite_Var1375, slot), 0x0011);  // the running actor's entry is not written
    EXPECT_EQ(field(o, wram::Sprite_AnimScript, control), next);
    EXPECT_EQ(field(o, wram::Sprite_Var152D, slot), 0x0009);  // named in the same call
    // From the pattern: the countdown, the fields the frame names, the
    // script position and the step word; DP $4C-$4E (the long pointer) and
    // DP $50 (the control slot) are the script's scratch.
    qel_test::DeclaredChanges d{.scratch = {qel_test::dp_cells(0x4C, 6)}};
    for (const uint16_t f : {wram::Sprite_Var1341, wram::Sprite_Var130D, wram::Sprite_XSpeed, wram::Sprite_Var1375,
                             wram::Sprite_AnimScript}) {
      d.results.push_back(qel_test::field_cells(f, control));
    }
    d.results.push_back(qel_test::field_cells(wram::Sprite_Var152D, slot));
    run_declared(kFieldScript,
                 [&] {
                   set16(wram::Sprite_Var1341 + control, k.countdown);
                   set16(wram::Sprite_AnimScript + control, position(kData));
                   set16(wram::Sprite_Var130D + control, 0x000C);
                   set16(wram::Sprite_XSpeed + control, 0x0000);
                   set16(wram::Sprite_Var1375 + slot, 0x0011);
                 },
                 d);
  }
}

TEST_F(Boss7Test, ZeroWordFrameOnlyMovesTheScriptAndTheNextFrameComesOnTheNextCall) {
  // Frame A is the zero word alone and leaves the countdown at 0, so the
  // following call runs frame B at once.
  const uint32_t frame_b = kData + 0x20;
  h.place(script_frame(kData, {}, position(frame_b)));
  h.place(script_frame(frame_b, {{0x130D, 0x0010}}, 0x4444));
  MachineOutcome o = run(kFieldScript, [&] {
    set16(wram::Sprite_Var1341 + control, 1);
    set16(wram::Sprite_AnimScript + control, position(kData));
    set16(wram::Sprite_Var130D + control, 0x0002);
  });
  EXPECT_EQ(field(o, wram::Sprite_Var1341, control), 0);
  EXPECT_EQ(field(o, wram::Sprite_AnimScript, control), position(frame_b));
  EXPECT_EQ(field(o, wram::Sprite_Var152D, slot), 2);
  const std::vector<uint8_t> ram = o.wram;
  o = run(kFieldScript, [&] { std::copy(ram.begin(), ram.begin() + 0x1E00, g_ram); });
  EXPECT_EQ(field(o, wram::Sprite_Var1341, control), 0xFFFF);
  EXPECT_EQ(field(o, wram::Sprite_AnimScript, control), 0x4444);
  EXPECT_EQ(field(o, wram::Sprite_Var152D, slot), 0x0010);
}

TEST_F(Boss7Test, TimedWaitsAdvanceWhenTheirTimerPassesZeroOrTheCameraIsFarEnough) {
  struct Case {
    uint32_t entry;
    uint16_t camera_x, min_x, timer;
    bool advances;
    uint16_t timer_after;
  };
  const Case cases[] = {
      {kFixedWait, 0, 0, 0x0000, true, 0x00B4},    // the 181st call of a 180 start
      {kFixedWait, 0, 0, 0x0001, false, 0x0000},
      {kFixedWait, 0, 0, 0x8000, false, 0x7FFF},
      {kCameraWait, 0x0180, 0x0100, 0x0005, true, 0x0005},  // 128 past the limit: the timer untouched
      {kCameraWait, 0x017F, 0x0100, 0x0005, false, 0x0004},
      {kCameraWait, 0x017F, 0x0100, 0x0000, true, 0xFFFF},  // not reloaded
      {kCameraWait, 0x00F0, 0x0100, 0x0005, true, 0x0005},  // left of the limit: a large difference
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << hex4(k.entry) << " camera " << hex4(k.camera_x) << " timer " << hex4(k.timer));
    const MachineOutcome o = run(k.entry, [&] {
      set16(wram::Camera_X, k.camera_x);
      set16(wram::Camera_MinX, k.min_x);
      set16(wram::Sprite_Var1375 + slot, k.timer);
    });
    const uint16_t step = k.entry == kFixedWait ? 0 : 1;
    EXPECT_EQ(field(o, wram::Sprite_Var152D, slot), k.advances ? step + 1 : step);
    EXPECT_EQ(field(o, wram::Sprite_Var1375, slot), k.timer_after);
    EXPECT_TRUE(calls(o).empty());
  }
}

TEST_F(Boss7Test, ControlCountdownsGoToStepTwoOnceTheyPassZero) {
  for (const uint32_t entry : {kCountdownTouch, kCountdown}) {
    for (const uint16_t count : {0x0000, 0x0003}) {
      SCOPED_TRACE(::testing::Message() << hex4(entry) << " count " << count);
      const MachineOutcome o = run(entry, [&] {
        set16(wram::Sprite_Var11D5 + control, count);
        set16(wram::Sprite_Var11D5 + slot, 0x0040);
      });
      const uint16_t step = entry == kCountdown ? 20 : 13;
      EXPECT_EQ(field(o, wram::Sprite_Var11D5, control), static_cast<uint16_t>(count - 1));
      EXPECT_EQ(field(o, wram::Sprite_Var11D5, slot), 0x0040);
      EXPECT_EQ(field(o, wram::Sprite_Var152D, slot), count == 0 ? 2 : step);
      const std::vector<uint16_t> expected =
          entry == kCountdown ? std::vector<uint16_t>{id(kAnimAdvance)} : std::vector<uint16_t>{id(kTouch), id(kAnimAdvance)};
      EXPECT_EQ(ids(o), expected);
    }
  }
}

TEST_F(Boss7Test, PendingAnimationStartsOnceAndTheAnimationStepsInTheSameFrame) {
  for (const uint32_t entry : {kPendingAnim, kTouchPending}) {
    for (const uint16_t pending : {0x01B7, 0x0000}) {
      SCOPED_TRACE(::testing::Message() << hex4(entry) << " pending " << hex4(pending));
      const MachineOutcome o = run(entry, [&] { set16(wram::Sprite_Animation + control, pending); });
      std::vector<uint16_t> expected;
      if (entry == kTouchPending) expected.push_back(id(kTouch));
      if (pending) expected.push_back(id(kAnimStart));
      expected.push_back(id(kAnimAdvance));
      EXPECT_EQ(ids(o), expected);
      EXPECT_EQ(field(o, wram::Sprite_Animation, control), 0);
      if (pending) {
        EXPECT_EQ(calls(o)[expected.size() - 2].a, pending);
        EXPECT_EQ(calls(o)[expected.size() - 2].slot, slot);
        EXPECT_EQ(field(o, wram::Sprite_Animation, slot), pending);
      }
      EXPECT_EQ(field(o, wram::Sprite_Var152D, slot), entry == kPendingAnim ? 15 : 14);
    }
  }
}

TEST_F(Boss7Test, PublishCameraLockAndAnimationOnlySteps) {
  {
    SCOPED_TRACE("publish");
    const MachineOutcome o = run(kPublish, [this] { set16(wram::Sprite_Var145D + control, 0x0006); });
    EXPECT_EQ(field(o, wram::Sprite_GroundY, control), 0x0006);
    EXPECT_EQ(at(o, wram::CamLimit_ZoneIndex), 0x0006);
    EXPECT_EQ(field(o, wram::Sprite_Var152D, slot), 17);
    EXPECT_TRUE(calls(o).empty());
  }
  {
    SCOPED_TRACE("camera lock after step 2");
    const MachineOutcome o = run(kCameraLock, [] {
      set16(wram::Camera_X, 0x0345);
      set16(wram::Camera_MinX, 0x0000);
      set16(wram::Camera_MaxX, 0x0F00);
    });
    const std::vector<Call> log = calls(o);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].id, id(kLockCamera));
    EXPECT_EQ(log[0].step, 2);  // written before the lock
    EXPECT_EQ(log[1].id, id(kAnimAdvance));
    EXPECT_EQ(at(o, wram::Camera_MinX), 0x0345);
    EXPECT_EQ(at(o, wram::Camera_MaxX), 0x0345);
    EXPECT_EQ(at(o, wram::Sprite_FreezeMode), 1);
  }
  {
    SCOPED_TRACE("animation only");
    const MachineOutcome o = run(kAnimOnly);
    EXPECT_EQ(ids(o), std::vector<uint16_t>{id(kAnimAdvance)});
    EXPECT_EQ(field(o, wram::Sprite_Var152D, slot), 17);
  }
}

TEST_F(Boss7Test, SequencingStepsEndAsTheWholeRunWhenCut) {
  h.place(script_frame(kData, {{0x1341, 0x0005}, {0x130D, 0x0009}}, 0x4444));
  const auto world = [this] {
    set16(wram::Sprite_Var1341 + control, 1);
    set16(wram::Sprite_AnimScript + control, position(kData));
    set16(wram::Sprite_Animation + control, 0x01B7);
    set16(wram::Camera_X, 0x0140);
  };
  for (const uint32_t entry : {kFixedWait, kCameraWait, kFieldScript, kCountdownTouch, kTouchPending, kPendingAnim,
                               kPublish, kAnimOnly, kCameraLock, kCountdown}) {
    SCOPED_TRACE(hex4(entry));
    expect_cuts(entry, world);
  }
}

}  // namespace
