// What the checkpoint-barrel, entrance-launcher and bonus-timer tests share:
// their listings with the bodies, the real routines they call that have
// bodies (the active-player slot, the placement mark, the checkpoint byte),
// logging stubs at the addresses of every other callee, work RAM carried
// from frame to frame, and runs through the bodies against the same image
// wholly interpreted.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "game/actors/actors_persistence.image.h"
#include "game/actors/actors_persistence.bodies.h"
#include "game/camera/camera_player_slot.bodies.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_bonus_timer.bodies.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_checkpoint_barrel.bodies.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_entrance_launcher.bodies.h"
#include "game/level_flow/level_flow_progress_flags.bodies.h"
#include "game/camera/camera_player_slot.image.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_bonus_timer.image.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_checkpoint_barrel.image.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_entrance_launcher.image.h"
#include "game/level_flow/level_flow_progress_flags.image.h"
#include "game/tests/callee_stubs.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "runtime/body_kit.h"
#include "testsupport/bodies_and_plain.h"
#include "testsupport/declared_changes.h"
#include "testsupport/game_fixture.h"
#include "testsupport/log_rows.h"
#include "testsupport/test_env.h"
#include "testsupport/wram_machine.h"

namespace checkpoint_objects_test {

using namespace qel_test::fixture_names;
using qel_test::WramMachine;

inline const qel_test::RoutineRow kRows[] = {
#include "game/enemies_hazards_objects/enemies_hazards_objects_bonus_timer.routine_rows.inc"
#include "game/enemies_hazards_objects/enemies_hazards_objects_checkpoint_barrel.routine_rows.inc"
#include "game/enemies_hazards_objects/enemies_hazards_objects_entrance_launcher.routine_rows.inc"
#include "game/camera/camera_player_slot.routine_rows.inc"
#include "game/actors/actors_persistence.routine_rows.inc"
#include "game/level_flow/level_flow_progress_flags.routine_rows.inc"
};

// Callees that are stubs here; a log entry names its stub by the address's
// low word.
constexpr uint32_t kHitbox = 0xBBA4D5, kOverlap = 0xBBA574, kKnockAway = 0xBFD2A7, kDespawn = 0xBDF476,
                   kSpawnLow = 0xB58000, kSpawnHigh = 0xB5802F, kDebris = 0xBFD27F, kSound = 0xBFFB09,
                   kAnimAdvance = 0xBE80E1, kAnimStart = 0xBE80AF, kSetAnimation = 0xBE80A4, kOffScreen = 0xBDF4EE,
                   kKeepAlive = 0xBDF4DF, kLeaveOffScreen = 0xBDF421, kShake = 0xBE96FA, kBananaDigits = 0xB6F9E9,
                   kLivesUp = 0xB6A804, kExtraLife = 0xB6A84B;

// What the stubs read: the overlap test finds the active player while
// kTouch is not 0; a spawn fails while kSpawnFails is not 0, else it takes
// the slot in kSpawnSlot (type $7777 there).
constexpr uint16_t kTouch = 0x1E80, kSpawnFails = 0x1E82, kSpawnSlot = 0x1E84;

// What each stub logs after its id: A, X, Y, DP $82, DP $84, DP $2E, the
// data bank, and the OAM attribute word of DP $82's slot and the freeze
// mode at the call.
struct Call {
  uint16_t tag, a, x, y, slot, charindex, checkpoint, db, attr, freeze;
  bool operator==(const Call&) const = default;
};
QEL_TEST_PRINTABLE_ROW(Call)

using qel_test::hex_byte;
using qel_test::long_address;

// The stubs. Unless the text says what a callee keeps, they spoil A, X and
// Y (and leave the carry set) after logging. A spawn leaves DB = $B5 and the
// carry (set when it failed), the new slot in DP $86 with its type $7777;
// the despawn clears the type and the source of DP $82's slot; both
// animation entries return X = DP $82, the start with DB = $BE; the
// off-screen, keep-alive and leave tests answer carry clear, the actor kept;
// the two keep-alive checks ($BD:F4EE, $BD:F4DF) return then as their
// window test leaves them, "with X = `Sprite_CurrentSlot`", and leave DP
// $76 spoiled ("a scratch word that the tests with a vertical part
// overwrite"), A and Y spoiled; the leave test, a release after its window
// test, "changes A and leaves X holding the current actor's slot offset",
// keeps Y (the graphics release alone changes it) and leaves DP $76
// spoiled; the banana
// digits keep Y and return X = 10 (A and the carry spoiled); the extra
// life adds one to the lives count.
inline std::vector<qel_test::Stub> callee_stubs() {
  using qel_test::Stub;
  using qel_test::kSpoilA, qel_test::kSpoilY, qel_test::kSpoilAXY, qel_test::kSpoilAll, qel_test::kClearCarry,
      qel_test::kSetCarry;
  const std::vector<qel_test::Logged> logs = {
      qel_test::kLogA,     qel_test::kLogX,        qel_test::kLogY,
      qel_test::log_dp(0x82), qel_test::log_dp(0x84), qel_test::log_dp(0x2E),
      qel_test::kLogDataBank, qel_test::log_field(wram::Sprite_OamAttr), qel_test::log_word(0x7E0000u + wram::Sprite_FreezeMode)};
  const std::string spawn = " LDA " + long_address(0x7E0000 + kSpawnFails) + "; BNE spawn_fail\n LDA " + long_address(0x7E0000 + kSpawnSlot) +
                            "; STA $86; TAX; LDA #$7777; STA $7E:0D45,X; LDX #$6B6B\n PEA $B5B5; PLB; PLB; CLC; BRA done\n"
                            "spawn_fail: STZ $86; PEA $B5B5; PLB; PLB; SEC";
  return {
      Stub{.at = kHitbox, .logs = logs, .spoils = kSpoilAll},
      // The overlap test answers in the carry.
      Stub{.at = kOverlap, .logs = logs, .work = " LDA " + long_address(0x7E0000 + kTouch) + "; CLC; BEQ no; SEC\nno:",
           .spoils = kSpoilAXY},
      Stub{.at = kKnockAway, .logs = logs, .spoils = kSpoilAll},
      Stub{.at = kDespawn, .logs = logs, .work = " LDX $82; STZ $0D45,X; STZ $15FD,X", .spoils = kSpoilAll},
      Stub{.at = kSpawnLow, .logs = logs, .work = spawn, .spoils = kSpoilAXY},
      Stub{.at = kSpawnHigh, .logs = logs, .work = spawn, .spoils = kSpoilAXY},
      Stub{.at = kDebris, .logs = logs, .spoils = kSpoilAll},
      Stub{.at = kSound, .logs = logs, .spoils = kSpoilAll},
      Stub{.at = kAnimAdvance, .logs = logs, .work = " LDX $82", .spoils = kSpoilA | kSpoilY},
      Stub{.at = kAnimStart, .logs = logs, .work = " LDX $82; PEA $BEBE; PLB; PLB", .spoils = kSpoilA | kSpoilY},
      Stub{.at = kSetAnimation, .logs = logs, .spoils = kSpoilAll},
      qel_test::keep_alive_stub(kOffScreen, logs),
      qel_test::keep_alive_stub(kKeepAlive, logs),
      qel_test::window_release_stub(kLeaveOffScreen, " CLC", "", logs),
      Stub{.at = kShake, .logs = logs, .spoils = kSpoilAll},
      Stub{.at = kLivesUp, .logs = logs, .spoils = kSpoilAll},
      Stub{.at = kExtraLife, .logs = logs, .work = " LDA $0575; INC A; STA $0575", .spoils = kSpoilAll},
      // "On return X = $000A and Y is unchanged; A holds nothing that callers
      // use": the carry is not kept either.
      Stub{.at = kBananaDigits, .near = true, .logs = logs, .work = " LDX #$000A", .spoils = kSpoilA | kSetCarry},
  };
}

// The placement mark's bit masks.
inline const std::string kMarkBitsSource = "org $BC:BC5B\ndb $80, $40, $20, $10, $08, $04, $02, $01\n";

inline uint16_t at(const MachineOutcome& o, uint32_t address) { return qel_test::word(o, address & 0x1FFFF); }

// Work RAM filled with the pattern, the stubs' cells cleared: a machine
// whose run may change only what the case declares (declared_changes.h).
inline void fill_with_pattern(WramMachine& m) {
  qel_test::fill_with_pattern(m.ram.data(), m.ram.size());
  for (const uint16_t cell : {kTouch, kSpawnFails, kSpawnSlot}) m.set(cell, 0);
}
inline qel_test::Cells word_of(uint16_t base, uint16_t slot) { return qel_test::field_cells(base, slot); }
inline uint16_t field(const MachineOutcome& o, uint16_t base, uint16_t slot) {
  return qel_test::word(o, static_cast<uint16_t>(base + slot));
}

inline std::vector<Call> calls(const WramMachine& m) { return qel_test::read_rows<Call>(m.ram); }
inline std::vector<uint16_t> ids(const std::vector<Call>& log) { return qel_test::tags(log); }
inline uint16_t id(uint32_t address) { return static_cast<uint16_t>(address); }
inline int count(const std::vector<Call>& log, uint32_t address, int a = -1) {
  return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const Call& c) {
    return c.tag == id(address) && (a < 0 || c.a == static_cast<uint16_t>(a));
  }));
}

// The progress index table at $BC:BABA: level n has index (n + 3) AND $7F,
// so that a write through the level number itself shows.
inline uint16_t progress_index(uint16_t level) { return static_cast<uint16_t>((level + 3) & 0x7F); }
inline std::string progress_table_source() {
  std::string s = "org $BC:BABA\n";
  for (unsigned level = 0; level < 256; ++level) s += "db $" + hex_byte(progress_index(static_cast<uint16_t>(level))) + "\n";
  return s;
}

class CheckpointObjectsTest : public ::testing::Test, public qel_test::BodiesAndPlain {
 protected:
  void SetUp() override {
    qel_test::reset_runtime();
    place_both(qel_listing::enemies_hazards_objects_checkpoint_barrel);
    place_both(qel_listing::enemies_hazards_objects_entrance_launcher);
    place_both(qel_listing::enemies_hazards_objects_bonus_timer);
    place_both(qel_listing::camera_player_slot);
    place_both(qel_listing::actors_persistence);
    place_both(qel_listing::level_flow_progress_flags);
    place_stubs_both(callee_stubs());
    place_both(kMarkBitsSource);
    place_both(progress_table_source());
    qel_test::add_routines(h, kRows);
  }

  // One run of `entry` from the machine (entered by `kind`; for a type body
  // as the actor loop enters it: A = X = the type x 4, DB of an earlier
  // body): wholly interpreted on the image without bodies, and with the
  // bodies, which must agree and must have run compiled code. The machine
  // takes the run's work RAM; the log is cleared before the run.
  MachineOutcome run(WramMachine& m, uint32_t entry, uint8_t kind = kCallKindJsl, uint16_t type = 0) {
    qel_test::clear_log(m.ram);
    const auto registers = [type](CpuState& c) {
      c.a = c.x = static_cast<uint16_t>(type * 4);
      c.y = 0xABCD;
      c.db = 0xB5;
      c.flag_c = c.flag_v = 1;  // as earlier code may leave them: a missing CLC or CLV shows
    };
    qel_test::start_from(h, m, registers);
    qel_test::start_from(plain, m, registers);
    const MachineOutcome o = qel_test::run_both(plain, h, entry, {.call_kind = kind});
    m.ram = o.wram;
    return o;
  }

  // Deadlines all through a run from the machine, one every 16 master
  // cycles, so that each block start is the first yield of some cut; each
  // cut run ends as the whole interpreted run. Returns the distinct
  // addresses the cut runs first yielded at.
  std::vector<uint32_t> cut_all_through(const WramMachine& m, uint32_t entry, uint8_t kind = kCallKindJsl) {
    qel_test::start_from(h, m, [](CpuState& c) { c.db = 0xB5; });
    return qel_test::cut_all_through(h, entry, {.cuts = 1, .dense = ~uint64_t{0}, .dense_step = 16}, {.call_kind = kind});
  }
};

using qel_test::has;

}  // namespace checkpoint_objects_test
