// A table of spawn templates that together use every command, with nested
// sub-templates and both end commands, spawned through every bank-$B5 entry
// point: the bodies leave the same machine as the interpreter alone. Slot,
// block and queue exhaustion give the failure result and change nothing
// but what the allocators write in the original game.
#include "game/actors/tests/actors_fixture.h"
#include "testsupport/cut_every.h"

#include <set>

namespace {

using namespace actors_test;

constexpr uint16_t kSpawner = 2;
constexpr uint16_t kNoOp = 0x9E00;  // RTL: the machine as the start state leaves it

// The templates: A (graphics, palette, attribute bits, placement, an
// animation, a sub-template) calls B (screen placement, mirrored store,
// flips, a sub-template), which calls C (priorities, dimmed bits, palette
// bits, contact point, a routine call, the phase animation, a player
// animation). L is for light slots: long arrays and attribute commands only.
std::vector<Template> templates() {
  Template a(0x9000), b(0x9100), c(0x9200), l(0x9300);
  a.store(wram::Sprite_State, 1).command(kGraphics, {0x0030, 0xC000, 0x04D2}).command(kPalette, {0x8A40});
  a.command(kPrio2).command(kFlipH).command(kBits, {0x3000}).command(kPlaceWorld, {0x0008, 0xFFFC});
  a.command(kAnim, {0x0003}).command(kSub, {b.address()}).store(wram::Sprite_Var1375, 0x00AA).command(kEnd2, {}, 0x99);
  b.store(wram::Sprite_XSpeed, 0x0040).command(kPlaceScreen, {0xFFF0, 0x0010});
  b.command(kMirrorStore, {wram::Sprite_YSpeed, 0x0200}).command(kSub, {c.address()}).command(kFlipNone);
  b.command(kFlipV, {0xFFFF}).command(kFlipHV).end();
  c.command(kPrio0).command(kPrio1).command(kPrio3).command(kBitsDim, {0xB000}).command(kPaletteBits, {0x0005});
  c.command(kContact).command(kCall, {static_cast<uint16_t>(kCalledRoutine)}).command(kPhaseAnim, {0x0010});
  c.command(kPlayerAnim, {0x0007}).end(0x01);
  l.store(wram::Sprite_Type, 0x0050).store(wram::Sprite_XPos, 0x0100).store(wram::Sprite_YPos, 0x0080);
  l.store(wram::Sprite_Var1375, 1).store(wram::Sprite_Var13E9, 2).command(kFlipH).command(kPrio1);
  l.command(kPaletteBits, {0x0002}).command(kBits, {0x5000}).end();
  return {a, b, c, l};
}

void place_templates(DiffHarness& h) {
  for (const Template& t : templates()) t.place(h);
  h.place("org $B5:9E00\nRTL\n");
}

// A level in progress: the players, a few actors, some blocks and palettes
// taken, the spawner facing left.
void level_world(CpuState& c) {
  qel_test::clear_live_log();
  for (uint16_t x : {2, 4, 8, 30, 52, 54}) set_field(wram::Sprite_Type, x, static_cast<uint16_t>(0x10 + x));
  set_field(wram::Sprite_XPos, kSpawner, 0x0480);
  set_field(wram::Sprite_YPos, kSpawner, 0x0140);
  set_field(wram::Sprite_OamAttr, kSpawner, 0x6A40);
  for (int b : {0, 1, 14, 15}) set16(static_cast<uint16_t>(wram::Sprite_GfxSlots + 2 * b), 2);
  set16(wram::Sprite_PaletteIds, 0x8000);
  set16(wram::Sprite_PaletteCounts, 1);
  set16(wram::Sprite_CurrentSlot, kSpawner);
  set16(wram::Sprite_NewSlot, 12);
  set16(wram::Camera_X, 0x0400);
  set16(wram::Camera_Y, 0x0020);
  set16(wram::Level_YBase, 0x0200);
  set16(wram::Level_Type, 7);
  set16(wram::FrameCounter, 0x0123);
  set16(0x00A6, 0x0490);
  set16(0x00A8, 0x0150);
  set16(wram::NorSpr_GraphicsDMAFill, 0);
  c.db = 0x80;
}

struct Spawn {
  const char* what;
  uint32_t entry;
  uint16_t templ;
  uint16_t slot;
};
const Spawn kSpawns[] = {
    {"low", kSpawnLow, 0x9000, 6},
    {"high", kSpawnHigh, 0x9000, 32},
    {"high with a block", kSpawnHighBlock, 0x9000, 32},
    {"light", kSpawnLight, 0x9300, 56},
    {"low with three blocks", kSpawnLowRun, 0x9000, 6},
    {"low with a block", kSpawnLowBlock, 0x9000, 6},
    {"the slot in DP $86", kSpawnInSlot, 0x9000, 12},
    {"a sub-template on its own", kSpawnLow, 0x9100, 6},
};

TEST(SpawnTable, EveryEntryPointSpawnsTheTemplatesAsTheInterpreterDoes) {
  for (const Spawn& s : kSpawns) {
    SCOPED_TRACE(s.what);
    const MachineOutcome o = run_against_interpreter(place_templates,
                                                     [&s](CpuState& c) {
                                                       level_world(c);
                                                       c.y = s.templ;
                                                     },
                                                     s.entry, {.call_kind = kCallKindJsl});
    EXPECT_EQ(o.flag_c, 0);
    EXPECT_EQ(o.db, 0xB5);
    EXPECT_EQ(o.d, 0);
    EXPECT_EQ(o.s, 0x01FF);
    EXPECT_EQ(word(o, wram::Sprite_NewSlot), s.slot);
    if (s.templ == 0x9000) {
      // The last word on each group of bits: C's priority 3 dimmed to 2 by
      // level type 7 (operand $B000), then B's flips (both on); the palette
      // bits from C (5); A's tile bits from its block.
      EXPECT_EQ(field(o, wram::Sprite_Type, s.slot), 0x0030);
      EXPECT_EQ(field(o, wram::Sprite_OamAttr, s.slot) & 0xFE00, 0xC000 | 0x2000 | 0x0A00);
      EXPECT_EQ(field(o, wram::Sprite_Var1375, s.slot), 0x00AA);
      EXPECT_EQ(field(o, wram::Sprite_YSpeed, s.slot), 0xFE00);  // the spawner faces left
      EXPECT_EQ(field(o, wram::Sprite_XPos, s.slot), 0x0493);   // the contact point, last
      EXPECT_EQ(field(o, wram::Sprite_Var14F9, s.slot), 0x3300);
      EXPECT_EQ(logged(o).size(), 3u * 4 + 5);  // two animation starts, one player animation, the call
    } else if (s.templ == 0x9300) {
      EXPECT_EQ(field(o, wram::Sprite_Type, s.slot), 0x0050);
      EXPECT_EQ(field(o, wram::Sprite_OamAttr, s.slot), 0x5400);
    }
  }
}

// The same spawns when nothing is free: the failure result, and the machine
// of a call that does nothing, apart from DP $86, the run claim's scratch
// words and the words that a slot found without a block
// receives.
TEST(SpawnTable, ExhaustionGivesTheFailureResultAndChangesNothingElse) {
  struct Case {
    const char* what;
    uint32_t entry;
    std::function<void()> exhaust;
    uint16_t dp86;  // what DP $86 holds afterwards
    bool data_bank_b5;
  };
  const auto fill = [](uint16_t first, uint16_t end) {
    for (uint16_t x = first; x < end; x += 2) set_field(wram::Sprite_Type, x, 0x0070);
  };
  const auto no_blocks = [] {
    for (int b = 4; b <= 14; ++b) set16(static_cast<uint16_t>(wram::Sprite_GfxSlots + 2 * b), 0x00EE);
  };
  const Case cases[] = {
      {"no low slot", kSpawnLow, [&] { fill(2, 30); }, 0, false},
      {"no low slot (a block)", kSpawnLowBlock, [&] { fill(2, 30); }, 0, false},
      {"no low slot (three blocks)", kSpawnLowRun, [&] { fill(2, 30); }, 0, false},
      {"no high slot", kSpawnHigh, [&] { fill(30, 52); }, 0, false},
      {"no high slot (a block)", kSpawnHighBlock, [&] { fill(30, 52); }, 0, false},
      {"no light slot", kSpawnLight, [&] { fill(52, 116); }, 0, false},
      {"no block", kSpawnLowBlock, no_blocks, 6, false},
      {"no block (high)", kSpawnHighBlock, no_blocks, 32, false},
      {"no run of three blocks", kSpawnLowRun,
       [] {
         for (int b : {5, 8, 11}) set16(static_cast<uint16_t>(wram::Sprite_GfxSlots + 2 * b), 0x00EE);
       },
       6, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = [&c](CpuState& s) {
      level_world(s);
      c.exhaust();
      s.y = c.entry == kSpawnLight ? 0x9300 : 0x9000;
    };
    const MachineOutcome o = run_against_interpreter(place_templates, start, c.entry, {.call_kind = kCallKindJsl});
    EXPECT_EQ(o.flag_c, 1);
    EXPECT_EQ(o.a, 0);
    EXPECT_EQ(o.d, 0);
    EXPECT_EQ(o.db, c.data_bank_b5 ? 0xB5 : 0x80);
    EXPECT_EQ(word(o, wram::Sprite_NewSlot), c.dp86);
    DiffHarness idle;
    place_actor_code(idle);
    place_templates(idle);
    idle.on_start(start);
    const MachineOutcome before = idle.run(0xB50000 | kNoOp, {.call_kind = kCallKindJsl});
    std::set<uint16_t> allowed = {wram::Sprite_NewSlot, wram::Sprite_NewSlot + 1};
    for (uint16_t a = 0x01F0; a < 0x0200; ++a) allowed.insert(a);  // the stack below the caller
    if (c.entry == kSpawnLowRun) {
      for (uint16_t a = wram::GfxBlocks_RunLeft; a < wram::GfxBlocks_RunWanted + 2; ++a) allowed.insert(a);  // scratch
    }
    if (c.dp86 != 0) {
      for (uint16_t base : {wram::Sprite_Source, wram::Sprite_DisplayedPose}) {
        allowed.insert(static_cast<uint16_t>(base + c.dp86));
        allowed.insert(static_cast<uint16_t>(base + c.dp86 + 1));
      }
      EXPECT_EQ(field(o, wram::Sprite_Source, c.dp86), wram::kSpriteSourceNone);
      EXPECT_EQ(field(o, wram::Sprite_DisplayedPose, c.dp86), 0);
      EXPECT_EQ(field(o, wram::Sprite_Type, c.dp86), 0);
    }
    for (uint32_t a = 0; a < 0x20000; ++a) {
      if (a < 0x2000 && allowed.count(static_cast<uint16_t>(a))) continue;
      ASSERT_EQ(o.wram[a], before.wram[a]) << std::hex << "WRAM " << a;
    }
  }
}

// A template that fails inside (the graphics command finds the queue
// already holding an entry) after some stores: the carry comes back set
// with the data bank at $B5, the stores made so far stay, the type is not
// stored and the slot remains free.
TEST(SpawnTable, AFailureInsideTheTemplateKeepsTheStoresMadeBeforeIt) {
  const MachineOutcome o = run_against_interpreter(place_templates,
                                                   [](CpuState& c) {
                                                     level_world(c);
                                                     set16(wram::NorSpr_GraphicsDMAFill, 8);
                                                     c.y = 0x9000;
                                                   },
                                                   kSpawnLow, {.call_kind = kCallKindJsl});
  EXPECT_EQ(o.flag_c, 1);
  EXPECT_EQ(o.db, 0xB5);
  EXPECT_EQ(o.d, 0);
  EXPECT_EQ(word(o, wram::Sprite_NewSlot), 6);
  EXPECT_EQ(field(o, wram::Sprite_State, 6), 1);
  EXPECT_EQ(field(o, wram::Sprite_Type, 6), 0);
  EXPECT_EQ(field(o, wram::Sprite_Source, 6), wram::kSpriteSourceNone);
  EXPECT_TRUE(logged(o).empty());
}

// Deadlines anywhere in the spawn of template A (which reaches every
// command through its sub-templates) end as the whole spawn, and the cuts
// yield at the entry of every command handler, of both end commands and of
// the interpreter's routines.
TEST(SpawnTable, DeadlinesAtEveryCommandEndAsTheWholeSpawn) {
  DiffHarness h;
  place_actor_code(h);
  place_templates(h);
  add_actor_routines(h);
  h.on_start([](CpuState& c) {
    level_world(c);
    c.y = 0x9000;
  });
  const MachineOutcome whole = h.run(kSpawnLowBlock, {.call_kind = kCallKindJsl});
  ASSERT_TRUE(whole.finished);
  ASSERT_EQ(whole.flag_c, 0);
  // Every handler entry follows the interpreter's dispatch, a block of
  // several instructions: a step of 40 master cycles over the bodies' run
  // lands in each.
  const uint64_t length = whole.master_clock - h.entry_clock(kSpawnLowBlock, kCallKindJsl);
  std::vector<uint64_t> offsets = qel_test::offsets_every(40, length);
  const std::vector<uint32_t> yields = expect_same_when_cut(h, kSpawnLowBlock, offsets, {.call_kind = kCallKindJsl});
  const std::set<uint32_t> seen(yields.begin(), yields.end());
  for (const uint32_t handler : kCommandOrder) {
    EXPECT_TRUE(seen.count(handler)) << std::hex << handler;
  }
  for (const uint32_t known : {0xB5806Eu, 0xB58064u, 0xB5806Au, 0xB5806Cu, 0xB58060u, 0xB58052u}) {
    EXPECT_TRUE(seen.count(known)) << std::hex << known;
  }
}

}  // namespace
