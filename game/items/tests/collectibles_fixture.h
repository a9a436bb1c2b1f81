// What the tests of the collectibles share: the listings with their bodies,
// a synthetic image with stand-ins for the routines the collectibles call
// (animation step, releases, keep-alive checks, spawns, hitbox and overlap,
// sounds, random word, life, screen shake, player slot), and a log of the
// calls the stand-ins saw.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iomanip>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "game/items/items_banana_bunch.bodies.h"
#include "game/items/items_banana_count.bodies.h"
#include "game/items/items_checkpoint_stars.bodies.h"
#include "game/items/items_item_cache.bodies.h"
#include "game/items/items_item_physics.bodies.h"
#include "game/items/items_letter_display.bodies.h"
#include "game/items/items_letters.bodies.h"
#include "game/items/items_single_banana.bodies.h"
#include "game/items/items_stars.bodies.h"
#include "game/items/items_banana_bunch.image.h"
#include "game/items/items_banana_count.image.h"
#include "game/items/items_checkpoint_stars.image.h"
#include "game/items/items_item_cache.image.h"
#include "game/items/items_item_physics.image.h"
#include "game/items/items_letter_display.image.h"
#include "game/items/items_letters.image.h"
#include "game/items/items_single_banana.image.h"
#include "game/items/items_stars.image.h"
#include "game/movement/movement_random.bodies.h"
#include "game/movement/movement_random.image.h"
#include "game/tests/callee_stubs.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "runtime/body_kit.h"
#include "testsupport/game_fixture.h"
#include "testsupport/test_env.h"

namespace collectibles_test {

using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kItemsARoutines[] = {
#include "game/items/items_banana_bunch.routine_rows.inc"
#include "game/items/items_banana_count.routine_rows.inc"
#include "game/items/items_checkpoint_stars.routine_rows.inc"
#include "game/items/items_item_cache.routine_rows.inc"
#include "game/items/items_item_physics.routine_rows.inc"
#include "game/items/items_letter_display.routine_rows.inc"
#include "game/items/items_letters.routine_rows.inc"
#include "game/items/items_single_banana.routine_rows.inc"
#include "game/items/items_stars.routine_rows.inc"
};

// The marks the stand-ins log (each call logs its mark, some a value after it).
constexpr uint16_t kAnimAdvance = 0x80E1, kDespawn = 0xF476, kFreeLight = 0xF491, kKeepAlive = 0xF4EE,
                   kKeepAliveB = 0xF4DF, kWindow = 0xF421, kMarkGone = 0xBC37, kHitboxRecord = 0xA4C8,
                   kOverlap = 0xA574, kSfx = 0xFB0D, kSfxCh7 = 0xFB3A, kSfxAlt2 = 0xFB27, kLife = 0xA84B,
                   kShake = 0x96FA, kSpawnLight = 0x8037, kSpawnHigh = 0x801C, kSpawnB = 0x802F,
                   kSpawnA = 0x804C;

// Test controls read by the stand-ins.
constexpr uint16_t kOutside = 0x1F80;     // non-zero: the actor is outside the window / camera
constexpr uint16_t kTouching = 0x1F82;    // non-zero: the overlap test reports contact
constexpr uint16_t kRandom = 0x1F84;      // the next random word; each call adds $1357
constexpr uint16_t kPlayerSlot = 0x1F86;  // what Player_GetIndexOffset_Far returns in Y
constexpr uint16_t kRandomStep = 0x1357;

inline uint16_t field(const MachineOutcome& o, uint16_t base, uint16_t slot) {
  return word(o, static_cast<uint16_t>(base + slot));
}
inline void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }
inline void set_field(uint16_t base, uint16_t slot, uint16_t value) { set16(static_cast<uint16_t>(base + slot), value); }

// The stand-ins' log as one stream: each call's mark (the low word of its
// address), then the words it logs.
inline std::vector<uint16_t> logged(const MachineOutcome& o) { return qel_test::read_log_words(o.wram); }
inline size_t count_of(const std::vector<uint16_t>& log, uint16_t mark) {
  return static_cast<size_t>(std::count(log.begin(), log.end(), mark));
}

// The stand-ins, as the collectibles see these routines (each leaves A, X,
// Y and the carry spoiled unless told otherwise):
// - Anim_Advance logs its mark and returns with X still the slot;
// - Sprite_Despawn and the light release log their mark and write 0 to the
//   current actor's Sprite_Type;
// - the keep-alive checks and the window despawn log their mark and, while
//   kOutside is not 0, free the actor (type 0); the checks return "carry
//   clear when it kept the actor", with X = `Sprite_CurrentSlot` (X is
//   spoiled when they freed it); the window despawn, like every release,
//   "leaves X holding the current actor's slot offset", keeps Y while the
//   actor stays (only the graphics release changes it) and returns carry
//   clear; all three leave DP $76 spoiled ("a scratch word that the tests
//   with a vertical part overwrite");
// - the persistence mark logs its mark and the actor's Sprite_Source;
// - the hitbox record logs (mark, A); the overlap logs (mark, A), keeps the
//   mask in DP $B8 (left spoiled) and returns the carry set while kTouching
//   is not 0;
// - the sounds log (mark, A), leave the effect number in DP $F5 and keep X
//   and Y;
// - the extra life and the screen shake log their mark (the shake also A);
// - the spawns log (mark, template), take the first slot of their range
//   whose type is 0 (light 52-114, high 30-50, low 2-28), write the template
//   into its Sprite_Type (so tests see what came from where), and return
//   DP $86 = the slot, carry clear and the data bank $B5; with none free DP
//   $86 := 0, carry set; A = 0 either way ("A = 0, D = 0, the data bank is
//   $B5"; X and Y hold nothing for the caller);
// - the random word (logs nothing) returns kRandom and adds kRandomStep to
//   it; its steps use A and the direct page alone (DP $4C and $4E left
//   spoiled), so X and Y are kept;
// - Player_GetIndexOffset_Far (logs nothing) returns Y = kPlayerSlot and
//   keeps X.
inline std::vector<qel_test::Stub> stubs() {
  using qel_test::Stub;
  using qel_test::kSpoilAll;
  using qel_test::kSpoilAXY;
  const std::vector<qel_test::Logged> a = {qel_test::kLogA};
  const std::string free = " LDX $82; STZ $0D45,X";
  const std::string keep_alive =
      " LDX $82; LDA $1F80; BEQ stays; STZ $0D45,X; LDX #$5A5A; SEC; BRA done\nstays: CLC";
  const auto spawn = [](uint32_t at, uint16_t first, uint16_t end) {
    return Stub{.at = at, .logs = {qel_test::kLogY},
                .work = " LDX #$" + qel_test::hex_word(first) + "\n"
                        "next: LDA $0D45,X; BEQ found; INX; INX; CPX #$" + qel_test::hex_word(end) + "; BCC next\n"
                        " STZ $86; LDA #$0000; SEC; BRA done\n"
                        "found: TYA; STA $0D45,X; STX $86; PEA $B5B5; PLB; PLB; LDA #$0000; CLC",
                .spoils = qel_test::kSpoilX | qel_test::kSpoilY};
  };
  return {
      // "returns with X still that slot offset"
      Stub{.at = 0xBE80E1, .work = " LDX $82", .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry},
      Stub{.at = 0xBDF476, .work = free, .spoils = kSpoilAll},
      Stub{.at = 0xBDF491, .work = free, .spoils = kSpoilAll},
      Stub{.at = 0xBDF4EE, .work = keep_alive, .spoils = qel_test::kSpoilA | qel_test::kSpoilY, .scratch = {0x76}},
      Stub{.at = 0xBDF4DF, .work = keep_alive, .spoils = qel_test::kSpoilA | qel_test::kSpoilY, .scratch = {0x76}},
      qel_test::window_release_stub(0xBDF421, " CLC; LDA $1F80; BEQ wr_stays; SEC\nwr_stays:", " STZ $0D45,X"),
      Stub{.at = 0xBCBC37, .logs = {qel_test::log_field(wram::Sprite_Source)}, .spoils = kSpoilAll},
      Stub{.at = 0xBBA4C8, .logs = a, .spoils = kSpoilAll},
      // "A = collision mask (kept in direct page $B8)"
      Stub{.at = 0xBBA574, .logs = a, .work = " LDA $1F82; BEQ apart; SEC; BRA done\napart: CLC", .spoils = kSpoilAXY,
           .scratch = {0xB8}},
      // The sound starts: "each keeps the effect number in the direct-page byte $F5"; their own text: "X and Y
      // hold their values from entry; DP $F5-$F6 hold the effect number".
      Stub{.at = 0xBFFB0D, .near = true, .logs = a, .work = qel_test::kSoundStartWork,
           .spoils = qel_test::kSpoilA | qel_test::kSetCarry},
      Stub{.at = 0xBFFB3A, .logs = a, .work = qel_test::kSoundStartWork, .spoils = qel_test::kSpoilA | qel_test::kSetCarry},
      Stub{.at = 0xBFFB27, .logs = a, .work = qel_test::kSoundStartWork, .spoils = qel_test::kSpoilA | qel_test::kSetCarry},
      Stub{.at = 0xB6A84B, .spoils = kSpoilAll},
      Stub{.at = 0xBE96FA, .logs = a, .spoils = kSpoilAll},
      spawn(0xB58037, 0x0034, 0x0074),
      spawn(0xB5801C, 0x001E, 0x0034),
      spawn(0xB5802F, 0x001E, 0x0034),
      spawn(0xB5804C, 0x0002, 0x001E),
  };
}
// The two that log nothing.
inline std::string stub_source() {
  return R"(
    org $BF:FA51
     LDA #$C3C3; STA $4C; STA $4E
     LDA $1F84; PHA; CLC; ADC #$1357; STA $1F84; PLA; RTS
    org $80:9B9C
     LDA #$A5A5; LDY $1F86; RTL
  )";
}

// A driver at $C1:8000 that runs `entry` (a long call) `frames` times, as
// the actor loop would: with DP $82 := `slot` before each call, skipped
// while the slot's type is 0, and the frame counter DP $28 raised by one
// after it. Each call is entered with the carry and overflow set (an add
// must clear the carry first, a subtraction set it).
inline std::string driver_source(uint32_t entry, uint16_t frames, uint16_t slot) {
  std::ostringstream s;
  s << std::hex << std::setfill('0') << "org $C1:8000\n"
    << "LDA #$" << std::setw(4) << frames << "; STA $1F8C\n"
    << "again: LDA #$" << std::setw(4) << slot << "; STA $82\n"
    << "LDA $" << std::setw(4) << (0x0D45 + slot) << "; BEQ free\n"
    << "SEP #$41; JSL $" << (entry >> 16) << ":" << (entry & 0xFFFF) << "\n"
    << "free: INC $28; LDA $1F8C; DEC A; STA $1F8C; BNE again\n"
    << "RTL\n";
  return s.str();
}
constexpr uint32_t kDriver = 0xC18000;

// The same for several actors: each frame runs `entry` once for each slot,
// in order, then raises the frame counter.
inline std::string driver_source(uint32_t entry, uint16_t frames, const std::vector<uint16_t>& slots) {
  std::ostringstream s;
  s << std::hex << std::setfill('0') << "org $C1:8000\n"
    << "LDA #$" << std::setw(4) << frames << "; STA $1F8C\n"
    << "again:\n";
  for (size_t i = 0; i < slots.size(); ++i) {
    s << "LDA #$" << std::setw(4) << slots[i] << "; STA $82; LDA $" << std::setw(4) << (0x0D45 + slots[i])
      << "; BEQ free" << i << "; SEP #$41; JSL $" << (entry >> 16) << ":" << (entry & 0xFFFF) << "; free" << i << ":\n";
  }
  s << "INC $28; LDA $1F8C; DEC A; STA $1F8C; BEQ done; JMP again\n"
    << "done: RTL\n";
  return s.str();
}

class CollectiblesTest : public ::testing::Test {
 protected:
  DiffHarness h;      // the listings with their bodies
  DiffHarness plain;  // the same image, every routine in the interpreter
  void SetUp() override {
    qel_test::reset_runtime();
    for (DiffHarness* x : {&h, &plain}) {
      x->place(qel_listing::items_banana_bunch);
      x->place(qel_listing::items_banana_count);
      x->place(qel_listing::items_checkpoint_stars);
      x->place(qel_listing::items_item_cache);
      x->place(qel_listing::items_item_physics);
      x->place(qel_listing::items_letter_display);
      x->place(qel_listing::items_letters);
      x->place(qel_listing::items_single_banana);
      x->place(qel_listing::items_stars);
      qel_test::place_stubs(*x, stubs());
      x->place(stub_source());
      // The random word "Uses direct page $4C and $4E as scratch".
      x->note_stub_scratch(0x4C);
      x->note_stub_scratch(0x4E);
    }
    qel_test::add_routines(h, kItemsARoutines);
  }
  void place(const std::string& source) {
    h.place(source);
    plain.place(source);
  }
  void start(std::function<void(CpuState&)> prepare) {
    h.on_start(prepare);
    plain.on_start(prepare);
  }
  // Runs `entry` interpreted and as bodies: the same machine; returns the
  // bodies' outcome.
  MachineOutcome both(uint32_t entry, uint8_t kind = kCallKindJsl) {
    return qel_test::run_both(h, entry, {.call_kind = kind});
  }
  // `entry` run for `n` frames by the driver, through the bodies and wholly
  // in the interpreter: the same machine, and the bodies' run interprets
  // only the driver and the stand-ins. Returns the bodies' outcome.
  MachineOutcome frames(uint32_t entry, uint16_t n, uint16_t slot) {
    return run_driver(driver_source(entry, n, slot));
  }
  MachineOutcome frames(uint32_t entry, uint16_t n, const std::vector<uint16_t>& slots) {
    return run_driver(driver_source(entry, n, slots));
  }
  MachineOutcome run_driver(const std::string& driver) {
    place(driver);
    const MachineOutcome native = h.run(kDriver, {.call_kind = kCallKindJsl, .max_frames = 64});
    const MachineOutcome interpreted =
        plain.run(kDriver, {.way = qel_test::RunWay::Interpreted, .call_kind = kCallKindJsl, .max_frames = 64});
    EXPECT_TRUE(native.finished);
    EXPECT_TRUE(interpreted.finished);
    EXPECT_EQ(qel_test::outcome_diff(interpreted, native), "");
    EXPECT_LT(native.interpreted_instructions, interpreted.interpreted_instructions);
    return native;
  }
  // Deadline cuts every `step` master cycles over the whole run (60 spread
  // over it when `step` is 0); returns the distinct first-yield addresses.
  std::vector<uint32_t> cut_all_through(uint32_t entry, uint8_t kind = kCallKindJsl, uint64_t step = 0) {
    const qel_test::CutSpread spread =
        step == 0 ? qel_test::CutSpread{.cuts = 60} : qel_test::CutSpread{.cuts = 60, .dense = ~uint64_t{0}, .dense_step = step};
    return qel_test::cut_all_through(h, entry, spread, {.call_kind = kind});
  }
  // Deadline cuts every `step` master cycles from the entry on, each ending
  // as the whole interpreted run, until the body has yielded at each of
  // `addresses` (or the run is over); returns the addresses not reached.
  std::vector<uint32_t> cut_until_each_yields(uint32_t entry, std::vector<uint32_t> addresses, uint64_t step = 8,
                                              uint8_t kind = kCallKindJsl) {
    const MachineOutcome whole = h.run(entry, {.way = qel_test::RunWay::Interpreted, .call_kind = kind});
    const uint64_t span = whole.master_clock - h.entry_clock(entry, kind);
    for (uint64_t at = 0; at < span && !addresses.empty(); at += step) {
      const std::vector<uint32_t> y = qel_test::expect_same_when_cut(h, entry, {at}, {.call_kind = kind});
      addresses.erase(std::remove(addresses.begin(), addresses.end(), y.front()), addresses.end());
    }
    return addresses;
  }
};

using qel_test::has;

// The real random-word step in place of its stand-in, in both harnesses
// (its body in the one with bodies).
inline const qel_test::RoutineRow kRealRandomRoutines[] = {
#include "game/movement/movement_random.routine_rows.inc"
};
inline void place_real_random(DiffHarness& h, DiffHarness& plain) {
  plain.place(qel_listing::movement_random);
  qel_test::place_listings(h, {&qel_listing::movement_random}, kRealRandomRoutines);
}
using qel_test::next_random;

}  // namespace collectibles_test
