// The program switch (saved choice, start-up hand-off, menu switch, the
// sibling start) and the mod image (IPS patching, sizes, digests).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host/rom_verify.h"
#include "host/tassa.h"
#include "platform/paths.h"
#include "platform/preferences.h"
#include "runtime/hash.h"
#include "testsupport/named_pipe.h"
#include "testsupport/reset_hooks.h"
#include "testsupport/rom_image.h"
#include "testsupport/spawn_probe.h"
#include "testsupport/test_env.h"

namespace {

// The switch reads and writes the preferences in the user folder.
void reset_platform_state() {
  platform_set_user_data_dir_override(nullptr);
  platform_prefs_reset_process_state_for_tests();
}
static qel_test::ResetHookRegistrar s_platform(&reset_platform_state);
static qel_test::ResetHookRegistrar s_tassa(&tassa_reset_process_state_for_tests);

const char* const kEnvironment[] = {"QEL1_TASSA",          "QEL1_TASSA_ROM", "QEL1_TASSA_MAIN_ROM",
                                    "QEL1_USER_DIR",       "QEL1_SAVESTATE_INPUT", "QEL1_PAUSE_AFTER_FRAME",
                                    "QEL1_PROBE_OUT",      kQel1AllowRomShaEnv};

// ---- IPS patches ----

struct Ips {
  static constexpr char kHeader[] = "PATCH";
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kHeader, kHeader + 5);
  Ips& record(uint32_t offset, const std::vector<uint8_t>& data) {
    put24(offset);
    put16(static_cast<uint32_t>(data.size()));
    bytes.insert(bytes.end(), data.begin(), data.end());
    return *this;
  }
  Ips& run(uint32_t offset, uint32_t count, uint8_t fill) {
    put24(offset);
    put16(0);
    put16(count);
    bytes.push_back(fill);
    return *this;
  }
  Ips& raw(const std::vector<uint8_t>& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
  }
  Ips& eof() { return raw({'E', 'O', 'F'}); }
  void put16(uint32_t v) {
    bytes.push_back(static_cast<uint8_t>(v >> 8));
    bytes.push_back(static_cast<uint8_t>(v));
  }
  void put24(uint32_t v) {
    bytes.push_back(static_cast<uint8_t>(v >> 16));
    put16(v & 0xFFFF);
  }
};

std::string apply(const Ips& patch, std::vector<uint8_t>* target, int* result) {
  target->assign(kQel1ModRomSize, 0);
  char message[kQel1IpsMessageSize] = "";
  *result = ApplyIps(target->data(), patch.bytes.data(), patch.bytes.size(), message, sizeof(message));
  return message;
}

TEST(TassaIps, RecordsAndRuns) {
  std::vector<uint8_t> target;
  int result = 0;
  const Ips patch = Ips().record(0x10, {1, 2, 3}).run(0x3FFFF0, 0x20, 0xAB).record(0x5FFFFF, {9}).eof();
  EXPECT_EQ(apply(patch, &target, &result), "");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(target[0x0F], 0);
  EXPECT_EQ(target[0x10], 1);
  EXPECT_EQ(target[0x12], 3);
  EXPECT_EQ(target[0x13], 0);
  for (uint32_t i = 0x3FFFF0; i < 0x400010; ++i) ASSERT_EQ(target[i], 0xAB) << i;
  EXPECT_EQ(target[0x400010], 0);
  EXPECT_EQ(target[0x5FFFFF], 9);
  // "PATCH" then "EOF" at once: nothing to do.
  EXPECT_EQ(apply(Ips().eof(), &target, &result), "");
  EXPECT_EQ(result, 1);
}

TEST(TassaIps, Faults) {
  const struct {
    const char* what;
    Ips patch;
    const char* message;
  } cases[] = {
      {"missing EOF", Ips().record(0, {1, 2}), "unterminated embedded mod patch"},
      {"missing EOF after a run", Ips().run(0, 4, 1), "unterminated embedded mod patch"},
      {"truncated run", Ips().raw({0, 0, 0, 0, 0}), "unterminated embedded mod patch"},
      {"run without its fill byte", Ips().raw({0, 0, 0, 0, 0, 0, 4}), "unterminated embedded mod patch"},
      {"record cut short", Ips().raw({0, 0, 0, 0, 9, 1, 2}), "mod patch range out of bounds"},
      {"only a header", Ips(), "unterminated embedded mod patch"},
      {"EOF cut short", Ips().record(0, {1}).raw({'E', 'O'}), "unterminated embedded mod patch"},
      {"data after EOF", Ips().record(0, {1}).raw({'E', 'O', 'F', 0x12}), "unterminated embedded mod patch"},
      {"record past 6 MiB", Ips().record(0x5FFFFF, {1, 2}).eof(), "mod patch range out of bounds"},
      {"run past 6 MiB", Ips().run(0x5FFFF0, 0x11, 1).eof(), "mod patch range out of bounds"},
      {"record far past 6 MiB", Ips().record(0xFFFFFF, {1}).eof(), "mod patch range out of bounds"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> target;
    int result = 1;
    EXPECT_EQ(apply(c.patch, &target, &result), c.message) << c.what;
    EXPECT_EQ(result, 0) << c.what;
  }
  // Records before the fault stay applied.
  std::vector<uint8_t> target;
  int result = 1;
  apply(Ips().record(4, {7}).record(0x5FFFFF, {1, 2}).eof(), &target, &result);
  EXPECT_EQ(target[4], 7);
  // No patch at all (a build without one).
  char message[kQel1IpsMessageSize];
  EXPECT_EQ(ApplyIps(target.data(), nullptr, 0, message, sizeof(message)), 0);
  EXPECT_STREQ(message, "unterminated embedded mod patch");
}

// The offset $454F46 is written "EOF": such a record is applied, not taken
// for the end of the patch.
TEST(TassaIps, RecordAtOffsetThatReadsEof) {
  std::vector<uint8_t> target;
  int result = 0;
  EXPECT_EQ(apply(Ips().record(0x454F46, {0x11, 0x22}).run(0x454F46 + 2, 3, 0x33).record(0x100, {0x44}).eof(), &target,
                  &result),
            "");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(target[0x454F46], 0x11);
  EXPECT_EQ(target[0x454F47], 0x22);
  EXPECT_EQ(target[0x454F4A], 0x33);
  EXPECT_EQ(target[0x100], 0x44) << "records after it are applied too";
  // As a run.
  EXPECT_EQ(apply(Ips().run(0x454F46, 2, 0x55).eof(), &target, &result), "");
  EXPECT_EQ(target[0x454F47], 0x55);
  // "EOF" with the format's three-byte truncation length still ends the patch.
  EXPECT_EQ(apply(Ips().record(1, {2}).eof().raw({0x60, 0, 0}), &target, &result), "");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(target[1], 2);
}

// ---- The mod image ----

std::vector<uint8_t> sha256(const uint8_t* data, size_t size) {
  std::vector<uint8_t> digest(32);
  sha256_compute(data, size, digest.data());
  return digest;
}

class TassaRom : public testing::Test {
 protected:
  void SetUp() override {
    qel_test::reset_runtime();
    for (const char* name : kEnvironment) unsetenv(name);
    image_.set_title("TASSA TEST");
    image_.put(0xC00000, {0x10, 0x20, 0x30});
    // The player's image is accepted through a pinned digest.
    setenv(kQel1AllowRomShaEnv, image_.sha256_hex().c_str(), 1);
    patch_ = Ips().record(0x000001, {0xEE}).run(0x400000, 0xFFFF, 0x5A).record(0x5FFFFE, {0xA1, 0xA2}).eof();
    expected_ = image_.raw();
    expected_.resize(kQel1ModRomSize, 0);
    expected_[1] = 0xEE;
    for (size_t i = 0x400000; i < 0x400000 + 0xFFFF; ++i) expected_[i] = 0x5A;
    expected_[0x5FFFFE] = 0xA1;
    expected_[0x5FFFFF] = 0xA2;
    digest_ = sha256(expected_.data(), expected_.size());
  }
  void TearDown() override {
    for (const char* name : kEnvironment) unsetenv(name);
  }

  // Loads the file with the test patch and digest; returns the message.
  std::string load(const std::vector<uint8_t>& file, std::vector<uint8_t>* out, const uint8_t* digest = nullptr,
                   const Ips* patch = nullptr) {
    const std::string path = dir_.file("rom.vxa");
    qel_test::write_file(path, file);
    return load_path(path, out, digest != nullptr ? digest : digest_.data(), patch != nullptr ? *patch : patch_);
  }
  std::string load_path(const std::string& path, std::vector<uint8_t>* out, const uint8_t* digest, const Ips& patch) {
    char message[192];
    memset(message, 'x', sizeof(message));
    size_t size = 99;
    uint8_t* mod = Qel1TassaLoadRomWith(path.c_str(), &size, message, sizeof(message), patch.bytes.data(),
                                        patch.bytes.size(), digest);
    out->clear();
    if (mod != nullptr) {
      EXPECT_EQ(size, kQel1ModRomSize);
      out->assign(mod, mod + size);
      free(mod);
    } else {
      EXPECT_EQ(size, 0u);
    }
    return message;
  }

  qel_test::RomImage image_;
  Ips patch_;
  std::vector<uint8_t> expected_;
  std::vector<uint8_t> digest_;
  qel_test::TempDir dir_;
};

TEST_F(TassaRom, CleanImageIsPatchedWithOrWithoutCopierHeader) {
  std::vector<uint8_t> mod;
  EXPECT_EQ(load(image_.bytes(), &mod), "");
  EXPECT_EQ(mod, expected_);
  const std::vector<uint8_t> with_header = image_.bytes(true);
  ASSERT_EQ(with_header.size(), 4194816u);
  EXPECT_EQ(load(with_header, &mod), "");
  EXPECT_EQ(mod, expected_);
}

TEST_F(TassaRom, PatchedImageIsTakenAsItIs) {
  std::vector<uint8_t> mod;
  EXPECT_EQ(load(expected_, &mod), "");
  EXPECT_EQ(mod, expected_);
  std::vector<uint8_t> with_header(512 + expected_.size(), 0xCC);
  std::copy(expected_.begin(), expected_.end(), with_header.begin() + 512);
  EXPECT_EQ(load(with_header, &mod), "");
  EXPECT_EQ(mod, expected_);
}

TEST_F(TassaRom, DigestMismatchReasons) {
  std::vector<uint8_t> mod;
  std::vector<uint8_t> other = digest_;
  other[31] ^= 1;
  EXPECT_EQ(load(image_.bytes(), &mod, other.data()), "mod synthesis produced an unexpected image");
  EXPECT_TRUE(mod.empty());
  EXPECT_EQ(load(expected_, &mod, other.data()), "unsupported mod ROM identity");
  std::vector<uint8_t> changed = expected_;
  changed[0x300000] ^= 0xFF;
  EXPECT_EQ(load(changed, &mod), "unsupported mod ROM identity");
  // No digest at all matches nothing.
  const std::string path = dir_.file("mod.vxa");
  qel_test::write_file(path, expected_);
  EXPECT_EQ(load_path(path, &mod, nullptr, patch_),
            "this build names no mod image: the build setting QEL1_TASSA_MOD_SHA256 gives its digest");
}

TEST_F(TassaRom, SynthesisFailures) {
  std::vector<uint8_t> mod;
  const Ips broken = Ips().record(0x5FFFFF, {1, 2}).eof();
  EXPECT_EQ(load(image_.bytes(), &mod, nullptr, &broken), "mod synthesis failed: mod patch range out of bounds");
  const Ips unterminated = Ips().record(0, {1});
  EXPECT_EQ(load(image_.bytes(), &mod, nullptr, &unterminated), "mod synthesis failed: unterminated embedded mod patch");
  // An image that fails the verification passes its reason on.
  unsetenv(kQel1AllowRomShaEnv);
  const std::string reason = load(image_.bytes(), &mod);
  EXPECT_EQ(reason.rfind("unsupported ROM (size=4194304 sha256=", 0), 0u) << reason;
}

TEST_F(TassaRom, SizesAndFiles) {
  std::vector<uint8_t> mod;
  EXPECT_EQ(load(std::vector<uint8_t>(5u << 20, 0), &mod),
            "unsupported ROM size 5242880 (expected the clean or modded image)");
  EXPECT_EQ(load(std::vector<uint8_t>((5u << 20) + 512, 0), &mod),
            "unsupported ROM size 5242880 (expected the clean or modded image)");
  EXPECT_EQ(load(std::vector<uint8_t>(kQel1CleanRomSize + 1, 0), &mod),
            "unsupported ROM size 4194305 (expected the clean or modded image)");
  EXPECT_EQ(load({}, &mod), "ROM is empty or unreadable");
  EXPECT_EQ(load_path(dir_.file("missing.vxa"), &mod, digest_.data(), patch_),
            "unable to open ROM: No such file or directory");
  // A folder or a named pipe is no image (and the pipe is not waited on).
  EXPECT_EQ(load_path(dir_.path(), &mod, digest_.data(), patch_), "the ROM path is not a file: it is a directory");
  const qel_test::NamedPipe pipe(dir_.file("pipe.vxa"));
  EXPECT_EQ(load_path(pipe.path(), &mod, digest_.data(), patch_), "the ROM path is not a file: it is a named pipe");
  EXPECT_EQ(load_path("", &mod, digest_.data(), patch_), "invalid ROM path");
  char message[64];
  EXPECT_EQ(Qel1TassaLoadRom(dir_.file("x").c_str(), nullptr, message, sizeof(message)), nullptr);
  EXPECT_STREQ(message, "invalid ROM path");
}

// Without a patch and a digest given to the build, every image is refused.
TEST_F(TassaRom, BuildWithoutModDataRefusesEveryImage) {
  if (kQel1TassaPatchIpsSize != 0 || Qel1TassaModSha256() != nullptr) GTEST_SKIP() << "this build carries mod data";
  const struct {
    std::vector<uint8_t> file;
    const char* message;
  } cases[] = {
      {image_.bytes(),
       "this build carries no mod patch: the build setting QEL1_TASSA_PATCH_IPS names the patch file to build in"},
      {expected_, "this build names no mod image: the build setting QEL1_TASSA_MOD_SHA256 gives its digest"},
  };
  for (const auto& c : cases) {
    const std::string path = dir_.file("rom.vxa");
    qel_test::write_file(path, c.file);
    char message[192];
    size_t size = 1;
    EXPECT_EQ(Qel1TassaLoadRom(path.c_str(), &size, message, sizeof(message)), nullptr);
    EXPECT_STREQ(message, c.message);
    EXPECT_EQ(size, 0u);
  }
  EXPECT_FALSE(Qel1TassaMemoryMatchesModIdentity(expected_.data()));
}

// ---- The saved choice and the program switch ----

// This process's variables of kEnvironment, as "NAME=value" (unset ones left
// out).
std::vector<std::string> environment_now() {
  std::vector<std::string> now;
  for (const char* name : kEnvironment) {
    if (const char* value = getenv(name)) now.push_back(std::string(name) + "=" + value);
  }
  return now;
}

// The values of the variable among "NAME=value" entries (each entry that
// names it).
std::vector<std::string> values_in(const std::vector<std::string>& environment, const std::string& name) {
  std::vector<std::string> values;
  for (const std::string& entry : environment) {
    if (entry.rfind(name + "=", 0) == 0) values.push_back(entry.substr(name.size() + 1));
  }
  return values;
}

class TassaSwitch : public testing::Test {
 protected:
  void SetUp() override {
    qel_test::reset_runtime();
    for (const char* name : kEnvironment) unsetenv(name);
    platform_set_user_data_dir_override(prefs_.path().c_str());
    // The programs lie in a temporary folder; this one is the main program.
    Qel1TassaSetExecutablePathForTests(apps_.file(kQel1TassaMainName).c_str());
    setenv("QEL1_PROBE_OUT", report_.c_str(), 1);
  }
  void TearDown() override {
    for (const char* name : kEnvironment) unsetenv(name);
  }
  void install_variant() { qel_test::install_spawn_probe(apps_.file(kQel1TassaVariantName)); }
  // A clean image the variant can build its mod image from (with a test patch
  // and digest in place of the build's): kept as the ROM path; returns it.
  std::string buildable_rom() {
    qel_test::RomImage image;
    image.set_title("TASSA SWITCH");
    const std::string path = work_.file("clean.vxa");
    qel_test::write_file(path, image.bytes());
    setenv(kQel1AllowRomShaEnv, image.sha256_hex().c_str(), 1);
    const Ips patch = Ips().record(0x500000, {0x42}).eof();
    std::vector<uint8_t> mod = image.raw();
    mod.resize(kQel1ModRomSize, 0);
    mod[0x500000] = 0x42;
    const std::vector<uint8_t> digest = sha256(mod.data(), mod.size());
    Qel1TassaSetModDataForTests(patch.bytes.data(), patch.bytes.size(), digest.data());
    Qel1TassaSetRomPath(path.c_str());
    return path;
  }
  void stored(bool on) { Qel1TassaSetEnabled(on ? 1 : 0); }
  // The stored preference as the file on disk holds it.
  std::string stored_on_disk() {
    platform_prefs_reload();
    const PlatformPrefValue* value = platform_prefs_get(kQel1TassaPreference);
    if (value == nullptr) return "absent";
    return value->type == PlatformPrefType::kBool ? (value->boolean ? "true" : "false") : "other";
  }
  int handoff(std::string* message) {
    char buffer[256];
    memset(buffer, 'x', sizeof(buffer));
    const int result = Qel1TassaHandoffCheck(0, nullptr, kQel1TassaVariantName, buffer, sizeof(buffer));
    *message = buffer;
    return result;
  }

  qel_test::TempDir prefs_, apps_, work_;
  const std::string report_ = work_.file("report");
};

TEST_F(TassaSwitch, SavedChoice) {
  EXPECT_EQ(Qel1TassaSavedEnabled(), 0);
  stored(true);
  EXPECT_EQ(Qel1TassaSavedEnabled(), 1);
  const struct {
    const char* value;
    int enabled_when_stored_on;
    int enabled_when_stored_off;
  } cases[] = {{"0", 0, 0}, {"1", 1, 1}, {"x", 1, 1}, {"00", 1, 0}, {"10", 1, 0}, {"", 1, 0}};
  for (const auto& c : cases) {
    setenv("QEL1_TASSA", c.value, 1);
    stored(true);
    EXPECT_EQ(Qel1TassaSavedEnabled(), c.enabled_when_stored_on) << '"' << c.value << '"';
    stored(false);
    EXPECT_EQ(Qel1TassaSavedEnabled(), c.enabled_when_stored_off) << '"' << c.value << '"';
  }
  unsetenv("QEL1_TASSA");
  platform_prefs_set(kQel1TassaPreference, PlatformPrefValue::Int(1));
  EXPECT_EQ(Qel1TassaSavedEnabled(), 0) << "not a boolean";
  EXPECT_EQ(Qel1TassaIsVariant(), 0);
}

TEST_F(TassaSwitch, HandoffStartsTheVariantBesideThisProgram) {
  install_variant();
  stored(true);
  Qel1TassaSetRomPath("/games/Quillomar (USA).vxa");
  setenv("QEL1_USER_DIR", "/saves", 1);
  Qel1TassaKeepPlayerUserDir();
  setenv("QEL1_SAVESTATE_INPUT", "start.state", 1);
  setenv("QEL1_PAUSE_AFTER_FRAME", "60", 1);
  std::string message;
  EXPECT_EQ(handoff(&message), 1);
  EXPECT_EQ(message, "");
  qel_test::SpawnProbeReport report;
  ASSERT_TRUE(qel_test::wait_for_spawn_probe(report_, &report));
  const std::vector<std::string> args = {apps_.file(kQel1TassaVariantName), "/games/Quillomar (USA).vxa"};
  EXPECT_EQ(report.args, args);
  EXPECT_EQ(report.env["QEL1_TASSA"], "1");
  EXPECT_EQ(report.env["QEL1_USER_DIR"], "/saves") << "the player's folder holds both programs' saves";
  EXPECT_FALSE(report.has_env("QEL1_SAVESTATE_INPUT"));
  EXPECT_FALSE(report.has_env("QEL1_PAUSE_AFTER_FRAME"));
  EXPECT_EQ(report.env["QEL1_PROBE_OUT"], report_) << "the rest of the environment is passed on";
}

TEST_F(TassaSwitch, HandoffRomSources) {
  install_variant();
  stored(true);
  // The command line's first argument is kept as the ROM path.
  char rom_arg[] = "/from/argv.vxa";
  char program[] = "QEL1Recomp-HD";
  char* argv[] = {program, rom_arg, nullptr};
  char message[256];
  setenv("QEL1_TASSA_ROM", "/handed/over.vxa", 1);
  EXPECT_EQ(Qel1TassaHandoffCheck(2, argv, kQel1TassaVariantName, message, sizeof(message)), 1);
  EXPECT_STREQ(Qel1TassaRomPath(), "/from/argv.vxa");
  qel_test::SpawnProbeReport report;
  ASSERT_TRUE(qel_test::wait_for_spawn_probe(report_, &report));
  ASSERT_EQ(report.args.size(), 2u);
  EXPECT_EQ(report.args[1], "/handed/over.vxa") << "QEL1_TASSA_ROM wins";
  EXPECT_EQ(report.env["QEL1_TASSA_MAIN_ROM"], "/from/argv.vxa") << "the main program's own image, for the way back";
}

TEST_F(TassaSwitch, NoHandoff) {
  install_variant();
  std::string message;
  // The choice is off.
  Qel1TassaSetRomPath("/games/q.vxa");
  EXPECT_EQ(handoff(&message), 0);
  // QEL1_TASSA "0" wins over the stored choice.
  stored(true);
  setenv("QEL1_TASSA", "0", 1);
  EXPECT_EQ(handoff(&message), 0);
  EXPECT_EQ(message, "");
  // No ROM path.
  unsetenv("QEL1_TASSA");
  Qel1TassaSetRomPath(nullptr);
  EXPECT_EQ(handoff(&message), 0);
  EXPECT_EQ(access(report_.c_str(), F_OK), -1) << "nothing was started";
  // "00" is not a one-character choice: the stored choice decides.
  Qel1TassaSetRomPath("/games/q.vxa");
  setenv("QEL1_TASSA", "00", 1);
  EXPECT_EQ(handoff(&message), 1);
}

// A hand-off that cannot start the variant leaves the main program as it
// was: the stored choice, and its environment (its start state, its pause,
// the user directory an edition derived, no choice for this start).
TEST_F(TassaSwitch, FailedHandoffKeepsTheStoredChoiceAndTheEnvironment) {
  stored(true);
  Qel1TassaSetRomPath("/games/q.vxa");
  setenv("QEL1_USER_DIR", "/saves", 1);
  Qel1TassaKeepPlayerUserDir();
  setenv("QEL1_USER_DIR", "/support/QEL1Recomp Lumiro", 1);
  setenv("QEL1_SAVESTATE_INPUT", "start.state", 1);
  setenv("QEL1_PAUSE_AFTER_FRAME", "60", 1);
  const std::vector<std::string> before = environment_now();
  std::string message;
  EXPECT_EQ(handoff(&message), 0);
  EXPECT_EQ(message, "could not start QEL1Recomp-HD-Tassa");
  EXPECT_EQ(stored_on_disk(), "true");
  EXPECT_EQ(Qel1TassaSavedEnabled(), 1);
  EXPECT_EQ(environment_now(), before);
  // A program that is there but not executable fails the same way.
  qel_test::write_text(apps_.file(kQel1TassaVariantName), "not a program");
  EXPECT_EQ(handoff(&message), 0);
  EXPECT_EQ(stored_on_disk(), "true");
  EXPECT_EQ(environment_now(), before);
  // Once the variant is there, the next start hands over.
  install_variant();
  EXPECT_EQ(handoff(&message), 1);
}

TEST_F(TassaSwitch, SwitchNeedsARomPath) {
  install_variant();
  char message[256];
  EXPECT_EQ(Qel1TassaSwitchAndRelaunch(1, kQel1TassaVariantName, kQel1TassaMainName, message, sizeof(message)),
            static_cast<int>(strlen("select a ROM before switching Tassa")));
  EXPECT_STREQ(message, "select a ROM before switching Tassa");
  EXPECT_EQ(stored_on_disk(), "absent");
  EXPECT_EQ(getenv("QEL1_TASSA"), nullptr);
}

TEST_F(TassaSwitch, SwitchStartsTheOtherProgramAndExits) {
  install_variant();
  const std::string rom = buildable_rom();
  setenv("QEL1_USER_DIR", "/saves", 1);
  Qel1TassaKeepPlayerUserDir();
  char message[256];
  EXPECT_EXIT(Qel1TassaSwitchAndRelaunch(1, kQel1TassaVariantName, kQel1TassaMainName, message, sizeof(message)),
              testing::ExitedWithCode(0), "");
  qel_test::SpawnProbeReport report;
  ASSERT_TRUE(qel_test::wait_for_spawn_probe(report_, &report));
  const std::vector<std::string> args = {apps_.file(kQel1TassaVariantName), rom};
  EXPECT_EQ(report.args, args);
  EXPECT_EQ(report.env["QEL1_TASSA"], "1");
  EXPECT_EQ(report.env["QEL1_USER_DIR"], "/saves");
  EXPECT_EQ(report.env["QEL1_TASSA_MAIN_ROM"], rom);
  EXPECT_EQ(stored_on_disk(), "true");
}

// A switch that cannot start the other program leaves this one as it was:
// the stored choice as it was stored (absent stays absent; QEL1_TASSA speaks
// for this start alone), the environment untouched; a second try fails alike.
TEST_F(TassaSwitch, FailedSwitchLeavesTheStoredChoiceAndTheEnvironment) {
  struct Case {
    const char* name;
    const char* stored;  // "true", "false" or "absent"
    const char* choice;  // QEL1_TASSA for this start, null: unset
    int enable;
  };
  const Case cases[] = {
      {"nothing stored", "absent", nullptr, 1},
      {"main program stored", "false", nullptr, 1},
      {"the variant stored, the main program for this start", "true", "0", 1},
      {"from the variant back", "true", "1", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rom = buildable_rom();
    if (strcmp(c.stored, "absent") == 0) {
      platform_prefs_remove(kQel1TassaPreference);
    } else {
      stored(strcmp(c.stored, "true") == 0);
    }
    if (c.choice != nullptr) setenv("QEL1_TASSA", c.choice, 1);
    setenv("QEL1_USER_DIR", "/saves", 1);
    Qel1TassaKeepPlayerUserDir();
    setenv("QEL1_USER_DIR", "/saves/Tassa", 1);  // as an edition derives the variant's own
    setenv("QEL1_SAVESTATE_INPUT", "start.state", 1);
    setenv("QEL1_TASSA_MAIN_ROM", rom.c_str(), 1);  // an image the main program plays
    const std::vector<std::string> before = environment_now();
    const int saved = Qel1TassaSavedEnabled();
    const std::string target = c.enable != 0 ? kQel1TassaVariantName : kQel1TassaMainName;
    for (int attempt = 1; attempt <= 2; ++attempt) {
      SCOPED_TRACE(attempt);
      char message[256];
      const int length =
          Qel1TassaSwitchAndRelaunch(c.enable, kQel1TassaVariantName, kQel1TassaMainName, message, sizeof(message));
      EXPECT_EQ(std::string(message), "could not start " + target);
      EXPECT_EQ(length, static_cast<int>(strlen(message)));
      EXPECT_EQ(stored_on_disk(), c.stored);
      EXPECT_EQ(environment_now(), before);
      EXPECT_EQ(Qel1TassaSavedEnabled(), saved);
    }
    for (const char* name : kEnvironment) unsetenv(name);
    setenv("QEL1_PROBE_OUT", report_.c_str(), 1);
  }
}

// A switch to the variant that could not build its mod image from this ROM
// is refused with the reason: nothing is stored, set or started.
TEST_F(TassaSwitch, SwitchIsRefusedWhenTheVariantCannotBuildItsImage) {
  install_variant();
  stored(false);
  struct Case {
    const char* name;
    bool mod_data;      // the test patch and digest, else an empty patch (as in a build without one)
    bool pin;           // the image's digest is pinned
    const char* reason;
  };
  const Case cases[] = {
      {"no mod patch", false, true, "Tassa cannot start with this image: this build carries no mod patch"},
      {"image not accepted", true, false, "Tassa cannot start with this image: unsupported ROM (size=4194304 sha256="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    buildable_rom();
    static const uint8_t kNoPatch = 0;
    if (!c.mod_data) Qel1TassaSetModDataForTests(&kNoPatch, 0, nullptr);
    if (!c.pin) unsetenv(kQel1AllowRomShaEnv);
    char message[256] = "";
    const int length =
        Qel1TassaSwitchAndRelaunch(1, kQel1TassaVariantName, kQel1TassaMainName, message, sizeof(message));
    EXPECT_EQ(std::string(message).rfind(c.reason, 0), 0u) << message;
    EXPECT_EQ(length, static_cast<int>(strlen(message)));
    EXPECT_EQ(stored_on_disk(), "false");
    EXPECT_EQ(getenv("QEL1_TASSA"), nullptr);
    EXPECT_EQ(access(report_.c_str(), F_OK), -1) << "nothing was started";
  }
}

// The variant's way back: the stored choice goes back to the main program,
// which starts in the variant's place only when the variant was handed over;
// then with the image the main program was started with (QEL1_TASSA_ROM may
// have handed the variant another one), and only when it can play that.
TEST_F(TassaSwitch, HandBackSetsTheChoiceBackAndStartsTheMainProgramAfterAHandOver) {
  qel_test::install_spawn_probe(apps_.file(kQel1TassaMainName));
  const std::string players = buildable_rom();  // verified by its pinned digest
  const std::string handed = work_.file("handed.vxa");  // none there
  Qel1TassaSetRomPath(handed.c_str());
  stored(true);
  char message[256] = "";
  EXPECT_EQ(Qel1TassaHandBack(kQel1TassaMainName, message, sizeof(message)), 0);
  EXPECT_STREQ(message, "The choice of program was set back to QEL1Recomp-HD for the next start.");
  EXPECT_EQ(stored_on_disk(), "false");
  EXPECT_EQ(access(report_.c_str(), F_OK), -1) << "started without a hand-over";

  stored(true);
  setenv("QEL1_TASSA", "1", 1);
  setenv("QEL1_TASSA_MAIN_ROM", players.c_str(), 1);
  setenv("QEL1_USER_DIR", "/saves", 1);
  Qel1TassaKeepPlayerUserDir();
  setenv("QEL1_USER_DIR", "/saves/Tassa", 1);  // as an edition derives the variant's own
  EXPECT_EQ(Qel1TassaHandBack(kQel1TassaMainName, message, sizeof(message)), 1);
  EXPECT_STREQ(message, "QEL1Recomp-HD starts instead, and the choice of program was set back to it.");
  EXPECT_EQ(stored_on_disk(), "false");
  qel_test::SpawnProbeReport report;
  ASSERT_TRUE(qel_test::wait_for_spawn_probe(report_, &report));
  const std::vector<std::string> args = {apps_.file(kQel1TassaMainName), players};
  EXPECT_EQ(report.args, args) << "the player's own image, not the one handed to the variant";
  EXPECT_EQ(report.env["QEL1_TASSA"], "0") << "the main program must not hand over again";
  EXPECT_EQ(report.env["QEL1_USER_DIR"], "/saves") << "the player's folder, not the one derived from it";
  EXPECT_FALSE(report.has_env("QEL1_TASSA_MAIN_ROM"));

  // Without it the variant's own image goes back; the main program cannot
  // play that one either, so nothing starts.
  ASSERT_EQ(remove(report_.c_str()), 0);
  stored(true);
  setenv("QEL1_TASSA", "1", 1);
  unsetenv("QEL1_TASSA_MAIN_ROM");
  EXPECT_EQ(Qel1TassaHandBack(kQel1TassaMainName, message, sizeof(message)), 0);
  EXPECT_EQ(std::string(message).rfind("The choice of program was set back to QEL1Recomp-HD, which cannot play " +
                                           handed + " either (",
                                       0),
            0u)
      << message;
  EXPECT_EQ(stored_on_disk(), "false");
  EXPECT_EQ(access(report_.c_str(), F_OK), -1) << "a main program that would refuse the image was started";
}

// The other program gets the player's folder as the player gave it, whatever
// this program derived from it (an edition's "Tassa" sub-folder), and across
// any number of switches; without one named by the player it gets none.
TEST_F(TassaSwitch, TheOtherProgramGetsThePlayersFolder) {
  // Nothing kept: the folder as it is.
  setenv("QEL1_USER_DIR", "/home/p/as-it-is", 1);
  ASSERT_NE(Qel1TassaOtherProgramUserDir(), nullptr);
  EXPECT_STREQ(Qel1TassaOtherProgramUserDir(), "/home/p/as-it-is");
  struct Case {
    const char* name;
    const char* player;   // QEL1_USER_DIR at start, null: unset
    const char* derived;  // what this program set it to afterwards, null: nothing
    const char* passed;   // what the other program gets, null: unset
  };
  const Case cases[] = {
      {"player's folder", "/home/p/saves", nullptr, "/home/p/saves"},
      {"player's folder, variant's own derived", "/home/p/saves", "/home/p/saves/Tassa", "/home/p/saves"},
      {"player's folder ending in Tassa", "/home/p/Tassa", nullptr, "/home/p/Tassa"},
      {"no folder, edition's derived", nullptr, "/support/QEL1Recomp Lumiro/Tassa", nullptr},
      {"empty counts as none", "", "/support/QEL1Recomp Lumiro", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.player != nullptr) {
      setenv("QEL1_USER_DIR", c.player, 1);
    } else {
      unsetenv("QEL1_USER_DIR");
    }
    Qel1TassaKeepPlayerUserDir();
    if (c.derived != nullptr) setenv("QEL1_USER_DIR", c.derived, 1);
    // main -> variant -> main: each start keeps what it was given.
    for (const char* choice : {"1", "0", "1"}) {
      const std::vector<std::string> environment = Qel1TassaOtherProgramEnvironment(choice);
      EXPECT_EQ(values_in(environment, "QEL1_TASSA"), std::vector<std::string>{choice});
      const std::vector<std::string> passed = values_in(environment, "QEL1_USER_DIR");
      const char* told = Qel1TassaOtherProgramUserDir();
      if (c.passed != nullptr) {
        EXPECT_EQ(passed, std::vector<std::string>{c.passed});
        ASSERT_NE(told, nullptr);
        EXPECT_STREQ(told, c.passed);
      } else {
        EXPECT_EQ(passed, std::vector<std::string>{});
        EXPECT_EQ(told, nullptr) << told;
      }
      // The other program's start: its environment is the one made for it.
      for (const char* name : {"QEL1_TASSA", "QEL1_USER_DIR"}) {
        const std::vector<std::string> values = values_in(environment, name);
        if (values.empty()) {
          unsetenv(name);
        } else {
          setenv(name, values[0].c_str(), 1);
        }
      }
      Qel1TassaKeepPlayerUserDir();
      if (c.derived != nullptr) setenv("QEL1_USER_DIR", c.derived, 1);
    }
  }
}

// The sibling gets the environment it is given, not this process's.
TEST_F(TassaSwitch, SiblingNeedsAnExecutableFileBesideThisProgram) {
  const std::vector<std::string> environment = {"QEL1_PROBE_OUT=" + report_, "ONLY_FOR_THE_SIBLING=yes"};
  EXPECT_FALSE(SpawnMacSibling(kQel1TassaVariantName, "/r.vxa", environment));
  install_variant();
  EXPECT_FALSE(SpawnMacSibling("", "/r.vxa", environment));
  EXPECT_FALSE(SpawnMacSibling(nullptr, "/r.vxa", environment));
  Qel1TassaSetExecutablePathForTests("no-directory");
  EXPECT_FALSE(SpawnMacSibling(kQel1TassaVariantName, "/r.vxa", environment));
  Qel1TassaSetExecutablePathForTests(apps_.file("anything").c_str());
  setenv("QEL1_SAVESTATE_INPUT", "this process's own", 1);
  EXPECT_TRUE(SpawnMacSibling(kQel1TassaVariantName, nullptr, environment));
  qel_test::SpawnProbeReport report;
  ASSERT_TRUE(qel_test::wait_for_spawn_probe(report_, &report));
  const std::vector<std::string> args = {apps_.file(kQel1TassaVariantName), ""};
  EXPECT_EQ(report.args, args);
  EXPECT_EQ(report.env, (std::map<std::string, std::string>{{"QEL1_PROBE_OUT", report_}, {"ONLY_FOR_THE_SIBLING", "yes"}}));
}

TEST_F(TassaSwitch, RomPathIsCutToItsBuffer) {
  const std::string long_path(5000, 'p');
  Qel1TassaSetRomPath(long_path.c_str());
  EXPECT_EQ(strlen(Qel1TassaRomPath()), kQel1TassaRomPathCapacity - 1);
  Qel1TassaSetRomPath(nullptr);
  EXPECT_STREQ(Qel1TassaRomPath(), "");
}

}  // namespace
