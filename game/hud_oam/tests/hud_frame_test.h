// Fixture of the level OAM frame build's tests: the listing with its bodies,
// and stubs for the passes of other families. Each pass stub logs its call
// and writes as many entries as its count cell says (position and tile word
// both its id), advancing the write pointer; the sprite-layer stub returns
// with the data bank at $80, and the four-tile drawer stub writes the marker
// as the debug displays draw it: P, P - $0007, P - $0700, P - $0707.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "game/hud_oam/hud_oam_oam_frame.bodies.h"
#include "game/hud_oam/hud_oam_oam_frame.image.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "testsupport/body_checks.h"
#include "testsupport/declared_changes.h"
#include "testsupport/diff_harness.h"
#include "testsupport/game_fixture.h"
#include "testsupport/test_env.h"

namespace hud_frame_test {

using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kFrameRoutines[] = {
#include "game/hud_oam/hud_oam_oam_frame.routine_rows.inc"
};

constexpr uint32_t kBegin = 0x80A150, kHideRest = 0x80A203, kMarkerEntry = 0xBCB38E;
constexpr uint32_t kDriver = 0x809000;  // JSR begin; JSR hide-the-rest; RTS

// The passes, in the order the build runs them.
constexpr uint32_t kSort = 0xB88344, kLightSlots = 0x80A503, kBananaCounter = 0x80A345, kHudImages = 0xB8B529,
                   kLivesDigits = 0xB88708, kSpriteLayer = 0xBBA849, kOverlay = 0x80A49D;
constexpr uint32_t kMarkerDrawer = 0xBCB392;

// Count cells: entries a pass writes.
constexpr uint16_t kCountLight = 0x1D40, kCountBanana = 0x1D42, kCountImages = 0x1D44, kCountLives = 0x1D46,
                   kCountLayer = 0x1D48, kCountOverlay = 0x1D4A;

inline void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }

// A pass: as many entries as its count cell says, position and tile word
// both the pass's tag, the write pointer advanced.
inline std::string pass_work(uint32_t address, uint16_t count_cell) {
  const std::string id = qel_test::hex_word(address);
  return " LDA $" + qel_test::hex_word(count_cell) + "; BEQ done; TAY; LDX $8E\n" +
         "loop: LDA #$" + id + "; STA $0000,X; STA $0002,X; INX; INX; INX; INX; DEY; BNE loop\n STX $8E";
}

// The passes keep nothing the build relies on: each spoils A, X, Y and the
// carry. The sort leaves its DP $6C scratch spoiled; the sprite layer
// returns with the data bank at $80; the marker drawer answers in Y (the
// pointer past its four entries) and leaves its tile word's DP $76 spoiled.
inline std::vector<qel_test::Stub> stubs() {
  using qel_test::Stub;
  const unsigned all = qel_test::kSpoilAll;
  return {
      // "uses direct page $6C as scratch. No register inputs, no result."
      Stub{.at = kSort, .spoils = all, .scratch = {0x6C}},
      Stub{.at = kLightSlots, .near = true, .work = pass_work(kLightSlots, kCountLight), .spoils = all},
      Stub{.at = kBananaCounter, .near = true, .work = pass_work(kBananaCounter, kCountBanana), .spoils = all},
      Stub{.at = kHudImages, .work = pass_work(kHudImages, kCountImages), .spoils = all},
      Stub{.at = kLivesDigits, .work = pass_work(kLivesDigits, kCountLives), .spoils = all},
      Stub{.at = kSpriteLayer, .work = pass_work(kSpriteLayer, kCountLayer) + "\n PEA $8080; PLB; PLB", .spoils = all},
      Stub{.at = kOverlay, .near = true, .work = pass_work(kOverlay, kCountOverlay), .spoils = all},
      Stub{.at = kMarkerDrawer, .near = true,
           .work = " TXA; STA $0000,Y; SEC; SBC #$0007; STA $0004,Y; TXA; SEC; SBC #$0700; STA $0008,Y; SEC; SBC #$0007; "
                   "STA $000C,Y\n"
                   " LDA #$3062; STA $0002,Y; ORA #$4000; STA $0006,Y; EOR #$C000; STA $000A,Y; ORA #$4000; STA $000E,Y\n"
                   " TYA; CLC; ADC #$0010; TAY",
           // "(kept at direct page $76)", "returns Y + 16"
           .spoils = qel_test::kSpoilA | qel_test::kSpoilX | qel_test::kSetCarry, .scratch = {0x76}},
  };
}

// The tags of the calls, in order.
inline std::vector<uint16_t> calls(const MachineOutcome& o) { return qel_test::read_tags(o.wram); }

// Entry n's position word and tile word.
inline uint16_t position(const MachineOutcome& o, int n) { return word(o, static_cast<uint16_t>(0x0200 + 4 * n)); }
inline uint16_t tile(const MachineOutcome& o, int n) { return word(o, static_cast<uint16_t>(0x0202 + 4 * n)); }

class FrameTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    h.place(qel_listing::hud_oam_oam_frame);
    qel_test::place_stubs(h, stubs());
    h.place("org $80:9000\n JSR $A150; JSR $A203; RTS\n");
    qel_test::add_routines(h, kFrameRoutines);
  }
};

}  // namespace hud_frame_test
