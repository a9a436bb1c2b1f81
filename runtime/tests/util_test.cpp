// Text helpers, the byte array, packed-block look-ups, the BPS patcher, the
// frame dump, the execution-mode switch and the DMA recorder's JSON.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/hash.h"
#include "runtime/rtl.h"
#include "runtime/util.h"
#include "testsupport/test_env.h"
#include "testsupport/write_faults.h"

namespace {

class UtilTest : public ::testing::Test {
 protected:
  // Tests below write g_ram, install the frame-dump callback and fix the execution mode. That
  // state belongs to the process rather than to the fixture, so the reset comes before each test
  // body.
  void SetUp() override { qel_test::reset_runtime(); }
  // Starts the frame dump into out for the frames first to last (as the
  // switches give them); what it printed.
  static std::string start_frame_dump(const std::string& out, const char* first, const char* last) {
    // The window has to be in the environment before FrameDump_Init runs. The last argument, 1,
    // replaces values an earlier test left there.
    setenv("VEXARECOMP_FRAMEDUMP_START", first, 1);
    setenv("VEXARECOMP_FRAMEDUMP_END", last, 1);
    testing::internal::CaptureStderr();
    FrameDump_Init(out.c_str());
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(UtilTest, ParseBoolAcceptsWholeWordsOnly) {
  struct Case {
    const char* text;
    int accepted;
    bool value;
  };
  const Case cases[] = {{"YES", 1, true}, {"yes!", 0, false}, {"0", 1, false}, {"00", 0, false},
                        {"Off", 1, false}, {"on", 1, true},    {"TRUE", 1, true}, {"", 0, false}};
  for (const Case& c : cases) {
    // Starts as the opposite of the expected value, so a ParseBool that reported success without
    // storing a result would fail the check below.
    bool value = !c.value;
    EXPECT_EQ(ParseBool(c.text, &value), c.accepted) << c.text;
    if (c.accepted) {
      EXPECT_EQ(value, c.value) << c.text;
    }
    // Without an output pointer the return value is the parsed value itself. "Off" therefore
    // returns 1 with a pointer but 0 without one, the same 0 that a refused word such as "yes!"
    // gives.
    EXPECT_EQ(ParseBool(c.text, nullptr), c.accepted && c.value ? 1 : 0) << c.text;
  }
}

TEST_F(UtilTest, KeyValueAndLineSplitting) {
  // The splitters cut the text in place and return pointers into it, so the inputs in this test
  // are writable arrays, not string literals. Blanks on both sides of the '=' are dropped.
  char kv[] = "key \t= value";
  char* value = SplitKeyValue(kv);
  EXPECT_STREQ(kv, "key");
  EXPECT_STREQ(value, "value");
  char no_eq[] = "plain";
  EXPECT_EQ(SplitKeyValue(no_eq), nullptr);

  char text[] = "  two words # comment\r\nnext\n";
  char* cursor = text;
  EXPECT_STREQ(NextLineStripComments(&cursor), "two words");
  EXPECT_STREQ(NextLineStripComments(&cursor), "next");
  // The text ends in a newline, so an empty last line follows "next". The cursor turns null with
  // that line, and the call after it returns null: a reading loop has to stop on null, not on an
  // empty string, which can also be a blank line.
  EXPECT_STREQ(NextLineStripComments(&cursor), "");
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(NextLineStripComments(&cursor), nullptr);

  char quoted[] = "  \"two words\"  third";
  cursor = quoted;
  EXPECT_STREQ(NextPossiblyQuotedString(&cursor), "two words");
  EXPECT_STREQ(cursor, "third");
  EXPECT_STREQ(NextPossiblyQuotedString(&cursor), "third");
  // Unlike the line and delimiter splitters, this one leaves the cursor on the terminating zero
  // when the text is used up, not at null.
  EXPECT_STREQ(cursor, "");

  char list[] = " a, b,c";
  cursor = list;
  EXPECT_STREQ(NextDelim(&cursor, ','), "a");
  EXPECT_STREQ(NextDelim(&cursor, ','), "b");
  EXPECT_STREQ(NextDelim(&cursor, ','), "c");
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(NextDelim(&cursor, ','), nullptr);
}

TEST_F(UtilTest, PrefixesCaseAndPaths) {
  EXPECT_TRUE(StringEqualsNoCase("Hello", "hELLO"));
  EXPECT_FALSE(StringEqualsNoCase("Hello", "Hell"));
  const char* s = "VexaRom.bin";
  // The result points just past the prefix, here at "Rom.bin". An empty prefix matches too and
  // returns s itself, so null is the one sign of a mismatch.
  EXPECT_EQ(StringStartsWithNoCase(s, "vexa"), s + 4);
  EXPECT_EQ(StringStartsWithNoCase(s, ""), s);
  EXPECT_EQ(StringStartsWithNoCase(s, "rom"), nullptr);
  EXPECT_EQ(SkipPrefix(s, "Vexa"), s + 4);
  EXPECT_EQ(SkipPrefix(s, "vexa"), nullptr);

  // Both slash styles separate folders, and the last separator of either kind decides where the
  // file name starts. The result is a heap string that the caller frees.
  char* p = ReplaceFilenameWithNewPath("dir/sub\\old.cfg", "new.cfg");
  EXPECT_STREQ(p, "dir/sub\\new.cfg");
  free(p);
  p = ReplaceFilenameWithNewPath("old.cfg", "new.cfg");
  EXPECT_STREQ(p, "new.cfg");
  StrSet(&p, "other");
  EXPECT_STREQ(p, "other");
  StrSet(&p, nullptr);
  EXPECT_EQ(p, nullptr);
}

TEST_F(UtilTest, ByteArrayGrowth) {
  ByteArray a = {};
  const uint8_t one = 7;
  ByteArray_AppendData(&a, &one, 1);
  EXPECT_EQ(a.size, 1u);
  EXPECT_EQ(a.capacity, 8u);
  std::vector<uint8_t> more(8, 9);
  ByteArray_AppendData(&a, more.data(), more.size());
  // The append needs 9 bytes and the capacity is 8, so the array grows by half its capacity plus
  // 8. The first append followed the same sum from zero: 0 + 0 + 8.
  EXPECT_EQ(a.capacity, 20u);  // 8 + 4 + 8
  EXPECT_EQ(a.data[0], 7);
  EXPECT_EQ(a.data[8], 9);
  ByteArray_Resize(&a, 100);
  // Half again plus 8 would give 20 + 10 + 8 = 38, less than the 100 asked for, so the capacity
  // becomes exactly the requested size.
  EXPECT_EQ(a.capacity, 100u);
  ByteArray_Destroy(&a);
  EXPECT_EQ(a.data, nullptr);
}

TEST_F(UtilTest, AddressMapUsesTheNearestLowerKey) {
  std::vector<uint8_t> block(64, 0);
  const uint32_t keys[] = {0x808000, 0x809000};
  const uint32_t values[] = {0x10, 0x20};
  // The block starts with the number of keys. The keys follow from byte 2, three bytes each and
  // low byte first, and then the values in the same form, from byte 2 + 3 * 2 = 8. Both tables end
  // at byte 14, which is why the 13-byte block below is refused.
  block[0] = 2;
  for (int i = 0; i < 2; ++i) {
    for (int b = 0; b < 3; ++b) {
      block[2 + 3 * i + b] = static_cast<uint8_t>(keys[i] >> (8 * b));
      block[8 + 3 * i + b] = static_cast<uint8_t>(values[i] >> (8 * b));
    }
  }
  const MemBlk m = {block.data(), block.size()};
  // The result is the value of the nearest key at or below the address plus the distance from that
  // key: 0x10 + (0x808010 - 0x808000) = 0x20. The next look-up reaches the same byte through the
  // second key, with distance 0.
  EXPECT_EQ(FindAddrInMemblk(m, 0x808010), block.data() + 0x20);
  EXPECT_EQ(FindAddrInMemblk(m, 0x809000), block.data() + 0x20);
  EXPECT_EQ(FindAddrInMemblk(m, 0x809005), block.data() + 0x25);
  EXPECT_EQ(FindAddrInMemblk(m, 0x807FFF), nullptr);
  EXPECT_EQ(FindAddrInMemblk(m, 0x80FFFF), nullptr);  // past the block
  EXPECT_EQ(FindAddrInMemblk(MemBlk{block.data(), 13}, 0x808000), nullptr);  // tables do not fit
}

// An entry runs from the previous end offset, or 0 for the first, to its own, counted from the
// first byte after the offset table. Entry 1 is thus bytes 2 to 5, "BBB". In the trailer, bit
// 0x8000 selects 16-bit offsets, bit 0x4000 adds a remap table and the low bits hold the count.
TEST_F(UtilTest, IndexBlockEntriesWithAndWithoutRemap) {
  // 16-bit end offsets 2, 5, 6; entries "AA", "BBB", "C"; trailer: 3 entries, 16-bit.
  std::vector<uint8_t> block = {2, 0, 5, 0, 6, 0, 'A', 'A', 'B', 'B', 'B', 'C', 0x03, 0x80};
  auto entry = [&](const std::vector<uint8_t>& b, size_t i) {
    const MemBlk r = FindIndexInMemblk({b.data(), b.size()}, i);
    return r.ptr ? std::string(reinterpret_cast<const char*>(r.ptr), r.size) : std::string("<none>");
  };
  EXPECT_EQ(entry(block, 0), "AA");
  EXPECT_EQ(entry(block, 1), "BBB");
  EXPECT_EQ(entry(block, 2), "C");
  // An index equal to the count is still accepted. It starts at the last end offset, 6, which is
  // also where the data ends, so the entry is empty but not refused.
  EXPECT_EQ(entry(block, 3), "");
  EXPECT_EQ(entry(block, 4), "<none>");

  std::vector<uint8_t> remapped = {2, 0, 5, 0, 6, 0, 'A', 'A', 'B', 'B', 'B', 'C', 2, 0, 2, 0, 0x03, 0xC0};
  // The remap changes both the order and the accepted range: request 0 yields the third stored
  // entry, request 1 the first, and request 2 is refused although three entries are stored.
  EXPECT_EQ(entry(remapped, 0), "C");
  EXPECT_EQ(entry(remapped, 1), "AA");
  EXPECT_EQ(entry(remapped, 2), "<none>");

  std::vector<uint8_t> wide = {3, 0, 0, 0, 'x', 'y', 'z', 0x01, 0x00};  // 32-bit offsets
  EXPECT_EQ(entry(wide, 0), "xyz");

  std::vector<uint8_t> backwards = {5, 0, 2, 0, 'A', 'A', 'B', 'B', 'B', 0x02, 0x80};
  // Entry 1 would start at 5 and end at 2. Subtracting those as unsigned sizes would give a huge
  // length, so the order of the offsets has to be checked first.
  EXPECT_EQ(entry(backwards, 1), "<none>");
  std::vector<uint8_t> too_far = {9, 0, 'A', 0x01, 0x80};
  EXPECT_EQ(entry(too_far, 0), "<none>");
  std::vector<uint8_t> too_many = {1, 0, 0x05, 0x80};  // 5 offsets do not fit
  EXPECT_EQ(entry(too_many, 0), "<none>");
}

TEST_F(UtilTest, BitwiseCrcMatchesTheTableCrc) {
  std::vector<uint8_t> data(1000);
  // The i >> 3 term keeps the pattern from repeating every 256 bytes, as i * 31 alone would.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + (i >> 3));
  // This is the published check value of CRC-32. It ties the bitwise version to the standard, and
  // the comparison below then ties the table version to the bitwise one.
  EXPECT_EQ(crc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(crc32(data.data(), data.size()), crc32_compute(data.data(), data.size()));
  EXPECT_EQ(crc32(data.data(), 0), 0u);
}

// A BPS patch writer, independent of the reader under test.
struct BpsWriter {
  std::vector<uint8_t> bytes = {'B', 'P', 'S', '1'};
  // Seven bits go out per byte, lowest first, and the high bit marks the last byte. The decrement
  // after each continued byte gives every value a single encoding: 127 is FF, and 128 is 00 80
  // rather than 00 81.
  void number(uint64_t v) {
    for (;;) {
      const uint8_t x = v & 0x7F;
      v >>= 7;
      if (v == 0) {
        bytes.push_back(0x80 | x);
        return;
      }
      bytes.push_back(x);
      --v;
    }
  }
  // The low two bits hold the action and the rest the length minus one, so command(0, 4) encodes
  // 12. A length of 0 cannot be expressed; it would wrap.
  void command(int action, uint64_t length) { number(((length - 1) << 2) | action); }
  // The sign sits in bit 0 with the magnitude above it: 10 becomes 20 and -20 becomes 41.
  void signed_offset(int64_t delta) { number(static_cast<uint64_t>(delta < 0 ? -delta : delta) << 1 | (delta < 0)); }
  void literal(const std::string& s) { bytes.insert(bytes.end(), s.begin(), s.end()); }
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  std::vector<uint8_t> finish(const std::string& source, uint32_t target_crc) {
    std::vector<uint8_t> out = bytes;
    BpsWriter tail;
    // A new writer begins with the "BPS1" mark, which has to go before this one is used for the
    // footer's checksums.
    tail.bytes.clear();
    tail.u32(crc32_compute(source.data(), source.size()));
    tail.u32(target_crc);
    out.insert(out.end(), tail.bytes.begin(), tail.bytes.end());
    // The patch checksum covers everything before it, including the two checksums just added, so
    // it has to be computed last.
    const uint32_t patch_crc = crc32_compute(out.data(), out.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(patch_crc >> (8 * i)));
    return out;
  }
};

const std::string kSource = "The quick brown fox jumps over the lazy dog";
const std::string kTarget = "The slow brown fox ababababThe";

uint32_t crc_of(const std::string& s) { return crc32_compute(s.data(), s.size()); }

std::string patched(const std::string& source, const std::vector<uint8_t>& patch) {
  size_t length = 0;
  uint8_t* out = ApplyBps(reinterpret_cast<const uint8_t*>(source.data()), source.size(), patch.data(), patch.size(),
                          &length);
  // A null result gets a text of its own because an empty target is a valid outcome and comes back
  // as "".
  if (out == nullptr) return "<refused>";
  std::string s(reinterpret_cast<const char*>(out), length);
  free(out);
  return s;
}

BpsWriter header(uint64_t source_size, uint64_t target_size) {
  BpsWriter w;
  w.number(source_size);
  w.number(target_size);
  w.number(3);
  w.literal("meta");
  w.bytes.pop_back();  // three bytes of metadata
  return w;
}

// Source copies and target copies each keep their own position, and an offset moves that position
// instead of naming an absolute place. The first source copy reads bytes 10 to 19 and leaves its
// position at 20, so -20 in the last command leads back to 0.
std::vector<uint8_t> valid_patch() {
  BpsWriter w = header(kSource.size(), kTarget.size());
  w.command(0, 4);  // source read "The "
  w.command(1, 5);  // target read
  w.literal("slow ");
  w.command(2, 10);  // source copy from +10: "brown fox "
  w.signed_offset(10);
  w.command(1, 2);
  w.literal("ab");
  // The output is 21 bytes long here, so just two of the six bytes to copy exist at the start. The
  // copy has to go byte by byte, reading what it has just written, to turn "ab" into a further
  // "ababab".
  w.command(3, 6);  // target copy from 19, overlapping its own output
  w.signed_offset(19);
  w.command(2, 3);  // source copy back to the start: "The"
  w.signed_offset(-20);
  return w.finish(kSource, crc_of(kTarget));
}

TEST_F(UtilTest, BpsPatchRoundTrip) {
  EXPECT_EQ(patched(kSource, valid_patch()), kTarget);
  // An empty source and target: both stored checksums are 0.
  BpsWriter empty = header(0, 0);
  EXPECT_EQ(patched("", empty.finish("", 0)), "");
}

TEST_F(UtilTest, BpsPatchWithABadChecksumIsRefused) {
  std::vector<uint8_t> patch = valid_patch();
  patch.back() ^= 0x01;
  EXPECT_EQ(patched(kSource, patch), "<refused>");
  // This source has the same length and differs in one letter, so the size check passes and the
  // source checksum has to catch it.
  EXPECT_EQ(patched("the quick brown fox jumps over the lazy dog", valid_patch()), "<refused>");  // other source
  patch = valid_patch();
  patch[0] = 'X';
  EXPECT_EQ(patched(kSource, patch), "<refused>");
}

// The target is allocated before the commands run, so its size is held to
// the largest image: a short patch may not name an arbitrary allocation.
TEST_F(UtilTest, BpsPatchTargetIsHeldToTheLargestImage) {
  // Both patches are built the same way with matching checksums, so the size limit alone separates
  // the accepted one from the refused one.
  for (const uint64_t size : {kBpsMaxTargetSize, kBpsMaxTargetSize + 1}) {
    BpsWriter w = header(kSource.size(), size);
    w.command(1, 1);  // one byte, then a run copying it over the rest
    w.literal("x");
    w.command(3, size - 1);
    w.signed_offset(0);
    const std::string target(size, 'x');
    const std::string result = patched(kSource, w.finish(kSource, crc_of(target)));
    EXPECT_EQ(result == target, size == kBpsMaxTargetSize) << size;
    if (size > kBpsMaxTargetSize) {
      EXPECT_EQ(result, "<refused>");
    }
  }
}

TEST_F(UtilTest, MalformedBpsPatchesAreRefusedWithinTheirBuffers) {
  const uint32_t any_crc = crc_of(kTarget);
  // Each patch is closed by finish(), which adds a correct patch checksum. The damage therefore
  // lies in the content, and the footer's own checksum is not what gives it away.
  std::vector<std::vector<uint8_t>> patches;
  {  // target read longer than the patch
    BpsWriter w = header(kSource.size(), 100);
    w.command(1, 100);
    w.literal("short");
    patches.push_back(w.finish(kSource, any_crc));
  }
  {  // source copy past the source's end
    BpsWriter w = header(kSource.size(), 10);
    w.command(2, 10);
    // The source has 43 bytes, and a copy of 10 from offset 40 would need 50.
    w.signed_offset(40);
    patches.push_back(w.finish(kSource, any_crc));
  }
  {  // source copy before the source's start
    BpsWriter w = header(kSource.size(), 4);
    w.command(2, 4);
    w.signed_offset(-1);
    patches.push_back(w.finish(kSource, any_crc));
  }
  {  // target copy of bytes not yet written
    BpsWriter w = header(kSource.size(), 4);
    w.command(1, 1);
    w.literal("a");
    w.command(3, 3);
    // One byte has been written, so 0 is the sole valid start. Offset 1 is the output position
    // itself.
    w.signed_offset(1);
    patches.push_back(w.finish(kSource, any_crc));
  }
  {  // source read past the source's end
    BpsWriter w = header(kSource.size(), 50);
    w.command(0, 50);
    patches.push_back(w.finish(kSource, any_crc));
  }
  {  // an action beyond the declared target size
    BpsWriter w = header(kSource.size(), 4);
    w.command(0, 8);
    patches.push_back(w.finish(kSource, any_crc));
  }
  {  // actions that stop short of the target size
    BpsWriter w = header(kSource.size(), 8);
    w.command(0, 4);
    patches.push_back(w.finish(kSource, any_crc));
  }
  {  // encoded source size differs from the source
    BpsWriter w = header(kSource.size() + 1, 4);
    w.command(0, 4);
    patches.push_back(w.finish(kSource, any_crc));
  }
  {  // a number cut off by the footer
    BpsWriter w = header(kSource.size(), 4);
    // The high bit is clear, so the number claims to go on into the 12 footer bytes, which are not
    // part of the commands.
    w.bytes.push_back(0x01);
    patches.push_back(w.finish(kSource, any_crc));
  }
  {  // a number too large for 64 bits
    BpsWriter w = header(kSource.size(), 4);
    // Twelve continued bytes carry 84 bits, so a reader has to stop before its shift passes the
    // width of a 64-bit value.
    for (int i = 0; i < 12; ++i) w.bytes.push_back(0x7F);
    w.bytes.push_back(0xFF);
    patches.push_back(w.finish(kSource, any_crc));
  }
  {  // metadata longer than the patch
    BpsWriter w;
    w.number(kSource.size());
    w.number(4);
    w.number(1000);
    patches.push_back(w.finish(kSource, any_crc));
  }
  {  // wrong target checksum
    BpsWriter w = header(kSource.size(), 4);
    w.command(0, 4);
    patches.push_back(w.finish(kSource, any_crc ^ 1));
  }
  for (size_t i = 0; i < patches.size(); ++i) EXPECT_EQ(patched(kSource, patches[i]), "<refused>") << "case " << i;
  // Five bytes are fewer than the 12-byte footer, so the length has to be checked before the
  // footer size is subtracted from it.
  const std::vector<uint8_t> tiny = {'B', 'P', 'S', '1', 0x80};
  EXPECT_EQ(patched(kSource, tiny), "<refused>");
}

TEST_F(UtilTest, ReadWholeFileAddsATerminatingZero) {
  qel_test::TempDir dir;
  qel_test::write_text(dir.file("a.txt"), "hello");
  size_t length = 0;
  uint8_t* data = ReadWholeFile(dir.file("a.txt").c_str(), &length);
  ASSERT_NE(data, nullptr);
  // The length leaves out the added zero, which is there so that text can be used directly as a C
  // string.
  EXPECT_EQ(length, 5u);
  EXPECT_STREQ(reinterpret_cast<char*>(data), "hello");
  free(data);
  EXPECT_EQ(ReadWholeFile(dir.file("missing").c_str(), &length), nullptr);
}

TEST_F(UtilTest, FrameDumpWritesTheFramesInItsWindow) {
  qel_test::TempDir dir;
  const std::string out = dir.file("dump");
  // The switches accept hexadecimal as well as decimal, and both ends of the window are included:
  // of the frames 1 to 4 sent below, 2 and 3 are written.
  EXPECT_EQ(start_frame_dump(out, "0x2", "3"), "framedump: writing to '" + out + "' frames 2..3\n");
  EXPECT_EQ(g_framedump_callback, &framedump_callback);
  g_ram[5] = 0x42;
  for (uint32_t f = 1; f <= 4; ++f) g_framedump_callback(f, g_ram);
  char crc[16];
  snprintf(crc, sizeof(crc), "0x%08X", crc32_compute(g_ram, kWramSize));
  EXPECT_EQ(qel_test::read_text(out + "/frame_000002.json"),
            std::string("{\n  \"frame\": 2,\n  \"wram_size\": 131072,\n  \"crc32_wram\": \"") + crc + "\"\n}\n");
  const std::vector<uint8_t> bin = qel_test::read_file(out + "/frame_000003_wram.bin");
  ASSERT_EQ(bin.size(), kWramSize);
  EXPECT_EQ(bin[5], 0x42);
  EXPECT_TRUE(qel_test::read_file(out + "/frame_000001.json").empty());
  EXPECT_TRUE(qel_test::read_file(out + "/frame_000004.json").empty());
}

// Each file of the dump is written whole: one that cannot be written (a full
// disk) is skipped and the file of that name stays as it was; the first such
// file is told with its reason, the later ones are not.
TEST_F(UtilTest, FrameDumpFilesThatCannotBeWrittenAreSkippedAndTheFirstIsTold) {
  qel_test::TempDir dir;
  const std::string out = dir.file("dump");
  start_frame_dump(out, "1", "2");
  memset(g_ram, 0x11, kWramSize);
  g_framedump_callback(1, g_ram);
  const std::string json = qel_test::read_text(out + "/frame_000001.json");
  {
    // The fault lasts for this block, so the files are read back after it has ended. Memory now
    // holds 0x22 instead of 0x11, which would show in the dump and in the JSON's checksum if
    // either old file had been replaced.
    qel_test::WriteFault full(qel_test::WriteFault::Kind::kDiskFull);
    memset(g_ram, 0x22, kWramSize);
    testing::internal::CaptureStderr();
    g_framedump_callback(1, g_ram);
    g_framedump_callback(2, g_ram);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "framedump: cannot write " + out +
                                                          "/frame_000001.json: No space left on device; such files are "
                                                          "skipped\n");
  }
  EXPECT_EQ(qel_test::read_text(out + "/frame_000001.json"), json);
  EXPECT_EQ(qel_test::read_file(out + "/frame_000001_wram.bin"), std::vector<uint8_t>(kWramSize, 0x11));
  // The exact list also shows that frame 2, which had no earlier files, left nothing behind, and
  // that no temporary file remains.
  EXPECT_EQ(qel_test::names_in(out), (std::vector<std::string>{"frame_000001.json", "frame_000001_wram.bin"}));
}

TEST_F(UtilTest, ExecutionModeIsDecidedOnce) {
  setenv("VEXARECOMP_EXECUTION_MODE", "bogus", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(vexarecomp_execution_mode(kExecutionLle), kExecutionLle);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[execution_mode] ignoring VEXARECOMP_EXECUTION_MODE='bogus' (expected hle or lle)\n"
            "[execution_mode] selected lle (default lle)\n");
  setenv("VEXARECOMP_EXECUTION_MODE", "HLE", 1);
  // The first call fixed the mode for the process, so the changed variable has no effect until the
  // reset below.
  EXPECT_EQ(vexarecomp_execution_mode(kExecutionLle), kExecutionLle);
  util_reset_process_state_for_tests();
  testing::internal::CaptureStderr();
  EXPECT_EQ(vexarecomp_execution_mode(kExecutionLle), kExecutionHle);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[execution_mode] selected hle (default lle)\n");
  // A number that is no known mode is still given a name, "hle".
  EXPECT_STREQ(vexarecomp_execution_mode_name(7), "hle");
}

TEST_F(UtilTest, DmaRecorderDumpsDisabledSections) {
  qel_test::TempDir dir;
  FILE* f = fopen(dir.file("rec.json").c_str(), "w");
  ASSERT_NE(f, nullptr);
  // The recorder writes members for an object that its caller opens and closes. Each line ends in
  // a comma, so the caller has to write another member after them.
  ppudma_dump_json(f);
  fclose(f);
  EXPECT_EQ(qel_test::read_text(dir.file("rec.json")),
            "  \"ppu_frames\": {\"disabled\":true,\"snaps\":[]},\n"
            "  \"wram_probes\": {\"disabled\":true},\n"
            "  \"dma_events\": {\"disabled\":true,\"events\":[]},\n");
}

}  // namespace
