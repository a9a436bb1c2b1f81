// Shared pieces of the sprite layer tests: the layer and single-actor code
// with stand-ins for the tile drawers, pose records in a synthetic image, and
// an independent model of the layer walk to check the bodies against.
//
// The stand-in drawers (interpreted) write one 8-byte log record per call
// into the OAM buffer at OAM_WritePointer: the drawer's number, dp $90, dp
// $92, dp $4C. They copy the record's header bytes 0-7 into dp $50-$57 and
// leave Y = header byte 0 (where the tile patterns begin); as the drawers
// do they leave "dp $4E ..., dp $58, $6C and the low byte of dp $6E"
// changed (spoiled here) and "A undefined", and X and the carry spoiled
// (not stated as kept). When fewer than
// 8 bytes are left below $0400 they drop their return address and jump to
// the layer's exit, as a real drawer does when a stage does not fit.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "game/sprites/sprites_single_actor.bodies.h"
#include "game/sprites/sprites_sprite_layer.bodies.h"
#include "game/bodies.h"
#include "game/sprites/sprites_single_actor.image.h"
#include "game/sprites/sprites_sprite_layer.image.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "testsupport/declared_changes.h"
#include "runtime/body_kit.h"
#include "runtime/vexa.h"
#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/plain_image_run.h"
#include "testsupport/test_env.h"

namespace sprites_layer_test {

using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kLayerRoutines[] = {
#include "game/sprites/sprites_sprite_layer.routine_rows.inc"
#include "game/sprites/sprites_single_actor.routine_rows.inc"
};

constexpr uint32_t kLayer = 0xBBA849, kExit = 0xBBAA37;
constexpr uint16_t kPoseTable = 0xCC9C;
constexpr uint16_t kOamStart = 0x0200, kOamEnd = 0x0400;
constexpr uint16_t kCameraYOrigin = wram::Camera_YOrigin, kBudget = wram::Boot_Word3C;

// Drawer numbers of the stand-ins.
enum Drawer : uint16_t { kShort00 = 1, kLong00 = 2, kShort01 = 3, kLong01 = 4, kV0 = 5, kV1 = 6 };
struct DrawerSite {
  uint16_t address;
  Drawer id;
};
inline const DrawerSite kDrawers[] = {{0xAAC4, kShort00}, {0xAADF, kLong00}, {0xAC63, kShort01},
                                      {0xAC7E, kLong01},  {0xAE17, kV0},     {0xAFAD, kV1}};

inline std::string drawer_stubs() {
  std::ostringstream s;
  for (const DrawerSite& d : kDrawers)
    s << "org $BB:" << std::hex << d.address << "\nLDA #$" << std::hex << (0x1000 | d.id) << "\nJMP $B800\n";
  s << R"(org $BB:B800
PHA
LDA $8E
CMP #$03F9
BCC fits
PLA
PLA
JMP $AA37
fits: LDX $8E
PLA
AND #$00FF
STA $0000,X
LDA $90
STA $0002,X
LDA $92
STA $0004,X
LDA $4C
STA $0006,X
TXA
CLC
ADC #$0008
STA $8E
LDY #$0000
LDA [$5A],Y
STA $50
LDY #$0002
LDA [$5A],Y
STA $52
LDY #$0004
LDA [$5A],Y
STA $54
LDY #$0006
LDA [$5A],Y
STA $56
SEP #$20
LDA #$C3
STA $58
STA $6E
REP #$20
LDA #$C3C3
STA $4E
STA $6C
LDA $50
AND #$00FF
TAY
LDX #$5A5A
LDA #$A5A5
SEC
RTS
)";
  return s.str();
}

// A pose: its graphics record (8 header bytes) in bank $BC and its table entry.
struct Pose {
  uint16_t id;
  uint16_t record;  // address in bank $BC
  uint8_t depth;
  uint8_t start, b5, b6, b7;  // header byte 0 (where the stand-in says patterns begin), bytes 5-7
};

inline std::string pose_data(const std::vector<Pose>& poses) {
  std::ostringstream s;
  s << std::hex;
  for (const Pose& p : poses) {
    s << "org $BB:" << (kPoseTable + p.id) << "\ndw $" << p.record << "\ndb $BC, $" << int(p.depth) << "\n";
    s << "org $BC:" << p.record << "\ndb $" << int(p.start) << ", 1, 2, 3, 4, $" << int(p.b5) << ", $" << int(p.b6)
      << ", $" << int(p.b7) << "\n";
  }
  return s.str();
}

inline void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }

struct Actor {
  uint16_t slot, type, pose, displayed, attr, x, y, z;
};

// Everything the layer reads.
struct Scene {
  std::vector<Pose> poses;
  std::vector<Actor> actors;
  std::vector<uint16_t> order;  // 26 slot offsets
  uint16_t oam_ptr = kOamStart, fill = 0, budget = 0x80;
  uint16_t camera_x = 0x0100, camera_y = 0x0040, y_origin = 0x0010, y_base = 0x0200;
  uint16_t old_z = 0x5555, old_drawn = 0x6666;  // what every slot holds before

  void apply() const {
    for (uint16_t s = 0; s < 52; s += 2) {
      set16(wram::Sprite_Type + s, 0);
      set16(wram::Sprite_OamZ + s, old_z);
      set16(wram::Sprite_DrawnPose + s, old_drawn);
    }
    for (const Actor& a : actors) {
      set16(wram::Sprite_Type + a.slot, a.type);
      set16(wram::Sprite_Pose + a.slot, a.pose);
      set16(wram::Sprite_DisplayedPose + a.slot, a.displayed);
      set16(wram::Sprite_OamAttr + a.slot, a.attr);
      set16(wram::Sprite_XPos + a.slot, a.x);
      set16(wram::Sprite_YPos + a.slot, a.y);
      set16(wram::Sprite_CurrentOamZ + a.slot, a.z);
    }
    for (size_t i = 0; i < 26; ++i) set16(static_cast<uint16_t>(wram::Sprite_DrawOrder + 2 * i), order[i]);
    set16(wram::OAM_WritePointer, oam_ptr);
    set16(wram::NorSpr_GraphicsDMAFill, fill);
    set16(kBudget, budget);
    set16(wram::Camera_X, camera_x);
    set16(wram::Camera_Y, camera_y);
    set16(kCameraYOrigin, y_origin);
    set16(wram::Level_YBase, y_base);
  }
};

// What the walk should leave, computed from the stated steps.
struct Expected {
  std::map<uint16_t, uint16_t> words;  // WRAM word -> value
  bool display_write = false;          // $07 to $2100
};

inline Expected model(const Scene& sc, uint16_t cull_left_n = 0x30, uint16_t cull_span_n = 0x160,
                      uint16_t cull_left_w = 0x58, uint16_t cull_span_w = 0x1B0) {
  Expected e;
  std::map<uint16_t, Actor> by_slot;
  for (const Actor& a : sc.actors) by_slot[a.slot] = a;
  std::map<uint16_t, Pose> by_id;
  for (const Pose& p : sc.poses) by_id[p.id] = p;
  uint16_t ptr = sc.oam_ptr, fill = sc.fill;
  auto put = [&](uint16_t a, uint16_t v) { e.words[a] = v; };
  for (int pos = 0; pos < 26; ++pos) {
    if (ptr == 0x0400) {
      e.display_write = true;
      break;
    }
    const uint16_t s = sc.order[pos];
    if (!by_slot.count(s) || by_slot[s].type == 0) continue;
    Actor& a = by_slot[s];
    uint16_t x = a.pose;
    if (fill >= sc.budget && x >= 0x8D) x = a.displayed;
    put(wram::Sprite_DrawnPose + s, x);
    if (x == 0) continue;
    const Pose& p = by_id.at(x);
    put(wram::Sprite_OamZ + s, static_cast<uint16_t>(p.depth + a.z));
    const bool wide = static_cast<uint16_t>(a.pose - 0x2670) < 0x5C;
    const uint16_t sy = static_cast<uint16_t>(sc.y_base - a.y - 0x80 - sc.camera_y + sc.y_origin);
    if (static_cast<uint16_t>(sy + 0x90) >= (wide ? 0x150 : 0x130)) continue;
    const uint16_t sx = static_cast<uint16_t>(a.x - sc.camera_x - 1);
    if (static_cast<uint16_t>(sx + (wide ? cull_left_w : cull_left_n)) >= (wide ? cull_span_w : cull_span_n)) continue;
    const bool v = a.attr & 0x8000, h = a.attr & 0x4000, long_header = x >= 0x8C;
    const uint16_t d90 = static_cast<uint16_t>(sx - (h ? 0x8F : 0x80));
    const uint16_t d92 = static_cast<uint16_t>(sy + (v ? 1 : 0x10));
    const uint16_t id = v ? (h ? kV1 : kV0) : (h ? (long_header ? kLong01 : kShort01) : (long_header ? kLong00 : kShort00));
    if (ptr > 0x03F8) {  // the stand-in drawer ends the walk
      fill = 0;
      put(wram::NorSpr_GraphicsDMAFill, 0);
      return e;
    }
    put(ptr, id);
    put(ptr + 2, d90);
    put(ptr + 4, d92);
    put(ptr + 6, a.attr);
    ptr += 8;
    put(wram::OAM_WritePointer, ptr);
    if (!v && !long_header) continue;
    if (fill >= sc.budget || a.pose == a.displayed) continue;
    a.displayed = a.pose;
    put(wram::Sprite_DisplayedPose + s, a.pose);
    // The header the drawer read belongs to the pose drawn (x); the source
    // is that record plus the drawer's Y.
    const Pose& q = by_id.at(x);
    const uint16_t source = static_cast<uint16_t>(q.record + q.start);
    const uint16_t tile = a.attr & 0x01FF;
    const uint16_t q0 = wram::NorSpr_GraphicsDMAQueue + fill;
    put(q0, static_cast<uint16_t>(q.b5 * 32));
    put(q0 + 2, static_cast<uint16_t>(tile * 16));
    put(q0 + 4, source);
    put(q0 + 6, 0xFFBC);
    fill += 8;
    if (q.b7 & 0x0F) {
      const uint16_t q1 = wram::NorSpr_GraphicsDMAQueue + fill;
      put(q1, static_cast<uint16_t>((q.b7 & 0x0F) * 32));
      put(q1 + 2, static_cast<uint16_t>((tile + q.b6) * 16));
      put(q1 + 4, static_cast<uint16_t>(source + q.b5 * 32));
      put(q1 + 6, 0xFFBC);
      fill += 8;
    }
    put(wram::NorSpr_GraphicsDMAQueue + fill + 6, 0);
  }
  put(wram::NorSpr_GraphicsDMAFill, 0);
  return e;
}

inline void place_layer_code(DiffHarness& h, const Scene& sc) {
  h.place(qel_listing::sprites_sprite_layer);
  h.place(qel_listing::sprites_single_actor);
  h.place(drawer_stubs());
  h.place(pose_data(sc.poses));
}

class LayerTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override { qel_test::reset_runtime(); }

  // The layer through its bodies against the interpreter on the same image.
  MachineOutcome run(const Scene& sc, bool patterned = false) {
    place_layer_code(h, sc);
    qel_test::add_routines(h, kLayerRoutines);
    return qel_test::run_against_plain_image(
        h, [&sc](DiffHarness& r) { place_layer_code(r, sc); }, [&sc](CpuState&) { sc.apply(); }, kLayer,
        {.call_kind = kCallKindJsl, .patterned = patterned});
  }
};

// The words the model names hold its values; every other word of the OAM
// buffer is still 0, and every slot's drawn pose and depth key it does not
// name keep the scene's old values.
inline void expect_model(const MachineOutcome& o, const Scene& sc, const Expected& e) {
  for (const auto& [address, value] : e.words)
    EXPECT_EQ(word(o, address), value) << std::hex << "word $" << address;
  for (uint16_t a = sc.oam_ptr; a < kOamEnd; a += 2)
    if (!e.words.count(a)) {
      EXPECT_EQ(word(o, a), 0) << std::hex << "OAM word $" << a;
    }
  for (uint16_t s = 0; s < 52; s += 2) {
    if (!e.words.count(wram::Sprite_DrawnPose + s)) {
      EXPECT_EQ(word(o, wram::Sprite_DrawnPose + s), sc.old_drawn) << s;
    }
    if (!e.words.count(wram::Sprite_OamZ + s)) {
      EXPECT_EQ(word(o, wram::Sprite_OamZ + s), sc.old_z) << s;
    }
  }
  EXPECT_EQ(o.db, 0x80);
  bool wrote = false;
  for (const auto& w : o.bbus_writes)
    if (w.address == 0x2100 && w.value == 0x07) wrote = true;
  EXPECT_EQ(wrote, e.display_write);
}

}  // namespace sprites_layer_test
