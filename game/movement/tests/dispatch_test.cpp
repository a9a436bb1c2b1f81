// Movement-routine dispatch: a number reaches the routine its table word
// names, with Y = the slot and A = X = 2 x number on arrival, through the
// near and the far entry; the routines of the library run as bodies, any
// other word in the interpreter; the empty routine changes nothing; the
// plain-named dispatchers run the body, hand other register widths to the
// interpreter and end the process on a leaked unwind; frame deadlines.
#include <set>

#include "game/movement/tests/movement_fixture.h"
#include "testsupport/declared_changes.h"
#include "game/routines.h"
#include "game/tests/dispatch_records.h"
#include "runtime/interp816.h"

namespace {

using namespace movement_test;

constexpr uint32_t kProbe = 0xBFFD00;  // a routine without a body, reached through the table
constexpr uint16_t kSeenA = 0x1F30, kSeenX = 0x1F32, kSeenY = 0x1F34, kSeenCarry = 0x1F36, kRan = 0x1F40;

// Records A, X, Y and the carry it arrives with, then returns with A = $ABCD.
const char* const kProbeCode = R"(
org $BF:FD00
  STA $1F30
  STX $1F32
  STY $1F34
  LDA #$0000
  ROL A
  STA $1F36
  LDA #$ABCD
  RTS
)";

TEST(MovementDispatchRecords, EveryRoutineHasItsRecordWithItsM0X0Body) {
  qel_test::expect_m0x0_records(kMovementRoutines);
}

class DispatchTest : public StubbedTest {
 protected:
  // "In: A = movement routine number; Sprite_CurrentSlot = slot offset of
  // the actor": X, Y, the flags and the data bank are left to the harness.
  std::function<void(CpuState&)> with_number(uint16_t number, const Actor& a = {}) {
    return [number, a](CpuState& c) {
      put(a);
      c.a = number;
    };
  }
  // One dispatch of `number` through the near entry (called by JSR) or the
  // far one (by JSL); `patterned` starts it from work RAM filled with the
  // pattern.
  MachineOutcome dispatch(uint32_t entry, uint16_t number, const Actor& a = {}, bool patterned = false) {
    return run(entry, with_number(number, a),
               {.call_kind = entry == kFar ? kCallKindJsl : kCallKindJsr, .patterned = patterned});
  }
};

// The number selects table word (number x 2) AND $FFFF: bit 15 is lost in
// the shift and arrives as the carry. The far entry returns by RTL with the
// registers as the routine left them.
TEST_F(DispatchTest, NumberReachesItsTableWordWithTheStatedRegisters) {
  place(kProbeCode);
  const uint16_t numbers[] = {0x0000, 0x0001, 0x002A, 0x0070, 0x8001, 0x8070};
  for (const uint16_t n : numbers) {
    for (const uint32_t entry : {kNear, kFar}) {
      SCOPED_TRACE(testing::Message() << std::hex << "number " << n << " entry " << entry);
      place(table_word(n & 0x7FFF, kProbe));
      const MachineOutcome o = dispatch(entry, n);
      const uint16_t twice = static_cast<uint16_t>(n << 1);
      EXPECT_EQ(word(o, kSeenA), twice);
      EXPECT_EQ(word(o, kSeenX), twice);
      EXPECT_EQ(word(o, kSeenY), kSlot);
      EXPECT_EQ(word(o, kSeenCarry), n >> 15);
      EXPECT_EQ(o.a, 0xABCD);
      EXPECT_EQ(o.x, twice);
      EXPECT_EQ(o.y, kSlot);
      EXPECT_EQ(o.flag_n, 1);
      EXPECT_EQ(o.flag_z, 0);
      EXPECT_EQ(o.s, 0x01FF);
      // From the pattern the dispatch itself changes nothing: only the
      // probe's own words.
      qel_test::expect_declared_changes(h, dispatch(entry, n, {}, true), {.results = {qel_test::wram_cells(kSeenA, 8)}});
    }
  }
}

// The routines of the library named in the dispatch run as their bodies: with
// every instruction byte of the listings replaced by STP, a run still ends
// as the reference with the real bytes. The words of routines not built here
// reach code without a body, which the interpreter runs.
TEST_F(DispatchTest, LibraryRoutinesRunAsBodiesOtherTargetsInTheInterpreter) {
  const uint32_t built[] = {0xBFF262, 0xBFF263, 0xBFF2C5, 0xBFF2FC, 0xBFF353,
                            0xBFF3ED, 0xBFF43A, 0xBFF521, 0xBFF544, 0xBFF67A};
  const uint32_t not_built[] = {0xBFF62A, 0xBFF65D, 0xBFF65E, 0xBFF65F, 0xBFF660, 0xBFF661,
                                0xBFF66C, 0xBFF6AD, 0xBFF78C, 0xBFF7D8, 0xBFF900, 0xBFF919,
                                0xBFF937, 0xBFF964, 0xBFF967, 0xBFF9A8, 0xBFFA20};
  Actor a;
  a.x = 0x0120;
  a.y = 0x0040;
  a.target = 0x0100;
  a.w13e9 = 0x0101;  // a walk-and-hop count of one frame
  poison_movement_code(h);
  for (const uint32_t t : built) {
    SCOPED_TRACE(testing::Message() << std::hex << t);
    place(table_word(7, t));
    dispatch(kNear, 7, a);
  }
  for (const uint32_t t : not_built) {
    SCOPED_TRACE(testing::Message() << std::hex << t);
    place(table_word(7, t) + "org " + hex24(t) + "\nLDA #" + hex4(t) + "\nSTA $1F40\nRTS\n");
    const MachineOutcome o = dispatch(kNear, 7, a);
    EXPECT_EQ(word(o, kRan), t & 0xFFFF);
    EXPECT_GT(o.interpreted_instructions, 0u);
  }
}

// The empty routine changes no field: an actor on it neither falls nor moves
// and keeps its contact bits; X = 2 x number and Y = the slot on return.
TEST_F(DispatchTest, EmptyRoutineLeavesEveryFieldUntouched) {
  place(table_word(0x21, 0xBFF262));
  Actor a;
  a.x = 0x0345;
  a.y = 0x0067;
  a.xspeed = 0x0123;
  a.yspeed = 0xFE00;
  a.target = 0x0200;
  a.flags = 0x0103;
  a.phase = 2;
  a.w145d = 0x0200;
  for (const uint32_t entry : {kNear, kFar}) {
    const MachineOutcome o = dispatch(entry, 0x21, a);
    EXPECT_EQ(got(o), a);
    EXPECT_EQ(o.x, 0x42);
    EXPECT_EQ(o.y, kSlot);
    EXPECT_TRUE(calls(o).empty());
    qel_test::expect_declared_changes(h, dispatch(entry, 0x21, a, true), {});  // "no field changes"
  }
}

// A routine that ends in a jump into the terrain collision returns through
// the collision's return to the caller of the dispatch: nothing runs after.
TEST_F(DispatchTest, JumpIntoTheCollisionReturnsToTheDispatchCaller) {
  place(table_word(3, 0xBFF263));
  Actor a;
  a.phase = 1;
  a.target = 0x0100;
  a.x = 0x0100;
  a.w1375 = 0x0100;
  a.w13e9 = 0x1010;
  for (const uint32_t entry : {kNear, kFar}) {
    const MachineOutcome o = dispatch(entry, 3, a);
    EXPECT_EQ(calls(o), (std::vector<uint16_t>{kGravity, kSpeedStep, kAgeing, kCollision}));
    EXPECT_EQ(o.y, 0x5151);  // as the collision stub left it
    EXPECT_EQ(o.s, 0x01FF);
  }
}

// The plain-named dispatcher runs the body for 16-bit registers (nothing
// interpreted) and hands the routine to the interpreter otherwise, where the
// selected routine runs too, with the narrower registers.
TEST_F(DispatchTest, DispatcherRunsTheBodyOrTheInterpreterByWidth) {
  // A probe without immediates reads the same under any width.
  place("org $BF:FD40\nSTA $1F30\nSTX $1F32\nSTY $1F34\nRTS\n" + table_word(3, 0xBFFD40) + table_word(4, 0xBFF262));
  h.on_start([](CpuState&) { put(Actor{}); });
  struct Case {
    uint8_t m, x;
    uint16_t number;
    bool interpreted;
  };
  const Case cases[] = {{0, 0, 4, false}, {1, 0, 3, true}, {0, 1, 3, true}, {1, 1, 3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "m " << int(c.m) << " x " << int(c.x));
    h.boot(kNear, kCallKindJsr);
    g_cpu.a = c.number;
    g_cpu.flag_m = c.m;
    g_cpu.flag_x = c.x;
    g_cpu.x = 0;
    const uint64_t before = g_interp816_insns_total;
    EXPECT_EQ(qel_test::call_native(Player_CallStateRoutine, kNear), 0u);
    EXPECT_EQ(g_interp816_insns_total > before, c.interpreted);
    if (c.interpreted) {
      EXPECT_EQ(get16(kSeenA) & 0xFF, 6);
      EXPECT_EQ(get16(kSeenX) & 0xFF, 6);
      EXPECT_EQ(get16(kSeenY) & 0xFF, kSlot);
    }
  }
}

// A result other than 0 reaching a plain-named dispatcher ends the process
// with the message naming the routine: every routine that calls another,
// with a stand-in at its first callee that returns an unwind count. (The
// set-ups and the empty routine call nothing: their bodies return 0.)
TEST_F(DispatchTest, LeakedUnwindEndsTheProcessNamingTheRoutine) {
  testing::GTEST_FLAG(death_test_style) = "threadsafe";
  h.add_routine(0xBFF62A, fake_body<0xBFF62A>);  // a library routine not built here
  for (const uint32_t callee : {0xBFB12Bu, 0xBFB142u, 0xBFA89Au, 0xBFAFC9u, 0xBFB191u}) {
    h.add_routine(callee, callee == 0xBFB12B   ? fake_body<0xBFB12B>
                          : callee == 0xBFB142 ? fake_body<0xBFB142>
                          : callee == 0xBFA89A ? fake_body<0xBFA89A>
                          : callee == 0xBFAFC9 ? fake_body<0xBFAFC9>
                                               : fake_body<0xBFB191>);
  }
  place(table_word(3, 0xBFF62A));
  struct Case {
    RecompBody dispatcher;
    const char* name;
    uint32_t entry;
    uint8_t kind;
    uint16_t phase;
  };
  const Case cases[] = {
      {Player_CallStateRoutine, "Player_CallStateRoutine", kNear, kCallKindJsr, 0},
      {Player_CallStateRoutine_Far, "Player_CallStateRoutine_Far", kFar, kCallKindJsl, 0},
      {CODE_BFF263, "CODE_BFF263", 0xBFF263, kCallKindJsr, 1},
      {CODE_BFF280, "CODE_BFF280", 0xBFF280, kCallKindJsr, 1},
      {CODE_BFF2C5, "CODE_BFF2C5", 0xBFF2C5, kCallKindJsr, 1},
      {CODE_BFF3ED, "CODE_BFF3ED", 0xBFF3ED, kCallKindJsr, 1},
      {CODE_BFF2FC, "CODE_BFF2FC", 0xBFF2FC, kCallKindJsr, 1},
      {CODE_BFF313, "CODE_BFF313", 0xBFF313, kCallKindJsr, 1},
      {CODE_BFF353, "CODE_BFF353", 0xBFF353, kCallKindJsr, 1},
      {CODE_BFF361, "CODE_BFF361", 0xBFF361, kCallKindJsr, 0},
      {CODE_BFF36B, "CODE_BFF36B", 0xBFF36B, kCallKindJsr, 1},
      {CODE_BFF3B2, "CODE_BFF3B2", 0xBFF3B2, kCallKindJsr, 2},
      {CODE_BFF43A, "CODE_BFF43A", 0xBFF43A, kCallKindJsr, 1},
      {CODE_BFF463, "CODE_BFF463", 0xBFF463, kCallKindJsr, 1},
      {CODE_BFF521, "CODE_BFF521", 0xBFF521, kCallKindJsr, 1},
      {CODE_BFF541, "CODE_BFF541", 0xBFF541, kCallKindJsr, 1},
      {CODE_BFF544, "CODE_BFF544", 0xBFF544, kCallKindJsr, 1},
      {CODE_BFF570, "CODE_BFF570", 0xBFF570, kCallKindJsr, 1},
      {CODE_BFF577, "CODE_BFF577", 0xBFF577, kCallKindJsr, 1},
      {CODE_BFF5CF, "CODE_BFF5CF", 0xBFF5CF, kCallKindJsr, 1},
      {CODE_BFF67A, "CODE_BFF67A", 0xBFF67A, kCallKindJsr, 1},
      {CODE_BFF6A6, "CODE_BFF6A6", 0xBFF6A6, kCallKindJsr, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = std::string("non-local-return SKIP_[0-9]+ leaked past void alias ") + c.name + "\n";
    EXPECT_DEATH(
        {
          Actor a;
          a.phase = c.phase;
          h.on_start([a](CpuState&) { put(a); });
          h.boot(c.entry, c.kind);
          g_cpu.a = 3;
          g_cpu.y = kSlot;
          g_fake_result = 9;  // more levels than any of these calls is deep
          qel_test::call_native(c.dispatcher, c.entry, c.kind);
        },
        message);
  }
}

// The empty routine, given the first word of a dispatcher call with an
// 8-bit accumulator, runs in the interpreter and returns 0.
TEST_F(DispatchTest, EmptyRoutineDispatcherHandsNarrowWidthsToTheInterpreter) {
  h.on_start([](CpuState&) { put(Actor{}); });
  for (const uint8_t m : {0, 1}) {
    h.boot(0xBFF262, kCallKindJsr);
    g_cpu.flag_m = m;
    const uint64_t before = g_interp816_insns_total;
    EXPECT_EQ(qel_test::call_native(CODE_BFF262, 0xBFF262), 0u);
    EXPECT_EQ(g_interp816_insns_total - before, m);  // the RTS, interpreted
    EXPECT_EQ(g_cpu.s, 0x01FF);
  }
}

// Frame deadlines: a cut on entry yields at the entry; the far entry yields
// after the routine's return at its RTL ($BF:F178); every cut ends as the
// whole run.
TEST_F(DispatchTest, DeadlinesYieldAtTheGivenAddresses) {
  place(kProbeCode + table_word(5, kProbe) + table_word(6, 0xBFF2C5));
  for (const uint16_t number : {5, 6}) {
    SCOPED_TRACE(number);
    Actor a;
    a.target = 0x0100;
    h.on_start(with_number(number, a));
    EXPECT_EQ(expect_same_when_cut(h, kNear, {0}).front(), kNear);
    const std::vector<uint32_t> yields =
        expect_same_when_cut(h, kFar, qel_test::offsets_every(8, 2400), {.call_kind = kCallKindJsl});
    EXPECT_EQ(yields.front(), kFar);
    EXPECT_TRUE(std::set<uint32_t>(yields.begin(), yields.end()).count(0xBFF178));
  }
  EXPECT_EQ(expect_same_when_cut(h, 0xBFF262, {0}).front(), 0xBFF262u);
}

// 300 frames on the empty routine, through the bodies and the interpreter:
// the actor neither falls nor moves and keeps its contact bits.
class EmptyRoutineFrames : public FramesTest {};

TEST_F(EmptyRoutineFrames, ActorStaysAsItWas) {
  Actor a;
  a.x = 0x0090;
  a.y = 0x0070;  // in the air
  a.xspeed = 0x0100;
  a.yspeed = 0xFE00;
  a.target = 0x0100;
  a.flags = 0x0101;
  const MachineOutcome o = drive(0, 0xBFF262, a, 300);
  for (const TraceRow& r : trace(o, 300)) {
    EXPECT_EQ(r.x, 0x0090);
    EXPECT_EQ(r.y, 0x0070);
    EXPECT_EQ(r.yspeed, 0xFE00);
    EXPECT_EQ(r.flags, 0x0101);
  }
  a.move = 0;
  EXPECT_EQ(got(o), a);
}

}  // namespace
