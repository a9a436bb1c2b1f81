// The spawn-template interpreter: field stores at base + slot, the command
// dispatch through the image's table whatever the low byte, the two ends,
// nested sub-templates and a failure inside one, and a long template cut by
// frame deadlines.
#include "game/actors/tests/actors_fixture.h"
#include "testsupport/declared_changes.h"
#include "testsupport/cut_every.h"

namespace {

using namespace actors_test;

constexpr uint16_t kNew = 26;
constexpr uint16_t kMain = 0x9000;

MachineOutcome spawn(const std::vector<Template>& templates, std::function<void()> world = [] {},
                     uint16_t slot = kNew, DiffHarness* patterned = nullptr) {
  const uint16_t first = templates.front().address();
  return run_against_interpreter(
      [templates](DiffHarness& h) {
        for (const Template& t : templates) t.place(h);
      },
      [world, first, slot](CpuState& c) {
        set16(wram::Sprite_NewSlot, slot);
        set16(wram::Sprite_CurrentSlot, 2);
        qel_test::clear_live_log();
        world();
        c.y = first;
      },
      kSpawnInSlot, {.call_kind = kCallKindJsl, .patterned = patterned != nullptr}, patterned);
}

// A template that is only an end command: success, and the slot, with no
// type stored, stays free. Either end command, any low byte.
TEST(TemplateInterpreter, OnlyAnEndCommandSucceedsAndLeavesTheSlotFree) {
  for (const uint32_t end : {kEnd, kEnd2}) {
    for (const uint8_t low : {0x00, 0x80, 0xFF}) {
      SCOPED_TRACE(testing::Message() << std::hex << end << " low " << int(low));
      Template t(kMain);
      t.command(end, {}, low);
      const MachineOutcome o = spawn({t}, [] { set_field(wram::Sprite_Type, kNew, 0); });
      EXPECT_EQ(o.flag_c, 0);
      EXPECT_EQ(o.y, kMain);
      EXPECT_EQ(o.x, 2 * command_number(end));
      EXPECT_EQ(o.d, 0);
      EXPECT_EQ(field(o, wram::Sprite_Type, kNew), 0);
    }
  }
}

// Field stores write base + slot; the later of two stores to one field
// stays; a command after a store (D at the store's base) works on the new
// actor; the command word's low byte selects nothing.
TEST(TemplateInterpreter, FieldStoresAndCommandsInSequence) {
  Template t(kMain);
  t.store(wram::Sprite_XPos, 0x0111).store(wram::Sprite_XPos, 0x0222);
  t.store(wram::Sprite_OamAttr, 0x0155).command(kPrio3, {}, 0x00).command(kFlipH, {}, 0xFF);
  t.store(0x1F80, 0xFACE);  // any base below $8000: here a work-RAM word past the table
  t.command(kPaletteBits, {0x0003}, 0x81).end(0x7F);
  // Bodies placed here, so that the run from the pattern can be checked.
  DiffHarness h;
  place_actor_code(h);
  t.place(h);
  add_actor_routines(h);
  const MachineOutcome o = spawn({t}, [] {}, kNew, &h);
  // From the pattern: the four fields the entry clears, the stored words
  // and the attribute the commands change, nothing else.
  qel_test::DeclaredChanges d{.results = {qel_test::field_cells(wram::Sprite_XPos, kNew),
                                          qel_test::field_cells(wram::Sprite_OamAttr, kNew),
                                          qel_test::wram_cells(0x1F80 + kNew)}};
  for (const uint16_t base : {wram::Sprite_Var123D, wram::Sprite_Var11D5, wram::Sprite_HitEvent, wram::Sprite_Var11A1}) {
    d.results.push_back(qel_test::field_cells(base, kNew));
  }
  qel_test::expect_declared_changes(h, o, d);
  EXPECT_EQ(field(o, wram::Sprite_XPos, kNew), 0x0222);
  EXPECT_EQ(field(o, wram::Sprite_OamAttr, kNew), 0x7755);
  EXPECT_EQ(word(o, 0x1F80 + kNew), 0xFACE);
  EXPECT_EQ(o.flag_c, 0);
}

// A field store on a light slot: the long arrays take it at base + slot; a
// short array's base + slot is a word of the next array.
TEST(TemplateInterpreter, LightSlotStoresOfShortArraysLandInTheNextArray) {
  Template t(kMain);
  t.store(wram::Sprite_XPos, 0x0123).store(wram::Sprite_Var13E9, 0x0456);
  t.store(wram::Sprite_OamZ, 0x0789).store(wram::Sprite_Pose, 0x0ABC).end();
  const MachineOutcome o = spawn({t}, [] {}, 60);
  EXPECT_EQ(field(o, wram::Sprite_XPos, 60), 0x0123);
  EXPECT_EQ(field(o, wram::Sprite_Var13E9, 60), 0x0456);
  EXPECT_EQ(field(o, wram::Sprite_DrawOrder, 60 - 52), 0x0789);  // $0A7D + 60 = $0AB1 + 8
  EXPECT_EQ(field(o, wram::Sprite_Type, 60 - 52), 0x0ABC);       // $0D11 + 60 = $0D45 + 8
}

// Sub-templates nest, run for the same actor and return to the item after
// the call; each level ends with either end command. A sub-template that
// fails (the graphics command finds a queued entry) ends only itself: the
// calling template goes on and the spawn succeeds.
TEST(TemplateInterpreter, SubTemplatesNestAndAFailureEndsOnlyTheSubTemplate) {
  Template outer(kMain), mid(0x9200), inner(0x9300), failing(0x9400);
  outer.store(wram::Sprite_State, 1).command(kSub, {mid.address()}).store(wram::Sprite_Var1375, 0x00A1);
  outer.command(kSub, {failing.address()}).store(wram::Sprite_Var13E9, 0x00A2);
  const uint16_t end_item = outer.here();
  outer.end();
  mid.store(wram::Sprite_State, 2).store(wram::Sprite_XPos, 0x0B00).command(kSub, {inner.address()});
  mid.store(wram::Sprite_Var145D, 0x00B1).command(kEnd2);
  inner.store(wram::Sprite_XPos, 0x0C00).command(kFlipV, {0x1234}).store(wram::Sprite_Var1491, 0x00C1).end();
  failing.store(wram::Sprite_Var14C5, 0x00D1).command(kGraphics, {0x0044, 0x8000, 0x0102});
  failing.store(wram::Sprite_Var14C5, 0x00D2).end();
  const MachineOutcome o = spawn({outer, mid, inner, failing}, [] {
    set16(wram::NorSpr_GraphicsDMAFill, 8);
    set_field(wram::Sprite_OamAttr, kNew, 0);
  });
  EXPECT_EQ(o.flag_c, 0);
  EXPECT_EQ(o.y, end_item);
  EXPECT_EQ(o.s, 0x01FF);
  EXPECT_EQ(field(o, wram::Sprite_State, kNew), 2);
  EXPECT_EQ(field(o, wram::Sprite_XPos, kNew), 0x0C00);
  EXPECT_EQ(field(o, wram::Sprite_OamAttr, kNew), 0x8000);
  EXPECT_EQ(field(o, wram::Sprite_Var1491, kNew), 0x00C1);
  EXPECT_EQ(field(o, wram::Sprite_Var145D, kNew), 0x00B1);
  EXPECT_EQ(field(o, wram::Sprite_Var1375, kNew), 0x00A1);
  EXPECT_EQ(field(o, wram::Sprite_Var14C5, kNew), 0x00D1);  // the failing level stopped at its command
  EXPECT_EQ(field(o, wram::Sprite_Var13E9, kNew), 0x00A2);
  EXPECT_EQ(field(o, wram::Sprite_Type, kNew), 0);
}

// A long template (60 field stores) runs through the chain of the
// interpreter's routines; deadlines anywhere in it end as the whole run.
TEST(TemplateInterpreter, LongTemplateCutByDeadlines) {
  Template t(kMain);
  for (uint16_t i = 0; i < 60; ++i) t.store(wram::kSpriteSlotFieldBases[i % 51], static_cast<uint16_t>(0x1000 + i));
  t.end();
  const MachineOutcome o = spawn({t});
  for (uint16_t i = 9; i < 60; ++i) {
    EXPECT_EQ(field(o, wram::kSpriteSlotFieldBases[i % 51], kNew), 0x1000 + i) << i;
  }
  DiffHarness h;
  place_actor_code(h);
  add_actor_routines(h);
  t.place(h);
  h.on_start([](CpuState& c) {
    set16(wram::Sprite_NewSlot, kNew);
    c.y = kMain;
  });
  std::vector<uint64_t> offsets = qel_test::offsets_every(331, 12000);
  for (const uint32_t y : expect_same_when_cut(h, kSpawnInSlot, offsets, {.call_kind = kCallKindJsl})) {
    EXPECT_NE(y, 0u);
  }
}

}  // namespace
