// The type mains that dispatch on a state table (animal buddy, crate, steel
// keg, barrel cannon) and the main of sprite type 0x08: each main runs as a
// body, loads X and Y with the slot, doubles Sprite_State and continues in
// the state routine that the image's table names for it, entered with Y =
// the slot and A = X = state x 2; state routines without a body run in the
// interpreter, and so does a table word that names none of the known state
// routines (under the scheduler by a yield to it). The same through the
// bodies as in the interpreter, whole and cut by frame deadlines; every
// routine has its record and a plain-named dispatcher that hands narrow
// register widths to the interpreter.
#include "game/buddies_barrels_cannons/tests/buddy_dispatch_fixture.h"
#include "game/tests/dispatch_records.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace buddy_dispatch_test;

struct Main {
  const char* what;
  uint32_t entry;
  uint16_t table;
  uint16_t type;
  std::vector<uint16_t> states;  // the known state routines, in address order
  uint16_t lone_rtl;             // a known state routine one byte before the next: a lone RTL here (0: none)
};

const Main kMains[] = {
    {"animal buddy", kBuddyMain, 0xCACA, 0x0009,
     {0xCB0C, 0xCB18, 0xCB2A, 0xCB5D, 0xCB88, 0xCB9A, 0xCB9B, 0xCBDC}, 0xCB9A},
    {"crate", kCrateMain, 0xD373, 0x0018, {0xD39F, 0xD3B0, 0xD3B5, 0xD3BE}, 0},
    {"steel keg", kKegMain, 0xCE9E, 0x0022,
     {0xCEB2, 0xCEBF, 0xCEC6, 0xCF53, 0xD09E, 0xD0DD, 0xD10C, 0xD11F, 0xD14E, 0xD164}, 0},
    {"barrel cannon", kCannonMain, 0xE34D, 0x0038,
     {0xE365, 0xE3DA, 0xE48E, 0xE4D1, 0xE541, 0xE667, 0xE67C, 0xE694, 0xE695, 0xE6C5, 0xE6DE, 0xE712}, 0xE694},
};

constexpr uint16_t kSlot = 0x0E;
constexpr uint16_t kForeign = 0xF000;  // a table word that names no known state routine

class DispatchMainsTest : public ::testing::Test {
 protected:
  Machine m;
  void SetUp() override { qel_test::reset_runtime(); }
  // The main's listing with only the mains as bodies (so that every state
  // routine runs in the interpreter), logging stand-ins at the state
  // routines' addresses and the table in reverse address order, so that it
  // is an order the code could not assume.
  std::vector<uint16_t> place(DiffHarness& h, const Main& mn) {
    h.place(qel_listing::buddies_barrels_cannons_state_dispatch);
    h.place(qel_listing::buddies_barrels_cannons_buddy_dispatch);
    h.place(qel_listing::buddies_barrels_cannons_buddy_crate);
    h.place(qel_listing::buddies_barrels_cannons_barrel_letters);
    place_callees(h);
    for (const uint16_t at : mn.states) {
      if (at == mn.lone_rtl) {
        h.place("org $BF:" + hex4(at) + "\n RTL\n");
      } else {
        qel_test::place_stubs(h, {state_stub(at)});
      }
    }
    qel_test::place_stubs(h, {state_stub(kForeign)});
    std::vector<uint16_t> table(mn.states.rbegin(), mn.states.rend());
    h.place(table_source(mn.table, table));
    qel_test::add_routines(h, kDispatchRoutines);
    h.add_routine(kCrateMain, QEL1_NorSpr18_AnimalBuddyBox_Main_M0X0);
    h.add_routine(kType08Main, QEL1_NorSpr08_UnknownSprite_Main_M0X0);
    return table;
  }
  // `patterned`: from work RAM filled with the pattern.
  void actor(const Main& mn, uint16_t state, bool patterned = false) {
    m = Machine{};
    if (patterned) m.fill_with_pattern();
    m.set_field(wram::Sprite_Type, kSlot, mn.type);
    m.set_field(wram::Sprite_State, kSlot, state);
  }
};

// Done when: the four mains that dispatch on a state table and the main of
// sprite type 0x08 run as bodies; every state routine not yet built runs in
// the interpreter.
TEST_F(DispatchMainsTest, FourTableMainsAndType08MainRunAsBodiesAndUnbuiltStatesRunInTheInterpreter) {
  for (const Main& mn : kMains) {
    SCOPED_TRACE(mn.what);
    DiffHarness h;
    const std::vector<uint16_t> table = place(h, mn);
    for (uint16_t state = 0; state < table.size(); ++state) {
      SCOPED_TRACE(testing::Message() << "state " << state);
      actor(mn, state);
      // The bodies way interprets less: the main ran as its body, the
      // stand-in (no body) in the interpreter.
      const MachineOutcome o = run_frame(h, m, mn.entry, kSlot);
      EXPECT_EQ(o.s, 0x01FF);  // the state routine's RTL went to the main's caller
      const uint16_t doubled = static_cast<uint16_t>(state * 2);
      if (table[state] == mn.lone_rtl) {
        EXPECT_TRUE(m.log().empty());
      } else {
        EXPECT_EQ(m.log(), (std::vector<Call>{{table[state], doubled, doubled, kSlot}}));
      }
      EXPECT_EQ(m.field(wram::Sprite_State, kSlot), state);
      // From the pattern: the dispatch itself changes nothing.
      actor(mn, state, true);
      qel_test::expect_declared_changes(h, run_frame(h, m, mn.entry, kSlot), {});
    }
  }
  // Type 0x08: one step of its own animation and nothing else.
  DiffHarness h;
  place(h, kMains[0]);
  m = Machine{};
  m.set_field(wram::Sprite_Type, kSlot, 0x0008);
  m.set_field(wram::Sprite_Pose, kSlot, 0x0040);
  run_frame(h, m, kType08Main, kSlot);
  ASSERT_EQ(m.log().size(), 1u);
  EXPECT_EQ(m.log()[0].tag, kTagAnim);
  EXPECT_EQ(m.field(wram::Sprite_Pose, kSlot), 0x0041);
  // From the pattern: only the animation step's pose.
  m = Machine{};
  m.fill_with_pattern();
  m.set_field(wram::Sprite_Type, kSlot, 0x0008);
  m.set_field(wram::Sprite_Pose, kSlot, 0x0040);
  qel_test::expect_declared_changes(h, run_frame(h, m, kType08Main, kSlot),
                                    {.results = {qel_test::field_cells(wram::Sprite_Pose, kSlot)}});
}

// A state word that names none of the known routines still runs, in the
// interpreter, with the stated entry registers; a frame deadline reached
// there yields with that word as the resume address, and every cut ends as
// the whole frame.
TEST_F(DispatchMainsTest, ForeignStateWordRunsInTheInterpreterAndYieldsThere) {
  for (const Main& mn : kMains) {
    SCOPED_TRACE(mn.what);
    DiffHarness h;
    place(h, mn);
    const uint16_t state = 1;
    h.place(table_source(static_cast<uint16_t>(mn.table + 2 * state), {kForeign}));
    actor(mn, state);
    Machine start = m;
    run_frame(h, m, mn.entry, kSlot);
    EXPECT_EQ(m.log(), (std::vector<Call>{{kForeign, 2, 2, kSlot}}));
    m = start;
    const std::vector<uint32_t> yields = cut_frame(h, m, mn.entry, kSlot);
    EXPECT_TRUE(has(yields, mn.entry));
    EXPECT_TRUE(has(yields, 0xBF0000u | kForeign));
  }
}

// Frame deadlines through a dispatch to a known state routine end as the
// whole frame; the body yields at its entry.
TEST_F(DispatchMainsTest, DeadlineCutsEndAsTheWholeFrame) {
  for (const Main& mn : kMains) {
    SCOPED_TRACE(mn.what);
    DiffHarness h;
    place(h, mn);
    actor(mn, 0);
    EXPECT_TRUE(has(cut_frame(h, m, mn.entry, kSlot), mn.entry));
  }
}

struct Dispatcher {
  const char* name;
  uint32_t address;
  RecompBody dispatcher;
};
const Dispatcher kDispatchers[] = {
    {"QEL1_NorSpr09_Horno_Main", kBuddyMain, QEL1_NorSpr09_Horno_Main},
    {"QEL1_NorSpr18_AnimalBuddyBox_Main", kCrateMain, QEL1_NorSpr18_AnimalBuddyBox_Main},
    {"QEL1_NorSpr22_SteelKeg_Main", kKegMain, QEL1_NorSpr22_SteelKeg_Main},
    {"QEL1_NorSpr38_BarrelCannon_Main", kCannonMain, QEL1_NorSpr38_BarrelCannon_Main},
    {"QEL1_NorSpr08_UnknownSprite_Main", kType08Main, QEL1_NorSpr08_UnknownSprite_Main},
    {"QEL1_NorSpr2B_ZTBarrelLetters_Main", kLettersMain, QEL1_NorSpr2B_ZTBarrelLetters_Main},
    {"CODE_BFD37B", kCrateHit, CODE_BFD37B},
    {"CODE_BFD39F", kCrateResting, CODE_BFD39F},
    {"CODE_BFD3B0", kCrateAnimOnly, CODE_BFD3B0},
    {"CODE_BFD3B5", kCrateAnimGone, CODE_BFD3B5},
    {"CODE_BFD3BE", kCrateMoving, CODE_BFD3BE},
    {"CODE_BFD3F3", kCrateWindow, CODE_BFD3F3},
    {"CODE_BFD42B", kCrateLanding, CODE_BFD42B},
};

TEST(BuddyBarrelRoutines, EveryRoutineHasItsRecordWithItsM0X0Body) {
  qel_test::expect_m0x0_records(kDispatchRoutines);
  qel_test::expect_m0x0_records(kLetterRoutines);
  qel_test::expect_m0x0_records(kCrateRoutines);
}

// A main (or any routine here) entered with m or x set, which only its
// plain-named entry allows, runs entirely in the interpreter.
TEST(BuddyBarrelRoutines, MainEnteredWithNarrowWidthsRunsEntirelyInTheInterpreter) {
  for (const Dispatcher& r : kDispatchers) {
    qel_test::reset_runtime();
    qel_test::expect_dispatcher_interprets_narrow_widths(r.dispatcher, r.address);
  }
}

TEST(BuddyBarrelRoutines, LeakedYieldEndsTheProcessNamingTheRoutine) {
  for (const Dispatcher& r : kDispatchers) {
    qel_test::reset_runtime();
    qel_test::expect_leaked_yield_ends_the_process(r.dispatcher, r.address, r.name);
  }
}

}  // namespace
