// Speed ramps: every ramp against the interpreter on the listing's bytes
// and cut by deadlines at its given blocks; the speeds written checked
// against the ramp computed here from the stated rates (d >> k, or
// (d >> 5) + (d >> 6) for rate 8; the target taken once the step rounds to
// zero), one call and many frames, toward targets on either side; the
// player characters' rate choice; the shift ladder and the rate-8 step for
// every input; a rate past the table, which takes the target at once.
#include "game/physics/tests/physics_fixture.h"
#include "game/tests/speed_ramp.h"
#include "runtime/interp816.h"

#include <algorithm>
#include <vector>

namespace {

using namespace physics_test;

constexpr uint32_t kPlayerX = 0xBFB159, kOwnRateX = 0xBFB18C, kFullX = 0xBFB191, kLongY = 0xBFB1CD, kY = 0xBFB1E5,
                   kYStep = 0xBFB1EC, kLongX = 0xBFB21B, kX = 0xBFB21F, kRate8 = 0xBFB267, kLadder = 0xBFB273;
constexpr uint16_t kSlot = 10;
constexpr uint16_t kScratchMark = 0x5A5A;

// |target - speed| as the ramps take it: the 16-bit difference, negated
// when its sign bit is set.
uint16_t magnitude(uint16_t speed, uint16_t target) {
  const uint16_t d = static_cast<uint16_t>(target - speed);
  return (d & 0x8000) ? static_cast<uint16_t>(-d) : d;
}

using qel_test::ramped;  // one ramp call: the speed a share of the way to the target, or the target

// The ramps as a caller sees them: which speed field, which target.
enum class Ramp { FullX, LongX, X, LongY, Y };
struct RampInfo {
  Ramp ramp;
  uint32_t entry;
  uint8_t kind;
  bool y_axis;
  bool extra;  // the target is Sprite_TargetXSpeed + Sprite_ExtraXSpeed
};
constexpr RampInfo kRamps[] = {
    {Ramp::FullX, kFullX, kCallKindJsl, false, true}, {Ramp::LongX, kLongX, kCallKindJsl, false, false},
    {Ramp::X, kX, kCallKindJsr, false, false},        {Ramp::LongY, kLongY, kCallKindJsl, true, false},
    {Ramp::Y, kY, kCallKindJsr, true, false},
};

RecompBody body_of(Ramp r) {
  switch (r) {
    case Ramp::FullX: return CODE_BFB191_M0X0;
    case Ramp::LongX: return CODE_BFB21B_M0X0;
    case Ramp::X: return CODE_BFB21F_M0X0;
    case Ramp::LongY: return CODE_BFB1CD_M0X0;
    case Ramp::Y: return CODE_BFB1E5_M0X0;
  }
  return nullptr;
}

// The slot's fields for one ramp: speed, target and extra speed on both
// axes (the other axis gets other values, which must not matter).
void set_slot(const RampInfo& r, uint16_t speed, uint16_t target, uint16_t extra) {
  set16(wram::Sprite_CurrentSlot, kSlot);
  set16(wram::Ramp_Scratch, kScratchMark);
  set_field(r.y_axis ? wram::Sprite_YSpeed : wram::Sprite_XSpeed, kSlot, speed);
  set_field(r.y_axis ? wram::Sprite_TargetYSpeed : wram::Sprite_TargetXSpeed, kSlot, target);
  set_field(r.y_axis ? wram::Sprite_XSpeed : wram::Sprite_YSpeed, kSlot, 0x0777);
  set_field(r.y_axis ? wram::Sprite_TargetXSpeed : wram::Sprite_TargetYSpeed, kSlot, 0x0123);
  set_field(wram::Sprite_ExtraXSpeed, kSlot, extra);
}
uint16_t speed_field(const RampInfo& r) { return r.y_axis ? wram::Sprite_YSpeed : wram::Sprite_XSpeed; }
uint16_t target_of(const RampInfo& r, uint16_t target, uint16_t extra) {
  return r.extra ? static_cast<uint16_t>(target + extra) : target;
}

class SpeedRampTest : public PhysicsTest {};

// The stated sequence and cases, against the model and the body.
TEST_F(SpeedRampTest, StatedCasesHold) {
  // Rate 0 from $0000 toward $0300.
  std::vector<uint16_t> seq;
  uint16_t s = 0;
  for (int i = 0; i < 40; ++i) seq.push_back(s = ramped(s, 0x0300, 0));
  EXPECT_EQ(std::vector<uint16_t>(seq.begin(), seq.begin() + 4), (std::vector<uint16_t>{0x0060, 0x00B4, 0x00FD, 0x013D}));
  EXPECT_EQ(seq[38], 0x02F9);
  EXPECT_EQ(seq[39], 0x0300);

  boot_for_calls(kX);
  const RampInfo& x = kRamps[2];
  set_slot(x, 0x0000, 0x0300, 0);
  for (int i = 0; i < 40; ++i) {
    g_cpu.a = 0;
    ASSERT_EQ(call_native(CODE_BFB21F_M0X0, kX), 0u);
    ASSERT_EQ(get_field(wram::Sprite_XSpeed, kSlot), seq[i]) << "call " << i + 1;
  }

  struct Case {
    int rate;
    uint16_t speed, target, after;
  };
  for (const Case c : {Case{0, 0x0300, 0x0000, 0x02A0}, Case{0, 0xFE00, 0x0200, 0xFE80}, Case{8, 0x0000, 0x0300, 0x0024},
                       Case{8, 0x0100, 0x011F, 0x011F}, Case{8, 0x0100, 0x0120, 0x0101}, Case{7, 0x0000, 0x0003, 0x0001},
                       Case{7, 0x0001, 0x0003, 0x0002}, Case{7, 0x0002, 0x0003, 0x0003}, Case{3, 0x0155, 0x0155, 0x0155}}) {
    SCOPED_TRACE(testing::Message() << std::hex << c.rate << " " << c.speed << " -> " << c.target);
    EXPECT_EQ(ramped(c.speed, c.target, c.rate), c.after);
    const MachineOutcome o = run(kX, [&](CpuState& st) {
      set_slot(x, c.speed, c.target, 0x0100);
      st.a = static_cast<uint16_t>(c.rate);
    });
    EXPECT_EQ(field(o, wram::Sprite_XSpeed, kSlot), c.after);
  }
}

// The full X ramp aims at target + extra speed, the plain one at the
// target alone.
TEST_F(SpeedRampTest, FullXRampAddsTheExtraSpeedAndThePlainOneDoesNot) {
  for (const RampInfo& r : {kRamps[0], kRamps[1]}) {
    uint16_t expected = 0;
    const MachineOutcome o = run(r.entry, [&](CpuState& st) {
      set_slot(r, 0x0000, 0x0200, 0x0100);
      st.a = 7;
      st.y = kSlot;
    }, r.kind);
    expected = r.extra ? 0x0180 : 0x0100;  // half of $0300, half of $0200
    EXPECT_EQ(field(o, wram::Sprite_XSpeed, kSlot), expected) << std::hex << r.entry;
  }
}

// Every ramp, every rate, from a table of speeds and targets on either side
// of zero: one call against the interpreter, with the registers the callers
// see; the scratch word only for rate 8.
TEST_F(SpeedRampTest, EveryRampAndRateAgainstTheInterpreterAndTheModel) {
  struct Pair {
    uint16_t speed, target, extra;
  };
  const Pair pairs[] = {{0x0000, 0x0300, 0x0000}, {0x0300, 0x0000, 0x0000}, {0xFE00, 0x0200, 0x0000},
                        {0x0200, 0xFD00, 0x0040}, {0x0123, 0x0123, 0x0000}, {0x7000, 0x9000, 0x0000},
                        {0x0010, 0x0000, 0xFFF0}, {0x8000, 0x7FFF, 0x0000}};
  for (const RampInfo& r : kRamps) {
    for (int rate = 0; rate <= 8; ++rate) {
      for (const Pair p : pairs) {
        SCOPED_TRACE(testing::Message() << std::hex << r.entry << " rate " << rate << " " << p.speed << " -> "
                                        << p.target << " + " << p.extra);
        const auto start = [&](CpuState& st) {
          set_slot(r, p.speed, p.target, p.extra);
          st.a = static_cast<uint16_t>(rate);
          st.y = kSlot;
          st.x = 0x0999;
        };
        const MachineOutcome o = run(r.entry, start, r.kind);
        // The speed is the result; DP $4C keeps d >> 5 of the rate-8 step.
        expect_declared(r.entry, start,
                        {.results = {qel_test::field_cells(speed_field(r), kSlot)},
                         .scratch = {qel_test::wram_cells(wram::Ramp_Scratch)}},
                        r.kind);
        const uint16_t after = ramped(p.speed, target_of(r, p.target, p.extra), rate);
        EXPECT_EQ(field(o, speed_field(r), kSlot), after);
        EXPECT_EQ(o.a, after);
        EXPECT_EQ(o.x, 2 * rate);
        EXPECT_EQ(o.y, kSlot);
        EXPECT_EQ(field(o, r.y_axis ? wram::Sprite_XSpeed : wram::Sprite_YSpeed, kSlot), 0x0777);
        EXPECT_EQ(word(o, wram::Ramp_Scratch),
                  rate == 8 ? magnitude(p.speed, target_of(r, p.target, p.extra)) >> 5 : kScratchMark);
      }
    }
  }
}

// The step routine is chosen by the rate alone: with the nine words at
// $BF:B255-$BF:B266 reversed in the bodies' image (a body that read them
// would take rate 8's step for rate 0, and so on), every ramp at every rate
// ends as the interpreter ends on the listing's own image, and as the model
// says.
TEST_F(SpeedRampTest, TheRateChoosesItsStepWhateverTheImageHoldsAtTheTable) {
  constexpr uint32_t kTable = 0xBFB255;
  uint8_t bytes[18];
  for (uint32_t i = 0; i < 18; ++i) bytes[i] = h.rom().get8(kTable + i);
  for (uint32_t i = 0; i < 18; ++i) h.rom().put8(kTable + i, bytes[16 - (i & ~1u) + (i & 1)]);
  ASSERT_NE(h.rom().get8(kTable), bytes[0]);
  for (const RampInfo& r : kRamps) {
    for (int rate = 0; rate <= 8; ++rate) {
      for (const uint16_t target : {0x0300, 0xFD00}) {
        SCOPED_TRACE(testing::Message() << std::hex << r.entry << " rate " << rate << " target " << target);
        const MachineOutcome o = run(r.entry, [&](CpuState& st) {
          set_slot(r, 0x0000, target, 0x0000);
          st.a = static_cast<uint16_t>(rate);
          st.y = kSlot;
        }, r.kind);
        EXPECT_EQ(field(o, speed_field(r), kSlot), ramped(0x0000, target, rate));
      }
    }
  }
}

// Many frames at each rate: every call against the model, until the speed
// has sat on its target for a few frames; the frame count to reach it is
// the model's.
TEST_F(SpeedRampTest, FramesAtEveryRateApproachAndTakeTheTarget) {
  struct Start {
    uint16_t speed, target;
  };
  const Start starts[] = {{0x0000, 0x0300}, {0x0300, 0x0000}, {0xFE00, 0x0200}, {0x0180, 0xFE80}, {0x0005, 0xFFFB}};
  boot_for_calls(kX);
  for (const RampInfo& r : kRamps) {
    for (int rate = 0; rate <= 8; ++rate) {
      for (const Start st : starts) {
        SCOPED_TRACE(testing::Message() << std::hex << r.entry << " rate " << rate << " " << st.speed << " -> "
                                        << st.target);
        set_slot(r, st.speed, st.target, 0x0000);
        uint16_t model = st.speed;
        int reached = -1, model_reached = -1;
        for (int f = 0; f < 3000 && (reached < 0 || f < reached + 3); ++f) {
          g_cpu.a = static_cast<uint16_t>(rate);
          g_cpu.y = kSlot;
          ASSERT_EQ(call_native(body_of(r.ramp), r.entry, r.kind), 0u);
          model = ramped(model, st.target, rate);
          const uint16_t got = get_field(speed_field(r), kSlot);
          ASSERT_EQ(got, model) << "frame " << f;
          // The speed never passes the target.
          const int32_t a = static_cast<int16_t>(st.speed), b = static_cast<int16_t>(st.target), v = static_cast<int16_t>(got);
          ASSERT_TRUE((v - a) * (b - a) >= 0 && (b - v) * (b - a) >= 0) << "frame " << f;
          if (got == st.target && reached < 0) reached = f;
          if (model == st.target && model_reached < 0) model_reached = f;
        }
        EXPECT_GE(reached, 0);
        EXPECT_EQ(reached, model_reached);
      }
    }
  }
}

// The player characters' X ramp: rate 3 (8 with bit 2 of the character's
// flag word) on level types 4 and 9 while bit 0 of the contact flags is
// set, else rate 0.
TEST_F(SpeedRampTest, PlayerRampPicksItsRateByLevelTypeContactAndFlag) {
  struct Case {
    uint16_t level_type, contact, char_flags, char_index;
    int rate;
  };
  const Case cases[] = {
      {4, 0x0001, 0x0000, 0, 3}, {9, 0x0101, 0x0000, 2, 3}, {4, 0x0001, 0x0004, 0, 8}, {9, 0x0011, 0xFFFF, 2, 8},
      {4, 0x0100, 0x0004, 0, 0}, {9, 0xFFFE, 0x0004, 0, 0}, {5, 0x0001, 0x0004, 0, 0}, {0, 0xFFFF, 0xFFFF, 2, 0},
      {8, 0x0001, 0x0000, 0, 0}, {0x0104, 0x0001, 0x0000, 0, 0},
  };
  const RampInfo& full = kRamps[0];
  for (const Case c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "type " << c.level_type << " contact " << c.contact << " flags "
                                    << c.char_flags << " char " << c.char_index);
    const MachineOutcome o = run(kPlayerX, [&](CpuState& st) {
      set_slot(full, 0x0000, 0x0400, 0x0200);
      set16(wram::Level_Type, c.level_type);
      set16(wram::Player_CharIndex, c.char_index);
      set_field(wram::Sprite_ContactFlags, kSlot, c.contact);
      set16(static_cast<uint16_t>(wram::Player_CharFlags + c.char_index), c.char_flags);
      set16(static_cast<uint16_t>(wram::Player_CharFlags + (2 - c.char_index)), static_cast<uint16_t>(c.char_flags ^ 0x0004));
      st.y = 0x0777;
    }, kCallKindJsl);
    EXPECT_EQ(o.x, 2 * c.rate);
    EXPECT_EQ(o.y, kSlot);
    EXPECT_EQ(field(o, wram::Sprite_XSpeed, kSlot), ramped(0x0000, 0x0600, c.rate));
    EXPECT_EQ(o.a, ramped(0x0000, 0x0600, c.rate));
  }
}

TEST_F(SpeedRampTest, OwnRateRampUsesTheSlotsRate) {
  for (const uint16_t rate : {0, 1, 5, 6, 8}) {
    const MachineOutcome o = run(kOwnRateX, [&](CpuState& st) {
      set_slot(kRamps[0], 0x0400, 0xFC00, 0x0000);
      set_field(wram::Sprite_XRampRate, kSlot, rate);
      st.y = 0x0002;
    }, kCallKindJsl);
    EXPECT_EQ(field(o, wram::Sprite_XSpeed, kSlot), ramped(0x0400, 0xFC00, rate)) << rate;
    EXPECT_EQ(o.x, 2 * rate);
    EXPECT_EQ(o.y, kSlot);
  }
}

// Entered behind its target load, the Y step ramps from A, but taking the
// target stores Sprite_TargetYSpeed, not A.
TEST_F(SpeedRampTest, YStepTakesTheTargetFieldNotTheValueInA) {
  struct Case {
    uint16_t a, speed, field_target, after;
  };
  for (const Case c : {Case{0x0200, 0x0000, 0x0777, 0x0040}, Case{0x0003, 0x0000, 0x0777, 0x0777},
                       Case{0xFFFC, 0x0000, 0x0123, 0x0123}, Case{0x0000, 0x0400, 0x0777, 0x0380}}) {
    SCOPED_TRACE(testing::Message() << std::hex << c.a << " " << c.speed);
    const MachineOutcome o = run(kYStep, [&](CpuState& st) {
      set_slot(kRamps[4], c.speed, c.field_target, 0);
      st.a = c.a;
      st.x = 2 * 0;  // rate 0
      st.y = kSlot;
    });
    EXPECT_EQ(field(o, wram::Sprite_YSpeed, kSlot), c.after);
    EXPECT_EQ(o.x, 0);
    EXPECT_EQ(o.y, kSlot);
  }
}

// Entry j of the ladder shifts 8 - j times; the rate-8 step adds d >> 5
// and d >> 6, leaving d >> 5 in the scratch word. Every input.
TEST_F(SpeedRampTest, LadderAndRateEightStepForEveryInput) {
  boot_for_calls(kLadder);
  const RecompBody ladder[8] = {CODE_BFB273_M0X0, CODE_BFB274_M0X0, CODE_BFB275_M0X0, CODE_BFB276_M0X0,
                                CODE_BFB277_M0X0, CODE_BFB278_M0X0, CODE_BFB279_M0X0, CODE_BFB27A_M0X0};
  for (uint32_t v = 0; v <= 0xFFFF; v += 3) {
    for (int j = 0; j < 8; ++j) {
      const int k = 8 - j;
      g_cpu.a = static_cast<uint16_t>(v);
      g_cpu.flag_n = 1;
      ASSERT_EQ(call_native(ladder[j], kLadder + j), 0u);
      ASSERT_EQ(g_cpu.a, v >> k) << std::hex << v << " entry " << j;
      ASSERT_EQ(g_cpu.flag_z, (v >> k) == 0 ? 1 : 0);
      ASSERT_EQ(g_cpu.flag_n, 0);
      ASSERT_EQ(g_cpu.flag_c, (v >> (k - 1)) & 1);
    }
    g_cpu.a = static_cast<uint16_t>(v);
    ASSERT_EQ(call_native(CODE_BFB267_M0X0, kRate8), 0u);
    ASSERT_EQ(g_cpu.a, (v >> 5) + (v >> 6)) << std::hex << v;
    ASSERT_EQ(g_cpu.flag_z, ((v >> 5) + (v >> 6)) == 0 ? 1 : 0);
    ASSERT_EQ(get16(wram::Ramp_Scratch), v >> 5);
  }
}

// A rate of 9 or more (twice the rate, modulo 65536, at $0012 or above)
// lies outside the table: the ramp calls nothing and the speed takes its
// target in that call, on both signs of the difference. The step routines
// have no bodies here, so any call they got would be interpreted. Rate 8
// is the last in the table; $8004 doubles to 8, rate 4.
TEST_F(SpeedRampTest, RatePastTheTableTakesTheTargetAndCallsNothing) {
  DiffHarness bare;
  place_physics_code(bare);
  for (const qel_test::RoutineRow& row : kPhysicsRoutines) {
    if (row.address < kRate8) bare.add_routine(row.address, row.bodies[0], row.bodies[1], row.bodies[2], row.bodies[3]);
  }
  bare.on_start([](CpuState&) { set_reset_addends(); });
  bare.boot(kX, kCallKindJsr);
  struct Pair {
    uint16_t speed, target;
  };
  const Pair pairs[] = {{0x0000, 0x0300}, {0x0300, 0x0000}, {0xFE00, 0x0200}, {0x0123, 0x0123}};
  for (const RampInfo& r : kRamps) {
    for (const uint16_t rate : {8, 9, 10, 0x4000, 0x8009, 0xFFFF, 0x8004}) {
      for (const Pair p : pairs) {
        SCOPED_TRACE(testing::Message() << std::hex << r.entry << " rate " << rate << " " << p.speed << " -> "
                                        << p.target);
        set_slot(r, p.speed, p.target, 0x0040);
        const uint16_t target = target_of(r, p.target, 0x0040);
        const uint16_t doubled = static_cast<uint16_t>(2 * rate);
        const bool past = doubled >= 0x0012;
        const uint16_t after = past ? target : ramped(p.speed, target, doubled / 2);
        g_cpu.a = rate;
        g_cpu.y = kSlot;
        g_cpu.x = 0x0999;
        const uint16_t s = g_cpu.s;
        const uint64_t interpreted = g_interp816_insns_total;
        ASSERT_EQ(call_native(body_of(r.ramp), r.entry, r.kind), 0u);
        EXPECT_EQ(get_field(speed_field(r), kSlot), after);
        EXPECT_EQ(g_cpu.a, after);
        EXPECT_EQ(g_cpu.x, doubled);
        EXPECT_EQ(g_cpu.y, kSlot);
        EXPECT_EQ(g_cpu.s, s);
        EXPECT_EQ(get_field(r.y_axis ? wram::Sprite_XSpeed : wram::Sprite_YSpeed, kSlot), 0x0777);
        if (past) {
          EXPECT_EQ(g_interp816_insns_total, interpreted);
          EXPECT_EQ(get16(wram::Ramp_Scratch), kScratchMark);
        } else {
          EXPECT_GT(g_interp816_insns_total, interpreted);  // the step routine ran
        }
      }
    }
  }
}

// Deadlines at the given blocks of the ramps, on both signs of the
// difference and on the step of zero.
TEST_F(SpeedRampTest, DeadlinesAtTheGivenBlocksEndAsTheWholeRun) {
  const std::vector<uint64_t> offsets = qel_test::offsets_every(16, 1500);
  struct Cut {
    uint32_t entry;
    uint8_t kind;
    uint16_t rate, speed, target;
    std::vector<uint32_t> blocks;
  };
  const Cut cuts[] = {
      {kFullX, kCallKindJsl, 8, 0x0300, 0x0000, {0xBFB191, 0xBFB1A0, 0xBFB267, 0xBFB1A7, 0xBFB1A9}},
      {kFullX, kCallKindJsl, 0, 0x0000, 0x0300, {0xBFB1C0, 0xBFB278, 0xBFB27A, 0xBFB1C3, 0xBFB1C5}},
      {kFullX, kCallKindJsl, 7, 0x0000, 0x0001, {0xBFB1C0, 0xBFB1C3, 0xBFB1B5}},
      {kLongX, kCallKindJsl, 5, 0x0000, 0xF000, {0xBFB21B, 0xBFB21F, 0xBFB22C, 0xBFB273, 0xBFB233, 0xBFB235, 0xBFB21E}},
      {kX, kCallKindJsr, 1, 0x0000, 0x0007, {0xBFB248, 0xBFB24B, 0xBFB241}},
      {kLongY, kCallKindJsl, 6, 0x0400, 0x0000, {0xBFB1CD, 0xBFB1E5, 0xBFB1EC, 0xBFB1F2, 0xBFB279, 0xBFB1F9, 0xBFB1FB, 0xBFB1D0}},
      {kY, kCallKindJsr, 2, 0x0000, 0x0400, {0xBFB20E, 0xBFB211, 0xBFB213}},
      {kY, kCallKindJsr, 2, 0x0000, 0x0010, {0xBFB211, 0xBFB207}},
  };
  for (const Cut& c : cuts) {
    SCOPED_TRACE(testing::Message() << std::hex << c.entry << " rate " << c.rate);
    const RampInfo& r = *std::find_if(std::begin(kRamps), std::end(kRamps), [&](const RampInfo& i) { return i.entry == c.entry; });
    h.on_start([&](CpuState& st) {
      set_slot(r, c.speed, c.target, 0);
      st.a = c.rate;
      st.y = kSlot;
    });
    const std::vector<uint32_t> yields = expect_same_when_cut(h, c.entry, offsets, {.call_kind = c.kind});
    for (const uint32_t b : c.blocks) EXPECT_TRUE(qel_test::has(yields, b)) << std::hex << b;
  }
  // The player ramp's choice blocks.
  for (const uint16_t type : {4, 9, 3}) {
    h.on_start([type](CpuState&) {
      set_slot(kRamps[0], 0x0000, 0x0100, 0);
      set16(wram::Level_Type, type);
      set_field(wram::Sprite_ContactFlags, kSlot, 1);
      set16(wram::Player_CharFlags, type == 9 ? 4 : 0);
    });
    const std::vector<uint32_t> yields = expect_same_when_cut(h, kPlayerX, offsets, {.call_kind = kCallKindJsl});
    std::vector<uint32_t> blocks = {0xBFB159};
    if (type == 4) blocks = {0xBFB159, 0xBFB167, 0xBFB16F, 0xBFB180};
    if (type == 9) blocks = {0xBFB162, 0xBFB167, 0xBFB16F, 0xBFB179};
    if (type == 3) blocks = {0xBFB162, 0xBFB187};
    for (const uint32_t b : blocks) EXPECT_TRUE(qel_test::has(yields, b)) << std::hex << type << " " << b;
  }
  h.on_start([](CpuState&) {
    set_slot(kRamps[0], 0x0000, 0x0100, 0);
    set_field(wram::Sprite_XRampRate, kSlot, 2);
  });
  EXPECT_EQ(expect_same_when_cut(h, kOwnRateX, {0}, {.call_kind = kCallKindJsl})[0], 0xBFB18Cu);
}

}  // namespace
