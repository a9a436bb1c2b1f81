// The death, song and particle callbacks: the death's three outcomes
// (nothing in state $55; state $44 and a fade-out request in levels of
// type $0C or $0D or with level flag bit 5; else state $45, the camera held
// and one life taken), the two song starts with the interrupt turned back
// on, and the particle spawn's offset word. Body against the interpreter
// with deadline cuts; effects as stated.
#include "game/player_callbacks/player_callbacks_death_song.bodies.h"
#include "game/player_callbacks/player_callbacks_death_song.image.h"
#include "game/player_callbacks/tests/entry_fixture.h"

namespace {

using namespace entry_fixture;

const RoutineRow kRows[] = {
#include "game/player_callbacks/player_callbacks_death_song.routine_rows.inc"
};

constexpr uint32_t kDeath = 0xBE8B31, kSong12 = 0xBE8917, kSong19 = 0xBE8B73, kSpawnParticles = 0xBE8CF4;
constexpr uint32_t kNothing = 0xBEF000;  // a bare RTL: the machine as a callback that does nothing leaves it

struct Scene {
  uint16_t slot = 2, state = 0x0010, level_type = 0x0003, level_flags = 0xFFDF;
};

void apply(const Scene& s) {
  set16(wram::Sprite_CurrentSlot, s.slot);
  set16(wram::Player_CharIndex, static_cast<uint16_t>(s.slot - 2));
  set16(wram::Sprite_State + s.slot, s.state);
  set16(wram::Sprite_Var1375 + s.slot, 0x0011);
  set16(wram::Level_Type, s.level_type);
  set16(wram::Level_Flags, s.level_flags);
  set16(wram::Sprite_FreezeMode, 0x0000);
  set16(wram::Screen_Brightness, 0x000F);
  set16(kLives, 0x0005);
}

MachineOutcome run(uint32_t entry, const Scene& s) {
  DiffHarness h;
  make_machine(h, qel_listing::player_callbacks_death_song, kRows);
  h.place("org $BE:F000\nRTL");
  if (entry == kNothing) {
    h.on_start([&s](CpuState& c) {
      qel_test::clear_live_log();
      apply(s);
      c.db = 0xBE;
    });
    return h.run(entry, long_call());
  }
  return run_callback(h, entry, s.slot, [&s] { apply(s); });
}

struct DeathCase {
  const char* name;
  Scene scene;
  uint16_t state, work, freeze, brightness, lives;
  bool life_taken;
};

const DeathCase kDeathCases[] = {
    {"an ordinary level: a life", {}, 0x45, 0x60, 1, 0x000F, 4, true},
    {"the second character in an ordinary level", {.slot = 4}, 0x45, 0x60, 1, 0x000F, 4, true},
    {"level type $0C: fade-out", {.level_type = 0x000C}, 0x44, 0x11, 0, 0x820F, 5, false},
    {"level type $0D: fade-out", {.slot = 4, .level_type = 0x000D}, 0x44, 0x11, 0, 0x820F, 5, false},
    {"level flag bit 5: fade-out", {.level_flags = 0x0020}, 0x44, 0x11, 0, 0x820F, 5, false},
    {"level type $0B: a life", {.level_type = 0x000B}, 0x45, 0x60, 1, 0x000F, 4, true},
    {"level type $0E: a life", {.level_type = 0x000E}, 0x45, 0x60, 1, 0x000F, 4, true},
    {"state $55: nothing", {.state = 0x0055, .level_type = 0x000C}, 0x55, 0x11, 0, 0x000F, 5, false},
    {"state $55 in an ordinary level: nothing", {.state = 0x0055}, 0x55, 0x11, 0, 0x000F, 5, false},
};

TEST(DeathCallback, TakesALifeOrFadesOutAsTheLevelSays) {
  for (const DeathCase& c : kDeathCases) {
    SCOPED_TRACE(c.name);
    qel_test::reset_runtime();
    const MachineOutcome o = run(kDeath, c.scene);
    const uint16_t slot = c.scene.slot;
    EXPECT_EQ(at(o, wram::Sprite_State + slot), c.state);
    EXPECT_EQ(at(o, wram::Sprite_Var1375 + slot), c.work);
    EXPECT_EQ(at(o, wram::Sprite_FreezeMode), c.freeze);
    EXPECT_EQ(at(o, wram::Screen_Brightness), c.brightness);
    EXPECT_EQ(at(o, kLives), c.lives);
    std::vector<Call> want;
    // The life is taken after the state, the work word and the freeze.
    if (c.life_taken) want.push_back({static_cast<uint16_t>(kTakeLife), 0, slot, 0, 0x45});
    std::vector<Call> got = calls_without_y(o);
    for (Call& g : got) g.a = 0;
    EXPECT_EQ(got, want);
  }
}

TEST(DeathCallback, TheLifePathSetsItsWordsBeforeTheLifeIsTaken) {
  qel_test::reset_runtime();
  DiffHarness h;
  make_machine(h, qel_listing::player_callbacks_death_song, kRows);
  // A life service that records what it saw and takes no life.
  h.place(R"(org $B6:A856
    LDA $7E:1375,X; STA $7E:1EE0; LDA $7E:1929; STA $7E:1EE2; RTL)");
  const Scene s;
  const MachineOutcome o = run_callback(h, kDeath, s.slot, [&s] { apply(s); });
  EXPECT_EQ(at(o, 0x1EE0), 0x0060);
  EXPECT_EQ(at(o, 0x1EE2), 0x0001);
  EXPECT_EQ(at(o, wram::Sprite_State + s.slot), 0x0045);
  EXPECT_EQ(at(o, kLives), 0x0005);
}

struct SongCase {
  const char* name;
  uint32_t entry;
  uint16_t state;
  int song;  // -1: none
};

const SongCase kSongCases[] = {
    {"song $12", kSong12, 0x0010, 0x12},
    {"song $12 held back in state $55", kSong12, 0x0055, -1},
    {"song $19", kSong19, 0x0010, 0x19},
    {"song $19 also in state $55", kSong19, 0x0055, 0x19},
};

TEST(SongCallbacks, StartTheSongAndTurnTheInterruptBackOn) {
  qel_test::reset_runtime();
  const MachineOutcome untouched = run(kNothing, {});
  for (const SongCase& c : kSongCases) {
    SCOPED_TRACE(c.name);
    qel_test::reset_runtime();
    const MachineOutcome o = run(c.entry, {.state = c.state});
    std::vector<Call> want;
    if (c.song >= 0) want.push_back({static_cast<uint16_t>(kSongStart), static_cast<uint16_t>(c.song), 2, 0, c.state});
    std::vector<Call> got = calls_without_y(o);
    for (Call& g : got) g.x = 2;  // the song start reads no X
    EXPECT_EQ(got, want);
    if (c.song >= 0) {
      // $81: the vertical-blank interrupt and the automatic joypad read on,
      // the timer interrupts off (the song start stub turned all off).
      EXPECT_EQ(o.cpu_registers[2], 1);
      EXPECT_EQ(o.cpu_registers[7], 1);
      EXPECT_EQ(o.cpu_registers[0], 0);
      EXPECT_EQ(o.cpu_registers[1], 0);
    } else {
      EXPECT_EQ(o.cpu_registers, untouched.cpu_registers);
    }
    EXPECT_EQ(at(o, wram::Sprite_State + 2), c.state);
    EXPECT_EQ(o.flag_m, 0);
  }
}

TEST(ParticleCallback, HandsTheOffsetWordToTheOverlaySpawn) {
  for (const uint16_t slot : {2, 4}) {
    SCOPED_TRACE(slot);
    qel_test::reset_runtime();
    const MachineOutcome o = run(kSpawnParticles, {.slot = slot});
    std::vector<Call> got = calls(o);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].callee, static_cast<uint16_t>(kParticles));
    EXPECT_EQ(got[0].y, 0xEE12);
    EXPECT_EQ(got[0].x, slot);
    // Nothing else of the character changes.
    EXPECT_EQ(at(o, wram::Sprite_State + slot), 0x0010);
  }
}

}  // namespace
