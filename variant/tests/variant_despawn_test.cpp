// The variant's despawn checks: the camera-window tests and the group path
// of the off-screen despawn judge actors by the console's own window,
// Camera_X - 32 < X <= Camera_X + 288, whatever view the widescreen settings
// ask for; through the variant's bodies and in the interpreter, and cut by
// frame deadlines. The releases are stubs that log what they act on.
#include "game/actors/actors_keep_alive.bodies.h"
#include "game/actors/actors_keep_alive.image.h"
#include "game/actors/actors_left_edge_windows.bodies.h"
#include "game/actors/actors_left_edge_windows.image.h"
#include "game/actors/actors_offscreen_despawn.bodies.h"
#include "game/actors/actors_offscreen_despawn.image.h"
#include "game/actors/tests/actors_fixture.h"
#include "game/placed_objects/tests/placed_objects_fixture.h"
#include "variant/tests/variant_fixture.h"

namespace {

using namespace actors_test;

const qel_test::RoutineRow kGameRows[] = {
#include "game/actors/actors_keep_alive.routine_rows.inc"
#include "game/actors/actors_left_edge_windows.routine_rows.inc"
#include "game/actors/actors_offscreen_despawn.routine_rows.inc"
};

constexpr uint32_t kCamera = 0xBDF78C, kLevelHeight = 0xBDF6FF, kUpperMargin = 0xBDF751, kDespawn = 0xBDF502;
constexpr uint16_t kSlot = 20, kYBase = 0x0200;

class VariantDespawn : public ActorRoutineTest {
 protected:
  void SetUp() override {
    ActorRoutineTest::SetUp();
    h.place(qel_listing::actors_keep_alive);
    h.place(qel_listing::actors_left_edge_windows);
    h.place(qel_listing::actors_offscreen_despawn);
    h.place(release_stubs());
    qel_test::add_routines(h, kGameRows);
    variant_test::route_to_variant(h);
  }
  // The hooks would widen the game's window by 43 pixels each side here.
  po_test::Widescreen wide{kQel1Aspect16x9};
};

struct Pos {
  uint16_t camera_x, x;
  int row;  // the actor's row below the view's top edge
};

// Outside by the native window of each test: left edge Camera_X - 32 (a
// left edge in $FC00-$FFFF lets every X from 0 pass), right edge + 320 (not
// in $F751), rows -31 .. 256 ($F751: -127 .. 256); $F6FF right of the window
// or above the view asks only whether Sprite_YPos lies in 0 .. $01FF. So an
// actor 300 pixels right of Camera_X stays inside $F6FF at a Sprite_YPos in
// 0 .. $01FF ({1000, 1300, 100} below), as the routine's own steps and the
// game's routine give: the variant keeps them.
bool outside(uint32_t entry, const Pos& p, uint16_t y) {
  const uint16_t left = static_cast<uint16_t>(p.camera_x - 32);
  const bool left_behind = left >= 0xFC00 ? p.x > left : p.x <= left;
  const bool right_of = p.x > static_cast<uint16_t>(left + 320);
  if (left_behind) return true;
  if (entry == kCamera) return right_of || p.row <= -32 || p.row > 256;
  if (entry == kUpperMargin) return p.row <= -128 || p.row > 256;
  const bool height_outside = (y & 0x8000) != 0 || y >= 0x0200;
  if (right_of || p.row <= -32) return height_outside;
  return p.row > 256;
}

TEST_F(VariantDespawn, ActorsDespawnAgainstTheNativeCameraWindow) {
  std::vector<Pos> places = {
      {1000, 968, 100}, {1000, 969, 100},  {1000, 1288, 100}, {1000, 1289, 100}, {1000, 1300, 100},
      {1000, 5000, 100}, {1000, 945, 100}, {1000, 1320, 100}, {32, 0, 100},      {31, 0, 100},
      {31, 0xFFFF, 100}, {31, 319, 100},   {31, 320, 100},    {0, 0, 100},       {1000, 1100, -32},
      {1000, 1100, -31}, {1000, 1100, 256}, {1000, 1100, 257}, {1000, 1100, -127}, {1000, 1100, -128},
      {1000, 1300, -300}, {1000, 1300, 300},
  };
  for (const uint32_t entry : {kCamera, kLevelHeight, kUpperMargin}) {
    for (const Pos& p : places) {
      const uint16_t camera_y = 0x0080;
      const uint16_t y = static_cast<uint16_t>(kYBase - p.row - camera_y);
      SCOPED_TRACE(testing::Message() << std::hex << entry << " camera " << p.camera_x << " x " << p.x << std::dec
                                      << " row " << p.row);
      h.on_start([p, y, camera_y](CpuState& c) {
        set16(wram::Sprite_CurrentSlot, kSlot);
        set16(wram::Camera_X, p.camera_x);
        set16(wram::Camera_Y, camera_y);
        set16(wram::Level_YBase, kYBase);
        set_field(wram::Sprite_XPos, kSlot, p.x);
        set_field(wram::Sprite_YPos, kSlot, y);
        c.x = 0x7770;
      });
      const MachineOutcome o = qel_test::run_both(h, entry);
      EXPECT_EQ(o.flag_c, outside(entry, p, y) ? 1 : 0);
      EXPECT_EQ(o.x, kSlot);
    }
  }
}

// A group record 1 whose children are records 2, 3 and 4 (record 5 ends the
// list), the leader in slot 12, the child actors in slots 14, 16 and 18.
constexpr uint16_t kLevel = 7, kList = 0x9000;
constexpr uint16_t rec(int i) { return static_cast<uint16_t>(kList + 8 * i); }
constexpr uint16_t kLeader = 12, kChild[3] = {14, 16, 18};

void place_group(DiffHarness& h, const uint16_t (&child_x)[3]) {
  qel_test::RomImage& rom = h.rom();
  rom.put16(0xBD8000u + 2u * kLevel, kList);
  auto put = [&rom](int i, uint16_t kind, uint16_t x, uint16_t param) {
    const uint32_t at = 0xBD0000u | rec(i);
    rom.put16(at, kind);
    rom.put16(at + 2, x);
    rom.put16(at + 4, 0x0100);
    rom.put16(at + 6, param);
  };
  put(0, 9, 0, 0);
  put(1, 5, 0x7777, rec(1));
  for (int m = 0; m < 3; ++m) put(2 + m, 1, child_x[m], 0x9002);
  put(5, 0, 0xEEEE, 0xEEEE);
}

TEST_F(VariantDespawn, GroupKeptOnlyByChildrenInTheNativeWindow) {
  struct Case {
    const char* name;
    uint16_t camera_x, list_x[3], actor_x[3];
    bool kept;
  };
  const Case cases[] = {
      {"list right of the window, children walked to 1300", 1000, {1400, 1450, 1500}, {1300, 1300, 1300}, false},
      {"a child actor at 1288 keeps it", 1000, {1400, 1450, 1500}, {1300, 1288, 1300}, true},
      {"a child actor at 969 keeps it", 1000, {1400, 1450, 1500}, {969, 1300, 1300}, true},
      {"a child actor at 968 does not", 1000, {1400, 1450, 1500}, {968, 1300, 1300}, false},
      {"a child actor in the widened margin does not", 1000, {1400, 1450, 1500}, {1320, 950, 1300}, false},
      {"first child at 1288: the list stays", 1000, {1288, 1300, 1400}, {3000, 3000, 3000}, true},
      {"first child at 1289: the children decide", 1000, {1289, 1300, 1400}, {3000, 3000, 3000}, false},
      {"last child at 969: the list stays", 1000, {900, 950, 969}, {3000, 3000, 3000}, true},
      {"last child at 968: the children decide", 1000, {900, 950, 968}, {3000, 3000, 3000}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    place_group(h, c.list_x);
    h.set_caller_bank(0x80);
    h.on_start([c](CpuState& cpu) {
      set16(wram::Level_Number, kLevel);
      set16(wram::Level_YBase, kYBase);
      set16(wram::Level_Type, 1);
      set16(wram::Camera_X, c.camera_x);
      set16(wram::Camera_Y, 0x0100);
      set16(wram::Sprite_CurrentSlot, kLeader);
      set_field(wram::Sprite_Type, kLeader, 0x0044);
      set_field(wram::Sprite_Source, kLeader, 1);
      g_ram[wram::Level_PlacementLink + 1] = 0xFF;
      for (int m = 0; m < 3; ++m) {
        g_ram[wram::Level_PlacementLink + 2 + m] = static_cast<uint8_t>(kChild[m]);
        set_field(wram::Sprite_Type, kChild[m], 0x0021);
        set_field(wram::Sprite_Source, kChild[m], static_cast<uint16_t>(-(2 + m)));
        set_field(wram::Sprite_XPos, kChild[m], c.actor_x[m]);
      }
      cpu.x = kLeader;
      cpu.db = 0xB6;
    });
    const MachineOutcome o = qel_test::run_both(h, kDespawn, {.call_kind = kCallKindJsl});
    EXPECT_EQ(o.flag_c, c.kept ? 0 : 1);
    EXPECT_EQ(o.db, 0xB6);
    const std::vector<uint16_t> log = logged(o);
    if (c.kept) {
      EXPECT_TRUE(log.empty());
      EXPECT_EQ(o.wram[wram::Level_PlacementLink + 1], 0xFF);
      continue;
    }
    // Every child's full release, then the leader's slot release.
    const std::vector<uint16_t> expected = {0xF476, kChild[0], 0xBD, 0xF476, kChild[1], 0xBD,
                                            0xF476, kChild[2], 0xBD, 0xF488, kLeader,   0xB6};
    EXPECT_EQ(log, expected);
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(o.wram[wram::Level_PlacementLink + i], 0) << i;
  }
}

TEST_F(VariantDespawn, FrameDeadlinesAnywhereEndAsTheWholeRun) {
  std::vector<uint64_t> cuts;
  for (uint64_t c = 0; c < 3000; c += 41) cuts.push_back(c);
  const uint16_t list_x[3] = {1400, 1450, 1500};
  place_group(h, list_x);
  h.set_caller_bank(0x80);
  h.on_start([](CpuState& cpu) {
    set16(wram::Level_Number, kLevel);
    set16(wram::Level_YBase, kYBase);
    set16(wram::Camera_X, 1000);
    set16(wram::Camera_Y, 0x0100);
    set16(wram::Sprite_CurrentSlot, kLeader);
    set_field(wram::Sprite_Source, kLeader, 1);
    for (int m = 0; m < 3; ++m) {
      g_ram[wram::Level_PlacementLink + 2 + m] = static_cast<uint8_t>(kChild[m]);
      set_field(wram::Sprite_Source, kChild[m], static_cast<uint16_t>(-(2 + m)));
      set_field(wram::Sprite_XPos, kChild[m], 1300);
    }
    cpu.x = kLeader;
  });
  EXPECT_EQ(qel_test::expect_same_when_cut(h, kDespawn, cuts, {.call_kind = kCallKindJsl})[0], kDespawn);
  h.set_caller_bank(0xBD);  // the window tests are near calls
  for (const uint32_t entry : {kCamera, kLevelHeight, kUpperMargin}) {
    h.on_start([](CpuState&) {
      set16(wram::Sprite_CurrentSlot, kSlot);
      set16(wram::Camera_X, 1000);
      set16(wram::Level_YBase, kYBase);
      set_field(wram::Sprite_XPos, kSlot, 1100);
      set_field(wram::Sprite_YPos, kSlot, 0x0100);
    });
    EXPECT_EQ(qel_test::expect_same_when_cut(h, entry, {0, 8, 24, 48, 96})[0], entry);
  }
}

}  // namespace
