// The song and sound-effect number selectors: bodies against the
// interpreter on the listing's bytes, the steppers over every value of
// their ranges, and the song and effect starts through stand-ins that log
// their calls. The song start stand-in leaves dp $06 = $5000 + the song and
// the interrupt enable register $00.
#include <vector>

#include "game/sprites/sprites_sound_selectors.bodies.h"
#include "game/sprites/sprites_sound_selectors.image.h"
#include "game/sprites/tests/layer_fixture.h"
#include "game/tests/dispatch_records.h"
#include "game/tests/fixture_names.h"
#include "game/tests/real_callees.h"
#include "testsupport/game_fixture.h"
#include "testsupport/declared_changes.h"
#include "testsupport/plain_image_run.h"

namespace {

using namespace qel_test::fixture_names;
using sprites_layer_test::set16;

const qel_test::RoutineRow kSelectorRoutines[] = {
#include "game/sprites/sprites_sound_selectors.routine_rows.inc"
};

constexpr uint32_t kEmpty1 = 0xBCAD2C, kEmpty2 = 0xBCAD3E, kStartSong = 0xBCAD53, kStartEffect = 0xBCAD76,
                   kEffectDown = 0xBCAD85, kSongDown = 0xBCAD92, kEffectUp = 0xBCAD9F, kSongUp = 0xBCADAF;
// The stand-ins' tags in the log.
constexpr uint16_t kSongLog = 0x9036, kEffectLog = 0xFB09;

// The song start stand-in logs the song (A), leaves dp $06 = $5000 + the
// song and writes $01 to $4200 ("vertical-blank interrupt off, automatic
// joypad read on"); the effect start logs the effect and returns A = $7777,
// X and Y kept as the sound entries keep them.
std::vector<qel_test::Stub> stand_ins() {
  using qel_test::Stub;
  return {
      Stub{.at = 0xB99036, .logs = {qel_test::kLogA},
           .work = " CLC; ADC #$5000; STA $06\n SEP #$20; LDA #$01; STA $804200; REP #$20",
           .spoils = qel_test::kSpoilX | qel_test::kSpoilY | qel_test::kSetCarry},
      Stub{.at = 0xBFFB09, .logs = {qel_test::kLogA}, .work = " LDA #$7777", .spoils = qel_test::kSetCarry},
  };
}

void place(DiffHarness& h) {
  h.place(qel_listing::sprites_sound_selectors);
  qel_test::place_stubs(h, stand_ins());
}

// The numbers the stand-in tagged `tag` was called with, in order.
std::vector<uint16_t> logged(const MachineOutcome& o, uint16_t tag) {
  std::vector<uint16_t> v;
  for (const qel_test::Call& c : qel_test::read_calls(o.wram)) {
    if (c.tag == tag) v.push_back(c.words.at(0));
  }
  return v;
}

class SoundSelectorsTest : public ::testing::Test {
 protected:
  void SetUp() override { qel_test::reset_runtime(); }

  static MachineOutcome run(uint32_t entry, uint16_t effect, uint16_t song, uint16_t a = 0x4321,
                            bool patterned = false) {
    DiffHarness h;
    place(h);
    qel_test::add_routines(h, kSelectorRoutines);
    return qel_test::run_against_plain_image(
        h, place,
        [=](CpuState& c) {
          set16(wram::Sound_SelectedEffect, effect);
          set16(wram::Sound_SelectedSong, song);
          qel_test::clear_live_log();
          set16(kEffectLog, 0);
          // Interrupt off, joypad read on: what song 10 must leave as it is.
          g_vexa->timing.nmi_enable = 0;
          g_vexa->timing.autojoy_enable = 1;
          c.a = a;
          c.x = 0x1357;
          c.y = 0x2468;
        },
        entry, {.patterned = patterned});
  }
};

TEST(SoundSelectorRecords, EveryRoutineHasItsRecordWithItsM0X0Body) {
  qel_test::expect_m0x0_records(kSelectorRoutines);
}

// Each stepper over its whole range: down from 0 gives the count - 1, up
// from the count - 1 gives 0, any other value moves by exactly 1; A holds
// the new value.
TEST_F(SoundSelectorsTest, SteppersWrapInsideTheirRanges) {
  struct Stepper {
    uint32_t entry;
    RecompBody body;
    uint16_t cell, count;
    int step;
  };
  const Stepper steppers[] = {{kEffectDown, CODE_BCAD85_M0X0, wram::Sound_SelectedEffect, 0x77, -1},
                              {kEffectUp, CODE_BCAD9F_M0X0, wram::Sound_SelectedEffect, 0x77, +1},
                              {kSongDown, CODE_BCAD92_M0X0, wram::Sound_SelectedSong, 0x1B, -1},
                              {kSongUp, CODE_BCADAF_M0X0, wram::Sound_SelectedSong, 0x1B, +1}};
  DiffHarness h;
  place(h);
  qel_test::add_routines(h, kSelectorRoutines);
  h.boot(kEffectDown, kCallKindJsr);
  for (const Stepper& s : steppers) {
    for (uint16_t v = 0; v < s.count; ++v) {
      SCOPED_TRACE(testing::Message() << std::hex << s.entry << " from " << v);
      set16(s.cell, v);
      ASSERT_EQ(qel_test::call_native(s.body, s.entry), 0u);
      const uint16_t expect = static_cast<uint16_t>((v + s.count + s.step) % s.count);
      EXPECT_EQ(qel_test::wram16(0x7E0000u + s.cell), expect);
      EXPECT_EQ(g_cpu.a, expect);
    }
  }
  // The interpreter agrees at the ends and in the middle.
  for (const Stepper& s : steppers)
    for (uint16_t v : {uint16_t{0}, uint16_t{1}, static_cast<uint16_t>(s.count - 1), uint16_t{5}}) {
      SCOPED_TRACE(testing::Message() << std::hex << s.entry << " from " << v);
      qel_test::reset_runtime();
      const MachineOutcome o = run(s.entry, v, v, 0x4321, true);
      qel_test::expect_declared_changes(DiffHarness{}, o, {.results = {qel_test::wram_cells(s.cell)}});  // "the number := A"
    }
}

TEST_F(SoundSelectorsTest, EmptyRoutinesChangeNothing) {
  for (uint32_t entry : {kEmpty1, kEmpty2}) {
    qel_test::reset_runtime();
    const MachineOutcome o = run(entry, 3, 4, 0x4321, true);
    qel_test::expect_declared_changes(DiffHarness{}, o, {});  // "nothing (a lone RTS)"
    EXPECT_EQ(o.a, 0x4321);
    EXPECT_EQ(o.x, 0x1357);
    EXPECT_EQ(o.y, 0x2468);
  }
}

// Every song but 10 is started, its dp $06 word kept at $0110 + 2 x song,
// and $4200 left at $81; song 10 starts nothing and writes nothing.
TEST_F(SoundSelectorsTest, StartSongKeepsItsWordAndTurnsTheInterruptOn) {
  for (uint16_t song = 0; song < 0x1B; ++song) {
    SCOPED_TRACE(song);
    qel_test::reset_runtime();
    const MachineOutcome o = run(kStartSong, 0, song);
    for (uint16_t other = 0; other < 0x1B; ++other) {
      const uint16_t expect = (other == song && song != 10) ? static_cast<uint16_t>(0x5000 + song) : 0;
      EXPECT_EQ(word(o, wram::Sound_SongWordTable + 2 * other), expect) << other;
    }
    // $4200's state: cpu_registers[2] the interrupt enable, [7] the joypad read.
    if (song == 10) {
      EXPECT_TRUE(logged(o, kSongLog).empty());
      EXPECT_EQ(o.cpu_registers[2], 0);
      EXPECT_EQ(o.cpu_registers[7], 1);
    } else {
      EXPECT_EQ(logged(o, kSongLog), std::vector<uint16_t>{song});
      EXPECT_NE(o.cpu_registers[2], 0);
      EXPECT_NE(o.cpu_registers[7], 0);
    }
  }
}

// From work RAM holding the pattern: song 3's table word, the song start's
// dp $06 and $4200; song 10 nothing.
TEST_F(SoundSelectorsTest, StartSongChangesOnlyItsWord) {
  for (const uint16_t song : {uint16_t{3}, uint16_t{10}}) {
    SCOPED_TRACE(song);
    qel_test::reset_runtime();
    const MachineOutcome o = run(kStartSong, 0, song, 0x4321, true);
    qel_test::DeclaredChanges declared;
    if (song != 10) {
      // "Word $0110 + X := the word at dp $06, as the song start leaves it";
      // "write $81 to $4200"; the song start's dp $06 and its $4200.
      declared = {.results = {qel_test::wram_cells(wram::Sound_SongWordTable + 2 * song), qel_test::dp_cells(0x06)},
                  .io = {0x4200}};
    }
    qel_test::expect_declared_changes(DiffHarness{}, o, declared);
  }
}

TEST_F(SoundSelectorsTest, StartEffectSendsItTwice) {
  const MachineOutcome o = run(kStartEffect, 0x0042, 0, 0x4321, true);
  qel_test::expect_declared_changes(DiffHarness{}, o, {});  // only the effect start's sends
  EXPECT_EQ(logged(o, kEffectLog), (std::vector<uint16_t>{0x0042, 0x0042}));
  EXPECT_EQ(o.a, 0x7777);
}

TEST_F(SoundSelectorsTest, CutAtTheGivenAddressesEndsTheSame) {
  DiffHarness h;
  place(h);
  qel_test::add_routines(h, kSelectorRoutines);
  h.on_start([](CpuState&) {
    set16(wram::Sound_SelectedSong, 3);
    qel_test::clear_live_log();
  });
  qel_test::expect_same_when_cut(h, kStartSong, {0, 1, 6, 20, 60, 120});
}

// The effect start with the sound start itself behind it (its listing over
// the stand-in's entry, in both harnesses; only the handshake below it logs
// the command word): the selected effect goes out twice on channel 5, or on
// channel 4 in level type 5, the number read again for the second call.
TEST_F(SoundSelectorsTest, StartEffectSendsItTwiceThroughTheRealSoundStart) {
  const auto place_real = [](DiffHarness& h) {
    place(h);
    h.place(qel_listing::sound_driver_sfx);
    qel_test::place_stubs(h, {qel_test::sound_command_stub({qel_test::kLogX})});
  };
  for (const uint16_t level_type : {uint16_t{0}, uint16_t{5}}) {
    SCOPED_TRACE(level_type);
    qel_test::reset_runtime();
    DiffHarness h;
    place_real(h);
    qel_test::add_routines(h, kSelectorRoutines);
    qel_test::add_routines(h, qel_test::kSoundStartRoutines);
    const MachineOutcome o = qel_test::run_against_plain_image(
        h, place_real,
        [=](CpuState& c) {
          set16(wram::Sound_SelectedEffect, 0x0042);
          set16(0x0032, level_type);
          qel_test::clear_live_log();
          c.x = 0x1357;
          c.y = 0x2468;
        },
        kStartEffect, {});
    const uint16_t command = static_cast<uint16_t>(qel_test::sound_channel(0xBFFB09, level_type) << 8 | 0x42);
    EXPECT_EQ(logged(o, qel_test::kTagSoundCommand), (std::vector<uint16_t>{command, command}));
    EXPECT_EQ(word(o, 0x00F5), 0x0042);
  }
}

}  // namespace
