// The tile shadow's "WSSH" snapshot: size, layout, round trip, and the
// rejection of malformed blocks without touching the live shadow.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "ppu/ppu.h"
#include "ppu/ws_shadow.h"
#include "runtime/rtl.h"
#include "testsupport/reset_hooks.h"
#include "testsupport/test_env.h"

namespace {

// The shadow lives outside any Ppu, so it needs its own reset to keep one test's cells out of the
// next.
static qel_test::ResetHookRegistrar s_shadow_reset(&ws_shadow_reset_process_state_for_tests);

using Bytes = std::vector<uint8_t>;

// 320 header bytes plus two fixed layer parts of 3184 bytes each: 320 + 2 * 3184 = 6688.
constexpr size_t kEmpty = 6688;
// Layer 0's block starts here with its record count. Its 8-byte records follow the fixed part, so
// where layer 1 begins depends on that count.
constexpr size_t kLayer0 = 320;

uint32_t get32(const Bytes& b, size_t at) {
  // The top byte is widened to unsigned before the shift, since shifting an int by 24 could reach
  // its sign bit.
  return static_cast<uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24));
}
void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

Bytes save() {
  Bytes b(WsShadowSnapshotSize());
  EXPECT_TRUE(WsShadowSnapshotSave(b.data(), b.size()));
  return b;
}

// Number of allocations still granted; at zero counting_alloc returns null, which lets a test
// choose where a load runs out of memory.
int g_allow = 0;
void* counting_alloc(size_t n, size_t size) {
  if (g_allow <= 0) return nullptr;
  --g_allow;
  return calloc(n, size);
}

class SnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qel_test::reset_runtime();
    ppu = ppu_init();
    ppu_reset(ppu);
    // Multiplying by 7 gives all 0x8000 words different values even after truncation to 16 bits,
    // so a cell restored from the wrong address shows.
    for (uint32_t i = 0; i < 0x8000; ++i) ppu->mem.vram[i] = static_cast<uint16_t>(i * 7);
  }
  void TearDown() override { ppu_free(ppu); }

  // Both layers tracked with cells of every kind: live, guessed, forced,
  // served and stamped; statistics non-zero.
  void build_state() {
    // These place layer 0's map at word 0x1000 and layer 1's at 0x1800, the addresses that the
    // writes and tile reads in these tests use.
    ppu->regs.bgsc[0] = 0x10;
    ppu->regs.bgsc[1] = 0x19;  // 64-wide
    WsShadowSetWorld(0, 3000, 40);
    WsShadowSetWorld(1, 1200, 0);
    WsShadowSetCaptureWorld(1, 1200 + 256, 0);
    WsShadowSetNativeViewportInset(0, 8, 8);
    WsShadowSetRespectGameWrites(0, 5);
    WsShadowSetBlankTile(1, 0x0123);
    WsShadowSetWestKeep(1, 40);
    WsShadowFrame(ppu);
    vexa_frame_counter = 77;
    WsShadowOnVramWrite(0x1003, 0xBEEF);
    WsShadowPrefillTile(0, 300, 6, 0x0A0A);
    WsShadowForceTile(1, 120, 3, 0x0B0B);
    // The screen x is 2400 - 3000 = -600, far left of the view, and 48 / 8 gives row 6.
    WsShadowTile(0, 300 * 8 - 3000, 48, 0, 0x1000, 0);  // serves the guess at world tile (300, 6)
    WsShadowTile(1, -40, 0, 0, 0x1800, 0);
  }

  Ppu* ppu = nullptr;
};

TEST_F(SnapshotTest, EmptyShadowIsTheFixedPartOnly) {
  ASSERT_EQ(WsShadowSnapshotSize(), kEmpty);
  const Bytes b = save();
  EXPECT_EQ(memcmp(b.data(), "WSSH", 4), 0);
  EXPECT_EQ(get32(b, 4), 2u);
  EXPECT_EQ(get32(b, 8), kEmpty);
  EXPECT_EQ(get32(b, 12), 2u);
  EXPECT_EQ(get32(b, kLayer0), 0u);
  EXPECT_EQ(get32(b, kLayer0 + 3184), 0u);
  // Loading it back allocates nothing: no flags and no records.
  g_allow = 0;
  // With no allocations granted, a load that asked for storage would get null, so its success
  // shows that it needed none.
  ws_shadow_set_allocator_for_tests(&counting_alloc);
  EXPECT_TRUE(WsShadowSnapshotLoad(b.data(), b.size()));
  EXPECT_FALSE(WsShadowLayerActive(0));
  // A buffer one byte short is refused.
  Bytes small(kEmpty - 1);
  EXPECT_FALSE(WsShadowSnapshotSave(small.data(), small.size()));
  EXPECT_FALSE(WsShadowSnapshotSave(nullptr, kEmpty));
}

TEST_F(SnapshotTest, RoundTripRestoresCellsWindowStatisticsAndSettings) {
  build_state();
  const Bytes a = save();
  EXPECT_GT(a.size(), kEmpty + 8 * 900);  // two captured views
  // Layer 1's count can only be found by skipping layer 0's fixed part and all of its records.
  EXPECT_EQ(a.size(), kEmpty + 8 * (get32(a, kLayer0) + get32(a, kLayer0 + 3184 + 8 * get32(a, kLayer0))));
  WsShadowMarginStats stats0, stats1;
  WsShadowGetMarginStats(0, &stats0);
  WsShadowGetMarginStats(1, &stats1);
  int64_t ox, oy;
  WsShadowDebugOrigin(0, &ox, &oy);

  // Everything is dropped before loading, so whatever matches afterwards must have come from the
  // block.
  ws_shadow_reset_process_state_for_tests();
  ASSERT_TRUE(WsShadowSnapshotLoad(a.data(), a.size()));
  EXPECT_EQ(save(), a);  // every cell's word, bits and stamp, every saved field

  WsShadowMarginStats s;
  WsShadowGetMarginStats(0, &s);
  EXPECT_EQ(memcmp(&s, &stats0, sizeof(s)), 0);
  WsShadowGetMarginStats(1, &s);
  EXPECT_EQ(memcmp(&s, &stats1, sizeof(s)), 0);
  int64_t lx, ly;
  WsShadowDebugOrigin(0, &lx, &ly);
  EXPECT_EQ(lx, ox);
  EXPECT_EQ(ly, oy);
  uint16_t w;
  // This is the cell build_state prefilled with 0x0A0A; it must return with the same kind, not as
  // one seen in VRAM.
  EXPECT_EQ(WsShadowDebugCell(0, 300, 6, &w), 2);
  EXPECT_EQ(w, 0x0A0A);
  EXPECT_EQ(WsShadowNativeLeft(0), 0);  // insets are rebuilt every frame
  EXPECT_TRUE(WsShadowLayerActive(0));
  // The capture position comes back as the world position: a VRAM write of
  // layer 1 maps from world x 1200 (screen 4), not from the capture x 1456 (screen 6).
  vexa_frame_counter = 78;
  WsShadowOnVramWrite(0x1800 + 2, 0x4444);
  // Map column 2 repeats every 64 tiles, so the write could mean world tile 130 or 194. Only the
  // world position picks 4 * 32 + 2 = 130; the capture position would give 6 * 32 + 2 = 194.
  EXPECT_TRUE(WsShadowLookupWorldTile(1, 4 * 32 + 2, 0, &w));
  EXPECT_EQ(w, 0x4444);
}

TEST_F(SnapshotTest, HistoryOf33ColumnsComesBackAs32) {
  ppu->regs.bgsc[0] = 0x10;
  WsShadowSetRetainHistory(0, true);
  // x = 68 starts 4 pixels into tile 8, and 256 pixels from there reach into tile 40, hence 33
  // columns.
  WsShadowSetWorld(0, 68, 0);  // 33 columns
  WsShadowFrame(ppu);
  const Bytes a = save();
  // The block stores at most 32 history columns, and a load refuses 33, so the extra column is
  // dropped on saving. Offset 96 holds the row count.
  EXPECT_EQ(get32(a, kLayer0 + 92), 32u);
  EXPECT_EQ(get32(a, kLayer0 + 96), 29u);
  EXPECT_EQ(get32(a, kLayer0 + 4) & 0x880u, 0x880u);  // retain history, history valid
  ws_shadow_reset_process_state_for_tests();
  ASSERT_TRUE(WsShadowSnapshotLoad(a.data(), a.size()));
  EXPECT_EQ(save(), a);
}

// One way to damage a good block; the name is printed by the trace when its case fails.
struct Mutation {
  const char* name;
  std::function<void(Bytes&)> apply;
};

TEST_F(SnapshotTest, MalformedBlocksLeaveTheLiveShadowUntouched) {
  build_state();
  const Bytes good = save();
  const uint32_t k0 = get32(good, kLayer0);
  // Offsets are worked out from the saved count because layer 1's block moves with the number of
  // layer 0 records.
  const size_t rec0 = kLayer0 + 3184, block1 = rec0 + 8 * k0, rec1 = block1 + 3184;
  // Several cases overwrite a record in each layer, so both must have at least one.
  ASSERT_GT(k0, 0u);
  ASSERT_GT(get32(good, block1), 0u);

  // The live shadow moves on after the save.
  WsShadowSetWorld(0, 3100, 40);
  WsShadowFrame(ppu);
  WsShadowForceTile(0, 390, 9, 0x0C0C);
  const Bytes live = save();
  // If the two were equal, a load that copied data before refusing the block would go unnoticed.
  ASSERT_NE(live, good);

  // Damage to layer 1 matters most here: layer 0 is valid in those cases, so the whole block has
  // to be checked before either layer is replaced. Index 0x200000 is the first one past the cells.
  const Mutation cases[] = {
      {"size one byte over", [](Bytes& b) { b.push_back(0); }},
      {"size one byte short", [](Bytes& b) { b.pop_back(); }},
      {"stored total off by one", [](Bytes& b) { put32(b, 8, get32(b, 8) + 1); }},
      {"magic", [](Bytes& b) { b[0] = 'X'; }},
      {"version", [](Bytes& b) { put32(b, 4, 3); }},
      {"layer count", [](Bytes& b) { put32(b, 12, 3); }},
      {"layer 0 record flags 8", [&](Bytes& b) { b[rec0 + 8 * 3 + 6] = 8; }},
      {"layer 1 record flags 8", [&](Bytes& b) { b[rec1 + 6] = 8; }},
      {"layer 0 cell index 0x200000", [&](Bytes& b) { put32(b, rec0 + 8 * (k0 - 1), 0x200000); }},
      {"layer 1 cell index 0x200000", [&](Bytes& b) { put32(b, rec1, 0x200000); }},
      {"layer 0 tile shift 5", [](Bytes& b) { put32(b, kLayer0 + 12, 5); }},
      {"layer 1 tile shift 5", [&](Bytes& b) { put32(b, block1 + 12, 5); }},
      {"layer 0 window shift 5", [](Bytes& b) { put32(b, kLayer0 + 88, 5); }},
      {"layer 1 history columns 33", [&](Bytes& b) { put32(b, block1 + 92, 33); }},
      {"layer 0 history rows 33", [](Bytes& b) { put32(b, kLayer0 + 96, 33); }},
      {"layer 0 record count one more", [&](Bytes& b) { put32(b, kLayer0, k0 + 1); }},
      {"layer 0 record count beyond the cells", [](Bytes& b) { put32(b, kLayer0, 0x200001); }},
      {"truncated to the header", [](Bytes& b) {
         b.resize(kLayer0);
         // The stored total is rewritten to match the shortened buffer, so the refusal has to come
         // from the missing layer blocks.
         put32(b, 8, kLayer0);
       }},
  };
  for (const Mutation& m : cases) {
    SCOPED_TRACE(m.name);
    Bytes bad = good;
    m.apply(bad);
    EXPECT_FALSE(WsShadowSnapshotLoad(bad.data(), bad.size()));
    // Stops at the first change, since later cases would otherwise be compared with an altered
    // shadow.
    ASSERT_EQ(save(), live);
  }
  EXPECT_FALSE(WsShadowSnapshotLoad(nullptr, good.size()));
  // The undamaged block still loads, so the refusals above came from the mutations.
  EXPECT_TRUE(WsShadowSnapshotLoad(good.data(), good.size()));
  EXPECT_EQ(save(), good);
}

TEST_F(SnapshotTest, AllocationFailureDuringLoadLeavesBothLayersReset) {
  build_state();
  const Bytes good = save();
  ws_shadow_reset_process_state_for_tests();
  g_allow = 6;  // layer 0 gets its storage, layer 1 does not
  ws_shadow_set_allocator_for_tests(&counting_alloc);
  // Unlike a malformed block, running out of memory is only discovered while storage is being set
  // up, so the outcome is two empty layers and never a half-loaded pair.
  EXPECT_FALSE(WsShadowSnapshotLoad(good.data(), good.size()));
  EXPECT_FALSE(WsShadowLayerActive(0));
  EXPECT_FALSE(WsShadowLayerActive(1));
  uint16_t w;
  // The block does contain this cell, so a failed lookup shows that layer 0's part was undone as
  // well.
  EXPECT_FALSE(WsShadowLookupWorldTile(0, 300, 6, &w));
}

}  // namespace
