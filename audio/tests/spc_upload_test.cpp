// The sound-program upload shortcut: block copies with 16-bit wrap, the state
// the boot ROM leaves, the live loader's handshakes, the queue drain, the
// register patch, refusal of streams outside the image or without an end, and
// the port timeline's syncs in the frames after it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "audio/apu.h"
#include "audio/audio_trace.h"
#include "audio/spc.h"
#include "audio/spc_upload.h"
#include "runtime/rtl.h"
#include "runtime/vexa.h"
#include "testsupport/audio_frames.h"
#include "testsupport/rom_image.h"
#include "testsupport/test_env.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Block = std::pair<uint16_t, Bytes>;

constexpr uint32_t kStream = 0xC10000;
constexpr uint16_t kDirectPage = 0x0300;

Bytes stream_bytes(const std::vector<Block>& blocks, uint16_t start) {
  Bytes out;
  auto word = [&out](uint16_t w) {
    out.push_back(static_cast<uint8_t>(w));
    out.push_back(static_cast<uint8_t>(w >> 8));
  };
  for (const auto& [destination, data] : blocks) {
    word(static_cast<uint16_t>(data.size()));
    word(destination);
    out.insert(out.end(), data.begin(), data.end());
  }
  word(0);
  word(start);
  return out;
}

Bytes pattern(size_t n, uint8_t seed) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(seed + i * 7);
  return out;
}

// Shows $5A on output port 2, then loops.
const Bytes kProgram = {0x8F, 0x5A, 0xF6, 0x2F, 0xFE};

class SpcUploadTest : public ::testing::Test {
 protected:
  void SetUp() override { qel_test::reset_runtime(); }
  void TearDown() override {
    vexa_free(g_vexa);
    g_vexa = nullptr;
  }

  // Boots a console whose image holds `stream` at `at`, with the pointer to
  // `pointer` on the direct page.
  void boot(const Bytes& stream, uint32_t at = kStream, uint32_t pointer = kStream) {
    qel_test::RomImage image;
    image.put(at, stream);
    const Bytes bytes = image.bytes();
    ASSERT_NE(VexaInit(bytes.data(), static_cast<uint32_t>(bytes.size())), nullptr);
    qel_test::native_cpu();
    g_cpu.d = kDirectPage;
    g_ram[kDirectPage] = static_cast<uint8_t>(pointer);
    g_ram[kDirectPage + 1] = static_cast<uint8_t>(pointer >> 8);
    g_ram[kDirectPage + 2] = static_cast<uint8_t>(pointer >> 16);
    apu_ = g_vexa->apu;
  }

  // A loader already running from audio RAM: the boot program copied under
  // the boot ROM's addresses, which are unmapped.
  void run_loader_from_ram() {
    memcpy(&apu_->ram[0xFFC0], bootRom, 64);
    apu_->ipl_mapped = 0;
    apu_->spc->pc = 0xFFC0;
    apu_->opcode_cycles_left = 0;
  }

  void run(uint32_t clocks) {
    for (uint32_t i = 0; i < clocks; ++i) apu_cycle(apu_);
  }

  Apu* apu_ = nullptr;
};

TEST_F(SpcUploadTest, CopiesBlocksAndLeavesTheBootRomsHandoverState) {
  const Bytes big = pattern(301, 3);
  const Bytes wraps = pattern(40, 90);
  const Bytes odd = pattern(7, 200);
  boot(stream_bytes({{0x1000, big}, {0xFFF0, wraps}, {0x0400, odd}, {0x0200, kProgram}}, 0x0200));
  apu_->ram[0x1000 + 301] = 0xEE;
  apu_->ram[0x0400 + 7] = 0xEE;
  apu_->input_ports[1] = 0x42;
  apu_->output_ports[0] = 0xAA;
  g_vexa->timing.apu_catchup_cycles = 123.5;
  g_apu_pace_cycles_estimate = 2048;
  g_cpu.master_clock = 77777;

  ASSERT_EQ(RtlUploadSpcImageFromDp(&g_cpu), 1);
  EXPECT_EQ(Bytes(&apu_->ram[0x1000], &apu_->ram[0x1000 + 301]), big);
  EXPECT_EQ(Bytes(&apu_->ram[0xFFF0], &apu_->ram[0xFFF0] + 16), Bytes(wraps.begin(), wraps.begin() + 16));
  EXPECT_EQ(Bytes(&apu_->ram[0x0000], &apu_->ram[0x0000] + 24), Bytes(wraps.begin() + 16, wraps.end()));
  EXPECT_EQ(Bytes(&apu_->ram[0x0400], &apu_->ram[0x0400 + 7]), odd);
  EXPECT_EQ(apu_->ram[0x1000 + 301], 0xEE);  // exactly L bytes
  EXPECT_EQ(apu_->ram[0x0400 + 7], 0xEE);
  EXPECT_EQ(apu_->ipl_mapped, 0);
  for (int p = 0; p < 4; ++p) {
    EXPECT_EQ(apu_->input_ports[p], 0);
    EXPECT_EQ(apu_->output_ports[p], 0);
  }
  EXPECT_EQ(g_vexa->timing.apu_catchup_cycles, 0.0);
  EXPECT_EQ(apu_->opcode_cycles_left, 0);
  EXPECT_EQ(apu_->spc->pc, 0x0200);
  EXPECT_EQ(apu_->spc->sp, 0xEF);
  EXPECT_EQ(apu_->spc->a, 0);
  EXPECT_EQ(g_apu_last_sync_cycles, 2048u);
  EXPECT_EQ(g_apu_last_sync_master, 77777u);
  EXPECT_EQ(g_cpu.x, 0);  // the plain form leaves the main CPU alone
  run(200);
  EXPECT_EQ(apu_output_port(apu_, 2), 0x5A);  // the program runs
}

TEST_F(SpcUploadTest, StartZeroAndAKeptStackPointer) {
  boot(stream_bytes({{0x0200, kProgram}}, 0));
  apu_->spc->pc = 0x1234;
  apu_->spc->a = 9;
  ASSERT_EQ(RtlUploadSpcImageFromDp(&g_cpu), 1);
  EXPECT_EQ(apu_->ipl_mapped, 0);
  EXPECT_EQ(apu_->spc->pc, 0x1234);
  EXPECT_EQ(apu_->spc->a, 9);

  vexa_free(g_vexa);
  g_vexa = nullptr;
  boot(stream_bytes({{0x0200, kProgram}}, 0x0200));
  apu_->spc->sp = 0xCF;
  ASSERT_EQ(RtlUploadSpcImageFromDp(&g_cpu), 1);
  EXPECT_EQ(apu_->spc->sp, 0xCF);
  EXPECT_EQ(apu_->spc->pc, 0x0200);
}

TEST_F(SpcUploadTest, HandleFormReturnsTheRegistersOfTheGamesRoutine) {
  boot(stream_bytes({{0x0200, kProgram}}, 0x0200));
  g_cpu.a = 0x12FF;
  g_cpu.x = g_cpu.y = 0x4444;
  g_cpu.flag_n = 1;
  g_cpu.flag_z = 0;
  g_cpu.p = 0x80;
  ASSERT_EQ(RtlHandleSpcUpload(&g_cpu), 1);
  EXPECT_EQ(g_cpu.a, 0x1200);
  EXPECT_EQ(g_cpu.x, 0);
  EXPECT_EQ(g_cpu.y, 0);
  EXPECT_EQ(g_cpu.flag_z, 1);
  EXPECT_EQ(g_cpu.flag_n, 0);
  EXPECT_EQ(g_cpu.p, 0x02);
}

TEST_F(SpcUploadTest, QueuedPortWritesReachTheAudioProcessorFirst) {
  boot(stream_bytes({{0x0200, kProgram}}, 0x0200));
  apu_rebasePortTimeline(apu_, 0);
  ASSERT_TRUE(apu_schedulePortWrite(apu_, 2, 0x77, 3000));
  ASSERT_EQ(RtlUploadSpcImageFromDp(&g_cpu), 1);
  EXPECT_EQ(apu_portQueueDepth(apu_), 0u);
  EXPECT_GE(apu_cycles(apu_), 3000u);
  AudioTraceEvent events[64];
  uint64_t oldest = 0;
  const uint32_t n = audio_trace_copy_events(0, 64, events, &oldest);
  bool applied = false;
  for (uint32_t i = 0; i < n; ++i) applied |= events[i].kind == kAudioEvCpuPortApply && events[i].value == 0x77;
  EXPECT_TRUE(applied);
  // The timeline is anchored anew at the upload's guest cycle and the clock
  // where the drain left it.
  EXPECT_EQ(apu_->anchor_clock, apu_cycles(apu_));
  EXPECT_EQ(apu_->anchor_guest_cycle, rtl_frame_timeline_audio_cycle(g_cpu.master_clock));

  // A write due later than the drain budget: nothing is copied.
  vexa_free(g_vexa);
  g_vexa = nullptr;
  boot(stream_bytes({{0x0200, kProgram}}, 0x0200));
  apu_rebasePortTimeline(apu_, 0);
  ASSERT_TRUE(apu_schedulePortWrite(apu_, 2, 0x77, kSpcUploadDrainClocks + 1000));
  testing::internal::CaptureStderr();
  EXPECT_EQ(RtlUploadSpcImageFromDp(&g_cpu), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[apu] queued port events did not reach upload boundary\n");
  EXPECT_EQ(apu_->ram[0x0200], 0);
  EXPECT_EQ(apu_->ipl_mapped, 1);
}

// The shortcut empties the port queue, but the timeline clock stays where it
// was, and that can be anywhere against the guest cycles: here a state load's
// rebase has put the loaded clock at the loaded frame, far below or far above
// the guest cycle. The shortcut runs right after a port read half-way through
// a frame and anchors the timeline there, so that frame's end runs the half
// frame left (8,544 clocks), and from then on the port read and the frame end
// each run half a frame: no clock dropped, no burst of up to 2^20 clocks a
// sync, no frames on end that run nothing.
TEST_F(SpcUploadTest, FramesAfterTheShortcutKeepToTheGuestCyclesWhereverTheClockLay) {
  struct Case {
    const char* name;
    uint32_t frame;
    uint32_t clock;
  };
  for (const Case& c : {Case{"clock far below the guest cycle", 1000, 1000},
                        Case{"clock far above the guest cycle", 2, 60000000}}) {
    SCOPED_TRACE(c.name);
    boot(stream_bytes({{0x0200, kProgram}}, 0x0200));
    vexa_frame_counter = c.frame;
    apu_->clock = c.clock;
    apu_rebasePortTimeline(apu_, static_cast<uint64_t>(c.frame) * kApuCyclesPerFrame);
    testing::internal::CaptureStderr();
    const std::vector<qel_test::AudioFrameClocks> clocks = qel_test::run_frames_reading_an_audio_port(6, [](int frame) {
      if (frame == 0) {
        EXPECT_EQ(RtlUploadSpcImageFromDp(&g_cpu), 1);
      }
    });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // no sync ran out of its budget
    EXPECT_EQ(clocks, std::vector<qel_test::AudioFrameClocks>(6, {8544, 8544}));
    vexa_free(g_vexa);
    g_vexa = nullptr;
  }
}

TEST_F(SpcUploadTest, LiveFormTalksToARunningLoader) {
  const Bytes data = pattern(500, 11);
  boot(stream_bytes({{0x2000, data}, {0x0200, kProgram}}, 0x0200));
  run_loader_from_ram();
  ASSERT_EQ(RtlUploadSpcImageFromDpLive(&g_cpu), 1);
  EXPECT_EQ(Bytes(&apu_->ram[0x2000], &apu_->ram[0x2000 + 500]), data);
  for (int p = 0; p < 4; ++p) EXPECT_EQ(apu_->input_ports[p], 0);
  run(200);
  EXPECT_EQ(apu_output_port(apu_, 2), 0x5A);  // the loader jumped to the start address
}

TEST_F(SpcUploadTest, LiveFormTimeouts) {
  boot(stream_bytes({{0x0200, kProgram}}, 0x0200));
  // Nothing signals readiness: an endless loop at $0100.
  apu_->ram[0x0100] = 0x2F;
  apu_->ram[0x0101] = 0xFE;
  apu_->ipl_mapped = 0;
  apu_->spc->pc = 0x0100;
  apu_->input_ports[0] = 0x12;
  apu_->input_ports[1] = 0x34;
  testing::internal::CaptureStderr();
  EXPECT_EQ(RtlUploadSpcImageFromDpLive(&g_cpu), 0);
  const std::string ready = testing::internal::GetCapturedStderr();
  EXPECT_EQ(ready.rfind("[apu] SPC transfer-ready timeout pc=010", 0), 0u) << ready;
  EXPECT_NE(ready.find(" stopped=0 in=1234 out=0000 "), std::string::npos) << ready;
  EXPECT_EQ(apu_->ram[0x0200], 0);

  // Ready, but the end command is never echoed.
  const Bytes ready_only = {0x8F, 0xAA, 0xF4, 0x8F, 0xBB, 0xF5, 0x2F, 0xFE};
  memcpy(&apu_->ram[0x0100], ready_only.data(), ready_only.size());
  apu_->spc->pc = 0x0100;
  apu_->opcode_cycles_left = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(RtlUploadSpcImageFromDpLive(&g_cpu), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[apu] SPC transfer terminator timed out\n");
  EXPECT_EQ(Bytes(&apu_->ram[0x0200], &apu_->ram[0x0200] + kProgram.size()), kProgram);  // copied before the end
}

// The ready wait keeps the given input port at its value: a loader that
// signals readiness only once it reads that value on port 1 gets it.
TEST_F(SpcUploadTest, TransferReadyWaitWritesItsPort) {
  boot(stream_bytes({{0x0200, kProgram}}, 0x0200));
  // MOV A,$F5; CMP A,#$42; BNE -6; MOV $F4,#$AA; MOV $F5,#$BB; BRA $
  const Bytes waits_for_42 = {0xE4, 0xF5, 0x68, 0x42, 0xD0, 0xFA, 0x8F, 0xAA, 0xF4, 0x8F, 0xBB, 0xF5, 0x2F, 0xFE};
  memcpy(&apu_->ram[0x0100], waits_for_42.data(), waits_for_42.size());
  apu_->ipl_mapped = 0;
  apu_->spc->pc = 0x0100;
  apu_->input_ports[1] = 0x00;
  EXPECT_TRUE(apu_waitForTransferReady(apu_, 4 + 1, 0x42, 10000));  // port 5 is port 1
  EXPECT_EQ(apu_->input_ports[1], 0x42);
  EXPECT_EQ(apu_->output_ports[0], 0xAA);
  AudioTraceEvent events[64];
  uint64_t oldest = 0;
  const uint32_t n = audio_trace_copy_events(0, 64, events, &oldest);
  int writes = 0;
  for (uint32_t i = 0; i < n; ++i) writes += events[i].kind == kAudioEvCpuPortWrite && events[i].value == 0x42;
  EXPECT_EQ(writes, 1);  // written once, when it differed
}

// Whether the boot ROM is still mapped is taken before the queued port writes
// are applied: a queue that makes the boot ROM jump into a program that unmaps
// it still counts as an upload to the boot ROM, which hands over to the new
// program's start address.
TEST_F(SpcUploadTest, TheBootRomIsNotedBeforeTheQueueDrains) {
  boot(stream_bytes({{0x0200, kProgram}}, 0x0200));
  // At $0300: MOV $F1,#$00 (the boot ROM unmapped); BRA $
  const Bytes unmaps = {0x8F, 0x00, 0xF1, 0x2F, 0xFE};
  memcpy(&apu_->ram[0x0300], unmaps.data(), unmaps.size());
  apu_rebasePortTimeline(apu_, 0);
  // The boot ROM's jump command: address in ports 2-3, 0 in port 1, $CC in port 0.
  ASSERT_TRUE(apu_schedulePortWrite(apu_, 2, 0x00, 20000));
  ASSERT_TRUE(apu_schedulePortWrite(apu_, 3, 0x03, 20001));
  ASSERT_TRUE(apu_schedulePortWrite(apu_, 1, 0x00, 20002));
  ASSERT_TRUE(apu_schedulePortWrite(apu_, 0, 0xCC, 20003));
  ASSERT_TRUE(apu_schedulePortWrite(apu_, 2, 0x00, 60000));  // keeps the drain running past the jump
  ASSERT_EQ(RtlUploadSpcImageFromDp(&g_cpu), 1);
  EXPECT_EQ(apu_->ipl_mapped, 0);
  EXPECT_EQ(apu_->spc->pc, 0x0200);
  run(200);
  EXPECT_EQ(apu_output_port(apu_, 2), 0x5A);
}

TEST_F(SpcUploadTest, StreamsOutsideTheImageOrWithoutAnEndAreRefused) {
  struct Case {
    std::string name;
    Bytes stream;
    uint32_t at;
    uint32_t pointer;
    size_t blocks_copied;
  };
  std::vector<Block> many;
  for (int i = 0; i < 513; ++i) many.push_back({static_cast<uint16_t>(0x1000 + i * 2), {0xA0, 0xA1}});
  Bytes no_end = stream_bytes(many, 0);
  no_end.resize(no_end.size() - 4);
  no_end.insert(no_end.end(), {2, 0, 0x00, 0x30, 0xB1, 0xB2});  // a 514th block
  const std::vector<Case> cases = {
      {"pointer into work RAM", stream_bytes({{0x0200, kProgram}}, 0x0200), kStream, 0x7E2000, 0},
      {"block past the image end", {100, 0, 0x00, 0x02, 1, 2, 3, 4}, 0xFFFFF8, 0xFFFFF8, 0},
      {"header past the image end", {0, 0}, 0xFFFFFE, 0xFFFFFE, 0},
      {"513 data blocks", no_end, kStream, kStream, 513},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boot(c.stream, c.at, c.pointer);
    char expected[64];
    snprintf(expected, sizeof(expected), "[apu] bad SPC upload stream at %02X:%04X\n", c.pointer >> 16,
             c.pointer & 0xFFFF);
    testing::internal::CaptureStderr();
    EXPECT_EQ(RtlUploadSpcImageFromDp(&g_cpu), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
    EXPECT_EQ(apu_->ipl_mapped, 1);
    EXPECT_EQ(apu_->ram[0x0200], 0);
    if (c.blocks_copied == 513) {
      EXPECT_EQ(apu_->ram[0x1000 + 512 * 2], 0xA0);  // the 513th block is in
      EXPECT_EQ(apu_->ram[0x3000], 0);               // the 514th is not
    }
    vexa_free(g_vexa);
    g_vexa = nullptr;
  }

  // 512 data blocks and the end block are fine.
  std::vector<Block> most(many.begin(), many.begin() + 512);
  boot(stream_bytes(most, 0x0200));
  EXPECT_EQ(RtlUploadSpcImageFromDp(&g_cpu), 1);
}

}  // namespace
