// Eviction for graphics blocks and the type-hiding step: each routine
// against the interpreter on the listing's bytes, cut by deadlines at its
// given blocks; which actor is evicted (the lowest priority of slots 6-50,
// the lowest slot among equals, nobody at exactly $30), what the caller's
// direct page and data bank keep, and which types the hiding zeroes and
// saves, all checked against a model of the stated rules. The block
// counter, the release and the player-slot query are logging stubs.
#include "game/actors/actors_eviction.bodies.h"
#include "game/actors/actors_eviction.image.h"
#include "game/actors/actors_release.bodies.h"
#include "game/actors/actors_release.image.h"
#include "game/actors/tests/actors_fixture.h"
#include "testsupport/declared_changes.h"
#include "game/tests/dispatch_records.h"

#include <algorithm>
#include <array>
#include <random>

namespace {

using namespace actors_test;

const qel_test::RoutineRow kEvictionRoutines[] = {
#include "game/actors/actors_eviction.routine_rows.inc"
};
const qel_test::RoutineRow kReleaseRows[] = {
#include "game/actors/actors_release.routine_rows.inc"
};

constexpr uint32_t kLongEntry = 0xBF8148, kFreeBlockTest = 0xBF814C, kEvict = 0xBF80F0, kHide = 0xBF845A;
constexpr uint32_t kFlagsTable = 0xBF8179;  // the flags word of type t at + 4 t
constexpr uint16_t kNoFreeBlock = 0x1F10;   // bit 0: the counter stub answers "none free"
constexpr int kTypes = 0x79;

// The flags word of each type in the synthetic main table: the priority in
// bits 0-5, the keep bit 6, bit 7 and high bits as noise the services must
// ignore.
uint16_t flags_of(int type) {
  const uint16_t priority = static_cast<uint16_t>((type * 37 + 11) % 64);
  const uint16_t keep = (type % 3 == 0) ? 0x40 : 0;
  const uint16_t noise = static_cast<uint16_t>((type & 1) ? 0x8A80 : 0x0100);
  return static_cast<uint16_t>(noise | keep | priority);
}
int priority_of(int type) { return flags_of(type) & 0x3F; }
bool keeps(int type) { return (flags_of(type) & 0x40) != 0; }
// A type with the priority p (every priority 0-63 is some type's).
int type_with_priority(int p) {
  for (int t = 1; t < kTypes; ++t) {
    if (priority_of(t) == p) return t;
  }
  throw std::runtime_error("no type with that priority");
}

std::vector<qel_test::Stub> stubs() {
  using qel_test::Stub;
  return {
      // the block counter: the carry set when none is free
      Stub{.at = 0xBDF36E, .work = " LDY #$0006; LDA $1F10; LSR A; LDA #$0000; TAX"},
      // the release of the actor in DP $82: A, Y and the flags changed, X left
      // holding the slot, DP $82 not changed
      Stub{.at = 0xBDF476,
           .logs = {qel_test::log_dp(0x82)},
           .work = " LDX $82; STZ $0D45,X; LDA #$9999; STA $84; STA $86",
           .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry},
      // the slot offset of the character under control
  };
}

// The slot offset of the character under control, in place.
std::string pick_source() {
  return R"(
    org $80:9B9C
    LDA #$9B9C; JSL $C0:0200
    LDY #$0002; LDA $056F; CMP #$0002; BNE pick_done
    LDY #$0004
    pick_done: LDA #$7777; RTL
  )";
}

void place_eviction_code(DiffHarness& h) {
  h.place(qel_listing::actors_eviction);
  qel_test::place_stubs(h, stubs());
  h.place(word_logger_source());
  h.place(pick_source());
  for (int t = 0; t < kTypes; ++t) h.rom().put16(kFlagsTable + 4u * t, flags_of(t));
}

class EvictionTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    place_eviction_code(h);
    qel_test::add_routines(h, kEvictionRoutines);
  }
  MachineOutcome run(uint32_t entry, std::function<void(CpuState&)> start, uint8_t kind) {
    return boot_test::run_against_code(h, place_eviction_code, std::move(start), entry,
                                       {.call_kind = kind, .patterned = patterned});
  }
  bool patterned = false;  // run from the pattern (the cases that declare their changes)
};

// The types of slots 0-50 (index = slot offset / 2).
using Slots = std::array<uint16_t, 26>;

void set_slots(const Slots& types) {
  for (int i = 0; i < 26; ++i) set_field(wram::Sprite_Type, static_cast<uint16_t>(2 * i), types[i]);
}

// The stated choice: the smallest priority among the live slots 6-50, the
// lowest slot among equals; nobody when none lives or the smallest is $30.
struct Choice {
  uint16_t lowest = 0x7F, slot = 0;
  bool evicts() const { return slot != 0 && lowest != 0x30; }
};
Choice choose(const Slots& types) {
  Choice c;
  for (uint16_t x = 6; x <= 50; x += 2) {
    const uint16_t t = types[x / 2];
    if (t != 0 && priority_of(t) < c.lowest) {
      c.lowest = static_cast<uint16_t>(priority_of(t));
      c.slot = x;
    }
  }
  return c;
}

Slots slots_with(std::initializer_list<std::pair<uint16_t, int>> live) {
  Slots s{};
  for (const auto& [slot, type] : live) s[slot / 2] = static_cast<uint16_t>(type);
  return s;
}

std::vector<Slots> eviction_cases() {
  const int p12 = type_with_priority(0x12), p05 = type_with_priority(0x05), p30 = type_with_priority(0x30),
            p31 = type_with_priority(0x31), p3F = type_with_priority(0x3F), p00 = type_with_priority(0x00),
            p2F = type_with_priority(0x2F);
  std::vector<Slots> cases = {
      slots_with({{6, p12}, {8, p05}, {10, p05}}),                      // slot 8
      slots_with({{6, p30}, {20, p30}, {50, p30}}),                     // all at $30: nobody
      slots_with({{6, p31}, {12, p30}, {50, p3F}}),                     // $30 and more: nobody
      slots_with({{6, p3F}, {30, p31}, {50, p31}}),                     // all above: slot 30
      slots_with({{2, p00}, {4, p00}}),                                 // only the players: nobody
      slots_with({{2, p00}, {4, p00}, {50, p3F}}),                      // the last slot
      slots_with({{6, p2F}, {8, p30}}),                                 // $2F below $30 goes
      slots_with({{48, p00}, {6, p00}}),                                // equal lowest: slot 6
      Slots{},                                                          // nobody at all
  };
  std::mt19937 rng(7);
  for (int i = 0; i < 12; ++i) {
    Slots s{};
    for (int k = 1; k < 26; ++k) s[k] = (rng() % 3 == 0) ? 0 : static_cast<uint16_t>(1 + rng() % (kTypes - 1));
    cases.push_back(s);
  }
  return cases;
}

TEST_F(EvictionTest, NoFreeBlockEvictsTheLowestPriorityActor) {
  patterned = true;
  for (const Slots& types : eviction_cases()) {
    const Choice c = choose(types);
    for (const uint32_t entry : {kLongEntry, kFreeBlockTest}) {
      SCOPED_TRACE(testing::Message() << std::hex << entry << " chosen " << c.slot << " priority " << c.lowest);
      const MachineOutcome o = run(entry, [&](CpuState& st) {
        set_slots(types);
        set16(kNoFreeBlock, 1);
        set16(wram::Sprite_CurrentSlot, 0x0A0A);
        set16(wram::Player_CharIndex, 0x0002);
        set16(wram::Sprite_NewSlot, 0x0C0C);
        st.db = 0x7E;
      }, entry == kLongEntry ? kCallKindJsl : kCallKindJsr);
      std::vector<uint16_t> expected_log = {0xF36E};
      if (c.evicts()) expected_log.insert(expected_log.end(), {0xF476, c.slot});
      EXPECT_EQ(logged(o), expected_log);
      for (uint16_t x = 0; x <= 50; x += 2) {
        EXPECT_EQ(field(o, wram::Sprite_Type, x), c.evicts() && x == c.slot ? 0 : types[x / 2]) << x;
      }
      EXPECT_EQ(word(o, wram::Sprite_CurrentSlot), 0x0A0A);
      EXPECT_EQ(word(o, wram::Player_CharIndex), 0x0002);
      EXPECT_EQ(word(o, wram::Sprite_NewSlot), 0x0C0C);
      EXPECT_EQ(word(o, wram::Evict_LowestPriority), c.lowest);
      EXPECT_EQ(word(o, wram::Evict_ChosenSlot), c.slot);
      EXPECT_EQ(o.flag_c, 0);
      EXPECT_EQ(o.db, 0x7E);
      // The scan's words in dp $4C, $4E and $50, and the type word the
      // release stand-in clears.
      qel_test::DeclaredChanges d{.results = {qel_test::wram_cells(wram::Evict_LowestPriority),
                                              qel_test::wram_cells(wram::Evict_ChosenSlot),
                                              qel_test::wram_cells(wram::Evict_ScanSlot)}};
      if (c.evicts()) d.results.push_back(qel_test::field_cells(wram::Sprite_Type, c.slot));
      qel_test::expect_declared_changes(h, o, d);
    }
  }
}

TEST_F(EvictionTest, FreeBlockMeansNoScan) {
  const Slots types = eviction_cases()[0];
  const MachineOutcome o = run(kLongEntry, [&](CpuState&) {
    set_slots(types);
    set16(kNoFreeBlock, 0);
    set16(wram::Evict_LowestPriority, 0x4C4C);
    set16(wram::Evict_ChosenSlot, 0x4E4E);
    set16(wram::Evict_ScanSlot, 0x5050);
  }, kCallKindJsl);
  EXPECT_EQ(logged(o), std::vector<uint16_t>{0xF36E});
  EXPECT_EQ(word(o, wram::Evict_LowestPriority), 0x4C4C);
  EXPECT_EQ(word(o, wram::Evict_ChosenSlot), 0x4E4E);
  EXPECT_EQ(word(o, wram::Evict_ScanSlot), 0x5050);
  EXPECT_EQ(field(o, wram::Sprite_Type, 8), types[4]);
  EXPECT_EQ(o.flag_c, 0);
}

// The eviction alone leaves the data bank on $BF for its caller.
TEST_F(EvictionTest, EvictionLeavesTheDataBankOnBF) {
  const MachineOutcome o = run(kEvict, [](CpuState& st) {
    set_slots(eviction_cases()[0]);
    st.db = 0x7E;
  }, kCallKindJsr);
  EXPECT_EQ(o.db, 0xBF);
  EXPECT_EQ(o.flag_c, 0);
  EXPECT_EQ(logged(o), (std::vector<uint16_t>{0xF476, 8}));
}

TEST_F(EvictionTest, DeadlinesAtTheGivenBlocksEndAsTheWholeRun) {
  h.on_start([](CpuState&) {
    set_slots(eviction_cases()[0]);
    set16(kNoFreeBlock, 1);
  });
  const std::vector<uint32_t> yields =
      qel_test::cut_all_through(h, kLongEntry, {.cuts = 250}, {.call_kind = kCallKindJsl});
  for (const uint32_t a : {0xBF8148u, 0xBF814Cu, 0xBF8150u, 0xBF8153u, 0xBF80F0u, 0xBF80FCu, 0xBF8101u, 0xBF8111u,
                           0xBF8117u, 0xBF8119u, 0xBF8120u, 0xBF8124u, 0xBF812Cu, 0xBF813Bu, 0xBF8157u, 0xBF814Bu}) {
    EXPECT_NE(std::find(yields.begin(), yields.end(), a), yields.end()) << std::hex << a;
  }
  h.on_start([](CpuState&) {
    set_slots(eviction_cases()[1]);
    set16(kNoFreeBlock, 1);
  });
  const std::vector<uint32_t> none = qel_test::cut_all_through(h, kFreeBlockTest, {.cuts = 250});
  EXPECT_NE(std::find(none.begin(), none.end(), 0xBF8146u), none.end());
  h.on_start([](CpuState&) { set16(kNoFreeBlock, 0); });
  const std::vector<uint32_t> free = qel_test::cut_all_through(h, kFreeBlockTest, {.cuts = 100, .dense = 150});
  EXPECT_NE(std::find(free.begin(), free.end(), 0xBF8152u), free.end());
}

// ---- type hiding ----

struct Hiding {
  Slots types;
  uint16_t current_player;  // Game_CurrentPlayer
  uint16_t held[2];         // Player_HeldActorSlot of characters 0 and 2
};

TEST_F(EvictionTest, HidingZeroesTypesWithoutTheKeepBitAndSavesThem) {
  const int keep_type = 3, hide_type = 4, other_hide = 5;
  ASSERT_TRUE(keeps(keep_type));
  ASSERT_FALSE(keeps(hide_type));
  ASSERT_FALSE(keeps(other_hide));
  std::vector<Hiding> cases = {
      // The held actor (slot 10) keeps its hidden type; slot 12 of that type reads 0.
      {slots_with({{2, 1}, {4, 2}, {10, hide_type}, {12, hide_type}, {14, keep_type}, {16, other_hide}}), 1, {10, 14}},
      // The second character is under control: its held actor, slot 14.
      {slots_with({{10, hide_type}, {12, hide_type}, {14, other_hide}, {50, keep_type}}), 2, {10, 14}},
      // Nothing held: nobody gets a type back.
      {slots_with({{6, hide_type}, {8, keep_type}, {50, other_hide}}), 1, {0, 0}},
      // An out-of-range current player counts as the first.
      {slots_with({{6, hide_type}, {8, hide_type}}), 7, {8, 6}},
      // The held actor keeps a type with the keep bit as well.
      {slots_with({{6, keep_type}, {8, hide_type}}), 1, {6, 0}},
  };
  std::mt19937 rng(11);
  for (int i = 0; i < 6; ++i) {
    Hiding c{};
    for (int k = 1; k < 26; ++k) c.types[k] = (rng() % 4 == 0) ? 0 : static_cast<uint16_t>(1 + rng() % (kTypes - 1));
    c.current_player = static_cast<uint16_t>(rng() % 3);
    c.held[0] = static_cast<uint16_t>(2 * (3 + rng() % 23));
    c.held[1] = static_cast<uint16_t>(2 * (rng() % 26));
    cases.push_back(c);
  }
  patterned = true;
  for (const Hiding& c : cases) {
    const int character = c.current_player == 2 ? 1 : 0;
    const uint16_t held = c.held[character];
    SCOPED_TRACE(testing::Message() << "player " << c.current_player << " held " << held);
    const MachineOutcome o = run(kHide, [&](CpuState& st) {
      set_slots(c.types);
      for (uint16_t x = 52; x <= 114; x += 2) set_field(wram::Sprite_Type, x, static_cast<uint16_t>(hide_type));
      for (uint16_t x = 0; x <= 50; x += 2) set_field(wram::Sprite_SavedType, x, 0xEEEE);
      set16(wram::Level_StatusFlags, 0xFDFF);  // every bit but 9
      set16(wram::Game_CurrentPlayer, c.current_player);
      set16(wram::Player_HeldActorSlot, c.held[0]);
      set16(wram::Player_HeldActorSlot + 2, c.held[1]);
      st.db = 0x7E;
    }, kCallKindJsl);
    EXPECT_EQ(logged(o), std::vector<uint16_t>{0x9B9C});
    for (uint16_t x = 0; x <= 50; x += 2) {
      const uint16_t t = c.types[x / 2];
      if (x < 6) {
        EXPECT_EQ(field(o, wram::Sprite_Type, x), t) << x;
        EXPECT_EQ(field(o, wram::Sprite_SavedType, x), 0xEEEE) << x;
        continue;
      }
      const bool shown = t != 0 && (keeps(t) || x == held);
      EXPECT_EQ(field(o, wram::Sprite_Type, x), shown ? t : 0) << x;
      EXPECT_EQ(field(o, wram::Sprite_SavedType, x), t) << x;
    }
    for (uint16_t x = 52; x <= 114; x += 2) EXPECT_EQ(field(o, wram::Sprite_Type, x), hide_type) << x;
    EXPECT_EQ(word(o, wram::Hiding_HeldSlot), held);
    EXPECT_EQ(word(o, wram::Hiding_HeldType), c.types[held / 2]);
    EXPECT_EQ(o.db, 0xBF);
    // The types and saved types of slots 6-50, the held slot and its type.
    qel_test::expect_declared_changes(
        h, o,
        {.results = {qel_test::wram_cells(wram::Sprite_Type + 6, 46), qel_test::wram_cells(wram::Sprite_SavedType + 6, 46),
                     qel_test::wram_cells(wram::Hiding_HeldSlot), qel_test::wram_cells(wram::Hiding_HeldType)}});
  }
}

TEST_F(EvictionTest, HidingDoesNothingWhileActorsAreSuspended) {
  const Slots types = slots_with({{6, 4}, {8, 5}, {10, 3}});
  const MachineOutcome o = run(kHide, [&](CpuState& st) {
    set_slots(types);
    for (uint16_t x = 0; x <= 50; x += 2) set_field(wram::Sprite_SavedType, x, 0xEEEE);
    set16(wram::Level_StatusFlags, 0x0200);
    set16(wram::Player_HeldActorSlot, 6);
    set16(wram::Hiding_HeldSlot, 0x4C4C);
    st.db = 0x7E;
  }, kCallKindJsl);
  EXPECT_TRUE(logged(o).empty());
  for (uint16_t x = 0; x <= 50; x += 2) {
    EXPECT_EQ(field(o, wram::Sprite_Type, x), types[x / 2]) << x;
    EXPECT_EQ(field(o, wram::Sprite_SavedType, x), 0xEEEE) << x;
  }
  EXPECT_EQ(word(o, wram::Hiding_HeldSlot), 0x4C4C);
  EXPECT_EQ(o.db, 0x7E);
}

TEST_F(EvictionTest, HidingDeadlinesAtTheGivenBlocksEndAsTheWholeRun) {
  std::vector<uint64_t> offsets;
  for (uint64_t o = 0; o <= 10000; o += 40) offsets.push_back(o);
  for (const uint16_t held : {0, 8}) {
    h.on_start([held](CpuState&) {
      set_slots(slots_with({{6, 4}, {8, 5}, {10, 3}}));
      set16(wram::Game_CurrentPlayer, 1);
      set16(wram::Player_HeldActorSlot, held);
    });
    const std::vector<uint32_t> yields = expect_same_when_cut(h, kHide, offsets, {.call_kind = kCallKindJsl});
    std::vector<uint32_t> blocks = {0xBF845A, 0xBF8463, 0xBF8469, 0xBF8479, 0xBF848A, 0xBF848D, 0xBF8494, 0xBF849D};
    if (held != 0) blocks.push_back(0xBF8498);
    for (const uint32_t a : blocks) EXPECT_NE(std::find(yields.begin(), yields.end(), a), yields.end()) << std::hex << a;
  }
  h.on_start([](CpuState&) { set16(wram::Level_StatusFlags, 0x0200); });
  const std::vector<uint32_t> skipped = expect_same_when_cut(h, kHide, {0, 40, 80}, {.call_kind = kCallKindJsl});
  EXPECT_NE(std::find(skipped.begin(), skipped.end(), 0xBF8462u), skipped.end());
}

// With the real block counter, release and claim: every one of the eleven
// blocks is taken by an actor of slots 6-26; the eviction frees the block
// and the palette reference of the lowest-priority actor, and a claim for
// a new actor then gets that block. Through the bodies and wholly in the
// interpreter alike.
void place_with_slot_code(DiffHarness& h) {
  place_actor_code(h);
  h.place(qel_listing::actors_release);
  h.place(qel_listing::actors_eviction);
  for (int t = 0; t < kTypes; ++t) h.rom().put16(kFlagsTable + 4u * t, flags_of(t));
}

TEST(EvictionWithSlotCode, EvictionFreesTheBlockThatTheNextClaimTakes) {
  qel_test::reset_runtime();
  DiffHarness h;
  place_with_slot_code(h);
  add_actor_routines(h);
  qel_test::add_routines(h, kReleaseRows);
  qel_test::add_routines(h, kEvictionRoutines);
  const int victim_slot = 14, victim_block = 8;  // slot 6 + 2k owns block 4 + k
  const auto start = [&](CpuState&) {
    for (int k = 0; k < 11; ++k) {
      const uint16_t slot = static_cast<uint16_t>(6 + 2 * k);
      const int block = 4 + k;
      const int type = type_with_priority(slot == victim_slot ? 0x02 : 0x20 + k);
      set_field(wram::Sprite_Type, slot, static_cast<uint16_t>(type));
      set_field(wram::Sprite_OamAttr, slot, static_cast<uint16_t>((k % 4) << 9 | block * 32));
      set16(static_cast<uint16_t>(wram::Sprite_GfxSlots + 2 * block), slot);
    }
    for (int n = 0; n < 8; ++n) {
      set16(static_cast<uint16_t>(wram::Sprite_PaletteIds + 2 * n), static_cast<uint16_t>(0x9000 + n));
      set16(static_cast<uint16_t>(wram::Sprite_PaletteCounts + 2 * n), 3);
    }
    set16(wram::Sprite_CurrentSlot, 0x0030);
  };
  const MachineOutcome o = boot_test::run_against_code(h, place_with_slot_code, start, kLongEntry, {.call_kind = kCallKindJsl});
  for (int k = 0; k < 11; ++k) {
    const uint16_t slot = static_cast<uint16_t>(6 + 2 * k);
    EXPECT_EQ(field(o, wram::Sprite_Type, slot) == 0, slot == victim_slot) << slot;
    EXPECT_EQ(word(o, static_cast<uint16_t>(wram::Sprite_GfxSlots + 2 * (4 + k))), slot == victim_slot ? 0 : slot) << slot;
  }
  const int victim_palette = ((victim_slot - 6) / 2) % 4;
  for (int n = 0; n < 4; ++n) {
    EXPECT_EQ(word(o, static_cast<uint16_t>(wram::Sprite_PaletteCounts + 2 * n)), n == victim_palette ? 2 : 3) << n;
  }
  EXPECT_EQ(word(o, wram::Sprite_CurrentSlot), 0x0030);

  // The next claim, for the actor of slot 30, takes the freed block.
  h.on_start(start);
  h.boot(kLongEntry, kCallKindJsl);
  ASSERT_EQ(call_native(CODE_BF8148_M0X0, kLongEntry, kCallKindJsl), 0u);
  g_cpu.x = 30;
  ASSERT_EQ(call_native(CODE_BDF346_M0X0, 0xBDF346), 0u);
  EXPECT_EQ(g_cpu.flag_c, 0);
  EXPECT_EQ(g_cpu.y, 2 * victim_block);
  EXPECT_EQ(qel_test::wram16(0x7E0000u + wram::Sprite_GfxSlots + 2 * victim_block), 30);
}

TEST(EvictionDispatchRecords, EveryRoutineHasItsRecordWithItsM0X0Body) {
  qel_test::expect_m0x0_records(kEvictionRoutines);
}

}  // namespace
