// The brightness fade step of every screen and the levels' palette-effect
// driver: INIDISP frame by frame over whole fades, the step's edge cases, and
// the driver's order (step, flash sequencer, sprite-line queuing) and gate.
#include "game/fades/fades_flash_sequencer.bodies.h"
#include "game/fades/fades_flash_sequencer.image.h"
#include "game/fades/tests/fades_fixture.h"
#include "testsupport/cut_every.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace fades_test;

constexpr uint32_t kStep = 0x80AF77, kDriver = 0x80AFBA, kStepAndFlash = 0x80AFCF;

const qel_test::RoutineRow kSequencerRoutines[] = {
#include "game/fades/fades_flash_sequencer.routine_rows.inc"
};

// The flash sequencer's place: notes $B011, then ORs the word at $0600 into
// $1E01 and ANDs $1DF1 with the word at $0602, as a flash step could.
const qel_test::Stub kSequencerStub{.at = 0x80B011, .near = true,
                                    .work = " LDA $1E01; ORA $0600; STA $1E01; LDA $1DF1; AND $0602; STA $1DF1",
                                    .spoils = qel_test::kSpoilAll};

// A screen's frames: the step, then the vertical blank's brightness write;
// $00 frames with the request already written, then (when $02 is not 0) the
// byte at $04 as the new request and $02 more frames.
const char* const kScreenFrames = R"(
  org $80:9000
  p1: JSR frame
  DEC $00
  BNE p1
  LDA $02
  BEQ done
  SEP #$20
  LDA $04
  STA $051B
  REP #$20
  p2: JSR frame
  DEC $02
  BNE p2
  done: RTS
  frame: JSR $AF77
  SEP #$20
  LDA $051A
  STA $2100
  REP #$20
  RTS
)";

void image(DiffHarness& h, bool bodies) {
  place_fades(h, bodies);
  qel_test::place_stubs(h, {kSequencerStub});
  h.place(kScreenFrames);
}

TEST(BrightnessFade, OutAndInLeaveInidispAtEachFramesValue) {
  // Out at three frames per step from 15, then in at two frames per step.
  constexpr int kOutFrames = 50, kInFrames = 36;
  auto start = [](CpuState&) {
    put_word(0x7E0000 + wram::Screen_Brightness, 0x830F);
    qel_test::set_wram8(0x7E0000 + wram::Screen_BrightnessFadeTimer, 0);
    put_word(0x7E0000, kOutFrames);
    put_word(0x7E0002, kInFrames);
    put_word(0x7E0004, 0x0002);
  };
  const MachineOutcome compiled = drive_with_and_without_bodies(image, start, 0x809000);
  ASSERT_TRUE(compiled.finished);

  // Frame f (1-based) of the fade out shows 15 - f / 3 until it reaches 0;
  // the fade in shows f / 2 up to 15 (its 16th step only ends the request).
  std::vector<uint8_t> expected;
  for (int f = 1; f <= kOutFrames; ++f) expected.push_back(static_cast<uint8_t>(std::max(0, 15 - f / 3)));
  for (int f = 1; f <= kInFrames; ++f) expected.push_back(static_cast<uint8_t>(std::min(15, f / 2)));
  EXPECT_EQ(writes_to(compiled, 0x2100), expected);
  EXPECT_EQ(word(compiled, wram::Screen_Brightness), 0x000F);  // request cleared, held at 15
  EXPECT_EQ(byte_at(compiled, 0x7E0000 + wram::Screen_BrightnessFadeTimer), 0);
}

TEST(BrightnessFade, EndsOnTheStepThatReachesTheLimit) {
  // The request is cleared on the 45th frame of a rate-3 fade out from 15 and
  // on the 32nd of a rate-2 fade in from 0, not before.
  struct Case {
    const char* name;
    uint16_t start;  // brightness | request << 8
    int frames;
    uint16_t expected;
  };
  const Case cases[] = {
      {"out, one frame early", 0x830F, 44, 0x8301},
      {"out, ends", 0x830F, 45, 0x0000},
      {"in, one frame early", 0x0200, 31, 0x020F},
      {"in, ends", 0x0200, 32, 0x000F},
      {"in from above 15 ends on its first step", 0x0180, 1, 0x000F},
      {"out from 0 ends on its first step", 0x8100, 1, 0x0000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qel_test::reset_runtime();
    DiffHarness h;
    image(h, true);
    h.on_start([&c](CpuState&) {
      put_word(0x7E0000 + wram::Screen_Brightness, c.start);
      qel_test::set_wram8(0x7E0000 + wram::Screen_BrightnessFadeTimer, 0);
      put_word(0x7E0000, static_cast<uint16_t>(c.frames));
      put_word(0x7E0002, 0);
    });
    const MachineOutcome o = run_both(h, 0x809000, {}, false);
    EXPECT_EQ(word(o, wram::Screen_Brightness), c.expected);
    EXPECT_EQ(writes_to(o, 0x2100).size(), static_cast<size_t>(c.frames));
  }
}

// One step from a given state: brightness, request, timer after it.
struct StepCase {
  const char* name;
  uint8_t brightness, request, timer;
  uint8_t brightness_after, request_after, timer_after;
};

const StepCase kStepCases[] = {
    {"no request: nothing moves", 7, 0x00, 5, 7, 0x00, 5},
    {"fade in counts", 3, 0x04, 1, 3, 0x04, 2},
    {"fade in steps", 3, 0x04, 3, 4, 0x04, 0},
    {"fade in past 15 holds 15", 15, 0x01, 0, 15, 0x00, 0},
    {"forced blank bit: held at 15", 0x80, 0x01, 0, 15, 0x00, 0},
    {"fade in wraps from $FF to 0", 0xFF, 0x01, 0, 0x00, 0x01, 0},
    {"fade out counts", 9, 0x83, 0, 9, 0x83, 1},
    {"fade out steps", 9, 0x83, 2, 8, 0x83, 0},
    {"fade out to 0 ends", 1, 0x81, 0, 0, 0x00, 0},
    {"fade out from 0 ends at 0", 0, 0x81, 0, 0, 0x00, 0},
    {"fade out from $90: bit 7 ends at 0", 0x90, 0x81, 0, 0, 0x00, 0},
    {"rate 0 counts", 9, 0x80, 0, 9, 0x80, 1},
    {"rate 0 steps when the timer wraps", 9, 0x80, 0xFF, 8, 0x80, 0},
    {"timer above the rate counts on", 9, 0x02, 5, 9, 0x02, 6},
};

TEST(BrightnessFade, StepCasesBodyAgainstInterpreterAndText) {
  for (const uint32_t entry : {kStep, kStepAndFlash}) {
    qel_test::each_case_and_entry_state(kStepCases, [&](const StepCase& c, const qel_test::EntryState& e) {
      qel_test::reset_runtime();
      DiffHarness h;
      image(h, true);
      h.on_start(qel_test::entered(e, [&c](CpuState& cpu) {
        qel_test::set_wram8(0x7E0000 + wram::Screen_Brightness, c.brightness);
        qel_test::set_wram8(0x7E0000 + wram::Screen_BrightnessFade, c.request);
        qel_test::set_wram8(0x7E0000 + wram::Screen_BrightnessFadeTimer, c.timer);
        put_word(0x7E0602, 0xFFFF);
        cpu.a = 0x1234;
      }));
      const MachineOutcome o = run_both(h, entry);
      EXPECT_EQ(byte_at(o, 0x7E0000 + wram::Screen_Brightness), c.brightness_after);
      EXPECT_EQ(byte_at(o, 0x7E0000 + wram::Screen_BrightnessFade), c.request_after);
      EXPECT_EQ(byte_at(o, 0x7E0000 + wram::Screen_BrightnessFadeTimer), c.timer_after);
      EXPECT_EQ(o.flag_m, 0);
      // CODE_80AFCF runs on into the flash sequencer; CODE_80AF77 does not.
      EXPECT_EQ(logged(o), entry == kStepAndFlash ? std::vector<uint16_t>{0xB011} : std::vector<uint16_t>{});
      // From the pattern the step changes only the brightness byte, the
      // request and the timer ($051A-$051C); the sequencer's stand-in writes
      // $1E01 and $1DF1.
      if (&e == &qel_test::kEntryStates[0]) {
        std::vector<qel_test::Cells> results = {qel_test::wram_cells(wram::Screen_Brightness, 3)};
        if (entry == kStepAndFlash) {
          results.push_back(qel_test::wram_cells(wram::Screen_PalettePending));
          results.push_back(qel_test::wram_cells(wram::Screen_EffectState));
        }
        qel_test::expect_declared_changes(h, entry, {.results = results});
      }
    });
  }
}

// The driver: the step, the sequencer, then the sprite lines of the mask
// queued while a colour image waits and no storm flash is on.
struct DriverCase {
  const char* name;
  uint16_t pending, state;     // $1E01, $1DF1 before
  uint16_t flash_or, flash_and;  // what the sequencer stub does to $1E01, $1DF1
  bool queued;
};

const DriverCase kDriverCases[] = {
    {"colour image waits", 0x0001, 0x0000, 0, 0xFFFF, true},
    {"no colour image", 0x0000, 0x0000, 0, 0xFFFF, false},
    {"storm flash on", 0x0003, 0x0004, 0, 0xFFFF, false},
    {"other state bits do not stop it", 0x8001, 0x0003, 0, 0xFFFF, true},
    {"the sequencer's own image", 0x0000, 0x0004, 0x0001, 0xFFFB, true},
    {"storm stays on through the flash", 0x0000, 0x0004, 0x0001, 0xFFFF, false},
};

void put_driver_case(const DriverCase& c) {
  put_word(0x7E0000 + wram::Screen_Brightness, 0x0405);
  put_word(0x7E0000 + wram::Screen_PalettePending, c.pending);
  put_word(0x7E0000 + wram::Screen_EffectState, c.state);
  put_word(0x7E0600, c.flash_or);
  put_word(0x7E0602, c.flash_and);
  put_word(0x7E0000 + wram::Fade_SpritePaletteMask, 0x0500);  // lines 0 and 2
  put_word(0x7E0000 + wram::Palette_QueueWrite, 3);
}

// The step ran, and sprite lines 0 and 2 were queued behind the three
// entries already there, or nothing was.
void expect_driver_case(const MachineOutcome& o, const DriverCase& c) {
  EXPECT_EQ(byte_at(o, 0x7E0000 + wram::Screen_BrightnessFadeTimer), 1);
  EXPECT_EQ(word(o, wram::Palette_QueueWrite), c.queued ? 5 : 3);
  if (c.queued) {
    EXPECT_EQ(word(o, wram::Palette_UploadQueue + 12), 0x00E2);
    EXPECT_EQ(word(o, wram::Palette_UploadQueue + 14), 0x817F);
    EXPECT_EQ(word(o, wram::Palette_UploadQueue + 16), 0x0122);
    EXPECT_EQ(word(o, wram::Palette_UploadQueue + 18), 0xA17F);
  }
}

TEST(PaletteEffectDriver, QueuesTheHeldLinesAfterTheSequencer) {
  qel_test::each_case_and_entry_state(kDriverCases, [&](const DriverCase& c, const qel_test::EntryState& e) {
    qel_test::reset_runtime();
    DiffHarness h;
    image(h, true);
    h.on_start(qel_test::entered(e, [&c](CpuState&) { put_driver_case(c); }));
    const MachineOutcome o = run_both(h, kDriver);
    EXPECT_EQ(logged(o), std::vector<uint16_t>{0xB011});
    expect_driver_case(o, c);
    // From the pattern: the step's three bytes, what the sequencer's
    // stand-in writes, and the queuing's entries, its write index $1AD1 and
    // its "mask being shifted" at DP $76.
    if (&e == &qel_test::kEntryStates[0]) {
      qel_test::expect_declared_changes(
          h, kDriver,
          {.results = {qel_test::wram_cells(wram::Screen_Brightness, 3), qel_test::wram_cells(wram::Screen_PalettePending),
                       qel_test::wram_cells(wram::Screen_EffectState), qel_test::wram_cells(wram::Palette_UploadQueue, 64),
                       qel_test::wram_cells(wram::Palette_QueueWrite)},
           .scratch = {qel_test::dp_cells(0x76)}});
    }
  });
}

// The same driver with the real flash sequencer registered, its schedules
// empty at the frame and its flash fade at its target: in storm mode it makes no flash
// and starts no sound, in the stepped fade it moves nothing, so the queue
// follows the effect state and the pending image alone (the rows whose
// sequencer stand-in changed nothing).
TEST(PaletteEffectDriver, QueuesTheHeldLinesAfterTheRealSequencer) {
  for (const DriverCase& c : kDriverCases) {
    if (c.flash_or != 0 || c.flash_and != 0xFFFF) continue;
    SCOPED_TRACE(c.name);
    qel_test::reset_runtime();
    DiffHarness h;
    place_fades(h);
    qel_test::place_listings(h, {&qel_listing::fades_flash_sequencer}, kSequencerRoutines);
    // The sound starts keep "X and the processor flags ... around the send"
    // and return nothing: A and Y spoiled.
    const unsigned sound = qel_test::kSpoilA | qel_test::kSpoilY;
    qel_test::place_stubs(h, {log_stub(0xBFFAF6, 0xFAF6, false, "", false, sound),
                              log_stub(0xBFFB27, 0xFB27, false, "", false, sound), log_stub(0x81CF9F, 0xCF9F)});
    h.on_start([&c](CpuState&) {
      put_driver_case(c);
      // Frame 2: an even frame whose schedule words and the previous
      // frame's (at offsets 2 and 1) are 0; at frame 0 the previous frame's
      // word at offset $FF would take the byte behind the schedule.
      put_word(0x7E0028, 0x0002);
      put_word(0x7E1DFD, 0x0010);
      put_word(0x7E1DFF, 0x0010);
    });
    const MachineOutcome o = run_both(h, kDriver);
    EXPECT_EQ(logged(o), std::vector<uint16_t>{});
    EXPECT_EQ(word(o, 0x1DFF), 0x0010);
    EXPECT_EQ(word(o, wram::Screen_EffectState), c.state);
    expect_driver_case(o, c);
  }
}

TEST(PaletteEffectDriver, DeadlinesEndAsTheWholeRun) {
  qel_test::reset_runtime();
  DiffHarness h;
  image(h, true);
  h.on_start([](CpuState&) {
    put_word(0x7E0000 + wram::Screen_Brightness, 0x8103);
    put_word(0x7E0000 + wram::Screen_PalettePending, 1);
    put_word(0x7E0602, 0xFFFF);
    put_word(0x7E0000 + wram::Fade_SpritePaletteMask, 0xFF00);
  });
  std::vector<uint64_t> offsets = qel_test::offsets_every(60, 3000);
  EXPECT_EQ(expect_same_when_cut(h, kDriver, offsets).front(), kDriver);
  EXPECT_EQ(expect_same_when_cut(h, kStep, {0, 40, 100, 200}).front(), kStep);
  EXPECT_EQ(expect_same_when_cut(h, kStepAndFlash, {0, 40, 100, 200}).front(), kStepAndFlash);
}

}  // namespace
