// A level frame of the minigame seen whole: the controller and its item
// displays run through their bodies as the actor loop runs them, then the
// sprite layer with the real tile drawers builds the sprite buffer from the
// actors' poses. The image holds every minigame listing (controller,
// phases, displays, barrels, helpers and the item placement), the sprite
// drawing listings with synthetic pose records, and stubs at the callees of
// other families.
//
// A frame is run by a driver at $80:9400 (entered by a long call): for each
// actor of its list whose slot is taken it makes the slot current (DP $82),
// sets data bank $B6 and calls the type's behaviour body; then it starts
// the sprite buffer as the frame start does (low table hidden, high table
// cleared, write pointer $0200) and calls the sprite layer.
//
// The frame model draws, from the positions, poses and attributes the test
// gives and the pose records, the entries the drawing rules make for the
// actors that are shown (through the tile-drawer model of the sprite
// tests), in the order of the draw list.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "game/minigame/tests/display_fixture.h"
#include "game/minigame/tests/phases_fixture.h"
#include "game/sprites/sprites_single_actor.bodies.h"
#include "game/sprites/sprites_sprite_layer.bodies.h"
#include "game/sprites/sprites_tile_drawers.bodies.h"
#include "game/sprites/tests/scene_data.h"

namespace minigame_frames {

using namespace qel_test::fixture_names;
using qel_test::hex_word;
using qel_test::long_address;
namespace scene = sprites_scene;

inline const qel_test::RoutineRow kDrawingRoutines[] = {
#include "game/sprites/sprites_single_actor.routine_rows.inc"
#include "game/sprites/sprites_sprite_layer.routine_rows.inc"
#include "game/sprites/sprites_tile_drawers.routine_rows.inc"
#include "game/tests/fixture_names.h"
};

constexpr uint32_t kDriver = 0x809400;
constexpr uint32_t kControllerBody = 0xB6C6E8, kDisplayBody = 0xB6D4A3;
constexpr uint16_t kCtl = minigame_phases::kCtl;

// The item frame table at $B6:F0C8: six bytes per item (pose, palette id,
// Y offset). Palette id 0 everywhere, so the placement leaves the
// attribute words alone.
inline const std::map<uint16_t, uint16_t> kItemPoses = {
    {1, 0x0010}, {2, 0x0044}, {3, 0x0124}, {4, 0x0100}, {5, 0x0204}, {6, 0x0120}, {7, 0x0300},
};
constexpr uint16_t kItemYOffset = 0x0004;

inline std::string item_frame_table() {
  std::vector<uint16_t> t;
  for (uint16_t i = 0; i < 8; ++i) {
    const auto it = kItemPoses.find(i);
    t.push_back(it == kItemPoses.end() ? 0x0010 : it->second);
    t.push_back(0);
    t.push_back(kItemYOffset);
  }
  return minigame_display::words(0xB6F0C8, t);
}

// The result record of one item at $B6:F146 (eight bytes from item 1: type,
// animation, landing state, touch state): it lands into state 4 and ignores
// a touch; the other items' records are 0.
inline std::string landing_result_table(uint16_t item) {
  std::vector<uint16_t> t(4 * 8, 0);
  const size_t r = 4 * (item - 1);
  t[r] = 0x006E, t[r + 1] = 0x0100, t[r + 2] = 4, t[r + 3] = 0xFFFF;
  return minigame_display::words(0xB6F146, t);
}

// The overlap test of the displays, replacing the fixture's: touched only
// when the running actor (DP $82) is the slot in $7F:7F02.
inline qel_test::Stub touch_stub() {
  return {.at = 0xBBA574, .logs = minigame_display::kLogAXY,
          .work = " LDA $82; CMP $7F:7F02; BEQ ov_touch\n CLC; BRA done\nov_touch: SEC", .spoils = qel_test::kSpoilAXY};
}

// Spawn routines A and B, replacing the fixture's: the first free slot of
// offsets 2-28 (A) or 30-50 (B) takes the template as its type, no pose
// (a new actor shows nothing until its own code runs) and, for A, the
// running actor's position (the templates place their actors there); DP
// $86 = the slot and the carry clear, or DP $86 = 0 and the carry set when
// none is free.
inline qel_test::Stub spawn_low_stub() {
  return {.at = 0xB5804C, .logs = minigame_display::kLogAXY,
          .work = " LDX #$0002\nsl_find: LDA $0D45,X; BEQ sl_found; INX; INX; CPX #$001E; BCC sl_find\n"
                  " STZ $86; SEC; BRA done\nsl_found: TYA; STA $0D45,X; STX $86\n"
                  " PHY; LDY $82; LDA $0B19,Y; STA $0B19,X; LDA $0BC1,Y; STA $0BC1,X; PLY; CLC",
          .spoils = qel_test::kSpoilAXY};
}
inline qel_test::Stub spawn_high_stub() {
  return {.at = 0xB5802F, .logs = minigame_display::kLogAXY,
          .work = " LDX #$001E\nsh_find: LDA $0D45,X; BEQ sh_found; INX; INX; CPX #$0034; BCC sh_find\n"
                  " STZ $86; SEC; BRA done\nsh_found: TYA; STA $0D45,X; STZ $0D11,X; STX $86; CLC",
          .spoils = qel_test::kSpoilAXY};
}

// The callees the controller's phases reach that the display fixture has
// no stub for (and a state handler of this image's own at $B6:F100 that
// only logs its call).
inline std::vector<qel_test::Stub> controller_stubs() {
  using qel_test::Stub;
  const auto& logs = minigame_display::kLogAXY;
  return {
      Stub{.at = 0xB58000, .logs = logs,
           .work = " LDX #$0002\nsf_find: LDA $0D45,X; BEQ sf_found; INX; INX; CPX #$001E; BCC sf_find\n"
                   " STZ $86; SEC; BRA done\nsf_found: TYA; STA $0D45,X; STX $86; CLC",
           .spoils = qel_test::kSpoilAXY},
      Stub{.at = 0xBDF488, .logs = logs, .work = " LDX $82; STZ $0D45,X", .spoils = qel_test::kSpoilAll},
      Stub{.at = 0xBFD27F, .logs = logs, .spoils = qel_test::kSpoilAll},
      Stub{.at = 0xB6F100, .logs = logs, .in_place = true},
  };
}

// The controller's tables.
inline std::vector<std::string> controller_sources() {
  using minigame_phases::words;
  std::vector<std::string> s;
  uint16_t states[13];
  states[0] = static_cast<uint16_t>(minigame_phases::kPlaying);
  for (int i = 1; i < 13; ++i) states[i] = 0xF100;
  s.push_back(words(minigame_phases::kStateTable, states, 13));
  s.push_back(words(minigame_phases::kPhaseTable, minigame_phases::kPhaseWords, 9));
  s.push_back(words(minigame_phases::kBarrelSteps, minigame_phases::kBarrelWords, 4));
  s.push_back(words(minigame_phases::kPickSteps, minigame_phases::kPickWords, 4));
  s.push_back(words(minigame_phases::kSpecials, minigame_phases::kSpecialWords, 6));
  s.push_back(words(minigame_phases::kRevealSteps, minigame_phases::kRevealWords, 2));
  s.push_back(words(minigame_phases::kCueSteps, minigame_phases::kCueWords, 6));
  s.push_back(words(minigame_phases::kItemActorTable + 10, minigame_phases::kItemTemplates, 3));
  return s;
}

// An actor the driver runs: its slot and its type's behaviour body.
struct Runner {
  uint16_t slot;
  uint32_t body;
};

inline std::string driver_source(const std::vector<Runner>& runners) {
  std::string s = "org " + long_address(kDriver) + "\n INC $28\n";
  int n = 0;
  for (const Runner& r : runners) {
    const std::string skip = "dr_skip" + std::to_string(n++);
    s += " LDA $" + hex_word(static_cast<uint16_t>(wram::Sprite_Type + r.slot)) + "; BEQ " + skip + "\n LDA #$" + hex_word(r.slot) +
         "; STA $82; PEA $B6B6; PLB; PLB; JSL " + long_address(r.body) + "\n" + skip + ":\n";
  }
  s += " PHK; PLB; LDX #$01FE; LDA #$F0F0\ndr_hide: STA $0200,X; DEX; DEX; BPL dr_hide\n"
       " LDX #$001E\ndr_clear: STZ $0400,X; DEX; DEX; BPL dr_clear\n"
       " LDA #$0200; STA $8E; LDA #$0400; STA $6E\n JSL $BB:A849\n RTL\n";
  return s;
}

// Everything but the driver.
inline void place_image(DiffHarness& h, bool blank_controller, bool with_bodies) {
  minigame_display::place_display_listings(h);
  minigame_phases::place_phase_listings(h);
  h.place(qel_listing::sprites_sprite_layer);
  h.place(qel_listing::sprites_single_actor);
  h.place(qel_listing::sprites_tile_drawers);
  if (blank_controller) {
    // The controller's code bytes overwritten by RTL opcodes: a body run
    // there ends as on the intact image only when none of them ran
    // interpreted.
    minigame_phases::blank_code_ranges(h);
  }
  std::vector<qel_test::Stub> stubs = minigame_display::stubs();
  for (qel_test::Stub& st : stubs) {
    if (st.at == 0xBBA574) st = touch_stub();
    if (st.at == 0xB5804C) st = spawn_low_stub();
    if (st.at == 0xB5802F) st = spawn_high_stub();
  }
  for (const qel_test::Stub& st : controller_stubs()) stubs.push_back(st);
  qel_test::place_stubs(h, stubs);
  for (const std::string& s : controller_sources()) h.place(s);
  h.place(minigame_display::words(0xB6D4AD, std::vector<uint16_t>(std::begin(minigame_display::kDisplayStates),
                                                      std::end(minigame_display::kDisplayStates))));
  h.place(minigame_display::words(0xB6D2A4, std::vector<uint16_t>(std::begin(minigame_display::kBarrelStates),
                                                      std::end(minigame_display::kBarrelStates))));
  h.place(minigame_display::words(0xB6D7AA, std::vector<uint16_t>(std::begin(minigame_display::kCommands), std::end(minigame_display::kCommands))));
  h.place(item_frame_table());
  // Pose table, pose records and the tile drawers' tables of the sprite
  // tests' scene (its own driver at $80:9000 is not run).
  h.place(scene::data_source());
  if (!with_bodies) return;
  qel_test::add_routines(h, minigame_display::kRoutines);
  qel_test::add_routines(h, minigame_phases::kFrontRoutines);
  qel_test::add_routines(h, minigame_phases::kPhaseRoutines);
  qel_test::add_routines(h, kDrawingRoutines);
}

// ---- the frame model ------------------------------------------------------------

// A shown actor as the test placed it.
struct Shown {
  uint16_t slot, pose, attr, x, y;
};

// The sprite buffer the layer builds from the shown actors, walked in the
// order of the draw list (slot offsets 0, 2, ... 50), with the camera of
// the sprite tests' scene.
inline scene::Frame model_frame(std::vector<Shown> shown) {
  scene::Frame f;
  for (size_t i = 0; i < 0x200; ++i) f.oam[i] = scene::kHiddenFill;
  std::sort(shown.begin(), shown.end(), [](const Shown& a, const Shown& b) { return a.slot < b.slot; });
  for (const Shown& a : shown) {
    const bool wide = static_cast<uint16_t>(a.pose - 0x2670) < 0x5C;
    const uint16_t sy = static_cast<uint16_t>(scene::kYBase - a.y - 0x80 - scene::kCameraY + scene::kYOrigin);
    if (static_cast<uint16_t>(sy + 0x90) >= (wide ? 0x150 : 0x130)) continue;
    const uint16_t sx = static_cast<uint16_t>(a.x - scene::kCameraX - 1);
    if (static_cast<uint16_t>(sx + (wide ? 0x58 : 0x30)) >= (wide ? 0x1B0 : 0x160)) continue;
    const bool v = a.attr & 0x8000, h = a.attr & 0x4000;
    const uint16_t x0 = static_cast<uint16_t>(sx - (h ? 0x8F : 0x80));
    const uint16_t y0 = static_cast<uint16_t>(sy + (v ? 1 : 0x10));
    ++f.drawn_actors;
    if (!scene::draw(f, scene::pose(a.pose), v || a.pose >= 0x8C, h, v, a.attr, x0, y0)) {
      f.walk_ended_by_drawer = true;
      break;
    }
  }
  return f;
}

// The machine: work RAM carried from frame to frame.
struct Machine : qel_test::GameMachine {
  std::vector<minigame_display::LoggedCall> log() const { return rows<minigame_display::LoggedCall>(); }
};

// The camera, the level's Y base, the upload budget and the draw list.
inline void set_view(Machine& m) {
  m.set(wram::Camera_X, scene::kCameraX);
  m.set(wram::Camera_Y, scene::kCameraY);
  m.set(wram::Camera_YOrigin, scene::kYOrigin);
  m.set(wram::Level_YBase, scene::kYBase);
  m.set(wram::Boot_Word3C, 0x0080);
  for (uint16_t i = 0; i < 26; ++i) m.set(static_cast<uint16_t>(wram::Sprite_DrawOrder + 2 * i), 2 * i);
}


// An actor the test placed, or one it expects to appear: where it stands,
// its type, the pose it shows when not hidden and its attribute word.
struct Placed {
  uint16_t slot, type, pose, attr, x, y;
};

constexpr uint16_t kTouchCell = 0x7F02;  // bank $7F: the slot the overlap stub reports as touched

// Frames of a scene: the machine carried from frame to frame, each frame
// wholly interpreted (an image without bodies), as bodies, and as bodies on
// the image with the controller's code blanked, all alike; then the sprite buffer against the model.
class MinigamePhaseFrames : public ::testing::Test {
 protected:
  DiffHarness ref, h, blank;  // all interpreted; bodies; bodies with the controller's code blanked
  Machine m;
  std::vector<Placed> placed;
  int frames = 0;

  void SetUp() override {
    qel_test::reset_runtime();
    m = Machine();
    set_view(m);
    m.set(minigame_display::kPlayerCell, 0x0002);
    m.set(0x7F0000u | kTouchCell, 0);
    m.set_field(wram::Sprite_Type, 2, 1);
    m.set_field(wram::Sprite_Type, 4, 2);
    m.set_field(wram::Sprite_ContactFlags, 2, 0x0100);
    m.set_field(wram::Sprite_Type, kCtl, 0x006C);
    m.set_field(wram::Sprite_State, kCtl, 0);
  }

  void build(const std::vector<Runner>& runners, const std::string& extra = "") {
    for (DiffHarness* x : {&ref, &h, &blank}) {
      place_image(*x, x == &blank, x != &ref);
      if (!extra.empty()) x->place(extra);
      x->place(driver_source(runners));
    }
  }

  void place_actor(const Placed& p) {
    placed.push_back(p);
    m.set_field(wram::Sprite_Type, p.slot, p.type);
    m.set_field(wram::Sprite_Pose, p.slot, p.pose);
    m.set_field(wram::Sprite_OamAttr, p.slot, p.attr);
    m.set_field(wram::Sprite_XPos, p.slot, p.x);
    m.set_field(wram::Sprite_YPos, p.slot, p.y);
  }

  uint16_t ctl(uint16_t base) const { return m.field(base, kCtl); }
  uint16_t field(uint16_t base, uint16_t slot) const { return m.field(base, slot); }
  // A placed type of 0 stands for any type (a spawned actor's is its template's).
  bool present(const Placed& p) const {
    const uint16_t t = m.field(wram::Sprite_Type, p.slot);
    return p.type == 0 ? t != 0 : t == p.type;
  }
  uint16_t pose(uint16_t slot) const { return m.field(wram::Sprite_Pose, slot); }
  // Entries the buffer holds (4 bytes each from $0200).
  uint16_t entries() const { return static_cast<uint16_t>((m(wram::OAM_WritePointer) - 0x0200) / 4); }

  void prepare(DiffHarness& x) {
    qel_test::start_from(x, m, [](CpuState& c) { c.db = 0x80; });
  }

  void frame() {
    ++frames;
    SCOPED_TRACE(testing::Message() << "frame " << frames);
    m.clear_log();
    prepare(ref);
    prepare(h);
    prepare(blank);
    const MachineOutcome interpreted =
        ref.run(kDriver, {.way = qel_test::RunWay::Interpreted, .call_kind = kCallKindJsl});
    const MachineOutcome bodies = h.run(kDriver, {.call_kind = kCallKindJsl});
    const MachineOutcome native = blank.run(kDriver, {.call_kind = kCallKindJsl});
    ASSERT_TRUE(interpreted.finished);
    ASSERT_TRUE(bodies.finished);
    ASSERT_TRUE(native.finished);
    ASSERT_EQ(qel_test::outcome_diff(interpreted, bodies), "");
    ASSERT_EQ(qel_test::outcome_diff(interpreted, native), "");
    ASSERT_LT(bodies.interpreted_instructions, interpreted.interpreted_instructions);
    m.ram = bodies.wram;

    // The shown actors: the placed ones where the test put them with their
    // pose; any other actor with a pose as it stands.
    std::vector<Shown> shown;
    for (uint16_t s = 0; s < 52; s += 2) {
      if (m.field(wram::Sprite_Type, s) == 0 || pose(s) == 0) continue;
      const Placed* p = nullptr;
      for (const Placed& x : placed)
        if (x.slot == s && present(x)) p = &x;
      if (p) {
        EXPECT_EQ(pose(s), p->pose) << std::hex << s;
        EXPECT_EQ(m.field(wram::Sprite_XPos, s), p->x) << std::hex << s;
        EXPECT_EQ(m.field(wram::Sprite_YPos, s), p->y) << std::hex << s;
        EXPECT_EQ(m.field(wram::Sprite_OamAttr, s), p->attr) << std::hex << s;
        shown.push_back({s, p->pose, p->attr, p->x, p->y});
      } else {
        shown.push_back({s, pose(s), m.field(wram::Sprite_OamAttr, s), m.field(wram::Sprite_XPos, s),
                         m.field(wram::Sprite_YPos, s)});
      }
    }
    const scene::Frame want = model_frame(shown);
    ASSERT_TRUE(want.headers_match);
    int wrong = 0;
    for (uint16_t a = 0x0200; a < 0x0420; ++a) {
      if (m.ram[a] != want.oam[a - 0x200] && ++wrong <= 8) {
        ADD_FAILURE() << std::hex << "OAM byte $" << a << ": " << int(m.ram[a]) << " want "
                      << int(want.oam[a - 0x200]);
      }
    }
    EXPECT_EQ(m(wram::OAM_WritePointer), want.pointer);
    EXPECT_EQ(bodies.db, 0x80);
  }
};

}  // namespace minigame_frames
