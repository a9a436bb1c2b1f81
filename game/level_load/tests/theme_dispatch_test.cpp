// The level-theme dispatch: each of the three routines reads the word of its
// table for Level_Number and jumps there with A = X = 2 x Level_Number; the
// initialiser's also switches HDMA off first. A level load of music,
// initialiser and effect runs natively end to end when the targets have
// bodies, and a table word outside the known targets still runs.
#include <cstdio>

#include "game/level_load/tests/level_load_fixture.h"
#include "game/tests/sound_command.h"
#include "game/wram.h"
#include "runtime/cpu_memory.h"
#include "runtime/tier2.h"
#include "testsupport/cut_every.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace level_load_test;

constexpr uint32_t kInit = 0xB98000, kEffect = 0xB98010, kMusic = 0xB98017;
constexpr uint32_t kInitTable = 0xB9801E, kEffectTable = 0xB981EA, kMusicTable = 0xB983B6;

// A table word per dispatcher and level: known targets of each table, and
// one word that is no known target.
struct Target {
  uint16_t level;
  uint32_t init, effect, music;
};
const Target kTargets[] = {
    {0, 0xB98590, 0xB985F0, 0xB98582},
    {24, 0xB98D66, 0xB98F29, 0xB9901C},
    {229, 0xB98FBB, 0xB9900B, 0xB98589},
    {0x8001, 0xB98C60, 0xB98A5B, 0xB98C59},  // the doubled index wraps to entry 1; the carry gets bit 15
    {7, 0xB9C100, 0xB9C108, 0xB9C110},        // no known target in any table
};

uint16_t doubled(uint16_t level) { return static_cast<uint16_t>(level << 1); }

class ThemeDispatchTest : public ::testing::Test {
 protected:
  DiffHarness h;

  void SetUp() override {
    qel_test::reset_runtime();
    h.place(qel_listing::level_load_theme_dispatch);
    for (const Target& t : kTargets) {
      h.rom().put16(kInitTable + doubled(t.level), static_cast<uint16_t>(t.init));
      h.rom().put16(kEffectTable + doubled(t.level), static_cast<uint16_t>(t.effect));
      h.rom().put16(kMusicTable + doubled(t.level), static_cast<uint16_t>(t.music));
      for (const uint32_t target : {t.init, t.effect, t.music}) qel_test::place_stubs(h, {probe(target)});
    }
    for (const uint32_t e : {kInit, kEffect, kMusic}) {
      for (const qel_test::RoutineRow& r : kRoutines) {
        if (r.address == e) h.add_routine(r.address, r.bodies[0]);
      }
    }
    h.set_caller_bank(0x80);
  }

  void start(uint16_t level) {
    h.on_start([level](CpuState& c) {
      qel_test::set_wram16(0x7E0000 + wram::Level_Number, level);
      cpu_write8(&c, 0x80, 0x420C, 0xFF);  // every HDMA channel on
      c.a = 0x1111;
      c.x = 0x2222;
      c.y = 0x3333;
      c.flag_c = 1;
      // What the dispatchers hand on as it came ("Y, D, DB and S as on
      // entry"), the level loads' data bank and the caller's other flags,
      // which the probe logs.
      c.db = 0x80;
      c.flag_v = 1;
    });
  }
};

TEST_F(ThemeDispatchTest, EachDispatcherJumpsToItsTableWordForTheLevel) {
  struct Dispatcher {
    uint32_t entry;
    uint32_t Target::*target;
    bool hdma_off;
  };
  const Dispatcher dispatchers[] = {
      {kInit, &Target::init, true}, {kEffect, &Target::effect, false}, {kMusic, &Target::music, false}};
  for (const Dispatcher& d : dispatchers) {
    for (const Target& t : kTargets) {
      SCOPED_TRACE(testing::Message() << std::hex << d.entry << " level " << t.level);
      start(t.level);
      const MachineOutcome o = run_both(h, d.entry, {.call_kind = kCallKindJsl});
      const std::vector<Probe> seen = probes(o, 0xB9);
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].stub, t.*d.target);
      // A = X = the doubled number, the carry from its bit 15, N and Z from
      // A, 16-bit registers; Y, DB and the caller's return on the stack kept.
      const uint16_t index = doubled(t.level);
      EXPECT_EQ(seen[0].a, index);
      EXPECT_EQ(seen[0].x, index);
      EXPECT_EQ(seen[0].y, 0x3333);
      EXPECT_EQ(seen[0].p & kFlagC, (t.level & 0x8000) ? kFlagC : 0);
      EXPECT_EQ(seen[0].p & kFlagZ, index == 0 ? kFlagZ : 0);
      EXPECT_EQ(seen[0].p & kFlagN, (index & 0x8000) ? kFlagN : 0);
      EXPECT_EQ(seen[0].p & (kFlagM | kFlagX), 0);
      EXPECT_EQ(seen[0].s, 0x01FC);
      EXPECT_EQ(seen[0].db, 0x80);
      // The target's RTL went to the dispatcher's caller.
      EXPECT_EQ(o.s, 0x01FF);
      EXPECT_EQ(o.pb, 0x80);
      EXPECT_EQ(g_vexarecomp_last_hdmaen, d.hdma_off ? 0x00 : 0xFF);
      EXPECT_TRUE(o.bbus_writes.empty());
      // No work RAM; only HDMAEN (the start state's too).
      qel_test::expect_declared_changes(h, d.entry, {.io = {0x420C}}, {.call_kind = kCallKindJsl});
    }
  }
}

// Level 0 reads the first word of each table and level 229 the last.
TEST_F(ThemeDispatchTest, FirstAndLastEntriesAreTheTablesEnds) {
  EXPECT_EQ(kInitTable + doubled(0), 0xB9801Eu);
  EXPECT_EQ(kInitTable + doubled(229), 0xB981E8u);
  EXPECT_EQ(kEffectTable + doubled(229), 0xB983B4u);
  EXPECT_EQ(kMusicTable + doubled(229), 0xB98580u);
  EXPECT_EQ(kMusicTable + 460, 0xB98582u);  // the first music stub follows the last table
  // A word placed at each end is the one the dispatchers jump to.
  start(229);
  EXPECT_EQ(probes(run_both(h, kMusic, {.call_kind = kCallKindJsl}), 0xB9)[0].stub, 0xB98589u);
  start(0);
  EXPECT_EQ(probes(run_both(h, kInit, {.call_kind = kCallKindJsl}), 0xB9)[0].stub, 0xB98590u);
}

// A deadline anywhere: every instruction address of the three is known, so
// the body yields there and the interpreter finishes the same way.
TEST_F(ThemeDispatchTest, DeadlinesResumeExactly) {
  for (const uint32_t entry : {kInit, kEffect, kMusic}) {
    SCOPED_TRACE(testing::Message() << std::hex << entry);
    start(24);
    EXPECT_EQ(qel_test::first_yield_when_cut_every(h, entry, 8, 400, {.call_kind = kCallKindJsl}), entry);
  }
}

// Outside the scheduler a word that is no known target runs in the
// interpreter, and the dispatch notes the jump site of the table used.
TEST_F(ThemeDispatchTest, UnknownTargetRunsThroughTheDispatchWithItsSite) {
  struct Case {
    uint32_t entry, site, target;
  };
  for (const Case c : {Case{kInit, 0xB9800D, 0xB9C100}, Case{kEffect, 0xB98014, 0xB9C108},
                       Case{kMusic, 0xB9801B, 0xB9C110}}) {
    SCOPED_TRACE(testing::Message() << std::hex << c.entry);
    start(7);
    h.boot(c.entry, kCallKindJsl);
    g_cpu.db = 0x80;
    const RecompBody body =
        c.entry == kInit ? CODE_B98000_M0X0 : c.entry == kEffect ? CODE_B98010_M0X0 : CODE_B98017_M0X0;
    EXPECT_EQ(call_native(body, c.entry, kCallKindJsl), 0u);
    const MachineOutcome o = qel_test::capture_machine();
    ASSERT_EQ(probes(o, 0xB9).size(), 1u);
    EXPECT_EQ(probes(o, 0xB9)[0].stub, c.target);
    EXPECT_EQ(g_cpu.s, 0x01FF);
    // The jump from this site to this target is on record: finding it again
    // adds no record.
    int before = 0, after = 0;
    uint64_t clean = 0, bail = 0;
    interp_tier2_stats(&before, &clean, &bail);
    EXPECT_GE(before, 1);
    EXPECT_GE(tier2_discover(c.site, c.target, 0, kTier2IndirectDispatch, kTier2Clean), 0);
    interp_tier2_stats(&after, &clean, &bail);
    EXPECT_EQ(after, before);
    // A site that made no jump would be a new record.
    EXPECT_GE(tier2_discover(c.site + 1, c.target, 0, kTier2IndirectDispatch, kTier2Clean), 0);
    interp_tier2_stats(&after, &clean, &bail);
    EXPECT_EQ(after, before + 1);
  }
}

// A level load: music, initialiser, effect by JSL from a level-load sequence
// in bank $80, every target with a body (the music stub and the song start
// of this subsystem, stand-ins for the theme routines and the sound driver).
// The bodies run in that order and the interpreter runs nothing but the
// sequence's own four instructions and the caller.
TEST(ThemeDispatchLevelLoad, RunsNativelyInOrder) {
  qel_test::reset_runtime();
  const char* const sequence = R"(
    org $80:8300
    JSL $B9:8017
    JSL $B9:8000
    JSL $B9:8010
    RTS
    org $80:8310
    RTS
  )";
  static constexpr uint16_t kLevel = 24;
  auto image = [&](DiffHarness& h) {
    place_level_load(h, false);
    h.place(sequence);
    h.rom().put16(kInitTable + 2 * kLevel, 0x8A8B);    // a theme initialiser
    h.rom().put16(kEffectTable + 2 * kLevel, 0x8AD4);  // a theme effect
    h.rom().put16(kMusicTable + 2 * kLevel, 0x8703);   // song 0
    h.place("org $B9:8A8B\nRTL\norg $B9:8AD4\nRTL\norg $8A:B40F\nRTL\norg $8A:B1C6\nRTL\n" +
            qel_test::sound_command_stand_in_source());
    h.on_start([](CpuState&) {
      qel_test::set_wram16(0x7E0000 + wram::Level_Number, kLevel);
      qel_test::set_wram16(0x7E0000 + wram::Music_LoadedSong, 0xFFFF);
    });
  };
  DiffHarness reference;
  image(reference);
  DiffHarness h;
  image(h);
  qel_test::add_routines(h, kRoutines);
  h.add_routine(0xB98017, Logged<0xB98017, CODE_B98017_M0X0>);
  h.add_routine(0xB98000, Logged<0xB98000, CODE_B98000_M0X0>);
  h.add_routine(0xB98010, Logged<0xB98010, CODE_B98010_M0X0>);
  h.add_routine(0xB98703, Logged<0xB98703, CODE_B98703_M0X0>);
  h.add_routine(0xB99036, Logged<0xB99036, CODE_B99036_M0X0>);
  h.add_routine(0xB98A8B, Logged<0xB98A8B, ReturnOnly_M0X0<0xB98A8B>>);
  h.add_routine(0xB98AD4, Logged<0xB98AD4, ReturnOnly_M0X0<0xB98AD4>>);
  h.add_routine(0x8AB40F, ReturnOnly_M0X0<0x8AB40F>);
  h.add_routine(0x8AB1C6, ReturnOnly_M0X0<0x8AB1C6>);
  h.add_routine(qel_test::kSoundCommandEntry, qel_test::SoundCommandStandIn, nullptr, qel_test::SoundCommandStandIn);

  const MachineOutcome interpreted = reference.run(0x808300, {.way = RunWay::Interpreted});
  entered().clear();
  const MachineOutcome compiled = h.run(0x808300, {.way = RunWay::Interpreted});
  ASSERT_TRUE(compiled.finished);
  EXPECT_EQ(qel_test::outcome_diff(interpreted, compiled), "");
  EXPECT_EQ(entered(), (std::vector<uint32_t>{0xB98017, 0xB98703, 0xB99036, 0xB98000, 0xB98A8B, 0xB98010, 0xB98AD4}));
  const MachineOutcome bare = h.run(0x808310, {.way = RunWay::Interpreted});
  EXPECT_EQ(compiled.interpreted_instructions, bare.interpreted_instructions + 3);
  EXPECT_EQ(word(compiled, wram::Music_LoadedSong), 0x0000);  // song 0 went through the data transfer
  EXPECT_EQ(word(compiled, wram::Music_Playing), 1);
  EXPECT_EQ(g_vexarecomp_last_hdmaen, 0);
}

}  // namespace
