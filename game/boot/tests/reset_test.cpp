// The reset path on a synthetic image: from the reset address to the first
// screen's wait, in bank $00 (one body) and as the bank-$80 chain, against the
// interpreter running the same listing; the restart entry on both
// music paths; frame deadlines placed anywhere in the boot.
#include <gtest/gtest.h>

#include <algorithm>

#include "game/routines.h"
#include "game/boot/tests/boot_fixture.h"
#include "game/boot/tests/boot_image.h"
#include "game/tests/fixture_names.h"
#include "runtime/interp_bridge.h"
#include "testsupport/body_checks.h"
#include "testsupport/declared_changes.h"
#include "testsupport/log_rows.h"
#include "testsupport/test_env.h"

namespace {

using boot_test::kWramFill;
using namespace qel_test::fixture_names;

constexpr uint32_t kBank00Wait = 0x00C1E2;
constexpr uint32_t kBank80Wait = 0x80C1E2;


// The logged calls of the sound boot, the signature check, the sound
// commands, the song start and the set upload, in order (the stubs of the
// register initialisation, the mode-7 clear and the uploads log too).
std::vector<uint16_t> boot_call_tags(const MachineOutcome& o) {
  std::vector<uint16_t> out;
  for (const boot_test::SoundCall& c : boot_test::boot_calls(o.wram)) {
    if (c.tag == 0xB0E8 || c.tag == 0xB12E || c.tag == 0x91FA || c.tag == 0x90E7 || c.tag == 0x9023 || c.tag == 0xB1C6)
      out.push_back(c.tag);
  }
  return out;
}

bool wrote(const MachineOutcome& o, uint16_t address, uint8_t value) {
  return std::find(o.bbus_writes.begin(), o.bbus_writes.end(), qel_test::RegisterWrite{address, value}) !=
         o.bbus_writes.end();
}

class ResetPathTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override { boot_test::place_boot_image(h); }

  MachineOutcome run(uint32_t entry, uint32_t wait, RunWay way, uint64_t deadline = 0) {
    return h.run(entry, {.way = way, .deadline = deadline, .max_frames = 80, .stop_at = wait});
  }

  struct BothWays {
    MachineOutcome interpreted, compiled;
  };
  // The boot to the first screen's wait, interpreted and as bodies: from the
  // reset address in bank $00 (its one body, from the console's reset
  // state), or through the bank-$80 chain.
  // The bodies then run once more with the entry state varied, which must
  // end alike.
  BothWays boot_both_ways(bool from_bank00) {
    const uint32_t entry = from_bank00 ? 0x008000 : 0x808000, wait = from_bank00 ? kBank00Wait : kBank80Wait;
    if (from_bank00) {
      boot_test::add_bank00_bodies(h);
      h.set_caller_bank(0x00);
      h.on_start(boot_test::reset_state);
    } else {
      boot_test::add_bank80_bodies(h);
    }
    BothWays both{run(entry, wait, RunWay::Interpreted), run(entry, wait, RunWay::Body)};
    qel_test::expect_same_when_entry_varied(h, entry, both.compiled, {.max_frames = 80, .stop_at = wait});
    return both;
  }
};

// What the path leaves behind, whichever way it ran. A restart skips steps 1
// to 5 (and their stack pointer).
void expect_first_screen_state(const MachineOutcome& o, bool music_data_sent, bool from_reset) {
  // Work RAM.
  EXPECT_EQ(word(o, 0x1C), 0xBC7B);  // Game_NmiVector
  if (from_reset) {
    EXPECT_EQ(word(o, 0x20), 0x0000);
    EXPECT_EQ(word(o, 0x22), 0xFF00);
    EXPECT_EQ(word(o, 0x24), 0x0000);
    EXPECT_EQ(word(o, 0x26), 0x0000);
    EXPECT_EQ(word(o, 0x0521), 0xFFFF);
    EXPECT_EQ(word(o, 0x34), 0x1234);
    EXPECT_EQ(word(o, 0x36), 0x1234);
    EXPECT_EQ(o.s, 0x01FF);
  }
  EXPECT_EQ(word(o, 0x44), 0x0000);
  EXPECT_EQ(word(o, 0x3E), 0x0000);
  EXPECT_EQ(word(o, 0x38), 0xAA55);
  EXPECT_EQ(word(o, 0x3A), 0x3765);
  EXPECT_EQ(word(o, 0x3C), 0x002C);
  EXPECT_EQ(word(o, 0x28), 0x0000);
  EXPECT_EQ(word(o, 0xE1), 0x0100);
  EXPECT_EQ(word(o, 0xE3), 0x0100);
  EXPECT_EQ(word(o, 0x051A), 0x000F);
  EXPECT_EQ(word(o, 0x32), 0x0001);
  EXPECT_EQ(word(o, 0x1DFD), 0x0001);
  for (uint32_t a = 0x4C; a < 0x6A; ++a) EXPECT_EQ(o.wram[a], 0) << std::hex << a;
  for (uint32_t a = 0x10000; a < 0x10200; ++a) EXPECT_EQ(o.wram[a], 0) << std::hex << a;
  const uint8_t tables[3][8] = {{0x7F, 0x03, 0x18, 0x03, 0x03, 0x03, 0x00, 0x00},
                                {0x7F, 0x02, 0x18, 0x02, 0x02, 0x02, 0x00, 0x00},
                                {0x7F, 0x01, 0x18, 0x01, 0x01, 0x01, 0x00, 0x00}};
  for (int t = 0; t < 3; ++t) {
    for (int i = 0; i < 8; ++i) EXPECT_EQ(o.wram[0x0687 + 0x10 * t + i], tables[t][i]) << t << "/" << i;
  }
  const std::vector<boot_test::SoundCall> calls = boot_test::boot_calls(o.wram);
  const uint16_t song = music_data_sent ? 0x000A : 0x001B;
  EXPECT_EQ(qel_test::with_tag(calls, 0x9023), (std::vector<boot_test::SoundCall>{{0x9023, song}}));
  if (!music_data_sent) {
    EXPECT_EQ(word(o, 0x16), 0x3200);
    EXPECT_EQ(word(o, 0x18), 0x3300);
    EXPECT_EQ(word(o, 0x1A), 0x0000);
  }
  EXPECT_EQ(qel_test::with_tag(calls, 0xB1C6), (std::vector<boot_test::SoundCall>{{0xB1C6, 0x000A}}));
  EXPECT_EQ(o.wram[0x10000 + 0x8000], kWramFill);  // bank $7F filled again

  // Video memory.
  for (uint32_t w : {0x0000u, 0x0123u, 0x33FFu}) {
    const uint8_t low = o.vram[w] & 0xFF;
    const bool in_map =
        w >= 0x038B && (w - 0x038B) % 0x80 < boot_test::kMapBytesPerRow && (w - 0x038B) / 0x80 < boot_test::kMapRows;
    EXPECT_EQ(o.vram[w] >> 8, boot_test::pattern_byte(boot_test::kMode7Picture, w)) << std::hex << w;
    if (!in_map) {
      EXPECT_EQ(low, 0) << std::hex << w;
    }
  }
  for (uint32_t r = 0; r < boot_test::kMapRows; ++r) {
    for (uint32_t c = 0; c < boot_test::kMapBytesPerRow; ++c) {
      EXPECT_EQ(o.vram[0x038B + 0x80 * r + c] & 0xFF, 0x40 + r * boot_test::kMapBytesPerRow + c);
    }
  }
  EXPECT_EQ(o.vram[0x3400], 0);
  EXPECT_EQ(o.vram[0x3FFF], 0);
  EXPECT_EQ(o.vram[0x7000], 0);  // filled maps
  EXPECT_EQ(o.vram[0x7FFF], 0);
  EXPECT_EQ(o.vram[0x5200], boot_test::kVramFill * 0x0101);  // the clear's fill byte
  for (const boot_test::Upload& u : boot_test::boot_uploads()) {
    const uint16_t first =
        static_cast<uint16_t>(boot_test::pattern_byte(u.source, 0) | boot_test::pattern_byte(u.source, 1) << 8);
    EXPECT_EQ(o.vram[u.destination], first) << std::hex << u.destination;
  }

  // Registers.
  for (auto [address, value] : std::initializer_list<std::pair<uint16_t, uint8_t>>{{0x2101, 0x00},
                                                                                   {0x2133, 0x00},
                                                                                   {0x2105, 0x03},
                                                                                   {0x2106, 0x00},
                                                                                   {0x212C, 0x02},
                                                                                   {0x212D, 0x01},
                                                                                   {0x2130, 0x02},
                                                                                   {0x2131, 0x02},
                                                                                   {0x210B, 0x64},
                                                                                   {0x210C, 0x03},
                                                                                   {0x2107, 0x7C},
                                                                                   {0x2108, 0x78},
                                                                                   {0x2109, 0x70},
                                                                                   {0x210A, 0x00},
                                                                                   {0x2103, 0x80}}) {
    EXPECT_TRUE(wrote(o, address, value)) << std::hex << address << "=" << int(value);
  }
  // The mode-7 centre ($0105, $00D7), each register written low byte first;
  // the settings last written by step 13 (the register initialisation
  // writes $211A too).
  EXPECT_EQ(qel_test::writes_to(o, 0x211F), (std::vector<uint8_t>{0x05, 0x01}));
  EXPECT_EQ(qel_test::writes_to(o, 0x2120), (std::vector<uint8_t>{0xD7, 0x00}));
  ASSERT_FALSE(qel_test::writes_to(o, 0x211A).empty());
  EXPECT_EQ(qel_test::writes_to(o, 0x211A).back(), 0x80);
  const auto last_2100 = std::find_if(o.bbus_writes.rbegin(), o.bbus_writes.rend(),
                                      [](const qel_test::RegisterWrite& w) { return w.address == 0x2100; });
  ASSERT_NE(last_2100, o.bbus_writes.rend());
  EXPECT_EQ(last_2100->value, 0x8F);  // forced blank, brightness 15
  ASSERT_GE(o.cpu_registers.size(), 8u);
  EXPECT_EQ(o.cpu_registers[0], 1);  // horizontal timer IRQ
  EXPECT_EQ(o.cpu_registers[1], 1);  // vertical timer IRQ
  EXPECT_EQ(o.cpu_registers[2], 1);  // NMI
  EXPECT_EQ(o.cpu_registers[7], 1);  // auto-joypad
  EXPECT_EQ(o.memsel, 1);
  // HDMA channels 2-4: mode 0, B-bus $05/$31/$2D, tables $00:0687/0697/06A7.
  const uint8_t targets[3] = {0x05, 0x31, 0x2D};
  for (int ch = 0; ch < 3; ++ch) {
    const uint8_t* r = &o.dma_registers[(ch + 2) * 12];
    EXPECT_EQ(r[0], 0x00);
    EXPECT_EQ(r[1], targets[ch]);
    EXPECT_EQ(r[2] | r[3] << 8, 0x0687 + 0x10 * ch);
    EXPECT_EQ(r[4], 0x00);
    EXPECT_EQ(r[7], 0x00);
  }

  // The processor waits with a 16-bit accumulator: the vector's high byte and
  // the $B1 written to $4200.
  EXPECT_EQ(o.a, 0xBCB1);
  EXPECT_EQ(o.flag_m, 0);
  EXPECT_EQ(o.flag_x, 0);
  EXPECT_EQ(o.flag_e, 0);
  EXPECT_EQ(o.d, 0);
}

TEST_F(ResetPathTest, BootFromResetReachesTheFirstScreenWaitAsTheInterpreterDoes) {
  const auto [interpreted, compiled] = boot_both_ways(true);
  ASSERT_TRUE(interpreted.finished);
  ASSERT_TRUE(compiled.finished);
  EXPECT_EQ(qel_test::outcome_diff(interpreted, compiled), "");
  // On the boot from reset $0525 still holds the work-RAM fill.
  EXPECT_EQ(word(compiled, 0x0525), kWramFill * 0x0101);
  expect_first_screen_state(compiled, true, true);
  EXPECT_EQ(compiled.db, 0x00);
  EXPECT_EQ(word(compiled, 0x16), kWramFill * 0x0101);         // left as the fill
  // The sound boot, the signature check and the commands, then the song and
  // the set.
  EXPECT_EQ(boot_call_tags(compiled), (std::vector<uint16_t>{0xB0E8, 0xB12E, 0x91FA, 0x90E7, 0x9023, 0xB1C6}));
  // The body way ran the path in the body; only the stubs were interpreted.
  EXPECT_LT(compiled.interpreted_instructions * 5, interpreted.interpreted_instructions);
}

TEST_F(ResetPathTest, Bank80ChainMatchesTheInterpreter) {
  const auto [interpreted, compiled] = boot_both_ways(false);
  ASSERT_TRUE(interpreted.finished);
  ASSERT_TRUE(compiled.finished);
  EXPECT_EQ(qel_test::outcome_diff(interpreted, compiled), "");
  expect_first_screen_state(compiled, true, true);
  EXPECT_EQ(compiled.db, 0x80);  // the data bank of step 6 is the program bank
}

// Step 1 alone (its instructions are read from its described effects): up to
// the jump to $80:A8D8, where the interpreter takes over and the run stops.
TEST_F(ResetPathTest, StepOneSetsUpNativeModeFastRomAndTheStack) {
  h.add_routine(0x808000, Reset_Entry_M0X0);
  h.on_start([](CpuState& c) {
    c.a = 0x5555;
    c.d = 0x1234;
    c.db = 0x7E;
    c.flag_i = 0;
    cpu_mirrors_to_p(&c);
  });
  const MachineOutcome interpreted = run(0x808000, 0x80A8D8, RunWay::Interpreted);
  const MachineOutcome compiled = run(0x808000, 0x80A8D8, RunWay::Body);
  ASSERT_TRUE(compiled.finished);
  EXPECT_EQ(qel_test::outcome_diff(interpreted, compiled), "");
  EXPECT_EQ(compiled.flag_i, 1);
  EXPECT_EQ(compiled.flag_e, 0);
  EXPECT_EQ(compiled.flag_m, 0);
  EXPECT_EQ(compiled.flag_x, 0);
  EXPECT_EQ(compiled.d, 0x0000);
  EXPECT_EQ(compiled.db, 0x00);
  EXPECT_EQ(compiled.s, 0x01FF);
  EXPECT_EQ(compiled.a, 0x01FF);
  EXPECT_EQ(compiled.memsel, 1);                // fast ROM
  EXPECT_EQ(compiled.cpu_registers[2], 0);      // NMI off
  EXPECT_EQ(compiled.cpu_registers[0], 0);      // timer IRQs off
  EXPECT_EQ(compiled.cpu_registers[1], 0);
  EXPECT_EQ(compiled.cpu_registers[7], 1);      // automatic joypad read on
  EXPECT_EQ(compiled.cycles, 6u + 47u);         // the caller's JSR, then the run of step 1
}

// The restart entry: step 6 on, without the sound driver upload or the fill
// of bank $7E; $0525 decides the first song and the words DP $16-$1A.
TEST_F(ResetPathTest, RestartEntryTakesBothMusicPaths) {
  boot_test::add_bank80_bodies(h);
  for (uint16_t sent : {0x0000, 0x0001}) {
    SCOPED_TRACE(sent);
    h.on_start([sent](CpuState& c) {
      for (uint32_t a = 0; a < 0x20000; ++a) g_ram[a] = 0x11;
      qel_test::set_wram16(0x7E0525, sent);
      qel_test::clear_live_log(boot_test::kBootLog);
      c.db = 0x00;
    });
    const MachineOutcome interpreted = run(0x808047, kBank80Wait, RunWay::Interpreted);
    const MachineOutcome compiled = run(0x808047, kBank80Wait, RunWay::Body);
    ASSERT_TRUE(compiled.finished);
    EXPECT_EQ(qel_test::outcome_diff(interpreted, compiled), "");
    qel_test::expect_same_when_entry_varied(h, 0x808047, compiled, {.max_frames = 80, .stop_at = kBank80Wait});
    expect_first_screen_state(compiled, sent != 0, false);
    if (sent != 0) {
      EXPECT_EQ(word(compiled, 0x16), 0x1111);
      EXPECT_EQ(word(compiled, 0x18), 0x1111);
      EXPECT_EQ(word(compiled, 0x1A), 0x1111);
    }
    // Steps 4 and 5 did not run: no driver upload, no signature check, and
    // bank $7E keeps what it held outside the cleared ranges.
    EXPECT_EQ(boot_call_tags(compiled), (std::vector<uint16_t>{0x90E7, 0x9023, 0xB1C6}));
    EXPECT_EQ(compiled.wram[0x3000], 0x11);
    EXPECT_EQ(compiled.db, 0x80);
  }
}

// Frame deadlines placed at many points of the boot: each yields, the next
// frames finish the path in the interpreter, and the end state is the same.
TEST_F(ResetPathTest, DeadlineAnywhereInTheBootResumesExactly) {
  const MachineOutcome straight = boot_both_ways(true).compiled;
  const uint64_t entry = h.entry_clock(0x008000);
  ASSERT_GT(straight.master_clock, entry);
  const uint64_t span = straight.master_clock - entry;
  std::vector<uint64_t> offsets = {0, 47 * 8, 47 * 8 + 1, 53 * 8};
  for (int k = 1; k < 40; ++k) offsets.push_back(span * k / 40 + static_cast<uint64_t>(k) * 13);
  boot_test::expect_each_cut_yields(h, 0x008000, offsets, {.max_frames = 80, .stop_at = kBank00Wait});
}

TEST_F(ResetPathTest, Bank80ChainResumesExactlyAfterDeadlines) {
  const MachineOutcome straight = boot_both_ways(false).compiled;
  const uint64_t span = straight.master_clock - h.entry_clock(0x808000);
  std::vector<uint64_t> offsets;
  for (int k = 0; k < 16; ++k) offsets.push_back(span * k / 16 + static_cast<uint64_t>(k) * 29);
  boot_test::expect_each_cut_yields(h, 0x808000, offsets, {.max_frames = 80, .stop_at = kBank80Wait});
}

// Outside the scheduler the wait does not yield: the body returns 0.
TEST_F(ResetPathTest, OutsideTheSchedulerTheBootReturnsAtTheWait) {
  boot_test::add_bank00_bodies(h);
  h.on_start(boot_test::reset_state);
  h.boot(0x008000, kCallKindJsr);
  g_cpu.pb = 0x00;
  EXPECT_EQ(I_RESET_M1X1(&g_cpu), 0u);
  EXPECT_EQ(qel_test::wram16(0x7E001C), 0xBC7B);
  EXPECT_EQ(g_cpu.flag_m, 0);

  h.on_start([](CpuState& c) { c.flag_i = 1; });
  h.boot(0x80C1C9, kCallKindJsr);
  g_cpu.pb = 0x80;
  g_cpu.a = 0x1234;
  EXPECT_EQ(CODE_80C1C9_M0X0(&g_cpu), 0u);
  EXPECT_EQ(qel_test::wram16(0x7E001C), 0x1234);
  EXPECT_EQ(g_cpu.flag_m, 0);  // 16-bit accumulator at the wait

  // Under the scheduler, up to its wait: the vector (A, "stored in
  // Game_NmiVector") and the two registers, nothing else.
  h.add_routine(0x80C1C9, CODE_80C1C9_M0X0);
  h.on_start([](CpuState& c) {
    c.flag_i = 1;
    c.a = 0x1234;
  });
  qel_test::expect_declared_changes(h, 0x80C1C9, {.results = {qel_test::dp_cells(0x1C)}, .io = {0x4200, 0x4016}},
                                    {.stop_at = kBank80Wait});
}

// The dispatch records: the bank-$00 reset body exists only for m = x = 1,
// the bank-$80 chain only for m = x = 0, so any other mode goes to the
// runtime's dispatch.
TEST(ResetPathRoutines, BodiesExistOnlyForTheirFlagModes) {
  qel_test::reset_runtime();
  qel1_install_dispatch_table();
  struct Case {
    uint32_t address;
    bool modes[4];
  };
  const Case cases[] = {
      {0x008000, {false, false, false, true}}, {0x808000, {true, false, false, false}},
      {0x808020, {true, false, false, false}}, {0x808047, {true, false, false, false}},
      {0x80C1C9, {true, false, false, false}}, {0x00A968, {true, true, true, true}},
      {0x00A990, {true, true, true, true}},    {0x8080F7, {true, false, true, false}},
  };
  for (const Case& c : cases) {
    const RecompDispatchEntry* e = recomp_dispatch_search(c.address);
    ASSERT_NE(e, nullptr) << std::hex << c.address;
    for (int m = 0; m < 4; ++m) EXPECT_EQ(e->body[m] != nullptr, c.modes[m]) << std::hex << c.address << " " << m;
  }
}

}  // namespace
