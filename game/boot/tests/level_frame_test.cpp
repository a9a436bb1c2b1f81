// The level frame dispatch: the vertical-blank part and the logic part of the
// level number, from a Level_FrameTable in the synthetic image.
#include <gtest/gtest.h>

#include "game/boot/boot_level_frame.bodies.h"
#include "game/boot/boot_level_frame.image.h"
#include "game/boot/tests/boot_fixture.h"
#include "game/bodies.h"
#include "game/tests/fixture_names.h"
#include "runtime/body_kit.h"
#include "testsupport/body_checks.h"
#include "testsupport/declared_changes.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"

namespace {

using namespace qel_test::fixture_names;

// The frame table and stand-ins for the parts it names.
const char* const kSource = R"(
  org $80:C5BD
  dw $905C, $9728        // level 0
  dw $90C3, $9756        // level 1
  dw $E000, $E100        // level 2: parts without bodies

  // Upload parts that change X and Level_Number.
  org $80:905C
  LDX #$7777; LDA #$0002; STA $3E; RTS
  org $80:90C3
  LDX #$1111; STZ $3E; RTS
  org $80:E000
  LDX #$2222; LDA #$0001; STA $3E; RTS

  // Logic parts that note X, Level_Number and which part ran.
  org $80:9728
  TXA; STA $7E:2000; LDA $3E; STA $7E:2002; LDA #$0028; STA $7E:2004; RTS
  org $80:9756
  TXA; STA $7E:2000; LDA $3E; STA $7E:2002; LDA #$0056; STA $7E:2004; RTS
  org $80:E100
  TXA; STA $7E:2000; LDA $3E; STA $7E:2002; LDA #$E100; STA $7E:2004; RTS
)";

// Bodies of the listed parts, doing what their guest stubs do.
template <uint32_t Address, uint16_t NewX, uint16_t NewLevel>
uint32_t UploadPart_M0X0(CpuState* st) {
  BODY("UploadPart_M0X0", Address);
  RUN(Address, NewLevel == 0 ? 13 : 16);
  b.ldx_imm(NewX);
  if (NewLevel == 0) {
    b.stz(b.dp(0x3E));
    return b.rts(Address + 5);
  }
  b.lda_imm(NewLevel);
  b.sta(b.dp(0x3E));
  return b.rts(Address + 8);
}

template <uint32_t Address, uint16_t Id>
uint32_t LogicPart_M0X0(CpuState* st) {
  BODY("LogicPart_M0X0", Address);
  RUN(Address, 33);
  b.txa();
  b.sta(b.lng(0x7E2000));
  b.lda(b.dp(0x3E));
  b.sta(b.lng(0x7E2002));
  b.lda_imm(Id);
  b.sta(b.lng(0x7E2004));
  return b.rts(Address + 19);
}


class LevelFrameTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    h.place(qel_listing::boot_level_frame);
    h.place(kSource);
    h.add_routine(0x809713, CODE_809713_M0X0);
    h.add_routine(0x809720, CODE_809720_M0X0);
    h.add_routine(0x80905C, UploadPart_M0X0<0x80905C, 0x7777, 2>);
    h.add_routine(0x8090C3, UploadPart_M0X0<0x8090C3, 0x1111, 0>);
    h.add_routine(0x809728, LogicPart_M0X0<0x809728, 0x0028>);
    h.add_routine(0x809756, LogicPart_M0X0<0x809756, 0x0056>);
  }
  void level(uint16_t n) {
    h.on_start([n](CpuState&) {
      qel_test::set_wram16(0x7E003E, n);
      qel_test::set_wram16(0x7E2004, 0xFFFF);
    });
  }
};

// The logic part is the one of the level number read before the upload part,
// entered with X = level x 4 from the stack, whatever the upload part did.
TEST_F(LevelFrameTest, LogicPartIsChosenByTheSavedIndex) {
  struct Case {
    uint16_t level;
    uint16_t logic_id;
    uint16_t level_after;
    bool through_runtime;
  };
  for (const Case& c : {Case{0, 0x0028, 2, false}, Case{1, 0x0056, 0, false}, Case{2, 0xE100, 1, true}}) {
    SCOPED_TRACE(c.level);
    level(c.level);
    const MachineOutcome o = boot_test::run_both(h, 0x809713, {}, false);
    EXPECT_EQ(word(o, 0x2004), c.logic_id);
    EXPECT_EQ(word(o, 0x2000), c.level * 4);  // X restored from the stack
    EXPECT_EQ(word(o, 0x2002), c.level_after);
    EXPECT_EQ(o.s, 0x01FF);
    EXPECT_EQ(o.tier_hits > 0, c.through_runtime);
    // The dispatch changes nothing itself: only the parts' work shows.
    qel_test::expect_declared_changes(
        h, 0x809713, {.results = {qel_test::dp_cells(0x3E), qel_test::wram_cells(0x2000, 6)}});
  }
}

TEST_F(LevelFrameTest, UploadOnlyRoutineRunsNoLogicPart) {
  for (uint16_t n : {0, 2}) {
    SCOPED_TRACE(n);
    level(n);
    const MachineOutcome o = boot_test::run_both(h, 0x809720, {}, false);
    EXPECT_EQ(word(o, 0x2004), 0xFFFF);
    EXPECT_EQ(word(o, 0x3E), n == 0 ? 2 : 1);
    EXPECT_EQ(o.s, 0x01FF);
  }
}

// A yield after the upload part resumes at the pull of X: the logic part is
// still chosen by the saved index.
TEST_F(LevelFrameTest, YieldAfterTheUploadPartResumesAtThePull) {
  level(0);
  // Each cut ends as this run, so each leaves the logic part's mark too.
  EXPECT_EQ(word(h.run(0x809713, {.way = RunWay::Interpreted}), 0x2004), 0x0028);
  EXPECT_EQ(boot_test::expect_each_cut_yields(h, 0x809713, {0, 22 * 8, 38 * 8}),
            (std::vector<uint32_t>{0x809713, 0x80905C, 0x80971C}));
}

}  // namespace
