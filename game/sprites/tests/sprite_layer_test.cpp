// The sprite layer walk: bodies against the interpreter on the listing's
// bytes, and the drawer calls, depth keys, drawn poses and upload queue
// checked against a model of the stated steps.
#include "game/sprites/tests/layer_fixture.h"

namespace {

using namespace sprites_layer_test;

// Poses: short-header ($04, $40), the first long-header id ($8C), long ones
// ($90, $A0), a wide one ($2670), the last of the wide range ($26C8), the
// first pose after it ($26CC) and the last before it ($266C).
const std::vector<Pose> kPoses = {
    {0x0004, 0x9000, 0x03, 0x0C, 0x04, 0x00, 0x00}, {0x0040, 0x9100, 0x10, 0x0A, 0x02, 0x00, 0x00},
    {0x008C, 0x9200, 0x20, 0x10, 0x06, 0x08, 0x13}, {0x0090, 0x9300, 0x01, 0x0E, 0x03, 0x00, 0x00},
    {0x00A0, 0x9400, 0xFF, 0x12, 0x05, 0x10, 0xF2}, {0x2670, 0x9500, 0x02, 0x0C, 0x02, 0x00, 0x01},
    {0x26CC, 0x9600, 0x04, 0x0C, 0x01, 0x00, 0x00}, {0x26C8, 0x9700, 0x05, 0x0C, 0x01, 0x00, 0x00},
    {0x266C, 0x9800, 0x06, 0x0C, 0x01, 0x00, 0x00},
};

std::vector<uint16_t> slots_in_order() {
  std::vector<uint16_t> v;
  for (int i = 25; i >= 0; --i) v.push_back(static_cast<uint16_t>(2 * i));
  return v;
}

// On screen: Sprite_XPos - Camera_X in -$2F..$130, sy in -$90..$9F.
Actor on_screen(uint16_t slot, uint16_t pose, uint16_t attr, uint16_t dx = 0x40, uint16_t displayed = 0) {
  Scene sc;
  const uint16_t sy = 0x30;
  const uint16_t y = static_cast<uint16_t>(sc.y_base - sy - 0x80 - sc.camera_y + sc.y_origin);
  return {slot, 5, pose, displayed, attr, static_cast<uint16_t>(sc.camera_x + dx), y, 0x0100};
}

Scene full_scene() {
  Scene sc;
  sc.poses = kPoses;
  sc.order = slots_in_order();
  const uint16_t poses[] = {0x0004, 0x0040, 0x008C, 0x0090, 0x00A0, 0x2670, 0x26CC};
  const uint16_t attrs[] = {0x0000, 0x4000, 0x8000, 0xC000};
  for (uint16_t i = 0; i < 26; ++i) {
    const uint16_t slot = 2 * i;
    if (i % 9 == 4) continue;  // free slots
    Actor a = on_screen(slot, poses[i % 7], static_cast<uint16_t>(attrs[i % 4] | (0x20 + i)),
                        static_cast<uint16_t>(-0x2F + 17 * i), i % 5 == 0 ? poses[i % 7] : 0x0090);
    if (i == 7) a.x = static_cast<uint16_t>(sc.camera_x + 0x131);  // off screen to the right
    if (i == 11) a.y = static_cast<uint16_t>(a.y + 0x200);           // off screen above
    if (i == 16) a.pose = 0;                                          // no pose
    sc.actors.push_back(a);
  }
  return sc;
}

class SpriteLayerTest : public LayerTest {};

TEST_F(SpriteLayerTest, FullListMatchesTheModel) {
  const Scene sc = full_scene();
  const MachineOutcome o = run(sc);
  expect_model(o, sc, model(sc));
}

// From work RAM holding the pattern, the walk changes only the words the
// model names (the OAM entries, the drawn poses and depth keys, the queue)
// and what the text says it changes.
TEST_F(SpriteLayerTest, FullListChangesNothingElse) {
  const Scene sc = full_scene();
  const MachineOutcome o = run(sc, true);
  qel_test::DeclaredChanges declared{
      .results = {qel_test::wram_cells(wram::NorSpr_GraphicsDMAFill)},
      // "dp $4C-$60, $6C, $90, $92 and $08AB are changed"; the drawers advance
      // "$8E, $6E OAM_WritePointer and OAM_HighTablePointer"
      .scratch = {qel_test::dp_cells(0x4C, 0x16), qel_test::dp_cells(0x6C), qel_test::dp_cells(0x90),
                  qel_test::dp_cells(0x92), qel_test::wram_cells(0x08AB), qel_test::dp_cells(0x8E),
                  qel_test::dp_cells(0x6E)},
      .io = {0x2100}};
  for (const auto& [address, value] : model(sc).words) declared.results.push_back(qel_test::wram_cells(address));
  qel_test::expect_declared_changes(h, o, declared);
}

TEST_F(SpriteLayerTest, FullListCutAtTheEntryEndsTheSame) {
  const Scene sc = full_scene();
  place_layer_code(h, sc);
  qel_test::add_routines(h, kLayerRoutines);
  h.on_start([&sc](CpuState&) { sc.apply(); });
  qel_test::expect_same_when_cut(h, kLayer, {0, 1, 2, 40, 400, 4000}, {.call_kind = kCallKindJsl});
}

// The edge cases, each a small scene checked against the model and the
// interpreter, plus the stated value where one is stated.
struct EdgeCase {
  const char* what;
  std::function<void(Scene&)> build;
  std::function<void(const MachineOutcome&)> check;
};

uint16_t w(const MachineOutcome& o, uint16_t a) { return word(o, a); }

const EdgeCase kEdges[] = {
    {"free slot skipped",
     [](Scene& sc) { sc.actors = {on_screen(6, 0x0004, 0)}; sc.actors[0].type = 0; },
     [](const MachineOutcome& o) { EXPECT_EQ(w(o, wram::OAM_WritePointer), kOamStart); }},
    {"pose 0 keeps the old depth",
     [](Scene& sc) { sc.actors = {on_screen(6, 0x0000, 0)}; },
     [](const MachineOutcome& o) {
       EXPECT_EQ(w(o, wram::Sprite_DrawnPose + 6), 0);
       EXPECT_EQ(w(o, wram::Sprite_OamZ + 6), 0x5555);
     }},
    {"culled actor gets its pose and depth",
     [](Scene& sc) { sc.actors = {on_screen(6, 0x0040, 0, 0x131)}; },
     [](const MachineOutcome& o) {
       EXPECT_EQ(w(o, wram::Sprite_DrawnPose + 6), 0x0040);
       EXPECT_EQ(w(o, wram::Sprite_OamZ + 6), 0x0110);
       EXPECT_EQ(w(o, wram::OAM_WritePointer), kOamStart);
     }},
    {"at budget pose $8C drawn as is",
     [](Scene& sc) { sc.fill = sc.budget = 0x20; sc.actors = {on_screen(6, 0x008C, 0, 0x40, 0x0090)}; },
     [](const MachineOutcome& o) {
       EXPECT_EQ(w(o, wram::Sprite_DrawnPose + 6), 0x008C);
       EXPECT_EQ(w(o, wram::Sprite_DisplayedPose + 6), 0x0090);
     }},
    {"at budget pose $A0 drawn as the displayed pose",
     [](Scene& sc) { sc.fill = sc.budget = 0x20; sc.actors = {on_screen(6, 0x00A0, 0, 0x40, 0x0090)}; },
     [](const MachineOutcome& o) {
       EXPECT_EQ(w(o, wram::Sprite_DrawnPose + 6), 0x0090);
       EXPECT_EQ(w(o, wram::Sprite_OamZ + 6), 0x0101);
     }},
    {"unchanged long pose queues nothing",
     [](Scene& sc) { sc.actors = {on_screen(6, 0x008C, 0, 0x40, 0x008C)}; },
     [](const MachineOutcome& o) { EXPECT_EQ(w(o, wram::NorSpr_GraphicsDMAQueue + 6), 0); }},
    {"changed long pose queues two entries",
     [](Scene& sc) { sc.fill = 0x10; sc.actors = {on_screen(6, 0x008C, 0x0021, 0x40, 0x0004)}; },
     [](const MachineOutcome& o) {
       const uint16_t q = wram::NorSpr_GraphicsDMAQueue + 0x10;
       EXPECT_EQ(w(o, q + 0), 0x00C0);   // 6 tiles
       EXPECT_EQ(w(o, q + 2), 0x0210);   // tile $21 x 16
       EXPECT_EQ(w(o, q + 4), 0x9210);   // the record + the drawer's Y ($10)
       EXPECT_EQ(w(o, q + 6), 0xFFBC);
       EXPECT_EQ(w(o, q + 8), 0x0060);   // 3 tiles
       EXPECT_EQ(w(o, q + 10), 0x0290);  // tile $21 + 8
       EXPECT_EQ(w(o, q + 12), 0x92D0);  // after the first run
       EXPECT_EQ(w(o, q + 22), 0);
       EXPECT_EQ(w(o, wram::Sprite_DisplayedPose + 6), 0x008C);
     }},
    {"short pose unflipped and h-flipped never uploads",
     [](Scene& sc) { sc.actors = {on_screen(6, 0x0004, 0x0000), on_screen(8, 0x0040, 0x4000)}; },
     [](const MachineOutcome& o) {
       EXPECT_EQ(w(o, wram::Sprite_DisplayedPose + 6), 0);
       EXPECT_EQ(w(o, wram::Sprite_DisplayedPose + 8), 0);
     }},
    {"short pose v-flipped uploads",
     [](Scene& sc) { sc.actors = {on_screen(6, 0x0004, 0x8000)}; },
     [](const MachineOutcome& o) { EXPECT_EQ(w(o, wram::Sprite_DisplayedPose + 6), 0x0004); }},
    {"window edges, normal",
     [](Scene& sc) {
       sc.actors = {on_screen(2, 0x0004, 0, static_cast<uint16_t>(-0x2F)), on_screen(4, 0x0004, 0, 0x130),
                    on_screen(6, 0x0004, 0, static_cast<uint16_t>(-0x30)), on_screen(8, 0x0004, 0, 0x131)};
     },
     [](const MachineOutcome& o) { EXPECT_EQ(w(o, wram::OAM_WritePointer), kOamStart + 16); }},
    {"window edges, wide",
     [](Scene& sc) {
       sc.actors = {on_screen(2, 0x2670, 0, static_cast<uint16_t>(-0x57)), on_screen(4, 0x2670, 0, 0x158),
                    on_screen(6, 0x26CC, 0, static_cast<uint16_t>(-0x57)), on_screen(8, 0x2670, 0, 0x159)};
     },
     [](const MachineOutcome& o) { EXPECT_EQ(w(o, wram::OAM_WritePointer), kOamStart + 16); }},
    {"wide range edges: $26C8 the last wide pose, $266C not wide",
     [](Scene& sc) {
       sc.actors = {on_screen(2, 0x26C8, 0, static_cast<uint16_t>(-0x57)),
                    on_screen(4, 0x266C, 0, static_cast<uint16_t>(-0x57)), on_screen(6, 0x266C, 0, 0x130)};
     },
     [](const MachineOutcome& o) { EXPECT_EQ(w(o, wram::OAM_WritePointer), kOamStart + 16); }},
    {"one below budget pose $A0 drawn as is",
     [](Scene& sc) { sc.fill = 0x18; sc.budget = 0x20; sc.actors = {on_screen(6, 0x00A0, 0, 0x40, 0x0090)}; },
     [](const MachineOutcome& o) { EXPECT_EQ(w(o, wram::Sprite_DrawnPose + 6), 0x00A0); }},
    {"over budget pose $A0 drawn as the displayed pose",
     [](Scene& sc) { sc.fill = 0x28; sc.budget = 0x20; sc.actors = {on_screen(6, 0x00A0, 0, 0x40, 0x0090)}; },
     [](const MachineOutcome& o) { EXPECT_EQ(w(o, wram::Sprite_DrawnPose + 6), 0x0090); }},
    {"vertical edges",
     [](Scene& sc) {
       const uint16_t sys[] = {0x009F, 0x00A0, 0xFF70, 0xFF6F};
       for (uint16_t i = 0; i < 4; ++i) {
         Actor a = on_screen(static_cast<uint16_t>(2 + 2 * i), 0x0004, 0);
         a.y = static_cast<uint16_t>(sc.y_base - sys[i] - 0x80 - sc.camera_y + sc.y_origin);
         sc.actors.push_back(a);
       }
       Actor wide = on_screen(10, 0x2670, 0);
       wide.y = static_cast<uint16_t>(sc.y_base - 0xBF - 0x80 - sc.camera_y + sc.y_origin);
       sc.actors.push_back(wide);
     },
     [](const MachineOutcome& o) { EXPECT_EQ(w(o, wram::OAM_WritePointer), kOamStart + 24); }},
    {"buffer already full",
     [](Scene& sc) { sc.oam_ptr = kOamEnd; sc.fill = 0x18; sc.actors = {on_screen(6, 0x0004, 0)}; },
     [](const MachineOutcome& o) {
       EXPECT_EQ(w(o, wram::NorSpr_GraphicsDMAFill), 0);
       EXPECT_EQ(w(o, wram::Sprite_DrawnPose + 6), 0x6666);
     }},
    {"drawer runs out of room",
     [](Scene& sc) {
       sc.oam_ptr = 0x03F0;
       sc.fill = 8;
       sc.actors = {on_screen(2, 0x008C, 0), on_screen(4, 0x0090, 0, 0x50, 0x0004), on_screen(6, 0x0004, 0)};
       sc.order = {6, 4, 2, 0, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34, 36, 38, 40, 42, 44, 46, 48, 50};
     },
     [](const MachineOutcome& o) {
       EXPECT_EQ(w(o, wram::OAM_WritePointer), 0x0400);
       EXPECT_EQ(w(o, wram::NorSpr_GraphicsDMAFill), 0);
       EXPECT_EQ(w(o, wram::Sprite_DrawnPose + 2), 0x6666);
     }},
    {"queue fill cleared after the walk",
     [](Scene& sc) { sc.fill = 0x08; sc.actors = {on_screen(6, 0x0090, 0, 0x40, 0x0004)}; },
     [](const MachineOutcome& o) {
       EXPECT_EQ(w(o, wram::NorSpr_GraphicsDMAFill), 0);
       EXPECT_EQ(w(o, wram::NorSpr_GraphicsDMAQueue + 8 + 6), 0xFFBC);
     }},
};

TEST_F(SpriteLayerTest, EdgeCasesMatchTheModelAndTheText) {
  for (const EdgeCase& c : kEdges) {
    SCOPED_TRACE(c.what);
    qel_test::reset_runtime();
    DiffHarness fresh;
    Scene sc;
    sc.poses = kPoses;
    sc.order = slots_in_order();
    c.build(sc);
    place_layer_code(fresh, sc);
    qel_test::add_routines(fresh, kLayerRoutines);
    const MachineOutcome o = qel_test::run_against_plain_image(
        fresh, [&sc](DiffHarness& r) { place_layer_code(r, sc); },
        [&sc](CpuState& cpu) {
          sc.apply();
          // What the walk loads itself comes in as something else, the carry set.
          cpu.x = 0x7777;
          cpu.y = 0x6666;
          cpu.flag_c = 1;
        },
        kLayer,
        {.call_kind = kCallKindJsl});
    expect_model(o, sc, model(sc));
    c.check(o);
  }
}

}  // namespace

#include "game/tests/dispatch_records.h"
#include "host/ws_hooks.h"
#include "host/ws_view.h"
#include "testsupport/plain_image_run.h"

namespace {

using namespace sprites_layer_test;

TEST(SpriteLayerRecords, EveryRoutineHasItsRecordWithItsM0X0Body) { qel_test::expect_m0x0_records(kLayerRoutines); }

// Widescreen active: the horizontal window takes the hooks' left margin and
// span (widened to the left by the extra width less the bias, the span by
// twice the extra width); the body is run alone, the interpreter would read
// the image's plain constants.
TEST_F(SpriteLayerTest, WidescreenWidensTheHorizontalWindow) {
  Scene sc;
  sc.poses = kPoses;
  sc.order = slots_in_order();
  place_layer_code(h, sc);
  qel_test::add_routines(h, kLayerRoutines);
  Qel1VideoSetAspect(kQel1Aspect16x9);
  Qel1VideoSetTerrainReady(1);
  const uint16_t left = Qel1VideoExpandCullLeft(0x0030), span = Qel1VideoExpandCullSpan(0x0160);
  const uint16_t wleft = Qel1VideoExpandCullLeft(0x0058), wspan = Qel1VideoExpandCullSpan(0x01B0);
  ASSERT_GT(left, 0x30);
  EXPECT_EQ(wspan - 0x1B0, span - 0x160);
  // sx = dx - 1: drawn from sx = -left to span - left - 1.
  sc.actors = {on_screen(2, 0x0004, 0, static_cast<uint16_t>(1 - left)),
               on_screen(4, 0x0004, 0, static_cast<uint16_t>(-left)),
               on_screen(6, 0x0004, 0, static_cast<uint16_t>(span - left)),
               on_screen(8, 0x0004, 0, static_cast<uint16_t>(span - left + 1)),
               on_screen(10, 0x2670, 0, static_cast<uint16_t>(1 - wleft)),
               on_screen(12, 0x2670, 0, static_cast<uint16_t>(wspan - wleft))};
  h.on_start([&sc](CpuState&) { sc.apply(); });
  h.boot(kLayer, kCallKindJsl);
  EXPECT_EQ(qel_test::call_native(CODE_BBA849_M0X0, kLayer, kCallKindJsl), 0u);
  const MachineOutcome o = qel_test::capture_machine();
  Qel1VideoSetTerrainReady(0);
  Qel1VideoSetAspect(kQel1Aspect4x3);
  expect_model(o, sc, model(sc, left, span, wleft, wspan));
  // Drawn in list order (slots 12, 10, 6, 2); slot 2 stands at sx = -left.
  EXPECT_EQ(word(o, wram::OAM_WritePointer), kOamStart + 32);
  EXPECT_EQ(word(o, kOamStart + 24 + 2), static_cast<uint16_t>(-left - 0x80));
}

}  // namespace
