// Type dispatch: every sprite type reaches the main that its table entry
// names, through each of the three entries (type in A at $BF:8087 and
// $BF:8171, type x 4 in X at $BF:808A), the same through the bodies as in the
// interpreter; mains with a body run without the interpreter, the words
// without a main go to the tail dispatch; the main's RTL returns to the
// dispatch's caller; unwind counts pass through; deadlines on entry; the
// dispatch records of the loop, the dispatch and the mains.
#include "game/actors/tests/actor_frame_fixture.h"
#include "game/routines.h"
#include "game/tests/dispatch_records.h"
#include "testsupport/declared_changes.h"
#include "runtime/interp816.h"

namespace {

using namespace actor_frame_test;

constexpr uint16_t kSlot = 24, kLightSlot = 70;

class TypeDispatchTest : public FrameCodeTest {
 protected:
  // A dispatch of `type` for the actor in `slot`, entered by JSL.
  void start(uint32_t entry, uint8_t type, uint16_t slot) {
    h.on_start([entry, type, slot](CpuState& c) {
      World w;
      w.dp82 = slot;
      w.actors = {{slot, type}};
      apply(w, c);
      if (entry == kJump) {
        c.x = static_cast<uint16_t>(4 * type);
        c.a = 0x1357;
      } else {
        c.a = type;
      }
    });
  }
};

struct Entry {
  uint32_t address;
  uint16_t slot;
};
const Entry kEntries[] = {{kDispatch, kSlot}, {kLightDispatch, kLightSlot}, {kJump, kSlot}};

TEST_F(TypeDispatchTest, EveryTypeReachesItsMainThroughTheTable) {
  for (const Entry& e : kEntries) {
    for (const TypeEntry& t : kTypes) {
      SCOPED_TRACE(testing::Message() << std::hex << "entry " << e.address << " type " << int(t.type));
      start(e.address, t.type, e.slot);
      const MachineOutcome o =
          qel_test::run_both(h, e.address, {.call_kind = kCallKindJsl, .patterned = true});
      EXPECT_EQ(logged(o), stub_log(t.type, e.slot, 0x7777));
      qel_test::DeclaredChanges d{.log_count = kLogCount, .log_base = kLog & 0xFFFF};
      // The player mains' entries set DP $84 before the shared main.
      if (t.type == 0x01 || t.type == 0x02) d.results = {qel_test::dp_cells(0x84)};
      if (t.type == 0x75) {
        EXPECT_EQ(word(o, kFixedDrawSlot), e.slot);
        EXPECT_EQ(word(o, wram::Sprite_YPos + e.slot), 0x5000);
        // The fixed-draw main's slot word and the actor's vertical position.
        d.results = {qel_test::wram_cells(kFixedDrawSlot), qel_test::field_cells(wram::Sprite_YPos, e.slot)};
      }
      // The dispatch itself changes nothing: only the mains' stand-ins log.
      qel_test::expect_declared_changes(h, o, d);
      // Back at the caller's WAI, one level up: the stack as before the call.
      EXPECT_EQ(o.s, 0x01FF);
      EXPECT_EQ(o.pb, 0xBF);
    }
  }
}

// Types 0x00-0x78 leave the index with N and C clear and Z set for type 0
// only; X = type x 4 at the main.
TEST_F(TypeDispatchTest, IndexLeavesTheStatedFlags) {
  for (const uint8_t type : {0x00, 0x01, 0x40, 0x78}) {
    SCOPED_TRACE(int(type));
    // A main that keeps the flags: its table word names a lone RTL.
    h.place("org $BF:9F00\nRTL\norg " + hex24(kMainTable + 4u * type) + "\ndw $9F00\n");
    start(kDispatch, type, kSlot);
    const MachineOutcome o = qel_test::run_both(h, kDispatch, {.call_kind = kCallKindJsl});
    EXPECT_EQ(o.x, 4 * type);
    EXPECT_EQ(o.a, 4 * type);
    EXPECT_EQ(o.flag_n, 0);
    EXPECT_EQ(o.flag_c, 0);
    EXPECT_EQ(o.flag_z, type == 0 ? 1 : 0);
  }
}

// With a body at every main and behaviour body, each type with a main of its
// own runs without one interpreted instruction beyond the caller's; the
// words without a main are run by the tail dispatch in the interpreter.
TEST_F(TypeDispatchTest, MainsWithABodyRunWithoutTheInterpreter) {
  add_probes(h);
  start(kDispatch, 0x00, kSlot);
  const uint64_t baseline = h.run(kDispatch, {.call_kind = kCallKindJsl}).interpreted_instructions;
  for (const TypeEntry& t : kTypes) {
    SCOPED_TRACE(testing::Message() << std::hex << "type " << int(t.type));
    start(kDispatch, t.type, kSlot);
    const MachineOutcome o = h.run(kDispatch, {.call_kind = kCallKindJsl});
    ASSERT_TRUE(o.finished);
    const uint16_t x = static_cast<uint16_t>(4 * t.type);
    std::vector<uint16_t> expected;
    switch (t.kind) {
      case Main::None:
        expected = stub_log(t.type, kSlot, 0x7777);
        break;
      case Main::Bank:
        expected = {t.main, kSlot, x, 0xBF};
        break;
      case Main::Trampoline:
        expected = {static_cast<uint16_t>(t.target), kSlot, x, static_cast<uint16_t>(t.target >> 16)};
        break;
      case Main::Small:
        if (t.type == 0x73) expected = {0x80E1, kSlot, x, 0xBE, 0xF4EE, kSlot, x, 0xBD};
        break;
    }
    EXPECT_EQ(logged(o), expected);
    if (t.kind == Main::None) {
      EXPECT_GT(o.interpreted_instructions, baseline);
    } else {
      EXPECT_EQ(o.interpreted_instructions, baseline);
    }
    EXPECT_EQ(o.s, 0x01FF);
  }
}

// An unwind count from a main passes through every entry unchanged, also
// through a trampoline.
TEST_F(TypeDispatchTest, UnwindCountsPassThrough) {
  add_probes(h);
  for (const Entry& e : kEntries) {
    for (const uint8_t type : {0x29, 0x78, 0x44}) {
      SCOPED_TRACE(testing::Message() << std::hex << e.address << " type " << int(type));
      start(e.address, type, e.slot);
      h.boot(e.address, kCallKindJsl);
      const RecompBody body = e.address == kDispatch ? CODE_BF8087_M0X0
                              : e.address == kJump   ? CODE_BF808A_M0X0
                                                     : CODE_BF8171_M0X0;
      g_probe_result = 3;
      EXPECT_EQ(qel_test::call_native(body, e.address, kCallKindJsl), 3u);
      g_probe_result = 0;
    }
  }
}

// A deadline on entry yields at the entry itself; the resumed run ends as
// the uncut one (at $BF:808A with X already type x 4; at $BF:8087 and
// $BF:8171 the type is shifted once, by the resumed code).
TEST_F(TypeDispatchTest, DeadlineOnEntryResumesAtTheEntry) {
  for (const Entry& e : kEntries) {
    for (const uint8_t type : {0x29, 0x78, 0x0A, 0x73}) {
      SCOPED_TRACE(testing::Message() << std::hex << e.address << " type " << int(type));
      start(e.address, type, e.slot);
      const std::vector<uint32_t> yields =
          qel_test::expect_same_when_cut(h, e.address, {0, 8, 30, 60, 120, 240}, {.call_kind = kCallKindJsl});
      EXPECT_EQ(yields[0], e.address);
    }
  }
}

TEST(FrameDispatchRecords, EveryRoutineHasItsRecordWithItsM0X0Body) {
  EXPECT_EQ(std::size(kFrameRoutines), 6u + 3u + 61u);
  qel_test::expect_m0x0_records(kFrameRoutines);
}

// The plain-named dispatcher of the type dispatch runs the body: a main with
// a body reached without one interpreted instruction.
TEST(FrameDispatchRecords, PlainNamedDispatcherRunsTheBody) {
  qel_test::reset_runtime();
  DiffHarness h;
  place_frame_code(h, {});
  add_frame_routines(h);
  add_probes(h);
  h.boot(kDispatch, kCallKindJsl);
  set16(wram::Sprite_CurrentSlot, kSlot);
  set16(kLogCount, 0);
  g_cpu.a = 0x29;
  qel_test::expect_far_call_runs_the_body(CODE_BF8087, kDispatch);
  EXPECT_EQ(g_ram[(kLog & 0xFFFF) + 2], 0x92);  // the probe at $BF:C792 ran (its tag after the count)
}

}  // namespace
