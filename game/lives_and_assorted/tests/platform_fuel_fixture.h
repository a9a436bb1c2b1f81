// What the tests of the line-guide platform's fuel, gauge and rider helpers
// share: their listings in a synthetic image, logging stubs at the guest
// addresses of the callees of other subsystems (animation step, sound on
// channel 7, palette switch, platform step, despawn, the active player's
// slot), a palette table and a dip table of the test's own, and a driver
// that runs one call interpreted and through the bodies from the same
// machine, which must agree.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "game/lives_and_assorted/lives_and_assorted_platform_fuel.bodies.h"
#include "game/lives_and_assorted/lives_and_assorted_platform_fuel.image.h"
#include "game/wram.h"
#include "runtime/cpu_state.h"
#include "testsupport/body_checks.h"
#include "testsupport/call_log.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"
#include "testsupport/wram_machine.h"

namespace platform_fuel {

using qel_test::DiffHarness;
using qel_test::LoggedCall;
using qel_test::MachineOutcome;

#define QEL_ROUTINE QEL_TEST_ROUTINE_ROW
inline const qel_test::RoutineRow kFuelRoutines[] = {
#include "game/lives_and_assorted/lives_and_assorted_platform_fuel.routines.inc"
};
#undef QEL_ROUTINE

constexpr uint32_t kAnimWhileMoving = 0xB6AF8C, kFuelStep = 0xB6AF9C, kGaugePalette = 0xB6B035;

// Log tags: the low word of the callee's address.
constexpr uint16_t kTagAnim = 0x80E1, kTagSfx7 = 0xFB3A, kTagPalette = 0xF254, kTagPlatformStep = 0xEAA8,
                   kTagDespawn = 0xF476, kTagPlayer = 0x9B9C;

// Test cell (bank $7F): while it is not 0 the platform-step stub reports a
// player character standing on the platform (bit 15 of field $1271).
constexpr uint32_t kRiderOn = 0x7F7FE0;

constexpr uint16_t kPlatform = 0x0C;       // the platform's slot
constexpr uint16_t kPaletteTable = 0xB048;  // six palette ids at $B6:B048
inline uint16_t palette_id(int level) { return static_cast<uint16_t>(0x0130 + 7 * level); }

inline std::string stub_source() {
  using qel_test::far_stub;
  std::string s = qel_test::call_logger_source();
  int n = 0;
  const auto far = [&](uint32_t address, const std::string& extra = "") {
    s += far_stub(address, 0xC30000 + (static_cast<uint32_t>(++n) << 8), extra);
  };
  // The animation step adds 1 to the pose word and leaves X on the actor.
  far(0xBE80E1, " LDX $82; INC $0D11,X");
  far(0xBFFB3A);
  far(0xBDF254);
  // The platform step: the rider cell decides bit 15 of field $1271; the
  // speeds it saw are logged by the logger as A (X speed) and Y (Y speed).
  far(0xBFEAA8,
      " LDX $82; LDA $7F:7FE0; BEQ ps_off; LDA $1271,X; ORA #$8000; STA $1271,X\n"
      "ps_off: LDA $0E89,X; LDY $0EF1,X\n" + qel_test::log_call(0xEAA9) + " LDX $82");
  far(0xBDF476, " LDX $82; STZ $0D45,X");
  // The active player's slot: 2 x Game_CurrentPlayer when it is 1 or 2, else 2.
  far(0x809B9C,
      " LDA $056F; CMP #$0001; BEQ pl_two; CMP #$0002; BEQ pl_two\n"
      " LDY #$0002; RTL\npl_two: ASL A; TAY");
  s += "org $B6:B048\n";
  for (int i = 0; i < 6; ++i) s += " dw $" + qel_test::hex_word(palette_id(i)) + "\n";
  return s;
}

struct Machine : qel_test::WramMachine {
  std::vector<LoggedCall> log() const { return qel_test::read_call_log(ram); }
  std::vector<uint16_t> tags() const { return qel_test::call_log_tags(ram); }
  std::vector<LoggedCall> calls(uint16_t tag) const {
    std::vector<LoggedCall> out;
    for (const LoggedCall& c : log()) {
      if (c.tag == tag) out.push_back(c);
    }
    return out;
  }
  uint16_t f(uint16_t base) const { return field(base, kPlatform); }
  void setf(uint16_t base, uint16_t v) { set_field(base, kPlatform, v); }
};

struct Entry {
  uint16_t a = 0x5A5A, x = kPlatform, y = 0x3C3C;
  uint8_t call_kind = kCallKindJsr;
};

class Rig : public ::testing::Test {
 protected:
  DiffHarness h;
  Machine m;
  MachineOutcome last;
  void SetUp() override {
    qel_test::reset_runtime();
    h.place(qel_listing::lives_and_assorted_platform_fuel);
    place_more();
    h.place(stub_source());
    qel_test::add_routines(h, kFuelRoutines);
    add_more();
  }
  // Further listings and their routines (placed before the stubs).
  virtual void place_more() {}
  virtual void add_more() {}
  void prepare(const Entry& e) {
    std::vector<uint8_t> start = m.ram;
    qel_test::put(start, wram::Sprite_CurrentSlot, kPlatform);
    h.on_start([start, e](CpuState& c) {
      std::memcpy(g_ram, start.data(), start.size());
      c.a = e.a;
      c.x = e.x;
      c.y = e.y;
      c.db = 0x80;
    });
  }
  // One call both ways, which must agree; the machine goes on from it.
  // `body_runs` false for a synthetic caller without a body of its own.
  MachineOutcome call(uint32_t entry, const Entry& e = {}, bool body_runs = true) {
    qel_test::clear_call_log(m.ram);
    prepare(e);
    last = qel_test::run_both(h, entry, {.call_kind = e.call_kind}, body_runs);
    m.ram = last.wram;
    return last;
  }
  // Deadline cuts spread over a call: each ends as the uncut run. Returns
  // the distinct yield addresses.
  std::vector<uint32_t> cut(uint32_t entry, const Entry& e = {}, uint64_t cuts = 30) {
    qel_test::clear_call_log(m.ram);
    prepare(e);
    return qel_test::distinct_yields_when_cut(h, entry, cuts, {.call_kind = e.call_kind});
  }
};

}  // namespace platform_fuel
