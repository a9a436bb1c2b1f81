// Bodies generated from small listings, each run against the interpreter on
// the same bytes: registers, flags, CPU cycles, memories, B-bus writes and
// DMA must agree, whole and cut by frame deadlines at every run.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "game/routines.h"
#include "runtime/interp_bridge.h"
#include "runtime/vexa.h"
#include "testsupport/body_checks.h"
#include "testsupport/bound_sites.h"
#include "testsupport/small_stack.h"
#include "testsupport/test_env.h"
#include "tools/bodygen/tests/listings/listings_addressing.image.h"
#include "tools/bodygen/tests/listings/listings_computed.image.h"
#include "tools/bodygen/tests/listings/listings_flow.image.h"
#include "tools/bodygen/tests/listings/listings_hooks.image.h"
#include "tools/bodygen/tests/listings/listings_inline.image.h"
#include "tools/bodygen/tests/listings/listings_local.image.h"
#include "tools/bodygen/tests/listings/listings_loops.image.h"
#include "tools/bodygen/tests/listings/listings_stack.image.h"
#include "tools/bodygen/tests/listings/listings_tails.image.h"
#include "tools/bodygen/tests/listings/listings_timing.image.h"
#include "tools/bodygen/tests/listings/listings_widths.image.h"
#include "tools/bodygen/tests/second_build/second_build_hooked.image.h"

#define QEL_ROUTINE(name, address, m0x0, m0x1, m1x0, m1x1) \
  QEL_DECLARE(name, M0X0, m0x0) QEL_DECLARE(name, M0X1, m0x1) QEL_DECLARE(name, M1X0, m1x0) QEL_DECLARE(name, M1X1, m1x1)
#include "tools/bodygen/tests/listings/listings_addressing.routines.inc"
#include "tools/bodygen/tests/listings/listings_computed.routines.inc"
#include "tools/bodygen/tests/listings/listings_flow.routines.inc"
#include "tools/bodygen/tests/listings/listings_hooks.routines.inc"
#include "tools/bodygen/tests/listings/listings_inline.routines.inc"
#include "tools/bodygen/tests/listings/listings_local.routines.inc"
#include "tools/bodygen/tests/listings/listings_loops.routines.inc"
#include "tools/bodygen/tests/listings/listings_stack.routines.inc"
#include "tools/bodygen/tests/listings/listings_tails.routines.inc"
#include "tools/bodygen/tests/listings/listings_timing.routines.inc"
#include "tools/bodygen/tests/listings/listings_widths.routines.inc"
#undef QEL_ROUTINE

// The second build's bodies, declared in their namespace.
namespace bodygen_second {
#define QEL_ROUTINE(name, address, m0x0, m0x1, m1x0, m1x1) QEL_DECLARE(name, M0X0, m0x0)
#include "tools/bodygen/tests/second_build/second_build_hooked.routines.inc"
#undef QEL_ROUTINE
}  // namespace bodygen_second

namespace {

using qel_test::DiffHarness;
using qel_test::ListingImage;
using qel_test::MachineOutcome;
using qel_test::RoutineRow;
using qel_test::RunOptions;
using qel_test::RunWay;

const RoutineRow kAddressing[] = {
#include "tools/bodygen/tests/listings/listings_addressing.routine_rows.inc"
};
const RoutineRow kComputed[] = {
#include "tools/bodygen/tests/listings/listings_computed.routine_rows.inc"
};
const RoutineRow kFlow[] = {
#include "tools/bodygen/tests/listings/listings_flow.routine_rows.inc"
};
const RoutineRow kHooks[] = {
#include "tools/bodygen/tests/listings/listings_hooks.routine_rows.inc"
};
const RoutineRow kInline[] = {
#include "tools/bodygen/tests/listings/listings_inline.routine_rows.inc"
};
const RoutineRow kLocal[] = {
#include "tools/bodygen/tests/listings/listings_local.routine_rows.inc"
};
const RoutineRow kLoops[] = {
#include "tools/bodygen/tests/listings/listings_loops.routine_rows.inc"
};
const RoutineRow kStack[] = {
#include "tools/bodygen/tests/listings/listings_stack.routine_rows.inc"
};
const RoutineRow kTails[] = {
#include "tools/bodygen/tests/listings/listings_tails.routine_rows.inc"
};
const RoutineRow kTiming[] = {
#include "tools/bodygen/tests/listings/listings_timing.routine_rows.inc"
};
const RoutineRow kWidths[] = {
#include "tools/bodygen/tests/listings/listings_widths.routine_rows.inc"
};

class GeneratedBodies : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override { qel_test::reset_runtime(); }

  template <size_t N>
  void load(const ListingImage& image, const RoutineRow (&rows)[N]) {
    h.place(image);
    qel_test::add_routines(h, rows);
  }

  // Interpreted and as a body, then cut by a deadline at every eighth master
  // cycle of the interpreted run's length: every cut must end as the whole run.
  MachineOutcome both_ways_and_cut(uint32_t entry, RunOptions options = {}, int max_cuts = 400) {
    const MachineOutcome whole = qel_test::run_both(h, entry, options);
    const uint64_t span = whole.master_clock - h.entry_clock(entry, options.call_kind);
    std::vector<uint64_t> offsets;
    const uint64_t step = std::max<uint64_t>(8, span / static_cast<uint64_t>(max_cuts) / 8 * 8);
    for (uint64_t o = 0; o <= span; o += step) offsets.push_back(o);
    qel_test::expect_same_when_cut(h, entry, offsets, options);
    return whole;
  }
};

void set16(uint32_t address, uint16_t v) { qel_test::set_wram16(0x7E0000 | address, v); }

TEST_F(GeneratedBodies, EveryAddressingModeInEveryEntryMode) {
  load(qel_listing::listings_addressing, kAddressing);
  struct Mode {
    uint8_t m, x;
  };
  for (const Mode mode : {Mode{0, 0}, Mode{0, 1}, Mode{1, 0}, Mode{1, 1}}) {
    SCOPED_TRACE(testing::Message() << "m=" << int(mode.m) << " x=" << int(mode.x));
    h.on_start([mode](CpuState& c) {
      c.flag_m = mode.m;
      c.flag_x = mode.x;
      cpu_mirrors_to_p(&c);
      set16(0x2C + 4, 0x0520);  // ($2C,X) with X = 4
      set16(0x0500, 0x1111);
      for (uint32_t a = 0x0400; a < 0x0600; ++a) g_ram[a] = static_cast<uint8_t>(a * 7);
    });
    const MachineOutcome o = both_ways_and_cut(0x809000);
    EXPECT_EQ(o.flag_m, mode.m);  // PLP put the entry widths back
    EXPECT_EQ(qel_test::word(o, 0x62), 0x1000);  // decimal $0999 + 1
    EXPECT_EQ(o.wram[0x45], 0x00);                // decimal $99 + 1, carry out
  }
}

TEST_F(GeneratedBodies, BranchesJumpsAndCalls) {
  load(qel_listing::listings_flow, kFlow);
  h.place("org $80:9490\n INC $52; RTS\n");  // no body: the interpreter runs it
  h.on_start([](CpuState&) {
    for (uint32_t a = 0x42; a < 0x4E; ++a) g_ram[a] = 0xFF;
  });
  const MachineOutcome o = both_ways_and_cut(0x809400);
  EXPECT_EQ(qel_test::word(o, 0x40), 1);       // the count loop ran three times
  EXPECT_EQ(qel_test::word(o, 0x4E), 0xBEEF);  // reached the end
  EXPECT_EQ(qel_test::word(o, 0x52), 1);       // the stub without a body ran
  EXPECT_EQ(qel_test::word(o, 0x56), 0x1111);  // the long call
  EXPECT_EQ(qel_test::word(o, 0x54), 3);       // the loop before the entry
  for (const uint16_t skipped : {0x42, 0x44, 0x46, 0x48, 0x4A, 0x4C}) {
    EXPECT_EQ(qel_test::word(o, skipped), 0xFFFF) << std::hex << skipped;  // the paths not taken
  }
}

TEST_F(GeneratedBodies, TailTransfersAndTheMirroredBank) {
  load(qel_listing::listings_tails, kTails);
  for (const uint32_t entry : {0x809600u, 0x809610u, 0x809630u, 0x009640u}) {
    SCOPED_TRACE(testing::Message() << std::hex << entry);
    both_ways_and_cut(entry);
  }
  for (const uint16_t zero : {0x0000, 0x0001}) {
    h.on_start([zero](CpuState&) { set16(0x48, zero); });
    both_ways_and_cut(0x809620);
  }
  // The bank-$00 routine runs the code at $9650 itself, not Target's body.
  h.on_start(nullptr);
  const MachineOutcome low = qel_test::run_both(h, 0x009640);
  EXPECT_EQ(qel_test::word(low, 0x50), 0x0042);
  // A return at the end of two transfers that drops the caller's frame: the
  // caller's rest is skipped and its own caller goes on.
  h.on_start([](CpuState&) {
    for (const uint8_t at : {0x58, 0x5A, 0x5C, 0x5E}) set16(at, 0);
  });
  const MachineOutcome dropped = both_ways_and_cut(0x809660);
  EXPECT_EQ(qel_test::word(dropped, 0x58), 1);  // Outer went on
  EXPECT_EQ(qel_test::word(dropped, 0x5A), 0);  // Caller's rest skipped
  EXPECT_EQ(qel_test::word(dropped, 0x5C), 1);
  EXPECT_EQ(qel_test::word(dropped, 0x5E), 1);
}

// A guest loop through bodies by every transfer that does not come back:
// each pass agrees with the interpreter, whole and cut, and a million
// transfers run in a small host stack (a transfer must not leave a host
// frame behind).
TEST_F(GeneratedBodies, LoopThroughBodiesRunsInASmallStack) {
  load(qel_listing::listings_loops, kLoops);
  constexpr uint32_t kHead = 0x829000;
  // $46 picks the table's target (0 the pointer jump, 2 the branch), $48
  // whether the branch goes to the pushed return (0) or jumps to the head.
  for (const uint16_t table : {0, 2}) {
    for (const uint16_t branch : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "table " << table << " branch " << branch);
      h.on_start([=](CpuState&) {
        set16(0x40, 5);
        set16(0x42, 0);
        set16(0x44, 0);
        set16(0x46, table);
        set16(0x48, branch);
      });
      const MachineOutcome o = both_ways_and_cut(kHead, {}, 100);
      const uint16_t per_pass = static_cast<uint16_t>(3 + (table == 0) + 2 * (branch == 0));
      EXPECT_EQ(qel_test::word(o, 0x44), 5 * per_pass);
    }
  }
  // 200 001 passes of six transfers each: 1 200 006 transfers.
  constexpr uint32_t kPasses = 200001;
  h.on_start([](CpuState&) {
    set16(0x40, kPasses & 0xFFFF);
    set16(0x42, kPasses >> 16);
    set16(0x44, 0);
    set16(0x46, 0);
    set16(0x48, 0);
  });
  h.boot(kHead, kCallKindJsr);
  const uint16_t s = g_cpu.s;
  uint32_t result = ~0u;
  ASSERT_TRUE(qel_test::run_in_small_stack([&] { result = qel_test::call_native(LoopHead_M0X0, kHead); }));
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(g_cpu.s, s);
  EXPECT_EQ(g_ram[0x40] | g_ram[0x41] << 8 | g_ram[0x42] << 16 | g_ram[0x43] << 24, 0);
  EXPECT_EQ(g_ram[0x44] | g_ram[0x45] << 8, static_cast<uint16_t>(kPasses * 6));
  EXPECT_EQ(g_recomp_stack_top, 0);
  EXPECT_EQ(g_recomp_stack_overflow, 0);
}

TEST_F(GeneratedBodies, ComputedJumpsAndCalls) {
  load(qel_listing::listings_computed, kComputed);
  for (uint16_t index = 0; index < 4; ++index) {
    for (uint16_t pointer = 0; pointer < 2; ++pointer) {
      SCOPED_TRACE(testing::Message() << "index " << index << " pointer " << pointer);
      h.on_start([=](CpuState&) {
        set16(0x40, index);
        set16(0x42, pointer);
      });
      both_ways_and_cut(0x809700, {}, 40);
      both_ways_and_cut(0x809720, {}, 40);
      both_ways_and_cut(0x809740, {}, 40);
    }
  }
}

TEST_F(GeneratedBodies, BoundedTableCallStopsAtTheBound) {
  load(qel_listing::listings_computed, kComputed);
  // The generator's list of the listing's bounded transfers: the site, its
  // bound and label, and the cycles its body charged for the call.
  static const qel_test::BoundSite kBounds[] = {
#include "tools/bodygen/tests/listings/listings_computed.bound_sites.inc"
  };
  ASSERT_EQ(std::size(kBounds), 1u);
  EXPECT_EQ(kBounds[0].entry, 0x809860u);
  EXPECT_EQ(kBounds[0].site, 0x809864u);
  EXPECT_EQ(kBounds[0].bound, 0x0004);
  EXPECT_EQ(kBounds[0].label, 0x809869u);
  for (uint16_t index = 0; index < 4; ++index) {
    SCOPED_TRACE(testing::Message() << "index " << index);
    // Inside the table the body calls as the interpreter does; past it, it
    // goes to the label without calling (the interpreter would call $97A0),
    // and an interpreter that follows the listed site does the same, with
    // the same cycles: whole, and resumed there after a yield.
    h.on_start([=](CpuState&) {
      set16(0x40, index);
      if (index >= 2) qel_test::follow_bound_sites(kBounds);
    });
    const MachineOutcome o = both_ways_and_cut(0x809860, {}, 40);
    EXPECT_EQ(qel_test::word(o, 0x62), index == 0 ? 1 : 0);
    EXPECT_EQ(qel_test::word(o, 0x64), index == 1 ? 1 : 0);
    EXPECT_EQ(qel_test::word(o, 0x66), 0);
    EXPECT_EQ(qel_test::word(o, 0x6E), index < 2 ? 1 : 0);
    EXPECT_EQ(qel_test::word(o, 0x70), 1);
    EXPECT_EQ(o.s, 0x01FF);
  }
}

TEST_F(GeneratedBodies, FixedTargetsDoNotReadTheImage) {
  load(qel_listing::listings_computed, kComputed);
  // The image's table as the listing writes it: both ways agree, past the
  // list too ($97A0, interpreted).
  for (const uint16_t x : {0, 2, 4}) {
    SCOPED_TRACE(testing::Message() << "X " << x);
    h.on_start([=](CpuState&) { set16(0x40, x); });
    both_ways_and_cut(0x809880, {}, 40);
    both_ways_and_cut(0x8098A0, {}, 40);
  }
  // An image whose bytes there are no such table: the body still calls
  // entry X/2 of the list; an odd X reads the image's word at $9771
  // ($9780), as the interpreter does.
  h.place("org $80:9770\n db $00, $80, $97, $00\n");
  struct Case {
    uint16_t x;
    uint16_t counter;  // the known target's counter that must have moved
  };
  for (const Case c : {Case{0, 0x62}, Case{1, 0x62}, Case{2, 0x64}}) {
    for (const uint32_t entry : {0x809880u, 0x8098A0u}) {
      SCOPED_TRACE(testing::Message() << "X " << c.x << " entry " << std::hex << entry);
      h.on_start([=](CpuState&) { set16(0x40, c.x); });
      const MachineOutcome o = c.x == 1 ? both_ways_and_cut(entry, {}, 40) : h.run(entry);
      EXPECT_TRUE(o.finished);
      for (const uint16_t counter : {0x62, 0x64, 0x66}) EXPECT_EQ(qel_test::word(o, counter), counter == c.counter ? 1 : 0);
      EXPECT_EQ(qel_test::word(o, 0x6E), entry == 0x809880u ? 1 : 0);  // the call went on after it
      EXPECT_EQ(o.s, 0x01FF);
    }
  }
}

TEST_F(GeneratedBodies, LongJumpAfterAPushedFrameIsACall) {
  load(qel_listing::listings_computed, kComputed);
  for (uint16_t index = 0; index < 2; ++index) {
    SCOPED_TRACE(testing::Message() << "index " << index);
    h.on_start([=](CpuState&) { set16(0x40, index); });
    const MachineOutcome o = both_ways_and_cut(0x8097E0, {}, 40);
    // The callee ran once and the code went on at the pushed return point.
    EXPECT_EQ(qel_test::word(o, index == 0 ? 0x68 : 0x6A), 1);
    EXPECT_EQ(qel_test::word(o, 0x6C), 1);
    EXPECT_EQ(o.s, 0x01FF);
  }
}

TEST_F(GeneratedBodies, InlineArgumentsAfterACall) {
  load(qel_listing::listings_inline, kInline);
  h.place("org $80:9840\n LDA 1,S; INC A; STA 1,S; RTS\n");  // no body: the interpreter runs it
  const MachineOutcome o = both_ways_and_cut(0x809800);
  EXPECT_EQ(qel_test::word(o, 0x50), 0x1234);
  EXPECT_EQ(qel_test::word(o, 0x54), 1);  // the caller went on after both argument blocks
}

TEST_F(GeneratedBodies, WidthChangesAndEmulationMode) {
  load(qel_listing::listings_widths, kWidths);
  for (const uint8_t m : {0, 1}) {
    h.on_start([m](CpuState& c) {
      c.flag_m = m;
      cpu_mirrors_to_p(&c);
    });
    const MachineOutcome o = both_ways_and_cut(0x809900);
    EXPECT_EQ(o.wram[0x40], 0x12);
    EXPECT_EQ(qel_test::word(o, 0x42), 0x3456);
    EXPECT_EQ(o.wram[0x48], 0xBC);
    EXPECT_EQ(qel_test::word(o, 0x4A), 0xDEF0);
  }
}

// Code bytes read with each body's widths: the 16-bit reading stores $EAEA,
// the 8-bit one $EA after a NOP; the routine inside the immediate stores A.
TEST_F(GeneratedBodies, CodeBytesReadWithEachWidth) {
  load(qel_listing::listings_widths, kWidths);
  for (const uint8_t m : {0, 1}) {
    h.on_start([m](CpuState& c) {
      c.flag_m = m;
      cpu_mirrors_to_p(&c);
      c.a = 0x1111;
    });
    const MachineOutcome o = both_ways_and_cut(0x809960);
    EXPECT_EQ(qel_test::word(o, 0x40), m ? 0x00EA : 0xEAEA);
  }
  h.on_start([](CpuState& c) { c.a = 0x2468; });
  const MachineOutcome o = both_ways_and_cut(0x809962);
  EXPECT_EQ(qel_test::word(o, 0x40), 0x2468);
}

TEST_F(GeneratedBodies, StackInstructionsAndBlockMoves) {
  load(qel_listing::listings_stack, kStack);
  h.on_start([](CpuState&) {
    for (uint32_t a = 0x40; a < 0x70; ++a) g_ram[a] = static_cast<uint8_t>(a);
  });
  const MachineOutcome o = both_ways_and_cut(0x809A00);
  EXPECT_EQ(qel_test::word(o, 0x40), 0x1234);
  EXPECT_EQ(qel_test::word(o, 0x44), 0x9A00);  // PER
  EXPECT_EQ(o.db, 0x80);
}

TEST_F(GeneratedBodies, HookSitesKeepNativeValuesInThisBuild) {
  load(qel_listing::listings_hooks, kHooks);
  h.on_start([](CpuState&) { set16(0x40, 0x0020); });
  const MachineOutcome o = qel_test::run_both(h, 0x809C00);
  EXPECT_EQ(qel_test::word(o, 0x42), 0x0120);
  // A hook after an instruction and a hook that chooses before a return.
  h.on_start([](CpuState&) {
    set16(0x40, 0x0020);
    set16(0x4A, 0x0005);
    set16(0x4C, 0x0007);
  });
  const MachineOutcome s = both_ways_and_cut(0x809C20);
  EXPECT_EQ(qel_test::word(s, 0x42), 0x0028);
  EXPECT_EQ(qel_test::word(s, 0x4A), 0x0006);
  EXPECT_EQ(qel_test::word(s, 0x4C), 0x0007);
  // Hooks with further arguments: the mask stays, the merge is the OR.
  h.on_start([](CpuState&) {
    set16(0x40, 0x0002);
    set16(0x42, 0x0100);
    set16(0x44, 0x0800);
    set16(0x48, 0x4001);
    set16(0x4C, 0x0100);
  });
  const MachineOutcome w = both_ways_and_cut(0x809C60);
  EXPECT_EQ(qel_test::word(w, 0x46), 0x0800);
  EXPECT_EQ(qel_test::word(w, 0x4A), 0x4003);
}

// A routine built a second time into a namespace: both builds of the name
// live in one program, each runs its own listing.
TEST_F(GeneratedBodies, SecondBuildInANamespaceKeepsBothNames) {
  load(qel_listing::listings_hooks, kHooks);
  h.place(qel_listing::second_build_hooked);
  h.add_routine(0x809D00, &bodygen_second::Hooked_M0X0);
  EXPECT_NE(&bodygen_second::Hooked_M0X0, &Hooked_M0X0);
  h.on_start([](CpuState&) { set16(0x40, 0x0020); });
  for (const uint32_t entry : {0x809C00u, 0x809D00u}) {
    const MachineOutcome o = both_ways_and_cut(entry);
    EXPECT_EQ(qel_test::word(o, 0x42), 0x0120);
  }
}

// A bracket around a call: the body agrees with the interpreter whole and
// when a deadline cuts inside the callee (the closing hook on the unwind).
TEST_F(GeneratedBodies, BracketedCallAgreesWholeAndCut) {
  load(qel_listing::listings_hooks, kHooks);
  h.on_start([](CpuState&) {
    set16(0x4E, 0x0010);
    set16(0x52, 0x0000);
  });
  const MachineOutcome o = both_ways_and_cut(0x809CA0);
  EXPECT_EQ(qel_test::word(o, 0x4E), 0x0012);
  EXPECT_EQ(qel_test::word(o, 0x50), 0x0022);
  EXPECT_EQ(qel_test::word(o, 0x52), 0x0002);
}

// A run charged other than its instructions costs exactly the difference,
// per pass of its loop; everything else agrees.
TEST_F(GeneratedBodies, ChargedRunDiffersByItsCharge) {
  load(qel_listing::listings_timing, kTiming);
  MachineOutcome interpreted = h.run(0x809B00, {.way = RunWay::Interpreted});
  const MachineOutcome compiled = h.run(0x809B00);
  // STA abs,X (7 with 16-bit registers) + DEX + BPL = 11 as the interpreter
  // counts; charged 20, four passes.
  EXPECT_EQ(compiled.cycles, interpreted.cycles + 4 * (20 - 11));
  interpreted.cycles = compiled.cycles;
  EXPECT_EQ(qel_test::outcome_diff(interpreted, compiled), "");
}

TEST_F(GeneratedBodies, PageCrossingLoadPaysOneCycle) {
  load(qel_listing::listings_timing, kTiming);
  MachineOutcome interpreted = h.run(0x809B20, {.way = RunWay::Interpreted});
  const MachineOutcome compiled = h.run(0x809B20);
  EXPECT_EQ(compiled.cycles, interpreted.cycles + 1);  // $04F0 + $F0 crosses, $04F0 + 4 does not
  interpreted.cycles = compiled.cycles;
  EXPECT_EQ(qel_test::outcome_diff(interpreted, compiled), "");
}

// A read where nothing answers gives the open-bus byte, at the cost of the
// region it falls in. The interpreter fetches the instruction's bytes, so
// its open bus is the operand's last byte (the bank of a long address, the
// high byte of an absolute one); a body fetches no instruction bytes, and
// its open bus is the last byte it read or wrote: here the high byte of the
// word stored just before. Through a [dp] pointer both read the pointer's
// bank byte last. A word read gives the byte twice. The CPU cycles agree;
// the master clocks do not, by design: a body charges every cycle at the
// program bank's rate, the interpreter each access at its region's speed.
TEST_F(GeneratedBodies, OpenBusReadsCostTheSameCyclesAndGiveTheLastByteOnTheBus) {
  load(qel_listing::listings_timing, kTiming);
  const MachineOutcome interpreted = h.run(0x809BC0, {.way = RunWay::Interpreted});
  const MachineOutcome compiled = h.run(0x809BC0);
  EXPECT_EQ(compiled.cycles, interpreted.cycles);
  struct Read {
    const char* what;
    uint16_t at, interpreted, body;
  };
  for (const Read r : {Read{"LDA $BE:4A5D", 0x50, 0xBEBE, 0x1212}, Read{"LDA $4A5D", 0x52, 0x4A4A, 0x1212},
                       Read{"LDA $80:21F0", 0x54, 0x8080, 0x1212}, Read{"LDA $80:3000", 0x56, 0x8080, 0x1212},
                       Read{"LDA [$30]", 0x5A, 0xBEBE, 0xBEBE}, Read{"LDA [$30],Y", 0x5C, 0xBEBE, 0xBEBE}}) {
    EXPECT_EQ(qel_test::word(interpreted, r.at), r.interpreted) << r.what;
    EXPECT_EQ(qel_test::word(compiled, r.at), r.body) << r.what;
  }
}

// Runs at reconstructed addresses never yield: every cut ends at a known address.
TEST_F(GeneratedBodies, YieldsOnlyAtKnownAddresses) {
  load(qel_listing::listings_timing, kTiming);
  const uint64_t at = h.entry_clock(0x809B40);
  std::vector<uint64_t> offsets;
  for (uint64_t o = 0; o < 600 * 8; o += 8) offsets.push_back(o);
  const std::vector<uint32_t> yields = qel_test::expect_same_when_cut(h, 0x809B40, offsets);
  std::set<uint32_t> seen(yields.begin(), yields.end());
  seen.erase(0);
  const std::set<uint32_t> known = {0x809B40, 0x809B52, 0x809B55};
  for (const uint32_t y : seen) {
    if (y >= 0x809B40 && y < 0x809B60) {  // not the caller's
      EXPECT_TRUE(known.count(y)) << std::hex << y;
    }
  }
  EXPECT_TRUE(seen.count(0x809B52));  // the known loop did yield
  (void)at;
}

// Local subroutines run as bodies (nothing is interpreted but what the
// harness runs around any body), entered with each width the calls reach
// them with: the return address pushed is the call's site + 2, a long call
// runs its callee in the callee's bank, the widths it returns with go on,
// and a callee that returns from a local subroutine's frame skips the rest
// of it as it does in the interpreter.
TEST_F(GeneratedBodies, LocalSubroutinesRunAsBodies) {
  load(qel_listing::listings_local, kLocal);
  // What the harness interprets around any body: Callee alone, counting once.
  h.on_start([](CpuState&) { set16(0x70, 1); });
  const uint64_t around = h.run(0x809E80).interpreted_instructions;
  struct Mode {
    uint8_t m, x;
  };
  for (const Mode mode : {Mode{0, 0}, Mode{1, 1}}) {
    SCOPED_TRACE(testing::Message() << "m=" << int(mode.m) << " x=" << int(mode.x));
    h.on_start([mode](CpuState& c) {
      c.flag_m = mode.m;
      c.flag_x = mode.x;
      cpu_mirrors_to_p(&c);
      set16(0x72, 3);  // Callee's count
      set16(0x60, 0);
    });
    const MachineOutcome o = both_ways_and_cut(0x809E00);
    EXPECT_EQ(o.interpreted_instructions, around);
    EXPECT_EQ(o.wram[0x60], 0x0B);  // the third call, at $80:9E09, pushed $9E0B
    EXPECT_EQ(o.wram[0x62], 3);     // sub ran three times
    EXPECT_EQ(o.wram[0x68], 3);     // and called inner each time
    EXPECT_EQ(o.wram[0x64], 9);     // and Callee, counting 3 each time
    EXPECT_EQ(o.wram[0x66], 0x81);  // far_sub ran in bank $81
    EXPECT_EQ(o.flag_m, 0);         // widen's 16-bit registers
    EXPECT_EQ(o.flag_x, 0);
  }
  h.on_start(nullptr);
  const MachineOutcome dropped = both_ways_and_cut(0x809EC0);
  EXPECT_EQ(dropped.interpreted_instructions, around);
  EXPECT_EQ(qel_test::word(dropped, 0x6A), 1);  // Unwinds went on after its call
  EXPECT_EQ(qel_test::word(dropped, 0x6C), 0);  // the rest of dropping was skipped
}

// A frame deadline in a local subroutine's code does not yield there (its
// addresses are not known): the first yield of a cut lies in a routine, in
// Callee too when the deadline falls inside it, and never in a local
// subroutine. The run list says the same: no run of a local subroutine is
// pinned, and no routine's body runs a local subroutine's code itself.
TEST_F(GeneratedBodies, LocalSubroutinesNeverYieldInTheirOwnCode) {
  load(qel_listing::listings_local, kLocal);
  h.on_start([](CpuState&) { set16(0x72, 3); });
  const std::vector<uint32_t> yields = qel_test::distinct_yields_when_cut(h, 0x809E00, 300);
  const auto in_local = [](uint32_t a) {
    return (a >= 0x809E30 && a < 0x809E80) || (a >= 0x819E00 && a < 0x819E10);
  };
  bool in_callee = false;
  for (const uint32_t y : yields) {
    EXPECT_FALSE(in_local(y)) << std::hex << y;
    in_callee = in_callee || (y >= 0x809E80 && y < 0x809E87);
  }
  EXPECT_TRUE(in_callee);

  struct Run {
    std::string body;
    uint32_t start, end;
    bool pinned;
  };
#define QEL_BODY_RUN(name, mode, start, end, pinned) Run{#name, start, end, (pinned) != 0},
  const Run runs[] = {
#include "tools/bodygen/tests/listings/listings_local.runs.inc"
  };
#undef QEL_BODY_RUN
  std::set<std::string> locals;
  for (const Run& r : runs) {
    SCOPED_TRACE(r.body);
    if (r.body.rfind("local_", 0) == 0) {
      locals.insert(r.body);
      EXPECT_FALSE(r.pinned) << std::hex << r.start;
      EXPECT_TRUE(in_local(r.start));
    } else {
      EXPECT_FALSE(in_local(r.start)) << std::hex << r.start;
    }
  }
  EXPECT_EQ(locals, (std::set<std::string>{"local_809E30", "local_809E48", "local_809E50", "local_809E58", "local_819E00"}));
}

TEST_F(GeneratedBodies, DeclinedUnderTheSchedulerButRunOutsideIt) {
  load(qel_listing::listings_timing, kTiming);
  qel_test::run_both(h, 0x809B80, {}, false);
  h.boot(0x809B80, kCallKindJsr);
  g_vexa->timing.autojoy_enable = 1;
  g_vexa->timing.autojoy_busy = 200;
  set16(0x46, 5);
  EXPECT_EQ(qel_test::call_native(Declines_M0X0, 0x809B80), 0u);
  EXPECT_EQ(qel_test::wram16(0x7E0046), 6);
  EXPECT_EQ(g_cpu.s, 0x01FF);
}

TEST_F(GeneratedBodies, IdleWaitYieldsUnderTheSchedulerAndReturnsOutsideIt) {
  load(qel_listing::listings_timing, kTiming);
  const MachineOutcome o = h.run(0x809BA0, {.stop_at = 0x809BA6});
  EXPECT_EQ(qel_test::word(o, 0x48), 0x0033);
  h.boot(0x809BA0, kCallKindJsr);
  EXPECT_EQ(qel_test::call_native(Idles_M0X0, 0x809BA0), 0u);
  EXPECT_EQ(qel_test::wram16(0x7E0048), 0x0033);
}

}  // namespace
