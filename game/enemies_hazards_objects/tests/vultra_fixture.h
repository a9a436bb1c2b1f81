// What the tests share of the Vultras and of sprite types 0x5F/0x60:
// a synthetic image with the type mains, the bodies' listing and stubs at
// the callees' guest addresses that log each call (its address and A), frame-by-frame runs that carry WRAM from one frame to the
// next and compare the bodies with the interpreter every frame, and deadline
// cuts that must yield only at the given addresses.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "game/tests/carried_level.h"
#include "game/tests/callee_stubs.h"
#include "game/tests/level_callees.h"
#include "game/tests/dispatch_records.h"
#include "game/wram.h"
#include "testsupport/cut_yields.h"
#include "testsupport/declared_changes.h"
#include "testsupport/game_fixture.h"
#include "testsupport/test_env.h"

namespace eho_vultra_test {

using namespace qel_test::level_callees;

// The other callees.
constexpr uint16_t kSpawn = 0x804C, kDespawn = 0xF421, kContact = 0xC703;

// WRAM cells of the stubs (outside every actor field).
constexpr uint16_t kAdvances = 0x1F80;  // animation steps since the last start
constexpr uint16_t kOutside = 0x1F86;   // non-zero: the actor is outside the camera window
constexpr uint16_t kNutType = 0x00AA;   // the type the nut template gives

// The stubs. Each logs its address and A (the spawn: Y, the template), and
// leaves the CPU as its service says, A, X, Y and the carry spoiled
// otherwise:
//   hit-consume test: takes and clears Sprite_HitEvent; carry set for 1 and
//     $0020;
//   Anim_Start: Sprite_Animation := A, the step count cleared, X = the slot,
//     data bank $BE;
//   Anim_Advance: counts its steps; for an actor of type 0x0E in its
//     throwing state the first step after the start runs the throw callback
//     and the second puts the actor back to waiting (as the throw
//     animation's script does); X = the slot, data bank $BE;
//   the movement routine: nothing kept ("returns nothing that the callers
//     read");
//   the spawn: the first free slot of offsets 2-28 gets the nut's type, its
//     offset goes to DP $86, carry clear, data bank $B5;
//     no free slot: DP $86 = 0, carry set;
//   the release after the window test: outside the window the slot is
//     freed; X = DP $82 and the carry clear on return, Y kept while the
//     actor stays, DP $76 spoiled (callee_stubs.h);
//   the rest: carry clear.
inline std::vector<qel_test::Stub> stubs() {
  using qel_test::Stub;
  const std::vector<qel_test::Logged> logs = {qel_test::kLogA};
  const unsigned axy = qel_test::kSpoilAXY, keep_x = qel_test::kSpoilA | qel_test::kSpoilY;
  return {
      Stub{.at = 0xBFC6C9, .logs = logs,
           .work = " LDX $82; LDA $1595,X; STZ $1595,X\n CMP #$0001; BEQ hit; CMP #$0020; BEQ hit\n CLC; BRA done\n"
                   "hit: SEC",
           .spoils = axy},
      Stub{.at = 0xBE80AF, .logs = logs,
           .work = " LDX $82; STA $10D1,X\n PHA; LDA #$0000; STA $7E:1F80; PLA\n PEA $BEBE; PLB; PLB",
           .spoils = keep_x | qel_test::kSetCarry},
      Stub{.at = 0xBE80E1, .logs = logs,
           .work = " LDA $7E:1F80; INC A; STA $7E:1F80\n"
                   " LDX $82; LDA $0D45,X; CMP #$000E; BNE adv_done\n"
                   " LDA $1029,X; CMP #$0001; BNE adv_done\n"
                   " LDA $7E:1F80; CMP #$0001; BNE adv_second\n"
                   " JSL $B6:BB0C; BRA adv_done\n"
                   "adv_second: CMP #$0002; BNE adv_done\n"
                   " LDX $82; LDA #$0000; STA $7E:1029,X\n"
                   "adv_done: LDX $82; PEA $BEBE; PLB; PLB",
           .spoils = keep_x | qel_test::kSetCarry},
      Stub{.at = 0xBFFB09, .logs = logs, .spoils = axy | qel_test::kClearCarry},
      Stub{.at = 0xBFF175, .logs = logs, .spoils = axy | qel_test::kSetCarry},
      Stub{.at = 0xB5804C, .logs = {qel_test::kLogY},
           .work = " LDX #$0002\n"
                   "scan: LDA $7E:0D45,X; BEQ found; INX; INX; CPX #$001E; BCC scan\n"
                   " STZ $86; SEC; BRA done\n"
                   "found: LDA #$00AA; STA $7E:0D45,X; TXA; STA $86\n"
                   " PEA $B5B5; PLB; PLB; CLC",
           .spoils = axy},
      qel_test::keep_alive_stub(0xBDF4EE, logs),
      qel_test::window_release_stub(0xBDF421, " LDA $7E:1F86; CMP #$0001", " LDA #$0000; STA $7E:0D45,X", logs),
      Stub{.at = 0xBFC703, .logs = logs, .spoils = axy | qel_test::kClearCarry},
  };
}

inline void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }
inline void set_field(uint16_t base, uint16_t slot, uint16_t value) {
  set16(static_cast<uint16_t>(base + slot), value);
}

// An empty level but for the player in slot 2 and an actor of `type` in
// `slot`, in `state` with the hit event `event`, inside the camera window.
inline void only_player_and(uint16_t slot, uint16_t type, uint16_t state, uint16_t event) {
  for (uint16_t x = 0; x < 52; x += 2) set_field(wram::Sprite_Type, x, 0);
  set_field(wram::Sprite_Type, 2, 1);
  set_field(wram::Sprite_Type, slot, type);
  set_field(wram::Sprite_State, slot, state);
  set_field(wram::Sprite_HitEvent, slot, event);
  set16(kOutside, 0);
}

// A harness with the type mains, one listing and its rows, and the stubs.
// Frames run from a WRAM picture: the first from `setup`, each later one
// from the WRAM the previous frame's body left (the log emptied).
class Level : public qel_test::CarriedLevel {
 public:
  template <size_t N>
  Level(const qel_test::ListingImage& listing, const RoutineRow (&rows)[N]) {
    qel_test::reset_runtime();
    h.place(qel_listing::actors_main_trampolines);
    h.place(listing);
    qel_test::place_stubs(h, stubs());
    qel_test::add_routines(h, kMainRows);
    qel_test::add_routines(h, rows);
    carry_frames();
  }

  // Frame deadlines all through one frame from the current picture: every
  // cut ends as the whole frame; the yields inside [lo, hi) fall only on
  // `given`, and each of `must` is among them.
  void expect_cuts(uint32_t entry, uint32_t lo, uint32_t hi, const std::set<uint32_t>& given,
                   const std::set<uint32_t>& must) {
    expect_cuts_within(entry, {.cuts = 40, .dense = 250, .dense_step = 12}, lo, hi, given, must);
  }

  // The first frame of the level just started, once more from work RAM
  // filled with the pattern before the set-up writes its fields: nothing
  // but `changes` (and the stubs' log) may change. Call it before frame().
  void expect_first_frame_changes(uint32_t entry, std::vector<qel_test::Cells> changes) {
    qel_test::expect_declared_changes(h, entry, {.results = std::move(changes)}, {.call_kind = kCallKindJsl});
  }

 protected:
  // 16-bit registers, X = the slot, as the actor loop leaves them.
  void entry_registers(CpuState& c) override { c.x = slot; }
};

}  // namespace eho_vultra_test

// ---- The Vultras with their real callees --------------------------------
// The callees' listings over the stubs: the hit-consume and contact tests
// with the box and overlap routines (and the touch boxes), the defeat
// sound by type, the animation engine with its opcodes and the script
// callbacks that spawn and that end a throw, the sound starts (the port
// handshake a stub), the spawn entries, the keep-alive checks and the
// releases. The movement routines stay stubs (their table is another
// family's data).
#include "game/actors/actors_keep_alive.bodies.h"
#include "game/actors/actors_keep_alive.image.h"
#include "game/actors/actors_palette_slots.bodies.h"
#include "game/actors/actors_palette_slots.image.h"
#include "game/actors/actors_release.bodies.h"
#include "game/actors/actors_release.image.h"
#include "game/anim_callbacks/anim_callbacks_single_step.bodies.h"
#include "game/anim_callbacks/anim_callbacks_single_step.image.h"
#include "game/anim_callbacks/anim_callbacks_spawning.bodies.h"
#include "game/anim_callbacks/anim_callbacks_spawning.image.h"
#include "game/enemies/enemies_contact.bodies.h"
#include "game/enemies/enemies_contact.image.h"
#include "game/sound_driver/sound_driver_actor_sounds.bodies.h"
#include "game/sound_driver/sound_driver_actor_sounds.image.h"
#include "game/tests/real_callees.h"
#include "game/tests/real_script_poses.h"
#include "game/tests/real_spawns.h"

namespace eho_vultra_test {

inline const RoutineRow kRealCalleeRows[] = {
#include "game/actors/actors_keep_alive.routine_rows.inc"
#include "game/actors/actors_palette_slots.routine_rows.inc"
#include "game/actors/actors_release.routine_rows.inc"
#include "game/anim_callbacks/anim_callbacks_single_step.routine_rows.inc"
#include "game/anim_callbacks/anim_callbacks_spawning.routine_rows.inc"
#include "game/enemies/enemies_contact.routine_rows.inc"
#include "game/sound_driver/sound_driver_actor_sounds.routine_rows.inc"
};

inline void place_real_callees(DiffHarness& h) {
  qel_test::place_listings(h,
                           {&qel_listing::actors_keep_alive, &qel_listing::actors_palette_slots,
                            &qel_listing::actors_release, &qel_listing::anim_callbacks_single_step,
                            &qel_listing::anim_callbacks_spawning, &qel_listing::enemies_contact,
                            &qel_listing::sound_driver_actor_sounds},
                           kRealCalleeRows);
  qel_test::place_real_script_engine(h);
  qel_test::place_touch_boxes(h);
  qel_test::place_real_sound_starts(h);
  qel_test::place_real_spawns(h);
}

// What the real window checks and releases read: the actor in `slot` at
// ($0180, $0180), inside both camera windows (Camera_X $0100, Camera_Y 0,
// Level_YBase $0200, no debug mode), drawn with palette 5 (shared by 2)
// from graphics block 2, from placement 7; `level_type` for the sound
// channels.
constexpr uint16_t kRealX = 0x0180, kRealY = 0x0180, kRealSource = 0x0007;
inline void real_window_picture(uint16_t slot, uint16_t level_type) {
  set_field(wram::Sprite_XPos, slot, kRealX);
  set_field(wram::Sprite_YPos, slot, kRealY);
  set_field(wram::Sprite_OamAttr, slot, 0x0A44);
  set_field(wram::Sprite_Source, slot, kRealSource);
  set16(static_cast<uint16_t>(wram::Sprite_GfxSlots + 4), slot);
  set16(wram::Sprite_PaletteIds + 10, 0x9400);
  set16(wram::Sprite_PaletteCounts + 10, 2);
  set16(wram::Level_Type, level_type);
  set16(wram::Level_YBase, 0x0200);
  set16(wram::Camera_X, 0x0100);
  set16(wram::Camera_Y, 0x0000);
  set16(wram::Debug_Mode, 0);
}

// The one command the sound start sent: X = channel x 256 | the effect.
inline void expect_sound_sent(const MachineOutcome& o, uint16_t command) {
  std::vector<uint16_t> sent;
  for (const qel_test::Call& c : qel_test::read_calls(o.wram)) {
    if (c.tag == qel_test::kTagSoundCommand) sent.push_back(c.words.at(1));
  }
  EXPECT_EQ(sent, std::vector<uint16_t>{command});
}

// Two falling frames through `main` from the real window picture, the
// fall's animation on a frame of 127 units: movement routine $64 (the stub)
// and the real despawn, which keeps the actor while Camera_X - 32 < X and
// frees it (type, source, a palette reference, graphics block 2) once the
// window's left edge reaches X.
inline void expect_fall_to_despawn(Level& lv, uint32_t main, uint16_t type) {
  const uint16_t s = lv.slot;
  uint16_t timer = 0x7F00;
  for (const uint16_t camera : {static_cast<uint16_t>(kRealX + 0x1F), static_cast<uint16_t>(kRealX + 0x20)}) {
    SCOPED_TRACE(qel_test::hex_word(camera));
    lv.before_each([=] { set16(wram::Camera_X, camera); });
    const MachineOutcome o = lv.frame(main);
    const bool freed = camera == kRealX + 0x20;
    timer = static_cast<uint16_t>(timer - 0x0100);
    EXPECT_EQ(calls(o), (std::vector<Call>{{kMovement, 0x0064}}));
    EXPECT_EQ(field(o, wram::Sprite_Type, s), freed ? 0 : type);
    EXPECT_EQ(field(o, wram::Sprite_Source, s), freed ? 0 : kRealSource);
    EXPECT_EQ(word_at(o, wram::Sprite_PaletteCounts + 10), freed ? 1 : 2);
    EXPECT_EQ(word_at(o, static_cast<uint16_t>(wram::Sprite_GfxSlots + 4)), freed ? 0 : s);
    EXPECT_EQ(field(o, wram::Sprite_AnimTimer, s), timer);
  }
  lv.before_each(nullptr);
}

}  // namespace eho_vultra_test
