// Fixture of the level start tests: the start steps, loaders, init finish
// and player spawn with their bodies, the step sequencer of the boot code
// with its bodies, a synthetic level table (attribute words, start points,
// progress indexes, the step lists) and logging stand-ins for every routine
// the chain calls in other families. A test that brings the bodies of one of
// those routines leaves its stand-in out (`Skip`).
//
// The stand-ins are the kit's; they log {id, A, X, Y} (id = low word of the
// routine's address) in bank $7F, out of reach of the work-RAM reset of the
// level start.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "game/level_flow/level_flow_init_finish.bodies.h"
#include "game/level_flow/level_flow_level_start.bodies.h"
#include "game/level_flow/level_flow_player_spawn.bodies.h"
#include "game/boot/boot_step_sequencer.bodies.h"
#include "game/level_flow/level_flow_init_finish.image.h"
#include "game/level_flow/level_flow_level_start.image.h"
#include "game/level_flow/level_flow_player_spawn.image.h"
#include "game/boot/boot_step_sequencer.image.h"
#include "game/tests/callee_stubs.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "testsupport/axy_call.h"
#include "testsupport/body_checks.h"
#include "testsupport/declared_changes.h"
#include "testsupport/diff_harness.h"
#include "testsupport/game_fixture.h"
#include "testsupport/test_env.h"

namespace level_start_fixture {

using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kLevelStartRoutines[] = {
#include "game/level_flow/level_flow_level_start.routine_rows.inc"
};
inline const qel_test::RoutineRow kInitFinishRoutines[] = {
#include "game/level_flow/level_flow_init_finish.routine_rows.inc"
};
inline const qel_test::RoutineRow kPlayerSpawnRoutines[] = {
#include "game/level_flow/level_flow_player_spawn.routine_rows.inc"
};
inline const qel_test::RoutineRow kSequencerRoutines[] = {
#include "game/boot/boot_step_sequencer.routine_rows.inc"
};

// The routines of the chain.
constexpr uint32_t kRestartStep = 0x80822E, kStartStep = 0x80827B, kReentryStep = 0x8082CF,
                   kAttributeLoad = 0x8082E8, kFullLoad = 0x8082FE, kShortLoad = 0x808341, kLevelReset = 0x808364,
                   kForcedBlank = 0x80892F, kBuddyCarry = 0x80838C, kInitFinish = 0x8083BF,
                   kStartPalette = 0x808447, kSpawn = 0x8084BC, kPriority = 0x808503, kQueueBack = 0x808521,
                   kStartPoint = 0xB882F2;

// Game data the chain reads.
constexpr uint32_t kAttributeTable = 0x81D202;      // a word per level
constexpr uint32_t kStartPositionTable = 0xBCBEF0;  // X, Y per level
constexpr uint32_t kProgressIndexTable = 0xBCBABA;  // a byte per level
constexpr uint32_t kStepTable = 0x8081E3;           // nine words of step lists
constexpr uint32_t kRestartLevels = wram::Level_RestartLevels;
constexpr uint16_t kRestartArg = wram::Level_CheckpointLevel;
constexpr uint16_t kBuddyCarried = wram::Buddy_CarriedType;
constexpr uint16_t kLightState = wram::Light_State;
constexpr uint16_t kPersistLevel = wram::Level_PersistLevel;
constexpr uint16_t kDestination = wram::Level_Previous;  // DP $40: the level the next start enters

// Ids of the stand-ins (low word of the routine's address).
enum Call : uint16_t {
  kVramClear = 0xA8B4, kRamReset = 0x8261, kPictureInit = 0xA8AD, kLevelSwitch = 0x8766, kDrawOrder = 0xA1F4,
  kWramClears = 0xB781, kMusic = 0x8017, kTheme = 0x8000, kThemeEffect = 0x8010, kPalette = 0xF1F0,
  kTemplate = 0x8052, kTrail = 0xB872, kEntrance = 0x86B1, kPlayerPalettes = 0x80CE, kItemRecords = 0xB580,
  kHideOam = 0xA203, kCamera = 0x9E1E, kScanner = 0xFDBD, kLives = 0xA804, kProgressIndex = 0xBAAD,
  kPersistRestore = 0xBBCF, kSpawnActor = 0x804C, kControlled = 0x9B9C, kFrameStep = 0xF100,
};
constexpr uint32_t kFrameStepAddress = 0x80F100;  // a stand-in for the step after the level start
constexpr uint32_t kDriver = 0x80F000;            // three rounds of the sequencer's call of the current step

// The log and the stand-ins' inputs and records, in bank $7F.
constexpr uint32_t kLogCount = 0x7FF000, kLog = 0x7FF002;
constexpr uint32_t kTemplateAttr = 0x7FF400;    // + slot: the OAM attribute a template run gives the slot
constexpr uint32_t kSpawnedSlot = 0x7FF3FE;     // the slot the actor spawn hands out
constexpr uint32_t kTrailSnapshot = 0x7FF500;   // positions when the trail reset ran

inline void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }
inline uint16_t long_word(const MachineOutcome& o, uint32_t address) {
  return word(o, address - 0x7E0000u);
}

// The run of `entry` both ways, then frame deadlines at the `early` offsets
// and at each 1/`parts` of that run: every cut run ends as the whole one,
// and at least one cut yields.
inline void expect_same_when_cut_through(DiffHarness& h, uint32_t entry, std::vector<uint64_t> early, uint64_t parts) {
  const MachineOutcome whole = qel_test::run_both(h, entry);
  const uint64_t span = whole.master_clock - h.entry_clock(entry);
  for (uint64_t f = 1; f < parts; ++f) early.push_back(span * f / parts);
  const std::vector<uint32_t> yields = qel_test::expect_same_when_cut(h, entry, early);
  EXPECT_GT(std::count_if(yields.begin(), yields.end(), [](uint32_t y) { return y != 0; }), 0);
}

// The kit's stubs with their own log, logger and code, apart from those of
// the entrance stubs that the chain's tests place beside them.
inline const qel_test::StubPlaces kStartPlaces = {
    .log_count = kLogCount, .log_base = kLog, .logger = 0xC3E000, .code = 0xC38000};

// Every routine of other families the chain calls, as the reference states
// what the chain relies on. Each logs the row {A, X, Y} of what the text
// hands it (a register it takes nothing in logs 0; the hidden-OAM step logs
// DP $8E and the template run DP $86 in place of A) and leaves spoiled what
// its callee may change.
inline const qel_test::Logged kNothing{"LDA #$0000"};
inline const std::vector<qel_test::Logged> kLogNone = {kNothing, kNothing, kNothing};
inline const std::vector<qel_test::Logged> kLogArgA = {qel_test::kLogA, kNothing, kNothing};
inline const std::vector<qel_test::Logged> kLogArgY = {kNothing, kNothing, qel_test::kLogY};
inline const std::vector<qel_test::Stub>& stubs() {
  using qel_test::kSpoilAll;
  static const std::vector<qel_test::Stub> list = {
      {.at = 0x80A8B4, .near = true, .logs = kLogNone, .spoils = kSpoilAll},
      // DP $4A-$FF and $0687-$1FFF cleared byte by byte
      {.at = 0xB88261,
       .logs = kLogNone,
       .work = " SEP #$20; LDX #$00FF\nrdp: STZ $00,X; DEX; CPX #$0049; BNE rdp\n"
               " LDX #$1FFF\nrram: STZ $0000,X; DEX; CPX #$0686; BNE rram\n REP #$20",
       .spoils = kSpoilAll},
      {.at = 0x80A8AD, .near = true, .logs = kLogNone, .spoils = kSpoilAll},
      {.at = 0xB98766,
       .logs = kLogNone,
       .work = " LDA $3E; CMP #$0047; BNE nsw; LDA $05EB; AND #$0001; BEQ nsw; LDA #$004C; STA $3E\nnsw:",
       .spoils = kSpoilAll},
      // the draw order reset "returns with X = $34"
      {.at = 0x80A1F4,
       .near = true,
       .logs = kLogNone,
       .work = " LDX #$0000\nord: TXA; STA $0AB1,X; INX; INX; CPX #$0034; BNE ord",
       .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry},
      {.at = 0xBCB781, .logs = kLogNone, .spoils = kSpoilAll},
      {.at = 0xB98017, .logs = kLogNone, .spoils = kSpoilAll},
      {.at = 0xB98000, .logs = kLogNone, .spoils = kSpoilAll},
      {.at = 0xB98010, .logs = kLogNone, .spoils = kSpoilAll},
      // A = palette id
      {.at = 0xBDF1F0, .logs = kLogArgA, .spoils = kSpoilAll},
      // a template run (Y = the template, on the slot in DP $86, logged in
      // place of A): the type word records the template, the attribute
      // comes from the test, and the template's palette is queued
      {.at = 0xB58052,
       .logs = {qel_test::log_dp(0x86), kNothing, qel_test::kLogY},
       .work = " LDX $86; TYA; STA $0D45,X; LDA $7F:F400,X; STA $0C69,X\n"
               " LDA $1AD1; INC A; AND #$000F; STA $1AD1",
       .spoils = kSpoilAll},
      // the trail reset "returns with X = $0020 and Y = the active player's
      // slot offset"
      {.at = 0xBCB872,
       .logs = kLogNone,
       .work = " LDA $0B1B; STA $7F:F500; LDA $0B1D; STA $7F:F502; LDA $0BC3; STA $7F:F504; LDA $0BC5; STA $7F:F506\n"
               " LDA $0FC3; STA $7F:F508; LDA $0FC5; STA $7F:F50A; LDA $0FF7; STA $7F:F50C; LDA $0FF9; STA $7F:F50E\n"
               " LDX #$0020\n" + qel_test::kActivePlayerSlotWork,
       .spoils = qel_test::kSpoilA | qel_test::kSetCarry},
      // the entrance leaves the data bank at $80 (the stub's own code runs in
      // another bank, whose number PHK would give)
      {.at = 0x8086B1, .near = true, .logs = kLogNone, .work = " PEA $8080; PLB; PLB", .spoils = kSpoilAll},
      {.at = 0xB880CE, .logs = kLogNone, .spoils = kSpoilAll},
      // the level start records return "with m = x = 0 and DB = $B8: the
      // routine sets the data bank and does not restore it"
      {.at = 0xB8B580, .logs = kLogNone, .work = " PEA $B8B8; PLB; PLB", .spoils = kSpoilAll},
      {.at = 0x80A203, .near = true, .logs = {qel_test::log_dp(0x8E), kNothing, kNothing}, .spoils = kSpoilAll},
      {.at = 0x809E1E, .near = true, .logs = kLogNone, .spoils = kSpoilAll},
      {.at = 0xBDFDBD, .logs = kLogNone, .spoils = kSpoilAll},
      // the lives display: "Out: X = the display's slot offset (the value
      // now in HUD_LivesCounterSlot; 0 when no display could be created). A
      // and Y are not preserved."
      {.at = 0xB6A804, .logs = kLogNone, .work = " LDX $1E25", .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry},
      // A = the level number; "A = the level's progress index (0-255), X =
      // the level number, Y unchanged"
      {.at = 0xBCBAAD,
       .logs = kLogArgA,
       .work = " TAX; LDA $BC:BABA,X; AND #$00FF",
       .spoils = qel_test::kSetCarry},
      {.at = 0xBCBBCF, .logs = kLogNone, .spoils = kSpoilAll},
      // Y = the template; the slot the test hands out in DP $86; "Success:
      // carry clear, new slot offset in Sprite_NewSlot, A = 0, direct page 0,
      // data bank $B5"
      {.at = 0xB5804C,
       .logs = kLogArgY,
       .work = " LDA $7F:F3FE; STA $86; LDA #$0000; PEA $B5B5; PLB; PLB; CLC",
       .spoils = qel_test::kSpoilX | qel_test::kSpoilY},
      // the active player's slot in Y and Game_CurrentPlayer (doubled when 1
      // or 2) in A, the flags as its compare leaves them; "X, D and the data
      // bank unchanged"
      {.at = 0x809B9C, .logs = kLogNone, .work = qel_test::kActivePlayerSlotWork},
      {.at = kFrameStepAddress, .near = true, .logs = kLogNone, .spoils = kSpoilAll},
  };
  return list;
}

// Declared changes with the stand-ins' own log (kStartPlaces) allowed.
inline qel_test::DeclaredChanges with_start_log(qel_test::DeclaredChanges d) {
  d.log_count = kLogCount;
  d.log_base = kLog;
  return d;
}

// What the player spawn, its callees' stand-ins and the carry-over change:
// both player slots' start point, template type, attributes; the
// graphics-slot words, the camera offset, the new slot, the palette queue's
// write index, the ridden-buddy words and the carried buddy; the trail
// stand-in's snapshot.
inline void add_spawn_changes(qel_test::DeclaredChanges& d) {
  using qel_test::field_cells;
  using qel_test::wram_cells;
  for (const uint16_t slot : {2, 4}) {
    for (const uint16_t field : {wram::Sprite_XPos, wram::Sprite_Var0FC1, wram::Sprite_YPos, wram::Sprite_Var0FF5,
                                 wram::Sprite_OamAttr, wram::Sprite_Type}) {
      d.results.push_back(field_cells(field, slot));
    }
  }
  d.results.insert(d.results.end(),
                   {wram_cells(wram::Sprite_GfxSlots, 4), wram_cells(wram::Sprite_GfxSlots + 30),
                    wram_cells(wram::Camera_OffsetX), qel_test::dp_cells(wram::Sprite_NewSlot),
                    wram_cells(wram::Palette_QueueWrite), wram_cells(wram::Buddy_Slot1, 4),
                    wram_cells(kBuddyCarried), wram_cells(kTrailSnapshot, 16)});
}

// What the init finish and its stand-ins change: $0579, the upload limit,
// $16F9/$16FB, the slope limit, the brightness, the sprite table's pointer,
// the light state, the saved persistence level, DP $4C, the sequencer.
inline void add_finish_changes(qel_test::DeclaredChanges& d) {
  using qel_test::wram_cells;
  d.results.insert(d.results.end(),
                   {wram_cells(wram::Level_StatusFlags), qel_test::dp_cells(wram::Boot_Word3C),
                    wram_cells(wram::Player_Gravity, 4), qel_test::dp_cells(wram::Level_StepClassLimit),
                    wram_cells(wram::Screen_Brightness), qel_test::dp_cells(wram::OAM_WritePointer),
                    wram_cells(kLightState), wram_cells(kPersistLevel), qel_test::dp_cells(0x4C),
                    wram_cells(wram::Game_StepRoutine, 6)});
}

// What a whole level start changes: the words of the steps (the level, the
// attribute word, DP $2E, the restart request, the letters and $0579), the
// per-level reset's draw order, the loads' spawn and init finish, and, for
// the start step, the work-RAM reset stand-in's DP $4A-$FF and
// $0687-$1FFF; interrupts and the forced blank.
inline qel_test::DeclaredChanges chain_changes(bool work_ram_reset) {
  using qel_test::wram_cells;
  qel_test::DeclaredChanges d{.results = {qel_test::dp_cells(wram::Level_Number), wram_cells(wram::Level_Mode),
                                          qel_test::dp_cells(kRestartArg), wram_cells(wram::Level_StartProgressCheck),
                                          wram_cells(wram::Level_CollectedLetters),
                                          wram_cells(wram::Sprite_DrawOrder, 52)},
                              .io = {0x420C, 0x4200, 0x2100}};
  add_spawn_changes(d);
  add_finish_changes(d);
  if (work_ram_reset) {
    d.results.push_back(qel_test::dp_cells(0x4A, 0xB6));
    d.results.push_back(wram_cells(0x0687, 0x2000 - 0x0687));
  }
  return with_start_log(d);
}

using Skip = std::set<uint32_t>;

// The stand-ins but those of `skip`, and the driver.
inline void place_stubs(DiffHarness& h, const Skip& skip = {}) {
  std::vector<qel_test::Stub> placed;
  for (const qel_test::Stub& st : stubs()) {
    if (!skip.count(st.at)) placed.push_back(st);
  }
  qel_test::place_stubs(h, placed, kStartPlaces);
  h.place("org " + qel_test::long_address(kDriver) +
          "\nLDX #$0000; JSR ($0508,X); LDX #$0000; JSR ($0508,X); LDX #$0000; JSR ($0508,X); RTS\n");
}

// The synthetic levels: what the image holds for each.
struct Level {
  uint16_t number;
  uint16_t attributes = 0;
  uint16_t start_x = 0, start_y = 0;
  uint8_t progress_index = 0;
};

inline void place_levels(DiffHarness& h, const std::vector<Level>& levels) {
  for (const Level& l : levels) {
    h.rom().put16(kAttributeTable + 2u * l.number, l.attributes);
    h.rom().put16(kStartPositionTable + 4u * l.number, l.start_x);
    h.rom().put16(kStartPositionTable + 4u * l.number + 2, l.start_y);
    h.rom().put8(kProgressIndexTable + l.number, l.progress_index);
  }
}

// The step table: nine words from $80:81E3.
inline void place_step_table(DiffHarness& h, const std::vector<uint16_t>& words) {
  for (size_t i = 0; i < words.size(); ++i) h.rom().put16(kStepTable + 2u * static_cast<uint32_t>(i), words[i]);
}

// The chain's listings and bodies (and the sequencer's), with the stand-ins
// of everything else.
inline void place_start_chain(DiffHarness& h, const Skip& skip = {}, bool bodies = true) {
  h.place(qel_listing::level_flow_level_start);
  h.place(qel_listing::level_flow_init_finish);
  h.place(qel_listing::level_flow_player_spawn);
  h.place(qel_listing::boot_step_sequencer);
  place_stubs(h, skip);
  if (bodies) {
    qel_test::add_routines(h, kLevelStartRoutines);
    qel_test::add_routines(h, kInitFinishRoutines);
    qel_test::add_routines(h, kPlayerSpawnRoutines);
    qel_test::add_routines(h, kSequencerRoutines);
  }
}

struct LoggedCall {
  uint16_t id, a, x, y;
  bool operator==(const LoggedCall&) const = default;
};
QEL_TEST_PRINTABLE_ROW(LoggedCall)
inline std::vector<LoggedCall> logged(const MachineOutcome& o) {
  return qel_test::read_rows<LoggedCall>(o.wram, kStartPlaces);
}
inline std::vector<uint16_t> call_ids(const MachineOutcome& o) { return qel_test::read_tags(o.wram, kStartPlaces); }
// The A of each logged call to one stand-in, in order.
inline std::vector<uint16_t> args_of(const MachineOutcome& o, uint16_t id) {
  std::vector<uint16_t> v;
  for (const LoggedCall& c : logged(o))
    if (c.id == id) v.push_back(c.a);
  return v;
}

// The bodies entered, in order, for the tests that show the chain runs
// natively.
inline std::vector<uint32_t>& entered() {
  static std::vector<uint32_t> v;
  return v;
}
template <uint32_t Address, RecompBody Body>
uint32_t Entered(CpuState* st) {
  entered().push_back(Address);
  return Body(st);
}

// The routines of the chain, each wrapped to record its entry.
#define LF_ENTERED(name, address) h.add_routine(address, Entered<address, name##_M0X0>)
inline void add_entered_chain(DiffHarness& h) {
  LF_ENTERED(CODE_80822E, 0x80822E);
  LF_ENTERED(CODE_80827B, 0x80827B);
  LF_ENTERED(CODE_8082CF, 0x8082CF);
  LF_ENTERED(CODE_8082E8, 0x8082E8);
  LF_ENTERED(CODE_8082FE, 0x8082FE);
  LF_ENTERED(CODE_808341, 0x808341);
  LF_ENTERED(CODE_808364, 0x808364);
  LF_ENTERED(CODE_80892F, 0x80892F);
  LF_ENTERED(CODE_80838C, 0x80838C);
  LF_ENTERED(CODE_8083BF, 0x8083BF);
  LF_ENTERED(CODE_808447, 0x808447);
  LF_ENTERED(CODE_8084BC, 0x8084BC);
  LF_ENTERED(CODE_808503, 0x808503);
  LF_ENTERED(CODE_808521, 0x808521);
  LF_ENTERED(CODE_B882F2, 0xB882F2);
  qel_test::add_routines(h, kSequencerRoutines);
}
#undef LF_ENTERED

}  // namespace level_start_fixture
