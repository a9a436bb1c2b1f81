// The three stand-alone set-ups, entered the way guest code would: the whole
// static screen (an upload list of plain and packed entries and a palette,
// compared with VRAM and CGRAM), layout 1 with preset 2, and the song
// restart.
#include "game/camera/camera_tilemap_layout.bodies.h"
#include "game/camera/camera_tilemap_layout.image.h"
#include "game/level_load/tests/level_load_fixture.h"
#include "game/level_load/tests/sound_driver_callees.h"
#include "game/level_load/tests/packed_block.h"
#include "game/tests/sound_command.h"
#include "game/wram.h"
#include "ppu/ppu.h"
#include "runtime/cpu_memory.h"
#include "testsupport/cut_every.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace level_load_test;
using packed_block::Block;

constexpr uint32_t kScreen = 0xB9AC8E, kLayout = 0xB99986, kRestart = 0xB991A2;
constexpr uint32_t kBufferStart = wram::GFX_DecompressBuffer - 0x7E0000;

uint8_t rom_pattern(uint32_t i) { return static_cast<uint8_t>(i * 37 + 11); }

class StandaloneTest : public ::testing::Test {
 protected:
  DiffHarness h;
  Block packed;

  void SetUp() override {
    qel_test::reset_runtime();
    place_level_load(h);
    std::vector<uint8_t> bank(0x1000);
    for (uint32_t i = 0; i < bank.size(); ++i) bank[i] = rom_pattern(i);
    h.rom().put(0xC40000, bank);
    for (int n = 0; n < 64; ++n) packed.dictionary[n] = static_cast<uint16_t>(0x2000 + 0x0101 * n);
    packed.fill(20, 0x3E).word(3).literal({9, 8, 7, 6, 5}).copy(30, 0x0001).word(40);
    h.rom().put(0xC50400, packed.bytes());
    // Preset 0: BGMODE and the main screen; preset 2: BGMODE 3.
    h.rom().put16(0xB9A50E, 0x1000);
    h.rom().put(0xB9B50E, {0x05, 0x21, 0x01, 0x2C, 0x21, 0x11, 0x00, 0x00});
    h.rom().put16(0xB9A512, 0x1010);
    h.rom().put(0xB9B51E, {0x05, 0x21, 0x03, 0x00, 0x00});
    // Upload list 0: a plain block to $1000 and a packed one into the cleared tilemap.
    h.rom().put16(0xB9A994, 0x1000);
    h.rom().put(0xB9B994, {0xC4, 0x00, 0x00, 0x00, 0x10, 0x20, 0x00,    // $C4:0000 -> $1000, 32 bytes
                           0xC5, 0x00, 0x04, 0x10, 0xEC, 0x40, 0x00,    // packed $C5:0400 -> $6C10, 64 bytes
                           0x00});
    // The palette: 80 colours at $B9:A11C.
    for (uint32_t i = 0; i < 160; ++i) h.rom().put8(0xB9A11C + i, static_cast<uint8_t>(0x41 + 3 * i));
  }

  std::vector<uint8_t> unpacked() {
    return packed_block::unpack([this](uint32_t a) { return h.rom().get8(a); }, 0xC50400, std::vector<uint8_t>(0x10000))
        .buffer;
  }
};

TEST_F(StandaloneTest, StaticScreenReachesVramAndCgram) {
  for (const uint8_t caller_db : {uint8_t{0x80}, uint8_t{0x7E}}) {
    SCOPED_TRACE(caller_db);
    h.on_start([caller_db](CpuState& c) {
      for (uint16_t& w : g_vexa->ppu->mem.vram) w = 0xFFFF;
      for (uint16_t& w : g_vexa->ppu->mem.cgram) w = 0x7C1F;
      g_ram[0x210D] = 0xEE;
      g_ram[0x210E] = 0xEE;
      qel_test::set_wram16(0x7E0000 + wram::Screen_DmaEnables, 0x1234);
      cpu_write8(&c, 0x80, 0x2115, 0x80);
      cpu_write8(&c, 0x80, 0x420C, 0xFF);
      c.db = caller_db;
    });
    const MachineOutcome o = run_both(h, kScreen, {.call_kind = kCallKindJsl});

    // The first four zero bytes go through the caller's data bank: to BG1HOFS
    // and BG1VOFS where it maps the registers, else to work RAM. (The first
    // write of the log is the start state's VMAIN.)
    const std::vector<qel_test::RegisterWrite> first(o.bbus_writes.begin() + 1, o.bbus_writes.begin() + 5);
    if (caller_db == 0x80) {
      EXPECT_EQ(first, (std::vector<qel_test::RegisterWrite>{{0x210D, 0}, {0x210D, 0}, {0x210E, 0}, {0x210E, 0}}));
      EXPECT_EQ(o.wram[0x210D], 0xEE);
    } else {
      EXPECT_TRUE(writes_to(o, 0x210D).empty());
      EXPECT_EQ(o.wram[0x210D], 0x00);
      EXPECT_EQ(o.wram[0x210E], 0x00);
    }
    // Preset 0.
    EXPECT_EQ(writes_to(o, 0x2105), (std::vector<uint8_t>{0x01}));
    EXPECT_EQ(writes_to(o, 0x212C), (std::vector<uint8_t>{0x11}));
    // VRAM: the tilemap at $6C00 cleared, then list 0's blocks. The clear
    // runs before the preset sets DB = $B9: its register stores go through
    // the caller's data bank too, and reach the DMA unit only where that
    // bank maps the registers.
    const std::vector<uint8_t> bytes = unpacked();
    std::vector<uint16_t> vram(0x8000, 0xFFFF);
    if (caller_db == 0x80) {
      for (uint32_t i = 0x6C00; i < 0x7000; ++i) vram[i] = 0x0000;
    } else {
      EXPECT_EQ(word(o, 0x2116), 0x6C00);  // VMADD's store landed in work RAM
    }
    for (uint32_t i = 0; i < 16; ++i) {
      vram[0x1000 + i] = static_cast<uint16_t>(rom_pattern(2 * i) | rom_pattern(2 * i + 1) << 8);
    }
    for (uint32_t i = 0; i < 32; ++i) vram[0x6C10 + i] = static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    EXPECT_EQ(o.vram, vram);
    // CGRAM: 80 colours from $B9:A11C, the rest as it was.
    for (uint32_t k = 0; k < 256; ++k) {
      const uint16_t colour =
          k < 80 ? static_cast<uint16_t>(((0x41 + 6 * k) & 0xFF) | ((0x41 + 6 * k + 3) & 0xFF) << 8) : 0x7C1F;
      ASSERT_EQ(o.cgram[k], colour) << k;
    }
    EXPECT_EQ(word(o, wram::Screen_DmaEnables), 0x0000);
    EXPECT_EQ(g_vexarecomp_last_hdmaen, 0x00);
    EXPECT_EQ(o.db, 0xB9);
    EXPECT_EQ(o.flag_m, 0);
    EXPECT_EQ(o.s, 0x01FF);
  }
}

TEST_F(StandaloneTest, LayoutOneThenPresetTwo) {
  qel_test::place_stubs(h, {note(0x818C66, 0x8C66, "A")});
  h.on_start([](CpuState& c) { c.db = 0x80; });
  const MachineOutcome o = run_both(h, kLayout);
  EXPECT_EQ(logged(o), (std::vector<uint16_t>{0x8C66, 0x0001}));
  EXPECT_EQ(o.bbus_writes, (std::vector<qel_test::RegisterWrite>{{0x2105, 0x03}}));
  EXPECT_EQ(o.wram[wram::PPU_LastPreset], 0x02);
  EXPECT_EQ(o.db, 0xB9);
  EXPECT_EQ(o.s, 0x01FF);  // the preset's RTS went to this routine's caller
  // The preset's number and its DP $BC-$BD scratch, and its register.
  qel_test::expect_declared_changes(h, kLayout,
                                    {.results = {qel_test::wram_cells(wram::PPU_LastPreset, 1)},
                                     .scratch = {qel_test::dp_cells(0xBC)},
                                     .io = {0x2105}});
  const std::vector<uint32_t> yields = expect_same_when_cut(h, kLayout, {0, 24, 56, 80, 400});
  EXPECT_EQ(yields.front(), kLayout);
}

// The restart: nothing for song 10; otherwise the stop, the data unless sent
// last, and the start, with no NMI switch and no comparison with the song
// that plays.
TEST_F(StandaloneTest, SongRestart) {
  qel_test::place_stubs(h, {note(0x8AB40F, 0xB40F, "A"), note(0x8AB1C6, 0xB1C6, "A"), qel_test::sound_command_stub(noted("X", {}))});
  struct Case {
    uint16_t song, playing, loaded;
    std::vector<uint16_t> calls;
  };
  const std::vector<Case> cases = {
      {10, 1, 3, {}},
      {0, 1, 0xFFFF, {0xB1AA, 0xFF, 0xB40F, 0, 0xB1C6, 0, 0xB1AA, 0xFE}},
      {5, 0, 5, {0xB1C6, 5, 0xB1AA, 0xFE}},
      {5, 1, 5, {0xB1AA, 0xFF, 0xB1C6, 5, 0xB1AA, 0xFE}},  // the song that plays starts again
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.song);
    h.on_start([c](CpuState& cpu) {
      qel_test::set_wram16(0x7E0000 + wram::Music_RestartSong, c.song);
      qel_test::set_wram16(0x7E0000 + wram::Music_Playing, c.playing);
      qel_test::set_wram16(0x7E0000 + wram::Music_LoadedSong, c.loaded);
      qel_test::set_wram16(0x7E0000 + wram::Music_CurrentSong, c.song);
      cpu_write8(&cpu, 0x80, 0x4200, 0x81);
      cpu.db = 0x80;
    });
    const MachineOutcome o = run_both(h, kRestart);
    EXPECT_EQ(logged(o), c.calls);
    EXPECT_EQ(o.cpu_registers[2], 1);  // the NMI stays on
    const bool restarted = c.song != 10;
    EXPECT_EQ(word(o, wram::Music_Playing), restarted ? 1 : c.playing);
    EXPECT_EQ(word(o, wram::Music_LoadedSong), restarted ? c.song : c.loaded);
    EXPECT_EQ(o.s, 0x01FF);
    // The music words and the command token only (NMITIMEN is the start
    // state's).
    qel_test::expect_declared_changes(h, kRestart,
                                      {.results = {qel_test::wram_cells(wram::Music_Playing),
                                                   qel_test::wram_cells(wram::Music_LoadedSong),
                                                   qel_test::wram_cells(wram::Music_CurrentSong),
                                                   qel_test::sound_command_token_cells()},
                                       .io = {0x4200}});
  }
  const std::vector<uint32_t> yields = expect_same_when_cut(h, kRestart, {0, 30, 200, 2000, 6000});
  EXPECT_EQ(yields.front(), kRestart);
}

TEST_F(StandaloneTest, StaticScreenDeadlines) {
  h.on_start([](CpuState& c) {
    cpu_write8(&c, 0x80, 0x2115, 0x80);
    c.db = 0x80;
  });
  EXPECT_EQ(qel_test::first_yield_when_cut_every(h, kScreen, 2500, 40000, {.call_kind = kCallKindJsl}), kScreen);
}

// Layout 1 with the real layout pointers: the six tables of bank $81 (3, 3,
// 2, 3, 2 and 2 bytes an entry from $81:8B94) give entry 1's words; the
// definitions' bank is $80 where its table gives 0. The data bank the
// pointers' routine keeps is then the preset's $B9.
const qel_test::RoutineRow kLayoutRoutines[] = {
#include "game/camera/camera_tilemap_layout.routine_rows.inc"
};

TEST_F(StandaloneTest, LayoutOneWithTheRealLayoutPointersThenPresetTwo) {
  qel_test::place_listings(h, {&qel_listing::camera_tilemap_layout}, kLayoutRoutines);
  for (uint32_t a = 0x818B94; a < 0x818C66; ++a) h.rom().put8(a, 0x99);  // every other entry
  h.rom().put(0x818B97, {0x00, 0x84, 0xC6});   // the map: $C6:8400
  h.rom().put16(0x818BC1, 0x2200);              // the definitions' address
  h.rom().put(0x818C07, {0x34, 0x12, 0xC7});   // the long pointer: $C7:1234
  h.rom().put16(0x818BEA, 0x5800);              // the tilemap's VRAM word address
  h.rom().put16(0x818C30, 0x0321);              // the metatile bound
  h.rom().put16(0x818C4C, 0x9ABC);              // the column-scan routine
  for (const uint8_t definitions_bank : {uint8_t{0x00}, uint8_t{0xC5}}) {
    SCOPED_TRACE(int(definitions_bank));
    h.rom().put8(0x818BC3, definitions_bank);
    h.on_start([](CpuState& c) {
      c.db = 0x80;
      c.x = c.y = 0x0006;
      c.flag_c = 1;
    });
    const MachineOutcome o = run_both(h, kLayout);
    EXPECT_EQ(word(o, 0xD3), 0x8400);
    EXPECT_EQ(word(o, 0xD5), (definitions_bank == 0 ? 0x8000 : definitions_bank << 8) | 0xC6);
    EXPECT_EQ(word(o, 0xD7), 0x1234);
    EXPECT_EQ(word(o, 0xD9), 0x80C7);
    EXPECT_EQ(word(o, 0x1B11), 0x2200);
    EXPECT_EQ(word(o, wram::Level_TilemapBase), 0x5800);
    EXPECT_EQ(word(o, 0xDB), 0x0321);
    EXPECT_EQ(word(o, 0x1B0F), 0x9ABC);
    EXPECT_EQ(o.bbus_writes, (std::vector<qel_test::RegisterWrite>{{0x2105, 0x03}}));
    EXPECT_EQ(o.wram[wram::PPU_LastPreset], 0x02);
    EXPECT_EQ(o.db, 0xB9);
    EXPECT_EQ(o.s, 0x01FF);
  }
}

// The song restart with the real sound driver interface
// (sound_driver_callees.h has what the sound CPU receives): for song 1 the
// stop while a song plays, the data unless song 1 was sent last, the set and
// the start; the NMI stays on.
TEST_F(StandaloneTest, SongRestartWithTheRealSoundDriverSendsTheSongAgain) {
  level_music_test::place_sound_driver(h);
  struct Case {
    const char* name;
    uint16_t playing, loaded;
    uint8_t token;
  };
  const Case cases[] = {
      {"song 1 plays and was sent last", 1, 1, 0x29},
      {"nothing plays, another song sent last", 0, 4, 0x81},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.on_start([&c](CpuState& cpu) {
      level_music_test::sound_cpu_start(c.token);
      qel_test::set_wram16(0x7E0000 + wram::Music_RestartSong, 1);
      qel_test::set_wram16(0x7E0000 + wram::Music_Playing, c.playing);
      qel_test::set_wram16(0x7E0000 + wram::Music_LoadedSong, c.loaded);
      qel_test::set_wram16(0x7E0000 + wram::Music_CurrentSong, 1);
      cpu_write8(&cpu, 0x80, 0x4200, 0x81);
      cpu.a = cpu.x = cpu.y = 0x000A;
      cpu.db = 0x80;
    });
    const MachineOutcome o = sound_test::run_both_with_ports(h, kRestart);
    level_music_test::expect_song_one_sent(o, c.playing != 0, c.loaded != 1, c.token);
    EXPECT_EQ(o.cpu_registers[2], 1);
    EXPECT_EQ(word(o, wram::Music_Playing), 1);
    EXPECT_EQ(word(o, wram::Music_LoadedSong), 1);
    EXPECT_EQ(word(o, wram::Music_CurrentSong), 1);
    EXPECT_EQ(o.s, 0x01FF);
  }
}

}  // namespace
