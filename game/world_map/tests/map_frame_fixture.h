// Shared helpers of the world-map frame, map-character and path-dot tests:
// the three listings with their bodies, stubs for the callees of other
// families that log each call in work RAM, stand-ins for the map-sprite
// movement helpers that follow their stated steps, location tables written
// into the synthetic image, and runs of a routine through its bodies against
// the same image run in the interpreter.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <map>
#include <string>
#include <vector>

#include "game/fades/fades_brightness.bodies.h"
#include "game/tests/fixture_names.h"
#include "game/world_map/world_map_map_characters.bodies.h"
#include "game/world_map/world_map_map_frame.bodies.h"
#include "game/world_map/world_map_path_dots.bodies.h"
#include "game/fades/fades_brightness.image.h"
#include "game/world_map/world_map_map_characters.image.h"
#include "game/world_map/world_map_map_frame.image.h"
#include "game/world_map/world_map_path_dots.image.h"
#include "game/wram.h"
#include "runtime/cpu_state.h"
#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/entry_states.h"
#include "testsupport/test_env.h"

namespace map_frame_fixture {

using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kFrameRoutines[] = {
#include "game/world_map/world_map_map_frame.routine_rows.inc"
};
inline const qel_test::RoutineRow kCharacterRoutines[] = {
#include "game/world_map/world_map_map_characters.routine_rows.inc"
};
inline const qel_test::RoutineRow kDotRoutines[] = {
#include "game/world_map/world_map_path_dots.routine_rows.inc"
};
inline const qel_test::RoutineRow kFadeRoutines[] = {
#include "game/fades/fades_brightness.routine_rows.inc"
};

// A routine that does not return ends its test run at the harness caller's
// wait: the image holds, after the frame's final wait ($80:E90E), and in
// the stubs of the screens the frame jumps to, a return to the caller's
// wait ($80:FF03) on a reset stack.
// (A stub reached by a jump after the frame reset its stack makes no call:
// a return to that stack level would read as the frame's own return.)
constexpr const char* kToCallerWait = "LDX #$01FF; TXS; PEA $FF02; RTS";
constexpr const char* kNoteInline = "LDX $1F00; STA $1F02,X; INX; INX; STX $1F00";
inline std::string frame_end_source() { return std::string("org $80:E90E\n") + kToCallerWait + "\n"; }

// The call log: the next free offset at $1F00, the noted words from $1F02.
constexpr uint16_t kLogIndex = 0x1F00;
constexpr uint16_t kLog = 0x1F02;
// Pads the stand-in of the pad read copies: held, newly pressed.
constexpr uint16_t kPadHeld = 0x1E80;
constexpr uint16_t kPadNew = 0x1E82;
// What the VRAM-transfer stand-in was given (A, X, Y) and what the song
// start was given (A).
constexpr uint16_t kUploadArgs = 0x1E90;
constexpr uint16_t kSongArg = 0x1E96;

// Work-RAM writes by low-RAM or bank-$7E/$7F address.
inline void set_wram16(uint32_t address, uint16_t value) {
  qel_test::set_wram16(address < 0x10000 ? 0x7E0000 | address : address, value);
}
inline void set_wram8(uint32_t address, uint8_t value) {
  qel_test::set_wram8(address < 0x10000 ? 0x7E0000 | address : address, value);
}

// Cells of the map.
constexpr uint16_t kScreen = wram::Map_Screen;
constexpr uint16_t kCounter = wram::FrameCounter;
constexpr uint16_t kLocation = wram::Level_Number;
constexpr uint16_t kDestination = wram::Level_Previous;
constexpr uint16_t kFlags = wram::Map_Flags;
constexpr uint16_t kHeld = wram::JoypadControlHeld;
constexpr uint16_t kNew = wram::JoypadControlNew;
constexpr uint16_t kBrightness = wram::Screen_Brightness;
constexpr uint16_t kPressBuffer = wram::Screen_EffectTable5;
constexpr uint16_t kPressCount = wram::Screen_EffectParam7;
constexpr uint32_t kNewFrom = wram::Level_ProgressLinks;
constexpr uint32_t kOpenPaths = wram::Map_OpenPaths;
// Slot words of slot offset 0 (the second character at + 2).
constexpr uint16_t kX = 0x0B19, kY = 0x0BC1, kXSub = 0x0DB9, kYSub = 0x0E21, kXSpeed = 0x0E89, kYSpeed = 0x0EF1,
                   kTargetX = 0x0F25, kTargetY = 0x0F8D, kAttr = 0x0C69, kType = 0x0D45, kAnimRequest = 0x1105,
                   kFollowDelay = 0x11A1, kCurrentSlot = 0x08AB;

// Location tables of bank $BC.
constexpr uint32_t kScreenTable = 0xBCF44B, kXTable = 0xBCF54B, kYTable = 0xBCF64B, kRightTable = 0xBCF74B,
                   kLeftTable = 0xBCF84B, kUpTable = 0xBCF94B, kDownTable = 0xBCFA4B;
constexpr uint32_t kWaypointTable = 0x80D189;

inline std::string hex(unsigned value, int digits) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%0*X", digits, value);
  return buffer;
}
inline std::string org(uint32_t address) { return "org $" + hex(address >> 16, 2) + ":" + hex(address & 0xFFFF, 4) + "\n"; }

// The recorders: $80:F000 returns with RTS, $C0:0100 with RTL; both take the
// word to note in A. The callees they end keep no register their text names:
// X and Y come back spoiled and the carry set.
inline std::string recorder_source() {
  return "org $80:F000\nLDX $1F00; STA $1F02,X; INX; INX; STX $1F00; LDX #$8E17; LDY #$8C29; SEC; RTS\n"
         "org $C0:0100\nLDX $1F00; STA $1F02,X; INX; INX; STX $1F00; LDX #$8E17; LDY #$8C29; SEC; RTL\n";
}
// A callee that notes the low word of its address and returns as called,
// with A, X, Y and the carry spoiled.
inline std::string note_stub(uint32_t target) {
  return org(target) + "LDA #$" + hex(target & 0xFFFF, 4) +
         ((target >> 16) == 0x80 ? "; JMP $F000\n" : "; JML $C0:0100\n");
}
// The map animation step $BC:EF9A, noted: it "returns with X still the slot
// offset" and keeps nothing else, so A, Y and the carry come back spoiled.
inline std::string anim_step_stub() {
  return org(0xBCEF9A) + "PHX; LDA #$EF9A; LDX $1F00; STA $1F02,X; INX; INX; STX $1F00; PLX; LDY #$8C29; SEC; RTL\n";
}
// A screen of bank $80 that the frame jumps to: noted, then the run ends.
inline std::string exit_stub(uint32_t target) {
  return org(target) + "LDA #$" + hex(target & 0xFFFF, 4) + "; " + kNoteInline + "; " + kToCallerWait + "\n";
}

// The callees of the frame that are the same in every frame test.
inline std::string frame_callees() {
  std::string s = recorder_source() + frame_end_source();
  s += note_stub(0x818CB0);
  s += org(0xB999AD) + "STA $1E90; STX $1E92; STY $1E94; LDA #$99AD; JML $C0:0100\n";
  s += note_stub(0xBFFA29);
  s += org(0xB99049) + "STA $1E96; LDA #$9049; JML $C0:0100\n";
  s += note_stub(0x80CC94);
  s += org(0x80C1C9) + "STA $1C; LDA #$C1C9; " + kNoteInline + "; " + kToCallerWait + "\n";
  s += org(0x80C157) + "LDA $1E80; STA $050E; LDA $1E82; STA $0510; LDA #$C157; JMP $F000\n";
  s += note_stub(0x809B8C);
  s += note_stub(0x80C955);
  s += note_stub(0xB89256);
  s += note_stub(0xB89F08);
  for (uint32_t target : {0x80817Bu, 0x80806Fu, 0x80EAA6u, 0x80F423u, 0x80EFDCu}) s += exit_stub(target);
  return s;
}

// The movement helpers of the map sprites as their steps are stated: the
// speed sign-extended into DP $6C and Y, shifted left by 5, added to the
// 16.16 position; the Y helper stops at its target by an unsigned
// comparison, the X helper by the sign of the difference. "X is unchanged,
// Y and DP $6C are overwritten": Y also when the speed is 0.
inline std::string movement_helpers() {
  return R"(
  org $80:D083
  LDA $0BC1,X; STA $4C; LDA $0EF1,X; BNE y_go; LDY #$8C29; RTS
  y_go: LDY #$0000; CMP #$8000; BCC y_pos; LDY #$FFFF
  y_pos: STY $6C; ASL A; ROL $6C; ASL A; ROL $6C; ASL A; ROL $6C; ASL A; ROL $6C; ASL A; ROL $6C
  CLC; ADC $0E21,X; STA $0E21,X; LDA $6C; ADC $0BC1,X
  LDY $0EF1,X; BMI y_neg
  CMP $0F8D,X; BCS y_stop; BRA y_keep
  y_neg: CMP $0F8D,X; BCC y_stop
  y_keep: STA $0BC1,X; RTS
  y_stop: STZ $0EF1,X; LDA $0F8D,X; STA $0BC1,X; RTS
  org $80:D121
  LDA $0E89,X; BNE x_go; LDY #$8C29; RTS
  x_go: LDY #$0000; CMP #$8000; BCC x_pos; LDY #$FFFF
  x_pos: STY $6C; ASL A; ROL $6C; ASL A; ROL $6C; ASL A; ROL $6C; ASL A; ROL $6C; ASL A; ROL $6C
  CLC; ADC $0DB9,X; STA $0DB9,X; LDA $6C; ADC $0B19,X
  PHA; SEC; SBC $0F25,X; EOR $0E89,X; BMI x_keep
  PLA; STZ $0E89,X; LDA $0F25,X; STA $0B19,X; RTS
  x_keep: PLA; STA $0B19,X; RTS
)";
}

// One map location of the synthetic image.
struct Location {
  uint8_t number, screen, x, y;
  uint8_t right = 0, left = 0, up = 0, down = 0;
};

inline std::string location_tables(const std::vector<Location>& locations) {
  std::string s;
  for (const Location& l : locations) {
    const uint32_t tables[] = {kScreenTable, kXTable, kYTable, kRightTable, kLeftTable, kUpTable, kDownTable};
    const uint8_t values[] = {l.screen, l.x, l.y, l.right, l.left, l.up, l.down};
    for (int i = 0; i < 7; ++i) s += org(tables[i] + l.number) + "db $" + hex(values[i], 2) + "\n";
  }
  return s;
}

// The open-path record of a location and the new-path pairs.
inline void open_paths(uint8_t from, std::vector<uint8_t> to) {
  to.resize(4, 0);
  for (int i = 0; i < 4; ++i) set_wram8(kOpenPaths + 4u * from + i, to[i]);
}
inline void new_path(int slot, uint8_t from, uint8_t to) {
  set_wram8(kNewFrom + slot, from);
  set_wram8(kOpenPaths + slot, to);
}

inline std::vector<uint16_t> logged_calls(const MachineOutcome& o) {
  const uint16_t n = word(o, kLogIndex);
  std::vector<uint16_t> out;
  for (uint16_t i = 0; i < n && i < 0x100; i += 2) out.push_back(word(o, kLog + i));
  return out;
}
inline uint8_t byte(const MachineOutcome& o, uint32_t address) { return o.wram[address & 0x1FFFF]; }

// The world-map frame is "entered as the NMI routine ... and data bank
// $80", and the map-sprite engine runs the mains inside it: a case entering
// a main or the frame's routines starts with that data bank.
constexpr uint8_t kFrameDataBank = 0x80;

// Runs a routine both ways and expects the same machine; returns the
// body's outcome.
inline MachineOutcome both_ways(DiffHarness& h, uint32_t entry) { return qel_test::run_both(h, entry); }


// ---- A model of the path dots as their steps are stated ------------------

struct Dot {
  uint8_t x, y;
  bool operator==(const Dot&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const Dot& d) { return out << "(" << int(d.x) << "," << int(d.y) << ")"; }

// A map screen's path list, its locations, the open-path records and the
// new-path pairs; written into the image and work RAM, and drawn by the model.
struct DotMap {
  uint8_t screen = 1;
  std::vector<Location> locations;
  std::vector<std::pair<uint8_t, uint8_t>> list;
  std::map<uint8_t, std::vector<uint8_t>> open;
  std::vector<std::pair<uint8_t, uint8_t>> fresh;

  uint16_t list_address = 0xE000;  // where the list lies in bank $BC

  std::string image() const {
    std::string s = location_tables(locations);
    s += org(0xBCF32A + 2u * screen) + "dw $" + hex(list_address, 4) + "\n";
    s += org(0xBC0000u | list_address);
    for (const auto& [from, to] : list) s += "db $" + hex(from, 2) + ", $" + hex(to, 2) + "\n";
    s += "dw $0000\n";
    return s;
  }
  void prepare() const {
    set_wram16(kScreen, screen);
    for (int i = 0; i < 8; ++i) set_wram8(kNewFrom + i, 0);
    for (const auto& [from, to] : open) open_paths(from, to);
    for (size_t i = 0; i < fresh.size(); ++i) new_path(static_cast<int>(i), fresh[i].first, fresh[i].second);
  }
  const Location& at(uint8_t number) const {
    static const Location none{};
    for (const Location& l : locations) {
      if (l.number == number) return l;
    }
    return none;
  }
  bool is_open(uint8_t from, uint8_t to) const {
    if (from == 0) {
      for (const auto& f : fresh) {
        if (f.second == to) return true;
      }
    }
    auto it = open.find(from);
    if (it == open.end()) return false;
    for (size_t i = 0; i < it->second.size() && i < 4; ++i) {
      if (it->second[i] == to) return true;
    }
    return false;
  }
  // One segment: from the row's geometry and the reveal of its listed pair.
  void segment(std::vector<Dot>& out, uint16_t& oam, uint8_t start, uint8_t from, uint8_t to,
               std::pair<uint8_t, uint8_t> pair, uint16_t counter) const {
    int allowed = 255;
    for (size_t i = 0; i < 4; ++i) {
      const std::pair<uint8_t, uint8_t> slot = i < fresh.size() ? fresh[i] : std::pair<uint8_t, uint8_t>{0, 0};
      if (slot.first == pair.first && slot.second == pair.second) {
        const int16_t p = static_cast<int16_t>((counter >> 3) - start);
        if (p <= 0) return;
        allowed = p;
        break;
      }
    }
    const Location& f = at(from);
    const Location& t = at(to);
    int dx = t.x - f.x;
    const uint8_t s = static_cast<uint8_t>(f.screen - t.screen);
    if (s != 0) dx += (s & 0x80) ? 256 : -256;
    const int dy = f.y - t.y;
    const int d = std::abs(dx) + std::abs(dy);
    const int shift = d < 32 ? 1 : d < 88 ? 2 : d < 160 ? 3 : 4;
    int count = 1 << shift;
    const int sx = static_cast<int8_t>(static_cast<uint8_t>(static_cast<uint16_t>(dx) >> shift));
    const int sy = static_cast<int8_t>(static_cast<uint8_t>(static_cast<uint16_t>(dy) >> shift));
    count = std::min(count, allowed);
    int x = static_cast<uint8_t>(f.x - 4);
    int y = static_cast<uint8_t>((f.y ^ 0xFF) - 12);
    for (int i = 0; i < count && oam < 0x0400; ++i) {
      const int nx = x + static_cast<uint8_t>(sx);
      if (sx >= 0 ? nx > 0xFF : nx <= 0xFF) break;  // off the side of the screen
      x = nx & 0xFF;
      y = (y + sy) & 0xFF;
      out.push_back({static_cast<uint8_t>(x), static_cast<uint8_t>(y)});
      oam = static_cast<uint16_t>(oam + 4);
    }
  }
  std::vector<Dot> dots(uint16_t counter, uint16_t oam) const {
    std::vector<Dot> out;
    for (const auto& [from, to] : list) {
      if (!is_open(from, to)) continue;
      const std::pair<uint8_t, uint8_t> pair{from, to};
      if (from == 0xEE && to == 0xEA) {
        segment(out, oam, 0x0A, 0xEE, 0x70, pair, counter);
        segment(out, oam, 0x0E, 0x70, 0x71, pair, counter);
        segment(out, oam, 0x12, 0x71, 0xEA, pair, counter);
      } else if (from == 0x16 && to == 0x0C) {
        segment(out, oam, 0x02, 0x16, 0x72, pair, counter);
        segment(out, oam, 0x06, 0x72, 0x0C, pair, counter);
      } else if (from == 0xBF && to == 0xF4) {
        segment(out, oam, 0x02, 0xBF, 0x73, pair, counter);
        segment(out, oam, 0x06, 0x73, 0xF4, pair, counter);
      } else {
        segment(out, oam, 0x02, from, to, pair, counter);
      }
    }
    return out;
  }
};

}  // namespace map_frame_fixture
