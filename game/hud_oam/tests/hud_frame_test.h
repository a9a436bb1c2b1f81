// Fixture of the level OAM frame build's tests: the listing with its bodies,
// and stubs for the passes of other families. Each pass stub logs its call
// and writes as many entries as its count cell says (position and tile word
// both its id), advancing the write pointer; the sprite-layer stub returns
// with the data bank at $80, and the four-tile drawer stub writes the marker
// as the debug displays draw it: P, P - $0007, P - $0700, P - $0707.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "game/hud_oam/hud_oam_oam_frame.bodies.h"
#include "game/hud_oam/hud_oam_oam_frame.image.h"
#include "game/wram.h"
#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"

namespace hud_frame_test {

using qel_test::DiffHarness;
using qel_test::MachineOutcome;
using qel_test::word;

#define QEL_ROUTINE QEL_TEST_ROUTINE_ROW
inline const qel_test::RoutineRow kFrameRoutines[] = {
#include "game/hud_oam/hud_oam_oam_frame.routines.inc"
};
#undef QEL_ROUTINE

constexpr uint32_t kBegin = 0x80A150, kHideRest = 0x80A203, kMarkerEntry = 0xBCB38E;
constexpr uint32_t kDriver = 0x809000;  // JSR begin; JSR hide-the-rest; RTS

// The passes, in the order the build runs them.
constexpr uint32_t kSort = 0xB88344, kLightSlots = 0x80A503, kBananaCounter = 0x80A345, kHudImages = 0xB8B529,
                   kLivesDigits = 0xB88708, kSpriteLayer = 0xBBA849, kOverlay = 0x80A49D;
constexpr uint32_t kMarkerDrawer = 0xBCB392;

// Call log: byte index at kLogIndex, one word (the stub's address, low word)
// per call from kLog. Count cells: entries a pass writes.
constexpr uint16_t kLogIndex = 0x1D80, kLog = 0x1D00;
constexpr uint16_t kCountLight = 0x1D40, kCountBanana = 0x1D42, kCountImages = 0x1D44, kCountLives = 0x1D46,
                   kCountLayer = 0x1D48, kCountOverlay = 0x1D4A;

inline std::string hex4(uint32_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(v & 0xFFFF));
  return buf;
}
inline std::string org(uint32_t a) { return "org $" + hex4(a >> 16).substr(2) + ":" + hex4(a) + "\n"; }
inline void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }

// A pass stub: logs, writes `count_cell` entries, returns (RTL when far).
inline std::string pass_stub(uint32_t address, bool far, uint16_t count_cell, const std::string& extra = "") {
  const std::string id = hex4(address), tag = "p" + hex4(address);
  std::string s = org(address);
  s += "LDX $" + hex4(kLogIndex) + "; LDA #$" + id + "; STA $" + hex4(kLog) + ",X; INX; INX; STX $" +
       hex4(kLogIndex) + "\n";
  s += "LDA $" + hex4(count_cell) + "; BEQ " + tag + "_done; TAY; LDX $8E\n";
  s += tag + "_loop: LDA #$" + id + "; STA $0000,X; STA $0002,X; INX; INX; INX; INX; DEY; BNE " + tag + "_loop\n";
  s += "STX $8E\n";
  s += tag + "_done: " + extra + (extra.empty() ? "" : "; ") + (far ? "RTL\n" : "RTS\n");
  return s;
}

inline std::string stubs() {
  std::string s;
  s += org(kSort) + "LDX $" + hex4(kLogIndex) + "; LDA #$8344; STA $" + hex4(kLog) + ",X; INX; INX; STX $" +
       hex4(kLogIndex) + "; RTL\n";
  s += pass_stub(kLightSlots, false, kCountLight);
  s += pass_stub(kBananaCounter, false, kCountBanana);
  s += pass_stub(kHudImages, true, kCountImages);
  s += pass_stub(kLivesDigits, true, kCountLives);
  s += pass_stub(kSpriteLayer, true, kCountLayer, "PEA $8080; PLB; PLB");
  s += pass_stub(kOverlay, false, kCountOverlay);
  s += org(kMarkerDrawer) +
       "TXA; STA $0000,Y; SEC; SBC #$0007; STA $0004,Y; TXA; SEC; SBC #$0700; STA $0008,Y; SEC; SBC #$0007; "
       "STA $000C,Y\n"
       "LDA #$3062; STA $0002,Y; ORA #$4000; STA $0006,Y; EOR #$C000; STA $000A,Y; ORA #$4000; STA $000E,Y\n"
       "TYA; CLC; ADC #$0010; TAY; RTS\n";
  s += org(kDriver) + "JSR $A150; JSR $A203; RTS\n";
  return s;
}

inline std::vector<uint16_t> calls(const MachineOutcome& o) {
  std::vector<uint16_t> log;
  for (uint16_t i = 0; i < word(o, kLogIndex) && i < 0x40; i += 2) log.push_back(word(o, static_cast<uint16_t>(kLog + i)));
  return log;
}

// Entry n's position word and tile word.
inline uint16_t position(const MachineOutcome& o, int n) { return word(o, static_cast<uint16_t>(0x0200 + 4 * n)); }
inline uint16_t tile(const MachineOutcome& o, int n) { return word(o, static_cast<uint16_t>(0x0202 + 4 * n)); }

class FrameTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    h.place(qel_listing::hud_oam_oam_frame);
    h.place(stubs());
    qel_test::add_routines(h, kFrameRoutines);
  }
};

}  // namespace hud_frame_test
