// The controller's item-list set-up: one item per word of its item list,
// each linked back to the controller, given the controller's parameters,
// its item index and value, the spread value at its turn (the hardware
// divider's $FFFF / n as the step) and dressed from the frame table; the
// controller ends with game 3, its links cleared and the highest item value
// below $80 plus 1. The stated examples against the interpreter, a list of 0
// and a spawn that finds no slot, and cuts by deadlines.
#include "game/actors/actors_palette_slots.bodies.h"
#include "game/actors/actors_palette_slots.image.h"
#include "game/minigame/minigame_item_placement.bodies.h"
#include "game/minigame/minigame_item_placement.image.h"
#include "game/minigame/minigame_spawn_helpers.bodies.h"
#include "game/minigame/minigame_spawn_helpers.image.h"
#include "game/minigame/tests/minigame_fixture.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace minigame_test;

constexpr uint16_t kItemTemplate = 0xF500;  // the controller's $1375
constexpr uint16_t kLevelTarget = 0x0300;   // its $1491, every item's $0F8D
constexpr uint16_t kSpeed = 0xFFA0;         // its $0F25
constexpr uint16_t kControllerY = 0x0180;
constexpr uint16_t kListAddress = 0xF300;   // the item list in bank $B6
constexpr uint16_t kListNumber = 3;         // the controller's $10D1

struct ItemListCase {
  const char* what;
  uint8_t n;
  std::vector<uint16_t> words;  // item value << 8 | item index
  uint16_t start;               // the controller's $13E9
  uint16_t step;                // $FFFF / n, $FFFF for n = 0
  uint16_t highest_plus_1;
};

const std::vector<ItemListCase>& list_cases() {
  static const std::vector<ItemListCase> c = {
      {"four items from 0", 4, {0x0100, 0x0201, 0x0302, 0x0003}, 0x0000, 0x3FFF, 4},
      {"values 3, $85 and 7", 3, {0x0304, 0x8505, 0x0706}, 0x0100, 0x5555, 8},
      {"all values $80 or more", 2, {0x8000, 0xFF01}, 0x0000, 0x7FFF, 1},
      {"one item", 1, {0x1009}, 0x1234, 0xFFFF, 0x11},
      // The loop runs before its test: n = 0 still takes the word behind it.
      {"an empty list", 0, {0x0A05}, 0x4321, 0xFFFF, 0x0B},
      // Indexes from $80 pose as index + $18E0; the spread wraps past $FFFF.
      {"item indexes from $80", 2, {0x0283, 0x01FE}, 0xF000, 0x7FFF, 3},
      {"seven items", 7, {0x0000, 0x0101, 0x0202, 0x0303, 0x0404, 0x0505, 0x0606}, 0x0010, 0x2492, 7},
  };
  return c;
}

std::string list_source(const ItemListCase& t) {
  std::vector<uint16_t> lists(6, 0xEEEE);
  lists[kListNumber] = kListAddress;
  return qel_test::words_source(0xB6F276, lists) + qel_test::bytes_source(0xB60000 | kListAddress, {t.n}) +
         qel_test::words_source(0xB60000u + kListAddress + 1, t.words);
}

// careless: entered as careless_entry says.
// more: the test's own work RAM, set last.
void prepare(DiffHarness& h, const ItemListCase& t, bool slots_full = false, bool careless = false,
             std::function<void()> more = {}) {
  h.place(list_source(t));
  h.on_start([t, slots_full, careless, more](CpuState& c) {
    set16(wram::Sprite_CurrentSlot, kController);
    set_field(wram::Sprite_Type, kController, 0x6C);
    set_field(wram::Sprite_State, kController, 4);
    set_field(wram::Sprite_YPos, kController, kControllerY);
    set_field(wram::Sprite_Animation, kController, kListNumber);
    set_field(kLink1, kController, kItemTemplate);
    set_field(kLink2, kController, t.start);
    set_field(kLink3, kController, 0xA5A5);
    set_field(kLink4, kController, kLevelTarget);
    set_field(kLink5, kController, 0xA5A5);
    set_field(wram::Sprite_TargetXSpeed, kController, kSpeed);
    set_field(kSubState, kController, 0x5555);
    for (uint16_t s = 0; s <= 28; s += 2) {
      if (s == kController) continue;
      set_field(wram::Sprite_Var1491, s, 0x7777);
      set_field(wram::Sprite_Var0DED, s, 0x7777);
      set_field(wram::Sprite_Type, s, slots_full ? 0x33 : 0);
    }
    set16(0x4E, 0x6666);
    c.y = kController;
    c.x = c.a = 8;
    if (careless) careless_entry(c);
    if (more) more();
  });
}

// What the dressing gives an item of index i: pose, Y, palette (0 = none).
struct Dressed {
  uint16_t pose, y, palette;
};
Dressed dressed(uint8_t index) {
  const FrameRecord r = frame_record(index < 0x80 ? index : 1);  // from $80 the record at offset 6
  return {static_cast<uint16_t>(index < 0x80 ? r.pose : index + 0x18E0),
          static_cast<uint16_t>(kControllerY + r.offset), r.palette};
}

TEST_F(MinigameSetupTest, ItemListSpreadsItsItems) {
  for (size_t run = 0; run < 2 * list_cases().size(); ++run) {
    const ItemListCase& t = list_cases()[run / 2];
    const bool careless = run % 2 == 1;
    SCOPED_TRACE(t.what);
    SCOPED_TRACE(careless ? "careless entry" : "handed entry");
    prepare(h, t, false, careless);
    const MachineOutcome o = qel_test::run_both(h, kItemList, {.call_kind = kCallKindJsl});
    EXPECT_EQ(o.s, 0x01FF);
    std::vector<uint16_t> calls;
    for (size_t k = 0; k < t.words.size(); ++k) {
      SCOPED_TRACE(k);
      const uint16_t item = static_cast<uint16_t>(2 + 2 * k);
      const uint8_t index = static_cast<uint8_t>(t.words[k]);
      const Dressed d = dressed(index);
      calls.insert(calls.end(), {kSpawnItem, kItemTemplate, kDress, index, item});
      if (d.palette != 0) calls.insert(calls.end(), {kPaletteSwap, d.palette, item});
      EXPECT_EQ(field(o, wram::Sprite_Type, item), kItemTemplate);
      EXPECT_EQ(field(o, wram::Sprite_Var11D5, item), kController);
      EXPECT_EQ(field(o, wram::Sprite_Var13E9, item), static_cast<uint16_t>(t.start + k * t.step));
      EXPECT_EQ(field(o, wram::Sprite_Var0F8D, item), kLevelTarget);
      EXPECT_EQ(field(o, wram::Sprite_Var1491, item), 0);
      EXPECT_EQ(field(o, wram::Sprite_YSpeed, item), 0x0080);
      EXPECT_EQ(field(o, wram::Sprite_TargetXSpeed, item), kSpeed);
      EXPECT_EQ(field(o, wram::Sprite_Var1209, item), t.words[k] >> 8);
      EXPECT_EQ(field(o, wram::Sprite_Var0DED, item), 0);
      EXPECT_EQ(field(o, wram::Sprite_Var14C5, item), index);
      EXPECT_EQ(field(o, wram::Sprite_Pose, item), d.pose);
      EXPECT_EQ(field(o, wram::Sprite_YPos, item), d.y);
    }
    // No item beyond the list.
    size_t items = 0;
    for (uint16_t s = 0; s <= 28; s += 2) items += field(o, wram::Sprite_Type, s) == kItemTemplate;
    EXPECT_EQ(items, t.words.size());
    EXPECT_EQ(logged(o), calls);
    EXPECT_EQ(field(o, wram::Sprite_State, kController), 0);
    EXPECT_EQ(field(o, kGame, kController), 3);
    EXPECT_EQ(field(o, kSubState, kController), 0);
    EXPECT_EQ(field(o, kLink1, kController), 0);
    EXPECT_EQ(field(o, kLink2, kController), 0);
    EXPECT_EQ(field(o, kLink5, kController), 0);
    EXPECT_EQ(field(o, kLink3, kController), t.highest_plus_1);
    EXPECT_EQ(field(o, kLink4, kController), kLevelTarget);
    if (careless) continue;
    // From the pattern: only the controller's state, game, sub-state and
    // links, each item's stated fields and what its spawn and dressing
    // wrote (type, pose, place, palette, DP $86, DP $8C), and the scratch
    // words DP $4C (items left) and DP $4E (the list address, then the
    // highest value); $FFFF written to the dividend ($4204) and n to the
    // divisor ($4206).
    prepare(h, t);
    using qel_test::field_cells;
    qel_test::DeclaredChanges d{.results = {qel_test::dp_cells(0x86), qel_test::dp_cells(0x8C)},
                                .scratch = {qel_test::dp_cells(0x4C, 4)},
                                .io = {0x4204, 0x4205, 0x4206}};
    for (const uint16_t f : {wram::Sprite_State, kGame, kSubState, kLink1, kLink2, kLink3, kLink5}) {
      d.results.push_back(field_cells(f, kController));
    }
    for (size_t k = 0; k < t.words.size(); ++k) {
      const uint16_t item = static_cast<uint16_t>(2 + 2 * k);
      for (const uint16_t f : {wram::Sprite_Type, wram::Sprite_Var11D5, wram::Sprite_Var13E9, wram::Sprite_Var0F8D,
                               wram::Sprite_Var1491, wram::Sprite_YSpeed, wram::Sprite_TargetXSpeed,
                               wram::Sprite_Var1209, wram::Sprite_Var0DED, wram::Sprite_Var14C5, wram::Sprite_Pose,
                               wram::Sprite_YPos, wram::Sprite_Var145D}) {
        d.results.push_back(field_cells(f, item));
      }
    }
    qel_test::expect_declared_changes(h, kItemList, d, {.call_kind = kCallKindJsl});
  }
}

const qel_test::RoutineRow kDressingRows[] = {
#include "game/actors/actors_palette_slots.routine_rows.inc"
#include "game/minigame/minigame_item_placement.routine_rows.inc"
#include "game/minigame/minigame_spawn_helpers.routine_rows.inc"
};

// The item list with its real dressing chain over the stand-ins: the item
// placement, the palette swap and the palette slots (only the item spawn
// stays a stub, for its template run). Every item starts on palette slot
// 0, the kept palette $86F2, which only loses a use per swap; an odd
// record's palette is taken in the lowest free slot with its colours
// queued, a second item of the same record shares that slot. The placement
// leaves the data bank at $B6 for the next list word, and the item list's
// loop must find its list pointer and count again after the chain.
TEST_F(MinigameSetupTest, ItemListDressesItsItemsThroughTheRealPaletteChain) {
  qel_test::place_listings(h, {&qel_listing::actors_palette_slots, &qel_listing::minigame_item_placement,
                               &qel_listing::minigame_spawn_helpers}, kDressingRows);
  const ItemListCase t = {"odd records share palettes", 5, {0x0001, 0x0102, 0x0201, 0x0303, 0x0480}, 0, 0x3333, 5};
  prepare(h, t, false, false, [] {
    set16(wram::Sprite_PaletteIds, 0x86F2);
    set16(wram::Sprite_PaletteCounts, 5);
    set16(wram::Palette_QueueWrite, 14);
  });
  const MachineOutcome o = qel_test::run_both(h, kItemList, {.call_kind = kCallKindJsl});
  // Items in slots 2, 4, 6, 8, 10 (the controller is in $10); palette slot
  // per item: record 1 -> slot 1, record 2 keeps, record 1 shared, record 3
  // -> slot 2, the raw pose $80 takes record 1's palette again.
  const uint16_t items[] = {2, 4, 6, 8, 10};
  const uint16_t slots[] = {1, 0, 1, 2, 1};
  for (size_t k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    const uint8_t index = static_cast<uint8_t>(t.words[k]);
    const Dressed d = dressed(index);
    EXPECT_EQ(field(o, wram::Sprite_Type, items[k]), kItemTemplate);
    EXPECT_EQ(field(o, wram::Sprite_Pose, items[k]), d.pose);
    EXPECT_EQ(field(o, wram::Sprite_YPos, items[k]), d.y);
    EXPECT_EQ(field(o, wram::Sprite_OamAttr, items[k]), static_cast<uint16_t>(slots[k] << 9));
    EXPECT_EQ(field(o, wram::Sprite_Var13E9, items[k]), static_cast<uint16_t>(k * t.step));
  }
  EXPECT_EQ(qel_test::word(o, wram::Sprite_PaletteIds), 0x86F2);
  EXPECT_EQ(qel_test::word(o, wram::Sprite_PaletteCounts), 1);  // four swaps from slot 0
  EXPECT_EQ(qel_test::word(o, wram::Sprite_PaletteIds + 2), frame_record(1).palette);
  EXPECT_EQ(qel_test::word(o, wram::Sprite_PaletteCounts + 2), 3);
  EXPECT_EQ(qel_test::word(o, wram::Sprite_PaletteIds + 4), frame_record(3).palette);
  EXPECT_EQ(qel_test::word(o, wram::Sprite_PaletteCounts + 4), 1);
  // Two palettes taken: queue entries 14 and 15, the write index wrapped.
  EXPECT_EQ(qel_test::word(o, wram::Palette_UploadQueue + 56), frame_record(1).palette);
  EXPECT_EQ(qel_test::word(o, wram::Palette_UploadQueue + 58), 0x91BC);
  EXPECT_EQ(qel_test::word(o, wram::Palette_UploadQueue + 60), frame_record(3).palette);
  EXPECT_EQ(qel_test::word(o, wram::Palette_UploadQueue + 62), 0xA1BC);
  EXPECT_EQ(qel_test::word(o, wram::Palette_QueueWrite), 0);
  EXPECT_EQ(logged(o), (std::vector<uint16_t>{kSpawnItem, kItemTemplate, kSpawnItem, kItemTemplate, kSpawnItem,
                                              kItemTemplate, kSpawnItem, kItemTemplate, kSpawnItem, kItemTemplate}));
  EXPECT_EQ(field(o, kGame, kController), 3);
  EXPECT_EQ(field(o, kLink3, kController), 5);
}

// Through the controller's body (state 4 naming the item-list set-up): the
// same spread, natively.
TEST_F(MinigameSetupTest, BodyRunsTheItemListSetup) {
  const ItemListCase& t = list_cases()[0];
  h.place(state_table_source(4, kItemList));
  prepare(h, t);
  const MachineOutcome o = qel_test::run_both(h, kBody, {.call_kind = kCallKindJsl});
  EXPECT_EQ(field(o, wram::Sprite_Var13E9, 8), 0xBFFD);
  EXPECT_EQ(field(o, kGame, kController), 3);
}

// No free slot: the spawn leaves DP $86 at 0, and the item's fields and
// dressing land in slot 0, which belongs to no actor, as in the original.
TEST_F(MinigameSetupTest, ItemWithoutAFreeSlotLandsInSlotZero) {
  const ItemListCase& t = list_cases()[3];
  prepare(h, t, true);
  const MachineOutcome o = qel_test::run_both(h, kItemList, {.call_kind = kCallKindJsl});
  EXPECT_EQ(logged(o), (std::vector<uint16_t>{kSpawnItem, kItemTemplate, kDress, 0x09, 0, kPaletteSwap,
                                              frame_record(9).palette, 0}));
  EXPECT_EQ(field(o, wram::Sprite_Var11D5, 0), kController);
  EXPECT_EQ(field(o, wram::Sprite_Var13E9, 0), t.start);
  EXPECT_EQ(field(o, wram::Sprite_Var14C5, 0), 0x09);
  EXPECT_EQ(field(o, kGame, kController), 3);
  EXPECT_EQ(field(o, kLink3, kController), 0x11);
}

TEST_F(MinigameSetupTest, ItemListCutByDeadlines) {
  prepare(h, list_cases()[1]);
  const std::vector<uint32_t> yields = cut_all_through(h, kItemList, kCallKindJsl);
  EXPECT_TRUE(has(yields, kItemList));
  EXPECT_TRUE(has(yields, 0xB6C8F2));  // after an item
  EXPECT_TRUE(has(yields, kItemSpawn));
  EXPECT_TRUE(has(yields, 0xB6C915));  // after the spawn

  // One item on its own: JSR with A = the item word.
  h.on_start([](CpuState& c) {
    set16(wram::Sprite_CurrentSlot, kController);
    set_field(wram::Sprite_Type, kController, 0x6C);
    set_field(kLink1, kController, kItemTemplate);
    set_field(kLink3, kController, 0x1000);
    set16(0x4E, 0x0002);
    c.a = 0x0503;
  });
  const MachineOutcome o = qel_test::run_both(h, kItemSpawn);
  EXPECT_EQ(word(o, 0x4E), 5);
  EXPECT_EQ(field(o, kLink2, kController), 0x1000);
  EXPECT_TRUE(has(cut_all_through(h, kItemSpawn, kCallKindJsr), kItemSpawn));
}

}  // namespace
