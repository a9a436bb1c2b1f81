// The callees of the level frame-logic parts whose effects a small state
// shows, as listed: the joypad read, the pause and exit check with the
// sound-effect starts (only the command handshake below them a stub, since
// it waits on the sound processor's echo), the sprite-table build's start
// and end, the late-drawn actors and the palette-effect driver with its
// brightness step and the flash sequencer (idle outside level type 0).
// `FrameState` is a frame's start for them: one pad held, the sprite table
// and its high table filled with old entries, a fade in under way; and the
// checks of what those callees leave.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "game/boot/boot_joypad.bodies.h"
#include "game/boot/boot_joypad.image.h"
#include "game/boot/boot_pause.bodies.h"
#include "game/boot/boot_pause.image.h"
#include "game/boot/tests/recording_stubs.h"
#include "game/fades/fades_brightness.bodies.h"
#include "game/fades/fades_brightness.image.h"
#include "game/fades/fades_flash_sequencer.bodies.h"
#include "game/fades/fades_flash_sequencer.image.h"
#include "game/hud_oam/hud_oam_late_draw.bodies.h"
#include "game/hud_oam/hud_oam_late_draw.image.h"
#include "game/hud_oam/hud_oam_oam_frame.bodies.h"
#include "game/hud_oam/hud_oam_oam_frame.image.h"
#include "game/tests/real_callees.h"
#include "game/wram.h"
#include "runtime/rtl.h"
#include "runtime/vexa.h"
#include "testsupport/game_fixture.h"
#include "testsupport/test_env.h"

namespace boot_test {

inline const qel_test::RoutineRow kFrameCalleeRoutines[] = {
#include "game/boot/boot_joypad.routine_rows.inc"
#include "game/boot/boot_pause.routine_rows.inc"
#include "game/fades/fades_brightness.routine_rows.inc"
#include "game/fades/fades_flash_sequencer.routine_rows.inc"
#include "game/hud_oam/hud_oam_late_draw.routine_rows.inc"
#include "game/hud_oam/hud_oam_oam_frame.routine_rows.inc"
};

// The passes of the sprite-table build's start, in their order: the draw
// order sort, the light slots, the banana counter, the HUD images, the
// lives digits, the sprite layer and (by its jump) the overlay objects.
// Each is a HUD subsystem of its own and stays a logging stub.
inline const std::vector<uint16_t> kOamPassTags = {0x8344, 0xA503, 0xA345, 0xB529, 0x8708, 0xA849, 0xA49D};

// The callees' code over the stubs that stood for them, with their bodies.
// Stubs stay for the build's passes, for the held-palette queue of the
// palette-effect driver (a fades family of its own; not reached while
// $1E01 is 0), for the world-map entry of the pause check (a whole screen
// loader) and for the flash sequencer's repacking (not reached outside
// level type 0).
inline void place_real_frame_callees(qel_test::DiffHarness& h) {
  qel_test::place_listings(h,
                           {&qel_listing::boot_joypad, &qel_listing::boot_pause, &qel_listing::fades_brightness,
                            &qel_listing::fades_flash_sequencer, &qel_listing::hud_oam_late_draw,
                            &qel_listing::hud_oam_oam_frame},
                           kFrameCalleeRoutines);
  qel_test::place_real_sound_starts(h, {qel_test::kLogX});
  std::vector<qel_test::Stub> stubs;
  for (const uint32_t at : {0xB88344u, 0x80A503u, 0x80A345u, 0xB8B529u, 0xB88708u, 0xBBA849u, 0x80A49Du, 0xB6B092u,
                            0x80E1F8u, 0x81CF9Fu}) {
    stubs.push_back(stub_test::recording_stub(at));
  }
  qel_test::place_stubs(h, stubs);
}

// A stub standing for a drawer between the build's start and end: it draws
// one entry ($1234, $5678) at the write pointer and moves the pointer on.
inline qel_test::Stub drawing_stub(uint32_t at) {
  return stub_test::recording_stub(
      at, " LDX $8E; LDA #$1234; STA $00,X; LDA #$5678; STA $02,X; TXA; CLC; ADC #$0004; STA $8E");
}

struct FrameState {
  uint16_t pad1 = kPadA;  // pad 1 as the console holds it (serial order); pad 2 holds nothing

  // The pads (standard ones), the old sprite table, brightness 5 fading in
  // one step a frame, level type 1, no colour image waiting.
  void prepare() const {
    g_vexa->pad[0] = pad1;
    g_vexa->pad[1] = 0;
    g_vexa->joy_read_count[0] = 16;
    g_vexa->joy_read_count[1] = 16;
    for (uint32_t a = 0x0200; a < 0x0420; ++a) g_ram[a] = 0xAA;
    qel_test::set_wram16(0x7E0000u + wram::Screen_Brightness, 0x0105);
    g_ram[wram::Screen_BrightnessFadeTimer] = 0;
    qel_test::set_wram16(0x7E0000u + wram::Level_Type, 0x0001);
    qel_test::set_wram16(0x7E1E01, 0x0000);
  }

  // The pad words as the reader leaves them on the first frame the pad is
  // held (`game_word`: its buttons as the game numbers them), pad 1 in
  // control.
  static void expect_pads(const qel_test::MachineOutcome& o, uint16_t game_word) {
    for (const uint16_t at : {0x0500, 0x0504, 0x050E, 0x0510}) EXPECT_EQ(qel_test::word(o, at), game_word) << std::hex << at;
    EXPECT_EQ(qel_test::word(o, 0x0502), 0x0000);
    EXPECT_EQ(qel_test::word(o, 0x0506), 0x0000);
  }

  // The build: the high table cleared, `drawn` entries from the drawers
  // from the table's start, every later entry hidden (its position word
  // $F0FF, its second word as it was).
  static void expect_sprite_table(const qel_test::MachineOutcome& o, int drawn) {
    for (int k = 0; k < 128; ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(qel_test::word(o, 0x0200 + 4 * k), k < drawn ? 0x1234 : 0xF0FF);
      EXPECT_EQ(qel_test::word(o, 0x0202 + 4 * k), k < drawn ? 0x5678 : 0xAAAA);
    }
    for (uint32_t a = 0x0400; a < 0x0420; a += 2) EXPECT_EQ(qel_test::word(o, a), 0x0000) << std::hex << a;
    EXPECT_EQ(qel_test::word(o, wram::OAM_WritePointer), 0x0200 + 4 * drawn);
  }

  // The fade in's step: brightness 6, the request kept, the step's frames
  // counted from 0 again.
  static void expect_brightness_stepped(const qel_test::MachineOutcome& o) {
    EXPECT_EQ(o.wram[wram::Screen_Brightness], 0x06);
    EXPECT_EQ(o.wram[wram::Screen_BrightnessFade], 0x01);
    EXPECT_EQ(o.wram[wram::Screen_BrightnessFadeTimer], 0x00);
  }
};

}  // namespace boot_test
