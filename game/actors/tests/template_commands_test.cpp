// Spawn-template commands: each handler's stated effect on the new actor,
// run inside a template for the slot already in DP $86 (the entry point
// $B5:8052), through the bodies and against an image interpreted alone. A
// field store after the command shows that the template goes on at the
// right item with the data bank at $B5.
#include "game/actors/tests/actors_fixture.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace actors_test;

constexpr uint16_t kNew = 20;      // the new actor's slot (DP $86)
constexpr uint16_t kSpawner = 8;   // the current actor (DP $82)
constexpr uint16_t kMain = 0x9000, kSub1 = 0x9200, kSub2 = 0x9300;
constexpr uint16_t kMarker = wram::Sprite_Var1341;  // a field no command touches

// Runs the templates (the first is the one spawned) on slot kNew with the
// world that `world` writes.
MachineOutcome spawn(std::vector<Template> templates, std::function<void()> world, uint32_t entry = kSpawnInSlot,
                     DiffHarness* patterned = nullptr) {
  const uint16_t first = templates.front().address();
  return run_against_interpreter(
      [templates](DiffHarness& h) {
        for (const Template& t : templates) t.place(h);
      },
      [world, first](CpuState& c) {
        qel_test::clear_live_log();
        set16(wram::Sprite_NewSlot, kNew);
        set16(wram::Sprite_CurrentSlot, kSpawner);
        set16(wram::Player_CharIndex, 0);
        world();
        c.y = first;
        c.x = 0x0BAD;
        c.db = 0x80;
      },
      entry, {.call_kind = kCallKindJsl, .patterned = patterned != nullptr}, patterned);
}

// What a spawn into the slot in DP $86 may change besides a command's own
// field: the four fields the entry clears ("Sprite_Var123D, Sprite_Var11D5,
// Sprite_HitEvent, Sprite_Var11A1") and the marker the template stores.
qel_test::DeclaredChanges spawn_changes(std::initializer_list<uint16_t> fields) {
  qel_test::DeclaredChanges d;
  for (const uint16_t base : {wram::Sprite_Var123D, wram::Sprite_Var11D5, wram::Sprite_HitEvent, wram::Sprite_Var11A1,
                              kMarker}) {
    d.results.push_back(qel_test::field_cells(base, kNew));
  }
  for (const uint16_t base : fields) d.results.push_back(qel_test::field_cells(base, kNew));
  return d;
}

void expect_ended(const MachineOutcome& o, uint16_t end_item, uint32_t end_handler = kEnd) {
  EXPECT_EQ(o.flag_c, 0);
  EXPECT_EQ(o.a, 0);
  EXPECT_EQ(o.d, 0);
  EXPECT_EQ(o.db, 0xB5);
  EXPECT_EQ(o.y, end_item);
  EXPECT_EQ(o.x, 2 * command_number(end_handler));
  EXPECT_EQ(word(o, wram::Sprite_NewSlot), kNew);
  EXPECT_EQ(o.s, 0x01FF);
}

// The flip and priority commands: attr := (attr AND mask) OR bits. The
// vertical-flip command's item is 4 bytes: its second word (here a field
// base that would store the type) is skipped.
TEST(TemplateCommands, FlipAndPriorityCommandsSetTheirBits) {
  struct Case {
    uint32_t handler;
    uint16_t mask, bits;
    bool skips_a_word;
  };
  const Case cases[] = {{kFlipNone, 0x3FFF, 0x0000, false}, {kFlipH, 0x3FFF, 0x4000, false},
                        {kFlipV, 0x3FFF, 0x8000, true},     {kFlipHV, 0x3FFF, 0xC000, false},
                        {kPrio0, 0xCFFF, 0x0000, false},    {kPrio1, 0xCFFF, 0x1000, false},
                        {kPrio2, 0xCFFF, 0x2000, false},    {kPrio3, 0xCFFF, 0x3000, false}};
  for (const Case& c : cases) {
    for (const uint16_t attr : {0x0000, 0xFFFF, 0x5A5A}) {
      SCOPED_TRACE(testing::Message() << std::hex << c.handler << " attr " << attr);
      Template t(kMain);
      if (c.skips_a_word) {
        t.command(c.handler, {wram::Sprite_Type});
      } else {
        t.command(c.handler);
      }
      t.store(kMarker, 0xBEEF);
      const uint16_t end_item = t.here();
      t.end();
      const MachineOutcome o = spawn({t}, [attr] {
        set_field(wram::Sprite_OamAttr, kNew, attr);
        set_field(wram::Sprite_Type, kNew, 0);
      });
      EXPECT_EQ(field(o, wram::Sprite_OamAttr, kNew), (attr & c.mask) | c.bits);
      EXPECT_EQ(field(o, kMarker, kNew), 0xBEEF);
      EXPECT_EQ(field(o, wram::Sprite_Type, kNew), 0);
      expect_ended(o, end_item);
    }
  }
}

// The merging commands replace one group of bits: bits 15-12 from the
// operand (bit 12 taken as 0 in level types 7 and 12 by the second form),
// bits 11-9 from bits 2-0 of the operand.
TEST(TemplateCommands, MergingCommandsReplaceTheirBitGroup) {
  struct Case {
    uint32_t handler;
    uint16_t operand, level_type, attr_before, attr_after;
  };
  const Case cases[] = {
      {kBits, 0x3000, 7, 0xC5A5, 0x35A5},     {kBits, 0xFFFF, 0, 0x0000, 0xF000},
      {kBitsDim, 0x3000, 7, 0x05A5, 0x25A5},  {kBitsDim, 0x3000, 12, 0x05A5, 0x25A5},
      {kBitsDim, 0x3000, 0, 0x05A5, 0x35A5},  {kBitsDim, 0x3000, 8, 0x05A5, 0x35A5},
      {kBitsDim, 0x1FFF, 12, 0xFFFF, 0x0FFF}, {kBitsDim, 0xD000, 3, 0x2FFF, 0xDFFF},
      {kPaletteBits, 0x0005, 0, 0xF1FF, 0xFBFF}, {kPaletteBits, 0xFFFA, 0, 0xFFFF, 0xF5FF},
      {kPaletteBits, 0x0000, 0, 0x0E00, 0x0000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.handler << " operand " << c.operand << " type " << c.level_type);
    Template t(kMain);
    t.command(c.handler, {c.operand}).store(kMarker, 0x1357);
    const uint16_t end_item = t.here();
    t.end();
    // From the pattern: the attribute (and what every spawn changes), nothing else.
    DiffHarness h;
    place_actor_code(h);
    t.place(h);
    add_actor_routines(h);
    const MachineOutcome o = spawn({t}, [&c] {
      set_field(wram::Sprite_OamAttr, kNew, c.attr_before);
      set16(wram::Level_Type, c.level_type);
    }, kSpawnInSlot, &h);
    qel_test::expect_declared_changes(h, o, spawn_changes({wram::Sprite_OamAttr}));
    EXPECT_EQ(field(o, wram::Sprite_OamAttr, kNew), c.attr_after);
    EXPECT_EQ(field(o, kMarker, kNew), 0x1357);
    expect_ended(o, end_item);
  }
}

// The palette command takes a reference on a shared palette and puts its
// number into bits 11-9; a second actor of the same id shares it.
TEST(TemplateCommands, PaletteCommandAcquiresASharedSlot) {
  Template t(kMain);
  t.command(kPalette, {0x8A40}).store(kMarker, 0x2222);
  const uint16_t end_item = t.here();
  t.end();
  const MachineOutcome o = spawn({t}, [] {
    set_field(wram::Sprite_OamAttr, kNew, 0xF1AB);
    for (int n = 0; n < 3; ++n) set16(static_cast<uint16_t>(wram::Sprite_PaletteIds + 2 * n), 0x9000 + n);
    set16(wram::Sprite_PaletteIds + 8, 0x8A40);  // slot 4 holds it once
    set16(wram::Sprite_PaletteCounts + 8, 1);
  });
  EXPECT_EQ(field(o, wram::Sprite_OamAttr, kNew), 0xF9AB);
  EXPECT_EQ(word(o, wram::Sprite_PaletteCounts + 8), 2);
  EXPECT_EQ(field(o, kMarker, kNew), 0x2222);
  expect_ended(o, end_item);

  // No slot left: the actor gets palette 0 without a reference to it, and
  // the debug overlay shows the id.
  const MachineOutcome full = spawn({t}, [] {
    set_field(wram::Sprite_OamAttr, kNew, 0xF1AB);
    for (int n = 0; n < 8; ++n) {
      set16(static_cast<uint16_t>(wram::Sprite_PaletteIds + 2 * n), 0x9000 + n);
      set16(static_cast<uint16_t>(wram::Sprite_PaletteCounts + 2 * n), 1);
    }
  });
  EXPECT_EQ(field(full, wram::Sprite_OamAttr, kNew), 0xF1AB & ~0x0E00);
  EXPECT_EQ(word(full, wram::Sprite_PaletteCounts), 1);
  EXPECT_EQ(word(full, wram::Debug_Value), 0x8A40);
  EXPECT_EQ(word(full, wram::Debug_ValueTimer), 0x0078);
  expect_ended(full, end_item);
}

// The animation commands: the callee sees the new actor in DP $86 (and in
// DP $82 and DP $84 for a playable character, both put back afterwards);
// the command puts back Y, X and the data bank that the callee changed.
TEST(TemplateCommands, AnimationCommandsStartTheAnimationOnTheNewActor) {
  {
    Template t(kMain);
    t.command(kAnim, {0x0123}).store(kMarker, 0x3333);
    const uint16_t end_item = t.here();
    t.end();
    const MachineOutcome o = spawn({t}, [] {});
    EXPECT_EQ(logged(o), (std::vector<uint16_t>{1, 0x0123, kSpawner, kNew}));
    EXPECT_EQ(field(o, wram::Sprite_Animation, kNew), 0x0123);
    EXPECT_EQ(field(o, kMarker, kNew), 0x3333);
    expect_ended(o, end_item);
  }
  for (const uint16_t slot : {2, 4}) {
    SCOPED_TRACE(slot);
    Template t(kMain);
    t.command(kPlayerAnim, {0x0017}).store(kMarker, 0x4444);
    const uint16_t end_item = t.here();
    t.end();
    const MachineOutcome o = run_against_interpreter([&t](DiffHarness& h) { t.place(h); },
                                                     [slot](CpuState& c) {
                                                       qel_test::clear_live_log();
                                                       set16(wram::Sprite_NewSlot, slot);
                                                       set16(wram::Sprite_CurrentSlot, kSpawner);
                                                       set16(wram::Player_CharIndex, 0x0A0A);
                                                       c.y = kMain;
                                                     },
                                                     kSpawnInSlot, {.call_kind = kCallKindJsl});
    EXPECT_EQ(logged(o), (std::vector<uint16_t>{2, 0x0017, slot, static_cast<uint16_t>(slot - 2)}));
    EXPECT_EQ(field(o, wram::Sprite_Animation, slot), 0x0017);
    EXPECT_EQ(word(o, wram::Sprite_CurrentSlot), kSpawner);
    EXPECT_EQ(word(o, wram::Player_CharIndex), 0x0A0A);
    EXPECT_EQ(field(o, kMarker, slot), 0x4444);
    EXPECT_EQ(o.y, end_item);
    EXPECT_EQ(o.db, 0xB5);
  }
  {
    // Frame counter $0085 and phase $0010: Sprite_Var14F9 = $1500,
    // animation $013F, speed $0100.
    Template t(kMain);
    t.command(kPhaseAnim, {0x0010}).store(kMarker, 0x5555);
    const uint16_t end_item = t.here();
    t.end();
    const MachineOutcome o = spawn({t}, [] {
      set16(wram::FrameCounter, 0x0085);
      set_field(wram::Sprite_AnimSpeed, kNew, 0x7777);
    });
    EXPECT_EQ(field(o, wram::Sprite_Var14F9, kNew), 0x1500);
    EXPECT_EQ(logged(o), (std::vector<uint16_t>{1, 0x013F, kSpawner, kNew}));
    EXPECT_EQ(field(o, wram::Sprite_AnimSpeed, kNew), 0x0100);
    EXPECT_EQ(field(o, kMarker, kNew), 0x5555);
    expect_ended(o, end_item);
  }
}

// Placement relative to the spawner (X $1000, Y $0200), with dx $0010 and dy
// $0008 mirrored by its flips: world coordinates copy its depth + 1, three
// of its words and its bits 15-9; screen coordinates subtract the camera
// and turn Y downward, copying only bits 15-9.
TEST(TemplateCommands, PlacementRelativeToTheSpawnerFollowsItsFlips) {
  struct Case {
    uint16_t spawner_attr;
    int16_t world_dx, world_dy;
  };
  for (const Case c : {Case{0x0000, 16, 8}, Case{0x4000, -16, 8}, Case{0x8000, 16, -8}, Case{0xC000, -16, -8},
                       Case{0x3E00, 16, 8}}) {
    SCOPED_TRACE(testing::Message() << std::hex << c.spawner_attr);
    const auto world = [&c] {
      set_field(wram::Sprite_XPos, kSpawner, 0x1000);
      set_field(wram::Sprite_YPos, kSpawner, 0x0200);
      set_field(wram::Sprite_OamAttr, kSpawner, static_cast<uint16_t>(c.spawner_attr | 0x1ABC));
      set_field(wram::Sprite_CurrentOamZ, kSpawner, 0x0040);
      set_field(wram::Sprite_Var0DED, kSpawner, 0x1111);
      set_field(wram::Sprite_XSub, kSpawner, 0x2222);
      set_field(wram::Sprite_YSub, kSpawner, 0x3333);
      set_field(wram::Sprite_OamAttr, kNew, 0xFFAB);
      set_field(wram::Sprite_CurrentOamZ, kNew, 0x0999);
      set_field(wram::Sprite_XSub, kNew, 0x0888);
      set16(wram::Camera_X, 0x0F80);
      set16(wram::Camera_Y, 0x0050);
      set16(wram::Level_YBase, 0x0200);
    };
    const uint16_t attr = static_cast<uint16_t>(((c.spawner_attr | 0x1ABC) & 0xFE00) | 0x01AB);
    {
      Template t(kMain);
      t.command(kPlaceWorld, {0x0010, 0x0008}).store(kMarker, 0x6666);
      const uint16_t end_item = t.here();
      t.end();
      const MachineOutcome o = spawn({t}, world);
      EXPECT_EQ(field(o, wram::Sprite_XPos, kNew), static_cast<uint16_t>(0x1000 + c.world_dx));
      EXPECT_EQ(field(o, wram::Sprite_YPos, kNew), static_cast<uint16_t>(0x0200 + c.world_dy));
      EXPECT_EQ(field(o, wram::Sprite_CurrentOamZ, kNew), 0x0041);
      EXPECT_EQ(field(o, wram::Sprite_Var0DED, kNew), 0x1111);
      EXPECT_EQ(field(o, wram::Sprite_XSub, kNew), 0x2222);
      EXPECT_EQ(field(o, wram::Sprite_YSub, kNew), 0x3333);
      EXPECT_EQ(field(o, wram::Sprite_OamAttr, kNew), attr);
      EXPECT_EQ(field(o, kMarker, kNew), 0x6666);
      expect_ended(o, end_item);
    }
    {
      Template t(kMain);
      t.command(kPlaceScreen, {0x0010, 0x0008}).store(kMarker, 0x7777);
      const uint16_t end_item = t.here();
      t.end();
      const MachineOutcome o = spawn({t}, world);
      EXPECT_EQ(field(o, wram::Sprite_XPos, kNew), static_cast<uint16_t>(0x1000 + c.world_dx - 0x0F80));
      EXPECT_EQ(field(o, wram::Sprite_YPos, kNew), static_cast<uint16_t>(0x0200 - (0x0200 + c.world_dy) - 0x0050));
      EXPECT_EQ(field(o, wram::Sprite_OamAttr, kNew), attr);
      EXPECT_EQ(field(o, wram::Sprite_CurrentOamZ, kNew), 0x0999);
      EXPECT_EQ(field(o, wram::Sprite_XSub, kNew), 0x0888);
      EXPECT_EQ(field(o, kMarker, kNew), 0x7777);
      expect_ended(o, end_item);
    }
  }
}

// The mirrored field store negates its value only for the spawner's
// horizontal flip.
TEST(TemplateCommands, MirroredFieldStoreNegatesForAHorizontallyFlippedSpawner) {
  for (const uint16_t spawner_attr : {0x0000, 0x4000, 0x8000, 0xC000}) {
    SCOPED_TRACE(spawner_attr);
    Template t(kMain);
    t.command(kMirrorStore, {wram::Sprite_XSpeed, 0x0180}).store(kMarker, 0x8888);
    const uint16_t end_item = t.here();
    t.end();
    const MachineOutcome o = spawn({t}, [spawner_attr] { set_field(wram::Sprite_OamAttr, kSpawner, spawner_attr); });
    EXPECT_EQ(field(o, wram::Sprite_XSpeed, kNew), (spawner_attr & 0x4000) ? 0xFE80 : 0x0180);
    EXPECT_EQ(field(o, kMarker, kNew), 0x8888);
    expect_ended(o, end_item);
  }
}

// The contact-point command places the actor at ($1B07, $1B09), which the
// stub computes from the hit boxes, at depth $00F8.
TEST(TemplateCommands, ContactPointPlacement) {
  Template t(kMain);
  t.command(kContact).store(kMarker, 0x9999);
  const uint16_t end_item = t.here();
  t.end();
  const MachineOutcome o = spawn({t}, [] {
    set16(0x00A6, 0x0345);
    set16(0x00A8, 0x0123);
  });
  EXPECT_EQ(word(o, wram::ContactPoint_X), 0x0348);
  EXPECT_EQ(field(o, wram::Sprite_XPos, kNew), 0x0348);
  EXPECT_EQ(field(o, wram::Sprite_YPos, kNew), 0x0128);
  EXPECT_EQ(field(o, wram::Sprite_CurrentOamZ, kNew), 0x00F8);
  EXPECT_EQ(field(o, kMarker, kNew), 0x9999);
  expect_ended(o, end_item);
}

// The graphics command: share the graphics of the lowest full slot of the
// type, or claim a block and queue the tiles; fail when the queue holds an
// entry or no block is free. The type is stored only on success.
TEST(TemplateCommands, GraphicsCommandSharesOrLoadsOrFails) {
  constexpr uint16_t kType = 0x0033;
  struct Case {
    const char* what;
    std::vector<uint16_t> same_type;  // slots holding the type
    uint16_t queue_fill;
    bool blocks_full;
    bool type_stored_first;  // a field store of the type before the command
    enum { Share, Load, Fail } result;
    uint16_t shared_from;
  };
  const Case cases[] = {
      {"two others of the type", {34, 10}, 8, false, false, Case::Share, 10},
      {"none: load", {}, 0, false, false, Case::Load, 0},
      {"none, the queue holds an entry", {}, 8, false, false, Case::Fail, 0},
      {"none, no free block", {}, 0, true, false, Case::Fail, 0},
      {"its own type stored first", {}, 8, false, true, Case::Share, kNew},
      {"a light slot of the type does not count", {60}, 0, false, false, Case::Load, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Template t(kMain);
    if (c.type_stored_first) t.store(wram::Sprite_Type, kType);
    t.command(kGraphics, {kType, 0xC000, 0x06D2});  // 6 tiles from $D2:C000
    t.store(kMarker, 0xABCD);
    const uint16_t end_item = t.here();
    t.end();
    const MachineOutcome o = spawn({t}, [&c] {
      for (uint16_t s : c.same_type) {
        set_field(wram::Sprite_Type, s, kType);
        set_field(wram::Sprite_OamAttr, s, static_cast<uint16_t>(0xE5FF - s));
      }
      set_field(wram::Sprite_Type, 12, kType + 1);
      set_field(wram::Sprite_OamAttr, kNew, 0x1A55);
      set16(wram::NorSpr_GraphicsDMAFill, c.queue_fill);
      for (int b = 0; b < 16; ++b) {
        set16(static_cast<uint16_t>(wram::Sprite_GfxSlots + 2 * b), (c.blocks_full || b == 14) ? 0x00EE : 0);
      }
    });
    const uint16_t block13 = wram::Sprite_GfxSlots + 26;
    switch (c.result) {
      case Case::Share: {
        const uint16_t from_attr = c.shared_from == kNew ? 0x1A55 : static_cast<uint16_t>(0xE5FF - c.shared_from);
        EXPECT_EQ(field(o, wram::Sprite_OamAttr, kNew), from_attr & 0xFFE0);
        EXPECT_EQ(field(o, wram::Sprite_Type, kNew), kType);
        EXPECT_EQ(word(o, block13), 0);
        EXPECT_EQ(word(o, wram::NorSpr_GraphicsDMAFill), c.queue_fill);
        EXPECT_EQ(field(o, kMarker, kNew), 0xABCD);
        expect_ended(o, end_item);
        break;
      }
      case Case::Load: {
        EXPECT_EQ(word(o, block13), kNew);
        EXPECT_EQ(field(o, wram::Sprite_OamAttr, kNew), 0x1BA0);  // tile $1A0: block 13
        EXPECT_EQ(word(o, wram::NorSpr_GraphicsDMAQueue + 0), 6 * 32);
        EXPECT_EQ(word(o, wram::NorSpr_GraphicsDMAQueue + 2), 0x1A00);
        EXPECT_EQ(word(o, wram::NorSpr_GraphicsDMAQueue + 4), 0xC000);
        EXPECT_EQ(word(o, wram::NorSpr_GraphicsDMAQueue + 6), 0x80D2);
        EXPECT_EQ(word(o, wram::NorSpr_GraphicsDMAFill), 8);
        EXPECT_EQ(field(o, wram::Sprite_Type, kNew), kType);
        EXPECT_EQ(field(o, kMarker, kNew), 0xABCD);
        expect_ended(o, end_item);
        break;
      }
      case Case::Fail:
        EXPECT_EQ(o.flag_c, 1);
        EXPECT_EQ(o.a, 0);
        EXPECT_EQ(o.d, 0);
        EXPECT_EQ(o.db, 0xB5);
        EXPECT_EQ(word(o, wram::Sprite_NewSlot), kNew);
        EXPECT_EQ(field(o, wram::Sprite_Type, kNew), 0);
        EXPECT_EQ(field(o, wram::Sprite_OamAttr, kNew), 0x1A55);
        EXPECT_EQ(word(o, wram::NorSpr_GraphicsDMAFill), c.queue_fill);
        EXPECT_EQ(word(o, wram::NorSpr_GraphicsDMAQueue + 6), 0);
        EXPECT_EQ(field(o, kMarker, kNew), 0);  // the template ended at the command
        break;
    }
  }
}

// The call command: the routine sees A = 0, D = 0 and X = Y = the address
// of the command word; what it leaves in A, X and D is replaced.
TEST(TemplateCommands, CallCommandRunsTheRoutineWithTheCommandAddress) {
  Template t(kMain);
  t.store(wram::Sprite_State, 0x0004);  // D is the field base before the command
  const uint16_t call_item = t.here();
  t.command(kCall, {static_cast<uint16_t>(kCalledRoutine)}).store(kMarker, 0xCAFE);
  const uint16_t end_item = t.here();
  t.end();
  const MachineOutcome o = spawn({t}, [] {});
  EXPECT_EQ(logged(o), (std::vector<uint16_t>{3, 0, call_item, call_item, 0}));
  EXPECT_EQ(field(o, wram::Sprite_State, kNew), 4);
  EXPECT_EQ(field(o, kMarker, kNew), 0xCAFE);
  expect_ended(o, end_item);
}

}  // namespace
