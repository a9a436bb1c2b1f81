// Fixture of the end-credits script reader and controller tests: the
// reader's listing with its bodies, the command table and the jumps that the
// runtime interprets, and small stubs at the guest addresses of the
// routines of other families (sound starts, the four further script
// commands, spawns, palette acquire, closing roll), each logging what it
// was called with.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "game/end_credits/end_credits_sprite_script.bodies.h"
#include "game/end_credits/end_credits_sprite_script.image.h"
#include "game/wram.h"
#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"

namespace credits_run {

using qel_test::DiffHarness;
using qel_test::MachineOutcome;
using qel_test::word;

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

// Logs: a byte count at kLogCount, then 8-byte records from kLog: a tag
// word and three words the stub saw.
constexpr uint16_t kLogCount = 0x1E80, kLog = 0x1C00;
enum Tag : uint16_t {
  kTagSoundAlt = 1,   // $BF:FAF6: A, X, Y
  kTagSound = 2,      // $BF:FB09
  kTagSoundAlt2 = 3,  // $BF:FB27
  kTagHook = 4,       // the hook routine: DP $7A, X, Y
  kTagCalled = 5,     // a called routine: DP $7A, DP $8A, return word on the stack
  kTagInPlace = 6,    // the in-place routine: DP $7A, Y, the slot's position word
  kTagStray = 7,      // the stray table word's code: Y, X
  kTagSpawn = 8,      // a spawn: 1 = reusing, 2 = new block; Y; the frame
  kTagPalette = 9,    // palette acquire: A, DP $8C, the result
  kTagRoll = 10,      // the closing roll: DP $7A, data bank
};

struct LogEntry {
  uint16_t tag, a, b, c;
  bool operator==(const LogEntry&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const LogEntry& e) {
  return os << "{" << e.tag << ": " << std::hex << e.a << ", " << e.b << ", " << e.c << std::dec << "}";
}
inline std::vector<LogEntry> log_of(const MachineOutcome& o) {
  std::vector<LogEntry> out;
  for (uint16_t at = 0; at < word(o, kLogCount); at += 8)
    out.push_back({word(o, kLog + at), word(o, kLog + at + 2), word(o, kLog + at + 4), word(o, kLog + at + 6)});
  return out;
}

// The record helper at $81:E600, called with JSR: the stub has pushed the
// three words and keeps A = the tag; the helper writes the record from the
// stack and returns with the three words still on it.
inline const char* const kLogHelper = R"(
  org $81:E600
  PHP
  PHX
  LDX $1E80
  STA $1C00,X
  LDA $0A,S
  STA $1C02,X
  LDA $08,S
  STA $1C04,X
  LDA $06,S
  STA $1C06,X
  TXA
  CLC
  ADC #$0008
  STA $1E80
  PLX
  PLP
  RTS
)";

// A stub that logs (tag, A, X, Y) and returns with RTL, everything kept.
inline std::string regs_stub(uint32_t at, uint16_t tag) {
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "org $%02X:%04X\nPHB\nPHK\nPLB\nPHA\nPHA\nPHX\nPHY\nLDA #$%04X\nJSR $E600\nPLY\nPLX\nPLA\nPLA\nPLB\nRTL\n",
                at >> 16, at & 0xFFFF, tag);
  return buf;
}

inline std::string hex(uint32_t v, int digits = 4) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*X", digits, static_cast<unsigned>(v));
  return buf;
}

// The code of other families, as small stand-ins at their guest addresses.
// The sound starts live in bank $BF and reach the logger through a long
// jump into a bank-$81 shim.
inline std::string other_code() {
  std::string s = kLogHelper;
  // Shims in bank $81 for the sound starts: log, then RTL to the caller.
  s += regs_stub(0x81E640, kTagSoundAlt) + regs_stub(0x81E660, kTagSound) + regs_stub(0x81E680, kTagSoundAlt2);
  s += "org $BF:FAF6\nJML $81:E640\norg $BF:FB09\nJML $81:E660\norg $BF:FB27\nJML $81:E680\n";
  // The jumps without bodies, as the stated steps read them.
  s += "org $81:D93E\nJMP ($007C)\norg $81:D974\nJMP ($007C)\norg $81:D98F\nJMP ($007A)\n";
  // After a called routine: the script goes on behind the five-byte command,
  // one byte past the position saved in DP $8A.
  s += "org $81:D911\nLDX $82\nLDY $8A\nINY\nJMP $D8F9\n";
  // The four further commands as their interfaces state them.
  s += "org $81:D9A3\nLDX $82\nLDA $0001,Y\nAND #$00FF\nJSL $BF:FB09\nINY\nINY\nJMP $D8F9\n";
  s += "org $81:D9B4\nLDX $82\nLDA $0001,Y\nAND #$00FF\nJSL $BF:FB27\nINY\nINY\nJMP $D8F9\n";
  s += "org $81:D9C5\nLDX $82\nLDA $0001,Y\nAND #$00FF\nSTA $14F9,X\nINY\nINY\nJMP $D8F9\n";
  s += "org $81:D9D5\nLDX $82\nLDA $0001,Y\nINY\nINY\nINY\nDEC $14F9,X\nBEQ done\nTAY\ndone: JMP $D8F9\n";
  // The stray command's code: logs Y and X, then RTL ends the step.
  s += "org $81:E7C0\nPHA\nPHY\nPHX\nLDA #$0007\nJSR $E600\nPLX\nPLY\nPLA\nRTL\n";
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

}  // namespace credits_run
