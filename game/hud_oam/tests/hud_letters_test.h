// Shared helpers of the letter-icon and light-slot tests: the two listings
// with their bodies, the high-table record table the passes index (built
// from the sprite table's layout: entry n's bits in the word at
// $0400 + 2(n/8), its size bit at bit 2(n mod 8) + 1 and its X bit 8 just
// below), a logging stand-in for the light-object spawn, and runs of a
// routine through its bodies against the same image run wholly in the
// interpreter.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "game/hud_oam/hud_oam_letter_icons.bodies.h"
#include "game/hud_oam/hud_oam_light_slots.bodies.h"
#include "game/hud_oam/hud_oam_letter_icons.image.h"
#include "game/hud_oam/hud_oam_light_slots.image.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "runtime/body_kit.h"
#include "testsupport/body_checks.h"
#include "testsupport/declared_changes.h"
#include "testsupport/diff_harness.h"
#include "testsupport/game_fixture.h"
#include "testsupport/plain_image_run.h"
#include "testsupport/test_env.h"

namespace hud_letters_test {

using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kHudLetterRoutines[] = {
#include "game/hud_oam/hud_oam_letter_icons.routine_rows.inc"
#include "game/hud_oam/hud_oam_light_slots.routine_rows.inc"
};

constexpr uint32_t kLetterIcons = 0x80A743, kSpawnIcon = 0x80A7A8;
constexpr uint32_t kLightSlots = 0x80A503, kOverlay = 0x80A49D;
constexpr uint32_t kSpawn = 0xB58037;
// A frame's share of the sprite passes: the light slots, then the letter
// icons (as the build runs them), then the overlay objects.
constexpr uint32_t kFrameDriver = 0x80F000;

constexpr uint16_t kFirstLightSlot = 0x34, kLastLightSlot = 0x72;
constexpr uint16_t kHighTable = 0x0400;

// The spawn stand-in: kSpawnFull non-zero makes every spawn fail (carry
// set); otherwise it takes the first free light slot, gives it type $0077,
// the position words ((template & $FF) << 8 | $33, $20C4), the tile word
// = template and the state $5555, and leaves the slot in DP $86. Every call
// logs its Y (the template) and the letters word it finds.
constexpr uint16_t kSpawnFull = 0x1E8C;
constexpr uint16_t kSpawnedType = 0x0077, kSpawnedY = 0x20C4, kStateBefore = 0x5555;

inline void set16(uint32_t address, uint16_t value) {
  qel_test::set_wram16(address >= 0x10000 ? address : 0x7E0000u + address, value);
}
inline uint16_t at(const MachineOutcome& o, uint32_t address) {
  return word(o, address >= 0x7E0000 ? address - 0x7E0000 : address);
}

// The spawn keeps no register and answers in the carry: A, X and Y come back
// spoiled, and a spawn that gets a slot returns with D = $0000 and the data
// bank $B5, as the real one does.
inline qel_test::Stub spawn_stub() {
  return qel_test::Stub{.at = kSpawn,
                        .logs = {qel_test::kLogY, qel_test::log_word(0x7E0000u + wram::Level_CollectedLetters)},
                        .work = " LDA $1E8C; BNE none\n"
                                " LDX #$0034\n"
                                "find: LDA $0D45,X; BEQ take\n"
                                " INX; INX; CPX #$0074; BNE find\n"
                                "none: SEC; BRA done\n"
                                "take: LDA #$0077; STA $0D45,X\n"
                                " TYA; STA $0C69,X; AND #$00FF; XBA; ORA #$0033; STA $0B19,X\n"
                                " LDA #$20C4; STA $0BC1,X\n"
                                " LDA #$5555; STA $1029,X\n"
                                " STX $86; PEA $0000; PLD; PEA $B5B5; PLB; PLB; CLC",
                        .spoils = qel_test::kSpoilAXY};
}

// The record table at $80:A543: record n = (high-table word address, size
// mask) of sprite entry n.
inline uint16_t high_word_of(uint16_t entry_address) {
  return static_cast<uint16_t>(kHighTable + 2 * (((entry_address - 0x0200) / 4) / 8));
}
inline uint16_t size_bit_of(uint16_t entry_address) {
  return static_cast<uint16_t>(1u << (2 * (((entry_address - 0x0200) / 4) % 8) + 1));
}
inline std::string high_bits_table() {
  std::vector<uint16_t> words;
  for (uint16_t n = 0; n < 128; ++n) {
    const uint16_t e = static_cast<uint16_t>(0x0200 + 4 * n);
    words.push_back(high_word_of(e));
    words.push_back(size_bit_of(e));
  }
  return qel_test::words_source(0x80A543, words);
}

// Every light slot free, with nothing in its fields, and the spawn log empty.
inline void clear_light_slots() {
  qel_test::clear_live_log();
  for (uint16_t x = kFirstLightSlot; x <= kLastLightSlot; x += 2) {
    for (const uint16_t base : {wram::Sprite_Type, wram::Sprite_XPos, wram::Sprite_YPos, wram::Sprite_OamAttr,
                                wram::Sprite_State}) {
      set16(static_cast<uint16_t>(base + x), 0);
    }
  }
}

// The templates the spawns got, in order.
inline std::vector<uint16_t> spawn_log(const MachineOutcome& o) {
  std::vector<uint16_t> log;
  for (const qel_test::Call& c : qel_test::read_calls(o.wram)) log.push_back(c.words.at(0));
  return log;
}
// The letters word each spawn found, in order.
inline std::vector<uint16_t> letters_seen_by_spawns(const MachineOutcome& o) {
  std::vector<uint16_t> log;
  for (const qel_test::Call& c : qel_test::read_calls(o.wram)) log.push_back(c.words.at(1));
  return log;
}

inline std::string frame_driver() {
  std::string s = "org $80:F000\nLDA #$0200; STA $8E\n";
  for (uint16_t w = 0; w < 32; w += 2) s += "STZ $" + qel_test::hex_word(kHighTable + w) + "\n";
  return s + "JSR $A503; JSR $A743; JSR $A49D; RTS\n";
}

class HudLettersTest : public ::testing::Test {
 protected:
  DiffHarness h;

  void SetUp() override {
    qel_test::reset_runtime();
    place_all(h);
    qel_test::add_routines(h, kHudLetterRoutines);
  }

  // The image; the stubs' code goes after what an earlier call placed, so
  // each harness takes it once.
  static void place_all(DiffHarness& d) {
    d.place(qel_listing::hud_oam_letter_icons);
    d.place(qel_listing::hud_oam_light_slots);
    d.place(high_bits_table());
    qel_test::place_stubs(d, {spawn_stub()});
    d.place(frame_driver());
  }

  // The routine at `entry` through its bodies, against the same image run
  // wholly by the interpreter; both must agree.
  MachineOutcome run(uint32_t entry, const std::function<void(CpuState&)>& start) {
    return qel_test::run_against_plain_image(h, [](DiffHarness& d) { place_all(d); }, start, entry);
  }

  // The same start from work RAM filled with the pattern: the run may
  // change only what `d` declares.
  void expect_declared(uint32_t entry, const std::function<void(CpuState&)>& start, const qel_test::DeclaredChanges& d) {
    const MachineOutcome o = qel_test::run_against_plain_image(h, [](DiffHarness& d2) { place_all(d2); }, start, entry,
                                                               {.patterned = true});
    EXPECT_EQ(qel_test::undeclared_changes(h, o, d), "");
  }
  // Frame deadlines at several offsets end as the whole interpreted run;
  // the first cut yields at the routine's entry.
  void expect_cuts(uint32_t entry, const std::function<void(CpuState&)>& start) {
    h.on_start(start);
    const std::vector<uint32_t> yields =
        qel_test::expect_same_when_cut(h, entry, {0, 1, 16, 40, 90, 160, 260, 400, 700});
    ASSERT_FALSE(yields.empty());
    EXPECT_EQ(yields.front() & 0xFFFFFF, entry);
  }
};

}  // namespace hud_letters_test
