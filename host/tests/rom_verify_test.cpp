/*
 * Checks which ROM files the loader accepts, and what reason text, refusal kind and advice it
 * gives for the rest. The tests that need a file write one into the fixture's temporary directory,
 * run the loader on it and compare the reason, the output pointer, the size and the refusal kind.
 * The test image does not match the build's own digest, so it is accepted only when a test passes
 * the image's digest in or pins it through the environment. That variable belongs to the whole
 * process and outlives a test body, so setup clears it first. The pin parser and the reason
 * formatter are also called directly, without a file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/rom_verify.h"
#include "runtime/hash.h"
#include "testsupport/named_pipe.h"
#include "testsupport/rom_image.h"
#include "testsupport/test_env.h"

namespace {

// skip must not exceed the number of bytes: the subtraction is unsigned and would wrap to a huge
// length.
std::string digest_hex(const std::vector<uint8_t>& bytes, size_t skip = 0) {
  uint8_t digest[32];
  sha256_compute(bytes.data() + skip, bytes.size() - skip, digest);
  return qel_test::to_hex(digest, 32);
}

// The cast to unsigned char matters because toupper is undefined for negative values other than
// EOF, and plain char may be signed.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

// Takes two hex digits per byte, so "a0ff" gives A0 FF. Testing i + 1 drops an odd last digit and
// also copes with an empty string, where size() - 1 would wrap.
std::vector<uint8_t> digest_bytes(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

class RomVerify : public testing::Test {
 protected:
  void SetUp() override {
    qel_test::reset_runtime();
    // A pin inherited from the shell or left by an earlier test would change which images are
    // accepted.
    unsetenv(kQel1AllowRomShaEnv);
    image_.set_title("QEL1 TEST IMAGE");
    image_.put(0xC01234, {0xDE, 0xAD, 0xBE, 0xEF});
  }

  // Reads path against the build's digest (or another one) and returns the
  // reason; the kind of refusal goes to refusal_.
  std::string read(const std::string& path, uint8_t** out, size_t* size, const uint8_t* digest = nullptr) {
    char reason[192];
    // The buffer, the size and the refusal kind all start with junk, so a check for an empty
    // reason, size 0 or kNone passes only if the loader wrote that value. The fill also leaves no
    // terminator, so the loader must write one before the array is turned into a string.
    memset(reason, 'x', sizeof(reason));
    *size = 12345;
    refusal_ = static_cast<Qel1RomRefusal>(99);
    *out = digest ? Qel1ReadRomAgainstDigest(path.c_str(), size, reason, sizeof(reason), digest, &refusal_)
                  : Qel1ReadVerifiedRom(path.c_str(), size, reason, sizeof(reason), &refusal_);
    return reason;
  }

  // Holds the kind from the latest read() only. Tests that call the loader directly without this
  // pointer leave the earlier value here.
  Qel1RomRefusal refusal_ = Qel1RomRefusal::kNone;

  qel_test::RomImage image_;
  qel_test::TempDir dir_;
};

TEST_F(RomVerify, CopierHeaderIsDroppedAndTheSupportedDigestAccepts) {
  const std::vector<uint8_t> with_header = image_.bytes(true);
  // 4194304 bytes of image plus a 512-byte header.
  ASSERT_EQ(with_header.size(), 4194816u);
  const std::string path = dir_.file("game.sfc");
  qel_test::write_file(path, with_header);
  // This is the digest of the image without its header, so the file matches only if the header is
  // dropped before hashing.
  const std::vector<uint8_t> supported = digest_bytes(image_.sha256_hex());

  uint8_t* rom = nullptr;
  size_t size = 0;
  testing::internal::CaptureStderr();
  const std::string reason = read(path, &rom, &size, supported.data());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_NE(rom, nullptr);
  EXPECT_EQ(size, kQel1RomSize);
  EXPECT_EQ(reason, "");
  EXPECT_EQ(memcmp(rom, image_.bytes(false).data(), kQel1RomSize), 0);
  // An accepted image is a heap buffer that the caller owns and releases with free().
  free(rom);
}

// Both rounds expect the same text, because size and digest are taken after the header is dropped:
// 4194816 - 512 = 4194304.
TEST_F(RomVerify, RefusalOfAnImageOfTheRightSizeNamesItsDigest) {
  const std::vector<uint8_t> plain = image_.bytes(false);
  const std::string path = dir_.file("rom.bin");
  for (bool header : {false, true}) {
    SCOPED_TRACE(header ? "with a copier header" : "plain");
    qel_test::write_file(path, image_.bytes(header));
    uint8_t* rom = nullptr;
    size_t size = 0;
    EXPECT_EQ(read(path, &rom, &size), "unsupported ROM (size=4194304 sha256=" + digest_hex(plain) + ")");
    EXPECT_EQ(rom, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(refusal_, Qel1RomRefusal::kUnknownDigest);
  }
}

// A file of another size is no image of the game whatever its digest: it is
// refused by its size (after the copier-header rule) without being read.
TEST_F(RomVerify, ImageOfAnotherSizeIsRefusedByItsSizeAlone) {
  struct Case {
    const char* name;
    uint64_t file_size;
    uint64_t length;  // after the copier-header rule
  };
  // The expected lengths agree with dropping 512 bytes when the size leaves a remainder of 512
  // modulo 1024. 4194304 - 512 = 4193792 is 4095 * 1024 + 512, so it counts as 4193280, while
  // 4194404 leaves 100 and is kept whole.
  const Case cases[] = {
      {"header only", 512, 0},
      {"6 MiB", 6291456, 6291456},
      {"6 MiB with header", 6291456 + 512, 6291456},
      {"4 MiB plus 100 (not a header size)", 4194304 + 100, 4194404},
      {"4 MiB less 512 (a header on 4 MiB less 1 KiB)", 4194304 - 512, 4194304 - 1024},
      {"1 GiB", 1ull << 30, 1ull << 30},
      // Hashing this one at several hundred megabytes a second would take
      // most of an hour; refused by its size it takes no time at all.
      {"1 TiB with header", (1ull << 40) + 512, 1ull << 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.file("rom.bin");
    // Sparse: holes read as zeros, and no disk space is used.
    qel_test::write_file(path, {});
    // truncate needs an existing file, hence the empty write before it. off_t must have 64 bits to
    // hold the largest case.
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(c.file_size)), 0);
    uint8_t* rom = nullptr;
    size_t size = 0;
    const std::string reason = read(path, &rom, &size);
    EXPECT_EQ(rom, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(reason, "unsupported ROM (size=" + std::to_string(c.length) + "; the game's image has 4194304 bytes)");
    EXPECT_EQ(refusal_, Qel1RomRefusal::kWrongSize);
    EXPECT_EQ(reason.find("sha256"), std::string::npos) << "no digest helps such a file";
  }
}

TEST_F(RomVerify, PinnedDigestAcceptsWithTheWarning) {
  const std::string path = dir_.file("mod.sfc");
  qel_test::write_file(path, image_.bytes(false));
  const std::string hex = image_.sha256_hex();
  const std::string warning =
      "warning: loading an explicitly hash-pinned modified QEL1 ROM; generated code compatibility is the caller's "
      "responsibility\n";

  for (const std::string& pin : {hex, upper(hex)}) {
    // The last argument makes setenv replace the pin of the previous round.
    setenv(kQel1AllowRomShaEnv, pin.c_str(), 1);
    uint8_t* rom = nullptr;
    size_t size = 0;
    testing::internal::CaptureStderr();
    const std::string reason = read(path, &rom, &size);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), warning);
    ASSERT_NE(rom, nullptr);
    EXPECT_EQ(size, kQel1RomSize);
    EXPECT_EQ(reason, "");
    EXPECT_EQ(refusal_, Qel1RomRefusal::kNone);
    free(rom);
  }

  // Pinned and supported at once: accepted without the warning.
  const std::vector<uint8_t> supported = digest_bytes(hex);
  uint8_t* rom = nullptr;
  size_t size = 0;
  testing::internal::CaptureStderr();
  // The environment still holds the upper-case pin from the loop's last round, which is what makes
  // this image pinned and supported at once.
  read(path, &rom, &size, supported.data());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_NE(rom, nullptr);
  free(rom);
}

TEST_F(RomVerify, MalformedPinsPinNothing) {
  const std::string hex = image_.sha256_hex();
  const std::vector<uint8_t> digest = digest_bytes(hex);
  std::string bad_char = hex;
  // The length stays 64, so only the character can disqualify this pin.
  bad_char[17] = 'g';
  struct Case {
    std::string pin;
    Qel1PinnedDigest kind;
  };
  // One digit too few, one too many, and two digests in one value are all unusable, even though
  // the two spell the same digest. An empty or blank value counts as unset instead.
  const Case cases[] = {
      {hex.substr(0, 63), Qel1PinnedDigest::kUnusable}, {hex + "0", Qel1PinnedDigest::kUnusable},
      {bad_char, Qel1PinnedDigest::kUnusable},          {hex + " " + upper(hex), Qel1PinnedDigest::kUnusable},
      {std::string(), Qel1PinnedDigest::kUnset},        {" \t\n", Qel1PinnedDigest::kUnset},
  };
  for (const Case& c : cases) {
    setenv(kQel1AllowRomShaEnv, c.pin.c_str(), 1);
    // The digest is the one the pins were made from, so a mismatch can only come from the form of
    // the pin. The well-formed pin at the end of the test confirms this by matching.
    EXPECT_FALSE(MatchesExplicitDevelopmentHash(digest.data())) << c.pin;
    // A null output pointer asks for the kind alone.
    EXPECT_EQ(Qel1ReadPinnedDigest(nullptr), c.kind) << c.pin;
  }
  unsetenv(kQel1AllowRomShaEnv);
  EXPECT_FALSE(MatchesExplicitDevelopmentHash(digest.data()));
  EXPECT_EQ(Qel1ReadPinnedDigest(nullptr), Qel1PinnedDigest::kUnset);
  setenv(kQel1AllowRomShaEnv, hex.c_str(), 1);
  EXPECT_TRUE(MatchesExplicitDevelopmentHash(digest.data()));
}

// The digest as a player pastes it: with white space around it, or the whole
// line sha256sum prints ("<digest>  <file>", "<digest> *<file>").
TEST_F(RomVerify, PinnedDigestIsTakenFromAPastedLine) {
  const std::string path = dir_.file("mod.sfc");
  qel_test::write_file(path, image_.bytes(false));
  const std::string hex = image_.sha256_hex();
  // The text around the digest has hex digits of its own, such as the A256 in "SHA256" and the c
  // in ".sfc", so the parser cannot simply start at the first one it meets.
  for (const std::string& pin : {" " + hex + "\n", "\t" + upper(hex) + "  ", hex + "  /games/my copy.sfc\n",
                                 hex + " *mod.sfc", "SHA256 (mod.sfc) = " + hex}) {
    SCOPED_TRACE(pin);
    setenv(kQel1AllowRomShaEnv, pin.c_str(), 1);
    uint8_t pinned[32] = {};
    EXPECT_EQ(Qel1ReadPinnedDigest(pinned), Qel1PinnedDigest::kPinned);
    EXPECT_EQ(qel_test::to_hex(pinned, 32), hex);
    uint8_t* rom = nullptr;
    size_t size = 0;
    testing::internal::CaptureStderr();
    read(path, &rom, &size);
    // The warning's text is not checked here, but the capture must be ended: googletest allows one
    // stderr capture at a time, and the next round starts another.
    testing::internal::GetCapturedStderr();
    EXPECT_NE(rom, nullptr);
    free(rom);
  }
}

// The refusal box's text: the reason and the path whole, the advice wrapped
// to fit the screen, and advice that fits the kind of refusal.
TEST_F(RomVerify, RefusalTextFitsTheScreenAndAdvisesByKind) {
  const std::string hex = image_.sha256_hex();
  const std::string reason = "unsupported ROM (size=4194304 sha256=" + hex + ")";
  // 113 characters without a space, to show that the path is not wrapped or shortened.
  const std::string path = "/home/player/games/" + std::string(90, 'p') + ".vxa";
  struct Case {
    const char* name;
    Qel1RomRefusal refusal;
    const char* pin;  // null: unset
    std::vector<std::string> says;
    std::vector<std::string> never;
  };
  // Must outlive the table below, which keeps a pointer into this string.
  const std::string other(64, 'a');
  const Case cases[] = {
      {"unknown digest", Qel1RomRefusal::kUnknownDigest, nullptr, {"QEL1_ALLOW_ROM_SHA256", "-DQEL1_SUPPORTED_ROM_SHA256"}, {"not taken"}},
      {"unusable pin", Qel1RomRefusal::kUnknownDigest, "sha256:abc", {"QEL1_ALLOW_ROM_SHA256 is set, but it holds no"}, {}},
      {"other pin", Qel1RomRefusal::kUnknownDigest, other.c_str(), {"pins another digest:\n" + other}, {}},
      {"wrong size", Qel1RomRefusal::kWrongSize, nullptr, {"4 MiB", "another size"}, {"QEL1_ALLOW_ROM_SHA256", "digest"}},
      {"missing", Qel1RomRefusal::kMissing, nullptr, {"first argument", "QEL1_ROM"}, {"QEL1_ALLOW_ROM_SHA256", "digest"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.pin != nullptr) {
      setenv(kQel1AllowRomShaEnv, c.pin, 1);
    } else {
      unsetenv(kQel1AllowRomShaEnv);
    }
    const std::string text = Qel1RomRefusalText(reason.c_str(), path.c_str(), c.refusal);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind(reason + "\n\n" + path + "\n\n", 0), 0u) << text;
    // Skips the reason, the path and the two pairs of newlines, so only the advice is held to the
    // width.
    size_t start = reason.size() + path.size() + 4;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(start, end - start);
      // A pinned digest is a single 64-character word shown on a line of its own, so it may exceed
      // the width.
      EXPECT_TRUE(line.size() <= kQel1RefusalTextWidth || line == other) << line;
      start = end + 1;
    }
    for (const std::string& part : c.says) EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    for (const std::string& part : c.never) EXPECT_EQ(text.find(part, reason.size()), std::string::npos) << part;
  }
}

TEST_F(RomVerify, FileAndArgumentFailures) {
  qel_test::write_file(dir_.file("empty.sfc"), {});
  uint8_t* rom = nullptr;
  size_t size = 0;
  EXPECT_EQ(read(dir_.file("missing.sfc"), &rom, &size), "the ROM file does not exist");
  EXPECT_EQ(refusal_, Qel1RomRefusal::kMissing);
  EXPECT_EQ(size, 0u);
  const std::string locked = dir_.file("locked.sfc");
  qel_test::write_file(locked, {1, 2, 3});
  chmod(locked.c_str(), 0);
  if (access(locked.c_str(), R_OK) != 0) {  // not when the tests run as root
    EXPECT_EQ(read(locked, &rom, &size), "unable to open ROM: Permission denied");
    EXPECT_EQ(refusal_, Qel1RomRefusal::kUnreadable);
  }
  EXPECT_EQ(read(dir_.file("empty.sfc"), &rom, &size), "ROM is empty or unreadable");
  EXPECT_EQ(read("", &rom, &size), "invalid ROM path or output pointer");

  // Room for seven characters and the terminator, which cuts "invalid ROM path or output pointer"
  // to "invalid".
  char reason[8];
  EXPECT_EQ(Qel1ReadVerifiedRom(nullptr, &size, reason, sizeof(reason)), nullptr);
  EXPECT_STREQ(reason, "invalid");  // cut to fit
  EXPECT_EQ(Qel1ReadVerifiedRom(dir_.file("empty.sfc").c_str(), nullptr, reason, sizeof(reason)), nullptr);
  // No reason buffer at all is fine.
  EXPECT_EQ(Qel1ReadVerifiedRom(dir_.file("missing.sfc").c_str(), &size, nullptr, 0), nullptr);
  // A directory or a named pipe is not an image, and a pipe nobody writes to
  // is refused at once, not waited on.
  EXPECT_EQ(read(dir_.path(), &rom, &size), "the ROM path is not a file: it is a directory");
  EXPECT_EQ(rom, nullptr);
  // Opening a pipe for reading normally blocks until a writer appears, so a loader that opened it
  // that way would hang this test instead of failing it.
  const qel_test::NamedPipe pipe(dir_.file("pipe.sfc"));
  EXPECT_EQ(read(pipe.path(), &rom, &size), "the ROM path is not a file: it is a named pipe");
  EXPECT_EQ(refusal_, Qel1RomRefusal::kUnreadable);
}

TEST_F(RomVerify, ReasonKeepsWholeHexPairsThatFit) {
  uint8_t digest[32];
  // Gives A0 to BF, all different, so a lost, repeated or swapped pair shows up in the comparison.
  for (int i = 0; i < 32; ++i) digest[i] = static_cast<uint8_t>(0xA0 + i);
  const std::string prefix = "unsupported ROM (size=1048576 sha256=";  // 37 characters
  std::string all_pairs;
  for (int i = 0; i < 32; ++i) all_pairs += qel_test::to_hex(&digest[i], 1);

  struct Case {
    size_t size;
    std::string expected;
  };
  // Hex pairs come before the parenthesis, and the terminator always has its place. With 40 bytes,
  // 37 + 2 + 1 leaves no room for ")"; with 39 a pair no longer fits but ")" does. The full text
  // needs 37 + 64 + 1 + 1 = 103.
  const Case cases[] = {
      {40, prefix + "a0"},
      {39, prefix + ")"},  // no room for a pair, but for the parenthesis
      {38, prefix},
      {20, prefix.substr(0, 19)},
      {prefix.size() + 64 + 1, prefix + all_pairs},  // no room for ")" and the terminator
      {prefix.size() + 64 + 2, prefix + all_pairs + ")"},
      {192, prefix + all_pairs + ")"},
  };
  for (const Case& c : cases) {
    // Allocated at exactly the tested size, so a memory checker can catch a write past the end.
    std::vector<char> buffer(c.size, '#');
    SetUnsupportedError(buffer.data(), buffer.size(), 1048576, digest);
    EXPECT_EQ(std::string(buffer.data()), c.expected) << c.size;
  }
  char untouched[4] = "abc";
  // With size 0 not even a terminator may be written.
  SetUnsupportedError(untouched, 0, 1, digest);
  EXPECT_STREQ(untouched, "abc");
  // Passes by returning: a null buffer must be ignored even when the size is not zero.
  SetUnsupportedError(nullptr, 10, 1, digest);
}

}  // namespace
