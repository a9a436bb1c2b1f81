// Fixture of the game-select menu and save-file summary tests: the menu's
// loader and frame and the summary family with their bodies, the
// brightness fade step with its bodies, and stand-ins for every other
// routine the menu calls. The stand-ins log {id, A} (upload stand-ins also
// X and Y) in bank $7F; the VRAM, palette and tilemap-fill stand-ins do the
// transfer they stand for, so VRAM and CGRAM show the screen.
//
// Save files: the block stand-in at $B8:9470 (the file test at $B8:946F
// doubles A and runs into it) copies the three summary fields of block b
// from the record at $7F:D100 + 8b {play mode, time, count} into the load
// buffer and returns the carry set when the block's word $7F:D000 + 2b is
// non-zero; an invalid block is not copied. The pad stand-in takes pad 1's
// and the active player's new presses from $7F:D200 and $7F:D202. The log
// is the game-fixture kit's.
// The screens the menu leaves to (and the install of a frame routine) log
// their id and return to the test's caller of the loader or frame (a near
// call from $80:FF00, whose return address the frame's stack reset
// abandoned, written back), where such a run ends.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "game/fades/fades_brightness.bodies.h"
#include "game/level_flow/level_flow_file_summary.bodies.h"
#include "game/level_flow/level_flow_game_select.bodies.h"
#include "game/fades/fades_brightness.image.h"
#include "game/level_flow/level_flow_file_summary.image.h"
#include "game/level_flow/level_flow_game_select.image.h"
#include "game/tests/callee_stubs.h"
#include "game/tests/fixture_names.h"
#include "game/tests/screen_callees.h"
#include "game/wram.h"
#include "runtime/body_kit.h"
#include "testsupport/body_checks.h"
#include "testsupport/game_fixture.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"

namespace menu_fixture {

using namespace qel_test::fixture_names;
using qel_test::wram_word;

inline const qel_test::RoutineRow kRoutines[] = {
#include "game/level_flow/level_flow_file_summary.routine_rows.inc"
#include "game/level_flow/level_flow_game_select.routine_rows.inc"
#include "game/fades/fades_brightness.routine_rows.inc"
};

constexpr uint32_t kLoader = 0x80F70E, kFrame = 0x80F894, kIdleResume = 0x80FBBD;
// A routine that only returns: a run of it gives the start state as an outcome.
constexpr uint32_t kNothing = 0xC20010;
constexpr uint32_t kValid = 0x7FD000, kRecords = 0x7FD100, kPad1 = 0x7FD200, kPadActive = 0x7FD202;

// Cells of the menu.
constexpr uint16_t kSlot = 0x0581, kErase = 0x006C, kRefresh = 0x006E, kIdle = 0x056D, kCounter = 0x0028,
                   kBrightness = 0x051A, kEvents = 0x057D, kCodeFlags = 0x056B, kIndex = 0x0567, kSong = 0x007A,
                   kFrontEnd = 0x0569, kNmiVector = 0x001C;
constexpr uint16_t kProgress1 = 0x0074, kProgress2 = 0x0072, kProgress3 = 0x0070;

// Log ids: the low word of the stand-in's address.
constexpr uint16_t kOff = 0xC955, kReset = 0x8261, kOrder = 0xA1F4, kVram = 0x99AD, kFill = 0xC1E4,
                   kPalette = 0x99F1, kPrime = 0xCC94, kInstall = 0xC1C9, kPads = 0xC157, kBlock = 0x9470,
                   kErasing = 0x9651, kLoad = 0x94B5, kSongStart = 0x9036, kSongIfNew = 0x9049, kSfx = 0xFB09,
                   kSfxAlt = 0xFB27, kWorldMap = 0xE1F8, kPlayMode = 0xDF7E, kTitle = 0xC9B4, kSummary = 0xFCBD;

// Buttons.
constexpr uint16_t kB = 0x8000, kY = 0x4000, kSelect = 0x2000, kStart = 0x1000, kUp = 0x0800, kDown = 0x0400,
                   kLeft = 0x0200, kRight = 0x0100, kA = 0x0080, kX = 0x0040, kL = 0x0020, kR = 0x0010;

// What a stand-in logs after its id: A where the callee takes its argument
// there, else 0 in its place.
inline const qel_test::Logged kNoArgument{"LDA #$0000"};

// A stand-in at `at` that logs A (and X, Y with `xy`), runs `work` (16-bit
// registers, A as on entry) and returns by RTS (`near`) or RTL with A, X, Y
// and the carry spoiled, as a callee that keeps nothing.
inline qel_test::Stub stub(uint32_t at, bool near, const std::string& work = "", bool xy = false) {
  std::vector<qel_test::Logged> logs = {qel_test::kLogA};
  if (xy) logs.insert(logs.end(), {qel_test::kLogX, qel_test::kLogY});
  return {.at = at, .near = near, .logs = logs, .work = work.empty() ? "" : qel_test::wide_work(work),
          .spoils = qel_test::kSpoilAll};
}
// A sound start: logs A (the effect), keeps X and Y and leaves the effect
// in DP $F5.
inline qel_test::Stub sound_stub(uint32_t at) {
  qel_test::Stub s = stub(at, false);
  s.work = qel_test::kSoundStartWork;
  s.spoils = qel_test::kSpoilA | qel_test::kSetCarry;
  return s;
}
// The same for a callee that takes nothing in a register.
inline qel_test::Stub plain_stub(uint32_t at, bool near, const std::string& work = "") {
  qel_test::Stub s = stub(at, near, work);
  s.logs = {kNoArgument};
  return s;
}

// A screen the menu leaves to (or the install of the next frame routine):
// logs A (`takes_a`, else 0), runs `extra` (A as on entry) and returns to the
// test's caller of the loader or frame. It stands in place, so that its RTS
// stays in bank $80. `tag` stands for the entry a jump leads here from.
inline qel_test::Stub exit_stub(uint32_t at, const std::string& extra = "", uint16_t tag = 0, bool takes_a = false) {
  return {.at = at, .logs = {takes_a ? qel_test::kLogA : kNoArgument},
          .work = " REP #$30\n" + extra + "\n LDA #$FF02; STA $01FE; LDX #$01FD; TXS; RTS", .tag = tag,
          .in_place = true};
}

// Every stand-in, the listings' bytes and (with_bodies) their bodies.
inline void place_menu(DiffHarness& h, bool with_bodies = true) {
  h.place(qel_listing::level_flow_file_summary);
  h.place(qel_listing::level_flow_game_select);
  h.place(qel_listing::fades_brightness);
  if (with_bodies) qel_test::add_routines(h, kRoutines);
  h.place("org $C2:0010\nRTL\n");
  h.place("org $80:C1C9\nJMP $9500\n");
  // The file test doubles the file number into the block number.
  h.place("org $B8:946F\nASL A\n");
  qel_test::place_stubs(
      h, {
             plain_stub(0x80C955, true,
                  "PEA $8080\nPLB\nPLB\nSEP #$20\nSTZ $420C\nLDA #$01\nSTA $4200\nSTZ $2101\nSTZ $2133\nLDA "
                  "#$8F\nSTA $2100\nREP #$20"),
             plain_stub(0xB88261, false, qel_test::kWorkRamResetWork),
             plain_stub(0x80A1F4, true),
             stub(0xB999AD, false, R"(
    STA $4302
    STY $4305
    LDA #$1801
    STA $4300
    SEP #$20
    TXA
    STA $4304
    LDA #$01
    STA $420B
    REP #$20)", true),
             stub(0xB999F1, false, R"(
    STA $4302
    TXA
    ASL A
    ASL A
    ASL A
    STA $4305
    LDA #$2200
    STA $4300
    SEP #$20
    TYA
    STA $2121
    LDA #$B9
    STA $4304
    LDA #$01
    STA $420B
    REP #$20)", true),
             stub(0x80C1E4, true, R"(
    STA $2116
    LDX #$0400
    fill: STZ $2118
    DEX
    BNE fill)"),
             plain_stub(0x80CC94, true),
             // A = the next NMI routine
             exit_stub(0x809500, "STA $1C", kInstall, true),
             plain_stub(0x80C157, true, "LDA $7F:D200\nSTA $0504\nLDA $7F:D202\nSTA $0510"),
             stub(0xB99036, false),
             stub(0xB99049, false),
             stub(0xB89651, false),
             stub(0xB894B5, false),
             // The sound starts: "X and Y hold their values from entry", A and
             // the flags do not; "DP $F5-$F6 hold the effect number".
             sound_stub(0xBFFB09),
             sound_stub(0xBFFB27),
             exit_stub(0x80E1F8),
             exit_stub(0x80DF7E),
             exit_stub(0x80C9B4),
             // The block: its summary fields into the load buffer, the carry
             // set for a valid block (A, X and Y spoiled, the carry kept).
             qel_test::Stub{.at = 0xB89470, .logs = {qel_test::kLogA}, .work = R"(
    PHP
    REP #$30
    ASL A
    TAX
    LDA $7F:D000,X
    BEQ invalid
    TXA
    ASL A
    ASL A
    TAX
    SEP #$20
    LDA $7F:D100,X
    STA $7F:2091
    REP #$20
    LDA $7F:D102,X
    STA $7F:2094
    LDA $7F:D104,X
    STA $7F:2097
    PLP
    SEC
    BRA done
    invalid: PLP
    CLC)", .spoils = qel_test::kSpoilAXY},
         });
}

inline uint16_t vram_word(const MachineOutcome& o, uint16_t address) { return o.vram[address & 0x7FFF]; }

// The stand-ins' log: each call's tag, A, and (uploads) X and Y.
inline std::vector<uint16_t> logged(const MachineOutcome& o) { return qel_test::read_log_words(o.wram); }

// The A words one stand-in logged, in order.
inline std::vector<uint16_t> arguments_of(const MachineOutcome& o, uint16_t id) {
  std::vector<uint16_t> out;
  for (const qel_test::Call& c : qel_test::read_calls(o.wram)) {
    if (c.tag == id && !c.words.empty()) out.push_back(c.words[0]);
  }
  return out;
}
inline std::vector<uint16_t> ids(const MachineOutcome& o) { return qel_test::read_tags(o.wram); }
inline size_t count_of(const MachineOutcome& o, uint16_t id) { return arguments_of(o, id).size(); }

// A save block's summary fields.
struct Block {
  bool valid = false;
  uint8_t mode = 0;
  uint16_t time = 0, count = 0;
};

inline void put_block(int b, const Block& r) {
  qel_test::set_wram16(kValid + 2 * b, r.valid ? 1 : 0);
  qel_test::set_wram16(kRecords + 8 * b, r.mode);
  qel_test::set_wram16(kRecords + 8 * b + 2, r.time);
  qel_test::set_wram16(kRecords + 8 * b + 4, r.count);
}

// The picture table at $F1:EADF: picture p at $F1:A000 + $40p, tile i of
// it (0-39) the byte (p * 40 + i * 7 + 3) mod 256.
inline uint8_t picture_tile(int p, int i) { return static_cast<uint8_t>((p * 40 + i * 7 + 3) & 0xFF); }
inline void place_pictures(DiffHarness& h, int count = 6) {
  std::vector<uint8_t> table, tiles;
  for (int p = 0; p < count; ++p) {
    const uint16_t at = static_cast<uint16_t>(0xA000 + 0x40 * p);
    table.push_back(uint8_t(at));
    table.push_back(uint8_t(at >> 8));
    std::vector<uint8_t> t(40);
    for (int i = 0; i < 40; ++i) t[i] = picture_tile(p, i);
    h.rom().put(0xF10000 | at, t);
  }
  h.rom().put(0xF1EADF, table);
}

// The BG1 tilemap as the test fills it before a summary: word w holds
// attribute (w * 5 + 1) & $FF in its high byte and tile w & $FF.
inline uint16_t prefill(uint16_t w) { return static_cast<uint16_t>(((w * 5 + 1) & 0xFF) << 8 | (w & 0xFF)); }
inline void prefill_tilemap(CpuState& c) {
  cpu_write8(&c, 0, 0x2115, 0x80);
  cpu_write8(&c, 0, 0x2116, 0x00);
  cpu_write8(&c, 0, 0x2117, 0x74);
  for (uint16_t w = 0x7400; w < 0x7800; ++w) {
    cpu_write8(&c, 0, 0x2118, uint8_t(prefill(w)));
    cpu_write8(&c, 0, 0x2119, uint8_t(prefill(w) >> 8));
  }
}

// The tile numbers of one numbers line (glyphs as the stated columns place
// them), computed from the time word and the progress count: column ->
// {upper tile, lower tile}. `pair` gives the line of the two-digit routine
// (two digits of v, then the count five columns in).
struct Tiles {
  std::vector<std::pair<int, uint8_t>> upper, lower;  // column, tile number
};
inline void glyph_at(Tiles& t, int column, int g) {
  const uint8_t base = static_cast<uint8_t>(0x50 + 4 * g);
  t.upper.push_back({column, base});
  t.upper.push_back({column + 1, uint8_t(base + 1)});
  t.lower.push_back({column, uint8_t(base + 2)});
  t.lower.push_back({column + 1, uint8_t(base + 3)});
}
inline void count_glyphs(Tiles& t, int at, uint16_t count) {
  const int tens = count / 10 % 100, ones = count % 10;
  if (count / 10 >= 10) {
    glyph_at(t, at, 1);
    glyph_at(t, at + 2, count / 10 - 10);
  } else {
    glyph_at(t, at + 2, tens);
  }
  glyph_at(t, at + 4, ones);
  glyph_at(t, at + 6, count > 100 ? 11 : 12);
}
inline Tiles numbers_line(uint16_t time, uint16_t count) {
  Tiles t;
  const int hours = time / 60, minutes = time % 60;
  glyph_at(t, 0, hours / 10);
  glyph_at(t, 2, hours % 10);
  glyph_at(t, 4, 10);
  glyph_at(t, 5, minutes / 10);  // covers the colon's right half
  glyph_at(t, 7, minutes % 10);
  count_glyphs(t, 10, count);
  return t;
}
inline Tiles two_digit_line(uint16_t value, uint16_t count) {
  Tiles t;
  glyph_at(t, 0, value / 10);
  glyph_at(t, 2, value % 10);
  count_glyphs(t, 5, count);
  return t;
}
// The tile number at each column after all glyphs (later ones overwrite).
inline std::vector<std::pair<int, uint8_t>> final_tiles(const std::vector<std::pair<int, uint8_t>>& cells) {
  std::vector<std::pair<int, uint8_t>> out;
  for (const auto& c : cells) {
    bool replaced = false;
    for (auto& o : out) {
      if (o.first == c.first) {
        o.second = c.second;
        replaced = true;
      }
    }
    if (!replaced) out.push_back(c);
  }
  return out;
}

// The BG1 tilemap ($7400-$77FF) as the stated layout has it after file n's
// summary over `map`: the picture's tile numbers and the glyphs' tile
// numbers; in the second mode the attribute bytes of the line that is not
// live.
inline void apply_summary(std::vector<uint16_t>& map, int n, const std::map<int, Block>& blocks, bool second_mode,
                          uint16_t selector) {
  auto set_tile = [&](int word, uint8_t tile) { map[word - 0x7400] = uint16_t((map[word - 0x7400] & 0xFF00) | tile); };
  const auto found = blocks.find(2 * n);
  if (found == blocks.end()) return;
  const Block& first = found->second;
  if (!first.valid) return;
  const int top = 0x74C1 + 0xA0 * n;  // the row above the file's row, column 1
  for (int r = 0; r < 5; ++r) {
    for (int c = 0; c < 8; ++c) set_tile(top + 0x20 * (r + 1) + c, picture_tile(first.mode, 8 * r + c));
  }
  auto draw_line = [&](int at, const Block& b) {
    const Tiles t = numbers_line(b.time, b.count);
    for (const auto& [column, tile] : final_tiles(t.upper)) set_tile(at + column, tile);
    for (const auto& [column, tile] : final_tiles(t.lower)) set_tile(at + 0x20 + column, tile);
  };
  if (first.mode != 2) {
    draw_line(top + 0x4B, first);
    return;
  }
  draw_line(top + 0x2B, first);
  draw_line(top + 0x6B, blocks.at(2 * n + 1));
  if (second_mode) {
    const int line = selector == 0 ? top + 0x6B : top + 0x2B;
    for (int row = 0; row < 2; ++row) {
      for (int c = 0; c < 18; ++c) {
        uint16_t& w = map[line + 0x20 * row + c - 0x7400];
        w = uint16_t((w & 0x00FF) | 0x1800);
      }
    }
  }
}

// Compares the BG1 tilemap ($7400-$77FF) with the expected words (the
// first few differences reported).
inline void expect_tilemap(const MachineOutcome& o, const std::vector<uint16_t>& expected) {
  int wrong = 0;
  for (uint16_t w = 0; w < 0x400 && wrong < 8; ++w) {
    if (vram_word(o, uint16_t(0x7400 + w)) != expected[w]) {
      ++wrong;
      ADD_FAILURE() << "VRAM $" << std::hex << (0x7400 + w) << ": " << vram_word(o, uint16_t(0x7400 + w))
                    << ", expected " << expected[w];
    }
  }
}

}  // namespace menu_fixture
