// Level music: song starts and stops against stubs of the sound driver
// interface that note each call (the song-data transfer with the song and
// Music_CurrentSong as it stood, the set upload with the song, each command
// word with Music_Playing as it stood).
#include "game/level_load/tests/level_load_fixture.h"
#include "game/level_load/tests/sound_driver_callees.h"
#include "game/tests/sound_command.h"
#include "game/wram.h"
#include "testsupport/cut_every.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace level_load_test;

constexpr uint16_t kTransfer = 0xB40F, kSet = 0xB1C6, kCommand = 0xB1AA;
constexpr uint16_t kStop = 0x00FF, kStart = 0x00FE;

// NMITIMEN as the harness's console keeps it: the NMI enable and the
// automatic joypad read.
uint8_t nmi_enable(const MachineOutcome& o) { return o.cpu_registers[2]; }
uint8_t autojoy(const MachineOutcome& o) { return o.cpu_registers[7]; }

struct Music {
  uint16_t playing, loaded, current;
};

void expect_started(const MachineOutcome& o, uint16_t song) {
  EXPECT_EQ(word(o, wram::Music_Playing), 1);
  EXPECT_EQ(word(o, wram::Music_CurrentSong), song);
  EXPECT_EQ(word(o, wram::Music_LoadedSong), song);
  EXPECT_EQ(nmi_enable(o), 0);  // NMITIMEN = $01: the NMI stays off
  EXPECT_EQ(autojoy(o), 1);
  EXPECT_EQ(o.flag_m, 0);
  EXPECT_EQ(o.flag_x, 0);
  EXPECT_EQ(o.s, 0x01FF);
}

class MusicTest : public ::testing::Test {
 protected:
  DiffHarness h;

  void SetUp() override {
    qel_test::reset_runtime();
    h.place(qel_listing::level_load_music);
    // The song transfer "returns with RTL and 16-bit registers (P not
    // restored)"; the set upload "returns with RTL, P restored", so its
    // carry is the caller's; the command handshake leaves the next token in
    // DP $00 and in A's low half and keeps the rest.
    qel_test::Stub transfer = note(0x8AB40F, kTransfer, "A", {0x7E0000 + wram::Music_CurrentSong});
    transfer.work = " REP #$30";
    qel_test::Stub set = note(0x8AB1C6, kSet, "A");
    set.spoils = qel_test::kSpoilAXY;
    qel_test::place_stubs(h, {transfer, set, qel_test::sound_command_stub(noted("X", {0x7E0000 + wram::Music_Playing}))});
    qel_test::add_routines(h, kRoutines);
    h.set_caller_bank(0x80);
  }

  void start(Music m, uint16_t song) {
    h.on_start([m, song](CpuState& c) {
      qel_test::set_wram16(0x7E0000 + wram::Music_Playing, m.playing);
      qel_test::set_wram16(0x7E0000 + wram::Music_LoadedSong, m.loaded);
      qel_test::set_wram16(0x7E0000 + wram::Music_CurrentSong, m.current);
      cpu_write8(&c, 0x80, 0x4200, 0x81);  // NMI and the automatic joypad read on
      c.a = song;
      c.x = 0x7777;
    });
  }

  // From the pattern, with the case's start: only the three music words
  // and the command token (the stand-ins' notes included) change, and no
  // register but NMITIMEN (which the start state writes too; the tests read
  // its value).
  void expect_music_changes(uint32_t entry, uint8_t kind) {
    qel_test::expect_declared_changes(h, entry,
                                      {.results = {qel_test::wram_cells(wram::Music_Playing),
                                                   qel_test::wram_cells(wram::Music_LoadedSong),
                                                   qel_test::wram_cells(wram::Music_CurrentSong),
                                                   qel_test::sound_command_token_cells()},
                                       .io = {0x4200}},
                                      {.call_kind = kind});
  }

  // The calls of one full song change from state `m`, in the order a change
  // makes them: the stop only while a song plays, the data only for a song other
  // than the one sent last, then always the set and the start.
  static std::vector<uint16_t> song_change(Music m, uint16_t song) {
    std::vector<uint16_t> calls;
    if (m.playing != 0) calls.insert(calls.end(), {kCommand, kStop, 0});  // Music_Playing cleared first
    if (song != m.loaded) calls.insert(calls.end(), {kTransfer, song, 0});
    calls.insert(calls.end(), {kSet, song, kCommand, kStart, 1});
    return calls;
  }
};

TEST_F(MusicTest, SongChangesSendWhatTheStateAsks) {
  struct Case {
    uint32_t entry;
    Music before;
    uint16_t song;
  };
  const Case cases[] = {
      {0xB99036, {1, 5, 5}, 5},           // the song sent last: stop, no data, set, start
      {0xB99036, {0, 0xFFFF, 0}, 0},      // the first song after the driver upload: song 0 sends its data
      {0xB99036, {1, 3, 3}, 7},           // all four steps
      {0xB99036, {0, 7, 0}, 7},           // nothing playing: no stop
      {0xB99049, {1, 3, 0x00FF}, 3},      // a screen left $00FF: every song below it changes
      {0xB99049, {0, 2, 4}, 9},
      {0xB99049, {1, 9, 4}, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.entry << " song " << c.song);
    start(c.before, c.song);
    const MachineOutcome o = run_both(h, c.entry, {.call_kind = kCallKindJsl});
    EXPECT_EQ(logged(o), song_change(c.before, c.song));
    expect_started(o, c.song);
    // The three music words and NMITIMEN (the start state's too).
    expect_music_changes(c.entry, kCallKindJsl);
  }
}

TEST_F(MusicTest, StartingTheCurrentSongChangesNothing) {
  start({1, 5, 5}, 5);
  const MachineOutcome o = run_both(h, 0xB99049, {.call_kind = kCallKindJsl});
  EXPECT_TRUE(logged(o).empty());
  EXPECT_EQ(word(o, wram::Music_Playing), 1);
  EXPECT_EQ(word(o, wram::Music_CurrentSong), 5);
  EXPECT_EQ(nmi_enable(o), 1);  // NMITIMEN not written
  EXPECT_TRUE(o.bbus_writes.empty());
  EXPECT_EQ(o.s, 0x01FF);
  expect_music_changes(0xB99049, kCallKindJsl);
}

TEST_F(MusicTest, StopClearsTheCurrentSongAndSendsTheStopOnlyWhilePlaying) {
  for (const uint16_t playing : {0, 1}) {
    SCOPED_TRACE(playing);
    start({playing, 6, 6}, 0);
    const MachineOutcome o = run_both(h, 0xB990E7, {.call_kind = kCallKindJsl});
    EXPECT_EQ(logged(o), playing ? (std::vector<uint16_t>{kCommand, kStop, 0}) : std::vector<uint16_t>{});
    EXPECT_EQ(word(o, wram::Music_CurrentSong), 0);
    EXPECT_EQ(word(o, wram::Music_Playing), 0);
    EXPECT_EQ(word(o, wram::Music_LoadedSong), 6);  // a stop keeps what was sent
    EXPECT_EQ(nmi_enable(o), 1);
    EXPECT_EQ(o.flag_m, 0);
    expect_music_changes(0xB990E7, kCallKindJsl);
  }
}

TEST_F(MusicTest, DataTransferOnlyForAnotherSong) {
  struct Case {
    uint32_t entry;
    uint8_t kind;
  };
  for (const Case c : {Case{0xB99023, kCallKindJsl}, Case{0xB99027, kCallKindJsr}}) {
    for (const uint16_t loaded : {uint16_t{4}, uint16_t{0xFFFF}}) {
      SCOPED_TRACE(testing::Message() << std::hex << c.entry << " " << loaded);
      h.set_caller_bank(0xB9);
      start({1, loaded, 4}, 4);
      const MachineOutcome o = run_both(h, c.entry, {.call_kind = c.kind});
      EXPECT_EQ(logged(o), loaded == 4 ? std::vector<uint16_t>{} : (std::vector<uint16_t>{kTransfer, 4, 4}));
      EXPECT_EQ(word(o, wram::Music_LoadedSong), 4);
      EXPECT_EQ(word(o, wram::Music_Playing), 1);
      // Without a transfer A comes back unchanged; after one it is what the
      // transfer leaves (the stub spoils it, the text says nothing kept).
      EXPECT_EQ(o.a, loaded == 4 ? 4 : qel_test::kSpoiledA);
      expect_music_changes(c.entry, c.kind);
    }
  }
}

TEST_F(MusicTest, SetUploadAndStartAlwaysRun) {
  start({0, 3, 0}, 3);
  const MachineOutcome o = run_both(h, 0xB990CE, {.call_kind = kCallKindJsl});
  EXPECT_EQ(logged(o), (std::vector<uint16_t>{kSet, 3, kCommand, kStart, 1}));
  EXPECT_EQ(word(o, wram::Music_CurrentSong), 3);
  EXPECT_EQ(word(o, wram::Music_Playing), 1);
  EXPECT_EQ(o.flag_m, 0);
  EXPECT_EQ(o.flag_x, 0);
  expect_music_changes(0xB990CE, kCallKindJsl);
}

TEST_F(MusicTest, NmiOffLeavesTheJoypadReadOn) {
  h.set_caller_bank(0xB9);
  start({0, 0, 0}, 0x1234);
  const MachineOutcome o = run_both(h, 0xB99061);
  EXPECT_EQ(nmi_enable(o), 0);
  EXPECT_EQ(autojoy(o), 1);
  EXPECT_EQ(o.a, 0x1201);
  EXPECT_EQ(o.flag_m, 0);
  expect_music_changes(0xB99061, kCallKindJsr);
}

// Each stub starts its song by the full sequence, and the song start's RTL
// returns to whoever called the stub.
TEST_F(MusicTest, EveryMusicStubStartsItsSong) {
  const std::pair<uint32_t, uint16_t> stubs[] = {
      {0xB98582, 16}, {0xB98589, 21}, {0xB986FC, 17}, {0xB98703, 0},  {0xB98908, 1},  {0xB989F0, 2}, {0xB98A84, 3},
      {0xB98B75, 5},  {0xB98BC1, 4},  {0xB98C16, 8},  {0xB98C59, 4},  {0xB98CE8, 7},  {0xB98D5F, 6}, {0xB98DC3, 11},
      {0xB98E1B, 19}, {0xB98E61, 13}, {0xB98FB4, 24}, {0xB99015, 23}, {0xB9901C, 14},
  };
  for (const auto& [stub, song] : stubs) {
    SCOPED_TRACE(testing::Message() << std::hex << stub);
    const Music boot{0, 0xFFFF, 0};
    start(boot, 0x5555);
    const MachineOutcome o = run_both(h, stub, {.call_kind = kCallKindJsl});
    EXPECT_EQ(logged(o), song_change(boot, song));
    expect_started(o, song);
    EXPECT_EQ(o.pb, 0x80);
    expect_music_changes(stub, kCallKindJsl);
  }
}

// Every address of the song start, the song change, the set upload and the
// stop is known: a deadline anywhere resumes to the same end.
TEST_F(MusicTest, DeadlinesResumeExactly) {
  struct Case {
    uint32_t entry;
    uint8_t kind;
  };
  for (const Case c : {Case{0xB99036, kCallKindJsl}, Case{0xB99049, kCallKindJsl}, Case{0xB990CE, kCallKindJsl},
                       Case{0xB990E7, kCallKindJsl}, Case{0xB98703, kCallKindJsl}, Case{0xB99023, kCallKindJsl},
                       Case{0xB99027, kCallKindJsr}, Case{0xB99061, kCallKindJsr}}) {
    const uint32_t entry = c.entry;
    SCOPED_TRACE(testing::Message() << std::hex << entry);
    h.set_caller_bank(c.kind == kCallKindJsr ? 0xB9 : 0x80);
    start({1, 2, 3}, 4);
    EXPECT_EQ(qel_test::first_yield_when_cut_every(h, entry, 400, 6000, {.call_kind = c.kind}), entry);
  }
}

// Song changes with the real sound driver interface in place of the stubs
// (sound_driver_callees.h has what the sound CPU receives).
class MusicWithSoundDriverTest : public ::testing::Test {
 protected:
  DiffHarness h;

  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::place_listings(h, {&qel_listing::level_load_music}, kRoutines);
    level_music_test::place_sound_driver(h);
    h.set_caller_bank(0x80);
  }
};

TEST_F(MusicWithSoundDriverTest, SongChangeSendsStopDataSetAndStartToTheSoundCpu) {
  struct Case {
    const char* name;
    uint32_t entry;
    Music before;
    uint8_t token;
  };
  const Case cases[] = {
      {"the first song after the driver upload", 0xB98908, {0, 0xFFFF, 0}, 0x29},
      {"a song plays, song 1 was sent last", 0xB98908, {1, 1, 4}, 0xA9},
      {"a song plays, another was sent last", 0xB99049, {1, 3, 3}, 0x81},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.on_start([&c](CpuState& cpu) {
      level_music_test::sound_cpu_start(c.token);
      qel_test::set_wram16(0x7E0000 + wram::Music_Playing, c.before.playing);
      qel_test::set_wram16(0x7E0000 + wram::Music_LoadedSong, c.before.loaded);
      qel_test::set_wram16(0x7E0000 + wram::Music_CurrentSong, c.before.current);
      cpu_write8(&cpu, 0x80, 0x4200, 0x81);
      cpu.a = 0x0001;
      cpu.x = cpu.y = 0x7777;
      cpu.flag_c = 1;
    });
    const MachineOutcome o = sound_test::run_both_with_ports(h, c.entry, {.call_kind = kCallKindJsl});
    level_music_test::expect_song_one_sent(o, c.before.playing != 0, c.before.loaded != 1, c.token);
    expect_started(o, 1);
  }
}

}  // namespace
