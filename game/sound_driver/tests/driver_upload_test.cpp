// Booting the sound CPU and uploading the driver: the block mover and its
// header entry against the scripted responder (body against the interpreter
// on the same code, and the bytes, addresses and tokens sent), the
// two boot stages, and the whole upload (40 receiver bytes through our boot
// program, the 3,454-byte driver, a block, a song block and the jump) against
// the real audio processor.
#include "game/sound_driver/tests/sound_fixture.h"
#include "game/wram.h"
#include "host/qel1_game.h"
#include "runtime/rtl.h"
#include "runtime/watchdog.h"

namespace {

using namespace sound_test;

// A receiver program for the sound CPU in 40 bytes, loaded at $04B8: it
// waits for a new token on port 0; a token with bit 0 set stores port 1 at
// the address on ports 2-3 and echoes the token; a token with bit 0 clear
// jumps to the address on ports 2-3.
const std::vector<uint8_t> kReceiver = {
    0xE4, 0xF4,        // $04B8 MOV A,$F4
    0xC4, 0x00,        // $04BA MOV $00,A        the last token
    0xE4, 0xF4,        // $04BC wait: MOV A,$F4
    0x64, 0x00,        // $04BE CMP A,$00
    0xF0, 0xFA,        // $04C0 BEQ wait
    0xC4, 0x00,        // $04C2 MOV $00,A
    0x13, 0x00, 0x10,  // $04C4 BBC $00.0,jump
    0xBA, 0xF6,        // $04C7 MOVW YA,$F6
    0xDA, 0x02,        // $04C9 MOVW $02,YA
    0xE4, 0xF5,        // $04CB MOV A,$F5
    0x8D, 0x00,        // $04CD MOV Y,#0
    0xD7, 0x02,        // $04CF MOV [$02]+Y,A
    0xE4, 0x00,        // $04D1 MOV A,$00
    0xC4, 0xF4,        // $04D3 MOV $F4,A        echo
    0x2F, 0xE5,        // $04D5 BRA wait
    0xBA, 0xF6,        // $04D7 jump: MOVW YA,$F6
    0xDA, 0x02,        // $04D9 MOVW $02,YA
    0xCD, 0x00,        // $04DB MOV X,#0
    0x1F, 0x02, 0x00,  // $04DD JMP [$0002+X]
};

// The driver image, $04E0-$125D: a pattern, with the entry at $05E0 that
// shows $FF on port 1 and then echoes port 0 for ever.
std::vector<uint8_t> driver_image() {
  std::vector<uint8_t> d(0x0D7E);
  for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>(i * 7 + 1);
  const std::vector<uint8_t> entry = {0x8F, 0xFF, 0xF5,   // MOV $F5,#$FF
                                      0xE4, 0xF4,         // echo: MOV A,$F4
                                      0xC4, 0xF4,         // MOV $F4,A
                                      0x2F, 0xFA};        // BRA echo
  std::copy(entry.begin(), entry.end(), d.begin() + 0x100);
  return d;
}

const std::vector<uint8_t> kBlock = {0x10, 0x00, 0x00, 0x20,  // 16 bytes to $2000
                                     1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const std::vector<uint8_t> kSong = {0x08, 0x00, 0x00, 0x30, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8};

class DriverUploadTest : public ::testing::Test {
 protected:
  DiffHarness h;

  void SetUp() override {
    qel_test::reset_runtime();
    prepare(h);
    add_sound_routines(h);
  }

  // The code and the data of the synthetic image.
  static void prepare(DiffHarness& harness) {
    place(harness, {&qel_listing::sound_driver_driver_upload, &qel_listing::sound_driver_song_sets,
                    &qel_listing::sound_driver_command});
    harness.place(R"(
        org $8A:9000        // the reset path's sound boot, then a song start
        JSL $8A:B0E8
        JSL $8A:B12E
        LDA #$0000
        JSL $8A:B1C6
        RTL)");
    qel_test::RomImage& rom = harness.rom();
    rom.put(0x8AA342, kReceiver);
    rom.put(0x8AA36A, driver_image());
    rom.put(0xC92D95, kBlock);
    rom.put(0xC94000, kSong);
    rom.put24(0x8AB159, 0xC94000);
    for (uint32_t i = 0; i < 0x100; ++i) rom.put8(0xC31000 + i, static_cast<uint8_t>(0xC0 ^ i));
    for (uint32_t i = 0; i < 0x10; ++i) {
      rom.put8(0xC3FFF0 + i, static_cast<uint8_t>(0xF0 + i));
      rom.put8(0xC30000 + i, static_cast<uint8_t>(0x30 + i));
      rom.put8(0xC40000 + i, static_cast<uint8_t>(0x40 + i));
    }
  }

  // The mover's inputs: destination (bytes exchanged in A), source less 4
  // and count.
  void mover(uint16_t destination, uint32_t source_less_4, uint16_t count, bool narrow, uint8_t token = 0x29) {
    h.on_start([=](CpuState& c) {
      PortResponder::install(token, 0xBB);
      g_ram[wram::Sound_CommandToken] = token;
      qel_test::set_wram16(0x7E004C, static_cast<uint16_t>(source_less_4));
      g_ram[0x4E] = static_cast<uint8_t>(source_less_4 >> 16);
      qel_test::set_wram16(0x7E004F, count);
      c.a = static_cast<uint16_t>(destination << 8 | destination >> 8);
      c.flag_m = narrow;
      cpu_mirrors_to_p(&c);
    });
  }

  // The movers hand themselves to the interpreter under the scheduler (their
  // waits on the sound CPU span frame deadlines); outside it their bodies
  // run. Both ways of the scheduler run, then the body on its own from the
  // same start: the body's outcome, with its port log in the responder.
  MachineOutcome run_mover(uint32_t entry, bool narrow) {
    const MachineOutcome scheduled = run_both_with_ports(h, entry, {}, true);
    h.boot(entry, kCallKindJsr);
    const RecompBody body = entry == 0x8AB4FF ? (narrow ? CODE_8AB4FF_M1X0 : CODE_8AB4FF_M0X0)
                                              : (narrow ? CODE_8AB4E6_M1X0 : CODE_8AB4E6_M0X0);
    EXPECT_EQ(call_native(body, entry), 0u);
    const MachineOutcome native = qel_test::capture_machine();
    EXPECT_EQ(native.x, scheduled.x);
    EXPECT_EQ(native.y, scheduled.y);
    EXPECT_EQ(native.flag_m, scheduled.flag_m);
    EXPECT_TRUE(std::equal(native.wram.begin(), native.wram.begin() + 0x100, scheduled.wram.begin()));
    return native;
  }

  static void expect_transfers(uint16_t destination, const std::vector<uint8_t>& bytes, uint8_t first_token) {
    const std::vector<PortResponder::Transfer> t = PortResponder::transfers();
    ASSERT_EQ(t.size(), bytes.size());
    uint8_t token = first_token;
    for (size_t i = 0; i < t.size(); ++i) {
      EXPECT_EQ(t[i].token, token) << i;
      EXPECT_EQ(t[i].data, bytes[i]) << i;
      EXPECT_EQ(t[i].address, static_cast<uint16_t>(destination + i)) << i;
      token = static_cast<uint8_t>((token | 1) ^ 0x80);
    }
  }
};

// Every byte goes out with its audio-RAM address on ports 2-3 and a new
// token; the source pointer moves past the 4 skipped bytes; X and Y end at
// destination + count and count; both flag modes.
TEST_F(DriverUploadTest, MoverSendsEachByteWithItsAddressAndToken) {
  for (const bool narrow : {false, true}) {
    SCOPED_TRACE(narrow);
    mover(0x0400, 0xC30FFC, 5, narrow);
    const MachineOutcome o = run_mover(0x8AB4FF, narrow);
    expect_transfers(0x0400, {0xC0, 0xC1, 0xC2, 0xC3, 0xC4}, 0xA9);
    EXPECT_EQ(o.x, 0x0405);
    EXPECT_EQ(o.y, 5);
    EXPECT_EQ(word(o, 0x4C), 0x1000);
    EXPECT_EQ(o.wram[wram::Sound_CommandToken], 0xA9);
    EXPECT_EQ(o.flag_m, narrow ? 1 : 0);
    // From the pattern: "DP $4C-$4D raised by 4" and the token alone change.
    run_declared_with_ports(h, 0x8AB4FF, {.results = {qel_test::wram_cells(wram::Sound_MoverSource), token_cell()}, .io = kPorts},
                            {}, true);
  }
}

// The header entry takes the count and the destination from the block's
// first four bytes and goes on into the mover, which sends the bytes after
// them; the count stays in DP $4F-$50 and the closing PLP restores m, in
// both flag modes.
TEST_F(DriverUploadTest, HeaderEntrySendsTheBlockWhereItsHeaderSays) {
  for (const bool narrow : {false, true}) {
    SCOPED_TRACE(narrow);
    h.on_start([narrow](CpuState& c) {
      PortResponder::install(0xA9, 0xBB);
      g_ram[wram::Sound_CommandToken] = 0xA9;
      qel_test::set_wram16(0x7E004C, 0x2D95);
      g_ram[0x4E] = 0xC9;
      c.a = 0x1111;
      c.flag_m = narrow;
      cpu_mirrors_to_p(&c);
    });
    const MachineOutcome o = run_mover(0x8AB4E6, narrow);
    expect_transfers(0x2000, std::vector<uint8_t>(kBlock.begin() + 4, kBlock.end()), 0x29);
    EXPECT_EQ(word(o, 0x4F), 0x0010);
    EXPECT_EQ(word(o, 0x4C), 0x2D99);
    EXPECT_EQ(o.wram[0x4E], 0xC9);
    EXPECT_EQ(o.x, 0x2010);
    EXPECT_EQ(o.y, 0x0010);
    EXPECT_EQ(o.flag_m, narrow ? 1 : 0);
    // From the pattern: the count from the header in DP $4F-$50, the source
    // raised by 4 and the token.
    run_declared_with_ports(h, 0x8AB4E6,
                            {.results = {qel_test::wram_cells(wram::Sound_MoverSource),
                                         qel_test::wram_cells(wram::Sound_MoverCount), token_cell()},
                             .io = kPorts},
                            {}, true);
  }
}

// A count of 1 sends one byte. The header skip carries only into $4D (a
// header in a bank's last four bytes is followed by data at the start of the
// same bank), while the bytes themselves run on across the bank.
TEST_F(DriverUploadTest, MoverSkipAndSourceAddressing) {
  mover(0x1234, 0xC30FFC, 1, false, 0xA9);
  run_mover(0x8AB4FF, false);
  expect_transfers(0x1234, {0xC0}, 0x29);

  mover(0x0100, 0xC3FFFC, 3, false);
  MachineOutcome o = run_mover(0x8AB4FF, false);
  expect_transfers(0x0100, {0x30, 0x31, 0x32}, 0xA9);
  EXPECT_EQ(o.wram[0x4E], 0xC3);

  mover(0x0100, 0xC3FFFA, 4, false);
  run_mover(0x8AB4FF, false);
  expect_transfers(0x0100, {0xFE, 0xFF, 0x40, 0x41}, 0xA9);
}

// Stage 2: the driver from $8A:A36A to $04E0 (first token $A9 after stage
// 1's $29, the 3,454th $29), then the block at $C9:2D95 where its header says;
// P is restored (the mover's CLC does not reach the caller).
TEST_F(DriverUploadTest, StageTwoSendsTheDriverAndOneBlock) {
  h.on_start([](CpuState& c) {
    PortResponder::install(0x29, 0xBB);
    g_ram[wram::Sound_CommandToken] = 0x29;
    c.flag_c = 1;
    cpu_mirrors_to_p(&c);
  });
  const MachineOutcome o = run_both_with_ports(h, 0x8AB12E, {.call_kind = kCallKindJsl});
  EXPECT_EQ(o.flag_c, 1);
  EXPECT_EQ(o.flag_m, 0);
  EXPECT_EQ(o.flag_x, 0);
  std::vector<PortResponder::Transfer> t = PortResponder::transfers();
  ASSERT_EQ(t.size(), 0x0D7Eu + 16);
  const std::vector<uint8_t> driver = driver_image();
  EXPECT_EQ(t[0].token, 0xA9);
  EXPECT_EQ(t[0].address, 0x04E0);
  EXPECT_EQ(t[0x0D7D].token, 0x29);
  EXPECT_EQ(t[0x0D7D].address, 0x125D);
  for (size_t i = 0; i < driver.size(); ++i) ASSERT_EQ(t[i].data, driver[i]) << i;
  for (size_t i = 0; i < 16; ++i) {
    EXPECT_EQ(t[0x0D7E + i].address, 0x2000 + i);
    EXPECT_EQ(t[0x0D7E + i].data, kBlock[4 + i]);
  }
  // From the pattern: the mover's parameters in DP $4C-$50, which the stage
  // sets, and the token alone change.
  run_declared_with_ports(h, 0x8AB12E, {.results = {qel_test::dp_cells(0x4C, 5), token_cell()}, .io = kPorts},
                          {.call_kind = kCallKindJsl});
}

// Stage 1 against the scripted ports: it waits for exactly $BBAA (the sound
// CPU here shows $AA/$BC for a while first), then $04B8 and $01CC, 40 bytes
// with indices 0-39, then $0029, and keeps $29 as the token.
TEST_F(DriverUploadTest, StageOneWaitsForTheBootProgramAndSendsFortyBytes) {
  // Both ways from the pattern with the responder answering at once: the
  // stage hands itself to the interpreter under the scheduler; the token
  // ("Stage 1 leaves $29 in it") is its only change.
  h.on_start([](CpuState&) { PortResponder::install(0xAA, 0xBB); });
  const MachineOutcome patterned = run_declared_with_ports(h, 0x8AB0E8, {.results = {token_cell()}, .io = kPorts},
                                                           {.call_kind = kCallKindJsl}, true);
  EXPECT_EQ(patterned.wram[wram::Sound_CommandToken], 0x29);
  h.on_start(nullptr);

  h.boot(0x8AB0E8, kCallKindJsl);
  PortResponder::install(0x00, 0x00);
  Apu* apu = g_vexa->apu;
  const std::vector<uint8_t> script = {0x8F, 0xBC, 0xF5, 0x8F, 0xAA, 0xF4, 0xCD, 0x00, 0x1D,
                                       0xD0, 0xFD, 0x8F, 0xBB, 0xF5, 0x2F, 0xFE};
  std::copy(script.begin(), script.end(), apu->ram + 0x0300);
  apu->spc->pc = 0x0300;
  EXPECT_EQ(call_native(CODE_8AB0E8_M0X0, 0x8AB0E8, kCallKindJsl), 0u);
  EXPECT_EQ(PortResponder::port1_seen().front(), 0xBB);
  const std::vector<PortWrite>& log = PortResponder::log();
  ASSERT_EQ(log.size(), 4u + 80 + 2);
  EXPECT_EQ(std::vector<PortWrite>(log.begin(), log.begin() + 4),
            (std::vector<PortWrite>{{3, 0x04}, {2, 0xB8}, {1, 0x01}, {0, 0xCC}}));
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(log[4 + 2 * i], (PortWrite{1, kReceiver[i]})) << i;
    EXPECT_EQ(log[5 + 2 * i], (PortWrite{0, static_cast<uint8_t>(i)})) << i;
  }
  EXPECT_EQ(log[84], (PortWrite{1, 0x00}));
  EXPECT_EQ(log[85], (PortWrite{0, 0x29}));
  EXPECT_EQ(g_ram[wram::Sound_CommandToken], 0x29);
  EXPECT_EQ(g_cpu.flag_m, 0);
  EXPECT_EQ(g_cpu.s, 0x01FF);
}

// The whole upload on the real audio processor running our boot program:
// the receiver lands at $04B8, the driver at $04E0-$125D, the block and the
// song block where their headers say, and the jump starts the driver, which
// answers $FF on port 1 and then echoes the next command.
TEST_F(DriverUploadTest, WholeUploadOnTheRealAudioProcessor) {
  h.boot(0x8AB0E8, kCallKindJsl);
  PortResponder::watch();
  ASSERT_EQ(call_native(CODE_8AB0E8_M0X0, 0x8AB0E8, kCallKindJsl), 0u);
  ASSERT_EQ(call_native(CODE_8AB12E_M0X0, 0x8AB12E, kCallKindJsl), 0u);
  g_cpu.a = 0;
  ASSERT_EQ(call_native(CODE_8AB1C6_M0X0, 0x8AB1C6, kCallKindJsl), 0u);

  const Apu* apu = g_vexa->apu;
  EXPECT_TRUE(std::equal(kReceiver.begin(), kReceiver.end(), apu->ram + 0x04B8));
  const std::vector<uint8_t> driver = driver_image();
  EXPECT_TRUE(std::equal(driver.begin(), driver.end(), apu->ram + 0x04E0));
  EXPECT_TRUE(std::equal(kBlock.begin() + 4, kBlock.end(), apu->ram + 0x2000));
  EXPECT_TRUE(std::equal(kSong.begin() + 4, kSong.end(), apu->ram + 0x3000));
  EXPECT_EQ(apu_output_port(apu, 1), 0xFF);

  // 2 + 40 x 2 + 2 writes for stage 1; 4 per byte of the receiver protocol;
  // then the jump: ports 3 and 2 ($05E0), then the jump token.
  const std::vector<uint8_t> tokens = PortResponder::tokens();
  const size_t bytes = 0x0D7E + 16 + 8;
  ASSERT_EQ(tokens.size(), 1 + 40 + 1 + bytes + 1);
  EXPECT_EQ(tokens[42], 0xA9);
  EXPECT_EQ(tokens.back(), (tokens[tokens.size() - 2] & 0x80) ^ 0x80);
  EXPECT_EQ(g_ram[wram::Sound_CommandToken], tokens.back());

  // The driver takes commands: the next token is $01 or $81.
  g_cpu.x = 0x0512;
  ASSERT_EQ(call_native(APU_SubmitCommand_M0X0, 0x8AB1AA, kCallKindJsl), 0u);
  EXPECT_EQ(PortResponder::tokens().back(), tokens.back() == 0x80 ? 0x01 : 0x81);
}

// The same chain under the scheduler, as the reset path runs it: stage 1 and
// the movers are interpreted in both ways; the audio RAM and the token agree
// with a run without bodies.
TEST_F(DriverUploadTest, UploadUnderTheSchedulerMatchesTheInterpreter) {
  DiffHarness plain;  // no bodies at all
  prepare(plain);
  std::vector<uint8_t> rams[2];
  uint8_t tokens[2];
  for (const RunWay way : {RunWay::Interpreted, RunWay::Body}) {
    const int i = way == RunWay::Body;
    const MachineOutcome o = (i ? h : plain).run(0x8A9000, {.way = way, .call_kind = kCallKindJsl});
    EXPECT_TRUE(o.finished);
    rams[i].assign(g_vexa->apu->ram, g_vexa->apu->ram + 0x10000);
    tokens[i] = o.wram[wram::Sound_CommandToken];
  }
  EXPECT_EQ(tokens[0], tokens[1]);
  EXPECT_TRUE(rams[0] == rams[1]);
  EXPECT_EQ(rams[1][0x3000], 0xA1);
}

// The reset path's uploads as the program runs them, frame by frame through
// the game's frame runner: the audio processor keeps to each frame's end, so
// the driver takes several frames to arrive; every frame ends at its deadline
// (none is abandoned by the watchdog) and the driver starts in the end.
TEST_F(DriverUploadTest, UploadSpansFramesUnderTheFrameRunner) {
  h.place(R"(org $00:8000
             CLC; XCE; REP #$30
             LDX #$01FF; TXS
             LDA #$0000; TCD
             PHK; PLB
             WAI
             JSL $8A:9000
             done: WAI
             BRA done)");
  h.rom().set_reset_vector(0x8000);
  std::vector<RecompDispatchEntry> table = h.table();
  RtlRegisterGame(Qel1GameInfo());
  recomp_dispatch_set_view({table.data(), table.size()});
  const std::vector<uint8_t> image = h.rom().bytes();
  ASSERT_NE(VexaInit(image.data(), static_cast<uint32_t>(image.size())), nullptr);
  int frames = 0;
  while (frames < 60 && apu_output_port(g_vexa->apu, 1) != 0xFF) {
    RtlRunFrame(0);
    ++frames;
    ASSERT_EQ(g_watchdog_tripped, 0) << "frame " << frames;
  }
  EXPECT_GT(frames, 3);
  EXPECT_EQ(apu_output_port(g_vexa->apu, 1), 0xFF);
  const std::vector<uint8_t> driver = driver_image();
  EXPECT_TRUE(std::equal(driver.begin() + 0x100, driver.end(), g_vexa->apu->ram + 0x05E0));
}

}  // namespace
