// The screen loaders' shared helpers: screen and interrupts off, sprite-table
// DMA set-up, video-RAM clears, actor-slot resets, the first sound upload and
// the work-RAM reset.
#include "game/boot/boot_screen_helpers.bodies.h"
#include "game/boot/tests/boot_fixture.h"
#include "game/boot/boot_screen_helpers.image.h"
#include "game/sound_driver/tests/sound_fixture.h"
#include "testsupport/declared_changes.h"
#include "testsupport/game_fixture.h"
#include "game/wram.h"
#include "ppu/ppu.h"
#include "runtime/dma.h"

namespace {

using namespace boot_test;

const char* const kSoundTransfer = R"(
    org $8A:B3F1        // the sound data transfer: counts its calls
    LDA $7E:3000
    INC A
    STA $7E:3000
    RTL
)";

using qel_test::wram_cells;

// Channel 0's set-up registers, as the helpers program them.
const std::vector<uint16_t> kChannel0 = {0x4300, 0x4301, 0x4302, 0x4303, 0x4304, 0x4305, 0x4306, 0x4308, 0x4309};
std::vector<uint16_t> with(std::vector<uint16_t> io, std::initializer_list<uint16_t> more) {
  io.insert(io.end(), more);
  return io;
}

const qel_test::RoutineRow kRoutines[] = {
#include "game/boot/boot_screen_helpers.routine_rows.inc"
};

class ScreenHelpersTest : public ::testing::Test {
 protected:
  DiffHarness h;

  void SetUp() override {
    qel_test::reset_runtime();
    h.place(qel_listing::boot_screen_helpers);
    h.place(kSoundTransfer);
    qel_test::add_routines(h, kRoutines);
  }
};

// Data bank from the program bank, HDMA and NMI off with the automatic
// joypad read kept on, sprites and display settings cleared, forced blank.
TEST_F(ScreenHelpersTest, ScreenOffKeepsTheJoypadReadOn) {
  h.on_start([](CpuState& c) {
    c.db = 0x7E;
    cpu_write8(&c, 0x80, 0x4200, 0xB1);
    cpu_write8(&c, 0x80, 0x420C, 0x04);
  });
  const MachineOutcome o = run_both(h, 0x80C955);
  EXPECT_EQ(o.db, 0x80);
  EXPECT_EQ(g_vexa->timing.nmi_enable, 0);
  EXPECT_EQ(g_vexa->timing.hirq_enable, 0);
  EXPECT_EQ(g_vexa->timing.autojoy_enable, 1);
  EXPECT_EQ(g_vexarecomp_last_hdmaen, 0);
  EXPECT_EQ(writes_to(o, 0x2101), (std::vector<uint8_t>{0x00}));
  EXPECT_EQ(writes_to(o, 0x2133), (std::vector<uint8_t>{0x00}));
  EXPECT_EQ(writes_to(o, 0x2100), (std::vector<uint8_t>{0x8F}));
  // Registers only ($4200 and $420C also the start state's).
  qel_test::expect_declared_changes(h, 0x80C955, {.io = {0x4200, 0x420C, 0x2101, 0x2133, 0x2100}});
}

// Both copies prepare channel 0 for 544 bytes from $00:0200 to $2104 and
// start nothing.
TEST_F(ScreenHelpersTest, SpriteTableSetUpPreparesChannelZeroOnly) {
  for (const uint32_t entry : {0x80A93Fu, 0x80CC94u}) {
    SCOPED_TRACE(entry);
    h.on_start([](CpuState&) {
      for (uint32_t i = 0x0200; i < 0x0420; ++i) g_ram[i] = 0x77;
    });
    const MachineOutcome o = run_both(h, entry);
    const std::vector<uint8_t>& r = o.dma_registers;  // channel 0 first, $4300-$430B
    EXPECT_EQ((std::vector<uint8_t>{r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[8], r[9]}),
              (std::vector<uint8_t>{0x00, 0x04, 0x00, 0x02, 0x00, 0x20, 0x02, 0x00, 0x02}));
    for (const uint16_t w : o.oam) ASSERT_NE(w, 0x7777);
    qel_test::expect_declared_changes(h, entry, {.io = kChannel0});
  }
}

TEST_F(ScreenHelpersTest, VideoRamClearsZeroTheirWords) {
  struct Case {
    uint32_t entry;
    uint16_t first, count;
  };
  for (const Case c : {Case{0x80C1E4, 0x7C00, 0x400}, Case{0x80E910, 0x1000, 0x60}}) {
    SCOPED_TRACE(c.entry);
    h.on_start([c](CpuState& cpu) {
      for (int i = 0; i < 0x8000; ++i) g_vexa->ppu->mem.vram[i] = 0xFFFF;
      cpu_write8(&cpu, 0x80, 0x2115, 0x80);
      cpu.a = c.first;
    });
    const MachineOutcome o = run_both(h, c.entry);
    EXPECT_EQ(o.vram[c.first - 1], 0xFFFF);
    for (int i = 0; i < c.count; ++i) ASSERT_EQ(o.vram[c.first + i], 0) << i;
    if (c.first + c.count < 0x8000) {
      EXPECT_EQ(o.vram[c.first + c.count], 0xFFFF);
    }
    EXPECT_EQ(o.a, 0x1801);
    // The VRAM address and channel 0, started ($2115 is the start state's).
    qel_test::expect_declared_changes(h, c.entry, {.io = with(kChannel0, {0x2115, 0x2116, 0x2117, 0x2118, 0x2119, 0x420B})});
  }
}

// The full slots 0-50 only: light-slot entries from X = 52 keep their words.
TEST_F(ScreenHelpersTest, SlotResetsCoverTheTwentySixFullSlots) {
  h.on_start([](CpuState&) {
    for (int x = 0; x < 0x40; x += 2) {
      qel_test::set_wram16(0x7E0000 + wram::Sprite_Type + x, 0x1111);
      qel_test::set_wram16(0x7E0000 + wram::Sprite_DrawOrder + x, 0x2222);
    }
  });
  MachineOutcome o = run_both(h, 0x80A1E6);
  for (int x = 0; x < 0x40; x += 2) EXPECT_EQ(word(o, wram::Sprite_Type + x), x < 0x34 ? 0 : 0x1111) << x;
  EXPECT_EQ(o.x, 0x34);
  qel_test::expect_declared_changes(h, 0x80A1E6, {.results = {wram_cells(wram::Sprite_Type, 0x34)}});
  qel_test::expect_declared_changes(h, 0x80A1F4, {.results = {wram_cells(wram::Sprite_DrawOrder, 0x34)}});
  o = run_both(h, 0x80A1F4);
  for (int x = 0; x < 0x40; x += 2) EXPECT_EQ(word(o, wram::Sprite_DrawOrder + x), x < 0x34 ? x : 0x2222) << x;
  EXPECT_EQ(o.x, 0x34);
}

// The first mode switch sends the sound data and sets $0525; later ones see
// $0525 = 1 and send nothing.
TEST_F(ScreenHelpersTest, FirstSoundUploadRunsOnce) {
  for (const uint16_t flag : {0, 1}) {
    h.on_start([flag](CpuState&) { qel_test::set_wram16(0x7E0000 + wram::Sound_SetSent, flag); });
    const MachineOutcome o = run_both(h, 0x80C239, {.call_kind = kCallKindJsl});
    EXPECT_EQ(word(o, wram::Sound_SetSent), 1);
    EXPECT_EQ(word(o, 0x3000), flag == 0 ? 1 : 0);
    // The flag, and the transfer stand-in's count.
    qel_test::expect_declared_changes(
        h, 0x80C239, {.results = {wram_cells(wram::Sound_SetSent), wram_cells(0x3000)}}, {.call_kind = kCallKindJsl});
  }
}

// The work-RAM reset keeps DP $00-$49 and $0100-$0686 and zeroes DP $4A-$FF
// and $0687-$1FFF.
TEST_F(ScreenHelpersTest, WorkRamResetBoundaries) {
  h.on_start([](CpuState&) {
    for (uint32_t i = 0; i < 0x2000; ++i) g_ram[i] = static_cast<uint8_t>(i | 1);
    for (uint32_t i = 0x2000; i < 0x2100; ++i) g_ram[i] = 0x99;
  });
  const MachineOutcome o = run_both(h, 0xB88261, {.call_kind = kCallKindJsl});
  for (uint32_t i = 0; i < 0x2100; ++i) {
    const bool cleared = (i >= 0x4A && i < 0x100) || (i >= 0x0687 && i < 0x2000);
    const uint8_t kept = i < 0x2000 ? static_cast<uint8_t>(i | 1) : 0x99;
    if (i >= 0x01F0 && i < 0x0200) continue;  // the calls' stack
    ASSERT_EQ(o.wram[i], cleared ? 0 : kept) << std::hex << i;
  }
  h.on_start([](CpuState&) {});
  qel_test::expect_declared_changes(h, 0xB88261, {.results = {qel_test::dp_cells(0x4A, 0xB6), wram_cells(0x0687, 0x2000 - 0x0687)}},
                                    {.call_kind = kCallKindJsl});

  // Cut inside each loop and between the two halves. The loops' addresses are
  // not known, so a body never yields inside them: it finishes the loop and
  // yields at the next known address, the return point of its call in $8261.
  const std::vector<uint32_t> yields = expect_same_when_cut(h, 0xB88261, {6 * 8 + 6 * 8 + 3 * 8, 200 * 8, 2400 * 8},
                                                            {.call_kind = kCallKindJsl});
  EXPECT_EQ(yields[0], 0xB88264);
  EXPECT_EQ(yields[1], 0xB88264);
  EXPECT_EQ(yields[2], 0xB88267);
}

// The first sound upload with the sound data transfer itself ($8A:B3F1 and
// the walker and block mover below it, as listed) against the scripted
// sound CPU: a common list of one sample (number 3, 4 bytes, loop offset 2)
// goes out once as the sample's data to $3300, its directory entry (start
// $3300, loop $3302) to $3200 and the 255-byte sample map to $04E0, and the
// walker's state after it is kept in DP $16-$1A; with $0525 set nothing
// reaches the ports and the kept state stays.
TEST_F(ScreenHelpersTest, FirstSoundUploadSendsTheCommonSamplesThroughTheRealTransfer) {
  static const qel_test::RoutineRow kTransferRoutines[] = {
#include "game/sound_driver/sound_driver_driver_upload.routine_rows.inc"
#include "game/sound_driver/sound_driver_song_sets.routine_rows.inc"
  };
  qel_test::place_listings(h, {&qel_listing::sound_driver_song_sets, &qel_listing::sound_driver_driver_upload},
                           kTransferRoutines);
  h.place(qel_test::words_source(0x8AB245, {0x0003, 0xFFFF}));
  h.rom().put24(0x89FF00 + 3 * 3, 0xC50000);
  h.place(qel_test::bytes_source(0xC50000, {0x02, 0x00, 0x04, 0x00, 0x31, 0x32, 0x33, 0x34}));
  for (const uint16_t flag : {0, 1}) {
    SCOPED_TRACE(flag);
    h.on_start([flag](CpuState&) {
      sound_test::PortResponder::install(0x29, 0xBB);
      g_ram[wram::Sound_CommandToken] = 0x29;
      for (int n = 0; n < 0x100; ++n) g_ram[0x7000 + n] = static_cast<uint8_t>(0x80 + n);
      qel_test::set_wram16(0x7E0000 + wram::Sound_SetSent, flag);
      for (const uint32_t dp : {0x16u, 0x18u, 0x1Au}) qel_test::set_wram16(0x7E0000 + dp, 0x1111);
    });
    const MachineOutcome o = sound_test::run_both_with_ports(h, 0x80C239, {.call_kind = kCallKindJsl});
    EXPECT_EQ(word(o, wram::Sound_SetSent), 1);
    const std::vector<sound_test::PortResponder::Transfer> t = sound_test::PortResponder::transfers();
    if (flag != 0) {
      EXPECT_TRUE(sound_test::PortResponder::log().empty());
      EXPECT_EQ(word(o, 0x16), 0x1111);
      continue;
    }
    ASSERT_EQ(t.size(), 4u + 4 + 255);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(t[i].address, 0x3300 + i);
      EXPECT_EQ(t[i].data, 0x31 + i);
    }
    const uint8_t entry[4] = {0x00, 0x33, 0x02, 0x33};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(t[4 + i].address, 0x3200 + i);
      EXPECT_EQ(t[4 + i].data, entry[i]);
    }
    EXPECT_EQ(t[8].address, 0x04E0);
    EXPECT_EQ(t[8 + 3].data, 0x00);  // sample 3 in slot 0
    EXPECT_EQ(t[8 + 4].data, 0x84);  // the other numbers as the map held them
    EXPECT_EQ(t.back().address, 0x05DE);
    EXPECT_EQ(word(o, 0x16), 0x3204);
    EXPECT_EQ(word(o, 0x18), 0x3304);
    EXPECT_EQ(word(o, 0x1A), 0x0001);
    EXPECT_EQ(o.flag_m, 0);
    EXPECT_EQ(o.flag_x, 0);
  }
}

}  // namespace
