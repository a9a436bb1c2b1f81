// The controller's set-ups with fixed child sets: each spawns its templates
// in order into the link fields that its spawn-and-link routines name, the
// children point back to the controller, the links it does not fill and
// $1209 become 0, and it leaves state 0 with its game number and sub-state;
// the item child of the fifth spawn is given the controller's item index and
// dressed from its frame record. Against the interpreter, with a slot short,
// and cut by deadlines.
#include "game/minigame/minigame_item_placement.bodies.h"
#include "game/minigame/minigame_item_placement.image.h"
#include "game/minigame/minigame_spawn_helpers.bodies.h"
#include "game/minigame/minigame_spawn_helpers.image.h"
#include "game/minigame/tests/minigame_fixture.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace minigame_test;

constexpr uint16_t kJunk = 0xA5A5;
constexpr uint16_t kControllerY = 0x0140;

struct Spawn {
  uint16_t templ, routine, link;
};

struct FixedCase {
  const char* what;
  uint32_t entry;
  std::vector<Spawn> spawns;
  uint16_t game, sub_state;
  std::vector<uint16_t> cleared;  // of the first four links and $1209
};

const Spawn kA{0xF3E9, kLinkFirst, kLink1}, kB{0xF3FD, kLinkSecond, kLink2}, kC{0xF411, kLinkThird, kLink3},
    kD{0xF425, kLinkFourth, kLink4};

const std::vector<FixedCase>& cases() {
  static const std::vector<FixedCase> c = {
      {"one child", kOneChild, {{0xF3C1, kLinkFirst, kLink1}}, 0, 4, {kLink2, kLink3, kLink4, wram::Sprite_Var1209}},
      {"three children",
       kThreeChildren,
       {{0xF3B1, kLinkFirst, kLink1}, {0xF3C1, kLinkSecond, kLink2}, {0xF3D5, kLinkThird, kLink3}},
       0,
       0,
       {kLink4, wram::Sprite_Var1209}},
      {"four children", kFourChildren, {kA, kB, kC, kD}, 0, 1, {wram::Sprite_Var1209}},
      {"four children and the item", kFourAndItem, {kA, kB, kC, kD, {0xF473, kLinkFifth, kLink5}}, 1, 0,
       {wram::Sprite_Var1209, wram::Sprite_Var0FC1, wram::Sprite_Var14F9}},
  };
  return c;
}

// How the set-up is entered: as the controller's body hands it over, or
// carelessly (careless_entry).
enum class Entry { Handed, Careless };

// The controller in slot kController with every link, $1209, $0FC1 and $14F9
// holding junk; slots 2-28 free except those in `taken`.
void prepare(DiffHarness& h, uint16_t item_index, std::vector<uint16_t> taken = {}, Entry entry = Entry::Handed) {
  h.on_start([item_index, taken, entry](CpuState& c) {
    set16(wram::Sprite_CurrentSlot, kController);
    set_field(wram::Sprite_Type, kController, 0x6C);
    set_field(wram::Sprite_State, kController, 9);
    set_field(wram::Sprite_YPos, kController, kControllerY);
    for (const uint16_t f : {kLink1, kLink2, kLink3, kLink4, kLink5, kGame, kSubState, wram::Sprite_Var1209,
                             wram::Sprite_Var0FC1}) {
      set_field(f, kController, kJunk);
    }
    set_field(wram::Sprite_Var14F9, kController, item_index);
    for (uint16_t s = 2; s <= 28; s += 2) {
      if (s != kController) set_field(wram::Sprite_Type, s, 0);
    }
    for (const uint16_t s : taken) set_field(wram::Sprite_Type, s, 0x33);
    c.y = kController;
    c.x = c.a = 18;
    if (entry == Entry::Careless) careless_entry(c);
  });
}

// Each case under both entries.
std::vector<std::pair<FixedCase, Entry>> with_entries(const std::vector<FixedCase>& cases) {
  std::vector<std::pair<FixedCase, Entry>> out;
  for (const FixedCase& t : cases) {
    for (const Entry e : {Entry::Handed, Entry::Careless}) out.emplace_back(t, e);
  }
  return out;
}

// From the pattern, the set-up changes only its stated stores on the
// controller (state, game number, sub-state, the links it fills or clears,
// $1209 and, for the item, $0FC1 and $14F9) and what its callees do: each
// spawn's new actor (its type, its back link, DP $86), the item spawn's
// $11D5, the dressing's pose, vertical place and palette of the item child
// (whose $14C5 the set-up stores) and the palette swap's DP $8C.
void expect_only_stated_changes(DiffHarness& h, const FixedCase& t) {
  prepare(h, 2);
  using qel_test::field_cells;
  qel_test::DeclaredChanges d{.results = {field_cells(wram::Sprite_State, kController),
                                          field_cells(kGame, kController), field_cells(kSubState, kController),
                                          qel_test::dp_cells(0x86)}};
  for (const uint16_t f : t.cleared) d.results.push_back(field_cells(f, kController));
  uint16_t slot = 2;
  for (const Spawn& s : t.spawns) {
    if (slot == kController) slot += 2;
    d.results.insert(d.results.end(), {field_cells(s.link, kController), field_cells(wram::Sprite_Type, slot),
                                       field_cells(kLink1, slot)});
    if (t.entry == kFourAndItem && s.link == kLink5) {
      for (const uint16_t f : {wram::Sprite_Var11D5, wram::Sprite_Var14C5, wram::Sprite_Pose, wram::Sprite_YPos,
                               wram::Sprite_Var145D}) {
        d.results.push_back(field_cells(f, slot));
      }
      d.results.push_back(qel_test::dp_cells(0x8C));
    }
    slot += 2;
  }
  qel_test::expect_declared_changes(h, t.entry, d, {.call_kind = kCallKindJsl});
}

TEST_F(MinigameSetupTest, FixedSetupsSpawnLinkAndChooseTheirGame) {
  for (const auto& [t, entry] : with_entries(cases())) {
    SCOPED_TRACE(t.what);
    SCOPED_TRACE(entry == Entry::Careless ? "careless entry" : "handed entry");
    prepare(h, 2, {}, entry);
    const MachineOutcome o = qel_test::run_both(h, t.entry, {.call_kind = kCallKindJsl});
    EXPECT_EQ(o.s, 0x01FF);
    std::vector<uint16_t> calls;
    uint16_t slot = 2;  // the stubs hand out the free slots in order
    for (const Spawn& s : t.spawns) {
      SCOPED_TRACE(s.templ);
      calls.insert(calls.end(), {s.routine, s.templ});
      if (slot == kController) slot += 2;
      EXPECT_EQ(field(o, s.link, kController), slot);
      EXPECT_EQ(field(o, wram::Sprite_Type, slot), s.templ);
      EXPECT_EQ(field(o, kLink1, slot), kController);  // the back link
      slot += 2;
    }
    if (t.entry == kFourAndItem) {
      // The item child (the fifth) is dressed with index 2: record 2 of the
      // frame table, its palette 0 keeping the palette.
      const uint16_t item = field(o, kLink5, kController);
      calls.insert(calls.end(), {kDress, 2, item});
      EXPECT_EQ(field(o, wram::Sprite_Var14C5, item), 2);
      EXPECT_EQ(field(o, wram::Sprite_Pose, item), frame_record(2).pose);
      EXPECT_EQ(field(o, wram::Sprite_YPos, item), kControllerY + frame_record(2).offset);
    } else {
      EXPECT_EQ(field(o, kLink5, kController), kJunk);
      EXPECT_EQ(field(o, wram::Sprite_Var0FC1, kController), kJunk);
      EXPECT_EQ(field(o, wram::Sprite_Var14F9, kController), 2);
    }
    EXPECT_EQ(logged(o), calls);
    for (const uint16_t f : t.cleared) EXPECT_EQ(field(o, f, kController), 0) << std::hex << f;
    EXPECT_EQ(field(o, wram::Sprite_State, kController), 0);
    EXPECT_EQ(field(o, kGame, kController), t.game);
    EXPECT_EQ(field(o, kSubState, kController), t.sub_state);
    if (entry == Entry::Handed) expect_only_stated_changes(h, t);
  }
}

// Through the controller's body (its table word for state 9 naming each
// set-up in turn): the body, the set-up and the dressing's caller run
// natively, only the stubs in the interpreter, to the same end.
TEST_F(MinigameSetupTest, BodyRunsEachFixedSetup) {
  for (const FixedCase& t : cases()) {
    SCOPED_TRACE(t.what);
    h.place(state_table_source(9, t.entry));
    prepare(h, 2);
    const MachineOutcome o = qel_test::run_both(h, kBody, {.call_kind = kCallKindJsl});
    EXPECT_EQ(field(o, wram::Sprite_State, kController), 0);
    EXPECT_EQ(field(o, kGame, kController), t.game);
    EXPECT_EQ(field(o, kSubState, kController), t.sub_state);
    EXPECT_EQ(logged(o).size(), 2 * t.spawns.size() + (t.entry == kFourAndItem ? 3 : 0));
  }
}

// An odd record names a palette: the item takes it and is re-coloured.
TEST_F(MinigameSetupTest, ItemChildTakesItsRecordsPalette) {
  for (const uint16_t index : {uint16_t{3}, uint16_t{7}}) {
    SCOPED_TRACE(index);
    prepare(h, index);
    const MachineOutcome o = qel_test::run_both(h, kFourAndItem, {.call_kind = kCallKindJsl});
    const uint16_t item = field(o, kLink5, kController);
    ASSERT_EQ(item, 0x0A);  // the fifth of the free slots 2, 4, 6, 8, 10
    const std::vector<uint16_t> log = logged(o);
    ASSERT_EQ(log.size(), 16u);
    EXPECT_EQ(std::vector<uint16_t>(log.begin() + 10, log.end()),
              (std::vector<uint16_t>{kDress, index, item, kPaletteSwap, frame_record(index).palette, item}));
    EXPECT_EQ(field(o, wram::Sprite_Var145D, item), frame_record(index).palette);
    EXPECT_EQ(field(o, wram::Sprite_Pose, item), frame_record(index).pose);
    EXPECT_EQ(field(o, wram::Sprite_YPos, item), kControllerY + frame_record(index).offset);
    EXPECT_EQ(field(o, wram::Sprite_Var14F9, kController), 0);
  }
}

// Only two slots free: the third spawn fails and its link keeps its value;
// the set-up goes on and ends as always.
TEST_F(MinigameSetupTest, ThreeChildrenWithTwoFreeSlots) {
  std::vector<uint16_t> taken;
  for (uint16_t s = 2; s <= 28; s += 2) {
    if (s != 6 && s != 20 && s != kController) taken.push_back(s);
  }
  prepare(h, 0, taken);
  const MachineOutcome o = qel_test::run_both(h, kThreeChildren, {.call_kind = kCallKindJsl});
  EXPECT_EQ(logged(o), (std::vector<uint16_t>{kLinkFirst, 0xF3B1, kLinkSecond, 0xF3C1, kLinkThird, 0xF3D5}));
  EXPECT_EQ(field(o, kLink1, kController), 6);
  EXPECT_EQ(field(o, kLink2, kController), 20);
  EXPECT_EQ(field(o, kLink3, kController), kJunk);
  EXPECT_EQ(field(o, kLink4, kController), 0);
  EXPECT_EQ(field(o, wram::Sprite_Var1209, kController), 0);
  EXPECT_EQ(field(o, wram::Sprite_State, kController), 0);
  EXPECT_EQ(field(o, kGame, kController), 0);
  EXPECT_EQ(field(o, kSubState, kController), 0);
}

// Cut anywhere, each set-up ends as its whole run; it yields at its entry
// and after its first call (the return address the given call site pushes).
TEST_F(MinigameSetupTest, FixedSetupsCutByDeadlines) {
  const uint32_t after_first_call[] = {0xB6C745, 0xB6C764, 0xB6C786, 0xB6C7AE};
  int i = 0;
  for (const FixedCase& t : cases()) {
    SCOPED_TRACE(t.what);
    prepare(h, 3);
    const std::vector<uint32_t> yields = cut_all_through(h, t.entry, kCallKindJsl);
    EXPECT_TRUE(has(yields, t.entry));
    EXPECT_TRUE(has(yields, after_first_call[i++]));
  }
}

// ---- with the real spawn-and-link routines, item placement and palette swap ----

const qel_test::RoutineRow kCalleeRoutines[] = {
#include "game/minigame/minigame_item_placement.routine_rows.inc"
#include "game/minigame/minigame_spawn_helpers.routine_rows.inc"
};

// The set-ups with the bodies of their own callees: only the spawn routine
// (above), the palette release and the palette acquire stand in. The
// acquire answers with palette slot 5 (bits $0A00) and keeps Y and the data
// bank, as the game's does ("Keeps Y; changes X and the scratch words dp
// $8C and dp $76": $8C takes the id); the release keeps Y ("Keeps Y") and
// returns "A = X = slot offset", the carry spoiled ("The carry is not a
// result").
class FixedSetupsWithTheirCallees : public MinigameSetupTest {
 protected:
  static constexpr uint16_t kRelease = 0xF2D6, kAcquire = 0xF1F0;
  void SetUp() override {
    MinigameSetupTest::SetUp();
    qel_test::place_listings(h, {&qel_listing::minigame_item_placement, &qel_listing::minigame_spawn_helpers},
                             kCalleeRoutines);
    qel_test::place_stubs(h, {
        qel_test::Stub{.at = 0xBD0000u | kRelease, .logs = qel_test::kLogAXY, .work = " XBA; AND #$000E; TAX; TXA",
                       .spoils = qel_test::kSetCarry},
        qel_test::Stub{.at = 0xBD0000u | kAcquire, .logs = qel_test::kLogAXY, .work = " STA $8C; LDA #$0A00",
                       .spoils = qel_test::kSpoilX | qel_test::kSetCarry, .scratch = {0x76}},
    });
  }
};

// The same children, links, back links, game and sub-state as with the
// stand-ins; the log holds only the spawns (and, for a record that names a
// new palette, its release and acquire).
TEST_F(FixedSetupsWithTheirCallees, SpawnLinkAndDressTheItemChild) {
  for (const auto& [t, entry] : with_entries(cases())) {
    SCOPED_TRACE(t.what);
    SCOPED_TRACE(entry == Entry::Careless ? "careless entry" : "handed entry");
    const uint16_t index = t.entry == kFourAndItem ? 3 : 2;
    prepare(h, index, {}, entry);
    const MachineOutcome o = qel_test::run_both(h, t.entry, {.call_kind = kCallKindJsl});
    std::vector<uint16_t> tags;
    uint16_t slot = 2;
    for (const Spawn& s : t.spawns) {
      SCOPED_TRACE(s.templ);
      tags.push_back(kSpawnItem);
      if (slot == kController) slot += 2;
      EXPECT_EQ(field(o, s.link, kController), slot);
      EXPECT_EQ(field(o, wram::Sprite_Type, slot), s.templ);
      EXPECT_EQ(field(o, kLink1, slot), kController);
      slot += 2;
    }
    if (t.entry == kFourAndItem) {
      const uint16_t item = field(o, kLink5, kController);
      tags.insert(tags.end(), {kRelease, kAcquire});
      EXPECT_EQ(field(o, wram::Sprite_Var14C5, item), 3);
      EXPECT_EQ(field(o, wram::Sprite_Pose, item), frame_record(3).pose);
      EXPECT_EQ(field(o, wram::Sprite_YPos, item), kControllerY + frame_record(3).offset);
      EXPECT_EQ(field(o, wram::Sprite_Var145D, item), frame_record(3).palette);
      EXPECT_EQ(field(o, wram::Sprite_OamAttr, item) & 0x0E00, 0x0A00);
      EXPECT_EQ(field(o, wram::Sprite_Var14F9, kController), 0);
    }
    EXPECT_EQ(qel_test::read_tags(o.wram), tags);
    for (const uint16_t f : t.cleared) EXPECT_EQ(field(o, f, kController), 0) << std::hex << f;
    EXPECT_EQ(field(o, wram::Sprite_State, kController), 0);
    EXPECT_EQ(field(o, kGame, kController), t.game);
    EXPECT_EQ(field(o, kSubState, kController), t.sub_state);
  }
}

}  // namespace
