// The death, song and particle callbacks: the death's three outcomes
// (nothing in state $55; state $44 and a fade-out request in levels of
// type $0C or $0D or with level flag bit 5; else state $45, the camera held
// and one life taken), the two song starts with the interrupt turned back
// on, and the particle spawn's offset word. Body against the interpreter
// with deadline cuts; effects as stated.
#include "game/player_callbacks/player_callbacks_death_song.bodies.h"
#include "game/player_callbacks/player_callbacks_death_song.image.h"
#include <algorithm>

#include "game/actors/actors_eviction.bodies.h"
#include "game/actors/actors_eviction.image.h"
#include "game/level_load/level_load_music.bodies.h"
#include "game/level_load/level_load_music.image.h"
#include "game/level_load/tests/sound_driver_callees.h"
#include "game/lives_and_assorted/lives_and_assorted_lives.bodies.h"
#include "game/lives_and_assorted/lives_and_assorted_lives.image.h"
#include "game/placed_objects/placed_objects_overlay_objects.bodies.h"
#include "game/placed_objects/placed_objects_overlay_objects.image.h"
#include "game/player_callbacks/tests/entry_fixture.h"
#include "game/tests/real_spawns.h"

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

// The callback at `entry` from work RAM filled with the pattern before the
// scene sets its fields: it may change only what `d` declares.
void expect_declared(uint32_t entry, const Scene& s, const qel_test::DeclaredChanges& d) {
  qel_test::reset_runtime();
  DiffHarness h;
  make_machine(h, qel_listing::player_callbacks_death_song, kRows);
  expect_callback_declared(h, entry, s.slot, [&s] { apply(s); }, d);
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
    // From the pattern only the words the case changes (the life stub's
    // lives word among them) may change; the fade-out's request is the word
    // $820F in `Screen_Brightness` and the request byte after it.
    std::vector<qel_test::Cells> results;
    if (c.state != c.scene.state) results.push_back(qel_test::wram_cells(wram::Sprite_State + slot));
    if (c.work != 0x0011) results.push_back(qel_test::wram_cells(wram::Sprite_Var1375 + slot));
    if (c.freeze != 0) results.push_back(qel_test::wram_cells(wram::Sprite_FreezeMode));
    if (c.brightness != 0x000F) results.push_back(qel_test::wram_cells(wram::Screen_Brightness));
    if (c.life_taken) results.push_back(qel_test::wram_cells(kLives));
    expect_declared(kDeath, c.scene, {.results = results});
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
      // the timer interrupts off (the song start stub left only the joypad
      // read on).
      EXPECT_EQ(o.cpu_registers[2], 1);
      EXPECT_EQ(o.cpu_registers[7], 1);
      EXPECT_EQ(o.cpu_registers[0], 0);
      EXPECT_EQ(o.cpu_registers[1], 0);
    } else {
      EXPECT_EQ(o.cpu_registers, untouched.cpu_registers);
    }
    EXPECT_EQ(at(o, wram::Sprite_State + 2), c.state);
    EXPECT_EQ(o.flag_m, 0);
    // From the pattern nothing changes; a song start writes the interrupt
    // enable ($4200), and the callback writes it again after it.
    std::vector<uint16_t> io;
    if (c.song >= 0) io = {0x4200};
    expect_declared(c.entry, {.state = c.state}, {.io = io});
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
    expect_declared(kSpawnParticles, {.slot = slot}, {});
  }
}

// The death's life path with the real life service: the display of the
// lives (kept when one shows; else made from template $E62B in the lowest
// free slot of 2-28 with the highest free graphics block, its palette bits
// from the lead's attribute word, showing the count before the loss; with
// no slot free its field writes fall on entry 0), then at most one loss on
// it. The free-block test before the spawn is real too (a block is free,
// so nobody is evicted).
const RoutineRow kLifeRows[] = {
#include "game/actors/actors_eviction.routine_rows.inc"
#include "game/lives_and_assorted/lives_and_assorted_lives.routine_rows.inc"
};

TEST(DeathCallbackWithTheRealLifeService, TakesOneLifeOnTheDisplay) {
  constexpr uint16_t kShowing = 0x0030, kNew = 0x0006, kDisplayType = 0x0070;
  struct Case {
    const char* name;
    uint16_t display, loss_taken;
    bool slots_full;
    uint16_t lives, flag_slot;
  };
  const Case cases[] = {
      {"a display showing", kShowing, 0, false, 4, kShowing},
      {"a display that took the loss already", kShowing, 1, false, 5, kShowing},
      {"no display: one is made", 0, 0, false, 4, kNew},
      {"no display and no free slot: entry 0", 0, 0, true, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qel_test::reset_runtime();
    DiffHarness h;
    make_machine(h, qel_listing::player_callbacks_death_song, kRows);
    qel_test::place_listings(h, {&qel_listing::actors_eviction, &qel_listing::lives_and_assorted_lives}, kLifeRows);
    qel_test::place_real_spawns(h);
    qel_test::put_spawn_template(h.rom(), 0xE62B, {{wram::Sprite_Type, kDisplayType}});
    const Scene s;
    const MachineOutcome o = run_callback(h, kDeath, s.slot, [&c, &s] {
      qel_test::free_actor_slots();
      set16(wram::Sprite_Type + 2, 1);
      set16(wram::Sprite_Type + 4, 2);
      if (c.slots_full) {
        for (uint16_t slot = 6; slot <= 28; slot += 2) set16(wram::Sprite_Type + slot, 0x0077);
      }
      apply(s);
      set16(wram::HUD_LivesCounterSlot, c.display);
      set16(wram::HUD_LivesShown, 0x0009);
      set16(0x1AD5, 0x0000);
      set16(wram::Sprite_OamAttr + 2, 0x3A00);
      for (const uint16_t slot : {uint16_t{0}, kShowing}) {
        set16(static_cast<uint16_t>(0x13E9 + slot), slot == kShowing ? c.loss_taken : 0);
        set16(static_cast<uint16_t>(0x1375 + slot), 0x0002);
      }
    });
    // The death's own words, before the service.
    EXPECT_EQ(at(o, wram::Sprite_State + s.slot), 0x45);
    EXPECT_EQ(at(o, wram::Sprite_Var1375 + s.slot), 0x60);
    EXPECT_EQ(at(o, wram::Sprite_FreezeMode), 1);
    EXPECT_EQ(at(o, kLives), c.lives);
    EXPECT_EQ(at(o, static_cast<uint16_t>(0x13E9 + c.flag_slot)), 1);
    const bool made = c.display == 0 && !c.slots_full;
    EXPECT_EQ(at(o, wram::HUD_LivesCounterSlot), made ? kNew : c.display);
    EXPECT_EQ(at(o, wram::HUD_LivesShown), c.display != 0 ? 0x0009 : 0x0005) << "the count before the loss";
    if (c.display != 0) {
      EXPECT_EQ(at(o, static_cast<uint16_t>(0x1375 + kShowing)), 0x0002) << "the display is kept as it is";
    } else {
      EXPECT_EQ(at(o, static_cast<uint16_t>(0x1375 + c.flag_slot)), 0);
    }
    EXPECT_EQ(at(o, wram::Sprite_Type + kNew), made ? kDisplayType : c.slots_full ? 0x0077 : 0);
    if (made) {
      EXPECT_EQ(at(o, wram::Sprite_GfxSlots + 0x1C), kNew);
      EXPECT_EQ(at(o, wram::Sprite_OamAttr + kNew) & 0x0E00, 0x0A00) << "the lead's palette";
    }
  }
}

// The particles with the real overlay objects: three entries at the
// character, +18 pixels along its facing (-26 facing left) and 18 above,
// in quarter pixels, each in the lowest free entry, as kinds 5, 3 and 2
// (tile = kind + the tile base, upward speed kind + 6) with their pushes;
// with fewer free entries, fewer objects.
const RoutineRow kOverlayRows[] = {
#include "game/placed_objects/placed_objects_overlay_objects.routine_rows.inc"
};

TEST(ParticleCallbackWithTheRealOverlayObjects, PutsThreeObjectsBesideTheCharacter) {
  struct Case {
    const char* name;
    uint16_t slot, attr, base;
    std::vector<uint16_t> free;  // entry offsets
    uint16_t x;
    std::vector<uint16_t> pushes;
  };
  const Case cases[] = {
      {"facing right", 2, 0x3000, 0x3400, {0x02, 0x04, 0x08}, 0x0848, {0x8010, 0x800E, 0x800C}},
      {"facing left, two entries free", 4, 0x7000, 0x0000, {0x0E, 0x22}, 0x0798, {0x80F0, 0x80F2}},
  };
  constexpr uint16_t kKinds[] = {5, 3, 2};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qel_test::reset_runtime();
    DiffHarness h;
    make_machine(h, qel_listing::player_callbacks_death_song, kRows);
    qel_test::place_listings(h, {&qel_listing::placed_objects_overlay_objects}, kOverlayRows);
    const MachineOutcome o = run_callback(h, kSpawnParticles, c.slot, [&c] {
      apply({.slot = c.slot});
      for (uint16_t e = 0; e < 0x24; e += 2) {
        const bool free = std::find(c.free.begin(), c.free.end(), e) != c.free.end();
        qel_test::set_wram16(0x7F36B5u + e, free ? 0 : 0xFFFF);
      }
      set16(0x1E23, c.base);
      set16(wram::Level_YBase, 0x0200);
      set16(wram::Sprite_XPos + c.slot, 0x0200);
      set16(wram::Sprite_YPos + c.slot, 0x0150);
      set16(wram::Sprite_OamAttr + c.slot, c.attr);
    });
    ASSERT_EQ(c.pushes.size(), c.free.size());
    for (size_t i = 0; i < c.free.size(); ++i) {
      SCOPED_TRACE(i);
      const uint32_t e = c.free[i];
      EXPECT_EQ(qel_test::wram_word(o, 0x7F36B5 + e), c.base + kKinds[i]);
      EXPECT_EQ(qel_test::wram_word(o, 0x7F36FD + e), c.x);
      EXPECT_EQ(qel_test::wram_word(o, 0x7F3745 + e), 0x0278);
      EXPECT_EQ(qel_test::wram_word(o, 0x7F378D + e), c.pushes[i]);
      EXPECT_EQ(qel_test::wram_word(o, 0x7F37D5 + e), kKinds[i] + 6);
    }
    EXPECT_EQ(at(o, wram::Sprite_State + c.slot), 0x0010);
  }
}

// The song callbacks with the real song start and sound driver interface
// against the scripted sound CPU (level_load/tests/sound_driver_callees.h;
// songs $12 and $19 laid out as its song 1): the stop while a song plays,
// the data unless the song was sent last, the set and the start command,
// then the interrupt back on ($81: the NMI and the joypad read) over the
// start's NMI off; song $12 is held back in state $55.
const RoutineRow kMusicRows[] = {
#include "game/level_load/level_load_music.routine_rows.inc"
};

TEST(SongCallbacksWithTheRealSoundDriver, SendTheSongThenTurnTheInterruptBackOn) {
  struct Case {
    const char* name;
    uint32_t entry;
    uint16_t state, song, playing, loaded;
    uint8_t token;
    bool starts;
  };
  const Case cases[] = {
      {"song $12 while it plays", kSong12, 0x0010, 0x12, 1, 0x12, 0x29, true},
      {"song $19 in state $55, another sent last", kSong19, 0x0055, 0x19, 0, 0x03, 0x81, true},
      {"song $12 held back in state $55", kSong12, 0x0055, 0x12, 1, 0x03, 0x29, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qel_test::reset_runtime();
    DiffHarness h;
    make_machine(h, qel_listing::player_callbacks_death_song, kRows);
    qel_test::place_listings(h, {&qel_listing::level_load_music}, kMusicRows);
    level_music_test::place_sound_driver(h);
    for (const uint16_t song : {0x12, 0x19}) {
      h.rom().put16(0x8AB20D + 2 * song, 0xC010);
      h.rom().put24(0x8AB159 + 3 * song, 0xC60000);
    }
    h.on_start([&c](CpuState& cpu) {
      qel_test::clear_live_log();
      level_music_test::sound_cpu_start(c.token);
      apply({.state = c.state});
      set16(wram::Music_Playing, c.playing);
      set16(wram::Music_LoadedSong, c.loaded);
      set16(wram::Music_CurrentSong, c.loaded);
      cpu_write8(&cpu, 0x80, 0x4200, 0x01);
      cpu.db = 0xBE;
      cpu.x = 2;
      cpu.a = cpu.y = 0x9123;
    });
    const MachineOutcome o = sound_test::run_both_with_ports(h, c.entry, long_call());
    EXPECT_EQ(at(o, wram::Sprite_State + 2), c.state);
    if (!c.starts) {
      EXPECT_TRUE(level_music_test::PortResponder::transfers().empty());
      EXPECT_EQ(at(o, wram::Music_LoadedSong), c.loaded);
      EXPECT_EQ(o.cpu_registers[2], 0) << "the interrupt left off";
      continue;
    }
    level_music_test::expect_song_one_sent(o, c.playing != 0, c.loaded != c.song, c.token);
    EXPECT_EQ(at(o, wram::Music_Playing), 1);
    EXPECT_EQ(at(o, wram::Music_LoadedSong), c.song);
    EXPECT_EQ(at(o, wram::Music_CurrentSong), c.song);
    EXPECT_EQ(o.cpu_registers[2], 1) << "the NMI back on";
    EXPECT_EQ(o.cpu_registers[7], 1);
    EXPECT_EQ(o.flag_m, 0);
  }
}

}  // namespace
