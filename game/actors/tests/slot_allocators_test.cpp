// Actor slot allocators and the allocators that also claim graphics blocks:
// the slot each hands out against "the lowest slot of the range whose type
// word is 0", and everything else in the actor table and the block table
// checked byte for byte against what each one writes in the original game.
#include "game/actors/tests/actors_fixture.h"

#include <set>

namespace {

using namespace actors_test;

constexpr uint16_t kTableFirst = 0x0A7D, kTableEnd = 0x1699;
constexpr uint16_t kSpriteLightSlotEnd = wram::kSpriteLightSlotEnd;

// Stale contents in every field of every slot: a slot handed out keeps them.
uint8_t stale(uint16_t address) { return static_cast<uint8_t>(address * 7 + 3); }

struct World {
  std::set<uint16_t> occupied;  // slot offsets whose type is not 0
  uint16_t taken_blocks = 0;    // bit b: block b taken
};

uint16_t block_marker(int b) { return static_cast<uint16_t>(0x0100 + b); }

// Writes the world into work RAM: stale bytes everywhere, type words by
// occupancy (entry 0 of the type array is 0, as no actor owns it), blocks.
void build(const World& w) {
  for (uint16_t a = kTableFirst; a < kTableEnd; ++a) qel_test::set_wram8(0x7E0000u + a, stale(a));
  for (uint16_t x = 0; x < kSpriteLightSlotEnd; x += 2) {
    set_field(wram::Sprite_Type, x, w.occupied.count(x) ? static_cast<uint16_t>(0x40 + x / 2) : 0);
  }
  for (int b = 0; b < 16; ++b) {
    set16(static_cast<uint16_t>(wram::Sprite_GfxSlots + 2 * b), (w.taken_blocks >> b & 1) ? block_marker(b) : 0);
  }
}

// The table bytes the original game expects: the world, plus what the call wrote.
struct Writes {
  uint16_t slot = 0;     // 0: no slot handed out
  bool source = false;   // Sprite_Source := $8000
  bool pose = false;     // Sprite_DisplayedPose := 0
  int block_low = -1;    // lowest block claimed
  int block_count = 0;
};

// The actor table's bytes, then the block table's.
std::vector<uint8_t> table_and_blocks(const std::vector<uint8_t>& ram) {
  std::vector<uint8_t> out;
  out.reserve(kTableEnd - kTableFirst + 32);
  for (uint16_t a = kTableFirst; a < kTableEnd; ++a) out.push_back(ram[a]);
  for (uint16_t a = wram::Sprite_GfxSlots; a < wram::Sprite_GfxSlots + 32; ++a) out.push_back(ram[a]);
  return out;
}

std::vector<uint8_t> expected_bytes(const World& w, const Writes& wr) {
  std::vector<uint8_t> ram(0x2000, 0);
  for (uint16_t a = kTableFirst; a < kTableEnd; ++a) ram[a] = stale(a);
  const auto put = [&ram](uint16_t a, uint16_t v) {
    ram[a] = static_cast<uint8_t>(v);
    ram[a + 1] = static_cast<uint8_t>(v >> 8);
  };
  for (uint16_t x = 0; x < kSpriteLightSlotEnd; x += 2) {
    put(static_cast<uint16_t>(wram::Sprite_Type + x), w.occupied.count(x) ? static_cast<uint16_t>(0x40 + x / 2) : 0);
  }
  for (int b = 0; b < 16; ++b) {
    put(static_cast<uint16_t>(wram::Sprite_GfxSlots + 2 * b), (w.taken_blocks >> b & 1) ? block_marker(b) : 0);
  }
  if (wr.source) put(static_cast<uint16_t>(wram::Sprite_Source + wr.slot), wram::kSpriteSourceNone);
  if (wr.pose) put(static_cast<uint16_t>(wram::Sprite_DisplayedPose + wr.slot), 0);
  if (wr.block_low >= 0) {
    const uint16_t at = static_cast<uint16_t>(wram::Sprite_OamAttr + wr.slot);
    const uint16_t attr = static_cast<uint16_t>(ram[at] | ram[at + 1] << 8);
    put(at, static_cast<uint16_t>((attr & 0xFE00) | wr.block_low * 32));
    for (int b = wr.block_low; b < wr.block_low + wr.block_count; ++b) {
      put(static_cast<uint16_t>(wram::Sprite_GfxSlots + 2 * b), wr.slot);
    }
  }
  return table_and_blocks(ram);
}

std::vector<uint8_t> actual_bytes(const MachineOutcome& o) { return table_and_blocks(o.wram); }

World with(std::initializer_list<std::pair<uint16_t, uint16_t>> ranges, uint16_t blocks = 0) {
  World w;
  for (const auto& [first, end] : ranges) {
    for (uint16_t x = first; x < end; x += 2) w.occupied.insert(x);
  }
  w.taken_blocks = blocks;
  return w;
}

uint16_t lowest_free(const World& w, uint16_t first, uint16_t end) {
  for (uint16_t x = first; x < end; x += 2) {
    if (!w.occupied.count(x)) return x;
  }
  return 0;
}

class SlotAllocatorTest : public ActorRoutineTest {
 protected:
  MachineOutcome run(uint32_t entry, const World& w, uint8_t kind, uint16_t a = 0x1111) {
    h.on_start([w, a](CpuState& c) {
      build(w);
      set16(wram::Sprite_NewSlot, 0x5555);
      c.a = a;
      c.y = 0x9ABC;
    });
    return qel_test::run_both(h, entry, {.call_kind = kind, .patterned = true});
  }
  // Outside the actor table and the block table (which the cases compare
  // byte for byte with what the text makes of the world) only the new slot
  // changes, and for a run of blocks the run claim's "Scratch: dp $4C
  // (blocks still to find) and dp $4E (blocks wanted)".
  void expect_only_the_tables(const MachineOutcome& o, bool run_claim = false) {
    qel_test::DeclaredChanges d{
        .results = {qel_test::wram_cells(wram::Sprite_NewSlot), qel_test::wram_cells(kTableFirst, kTableEnd - kTableFirst),
                    qel_test::wram_cells(wram::Sprite_GfxSlots, 32)}};
    if (run_claim) d.scratch = {qel_test::wram_cells(wram::GfxBlocks_RunLeft), qel_test::wram_cells(wram::GfxBlocks_RunWanted)};
    qel_test::expect_declared_changes(h, o, d);
  }
};

// Occupancy patterns used with every plain allocator.
std::vector<std::pair<const char*, World>> worlds() {
  return {
      {"the two players only", with({{2, 6}})},
      {"nothing taken", with({})},
      {"low slots full", with({{2, 30}})},
      {"high slots full, low and light free", with({{30, 52}})},
      {"light slots full", with({{52, 116}})},
      {"every slot but the last of each range", with({{2, 28}, {30, 50}, {52, 114}})},
      {"holes", with({{2, 12}, {14, 20}, {30, 44}, {46, 48}, {52, 100}})},
      {"everything", with({{2, 116}})},
  };
}

TEST_F(SlotAllocatorTest, PlainAllocatorsHandOutTheLowestFreeSlotOfTheirRange) {
  struct Allocator {
    const char* name;
    uint32_t near_entry, far_entry;
    uint16_t first, end;
    bool full;
  };
  const Allocator allocators[] = {{"low", 0xBDF3A2, 0xBDF39E, 2, 30, true},
                                  {"high", 0xBDF3C3, 0xBDF3BF, 30, 52, true},
                                  {"light", 0xBDF4A3, 0xBDF49F, 52, 116, false}};
  for (const Allocator& al : allocators) {
    for (const auto& [what, w] : worlds()) {
      for (const bool far : {false, true}) {
        SCOPED_TRACE(testing::Message() << al.name << (far ? " far, " : " near, ") << what);
        const MachineOutcome o = run(far ? al.far_entry : al.near_entry, w, far ? kCallKindJsl : kCallKindJsr);
        const uint16_t slot = lowest_free(w, al.first, al.end);
        EXPECT_EQ(word(o, wram::Sprite_NewSlot), slot);
        EXPECT_EQ(o.y, 0x9ABC);
        Writes wr;
        if (slot != 0) {
          EXPECT_EQ(o.flag_c, 0);
          EXPECT_EQ(o.x, slot);
          if (al.full) {
            EXPECT_EQ(o.a, 0x8000);
          }
          wr = {.slot = slot, .source = al.full};
        } else {
          EXPECT_EQ(o.flag_c, 1);
          EXPECT_EQ(o.x, al.end);
          EXPECT_EQ(o.a, 0x40 + (al.end - 2) / 2);  // the type word of the last slot tested
        }
        EXPECT_EQ(actual_bytes(o), expected_bytes(w, wr));
        expect_only_the_tables(o);
      }
    }
  }
}

// The spawners that claim one block: a slot of their range, its
// DisplayedPose cleared, the highest free block of 4-14 for it, Y kept.
// No slot: nothing written, blocks untouched, the other range not tried.
// A slot but no block: the slot keeps Source and pose written, DP $86 names
// it, its type stays 0.
TEST_F(SlotAllocatorTest, SpawnersWithABlockPrepareSlotAndBlockOrReportTheCarry) {
  struct Case {
    const char* what;
    uint32_t entry;
    World w;
    uint16_t slot;  // expected DP $86
    int block;      // claimed block, -1 for none
    bool carry;
  };
  const uint16_t all_claimable = 0x7FF0;
  const Case cases[] = {
      {"A after the players", 0xBDF3F3, with({{2, 6}}), 6, 14, false},
      {"B", 0xBDF404, with({{2, 6}, {30, 34}}), 34, 14, false},
      {"A, only blocks 4 and 14 free", 0xBDF3F3, with({{2, 6}}, 0xFFFF & ~(1 << 4 | 1 << 14)), 6, 14, false},
      {"A, only block 4 free", 0xBDF3F3, with({{2, 6}}, 0xFFFF & ~(1 << 4)), 6, 4, false},
      {"A, low slots full, blocks free", 0xBDF3F3, with({{2, 30}}), 0, -1, true},
      {"B, high slots full, blocks free", 0xBDF404, with({{30, 52}}), 0, -1, true},
      {"A, blocks 4-14 taken", 0xBDF3F3, with({{2, 10}}, all_claimable), 10, -1, true},
      {"B, only blocks 0-3 and 15 free", 0xBDF404, with({}, all_claimable), 30, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const MachineOutcome o = run(c.entry, c.w, kCallKindJsl);
    EXPECT_EQ(o.flag_c, c.carry ? 1 : 0);
    EXPECT_EQ(word(o, wram::Sprite_NewSlot), c.slot);
    EXPECT_EQ(o.y, 0x9ABC);
    if (!c.carry) {
      EXPECT_EQ(o.x, c.slot);
    }
    if (c.slot == 0) {
      EXPECT_EQ(o.x, c.entry == 0xBDF3F3 ? 30 : 52);
    }
    Writes wr;
    if (c.slot != 0) wr = {.slot = c.slot, .source = true, .pose = true, .block_low = c.block, .block_count = 1};
    EXPECT_EQ(actual_bytes(o), expected_bytes(c.w, wr));
    expect_only_the_tables(o);
    if (c.slot != 0) {
      EXPECT_EQ(field(o, wram::Sprite_Type, c.slot), 0);
    }
  }
}

// A low slot with a run of A adjacent blocks (3 for the spawn entry point).
TEST_F(SlotAllocatorTest, LowSlotWithARunOfBlocks) {
  struct Case {
    const char* what;
    World w;
    uint16_t blocks;  // A
    uint16_t slot;
    int run_low;  // -1: no run
  };
  const Case cases[] = {
      {"three of all free", with({{2, 6}}), 3, 6, 12},
      {"two, 14 taken", with({{2, 8}}, 1 << 14), 2, 8, 12},
      {"three, only 13-14 and 4-5 free", with({{2, 6}}, 0x1FCF & 0x7FF0), 3, 6, -1},
      {"one, low slots full", with({{2, 30}}), 1, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const MachineOutcome o = run(0xBDF3E0, c.w, kCallKindJsl, c.blocks);
    EXPECT_EQ(word(o, wram::Sprite_NewSlot), c.slot);
    EXPECT_EQ(o.flag_c, c.run_low < 0 ? 1 : 0);
    EXPECT_EQ(o.y, 0x9ABC);
    if (c.run_low >= 0) {
      EXPECT_EQ(o.x, c.slot);
    }
    Writes wr;
    if (c.slot != 0) {
      wr = {.slot = c.slot, .source = true, .pose = true, .block_low = c.run_low, .block_count = c.blocks};
    }
    EXPECT_EQ(actual_bytes(o), expected_bytes(c.w, wr));
    expect_only_the_tables(o, true);  // "dp $4C := A, the number of blocks wanted", then the run claim
  }
}

// Between hand-out and a type store nothing reserves a slot: two
// allocations in a row return the same slot.
TEST_F(SlotAllocatorTest, AHandedOutSlotIsFreeUntilItsTypeIsStored) {
  h.boot(0xBDF3A2, kCallKindJsr);
  build(with({{2, 6}}));
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(call_native(CODE_BDF3A2_M0X0, 0xBDF3A2), 0u);
    EXPECT_EQ(g_cpu.x, 6);
  }
  set_field(wram::Sprite_Type, 6, 0x0021);
  ASSERT_EQ(call_native(CODE_BDF3A2_M0X0, 0xBDF3A2), 0u);
  EXPECT_EQ(g_cpu.x, 8);
}

TEST_F(SlotAllocatorTest, DeadlinesInsideTheAllocatorsEndAsTheWholeRun) {
  h.on_start([](CpuState& c) {
    build(with({{2, 20}}, 0x6000));
    c.a = 2;
    c.y = 0x4444;
  });
  EXPECT_EQ(expect_same_when_cut(h, 0xBDF39E, {0, 40, 400}, {.call_kind = kCallKindJsl}),
            (std::vector<uint32_t>{0xBDF39E, 0xBDF3A2, 0xBDF3A1}));
  EXPECT_EQ(expect_same_when_cut(h, 0xBDF3E0, {0}, {.call_kind = kCallKindJsl})[0], 0xBDF3E0u);
  EXPECT_EQ(expect_same_when_cut(h, 0xBDF3F3, {0}, {.call_kind = kCallKindJsl})[0], 0xBDF3F3u);
  expect_same_when_cut(h, 0xBDF3E0, {30, 90, 200, 500, 900}, {.call_kind = kCallKindJsl});
  expect_same_when_cut(h, 0xBDF49F, {0, 30, 300}, {.call_kind = kCallKindJsl});
}

}  // namespace
