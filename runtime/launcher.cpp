// Launcher: ROM resolution from the command line, the "rom.cfg" cache or an
// external file chooser, digest checks, and the executable's directory.
#include "runtime/launcher.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "runtime/file_output.h"
#include "runtime/hash.h"

// Finds the ROM to run and remembers it for the next start. A command-line path is tried first,
// then the cached one, then a graphical chooser; the three public resolvers share that path and
// differ just in the Validator they pass. Accepted paths are written back to the cache, which sits
// beside the executable when that directory is usable. Verification loads the image into memory,
// hashes it and frees it again. Anchoring changes the working directory of the process, so
// relative paths mean something else before and after it.
extern char** environ;

namespace {

constexpr size_t kPathMax = 1024;
char s_exe_dir_override[kPathMax];

void hex_digest(const uint8_t* digest, char out[65]) {
  static const char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) {
    out[i * 2] = kDigits[digest[i] >> 4];
    out[i * 2 + 1] = kDigits[digest[i] & 15];
  }
  out[64] = '\0';
}

void strip_line_end(char* s) {
  size_t n = strlen(s);
  while (n > 0 && (s[n - 1] == '\r' || s[n - 1] == '\n')) s[--n] = '\0';
}

// The executable's directory with its trailing separator; false when there
// is no usable one ("./" or ".\" stand for "none").
bool exe_dir(char* out, size_t size) {
  // The two extra bytes hold the separator and terminator after the longest override: 1023
  // characters plus "/" plus the null make 1025 of the 1026 bytes.
  char path[kPathMax + 2];
  if (s_exe_dir_override[0] != '\0') {
    snprintf(path, sizeof(path), "%s/", s_exe_dir_override);
  } else {
    // readlink writes no terminator, so one byte is held back for the null stored below.
    const ssize_t n = readlink("/proc/self/exe", path, kPathMax - 1);
    if (n <= 0) {
      snprintf(path, sizeof(path), "./");
    } else {
      path[n] = '\0';
    }
  }
  // Ends up at the last separator, and cutting just behind it drops the file name: "/opt/game/run"
  // becomes "/opt/game/".
  char* cut = nullptr;
  for (char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') cut = p;
  }
  if (cut == nullptr) {
    snprintf(path, sizeof(path), "./");
    cut = path + 1;
  }
  cut[1] = '\0';
  // A path that starts with "./" counts as unusable, but its first two characters are still copied
  // out so that the caller's message has something to print. "../x/" does not match and stays
  // usable.
  if (path[0] == '.' && (path[1] == '\0' || path[1] == '/' || path[1] == '\\')) {
    snprintf(out, size, "%.2s", path);
    return false;
  }
  if (strlen(path) >= size) return false;
  snprintf(out, size, "%s", path);
  return true;
}

void cache_path(char* out, size_t size) {
  // Without a usable executable directory the cache is a plain relative name, looked up in
  // whatever directory is current at the time of the call.
  if (!vexarecomp_exe_dir_path("rom.cfg", out, size)) snprintf(out, size, "rom.cfg");
}

// Runs one chooser with a fixed argument vector (no shell) and takes the first
// line it prints. False when it cannot start, fails, prints nothing or prints
// a path that does not fit.
bool run_chooser(const char* const* argv, char* dest, size_t size) {
  int fds[2];
  // Close-on-exec keeps both original pipe ends out of the chooser; the copy that dup2 places on
  // its standard output does not inherit the flag and stays open.
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end before reading, or the loop below would never see end of
  // file.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return false;
  }
  char line[kPathMax * 4];
  size_t length = 0;
  bool line_done = false;
  bool too_long = false;
  char chunk[512];
  // Reading goes on to end of file even after the first line is complete, so a chooser that prints
  // more neither blocks on a full pipe nor dies writing to a closed one.
  for (;;) {
    const ssize_t n = read(fds[0], chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n && !line_done; ++i) {
      if (chunk[i] == '\n') {
        line_done = true;
      } else if (length + 1 < sizeof(line)) {
        line[length++] = chunk[i];
      } else {
        too_long = true;
      }
    }
  }
  close(fds[0]);
  int status = 0;
  // Waiting reaps the child, and a signal that interrupts the wait just repeats it.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A nonzero exit or death by a signal discards the output, even if a path was printed.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  line[length] = '\0';
  strip_line_end(line);
  // An oversized path is refused, not shortened, because a shortened one could name a different
  // file.
  if (line[0] == '\0' || too_long || strlen(line) >= size) return false;
  snprintf(dest, size, "%s", line);
  return true;
}

// Sets how strict a check is. Chosen covers cached paths as well as picked ones: there a rejection
// leads back to the chooser, while a digest mismatch on the command line just warns.
enum class Origin { CommandLine, Chosen };
// Each public resolver fills in the fields its own check reads and leaves the others zero or null.
struct Validator {
  bool (*check)(const Validator& self, const char* path, Origin origin);
  uint32_t crc;
  const uint8_t* digest;
  const uint8_t (*digests)[32];
  size_t count;
};

bool check_crc(const Validator& self, const char* path, Origin origin) {
  if (vexarecomp_rom_verify_crc32(path, self.crc)) return true;
  if (origin != Origin::CommandLine) return false;
  fprintf(stderr, "[Launcher] Warning: CRC mismatch for '%s' - continuing anyway\n", path);
  return true;
}

bool check_sha256(const Validator& self, const char* path, Origin origin) {
  if (vexarecomp_rom_verify_sha256(path, self.digest)) return true;
  if (origin != Origin::CommandLine) return false;
  fprintf(stderr, "[Launcher] Warning: SHA-256 mismatch for '%s' - continuing anyway\n", path);
  return true;
}

// An unrecognized digest never rejects a ROM here; the one ground for refusal is a cached or
// picked path that cannot be read. With no digests the file is not hashed at all.
bool check_list(const Validator& self, const char* path, Origin origin) {
  if (origin == Origin::Chosen && !vexarecomp_rom_is_readable(path)) {
    fprintf(stderr, "[Launcher] '%s' is not readable - pick again.\n", path);
    return false;
  }
  if (self.count > 0 && vexarecomp_rom_match_sha256(path, self.digests, self.count) < 0) {
    fprintf(stderr,
            "[Launcher] Warning: '%s' is not a recognized ROM for this build - loading anyway; the game may misbehave.\n",
            path);
  }
  return true;
}

int resolve_rom_common(int argc, char** argv, char* dest, size_t size, const Validator& validator) {
  if (dest == nullptr || size == 0) return 0;
  dest[0] = '\0';
  // A first argument starting with "-" is taken as an option, not a path, and resolution falls
  // through to the cache.
  if (argc > 1 && argv != nullptr && argv[1] != nullptr && argv[1][0] != '\0' && argv[1][0] != '-') {
    // The absolute form keeps the cached entry valid for a later start from another directory. It
    // is built from the current directory, so this has to run before any change of directory that
    // should not affect the argument.
    if (!vexarecomp_abspath(argv[1], dest, size)) snprintf(dest, size, "%s", argv[1]);
    if (!validator.check(validator, dest, Origin::CommandLine)) return 0;
    vexarecomp_rom_cache_write(dest);
    printf("[Launcher] ROM: %s\n", dest);
    return 1;
  }
  bool have = vexarecomp_rom_cache_read(dest, size) != 0;
  // The cached path gets the first turn. A rejection clears it and the next round asks the user,
  // so the loop ends with an accepted path or when the chooser yields none. Rejected paths are not
  // written, which leaves the old cache entry in place until another is accepted.
  for (;;) {
    if (!have) have = vexarecomp_pick_rom_file(dest, size) != 0;
    if (!have) {
      fprintf(stderr, "[Launcher] No ROM selected - exiting.\n");
      return 0;
    }
    if (validator.check(validator, dest, Origin::Chosen)) {
      vexarecomp_rom_cache_write(dest);
      printf("[Launcher] ROM: %s\n", dest);
      return 1;
    }
    dest[0] = '\0';
    have = false;
  }
}

}  // namespace

int vexarecomp_launcher_resolve_rom(int argc, char** argv, char* dest, size_t size, uint32_t expected_crc32) {
  Validator v{check_crc, expected_crc32, nullptr, nullptr, 0};
  return resolve_rom_common(argc, argv, dest, size, v);
}

int vexarecomp_launcher_resolve_rom_sha256(int argc, char** argv, char* dest, size_t size, const uint8_t* expected) {
  Validator v{check_sha256, 0, expected, nullptr, 0};
  return resolve_rom_common(argc, argv, dest, size, v);
}

int vexarecomp_launcher_resolve_rom_sha256_multi(int argc, char** argv, char* dest, size_t size,
                                                 const uint8_t (*digests)[32], size_t count) {
  // A null list becomes a count of zero, which turns recognition off and keeps the readability
  // check.
  Validator v{check_list, 0, nullptr, digests, digests != nullptr ? count : 0};
  return resolve_rom_common(argc, argv, dest, size, v);
}

// Joins text without checking that the file exists or resolving ".." and links: "roms/a.vxa" in
// "/home/u" gives "/home/u/roms/a.vxa".
int vexarecomp_abspath(const char* path, char* dest, size_t size) {
  if (path == nullptr || path[0] == '\0' || dest == nullptr || size == 0) return 0;
  if (path[0] == '/') {
    if (strlen(path) >= size) return 0;
    snprintf(dest, size, "%s", path);
    return 1;
  }
  char cwd[kPathMax];
  if (getcwd(cwd, sizeof(cwd)) == nullptr) return 0;
  const int n = snprintf(dest, size, "%s/%s", cwd, path);
  // snprintf returns the length it wanted to write, so a value of size or more means the result
  // was cut and counts as failure.
  return n > 0 && static_cast<size_t>(n) < size ? 1 : 0;
}

// A null name yields the directory itself, trailing separator included.
int vexarecomp_exe_dir_path(const char* name, char* dest, size_t size) {
  char dir[kPathMax];
  if (!exe_dir(dir, sizeof(dir))) return 0;
  const int n = snprintf(dest, size, "%s%s", dir, name != nullptr ? name : "");
  return n > 0 && static_cast<size_t>(n) < size ? 1 : 0;
}

int vexarecomp_anchor_to_exe_dir() {
  char dir[kPathMax];
  const bool usable = exe_dir(dir, sizeof(dir));
  char probe[kPathMax + 32];
  bool writable = false;
  if (usable) {
    // Creating a real file tests what later saves need, including read-only mounts. The probe is
    // removed at once, and a file already bearing that name would be lost.
    snprintf(probe, sizeof(probe), "%s.vexarecomp_write_probe", dir);
    if (FILE* f = fopen(probe, "w")) {
      fclose(f);
      remove(probe);
      writable = true;
    }
  }
  if (!writable) {
    fprintf(stderr,
            "[Launcher] Executable directory '%s' is not writable; config and saves stay in the current directory.\n",
            dir);
    return 0;
  }
  if (chdir(dir) != 0) {
    fprintf(stderr, "[Launcher] Could not change directory to '%s'.\n", dir);
    return 0;
  }
  fprintf(stderr, "[Launcher] Config/saves anchored to '%s'.\n", dir);
  return 1;
}

// Returns the stored path without looking at the file it names; that is left to the validator. An
// empty file or blank first line counts as no cache.
int vexarecomp_rom_cache_read(char* dest, size_t size) {
  if (dest == nullptr || size == 0) return 0;
  char path[512];
  cache_path(path, sizeof(path));
  FILE* f = fopen(path, "r");
  if (f == nullptr) return 0;
  const bool got = fgets(dest, static_cast<int>(size), f) != nullptr;
  fclose(f);
  if (!got) {
    dest[0] = '\0';
    return 0;
  }
  strip_line_end(dest);
  return dest[0] != '\0' ? 1 : 0;
}

// The resolver ignores the result, so a cache that cannot be written does not stop the launch.
int vexarecomp_rom_cache_write(const char* rom_path) {
  char path[512];
  cache_path(path, sizeof(path));
  // A whole file: a failed write leaves the cache it replaces as it was.
  FileOutput out;
  char why[256];
  if (!FileOutputOpen(&out, path, why, sizeof(why))) return 0;
  const bool written = fprintf(out.file, "%s\n", rom_path != nullptr ? rom_path : "") >= 0;
  return FileOutputCommit(&out, written, nullptr, why, sizeof(why)) ? 1 : 0;
}

int vexarecomp_pick_rom_file(char* dest, size_t size) {
  if (dest == nullptr || size == 0) return 0;
  const char* home = getenv("HOME");
  if (home == nullptr || home[0] == '\0') home = "/";
  const char* const zenity[] = {"zenity", "--file-selection", "--title=Select VEXA ROM",
                                "--file-filter=VEXA ROMs (.vxa .vxb) | *.vxa *.vxb *.VXA *.VXB",
                                "--file-filter=All files | *", nullptr};
  const char* const kdialog[] = {"kdialog", "--getopenfilename", home, "*.vxa *.vxb *.VXA *.VXB|VEXA ROMs", nullptr};
  const char* const qarma[] = {"qarma", "--file-selection", "--title=Select VEXA ROM", nullptr};
  const char* const osascript[] = {"osascript", "-e", "POSIX path of (choose file with prompt \"Select VEXA ROM\")",
                                   nullptr};
  // The choosers are tried in this order until one delivers a path. One that is not installed
  // simply fails to start. The vectors differ in length, so each must end in a null pointer.
  for (const char* const* argv : {zenity, kdialog, qarma, osascript}) {
    if (run_chooser(argv, dest, size)) return 1;
  }
  dest[0] = '\0';
  fprintf(stderr,
          "[Launcher] No ROM specified and no graphical file chooser found (install zenity or kdialog), and no cached "
          "rom.cfg.\nPass the ROM path as the first argument.\n");
  return 0;
}

int vexarecomp_rom_is_readable(const char* path) { return path != nullptr && access(path, R_OK) == 0 ? 1 : 0; }

// On success the caller owns the buffer and must release it with rom_image_free; on failure
// nothing stays allocated and the image remains cleared.
int rom_image_load(const char* path, VexaRomImage* image) {
  *image = VexaRomImage{};
  FILE* f = fopen(path, "rb");
  if (f == nullptr) {
    fprintf(stderr, "[Launcher] Cannot open '%s'\n", path);
    return 0;
  }
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || st.st_size <= 0) {
    fclose(f);
    return 0;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  uint8_t* data = static_cast<uint8_t*>(malloc(size));
  if (data == nullptr || fread(data, 1, size, f) != size) {
    free(data);
    fclose(f);
    return 0;
  }
  fclose(f);
  // A file of 1,049,088 bytes leaves remainder 512, so start lies 512 bytes in and length is
  // 1,048,576. A file of 1,048,576 bytes is used whole.
  const size_t skip = size % 1024 == 512 ? 512 : 0;
  image->data = data;
  image->size = size;
  image->start = data + skip;
  image->length = size - skip;
  return 1;
}

void rom_image_free(VexaRomImage* image) {
  // Frees data, not start, since start may point inside the allocation.
  free(image->data);
  *image = VexaRomImage{};
}

int vexarecomp_rom_verify_crc32(const char* path, uint32_t expected) {
  // Zero means no expectation: the call succeeds without opening the file.
  if (expected == 0) return 1;
  VexaRomImage image;
  if (!rom_image_load(path, &image)) return 0;
  const uint32_t got = crc32_compute(image.start, image.length);
  rom_image_free(&image);
  if (got == expected) return 1;
  char message[256];
  snprintf(message, sizeof(message),
           "ROM CRC32 mismatch.\n\nExpected: %08X\nGot:      %08X\n\nPlease select the correct ROM file.", expected, got);
  fprintf(stderr, "[Launcher] %s\n", message);
  return 0;
}

int vexarecomp_rom_verify_sha256(const char* path, const uint8_t* expected) {
  // A null digest likewise accepts any path unread.
  if (expected == nullptr) return 1;
  VexaRomImage image;
  if (!rom_image_load(path, &image)) return 0;
  uint8_t got[32];
  sha256_compute(image.start, image.length, got);
  rom_image_free(&image);
  if (memcmp(got, expected, 32) == 0) return 1;
  char want_hex[65];
  char got_hex[65];
  hex_digest(expected, want_hex);
  hex_digest(got, got_hex);
  fprintf(stderr, "[Launcher] ROM SHA-256 mismatch.\n\nExpected:\n%s\n\nGot:\n%s\n\nPlease select the correct ROM file.\n",
          want_hex, got_hex);
  return 0;
}

// Returns the index of the first matching digest, so with duplicates the lowest wins. The result
// -1 covers both an image that could not be loaded and one that matches nothing.
int vexarecomp_rom_match_sha256(const char* path, const uint8_t (*digests)[32], size_t count) {
  VexaRomImage image;
  if (!rom_image_load(path, &image)) return -1;
  uint8_t got[32];
  sha256_compute(image.start, image.length, got);
  rom_image_free(&image);
  for (size_t i = 0; i < count; ++i) {
    if (memcmp(got, digests[i], 32) == 0) return static_cast<int>(i);
  }
  char got_hex[65];
  hex_digest(got, got_hex);
  fprintf(stderr, "[Launcher] ROM SHA-256 %s matches no known hash.\n", got_hex);
  return -1;
}

// A null or empty directory removes the override and brings back the lookup through
// /proc/self/exe.
void vexarecomp_set_exe_dir_for_tests(const char* directory) {
  snprintf(s_exe_dir_override, sizeof(s_exe_dir_override), "%s", directory != nullptr ? directory : "");
}
