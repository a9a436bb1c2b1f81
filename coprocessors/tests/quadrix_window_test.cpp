// The Quadrix as the main CPU sees it: the data-RAM window and its mirror,
// the I/O registers, bus ownership and the vector substitutes, the
// interrupt line, the synthesised data ROM and its check file, reset, the
// save-state block and the diagnostic counters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "coprocessors/quadrix.h"
#include "coprocessors/tests/junk_block.h"
#include "coprocessors/tests/quadrix_support.h"
#include "runtime/saveload.h"
#include "testsupport/named_pipe.h"
#include "testsupport/test_env.h"

namespace {

using namespace quadrix_test;

// Every test derived from this fixture starts with a cartridge already inserted, so q and cart are
// valid from the first line. A test that puts a program in the ROM with place() has to call
// insert() again afterwards and loses the state it had set on the chip.
class QuadrixWindowTest : public QuadrixCart {
 protected:
  void SetUp() override {
    QuadrixCart::SetUp();
    insert();
  }
};

// ---- data ROM ----------------------------------------------------------------------------

// Entry e of the data ROM from its closed form, written out here.
uint32_t closed_form(unsigned e) {
  // Rounds down and keeps 24 bits. The step through int64_t gives a negative value a defined
  // two's-complement pattern; converting a negative double straight to uint32_t would be
  // undefined.
  auto floor24 = [](double v) { return static_cast<uint32_t>(static_cast<int64_t>(std::floor(v))) & 0xFFFFFF; };
  // The reciprocal of 0 cannot be computed, so entry 0 is the largest 24-bit value, and the
  // division on the next line never sees a zero.
  if (e == 0) return 0xFFFFFF;
  // Integer division truncates: 0x800000 / 255 is 32896.5, stored as 32896, or 0x008080.
  if (e < 256) return 0x800000 / e;
  if (e < 512) {
    // Entry e holds sqrt(e - 256) with 20 fraction bits, which equals the integer root of (e -
    // 256) shifted left by 40. For e = 257 that is the root of 2^40, 0x100000.
    const uint64_t v = static_cast<uint64_t>(e - 256) << 40;  // below 2^48: squares fit
    uint64_t r = 0;
    // Integer square root, one bit at a time from the top: a bit stays when the square with it
    // does not exceed v. The result is the exact floor and takes no rounding from the maths
    // library.
    for (uint64_t bit = 1ull << 24; bit != 0; bit >>= 1) {
      if ((r | bit) * (r | bit) <= v) r |= bit;
    }
    return static_cast<uint32_t>(r) & 0xFFFFFF;
  }
  if (e < 640) return floor24(std::sin((e - 512) * M_PI / 256.0) * 16777216.0);
  // The factor is 2^24 / pi, so a half turn would be 2^24. For e = 704 the argument is 0.5, its
  // arcsine is pi/6, and the entry is floor(2^24 / 6) = 0x2AAAAA.
  if (e < 768) return floor24(std::asin((e - 640) / 128.0) * 5340353.715440872);
  // This is the tangent of pi/4, exactly 1. In doubles the tangent can come out a hair below 1,
  // and the floor would then give 0x00FFFF, so the entry is fixed by hand.
  if (e == 832) return 0x010000;
  if (e < 896) return floor24(std::tan((e - 768) * M_PI / 256.0) * 65536.0);
  // At e = 896 the cosine is 1 and the product is 2^24, one more than 24 bits can hold. It is
  // saturated to 0xFFFFFF here, where the mask in floor24 would have turned it into 0.
  const double v = std::floor(std::cos((e - 896) * M_PI / 256.0) * 16777216.0);
  return v > 16777215.0 ? 0xFFFFFF : static_cast<uint32_t>(v);
}

TEST_F(QuadrixWindowTest, DataRomHasTheGivenValuesAndItsClosedForms) {
  ASSERT_TRUE(quadrix_firmware_loaded(q));
  // These values are literals, so an error made both in closed_form and in the synthesis would
  // still show up here.
  EXPECT_EQ(q->data_rom[0], 0xFFFFFFu);
  EXPECT_EQ(q->data_rom[1], 0x800000u);
  EXPECT_EQ(q->data_rom[255], 0x008080u);
  EXPECT_EQ(q->data_rom[257], 0x100000u);
  EXPECT_EQ(q->data_rom[832], 0x010000u);
  EXPECT_EQ(q->data_rom[896], 0xFFFFFFu);
  // The comparison is exact to the last bit, so a rounding difference of one unit in any of the
  // 1024 entries fails and prints its index.
  for (unsigned e = 0; e < 1024; ++e) EXPECT_EQ(q->data_rom[e], closed_form(e)) << e;
  // And the functions they stand for.
  for (unsigned e = 513; e < 640; ++e) EXPECT_NEAR(q->data_rom[e] / 16777216.0, std::sin((e - 512) * M_PI / 256), 1e-6);
  for (unsigned e = 897; e < 1024; ++e) EXPECT_NEAR(q->data_rom[e] / 16777216.0, std::cos((e - 896) * M_PI / 256), 1e-6);
  // One unit of these entries is 2^-20, about 9.54e-7, and flooring loses less than one unit. The
  // tolerance of 1e-6 is therefore just wide enough here and cannot be tightened.
  for (unsigned e = 257; e < 512; ++e) EXPECT_NEAR(q->data_rom[e] / 1048576.0, std::sqrt(e - 256.0), 1e-6);
}

// Adds a temporary directory for check files and helpers to build and verify them. The state comes
// from the parent fixture with its table already synthesised.
class QuadrixFileTest : public QuadrixWindowTest {
 protected:
  qel_test::TempDir dir;
  // Writes out the table the chip holds at the moment of the call. Once a differing file has been
  // accepted the table is no longer the synthesised one, so call this first.
  std::vector<uint8_t> table_file() {
    std::vector<uint8_t> bytes(kQuadrixDataRomFileSize);
    for (unsigned e = 0; e < 1024; ++e) {
      // Three bytes an entry, low byte first: entry 1, 0x800000, becomes 00 00 80 at offsets 3 to
      // 5.
      for (unsigned k = 0; k < 3; ++k) bytes[3 * e + k] = static_cast<uint8_t>(q->data_rom[e] >> (8 * k));
    }
    return bytes;
  }
  // Runs one verification and returns what it printed. It expects success even for a file whose
  // contents differ, because such a file is accepted with a report. gtest allows one stderr
  // capture at a time, so the caller must not have one open.
  std::string verify(const std::string& path) {
    testing::internal::CaptureStderr();
    EXPECT_TRUE(quadrix_verify_against_file(q, path.c_str()));
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(QuadrixFileTest, AMatchingFileIsVerified) {
  const std::string path = dir.file("quadrix.rom");
  qel_test::write_file(path, table_file());
  EXPECT_EQ(verify(path), "[quadrix] data ROM synthesis VERIFIED bit-exact against " + path + " (1024/1024)\n");
}

TEST_F(QuadrixFileTest, AFileThatDiffersWinsWithAReport) {
  std::vector<uint8_t> bytes = table_file();
  // Flips the lowest bit of entry 5, whose low byte is at offset 15. The synthesised value
  // 0x800000 / 5 is 0x199999, so the file says 0x199998.
  bytes[3 * 5] ^= 0x01;
  const uint32_t file_value = bytes[15] | bytes[16] << 8 | bytes[17] << 16;
  // Read before verify() runs, because that call replaces the table with the file's and the
  // synthesised value would be gone.
  const uint32_t synth = q->data_rom[5];
  const std::string path = dir.file("odd.rom");
  qel_test::write_file(path, bytes);
  const std::string err = verify(path);
  char middle[256];
  // In %#08x the width of 8 includes the 0x, so these values print as two characters of prefix and
  // six digits.
  snprintf(middle, sizeof(middle),
           "[quadrix] 1 of 1024 synthesized entries differ from %s (first at 5:\n"
           "[quadrix] synth=%#08x file=%#08x). Trusting the FILE and continuing.\n",
           path.c_str(), synth, file_value);
  // rfind with position 0 can match only at the start, so this checks the beginning of the report.
  EXPECT_EQ(err.rfind("\n[quadrix] ***  SYNTHESIS MISMATCH  ***\n", 0), 0u) << err;
  EXPECT_NE(err.find(middle), std::string::npos) << err;
  EXPECT_NE(err.find("[quadrix] This means the closed-form model is wrong on this platform's\n[quadrix] libm \xE2\x80\x94 please report it;"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.substr(err.size() - 3), ".\n\n") << err;
  EXPECT_EQ(q->data_rom[5], file_value) << "the file's table is used from then on";
}

TEST_F(QuadrixFileTest, ShorterFilesAreRefused) {
  const std::string small = dir.file("small.rom");
  const std::string empty = dir.file("empty.rom");
  // 3071 bytes is one short of 1024 entries of three bytes, the largest size that must still be
  // refused.
  qel_test::write_file(small, std::vector<uint8_t>(3071, 0));
  qel_test::write_file(empty, {});
  testing::internal::CaptureStderr();
  EXPECT_FALSE(quadrix_verify_against_file(q, small.c_str()));
  EXPECT_FALSE(quadrix_verify_against_file(q, empty.c_str()));
  // A file that does not exist is refused without a message; the expected text below has no line
  // for it.
  EXPECT_FALSE(quadrix_verify_against_file(q, dir.file("none.rom").c_str()));
  // A named pipe nobody writes to is refused at once, not waited on.
  const qel_test::NamedPipe pipe(dir.file("pipe.rom"));
  EXPECT_FALSE(quadrix_verify_against_file(q, pipe.path().c_str()));
  // The whole output is compared, so the messages must appear in the order of the calls and
  // nothing else may be printed.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[quadrix] " + small + " is 3071 bytes, expected 3072 \xE2\x80\x94 ignoring\n[quadrix] " + empty +
                " is 0 bytes, expected 3072 \xE2\x80\x94 ignoring\n[quadrix] " + pipe.path() +
                " is not a data-ROM file (it is a named pipe) \xE2\x80\x94 ignoring\n");
  // The short file was all zeros, so an unchanged entry 1 shows that a refused file copies nothing
  // into the table.
  EXPECT_EQ(q->data_rom[1], 0x800000u);
}

// A longer file is taken by its first 3,072 bytes: one byte more verifies;
// a much longer one whose first 3,072 bytes differ in the first and last
// entries is used by those bytes, whatever follows them.
TEST_F(QuadrixFileTest, LongerFilesAreTakenByTheirFirst3072Bytes) {
  std::vector<uint8_t> longer = table_file();
  longer.push_back(0x5A);
  const std::string one_more = dir.file("one_more.rom");
  qel_test::write_file(one_more, longer);
  EXPECT_EQ(verify(one_more), "[quadrix] data ROM synthesis VERIFIED bit-exact against " + one_more + " (1024/1024)\n");

  std::vector<uint8_t> much = table_file();
  much[0] ^= 0x01;
  // Offset 3071 is the high byte of entry 1023 and the last byte that counts. Changing it shows
  // that the comparison reaches the very end of the table.
  much[3 * 1023 + 2] ^= 0x40;
  const uint32_t first = much[0] | much[1] << 8 | much[2] << 16;
  const uint32_t last = much[3069] | much[3070] << 8 | much[3071] << 16;
  // The padding starts at offset 3072. Entries 0 and 1023 are both inside the part that is read,
  // so the values taken above stay valid.
  much.resize(200000, 0xA5);
  const std::string big = dir.file("big.rom");
  qel_test::write_file(big, much);
  const std::string err = verify(big);
  EXPECT_NE(err.find("[quadrix] 2 of 1024 synthesized entries differ from " + big + " (first at 0:"), std::string::npos)
      << err;
  EXPECT_EQ(q->data_rom[0], first);
  EXPECT_EQ(q->data_rom[1023], last);
  // An entry between the two changed ones still has its normal value, so the file was read from
  // its first byte and not from some offset in the padding.
  EXPECT_EQ(q->data_rom[1], 0x800000u);
}

TEST_F(QuadrixFileTest, SearchOrderOfTheCheckFile) {
  // The working directory belongs to the whole process. It is put back at the end, or later tests
  // would resolve relative paths inside this test's directory.
  const std::string old_cwd = std::filesystem::current_path().string();
  std::filesystem::create_directories(dir.file("work/firmware"));
  std::filesystem::create_directories(dir.file("roms"));
  std::filesystem::current_path(dir.file("work"));
  // Taken once from the synthesised table and reused for each location, so the candidates that
  // match have identical contents and differ only in where they are.
  const std::vector<uint8_t> good = table_file();

  testing::internal::CaptureStderr();
  // No candidate exists anywhere yet. The load still succeeds, since the table comes from its
  // formulas and the file is just a cross-check.
  EXPECT_TRUE(quadrix_load_firmware(q, nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[quadrix] data ROM synthesized from closed forms (no quadrix.rom present to cross-check against; none is "
            "required)\n");

  qel_test::write_file(dir.file("roms/quadrix.rom"), good);
  testing::internal::CaptureStderr();
  // With none in the working directory, the file next to the game ROM is found through the path
  // passed in.
  EXPECT_TRUE(quadrix_load_firmware(q, dir.file("roms/game.vxa").c_str()));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("VERIFIED bit-exact against " + dir.file("roms/quadrix.rom")),
            std::string::npos);

  qel_test::write_file(dir.file("work/firmware/quadrix.rom"), good);
  // This name in the working directory is tried ahead of firmware/. Its wrong size is reported and
  // the search goes on to the next candidate; the copy next to the game ROM still exists but is
  // not reached.
  qel_test::write_file(dir.file("work/quadrix.data.rom"), std::vector<uint8_t>(10, 0));
  testing::internal::CaptureStderr();
  EXPECT_TRUE(quadrix_load_firmware(q, dir.file("roms/game.vxa").c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[quadrix] quadrix.data.rom is 10 bytes, expected 3072 \xE2\x80\x94 ignoring\n"
            "[quadrix] data ROM synthesis VERIFIED bit-exact against firmware/quadrix.rom (1024/1024)\n");

  qel_test::write_file(dir.file("env.rom"), good);
  // The environment variable is tried before the rest. The bad 10-byte file is still there, and
  // the lack of its message in the output shows that it was not looked at.
  setenv("VEXARECOMP_QUADRIX_ROM", dir.file("env.rom").c_str(), 1);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(quadrix_load_firmware(q, nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[quadrix] data ROM synthesis VERIFIED bit-exact against " + dir.file("env.rom") + " (1024/1024)\n");
  // Environment variables outlive the test, so a later load in the same process would otherwise
  // still look for this file.
  unsetenv("VEXARECOMP_QUADRIX_ROM");
  std::filesystem::current_path(old_cwd);
}

// A plain test without the fixture, because it needs a state for which the firmware load has not
// run.
TEST(QuadrixDataRom, ReadsBeforeTheDataRomIsBuiltGiveZerosAndOneWarning) {
  quadrix_reset_process_state_for_tests();
  std::vector<uint8_t> rom(0x10000, 0);
  // Instructions are 16-bit words stored low byte first. The program is two immediate table reads,
  // of entries 1 and 2, at the start of the ROM.
  rom[0] = static_cast<uint8_t>(rom_read_imm(1));
  rom[1] = static_cast<uint8_t>(rom_read_imm(1) >> 8);
  rom[2] = static_cast<uint8_t>(rom_read_imm(2));
  rom[3] = static_cast<uint8_t>(rom_read_imm(2) >> 8);
  QuadrixState* q = quadrix_create(rom.data(), static_cast<uint32_t>(rom.size()), nullptr, 0);
  ASSERT_NE(q, nullptr);
  EXPECT_FALSE(quadrix_firmware_loaded(q));
  // Starts the core by writing its fields directly, with no I/O write involved. Program base
  // $00:8000 is offset 0 of this ROM.
  q->ctl.program_base = 0x008000;
  q->ctl.halted = 0;
  // A non-zero value, so the zero checked below must have been written by the table read.
  q->regs.rom_data = 0x123456;
  testing::internal::CaptureStderr();
  quadrix_execute(q);
  quadrix_execute(q);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(q->regs.rom_data, 0u);
  EXPECT_EQ(err.rfind("[quadrix] ", 0), 0u);
  EXPECT_NE(err.find("RDROM"), std::string::npos);
  EXPECT_NE(err.find("\n[quadrix] every result derived from it will be wrong (reading zeros).\n"
                     "[quadrix] Call quadrix_load_firmware() during cartridge initialization.\n"),
            std::string::npos);
  size_t lines = 0;
  // Adds 1 for each newline. Both instructions read the table, yet there are just the three lines
  // of one warning, while the hit counter goes to 2.
  for (char c : err) lines += c == '\n';
  EXPECT_EQ(lines, 3u) << "once per state";
  EXPECT_EQ(quadrix_rdrom_hits(q), 2u);
  quadrix_destroy(q);
}

// ---- window ------------------------------------------------------------------------------

TEST_F(QuadrixWindowTest, DataRamWindowMirrorsAndTheIoQuarters) {
  // Multiplying by 7 gives 256 different bytes within a page, and adding the page number makes
  // neighbouring pages differ, so a wrong address line shows. At 0x6BFF the byte is 0xF9 + 0x6B,
  // cut to 0x64.
  for (uint16_t a = 0x6000; a < 0x6C00; ++a) cpu_write(a, static_cast<uint8_t>(a * 7 + (a >> 8)));
  for (uint16_t a = 0x6000; a < 0x6C00; ++a) {
    ASSERT_EQ(cpu_read(a), static_cast<uint8_t>(a * 7 + (a >> 8)));
    ASSERT_EQ(cpu_read(static_cast<uint16_t>(a + 0x1000)), cpu_read(a)) << "$7000-$7BFF repeats $6000-$6BFF";
    ASSERT_EQ(cpu_read(a, 0x9F), cpu_read(a)) << "banks $80-$BF too";
  }
  EXPECT_EQ(q->data_ram[0xBFF], static_cast<uint8_t>(0x6BFF * 7 + 0x6B));
  // Outside $6000-$7FFF the window reads nothing.
  EXPECT_EQ(quadrix_read(q, 0x5FFF), 0);
  EXPECT_EQ(quadrix_read(q, 0x8000), 0);
  quadrix_write(q, 0x5FFF, 1);
  // The host pointer serves the RAM quarters only.
  EXPECT_EQ(quadrix_ram_ptr(q, 0x806123), &q->data_ram[0x123]);
  EXPECT_EQ(quadrix_ram_ptr(q, 0x007BFF), &q->data_ram[0xBFF]);
  EXPECT_EQ(quadrix_ram_ptr(q, 0x006C00), nullptr);
  EXPECT_EQ(quadrix_ram_ptr(q, 0x007FFF), nullptr);
  EXPECT_EQ(quadrix_ram_ptr(q, 0x005FFF), nullptr);
  // The I/O quarters are one register file.
  cpu_write(0x6F60, 0x42);
  EXPECT_EQ(cpu_read(0x7F60), 0x42);
  EXPECT_EQ(cpu_read(0x6F60), 0x42);
  // 0x6F60 and 0x7F60 both reduce to 0x360, while 0x7C60 reduces to 0x060, which is no register.
  EXPECT_EQ(cpu_read(0x7C60), 0) << "the low 10 bits choose the register";
  EXPECT_EQ(cpu_read(0x6C00), 0) << "no register there";
}

TEST_F(QuadrixWindowTest, RegistersReadBackWhatWasWritten) {
  struct Case {
    uint16_t reg;
    uint8_t write, read;
  };
  // Where write and read differ, the register drops bits. 0x7F50 turns 0xF9 into 0x71, since it
  // holds two 3-bit wait counts: 7 in bits 4 to 6 and 1 in bits 0 to 2. The rows run in order on
  // one state, and the field checks below see the last values.
  const Case cases[] = {
      {0x7F40, 0x11, 0x11}, {0x7F41, 0x22, 0x22}, {0x7F42, 0x33, 0x33}, {0x7F43, 0x44, 0x44}, {0x7F44, 0x55, 0x55},
      {0x7F45, 0x66, 0x66}, {0x7F46, 0x77, 0x77}, {0x7F49, 0x01, 0x01}, {0x7F4A, 0x80, 0x80}, {0x7F4B, 0x02, 0x02},
      {0x7F4C, 0xFE, 0x02}, {0x7F4D, 0x34, 0x34}, {0x7F4E, 0xFF, 0x7F}, {0x7F50, 0xF9, 0x71}, {0x7F51, 0xFE, 0x00},
      {0x7F52, 0xFE, 0x00}, {0x7F52, 0x03, 0x01}, {0x7F60, 0xAB, 0xAB}, {0x7F7F, 0xCD, 0xCD}, {0x7F80, 0x12, 0x12},
      {0x7FAF, 0x9A, 0x9A}, {0x7FB0, 0x55, 0x00}, {0x7FBF, 0x55, 0x00}, {0x7FF0, 0x55, 0x00}, {0x7C00, 0x55, 0x00},
  };
  for (const Case& c : cases) {
    cpu_write(c.reg, c.write);
    EXPECT_EQ(cpu_read(c.reg), c.read) << std::hex << c.reg;
  }
  // The multi-byte registers are low byte first: 0x11, 0x22 and 0x33 at $7F40 to $7F42 make
  // 0x332211.
  EXPECT_EQ(q->ctl.dma_source, 0x332211u);
  EXPECT_EQ(q->ctl.dma_length, 0x5544);
  EXPECT_EQ(q->ctl.program_base, 0x028001u);
  EXPECT_EQ(q->ctl.start_page, 0x7F34);
  EXPECT_EQ(q->ctl.cache_lock[0], 0);
  EXPECT_EQ(q->ctl.cache_lock[1], 1);
  EXPECT_EQ(q->ctl.ram_wait, 1);
  EXPECT_EQ(q->ctl.rom_wait, 7);
  EXPECT_EQ(q->regs.r[0] & 0xFF, 0x12u);
  // Each general register takes three bytes from $7F80, so r15 starts at 45 and $7FAF, offset 47,
  // is its top byte.
  EXPECT_EQ(q->regs.r[15] >> 16, 0x9Au);
  // $7FC0-$7FEF are the general registers again: $7FC5 is byte 2 of r1.
  cpu_write(0x7F85, 0x5E);
  EXPECT_EQ(cpu_read(0x7FC5), 0x5E);
  cpu_write(0x7FC3, 0x77);
  EXPECT_EQ(cpu_read(0x7F83), 0x77);
  // Bytes 2 and 0 were written, one through each range. Byte 1 was not touched and is still 0.
  EXPECT_EQ(q->regs.r[1], 0x5E0077u);
  // The copy target's last byte and the cache slot read back too.
  q->ctl.halted = 0;
  cpu_write(0x7F47, 0x88);
  EXPECT_EQ(cpu_read(0x7F47), 0x88);
  EXPECT_EQ(q->ctl.dma_pending, 0) << "no copy while running";
  cpu_write(0x7F48, 0x03);
  EXPECT_EQ(cpu_read(0x7F48), 0x01);
  EXPECT_EQ(q->ctl.cache_pending, 0) << "no load while running";
  cpu_write(0x7F4F, 0x21);
  EXPECT_EQ(cpu_read(0x7F4F), 0x21);
  EXPECT_EQ(quadrix_run_ring_count(q), 0u) << "no start while running";
}

TEST_F(QuadrixWindowTest, StatusByteAndTheRegistersThatReadIt) {
  EXPECT_EQ(cpu_read(0x7F5F), 0x00) << "halted and idle";
  for (uint16_t reg = 0x7F53; reg <= 0x7F5F; ++reg) {
    const uint8_t expected = (reg == 0x7F58 || reg == 0x7F5A) ? 0 : cpu_read(0x7F5F);
    EXPECT_EQ(cpu_read(reg), expected) << std::hex << reg;
  }
  q->ctl.halted = 0;
  // Bit 6 stands for activity. The next checks show bit 7 joining it for a bus transfer or cache
  // load, even when the core itself is halted.
  EXPECT_EQ(cpu_read(0x7F5F), 0x40);
  q->ctl.op_wait = 2;
  EXPECT_EQ(cpu_read(0x7F5F), 0xC0);
  q->ctl.halted = 1;
  EXPECT_EQ(cpu_read(0x7F5F), 0xC0);
  q->ctl.op_wait = 0;
  q->ctl.cache_pending = 1;
  EXPECT_EQ(cpu_read(0x7F5F), 0xC0);
  q->ctl.cache_pending = 0;
  q->ctl.suspend_enable = 1;
  q->regs.flag_i = 1;
  // Bit 1 is the interrupt flag and bit 0 the suspend state; both are set here, giving 0x03.
  EXPECT_EQ(cpu_read(0x7F5F), 0x03);
  EXPECT_EQ(cpu_read(0x7F58), 0x00);
  EXPECT_EQ(cpu_read(0x7F57), 0x03);
}

TEST_F(QuadrixWindowTest, StartCacheAndCopyRequestsOnlyWhileHalted) {
  set_program_base(0x018000);
  cpu_write(0x7F4D, 0x02);
  cpu_write(0x7F4E, 0x80);  // high byte kept to 7 bits
  // This write is the trigger: it takes the page from the two registers before it and the starting
  // pc from its own value, so it has to come last.
  cpu_write(0x7F4F, 0x10);
  EXPECT_EQ(q->ctl.halted, 0);
  EXPECT_EQ(q->regs.page, 0x0002);
  EXPECT_EQ(q->regs.pc, 0x10);
  ASSERT_EQ(quadrix_run_ring_count(q), 1u);
  QuadrixRunEntry entries[4] = {};
  EXPECT_EQ(quadrix_run_ring_copy(q, entries, 4), 1u);
  EXPECT_EQ(entries[0].sequence, 0u);
  EXPECT_EQ(entries[0].page, 2);
  EXPECT_EQ(entries[0].start, 0x10);
  EXPECT_EQ(entries[0].program_base, 0x018000u);
  EXPECT_EQ(quadrix_run_ring_copy(q, nullptr, 4), 0u);
  EXPECT_EQ(quadrix_run_ring_copy(q, entries, 0), 0u);
  // Many starts: the most recent, oldest first.
  for (uint32_t i = 1; i < 5000; ++i) {
    // The previous start left the chip running, and a start is ignored in that state, so it is
    // halted again by hand on each pass.
    q->ctl.halted = 1;
    cpu_write(0x7F4F, static_cast<uint8_t>(i));
  }
  std::vector<QuadrixRunEntry> ring(5000);
  EXPECT_EQ(quadrix_run_ring_copy(q, ring.data(), 5000), 4096u);
  // 5000 starts have been logged with sequences 0 to 4999 and the ring keeps 4096, so the oldest
  // one left is 904.
  EXPECT_EQ(ring[0].sequence, 5000u - 4096u);
  EXPECT_EQ(ring[4095].sequence, 4999u);
  // When the caller has room for fewer entries it gets the newest ones, still oldest first: 4997,
  // 4998, 4999.
  EXPECT_EQ(quadrix_run_ring_copy(q, ring.data(), 3), 3u);
  EXPECT_EQ(ring[0].sequence, 4997u);

  q->ctl.halted = 1;
  cpu_write(0x7F48, 0x01);
  EXPECT_EQ(q->ctl.cache_pending, 1);
  EXPECT_TRUE(quadrix_owns_bus(q));
  q->ctl.cache_pending = 0;
  cpu_write(0x7F47, 0x00);
  EXPECT_EQ(q->ctl.dma_pending, 1);
  EXPECT_TRUE(quadrix_owns_bus(q));
}

TEST_F(QuadrixWindowTest, BusOwnershipAndVectorSubstitutes) {
  // Fills the 32 vector bytes with 0xC0 to 0xDF, so each value read back tells which byte it came
  // from.
  for (int i = 0; i < 32; ++i) cpu_write(static_cast<uint16_t>(0x7F60 + i), static_cast<uint8_t>(0xC0 + i));
  cpu_write(0x7F40, 0x5A);
  // Running with no request and no transfer: the bus is the main CPU's.
  q->ctl.halted = 0;
  EXPECT_FALSE(quadrix_owns_bus(q));
  EXPECT_EQ(cpu_read(0xFFEA), cart->rom[0x7FEA]) << "the ROM's own vector";
  q->ctl.op_wait = 1;
  EXPECT_TRUE(quadrix_owns_bus(q));
  // Ownership does not depend on the core running: a transfer in progress holds the bus of a
  // halted chip too.
  q->ctl.halted = 1;
  q->ctl.op_active = 1;
  // While the chip owns the bus, $FFC0-$FFFF of banks $00 and $80 read the substitutes.
  EXPECT_EQ(quadrix_read_vector_override(q, 0xFFEA), 0xC0 + 0x0A);
  // The low six bits of the address choose a register from $7F40 on. $FFC0 gives $7F40, the low
  // byte of the copy source, and $FFEA gives $7F6A, the eleventh vector byte.
  EXPECT_EQ(quadrix_read_vector_override(q, 0xFFC0), 0x5A);
  EXPECT_EQ(cart_read(cart, 0x00, 0xFFEA), 0xCA);
  EXPECT_EQ(cart_read(cart, 0x80, 0xFFFF), 0xDF);
  EXPECT_EQ(cart_read(cart, 0x01, 0xFFEA), cart->rom[0xFFEA]) << "other banks read ROM";
}

TEST_F(QuadrixWindowTest, InterruptLineAndItsControls) {
  place(0x008000, {halt()});
  // The fixture inserted a cartridge before the program existed; inserting again gives the chip a
  // ROM that contains it.
  insert();
  set_program_base(0x008000);
  start();
  advance(5000);
  EXPECT_TRUE(quadrix_irq_pending(q));
  EXPECT_EQ(cpu_read(0x7F5F) & 0x02, 0x02);
  cpu_write(0x7F5E, 0);  // flag_i only
  EXPECT_EQ(cpu_read(0x7F5F) & 0x02, 0);
  // The flag in the status byte and the line to the main CPU are separate. Clearing the flag
  // through $7F5E leaves the line up until it is acknowledged.
  EXPECT_TRUE(quadrix_irq_pending(q));
  quadrix_irq_acknowledge(q);
  EXPECT_FALSE(quadrix_irq_pending(q));
  start();
  advance(5000);
  EXPECT_TRUE(quadrix_irq_pending(q));
  cpu_write(0x7F51, 1);  // disabling lowers the line and flag_i
  EXPECT_FALSE(quadrix_irq_pending(q));
  EXPECT_EQ(cpu_read(0x7F5F) & 0x02, 0);
  start();
  advance(5000);
  // With interrupts disabled the program runs to its halt as before but does not raise the line.
  // Writing 0 to $7F51 makes the next run raise it again.
  EXPECT_FALSE(quadrix_irq_pending(q));
  cpu_write(0x7F51, 0);
  start();
  advance(5000);
  EXPECT_TRUE(quadrix_irq_pending(q));
}

TEST_F(QuadrixWindowTest, ResetClearsTheMachineAndKeepsTheDataRom) {
  for (uint16_t a = 0x6000; a < 0x6010; ++a) cpu_write(a, 0x99);
  set_r(3, 0x123456);
  // Sets both wait counts to 0, so the value 3 checked after the reset must come from the reset.
  cpu_write(0x7F50, 0x00);
  cpu_write(0x7F60, 0x12);
  q->ctl.cache_tag[0] = 0x008000;
  q->cache[0][5] = 0x1234;
  q->call_stack[2] = 7;
  q->irq_line = 1;
  q->ctl.locked = 1;
  // A value the formula does not give for entry 7 (that would be 0x124924), so a reset that
  // rebuilt the table would be noticed as well as one that cleared it.
  q->data_rom[7] = 0xABCDEF;
  cpu_write(0x7F4F, 0);  // a run-ring entry
  q->owed_cycles = -37;   // the debt of a last pass that overran
  q->cycle_remainder = 12345;
  quadrix_reset(q);
  EXPECT_EQ(q->data_ram[0], 0);
  EXPECT_EQ(q->regs.r[3], 0u);
  EXPECT_EQ(q->ctl.rom_wait, 3);
  EXPECT_EQ(q->ctl.ram_wait, 3);
  EXPECT_EQ(q->ctl.halted, 1);
  EXPECT_EQ(q->ctl.rom_config, 1);
  EXPECT_EQ(q->ctl.locked, 0);
  EXPECT_EQ(q->ctl.vectors[0], 0);
  EXPECT_EQ(q->ctl.cache_tag[0], 0u);
  EXPECT_EQ(q->cache[0][5], 0);
  EXPECT_EQ(q->call_stack[2], 0u);
  EXPECT_FALSE(quadrix_irq_pending(q));
  EXPECT_EQ(q->data_rom[7], 0xABCDEFu) << "the data ROM stays";
  EXPECT_EQ(quadrix_run_ring_count(q), 1u) << "the run ring stays";
  EXPECT_EQ(q->owed_cycles, 0);
  EXPECT_EQ(q->cycle_remainder, 0u);
}

// ---- save states ---------------------------------------------------------------------------

TEST_F(QuadrixWindowTest, SaveBlockHasItsLayoutAndRoundTrips) {
  std::mt19937 rng(4);
  for (auto& page : q->cache) {
    for (uint16_t& w : page) w = static_cast<uint16_t>(rng());
  }
  for (uint8_t& b : q->data_ram) b = static_cast<uint8_t>(rng());
  q->regs.page = 0x1234;
  q->regs.pc = 0x56;
  q->regs.flag_c = 1;
  q->regs.acc = 0xABCDEF;
  q->regs.product = 0x123456789ABCull;
  q->regs.r[15] = 0x0F0F0F;
  q->ctl.vectors[3] = 0x33;
  q->ctl.cache_tag[1] = 0x998877;
  q->ctl.dma_length = 0x4321;
  q->ctl.op_addr = 0x654321;
  q->call_stack[7] = 0x7ABCDE;
  q->irq_line = 1;
  q->owed_cycles = -77;
  q->cycle_remainder = 999;

  // Eight spare bytes beyond the expected size, so a save that writes too much shows up in the
  // position check.
  std::vector<uint8_t> block(kQuadrixSaveBlockSize + 8);
  SaveLoadStream save = saveload_memory_stream(block.data(), block.size(), true);
  quadrix_saveload(q, &save);
  ASSERT_EQ(save.error, 0);
  ASSERT_EQ(save.position, kQuadrixSaveBlockSize);
  // The block starts with the program cache, 1024 bytes, and the data RAM, 3072 bytes. The
  // registers follow in 112 bytes, then the control fields. Saved states depend on these offsets,
  // so moving a field breaks them.
  const size_t regs = 1024 + 3072;
  const size_t control = regs + 112;
  // Values are stored low byte first, so each check looks at the lowest byte of its field: page
  // 0x1234 shows 0x34.
  EXPECT_EQ(block[regs + 0], 0x34);               // page
  EXPECT_EQ(block[regs + 2], 0x56);               // pc
  EXPECT_EQ(block[regs + 5], 1);                  // flag_c
  EXPECT_EQ(block[regs + 8], 0xEF);               // acc
  EXPECT_EQ(block[regs + 16], 0xBC);              // product
  // The general registers start at 44 and take four bytes each, which puts r15 at 60 beyond that.
  EXPECT_EQ(block[regs + 44 + 60], 0x0F);         // r15
  EXPECT_EQ(block[control + 4 + 3], 0x33);        // vectors
  EXPECT_EQ(block[control + 48], 0x77);           // cache_tag[1]
  EXPECT_EQ(block[control + 72], 0x21);           // dma_length
  EXPECT_EQ(block[control + 80], 0x21);           // op_addr
  EXPECT_EQ(block[control + 84 + 28], 0xDE);      // call stack entry 7
  EXPECT_EQ(block[control + 84 + 32], 1);         // interrupt line
  // The debt is a signed 64-bit number: the low byte of -77 is 256 - 77 = 179, or 0xB3, and the
  // remainder starts eight bytes later.
  EXPECT_EQ(block[control + 84 + 33], 0xB3);      // owed cycles, -77
  EXPECT_EQ(block[control + 84 + 41], 0xE7);      // remainder, 999

  // The receiving state has no ROM at all, so everything compared below must have come from the
  // block.
  QuadrixState* other = quadrix_create(nullptr, 0, nullptr, 0);
  SaveLoadStream load = saveload_memory_stream(block.data(), kQuadrixSaveBlockSize, false);
  quadrix_saveload(other, &load);
  ASSERT_EQ(load.error, 0);
  EXPECT_EQ(memcmp(other->cache, q->cache, sizeof(q->cache)), 0);
  EXPECT_EQ(memcmp(other->data_ram, q->data_ram, sizeof(q->data_ram)), 0);
  EXPECT_EQ(memcmp(&other->regs, &q->regs, sizeof(q->regs)), 0);
  EXPECT_EQ(memcmp(&other->ctl, &q->ctl, sizeof(q->ctl)), 0);
  EXPECT_EQ(memcmp(other->call_stack, q->call_stack, sizeof(q->call_stack)), 0);
  EXPECT_EQ(other->irq_line, 1);
  EXPECT_EQ(other->owed_cycles, -77);
  EXPECT_EQ(other->cycle_remainder, 999u);
  quadrix_destroy(other);
}

TEST_F(QuadrixWindowTest, ALoadedBlockIsKeptWithinTheChipsWidths) {
  std::mt19937 rng(8);
  // Fills the whole block with random bytes and loads it, as a damaged state would. The limits
  // below must hold whatever those bytes are.
  coprocessor_test::load_junk_block(q, kQuadrixSaveBlockSize, quadrix_saveload, rng);
  EXPECT_LE(q->ctl.cache_slot, 1);
  EXPECT_LE(q->regs.acc, 0xFFFFFFu);
  EXPECT_LE(q->regs.page, 0x7FFF);
  EXPECT_LE(q->ctl.rom_wait, 7);
  EXPECT_LE(q->regs.product, 0xFFFFFFFFFFFFull);
  EXPECT_LT(q->cycle_remainder, 21477272u);
  EXPECT_LE(q->owed_cycles, 0) << "no balance to run in one burst";
  EXPECT_GE(q->owed_cycles, -(int64_t{1} << 24)) << "no debt that would stall the chip";
  // The first sync after a load only anchors the clock.
  const uint64_t before = quadrix_instructions_executed(q);
  // Cleared so that any instruction counted below could come only from the time passed to the
  // sync, and not from a balance in the block.
  q->owed_cycles = 0;
  quadrix_sync(q, 1ull << 40);
  EXPECT_EQ(quadrix_instructions_executed(q), before);
  EXPECT_EQ(q->last_master_time, 1ull << 40);
}

TEST(QuadrixNullState, EveryOperationAcceptsNull) {
  EXPECT_FALSE(quadrix_load_firmware(nullptr, nullptr));
  quadrix_destroy(nullptr);
  quadrix_reset(nullptr);
  quadrix_saveload(nullptr, nullptr);
  quadrix_synthesize_data_rom(nullptr);
  EXPECT_FALSE(quadrix_verify_against_file(nullptr, "x"));
  EXPECT_EQ(quadrix_read(nullptr, 0x6000), 0);
  quadrix_write(nullptr, 0x6000, 1);
  EXPECT_EQ(quadrix_io_read(nullptr, 0x7F5F), 0);
  quadrix_io_write(nullptr, 0x7F4F, 1);
  EXPECT_EQ(quadrix_ram_ptr(nullptr, 0x6000), nullptr);
  EXPECT_FALSE(quadrix_owns_bus(nullptr));
  EXPECT_EQ(quadrix_read_vector_override(nullptr, 0xFFEA), 0);
  EXPECT_FALSE(quadrix_irq_pending(nullptr));
  quadrix_irq_acknowledge(nullptr);
  EXPECT_FALSE(quadrix_firmware_loaded(nullptr));
  EXPECT_FALSE(quadrix_locked(nullptr));
  EXPECT_EQ(quadrix_run_ring_count(nullptr), 0u);
  EXPECT_EQ(quadrix_instructions_executed(nullptr), 0u);
  EXPECT_EQ(quadrix_rdrom_hits(nullptr), 0u);
  EXPECT_EQ(quadrix_rdrom_block_hits(nullptr, 0), 0u);
  EXPECT_EQ(quadrix_rdrom_distinct(nullptr), 0u);
  // Non-zero start values show that the call writes both outputs even when there is no state.
  uint32_t lo = 5, hi = 5;
  quadrix_rdrom_index_range(nullptr, &lo, &hi);
  EXPECT_EQ(lo, 0u);
  EXPECT_EQ(hi, 0u);
  QuadrixRunEntry e;
  EXPECT_EQ(quadrix_run_ring_copy(nullptr, &e, 1), 0u);
}

}  // namespace
