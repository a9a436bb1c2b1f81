// Kind handlers of the single-record kinds: which records spawn, pass or stop
// the walk for camera and record positions around each window's edges, what a
// spawn writes into the link byte and the new slot, the debug substitution,
// and that a spawned record is not spawned twice.
#include "game/placed_objects/tests/placed_objects_fixture.h"

namespace {

using namespace po_test;

enum Result { kStop, kPass, kSpawn };

struct HandlerCase {
  const char* name;
  uint16_t kind, camera_x, x, y;
  Result result;
  uint16_t camera_y = 0x0000;
  uint16_t countdown = 0;
  uint16_t window_left = 0, window_right = 0;  // the scanner window when the right edge is not 0
};

// One record at index 3 of the list; the handler runs on it.
constexpr int kIndex = 3;

Level one_record(const HandlerCase& c) {
  Level l;
  for (int i = 0; i < kIndex; ++i) l.records.push_back({9, 0, 0, 0});
  l.records.push_back({c.kind, c.x, c.y, tmpl(5)});
  return l;
}

Ram ram_for(const HandlerCase& c) {
  Ram r = level_ram(c.camera_x, c.camera_y);
  set_window(r);
  if (c.window_right != 0) {
    r.sw(wram::Scanner_WindowLeft, c.window_left);
    r.sw(wram::Scanner_WindowRight, c.window_right);
  }
  r.sw(wram::Scanner_RecordIndex, kIndex);
  r.sw(wram::Scanner_Countdown, c.countdown);
  r.sw(wram::Sprite_NewSlot, 0x5555);
  return r;
}

// Screen-down coordinate d of a record: Y = Level_YBase - d.
constexpr uint16_t at_row(int d) { return static_cast<uint16_t>(kYBase - d); }

// A record of `kind` that spawns from camera $0200 (kind 3, which passes
// inside the native band, stands between the band and the window's edge),
// with the scanner's countdown at `countdown` (61 lets kind 11 spawn).
HandlerCase spawning(uint16_t kind, uint16_t countdown) {
  const uint16_t x = kind == 3 ? 0x0200 + 280 : 0x0280;
  return {"", kind, 0x0200, x, at_row(0x40), kSpawn, 0, countdown};
}

class SpawnHandlers : public testing::Test {
 protected:
  void SetUp() override { qel_test::reset_runtime(); }
};

TEST_F(SpawnHandlers, WindowsDecideBetweenSpawnPassAndStop) {
  const HandlerCase cases[] = {
      {"kind 1 on the left edge stops", 1, 0x0200, 0x01E0, 0x0100, kStop},
      {"kind 1 on the right edge spawns", 1, 0x0200, 0x0320, 0x0100, kSpawn},
      {"kind 1 right of the window stops", 1, 0x0200, 0x0321, 0x0100, kStop},
      {"kind 14 at +288 spawns", 14, 0x0200, 0x0320, 0x0100, kSpawn},
      {"kind 14 at +289 stops", 14, 0x0200, 0x0321, 0x0100, kStop},
      {"kind 15 at camera 0 clamps its left edge", 15, 0x0000, 100, at_row(100), kSpawn},
      {"kind 16 at camera 0 does not", 16, 0x0000, 100, at_row(100), kStop},
      {"kind 6 at camera 0 does not", 6, 0x0000, 100, at_row(100), kStop},
      {"kind 3 inside the native band passes", 3, 0x0200, 0x0200 + 100, 0x0100, kPass},
      {"kind 3 between band and window spawns", 3, 0x0200, 0x0200 + 280, 0x0100, kSpawn},
      {"kind 3 left between window and band spawns", 3, 0x0200, 0x0200 - 25, 0x0100, kSpawn},
      {"kind 3 right of the window stops", 3, 0x0200, 0x0200 + 290, 0x0100, kStop},
      {"kind 4 at -$53 spawns", 4, 0x0200, 0x0200 - 0x53, 0x0100, kSpawn},
      {"kind 4 at -$54 stops", 4, 0x0200, 0x0200 - 0x54, 0x0100, kStop},
      {"kind 4 at +$154 spawns", 4, 0x0200, 0x0200 + 0x154, 0x0100, kSpawn},
      {"kind 4 at +$155 stops", 4, 0x0200, 0x0200 + 0x155, 0x0100, kStop},
      {"kind 7 at -$BF spawns", 7, 0x0200, 0x0200 - 0xBF, 0x0100, kSpawn},
      {"kind 7 at +$1C1 stops", 7, 0x0200, 0x0200 + 0x1C1, 0x0100, kStop},
      {"kind 2 at camera 0 takes the window's left edge", 2, 0x0000, 100, 0x0100, kSpawn},
      {"kind 2 on the left edge stops", 2, 0x0200, 0x01E0, 0x0100, kStop},
      {"kind 16 32 above the view passes", 16, 0x0200, 0x0280, at_row(0x0100 - 32), kPass, 0x0100},
      {"kind 16 31 above the view spawns", 16, 0x0200, 0x0280, at_row(0x0100 - 31), kSpawn, 0x0100},
      {"kind 16 256 below the top spawns", 16, 0x0200, 0x0280, at_row(0x0100 + 256), kSpawn, 0x0100},
      {"kind 16 257 below the top passes", 16, 0x0200, 0x0280, at_row(0x0100 + 257), kPass, 0x0100},
      {"kind 6 below the view passes", 6, 0x0200, 0x0280, at_row(0x0100 + 257), kPass, 0x0100},
      {"kind 6 in both windows spawns", 6, 0x0200, 0x0280, at_row(0x0100 + 10), kSpawn, 0x0100},
      {"kind 15 far above: v clamped to 0 is above the view", 15, 0x0200, 0x0280, 0x7000, kPass, 0x0000},
      {"kind 11 with the countdown above its threshold", 11, 0x0200, 0x0280, 0x0100, kSpawn, 0, 61},
      {"kind 11 with the countdown at its threshold", 11, 0x0200, 0x0280, 0x0100, kPass, 0, 60},
      {"kind 11 with the countdown at 0", 11, 0x0200, 0x0280, 0x0100, kPass, 0, 0},
      {"kind 11 above threshold but outside the window", 11, 0x0200, 0x0400, 0x0100, kStop, 0, 61},
      {"kind 12 stops and spawns nothing", 12, 0x0200, 0x0280, 0x0100, kStop},
      {"kind 0 stops", 0, 0x0200, 0x0280, 0x0100, kStop},
      {"kind 13 has no window", 13, 0x0200, 0x7000, 0x0100, kSpawn},
      // Each handler's own window edges: on the left edge, one right of it,
      // on the right edge and one past it (kind 6 with a scanner window wide
      // enough that its own test decides).
      {"kind 1 one right of the left edge spawns", 1, 0x0200, 0x01E1, 0x0100, kSpawn},
      {"kind 14 on the left edge stops", 14, 0x0200, 0x01E0, 0x0100, kStop},
      {"kind 14 one right of the left edge spawns", 14, 0x0200, 0x01E1, 0x0100, kSpawn},
      {"kind 2 one right of the left edge spawns", 2, 0x0200, 0x01E1, 0x0100, kSpawn},
      {"kind 2 on the right edge spawns", 2, 0x0200, 0x0320, 0x0100, kSpawn},
      {"kind 2 past the right edge stops", 2, 0x0200, 0x0321, 0x0100, kStop},
      {"kind 3 on the left edge stops", 3, 0x0200, 0x01E0, 0x0100, kStop},
      {"kind 3 one right of the left edge spawns", 3, 0x0200, 0x01E1, 0x0100, kSpawn},
      {"kind 3 on the band's left edge spawns", 3, 0x0200, 0x0200 - 0x14, 0x0100, kSpawn},
      {"kind 3 one inside the band's left edge passes", 3, 0x0200, 0x0200 - 0x13, 0x0100, kPass},
      {"kind 3 on the band's right edge passes", 3, 0x0200, 0x0200 + 0x114, 0x0100, kPass},
      {"kind 3 past the band's right edge spawns", 3, 0x0200, 0x0200 + 0x115, 0x0100, kSpawn},
      {"kind 3 on the right edge spawns", 3, 0x0200, 0x0320, 0x0100, kSpawn},
      {"kind 3 past the right edge stops", 3, 0x0200, 0x0321, 0x0100, kStop},
      {"kind 6 on the left edge stops", 6, 0x0200, 0x01E0, at_row(100), kStop, 0, 0, 0x0000, 0xFFFF},
      {"kind 6 one right of the left edge spawns", 6, 0x0200, 0x01E1, at_row(100), kSpawn, 0, 0, 0x0000, 0xFFFF},
      {"kind 6 on the right edge spawns", 6, 0x0200, 0x0320, at_row(100), kSpawn, 0, 0, 0x0000, 0xFFFF},
      {"kind 6 past the right edge stops", 6, 0x0200, 0x0321, at_row(100), kStop, 0, 0, 0x0000, 0xFFFF},
      {"kind 6 then stopped by the scanner window", 6, 0x0200, 0x0280, at_row(100), kStop, 0, 0, 0x0300, 0x0400},
      {"kind 6 32 above the view passes", 6, 0x0200, 0x0280, at_row(0x0100 - 32), kPass, 0x0100},
      {"kind 6 31 above the view spawns", 6, 0x0200, 0x0280, at_row(0x0100 - 31), kSpawn, 0x0100},
      {"kind 6 256 below the top spawns", 6, 0x0200, 0x0280, at_row(0x0100 + 256), kSpawn, 0x0100},
      {"kind 7 on the left edge stops", 7, 0x0200, 0x0200 - 0xC0, 0x0100, kStop},
      {"kind 7 on the right edge spawns", 7, 0x0200, 0x0200 + 0x1C0, 0x0100, kSpawn},
      {"kind 15 on the left edge stops", 15, 0x0200, 0x01E0, at_row(100), kStop},
      {"kind 15 one right of the left edge spawns", 15, 0x0200, 0x01E1, at_row(100), kSpawn},
      {"kind 15 on the right edge spawns", 15, 0x0200, 0x0320, at_row(100), kSpawn},
      {"kind 15 past the right edge stops", 15, 0x0200, 0x0321, at_row(100), kStop},
      {"kind 16 on the left edge stops", 16, 0x0200, 0x01E0, at_row(100), kStop},
      {"kind 16 one right of the left edge spawns", 16, 0x0200, 0x01E1, at_row(100), kSpawn},
      {"kind 16 on the right edge spawns", 16, 0x0200, 0x0320, at_row(100), kSpawn},
      {"kind 16 past the right edge stops", 16, 0x0200, 0x0321, at_row(100), kStop},
      // Kind 15 clamps a left edge from $F000 up to 0 and adds the span to 0.
      {"kind 15 left edge $F000 is clamped", 15, 0xF020, 100, at_row(100), kSpawn},
      {"kind 15 left edge $EFFF is kept", 15, 0xF01F, 100, at_row(100), kStop},
      {"kind 15 clamped: on the right edge $0140", 15, 0xF020, 0x0140, at_row(100), kSpawn},
      {"kind 15 clamped: past the right edge $0140", 15, 0xF020, 0x0141, at_row(100), kStop},
      // Kind 2 takes DP $EF for a left edge with bit 15 set (not for a borrow).
      {"kind 2 left edge $8000 becomes DP $EF", 2, 0x8020, 0x0180, 0x0100, kSpawn, 0, 0, 0x0100, 0x0F00},
      {"kind 2 left edge $8000 plus the span", 2, 0x8020, 0x0241, 0x0100, kStop, 0, 0, 0x0100, 0x0F00},
      {"kind 2 left edge $7FFF is kept", 2, 0x801F, 0x0180, 0x0100, kStop, 0, 0, 0x0100, 0x0F00},
      {"kind 2 left edge $7FFF, X $8000", 2, 0x801F, 0x8000, 0x0100, kSpawn, 0, 0, 0x0100, 0x0F00},
      // The vertical tests look at bit 15 of the differences: windows that wrap.
      {"kind 16 view at $FF80, v $0010 spawns", 16, 0x0200, 0x0280, at_row(-0x10), kSpawn, 0xFF80},
      {"kind 16 view at $FF00, v $FF10 spawns", 16, 0x0200, 0x0280, at_row(0xFEF0), kSpawn, 0xFF00},
      {"kind 6 view at $FF80, v $0010 spawns", 6, 0x0200, 0x0280, at_row(-0x10), kSpawn, 0xFF80},
      {"kind 15 view at $FF00, v $FF10 clamped to 0 spawns", 15, 0x0200, 0x0280, at_row(0xFEF0), kSpawn, 0xFF00},
      {"kind 15 view at $8F80, v $9000 is clamped and passes", 15, 0x0200, 0x0280, at_row(0x8FE0), kPass, 0x8F80},
      {"kind 15 32 above the view passes", 15, 0x0200, 0x0280, at_row(0x0100 - 32), kPass, 0x0100},
      {"kind 15 31 above the view spawns", 15, 0x0200, 0x0280, at_row(0x0100 - 31), kSpawn, 0x0100},
      {"kind 15 256 below the top spawns", 15, 0x0200, 0x0280, at_row(0x0100 + 256), kSpawn, 0x0100},
      {"kind 15 257 below the top passes", 15, 0x0200, 0x0280, at_row(0x0100 + 257), kPass, 0x0100},
      // Kind 11: bit 15 of threshold (60) - countdown, not an unsigned or a signed compare.
      {"kind 11 countdown $803C: difference $8000 spawns", 11, 0x0200, 0x0280, 0x0100, kSpawn, 0, 0x803C},
      {"kind 11 countdown $803D: difference $7FFF passes", 11, 0x0200, 0x0280, 0x0100, kPass, 0, 0x803D},
  };
  for (const HandlerCase& c : cases) {
    SCOPED_TRACE(c.name);
    Machines m(one_record(c));
    const MachineOutcome o = run_both(m, via(kHandler[c.kind]), ram_for(c), at_record(kIndex));
    EXPECT_EQ(o.flag_c, c.result == kStop ? 0 : 1);
    EXPECT_EQ(o.db, 0xBD);
    EXPECT_EQ(w(o, wram::Scanner_RecordIndex), kIndex);
    if (c.result != kSpawn) {
      EXPECT_EQ(link(o, kIndex), 0);
      EXPECT_EQ(w(o, wram::Sprite_NewSlot), 0x5555);  // nothing allocated
      // From the pattern, with what the window tests read (the camera, the
      // level, the scanner's window, index and countdown, the record's link
      // byte): a record that passes or stops changes nothing but the
      // scratch words dp $76 and dp $78.
      const Ram patterned = over_pattern(
          ram_for(c), {qel_test::wram_cells(wram::Camera_X), qel_test::wram_cells(wram::Camera_Y),
                       qel_test::wram_cells(wram::Level_Number), qel_test::wram_cells(wram::Level_YBase),
                       qel_test::wram_cells(wram::Scanner_WindowLeft), qel_test::wram_cells(wram::Scanner_WindowRight),
                       qel_test::wram_cells(wram::Scanner_RecordIndex), qel_test::wram_cells(wram::Scanner_Countdown),
                       qel_test::wram_cells(wram::Level_PlacementLink + kIndex, 1)});
      const MachineOutcome p = run_both(m, via(kHandler[c.kind]), patterned, at_record(kIndex));
      qel_test::expect_declared_changes(m.h, p, {.scratch = {qel_test::dp_cells(0x76, 4)}});
      EXPECT_EQ(p.flag_c, o.flag_c);
      continue;
    }
    const uint16_t slot = w(o, wram::Sprite_NewSlot);
    const bool high = c.kind == 14;
    EXPECT_GE(slot, high ? 30 : 6);
    EXPECT_LE(slot, high ? 50 : 28);
    EXPECT_EQ(link(o, kIndex), slot);
    {
      // From the pattern, with what the window tests read and what the
      // allocators read (every slot's type, the graphics blocks) and the
      // debug mode: a spawn changes the record's link byte, dp $86 as the
      // allocator leaves it, the new actor's fields (its place, source,
      // depth, the cleared fields, the graphics block's tile) and what the
      // template run writes; the block word it claims; dp $76 and $78 are
      // scratch, and so are dp $4C and $4E of a run claim ("blocks still to
      // find", "blocks wanted").
      const Ram patterned = over_pattern(
          ram_for(c), {qel_test::wram_cells(wram::Camera_X), qel_test::wram_cells(wram::Camera_Y),
                       qel_test::wram_cells(wram::Level_Number), qel_test::wram_cells(wram::Level_YBase),
                       qel_test::wram_cells(wram::Scanner_WindowLeft), qel_test::wram_cells(wram::Scanner_WindowRight),
                       qel_test::wram_cells(wram::Scanner_RecordIndex), qel_test::wram_cells(wram::Scanner_Countdown),
                       qel_test::wram_cells(wram::Level_PlacementLink + kIndex, 1),
                       qel_test::wram_cells(wram::Sprite_Type, 52), qel_test::wram_cells(wram::Sprite_GfxSlots, 32),
                       qel_test::wram_cells(wram::Debug_Mode), qel_test::wram_cells(wram::Sprite_NewSlot)});
      const MachineOutcome p = run_both(m, via(kHandler[c.kind]), patterned, at_record(kIndex));
      qel_test::DeclaredChanges d{.results = {qel_test::wram_cells(wram::Level_PlacementLink + kIndex, 1),
                                              qel_test::wram_cells(wram::Sprite_NewSlot),
                                              // a claimed graphics block's word takes the slot
                                              qel_test::wram_cells(wram::Sprite_GfxSlots, 32)},
                                  .scratch = {qel_test::dp_cells(0x76, 4), qel_test::dp_cells(0x4C, 4)}};
      for (const uint16_t f : {wram::Sprite_Type, wram::Sprite_Source, wram::Sprite_XPos, wram::Sprite_YPos,
                               wram::Sprite_CurrentOamZ, wram::Sprite_Pose, wram::Sprite_XSub, wram::Sprite_YSub,
                               wram::Sprite_HitEvent, wram::Sprite_Var11A1, wram::Sprite_DisplayedPose,
                               wram::Sprite_ContactFlags, wram::Sprite_OamAttr}) {
        d.results.push_back(qel_test::field_cells(f, slot));
      }
      qel_test::expect_declared_changes(m.h, p, d);
      EXPECT_EQ(w(p, wram::Sprite_NewSlot), slot);
    }
    EXPECT_EQ(w(o, wram::Sprite_Source + slot), kIndex);
    EXPECT_EQ(w(o, wram::Sprite_XPos + slot), c.x);
    EXPECT_EQ(w(o, wram::Sprite_YPos + slot), c.y);
    EXPECT_EQ(w(o, wram::Sprite_CurrentOamZ + slot), 0x00EC);
    EXPECT_EQ(w(o, wram::Sprite_Type + slot), kTemplateTypeBase + 5);  // the record's template ran
  }
}

// Every field a spawner writes holds stale data before; which of them each
// spawner clears.
TEST_F(SpawnHandlers, SpawnersClearTheirFieldsAndLinkTheSlot) {
  struct Kind {
    uint16_t kind;
    bool long_list;  // the seven cleared fields, else the four
    int blocks;      // graphics blocks claimed
  };
  const Kind kinds[] = {{1, true, 1}, {13, true, 2}, {14, true, 0}, {16, false, 0}, {2, false, 0}, {7, false, 0}};
  const uint16_t long_clears[] = {wram::Sprite_XSub,    wram::Sprite_YSub, wram::Sprite_HitEvent,
                                  wram::Sprite_Var11A1, wram::Sprite_Pose, wram::Sprite_DisplayedPose,
                                  wram::Sprite_ContactFlags};
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.kind);
    HandlerCase c{"", k.kind, 0x0200, 0x0280, at_row(0x40), kSpawn};
    Machines m(one_record(c));
    Ram r = ram_for(c);
    for (uint16_t slot = 6; slot <= 50; slot += 2) {
      for (uint16_t f : long_clears) r.sw(static_cast<uint16_t>(f + slot), 0x1111);
    }
    // The stub template writes pose 7: a template that writes nothing is
    // what shows the clears, so give the slot fields a marker and check
    // those the template leaves.
    const MachineOutcome o = run_both(m, via(kHandler[k.kind]), r, at_record(kIndex));
    const uint16_t slot = w(o, wram::Sprite_NewSlot);
    ASSERT_NE(slot, 0);
    EXPECT_EQ(link(o, kIndex), slot);
    for (uint16_t f : long_clears) {
      if (f == wram::Sprite_Pose) continue;  // the template sets it
      const bool cleared = k.long_list || f == wram::Sprite_HitEvent || f == wram::Sprite_Var11A1 ||
                           f == wram::Sprite_DisplayedPose;
      EXPECT_EQ(w(o, static_cast<uint16_t>(f + slot)), cleared ? 0 : 0x1111) << std::hex << f;
    }
    int claimed = 0;
    for (uint16_t b = 0; b < 64; b += 2) claimed += w(o, static_cast<uint16_t>(wram::Sprite_GfxSlots + b)) == slot;
    EXPECT_EQ(claimed, k.blocks);
  }
}

TEST_F(SpawnHandlers, DebugModeTurnsTemplateSpawnsIntoTheDebugObject) {
  for (uint16_t kind : {1, 3, 4, 6, 11, 13, 14, 15, 2, 7, 16}) {
    SCOPED_TRACE(kind);
    const HandlerCase c = spawning(kind, 61);
    Machines m(one_record(c));
    Ram r = ram_for(c);
    r.sw(wram::Debug_Mode, 1);
    const MachineOutcome o = run_both(m, via(kHandler[kind]), r, at_record(kIndex));
    const uint16_t slot = w(o, wram::Sprite_NewSlot);
    ASSERT_NE(slot, 0);
    const bool keeps = kind == 2 || kind == 7 || kind == 16;
    EXPECT_EQ(w(o, wram::Sprite_Type + slot), keeps ? kTemplateTypeBase + 5 : 3);
    if (!keeps) {
      EXPECT_EQ(w(o, wram::Sprite_Var1375 + slot), 7);  // the template's pose
      EXPECT_EQ(w(o, wram::Sprite_Var11A1 + slot), 0);
    }
  }
}

TEST_F(SpawnHandlers, ALinkedRecordOrAFullTablePassesWithoutAnActor) {
  for (uint16_t kind : {1, 2, 3, 4, 6, 7, 11, 13, 14, 15, 16}) {
    SCOPED_TRACE(kind);
    const HandlerCase c = spawning(kind, 61);
    Machines m(one_record(c));
    Ram linked = ram_for(c);
    linked.b[wram::Level_PlacementLink + kIndex] = 8;
    MachineOutcome o = run_both(m, via(kHandler[kind]), linked, at_record(kIndex));
    EXPECT_EQ(o.flag_c, 1);
    EXPECT_EQ(w(o, wram::Sprite_NewSlot), 0x5555);
    EXPECT_EQ(link(o, kIndex), 8);
    Ram full = ram_for(c);
    for (uint16_t slot = 2; slot <= 50; slot += 2) full.sw(static_cast<uint16_t>(wram::Sprite_Type + slot), 0x77);
    o = run_both(m, via(kHandler[kind]), full, at_record(kIndex));
    EXPECT_EQ(o.flag_c, 1);
    EXPECT_EQ(w(o, wram::Sprite_NewSlot), 0);
    EXPECT_EQ(link(o, kIndex), 0);
  }
}

TEST_F(SpawnHandlers, FrameDeadlinesAnywhereEndAsTheWholeRun) {
  for (uint16_t kind : {1, 3, 13, 14, 15, 16}) {
    SCOPED_TRACE(kind);
    const HandlerCase c = spawning(kind, 0);
    Machines m(one_record(c));
    Ram r = ram_for(c);
    r.sw(wram::Debug_Mode, 1);
    expect_cuts(m, via(kHandler[kind]), r, at_record(kIndex));
  }
}

}  // namespace
