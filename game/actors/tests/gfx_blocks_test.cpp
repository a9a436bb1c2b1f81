// Sprite graphics blocks: the single and the run claim against a plain
// model of "the highest free block, the highest run of N free blocks among
// 4-14", the counter, and the release, each through its body and in the
// interpreter.
#include "game/actors/tests/actors_fixture.h"

namespace {

using namespace actors_test;

constexpr uint16_t kActor = 12;          // the claiming actor's slot offset
constexpr uint16_t kAttrBefore = 0xB5FF;  // flips, priority and palette that a claim keeps

// A block map: bit b set = block b taken (the word holds a marker).
uint16_t marker(int block) { return static_cast<uint16_t>(0x0100 + block); }

void set_blocks(uint16_t taken) {
  for (int b = 0; b < 16; ++b) set16(static_cast<uint16_t>(wram::Sprite_GfxSlots + 2 * b), (taken >> b & 1) ? marker(b) : 0);
}

// The lowest block of the highest run of n free blocks among 4-14, or -1.
int model_run(uint16_t taken, int n) {
  for (int low = 15 - n; low >= 4; --low) {
    bool free = true;
    for (int b = low; b < low + n; ++b) free = free && !(taken >> b & 1);
    if (free) return low;
  }
  return -1;
}

class GfxBlocksTest : public ActorRoutineTest {
 protected:
  // From work RAM holding the pattern: every case sets the block words and
  // the actor's attribute word the routines read.
  MachineOutcome run(uint32_t entry, std::function<void(CpuState&)> start, uint8_t kind = kCallKindJsr) {
    h.on_start(std::move(start));
    return qel_test::run_both(h, entry, {.call_kind = kind, .patterned = true});
  }
  // What a claim of blocks [low, low + n) by kActor may change: the marked
  // block words and the actor's attribute word ("A claim that fails writes
  // nothing"), and the run claim's "Scratch: dp $4C (blocks still to find)
  // and dp $4E (blocks wanted)".
  void expect_claim_changes(const MachineOutcome& o, int low, int n, bool run_claim) {
    qel_test::DeclaredChanges d;
    if (low >= 0) {
      d.results.push_back(qel_test::wram_cells(wram::Sprite_GfxSlots + 2 * low, 2 * n));
      d.results.push_back(qel_test::field_cells(wram::Sprite_OamAttr, kActor));
    }
    if (run_claim) d.scratch = {qel_test::wram_cells(wram::GfxBlocks_RunLeft), qel_test::wram_cells(wram::GfxBlocks_RunWanted)};
    qel_test::expect_declared_changes(h, o, d);
  }
  // The block words after a claim of blocks [low, low + n) by kActor.
  static void expect_blocks(const MachineOutcome& o, uint16_t taken, int low, int n) {
    for (int b = 0; b < 16; ++b) {
      const bool claimed = low >= 0 && b >= low && b < low + n;
      const uint16_t expected = claimed ? kActor : (taken >> b & 1) ? marker(b) : 0;
      EXPECT_EQ(word(o, static_cast<uint16_t>(wram::Sprite_GfxSlots + 2 * b)), expected) << "block " << b;
    }
  }
};

// Block maps: the stated edge cases and a spread of mixed maps.
std::vector<uint16_t> block_maps() {
  std::vector<uint16_t> maps = {
      0x0000,                    // all free: block 14 (tile $1C0), runs 13-14, 12-14
      0x4000,                    // 14 taken: a run of 2 is 12-13 (tile $180)
      static_cast<uint16_t>(~((1 << 14) | (1 << 12) | (1 << 10))),  // only 14, 12, 10 free: no run of 2
      0x800F | 0x7FF0,           // 4-14 taken, 0-3 and 15 too
      0x7FF0,                    // 4-14 taken, 0-3 and 15 free: nothing to claim
      static_cast<uint16_t>(~(0x0030) & 0xFFFF),  // only 4 and 5 free: the lowest run
      0x0FF0,                    // only 12-14 (and 0-3, 15) free
      0x2A80,                    // alternating in the upper half
  };
  uint32_t s = 0x1234567;
  for (int i = 0; i < 12; ++i) {
    s = s * 1103515245u + 12345u;
    maps.push_back(static_cast<uint16_t>(s >> 8));
  }
  return maps;
}

TEST_F(GfxBlocksTest, SingleClaimTakesTheHighestFreeBlockOfFourToFourteen) {
  for (const uint16_t taken : block_maps()) {
    SCOPED_TRACE(testing::Message() << "taken " << std::hex << taken);
    for (const bool far : {false, true}) {
      const MachineOutcome o = run(far ? 0xBDF342 : 0xBDF346, [&](CpuState& c) {
        set_blocks(taken);
        set_field(wram::Sprite_OamAttr, kActor, kAttrBefore);
        c.x = kActor;
      }, far ? kCallKindJsl : kCallKindJsr);
      const int low = model_run(taken, 1);
      expect_claim_changes(o, low, 1, false);
      expect_blocks(o, taken, low, 1);
      EXPECT_EQ(o.x, kActor);
      if (low < 0) {
        EXPECT_EQ(o.flag_c, 1);
        EXPECT_EQ(o.y, 6);
        EXPECT_EQ(field(o, wram::Sprite_OamAttr, kActor), kAttrBefore);
      } else {
        const uint16_t attr = static_cast<uint16_t>((kAttrBefore & 0xFE00) | low * 32);
        EXPECT_EQ(o.flag_c, 0);
        EXPECT_EQ(o.y, 2 * low);
        EXPECT_EQ(o.a, attr);
        EXPECT_EQ(field(o, wram::Sprite_OamAttr, kActor), attr);
      }
    }
  }
}

TEST_F(GfxBlocksTest, RunClaimTakesTheHighestRunAndEndsOnItsHighestBlock) {
  for (const uint16_t taken : block_maps()) {
    for (const int n : {1, 2, 3, 5}) {
      SCOPED_TRACE(testing::Message() << "taken " << std::hex << taken << " n " << std::dec << n);
      const MachineOutcome o = run(0xBDF2EB, [&](CpuState& c) {
        set_blocks(taken);
        set_field(wram::Sprite_OamAttr, kActor, kAttrBefore);
        set16(wram::GfxBlocks_RunLeft, static_cast<uint16_t>(n));
        set16(wram::GfxBlocks_RunWanted, 0x7777);
        c.x = kActor;
      });
      const int low = model_run(taken, n);
      expect_claim_changes(o, low, n, true);
      expect_blocks(o, taken, low, n);
      if (low < 0) {
        EXPECT_EQ(o.flag_c, 1);
        EXPECT_EQ(o.y, 6);
        EXPECT_EQ(field(o, wram::Sprite_OamAttr, kActor), kAttrBefore);
      } else {
        EXPECT_EQ(o.flag_c, 0);
        EXPECT_EQ(o.y, 2 * (low + n - 1));
        EXPECT_EQ(field(o, wram::Sprite_OamAttr, kActor), (kAttrBefore & 0xFE00) | low * 32);
        EXPECT_EQ(word(o, wram::GfxBlocks_RunLeft), 0);
        EXPECT_EQ(word(o, wram::GfxBlocks_RunWanted), 0);
      }
    }
  }
}

TEST_F(GfxBlocksTest, CounterCountsTheFreeBlocksOfFourToFourteenOnly) {
  for (const uint16_t taken : block_maps()) {
    SCOPED_TRACE(testing::Message() << "taken " << std::hex << taken);
    const MachineOutcome o = run(0xBDF36E, [&](CpuState&) { set_blocks(taken); }, kCallKindJsl);
    qel_test::expect_declared_changes(h, o, {});  // the count writes nothing
    int free = 0;
    for (int b = 4; b <= 14; ++b) free += !(taken >> b & 1);
    EXPECT_EQ(o.a, free);
    EXPECT_EQ(o.x, free);
    EXPECT_EQ(o.y, 6);
    EXPECT_EQ(o.flag_c, free == 0 ? 1 : 0);
  }
}

// The release frees the block that bits 8-5 of the actor's attribute word
// name, whatever it holds and whichever block it is; the further blocks of
// a run stay marked.
TEST_F(GfxBlocksTest, ReleaseFreesOnlyTheBlockOfTheTileNumber) {
  struct Case {
    uint16_t attr;
    int block;
  };
  for (const Case c : {Case{0x01A0, 13}, Case{0xFFA0, 13}, Case{0x0000, 0}, Case{0x01FF, 15}, Case{0x4C7F, 3}}) {
    for (const bool far : {false, true}) {
      SCOPED_TRACE(testing::Message() << std::hex << c.attr << (far ? " far" : " near"));
      const MachineOutcome o = run(far ? 0xBDF388 : 0xBDF38C, [&](CpuState& s) {
        set_blocks(0xFFFF);
        set_field(wram::Sprite_OamAttr, kActor, c.attr);
        s.x = kActor;
      }, far ? kCallKindJsl : kCallKindJsr);
      // "$1A6F + Y := 0"
      qel_test::expect_declared_changes(h, o, {.results = {qel_test::wram_cells(wram::Sprite_GfxSlots + 2 * c.block)}});
      for (int b = 0; b < 16; ++b) {
        EXPECT_EQ(word(o, static_cast<uint16_t>(wram::Sprite_GfxSlots + 2 * b)), b == c.block ? 0 : marker(b)) << b;
      }
      EXPECT_EQ(o.y, 2 * c.block);
      EXPECT_EQ(o.a, 0);
      EXPECT_EQ(field(o, wram::Sprite_OamAttr, kActor), c.attr);
    }
  }
}

// A claim of two, then the release of the actor: block 13 (its tile
// number) is free again, block 14 stays marked; a single claim then takes
// block 13 back.
TEST_F(GfxBlocksTest, ReleasedRunLeavesItsUpperBlocksMarked) {
  h.boot(0xBDF2EB, kCallKindJsr);
  set_blocks(0x0000);
  set16(wram::GfxBlocks_RunLeft, 2);
  g_cpu.x = kActor;
  ASSERT_EQ(call_native(CODE_BDF2EB_M0X0, 0xBDF2EB), 0u);
  EXPECT_EQ(qel_test::wram16(0x7E0000 + wram::Sprite_OamAttr + kActor) & 0x01FF, 0x01A0);
  g_cpu.x = kActor;
  ASSERT_EQ(call_native(CODE_BDF38C_M0X0, 0xBDF38C), 0u);
  EXPECT_EQ(qel_test::wram16(0x7E0000 + wram::Sprite_GfxSlots + 26), 0);
  EXPECT_EQ(qel_test::wram16(0x7E0000 + wram::Sprite_GfxSlots + 28), kActor);
  g_cpu.x = 14;
  ASSERT_EQ(call_native(CODE_BDF346_M0X0, 0xBDF346), 0u);
  EXPECT_EQ(g_cpu.y, 26);
  EXPECT_EQ(qel_test::wram16(0x7E0000 + wram::Sprite_GfxSlots + 26), 14);
}

// Cut at the entries and at the return into the long entries' RTL (the
// addresses that are known); a cut anywhere else ends after the routine.
TEST_F(GfxBlocksTest, DeadlinesInsideTheClaimsEndAsTheWholeRun) {
  h.on_start([](CpuState& c) {
    set_blocks(0x4A10);
    set16(wram::GfxBlocks_RunLeft, 2);
    c.x = kActor;
  });
  EXPECT_EQ(expect_same_when_cut(h, 0xBDF2EB, {0, 90, 400})[0], 0xBDF2EBu);
  EXPECT_EQ(expect_same_when_cut(h, 0xBDF342, {0, 30, 60, 300}, {.call_kind = kCallKindJsl}),
            (std::vector<uint32_t>{0xBDF342, 0xBDF346, 0xBDF345, 0xBDF345}));
  EXPECT_EQ(expect_same_when_cut(h, 0xBDF36E, {0, 200}, {.call_kind = kCallKindJsl})[0], 0xBDF36Eu);
}

}  // namespace
