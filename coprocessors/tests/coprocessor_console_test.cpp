// The coprocessors inside the console: a synthetic cartridge of each map type
// (3 Rastor, 4 Quadrix, 5 and 6 Numra, with and without a firmware file,
// 7 Kelvo) boots with its chip, guest 65816 code drives the chip through the
// cartridge window frame by frame, and a save state taken while the chip is in
// the middle of its work resumes to the same result (the Rastor, which keeps no
// state of its own in a save, comes back reset and its program is restarted).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "coprocessors/kelvo.h"
#include "coprocessors/numra.h"
#include "coprocessors/quadrix.h"
#include "coprocessors/rastor.h"
#include "coprocessors/tests/numra_support.h"
#include "coprocessors/tests/quadrix_support.h"
#include "coprocessors/tests/rastor_support.h"
#include "runtime/cart.h"
#include "runtime/cpu_memory.h"
#include "runtime/dispatch.h"
#include "runtime/interp_bridge.h"
#include "runtime/rtl.h"
#include "runtime/savestate.h"
#include "runtime/vexa.h"
#include "tools/asm816/asm816.h"
#include "testsupport/rom_image.h"
#include "testsupport/test_env.h"

namespace {

using qel_test::RomImage;
using qel_test::RomMap;

class CoprocessorConsoleTest : public ::testing::Test {
 protected:
  qel_test::TempDir dir;

  void SetUp() override {
    qel_test::reset_runtime();
    numra_reset_process_state_for_tests();
    quadrix_reset_process_state_for_tests();
    unsetenv("VEXARECOMP_NUMRA_ROM");
    unsetenv("VEXARECOMP_QUADRIX_ROM");
  }
  void TearDown() override {
    vexa_free(g_vexa);
    g_vexa = nullptr;
    unsetenv("VEXARECOMP_NUMRA_ROM");
  }
  Cart* cart() { return g_vexa->cart; }

  void boot(const RomImage& image) {
    const std::vector<uint8_t> bytes = image.bytes();
    testing::internal::CaptureStderr();
    ASSERT_NE(VexaInit(bytes.data(), static_cast<uint32_t>(bytes.size())), nullptr);
    boot_messages = testing::internal::GetCapturedStderr();
    recomp_dispatch_set_view({nullptr, 0});
    qel_test::native_cpu();
  }
  // Runs guest code from `entry` frame by frame (each frame ends at its
  // deadline, and the time it did not use passes) until it reaches a WAI.
  bool run_routine(uint32_t entry, int max_frames = 40) {
    uint32_t pc = entry;
    for (int frame = 0; frame < max_frames; ++frame) {
      const uint64_t deadline = g_cpu.master_clock + kMasterCyclesPerFrame;
      interp_bridge_set_master_deadline(deadline);
      interp_bridge_run_until_quiescent(&g_cpu, pc);
      interp_bridge_set_master_deadline(0);
      if (interp_bridge_lle_took_wai()) return true;
      pc = interp_bridge_lle_resume_pc();
      if (g_cpu.master_clock < deadline) g_cpu.master_clock = deadline;
    }
    return false;
  }
  // A frame in which the guest only waits: the chips catch up with the clock.
  void idle_frame() {
    g_cpu.master_clock += kMasterCyclesPerFrame;
    cart_sync_coprocessors(cart(), g_cpu.master_clock);
  }
  // The console's state as a save writes it.
  static void save_state(std::vector<uint8_t>& state) {
    const size_t size = RtlSaveSnapshotToMemory(nullptr, 0);
    state.resize(size);
    ASSERT_EQ(RtlSaveSnapshotToMemory(state.data(), state.size()), size);
  }
  std::vector<uint8_t> wram(uint32_t offset, size_t n) { return std::vector<uint8_t>(g_ram + offset, g_ram + offset + n); }

  std::string boot_messages;
};

// ---- Numra -------------------------------------------------------------------------------

// Frame one sends command $08 and its first word; frame two sends the other
// two words and stores the two result words at $7E:0100.
const char* kNumraFrameOne = R"(
  org $00:8000
  SEI; SEP #$20
wa: LDA $007000; BPL wa
  LDA #$08; STA $006000
wb: LDA $007000; BPL wb
  LDA #$00; STA $006000; LDA #$01; STA $006000
  WAI
)";
const char* kNumraFrameTwo = R"(
  org $00:8100
  SEI; SEP #$20
wc: LDA $007000; BPL wc
  LDA #$00; STA $006000; LDA #$02; STA $006000
wd: LDA $007000; BPL wd
  LDA #$00; STA $006000; LDA #$03; STA $006000
we: LDA $007000; BPL we
  LDA $006000; STA $7E0100; LDA $006000; STA $7E0101
wf: LDA $007000; BPL wf
  LDA $006000; STA $7E0102; LDA $006000; STA $7E0103
  WAI
)";
// 2 x ($100^2 + $200^2 + $300^2) = $1C0000: low word $0000, high word $001C.
const std::vector<uint8_t> kNumraResult = {0x00, 0x00, 0x1C, 0x00};

RomImage numra_image(uint8_t map_type) {
  RomImage image(1u << 20, map_type == kCartNumraLo ? RomMap::LoRom : RomMap::HiRom);
  if (map_type == kCartNumraLo) {
    image.set_map_byte(0x20);
    image.set_cart_type(0x03);
  } else {
    image.set_map_byte(0x31);
    image.set_cart_type(0x05);
    image.set_title("GRAVEL TURBO CUP");
  }
  qel_test::assemble(kNumraFrameOne).place(image);
  qel_test::assemble(kNumraFrameTwo).place(image);
  image.update_checksum();
  return image;
}

struct NumraBoard {
  uint8_t map_type;
  bool firmware;
};

class NumraConsoleTest : public CoprocessorConsoleTest, public ::testing::WithParamInterface<NumraBoard> {};

TEST_P(NumraConsoleTest, BootsComputesAndResumesFromAStateTakenMidCommand) {
  const NumraBoard board = GetParam();
  if (board.firmware) {
    const std::string path = dir.file("numra.rom");
    qel_test::write_file(path, numra_test::firmware_image(numra_test::command_firmware()));
    setenv("VEXARECOMP_NUMRA_ROM", path.c_str(), 1);
  }
  boot(numra_image(board.map_type));
  ASSERT_EQ(cart()->type, board.map_type);
  NumraState* numra = cart()->numra;
  ASSERT_NE(numra, nullptr) << "the chip is present";
  EXPECT_EQ(numra_firmware_loaded(numra), board.firmware);
  EXPECT_EQ(numra_hle_active(numra), !board.firmware);
  EXPECT_NE(boot_messages.find(board.firmware ? "[numra] loaded" : "[numra] no firmware found"), std::string::npos)
      << boot_messages;

  ASSERT_TRUE(run_routine(0x008000));
  idle_frame();
  EXPECT_EQ(numra_command_count(numra, 0x08), 1u);
  std::vector<uint8_t> state;
  ASSERT_NO_FATAL_FAILURE(save_state(state));

  ASSERT_TRUE(run_routine(0x008100));
  const std::vector<uint8_t> first = wram(0x100, 4);
  EXPECT_EQ(first, kNumraResult);

  ASSERT_EQ(RtlLoadSnapshotFromMemory(state.data(), state.size()), 1);
  EXPECT_EQ(wram(0x100, 4), std::vector<uint8_t>(4, 0)) << "the state was taken before the results";
  qel_test::native_cpu();
  ASSERT_TRUE(run_routine(0x008100));
  EXPECT_EQ(wram(0x100, 4), first);
  EXPECT_FALSE(numra_hle_failed(numra));
}

INSTANTIATE_TEST_SUITE_P(Boards, NumraConsoleTest,
                         ::testing::Values(NumraBoard{kCartNumraLo, false}, NumraBoard{kCartNumraLo, true},
                                           NumraBoard{kCartNumraHi, false}, NumraBoard{kCartNumraHi, true}),
                         [](const ::testing::TestParamInfo<NumraBoard>& board) {
                           return std::string(board.param.map_type == kCartNumraLo ? "MapType5" : "MapType6") +
                                  (board.param.firmware ? "Firmware" : "FirmwareFree");
                         });

// ---- Kelvo ------------------------------------------------------------------------------------

// Frame one points the Kelvo's reset vector at its program and releases it.
// The Kelvo sums 3 x n for n = 0 to 19,999 in its multiply-accumulate unit
// (several frames of work), stores the five result bytes at its internal RAM
// $0100 and says 1 through its message register; frame two waits for the
// message and copies the result through the main CPU's internal RAM window
// ($3100) to $7E:0100.
const char* kKelvoFrameOne = R"(
  org $00:8000
  SEI; SEP #$20
  LDA #$00; STA $2203; LDA #$90; STA $2204
  LDA #$00; STA $2200
  WAI
)";
const char* kKelvoFrameTwo = R"(
  org $00:8100
  SEI; SEP #$20
wk: LDA $2300; AND #$0F; CMP #$01; BNE wk
  LDA $3100; STA $7E0100; LDA $3101; STA $7E0101; LDA $3102; STA $7E0102
  LDA $3103; STA $7E0103; LDA $3104; STA $7E0104
  WAI
)";
const char* kKelvoProgram = R"(
  org $00:9000
  SEI; CLC; XCE; REP #$10; SEP #$20
  LDA #$FF; STA $222A
  LDA #$02; STA $2250
  REP #$20
  LDX #$0000
loop:
  STX $2251
  LDA #$0003; STA $2253
  INX; CPX #$4E20; BNE loop
  SEP #$20
  LDA $2306; STA $0100; LDA $2307; STA $0101; LDA $2308; STA $0102
  LDA $2309; STA $0103; LDA $230A; STA $0104
  LDA #$01; STA $2209
stop: BRA stop
)";

RomImage kelvo_image() {
  RomImage image(1u << 20, RomMap::LoRom);
  image.set_cart_type(0x35);
  image.set_sram_size_code(3);
  qel_test::assemble(kKelvoFrameOne).place(image);
  qel_test::assemble(kKelvoFrameTwo).place(image);
  qel_test::assemble(kKelvoProgram).place(image);
  image.update_checksum();
  return image;
}

TEST_F(CoprocessorConsoleTest, KelvoBoardBootsRunsAndResumesFromAStateTakenMidProgram) {
  boot(kelvo_image());
  ASSERT_EQ(cart()->type, kCartKelvo);
  KelvoState* k = cart()->kelvo;
  ASSERT_NE(k, nullptr) << "the chip is present";
  EXPECT_EQ(cart()->ram_size, 8192u);

  ASSERT_TRUE(run_routine(0x008000));
  idle_frame();
  EXPECT_EQ(k->regs.reset_held, 0);
  EXPECT_GT(kelvo_instructions_executed(k), 10000u) << "the Kelvo runs beside the main CPU";
  EXPECT_EQ(k->regs.message_out, 0) << "a frame later the sum is still being formed";
  const uint64_t steps_at_save = kelvo_instructions_executed(k);
  std::vector<uint8_t> state;
  ASSERT_NO_FATAL_FAILURE(save_state(state));

  ASSERT_TRUE(run_routine(0x008100));
  const std::vector<uint8_t> first = wram(0x100, 5);
  const uint64_t sum = 3ull * 20000 * 19999 / 2;
  std::vector<uint8_t> expected(5);
  for (int i = 0; i < 5; ++i) expected[i] = static_cast<uint8_t>(sum >> (8 * i));
  EXPECT_EQ(first, expected);
  const uint64_t steps_done = kelvo_instructions_executed(k);
  const std::vector<uint8_t> iram_first(k->iram, k->iram + sizeof(k->iram));

  ASSERT_EQ(RtlLoadSnapshotFromMemory(state.data(), state.size()), 1);
  EXPECT_EQ(kelvo_instructions_executed(k), steps_at_save);
  EXPECT_EQ(wram(0x100, 5), std::vector<uint8_t>(5, 0)) << "the state was taken before the result";
  qel_test::native_cpu();
  ASSERT_TRUE(run_routine(0x008100));
  EXPECT_EQ(wram(0x100, 5), first);
  EXPECT_EQ(std::vector<uint8_t>(k->iram, k->iram + sizeof(k->iram)), iram_first);
  EXPECT_NEAR(static_cast<double>(kelvo_instructions_executed(k)), static_cast<double>(steps_done), 100.0)
      << "the load resumed the Kelvo where it was";
  EXPECT_EQ(g_fail, 0);
}

// ---- Quadrix ---------------------------------------------------------------------------------

// Frame one starts a program that adds 3 to r2 100,000 times (about a million
// Quadrix cycles, three frames) and then stores r2 at data RAM $010-$012;
// frame two waits for the program to halt and copies the result to $7E:0100.
const char* kQuadrixFrameOne = R"(
  org $00:8000
  SEI; SEP #$20
  LDA #$00; STA $007F49; LDA #$80; STA $007F4A; LDA #$01; STA $007F4B
  LDA #$A0; STA $007F83; LDA #$86; STA $007F84; LDA #$01; STA $007F85
  LDA #$00; STA $007F86; STA $007F87; STA $007F88
  STA $007F4D; STA $007F4E
  STA $007F4F
  WAI
)";
const char* kQuadrixFrameTwo = R"(
  org $00:8100
  SEI; SEP #$20
wq: LDA $007F5F; AND #$40; BNE wq
  LDA $006010; STA $7E0100; LDA $006011; STA $7E0101; LDA $006012; STA $7E0102
  WAI
)";

RomImage quadrix_image() {
  RomImage image(1u << 20, RomMap::LoRom);
  const uint32_t h = image.header_offset();
  image.raw()[h + 26] = 0x33;  // extended header: the sub-type byte is read
  image.raw()[h - 1] = 0x10;
  image.set_cart_type(0xF5);
  qel_test::assemble(kQuadrixFrameOne).place(image);
  qel_test::assemble(kQuadrixFrameTwo).place(image);
  using namespace quadrix_test;
  const std::vector<uint16_t> program = {
      ld_acc(R(2)), add_imm(3), st_acc(R(2)), ld_acc(R(1)), sub_imm(1), st_acc(R(1)), jz(8), jmp(0),
      ld_acc(R(2)), st_acc(kRamData), ram_write_imm(0, 0x10), ram_write_imm(1, 0x11), ram_write_imm(2, 0x12), halt(),
  };
  for (size_t i = 0; i < program.size(); ++i) {
    image.put16(0x018000 + 2 * static_cast<uint32_t>(i), program[i]);
  }
  image.update_checksum();
  return image;
}

TEST_F(CoprocessorConsoleTest, QuadrixBoardBootsRunsAndResumesFromAStateTakenMidProgram) {
  boot(quadrix_image());
  ASSERT_EQ(cart()->type, kCartQuadrix);
  QuadrixState* q = cart()->quadrix;
  ASSERT_NE(q, nullptr) << "the chip is present";
  EXPECT_TRUE(quadrix_firmware_loaded(q));
  EXPECT_NE(boot_messages.find("[quadrix] data ROM synthesized from closed forms"), std::string::npos);

  ASSERT_TRUE(run_routine(0x008000));
  EXPECT_EQ(quadrix_run_ring_count(q), 1u);
  idle_frame();
  EXPECT_EQ(q->ctl.halted, 0) << "a frame later the program is still running";
  const uint32_t counter_at_save = q->regs.r[1];
  EXPECT_GT(counter_at_save, 0u);
  EXPECT_LT(counter_at_save, 100000u);
  std::vector<uint8_t> state;
  ASSERT_NO_FATAL_FAILURE(save_state(state));

  ASSERT_TRUE(run_routine(0x008100));
  const std::vector<uint8_t> first = wram(0x100, 3);
  EXPECT_EQ(first, (std::vector<uint8_t>{0xE0, 0x93, 0x04})) << "3 x 100,000";
  EXPECT_EQ(q->regs.r[1], 0u);
  EXPECT_TRUE(quadrix_irq_pending(q)) << "the halt raised the interrupt";
  const std::vector<uint8_t> ram_first(q->data_ram, q->data_ram + sizeof(q->data_ram));

  ASSERT_EQ(RtlLoadSnapshotFromMemory(state.data(), state.size()), 1);
  EXPECT_EQ(q->regs.r[1], counter_at_save);
  EXPECT_EQ(q->ctl.halted, 0);
  EXPECT_FALSE(quadrix_irq_pending(q));
  qel_test::native_cpu();
  ASSERT_TRUE(run_routine(0x008100));
  EXPECT_EQ(wram(0x100, 3), first);
  EXPECT_EQ(std::vector<uint8_t>(q->data_ram, q->data_ram + sizeof(q->data_ram)), ram_first);
  EXPECT_EQ(q->regs.r[2], 300000u);
}

TEST_F(CoprocessorConsoleTest, TheWindowReadsThroughTheRuntimesRomPointer) {
  boot(quadrix_image());
  QuadrixState* q = cart()->quadrix;
  q->data_ram[0x345] = 0x6B;
  EXPECT_EQ(RomPtr(0x807345), &q->data_ram[0x345]);
  EXPECT_EQ(cpu_read8(&g_cpu, 0x00, 0x6345), 0x6B);
  EXPECT_EQ(g_fail, 0);
}

// ---- Rastor ------------------------------------------------------------------------------

// Frame one sets the screen (four bits per pixel, base 1 KiB), masks the
// chip's interrupt and starts its program at $00:9000; frame two waits for
// the core to stop and copies four bytes of its RAM to $7E:0100.
const char* kRastorFrameOne = R"(
  org $00:8000
  SEI; SEP #$20
  LDA #$80; STA $003037
  LDA #$01; STA $00303A; STA $003038
  LDA #$00; STA $003034
  STA $00301E; LDA #$90; STA $00301F
  WAI
)";
const char* kRastorFrameTwo = R"(
  org $00:8100
  SEI; SEP #$20
wr: LDA $003030; AND #$20; BNE wr
  LDA $700000; STA $7E0100; LDA $700001; STA $7E0101
  LDA $700400; STA $7E0102; LDA $700401; STA $7E0103
  WAI
)";

// The core counts R5 to 50,000 (about 900,000 master cycles, two and a half
// frames), stores it at RAM $0000, then plots eight pixels of colour 3 on
// line 0 and reads one back, which writes them out.
RomImage rastor_image() {
  RomImage image(1u << 20, RomMap::LoRom);
  image.set_map_byte(0x20);
  image.set_cart_type(0x13);
  image.set_sram_size_code(6);  // 64 KiB
  qel_test::assemble(kRastorFrameOne).place(image);
  qel_test::assemble(kRastorFrameTwo).place(image);
  using namespace rastor_test;
  RastorAsm a(0x9000);
  a.imm16(12, 50000).imm16(13, "count");
  a.label("count").op({inc(5), kLoop, kNop});
  a.imm16(3, 0x0000).op({src(5), stw(3)});
  a.imm8(0, 3).op({kColour}).imm8(1, 0).imm8(2, 0).imm16(12, 8).imm16(13, "plot");
  a.label("plot").op({kPlot, kLoop, kNop});
  a.op({kPrefix1, kPlot, kStop, kNop});
  image.put(0x009000, a.bytes());
  image.update_checksum();
  return image;
}

// 50,000 = $C350; the pixels' planes 0 and 1 at $0400 and $0401 are full.
const std::vector<uint8_t> kRastorResult = {0x50, 0xC3, 0xFF, 0xFF};

TEST_F(CoprocessorConsoleTest, RastorBoardBootsRunsAndRestartsAfterAStateTakenMidProgram) {
  boot(rastor_image());
  ASSERT_EQ(cart()->type, kCartRastor);
  RastorState* r = cart()->rastor;
  ASSERT_NE(r, nullptr) << "the chip is present";
  EXPECT_EQ(cart()->ram_size, 0x10000u);

  ASSERT_TRUE(run_routine(0x008000));
  idle_frame();
  EXPECT_TRUE(r->status & kRastorRunning) << "a frame later the program is still running";
  const uint16_t count_at_save = r->r[5];
  EXPECT_GT(count_at_save, 0);
  EXPECT_LT(count_at_save, 50000);
  std::vector<uint8_t> state;
  ASSERT_NO_FATAL_FAILURE(save_state(state));

  ASSERT_TRUE(run_routine(0x008100));
  const std::vector<uint8_t> first = wram(0x100, 4);
  EXPECT_EQ(first, kRastorResult);
  EXPECT_FALSE(r->status & kRastorRunning);
  EXPECT_FALSE(rastor_irq_pending(r)) << "the interrupt was masked";
  const std::vector<uint8_t> ram_first(cart()->ram, cart()->ram + cart()->ram_size);

  // The load restores the cartridge RAM and leaves the core reset: stopped,
  // its registers clear, nothing of the program it was running.
  ASSERT_EQ(RtlLoadSnapshotFromMemory(state.data(), state.size()), 1);
  EXPECT_EQ(cart()->rastor, r);
  EXPECT_FALSE(r->status & kRastorRunning);
  EXPECT_EQ(r->r[5], 0);
  EXPECT_EQ(r->r[15], 0);
  EXPECT_EQ(r->screen_mode, 0);
  EXPECT_EQ(cart()->ram[0], 0) << "the result was stored after the state was taken";
  EXPECT_EQ(wram(0x100, 4), std::vector<uint8_t>(4, 0));
  qel_test::native_cpu();
  idle_frame();
  EXPECT_EQ(r->r[5], 0) << "a reset core stays stopped";

  // The guest starts the program again and gets the same frame.
  ASSERT_TRUE(run_routine(0x008000));
  ASSERT_TRUE(run_routine(0x008100));
  EXPECT_EQ(wram(0x100, 4), first);
  EXPECT_EQ(std::vector<uint8_t>(cart()->ram, cart()->ram + cart()->ram_size), ram_first);
  EXPECT_EQ(g_fail, 0);
}

}  // namespace
