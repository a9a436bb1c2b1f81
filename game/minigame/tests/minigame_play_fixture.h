// Shared pieces of the tests of the minigame controller's template set-ups,
// its playing state and the match-and-order and hidden-item shuffle games:
// the four listings with their bodies, stubs for everything they call in
// other families (spawns, palette release, sounds, the random generator, the
// closing routines, the other games; the kit's stubs and their log), the
// real spawn-and-link routines, and a frame driver that runs the controller's frames one after another, each
// interpreted and as bodies from the same machine.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "game/minigame/minigame_match_order.bodies.h"
#include "game/minigame/minigame_playing.bodies.h"
#include "game/minigame/minigame_shuffle.bodies.h"
#include "game/minigame/minigame_template_setups.bodies.h"
#include "game/minigame/minigame_match_order.image.h"
#include "game/minigame/minigame_playing.image.h"
#include "game/minigame/minigame_shuffle.image.h"
#include "game/minigame/minigame_template_setups.image.h"
#include "game/minigame/minigame_spawn_helpers.bodies.h"
#include "game/minigame/minigame_spawn_helpers.image.h"
#include "game/tests/callee_stubs.h"
#include "game/tests/fixture_names.h"
#include "game/tests/spawn_search.h"
#include "game/wram.h"
#include "runtime/cpu_state.h"
#include "testsupport/body_checks.h"
#include "testsupport/declared_changes.h"
#include "testsupport/diff_harness.h"
#include "testsupport/game_fixture.h"
#include "testsupport/test_env.h"

namespace minigame_play_test {

using namespace qel_test::fixture_names;
using qel_test::RoutineRow;

inline const RoutineRow kPlayRoutines[] = {
#include "game/minigame/minigame_match_order.routine_rows.inc"
#include "game/minigame/minigame_playing.routine_rows.inc"
#include "game/minigame/minigame_shuffle.routine_rows.inc"
#include "game/minigame/minigame_template_setups.routine_rows.inc"
#include "game/minigame/minigame_spawn_helpers.routine_rows.inc"
};

// ---- addresses -------------------------------------------------------------------

constexpr uint32_t kPlaying = 0xB6CA6F, kGameTable = 0xB6CA77;
constexpr uint32_t kMatchOrder = 0xB6CA89, kMatchTable = 0xB6CA91;
constexpr uint32_t kThreeMatch = 0xB6CA9D, kFourOrder = 0xB6CADE, kWaitSet = 0xB6CB56, kPause = 0xB6CB6D;
constexpr uint32_t kWaitFirst = 0xB6CB77, kWaitAny = 0xB6CB90, kWon = 0xB6CB2F, kLost = 0xB6CB3E;
constexpr uint32_t kMatchStep = 0xB6CAC8, kOrderStep = 0xB6CB12;
constexpr uint32_t kShuffleGame = 0xB6CB9A, kShuffleTable = 0xB6CBA2, kDrawTable = 0xB6CCBA;
constexpr uint32_t kShuffle = 0xB6CBAA, kPick = 0xB6CC20, kResult = 0xB6CC53, kBlink = 0xB6CC8B;
constexpr uint32_t kWonClose = 0xB6CCC6, kLostClose = 0xB6CD85;
constexpr uint32_t kOtherGames[] = {0xB6CDCB, 0xB6CE9A, 0xB6D023, 0xB6D040, 0xB6D0F0};
constexpr uint32_t kSetup4 = 0xB6C960, kSetup5 = 0xB6C97B, kSetup6 = 0xB6C9A5, kSetup7 = 0xB6C9C1;
constexpr uint32_t kSetup8 = 0xB6C9E6, kPaletteRelease = 0xB6CA35, kPlayerSide = 0xB6CA49;

// Log tags: each stub logs its tag and then the words it names (a spawn
// without a free slot logs the slot 0).
constexpr uint16_t kTagSpawnHigh = 0x5A01;    // $B5:802F: template, slot
constexpr uint16_t kTagSpawnLoaded = 0x5A02;  // $B5:8041: template, slot
constexpr uint16_t kTagSpawnNew = 0x5A03;     // $B5:804C: template, slot
constexpr uint16_t kTagPalette = 0xF2D6;      // attribute word
constexpr uint16_t kTagSound = 0xFB09;        // effect
constexpr uint16_t kTagSoundAlt = 0xFAF6;     // effect
constexpr uint16_t kTagWonClose = 0xCCC6;     // DP $82
constexpr uint16_t kTagLostClose = 0xCD85;    // X
constexpr uint16_t kTagGame = 0x6A00;         // a game stub: its address's low word, Y, X


// The word-table contents of the synthetic image (their order is the
// image's, chosen here as the set-ups use the numbers: game 0 match-and-
// order, game 1 shuffle; sub-state 0 the three-child match, 1 the four-child
// order, 2 and 3 what the won and lost steps write, 4 and 5 the first-child
// wait and what follows it).
inline const uint16_t kGameWords[9] = {0xCA89, 0xCB9A, 0xCDCB, 0xCE9A, 0xD023, 0xD040, 0xD0F0, 0xCDCB, 0xD0F0};
inline const uint16_t kMatchWords[6] = {0xCA9D, 0xCADE, 0xCB56, 0xCB6D, 0xCB77, 0xCB90};
inline const uint16_t kShuffleWords[4] = {0xCBAA, 0xCC20, 0xCC53, 0xCC8B};
// The draw table names the controller's four child links.
inline const uint16_t kDrawWords[4] = {0x1375, 0x13E9, 0x145D, 0x1491};

// The spawn routines: the slot search in front of each stub (bank $C4), the
// stub logging (its tag, Y = the template, A = the slot found, 0 none). The
// slot found becomes DP $86, type $6D, with the template address in its
// $15C9; data bank $B5, A = 0, carry clear. No free slot: DP $86 = 0,
// A = 0, carry set. X and Y are spoiled either way (the text gives "A = 0,
// direct page 0, data bank $B5" and nothing of X or Y).
struct SpawnRoutine {
  uint32_t at;
  uint16_t tag, first, end;
};
inline const SpawnRoutine kSpawnRoutines[] = {
    {0xB5802F, kTagSpawnHigh, 0x1E, 0x34}, {0xB58041, kTagSpawnLoaded, 0x02, 0x1E}, {0xB5804C, kTagSpawnNew, 0x02, 0x1E}};
inline uint32_t spawn_search_at(size_t i) { return 0xC4D000 + 0x100 * static_cast<uint32_t>(i); }
inline uint32_t spawn_stub_at(size_t i) { return 0xC4E000 + 0x100 * static_cast<uint32_t>(i); }

// The stubs of every callee outside these listings, logging as their tags
// say:
// - the spawns (above);
// - the palette release: one reference of the slot in bits 9-11 of A;
//   "A = X = slot offset", Y kept ("Keeps Y"), the carry spoiled ("The
//   carry is not a result");
// - the sounds: logged with the effect; X and Y kept (their common tail saves
//   X and never writes Y), A and the carry spoiled;
// - the closing routines (JSR): logged with DP $82 (the won one) or X (the
//   lost one); both leave the controller in state 1; the lost one clears
//   its first two links, puts X into DP $82 and returns X as it was; the
//   rest of A, X, Y and the carry spoiled;
// - the other games: logged with Y and X; they keep nothing.
inline std::vector<qel_test::Stub> stubs() {
  using qel_test::Stub;
  std::vector<Stub> s;
  for (size_t i = 0; i < std::size(kSpawnRoutines); ++i) {
    s.push_back(Stub{.at = spawn_stub_at(i),
                     .logs = {qel_test::kLogY, qel_test::kLogA},
                     .work = " BCS done; TAX; LDA #$006D; STA $0D45,X; TYA; STA $15C9,X\n"
                             " PEA $B5B5; PLB; PLB; LDA #$0000; CLC",
                     .spoils = qel_test::kSpoilX | qel_test::kSpoilY,
                     .tag = kSpawnRoutines[i].tag,
                     .in_place = true});
  }
  s.push_back(Stub{.at = 0xBDF2D6,
                   .logs = {qel_test::kLogA},
                   .work = " AND #$0E00; XBA; TAX; DEC $1AE3,X; BEQ pal_free; BPL pal_end\n"
                           "pal_free: STZ $1AD3,X\npal_end: TXA",
                   .spoils = qel_test::kSetCarry});
  for (const uint32_t sound : {0xBFFB09u, 0xBFFAF6u}) {
    s.push_back(Stub{.at = sound, .logs = {qel_test::kLogA}, .spoils = qel_test::kSpoilA | qel_test::kSetCarry});
  }
  s.push_back(Stub{.at = kWonClose,
                   .near = true,
                   .logs = {qel_test::log_dp(0x82)},
                   .work = " LDX $82; LDA #$0001; STA $1029,X",
                   .spoils = qel_test::kSpoilAll});
  s.push_back(Stub{.at = kLostClose,
                   .near = true,
                   .logs = {qel_test::kLogX},
                   .work = " LDA #$0001; STA $1029,X; STZ $1375,X; STZ $13E9,X; STX $82",
                   .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry});
  for (const uint32_t g : kOtherGames) {
    s.push_back(Stub{.at = g, .logs = {qel_test::kLogY, qel_test::kLogX}, .spoils = qel_test::kSpoilAll});
  }
  return s;
}

// Plain code the routines reach: the pseudo-random word on DP $34/$36 (X and
// Y kept, the carry the old bit 15 of DP $36, DP $4C and $4E the scratch
// words), and the blinking after a wrong pick, shortened to its count-down.
inline const char* kPlainCallees = R"(
    org $BF:FA4D
    LDA $34; STA $4E; ASL A
    LDA $36; ROL A; STA $4C; PHP
    LDA $35; EOR $4C; STA $34
    LDA $4E; STA $36
    PLP; LDA $34; RTL

    org $B6:CC8B
    TYX; DEC $1105,X; BPL bl_end
    JSR $CD85
bl_end: RTL
  )";

inline void place_all(DiffHarness& h) {
  qel_test::place_listings(h, {&qel_listing::minigame_template_setups, &qel_listing::minigame_playing,
                               &qel_listing::minigame_match_order, &qel_listing::minigame_shuffle,
                               &qel_listing::minigame_spawn_helpers}, kPlayRoutines);
  for (size_t i = 0; i < std::size(kSpawnRoutines); ++i) {
    const SpawnRoutine& r = kSpawnRoutines[i];
    h.place(qel_test::spawn_search_source(r.at, spawn_search_at(i), spawn_stub_at(i), r.first, r.end));
  }
  qel_test::place_stubs(h, stubs());
  h.place(kPlainCallees);
  h.place(qel_test::kActivePlayerSlotSource);
  h.place(qel_test::words_source(kGameTable, {std::begin(kGameWords), std::end(kGameWords)}));
  h.place(qel_test::words_source(kMatchTable, {std::begin(kMatchWords), std::end(kMatchWords)}));
  h.place(qel_test::words_source(kShuffleTable, {std::begin(kShuffleWords), std::end(kShuffleWords)}));
  h.place(qel_test::words_source(kDrawTable, {std::begin(kDrawWords), std::end(kDrawWords)}));
}

// ---- the machine carried from frame to frame ------------------------------------

// Work RAM as the frames leave it, with the stubs' log.
using Machine = qel_test::GameMachine;

// The start of each following run: the machine's work RAM, Y (and X = A)
// as given.
inline void prepare(DiffHarness& h, const Machine& m, uint16_t y, uint16_t xa = 0) {
  qel_test::start_from(h, m, [y, xa](CpuState& c) {
    c.y = y;
    c.x = xa;
    c.a = xa;
  });
}

// One run of `entry` from the machine, with Y (and X = A) as given and the
// data bank $B6 (the actor loop's bank does not matter to these routines);
// interpreted and as bodies, which must agree; the machine takes the body
// run's work RAM. Entered by JSL: every routine here that a frame enters
// ends with RTL.
inline MachineOutcome run_frame(DiffHarness& h, Machine& m, uint32_t entry, uint16_t y, uint16_t xa = 0,
                                uint8_t call_kind = kCallKindJsl) {
  return qel_test::run_from(h, m, entry, [y, xa](CpuState& c) {
    c.y = y;
    c.x = xa;
    c.a = xa;
  }, {.call_kind = call_kind});
}

// Deadline cuts every `step` master cycles over the first `span` of a run,
// and 50 more over the whole of it: each cut ends as the uncut run; returns
// every address the body yielded at.
inline std::vector<uint32_t> cut_everywhere(DiffHarness& h, uint32_t entry, uint64_t span, uint64_t step,
                                            uint8_t call_kind = kCallKindJsl) {
  return qel_test::cut_all_through(h, entry, {.cuts = 50, .dense = span / step + 1, .dense_step = step},
                                   {.call_kind = call_kind});
}

// The bodies of the cut runs yielded only at `given` addresses from `first`
// on (below `first` and from the closing routines on, the yields are the
// stubs', in the interpreter), and at `must` among them.
inline void expect_yields_at_given(const std::vector<uint32_t>& yields, uint32_t first,
                                   const std::vector<uint32_t>& given, uint32_t must) {
  for (const uint32_t y : yields) {
    if (y < first || y >= kWonClose) continue;
    EXPECT_NE(std::find(given.begin(), given.end(), y), given.end()) << std::hex << y;
  }
  EXPECT_NE(std::find(yields.begin(), yields.end(), must), yields.end());
}

// What the games' tests start from: the image and a machine.
class PlayTest : public ::testing::Test {
 protected:
  DiffHarness h;
  Machine m;
  void SetUp() override {
    qel_test::reset_runtime();
    place_all(h);
    world();
  }
  // The machine each test starts from (none here).
  virtual void world() {}
  // A fresh machine with the controller (type $6C) in `ctl` as the current
  // actor; its work RAM zeroed, or the pattern when `from_pattern` is set
  // (a case run to see that nothing else changes).
  bool from_pattern = false;
  void fresh_controller(uint16_t ctl) {
    m = Machine();
    if (from_pattern) m.fill_with_pattern();
    m.set(wram::Sprite_CurrentSlot, ctl);
    m.set_field(wram::Sprite_Type, ctl, 0x6C);
  }
};

// The word generator's step as written for it (the stub implements the same
// formula in guest code; this is the independent reference).
struct Random {
  uint16_t s0, s1;
  uint16_t next() {
    const uint16_t t = static_cast<uint16_t>((s1 << 1) | (s0 >> 15));
    const uint16_t m = static_cast<uint16_t>((s0 >> 8) | ((s1 & 0x00FF) << 8));
    s1 = s0;
    s0 = static_cast<uint16_t>(m ^ t);
    return s0;
  }
};

}  // namespace minigame_play_test
