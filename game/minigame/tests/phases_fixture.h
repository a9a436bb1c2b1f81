// Shared pieces of the tests of the minigame controller's pick, turn-end,
// reveal, wait/respawn and cue phases and of its follow-up spawn: the
// listings with their bodies (and the controller's body, its playing state
// and the barrel game's dispatch, so frames can enter the phases as the
// actor loop does), stubs for every callee of other families that append
// to the shared call log, the ROM tables of the synthetic image, and a
// frame driver that runs one entry interpreted and as bodies from the same
// machine.
//
// A second harness holds the same image with the code bytes of every
// listing run here overwritten by RTL opcodes (the tables kept): a run
// through the bodies there ends as the interpreted run on the intact image
// only when no instruction of those routines was interpreted.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "game/minigame/minigame_controller.bodies.h"
#include "game/minigame/minigame_cue_phase.bodies.h"
#include "game/minigame/minigame_followup_spawn.bodies.h"
#include "game/minigame/minigame_pick_phase.bodies.h"
#include "game/minigame/minigame_playing.bodies.h"
#include "game/minigame/minigame_reveal_phase.bodies.h"
#include "game/minigame/minigame_shuffle.bodies.h"
#include "game/minigame/minigame_turn_end.bodies.h"
#include "game/minigame/minigame_wait_respawn.bodies.h"
#include "game/minigame/minigame_controller.image.h"
#include "game/minigame/minigame_cue_phase.image.h"
#include "game/minigame/minigame_followup_spawn.image.h"
#include "game/minigame/minigame_pick_phase.image.h"
#include "game/minigame/minigame_playing.image.h"
#include "game/minigame/minigame_reveal_phase.image.h"
#include "game/minigame/minigame_shuffle.image.h"
#include "game/minigame/minigame_turn_end.image.h"
#include "game/minigame/minigame_wait_respawn.image.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "runtime/cpu_state.h"
#include "game/tests/callee_stubs.h"
#include "game/tests/spawn_search.h"
#include "testsupport/axy_call.h"
#include "testsupport/game_fixture.h"
#include "testsupport/test_env.h"

namespace minigame_phases {

using namespace qel_test::fixture_names;
using qel_test::RoutineRow;

// The routines built here.
inline const RoutineRow kPhaseRoutines[] = {
#include "game/minigame/minigame_cue_phase.routine_rows.inc"
#include "game/minigame/minigame_followup_spawn.routine_rows.inc"
#include "game/minigame/minigame_pick_phase.routine_rows.inc"
#include "game/minigame/minigame_reveal_phase.routine_rows.inc"
#include "game/minigame/minigame_turn_end.routine_rows.inc"
#include "game/minigame/minigame_wait_respawn.routine_rows.inc"
};
// The dispatch levels in front of them (and the barrel game's steps).
inline const RoutineRow kFrontRoutines[] = {
#include "game/minigame/minigame_controller.routine_rows.inc"
#include "game/minigame/minigame_playing.routine_rows.inc"
#include "game/minigame/minigame_shuffle.routine_rows.inc"
};

using qel_test::hex_word;
using qel_test::long_address;

// ---- addresses ---------------------------------------------------------------------

// The controller's body and its running state.
constexpr uint32_t kBody = 0xB6C6E8, kStateTable = 0xB6C6F2, kPlaying = 0xB6CA6F, kPhaseTable = 0xB6CA77;
constexpr uint32_t kBarrelGame = 0xB6CB9A, kBarrelSteps = 0xB6CBA2, kBarrelResult = 0xB6CC53;
// Pick phase.
constexpr uint32_t kPick = 0xB6CE9A, kPickSteps = 0xB6CEA6, kChoice = 0xB6CEAE, kSpecials = 0xB6CF2D;
constexpr uint32_t kSpecialNone = 0xB6CF39, kSpecialPush = 0xB6CF3A, kSpecialTurn = 0xB6CF49, kSpecialSink = 0xB6CF52;
constexpr uint32_t kCloseNoPrize = 0xB6CF5B, kClosePrize = 0xB6CF7B, kReplace = 0xB6CFC1, kPrizeDisplay = 0xB6CFDE;
// Turn end.
constexpr uint32_t kBlink = 0xB6CC8B, kResolve = 0xB6CCC6, kRemove = 0xB6CD51, kItemActor = 0xB6CD69;
constexpr uint32_t kItemActorTable = 0xB6CD75, kCleanUp = 0xB6CD85, kRemoveWithEffect = 0xB6CDAC;
// Reveal phase.
constexpr uint32_t kReveal = 0xB6CDCB, kRevealSteps = 0xB6CDD5, kTrigger = 0xB6CDD9, kRevealRtl = 0xB6CE00;
constexpr uint32_t kRevealRemove = 0xB6CE01, kRevealStep = 0xB6CE13;
// Follow-up, wait and respawn.
constexpr uint32_t kFollowUp = 0xB6E7B6, kWait = 0xB6D023, kRespawn = 0xB6D040, kKeptThere = 0xB6D0C9,
                   kAppear = 0xB6D0D7;
// Cue phase.
constexpr uint32_t kCue = 0xB6D0F0, kCueSteps = 0xB6D0FD, kCueEnd = 0xB6D109, kCueRtl = 0xB6D118,
                   kCueStart = 0xB6D119, kCueRamp = 0xB6D131, kCueScript = 0xB6D17F, kCueDown = 0xB6D1A9,
                   kCueHandOver = 0xB6D1C5, kTint = 0xB6D1E0;

// Callees of other families, stubbed; each logs the low word of its address.
constexpr uint32_t kSpawnHigh = 0xB5802F, kSpawnLow = 0xB5804C, kSpawnFirst = 0xB58000;
constexpr uint32_t kDespawn = 0xBDF476, kClearSlot = 0xBDF488, kPaletteAcquire = 0xBDF1F0;
constexpr uint32_t kSound = 0xBFFB09, kSoundAlt = 0xBFFAF6, kDebris = 0xBFD27F, kPlayerSlot = 0x809B9C;
constexpr uint32_t kPlace = 0xB6D466, kLinkSecond = 0xB6D24E, kLinkThird = 0xB6D261;

constexpr uint16_t tag(uint32_t address) { return static_cast<uint16_t>(address); }

// A call as the stubs log it: the tag, A, X and Y.
using LoggedCall = qel_test::AxyCall;

// What the stubs leave: a spawned actor's type and the registers they spoil.
constexpr uint16_t kSpawnedType = 0x0077, kKeptType = 0x0024;
constexpr uint16_t kSpoilA = qel_test::kSpoiledA, kSpoilX = qel_test::kSpoiledX, kSpoilY = qel_test::kSpoiledY;
// The item placement's mark: the target's pose becomes $0100 + item.
constexpr uint16_t kPlacedPose = 0x0100;

// The ROM tables of the synthetic image (their order is data of the image,
// chosen here).
inline const uint16_t kPhaseWords[9] = {0xCA89, 0xCB9A, 0xCDCB, 0xCE9A, 0xD023, 0xD040, 0xD0F0, 0xCDCB, 0xD0F0};
constexpr uint16_t kPhaseBarrel = 1, kPhaseReveal = 2, kPhasePick = 3, kPhaseWait = 4, kPhaseRespawn = 5,
                   kPhaseCue = 8;
inline const uint16_t kBarrelWords[4] = {0xCBAA, 0xCC20, 0xCC53, 0xCC8B};
inline const uint16_t kPickWords[4] = {0xCEAE, 0xCF5B, 0xCF7B, 0xCFC1};
inline const uint16_t kSpecialWords[6] = {0xCF39, 0xCF3A, 0xCF49, 0xCF52, 0xCF49, 0xCF39};
inline const uint16_t kRevealWords[2] = {0xCDD9, 0xCE13};
inline const uint16_t kCueWords[6] = {0xD109, 0xD119, 0xD131, 0xD17F, 0xD1A9, 0xD1C5};
// Templates of the actors of items 5, 6 and 7 ($B6:CD7F-$B6:CD84).
inline const uint16_t kItemTemplates[3] = {0xA105, 0xA106, 0xA107};

// Templates named by the routines.
constexpr uint16_t kClosingTemplate = 0xF6C9, kPrizeTemplate = 0xF4AF, kEffectTemplate = 0xF63F,
                   kDisplayTemplate = 0xF463, kFollowTemplate = 0x9013, kAppearTemplate = 0xFB59;

inline std::string words(uint32_t at, const uint16_t* w, size_t n) {
  std::string s = "org " + long_address(at) + "\n dw ";
  for (size_t i = 0; i < n; ++i) s += (i ? ", $" : "$") + hex_word(w[i]);
  return s + "\n";
}

// A spawn routine: the first slot of [first, end) whose type is 0 gets type
// $77, the template in its $15C9 and the current actor's position (the
// templates place their actors there); DP $86 = the slot, carry clear.
// None free: DP $86 = 0, carry set. The search runs in front of the stub
// (`search_at`, in bank $C4), so that the stub logs what it found: A = the
// slot (0 none), X = DP $82, Y = the template. The data bank kept, A, X and
// Y spoilt on return.
inline qel_test::Stub spawn_stub(uint32_t at, uint32_t stub_at) {
  return {.at = stub_at,
          .logs = {qel_test::kLogA, qel_test::kLogX, qel_test::kLogY},
          .work = " BCS done; TAX; LDA #$" + hex_word(kSpawnedType) + "; STA $0D45,X; TYA; STA $15C9,X\n" +
                  " PHY; LDY $82; LDA $0B19,Y; STA $0B19,X; LDA $0BC1,Y; STA $0BC1,X; PLY; CLC",
          .spoils = qel_test::kSpoilAXY,
          .tag = tag(at),
          .in_place = true};
}

// The stubs of the callees of other families, logging A, X and Y at the call
// unless said otherwise. They spoil what the callee may change and keep what
// it is said to keep:
// - the release of the actor in DP $82 (logged as A): its type and source
//   cleared when it has a type; the slot's release the same, always; both
//   keep nothing;
// - the palette acquire returns palette bits $0200 and keeps Y ("Keeps Y;
//   changes X and the scratch words dp $8C and dp $76"), the carry spoilt;
// - the sound starts keep X and Y (their common tail saves X and never
//   writes Y), A and the carry spoilt;
// - the barrel-break debris, logged with A = DP $82, keeps nothing;
// - the item placement (near): logged with A = the item, X = the target, Y
//   = DP $82 (the actor the height is taken from); the target's pose becomes
//   $0100 + item; data bank $B6; X kept, A, Y and the carry spoilt ("A and
//   Y are changed"; no flag is said to be kept);
// - the child spawns linked in the parent's $13E9 or $145D (near): spawn
//   routine A, then the kept actor's type $24 and both links; carry as the
//   spawn's, X = the parent, Y = the child, A = the parent;
// - a handler of the controller's other states, in place: logged.
inline std::vector<qel_test::Stub> stubs() {
  using qel_test::Stub;
  const std::vector<qel_test::Logged>& axy = qel_test::kLogAXY;
  const std::vector<qel_test::Logged> slot_xy = {qel_test::log_dp(0x82), qel_test::kLogX, qel_test::kLogY};
  std::vector<Stub> s = {
      spawn_stub(kSpawnHigh, 0xC4E000),
      spawn_stub(kSpawnLow, 0xC4E100),
      spawn_stub(kSpawnFirst, 0xC4E200),
      Stub{.at = kDespawn, .logs = slot_xy,
           .work = " LDX $82; LDA $0D45,X; BEQ done; STZ $0D45,X; STZ $15FD,X", .spoils = qel_test::kSpoilAll},
      Stub{.at = kClearSlot, .logs = slot_xy, .work = " LDX $82; STZ $0D45,X; STZ $15FD,X",
           .spoils = qel_test::kSpoilAll},
      Stub{.at = kPaletteAcquire, .logs = axy, .work = " LDA #$0200",
           .spoils = qel_test::kSpoilX | qel_test::kSetCarry, .scratch = {0x76, 0x8C}},
      Stub{.at = kSound, .logs = axy, .work = qel_test::kSoundStartWork, .spoils = qel_test::kSpoilA | qel_test::kSetCarry},
      Stub{.at = kSoundAlt, .logs = axy, .work = qel_test::kSoundStartWork, .spoils = qel_test::kSpoilA | qel_test::kSetCarry},
      Stub{.at = kDebris, .logs = slot_xy, .spoils = qel_test::kSpoilAll},
      Stub{.at = kPlace, .near = true, .logs = {qel_test::kLogA, qel_test::kLogX, qel_test::log_dp(0x82)},
           .work = " PHA; CLC; ADC #$0100; STA $0D11,X; PLA; PEA $B6B6; PLB; PLB",
           .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry},
  };
  for (const auto& [at, link] : {std::pair{kLinkSecond, 0x13E9}, std::pair{kLinkThird, 0x145D}}) {
    s.push_back(Stub{.at = at, .near = true, .logs = axy,
                     .work = " JSL $B5:804C; LDX $82; BCS done\n LDY $86; LDA #$0024; STA $0D45,Y; TYA; STA $" +
                             hex_word(link) + ",X; TXA; STA $1375,Y; CLC"});
  }
  s.push_back(Stub{.at = 0xB6F100, .logs = axy, .in_place = true});
  return s;
}

// The stubs' code and the ROM tables of the synthetic image, each its own
// source (labels repeat).
inline std::vector<std::string> stub_sources() {
  std::vector<std::string> s;
  s.push_back(qel_test::spawn_search_source(kSpawnHigh, 0xC4D000, 0xC4E000, 30, 52));
  s.push_back(qel_test::spawn_search_source(kSpawnLow, 0xC4D100, 0xC4E100, 2, 30));
  s.push_back(qel_test::spawn_search_source(kSpawnFirst, 0xC4D200, 0xC4E200, 2, 30));
  // The slot offset of the player under control.
  s.push_back(qel_test::kActivePlayerSlotSource);
  // The tables.
  uint16_t states[13];
  states[0] = static_cast<uint16_t>(kPlaying);
  for (int i = 1; i < 13; ++i) states[i] = 0xF100;
  s.push_back(words(kStateTable, states, 13));
  s.push_back(words(kPhaseTable, kPhaseWords, 9));
  s.push_back(words(kBarrelSteps, kBarrelWords, 4));
  s.push_back(words(kPickSteps, kPickWords, 4));
  s.push_back(words(kSpecials, kSpecialWords, 6));
  s.push_back(words(kRevealSteps, kRevealWords, 2));
  s.push_back(words(kCueSteps, kCueWords, 6));
  s.push_back(words(kItemActorTable + 10, kItemTemplates, 3));
  return s;
}

// The code bytes of the routines run natively (tables and the item
// templates left out), for the blanked image.
inline const std::pair<uint32_t, uint32_t> kCodeRanges[] = {
    {0xB6C6E8, 0xB6C6F1}, {0xB6CA6F, 0xB6CA76}, {0xB6CB9A, 0xB6CBA1}, {0xB6CC53, 0xB6CC8A},  // the front
    {0xB6CC8B, 0xB6CCB9}, {0xB6CCC6, 0xB6CD7E}, {0xB6CD85, 0xB6CDCA},                        // turn end
    {0xB6CDCB, 0xB6CDD4}, {0xB6CDD9, 0xB6CE99},                                              // reveal
    {0xB6CE9A, 0xB6CEA5}, {0xB6CEAE, 0xB6CF2C}, {0xB6CF39, 0xB6D022},                        // pick
    {0xB6D023, 0xB6D0EF},                                                                    // wait, respawn
    {0xB6D0F0, 0xB6D0FC}, {0xB6D109, 0xB6D1F9},                                              // cue
    {0xB6E7B6, 0xB6E7D8},                                                                    // follow-up
};

// The code ranges overwritten by RTL opcodes.
inline void blank_code_ranges(DiffHarness& h) {
  for (const auto& [from, to] : kCodeRanges) h.place(qel_test::bytes_source(from, std::vector<uint8_t>(to - from + 1, 0x6B)));
}

// The phases' listings (the controller's first), placed in this order.
inline void place_phase_listings(DiffHarness& h) {
  for (const qel_test::ListingImage* l :
       {&qel_listing::minigame_controller, &qel_listing::minigame_playing, &qel_listing::minigame_shuffle,
        &qel_listing::minigame_turn_end, &qel_listing::minigame_reveal_phase, &qel_listing::minigame_pick_phase,
        &qel_listing::minigame_wait_respawn, &qel_listing::minigame_cue_phase,
        &qel_listing::minigame_followup_spawn}) {
    h.place(*l);
  }
}

inline void place_all(DiffHarness& h, bool blank_code) {
  place_phase_listings(h);
  if (blank_code) {
    blank_code_ranges(h);
  }
  for (const std::string& s : stub_sources()) h.place(s);
  qel_test::place_stubs(h, stubs());
  qel_test::add_routines(h, kFrontRoutines);
  qel_test::add_routines(h, kPhaseRoutines);
}

// ---- the machine carried from frame to frame ---------------------------------------

using qel_test::get;
using qel_test::put;

class Machine : public qel_test::GameMachine {
 public:
  std::vector<LoggedCall> log() const { return rows<LoggedCall>(); }
};

// What the phases' tests start from: the image, the same image with the
// code ranges blanked, and the machine.
class PhaseTest : public ::testing::Test {
 protected:
  DiffHarness h, blank;
  Machine m;
  void SetUp() override {
    qel_test::reset_runtime();
    place_all(h, false);
    place_all(blank, true);
  }
};

// Registers and the flags that some near routines take from their caller.
struct Entry {
  uint16_t a = 0, x = 0, y = 0;
  bool z = false, c = true;  // the carry set unless a test says otherwise; the overflow set
};

inline void prepare(DiffHarness& h, const Machine& m, Entry e) {
  qel_test::start_from(h, m, [e](CpuState& c) {
    c.a = e.a;
    c.x = e.x;
    c.y = e.y;
    c.flag_z = e.z ? 1 : 0;
    c.flag_c = e.c ? 1 : 0;
    c.flag_v = 1;
  });
}

// One run of `entry` from the machine, interpreted and as bodies (which
// must agree); the machine takes the body run's work RAM.
inline MachineOutcome run_frame(DiffHarness& h, Machine& m, uint32_t entry, Entry e,
                                uint8_t kind = kCallKindJsl) {
  prepare(h, m, e);
  const MachineOutcome o = qel_test::run_both(h, entry, {.call_kind = kind});
  m.ram = o.wram;
  return o;
}

// The same run interpreted on the intact image and through the bodies on
// the blanked one: equal outcomes mean that no instruction of the listings
// was interpreted. The machine takes the result.
inline MachineOutcome run_native(DiffHarness& h, DiffHarness& blank, Machine& m, uint32_t entry, Entry e,
                                 uint8_t kind = kCallKindJsl) {
  prepare(h, m, e);
  prepare(blank, m, e);
  const MachineOutcome native = qel_test::run_both(h, blank, entry, {.call_kind = kind});
  m.ram = native.wram;
  return native;
}

// Deadline cuts every `step` master cycles across the first `span` (as far
// as the run goes), then 16 spread over the whole run: each ends as the
// uncut run; returns the distinct yield addresses.
inline std::vector<uint32_t> cut_everywhere(DiffHarness& h, const Machine& m, uint32_t entry, Entry e, uint64_t span,
                                            uint64_t step, uint8_t kind = kCallKindJsl) {
  prepare(h, m, e);
  return qel_test::cut_all_through(h, entry, {.cuts = 16, .dense = span / step + 1, .dense_step = step},
                                   {.call_kind = kind});
}

// ---- the scene ----------------------------------------------------------------------

constexpr uint16_t kCtl = 0x10;  // the controller's slot offset
constexpr uint16_t kLead = 2, kSecond = 4;

// The two player characters in their slots and the controller, current.
// The base scene, on zeroed work RAM or, with `pattern`, on work RAM filled
// with the pattern (a case run to see that nothing else changes).
inline void base_world(Machine& m, bool pattern = false) {
  m = Machine();
  if (pattern) m.fill_with_pattern();
  m.set_field(wram::Sprite_Type, kLead, 1);
  m.set_field(wram::Sprite_Type, kSecond, 2);
  m.set_field(wram::Sprite_Type, kCtl, 0x6C);
  m.set(wram::Sprite_CurrentSlot, kCtl);
  m.set_field(wram::Sprite_XPos, kCtl, 0x0400);
  m.set_field(wram::Sprite_YPos, kCtl, 0x0180);
}

// An actor of `type` in `slot` at a position of its own.
inline void actor(Machine& m, uint16_t slot, uint16_t type) {
  m.set_field(wram::Sprite_Type, slot, type);
  m.set_field(wram::Sprite_XPos, slot, static_cast<uint16_t>(0x1000 + slot));
  m.set_field(wram::Sprite_YPos, slot, static_cast<uint16_t>(0x2000 + slot));
}

// Fills the free slots of [first, end) with actors of type $0055.
inline void fill_slots(Machine& m, uint16_t first, uint16_t end) {
  for (uint16_t s = first; s < end; s += 2) {
    if (m.field(wram::Sprite_Type, s) == 0) m.set_field(wram::Sprite_Type, s, 0x0055);
  }
}

inline LoggedCall call(uint32_t address, uint16_t a, uint16_t x, uint16_t y) { return {tag(address), a, x, y}; }

// The log without the spoilt register words of the stubs that log before
// they set them: tag and A only.
inline std::vector<std::pair<uint16_t, uint16_t>> tags_and_a(const Machine& m) {
  std::vector<std::pair<uint16_t, uint16_t>> out;
  for (const LoggedCall& c : m.log()) out.emplace_back(c.tag, c.a);
  return out;
}

}  // namespace minigame_phases
