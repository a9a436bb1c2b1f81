// The level start steps on a synthetic level table: the restart, start and
// re-entry steps and their loaders run as bodies against the interpreter on
// the same bytes, whole and cut by frame deadlines, and leave the level
// number, attribute word, restart request, sequencer, letters, state bits
// and calls that the steps state; from the sequencer's call of the current
// step, a level starts with every routine of the chain run natively.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "game/level_flow/tests/level_start_fixture.h"

namespace level_start_fixture {
namespace {

constexpr uint16_t kJunk = 0x0BAD;

// The levels of the table; attribute bit 0 marks a level that keeps no
// letters and names itself in DP $2E.
const std::vector<Level> kLevels = {
    {0x00, 0x0000}, {0x16, 0x0000}, {0x21, 0x0001}, {0x22, 0x0000}, {0x2A, 0x0041},
    {0x47, 0x0000}, {0x4C, 0x0001}, {0x68, 0x0000}, {0x90, 0x0001},
};
uint16_t attributes_of(uint16_t level) {
  for (const Level& l : kLevels)
    if (l.number == level) return l.attributes;
  ADD_FAILURE() << "no level " << level;
  return 0;
}

class LevelStartTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    place_start_chain(h);
    place_levels(h, kLevels);
    place_step_table(h, {0x827B, kFrameStepAddress & 0xFFFF, 0x82CF, kFrameStepAddress & 0xFFFF, 0, 0, 0, 0, 0});
  }
};

struct StartCase {
  const char* name;
  uint16_t request, level, restart_byte, destination;
  uint16_t switch_bit = 0;  // $05EB
  uint16_t started;          // the level the reference says starts
};

// The calls of the steps and loaders themselves (the spawn and the init
// finish are represented by their first calls).
const std::vector<uint16_t> kStepCalls = {kVramClear,  kRamReset,   kPictureInit, kLevelSwitch, kDrawOrder,
                                          kWramClears, kMusic,      kTheme,       kThemeEffect, kPalette,
                                          kTemplate,   kItemRecords, kHideOam};
std::vector<uint16_t> step_calls(const MachineOutcome& o) {
  std::vector<uint16_t> v;
  for (uint16_t id : call_ids(o)) {
    bool keep = false;
    for (uint16_t k : kStepCalls) keep |= k == id;
    if (keep && !(id == kTemplate && !v.empty() && v.back() == kTemplate)) v.push_back(id);
  }
  return v;
}

// The words a case's run starts from besides its own: the collected letters
// and status, the sequencer on its step, and (for the start step) the level
// type and the persistence level cleared.
struct StartWords {
  uint16_t letters, status, list, index, routine;
  bool type_and_persist = false;
};
void start_case(DiffHarness& h, const StartCase& c, StartWords w) {
  h.on_start([c, w](CpuState&) {
    set16(wram::Level_Number, c.level);
    set16(kDestination, c.destination);
    set16(wram::Level_StartProgressCheck, c.request);
    qel_test::set_wram8(kRestartLevels + c.level, static_cast<uint8_t>(c.restart_byte));
    set16(kRestartArg, kJunk);
    set16(wram::Player_LeftBoundOn, c.switch_bit);
    set16(wram::Level_CollectedLetters, w.letters);
    set16(wram::Level_StatusFlags, w.status);
    set16(wram::Game_StepList, w.list);
    set16(wram::Game_StepIndex, w.index);
    set16(wram::Game_StepRoutine, w.routine);
    if (w.type_and_persist) {
      set16(wram::Level_Type, 0);
      set16(kPersistLevel, 0);
    }
    set16(0x1000, kJunk);  // work RAM that the start step's reset clears
  });
}

TEST_F(LevelStartTest, StartStepChoosesLoadsAndAdvancesTheSequencer) {
  const StartCase cases[] = {
      {"map entry, no checkpoint: the map level itself", 1, 0x22, 0x22, 0x90, 0, 0x22},
      {"map entry, restart byte 0: level $16", 1, 0x22, 0x00, 0x90, 0, 0x16},
      {"no map entry: the destination", 0, 0x22, 0x2A, 0x21, 0, 0x21},
      {"checkpoint level differs from the destination", 1, 0x22, 0x2A, 0x90, 0, 0x2A},
      {"no destination: level $16", 0, 0x22, 0x22, 0x00, 0, 0x16},
      {"level $68 takes three more palettes", 0, 0x22, 0x22, 0x68, 0, 0x68},
      {"level $47 switched to $4C", 0, 0x22, 0x22, 0x47, 1, 0x4C},
      {"level $47 without the switch bit", 0, 0x22, 0x22, 0x47, 0, 0x47},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    start_case(h, c, {.letters = 0xFFFF, .status = 0xFFFF, .list = 0x81E3, .index = 0, .routine = 0x827B,
                      .type_and_persist = true});
    const MachineOutcome o = qel_test::run_both(h, kStartStep);
    // the level chosen before the switch of the full load: its attributes
    const uint16_t chosen = c.started == 0x4C ? 0x47 : c.started;
    EXPECT_EQ(word(o, wram::Level_Number), c.started);
    EXPECT_EQ(word(o, wram::Level_StartProgressCheck), 0);
    EXPECT_EQ(word(o, wram::Level_Mode), attributes_of(chosen));
    EXPECT_EQ(word(o, kRestartArg), (attributes_of(c.destination) & 1) ? c.destination : kJunk);
    EXPECT_EQ(word(o, kDestination), c.destination);
    EXPECT_EQ(word(o, 0x1000), 0);
    // the letters and state bits of the per-level reset and init finish
    EXPECT_EQ(word(o, wram::Level_CollectedLetters), (attributes_of(chosen) & 1) ? 0x0000 : 0x001F);
    EXPECT_EQ(word(o, wram::Level_StatusFlags), 0xFFFF & ~0x203C & ~0x0040);
    // the sequencer moved one step on; NMI and the joypad read back on
    EXPECT_EQ(word(o, wram::Game_StepIndex), 1);
    EXPECT_EQ(word(o, wram::Game_StepRoutine), kFrameStepAddress & 0xFFFF);
    EXPECT_EQ(word(o, wram::Game_StepList), 0x81E3);
    EXPECT_EQ(o.cpu_registers[2], 1);  // NMI enable
    EXPECT_EQ(o.cpu_registers[7], 1);  // automatic joypad read
    EXPECT_EQ(qel_test::writes_to(o, 0x2100), (std::vector<uint8_t>{0x8F}));
    // The level start records come back with "DB = $B8: the routine sets the
    // data bank and does not restore it", and nothing after them sets it.
    EXPECT_EQ(o.db, 0xB8);
    // the calls in order, the palettes with their ids
    std::vector<uint16_t> palettes = {0x86F2};
    if (c.started == 0x68) palettes = {0x86F2, 0x8CCE, 0x8F80, 0x829E};
    std::vector<uint16_t> order = {kVramClear,  kRamReset, kPictureInit, kLevelSwitch,
                                   kDrawOrder,  kWramClears, kMusic, kTheme, kThemeEffect};
    order.insert(order.end(), palettes.size(), kPalette);
    order.insert(order.end(), {kTemplate, kItemRecords, kHideOam});
    EXPECT_EQ(step_calls(o), order);
    EXPECT_EQ(args_of(o, kPalette), palettes);
    qel_test::expect_declared_changes(h, kStartStep, chain_changes(true));
  }
}

TEST_F(LevelStartTest, ReentryStartsTheDestinationWithTheShortLoad) {
  const StartCase cases[] = {
      {"a level", 1, 0x22, 0x2A, 0x21, 0, 0x21},
      {"level $68: one palette only", 0, 0x22, 0x22, 0x68, 0, 0x68},
      {"level $47 is not switched", 0, 0x22, 0x22, 0x47, 1, 0x47},
      {"destination 0 starts level 0", 0, 0x22, 0x22, 0x00, 0, 0x00},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    start_case(h, c, {.letters = 0x00F5, .status = 0x0000, .list = 0x81E5, .index = 1, .routine = 0x82CF});
    const MachineOutcome o = qel_test::run_both(h, kReentryStep);
    EXPECT_EQ(word(o, wram::Level_Number), c.started);
    EXPECT_EQ(word(o, wram::Level_StartProgressCheck), c.request);  // not looked at
    EXPECT_EQ(word(o, wram::Level_Mode), attributes_of(c.destination));
    EXPECT_EQ(word(o, kRestartArg), (attributes_of(c.destination) & 1) ? c.destination : kJunk);
    EXPECT_EQ(word(o, 0x1000), kJunk);  // no work-RAM reset
    EXPECT_EQ(word(o, wram::Level_CollectedLetters), (attributes_of(c.destination) & 1) ? 0x0000 : 0x0015);
    EXPECT_EQ(word(o, wram::Game_StepIndex), 2);
    EXPECT_EQ(word(o, wram::Game_StepRoutine), kFrameStepAddress & 0xFFFF);
    EXPECT_EQ(o.cpu_registers[2], 1);
    EXPECT_EQ(qel_test::writes_to(o, 0x2100), (std::vector<uint8_t>{0x8F}));
    EXPECT_EQ(step_calls(o), (std::vector<uint16_t>{kDrawOrder, kWramClears, kMusic, kTheme, kThemeEffect, kPalette,
                                                    kTemplate, kItemRecords, kHideOam}));
    EXPECT_EQ(args_of(o, kPalette), (std::vector<uint16_t>{0x86F2}));
    qel_test::expect_declared_changes(h, kReentryStep, chain_changes(false));
  }
}

// The restart step clears its words whatever they held, sets $0565 and
// starts the list $81E5; nothing else is loaded.
TEST_F(LevelStartTest, RestartStepClearsItsWordsAndStartsTheSecondList) {
  const uint16_t dp_words[] = {0x28, 0x2A, 0x7E, 0x80};
  const uint16_t words[] = {0x0500, 0x0502, 0x0504, 0x0506, 0x1AF5, 0x1AFD, 0x1AFF, 0x1B01, 0x1DF1,
                            0x1DF3, 0x1DF5, 0x1E01, 0x1E15, 0x1E17};
  h.on_start([&](CpuState&) {
    for (uint16_t a : dp_words) set16(a, 0xA5A5);
    for (uint16_t a : words) set16(a, 0x5A5A);
    set16(0x1E19, 0x1234);  // the word after the last one cleared
    set16(wram::Level_ReturnNumber, 0xFFFF);
    set16(wram::Level_Number, 0x22);
    set16(kDestination, 0x21);
    set16(wram::Game_StepList, 0x81E3);
    set16(wram::Game_StepIndex, 3);
    set16(wram::Game_StepRoutine, 0x822E);
  });
  const MachineOutcome o = qel_test::run_both(h, kRestartStep);
  for (uint16_t a : dp_words) EXPECT_EQ(word(o, a), 0) << std::hex << a;
  for (uint16_t a : words) EXPECT_EQ(word(o, a), 0) << std::hex << a;
  EXPECT_EQ(word(o, 0x1E19), 0x1234);
  EXPECT_EQ(word(o, wram::Level_ReturnNumber), 0x0016);
  EXPECT_EQ(word(o, wram::Level_Number), 0x22);
  EXPECT_EQ(word(o, kDestination), 0x21);
  EXPECT_EQ(word(o, wram::Game_StepList), 0x81E5);
  EXPECT_EQ(word(o, wram::Game_StepIndex), 0);
  EXPECT_EQ(word(o, wram::Game_StepRoutine), kFrameStepAddress & 0xFFFF);  // the first word of the list
  EXPECT_EQ(o.cpu_registers[2], 1);
  EXPECT_EQ(o.cpu_registers[7], 1);
  EXPECT_TRUE(call_ids(o).empty());
  EXPECT_EQ(o.db, 0x80);
  // The words it clears, $0565, the sequencer; the two interrupt registers.
  qel_test::DeclaredChanges d{.results = {qel_test::wram_cells(wram::Level_ReturnNumber),
                                          qel_test::wram_cells(wram::Game_StepRoutine, 6)},
                              .io = {0x420C, 0x4200}};
  for (uint16_t a : dp_words) d.results.push_back(qel_test::dp_cells(static_cast<uint8_t>(a)));
  for (uint16_t a : words) d.results.push_back(qel_test::wram_cells(a));
  qel_test::expect_declared_changes(h, kRestartStep, with_start_log(d));
}

// The per-level reset on its own: draw order, cleared ranges, letters kept
// by attribute bit 0, $0579 bits 2-5 and 13 cleared.
TEST_F(LevelStartTest, PerLevelResetKeepsLettersByAttributeBitZero) {
  struct ResetCase {
    uint16_t attributes, letters, state, letters_after, state_after;
  };
  const ResetCase cases[] = {
      {0x0000, 0xFFFF, 0xFFFF, 0x001F, 0xDFC3},
      {0x0001, 0xFFFF, 0xFFFF, 0x0000, 0xDFC3},
      {0xFFFE, 0x0035, 0x203C, 0x0015, 0x0000},
      {0x0003, 0x001F, 0x1243, 0x0000, 0x1243},
  };
  for (const ResetCase& c : cases) {
    SCOPED_TRACE(c.attributes);
    h.on_start([c](CpuState&) {
      set16(wram::Level_Mode, c.attributes);
      set16(wram::Level_CollectedLetters, c.letters);
      set16(wram::Level_StatusFlags, c.state);
      for (int x = 0; x < 52; x += 2) set16(static_cast<uint16_t>(wram::Sprite_DrawOrder + x), kJunk);
    });
    const MachineOutcome o = qel_test::run_both(h, kLevelReset);
    EXPECT_EQ(word(o, wram::Level_CollectedLetters), c.letters_after);
    EXPECT_EQ(word(o, wram::Level_StatusFlags), c.state_after);
    for (int x = 0; x < 52; x += 2) EXPECT_EQ(word(o, static_cast<uint16_t>(wram::Sprite_DrawOrder + x)), x);
    EXPECT_EQ(call_ids(o), (std::vector<uint16_t>{kDrawOrder, kWramClears}));
    // The draw order (its stand-in's work), the letters, $0579 and the mask
    // in DP $4C.
    qel_test::expect_declared_changes(
        h, kLevelReset,
        with_start_log({.results = {qel_test::wram_cells(wram::Sprite_DrawOrder, 52),
                                    qel_test::wram_cells(wram::Level_CollectedLetters),
                                    qel_test::wram_cells(wram::Level_StatusFlags)},
                        .scratch = {qel_test::dp_cells(0x4C)}}));
  }
}

TEST_F(LevelStartTest, StepsEndTheSameWhenCut) {
  struct CutCase {
    const char* name;
    uint32_t entry;
    uint16_t request, destination;
  };
  const CutCase cases[] = {
      {"start step after a map entry", kStartStep, 1, 0x68},
      {"start step to the destination", kStartStep, 0, 0x47},
      {"re-entry step", kReentryStep, 0, 0x68},
      {"restart step", kRestartStep, 0, 0x21},
      {"full load", kFullLoad, 0, 0x68},
      {"short load", kShortLoad, 0, 0x21},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.name);
    h.on_start([c](CpuState& cpu) {
      set16(wram::Level_Number, c.destination);
      set16(kDestination, c.destination);
      set16(wram::Level_StartProgressCheck, c.request);
      qel_test::set_wram8(kRestartLevels + c.destination, 0x2A);
      set16(wram::Player_LeftBoundOn, 1);
      set16(wram::Level_CollectedLetters, 0xFFFF);
      set16(wram::Game_StepList, 0x81E3);
      set16(wram::Game_StepRoutine, 0x827B);
      cpu.a = c.destination;
    });
    expect_same_when_cut_through(h, c.entry, {0, 8, 100}, 16);
  }
}


// Three rounds of the sequencer's call of the current step: from the list
// the mode switch starts (start step, then the level's first frame step),
// and from the restart step (restart, re-entry, first frame step). Every
// step, loader, reset and the init finish run as bodies; the stand-ins of
// the routines without bodies run in the interpreter; the machine ends as
// in a run that interprets everything.
TEST(LevelStartSequence, LevelStartsFromTheSequencerWithNativeStepsLoadersResetAndInitFinish) {
  struct ChainCase {
    const char* name;
    uint16_t routine, list, index;
    std::vector<uint32_t> bodies;
    uint16_t level, step_index, frames;
  };
  const std::vector<uint32_t> spawn = {kSpawn, kBuddyCarry, kPriority, kQueueBack, kStartPoint,
                                       kPriority, kQueueBack, kStartPoint};
  auto chain = [&](std::vector<uint32_t> head, uint32_t load) {
    head.push_back(kAttributeLoad);
    head.push_back(load);
    head.push_back(kLevelReset);
    head.push_back(kForcedBlank);
    head.insert(head.end(), spawn.begin(), spawn.end());
    head.push_back(kInitFinish);
    head.push_back(kStartPalette);
    return head;
  };
  const ChainCase cases[] = {
      {"mode switch list: start step", 0x827B, 0x81E3, 0, chain({kStartStep}, kFullLoad), 0x2A, 1, 2},
      {"restart, then re-entry", 0x822E, 0x81E9, 3, chain({kRestartStep, kReentryStep}, kShortLoad), 0x21, 1, 1},
  };
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = [&](DiffHarness& h) {
      place_levels(h, kLevels);
      // the mode switch's list $81E3: start, frame; the restart's list $81E5: re-entry, frame
      const uint16_t frame = kFrameStepAddress & 0xFFFF;
      if (c.routine == 0x827B) place_step_table(h, {0x827B, frame, 0, 0, 0, 0, 0, 0, 0});
      else place_step_table(h, {0, 0x82CF, frame, 0, 0, 0, 0, 0, 0});
      h.on_start([c](CpuState&) {
        set16(wram::Level_Number, 0x22);
        set16(kDestination, 0x21);
        set16(wram::Level_StartProgressCheck, 1);
        qel_test::set_wram8(kRestartLevels + 0x22, 0x2A);
        set16(wram::Game_StepRoutine, c.routine);
        set16(wram::Game_StepList, c.list);
        set16(wram::Game_StepIndex, c.index);
        set16(wram::Game_CurrentPlayer, 1);
      });
    };
    qel_test::reset_runtime();
    DiffHarness reference;
    place_start_chain(reference, {}, false);
    image(reference);
    DiffHarness h;
    place_start_chain(h, {}, false);
    add_entered_chain(h);
    image(h);
    const MachineOutcome interpreted = reference.run(kDriver, {.way = qel_test::RunWay::Interpreted});
    entered().clear();
    const MachineOutcome native = h.run(kDriver, {.way = qel_test::RunWay::Interpreted});
    ASSERT_TRUE(native.finished);
    EXPECT_EQ(qel_test::outcome_diff(interpreted, native), "");
    EXPECT_EQ(entered(), c.bodies);
    EXPECT_LT(native.interpreted_instructions, interpreted.interpreted_instructions);
    EXPECT_EQ(word(native, wram::Level_Number), c.level);
    EXPECT_EQ(word(native, wram::Game_StepIndex), c.step_index);
    EXPECT_EQ(word(native, wram::Game_StepRoutine), kFrameStepAddress & 0xFFFF);
    EXPECT_EQ(args_of(native, kFrameStep).size(), c.frames);  // the first level frame's step was reached
    EXPECT_EQ(native.cpu_registers[2], 1);
  }
}

}  // namespace
}  // namespace level_start_fixture
