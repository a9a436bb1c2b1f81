// Actor release: every member against the interpreter, cut by deadlines,
// and its effects (palette reference, graphics block, type, source,
// persistence mark, which window test ran) checked against a table of what
// each member releases; the shared-graphics search; and a long random run
// of spawns and releases that must leave the same tables as the
// interpreter's run and leak no block and no palette reference.
#include "game/actors/actors_release.bodies.h"
#include "game/actors/actors_release.image.h"
#include "game/actors/tests/actors_fixture.h"

#include <random>

namespace {

using namespace actors_test;

const qel_test::RoutineRow kReleaseRoutines[] = {
#include "game/actors/actors_release.routine_rows.inc"
};

// Window tests and the persistence mark are stubs here: each logs its
// address (low word) and, like the real ones, loads X from DP $82; the
// window tests answer with the carry from bit 0 of kOutside, keep Y and
// spoil A and dp $76 ("the actor ... is also loaded into X and left there.
// Result in the carry ... A and dp $76 are changed").
constexpr uint16_t kOutside = 0x1F10;
constexpr uint16_t kTestLeftHeight = 0xF6FF, kTestLeftMargin = 0xF751, kTestWindow = 0xF78C, kTestOther = 0xF7D4,
                   kMark = 0xBC37;

std::vector<qel_test::Stub> window_stubs() {
  std::vector<qel_test::Stub> s;
  for (const uint16_t t : {kTestLeftHeight, kTestLeftMargin, kTestWindow, kTestOther}) {
    s.push_back({.at = 0xBD0000u | t, .near = true, .work = " LDX $82; LDA $1F10; LSR A", .spoils = qel_test::kSpoilA,
                 .scratch = {0x76}});
  }
  // the mark: "A, X, Y (Y ends as dp $82) and the scratch word dp $76 are changed"
  s.push_back({.at = 0xBC0000u | kMark, .work = " LDY $82", .spoils = qel_test::kSpoilA | qel_test::kSpoilX | qel_test::kSetCarry,
               .scratch = {0x76}});
  return s;
}

void place_release_code(DiffHarness& h) {
  h.place(qel_listing::actors_release);
  qel_test::place_stubs(h, window_stubs());
}

class ReleaseTest : public ActorRoutineTest {
 protected:
  void SetUp() override {
    ActorRoutineTest::SetUp();
    place_release_code(h);
    qel_test::add_routines(h, kReleaseRoutines);
  }
  MachineOutcome run(uint32_t entry, std::function<void(CpuState&)> start) {
    h.on_start(std::move(start));
    return qel_test::run_both(h, entry, {.call_kind = kCallKindJsl, .patterned = patterned});
  }
  bool patterned = false;  // run from the pattern (the cases that declare their changes)
};

// The actor released in the table cases: palette slot 3 (count 2), first
// tile $1C0 (block 14), a placement source.
constexpr uint16_t kSlot = 10, kType = 0x0123, kSource = 0x0005, kPaletteSlot = 3;
constexpr uint16_t kAttr = 0x4000 | kPaletteSlot << 9 | 0x01C0;
constexpr uint16_t kPaletteId = 0x9A40;

uint16_t block_marker(int b) { return static_cast<uint16_t>(0x0100 + b); }

void set_world(uint16_t type = kType, uint16_t count = 2) {
  for (int b = 0; b < 16; ++b) set16(static_cast<uint16_t>(wram::Sprite_GfxSlots + 2 * b), block_marker(b));
  for (int n = 0; n < 8; ++n) {
    set16(static_cast<uint16_t>(wram::Sprite_PaletteIds + 2 * n), static_cast<uint16_t>(0x9000 + 0x40 * n));
    set16(static_cast<uint16_t>(wram::Sprite_PaletteCounts + 2 * n), 1);
  }
  set16(static_cast<uint16_t>(wram::Sprite_PaletteIds + 2 * kPaletteSlot), kPaletteId);
  set16(static_cast<uint16_t>(wram::Sprite_PaletteCounts + 2 * kPaletteSlot), count);
  set16(wram::Sprite_CurrentSlot, kSlot);
  set_field(wram::Sprite_Type, kSlot, type);
  set_field(wram::Sprite_Source, kSlot, kSource);
  set_field(wram::Sprite_OamAttr, kSlot, kAttr);
}

// What a member does, as the original game has it.
enum Effect : unsigned { P = 1, G = 2, T = 4, S = 8, M = 16 };

struct MemberCase {
  uint32_t entry;
  uint16_t test;     // the window test run first, 0 for none
  unsigned outside;  // effects when outside (or always)
};

const MemberCase kMembers[] = {
    {0xBDF415, kTestLeftMargin, P | G | T | S},
    {0xBDF41B, kTestLeftHeight, P | G | T | S},
    {0xBDF421, kTestWindow, P | G | T | S},
    {0xBDF427, kTestWindow, M | P | G | T | S},
    {0xBDF435, kTestOther, P | G | T | S},
    {0xBDF43B, kTestWindow, T | S},
    {0xBDF445, kTestWindow, P | G | T | S},  // no other actor of the type: the full release
    {0xBDF44B, 0, P | G | T | S},
    {0xBDF476, 0, P | G | T | S},
    {0xBDF483, 0, G | T | S},
    {0xBDF488, 0, T | S},
    {0xBDF490, 0, 0},
    {0xBDF491, 0, P | T},
};

void expect_effects(const MachineOutcome& o, unsigned e, uint16_t type = kType) {
  EXPECT_EQ(word(o, static_cast<uint16_t>(wram::Sprite_PaletteCounts + 2 * kPaletteSlot)), (e & P) ? 1 : 2);
  EXPECT_EQ(word(o, static_cast<uint16_t>(wram::Sprite_PaletteIds + 2 * kPaletteSlot)), kPaletteId);
  for (int b = 0; b < 16; ++b) {
    EXPECT_EQ(word(o, static_cast<uint16_t>(wram::Sprite_GfxSlots + 2 * b)), (b == 14 && (e & G)) ? 0 : block_marker(b))
        << "block " << b;
  }
  for (int n = 0; n < 8; ++n) {
    if (n == kPaletteSlot) continue;
    EXPECT_EQ(word(o, static_cast<uint16_t>(wram::Sprite_PaletteCounts + 2 * n)), 1) << "palette " << n;
  }
  EXPECT_EQ(field(o, wram::Sprite_Type, kSlot), (e & T) ? 0 : type);
  EXPECT_EQ(field(o, wram::Sprite_Source, kSlot), (e & S) ? 0 : kSource);
  EXPECT_EQ(field(o, wram::Sprite_OamAttr, kSlot), kAttr);
}

TEST_F(ReleaseTest, EachMemberReleasesWhatItNamesWhenOutsideAndNothingWhenInside) {
  for (const MemberCase& c : kMembers) {
    for (const bool outside : {true, false}) {
      if (c.test == 0 && !outside) continue;
      SCOPED_TRACE(testing::Message() << std::hex << c.entry << (outside ? " outside" : " inside"));
      const MachineOutcome o = run(c.entry, [&](CpuState& s) {
        set_world();
        set16(kOutside, outside ? 1 : 0);
        s.x = 0x7770;
        s.y = 0x6660;
      });
      const unsigned e = outside ? c.outside : 0;
      expect_effects(o, e);
      std::vector<uint16_t> log;
      if (c.test != 0) log.push_back(c.test);
      if (e & M) log.push_back(kMark);
      EXPECT_EQ(logged(o), log);
      if (c.entry != 0xBDF490) {
        EXPECT_EQ(o.x, kSlot);
      }
      // Y: the freed block's word index after a graphics release, DP $82
      // after the mark (the stub's load), untouched otherwise.
      EXPECT_EQ(o.y, (e & G) ? 28 : (e & M) ? kSlot : 0x6660);
    }
  }
}

// The full release frees the block that the tile number names, whichever it
// is; the palette reference reaching 0 frees the palette slot.
TEST_F(ReleaseTest, FullReleaseFreesTheBlockOfTheFirstTileAndTheLastPaletteReference) {
  struct Case {
    uint16_t tile;
    int block;
  };
  patterned = true;
  for (const Case c : {Case{0x1C0, 14}, Case{0x0A0, 5}, Case{0x1E0, 15}, Case{0x000, 0}}) {
    SCOPED_TRACE(testing::Message() << std::hex << c.tile);
    const MachineOutcome o = run(0xBDF476, [&](CpuState&) {
      set_world(kType, 1);
      set_field(wram::Sprite_OamAttr, kSlot, static_cast<uint16_t>(kPaletteSlot << 9 | c.tile));
    });
    for (int b = 0; b < 16; ++b) {
      EXPECT_EQ(word(o, static_cast<uint16_t>(wram::Sprite_GfxSlots + 2 * b)), b == c.block ? 0 : block_marker(b));
    }
    EXPECT_EQ(o.y, 2 * c.block);
    EXPECT_EQ(word(o, static_cast<uint16_t>(wram::Sprite_PaletteCounts + 2 * kPaletteSlot)), 0);
    EXPECT_EQ(word(o, static_cast<uint16_t>(wram::Sprite_PaletteIds + 2 * kPaletteSlot)), 0);
    EXPECT_EQ(field(o, wram::Sprite_Source, kSlot), 0);  // 0, not the allocators' $8000
    EXPECT_EQ(o.flag_c, 0);
    // The freed block, the palette slot's count and id, the actor's type
    // and source words.
    qel_test::expect_declared_changes(
        h, o,
        {.results = {qel_test::wram_cells(wram::Sprite_GfxSlots + 2 * c.block),
                     qel_test::wram_cells(wram::Sprite_PaletteCounts + 2 * kPaletteSlot),
                     qel_test::wram_cells(wram::Sprite_PaletteIds + 2 * kPaletteSlot),
                     qel_test::field_cells(wram::Sprite_Type, kSlot), qel_test::field_cells(wram::Sprite_Source, kSlot)}});
  }
}

// The actor table and the block and palette tables of an earlier run.
void restore_tables(const MachineOutcome& o) {
  for (uint32_t i = 0x0A00; i < 0x1B00; ++i) qel_test::set_wram8(0x7E0000u + i, o.wram[i]);
}

// A free slot is left alone, so a second release does nothing.
TEST_F(ReleaseTest, FullReleaseOfAFreeSlotDoesNothing) {
  const MachineOutcome o = run(0xBDF476, [](CpuState& s) {
    set_world(0);
    s.y = 0x6660;
  });
  expect_effects(o, 0, 0);
  EXPECT_EQ(o.x, kSlot);
  EXPECT_EQ(o.y, 0x6660);
}

// Another actor of the type: which slot holds it decides. The light slots
// and the current slot itself do not count; any full slot 2-50 does.
TEST_F(ReleaseTest, SharedGraphicsReleaseKeepsTheBlockWhileAnotherFullSlotHoldsTheType) {
  struct Case {
    uint16_t other;  // slot of a second actor of the type, 0 for none
    uint16_t other_type;
    bool shared;
  };
  for (const Case c : {Case{2, kType, true}, Case{4, kType, true}, Case{50, kType, true}, Case{52, kType, false},
                       Case{114, kType, false}, Case{4, kType + 1, false}, Case{4, kType | 0x8000, false},
                       Case{0, 0, false}}) {
    for (const uint32_t entry : {0xBDF44Bu, 0xBDF445u}) {
      SCOPED_TRACE(testing::Message() << "other " << c.other << " entry " << std::hex << entry);
      const MachineOutcome o = run(entry, [&](CpuState&) {
        set_world();
        set16(kOutside, 1);
        if (c.other != 0) set_field(wram::Sprite_Type, c.other, c.other_type);
      });
      expect_effects(o, c.shared ? (P | T | S) : (P | G | T | S));
      if (c.other != 0) {
        EXPECT_EQ(field(o, wram::Sprite_Type, c.other), c.other_type);
      }
    }
  }
}

// Two actors of one type in slots 4 and 10, each with its own tile base:
// the first release keeps slot 4's block, the second frees slot 10's.
TEST_F(ReleaseTest, TwoActorsOfOneTypeFreeOneBlockWithTheSecondRelease) {
  h.on_start([](CpuState&) {
    set_world(kType, 2);
    set_field(wram::Sprite_Type, 4, kType);
    set_field(wram::Sprite_OamAttr, 4, static_cast<uint16_t>(kPaletteSlot << 9 | 0x180));  // block 12
    set_field(wram::Sprite_Source, 4, 0x8000);
    set16(wram::Sprite_CurrentSlot, 4);
  });
  const MachineOutcome first = qel_test::run_both(h, 0xBDF44B, {.call_kind = kCallKindJsl});
  EXPECT_EQ(field(first, wram::Sprite_Type, 4), 0);
  EXPECT_EQ(field(first, wram::Sprite_Source, 4), 0);
  EXPECT_EQ(word(first, wram::Sprite_GfxSlots + 24), block_marker(12));
  EXPECT_EQ(word(first, static_cast<uint16_t>(wram::Sprite_PaletteCounts + 2 * kPaletteSlot)), 1);

  h.on_start([&](CpuState&) {
    restore_tables(first);
    set16(wram::Sprite_CurrentSlot, kSlot);
  });
  const MachineOutcome second = qel_test::run_both(h, 0xBDF44B, {.call_kind = kCallKindJsl});
  EXPECT_EQ(field(second, wram::Sprite_Type, kSlot), 0);
  EXPECT_EQ(word(second, wram::Sprite_GfxSlots + 28), 0);              // slot 10's block 14
  EXPECT_EQ(word(second, wram::Sprite_GfxSlots + 24), block_marker(12));  // slot 4's, never freed
  EXPECT_EQ(word(second, static_cast<uint16_t>(wram::Sprite_PaletteCounts + 2 * kPaletteSlot)), 0);
  EXPECT_EQ(word(second, static_cast<uint16_t>(wram::Sprite_PaletteIds + 2 * kPaletteSlot)), 0);
}

// Deadlines at every entry of the members, also where one member hands over
// to another, end as the uncut interpreted run.
TEST_F(ReleaseTest, DeadlinesInsideTheReleasesEndAsTheWholeRun) {
  for (const MemberCase& c : kMembers) {
    SCOPED_TRACE(testing::Message() << std::hex << c.entry);
    h.on_start([](CpuState&) {
      set_world();
      set16(kOutside, 1);
      set_field(wram::Sprite_Type, 40, kType);
    });
    const std::vector<uint32_t> yields =
        expect_same_when_cut(h, c.entry, {0, 20, 60, 120, 200, 400, 800}, {.call_kind = kCallKindJsl});
    EXPECT_EQ(yields[0], c.entry);
  }
}

// ---- a long run of spawns and releases ---------------------------------------------

// The driver: for each operation word of the table at $C2:0000 either a
// spawn (a low slot with one block, type = the word, a shared palette of
// four ids) or, with bit 15, the full release of the slot in bits 5-1.
// $C1:0080 then releases every low slot.
constexpr uint32_t kDriver = 0xC10000, kSweep = 0xC10080;
constexpr uint16_t kOps = 1000;

const char* driver_source() {
  return R"(
    org $C1:0000
    LDA #$0000; STA $1F20
  next: LDX $1F20; CPX #$07D0; BEQ done
    LDA $C2:0000,X; INX; INX; STX $1F20
    BMI release
    STA $1F22
    JSL $BD:F3F3; BCS next
    LDX $86; LDA $1F22; STA $0D45,X
    AND #$0003; XBA; CLC; ADC #$9000
    JSL $BD:F1F0
    LDX $86; EOR $0C69,X; AND #$0E00; EOR $0C69,X; STA $0C69,X
    BRA next
  release: AND #$003E; STA $82
    JSL $BD:F476
    BRA next
  done: RTL

    org $C1:0080
    LDX #$0002
  sweep: STX $82; JSL $BD:F476; LDX $82; INX; INX; CPX #$001E; BNE sweep
    RTL
  )";
}

std::vector<uint16_t> random_ops(uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint16_t> ops;
  for (int i = 0; i < kOps; ++i) {
    if (rng() % 2) {
      ops.push_back(static_cast<uint16_t>(0x8000 | 2 * (1 + rng() % 14)));  // a low slot, live or free
    } else {
      ops.push_back(static_cast<uint16_t>(1 + rng() % 0x7FFE));  // a spawn of a nonzero type
    }
  }
  return ops;
}

// Everything the random run needs in an image: the actor code, the release
// code, the driver and the operations.
void place_sequence_code(DiffHarness& h) {
  place_actor_code(h);
  place_release_code(h);
  h.place(driver_source());
  const std::vector<uint16_t> ops = random_ops(0x5EED31);
  for (size_t i = 0; i < ops.size(); ++i) h.rom().put16(0xC20000u + 2 * static_cast<uint32_t>(i), ops[i]);
}

// Empty tables: no actor, no block, no palette.
void empty_tables() {
  for (int b = 0; b < 16; ++b) set16(static_cast<uint16_t>(wram::Sprite_GfxSlots + 2 * b), 0);
  for (uint16_t x = 0; x < 116; x += 2) set_field(wram::Sprite_Type, x, 0);
  for (int n = 0; n < 8; ++n) {
    set16(static_cast<uint16_t>(wram::Sprite_PaletteIds + 2 * n), 0);
    set16(static_cast<uint16_t>(wram::Sprite_PaletteCounts + 2 * n), 0);
  }
  set16(wram::Palette_QueueWrite, 0);
}

// The driver through the bodies against a run of the same image in the
// interpreter alone.
class ReleaseSequenceTest : public ReleaseTest {
 protected:
  void SetUp() override {
    ReleaseTest::SetUp();
    h.place(driver_source());
    const std::vector<uint16_t> ops = random_ops(0x5EED31);
    for (size_t i = 0; i < ops.size(); ++i) h.rom().put16(0xC20000u + 2 * static_cast<uint32_t>(i), ops[i]);
  }
  MachineOutcome run_driver(uint32_t entry, const std::function<void(CpuState&)>& start) {
    return boot_test::run_against_code(h, place_sequence_code, start, entry,
                                       {.call_kind = kCallKindJsl, .max_frames = 64});
  }
};

// Bookkeeping read back from the tables: each live low actor owns exactly
// the block of its tile number, and each palette slot's count is the number
// of live actors naming it.
void expect_no_leak(const MachineOutcome& o) {
  int counts[8] = {};
  int live = 0;
  for (uint16_t x = 2; x < 30; x += 2) {
    if (field(o, wram::Sprite_Type, x) == 0) continue;
    ++live;
    const uint16_t attr = field(o, wram::Sprite_OamAttr, x);
    const int block = attr >> 5 & 15;
    EXPECT_EQ(word(o, static_cast<uint16_t>(wram::Sprite_GfxSlots + 2 * block)), x) << "block of slot " << x;
    ++counts[attr >> 9 & 7];
  }
  int claimed = 0;
  for (int b = 0; b < 16; ++b) claimed += word(o, static_cast<uint16_t>(wram::Sprite_GfxSlots + 2 * b)) != 0;
  EXPECT_EQ(claimed, live);
  for (int n = 0; n < 8; ++n) {
    EXPECT_EQ(word(o, static_cast<uint16_t>(wram::Sprite_PaletteCounts + 2 * n)), counts[n]) << "palette " << n;
    EXPECT_EQ(word(o, static_cast<uint16_t>(wram::Sprite_PaletteIds + 2 * n)) != 0, counts[n] > 0) << "palette " << n;
  }
}

TEST_F(ReleaseSequenceTest, RandomSpawnsAndReleasesMatchTheInterpreterAndLeakNothing) {
  const MachineOutcome o = run_driver(kDriver, [](CpuState&) { empty_tables(); });
  expect_no_leak(o);
  int live = 0;
  for (uint16_t x = 2; x < 30; x += 2) live += field(o, wram::Sprite_Type, x) != 0;
  EXPECT_GT(live, 0);  // the run ends with actors alive, so the check above saw some
}

TEST_F(ReleaseSequenceTest, ReleasingEveryActorAfterTheRunFreesEveryBlockAndPalette) {
  const MachineOutcome after = run_driver(kDriver, [](CpuState&) { empty_tables(); });
  const MachineOutcome o = run_driver(kSweep, [&](CpuState&) { restore_tables(after); });
  for (int b = 0; b < 16; ++b) EXPECT_EQ(word(o, static_cast<uint16_t>(wram::Sprite_GfxSlots + 2 * b)), 0) << b;
  for (int n = 0; n < 8; ++n) {
    EXPECT_EQ(word(o, static_cast<uint16_t>(wram::Sprite_PaletteCounts + 2 * n)), 0) << n;
    EXPECT_EQ(word(o, static_cast<uint16_t>(wram::Sprite_PaletteIds + 2 * n)), 0) << n;
  }
  for (uint16_t x = 2; x < 30; x += 2) EXPECT_EQ(field(o, wram::Sprite_Type, x), 0) << x;
}

}  // namespace
