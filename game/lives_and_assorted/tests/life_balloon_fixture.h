// What the life balloon's tests share: its listing and the collected-item
// screen helpers with their bodies, a synthetic image with logging stubs for
// the other callees (testsupport/call_log.h), a machine carried from frame
// to frame, and a frame driver that runs one frame of the balloon
// interpreted and as bodies from the same machine, which must agree.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "game/items/items_screen_helpers.bodies.h"
#include "game/lives_and_assorted/lives_and_assorted_life_balloon.bodies.h"
#include "game/items/items_screen_helpers.image.h"
#include "game/lives_and_assorted/lives_and_assorted_life_balloon.image.h"
#include "game/wram.h"
#include "runtime/cpu_state.h"
#include "testsupport/body_checks.h"
#include "testsupport/call_log.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"
#include "testsupport/wram_machine.h"

namespace la_b_test {

using qel_test::DiffHarness;
using qel_test::LoggedCall;
using qel_test::MachineOutcome;

#define QEL_ROUTINE QEL_TEST_ROUTINE_ROW
inline const qel_test::RoutineRow kRoutines[] = {
#include "game/items/items_screen_helpers.routines.inc"
#include "game/lives_and_assorted/lives_and_assorted_life_balloon.routines.inc"
};
#undef QEL_ROUTINE

// The lives words the balloon shares with the lives-counter display.
constexpr uint16_t kLivesCount = 0x0575, kLivesShown = 0x0577, kCounterSlot = 0x1E25;

// Log tags: the low word of each stubbed callee.
constexpr uint16_t kTagHitbox = 0xA4D5, kTagOverlap = 0xA574, kTagAnim = 0x80E1, kTagWindow = 0xF41B,
                   kTagPersist = 0xBC37, kTagSfx7 = 0xFB3A, kTagShow = 0xA804, kTagVelocity = 0x9390,
                   kTagDespawn = 0xF476;

// Test cells (bank $7F): the overlap test finds the player while kTouch is
// not 0; the display's show step finds no free slot while kNoSlot is not 0;
// the camera-window check finds the balloon outside while kOutside is not 0.
constexpr uint32_t kTouch = 0x7F7FF0, kNoSlot = 0x7F7FF2, kOutside = 0x7F7FF4;

// The slot the show step's stub gives a new display.
constexpr uint16_t kDisplay = 0x0010;

// The stubs:
// - every callee logs (tag, A, X, Y) on entry;
// - the overlap test: carry set while kTouch is not 0;
// - the animation step: X := DP $82;
// - the camera-window check: while kOutside is not 0 the actor of DP $82
//   is freed (type 0);
// - the persistence mark: X and Y are changed (the pickup must keep its X);
// - the display's show step: with a display already named in $1E25, X :=
//   it; else while kNoSlot is not 0, X := 0; else a type-0x69 display in
//   slot kDisplay, named in $1E25, showing the count, no gains, no loss, no
//   attached actor, at row $0760; X := its slot;
// - the velocity step (near): whole pixels of both speeds, X := DP $82;
// - the despawn: type 0 of DP $82.
inline std::string stub_source() {
  using qel_test::far_stub;
  std::string s = qel_test::call_logger_source();
  s += far_stub(0xBBA4D5, 0xC30100);
  s += far_stub(0xBBA574, 0xC30200, " PHA; LDA $7F:7FF0; BEQ ov_no; PLA; SEC; RTL\nov_no: PLA; CLC");
  s += far_stub(0xBE80E1, 0xC30300, " LDX $82");
  s += far_stub(0xBDF41B, 0xC30400, " PHA; LDA $7F:7FF4; BEQ wo_in; LDX $82; STZ $0D45,X\nwo_in: PLA");
  s += far_stub(0xBCBC37, 0xC30500, " LDX #$0044; LDY #$0046");
  s += far_stub(0xBFFB3A, 0xC30600);
  s += far_stub(0xB6A804, 0xC30700,
                " LDX $1E25; BNE sh_done\n"
                " LDA $7F:7FF2; BEQ sh_make; LDX #$0000; BRA sh_done\n"
                "sh_make: LDX #$" + qel_test::hex_word(kDisplay) + "; STX $1E25\n"
                " LDA #$0069; STA $0D45,X; LDA $0575; STA $0577\n"
                " STZ $1375,X; STZ $13E9,X; STZ $14F9,X; LDA #$0760; STA $0B8D,X\n"
                "sh_done:");
  s += far_stub(0xBDF476, 0xC30800, " LDX $82; STZ $0D45,X");
  s += qel_test::near_stub(0xB69390,
                           " LDX $82\n"
                           " LDA $0EF1,X; XBA; AND #$00FF; BIT #$0080; BEQ av_y; ORA #$FF00\n"
                           "av_y: CLC; ADC $0BC1,X; STA $0BC1,X\n"
                           " LDA $0E89,X; XBA; AND #$00FF; BIT #$0080; BEQ av_x; ORA #$FF00\n"
                           "av_x: CLC; ADC $0B19,X; STA $0B19,X");
  return s;
}

struct Machine : qel_test::WramMachine {
  std::vector<LoggedCall> log() const { return qel_test::read_call_log(ram); }
  std::vector<uint16_t> tags() const { return qel_test::call_log_tags(ram); }
  void clear_log() { qel_test::clear_call_log(ram); }
};

// Registers at a body's entry from the actor loop: DP $82 = the slot, the
// loop's data bank, A = X = Y = the slot (the body loads what it needs).
inline void prepare(DiffHarness& h, const Machine& m, uint16_t slot) {
  const std::vector<uint8_t> start = m.ram;
  h.on_start([start, slot](CpuState& c) {
    std::memcpy(g_ram, start.data(), start.size());
    c.a = c.x = c.y = slot;
    c.db = 0xBF;
    g_ram[wram::Sprite_CurrentSlot] = static_cast<uint8_t>(slot);
    g_ram[wram::Sprite_CurrentSlot + 1] = 0;
  });
}

class LifeBalloonFixtureTest : public ::testing::Test {
 protected:
  DiffHarness h;
  Machine m;
  void SetUp() override {
    qel_test::reset_runtime();
    h.place(qel_listing::lives_and_assorted_life_balloon);
    h.place(qel_listing::items_screen_helpers);
    h.place(stub_source());
    qel_test::add_routines(h, kRoutines);
  }
  // Game data the tests place: a word table at `address`.
  void table(uint32_t address, const std::vector<uint16_t>& words) {
    std::string src = "org " + qel_test::long_address(address) + "\n dw ";
    for (size_t i = 0; i < words.size(); ++i) src += (i ? ", $" : "$") + qel_test::hex_word(words[i]);
    h.place(src + "\n");
  }
  // One frame of the actor in `slot` through the long entry `entry`, with
  // a fresh log: interpreted and as bodies, which must agree; the machine
  // takes the body run's work RAM.
  MachineOutcome run_frame(uint32_t entry, uint16_t slot) {
    m.clear_log();
    prepare(h, m, slot);
    const MachineOutcome o = qel_test::run_both(h, entry, {.call_kind = kCallKindJsl});
    m.ram = o.wram;
    return o;
  }
  // Deadline cuts all through one frame: every few clocks over its first
  // 400 master clocks, then about 40 more; each cut ends as the uncut run.
  // Returns the distinct addresses the body first yielded at.
  std::vector<uint32_t> cut_frame(uint32_t entry, uint16_t slot) {
    Machine start = m;
    start.clear_log();
    prepare(h, start, slot);
    const MachineOutcome whole = h.run(entry, {.way = qel_test::RunWay::Interpreted, .call_kind = kCallKindJsl});
    const uint64_t span = whole.master_clock - h.entry_clock(entry, kCallKindJsl);
    std::vector<uint64_t> offsets;
    for (uint64_t o = 0; o < 400 && o <= span; o += 8) offsets.push_back(o);
    for (uint64_t o = 400; o <= span + 16; o += span / 40 + 1) offsets.push_back(o);
    const std::vector<uint32_t> yields =
        qel_test::expect_same_when_cut(h, entry, offsets, {.call_kind = kCallKindJsl});
    std::vector<uint32_t> distinct;
    for (const uint32_t y : yields) {
      if (y != 0 && std::find(distinct.begin(), distinct.end(), y & 0xFFFFFF) == distinct.end()) {
        distinct.push_back(y & 0xFFFFFF);
      }
    }
    return distinct;
  }
};

}  // namespace la_b_test
