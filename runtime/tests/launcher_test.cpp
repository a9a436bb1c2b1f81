// Launcher: paths, the ROM cache, file choosers run without a shell, ROM
// image loading and digest checks.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/hash.h"
#include "runtime/launcher.h"
#include "testsupport/child_run.h"
#include "testsupport/test_env.h"
#include "testsupport/working_directory.h"
#include "testsupport/write_faults.h"

namespace {

// Runs the launcher against throwaway directories, so that no test depends on the machine's own
// ROM cache, file choosers or ROMs. SetUp points the executable directory at a temporary one,
// which is where "rom.cfg" lands, and remembers PATH; TearDown undoes both. A test builds images
// with rom(), installs fake choosers with tool(), then calls the launcher and compares its return
// value, the path in its output buffer, its captured messages and the cache file.
class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qel_test::reset_runtime();
    vexarecomp_set_exe_dir_for_tests(exe_dir.path().c_str());
    const char* path = getenv("PATH");
    // getenv gives null for an unset variable, which a std::string cannot be built from. The copy
    // is also needed because tool() changes PATH, after which the pointer may no longer hold the
    // old value.
    saved_path = path ? path : "";
  }
  void TearDown() override {
    // The override names a directory that goes with the test, so it must not outlive it.
    vexarecomp_set_exe_dir_for_tests(nullptr);
    setenv("PATH", saved_path.c_str(), 1);
  }
  // Puts an executable script on a PATH made of the tools directory only.
  void tool(const std::string& name, const std::string& body) {
    const std::string path = tools.file(name);
    qel_test::write_text(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
    // PATH is replaced, not extended: a real zenity or kdialog on the machine can't be found. The
    // scripts therefore keep to what the shell has built in, such as echo, printf and the bracket
    // test.
    setenv("PATH", tools.path().c_str(), 1);
  }
  std::string rom(const std::string& name, size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    // The product alone repeats at least every 256 bytes; the shifted term adds one for each KiB.
    // With seed 3, byte 0 is 0 and byte 1024 is 3072 + 1, cut to 1, so data read from the wrong
    // offset shows up in a digest.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * seed + (i >> 10));
    qel_test::write_file(work.file(name), bytes);
    return work.file(name);
  }
  // The anchoring changes into the executable directory, which goes with the test.
  qel_test::KeptWorkingDirectory cwd;
  qel_test::TempDir exe_dir;
  qel_test::TempDir tools;
  qel_test::TempDir work;
  std::string saved_path;
};

TEST_F(LauncherTest, AbsolutePaths) {
  char out[64];
  EXPECT_EQ(vexarecomp_abspath("/a/b.vxa", out, sizeof(out)), 1);
  EXPECT_STREQ(out, "/a/b.vxa");
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  // getcwd's result fits PATH_MAX with its terminator, and "/game.vxa" adds 9 characters, so the
  // joined path has room.
  char big[PATH_MAX + 16];
  EXPECT_EQ(vexarecomp_abspath("game.vxa", big, sizeof(big)), 1);
  EXPECT_EQ(std::string(big), std::string(cwd) + "/game.vxa");
  EXPECT_EQ(vexarecomp_abspath("", out, sizeof(out)), 0);
  // Six groups of 11 characters make 66, too long for the 64-byte buffer: the call has to fail,
  // not cut the path.
  EXPECT_EQ(vexarecomp_abspath("/0123456789/0123456789/0123456789/0123456789/0123456789/0123456789", out, sizeof(out)),
            0);
}

TEST_F(LauncherTest, ExecutableDirectoryComesFromTheProcess) {
  // Drops the directory SetUp put in place, so that the real lookup is tested.
  vexarecomp_set_exe_dir_for_tests(nullptr);
  char self[PATH_MAX];
  // readlink writes no terminator; the byte held back here takes the one stored below.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  std::string dir(self);
  dir = dir.substr(0, dir.rfind('/') + 1);
  char out[PATH_MAX];
  ASSERT_EQ(vexarecomp_exe_dir_path("rom.cfg", out, sizeof(out)), 1);
  EXPECT_EQ(std::string(out), dir + "rom.cfg");
  char tiny[4];
  EXPECT_EQ(vexarecomp_exe_dir_path("rom.cfg", tiny, sizeof(tiny)), 0);
}

TEST_F(LauncherTest, AnchoringChangesIntoTheExecutableDirectory) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(vexarecomp_anchor_to_exe_dir(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[Launcher] Config/saves anchored to '" + exe_dir.path() + "/'.\n");
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  EXPECT_EQ(std::string(cwd), exe_dir.path());
  EXPECT_TRUE(qel_test::read_file(exe_dir.file(".vexarecomp_write_probe")).empty());
}

TEST_F(LauncherTest, RomCacheKeepsOneLine) {
  char out[256];
  // The executable directory is new for each test, so there is no cache yet.
  EXPECT_EQ(vexarecomp_rom_cache_read(out, sizeof(out)), 0);
  EXPECT_EQ(vexarecomp_rom_cache_write("/roms/game.vxa"), 1);
  EXPECT_EQ(qel_test::read_text(exe_dir.file("rom.cfg")), "/roms/game.vxa\n");
  // A carriage return before the newline is not part of the path, and what follows the first line
  // is ignored.
  qel_test::write_text(exe_dir.file("rom.cfg"), "/roms/other.vxa\r\nsecond line\n");
  EXPECT_EQ(vexarecomp_rom_cache_read(out, sizeof(out)), 1);
  EXPECT_STREQ(out, "/roms/other.vxa");
}

// The cache is written whole: a write that fails (a full disk, a read-only
// folder) fails the call and leaves the cache it was to replace as it was,
// and a pipe that no program reads at its name is refused at once.
TEST_F(LauncherTest, RomCacheThatCannotBeWrittenKeepsTheOldOne) {
  const std::string cache = exe_dir.file("rom.cfg");
  ASSERT_EQ(vexarecomp_rom_cache_write("/roms/game.vxa"), 1);
  for (const auto kind : {qel_test::WriteFault::Kind::kDiskFull, qel_test::WriteFault::Kind::kCannotCreate}) {
    // The fault lasts for one pass of the loop, so the unlink and mkfifo below work normally.
    qel_test::WriteFault fault(kind, cache);
    EXPECT_EQ(vexarecomp_rom_cache_write("/roms/other.vxa"), 0);
    EXPECT_EQ(qel_test::read_text(cache), "/roms/game.vxa\n");
    EXPECT_EQ(qel_test::temporaries_beside(cache), std::vector<std::string>{});
  }
  ASSERT_EQ(unlink(cache.c_str()), 0);
  ASSERT_EQ(mkfifo(cache.c_str(), 0600), 0);
  // Opening a pipe for writing can block until a reader comes, so the call runs in a child that
  // can be found unfinished without hanging the test. The child's exit status is the call's
  // result: 0 is a refusal.
  const qel_test::ChildRun run = qel_test::run_in_child([] { _exit(vexarecomp_rom_cache_write("/roms/game.vxa")); });
  EXPECT_TRUE(run.finished) << "the cache's open waited";
  EXPECT_EQ(run.status, 0);
  struct stat st {};
  ASSERT_EQ(lstat(cache.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(LauncherTest, CommandLinePathIsResolvedCachedAndAcceptedWithAWarning) {
  const std::string path = rom("game.vxa", 4096, 3);
  char arg0[] = "prog";
  std::string arg1 = path;
  char* argv[] = {arg0, arg1.data(), nullptr};
  char out[512];
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The expected CRC does not match the image on purpose: a path from the command line is still
  // accepted, and cached, with only a warning.
  EXPECT_EQ(vexarecomp_launcher_resolve_rom(2, argv, out, sizeof(out), 0x12345678u), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Launcher] ROM: " + path + "\n");
  EXPECT_NE(err.find("ROM CRC32 mismatch."), std::string::npos);
  EXPECT_NE(err.find("[Launcher] Warning: CRC mismatch for '" + path + "' - continuing anyway\n"), std::string::npos);
  EXPECT_EQ(out, path);
  EXPECT_EQ(qel_test::read_text(exe_dir.file("rom.cfg")), path + "\n");
}

TEST_F(LauncherTest, OptionArgumentIsNotARomAndTheCacheIsUsed) {
  const std::string path = rom("cached.vxa", 4096, 5);
  qel_test::write_text(exe_dir.file("rom.cfg"), path + "\n");
  char arg0[] = "prog";
  // The leading dash is what keeps this argument from being taken as a path.
  char arg1[] = "-v";
  char* argv[] = {arg0, arg1, nullptr};
  char out[512];
  std::vector<uint8_t> bytes = qel_test::read_file(path);
  uint8_t digest[32];
  sha256_compute(bytes.data(), bytes.size(), digest);
  testing::internal::CaptureStdout();
  EXPECT_EQ(vexarecomp_launcher_resolve_rom_sha256(2, argv, out, sizeof(out), digest), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, path);
}

TEST_F(LauncherTest, ChooserThatFailsFallsThroughToTheNextWithoutAShell) {
  const std::string chosen = rom("picked.vxa", 2048, 7);
  const std::string args = work.file("kdialog-args.txt");
  tool("zenity", "exit 1\n");  // cancelled
  // Writes one argument per line, so an argument split at its spaces would show as extra lines.
  tool("kdialog", "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + args + "'; done\necho '" + chosen + "'\n");
  // A shell would run the command inside this value; it has to reach the chooser as plain text.
  setenv("HOME", "/home/$(touch pwned)", 1);
  char out[512];
  ASSERT_EQ(vexarecomp_pick_rom_file(out, sizeof(out)), 1);
  EXPECT_EQ(out, chosen);
  // Each argument arrives as given: nothing is expanded or split.
  EXPECT_EQ(qel_test::read_text(args), "--getopenfilename\n/home/$(touch pwned)\n*.vxa *.vxb *.VXA *.VXB|VEXA ROMs\n");
}

TEST_F(LauncherTest, NoChooserAndNoCacheGivesUp) {
  tool("zenity", "exit 0\n");  // prints nothing
  // This answer has 59 characters and the buffer below holds 32, so it counts as no choice and is
  // not cut short.
  tool("qarma", "echo '/this/path/is/far/too/long/for/the/destination/buffer/given'\n");
  char arg0[] = "prog";
  char* argv[] = {arg0, nullptr};
  char out[32];
  testing::internal::CaptureStderr();
  EXPECT_EQ(vexarecomp_launcher_resolve_rom(1, argv, out, sizeof(out), 0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[Launcher] No ROM specified and no graphical file chooser found (install zenity or kdialog), and no cached "
            "rom.cfg.\nPass the ROM path as the first argument.\n"
            "[Launcher] No ROM selected - exiting.\n");
}

TEST_F(LauncherTest, ChosenRomFailingItsDigestIsAskedForAgain) {
  const std::string wrong = rom("wrong.vxa", 2048, 9);
  const std::string right = rom("right.vxa", 2048, 11);
  // Its existence is the script's memory between runs: the first run creates it, later runs find
  // it.
  const std::string turn = work.file("turn");
  // The first run offers the wrong image, the second the right one.
  tool("zenity", "if [ -e '" + turn + "' ]; then echo '" + right + "'; else : > '" + turn + "'; echo '" + wrong +
                     "'; fi\n");
  std::vector<uint8_t> bytes = qel_test::read_file(right);
  uint8_t digest[32];
  sha256_compute(bytes.data(), bytes.size(), digest);
  char arg0[] = "prog";
  char* argv[] = {arg0, nullptr};
  char out[512];
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(vexarecomp_launcher_resolve_rom_sha256(1, argv, out, sizeof(out), digest), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, right);
  EXPECT_NE(err.find("ROM SHA-256 mismatch."), std::string::npos);
}

TEST_F(LauncherTest, CopierHeaderIsLeftOutOfTheDigest) {
  // The 512 bytes beyond a whole MiB are what marks the file as carrying a header.
  const std::string path = rom("headered.vxa", (1u << 20) + 512, 13);
  const std::vector<uint8_t> bytes = qel_test::read_file(path);
  uint8_t tail[32];
  sha256_compute(bytes.data() + 512, 1u << 20, tail);
  EXPECT_EQ(vexarecomp_rom_verify_sha256(path.c_str(), tail), 1);
  EXPECT_EQ(vexarecomp_rom_verify_crc32(path.c_str(), crc32_compute(bytes.data() + 512, 1u << 20)), 1);
  // A null digest means nothing is expected, so the image is accepted.
  EXPECT_EQ(vexarecomp_rom_verify_sha256(path.c_str(), nullptr), 1);
  EXPECT_EQ(vexarecomp_rom_verify_crc32("/no/such/file", 0), 1);  // nothing expected: not even read

  const uint8_t digests[3][32] = {{1}, {2}};
  uint8_t list[3][32];
  memcpy(list, digests, sizeof(list));
  // The matching digest goes last: a search of three entries returns index 2, and a search of two
  // must miss it and return -1.
  memcpy(list[2], tail, 32);
  EXPECT_EQ(vexarecomp_rom_match_sha256(path.c_str(), list, 3), 2);
  testing::internal::CaptureStderr();
  EXPECT_EQ(vexarecomp_rom_match_sha256(path.c_str(), list, 2), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("matches no known hash"), std::string::npos);
  EXPECT_EQ(vexarecomp_rom_match_sha256("/no/such/file", list, 3), -1);
}

TEST_F(LauncherTest, ImageLoadRefusesMissingAndEmptyFiles) {
  VexaRomImage image;
  testing::internal::CaptureStderr();
  EXPECT_EQ(rom_image_load("/no/such/file", &image), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Launcher] Cannot open '/no/such/file'\n");
  qel_test::write_text(work.file("empty"), "");
  EXPECT_EQ(rom_image_load(work.file("empty").c_str(), &image), 0);
  ASSERT_EQ(rom_image_load(rom("plain", 2048, 3).c_str(), &image), 1);
  // 2048 bytes leave no 512-byte remainder, so nothing is skipped and the image starts at the
  // beginning of its data.
  EXPECT_EQ(image.start, image.data);
  EXPECT_EQ(image.length, 2048u);
  rom_image_free(&image);
}

}  // namespace
