// Import of an outside emulator's state bundle: the values that reach each
// device, the key lookup rules, and refused bundles that change nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "audio/apu.h"
#include "audio/dsp.h"
#include "audio/spc.h"
#include "host/qel1_game.h"
#include "host/quorra_import.h"
#include "ppu/ppu.h"
#include "runtime/cpu_memory.h"
#include "runtime/dispatch.h"
#include "runtime/dma.h"
#include "runtime/rtl.h"
#include "runtime/vexa.h"
#include "fuzz/quorra_bundle.h"
#include "testsupport/audio_frames.h"
#include "testsupport/test_env.h"

namespace {

// The import looks the saved PC up in this table, so a bundle is accepted only if its resume
// address has an entry here. The default bundle's $00:8000 has one; ResumeAddressNeedsABody relies
// on $00:9000 having none.
const auto& kTable = qel_test::kBundleDispatchTable;

// 32-bit FNV-1a: XOR first, then multiply, with the product wrapping modulo 2^32. The result must
// equal the hash the dispatch guard computes over the same bytes, so neither the constants nor the
// order can change on this side alone. A length of 0 returns the starting value.
uint32_t fnv(const uint8_t* bytes, size_t length) {
  uint32_t hash = 0x811C9DC5u;
  for (size_t i = 0; i < length; ++i) {
    hash ^= bytes[i];
    hash *= 0x01000193u;
  }
  return hash;
}

using qel_test::BundleFiles;
using qel_test::ConsoleImage;
using qel_test::numbers;

// Each test starts from a console filled with marker values. import() writes a bundle into dir_
// and loads it, and refused() wraps import() between two console images to prove that a failed
// load left no mark.
class QuorraImport : public testing::Test {
 protected:
  void SetUp() override {
    qel_test::reset_runtime();
    // ASSERT rather than EXPECT, because the lines below dereference g_vexa and must not run if
    // the console could not be created.
    ASSERT_NE(VexaInit(nullptr, 0), nullptr);
    recomp_dispatch_set_view({kTable, std::size(kTable)});
    // A console that is visibly not the bundle's.
    memset(g_ram, 0x5A, kWramSize);
    g_cpu.a = 0xDEAD;
    g_cpu.master_clock = 12345;
    // One marker each in audio RAM, a picture register and video RAM, so that a device the import
    // skips, or a refused import that got halfway, shows up as a wrong value.
    g_vexa->apu->ram[0] = 0x99;
    g_vexa->ppu->regs.inidisp = 0x80;
    g_vexa->ppu->mem.vram[5] = 0x4242;
  }

  // Writes the bundle and imports it; returns the message.
  std::string import(const BundleFiles& files, bool* ok = nullptr) {
    files.write(dir_.path());
    char message[256];
    // The buffer starts non-empty, so a successful import has to write the empty string itself; a
    // message left untouched would fail the check below.
    memset(message, 'x', sizeof(message));
    const bool result = Qel1ImportQuorraState(dir_.path().c_str(), message, sizeof(message));
    if (ok != nullptr) *ok = result;
    // Holds in both directions: success must come with an empty message, and failure must come
    // with a text.
    EXPECT_EQ(result, message[0] == '\0') << message;
    return message;
  }
  // Imports a bundle that must be refused with the message and change nothing.
  void refused(const BundleFiles& files, const std::string& expected, const std::string& what) {
    // Has to be taken before import() runs, since it is the reference for the comparison at the
    // end.
    const ConsoleImage before = ConsoleImage::take();
    bool ok = true;
    EXPECT_EQ(import(files, &ok), expected) << what;
    EXPECT_FALSE(ok) << what;
    // Compared inside EXPECT_TRUE so that a mismatch prints the case's label and not the whole
    // byte image.
    EXPECT_TRUE(ConsoleImage::take().bytes == before.bytes) << what << ": the console changed";
  }

  qel_test::TempDir dir_;
};

TEST_F(QuorraImport, AppliesEveryDevice) {
  const BundleFiles files;
  ASSERT_EQ(import(files), "");

  // CPU record, clocks and the frame runner.
  EXPECT_EQ(memcmp(g_ram, files.raw.at("wram.bin").data(), kWramSize), 0);
  EXPECT_EQ(g_cpu.a, 4660);
  EXPECT_EQ(g_cpu.x, 22136);
  EXPECT_EQ(g_cpu.y, 39612);
  EXPECT_EQ(g_cpu.s, 8191);
  EXPECT_EQ(g_cpu.d, 768);
  EXPECT_EQ(g_cpu.db, 0x7E);
  // The bank register keeps $80 although resume_pc, checked further down, is $00:8000: only the
  // address used to find the body loses bit 7.
  EXPECT_EQ(g_cpu.pb, 0x80);
  EXPECT_EQ(g_cpu.p, 0x55);  // C I X V
  EXPECT_EQ(g_cpu.flag_c, 1);
  EXPECT_EQ(g_cpu.flag_x, 1);
  EXPECT_EQ(g_cpu.flag_m, 0);
  EXPECT_EQ(g_cpu.flag_v, 1);
  EXPECT_EQ(g_cpu.flag_e, 0);
  EXPECT_EQ(g_cpu.ram, g_ram);
  EXPECT_EQ(g_cpu.cycles, 100u);
  // The master clock, the instruction start, the audio sync point and the beam sync point must all
  // land on 600. If one kept an older value such as the 12345 from SetUp, the next elapsed-time
  // difference would cover time that never passed.
  EXPECT_EQ(g_cpu.master_clock, 600u);
  EXPECT_EQ(g_cpu.insn_start_clock, 600u);
  // 357968 is the imported clock 600 plus 357368, which is 262 lines of 1364 master clocks, so the
  // deadline lies one full frame after the import.
  EXPECT_EQ(Qel1GetFrameRunnerState().deadline, 357968u);
  EXPECT_EQ(Qel1GetFrameRunnerState().resume_pc, 0x008000u) << "bank bit 7 dropped";
  EXPECT_EQ(Qel1GetFrameRunnerState().started, 1);
  EXPECT_EQ(Qel1GetFrameRunnerState().last_result, 1);
  EXPECT_EQ(vexa_frame_counter, 1001u);
  EXPECT_EQ(g_apu_last_sync_master, 600u);
  EXPECT_EQ(g_vexa->beam_sync_clock, 600u);

  // The console has its own register file beside g_cpu, and the import must fill both with the
  // same values.
  const CpuRegisterFile& regs = *g_vexa->cpu;
  EXPECT_EQ(regs.a, 4660);
  EXPECT_EQ(regs.pc, 0x8000);
  EXPECT_EQ(regs.pb, 0x80);
  EXPECT_EQ(regs.db, 0x7E);
  EXPECT_EQ(regs.xf, 1);
  EXPECT_EQ(regs.i, 1);
  EXPECT_EQ(regs.e, 0);

  // Audio processor.
  const Apu& apu = *g_vexa->apu;
  EXPECT_EQ(memcmp(apu.ram, files.raw.at("spc-ram.bin").data(), 0x10000), 0);
  EXPECT_EQ(apu.spc->a, 17);
  EXPECT_EQ(apu.spc->sp, 239);
  EXPECT_EQ(apu.spc->pc, 1234);
  EXPECT_EQ(apu.spc->c, 1);
  EXPECT_EQ(apu.spc->h, 1);
  EXPECT_EQ(apu.spc->p, 1);
  EXPECT_EQ(apu.spc->n, 1);
  EXPECT_EQ(apu.spc->z, 0);
  EXPECT_EQ(apu.dsp_address, 76);
  EXPECT_EQ(apu.ipl_mapped, 1);
  EXPECT_EQ(apu.clock, 1000u);
  EXPECT_EQ(apu.timeline_clock, 1000u);
  EXPECT_EQ(apu.timers[0].target, 10);
  EXPECT_EQ(apu.timers[0].divider, 11);
  EXPECT_EQ(apu.timers[0].counter, 2) << "4-bit output counter";
  EXPECT_EQ(apu.timers[0].enabled, 1);
  EXPECT_EQ(apu.timers[1].enabled, 0);
  EXPECT_EQ(apu.timers[2].enabled, 1);
  // The countdown is derived from the clock's phase. 1000 & 127 is 104, so timer 0 gets 127 - 104
  // = 23 and reaches its next step at clock 1024, a multiple of 128. Timer 2 steps every 16
  // clocks: 1000 & 15 is 8, which leaves 7, and its next step is at 1008.
  EXPECT_EQ(apu.timers[0].countdown, static_cast<uint8_t>(~1000u & 127));
  EXPECT_EQ(apu.timers[2].countdown, static_cast<uint8_t>(~1000u & 15));
  EXPECT_EQ(apu.input_ports[0], 1);
  EXPECT_EQ(apu.input_ports[3], 4);
  EXPECT_EQ(apu.output_ports[0], 170);
  EXPECT_EQ(apu.output_ports[3], 221);
  // Port writes queued before the import belong to the old console; if they stayed, they could
  // still be delivered over the imported port values.
  EXPECT_EQ(apu_portQueueDepth(&apu), 0u);
  // The bundle's DSP registers hold their index times 7, cut to a byte: $0C gives $54, and $5D
  // gives 651, which becomes $8B.
  EXPECT_EQ(dsp_read(apu.dsp, 0x0C), (0x0C * 7) & 0xFF);
  EXPECT_EQ(dsp_read(apu.dsp, 0x5D), (0x5D * 7) & 0xFF);
  // The voices hold what the imported registers decode to, not the reset's.
  const DspVoice& gain_voice = apu.dsp->st.voices[0];  // ADSR1 $23, GAIN $31: a direct gain
  EXPECT_EQ(gain_voice.gain_in_use, 1);
  EXPECT_EQ(gain_voice.direct_gain, 1);
  EXPECT_EQ(gain_voice.direct_value, 0x31 * 16);
  // Register $15 is 21 * 7 = 147 = $93: bit 7 selects ADSR, and the low nibble 3 picks attack rate
  // index 3 * 2 + 1 = 7. Register $17 is $A1, whose bits 5 and 6 give mode 1; it is decoded even
  // though ADSR is in use.
  const DspVoice& adsr_voice = apu.dsp->st.voices[1];  // ADSR1 $93, GAIN $A1: ADSR, GAIN mode 1
  EXPECT_EQ(adsr_voice.gain_in_use, 0);
  EXPECT_EQ(adsr_voice.attack_rate, rateValues[3 * 2 + 1]);
  EXPECT_EQ(adsr_voice.direct_gain, 0);
  EXPECT_EQ(adsr_voice.gain_mode, 1);

  // Picture unit.
  const Ppu& ppu = *g_vexa->ppu;
  EXPECT_EQ(ppu.regs.inidisp, 0x0F);
  EXPECT_EQ(ppu.regs.bgsc[0], 0x51);
  EXPECT_EQ(ppu.regs.bgnba[1], 0x04);
  EXPECT_EQ(ppu.regs.wsel[0], 0xA1);
  EXPECT_EQ(ppu.regs.wh[3], 0xB2);
  EXPECT_EQ(ppu.regs.tm, 0x13);
  EXPECT_EQ(ppu.regs.tsw, 0x04);
  EXPECT_EQ(ppu.regs.cgadsub, 0x22);
  EXPECT_EQ(ppu.regs.hofs[0], 1);
  EXPECT_EQ(ppu.regs.vofs[0], 2);
  // Scroll values keep 10 bits, so 1031 wraps to 7.
  EXPECT_EQ(ppu.regs.hofs[3], 1031 & 0x3FF);
  EXPECT_EQ(ppu.regs.m7[0], 256);
  // Matrix entries are signed 16-bit numbers and must come out negative here, whereas the centre
  // coordinate below stays the raw 13-bit pattern $1FFF and does not turn into -1.
  EXPECT_EQ(ppu.regs.m7[1], -2);
  EXPECT_EQ(ppu.regs.m7[2], -1);
  EXPECT_EQ(ppu.regs.m7x, 0x1FFF);
  EXPECT_EQ(ppu.regs.m7y, 4095);
  EXPECT_EQ(ppu.regs.coldata, 32767);
  EXPECT_EQ(ppu.vram_read_buffer, 43981);
  EXPECT_EQ(ppu.h_counter_latch, 300);
  EXPECT_EQ(ppu.v_counter_latch, 200);
  EXPECT_EQ(ppu.scroll_latch, 18);
  EXPECT_EQ(ppu.hscroll_latch, 52);
  EXPECT_EQ(ppu.vram_address, 0x1234);
  EXPECT_EQ(ppu.vram_increment_high, 1);
  EXPECT_EQ(ppu.vram_increment, 128);
  EXPECT_EQ(ppu.vram_remap_mode, 0);
  EXPECT_EQ(ppu.cgram_address, 0x77);
  EXPECT_EQ(ppu.oam_address, 0x44);
  EXPECT_EQ(ppu.oam_high_table, 1);
  EXPECT_EQ(ppu.frame_field, 0) << "odd frame number";
  EXPECT_EQ(ppu.overscan, 1);
  EXPECT_EQ(ppu.interlace, 1);
  const std::vector<uint8_t>& vram = files.raw.at("vram.bin");
  // Video RAM is stored as 16-bit words, low byte first, so word 5 comes from bytes 10 and 11. The
  // last word is checked as well, to show that the copy reaches the end of the file.
  EXPECT_EQ(ppu.mem.vram[5], vram[10] | vram[11] << 8);
  EXPECT_EQ(ppu.mem.vram[0x7FFF], vram[0xFFFE] | vram[0xFFFF] << 8);
  const std::vector<uint8_t>& cgram = files.raw.at("cgram.bin");
  EXPECT_EQ(ppu.mem.cgram[255], cgram[510] | cgram[511] << 8);
  const std::vector<uint8_t>& oam = files.raw.at("oam.bin");
  EXPECT_EQ(ppu.mem.oam[1], oam[2] | oam[3] << 8);
  // oam.bin holds 512 bytes that become 256 words, followed by the 32 bytes of the high table,
  // which are copied as bytes.
  EXPECT_EQ(memcmp(ppu.mem.oam_high, oam.data() + 512, 32), 0);

  // DMA and HDMA.
  const Dma& dma = *g_vexa->dma;
  EXPECT_EQ(dma.channel[2].b_address, 0x21);
  // The address is assembled low byte first: $22 is the low half and $23 the high half.
  EXPECT_EQ(dma.channel[2].a_address, 0x2322);
  EXPECT_EQ(dma.channel[7].table_address, 0x7978);
  // Bit c of each mask belongs to channel c. $0C enables channels 2 and 3, 5 sets the first state
  // of channels 0 and 2, and 160 = $A0 sets the second state of channels 5 and 7.
  for (int c = 0; c < 8; ++c) {
    EXPECT_EQ(dma.channel[c].hdma_enabled, (0x0C >> c) & 1) << c;
    EXPECT_EQ(dma.channel[c].hdma_state[0], (5 >> c) & 1) << c;
    EXPECT_EQ(dma.channel[c].hdma_state[1], (160 >> c) & 1) << c;
  }
  EXPECT_EQ(g_vexarecomp_last_hdmaen, 0x0C);
  EXPECT_EQ(g_memsel, 1);

  // CPU-side registers of the console.
  const VexaTiming& t = g_vexa->timing;
  EXPECT_EQ(t.nmi_enable, 1);
  EXPECT_EQ(t.virq_enable, 1);
  EXPECT_EQ(t.hirq_enable, 1);
  EXPECT_EQ(t.autojoy_enable, 1);
  EXPECT_EQ(t.htimer, 0x120);
  EXPECT_EQ(t.vtimer, 0x40);
  EXPECT_EQ(t.in_vblank, 1);
  EXPECT_EQ(t.nmi_flag, 0);
  // 74565 is $12345, which needs the 17th address bit; an import that kept only 16 bits would give
  // $2345.
  EXPECT_EQ(g_vexa->wram_port_address, 74565u);
}

// The import puts the bundle's processor count on the timeline clock and
// empties the port queue; the count lies anywhere against the imported frame
// (1,001, guest cycle 17,105,088), where the import anchors the timeline. So
// the first frame runs all its clocks, and every sync runs half a frame (8,544
// clocks): no clock dropped, no burst of up to 2^20 clocks a sync while the
// count lies below, no frames on end that run nothing while it lies above.
TEST_F(QuorraImport, FramesAfterTheImportRunTheAudioProcessorInStep) {
  // One count lies far below the frame's guest cycle and the other far above it, so both
  // directions of the offset are covered.
  for (const char* count : {"1000", "1000000000000"}) {
    SCOPED_TRACE(count);
    BundleFiles files;
    files.spc["spc700TotalCycleCounter"] = count;
    ASSERT_EQ(import(files), "");
    testing::internal::CaptureStderr();
    const std::vector<qel_test::AudioFrameClocks> clocks = qel_test::run_frames_reading_an_audio_port(5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // no sync ran out of its budget
    // The first frame is held to the same numbers as the four after it, so any catching up after
    // the import fails the test. Twice 8544 is 17088, and 1001 frames of 17088 make the 17,105,088
    // named above.
    EXPECT_EQ(clocks, std::vector<qel_test::AudioFrameClocks>(5, {8544, 8544}));
  }
}

TEST_F(QuorraImport, FilesAreJoinedWithASlash) {
  BundleFiles files;
  // A bundle whose files carry the path and a backslash in their names is not
  // a bundle: only "<path>/<name>" is read.
  const std::string outside = dir_.path() + "\\";
  // The decoys contain only an empty object, so an import that read one of them would find no
  // format or version and fail.
  for (const char* name : {"manifest.json", "master.json"}) qel_test::write_text(outside + name, "{}");
  const std::string imported = import(files);
  // The decoys stand beside the scratch folder, outside what it removes.
  for (const char* name : {"manifest.json", "master.json"}) std::remove((outside + name).c_str());
  // Asserted only after the decoys are removed, because a failing ASSERT leaves the test at once
  // and would leave them on the disk.
  ASSERT_EQ(imported, "");
  EXPECT_EQ(vexa_frame_counter, 1001u);
}

// Version and format are compared whole, not by prefix. Each case starts from a fresh bundle, so
// exactly one manifest field is wrong when it is refused.
TEST_F(QuorraImport, ManifestVersionsAndFormat) {
  BundleFiles wrong;
  wrong.manifest["version"] = "10";  // begins like version 1, but is another version
  refused(wrong, "bundle is incomplete or has the wrong format", "version 10");
  wrong = BundleFiles();
  wrong.manifest["format"] = "\"quorra-v0230-portable-state-2\"";
  refused(wrong, "bundle is incomplete or has the wrong format", "longer format name");
  wrong = BundleFiles();
  wrong.manifest["version"] = "2";
  refused(wrong, "bundle is incomplete or has the wrong format", "version 2");
  wrong = BundleFiles();
  wrong.manifest["format"] = "\"other\"";
  refused(wrong, "bundle is incomplete or has the wrong format", "format");
}

TEST_F(QuorraImport, FileSizes) {
  const struct {
    const char* name;
    int delta;
  } cases[] = {{"oam.bin", 1}, {"oam.bin", -1}, {"wram.bin", 1}, {"cgram.bin", -512}, {"io-registers.bin", -1}};
  for (const auto& c : cases) {
    BundleFiles files;
    std::vector<uint8_t>& bytes = files.raw[c.name];
    // The sum is taken in int because delta can be negative. A delta of -512 empties cgram.bin,
    // which covers the file that exists but has no bytes.
    bytes.resize(static_cast<size_t>(static_cast<int>(bytes.size()) + c.delta), 0);
    refused(files, "bundle is incomplete or has the wrong format", std::string(c.name) + std::to_string(c.delta));
  }
  // A JSON file beyond its limit, or holding a NUL byte, counts as missing.
  BundleFiles files;
  files.write(dir_.path());
  // 65537 blanks are one byte more than the import accepts for this file.
  qel_test::write_text(dir_.file("ppu.json"), std::string(65537, ' '));
  char message[128];
  EXPECT_FALSE(Qel1ImportQuorraState(dir_.path().c_str(), message, sizeof(message)));
  EXPECT_STREQ(message, "bundle is incomplete or has the wrong format");
  EXPECT_EQ(Qel1ReadExternalText(dir_.path().c_str(), "ppu.json", 65536), nullptr);
  // The limit is inclusive: the same 65537 bytes are refused at 65536 and returned at 65537. The
  // caller owns the returned buffer and releases it with free().
  char* fits = Qel1ReadExternalText(dir_.path().c_str(), "ppu.json", 65537);
  EXPECT_NE(fits, nullptr);
  free(fits);
  // The explicit length 15 counts seven characters, the NUL and seven more; without it the string
  // would end at the NUL and the file would hold one valid object.
  qel_test::write_text(dir_.file("nul.json"), std::string("{\"a\":1}\0{\"a\":2}", 15));
  EXPECT_EQ(Qel1ReadExternalText(dir_.path().c_str(), "nul.json", 100), nullptr);
  EXPECT_EQ(Qel1ReadExternalText(dir_.path().c_str(), "absent.json", 100), nullptr);
  EXPECT_EQ(Qel1ReadExternalText(dir_.path().c_str(), ".", 100), nullptr) << "a folder is not a file";
}

// Integers and booleans follow the same rules: blanks may stand around the
// colon and the value; the key must be unique; the value must be whole.
TEST_F(QuorraImport, IntegerLookupRules) {
  char message[128];
  int64_t value = 0;
  for (const char* text : {"{\"a\": 12,\"b\":2}", "{\"a\":12 ,\"b\":2}", "{\"a\":12\n}", "{\n  \"a\" : 12\n}",
                           "{\"a\":\t12\r\n,\"b\":2}"}) {
    // Reset on each pass, so that a 12 left by the previous text cannot satisfy the check.
    value = 0;
    EXPECT_TRUE(Qel1ExternalGetI64(text, "a", &value, message, sizeof(message))) << text;
    EXPECT_EQ(value, 12) << text;
  }
  // The smallest value has no positive counterpart in 64 bits, so it fails in a parser that reads
  // the digits as a positive int64_t and negates them afterwards.
  EXPECT_TRUE(Qel1ExternalGetI64("{\"a\":-9223372036854775808}", "a", &value, message, sizeof(message)));
  EXPECT_EQ(value, INT64_MIN);
  // The key is counted throughout the text, nested objects included, so an inner "a" makes the
  // outer one ambiguous. A number that runs into the end of the text is refused too, since neither
  // a comma nor a closing brace follows it.
  for (const char* text : {"{\"a\":1,\"x\":{\"a\":2}}", "{\"a\":1,\"a\" :2}", "{\"a\":}", "{\"a\":-}",
                           "{\"a\":+5}", "{\"a\":1.5}", "{\"a\":0x10}", "{\"a\":\"7\"}", "{\"a\":1 2}",
                           "{\"b\":1}", "{\"a\":1", "{\"a\" 1}"}) {
    EXPECT_FALSE(Qel1ExternalGetI64(text, "a", &value, message, sizeof(message))) << text;
    EXPECT_STREQ(message, "missing or ambiguous JSON integer: a") << text;
  }
  // Digits too many for the field are named as such.
  for (const char* text : {"{\"a\":9223372036854775808}", "{\"a\":99999999999999999999999 }",
                           "{\"a\":-9223372036854775809}"}) {
    // The first and last texts are one step beyond the largest and smallest 64-bit values. They
    // get their own message, so a reader can tell a number that is too big from one that is
    // malformed.
    EXPECT_FALSE(Qel1ExternalGetI64(text, "a", &value, message, sizeof(message))) << text;
    EXPECT_STREQ(message, "JSON integer out of range: a") << text;
  }
  bool flag = false;
  for (const char* text : {"{\"f\":true}", "{\"f\": true}", "{\n  \"f\" : true\n}", "{\"f\":true ,\"g\":1}"}) {
    flag = false;
    EXPECT_TRUE(Qel1JsonBool(text, "f", &flag)) << text;
    EXPECT_TRUE(flag) << text;
  }
  EXPECT_TRUE(Qel1JsonBool("{\"f\":false,\"g\":1}", "f", &flag));
  EXPECT_FALSE(flag);
  for (const char* text : {"{\"f\":truex}", "{\"f\":1}", "{\"f\":tru}", "{\"f\":true,\"f\":true}", "{\"f\":true x}"}) {
    EXPECT_FALSE(Qel1JsonBool(text, "f", &flag)) << text;
  }
  int ok = 5;
  // C $01, D $08, M $20 and N $80 add up to $A9.
  EXPECT_EQ(Qel1ExternalCpuFlags("{\"flagC\":true,\"flagZ\":false,\"flagI\":false,\"flagD\":true,\"flagX\":false,"
                                 "\"flagM\":true,\"flagV\":false,\"flagN\":true}",
                                 &ok),
            0xA9);
  EXPECT_EQ(ok, 1);
  // With flags missing the result is 0, which is also what eight false flags would give, so a
  // caller has to look at ok and not at the returned byte.
  EXPECT_EQ(Qel1ExternalCpuFlags("{\"flagC\":true}", &ok), 0);
  EXPECT_EQ(ok, 0);
}

// The same bundle written by a tool that indents its JSON imports exactly as
// the compact one (imported into the same console one after the other).
TEST_F(QuorraImport, APrettyPrintedBundleImportsLikeACompactOne) {
  BundleFiles files;
  ASSERT_EQ(import(files), "");
  const ConsoleImage compact = ConsoleImage::take();
  files.write(dir_.path());
  for (const char* name : {"manifest.json", "master.json", "cpu65816.json", "spc700.json", "ppu.json", "dsp.json"}) {
    const std::string text = qel_test::read_text(dir_.file(name));
    std::string pretty;
    int depth = 0;
    // Reformats character by character without tracking quotes, so it preserves the meaning only
    // while no key or string in the bundle contains a brace, bracket, comma or colon.
    for (char c : text) {
      if (c == '{' || c == '[') {
        pretty += c;
        pretty += "\n" + std::string(static_cast<size_t>(2 * ++depth), ' ');
      } else if (c == '}' || c == ']') {
        // The depth drops before the indent is built, so a closing bracket lines up with the line
        // that opened it; an opening bracket raises it first for the same reason.
        pretty += "\n" + std::string(static_cast<size_t>(2 * --depth), ' ') + c;
      } else if (c == ',') {
        pretty += ",\n" + std::string(static_cast<size_t>(2 * depth), ' ');
      } else if (c == ':') {
        pretty += " : ";
      } else {
        pretty += c;
      }
    }
    qel_test::write_text(dir_.file(name), pretty + "\n");
  }
  // Something else in between, so that the pretty bundle has to set it all.
  memset(g_ram, 0x11, kWramSize);
  g_cpu.a = 0x1111;
  char message[256] = "";
  // Calls the importer directly, because import() would write the compact files over the indented
  // ones.
  ASSERT_TRUE(Qel1ImportQuorraState(dir_.path().c_str(), message, sizeof(message))) << message;
  const ConsoleImage pretty = ConsoleImage::take();
  // The search below indexes both images by the length of one, so unequal sizes must stop the test
  // first.
  ASSERT_EQ(pretty.bytes.size(), compact.bytes.size());
  size_t first = 0;
  while (first < pretty.bytes.size() && pretty.bytes[first] == compact.bytes[first]) ++first;
  // Reaching the end means the images are identical; otherwise the index points at the first byte
  // that differs.
  EXPECT_EQ(first, pretty.bytes.size()) << "first difference at byte " << first;
}

TEST_F(QuorraImport, DspArrayRules) {
  uint8_t out[128];
  std::vector<int> values(128, 255);
  EXPECT_TRUE(Qel1JsonByteArray(("{\"dspValues\":[" + numbers(values) + "]}").c_str(), out));
  EXPECT_EQ(out[127], 255);
  const std::string ok = numbers(values);
  // Each body breaks one rule: 127 or 129 values, a last value of 256, -1 or far too many digits,
  // two numbers without a comma, or a trailing comma. Cutting three characters removes the final
  // 255, and substr(4) removes the leading "255,".
  for (const std::string& body : {numbers(std::vector<int>(127, 1)), numbers(std::vector<int>(129, 1)),
                                  ok.substr(0, ok.size() - 3) + "256", ok.substr(0, ok.size() - 3) + "-1",
                                  "1 2," + ok.substr(4), ok + ",", ok.substr(0, ok.size() - 3) + "99999999999999999999"}) {
    EXPECT_FALSE(Qel1JsonByteArray(("{\"dspValues\":[" + body + "]}").c_str(), out)) << body;
  }
  // Index 3 is the comma after the first 255, so the replacement puts a blank before it and a line
  // break after it.
  EXPECT_TRUE(Qel1JsonByteArray(("{\"dspValues\" : [ " + numbers(values).replace(3, 1, " ,\n") + " ]}").c_str(), out))
      << "blanks around the brackets and separators";
  EXPECT_FALSE(Qel1JsonByteArray(("{\"dspValues\":[" + ok + "],\"dspValues\":[" + ok + "]}").c_str(), out));
}

TEST_F(QuorraImport, MalformedAndHostileValuesChangeNothing) {
  // The numeric cases sit mostly one step outside a field's range: 65536 for 16 bits, 131072 for
  // the 17-bit WRAM address, 4294967296 for the frame counter. Banks are stored shifted left by
  // 16, so 8388609 = $800001 has a stray low bit and 16777216 would be bank $100.
  const struct {
    const char* what;
    // A pointer to member selects which of the bundle's JSON maps the case edits, so one loop
    // serves all the files.
    std::map<std::string, std::string> BundleFiles::*file;
    const char* key;
    const char* value;  // null: the key is left out
    const char* message;
  } cases[] = {
      {"duplicate regA", &BundleFiles::cpu, "regA\":1,\"regA", "2", "missing or ambiguous JSON integer: regA"},
      {"two numbers", &BundleFiles::cpu, "regX", "5 6", "missing or ambiguous JSON integer: regX"},
      {"overflowing integer", &BundleFiles::cpu, "regY", "123456789012345678901234", "JSON integer out of range: regY"},
      {"16-bit register too large", &BundleFiles::cpu, "regA", "65536", "JSON integer out of range: regA"},
      {"negative register", &BundleFiles::cpu, "regS", "-1", "JSON integer out of range: regS"},
      {"bank with low bits", &BundleFiles::cpu, "regPB", "8388609", "JSON integer out of range: regPB"},
      {"bank too large", &BundleFiles::cpu, "regDB", "16777216", "JSON integer out of range: regDB"},
      {"negative frame", &BundleFiles::master, "_curFrameNo", "-1", "state contains invalid execution values"},
      {"frame beyond 32 bits", &BundleFiles::master, "_curFrameNo", "4294967296", "state contains invalid execution values"},
      {"PC above $FFFF", &BundleFiles::cpu, "regPC", "65536", "state contains invalid execution values"},
      {"negative PC", &BundleFiles::cpu, "regPC", "-1", "state contains invalid execution values"},
      {"negative cycles", &BundleFiles::cpu, "totalCycles", "-600", "state contains invalid execution values"},
      {"flag not boolean", &BundleFiles::cpu, "flagM", "1", "state contains invalid CPU flags"},
      {"flagE missing", &BundleFiles::cpu, "flagE", nullptr, "state contains invalid CPU flags"},
      {"SPC register too large", &BundleFiles::spc, "regA", "256", "JSON integer out of range: regA"},
      {"SPC PC too large", &BundleFiles::spc, "regPC", "65536", "JSON integer out of range: regPC"},
      {"DSP address too large", &BundleFiles::spc, "dspRegister", "256", "JSON integer out of range: dspRegister"},
      {"timer stage negative", &BundleFiles::spc, "timer1stage2", "-1", "JSON integer out of range: timer1stage2"},
      {"negative SPC clock", &BundleFiles::spc, "spc700TotalCycleCounter", "-1",
       "JSON integer out of range: spc700TotalCycleCounter"},
      {"SPC flag missing", &BundleFiles::spc, "flagH", nullptr, "missing SPC flag"},
      {"SPC timer missing", &BundleFiles::spc, "timer2target", nullptr, "missing or ambiguous JSON integer: timer2target"},
      {"port too large", &BundleFiles::cpu, "spcPortf6", "300", "JSON integer out of range: spcPortf6"},
      {"general DMA active", &BundleFiles::ppu, "_dmaActive", "1", "active general DMA is not importable safely"},
      {"scroll too large", &BundleFiles::ppu, "_scroll2Y", "65536", "JSON integer out of range: _scroll2Y"},
      {"matrix too small", &BundleFiles::ppu, "_m7B", "-32769", "JSON integer out of range: _m7B"},
      {"latch too large", &BundleFiles::ppu, "_bghofs_latch", "256", "JSON integer out of range: _bghofs_latch"},
      {"HDMA bits too large", &BundleFiles::ppu, "_terminatedHDMA", "256", "JSON integer out of range: _terminatedHDMA"},
      {"WRAM address too large", &BundleFiles::ppu, "_wramAddress", "131072", "JSON integer out of range: _wramAddress"},
  };
  for (const auto& c : cases) {
    BundleFiles files;
    auto& map = files.*(c.file);
    // A key with a quote inside writes more text around it: the duplicate.
    const std::string key = c.key;
    // Removes the regular entry first. For the key regA":1,"regA the part before the quote is
    // regA, so the written text holds exactly two regA entries; for a key without a quote, find()
    // returns npos and the whole key is erased.
    map.erase(key.substr(0, key.find('"')));
    if (c.value != nullptr) map[key] = c.value;
    refused(files, c.message, c.what);
  }
  BundleFiles dsp;
  dsp.dsp_values[5] = 256;
  refused(dsp, "invalid DSP register array", "DSP value above 255");
  dsp = BundleFiles();
  dsp.dsp_values.pop_back();
  refused(dsp, "invalid DSP register array", "127 DSP values");
}

TEST_F(QuorraImport, ResumeAddressNeedsABody) {
  BundleFiles files;
  files.cpu["regPB"] = "0";
  // Bank 0 alone would still resolve, since $80:8000 also resumes at $00:8000; the offset $9000 is
  // what has no body.
  files.cpu["regPC"] = "36864";  // $00:9000
  refused(files, "saved CPU PC is absent from the recomp dispatch table", "no body");
  // A missing file comes first.
  files.raw.erase("oam.bin");
  // A new folder, so that no oam.bin from the earlier write can be found. The bundle still has the
  // PC without a body, which shows that the files are checked before the PC.
  qel_test::TempDir other;
  files.write(other.path());
  char message[128];
  EXPECT_FALSE(Qel1ImportQuorraState(other.path().c_str(), message, sizeof(message)));
  EXPECT_STREQ(message, "bundle is incomplete or has the wrong format");
}

// A routine in work RAM has a body only while its bytes are the recompiled
// ones: the check sees the imported WRAM, not the console's old one.
class QuorraImportWramRoutine : public QuorraImport {
 protected:
  void SetUp() override {
    QuorraImport::SetUp();
    // 8257536 is $7E0000, the bank shifted left by 16.
    files_.cpu["regPB"] = "8257536";  // $7E
    files_.cpu["regPC"] = "8192";     // $2000
    const std::vector<uint8_t>& wram = files_.raw.at("wram.bin");
    // Bank $7E starts at WRAM offset 0, so address $7E:2000 is byte $2000 of wram.bin. The hash is
    // taken from the unmodified bundle, before a test changes any bytes.
    guard_ = {0x7E2000, 16, fnv(wram.data() + 0x2000, 16)};
    // Set after the base SetUp, which resets the runtime. The guard is a member, so the pointer
    // passed here stays valid for the whole test.
    recomp_dispatch_set_guards(&guard_, 1);
  }
  BundleFiles files_;
  RamRoutineGuard guard_{};
};

TEST_F(QuorraImportWramRoutine, MatchingBytesHaveABody) {
  // Work RAM still holds $5A everywhere at this point, so this succeeds only if the guard is
  // checked against the bundle's bytes.
  ASSERT_EQ(import(files_), "");
  EXPECT_EQ(Qel1GetFrameRunnerState().resume_pc, 0x7E2000u);
}

TEST_F(QuorraImportWramRoutine, ChangedBytesRefuseAndTheOldWramComesBack) {
  // One flipped bit is enough: each FNV step maps different states to different states, so a
  // change in a single byte always alters the final hash.
  files_.raw["wram.bin"][0x2000] ^= 1;
  refused(files_, "saved CPU PC is absent from the recomp dispatch table", "changed routine");
  EXPECT_EQ(g_ram[0x2000], 0x5A);
}

TEST_F(QuorraImport, EvenFrameAndEmulationMode) {
  BundleFiles files;
  files.master["_curFrameNo"] = "0";
  files.cpu["flagE"] = "true";
  // In emulation mode the 65816 holds both M and X at 1. The default bundle already has X set, so
  // only M has to change along with E.
  files.cpu["flagM"] = "true";
  ASSERT_EQ(import(files), "");
  EXPECT_EQ(g_vexa->ppu->frame_field, 1);
  EXPECT_EQ(g_cpu.flag_e, 1);
  EXPECT_EQ(g_vexa->cpu->e, 1);
  EXPECT_EQ(g_vexa->cpu->mf, 1);
  EXPECT_EQ(vexa_frame_counter, 0u);
}

TEST_F(QuorraImport, ConsoleMustExist) {
  const BundleFiles files;
  files.write(dir_.path());
  VexaSystem* console = g_vexa;
  // The bundle on disk is valid, so the missing console is the only reason left to refuse it. The
  // checks that follow are EXPECTs, so the pointer is put back even if one fails.
  g_vexa = nullptr;
  char message[128];
  EXPECT_FALSE(Qel1ImportQuorraState(dir_.path().c_str(), message, sizeof(message)));
  EXPECT_STREQ(message, "the console is not ready for a state import");
  g_vexa = console;
}

}  // namespace
