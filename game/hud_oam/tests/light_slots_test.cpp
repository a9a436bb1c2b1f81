// The light-slot pass and the overlay objects: every entry of the sprite
// table, the high table and the write pointer against a model written from
// the stated steps and the sprite table's layout (not from the listing), and
// every run the bodies against the same image run in the interpreter.
#include "game/hud_oam/tests/hud_letters_test.h"

#include <array>

namespace {

using namespace hud_letters_test;

constexpr uint16_t kOamSize = 0x0220;
constexpr uint8_t kFill = 0xA5;  // what the sprite table holds before the pass

struct Light {
  uint16_t slot, type, x, y, attr;
};

struct Overlay {
  uint16_t tile, x4, y4;
};

struct Scene {
  uint16_t pointer = 0x0200;
  std::vector<Light> lights;
  std::array<uint16_t, 16> high{};
  uint16_t level_type = 3, camera_x = 0, camera_y = 0;
  std::vector<Overlay> overlay;  // entries 0, 1, ...; the rest hold tile 0
  uint8_t db = 0xB8;
};

void apply(const Scene& s, CpuState& st) {
  clear_light_slots();
  for (uint16_t a = 0; a < kOamSize; ++a) qel_test::set_wram8(0x7E0200u + a, kFill);
  for (uint16_t w = 0; w < 16; ++w) set16(static_cast<uint16_t>(kHighTable + 2 * w), s.high[w]);
  set16(wram::OAM_WritePointer, s.pointer);
  for (const Light& l : s.lights) {
    set16(static_cast<uint16_t>(wram::Sprite_Type + l.slot), l.type);
    set16(static_cast<uint16_t>(wram::Sprite_XPos + l.slot), l.x);
    set16(static_cast<uint16_t>(wram::Sprite_YPos + l.slot), l.y);
    set16(static_cast<uint16_t>(wram::Sprite_OamAttr + l.slot), l.attr);
  }
  set16(wram::Level_Type, s.level_type);
  set16(wram::Camera_X, s.camera_x);
  set16(wram::Camera_Y, s.camera_y);
  for (uint16_t i = 0; i < 18; ++i) {
    const Overlay o = i < s.overlay.size() ? s.overlay[i] : Overlay{0, 0x1111, 0x2222};
    set16(wram::Level_OverlayTile + 2 * i, o.tile);
    set16(wram::Level_OverlayX + 2 * i, o.x4);
    set16(wram::Level_OverlayY + 2 * i, o.y4);
  }
  set16(wram::Sprite_CurrentSlot, 0x5A5A);
  st.db = s.db;
}

struct Table {
  std::vector<uint8_t> oam;  // $0200-$041F
  uint16_t pointer, dp82 = 0x5A5A;
  uint8_t db;
  void put16(uint16_t address, uint16_t v) {
    oam[address - 0x0200] = static_cast<uint8_t>(v);
    oam[address - 0x0200 + 1] = static_cast<uint8_t>(v >> 8);
  }
  uint16_t get16(uint16_t address) const {
    return static_cast<uint16_t>(oam[address - 0x0200] | oam[address - 0x0200 + 1] << 8);
  }
};

Table before(const Scene& s) {
  Table t{std::vector<uint8_t>(kOamSize, kFill), s.pointer, 0x5A5A, s.db};
  for (uint16_t w = 0; w < 16; ++w) t.put16(static_cast<uint16_t>(kHighTable + 2 * w), s.high[w]);
  return t;
}

// The light slots in slot order: X byte and Y byte the high bytes of the
// position words, the tile word unchanged, the size bit set.
void model_lights(const Scene& s, Table& t) {
  t.db = 0x80;
  for (uint16_t slot = kFirstLightSlot; slot <= kLastLightSlot; slot += 2) {
    const auto l = std::find_if(s.lights.begin(), s.lights.end(), [slot](const Light& c) { return c.slot == slot; });
    if (l == s.lights.end() || l->type == 0) continue;
    const uint16_t e = t.pointer;
    t.put16(e, static_cast<uint16_t>((l->y & 0xFF00) | l->x >> 8));
    t.put16(static_cast<uint16_t>(e + 2), l->attr);
    t.put16(high_word_of(e), static_cast<uint16_t>(t.get16(high_word_of(e)) | size_bit_of(e)));
    t.dp82 = slot;
    t.pointer = static_cast<uint16_t>(e + 4);
  }
}

// The overlay objects of level type 3 relative to the camera, X bit 8 set
// for a screen X outside 0-255, never at or past the end of the table.
void model_overlay(const Scene& s, Table& t) {
  if (s.level_type != 3) return;
  t.db = 0x80;
  for (uint16_t i = 0; i < s.overlay.size() && t.pointer < 0x0400; ++i) {
    const Overlay& o = s.overlay[i];
    if (o.tile == 0) continue;
    const uint16_t e = t.pointer;
    const uint16_t x = static_cast<uint16_t>((o.x4 >> 2) - s.camera_x);
    const uint16_t y = static_cast<uint16_t>((o.y4 >> 2) - s.camera_y);
    t.oam[e - 0x0200] = static_cast<uint8_t>(x);
    t.oam[e - 0x0200 + 1] = static_cast<uint8_t>(y);
    t.put16(static_cast<uint16_t>(e + 2), o.tile);
    if (x & 0xFF00) {
      t.put16(high_word_of(e), static_cast<uint16_t>(t.get16(high_word_of(e)) | size_bit_of(e) >> 1));
      t.dp82 = static_cast<uint16_t>(2 * i);
    }
    t.pointer = static_cast<uint16_t>(e + 4);
  }
}

void expect_table(const MachineOutcome& o, const Table& t) {
  const std::vector<uint8_t> got(o.wram.begin() + 0x0200, o.wram.begin() + 0x0200 + kOamSize);
  for (uint16_t a = 0; a < kOamSize; ++a) {
    EXPECT_EQ(got[a], t.oam[a]) << "at $" << qel_test::hex_word(0x0200 + a);
  }
  EXPECT_EQ(at(o, wram::OAM_WritePointer), t.pointer);
  EXPECT_EQ(at(o, wram::Sprite_CurrentSlot), t.dp82);
  EXPECT_EQ(o.db, t.db);
}

std::array<uint16_t, 16> stripes(uint16_t v) {
  std::array<uint16_t, 16> a{};
  a.fill(v);
  return a;
}

struct Case {
  const char* name;
  Scene scene;
};

std::vector<Light> every_light_slot() {
  std::vector<Light> v;
  for (uint16_t slot = kFirstLightSlot; slot <= kLastLightSlot; slot += 2) {
    v.push_back({slot, static_cast<uint16_t>(slot * 3), static_cast<uint16_t>(slot << 8 | 0xFF),
                 static_cast<uint16_t>((0xE0 - slot) << 8 | 0x01), static_cast<uint16_t>(0x3000 | slot * 5)});
  }
  return v;
}

const std::vector<Case>& light_cases() {
  static const std::vector<Case> table = {
      {"no light slot in use", {0x0210, {}, stripes(0x00C3)}},
      {"the position's high bytes, whatever the low bytes", {0x0200, {{0x34, 1, 0x12FF, 0x5680, 0xC123}}}},
      {"slot order, free slots skipped", {0x0210,
                                          {{0x72, 2, 0x0100, 0x0200, 0x0EEE}, {0x34, 0x40, 0xF0F0, 0x0F0F, 0x3262},
                                           {0x40, 0, 0x7777, 0x7777, 0x7777}, {0x52, 0xFFFF, 0x8000, 0xDF00, 0x4001}},
                                          stripes(0x8001)}},
      {"across a high-table word", {0x021C, {{0x70, 5, 0x2000, 0x3000, 0x1111}, {0x72, 5, 0x2100, 0x3100, 0x2222}}}},
      {"every light slot", {0x0200, every_light_slot(), stripes(0xAAAA)}},
      {"every light slot after a marker", {0x0210, every_light_slot()}},
  };
  return table;
}

Scene overlay_scene(uint16_t pointer, std::vector<Overlay> objects, uint16_t cx = 0x0100, uint16_t cy = 0x0080) {
  Scene s;
  s.pointer = pointer;
  s.camera_x = cx;
  s.camera_y = cy;
  s.overlay = std::move(objects);
  return s;
}

const std::vector<Case>& overlay_cases() {
  constexpr uint16_t X1 = 4 * 0x0101, Y0 = 4 * 0x0080;
  static const std::vector<Case> table = {
      {"level type 2 draws nothing", [] {
         Scene s = overlay_scene(0x0240, {{0x3001, X1, Y0}});
         s.level_type = 2;
         return s;
       }()},
      {"camera-relative, the two low bits dropped", overlay_scene(0x0240, {{0x3001, X1, Y0}, {0x3002, X1 - 1, Y0 + 3}})},
      {"screen X 255, 256 and -1", overlay_scene(0x0200, {{0x1001, 4 * (0x0100 + 255), Y0},
                                                          {0x1002, 4 * (0x0100 + 256), Y0 + 4},
                                                          {0x1003, 4 * (0x0100 - 1), Y0 + 8}})},
      {"tile word 0 takes no entry", overlay_scene(0x0300, {{0x2001, X1, Y0}, {0, 0, 0}, {0, 4, 4},
                                                             {0x2002, 4 * 0x0300, 4 * 0x0010}, {0xC003, 0, 0xFFFF}})},
      {"above the camera, the tile word over Y's high byte", overlay_scene(0x0208, {{0x0E77, X1, 4 * 0x0070}}, 0x0100, 0x0080)},
      {"three objects at $03F8: two fit", overlay_scene(0x03F8, {{0x1001, X1, Y0}, {0x1002, 0, Y0}, {0x1003, X1, Y0}})},
      {"a full table draws nothing", overlay_scene(0x0400, {{0x1001, X1, Y0}, {0x1002, X1, Y0}})},
      {"all 18 objects", [] {
         std::vector<Overlay> v;
         for (uint16_t i = 0; i < 18; ++i) {
           v.push_back({static_cast<uint16_t>(0x2100 + i), static_cast<uint16_t>(4 * (0x00C0 + 23 * i) + (i & 3)),
                        static_cast<uint16_t>(4 * (0x0040 + 9 * i) + 1)});
         }
         return overlay_scene(0x0330, v, 0x0080, 0x0030);
       }()},
      {"full after the last entry that fits", overlay_scene(0x03FC, {{0, 0, 0}, {0x1001, 4 * 0x0050, Y0}, {0x1002, X1, Y0}})},
  };
  return table;
}

class LightSlotsTest : public HudLettersTest {
 protected:
  // Each case's scene through `entry`, against the table `model` builds.
  void expect_cases(uint32_t entry, const std::vector<Case>& cases, void (*model)(const Scene&, Table&)) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const Scene s = c.scene;
      const MachineOutcome o = run(entry, [s](CpuState& st) { apply(s, st); });
      Table t = before(s);
      model(s, t);
      expect_table(o, t);
      // From the pattern: the sprite table with its high table, the write
      // pointer, and DP $82, where the loop index waits.
      expect_declared(entry, [s](CpuState& st) { apply(s, st); },
                      {.results = {qel_test::wram_cells(0x0200, 0x0220), qel_test::wram_cells(wram::OAM_WritePointer)},
                       .scratch = {qel_test::dp_cells(0x82)}});
    }
  }
};

TEST_F(LightSlotsTest, LightSlotsFollowTheStatedSteps) { expect_cases(kLightSlots, light_cases(), model_lights); }

TEST_F(LightSlotsTest, OverlayObjectsFollowTheStatedSteps) { expect_cases(kOverlay, overlay_cases(), model_overlay); }

// The stated edge values directly: X byte $12, Y byte $56 and the size bit
// of entry 0; screen (1, 0) and (0, y); X bit 8 of 256 and -1 but not 255;
// two of three objects from $03F8.
TEST_F(LightSlotsTest, StatedEdgeValues) {
  MachineOutcome o = run(kLightSlots, [](CpuState& st) { apply(light_cases()[1].scene, st); });
  EXPECT_EQ(o.wram[0x0200], 0x12);
  EXPECT_EQ(o.wram[0x0201], 0x56);
  EXPECT_EQ(at(o, kHighTable), 0x0002);

  o = run(kOverlay, [](CpuState& st) { apply(overlay_cases()[1].scene, st); });
  EXPECT_EQ(at(o, 0x0240), 0x0001);  // x 1, y 0
  EXPECT_EQ(o.wram[0x0244], 0x00);   // x 0
  EXPECT_EQ(at(o, wram::OAM_WritePointer), 0x0248);

  o = run(kOverlay, [](CpuState& st) { apply(overlay_cases()[2].scene, st); });
  EXPECT_EQ(o.wram[0x0200], 0xFF);
  EXPECT_EQ(o.wram[0x0204], 0x00);
  EXPECT_EQ(o.wram[0x0208], 0xFF);
  EXPECT_EQ(at(o, kHighTable), 0x0004 | 0x0010);  // entries 1 and 2, not 0
  EXPECT_EQ(at(o, wram::Sprite_CurrentSlot), 4);

  o = run(kOverlay, [](CpuState& st) { apply(overlay_cases()[5].scene, st); });
  EXPECT_EQ(at(o, wram::OAM_WritePointer), 0x0400);
  EXPECT_EQ(at(o, 0x03FE), 0x1002);
  EXPECT_EQ(at(o, kHighTable + 0x1E), 0x4000);  // the last entry's screen X is -256: X bit 8 only
}

// Level frames through the bodies: the light slots and the overlay objects
// of level type 3 drawn into the sprite table one after the other; the
// overlay objects stop where the table ends.
TEST_F(LightSlotsTest, LightSlotsAndOverlayObjectsDrawnNatively) {
  for (const uint16_t level_type : {3, 0}) {
    SCOPED_TRACE(testing::Message() << "level type " << level_type);
    Scene s = overlay_cases()[7].scene;
    s.lights = every_light_slot();
    s.level_type = level_type;
    s.pointer = 0x0200;
    h.on_start([s](CpuState& st) {
      apply(s, st);
      set16(wram::HUD_LetterTimer, 0);
    });
    const MachineOutcome o = h.run(kFrameDriver, {.way = qel_test::RunWay::Interpreted});
    EXPECT_TRUE(o.finished);
    EXPECT_GE(o.dispatch_hits, 3u);
    Table t = before(s);
    for (uint16_t w = 0; w < 32; w += 2) t.put16(static_cast<uint16_t>(kHighTable + w), 0);  // the driver clears it
    model_lights(s, t);
    model_overlay(s, t);
    expect_table(o, t);
  }
}

// Frame deadlines anywhere in either pass end as the whole interpreted run.
TEST_F(LightSlotsTest, DeadlineCutsEndAsTheWholeRun) {
  for (const size_t i : {2, 4}) {
    SCOPED_TRACE(light_cases()[i].name);
    const Scene s = light_cases()[i].scene;
    expect_cuts(kLightSlots, [s](CpuState& st) { apply(s, st); });
  }
  for (const size_t i : {0, 3, 7, 8}) {
    SCOPED_TRACE(overlay_cases()[i].name);
    const Scene s = overlay_cases()[i].scene;
    expect_cuts(kOverlay, [s](CpuState& st) { apply(s, st); });
  }
}

}  // namespace
