// What the tests of the lives helpers, the lives-counter display and the
// house-picture fish share: their three listings with their bodies, a
// synthetic image with the display's state table and logging stubs at
// every callee of other families, a work-RAM machine carried from run to
// run, and runs of an entry interpreted and as bodies from one machine,
// whole and cut by frame deadlines.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "game/lives_and_assorted/lives_and_assorted_house_fish.bodies.h"
#include "game/lives_and_assorted/lives_and_assorted_lives.bodies.h"
#include "game/lives_and_assorted/lives_and_assorted_lives_display.bodies.h"
#include "game/lives_and_assorted/lives_and_assorted_house_fish.image.h"
#include "game/lives_and_assorted/lives_and_assorted_lives.image.h"
#include "game/lives_and_assorted/lives_and_assorted_lives_display.image.h"
#include "game/wram.h"
#include "runtime/cpu_state.h"
#include "testsupport/body_checks.h"
#include "testsupport/call_log.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"
#include "testsupport/wram_machine.h"

namespace lives_tests {

using qel_test::DiffHarness;
using qel_test::LoggedCall;
using qel_test::MachineOutcome;

#define QEL_ROUTINE QEL_TEST_ROUTINE_ROW
inline const qel_test::RoutineRow kRoutines[] = {
#include "game/lives_and_assorted/lives_and_assorted_house_fish.routines.inc"
#include "game/lives_and_assorted/lives_and_assorted_lives.routines.inc"
#include "game/lives_and_assorted/lives_and_assorted_lives_display.routines.inc"
};
#undef QEL_ROUTINE

// Entries.
constexpr uint32_t kShow = 0xB6A804, kAddLife = 0xB6A84B, kRemoveLife = 0xB6A856, kLifeLost = 0xB6A868;
constexpr uint32_t kDisplay = 0xB6A880, kFish = 0xB6A929;

// Callees (log tags are their low words).
constexpr uint32_t kMakeRoom = 0xBF8148, kSpawn = 0xB5804C, kAnimStart = 0xBE80AF, kAnimAdvance = 0xBE80E1,
                   kSound = 0xBFFB27, kRelease = 0xBDF483, kMove = 0xBFF175, kWindowShared = 0xBDF445;
constexpr uint16_t kTemplate = 0xE62B;

// Display fields and words not named in the layout header.
constexpr uint16_t kGains = wram::Sprite_Var1375, kLoss = wram::Sprite_Var13E9, kAttached = wram::Sprite_Var14F9,
                   kTimer = wram::Sprite_Var145D, kRow = wram::Sprite_CurrentOamZ, kMoveNo = wram::Sprite_Var152D;
constexpr uint16_t kPaletteSlot1 = wram::Sprite_PaletteIds + 2;  // the id of the second sprite palette slot
constexpr uint16_t kLetterWord = wram::Level_CollectedLetters - 1;  // bit 15: the letters are on their way
constexpr uint16_t kAnimation = wram::Sprite_Animation;  // the start stub records A here

// Test cells: while kOutside is not 0 the window check finds the actor
// outside; while kNoGfx is not 0 the spawn takes a slot but no graphics
// block.
constexpr uint32_t kOutside = 0x7F7FF0, kNoGfx = 0x7F7FF2;

// The spawn stub makes the display as its template would: type $69,
// state 0, row $0760, column $1480, OAM attribute $3000 (palette 0).
constexpr uint16_t kTemplateAttr = 0x3000, kStartRow = 0x0760;

inline std::string stub_source() {
  std::string s = qel_test::call_logger_source();
  uint32_t body = 0xC31000;
  const auto far = [&](uint32_t address, const std::string& extra) {
    s += qel_test::far_stub(address, body, extra);
    body += 0x100;
  };
  far(kMakeRoom, " CLC");
  // The first free slot of 2-28 gets the display; none: DP $86 = 0 and
  // carry set. With kNoGfx the slot is taken typeless, carry set.
  far(kSpawn,
      " LDX #$0002\n"
      "sp_next: LDA $0D45,X; BEQ sp_free; INX; INX; CPX #$001E; BNE sp_next\n"
      " STZ $86; SEC; RTL\n"
      "sp_free: STX $86; LDA $7F:7FF2; BEQ sp_make; SEC; RTL\n"
      "sp_make: LDA #$0069; STA $0D45,X; STZ $1029,X; LDA #$0760; STA $0B8D,X\n"
      " LDA #$1480; STA $0B19,X; LDA #$3000; STA $0C69,X; CLC");
  far(kAnimStart, " LDX $82; STA $10D1,X");
  far(kAnimAdvance, " LDX $82");
  far(kSound, " LDX #$5555; LDY #$6666");  // callers must not rely on X or Y after it
  far(kRelease, " LDX $82; STZ $0D45,X");
  far(kMove, " LDX $82; INC $0B19,X");
  far(kWindowShared, " LDA $7F:7FF0; BEQ wn_in; LDX $82; STZ $0D45,X\nwn_in:");
  // The display's state table, in front of its restart.
  s += "org $B6:A88A\n dw $A895, $A8B6, $A901\n";
  return s;
}

using qel_test::get;
using qel_test::put;

struct Machine : qel_test::WramMachine {
  std::vector<LoggedCall> log() const { return qel_test::read_call_log(ram); }
  std::vector<uint16_t> tags() const { return qel_test::call_log_tags(ram); }
  void clear_log() { qel_test::clear_call_log(ram); }
};

// Entry registers: A, X and Y as given, DP $82 = `current`, data bank $7E.
struct Entry {
  uint16_t a = 0, x = 0, y = 0, current = 0;
};

inline void prepare(DiffHarness& h, const Machine& m, const Entry& e) {
  const std::vector<uint8_t> start = m.ram;
  h.on_start([start, e](CpuState& c) {
    std::memcpy(g_ram, start.data(), start.size());
    c.a = e.a;
    c.x = e.x;
    c.y = e.y;
    c.db = 0x7E;
    g_ram[wram::Sprite_CurrentSlot] = static_cast<uint8_t>(e.current);
    g_ram[wram::Sprite_CurrentSlot + 1] = static_cast<uint8_t>(e.current >> 8);
  });
}

// One long call of `entry`, interpreted and as bodies, which must agree;
// the machine takes the body run's work RAM (the log cleared first).
inline MachineOutcome run_entry(DiffHarness& h, Machine& m, uint32_t entry, const Entry& e = {}) {
  m.clear_log();
  prepare(h, m, e);
  const MachineOutcome o = qel_test::run_both(h, entry, {.call_kind = kCallKindJsl});
  m.ram = o.wram;
  return o;
}

// Deadline cuts: every 8 master clocks over the first 160 and about 24
// points over the rest; each ends as the uncut run. Returns the distinct
// addresses the body first yielded at.
inline std::vector<uint32_t> cut_entry(DiffHarness& h, Machine& m, uint32_t entry, const Entry& e = {}) {
  m.clear_log();
  prepare(h, m, e);
  const MachineOutcome whole = h.run(entry, {.way = qel_test::RunWay::Interpreted, .call_kind = kCallKindJsl});
  const uint64_t span = whole.master_clock - h.entry_clock(entry, kCallKindJsl);
  std::vector<uint64_t> offsets;
  for (uint64_t o = 0; o < 160 && o <= span; o += 8) offsets.push_back(o);
  for (uint64_t o = 160; o <= span + 16; o += span / 24 + 1) offsets.push_back(o);
  std::vector<uint32_t> distinct;
  for (const uint32_t y : qel_test::expect_same_when_cut(h, entry, offsets, {.call_kind = kCallKindJsl})) {
    if (y != 0 && std::find(distinct.begin(), distinct.end(), y & 0xFFFFFF) == distinct.end()) {
      distinct.push_back(y & 0xFFFFFF);
    }
  }
  return distinct;
}
inline bool has(const std::vector<uint32_t>& v, uint32_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

class LivesTest : public ::testing::Test {
 protected:
  DiffHarness h;
  Machine m;
  void SetUp() override {
    qel_test::reset_runtime();
    h.place(qel_listing::lives_and_assorted_lives);
    h.place(qel_listing::lives_and_assorted_lives_display);
    h.place(qel_listing::lives_and_assorted_house_fish);
    h.place(stub_source());
    qel_test::add_routines(h, kRoutines);
  }
  uint16_t f(uint16_t base, uint16_t slot) const { return m.field(base, slot); }
  void set(uint16_t base, uint16_t slot, uint16_t v) { m.set_field(base, slot, v); }
  uint16_t w(uint32_t a) const { return m(a); }
  // Every slot of 2-28 but the listed ones holds some actor.
  void fill_slots_except(std::initializer_list<uint16_t> free) {
    for (uint16_t s = 2; s <= 28; s += 2) {
      if (std::find(free.begin(), free.end(), s) == free.end()) set(wram::Sprite_Type, s, 0x0040);
    }
  }
};

}  // namespace lives_tests
