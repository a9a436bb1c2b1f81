// The variant's culls of the level sprite layer and of the actor sprite
// drawing: the console's own 256-pixel view whatever view the widescreen
// settings ask for. The layer's frames are checked against the cells the
// native view holds, the actors against the layer model with the native
// windows; everything through the variant's bodies and in the interpreter,
// and cut by frame deadlines.
#include <set>
#include <tuple>

#include "game/boot/tests/boot_fixture.h"
#include "game/placed_objects/tests/sprite_layer_fixture.h"
#include "game/sprites/tests/layer_fixture.h"
#include "variant/tests/variant_fixture.h"

namespace {

// ---- the level sprite layer ----------------------------------------------------

using sl_test::Layer;
using sl_test::Model;
using sl_test::Record;

using sl_test::Bytes;
using sl_test::Entry;
using sl_test::rw;
using sl_test::scrolling_level;
using sl_test::sw;

// The cells of the native view: records from X = view - 15 - width up to
// view + 255, rows inside the vertical window, every set cell of a column
// that starts from screen X -15 to 255; a sprite left of the screen gets the
// X-high bit, none right of it.
std::multiset<Entry> native_entries(const Model& model, const Bytes& ram, uint16_t view_x, uint16_t view_y) {
  std::multiset<Entry> out;
  const int cx = view_x, cy = view_y & 0x3FFF;
  for (size_t i = 0; i + 1 < model.records.size(); ++i) {
    const Record& r = model.records[i];
    if (!(r.kind & 1)) continue;
    if (r.x >= cx + 256 || r.x + r.width < cx - 15) continue;
    if (r.y >= cy + 224 || r.y < std::max(0, cy - 135)) continue;
    for (int c = 0; c < r.width / 8; ++c) {
      const int sx = r.x + 8 * c - cx;
      if (sx < -15 || sx > 255) continue;
      const uint16_t word = rw(ram, r.column_address + 2u * c);
      for (int row = 0; row < 16; ++row) {
        if (word >> row & 1) out.insert({sx & 0xFF, sx < 0 ? 1 : 0, (r.y + 8 * row - cy) & 0xFF});
      }
    }
  }
  return out;
}

std::multiset<Entry> written(const sl_test::MachineOutcome& o, int end) {
  std::multiset<Entry> out;
  for (int e = 0; e < end; ++e) {
    const int hi = o.wram[0x0400 + e / 4] >> (2 * (e % 4)) & 3;
    EXPECT_EQ(hi >> 1, 1) << "size bit of entry " << e;
    out.insert({o.wram[0x0200 + 4 * e], hi & 1, o.wram[0x0201 + 4 * e]});
  }
  return out;
}

struct VariantLayer : sl_test::Machines {
  explicit VariantLayer(const Layer& l) : Machines(l) { variant_test::route_to_variant(h); }
  Bytes after_setup(const Layer& l) {
    start([l](CpuState& c) {
      g_ram[wram::Level_Number] = static_cast<uint8_t>(l.level);
      g_ram[wram::Level_Type] = 3;
      c.db = 0x80;
    });
    const sl_test::MachineOutcome o = h.run(sl_test::kSetup, sl_test::long_call());
    EXPECT_TRUE(o.finished);
    return o.wram;
  }
};

void place_frame(Bytes& r, uint16_t camera_x, uint16_t camera_y, uint16_t min_x, int frame_no) {
  sw(r, wram::Camera_X, camera_x);
  sw(r, wram::Camera_Y, camera_y);
  sw(r, wram::Camera_MinX, min_x);
  sw(r, wram::FrameCounter, static_cast<uint16_t>(frame_no));
  sw(r, wram::OAM_WritePointer, 0x0200);
  for (int a = 0x0200; a < 0x0400; ++a) r[a] = 0xEE;
  for (int a = 0x0400; a < 0x0420; ++a) r[a] = 0;
  sw(r, sl_test::kLightNext, 0);
  sw(r, sl_test::kSoundCount, 0);
  sw(r, 0x052F, 0);
}

class VariantCulls : public testing::Test {
 protected:
  void SetUp() override { qel_test::reset_runtime(); }
};

TEST_F(VariantCulls, SpriteLayerCullsAgainstTheNativeView) {
  const Layer l = scrolling_level();
  const Model model(l);
  sl_test::Widescreen wide(kQel1Aspect16x9);
  VariantLayer m(l);
  Bytes ram = m.after_setup(l);
  for (int f = 0; f < 120; ++f) {
    SCOPED_TRACE(testing::Message() << "frame " << f);
    const uint16_t camera_x = static_cast<uint16_t>(0x40 + 13 * f), camera_y = 0x0060, min_x = 0x0040;
    place_frame(ram, camera_x, camera_y, min_x, f);
    m.start([ram](CpuState& c) {
      std::memcpy(g_ram, ram.data(), kWramSize);
      c.db = 0x80;
    });
    const sl_test::MachineOutcome o = sl_test::run_both(m, sl_test::kFrame);
    const std::multiset<Entry> want = native_entries(model, o.wram, static_cast<uint16_t>(camera_x - min_x), camera_y);
    const int end = (sl_test::w(o, wram::OAM_WritePointer) - 0x0200) / 4;
    if (want.size() < 128) {
      EXPECT_EQ(end, static_cast<int>(want.size()));
      EXPECT_EQ(written(o, end), want);
    }
    ram = o.wram;
  }
}

// One record of eight columns 8 pixels apart (width 64), every column's top
// cell set, at screen X `sx`: the columns drawn and their sprites' X bytes
// and X-high bits.
TEST_F(VariantCulls, SpriteLayerEdgesOfTheNativeView) {
  struct Case {
    int sx;
    std::vector<int> columns;  // screen X of each sprite drawn
  };
  const Case cases[] = {
      {-15, {-15, -7, 1, 9, 17, 25, 33, 41}},
      {-16, {-8, 0, 8, 16, 24, 32, 40}},
      {-1, {-1, 7, 15, 23, 31, 39, 47, 55}},
      {248, {248}},
      {247, {247, 255}},
      {255, {255}},
      {0, {0, 8, 16, 24, 32, 40, 48, 56}},
  };
  const uint16_t record_x = 0x0300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sx);
    Layer l;
    l.shapes = {{1, {1, 1, 1, 1, 1, 1, 1, 1}}};
    l.groups = {{1, 0, record_x, 0x0080}};
    sl_test::Widescreen wide(kQel1Aspect16x9);
    VariantLayer m(l);
    Bytes ram = m.after_setup(l);
    const uint16_t view = static_cast<uint16_t>(record_x - c.sx);
    place_frame(ram, static_cast<uint16_t>(view + 0x40), 0x0060, 0x0040, 0);
    m.start([ram](CpuState& cpu) {
      std::memcpy(g_ram, ram.data(), kWramSize);
      cpu.db = 0x80;
    });
    const sl_test::MachineOutcome o = sl_test::run_both(m, sl_test::kFrame);
    std::multiset<std::pair<int, int>> want, got;
    for (const int x : c.columns) want.insert({x & 0xFF, x < 0 ? 1 : 0});
    const int end = (sl_test::w(o, wram::OAM_WritePointer) - 0x0200) / 4;
    for (const Entry& e : written(o, end)) {
      got.insert({std::get<0>(e), std::get<1>(e)});
      EXPECT_EQ(std::get<2>(e), std::get<2>(*written(o, end).begin()));  // one row
    }
    EXPECT_EQ(got, want);
  }
}

TEST_F(VariantCulls, SpriteLayerFrameDeadlinesEndAsTheWholeRun) {
  const Layer l = scrolling_level();
  VariantLayer m(l);
  Bytes ram = m.after_setup(l);
  place_frame(ram, 0x0200, 0x0060, 0x0040, 3);
  m.start([ram](CpuState& c) {
    std::memcpy(g_ram, ram.data(), kWramSize);
    c.db = 0x80;
  });
  sl_test::expect_cuts(m, sl_test::kFrame, kCallKindJsl, 20000);
}

// ---- the actor sprite drawing ---------------------------------------------------

using namespace sprites_layer_test;

const std::vector<Pose> kPoses = {
    {0x0004, 0x9000, 0x03, 0x0C, 0x04, 0x00, 0x00},
    {0x2670, 0x9500, 0x02, 0x0C, 0x02, 0x00, 0x01},
    {0x26CB, 0x9600, 0x04, 0x0C, 0x01, 0x00, 0x00},
};

// On screen vertically; the screen X of the actor's reference point is
// Sprite_XPos - Camera_X - 1 (the guest's subtraction runs with the carry
// clear), so dx = screen X + 1.
Actor at_screen_x(uint16_t slot, uint16_t pose, int screen_x) {
  Scene sc;
  const uint16_t sy = 0x30;
  const uint16_t y = static_cast<uint16_t>(sc.y_base - sy - 0x80 - sc.camera_y + sc.y_origin);
  return {slot, 5, pose, 0, 0, static_cast<uint16_t>(sc.camera_x + screen_x + 1), y, 0x0100};
}

class VariantActorCulls : public LayerTest {};

TEST_F(VariantActorCulls, ActorDrawingCullsAgainstTheNativeView) {
  Scene sc;
  sc.poses = kPoses;
  for (int i = 25; i >= 0; --i) sc.order.push_back(static_cast<uint16_t>(2 * i));
  // Ordinary poses from -48 to 303, the wide ones from -88 to 343.
  sc.actors = {at_screen_x(2, 0x0004, -48),  at_screen_x(4, 0x0004, -49),  at_screen_x(6, 0x0004, 303),
               at_screen_x(8, 0x0004, 304),  at_screen_x(10, 0x2670, -88), at_screen_x(12, 0x2670, -89),
               at_screen_x(14, 0x26CB, 343), at_screen_x(16, 0x26CB, 344), at_screen_x(18, 0x0004, -70),
               at_screen_x(20, 0x0004, 330)};
  place_layer_code(h, sc);
  qel_test::add_routines(h, kLayerRoutines);
  variant_test::route_to_variant(h);
  sl_test::Widescreen wide(kQel1Aspect16x9);
  const MachineOutcome o = boot_test::run_against_code(
      h, [&sc](DiffHarness& r) { place_layer_code(r, sc); }, [&sc](CpuState&) { sc.apply(); }, kLayer,
      {.call_kind = kCallKindJsl});
  expect_model(o, sc, model(sc));
  // Four drawn (slots 14, 10, 6 and 2, in list order), each a short-header
  // drawer's entry: 8 bytes of the stub per actor.
  EXPECT_EQ(word(o, wram::OAM_WritePointer), kOamStart + 32);
  EXPECT_EQ(word(o, kOamStart + 24 + 2), static_cast<uint16_t>(-48 - 0x80));
}

TEST_F(VariantActorCulls, FrameDeadlinesEndAsTheWholeRun) {
  Scene sc;
  sc.poses = kPoses;
  for (int i = 25; i >= 0; --i) sc.order.push_back(static_cast<uint16_t>(2 * i));
  for (uint16_t i = 1; i < 12; ++i) sc.actors.push_back(at_screen_x(static_cast<uint16_t>(2 * i), 0x0004, 30 * i - 60));
  place_layer_code(h, sc);
  qel_test::add_routines(h, kLayerRoutines);
  variant_test::route_to_variant(h);
  h.on_start([&sc](CpuState&) { sc.apply(); });
  qel_test::expect_same_when_cut(h, kLayer, {0, 1, 2, 40, 400, 1000, 4000}, {.call_kind = kCallKindJsl});
}

}  // namespace
