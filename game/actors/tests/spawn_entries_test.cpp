// Spawn entry points of bank $B5: where each takes its slot from, the
// fields it clears (every other field of the slot keeps what the previous
// actor left, apart from what the allocator and the template write), its
// results, and its failures, which write nothing into the actor table.
#include "game/actors/tests/actors_fixture.h"
#include "testsupport/declared_changes.h"

#include <map>
#include <set>

namespace {

using namespace actors_test;

constexpr uint16_t kTemplate = 0x9400;
constexpr uint16_t kType = 0x0021;

uint16_t stale(uint16_t base, uint16_t slot) { return static_cast<uint16_t>(base * 3 + slot * 0x0101 + 1); }

// Every word of the table holds a stale value; slots in `occupied` have a
// type; the two players hold X 2 and X 4.
void stale_world(const std::vector<std::pair<uint16_t, uint16_t>>& occupied) {
  for (uint16_t base : wram::kSpriteSlotFieldBases) {
    const bool long_array = base == wram::Sprite_XPos || base == wram::Sprite_YPos || base == wram::Sprite_OamAttr ||
                            base == wram::Sprite_Type || base == wram::Sprite_State || base == wram::Sprite_Var1375 ||
                            base == wram::Sprite_Var13E9;
    for (uint16_t x = 0; x < (long_array ? 116 : 52); x += 2) set_field(base, x, stale(base, x));
  }
  for (uint16_t x = 0; x < 116; x += 2) set_field(wram::Sprite_Type, x, 0);
  for (const auto& [first, end] : occupied) {
    for (uint16_t x = first; x < end; x += 2) set_field(wram::Sprite_Type, x, static_cast<uint16_t>(0x40 + x));
  }
}

Template spawn_template() {
  Template t(kTemplate);
  t.store(wram::Sprite_Type, kType).store(wram::Sprite_State, 0x0007).command(kEnd2, {}, 0xC3);
  return t;
}

struct Entry {
  const char* name;
  uint32_t address;
  uint16_t slot;                 // the slot it hands out in the world below
  bool full;                     // Sprite_Source := $8000
  std::vector<uint16_t> cleared;  // besides the allocator's
  int blocks;                    // graphics blocks claimed for it
};

const uint16_t kClears52[] = {wram::Sprite_Var123D, wram::Sprite_Var11D5, wram::Sprite_HitEvent, wram::Sprite_Var11A1};

std::vector<Entry> entries() {
  const std::vector<uint16_t> c52(std::begin(kClears52), std::end(kClears52));
  std::vector<uint16_t> c52_pose = c52;
  c52_pose.push_back(wram::Sprite_DisplayedPose);
  return {
      {"low", kSpawnLow, 6, true,
       {wram::Sprite_HitEvent, wram::Sprite_Var11A1, wram::Sprite_Var109D, wram::Sprite_Pose,
        wram::Sprite_DisplayedPose},
       0},
      {"high", kSpawnHigh, 34, true, {wram::Sprite_HitEvent, wram::Sprite_Var11A1, wram::Sprite_Var123D}, 0},
      {"high with a block", kSpawnHighBlock, 34, true, c52_pose, 1},
      {"light", kSpawnLight, 56, false, {}, 0},
      {"low with three blocks", kSpawnLowRun, 6, true, c52_pose, 3},
      {"low with a block", kSpawnLowBlock, 6, true, c52_pose, 1},
      {"the slot in DP $86", kSpawnInSlot, 12, false, c52, 0},
  };
}

MachineOutcome spawn(uint32_t entry, std::vector<std::pair<uint16_t, uint16_t>> occupied, uint16_t blocks_taken = 0,
                     uint16_t new_slot = 12, uint8_t db = 0x80, DiffHarness* patterned = nullptr) {
  const Template t = spawn_template();
  return run_against_interpreter([t](DiffHarness& h) { t.place(h); },
                                 [=](CpuState& c) {
                                   stale_world(occupied);
                                   for (int b = 0; b < 16; ++b) {
                                     set16(static_cast<uint16_t>(wram::Sprite_GfxSlots + 2 * b),
                                           (blocks_taken >> b & 1) ? 0x00EE : 0);
                                   }
                                   set16(wram::Sprite_NewSlot, new_slot);
                                   set16(wram::Sprite_CurrentSlot, 2);
                                   c.y = kTemplate;
                                   c.a = 0x7777;
                                   c.db = db;
                                 },
                                 entry, {.call_kind = kCallKindJsl, .patterned = patterned != nullptr}, patterned);
}

const std::vector<std::pair<uint16_t, uint16_t>> kWorld = {{2, 6}, {30, 34}, {52, 56}};

TEST(SpawnEntries, EachEntryClearsItsFieldsAndRunsTheTemplateOnItsSlot) {
  for (const Entry& e : entries()) {
    SCOPED_TRACE(e.name);
    // Bodies placed here, so that the run from the pattern can be checked.
    DiffHarness h;
    place_actor_code(h);
    spawn_template().place(h);
    add_actor_routines(h);
    const MachineOutcome o = spawn(e.address, kWorld, 0, 12, 0x80, &h);
    // From the pattern: the new slot's fields, the blocks it claims, the
    // slot in DP $86; "dp $4C, $4E, $50, $76, $78 and $8C are scratch".
    qel_test::DeclaredChanges d{.results = {qel_test::wram_cells(wram::Sprite_GfxSlots, 32),
                                            qel_test::wram_cells(wram::Sprite_NewSlot)},
                                .scratch = {qel_test::dp_cells(0x4C, 6), qel_test::dp_cells(0x76, 4),
                                            qel_test::dp_cells(0x8C)}};
    for (uint16_t base : wram::kSpriteSlotFieldBases) d.results.push_back(qel_test::field_cells(base, e.slot));
    qel_test::expect_declared_changes(h, o, d);
    EXPECT_EQ(o.flag_c, 0);
    EXPECT_EQ(o.a, 0);
    EXPECT_EQ(o.d, 0);
    EXPECT_EQ(o.db, 0xB5);
    EXPECT_EQ(o.y, kTemplate + 8);  // the command word that ended the template
    EXPECT_EQ(o.x, 2 * command_number(kEnd2));
    EXPECT_EQ(word(o, wram::Sprite_NewSlot), e.slot);
    // Every field of the new slot: what the allocator, the entry and the
    // template wrote, otherwise the stale value.
    std::map<uint16_t, uint16_t> written;
    for (uint16_t base : e.cleared) written[base] = 0;
    if (e.full) written[wram::Sprite_Source] = wram::kSpriteSourceNone;
    written[wram::Sprite_Type] = kType;
    written[wram::Sprite_State] = 7;
    const int first_block = 15 - e.blocks;
    if (e.blocks > 0) {
      written[wram::Sprite_OamAttr] =
          static_cast<uint16_t>((stale(wram::Sprite_OamAttr, e.slot) & 0xFE00) | first_block * 32);
    }
    const bool light = e.slot >= 52;
    for (uint16_t base : wram::kSpriteSlotFieldBases) {
      if (light && field(o, base, e.slot) != stale(base, e.slot) && !written.count(base)) {
        // Short arrays do not reach light slots: the word belongs to the next array.
        continue;
      }
      const auto w = written.find(base);
      EXPECT_EQ(field(o, base, e.slot), w != written.end() ? w->second : stale(base, e.slot)) << std::hex << base;
    }
    for (int b = 4; b <= 14; ++b) {
      const bool claimed = e.blocks > 0 && b >= first_block;
      EXPECT_EQ(word(o, static_cast<uint16_t>(wram::Sprite_GfxSlots + 2 * b)), claimed ? e.slot : 0) << b;
    }
    // The slots of the world keep everything.
    for (uint16_t base : {wram::Sprite_Source, wram::Sprite_HitEvent, wram::Sprite_DisplayedPose}) {
      EXPECT_EQ(field(o, base, 4), stale(base, 4));
      EXPECT_EQ(field(o, base, 30), stale(base, 30));
    }
  }
}

// No slot (or no block for the entries that claim one): carry set, A = 0,
// D = 0, the caller's data bank, nothing written in the table; DP $86 is 0,
// or the slot found when only the block was missing, whose Source and pose
// words were written but whose type is still 0.
TEST(SpawnEntries, FailuresReportTheCarryAndWriteNothingElse) {
  struct Case {
    const char* what;
    uint32_t entry;
    std::vector<std::pair<uint16_t, uint16_t>> occupied;
    uint16_t blocks_taken;
    uint16_t dp86;
  };
  const Case cases[] = {
      {"low full", kSpawnLow, {{2, 30}}, 0, 0},
      {"high full", kSpawnHigh, {{30, 52}}, 0, 0},
      {"high full, with a block", kSpawnHighBlock, {{30, 52}}, 0, 0},
      {"high, no block", kSpawnHighBlock, kWorld, 0x7FF0, 34},
      {"light full", kSpawnLight, {{52, 116}}, 0, 0},
      {"low full, three blocks", kSpawnLowRun, {{2, 30}}, 0, 0},
      {"low, no run of three", kSpawnLowRun, kWorld, 0x5550, 6},
      {"low full, with a block", kSpawnLowBlock, {{2, 30}}, 0, 0},
      {"low, no block", kSpawnLowBlock, kWorld, 0x7FF0, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const MachineOutcome o = spawn(c.entry, c.occupied, c.blocks_taken, 0x3333, 0x7E);
    EXPECT_EQ(o.flag_c, 1);
    EXPECT_EQ(o.a, 0);
    EXPECT_EQ(o.d, 0);
    EXPECT_EQ(o.db, 0x7E);
    EXPECT_EQ(o.s, 0x01FF);
    EXPECT_EQ(word(o, wram::Sprite_NewSlot), c.dp86);
    for (uint16_t base : wram::kSpriteSlotFieldBases) {
      for (uint16_t x = 0; x < 52; x += 2) {
        uint16_t expected = base == wram::Sprite_Type ? 0 : stale(base, x);
        for (const auto& [first, end] : c.occupied) {
          if (base == wram::Sprite_Type && x >= first && x < end) expected = static_cast<uint16_t>(0x40 + x);
        }
        if (x == c.dp86 && x != 0 && base == wram::Sprite_Source) expected = wram::kSpriteSourceNone;
        if (x == c.dp86 && x != 0 && base == wram::Sprite_DisplayedPose) expected = 0;
        ASSERT_EQ(field(o, base, x), expected) << std::hex << base << " + " << x;
      }
    }
    for (int b = 0; b < 16; ++b) {
      EXPECT_EQ(word(o, static_cast<uint16_t>(wram::Sprite_GfxSlots + 2 * b)), (c.blocks_taken >> b & 1) ? 0x00EE : 0);
    }
  }
}

// The margin proxies' way in: the slot already in DP $86 (50) with the data
// bank on work RAM; the template reads bank $B5 all the same.
TEST(SpawnEntries, SlotInDirectPageWithAnyDataBank) {
  const MachineOutcome o = spawn(kSpawnInSlot, kWorld, 0, 50, 0x7E);
  EXPECT_EQ(o.flag_c, 0);
  EXPECT_EQ(field(o, wram::Sprite_Type, 50), kType);
  EXPECT_EQ(field(o, wram::Sprite_Var123D, 50), 0);
  EXPECT_EQ(field(o, wram::Sprite_Source, 50), stale(wram::Sprite_Source, 50));
  EXPECT_EQ(o.db, 0xB5);
}

// Deadlines anywhere in a spawn end as the whole spawn; a cut right at the
// start yields at the entry point, and later cuts at the known addresses
// further on (allocator entries, the interpreter's routines, return points).
TEST(SpawnEntries, DeadlinesInsideASpawnEndAsTheWholeSpawn) {
  DiffHarness h;
  place_actor_code(h);
  add_actor_routines(h);
  Template t(kTemplate);
  t.store(wram::Sprite_Type, kType).command(kFlipH).command(kPalette, {0x8A40}).command(kAnim, {5});
  t.command(kGraphics, {kType + 1, 0xC000, 0x0400}).store(wram::Sprite_XPos, 0x0120).end();
  t.place(h);
  h.on_start([](CpuState& c) {
    stale_world(kWorld);
    for (int b = 0; b < 16; ++b) set16(static_cast<uint16_t>(wram::Sprite_GfxSlots + 2 * b), 0);
    set16(wram::NorSpr_GraphicsDMAFill, 0);
    for (int n = 0; n < 8; ++n) set16(static_cast<uint16_t>(wram::Sprite_PaletteIds + 2 * n), 0);
    qel_test::clear_live_log();
    c.y = kTemplate;
  });
  std::vector<uint64_t> offsets;
  for (uint64_t at = 0; at < 200; at += 8) offsets.push_back(at);
  for (uint64_t at = 200; at < 6000; at += 97) offsets.push_back(at);
  const std::vector<uint32_t> yields = expect_same_when_cut(h, kSpawnLowBlock, offsets, {.call_kind = kCallKindJsl});
  std::set<uint32_t> seen(yields.begin(), yields.end());
  for (const uint32_t known : {0xB5804Cu, 0xBDF3F3u, 0xBDF3A2u, 0xBDF346u, 0xB58050u, 0xB58060u, 0xB5806Eu,
                               0xB58064u, 0xB5806Au, 0xB5806Cu, 0xB580F7u, 0xB58136u, 0xBDF1F0u, 0xB580BCu}) {
    EXPECT_TRUE(seen.count(known)) << std::hex << known;
  }
}

}  // namespace
