// Boss group 7's handler: the camera lean unless the control actor's $1561
// forbids it, then the jump through the step table on the step word, with
// Y = the running actor and X = A = twice the step; steps the table names
// that have no body run in the interpreter. Every run is the body against
// the interpreter on the same image; the effects are checked against the
// stated values and order.
#include "game/boss/tests/boss7_test.h"

namespace {

using namespace boss7_test;

// Probes at $B6:F100 + 32n: each records its number and the registers it
// was entered with, then returns to the actor loop.
constexpr uint16_t kProbeN = 0x1E90, kProbeX = 0x1E92, kProbeY = 0x1E94, kProbeA = 0x1E96;
uint32_t probe(int n) { return 0xB6F100u + 32u * static_cast<uint32_t>(n); }
std::string probes() {
  std::string s;
  for (int n = 0; n < 21; ++n) {
    s += "org " + hex6(probe(n)) + "\nSTA $7E:" + hex4(kProbeA) + "; TXA; STA $7E:" + hex4(kProbeX) +
         "; TYA; STA $7E:" + hex4(kProbeY) + "; LDA #$" + hex4(static_cast<uint32_t>(n)) + "; STA $7E:" +
         hex4(kProbeN) + "; RTL\n";
  }
  s += "org $B6:E7EC\n";
  for (int n = 0; n < 21; ++n) s += "dw $" + hex4(probe(n)) + "\n";
  return s;
}

TEST_F(Boss7Test, Group7EntryDispatchesOnItsTwentyOneStepTableWithTheControlLink) {
  h.place(probes());
  for (const uint16_t forbid : {0x0000, 0x0100}) {
    for (uint16_t n = 0; n < 21; ++n) {
      SCOPED_TRACE(::testing::Message() << "step " << n << " $1561 " << hex4(forbid));
      const MachineOutcome o = run(kHandler, [&] {
        set16(wram::Sprite_Var152D + slot, n);
        set16(wram::Sprite_Var1561 + control, forbid);
        set16(wram::Sprite_Var1561 + slot, 0x0100);  // the running actor's own word does not count
        set16(wram::Camera_OffsetX, 0x1234);
      });
      EXPECT_EQ(at(o, kProbeN), n);
      EXPECT_EQ(at(o, kProbeX), 2 * n);
      EXPECT_EQ(at(o, kProbeA), 2 * n);
      EXPECT_EQ(at(o, kProbeY), slot);
      EXPECT_EQ(at(o, wram::Camera_OffsetX), forbid ? 0x1234 : kLeanValue);
      const std::vector<Call> log = calls(o);
      if (forbid) {
        EXPECT_TRUE(log.empty());
      } else {
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].id, id(kLean));
        EXPECT_EQ(log[0].y, slot);
      }
      EXPECT_EQ(field(o, wram::Sprite_Var152D, slot), n);
      // From the pattern: only the probe's record and the lean's work (the
      // camera's offset; "DP $76 holds the distance").
      run_declared(kHandler,
                   [&] {
                     set16(wram::Sprite_Var152D + slot, n);
                     set16(wram::Sprite_Var1561 + control, forbid);
                     set16(wram::Sprite_Var1561 + slot, 0x0100);
                   },
                   {.results = {qel_test::wram_cells(kProbeN, 8), qel_test::wram_cells(wram::Camera_OffsetX)},
                    .scratch = {qel_test::dp_cells(0x76)}});
    }
  }
}

TEST_F(Boss7Test, LeanComesBeforeTheStepAlsoWhenTheStepMovesTheStepWord) {
  // Step 3 of the test's table clears the sub-pixel, moves on and starts
  // animation $01A6: the lean is logged first, the step finds Y intact.
  const MachineOutcome o = run(kHandler, [this] {
    set16(wram::Sprite_Var152D + slot, 3);
    set16(wram::Sprite_XSub + slot, 0x8000);
  });
  EXPECT_EQ(ids(o), (std::vector<uint16_t>{id(kLean), id(kAnimStart)}));
  EXPECT_EQ(calls(o)[1].a, 0x01A6);
  EXPECT_EQ(calls(o)[1].slot, slot);
  EXPECT_EQ(field(o, wram::Sprite_Var152D, slot), 4);
  EXPECT_EQ(field(o, wram::Sprite_XSub, slot), 0);
  EXPECT_EQ(at(o, wram::Camera_OffsetX), kLeanValue);
}

TEST_F(Boss7Test, HandlerEndsAsTheWholeRunWhenCut) {
  for (const uint16_t forbid : {0x0000, 0x0001}) {
    SCOPED_TRACE(forbid);
    expect_cuts(kHandler, [&] {
      set16(wram::Sprite_Var152D + slot, 6);
      set16(wram::Sprite_Var1561 + control, forbid);
      set16(wram::Sprite_XSpeed + control, 0x0180);
    });
  }
}

}  // namespace
