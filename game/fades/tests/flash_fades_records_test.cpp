// Every routine of the fade tables, target loads, ROM set-ups, flash
// sequencer and packing listings has its record in the game's dispatch
// table with its M0X0 body and no other, and a plain-named dispatcher runs
// that body without interpreting an instruction.
#include "game/fades/tests/flash_fades_fixture.h"
#include "game/routines.h"
#include "game/tests/dispatch_records.h"
#include "runtime/interp816.h"

namespace {

using namespace flash_fades_test;

TEST(FlashFadesDispatchRecords, EveryRoutineHasItsRecordWithItsM0X0Body) {
  EXPECT_EQ(std::size(kFadeRoutines), 20u);
  qel_test::expect_m0x0_records(kFadeRoutines);
}

// The delta computation through its dispatcher, entered as by a JSL.
TEST(FlashFadesDispatchRecords, PlainNamedDispatcherRunsTheBody) {
  qel_test::reset_runtime();
  DiffHarness h;
  RomColours colours = make_colours();
  place_fade_code(h, colours);
  add_fade_routines(h);
  h.boot(0x80AC54, kCallKindJsl);
  set_rec(wram::Fade_CurrentColours, 3, load(0x7FFF));
  set_rec(wram::Fade_TargetColours, 3, load(0x0000));
  qel_test::expect_far_call_runs_the_body(CODE_80AC54, 0x80AC54);
  EXPECT_EQ(live_rec(wram::Fade_DeltaColours, 3), (Rec{{0xFF08, 0xFFE1, 0xFC20}}));
  EXPECT_EQ(live16(wram::Screen_EffectTable5), 0x0020);
}

}  // namespace
