// Fixture of the end-credits script reader and controller tests: the
// reader's listing with its bodies, the command table and the jumps that the
// runtime interprets, and small stubs at the guest addresses of the
// routines of other families (sound starts, the four further script
// commands, spawns, palette acquire, closing roll), the kit's stubs, each
// logging what it was called with.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "game/end_credits/end_credits_sprite_script.bodies.h"
#include "game/end_credits/end_credits_sprite_script.image.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "testsupport/body_checks.h"
#include "testsupport/credits_reader_code.h"
#include "testsupport/axy_call.h"
#include "testsupport/diff_harness.h"
#include "testsupport/game_fixture.h"
#include "testsupport/stub_source.h"
#include "testsupport/test_env.h"

namespace credits_run {

using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kScriptRoutines[] = {
#include "game/end_credits/end_credits_sprite_script.routine_rows.inc"
};

// Script reader.
constexpr uint32_t kStartNew = 0x81D8BA, kStart = 0x81D8CB, kAdvance = 0x81D8E4, kStepper = 0x81D8F9;
constexpr uint16_t kCommandTable = 0xD9E6;
// The command bytes of the test image's table.
enum Command : uint8_t {
  kRestart = 0x80,
  kCall = 0x81,
  kJump = 0x82,
  kInPlace = 0x83,
  kSound = 0x84,
  kSoundB = 0x85,
  kSoundC = 0x86,
  kSetCount = 0x87,
  kLoop = 0x88,
  kStray = 0x89,  // a table word that is none of the handlers
};
constexpr uint16_t kHandlers[] = {0xD94F, 0xD95A, 0xD977, 0xD981, 0xD992, 0xD9A3, 0xD9B4, 0xD9C5, 0xD9D5, 0xE7C0};

// Slot words of the reader.
constexpr uint16_t kScriptStart = wram::Sprite_Animation, kPosition = wram::Sprite_AnimScript,
                   kTimer = wram::Sprite_AnimTimer, kSpeed = wram::Sprite_AnimSpeed, kHook = wram::Sprite_Var130D,
                   kHookArg = wram::Sprite_Var1341, kPose = wram::Sprite_Pose, kCount = wram::Sprite_Var14F9;

// Logs: the kit's log (testsupport/game_fixture.h) with its byte count at
// $1E80 and its entries from $1C00: a tag and three words the stub saw.
inline const qel_test::StubPlaces kCreditsPlaces = {.log_count = 0x7E1E80, .log_base = 0x7E1C00};
enum Tag : uint16_t {
  kTagSoundAlt = 1,   // $BF:FAF6: A, X, Y
  kTagSound = 2,      // $BF:FB09
  kTagSoundAlt2 = 3,  // $BF:FB27
  kTagHook = 4,       // the hook routine: DP $7A, X, Y
  kTagCalled = 5,     // a called routine: DP $7A, DP $8A, return word on the stack
  kTagInPlace = 6,    // the in-place routine: DP $7A, Y, the slot's position word
  kTagStray = 7,      // the stray table word's code: A, Y, X
  kTagSpawn = 8,      // a spawn: 1 = reusing, 2 = new block; Y; the frame
  kTagPalette = 9,    // palette acquire: A, DP $8C, the result
  kTagRoll = 10,      // the closing roll: DP $7A, data bank
};

struct LogEntry {
  uint16_t tag, a, b, c;
  bool operator==(const LogEntry&) const = default;
};
QEL_TEST_PRINTABLE_ROW(LogEntry)
// A whole run made twice by `run`, on a fresh harness each time, wholly
// interpreted (false) and with the bodies (true): both finish and leave the
// same machine, and the bodies interpret fewer instructions. Returns the
// bodies' outcome.
inline MachineOutcome run_without_and_with_bodies(const std::function<MachineOutcome(bool bodies)>& run) {
  MachineOutcome outcomes[2];
  for (bool bodies : {false, true}) {
    SCOPED_TRACE(bodies);
    outcomes[bodies] = run(bodies);
    EXPECT_TRUE(outcomes[bodies].finished);
  }
  EXPECT_EQ(qel_test::outcome_diff(outcomes[0], outcomes[1]), "");
  EXPECT_LT(outcomes[1].interpreted_instructions, outcomes[0].interpreted_instructions);
  return outcomes[1];
}

inline std::vector<LogEntry> log_of(const MachineOutcome& o) {
  return qel_test::read_rows<LogEntry>(o.wram, kCreditsPlaces);
}

// A word a stub logs: a constant.
inline qel_test::Logged constant(uint16_t v) { return {"LDA #$" + qel_test::hex_word(v)}; }
// The word on the stack where the routine's return address begins.
inline const qel_test::Logged kReturnWord{"LDA $04,S"};
// The frame counter.
inline const qel_test::Logged kFrame = qel_test::log_word(0x7E1E84);

// A stub of the credits' log with its code apart from its entry, as source.
inline std::string credits_stub(const qel_test::Stub& stub) {
  return qel_test::stub_source_apart(stub, kCreditsPlaces);
}

// A routine that logs (tag, A, X, Y) and returns with RTL; a sound start
// keeps X and Y.
inline std::string regs_stub(uint32_t at, uint16_t tag) {
  return credits_stub({.at = at,
                       .logs = qel_test::kLogAXY,
                       .spoils = qel_test::kSpoilA | qel_test::kSetCarry,
                       .tag = tag});
}

// The logger and the sound starts (bank $BF).
inline std::string sound_stubs() {
  return qel_test::logger_source(kCreditsPlaces) + regs_stub(0xBFFAF6, kTagSoundAlt) + regs_stub(0xBFFB09, kTagSound) +
         regs_stub(0xBFFB27, kTagSoundAlt2);
}

// A spawn ($B5:8041 reusing, $B5:804C a new block): log (8, kind, Y, frame);
// DP $86 := the next slot from $1E90, which becomes a type-$77 actor, the
// slot counted on by 2; with `may_be_full`, 0 and the carry set when $1E90
// is 0.
inline std::string spawn_stubs(bool may_be_full) {
  std::string s;
  for (const auto& [at, kind] : {std::pair{0xB58041u, 1}, std::pair{0xB5804Cu, 2}}) {
    const std::string full = "full" + std::to_string(kind);  // labels of their own in one text
    s += credits_stub({.at = at,
                       .logs = {constant(static_cast<uint16_t>(kind)), qel_test::kLogY, kFrame},
                       .work = " LDA $1E90; STA $86" + (may_be_full ? "; BEQ " + full : "") +
                               "\n TAX; LDA #$0077; STA $0D45,X; TXA; INC A; INC A; STA $1E90; CLC; BRA done\n" + full +
                               ": SEC",
                       .spoils = qel_test::kSpoilAXY,
                       .tag = kTagSpawn});
  }
  return s;
}

// Palette acquire ($BD:F1F0): log (9, A, DP $8C, result), A := the word at $1E92.
inline std::string palette_stub() {
  return credits_stub({.at = 0xBDF1F0,
                       .logs = {qel_test::kLogA, qel_test::log_dp(0x8C), qel_test::log_word(0x7E1E92)},
                       .work = " LDA $1E92",
                       .spoils = qel_test::kSpoilX | qel_test::kSpoilY | qel_test::kSetCarry,
                       .tag = kTagPalette});
}

// The code of other families, as small stand-ins at their guest addresses.
inline std::string other_code() {
  std::string s = sound_stubs();
  s += qel_test::credits_reader_code();
  // The four further commands as their interfaces state them.
  s += "org $81:D9A3\nLDX $82\nLDA $0001,Y\nAND #$00FF\nJSL $BF:FB09\nINY\nINY\nJMP $D8F9\n";
  s += "org $81:D9B4\nLDX $82\nLDA $0001,Y\nAND #$00FF\nJSL $BF:FB27\nINY\nINY\nJMP $D8F9\n";
  s += "org $81:D9C5\nLDX $82\nLDA $0001,Y\nAND #$00FF\nSTA $14F9,X\nINY\nINY\nJMP $D8F9\n";
  s += "org $81:D9D5\nLDX $82\nLDA $0001,Y\nINY\nINY\nINY\nDEC $14F9,X\nBEQ done\nTAY\ndone: JMP $D8F9\n";
  // The stray command's code: logs A, Y and X, then RTL ends the step.
  s += credits_stub({.at = 0x81E7C0, .logs = {qel_test::kLogA, qel_test::kLogY, qel_test::kLogX}, .tag = kTagStray});
  return s;
}

inline void put_command_table(DiffHarness& h) {
  for (size_t i = 0; i < sizeof kHandlers / sizeof kHandlers[0]; ++i)
    h.rom().put16(0x810000u + kCommandTable + 2 * i, kHandlers[i]);
}

inline void set16(uint32_t address, uint16_t value) {
  qel_test::set_wram16(address < 0x10000 ? 0x7E0000u + address : address, value);
}
inline uint16_t long_word(const MachineOutcome& o, uint32_t address) {
  return word(o, address - 0x7E0000u);
}
inline uint16_t slot(const MachineOutcome& o, uint16_t field, uint16_t offset) {
  return word(o, static_cast<uint16_t>(field + offset));
}


// A cast entry of the credits script, and a list of them as the script's
// bytes.
struct CastEntry {
  uint16_t delay, state;
  int16_t dx, dy, speed;
  uint16_t depth, palette, script, caption;
};
inline std::vector<uint8_t> bytes_of(const std::vector<CastEntry>& list) {
  std::vector<uint8_t> out;
  for (const CastEntry& e : list) {
    for (uint16_t w : {e.delay, e.state, static_cast<uint16_t>(e.dx), static_cast<uint16_t>(e.dy),
                       static_cast<uint16_t>(e.speed), e.depth, e.palette, e.script, e.caption}) {
      out.push_back(static_cast<uint8_t>(w));
      out.push_back(static_cast<uint8_t>(w >> 8));
    }
  }
  return out;
}

// A caption line as the script holds it: its characters, bit 7 set on the
// last.
inline std::vector<uint8_t> line_of(const std::string& text) {
  std::vector<uint8_t> v(text.begin(), text.end());
  v.back() |= 0x80;
  return v;
}

// The credits screen's frame loop at `origin`: the set-up, then each frame
// (counted in $1E84 from 0, the sprite table filled from $0200 at DP $8E)
// the sprite entry for each type-$77 actor with its slot at DP $82, with
// `after_actor` after each call, then the text handler, and the frame's
// record at `record` + 8 x frame: the line, the level and the sprite
// table's end. The code that follows has X = 8 x frame.
inline std::string credits_frame_loop(uint32_t origin, const std::string& after_actor, uint32_t record) {
  const auto at = [](uint32_t a) { return "$" + qel_test::hex_byte(a >> 16) + ":" + qel_test::hex_word(a); };
  return "org " + at(origin) + R"(
  JSL $81:D302
  STZ $1E84
  frame:
  LDA #$0200
  STA $8E
  LDX #$0000
  actors: STX $1E88
  LDA $0D45,X
  CMP #$0077
  BNE next_actor
  STX $82
  JSL $81:D307
)" + after_actor + R"(
  next_actor: LDX $1E88
  INX
  INX
  CPX #$0020
  BNE actors
  JSL $81:D30C
  LDA $1E84
  ASL A
  ASL A
  ASL A
  TAX
  LDA $7F:36B5
  STA )" + at(record) + R"(,X
  LDA $7F:36B7
  STA )" + at(record + 2) + R"(,X
  LDA $8E
  STA )" + at(record + 4) + ",X\n";
}

}  // namespace credits_run
