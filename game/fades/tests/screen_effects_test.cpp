// The screen-effect state machine: every transition of the value regime
// (level type 4) and the bit regime's darkening switch, layer-3 scroll
// counter and lightning spawn, each against the stated values; and 300 frames of each
// regime, driven through every request, identical through the bodies and
// the interpreter.
#include <functional>

#include "game/fades/tests/fades_fixture.h"
#include "testsupport/cut_every.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace fades_test;

constexpr uint32_t kMachine = 0x818F0E;

// The target loads: note their address, then leave $1DF5 = $1DF7 = $20 as a
// target load does. The actor spawn notes $802F and Y and reports no slot.
void place_callees(DiffHarness& h) {
  for (const uint32_t load : {0x80ABCFu, 0x80AB92u, 0x80A9DFu, 0x80AB3Au, 0x80AAF9u, 0x80AC0Bu}) {
    qel_test::place_stubs(h, {log_stub(load, static_cast<uint16_t>(load), false, "LDA #$0020\nSTA $1DF5\nSTA $1DF7")});
  }
  qel_test::place_stubs(h, {log_stub(0xB5802F, 0x802F, true, "PLP\nSEC\nPHP")});
  // Two sprite palettes in the ROM image, in slots 1 and 6.
  std::vector<uint16_t> colours;
  for (int i = 0; i < 30; ++i) colours.push_back(static_cast<uint16_t>(0x0421 * (i % 31) + i));
  h.place(qel_test::words_source(0xBC8200, colours));
}

void put_slots() {
  put_word(0x7E0000 + wram::Sprite_PaletteIds + 2, 0x8200);
  put_word(0x7E0000 + wram::Sprite_PaletteIds + 12, 0x821E);
  put_word(0x7E0000 + wram::Sprite_PaletteCounts + 2, 1);
  put_word(0x7E0000 + wram::Sprite_PaletteCounts + 12, 4);
}

// One call of the machine in a fresh harness, entered as `e`, from the level
// type, the frame counter and the current and requested effect given; `more`
// puts the rest of a case's start. With `declared`, the plain entry state's
// call also runs from the pattern and may change only that.
MachineOutcome run_machine(const qel_test::EntryState& e, uint16_t level_type, uint16_t counter, uint16_t current,
                           uint16_t request, const std::function<void()>& more = [] {},
                           const qel_test::DeclaredChanges* declared = nullptr) {
  qel_test::reset_runtime();
  DiffHarness h;
  place_fades(h);
  place_callees(h);
  h.on_start(qel_test::entered(e, [=](CpuState&) {
    put_word(0x7E0000 + wram::Level_Type, level_type);
    put_word(0x7E0000 + wram::FrameCounter, counter);
    put_word(0x7E0000 + wram::Screen_EffectState, current);
    put_word(0x7E0000 + wram::Screen_EffectRequested, request);
    more();
  }));
  if (declared != nullptr && &e == &qel_test::kEntryStates[0])
    qel_test::expect_declared_changes(h, kMachine, *declared, {.call_kind = kCallKindJsl});
  return run_both(h, kMachine, {.call_kind = kCallKindJsl});
}

// ---- value regime, one call ----

struct ValueCase {
  const char* name;
  uint16_t current, request, counter, position;
  uint16_t current_after, target_after;  // $1DF1, $1DF5
  std::vector<uint16_t> loads;
};

// $1DF5 is $1234 before each call, so "unchanged" shows.
const ValueCase kValueCases[] = {
    {"equal: nothing", 3, 3, 0x10, 0x20, 3, 0x1234, {}},
    {"odd frame: nothing", 0, 3, 0x11, 0x20, 0, 0x1234, {}},
    {"0 to 1, no load", 0, 1, 0x10, 0x20, 1, 0x0000, {}},
    {"0 to 2, no load", 0, 2, 0x10, 0x20, 2, 0x1234, {}},
    {"1 to 2, no load", 1, 2, 0x10, 0x20, 2, 0x1234, {}},
    {"0 to 3", 0, 3, 0x10, 0x20, 3, 0x0000, {0xA9DF}},
    {"2 to 3", 2, 3, 0x10, 0x20, 3, 0x0000, {0xA9DF}},
    {"0 to 4", 0, 4, 0x10, 0x20, 4, 0x0000, {0xAAF9}},
    {"3 to 4", 3, 4, 0x10, 0x20, 4, 0x0000, {0xAAF9}},
    {"0 to 5", 0, 5, 0x10, 0x20, 5, 0x0000, {0xAC0B}},
    {"4 to 5", 4, 5, 0x10, 0x20, 5, 0x0000, {0xAC0B}},
    {"1 to 0", 1, 0, 0x10, 0x20, 0, 0x0000, {0xABCF}},
    {"5 to 0", 5, 0, 0x10, 0x20, 0, 0x0000, {0xABCF}},
    {"2 to 1 stays", 2, 1, 0x10, 0x20, 2, 0x1234, {}},
    {"5 to 1 stays", 5, 1, 0x10, 0x20, 5, 0x1234, {}},
    {"3 to 2", 3, 2, 0x10, 0x20, 2, 0x0000, {0xAB92}},
    {"5 to 2", 5, 2, 0x10, 0x20, 2, 0x0000, {0xAB92}},
    {"4 to 3 stays, load", 4, 3, 0x10, 0x20, 4, 0x0000, {0xAB3A}},
    {"5 to 3 stays, load", 5, 3, 0x10, 0x20, 5, 0x0000, {0xAB3A}},
    {"5 to 4, fade not back: reverse", 5, 4, 0x10, 0x10, 5, 0x0020, {}},
    {"5 to 4, fade back", 5, 4, 0x10, 0x20, 4, 0x1234, {}},
    {"high bits count as above: to 1 stays", 0x8000, 1, 0x10, 0x20, 0x8000, 0x1234, {}},
    {"high bits count as above: to 3 loads $AB3A", 0x0100, 3, 0x10, 0x20, 0x0100, 0x0000, {0xAB3A}},
    {"request 6 ignored", 0, 6, 0x10, 0x20, 0, 0x1234, {}},
    {"request $0200 ignored", 0, 0x0200, 0x10, 0x20, 0, 0x1234, {}},
};

// What a value-regime call may change: the state $1DF1 and the fade target
// $1DF5; the colour stepping's current components, fade position $1DF7,
// colour-update word $1E01, packed colours and DP $4C; and the target
// loads' $1DF5/$1DF7.
const qel_test::DeclaredChanges kValueRegimeChanges{
    .results = {qel_test::wram_cells(wram::Screen_EffectState), qel_test::wram_cells(wram::Screen_EffectTable5),
                qel_test::wram_cells(wram::Screen_EffectParam7), qel_test::wram_cells(wram::Screen_PalettePending),
                qel_test::wram_cells(kCurrent, 0x300), qel_test::wram_cells(kPacked, 0x100)},
    .scratch = {qel_test::dp_cells(0x4C)}};

TEST(ScreenEffects, ValueRegimeTransitionsAsTheTableSays) {
  qel_test::each_case_and_entry_state(kValueCases, [&](const ValueCase& c, const qel_test::EntryState& e) {
    const MachineOutcome o = run_machine(
        e, 4, c.counter, c.current, c.request,
        [&c] {
          put_word(0x7E0000 + wram::Screen_EffectTable5, 0x1234);
          put_word(0x7E0000 + wram::Screen_EffectParam7, c.position);
        },
        &kValueRegimeChanges);
    EXPECT_EQ(word(o, wram::Screen_EffectState), c.current_after);
    EXPECT_EQ(word(o, wram::Screen_EffectRequested), c.request);
    EXPECT_EQ(word(o, wram::Screen_EffectTable5), c.target_after);
    EXPECT_EQ(logged(o), c.loads);
  });
}

// ---- bit regime, one call ----

TEST(ScreenEffects, BitOneSwitchesOnlyOnEveryEighthFrame) {
  struct Case {
    const char* name;
    uint16_t current, request, counter;
    uint16_t current_after, fd_after, mask_after;
  };
  const Case cases[] = {
      {"turn on at counter ...111", 0, 2, 0x0017, 2, 0x0000, 0x4200},
      {"not at counter ...011", 0, 2, 0x0013, 0, 0x5555, 0x0000},
      {"not at counter ...110", 0, 2, 0x0016, 0, 0x5555, 0x0000},
      {"turn off", 2, 0, 0x00FF, 0, 0x0020, 0x4200},
      {"both have it", 2, 2, 0x0007, 2, 0x5555, 0x0000},
  };
  qel_test::each_case_and_entry_state(cases, [&](const Case& c, const qel_test::EntryState& e) {
    const MachineOutcome o = run_machine(e, 1, c.counter, c.current, c.request, [] {
      put_slots();
      put_word(0x7E0000 + wram::Screen_EffectParamFD, 0x5555);
    });
    EXPECT_EQ(word(o, wram::Screen_EffectState), c.current_after);
    EXPECT_EQ(word(o, wram::Screen_EffectParamFD), c.fd_after);
    EXPECT_EQ(word(o, wram::Fade_SpritePaletteMask), c.mask_after);
    const bool switched = c.mask_after != 0;
    EXPECT_EQ(word(o, wram::Sprite_PaletteCounts + 2), switched ? 2 : 1);
    EXPECT_EQ(word(o, wram::Sprite_PaletteCounts + 12), switched ? 5 : 4);
    if (switched) {
      EXPECT_EQ(o.db, 0xBC);
    }
    // Turning on copies the ROM colours (darkening); turning off the WRAM copy's.
    if (c.current_after == 2 && c.current == 0) {
      EXPECT_EQ(word_at(o, kCurrent + 6 * 129), 0x0000);  // $BC:8200 = 0
    }
    if (c.current == 2 && c.request == 0) {
      EXPECT_EQ(word_at(o, kDelta + 6 * 129), 0x0000);
    }
  });
}

TEST(ScreenEffects, BitTwoSpawnsTheLightningOnce) {
  struct Case {
    const char* name;
    uint16_t current, request;
    uint16_t current_after;
    std::vector<uint16_t> log;
  };
  const Case cases[] = {
      {"turned on", 0, 4, 4, {0x802F, 0x8DA7}},
      {"already on", 4, 4, 4, {}},
      {"on in the state only: stays", 4, 0, 4, {}},
      {"with bit 9 in the request", 0, 0x0204, 4, {0x802F, 0x8DA7}},
  };
  qel_test::each_case_and_entry_state(cases, [&](const Case& c, const qel_test::EntryState& e) {
    // Bit 0 neither requested nor on: only the state changes.
    const qel_test::DeclaredChanges d{.results = {qel_test::wram_cells(wram::Screen_EffectState)}};
    const MachineOutcome o = run_machine(e, 0, 1, c.current, c.request, [] {}, &d);
    EXPECT_EQ(word(o, wram::Screen_EffectState), c.current_after);
    EXPECT_EQ(logged(o), c.log);
  });
}

TEST(ScreenEffects, TurningTheScrollOnStartsTheCounterAfresh) {
  // Bit 0 requested again after an effect that ended with the counter left
  // at $2F8: the turn-on clears it first, so the first frame gives 8.
  struct Case {
    const char* name;
    uint16_t left;
  };
  const Case cases[] = {{"left at $2F8", 0x2F8}, {"left at $100", 0x100}, {"left at $FFF8", 0xFFF8}};
  qel_test::each_case_and_entry_state(cases, [&](const Case& c, const qel_test::EntryState& e) {
    const MachineOutcome o = run_machine(e, 0, 1, 0, 1, [&c] {
      put_word(0x7E0000 + wram::Screen_EffectTable5, c.left);
      put_word(0x7E0000 + wram::Screen_EffectParam7, 0xFFFF);
      put_word(0x7E0000 + wram::Screen_EffectBg3X, 0x24);
    });
    EXPECT_EQ(word(o, wram::Screen_EffectState), 1);
    EXPECT_EQ(word(o, wram::Screen_EffectTable5), 8);
    EXPECT_EQ(word(o, wram::Screen_EffectParam7), 0x1F7);
    EXPECT_EQ(word(o, wram::Screen_EffectBg3X), 0x2A);
  });
}

// ---- what the callees see ----

// The machine's listing alone, each callee a stub that notes the state
// $1DF1 and the word it is run with ($1DF5 for the colour work, $1DFD for
// the sprite-palette fades, Y for the spawn): the stores made before a call
// are in memory when it runs, the ones after it are not.
TEST(ScreenEffects, CalleesSeeTheStoresMadeBeforeThem) {
  const qel_test::RoutineRow rows[] = {
#include "game/fades/fades_screen_effects.routine_rows.inc"
  };
  const qel_test::Logged state = qel_test::log_word(0x7E1DF1);
  const qel_test::Logged target = qel_test::log_word(0x7E1DF5);
  const qel_test::Logged sprite_target = qel_test::log_word(0x7E1DFD);
  struct Case {
    const char* name;
    uint16_t level_type, counter, current, request;
    std::vector<uint16_t> log;  // each call: its tag, then $1DF1 and its second word
  };
  const Case cases[] = {
      {"0 from 1", 4, 0x10, 1, 0, {0x927E, 1, 0x1234, 0xABCF, 0, 0x1234}},
      {"2 from 3", 4, 0x10, 3, 2, {0x927E, 3, 0x1234, 0xAB92, 2, 0x1234}},
      {"3 from 1", 4, 0x10, 1, 3, {0x927E, 1, 0x1234, 0xA9DF, 3, 0x1234}},
      {"3 from 5", 4, 0x10, 5, 3, {0x927E, 5, 0x1234, 0xAB3A, 5, 0x1234}},
      {"4 from 2", 4, 0x10, 2, 4, {0x927E, 2, 0x1234, 0xAAF9, 4, 0x1234}},
      {"5 from 1", 4, 0x10, 1, 5, {0x927E, 1, 0x1234, 0xAC0B, 5, 0x1234}},
      {"odd frame: the stepping only", 4, 0x11, 1, 5, {0x927E, 1, 0x1234}},
      {"darkening on, then the lightning", 1, 0x17, 0, 6, {0xD06A, 2, 0x0000, 0x802F, 6, 0x8DA7}},
      {"darkening off", 1, 0x0F, 2, 0, {0xB324, 0, 0x0020}},
  };
  qel_test::each_case_and_entry_state(cases, [&](const Case& c, const qel_test::EntryState& e) {
    qel_test::reset_runtime();
    DiffHarness h;
    h.place(qel_listing::fades_screen_effects);
    qel_test::add_routines(h, rows);
    std::vector<qel_test::Stub> stubs = {
        {.at = 0x81927E, .near = true, .logs = {state, target}, .spoils = qel_test::kSpoilAll},
        // The darkening and the sprite colours' fade return with the data bank $BC.
        {.at = 0x81D06A, .logs = {state, sprite_target}, .work = " PEA $BCBC; PLB; PLB", .spoils = qel_test::kSpoilAll},
        {.at = 0xB6B324, .logs = {state, sprite_target}, .work = " PEA $BCBC; PLB; PLB", .spoils = qel_test::kSpoilAll},
        {.at = 0xB5802F, .logs = {state, qel_test::kLogY}, .spoils = qel_test::kSpoilAll},
    };
    for (const uint32_t load : {0x80ABCFu, 0x80AB92u, 0x80A9DFu, 0x80AB3Au, 0x80AAF9u, 0x80AC0Bu}) {
      stubs.push_back({.at = load, .logs = {state, target}, .work = " LDA #$0020; STA $1DF5; STA $1DF7",
                       .spoils = qel_test::kSpoilAll});
    }
    qel_test::place_stubs(h, stubs);
    h.on_start(qel_test::entered(e, [&c](CpuState&) {
      put_word(0x7E0000 + wram::Level_Type, c.level_type);
      put_word(0x7E0000 + wram::FrameCounter, c.counter);
      put_word(0x7E0000 + wram::Screen_EffectState, c.current);
      put_word(0x7E0000 + wram::Screen_EffectRequested, c.request);
      put_word(0x7E0000 + wram::Screen_EffectTable5, 0x1234);
      put_word(0x7E0000 + wram::Screen_EffectParam7, 0x10);
      put_word(0x7E0000 + wram::Screen_EffectParamFD, 0x5555);
    }));
    const MachineOutcome o = run_both(h, kMachine, {.call_kind = kCallKindJsl});
    EXPECT_EQ(logged(o), c.log);
  });
}

// ---- the sound schedule behind the machine ----

// The flash sequencer's sound schedule, $81:907E-$81:917D, is the player's
// data: with any bytes there the machine runs to its return as before.
TEST(ScreenEffects, RunsWithTheSoundScheduleInPlace) {
  struct Case {
    const char* name;
    uint16_t level_type, counter, current, request, counter_word;
    uint16_t current_after, counter_after;
    std::vector<uint16_t> log;
  };
  const Case cases[] = {
      {"lightning spawned", 0, 1, 0, 4, 0, 4, 0, {0x802F, 0x8DA7}},
      {"scroll ends, the lightning stays", 0, 1, 5, 4, 0x2F8, 4, 0x2F8, {}},
      {"scroll runs", 0, 1, 1, 1, 0x1F8, 1, 0x100, {}},
      {"darkening off", 1, 0x17, 2, 0, 0, 0, 0, {}},
      {"value regime, load", 4, 0x10, 0, 5, 0x1234, 5, 0, {0xAC0B}},
  };
  qel_test::each_case_and_entry_state(cases, [&](const Case& c, const qel_test::EntryState& e) {
    for (const uint8_t fill : {0x00, 0x80, 0xFF}) {
      SCOPED_TRACE(fill);
      qel_test::reset_runtime();
      DiffHarness h;
      place_fades(h);
      place_callees(h);
      for (uint32_t i = 0; i < 256; ++i) h.rom().put8(0x81907E + i, static_cast<uint8_t>(i & 1 ? fill : ~fill));
      h.on_start(qel_test::entered(e, [&c](CpuState&) {
        put_slots();
        put_word(0x7E0000 + wram::Level_Type, c.level_type);
        put_word(0x7E0000 + wram::FrameCounter, c.counter);
        put_word(0x7E0000 + wram::Screen_EffectState, c.current);
        put_word(0x7E0000 + wram::Screen_EffectRequested, c.request);
        put_word(0x7E0000 + wram::Screen_EffectTable5, c.counter_word);
      }));
      const MachineOutcome o = run_both(h, kMachine, {.call_kind = kCallKindJsl});
      EXPECT_EQ(word(o, wram::Screen_EffectState), c.current_after);
      EXPECT_EQ(word(o, wram::Screen_EffectTable5), c.counter_after);
      EXPECT_EQ(logged(o), c.log);
    }
  });
}

// ---- many frames ----

// Frames from counter $06 = 0 on: in level type 4 the vertical blank's part
// (the upload clears $1E01; 2 becomes 1 under request 1; 4 becomes 3 under
// request 3 while $1DF5 is not $20); then, as a placed object of the frame's
// logic part would, the request of frame f from the table at $7F:5000 + 2f
// ($FFFF keeps it); the machine; a snapshot of $1DF1-$1E02
// at $7F:A000 + 32 f (clear of the stubs' log); the next counter. $02 = frames.
const char* const kFrames = R"(
  org $81:F000
  frame: LDA $32
  CMP #$0004
  BNE no_vb
  LDA $1E01
  BPL vb1
  STZ $1E01
  vb1: LDA $1DF1
  CMP #$0002
  BNE vb2
  LDA $1DF3
  CMP #$0001
  BNE vb2
  STA $1DF1
  vb2: LDA $1DF1
  CMP #$0004
  BNE no_vb
  LDA $1DF3
  CMP #$0003
  BNE no_vb
  LDA $1DF5
  CMP #$0020
  BEQ no_vb
  LDA #$0003
  STA $1DF1
  no_vb: LDA $06
  ASL A
  TAX
  LDA $7F:5000,X
  CMP #$FFFF
  BEQ keep
  STA $1DF3
  keep: JSL $81:8F0E
  LDA $06
  ASL A
  ASL A
  ASL A
  ASL A
  ASL A
  TAX
  LDY #$0000
  snap: LDA $1DF1,Y
  STA $7F:A000,X
  INX
  INX
  INY
  INY
  CPY #$0012
  BNE snap
  INC $28
  INC $06
  LDA $06
  CMP $02
  BNE frame
  RTS
)";

constexpr int kRunFrames = 300;

struct Segment {
  uint16_t request;
  int frames;
};

struct FrameRun {
  std::vector<uint16_t> requests;  // per frame, $FFFF = keep
};

FrameRun script(const std::vector<Segment>& segments) {
  FrameRun run;
  for (const Segment& s : segments) {
    run.requests.push_back(s.request);
    for (int i = 1; i < s.frames; ++i) run.requests.push_back(0xFFFF);
  }
  run.requests.resize(kRunFrames, 0xFFFF);
  return run;
}

struct Snapshot {
  uint16_t current, request, first, second, third;
};
Snapshot snapshot(const MachineOutcome& o, int f) {
  const uint32_t at = 0x7FA000 + 32 * f;
  return {word_at(o, at), word_at(o, at + 2), word_at(o, at + 4), word_at(o, at + 6), word_at(o, at + 8)};
}

// The frames of `run` on a level of `level_type`, with the bodies and without.
MachineOutcome run_frames(const FrameRun& run, uint16_t level_type) {
  auto image = [](DiffHarness& h, bool with_bodies) {
    place_fades(h, with_bodies);
    place_callees(h);
    h.place(kFrames);
  };
  auto start = [&run, level_type](CpuState&) {
    put_slots();
    put_word(0x7E0000 + wram::Level_Type, level_type);
    put_word(0x7E0000 + wram::Screen_EffectParam7, level_type == 4 ? 0x20 : 0xFFFF);
    put_word(0x7E0000 + wram::Screen_EffectBg3X, level_type == 4 ? 0 : 0x24);
    put_word(0x7E0002, kRunFrames);
    for (int f = 0; f < kRunFrames; ++f) put_word(0x7F5000 + 2 * f, run.requests[f]);
    for (int n = 0; n < 240; ++n) put_word(kDelta + 6 * n, static_cast<uint16_t>(n));
  };
  return drive_with_and_without_bodies(image, start, 0x81F000);
}

TEST(ScreenEffects, ValueRegimeThreeHundredFramesThroughEveryRequest) {
  // Each request held long enough for its transition; the comments give the
  // transition the segment makes (from the state the previous one left).
  const FrameRun run = script({
      {1, 4},  {2, 4},  {1, 6},  {0, 4},  {2, 4},   {3, 4},  {2, 4},  {4, 4},   // 0-1-2-(1 by VBlank)-0-2-3-2-4
      {3, 6},  {4, 4},  {2, 4},  {5, 4},  {3, 8},   {5, 30}, {4, 40},           // 4-(3 by VBlank)-4-2-5-5 loads-5-4 after the fade back
      {1, 4},  {5, 4},  {1, 4},  {0, 4},  {3, 4},   {1, 4},  {5, 4},  {0, 4},   // 4 stays-5-stays-0-3-stays-5-0
      {4, 4},  {0, 4},  {5, 4},  {2, 4},  {0, 4},   {1, 4},  {3, 4},  {1, 4},   // 0-4-0-5-2-0-1-3-3 stays
      {4, 4},  {1, 4},  {5, 4},  {6, 6},  {0x200, 6}, {0, 4}, {3, 5}, {4, 5},   // 3-4-stays-5-ignored-ignored-0-3-4
      {0, 60},
  });
  const MachineOutcome compiled = run_frames(run, 4);
  ASSERT_TRUE(compiled.finished);

  // The states the transitions pass through, in order, without repeats.
  std::vector<uint16_t> states;
  for (int f = 0; f < kRunFrames; ++f) {
    const uint16_t s = snapshot(compiled, f).current;
    if (states.empty() || states.back() != s) states.push_back(s);
  }
  EXPECT_EQ(states, (std::vector<uint16_t>{1, 2, 1, 0, 2, 3, 2, 4, 3, 4, 2, 5, 4, 5, 0, 3, 5, 0, 4, 0, 5, 2, 0,
                                           1, 3, 4, 5, 0, 3, 4, 0}));
  // The target loads, consecutive repeats merged.
  std::vector<uint16_t> loads;
  int ab3a_in_a_row = 0, most_ab3a = 0;
  for (const uint16_t l : logged(compiled)) {
    ab3a_in_a_row = l == 0xAB3A ? ab3a_in_a_row + 1 : 0;
    most_ab3a = std::max(most_ab3a, ab3a_in_a_row);
    if (loads.empty() || loads.back() != l) loads.push_back(l);
  }
  EXPECT_EQ(loads, (std::vector<uint16_t>{0xABCF, 0xA9DF, 0xAB92, 0xAAF9, 0xAB3A, 0xAAF9, 0xAB92, 0xAC0B, 0xAB3A,
                                          0xAC0B, 0xABCF, 0xA9DF, 0xAC0B, 0xABCF, 0xAAF9, 0xABCF, 0xAC0B, 0xAB92,
                                          0xABCF, 0xA9DF, 0xAAF9, 0xAC0B, 0xABCF, 0xA9DF, 0xAAF9, 0xABCF}));
  EXPECT_EQ(most_ab3a, 4);  // request 3 under state 5: a load on each of the segment's even frames
  // Request 4 under state 5 at frame 90 with the fade 16 steps in: the fade
  // runs back (odd frames 91-121) and the next even frame stores 4.
  EXPECT_EQ(snapshot(compiled, 90).first, 0x20);
  EXPECT_EQ(snapshot(compiled, 90).second, 0x10);
  EXPECT_EQ(snapshot(compiled, 121).current, 5);
  EXPECT_EQ(snapshot(compiled, 121).second, 0x20);
  EXPECT_EQ(snapshot(compiled, 122).current, 4);
}

TEST(ScreenEffects, BitRegimeThreeHundredFramesThroughEveryRequest) {
  const FrameRun run = script({
      {0x0001, 40},  // the scroll comes in and loops
      {0x0003, 16},  // darkening on (at the next counter ...111)
      {0x0007, 10},  // lightning
      {0x0205, 20},  // bit 9 as the flash sets it; darkening off
      {0x0004, 60},  // scroll goes out
      {0x0001, 20},  // in again
      {0x0000, 134},
  });
  const MachineOutcome compiled = run_frames(run, 1);
  ASSERT_TRUE(compiled.finished);

  // The stated scroll counter: 8 after the first frame, $100 after 32,
  // looping below $200 while requested.
  EXPECT_EQ(snapshot(compiled, 0).first, 8);
  EXPECT_EQ(snapshot(compiled, 0).second, 0x1F7);
  EXPECT_EQ(snapshot(compiled, 0).third, 0x2A);
  EXPECT_EQ(snapshot(compiled, 31).first, 0x100);
  EXPECT_EQ(snapshot(compiled, 31).second, 0xFF);
  EXPECT_EQ(snapshot(compiled, 31).third, 0x2C);
  for (int f = 0; f < 86; ++f) EXPECT_LT(snapshot(compiled, f).first, 0x200) << f;
  // Darkening on at counter 47 (the first ...111 after frame 40), off at 71.
  EXPECT_EQ(snapshot(compiled, 46).current & 2, 0);
  EXPECT_EQ(snapshot(compiled, 47).current & 2, 2);
  EXPECT_EQ(snapshot(compiled, 70).current & 2, 2);
  EXPECT_EQ(snapshot(compiled, 71).current & 2, 0);
  // One spawn for the lightning, and bit 2 stays in the state.
  EXPECT_EQ(logged(compiled), (std::vector<uint16_t>{0x802F, 0x8DA7}));
  EXPECT_EQ(snapshot(compiled, kRunFrames - 1).current & 4, 4);
  // Withdrawn at frame 86: the counter climbs through $200-$2F8 and the
  // effect ends with $1DF7 = $FFFF and $1DF9 = $24.
  int ended = -1;
  for (int f = 86; f < 146; ++f) {
    const Snapshot s = snapshot(compiled, f);
    if ((s.current & 1) == 0) {
      ended = f;
      EXPECT_EQ(s.second, 0xFFFF);
      EXPECT_EQ(s.third, 0x24);
      break;
    }
    EXPECT_EQ(s.second, (s.first ^ ((s.first & 0x200) ? 0x100 : 0)) ^ 0x1FF);
  }
  EXPECT_GT(ended, 86);
}

TEST(ScreenEffects, ScrollCounterLeavesAfterThirtyThreeFramesFrom1F8) {
  qel_test::reset_runtime();
  DiffHarness h;
  place_fades(h);
  place_callees(h);
  h.place(frames_source(0x81F200, 0x0021, "JSL $81:8F0E"));
  for (const int frames : {32, 33}) {
    SCOPED_TRACE(frames);
    h.rom().put16(0x81F201, static_cast<uint16_t>(frames));
    h.on_start([](CpuState&) {
      put_word(0x7E0000 + wram::Level_Type, 0);
      put_word(0x7E0000 + wram::Screen_EffectState, 1);
      put_word(0x7E0000 + wram::Screen_EffectRequested, 0);
      put_word(0x7E0000 + wram::Screen_EffectTable5, 0x1F8);
      put_word(0x7E0000 + wram::FrameCounter, 1);
    });
    const MachineOutcome o = run_both(h, 0x81F200, {}, false);
    if (frames == 32) {
      EXPECT_EQ(word(o, wram::Screen_EffectState), 1);
      EXPECT_EQ(word(o, wram::Screen_EffectTable5), 0x2F8);
      EXPECT_EQ(word(o, wram::Screen_EffectParam7), 0x207);
      EXPECT_EQ(word(o, wram::Screen_EffectBg3X), 0x2A);
    } else {
      EXPECT_EQ(word(o, wram::Screen_EffectState), 0);
      EXPECT_EQ(word(o, wram::Screen_EffectTable5), 0x2F8);  // left as it was
      EXPECT_EQ(word(o, wram::Screen_EffectParam7), 0xFFFF);
      EXPECT_EQ(word(o, wram::Screen_EffectBg3X), 0x24);
    }
  }
  // The last frame alone from the pattern ($2F8 steps to $300 and ends the
  // effect): the state, the scroll and the screen base change; the counter
  // keeps its word.
  h.on_start([](CpuState&) {
    put_word(0x7E0000 + wram::Level_Type, 0);
    put_word(0x7E0000 + wram::Screen_EffectState, 1);
    put_word(0x7E0000 + wram::Screen_EffectRequested, 0);
    put_word(0x7E0000 + wram::Screen_EffectTable5, 0x2F8);
    put_word(0x7E0000 + wram::FrameCounter, 1);
  });
  qel_test::expect_declared_changes(
      h, kMachine,
      {.results = {qel_test::wram_cells(wram::Screen_EffectState), qel_test::wram_cells(wram::Screen_EffectParam7),
                   qel_test::wram_cells(wram::Screen_EffectBg3X)}},
      {.call_kind = kCallKindJsl});
}

TEST(ScreenEffects, DeadlinesEndAsTheWholeRun) {
  struct Case {
    const char* name;
    uint16_t level_type, current, request, counter;
  };
  const Case cases[] = {
      {"value regime, load", 4, 0, 5, 0x10},
      {"value regime, step", 4, 5, 5, 0x11},
      {"bit regime, darkening on", 1, 1, 7, 0x17},
      {"bit regime, darkening off", 1, 3, 1, 0x17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qel_test::reset_runtime();
    DiffHarness h;
    place_fades(h);
    place_callees(h);
    h.on_start([&c](CpuState&) {
      put_slots();
      put_word(0x7E0000 + wram::Level_Type, c.level_type);
      put_word(0x7E0000 + wram::FrameCounter, c.counter);
      put_word(0x7E0000 + wram::Screen_EffectState, c.current);
      put_word(0x7E0000 + wram::Screen_EffectRequested, c.request);
      put_word(0x7E0000 + wram::Screen_EffectParam7, 0x20);
    });
    std::vector<uint64_t> offsets = qel_test::offsets_every(900, 40000);
    EXPECT_EQ(expect_same_when_cut(h, kMachine, offsets, {.call_kind = kCallKindJsl}).front(), kMachine);
  }
}

}  // namespace
